// Our renderer's state: a software framebuffer that every 2D call draws
// into, presented in the engine's window through OpenGL; scene and query
// calls are kept in the frame record, not drawn.
#pragma once

#include "re_font.h"
#include "re_record.h"
#include "re_shader.h"

#include <cstdint>
#include <cstring>

constexpr int RE_MAX_NAMES = 4096;
constexpr int RE_MAX_MOVIES = 16;
constexpr int RE_NAME_LENGTH = 64;
constexpr int RE_MAX_HEADLESS_SIZE = 4096; // the texture size we report

struct reImage_t {
    int width, height;
    uint8_t *rgba; // malloc'd; rows top to bottom
    int opaque;    // every texel's alpha is 255
};

// What a registered name draws: its stages in order, each a picture and how it goes on. A name no script
// defines is one plain stage of its own picture.
struct reStage_t {
    reImage_t image;
    reStageDef_t def;
};
struct reHandle_t {
    int stageCount;
    reStage_t *stages; // malloc'd
    int timed;         // a stage changes with the shader clock
};

// A definition of the shader scripts, its stages kept in rs.shaderStages.
struct reShaderEntry_t {
    char name[RE_SHADER_NAME]; // without an extension
    int firstStage, stageCount;
};

// What the pictures of one game may take together, as RGBA. Past it a picture is halved until it fits what
// is left, or left out; a line names the package it came from.
constexpr int64_t RE_PICTURE_BUDGET = (int64_t)256 << 20;
constexpr int RE_PICTURE_MIN_SIDE = 16; // smaller than this and it is left out instead
constexpr int RE_BUDGET_NOTES = 16;     // packages said over the budget, each once per game

constexpr int RE_MAX_SHADERS = 8192;
constexpr int RE_MAX_SCRIPT_BYTES = 4 << 20;

struct reRect_t {
    int x0, y0, x1, y1; // pixels [x0, x1) x [y0, y1)
};

// What the picture changed since it was last sent to the window.
enum reChanges_t { RE_CHANGED_NONE, RE_CHANGED_ROWS, RE_CHANGED_ANY };

struct reState_t {
    rendererImports_t ri; // the engine's table, copied at GetRefAPI
    rendererConfig_t config; // our copy of the record startLoading filled
    int started;
    int windowOpen;
    int headless;                    // r_headless at start
    // -- the framebuffer --
    int width, height;
    uint8_t *pixels; // width x height RGBA
    int *columns;    // width entries: a draw's texel column per pixel column
    uint8_t *changedRows; // height entries: rows changed since the window was last sent the picture
    reChanges_t changes;  // the same, as a whole
    float colour[4]; // drawColour's, white by default
    // -- registered names; handle = index + 1 --
    int nameCount;
    char names[RE_MAX_NAMES][RE_NAME_LENGTH];
    reHandle_t handles[RE_MAX_NAMES];
    reStage_t *building; // the stages of the name being registered, until they are its own
    int buildingCount;
    reImage_t movies[RE_MAX_MOVIES]; // uploadRawImage's frames
    int64_t pictureBytes;            // the images' RGBA, against RE_PICTURE_BUDGET
    char budgetNotes[RE_BUDGET_NOTES][128]; // packages whose pictures were cut down, said once each
    int budgetNoteCount;
    // -- the shader scripts' definitions, sorted by name (case does not matter); the first of a name wins --
    reShaderEntry_t *shaders;
    int shaderCount;
    reStageDef_t *shaderStages; // every definition's stages, malloc'd
    int shaderStageCount, shaderStageSpace;
    // -- the shader clock: milliseconds of the engine's scaled time, taken at each frame's start --
    int frameMsec;
    int cgameActive;
    // -- frame records: the current one and the last finished, swapped at each finish --
    reFrameRecord_t records[2];
    int currentRecord;
    int framesFinished;
    // -- a frame is kept as its record and drawn at its finish only where its draws differ from the last
    //    frame's, so what did not change costs no drawing --
    int inFrame;       // between frameStart and frameFinish
    int frameClean;    // the frame began on a cleared picture and holds nothing that cannot be compared
    int deferring;     // nothing of this frame is drawn yet: the picture is still the last frame's
    int lastReusable;  // the picture is exactly the last finished frame's draws over a cleared picture
    // -- presentation --
    unsigned texture;
    rendererCvar_t *drawBuffer;
    rendererCvar_t *swapInterval;
    int throttled;     // frameThrottle: the engine redraws again soon, so this frame is not shown
    int shownCurrent;  // false once the window may have lost what it showed
};
extern reState_t rs;

inline reFrameRecord_t &R_CurrentFrame() { return rs.records[rs.currentRecord]; }
inline reFrameRecord_t &R_LastFrame() { return rs.records[rs.currentRecord ^ 1]; }


// re_main.cpp
void R_SettleFrame();
// re_image.cpp
int R_RegisterName(const char *name);
const reHandle_t *R_HandleOf(int handle);
int R_PictureSize(int handle, int *width, int *height);
void R_FreeImages();
void R_LoadShaderScripts();
void R_FreeShaderScripts();
// re_draw.cpp
void R_AllocFramebuffer(int width, int height);
void R_FreeFramebuffer();
void R_ClearFramebuffer();
void R_ClearRect(const reRect_t &r);
// The pixels a draw may touch; false when none.
bool R_DrawBounds(float x, float y, float w, float h, reRect_t *bounds);
// A picture named by no script: blended by its alpha, repeating, in the colour rgba.
void R_DrawStretched(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const reImage_t *image,
                     const float rgba[4], const reRect_t *clip = nullptr);
// The same with a stage's blend, and its change of coordinates m (as R_StageCoordinates gives it; null:
// none) applied to (s, t) after they are stretched over the rectangle.
void R_DrawStage(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const reImage_t *image,
                 const reBlend_t &blend, const float *m, const float rgba[4], const reRect_t *clip = nullptr);
// Every stage of a registered name in order, at the shader clock's `seconds`.
void R_DrawHandle(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int handle,
                  const float rgba[4], double seconds, const reRect_t *clip = nullptr);
bool R_ImageOpaque(const uint8_t *rgba, int width, int height);
// re_present.cpp
bool R_PresentInit();
void R_Present();
void R_PresentShutdown();
// re_shot.cpp
void R_RegisterShotCommands();
void R_RemoveShotCommands();
void R_GrabVideoFrame(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer, int motionJpeg);
