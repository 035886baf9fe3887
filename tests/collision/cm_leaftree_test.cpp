// The box trees over long leaf lists and facet lists: their shape, the walk's order, the bound on what a
// hostile map can make them hold, and the order of the lists deciding ties as the plain loops do.
#include "cm_fixture.h"

#include <cmath>
#include <random>

#include "collision/cm_patch.h"

namespace {
using cmLeafTree = cmFixture_t;

struct treeCheck_t {
    int depth = 0;
    std::vector<int> seen; // times each entry is in a bucket
};

// Every entry in exactly one bucket, every node's box around its entries, depth counted.
void CMT_CheckNode(const boxTree_t *t, const boxTreeItem_t *items, int node, int depth, treeCheck_t &c) {
    ASSERT_GE(node, 0);
    ASSERT_LT(node, t->numNodes);
    const boxTreeNode_t &n = t->nodes[node];
    c.depth = std::max(c.depth, depth);
    if (n.count) {
        for (int e = n.first; e < n.first + n.count; e++) {
            int k = t->order[e];
            c.seen[(size_t)k]++;
            const boxTreeItem_t &it = items[k];
            EXPECT_EQ(n.contents & it.contents, it.contents);
            if (n.axial) {
                EXPECT_TRUE(it.axial);
            }
            for (int a = 0; a < 3; a++) {
                bool nan = std::isnan(it.mins[a]) || std::isnan(it.maxs[a]);
                EXPECT_TRUE(nan ? n.mins[a] == -INFINITY && n.maxs[a] == INFINITY
                                : n.mins[a] <= it.mins[a] && n.maxs[a] >= it.maxs[a]);
            }
        }
        return;
    }
    for (int child = 0; child < 2; child++) {
        const boxTreeNode_t &ch = t->nodes[n.first + child];
        for (int a = 0; a < 3; a++) {
            EXPECT_LE(n.mins[a], ch.mins[a]);
            EXPECT_GE(n.maxs[a], ch.maxs[a]);
        }
        EXPECT_EQ(n.contents & ch.contents, ch.contents);
        CMT_CheckNode(t, items, n.first + child, depth + 1, c);
    }
}

std::vector<boxTreeItem_t> CMT_RandomItems(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-4000, 4000), size(1, 300);
    std::vector<boxTreeItem_t> items((size_t)count);
    for (boxTreeItem_t &it : items) {
        for (int a = 0; a < 3; a++) {
            it.mins[a] = pos(rng);
            it.maxs[a] = it.mins[a] + size(rng);
        }
        it.contents = 1 << (rng() % 4);
        it.axial = rng() % 8 != 0;
    }
    return items;
}

struct itemsCase_t {
    const char *what;
    std::function<std::vector<boxTreeItem_t>()> make;
};

const itemsCase_t itemsCases[] = {
    {"one box", [] { return CMT_RandomItems(1, 1); }},
    {"a bucket", [] { return CMT_RandomItems(BOX_TREE_BUCKET, 2); }},
    {"a bucket and one", [] { return CMT_RandomItems(BOX_TREE_BUCKET + 1, 3); }},
    {"scattered boxes", [] { return CMT_RandomItems(3000, 4); }},
    {"one box 20000 times", [] { return std::vector<boxTreeItem_t>(20000, CMT_RandomItems(1, 5)[0]); }},
    {"a line of growing boxes", [] {
         std::vector<boxTreeItem_t> items(5000);
         for (size_t i = 0; i < items.size(); i++)
             items[i] = {{0, 0, 0}, {(float)i * (float)i, 1, 1}, 1, 1};
         return items;
     }},
    {"boxes that are not numbers or are infinite", [] {
         std::vector<boxTreeItem_t> items = CMT_RandomItems(400, 6);
         for (size_t i = 0; i < items.size(); i += 3)
             items[i].mins[i % 3] = NAN;
         for (size_t i = 1; i < items.size(); i += 7)
             items[i].maxs[i % 3] = INFINITY;
         for (size_t i = 2; i < items.size(); i += 11)
             items[i].mins[0] = items[i].maxs[0] = 3e38f;
         return items;
     }},
};
} // namespace

