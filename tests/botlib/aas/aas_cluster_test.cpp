// Clustering on generated maps: rooms joined by doorways, portals that must be
// demoted, the cluster limit, forced clustering, and routes over the result.
#include "aas_fixture.h"

#include <functional>
#include <map>

namespace bltest {
namespace {

// Rooms of 3 x 3 cells side by side, each wall one cell thick with a doorway in the middle.
std::string Rooms(int count) {
    // Rooms(2) gives "...#...", "......." and "...#...". Only rooms after the first get a joining
    // column, so n rooms are 4n - 1 cells wide.
    std::string rows[3];
    for (int r = 0; r < count; r++)
        for (int y = 0; y < 3; y++)
            rows[y] += std::string(r ? (y == 1 ? "." : "#") : "") + "...";
    return "cell 64\nlayer\n" + rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\nend\n";
}

constexpr int walk = TF_WALK | TF_AIR;

// A test calls Build first, which fills `desc` and `gen`, then passes gen.aas, with or without
// Unclustered, to LoadAndComplete. Area, RoomAreas and Door look cells up in the parsed
// description, so they make sense only after the parse.
class AasClusterTest : public AasTest {
  protected:
    // Parses, gives walks between the open neighbours of each layer (both ways,
    // none from or into `noReach`), lets the test edit the description, builds.
    void Build(const std::string &text, int noReach = 0, const std::function<void(aasgenDesc_t &)> &edit = {}) {
        std::string error;
        // Some tests build twice in one fixture, so the second build must not inherit reaches,
        // clusters or portals from the first.
        desc = aasgenDesc_t{};
        ASSERT_TRUE(Aasgen_Parse(text, desc, error)) << error;
        static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (int z = 0; z < desc.nz; z++)
            for (int y = 0; y < desc.ny; y++)
                for (int x = 0; x < desc.nx; x++)
                    for (const auto &s : steps) {
                        // The step may leave the grid or hit a wall; the check below counts on 0
                        // for such a cell. Each cell adds only its own outgoing walks, and the way
                        // back comes when the loop reaches the neighbour.
                        const int from = Area(x, y, z), to = Area(x + s[0], y + s[1], z);
                        // The default `noReach` of 0 shuts out nothing, because both areas are
                        // already known to be non-zero here.
                        if (from && to && from != noReach && to != noReach)
                            desc.reaches.push_back({from, to, TT_WALK, 100});
                    }
        // The edit comes after the parse, so it may use RoomAreas and Door, and before the build,
        // so what it adds ends up in the generated file.
        if (edit)
            edit(desc);
        ASSERT_TRUE(Aasgen_Build(desc, gen, error)) << error;
    }
    // A file that has never been clustered: no portal, portal index or cluster lump.
    static std::vector<uint8_t> Unclustered(std::vector<uint8_t> aas) {
        // The lump entries follow a 12-byte header, 8 bytes each, with the length in the second
        // int. Zeroing the length empties the lump without moving any other data. The vector is
        // passed by value, so gen.aas keeps its clusters.
        for (int lump : {AASLUMP_PORTALS, AASLUMP_PORTALINDEX, AASLUMP_CLUSTERS})
            AasPutInt(aas, 12 + 8 * (size_t)lump + 4, 0);
        return aas;
    }
    // Loads and runs the first frame, which completes the world.
    void LoadAndComplete(const std::vector<uint8_t> &aas) {
        Install(aas);
        ASSERT_EQ(Load(), 0) << Reports();
        ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
        ASSERT_EQ(lib->AAS_WorldReady(), 1);
    }
    // The areas of room r (0 from the left) of Rooms(), and the doorway left of it.
    std::vector<int> RoomAreas(int r) const {
        // Rooms start four columns apart, three cells and a wall. Room 1 covers x 4 to 6, and the
        // areas are listed row by row: [0] is the corner in the first row, [8] the opposite
        // corner.
        std::vector<int> areas;
        for (int y = 0; y < 3; y++)
            for (int x = 4 * r; x < 4 * r + 3; x++)
                areas.push_back(Area(x, y, 0));
        return areas;
    }
    // Valid from r = 1 on, as room 0 has no doorway on its left. Door(1) is the cell at x = 3, y =
    // 1.
    int Door(int r) const { return Area(4 * r - 1, 1, 0); }
    // Maps (start, goal) to (travel time, first reachability). Pairs without a route are left out,
    // so the size of the map tells how many pairs are connected. A start that is its own goal is
    // asked for too.
    std::map<std::pair<int, int>, std::pair<int, int>> AllRoutes() const {
        std::map<std::pair<int, int>, std::pair<int, int>> routes;
        for (int a = 1; a < aasWorld.numAreas; a++)
            for (int g = 1; g < aasWorld.numAreas; g++) {
                int time = 0, reach = 0;
                const auto &c = aasWorld.areas[a].center;
                // The start is off the centre but still inside a cell of 64. It depends on the
                // area alone, so the times of two runs can be compared.
                const float origin[3] = {c[0] + 7, c[1] - 5, c[2]};
                if (AAS_GoalAreaRoute(a, origin, g, walk, &time, &reach))
                    routes[{a, g}] = {time, reach};
            }
        return routes;
    }
    // The limit is not part of the fixture object and would carry over into the next test.
    // TearDown also runs after a failed ASSERT, so the reset happens then too.
    void TearDown() override {
        AAS_SetClusterLimitForTests(0);
        AasTest::TearDown();
    }
};

class AasRoomsTest : public AasClusterTest, public ::testing::WithParamInterface<int> {};

// Checks the whole result of clustering for a row of rooms: the counts, the numbering inside each
// cluster, and the two sides of each doorway's portal.
TEST_P(AasRoomsTest, DoorwaysBecomePortalsBetweenRoomClusters) {
    const int rooms = GetParam();
    Build(Rooms(rooms));
    // Taken before the load, so the comparison below covers the load as well as the first frame.
    const int hunkBefore = Fake().hunkBlocks;
    LoadAndComplete(Unclustered(gen.aas));
    EXPECT_EQ(Fake().hunkBlocks, hunkBefore) << "frames take zone memory only";
    // Entry 0 of the portals and of the clusters is a placeholder, so both counts are one higher
    // than the real number: three rooms have 2 doorways and 3 clusters, and give 3 and 4.
    ASSERT_EQ(aasWorld.numPortals, rooms) << Reports();
    ASSERT_EQ(aasWorld.numClusters, rooms + 1);
    // Only the doorways: room corners pass the two-plane test but their faces share an edge.
    char possible[64];
    // The report pads the number to six places, so the expected text is formatted the same way.
    snprintf(possible, sizeof(possible), "%6d possible portal areas\n", rooms - 1);
    EXPECT_NE(Reports().find(possible), std::string::npos) << Reports();
    EXPECT_NE(Reports().find(std::to_string(rooms - 1) + " portals created\n"), std::string::npos);
    for (int r = 0; r < rooms; r++) {
        const int cluster = aasWorld.areaSettings[RoomAreas(r)[0]].cluster;
        // The sign matters: a positive value is a cluster, 0 means none, and a negative value is a
        // portal number, as the doorway check below uses.
        EXPECT_GT(cluster, 0);
        for (int a : RoomAreas(r))
            EXPECT_EQ(aasWorld.areaSettings[a].cluster, cluster) << "area " << a;
        // Inside the cluster every area and portal has its own number, all with reachabilities.
        const aasCluster_t &c = aasWorld.clusters[cluster];
        // A portal counts in both clusters it joins. With three rooms the end clusters have 10
        // areas and the middle one 11; a single room has 9.
        EXPECT_EQ(c.numAreas, 9 + (r > 0) + (r + 1 < rooms));
        EXPECT_EQ(c.numReachabilityAreas, c.numAreas);
        // One counter for each number in the cluster. Areas and portals share the range from 0 to
        // numAreas - 1.
        std::vector<int> seen((size_t)c.numAreas);
        for (int a : RoomAreas(r))
            seen[(size_t)aasWorld.areaSettings[a].clusterAreaNum]++;
        for (int i = 0; i < c.numPortals; i++) {
            // A cluster does not list its portals directly: firstPortal and numPortals select a
            // run of portalIndex, whose entries are the portal numbers.
            const aasPortal_t &p = aasWorld.portals[aasWorld.portalIndex[c.firstPortal + i]];
            // A portal has one number for each side, entry 0 for its front cluster and entry 1 for
            // its back cluster.
            seen[(size_t)p.clusterAreaNum[p.frontCluster == cluster ? 0 : 1]]++;
        }
        // As many counters as areas stand at exactly 1, so no number is skipped and none is given
        // twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), c.numAreas);
        if (r == 0)
            continue;
        const int door = Door(r);
        // A portal area belongs to two clusters, so its cluster field holds the negated portal
        // number instead: -1 leads to portals[1].
        const int portal = -aasWorld.areaSettings[door].cluster;
        ASSERT_GT(portal, 0);
        EXPECT_EQ(aasWorld.portals[portal].areaNum, door);
        EXPECT_EQ(aasWorld.portals[portal].frontCluster, aasWorld.areaSettings[RoomAreas(r - 1)[0]].cluster);
        EXPECT_EQ(aasWorld.portals[portal].backCluster, cluster);
        const int bits = AC_CLUSTER_PORTAL | AC_ROUTE_PORTAL | AC_VIEW_PORTAL;
        EXPECT_EQ(aasWorld.areaSettings[door].contents & bits, bits);
    }
    EXPECT_NE(Reports().find("maps/room.aas written successfully\n"), std::string::npos);
}

// Runs the same map twice, first with computed clusters and then with clusters written by hand,
// and expects the same time and the same first reachability for each pair of areas.
TEST_P(AasRoomsTest, RoutesThroughComputedClustersEqualRoutesWithHandGivenClusters) {
    const int rooms = GetParam();
    Build(Rooms(rooms));
    LoadAndComplete(Unclustered(gen.aas));
    const auto computed = AllRoutes();
    lib->BotLib_Teardown();

    // Clusters are numbered from 1 in the order they are added, so room r is cluster r + 1, and
    // Door(1) joins clusters 1 and 2.
    Build(Rooms(rooms), 0, [&](aasgenDesc_t &d) {
        for (int r = 0; r < rooms; r++)
            d.clusters.push_back(RoomAreas(r));
        for (int r = 1; r < rooms; r++)
            d.portals.push_back({Door(r), r, r + 1});
    });
    // The first run reported its possible portal areas; left in place, that text would fail the
    // check after the second load.
    ClearReports();
    LoadAndComplete(gen.aas);
    EXPECT_EQ(Reports().find("possible portal areas"), std::string::npos) << "the file's clusters are kept";
    const auto hand = AllRoutes();
    // Nine areas a room plus the doorways: three rooms give 29 areas and 841 pairs, a start with
    // itself as goal included.
    const size_t areas = (size_t)(9 * rooms + rooms - 1);
    EXPECT_EQ(computed.size(), areas * areas) << "every area reaches every other";
    EXPECT_EQ(computed, hand);
    // With three rooms, Door(1) is not a portal of the last room's cluster, so the route has to
    // cross the middle room.
    if (rooms == 3) {
        EXPECT_TRUE(computed.count({RoomAreas(2)[0], Door(1)})) << "a doorway is a goal from beyond its rooms too";
    }
}

// One room has no doorway, two have one, and three add a middle room with a portal on either side.
INSTANTIATE_TEST_SUITE_P(Rooms, AasRoomsTest, ::testing::Values(1, 2, 3));

TEST_F(AasClusterTest, WrittenClustersReadBackWithoutClusteringAgain) {
    Build(Rooms(3));
    LoadAndComplete(Unclustered(gen.aas));
    // Copies the bytes out, since the reload below replaces the arrays. The count is in elements,
    // hence the multiplication by the element size.
    auto copy = [](int lump) {
        int count = 0;
        const auto *p = (const uint8_t *)AAS_LumpArray(lump, &count);
        return std::vector<uint8_t>(p, p + (size_t)count * (size_t)aasLumpElementSize[lump]);
    };
    const int lumps[] = {AASLUMP_AREASETTINGS, AASLUMP_PORTALS, AASLUMP_PORTALINDEX, AASLUMP_CLUSTERS};
    std::vector<std::vector<uint8_t>> before;
    for (int lump : lumps)
        before.push_back(copy(lump));
    const auto routes = AllRoutes();
    ClearReports();
    // Loads without Install, which would put the unclustered file back; this way the library reads
    // the file it wrote itself.
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0) << Reports();
    ASSERT_EQ(lib->BotStartFrame(0.2f), 0);
    EXPECT_EQ(Reports().find("possible portal areas"), std::string::npos);
    EXPECT_EQ(Reports().find("written"), std::string::npos);
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(copy(lumps[i]), before[i]) << "lump " << lumps[i];
    EXPECT_EQ(AllRoutes(), routes);
}

// The file puts all 19 areas, the doorway included, into one cluster. Clustering would split them,
// so the counts tell whether the file's clusters were kept.
TEST_F(AasClusterTest, FileClustersStayUnlessClusteringIsForced) {
    Build(Rooms(2), 0, [](aasgenDesc_t &d) {
        d.clusters.emplace_back();
        for (int a = 1; a <= 19; a++)
            d.clusters.back().push_back(a);
    });
    LoadAndComplete(gen.aas);
    EXPECT_EQ(aasWorld.numClusters, 2);
    EXPECT_EQ(aasWorld.numPortals, 1);
    EXPECT_EQ(Fake().files["maps/room.aas"], std::string(gen.aas.begin(), gen.aas.end())) << "not written";
    lib->BotLib_Teardown();

    // Set after the teardown and before the next load, so that load already sees it.
    lib->BotLib_SetVar((void *)"forceclustering", (void *)"1");
    LoadAndComplete(gen.aas);
    EXPECT_EQ(aasWorld.numClusters, 3);
    ASSERT_EQ(aasWorld.numPortals, 2);
    EXPECT_EQ(aasWorld.portals[1].areaNum, Door(1));
    EXPECT_NE(Reports().find("written successfully"), std::string::npos);
}

TEST_F(AasClusterTest, PortalTouchedByThreeClustersIsDemotedAndTheRoomsMerge) {
    // Two rooms and a lone cell below them with a one-way way (area 20 to the doorway, area 10):
    // three clusters meet at the doorway.
    Build("cell 64\nlayer\n...#...\n.......\n...#...\n#######\n.######\nend\nreach 20 10 10 50\n");
    // The solid row at y = 3 keeps this cell apart from the rooms, so Build gives it no walks and
    // the listed reach is its one link.
    const int lone = Area(0, 4, 0), door = Door(1);
    ASSERT_EQ(lone, 20);
    ASSERT_EQ(door, 10);
    LoadAndComplete(Unclustered(gen.aas));
    // Demotion takes away the cluster portal mark but leaves the view portal mark. The doorway
    // then becomes an ordinary area of the merged cluster.
    EXPECT_EQ(aasWorld.areaSettings[door].contents & AC_CLUSTER_PORTAL, 0);
    EXPECT_NE(aasWorld.areaSettings[door].contents & AC_VIEW_PORTAL, 0);
    ASSERT_EQ(aasWorld.numClusters, 2) << Reports();
    EXPECT_EQ(aasWorld.numPortals, 1);
    for (int a = 1; a < aasWorld.numAreas; a++)
        EXPECT_EQ(aasWorld.areaSettings[a].cluster, 1) << "area " << a;
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(lone, nullptr, RoomAreas(1)[8], walk | 0x400), 0);
}

