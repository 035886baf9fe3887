// What a server and what it sent can make the client do: no command from the server's system info, nothing
// from a downloaded package at start-up; and the honest case beside them, a downloaded map that loads on
// the next connect to its server.
#include "client_process.h"
#include "download_fixture.h"
#include "server_process.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../vt_testfiles.h"

namespace {

using namespace dltest;

const std::vector<std::string> QUIET = {"+set", "r_headless", "1", "+set", "com_skipKrellLogo", "1",
                                        "+set", "com_introplayed", "1"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The server's game puts into its system info the cvars whose text the client runs as commands: the
// map's configuration asks for "rcon status" (which would send the player's password to the server), the
// demo chain and the cinematic chain would save a command into the player's configuration.
TEST(HostileServer, ItsSystemInfoRunsNoCommandOnTheClient) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "cl_mapConfig_svtest", "rcon status", "+set", "cl_mapConfig_default", "rcon status",
                          "+set", "nextdemo", "seta cl_mapConfig_svtest2 quit", "+set", "nextmap", "rcon status",
                          "+set", "tg_sysinfo", "cl_mapConfig_svtest cl_mapConfig_default nextdemo nextmap"}))
        << SP_Stop(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "rconPassword", "never-sent-password", "+connect",
                                           Address(sp)})));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
    EXPECT_NE(cp.out.find("server is not allowed to set cl_mapConfig_svtest=rcon status"), std::string::npos)
        << cp.out;
    size_t mark = cp.out.size();
    CP_Type(&cp, "cvarlist cl_mapConfig");
    CP_Type(&cp, "nextdemo");
    CP_Type(&cp, "echo listed  now"); // printed with one space: never the typed line's echo
    ASSERT_TRUE(CP_WaitFor(&cp, "listed now", 10000, mark)) << CP_Stop(&cp);
    std::string listed = CP_Plain(cp.out.substr(mark));
    EXPECT_EQ(listed.find("rcon status"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"nextdemo\" is:\"\" default:\"\""), std::string::npos) << listed;
    // The client's own end runs what it keeps: a disconnect and the demo chain behind it.
    CP_Type(&cp, "disconnect");
    CP_Type(&cp, "echo after  disconnect");
    ASSERT_TRUE(CP_WaitFor(&cp, "after disconnect", 10000, mark)) << CP_Stop(&cp);
    usleep(500 * 1000);
    // The configuration is written at quit, and read before the home goes.
    CP_Quit(&cp);
    std::string config = VT_ReadFile(cp.home + "/vtmod/vtconfig.cfg");
    std::string out = CP_Stop(&cp);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(Lower(log).find("rcon from"), std::string::npos) << log;
    EXPECT_EQ(log.find("never-sent-password"), std::string::npos) << log;
    EXPECT_NE(config.find("seta"), std::string::npos) << "the configuration was written";
    EXPECT_EQ(config.find("cl_mapConfig_svtest"), std::string::npos) << config;
    EXPECT_EQ(config.find("quit"), std::string::npos) << config;
}

// A setting the player made in the configuration that the server plays by differently: the client takes the
// server's value (prediction must match it), never runs its text as the player's, and saves the player's own.
TEST(HostileServer, ItsSystemInfoSetsAPlayersOwnCvarWhichNeitherRunsNorIsSaved) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "pmove_float", "1", "+set", "my_greeting", "echo theirs", "+set", "tg_sysinfo",
                          "pmove_float my_greeting"}))
        << SP_Stop(&sp);
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-e2e-usercvar");
    std::filesystem::create_directories(cp.home + "/vtmod");
    ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/vtconfig.cfg",
                             "seta pmove_float \"0\"\nseta my_greeting \"echo mine\"\n"));
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+connect", Address(sp)})));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "pmove_float");
    CP_Type(&cp, "vstr my_greeting");
    CP_Type(&cp, "echo asked  now");
    ASSERT_TRUE(CP_WaitFor(&cp, "asked now", 10000, mark)) << CP_Stop(&cp) << SP_Stop(&sp);
    std::string said = CP_Plain(cp.out.substr(mark));
    EXPECT_NE(said.find("\"pmove_float\" is:\"1"), std::string::npos) << said;
    EXPECT_NE(said.find("vstr: my_greeting was set by the server; its text does not run"), std::string::npos) << said;
    EXPECT_EQ(said.find("\ntheirs"), std::string::npos) << said;
    EXPECT_EQ(cp.out.find("server is not allowed to set pmove_float"), std::string::npos) << cp.out;
    CP_Type(&cp, "seta cl_changedAtQuit 1"); // an archived change, so that quit writes the configuration
    CP_Quit(&cp);
    SP_Stop(&sp);
    const std::string config = VT_ReadFile(cp.home + "/vtmod/vtconfig.cfg");
    CP_Stop(&cp);
    EXPECT_NE(config.find("seta cl_changedAtQuit \"1\""), std::string::npos) << config;
    EXPECT_NE(config.find("seta pmove_float \"0\""), std::string::npos) << config;
    EXPECT_NE(config.find("seta my_greeting \"echo mine\""), std::string::npos) << config;
    EXPECT_EQ(config.find("theirs"), std::string::npos) << config;
}

