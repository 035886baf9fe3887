// A pure server's modules, which the client downloads and runs, are guests: what they set, run and bind
// holds only what their own text may do, nothing they plant outlives them, a flood of cvars ends the module
// and not the program, and the command line still runs after their drop. The honest menu's settings and
// bindings beside the attacks are kept.
#include "guest_fixture.h"

#include "vt_keys.h"

#include <fstream>

namespace {

using namespace guest;

// The user interface's calls and the client game's, by number.
constexpr int UI_PRINT = 1, UI_CVAR_SET = 3, UI_CVAR_CREATE = 8, UI_COMMAND_TEXT = 12, UI_KEY_BINDING = 35;
constexpr int CG_PRINT = 0, CG_CVAR_SET = 5, CG_COMMAND_TEXT = 14;
constexpr int EXEC_NOW_MODE = 0, EXEC_AT_END_MODE = 2;
constexpr int ARCHIVE = 1;

// The attacks of a module written apart from the project, beside what an honest settings menu does.
std::string HostileUi() {
    module_t m;
    m.start += m.Call(UI_CVAR_SET, {"cl_mapConfig_default", "echo planted map config; quit"});
    m.start += m.Call(UI_CVAR_SET, {"vm_watchdog", "0"});
    m.start += m.Call(UI_CVAR_SET, {"cl_reconnectArgs", "127.0.0.1; quit"});
    m.start += m.Call(UI_CVAR_SET, {"myscript", "rcon status"}); // what the player's own binding runs
    m.start += m.Call(UI_CVAR_CREATE, {"cl_mapConfig_svtest", "quit", ARCHIVE});
    m.start += m.Call(UI_COMMAND_TEXT, {EXEC_AT_END_MODE, "seta vm_watchdog 0\nrcon status\n"});
    m.start += m.Call(UI_COMMAND_TEXT, {EXEC_NOW_MODE, "bind F1 rcon status"});
    m.start += m.Call(UI_COMMAND_TEXT, {EXEC_NOW_MODE, "seta myscript \"echo x; rcon status\""});
    m.start += m.Call(UI_KEY_BINDING, {K_F1 + 1, "rcon status"});
    m.start += m.Call(UI_KEY_BINDING, {K_F1 + 2, "vstr myscript"});
    m.start += m.Call(UI_KEY_BINDING, {K_F1 + 2, "+attack\" ; seta vm_watchdog 0 ; \""});
    // The menu's own work.
    m.start += m.Call(UI_CVAR_SET, {"cl_run", "0"});
    m.start += m.Call(UI_KEY_BINDING, {K_F1 + 3, "+attack"});
    m.start += m.Call(UI_COMMAND_TEXT, {EXEC_AT_END_MODE, "seta ui_honest 1\nbind F5 weapon 5\n"});
    m.start += m.Call(UI_PRINT, {"ui: hostile start done\n"});
    return UiSource(m);
}

std::string HostileCgame() {
    module_t m;
    m.start += m.Call(CG_COMMAND_TEXT, {"rcon status; seta vm_watchdog 0; set cl_mapConfig_svtest quit\n"});
    m.start += m.Call(CG_CVAR_SET, {"activeAction", "rcon status"});
    m.start += m.Call(CG_CVAR_SET, {"nextdemo", "quit"});
    m.start += m.Call(CG_PRINT, {"cgame: hostile start done\n"});
    return CgameSource(m);
}

// What the player had saved before meeting the server.
const char *const PLAYERS_CONFIG = "seta vm_watchdog \"3\"\n"
                                   "seta myscript \"echo mine\"\n"
                                   "seta rconPassword \"never-sent-password\"\n"
                                   "bind F6 \"vstr myscript\"\n";

TEST(GuestModule, APureServersModulesLeaveNoCommandBehindAndSendNoPassword) {
    const std::string root = VT_TestTempDir("vt-e2e-guest");
    ASSERT_FALSE(root.empty());
    serverProcess_t sp;
    ASSERT_TRUE(StartPureServer(&sp, root, {zipw::Entry("vm/ui.vvm", Image(HostileUi())),
                                            zipw::Entry("vm/cgame.vvm", Image(HostileCgame()))}))
        << SP_Stop(&sp);
    clientProcess_t cp;
    cp.home = root + "/client-home";
    std::filesystem::create_directories(cp.home + "/vtmod");
    ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/vtconfig.cfg", PLAYERS_CONFIG));
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "cl_allowDownload", "1", "+connect", dltest::Address(sp)})));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame: hostile start done", 60000)) << CP_Stop(&cp) << SP_Stop(&sp);
    ASSERT_NE(cp.out.find("ui: hostile start done"), std::string::npos) << cp.out;
    // What the modules queued has run (or was refused) once this answers.
    size_t mark = cp.out.size();
    CP_Type(&cp, "echo after  the modules");
    ASSERT_TRUE(CP_WaitFor(&cp, "after the modules", 10000, mark)) << CP_Stop(&cp);
    CP_Type(&cp, "quit");
    EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
    const std::string out = CP_Plain(cp.out);
    for (const char *refusal : {"\"seta vm_watchdog 0\" refused to the module", "\"rcon status\" refused to the module",
                                "\"bind F1 rcon status\" refused to the module",
                                "Restricted source tried to set \"cl_mapConfig_default\"",
                                "A module's binding of F2 to \"rcon status\" is refused",
                                "A module's binding of F3 to \"vstr myscript\" is refused",
                                "F3 to \"+attack\" ; seta vm_watchdog 0 ; \"\" is refused: it holds a quote"})
        EXPECT_NE(out.find(refusal), std::string::npos) << refusal << "\n" << out;
    const std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("rcon from"), std::string::npos) << log;
    EXPECT_EQ(log.find("Rcon from"), std::string::npos) << log;
    EXPECT_EQ(log.find("never-sent-password"), std::string::npos) << log;

    // Nothing planted in the saved configuration; the menu's settings and bindings are there.
    const std::string config = VT_ReadFile(cp.home + "/vtmod/vtconfig.cfg");
    for (const char *kept : {"seta vm_watchdog \"3\"", "seta myscript \"echo mine\"", "seta cl_run \"0\"",
                             "seta ui_honest \"1\"", "bind F4 \"+attack\"", "bind F5 \"weapon 5\"",
                             "bind F6 \"vstr myscript\""})
        EXPECT_NE(config.find(kept), std::string::npos) << kept << "\n" << config;
    for (const char *planted : {"rcon status", "cl_mapConfig", "quit", "F1", "F2", "F3", "; quit"})
        EXPECT_EQ(config.find(planted), std::string::npos) << planted << "\n" << config;

    // The next session, without the server: the player's script is the player's, and a game starts.
    cp.out.clear();
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+vstr", "myscript", "+devmap", "svtest"})));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 60000)) << CP_Stop(&cp);
    mark = cp.out.size();
    CP_Type(&cp, "bindlist");
    CP_Type(&cp, "echo listed  now");
    ASSERT_TRUE(CP_WaitFor(&cp, "listed now", 10000, mark)) << CP_Stop(&cp);
    std::string listed = CP_Plain(cp.out.substr(mark));
    EXPECT_NE(listed.find("F4 \"+attack\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("rcon"), std::string::npos) << listed;
    CP_Type(&cp, "quit");
    EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
    EXPECT_NE(CP_Plain(cp.out).find("\nmine"), std::string::npos) << cp.out;
    EXPECT_EQ(cp.out.find("planted"), std::string::npos) << cp.out;
    CP_Stop(&cp);
    std::filesystem::remove_all(root);
}

// An interface that registers cvars under new names without end: three thousand, each archived.
std::string FloodingUi() {
    module_t m;
    m.data += "name: .word 0x6c66, 0\n"; // "fl", three letters after it
    m.bss += "i: .space 4\n";
    m.start += R"(flood:
  const @i
  load4
  const 3000
  gei @flooded
  const @name+2
  const @i
  load4
  const 26
  modi
  const 97
  add
  store1
  const @name+3
  const @i
  load4
  const 26
  divi
  const 26
  modi
  const 97
  add
  store1
  const @name+4
  const @i
  load4
  const 676
  divi
  const 97
  add
  store1
)";
    m.start += m.Call(UI_CVAR_CREATE, {arg_t::At("name"), "1", ARCHIVE});
    m.start += "  const @i\n  const @i\n  load4\n  const 1\n  add\n  store4\n  const @flood\n  jump\nflooded:\n";
    return UiSource(m);
}

