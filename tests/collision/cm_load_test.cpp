// Map loading: the records built from the lumps, every refusal with its message, reuse and handles.
#include "cm_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/com_digest.h"
#include "filesystem/fs_public.h"

using cmLoad = cmFixture_t;

// Copies through memcpy because a byte offset need not be aligned for an int. The four bytes from
// offset on must lie within the vector.
static void CMT_SetInt(std::vector<uint8_t> &bytes, size_t offset, int32_t v) { memcpy(&bytes[offset], &v, 4); }
static int32_t CMT_GetInt(const std::vector<uint8_t> &bytes, size_t offset) {
    int32_t v;
    memcpy(&v, &bytes[offset], 4);
    return v;
}

// Checks what the loader derives from the lumps, not just what it copies: counts, brush bounds,
// plane types, grown model bounds and the door's own brush list.
TEST_F(cmLoad, ReferenceMapRecords) {
    Load(CMT_ReferenceMap());
    EXPECT_STREQ(cm.name, "maps/cmtest.bsp");
    EXPECT_EQ(cm.numShaders, 7);
    EXPECT_EQ(cm.numBrushes, 5);
    EXPECT_EQ(cm.numModels, 2);
    EXPECT_EQ(cm.numLeafs, 3);
    // Areas and clusters are counted as the highest number any leaf names plus one, here 2 + 1.
    EXPECT_EQ(cm.numAreas, 3);
    EXPECT_EQ(cm.numClusters, 3);
    EXPECT_EQ(cm.hasVisibility, 1);
    EXPECT_EQ(CM_InlineModelCount(), 2);
    EXPECT_STREQ(CM_EntityText(), "{\n\"classname\" \"worldspawn\"\n}\n");

    // bounds from the six axial sides, even for the wedge with its seventh side
    const clipBrush_t &wedge = cm.brushes[BR_WEDGE];
    // Six sides of the box and the slope that cuts it. The cut does not shrink the bounds, so the
    // top stays at 100.
    EXPECT_EQ(wedge.numSides, 7);
    EXPECT_EQ(wedge.bounds[0][0], -200);
    EXPECT_EQ(wedge.bounds[1][0], -100);
    EXPECT_EQ(wedge.bounds[1][2], 100);
    EXPECT_EQ(cm.brushes[BR_WATER].contents, CONTENTS_WATER);
    EXPECT_EQ(cm.brushes[BR_FLOOR].sides[5].surfaceFlags, SF_FLOORTOP);

    // plane types: only +1 along an axis is axial
    EXPECT_EQ(cm.brushes[BR_FLOOR].sides[1].plane->type, 0);
    // Side 0 faces -x. Its normal (-1, 0, 0) lies along an axis but points the negative way, so it
    // gets the general type 3, and bit 0 of signbits marks the negative x.
    EXPECT_EQ(cm.brushes[BR_FLOOR].sides[0].plane->type, 3);
    EXPECT_EQ(cm.brushes[BR_FLOOR].sides[0].plane->signbits, 1);
    EXPECT_EQ(wedge.sides[6].plane->type, 3);

    // model bounds grow by one; the door gets its own brush list
    float3_t mins, maxs;
    // The door spans x from -8 and z up to 128 in the map, so growing by one gives -9 and 129.
    CM_ModelExtent(1, mins, maxs);
    EXPECT_EQ(mins[0], -9);
    EXPECT_EQ(maxs[2], 129);
    const clipModel_t *door = CM_ClipHandleToModel(1);
    // The list holds the brush's index in the whole map, BR_DOOR, not an index counted from the
    // model's first brush.
    ASSERT_EQ(door->leaf.numLeafBrushes, 1);
    EXPECT_EQ(cm.leafBrushes[door->leaf.firstLeafBrush], BR_DOOR);
    EXPECT_EQ(CM_LeafCluster(2), 2);
    EXPECT_EQ(CM_LeafArea(1), 1);
}