TEST_F(cmLeafTree, EveryEntryIsInOneBucketAtABoundedDepth) {
    for (const itemsCase_t &c : itemsCases) {
        SCOPED_TRACE(c.what);
        std::vector<boxTreeItem_t> items = c.make();
        const boxTree_t *t = CM_BuildBoxTree(items.data(), (int)items.size(), nullptr, (int)items.size());
        ASSERT_EQ(t->numEntries, (int)items.size());
        treeCheck_t check;
        check.seen.assign(items.size(), 0);
        CMT_CheckNode(t, items.data(), 0, 0, check);
        for (size_t k = 0; k < items.size(); k++)
            EXPECT_EQ(check.seen[k], 1) << k;
        EXPECT_LT(check.depth, BOX_TREE_DEPTH);
        if (items.size() > 1000) {
            EXPECT_LE(check.depth, 40);
        }
    }
    // A list whose every entry was left out (no contents, or repeats) gets no tree.
    EXPECT_EQ(CM_BuildBoxTree(nullptr, 0, nullptr, 20), nullptr);
}

// The walk hands out what the test lets through in list order, stops when asked, and leaves its bits
// clear for the next walk either way.
TEST_F(cmLeafTree, WalkVisitsInListOrderAndLeavesItsBitsClear) {
    std::vector<boxTreeItem_t> items = CMT_RandomItems(700, 9);
    const boxTree_t *t = CM_BuildBoxTree(items.data(), (int)items.size(), nullptr, (int)items.size());
    std::vector<uint64_t> bits(items.size() / 64 + 1, 0);
    const float lo[3] = {-1500, -1500, -4000}, hi[3] = {500, 800, 4000};
    auto outside = [&](const float *mins, const float *maxs) {
        for (int a = 0; a < 3; a++)
            if (mins[a] > hi[a] || maxs[a] < lo[a])
                return true;
        return false;
    };
    std::vector<int> expected;
    for (int k = 0; k < (int)items.size(); k++)
        if (!outside(items[(size_t)k].mins, items[(size_t)k].maxs))
            expected.push_back(k);
    ASSERT_GT(expected.size(), 20u);
    for (size_t stopAfter : {expected.size(), (size_t)7, (size_t)1}) {
        std::vector<int> visited;
        CM_WalkBoxTree(
            t, bits.data(), [&](const boxTreeNode_t &n) { return outside(n.mins, n.maxs); },
            [&](int k) {
                if (!outside(items[(size_t)k].mins, items[(size_t)k].maxs))
                    visited.push_back(k);
                return visited.size() < stopAfter;
            });
        EXPECT_EQ(visited, std::vector<int>(expected.begin(), expected.begin() + (long)stopAfter));
        for (uint64_t w : bits)
            EXPECT_EQ(w, 0u);
    }
}

namespace {
// The leaf-brush and leaf lumps written by hand: `count` leafs, leaf i listing `listed(i)` entries from
// `first(i)` of a list of `entries` leaf brushes (brush e % brushes).
bspwMap_t CMT_OverlappingLeafs(int brushes, int entries, int count, const std::function<int(int)> &first,
                               const std::function<int(int)> &listed) {
    bspwMap_t m;
    m.shaders = {{"textures/solid", 0, CONTENTS_SOLID}};
    for (int i = 0; i < brushes; i++) {
        float x = (float)(i % 40) * 50, y = (float)(i / 40) * 50;
        m.brushes.push_back(Bspw_BoxBrush({x, y, 0}, {x + 20, y + 20, 40}, 0));
    }
    std::vector<uint8_t> leafBrushes, leafs;
    auto put = [](std::vector<uint8_t> &out, int32_t v) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    for (int e = 0; e < entries; e++)
        put(leafBrushes, e % brushes);
    for (int i = 0; i < count; i++) {
        const int32_t rec[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first(i), listed(i)};
        for (int32_t v : rec)
            put(leafs, v);
    }
    m.lumpOverride[6] = leafBrushes;
    m.lumpOverride[4] = leafs;
    return m;
}

struct overlapCase_t {
    const char *what;
    int brushes, entries, leafs;
    std::function<int(int)> first, listed;
    int64_t treeEntries; // what the trees hold
};

const overlapCase_t overlapCases[] = {
    // an honest map: one list per leaf, side by side
    {"lists side by side", 400, 400, 20, [](int i) { return i * 20; }, [](int) { return 20; }, 400},
    // every leaf naming one list: one tree for all
    {"every leaf the same list", 800, 800, 5000, [](int) { return 0; }, [](int) { return 800; }, 800},
    // each leaf a list one entry shorter than the last: half a million entries named, trees up to the list
    {"nested lists", 1000, 1000, 1000, [](int i) { return i; }, [](int i) { return 1000 - i; }, 1000},
    // one brush over and over: each tree holds it once
    {"one brush listed over and over", 1, 1000, 20, [](int i) { return i * 50; }, [](int) { return 50; }, 20},
};
} // namespace

