// The reachability computation over frames on open grids of 100, 1000, 4000 and
// 10000 areas, against the computation over every pair, the steps as they were and the bare pair
// scan (with the wall time the steps take when the bot frames come every 100 ms); and movement
// predictions per second against single box traces, in the same run.
#include <benchmark/benchmark.h>

#include "bench_botlib.h"
#include "botlib/bl_aas_reach.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace {
// Contents below the floor at z 64 are solid; traces stop there.
int BenchContents(const float *p) { return p[2] < 64 ? 1 : 0; }
void BenchTrace(void *out, const float *start, const float *mins, const float *, const float *end, int, int) {
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    const float s = start[2] + mins[2] - 64, e = end[2] + mins[2] - 64;
    t->fraction = s < 0 ? 0 : e < 0 ? s / (s - e) : 1;
    t->startSolid = s < 0;
    for (int i = 0; i < 3; i++)
        t->endPos[i] = start[i] + t->fraction * (end[i] - start[i]);
}

botLibExportTable_t *BENCH_Library() {
    botLibImportTable_t t = blbench::Imports(true);
    t.ContentsAt = BenchContents;
    t.TraceBox = BenchTrace;
    return BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
}

// -- the cells of a generated map as the engine's world --
aasgenDesc_t cellDesc;
int BENCH_Cell(int axis, float v) {
    const aasgenDesc_t &d = cellDesc;
    const int count = axis == 0 ? d.nx : axis == 1 ? d.ny : d.nz;
    if (axis == 2 && !d.zs.empty())
        return (int)(std::upper_bound(d.zs.begin(), d.zs.end(), v) - d.zs.begin()) - 1;
    const float f = std::floor((v - d.origin[(size_t)axis]) / d.cellSize);
    return f < 0 ? -1 : f >= (float)count ? count : (int)f;
}
long benchContentsCalls, benchTraceCalls;
int BENCH_CellContents(const float *p) {
    benchContentsCalls++;
    const char c = Aasgen_CellAt(cellDesc, BENCH_Cell(0, p[0]), BENCH_Cell(1, p[1]), BENCH_Cell(2, p[2]));
    return c == AASGEN_SOLID || c == AASGEN_LADDER ? 1 : c == AASGEN_WATER ? 0x20 : 0;
}
bool BENCH_CellBoxBlocked(const float *p, const float *mins, const float *maxs, int mask) {
    for (int i = 0; i < 8; i++) {
        const float q[3] = {p[0] + (i & 1 ? maxs[0] : mins[0]), p[1] + (i & 2 ? maxs[1] : mins[1]),
                            p[2] + (i & 4 ? maxs[2] : mins[2])};
        if (BENCH_CellContents(q) & mask)
            return true;
    }
    return false;
}
// Box traces in steps of 4 units, the box tested at its corners; the plane faces the move's largest axis.
void BENCH_CellTrace(void *out, const float *start, const float *mins, const float *maxs, const float *end, int,
                     int mask) {
    benchTraceCalls++;
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    t->entityNum = 1023;
    const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    if (BENCH_CellBoxBlocked(start, mins, maxs, mask)) {
        t->startSolid = t->allSolid = 1;
        memcpy(t->endPos, start, sizeof(t->endPos));
        return;
    }
    const int steps = std::max(1, (int)std::ceil(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 4));
    t->fraction = 1;
    for (int s = 1; s <= steps; s++) {
        const float f = (float)s / (float)steps;
        const float p[3] = {start[0] + f * d[0], start[1] + f * d[1], start[2] + f * d[2]};
        if (BENCH_CellBoxBlocked(p, mins, maxs, mask)) {
            t->fraction = (float)(s - 1) / (float)steps;
            t->entityNum = 1022;
            int axis = 0;
            for (int i = 1; i < 3; i++)
                if (std::fabs(d[i]) > std::fabs(d[axis]))
                    axis = i;
            t->planeNormal[axis] = d[axis] > 0 ? -1.0f : 1.0f;
            break;
        }
    }
    for (int i = 0; i < 3; i++)
        t->endPos[i] = start[i] + t->fraction * d[i];
}
const char *BENCH_CellEntities() { return cellDesc.entities.c_str(); }
void BENCH_CellModelBounds(int model, const float *, float *mins, float *maxs, float *origin) {
    const bool known = model >= 1 && model <= (int)cellDesc.models.size();
    for (int i = 0; i < 3; i++) {
        mins[i] = known ? cellDesc.models[(size_t)model - 1][(size_t)i] : 0;
        maxs[i] = known ? cellDesc.models[(size_t)model - 1][(size_t)i + 3] : 0;
        if (origin)
            origin[i] = 0;
    }
}

