// Traces per second on generated maps, against a brute-force test of every brush, or the trace code as it
// was, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "bspwriter.h"
#include "collision/cm_local.h"
#include "collision/cm_patch.h"

#include "bench_cm_baseline.h"

namespace {
// Builds synthetic maps in memory, loads them through the collision loader and times traces, leaf
// lookups, patch generation and map loading, with counterpart rows for comparison. The loaders
// start the engine if need be, put a map in place and note in world.loaded which one is resident.
// Segments and the maps built here come from fixed seeds, so a row and its counterpart see the
// same input. The switches cm_planeIndexOff, cm_patchSharingOff and cm_sweepShortcutsOff are
// globals; whoever sets one turns it off again before returning, or later rows would be measured
// in the wrong mode.
enum class layout_t { tree, allInOneLeaf };

// Boxes scattered over a 16384-unit cube, a quarter of them with a sloped seventh side.
bspwMap_t BENCH_BrushMap(int brushes, layout_t layout) {
    bspwMap_t m;
    m.shaders = {{"textures/solid", 0, 1}};
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(-8000, 8000), size(16, 256);
    for (int i = 0; i < brushes; i++) {
        // A braced list is evaluated left to right, so the three draws land in x, y, z order; as
        // plain function arguments their order would be left open.
        bspwVec_t mins = {pos(rng), pos(rng), pos(rng)}, maxs;
        for (int a = 0; a < 3; a++)
            maxs[a] = mins[a] + size(rng);
        bspwBrush_t b = Bspw_BoxBrush(mins, maxs, 0);
        if (i % 4 == 0) {
            bspwVec_t n = {0.6f, 0, 0.8f};
            // The normal has length 1 (0.36 + 0.64). The plane lies 8 units inside the box's upper
            // +x edge and shaves it off: with maxs x 100 and z 200 the edge is at 60 + 160 = 220
            // and the plane at 212. The smallest box, 16 on a side, spans 22.4 units along this
            // normal, so the cut never swallows a brush.
            b.sides.push_back({n, 0.6f * maxs[0] + 0.8f * maxs[2] - 8, 0});
        }
        m.brushes.push_back(b);
    }
    if (layout == layout_t::tree)
        Bspw_BuildTree(m, 4);
    return m; // allInOneLeaf: the writer's single leaf lists every brush
}

// Outlives the single benchmark, because the library may call a benchmark function several times
// while it settles on an iteration count, and the startup calls must run once per process.
struct benchWorld_t {
    bool started = false;
    // Key of the resident map, -1 for none that can be reused. Brush maps take 2n or 2n + 1, the
    // patch map -2 and -3, the copies -10 and -11, the real-size map -20, the levels -30 and -31;
    // a new loader needs a key outside these.
    int loaded = -1;
};
benchWorld_t world;

// Makes the asked-for brush map the resident one and does nothing if it already is. The other
// loaders call it first too, for the engine startup, and then replace its map with their own.
void BENCH_Load(int brushes, layout_t layout) {
    if (!world.started) {
        Z_StartupSmall();
        Z_StartupMain(64);
        Cvar_Startup();
        Hunk_Startup(256);
        world.started = true;
    }
    // The lowest bit holds the layout: 1000 brushes give 2001 with a tree and 2000 in one leaf, so
    // the two never pass for each other.
    int key = brushes * 2 + (layout == layout_t::tree);
    if (world.loaded == key)
        return;
    // Every reload here keeps this order: the collision code lets go of its map first, then the
    // hunk that holds its patches is emptied.
    CM_UnloadMap();
    Hunk_Clear();
    // The buffer is freed on return, so this relies on the loader keeping no pointer into it.
    std::vector<uint8_t> bytes = Bspw_Write(BENCH_BrushMap(brushes, layout));
    int checksum;
    CM_LoadMapFromBuffer("maps/bench.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
    world.loaded = key;
}

enum class shape_t { point, box, capsule };

// Runs the same 1024 segments twice: an untimed pass that counts the brushes reached, then the
// timed loop that counts those swept. The distance between the two counters shows how many brushes
// were turned away before a sweep.
void BENCH_Trace(benchmark::State &state, layout_t layout, shape_t shape) {
    BENCH_Load((int)state.range(0), layout);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-8000, 8000), step(-512, 512);
    // Has to stay a power of two, since the timed loop wraps its index with i & (N - 1): with
    // 1024, index 1024 masks to 0 and 1025 to 1.
    constexpr int N = 1024;
    std::vector<std::array<float, 6>> segs(N);
    for (auto &s : segs) {
        s = {pos(rng), pos(rng), pos(rng), 0, 0, 0};
        // Each axis moves by up to 512 units, so a segment is at most about 887 long, short beside
        // the 16000-unit range of the starts.
        for (int a = 0; a < 3; a++)
            s[3 + a] = s[a] + step(rng);
    }
    const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    // A point trace is asked for with null bounds; box and capsule share one set of bounds and
    // differ just in the flag below.
    const float *mn = shape == shape_t::point ? nullptr : mins;
    const float *mx = shape == shape_t::point ? nullptr : maxs;
    int capsule = shape == shape_t::capsule;
    // Untimed: every brush whose bounds and contents a trace meets carries its stamp afterwards, swept or not.
    int64_t tested = 0;
    // The stamps describe the latest trace, so they are counted before the next one starts.
    // Walking all brushes after every trace would swamp the timing, which is why this pass stands
    // apart.
    for (const auto &s : segs) {
        traceResult_t tr;
        CM_TraceBox(&tr, s.data(), s.data() + 3, mn, mx, 0, -1, capsule);
        for (int b = 0; b < cm.numBrushes; b++)
            tested += cm.brushes[b].traceStamp == cm.traceStamp;
    }
    state.counters["brushes_tested_per_trace"] = (double)tested / N;
    // The statistic keeps running across traces, so it is sampled after the untimed pass and only
    // the difference is reported.
    int64_t brushesBefore = statBrushTraces, traces = 0;
    size_t i = 0;
    for (auto _ : state) {
        traceResult_t tr;
        const auto &s = segs[i++ & (N - 1)];
        CM_TraceBox(&tr, s.data(), s.data() + 3, mn, mx, 0, -1, capsule);
        // Marks the result as used; otherwise the optimiser could drop work whose outcome nobody
        // reads.
        benchmark::DoNotOptimize(tr.fraction);
        traces++;
    }
    state.SetItemsProcessed(traces);
    state.counters["brushes_swept_per_trace"] = traces ? (double)(statBrushTraces - brushesBefore) / (double)traces : 0;
}

// In these six rows the benchmark argument is the number of brushes, which BENCH_Trace reads from
// state.range(0).
void BM_TracePoint(benchmark::State &s) { BENCH_Trace(s, layout_t::tree, shape_t::point); }
void BM_TracePointBruteForce(benchmark::State &s) { BENCH_Trace(s, layout_t::allInOneLeaf, shape_t::point); }
void BM_TraceBox(benchmark::State &s) { BENCH_Trace(s, layout_t::tree, shape_t::box); }
void BM_TraceBoxBruteForce(benchmark::State &s) { BENCH_Trace(s, layout_t::allInOneLeaf, shape_t::box); }
void BM_TraceCapsule(benchmark::State &s) { BENCH_Trace(s, layout_t::tree, shape_t::capsule); }
void BM_TraceCapsuleBruteForce(benchmark::State &s) { BENCH_Trace(s, layout_t::allInOneLeaf, shape_t::capsule); }

// Each tree row is followed by its brute-force baseline on the same brushes.
BENCHMARK(BM_TracePoint)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TracePointBruteForce)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TraceBox)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TraceBoxBruteForce)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TraceCapsule)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TraceCapsuleBruteForce)->Arg(1000)->Arg(10000);

