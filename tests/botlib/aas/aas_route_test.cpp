// Routes inside a cluster and through a portal, disabled areas, cache eviction,
// saturating sums, on generated corridors.
#include "aas_fixture.h"

#include <set>

namespace bltest {
namespace {

// Eight cells in a row; walking both ways between neighbours costs 100.
// Areas 1-3 form cluster 1, area 4 is the portal (doorway), areas 5-8 cluster 2.
std::string Corridor(int time = 100, bool clustered = true) {
    std::string text = "cell 64\nlayer\n########\nend\nlayer\n........\nend\n";
    for (int a = 1; a < 8; a++)
        text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 " + std::to_string(time) +
                "\nreach " + std::to_string(a + 1) + " " + std::to_string(a) + " 2 " + std::to_string(time) + "\n";
    if (clustered)
        text += "cluster 1 2 3\ncluster 5 6 7 8\nportal 4 1 2\n";
    else
        text += "cluster 1 2 3 4 5 6 7 8\n";
    return text;
}

constexpr int walk = TF_WALK | TF_AIR;

class AasRouteTest : public AasTest {
  protected:
    std::string text;
    void LoadCorridor(const std::string &description) {
        text = description;
        Generate(text.c_str());
        Install(gen.aas);
        ASSERT_EQ(Load(), 0) << Reports();
        ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
        ASSERT_EQ(lib->AAS_WorldReady(), 1);
    }
    void TearDown() override {
        AAS_SetRouteCacheLimitForTests(0);
        AasTest::TearDown();
    }
};

TEST_F(AasRouteTest, RoutesInsideOneClusterAddReachabilitiesAndInAreaTimes) {
    LoadCorridor(Corridor());
    int time = 0, reach = -1;
    ASSERT_EQ(AAS_GoalAreaRoute(1, nullptr, 3, walk, &time, &reach), 1);
    EXPECT_EQ(time, 1 + 100 + 1 + 100); // goal 1, two walks, the minimum time inside area 2
    EXPECT_EQ(aasWorld.reachability[reach].areaNum, 2);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(3, nullptr, 3, walk), 1) << "to itself";
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, TF_AIR), 0) << "walking not allowed";
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 99, walk), 0);
    // From a point inside the start area the way to the reachability's start is added.
    auto p = CellCentre(0, 0, 1);
    p[0] -= 20;
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, p.data(), 3, walk), 202 + (int)(20 * 0.33f));
    EXPECT_EQ(lib->AAS_AreaReachability(1), 1);
    EXPECT_EQ(lib->AAS_AreaReachability(2), 2);
}

TEST_F(AasRouteTest, RoutesCrossTheDoorwayPortal) {
    LoadCorridor(Corridor());
    const int across = lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 7, walk);
    const int shorter = lib->AAS_AreaTravelTimeToGoalArea(2, nullptr, 7, walk);
    EXPECT_GT(across, 600);
    EXPECT_GT(across, shorter);
    EXPECT_GT(shorter, 0);
    int time = 0, reach = 0;
    ASSERT_EQ(AAS_GoalAreaRoute(1, CellCentre(0, 0, 1).data(), 7, walk, &time, &reach), 1);
    EXPECT_EQ(aasWorld.reachability[reach].areaNum, 2);
    // From the portal area itself, and back the other way.
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(4, nullptr, 7, walk), 0);
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(8, nullptr, 1, walk), 600);
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(6, nullptr, 4, walk), 0);
}

TEST_F(AasRouteTest, DisabledAreasCutRoutesAndEnablingRestoresThem) {
    LoadCorridor(Corridor());
    const int before = lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk);
    ASSERT_GT(before, 0);
    EXPECT_EQ(lib->AAS_EnableRoutingArea(2, 0), 1) << "was enabled";
    EXPECT_EQ(lib->AAS_EnableRoutingArea(2, 0), 0) << "already disabled";
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), 0);
    EXPECT_EQ(lib->AAS_EnableRoutingArea(2, -1), 0) << "only asks";
    EXPECT_EQ(lib->AAS_EnableRoutingArea(2, 1), 0);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), before);
    EXPECT_EQ(lib->AAS_EnableRoutingArea(2, 1), 1);
    // The doorway disabled: no way between the clusters.
    EXPECT_EQ(lib->AAS_EnableRoutingArea(4, 0), 1);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 7, walk), 0);
    EXPECT_EQ(lib->AAS_EnableRoutingArea(4, 1), 0);
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 7, walk), 0);
    EXPECT_EQ(lib->AAS_EnableRoutingArea(0, 0), 0);
}

