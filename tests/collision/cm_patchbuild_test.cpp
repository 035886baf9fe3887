// The cost of building patches: the indexed plane finder gives the full search's planes, identical patches
// share one record without changing a trace, and a map's patch work is bounded.
#include "cm_fixture.h"

#include <cmath>
#include <cstring>
#include <random>

#include "collision/cm_patch.h"

namespace {

using cmPatchBuild = cmFixture_t;
using grid_t = std::vector<std::array<float, 3>>;

struct gridCase_t {
    const char *what;
    int width, height;
    grid_t points;
};

grid_t Grid(int width, int height, const std::function<std::array<float, 3>(int, int)> &at) {
    grid_t pts;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            pts.push_back(at(i, j));
    return pts;
}

// Waves over a square: every other control point raised, so that every cell refines.
grid_t Waves(int width, int height, float size, float wave, float x0, float y0, float z0) {
    return Grid(width, height, [=](int i, int j) {
        return std::array<float, 3>{x0 + size * i / (width - 1), y0 + size * j / (height - 1),
                                    z0 + (i & 1) * wave + (j & 1) * wave};
    });
}

std::vector<gridCase_t> Cases() {
    std::vector<gridCase_t> cases = {
        {"flat", 3, 3, Grid(3, 3, [](int i, int j) { return std::array<float, 3>{64.0f * i, 64.0f * j, 8}; })},
        {"ridge", 3, 3, Grid(3, 3, [](int i, int j) {
             return std::array<float, 3>{8 + 120.0f * i, 72 + 64.0f * j, i == 1 ? 240.0f : 0.0f};
         })},
        {"cylinder", 9, 3, {}},
        {"triangle", 3, 3, Grid(3, 3, [](int i, int j) {
             return std::array<float, 3>{j == 0 ? 0.0f : 32.0f * i, 32.0f * j, 0};
         })},
        {"zigzag past the grid", 65, 3, Grid(65, 3, [](int i, int j) {
             return std::array<float, 3>{16.0f * i, 16.0f * j, (i & 1) ? 20000.0f : 0.0f};
         })},
        {"waves 9 x 11", 9, 11, Waves(9, 11, 1024, 60, 0, 0, 0)},
        {"waves far from the origin", 5, 5, Waves(5, 5, 1024, 300, 30000, -30000, 20000)},
        {"small cells", 17, 17, Waves(17, 17, 24, 6, 100, 100, 0)},
        {"thin strip", 17, 3, Waves(17, 3, 1500, 200, 0, 0, 0)},
    };
    const float r = 64;
    const float ring[9][2] = {{r, 0}, {r, r}, {0, r}, {-r, r}, {-r, 0}, {-r, -r}, {0, -r}, {r, -r}, {r, 0}};
    cases[2].points = Grid(9, 3, [&](int i, int j) { return std::array<float, 3>{ring[i][0], ring[i][1], 64.0f * j}; });
    // Bumpy patches with sloped edges in every direction, at several scales.
    for (int seed = 0; seed < 6; seed++) {
        std::mt19937 rng(seed);
        const int size = 3 + 2 * (seed % 3);
        const float scale = seed < 3 ? 4.0f : 300.0f;
        std::uniform_real_distribution<float> bump(-0.4f * scale, 0.4f * scale);
        cases.push_back({"bumpy", size, size, Grid(size, size, [&](int i, int j) {
                             return std::array<float, 3>{scale * i + bump(rng), scale * j + bump(rng), bump(rng) * 2};
                         })});
    }
    return cases;
}

struct builtCopy_t {
    std::vector<facetPlane_t> planes;
    std::vector<patchFacet_t> facets;
    std::string error; // the drop error instead of a record
};

builtCopy_t Build(const gridCase_t &c, bool indexOff) {
    cm_planeIndexOff = indexOff;
    builtCopy_t out;
    try {
        patchCollision_t *pc = CM_GeneratePatchFacets(c.width, c.height, (const float3_t *)c.points.data());
        out.planes.assign(pc->planes, pc->planes + pc->numPlanes);
        out.facets.assign(pc->facets, pc->facets + pc->numFacets);
    } catch (const comAbort_t &) {
        out.error = Com_LastErrorText();
        Com_ResetErrorState();
    }
    cm_planeIndexOff = false;
    return out;
}

TEST_F(cmPatchBuild, TheIndexedPlaneFinderGivesTheFullSearchsPlanesAndFacets) {
    for (const gridCase_t &c : Cases()) {
        SCOPED_TRACE(c.what);
        Hunk_Clear();
        builtCopy_t full = Build(c, true);
        builtCopy_t indexed = Build(c, false);
        EXPECT_EQ(indexed.error, full.error);
        ASSERT_EQ(indexed.planes.size(), full.planes.size());
        ASSERT_EQ(indexed.facets.size(), full.facets.size());
        if (full.error.empty()) {
            EXPECT_GT(full.facets.size(), 0u);
            EXPECT_EQ(memcmp(indexed.planes.data(), full.planes.data(), full.planes.size() * sizeof(facetPlane_t)), 0);
            EXPECT_EQ(memcmp(indexed.facets.data(), full.facets.data(), full.facets.size() * sizeof(patchFacet_t)), 0);
        }
    }
    Hunk_Clear();
}

// The reference map with three more copies of its ridge, one under another shader.
bspwMap_t MapWithCopies() {
    bspwMap_t map = CMT_ReferenceMap();
    const bspwSurface_t ridge = map.surfaces[1];
    for (int k = 0; k < 3; k++) {
        map.surfaces.push_back(ridge);
        if (k == 1)
            map.surfaces.back().shader = SH_SOLID;
        for (auto &leaf : map.leafs)
            for (size_t s = 0, n = leaf.surfaces.size(); s < n; s++)
                if (leaf.surfaces[s] == 1)
                    leaf.surfaces.push_back((int)map.surfaces.size() - 1);
    }
    map.models[0].numSurfaces = (int)map.surfaces.size();
    return map;
}

std::vector<std::string> Traces() {
    std::vector<std::string> out;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> x(-20, 276), y(40, 232), z(-20, 300);
    const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    for (int n = 0; n < 400; n++) {
        float3_t start = {x(rng), y(rng), z(rng)}, end = {x(rng), y(rng), z(rng)};
        for (int shape = 0; shape < 3; shape++) {
            traceResult_t tr;
            CM_TraceBox(&tr, start, end, shape ? mins : nullptr, shape ? maxs : nullptr, 0, CMT_MASK_ALL, shape == 2);
            char line[256];
            snprintf(line, sizeof(line), "%a %a %a %a %a %a %a %d %d %d", tr.fraction, tr.endPoint[0], tr.endPoint[1],
                     tr.endPoint[2], tr.hitPlane.normal[0], tr.hitPlane.normal[2], tr.hitPlane.dist, tr.surfaceFlags,
                     tr.contents, tr.startInSolid);
            out.push_back(line);
        }
    }
    return out;
}

TEST_F(cmPatchBuild, IdenticalPatchesShareOneRecordAndTraceAsBefore) {
    Load(MapWithCopies());
    const int first = 1, last = 5; // surfaces 3 to 5 copy surface 1
    ASSERT_EQ(cm.numSurfaces, 6);
    for (int s = 3; s <= last; s++) {
        ASSERT_NE(cm.patches[s], nullptr);
        EXPECT_EQ(cm.patches[s]->collision, cm.patches[first]->collision) << s;
    }
    EXPECT_NE(cm.patches[0]->collision, cm.patches[first]->collision);
    // Each patch keeps its own shader's flags.
    EXPECT_NE(cm.patches[4]->surfaceFlags, cm.patches[first]->surfaceFlags);
    std::vector<std::string> shared = Traces();

    cm_patchSharingOff = true;
    Load(MapWithCopies());
    cm_patchSharingOff = false;
    EXPECT_NE(cm.patches[last]->collision, cm.patches[first]->collision);
    std::vector<std::string> own = Traces();
    ASSERT_EQ(shared.size(), own.size());
    int hits = 0;
    for (size_t i = 0; i < own.size(); i++) {
        EXPECT_EQ(shared[i], own[i]) << i;
        hits += own[i].rfind("0x1p+0 ", 0) != 0;
    }
    EXPECT_GT(hits, 100);
}

// A patch on one line whose control points lie far apart: it refines to the whole grid, every triangle
// without area. Shifted by `shift`, each copy is a patch of its own.
bspwSurface_t LongLine(float shift) {
    bspwSurface_t s;
    s.shader = SH_CURVE;
    s.width = s.height = 3;
    const float xs[3] = {0, 100000, 100000};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
            s.points.push_back({shift + xs[i] + 3 * xs[j], 0, 0});
    return s;
}

TEST_F(cmPatchBuild, AMapsPatchWorkIsBoundedAndCopiesCostNothing) {
    // 70 copies of one: one record, built once.
    bspwMap_t map = CMT_ReferenceMap();
    map.surfaces.clear();
    for (auto &leaf : map.leafs)
        leaf.surfaces.clear();
    map.models[0].numSurfaces = 0;
    for (int k = 0; k < 70; k++)
        map.surfaces.push_back(LongLine(0));
    Load(map);
    const int64_t cellsOfOne = cmPatchWork.cells;
    EXPECT_GT(cellsOfOne, 8000);
    // Patches of their own pass the bound, and the map is refused.
    const int count = (int)(MAX_MAP_PATCH_CELLS / cellsOfOne) + 2;
    map.surfaces.clear();
    for (int k = 0; k < count; k++)
        map.surfaces.push_back(LongLine((float)k));
    ExpectDrop([&] { Load(map); }, "CM_GeneratePatchFacets: the map's patches refine to more than 131072 cells");
}

} // namespace

