// The cvar commands, a console line naming a cvar, and what they print.
#include "../cmd/cmd_fixture.h"

#include <climits>
#include <cmath>
#include <string>

using namespace cmd_test;

namespace {

// Runs console lines and checks both the text they print and the cvar state they leave. Line() is
// the path the tests share: it empties the captured output, runs one line and hands back what was
// printed. Tests often register cvars through the engine's calls first, because several commands
// treat engine, module and user-made cvars differently. The table tests start the cvars over for
// each row, and the restart tests change values and then look at which ones come back.
class CvarCommands : public ConsoleTest {
  protected:
    // Output from earlier steps is thrown away first, so a test compares only what this line
    // printed. The newline that ends the command is added here.
    std::string Line(const std::string &text) {
        TakeOutput();
        Run(text + "\n");
        return TakeOutput();
    }
};

TEST_F(CvarCommands, SetFamily) {
    EXPECT_EQ(Line("set"), "usage: set <variable> <value>\n");
    EXPECT_EQ(Line("set nosuch"), "Cvar nosuch does not exist.\n");
    Line("set name  three   spaced \t words");
    EXPECT_STREQ(Cvar_StringValue("name"), "three spaced words");
    EXPECT_EQ(Cvar_FlagsOf("name") & ~CVAR_QUERY_MODIFIED, (uint32_t)CVAR_MADE_BY_USER);
    // A cvar made by "set" takes its first value as its default too, so both parts show the same
    // text.
    EXPECT_EQ(Line("set name"), "\"name\" is:\"three spaced words^7\" default:\"three spaced words^7\"\n");

    const struct {
        const char *word;
        uint32_t flag;
    } cases[] = {{"sets", CVAR_TO_SERVERINFO}, {"setu", CVAR_TO_USERINFO}, {"seta", CVAR_ARCHIVE}, {"set", 0}};
    for (const auto &c : cases) {
        std::string name = std::string("v_") + c.word;
        // Cleared for each word, so a bit raised by the previous row cannot satisfy the check on
        // the change flags.
        cvarChangedFlags = 0;
        Line(std::string(c.word) + " " + name + " 1");
        EXPECT_EQ(Cvar_FlagsOf(name.c_str()) & c.flag, c.flag) << c.word;
        EXPECT_EQ(cvarChangedFlags & c.flag, c.flag) << c.word;
    }
}

TEST_F(CvarCommands, SetaOnReadOnlyIsRefusedButStillArchives) {
    Cvar_Get("ro", "fixed", CVAR_ROM);
    EXPECT_EQ(Line("seta ro other"), "ro is read only.\n");
    EXPECT_STREQ(Cvar_StringValue("ro"), "fixed");
    EXPECT_TRUE(Cvar_FlagsOf("ro") & CVAR_ARCHIVE);
}

TEST_F(CvarCommands, BareNameShowsAndSets) {
    cvarEntry_t *v = Cvar_Get("shown", "d", 0);
    Cvar_SetHelp(v, "What it does.");
    Cvar_Assign("shown", "x");
    // The lookup ignores case, but the printed name keeps the spelling it was registered with.
    EXPECT_EQ(Line("SHOWN"), "\"shown\" is:\"x^7\" default:\"d^7\"\nWhat it does.\n");
    // Arguments are joined with one space each, so the double space does not survive.
    Line("Shown a  b");
    EXPECT_STREQ(v->string, "a b");
    cvarEntry_t *ro = Cvar_Get("rocvar", "r", CVAR_ROM);
    // A read-only cvar prints no default part.
    EXPECT_EQ(Line("print rocvar"), "\"rocvar\" is:\"r^7\"\n");
    EXPECT_EQ(Line("print"), "usage: print <variable>\n");
    cvarEntry_t *l = Cvar_Get("lat", "0", CVAR_ON_RESTART);
    Line("lat 1");
    // The new value only waits: the current one stays "0" until the cvar is registered again, and
    // the pending "1" gets a line of its own.
    EXPECT_EQ(Line("print lat"), "\"lat\" is:\"0^7\" default:\"0^7\"\nlatched: \"1\"\n");
    (void)ro;
    (void)l;
}

TEST_F(CvarCommands, SecretsAreNeverShownInTheClear) {
    Cvar_Get("rconPassword", "", CVAR_SECRET);
    Line("set rconPassword hunter2");
    EXPECT_STREQ(Cvar_StringValue("rconPassword"), "hunter2");
    // The last command lists the cvar because its value differs from its empty default. Each
    // output must also contain the mask, so printing nothing at all would not pass.
    for (const char *cmd : {"print rconPassword", "rconPassword", "cvarlist rcon*", "cvar_modified"}) {
        std::string out = Line(cmd);
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << cmd;
        EXPECT_NE(out.find("********"), std::string::npos) << cmd;
    }
    // Nor through arithmetic into a readable cvar.
    Cvar_Get("rconNumeric", "1234", CVAR_SECRET);
    // The sine of 1234 radians is about 0.60, so a result of "0" shows that the secret number was
    // not used.
    Line("varfunc sin probe2 rconNumeric");
    EXPECT_STREQ(Cvar_StringValue("probe2"), "0");
}

TEST_F(CvarCommands, ToggleTable) {
    // Without a list, a missing cvar or "0" becomes "1" and another number becomes "0". With a
    // list, the value after the current one is taken, wrapping from "c" to "a"; a value not in the
    // list gives the first entry.
    const struct {
        const char *start; // null: the cvar does not exist
        const char *args;
        const char *after;
    } cases[] = {
        {nullptr, "", "1"},
        {"0", "", "1"},
        {"5", "", "0"},
        {"c", " a b c", "a"},
        {"b", " a b c", "c"},
        {"a", " a b c", "b"},
        {"zzz", " a b c", "a"},
        {"A", " a b c", "a"}, // case counts
    };
    for (const auto &c : cases) {
        // Each row needs a fresh table, or the value left by the row before would be its starting
        // point.
        Cvar_Startup();
        if (c.start)
            Cvar_Get("t", c.start, 0);
        Line(std::string("toggle t") + c.args);
        EXPECT_STREQ(Cvar_StringValue("t"), c.after) << (c.start ? c.start : "(none)") << c.args;
    }
    // The last row registered the cvar through the engine, and toggling does not turn it into a
    // user's. Only a toggle that has to create the cvar marks it so, as the next lines check.
    EXPECT_EQ(Cvar_FlagsOf("t") & CVAR_MADE_BY_USER, 0u);
    Cvar_Startup();
    Line("toggle fresh");
    EXPECT_EQ(Cvar_FlagsOf("fresh") & CVAR_MADE_BY_USER, (uint32_t)CVAR_MADE_BY_USER);
    EXPECT_EQ(Line("toggle t only"), "toggle: nothing to toggle to\n");
    EXPECT_EQ(Line("toggle"), "usage: toggle <variable> [value1, value2, ...]\n");
}

TEST_F(CvarCommands, VarfuncTable) {
    // Whole results print without decimals and others with six, so 5 - 7.5 gives "-2.500000"; an
    // integer cvar truncates, so 5 / 2 gives "2". Dividing by zero, or taking the remainder by
    // zero, leaves the value alone. The smallest int divided by -1 has no int result and must not
    // trap: it stays as it is, with remainder 0. In the capped rows 1 + 10 = 11 is cut to 5, and 1
    // - 10 = -9 is raised to 0. The last two rows lie beyond the int range.
    const struct {
        const char *start;
        int type; // validation of the cvar
        const char *line;
        const char *after;
    } cases[] = {
        {"5", 0, "add v 3", "8"},
        {"5", 0, "sub v 7.5", "-2.500000"},
        {"5", 0, "mul v 2", "10"},
        {"5", 0, "div v 2", "2.500000"},
        {"5", CVAR_CHECK_INTEGER, "div v 2", "2"},
        {"5", 0, "div v 0", "5"},
        {"-2147483648", CVAR_CHECK_INTEGER, "div v -1", "-2147483648"},
        {"-2147483648", CVAR_CHECK_INTEGER, "mod v -1", "0"},
        {"2147483647", CVAR_CHECK_INTEGER, "add v 1", "-2147483648"},
        {"7", CVAR_CHECK_INTEGER, "mod v 3", "1"},
        {"7", 0, "mod v 0", "7"},
        {"9", 0, "sin v 0", "0"},
        {"9", 0, "cos v 0", "1"},
        {"1", 0, "add v 10 - 5", "5"},  // upper cap
        {"1", 0, "sub v 10 0", "0"},    // lower cap
        {"1", 0, "add v other", "4"},   // operand from a cvar
        {"3e9", 0, "mul v 1", "3000000000"},
        {"1e30", 0, "add v 0", "1000000015047466219876688855040"},
    };
    for (const auto &c : cases) {
        Cvar_Startup();
        cvarEntry_t *v = Cvar_Get("v", c.start, 0);
        Cvar_Get("other", "3", 0);
        // Rows with type 0 stay unchecked, so their fractions are kept.
        if (c.type)
            Cvar_SetRange(v, nullptr, nullptr, c.type);
        Line(std::string("varfunc ") + c.line);
        EXPECT_STREQ(v->string, c.after) << c.start << " " << c.line;
    }
}

TEST_F(CvarCommands, VarfuncSinAndRandAndRefusals) {
    Line("varfunc sin s 1");
    // The sine creates its target cvar, while "add" refuses a missing one further down. The
    // tolerance allows for the value having passed through text.
    EXPECT_NEAR(Cvar_FloatValue("s"), sinf(1.0f), 1e-6);
    // Repeated because a single draw could fall inside the range by chance.
    for (int i = 0; i < 50; i++) {
        Line("varfunc rand r 10 5");
        int n = Cvar_IntValue("r");
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 4);
    }
    EXPECT_EQ(Line("varfunc add missing 1"), "Cvar 'missing' does not exist.\n");
    Cvar_Get("wp", "1", CVAR_WRITE_PROTECTED);
    EXPECT_EQ(Line("varfunc add wp 1"), "Cvar 'wp' is write-protected.\n");
    // This test never makes "v", yet the complaint is about the function: its name is checked
    // before the cvar.
    EXPECT_EQ(Line("varfunc pow v 1"), "varfunc: unknown function pow\n");
    EXPECT_NE(Line("varfunc add").find("usage: \n  \\varfunc <add|sub|mul|div|mod|sin|cos>"), std::string::npos);
}