TEST_F(cmLoad, ChecksumIsTheFoldedDigestOfTheFile) {
    std::vector<uint8_t> bytes = Bspw_Write(CMT_ReferenceMap());
    int checksum = 0;
    CM_LoadMapFromBuffer("maps/cmtest.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
    EXPECT_EQ((uint32_t)checksum, Com_MD4Checksum(bytes.data(), (int)bytes.size()));
    EXPECT_EQ(cm.checksum, checksum);
    // The digest covers the file to its last byte, so one flipped bit there must change the
    // checksum. The map still loads, and the second load reads the new bytes although the name is
    // the same.
    bytes[bytes.size() - 1] ^= 1;
    int other = 0;
    CM_LoadMapFromBuffer("maps/cmtest.bsp", bytes.data(), (int)bytes.size(), 0, &other);
    EXPECT_NE(other, checksum);
}

TEST_F(cmLoad, WrongIdentStillLoadsAndLumpMayEndAtEndOfFile) {
    bspwMap_t map = CMT_ReferenceMap();
    // Unlike the version, which is refused when it is not 46, the ident may hold any value without
    // stopping the load.
    map.ident = 0x12345678;
    std::vector<uint8_t> bytes = Bspw_Write(map);
    // make the visibility lump (the last one) end exactly at the end of the file
    int off = CMT_GetInt(bytes, Bspw_LumpEntryOffset(16));
    // A lump entry is an offset followed four bytes later by a length. Cutting the file at offset
    // + length makes the lump's end equal the file size, the last value allowed; the refusal table
    // has the case one byte further.
    bytes.resize((size_t)off + CMT_GetInt(bytes, Bspw_LumpEntryOffset(16) + 4));
    LoadBytes(bytes);
    EXPECT_EQ(cm.numNodes, 2);
}

TEST_F(cmLoad, EmptyVisibilityIsOneRowOfOnes) {
    bspwMap_t map = CMT_ReferenceMap();
    map.hasVis = false;
    // The cluster number alone raises the count, though no leaf uses clusters 2 to 39.
    map.leafs[2].cluster = 40; // 41 clusters: (41 + 31) & ~31 = 64 bytes
    Load(map);
    EXPECT_EQ(cm.hasVisibility, 0);
    EXPECT_EQ(cm.numClusters, 41);
    EXPECT_EQ(cm.rowBytes, 64);
    // With all bits set, each cluster counts as visible from the others, which is the fallback for
    // a map without visibility data.
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(cm.visibility[i], 0xff);
    // There is one row for all clusters, so cluster 7 gets the start of the buffer and not an
    // offset of 7 * 64 bytes, which would lie beyond it.
    EXPECT_EQ(CM_ClusterVis(7), cm.visibility);
}

// One row per refusal: how the map is spoiled, and the message.
struct loadErrorCase_t {
    const char *what;
    // Changes the description before it is written, for faults the writer can express, including
    // whole lumps replaced through lumpOverride.
    std::function<void(bspwMap_t &)> editMap;
    // Changes the finished file, for faults in the header and its lump table. Either editor may be
    // null and is then skipped.
    std::function<void(std::vector<uint8_t> &)> editBytes;
    const char *message;
};

// Filler for lumpOverride. In most rows the length is what matters: zero for an empty lump, or a
// size that is no multiple of the record size.
static std::vector<uint8_t> CMT_Bytes(int n, uint8_t v = 0) { return std::vector<uint8_t>((size_t)n, v); }

static const loadErrorCase_t loadErrors[] = {
    {"version 45", [](bspwMap_t &m) { m.version = 45; }, nullptr,
     "CM_LoadMap: maps/cmtest.bsp has wrong version number (45 should be 46)"},
    {"143-byte file", nullptr, [](std::vector<uint8_t> &b) { b.resize(143); },
     "CM_LoadMap: maps/cmtest.bsp has truncated header"},
    {"lump one byte past the end", nullptr,
     [](std::vector<uint8_t> &b) {
         // Sets the length to size - offset + 1, so the lump ends one byte past the file. With
         // 1000 bytes and an offset of 900 the length becomes 101 and the end 1001.
         CMT_SetInt(b, Bspw_LumpEntryOffset(12) + 4, (int)b.size() - CMT_GetInt(b, Bspw_LumpEntryOffset(12)) + 1);
     },
     "CM_LoadMap: maps/cmtest.bsp has wrong lump[12] size/offset"},
    {"negative offset", nullptr, [](std::vector<uint8_t> &b) { CMT_SetInt(b, Bspw_LumpEntryOffset(3), -4); },
     "CM_LoadMap: maps/cmtest.bsp has wrong lump[3] size/offset"},
    {"negative length", nullptr, [](std::vector<uint8_t> &b) { CMT_SetInt(b, Bspw_LumpEntryOffset(5) + 4, -1); },
     "CM_LoadMap: maps/cmtest.bsp has wrong lump[5] size/offset"},
    {"shader lump of 71 bytes", [](bspwMap_t &m) { m.lumpOverride[1] = CMT_Bytes(71); }, nullptr,
     "CMod_LoadShaders: funny lump size"},
    {"no shaders", [](bspwMap_t &m) { m.lumpOverride[1] = CMT_Bytes(0); }, nullptr,
     "CMod_LoadShaders: map with no shaders"},
    {"no leafs", [](bspwMap_t &m) { m.lumpOverride[4] = CMT_Bytes(0); }, nullptr, "CMod_LoadLeafs: map with no leafs"},
    {"leaf lump not whole", [](bspwMap_t &m) { m.lumpOverride[4] = CMT_Bytes(50); }, nullptr,
     "CMod_LoadLeafs: funny lump size"},
    {"leaf brush lump not whole", [](bspwMap_t &m) { m.lumpOverride[6] = CMT_Bytes(6); }, nullptr,
     "CMod_LoadLeafBrushes: funny lump size"},
    {"leaf surface lump not whole", [](bspwMap_t &m) { m.lumpOverride[5] = CMT_Bytes(3); }, nullptr,
     "CMod_LoadLeafSurfaces: funny lump size"},
    {"plane lump not whole", [](bspwMap_t &m) { m.lumpOverride[2] = CMT_Bytes(17); }, nullptr,
     "CMod_LoadPlanes: funny lump size"},
    {"brush side lump not whole", [](bspwMap_t &m) { m.lumpOverride[9] = CMT_Bytes(9); }, nullptr,
     "CMod_LoadBrushSides: funny lump size"},
    {"model lump not whole", [](bspwMap_t &m) { m.lumpOverride[7] = CMT_Bytes(41); }, nullptr,
     "CMod_LoadSubmodels: funny lump size"},
    {"node lump not whole", [](bspwMap_t &m) { m.lumpOverride[3] = CMT_Bytes(37); }, nullptr,
     "CMod_LoadNodes: funny lump size"},
    {"patch with a bad shader", [](bspwMap_t &m) { m.surfaces[1].shader = 9; }, nullptr,
     "CMod_LoadPatches: bad shaderNum: 9"},
    {"patch vertices beyond the vertex lump", [](bspwMap_t &m) { m.lumpOverride[10] = CMT_Bytes(44 * 9); }, nullptr,
     "CMod_LoadPatches: surface 1 has a bad range"},
    {"no planes", [](bspwMap_t &m) { m.lumpOverride[2] = CMT_Bytes(0); }, nullptr,
     "CMod_LoadPlanes: map with no planes"},
    {"brush side with a bad shader", [](bspwMap_t &m) { m.brushes[1].sides[2].shader = 7; }, nullptr,
     "CMod_LoadBrushSides: bad shaderNum: 7"},
    {"brush with a bad shader", [](bspwMap_t &m) { m.brushes[3].shader = -1; }, nullptr,
     "CMod_LoadBrushes: bad shaderNum: -1"},
    {"brush lump not whole", [](bspwMap_t &m) { m.lumpOverride[8] = CMT_Bytes(13); }, nullptr,
     "CMod_LoadBrushes: funny lump size"},
    {"no models", [](bspwMap_t &m) { m.lumpOverride[7] = CMT_Bytes(0); }, nullptr,
     "CMod_LoadSubmodels: map with no models"},
    {"257 models",
     [](bspwMap_t &m) {
         // Copies of the door bring the count to one above the limit; ExactlyTheLimitsLoad shows
         // that 256 are accepted.
         while (m.models.size() < 257)
             m.models.push_back(m.models[1]);
     },
     nullptr, "CMod_LoadSubmodels: MAX_SUBMODELS exceeded"},
    {"no nodes", [](bspwMap_t &m) { m.lumpOverride[3] = CMT_Bytes(0); }, nullptr, "CMod_LoadNodes: map has no nodes"},
    {"patch of 33 x 33",
     [](bspwMap_t &m) {
         // 33 x 33 is 1089 control points, over the limit, while the 33 x 31 = 1023 of
         // ExactlyTheLimitsLoad still fit.
         bspwSurface_t s;
         s.shader = SH_CURVE;
         s.width = s.height = 33;
         s.points.assign(33 * 33, bspwVec_t{0, 0, 0});
         m.surfaces.push_back(s);
     },
     nullptr, "CMod_LoadPatches: MAX_PATCH_VERTS"},
    {"vertex lump not whole", [](bspwMap_t &m) { m.lumpOverride[10] = CMT_Bytes(45); }, nullptr,
     "CMod_LoadPatches: funny lump size"},
    {"surface lump not whole", [](bspwMap_t &m) { m.lumpOverride[13] = CMT_Bytes(103); }, nullptr,
     "CMod_LoadPatches: funny lump size"},
    // faults mended: these would have overrun memory
    {"visibility lump of 4 bytes", [](bspwMap_t &m) { m.lumpOverride[16] = CMT_Bytes(4, 1); }, nullptr,
     "CMod_LoadVisibility: visibility lump too short (4 bytes)"},
    {"rows longer than the lump",
     [](bspwMap_t &m) {
         // Three rows of two bytes need six bytes, but the reference map's visRows supplies three.
         m.visClusters = 3;
         m.visRowBytes = 2;
     },
     nullptr, "CMod_LoadVisibility: bad visibility header (3 clusters, 2 bytes a row)"},
    {"257 areas", [](bspwMap_t &m) { m.leafs[2].area = 256; }, nullptr,
     "CMod_LoadLeafs: area 256 is beyond the limit of 256 areas"},
    {"side plane beyond the planes", [](bspwMap_t &m) { m.lumpOverride[2] = CMT_Bytes(16); }, nullptr,
     "CMod_LoadBrushSides: bad planeNum: 2"},
    {"node child loops back", [](bspwMap_t &m) { m.nodes[1].children[0] = 0; }, nullptr,
     "CMod_LoadNodes: node 1 has a bad child 0"},
    {"node child beyond the leafs", [](bspwMap_t &m) { m.nodes[1].children[1] = -4; }, nullptr,
     "CMod_LoadNodes: node 1 has a bad child -4"},
    // fault mended: a tree whose nodes are shared makes walks take time doubling with its depth
    {"node reached from both sides of its parent", [](bspwMap_t &m) { m.nodes[0].children[0] = 1; }, nullptr,
     "CMod_LoadNodes: node 1 has more than one parent"},
    {"leaf brush range beyond the list", [](bspwMap_t &m) { m.lumpOverride[6] = CMT_Bytes(4); }, nullptr,
     "CMod_LoadLeafBrushes: leaf 0 has a bad range"},
    {"model brush range beyond the brushes", [](bspwMap_t &m) { m.models[1].numBrushes = 2; }, nullptr,
     "CMod_LoadSubmodels: model 1 has a bad range"},
    {"brush with two sides",
     [](bspwMap_t &m) {
         // Bounds are taken from the first six sides, so a brush with fewer has nothing to take
         // them from and must be refused.
         m.brushes[4].sides.resize(2);
     },
     nullptr, "CMod_LoadBrushes: brush 4 has a bad range"},
    {"leaf surface beyond the surfaces", [](bspwMap_t &m) { m.leafs[0].surfaces = {3}; }, nullptr,
     "CMod_LoadPatches: bad leaf surface 3"},
};

// Runs each row against a fresh reference map, so that the spoiling of one row does not carry into
// the next.
TEST_F(cmLoad, EveryRefusalHasItsMessageAndLeavesNothingLoaded) {
    for (const loadErrorCase_t &c : loadErrors) {
        SCOPED_TRACE(c.what);
        bspwMap_t map = CMT_ReferenceMap();
        if (c.editMap)
            c.editMap(map);
        std::vector<uint8_t> bytes = Bspw_Write(map);
        if (c.editBytes)
            c.editBytes(bytes);
        // The whole message is compared, so a row also fails when a different check trips first.
        ExpectDrop([&] { LoadBytes(bytes); }, c.message);
        // From the second row on, a good map was loaded before this one. Empty records therefore
        // show that the refusal also wiped the earlier map, and not merely that the new one was
        // not stored.
        EXPECT_EQ(cm.numNodes, 0);
        EXPECT_STREQ(cm.name, "");
        // the engine goes on: the next load succeeds
        Load(CMT_ReferenceMap());
        // Loading again also sets up the next row, which then starts with a map in place.
        EXPECT_EQ(cm.numNodes, 2);
    }
}

// The accepting side of the refusals for 257 models, 257 areas and 33 x 33 patches: each limit is
// met exactly, all in one map.
TEST_F(cmLoad, ExactlyTheLimitsLoad) {
    bspwMap_t map = CMT_ReferenceMap();
    while (map.models.size() < 256)
        map.models.push_back(map.models[1]);
    // Areas count from 0, so area 255 makes 256 of them.
    map.leafs[2].area = 255;
    bspwSurface_t big; // 33 x 31 = 1023 control points
    big.shader = SH_CURVE;
    big.width = 33;
    big.height = 31;
    for (int j = 0; j < 31; j++)
        for (int i = 0; i < 33; i++)
            big.points.push_back({8.0f * i, 8.0f * j, 300});
    // The reference map has surfaces 0 to 2, so this one becomes surface 3. The world model's
    // surface count grows with it to take it into its range.
    map.surfaces.push_back(big);
    map.models[0].numSurfaces++;
    Load(map);
    // The patch is built although no leaf lists it.
    EXPECT_NE(cm.patches[3], nullptr);
    EXPECT_EQ(cm.numModels, 256);
    EXPECT_EQ(cm.numAreas, 256);
    // the inline model wins over the temporary handles
    EXPECT_EQ(CM_ClipHandleToModel(255), &cm.models[255]);
}

// A bad brush number in a leaf's list does not refuse the map, unlike most faults: it is reported,
// replaced by brush 0, and the load goes on.
TEST_F(cmLoad, InvalidLeafBrushIsReportedAndRepaired) {
    SetCvar("developer", "1");
    bspwMap_t map = CMT_ReferenceMap();
    map.leafs[0].brushes = {BR_FLOOR, -5};
    // The capture has to exist before the load, because the report is printed while the lumps are
    // read.
    PrintCapture capture;
    Load(map);
    // The number is printed as 32-bit hex, in which -5 is fffffffb.
    EXPECT_NE(capture.Text().find("^3[1] invalid leaf brush fffffffb\n"), std::string::npos) << capture.Text();
    // Leaf 0's list comes first, so its second entry, the bad one, is entry 1 of the map's list.
    EXPECT_EQ(cm.leafBrushes[1], 0);
}

TEST_F(cmLoad, HandleMapping) {
    // nothing loaded: 254 and 255 still map to the temporary model
    EXPECT_EQ(CM_ClipHandleToModel(254), &tempModel);
    // The message reads model count < handle < 256. With nothing loaded the count is 0, so even
    // handle 0, the world, is out of range.
    ExpectDrop([] { CM_ClipHandleToModel(0); }, "CM_ClipHandleToModel: bad handle 0 < 0 < 256");
    Load(CMT_ReferenceMap());
    float3_t mins = {-1, -2, -3}, maxs = {4, 5, 6};
    // The last argument picks the handle, 255 for 0 and 254 for 1, but both stand for the same
    // temporary model, as the pointer comparison below confirms.
    EXPECT_EQ(CM_BoxModel(mins, maxs, 0), 255);
    EXPECT_EQ(CM_BoxModel(mins, maxs, 1), 254);
    float3_t m1, m2;
    CM_ModelExtent(254, m1, m2);
    // The temporary box keeps its bounds as given, whereas CM_ModelExtent returns an inline
    // model's bounds grown by one.
    EXPECT_EQ(m1[2], -3);
    EXPECT_EQ(m2[1], 5);
    EXPECT_EQ(CM_ClipHandleToModel(254), CM_ClipHandleToModel(255));

    // The edges of each valid range, with two models and three leafs loaded. Handles 2 and 253
    // bound the gap between the inline models and the temporary handles; -1 and 256 lie outside
    // the handle range altogether and get the shorter message.
    struct {
        std::function<void()> call;
        const char *message;
    } rows[] = {
        {[] { CM_ClipHandleToModel(-1); }, "CM_ClipHandleToModel: bad handle -1"},
        {[] { CM_ClipHandleToModel(2); }, "CM_ClipHandleToModel: bad handle 2 < 2 < 256"},
        {[] { CM_ClipHandleToModel(253); }, "CM_ClipHandleToModel: bad handle 2 < 253 < 256"},
        {[] { CM_ClipHandleToModel(256); }, "CM_ClipHandleToModel: bad handle 256"},
        {[] { CM_InlineModel(2); }, "CM_InlineModel: bad number"},
        {[] { CM_InlineModel(-1); }, "CM_InlineModel: bad number"},
        {[] { CM_LeafCluster(3); }, "CM_LeafCluster: bad number"},
        {[] { CM_LeafArea(-1); }, "CM_LeafArea: bad number"},
    };
    // a drop error takes the map down with the rest of the level, so each row loads it again
    for (auto &r : rows) {
        Load(CMT_ReferenceMap());
        ExpectDrop(r.call, r.message);
    }
    Load(CMT_ReferenceMap());
    // An inline model's handle is simply its index.
    EXPECT_EQ(CM_InlineModel(1), 1);
}

// Through the file system: missing files, and reuse by a client load.
TEST_F(cmLoad, FileLoadsAndClientReuse) {
    // The directory carries the test's name, so it does not collide with one made by another test.
    std::filesystem::path root = std::filesystem::path(VT_BINARY_DIR) / "cm-test-root" /
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(root / "vtmod" / "maps");
    std::ofstream(root / "vtmod" / "default.cfg") << "// collision test\n";
    // Both paths are set, and the directories and default.cfg written, before FS_FirstStartup,
    // since start-up is what looks at them.
    Cvar_Get("fs_basepath", root.c_str(), 0);
    Cvar_Get("fs_homepath", (root / "home").c_str(), 0);
    FS_FirstStartup();
    std::vector<uint8_t> bytes = Bspw_Write(CMT_ReferenceMap());
    std::filesystem::path file = root / "vtmod" / "maps" / "cmtest.bsp";
    {
        // The inner block closes the stream, which flushes the file to disk before CM_LoadMap
        // opens it.
        std::ofstream out(file, std::ios::binary);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    int checksum = 0, again = 0;
    // An empty name is refused with the same words as a null one, and before a file is looked for.
    // The null checksum pointer in these calls is allowed.
    ExpectDrop([] { CM_LoadMap("", 0, nullptr); }, "CM_LoadMap: NULL name");
    ExpectDrop([] { CM_LoadMap("maps/absent.bsp", 0, nullptr); }, "CM_LoadMap: couldn't load maps/absent.bsp");
    CM_LoadMap("maps/cmtest.bsp", 0, &checksum);
    EXPECT_EQ((uint32_t)checksum, Com_MD4Checksum(bytes.data(), (int)bytes.size()));
    EXPECT_EQ(FS_LoadStackDepth(), 0); // the file went back

    // a client load of the same map reuses it without reading: a spoiled file is not noticed
    std::filesystem::resize_file(file, 100);
    // Since again starts at 0, a matching value shows that a reused map still reports its
    // checksum, even though the file is now too short for a header.
    CM_LoadMap("maps/cmtest.bsp", 1, &again);
    EXPECT_EQ(again, checksum);
    EXPECT_EQ(cm.numNodes, 2);
    // a server load always reads
    ExpectDrop([] { CM_LoadMap("maps/cmtest.bsp", 0, nullptr); }, "CM_LoadMap: maps/cmtest.bsp has truncated header");
    // The refusal came after the file had been read, so this checks that the error path gives the
    // buffer back as the normal path does.
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    // Shuts the file system down so that its search paths do not outlast the test.
    FS_Teardown(true);
}

TEST_F(cmLoad, ClientOnlyLoadIsNeverReused) {
    Load(CMT_ReferenceMap(), 1);
    // The map is loaded but its name stays empty. Reuse goes by name, so a later client load finds
    // no match and reads the map anew.
    EXPECT_STREQ(cm.name, "");
    EXPECT_EQ(cm.numNodes, 2);
    CM_UnloadMap();
    EXPECT_EQ(cm.numNodes, 0);
    const float3_t point = {1, 2, 3};
    // With no nodes to walk, the lookup answers leaf 0 instead of failing.
    EXPECT_EQ(CM_LeafAtPoint(point), 0);
}

// The writer's text form, as the server tests use it: a floor and nothing else still makes a loadable map.
TEST_F(cmLoad, MinimalDescriptionLoads) {
    bspwMap_t map;
    std::string error;
    // A shader line gives name, surface flags and contents, so 1 here is CONTENTS_SOLID, which the
    // sweep below asks for. A box line gives a shader index and then two corners; text after # is
    // ignored.
    ASSERT_TRUE(Bspw_ParseDescription("shader textures/solid 0 1\n"
                                      "box 0 -512 -512 -16 512 512 0   # the floor\n"
                                      "entity { \"classname\" \"worldspawn\" }\n",
                                      map, error))
        << error;
    Load(map);
    // The description names no nodes or leafs, and the loader refuses a map without them, so the
    // node and the leaf seen here were supplied on the way to the file.
    EXPECT_EQ(cm.numNodes, 1);
    EXPECT_EQ(cm.numLeafs, 1);
    EXPECT_EQ(CM_LeafArea(0), 0);
    EXPECT_EQ(CM_LeafCluster(0), 0);
    EXPECT_STREQ(CM_EntityText(), "{ \"classname\" \"worldspawn\" }\n");
    float3_t start = {0, 0, 64}, end = {0, 0, -64};
    traceResult_t tr;
    // Null bounds make this a point trace.
    CM_TraceBox(&tr, start, end, nullptr, nullptr, 0, CONTENTS_SOLID, 0);
    // The sweep stops an eighth of a unit short of the floor at z = 0: it covers 63.875 of its 128
    // units and ends at 0.125.
    EXPECT_FLOAT_EQ(tr.endPoint[2], 0.125f);

    bspwMap_t bad;
    // A box needs a shader and six coordinates. Too few words give the usage line as the error,
    // with lines counted from 1.
    EXPECT_FALSE(Bspw_ParseDescription("box 0 1 2\n", bad, error));
    EXPECT_EQ(error, "line 1: box SHADER MINS MAXS");
    EXPECT_FALSE(Bspw_ParseDescription("shader a 0 1\nleaf 0 0 b x\n", bad, error));
    // The first line is good and the second has enough words, so the error names the line and the
    // kind of fault: x cannot be read as a brush number.
    EXPECT_EQ(error, "line 2: bad number");
}
