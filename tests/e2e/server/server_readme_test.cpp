// The README's examples as a new user types them, against a server started as scripts/run starts it:
// default settings (a pure server), the content scripts/run builds, the command-line scripted client.
#include <gtest/gtest.h>

#include "server_process.h"
#include "testclient.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace {

struct cliResult_t {
    int status = -1;
    std::string out;
};

cliResult_t RunClient(const std::string &args) {
    cliResult_t r;
    FILE *p = popen((std::string(VT_TESTCLIENT_CLI) + " " + args + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
        r.out.append(chunk, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// "join": it joins, gets snapshots and walks: the origin at the end is not where it started.
void ExpectJoinWalks(const std::string &target, const char *how) {
    cliResult_t join = RunClient(target + how);
    EXPECT_EQ(join.status, 0) << how << "\n" << join.out;
    EXPECT_NE(join.out.find("joined as client "), std::string::npos) << how << "\n" << join.out;
    EXPECT_NE(join.out.find(" snapshots "), std::string::npos) << how << "\n" << join.out;
    float start[3] = {}, end[3] = {};
    size_t s = join.out.find("start "), o = join.out.find("origin ");
    ASSERT_NE(s, std::string::npos) << join.out;
    ASSERT_NE(o, std::string::npos) << join.out;
    ASSERT_EQ(sscanf(join.out.c_str() + s, "start %f %f %f", &start[0], &start[1], &start[2]), 3) << join.out;
    ASSERT_EQ(sscanf(join.out.c_str() + o, "origin %f %f %f", &end[0], &end[1], &end[2]), 3) << join.out;
    EXPECT_GT(std::fabs(end[0] - start[0]) + std::fabs(end[1] - start[1]), 100.0f) << how << "\n" << join.out;
}

TEST(ServerReadme, TheExamplesWorkAgainstTheDefaultPureServer) {
    serverProcess_t sp;
    // Only the addresses differ from scripts/run: the loopback and a free port.
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {}, false)) << SP_Log(&sp);
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";

    cliResult_t info = RunClient(target + "getinfo");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(info.out.rfind("infoResponse\n", 0), 0u) << info.out;
    EXPECT_NE(info.out.find("\\mapname\\svtest\\"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\\pure\\1\\"), std::string::npos) << info.out;

    cliResult_t status = RunClient(target + "getstatus");
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_EQ(status.out.rfind("statusResponse\n", 0), 0u) << status.out;

    for (const char *how : {"join 3", "join 3 legacy"})
        ExpectJoinWalks(target, how);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("Unpure client"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot validate pure client"), std::string::npos) << log;
    EXPECT_EQ(log.find("sv_pure set but no PKV files loaded"), std::string::npos) << log;

    // Nobody there now: each says so.
    cliResult_t unanswered = RunClient(target + "getinfo");
    EXPECT_EQ(unanswered.status, 1) << unanswered.out;
    EXPECT_NE(unanswered.out.find("no answer from 127.0.0.1 port " + std::to_string(sp.port)), std::string::npos)
        << unanswered.out;
    cliResult_t refused = RunClient(target + "join 1");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("no challenge: no answer"), std::string::npos) << refused.out;
}

// The native test game walks a joined player as the bytecode one does.
TEST(ServerReadme, AJoinedPlayerWalksInTheNativeGameToo) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Log(&sp);
    ExpectJoinWalks("127.0.0.1 " + std::to_string(sp.port) + " ", "join 2");
    SP_Stop(&sp);
}

// The answer comes from the client's own packages: one without the server's
// client-game package is told it is unpure, and one with them gets in.
TEST(ServerReadme, ThePureAnswerComesFromTheClientsOwnPackages) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"}, false)) << SP_Log(&sp);
    auto bare = std::make_unique<testClient_t>();
    bare->content = sp.home; // no packages there
    ASSERT_TRUE(TC_Open(bare.get(), "127.0.0.1", sp.port));
    EXPECT_FALSE(TC_Join(bare.get(), "\\name\\bare", 3000));
    EXPECT_EQ(TC_PureAnswer(bare.get()).find(" @ "), std::to_string(bare->serverId).size() + 3)
        << TC_PureAnswer(bare.get());
    TC_Close(bare.get());

    auto full = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(full.get(), "127.0.0.1", sp.port));
    EXPECT_TRUE(TC_Join(full.get(), "\\name\\full")) << full->error;
    TC_Close(full.get());
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("bare Unpure client detected. Invalid .PKV files referenced!"), std::string::npos) << log;
    EXPECT_NE(log.find("clientCommand: full : 1 : cp "), std::string::npos) << log;
}

} // namespace
