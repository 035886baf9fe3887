// Reachability links computed over library frames on generated maps: each
// travel type where the map's shape and entities call for it.
#include "aas_cellworld.h"

namespace bltest {
namespace {

std::string LedgeMap(int h) { return RowMap({"#####", "#..##", "#...#"}, "0 64 " + std::to_string(64 + h) + " 256"); }
const std::string roomMap = RowMap({"#####", "#...#", "#...#"});
const std::string gapMap = RowMap({"#####", "##.##", "#...#"}, "0 64 128 256");
const std::string waterMap = RowMap({"#####", "#~~##", "#..##", "#...#"}, "0 64 104 120 256");
const std::string ladderMap = RowMap({"####", "#H.#", "#H.#", "#..#"});
std::string PadMap(const char *target) {
    return RowMap({"#######", "#.....#", "#.....#", "#.....#"}, "",
                  std::string("contents 1 1 1 128\nentities\n{\n\"classname\" \"worldspawn\"\n}\n"
                              "{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"pad1\"\n}\n"
                              "{\n\"classname\" \"target_position\"\n\"targetname\" \"pad1\"\n\"origin\" \"") +
                      target + "\"\n}\n");
}
std::string TeleMap(const char *triggerKeys) {
    return RowMap({"######", "#....#", "#....#"}, "",
                  std::string("contents 1 1 1 64\nentities\n{\n\"classname\" \"worldspawn\"\n}\n"
                              "{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*2\"\n") +
                      triggerKeys +
                      "}\n{\n\"classname\" \"misc_teleporter_dest\"\n\"targetname\" \"d1\"\n\"origin\" \"288 96 "
                      "100\"\n}\n");
}
const std::string platMap = RowMap({"#####", "#..##", "#..##", "#...#"}, "", R"(entities
{
"classname" "worldspawn"
}
{
"classname" "func_plat"
"model" "*3"
"height" "126"
}
)");

struct expectedLink_t {
    int from[2], to[2]; // cells x and z of the areas (y is 1)
    int type, time;
    std::array<float, 3> start, end;
    int face = 0, edge = 0; // checked when not 0
};

class ReachTest : public CellWorldTest {
  protected:
    void TearDown() override {
        AAS_SetReachStepRuleForTests(0, 0);
        CellWorldTest::TearDown();
    }
    void SetUp() override {
        CellWorldTest::SetUp();
        CellWorld().models[1] = {64, 64, 64, 128, 128, 80};
        CellWorld().models[2] = {64, 64, 64, 128, 128, 128};
        CellWorld().models[3] = {128, 64, 174, 192, 128, 190};
    }
    void ExpectLinks(const std::vector<expectedLink_t> &table) {
        for (const expectedLink_t &e : table) {
            const int from = Area(e.from[0], 1, e.from[1]), to = Area(e.to[0], 1, e.to[1]);
            SCOPED_TRACE("link " + std::to_string(from) + " -> " + std::to_string(to));
            const std::vector<aasReach_t> links = Links(from, to);
            if (!e.type) {
                EXPECT_TRUE(links.empty());
                continue;
            }
            ASSERT_EQ(links.size(), 1u);
            const aasReach_t &r = links[0];
            EXPECT_EQ(r.travelType, e.type);
            EXPECT_EQ(r.travelTime, e.time);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(r.start[i], e.start[(size_t)i], 0.01) << Vec(r.start);
                EXPECT_NEAR(r.end[i], e.end[(size_t)i], 0.01) << Vec(r.end);
            }
            if (e.face) {
                EXPECT_EQ(r.faceNum, e.face);
            }
            if (e.edge) {
                EXPECT_EQ(std::abs(r.edgeNum), e.edge);
            }
        }
    }
};

TEST_F(ReachTest, OneRoomWalksOverSharedGroundEdges) {
    Ready(roomMap);
    ExpectLinks({
        {{1, 1}, {2, 1}, TT_WALK, 1, {128.1f, 96, 64}, {133, 96, 64.125f}},
        {{2, 1}, {1, 1}, TT_WALK, 1, {127.9f, 96, 64}, {123, 96, 64.125f}},
        {{3, 1}, {2, 1}, TT_WALK, 1, {191.9f, 96, 64}, {187, 96, 64.125f}},
        {{1, 1}, {3, 1}, 0, 0, {}, {}}, // a jump over floor is no link
        {{1, 1}, {1, 2}, 0, 0, {}, {}}, // nor into the air above
    });
    EXPECT_EQ(LinksOfType(TT_WALK).size(), 4u);
    EXPECT_EQ(aasWorld.reachabilitySize, 5);
    EXPECT_NE(Reports().find("calculating reachability...\n"), std::string::npos);
    EXPECT_NE(Reports().find("\nplease wait while storing reachability...\n"), std::string::npos);
    EXPECT_NE(Reports().find("calculating clusters...\n"), std::string::npos);
    EXPECT_NE(Reports().find("maps/room.aas written successfully"), std::string::npos);
}

// A ledge between a low floor (cell 2) and a high one (cell 3): stepped, jumped or dropped by its height.
struct ledgeCase_t {
    int height, upType, upTime, downType, downTime;
};
class LedgeTest : public ReachTest, public ::testing::WithParamInterface<ledgeCase_t> {};

TEST_P(LedgeTest, HeightDecidesTheLinks) {
    const ledgeCase_t c = GetParam();
    Ready(LedgeMap(c.height));
    const float top = 64 + (float)c.height;
    const bool walkDown = c.downType == TT_WALK;
    ExpectLinks({
        {{2, 1}, {3, 2}, c.upType, c.upTime, {192.1f, 96, 64}, {197, 96, top}},
        {{3, 2}, {2, 1}, c.downType, c.downTime, {walkDown ? 191.9f : 192, 96, top}, {walkDown ? 187.0f : 190.0f, 96, 64}},
    });
}

INSTANTIATE_TEST_SUITE_P(Heights, LedgeTest,
                         ::testing::Values(ledgeCase_t{16, TT_WALK, 0, TT_WALK, 1},
                                           // a step of exactly phys_maxstep is no walk
                                           ledgeCase_t{19, TT_BARRIER_JUMP, 100, TT_WALK_OFF_LEDGE, 71},
                                           ledgeCase_t{32, TT_BARRIER_JUMP, 100, TT_WALK_OFF_LEDGE, 72},
                                           ledgeCase_t{40, 0, 0, TT_WALK_OFF_LEDGE, 72}));

TEST_F(ReachTest, GapIsJumpedAndThePitIsDroppedInto) {
    Ready(gapMap);
    ExpectLinks({
        {{1, 2}, {3, 2}, TT_JUMP, 348, {128, 96, 128}, {192, 96, 128}},
        {{3, 2}, {1, 2}, TT_JUMP, 348, {192, 96, 128}, {128, 96, 128}},
        {{1, 2}, {2, 1}, TT_WALK_OFF_LEDGE, 74, {128, 96, 128}, {130, 96, 64}},
        {{2, 1}, {1, 2}, 0, 0, {}, {}},
    });
}

TEST_F(ReachTest, WaterIsSwumAndJumpedOutOf) {
    Ready(waterMap);
    ExpectLinks({
        {{1, 1}, {2, 1}, TT_SWIM, 1, {128, 96, 84}, {130, 96, 84}},
        {{2, 1}, {1, 1}, TT_SWIM, 1, {128, 96, 84}, {126, 96, 84}},
        {{2, 1}, {3, 3}, TT_WATER_JUMP, 400, {192, 96, 104}, {207, 96, 120}},
        {{3, 3}, {2, 1}, TT_WALK_OFF_LEDGE, 73, {192, 96, 120}, {190, 96, 64}},
    });
    for (const aasReach_t &r : LinksOfType(TT_SWIM))
        EXPECT_TRUE(aasWorld.faces[r.faceNum].frontArea && aasWorld.faces[r.faceNum].backArea);
}

TEST_F(ReachTest, LadderIsClimbedAlongAndOntoItsTop) {
    Ready(ladderMap);
    ExpectLinks({
        {{2, 1}, {2, 2}, TT_LADDER, 10, {128, 96, 96}, {125, 96, 160}},
        {{2, 2}, {2, 1}, TT_LADDER, 10, {128, 96, 160}, {125, 96, 96}},
        {{2, 2}, {1, 3}, TT_LADDER, 10, {128, 96, 160}, {113, 96, 240}},
        {{1, 3}, {2, 2}, TT_WALK_OFF_LEDGE, 10, {128, 96, 224}, {128, 96, 160}},
    });
    for (const aasReach_t &r : LinksOfType(TT_LADDER))
        EXPECT_TRUE(aasWorld.faces[std::abs(r.faceNum)].faceFlags & FF_LADDER);
    // Stored newest first: the ladder test of the pair (2, 3) made 3 -> 2 before area 3's own drop to 1.
    const aasAreaSettings_t &top = aasWorld.areaSettings[Area(1, 1, 3)];
    ASSERT_EQ(top.numReachableAreas, 2);
    EXPECT_EQ(aasWorld.reachability[top.firstReachableArea].areaNum, Area(2, 1, 1));
    EXPECT_EQ(aasWorld.reachability[top.firstReachableArea + 1].areaNum, Area(2, 1, 2));
    const float beside[3] = {129, 96, 100}, away[3] = {150, 96, 100};
    EXPECT_EQ(AAS_TouchingLadder(beside), 1);
    EXPECT_EQ(AAS_TouchingLadder(away), 0);
}

// The game module sets the travel-time settings: one out of a link's range (a long digit string
// reads as infinity) is held to it, as a computed time is, instead of wrapping in the link or
// converting out of range; heights stay as set.
TEST_F(ReachTest, TravelTimeSettingsAreHeldToALinksRange) {
    struct {
        const char *jumpPad;
        int time;
    } cases[] = {{"1000000000000000000000000000000000000000", 65535}, {"70000", 65535}, {"250.75", 250}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.jumpPad);
        BotVar_Assign("rs_jumppad", c.jumpPad);
        BotVar_Assign("rs_maxjumpfallheight", "1000000");
        Ready(PadMap("288 96 200"));
        EXPECT_EQ(aasMoveSettings.rs_maxjumpfallheight, 1e6f);
        const std::vector<aasReach_t> links = Links(Area(1, 1, 1), Area(5, 1, 1));
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].travelTime, c.time);
        TearDown();
        SetUp();
    }
}

