// Area files as content tools ship them: geometry stripped to the lumps' element 0, and area trees
// far deeper than a balanced one, as large maps have them.
#include "aas_fixture.h"

namespace bltest {
namespace {

constexpr int walk = TF_WALK | TF_AIR;

// Eight cells in a row, walking between neighbours costs 100, one cluster; stripped of its geometry.
std::string StrippedCorridor() {
    std::string text = "cell 64\nlayer\n########\nend\nlayer\n........\nend\nstrip\n";
    for (int a = 1; a < 8; a++)
        text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 100\nreach " +
                std::to_string(a + 1) + " " + std::to_string(a) + " 2 100\n";
    return text + "cluster 1 2 3 4 5 6 7 8\n";
}

// The same file with a version-5 header, laid out as the writer lays it out.
std::vector<uint8_t> AsVersionFive(std::vector<uint8_t> aas) {
    AasPutInt(aas, 4, AAS_FILE_VERSION);
    AAS_ScrambleHeader(aas.data());
    return aas;
}

TEST_F(AasTest, StrippedFileLoadsRoutesAndWritesBackByteForByte) {
    Generate(StrippedCorridor().c_str());
    const aasFileHeader_t h = AasHeader(gen.aas);
    ASSERT_EQ(h.lumps[AASLUMP_VERTEXES].length, 0);
    ASSERT_EQ(h.lumps[AASLUMP_EDGES].length, 8) << "record 0 alone";
    ASSERT_EQ(h.lumps[AASLUMP_EDGEINDEX].length, 0);
    const std::vector<uint8_t> v5 = AsVersionFive(gen.aas);
    Install(v5);
    ASSERT_EQ(Load(), 0) << Reports();
    EXPECT_EQ(aasWorld.numVertexes, 0);
    EXPECT_EQ(aasWorld.numEdges, 1);
    ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
    ASSERT_EQ(lib->AAS_WorldReady(), 1);
    EXPECT_EQ(Reports().find("calculating reachability"), std::string::npos) << "the file's links are used";
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(lib->AAS_PointAreaNum(CellCentre(x, 0, 1).data()), x + 1);
    // Goal 1, seven walks of 100 and the least time inside each of the six areas between.
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, 8, walk), 1 + 7 * 100 + 6);
    int time = 0, reach = 0;
    ASSERT_EQ(AAS_GoalAreaRoute(8, nullptr, 1, walk, &time, &reach), 1);
    EXPECT_EQ(aasWorld.reachability[reach].areaNum, 7);
    aasTraceResult_t t = AAS_TraceBoundingBox(CellCentre(0, 0, 1).data(), CellCentre(7, 0, 1).data(), PT_NORMAL, -1);
    EXPECT_FLOAT_EQ(t.fraction, 1);
    EXPECT_EQ(t.lastArea, 8);

    ASSERT_EQ(AAS_StoreAreaFile("maps/copy.aas"), 1);
    const std::string &written = Fake().files["maps/copy.aas"];
    EXPECT_EQ(written, std::string(v5.begin(), v5.end()));
}

TEST_F(AasTest, StrippedLumpsStillRefuseIndexesPastElementZero) {
    struct damage_t {
        int lump, element, field;
        int32_t value;
        const char *message;
    } const damages[] = {
        {AASLUMP_EDGES, 0, 4, 1, "edge vertex 1 out of range"},         // the vertex lump is empty
        {AASLUMP_FACES, 1, 8, 1, "face first edge 0 out of range"},     // one edge of an empty edge index
        {AASLUMP_FACEINDEX, 0, 0, 1 << 20, "face index entry 1048576"}, // far past the faces
    };
    for (const damage_t &d : damages) {
        SCOPED_TRACE(d.message);
        Generate(StrippedCorridor().c_str());
        std::vector<uint8_t> aas = gen.aas;
        AasPutInt(aas, AasField(aas, d.lump, d.element, d.field), d.value);
        Install(aas);
        ClearReports();
        EXPECT_EQ(Load(), BOTLIB_ERR_AREA_FILE_LUMP);
        EXPECT_NE(Reports(BLPRINT_FATAL).find(d.message), std::string::npos) << Reports();
        lib->BotLib_Teardown();
    }
}

// 270 cells in a row, one area each, under a tree that cuts off the top x slab 269 times; walking between
// neighbours costs 100, one cluster.
constexpr int ROW = 270;
std::string DeepRow() {
    std::string text = "cell 64\nlayer\n" + std::string(ROW, '.') + "\nend\nchain\ncluster";
    for (int a = 1; a <= ROW; a++)
        text += " " + std::to_string(a);
    text += "\n";
    for (int a = 1; a < ROW; a++)
        text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 100\nreach " +
                std::to_string(a + 1) + " " + std::to_string(a) + " 2 100\n";
    return text;
}

