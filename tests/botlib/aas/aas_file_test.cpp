// Reading, checking and writing area files, and the world's map load and frames.
#include "aas_fixture.h"

#include <climits>

namespace bltest {
namespace {

// Loads generated area files into the bot library and checks the world they give, the refusal of
// damaged ones, and the files the library writes itself. The fixture tests build a map with
// Generate, put its bytes or an altered copy into the fake engine's files with Install, and then
// call Load, which needs the generated checksum and so must come after Generate. Some work is left
// to the first frame, so several tests start one before they look at the result.
int CountOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The generator's check runs the library on its own engine: cell centres, face centroids, capacities.
TEST(AasGenerator, OutputPassesTheLibrarysQueries) {
    // The room, a lone open cell, and a map whose origin is not a multiple of its cell size and
    // which adds water and crouch cells.
    const char *const grids[] = {aasRoomDescription, "cell 32\nlayer\n.\nend\n",
                                 "origin 7 -3 100\nlayer\n....\n.##.\n....\nend\nlayer\n~~~~\n~cc~\n....\nend\n"};
    for (const char *text : grids) {
        aasgenDesc_t desc;
        aasgenOutput_t gen;
        std::string error;
        ASSERT_TRUE(Aasgen_Parse(text, desc, error)) << error;
        ASSERT_TRUE(Aasgen_Build(desc, gen, error)) << error;
        EXPECT_TRUE(Aasgen_Check(desc, gen, error)) << text << ": " << error;
    }
}

TEST_F(AasTest, GeneratedMapLoads) {
    Generate();
    Install(gen.aas);
    ASSERT_EQ(Load(), 0) << Reports();
    EXPECT_NE(Reports().find("loaded maps/room.aas\n"), std::string::npos);
    // Loading alone does not make the world ready; the first frame finishes the set-up.
    EXPECT_EQ(lib->AAS_WorldReady(), 0);
    EXPECT_EQ(lib->BotStartFrame(1.5f), 0);
    EXPECT_EQ(lib->AAS_WorldReady(), 1);
    EXPECT_FLOAT_EQ(lib->AAS_CurrentTime(), 1.5f);
    EXPECT_NE(Reports().find("AAS initialized.\n"), std::string::npos);
    // The lower open layer has nine such cells and the upper one eight, since the ladder wall
    // takes a place there.
    EXPECT_EQ(aasWorld.numAreas, 18); // 17 open cells and the dummy
    for (int z = 0; z < desc.nz; z++)
        for (int y = 0; y < desc.ny; y++)
            for (int x = 0; x < desc.nx; x++) {
                auto p = CellCentre(x, y, z);
                // The loops cover solid cells too, so points inside walls are compared as well.
                EXPECT_EQ(lib->AAS_PointAreaNum(p.data()), Area(x, y, z)) << x << " " << y << " " << z;
            }
    // On a node plane a point goes to the back child: the cell below the boundary.
    auto p = CellCentre(1, 1, 1);
    // Layer 1 spans z 64 to 128, so this is exactly its boundary with layer 2.
    p[2] = 128;
    EXPECT_EQ(lib->AAS_PointAreaNum(p.data()), Area(1, 1, 1));
    aasAreaSummary_t info;
    ASSERT_EQ(lib->AAS_AreaInfo(Area(2, 2, 1), &info), 52);
    EXPECT_EQ(info.contents, AC_WATER);
    EXPECT_TRUE(info.flags & AF_LIQUID);
    // The description's one cluster lists areas 1, 2 and 3 only, so the water area belongs to
    // none.
    EXPECT_EQ(info.cluster, 0);
    ASSERT_EQ(lib->AAS_AreaInfo(Area(1, 1, 1), &info), 52);
    EXPECT_TRUE(info.flags & AF_GROUNDED);
    EXPECT_EQ(info.cluster, 1);
    EXPECT_EQ(aasWorld.clusters[1].numAreas, 3);
    // Areas 1 and 2 are linked to each other and area 3 has no links, so it is numbered last in
    // the cluster: 0, 1, then 2.
    EXPECT_EQ(aasWorld.clusters[1].numReachabilityAreas, 2);
    EXPECT_EQ(aasWorld.areaSettings[3].clusterAreaNum, 2) << "areas with reachabilities first";
    ASSERT_EQ(lib->AAS_AreaInfo(Area(2, 2, 2), &info), 52);
    EXPECT_TRUE(info.flags & AF_LADDER) << "beside the ladder wall";
    EXPECT_EQ(aasWorld.areaSettings[1].numReachableAreas, 1);
    EXPECT_EQ(aasWorld.reachability[aasWorld.areaSettings[1].firstReachableArea].areaNum, 2);
}

TEST_F(AasTest, ChecksumUnsetLoadsAFileWithChecksumZero) {
    Generate();
    // The checksum follows the ident and the version, four bytes each, hence offset 8.
    AasPutInt(gen.aas, 8, 0);
    Install(gen.aas);
    // Load() is avoided here because it would set sv_mapChecksum, and this test needs it unset.
    EXPECT_EQ(lib->BotLib_Init(), 0);
    EXPECT_EQ(lib->BotLoadMap((void *)"room"), 0) << Reports();
}

TEST_F(AasTest, ZeroLengthLumpGivesCountZeroAndAZeroedElement) {
    Generate();
    Install(gen.aas);
    ASSERT_EQ(Load(), 0);
    // The room has no portals, so this lump is empty, yet its array must still exist with one
    // zeroed element that can be read.
    EXPECT_EQ(aasWorld.portalIndexSize, 0);
    ASSERT_NE(aasWorld.portalIndex, nullptr);
    EXPECT_EQ(aasWorld.portalIndex[0], 0);
}

// One damage to the file, the code it gives and a piece of its message.
struct damage_t {
    const char *name;
    void (*apply)(std::vector<uint8_t> &aas);
    // In the table below 5 goes with a file not recognised as an area file, 6 with a wrong version
    // or checksum, and 7 with lumps that do not fit or contents that fail a check.
    int code;
    const char *message;
};

// From byte 12 the header holds an offset and a length for each lump, so 12 + 8 * lump is the
// offset and 4 more the length: lump 2 has them at 28 and 32. AasField finds a field inside a lump
// instead. The room has 18 areas counting the dummy, so 18 is the first number out of range, and
// -18 is the same for a node child, where a negative value names an area. The cyclic case points
// node 2 back at node 1. A new row must keep the rest of the file valid, or another check may
// answer first.
const damage_t damages[] = {
    {"short", [](std::vector<uint8_t> &a) { a.resize(100); }, 5, "is not an AAS file"},
    {"ident", [](std::vector<uint8_t> &a) { a[0] = 'X'; }, 5, "is not an AAS file"},
    {"version3", [](std::vector<uint8_t> &a) { AasPutInt(a, 4, 3); }, 6, "is version 3, not 5"},
    {"version6", [](std::vector<uint8_t> &a) { AasPutInt(a, 4, 6); }, 6, "is version 6, not 5"},
    {"checksum", [](std::vector<uint8_t> &a) { AasPutInt(a, 8, 12345); }, 6, "is out of date"},
    {"lumpPastEnd", [](std::vector<uint8_t> &a) { AasPutInt(a, 12 + 8 * AASLUMP_NODES + 4, INT_MAX); }, 7,
     "does not fit"},
    {"lumpNegative", [](std::vector<uint8_t> &a) { AasPutInt(a, 12 + 8 * AASLUMP_FACES + 4, -24); }, 7,
     "does not fit"},
    {"offsetNegative", [](std::vector<uint8_t> &a) { AasPutInt(a, 12 + 8 * AASLUMP_AREAS, -1000); }, 7,
     "does not fit"},
    {"cutShort", [](std::vector<uint8_t> &a) { a.resize(a.size() - 4); }, 7, "does not fit"},
    {"edgeVertex", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_EDGES, 1, 4), 99999); }, 7,
     "edge vertex"},
    {"edgeIndex", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_EDGEINDEX, 3, 0), INT_MIN); }, 7,
     "edge index entry"},
    {"facePlane", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_FACES, 2, 0), -1); }, 7,
     "face plane"},
    {"faceEdges", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_FACES, 2, 8), INT_MAX); }, 7,
     "face first edge"},
    {"faceArea", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_FACES, 5, 16), 18); }, 7,
     "face area"},
    {"faceIndex", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_FACEINDEX, 0, 0), -100000); }, 7,
     "face index entry"},
    {"areaFaces", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_AREAS, 3, 4), 1 << 30); }, 7,
     "area first face"},
    {"fewSettings", [](std::vector<uint8_t> &a) { AasPutInt(a, 12 + 8 * AASLUMP_AREASETTINGS + 4, 28 * 3); }, 7,
     "area settings count"},
    {"areaReach", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_AREASETTINGS, 1, 20), 5); }, 7,
     "first reachability"},
    {"cluster", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_AREASETTINGS, 4, 12), 7); }, 7,
     "cluster"},
    {"portalOfArea", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_AREASETTINGS, 4, 12), -3); },
     7, "cluster"},
    {"reachArea", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_REACHABILITY, 0, 0), 18); }, 7,
     "reachability area"},
    {"nodePlane", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_NODES, 1, 0), 1 << 20); }, 7,
     "node plane"},
    {"nodeChild", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_NODES, 1, 4), 1 << 20); }, 7,
     "node child"},
    {"nodeLeaf", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_NODES, 1, 8), -18); }, 7,
     "node child"},
    {"cyclicTree", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_NODES, 2, 4), 1); }, 7,
     "not a tree"},
    {"noNodes", [](std::vector<uint8_t> &a) { AasPutInt(a, 12 + 8 * AASLUMP_NODES + 4, 0); }, 7, "root"},
    {"portalArea", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_PORTALS, 0, 0), 18); }, 7,
     "portal area"},
    {"clusterPortals", [](std::vector<uint8_t> &a) { AasPutInt(a, AasField(a, AASLUMP_CLUSTERS, 1, 8), 1); }, 7,
     "portals of cluster"},
};

