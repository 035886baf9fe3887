// UDP sockets on 127.0.0.1 and ::1: the port search, sending and receiving
// through the real receive loop, channels over UDP, and multicast set-up.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../net_test_util.h"
#include "../../vt_ports.h"
#include "network/net_local.h"

namespace {

struct Received {
    netAddress_t from;
    std::vector<uint8_t> data;
    bool toServer;
};
std::vector<Received> received;
// Stands in for the engine's dispatch. It copies the bytes and the sender, so the tests can
// examine a packet after the receive loop has moved on.
void Capture(const netAddress_t *from, msg_t *msg, bool toServer) {
    received.push_back({*from, std::vector<uint8_t>(msg->data, msg->data + msg->size), toServer});
}

// A run of ports free on both loopback addresses, as long as the widest search or offset below.
int PortBase() { return VT_FreeUdpPorts(PORT_SEARCH_COUNT > 10 ? PORT_SEARCH_COUNT : 10, true); }

struct SocketTest : ::testing::Test {
    // Found again for every test, before SetUp stores it in the port variables. The sockets are
    // not opened there: each test adjusts the variables first and then opens them itself.
    int base = PortBase();
    void SetUp() override {
        NetTest_StartEngine();
        Netchan_Startup(77);
        received.clear();
        netHooks.dispatch = Capture;
        Cvar_Get("net_ip", "127.0.0.1", 0);
        Cvar_Get("net_ip6", "::1", 0);
        Cvar_Get("net_port", std::to_string(base).c_str(), 0);
        Cvar_Get("net_port6", std::to_string(base).c_str(), 0);
    }
    void TearDown() override {
        // The sockets are closed while the hooks are still in place, and before the next test
        // looks for free ports.
        NET_CloseSockets();
        netHooks = {};
    }
    // The engine's own address, so that what it sends comes back to it. The port is read from the
    // variable and not from base, because opening the sockets can move it; call this after
    // NET_OpenSockets.
    netAddress_t Self(bool v6) {
        netAddress_t a{};
        if (v6) {
            a.type = ADDR_IP6;
            inet_pton(AF_INET6, "::1", a.ip);
            a.port = htons((uint16_t)Cvar_IntValue("net_port6"));
        } else {
            a.type = ADDR_IP4;
            inet_pton(AF_INET, "127.0.0.1", a.ip);
            a.port = htons((uint16_t)Cvar_IntValue("net_port"));
        }
        return a;
    }
    // Waits until count packets were dispatched (or a second passed).
    void Pump(size_t count) {
        // The timeout is in microseconds: 100 waits of 10 ms make the second. Running out of time
        // is not reported here, so the caller has to check the number received.
        for (int i = 0; i < 100 && received.size() < count; i++)
            NET_WaitForPackets(10000);
    }
};

// Opens a plain socket outside the engine, to occupy a port or to send from. Port 0 lets the
// system choose one. The result is -1 when the port is taken; otherwise the caller must close the
// descriptor.
int BindRaw(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(SocketTest, SendAndReceiveOnBothFamilies) {
    NET_OpenSockets(true);
    ASSERT_GE(net.ipSocket, 0);
    netAddress_t self4 = Self(false);
    Sys_SendPacket(5, "hello", &self4);
    Pump(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(std::string(received[0].data.begin(), received[0].data.end()), "hello");
    // The socket that sent the packet also received it, so the sender's address equals the target,
    // port included.
    EXPECT_TRUE(NET_SameAddress(&received[0].from, &self4));
    EXPECT_FALSE(received[0].toServer);

    if (net.ip6Socket < 0)
        GTEST_SKIP() << "no IPv6 on this machine";
    netAddress_t self6 = Self(true);
    // From here on a server counts as running, so the next packet must be marked for it while the
    // first was not.
    Cvar_Get("sv_running", "1", 0);
    Sys_SendPacket(3, "six", &self6);
    // The first packet is still in the list, so the total to wait for is two.
    Pump(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].from.type, ADDR_IP6);
    EXPECT_TRUE(received[1].toServer);
    // The port is compared as the text of the number in host order, while self6 holds it in
    // network order.
    EXPECT_STREQ(NET_AddressText(&received[1].from), ("[::1]:" + std::to_string(ntohs(self6.port))).c_str());
}

// One rule for every received packet, from a socket or the loopback: the server's while it runs, and
// between maps a dedicated server's for what comes from the network (an operator's rcon starts the
// next map). The loopback carries only this program's own client, so what it sends a stopped server
// goes nowhere; the server's packets for the client always reach it.
TEST_F(SocketTest, OneRuleDecidesWhetherTheServerTakesAPacket) {
    NET_OpenSockets(true);
    ASSERT_GE(net.ipSocket, 0);
    Cvar_Get("sv_running", "0", 0);
    Cvar_Get("dedicated", "0", 0);
    struct {
        const char *what, *running, *dedicated;
        bool socketToServer, loopbackToServer;
    } cases[] = {
        {"a client alone", "0", "0", false, false},
        {"a listen server", "1", "0", true, true},
        {"a dedicated server between maps", "0", "1", true, false},
        {"a dedicated server on a map", "1", "1", true, true},
    };
    const netAddress_t self4 = Self(false);
    netAddress_t loopback = {};
    loopback.type = ADDR_LOOPBACK;
    // Returns the packets seen so far and empties the list, so that the checks before and after
    // the loopback step do not mix.
    auto seen = [] {
        std::vector<std::pair<std::string, bool>> out;
        for (auto &r : received)
            out.push_back({std::string(r.data.begin(), r.data.end()), r.toServer});
        received.clear();
        return out;
    };
    using got_t = std::vector<std::pair<std::string, bool>>;
    for (auto &c : cases) {
        Cvar_Store("sv_running", c.running, true);
        Cvar_Store("dedicated", c.dedicated, true);
        received.clear();
        Sys_SendPacket(4, "sock", &self4);
        // The socket's packet is received and checked before anything enters the loopback, which
        // keeps the two sources apart.
        Pump(1);
        EXPECT_EQ(seen(), (got_t{{"sock", c.socketToServer}})) << c.what;
        // The first argument is the sending side: a packet from SIDE_CLIENT waits for the server,
        // and the other way round.
        NET_RoutePacket(SIDE_CLIENT, 4, "toSV", &loopback);
        NET_RoutePacket(SIDE_SERVER, 4, "toCL", &loopback);
        NET_DeliverLoopback();
        // The order matters in this comparison: the client's queue is delivered before the
        // server's.
        got_t expected = {{"toCL", false}};
        if (c.loopbackToServer)
            expected.push_back({"toSV", true});
        EXPECT_EQ(seen(), expected) << c.what;
        uint8_t buffer[NET_RECV_BUFFER_BYTES];
        msg_t m;
        MSG_Setup(&m, buffer, sizeof(buffer));
        netAddress_t from;
        // A packet for a stopped server must also leave the queue. If it stayed, a server started
        // later would receive it.
        EXPECT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &m), 0) << c.what << ": a dropped packet is still read";
    }
}

