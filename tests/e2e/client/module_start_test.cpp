// Modules that start or fail at start-up: content with only native libraries plays with the default
// settings, and a module that fails still leaves the command line to run and tells the player the fix.
#include "client_process.h"
#include "server_process.h"
#include "testclient.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../vt_testfiles.h"

namespace {

// An install with the native modules, the renderer and the map, and no bytecode image.
std::string NativeOnlyBase() {
    std::string base = VT_TestTempDir("vt-e2e-native");
    EXPECT_FALSE(base.empty());
    const std::string from = std::string(SV_CONTENT_DIR) + "/vtmod/";
    std::filesystem::create_directories(base + "/vtmod/maps");
    for (const char *f : {"default.cfg", "uix86_64.so", "cgamex86_64.so", "vagamex86_64.so",
                          "vantrix_tdg_opengl_x86_64.so", "maps/svtest.bsp"})
        std::filesystem::create_symlink(from + f, base + "/vtmod/" + f);
    return base;
}

const std::vector<std::string> QUIET = {"+set", "r_headless", "1", "+set", "com_skipKrellLogo", "1",
                                        "+set", "com_introplayed", "1"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(ModuleStart, NativeOnlyContentPlaysWithTheDefaultSettings) {
    std::string base = NativeOnlyBase();
    clientProcess_t cp;
    // CP_Start asks for the native game; the defaults of all three ask for bytecode, and sv_pure is 1: the
    // player's own local server runs the modules installed here.
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "fs_basepath", base, "+set", "vm_game", "2", "+map", "svtest"})));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame: in game", 30000)) << CP_Stop(&cp);
    ASSERT_TRUE(CP_WaitInGame(&cp, 30000)) << CP_Stop(&cp);
    for (const char *said : {"No vm/ui.vvm: loading the native library vtmod/uix86_64.so instead (vm_ui 0 chooses it)",
                             "No vm/vagame.vvm: loading the native library vtmod/vagamex86_64.so instead",
                             "No vm/cgame.vvm: loading the native library vtmod/cgamex86_64.so instead",
                             "testgame: start svtest",
                             // Players from other machines could not join this server: it says so.
                             "WARNING: sv_pure is set, but no package holds vm/cgame.vvm or vm/ui.vvm"})
        EXPECT_NE(cp.out.find(said), std::string::npos) << said << "\n" << cp.out;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("VM_Create"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unpure client"), std::string::npos) << out;
}

// The dedicated server with the same content starts its map with its defaults and tells its operator that
// pure clients need bytecode; a player with the same content who joins it is told the fix, and joins once
// the server is no longer pure.
TEST(ModuleStart, ADedicatedServerWithANativeGameStartsItsMapAndNamesTheFixForPureClients) {
    std::string base = NativeOnlyBase();
    struct serverCase_t {
        const char *what;
        std::vector<std::string> args;
        bool pure;
    } cases[] = {
        {"at the defaults", {"+set", "fs_basepath", base, "+set", "vm_game", "2"}, true},
        {"with sv_pure 0", {"+set", "fs_basepath", base, "+set", "vm_game", "2", "+set", "sv_pure", "0"}, false},
    };
    for (const serverCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        serverProcess_t sp;
        ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", c.args, false)) << SP_Stop(&sp);
        const int end = SP_NowMs() + 30000;
        while (SP_Log(&sp).find("testgame: start svtest") == std::string::npos && SP_NowMs() < end)
            usleep(100 * 1000);
        clientProcess_t cp;
        ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "fs_basepath", base, "+connect",
                                               "127.0.0.1:" + std::to_string(sp.port)})));
        if (c.pure) {
            // The interface restarts first for the server's gamestate, and is the first to fail.
            EXPECT_TRUE(CP_WaitFor(&cp,
                                   "VM_Create on UI failed: no vm/ui.vvm in the pure server's packages, and a pure "
                                   "server runs no native library: the server needs sv_pure 0 for content without "
                                   "bytecode",
                                   30000))
                << cp.out;
            // And the player is back at the menu, with the interface running again.
            EXPECT_TRUE(CP_WaitFor(&cp, "ui: start connecting 0", 30000, cp.out.find("VM_Create on UI failed")))
                << cp.out;
            // A player whose client has bytecode of its own is refused by the server, which names the fix.
            auto tc = std::make_unique<testClient_t>();
            ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
            EXPECT_FALSE(TC_Join(tc.get(), "\\name\\bytecoder", 5000));
            TC_Close(tc.get());
        } else {
            EXPECT_TRUE(CP_WaitInGame(&cp, 30000)) << cp.out;
            EXPECT_NE(cp.out.find("No vm/cgame.vvm: loading the native library vtmod/cgamex86_64.so instead"),
                      std::string::npos)
                << cp.out;
        }
        std::string out = CP_Stop(&cp);
        std::string log = SP_Stop(&sp);
        EXPECT_NE(log.find("No vm/vagame.vvm: loading the native library vtmod/vagamex86_64.so"), std::string::npos)
            << log;
        EXPECT_NE(log.find("testgame: start svtest"), std::string::npos) << log;
        EXPECT_EQ(log.find("VM_Create on game failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("bytecoder Unpure client detected. Invalid .PKV files referenced! This server's packages "
                           "hold no bytecode: it needs sv_pure 0") != std::string::npos,
                  c.pure)
            << log;
        EXPECT_EQ(log.find("WARNING: sv_pure is set, but no package holds vm/cgame.vvm or vm/ui.vvm: pure clients "
                           "need the client game and the interface as bytecode from the server's packages, so no "
                           "other machine can join; set sv_pure 0 to let clients run their own modules") !=
                      std::string::npos,
                  c.pure)
            << log;
    }
}

