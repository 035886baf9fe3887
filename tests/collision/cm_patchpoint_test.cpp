// Point traces through patch facets, checked against the facets' geometry.
#include "cm_fixture.h"

#include <cstring>
#include <functional>

#include "collision/cm_patch.h"

using cmPatchPoint = cmFixture_t;

namespace {

// Deterministic across compilers and standard libraries.
struct cmtRandom_t {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    int Range(int lo, int hi) { return lo + (int)(Next() % (uint32_t)(hi - lo + 1)); }
};

bspwSurface_t CMT_Patch(int width, int height, const std::function<bspwVec_t(int, int)> &at) {
    bspwSurface_t s;
    s.shader = 0;
    s.width = width;
    s.height = height;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            s.points.push_back(at(i, j));
    return s;
}

// Curved patches only, on integer control points, spread so their bounds lie apart.
bspwMap_t CMT_CurvesMap() {
    bspwMap_t m;
    m.shaders = {{"textures/curve", SF_CURVE, CONTENTS_SOLID}};
    // a ridge curved along x
    m.surfaces.push_back(CMT_Patch(3, 3, [](int i, int j) {
        return bspwVec_t{8.0f + 120.0f * i, 72.0f + 64.0f * j, i == 1 ? 120.0f : 0.0f};
    }));
    // a wall bent in the horizontal plane
    m.surfaces.push_back(CMT_Patch(3, 3, [](int i, int j) {
        return bspwVec_t{-400.0f + 128.0f * i, i == 1 ? 300.0f : 100.0f, 96.0f * j};
    }));
    // a bumpy 5 x 5 sheet
    m.surfaces.push_back(CMT_Patch(5, 5, [](int i, int j) {
        static const int h[5][5] = {{0, 16, 40, 12, 0},
                                    {8, 64, 24, 48, 4},
                                    {30, 10, 96, 20, 36},
                                    {2, 56, 28, 70, 6},
                                    {0, 18, 44, 10, 0}};
        return bspwVec_t{300.0f + 64.0f * i, -500.0f + 64.0f * j, (float)h[i][j]};
    }));
    // a full column of radius 64
    const float r = 64;
    const float ring[9][2] = {{r, 0}, {r, r}, {0, r}, {-r, r}, {-r, 0}, {-r, -r}, {0, -r}, {r, -r}, {r, 0}};
    m.surfaces.push_back(CMT_Patch(9, 3, [&](int i, int j) {
        return bspwVec_t{-300.0f + ring[i][0], -300.0f + ring[i][1], 80.0f * j};
    }));
    // a tilted, twisted sheet
    m.surfaces.push_back(CMT_Patch(3, 5, [](int i, int j) {
        float lift = i == 1 ? 60.0f : 0.0f;
        return bspwVec_t{500.0f + 96.0f * i + 8.0f * j, 300.0f + 48.0f * j, 20.0f * i + 24.0f * j + lift};
    }));
    Bspw_BuildTree(m, 2);
    return m;
}

// A trace through the map with the facet it stopped on, if any.
struct cmtTrace_t {
    traceResult_t tr;
    const patchCollision_t *pc;
    const patchFacet_t *facet;
};
cmtTrace_t CMT_Trace(const float *start, const float *end, const float *mins = nullptr,
                          const float *maxs = nullptr, int capsule = 0) {
    cmtTrace_t r;
    CM_ResetPatchDebug();
    CM_TraceBox(&r.tr, start, end, mins, maxs, 0, CMT_MASK_ALL, capsule);
    r.pc = r.tr.fraction < 1 ? cmDebugPatch : nullptr;
    r.facet = r.tr.fraction < 1 ? cmDebugFacet : nullptr;
    return r;
}

struct cmtFacetCheck_t {
    bool crosses; // the segment meets the surface plane from its front within the segment
    double t;
    double outside; // largest distance of the crossing point outside a border (<= 0: within every border)
};

// The facet's prism as geometry: where the segment meets the surface plane, and how far outside the
// borders that point lies. The last border is the facet's own back face and is left out.
cmtFacetCheck_t CMT_CheckFacet(const patchCollision_t *pc, const patchFacet_t &f, const float *start,
                               const float *end) {
    cmtFacetCheck_t c{false, 0, 0};
    const facetPlane_t &s = pc->planes[f.surfacePlane];
    double d1 = CM_DotD(start, s.normal) - s.dist, d2 = CM_DotD(end, s.normal) - s.dist;
    // the trace's single-precision distances may put a start or end on the plane a hair to either side
    constexpr double ROUNDING = 1e-4;
    if (!(d1 > -ROUNDING && d2 < d1))
        return c;
    c.t = std::max(0.0, d1 / (d1 - d2));
    c.crosses = c.t <= 1 + ROUNDING;
    double p[3];
    for (int k = 0; k < 3; k++)
        p[k] = start[k] + c.t * ((double)end[k] - start[k]);
    c.outside = -1e30;
    for (int k = 0; k < f.numBorders - 1; k++) {
        const facetPlane_t &b = pc->planes[f.borderPlanes[k]];
        double d = p[0] * b.normal[0] + p[1] * b.normal[1] + p[2] * b.normal[2] - b.dist;
        if (f.borderInward[k])
            d = -d;
        c.outside = std::max(c.outside, d);
    }
    return c;
}

// Tolerance of the reference: the trace compares crossings in single precision.
constexpr double CMT_EDGE_TOLERANCE = 0.05;

// The nearest facet crossing lying clearly within its facet, over every patch (1 when none). A trace that
// starts on a surface within rounding of it is left to the trace's own rule.
double CMT_NearestClearHit(const float *start, const float *end) {
    double best = 1;
    for (int p = 0; p < cm.numSurfaces; p++) {
        const clipPatch_t *cp = cm.patches[p];
        if (!cp)
            continue;
        for (int i = 0; i < cp->collision->numFacets; i++) {
            cmtFacetCheck_t c = CMT_CheckFacet(cp->collision, cp->collision->facets[i], start, end);
            if (c.crosses && c.outside < -CMT_EDGE_TOLERANCE && c.t > 1e-4 && c.t < best)
                best = c.t;
        }
    }
    return best;
}

void CMT_ExpectHitWithinFacet(const cmtTrace_t &r, const float *start, const float *end) {
    ASSERT_NE(r.facet, nullptr);
    cmtFacetCheck_t c = CMT_CheckFacet(r.pc, *r.facet, start, end);
    EXPECT_TRUE(c.crosses);
    EXPECT_LE(c.outside, CMT_EDGE_TOLERANCE);
    for (int k = 0; k < 3; k++) {
        EXPECT_GE(r.tr.endPoint[k], r.pc->bounds[0][k]);
        EXPECT_LE(r.tr.endPoint[k], r.pc->bounds[1][k]);
    }
}

} // namespace

