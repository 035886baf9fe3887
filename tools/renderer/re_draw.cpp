// Drawing into the software framebuffer: nearest-texel sampling, the colour
// in force multiplied in, and alpha blending over what is there.
#include "re_local.h"

#include <cmath>
#include <cstdlib>

void R_AllocFramebuffer(int width, int height) {
    free(rs.pixels);
    rs.width = width;
    rs.height = height;
    rs.pixels = (uint8_t *)calloc((size_t)width * height, 4);
}

void R_ClearFramebuffer() {
    for (int i = 0; i < rs.width * rs.height; i++) {
        uint8_t *p = rs.pixels + (size_t)i * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    }
}

static uint8_t R_Unit(float v) {
    if (!(v > 0))
        return 0;
    return v >= 1 ? 255 : (uint8_t)lrintf(v * 255.0f);
}

static int R_Wrap(float coordinate, int size) {
    int i = (int)floorf(coordinate * (float)size);
    i %= size;
    return i < 0 ? i + size : i;
}

// The first and one past the last pixel whose centres lie in [start, start + length).
static void R_PixelSpan(float start, float length, int limit, int *first, int *end) {
    double a = ceil((double)start - 0.5), b = ceil((double)start + (double)length - 0.5);
    *first = a < 0 ? 0 : a > limit ? limit : (int)a;
    *end = b < 0 ? 0 : b > limit ? limit : (int)b;
}

void R_DrawStretched(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const reImage_t *image,
                     const float rgba[4]) {
    if (!rs.pixels || !image || !image->rgba || !(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(w) || !std::isfinite(h))
        return;
    const int cr = R_Unit(rgba[0]), cg = R_Unit(rgba[1]), cb = R_Unit(rgba[2]), ca = R_Unit(rgba[3]);
    int x0, x1, y0, y1;
    R_PixelSpan(x, w, rs.width, &x0, &x1);
    R_PixelSpan(y, h, rs.height, &y0, &y1);
    for (int py = y0; py < y1; py++) {
        float t = t1 + ((float)py + 0.5f - y) / h * (t2 - t1);
        if (!std::isfinite(t))
            continue;
        const uint8_t *row = image->rgba + (size_t)R_Wrap(t, image->height) * image->width * 4;
        uint8_t *dst = rs.pixels + ((size_t)py * rs.width + x0) * 4;
        for (int px = x0; px < x1; px++, dst += 4) {
            float s = s1 + ((float)px + 0.5f - x) / w * (s2 - s1);
            if (!std::isfinite(s))
                continue;
            const uint8_t *src = row + (size_t)R_Wrap(s, image->width) * 4;
            int a = (src[3] * ca + 127) / 255;
            int r = (src[0] * cr + 127) / 255, g = (src[1] * cg + 127) / 255, b = (src[2] * cb + 127) / 255;
            dst[0] = (uint8_t)((r * a + dst[0] * (255 - a) + 127) / 255);
            dst[1] = (uint8_t)((g * a + dst[1] * (255 - a) + 127) / 255);
            dst[2] = (uint8_t)((b * a + dst[2] * (255 - a) + 127) / 255);
            dst[3] = 255;
        }
    }
}

void R_RecordDraw(int kind, float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
    reFrameRecord_t &f = rs.current;
    if (f.drawCount == RE_MAX_DRAWS) {
        f.drawsDropped++;
        return;
    }
    reDrawCall_t &d = f.draws[f.drawCount++];
    d = {kind, x, y, w, h, s1, t1, s2, t2, shader, {rs.colour[0], rs.colour[1], rs.colour[2], rs.colour[3]}};
}
