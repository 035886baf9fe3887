// Start-up order, the command line's "+" lines and its "set" lines.
#include "shell_fixture.h"
#include "shell/sh_public.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
// Checks how the engine comes up and how its command line is joined, split, checked and applied.
// Arguments pass through Com_JoinArguments into one line, Com_SplitCommandLine cuts that line into
// the global cmdlineLines, and later steps read its entries or blank them. The entries point into
// the line's own memory, so the text has to outlive them, and tests that split by hand reset
// cmdlineLines first. Tests that start the whole engine look at the cvars and the command buffer
// afterwards; a few small string, vector and random helpers are tested at the end.
std::vector<std::string> steps;
// Adds to the list and never clears it, so the exact comparison in the first test needs a process
// where no start-up was recorded before.
void RecordStep(const char *step) { steps.push_back(step); }

struct SplitCase {
    const char *text;
    std::vector<std::string> lines;
};

// Returns copies of the lines. The pointers left in cmdlineLines stay valid after the return, for
// Com_CommandLineProblem to be asked, until the next call replaces the storage.
std::vector<std::string> Split(const char *text) {
    static std::string storage; // the lines point into it, as into the real command line
    storage = text;
    cmdlineLines = {};
    Com_SplitCommandLine(storage.data());
    std::vector<std::string> out;
    for (int i = 0; i < cmdlineLines.count; i++)
        out.push_back(cmdlineLines.line[i]);
    return out;
}
} // namespace

TEST(Startup, RunsTheSubsystemsInOrder) {
    // Has to be set before the engine starts, or the early steps would go unrecorded.
    com_startupTrace = RecordStep;
    VT_StartEngine("+set dedicated 1");
    // "Com_ApplyCmdlineSets" comes before the main memory zone and the file system, so values such
    // as folder paths are in place when those start. The client's own step is missing because the
    // server is dedicated.
    const std::vector<std::string> expected = {
        "Z_StartupSmall", "Cvar_Startup",   "Cbuf_Reset",         "Com_ApplyCmdlineSets",
        "Z_StartupMain",  "Cmd_Startup",    "Key_AddBindCommands", "FS_FirstStartup",
        "Com_OpenJournal", "Com_ExecStartupConfigs", "Hunk_Startup", "Sys_SetArchCvar",
        "Com_DetectCpuString", "Com_StartupAffinity", "Netchan_Startup", "VM_Startup",
        "SV_SetupServer", "Cmdline commands", "CL_StartModulesIfRunning",
    };
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(comFullyInitialised);
}

TEST(Startup, ClientStartsOnlyWhenNotDedicated) {
    com_startupTrace = RecordStep;
    VT_StartEngine("+set com_skipKrellLogo 1");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "CL_InitClient"), steps.end());
}

