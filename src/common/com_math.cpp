// Vector, angle, plane and bounds routines; random numbers, clamps, colour
// packing and the direction byte code.
#include "common.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

// -- the direction byte code -------------------------------------------------------------
// A frequency-4 geodesic sphere over an icosahedron with a vertex at
// (-0.525731, 0, 0.850651). The first four rows are the ones other programs
// agree on; the rest follow by height, then by heading. Codes travel on the
// wire, so rows never move.
const float3_t byteDirections[NUM_BYTE_DIRS] = {
    {-0.525731f, 0.000000f, 0.850651f},
    {-0.442863f, 0.238856f, 0.864188f},
    {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f},
    {0.000000f, 0.000000f, 1.000000f},
    {0.295242f, 0.000000f, 0.955423f},
    {-0.162460f, -0.262866f, 0.951057f},
    {0.162460f, -0.262866f, 0.951057f},
    {0.162460f, 0.262866f, 0.951057f},
    {-0.162460f, 0.262866f, 0.951057f},
    {-0.442863f, -0.238856f, 0.864188f},
    {0.442863f, -0.238856f, 0.864188f},
    {0.442863f, 0.238856f, 0.864188f},
    {0.000000f, -0.525731f, 0.850651f},
    {0.525731f, 0.000000f, 0.850651f},
    {0.000000f, 0.525731f, 0.850651f},
    {-0.309017f, -0.500000f, 0.809017f},
    {0.309017f, -0.500000f, 0.809017f},
    {0.309017f, 0.500000f, 0.809017f},
    {-0.681718f, -0.147621f, 0.716567f},
    {0.681718f, -0.147621f, 0.716567f},
    {0.681718f, 0.147621f, 0.716567f},
    {-0.681718f, 0.147621f, 0.716567f},
    {-0.587785f, -0.425325f, 0.688191f},
    {0.587785f, -0.425325f, 0.688191f},
    {0.587785f, 0.425325f, 0.688191f},
    {-0.587785f, 0.425325f, 0.688191f},
    {-0.147621f, -0.716567f, 0.681718f},
    {0.147621f, -0.716567f, 0.681718f},
    {0.147621f, 0.716567f, 0.681718f},
    {-0.147621f, 0.716567f, 0.681718f},
    {-0.425325f, -0.688191f, 0.587785f},
    {0.425325f, -0.688191f, 0.587785f},
    {0.425325f, 0.688191f, 0.587785f},
    {-0.425325f, 0.688191f, 0.587785f},
    {0.000000f, -0.850651f, 0.525731f},
    {0.850651f, 0.000000f, 0.525731f},
    {0.000000f, 0.850651f, 0.525731f},
    {-0.850651f, 0.000000f, 0.525731f},
    {-0.809017f, -0.309017f, 0.500000f},
    {0.809017f, -0.309017f, 0.500000f},
    {0.809017f, 0.309017f, 0.500000f},
    {-0.809017f, 0.309017f, 0.500000f},
    {-0.238856f, -0.864188f, 0.442863f},
    {0.238856f, -0.864188f, 0.442863f},
    {0.238856f, 0.864188f, 0.442863f},
    {-0.238856f, 0.864188f, 0.442863f},
    {-0.688191f, -0.587785f, 0.425325f},
    {0.688191f, -0.587785f, 0.425325f},
    {0.688191f, 0.587785f, 0.425325f},
    {-0.688191f, 0.587785f, 0.425325f},
    {-0.500000f, -0.809017f, 0.309017f},
    {0.500000f, -0.809017f, 0.309017f},
    {0.500000f, 0.809017f, 0.309017f},
    {-0.500000f, 0.809017f, 0.309017f},
    {0.000000f, -0.955423f, 0.295242f},
    {0.000000f, 0.955423f, 0.295242f},
    {-0.951057f, -0.162460f, 0.262866f},
    {0.951057f, -0.162460f, 0.262866f},
    {0.951057f, 0.162460f, 0.262866f},
    {-0.951057f, 0.162460f, 0.262866f},
    {-0.864188f, -0.442863f, 0.238856f},
    {0.864188f, -0.442863f, 0.238856f},
    {0.864188f, 0.442863f, 0.238856f},
    {-0.864188f, 0.442863f, 0.238856f},
    {-0.262866f, -0.951057f, 0.162460f},
    {0.262866f, -0.951057f, 0.162460f},
    {0.262866f, 0.951057f, 0.162460f},
    {-0.262866f, 0.951057f, 0.162460f},
    {-0.716567f, -0.681718f, 0.147621f},
    {0.716567f, -0.681718f, 0.147621f},
    {0.716567f, 0.681718f, 0.147621f},
    {-0.716567f, 0.681718f, 0.147621f},
    {-0.955423f, -0.295242f, 0.000000f},
    {-0.850651f, -0.525731f, 0.000000f},
    {-0.525731f, -0.850651f, 0.000000f},
    {0.000000f, -1.000000f, 0.000000f},
    {0.525731f, -0.850651f, 0.000000f},
    {0.850651f, -0.525731f, 0.000000f},
    {0.955423f, -0.295242f, 0.000000f},
    {1.000000f, 0.000000f, 0.000000f},
    {0.955423f, 0.295242f, 0.000000f},
    {0.850651f, 0.525731f, 0.000000f},
    {0.525731f, 0.850651f, 0.000000f},
    {0.000000f, 1.000000f, 0.000000f},
    {-0.525731f, 0.850651f, 0.000000f},
    {-0.850651f, 0.525731f, 0.000000f},
    {-0.955423f, 0.295242f, 0.000000f},
    {-1.000000f, 0.000000f, 0.000000f},
    {-0.716567f, -0.681718f, -0.147621f},
    {0.716567f, -0.681718f, -0.147621f},
    {0.716567f, 0.681718f, -0.147621f},
    {-0.716567f, 0.681718f, -0.147621f},
    {-0.262866f, -0.951057f, -0.162460f},
    {0.262866f, -0.951057f, -0.162460f},
    {0.262866f, 0.951057f, -0.162460f},
    {-0.262866f, 0.951057f, -0.162460f},
    {-0.864188f, -0.442863f, -0.238856f},
    {0.864188f, -0.442863f, -0.238856f},
    {0.864188f, 0.442863f, -0.238856f},
    {-0.864188f, 0.442863f, -0.238856f},
    {-0.951057f, -0.162460f, -0.262866f},
    {0.951057f, -0.162460f, -0.262866f},
    {0.951057f, 0.162460f, -0.262866f},
    {-0.951057f, 0.162460f, -0.262866f},
    {0.000000f, -0.955423f, -0.295242f},
    {0.000000f, 0.955423f, -0.295242f},
    {-0.500000f, -0.809017f, -0.309017f},
    {0.500000f, -0.809017f, -0.309017f},
    {0.500000f, 0.809017f, -0.309017f},
    {-0.500000f, 0.809017f, -0.309017f},
    {-0.688191f, -0.587785f, -0.425325f},
    {0.688191f, -0.587785f, -0.425325f},
    {0.688191f, 0.587785f, -0.425325f},
    {-0.688191f, 0.587785f, -0.425325f},
    {-0.238856f, -0.864188f, -0.442863f},
    {0.238856f, -0.864188f, -0.442863f},
    {0.238856f, 0.864188f, -0.442863f},
    {-0.238856f, 0.864188f, -0.442863f},
    {-0.809017f, -0.309017f, -0.500000f},
    {0.809017f, -0.309017f, -0.500000f},
    {0.809017f, 0.309017f, -0.500000f},
    {-0.809017f, 0.309017f, -0.500000f},
    {0.000000f, -0.850651f, -0.525731f},
    {0.850651f, 0.000000f, -0.525731f},
    {0.000000f, 0.850651f, -0.525731f},
    {-0.850651f, 0.000000f, -0.525731f},
    {-0.425325f, -0.688191f, -0.587785f},
    {0.425325f, -0.688191f, -0.587785f},
    {0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, 0.688191f, -0.587785f},
    {-0.147621f, -0.716567f, -0.681718f},
    {0.147621f, -0.716567f, -0.681718f},
    {0.147621f, 0.716567f, -0.681718f},
    {-0.147621f, 0.716567f, -0.681718f},
    {-0.587785f, -0.425325f, -0.688191f},
    {0.587785f, -0.425325f, -0.688191f},
    {0.587785f, 0.425325f, -0.688191f},
    {-0.587785f, 0.425325f, -0.688191f},
    {-0.681718f, -0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f},
    {0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, 0.147621f, -0.716567f},
    {-0.309017f, -0.500000f, -0.809017f},
    {0.309017f, -0.500000f, -0.809017f},
    {0.309017f, 0.500000f, -0.809017f},
    {-0.309017f, 0.500000f, -0.809017f},
    {0.000000f, -0.525731f, -0.850651f},
    {0.525731f, 0.000000f, -0.850651f},
    {0.000000f, 0.525731f, -0.850651f},
    {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, -0.238856f, -0.864188f},
    {0.442863f, -0.238856f, -0.864188f},
    {0.442863f, 0.238856f, -0.864188f},
    {-0.442863f, 0.238856f, -0.864188f},
    {-0.162460f, -0.262866f, -0.951057f},
    {0.162460f, -0.262866f, -0.951057f},
    {0.162460f, 0.262866f, -0.951057f},
    {-0.162460f, 0.262866f, -0.951057f},
    {0.295242f, 0.000000f, -0.955423f},
    {-0.295242f, 0.000000f, -0.955423f},
    {0.000000f, 0.000000f, -1.000000f},
};

