// The command buffer: how queued text is cut into lines, waits, and the
// limits of the three ways of adding text.
#include "cmd_fixture.h"

#include <algorithm>
#include <cstring>
#include <map>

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

// -- scripts ---------------------------------------------------------------------

// The text "script NAME" queues, by name.
std::map<std::string, std::string> &Scripts() {
    static std::map<std::string, std::string> scripts;
    return scripts;
}

bool scriptCut;

class CbufScriptTest : public CbufTest {
  protected:
    void SetUp() override {
        CbufTest::SetUp();
        Scripts().clear();
        scriptCut = false;
        Cmd_AddCommand("script", [] {
            const std::string &text = Scripts()[Cmd_ArgAt(1)];
            EXPECT_TRUE(Cbuf_RunScript(text.data(), (int)text.size(), &scriptCut)) << Cmd_ArgAt(1);
        });
        Cmd_AddCommand("ins", [] { Cbuf_InsertText(Cmd_JoinArgs(1)); });
        Cmd_AddCommand("front", [] { Cbuf_Add(Cmd_JoinArgs(1), 0); });
        Cmd_AddCommand("back", [] { Cbuf_Add(Cmd_JoinArgs(1), -1); });
    }
};

// What a script's lines queue runs before its next line, and what was queued behind the script runs after
// all of it, as when the whole text stood in the buffer.
TEST_F(CbufScriptTest, AScriptRunsInOrderWithWhatItsLinesQueue) {
    const struct {
        const char *name;
        std::map<std::string, std::string> scripts;
        const char *typed;
        std::vector<std::string> lines;
    } cases[] = {
        {"inserted", {{"s", "rec 1\nins rec 2\nrec 3"}}, "script s;rec 4\n", {"1", "2", "3", "4"}},
        {"nested", {{"s", "rec 1\nscript t\nrec 4\n"}, {"t", "rec 2\nrec 3\n"}}, "script s\n", {"1", "2", "3", "4"}},
        {"module at the front", {{"s", "front rec 2\nrec 3\n"}}, "rec 1;script s;rec 4\n", {"1", "2", "3", "4"}},
        {"module at the end", {{"s", "back rec 4\nrec 2\n"}}, "script s;rec 3\n", {"2", "3", "4"}},
        {"last line as its own", {{"s", "rec 1\nscript s2"}, {"s2", "rec 2"}}, "script s\nrec 3\n", {"1", "2", "3"}},
        {"comment left open", {{"s", "rec 1\n/* never closed\nrec x\n"}}, "script s\nrec 2\n", {"1", "2"}},
        {"quote left open", {{"s", "rec \"1"}}, "script s;rec 2\n", {"1", "2"}},
        {"empty", {{"s", ""}}, "rec 1;script s;rec 2\n", {"1", "2"}},
    };
    for (const auto &c : cases) {
        Recorded().clear();
        Scripts() = c.scripts;
        Run(c.typed);
        EXPECT_EQ(Recorded(), c.lines) << c.name;
        EXPECT_TRUE(Cbuf_IsEmpty()) << c.name;
        EXPECT_FALSE(scriptCut) << c.name;
    }
}

// A configuration many times the buffer's size runs every line.
TEST_F(CbufScriptTest, AScriptOfAnySizeRunsWhole) {
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; text.size() < 300 * 1024; i++) {
        lines.push_back(std::to_string(i) + " " + std::string(90, 'v'));
        text += "rec " + lines.back() + "\n";
    }
    ASSERT_GT(lines.size(), 3000u);
    Scripts()["big"] = text;
    Cbuf_AddText(std::string(60000, ';').c_str()); // the buffer nearly full behind it
    Cbuf_AddText("\nrec after\n");
    Cbuf_InsertText("script big");
    Cbuf_Run();
    lines.push_back("after");
    EXPECT_EQ(Recorded(), lines);
    EXPECT_EQ(TakeOutput().find("overflow"), std::string::npos);
}

TEST_F(CbufScriptTest, WaitInAScriptHoldsItsRestForARun) {
    Scripts()["s"] = "rec 1\nwait\nrec 2\n";
    Run("script s;rec 3\n");
    EXPECT_EQ(Recorded(), std::vector<std::string>{"1"});
    EXPECT_FALSE(Cbuf_IsEmpty());
    Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "2", "3"}));
}

// An error empties the buffer: a script it cuts says so, one that ran to its end does not.
TEST_F(CbufScriptTest, AResetDropsTheScriptsAndSaysWhichWereCut) {
    Scripts()["whole"] = "rec 1\n";
    Run("script whole\n");
    Cbuf_Reset();
    EXPECT_FALSE(scriptCut);
    Scripts()["s"] = "rec 2\nwait\nrec never\n";
    Run("script s\n");
    Cbuf_Reset();
    EXPECT_TRUE(scriptCut);
    EXPECT_TRUE(Cbuf_IsEmpty());
    Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"1", "2"}));
}

// Scripts that run scripts before their own last line stop at a depth; the room they hold is bounded.
TEST_F(CbufScriptTest, NestingAndHeldBytesAreBounded) {
    Cmd_AddCommand("deep", [] {
        static const char text[] = "deep\nrec back\n";
        if (!Cbuf_RunScript(text, (int)strlen(text), nullptr))
            Recorded().push_back("refused");
    });
    Run("deep\n");
    ASSERT_EQ(Recorded().size(), 65u);
    EXPECT_EQ(Recorded()[0], "refused");
    EXPECT_EQ(std::count(Recorded().begin(), Recorded().end(), "back"), 64);
    const int room = Cbuf_ScriptRoom();
    EXPECT_GE(room, 4 << 20);
    std::string big(16, 'x');
    EXPECT_FALSE(Cbuf_RunScript(big.data(), room + 1, nullptr));
    EXPECT_TRUE(Cbuf_IsEmpty());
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
