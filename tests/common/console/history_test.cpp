// The console history ring and its file.
#include "console_fixture.h"

namespace {
// Tests the stored lines through the calls that add them and step through them. The history is
// shared engine state: a step copies a stored line into the field and returns whether there was
// one. After History_Reset the next step back loads the file again, which is how the file tests
// feed in their own content.
editField_t Line(const char *text) {
    editField_t f = {};
    V_strncpyz(f.buffer, text, sizeof(f.buffer));
    f.cursor = (int)strlen(text);
    return f;
}
std::string HistoryPath(const std::string &home) { return home + "/.vta/vtmod/vthistory"; }
} // namespace

TEST(History, SameLineTwiceIsStoredOnce) {
    Console_Start();
    editField_t a = Line("map one"), f = {};
    History_Add(&a);
    History_Add(&a);
    EXPECT_TRUE(History_StepBack(&f));
    EXPECT_STREQ(f.buffer, "map one");
    // Had the repeat been stored, this step would find it and succeed.
    EXPECT_FALSE(History_StepBack(&f));
}

TEST(History, OnlyTheLast32AreReachable) {
    Console_Start();
    for (int i = 0; i < 40; i++) {
        editField_t l = Line(Com_FormatTemp("line %d", i));
        History_Add(&l);
    }
    editField_t f = {};
    int steps = 0;
    while (History_StepBack(&f))
        steps++;
    EXPECT_EQ(steps, 32);
    EXPECT_STREQ(f.buffer, "line 8");
}

TEST(History, ForwardPastTheNewestClearsOnce) {
    Console_Start();
    editField_t a = Line("first"), b = Line("second"), f = {};
    History_Add(&a);
    History_Add(&b);
    EXPECT_TRUE(History_StepBack(&f));
    EXPECT_STREQ(f.buffer, "second");
    // Stepping past the newest line counts as a step and gives an empty field; only the next one
    // fails.
    EXPECT_TRUE(History_StepForward(&f));
    EXPECT_STREQ(f.buffer, "");
    EXPECT_FALSE(History_StepForward(&f));
}

TEST(History, TextWithBlanksSurvivesTheFile) {
    std::string home = Console_Start();
    editField_t a = Line("say   spaced  out"), b = Line("echo two");
    History_Add(&a);
    History_Add(&b);
    // The newest line comes first, each as cursor, scroll, length and text. The length decides
    // where the text ends, so its blanks need no quoting.
    EXPECT_EQ(Console_ReadFile(HistoryPath(home)), "8 0 8 echo two 17 0 17 say   spaced  out ");
    History_Reset();
    editField_t f = {};
    EXPECT_TRUE(History_StepBack(&f));
    EXPECT_STREQ(f.buffer, "echo two");
    EXPECT_TRUE(History_StepBack(&f));
    EXPECT_STREQ(f.buffer, "say   spaced  out");
}

TEST(History, DamagedFilesAreIgnoredSafely) {
    struct {
        const char *content;
        const char *newest; // what the first step back shows
    } cases[] = {
        {"5 0 600 hello", ""},                 // claims more than a line holds
        {"5 0 5 hello 3 0 -4 abc ", "hello"},  // a negative length stops the load after what was read
        {"5 0 40 short", ""},                  // truncated
        {"999 -7 2 hi ", "hi"},                // cursor and scroll clamped
    };
    std::string home = Console_Start();
    std::string dir = home + "/.vta/vtmod";
    // The stream that writes the file does not create missing folders.
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    for (auto &c : cases) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(HistoryPath(home)) << c.content;
        History_Reset();
        editField_t f = {};
        // The result is not checked because some cases load nothing; the field then stays empty,
        // as the table expects.
        History_StepBack(&f);
        EXPECT_STREQ(f.buffer, c.newest) << c.content;
        EXPECT_LE(f.cursor, 511);
        EXPECT_GE(f.scroll, 0);
    }
}

// A home that has no history file yet says nothing of it; one that cannot be read says why.
TEST(History, OnlyAFileThatCannotBeReadIsReported) {
    std::string home = Console_Start();
    std::string dir = home + "/.vta/vtmod";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const struct {
        bool folder; // false: no file at all
        const char *said;
    } cases[] = {
        {false, ""},
        {true, "Couldn't read vthistory: Is a directory\n"},
    };
    for (const auto &c : cases) {
        if (c.folder) {
            // A folder in the file's place makes reading fail whatever the user's rights are. It
            // stays there, so the case without a file has to come first.
            ASSERT_EQ(system(("mkdir -p " + HistoryPath(home)).c_str()), 0);
        }
        History_Reset();
        // The capture starts after the reset, since the load and its message come with the step
        // back.
        printCapture_t cap;
        editField_t f = {};
        EXPECT_FALSE(History_StepBack(&f));
        std::string out = cap.Take();
        if (c.said[0]) {
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("vthistory"), std::string::npos) << out;
        }
    }
}