TEST_F(SocketTest, ChannelsTalkOverUdp) {
    NET_OpenSockets(true);
    for (bool v6 : {false, true}) {
        if (v6 && net.ip6Socket < 0)
            continue;
        // Both channels have the engine's own address as their remote end: what a sends comes back
        // through the socket and is fed to b.
        netAddress_t self = Self(v6);
        auto *a = new netChannel_t, *b = new netChannel_t;
        // The two channels must agree on the number and the challenge, or the receiving one would
        // refuse the packets.
        Netchan_Begin(SIDE_CLIENT, a, &self, 77, 31337, false);
        Netchan_Begin(SIDE_SERVER, b, &self, 77, 31337, false);
        std::vector<int> lengths = {0, 10, 1299, 1300, 5000, 16384};
        for (int len : lengths) {
            std::vector<uint8_t> data((size_t)len);
            for (int i = 0; i < len; i++)
                data[(size_t)i] = (uint8_t)(i ^ len);
            received.clear();
            Netchan_Transmit(a, len, data.data());
            while (a->unsentFragments)
                Netchan_SendNextFragment(a);
            // The added piece is the short one that ends a fragmented message: 5000 gives 3 + 1 =
            // 4 pieces, 16384 gives 12 + 1 = 13, and 1300 gives 2, the second one empty.
            size_t pieces = len >= 1300 ? (size_t)len / 1300 + 1 : 1;
            Pump(pieces);
            ASSERT_EQ(received.size(), pieces) << len;
            bool done = false;
            static uint8_t buf[NET_RECV_BUFFER_BYTES];
            msg_t m;
            for (auto &r : received) {
                std::copy(r.data.begin(), r.data.end(), buf);
                MSG_Setup(&m, buf, sizeof(buf));
                m.size = (int)r.data.size();
                // Holds the result for the last piece after the loop; the earlier ones return
                // false.
                done = Netchan_Receive(b, &m);
            }
            ASSERT_TRUE(done) << len << (v6 ? " v6" : " v4");
            EXPECT_EQ(m.size - m.readPos, len);
            // The data pointer of an empty vector may be null, which memcmp does not allow even
            // for a length of 0.
            if (len > 0) {
                EXPECT_EQ(0, memcmp(buf + m.readPos, data.data(), (size_t)len));
            }
        }
        delete a;
        delete b;
    }
}

