// The program as a player's client: a local game over the loopback channel,
// and joins over UDP to a separate dedicated server in the current and the
// legacy protocol, leaving by "disconnect" and noticing a dead server.
#include <gtest/gtest.h>

#include "client_process.h"
#include "server_process.h"
#include "testclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The client game has started.
const char *const LOADING = "CL_InitCGame:";
// The client game's first reliable command ("tgping") comes before the user's.

std::string Address(const char *host, int port) {
    return strchr(host, ':') ? std::string("[") + host + "]:" + std::to_string(port)
                             : std::string(host) + ":" + std::to_string(port);
}

// Whether the server's status lists a player.
bool ServerHasPlayer(const char *host, int port) {
    // Asks as an outsider with a socket of its own, so the player's connection is not touched. A
    // probe that cannot open and a reply that does not come both read as no player.
    testClient_t probe;
    if (!TC_Open(&probe, host, port))
        return false;
    std::string status = TC_Query(&probe, "getstatus x", 1000);
    TC_Close(&probe);
    size_t first = status.find('\n');
    // The reply has a line for its name and a line of settings, then one line per player. Anything
    // behind the second newline therefore means that at least one slot is in use.
    size_t second = first == std::string::npos ? first : status.find('\n', first + 1);
    return second != std::string::npos && second + 1 < status.size();
}

// A relay between the client and an IPv4 server that makes the server look
// like an older one: "challengeResponse" loses its protocol argument.
struct relay_t {
    // The socket the client talks to; its port is the one published in port.
    int sock = -1;
    int port = 0;
    sockaddr_in server{};
    sockaddr_in client{};
    // Used by the worker thread alone, like the client address it belongs to, so neither needs a
    // lock. The stop flag is atomic because the destructor sets it from another thread.
    bool haveClient = false;
    int upstream = -1; // our socket towards the server
    std::atomic<bool> stop{false};
    std::thread worker;

    bool Start(int serverPort) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        upstream = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Both binds use port 0, so the system picks a free port for each. They must come before
        // getsockname, which writes the first socket's port into the same variable.
        if (bind(sock, (sockaddr *)&local, sizeof(local)) < 0 || bind(upstream, (sockaddr *)&local, sizeof(local)) < 0)
            return false;
        socklen_t len = sizeof(local);
        getsockname(sock, (sockaddr *)&local, &len);
        port = ntohs(local.sin_port);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons((uint16_t)serverPort);
        // Started last, since Run reads the sockets and the server address without a lock. The
        // thread keeps a pointer to this object, which must stay where it is until the destructor
        // has joined it.
        worker = std::thread([this] { Run(); });
        return true;
    }
    void Run() {
        unsigned char buffer[20000];
        while (!stop) {
            pollfd p[2] = {{sock, POLLIN, 0}, {upstream, POLLIN, 0}};
            // The 50 ms limit lets the loop look at the stop flag even when no packets come.
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                socklen_t len = sizeof(client);
                ssize_t n = recvfrom(sock, buffer, sizeof(buffer), 0, (sockaddr *)&client, &len);
                // The latest sender counts as the client. Until one has been heard there is
                // nowhere to send the server's packets, and they are dropped.
                haveClient = true;
                if (n > 0)
                    sendto(upstream, buffer, (size_t)n, 0, (sockaddr *)&server, sizeof(server));
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = recv(upstream, buffer, sizeof(buffer), 0);
                if (n <= 0 || !haveClient)
                    continue;
                std::string packet((const char *)buffer, (size_t)n);
                // Four 0xff bytes open a packet outside the connection's sequence; the other
                // packets pass unchanged. They are tested first so that the second compare, which
                // starts at 4, is not reached with a shorter packet, where it would throw.
                // "challengeResponse" has 17 characters.
                if (packet.compare(0, 4, "\xff\xff\xff\xff") == 0 &&
                    packet.compare(4, 17, "challengeResponse") == 0) {
                    // keep the command and the first two arguments
                    size_t cut = 4;
                    // Stops at the third space: "challengeResponse 11 22 71" is cut to
                    // "challengeResponse 11 22". With fewer spaces cut reaches the end and the
                    // packet keeps its length.
                    for (int spaces = 0; cut < packet.size(); cut++)
                        if (packet[cut] == ' ' && ++spaces == 3)
                            break;
                    packet.resize(cut);
                }
                sendto(sock, packet.data(), packet.size(), 0, (sockaddr *)&client, sizeof(client));
            }
        }
    }
    // The thread has to be joined before the sockets close, or it could poll descriptors that are
    // closed or reused. It is not joinable if Start failed before creating it.
    ~relay_t() {
        stop = true;
        if (worker.joinable())
            worker.join();
        if (sock >= 0)
            close(sock);
        if (upstream >= 0)
            close(upstream);
    }
};

} // namespace

