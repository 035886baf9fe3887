// Sweeps and position tests against the reference map, as one table of hand-worked answers.
#include "cm_fixture.h"

#include <cmath>
#include <functional>
#include <optional>

using cmTrace = cmFixture_t;

namespace {
// Rows fill these fields by position, so the field order is part of the table: a field added in
// the middle would shift the values after it, and many would still convert without an error. New
// fields belong at the end with a default, as the last two have, so that existing rows can leave
// them out.
struct traceCase_t {
    const char *what;
    float3_t start, end;
    // The first three floats are mins and the last three maxs. An empty value becomes a null
    // pointer for both, which is how the rows ask for a point trace.
    std::optional<std::array<float, 6>> box; // mins, maxs; none = a point
    // Rows use 0 for the map itself and 1 for its door. The two temporary handles refer to
    // whatever CM_BoxModel built last, so a row that uses one also needs a setup that builds it.
    int handle;
    // Contents the trace may hit. Over the same water, the CONTENTS_WATER row stops at z = 64.125,
    // the CONTENTS_SOLID row goes on to the floor at 0.125, and a mask of 0 hits nothing.
    int mask;
    int capsule;
    // When set, the row goes through CM_TraceBoxInModel. In the door row, yaw 90 turns the face at
    // x = -8 towards -y and the origin moves it to y = 200 - 8 = 192, so the point stops at
    // 191.875 after 91.875 of 200 units.
    std::optional<std::array<float, 6>> place; // origin, angles: the moved-model entry
    std::function<void()> setup;               // temporary models, cvars
    // expected
    double fraction;
    float3_t endPoint;
    // Compared only when the trace reports a hit that did not start in solid; the other rows hold
    // zeros as filler.
    float3_t normal;
    // Contents are compared in every row, surface flags only on a hit from outside with checkPlane
    // set.
    int surfaceFlags, contents;
    // These differ when a sweep starts inside a brush and gets out: the row leaving the floor
    // expects startSolid 1, allSolid 0 and a full fraction of 1.
    int startSolid, allSolid;
    // Applies to the fraction alone. The sweeps of one capsule against another widen it to 1e-4;
    // end point and normal have fixed limits in the test.
    double tolerance = 1e-5;
    // Turns off only the surface flags comparison; the normal is still checked when this is false.
    bool checkPlane = true;
};

// CONTENTS_TEMP_BODY has to be here for the temporary models to be hit: the row that traces with
// CONTENTS_SOLID alone passes straight through the box.
const int MASK_ALL = CONTENTS_SOLID | CONTENTS_WATER | CONTENTS_TEMP_BODY;
// The origin is not at the middle of the height. The bottom lies 24 below it, so the box comes to
// rest at 24 + 0.125 = 24.125, having fallen 75.875 of 200 units from z = 100.
const std::array<float, 6> PLAYER = {-16, -16, -24, 16, 16, 32};
// Against the wall at x = 256 the centre stops at 256 - 16 - 0.125 = 239.875, which is 139.875 of
// the 300 units from x = 100.
const std::array<float, 6> CUBE16 = {-16, -16, -16, 16, 16, 16};
const std::array<float, 6> CAPSULE = {-15, -15, -24, 15, 15, 32};
// Swept as a capsule this is a sphere of radius 5. The expected contact with a temporary capsule
// of radius 10 is at a distance of 16, one more than the radii add up to: from x = -100 that is 84
// of 200 units, or 0.42.
const std::array<float, 6> CUBE5 = {-5, -5, -5, 5, 5, 5};

void CMT_SmallBox() {
    float3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    CM_BoxModel(mins, maxs, 0);
}
// Same bounds as the small box but built as a capsule, here a sphere of radius 10. A box swept at
// it is still expected to stop as at a flat face, at -10 - 5 - 0.125 = -15.125.
void CMT_SmallCapsule() {
    float3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    CM_BoxModel(mins, maxs, 1);
}
// With radius 10 and half height 50, the end spheres are centred at z = -40 and 40. The sweep at z
// = 50 passes 10 above the top centre, so contact comes where x * x + 100 = 256, at x = -12.49 and
// fraction 0.4376. The sweep at z = 0 meets the cylinder instead, and its offset y = 3 gives x =
// -sqrt(256 - 9).
void CMT_TallCapsule() {
    float3_t mins = {-10, -10, -50}, maxs = {10, 10, 50};
    CM_BoxModel(mins, maxs, 1);
}

void CMT_NoCurves() { Cvar_Assign("cm_noCurves", "1"); }
// Lets only points through the patch: with this set the point falls to the floor, while the box
// still stops at 64 + 16 + 0.125 = 80.125. With cm_noCurves both reach the floor.
void CMT_NoPlayerCurveClip() { Cvar_Assign("cm_playerCurveClip", "0"); }

// The slope lies at z = 50 under x = -150, so the point starts 150 above it and moves 200 down.
// Its normal leans 45 degrees, hence the division by M_SQRT2 to get distances along the normal.
// The 0.125 gap is measured along the normal too, so the point stops about 0.177 above the
// surface, at fraction 0.7491.
const double slopeFrac = (150 / M_SQRT2 - 0.125) / (200 / M_SQRT2);

// clang-format off
const traceCase_t traceCases[] = {
    // -- brushes --
    {"point down onto the floor", {100, 0, 100}, {100, 0, -100}, {}, 0, MASK_ALL, 0, {}, {},
     99.875 / 200, {100, 0, 0.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"player box down onto the floor", {128, -300, 100}, {128, -300, -100}, PLAYER, 0, MASK_ALL, 0, {}, {},
     75.875 / 200, {128, -300, 24.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"point along x into the wall", {0, -300, 32}, {512, -300, 32}, {}, 0, MASK_ALL, 0, {}, {},
     255.875 / 512, {255.875f, -300, 32}, {-1, 0, 0}, SF_WALL, CONTENTS_SOLID, 0, 0},
    {"box stops 0.125 before the wall", {100, 0, 64}, {400, 0, 64}, CUBE16, 0, MASK_ALL, 0, {}, {},
     139.875 / 300, {239.875f, 0, 64}, {-1, 0, 0}, SF_WALL, CONTENTS_SOLID, 0, 0},
    {"point down onto the slope", {-150, 0, 200}, {-150, 0, 0}, {}, 0, MASK_ALL, 0, {}, {},
     slopeFrac, {-150, 0, (float)(200 - 200 * slopeFrac)}, {SQRT_HALF, 0, SQRT_HALF}, SF_SLOPE, CONTENTS_SOLID,
     0, 0},
    {"water stops a water mask", {-400, 0, 100}, {-400, 0, -100}, {}, 0, CONTENTS_WATER, 0, {}, {},
     35.875 / 200, {-400, 0, 64.125f}, {0, 0, 1}, SF_WATER, CONTENTS_WATER, 0, 0},
    {"a solid mask passes the water", {-400, 0, 100}, {-400, 0, -100}, {}, 0, CONTENTS_SOLID, 0, {}, {},
     99.875 / 200, {-400, 0, 0.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"a mask of nothing passes everything", {100, 0, 100}, {100, 0, -100}, {}, 0, 0, 0, {}, {},
     1, {100, 0, -100}, {0, 0, 0}, 0, 0, 0, 0},
    {"nothing hit: exactly the end point", {100, 0, 50}, {200, 0.3f, 60.7f}, {}, 0, MASK_ALL, 0, {}, {},
     1, {200, 0.3f, 60.7f}, {0, 0, 0}, 0, 0, 0, 0},
    {"leaving the floor it started in", {100, 0, -8}, {100, 0, 100}, {}, 0, MASK_ALL, 0, {}, {},
     1, {100, 0, 100}, {0, 0, 0}, 0, 0, 1, 0},
    {"the door as an inline model", {-100, 0, 64}, {100, 0, 64}, {}, 1, MASK_ALL, 0, {}, {},
     91.875 / 200, {-8.125f, 0, 64}, {-1, 0, 0}, 0, CONTENTS_SOLID, 0, 0},
    {"the door moved and turned by yaw 90", {0, 100, 64}, {0, 300, 64}, {}, 1, MASK_ALL, 0,
     std::array<float, 6>{0, 200, 0, 0, 90, 0}, {},
     91.875 / 200, {0, 191.875f, 64}, {0, -1, 0}, 0, CONTENTS_SOLID, 0, 0, 1e-5, false},
    // -- position tests --
    {"point inside the floor", {100, 0, -8}, {100, 0, -8}, {}, 0, MASK_ALL, 0, {}, {},
     0, {100, 0, -8}, {0, 0, 0}, 0, CONTENTS_SOLID, 1, 1},
    {"point on the floor's face counts as inside", {100, 0, 0}, {100, 0, 0}, {}, 0, MASK_ALL, 0, {}, {},
     0, {100, 0, 0}, {0, 0, 0}, 0, CONTENTS_SOLID, 1, 1},
    {"point above the floor", {100, 0, 0.5f}, {100, 0, 0.5f}, {}, 0, MASK_ALL, 0, {}, {},
     1, {100, 0, 0.5f}, {0, 0, 0}, 0, 0, 0, 0},
    {"box one unit above the floor", {100, 0, 17}, {100, 0, 17}, CUBE16, 0, MASK_ALL, 0, {}, {},
     1, {100, 0, 17}, {0, 0, 0}, 0, 0, 0, 0},
    {"box in the water", {-400, 0, 40}, {-400, 0, 40}, CUBE16, 0, CONTENTS_WATER, 0, {}, {},
     0, {-400, 0, 40}, {0, 0, 0}, 0, CONTENTS_WATER, 1, 1},
    {"point under the slope", {-190, 0, 5}, {-190, 0, 5}, {}, 0, MASK_ALL, 0, {}, {},
     0, {-190, 0, 5}, {0, 0, 0}, 0, CONTENTS_SOLID, 1, 1},
    {"point above the slope, inside its bounds", {-110, 0, 50}, {-110, 0, 50}, {}, 0, MASK_ALL, 0, {}, {},
     1, {-110, 0, 50}, {0, 0, 0}, 0, 0, 0, 0},
    // -- capsules against brushes --
    {"capsule down onto the floor", {128, -300, 100}, {128, -300, -100}, CAPSULE, 0, MASK_ALL, 1, {}, {},
     75.875 / 200, {128, -300, 24.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"capsule into the wall", {100, 0, 64}, {400, 0, 64}, CAPSULE, 0, MASK_ALL, 1, {}, {},
     140.875 / 300, {240.875f, 0, 64}, {-1, 0, 0}, SF_WALL, CONTENTS_SOLID, 0, 0},
    {"capsule position test above the slope", {-150, 0, 110}, {-150, 0, 110}, CAPSULE, 0, MASK_ALL, 1, {}, {},
     1, {-150, 0, 110}, {0, 0, 0}, 0, 0, 0, 0},
    {"capsule position test touching the slope", {-150, 0, 70}, {-150, 0, 70}, CAPSULE, 0, MASK_ALL, 1, {}, {},
     0, {-150, 0, 70}, {0, 0, 0}, 0, CONTENTS_SOLID, 1, 1},
    // -- temporary box and capsule --
    {"point into the temporary box", {-100, 0, 0}, {100, 0, 0}, {}, CM_BOX_HANDLE, MASK_ALL, 0, {}, CMT_SmallBox,
     89.875 / 200, {-10.125f, 0, 0}, {-1, 0, 0}, 0, CONTENTS_TEMP_BODY, 0, 0},
    {"the temporary box needs its bit in the mask", {-100, 0, 0}, {100, 0, 0}, {}, CM_BOX_HANDLE, CONTENTS_SOLID, 0,
     {}, CMT_SmallBox, 1, {100, 0, 0}, {0, 0, 0}, 0, 0, 0, 0},
    {"capsule against the temporary capsule: sphere", {-100, 0, 0}, {100, 0, 0}, CUBE5, CM_CAPSULE_HANDLE, MASK_ALL,
     1, {}, CMT_SmallCapsule, 0.42, {-16, 0, 0}, {-1, 0, 0}, 0, CONTENTS_TEMP_BODY, 0, 0, 1e-4},
    {"capsule against the tall capsule: cylinder", {-100, 3, 0}, {100, 3, 0}, CUBE5, CM_CAPSULE_HANDLE, MASK_ALL,
     1, {}, CMT_TallCapsule, (100 - sqrt(256.0 - 9)) / 200, {(float)-sqrt(256.0 - 9), 3, 0},
     {(float)(-sqrt(256.0 - 9) / 16), 3.0f / 16, 0}, 0, CONTENTS_TEMP_BODY, 0, 0, 1e-4, false},
    {"capsule over the tall capsule's top sphere", {-100, 0, 50}, {100, 0, 50}, CUBE5, CM_CAPSULE_HANDLE, MASK_ALL,
     1, {}, CMT_TallCapsule, (200 - sqrt(624.0)) / 400, {(float)(-100 + (200 - sqrt(624.0)) / 2), 0, 50},
     {(float)((-100 + (200 - sqrt(624.0)) / 2) / 16), 0, 10.0f / 16}, 0, CONTENTS_TEMP_BODY, 0, 0, 1e-4, false},
    {"capsule inside the tall capsule", {0, 0, 30}, {0, 0, 30}, CUBE5, CM_CAPSULE_HANDLE, MASK_ALL, 1, {},
     CMT_TallCapsule, 0, {0, 0, 30}, {0, 0, 0}, 0, 0, 1, 1},
    {"capsule beside the tall capsule", {0, 20, 30}, {0, 20, 30}, CUBE5, CM_CAPSULE_HANDLE, MASK_ALL, 1, {},
     CMT_TallCapsule, 1, {0, 20, 30}, {0, 0, 0}, 0, 0, 0, 0},
    {"box against the temporary capsule", {-100, 0, 0}, {100, 0, 0}, CUBE5, CM_CAPSULE_HANDLE, MASK_ALL, 0, {},
     CMT_SmallCapsule, 84.875 / 200, {-15.125f, 0, 0}, {-1, 0, 0}, 0, CONTENTS_TEMP_BODY, 0, 0},
    // the bounds follow the capsule, which reaches further than the box it was swapped with
    {"box beside the capsule's reach still meets it", {-100, 12, 0}, {100, 12, 0}, CUBE5, CM_CAPSULE_HANDLE,
     MASK_ALL, 0, {}, CMT_SmallCapsule, 84.875 / 200, {-15.125f, 12, 0}, {-1, 0, 0}, 0, CONTENTS_TEMP_BODY, 0, 0},
    // -- the flat patch at z = 64 over [64,192] x [-200,-72] --
    {"point down onto the patch", {100, -136, 100}, {100, -136, -100}, {}, 0, MASK_ALL, 0, {}, {},
     35.875 / 200, {100, -136, 64.125f}, {0, 0, 1}, SF_CURVE, CONTENTS_SOLID, 0, 0},
    {"no curves: the point reaches the floor", {100, -136, 100}, {100, -136, -100}, {}, 0, MASK_ALL, 0, {},
     CMT_NoCurves, 99.875 / 200, {100, -136, 0.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"no player curve clip: the point passes", {100, -136, 100}, {100, -136, -100}, {}, 0, MASK_ALL, 0, {},
     CMT_NoPlayerCurveClip, 99.875 / 200, {100, -136, 0.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"box onto the patch", {128, -136, 100}, {128, -136, -100}, CUBE16, 0, MASK_ALL, 0, {}, {},
     19.875 / 200, {128, -136, 80.125f}, {0, 0, 1}, SF_CURVE, CONTENTS_SOLID, 0, 0},
    {"no player curve clip: a box still stops", {128, -136, 100}, {128, -136, -100}, CUBE16, 0, MASK_ALL, 0, {},
     CMT_NoPlayerCurveClip, 19.875 / 200, {128, -136, 80.125f}, {0, 0, 1}, SF_CURVE, CONTENTS_SOLID, 0, 0},
    {"no curves: the box reaches the floor", {128, -136, 100}, {128, -136, -100}, CUBE16, 0, MASK_ALL, 0, {},
     CMT_NoCurves, 83.875 / 200, {128, -136, 16.125f}, {0, 0, 1}, SF_FLOORTOP, CONTENTS_SOLID, 0, 0},
    {"capsule onto the patch", {128, -136, 150}, {128, -136, -100}, CAPSULE, 0, MASK_ALL, 1, {}, {},
     61.875 / 250, {128, -136, 88.125f}, {0, 0, 1}, SF_CURVE, CONTENTS_SOLID, 0, 0},
    {"a box from below passes through the back face", {128, -136, 20}, {128, -136, 100}, CUBE16, 0, MASK_ALL, 0,
     {}, {}, 1, {128, -136, 100}, {0, 0, 0}, 0, 0, 0, 0},
    {"a point from below passes", {100, -136, 30}, {100, -136, 100}, {}, 0, MASK_ALL, 0, {}, {},
     1, {100, -136, 100}, {0, 0, 0}, 0, 0, 0, 0},
    {"a box beside the patch misses it", {128, -50, 100}, {128, -50, 70}, CUBE16, 0, MASK_ALL, 0, {}, {},
     1, {128, -50, 70}, {0, 0, 0}, 0, 0, 0, 0},
    {"box position test across the patch", {128, -136, 70}, {128, -136, 70}, CUBE16, 0, MASK_ALL, 0, {}, {},
     0, {128, -136, 70}, {0, 0, 0}, 0, CONTENTS_SOLID, 1, 1},
    {"no curves: position test across the patch is clear", {128, -136, 70}, {128, -136, 70}, CUBE16, 0, MASK_ALL,
     0, {}, CMT_NoCurves, 1, {128, -136, 70}, {0, 0, 0}, 0, 0, 0, 0},
    {"box position test below the patch", {128, -136, 40}, {128, -136, 40}, CUBE16, 0, MASK_ALL, 0, {}, {},
     1, {128, -136, 40}, {0, 0, 0}, 0, 0, 0, 0},
    {"a point is never inside a patch", {128, -136, 64}, {128, -136, 64}, {}, 0, MASK_ALL, 0, {}, {},
     1, {128, -136, 64}, {0, 0, 0}, 0, 0, 0, 0},
};
// clang-format on
} // namespace

// The map is loaded once and shared by the rows, so a temporary model stays built until a later
// row replaces it. The checks are EXPECT, not ASSERT, so one wrong row does not hide the ones
// after it.
TEST_F(cmTrace, TableOfCases) {
    Load(CMT_ReferenceMap());
    for (const traceCase_t &c : traceCases) {
        SCOPED_TRACE(c.what);
        // Both cvars go back to their test values before setup runs, since a row's change outlives
        // the row. Without this, the capsule that follows a CMT_NoCurves row would fall through
        // the patch to the floor.
        SetCvar("cm_noCurves", "0");
        SetCvar("cm_playerCurveClip", "1");
        // Most rows have no setup, and calling an empty std::function throws.
        if (c.setup)
            c.setup();
        const float *mins = c.box ? c.box->data() : nullptr;
        const float *maxs = c.box ? c.box->data() + 3 : nullptr;
        traceResult_t tr;
        // Many rows expect zeros, so the result starts as a non-zero pattern: a field the trace
        // forgets to write then fails its comparison instead of passing by luck.
        memset(&tr, 0x55, sizeof(tr));
        if (c.place)
            CM_TraceBoxInModel(&tr, c.start, c.end, mins, maxs, c.handle, c.mask, c.place->data(),
                               c.place->data() + 3, c.capsule);
        else
            CM_TraceBox(&tr, c.start, c.end, mins, maxs, c.handle, c.mask, c.capsule);
        EXPECT_EQ(tr.startInSolid, c.startSolid);
        EXPECT_EQ(tr.allInSolid, c.allSolid);
        EXPECT_EQ(tr.contents, c.contents);
        EXPECT_EQ(tr.hitEntity, 0);
        EXPECT_NEAR(tr.fraction, c.fraction, c.tolerance);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(tr.endPoint[i], c.endPoint[i], 1e-3) << "axis " << i;
            // The test looks at the traced result, not the row. If a hit is wrongly reported or
            // missed, the fraction or startInSolid check above has already failed.
            if (tr.fraction < 1 && !tr.startInSolid) {
                EXPECT_NEAR(tr.hitPlane.normal[i], c.normal[i], 1e-4) << "normal axis " << i;
            }
        }
        // A sweep that hits nothing must return the end point bit for bit. Computing it as start
        // plus the whole move could round differently for values such as 60.7f, and the 1e-3 check
        // above would not notice.
        if (c.fraction == 1) {
            EXPECT_TRUE(!memcmp(tr.endPoint, c.endPoint, sizeof(float3_t))) << "end point not exact";
        }
        if (tr.fraction < 1 && !tr.startInSolid && c.checkPlane) {
            EXPECT_EQ(tr.surfaceFlags, c.surfaceFlags);
        }
    }
}
