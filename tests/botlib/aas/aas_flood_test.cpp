// The routing flood inside a cluster against the flood it replaced, on generated
// maps with given and with computed links: the same times and first links, each
// area taken from the queue once, and the flood work of a frame bounded.
#include "aas_cellworld.h"

#include <climits>
#include <deque>
#include <set>
#include <tuple>

namespace bltest {
namespace {

constexpr int walk = TF_WALK | TF_AIR;
constexpr int walkAndJump = walk | 0x10;
constexpr int anyMove = TF_WALK | TF_AIR | TF_WATER | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 |
                        0x1000 | 0x40000;

// The flood as it was: first in, first out, and an area goes back into the queue each time its time
// improves. Built from the world alone, as the routing set-up builds its tables.
class fifoFlood_t {
  public:
    std::vector<uint16_t> times;
    std::vector<uint8_t> bytes;
    int64_t pops = 0;
    // Where the result hangs on the order the flood met its choices: an area offered its time a
    // second time (two equally fast ways, of which the first met stays), an area whose time came from
    // a time of the next area that later improved, and every area whose first link leads to such.
    std::vector<bool> orderDependent;

    fifoFlood_t() {
        reverse.resize((size_t)aasWorld.numAreas);
        rows.resize((size_t)aasWorld.reachabilitySize + 1);
        for (int a = 1; a < aasWorld.numAreas; a++) {
            const aasAreaSettings_t &s = aasWorld.areaSettings[a];
            for (int k = 0; k < std::min(s.numReachableAreas, AAS_MAX_REVERSE_LINKS); k++) {
                const int num = s.firstReachableArea + k;
                auto &list = reverse[(size_t)aasWorld.reachability[num].areaNum];
                if ((int)list.size() < AAS_MAX_REVERSE_LINKS)
                    list.insert(list.begin(), {num, a});
            }
        }
        for (int a = 1; a < aasWorld.numAreas; a++) {
            const aasAreaSettings_t &s = aasWorld.areaSettings[a];
            for (int k = 0; k < s.numReachableAreas; k++) {
                const int num = s.firstReachableArea + k;
                for (const auto &[in, from] : reverse[(size_t)a])
                    rows[(size_t)num].push_back(
                        AAS_InAreaTravelTime(a, aasWorld.reachability[in].end, aasWorld.reachability[num].start));
            }
        }
    }
    static int ClusterAreaNum(int cluster, int area) {
        const aasAreaSettings_t &s = aasWorld.areaSettings[area];
        if (s.cluster > 0)
            return s.cluster == cluster ? s.clusterAreaNum : -1;
        if (s.cluster < 0) {
            const aasPortal_t &p = aasWorld.portals[-s.cluster];
            return p.frontCluster == cluster ? p.clusterAreaNum[0] : p.backCluster == cluster ? p.clusterAreaNum[1] : -1;
        }
        return -1;
    }
    // Whether a flood under these travel flags may pass through the area.
    static bool Passable(int area, int flags) {
        return !(aasWorld.areaSettings[area].areaFlags & AF_DISABLED) &&
               !(AAS_AreaContentsTravelFlagsOf(area) & ~flags);
    }
    // The cluster area number a reversed link comes from, or -1 where the flood may not take it.
    static int LinkSource(int cluster, int num, int from, int flags) {
        const int fromCluster = aasWorld.areaSettings[from].cluster;
        if ((AAS_TravelFlagOfType(aasWorld.reachability[num].travelType) & ~flags) ||
            (fromCluster > 0 && fromCluster != cluster))
            return -1;
        return ClusterAreaNum(cluster, from);
    }
    void Run(int cluster, int goal, int flags) {
        const int n = aasWorld.clusters[cluster].numReachabilityAreas;
        times.assign((size_t)n, 0);
        bytes.assign((size_t)n, 0);
        const int c = ClusterAreaNum(cluster, goal);
        if (c < 0 || c >= n)
            return;
        struct update_t {
            int area = 0;
            uint16_t time = 0;
            const std::vector<uint16_t> *row = nullptr;
            bool queued = false;
        };
        std::vector<update_t> updates((size_t)n);
        std::vector<bool> tie((size_t)n);
        std::vector<uint16_t> fromTime((size_t)n);
        std::vector<int> next((size_t)n, -1);
        const std::vector<uint16_t> zero(AAS_MAX_REVERSE_LINKS);
        std::deque<int> queue{c};
        times[(size_t)c] = 1;
        updates[(size_t)c] = {goal, 1, &zero, true};
        auto add = [](uint32_t a, uint32_t b) { return (uint16_t)std::min<uint32_t>(a + b, 0xFFFF); };
        while (!queue.empty()) {
            update_t &u = updates[(size_t)queue.front()];
            queue.pop_front();
            u.queued = false;
            pops++;
            if (!Passable(u.area, flags))
                continue;
            for (size_t i = 0; i < reverse[(size_t)u.area].size(); i++) {
                const auto [num, from] = reverse[(size_t)u.area][i];
                const aasReach_t &r = aasWorld.reachability[num];
                const int p = LinkSource(cluster, num, from, flags);
                if (p < 0 || p >= n)
                    continue;
                const uint16_t t = add(add(u.time, (*u.row)[i]), r.travelTime);
                if (times[(size_t)p] == t)
                    tie[(size_t)p] = true;
                if (times[(size_t)p] && times[(size_t)p] <= t)
                    continue;
                tie[(size_t)p] = false;
                fromTime[(size_t)p] = u.time;
                next[(size_t)p] = ClusterAreaNum(cluster, u.area);
                times[(size_t)p] = t;
                bytes[(size_t)p] = (uint8_t)(num - aasWorld.areaSettings[from].firstReachableArea);
                update_t &nu = updates[(size_t)p];
                nu.area = from;
                nu.time = t;
                nu.row = &rows[(size_t)num];
                if (!nu.queued) {
                    nu.queued = true;
                    queue.push_back(p);
                }
            }
        }
        // Along the first links towards the goal: times fall on the way, so by time.
        orderDependent.assign((size_t)n, false);
        std::vector<int> byTime;
        for (int p = 0; p < n; p++)
            if (times[(size_t)p] && p != c)
                byTime.push_back(p);
        std::sort(byTime.begin(), byTime.end(), [&](int a, int b) { return times[(size_t)a] < times[(size_t)b]; });
        for (int p : byTime) {
            const int q = next[(size_t)p];
            orderDependent[(size_t)p] = tie[(size_t)p] || fromTime[(size_t)p] != times[(size_t)q] ||
                                        (q != c && orderDependent[(size_t)q]);
        }
    }