TEST_F(CvarCommands, ResetAndUnset) {
    Cvar_Get("engine", "d", 0);
    Cvar_Assign("engine", "x");
    Line("reset engine");
    EXPECT_STREQ(Cvar_StringValue("engine"), "d");
    EXPECT_EQ(Line("reset"), "usage: reset <variable>\n");

    Line("set mine 1");
    Line("unset mine");
    EXPECT_EQ(Cvar_Find("mine"), nullptr);
    // Only user-made cvars can be removed this way; an engine cvar gives an error, and an unknown
    // name passes silently.
    EXPECT_EQ(Line("unset engine"), "Error: unset: Variable engine is not user created.\n");
    EXPECT_EQ(Line("unset nothing"), "");
    EXPECT_EQ(Line("unset"), "Usage: unset <varname>\n");
}

TEST_F(CvarCommands, CvarlistShowsLettersAndCountsAll) {
    Cvar_Get("zz_list", "v", CVAR_ARCHIVE | CVAR_TO_SERVERINFO | CVAR_CHEAT_PROTECTED);
    Cvar_Get("zz_other", "w", 0);
    Line("set yy_user 1");
    // The pattern matches from the start of the name without needing an asterisk, so "zz_other"
    // stays out.
    std::string out = Line("cvarlist zz_l");
    EXPECT_NE(out.find("S    A C  zz_list \"v\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("zz_other"), std::string::npos);
    // The totals count the whole table and not just the matches: the three cvars made here plus
    // "developer" and "sv_cheats" from start-up.
    EXPECT_NE(out.find("\n5 total cvars\n5 cvar indexes\n"), std::string::npos) << out;
    out = Line("cvarlist");
    EXPECT_LT(out.find("developer"), out.find("sv_cheats")); // sorted
    EXPECT_NE(out.find("        ? yy_user \"1\"\n"), std::string::npos) << out;
}

TEST_F(CvarCommands, CvarModifiedCountsEveryChangedCvar) {
    Cvar_Get("m1", "a", 0);
    Cvar_Get("m2", "a", 0);
    Cvar_Get("m3", "0", CVAR_ON_RESTART);
    Cvar_Assign("m1", "b");
    Cvar_Assign("m2", "b");
    Line("m3 1");
    std::string out = Line("cvar_modified m1");
    EXPECT_NE(out.find(" m1 \"b\", default \"a\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("m2"), std::string::npos);
    // The pattern limits the lines but not the total. "m3" counts although its current value is
    // still the default, because its pending value differs.
    EXPECT_NE(out.find("\n3 total modified cvars\n"), std::string::npos) << out;
}

TEST_F(CvarCommands, TrimNeedsAListenServerUnlessForced) {
    Line("set u1 1");
    Line("set u2 1");
    std::string out = Line("cvar_trim");
    EXPECT_NE(out.find("^3 You're not running a listen server"), std::string::npos);
    EXPECT_NE(out.find("'\\cvar_trim -f'"), std::string::npos);
    // The warning is also a refusal: nothing has been removed yet.
    EXPECT_NE(Cvar_Find("u1"), nullptr);
    out = Line("cvar_trim -f");
    EXPECT_NE(out.find("unset cvar^3 u1\n"), std::string::npos);
    EXPECT_EQ(Cvar_Find("u2"), nullptr);
    Line("set u3 1");
    // The letters combine: "f" forces the removal and "s" keeps it silent.
    EXPECT_EQ(Line("cvar_trim -sf"), "");
    EXPECT_EQ(Cvar_Find("u3"), nullptr);
}

TEST_F(CvarCommands, RestartResetsAndDeletes) {
    Cvar_Get("plain", "d", 0);
    Cvar_Get("kept", "d", CVAR_KEEP_ON_RESTART);
    Cvar_Get("wprot", "d", CVAR_WRITE_PROTECTED);
    // Registered as a module would do it, since the two kinds of reset differ for such cvars: the
    // command gives them their default, while the full reset below deletes them.
    Cvar_RegisterForVm(nullptr, "vmvar", "d", 0, CVAR_HIDDEN_FROM_VM);
    for (const char *n : {"plain", "kept", "wprot", "vmvar"})
        Cvar_Assign(n, "x");
    Line("set user_made 1");
    Line("cvar_restart");
    EXPECT_STREQ(Cvar_StringValue("plain"), "d");
    EXPECT_STREQ(Cvar_StringValue("kept"), "x");
    EXPECT_STREQ(Cvar_StringValue("wprot"), "x");
    EXPECT_STREQ(Cvar_StringValue("vmvar"), "d");
    EXPECT_EQ(Cvar_Find("user_made"), nullptr);
    Cvar_ResetAll(true);
    EXPECT_EQ(Cvar_Find("vmvar"), nullptr);
    EXPECT_NE(Cvar_Find("plain"), nullptr);
}

// A restart of the cvars returns what the command line set to the command line's value, for the engine's
// cvars (a pending slot count included), the user's and, on a game change, the modules'; the rest gets
// its default, and user-made cvars the command line never named go.
TEST_F(CvarCommands, RestartKeepsWhatTheCommandLineSet) {
    static char commandLine[] = "+set rconPassword from-cmdline +set slots 64 +set cl_made 7 +set vm_set 3";
    Com_SplitCommandLine(commandLine);
    Cvar_Get("rconPassword", "", 0);
    Cvar_Get("slots", "8", CVAR_ON_RESTART);
    Cvar_Get("other", "d", 0);
    // "slots" takes its value only on restart, so the 64 is merely pending after this call.
    Com_ApplyCmdlineSets(nullptr);
    Cvar_Get("slots", "8", CVAR_ON_RESTART); // the map start takes the latched value
    ASSERT_STREQ(Cvar_StringValue("slots"), "64");
    Cvar_RegisterForVm(nullptr, "vm_set", "1", 0, CVAR_HIDDEN_FROM_VM);
    Cvar_RegisterForVm(nullptr, "vm_other", "1", 0, CVAR_HIDDEN_FROM_VM);
    Line("set user_made 1");
    // Moves the values away from both default and command line, so a restart that did nothing
    // would be noticed.
    for (const char *n : {"rconPassword", "other", "cl_made", "vm_set", "vm_other"})
        Cvar_Assign(n, "changed");
    Line("slots 16"); // waits for the next map
    const struct {
        const char *command;
        bool deletesModuleCvars;
    } restarts[] = {{"cvar_restart", false}, {nullptr, true}};
    // The second round continues from the state the first one left. What it adds is the deletion
    // of module cvars: "vm_other" goes, while "vm_set" stays with 3 because the command line names
    // it.
    for (const auto &r : restarts) {
        SCOPED_TRACE(r.command ? r.command : "game change");
        if (r.command)
            Line(r.command);
        else
            Cvar_ResetAll(true);
        EXPECT_STREQ(Cvar_StringValue("rconPassword"), "from-cmdline");
        EXPECT_STREQ(Cvar_StringValue("slots"), "64");
        EXPECT_EQ(Cvar_Find("slots")->latched, nullptr) << "the next map would take another slot count";
        EXPECT_STREQ(Cvar_StringValue("cl_made"), "7");
        EXPECT_STREQ(Cvar_StringValue("vm_set"), "3");
        EXPECT_STREQ(Cvar_StringValue("other"), "d");
        EXPECT_EQ(Cvar_Find("user_made"), nullptr);
        if (r.deletesModuleCvars)
            EXPECT_EQ(Cvar_Find("vm_other"), nullptr);
        else
            EXPECT_STREQ(Cvar_StringValue("vm_other"), "1");
    }
    static char none[] = "";
    // The split command line is shared by the whole process, so an empty one replaces it before
    // other tests run.
    Com_SplitCommandLine(none);
}

} // namespace