// Scans the whole table for the row with the largest dot product. The length of dir does not
// matter, since a positive scale stretches the products alike and the same row wins. Null gives 0,
// which is also the genuine code of row 0, so a caller cannot tell the two apart.
int Vec3_DirToByte(const float3_t dir) {
    if (!dir)
        return 0;
    int best = 0;
    // Starting at 0 with a strict comparison means a zero vector never beats it and encodes as 0,
    // and on equal products the lower row stays.
    float bestDot = 0;
    for (int i = 0; i < NUM_BYTE_DIRS; i++) {
        float d = Vec3_Dot(dir, byteDirections[i]);
        if (d > bestDot) {
            bestDot = d;
            best = i;
        }
    }
    return best;
}

// The inverse lookup: it returns the table's direction, so a round trip through Vec3_DirToByte
// snaps to the nearest row. A code outside the table yields the zero vector, which is not a unit
// direction, so callers that take codes from elsewhere must cope with a length of 0.
void Vec3_ByteToDir(int b, float3_t dir) {
    if (b < 0 || b >= NUM_BYTE_DIRS) {
        dir[0] = dir[1] = dir[2] = 0;
        return;
    }
    Vec3_Copy(byteDirections[b], dir);
}

// -- scalars and random numbers ----------------------------------------------------------
uint32_t Math_NextRandom(uint32_t *seed) {
    *seed = *seed * 69069u + 1u;
    // Unsigned arithmetic wraps modulo 2^32, so the sequence depends only on the seed: 0 gives 1,
    // then 69070. The new state is also the result, and the caller owns it.
    return *seed;
}