    // The soonest-first flood as it was before its tables went flat: an ordered set stands for its
    // heap (travel time, then the order an area was first queued; a lowered time keeps the order).
    void RunSoonestFirst(int cluster, int goal, int flags) {
        const int n = aasWorld.clusters[cluster].numReachabilityAreas;
        times.assign((size_t)n, 0);
        bytes.assign((size_t)n, 0);
        const int c = ClusterAreaNum(cluster, goal);
        if (c < 0 || c >= n)
            return;
        struct update_t {
            int area = 0;
            const std::vector<uint16_t> *row = nullptr;
            uint32_t order = 0;
            bool queued = false;
        };
        std::vector<update_t> updates((size_t)n);
        const std::vector<uint16_t> zero(AAS_MAX_REVERSE_LINKS);
        std::set<std::tuple<uint16_t, uint32_t, int>> queue;
        uint32_t order = 0;
        times[(size_t)c] = 1;
        updates[(size_t)c] = {goal, &zero, order, true};
        queue.insert({1, order++, c});
        auto add = [](uint32_t a, uint32_t b) { return (uint16_t)std::min<uint32_t>(a + b, 0xFFFF); };
        while (!queue.empty()) {
            const auto [time, first, q] = *queue.begin();
            queue.erase(queue.begin());
            update_t &u = updates[(size_t)q];
            u.queued = false;
            if (!Passable(u.area, flags))
                continue;
            for (size_t i = 0; i < reverse[(size_t)u.area].size(); i++) {
                const auto [num, from] = reverse[(size_t)u.area][i];
                const aasReach_t &r = aasWorld.reachability[num];
                const int p = LinkSource(cluster, num, from, flags);
                if (p < 0 || p >= n)
                    continue;
                const uint16_t t = add(add(time, (*u.row)[i]), r.travelTime);
                if (times[(size_t)p] && times[(size_t)p] <= t)
                    continue;
                update_t &nu = updates[(size_t)p];
                if (nu.queued)
                    queue.erase({times[(size_t)p], nu.order, p});
                else
                    nu.order = order++;
                times[(size_t)p] = t;
                bytes[(size_t)p] = (uint8_t)(num - aasWorld.areaSettings[from].firstReachableArea);
                nu.area = from;
                nu.row = &rows[(size_t)num];
                nu.queued = true;
                queue.insert({t, nu.order, p});
            }
        }
    }

