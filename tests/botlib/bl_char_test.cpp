// Bot characters: skill blocks, the default character, interpolation, the
// handle cache with its use counts and eviction, and reading characteristics.
#include "bl_fixture.h"

#include "botlib/bl_ai_char.h"

#include <functional>

using namespace bltest;

namespace {
// Characteristics: 0 name, 1 a float, 2 an integer, 3 a float only the
// default has, 4 a string only the default's skill 1 block has, 5 a string.
const char *defaultCharacter = R"(
skill 1 { 0 "Default" 1 1.0 2 10 3 0.5 4 "def4" }
skill 4 { 0 "Default" 1 4.0 2 40 3 0.8 }
skill 5 { 0 "Default" 1 5.0 2 50 3 1.0 }
)";
const char *bobCharacter = R"(
skill 1 { 0 "Bob" 1 0.2 2 5 }
skill 3 { 0 "Three" 1 9.0 }
skill 4 { 0 "Bob" 1 0.8 2 20 5 "four" }
skill 5 { 0 "Bob" 1 1.0 2 25 }
)";

class CharTest : public BotLibTest {
  protected:
    void SetUp() override {
        BotLibTest::SetUp();
        Fake().files["botfiles/bots/default_c.c"] = defaultCharacter;
        Fake().files["botfiles/bots/bob_c.c"] = bobCharacter;
        ASSERT_EQ(lib->BotLib_Init(), 0);
        ClearReports();
    }
    int Read(const char *file, float skill) { return lib->BotReadCharacter((void *)file, skill); }
    std::string String(int h, int index) {
        char buffer[64] = "untouched";
        lib->BotCharacteristicAsString(h, index, buffer, sizeof(buffer));
        return buffer;
    }
    static int Used() {
        int n = 0;
        for (int h = 1; h <= CHARACTER_SLOTS; h++)
            n += botCharacters[h] ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F(CharTest, SkillsInterpolateBetweenTheirBoundingBlocks) {
    struct Case {
        float skill;
        float c1;       // lower float toward the upper
        int c2;         // the lower integer as it is
        float c3;       // from the default's blocks, interpolated too
        const char *c0; // the lower string
    } cases[] = {
        {1.0f, 0.2f, 5, 0.5f, "Bob"},     {0.2f, 0.2f, 5, 0.5f, "Bob"},   {2.5f, 0.5f, 5, 0.65f, "Bob"},
        {3.0f, 0.6f, 5, 0.7f, "Bob"},     {4.0f, 0.8f, 20, 0.8f, "Bob"},  {4.5f, 0.9f, 20, 0.9f, "Bob"},
        {5.0f, 1.0f, 25, 1.0f, "Bob"},    {7.0f, 1.0f, 25, 1.0f, "Bob"},
    };
    for (const Case &c : cases) {
        const int h = Read("bots/bob_c.c", c.skill);
        ASSERT_GT(h, 0) << c.skill;
        EXPECT_NEAR(lib->BotCharacteristicAsFloat(h, 1), c.c1, 1e-5) << c.skill;
        EXPECT_EQ(lib->BotCharacteristicAsInt(h, 2), c.c2) << c.skill;
        EXPECT_NEAR(lib->BotCharacteristicAsFloat(h, 3), c.c3, 1e-5) << c.skill;
        EXPECT_EQ(String(h, 0), c.c0) << c.skill;
    }
    // The default's skill 1 string reaches the interpolated skills below 4 only.
    EXPECT_EQ(String(Read("bots/bob_c.c", 2.5f), 4), "def4");
    EXPECT_EQ(String(Read("bots/bob_c.c", 4.5f), 4), "untouched");
    EXPECT_EQ(String(Read("bots/bob_c.c", 4.5f), 5), "four");
    EXPECT_EQ(Reports(BLPRINT_ERROR).find("couldn't"), std::string::npos) << Reports();
}

TEST_F(CharTest, TheSameFileAndSkillShareOneHandleWithItsUseCount) {
    for (float skill : {1.0f, 2.5f}) {
        const int a = Read("bots/bob_c.c", skill);
        const int b = Read("bots/bob_c.c", skill + 0.005f);
        ASSERT_GT(a, 0);
        EXPECT_EQ(a, b);
        EXPECT_EQ(botCharacters[a]->useCount, 2);
        Fake().clockMsec = 700;
        lib->BotReleaseCharacter(a);
        EXPECT_EQ(botCharacters[a]->useCount, 1);
        lib->BotReleaseCharacter(a);
        ASSERT_NE(botCharacters[a], nullptr) << "stays cached";
        EXPECT_EQ(botCharacters[a]->useCount, 0);
        EXPECT_EQ(botCharacters[a]->releaseTime, 700);
        lib->BotReleaseCharacter(a);
        EXPECT_EQ(botCharacters[a]->useCount, 0);
    }
    lib->BotLib_SetVar((void *)"bot_reloadcharacters", (void *)"1");
    const int h = Read("bots/bob_c.c", 5);
    lib->BotReleaseCharacter(h);
    EXPECT_EQ(botCharacters[h], nullptr) << "freed at once while reloading";
}

TEST_F(CharTest, AMissingOrBrokenFileFallsBackThroughTheChain) {
    Fake().files["botfiles/bots/onlyone_c.c"] = "skill 1 { 2 77 }";
    Fake().files["botfiles/bots/broken_c.c"] = "skil 1 { 2 77 }";
    Fake().files["botfiles/bots/empty_c.c"] = "";
    struct Case {
        const char *file;
        float skill;
        int c2;
        const char *message;
    } cases[] = {
        {"bots/none_c.c", 4, 40, "loaded cached default skill 4 from bots/none_c.c\n"},
        {"bots/broken_c.c", 5, 50, "loaded cached default skill 5 from bots/broken_c.c\n"},
        {"bots/empty_c.c", 1, 10, "loaded cached default skill 1 from bots/empty_c.c\n"},
        {"bots/onlyone_c.c", 1, 77, "loaded skill 1 from bots/onlyone_c.c\n"},
        {"bots/onlyone_c.c", 4, 40, "couldn't find skill 4 in bots/onlyone_c.c\n"},
    };
    for (const Case &c : cases) {
        ClearReports();
        const int h = Read(c.file, c.skill);
        ASSERT_GT(h, 0) << c.file;
        EXPECT_EQ(lib->BotCharacteristicAsInt(h, 2), c.c2) << c.file;
        EXPECT_NE(Reports().find(c.message), std::string::npos) << c.file << "\n" << Reports();
    }
    EXPECT_NE(Reports(BLPRINT_WARNING).find("couldn't find skill 4 in bots/onlyone_c.c\n"), std::string::npos);

    // Without a default the first block of the file stands in for a missing skill.
    Fake().files.erase("botfiles/bots/default_c.c");
    lib->BotLib_SetVar((void *)"bot_reloadcharacters", (void *)"1");
    ClearReports();
    int h = Read("bots/onlyone_c.c", 5);
    ASSERT_GT(h, 0);
    EXPECT_EQ(lib->BotCharacteristicAsInt(h, 2), 77);
    EXPECT_NE(Reports().find("loaded skill 1.000000 from bots/onlyone_c.c\n"), std::string::npos) << Reports();
    ClearReports();
    EXPECT_EQ(Read("bots/none_c.c", 5), 0);
    EXPECT_NE(Reports(BLPRINT_WARNING).find("couldn't load any skill from bots/none_c.c\n"), std::string::npos);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("couldn't load bots/default_c.c\n"), std::string::npos);
}

TEST_F(CharTest, FileErrorsAreReportedWithFileAndLine) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"skill 1 { 1.5 2 }", "expected integer index, found 1.5"},
        {"skill 1 { 80 2 }", "characteristic index out of range [0, 80]"},
        {"skill 1 { 3 2 3 4 }", "characteristic 3 already initialized"},
        {"skill 1 { 3 { }", "expected integer, float or string, found {"},
        {"skill 1 { 3", "couldn't read expected token"},
        {"\nchar 1 { }", "line 2: unknown definition char"},
    };
    lib->BotLib_SetVar((void *)"bot_reloadcharacters", (void *)"1");
    for (const Case &c : cases) {
        Fake().files["botfiles/bots/bad_c.c"] = c.text;
        ClearReports();
        const int h = Read("bots/bad_c.c", 1);
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
        // The default stands in.
        EXPECT_EQ(lib->BotCharacteristicAsInt(h, 2), 10) << c.text;
        lib->BotReleaseCharacter(h);
    }
}

