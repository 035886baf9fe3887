// Area lookups and box traces per second on a generated map, against brute-force
// scans of every area in the same run.
#include <benchmark/benchmark.h>

#include "bench_botlib.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <map>
#include <random>

namespace {
// An open hall of side x side x 2 cells of 64 units, with a pillar every fourth cell.
botLibExportTable_t *BENCH_Library();
aasgenDesc_t hall;
// The map in the library: the side of the hall, minus the side of the routing floor, 1000 + the rooms
// across, 2000 + the side of the large cluster.
int loaded = 0;
void BENCH_Load(int side) {
    if (loaded == side)
        return;
    hall = aasgenDesc_t{};
    if (!blbench::Load(BENCH_Library(), blbench::Build(blbench::PillarMap(side, side, 2), hall), "hall"))
        abort();
    loaded = side;
}

botLibExportTable_t *BENCH_Library() {
    botLibImportTable_t t = blbench::Imports(false);
    return BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
}

std::vector<std::array<float, 3>> BENCH_Points(int side, int count) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> xy(0, (float)side * 64), z(64, 192);
    std::vector<std::array<float, 3>> points((size_t)count);
    for (auto &p : points)
        p = {xy(rng), xy(rng), z(rng)};
    return points;
}

int BENCH_BruteAreaNum(const float *p) {
    for (int a = 1; a < aasWorld.numAreas; a++) {
        const aasArea_t &ar = aasWorld.areas[a];
        if (p[0] > ar.mins[0] && p[0] <= ar.maxs[0] && p[1] > ar.mins[1] && p[1] <= ar.maxs[1] &&
            p[2] > ar.mins[2] && p[2] <= ar.maxs[2])
            return a;
    }
    return 0;
}

void BM_PointAreaNum(benchmark::State &state) {
    BENCH_Load((int)state.range(0));
    const auto points = BENCH_Points((int)state.range(0), 4096);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(AAS_PointAreaNum(points[i++ & 4095].data()));
    state.SetItemsProcessed(state.iterations());
    state.counters["areas"] = aasWorld.numAreas - 1;
}
void BM_PointAreaNumBruteForce(benchmark::State &state) {
    BENCH_Load((int)state.range(0));
    const auto points = BENCH_Points((int)state.range(0), 4096);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BENCH_BruteAreaNum(points[i++ & 4095].data()));
    state.SetItemsProcessed(state.iterations());
}

void BM_BoxTrace(benchmark::State &state) {
    BENCH_Load((int)state.range(0));
    const auto points = BENCH_Points((int)state.range(0), 4096);
    size_t i = 0;
    for (auto _ : state) {
        const aasTraceResult_t t =
            AAS_TraceBoundingBox(points[i & 4095].data(), points[(i + 1) & 4095].data(), PT_NORMAL, -1);
        benchmark::DoNotOptimize(t.fraction);
        i += 2;
    }
    state.SetItemsProcessed(state.iterations());
}
// The same segments marched in eighth-cell steps, each step looked up by scanning every area.
void BM_BoxTraceBruteForce(benchmark::State &state) {
    BENCH_Load((int)state.range(0));
    const auto points = BENCH_Points((int)state.range(0), 4096);
    size_t i = 0;
    for (auto _ : state) {
        const float *a = points[i & 4095].data(), *b = points[(i + 1) & 4095].data();
        const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const int steps = 1 + (int)(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 8);
        float fraction = 1;
        for (int s = 0; s <= steps; s++) {
            const float f = (float)s / (float)steps;
            const float p[3] = {a[0] + d[0] * f, a[1] + d[1] * f, a[2] + d[2] * f};
            if (!BENCH_BruteAreaNum(p)) {
                fraction = f;
                break;
            }
        }
        benchmark::DoNotOptimize(fraction);
        i += 2;
    }
    state.SetItemsProcessed(state.iterations());
}
// The map that text(side) describes in the library as `name`, unless `key` is the one loaded; one that
// does not load and route (in `clusters` clusters, cluster 0 counted, when given) ends the run.
void BENCH_LoadRouting(int key, std::string (*text)(int), int side, const char *name, int clusters = 0) {
    if (loaded == key)
        return;
    aasgenDesc_t d;
    botLibExportTable_t *lib = BENCH_Library();
    if (!blbench::Load(lib, blbench::Build(text(side), d), name) || lib->BotStartFrame(0.1f) || !AAS_WorldReady() ||
        (clusters && aasWorld.numClusters != clusters))
        abort();
    loaded = key;
}
// A flat floor of side x side open cells, one cluster, walking between 4-neighbours.
void BENCH_LoadRoutes(int side) { BENCH_LoadRouting(-side, blbench::RoutingFloorMap, side, "floor"); }

