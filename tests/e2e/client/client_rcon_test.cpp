// The remote console from the client to a separate dedicated server: the
// answer is printed, and the password never shows in the client's output.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_forge.h"
#include "server_process.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

namespace {

struct rconCase_t {
    const char *name;
    const char *password;
    bool linked; // through the channel's server rather than rconAddress
};

void PrintTo(const rconCase_t &c, std::ostream *os) { *os << c.name; }

class ClientRcon : public ::testing::TestWithParam<rconCase_t> {};

} // namespace

TEST_P(ClientRcon, ReachesTheServerAndPrintsItsAnswer) {
    const rconCase_t c = GetParam();
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", c.password, "+set", "sv_hostname", "rconbox"}))
        << SP_Stop(&sp);
    std::string address = "127.0.0.1:" + std::to_string(sp.port);
    clientProcess_t cp;
    std::vector<std::string> args = {"+set", "rconPassword", c.password};
    if (c.linked) {
        args.insert(args.end(), {"+connect", address});
    } else {
        args.insert(args.end(), {"+set", "rconAddress", address});
    }
    ASSERT_TRUE(CP_Start(&cp, args));
    if (c.linked) {
        ASSERT_TRUE(CP_WaitFor(&cp, "CL_InitCGame:", 20000)) << CP_Stop(&cp) << SP_Stop(&sp);
    }
    size_t mark = cp.out.size();
    CP_Type(&cp, "rcon sv_hostname");
    EXPECT_TRUE(CP_WaitFor(&cp, "rconbox", 5000, mark)) << cp.out << SP_Log(&sp);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("Rcon from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bad rcon"), std::string::npos) << log;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find(c.password), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Targets, ClientRcon,
                         ::testing::Values(rconCase_t{"ByAddress", "s3cretpw", false},
                                           rconCase_t{"QuotedPassword", "two wordpw", false},
                                           rconCase_t{"OverTheChannel", "s3cretpw", true}),
                         [](const ::testing::TestParamInfo<rconCase_t> &info) { return info.param.name; });

// Wrong passwords forged in the client's name, to its very port, seven a second: its commands carry the
// challenge of its address and are all answered.
TEST(ClientRconForged, AnsweredThroughWrongPasswordsForgedInItsName) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", "s3cretpw", "+set", "sv_hostname", "rconbox"}))
        << SP_Stop(&sp);
    forger_t forger;
    std::string why;
    if (!SF_Open(&forger, sp.port, &why)) {
        SP_Stop(&sp);
        GTEST_SKIP() << why;
    }
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "rconPassword", "s3cretpw", "+set", "rconAddress",
                               "127.0.0.1:" + std::to_string(sp.port)}));
    size_t mark = cp.out.size();
    CP_Type(&cp, "rcon sv_hostname");
    ASSERT_TRUE(CP_WaitFor(&cp, "rconbox", 5000, mark)) << cp.out << SP_Log(&sp);
    // Where the server saw it come from: the forger claims the same address and port.
    std::string log = SP_Log(&sp);
    size_t at = log.find("Rcon from 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    const int clientPort = atoi(log.c_str() + at + 20);
    std::atomic<bool> forging{true};
    std::thread flood([&] {
        for (int i = 0; forging; i++) {
            SF_Send(&forger, "127.0.0.1", clientPort, "rcon guess" + std::to_string(i) + " sv_hostname");
            usleep(1000 * 1000 / 7);
        }
    });
    usleep(2000 * 1000); // long enough to lock what plain requests from there spend
    constexpr int COMMANDS = 5;
    int answered = 0;
    for (int k = 0; k < COMMANDS; k++) {
        mark = cp.out.size();
        CP_Type(&cp, "rcon sv_hostname");
        answered += CP_WaitFor(&cp, "is:\"rconbox\"", 5000, mark); // the answer, never the typed line
        usleep(1500 * 1000);
    }
    forging = false;
    flood.join();
    EXPECT_EQ(answered, COMMANDS) << cp.out;
    log = SP_Stop(&sp);
    EXPECT_NE(log.find("Bad rcon from 127.0.0.1:" + std::to_string(clientPort)), std::string::npos)
        << "the forged guesses arrived";
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("s3cretpw"), std::string::npos);
}