TEST_F(ReachTest, JumpPadThrowsToWhereTheBodyLands) {
    Ready(PadMap("288 96 200"));
    const std::vector<aasReach_t> links = Links(Area(1, 1, 1), Area(5, 1, 1));
    ASSERT_EQ(links.size(), 1u);
    const aasReach_t &r = links[0];
    EXPECT_EQ(r.travelType, TT_JUMP_PAD);
    EXPECT_EQ(r.travelTime, 250);
    // Throw: 128 up in sqrt(128 / 400) s, 192 across with the 1.1 margin.
    EXPECT_EQ(r.faceNum, 452);
    EXPECT_EQ(r.edgeNum, 373);
    EXPECT_NEAR(r.start[0], 96, 0.01);
    EXPECT_NEAR(r.start[2], 72.125, 0.01);
    EXPECT_GT(r.end[0], 320);
    EXPECT_LT(r.end[2], 74);
    // No link starts in the pad area other than the throw; it is a weapon jump area.
    EXPECT_EQ(aasWorld.areaSettings[Area(1, 1, 1)].numReachableAreas, 1);
    EXPECT_TRUE(aasWorld.areaSettings[Area(1, 1, 1)].areaFlags & AF_WEAPON_JUMP);
    EXPECT_NE(Reports().find("1 weapon jump areas\n"), std::string::npos);
}

