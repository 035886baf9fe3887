// Between the client-game host and its system calls.
#pragma once

#include "client/cl_local.h"
#include "vm/vm_public.h"
#include "vt_cgameabi.h"

#if __has_include("vt_renderer.h")
#include "vt_renderer.h"
#else
// The renderer's table, slot for slot; empty while no renderer library is loaded.
struct rendererExports_t {
    void (*stop)(int code);
    void (*startLoading)(rendererConfig_t *config);
    int (*namedHandleA)(const char *name);
    int (*namedHandleB)(const char *name);
    int (*shaderHandle)(const char *name);
    int (*namedHandleC)(const char *name);
    void (*namedLoad)(const char *name);
    void (*spareSlot7)();
    void (*endLoading)();
    void (*noArgCall)();
    void (*addEntity)(const void *entity, int extended);
    void (*addPolygons)(int shader, int vertexCount, const void *vertices, int polygonCount);
    int (*pointQuery)(const float *point, float *outA, float *outB, float *outC);
    void (*addPointLightA)(const float *point, float a, float b, float c, float d);
    void (*addPointLightB)(const float *point, float a, float b, float c, float d);
    void (*addLinearLight)(const float *start, const float *end, float a, float b, float c, float d);
    void (*sceneDraw)(const void *scene);
    void (*drawColour)(const float *rgba);
    void (*drawStretched)(float x, float y, float width, float height, float s1, float t1, float s2, float t2,
                          int shader);
    void (*drawRawImage)(int x, int y, int width, int height, int columns, int rows, const uint8_t *pixels,
                         int handle, int dirty);
    void (*uploadRawImage)(int columns, int rows, int width, int height, const uint8_t *pixels, int handle,
                           int dirty);
    void (*frameStart)(int stereoField);
    void (*frameFinish)(int *frontMsec, int *backMsec);
    int (*fragmentQuery)(int a, const void *b, const void *c, int d, void *e, int f, void *g);
    int (*modelQueryA)(void *out, int model, int a, int b, float c, const char *name);
    void (*modelQueryB)(int model, float *mins, float *maxs);
    void (*namedRecordQuery)(const char *name, int size, void *out);
    void (*threeNames)(const char *a, const char *b, const char *c);
    int (*tokenQuery)(char *buffer, int size);
    int (*twoPointTest)(const float *a, const float *b);
    void (*grabVideoFrame)(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer, int motionJpeg);
    void (*frameThrottle)();
    void (*consoleHook)();
    void (*focusRegained)();
    void (*spareSlot34)();
    const rendererConfig_t *(*configRecord)();
    void (*setCGameActive)(int active);
    void (*spareSlot37)();
    const planeEq_t *(*cullPlanes)();
};
static_assert(sizeof(rendererExports_t) == 39 * sizeof(void *));
#define VT_CGAME_RENDERER_STANDIN 1
#endif
extern rendererExports_t re;

struct cgameCvars_t {
    cvarEntry_t *timeNudge, *autoNudge, *showTimeDelta, *activeAction, *timedemo, *timescale;
};
extern cgameCvars_t cgCvars;
extern int cgameCommandCursor;
extern char bigConfigString[BIG_INFO_STRING];

int64_t CL_CGameTrapDispatch(int64_t *args);
intptr_t CL_CGameNativeCall(intptr_t number, ...);
void CL_ConfigstringModified();
// The nudge that cl_autoNudge asks for from the median ping of the snapshot ring.
int CL_MedianPingNudge(float autoNudge);
void CL_CurrentUserCmd(userCommand_t *out);
const playerState *CL_CGamePlayerStatePeek();
int CL_GetSnapshot(int number, cgameSnapshot_t *out);
int CL_GetServerCommand(int number);
int CL_GetUserCmd(int number, userCommand_t *out);