// Keeps the low 16 bits, so the result is a multiple of 1/65536 from 0 up to 65535/65536 and never
// reaches 1.
float Math_RandomUnit(uint32_t *seed) { return (float)(Math_NextRandom(seed) & 0xFFFF) / 65536.0f; }

// The same 16 bits spread over -1 up to just below 1: 0 gives -1, 32768 gives 0 and 65535 gives
// about 0.99997.
float Math_RandomSigned(uint32_t *seed) {
    return 2.0f * ((float)(Math_NextRandom(seed) & 0xFFFF) / 65536.0f - 0.5f);
}

static int Math_ClampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
int Math_ClampSignedByte(int v) { return Math_ClampInt(v, -128, 127); }
// Leaves out -128 so that the range is symmetric and a clamped value can be negated without
// leaving it.
int Math_ClampSym127(int v) { return Math_ClampInt(v, -127, 127); }
int Math_ClampSignedShort(int v) { return Math_ClampInt(v, -32768, 32767); }

// Truncates toward zero and saturates at the ends of int. The tests must come before the cast,
// because converting a double that is not a number or does not fit in an int is undefined in C++.
int Math_TruncToInt(double v) {
    // Only a NaN differs from itself.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return (int)v;
}

// The low bound is tested first, so with crossed bounds the answer depends on v: low 10 and high 0
// turn 5 into 10 but 20 into 0. A NaN fails both comparisons and comes back unchanged.
float Math_ClampFloat(float low, float high, float v) {
    if (low > v)
        return low;
    return high < v ? high : v;
}