// A package in the download folder that a server sent: at the next start its configuration scripts and its
// user interface are not the client's, whatever they are named.
TEST(HostileServer, ADownloadedPackageDoesNotConfigureTheNextStart) {
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-e2e-planted");
    std::filesystem::create_directories(cp.home + "/vtmod/download");
    ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/download/zzz.pkv",
                             zipw::Build({zipw::Entry("default.cfg", "echo planted default ran\n"),
                                          zipw::Entry("autoexec.cfg", "echo planted autoexec ran\n"),
                                          zipw::Entry("vm/ui.vvm", "not a module image")})));
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "vm_ui", "2"})));
    CP_Type(&cp, "echo console  ready");
    ASSERT_TRUE(CP_WaitFor(&cp, "console ready", 30000)) << CP_Stop(&cp);
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("planted default ran"), std::string::npos) << out;
    EXPECT_EQ(out.find("planted autoexec ran"), std::string::npos) << out;
    EXPECT_EQ(out.find("VM_Create on UI failed"), std::string::npos) << out;
    EXPECT_NE(out.find("ui loaded in"), std::string::npos) << "the installed interface started\n" << out;
}

// A map a player downloaded earlier plays on a server that names no packages (not pure, at its
// defaults), and the client's own game of it says it is a download and how to make it one's own.
TEST(HostileServer, ADownloadedMapPlaysOnAServerNamingNoPackagesButNotInAGameOfOnesOwn) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-e2e-dlmap");
    std::filesystem::create_directories(cp.home + "/vtmod/download");
    const std::string package = cp.home + "/vtmod/download/svtest.pkv";
    ASSERT_TRUE(VT_WriteFile(package, MapPackage(20 * 1024, 31)));
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "fs_basepath", BaseWithoutTheMap(), "+set", "vm_cgame", "0",
                                           "+connect", Address(sp)})));
    EXPECT_TRUE(CP_WaitFor(&cp, "cgame: in game", 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
    EXPECT_NE(cp.out.find("cgame: start client 0 map svtest models"), std::string::npos) << cp.out;
    EXPECT_EQ(cp.out.find("couldn't load maps/svtest.bsp"), std::string::npos) << cp.out;
    size_t mark = cp.out.size();
    CP_Type(&cp, "disconnect");
    CP_Type(&cp, "map svtest");
    const std::string said = "Can't find map maps/svtest.bsp: only " + package +
                             " holds it, a download, which serves only the server it came from. To play it "
                             "here, move that file into the game folder " + cp.home + "/vtmod";
    EXPECT_TRUE(CP_WaitPlain(&cp, said, 10000, mark)) << CP_Plain(cp.out.substr(mark));
    std::string out = CP_Stop(&cp);
    SP_Stop(&sp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("Need paks"), std::string::npos) << out;
}

// The map's package a server sent loads again at the next connect to it, with nothing downloaded twice,
// and a demo recorded there plays back without the server.
TEST(HostileServer, ADownloadedMapLoadsOnTheNextConnectAndInItsDemos) {
    std::string serverHome = VT_TestTempDir("vt-e2e-honest");
    mkdir((serverHome + "/vtmod").c_str(), 0755);
    std::string package = MapPackage(20 * 1024, 21);
    ASSERT_TRUE(VT_WriteFile(serverHome + "/vtmod/svtest.pkv", package));
    for (const char *pure : {"0", "1"}) {
        SCOPED_TRACE(std::string("sv_pure ") + pure);
        serverProcess_t sp;
        ASSERT_TRUE(StartDownloadServer(&sp, serverHome, pure)) << SP_Stop(&sp);
        clientProcess_t cp;
        cp.home = VT_TestTempDir("vt-e2e-honest-cl");
        const std::vector<std::string> client =
            With(QUIET, {"+set", "fs_basepath", BaseWithoutTheMap(), "+set", "cl_allowDownload", "1"});
        auto KeepHome = [&cp] {
            CP_Quit(&cp);
            std::string out = cp.out;
            cp.out.clear();
            return out;
        };
        ASSERT_TRUE(CP_Start(&cp, With(client, {"+connect", Address(sp)})));
        ASSERT_TRUE(CP_WaitFor(&cp, "vtmod/download/svtest.pkv downloaded", 60000)) << CP_Stop(&cp) << SP_Stop(&sp);
        ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
        KeepHome();
        ASSERT_TRUE(VT_ReadFile(cp.home + "/vtmod/download/svtest.pkv") == package);
        // Started again: the package serves nothing until its server is connected, then the map.
        ASSERT_TRUE(CP_Start(&cp, With(client, {"+connect", Address(sp)})));
        // The phase, not the module's line: "record" needs the client in the level.
        ASSERT_TRUE(CP_WaitFor(&cp, "CL_SetPhase: PHASE_READY -> PHASE_INGAME", 30000)) << CP_Stop(&cp) << SP_Stop(&sp);
        CP_Type(&cp, "record honest");
        ASSERT_TRUE(CP_WaitFor(&cp, "recording to demos/honest.", 10000)) << CP_Stop(&cp) << SP_Stop(&sp);
        usleep(1000 * 1000);
        CP_Type(&cp, "stoprecord");
        ASSERT_TRUE(CP_WaitFor(&cp, "Stopped demo recording.", 10000)) << CP_Stop(&cp) << SP_Stop(&sp);
        std::string out = KeepHome();
        SP_Stop(&sp);
        EXPECT_EQ(out.find("Need paks"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        // The demo of that game, with its server gone.
        ASSERT_TRUE(CP_Start(&cp, With(client, {"+demo", "honest"})));
        EXPECT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 30000)) << CP_Stop(&cp);
        out = CP_Stop(&cp);
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
}

// A pure server's client game that the client has only as a download (in the map's package, the one a
// client fetches) runs from the downloaded package, in this connection and the next; at start-up nothing
// comes from it.
TEST(HostileServer, APureServersDownloadedModuleRunsFromItsPackage) {
    std::string serverHome = VT_TestTempDir("vt-e2e-puredl");
    mkdir((serverHome + "/vtmod").c_str(), 0755);
    std::string image = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/vm/cgame.vvm");
    ASSERT_FALSE(image.empty());
    std::string bsp = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/maps/svtest.bsp");
    ASSERT_TRUE(VT_WriteFile(serverHome + "/vtmod/svtest.pkv",
                             zipw::Build({zipw::Entry("maps/svtest.bsp", bsp), zipw::Entry("vm/cgame.vvm", image)})));
    serverProcess_t sp;
    ASSERT_TRUE(StartDownloadServer(&sp, serverHome, "1")) << SP_Stop(&sp);
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-e2e-puredl-cl");
    const std::string fromDownload = "vm/cgame.vvm (found in '" + cp.home + "/vtmod/download/svtest.pkv')";
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start ? "the next start" : "the first start");
        ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "fs_debug", "1", "+set", "cl_allowDownload", "1", "+set",
                                               "vm_cgame", "2", "+connect", Address(sp)})));
        ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 60000)) << CP_Stop(&cp) << SP_Stop(&sp);
        size_t connected = cp.out.find("CL_SetPhase: PHASE_OFFLINE -> PHASE_DIALING");
        ASSERT_NE(connected, std::string::npos) << cp.out;
        EXPECT_EQ(cp.out.substr(0, connected).find("/vtmod/download/"), std::string::npos)
            << "read from the download folder before the server spoke";
        EXPECT_NE(cp.out.find(fromDownload), std::string::npos) << cp.out;
        EXPECT_EQ(cp.out.find("Need paks") != std::string::npos, start == 0) << cp.out;
        CP_Quit(&cp); // the next start is in the same home
        std::string out = cp.out;
        cp.out.clear();
        EXPECT_EQ(out.find("Unpure"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("Unpure client"), std::string::npos) << log;
    CP_Stop(&cp);
}

} // namespace
