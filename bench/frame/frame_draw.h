// Drawing for the benchmark's modules: 640 x 480 virtual units scaled to the real screen, pictures and text
// from the 16 x 16 character sheet, through the module's own system-call numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

// Drawing here turns virtual coordinates into calls through one variadic engine function. A module
// fills a frameDraw_t with its call pointer and call numbers, lets FD_Scale read the video size
// and registers the character sheet, in that order before any drawing; with a zeroed scale each
// picture would shrink to nothing. FD_Text sends its characters through FD_Picture, which does the
// scaling. The table at the end gives modules one shared list of picture names.
typedef intptr_t (*frameTrap_t)(intptr_t, ...);

struct frameDraw_t {
    frameTrap_t trap;
    int stretchedCall, colourCall;
    float xScale, yScale;
    int charset;
};

// A float passed to a variadic function would be promoted to double, so its 32 bits travel inside
// an integer instead: 1.0f goes as 0x3F800000.
inline intptr_t FD_Float(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return (intptr_t)bits;
}

// The video size from the renderer configuration record (11264 renderer bytes, then 32-bit fields).
inline void FD_Scale(frameDraw_t *d, const unsigned char *config) {
    // The fields are copied out of a byte array, which need not be aligned for int32_t. A 1280 x
    // 1024 screen gives scales of 2 and about 2.13.
    int32_t width, height;
    memcpy(&width, config + 11264 + 10 * 4, 4);
    memcpy(&height, config + 11264 + 11 * 4, 4);
    d->xScale = (float)width / 640.0f;
    d->yScale = (float)height / 480.0f;
}

inline void FD_Colour(const frameDraw_t *d, const float *rgba) { d->trap(d->colourCall, (intptr_t)rgba); }

inline void FD_Picture(const frameDraw_t *d, float x, float y, float w, float h, int shader, float s1 = 0,
                       float t1 = 0, float s2 = 1, float t2 = 1) {
    d->trap(d->stretchedCall, FD_Float(x * d->xScale), FD_Float(y * d->yScale), FD_Float(w * d->xScale),
            FD_Float(h * d->yScale), FD_Float(s1), FD_Float(t1), FD_Float(s2), FD_Float(t2), (intptr_t)shader);
}

inline void FD_Text(const frameDraw_t *d, float x, float y, float size, const char *text) {
    for (; *text; text++, x += size) {
        // Unsigned, so that bytes above 127 select rows 8 to 15 and not a negative row.
        unsigned char c = (unsigned char)*text;
        // A space costs no call, but the loop still advances x.
        if (c == ' ')
            continue;
        // The low four bits pick the column and the high four the row: 'A' is 0x41, so s = 1/16
        // and t = 4/16.
        float s = (float)(c & 15) / 16.0f, t = (float)(c >> 4) / 16.0f;
        FD_Picture(d, x, y, size, size, d->charset, s, t, s + 1.0f / 16, t + 1.0f / 16);
    }
}

// The pictures the benchmark writes: name, width, height (pixels of the JPEG file).
struct framePicture_t {
    const char *name;
    int width, height;
};
// Order matters: the client game takes the level picture by index 2, and reaches num1, face1 and
// the like by adding to the first handle of their run.
constexpr framePicture_t framePictures[] = {
    {"gfx/frame/menuback", 1024, 1024}, {"gfx/frame/logo", 512, 128},     {"gfx/frame/levelshot", 1024, 1024},
    {"gfx/frame/panel", 256, 256},      {"gfx/frame/icon0", 128, 128},    {"gfx/frame/icon1", 128, 128},
    {"gfx/frame/icon2", 128, 128},      {"gfx/frame/icon3", 128, 128},    {"gfx/frame/icon4", 128, 128},
    {"gfx/frame/icon5", 128, 128},      {"gfx/frame/icon6", 128, 128},    {"gfx/frame/icon7", 128, 128},
    {"gfx/frame/icon8", 128, 128},      {"gfx/frame/num0", 64, 64},       {"gfx/frame/num1", 64, 64},
    {"gfx/frame/num2", 64, 64},         {"gfx/frame/num3", 64, 64},       {"gfx/frame/num4", 64, 64},
    {"gfx/frame/num5", 64, 64},         {"gfx/frame/num6", 64, 64},       {"gfx/frame/num7", 64, 64},
    {"gfx/frame/num8", 64, 64},         {"gfx/frame/num9", 64, 64},       {"gfx/frame/face0", 128, 128},
    {"gfx/frame/face1", 128, 128},      {"gfx/frame/face2", 128, 128},    {"gfx/frame/face3", 128, 128},
    {"gfx/frame/crosshair", 32, 32},    {"gfx/frame/medal0", 128, 128},   {"gfx/frame/medal1", 128, 128},
    {"gfx/frame/medal2", 128, 128},     {"gfx/frame/medal3", 128, 128},   {"gfx/frame/flag0", 128, 128},
    {"gfx/frame/flag1", 128, 128},      {"gfx/frame/powerup0", 128, 128}, {"gfx/frame/powerup1", 128, 128},
    {"gfx/frame/scoreback", 512, 512},
};
constexpr int FRAME_PICTURES = sizeof(framePictures) / sizeof(framePictures[0]);
