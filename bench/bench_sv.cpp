// Sweeps per second through the world sectors with 0, 256 and 1024 linked entities, beside the
// world-only trace of the collision model over the same segments (the baseline of every ratio).
#include <benchmark/benchmark.h>

#include "server/sv_local.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "../tests/vt_tempdir.h"

namespace {
// BENCH_LinkEntities points serverLevel.gentities here. Entity i sits at index i, so the
// brute-force loop can walk the same entities without asking the sectors.
gameEntity_t benchEntities[MAX_GENTITIES];

struct segment_t {
    float3_t start, end;
};
// BENCH_Start fills this once with 4096 entries. The loops wrap their index with & 4095, so the
// count has to stay a power of two that matches that mask.
std::vector<segment_t> segments;

void BENCH_Start() {
    static bool started;
    if (started)
        return;
    started = true;
    std::string home = VT_TestTempDir("vt-bench-sv");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       "/home +set developer 0";
    // strdup gives the startup a writable copy that is not freed here, so pointers into it outlive
    // the local string.
    Com_Startup(strdup(line.c_str()));
    int checksum = 0;
    CM_LoadMap("maps/svtest.bsp", 0, &checksum);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-950, 950), height(8, 200), step(-300, 300);
    for (int i = 0; i < 4096; i++) {
        segment_t s;
        s.start[0] = pos(rng);
        s.start[1] = pos(rng);
        s.start[2] = height(rng);
        // Vertical steps are a quarter of the sideways ones, up to 75 units against 300: a start
        // at height 100 ends between 25 and 175.
        for (int a = 0; a < 3; a++)
            s.end[a] = s.start[a] + (a == 2 ? step(rng) / 4 : step(rng));
        segments.push_back(s);
    }
}

// Links count entities (boxes of 32 units) scattered over the map.
void BENCH_LinkEntities(int count) {
    memset(benchEntities, 0, sizeof(benchEntities));
    serverLevel.gentities = (uint8_t *)benchEntities;
    serverLevel.gentitySize = sizeof(gameEntity_t);
    serverLevel.numEntities = MAX_GENTITIES;
    // The function runs again for each benchmark run, so the old records are reset and the world
    // cleared before anything is linked.
    for (serverEntity_t &sv : serverLevel.svEntities)
        sv = serverEntity_t{};
    SV_ClearWorld();
    // The seed is fixed and each entity draws three numbers in order, so the 256 entities of one
    // run are the first 256 of the 1024.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-950, 950), height(16, 200);
    for (int i = 0; i < count; i++) {
        gameEntity_t &e = benchEntities[i];
        e.s.number = i;
        for (int a = 0; a < 3; a++) {
            e.srv.boxMins[a] = -16;
            e.srv.boxMaxs[a] = 16;
        }
        e.srv.linkOrigin[0] = pos(rng);
        e.srv.linkOrigin[1] = pos(rng);
        e.srv.linkOrigin[2] = height(rng);
        e.srv.contentFlags = CONTENTS_TEMP_BODY;
        // The memset left 0 here, which would name entity 0 as the owner.
        e.srv.ownerEntity = ENTITYNUM_NONE;
        SV_LinkEntityIntoSectors(&e);
    }
}

constexpr int MASK = 1 | CONTENTS_TEMP_BODY;
const float3_t boxMins = {-15, -15, -24}, boxMaxs = {15, 15, 32};

void BM_SweepTrace(benchmark::State &state) {
    BENCH_Start();
    BENCH_LinkEntities((int)state.range(0));
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        // i starts at 0 in each run and wraps from 4095 to 0, so the benchmarks sweep the same
        // segments in the same order.
        const segment_t &s = segments[i++ & 4095];
        traceResult_t tr;
        SV_SweepTrace(&tr, s.start, boxMins, boxMaxs, s.end, ENTITYNUM_NONE, MASK, 0);
        // Only numbers below ENTITYNUM_WORLD count, so a sweep stopped by the world adds 0.
        hits += tr.hitEntity < ENTITYNUM_WORLD;
        benchmark::DoNotOptimize(tr);
    }
    state.counters["entityHits"] = benchmark::Counter((double)hits / (double)state.iterations());
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_SweepTrace)->Arg(0)->Arg(256)->Arg(1024);

// Baseline: the world alone, no entity query.
void BM_WorldTraceBaseline(benchmark::State &state) {
    BENCH_Start();
    size_t i = 0;
    for (auto _ : state) {
        const segment_t &s = segments[i++ & 4095];
        traceResult_t tr;
        CM_TraceBox(&tr, s.start, s.end, boxMins, boxMaxs, 0, MASK, 0);
        benchmark::DoNotOptimize(tr);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_WorldTraceBaseline);

// Brute force: every linked entity traced, no sectors.
void BM_SweepBruteForce(benchmark::State &state) {
    BENCH_Start();
    int count = (int)state.range(0);
    BENCH_LinkEntities(count);
    size_t i = 0;
    for (auto _ : state) {
        const segment_t &s = segments[i++ & 4095];
        traceResult_t best;
        CM_TraceBox(&best, s.start, s.end, boxMins, boxMaxs, 0, MASK, 0);
        for (int n = 0; n < count; n++) {
            traceResult_t tr;
            gameEntity_t &e = benchEntities[n];
            clipHandle_t h = CM_BoxModel(e.srv.boxMins, e.srv.boxMaxs, 0);
            static const float3_t zero = {0, 0, 0};
            CM_TraceBoxInModel(&tr, s.start, s.end, boxMins, boxMaxs, h, MASK, e.srv.linkOrigin, zero, 0);
            // Only a strictly nearer hit replaces the best one: with the world at 0.6, an entity
            // at 0.4 wins and one at 0.6 does not.
            if (tr.fraction < best.fraction)
                best = tr;
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_SweepBruteForce)->Arg(256)->Arg(1024);
} // namespace
