// Library variables, memory blocks, CRC-16 and the random generator.
#include "bl_fixture.h"

using namespace bltest;

// One character that does not fit makes the whole value 0; there is no partial result as with
// atof. So "12a" gives 0 and not 12, and signs, exponents and leading blanks are refused too.
TEST(BotVarParse, DigitsAndOnePointOnly) {
    const struct {
        const char *text;
        float value;
    } cases[] = {
        {"3.25", 3.25f}, {"12", 12}, {"1.", 1}, {"0.5", 0.5f}, {"", 0},
        {"-1", 0},       {"1e5", 0}, {"1.2.3", 0}, {"12a", 0}, {" 1", 0},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(BotVar_Parse(c.text), c.value) << c.text;
}

TEST_F(BotLibTest, VariablesIgnoreCaseAndKeepTheFirstDefault) {
    BotVar_Assign("MAXCLIENTS", "16");
    // The default counts only when the variable does not exist yet, so the 64 is ignored here.
    EXPECT_FLOAT_EQ(BotVar_ObtainValue("maxclients", "64"), 16);
    EXPECT_STREQ(BotVar_ObtainString("MaxClients", "64"), "16");
    botLibVar_t *v = BotVar_Obtain("fresh", "2.5");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->modified, 1);
    // Cleared by hand to show that a later assignment sets it again, also through a name in other
    // case.
    v->modified = 0;
    BotVar_Assign("FRESH", "7");
    EXPECT_EQ(v->modified, 1);
    EXPECT_FLOAT_EQ(v->value, 7);
    EXPECT_STREQ(BotVar_String("none"), "");
    EXPECT_EQ(BotVar_Value("none"), 0);
}

TEST_F(BotLibTest, ZoneBlocksAreFreedAndHunkBlocksAreLeftAlone) {
    void *z = BotMem_AllocCleared(100);
    ASSERT_NE(z, nullptr);
    uint32_t mark;
    // The mark lies 8 bytes before the address handed out and tells BotMem_Free which kind of
    // block it has.
    memcpy(&mark, (uint8_t *)z - 8, 4);
    EXPECT_EQ(mark, BOTLIB_ZONE_BLOCK_MARK);
    EXPECT_EQ(((uint8_t *)z)[99], 0);
    void *h = BotMem_HunkAllocCleared(40);
    ASSERT_NE(h, nullptr);
    memcpy(&mark, (uint8_t *)h - 8, 4);
    EXPECT_EQ(mark, BOTLIB_HUNK_BLOCK_MARK);
    EXPECT_EQ(Fake().zoneBlocks, 1);
    BotMem_Free(h);
    // Freeing a hunk block leaves the zone count alone.
    EXPECT_EQ(Fake().zoneBlocks, 1);
    BotMem_Free(z);
    EXPECT_EQ(Fake().zoneBlocks, 0);
    // A refused hunk request passes on as no block.
    Fake().hunkRefused = true;
    EXPECT_EQ(BotMem_HunkAlloc(16), nullptr);
    EXPECT_EQ(BotMem_Alloc(-1), nullptr);
}

TEST(BotCrc, CcittFalse) {
    // With no bytes to read, or a negative length, the result is the start value 0xFFFF.
    EXPECT_EQ(BotLib_Crc16("", 0), 0xFFFF);
    EXPECT_EQ(BotLib_Crc16("x", -3), 0xFFFF);
    // 0x29B1 is the well-known check value of this CRC for the digits 1 to 9.
    EXPECT_EQ(BotLib_Crc16("123456789", 9), 0x29B1);
    EXPECT_EQ(BotLib_Crc16("A", 1), 0xB915);
}

TEST(BotRandom, SeedRepeatsTheSequenceInRange) {
    BotLib_SeedRandom(42);
    std::vector<int> first;
    for (int i = 0; i < 100; i++)
        first.push_back(BotLib_Rand());
    // The same seed must restart the sequence from its first number.
    BotLib_SeedRandom(42);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(BotLib_Rand(), first[(size_t)i]);
    for (int i = 0; i < 1000; i++) {
        const float r = BotLib_Random(), c = BotLib_CRandom();
        ASSERT_GE(r, 0.0f);
        ASSERT_LE(r, 1.0f);
        ASSERT_GE(c, -1.0f);
        ASSERT_LE(c, 1.0f);
    }
}