TEST_F(AasTest, DamagedFilesAreRefusedWithTheirCodeAndMessage) {
    for (const damage_t &d : damages) {
        SCOPED_TRACE(d.name);
        Generate();
        // The damage goes into a copy, so gen keeps the checksum that Load() hands to the library.
        std::vector<uint8_t> aas = gen.aas;
        d.apply(aas);
        Install(aas);
        ClearReports();
        EXPECT_EQ(Load(), d.code);
        EXPECT_NE(Reports().find(d.message), std::string::npos) << Reports();
        EXPECT_EQ(aasWorld.loaded, 0);
        EXPECT_EQ(aasWorld.numNodes, 0) << "nothing of a refused file stays";
        auto p = CellCentre(1, 1, 1);
        // With no world loaded a point query answers 0, and the frame below still succeeds without
        // making the world ready.
        EXPECT_EQ(lib->AAS_PointAreaNum(p.data()), 0);
        EXPECT_EQ(lib->BotStartFrame(1), 0);
        EXPECT_EQ(lib->AAS_WorldReady(), 0);
        // The next round initialises the library again through Load().
        lib->BotLib_Teardown();
    }
}

TEST_F(AasTest, MissingFileGivesCodeFour) {
    // Nothing is installed; the map is generated only for the checksum that Load() sets.
    Generate();
    EXPECT_EQ(Load("nothere"), 4);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("can't open maps/nothere.aas"), std::string::npos);
}

