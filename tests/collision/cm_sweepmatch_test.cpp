// Sweeps through the node tree with the leaf loops' and the facets' shortcuts, against the same sweeps
// with every brush whose bounds they touch swept and every facet of a patch they reach tested, and
// against the brute-force reference of the same brushes in one leaf. Results agree to the byte.
#include "cm_fixture.h"

#include <random>

#include "collision/cm_patch.h"

namespace {

using cmSweepMatch = cmFixture_t;

// 1000 boxes over a 4096-unit cube, every third with a sloped seventh side; a few brushes whose first six
// sides are not the axial faces in order; curved patches between them if asked for.
bspwMap_t CrowdedMap(bool oneLeaf, bool patches) {
    bspwMap_t m;
    m.shaders = {{"textures/solid", 0, CONTENTS_SOLID},
                 {"textures/water", SF_WATER, CONTENTS_WATER},
                 {"textures/curve", SF_CURVE, CONTENTS_SOLID}};
    std::mt19937 rng(4096);
    std::uniform_real_distribution<float> pos(-2048, 2048), size(8, 300);
    for (int i = 0; i < 1000; i++) {
        bspwVec_t mins = {pos(rng), pos(rng), pos(rng)}, maxs;
        for (int a = 0; a < 3; a++)
            maxs[a] = mins[a] + size(rng);
        bspwBrush_t b = Bspw_BoxBrush(mins, maxs, i % 7 == 0 ? 1 : 0);
        if (i % 3 == 0) {
            const float n[3] = {0.6f, -0.48f, 0.64f};
            b.sides.push_back({{n[0], n[1], n[2]}, n[0] * maxs[0] + n[1] * mins[1] + n[2] * maxs[2] - 20, 0});
        }
        m.brushes.push_back(b);
    }
    for (int n = 0; n < (patches ? 40 : 0); n++) {
        bspwSurface_t s;
        s.shader = 2;
        s.width = 5;
        s.height = 3;
        float x0 = pos(rng), y0 = pos(rng), z0 = pos(rng);
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 5; i++)
                s.points.push_back({x0 + 160.0f * i, y0 + 320.0f * j, z0 + ((i & 1) ? 200.0f : 0.0f)});
        m.surfaces.push_back(s);
    }
    if (!oneLeaf)
        Bspw_BuildTree(m, 4);
    // odd side orders, after the tree is placed: the loaded bounds are no longer the brush's faces
    for (size_t i = 0; i < m.brushes.size(); i += 50)
        std::swap(m.brushes[i].sides[0], m.brushes[i].sides[3]);
    return m;
}

struct sweep_t {
    float3_t start, end;
    float3_t mins, maxs;
    int capsule, mask;
};

// Sight lines, shots across the whole cube, short moves and position tests, with a point, a 15-unit box,
// a player box and a capsule.
std::vector<sweep_t> Sweeps() {
    std::vector<sweep_t> out;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-2100, 2100), unit(-1, 1), len(8, 2000);
    const float shapes[4][6] = {{0, 0, 0, 0, 0, 0},
                                {-7.5f, -7.5f, -7.5f, 7.5f, 7.5f, 7.5f},
                                {-15, -15, -24, 15, 15, 32},
                                {-15, -15, -24, 15, 15, 32}};
    for (int n = 0; n < 1000; n++) {
        sweep_t s{};
        float d[3] = {unit(rng), unit(rng), unit(rng)};
        float l = n % 5 == 0 ? 6000 : len(rng);
        for (int a = 0; a < 3; a++) {
            s.start[a] = pos(rng);
            s.end[a] = n % 11 == 0 ? s.start[a] : s.start[a] + d[a] * l;
        }
        if (n % 13 == 0) // along an axis
            for (int a = 1; a < 3; a++)
                s.end[a] = s.start[a];
        int shape = n % 4;
        for (int a = 0; a < 3; a++) {
            s.mins[a] = shapes[shape][a];
            s.maxs[a] = shapes[shape][3 + a];
        }
        s.capsule = shape == 3;
        s.mask = n % 9 == 0 ? CONTENTS_WATER : CONTENTS_SOLID | CONTENTS_WATER;
        out.push_back(s);
    }
    return out;
}

std::vector<traceResult_t> SweepAll(const std::vector<sweep_t> &sweeps, int *swept) {
    std::vector<traceResult_t> out;
    int before = statBrushTraces;
    for (const sweep_t &s : sweeps) {
        traceResult_t tr;
        memset(&tr, 0, sizeof(tr));
        CM_TraceBox(&tr, s.start, s.end, s.mins, s.maxs, 0, s.mask, s.capsule);
        out.push_back(tr);
    }
    *swept = statBrushTraces - before;
    return out;
}

} // namespace