// There is no guard here: 0 gives infinity and a negative x gives NaN, so callers check x first
// where that matters.
float Math_RSqrt(float x) { return 1.0f / sqrtf(x); }
float Math_Fabs(float x) { return fabsf(x); }

// Tests the bit pattern instead of comparing floats: with the sign masked off, anything above
// 0x7F800000 has a full exponent and a nonzero fraction. Infinity is exactly 0x7F800000 and is not
// counted. The memcpy reads the bits without breaking the aliasing rules.
int Math_IsNaN(float x) {
    uint32_t bits;
    memcpy(&bits, &x, 4);
    return (bits & 0x7FFFFFFFu) > 0x7F800000u;
}

// Rounds down: 1000 has 22 leading zero bits, so the result is 31 - 22 = 9. The early return
// covers 0, for which __builtin_clz is undefined, and negative numbers.
int Math_Log2Int(int n) {
    if (n < 2)
        return 0;
    return 31 - __builtin_clz((unsigned)n);
}

float Math_Log2f(float x) { return logf(x) / (float)M_LN2; }
float Math_Exp2f(float x) { return powf(2.0f, x); }

// The range test below is written negated because a NaN fails both comparisons; asking directly
// whether a is out of range would let it through.
float Math_ClampedAcos(float x) {
    float a = (float)acos(x);
    // Not a number (|x| above 1) counts as out of range too.
    if (!(a >= -MATH_PI && a <= MATH_PI))
        return MATH_PI;
    return a;
}

// Reads the number at the front of the text and ignores what follows, so "12abc" gives 12 and text
// without a number gives 0.
float Com_StringToFiniteFloat(const char *text) {
    if (!text)
        return 0;
    double d = strtod(text, nullptr);
    // The double is checked before it is narrowed: "inf", "nan" and values such as 1e39, finite as
    // a double but too large for a float, all become 0.
    if (!std::isfinite(d) || fabs(d) > FLT_MAX)
        return 0;
    return (float)d;
}

// Maps 0..1 to 0..255 by truncating, not rounding: 0.5 becomes 127.5 and then 127. Values outside
// the range are clamped before the cast.
static uint32_t Color_ToByte(float c) {
    float v = c * 255.0f;
    if (!(v > 0))
        return 0; // also not-a-number
    return v >= 255.0f ? 255u : (uint32_t)(int)v;
}

// The first component goes into the lowest byte and the top byte stays 0: {1, 0.5, 0} packs to
// 0x00007FFF.
uint32_t Color_PackRGB(const float *rgb) {
    return Color_ToByte(rgb[0]) | Color_ToByte(rgb[1]) << 8 | Color_ToByte(rgb[2]) << 16;
}

// Adds the fourth component as the top byte, so {1, 0.5, 0, 1} packs to 0xFF007FFF.
uint32_t Color_PackRGBA(const float *rgba) { return Color_PackRGB(rgba) | Color_ToByte(rgba[3]) << 24; }

// Divides by the largest component so that it becomes 1, and returns that component as it was: {2,
// 1, 0} becomes {1, 0.5, 0} and returns 2. Colours below 1 are brightened in the same way. When no
// component is positive the input is copied unscaled, which avoids a division by zero.
float Color_ScaleToMax(const float3_t in, float3_t out) {
    float max = in[0];
    if (in[1] > max)
        max = in[1];
    if (in[2] > max)
        max = in[2];
    if (max > 0) {
        float scale = 1.0f / max;
        Vec3_Scale(in, scale, out);
    } else {
        Vec3_Copy(in, out);
    }
    return max;
}