// Point traces that start exactly on a facet's border plane. Those that leave toward the plane's front
// never enter the facet behind it, yet they were stopped where its surface plane crosses them, up to
// hundreds of units beyond the patch. Those that move along the plane or into the facet keep their hits.
TEST_F(cmPatchPoint, StartOnABorderPlane) {
    Load(CMT_CurvesMap());
    struct row_t {
        const char *what;
        float3_t start, end;
        bool passes;
    };
    const row_t rows[] = {
        // the first was stopped 232 units beyond the ridge's y = 72 edge
        {"ridge y=72, out", {285, 72, 59}, {-11, -372, 59}, true},
        {"ridge y=72, out", {475, 72, 20}, {-173, -252, 20}, true},
        {"ridge y=200, out", {-163, 200, 13}, {105, 401, 13}, true},
        {"ridge y=200, out", {42, 200, 42}, {217, 725, 42}, true},
        {"ridge y=200, out", {599, 200, 1}, {62, 737, 1}, true},
        {"ridge y=200, out, rising", {281.349274f, 200, 28.5089951f}, {45.3492737f, 402, 76.5089951f}, true},
        {"column top, up", {-357.722687f, -400.312805f, 160}, {-223.722687f, -289.312805f, 458}, true},
        {"column top, up, short", {-322.180206f, -356.979309f, 160}, {-373.180206f, -177.979309f, 391}, true},
        {"column bottom, down", {-387.603607f, -224.733902f, 0}, {-281.603607f, -339.733887f, -77}, true},
        {"wall top, up", {-184.174072f, 131.010132f, 192}, {-340.174072f, 299.010132f, 421}, true},
        {"wall bottom, down", {-212.667496f, 82.5853806f, 0}, {38.3325043f, 270.585388f, -150}, true},
        // the same planes, moving into the patch or along the plane
        {"ridge y=72, in", {0, 72, 30}, {100, 172, 30}, false},
        {"ridge y=200, in", {0, 200, 30}, {100, 100, 30}, false},
        {"ridge y=72, along", {0, 72, 30}, {100, 72, 30}, false},
        {"column top, down", {-400, -290, 160}, {-300, -290, 100}, false},
        {"column bottom, up", {-400, -290, 0}, {-300, -290, 60}, false},
        {"wall top, down", {-260, 0, 192}, {-260, 250, 100}, false},
        {"wall bottom, up", {-260, 0, 0}, {-260, 250, 100}, false},
    };
    for (const row_t &row : rows) {
        cmtTrace_t r = CMT_Trace(row.start, row.end);
        double reference = CMT_NearestClearHit(row.start, row.end);
        if (row.passes) {
            EXPECT_EQ(r.tr.fraction, 1) << row.what;
            EXPECT_EQ(reference, 1) << row.what;
            continue;
        }
        ASSERT_LT(r.tr.fraction, 1) << row.what;
        EXPECT_LE(r.tr.fraction, reference) << row.what;
        CMT_ExpectHitWithinFacet(r, row.start, row.end);
        EXPECT_EQ(r.tr.surfaceFlags, SF_CURVE) << row.what;
    }
}