// The points are drawn before the loop to keep the random generator out of the timing. Their
// number, 1024, must match the mask 1023 used for wrapping.
void BM_LeafAtPoint(benchmark::State &state) {
    BENCH_Load((int)state.range(0), layout_t::tree);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-8000, 8000);
    std::vector<std::array<float, 3>> pts(1024);
    for (auto &p : pts)
        p = {pos(rng), pos(rng), pos(rng)};
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CM_LeafAtPoint(pts[i++ & 1023].data()));
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_LeafAtPoint)->Arg(10000);

// -- patches --
// A width x height control grid over a 2048-unit square, waves of the given height (0 = flat).
std::vector<std::array<float, 3>> BENCH_PatchGrid(int width, int height, float wave, float x0 = 0, float y0 = 0,
                                                  float size = 2048) {
    // Rows are stored one after another with x running fastest, the order in which BENCH_Generate
    // hands them on as a width x height array.
    std::vector<std::array<float, 3>> pts;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) {
            // Both dimensions must be at least 2, or the division is by zero. With width 5 and
            // size 640, column 1 has u = 0.25 and lies 160 units from x0.
            float u = (float)i / (float)(width - 1), v = (float)j / (float)(height - 1);
            // Odd columns and odd rows each add one wave: for a wave of 100 the heights are 0 at
            // even/even, 100 where one index is odd and 200 where both are.
            pts.push_back({x0 + size * u, y0 + size * v, (i & 1) * wave + (j & 1) * wave});
        }
    return pts;
}

