// Drawing into the software framebuffer: nearest-texel sampling, the colour
// in force multiplied in, and alpha blending over what is there. A draw
// works by rows: the texel column of every pixel column is found once per
// draw, and fully opaque or fully clear texels take no blend.
#include "re_local.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

static_assert(std::endian::native == std::endian::little, "pixels are packed as little-endian words");
constexpr uint32_t RE_OPAQUE_BLACK = 0xFF000000u; // bytes 0, 0, 0, 255

void R_AllocFramebuffer(int width, int height) {
    R_FreeFramebuffer();
    rs.width = width;
    rs.height = height;
    rs.pixels = (uint8_t *)calloc((size_t)width * height, 4);
    rs.columns = (int *)malloc(sizeof(int) * (size_t)(width > 0 ? width : 1));
    rs.changedRows = (uint8_t *)calloc((size_t)(height > 0 ? height : 1), 1);
}

void R_FreeFramebuffer() {
    free(rs.pixels);
    free(rs.columns);
    free(rs.changedRows);
    rs.pixels = nullptr;
    rs.columns = nullptr;
    rs.changedRows = nullptr;
    rs.width = rs.height = 0;
}

void R_ClearFramebuffer() {
    uint32_t *p = (uint32_t *)rs.pixels;
    std::fill(p, p + (size_t)rs.width * rs.height, RE_OPAQUE_BLACK);
}

void R_ClearRect(const reRect_t &r) {
    for (int y = r.y0; y < r.y1; y++) {
        uint32_t *p = (uint32_t *)rs.pixels + (size_t)y * rs.width;
        std::fill(p + r.x0, p + r.x1, RE_OPAQUE_BLACK);
    }
}

static uint8_t R_Unit(float v) {
    if (!(v > 0))
        return 0;
    return v >= 1 ? 255 : (uint8_t)lrintf(v * 255.0f);
}

// Exact n / 255 for 0 <= n < 65535, every product here being below that.
static inline int R_Div255(int n) { return (n + 1 + (n >> 8)) >> 8; }

// The texel index of a coordinate, repeating; a coordinate too large for an
// int takes INT_MIN, as the processor's conversion gives it.
static int R_Wrap(float coordinate, int size) {
    float f = floorf(coordinate * (float)size);
    int i = f >= -2147483648.0f && f < 2147483648.0f ? (int)f : INT_MIN;
    if ((unsigned)i < (unsigned)size) // inside the picture: no division
        return i;
    i %= size;
    return i < 0 ? i + size : i;
}

// The same, held at the edges.
static int R_Clamp(float coordinate, int size) {
    float f = floorf(coordinate * (float)size);
    return !(f > 0) ? 0 : f >= (float)size ? size - 1 : (int)f;
}

// The first and one past the last pixel whose centres lie in [start, start + length).
static void R_PixelSpan(float start, float length, int limit, int *first, int *end) {
    double a = ceil((double)start - 0.5), b = ceil((double)start + (double)length - 0.5);
    *first = a < 0 ? 0 : a > limit ? limit : (int)a;
    *end = b < 0 ? 0 : b > limit ? limit : (int)b;
}

// Pixels one by one: columns[i] is the byte offset of the texel for pixel i, or -1 where the coordinate
// is not finite (the pixel is left alone).
template <bool white>
static void R_BlendPixels(uint8_t *dst, const uint8_t *row, const int *columns, int count, int cr, int cg, int cb,
                          int ca) {
    for (int i = 0; i < count; i++, dst += 4) {
        if (columns[i] < 0)
            continue;
        const uint8_t *src = row + columns[i];
        int a = white ? src[3] : R_Div255(src[3] * ca + 127);
        if (a == 0) {
            dst[3] = 255;
            continue;
        }
        int r = white ? src[0] : R_Div255(src[0] * cr + 127);
        int g = white ? src[1] : R_Div255(src[1] * cg + 127);
        int b = white ? src[2] : R_Div255(src[2] * cb + 127);
        if (a == 255) {
            dst[0] = (uint8_t)r, dst[1] = (uint8_t)g, dst[2] = (uint8_t)b, dst[3] = 255;
            continue;
        }
        dst[0] = (uint8_t)R_Div255(r * a + dst[0] * (255 - a) + 127);
        dst[1] = (uint8_t)R_Div255(g * a + dst[1] * (255 - a) + 127);
        dst[2] = (uint8_t)R_Div255(b * a + dst[2] * (255 - a) + 127);
        dst[3] = 255;
    }
}

// The same sums on eight 16-bit lanes (two pixels); every sum stays below 65536.
static inline __m128i R_Div255Lanes(__m128i n) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(n, _mm_srli_epi16(n, 8)), _mm_set1_epi16(1)), 8);
}

