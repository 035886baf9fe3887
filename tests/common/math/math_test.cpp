// Vectors, angles, planes, bounds, random numbers and the direction byte code.
#include "common/common.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// Compares component by component. The tolerance is inclusive, so passing 0 as eps demands exact
// values.
void ExpectVec(const float *got, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(got[0], x, eps);
    EXPECT_NEAR(got[1], y, eps);
    EXPECT_NEAR(got[2], z, eps);
}

// Each step is seed * 69069 + 1 in 32 bits, and the new seed is also the result: 0 gives 1, and 1
// gives 69070.
TEST(MathRandom, LinearCongruence) {
    uint32_t seed = 0;
    EXPECT_EQ(Math_NextRandom(&seed), 1u);
    EXPECT_EQ(Math_NextRandom(&seed), 69069u + 1u);
    seed = 0xFFFFFFFFu; // wraps modulo 2^32
    EXPECT_EQ(Math_NextRandom(&seed), 0xFFFFFFFFu * 69069u + 1u);
    uint32_t s = 12345;
    for (int i = 0; i < 1000; i++) {
        // Both ranges are half open: the lower end may occur, the upper may not. Both functions
        // advance the same seed.
        float u = Math_RandomUnit(&s);
        float v = Math_RandomSigned(&s);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
    }
}

// The symmetric clamp stops at -127 where the signed byte clamp goes to -128, so -200 gives -127
// and -128 respectively, and negating a symmetric result stays in range.
TEST(MathScalar, ClampsAndSmallFunctions) {
    struct {
        int v, byte, sym, shrt;
    } cases[] = {{0, 0, 0, 0}, {200, 127, 127, 200}, {-200, -128, -127, -200}, {-128, -128, -127, -128},
                 {40000, 127, 127, 32767}, {-40000, -128, -127, -32768}};
    for (auto &c : cases) {
        EXPECT_EQ(Math_ClampSignedByte(c.v), c.byte) << c.v;
        EXPECT_EQ(Math_ClampSym127(c.v), c.sym) << c.v;
        EXPECT_EQ(Math_ClampSignedShort(c.v), c.shrt) << c.v;
    }
    // The arguments are minimum, maximum, then value.
    EXPECT_EQ(Math_ClampFloat(0, 1, -5), 0);
    EXPECT_EQ(Math_ClampFloat(0, 1, 5), 1);
    EXPECT_EQ(Math_ClampFloat(0, 1, 0.25f), 0.25f);
    // The result is rounded down, so 1023 gives 9 and 1024 gives 10. Zero and negative input,
    // which have no logarithm, give 0.
    EXPECT_EQ(Math_Log2Int(0), 0);
    EXPECT_EQ(Math_Log2Int(1), 0);
    EXPECT_EQ(Math_Log2Int(2), 1);
    EXPECT_EQ(Math_Log2Int(1023), 9);
    EXPECT_EQ(Math_Log2Int(1024), 10);
    EXPECT_EQ(Math_Log2Int(-5), 0);
    EXPECT_EQ(Math_IsNaN(NAN), 1);
    EXPECT_EQ(Math_IsNaN(INFINITY), 0);
    EXPECT_EQ(Math_IsNaN(1.0f), 0);
    EXPECT_FLOAT_EQ(Math_RSqrt(4.0f), 0.5f);
    EXPECT_FLOAT_EQ(Math_Log2f(8.0f), 3.0f);
    EXPECT_FLOAT_EQ(Math_Exp2f(3.0f), 8.0f);
    EXPECT_FLOAT_EQ(Math_ClampedAcos(-1.0f), 3.1415927f);
    // An argument above 1 is expected to give pi, not the 0 that clamping the argument to 1 would
    // give.
    EXPECT_FLOAT_EQ(Math_ClampedAcos(2.0f), 3.1415927f);
    EXPECT_FLOAT_EQ(Math_ClampedAcos(1.0f), 0.0f);
}