// Times the facet generation alone. The results pile up in the hunk from one iteration to the
// next, so the hunk has to be emptied now and then with the clock stopped.
void BENCH_Generate(benchmark::State &state, float wave) {
    BENCH_Load(1000, layout_t::tree); // the engine set up; the patches go to the hunk
    int width = (int)state.range(0), height = (int)state.range(1);
    auto pts = BENCH_PatchGrid(width, height, wave);
    int facets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The margin is 8 MB (8 << 20 = 8388608 bytes), checked before each call so that the next
        // patch starts with at least that much left.
        if (Hunk_Remaining() < (8 << 20)) {
            CM_UnloadMap();
            Hunk_Clear();
            // Without this the key would still read 2001, and BENCH_Load would return at once
            // although its map has just been thrown away.
            world.loaded = -1;
            BENCH_Load(1000, layout_t::tree);
        }
        state.ResumeTiming();
        // The cast relies on std::array<float, 3> being three packed floats, the same layout as
        // float3_t.
        patchCollision_t *pc = CM_GeneratePatchFacets(width, height, (const float3_t *)pts.data());
        facets = pc->numFacets;
    }
    state.counters["facets"] = facets;
}
// Curved grids refine toward the 129-point limit; the flat grid of the same size is the baseline.
void BM_GeneratePatchCurved(benchmark::State &s) { BENCH_Generate(s, 100); }
void BM_GeneratePatchFlat(benchmark::State &s) { BENCH_Generate(s, 0); }
// The arguments are width and height: 33 x 31 is 1023 control points in a nearly square grid, 129
// x 7 is 903 in a long strip.
BENCHMARK(BM_GeneratePatchCurved)->Args({33, 31})->Args({129, 7})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeneratePatchFlat)->Args({33, 31})->Args({129, 7})->Unit(benchmark::kMicrosecond);

// 400 curved 5 x 5 patches in a grid over the floor of a 16384-unit square.
void BENCH_LoadPatchMap(layout_t layout) {
    // Gives -3 with a tree and -2 without. Both are negative, so they can't meet a brush map's
    // key.
    int key = -2 - (layout == layout_t::tree);
    if (world.loaded == key)
        return;
    // Needed for the engine startup alone; its brushes are discarded straight away.
    BENCH_Load(1000, layout_t::tree);
    CM_UnloadMap();
    Hunk_Clear();
    bspwMap_t m;
    m.shaders = {{"textures/curve", 0, 1}};
    for (int gx = 0; gx < 20; gx++)
        for (int gy = 0; gy < 20; gy++) {
            bspwSurface_t s;
            s.width = s.height = 5;
            // Patches are 640 wide at a pitch of 800, which leaves gaps of 160 between neighbours.
            // The last one in a row starts at -8000 + 800 * 19 = 7200 and ends at 7840.
            for (auto &p : BENCH_PatchGrid(5, 5, 96, -8000 + 800 * gx, -8000 + 800 * gy, 640))
                s.points.push_back({p[0], p[1], p[2]});
            m.surfaces.push_back(s);
        }
    if (layout == layout_t::tree)
        Bspw_BuildTree(m, 2);
    std::vector<uint8_t> bytes = Bspw_Write(m);
    int checksum;
    CM_LoadMapFromBuffer("maps/patches.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
    world.loaded = key;
}

void BENCH_PatchTrace(benchmark::State &state, layout_t layout, shape_t shape) {
    BENCH_LoadPatchMap(layout);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-8000, 8000);
    constexpr int N = 1024;
    std::vector<std::array<float, 6>> segs(N);
    for (auto &s : segs) {
        float x = pos(rng), y = pos(rng);
        // Each segment drops from 400 to -100 while drifting 64 units in x and y. The control
        // points lie between 0 and 192, so it crosses the whole height of the patches, though it
        // may come down in a gap.
        s = {x, y, 400, x + 64, y + 64, -100};
    }
    const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    int64_t patchesBefore = statPatchTraces, traces = 0;
    size_t i = 0;
    for (auto _ : state) {
        traceResult_t tr;
        const auto &s = segs[i++ & (N - 1)];
        CM_TraceBox(&tr, s.data(), s.data() + 3, shape == shape_t::point ? nullptr : mins,
                    shape == shape_t::point ? nullptr : maxs, 0, -1, 0);
        benchmark::DoNotOptimize(tr.fraction);
        traces++;
    }
    state.SetItemsProcessed(traces);
    state.counters["patches_per_trace"] = traces ? (double)(statPatchTraces - patchesBefore) / (double)traces : 0;
}
// -- loading maps with patches --
// The largest real maps are about 8 MB: this one has 16000 brushes and 1500 patches of the sizes mappers use,
// pipes and arches of 3 x 3 to 9 x 5 control points, bent by 32 to 256 units.
bspwMap_t BENCH_RealSizeMap() {
    // Taken without a tree, because the patches are still to come; the tree is built at the end,
    // over brushes and patches together.
    bspwMap_t m = BENCH_BrushMap(16000, layout_t::allInOneLeaf);
    m.shaders.push_back({"textures/curve", 0, 1});
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(-7000, 7000), bend(32, 256), len(64, 512);
    const int sizes[][2] = {{3, 3}, {5, 3}, {3, 5}, {5, 5}, {9, 3}, {9, 5}};
    for (int n = 0; n < 1500; n++) {
        bspwSurface_t s;
        // The brush map already holds shader 0, so the curve shader pushed above is number 1.
        s.shader = 1;
        // The six sizes take turns, 250 patches of each among the 1500.
        s.width = sizes[n % 6][0];
        s.height = sizes[n % 6][1];
        float x0 = pos(rng), y0 = pos(rng), z0 = pos(rng), b = bend(rng), l = len(rng);
        for (int j = 0; j < s.height; j++)
            for (int i = 0; i < s.width; i++) {
                float u = (float)i / (float)(s.width - 1), v = (float)j / (float)(s.height - 1);
                // a quarter pipe along y: the odd columns are the control points off the curve
                float a = u * 1.5707963f;
                // Column 0 lies at (x0, z0) and the last one at (x0 + b, z0 + b). Odd columns are
                // lifted by a fifth of b: with width 3 and b = 100, the middle column at 45
                // degrees is 29.3 across and 70.7 + 20 = 90.7 up.
                s.points.push_back({x0 + b * (1 - cosf(a)), y0 + l * v, z0 + b * sinf(a) + (i & 1) * b * 0.2f});
            }
        m.surfaces.push_back(s);
    }
    Bspw_BuildTree(m, 8);
    return m;
}