TEST_F(AasClusterTest, ViewPortalAreasAreForcedPortals) {
    // Two rooms joined by an opening two cells wide: no portal by the geometry alone.
    const std::string text = "cell 64\nlayer\n...#...\n.......\n.......\n...#...\nend\n";
    Build(text);
    LoadAndComplete(Unclustered(gen.aas));
    EXPECT_EQ(aasWorld.numPortals, 1);
    EXPECT_EQ(aasWorld.numClusters, 2);
    lib->BotLib_Teardown();

    Build(text);
    std::vector<uint8_t> aas = Unclustered(gen.aas);
    // Field 0 of an area's settings is its contents. The marks go into the built file's bytes, so
    // the map itself is the same as in the first half.
    for (int y : {1, 2})
        AasPutInt(aas, AasField(aas, AASLUMP_AREASETTINGS, Area(3, y, 0), 0), AC_VIEW_PORTAL);
    ClearReports();
    LoadAndComplete(aas);
    EXPECT_NE(Reports().find("     2 forced portal areas\n"), std::string::npos) << Reports();
    ASSERT_EQ(aasWorld.numPortals, 3);
    EXPECT_EQ(aasWorld.numClusters, 3);
    // Both portals join the same two clusters, so two portals side by side stay separate entries.
    for (int p = 1; p < 3; p++) {
        EXPECT_EQ(aasWorld.portals[p].frontCluster, 1);
        EXPECT_EQ(aasWorld.portals[p].backCluster, 2);
    }
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(Area(0, 0, 0), nullptr, Area(6, 3, 0), walk), 0);
}