TEST_F(SocketTest, PortSearchMovesOnWhenBusy) {
    int busy = BindRaw(base);
    ASSERT_GE(busy, 0);
    // IPv4 alone, so that the IPv6 socket has no part in the choice of port.
    Cvar_Store("net_enabled", "1", true);
    NET_OpenSockets(true);
    EXPECT_GE(net.ipSocket, 0);
    // The variable is updated to the port that was really bound, so later readers such as Self
    // find the socket.
    EXPECT_EQ(Cvar_IntValue("net_port"), base + 1);
    NET_CloseSockets();
    close(busy);
}

TEST_F(SocketTest, AllPortsBusyLeavesIPv4Closed) {
    std::vector<int> fds;
    // Takes every port the search will try. PortBase looked for a run at least this long, so each
    // bind here should succeed.
    for (int i = 0; i < PORT_SEARCH_COUNT; i++) {
        int fd = BindRaw(base + i);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    Cvar_Store("net_enabled", "1", true);
    NetTest_PrintCapture cap;
    NET_OpenSockets(true);
    std::string t = cap.Take();
    EXPECT_EQ(net.ipSocket, -1);
    EXPECT_NE(t.find("WARNING: Couldn't bind to a v4 ip address.\n"), std::string::npos) << t;
    // After a search that found nothing the variable still holds the port that was asked for.
    EXPECT_EQ(Cvar_IntValue("net_port"), base);
    for (int fd : fds)
        close(fd);
}

TEST_F(SocketTest, IPv6OnlyDoesNotSendToIPv4) {
    Cvar_Store("net_enabled", "2", true);
    NET_OpenSockets(true);
    // The value 2 has no IPv4 bit, so there is no socket to send from. The send must then return
    // quietly without stopping the engine.
    EXPECT_EQ(net.ipSocket, -1);
    netAddress_t self4 = Self(false);
    Sys_SendPacket(4, "lost", &self4); // nothing happens
    NET_WaitForPackets(1000);
    EXPECT_TRUE(received.empty());
}

TEST_F(SocketTest, DropSimulation) {
    NET_OpenSockets(true);
    netAddress_t self4 = Self(false);
    // The value is a percentage, and 100 loses every packet. Five short waits give a packet that
    // got through anyway the time to show up.
    Cvar_Store("net_dropsim", "100", true);
    for (int i = 0; i < 5; i++)
        Sys_SendPacket(4, "drop", &self4);
    for (int i = 0; i < 5; i++)
        NET_WaitForPackets(5000);
    EXPECT_TRUE(received.empty());
    Cvar_Store("net_dropsim", "150", true); // out of range: drops nothing
    Sys_SendPacket(4, "keep", &self4);
    Pump(1);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(SocketTest, OversizePacketIsRefused) {
    NET_OpenSockets(true);
    netAddress_t self4 = Self(false);
    // 16484 bytes still fit in one UDP datagram, so the packet does travel and the refusal happens
    // on the receiving side.
    std::vector<uint8_t> big(MAX_MSGLEN + 100, 'x');
    NetTest_PrintCapture cap;
    Sys_SendPacket((int)big.size(), big.data(), &self4);
    NET_WaitForPackets(100000);
    EXPECT_TRUE(received.empty());
    EXPECT_NE(cap.Take().find("Oversize packet from 127.0.0.1:"), std::string::npos);
}

TEST_F(SocketTest, WaitWithoutSocketsSleepsAndReturns) {
    Cvar_Store("net_enabled", "0", true);
    NET_OpenSockets(true);
    // With no socket to watch, the wait must accept even a negative time. It returns 1 here,
    // whereas a wait that read packets returns 0.
    EXPECT_EQ(NET_WaitForPackets(-5), 1);
}

TEST_F(SocketTest, RestartReopensOnlyWhenAVariableChanged) {
    NET_Startup();
    int fd = net.ipSocket;
    int port = Cvar_IntValue("net_port");
    ASSERT_GE(fd, 0);
    Cmd_RunLine("net_restart");
    // The same descriptor shows that a restart without changes left the socket alone.
    EXPECT_EQ(net.ipSocket, fd);
    Cvar_Store("net_port", std::to_string(port + 3).c_str(), true);
    Cmd_RunLine("net_restart");
    // A reopened socket can be given the old descriptor number again, so the change is judged by
    // the port instead.
    EXPECT_GE(net.ipSocket, 0);
    EXPECT_EQ(Cvar_IntValue("net_port"), port + 3);
    Cvar_Store("net_enabled", "0", true);
    Cmd_RunLine("net_restart");
    EXPECT_EQ(net.ipSocket, -1);
    EXPECT_EQ(net.ip6Socket, -1);
}

TEST_F(SocketTest, RestartReopensWhenDropSimulationChanged) {
    NET_Startup();
    ASSERT_GE(net.ipSocket, 0);
    // Started after NET_Startup, so the lines about the first opening are not in the captured
    // text.
    NetTest_PrintCapture cap;
    Cmd_RunLine("net_restart");
    EXPECT_EQ(cap.Take().find("Opening IP socket"), std::string::npos);
    Cvar_Store("net_dropsim", "5", true);
    Cmd_RunLine("net_restart");
    EXPECT_NE(cap.Take().find("Opening IP socket"), std::string::npos);
    EXPECT_GE(net.ipSocket, 0);
}

// A flood never drains the socket: one wait hands over a bounded number of
// packets and leaves the rest for the next, so the frame gets to run.
TEST_F(SocketTest, OneWaitReadsABoundedNumberOfPackets) {
    NET_OpenSockets(true);
    ASSERT_GE(net.ipSocket, 0);
    int sender = BindRaw(0);
    ASSERT_GE(sender, 0);
    sockaddr_storage to;
    netAddress_t self4 = Self(false);
    NET_AddressToSockaddr(&self4, &to);
    // Twenty more than one wait may read, so the first wait meets the limit and the second finds a
    // remainder.
    const int total = NET_PACKETS_PER_WAIT + 20;
    for (int i = 0; i < total; i++)
        ASSERT_EQ(sendto(sender, "flood", 5, 0, (sockaddr *)&to, sizeof(sockaddr_in)), 5);
    close(sender);
    // Gives the packets time to arrive, so the first count depends on the limit and not on timing.
    // They stay in the receiver's queue although the sender is closed.
    usleep(20 * 1000);
    // The result is 0 although packets are left over; the second wait picks up the remaining 20.
    EXPECT_EQ(NET_WaitForPackets(100000), 0);
    EXPECT_EQ(received.size(), (size_t)NET_PACKETS_PER_WAIT);
    EXPECT_EQ(NET_WaitForPackets(100000), 0);
    EXPECT_EQ(received.size(), (size_t)total);
}

TEST_F(SocketTest, GameSocketsAskForALargeReceiveBuffer) {
    NET_OpenSockets(true);
    int granted = 0;
    socklen_t length = sizeof(granted);
    ASSERT_GE(net.ipSocket, 0);
    ASSERT_EQ(getsockopt(net.ipSocket, SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    // The system grants at most its own ceiling (and reports twice what it keeps for data).
    int ceiling = NET_SOCKET_RECEIVE_BYTES;
    // The file gives the system's limit. If it cannot be opened or read, the full size asked for
    // is expected.
    if (FILE *f = fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (fscanf(f, "%d", &ceiling) != 1)
            ceiling = NET_SOCKET_RECEIVE_BYTES;
        fclose(f);
    }
    EXPECT_GE(granted, std::min(NET_SOCKET_RECEIVE_BYTES, ceiling));
}

TEST_F(SocketTest, BadAddressTypeIsFatal) {
    netAddress_t bot{};
    bot.type = ADDR_BOT;
    // The call runs in a child process, so its exit with code 1 ends the child and the test
    // program goes on. No sockets have been opened, so the type is refused without them.
    EXPECT_EXIT(Sys_SendPacket(1, "x", &bot), ::testing::ExitedWithCode(1), "Sys_SendPacket: bad address type 1");
}

namespace {
std::vector<netAddress_t> hooked;
// Notes the target and claims success, so nothing is really sent to the local network.
bool HookSend(int, const void *, const netAddress_t *to) {
    hooked.push_back(*to);
    return true;
}
} // namespace

TEST_F(SocketTest, BroadcastAndMulticastGoThroughTheSendStep) {
    NET_OpenSockets(true);
    hooked.clear();
    netHooks.send = HookSend;
    netAddress_t bc{}, mc{};
    bc.type = ADDR_BROADCAST;
    mc.type = ADDR_MULTICAST6;
    Sys_SendPacket(4, "scan", &bc);
    Sys_SendPacket(4, "scan", &mc);
    EXPECT_EQ(hooked.size(), 2u);
    // Bit 8 turns multicast off. Adding it with OR keeps the family bits, so 3 would become 11.
    Cvar_Store("net_enabled", Com_FormatTemp("%i", Cvar_IntValue("net_enabled") | 8), true);
    Sys_SendPacket(4, "scan", &mc); // multicast disabled
    EXPECT_EQ(hooked.size(), 2u);
}

TEST_F(SocketTest, MulticastJoinOnTheSharedSocket) {
    // Every interface: IPv6 alone follows net_ip too.
    Cvar_Store("net_ip", "0.0.0.0", true);
    Cvar_Store("net_ip6", "::", true);
    Cvar_Store("net_enabled", "2", true);
    NET_OpenSockets(true);
    if (net.ip6Socket < 0)
        GTEST_SKIP() << "no IPv6 on this machine";
    NetTest_PrintCapture cap;
    NET_JoinMulticast6();
    // No second socket is opened for multicast: both fields hold one descriptor. Leaving the group
    // must therefore clear the field without closing the socket that the game still uses.
    EXPECT_EQ(net.multicastSocket, net.ip6Socket);
    NET_DropMulticast6();
    EXPECT_EQ(net.multicastSocket, -1);
    EXPECT_GE(net.ip6Socket, 0);
    // With multicast disabled nothing is joined.
    Cvar_Store("net_enabled", "10", true);
    NET_JoinMulticast6();
    EXPECT_EQ(net.multicastSocket, -1);
}

TEST_F(SocketTest, BadMulticastAddressDisablesMulticast) {
    // Names under .invalid are reserved never to resolve, so the lookup fails on any machine.
    Cvar_Store("net_mcast6addr", "not-an-address.invalid", true);
    Cvar_Store("net_enabled", "1", true);
    NetTest_PrintCapture cap;
    NET_OpenSockets(true);
    EXPECT_NE(cap.Take().find("Incorrect multicast address given, please set cvar net_mcast6addr"),
              std::string::npos);
    // The engine sets the disabling bit itself, so the variable goes from 1 to 9.
    EXPECT_EQ(Cvar_IntValue("net_enabled") & 8, 8);
}

// Where IPv6 listens, beside IPv4 or alone: given no address or port of its own it follows IPv4's
// settings, so keeping IPv4 to this machine keeps the server there; an address or port of its own wins.
TEST_F(SocketTest, IPv6FollowsTheIPv4AddressAndPortUnlessGivenItsOwn) {
    // Each row gives the settings and the address and port that IPv6 must end up on. Both offsets
    // count from base. In the first row IPv6 has neither an address nor a port of its own and must
    // land on ::1 at base; in the third, its own port wins with base + 3.
    const struct {
        const char *ip, *ip6;
        int port6Offset; // -1: the default port
        int enabled;
        const char *bound; // null: IPv6 stays closed, and says so
        int boundOffset;
    } cases[] = {
        {"127.0.0.1", "::", -1, 3, "::1", 0},        // kept to this machine, on IPv4's port
        {"localhost", "::", -1, 3, "::1", 0},         // a name for it too
        {"127.0.0.1", "::1", 3, 3, "::1", 3},         // its own port
        {"0.0.0.0", "::", 2, 3, "::", 2},             // all interfaces, as without net_ip
        {"192.0.2.1", "::", -1, 3, nullptr, 0},       // one other IPv4 address: nothing to follow
        {"192.0.2.1", "::1", 4, 3, "::1", 4},         // unless it is given its own
        {"0.0.0.0", "::", -1, 2, "::", 0},            // IPv6 alone still takes net_port
        {"127.0.0.1", "::", -1, 2, "::1", 0},         // and keeps to this machine
        {"127.0.0.1", "::", 5, 2, "::1", 5},          // with a port of its own
        {"::1", "::", -1, 2, "::1", 0},               // net_ip holding an IPv6 address
        {"192.0.2.1", "::", -1, 2, nullptr, 0},       // no socket at all: said
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.ip) + " " + k.ip6 + " " + std::to_string(k.enabled));
        Cvar_Store("net_ip", k.ip, true);
        Cvar_Store("net_ip6", k.ip6, true);
        // The default port counts as not set, so a row with offset -1 makes IPv6 follow net_port.
        Cvar_Store("net_port6", std::to_string(k.port6Offset < 0 ? DEFAULT_GAME_PORT : base + k.port6Offset).c_str(),
                   true);
        Cvar_Store("net_enabled", std::to_string(k.enabled).c_str(), true);
        NetTest_PrintCapture cap;
        NET_OpenSockets(true);
        std::string printed = cap.Take();
        EXPECT_EQ(printed.find("Error resolving"), std::string::npos) << printed;
        if (!k.bound) {
            EXPECT_EQ(net.ip6Socket, -1);
            // The text depends on the IPv4 bit: with it the game can still use IPv4 and a note is
            // enough, without it no socket opens at all and a warning is due.
            EXPECT_NE(printed.find(k.enabled & 1
                                       ? "IPv6 stays closed: net_ip 192.0.2.1 is one IPv4 address; set net_ip6"
                                       : "WARNING: no socket opens: net_enabled 2 is IPv6 only and net_ip 192.0.2.1 "
                                         "is one IPv4 address; set net_ip6"),
                      std::string::npos)
                << printed;
        } else if (net.ip6Socket < 0) {
            // A closed socket is a failure in these rows, not a reason to skip. It does not end
            // the test, so the clean-up below still runs before the next row.
            ADD_FAILURE() << "no IPv6 socket: " << printed;
        } else {
            sockaddr_in6 a{};
            socklen_t len = sizeof(a);
            // Asks the system where the socket is bound, since the variables alone would not prove
            // it.
            ASSERT_EQ(getsockname(net.ip6Socket, (sockaddr *)&a, &len), 0);
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text));
            EXPECT_STREQ(text, k.bound) << printed;
            EXPECT_EQ(ntohs(a.sin6_port), base + k.boundOffset) << printed;
        }
        NET_CloseSockets();
        // Opening can move net_port to another port, and the next row counts its offsets from
        // base.
        Cvar_Store("net_port", std::to_string(base).c_str(), true);
    }
}