// The heaviest patch map found: `count` patch surfaces over one strongly curved 31 x 33 grid, shared or each
// shifted by a unit so that no two are alike.
bspwMap_t BENCH_WorstPatchMap(int count, bool distinct) {
    bspwMap_t m;
    m.shaders = {{"textures/curve", 0, 1}};
    auto grid = BENCH_PatchGrid(31, 33, 100);
    for (int n = 0; n < count; n++) {
        bspwSurface_t s;
        s.width = 31;
        s.height = 33;
        // Patch n moves n units along x when distinct, so no two have equal points; otherwise all
        // are identical and can share one record. The shape is the same either way, so the work
        // per patch stays comparable.
        for (auto &p : grid)
            s.points.push_back({p[0] + (distinct ? (float)n : 0.0f), p[1], p[2]});
        m.surfaces.push_back(s);
    }
    return m;
}

// A written map kept between calls. A row and its baseline are given the same object, so both load
// identical bytes and the map is generated once.
struct loadCase_t {
    std::vector<uint8_t> bytes;
    bool built = false;
};

// Loads the map once per iteration. `baseline`: the full plane search and a record for every patch, as
// patches were built before the index and the sharing.
void BENCH_LoadMap(benchmark::State &state, const std::function<bspwMap_t()> &make, loadCase_t &c, bool baseline) {
    BENCH_Load(1000, layout_t::tree);
    if (!c.built) {
        c.bytes = Bspw_Write(make());
        c.built = true;
    }
    // Set outside the loop so that every load of this run is made in the same mode.
    cm_planeIndexOff = cm_patchSharingOff = baseline;
    bool refused = false;
    for (auto _ : state) {
        // Clearing out the previous map is not part of a load, so it happens with the clock
        // stopped. The key becomes -1 because the bytes loaded here have no key of their own.
        state.PauseTiming();
        CM_UnloadMap();
        Hunk_Clear();
        world.loaded = -1;
        state.ResumeTiming();
        int checksum;
        // The loader may refuse a map by throwing comAbort_t. It is caught so that the run goes
        // on; the time then covers the work up to the refusal, and the counter "refused" reads 1.
        try {
            CM_LoadMapFromBuffer("maps/load.bsp", c.bytes.data(), (int)c.bytes.size(), 0, &checksum);
        } catch (const comAbort_t &) {
            refused = true;
            Com_ResetErrorState();
        }
    }
    cm_planeIndexOff = cm_patchSharingOff = false;
    state.counters["megabytes"] = (double)c.bytes.size() / (1 << 20);
    state.counters["refused"] = refused;
    state.counters["patch_cells"] = (double)cmPatchWork.cells;
    state.counters["plane_tests"] = (double)cmPatchWork.planeTests;
    // Leaves no map behind. The key is already -1 from the loop, so the next BENCH_Load builds its
    // map afresh.
    CM_UnloadMap();
    Hunk_Clear();
}

