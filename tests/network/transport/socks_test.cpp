// The SOCKS5 relay against a scripted fake proxy on 127.0.0.1 (every reply
// branch) and against Debian's dante server when it is installed.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "../net_test_util.h"
#include "../../vt_ports.h"
#include "network/net_local.h"

// Runs the engine's SOCKS5 setup and UDP relaying over loopback. A test fills in the replies of a
// scripted proxy, starts the proxy's thread, and then calls Open, which sets the proxy cvars and
// reopens the engine's sockets while that thread answers. What the proxy recorded is compared only
// after done is set and the thread is joined, because the thread writes it without a lock. Packets
// the engine dispatches are gathered by a hook into one list shared by the tests and cleared
// before each. The last test puts a spawned danted process in the proxy's place.
extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
// back, so tests don't collide on a fixed number.
int ListenTcp(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd, (sockaddr *)&a, sizeof(a));
    listen(fd, 1);
    socklen_t l = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &l);
    *port = ntohs(a.sin_port);
    return fd;
}

// Bound for the same reason as the TCP listener, and so that the port identifies this socket as a
// sender when the engine receives from it.
int UdpSocket(int *port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &l);
    *port = ntohs(a.sin_port);
    return fd;
}

// TCP may deliver a message in pieces, so this loops until n bytes are in. The 5 seconds apply to
// each wait, not to the whole read. With n of 0 it succeeds at once, which an empty password
// relies on.
bool ReadExactly(int fd, uint8_t *buf, int n) {
    int got = 0;
    while (got < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        ssize_t r = recv(fd, buf + got, (size_t)(n - got), 0);
        // Zero means the engine closed the connection, so the rest will not come.
        if (r <= 0)
            return false;
        got += (int)r;
    }
    return true;
}

// A proxy that answers with scripted replies and records what it was sent.
struct FakeProxy {
    // Set these before Start, since the thread reads them. They are sent byte for byte, so a test
    // can script replies that are too short, too long or of the wrong version.
    Bytes methodReply, authReply, assocReply;
    bool stall = false;
    // Each stays empty if the exchange ended before that message was fully read.
    Bytes offer, credentials, request;
    int port = 0, listenFd = -1;
    // Tells the thread that the test has finished with the connection. It is atomic because the
    // test's thread sets it while Run polls it.
    std::atomic<bool> done{false};
    std::thread thread;