TEST_F(ReachTest, JumpPadAimedBelowItselfIsSkippedWithoutNaN) {
    Ready(PadMap("288 96 0"));
    EXPECT_NE(Reports().find("trigger_push target pad1 lies below the pad\n"), std::string::npos);
    EXPECT_TRUE(LinksOfType(TT_JUMP_PAD).empty());
    for (int i = 1; i < aasWorld.reachabilitySize; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(aasWorld.reachability[i].start[k]) && std::isfinite(aasWorld.reachability[i].end[k]));
    // The goal code asks the same throw and gets no pad either.
    const float origin[3] = {288, 96, 64}, mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    EXPECT_EQ(AAS_JumpPadAreaReaching(origin, mins, maxs), 0);
}

TEST_F(ReachTest, TeleporterLinksToWhereTheDestinationDrops) {
    Ready(TeleMap("\"target\" \"d1\"\n\"bot_notteam\" \"2\"\n"));
    ExpectLinks({{{1, 1}, {4, 1}, TT_TELEPORT | TT_NOT_TEAM2, 50, {96, 96, 96}, {288, 96, 64.25f}}});
    // A teleporter area makes links only to other teleporter or jump pad areas.
    EXPECT_EQ(aasWorld.areaSettings[Area(1, 1, 1)].numReachableAreas, 1);
}

TEST_F(ReachTest, TeleporterWithoutTargetIsReported) {
    Ready(TeleMap(""));
    EXPECT_NE(Reports(BLPRINT_ERROR).find("trigger_teleport at 0 0 0 without target\n"), std::string::npos);
    EXPECT_TRUE(LinksOfType(TT_TELEPORT).empty());
}

TEST_F(ReachTest, PlatformRidesFromTheLowerToTheUpperFloor) {
    Ready(platMap);
    // Height 126 at the default speed 200: 50 + 126 * 100 / 200. The bottom point (127, 96, 82) lies
    // 33 beside the plat's middle and 16 above its bottom (66): the start is 24 along that direction
    // normalised in three dimensions, x and y only: 127 - 24 * 33 / sqrt(33 * 33 + 16 * 16).
    ExpectLinks({{{1, 1}, {3, 3}, TT_ELEVATOR, 113, {127 - 24 * 33 / std::sqrt(33.0f * 33 + 16 * 16), 96, 82},
                  {197, 96, 208}, 3, 126}});
    // The platform's model number and height ride in the face and edge fields.
    for (const aasReach_t &r : LinksOfType(TT_ELEVATOR)) {
        EXPECT_EQ(r.faceNum, 3);
        EXPECT_EQ(r.edgeNum, 126);
    }
}

TEST_F(ReachTest, VerticalBobbingPlatformLinksOnlyUpwards) {
    // Platform top at 128 in the shaft, moving 64 down and up: between 56 and 184.
    CellWorld().models[4] = {128, 64, 112, 192, 128, 128};
    Ready(RowMap({"#####", "#..##", "#..##", "#...#"}, "", R"(entities
{
"classname" "worldspawn"
}
{
"classname" "func_bobbing"
"model" "*4"
"height" "64"
}
)"));
    const int low = Area(1, 1, 1), high = Area(3, 1, 3);
    ExpectLinks({{{1, 1}, {3, 3}, TT_FUNC_BOB, 300, {112, 96, 66}, {192, 96, 193}, 4, 0}});
    const std::vector<aasReach_t> up = Links(low, high);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].edgeNum, (56 << 16) | 184);
    EXPECT_TRUE(Links(high, low).empty() || (Links(high, low)[0].travelType & TT_TYPE_MASK) != TT_FUNC_BOB);
}

TEST_F(ReachTest, RoutesRunOverTheComputedLinks) {
    // Generated files carry an empty cluster record: clusters are built from the computed links.
    lib->BotLib_SetVar((void *)"forceclustering", (void *)"1");
    Ready(gapMap);
    const int from = Area(1, 1, 2), to = Area(3, 1, 2);
    const float origin[3] = {96, 96, 128.25f};
    // Across the gap by the jump: its 348 and the walk to its start make the time.
    const int withJumps = AAS_AreaTravelTimeToGoalArea(from, origin, to, TF_WALK | TF_AIR | 0x10 | 0x20 | 0x80);
    EXPECT_GE(withJumps, 348) << Reports();
    EXPECT_LT(withJumps, 348 + 100);
    // Walking alone cannot cross it.
    EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(from, origin, to, TF_WALK), 0);
}

