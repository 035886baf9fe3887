// The program with our client games: a local game and a join to a separate dedicated server reach the game
// view with the native and the bytecode module; snapshots, server commands and configstring changes reach
// the module; a map change restarts it and "map_restart" reaches it as a command.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"
#include "../../vt_textcount.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace {
std::string Address(const char *host, int port) {
    return strchr(host, ':') ? "[" + std::string(host) + "]:" + std::to_string(port)
                             : std::string(host) + ":" + std::to_string(port);
}
} // namespace

TEST(CGameLocal, TheNativeModuleReachesTheGameAndFollowsMapChanges) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_pure", "0", "+set", "vm_cgame", "0", "+map", "svtest"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame: in game", 20000)) << CP_Stop(&cp);
    EXPECT_NE(cp.out.find("VM_LoadDLL 'vtmod/cgamex86_64.so' ok"), std::string::npos) << cp.out;
    EXPECT_NE(cp.out.find("cgame: start client 0 map svtest models 2 configstring 2 testgame"), std::string::npos)
        << cp.out;
    // The client command the module sent reached the game module, whose answer came back in order.
    EXPECT_TRUE(CP_WaitFor(&cp, "cgame: command 1 print tgpong", 5000)) << cp.out;

    size_t mark = cp.out.size();
    CP_Type(&cp, "sv_hostname renamed");
    EXPECT_TRUE(CP_WaitFor(&cp, "configstring 0 is", 5000, mark)) << cp.out;
    EXPECT_NE(cp.out.find("sv_hostname\\renamed", mark), std::string::npos) << cp.out.substr(mark);

    usleep(1000 * 1000);
    mark = cp.out.size();
    CP_Type(&cp, "cgstatus");
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame: snapshots ", 5000, mark)) << cp.out;
    int snapshots = 0, commands = 0, frames = 0, cmdNumber = 0, have = 0, time = 0, moved = 0;
    const char *status = strstr(cp.out.c_str() + mark, "cgame: snapshots ");
    ASSERT_EQ(sscanf(status, "cgame: snapshots %d commands %d frames %d usercmd %d %d time %d moved %d", &snapshots,
                     &commands, &frames, &cmdNumber, &have, &time, &moved),
              7)
        << status;
    EXPECT_GT(snapshots, 5);
    EXPECT_GT(cmdNumber, 5) << "user commands are made every frame in the game";
    EXPECT_EQ(have, 1);
    // The server's game module ran the moves: the newest snapshot carries the time of one sent about a
    // packet ago (a packet goes every frame on loopback).
    EXPECT_GT(moved, 0);
    EXPECT_LE(moved, time);
    EXPECT_GT(moved, time - 500) << status;

    mark = cp.out.size();
    CP_Type(&cp, "map_restart 0");
    EXPECT_TRUE(CP_WaitFor(&cp, " map_restart", 10000, mark)) << cp.out.substr(mark);
    EXPECT_EQ(cp.out.find("cgame: start", mark), std::string::npos) << "no restart of the module";

    mark = cp.out.size();
    CP_Type(&cp, "map svtest2");
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame: start client 0 map svtest2", 20000, mark)) << cp.out.substr(mark);
    EXPECT_NE(cp.out.find("cgame: stop after", mark), std::string::npos);
    EXPECT_TRUE(CP_WaitFor(&cp, "cgame: in game", 10000, mark)) << cp.out.substr(mark);

    // An error the module raises from inside its command entry unwinds its frames and ends the game.
    mark = cp.out.size();
    CP_Type(&cp, "cgerror");
    EXPECT_TRUE(CP_WaitFor(&cp, "ERROR: cgame: asked to fail", 5000, mark)) << cp.out.substr(mark);
    EXPECT_TRUE(CP_WaitFor(&cp, "cgame: stop after", 5000, mark)) << cp.out.substr(mark);
    // The program carries on: a new game starts the module again.
    mark = cp.out.size();
    CP_Type(&cp, "map svtest");
    EXPECT_TRUE(CP_WaitFor(&cp, "cgame: in game", 20000, mark)) << cp.out.substr(mark);
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("out of order"), std::string::npos) << out;
    EXPECT_EQ(VT_CountOf(out, "ERROR"), 1u) << out;
}

class CGameBytecode : public ::testing::TestWithParam<const char *> {};

TEST_P(CGameBytecode, ReachesTheGameInALocalGame) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_pure", "0", "+set", "vm_cgame", GetParam(), "+map", "svtest"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 20000)) << CP_Stop(&cp);
    EXPECT_NE(cp.out.find("cgame.vvm: start"), std::string::npos);
    EXPECT_NE(cp.out.find("cgame.vvm: first snapshot"), std::string::npos);
    EXPECT_TRUE(CP_WaitPlain(&cp, "cgame.vvm: command print", 5000)) << cp.out;
    std::string out = CP_Stop(&cp);
    EXPECT_NE(out.find("cgame.vvm: stop"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Modes, CGameBytecode, ::testing::Values("1", "2"));

class CGameJoin : public ::testing::TestWithParam<const char *> {};

TEST_P(CGameJoin, ReachesTheGameOnADedicatedServer) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"})) << SP_Stop(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "vm_cgame", GetParam(), "+connect", Address("127.0.0.1", sp.port)}));
    const bool native = !strcmp(GetParam(), "0");
    const std::string prefix = native ? "cgame: " : "cgame.vvm: ";
    ASSERT_TRUE(CP_WaitFor(&cp, prefix + "in game", 20000)) << CP_Stop(&cp) << SP_Stop(&sp);
    EXPECT_TRUE(CP_WaitPlain(&cp, prefix + "command", 5000)) << cp.out;
    size_t mark = cp.out.size();
    SP_Type(&sp, "sv_hostname joined");
    if (native)
        EXPECT_TRUE(CP_WaitFor(&cp, "configstring 0 is", 5000, mark)) << cp.out.substr(mark);
    else
        EXPECT_TRUE(CP_WaitPlain(&cp, "cgame.vvm: command cs", 5000, mark)) << cp.out.substr(mark);
    std::string out = CP_Stop(&cp);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("tgping"), std::string::npos) << log;
    EXPECT_EQ(VT_CountOf(out, prefix + "start"), 1u) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Modes, CGameJoin, ::testing::Values("0", "1", "2"));

// A local pure game runs the bytecode client game from the package. The player's own server holds them to
// no purity: asked for the native one, it is looked for first, and the game folder has none.
TEST(CGamePure, ALocalPureGameRunsTheBytecodeModuleFromThePackage) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "fs_game", "vtpure", "+set", "sv_pure", "1", "+set", "vm_cgame", "0", "+map",
                               "svtest"}));
    ASSERT_TRUE(CP_WaitFor(&cp, "cgame.vvm: in game", 20000)) << CP_Stop(&cp);
    EXPECT_NE(cp.out.find("VM_LoadDLL 'vtpure/cgamex86_64.so' failed"), std::string::npos) << cp.out;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("Unpure client"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}