TEST(ClientLocalGame, ReachesTheLoadingPhaseOverLoopback) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "sv_pure", "0", "+map", "svtest"}));
    ASSERT_TRUE(CP_WaitFor(&cp, LOADING, 20000)) << CP_Stop(&cp);
    EXPECT_TRUE(CP_WaitFor(&cp, "Going from CS_CONNECTED to CS_PRIMED", 5000)) << cp.out;
    EXPECT_EQ(cp.out.find("resolved to"), std::string::npos) << "a local game connects without dialling";
    size_t mark = cp.out.size();
    CP_Type(&cp, "disconnect");
    EXPECT_TRUE(CP_WaitFor(&cp, "Server Shutdown (Disconnected from server)", 5000, mark)) << cp.out;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

class ClientJoin : public ::testing::TestWithParam<const char *> {};

// Runs once per address family; the IPv6 run is skipped on a machine without that loopback.
TEST_P(ClientJoin, LinksLoadsKeepsTheSlotAndDisconnects) {
    const char *host = GetParam();
    if (strchr(host, ':') && !SP_HasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, host, {"+set", "developer", "1", "+set", "sv_timeout", "4"})) << SP_Stop(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+connect", Address(host, sp.port)}));
    ASSERT_TRUE(CP_WaitFor(&cp, LOADING, 20000)) << CP_Stop(&cp) << SP_Stop(&sp);
    EXPECT_NE(cp.out.find("challengeResponse"), std::string::npos);
    // Loading sends a command packet every second, so the server (which drops a
    // slot after 4 silent seconds) keeps it.
    usleep(6000 * 1000);
    EXPECT_TRUE(ServerHasPlayer(host, sp.port)) << SP_Log(&sp);
    EXPECT_EQ(SP_Log(&sp).find("timed out"), std::string::npos) << SP_Log(&sp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "disconnect");
    EXPECT_TRUE(CP_WaitFor(&cp, "Disconnected from " + Address(host, sp.port), 5000, mark)) << cp.out;
    // The command reaches the server some time after the client has reported leaving, so the log
    // is polled for up to 5 seconds. It carries number 2 because the client game's own command
    // took number 1.
    for (int i = 0; i < 50 && SP_Log(&sp).find("clientCommand: UnnamedPlayer : 2 : disconnect") == std::string::npos;
         i++)
        usleep(100 * 1000);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("clientCommand: UnnamedPlayer : 2 : disconnect"), std::string::npos) << log;
    EXPECT_NE(log.find("UnnamedPlayer disconnected"), std::string::npos) << log;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClientJoin, ::testing::Values("127.0.0.1", "::1"));

TEST(ClientTimeout, AKilledServerIsNoticed) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+set", "cl_timeout", "5", "+connect", Address("127.0.0.1", sp.port)}));
    ASSERT_TRUE(CP_WaitFor(&cp, LOADING, 20000)) << CP_Stop(&cp) << SP_Stop(&sp);
    // SIGKILL leaves the server no chance to say goodbye, so silence is all the client has to go
    // by.
    kill(sp.pid, SIGKILL);
    int status;
    waitpid(sp.pid, &status, 0);
    // The process has been reaped and its number may be given to another, so it is cleared before
    // SP_Stop gets the struct.
    sp.pid = -1;
    int start = SP_NowMs();
    EXPECT_TRUE(CP_WaitFor(&cp, "Server connection timed out.", 15000)) << cp.out;
    // A second below cl_timeout's 5, as the clock here starts at the kill and not at the last
    // packet the client received.
    EXPECT_GE(SP_NowMs() - start, 4000) << "not before the time-out has passed";
    CP_Stop(&cp);
    SP_Stop(&sp);
}

// The client connects to the relay's port, so the shortened reply is the one it sees, while the
// server behind it is an ordinary one.
TEST(ClientLegacy, AsksForTheLegacyProtocolAndBothSidesTransform) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"})) << SP_Stop(&sp);
    relay_t relay;
    ASSERT_TRUE(relay.Start(sp.port));
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, {"+connect", Address("127.0.0.1", relay.port)}));
    ASSERT_TRUE(CP_WaitFor(&cp, LOADING, 20000)) << CP_Stop(&cp) << SP_Stop(&sp);
    EXPECT_NE(cp.out.find("connectResponse"), std::string::npos);
    // Several messages each way pass the transform: commands sent after the
    // first message still arrive in order.
    usleep(2500 * 1000);
    CP_Type(&cp, "say first");
    CP_Type(&cp, "say second");
    // Waiting for the second line is enough, because commands arrive in order. The numbers 2 and 3
    // checked below show that none was lost or repeated.
    for (int i = 0; i < 50 && SP_Log(&sp).find("say second") == std::string::npos; i++)
        usleep(100 * 1000);
    size_t mark = cp.out.size();
    CP_Type(&cp, "disconnect");
    EXPECT_TRUE(CP_WaitFor(&cp, "Disconnected from", 5000, mark)) << cp.out;
    for (int i = 0; i < 50 && SP_Log(&sp).find("disconnected") == std::string::npos; i++)
        usleep(100 * 1000);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("clientCommand: UnnamedPlayer : 2 : say first"), std::string::npos) << log;
    EXPECT_NE(log.find("clientCommand: UnnamedPlayer : 3 : say second"), std::string::npos) << log;
    EXPECT_NE(log.find("UnnamedPlayer disconnected"), std::string::npos) << log;
    std::string out = CP_Stop(&cp);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}