template <bool white>
static inline __m128i R_BlendLanes(__m128i texel, __m128i under, __m128i colour) {
    const __m128i half = _mm_set1_epi16(127), full = _mm_set1_epi16(255);
    if (!white)
        texel = R_Div255Lanes(_mm_add_epi16(_mm_mullo_epi16(texel, colour), half));
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(texel, 0xFF), 0xFF);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(texel, a), _mm_mullo_epi16(under, _mm_sub_epi16(full, a)));
    return R_Div255Lanes(_mm_add_epi16(sum, half));
}

// A row four pixels at a time. Blending by alpha 0 and 255 gives what skipping and copying give, so the
// lanes need no test.
template <bool white>
static void R_BlendRow(uint8_t *dst, const uint8_t *row, const int *columns, int count, int cr, int cg, int cb,
                       int ca) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32((int)RE_OPAQUE_BLACK);
    const __m128i colour = _mm_set_epi16((short)ca, (short)cb, (short)cg, (short)cr, (short)ca, (short)cb,
                                         (short)cg, (short)cr);
    int i = 0;
    for (; i + 4 <= count; i += 4, dst += 16) {
        const int *c = columns + i;
        if ((c[0] | c[1] | c[2] | c[3]) < 0) {
            R_BlendPixels<white>(dst, row, c, 4, cr, cg, cb, ca);
            continue;
        }
        uint32_t gathered[4];
        for (int k = 0; k < 4; k++)
            memcpy(&gathered[k], row + c[k], 4);
        __m128i texels = _mm_loadu_si128((const __m128i *)gathered);
        __m128i under = _mm_loadu_si128((const __m128i *)dst);
        __m128i low = R_BlendLanes<white>(_mm_unpacklo_epi8(texels, zero), _mm_unpacklo_epi8(under, zero), colour);
        __m128i high = R_BlendLanes<white>(_mm_unpackhi_epi8(texels, zero), _mm_unpackhi_epi8(under, zero), colour);
        _mm_storeu_si128((__m128i *)dst, _mm_or_si128(_mm_packus_epi16(low, high), opaque));
    }
    R_BlendPixels<white>(dst, row, columns + i, count - i, cr, cg, cb, ca);
}

static inline int R_FactorOf(reFactor_t f, int source, int sourceAlpha, int dest) {
    switch (f) {
    case RE_ZERO: return 0;
    case RE_ONE: return 255;
    case RE_SRC_COLOR: return source;
    case RE_ONE_MINUS_SRC_COLOR: return 255 - source;
    case RE_DST_COLOR: return dest;
    case RE_ONE_MINUS_DST_COLOR: return 255 - dest;
    case RE_SRC_ALPHA: return sourceAlpha;
    case RE_ONE_MINUS_SRC_ALPHA: return 255 - sourceAlpha;
    case RE_DST_ALPHA: return 255; // the picture is opaque
    case RE_ONE_MINUS_DST_ALPHA: return 0;
    }
    return 0;
}

// A script's blend, pixel by pixel: the alpha test, then source x factor + destination x factor.
static void R_ScriptedRow(uint8_t *dst, const uint8_t *row, const int *columns, int count, const int colour[4],
                          const reBlend_t &blend) {
    // A stage that replaces what is under it, in white: the texel's colour, opaque.
    if (blend.source == RE_ONE && blend.dest == RE_ZERO && blend.test == RE_TEST_NONE && colour[0] == 255 &&
        colour[1] == 255 && colour[2] == 255) {
        for (int i = 0; i < count; i++, dst += 4)
            if (columns[i] >= 0)
                memcpy(dst, row + columns[i], 3), dst[3] = 255;
        return;
    }
    for (int i = 0; i < count; i++, dst += 4) {
        if (columns[i] < 0)
            continue;
        const uint8_t *texel = row + columns[i];
        int src[4];
        for (int k = 0; k < 4; k++)
            src[k] = R_Div255(texel[k] * colour[k] + 127);
        const int a = src[3];
        if ((blend.test == RE_TEST_GT0 && a == 0) || (blend.test == RE_TEST_LT128 && a >= 128) ||
            (blend.test == RE_TEST_GE128 && a < 128))
            continue;
        for (int k = 0; k < 3; k++) {
            int s = R_FactorOf(blend.source, src[k], a, dst[k]), d = R_FactorOf(blend.dest, src[k], a, dst[k]);
            int v = (src[k] * s + dst[k] * d + 127) / 255;
            dst[k] = (uint8_t)(v > 255 ? 255 : v);
        }
        dst[3] = 255;
    }
}