TEST_F(AasTest, OutOfOrderLumpsLoadWithOneWarningEach) {
    Generate();
    // Move the vertexes to the end: lump 1 and lump 2 then each need a seek.
    std::vector<uint8_t> aas = gen.aas;
    const aasFileHeader_t h = AasHeader(aas);
    const auto &v = h.lumps[AASLUMP_VERTEXES];
    const size_t at = aas.size();
    aas.insert(aas.end(), gen.aas.begin() + v.offset, gen.aas.begin() + v.offset + v.length);
    // Only the offset changes. The old vertex bytes stay where they were as a gap, so reading must
    // jump to the end for the vertexes and back for the lump after them.
    AasPutInt(aas, 12 + 8 * AASLUMP_VERTEXES, (int32_t)at);
    Install(aas);
    ASSERT_EQ(Load(), 0) << Reports();
    EXPECT_EQ(CountOf(Reports(BLPRINT_WARNING), "AAS file not sequentially read\n"), 2);
    auto p = CellCentre(3, 3, 2);
    EXPECT_EQ(lib->AAS_PointAreaNum(p.data()), Area(3, 3, 2));
}

int FailingSeek(int, long, int) { return -1; }

TEST_F(AasTest, FailedSeekGivesCodeSevenAndFreesTheArrays) {
    Generate();
    std::vector<uint8_t> aas = gen.aas;
    const aasFileHeader_t h = AasHeader(aas);
    // Four bytes early still lies within the file, but no longer where the lump before it ends, so
    // the loader has to seek and meets the failing import.
    AasPutInt(aas, 12 + 8 * AASLUMP_FACES, h.lumps[AASLUMP_FACES].offset - 4);
    Install(aas);
    botLibImportTable_t imports = FakeImports();
    imports.FileSeek = FailingSeek;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    EXPECT_EQ(Load(), 7);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("can't seek to aas lump\n"), std::string::npos);
    // The vertexes come before the faces and were already read, so a count of zero shows they were
    // released again.
    EXPECT_EQ(aasWorld.numVertexes, 0);
}