TEST_F(ReachTest, WrittenFileReadsBackTheSameLinks) {
    Ready(gapMap);
    const std::vector<aasReach_t> reach(aasWorld.reachability, aasWorld.reachability + aasWorld.reachabilitySize);
    std::vector<aasAreaSettings_t> settings(aasWorld.areaSettings, aasWorld.areaSettings + aasWorld.numAreaSettings);
    ClearReports();
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0) << Reports();
    lib->BotStartFrame(10);
    ASSERT_TRUE(AAS_WorldReady());
    EXPECT_EQ(Reports().find("calculating reachability"), std::string::npos);
    ASSERT_EQ(aasWorld.reachabilitySize, (int)reach.size());
    EXPECT_EQ(memcmp(aasWorld.reachability, reach.data(), reach.size() * sizeof(aasReach_t)), 0);
    ASSERT_EQ(aasWorld.numAreaSettings, (int)settings.size());
    for (size_t a = 0; a < settings.size(); a++) {
        EXPECT_EQ(aasWorld.areaSettings[a].firstReachableArea, settings[a].firstReachableArea);
        EXPECT_EQ(aasWorld.areaSettings[a].numReachableAreas, settings[a].numReachableAreas);
    }
}

TEST_F(ReachTest, ForcedComputationRedoesAFileWithLinks) {
    Ready(gapMap);
    const int size = aasWorld.reachabilitySize;
    lib->BotLib_SetVar((void *)"forcereachability", (void *)"1");
    ClearReports();
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0);
    for (int i = 0; i < 100 && !AAS_WorldReady(); i++)
        lib->BotStartFrame(20 + (float)i);
    EXPECT_NE(Reports().find("calculating reachability...\n"), std::string::npos);
    EXPECT_EQ(aasWorld.reachabilitySize, size);
}

TEST_F(ReachTest, StepsTakeAreasUntilTheirShareOfTheFrameIsSpent) {
    // 14 areas, each far quicker than a step's share: one frame for them all, then the storing message
    // and the store; the per-mille is printed once per step.
    Ready(RowMap({"#########", "#.......#", "#.......#"}));
    EXPECT_EQ(aasWorld.numAreas, 15);
    EXPECT_EQ(frames, 3);
    EXPECT_NE(Reports().find("\r 100.0%"), std::string::npos);
    // The rule before: a step also ended at each per-mille, so here at each area.
    AAS_SetReachStepRuleForTests(0, 1);
    lib->BotLib_SetVar((void *)"forcereachability", (void *)"1");
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0);
    int steps = 0;
    for (; steps < 100 && !AAS_WorldReady(); steps++)
        lib->BotStartFrame(10 + (float)steps);
    AAS_SetReachStepRuleForTests(0, 0);
    EXPECT_EQ(steps, 16);
}

TEST_F(ReachTest, OneAreaMapStoresAnEmptySet) {
    Ready(RowMap({"###", "#.#"}));
    EXPECT_EQ(aasWorld.reachabilitySize, 1);
    EXPECT_NE(Reports().find("\r 100.0%"), std::string::npos);
}

TEST_F(ReachTest, LoadAndTeardownDuringTheComputationFreeTheHeap) {
    // The fixture's teardown counts zone blocks: an unfinished computation must give its heap back.
    // Steps of one area each keep it unfinished over the two frames.
    AAS_SetReachStepRuleForTests(0, 1);
    Generate(RowMap({"#########", "#.......#", "#.......#"}).c_str());
    CellWorld().desc = &desc;
    Install(gen.aas);
    ASSERT_EQ(Load(), 0);
    const int before = Fake().zoneBlocks;
    lib->BotStartFrame(0);
    lib->BotStartFrame(0.1f);
    ASSERT_FALSE(AAS_WorldReady());
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0);
    EXPECT_EQ(Fake().zoneBlocks, before);
    lib->BotStartFrame(0.2f);
    AAS_SetReachStepRuleForTests(0, 0);
    ASSERT_FALSE(AAS_WorldReady());
}

TEST_F(ReachTest, LastLinkOfTheHeapIsReportedOnce) {
    Ready(roomMap);
    lib->BotLib_SetVar((void *)"forcereachability", (void *)"1");
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0);
    ClearReports();
    int taken = 0;
    while (AAS_TakeReachLink())
        taken++;
    EXPECT_EQ(taken, AAS_MAX_REACHABILITYSIZE);
    EXPECT_EQ(Reports(BLPRINT_FATAL), "AAS_MAX_REACHABILITYSIZE\n");
    // The computation still completes and stores what it has: nothing.
    for (int i = 0; i < 100 && !AAS_WorldReady(); i++)
        lib->BotStartFrame((float)i);
    EXPECT_TRUE(AAS_WorldReady());
    EXPECT_EQ(aasWorld.reachabilitySize, 1);
}

