// Fuzzy weight files: evaluation against hand-worked values, the reader's
// refusals, the cache, mutation and interbreeding.
#include "bl_fixture.h"

#include "botlib/bl_ai_weight.h"

#include <array>

using namespace bltest;

namespace {
// Feeds short weight texts to the fuzzy weight reader and checks the resulting sets by evaluating,
// mutating and crossing them. Read stores the text as a fake file, clears the reports and reads
// it, so later reports belong to that read. Unless bot_reloadcharacters is set, sets are cached by
// file name: a second set in one test needs another name, while a refused text leaves its name
// free. TearDown empties the cache before the base fixture's teardown, because released sets stay
// cached and would still hold memory.
class WeightTest : public BotLibTest {
  protected:
    fuzzyWeightSet_t *Read(const std::string &text, const char *name = "w.c") {
        Fake().files[std::string("botfiles/") + name] = text;
        ClearReports();
        return Fuzzy_ReadWeightFile(name);
    }
    void TearDown() override {
        Fuzzy_FreeCache();
        BotLibTest::TearDown();
    }
};

// A case number is an exclusive upper bound: ramp approaches 100 as entry 2 nears 10, but at 10
// itself the default of 7 applies. The switches read entries 1 to 3, so an inventory needs at
// least four.
constexpr const char *weightFile = R"(
weight "ramp" { switch (2) { case 0: return 0; case 10: return 100; default: return 7; } }
weight "flat" { return 42; }
weight "spread" return balance(50, 40, 60);
weight "nested" {
    switch (1) {
        case 4: { return 10; }
        case 8: switch (3) { case 2: return 20; default: return 60; }
        default: return 90;
    }
}
)";
} // namespace

TEST_F(WeightTest, SwitchesInterpolateBetweenCasesAndTheDefaultFollowsTheLast) {
    fuzzyWeightSet_t *set = Read(weightFile);
    ASSERT_NE(set, nullptr) << Reports();
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("loaded w.c\n"), std::string::npos);
    ASSERT_EQ(set->numWeights, 4);
    const int ramp = Fuzzy_FindWeight(set, "ramp"), flat = Fuzzy_FindWeight(set, "flat"),
              spread = Fuzzy_FindWeight(set, "spread"), nested = Fuzzy_FindWeight(set, "nested");
    EXPECT_EQ(Fuzzy_FindWeight(set, "Ramp"), -1) << "names match exactly";
    // Ramp at 5 is 100 * 5 / 10 = 50, and at -3 it stays at the first case's 0 instead of
    // extrapolating. Nested at 6 lies halfway from 4 to 8: entry 3 first picks 20 (below 2) or 60
    // (the default), and the blend with 10 gives 15 or 35.
    struct {
        int weight;
        std::array<int, 4> inventory;
        float value;
    } const cases[] = {
        {ramp, {0, 0, 5, 0}, 50},   {ramp, {0, 0, 10, 0}, 7},   {ramp, {0, 0, -3, 0}, 0},
        {ramp, {0, 0, 0, 0}, 0},    {ramp, {0, 0, 1, 0}, 10},   {ramp, {0, 0, 9999999, 0}, 7},
        {flat, {5, 5, 5, 5}, 42},   {spread, {0, 0, 0, 0}, 50},
        // Below the first case: its weight. Between 4 and 8: 8's sub-switch blends with 10.
        {nested, {0, 1, 0, 0}, 10}, {nested, {0, 6, 0, 0}, 10 * 0.5f + 20 * 0.5f},
        {nested, {0, 6, 0, 5}, 10 * 0.5f + 60 * 0.5f}, {nested, {0, 8, 0, 0}, 90},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(Fuzzy_Evaluate(c.inventory.data(), set, c.weight), c.value)
            << c.weight << " " << c.inventory[1] << " " << c.inventory[2];
    EXPECT_EQ(Fuzzy_Evaluate(cases[0].inventory.data(), set, 4), 0) << "no such weight";
}