TEST_F(CharTest, AFullCacheEvictsTheUnusedCharacterReleasedLongestAgo) {
    Fake().clockMsec = 1000;
    std::vector<int> handles;
    for (int i = 0; i < CHARACTER_SLOTS - 1; i++) {
        const std::string file = "bots/c" + std::to_string(i) + "_c.c";
        Fake().files["botfiles/" + file] = "skill 1 { 2 " + std::to_string(i) + " }";
        handles.push_back(Read(file.c_str(), 1));
        ASSERT_GT(handles.back(), 0) << i;
    }
    ASSERT_EQ(Used(), CHARACTER_SLOTS);
    // Every slot held but the default's: nothing is left for a new character.
    Fake().files["botfiles/bots/new1_c.c"] = "skill 1 { 2 1001 }";
    Fake().files["botfiles/bots/new2_c.c"] = "skill 1 { 2 1002 }";
    Fake().clockMsec = 1500;
    EXPECT_EQ(Read("bots/new1_c.c", 1), 0);

    Fake().clockMsec = 2000;
    lib->BotReleaseCharacter(handles[30]);
    lib->BotReleaseCharacter(handles[20]);
    Fake().clockMsec = 2500;
    lib->BotReleaseCharacter(handles[40]);
    Fake().clockMsec = 3000;
    // The default (released at 1500) goes first and comes back; then 20 and 30
    // tie and the lower handle goes.
    const int first = Read("bots/new1_c.c", 1);
    EXPECT_EQ(first, handles[20]);
    EXPECT_EQ(lib->BotCharacteristicAsInt(first, 2), 1001);
    EXPECT_EQ(lib->BotCharacteristicAsInt(handles[30], 2), 30);
    const int second = Read("bots/new2_c.c", 1);
    EXPECT_EQ(second, handles[30]);
    EXPECT_EQ(lib->BotCharacteristicAsInt(handles[40], 2), 40);
    EXPECT_EQ(lib->BotCharacteristicAsInt(second, 2), 1002);
}