// However the leafs' ranges overlap, the trees hold no more entries than the lists (a brush listed again in
// a leaf once), and the leafs left without one sweep as the others do.
TEST_F(cmLeafTree, TreesHoldNoMoreThanTheListsWhateverTheLeafsName) {
    for (const overlapCase_t &c : overlapCases) {
        SCOPED_TRACE(c.what);
        Load(CMT_OverlappingLeafs(c.brushes, c.entries, c.leafs, c.first, c.listed));
        EXPECT_LE(cm.treeEntries, c.treeEntries);
        EXPECT_GE(cm.treeEntries, c.treeEntries * 9 / 10);
        int withTree = 0;
        for (int l = 0; l < cm.numLeafs; l++)
            withTree += cm.leafTrees[l].brushes != nullptr;
        EXPECT_GT(withTree, 0);
        // sweeps across the brushes, with the trees and without
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> x(-100, 2100), z(-20, 60);
        for (int n = 0; n < 200; n++) {
            float3_t a = {x(rng), x(rng), z(rng)}, b = {x(rng), x(rng), z(rng)};
            float3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
            traceResult_t fast, plain;
            memset(&fast, 0, sizeof(fast));
            memset(&plain, 0, sizeof(plain));
            CM_TraceBox(&fast, a, b, mins, maxs, 0, -1, 0);
            cm_sweepShortcutsOff = true;
            CM_TraceBox(&plain, a, b, mins, maxs, 0, -1, 0);
            cm_sweepShortcutsOff = false;
            EXPECT_EQ(memcmp(&fast, &plain, sizeof(fast)), 0) << n;
        }
    }
}

