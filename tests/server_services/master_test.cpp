// Heartbeats: a fake master server on 127.0.0.1 receives them on schedule and at shutdown.
#include "svc_fixture.h"
#include "../vt_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace svctest;

namespace {

// Plays the master server on a loopback UDP socket and checks when the game server sends
// heartbeats, and where to. Each test gets a fresh fakeMaster_t whose port SetUp writes into
// "sv_master1". The tests then move svs.time and svs.nextHeartbeatTime by hand, call the sending
// functions and count the packets that Receive collects. No real time has to pass for the
// schedule; the waits serve just to let packets arrive or to show that none do.
struct fakeMaster_t {
    int fd = -1;
    int port = 0;
    fakeMaster_t() { fd = VT_BindLoopbackUdp(&port); }
    ~fakeMaster_t() {
        // The descriptor is negative when no socket was opened.
        if (fd >= 0)
            close(fd);
    }
    // Packets that arrive within the wait, as text.
    std::vector<std::string> Receive(int waitMsec = 300) {
        std::vector<std::string> got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Ends on a quiet wait and on a poll error alike, returning what has arrived so far.
            if (poll(&p, 1, waitMsec) <= 0)
                return got;
            char buffer[2048];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            // One recv takes one datagram, so each entry is a single packet; empty ones are not
            // counted.
            if (n > 0)
                got.emplace_back(buffer, (size_t)n);
            // The first packet may take the full wait, later ones 100 ms each, so the call ends
            // soon after the last.
            waitMsec = 100;
        }
    }
};

// The complete datagram: four 0xFF bytes, then the text with its newline.
const std::string kHeartbeat = std::string("\xff\xff\xff\xff", 4) + "heartbeat Vantor-1\n";

class MasterTest : public ServicesTest {
  protected:
    fakeMaster_t master;
    // The base fixture starts the engine with networking off, so the address and port are set
    // before the sockets are opened here. With the clock at 1000 and the next heartbeat at 0, the
    // first SV_SendHeartbeats is due at once.
    void SetUp() override {
        ServicesTest::SetUp();
        Cvar_Assign("net_ip", "127.0.0.1");
        Cvar_Assign("net_port", std::to_string(VT_FreeUdpPorts()).c_str());
        Cvar_Assign("net_enabled", "1");
        NET_OpenSockets(true);
        Cvar_Store("dedicated", "2", true);
        Cvar_Assign("sv_master1", ("127.0.0.1:" + std::to_string(master.port)).c_str());
        svs.time = 1000;
        svs.nextHeartbeatTime = 0;
    }
    // Puts "dedicated" back to the value the base fixture started with before the rest is torn
    // down.
    void TearDown() override {
        Cvar_Store("dedicated", "1", true);
        ServicesTest::TearDown();
    }
};

TEST_F(MasterTest, SendsOnScheduleToTheMaster) {
    StartCapture();
    SV_SendHeartbeats();
    const std::string out = StopCapture();
    auto got = master.Receive();
    ASSERT_EQ(got.size(), 1u) << out;
    EXPECT_EQ(got[0], kHeartbeat);
    EXPECT_NE(out.find("Resolving 127.0.0.1:" + std::to_string(master.port) + " (IPv4)"), std::string::npos) << out;
    EXPECT_NE(out.find("Sending heartbeat to 127.0.0.1:"), std::string::npos) << out;
    EXPECT_EQ(svs.nextHeartbeatTime, 1000 + HEARTBEAT_MSEC);

    // Nothing until five minutes have passed.
    svs.time += HEARTBEAT_MSEC - 1;
    // One millisecond short of the interval; the next step lands exactly on it, which already
    // counts as due.
    SV_SendHeartbeats();
    EXPECT_TRUE(master.Receive(150).empty());
    svs.time += 1;
    SV_SendHeartbeats();
    EXPECT_EQ(master.Receive().size(), 1u);
}

TEST_F(MasterTest, ShutdownSendsTwoHeartbeats) {
    SV_SendHeartbeats();
    // Takes the scheduled packet off the socket, so the two counted below come from the shutdown.
    ASSERT_EQ(master.Receive().size(), 1u);
    // Far less than the interval, so the shutdown has to send without regard to the schedule.
    svs.time += 10;
    SV_MasterShutdown();
    auto got = master.Receive();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kHeartbeat);
    EXPECT_EQ(got[1], kHeartbeat);
}

