// The server browser of the program as a client: a fake master server on 127.0.0.1 names real dedicated
// servers among duplicates, thousands of loopback entries and a cut packet; a host that was not asked
// sends a list too; the client pings the servers and asks for their status.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"
#include "../../vt_ports.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <thread>

namespace {

// A UDP socket on 127.0.0.1 and a free port.
struct udpSocket_t {
    int fd = -1;
    int port = 0;
    udpSocket_t() { fd = VT_BindLoopbackUdp(&port); }
    ~udpSocket_t() {
        if (fd >= 0)
            close(fd);
    }
    // The first datagram within the time, with its sender.
    bool Receive(std::string *data, sockaddr_in *from, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[2048];
        socklen_t len = sizeof(*from);
        ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, (sockaddr *)from, &len);
        if (n < 0)
            return false;
        data->assign(buffer, (size_t)n);
        return true;
    }
    void Send(const std::string &data, const sockaddr_in &to) {
        sendto(fd, data.data(), data.size(), 0, (const sockaddr *)&to, sizeof(to));
    }
};

std::string Entry(uint32_t hostOrder, int port) {
    std::string e = "\\";
    for (int shift = 24; shift >= 0; shift -= 8)
        e += (char)((hostOrder >> shift) & 255);
    e += (char)(port >> 8);
    e += (char)(port & 255);
    return e;
}

const uint32_t LOOPBACK = 0x7F000001;

// Moves this test process into a network namespace of its own, whose only interface is its loopback,
// brought up: a broadcast there reaches nothing but this machine's own sockets of that namespace.
bool PrivateNetwork() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq r{};
    strncpy(r.ifr_name, "lo", sizeof(r.ifr_name) - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &r) == 0;
    close(s);
    return up;
}

} // namespace

// The scan's broadcast on one of the four game ports finds a server listening on every address of the
// private network. Its IPv6 multicast is not looped back on a loopback interface: the send hook's unit
// test covers that part.
TEST(ClientBrowserLan, TheLocalScanFindsAServerByBroadcast) {
    if (!PrivateNetwork())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    serverProcess_t sp;
    sp.port = 27962;
    ASSERT_TRUE(SP_Start(&sp, "0.0.0.0", {"+set", "sv_hostname", "lanbox"})) << SP_Stop(&sp);
    ASSERT_EQ(sp.port, 27962) << SP_Log(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {}));
    ASSERT_TRUE(CP_WaitFor(&cp, "--- Common Initialization Complete ---", 20000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "localservers");
    EXPECT_TRUE(CP_WaitFor(&cp, "Scanning for servers on the local network...", 5000, mark)) << cp.out.substr(mark);
    EXPECT_TRUE(CP_WaitFor(&cp, "CL packet 127.0.0.1:27962: infoResponse", 10000, mark)) << cp.out.substr(mark);
    CP_Stop(&cp);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("Opening IP socket: 0.0.0.0:27962"), std::string::npos) << log;
}

TEST(ClientBrowser, AFakeMasterNamesRealServersThatThenAnswerPingsAndStatus) {
    serverProcess_t alpha, beta;
    ASSERT_TRUE(SP_Start(&alpha, "127.0.0.1", {"+set", "sv_hostname", "alphabox"})) << SP_Stop(&alpha);
    ASSERT_TRUE(SP_Start(&beta, "127.0.0.1", {"+set", "sv_hostname", "betabox"})) << SP_Stop(&beta);
    udpSocket_t master, stranger;
    ASSERT_GT(master.port, 0);
    ASSERT_GT(stranger.port, 0);

    std::string request;
    std::thread masterThread([&] {
        sockaddr_in client{};
        if (!master.Receive(&request, &client, 30000))
            return;
        // A list from a host nobody asked comes first and must change nothing.
        stranger.Send("\xff\xff\xff\xffgetserversResponse" + Entry(LOOPBACK + 0x10000, 27960) + "\\EOT", client);
        usleep(200 * 1000);
        std::string first = "\xff\xff\xff\xffgetserversResponse" + Entry(LOOPBACK, alpha.port) +
                            Entry(LOOPBACK, beta.port) + Entry(LOOPBACK, alpha.port) + "\\EOT";
        first += std::string(3, '\0');
        master.Send(first, client);
        // 3000 more, 250 to a packet, on addresses of the loopback network that nobody pings.
        for (int start = 0; start < 3000; start += 250) {
            std::string body = "\xff\xff\xff\xffgetserversResponse";
            for (int i = start; i < start + 250; i++)
                body += Entry(LOOPBACK + 0x20000 + (uint32_t)i, 27960);
            master.Send(body + "\\", client);
            usleep(20 * 1000);
        }
        // Cut inside its second entry: only the first counts, and it is a duplicate.
        master.Send("\xff\xff\xff\xffgetserversResponse" + Entry(LOOPBACK, beta.port) + Entry(LOOPBACK, 9).substr(0, 4),
                    client);
    });

    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_master1", "127.0.0.1:" + std::to_string(master.port)}));
    ASSERT_TRUE(CP_WaitFor(&cp, "--- Common Initialization Complete ---", 20000)) << CP_Stop(&cp);
    CP_Type(&cp, "globalservers 1 68 full empty");
    masterThread.join();
    EXPECT_EQ(request, "\xff\xff\xff\xffgetservers 68 full empty");
    EXPECT_TRUE(CP_WaitFor(&cp, "getserversResponse:  1 servers parsed (total 3002)", 20000)) << cp.out;
    EXPECT_NE(cp.out.find("getserversResponse:  3 servers parsed (total 2)"), std::string::npos) << cp.out;
    EXPECT_NE(cp.out.find("which was not asked. Ignored."), std::string::npos) << cp.out;

    std::string alphaAddress = "127.0.0.1:" + std::to_string(alpha.port);
    std::string betaAddress = "127.0.0.1:" + std::to_string(beta.port);
    size_t mark = cp.out.size();
    CP_Type(&cp, "ping " + alphaAddress);
    EXPECT_TRUE(CP_WaitFor(&cp, "ms from " + alphaAddress, 10000, mark)) << cp.out.substr(mark);
    mark = cp.out.size();
    CP_Type(&cp, "serverstatus " + betaAddress);
    EXPECT_TRUE(CP_WaitFor(&cp, "num: score: ping: name:", 10000, mark)) << cp.out.substr(mark);
    std::string status = cp.out.substr(mark);
    EXPECT_NE(status.find("Server settings:"), std::string::npos) << status;
    EXPECT_NE(status.find("betabox"), std::string::npos) << status;
    CP_Stop(&cp);
    SP_Stop(&alpha);
    SP_Stop(&beta);
}
