// The command table and the command system's own commands.
#include "cmd_fixture.h"

#include "common/com_field.h"
#include "shell/sh_public.h"

#include <string>

using namespace cmd_test;

namespace {

class CommandsTest : public ConsoleTest {};

// The callback given to Cmd_ForEachName captures nothing, so it needs somewhere static to put the
// names. The list outlives a test and has to be cleared before each use.
std::vector<std::string> &Names() {
    static std::vector<std::string> names;
    return names;
}

TEST_F(CommandsTest, TableKeepsFirstHandlerAndMovesRunCommandsToFront) {
    static int hits;
    // The two handlers add 1 and 100, so the total tells which ran and how often. The static keeps
    // its value if the test is repeated in one process, hence the reset.
    hits = 0;
    Cmd_AddCommand("Alpha", [] { hits += 1; });
    Cmd_AddCommand("alpha", [] { hits += 100; });
    EXPECT_NE(TakeOutput().find("Cmd_AddCommand: alpha already defined"), std::string::npos);
    Cmd_AddCommand("ALPHA", nullptr); // silently ignored
    EXPECT_EQ(TakeOutput(), "");

    // The order checked below shows two rules: a new command goes in ahead of older ones, which
    // puts beta before rec, and running a command moves it to the front, which puts Alpha before
    // beta.
    Cmd_AddCommand("beta", [] {});
    Run("ALPHA\n");
    EXPECT_EQ(hits, 1);

    Names().clear();
    Cmd_ForEachName([](const char *n) { Names().push_back(n); });
    ASSERT_GE(Names().size(), 2u);
    EXPECT_EQ(Names()[0], "Alpha"); // name kept as registered, moved to the front
    EXPECT_EQ(Names()[1], "beta");
}

// A command with a null handler is only a name in the table. Running it does not end the search,
// so the line goes on to the cvar of the same name and sets it.
TEST_F(CommandsTest, ModuleCommandWithoutHandlerFallsThroughToCvar) {
    Cvar_Get("shared", "old", 0);
    Cmd_AddCommand("shared", nullptr);
    Run("shared new\n");
    EXPECT_STREQ(Cvar_StringValue("shared"), "new");
}

TEST_F(CommandsTest, UnknownLineGoesToTheServerPath) {
    Shell_InstallHooks(); // the path is the shell's
    Run("no_such_thing 1 2\n");
    EXPECT_NE(TakeOutput().find("Unknown command \"no_such_thing"), std::string::npos);
}

// Ownership is told by the handler: the module commands here have none, while echo has one. Trying
// to remove echo this way throws and leaves the table as it was.
TEST_F(CommandsTest, ModulesMayRemoveOnlyTheirOwnCommands) {
    Cmd_AddCommand("mod_cmd", nullptr);
    Cmd_AddCommand("mod_other", nullptr);
    Cmd_DeleteForModule("mod_cmd");
    EXPECT_FALSE(Cmd_Exists("mod_cmd"));
    Cmd_DeleteForModule("missing"); // nothing to do
    EXPECT_THROW(Cmd_DeleteForModule("echo"), comAbort_t);
    EXPECT_TRUE(Cmd_Exists("echo"));
    EXPECT_NE(std::string(Com_LastErrorText()).find("Restricted source tried to remove system command \"echo\""),
              std::string::npos);

    Cmd_DeleteModuleCommands();
    EXPECT_FALSE(Cmd_Exists("mod_other"));
    EXPECT_TRUE(Cmd_Exists("echo"));
    // The plain delete makes no such distinction and removes a system command as well.
    Cmd_DeleteCommand("echo");
    EXPECT_FALSE(Cmd_Exists("echo"));
}

TEST_F(CommandsTest, CompleterIsCalledWithTextAndArgument) {
    static std::string seen;
    static int seenArg;
    Cmd_AddCommand("comp", [] {});
    // The completer is attached under another case than the command was registered with, and must
    // still be found. It gets the whole line and the argument number unchanged.
    Cmd_SetCompleter("COMP", [](const char *text, int arg) {
        seen = text;
        seenArg = arg;
    });
    EXPECT_TRUE(Cmd_CompleteArgument("comp", "comp fo", 2));
    EXPECT_EQ(seen, "comp fo");
    EXPECT_EQ(seenArg, 2);
    EXPECT_FALSE(Cmd_CompleteArgument("nothing", "x", 2));
}

TEST_F(CommandsTest, SetFamilyAndVstrCompleteCvarNames) {
    Cvar_Get("zz_completable", "1", 0);
    for (const char *word : {"set", "seta", "reset", "toggle", "vstr"}) {
        editField_t f;
        Field_Reset(&f);
        Com_sprintf(f.buffer, sizeof(f.buffer), "%s zz_compl", word);
        // Completion works from a field as if the user had just typed it, so the cursor goes
        // behind the last character.
        f.cursor = (int)strlen(f.buffer);
        Field_CompleteLine(&f);
        // The command word is part of the text looked for: completion has to extend the cvar name
        // and keep what stands before it.
        EXPECT_NE(std::string(f.buffer).find(std::string(word) + " zz_completable"), std::string::npos)
            << word << ": " << f.buffer;
    }
}

TEST_F(CommandsTest, CmdlistMatchesTheBeginningAndCounts) {
    Cmd_AddCommand("cvtest_a", [] {});
    Cmd_AddCommand("cvtest_b", [] {});
    Cmd_AddCommand("other", [] {});
    TakeOutput();
    Run("cmdlist cvtest\n");
    std::string out = TakeOutput();
    EXPECT_NE(out.find("cvtest_a\n"), std::string::npos);
    EXPECT_NE(out.find("cvtest_b\n"), std::string::npos);
    EXPECT_EQ(out.find("other"), std::string::npos);
    // The count covers the matches only, not the whole table, which also holds rec, other and the
    // built-in commands.
    EXPECT_NE(out.find("2 commands\n"), std::string::npos);
}

// The commands that take arguments print their usage when the number is wrong, too few or too
// many. Echo joins its tokens with single blanks, so the extra spacing is lost.
TEST_F(CommandsTest, EchoAndUsageLines) {
    const struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"echo  hello   world", "hello world\n"},
        {"exec", "exec <filename> : execute a script file\n"},
        {"execq a b", "execq <filename> : execute a script file without notification\n"},
        {"vstr", "vstr <variablename> : execute a variable command\n"},
        {"+vstr a b", "+vstr <variablename1> <variablename2>: execute a variable command on key press and release\n"},
    };
    for (const auto &c : cases) {
        TakeOutput();
        Run(std::string(c.line) + "\n");
        EXPECT_EQ(TakeOutput(), c.printed) << c.line;
    }
}