namespace {
// 1000 copies of the reference ridge in one leaf, under three shaders in turn: the first copies a solid
// mask meets are water, then the ridge alternates between the curve and the solid shader.
bspwMap_t ManyCopiesInOneLeaf() {
    bspwMap_t base = CMT_ReferenceMap();
    bspwMap_t map;
    map.shaders = base.shaders;
    map.brushes = {base.brushes[BR_FLOOR]};
    const int shaders[3] = {SH_CURVE, SH_SOLID, SH_WATER};
    for (int k = 0; k < 1000; k++) {
        map.surfaces.push_back(base.surfaces[1]);
        map.surfaces.back().shader = k < 10 ? SH_WATER : shaders[k % 3];
    }
    return map; // no tree: the writer's one leaf lists every brush and surface
}

struct sampleTrace_t {
    float3_t start, end;
    int shape; // 0 point, 1 box, 2 capsule
    int mask;
};

std::string Describe(const traceResult_t &tr) {
    char line[256];
    snprintf(line, sizeof(line), "%a %a %a %a %a %a %a %a %d %d %d %d", tr.fraction, tr.endPoint[0], tr.endPoint[1],
             tr.endPoint[2], tr.hitPlane.normal[0], tr.hitPlane.normal[1], tr.hitPlane.normal[2], tr.hitPlane.dist,
             tr.surfaceFlags, tr.contents, tr.startInSolid, tr.allInSolid);
    return line;
}

// Sweeps and position tests around the ridge, with each mask; returns the results and the patches swept.
std::vector<std::string> TraceAround(const std::vector<sampleTrace_t> &traces, std::vector<int> *swept) {
    const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    std::vector<std::string> out;
    for (const sampleTrace_t &t : traces) {
        traceResult_t tr;
        int before = statPatchTraces;
        CM_TraceBox(&tr, t.start, t.end, t.shape ? mins : nullptr, t.shape ? maxs : nullptr, 0, t.mask, t.shape == 2);
        swept->push_back(statPatchTraces - before);
        out.push_back(Describe(tr));
    }
    return out;
}
} // namespace