TEST_F(ReachTest, OptimiserKeepsOnlyLadderFaces) {
    lib->BotLib_SetVar((void *)"aasoptimize", (void *)"1");
    Ready(ladderMap);
    EXPECT_NE(Reports().find("AAS data optimized.\n"), std::string::npos);
    ASSERT_GT(aasWorld.numFaces, 1);
    for (int f = 1; f < aasWorld.numFaces; f++)
        EXPECT_TRUE(aasWorld.faces[f].faceFlags & FF_LADDER);
    // Every kept vertex once.
    for (int i = 0; i < aasWorld.numVertexes; i++)
        for (int j = i + 1; j < aasWorld.numVertexes; j++)
            EXPECT_FALSE(!memcmp(aasWorld.vertexes[i], aasWorld.vertexes[j], sizeof(float[3])));
    // The ladder links name the renumbered ladder faces; the ladder face shared by L1 and L2 is none.
    for (const aasReach_t &r : LinksOfType(TT_LADDER)) {
        ASSERT_LT(std::abs(r.faceNum), aasWorld.numFaces);
        EXPECT_TRUE(aasWorld.faces[std::abs(r.faceNum)].faceFlags & FF_LADDER);
        EXPECT_LT(std::abs(r.edgeNum), aasWorld.numEdges);
    }
    // The optimised world is what was written: it reads back.
    const int faces = aasWorld.numFaces, edges = aasWorld.numEdges, vertexes = aasWorld.numVertexes;
    const std::vector<aasReach_t> reach(aasWorld.reachability, aasWorld.reachability + aasWorld.reachabilitySize);
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0) << Reports();
    EXPECT_EQ(aasWorld.numFaces, faces);
    EXPECT_EQ(aasWorld.numEdges, edges);
    EXPECT_EQ(aasWorld.numVertexes, vertexes);
    ASSERT_EQ(aasWorld.reachabilitySize, (int)reach.size());
    EXPECT_EQ(memcmp(aasWorld.reachability, reach.data(), reach.size() * sizeof(aasReach_t)), 0);
}

TEST_F(ReachTest, RocketJumpReachesTheWeaponLedge) {
    // A ledge 88 above the floor with a rocket launcher on it: out of a jump's reach, not a rocket's.
    // The flights, at the speeds they need, come down onto it within a frame.
    Ready(RowMap({"#####", "#..##", "#...#"}, "0 64 152 400", R"(entities
{
"classname" "worldspawn"
}
{
"classname" "weapon_rocketlauncher"
"origin" "224 96 160"
}
)"));
    const int ledge = Area(3, 1, 2);
    EXPECT_TRUE(aasWorld.areaSettings[ledge].areaFlags & AF_WEAPON_JUMP);
    EXPECT_NE(Reports().find("1 weapon jump areas\n"), std::string::npos);
    const std::vector<aasReach_t> jumps = LinksOfType(TT_ROCKET_JUMP);
    ASSERT_EQ(jumps.size(), 2u);
    for (const aasReach_t &r : jumps) {
        EXPECT_EQ(r.areaNum, ledge);
        EXPECT_EQ(r.travelTime, 500);
        EXPECT_NEAR(r.end[2], 152, 0.01); // centre of the ledge's floor
        EXPECT_GE(r.end[2] - r.start[2], 64); // only upwards by 64 or more
    }
}

TEST_F(ReachTest, RocketJumpAimsAtTheSpeedItNeeds) {
    // From the floor (cell 1, centre x 192) to the ledge's face centre (448, 192, 164), 100 higher.
    Ready(Aasgen_RocketLedgeText());
    const int floor1 = Area(1, 1, 1), floor2 = Area(2, 1, 1), ledge = Area(3, 1, 2), beyond = Area(4, 1, 2);
    ASSERT_TRUE(aasWorld.areaSettings[ledge].areaFlags & AF_WEAPON_JUMP);
    // The lift: the shot hits 8 aside and 8 below the feet, 14.42 from the splash point, 56.39 points,
    // 0.7071 of their 8 per point upwards: 319.0 on top of the jump's 270.
    const float start[3] = {192, 192, 64}, face[3] = {448, 192, 164};
    const float lift = AAS_RocketJumpLift(start);
    EXPECT_NEAR(lift, 589.0f, 0.1f);
    // Rising to 64 + 216.8, falling 116.8 to the face: 0.7363 + 0.5404 s for 256 across.
    float speed = 0;
    ASSERT_EQ(AAS_JumpHorizontalSpeed(lift, start, face, &speed), 1);
    EXPECT_NEAR(speed, 200.5f, 0.1f);
    // At 200.5 the flight lands on the ledge; at the full 320 it would land on cell 4 beyond it.
    const std::vector<aasReach_t> links = Links(floor1, ledge);
    ASSERT_EQ(links.size(), 1u) << Reports();
    EXPECT_EQ(links[0].travelType, TT_ROCKET_JUMP);
    EXPECT_EQ(links[0].travelTime, 500);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(links[0].start[i], start[i], 0.5) << Vec(links[0].start);
        EXPECT_NEAR(links[0].end[i], face[i], 0.01) << Vec(links[0].end);
    }
    // From cell 2, 128 across at about 103.
    EXPECT_EQ(Links(floor2, ledge).size(), 1u);
    EXPECT_EQ(LinksOfType(TT_ROCKET_JUMP).size(), 2u);
    EXPECT_TRUE(Links(floor1, beyond).empty());
}

TEST_F(ReachTest, JumpPadThrowingUpIsSteeredOntoTheShelf) {
    CellWorld().models[1] = {128, 128, 64, 256, 256, 80};
    Ready(Aasgen_AirControlPadText());
    const int pad = Area(1, 1, 1), shelf = Area(2, 1, 3);
    ASSERT_TRUE(AAS_Contents(pad) & AC_JUMP_PAD);
    // The throw: 256 up from the pad's centre (192, 192, 72) in 0.8 s, 640 upwards, nothing across.
    EXPECT_NE(Reports().find("found a trigger_push with velocity 0.000000 0.000000 640.000000\n"), std::string::npos)
        << Reports();
    const std::vector<aasReach_t> links = Links(pad, shelf);
    ASSERT_EQ(links.size(), 1u) << Reports();
    const aasReach_t &r = links[0];
    EXPECT_EQ(r.travelType, TT_JUMP_PAD);
    EXPECT_EQ(r.travelTime, 300) << "steered in the air";
    EXPECT_EQ(r.faceNum, 640);
    // Up to 328.125, down 136.125 to the shelf: 0.8 + 0.5834 s for the 128 across, 92.53 a second. The
    // edge field keeps the steering command's length: the speed, below 150.
    EXPECT_EQ(r.edgeNum, 92);
    EXPECT_NEAR(r.start[0], 192, 0.01);
    EXPECT_NEAR(r.start[2], 72.125, 0.01);
    EXPECT_NEAR(r.end[0], 320, 0.01);
    EXPECT_NEAR(r.end[2], 192, 0.01);
    for (const aasReach_t &l : LinksOfType(TT_JUMP_PAD))
        EXPECT_LT(l.edgeNum, 150) << "every pad link's edge field is a speed below 150";
    // The far end of the shelf needs 185 across: no link.
    EXPECT_TRUE(Links(pad, Area(3, 1, 3)).empty());
}