TEST_F(AasRouteTest, SmallCacheLimitEvictsOldestFirstAndKeepsAnswers) {
    LoadCorridor(Corridor());
    int unlimited[9][9] = {};
    for (int a = 1; a <= 8; a++)
        for (int g = 1; g <= 8; g++)
            unlimited[a][g] = lib->AAS_AreaTravelTimeToGoalArea(a, nullptr, g, walk);
    const int fullBytes = AAS_RouteCacheBytes();
    AAS_SetRouteCacheLimitForTests(200);
    int peak = 0;
    for (int a = 1; a <= 8; a++)
        for (int g = 8; g >= 1; g--) {
            EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(a, nullptr, g, walk | TF_WATER), unlimited[a][g])
                << a << " to " << g;
            peak = std::max(peak, AAS_RouteCacheBytes());
        }
    // The first flag set's caches are gone, and the second's never all piled up.
    EXPECT_LT(AAS_RouteCacheBytes(), fullBytes);
    EXPECT_LT(peak, fullBytes);
}

TEST_F(AasRouteTest, CacheSizesAreTheFileRecordsSize) {
    LoadCorridor(Corridor());
    // Cluster 1: areas 1 to 3 and the doorway, 4 entries: 88 + 3 * 4.
    ASSERT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), 202);
    EXPECT_EQ(AAS_RouteCacheBytes(), 100);
    ClearReports();
    AAS_RouteStats();
    EXPECT_NE(Reports().find("100 bytes routing cache\n"), std::string::npos) << Reports();
    // Across the doorway: the portal cache (2 entries, the dummy portal and the doorway), the area cache
    // to the goal in cluster 2 (areas 5 to 8 and the doorway) and the one to the doorway in cluster 1.
    ASSERT_GT(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 7, walk), 0);
    EXPECT_EQ(AAS_RouteCacheBytes(), 100 + (88 + 3 * 2) + (88 + 3 * 5) + (88 + 3 * 4));
    // The eviction bound counts the same bytes: with room for exactly these caches none goes.
    AAS_SetRouteCacheLimitForTests(397);
    ASSERT_GT(lib->AAS_AreaTravelTimeToGoalArea(2, nullptr, 7, walk), 0);
    EXPECT_EQ(AAS_RouteCacheBytes(), 397);
    AAS_SetRouteCacheLimitForTests(396);
    ASSERT_GT(lib->AAS_AreaTravelTimeToGoalArea(2, nullptr, 7, walk), 0);
    EXPECT_EQ(AAS_RouteCacheBytes(), 397 - 100) << "one byte over: the oldest, to area 3, goes";
}

TEST_F(AasRouteTest, LongRoutesSaturateInsteadOfWrapping) {
    LoadCorridor(Corridor(40000, false));
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, walk), 40001);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), 65535);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 8, walk), 65535);
}

TEST_F(AasRouteTest, ClusterNumbersOutOfRangeLeaveRoutingOff) {
    text = Corridor();
    Generate(text.c_str());
    std::vector<uint8_t> aas = gen.aas;
    AasPutInt(aas, AasField(aas, AASLUMP_AREASETTINGS, 2, 16), 99); // cluster area number of area 2
    Install(aas);
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("no routing"), std::string::npos);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), 0);
}

TEST(AasTravelFlags, TypeWordsMapToFlags) {
    // The table is built with the routing; the team bits and the invalid bits need none of it.
    EXPECT_EQ(AAS_TravelFlagOfType(32), TF_INVALID);
    EXPECT_EQ(AAS_TravelFlagOfType(0x40 | TT_WALK), TF_INVALID);
    EXPECT_EQ(AAS_TravelFlagOfType(0x01000000 | 0x02000000) & (TF_NOT_TEAM1 | TF_NOT_TEAM2),
              TF_NOT_TEAM1 | TF_NOT_TEAM2);
}

TEST_F(AasRouteTest, WalkWithTeamBitIsWalkWithTeamFlag) {
    LoadCorridor(Corridor());
    EXPECT_EQ(AAS_TravelFlagOfType(TT_WALK | 0x01000000), TF_WALK | TF_NOT_TEAM1);
}

} // namespace
} // namespace bltest

namespace bltest {
namespace {

// Fills the caches, stores them, and loads the map again with the file in place.
class AasRouteCacheFileTest : public AasRouteTest {
  protected:
    void StoreCaches() {
        LoadCorridor(Corridor());
        for (int g = 1; g <= 8; g++)
            EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, g, walk) + (g == 1), 0);
        lib->BotLib_SetVar((void *)"saveroutingcache", (void *)"1");
        ASSERT_EQ(lib->BotStartFrame(0.2f), 0);
        ASSERT_TRUE(Fake().files.count("maps/room.rcd"));
        EXPECT_NE(Reports().find("route cache written to maps/room.rcd"), std::string::npos);
    }
    void Reload() {
        ClearReports();
        ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0);
        ASSERT_EQ(lib->BotStartFrame(0.3f), 0);
    }
};

TEST_F(AasRouteCacheFileTest, StoredCachesAnswerAfterTheNextLoadWithoutFloods) {
    StoreCaches();
    Reload();
    lib->BotLib_SetVar((void *)"bot_developer", (void *)"0");
    EXPECT_EQ(AAS_RouteCacheBytes(), 0) << "read caches are not counted until used";
    for (int g = 2; g <= 8; g++)
        EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, g, walk), 0) << g;
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), 202);
    // The stats show no area cache was built for those goals.
    ClearReports();
    AAS_RouteStats();
    EXPECT_NE(Reports().find("0 area cache updates"), std::string::npos) << Reports();
}

