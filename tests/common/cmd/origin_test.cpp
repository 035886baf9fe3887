// Where command text came from: a module's lines are held to what a downloaded module may do, and so is
// everything they queue; what a module leaves behind runs only what its own text could; chains that run
// themselves end; the command line's text outlives an error.
#include "cmd_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace cmd_test;

namespace {

constexpr int CGAME = 1; // a module slot, as the client's hosts pass it

int secretRuns;
void Secret_f() { secretRuns++; }
int counted;
void Count_f() { counted++; }

class Origin : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // What the client and the shell register with their rules.
        Cmd_AddCommand("secret", Secret_f);
        Cmd_SetModuleRule("secret", CMD_MODULE_REFUSED);
        Cmd_AddCommand("n", Count_f);
        Cvar_Get("vm_watchdog", "5", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
        Cvar_Get("cl_mapConfig_default", "", CVAR_ARCHIVE);
        Cvar_Get("r_mode", "-2", CVAR_ARCHIVE);
        Cvar_Get("cl_allowDownload", "1", CVAR_ARCHIVE);
        secretRuns = counted = 0;
        TakeOutput();
    }
    static void RunAsModule(const std::string &text) {
        {
            cmdOriginScope_t origin(Cmd_ModuleOrigin(CGAME, "cgame"));
            Cbuf_AddText(text.c_str());
        }
        Cbuf_Run();
    }
};

struct lineCase_t {
    const char *line;
    bool refusedToModule;
};

// Each line from the player and from a module, with what it changes to show whether it ran.
TEST_F(Origin, AModulesLinesAreHeldToWhatAModuleMayDo) {
    const lineCase_t cases[] = {
        {"seta vm_watchdog 0", true},
        {"set vm_watchdog 0", true},
        {"vm_watchdog 0", true},
        {"toggle vm_watchdog", true},
        {"reset vm_watchdog", true},
        {"varfunc add cl_allowDownload 1", true},
        {"set fs_game evil", true},
        {"seta cl_mapConfig_default quit", true},
        {"set cl_mapConfig_svtest quit", true},
        {"set nextmap quit", true},
        {"set rconAddress 10.0.0.1", true},
        {"secret", true},
        // The player's own cvar that a vstr may run later gets only what a module's text could run.
        {"seta myscript secret", true},
        {"seta myscript \"echo a ; secret\"", true},
        {"seta myscript seta vm_watchdog 0", true},
        {"toggle myscript a secret", true},
        // What a settings menu does.
        {"seta r_mode 3", false},
        {"seta myscript weapon 5", false},
        {"seta cg_fov 110", false},
        {"echo menu", false},
        {"n", false},
    };
    for (const lineCase_t &c : cases) {
        for (bool module : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (module ? ", from a module" : ", from the player"));
            Cvar_Assign("vm_watchdog", "3");
            Cvar_Assign("r_mode", "-2");
            Cvar_Assign("cl_allowDownload", "1");
            for (const char *name : {"myscript", "cg_fov", "fs_game", "nextmap", "rconAddress", "cl_mapConfig_svtest"})
                if (cvarEntry_t *v = Cvar_Find(name))
                    Cvar_Delete(v);
            Cvar_Assign("cl_mapConfig_default", "");
            secretRuns = counted = 0;
            TakeOutput();
            if (module)
                RunAsModule(std::string(c.line) + "\n");
            else
                Run(std::string(c.line) + "\n");
            std::string out = TakeOutput();
            bool refused = module && c.refusedToModule;
            EXPECT_EQ(out.find("refused to the module") != std::string::npos, refused) << out;
            bool changed = strcmp(Cvar_StringValue("vm_watchdog"), "3") || strcmp(Cvar_StringValue("r_mode"), "-2") ||
                           strcmp(Cvar_StringValue("cl_allowDownload"), "1") ||
                           Cvar_Find("myscript") || Cvar_Find("cg_fov") || Cvar_Find("fs_game") ||
                           Cvar_Find("nextmap") || Cvar_Find("rconAddress") || Cvar_Find("cl_mapConfig_svtest") ||
                           Cvar_StringValue("cl_mapConfig_default")[0] || secretRuns || counted ||
                           out.find("menu") != std::string::npos;
            EXPECT_EQ(changed, !refused);
        }
    }
}