// The computation, its pairs pruned by the longest ways and its jump searches by where a jump can land,
// makes the links, in their order, that the test of every pair of areas over every pair of their ground
// edges makes: on every shape above, on larger maps, with the grapple on and off, with other movement
// settings, and with the vertices moved off the faces' planes and the cells' lines.
struct pruneCase_t {
    const char *name;
    std::string text;
    bool grapple;
    float jitter = 0; // every vertex moved by up to this on each axis
    std::vector<std::pair<const char *, const char *>> settings = {};
    float shrink = 0; // every area's box made smaller by this on each side (larger when negative)
    int wild = 0;     // this vertex moved far out: the faces around it reach across the map
    // Digest of the links and each area's range of them as the computation made them before its pairs
    // and jump searches were pruned, written down from builds of that time; where the vertices were
    // moved, the two compilers round differently and each has its own.
    uint64_t before = 0, beforeClang = 0;
};
void PrintTo(const pruneCase_t &c, std::ostream *os) { *os << c.name; }
pruneCase_t WithBefore(pruneCase_t c, uint64_t before, uint64_t beforeClang = 0) {
    c.before = before;
    c.beforeClang = beforeClang ? beforeClang : before;
    return c;
}
class PrunedScanTest : public ReachTest, public ::testing::WithParamInterface<pruneCase_t> {
  protected:
    std::vector<aasReach_t> links;
    std::vector<std::pair<int, int>> ranges;

    // Loads the case's map: its computation has begun, no step has run.
    void LoadCase() {
        const pruneCase_t &c = GetParam();
        CellWorld().models[1] = c.text.find("trigger_push\"\n\"model\" \"*1\"\n\"target\" \"up\"") != std::string::npos
                                    ? std::array<float, 6>{128, 128, 64, 256, 256, 80}
                                    : std::array<float, 6>{64, 64, 64, 128, 128, 80};
        if (c.grapple)
            lib->BotLib_SetVar((void *)"grapplereach", (void *)"1");
        for (const auto &[name, value] : c.settings)
            lib->BotLib_SetVar((void *)name, (void *)value);
        Generate(c.text.c_str());
        CellWorld().desc = &desc;
        if (!desc.models.empty())
            CellWorld().models.clear(); // the map's own
        const aasFileHeader_t h = AasHeader(gen.aas);
        for (int v = 0; c.jitter && v < h.lumps[AASLUMP_VERTEXES].length / 12; v++)
            for (int k = 0; k < 3; k++) {
                const size_t at = AasField(gen.aas, AASLUMP_VERTEXES, v, 4 * k);
                float x;
                memcpy(&x, gen.aas.data() + at, 4);
                const uint32_t hash = ((uint32_t)v * 2654435761u) ^ ((uint32_t)k * 40503u + 0x9e37u);
                x += c.jitter * ((float)(hash % 2001) / 1000 - 1);
                memcpy(gen.aas.data() + at, &x, 4);
            }
        if (c.wild) {
            const float far[2] = {2.5e6f, -1.5e6f};
            memcpy(gen.aas.data() + AasField(gen.aas, AASLUMP_VERTEXES, c.wild, 0), far, sizeof(far));
        }
        for (int a = 1; c.shrink && a < h.lumps[AASLUMP_AREAS].length / (int)sizeof(aasArea_t); a++)
            for (int k = 0; k < 6; k++) {
                const size_t at = AasField(gen.aas, AASLUMP_AREAS, a, (int)offsetof(aasArea_t, mins) + 4 * k);
                float x;
                memcpy(&x, gen.aas.data() + at, 4);
                x += k < 3 ? c.shrink : -c.shrink;
                memcpy(gen.aas.data() + at, &x, 4);
            }
        Install(gen.aas);
        ASSERT_EQ(Load(), 0) << Reports();
    }
    void ReadyCase() {
        LoadCase();
        for (frames = 0; !AAS_WorldReady() && frames < 100000; frames++)
            lib->BotStartFrame((float)frames * 0.05f);
        ASSERT_TRUE(AAS_WorldReady()) << Reports();
        Keep();
    }
    // FNV-1a over the stored links, then each area's first link and count.
    static uint64_t LinksDigest() {
        uint64_t h = 0xcbf29ce484222325ull;
        auto add = [&h](const void *data, size_t size) {
            for (size_t i = 0; i < size; i++)
                h = (h ^ ((const uint8_t *)data)[i]) * 0x100000001b3ull;
        };
        add(aasWorld.reachability, (size_t)aasWorld.reachabilitySize * sizeof(aasReach_t));
        for (int a = 0; a < aasWorld.numAreas; a++) {
            add(&aasWorld.areaSettings[a].firstReachableArea, 4);
            add(&aasWorld.areaSettings[a].numReachableAreas, 4);
        }
        return h;
    }
    static uint64_t LinksBefore() {
#if defined(__clang__)
        return GetParam().beforeClang;
#else
        return GetParam().before;
#endif
    }
    void Keep() {
        links.assign(aasWorld.reachability, aasWorld.reachability + aasWorld.reachabilitySize);
        ranges.clear();
        for (int a = 0; a < aasWorld.numAreas; a++)
            ranges.emplace_back(aasWorld.areaSettings[a].firstReachableArea, aasWorld.areaSettings[a].numReachableAreas);
    }
    // Computes the loaded map's links again over library frames; they must be the kept ones.
    void ExpectTheSameLinks(int *steps = nullptr) {
        lib->BotLib_SetVar((void *)"forcereachability", (void *)"1");
        ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0);
        int n = 0;
        for (; n < 100000 && !AAS_WorldReady(); n++)
            lib->BotStartFrame(10 + (float)n);
        ASSERT_TRUE(AAS_WorldReady());
        if (steps)
            *steps = n;
        ASSERT_EQ(aasWorld.reachabilitySize, (int)links.size());
        EXPECT_EQ(memcmp(aasWorld.reachability, links.data(), links.size() * sizeof(aasReach_t)), 0);
        for (int a = 0; a < aasWorld.numAreas; a++)
            EXPECT_EQ(std::make_pair(aasWorld.areaSettings[a].firstReachableArea,
                                     aasWorld.areaSettings[a].numReachableAreas),
                      ranges[(size_t)a])
                << "area " << a;
    }
};