// A port taken by following IPv4's is followed again when net_port changes and the sockets reopen.
TEST_F(SocketTest, IPv6FollowsAMovedPortAgainOnReopening) {
    Cvar_Store("net_ip6", "::", true);
    Cvar_Store("net_port6", std::to_string(DEFAULT_GAME_PORT).c_str(), true);
    // net_port6 is not set again between the rounds. If the first opening kept the port it
    // followed as IPv6's own, the second would stay at base + 6 and not reach base + 8.
    for (int offset : {6, 8}) {
        Cvar_Store("net_port", std::to_string(base + offset).c_str(), true);
        NET_OpenSockets(true);
        ASSERT_GE(net.ip6Socket, 0);
        sockaddr_in6 a{};
        socklen_t len = sizeof(a);
        ASSERT_EQ(getsockname(net.ip6Socket, (sockaddr *)&a, &len), 0);
        EXPECT_EQ(ntohs(a.sin6_port), base + offset);
        NET_CloseSockets();
    }
}

// A socket kept to this machine does not join the local network's multicast group.
TEST_F(SocketTest, ALoopbackSocketJoinsNoMulticastGroup) {
    // The addresses from SetUp stay in force, so the IPv6 socket is bound to ::1 while multicast
    // itself is still enabled. The bound address alone must prevent the join.
    Cvar_Store("net_enabled", "2", true);
    NET_OpenSockets(true);
    if (net.ip6Socket < 0)
        GTEST_SKIP() << "no IPv6 on this machine";
    NET_JoinMulticast6();
    EXPECT_EQ(net.multicastSocket, -1);
}