TEST_F(WeightTest, UndecidedPicksStayInsideBalanceRangesAndRepeatUnderASeed) {
    fuzzyWeightSet_t *set = Read(weightFile);
    ASSERT_NE(set, nullptr);
    const int inventory[4] = {};
    const int spread = Fuzzy_FindWeight(set, "spread");
    // Fuzzy_Evaluate gives the balance's 50, whereas the undecided form draws from 40 to 60. The
    // draws follow the library's seed, so setting the same seed again must replay all 50 values
    // exactly.
    BotLib_SeedRandom(11);
    std::vector<float> first;
    for (int i = 0; i < 50; i++) {
        const float v = Fuzzy_EvaluateUndecided(inventory, set, spread);
        EXPECT_GE(v, 40);
        EXPECT_LE(v, 60);
        first.push_back(v);
    }
    EXPECT_NE(first[0], first[1]);
    BotLib_SeedRandom(11);
    for (float v : first)
        EXPECT_EQ(Fuzzy_EvaluateUndecided(inventory, set, spread), v);
    // Plain cases do not vary.
    EXPECT_EQ(Fuzzy_EvaluateUndecided(inventory, set, Fuzzy_FindWeight(set, "flat")), 42);
}

TEST_F(WeightTest, TheReaderRefusesBadFilesWithTheScriptMessage) {
    struct {
        const char *text;
        const char *message;
    } const cases[] = {
        {"wait \"a\" { return 1; }", "invalid name wait"},
        {"weight \"a\" { give 1; }", "invalid name give"},
        {"weight \"a\" switch (1) { default: return 1; default: return 2; }", "switch already has a default"},
        {"weight \"a\" switch (1) { when 1: return 1; }", "invalid name when"},
        {"weight \"a\" return x;", "invalid return value x"},
        {"weight \"a\" return 1", "couldn't find expected ;"},
        {"weight \"a\" return -", "Missing return value"},
        // The index reaches the game's inventory: a negative one is refused, however it is written.
        {"weight \"a\" switch (0xffffffff) { default: return 1; }", "invalid inventory index 0xffffffff"},
        {"weight \"a\" switch (0xffffffffffffffff) { default: return 1; }", "invalid inventory index"},
        {"weight \"a\" switch (-1) { default: return 1; }", "expected a number"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Read(c.text), nullptr) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    // Forty nested switches that never return a value or close. The refusal must come from the
    // depth limit, before the reader gets to the missing end.
    std::string deep = "weight \"a\" ";
    for (int i = 0; i < 40; i++)
        deep += "switch (1) { case 1: ";
    EXPECT_EQ(Read(deep), nullptr);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("switches nested deeper"), std::string::npos);
    EXPECT_EQ(Fuzzy_ReadWeightFile("missing.c"), nullptr);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("couldn't load missing.c\n"), std::string::npos);
}

TEST_F(WeightTest, WarningsKeepTheRead) {
    fuzzyWeightSet_t *set = Read("weight \"neg\" return - 5;\n"
                                 "weight \"nodef\" switch (0) { case 1: return 8; case 3: return 4; }\n");
    ASSERT_NE(set, nullptr) << Reports();
    EXPECT_NE(Reports(BLPRINT_WARNING).find("negative value set to zero"), std::string::npos);
    EXPECT_NE(Reports(BLPRINT_WARNING).find("switch without default"), std::string::npos);
    // Entry 0 at 2 is halfway from case 1 to case 3, so the weight is 8 + (4 - 8) * (2 - 1) / (3 -
    // 1) = 6. At 5 it is past both cases and falls to the default.
    const int inv[1] = {2}, above[1] = {5};
    EXPECT_EQ(Fuzzy_Evaluate(inv, set, 0), 0);
    EXPECT_FLOAT_EQ(Fuzzy_Evaluate(inv, set, 1), 6);
    EXPECT_EQ(Fuzzy_Evaluate(above, set, 1), 0) << "the appended default weighs 0";

    std::string many;
    // One weight more than a set can hold: w0 to w127 are kept and w128 is dropped, with a warning
    // instead of a refusal.
    for (int i = 0; i < 129; i++)
        many += "weight \"w" + std::to_string(i) + "\" return " + std::to_string(i) + ";\n";
    set = Read(many, "many.c");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numWeights, 128);
    EXPECT_NE(Reports(BLPRINT_WARNING).find("too many fuzzy weights"), std::string::npos);
    EXPECT_EQ(Fuzzy_FindWeight(set, "w128"), -1);
}