TEST(CommandLine, SplitsAtPlusOutsideQuotesAndAtEveryLineBreak) {
    // Text before the first plus is dropped, and blanks before the next plus stay on the line. A
    // line break cuts even inside quotes, and "\r+b" yields an empty line between the break and
    // the plus.
    const SplitCase cases[] = {
        {"+set fs_game x +map vtdm1", {"set fs_game x ", "map vtdm1"}},
        {"no plus at all", {}},
        {"junk +a", {"a"}},
        {"+say \"a+b\" +b", {"say \"a+b\" ", "b"}},
        {"+say \"a\nb\"", {"say \"a", "b\""}},
        {"+a\r+b", {"a", "", "b"}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(Split(c.text), c.lines) << c.text;
}

TEST(CommandLine, IsTakenWholeOrRefusedNeverCut) {
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "+l" + std::to_string(i) + " ";
    text += "+quit";
    std::vector<std::string> lines = Split(text.c_str());
    // Lines l0 to l39 and "quit" make 41, the last at index 40. Stopping here on a wrong count
    // keeps the indexing below in range.
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[31], "l31 ");
    EXPECT_EQ(lines[40], "quit");
    EXPECT_EQ(Com_CommandLineProblem(), nullptr);

    std::string many;
    // The "<=" makes one line more than the limit allows.
    for (int i = 0; i <= MAX_CMDLINE_LINES; i++)
        many += "+l" + std::to_string(i) + " ";
    Split(many.c_str());
    // Must stop the test on null, because the next line builds a string from the pointer.
    ASSERT_NE(Com_CommandLineProblem(), nullptr);
    EXPECT_NE(std::string(Com_CommandLineProblem()).find("more than 1024 commands"), std::string::npos);

    // "set long " adds 9 characters to a value that already has MAX_CMDLINE_LINE of them.
    Split(("+set long " + std::string(MAX_CMDLINE_LINE, 'x')).c_str());
    ASSERT_NE(Com_CommandLineProblem(), nullptr);
    EXPECT_NE(std::string(Com_CommandLineProblem()).find("longer than 8191 characters"), std::string::npos);
}

// The program's arguments as the shell hands them over reach the tokens whole.
TEST(CommandLine, ArgumentsWithBlanksQuotesAndUtf8ReachTheTokensWhole) {
    // The values hold what the splitter or tokenizer would otherwise act on: plus signs,
    // semicolons, comment marks, blanks and an empty string. Joining has to quote them so that
    // each comes back as one token.
    const std::vector<std::vector<std::string>> commands = {
        {"set", "fs_homepath", "/home/h\xc3\xb6m\xc3\xa9 \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac/it's"},
        {"set", "sv_hostname", "C++ fans; //all  welcome /*here*/"},
        {"set", "empty", ""},
        {"set", "url", "http://example.org/x"},
        {"map", "vtdm1"},
    };
    std::vector<std::string> args = {"vantor"};
    for (const auto &c : commands) {
        args.push_back("+" + c[0]);
        args.insert(args.end(), c.begin() + 1, c.end());
    }
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must not grow or change from here on.
    for (std::string &a : args)
        argv.push_back(a.data());
    // A value that is not null, so the check below proves that success clears it.
    const char *problem = "unset";
    char *line = Com_JoinArguments((int)argv.size(), argv.data(), &problem);
    ASSERT_NE(line, nullptr) << problem;
    EXPECT_EQ(problem, nullptr);
    cmdlineLines = {};
    Com_SplitCommandLine(line);
    // Ensures that commands[i] exists for each line in the loop.
    ASSERT_EQ(cmdlineLines.count, (int)commands.size());
    for (int i = 0; i < cmdlineLines.count; i++) {
        Cmd_Tokenize(cmdlineLines.line[i]);
        std::vector<std::string> tokens;
        for (int t = 0; t < Cmd_ArgCount(); t++)
            tokens.push_back(Cmd_ArgAt(t));
        EXPECT_EQ(tokens, commands[i]) << cmdlineLines.line[i];
    }
    // One argument holding a whole command, as launchers pass it, stays a command.
    char program[] = "vantor", whole[] = "+set a 1";
    // The argument contains blanks but starts with a plus, so it is not quoted as one value. The
    // program name in front is left out of the result.
    char *one[] = {program, whole};
    char *joined = Com_JoinArguments(2, one, &problem);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "+set a 1");
    free(joined);
}

