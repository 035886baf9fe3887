// What our renderer drew in its last finished frame, for tests to read
// through the library's RE_TestView symbol. Not part of the renderer
// interface: only this library has it.
#pragma once

#include "vt_renderer.h"

enum : int { RE_DRAW_STRETCHED = 1, RE_DRAW_RAW = 2 };
constexpr int RE_MAX_DRAWS = 8192;

struct reDrawCall_t {
    int kind;
    float x, y, width, height; // screen pixels
    float s1, t1, s2, t2;      // texture coordinates (RE_DRAW_STRETCHED)
    int shader;                // handle, or the cinematic handle for RE_DRAW_RAW
    float rgba[4];             // the colour in force
};

struct reFrameRecord_t {
    int frameNumber;                    // frames finished before this one
    int stereoField;                    // frameStart's argument
    int calls[RENDERER_EXPORT_SLOTS];   // export calls by slot since the previous frame
    int drawCount;                      // draws kept (at most RE_MAX_DRAWS)
    int drawsDropped;                   // draws past RE_MAX_DRAWS
    reDrawCall_t draws[RE_MAX_DRAWS];
    int entities, polygons, pointLights, linearLights, scenes;
    char worldName[64];                 // the last namedLoad
};

struct reTestView_t {
    const reFrameRecord_t *lastFrame;
    const uint8_t *pixels; // RGBA, rows top to bottom
    int width, height;
    int windowOpen;
    long long pictureBytes;                           // what the registered names' pictures take
    int (*pictureSize)(int handle, int *width, int *height); // 0 for a handle with no picture
};
extern "C" const reTestView_t *RE_TestView();
