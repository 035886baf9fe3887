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
#include <unistd.h>

namespace {

struct cliResult_t {
    int status = -1;
    std::string out;
};

// A shell command line, its standard output and error together.
cliResult_t RunShell(const std::string &line) {
    cliResult_t r;
    FILE *p = popen((line + " 2>&1").c_str(), "r");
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

cliResult_t RunClient(const std::string &args) { return RunShell(std::string(VT_TESTCLIENT_CLI) + " " + args); }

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

// The operator's verbs of the scripted client: "rcon" with the password from the environment or a
// file (never on its command line, never printed), and "join" against a game module that asks for a
// player identifier, with a refusal shown in the server's words.
TEST(ServerReadme, TheClientServesAnOperator) {
    const std::string password = "s3cret-phrase";
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", password, "+set", "tg_needGuid", "1"}))
        << SP_Log(&sp);
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";

    const std::string cli = VT_TESTCLIENT_CLI;
    cliResult_t status = RunShell("VT_RCON_PASSWORD=" + password + " " + cli + " " + target + "rcon status");
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("map: svtest"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("cl score ping name"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("print"), std::string::npos) << status.out;

    std::string file = sp.home + "/rcon.txt";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s\n", password.c_str());
    fclose(f);
    cliResult_t echo = RunClient("--password-file " + file + " " + target + "rcon echo over the wire");
    EXPECT_EQ(echo.status, 0) << echo.out;
    EXPECT_EQ(echo.out, "over the wire\n");

    const struct {
        std::string how, says;
        int status;
    } refusals[] = {
        {"VT_RCON_PASSWORD=wrong " + cli + " " + target + "rcon status", "Bad rconpassword.", 1},
        {"VT_RCON_PASSWORD= " + cli + " " + target + "rcon status", "the rcon password must be one line", 2},
        {"env -u VT_RCON_PASSWORD " + cli + " " + target + "rcon status </dev/null", "rcon needs a password", 2},
        {cli + " --password-file /nonexistent/file " + target + "rcon status", "cannot read the rcon password", 2},
        {cli + " " + target + "rcon", "usage: testclient", 2},
    };
    for (const auto &r : refusals) {
        cliResult_t out = RunShell(r.how);
        EXPECT_EQ(out.status, r.status) << r.how << "\n" << out.out;
        EXPECT_NE(out.out.find(r.says), std::string::npos) << r.how << "\n" << out.out;
    }
    for (const cliResult_t *out : {&status, &echo})
        EXPECT_EQ(out->out.find(password), std::string::npos) << out->out;

    ExpectJoinWalks(target, "join 1");
    SP_Type(&sp, "set tg_refuse 1; echo now refusing");
    for (int i = 0; i < 1000 && SP_Log(&sp).find("\nnow refusing") == std::string::npos; i++)
        usleep(10000);
    cliResult_t refused = RunClient(target + "join 1");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("connect refused: refused by testgame\n"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("print"), std::string::npos) << refused.out;

    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("Rcon from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid GUID"), std::string::npos) << log;
}

// Without an identifier a game module that asks for one refuses, in its own words.
TEST(ServerReadme, AGameModuleThatAsksForAnIdentifierRefusesAJoinWithout) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "tg_needGuid", "1"})) << SP_Log(&sp);
    auto bare = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(bare.get(), "127.0.0.1", sp.port));
    EXPECT_FALSE(TC_Join(bare.get(), "\\name\\noguid", 3000));
    EXPECT_NE(bare->error.find("Invalid GUID"), std::string::npos) << bare->error;
    TC_Close(bare.get());
    SP_Stop(&sp);
}

} // namespace