TEST_F(AasTest, WrittenVersionFiveReadsBackIdentical) {
    Generate();
    Install(gen.aas);
    ASSERT_EQ(Load(), 0);
    // Raw bytes of each lump are kept here because reading the copy back replaces the world's
    // arrays.
    std::vector<std::string> before;
    for (int lump = 0; lump < AAS_LUMPS; lump++) {
        int count = 0;
        const void *p = AAS_LumpArray(lump, &count);
        before.emplace_back((const char *)p, (size_t)count * (size_t)aasLumpElementSize[lump]);
    }
    ASSERT_EQ(AAS_StoreAreaFile("maps/copy.aas"), 1);
    const std::string &written = Fake().files["maps/copy.aas"];
    uint8_t raw[AAS_HEADER_SIZE];
    memcpy(raw, written.data(), sizeof(raw));
    // Scrambling a second time restores the plain header. It is done on a local copy, so the
    // stored file stays as written for the read below.
    AAS_ScrambleHeader(raw);
    aasFileHeader_t h;
    memcpy(&h, raw, sizeof(h));
    EXPECT_EQ(h.ident, AAS_FILE_IDENT);
    EXPECT_EQ(h.version, 5);
    EXPECT_EQ(h.checksum, gen.checksum);
    const aasFileHeader_t v4 = AasHeader(gen.aas);
    // The writer packs the lumps in order without gaps: the first starts right after the header,
    // each next one where the last ended, and the final position must equal the file size.
    int32_t position = AAS_HEADER_SIZE;
    for (int lump = 0; lump < AAS_LUMPS; lump++) {
        EXPECT_EQ(h.lumps[lump].offset, position);
        EXPECT_EQ(h.lumps[lump].length, v4.lumps[lump].length);
        position += h.lumps[lump].length;
    }
    EXPECT_EQ((size_t)position, written.size());
    // The header really is scrambled: its checksum bytes differ from the plain ones.
    int32_t plainChecksum;
    memcpy(&plainChecksum, written.data() + 8, 4);
    EXPECT_NE(plainChecksum, gen.checksum);

    ASSERT_EQ(AAS_ReadAreaFile("maps/copy.aas"), 0) << Reports();
    for (int lump = 0; lump < AAS_LUMPS; lump++) {
        int count = 0;
        const void *p = AAS_LumpArray(lump, &count);
        EXPECT_EQ(std::string((const char *)p, (size_t)count * (size_t)aasLumpElementSize[lump]), before[(size_t)lump])
            << "lump " << lump;
    }
}

TEST_F(AasTest, VersionFiveHeaderWithoutScrambleIsRefused) {
    Generate();
    std::vector<uint8_t> aas = gen.aas;
    // Version 5 announces a scrambled header, so the loader unscrambles plain bytes and gets
    // nonsense. Which field it trips over first is left open, so any non-zero code will do.
    AasPutInt(aas, 4, 5);
    Install(aas);
    EXPECT_NE(Load(), 0);
    EXPECT_EQ(aasWorld.loaded, 0);
}

TEST_F(AasTest, ForceWriteStoresTheWorldAtTheFirstFrame) {
    Generate();
    Install(gen.aas);
    // Set before loading; the write itself happens in the first frame and replaces the generated
    // file under the same name.
    lib->BotLib_SetVar((void *)"forcewrite", (void *)"1");
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(lib->BotStartFrame(0.1f), 0);
    EXPECT_NE(Reports().find("maps/room.aas written successfully\n"), std::string::npos) << Reports();
    int32_t version;
    memcpy(&version, Fake().files["maps/room.aas"].data() + 4, 4);
    // The generated file was version 4, so a 5 here proves the file was rewritten.
    EXPECT_EQ(version, 5);
    // The stored file is what the next load reads.
    EXPECT_EQ(lib->BotLoadMap((void *)"room"), 0) << Reports();
}

TEST_F(AasTest, SaveRoutingCacheIsResetByTheFrame) {
    Generate();
    Install(gen.aas);
    ASSERT_EQ(Load(), 0);
    // The variable acts as a single request: the frame that sees it sets it back to 0.
    lib->BotLib_SetVar((void *)"saveroutingcache", (void *)"1");
    EXPECT_EQ(lib->BotStartFrame(0.1f), 0);
    char value[8];
    lib->BotLib_GetVarString((void *)"saveroutingcache", value, sizeof(value));
    EXPECT_STREQ(value, "0");
}

TEST_F(AasTest, GeneratorRefusesBadDescriptions) {
    // In turn: nothing at all, a layer never ended, an unknown cell character, a negative cell
    // size, no open cell, a link to area 9 where only two areas exist, and an unknown keyword.
    const char *const bad[] = {"", "layer\n...\n", "layer\n.x.\nend\n", "cell -1\nlayer\n.\nend\n",
                               "layer\n###\nend\n", "layer\n..\nend\nreach 1 9 2 1\n", "bogus\n"};
    for (const char *text : bad) {
        aasgenDesc_t d;
        aasgenOutput_t out;
        std::string error;
        // Either step may refuse, and the build is skipped once parsing fails; in both cases the
        // error text must say something.
        EXPECT_FALSE(Aasgen_Parse(text, d, error) && Aasgen_Build(d, out, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

} // namespace
} // namespace bltest
