// The command buffer: how queued text is cut into lines, waits, and the
// limits of the three ways of adding text.
#include "cmd_fixture.h"

#include <cstring>

using namespace cmd_test;

namespace {

class CbufTest : public ConsoleTest {};

struct ScanCase {
    const char *name;
    const char *text;
    std::vector<std::string> lines; // tokens after "rec", one entry per "rec" line run
};

TEST_F(CbufTest, ScannerCutsLinesAsQuotesAndCommentsSay) {
    const ScanCase cases[] = {
        {"semicolon and break", "rec a;rec b\n", {"a", "b"}},
        {"leading blank after separator", "rec a; rec b\n", {"a", "b"}},
        {"quoted semicolon", "rec \"a;b\" c\n", {"a;b c"}},
        {"line comment swallows semicolon", "rec a // c;rec b\nrec d\n", {"a", "d"}},
        {"block comment spans a break", "rec a /* x\n y */ rec b\nrec c\n", {"a", "b", "c"}},
        // The stray quote starts an empty token.
        {"break inside quotes ends the line", "rec \"a\nrec b\"\n", {"a", "b "}},
        {"runs of separators are skipped", "rec a;;;\n\r\nrec b", {"a", "b"}},
        {"last line without separator", "rec a\nrec b", {"a", "b"}},
        {"final slash starts nothing", "rec a/", {"a/"}},
        // The scanner knows no URL rule: the "//" hides the ";" from it.
        {"url in a command", "rec http://host/x;rec y\n", {"http://host/x;rec y"}},
        {"block comment after quotes", "rec \"q\" /* ; */ rec z\n", {"q", "z"}},
    };
    for (const ScanCase &c : cases) {
        Recorded().clear();
        Run(c.text);
        EXPECT_EQ(Recorded(), c.lines) << c.name;
        EXPECT_TRUE(Cbuf_IsEmpty()) << c.name;
    }
}

TEST_F(CbufTest, BlockCommentLineKeepsStarAndDropsSlash) {
    // The line ends right after the comment: its '/' is the separator, so the
    // tokeniser sees an unterminated comment and the text after it is a new line.
    Run("rec a /* x */rec b\n");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CbufTest, WaitDelaysTheRestByRuns) {
    const struct {
        const char *wait;
        int runsBeforeCommand;
    } cases[] = {{"wait", 1}, {"wait 3", 3}, {"wait -5", 1}, {"wait 0", 0}, {"wait 1 2", 1}};
    for (const auto &c : cases) {
        Recorded().clear();
        Cbuf_AddText(c.wait);
        Cbuf_AddText("\nrec go\n");
        int runs = 0;
        Cbuf_Run();
        while (Recorded().empty() && runs < 10) {
            runs++;
            Cbuf_Run();
        }
        EXPECT_EQ(runs, c.runsBeforeCommand) << c.wait;
        EXPECT_EQ(Recorded(), std::vector<std::string>{"go"}) << c.wait;
    }
}

TEST_F(CbufTest, OverlongLineTailIsDroppedNotRun) {
    // 2000 characters without a separator, then a real command.
    std::string longLine = "rec " + std::string(1996, 'x');
    Run(longLine + "\nrec after\n");
    ASSERT_EQ(Recorded().size(), 2u);
    EXPECT_EQ(Recorded()[0], std::string(1023 - 4, 'x'));
    EXPECT_EQ(Recorded()[1], "after");
    EXPECT_NE(TakeOutput().find("WARNING: command line longer than 1023"), std::string::npos);
}

TEST_F(CbufTest, OverlongLineCannotSmuggleACommand) {
    // Text that puts a command right after the cut point must not run it.
    std::string text = "rec " + std::string(1019, 'y') + "rec smuggled";
    Run(text);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].size(), 1019u);
}

