// Where a bytecode module's image came from decides what it may change. The same interface, from a package
// or folder of the player's own installation, is the player's menu: it switches the game folder, sets the
// download and purity options, and what it set is kept. From a pure server's package in the download folder
// it is a guest, and all of that is refused. Its ordinary work fits the budgets every module keeps.
#include "guest_fixture.h"

#include <fstream>

namespace {

using namespace guest;

// The user interface's calls, by number.
constexpr int UI_PRINT = 1, UI_CVAR_SET = 3, UI_COMMAND_TEXT = 12, UI_FS_OPEN = 13, UI_FS_READ = 14,
              UI_FS_WRITE = 15, UI_FS_CLOSE = 16, UI_SHADER = 18, UI_SOUND = 31, UI_CVAR_REGISTER = 50;
constexpr int EXEC_AT_END_MODE = 2, ARCHIVE = 1, READ_MODE = 0, WRITE_MODE = 1;

// `body` run `count` times, each time with the run's number written as three letters (aaa, baa, ...) at
// `name` + `at` when a name is given.
std::string Numbered(module_t &m, const std::string &loop, int count, const std::string &name, int at,
                     const std::string &body) {
    const std::string counter = loop + "Count";
    m.bss += counter + ": .space 4\n";
    std::string code = "  const @" + counter + "\n  const 0\n  store4\n" + loop + ":\n";
    for (int j = 0, scale = 1; j < 3 && !name.empty(); j++, scale *= 26)
        code += "  const @" + name + "+" + std::to_string(at + j) + "\n  const @" + counter + "\n  load4\n  const " +
                std::to_string(scale) + "\n  divi\n  const 26\n  modi\n  const 97\n  add\n  store1\n";
    return code + body + "  const @" + counter + "\n  const @" + counter + "\n  load4\n  const 1\n  add\n  store4\n" +
           "  const @" + counter + "\n  load4\n  const " + std::to_string(count) + "\n  lti @" + loop + "\n";
}

// What a real interface does as it starts: hundreds of settings of its own, its sounds and pictures, its
// files read one after another and its saved state written.
std::string OrdinaryStart(module_t &m) {
    m.bss += "mirror: .space 272\nhandle: .space 4\nscratch: .space 64\n";
    const std::string cvar = m.Text("ui_oaaa"), sound = m.Text("sound/menu/aaa.wav"), shader = m.Text("menu/art/aaa");
    std::string code = Numbered(m, "cvars", 600, cvar, 4, m.Call(UI_CVAR_REGISTER, {arg_t::At("mirror"), arg_t::At(cvar.c_str()), "1", ARCHIVE}));
    code += Numbered(m, "sounds", 60, sound, 11, m.Call(UI_SOUND, {arg_t::At(sound.c_str())}));
    code += Numbered(m, "shaders", 300, shader, 9, m.Call(UI_SHADER, {arg_t::At(shader.c_str())}));
    code += Numbered(m, "reads", 40, "", 0,
                     m.Call(UI_FS_OPEN, {"default.cfg", arg_t::At("handle"), READ_MODE}) +
                         "  const @scratch\n  arg 8\n  const 16\n  arg 12\n  const @handle\n  load4\n  arg 16\n"
                         "  .syscall " + std::to_string(UI_FS_READ) + "\n  pop\n"
                         "  const @handle\n  load4\n  arg 8\n  .syscall " + std::to_string(UI_FS_CLOSE) + "\n  pop\n");
    code += m.Call(UI_FS_OPEN, {"save/menu.dat", arg_t::At("handle"), WRITE_MODE});
    code += "  const @" + m.Text("menu v1") + "\n  arg 8\n  const 7\n  arg 12\n  const @handle\n  load4\n  arg 16\n"
            "  .syscall " + std::to_string(UI_FS_WRITE) + "\n  pop\n";
    code += "  const @handle\n  load4\n  arg 8\n  .syscall " + std::to_string(UI_FS_CLOSE) + "\n  pop\n";
    return code + m.Call(UI_PRINT, {"ui: menu ready\n"});
}

// One system call of a menu's choice.
struct call_t {
    int number;
    std::vector<arg_t> args;
};

// The interface whose console command (any the engine does not know) is the menu's choice, made as its
// menu makes it: through the cvar call and the command text.
std::string MenuUi(const std::vector<call_t> &choice) {
    module_t m;
    m.start = OrdinaryStart(m);
    for (const call_t &c : choice)
        m.command += m.Call(c.number, c.args);
    m.command += m.Call(UI_PRINT, {"ui: menu done\n"}) + "  const 1\n  leave 32\n";
    return Image(UiSource(m));
}

struct menu_t {
    const char *what;
    std::vector<call_t> choice;
    const char *asked, *shown;              // a console line after the choice, and what the player's module leaves it saying
    std::vector<const char *> kept, refused; // kept in the saved configuration; the refusals to a guest
};

const menu_t MENUS[] = {
    {"the mods menu",
     {{UI_CVAR_SET, {"fs_game", "othermod"}}, {UI_COMMAND_TEXT, {EXEC_AT_END_MODE, "game_restart othermod\n"}}},
     "fs_game",
     "\"fs_game\" is:\"othermod",
     {},
     {"Restricted source tried to set \"fs_game\" to \"othermod\"",
      "ui: \"game_restart othermod\" refused to the module: the command is the player's alone"}},
    {"the download option and the start-server menu",
     {{UI_CVAR_SET, {"cl_allowDownload", "0"}},
      {UI_COMMAND_TEXT, {EXEC_AT_END_MODE, "seta sv_pure 0\nseta vm_watchdog 0\n"}}},
     "sv_pure",
     "latched: \"0\"", // it takes effect at the next map
     {"seta cl_allowDownload \"0\"", "seta sv_pure \"0\"", "seta vm_watchdog \"0\""},
     {"Restricted source tried to set \"cl_allowDownload\" to \"0\"",
      "ui: \"seta sv_pure 0\" refused to the module: the cvar is the engine's own",
      "ui: \"seta vm_watchdog 0\" refused to the module: the cvar is the engine's own"}},
};

enum where_t { HOME_PACKAGE, BASE_PACKAGE, HOME_LOOSE, DOWNLOADED_NOW, DOWNLOADED_BEFORE };
struct origin_t {
    const char *what;
    where_t where;
    bool guest;
};
const origin_t ORIGINS[] = {
    {"a package in the player's home folder", HOME_PACKAGE, false},
    {"a package in the base folder", BASE_PACKAGE, false},
    {"a loose file in the player's home folder", HOME_LOOSE, false},
    {"a pure server's package, downloaded now", DOWNLOADED_NOW, true},
    {"a pure server's package, downloaded before", DOWNLOADED_BEFORE, true},
};

// Puts the interface where the origin says and starts the client (and the pure server) there.
bool StartAt(const origin_t &o, const std::string &root, const std::string &ui, serverProcess_t *sp,
             clientProcess_t *cp) {
    namespace fs = std::filesystem;
    cp->home = root + "/client-home";
    cp->env = {"SDL_AUDIODRIVER=dummy"};
    fs::create_directories(cp->home + "/vtmod");
    fs::create_directories(cp->home + "/othermod");
    std::vector<std::string> args = QUIET;
    const std::string package = zipw::Build({zipw::Entry("vm/ui.vvm", ui)});
    switch (o.where) {
    case HOME_PACKAGE:
        return VT_WriteFile(cp->home + "/vtmod/zmenu.pkv", package) && CP_Start(cp, args);
    case BASE_PACKAGE: {
        const std::string base = BaseWith(root, {});
        return VT_WriteFile(base + "/vtmod/zmenu.pkv", package) &&
               CP_Start(cp, With(args, {"+set", "fs_basepath", base}));
    }
    case HOME_LOOSE: {
        fs::create_directories(cp->home + "/vtmod/vm");
        return VT_WriteFile(cp->home + "/vtmod/vm/ui.vvm", ui) &&
               CP_Start(cp, With(args, {"+set", "fs_basepath", BaseWith(root, {})}));
    }
    case DOWNLOADED_NOW:
    case DOWNLOADED_BEFORE:
        break;
    }
    if (!StartPureServer(sp, root, {zipw::Entry("vm/ui.vvm", ui), zipw::Entry("vm/cgame.vvm", Image(CgameSource({})))}))
        return false;
    if (o.where == DOWNLOADED_BEFORE) {
        fs::create_directories(cp->home + "/vtmod/download");
        fs::copy_file(root + "/server-home/vtmod/svtest.pkv", cp->home + "/vtmod/download/svtest.pkv");
    }
    return CP_Start(cp, With(args, {"+set", "cl_allowDownload", "1", "+connect", dltest::Address(*sp)}));
}

// The budgets' lines: none is met by the interface's ordinary work.
const char *const OVER_BUDGET[] = {"all it may", "reached their budget", "over their budget", "more than 1024 cvars",
                                   "no cvar slots", "was stopped", "held the game"};

void RunMenu(const menu_t &menu) {
    const std::string ui = MenuUi(menu.choice);
    for (const origin_t &o : ORIGINS) {
        SCOPED_TRACE(o.what);
        const std::string root = VT_TestTempDir("vt-e2e-trust");
        ASSERT_FALSE(root.empty());
        serverProcess_t sp;
        clientProcess_t cp;
        ASSERT_TRUE(StartAt(o, root, ui, &sp, &cp)) << SP_Stop(&sp);
        ASSERT_TRUE(CP_WaitFor(&cp, "ui: menu ready", 60000)) << CP_Stop(&cp) << SP_Stop(&sp);
        size_t mark = cp.out.size();
        CP_Type(&cp, "ui_menu");
        ASSERT_TRUE(CP_WaitFor(&cp, "ui: menu done", 20000, mark)) << CP_Stop(&cp) << SP_Stop(&sp);
        // What the menu queued has run once this answers (a restart of the game folder included).
        CP_Type(&cp, "echo after  the menu");
        ASSERT_TRUE(CP_WaitFor(&cp, "after the menu", 60000, mark)) << CP_Stop(&cp) << SP_Stop(&sp);
        const size_t asked = cp.out.size();
        CP_Type(&cp, menu.asked);
        CP_Type(&cp, "echo asked  now");
        ASSERT_TRUE(CP_WaitFor(&cp, "asked now", 20000, asked)) << CP_Stop(&cp) << SP_Stop(&sp);
        const std::string answer = CP_Plain(cp.out.substr(asked));
        CP_Type(&cp, "quit");
        EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
        SP_Stop(&sp);
        const std::string out = CP_Plain(cp.out);
        EXPECT_EQ(answer.find(menu.shown) != std::string::npos, !o.guest) << answer;
        for (const char *refusal : menu.refused)
            EXPECT_EQ(out.find(refusal) != std::string::npos, o.guest) << refusal << "\n" << out;
        if (!o.guest) {
            EXPECT_EQ(out.find("Restricted source"), std::string::npos) << out;
            EXPECT_EQ(out.find("refused to the module"), std::string::npos) << out;
        }
        const std::string config = VT_ReadFile(cp.home + "/vtmod/vtconfig.cfg");
        for (const char *kept : menu.kept)
            EXPECT_EQ(config.find(kept) != std::string::npos, !o.guest) << kept << "\n" << config;
        for (const char *over : OVER_BUDGET)
            EXPECT_EQ(out.find(over), std::string::npos) << over << "\n" << out;
        EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/modfiles/ui/save/menu.dat"), "menu v1");
        std::filesystem::remove_all(root);
    }
}

TEST(ModuleTrust, ThePlayersOwnMenuSwitchesTheGameFolderAndAGuestsIsRefused) { RunMenu(MENUS[0]); }

TEST(ModuleTrust, ThePlayersOwnMenuKeepsTheDownloadAndPuritySettingsAndAGuestsIsRefused) { RunMenu(MENUS[1]); }

} // namespace