TEST_F(AasTest, DeepTreeLoadsAndItsWalksNeverOverflow) {
    Generate(DeepRow().c_str());
    Install(gen.aas);
    ASSERT_EQ(Load(), 0) << Reports();
    EXPECT_EQ(aasWorld.numNodes, ROW) << "the dummy and 269 chained nodes";
    EXPECT_EQ(aasWorld.treeDepth, ROW - 1);
    for (int x = 0; x < ROW; x += 29)
        EXPECT_EQ(lib->AAS_PointAreaNum(CellCentre(x, 0, 0).data()), x + 1);
    // From low x each node's near side is the rest of the chain: every level leaves its far part waiting.
    const auto first = CellCentre(0, 0, 0), last = CellCentre(ROW - 1, 0, 0);
    std::vector<int> areas(ROW + 5);
    for (const auto &[from, to] : {std::pair{first, last}, std::pair{last, first}}) {
        ClearReports();
        ASSERT_EQ(AAS_TraceAreas(from.data(), to.data(), areas.data(), nullptr, (int)areas.size()), ROW);
        const bool upwards = from[0] < to[0];
        for (int i = 0; i < ROW; i++)
            ASSERT_EQ(areas[(size_t)i], upwards ? i + 1 : ROW - i) << i;
        const aasTraceResult_t t = AAS_TraceBoundingBox(from.data(), to.data(), PT_NORMAL, 0);
        EXPECT_FLOAT_EQ(t.fraction, 1);
        EXPECT_EQ(t.lastArea, upwards ? ROW : 1);
        EXPECT_EQ(Reports().find("overflow"), std::string::npos) << Reports();
    }
    // A box over the whole row is linked into every area.
    const float mins[3] = {1, 1, 1}, maxs[3] = {64.0f * ROW - 1, 63, 63};
    EXPECT_EQ(AAS_AreasInBox(mins, maxs, areas.data(), (int)areas.size()), ROW);
    EXPECT_EQ(Reports().find("overflow"), std::string::npos) << Reports();
    ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
    ASSERT_EQ(lib->AAS_WorldReady(), 1);
    // Goal 1, 269 walks of 100 and the least time inside each of the 268 areas between.
    EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(1, nullptr, ROW, walk), 1 + 269 * 100 + 268);
}

TEST_F(AasTest, TreesDeeperThanTheirStacksAreMeasuredAtEveryLoad) {
    // A shallow map after a deep one gets stacks for its own depth, and the deep one again for its.
    Generate(DeepRow().c_str());
    Install(gen.aas, "deep");
    const aasgenOutput_t deep = gen;
    Generate();
    Install(gen.aas);
    ASSERT_EQ(Load(), 0);
    const int shallow = aasWorld.treeDepth;
    EXPECT_LT(shallow, 10);
    EXPECT_EQ(aasWorld.walkStackSize, shallow + 1);
    lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(deep.checksum).c_str());
    ASSERT_EQ(lib->BotLoadMap((void *)"deep"), 0) << Reports();
    EXPECT_EQ(aasWorld.walkStackSize, ROW);
    lib->BotLib_Teardown();
    EXPECT_EQ(aasWorld.walkStackSize, 0);
    EXPECT_EQ(aasWorld.segmentStack, nullptr);
}

// Out-of-range areas given to the routing slots are errors a developer is shown, and nothing otherwise.
TEST_F(AasTest, RoutingRangeMessagesAreErrorsForDevelopers) {
    for (const bool developer : {true, false}) {
        SCOPED_TRACE(developer);
        Generate(StrippedCorridor().c_str());
        Install(gen.aas);
        lib->BotLib_SetVar((void *)"bot_developer", (void *)(developer ? "1" : "0"));
        ASSERT_EQ(Load(), 0) << Reports();
        ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
        ClearReports();
        EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(0, nullptr, 3, walk), 0);
        EXPECT_EQ(lib->AAS_AreaTravelTimeToGoalArea(2, nullptr, 9, walk), 0);
        EXPECT_EQ(lib->AAS_EnableRoutingArea(-4, 0), 0);
        const std::string expected = developer ? "AAS_AreaTravelTimeToGoalArea: areanum 0 out of range\n"
                                                 "AAS_AreaTravelTimeToGoalArea: goalareanum 9 out of range\n"
                                                 "AAS_EnableRoutingArea: areanum -4 out of range\n"
                                               : "";
        EXPECT_EQ(Reports(BLPRINT_ERROR), expected);
        EXPECT_EQ(Reports(BLPRINT_MESSAGE).find("out of range"), std::string::npos);
        lib->BotLib_Teardown();
    }
}

} // namespace
} // namespace bltest