// -- vectors -------------------------------------------------------------------------------
void Vec3_Copy(const float3_t in, float3_t out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

// Each output component depends only on the input components of the same index, so out may be one
// of the inputs. The same holds for the subtraction, scaling and multiply-add routines below.
void Vec3_Add(const float3_t a, const float3_t b, float3_t out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void Vec3_Sub(const float3_t a, const float3_t b, float3_t out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

void Vec3_Scale(const float3_t v, float s, float3_t out) {
    out[0] = v[0] * s;
    out[1] = v[1] * s;
    out[2] = v[2] * s;
}

void Vec4_Scale(const float4_t v, float s, float4_t out) {
    out[0] = v[0] * s;
    out[1] = v[1] * s;
    out[2] = v[2] * s;
    out[3] = v[3] * s;
}

// Computes a + s * b; the scale applies to b, although it stands before it in the argument list.
void Vec3_MulAdd(const float3_t a, float s, const float3_t b, float3_t out) {
    out[0] = a[0] + s * b[0];
    out[1] = a[1] + s * b[1];
    out[2] = a[2] + s * b[2];
}

float Vec3_Dot(const float3_t a, const float3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Unlike the routines above, out must not be a or b: out[0] is written before a[0] and b[0] are
// read for the other two components.
void Vec3_Cross(const float3_t a, const float3_t b, float3_t out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Vec3_Length(const float3_t v) { return sqrtf(Vec3_Dot(v, v)); }

float Vec3_Normalize(float3_t v) { return Vec3_NormalizeTo(v, v); }

// Returns the length v had before scaling: {3, 0, 4} becomes {0.6, 0, 0.8} and returns 5. A zero
// vector gives a zero out and returns 0, which callers such as Plane_FromPoints use to detect a
// degenerate direction. The length is taken before out is written, so v and out may be the same
// array.
float Vec3_NormalizeTo(const float3_t v, float3_t out) {
    float length = Vec3_Length(v);
    if (length) {
        Vec3_Scale(v, 1.0f / length, out);
    } else {
        out[0] = out[1] = out[2] = 0;
    }
    return length;
}

// For a unit normal this removes from p its part along the normal: {1, 2, 3} with normal {0, 0, 1}
// becomes {1, 2, 0}. Callers should pass a unit normal.
void Vec3_ProjectOnPlane(float3_t dst, const float3_t p, const float3_t normal) {
    float nn = Vec3_Dot(normal, normal);
    // A zero normal defines no plane and would divide by zero, so p passes through unchanged.
    if (!nn) {
        Vec3_Copy(p, dst);
        return;
    }
    float inv = 1.0f / nn;
    float d = Vec3_Dot(normal, p) * inv;
    float3_t n;
    Vec3_Scale(normal, inv, n);
    Vec3_MulAdd(p, -d, n, dst);
}

void Vec3_AnyPerpendicular(float3_t dst, const float3_t src) {
    int pos = 0;
    float minElem = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (fabsf(src[i]) < minElem) {
            pos = i;
            minElem = fabsf(src[i]);
        }
    }
    float3_t axis = {0, 0, 0};
    axis[pos] = 1.0f;
    Vec3_ProjectOnPlane(dst, axis, src);
    Vec3_Normalize(dst);
}

// Makes a starting vector by shuffling and negating the components of forward, removes its part
// along forward, and crosses the two for up. The unit forward {1, 0, 0} gives right {0, -1, 0} and
// up {0, 0, 1}, the same handedness as Vec3_BasisFromAngles.
void Vec3_PerpendicularPair(const float3_t forward, float3_t right, float3_t up) {
    float3_t r = {forward[2], -forward[0], forward[1]};
    float d = Vec3_Dot(r, forward);
    Vec3_MulAdd(r, -d, forward, r);
    Vec3_Normalize(r);
    Vec3_Cross(r, forward, up);
    Vec3_Copy(r, right);
}

// Row by column product in1 * in2. out must be a separate matrix, since its elements are written
// while both inputs are still being read.
void Mat3_Multiply(const float in1[3][3], const float in2[3][3], float out[3][3]) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r][c] = in1[r][0] * in2[0][c] + in1[r][1] * in2[1][c] + in1[r][2] * in2[2][c];
}

// Rotates point about the line through the origin along dir, which must be a unit vector. The turn
// follows the right-hand rule: {1, 0, 0} about {0, 0, 1} by 90 degrees becomes {0, 1, 0}.
void Vec3_RotateAround(float3_t dst, const float3_t dir, const float3_t point, float degrees) {
    float3_t vr, vu, vf;
    Vec3_Copy(dir, vf);
    Vec3_AnyPerpendicular(vr, dir);
    Vec3_Cross(vr, vf, vu);
    float m[3][3], im[3][3];
    // m holds the basis as columns and im is its transpose. With orthonormal vectors the transpose
    // is the inverse, so im takes a point into the basis and m brings it back.
    for (int i = 0; i < 3; i++) {
        m[i][0] = vr[i];
        m[i][1] = vu[i];
        m[i][2] = vf[i];
        im[0][i] = vr[i];
        im[1][i] = vu[i];
        im[2][i] = vf[i];
    }
    double rad = (double)degrees * M_PI / 180.0;
    float c = (float)cos(rad), s = (float)sin(rad);
    // The basis is left-handed, because vu is vr cross vf, and the signs of s here match that.
    // Swapping the cross product or the signs alone would reverse the turn.
    const float zrot[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    float tmp[3][3], rot[3][3];
    Mat3_Multiply(m, zrot, tmp);
    Mat3_Multiply(tmp, im, rot);
    // Collected in a local so that dst may be the same array as point.
    float3_t out;
    for (int i = 0; i < 3; i++)
        out[i] = rot[i][0] * point[0] + rot[i][1] * point[1] + rot[i][2] * point[2];
    Vec3_Copy(out, dst);
}

// Dots v with each row, which for orthonormal rows gives its coordinates in that frame. The local
// result lets out be v itself.
void Vec3_TransformByRows(const float3_t v, const axis3_t axis, float3_t out) {
    float3_t r = {Vec3_Dot(v, axis[0]), Vec3_Dot(v, axis[1]), Vec3_Dot(v, axis[2])};
    Vec3_Copy(r, out);
}

// -- angles --------------------------------------------------------------------------------
static float Math_Degrees(double radians) { return (float)(radians * 180.0 / M_PI); }

// The inverse of the forward vector of Vec3_BasisFromAngles, with roll set to 0. Yaw comes out
// between 0 and 360, and pitch between -360 and 0 because it is wrapped first and negated last:
// {1, 0, -1} has an elevation of -45, wrapped to 315 and stored as -315, the same as 45 degrees
// downward.
void Vec3_ToPitchYaw(const float3_t v, float3_t angles) {
    float yaw, pitch;
    // A vertical vector has no heading, so yaw is set to 0. The zero vector also lands here and
    // gets the straight-down pitch of -270.
    if (v[0] == 0 && v[1] == 0) {
        yaw = 0;
        pitch = v[2] > 0 ? 90.0f : 270.0f;
    } else {
        if (v[0])
            yaw = Math_Degrees(atan2((double)v[1], (double)v[0]));
        else
            yaw = v[1] > 0 ? 90.0f : 270.0f;
        if (yaw < 0)
            yaw += 360;
        float forward = sqrtf(v[0] * v[0] + v[1] * v[1]);
        pitch = Math_Degrees(atan2((double)v[2], (double)forward));
        if (pitch < 0)
            pitch += 360;
    }
    angles[ANGLE_PITCH] = -pitch;
    angles[ANGLE_YAW] = yaw;
    angles[ANGLE_ROLL] = 0;
}

// Angles are in degrees and a positive pitch points down: pitch 90 gives forward {0, 0, -1}. Zero
// angles give forward {1, 0, 0}, right {0, -1, 0} and up {0, 0, 1}. Any output may be null when it
// is not wanted.
void Vec3_BasisFromAngles(const float3_t angles, float3_t forward, float3_t right, float3_t up) {
    const double toRad = M_PI / 180.0;
    float sy = (float)sin(angles[ANGLE_YAW] * toRad), cy = (float)cos(angles[ANGLE_YAW] * toRad);
    float sp = (float)sin(angles[ANGLE_PITCH] * toRad), cp = (float)cos(angles[ANGLE_PITCH] * toRad);
    float sr = (float)sin(angles[ANGLE_ROLL] * toRad), cr = (float)cos(angles[ANGLE_ROLL] * toRad);
    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        forward[2] = -sp;
    }
    if (right) {
        right[0] = -sr * sp * cy + cr * sy;
        right[1] = -sr * sp * sy - cr * cy;
        right[2] = -sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + sr * sy;
        up[1] = cr * sp * sy - sr * cy;
        up[2] = cr * cp;
    }
}

// The middle row is left, not right: negating right makes the three rows a right-handed frame, so
// zero angles give the identity.
void Axis_FromAngles(const float3_t angles, axis3_t axis) {
    float3_t right;
    Vec3_BasisFromAngles(angles, axis[0], right, axis[2]);
    Vec3_Scale(right, -1.0f, axis[1]);
}

// axis[0] must already hold a unit forward vector; the other two rows are built from it. The roll
// is applied to axis[1] before the cross product, so axis[2] follows it and the frame stays
// orthogonal.
void Axis_FromForward(axis3_t axis, float roll) {
    Vec3_AnyPerpendicular(axis[1], axis[0]);
    if (roll) {
        float3_t rolled;
        Vec3_RotateAround(rolled, axis[0], axis[1], roll);
        Vec3_Copy(rolled, axis[1]);
    }
    Vec3_Cross(axis[0], axis[1], axis[2]);
}

void Axis_Identity(axis3_t axis) {
    static const axis3_t identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Axis_Copy(identity, axis);
}

// The size is taken from the type because an array parameter is really a pointer, and sizeof(out)
// would give the pointer's size. memmove also allows in and out to be the same.
void Axis_Copy(const axis3_t in, axis3_t out) { memmove(out, in, sizeof(axis3_t)); }

// Wraps into 0 up to just below 360 and snaps to steps of 360/65536, about 0.0055 degrees. For -90
// the steps are -16384, which become 49152 and so 270. Infinite or NaN angles give 0.
float Angle_Mod(float a) {
    double steps = (double)a * (65536.0 / 360.0);
    if (!std::isfinite(steps))
        return 0;
    // Same as int(steps) & 65535, without overflowing the int for huge angles.
    double q = fmod(trunc(steps), 65536.0);
    // fmod keeps the sign of its first argument, so negative angles need one more turn.
    if (q < 0)
        q += 65536.0;
    return (float)((360.0 / 65536.0) * (int)q);
}

float Angle_Normalize360(float a) { return Angle_Mod(a); }

// The result lies above -180 and up to 180 inclusive: 270 becomes -90 while 180 stays. It inherits
// the step size of Angle_Mod.
float Angle_Normalize180(float a) {
    float n = Angle_Normalize360(a);
    if (n > 180.0f)
        n -= 360.0f;
    return n;
}

// The signed difference, snapped to the steps of Angle_Mod: 10 and 350 give about 20.0006.
// Angle_Subtract gives 20 for the same pair because it does not snap.
float Angle_Delta(float a1, float a2) { return Angle_Normalize180(a1 - a2); }

// The difference brought into -180..180 without snapping; both ends are left as they are.
float Angle_Subtract(float a1, float a2) {
    float a = a1 - a2;
    // An infinite difference would keep the loops below running forever, since subtracting 360
    // does not change it.
    if (!std::isfinite(a))
        return 0;
    // Far-off angles are reduced first, so the steps below run at most a few times.
    if (a > 3600.0f || a < -3600.0f)
        a = fmodf(a, 360.0f);
    while (a > 180.0f)
        a -= 360.0f;
    while (a < -180.0f)
        a += 360.0f;
    return a;
}

void Angles_Subtract(const float3_t a1, const float3_t a2, float3_t out) {
    out[0] = Angle_Subtract(a1[0], a2[0]);
    out[1] = Angle_Subtract(a1[1], a2[1]);
    out[2] = Angle_Subtract(a1[2], a2[2]);
}

// Goes the shorter way round by shifting to by one turn, which is enough when the two angles are
// within a turn of each other. The result is not wrapped: from 350 to 10 at 0.5 gives 360, not 0.
float Angle_Lerp(float from, float to, float frac) {
    if (to - from > 180.0f)
        to -= 360.0f;
    if (to - from < -180.0f)
        to += 360.0f;
    return from + frac * (to - from);
}

// -- planes and bounds -----------------------------------------------------------------------
void Plane_FillSignBits(planeEq_t *plane) {
    // Bit i is set when normal[i] is negative, so {-0.6, 0, -0.8} gives 5. Plane_ClassifyBox picks
    // box corners by these bits, so they must be refilled whenever the normal changes.
    uint8_t bits = 0;
    for (int i = 0; i < 3; i++)
        if (plane->normal[i] < 0)
            bits |= (uint8_t)(1 << i);
    plane->signbits = bits;
}

// Returns 1 when the box is in front of the plane, 2 when behind and 3 when it straddles it. A
// type below 3 means the normal is the positive axis of that index, so one coordinate decides. A
// box whose upper face just touches such a plane counts as behind, whereas the general path below
// answers 3 for a touch from behind.
int Plane_ClassifyBox(const float3_t mins, const float3_t maxs, const planeEq_t *p) {
    if (p->type < 3) {
        if (mins[p->type] >= p->dist)
            return 1;
        if (p->dist >= maxs[p->type])
            return 2;
        return 3;
    }
    float far = 0, near = 0;
    if (p->signbits < 8) {
        const float *n = p->normal;
        const float *farCorner[3], *nearCorner[3];
        // Chooses per axis the corner farthest along the normal and the one least far, so two dot
        // products stand in for all eight corners. A normal of {-0.6, 0, 0.8} takes mins for x and
        // maxs for z as the far corner.
        for (int i = 0; i < 3; i++) {
            bool negative = p->signbits & (1 << i);
            farCorner[i] = negative ? mins : maxs;
            nearCorner[i] = negative ? maxs : mins;
        }
        far = n[0] * farCorner[0][0] + n[1] * farCorner[1][1] + n[2] * farCorner[2][2];
        near = n[0] * nearCorner[0][0] + n[1] * nearCorner[1][1] + n[2] * nearCorner[2][2];
    }
    int sides = 0;
    if (far >= p->dist)
        sides = 1;
    if (near < p->dist)
        sides |= 2;
    return sides;
}

// Writes the unit normal into the first three floats and the distance into the fourth, so points
// on the plane satisfy dot(normal, p) = plane[3]. The order d2 cross d1 makes the normal face the
// side from which a, b, c run clockwise: {0,0,0}, {0,1,0}, {1,0,0} give +z.
bool Plane_FromPoints(float4_t plane, const float3_t a, const float3_t b, const float3_t c) {
    float3_t d1, d2;
    Vec3_Sub(b, a, d1);
    Vec3_Sub(c, a, d2);
    Vec3_Cross(d2, d1, plane);
    // Coincident points or points on one line give a zero cross product. The normal is then zero
    // and plane[3] is left unwritten, so the caller must not use the plane.
    if (Vec3_Normalize(plane) == 0)
        return false;
    plane[3] = Vec3_Dot(a, plane);
    return true;
}

// The bounds start inverted, so the first point passed to Bounds_IncludePoint replaces both ends.
// Call this before gathering points.
void Bounds_MakeEmpty(float3_t mins, float3_t maxs) {
    mins[0] = mins[1] = mins[2] = BOUNDS_EMPTY;
    maxs[0] = maxs[1] = maxs[2] = -BOUNDS_EMPTY;
}

void Bounds_IncludePoint(const float3_t point, float3_t mins, float3_t maxs) {
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i])
            mins[i] = point[i];
        // A separate test rather than an else, because the first point after Bounds_MakeEmpty has
        // to set both ends.
        if (point[i] > maxs[i])
            maxs[i] = point[i];
    }
}