// -- the traces bots make, on the real-size map --
enum class botTrace_t { sightPoint, sightBox, bullet, move };

void BENCH_LoadRealSize() {
    BENCH_Load(1000, layout_t::tree);
    if (world.loaded == -20)
        return;
    CM_UnloadMap();
    Hunk_Clear();
    std::vector<uint8_t> bytes = Bspw_Write(BENCH_RealSizeMap());
    int checksum;
    CM_LoadMapFromBuffer("maps/realsize.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
    world.loaded = -20;
}

// Bounds are offsets from the moving point. Point traces carry zero bounds rather than null, so
// all kinds go through the same call.
struct botSegment_t {
    float3_t start, end, mins, maxs;
};

// Eye-to-eye sight lines of 200 to 2000 units (a point, or a 15 x 15 x 15 box), bullet lines of 8192 units
// and short moves of a player box, from points over the whole map.
std::vector<botSegment_t> BENCH_BotSegments(botTrace_t kind) {
    // The seed depends on the kind and on nothing else, so a row and its baseline trace the same
    // segments while the kinds differ from each other.
    std::mt19937 rng(77 + (int)kind);
    std::uniform_real_distribution<float> pos(-7500, 7500), unit(-1, 1), sight(200, 2000), step(8, 64);
    std::vector<botSegment_t> segs(1024);
    for (botSegment_t &s : segs) {
        // The vertical part is scaled down to keep the lines closer to level, most strongly for
        // moves.
        float dir[3] = {unit(rng), unit(rng), kind == botTrace_t::move ? 0.1f * unit(rng) : 0.3f * unit(rng)};
        float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        float reach = kind == botTrace_t::bullet ? 8192 : kind == botTrace_t::move ? step(rng) : sight(rng);
        for (int a = 0; a < 3; a++) {
            s.start[a] = pos(rng);
            // Dividing by the length makes the reach exact whatever was drawn: (0.3, 0.4, 0) has
            // length 0.5, and a reach of 1000 turns it into (600, 800, 0).
            s.end[a] = s.start[a] + dir[a] / len * reach;
            s.mins[a] = kind == botTrace_t::sightBox ? -7.5f : 0;
            s.maxs[a] = kind == botTrace_t::sightBox ? 7.5f : 0;
        }
        if (kind == botTrace_t::move) {
            const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
            CM_Copy(mins, s.mins);
            CM_Copy(maxs, s.maxs);
        }
    }
    return segs;
}

// Times the 1024 segments round and round, after an untimed check that the trace code and the baseline (the
// code before any of its shortcuts, every brush of a leaf and every facet of a patch tested) give the same
// bytes for every one; `baseline` times the baseline. False, the run skipped, where they differ.
bool BENCH_TimeSegments(benchmark::State &state, const std::vector<botSegment_t> &segs, bool baseline) {
    for (const botSegment_t &s : segs) {
        traceResult_t now, before;
        // The results are compared as raw bytes, padding included, so both must start out equal or
        // stale stack contents could pass for a difference.
        memset(&now, 0, sizeof(now));
        memset(&before, 0, sizeof(before));
        CM_TraceBox(&now, s.start, s.end, s.mins, s.maxs, 0, -1, 0);
        // The switch goes with the baseline, here and in the timed loop, and is turned off before
        // the comparison so that the early return can't leave it on.
        cm_sweepShortcutsOff = true;
        cmBaseline::CM_TraceBox(&before, s.start, s.end, s.mins, s.maxs, 0, -1, 0);
        cm_sweepShortcutsOff = false;
        if (memcmp(&now, &before, sizeof(now))) {
            // Marks the run as failed; the function still has to return by itself, and the false
            // tells the caller to leave its counters out.
            state.SkipWithError("a trace differs from the baseline's");
            return false;
        }
    }
    // Both variants are called through the same pointer, so the cost of the call is alike in the
    // two rows.
    auto trace = baseline ? cmBaseline::CM_TraceBox : CM_TraceBox;
    cm_sweepShortcutsOff = baseline;
    int64_t brushesBefore = statBrushTraces, patchesBefore = statPatchTraces, traces = 0, hits = 0;
    size_t i = 0;
    for (auto _ : state) {
        traceResult_t tr;
        // Needs exactly 1024 segments, the number both segment builders produce.
        const botSegment_t &s = segs[i++ & 1023];
        trace(&tr, s.start, s.end, s.mins, s.maxs, 0, -1, 0);
        // A fraction below 1 means that the trace was stopped early; 256 such traces out of 1024
        // give a hit_share of 0.25.
        hits += tr.fraction < 1;
        traces++;
    }
    cm_sweepShortcutsOff = false;
    state.SetItemsProcessed(traces);
    state.counters["brushes_per_trace"] = traces ? (double)(statBrushTraces - brushesBefore) / (double)traces : 0;
    state.counters["patches_per_trace"] = traces ? (double)(statPatchTraces - patchesBefore) / (double)traces : 0;
    state.counters["hit_share"] = traces ? (double)hits / (double)traces : 0;
    return true;
}

// The result of the timing is ignored because no counters follow it, unlike in BENCH_LevelTrace.
void BENCH_BotTrace(benchmark::State &state, botTrace_t kind, bool baseline) {
    BENCH_LoadRealSize();
    BENCH_TimeSegments(state, BENCH_BotSegments(kind), baseline);
}
void BM_BotSightPoint(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::sightPoint, false); }
void BM_BotSightPointBaseline(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::sightPoint, true); }
void BM_BotSightBox(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::sightBox, false); }
void BM_BotSightBoxBaseline(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::sightBox, true); }
void BM_BotBullet(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::bullet, false); }
void BM_BotBulletBaseline(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::bullet, true); }
void BM_BotMove(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::move, false); }
void BM_BotMoveBaseline(benchmark::State &s) { BENCH_BotTrace(s, botTrace_t::move, true); }
// Each row is followed by the same traces through the old code.
BENCHMARK(BM_BotSightPoint);
BENCHMARK(BM_BotSightPointBaseline);
BENCHMARK(BM_BotSightBox);
BENCHMARK(BM_BotSightBoxBaseline);
BENCHMARK(BM_BotBullet);
BENCHMARK(BM_BotBulletBaseline);
BENCHMARK(BM_BotMove);
BENCHMARK(BM_BotMoveBaseline);

