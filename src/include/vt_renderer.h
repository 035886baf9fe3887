// The renderer library's interface: the configuration record, the import
// table the engine hands over and the export table it gets back through
// GetRefAPI. Shared by the engine and our own renderer (tools/renderer/);
// a renderer built elsewhere must see the same layouts, so every record is
// pinned below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "vt_types.h"

constexpr int RENDERER_INTERFACE_VERSION = 8;
constexpr int RENDERER_IMPORT_SLOTS = 57;
constexpr int RENDERER_EXPORT_SLOTS = 39;
constexpr int RENDERER_PRIVATE_BYTES = 11264;

// The renderer configuration record. The engine copies it whole to the
// client-game and user-interface modules, so its layout is fixed:
//
//   0                      11264   +4     +8     ...   +64    11332
//   +---------- ... -------+------+------+-- ... --+------+
//   | the renderer's bytes | f0   | f1   |         | f16  |
//   +---------- ... -------+------+------+-- ... --+------+
struct rendererConfig_t {
    uint8_t rendererPrivate[RENDERER_PRIVATE_BYTES]; // the engine never reads these
    int maxTextureSize;      // renderer; the cinematic player compares it with 256
    int textureUnitCount;    // renderer
    int colorBitCount;       // window layer
    int depthBitCount;       // window layer
    int stencilBitCount;     // window layer
    int driverKind;          // window layer (0)
    int hardwareKind;        // window layer (0); 3 makes cinematics shrink to 256
    int gammaRampAvailable;  // gamma probe
    int rendererWords[2];    // the renderer's flags; the window layer leaves them alone
    int videoWidth;          // window layer, in pixels; read by the screen, console, HUD
    int videoHeight;
    float windowAspect;      // window layer
    int refreshRate;         // window layer
    int fullscreenOn;        // window layer
    int stereoOn;            // window layer; read by the screen
    int rendererTail;        // the renderer's
};
static_assert(sizeof(rendererConfig_t) == 11332);
static_assert(offsetof(rendererConfig_t, maxTextureSize) == 11264);
static_assert(offsetof(rendererConfig_t, colorBitCount) == 11264 + 2 * 4);
static_assert(offsetof(rendererConfig_t, hardwareKind) == 11264 + 6 * 4);
static_assert(offsetof(rendererConfig_t, gammaRampAvailable) == 11264 + 7 * 4);
static_assert(offsetof(rendererConfig_t, videoWidth) == 11264 + 10 * 4);
static_assert(offsetof(rendererConfig_t, windowAspect) == 11264 + 12 * 4);
static_assert(offsetof(rendererConfig_t, stereoOn) == 11264 + 15 * 4);
static_assert(offsetof(rendererConfig_t, rendererTail) == 11264 + 16 * 4);

// The leading fields of the engine's console-variable record, which
// cvarObtain returns; the renderer reads them and never writes.
struct rendererCvar_t {
    char *name;
    char *string;
    char *resetString;
    char *latched;
    uint32_t flags;
    int modified;
    int modificationCount;
    float value;
    int integer;
};
static_assert(offsetof(rendererCvar_t, flags) == 32 && offsetof(rendererCvar_t, integer) == 48);

// The view planes of cullPlanes are vt_types.h's planeEq_t.

// Console-variable flags a renderer may ask cvarObtain for (the engine's values).
constexpr uint32_t RENDERER_CVAR_ARCHIVE = 0x1;
constexpr uint32_t RENDERER_CVAR_ON_RESTART = 0x20;
constexpr uint32_t RENDERER_CVAR_CHEAT_PROTECTED = 0x200;
constexpr uint32_t RENDERER_CVAR_KEEP_ON_RESTART = 0x400;

// Levels of printAtLevel.
enum : int { PRINT_PLAIN = 0, PRINT_DEVELOPER = 1, PRINT_WARNING = 2, PRINT_ERROR = 3 };

typedef void (*rendererCommand_t)();
typedef void (*rendererDebugDraw_t)(int colour, int pointCount, float *points);