TEST_F(cmSweepMatch, TreeSweepsGiveTheBruteForceResults) {
    const std::vector<sweep_t> sweeps = Sweeps();
    Load(CrowdedMap(false, false));
    int sweptTree = 0, sweptAll = 0, sweptReference = 0;
    std::vector<traceResult_t> tree = SweepAll(sweeps, &sweptTree);
    cm_sweepShortcutsOff = true;
    std::vector<traceResult_t> everyBrush = SweepAll(sweeps, &sweptAll);
    Load(CrowdedMap(true, false));
    std::vector<traceResult_t> reference = SweepAll(sweeps, &sweptReference);
    cm_sweepShortcutsOff = false;

    int hits = 0, startSolid = 0;
    for (size_t i = 0; i < sweeps.size(); i++) {
        EXPECT_EQ(memcmp(&tree[i], &reference[i], sizeof(traceResult_t)), 0)
            << i << ": fraction " << tree[i].fraction << " against " << reference[i].fraction;
        EXPECT_EQ(memcmp(&everyBrush[i], &reference[i], sizeof(traceResult_t)), 0) << i;
        hits += reference[i].fraction < 1;
        startSolid += reference[i].startInSolid;
    }
    // Enough of every outcome, and the segment test spared sweeps the bounds test let through.
    EXPECT_GT(hits, 150);
    EXPECT_GT(startSolid, 10);
    EXPECT_LT(sweptTree * 2, sweptAll);
    EXPECT_LE(sweptAll, sweptReference);
}

// With patches the order of brushes and patches counts (a point trace meets a facet by where it crosses
// the facet's plane), so the reference is the same tree without the shortcuts.
TEST_F(cmSweepMatch, SweepsAmongPatchesGiveTheResultsOfTestingEveryFacet) {
    const std::vector<sweep_t> sweeps = Sweeps();
    Load(CrowdedMap(false, true));
    int sweptTree = 0, sweptAll = 0;
    std::vector<traceResult_t> tree = SweepAll(sweeps, &sweptTree);
    cm_sweepShortcutsOff = true;
    std::vector<traceResult_t> everyFacet = SweepAll(sweeps, &sweptAll);
    cm_sweepShortcutsOff = false;
    int curveHits = 0;
    for (size_t i = 0; i < sweeps.size(); i++) {
        EXPECT_EQ(memcmp(&tree[i], &everyFacet[i], sizeof(traceResult_t)), 0)
            << i << ": fraction " << tree[i].fraction << " against " << everyFacet[i].fraction;
        curveHits += everyFacet[i].fraction < 1 && everyFacet[i].surfaceFlags == SF_CURVE;
    }
    EXPECT_GT(curveHits, 30);
}