// -- generated levels of the two shapes that are slow on real maps --
// Sight lines of a 15 x 15 x 15 box, or of a point, between two open spots, and 2000-unit moves of a player
// box from one, in any direction with a little rise or fall.
enum class levelTrace_t { sightBox, move, sightPoint };

// Each shape is generated once and kept in static storage, so the returned reference, and the
// spots in it, stay valid across calls. The shape doubles as an index and must be 0 or 1.
const bspwLevel_t &BENCH_LoadLevel(bspwLevelShape_t shape) {
    static bspwLevel_t levels[2];
    static bool made[2];
    int s = (int)shape;
    if (!made[s]) {
        levels[s] = Bspw_GenerateLevel(shape, 1);
        made[s] = true;
    }
    BENCH_Load(1000, layout_t::tree);
    if (world.loaded != -30 - s) {
        CM_UnloadMap();
        Hunk_Clear();
        std::vector<uint8_t> bytes = Bspw_Write(levels[s].map);
        int checksum;
        CM_LoadMapFromBuffer("maps/level.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
        world.loaded = -30 - s;
    }
    return levels[s];
}

std::vector<botSegment_t> BENCH_LevelSegments(const std::vector<bspwVec_t> &spots, levelTrace_t kind) {
    std::mt19937 rng(501 + (int)kind);
    // The bounds are inclusive, hence size() - 1; an empty list would wrap round to a huge upper
    // bound, so there must be spots.
    std::uniform_int_distribution<size_t> pick(0, spots.size() - 1);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<botSegment_t> segs(1024);
    for (botSegment_t &s : segs) {
        const bspwVec_t &a = spots[pick(rng)];
        CM_Copy(a.data(), s.start);
        if (kind != levelTrace_t::move) {
            const bspwVec_t *b = &spots[pick(rng)];
            // Draws again until the end is another entry than the start, compared by address. With
            // a single spot this would never finish, so sight lines need two or more.
            while (b == &a)
                b = &spots[pick(rng)];
            CM_Copy(b->data(), s.end);
            float half = kind == levelTrace_t::sightBox ? 7.5f : 0;
            for (int i = 0; i < 3; i++) {
                s.mins[i] = -half;
                s.maxs[i] = half;
            }
        } else {
            float dir[3] = {unit(rng), unit(rng), 0.15f * unit(rng)};
            float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            // The move is always 2000 units long, with no regard to what stands in the way.
            for (int i = 0; i < 3; i++)
                s.end[i] = s.start[i] + dir[i] / len * 2000;
            const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
            CM_Copy(mins, s.mins);
            CM_Copy(maxs, s.maxs);
        }
    }
    return segs;
}

void BENCH_LevelTrace(benchmark::State &state, levelTrace_t kind, bool baseline) {
    bspwLevelShape_t shape = (bspwLevelShape_t)state.range(0);
    const bspwLevel_t &level = BENCH_LoadLevel(shape);
    // After a mismatch the run is already marked as failed, so the level's statistics are left
    // out.
    if (!BENCH_TimeSegments(state, BENCH_LevelSegments(level.spots, kind), baseline))
        return;
    int most = 0, facets = 0, patches = 0, mostFacets = 0;
    for (int l = 0; l < cm.numLeafs; l++)
        most = std::max(most, cm.leafs[l].numLeafBrushes);
    // Entries are null for surfaces without a collision patch, so they are tested before use.
    for (int p = 0; p < cm.numSurfaces; p++)
        if (cm.patches[p]) {
            patches++;
            facets += cm.patches[p]->collision->numFacets;
            mostFacets = std::max(mostFacets, cm.patches[p]->collision->numFacets);
        }
    state.counters["leafs"] = cm.numLeafs;
    state.counters["brushes"] = cm.numBrushes;
    state.counters["most_brushes_in_a_leaf"] = most;
    state.counters["patches"] = patches;
    state.counters["facets"] = facets;
    state.counters["most_facets_in_a_patch"] = mostFacets;
}
void BM_LevelSightBox(benchmark::State &s) { BENCH_LevelTrace(s, levelTrace_t::sightBox, false); }
void BM_LevelSightBoxBaseline(benchmark::State &s) { BENCH_LevelTrace(s, levelTrace_t::sightBox, true); }
void BM_LevelSightPoint(benchmark::State &s) { BENCH_LevelTrace(s, levelTrace_t::sightPoint, false); }
void BM_LevelSightPointBaseline(benchmark::State &s) { BENCH_LevelTrace(s, levelTrace_t::sightPoint, true); }
void BM_LevelMove(benchmark::State &s) { BENCH_LevelTrace(s, levelTrace_t::move, false); }
void BM_LevelMoveBaseline(benchmark::State &s) { BENCH_LevelTrace(s, levelTrace_t::move, true); }
// Argument 0: few leafs crowded with brushes; 1: many curved patches. Each row is followed by its baseline.
BENCHMARK(BM_LevelSightBox)->Arg(0)->Arg(1);
BENCHMARK(BM_LevelSightBoxBaseline)->Arg(0)->Arg(1);
BENCHMARK(BM_LevelSightPoint)->Arg(0)->Arg(1);
BENCHMARK(BM_LevelSightPointBaseline)->Arg(0)->Arg(1);
BENCHMARK(BM_LevelMove)->Arg(0)->Arg(1);
BENCHMARK(BM_LevelMoveBaseline)->Arg(0)->Arg(1);

// One object for each generated map, not for each row: shared100, for instance, serves both the
// normal row and its baseline.
loadCase_t realSize, shared1000, shared100, distinct100, distinct1000;
void BM_LoadRealSizeMap(benchmark::State &s) { BENCH_LoadMap(s, BENCH_RealSizeMap, realSize, false); }
void BM_LoadRealSizeMapBaseline(benchmark::State &s) { BENCH_LoadMap(s, BENCH_RealSizeMap, realSize, true); }
void BM_LoadSharedPatches1000(benchmark::State &s) {
    BENCH_LoadMap(s, [] { return BENCH_WorstPatchMap(1000, false); }, shared1000, false);
}
void BM_LoadSharedPatches100(benchmark::State &s) {
    BENCH_LoadMap(s, [] { return BENCH_WorstPatchMap(100, false); }, shared100, false);
}
void BM_LoadSharedPatches100Baseline(benchmark::State &s) {
    BENCH_LoadMap(s, [] { return BENCH_WorstPatchMap(100, false); }, shared100, true);
}
void BM_LoadDistinctPatches100(benchmark::State &s) {
    BENCH_LoadMap(s, [] { return BENCH_WorstPatchMap(100, true); }, distinct100, false);
}
void BM_LoadDistinctPatches100Baseline(benchmark::State &s) {
    BENCH_LoadMap(s, [] { return BENCH_WorstPatchMap(100, true); }, distinct100, true);
}
void BM_LoadDistinctPatches1000(benchmark::State &s) {
    BENCH_LoadMap(s, [] { return BENCH_WorstPatchMap(1000, true); }, distinct1000, false);
}
// Each row is followed by its baseline; the worst cases stand beside the real-size map.
BENCHMARK(BM_LoadRealSizeMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRealSizeMapBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSharedPatches1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSharedPatches100)->Unit(benchmark::kMillisecond);
// Pinned to one iteration, so the library does not repeat it to fill its minimum time; the figure
// is a single load.
BENCHMARK(BM_LoadSharedPatches100Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadDistinctPatches100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDistinctPatches100Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadDistinctPatches1000)->Unit(benchmark::kMillisecond);

// 1000 copies of one curved 5 x 5 patch in one leaf, traced across: the copies share one record, tested
// once per trace; the baseline loads every copy with a record of its own, each tested.
void BENCH_CopiesTrace(benchmark::State &state, bool eachOwn, shape_t shape) {
    BENCH_Load(1000, layout_t::tree);
    // Sharing is decided while loading, so the two modes need separate loads and separate keys,
    // -10 and -11.
    int key = -10 - eachOwn;
    if (world.loaded != key) {
        CM_UnloadMap();
        Hunk_Clear();
        bspwMap_t m;
        m.shaders = {{"textures/curve", 0, 1}};
        for (int n = 0; n < 1000; n++) {
            bspwSurface_t s;
            s.width = s.height = 5;
            for (auto &p : BENCH_PatchGrid(5, 5, 96, 0, 0, 640))
                s.points.push_back({p[0], p[1], p[2]});
            m.surfaces.push_back(s);
        }
        std::vector<uint8_t> bytes = Bspw_Write(m);
        // Wanted for this load alone; it is off again before any trace runs.
        cm_patchSharingOff = eachOwn;
        int checksum;
        CM_LoadMapFromBuffer("maps/copies.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
        cm_patchSharingOff = false;
        world.loaded = key;
    }
    std::mt19937 rng(5);
    // The patch spans 0 to 640 in x and y and its control points 0 to 192 in height. The ranges
    // reach past it on all sides, so some segments miss or just graze it.
    std::uniform_real_distribution<float> pos(-100, 740), height(-50, 300);
    constexpr int N = 1024;
    std::vector<std::array<float, 6>> segs(N);
    for (auto &s : segs)
        s = {pos(rng), pos(rng), height(rng), pos(rng), pos(rng), height(rng)};
    const float3_t mins = {-15, -15, -15}, maxs = {15, 15, 15};
    const float *mn = shape == shape_t::point ? nullptr : mins;
    const float *mx = shape == shape_t::point ? nullptr : maxs;
    cm_sweepShortcutsOff = eachOwn; // and every facet of each tested
    int64_t patchesBefore = statPatchTraces, traces = 0;
    size_t i = 0;
    for (auto _ : state) {
        traceResult_t tr;
        const auto &s = segs[i++ & (N - 1)];
        CM_TraceBox(&tr, s.data(), s.data() + 3, mn, mx, 0, -1, 0);
        benchmark::DoNotOptimize(tr.fraction);
        traces++;
    }
    cm_sweepShortcutsOff = false;
    state.SetItemsProcessed(traces);
    state.counters["patches_per_trace"] = traces ? (double)(statPatchTraces - patchesBefore) / (double)traces : 0;
}
void BM_CopiesTracePoint(benchmark::State &s) { BENCH_CopiesTrace(s, false, shape_t::point); }
void BM_CopiesTracePointEachTested(benchmark::State &s) { BENCH_CopiesTrace(s, true, shape_t::point); }
void BM_CopiesTraceBox(benchmark::State &s) { BENCH_CopiesTrace(s, false, shape_t::box); }
void BM_CopiesTraceBoxEachTested(benchmark::State &s) { BENCH_CopiesTrace(s, true, shape_t::box); }
BENCHMARK(BM_CopiesTracePoint);
BENCHMARK(BM_CopiesTracePointEachTested);
BENCHMARK(BM_CopiesTraceBox);
BENCHMARK(BM_CopiesTraceBoxEachTested);

// These rows take no argument, since the map is fixed at 400 patches; the layout picks the key and
// so the map that is loaded.
void BM_PatchTracePoint(benchmark::State &s) { BENCH_PatchTrace(s, layout_t::tree, shape_t::point); }
void BM_PatchTracePointBruteForce(benchmark::State &s) { BENCH_PatchTrace(s, layout_t::allInOneLeaf, shape_t::point); }
void BM_PatchTraceBox(benchmark::State &s) { BENCH_PatchTrace(s, layout_t::tree, shape_t::box); }
void BM_PatchTraceBoxBruteForce(benchmark::State &s) { BENCH_PatchTrace(s, layout_t::allInOneLeaf, shape_t::box); }
BENCHMARK(BM_PatchTracePoint);
BENCHMARK(BM_PatchTracePointBruteForce);
BENCHMARK(BM_PatchTraceBox);
BENCHMARK(BM_PatchTraceBoxBruteForce);
} // namespace
