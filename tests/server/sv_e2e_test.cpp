// The dedicated server executable loads the test map and its game module, runs frames and changes maps;
// legacy-protocol clients play it over the loopback network.
#include <gtest/gtest.h>

#include "e2e_process.h"
#include "server_process.h"
#include "testclient.h"
#include "../vt_textcount.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
std::vector<std::string> ServerArgs(const char *vmGame) {
    return {"+set", "fs_basepath", SV_CONTENT_DIR, "+set", "dedicated", "1", "+set", "net_enabled", "1",
            "+set", "vm_game", vmGame, "+map", "svtest"};
}
} // namespace

TEST(ServerProcess, NativeModuleRunsFramesAndSurvivesMapChanges) {
    e2eResult_t r = E2E_RunChunks(ServerArgs("0"), {"", "tgstatus\n", "map svtest2\n", "map svtest\n", "quit\n"},
                                  E2E_TempHome(), 400);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("testgame: start svtest restart 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("testgame: start svtest2 restart 0"), std::string::npos);
    EXPECT_EQ(VT_CountOf(r.err, "testgame: stop 0"), 3u);
    // Frames went on between the typed lines: more than the four of the map start.
    size_t at = r.err.find("testgame: frames ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(r.err.substr(at + 17)), 4);
}

TEST(ServerProcess, BytecodeModuleInterpretedAndCompiled) {
    for (const char *mode : {"1", "2"}) {
        e2eResult_t r = E2E_RunChunks(ServerArgs(mode), {"", "map svtest2\n", "quit\n"}, E2E_TempHome(), 400);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(VT_CountOf(r.err, "vagame.vvm: start"), 2u) << mode << r.err;
        EXPECT_EQ(VT_CountOf(r.err, "vagame.vvm: stop"), 2u) << mode;
        if (mode[0] == '2') {
            EXPECT_NE(r.err.find("compiled to"), std::string::npos);
        }
    }
}

TEST(ServerProcess, AMissingMapLeavesTheProcessRunning) {
    e2eResult_t r = E2E_RunChunks(ServerArgs("0"), {"", "map nosuchmap\n", "map svtest2\n", "quit\n"},
                                  E2E_TempHome(), 400);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("No map found matching 'nosuchmap'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("testgame: start svtest2 restart 0"), std::string::npos);
}

// -- legacy clients over the network --------------------------------------------------------------

namespace {
struct cliResult_t {
    int status = -1;
    std::string out;
};
cliResult_t RunTestClient(const std::string &arguments) {
    cliResult_t r;
    std::string line = std::string(VT_TESTCLIENT) + " " + arguments + " 2>&1";
    FILE *p = popen(line.c_str(), "r");
    if (!p)
        return r;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
        r.out.append(chunk, n);
    r.status = pclose(p);
    return r;
}
} // namespace

// The scripted client's own command line in the legacy protocol: it joins, walks for two seconds
// on delta snapshots (so the server read its acknowledgements message after message) and leaves.
TEST(ServerLegacyProcess, ScriptedClientJoinsAndPlaysForSeconds) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"})) << SP_Stop(&sp);
    cliResult_t r = RunTestClient("127.0.0.1 " + std::to_string(sp.port) + " join 2 legacy");
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(r.status, 0) << r.out << log;
    EXPECT_NE(r.out.find("joined as client 0"), std::string::npos) << r.out;
    size_t at = r.out.find(" snapshots ");
    ASSERT_NE(at, std::string::npos) << r.out;
    int snapshots = 0, deltas = 0;
    ASSERT_EQ(sscanf(r.out.c_str() + at, " snapshots %d deltas %d", &snapshots, &deltas), 2) << r.out;
    EXPECT_GT(snapshots, 20) << r.out;
    EXPECT_GT(deltas, snapshots / 2) << r.out;
    EXPECT_EQ(log.find("bad command byte"), std::string::npos) << log;
    EXPECT_NE(log.find("clientCommand: testclient : 1 : disconnect"), std::string::npos) << log;
}

// Reliable commands both ways change the key texts of both directions from message to message.
TEST(ServerLegacyProcess, CommandsGoBothWaysRoundAfterRound) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    testClient_t *tc = new testClient_t;
    tc->legacy = true;
    ASSERT_TRUE(TC_Open(tc, "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(tc, "\\name\\oldtimer")) << tc->error << SP_Stop(&sp);
    float start = tc->ps.origin[0];
    constexpr int rounds = 6;
    for (int round = 0; round < rounds; round++) {
        TC_AddCommand(tc, round % 2 ? "tgping" : "tgping with 50% more \xe9");
        int end = SP_NowMs() + 300;
        while (SP_NowMs() < end) {
            TC_SendMove(tc, 1, 10, 0);
            TC_Pump(tc, 20);
        }
    }
    int pongs = 0;
    // The last answers may still be on their way on a loaded machine.
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end;) {
        pongs = 0;
        for (const std::string &c : tc->receivedCommands)
            pongs += c == "print \"tgpong\n\"";
        if (pongs >= rounds && tc->reliableAcknowledge == tc->reliableSequence)
            break;
        TC_SendMove(tc, 1, 10, 0);
        TC_Pump(tc, 20);
    }
    EXPECT_EQ(pongs, rounds);
    EXPECT_EQ(tc->reliableAcknowledge, tc->reliableSequence);
    EXPECT_GT(tc->ps.origin[0], start + 50) << "moves did not arrive";
    EXPECT_TRUE(tc->error.empty()) << tc->error;
    TC_Close(tc);
    delete tc;
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("bad command byte"), std::string::npos) << log;
}
