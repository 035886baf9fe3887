// Elementary actions through their export slots: the fetched 40-byte record,
// every button, the speed clamp, jump suppression and client number checks;
// and the genetic choice of parents and child.
#include "bl_fixture.h"

#include "botlib/bl_ai_gen.h"
#include "botlib/bl_ea.h"

#include <set>

using namespace bltest;

namespace {
// Checks the elementary actions, which collect in one control record for each client, and the
// genetic choice of two parents and a child. An action test presses, fetches a copy and then
// clears: fetching leaves the record as it was, and clearing ends the step and carries a jump into
// the next one. Text commands bypass the record and land in this list through a replaced import.
// The selection tests use the plain library fixture and seed the random generator where they
// repeat a sequence.
std::vector<std::pair<int, std::string>> commands;
// A free function because the import table holds plain function pointers, which cannot carry a
// fixture object. That is why the list it fills is global.
void RecordCommand(int client, const char *text) { commands.emplace_back(client, text); }

// Sets the library up for four clients, numbered 0 to 3, with client commands recorded instead of
// issued.
class ActionTest : public BotLibTest {
  protected:
    void SetUp() override {
        BotLibTest::SetUp();
        // The list outlives each test, so commands from an earlier one would otherwise be counted
        // here.
        commands.clear();
        botLibImportTable_t imports = FakeImports();
        imports.IssueCommand = RecordCommand;
        lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
        // Has to come before BotLib_Init, which makes the table of control records for this many
        // clients.
        lib->BotLib_SetVar((void *)"maxclients", (void *)"4");
        ASSERT_EQ(lib->BotLib_Init(), 0) << Reports();
    }
    // The record as the game module receives it, at an address with no alignment.
    botControls_t Fetch(int client, float thinkTime = 0.1f) {
        // The buffer is aligned to 8 and one byte too long, so raw + 1 is certain to be an odd
        // address with room for the whole record.
        alignas(8) unsigned char raw[sizeof(botControls_t) + 1];
        // Filled with a pattern so that a field the library fails to write shows up as a wrong
        // value and not as a chance zero.
        memset(raw, 0xCD, sizeof(raw));
        lib->Act_FetchInput(client, thinkTime, raw + 1);
        botControls_t c;
        // Copied byte by byte because reading the record through a misaligned pointer is
        // undefined.
        memcpy(&c, raw + 1, sizeof(c));
        return c;
    }
};
} // namespace

TEST_F(ActionTest, EveryPressSetsItsOwnBit) {
    struct {
        void (*press)(botLibExportTable_t *, int);
        int bit;
    } const cases[] = {
        {[](botLibExportTable_t *l, int c) { l->Act_PressAttack(c); }, 0x1},
        {[](botLibExportTable_t *l, int c) { l->Act_PressUse(c); }, 0x2},
        {[](botLibExportTable_t *l, int c) { l->Act_PressRespawn(c); }, 0x8},
        {[](botLibExportTable_t *l, int c) { l->Act_PressJump(c); }, 0x10},
        {[](botLibExportTable_t *l, int c) { l->Act_PressUp(c); }, 0x20},
        {[](botLibExportTable_t *l, int c) { l->Act_PressCrouch(c); }, 0x80},
        {[](botLibExportTable_t *l, int c) { l->Act_PressDown(c); }, 0x100},
        {[](botLibExportTable_t *l, int c) { l->Act_PressForward(c); }, 0x200},
        {[](botLibExportTable_t *l, int c) { l->Act_PressBack(c); }, 0x800},
        {[](botLibExportTable_t *l, int c) { l->Act_PressLeft(c); }, 0x1000},
        {[](botLibExportTable_t *l, int c) { l->Act_PressRight(c); }, 0x2000},
        {[](botLibExportTable_t *l, int c) { l->Act_PressJumpDelayed(c); }, 0x8000},
        {[](botLibExportTable_t *l, int c) { l->Act_PressTalk(c); }, 0x10000},
        {[](botLibExportTable_t *l, int c) { l->Act_PressGesture(c); }, 0x20000},
        {[](botLibExportTable_t *l, int c) { l->Act_AddFlags(c, 0x40004); }, 0x40004},
    };
    for (const auto &c : cases) {
        c.press(lib, 2);
        // Compares the whole word and not just the one bit, so a press that also sets another flag
        // fails.
        EXPECT_EQ(Fetch(2).actionFlags, c.bit) << std::hex << c.bit;
        EXPECT_EQ(Fetch(1).actionFlags, 0) << "other clients untouched";
        // The first clear turns a jump into the mark for a jump in the previous step, and the
        // second removes that mark. With only one, the mark would show up in the cases after the
        // jump.
        lib->Act_ClearInput(2);
        lib->Act_ClearInput(2); // drops a carried jump too
    }
    // Called directly, as the movement code does, and not through the export table.
    Act_PressWalk(3);
    EXPECT_EQ(Fetch(3).actionFlags, BOTACT_WALK);
}