// Text a module's line queues (a vstr's value, a script) runs as the module's, however deep.
TEST_F(Origin, WhatAModulesLineQueuesRunsAsTheModules) {
    Run("set planted \"seta vm_watchdog 0\"\nset outer vstr planted\n");
    RunAsModule("vstr outer\n");
    EXPECT_STREQ(Cvar_StringValue("vm_watchdog"), "5");
    EXPECT_NE(TakeOutput().find("cgame: \"seta vm_watchdog 0\" refused to the module"), std::string::npos);
    // The same text is the player's when the player runs it.
    Run("vstr outer\n");
    EXPECT_STREQ(Cvar_StringValue("vm_watchdog"), "0");

    // Queued in front of the player's text, at the module's chosen place: only its own lines are held.
    Cbuf_AddText("secret\n");
    {
        cmdOriginScope_t origin(Cmd_ModuleOrigin(CGAME, "cgame"));
        Cbuf_Add("secret;n", 0);
    }
    Cbuf_Run();
    EXPECT_EQ(secretRuns, 1);
    EXPECT_EQ(counted, 1);
}

// A module's "cvar_restart" (a defaults menu) resets what it may, not the engine's protections.
TEST_F(Origin, AModulesCvarRestartLeavesTheProtections) {
    Run("seta vm_watchdog 2\nseta r_mode 4\n");
    RunAsModule("cvar_restart\n");
    EXPECT_STREQ(Cvar_StringValue("vm_watchdog"), "2");
    EXPECT_STREQ(Cvar_StringValue("r_mode"), "-2");
    Run("cvar_restart\n");
    EXPECT_STREQ(Cvar_StringValue("vm_watchdog"), "5");
}

struct leaveCase_t {
    const char *text;
    bool refused;
};

TEST_F(Origin, WhatAModuleMayLeaveBehind) {
    const leaveCase_t cases[] = {
        {"+attack", false},
        {"weapon 5", false},
        {"+speed; +moveup", false},
        {"echo hi", false},
        {"seta r_mode 3", false},
        {"set myflag 1", false},
        {"1", false},
        {"secret", true},
        {"echo a;secret", true},
        {"echo a\nsecret", true},
        // Cut where any runner of the text would cut it: the comment hides nothing.
        {"echo //;secret", true},
        {"echo /* x */ secret", true},
        {"say \"a;secret\"", true},
        {"vstr anything", true},
        {"+vstr a b", true},
        {"exec autoexec.cfg", true},
        {"cvar_restart", true},
        {"seta vm_watchdog 0", true},
        {"vm_watchdog 0", true},
        {"set cl_mapConfig_default quit", true},
        {"set later secret", true},
        {"set a set b set c secret", true},
    };
    for (const leaveCase_t &c : cases) {
        const char *why = Cmd_ModuleLeaveRefusal(c.text);
        EXPECT_EQ(why != nullptr, c.refused) << c.text << ": " << (why ? why : "allowed");
    }
}

TEST_F(Origin, ChainsThatRunThemselvesStopWithAMessage) {
    const struct {
        const char *what, *text;
    } chains[] = {
        {"a vstr of itself", "set zz vstr zz\nvstr zz\n"},
        // Two branches at each level: a tree far too large to run, cut by the chain's line budget.
        {"a vstr of itself twice", "set zz \"vstr zz;vstr zz\"\nvstr zz\n"},
    };
    for (const auto &c : chains) {
        SCOPED_TRACE(c.what);
        counted = 0;
        Run(c.text);
        for (int runs = 0; runs < 16 && !Cbuf_IsEmpty(); runs++)
            Cbuf_Run();
        EXPECT_TRUE(Cbuf_IsEmpty());
        std::string out = TakeOutput();
        EXPECT_TRUE(out.find("lies more than 64 commands deep") != std::string::npos ||
                    out.find("65536 commands ran one under another without a wait") != std::string::npos)
            << out.substr(0, 400);
        Run("n\n");
        EXPECT_EQ(counted, 1) << "the buffer runs again";
    }
    // A script that waits between its turns is not a runaway chain.
    Run("set loop \"n;wait;vstr loop\"\nvstr loop\n");
    for (int frame = 0; frame < 200; frame++)
        Cbuf_Run();
    EXPECT_GE(counted, 100);
    EXPECT_EQ(TakeOutput().find("chain"), std::string::npos);
    Cbuf_Reset();
    Cmd_RunLine("wait 0");
}

TEST_F(Origin, ARunTakesABoundedNumberOfLines) {
    std::string text;
    for (int i = 0; i < CBUF_LINES_PER_RUN + 100; i++)
        text += "n;";
    Run(text);
    EXPECT_EQ(counted, CBUF_LINES_PER_RUN);
    EXPECT_NE(TakeOutput().find("the rest waits for the next"), std::string::npos);
    Cbuf_Run();
    EXPECT_EQ(counted, CBUF_LINES_PER_RUN + 100);
}