// The storeys map of side x side cells loaded on the cell world's engine, no links in its file.
botLibExportTable_t *BENCH_LoadStoreys(int side, int storeys) {
    botLibImportTable_t t = blbench::Imports(true);
    t.ContentsAt = BENCH_CellContents;
    t.TraceBox = BENCH_CellTrace;
    t.MapEntityText = BENCH_CellEntities;
    t.InlineModelBounds = BENCH_CellModelBounds;
    cellDesc = aasgenDesc_t{};
    botLibExportTable_t *lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    if (!blbench::Load(lib, blbench::Build(Aasgen_StoreysText(side, storeys), cellDesc), "storeys"))
        abort();
    return lib;
}

// An open floor of width x depth cells with a pillar every fourth cell, no links in the file. Cells
// of 64 make a dense hall; cells of 256 spread the same areas as far as a real map's rooms and halls.
void BENCH_LoadGrid(int width, int depth, int cell = 64) {
    aasgenDesc_t d;
    std::string text = blbench::PillarMap(width, depth, 1);
    text.replace(0, text.find('\n'), "cell " + std::to_string(cell));
    if (!blbench::Load(BENCH_Library(), blbench::Build(text, d), "grid"))
        abort();
}

// Grid shapes for about 100, 1000 and 4000 areas (pillars take one cell in sixteen).
void BENCH_GridOf(int areas, int *width, int *depth) {
    *width = areas <= 100 ? 11 : areas <= 1000 ? 33 : areas <= 4000 ? 65 : 103;
    *depth = areas <= 100 ? 10 : areas <= 1000 ? 32 : areas <= 4000 ? 66 : 104;
}

double BENCH_CpuMs() { return (double)std::clock() * 1000.0 / CLOCKS_PER_SEC; }

// Runs the computation over library frames on the map `load` gives, with the pair scan pruned by the
// longest ways (the default) or over every pair.
template <class Load> void BENCH_RunComputation(benchmark::State &state, Load load, bool full, bool oldSteps) {
    AAS_SetFullPairScanForTests(full);
    AAS_SetReachStepRuleForTests(oldSteps ? 5 : 0, oldSteps);
    int frames = 0, links = 0;
    double worst = 0, store = 0, wall = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load();
        state.ResumeTiming();
        benchContentsCalls = benchTraceCalls = 0;
        frames = 0;
        worst = store = wall = cpu = 0;
        for (;;) {
            const bool storing = aasReach.areaCount == aasWorld.numAreas + 1;
            const double before = BENCH_CpuMs();
            const int more = AAS_ReachabilityStep(0);
            const double spent = BENCH_CpuMs() - before;
            if (!more)
                break;
            frames++;
            cpu += spent;
            wall += std::max(spent, 100.0); // the game's bot frames come every 100 ms
            worst = std::max(worst, spent);
            if (storing)
                store = std::max(store, spent); // the passes after the pairs may take several steps
        }
        links = aasWorld.reachabilitySize - 1;
    }
    state.counters["areas"] = aasWorld.numAreas - 1;
    state.counters["frames"] = frames;
    state.counters["cpu_s"] = cpu / 1000;
    state.counters["contents_calls"] = (double)benchContentsCalls;
    state.counters["trace_calls"] = (double)benchTraceCalls;
    state.counters["worst_step_ms"] = worst;
    state.counters["store_step_ms"] = store;
    state.counters["links"] = links;
    state.counters["wall_s_at_10hz"] = wall / 1000;
    state.counters["heap_use_pct"] = 100.0 * links / AAS_MAX_REACHABILITYSIZE;
    // What the map's shape made: links by travel type.
    static constexpr std::pair<int, const char *> types[] = {
        {TT_WALK, "walk"}, {TT_BARRIER_JUMP, "barrier"}, {TT_JUMP, "jump"}, {TT_LADDER, "ladder"},
        {TT_WALK_OFF_LEDGE, "ledge"}, {TT_SWIM, "swim"}, {TT_WATER_JUMP, "waterjump"}, {TT_ROCKET_JUMP, "rocket"},
        {TT_JUMP_PAD, "jumppad"}, {TT_TELEPORT, "teleport"}};
    for (const auto &[type, name] : types) {
        int n = 0;
        for (int i = 1; i < aasWorld.reachabilitySize; i++)
            n += (aasWorld.reachability[i].travelType & TT_TYPE_MASK) == type;
        if (n)
            state.counters[std::string("tt_") + name] = n;
    }
    AAS_SetFullPairScanForTests(0);
    AAS_SetReachStepRuleForTests(0, 0);
}
void BENCH_ReachComputation(benchmark::State &state, bool full, bool oldSteps = false) {
    int width, depth;
    BENCH_GridOf((int)state.range(0), &width, &depth);
    const int cell = state.range(1) ? (int)state.range(1) : 64;
    BENCH_RunComputation(state, [&] { BENCH_LoadGrid(width, depth, cell); }, full, oldSteps);
}
// The storeys map of range(0) x range(0) cells and range(1) storeys.
void BM_ReachStoreys(benchmark::State &state) {
    BENCH_RunComputation(state, [&] { BENCH_LoadStoreys((int)state.range(0), (int)state.range(1)); }, false, false);
}
// The same map's library frames from the load until the world is ready (links, clusters, routing),
// each timed on the wall clock: the longest is the one a server frame waits for.
void BM_StoreysUntilReady(benchmark::State &state) {
    int frames = 0;
    double worst = 0, last = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        botLibExportTable_t *lib = BENCH_LoadStoreys((int)state.range(0), (int)state.range(1));
        state.ResumeTiming();
        frames = 0;
        worst = last = cpu = wall = 0;
        const double cpuStart = BENCH_CpuMs();
        while (!AAS_WorldReady() && frames < 1000000) {
            const auto before = std::chrono::steady_clock::now();
            lib->BotStartFrame((float)frames * 0.05f);
            last = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
            worst = std::max(worst, last);
            wall += std::max(last, 50.0); // a frame every 50 ms
            frames++;
        }
        cpu = BENCH_CpuMs() - cpuStart;
    }
    state.counters["frames"] = frames;
    state.counters["cpu_s"] = cpu / 1000;
    state.counters["worst_frame_ms"] = worst;
    state.counters["ready_frame_ms"] = last;
    state.counters["wall_s_at_20hz"] = wall / 1000;
}
void BM_ReachComputation(benchmark::State &state) { BENCH_ReachComputation(state, false); }
// Baseline: the steps as they were, 5 ms and ending at each printed per-mille; the same links.
void BM_ReachComputationOldSteps(benchmark::State &state) { BENCH_ReachComputation(state, false, true); }
// Baseline: the same computation testing every ordered pair of areas; it makes the same links.
void BM_ReachComputationFullScan(benchmark::State &state) { BENCH_ReachComputation(state, true); }
// The floor of the computation: every ordered pair of areas met once with the cheapest refusal.
void BM_ReachPairScanBaseline(benchmark::State &state) {
    int width, depth;
    BENCH_GridOf((int)state.range(0), &width, &depth);
    BENCH_LoadGrid(width, depth);
    for (auto _ : state) {
        int near = 0;
        for (int i = 1; i < aasWorld.numAreas; i++)
            for (int j = 1; j < aasWorld.numAreas; j++) {
                const aasArea_t &a = aasWorld.areas[i], &b = aasWorld.areas[j];
                near += i != j && a.mins[0] <= b.maxs[0] + 10 && a.maxs[0] >= b.mins[0] - 10 &&
                        a.mins[1] <= b.maxs[1] + 10 && a.maxs[1] >= b.mins[1] - 10;
            }
        benchmark::DoNotOptimize(near);
    }
    state.counters["areas"] = aasWorld.numAreas - 1;
}