TEST_F(WeightTest, TheCacheSharesSetsUnlessCharactersReload) {
    fuzzyWeightSet_t *a = Read(weightFile);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Fuzzy_ReadWeightFile("w.c"), a);
    Fuzzy_ReleaseWeightSet(a);
    EXPECT_EQ(Fuzzy_ReadWeightFile("w.c"), a) << "released cached sets stay";
    // With reloading on, each read builds its own set and leaves the cached one alone, so b and c
    // differ from a and from each other, and each needs its own release.
    BotVar_Assign("bot_reloadcharacters", "1");
    fuzzyWeightSet_t *b = Fuzzy_ReadWeightFile("w.c"), *c = Fuzzy_ReadWeightFile("w.c");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_NE(b, c);
    Fuzzy_ReleaseWeightSet(b);
    // A cached set may be shared: releasing it while reloading is on leaves it to the cache.
    Fuzzy_ReleaseWeightSet(a);
    // Turned off again: a set read while reloading is not cached, so releasing still frees it.
    BotVar_Assign("bot_reloadcharacters", "0");
    Fuzzy_ReleaseWeightSet(c);
    const fuzzyWeightSet_t *again = Fuzzy_ReadWeightFile("w.c");
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->numWeights, 4);
}

TEST_F(WeightTest, MutationMovesOnlyBalanceCasesAndKeepsThemInsideTheirRange) {
    // A plain return has its weight as minimum and maximum too, so mutation has no room to move
    // it. The default is the last case in the list and has a range of its own, 29 to 31.
    fuzzyWeightSet_t *set = Read("weight \"a\" switch (0) { case 1: return 5; case 4: return balance(10, 0, 20);"
                                 " default: return balance(30, 29, 31); }\n");
    ASSERT_NE(set, nullptr);
    BotLib_SeedRandom(3);
    bool moved = false;
    for (int i = 0; i < 200; i++) {
        Fuzzy_MutateSet(set);
        const fuzzyCase_t *plain = set->weights[0].first, *b = plain->next;
        EXPECT_EQ(plain->weight, 5);
        EXPECT_EQ(plain->minimum, 5);
        EXPECT_EQ(plain->maximum, 5);
        for (const fuzzyCase_t *c = b; c; c = c->next) {
            EXPECT_GE(c->weight, c->minimum);
            EXPECT_LE(c->weight, c->maximum);
        }
        moved |= b->weight != 10;
    }
    EXPECT_TRUE(moved);
}

TEST_F(WeightTest, InterbreedingAveragesBalanceWeightsAndRefusesUnequalShapes) {
    fuzzyWeightSet_t *p1 = Read("weight \"a\" switch (0) { case 1: return balance(10, 0, 40); default: return 3; }",
                                "p1.c");
    fuzzyWeightSet_t *p2 = Read("weight \"a\" switch (0) { case 1: return balance(30, 0, 40); default: return 3; }",
                                "p2.c");
    // The child's own range, 0 to 5, is too narrow for the average of 10 and 30, so storing 20 has
    // to raise its maximum.
    fuzzyWeightSet_t *child =
        Read("weight \"a\" switch (0) { case 1: return balance(0, 0, 5); default: return 3; }", "c.c");
    ASSERT_TRUE(p1 && p2 && child);
    Fuzzy_InterbreedSets(p1, p2, child);
    EXPECT_EQ(child->weights[0].first->weight, 20);
    EXPECT_EQ(child->weights[0].first->maximum, 20) << "the range widens to hold the weight";
    EXPECT_EQ(child->weights[0].first->minimum, 0);

    fuzzyWeightSet_t *two = Read("weight \"a\" return 1;\nweight \"b\" return 2;", "two.c");
    ClearReports();
    Fuzzy_InterbreedSets(p1, two, child);
    EXPECT_EQ(Reports(BLPRINT_ERROR), "cannot interbreed weight configs, unequal numweights\n");
    // The switch and case number match p1's, but case 1 is a plain return where p1 has a balance,
    // which is enough to refuse.
    fuzzyWeightSet_t *plain = Read("weight \"a\" switch (0) { case 1: return 8; default: return 3; }", "pl.c");
    ClearReports();
    Fuzzy_InterbreedSets(p1, plain, child);
    EXPECT_EQ(Reports(BLPRINT_ERROR), "cannot interbreed weight configs, unequal balance\n");
    // The 20 is left from the first crossing: the refused ones do not change this weight.
    EXPECT_EQ(child->weights[0].first->weight, 20);
}