  private:
    std::vector<std::vector<std::pair<int, int>>> reverse; // per area: reachability and its source, list order
    std::vector<std::vector<uint16_t>> rows;                // per reachability
};

struct floodTally_t {
    int goals = 0, compared = 0, ties = 0, differing = 0;
    int64_t oldPops = 0, newPops = 0, maxNewPops = 0;
};

// The time of the route from the reachability's source: its own time, the time inside its destination
// to that area's next link, and that area's time to the goal.
int RouteTimeOver(int reachNum, int goal, int nextTime, int nextReach) {
    const aasReach_t &r = aasWorld.reachability[reachNum];
    const uint32_t inside = r.areaNum == goal ? 0 : AAS_InAreaTravelTime(r.areaNum, r.end, aasWorld.reachability[nextReach].start);
    return (int)std::min<uint32_t>((r.areaNum == goal ? 1 : (uint32_t)nextTime) + inside + r.travelTime, 0xFFFF);
}

// Every route inside a cluster to each goal taken: the library against the old flood. Goals every
// `step` areas; a pair the old flood finds no time for may still have a way through another cluster.
// Time and first link are the old ones wherever the old result did not hang on the order it met its
// choices; where it did, the new one must still be the time of the route its first links take.
floodTally_t CompareFloods(int flags, bool timesAlwaysEqual, int step = 1) {
    AAS_SetRouteFrameFloodAreasForTests(INT32_MAX); // all in one frame
    floodTally_t tally;
    fifoFlood_t old;
    for (int g = 1; g < aasWorld.numAreas; g += step) {
        const int cluster = aasWorld.areaSettings[g].cluster;
        if (cluster <= 0 || !aasWorld.areaSettings[g].numReachableAreas)
            continue;
        old.Run(cluster, g, flags);
        const int64_t before = AAS_RouteFloodPops();
        bool flooded = false;
        auto route = [&](int a, int *time, int *reach) { return AAS_GoalAreaRoute(a, nullptr, g, flags, time, reach); };
        for (int a = 1; a < aasWorld.numAreas; a++) {
            const int p = fifoFlood_t::ClusterAreaNum(cluster, a);
            if (a == g || aasWorld.areaSettings[a].cluster != cluster || p < 0 || (size_t)p >= old.times.size() ||
                !aasWorld.areaSettings[a].numReachableAreas)
                continue;
            int time = 0, reach = 0;
            const int found = route(a, &time, &reach);
            flooded = true;
            if (!old.times[(size_t)p])
                continue;
            tally.compared++;
            EXPECT_EQ(found, 1) << a << " to " << g;
            const int oldReach = aasWorld.areaSettings[a].firstReachableArea + old.bytes[(size_t)p];
            if (!old.orderDependent[(size_t)p] || timesAlwaysEqual) {
                EXPECT_EQ(time, old.times[(size_t)p]) << a << " to " << g;
            }
            if (!old.orderDependent[(size_t)p]) {
                EXPECT_EQ(reach, oldReach) << a << " to " << g;
                continue;
            }
            // Both must still be the time of a route: the first link, the time inside the next area to
            // its first link, and that area's time.
            tally.ties++;
            const int next = aasWorld.reachability[reach].areaNum;
            int nextTime = 0, nextReach = 0;
            route(next, &nextTime, &nextReach);
            EXPECT_EQ(RouteTimeOver(reach, g, nextTime, nextReach), time) << a << " to " << g;
            tally.differing += time != old.times[(size_t)p] || reach != oldReach;
        }
        if (!flooded)
            continue;
        tally.goals++;
        tally.oldPops += old.pops;
        const int64_t pops = AAS_RouteFloodPops() - before;
        tally.newPops += pops;
        tally.maxNewPops = std::max(tally.maxNewPops, pops);
        EXPECT_LE(pops, aasWorld.clusters[cluster].numReachabilityAreas) << "goal " << g;
        old.pops = 0;
    }
    ::testing::Test::RecordProperty("compared", tally.compared);
    ::testing::Test::RecordProperty("order_dependent", tally.ties);
    ::testing::Test::RecordProperty("differing", tally.differing);
    ::testing::Test::RecordProperty("old_pops", (int)tally.oldPops);
    ::testing::Test::RecordProperty("new_pops", (int)tally.newPops);
    return tally;
}

// Every route inside a cluster to every goal, time and first link, exactly as the soonest-first flood
// on the old tables gives them. Returns the routes compared.
int CompareWithSoonestFirst(int flags) {
    AAS_SetRouteFrameFloodAreasForTests(INT32_MAX);
    fifoFlood_t old;
    int compared = 0;
    for (int g = 1; g < aasWorld.numAreas; g++) {
        const int cluster = aasWorld.areaSettings[g].cluster;
        if (cluster <= 0 || !aasWorld.areaSettings[g].numReachableAreas)
            continue;
        old.RunSoonestFirst(cluster, g, flags);
        for (int a = 1; a < aasWorld.numAreas; a++) {
            const int p = fifoFlood_t::ClusterAreaNum(cluster, a);
            if (a == g || aasWorld.areaSettings[a].cluster != cluster || p < 0 || (size_t)p >= old.times.size() ||
                !aasWorld.areaSettings[a].numReachableAreas || !old.times[(size_t)p])
                continue;
            int time = 0, reach = 0;
            EXPECT_EQ(AAS_GoalAreaRoute(a, nullptr, g, flags, &time, &reach), 1) << a << " to " << g;
            EXPECT_EQ(time, old.times[(size_t)p]) << a << " to " << g;
            EXPECT_EQ(reach, aasWorld.areaSettings[a].firstReachableArea + old.bytes[(size_t)p]) << a << " to " << g;
            compared++;
        }
    }
    return compared;
}

// Every route each cluster's flood answers, portals included: to each goal with a number in the
// cluster (its areas and the portals on its sides) from every other such area, where the query takes
// that cluster's flood (not from one portal to another). Time and first link exactly as the
// soonest-first flood on the old tables gives them. Returns the routes compared.
int CompareClusterRoutesWithSoonestFirst(int flags, int *portalRoutes = nullptr) {
    AAS_SetRouteFrameFloodAreasForTests(INT32_MAX);
    fifoFlood_t old;
    int compared = 0;
    auto inCluster = [](int cluster, int a) {
        const int p = fifoFlood_t::ClusterAreaNum(cluster, a);
        return p >= 0 && p < aasWorld.clusters[cluster].numReachabilityAreas && aasWorld.areaSettings[a].numReachableAreas;
    };
    for (int cluster = 1; cluster < aasWorld.numClusters; cluster++)
        for (int g = 1; g < aasWorld.numAreas; g++) {
            if (!inCluster(cluster, g))
                continue;
            old.RunSoonestFirst(cluster, g, flags);
            for (int a = 1; a < aasWorld.numAreas; a++) {
                const bool portalStart = aasWorld.areaSettings[a].cluster < 0,
                           portalGoal = aasWorld.areaSettings[g].cluster < 0;
                if (a == g || !inCluster(cluster, a) || (portalStart && portalGoal))
                    continue;
                const int p = fifoFlood_t::ClusterAreaNum(cluster, a);
                if (!old.times[(size_t)p])
                    continue;
                int time = 0, reach = 0;
                EXPECT_EQ(AAS_GoalAreaRoute(a, nullptr, g, flags, &time, &reach), 1) << a << " to " << g;
                EXPECT_EQ(time, old.times[(size_t)p]) << a << " to " << g << " in cluster " << cluster;
                EXPECT_EQ(reach, aasWorld.areaSettings[a].firstReachableArea + old.bytes[(size_t)p])
                    << a << " to " << g << " in cluster " << cluster;
                compared++;
                if (portalRoutes && (portalStart || portalGoal))
                    ++*portalRoutes;
            }
        }
    return compared;
}

class AasFloodTest : public CellWorldTest {
  protected:
    void TearDown() override {
        AAS_SetRouteFrameFloodAreasForTests(0);
        CellWorldTest::TearDown();
    }
    void LoadGiven(const std::string &text) {
        Generate(text.c_str());
        Install(gen.aas);
        ASSERT_EQ(Load(), 0) << Reports();
        ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
        ASSERT_TRUE(AAS_WorldReady());
    }
};

TEST_F(AasFloodTest, LargeClusterFloodsAsBeforeTakingEachAreaOnce) {
    LoadGiven(Aasgen_LargeClusterText(24));
    ASSERT_EQ(aasWorld.numClusters, 2);
    ASSERT_EQ(aasWorld.clusters[1].numReachabilityAreas, 576);
    // Times inside the areas are all 1 here, so the times cannot hang on the order; equally fast first
    // links still can.
    const floodTally_t t = CompareFloods(walkAndJump, true);
    EXPECT_EQ(t.goals, 576);
    EXPECT_EQ(t.compared, 576 * 575);
    // The old queue took areas again and again; now each leaves it once.
    EXPECT_GT(t.oldPops, 3 * t.newPops) << t.oldPops << " against " << t.newPops;
    EXPECT_LE(t.maxNewPops, 576);
}

// Walks between the edges of areas, steps, drops, jumps over pits, water and a ladder: the times
// inside the areas differ from link to link.
const std::string computedMaps[] = {
    "cell 64\nzs 0 64 80 112 256\nlayer\n#########\n#########\n#########\n#########\n#########\nend\n"
    "layer\n#########\n#..##...#\n#..##.#.#\n#.......#\n#########\nend\n"
    "layer\n#########\n#...#...#\n#.....#.#\n#.......#\n#########\nend\n"
    "layer\n#########\n#.......#\n#.......#\n#.......#\n#########\nend\n",
    "cell 64\nlayer\n#########\n#########\n#########\n#########\n#########\n#########\nend\n"
    "layer\n#########\n#...#...#\n#.......#\n#..~~~..#\n#..~~~.H#\n#########\nend\n"
    "layer\n#########\n#.#...#.#\n#.......#\n#.......#\n#.....#H#\n#########\nend\n"
    "layer\n#########\n#.......#\n#.......#\n#.......#\n#.......#\n#########\nend\n",
};
class AasComputedFloodTest : public AasFloodTest, public ::testing::WithParamInterface<int> {};

TEST_P(AasComputedFloodTest, FloodsOverComputedLinksMatchTheOldFlood) {
    lib->BotLib_SetVar((void *)"forceclustering", (void *)"1");
    Ready(computedMaps[GetParam()]);
    ASSERT_GT(aasWorld.reachabilitySize, 20);
    for (int flags : {walk, anyMove}) {
        const floodTally_t t = CompareFloods(flags, false);
        EXPECT_GT(t.compared, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, AasComputedFloodTest, ::testing::Values(0, 1));

// Times inside areas that differ from link to link, links of equal times (whose order decides the
// first link), travel flags that leave links out, and disabled areas the flood must not cross.
TEST_P(AasComputedFloodTest, FloodsGiveTheSoonestFirstFloodsRoutesExactly) {
    lib->BotLib_SetVar((void *)"forceclustering", (void *)"1");
    Ready(computedMaps[GetParam()]);
    for (int flags : {walk, anyMove})
        EXPECT_GT(CompareWithSoonestFirst(flags), 40) << flags;
    for (int a = 3; a < aasWorld.numAreas; a += 7)
        AAS_EnableRoutingArea(a, 0);
    EXPECT_GT(CompareWithSoonestFirst(anyMove), 20);
}

TEST_F(AasFloodTest, LargeClusterFloodsGiveTheSoonestFirstFloodsRoutesExactly) {
    LoadGiven(Aasgen_LargeClusterText(24));
    EXPECT_EQ(CompareWithSoonestFirst(walkAndJump), 576 * 575);
    EXPECT_EQ(CompareWithSoonestFirst(walk), 576 * 575);
}

// The order in which areas were first queued counts on over many floods and starts again before it
// would run out: the floods around that point, and those after it, still tell areas reached before
// from areas not reached yet.
TEST_F(AasFloodTest, FloodsWhereTheQueueOrderStartsAgainMatchTheSoonestFirstFlood) {
    LoadGiven(Aasgen_LargeClusterText(24));
    for (const uint32_t left : {576u + 2, 576u + 40, 2 * 576u}) {
        AAS_SetRouteFloodOrderForTests(UINT32_MAX - left);
        EXPECT_EQ(CompareWithSoonestFirst(walk), 576 * 575) << left;
        AAS_EnableRoutingArea(1, 0); // drops every cache, so the next round floods again
        AAS_EnableRoutingArea(1, 1);
    }
}

// Two rooms of a floor joined by two portal doorways, the rest of the wall between them a cluster of
// its own linked to both rooms; every walk costs the same and every jump two walks, so most areas have
// several equally fast ways and first links. Some walks are banned to one team.
std::string TiedRoomsText() {
    constexpr int side = 13, wall = 6;
    std::string text = Aasgen_FloorClusterText(side);
    text.erase(text.find("cluster"));
    auto area = [](int x, int y) { return y * side + x + 1; };
    std::string rooms[3];
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            if (x == wall && (y == 3 || y == 9)) {
                text += "portal " + std::to_string(area(x, y)) + " 1 2\n";
                continue;
            }
            std::string &room = rooms[x < wall ? 0 : x > wall ? 1 : 2];
            room += ' ';
            room += std::to_string(area(x, y));
        }
    for (const std::string &r : rooms)
        text += "cluster" + r + "\n";
    auto link = [&](int a, int b, int type, int time) {
        for (const auto &[from, to] : {std::pair{a, b}, {b, a}})
            text += "reach " + std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(type) + " " +
                    std::to_string(time) + "\n";
    };
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const int notTeam1 = 2 | 0x01000000;
            if (x + 1 < side)
                link(area(x, y), area(x + 1, y), y % 4 == 1 ? notTeam1 : 2, 20);
            if (y + 1 < side)
                link(area(x, y), area(x, y + 1), 2, 20);
            if (x + 2 < side && (x + y) % 3 == 0)
                link(area(x, y), area(x + 2, y), 5, 40);
            if (y + 2 < side && (x * y) % 4 == 1)
                link(area(x, y), area(x, y + 2), 5, 40);
        }
    return text;
}

TEST_F(AasFloodTest, TiedRoutesThroughPortalsAndBannedLinksMatchTheSoonestFirstFlood) {
    LoadGiven(TiedRoomsText());
    ASSERT_EQ(aasWorld.numClusters, 4);
    ASSERT_EQ(aasWorld.numPortals, 3);
    // The fixture is full of ties: the first-in-first-out flood's results hang on its order here.
    fifoFlood_t fifo;
    fifo.Run(1, 1, walkAndJump);
    EXPECT_GT(std::count(fifo.orderDependent.begin(), fifo.orderDependent.end(), true), 20);
    const int team1 = walkAndJump | TF_NOT_TEAM1;
    for (int flags : {walk, walkAndJump, team1}) {
        int portalRoutes = 0;
        EXPECT_GT(CompareClusterRoutesWithSoonestFirst(flags, &portalRoutes), 3000) << flags;
        EXPECT_GT(portalRoutes, 100) << flags;
    }
    // Banned links and jumps change the routes: the flags are not ignored.
    int withBan = 0, without = 0, reach = 0;
    const int from = 1 * 13 + 1, to = 1 * 13 + 5; // along a row whose walks team 1 may not take
    ASSERT_EQ(AAS_GoalAreaRoute(from, nullptr, to, walk, &withBan, &reach), 1);
    ASSERT_EQ(AAS_GoalAreaRoute(from, nullptr, to, walk | TF_NOT_TEAM1, &without, &reach), 1);
    EXPECT_GT(withBan, without);
    // Disabled areas, portal 46 among them, are not crossed; enabling them again restores the routes.
    for (int a : {46, 20, 45, 60, 100})
        AAS_EnableRoutingArea(a, 0);
    EXPECT_GT(CompareClusterRoutesWithSoonestFirst(team1), 2000);
    for (int a : {46, 20, 45, 60, 100})
        AAS_EnableRoutingArea(a, 1);
    EXPECT_GT(CompareClusterRoutesWithSoonestFirst(team1), 3000);
}

// A floor where some links take no time, as between areas that meet at one point: a flood gives such
// an area the time of the one it takes, so it joins the bucket being taken, behind the areas first
// queued before it, and may leave the bucket it was queued in before.
std::string NoTimeLinksText() {
    constexpr int side = 12;
    std::string text = Aasgen_FloorClusterText(side);
    auto area = [](int x, int y) { return y * side + x + 1; };
    auto link = [&](int from, int to, int type, int time) {
        text += "reach " + std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(type) + " " +
                std::to_string(time) + "\n";
    };
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            if (x + 1 < side) {
                // Some pairs have a slow jump beside the walk that takes no time, listed before or after it.
                if ((x * y) % 4 == 1 && x % 2 == 0)
                    link(area(x + 1, y), area(x, y), 5, 40);
                link(area(x, y), area(x + 1, y), 2, (x + y) % 3 == 0 ? 0 : 20);
                link(area(x + 1, y), area(x, y), 2, (x * y) % 4 == 1 ? 0 : 20);
                if ((x * y) % 4 == 1 && x % 2 == 1)
                    link(area(x + 1, y), area(x, y), 5, 40);
            }
            if (y + 1 < side) {
                link(area(x, y), area(x, y + 1), 2, (x + 2 * y) % 5 == 0 ? 0 : 30);
                link(area(x, y + 1), area(x, y), 2, 30);
            }
            if (x + 2 < side && (x + y) % 2 == 0)
                link(area(x, y), area(x + 2, y), 5, (x % 3 == 0) ? 0 : 40);
        }
    return text;
}

TEST_F(AasFloodTest, LinksTakingNoTimeMatchTheSoonestFirstFlood) {
    LoadGiven(NoTimeLinksText());
    for (int flags : {walk, walkAndJump})
        EXPECT_EQ(CompareWithSoonestFirst(flags), 144 * 143) << flags;
}

// A large map of storeys with its links computed and its clusters built: rooms, steps, ledges, pools,
// pits, ladders, jump pads and teleporters; walking alone, and every way of moving with some areas
// disabled.
TEST_F(AasFloodTest, StoreysRoutesMatchTheSoonestFirstFlood) {
    lib->BotLib_SetVar((void *)"forceclustering", (void *)"1");
    Ready(Aasgen_StoreysText(24, 2));
    ASSERT_GT(aasWorld.numAreas, 1000);
    ASSERT_GT(aasWorld.numClusters, 2);
    int portalRoutes = 0;
    EXPECT_GT(CompareClusterRoutesWithSoonestFirst(walk), 10000);
    EXPECT_GT(CompareClusterRoutesWithSoonestFirst(anyMove, &portalRoutes), 10000);
    EXPECT_GT(portalRoutes, 100);
    for (int a = 5; a < aasWorld.numAreas; a += 11)
        AAS_EnableRoutingArea(a, 0);
    EXPECT_GT(CompareClusterRoutesWithSoonestFirst(anyMove), 5000);
}

TEST_F(AasFloodTest, FramesFloodABoundedNumberOfAreas) {
    LoadGiven(Aasgen_LargeClusterText(24));
    AAS_SetRouteFrameFloodAreasForTests(3 * 576);
    aasWorld.time = 5;
    int time = 0, reach = 0;
    // Three floods fit the frame's share; the fourth query needs a new flood and gets no route.
    for (int g = 2; g <= 4; g++)
        ASSERT_EQ(AAS_GoalAreaRoute(1, nullptr, g, walk, &time, &reach), 1) << g;
    EXPECT_EQ(AAS_RouteFloodPops(), 3 * 576);
    time = 77, reach = 88;
    EXPECT_EQ(AAS_GoalAreaRoute(1, nullptr, 5, walk, &time, &reach), 0);
    EXPECT_EQ(time, 77) << "outputs left as given";
    EXPECT_EQ(reach, 88);
    // Goals already flooded still answer from their caches.
    EXPECT_EQ(AAS_GoalAreaRoute(7, nullptr, 3, walk, &time, &reach), 1);
    EXPECT_EQ(AAS_RouteFloodPops(), 3 * 576);
    // The next frame floods again, and gets the time the old flood gets.
    aasWorld.time = 5.05f;
    ASSERT_EQ(AAS_GoalAreaRoute(1, nullptr, 5, walk, &time, &reach), 1);
    fifoFlood_t old;
    old.Run(1, 5, walk);
    EXPECT_EQ(time, old.times[(size_t)aasWorld.areaSettings[1].clusterAreaNum]);
}

} // namespace
} // namespace bltest