namespace {
// One leaf of many brushes whose order decides: two walls of different depths on the same plane with
// different surface flags, thin slabs at the far end of a long block the sweeps start in, listed before
// it, and filler around the far half, so that only the block's part of the leaf's tree holds the start.
enum : int { OB_SLAB0, OB_SLAB1, OB_SLAB2, OB_BLOCK, OB_WALL_A, OB_WALL_B, OB_FILLER };

bspwMap_t CMT_OrderMap(bool wallBFirst) {
    bspwMap_t m;
    m.shaders = {{"textures/solid", 0, CONTENTS_SOLID},
                 {"textures/floortop", SF_FLOORTOP, CONTENTS_SOLID},
                 {"textures/slope", SF_SLOPE, CONTENTS_SOLID},
                 {"textures/wall", SF_WALL, CONTENTS_WATER}};
    for (float x : {800.0f, 804.0f, 812.0f})
        m.brushes.push_back(Bspw_BoxBrush({x, -64, -64}, {x + 2, 64, 64}, 3));
    m.brushes.push_back(Bspw_BoxBrush({-1000, -64, -64}, {1000, 64, 64}, 0));
    m.brushes.push_back(Bspw_BoxBrush({1200, -64, -64}, {1216, 64, 64}, 1));
    m.brushes.push_back(Bspw_BoxBrush({1200, -64, -64}, {1600, 64, 64}, 2));
    for (int i = 0; i < 40; i++) {
        float x = 30.0f * (float)i, y = i % 2 ? 100.0f : -112.0f;
        m.brushes.push_back(Bspw_BoxBrush({x, y, -64}, {x + 12, y + 12, 64}, 0));
        // beside wall A only, so that the two walls fall apart in the tree
        float ay = 70.0f + 10.0f * (float)(i % 8);
        m.brushes.push_back(Bspw_BoxBrush({1204, i % 2 ? ay : -ay - 8, -64}, {1212, i % 2 ? ay + 8 : -ay, 64}, 0));
    }
    bspwLeaf_t leaf;
    for (int i = OB_FILLER; i < OB_FILLER + 40; i++)
        leaf.brushes.push_back(i);
    for (int b : {OB_SLAB0, OB_SLAB1, OB_SLAB2, OB_BLOCK})
        leaf.brushes.push_back(b);
    for (int b : wallBFirst ? std::vector<int>{OB_WALL_B, OB_WALL_A} : std::vector<int>{OB_WALL_A, OB_WALL_B})
        leaf.brushes.push_back(b);
    leaf.brushes.push_back(OB_WALL_A); // listed twice
    for (int i = OB_FILLER + 40; i < OB_FILLER + 80; i++)
        leaf.brushes.push_back(i);
    m.leafs = {leaf};
    bspwNode_t n;
    n.normal = {1, 0, 0};
    n.dist = -65536;
    n.children[0] = n.children[1] = -1;
    m.nodes = {n};
    return m;
}

struct orderCase_t {
    const char *what;
    bool wallBFirst;
    float3_t start, end;
    float box; // half size; 0 for a point
    int mask;
    // expected
    int allSolid, startSolid;
    double fraction;
    float normalX, dist;
    int surfaceFlags, contents;
};

const orderCase_t orderCases[] = {
    // Never leaving the block: the fraction is 0 and the contents the block's, but the hit plane and its
    // flags stay those of the first slab the sweep met before the block in the list.
    {"point within the block, slabs listed first", false, {-900, 0, 0}, {900, 0, 0}, 0, -1, 1, 1, 0, -1, -800,
     SF_WALL, CONTENTS_SOLID},
    {"box within the block", false, {-900, 0, 0}, {900, 0, 0}, 2, -1, 1, 1, 0, -1, -800, SF_WALL, CONTENTS_SOLID},
    // out of the block: the slabs first, the walls behind them never reached
    {"point out of the block", false, {-900, 0, 0}, {1300, 0, 0}, 0, -1, 0, 1, (1700 - 0.125) / 2200, -1, -800,
     SF_WALL, CONTENTS_WATER},
    // the two walls on one plane: the first listed gives the flags
    {"onto the walls, wall A listed first", false, {1100, 0, 0}, {1400, 0, 0}, 0, CONTENTS_SOLID, 0, 0,
     (100 - 0.125) / 300, -1, -1200, SF_FLOORTOP, CONTENTS_SOLID},
    {"onto the walls, wall B listed first", true, {1100, 0, 0}, {1400, 0, 0}, 0, CONTENTS_SOLID, 0, 0,
     (100 - 0.125) / 300, -1, -1200, SF_SLOPE, CONTENTS_SOLID},
    {"box onto the walls, wall B listed first", true, {1100, 0, 0}, {1400, 0, 0}, 8, CONTENTS_SOLID, 0, 0,
     (92 - 0.125) / 300, -1, -1200, SF_SLOPE, CONTENTS_SOLID},
};
} // namespace