TEST_F(MasterTest, PrivateServerSendsNothing) {
    Cvar_Store("dedicated", "1", true);
    SV_SendHeartbeats();
    SV_MasterShutdown();
    EXPECT_TRUE(master.Receive(200).empty());
    // SetUp left this at 0, so one of the two calls sets it to the current time, 1000, without
    // adding HEARTBEAT_MSEC.
    EXPECT_EQ(svs.nextHeartbeatTime, svs.time); // the schedule never moved on
}

TEST_F(MasterTest, ChangedNameIsResolvedAgainAtOnce) {
    SV_SendHeartbeats();
    ASSERT_EQ(master.Receive().size(), 1u);
    fakeMaster_t other;
    Cvar_Assign("sv_master1", ("127.0.0.1:" + std::to_string(other.port)).c_str());
    // Makes the next heartbeat due now. It must reach the new port alone, which shows that the old
    // address was not kept.
    svs.nextHeartbeatTime = svs.time;
    SV_SendHeartbeats();
    EXPECT_EQ(other.Receive().size(), 1u);
    EXPECT_TRUE(master.Receive(150).empty());
}

TEST_F(MasterTest, PortsAndUnresolvableNames) {
    Cvar_Assign("sv_master1", "");
    Cvar_Assign("sv_master2", "127.0.0.1");
    Cvar_Assign("sv_master3", "127.0.0.1:1234");
    Cvar_Assign("sv_master4", "[::1]:5000");
    StartCapture();
    SV_SendHeartbeats();
    const std::string out = StopCapture();
    // Indexes start at 0, so index 1 is "sv_master2", which names no port and gets the default.
    // Ports are stored in network byte order, hence ntohs.
    EXPECT_EQ(ntohs(SV_MasterAddress(1, false)->port), DEFAULT_MASTER_PORT);
    EXPECT_EQ(ntohs(SV_MasterAddress(2, false)->port), 1234);
    EXPECT_EQ(SV_MasterAddress(3, false)->type, ADDR_BAD);
    EXPECT_EQ(SV_MasterAddress(0, false)->type, ADDR_BAD);
    EXPECT_NE(out.find("[::1]:5000 has no IPv4 address."), std::string::npos) << out;
    EXPECT_EQ(out.find("(IPv6)"), std::string::npos) << out; // IPv6 is off
    // An index past the list gives null, whereas an empty or unresolved entry gives an address of
    // type ADDR_BAD.
    EXPECT_EQ(SV_MasterAddress(5, false), nullptr);
    EXPECT_TRUE(master.Receive(150).empty());
}

// A numeric address is looked up in its own family only: no resolve error for the other, and the
// heartbeat still goes out; a name is tried in both.
TEST_F(MasterTest, ANumericAddressIsLookedUpInItsOwnFamilyOnly) {
    // With 3 the IPv6 lookups take place as well; the previous test runs with 1 and sees none.
    Cvar_Assign("net_enabled", "3");
    const std::string ip4 = "127.0.0.1:" + std::to_string(master.port);
    const struct {
        std::string name;
        const char *resolving, *notResolving;
    } cases[] = {
        {ip4, "(IPv4)", "(IPv6)"},
        {"[::1]:5000", "(IPv6)", "(IPv4)"},
        {"::1", "(IPv6)", "(IPv4)"},
        {"localhost", "(IPv4)", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Assign("sv_master1", c.name.c_str());
        svs.nextHeartbeatTime = svs.time;
        StartCapture();
        SV_SendHeartbeats();
        const std::string out = StopCapture();
        EXPECT_NE(out.find("Resolving " + c.name + " " + c.resolving), std::string::npos) << out;
        // For "localhost" both attempts must show, but a failed lookup is tolerated, as a machine
        // may know the name in one family only.
        if (c.notResolving) {
            EXPECT_EQ(out.find(c.notResolving), std::string::npos) << out;
            EXPECT_EQ(out.find("Error resolving"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("Resolving " + c.name + " (IPv6)"), std::string::npos) << out;
        }
        // The other names do not lead to the fake master's port.
        if (c.name == ip4) {
            EXPECT_EQ(master.Receive().size(), 1u) << out;
        }
    }
}

} // namespace
