// The export table, the library's lifecycle and its library-level operations.
#include "bl_fixture.h"

#include <filesystem>
#include <fstream>
#include "../vt_tempdir.h"

using namespace bltest;

TEST_F(BotLibTest, TableIsCompleteForTheRightVersion) {
    // The table is copied as plain pointers so that all 134 slots can be checked without naming
    // them. A slot added or removed changes this number and the offsets in the layout test.
    void *slots[134];
    memcpy(slots, lib, sizeof(slots));
    for (int i = 0; i < 134; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST_F(BotLibTest, WrongVersionIsRefusedThroughReportAndYieldsNoTable) {
    botLibImportTable_t imports = FakeImports();
    EXPECT_EQ(BotLib_FillExportTable(1, &imports), nullptr);
    ASSERT_EQ(Fake().reports.size(), 1u);
    EXPECT_EQ(Fake().reports[0].first, BLPRINT_ERROR);
    EXPECT_EQ(Fake().reports[0].second, "Mismatched BOTLIB_API_VERSION: expected 2, got 1\n");
    // The refused call returned no table; filling it again with the right version leaves `lib`
    // valid after this test.
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
}

TEST(BotLibLayout, SlotOrderMatchesTheSystemCallMap) {
    // Spot checks of the layout the server's dispatch depends on.
    EXPECT_EQ(offsetof(botLibExportTable_t, AAS_EntityInfo), 0u);
    // Offsets are counted in pointers, so inserting a slot shifts all that follow. The last one
    // checked is slot 133, which agrees with the 134 slots counted in the table test.
    EXPECT_EQ(offsetof(botLibExportTable_t, Act_ClientCommand), 22 * sizeof(void *));
    EXPECT_EQ(offsetof(botLibExportTable_t, BotLib_Init), 121 * sizeof(void *));
    EXPECT_EQ(offsetof(botLibExportTable_t, Precomp_HandleToken), 128 * sizeof(void *));
    EXPECT_EQ(offsetof(botLibExportTable_t, BotLib_DebugProbe), 133 * sizeof(void *));
}

// Before any map or character is loaded: no handle, no result, outputs as they were.
TEST_F(BotLibTest, SlotsWithNothingLoadedAnswerZeroAndLeaveOutputsAlone) {
    ASSERT_EQ(lib->BotLib_Init(), 0);
    unsigned char record[256];
    // The pattern makes a stray write visible. The same buffer is passed to the area, string and
    // look target calls, and the loop below checks each of its bytes.
    memset(record, 0xAB, sizeof(record));
    float origin[3] = {1, 2, 3};
    EXPECT_EQ(lib->AAS_AreaInfo(1, record), 0);
    EXPECT_EQ(lib->AAS_PointAreaNum(origin), 0);
    EXPECT_EQ(lib->AAS_WorldReady(), 0);
    EXPECT_EQ(lib->AAS_CurrentTime(), 0.0f);
    EXPECT_EQ(lib->BotReadCharacter((void *)"bots/x_c.c", 1), 0);
    EXPECT_EQ(lib->BotCharacteristicAsFloat(1, 1), 0.0f);
    lib->BotCharacteristicAsString(1, 1, record, 64);
    EXPECT_EQ(lib->BotMoveLookTarget(1, origin, 0, 300, record), 0);
    for (unsigned char c : record)
        ASSERT_EQ(c, 0xAB);
    EXPECT_EQ(origin[0], 1);
}

TEST_F(BotLibTest, UseBeforeSetUpIsRefusedByName) {
    // The slots take different arguments, so each is wrapped in a lambda without captures, which
    // converts to the one function pointer type. The name must match the start of the slot's error
    // report.
    struct {
        const char *name;
        int (*call)(botLibExportTable_t *);
    } const cases[] = {
        {"BotStartFrame", [](botLibExportTable_t *l) { return l->BotStartFrame(0.5f); }},
        {"BotLoadMap", [](botLibExportTable_t *l) { return l->BotLoadMap((void *)"svtest"); }},
        {"BotUpdateEntity", [](botLibExportTable_t *l) { return l->BotUpdateEntity(3, nullptr); }},
    };
    for (const auto &c : cases) {
        ClearReports();
        EXPECT_EQ(c.call(lib), BOTLIB_ERR_UNINITIALISED) << c.name;
        EXPECT_EQ(Reports(BLPRINT_ERROR), std::string(c.name) + ": bot library used before being setup\n");
    }
    ClearReports();
    // Teardown gives the same error code but, unlike the other slots, reports nothing.
    EXPECT_EQ(lib->BotLib_Teardown(), BOTLIB_ERR_UNINITIALISED);
    EXPECT_EQ(Reports(), "");
}

TEST_F(BotLibTest, SetUpReadsVariablesAndTeardownForgetsThem) {
    // Must come before the set-up, which reads the variable there. The upper-case name shows that
    // case does not matter.
    lib->BotLib_SetVar((void *)"MAXENTITIES", (void *)"16");
    ASSERT_EQ(lib->BotLib_Init(), 0);
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("------- BotLib Initialization -------\n"), std::string::npos);
    char value[16];
    lib->BotLib_GetVarString((void *)"maxclients", value, sizeof(value));
    EXPECT_STREQ(value, "64"); // created with its default
    // Entity numbers run 0 .. maxentities - 1.
    EXPECT_EQ(lib->BotUpdateEntity(15, nullptr), BOTLIB_ERR_NO_AREAS); // in range, but no map loaded
    ClearReports();
    // With 16 entities, 15 is the last valid number. It gets past the range check and fails for
    // want of a map, while 16 and -1 fail the range check itself.
    EXPECT_EQ(lib->BotUpdateEntity(16, nullptr), BOTLIB_ERR_ENTITY_RANGE);
    EXPECT_EQ(Reports(BLPRINT_ERROR), "BotUpdateEntity: invalid entity number 16, [0, 15]\n");
    EXPECT_EQ(lib->BotUpdateEntity(-1, nullptr), BOTLIB_ERR_ENTITY_RANGE);
    EXPECT_EQ(lib->BotStartFrame(1.5f), 0);
    EXPECT_EQ(lib->BotLoadMap((void *)"svtest"), BOTLIB_ERR_AREA_FILE_OPEN); // the fake has no area file
    EXPECT_EQ(lib->BotLib_Teardown(), 0);
    EXPECT_EQ(lib->BotLib_Teardown(), BOTLIB_ERR_UNINITIALISED);
    // Teardown drops the variables, so the 16 set above reads as empty. A value needed by the next
    // set-up has to be set again.
    lib->BotLib_GetVarString((void *)"maxentities", value, sizeof(value));
    EXPECT_STREQ(value, "");
    EXPECT_EQ(Fake().zoneBlocks, 0);
}

TEST_F(BotLibTest, GetVarStringIsBoundedAndMissingReadsEmpty) {
    lib->BotLib_SetVar((void *)"name", (void *)"abcdefgh");
    char buffer[4] = "zz";
    EXPECT_EQ(lib->BotLib_GetVarString((void *)"NAME", buffer, sizeof(buffer)), 0);
    // The buffer holds four bytes: three letters and the terminator.
    EXPECT_STREQ(buffer, "abc");
    lib->BotLib_GetVarString((void *)"none", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    // A size below 1 writes nothing.
    buffer[0] = 'q';
    lib->BotLib_GetVarString((void *)"name", buffer, 0);
    EXPECT_EQ(buffer[0], 'q');
}

// A second set-up while set up releases the first one's blocks and keeps the
// variables and the global defines.
TEST_F(BotLibTest, SecondSetUpReplacesTheFirstWithoutLeaking) {
    lib->BotLib_SetVar((void *)"maxentities", (void *)"8");
    ASSERT_EQ(lib->Precomp_DefineGlobal((void *)"KEPT 1"), 1);
    ASSERT_EQ(lib->BotLib_Init(), 0);
    // Counted after the first set-up and compared after the second: equal counts mean the second
    // released what the first had allocated.
    const int blocks = BotMem_ZoneBlocks();
    ASSERT_EQ(lib->BotLib_Init(), 0);
    EXPECT_EQ(BotMem_ZoneBlocks(), blocks);
    EXPECT_EQ(botLib.maxEntities, 8);
    EXPECT_EQ(Join(Precompile("KEPT")), "1");
}

TEST_F(BotLibTest, LogOpensOnlyWithDeveloperAndLog) {
    const std::string home = VT_TestTempDir("vt-botlog");
    // Cvar_Get creates the variable if it is missing; the assignment then sets the value even if
    // it existed already. The log is expected in this folder.
    Cvar_Get("fs_homepath", home.c_str(), 0);
    Cvar_Assign("fs_homepath", home.c_str());
    const std::string path = home + "/botlib.log";
    lib->BotLib_SetVar((void *)"bot_developer", (void *)"1");
    ASSERT_EQ(lib->BotLib_Init(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    lib->BotLib_Teardown();
    // The teardown above has forgotten bot_developer, so it must be set again together with log.
    lib->BotLib_SetVar((void *)"bot_developer", (void *)"1");
    lib->BotLib_SetVar((void *)"log", (void *)"1");
    ASSERT_EQ(lib->BotLib_Init(), 0);
    EXPECT_TRUE(BotLog_IsOpen());
    EXPECT_NE(Reports().find("Opened log botlib.log\n"), std::string::npos);
    BotLog_Write("line %d\r\n", 7);
    // A second open is refused and the first log stays in use, which is why the file read below is
    // botlib.log.
    BotLog_Open("other.log");
    EXPECT_NE(Reports(BLPRINT_ERROR).find("log file botlib.log is already opened\n"), std::string::npos);
    lib->BotLib_Teardown();
    EXPECT_FALSE(BotLog_IsOpen());
    EXPECT_NE(Reports().find("Closed log botlib.log\n"), std::string::npos);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "line 7\r");
    std::filesystem::remove_all(home);
}

// Library text reaches Report only as the argument of "%s".
namespace {
// Collects only the format strings of the reports and ignores their arguments, since the format is
// what the test judges.
std::vector<std::string> formats;
void FormatReport(int, const char *fmt, ...) VT_PRINTF(2, 3);
void FormatReport(int, const char *fmt, ...) { formats.push_back(fmt); }
} // namespace

TEST_F(BotLibTest, ReportsPassTextAsAnArgument) {
    botLibImportTable_t imports = FakeImports();
    imports.Report = FormatReport;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    lib->BotLib_SetVar((void *)"maxentities", (void *)"4");
    lib->BotLib_Init();
    // Provokes an error report: 9 is out of range for 4 entities.
    lib->BotUpdateEntity(9, nullptr);
    // Conversions appear both in the script text and in its name, as a report may quote either. If
    // one reached Report as the format, it would show up in `formats`.
    const std::string text = "%s%n%x";
    lexScript_t *s = Lex_LoadMemory(text.data(), (int)text.size(), "%n.txt");
    lexToken_t t;
    while (Lex_ReadToken(s, &t)) {
    }
    Lex_Free(s);
    // Without at least one report, the loop below would pass without checking anything.
    ASSERT_FALSE(formats.empty());
    for (const std::string &f : formats)
        EXPECT_EQ(f, "%s");
    lib->BotLib_Teardown();
    // Puts the usual fake Report back, so that `lib` no longer calls FormatReport after this test.
    imports = FakeImports();
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
}

int LiquidBelow100(const float *p) { return p[2] < 100 ? 0x20 : 1; } // water under z 100, solid above

TEST_F(BotLibTest, LiquidSlotAnswersFromTheCollisionContentsWithNoAreaWorld) {
    botLibImportTable_t imports = FakeImports();
    imports.ContentsAt = LiquidBelow100;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    ASSERT_EQ(lib->BotLib_Init(), 0);
    // The point 2 below is what counts; the module's vector may sit at any address.
    alignas(4) unsigned char raw[16];
    const float points[][3] = {{0, 0, 101.5f}, {0, 0, 102.5f}};
    // The point tested lies 2 lower: 101.5 becomes 99.5, below 100 and so in water, while 102.5
    // becomes 100.5 and is not.
    const int expected[] = {1, 0};
    for (int i = 0; i < 2; i++) {
        // The buffer is aligned to 4, so raw + 1 is certain to be misaligned for a float. The 12
        // bytes of the vector fit into the 15 that remain.
        memcpy(raw + 1, points[i], sizeof(points[i]));
        EXPECT_EQ(lib->AAS_PointInLiquid(raw + 1), expected[i]) << points[i][2];
    }
    // A null vector answers 0 and is not read.
    EXPECT_EQ(lib->AAS_PointInLiquid(nullptr), 0);
}