TEST_F(ActionTest, TheFetchedRecordHoldsMoveViewWeaponAndThinkTime) {
    struct {
        // Speeds are held to the range -400 to 400, so -400.5 becomes -400 and the limits
        // themselves pass unchanged.
        float speed, stored;
    } const speeds[] = {{1000, 400}, {-1000, -400}, {250, 250}, {400, 400}, {-400.5f, -400}, {0, 0}};
    const float dir[3] = {3, -4, 0}, angles[3] = {10, 270, -5};
    for (const auto &s : speeds) {
        // The direction has length 5, so a library that normalised it would return 0.6 and -0.8 in
        // place of 3 and -4.
        lib->Act_SetMove(0, (void *)dir, s.speed);
        const botControls_t c = Fetch(0, 0.25f);
        EXPECT_EQ(c.speed, s.stored) << s.speed;
        EXPECT_EQ(c.dir[0], 3) << "the direction is stored as given";
        EXPECT_EQ(c.dir[1], -4);
    }
    lib->Act_SetViewAngles(0, (void *)angles);
    lib->Act_ChooseWeapon(0, 7);
    lib->Act_PressAttack(0);
    // Ending the frame between the presses and the fetch must leave the record as it is: the
    // attack is still expected below.
    lib->Act_FrameEnd(0, 0);
    botControls_t c = Fetch(0, 0.25f);
    // The think time comes from the fetch call itself, so each fetch returns its own argument.
    EXPECT_EQ(c.thinkTime, 0.25f);
    EXPECT_EQ(c.viewAngles[1], 270);
    EXPECT_EQ(c.viewAngles[2], -5);
    EXPECT_EQ(c.weapon, 7);
    EXPECT_EQ(c.actionFlags, BOTACT_ATTACK);
    // Clearing keeps the view and the weapon for the next step.
    lib->Act_ClearInput(0);
    c = Fetch(0, 0.5f);
    EXPECT_EQ(c.actionFlags, 0);
    EXPECT_EQ(c.speed, 0);
    EXPECT_EQ(c.dir[0], 0);
    EXPECT_EQ(c.viewAngles[1], 270);
    EXPECT_EQ(c.weapon, 7);
    EXPECT_EQ(c.thinkTime, 0.5f);
}

// Walks through the steps of a jump. Clearing turns JUMP into JUMPED_PREV, and while that mark is
// set both kinds of jump are ignored. The next clear finds no jump to carry and drops the mark, so
// a plain jump can take effect again one step later.
TEST_F(ActionTest, AJumpIsSuppressedInTheStepAfterOne) {
    lib->Act_PressJump(1);
    lib->Act_PressJump(1);
    EXPECT_EQ(Fetch(1).actionFlags, BOTACT_JUMP) << "twice in one step still jumps";
    lib->Act_ClearInput(1);
    EXPECT_EQ(Fetch(1).actionFlags, BOTACT_JUMPED_PREV);
    lib->Act_PressJump(1);
    lib->Act_PressJumpDelayed(1);
    EXPECT_EQ(Fetch(1).actionFlags, BOTACT_JUMPED_PREV);
    lib->Act_ClearInput(1);
    lib->Act_PressJump(1);
    EXPECT_EQ(Fetch(1).actionFlags, BOTACT_JUMP);
    // A delayed jump is not carried over.
    lib->Act_ClearInput(1);
    // The first clear only turned the jump above into the mark; this one removes it, so that the
    // delayed jump is really stored.
    lib->Act_ClearInput(1);
    lib->Act_PressJumpDelayed(1);
    lib->Act_ClearInput(1);
    lib->Act_PressJump(1);
    EXPECT_EQ(Fetch(1).actionFlags, BOTACT_JUMP);
}