// Ties and the fields a sweep that never leaves a brush keeps come from the list's order; the tree's
// walk gives them as the plain loop does.
TEST_F(cmLeafTree, TheListsOrderDecidesWithTheTreesAsWithout) {
    for (const orderCase_t &c : orderCases) {
        SCOPED_TRACE(c.what);
        Load(CMT_OrderMap(c.wallBFirst));
        ASSERT_NE(cm.leafTrees[0].brushes, nullptr);
        float3_t mins = {-c.box, -c.box, -c.box}, maxs = {c.box, c.box, c.box};
        traceResult_t runs[2];
        for (int pass = 0; pass < 2; pass++) {
            cm_sweepShortcutsOff = pass == 1;
            memset(&runs[pass], 0, sizeof(traceResult_t));
            CM_TraceBox(&runs[pass], c.start, c.end, mins, maxs, 0, c.mask, 0);
        }
        cm_sweepShortcutsOff = false;
        const traceResult_t &tr = runs[0];
        EXPECT_EQ(memcmp(&runs[0], &runs[1], sizeof(traceResult_t)), 0);
        EXPECT_EQ(tr.allInSolid, c.allSolid);
        EXPECT_EQ(tr.startInSolid, c.startSolid);
        EXPECT_NEAR(tr.fraction, c.fraction, 1e-6);
        EXPECT_EQ(tr.hitPlane.normal[0], c.normalX);
        EXPECT_EQ(tr.hitPlane.dist, c.dist);
        EXPECT_EQ(tr.surfaceFlags, c.surfaceFlags);
        EXPECT_EQ(tr.contents, c.contents);
    }
}

// An inline model of many brushes has its own trees, found from its leaf: its sweeps, moves and position
// tests, in place and moved and turned, give the plain loops' results, and fewer brushes are swept.
TEST_F(cmLeafTree, AModelOfManyBrushesSweepsThroughItsOwnTree) {
    bspwMap_t m = CMT_OrderMap(false);
    int brushes = (int)m.brushes.size();
    bspwModel_t world, mover;
    world.mins = {-1000, -200, -64};
    world.maxs = {1600, 200, 64};
    world.numBrushes = OB_FILLER;
    mover.mins = {0, -200, -64};
    mover.maxs = {1220, 200, 64};
    mover.firstBrush = OB_FILLER;
    mover.numBrushes = brushes - OB_FILLER;
    m.models = {world, mover};
    m.leafs[0].brushes.clear();
    for (int b = 0; b < OB_FILLER; b++)
        m.leafs[0].brushes.push_back(b);
    Load(m);
    ASSERT_EQ(CM_InlineModelCount(), 2);
    EXPECT_EQ(cm.leafTrees[0].brushes, nullptr);
    ASSERT_NE(cm.models[1].trees.brushes, nullptr);
    EXPECT_EQ(&CM_LeafTrees(&cm.models[1].leaf), &cm.models[1].trees);
    EXPECT_EQ(&CM_LeafTrees(&cm.leafs[0]), &cm.leafTrees[0]);
    clipHandle_t model = CM_InlineModel(1);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> x(-100, 1300), y(-150, 150), z(-80, 80);
    const float3_t origins[] = {{0, 0, 0}, {40, -30, 8}}, angles[] = {{0, 0, 0}, {0, 30, 0}};
    int hits = 0, inside = 0;
    int64_t sweptFast = 0, sweptPlain = 0;
    for (int n = 0; n < 400; n++) {
        float3_t a = {x(rng), y(rng), z(rng)}, b = {x(rng), y(rng), z(rng)};
        if (n % 5 == 4)
            CM_Copy(a, b); // a position test
        float half = n % 3 == 0 ? 0.0f : n % 3 == 1 ? 7.5f : 15.0f;
        float3_t mins = {-half, -half, -half}, maxs = {half, half, half};
        int turned = n % 2;
        traceResult_t runs[2];
        for (int pass = 0; pass < 2; pass++) {
            cm_sweepShortcutsOff = pass == 1;
            memset(&runs[pass], 0, sizeof(traceResult_t));
            int before = statBrushTraces;
            CM_TraceBoxInModel(&runs[pass], a, b, mins, maxs, model, -1, origins[turned], angles[turned], 0);
            (pass ? sweptPlain : sweptFast) += statBrushTraces - before;
        }
        cm_sweepShortcutsOff = false;
        EXPECT_EQ(memcmp(&runs[0], &runs[1], sizeof(traceResult_t)), 0) << n;
        hits += runs[1].fraction < 1;
        inside += runs[1].startInSolid;
    }
    EXPECT_GT(hits, 40);
    EXPECT_GT(inside, 10);
    EXPECT_LT(sweptFast * 2, sweptPlain);
}