TEST_P(PrunedScanTest, MakesTheLinksOfTheComputationBeforeThePruning) {
    ReadyCase();
    EXPECT_EQ(LinksDigest(), LinksBefore()) << std::hex << LinksDigest();
}

TEST_P(PrunedScanTest, MakesTheLinksOfTheFullScan) {
    AAS_SetFullPairScanForTests(1);
    ReadyCase();
    AAS_SetFullPairScanForTests(0);
    ASSERT_GT(links.size(), 1u);
    ExpectTheSameLinks();
}

// Every ordered pair of grounded areas: the jump test's start, end, speed and kind from the bounded
// search of ground edge pairs are those of the search over every pair, to the bit.
TEST_P(PrunedScanTest, JumpTakeOffsAreThoseOfTheFullSearch) {
    LoadCase();
    int jumps = 0;
    for (int a = 1; a < aasWorld.numAreas; a++)
        for (int b = 1; b < aasWorld.numAreas; b++) {
            if (a == b || !(aasWorld.areaSettings[a].areaFlags & AF_GROUNDED) ||
                !(aasWorld.areaSettings[b].areaFlags & AF_GROUNDED))
                continue;
            float start[2][3] = {}, end[2][3] = {}, speed[2] = {};
            int type[2] = {};
            const int made = AAS_JumpTakeOffForTests(a, b, 0, start[0], end[0], &speed[0], &type[0]);
            ASSERT_EQ(AAS_JumpTakeOffForTests(a, b, 1, start[1], end[1], &speed[1], &type[1]), made)
                << a << " -> " << b;
            jumps += made;
            const bool same = !memcmp(start[0], start[1], sizeof(start[0])) && !memcmp(end[0], end[1], sizeof(end[0])) &&
                              speed[0] == speed[1] && type[0] == type[1];
            ASSERT_TRUE(!made || same) << a << " -> " << b << ": " << Vec(start[0]) << Vec(end[0]) << " bounded "
                                       << Vec(start[1]) << Vec(end[1]);
        }
    if (aasWorld.numAreas > 100) {
        EXPECT_GT(jumps, 0);
    }
}

// Steps ending after every area make the links, in their order, that steps of a whole frame's share
// make.
TEST_P(PrunedScanTest, StepsOfAnySizeMakeTheSameLinks) {
    ReadyCase();
    AAS_SetReachStepRuleForTests(1, 1); // a step per per-mille, and at most about a millisecond
    int steps = 0;
    ExpectTheSameLinks(&steps);
    AAS_SetReachStepRuleForTests(0, 0);
    EXPECT_GT(steps, frames) << "the small steps took more frames";
}

// Wide maps: the pruned scan leaves pairs out here. A hall of 14 x 6 cells with pillars, a pit and a
// raised gallery with a rocket launcher, and a long corridor whose ends lie beyond a jump's reach.
const std::string hallMap = "cell 64\nzs 0 64 128 200 400\n"
                            "layer\n################\n################\n################\n################\n"
                            "################\n################\n################\n################\nend\n"
                            "layer\n################\n#......#.......#\n#.#..#....#..#.#\n#......##......#\n"
                            "#.....#..#.....#\n#..#........#..#\n#..............#\n################\nend\n"
                            "layer\n################\n#...####.......#\n#.#..#....#..#.#\n#......##......#\n"
                            "#.....#..#.....#\n#..#........#..#\n#..............#\n################\nend\n"
                            "layer\n################\n#..............#\n#..............#\n#..............#\n"
                            "#..............#\n#..............#\n#..............#\n################\nend\n"
                            "entities\n{\n\"classname\" \"worldspawn\"\n}\n"
                            "{\n\"classname\" \"weapon_railgun\"\n\"origin\" \"352 96 210\"\n}\n";