void BM_PredictMovement(benchmark::State &state) {
    BENCH_LoadGrid(11, 10);
    const float origin[3] = {100, 100, 64}, velocity[3] = {320, 0, 0}, cmd[3] = {320, 40, 0};
    aasMoveSimulation_t move;
    for (auto _ : state) {
        AAS_SimulateClientMove(&move, -1, origin, PT_NORMAL, 1, velocity, cmd, 10, 10, 0.1f,
                               MOVESTOP_HIT_GROUND | MOVESTOP_GAP | MOVESTOP_ENTER_WATER, 0, 0);
        benchmark::DoNotOptimize(move.endPos[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
// One presence-box trace across the same floor: a prediction costs some tens of these.
void BM_PredictTraceBaseline(benchmark::State &state) {
    BENCH_LoadGrid(11, 10);
    const float start[3] = {100, 100, 64.25f}, end[3] = {132, 104, 56.25f};
    for (auto _ : state) {
        const aasTraceResult_t t = AAS_TraceBoundingBox(start, end, PT_NORMAL, -1);
        benchmark::DoNotOptimize(t.fraction);
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

// Areas and cell size.
BENCHMARK(BM_ReachComputation)
    ->Args({100, 64})->Args({1000, 64})->Args({4000, 64})->Args({10000, 64})->Args({4000, 256})->Args({10000, 256})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachStoreys)->Args({24, 2})->Args({64, 3})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreysUntilReady)->Args({64, 3})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachComputationOldSteps)
    ->Args({1000, 64})->Args({4000, 256})->Args({10000, 256})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachComputationFullScan)
    ->Args({100, 64})->Args({1000, 64})->Args({4000, 64})->Args({4000, 256})->Args({10000, 256})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachPairScanBaseline)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PredictMovement);
BENCHMARK(BM_PredictTraceBaseline);