TEST_F(AasRouteCacheFileTest, ForeignWrongAndDamagedFilesAreIgnored) {
    StoreCaches();
    const std::string good = Fake().files["maps/room.rcd"];
    struct {
        const char *name;
        size_t at;
        int32_t value;
        const char *message; // nullptr: silently
    } const cases[] = {
        {"ident", 0, 0x41414141, "is not a route cache dump"},
        {"version", 4, 1, "route cache dump has wrong version 1, should be 2"},
        {"areaCount", 8, 3, nullptr},
        {"areaCrc", 16, 1234, nullptr},
        {"recordSize", 32 + 8, 87, "damaged route cache record list"},
        {"recordGoal", 32 + 16, 999, "damaged route cache record list"},
        {"recordCount", 24, 1000, "damaged route cache record list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        memcpy(bad.data() + c.at, &c.value, 4);
        Fake().files["maps/room.rcd"] = bad;
        Reload();
        if (c.message)
            EXPECT_NE(Reports().find(c.message), std::string::npos) << Reports();
        else
            EXPECT_EQ(Reports(BLPRINT_FATAL) + Reports(BLPRINT_ERROR), "");
        EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, walk), 202) << "routing works without it";
    }
}

TEST_F(AasRouteTest, ReachabilityAreaOrdinalsAreDistinctAndPortalsCountInTheirFrontCluster) {
    LoadCorridor(Corridor());
    EXPECT_EQ(lib->AAS_ReachabilityAreaOrdinal(nullptr), 3 + 1 + 4 + 1) << "the portal counts on both sides";
    std::set<int> seen;
    for (int x = 0; x < 8; x++) {
        auto p = CellCentre(x, 0, 1);
        seen.insert(lib->AAS_ReachabilityAreaOrdinal(p.data()));
    }
    EXPECT_EQ(seen.size(), 8u);
    auto portal = CellCentre(3, 0, 1);
    EXPECT_EQ(lib->AAS_ReachabilityAreaOrdinal(portal.data()), aasWorld.portals[1].clusterAreaNum[0]);
}

} // namespace
} // namespace bltest

namespace bltest {
namespace {

TEST_F(AasRouteTest, ForecastFollowsTheRouteAndStopsAtRequestedEvents) {
    LoadCorridor(Corridor());
    auto start = CellCentre(0, 0, 1);
    aasRouteForecast_t f;
    ASSERT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 7, walk, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(f.endArea, 7);
    EXPECT_EQ(f.stopEvent, 0);
    EXPECT_FLOAT_EQ(f.endPos[0], CellCentre(6, 0, 1)[0]);
    EXPECT_GE(f.time, 600);
    // Stopping on entering an area on the way.
    ASSERT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 7, walk, 0, 0, ROUTESTOP_ENTER_AREA, 0, 0, 4), 1);
    EXPECT_EQ(f.stopEvent, ROUTESTOP_ENTER_AREA);
    EXPECT_EQ(f.endArea, 4);
    // At most two steps.
    EXPECT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 7, walk, 2, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(f.endArea, 3);
    // A travel flag to stop at: walking itself.
    ASSERT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 7, walk, 0, 0, ROUTESTOP_TRAVEL_FLAG, 0, TF_WALK, 0), 1);
    EXPECT_EQ(f.stopEvent, ROUTESTOP_TRAVEL_FLAG);
    EXPECT_EQ(f.endArea, 1);
    // No route: walking not allowed.
    EXPECT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 7, TF_AIR, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(f.stopEvent, ROUTESTOP_NO_ROUTE);
    EXPECT_EQ(AAS_ForecastRoute(&f, 7, start.data(), 7, walk, 0, 0, 0, 0, 0, 0), 1) << "already there";
}

// A barrier jump from the lower cell to the upper one beside it crosses the cell
// above its start: the forecast sees that area on the way.
TEST_F(AasRouteTest, ForecastSeesTheAreasAJumpCrosses) {
    LoadCorridor("cell 64\nlayer\n..\nend\nlayer\n..\nend\nreach 1 4 4 50\nreach 4 3 2 100\ncluster 1 2 3 4\n");
    ASSERT_EQ(Area(0, 0, 1), 3);
    const int jump = 0x8 | TF_AIR; // barrier jumps allowed
    auto start = CellCentre(0, 0, 0);
    aasRouteForecast_t f;
    ASSERT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 4, jump, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(f.endArea, 4);
    EXPECT_EQ(f.stopEvent, 0);
    ASSERT_EQ(AAS_ForecastRoute(&f, 1, start.data(), 4, jump, 0, 0, ROUTESTOP_ENTER_AREA, 0, 0, 3), 1);
    EXPECT_EQ(f.stopEvent, ROUTESTOP_ENTER_AREA);
    EXPECT_EQ(f.endArea, 3);
    EXPECT_FLOAT_EQ(f.endPos[2], start[2]) << "stopped at the jump's start";
    EXPECT_EQ(f.time, 0);
}

} // namespace
} // namespace bltest