const std::string corridorMap = RowMap({std::string(40, '#'), "#" + std::string(38, '.') + "#",
                                        "#" + std::string(38, '.') + "#"});
// Two storeys of 17 x 17 cells: steps, ledges, pools, pits and ladders between them.
const std::string storeysMap = Aasgen_StoreysText(17, 2);
// The same far out, where a float's rounding is a good part of a unit.
std::string FarOut(std::string text) {
    text.replace(text.find("origin 0 0 0"), 12, "origin 700000 -600000 0");
    return text;
}
const std::string farStoreysMap = FarOut(storeysMap);

INSTANTIATE_TEST_SUITE_P(
    Shapes, PrunedScanTest,
    ::testing::Values(
        WithBefore({"Gap", gapMap, true}, 0xa4352089e2ba2368u),
        WithBefore({"Water", waterMap, false}, 0x5d512e4ef1fa516cu),
        WithBefore({"Ladder", ladderMap, true}, 0x999d7e45beee14fau),
        WithBefore({"Plat", platMap, false}, 0xaab9bc5ada978d24u),
        WithBefore({"RocketLedge", Aasgen_RocketLedgeText(), true}, 0x4f678bc16bee4722u),
        WithBefore({"AirControlPad", Aasgen_AirControlPadText(), false}, 0xafe23484de5a428cu),
        WithBefore({"Hall", hallMap, true}, 0x3aa4b87b2964c2d6u),
        WithBefore({"HallNoGrapple", hallMap, false}, 0xad35c2d88e0d1ca1u),
        WithBefore({"Corridor", corridorMap, true}, 0x89a31ddb9a399d27u),
        WithBefore({"Storeys", storeysMap, false}, 0x66954d198535ec84u),
        WithBefore({"StoreysGrapple", Aasgen_StoreysText(13, 2), true}, 0x8abf49018d1cfbf6u),
        WithBefore({"StoreysMovedVertexes", storeysMap, false, 6}, 0x07a1d74b2a960983u, 0x7e7f395ac9a82e00u),
        WithBefore({"StoreysMovedALittle", storeysMap, false, 0.2f}, 0x39ed1862f7d52ea9u, 0xbe7b08081ee7ae88u),
        WithBefore({"HallMovedVertexes", hallMap, true, 0.01f}, 0xed7fa77f6443d95eu, 0x687b89732e802a79u),
        WithBefore({"StoreysFarOut", farStoreysMap, false}, 0xe4206a8242e18df0u),
        WithBefore({"StoreysOtherSettings", storeysMap, false, 0,
                    {{"phys_gravity", "500"}, {"phys_maxvelocity", "420"}, {"phys_jumpvel", "200"},
                     {"rs_maxjumpfallheight", "300"}}},
                   0x0b41b443de6c96f5u),
        WithBefore({"StoreysNoJump", storeysMap, false, 0, {{"phys_jumpvel", "0"}}}, 0xc4f57c0780069b82u),
        WithBefore({"StoreysShrunkBoxes", storeysMap, false, 0, {}, 4}, 0x66954d198535ec84u),
        WithBefore({"StoreysWildVertex", storeysMap, false, 0, {}, 0, 777}, 0x66954d198535ec84u, 0xe3be8174d7c54a2bu),
        // Every box over the whole map: the grids stay small and every pair is met.
        WithBefore({"HallHugeBoxes", hallMap, false, 0, {}, -100000}, 0xad35c2d88e0d1ca1u)),
    [](const ::testing::TestParamInfo<pruneCase_t> &info) { return std::string(info.param.name); });

// Large maps, against the computation before the pruning alone: three storeys of 64 x 64 cells with
// jump pads and teleporters, and two of 32 x 32 with the grapple, whose links fill the heap.
class LargeMapLinksTest : public PrunedScanTest {};
TEST_P(LargeMapLinksTest, MakesTheLinksOfTheComputationBeforeThePruning) {
    ReadyCase();
    EXPECT_GT(aasWorld.numAreas, 2000);
    EXPECT_EQ(LinksDigest(), LinksBefore()) << std::hex << LinksDigest();
}
INSTANTIATE_TEST_SUITE_P(Large, LargeMapLinksTest,
                         ::testing::Values(WithBefore({"Storeys64", Aasgen_StoreysText(64, 3), false},
                                                      0x2cf80ce439f74f0cu),
                                           WithBefore({"Storeys32Grapple", Aasgen_StoreysText(32, 2), true},
                                                      0x4fb2ca7fd63470eau)),
                         [](const ::testing::TestParamInfo<pruneCase_t> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ReachTest, OptimiserEmptiesAMapWithoutLadders) {
    lib->BotLib_SetVar((void *)"aasoptimize", (void *)"1");
    Ready(platMap);
    EXPECT_EQ(aasWorld.numFaces, 0);
    EXPECT_EQ(aasWorld.numEdges, 0);
    EXPECT_EQ(aasWorld.numVertexes, 0);
    for (int a = 0; a < aasWorld.numAreas; a++)
        EXPECT_EQ(aasWorld.areas[a].numFaces, 0);
    // Elevator links keep their model and height; walk links lose their edges.
    for (const aasReach_t &r : LinksOfType(TT_ELEVATOR))
        EXPECT_TRUE(r.faceNum == 3 && r.edgeNum == 126);
    for (const aasReach_t &r : LinksOfType(TT_WALK))
        EXPECT_EQ(r.edgeNum, 0);
    ASSERT_EQ(lib->BotLoadMap((void *)"room"), 0) << Reports();
}

} // namespace
} // namespace bltest