// The value goes in front of the text still queued, so "rec three" on the same line runs last. A
// cvar that does not exist adds nothing to run.
TEST_F(CommandsTest, VstrRunsTheValueNext) {
    Cvar_Get("script", "rec one; rec two", 0);
    Run("vstr script; rec three\nvstr missing\n");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"one", "two", "three"}));
}

// A server's text is not the user's script, even when a bind names it.
TEST_F(CommandsTest, VstrNeverRunsWhatAServerMade) {
    Cvar_Get("served", "rec from the server", CVAR_MADE_BY_SERVER | CVAR_ROM);
    Cvar_Get("mine", "rec mine", 0);
    // All three commands that run a cvar's text are tried. The cvar "mine" between them shows that
    // a refusal skips one command and leaves the rest of the buffer running.
    Run("vstr served\nvstr mine\n+vstr served served 5 0\n-vstr served served 5 0\n");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"mine"}));
    EXPECT_NE(TakeOutput().find("vstr: served was set by the server; its text does not run"), std::string::npos);
}

// The steps build on each other: the record is not cleared between them, so each "after" lists
// everything run so far. Key 12 is released twice but runs its text once, because the first
// release ends the press. Keys 900 and -5 both count as key 0, so one releases what the other
// pressed.
TEST_F(CommandsTest, KeyPairRunsPressAndReleaseOnce) {
    Cvar_Get("down", "rec pressed", 0);
    Cvar_Get("up", "rec released", 0);
    const struct {
        const char *line;
        std::vector<std::string> after;
    } steps[] = {
        {"-vstr down up 12 100", {}}, // never pressed: nothing
        {"+vstr down up 12 100", {"pressed"}},
        {"-vstr down up 12 200", {"pressed", "released"}},
        {"-vstr down up 12 300", {"pressed", "released"}},
        // Out-of-range keys share key 0.
        {"+vstr down up 900 400", {"pressed", "released", "pressed"}},
        {"-vstr down up -5 500", {"pressed", "released", "pressed", "released"}},
    };
    for (const auto &s : steps) {
        Run(std::string(s.line) + "\n");
        EXPECT_EQ(Recorded(), s.after) << s.line;
    }
}

class ExecTest : public HomeFolderTest {};

TEST_F(ExecTest, ExecInsertsTheScriptAheadOfQueuedCommands) {
    // The last line has no line break on purpose: "rec b" must still end before the queued "rec
    // after" instead of joining it. The name is given without an extension, and .cfg is added.
    WriteFile("test.cfg", "rec a\nset fromfile 1 // comment\nrec b");
    Run("exec test; rec after\n");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"a", "b", "after"}));
    EXPECT_STREQ(Cvar_StringValue("fromfile"), "1");
    EXPECT_NE(TakeOutput().find("execing test.cfg\n"), std::string::npos);
}

// A script past the buffer's 64 KB runs every line, and what was queued behind it after it.
TEST_F(ExecTest, ALargeScriptRunsWhole) {
    std::string text;
    int lines = 0;
    // The names repeat after 1500, so the script grows past 300 KB, to nearly 3000 lines, without
    // needing a new cvar for each.
    for (; text.size() < 300 * 1024; lines++)
        text += "seta zz_big_" + std::to_string(lines % 1500) + " \"" + std::to_string(lines) + " " +
                std::string(80, 'v') + "\"\n";
    WriteFile("big.cfg", text + "rec last line\n");
    Run("exec big; rec after\n");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"last line", "after"}));
    // Only the last 1500 lines leave values behind, one for each name, since later lines overwrite
    // earlier ones. A line lost among them would show an older number.
    for (int i = lines - 1500; i < lines; i++)
        EXPECT_EQ(Cvar_StringValue(("zz_big_" + std::to_string(i % 1500)).c_str()),
                  std::to_string(i) + " " + std::string(80, 'v'));
    EXPECT_EQ(TakeOutput().find("overflow"), std::string::npos);
}

// A name that has an extension keeps it, as quiet.txt does; the others get .cfg, which the
// messages show. A path leading out of the folder is reported just like a missing file.
TEST_F(ExecTest, ExecqIsQuietAndMissingFilesAreReported) {
    WriteFile("quiet.txt", "rec q\n");
    Run("execq quiet.txt\n");
    EXPECT_EQ(Recorded(), std::vector<std::string>{"q"});
    EXPECT_EQ(TakeOutput(), "");
    Run("exec nothing_here\n");
    EXPECT_EQ(TakeOutput(), "couldn't exec nothing_here.cfg\n");
    Run("exec ../escape\n");
    EXPECT_EQ(TakeOutput(), "couldn't exec ../escape.cfg\n");
}

} // namespace