// Filled by the engine for every load, in this slot order; the functions
// stay valid for the whole run.
struct rendererImports_t {
    void (*printAtLevel)(int level, const char *format, ...);
    void (*raiseError)(int code, const char *format, ...);
    int (*scaledMsec)();
    int64_t (*microTime)();
    void *(*levelAlloc)(int size, int preference);
    void *(*scratchAlloc)(int size);
    void (*scratchFree)(void *block);
    void *(*taggedAlloc)(int size);
    void (*taggedFree)(void *block);
    void (*taggedFreeAll)();
    rendererCvar_t *(*cvarObtain)(const char *name, const char *defaultValue, uint32_t flags);
    void (*cvarAssign)(const char *name, const char *value);
    void (*cvarAssignFloat)(const char *name, float value);
    void (*cvarLimitRange)(rendererCvar_t *cvar, const char *minimum, const char *maximum, int check);
    void (*cvarDescribe)(rendererCvar_t *cvar, const char *text);
    void (*cvarJoinGroup)(rendererCvar_t *cvar, int group);
    int (*cvarGroupChanged)(int group);
    void (*cvarGroupClear)(int group, int alsoModified);
    void (*cvarCopyString)(const char *name, char *buffer, int size);
    const char *(*cvarString)(const char *name);
    int (*cvarInteger)(const char *name);
    void (*commandAdd)(const char *name, rendererCommand_t handler);
    void (*commandRemove)(const char *name);
    int (*argCount)();
    const char *(*argAt)(int index);
    void (*runCommandText)(int mode, const char *text);
    const uint8_t *(*clusterVisibility)(int cluster);
    void (*collisionDebugDraw)(rendererDebugDraw_t draw);
    int (*fileRead)(const char *name, void **buffer);
    void (*fileReadFree)(void *buffer);
    char **(*fileList)(const char *path, const char *extension, int *count);
    void (*fileListFree)(char **list);
    void (*fileWrite)(const char *name, const void *buffer, int length);
    int (*fileExists)(const char *name);
    void (*movieUpload)(int handle);
    int (*moviePlay)(const char *name, int x, int y, int width, int height, int flags);
    int (*movieAdvance)(int handle);
    void (*videoFrameWrite)(const uint8_t *data, int length);
    // image: RGB rows bottom to top, each width*3 + rowGap bytes
    int (*jpegToBuffer)(uint8_t *buffer, int size, int quality, int width, int height, const uint8_t *image,
                        int rowGap);
    void (*jpegToFile)(const char *name, int quality, int width, int height, const uint8_t *image, int rowGap);
    // pixels: a tagged block of width*height RGBA the caller frees with taggedFree
    void (*jpegLoad)(const char *name, uint8_t **pixels, int *width, int *height);
    int (*windowMinimized)();
    void (*captureScaling)(int captureWidth, int captureHeight, float factor);
    void (*clipboardImage)(void *bitmap);
    int (*lowMemory)();
    int32_t (*localTime)(struct tm *out);
    void (*gammaInit)(rendererConfig_t *config);
    void (*gammaApply)(const uint8_t *red, const uint8_t *green, const uint8_t *blue);
    void (*glWindowOpen)(rendererConfig_t *config);
    void (*glWindowClose)(int quitVideo);
    void (*glPresent)();
    void *(*glProcLookup)(const char *name);
    void (*vkWindowOpen)(rendererConfig_t *config);
    void (*vkWindowClose)(int quitVideo);
    void *(*vkInstanceProcLookup)(void *instance, const char *name);
    int (*vkSurfaceCreate)(void *instance, uint64_t *surface);
    // After the slots a renderer built elsewhere knows, which it never reads: the package ("folder/name")
    // that serves a game file, for lines that tell the player which content cost what; 0 for a loose file.
    int (*fileSource)(const char *name, char *package, int size);
};
static_assert(sizeof(rendererImports_t) == RENDERER_IMPORT_SLOTS * sizeof(void *));
static_assert(offsetof(rendererImports_t, cvarObtain) == 10 * sizeof(void *));
static_assert(offsetof(rendererImports_t, fileRead) == 28 * sizeof(void *));
static_assert(offsetof(rendererImports_t, jpegToBuffer) == 38 * sizeof(void *));
static_assert(offsetof(rendererImports_t, captureScaling) == 42 * sizeof(void *));
static_assert(offsetof(rendererImports_t, glWindowOpen) == 48 * sizeof(void *));
static_assert(offsetof(rendererImports_t, vkSurfaceCreate) == 55 * sizeof(void *));
static_assert(offsetof(rendererImports_t, fileSource) == 56 * sizeof(void *));

// Returned by GetRefAPI; the engine copies it and calls only through its
// copy. Slots 0, 1, 15, 32 and 33 may be null; 7, 34 and 37 are never called.
// Argument records of the pass-through slots are the modules' own.
// What the `stop` export ends along with the renderer's state.
enum rendererStopCode_t : int {
    RENDERER_STOP_KEEP_WINDOW_AND_LIBRARY = 0, // modules stopping, "vid_restart fast"
    RENDERER_STOP_KEEP_WINDOW = 1,             // "vid_restart keep_window"
    RENDERER_STOP_CLOSE_WINDOW = 2,            // the library is unloaded
    RENDERER_STOP_QUIT = 3,                    // unloaded as the client shuts down for good
};

struct rendererExports_t {
    void (*stop)(int code); // rendererStopCode_t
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
    // pixels: columns x rows of RGBA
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
    // captureBuffer and encodeBuffer are the engine's; motionJpeg picks the frame's form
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
static_assert(sizeof(rendererExports_t) == RENDERER_EXPORT_SLOTS * sizeof(void *));
static_assert(offsetof(rendererExports_t, startLoading) == 1 * sizeof(void *));
static_assert(offsetof(rendererExports_t, addLinearLight) == 15 * sizeof(void *));
static_assert(offsetof(rendererExports_t, drawStretched) == 18 * sizeof(void *));
static_assert(offsetof(rendererExports_t, grabVideoFrame) == 30 * sizeof(void *));
static_assert(offsetof(rendererExports_t, consoleHook) == 32 * sizeof(void *));
static_assert(offsetof(rendererExports_t, focusRegained) == 33 * sizeof(void *));
static_assert(offsetof(rendererExports_t, configRecord) == 35 * sizeof(void *));
static_assert(offsetof(rendererExports_t, cullPlanes) == 38 * sizeof(void *));

typedef rendererExports_t *(*rendererEntry_t)(int version, const rendererImports_t *imports);