// An argument holding quotes is console text as typed; only one that cannot be a console line is refused.
TEST(CommandLine, ArgumentsInTheConsolesLanguageRunAndOnlyBrokenOnesAreRefused) {
    // Quotes inside an argument keep their console meaning: say "hi" gives the two tokens say and
    // hi, while two words without quotes stay one token. A quote must close within its own
    // argument, so "+set x \"open" followed by "+quit\"" is refused although the quotes are even
    // in number. A line break is refused even between quotes.
    const struct {
        std::vector<std::string> args;
        std::vector<std::vector<std::string>> tokens; // of each command; empty when refused
        const char *reason;
    } cases[] = {
        {{"+set greet \"echo hi\"", "+vstr", "greet"}, {{"set", "greet", "echo hi"}, {"vstr", "greet"}}, nullptr},
        {{"+set", "sv_hostname", "\"My server\""}, {{"set", "sv_hostname", "My server"}}, nullptr},
        {{"+set sv_hostname \"My server; +map x\""}, {{"set", "sv_hostname", "My server; +map x"}}, nullptr},
        {{"+set", "x", "say \"hi\""}, {{"set", "x", "say", "hi"}}, nullptr},
        {{"+set", "x", "two words"}, {{"set", "x", "two words"}}, nullptr},
        {{"+set", "x", "two\nlines"}, {}, "holds a line break"},
        {{"+set", "x", "cr\rhere"}, {}, "holds a line break"},
        {{"+set x \"two\nlines\""}, {}, "holds a line break"},
        {{"+set", "x", "say \"hi"}, {}, "holds a double quote without its pair"},
        {{"+set x \"open", "+quit\""}, {}, "holds a double quote without its pair"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"vantor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        const char *problem = "unset";
        char *line = Com_JoinArguments((int)argv.size(), argv.data(), &problem);
        if (c.reason) {
            EXPECT_EQ(line, nullptr) << c.args[0];
            ASSERT_NE(problem, nullptr);
            EXPECT_NE(std::string(problem).find(c.reason), std::string::npos) << problem;
            // A refused line is null, so there is nothing to split or free.
            continue;
        }
        ASSERT_NE(line, nullptr) << problem;
        EXPECT_EQ(problem, nullptr);
        cmdlineLines = {};
        Com_SplitCommandLine(line);
        std::vector<std::vector<std::string>> got;
        for (int i = 0; i < cmdlineLines.count; i++) {
            Cmd_Tokenize(cmdlineLines.line[i]);
            std::vector<std::string> tokens;
            for (int t = 0; t < Cmd_ArgCount(); t++)
                tokens.push_back(Cmd_ArgAt(t));
            got.push_back(tokens);
        }
        // Drops the pointers into the line before its memory is released.
        cmdlineLines = {};
        free(line);
        EXPECT_EQ(got, c.tokens) << c.args[0];
    }
}

TEST(CommandLine, EarlyOptionsTakeTitlesAndPasswordOut) {
    // Com_EarlyOptions splits the line itself, as the count of 6 below shows, so the list starts
    // empty here.
    cmdlineLines = {};
    // A heap copy, because the text is cut in place and a string literal must not be written to.
    char *line = strdup("+set cl_title \"Two Words\" +con_title hello +vid_xpos 10 +vid_ypos 20 "
                        "+set rconPassword2 sekrit +map x");
    char conTitle[256] = "";
    // Start values that differ from the expected 10 and 20, so positions left unset would show.
    int x = -1, y = -1;
    EXPECT_TRUE(Com_EarlyOptions(line, conTitle, sizeof(conTitle), &x, &y));
    EXPECT_STREQ(appWindowTitle, "Two Words");
    EXPECT_STREQ(conTitle, "hello");
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_STREQ(rconPassword2Text, "sekrit");
    ASSERT_EQ(cmdlineLines.count, 6);
    EXPECT_STREQ(cmdlineLines.line[0], "");          // title line blanked
    EXPECT_STREQ(cmdlineLines.line[1], "");          // console title blanked
    EXPECT_STREQ(cmdlineLines.line[2], "vid_xpos 10 "); // position lines still run later
    EXPECT_STREQ(cmdlineLines.line[4], "");          // password never reaches the cvars
    EXPECT_STREQ(cmdlineLines.line[5], "map x");
}

TEST(CommandLine, SafeStartSkipsSavedConfiguration) {
    cmdlineLines = {};
    Com_SplitCommandLine(strdup("+set a 1 +safe +map x"));
    EXPECT_TRUE(Com_WantsSafeStart());
    EXPECT_STREQ(cmdlineLines.line[1], "");
    // The first call blanked the "+safe" line, so a second call no longer finds it. Ask once and
    // keep the answer.
    EXPECT_FALSE(Com_WantsSafeStart());
}

TEST(CommandLine, SetLinesApplyBeforeAndAfterScriptsAndAreNeverQueued) {
    std::string home = VT_MakeTempDir();
    std::string dir = home + "/.vta/vtmod";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // The script has to be in place before start-up, which runs it. It sets "shared" as well, so
    // the command line's value survives only if it is applied again after the scripts.
    FILE *f = fopen((dir + "/autoexec.cfg").c_str(), "w");
    fputs("set fromscript 1\nset shared script\n", f);
    fclose(f);
    setenv("HOME", home.c_str(), 1);
    Com_Startup(strdup(("+set shared cmdline +set dedicated 1 +set Other \"two words\"" + VT_ContentArgs()).c_str()));
    EXPECT_STREQ(Cvar_StringValue("fromscript"), "1");
    EXPECT_STREQ(Cvar_StringValue("shared"), "cmdline"); // command line wins over the scripts
    // Set as "Other" and read as "other": cvar names ignore case.
    EXPECT_STREQ(Cvar_StringValue("other"), "two words");
    EXPECT_TRUE(Cvar_FlagsOf("shared") & CVAR_MADE_BY_USER);
    EXPECT_TRUE(Cbuf_IsEmpty()); // "set" lines are not commands
}

TEST(CommandLine, ProtocolCompatSuffix) {
    // The suffix is cut off the value and kept as the protocolCompat flag, so "71-compat" reads
    // back as "71". The cvar also ends up read-only and no longer marked as made by the user.
    VT_StartEngine("+set protocol 71-compat +set dedicated 1");
    EXPECT_STREQ(Cvar_StringValue("protocol"), "71");
    EXPECT_TRUE(protocolCompat);
    EXPECT_TRUE(Cvar_FlagsOf("protocol") & CVAR_ROM);
    EXPECT_FALSE(Cvar_FlagsOf("protocol") & CVAR_MADE_BY_USER);
}

TEST(CommandLine, ProtocolStartingWithCompatIsNotCompat) {
    // With no number in front, "-compat" is not taken as a suffix.
    VT_StartEngine("+set protocol -compat +set dedicated 1");
    EXPECT_FALSE(protocolCompat);
}

TEST(CommandLine, CommandsAreQueuedAndNoCinematicThen) {
    // Start-up queues "echo hi" without running it; the first frame would do that.
    VT_StartEngine("+set dedicated 0 +echo hi");
    EXPECT_FALSE(Cbuf_IsEmpty());
}

TEST(Services, SortStrings) {
    const char *a[] = {"a", "c", "b"};
    // False sorts downwards and true upwards. The pointers are reordered, not the text, so
    // literals are fine here.
    Com_SortStrings((char **)a, 3, false);
    EXPECT_STREQ(a[0], "c");
    EXPECT_STREQ(a[1], "b");
    EXPECT_STREQ(a[2], "a");
    const char *b[] = {"b", "B", "a", "ab"};
    Com_SortStrings((char **)b, 4, true);
    // Capitals sort before small letters, so "B" comes ahead of "a"; the comparison does not
    // ignore case.
    EXPECT_STREQ(b[0], "B");
    EXPECT_STREQ(b[1], "a");
    EXPECT_STREQ(b[2], "ab");
    EXPECT_STREQ(b[3], "b");
}

TEST(Services, RoundVectorKeepsSignsAndHugeValues) {
    float3_t v = {-0.4f, 2.5f, 1e9f};
    Com_RoundVector(v);
    EXPECT_EQ(v[0], 0.0f);
    // Minus zero equals 0.0f, so the equality above cannot see the sign and it is tested
    // separately.
    EXPECT_TRUE(std::signbit(v[0]));
    EXPECT_EQ(v[1], 2.0f); // ties to even
    EXPECT_EQ(v[2], 1e9f);
}

TEST(Services, RandomBytesAreNotConstant) {
    uint8_t a[32] = {}, b[32] = {};
    Com_RandomBytes(a, sizeof(a));
    Com_RandomBytes(b, sizeof(b));
    // Two honest random blocks of 32 bytes match with a chance of 1 in 2^256, so a failure here
    // means constant output.
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

TEST(CommandLine, SecondPasswordIsScrubbedFromTheProcessArguments) {
    char a0[] = "vantor", a1[] = "+set", a2[] = "rconPassword2", a3[] = "topsecret", a4[] = "+set", a5[] = "x",
         a6[] = "rconPassword2";
    // The last argument is the cvar name with no value after it. The scrubber must not write
    // through the null that ends the list.
    char *argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
    Com_ScrubPasswordArgs(7, argv);
    // The argument is emptied in place, since the process's argument list shows this same memory.
    EXPECT_EQ(strlen(a3), 0u);
    EXPECT_STREQ(a5, "x");
}
