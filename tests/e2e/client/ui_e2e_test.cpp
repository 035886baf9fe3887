// The program with our user interfaces: the native menu connects to a separate dedicated server and its
// connection screen follows the phases; the client joins a pure server, whose check now covers the
// interface's image; a quit asked for from inside the interface's own call waits for the call to end.
#include <gtest/gtest.h>

#include "client_process.h"
#include "download_fixture.h"
#include "server_process.h"
#include "zipwriter.h"
#include "../../vt_testfiles.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

// Reads the output until the process ends; its exit status, or -1 when it had to be killed.
int WaitExit(clientProcess_t *cp, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        int status = 0;
        if (waitpid(cp->pid, &status, WNOHANG) == cp->pid) {
            CP_WaitFor(cp, "\x01", 200, cp->out.size()); // what it printed last
            cp->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        CP_WaitFor(cp, "\x01", 50, cp->out.size());
    }
    return -1;
}

} // namespace

TEST(UIEndToEnd, TheNativeMenuConnectsToADedicatedServerAndShowsTheProgress) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "vm_ui", "0"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: start connecting 0", 20000)) << CP_Stop(&cp);
    EXPECT_NE(cp.out.find("VM_LoadDLL 'vtmod/uix86_64.so' ok"), std::string::npos) << cp.out;
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: menu 1", 10000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    const std::string address = "127.0.0.1:" + std::to_string(sp.port);
    CP_Type(&cp, "uiconnect " + address);
    // The connection screen sees each phase from the connection record, with the server's name.
    EXPECT_TRUE(CP_WaitFor(&cp, "ui: connection screen phase 3 sends", 10000, mark)) << cp.out.substr(mark);
    EXPECT_NE(cp.out.find("server " + address + " overlay 0", mark), std::string::npos) << cp.out.substr(mark);
    EXPECT_TRUE(CP_WaitFor(&cp, "ui: connection screen phase 4 sends", 10000, mark)) << cp.out.substr(mark);
    EXPECT_TRUE(CP_WaitFor(&cp, "ui: connection screen phase 5 sends", 10000, mark)) << cp.out.substr(mark);
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 20000, mark)) << CP_Stop(&cp) << SP_Stop(&sp);
    std::string out = CP_Stop(&cp);
    SP_Stop(&sp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// A separate server with the default settings is pure: the client's answer names the packages its client
// game and interface came from, and the server lets it in.
TEST(UIEndToEnd, TheClientJoinsASeparatePureServer) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"}, false)) << SP_Log(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+connect", "127.0.0.1:" + std::to_string(sp.port)}));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
    EXPECT_NE(cp.out.find("Connected to a pure server."), std::string::npos) << cp.out;
    std::string out = CP_Stop(&cp);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("Unpure client"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot validate pure client"), std::string::npos) << log;
    EXPECT_EQ(out.find("Unpure client"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// However the quit is reached from the interface's call, the call returns first and the module is then
// stopped as at any quit, never freed under its own frames.
TEST(UIEndToEnd, EveryQuitFromInsideTheInterfacesCallWaitsForTheCallToEnd) {
    // A quoted command name passes the command call's own text test and reaches the quit command inside
    // the call; "vstr" and "exec" queue their text.
    for (const char *text : {"quit", "quit now", "@quit@ now", "@QUIT@", "vstr leave", "exec leave.cfg"}) {
        SCOPED_TRACE(text);
        clientProcess_t cp;
        ASSERT_TRUE(CP_Start(&cp, {"+set", "vm_ui", "0", "+set", "leave", "quit"}));
        ASSERT_TRUE(CP_WaitFor(&cp, "ui: menu 1", 20000)) << CP_Stop(&cp);
        std::filesystem::create_directories(cp.home + "/vtmod");
        ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/leave.cfg", "echo leaving\nquit\n"));
        size_t mark = cp.out.size();
        CP_Type(&cp, std::string("uiexec ") + text);
        EXPECT_EQ(WaitExit(&cp, 20000), 0) << cp.out.substr(mark);
        std::string tail = cp.out.substr(mark);
        size_t back = tail.find("ui: back from uiexec"), stop = tail.find("ui: stop after");
        EXPECT_NE(back, std::string::npos) << tail;
        EXPECT_NE(stop, std::string::npos) << tail;
        EXPECT_LT(back, stop) << tail;
        EXPECT_EQ(tail.find("forcefully unloading"), std::string::npos) << tail;
        EXPECT_EQ(tail.find("ERROR"), std::string::npos) << tail;
        CP_Stop(&cp);
    }
}

// A map package only the server has comes over the game connection while the connection screen shows the
// download's name and progress.
TEST(UIEndToEnd, TheConnectionScreenFollowsADownload) {
    std::string serverHome = VT_TestTempDir("vt-e2e-uidl");
    std::filesystem::create_directories(serverHome + "/vtmod");
    std::mt19937 rng(5);
    std::string noise(200 * 1024, '\0');
    for (char &c : noise)
        c = (char)(rng() & 0xFF);
    std::string bsp = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/maps/svtest.bsp");
    ASSERT_FALSE(bsp.empty());
    std::string package = zipw::Build({zipw::Entry("maps/svtest.bsp", bsp, 0), zipw::Entry("noise.bin", noise, 0)});
    ASSERT_TRUE(VT_WriteFile(serverHome + "/vtmod/svtest.pkv", package));
    serverProcess_t sp;
    ASSERT_TRUE(dltest::StartDownloadServer(&sp, serverHome, "0")) << SP_Stop(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "vm_ui", "0", "+connect", "127.0.0.1:" + std::to_string(sp.port)}));
    ASSERT_TRUE(CP_WaitFor(&cp, "vtmod/download/svtest.pkv downloaded", 60000)) << CP_Stop(&cp) << SP_Stop(&sp);
    const std::string size = std::to_string(package.size());
    EXPECT_NE(cp.out.find("ui: download vtmod/svtest.pkv "), std::string::npos) << cp.out;
    EXPECT_NE(cp.out.find(" of " + size), std::string::npos) << "the screen saw the size" << cp.out;
    std::string out = CP_Stop(&cp);
    SP_Stop(&sp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// A restart reached inside the interface's call waits in the command buffer until the call is over, then
// runs: the interface stops and starts again.
TEST(UIEndToEnd, ARestartFromInsideTheInterfacesCallRunsAfterIt) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "vm_ui", "0"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: menu 1", 20000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "uiexec @vid_restart@ fast");
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: start connecting 0", 20000, mark)) << cp.out.substr(mark);
    std::string tail = cp.out.substr(mark);
    size_t waits = tail.find("vid_restart waits until the module's call is over");
    size_t back = tail.find("ui: back from uiexec"), stop = tail.find("ui: stop after");
    EXPECT_NE(waits, std::string::npos) << tail;
    EXPECT_LT(waits, back) << tail;
    EXPECT_LT(back, stop) << tail;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}