// Area 11 can join only once 10 has, so the search for ways in has to go on from areas that have
// just joined.
TEST_F(AasClusterTest, OneWayWaysInJoinTheClusterTheyLeadInto) {
    // Two lone cells below a room: 11 leads only to 10, 10 only into the room.
    Build("cell 64\nlayer\n...\n...\n...\n###\n.#.\nend\nreach 10 1 7 50\nreach 11 10 7 50\n");
    ASSERT_EQ(Area(0, 4, 0), 10);
    ASSERT_EQ(Area(2, 4, 0), 11);
    LoadAndComplete(Unclustered(gen.aas));
    ASSERT_EQ(aasWorld.numClusters, 2) << "one cluster";
    for (int a = 1; a < aasWorld.numAreas; a++)
        EXPECT_EQ(aasWorld.areaSettings[a].cluster, 1) << "area " << a;
    EXPECT_EQ(aasWorld.clusters[1].numReachabilityAreas, 11);
}

TEST_F(AasClusterTest, OneWayWaysInJoinLowestAreaFirst) {
    // Seven lone cells, linked only by the listed ways. Cluster 1 floods 1 and 2; 3 leads one-way into 2
    // and on to the forced portal 6, 4 one-way into 1 and on to the forced portal 5; 7 is cluster 2 beyond
    // both portals. The ways in join lowest area first: 3, and with it portal 6, before 4 and portal 5,
    // although 4 leads into the cluster's first area.
    Build("cell 64\nlayer\n.#.#.#.#.#.#.\nend\ncontents 8 0 0 512\ncontents 10 0 0 512\n"
          "reach 1 2 2 100\nreach 2 1 2 100\nreach 3 2 2 100\nreach 3 6 2 100\nreach 4 1 2 100\n"
          "reach 4 5 2 100\nreach 5 7 2 100\nreach 6 7 2 100\nreach 7 5 2 100\nreach 7 6 2 100\n");
    // Every second column is open, so column 8 is area 5 and column 10 is area 6, the two areas
    // given contents above.
    LoadAndComplete(Unclustered(gen.aas));
    ASSERT_EQ(aasWorld.numPortals, 3) << Reports();
    ASSERT_EQ(aasWorld.numClusters, 3);
    // Portals are numbered by area, 5 before 6, while the cluster's portal list below follows the
    // order of joining. The two orders differ here on purpose.
    EXPECT_EQ(aasWorld.portals[1].areaNum, 5);
    EXPECT_EQ(aasWorld.portals[2].areaNum, 6);
    for (int a : {1, 2, 3, 4})
        EXPECT_EQ(aasWorld.areaSettings[a].cluster, 1) << "area " << a;
    EXPECT_EQ(aasWorld.areaSettings[7].cluster, 2);
    const aasCluster_t &c = aasWorld.clusters[1];
    ASSERT_EQ(c.numPortals, 2);
    EXPECT_EQ(aasWorld.portalIndex[c.firstPortal], 2) << "the portal of area 6 first";
    EXPECT_EQ(aasWorld.portalIndex[c.firstPortal + 1], 1);
    // Its four areas take 0 to 3; the portals follow in list order.
    EXPECT_EQ(aasWorld.portals[2].clusterAreaNum[0], 4);
    EXPECT_EQ(aasWorld.portals[1].clusterAreaNum[0], 5);
    for (int p : {1, 2}) {
        EXPECT_EQ(aasWorld.portals[p].frontCluster, 1);
        EXPECT_EQ(aasWorld.portals[p].backCluster, 2);
    }
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(3, nullptr, 7, walk), 0);
}