TEST_F(CharTest, ReadingCharacteristicsChecksHandleIndexAndType) {
    const int h = Read("bots/bob_c.c", 1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(lib->BotCharacteristicAsInt(h, 1), 0) << "0.2 truncates";
    EXPECT_EQ(lib->BotCharacteristicAsInt(Read("bots/bob_c.c", 4.5f), 1), 0) << "0.9 truncates";
    EXPECT_EQ(lib->BotCharacteristicAsInt(Read("bots/bob_c.c", 5), 1), 1);
    EXPECT_FLOAT_EQ(lib->BotCharacteristicAsFloat(h, 2), 5.0f);
    EXPECT_FLOAT_EQ(lib->BotCharacteristicClampedFloat(h, 1, 0.5f, 1.0f), 0.5f);
    EXPECT_EQ(lib->BotCharacteristicClampedInt(h, 2, 0, 3), 3);
    EXPECT_EQ(lib->BotCharacteristicClampedInt(h, 79, 2, 3), 2) << "an unset value reads as 0";

    struct Case {
        const char *what;
        std::function<float()> call;
        int type;
        const char *message;
    } cases[] = {
        {"index 80", [&] { return lib->BotCharacteristicAsFloat(h, 80); }, BLPRINT_ERROR,
         "characteristic 80 does not exist\n"},
        {"index -1", [&] { return (float)lib->BotCharacteristicAsInt(h, -1); }, BLPRINT_ERROR,
         "characteristic -1 does not exist\n"},
        {"unset", [&] { return lib->BotCharacteristicAsFloat(h, 40); }, BLPRINT_ERROR,
         "characteristic 40 is not initialized\n"},
        {"string as float", [&] { return lib->BotCharacteristicAsFloat(h, 0); }, BLPRINT_ERROR,
         "characteristic 0 is not a float\n"},
        {"string as integer", [&] { return (float)lib->BotCharacteristicAsInt(h, 0); }, BLPRINT_ERROR,
         "characteristic 0 is not an integer\n"},
        {"bounds crossed", [&] { return (float)lib->BotCharacteristicClampedInt(h, 2, 5, 3); }, BLPRINT_ERROR,
         "cannot bound characteristic 2 between 5 and 3\n"},
        {"float bounds crossed", [&] { return lib->BotCharacteristicClampedFloat(h, 1, 2, 1); }, BLPRINT_ERROR,
         "cannot bound characteristic 1 between 2.000000 and 1.000000\n"},
        {"handle 0", [&] { return lib->BotCharacteristicAsFloat(0, 1); }, BLPRINT_FATAL,
         "character handle 0 out of range\n"},
        {"handle 129", [&] { return lib->BotCharacteristicAsFloat(129, 1); }, BLPRINT_FATAL,
         "character handle 129 out of range\n"},
        {"empty slot", [&] { return lib->BotCharacteristicAsFloat(100, 1); }, BLPRINT_FATAL,
         "invalid character 100\n"},
    };
    for (const Case &c : cases) {
        ClearReports();
        EXPECT_EQ(c.call(), 0.0f) << c.what;
        EXPECT_EQ(Reports(c.type), c.message) << c.what;
    }
    EXPECT_EQ(String(h, 1), "untouched");
    ClearReports();
    EXPECT_EQ(String(h, 1), "untouched");
    EXPECT_EQ(Reports(BLPRINT_ERROR), "characteristic 1 is not a string\n");
    char small[3];
    lib->BotCharacteristicAsString(h, 0, small, sizeof(small));
    EXPECT_STREQ(small, "Bo");
}