TEST_F(ActionTest, ClientNumbersOutsideTheTableAreRefusedEverywhere) {
    // One below the table, the first number past its end, and one so large that multiplying it by
    // the 40-byte record size overflows 32 bits.
    for (int client : {-1, 4, 1 << 30}) {
        ClearReports();
        lib->Act_PressJump(client);
        lib->Act_AddFlags(client, 1);
        lib->Act_ChooseWeapon(client, 3);
        lib->Act_ClearInput(client);
        const float dir[3] = {1, 0, 0};
        lib->Act_SetMove(client, (void *)dir, 10);
        Act_PressWalk(client); // the movement code's own entry
        Act_SetMove(client, dir, 10);
        unsigned char out[sizeof(botControls_t)];
        // A refused fetch must leave the caller's buffer alone, so each byte has to keep this
        // pattern.
        memset(out, 0xAB, sizeof(out));
        lib->Act_FetchInput(client, 1, out);
        for (unsigned char b : out)
            ASSERT_EQ(b, 0xAB);
        // The range in the message follows from maxclients being 4.
        EXPECT_NE(Reports(BLPRINT_ERROR).find("client " + std::to_string(client) + " out of range [0, 3]"),
                  std::string::npos);
    }
    lib->Act_PressUse(3);
    EXPECT_EQ(Fetch(3).actionFlags, BOTACT_USE) << "the last slot is in range";
}

TEST_F(ActionTest, TextGoesStraightToTheServerAsClientCommands) {
    lib->Act_SayToAll(2, (void *)"hello there");
    lib->Act_SayToTeam(2, (void *)"cover me");
    lib->Act_ClientCommand(1, (void *)"team red");
    ASSERT_EQ(commands.size(), 3u);
    // The library adds the command word before the text for both chat calls, while ClientCommand
    // passes its text on unchanged.
    EXPECT_EQ(commands[0], std::make_pair(2, std::string("say hello there")));
    EXPECT_EQ(commands[1], std::make_pair(2, std::string("say_team cover me")));
    EXPECT_EQ(commands[2], std::make_pair(1, std::string("team red")));
    EXPECT_EQ(Fetch(2).actionFlags, 0) << "nothing is stored";
}

TEST_F(BotLibTest, TeardownForgetsTheControlRecords) {
    ASSERT_EQ(lib->BotLib_Init(), 0);
    lib->Act_PressUse(0);
    lib->BotLib_Teardown();
    ClearReports();
    // With the records gone even client 0 is out of range, so a late call is reported and does not
    // write to released memory.
    lib->Act_PressUse(0);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("out of range"), std::string::npos);
}

// -- genetic selection ------------------------------------------------------------------

namespace {
struct selection_t {
    int ok, parent1, parent2, child;
};
// The ranks are taken by value, which lets callers pass a braced list and keeps their own vector
// out of the library's reach.
selection_t Select(botLibExportTable_t *lib, std::vector<float> ranks) {
    // No bot has the number -9, so outputs left unwritten stand out from the zeros expected after
    // a refusal.
    selection_t s = {0, -9, -9, -9};
    s.ok = lib->GeneticParentsAndChildSelection((int)ranks.size(), ranks.data(), &s.parent1, &s.parent2, &s.child);
    return s;
}
} // namespace

TEST_F(BotLibTest, GeneticSelectionPicksThreeDifferentBotsAndRepeatsUnderASeed) {
    // Bots 1 and 5 are ranked below 0, which leaves five candidates for the three places.
    const std::vector<float> ranks = {5, -1, 2, 9, 0, -3, 4};
    BotLib_SeedRandom(99);
    std::vector<selection_t> first;
    for (int i = 0; i < 40; i++) {
        const selection_t s = Select(lib, ranks);
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(std::set<int>({s.parent1, s.parent2, s.child}).size(), 3u);
        for (int k : {s.parent1, s.parent2, s.child})
            EXPECT_GE(ranks[(size_t)k], 0) << "negative rankings take no part";
        first.push_back(s);
    }
    // The same seed must replay all 40 picks in order. This holds only if each call takes the same
    // number of random values as before and nothing else draws in between.
    BotLib_SeedRandom(99);
    for (const selection_t &f : first) {
        const selection_t s = Select(lib, ranks);
        EXPECT_EQ(std::make_tuple(s.parent1, s.parent2, s.child), std::make_tuple(f.parent1, f.parent2, f.child));
    }
}