constexpr int routeFlags = TF_WALK | TF_AIR; // jumps (0x10) added where a map has them

// Disabling an area and enabling it again drops every route cache.
void BENCH_DropRouteCaches() {
    AAS_EnableRoutingArea(1, 0);
    AAS_EnableRoutingArea(1, 1);
}
// One query between random areas with the caches dropped first, the dropping and the drawing outside
// the timing.
int BENCH_ColdQuery(benchmark::State &state, std::mt19937 &rng, std::uniform_int_distribution<int> &area, int flags) {
    state.PauseTiming();
    BENCH_DropRouteCaches();
    const int a = area(rng), g = area(rng);
    state.ResumeTiming();
    return AAS_AreaTravelTimeToGoalArea(a, nullptr, g, flags);
}

// Every query floods afresh: the caches are dropped (disabling and enabling an area) before it.
void BM_RouteCold(benchmark::State &state) {
    BENCH_LoadRoutes((int)state.range(0));
    AAS_SetRouteFrameFloodAreasForTests(INT32_MAX); // one frame for the whole run
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> area(1, aasWorld.numAreas - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(BENCH_ColdQuery(state, rng, area, routeFlags));
    state.SetItemsProcessed(state.iterations());
    state.counters["areas"] = aasWorld.numAreas - 1;
    AAS_SetRouteFrameFloodAreasForTests(0);
}
// Queries over goals whose caches exist.
void BM_RouteWarm(benchmark::State &state) {
    BENCH_LoadRoutes((int)state.range(0));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> area(1, aasWorld.numAreas - 1);
    const int goals = std::min(64, aasWorld.numAreas - 1);
    for (int g = 1; g <= goals; g++)
        AAS_AreaTravelTimeToGoalArea(1, nullptr, g, routeFlags);
    std::uniform_int_distribution<int> goal(1, goals);
    for (auto _ : state)
        benchmark::DoNotOptimize(AAS_AreaTravelTimeToGoalArea(area(rng), nullptr, goal(rng), routeFlags));
    state.SetItemsProcessed(state.iterations());
    state.counters["cache_bytes"] = AAS_RouteCacheBytes();
    state.counters["cache_of_limit"] = (double)AAS_RouteCacheBytes() / ROUTE_CACHE_LIMIT;
}
// Rooms of 7 x 7 cells in a rooms x rooms grid, a doorway in the middle of every
// inner wall, walking between 4-neighbours; the file carries no clusters.
void BENCH_LoadRooms(int rooms) {
    if (loaded == 1000 + rooms)
        return;
    const int side = rooms * 8 - 1;
    auto open = [](int x, int y) {
        const bool wallX = x % 8 == 7, wallY = y % 8 == 7;
        return !(wallX || wallY) || (wallX && !wallY && y % 8 == 3) || (wallY && !wallX && x % 8 == 3);
    };
    std::string text = "cell 64\nlayer\n";
    std::map<std::pair<int, int>, int> areaOf;
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            text += open(x, y) ? '.' : '#';
            if (open(x, y))
                areaOf[{y, x}] = 0;
        }
        text += "\n";
    }
    text += "end\n";
    int n = 0;
    for (auto &[cell, area] : areaOf)
        area = ++n;
    for (const auto &[cell, area] : areaOf) {
        const auto [y, x] = cell;
        for (const auto &[dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            if (auto it = areaOf.find({y + dy, x + dx}); it != areaOf.end())
                text += "reach " + std::to_string(area) + " " + std::to_string(it->second) + " 2 100\n";
    }
    aasgenDesc_t d;
    aasgenOutput_t out = blbench::Build(text, d);
    for (int lump : {AASLUMP_PORTALS, AASLUMP_PORTALINDEX, AASLUMP_CLUSTERS}) {
        const int32_t zero = 0;
        memcpy(out.aas.data() + 12 + 8 * lump + 4, &zero, 4);
    }
    botLibExportTable_t *lib = BENCH_Library();
    if (!blbench::Load(lib, out, "rooms") || lib->BotStartFrame(0.1f) || !AAS_WorldReady() ||
        aasWorld.numClusters != rooms * rooms + 1)
        abort();
    loaded = 1000 + rooms;
}

// The whole clustering: portal detection, the cluster floods and their numbering.
void BM_BuildClusters(benchmark::State &state) {
    BENCH_LoadRooms((int)state.range(0));
    BotVar_Assign("forceclustering", "1");
    for (auto _ : state)
        AAS_BuildClusters();
    BotVar_Assign("forceclustering", "0");
    state.SetItemsProcessed(state.iterations());
    state.counters["areas"] = aasWorld.numAreas - 1;
    state.counters["clusters"] = aasWorld.numClusters - 1;
}
// Baseline: one flood over every reachability of the same map, the least a clustering walks.
void BM_BuildClustersBaselineFlood(benchmark::State &state) {
    BENCH_LoadRooms((int)state.range(0));
    std::vector<int> stack;
    std::vector<uint8_t> seen((size_t)aasWorld.numAreas);
    for (auto _ : state) {
        std::fill(seen.begin(), seen.end(), 0);
        stack.assign(1, 1);
        seen[1] = 1;
        while (!stack.empty()) {
            const aasAreaSettings_t &s = aasWorld.areaSettings[stack.back()];
            stack.pop_back();
            for (int k = 0; k < s.numReachableAreas; k++)
                if (const int to = aasWorld.reachability[s.firstReachableArea + k].areaNum; !seen[(size_t)to]) {
                    seen[(size_t)to] = 1;
                    stack.push_back(to);
                }
        }
        benchmark::DoNotOptimize(seen.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildClusters)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_BuildClustersBaselineFlood)->Arg(2)->Arg(4)->Arg(8);

// One cluster of side x side areas whose walking links have varied times, as between a real
// map's irregular areas.
void BENCH_LoadLargeCluster(int side) { BENCH_LoadRouting(2000 + side, Aasgen_LargeClusterText, side, "cluster", 2); }
// One flood to a new goal per iteration (the caches dropped before it); the areas it takes from its
// queue against the cluster's area count, the least a flood takes.
void BM_RouteFloodLargeCluster(benchmark::State &state) {
    BENCH_LoadLargeCluster((int)state.range(0));
    AAS_SetRouteFrameFloodAreasForTests(INT32_MAX);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> area(1, aasWorld.numAreas - 1);
    int64_t floods = 0;
    const int64_t popsBefore = AAS_RouteFloodPops();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BENCH_ColdQuery(state, rng, area, routeFlags | 0x10));
        floods++;
    }
    const double areas = aasWorld.clusters[1].numReachabilityAreas;
    state.counters["areas"] = areas;
    state.counters["pops_per_flood"] = (double)(AAS_RouteFloodPops() - popsBefore) / (double)floods;
    state.counters["pops_per_area"] = (double)(AAS_RouteFloodPops() - popsBefore) / (double)floods / areas;
    AAS_SetRouteFrameFloodAreasForTests(0);
}
// Baseline: every area of the cluster and every link into it met once, as a flood that takes each
// area once and relaxes its links without a queue.
void BM_RouteFloodAreaCountBaseline(benchmark::State &state) {
    BENCH_LoadLargeCluster((int)state.range(0));
    std::vector<uint16_t> times((size_t)aasWorld.numAreas);
    for (auto _ : state) {
        for (int a = 1; a < aasWorld.numAreas; a++) {
            const aasAreaSettings_t &s = aasWorld.areaSettings[a];
            for (int k = 0; k < s.numReachableAreas; k++) {
                const aasReach_t &r = aasWorld.reachability[s.firstReachableArea + k];
                const uint16_t t = (uint16_t)(times[(size_t)r.areaNum] + r.travelTime);
                if (!times[(size_t)a] || t < times[(size_t)a])
                    times[(size_t)a] = t;
            }
        }
        benchmark::DoNotOptimize(times.data());
    }
    state.counters["areas"] = aasWorld.clusters[1].numReachabilityAreas;
}
// A frame of 24 bots each asking a route to a goal of its own: the frame's flood work is bounded.
void BM_RouteFrameOf24NewGoals(benchmark::State &state) {
    BENCH_LoadLargeCluster((int)state.range(0));
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> area(1, aasWorld.numAreas - 1);
    int answered = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BENCH_DropRouteCaches();
        aasWorld.time += 0.05f;
        state.ResumeTiming();
        for (int bot = 0; bot < 24; bot++)
            answered += AAS_AreaTravelTimeToGoalArea(area(rng), nullptr, area(rng), routeFlags | 0x10) != 0;
        frames++;
    }
    state.counters["answered_per_frame"] = (double)answered / frames;
}
BENCHMARK(BM_RouteFloodLargeCluster)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteFloodAreaCountBaseline)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteFrameOf24NewGoals)->Arg(80)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RouteCold)->Arg(10)->Arg(32)->Arg(64);
BENCHMARK(BM_RouteWarm)->Arg(10)->Arg(32)->Arg(64);

BENCHMARK(BM_PointAreaNum)->Arg(8)->Arg(32);
BENCHMARK(BM_PointAreaNumBruteForce)->Arg(8)->Arg(32);
BENCHMARK(BM_BoxTrace)->Arg(8)->Arg(32);
BENCHMARK(BM_BoxTraceBruteForce)->Arg(8)->Arg(32);
} // namespace