TEST_F(AasClusterTest, PortalWithoutReachabilitiesIsDemotedAndNeverStartsACluster) {
    // The doorway is passed as a plain 10 because Door needs the parsed map; the ASSERT below
    // confirms the number. The cell stays open but has no links.
    Build(Rooms(2), 10);
    const int door = Door(1);
    ASSERT_EQ(door, 10);
    LoadAndComplete(Unclustered(gen.aas));
    EXPECT_EQ(aasWorld.areaSettings[door].contents & AC_CLUSTER_PORTAL, 0);
    // Cluster 0 means the area is in no cluster at all, neither a member nor a portal.
    EXPECT_EQ(aasWorld.areaSettings[door].cluster, 0);
    EXPECT_EQ(aasWorld.numPortals, 1);
    ASSERT_EQ(aasWorld.numClusters, 3);
    EXPECT_NE(aasWorld.areaSettings[RoomAreas(0)[0]].cluster, aasWorld.areaSettings[RoomAreas(1)[0]].cluster);
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(RoomAreas(0)[0], nullptr, RoomAreas(1)[0], walk), 0);
    EXPECT_GT(lib->AAS_AreaTravelTimeToGoalArea(RoomAreas(1)[0], nullptr, RoomAreas(1)[8], walk), 0);
}

