// What an operator reads from the executable: no warning about what works, a reason with every
// failure, and messages written for people rather than the protocol.
#include <gtest/gtest.h>

#include "e2e_process.h"
#include "../vt_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Kept to this machine, on ports the system picks.
const std::vector<std::string> kLocalNet = {"+set", "net_ip", "127.0.0.1", "+set", "net_port", "0"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The content the build makes (the test map, the game modules).
std::string BuiltContent() {
    const char *dir = getenv("VT_BINARY_DIR");
    return std::string(dir ? dir : VT_BINARY_DIR) + "/content";
}

// A UDP socket on 127.0.0.1 that nobody else answers on.
struct localPort_t {
    int fd = -1;
    int port = 0;
    localPort_t() { fd = VT_BindLoopbackUdp(&port); }
    ~localPort_t() {
        if (fd >= 0)
            close(fd);
    }
    bool Received() {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

} // namespace

// A start as the README writes it, on a fresh home: settings that took are not called write
// protected, and a numeric master address is not looked up as IPv6. A setting that did not take as
// given still says so.
TEST(OperatorMessages, AStartSaysNothingAboutWhatWorks) {
    localPort_t master;
    const std::string masterName = "127.0.0.1:" + std::to_string(master.port);
    e2eResult_t r = E2E_Run(With(kLocalNet, {"+set", "fs_basepath", BuiltContent(), "+set",
                                             "sv_master1", masterName, "+set", "dedicated", "2", "+set", "vm_rtChecks",
                                             "99", "+map", "svtest"}),
                            "quit\n", E2E_TempHome());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *absent : {"fs_basepath is write protected", "sv_master1 is write protected", "Error resolving",
                               "(IPv6)"})
        EXPECT_EQ(r.err.find(absent), std::string::npos) << absent << "\n" << r.err;
    EXPECT_NE(r.err.find("Resolving " + masterName + " (IPv4)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Sending heartbeat to " + masterName), std::string::npos) << r.err;
    EXPECT_TRUE(master.Received()) << "the heartbeat went out";
    EXPECT_NE(r.err.find("vm_rtChecks is write protected."), std::string::npos) << "99 is out of its range\n" << r.err;
}

// A fatal error in a client with its own server: the server's players hear that the server crashed,
// the client's own line names the error.
TEST(OperatorMessages, AFatalErrorIsNamedForTheClient) {
    e2eResult_t r = E2E_Run(With(kLocalNet, {"+set", "fs_basepath", BuiltContent(), "+set", "dedicated", "0", "+set",
                                             "r_headless", "1", "+set", "s_initsound", "0", "+set", "developer", "1",
                                             "+set", "vm_game", "0", "+map", "svtest", "+error"}),
                            "", E2E_TempHome(), 60000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("----- Server Shutdown (Server fatal crashed: Testing fatal error) -----"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("----- Client Shutdown (Fatal error: Testing fatal error) -----"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Client Shutdown (Server"), std::string::npos) << r.err;
}