// A module that does not start: the player reads what failed and what to do, and what the command line
// asks for after it still runs.
TEST(ModuleStart, AFailedModuleLeavesTheCommandLineAndSaysTheFix) {
    struct failure_t {
        const char *what;
        std::vector<std::string> args;
        const char *said;
    };
    std::string native = NativeOnlyBase();
    std::string none = VT_TestTempDir("vt-e2e-nomod");
    ASSERT_FALSE(none.empty());
    std::filesystem::create_directories(none + "/vtmod");
    for (const char *f : {"default.cfg", "vantrix_tdg_opengl_x86_64.so"})
        std::filesystem::create_symlink(std::string(SV_CONTENT_DIR) + "/vtmod/" + f, none + "/vtmod/" + f);
    const failure_t failures[] = {
        {"a refused image beside the native library",
         {"+set", "vm_ui", "2"},
         "VM_Create on UI failed: vm/ui.vvm was refused (see above); the native library vtmod/uix86_64.so is "
         "there: set vm_ui 0"},
        {"an image whose bss asks for a gigabyte",
         {"+set", "vm_ui", "2"},
         "VM_Create on UI failed: vm/ui.vvm was refused (see above); the native library vtmod/uix86_64.so is "
         "there: set vm_ui 0"},
        {"no module at all",
         {"+set", "fs_basepath", none},
         "VM_Create on UI failed: neither vm/ui.vvm nor the native library vtmod/uix86_64.so was found"},
        {"only the native library, which fs_restrict forbids",
         {"+set", "fs_basepath", native, "+set", "fs_restrict", "1"},
         "VM_Create on UI failed: no vm/ui.vvm, and fs_restrict forbids the native library vtmod/uix86_64.so: set "
         "fs_restrict 0"},
    };
    for (const failure_t &f : failures) {
        SCOPED_TRACE(f.what);
        clientProcess_t cp;
        cp.home = VT_TestTempDir("vt-e2e-modfail");
        std::filesystem::create_directories(cp.home + "/vtmod");
        // The images of the first two cases, refused by the loader.
        std::string image = "not a module image";
        if (!strcmp(f.what, "an image whose bss asks for a gigabyte")) {
            image = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/vm/ui.vvm");
            ASSERT_GT(image.size(), 36u);
            const uint32_t bss = 1u << 30; // the header's eighth word, little-endian
            for (int i = 0; i < 4; i++)
                image[28 + i] = (char)(bss >> (8 * i));
        }
        if (f.args[1] == "vm_ui") {
            ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/broken.pkv", zipw::Build({zipw::Entry("vm/ui.vvm", image)})));
        }
        ASSERT_TRUE(CP_Start(&cp, With(With(QUIET, f.args), {"+echo", "command line ran", "+echo", "and on"})));
        EXPECT_TRUE(CP_WaitFor(&cp, "and on", 30000)) << CP_Stop(&cp);
        EXPECT_NE(cp.out.find("command line ran"), std::string::npos) << cp.out;
        EXPECT_NE(cp.out.find(f.said), std::string::npos) << cp.out;
        std::string out = CP_Stop(&cp);
        EXPECT_EQ(out.find("Sys_Error"), std::string::npos) << out;
    }
}

// A module's write of code or of a script the engine runs is refused to the module: the program goes on,
// nothing is created, and the next start is the same.
TEST(ModuleStart, AModulesForbiddenWriteIsRefusedAndTheProgramGoesOn) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "vm_ui", "0"})));
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: start", 30000)) << CP_Stop(&cp);
    for (const char *name : {"x.so", "default.cfg", "autoexec.cfg", "vm/ui.vvm"}) {
        size_t mark = cp.out.size();
        CP_Type(&cp, std::string("uiwrite ") + name);
        EXPECT_TRUE(CP_WaitFor(&cp, std::string("ui: write ") + name + " gave -1 handle 0", 10000, mark))
            << CP_Plain(cp.out.substr(mark));
        EXPECT_NE(cp.out.find("refused a module's write of '" + std::string(name) + "'", mark), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(cp.home + "/vtmod/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(cp.home + "/vtmod/modfiles/ui/" + name)) << name;
    }
    size_t mark = cp.out.size();
    CP_Type(&cp, "uiwrite notes.txt");
    EXPECT_TRUE(CP_WaitFor(&cp, "ui: write notes.txt gave 0 handle 1", 10000, mark)) << CP_Plain(cp.out.substr(mark));
    EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/modfiles/ui/notes.txt"), "written");
    EXPECT_FALSE(std::filesystem::exists(cp.home + "/vtmod/notes.txt")) << "outside the module's own folder";
    CP_Type(&cp, "echo still  running");
    EXPECT_TRUE(CP_WaitFor(&cp, "still running", 10000, mark)) << CP_Stop(&cp);
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("Not allowed to manipulate"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sys_Error"), std::string::npos) << out;
}

} // namespace
