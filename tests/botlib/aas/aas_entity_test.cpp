// Map entity text and its key lookups; tracked entities linking into areas.
#include "aas_fixture.h"

namespace bltest {
namespace {

// Hands entity text and entity updates to the bot library through a fake import table and checks
// what its lookups and links do with them. The fixture routes the MapEntityText import to a global
// string, so a test that wants other text must replace it before Load(). Tracked entities are
// driven by frame starts and updates, and the free link count shows whether an entity is linked.
std::string entityText;
const char *FakeEntityText() { return entityText.c_str(); }

class AasEntityTest : public AasTest {
  protected:
    // The base SetUp has already filled the export table; filling it again with MapEntityText set
    // is what makes Load() see this file's text.
    void SetUp() override {
        AasTest::SetUp();
        botLibImportTable_t imports = FakeImports();
        imports.FileWrite = FakePositionalWrite;
        imports.MapEntityText = FakeEntityText;
        lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
        Generate();
        Install(gen.aas);
        // The second entity names "angle" twice and gives "origin" only two numbers, both on
        // purpose.
        entityText = "{\n\"classname\" \"worldspawn\"\n}\n"
                     "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 -32\"\n\"angle\" \"90.5\"\n"
                     "\"spawnflags\" \"3\"\n\"angle\" \"180\"\n}\n";
    }
};

TEST_F(AasEntityTest, KeysAreFoundLastOccurrenceFirst) {
    ASSERT_EQ(Load(), 0);
    // Entity numbers start at 1; 0 starts the walk and also ends it.
    EXPECT_EQ(lib->AAS_NextMapEntity(0), 1);
    EXPECT_EQ(lib->AAS_NextMapEntity(1), 2);
    EXPECT_EQ(lib->AAS_NextMapEntity(2), 0);
    char value[64];
    EXPECT_EQ(lib->AAS_MapEntityKeyString(2, (void *)"classname", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "info_player_start");
    EXPECT_EQ(lib->AAS_MapEntityKeyString(2, (void *)"CLASSNAME", value, sizeof(value)), 0) << "case matters";
    EXPECT_STREQ(value, "");
    float angle;
    EXPECT_EQ(lib->AAS_MapEntityKeyFloat(2, (void *)"angle", &angle), 1);
    EXPECT_EQ(angle, 180);
    // Filled with nines so that the z of 0 proves the component absent from "64 -32" is written,
    // not left alone.
    float v[3] = {9, 9, 9};
    EXPECT_EQ(lib->AAS_MapEntityKeyVector(2, (void *)"origin", v), 1);
    EXPECT_EQ(v[0], 64);
    EXPECT_EQ(v[1], -32);
    EXPECT_EQ(v[2], 0);
    int flags;
    EXPECT_EQ(lib->AAS_MapEntityKeyInt(2, (void *)"spawnflags", &flags), 1);
    EXPECT_EQ(flags, 3);
    // A size of 5 leaves room for four characters and the terminator.
    EXPECT_EQ(lib->AAS_MapEntityKeyString(2, (void *)"classname", value, 5), 1);
    EXPECT_STREQ(value, "info") << "bounded copy";
    ClearReports();
    // Set to something non-empty first, so the empty string below shows that a failed lookup
    // clears its output.
    strcpy(value, "x");
    EXPECT_EQ(lib->AAS_MapEntityKeyString(0, (void *)"classname", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(Reports(BLPRINT_MESSAGE), "bsp entity out of range\n");
    EXPECT_EQ(lib->AAS_MapEntityKeyString(3, (void *)"classname", value, sizeof(value)), 0);
}

TEST_F(AasEntityTest, BadEntityTextIsDroppedWithAMessage) {
    // In turn: a pair outside braces, a key without a value, an entity never closed, and an
    // unquoted key.
    const char *const bad[] = {"\"key\" \"value\"", "{ \"key\" }", "{ \"key\" \"value\"", "{ key \"value\" }"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        entityText = text;
        ClearReports();
        ASSERT_EQ(Load(), 0) << "the area world still loads";
        EXPECT_EQ(lib->AAS_NextMapEntity(0), 0);
        EXPECT_FALSE(Reports().empty());
        // Load() runs BotLib_Init each time, so the library is shut down before the next text.
        lib->BotLib_Teardown();
    }
}

TEST_F(AasEntityTest, TooManyEntitiesStopAtTheLimit) {
    entityText.clear();
    for (int i = 0; i < AAS_MAX_MAP_ENTITIES + 10; i++)
        entityText += "{ \"n\" \"" + std::to_string(i) + "\" }\n";
    ASSERT_EQ(Load(), 0);
    EXPECT_NE(Reports().find("too many entities in BSP file\n"), std::string::npos);
    // Number 0 is no entity, so the highest usable number is one below the limit.
    EXPECT_EQ(lib->AAS_NextMapEntity(AAS_MAX_MAP_ENTITIES - 2), AAS_MAX_MAP_ENTITIES - 1);
    EXPECT_EQ(lib->AAS_NextMapEntity(AAS_MAX_MAP_ENTITIES - 1), 0);
}

TEST_F(AasEntityTest, UpdatedEntitiesLinkAndStaleOnesAreSweptAtTheNextFrame) {
    botLibImportTable_t imports = FakeImports();
    imports.FileWrite = FakePositionalWrite;
    imports.TraceEntity = HalfwayEntityTrace;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
    botEntityUpdate_t u = {};
    // With cells of 64 from x -160 this is x 0, and the traces below run from x -64 to 64 in the
    // same row, straight through the entity's box.
    auto mid = CellCentre(2, 1, 1);
    memcpy(u.origin, mid.data(), sizeof(u.origin));
    u.solid = 2;
    u.mins[0] = u.mins[1] = u.mins[2] = -1;
    u.maxs[0] = u.maxs[1] = u.maxs[2] = 1;
    u.type = 1;
    ASSERT_EQ(lib->BotUpdateEntity(7, &u), 0);
    auto a = CellCentre(1, 1, 1), b = CellCentre(3, 1, 1);
    EXPECT_EQ(AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, 0).ent, 7);
    aasTrackedEntity_t info;
    lib->AAS_EntityInfo(7, &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.number, 7);
    EXPECT_FLOAT_EQ(info.origin[0], mid[0]);
    EXPECT_EQ(AAS_NextValidEntity(-1), 7);
    // Updated this frame: still linked after the next frame start.
    ASSERT_EQ(lib->BotStartFrame(0.2f), 0);
    EXPECT_EQ(AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, 0).ent, 7);
    // Not updated during that frame: unlinked at the following one.
    ASSERT_EQ(lib->BotStartFrame(0.3f), 0);
    EXPECT_EQ(AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, 0).fraction, 1);
    // As many free links as the heap holds means no entity is linked anywhere.
    EXPECT_EQ(aasWorld.numFreeLinks, aasWorld.linkHeapSize);
    // An update without a record unlinks at once.
    ASSERT_EQ(lib->BotUpdateEntity(7, &u), 0);
    // Links are counted only after this changed origin, so the test does not settle what repeating
    // the old one does.
    u.origin[0] += 1;
    ASSERT_EQ(lib->BotUpdateEntity(7, &u), 0);
    EXPECT_LT(aasWorld.numFreeLinks, aasWorld.linkHeapSize);
    ASSERT_EQ(lib->BotUpdateEntity(7, nullptr), 0);
    EXPECT_EQ(aasWorld.numFreeLinks, aasWorld.linkHeapSize);
    // The world entity is never linked.
    ASSERT_EQ(lib->BotUpdateEntity(WORLD_ENTITY_NUMBER, &u), 0);
    EXPECT_EQ(aasWorld.numFreeLinks, aasWorld.linkHeapSize);
}

TEST_F(AasEntityTest, EntityQueriesCheckTheirRange) {
    unsigned char record[sizeof(aasTrackedEntity_t)];
    // A non-zero pattern, so the loop below proves the failed query zeroes the whole record.
    memset(record, 0xAB, sizeof(record));
    // Only the library is set up, no map is loaded, which is the state the messages below report.
    ASSERT_EQ(lib->BotLib_Init(), 0);
    lib->AAS_EntityInfo(1, record);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("AAS_EntityInfo: aasworld not initialized\n"), std::string::npos);
    for (unsigned char c : record)
        ASSERT_EQ(c, 0);
    EXPECT_EQ(AAS_EntityModelindex(-3), 0);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("AAS_EntityModelindex: entnum -3 out of range\n"), std::string::npos);
    EXPECT_EQ(lib->BotUpdateEntity(1, nullptr), BOTLIB_ERR_NO_AREAS);
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("AAS_UpdateEntity: not loaded\n"), std::string::npos);
}

} // namespace
} // namespace bltest