// "+connect host +wait 500 +quit": what the command line asked for runs after a drop; the rest is gone.
TEST_F(Origin, TheCommandLinesTextOutlivesAnError) {
    {
        cmdOriginScope_t origin(CMD_ORIGIN_COMMAND_LINE);
        Cbuf_AddText("rec first\nwait 2\nrec last\n");
    }
    Cbuf_AddText("rec player's\n");
    Cbuf_Run();
    EXPECT_THROW(Com_RaiseError(ERROR_DROP, "a drop while the modules start"), comAbort_t);
    Com_ResetErrorState();
    Recapture();
    for (int runs = 0; runs < 4; runs++)
        Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"first", "last"}));

    // A line of the command line that fails takes the rest with it, as any failing line does.
    Cmd_AddCommand("fail", [] { Com_RaiseError(ERROR_DROP, "failed on purpose"); });
    {
        cmdOriginScope_t origin(CMD_ORIGIN_COMMAND_LINE);
        Cbuf_AddText("fail\nrec behind\n");
    }
    EXPECT_THROW(Cbuf_Run(), comAbort_t);
    Com_ResetErrorState();
    Recapture();
    EXPECT_TRUE(Cbuf_IsEmpty());
}

// A script runs a line at a time beside the buffer: its lines are as the line that ran it was.
std::map<std::string, std::string> scripts;
bool cut;
void Script_f() {
    const std::string &text = scripts[Cmd_ArgAt(1)];
    if (!Cbuf_RunScript(text.data(), (int)text.size(), &cut))
        Recorded().push_back("refused");
}

TEST_F(Origin, AScriptsLinesAreAsTheLineThatRanIt) {
    Cmd_AddCommand("script", Script_f);
    scripts = {{"menu", "secret\nn\n"}};
    RunAsModule("script menu\n");
    EXPECT_EQ(secretRuns, 0);
    EXPECT_EQ(counted, 1);
    EXPECT_NE(TakeOutput().find("cgame: \"secret\" refused to the module"), std::string::npos);
    Run("script menu\n");
    EXPECT_EQ(secretRuns, 1);
    EXPECT_EQ(counted, 2);

    // Scripts that run themselves are chains like any other.
    for (const char *self : {"n\nscript self\n", "script self\nscript self\n"}) {
        SCOPED_TRACE(self);
        scripts = {{"self", self}};
        Run("script self\n");
        for (int runs = 0; runs < 16 && !Cbuf_IsEmpty(); runs++)
            Cbuf_Run();
        EXPECT_TRUE(Cbuf_IsEmpty());
        std::string out = TakeOutput();
        EXPECT_TRUE(out.find("lies more than 64 commands deep") != std::string::npos ||
                    out.find("65536 commands ran one under another without a wait") != std::string::npos ||
                    std::count(Recorded().begin(), Recorded().end(), "refused") > 0)
            << out.substr(0, 400);
        counted = 0;
        Run("n\n");
        EXPECT_EQ(counted, 1) << "the buffer runs again";
    }
}

// A script the command line ran still runs after a drop from elsewhere, in its place; one the player ran
// is dropped, and says it was cut.
TEST_F(Origin, TheCommandLinesScriptOutlivesAnError) {
    Cmd_AddCommand("script", Script_f);
    scripts = {{"server", "rec first\nwait\nrec second\n"}, {"mine", "rec mine\nwait\nrec never\n"}};
    cut = false;
    {
        cmdOriginScope_t origin(CMD_ORIGIN_COMMAND_LINE);
        Cbuf_AddText("script server\nrec last\n");
    }
    Cbuf_Run();
    EXPECT_THROW(Com_RaiseError(ERROR_DROP, "a drop while the map loads"), comAbort_t);
    Com_ResetErrorState();
    Recapture();
    EXPECT_FALSE(cut);
    for (int runs = 0; runs < 4; runs++)
        Cbuf_Run();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"first", "second", "last"}));

    Recorded().clear();
    Run("script mine\nrec after\n");
    EXPECT_THROW(Com_RaiseError(ERROR_DROP, "a drop while the map loads"), comAbort_t);
    Com_ResetErrorState();
    Recapture();
    EXPECT_TRUE(cut);
    EXPECT_TRUE(Cbuf_IsEmpty());
    EXPECT_EQ(Recorded(), std::vector<std::string>{"mine"});
}

} // namespace