namespace {

enum cmtGroup_t { GROUP_LEVEL, GROUP_ON_BORDER, GROUP_ANYWHERE, GROUP_BOX, GROUP_CAPSULE, NUM_GROUPS };

struct cmtSampleTrace_t {
    float3_t start, end, mins, maxs;
    int capsule;
};

// A start on one of the facet's border planes (solved along the plane's largest axis), anywhere around
// the patch; level or in any direction.
void CMT_StartOnBorder(cmtRandom_t &rng, const std::vector<const patchCollision_t *> &patches, bool level,
                       cmtSampleTrace_t *s) {
    const patchCollision_t *pc = patches[rng.Next() % patches.size()];
    const patchFacet_t &f = pc->facets[rng.Next() % (uint32_t)pc->numFacets];
    const facetPlane_t &b = pc->planes[f.borderPlanes[rng.Next() % (uint32_t)f.numBorders]];
    for (int k = 0; k < 3; k++)
        s->start[k] = pc->bounds[0][k] - 40 + (float)rng.Range(0, 99999) / 100000.0f *
                                                     (pc->bounds[1][k] - pc->bounds[0][k] + 80);
    int a = 0;
    for (int k = 1; k < 3; k++)
        if (fabsf(b.normal[k]) > fabsf(b.normal[a]))
            a = k;
    float rest = b.dist;
    for (int k = 0; k < 3; k++)
        if (k != a)
            rest -= b.normal[k] * s->start[k];
    s->start[a] = rest / b.normal[a];
    for (int k = 0; k < 3; k++)
        s->end[k] = s->start[k] + (level && k == 2 ? 0.0f : (float)rng.Range(-300, 300));
}

cmtSampleTrace_t CMT_SampleTrace(cmtRandom_t &rng, int group, const std::vector<const patchCollision_t *> &patches) {
    cmtSampleTrace_t s{};
    switch (group) {
    case GROUP_LEVEL: { // from whole-unit points, as players and items stand
        s.start[0] = (float)rng.Range(-450, 650);
        s.start[1] = (float)rng.Range(-550, 450);
        s.start[2] = (float)rng.Range(0, 130);
        int len = rng.Range(16, 200), dx = rng.Range(-4, 4), dy = rng.Range(-4, 4);
        if (!dx && !dy)
            dx = 1;
        s.end[0] = s.start[0] + (float)(len * dx);
        s.end[1] = s.start[1] + (float)(len * dy);
        s.end[2] = s.start[2];
        break;
    }
    case GROUP_ON_BORDER:
        CMT_StartOnBorder(rng, patches, (rng.Next() & 1) != 0, &s);
        break;
    case GROUP_ANYWHERE:
        for (int k = 0; k < 3; k++) {
            s.start[k] = (float)rng.Range(-6000, 8000) / 10.0f;
            s.end[k] = s.start[k] + (float)rng.Range(-3000, 3000) / 10.0f;
        }
        s.start[2] = fabsf(s.start[2]) * 0.2f;
        s.end[2] = fabsf(s.end[2]) * 0.2f;
        break;
    default: // boxes, capsules
        for (int k = 0; k < 3; k++) {
            s.start[k] = (float)rng.Range(-500, 700);
            s.end[k] = s.start[k] + (float)rng.Range(-200, 200);
            s.maxs[k] = (float)rng.Range(1, 20);
            s.mins[k] = -s.maxs[k];
        }
        s.start[2] = (float)rng.Range(0, 150);
        s.end[2] = (float)rng.Range(0, 150);
        if ((rng.Next() & 3) == 0) // some start on a border plane, as points do
            CMT_StartOnBorder(rng, patches, false, &s);
        s.capsule = group == GROUP_CAPSULE;
        break;
    }
    return s;
}

uint64_t CMT_Digest(uint64_t h, const traceResult_t &tr) {
    unsigned char bytes[sizeof(tr)];
    memcpy(bytes, &tr, sizeof(tr));
    for (unsigned char b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

} // namespace

// A large sample over the curves: every point-trace hit lies on its facet, and every result is the one
// recorded. Against the build before starts on border planes were mended, the "anywhere", box and capsule
// groups are unchanged, and the other two differ only in their 7 and 239 phantom hits, which now pass.
// A deliberate change of collision results has to record new digests.
TEST_F(cmPatchPoint, SampleAgreesWithTheFacetsAndTheRecordedResults) {
    Load(CMT_CurvesMap());
    SetCvar("r_debugSurfaceUpdate", "1");
    std::vector<const patchCollision_t *> patches;
    for (int p = 0; p < cm.numSurfaces; p++)
        if (cm.patches[p])
            patches.push_back(cm.patches[p]->collision);
    ASSERT_EQ(patches.size(), 5u);

    const int counts[NUM_GROUPS] = {60000, 30000, 30000, 10000, 10000};
    const uint64_t recorded[NUM_GROUPS] = {0xbd8df839cb3f2394ull, 0x43ffc301f0ae69a2ull, 0x2d2d761bd19c4baull,
                                           0xdf64545ccdc6a868ull, 0x115b2aae9e2253f6ull};
    const char *names[NUM_GROUPS] = {"level", "on a border", "anywhere", "box", "capsule"};
    cmtRandom_t rng{23};
    for (int g = 0; g < NUM_GROUPS; g++) {
        uint64_t digest = 0xcbf29ce484222325ull;
        int stopped = 0, outside = 0;
        for (int n = 0; n < counts[g]; n++) {
            cmtSampleTrace_t s = CMT_SampleTrace(rng, g, patches);
            cmtTrace_t r = CMT_Trace(s.start, s.end, s.mins, s.maxs, s.capsule);
            digest = CMT_Digest(digest, r.tr);
            if (r.tr.fraction == 1)
                continue;
            stopped++;
            if (g >= GROUP_BOX)
                continue;
            ASSERT_NE(r.facet, nullptr);
            cmtFacetCheck_t c = CMT_CheckFacet(r.pc, *r.facet, s.start, s.end);
            if ((!c.crosses || c.outside > CMT_EDGE_TOLERANCE) && ++outside <= 10)
                ADD_FAILURE() << names[g] << " " << n << ": hit " << c.outside << " outside its facet";
        }
        EXPECT_GT(stopped, counts[g] / 40) << names[g]; // the sample meets the curves
        EXPECT_EQ(outside, 0) << names[g];
        EXPECT_EQ(digest, recorded[g]) << names[g] << std::hex << ": 0x" << digest;
    }
}
