// Our renderer's state: a software framebuffer that every 2D call draws
// into, presented in the engine's window through OpenGL; scene and query
// calls are kept in the frame record, not drawn.
#pragma once

#include "re_record.h"

#include <cstdint>
#include <cstring>

constexpr int RE_MAX_NAMES = 4096;
constexpr int RE_MAX_MOVIES = 16;
constexpr int RE_NAME_LENGTH = 64;

struct reImage_t {
    int width, height;
    uint8_t *rgba; // malloc'd; rows top to bottom
};

struct reState_t {
    rendererImports_t ri; // the engine's table, copied at GetRefAPI
    rendererConfig_t config; // our copy of the record startLoading filled
    int started;
    int windowOpen;
    int headless;                    // r_headless at start
    // -- the framebuffer --
    int width, height;
    uint8_t *pixels; // width x height RGBA
    float colour[4]; // drawColour's, white by default
    // -- registered names; handle = index + 1 --
    int nameCount;
    char names[RE_MAX_NAMES][RE_NAME_LENGTH];
    reImage_t images[RE_MAX_NAMES];
    reImage_t movies[RE_MAX_MOVIES]; // uploadRawImage's frames
    int cgameActive;
    // -- frame records --
    reFrameRecord_t current, last;
    int framesFinished;
    // -- presentation --
    unsigned texture;
    rendererCvar_t *drawBuffer;
};
extern reState_t rs;

extern const uint8_t reFont8x8[95][8];

// re_image.cpp
int R_RegisterName(const char *name);
const reImage_t *R_ImageOf(int handle);
void R_FreeImages();
// re_draw.cpp
void R_AllocFramebuffer(int width, int height);
void R_ClearFramebuffer();
void R_DrawStretched(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const reImage_t *image,
                     const float rgba[4]);
void R_RecordDraw(int kind, float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
// re_present.cpp
bool R_PresentInit();
void R_Present();
void R_PresentShutdown();
// re_shot.cpp
void R_RegisterShotCommands();
void R_RemoveShotCommands();
void R_GrabVideoFrame(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer, int motionJpeg);
