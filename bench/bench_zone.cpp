// Zone allocation against the C library's allocator: small pairs, cloned
// names and a mixed-size working set, each beside its malloc/free baseline.
#include <benchmark/benchmark.h>

#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// Google Benchmark may enter a benchmark function several times while it settles on an iteration
// count, so both startup calls can run repeatedly in one process and have to tolerate that.
static void VT_ZoneReady() {
    Z_StartupSmall();
    Z_StartupMain(64);
}

// -- one block allocated and freed -------------------------------------------------

static void BM_ZoneSmallPair(benchmark::State &state) {
    VT_ZoneReady();
    int size = (int)state.range(0);
    for (auto _ : state) {
        void *p = Z_SmallAlloc(size);
        benchmark::DoNotOptimize(p);
        Z_Free(p);
    }
}
// Keep these sizes equal to the list for BM_MallocSmallPair, or the two results no longer pair up
// row by row.
BENCHMARK(BM_ZoneSmallPair)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(200);

static void BM_MallocSmallPair(benchmark::State &state) {
    size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        void *p = malloc(size);
        // Letting the pointer escape matters here: a compiler may otherwise remove a malloc/free
        // pair whose memory is never used, leaving an empty loop to time.
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_MallocSmallPair)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(200);

// Z_Malloc clears, so its baseline is calloc.
static void BM_ZoneMallocPair(benchmark::State &state) {
    VT_ZoneReady();
    int size = (int)state.range(0);
    for (auto _ : state) {
        void *p = Z_Malloc(size);
        benchmark::DoNotOptimize(p);
        Z_Free(p);
    }
}
BENCHMARK(BM_ZoneMallocPair)->Arg(16)->Arg(64)->Arg(1024);

static void BM_CallocPair(benchmark::State &state) {
    size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        // Clearing is part of the timed work, so the cost can grow with the size as well as with
        // the bookkeeping.
        void *p = calloc(1, size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_CallocPair)->Arg(16)->Arg(64)->Arg(1024);

// -- names and values as the cvar and command stores make them -----------------------

static const char *const vtNames[] = {"com_hunkMegs", "sv_fps",   "cl_renderer", "r_mode",     "1",
                                      "opengl",       "",         "vtmod",       "developer",  "125",
                                      "sv_hostname",  "noname",   "bind",        "+attack",    "0",
                                      "g_gametype",   "dedicated", "sv_master1", "timescale", "net_port"};

static void BM_ZoneCloneNames(benchmark::State &state) {
    VT_ZoneReady();
    // Holds one pointer per entry of vtNames; the 20 here, in both loops and in the item count
    // must change together with that table.
    char *copies[20];
    for (auto _ : state) {
        // All 20 copies are live before the first is freed, so the allocator cannot serve every
        // name from one recycled block.
        for (int i = 0; i < 20; i++)
            copies[i] = Z_CloneString(vtNames[i]);
        benchmark::DoNotOptimize(copies);
        for (int i = 0; i < 20; i++)
            Z_Free(copies[i]);
    }
    // One iteration handles 20 names, so the reported rate is per name, not per batch.
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ZoneCloneNames);

static void BM_StrdupNames(benchmark::State &state) {
    char *copies[20];
    for (auto _ : state) {
        for (int i = 0; i < 20; i++)
            copies[i] = strdup(vtNames[i]);
        benchmark::DoNotOptimize(copies);
        for (int i = 0; i < 20; i++)
            free(copies[i]);
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_StrdupNames);

// -- a working set of mixed sizes -----------------------------------------------------

// Mostly short texts and small records, some larger buffers; one slot of
// the working set is replaced per step.
static std::vector<int> VT_MixedSizes(int count) {
    // The fixed seed gives every call the same sequence, so the zone and malloc runs replay
    // identical sizes.
    std::mt19937 rng(12345);
    std::vector<int> sizes((size_t)count);
    for (int &s : sizes) {
        int kind = (int)(rng() % 100);
        // Kinds 0-69 give 1 to 64 bytes, 70-94 give 65 to 512, and 95-99 give 512 to 8703. With
        // kind 80 and a next draw of 1000, the size is 65 + 1000 % 448 = 169.
        s = kind < 70 ? 1 + (int)(rng() % 64) : kind < 95 ? 65 + (int)(rng() % 448) : 512 + (int)(rng() % 8192);
    }
    return sizes;
}

constexpr int VT_WORKING_SET = 1024;
// Must be at least VT_WORKING_SET, because the initial fill indexes the sizes without wrapping.
constexpr int VT_SIZE_COUNT = 1 << 14;

static void BM_ZoneMixed(benchmark::State &state) {
    VT_ZoneReady();
    std::vector<int> sizes = VT_MixedSizes(VT_SIZE_COUNT);
    std::vector<void *> slots(VT_WORKING_SET);
    // Filling happens before the timed loop, so only the replacements are measured.
    for (int i = 0; i < VT_WORKING_SET; i++)
        slots[i] = Z_TagMalloc(sizes[i], TAG_GENERAL);
    size_t step = 0;
    for (auto _ : state) {
        // 617 is odd and so shares no factor with 1024: any 1024 consecutive steps touch each slot
        // once, starting 0, 617, 210.
        size_t slot = (step * 617) % VT_WORKING_SET; // visits the slots out of order
        Z_Free(slots[slot]);
        slots[slot] = Z_TagMalloc(sizes[step % VT_SIZE_COUNT], TAG_GENERAL);
        benchmark::DoNotOptimize(slots[slot]);
        step++;
    }
    // Emptying the set keeps a repeated entry from piling up another 1024 blocks.
    for (void *p : slots)
        Z_Free(p);
}
BENCHMARK(BM_ZoneMixed);

static void BM_MallocMixed(benchmark::State &state) {
    std::vector<int> sizes = VT_MixedSizes(VT_SIZE_COUNT);
    std::vector<void *> slots(VT_WORKING_SET);
    for (int i = 0; i < VT_WORKING_SET; i++)
        slots[i] = malloc((size_t)sizes[i]);
    // The stepping has to mirror BM_ZoneMixed exactly for both allocators to see the same order of
    // frees and sizes.
    size_t step = 0;
    for (auto _ : state) {
        size_t slot = (step * 617) % VT_WORKING_SET; // visits the slots out of order
        free(slots[slot]);
        slots[slot] = malloc((size_t)sizes[step % VT_SIZE_COUNT]);
        benchmark::DoNotOptimize(slots[slot]);
        step++;
    }
    for (void *p : slots)
        free(p);
}
BENCHMARK(BM_MallocMixed);