// Anything not finite becomes 0: 1e39 is beyond the float range of about 3.4e38 and would
// otherwise turn into infinity. Reading stops at the first character that does not belong to the
// number, so "3.5xyz" gives 3.5, and text without a number gives 0.
TEST(MathScalar, StringToFiniteFloat) {
    struct {
        const char *text;
        float want;
    } cases[] = {{"1.5", 1.5f}, {"-2", -2.0f}, {"1e39", 0.0f}, {"-1e39", 0.0f}, {"inf", 0.0f},
                 {"nan", 0.0f}, {"abc", 0.0f},  {"3.5xyz", 3.5f}, {"", 0.0f}};
    for (auto &c : cases)
        EXPECT_EQ(Com_StringToFiniteFloat(c.text), c.want) << c.text;
    EXPECT_EQ(Com_StringToFiniteFloat(nullptr), 0.0f);
}

TEST(MathColour, PackAndScale) {
    const float rgba[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    // Red sits in the lowest byte and alpha in the highest. A component is scaled by 255 and cut,
    // not rounded: 0.5 gives 127.5 and so 0x7F.
    EXPECT_EQ(Color_PackRGB(rgba), 0x007FFFu);
    EXPECT_EQ(Color_PackRGBA(rgba), 0xFF007FFFu);
    const float wild[3] = {2.0f, -1.0f, NAN}; // out of range stays inside its byte
    // 2.0 is limited to 255, while -1.0 and NaN become 0, so no component spills into its
    // neighbour.
    EXPECT_EQ(Color_PackRGB(wild), 0x0000FFu);
    float3_t out;
    const float3_t c = {0.2f, 0.4f, 0.1f};
    // The components are divided by the largest, 0.4, which is also returned: 0.2 becomes 0.5 and
    // 0.1 becomes 0.25.
    EXPECT_FLOAT_EQ(Color_ScaleToMax(c, out), 0.4f);
    ExpectVec(out, 0.5f, 1.0f, 0.25f);
    const float3_t zero = {0, 0, 0};
    // Black has no largest component to divide by, so it stays black and 0 is returned.
    EXPECT_EQ(Color_ScaleToMax(zero, out), 0.0f);
    ExpectVec(out, 0, 0, 0, 0);
}

TEST(MathVector, NormalizeAndPerpendiculars) {
    float3_t v = {3, 0, 4};
    // The vector is changed in place and its old length returned: the square root of 9 + 16 is 5.
    EXPECT_FLOAT_EQ(Vec3_Normalize(v), 5.0f);
    ExpectVec(v, 0.6f, 0, 0.8f);
    float3_t z = {0, 0, 0}, out;
    // A zero vector has no direction. The result is zero with length 0, so callers can test the
    // return value instead of meeting NaN.
    EXPECT_EQ(Vec3_NormalizeTo(z, out), 0.0f);
    ExpectVec(out, 0, 0, 0, 0);

    const float3_t dirs[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0, 0.8f}, {0.577350f, 0.577350f, 0.577350f}};
    for (const auto &d : dirs) {
        float3_t p;
        Vec3_AnyPerpendicular(p, d);
        EXPECT_NEAR(Vec3_Dot(p, d), 0, 1e-5f);
        EXPECT_NEAR(Vec3_Length(p), 1, 1e-5f);
        float3_t r, u;
        // r and u must be perpendicular to d and to each other, which makes the three a frame.
        Vec3_PerpendicularPair(d, r, u);
        EXPECT_NEAR(Vec3_Dot(r, d), 0, 1e-5f);
        EXPECT_NEAR(Vec3_Dot(u, d), 0, 1e-5f);
        EXPECT_NEAR(Vec3_Dot(u, r), 0, 1e-5f);
        EXPECT_NEAR(Vec3_Length(r), 1, 1e-5f);
    }
    // The smallest component picks the axis: z here.
    const float3_t src = {0.6f, 0.8f, 0};
    float3_t perp;
    // src has no z part, so projecting the z axis onto its plane removes nothing and the answer is
    // the axis itself.
    Vec3_AnyPerpendicular(perp, src);
    ExpectVec(perp, 0, 0, 1);
}