// The radius of a sphere around the origin, not around the box's centre: mins {-3, 0, 0} and maxs
// {1, 4, 0} give the corner {3, 4, 0} and a radius of 5.
float Bounds_EnclosingRadius(const float3_t mins, const float3_t maxs) {
    float3_t corner;
    for (int i = 0; i < 3; i++) {
        float a = fabsf(mins[i]), b = fabsf(maxs[i]);
        corner[i] = a > b ? a : b;
    }
    return Vec3_Length(corner);
}

// Boxes are apart as soon as one axis separates them; touching faces count as an overlap.
bool Bounds_Overlap(const float3_t mins1, const float3_t maxs1, const float3_t mins2, const float3_t maxs2) {
    for (int i = 0; i < 3; i++)
        if (maxs1[i] < mins2[i] || mins1[i] > maxs2[i])
            return false;
    return true;
}

// Tests against the cube around the sphere, so it may answer true near an edge or corner that the
// sphere does not reach: for a box from 0 to 1 on each axis, a centre at 1.9 on each axis with
// radius 1 passes although the corner is about 1.56 away.
bool Bounds_TouchSphere(const float3_t mins, const float3_t maxs, const float3_t centre, float radius) {
    for (int i = 0; i < 3; i++)
        if (mins[i] > centre[i] + radius || maxs[i] < centre[i] - radius)
            return false;
    return true;
}

// Points on a face count as inside, and the inverted bounds of Bounds_MakeEmpty contain no point.
bool Bounds_ContainPoint(const float3_t mins, const float3_t maxs, const float3_t point) {
    for (int i = 0; i < 3; i++)
        if (point[i] < mins[i] || point[i] > maxs[i])
            return false;
    return true;
}