// An opaque picture in white: every pixel is its texel.
static void R_CopyRow(uint8_t *dst, const uint8_t *row, const int *columns, int count) {
    for (int i = 0; i < count; i++, dst += 4)
        if (columns[i] >= 0)
            memcpy(dst, row + columns[i], 4);
}

bool R_DrawBounds(float x, float y, float w, float h, reRect_t *bounds) {
    if (!(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    R_PixelSpan(x, w, rs.width, &bounds->x0, &bounds->x1);
    R_PixelSpan(y, h, rs.height, &bounds->y0, &bounds->y1);
    return bounds->x0 < bounds->x1 && bounds->y0 < bounds->y1;
}

void R_DrawStretched(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const reImage_t *image,
                     const float rgba[4], const reRect_t *clip) {
    R_DrawStage(x, y, w, h, s1, t1, s2, t2, image, RE_BLEND_DEFAULT, nullptr, rgba, clip);
}

// A texel's byte offset in the picture for coordinates (s, t), or -1 where either is not finite.
template <int (*texel)(float, int)>
static inline int R_TexelOffset(float s, float t, const reImage_t *image) {
    if (!std::isfinite(s) || !std::isfinite(t))
        return -1;
    return (texel(t, image->height) * image->width + texel(s, image->width)) * 4;
}

void R_DrawStage(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const reImage_t *image,
                 const reBlend_t &blend, const float *m, const float rgba[4], const reRect_t *clip) {
    reRect_t b;
    if (!rs.pixels || !image || !image->rgba || !R_DrawBounds(x, y, w, h, &b))
        return;
    if (clip) // a pixel inside comes out as it would without the clip
        b = {std::max(b.x0, clip->x0), std::max(b.y0, clip->y0), std::min(b.x1, clip->x1), std::min(b.y1, clip->y1)};
    const int x0 = b.x0, x1 = b.x1, y0 = b.y0, y1 = b.y1;
    if (x0 >= x1 || y0 >= y1)
        return;
    const int cr = R_Unit(rgba[0]), cg = R_Unit(rgba[1]), cb = R_Unit(rgba[2]), ca = R_Unit(rgba[3]);
    const int count = x1 - x0;
    int *columns = rs.columns;
    auto texel = blend.clamp ? R_Clamp : R_Wrap;
    // Scaled and moved coordinates still split into a column per pixel column and a row per pixel row;
    // turned or sheared ones are found pixel by pixel, as offsets into the whole picture.
    const bool separate = !m || (m[1] == 0 && m[3] == 0);
    const float ms = m ? m[0] : 1, mt = m ? m[4] : 1, ds = m ? m[2] : 0, dt = m ? m[5] : 0;
    if (separate)
        for (int px = x0; px < x1; px++) {
            float s = s1 + ((float)px + 0.5f - x) / w * (s2 - s1);
            if (m)
                s = ms * s + ds;
            columns[px - x0] = std::isfinite(s) ? texel(s, image->width) * 4 : -1;
        }
    const bool white = cr == 255 && cg == 255 && cb == 255 && ca == 255;
    const bool copy = white && image->opaque;
    const bool scripted = blend.source != RE_SRC_ALPHA || blend.dest != RE_ONE_MINUS_SRC_ALPHA || blend.test != RE_TEST_NONE;
    const int colour[4] = {cr, cg, cb, ca};
    for (int py = y0; py < y1; py++) {
        float t = t1 + ((float)py + 0.5f - y) / h * (t2 - t1);
        const uint8_t *row;
        if (separate) {
            if (m)
                t = mt * t + dt;
            if (!std::isfinite(t))
                continue;
            row = image->rgba + (size_t)texel(t, image->height) * image->width * 4;
        } else {
            row = image->rgba;
            for (int px = x0; px < x1; px++) {
                float s = s1 + ((float)px + 0.5f - x) / w * (s2 - s1);
                float u = m[0] * s + m[1] * t + m[2], v = m[3] * s + m[4] * t + m[5];
                columns[px - x0] = blend.clamp ? R_TexelOffset<R_Clamp>(u, v, image) : R_TexelOffset<R_Wrap>(u, v, image);
            }
        }
        uint8_t *dst = rs.pixels + ((size_t)py * rs.width + x0) * 4;
        if (scripted)
            R_ScriptedRow(dst, row, columns, count, colour, blend);
        else if (copy)
            R_CopyRow(dst, row, columns, count);
        else if (white)
            R_BlendRow<true>(dst, row, columns, count, cr, cg, cb, ca);
        else
            R_BlendRow<false>(dst, row, columns, count, cr, cg, cb, ca);
    }
}

bool R_ImageOpaque(const uint8_t *rgba, int width, int height) {
    for (size_t i = 0, n = (size_t)width * height; i < n; i++)
        if (rgba[i * 4 + 3] != 255)
            return false;
    return true;
}