TEST(MathVector, RotateAroundAndMatrices) {
    const float3_t up = {0, 0, 1}, x = {1, 0, 0};
    float3_t out;
    // Angles are in degrees and follow the right-hand rule: a quarter turn about z takes x to y.
    Vec3_RotateAround(out, up, x, 90);
    ExpectVec(out, 0, 1, 0);
    Vec3_RotateAround(out, up, x, 180);
    ExpectVec(out, -1, 0, 0);
    const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float b[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    float m[3][3];
    Mat3_Multiply(a, b, m);
    // The product is a times b, rows by columns: the first entry is 1*0 + 2*0 + 3*1 = 3. The
    // reverse order would start with 4, so swapped arguments are caught. Small integers are exact
    // in float, which allows the exact comparison.
    const float want[3][3] = {{3, 1, 2}, {6, 4, 5}, {9, 7, 8}};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(m[r][c], want[r][c]);
    axis3_t axis;
    Axis_Identity(axis);
    const float3_t v = {1, 2, 3};
    Vec3_TransformByRows(v, axis, out);
    ExpectVec(out, 1, 2, 3, 0);
}

TEST(MathVector, ProjectOnPlane) {
    const float3_t n = {0, 0, 1}, p = {1, 2, 3};
    float3_t out;
    // The part along the normal is removed: the dot product is 3, and (1, 2, 3) minus 3 times the
    // normal leaves (1, 2, 0).
    Vec3_ProjectOnPlane(out, p, n);
    ExpectVec(out, 1, 2, 0);
}

// Rebuilds a frequency-4 geodesic sphere from the icosahedron and checks that
// the table holds exactly its 162 points, with the four agreed rows first.
TEST(MathDirections, TableIsTheGeodesicSphere) {
    // The twelve corners are the cyclic arrangements of (0, +-1, +-phi). With the golden ratio for
    // phi, neighbouring corners are exactly 2 apart, which is how faces are recognised below.
    const double phi = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> ico;
    for (int a : {-1, 1})
        for (double b : {-phi, phi}) {
            ico.push_back({0, b, (double)a});
            ico.push_back({b, (double)a, 0});
            ico.push_back({(double)a, 0, b});
        }
    auto dist = [](const std::array<double, 3> &p, const std::array<double, 3> &q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    };
    std::vector<std::array<double, 3>> pts;
    // Pushes a point out to the unit sphere and drops it if already present. Neighbouring faces
    // share corners and edge points, which would otherwise be counted several times.
    auto add = [&](std::array<double, 3> p) {
        double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (double &c : p)
            c /= l;
        for (auto &q : pts)
            if (dist(p, q) < 1e-9)
                return;
        pts.push_back(p);
    };
    for (size_t i = 0; i < ico.size(); i++)
        for (size_t j = i + 1; j < ico.size(); j++)
            for (size_t k = j + 1; k < ico.size(); k++) {
                // Three corners form a face only when all three distances equal the edge length,
                // 2. This leaves the 20 faces of the icosahedron.
                if (std::fabs(dist(ico[i], ico[j]) - 2) > 1e-9 || std::fabs(dist(ico[j], ico[k]) - 2) > 1e-9 ||
                    std::fabs(dist(ico[i], ico[k]) - 2) > 1e-9)
                    continue;
                // The weights a, b and c add up to 4 and give 15 grid points per face. They are
                // not divided by 4 because add rescales the point anyway. After merging, 10 * 4 *
                // 4 + 2 = 162 points remain.
                for (int a = 0; a <= 4; a++)
                    for (int b = 0; a + b <= 4; b++) {
                        int c = 4 - a - b;
                        add({a * ico[i][0] + b * ico[j][0] + c * ico[k][0], a * ico[i][1] + b * ico[j][1] + c * ico[k][1],
                             a * ico[i][2] + b * ico[j][2] + c * ico[k][2]});
                    }
            }
    // The counts must agree before the loop below, which pairs rows with points one to one.
    ASSERT_EQ(pts.size(), (size_t)NUM_BYTE_DIRS);
    std::vector<bool> used(pts.size());
    for (int i = 0; i < NUM_BYTE_DIRS; i++) {
        std::array<double, 3> row = {byteDirections[i][0], byteDirections[i][1], byteDirections[i][2]};
        size_t found = pts.size();
        // The tolerance allows for table values held as floats with about six decimals.
        for (size_t j = 0; j < pts.size(); j++)
            if (dist(row, pts[j]) < 2e-6)
                found = j;
        ASSERT_LT(found, pts.size()) << "row " << i;
        // No two rows may claim the same point. With equally many rows and points, this also
        // proves that no point is missing.
        EXPECT_FALSE(used[found]) << "row " << i << " repeats";
        used[found] = true;
    }
    // The set check above ignores order, yet the row number is the encoded byte, so these rows are
    // pinned exactly.
    ExpectVec(byteDirections[0], -0.525731f, 0, 0.850651f, 0);
    ExpectVec(byteDirections[1], -0.442863f, 0.238856f, 0.864188f, 0);
    ExpectVec(byteDirections[2], -0.295242f, 0, 0.955423f, 0);
    ExpectVec(byteDirections[3], -0.309017f, 0.5f, 0.809017f, 0);
}

TEST(MathDirections, ByteRoundTrip) {
    for (int i = 0; i < NUM_BYTE_DIRS; i++) {
        float3_t d;
        Vec3_ByteToDir(i, d);
        // Each code must decode to a direction that encodes back to the same code, so repeated
        // conversion does not drift.
        EXPECT_EQ(Vec3_DirToByte(d), i);
    }
    const float3_t down = {0, 0, -1}, zero = {0, 0, 0};
    float3_t back;
    // Straight down is itself a table point, being the middle of an icosahedron edge, so it comes
    // back without the usual rounding to a nearby direction.
    Vec3_ByteToDir(Vec3_DirToByte(down), back);
    ExpectVec(back, 0, 0, -1);
    // Zero and null input share code 0 with a real direction, so the code alone does not tell them
    // apart.
    EXPECT_EQ(Vec3_DirToByte(zero), 0);
    EXPECT_EQ(Vec3_DirToByte(nullptr), 0);
    // 162 is one past the last row. Codes outside the table yield the zero vector instead of
    // reading beyond it.
    Vec3_ByteToDir(162, back);
    ExpectVec(back, 0, 0, 0, 0);
    Vec3_ByteToDir(-1, back);
    ExpectVec(back, 0, 0, 0, 0);
}

// Angle_Mod brings -90 to 270, and Angle_Normalize180 brings 270 to -90, while 180 stays 180 in
// both. At 1e30 neighbouring floats are much more than 360 apart, so no meaningful angle is left
// and 0 is expected, as for infinity and NaN.
TEST(MathAngles, NormalizeAndDelta) {
    struct {
        float a, mod, n180;
    } cases[] = {{270, 270, -90}, {-90, 270, -90}, {0, 0, 0}, {360, 0, 0}, {720.5f, 0.5f, 0.5f},
                 {180, 180, 180}, {1e30f, 0, 0}, {-1e30f, 0, 0}, {INFINITY, 0, 0}, {NAN, 0, 0}};
    for (auto &c : cases) {
        EXPECT_NEAR(Angle_Mod(c.a), c.mod, 0.01f) << c.a;
        EXPECT_NEAR(Angle_Normalize180(c.a), c.n180, 0.01f) << c.a;
    }
    EXPECT_NEAR(Angle_Delta(10, 350), 20, 0.01f);
    // Interpolation takes the short way round: 10 is treated as 370, and halfway from 350 is 360.
    // The result is not folded back to 0.
    EXPECT_NEAR(Angle_Lerp(350, 10, 0.5f), 360, 1e-4f);
    EXPECT_NEAR(Angle_Lerp(10, 350, 0.5f), 0, 1e-4f);
}

// The difference is brought into -180 to 180 with both ends kept, so 180 and -180 stay as they
// are. Infinite and NaN differences give 0.
TEST(MathAngles, SubtractEndsForAnyInput) {
    struct {
        float a1, a2, want;
    } cases[] = {{10, 350, 20}, {350, 10, -20}, {180, 0, 180}, {-180, 0, -180}, {725, 0, 5},
                 {INFINITY, 0, 0}, {NAN, 0, 0}, {-INFINITY, 5, 0}};
    for (auto &c : cases)
        EXPECT_NEAR(Angle_Subtract(c.a1, c.a2), c.want, 1e-3f) << c.a1 << " - " << c.a2;
    float huge = Angle_Subtract(3e38f, -3e38f); // overflows to infinity
    EXPECT_EQ(huge, 0.0f);
    // Floats near 1e20 are much more than 360 apart, so taking off 360 at a time would not change
    // the value and such a loop would not end. Only the range of the result is checked.
    float big = Angle_Subtract(1e20f, 0);
    EXPECT_GE(big, -180.0f);
    EXPECT_LE(big, 180.0f);
    float3_t out;
    const float3_t a = {10, 725, 0}, b = {350, 0, 0};
    Angles_Subtract(a, b, out);
    ExpectVec(out, 20, 5, 0, 1e-3f);
}

// Upward pitch is negative and values run downwards from 0, so straight down is -270 rather than
// 90. Yaw runs from 0 upwards, making -y 270, and is 0 for a vertical vector.
TEST(MathAngles, PitchYawAndBasis) {
    struct {
        float3_t v;
        float pitch, yaw;
    } cases[] = {{{0, 0, 1}, -90, 0},    {{0, 0, -1}, -270, 0}, {{1, 0, -1}, -315, 0},
                 {{1, 0, 1}, -45, 0},    {{0, 1, 0}, 0, 90},    {{0, -1, 0}, 0, 270},
                 {{-1, 0, 0}, 0, 180}};
    for (auto &c : cases) {
        float3_t angles;
        Vec3_ToPitchYaw(c.v, angles);
        EXPECT_NEAR(angles[ANGLE_PITCH], c.pitch, 1e-3f);
        EXPECT_NEAR(angles[ANGLE_YAW], c.yaw, 1e-3f);
        EXPECT_EQ(angles[ANGLE_ROLL], 0);
        // Back to a direction: the basis' forward points along v.
        float3_t f, n;
        // Outputs that are not wanted may be null.
        Vec3_BasisFromAngles(angles, f, nullptr, nullptr);
        Vec3_NormalizeTo(c.v, n);
        EXPECT_NEAR(Vec3_Dot(f, n), 1, 1e-5f);
    }
    const float3_t angles = {0, 90, 0};
    float3_t f, r, u;
    Vec3_BasisFromAngles(angles, f, r, u);
    ExpectVec(f, 0, 1, 0);
    ExpectVec(r, 1, 0, 0);
    ExpectVec(u, 0, 0, 1);
    axis3_t axis;
    Axis_FromAngles(angles, axis);
    // The second axis row points left, so it is the negated right vector: right is (1, 0, 0) at
    // yaw 90.
    ExpectVec(axis[1], -1, 0, 0);
    // Only the forward row is filled in; the call has to supply the other two rows.
    axis3_t fwd = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    Axis_FromForward(fwd, 0);
    EXPECT_NEAR(Vec3_Dot(fwd[0], fwd[1]), 0, 1e-5f);
    EXPECT_NEAR(Vec3_Dot(fwd[0], fwd[2]), 0, 1e-5f);
}

TEST(MathAngles, BasisIsRightHandedForAnyAngles) {
    const float3_t rolled = {0, 0, 90};
    float3_t f, r, u;
    Vec3_BasisFromAngles(rolled, f, r, u);
    ExpectVec(f, 1, 0, 0);
    // A roll of 90 turns right to straight down, and up to where right was at zero angles, (0, -1,
    // 0).
    ExpectVec(r, 0, 0, -1);
    ExpectVec(u, 0, -1, 0);
    // The fixed seed gives the same 200 angle sets on every run, so a failure can be repeated.
    uint32_t seed = 7;
    for (int i = 0; i < 200; i++) {
        const float3_t a = {Math_RandomSigned(&seed) * 180, Math_RandomSigned(&seed) * 360,
                            Math_RandomSigned(&seed) * 180};
        Vec3_BasisFromAngles(a, f, r, u);
        float3_t fu;
        Vec3_Cross(f, u, fu);
        ExpectVec(fu, r[0], r[1], r[2], 1e-5f); // right = forward x up
        EXPECT_NEAR(Vec3_Dot(f, r), 0, 1e-5f);
        EXPECT_NEAR(Vec3_Length(u), 1, 1e-5f);
    }
}

TEST(MathVector, RotationKeepsAxisDistanceAndHeight) {
    uint32_t seed = 99;
    for (int i = 0; i < 200; i++) {
        float3_t dir = {Math_RandomSigned(&seed), Math_RandomSigned(&seed), Math_RandomSigned(&seed)};
        // Very short vectors are skipped because normalising them magnifies rounding error, and
        // the axis must have unit length.
        if (Vec3_Normalize(dir) < 0.1f)
            continue;
        const float3_t p = {Math_RandomSigned(&seed) * 10, Math_RandomSigned(&seed) * 10,
                            Math_RandomSigned(&seed) * 10};
        const float angle = Math_RandomSigned(&seed) * 360;
        float3_t q;
        Vec3_RotateAround(q, dir, p, angle);
        // A rotation changes neither the part along the axis nor the length, and turning back by
        // the same angle restores the point. These hold for any correct rotation, so no table of
        // results is needed.
        EXPECT_NEAR(Vec3_Dot(q, dir), Vec3_Dot(p, dir), 1e-3f);
        EXPECT_NEAR(Vec3_Length(q), Vec3_Length(p), 1e-3f);
        float3_t back;
        Vec3_RotateAround(back, dir, q, -angle);
        ExpectVec(back, p[0], p[1], p[2], 1e-3f);
    }
}

TEST(MathPlanes, ClassifyBox) {
    auto plane = [](float nx, float ny, float nz, float dist) {
        planeEq_t p{};
        p.normal[0] = nx;
        p.normal[1] = ny;
        p.normal[2] = nz;
        p.dist = dist;
        // Types 0 to 2 mark a normal lying exactly along a positive axis; others, including
        // negative axes, get 3.
        p.type = nx == 1 ? 0 : ny == 1 ? 1 : nz == 1 ? 2 : 3;
        // The sign bits depend on the normal, so they are filled in after it.
        Plane_FillSignBits(&p);
        return p;
    };
    const float s = std::sqrt(0.5f);
    struct {
        planeEq_t p;
        float3_t mins, maxs;
        // 1 means the box is in front, 2 behind and 3 on both sides. For the slanted plane (s, s,
        // 0), the corner of the 1 to 2 box nearest the plane lies at 2 * s, about 1.41, so the
        // result is 1.
        int want;
    } cases[] = {
        {plane(1, 0, 0, 0), {-1, -1, -1}, {1, 1, 1}, 3},
        {plane(1, 0, 0, 0), {0, -1, -1}, {1, 1, 1}, 1}, // touching counts as front
        {plane(1, 0, 0, 0), {-2, -1, -1}, {0, 1, 1}, 2},
        {plane(0, 0, 1, 5), {-1, -1, -1}, {1, 1, 1}, 2},
        {plane(s, s, 0, 0), {1, 1, 1}, {2, 2, 2}, 1},
        {plane(-s, -s, 0, 0), {1, 1, 1}, {2, 2, 2}, 2},
        {plane(-s, s, 0, 0), {-1, -1, -1}, {1, 1, 1}, 3},
    };
    for (auto &c : cases)
        EXPECT_EQ(Plane_ClassifyBox(c.mins, c.maxs, &c.p), c.want);
    planeEq_t odd = plane(s, s, 0, 0);
    odd.signbits = 9; // both sums count as 0
    const float3_t mn = {5, 5, 5}, mx = {6, 6, 6};
    // Three signs give values 0 to 7, so 9 is no valid pattern. Both sums of 0 equal the distance
    // 0, which counts as front.
    EXPECT_EQ(Plane_ClassifyBox(mn, mx, &odd), 1);
    // Bit 0 is set for a negative x and bit 2 for a negative z: 1 + 4 = 5.
    EXPECT_EQ(plane(-1, 0.5f, -0.1f, 0).signbits, 5);
}

TEST(MathPlanes, FromPoints) {
    float4_t p;
    const float3_t a = {0, 0, 1}, b = {0, 1, 1}, c = {1, 0, 1};
    // Point order decides the facing: these three run clockwise seen from above, and the normal
    // points up at the viewer. The fourth value is the distance from the origin along the normal,
    // 1 here.
    ASSERT_TRUE(Plane_FromPoints(p, a, b, c));
    ExpectVec(p, 0, 0, 1);
    EXPECT_FLOAT_EQ(p[3], 1);
    const float3_t d = {2, 0, 1};
    // Points on one line span no plane, so their cross product has no length to normalise and the
    // call reports failure.
    EXPECT_FALSE(Plane_FromPoints(p, a, c, d)); // collinear
}

TEST(MathBounds, GrowOverlapAndContain) {
    float3_t mins, maxs;
    // Empty bounds are inside out, with mins above maxs, so the first point included replaces
    // both. Points outside +-99999 would not do so reliably.
    Bounds_MakeEmpty(mins, maxs);
    ExpectVec(mins, 99999, 99999, 99999, 0);
    ExpectVec(maxs, -99999, -99999, -99999, 0);
    const float3_t p1 = {1, -2, 3}, p2 = {-1, 4, 0};
    Bounds_IncludePoint(p1, mins, maxs);
    Bounds_IncludePoint(p2, mins, maxs);
    ExpectVec(mins, -1, -2, 0, 0);
    ExpectVec(maxs, 1, 4, 3, 0);
    // The radius is measured from the origin to the farthest corner, not from the centre of the
    // box. Per axis the larger magnitudes are 1, 4 and 3, giving the root of 26.
    EXPECT_FLOAT_EQ(Bounds_EnclosingRadius(mins, maxs), std::sqrt(1.0f + 16 + 9));
    EXPECT_TRUE(Bounds_ContainPoint(mins, maxs, p1)); // faces included
    const float3_t out = {2, 0, 0};
    EXPECT_FALSE(Bounds_ContainPoint(mins, maxs, out));
    const float3_t m2 = {1, 4, 3}, x2 = {5, 5, 5}, m3 = {1.01f, 0, 0};
    EXPECT_TRUE(Bounds_Overlap(mins, maxs, m2, x2)); // touching
    EXPECT_FALSE(Bounds_Overlap(mins, maxs, m3, x2));
    const float3_t centre = {3, 0, 0};
    // The face at x = 1 is 2 away from the centre, so radius 2 just touches and counts, while 1.9
    // falls short.
    EXPECT_TRUE(Bounds_TouchSphere(mins, maxs, centre, 2));
    EXPECT_FALSE(Bounds_TouchSphere(mins, maxs, centre, 1.9f));
}

} // namespace