TEST_F(BotLibTest, GeneticSelectionWeighsParentsByRankAndTheChildByItsLack) {
    BotLib_SeedRandom(5);
    std::set<int> children;
    for (int i = 0; i < 60; i++) {
        // Only bot 2 has a ranking above 0, so it is always the first parent; the others weigh
        // nothing, and the child, with all remaining rankings equal, comes from the even fallback.
        const selection_t s = Select(lib, {0, 0, 7, 0, 0});
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.parent1, 2);
        children.insert(s.child);
    }
    // More than one child over 60 rounds shows that the fallback spreads its choice and does not
    // settle on the first free bot. Bot 2 is already a parent and can never be the child.
    EXPECT_GT(children.size(), 1u);
    EXPECT_EQ(children.count(2), 0u);
    // The weakest remaining bot has the whole weight as the child.
    for (int i = 0; i < 20; i++) {
        const selection_t s = Select(lib, {10, 10, 10, 10, 1});
        // With two parents ranked 10 the remaining ranks are 10, 10 and 1, so their lack against
        // the best is 0, 0 and 9 and the child has to be bot 4. If bot 4 is itself a parent, the
        // rest are equal and nothing is certain.
        if (s.parent1 != 4 && s.parent2 != 4) {
            EXPECT_EQ(s.child, 4);
        }
    }
}

TEST_F(BotLibTest, GeneticSelectionRefusesTooManyAndTooFewBots) {
    struct {
        std::vector<float> ranks;
        const char *message;
    } const cases[] = {
        {std::vector<float>(257, 1.0f), "GeneticParentsAndChildSelection: too many bots\n"},
        {{1, -1, 2, -1, -1}, "GeneticParentsAndChildSelection: too few valid bots\n"},
        {{}, "GeneticParentsAndChildSelection: too few valid bots\n"},
    };
    for (const auto &c : cases) {
        ClearReports();
        const selection_t s = Select(lib, c.ranks);
        EXPECT_EQ(s.ok, 0);
        // A refusal still writes all three outputs, setting them to 0 over the -9 from Select.
        // Callers must therefore check the return value, because 0 is also a valid bot number.
        EXPECT_EQ(std::make_tuple(s.parent1, s.parent2, s.child), std::make_tuple(0, 0, 0));
        EXPECT_EQ(Reports(BLPRINT_WARNING), c.message);
    }
    // Three candidates are the fewest that work, one for each place; the case above with only two
    // was refused.
    EXPECT_EQ(Select(lib, {0, 0, 0}).ok, 1) << "a ranking of 0 counts";
    int a, b, k;
    // The rankings are null here, so a count outside the allowed range has to be refused before
    // any ranking is read.
    EXPECT_EQ(lib->GeneticParentsAndChildSelection(-4, nullptr, &a, &b, &k), 0);
    EXPECT_EQ(lib->GeneticParentsAndChildSelection(1 << 30, nullptr, &a, &b, &k), 0);
}

// The game module may set the library up again while a level runs, when the engine's hunk
// refuses blocks: the units' tables live in the zone, and a second set-up replaces the first.
TEST_F(BotLibTest, SetUpNeedsNoHunkAndASecondSetUpLeavesNothingBehind) {
    Fake().hunkRefused = true;
    // The chat data read at set-up, so that they are loaded (and kept out of the hunk) too.
    Fake().files["botfiles/syn.c"] = "1 { [ (\"hello\", 1), (\"hi\", 1) ] }";
    Fake().files["botfiles/rnd.c"] = "greeting = { \"hi\"; }";
    Fake().files["botfiles/match.c"] = "1 { 0, \": \", 1 = (1, 0); }";
    Fake().files["botfiles/rchat.c"] = "[ \"hello\" ] = 1 { greeting; }";
    ASSERT_EQ(lib->BotLib_Init(), 0) << Reports();
    // Counted after the first set-up. The second must release as many zone blocks as it allocates,
    // so a table that was not released would raise the number.
    const int blocks = Fake().zoneBlocks;
    ASSERT_EQ(lib->BotLib_Init(), 0);
    EXPECT_EQ(Fake().zoneBlocks, blocks);
    lib->Act_PressUse(0);
    // Client 0 is accepted, so the second set-up left a working table of control records, and
    // neither set-up reported an error.
    EXPECT_EQ(Reports(BLPRINT_ERROR), "");
}