TEST_F(cmPatchBuild, CopiesOfOneGridAreTestedOncePerTraceWithTheResultsOfTestingEach) {
    std::vector<sampleTrace_t> traces;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> x(-20, 276), y(40, 232), z(-20, 200);
    const int masks[3] = {CMT_MASK_ALL, CONTENTS_SOLID, CONTENTS_WATER};
    for (int n = 0; n < 150; n++) {
        float3_t start = {x(rng), y(rng), z(rng)}, end = {x(rng), y(rng), z(rng)};
        for (int shape = 0; shape < 3; shape++)
            for (int mask : masks) {
                traces.push_back({{start[0], start[1], start[2]}, {end[0], end[1], end[2]}, shape, mask});
                if (n % 5 == 0) // a position test at the start
                    traces.push_back({{start[0], start[1], start[2]}, {start[0], start[1], start[2]}, shape, mask});
            }
    }
    // Far from the ridge (over the floor's other end): nothing to sweep.
    const size_t firstAway = traces.size();
    for (int shape = 0; shape < 3; shape++)
        traces.push_back({{-400, -400, 200}, {-300, -450, 40}, shape, CMT_MASK_ALL});

    Load(ManyCopiesInOneLeaf());
    ASSERT_EQ(cm.numSurfaces, 1000);
    ASSERT_EQ(cm.patches[999]->collision, cm.patches[0]->collision);
    std::vector<int> sweptShared;
    std::vector<std::string> shared = TraceAround(traces, &sweptShared);

    // The reference: every copy its own record, each tested by every trace that reaches it.
    cm_patchSharingOff = true;
    Load(ManyCopiesInOneLeaf());
    cm_patchSharingOff = false;
    ASSERT_NE(cm.patches[999]->collision, cm.patches[0]->collision);
    std::vector<int> sweptEach;
    std::vector<std::string> each = TraceAround(traces, &sweptEach);

    ASSERT_EQ(shared.size(), each.size());
    int hits = 0, swept = 0;
    for (size_t i = 0; i < each.size(); i++) {
        EXPECT_EQ(shared[i], each[i]) << i;
        EXPECT_LE(sweptShared[i], 1) << i;
        hits += each[i].rfind("0x1p+0 ", 0) != 0;
        swept += sweptShared[i];
    }
    EXPECT_GT(hits, 200);
    EXPECT_GT(swept, 200);
    for (size_t i = firstAway; i < traces.size(); i++) {
        EXPECT_EQ(sweptShared[i], 0) << i;
        EXPECT_EQ(sweptEach[i], 0) << i;
    }
    // A sweep along the ridge's crest reaches every copy: once shared, 1000 (or the mask's share) apart.
    std::vector<sampleTrace_t> crest = {{{8, 136, 200}, {368, 136, 0}, 1, CONTENTS_SOLID}};
    std::vector<int> crestShared, crestEach;
    TraceAround(crest, &crestEach);
    Load(ManyCopiesInOneLeaf());
    TraceAround(crest, &crestShared);
    EXPECT_EQ(crestShared[0], 1);
    EXPECT_EQ(crestEach[0], 1000 - 10 - 330);
}