TEST_F(AasClusterTest, ClusterLimitStopsTheClusteringAndKeepsTheWorldAsLoaded) {
    Build(Rooms(3));
    const std::vector<uint8_t> aas = Unclustered(gen.aas);
    // Three rooms need more clusters than this allows. It must be set before the load, since
    // clustering has run by the end of LoadAndComplete.
    AAS_SetClusterLimitForTests(2);
    LoadAndComplete(aas);
    // Asks for the fatal level alone and compares the whole text, so a second message would fail
    // the test.
    const std::string fatal = Reports(BLPRINT_FATAL);
    EXPECT_EQ(fatal, "AAS_MAX_CLUSTERS\n") << "one pass, one message";
    EXPECT_NE(Reports(BLPRINT_ERROR).find("clustering stopped"), std::string::npos);
    // Zero rather than 1: even the placeholder entries are gone, just as in the file with its
    // emptied lumps.
    EXPECT_EQ(aasWorld.numClusters, 0);
    EXPECT_EQ(aasWorld.numPortals, 0);
    for (int a = 1; a < aasWorld.numAreas; a++) {
        EXPECT_EQ(aasWorld.areaSettings[a].cluster, 0);
        EXPECT_EQ(aasWorld.areaSettings[a].contents, 0) << "no portal marks left behind";
    }
    EXPECT_EQ(Fake().files["maps/room.aas"], std::string(aas.begin(), aas.end())) << "not written";
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, walk), 0) << "no clusters, no routes";
}

} // namespace
} // namespace bltest