TEST_F(CbufTest, AddTextNeedsRoomToSpareWhileAddTakesExactFit) {
    std::string filler(65536 - 100, 'a');
    Cbuf_AddText(filler.c_str());
    ASSERT_EQ(Cbuf_Length(), 65436);

    std::string exact(100, 'b');
    Cbuf_AddText(exact.c_str());
    EXPECT_EQ(Cbuf_Length(), 65436);
    EXPECT_NE(TakeOutput().find("Cbuf_AddText: overflow"), std::string::npos);

    std::string exactWithBreak(99, 'c');
    exactWithBreak += '\n';
    EXPECT_EQ(Cbuf_Add(exactWithBreak.c_str(), -1), 65536);
    EXPECT_EQ(Cbuf_Length(), 65536);

    EXPECT_EQ(Cbuf_Add("more", 0), 65536);
    EXPECT_NE(TakeOutput().find("Cbuf_Add(0) overflowed"), std::string::npos);

    Cbuf_InsertText("x");
    EXPECT_NE(TakeOutput().find("Cbuf_InsertText overflowed"), std::string::npos);
    EXPECT_EQ(Cbuf_Length(), 65536);
}

TEST_F(CbufTest, AddPlacesTextAndReturnsThePointAfterIt) {
    Cbuf_AddText("rec c\n");
    // Positions a module may choose: past the end and negative mean the end.
    int at = Cbuf_Add("rec a", 0);
    EXPECT_EQ(at, 6);
    at = Cbuf_Add("rec b;", at);
    EXPECT_EQ(at, 12);
    // Each call before the length it is compared with: argument order is unspecified.
    const struct {
        const char *text;
        int at;
    } atEnd[] = {{"rec d", 100000}, {"rec e\n", -7}, {"", 3}, {nullptr, 3}};
    for (const auto &c : atEnd) {
        int after = Cbuf_Add(c.text, c.at);
        EXPECT_EQ(after, Cbuf_Length()) << (c.text ? c.text : "null");
    }
    EXPECT_EQ(std::string(Cbuf_Data(), Cbuf_Length()), "rec a\nrec b;rec c\nrec d\nrec e\n");
    Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(CbufTest, InsertRunsBeforeQueuedText) {
    Cbuf_AddText("rec second\n");
    Cbuf_InsertText("rec first");
    Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(CbufTest, QueueKeepsOrderWhenAdditionsNeedRoom) {
    Run("rec 1;wait;rec 2\n");
    EXPECT_EQ(Cbuf_Length(), 6); // "rec 2\n" waits
    Cbuf_InsertText("rec 0");
    std::string filler = "//" + std::string(65000, 'f') + "\n";
    Cbuf_AddText(filler.c_str()); // needs the text moved back to the front
    Cbuf_AddText("rec 3\n");
    EXPECT_EQ(Cbuf_Add("rec 2.5", 12), 20);
    EXPECT_EQ(std::string(Cbuf_Data(), 20), "rec 0\nrec 2\nrec 2.5\n");
    Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "0", "2", "2.5", "3"}));
}

TEST_F(CbufTest, ExecuteTextModes) {
    Cbuf_AddText("rec queued\n");
    Cbuf_ExecuteText(EXEC_NOW, "rec now");
    EXPECT_EQ(Recorded(), std::vector<std::string>{"now"});
    EXPECT_EQ(Cbuf_Length(), 11); // untouched
    Cbuf_ExecuteText(EXEC_INSERT, "rec inserted");
    Cbuf_ExecuteText(EXEC_AT_END, "rec appended\n");
    Cbuf_ExecuteText(EXEC_NOW, "");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"now", "inserted", "queued", "appended"}));
    EXPECT_TRUE(Cbuf_IsEmpty());
}

TEST_F(CbufTest, NestedRunKeepsOrder) {
    // "exec" at start-up runs the buffer from inside a command.
    Cmd_AddCommand("nest", [] { Cbuf_Run(); });
    Run("rec 1;nest;rec 2;rec 3\n");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(CbufDeathTest, BadExecModeIsFatal) {
    EXPECT_EXIT(Cbuf_ExecuteText(7, "x"), ::testing::ExitedWithCode(1), "Cbuf_ExecuteText: bad exec_when");
}

TEST(CbufZeroed, WorksBeforeReset) {
    Z_StartupSmall();
    Cbuf_AddText("echo hi\n");
    EXPECT_EQ(Cbuf_Length(), 8);
}

} // namespace