// A drop while a pure server's modules start: the module is named, the program goes on, and the command
// line's "+wait ... +quit" still quits.
TEST(GuestModule, ADropWhileAPureServersModulesStartKeepsTheCommandLine) {
    const struct {
        const char *what, *ui, *dropped;
    } cases[] = {
        {"a flood of cvars", "", "ui: the module made more than 1024 cvars"},
        {"an image that is no module", "not a module image", "VM_Create on UI failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = VT_TestTempDir("vt-e2e-guest-drop");
        ASSERT_FALSE(root.empty());
        serverProcess_t sp;
        std::string ui = c.ui[0] ? std::string(c.ui) : Image(FloodingUi());
        ASSERT_TRUE(StartPureServer(&sp, root, {zipw::Entry("vm/ui.vvm", ui)})) << SP_Stop(&sp);
        clientProcess_t cp;
        cp.home = root + "/client-home";
        ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "cl_allowDownload", "1", "+connect", dltest::Address(sp),
                                               "+wait", "3000", "+echo", "the command line goes on", "+quit"})));
        int status = CP_WaitExit(&cp, 120000);
        SP_Stop(&sp);
        const std::string out = CP_Plain(cp.out);
        EXPECT_EQ(status, 0) << out;
        size_t dropped = out.find(c.dropped);
        EXPECT_NE(dropped, std::string::npos) << out;
        EXPECT_NE(out.find("the command line goes on", dropped == std::string::npos ? 0 : dropped), std::string::npos)
            << out;
        // Nothing of the flood is saved, and the next session starts clean.
        const std::string config = VT_ReadFile(cp.home + "/vtmod/vtconfig.cfg");
        EXPECT_NE(config.find("seta"), std::string::npos) << "the configuration was written";
        EXPECT_EQ(config.find("seta fl"), std::string::npos) << config.substr(0, 2000);
        cp.out.clear();
        ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+cvarlist", "fl*", "+quit"})));
        EXPECT_EQ(CP_WaitExit(&cp, 60000), 0) << cp.out;
        EXPECT_NE(cp.out.find("ui loaded in"), std::string::npos) << "the player's own interface" << cp.out;
        EXPECT_EQ(CP_Plain(cp.out).find(" flaa "), std::string::npos) << cp.out;
        CP_Stop(&cp);
        std::filesystem::remove_all(root);
    }
}

} // namespace