    // Listening begins before the thread exists, so port is valid and a connection is queued even
    // if the engine connects before Run gets going.
    void Start() {
        listenFd = ListenTcp(&port);
        thread = std::thread([this] { Run(); });
    }
    void Run() {
        // Bounds the wait for a client, so joining the thread cannot hang when the engine never
        // connects.
        pollfd p = {listenFd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return;
        int c = accept(listenFd, nullptr, nullptr);
        // The largest message is a login with two 255-byte strings: 3 + 255 + 255 = 513 bytes.
        uint8_t b[600];
        // The greeting is a version byte, a count and that many method bytes, so the second read's
        // length comes from the first.
        if (ReadExactly(c, b, 2) && ReadExactly(c, b + 2, b[1])) {
            offer.assign(b, b + 2 + b[1]);
            // The connection stays open but silent, so the engine has to run into its own timeout
            // instead of seeing a close.
            if (stall) {
                while (!done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                // The engine may already have hung up; MSG_NOSIGNAL turns that into an error
                // return instead of a SIGPIPE that would end the test program.
                send(c, methodReply.data(), methodReply.size(), MSG_NOSIGNAL);
                // Go on only after a well-formed reply choosing method 0 or 2. After any other the
                // engine is expected to give up, so there is nothing more to read.
                bool go = methodReply.size() == 2 && methodReply[0] == 5 && (methodReply[1] == 0 || methodReply[1] == 2);
                if (go && methodReply[1] == 2) {
                    // The login is version, user length, user, password length, password. For "u"
                    // and "pw" the reads take 2 bytes, then 1 + 1 (the user and the next length),
                    // then b[3] = 2, giving 3 + 1 + 2 = 6 bytes in all.
                    go = ReadExactly(c, b, 2) && ReadExactly(c, b + 2, b[1] + 1) &&
                         ReadExactly(c, b + 3 + b[1], b[2 + b[1]]);
                    if (go) {
                        credentials.assign(b, b + 3 + b[1] + b[2 + b[1]]);
                        send(c, authReply.data(), authReply.size(), MSG_NOSIGNAL);
                        go = authReply == Bytes{1, 0};
                    }
                }
                // An associate request with an IPv4 address is always 10 bytes: four of header,
                // four of address, two of port.
                if (go && ReadExactly(c, b, 10)) {
                    request.assign(b, b + 10);
                    send(c, assocReply.data(), assocReply.size(), MSG_NOSIGNAL);
                }
                // In SOCKS5 a UDP association lasts only as long as its TCP connection, so that is
                // held open until the test is done.
                while (!done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        close(c);
    }
    // done must be set before the join, or Run would never leave its loop. Tests that already
    // joined are covered by joinable, and the listener is closed last because the thread uses it.
    ~FakeProxy() {
        done = true;
        if (thread.joinable())
            thread.join();
        if (listenFd >= 0)
            close(listenFd);
    }
};

Bytes Grant(int relayPort, uint8_t code = 0, uint8_t type = 1) {
    return {5, code, 0, type, 127, 0, 0, 1, (uint8_t)(relayPort >> 8), (uint8_t)relayPort};
}

struct Received {
    netAddress_t from;
    Bytes data;
};
std::vector<Received> received;
// Copies the address and the payload, so they can be checked after the dispatch call has returned.
void Capture(const netAddress_t *from, msg_t *msg, bool) {
    received.push_back({*from, Bytes(msg->data, msg->data + msg->size)});
}

struct SocksTest : ::testing::Test {
    int base = VT_FreeUdpPorts();
    void SetUp() override {
        NetTest_StartEngine();
        received.clear();
        netHooks.dispatch = Capture;
        Cvar_Get("net_enabled", "1", 0);
        Cvar_Get("net_ip", "127.0.0.1", 0);
        Cvar_Get("net_port", std::to_string(base).c_str(), 0);
        Cvar_Get("net_socksEnabled", "1", 0);
        Cvar_Get("net_socksServer", "127.0.0.1", 0);
    }
    // Resets the hooks so that Capture does not stay installed after the test.
    void TearDown() override {
        NET_CloseSockets();
        netHooks = {};
    }
    // The proxy must already be listening, because the handshake runs inside NET_OpenSockets.
    // Returns what was printed during that call, which is where failures show up.
    std::string Open(int proxyPort, const char *user = "", const char *pass = "") {
        Cvar_Store("net_socksPort", std::to_string(proxyPort).c_str(), true);
        Cvar_Store("net_socksUsername", user, true);
        Cvar_Store("net_socksPassword", pass, true);
        NetTest_PrintCapture cap;
        NET_OpenSockets(true);
        return cap.Take();
    }
};

} // namespace

TEST_F(SocksTest, ReplyBranches) {
    struct Case {
        const char *name;
        Bytes methodReply, authReply, assocReply;
        const char *user, *pass;
        bool relay;
        const char *message;
    } cases[] = {
        {"no login", {5, 0}, {}, Grant(4000), "", "", true, nullptr},
        {"login", {5, 2}, {1, 0}, Grant(4000), "u", "pw", true, nullptr},
        {"no acceptable method", {5, 0xFF}, {}, {}, "", "", false, "NET_OpenSocks: unsupported auth.method\n"},
        {"bad method version", {4, 0}, {}, {}, "", "", false, "NET_OpenSocks: bad auth.method response\n"},
        {"long method reply", {5, 0, 0}, {}, {}, "", "", false, "NET_OpenSocks: bad auth.method response\n"},
        {"login refused", {5, 2}, {1, 1}, {}, "u", "pw", false, "NET_OpenSocks: bad auth response\n"},
        {"denied", {5, 0}, {}, Grant(4000, 1), "", "", false, "NET_OpenSocks: request denied: 1\n"},
        {"IPv6 relay", {5, 0}, {}, Grant(4000, 0, 4), "", "", false, "NET_OpenSocks: relay address is not IPV4: 4\n"},
        {"short reply", {5, 0}, {}, {5, 0, 0, 1, 127}, "", "", false, "NET_OpenSocks: bad response\n"},
        {"bad reply version", {5, 0}, {}, {4, 0, 0, 1, 127, 0, 0, 1, 0, 1}, "", "", false,
         "NET_OpenSocks: bad response\n"},
    };
    for (auto &c : cases) {
        // Drops the previous case's sockets so that Open performs a new handshake with this case's
        // proxy.
        NET_CloseSockets();
        FakeProxy proxy;
        proxy.methodReply = c.methodReply;
        proxy.authReply = c.authReply;
        proxy.assocReply = c.assocReply;
        proxy.Start();
        std::string out = Open(proxy.port, c.user, c.pass);
        EXPECT_EQ(net.usingSocks, c.relay) << c.name << "\n" << out;
        EXPECT_GE(net.ipSocket, 0) << c.name; // the socket works without the relay
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
        }
        EXPECT_NE(out.find("Opening connection to SOCKS server.\n"), std::string::npos);
        // Joining makes the recorded vectors complete and readable from this thread.
        proxy.done = true;
        proxy.thread.join();
        // Either string alone is enough to make the engine offer method 2 beside method 0.
        bool login = c.user[0] || c.pass[0];
        EXPECT_EQ(proxy.offer, login ? Bytes({5, 2, 0, 2}) : Bytes({5, 1, 0})) << c.name;
        if (c.relay) {
            int port = Cvar_IntValue("net_port");
            // Command 3 is UDP associate. The address is left zero, but the port is the engine's
            // own UDP port, read back after opening.
            EXPECT_EQ(proxy.request, Bytes({5, 3, 0, 1, 0, 0, 0, 0, (uint8_t)(port >> 8), (uint8_t)port})) << c.name;
            EXPECT_EQ(ntohs(net.socksRelayAddress.sin_port), 4000);
        }
        // The case is picked by its name, so renaming it in the table would silently skip this
        // check.
        if (!strcmp(c.name, "login")) {
            EXPECT_EQ(proxy.credentials, Bytes({1, 1, 'u', 2, 'p', 'w'}));
        }
    }
}

TEST_F(SocksTest, CredentialsAreCutAndTheEmptyUserIsSent) {
    {
        FakeProxy proxy;
        proxy.methodReply = {5, 2};
        proxy.authReply = {1, 0};
        proxy.assocReply = Grant(4000);
        proxy.Start();
        Open(proxy.port, "", "pw");
        proxy.done = true;
        proxy.thread.join();
        EXPECT_EQ(proxy.offer, Bytes({5, 2, 0, 2}));
        EXPECT_EQ(proxy.credentials, Bytes({1, 0, 2, 'p', 'w'}));
    }
    NET_CloseSockets();
    {
        FakeProxy proxy;
        proxy.methodReply = {5, 2};
        proxy.authReply = {1, 0};
        proxy.assocReply = Grant(4000);
        proxy.Start();
        std::string user(300, 'n');
        Open(proxy.port, user.c_str(), "");
        proxy.done = true;
        proxy.thread.join();
        // Version and length, the 300-character name cut to the 255 a length byte can hold, and a
        // zero password length at index 257.
        ASSERT_EQ(proxy.credentials.size(), 2u + 255u + 1u);
        EXPECT_EQ(proxy.credentials[1], 255);
        EXPECT_EQ(proxy.credentials[257], 0);
    }
}

TEST_F(SocksTest, PasswordIsHiddenAndNeverPrinted) {
    FakeProxy proxy;
    proxy.methodReply = {5, 2};
    proxy.authReply = {1, 1}; // refused: the failure is printed, the password is not
    proxy.Start();
    // Turns on developer output too, so the search below covers it.
    Cvar_AssignInt("developer", 1);
    std::string out = Open(proxy.port, "someone", "s3cr3t-pass");
    proxy.done = true;
    proxy.thread.join();
    EXPECT_EQ(out.find("s3cr3t-pass"), std::string::npos) << out;
    uint32_t flags = Cvar_FlagsOf("net_socksPassword");
    EXPECT_TRUE(flags & CVAR_HIDDEN_FROM_VM);
    EXPECT_TRUE(flags & CVAR_NO_VM_CHANGE); // modules can neither read nor change it
    EXPECT_TRUE(flags & CVAR_SECRET);        // listings show it masked
    EXPECT_FALSE(flags & CVAR_ARCHIVE);
    EXPECT_TRUE(flags & CVAR_ON_RESTART);
}

TEST_F(SocksTest, StalledProxyTimesOut) {
    FakeProxy proxy;
    proxy.stall = true;
    proxy.Start();
    auto t0 = std::chrono::steady_clock::now();
    std::string out = Open(proxy.port);
    auto waited = std::chrono::steady_clock::now() - t0;
    proxy.done = true;
    EXPECT_FALSE(net.usingSocks);
    EXPECT_NE(out.find("NET_OpenSocks: recv: "), std::string::npos) << out;
    // The 3 extra seconds allow for a slow machine; the check is that the wait ends, not its exact
    // length.
    EXPECT_LT(waited, std::chrono::seconds(SOCKS_TIMEOUT_MSEC / 1000 + 3));
}

TEST_F(SocksTest, NoProxyListening) {
    int port;
    // Borrowing a port from the kernel and closing it gives one where a connect is refused.
    int fd = ListenTcp(&port);
    close(fd); // the port is now closed
    std::string out = Open(port);
    EXPECT_FALSE(net.usingSocks);
    EXPECT_NE(out.find("NET_OpenSocks: connect: "), std::string::npos) << out;
}

TEST_F(SocksTest, RelayHeaderOnSendAndReceive) {
    int relayPort;
    int relay = UdpSocket(&relayPort);
    FakeProxy proxy;
    proxy.methodReply = {5, 0};
    proxy.assocReply = Grant(relayPort);
    proxy.Start();
    Open(proxy.port);
    ASSERT_TRUE(net.usingSocks);

    netAddress_t peer{};
    peer.type = ADDR_IP4;
    inet_pton(AF_INET, "127.0.0.1", peer.ip);
    peer.port = htons(27960);
    Sys_SendPacket(4, "ping", &peer);
    uint8_t buf[4096];
    pollfd p = {relay, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    ssize_t n = recv(relay, buf, sizeof(buf), 0);
    // Ten bytes of relay header and four of payload. In the header, 0x6D38 is port 27960 in
    // network order.
    ASSERT_EQ(n, 14);
    EXPECT_EQ(Bytes(buf, buf + 14), Bytes({0, 0, 0, 1, 127, 0, 0, 1, 0x6D, 0x38, 'p', 'i', 'n', 'g'}));

    // 2000 bytes are relayed, 2001 are not.
    static uint8_t big[2001];
    // The oversized packet goes first: if it were relayed, the recv below would return 2011 bytes
    // instead of 2010.
    Sys_SendPacket(2001, big, &peer);
    Sys_SendPacket(2000, big, &peer);
    ASSERT_GT(poll(&p, 1, 2000), 0);
    EXPECT_EQ(recv(relay, buf, sizeof(buf), 0), 2010);

    // From the relay: unwrapped, with the header's address.
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &engine.sin_addr);
    engine.sin_port = htons((uint16_t)Cvar_IntValue("net_port"));
    Bytes wrapped = {0, 0, 0, 1, 127, 0, 0, 9, 0x04, 0xD2, 0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i'};
    sendto(relay, wrapped.data(), wrapped.size(), 0, (sockaddr *)&engine, sizeof(engine));
    for (int i = 0; i < 50 && received.empty(); i++)
        NET_WaitForPackets(20000);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_STREQ(NET_AddressText(&received[0].from), "127.0.0.9:1234");
    EXPECT_EQ(received[0].data, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i'}));

    // A short datagram from the relay is dropped; another sender is not unwrapped.
    sendto(relay, wrapped.data(), 9, 0, (sockaddr *)&engine, sizeof(engine));
    int otherPort;
    int other = UdpSocket(&otherPort);
    sendto(other, wrapped.data(), wrapped.size(), 0, (sockaddr *)&engine, sizeof(engine));
    for (int i = 0; i < 50 && received.size() < 2; i++)
        NET_WaitForPackets(20000);
    // The 9-byte datagram is one short of a header and was sent first, so had it been dispatched
    // it would sit at index 1 and fail the checks below.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(ntohs(received[1].from.port), otherPort);
    EXPECT_EQ(received[1].data, wrapped);
    close(other);
    close(relay);
}

// -- A real SOCKS5 server ------------------------------------------------------

TEST_F(SocksTest, DanteServerRelaysBothWays) {
    const char *danted = "/usr/sbin/danted";
    if (access(danted, X_OK) != 0)
        GTEST_SKIP() << "dante-server is not installed";
    int proxyPort;
    // Finds a free port for danted, then releases it so that the server can bind it.
    int hold = ListenTcp(&proxyPort);
    close(hold);
    std::string dir = VT_TestTempDir("vt-socks");
    ASSERT_FALSE(dir.empty());
    std::string conf = dir + "/danted.conf";
    {
        std::ofstream f(conf);
        f << "logoutput: stderr\n"
          << "internal: 127.0.0.1 port = " << proxyPort << "\n"
          << "external: 127.0.0.1\n"
          << "socksmethod: none\n"
          << "clientmethod: none\n";
        if (getuid() == 0)
            f << "user.privileged: root\nuser.unprivileged: root\n";
        f << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
          << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: udpassociate udpreply }\n";
    }
    std::string pidFile = dir + "/danted.pid";
    const char *argv[] = {danted, "-f", conf.c_str(), "-N", "1", "-p", pidFile.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, danted, nullptr, nullptr, (char *const *)argv, environ), 0);
    // Wait until it accepts connections.
    bool up = false;
    // Up to 100 tries 50 ms apart, about 5 seconds. Each uses a new socket, because one whose
    // connect failed cannot be portably reused.
    for (int i = 0; i < 100 && !up; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)proxyPort);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        up = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
        close(fd);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child is stopped and reaped before skipping, so no process is left behind.
    if (!up) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "danted did not start";
    }

    std::string out = Open(proxyPort);
    EXPECT_TRUE(net.usingSocks) << out;
    int peerPort;
    int peer = UdpSocket(&peerPort);
    // A failed handshake was already reported above; skipping the exchange still lets the cleanup
    // below run.
    if (net.usingSocks) {
        netAddress_t to{};
        to.type = ADDR_IP4;
        inet_pton(AF_INET, "127.0.0.1", to.ip);
        to.port = htons((uint16_t)peerPort);
        Sys_SendPacket(6, "\xFF\xFF\xFF\xFFhi", &to);
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        pollfd p = {peer, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 3000), 0);
        // from is danted's relay address, not the engine's, and it is where the answer must be
        // sent.
        ssize_t n = recvfrom(peer, buf, sizeof(buf), 0, (sockaddr *)&from, &fl);
        ASSERT_EQ(n, 6);
        EXPECT_EQ(0, memcmp(buf, "\xFF\xFF\xFF\xFFhi", 6));
        // The answer goes back through the relay and arrives unwrapped.
        sendto(peer, "\xFF\xFF\xFF\xFFok", 6, 0, (sockaddr *)&from, fl);
        for (int i = 0; i < 100 && received.empty(); i++)
            NET_WaitForPackets(20000);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].data, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'o', 'k'}));
        // The engine should report the peer behind the relay as the sender, not the relay itself.
        EXPECT_EQ(ntohs(received[0].from.port), peerPort);
    }
    close(peer);
    NET_CloseSockets();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
