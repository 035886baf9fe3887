// Our renderer's drawing routine against the plain one it replaced, kept
// here pixel for pixel: the same bytes for every stretch, wrap, colour and
// blend, at odd sizes, with clipping, with coordinates far off, and with a
// stage's coordinates scaled, moved and turned.
#include <gtest/gtest.h>

#include "re_local.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

// Draws each test case twice, once with the pixel-at-a-time routines below into a plain byte
// buffer and once with the renderer into rs.pixels, and requires the two pictures to match byte
// for byte. Both start from the same random background and are not reset between cases, so draws
// pile up and a mismatch stops the test at the first differing pixel. The tables of stretches and
// colours feed several tests. rs is shared by the whole program, so the fixture must allocate its
// framebuffer before a test draws and free it afterwards.
reState_t rs;

namespace {

// -- the routine as it was: every pixel on its own -----------------------------------

uint8_t Old_Unit(float v) {
    // Written as !(v > 0) so that NaN gives 0 along with zero and negative values.
    if (!(v > 0))
        return 0;
    // Values from 1 up are cut off before the multiplication. Below that lrintf rounds to nearest:
    // 0.003 gives 0.765 and so 1, and 0.5 gives 127.5, which goes to the even 128 in the default
    // rounding mode.
    return v >= 1 ? 255 : (uint8_t)lrintf(v * 255.0f);
}

// The conversion as the processor does it (too large: INT_MIN), written so the checker accepts it.
int Old_Wrap(float coordinate, int size) {
    // Floors before converting, since a cast alone would round negatives towards zero. With size
    // 4, -0.25 gives -1, then -1 % 4 = -1, and adding the size gives texel 3.
    float f = floorf(coordinate * (float)size);
    // NaN fails both comparisons and also becomes INT_MIN. The remainder still lands in the
    // picture: for size 7, INT_MIN % 7 is -2, so texel 5.
    int i = f >= -2147483648.0f && f < 2147483648.0f ? (int)f : INT_MIN;
    i %= size;
    return i < 0 ? i + size : i;
}

// Finds the pixels whose centres lie in the half-open range from start to start + length, cut to
// 0..limit; end is one past the last. Start 10.5 and length 3 give 10 to 13, so pixels 10, 11 and
// 12, and two stretches that share an edge never both take a pixel.
void Old_PixelSpan(float start, float length, int limit, int *first, int *end) {
    // Works in double so the sum keeps its low bits: 20.2f + 0.3f lies just above 20.5 and covers
    // pixel 20, while a float sum would round to 20.5 and cover none. The limits are applied
    // before the cast, so a length of 1e30 never reaches an int.
    double a = ceil((double)start - 0.5), b = ceil((double)start + (double)length - 0.5);
    *first = a < 0 ? 0 : a > limit ? limit : (int)a;
    *end = b < 0 ? 0 : b > limit ? limit : (int)b;
}

// One texel tinted by the colour (0-255 each) over one pixel, by the texel's tinted alpha.
void Old_Blend(uint8_t *dst, const uint8_t *src, int cr, int cg, int cb, int ca) {
    // Adding 127 before dividing by 255 rounds to the nearest value. The ends are exact: a tint of
    // 255 keeps the texel's value, and an alpha of 0 keeps the pixel's colour.
    int a = (src[3] * ca + 127) / 255;
    int r = (src[0] * cr + 127) / 255, g = (src[1] * cg + 127) / 255, b = (src[2] * cb + 127) / 255;
    dst[0] = (uint8_t)((r * a + dst[0] * (255 - a) + 127) / 255);
    dst[1] = (uint8_t)((g * a + dst[1] * (255 - a) + 127) / 255);
    dst[2] = (uint8_t)((b * a + dst[2] * (255 - a) + 127) / 255);
    // The pixel becomes opaque even where the texel's alpha is 0.
    dst[3] = 255;
}

void Old_DrawStretched(uint8_t *pixels, int width, int height, float x, float y, float w, float h, float s1,
                       float t1, float s2, float t2, const reImage_t *image, const float rgba[4]) {
    // !(w > 0) turns away zero, negative and NaN sizes together, so the divisions by w and h below
    // have a positive divisor.
    if (!pixels || !image || !image->rgba || !(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(w) || !std::isfinite(h))
        return;
    const int cr = Old_Unit(rgba[0]), cg = Old_Unit(rgba[1]), cb = Old_Unit(rgba[2]), ca = Old_Unit(rgba[3]);
    int x0, x1, y0, y1;
    Old_PixelSpan(x, w, width, &x0, &x1);
    Old_PixelSpan(y, h, height, &y0, &y1);
    for (int py = y0; py < y1; py++) {
        // Samples at the pixel's centre. The order of these float operations is part of the
        // expected result, because another order can round into a neighbouring texel.
        float t = t1 + ((float)py + 0.5f - y) / h * (t2 - t1);
        // A whole row goes undrawn when t is not finite. From -3e38 to 3e38 the difference t2 - t1
        // already overflows to infinity.
        if (!std::isfinite(t))
            continue;
        const uint8_t *row = image->rgba + (size_t)Old_Wrap(t, image->height) * image->width * 4;
        uint8_t *dst = pixels + ((size_t)py * width + x0) * 4;
        for (int px = x0; px < x1; px++, dst += 4) {
            float s = s1 + ((float)px + 0.5f - x) / w * (s2 - s1);
            // Skipping a pixel still moves dst on, since the step is in the loop header.
            if (!std::isfinite(s))
                continue;
            const uint8_t *src = row + (size_t)Old_Wrap(s, image->width) * 4;
            Old_Blend(dst, src, cr, cg, cb, ca);
        }
    }
}

// The same with a change of coordinates m after the stretch (the identity where m[1] and m[3] are 0 keeps
// the coordinates' own rounding: s alone, then t alone), repeating or held at the edges.
int Old_Clamp(float coordinate, int size) {
    // The negated test sends NaN, like negatives, to texel 0, and the upper end is caught before
    // the cast. With size 7, a coordinate of 1 gives 7 and is held at 6.
    float f = floorf(coordinate * (float)size);
    return !(f > 0) ? 0 : f >= (float)size ? size - 1 : (int)f;
}

// Here m maps (s, t) to u = m[0]*s + m[1]*t + m[2] and v = m[3]*s + m[4]*t + m[5], and texels are
// picked by u and v. Pixel coverage comes from the stretch alone, so m never changes which pixels
// are visited.
void Old_DrawMoved(uint8_t *pixels, int width, int height, float x, float y, float w, float h, float s1, float t1,
                   float s2, float t2, const reImage_t *image, const float m[6], bool clamp, const float rgba[4]) {
    if (!pixels || !image || !image->rgba || !(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(w) || !std::isfinite(h))
        return;
    const int cr = Old_Unit(rgba[0]), cg = Old_Unit(rgba[1]), cb = Old_Unit(rgba[2]), ca = Old_Unit(rgba[3]);
    auto index = clamp ? Old_Clamp : Old_Wrap;
    const bool apart = m[1] == 0 && m[3] == 0;
    int x0, x1, y0, y1;
    Old_PixelSpan(x, w, width, &x0, &x1);
    Old_PixelSpan(y, h, height, &y0, &y1);
    for (int py = y0; py < y1; py++) {
        float t = t1 + ((float)py + 0.5f - y) / h * (t2 - t1);
        uint8_t *dst = pixels + ((size_t)py * width + x0) * 4;
        for (int px = x0; px < x1; px++, dst += 4) {
            float s = s1 + ((float)px + 0.5f - x) / w * (s2 - s1);
            float u = apart ? m[0] * s + m[2] : m[0] * s + m[1] * t + m[2];
            float v = apart ? m[4] * t + m[5] : m[3] * s + m[4] * t + m[5];
            // Checked after the change of coordinates, because m can overflow finite values: 1e30
            // times 1e20 is infinite in a float.
            if (!std::isfinite(u) || !std::isfinite(v))
                continue;
            const uint8_t *src = image->rgba + ((size_t)index(v, image->height) * image->width + index(u, image->width)) * 4;
            Old_Blend(dst, src, cr, cg, cb, ca);
        }
    }
}

// -- fixtures -------------------------------------------------------------------------------

enum alpha_t { OPAQUE, CUT_OUT, MIXED };

// image.rgba points into texels, so the two must live together. Moving a picture keeps the
// vector's buffer and the pointer good, but a copy's image would still point at the original's
// texels.
struct picture_t {
    std::vector<uint8_t> texels;
    reImage_t image;
};

picture_t MakePicture(int width, int height, alpha_t alpha, unsigned seed) {
    picture_t p;
    p.texels.resize((size_t)width * height * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < p.texels.size(); i += 4) {
        for (int c = 0; c < 3; c++)
            p.texels[i + c] = (uint8_t)random();
        // Drawn for opaque pictures too, so one seed gives the same colours whatever the alpha
        // kind.
        uint8_t r = (uint8_t)random();
        p.texels[i + 3] = alpha == OPAQUE ? 255 : alpha == CUT_OUT ? (r & 1 ? 255 : 0) : (r < 40 ? 0 : r > 200 ? 255 : r);
    }
    // The opaque flag comes from the renderer's own R_ImageOpaque, so the draws get the flag it
    // would compute.
    p.image = {width, height, p.texels.data(), R_ImageOpaque(p.texels.data(), width, height)};
    return p;
}

struct stretch_t {
    const char *what;
    float x, y, w, h, s1, t1, s2, t2;
};

const stretch_t stretches[] = {
    {"inside, one texel a pixel", 3, 4, 7, 5, 0, 0, 1, 1},
    {"the whole picture", 0, 0, 67, 41, 0, 0, 1, 1},
    {"clipped on the left and top", -5.5f, -3.25f, 20, 12, 0, 0, 1, 1},
    {"past the right and bottom", 60.4f, 35.6f, 30, 30, 0, 0, 1, 1},
    {"half-pixel edges", 10.5f, 10.5f, 3, 3, 0, 0, 1, 1},
    {"just under half-pixel edges", 10.49f, 10.51f, 3.02f, 2.98f, 0, 0, 1, 1},
    {"thinner than a pixel", 20.2f, 5, 0.3f, 9, 0, 0, 1, 1},
    {"magnified corner", 2, 2, 50, 30, 0.25f, 0.25f, 0.5f, 0.5f},
    {"flipped both ways", 5, 5, 40, 20, 1, 1, 0, 0},
    {"repeating, negative", 1, 1, 60, 38, -3.3f, -2.1f, 4.7f, 5.9f},
    {"one texel stretched", 0, 0, 67, 41, 0.4f, 0.6f, 0.4f, 0.6f},
    {"a glyph's cell", 33, 17, 8, 8, 0.0625f * 5, 0.0625f * 4, 0.0625f * 6, 0.0625f * 5},
    {"far to the left", -1e9f, 3, 2e9f, 10, 0, 0, 1, 1},
    {"huge width", 3, 3, 1e30f, 10, 0, 0, 1, 1},
    {"texture coordinates too large for an int", 3, 3, 30, 20, 1e30f, -1e30f, 3e30f, 2e30f},
    {"texture coordinates overflowing", 3, 3, 30, 20, -3e38f, -3e38f, 3e38f, 3e38f},
    {"off the screen", 100, 100, 10, 10, 0, 0, 1, 1},
    {"above the screen", 10, -50, 10, 49.4f, 0, 0, 1, 1},
    {"no width", 10, 10, 0, 10, 0, 0, 1, 1},
    {"negative height", 10, 10, 10, -10, 0, 0, 1, 1},
    {"not a number", NAN, 10, 10, 10, 0, 0, 1, 1},
    {"texture coordinate not a number", 10, 10, 10, 10, NAN, 0, 1, 1},
    {"infinite texture coordinate", 10, 10, 10, 10, 0, INFINITY, 1, 1},
};

// Includes values outside 0..1 and NaN: {2, -1, 0.5, 3} becomes 255, 0, 128, 255, and a NaN alpha
// becomes 0.
const float colours[][4] = {
    {1, 1, 1, 1}, {1, 0, 0, 1}, {0.2f, 0.7f, 0.4f, 1}, {1, 1, 1, 0.5f}, {0, 0, 1, 0.003f},
    {1, 1, 1, 0}, {2, -1, 0.5f, 3}, {NAN, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, NAN},
};

class Raster : public ::testing::Test {
  protected:
    static constexpr int W = 67, H = 41; // odd sizes
    std::vector<uint8_t> expected;
    std::mt19937 random{1234};

    void SetUp() override {
        R_AllocFramebuffer(W, H);
        expected.resize((size_t)W * H * 4);
        Scatter();
    }
    void TearDown() override { R_FreeFramebuffer(); }
    // The same busy background in both pictures.
    void Scatter() {
        // Alpha starts at 255, as the blend leaves it, so a pixel skipped for zero alpha and one
        // blended with it end up the same.
        for (size_t i = 0; i < expected.size(); i++)
            expected[i] = i % 4 == 3 ? 255 : (uint8_t)random();
        memcpy(rs.pixels, expected.data(), expected.size());
    }
    void Both(const stretch_t &d, const reImage_t *image, const float rgba[4]) {
        Old_DrawStretched(expected.data(), W, H, d.x, d.y, d.w, d.h, d.s1, d.t1, d.s2, d.t2, image, rgba);
        R_DrawStretched(d.x, d.y, d.w, d.h, d.s1, d.t1, d.s2, d.t2, image, rgba);
    }
    // The first pixel that differs, or "".
    std::string Difference() {
        for (size_t i = 0; i < expected.size(); i++)
            if (expected[i] != rs.pixels[i]) {
                // Byte 1000 is pixel 250, which is column 49 of row 3 at width 67.
                size_t p = i / 4;
                return "pixel " + std::to_string(p % W) + "," + std::to_string(p / W) + " byte " +
                       std::to_string(i % 4) + ": " + std::to_string(rs.pixels[i]) + " instead of " +
                       std::to_string(expected[i]);
            }
        return "";
    }
};

TEST_F(Raster, EveryCaseGivesTheBytesOfThePlainRoutine) {
    const picture_t pictures[] = {
        MakePicture(1, 1, OPAQUE, 1),    MakePicture(3, 5, MIXED, 2),     MakePicture(7, 3, OPAQUE, 3),
        MakePicture(128, 128, CUT_OUT, 4), MakePicture(256, 64, MIXED, 5), MakePicture(13, 17, CUT_OUT, 6),
    };
    for (const picture_t &p : pictures)
        for (const stretch_t &d : stretches)
            for (const float *rgba : colours) {
                Both(d, &p.image, rgba);
                ASSERT_EQ(Difference(), "") << d.what << " on a " << p.image.width << "x" << p.image.height
                                            << " picture (opaque " << p.image.opaque << "), colour " << rgba[0]
                                            << " " << rgba[1] << " " << rgba[2] << " " << rgba[3];
            }
}

TEST_F(Raster, RandomDrawsOverEachOtherStayExact) {
    const picture_t pictures[] = {MakePicture(16, 16, OPAQUE, 7), MakePicture(9, 11, MIXED, 8),
                                  MakePicture(32, 8, CUT_OUT, 9)};
    std::uniform_real_distribution<float> place(-20, 80), size(0.1f, 70), coordinate(-2, 3), unit(-0.2f, 1.2f);
    for (int i = 0; i < 3000; i++) {
        // Braced lists are evaluated left to right, so the random numbers are taken in a fixed
        // order.
        stretch_t d = {"random", place(random), place(random), size(random), size(random), coordinate(random),
                       coordinate(random), coordinate(random), coordinate(random)};
        // i % 3 also picks the picture, so the varying alpha goes to the opaque picture and the
        // other two are drawn with alpha 1.
        float rgba[4] = {unit(random), unit(random), unit(random), i % 3 ? 1.0f : unit(random)};
        if (i % 5 == 0)
            rgba[0] = rgba[1] = rgba[2] = 1;
        Both(d, &pictures[i % 3].image, rgba);
        ASSERT_EQ(Difference(), "") << "draw " << i << " at " << d.x << "," << d.y << " size " << d.w << "x" << d.h
                                    << " coordinates " << d.s1 << "," << d.t1 << " to " << d.s2 << "," << d.t2;
    }
}

TEST_F(Raster, AClippedDrawGivesTheSamePixelsInsideAndNoneOutside) {
    const picture_t picture = MakePicture(13, 17, MIXED, 10);
    // Rectangles exclude x1 and y1. The fourth holds just the last pixel, and the last has x0
    // equal to x1, so nothing may be drawn.
    const reRect_t clips[] = {{0, 0, W, H}, {5, 7, 30, 20}, {0, 0, 1, 1}, {W - 1, H - 1, W, H}, {20, 10, 20, 30}};
    const float translucent[4] = {0.9f, 0.5f, 0.2f, 0.7f};
    for (const reRect_t &clip : clips)
        for (const stretch_t &d : stretches) {
            // Must be taken before the draw: outside the clip the result is compared with this
            // copy, inside it with the unclipped plain drawing.
            std::vector<uint8_t> before(rs.pixels, rs.pixels + expected.size());
            Old_DrawStretched(expected.data(), W, H, d.x, d.y, d.w, d.h, d.s1, d.t1, d.s2, d.t2, &picture.image,
                              translucent);
            R_DrawStretched(d.x, d.y, d.w, d.h, d.s1, d.t1, d.s2, d.t2, &picture.image, translucent, &clip);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    bool inside = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
                    size_t at = ((size_t)y * W + x) * 4;
                    ASSERT_EQ(memcmp(rs.pixels + at, (inside ? expected.data() : before.data()) + at, 4), 0)
                        << d.what << ": pixel " << x << "," << y << (inside ? " inside" : " outside") << " the clip "
                        << clip.x0 << "," << clip.y0 << " to " << clip.x1 << "," << clip.y1;
                }
            memcpy(expected.data(), rs.pixels, expected.size()); // the next case starts from the same picture
        }
}

TEST_F(Raster, ChangedCoordinatesGiveTheBytesOfThePlainRoutine) {
    const picture_t pictures[] = {MakePicture(7, 3, OPAQUE, 11), MakePicture(13, 17, MIXED, 12),
                                  MakePicture(64, 32, CUT_OUT, 13)};
    const float turn = 0.5235988f; // 30 degrees
    struct change_t {
        const char *what;
        float m[6];
    } changes[] = {
        {"none", {1, 0, 0, 0, 1, 0}},
        {"scaled and moved", {3, 0, 0.25f, 0, 2, -0.7f}},
        {"mirrored", {-1, 0, 1, 0, -1, 1}},
        {"turned", {cosf(turn), sinf(turn), 0.1f, -sinf(turn), cosf(turn), 0.3f}},
        {"a quarter turn", {0, 1, 0, -1, 0, 1}},
        {"sheared", {1, 0.5f, 0, 0, 1, 0}},
        {"far off", {1e20f, 1e20f, 0, 1, -1e20f, 3e38f}},
    };
    const float colours[][4] = {{1, 1, 1, 1}, {0.9f, 0.5f, 0.2f, 0.7f}};
    for (const picture_t &p : pictures)
        for (const change_t &c : changes)
            for (bool clamp : {false, true})
                for (const stretch_t &d : stretches)
                    for (const float *rgba : colours) {
                        // Only clamp is changed, so the stage must still mix as Old_Blend does.
                        reBlend_t blend = RE_BLEND_DEFAULT;
                        blend.clamp = clamp;
                        Old_DrawMoved(expected.data(), W, H, d.x, d.y, d.w, d.h, d.s1, d.t1, d.s2, d.t2, &p.image, c.m,
                                      clamp, rgba);
                        R_DrawStage(d.x, d.y, d.w, d.h, d.s1, d.t1, d.s2, d.t2, &p.image, blend, c.m, rgba);
                        ASSERT_EQ(Difference(), "") << c.what << (clamp ? ", held" : ", repeating") << ": " << d.what
                                                    << " on a " << p.image.width << "x" << p.image.height
                                                    << " picture, alpha " << rgba[3];
                    }
}

TEST_F(Raster, ClearingLeavesOpaqueBlackAndPicturesKnowTheirAlpha) {
    // Covers columns 3 to 9 and rows 4 to 8; pixels outside must keep the background.
    const reRect_t part = {3, 4, 10, 9};
    R_ClearRect(part);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            size_t at = ((size_t)y * W + x) * 4;
            bool inside = x >= 3 && x < 10 && y >= 4 && y < 9;
            const uint8_t black[4] = {0, 0, 0, 255};
            ASSERT_EQ(memcmp(rs.pixels + at, inside ? black : expected.data() + at, 4), 0) << x << "," << y;
        }
    R_ClearFramebuffer();
    // The combined value is 0 only when all three colours are 0 and alpha is exactly 255.
    for (size_t i = 0; i < (size_t)W * H; i++)
        ASSERT_EQ(rs.pixels[i * 4] | rs.pixels[i * 4 + 1] | rs.pixels[i * 4 + 2] | (rs.pixels[i * 4 + 3] ^ 255), 0)
            << "pixel " << i;
    EXPECT_TRUE(MakePicture(5, 5, OPAQUE, 1).image.opaque);
    EXPECT_FALSE(MakePicture(5, 5, CUT_OUT, 1).image.opaque);
    std::vector<uint8_t> lastTexel(4 * 4 * 4, 255);
    // The last byte is the alpha of the last texel, so the scan must reach the end and treat 254
    // as not opaque.
    lastTexel.back() = 254;
    EXPECT_FALSE(R_ImageOpaque(lastTexel.data(), 4, 4));
}

} // namespace