namespace {
// Sweeps among a level's open spots: sight lines of a 15-unit box and of a point, 2000-unit player moves,
// capsule moves, position tests, sweeps out of and within the floor, other masks and long shots.
std::vector<sweep_t> SpotSweeps(const std::vector<bspwVec_t> &spots) {
    std::vector<sweep_t> out;
    std::mt19937 rng(23);
    std::uniform_int_distribution<size_t> pick(0, spots.size() - 1);
    std::uniform_real_distribution<float> unit(-1, 1);
    const float sight[6] = {-7.5f, -7.5f, -7.5f, 7.5f, 7.5f, 7.5f}, player[6] = {-15, -15, -24, 15, 15, 32};
    for (int n = 0; n < 1200; n++) {
        sweep_t s{};
        const bspwVec_t &a = spots[pick(rng)], &b = spots[pick(rng)];
        float d[3] = {unit(rng), unit(rng), 0.15f * unit(rng)};
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        int kind = n % 8;
        const float *box = kind == 1 || kind == 7 ? nullptr : kind == 0 || kind == 6 ? sight : player;
        float reach = kind == 7 ? 8192 : kind == 3 ? 600 : 2000;
        for (int i = 0; i < 3; i++) {
            s.start[i] = a[i];
            s.end[i] = kind == 0 || kind == 1 || kind == 6 ? b[i] : kind == 4 ? a[i] : a[i] + d[i] / len * reach;
            s.mins[i] = box ? box[i] : 0;
            s.maxs[i] = box ? box[3 + i] : 0;
        }
        if (kind == 5) { // from within the floor: out of it, or along inside it
            s.start[2] = -8;
            if (n % 16 == 5)
                s.end[2] = -8;
            s.mins[2] = s.maxs[2] = 0;
        }
        s.capsule = kind == 3;
        s.mask = kind == 6 ? (n % 16 == 6 ? CONTENTS_WATER : 0x10000) : -1;
        out.push_back(s);
    }
    return out;
}

struct sweepRun_t {
    std::vector<traceResult_t> results;
    std::vector<const patchFacet_t *> debugFacets; // the debug selection after each sweep
    int brushesSwept = 0;
};

sweepRun_t SweepRun(const std::vector<sweep_t> &sweeps, bool shortcuts) {
    sweepRun_t run;
    cm_sweepShortcutsOff = !shortcuts;
    CM_ResetPatchDebug();
    int before = statBrushTraces;
    for (const sweep_t &s : sweeps) {
        traceResult_t tr;
        memset(&tr, 0, sizeof(tr));
        CM_TraceBox(&tr, s.start, s.end, s.mins, s.maxs, 0, s.mask, s.capsule);
        run.results.push_back(tr);
        run.debugFacets.push_back(cmDebugFacet);
    }
    run.brushesSwept = statBrushTraces - before;
    cm_sweepShortcutsOff = false;
    return run;
}

struct shapeCase_t {
    const char *what;
    std::function<bspwLevel_t()> make; // spots empty: sweeps over the whole cube
    bool brushTrees, surfaceTrees, facetTrees;
};

bspwLevel_t Spotless(bspwMap_t m) { return {std::move(m), {}}; }

// Places over the reference map's floor, in the open or not.
bspwLevel_t ReferenceWithSpots() {
    bspwLevel_t level{CMT_ReferenceMap(), {}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> across(-500, 500), up(1, 240);
    for (int n = 0; n < 64; n++)
        level.spots.push_back({across(rng), across(rng), up(rng)});
    return level;
}

// Copies of one curved patch in one leaf, some with other contents, among brushes: the copies share one
// collision record, tested once per trace.
bspwLevel_t PatchCopies() {
    bspwLevel_t level;
    bspwMap_t &m = level.map;
    m.shaders = {{"textures/solid", 0, CONTENTS_SOLID},
                 {"textures/curve", SF_CURVE, CONTENTS_SOLID},
                 {"textures/water", SF_WATER, CONTENTS_WATER}};
    for (int i = 0; i < 20; i++) {
        float x = 32.0f * (float)i;
        m.brushes.push_back(Bspw_BoxBrush({x, -40, 0}, {x + 16, -24, 200}, 0));
    }
    for (int n = 0; n < 40; n++) {
        bspwSurface_t s;
        s.shader = n % 4 == 3 ? 2 : 1;
        s.width = s.height = 5;
        for (int v = 0; v < 5; v++)
            for (int u = 0; u < 5; u++)
                s.points.push_back({160.0f * (float)u, 160.0f * (float)v, (u & 1) * 96.0f + (v & 1) * 96.0f});
        m.surfaces.push_back(s);
    }
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> across(-100, 740), up(-50, 300);
    for (int n = 0; n < 64; n++)
        level.spots.push_back({across(rng), across(rng), up(rng)});
    return level;
}

const shapeCase_t shapeCases[] = {
    {"reference map", ReferenceWithSpots, false, false, false},
    {"crowded cube under a tree", [] { return Spotless(CrowdedMap(false, false)); }, false, false, false},
    {"crowded cube in one leaf", [] { return Spotless(CrowdedMap(true, false)); }, true, false, false},
    {"crowded cube with patches in one leaf", [] { return Spotless(CrowdedMap(true, true)); }, true, true, false},
    {"copies of one patch in one leaf", PatchCopies, true, true, true},
    {"level of crowded leafs", [] { return Bspw_GenerateLevel(bspwLevelShape_t::crowdedLeafs, 1); }, true, false,
     false},
    {"level of curved patches", [] { return Bspw_GenerateLevel(bspwLevelShape_t::curvedPatches, 1); }, true, true,
     true},
};
} // namespace

// The leafs' and patches' trees, the nearest-first walk and the reach tests against the plain loops over
// every brush and facet: every result byte and the patch debug selection agree, on maps of every shape.
TEST_F(cmSweepMatch, TreesGiveThePlainLoopsResultsOnEveryShape) {
    for (const shapeCase_t &c : shapeCases) {
        SCOPED_TRACE(c.what);
        bspwLevel_t level = c.make();
        Load(level.map);
        int brushTrees = 0, surfaceTrees = 0, facetTrees = 0;
        for (int l = 0; l < cm.numLeafs; l++) {
            brushTrees += cm.leafTrees[l].brushes != nullptr;
            surfaceTrees += cm.leafTrees[l].surfaces != nullptr;
        }
        for (int p = 0; p < cm.numSurfaces; p++)
            facetTrees += cm.patches[p] && cm.patches[p]->collision->facetTree;
        EXPECT_EQ(brushTrees > 0, c.brushTrees);
        EXPECT_EQ(surfaceTrees > 0, c.surfaceTrees);
        EXPECT_EQ(facetTrees > 0, c.facetTrees);

        const std::vector<sweep_t> sweeps = level.spots.empty() ? Sweeps() : SpotSweeps(level.spots);
        sweepRun_t fast = SweepRun(sweeps, true), plain = SweepRun(sweeps, false);
        int hits = 0, inside = 0, differ = 0;
        for (size_t i = 0; i < sweeps.size(); i++) {
            if (memcmp(&fast.results[i], &plain.results[i], sizeof(traceResult_t)) && differ++ < 5)
                ADD_FAILURE() << "sweep " << i << ": fraction " << fast.results[i].fraction << " against "
                              << plain.results[i].fraction;
            EXPECT_EQ(fast.debugFacets[i], plain.debugFacets[i]) << i;
            hits += plain.results[i].fraction < 1;
            inside += plain.results[i].startInSolid;
        }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(hits, (int)sweeps.size() / 10);
        EXPECT_GT(inside, 10);
        if (c.brushTrees) {
            EXPECT_LT(fast.brushesSwept * 2, plain.brushesSwept);
        }
    }
}
