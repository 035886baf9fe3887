// The remote console from the client to a separate dedicated server: the
// answer is printed, and the password never shows in the client's output.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"

#include <unistd.h>

#include <ostream>
#include <string>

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
