// Packets into the server's entry: request budgets (per sender, shared, the fallback when no
// record is left), the order of the connect budget and the decode, the remote console's
// password rule, zombie slots and the account-server relay.
#include "sv_fixture.h"

#include "platform/sys_public.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

uint64_t SV_SipHash(uint64_t k0, uint64_t k1, const uint8_t *data, int length);

namespace {

struct reply_t {
    netAddress_t to;
    std::string text; // after the connectionless mark
};
std::vector<reply_t> replies;
std::vector<std::string> datagrams; // channel packets, whole

bool HookSend(int length, const void *data, const netAddress_t *to) {
    std::string bytes((const char *)data, (size_t)length);
    if (length >= 4 && !memcmp(data, "\xff\xff\xff\xff", 4))
        replies.push_back({*to, bytes.substr(4)});
    else
        datagrams.push_back(bytes);
    return true;
}

netAddress_t Address(const char *ip, int port = 27960) {
    netAddress_t a{};
    a.type = ADDR_IP4;
    inet_pton(AF_INET, ip, a.ip);
    a.port = htons((uint16_t)port);
    return a;
}

// The n-th of many distinct outside addresses.
netAddress_t Numbered(int n) {
    netAddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 10;
    a.ip[1] = (uint8_t)(n >> 16);
    a.ip[2] = (uint8_t)(n >> 8);
    a.ip[3] = (uint8_t)n;
    a.port = htons(27960);
    return a;
}

class PacketTest : public svtest::ServerTest {
  protected:
    uint8_t buffer[NET_RECV_BUFFER_BYTES];

    void SetUp() override {
        ServerTest::SetUp();
        SV_ResetRateLimits();
        replies.clear();
        datagrams.clear();
        netHooks.send = HookSend;
    }
    void TearDown() override {
        netHooks = {};
        ServerTest::TearDown();
    }

    // Hands the bytes to the server as the receive loop does; returns the buffer as the
    // server left it.
    std::string Deliver(const netAddress_t &from, const std::string &bytes) {
        memcpy(buffer, bytes.data(), bytes.size());
        msg_t msg;
        MSG_Setup(&msg, buffer, sizeof(buffer));
        msg.size = (int)bytes.size();
        Com_ResetErrorState();
        try {
            SV_PacketEvent(&from, &msg);
        } catch (const comAbort_t &) {
            ADD_FAILURE() << "drop error: " << Com_LastErrorText();
        }
        return std::string((const char *)buffer, bytes.size());
    }
    std::string Request(const netAddress_t &from, const std::string &text) {
        return Deliver(from, "\xff\xff\xff\xff" + text);
    }
    // A "connect" request packed as a client sends it.
    static std::string PackedConnect(const std::string &userinfo) {
        static uint8_t data[4096];
        msg_t msg;
        MSG_SetupOutOfBand(&msg, data, sizeof(data));
        std::string text = "\xff\xff\xff\xff" "connect \"" + userinfo + "\"";
        MSG_PutBytes(&msg, text.data(), (int)text.size());
        MSG_PutByte(&msg, 0);
        Huffman_EncodeMessage(&msg, 12);
        return std::string((const char *)data, (size_t)msg.size);
    }
    static int RepliesStartingWith(const std::string &prefix) {
        int n = 0;
        for (const reply_t &r : replies)
            n += r.text.rfind(prefix, 0) == 0;
        return n;
    }
};

const std::string badConnect = "\\name\\flood\\protocol\\71\\vport\\9\\challenge\\12345";

TEST_F(PacketTest, ConnectBudgetIsSpentBeforeTheDecode) {
    ASSERT_EQ(Map(), "");
    netAddress_t from = Address("10.1.2.3");
    std::string packet = PackedConnect(badConnect);
    for (int i = 0; i < 10; i++)
        EXPECT_NE(Deliver(from, packet), packet) << "attempt " << i << " was not decoded";
    EXPECT_EQ(RepliesStartingWith("print\nIncorrect challenge"), 10);
    // Over the budget: refused before any decoding, the packet left as it came.
    EXPECT_EQ(Deliver(from, packet), packet);
    EXPECT_EQ(RepliesStartingWith("print\nIncorrect challenge"), 10);
    // Another sender is not affected.
    EXPECT_NE(Deliver(Address("10.1.2.4"), packet), packet);
}

TEST_F(PacketTest, ConnectBudgetIsNotSpentWhereTheRequestIsDropped) {
    netAddress_t from = Address("10.1.2.3");
    std::string packet = PackedConnect(badConnect);
    for (int i = 0; i < 12; i++) // no server running
        EXPECT_EQ(Deliver(from, packet), packet);
    ASSERT_EQ(Map(), "");
    std::string tooLong = packet + std::string(2049 - packet.size(), 'x');
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(Deliver(from, tooLong), tooLong);
    for (int i = 0; i < 10; i++)
        Deliver(from, packet);
    EXPECT_EQ(RepliesStartingWith("print\nIncorrect challenge"), 10);
}

TEST_F(PacketTest, UnpackedConnectSpellingsPassTheSameBudget) {
    ASSERT_EQ(Map(), "");
    netAddress_t from = Address("10.1.2.3");
    for (int i = 0; i < 11; i++)
        Request(from, "CONNECT \"" + badConnect + "\"");
    EXPECT_EQ(RepliesStartingWith("print\nIncorrect challenge"), 10);
}

// Status and info requests, each from its own address, share one budget of 10 per 100 ms.
TEST_F(PacketTest, StatusAndInfoShareOneBudget) {
    ASSERT_EQ(Map(), "");
    auto answered = [] { return RepliesStartingWith("statusResponse") + RepliesStartingWith("infoResponse"); };
    int start = Sys_ClockMsec();
    int n = 0;
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 20; i++, n++)
            Request(Numbered(n), n & 1 ? "getinfo x" : "getstatus x");
        usleep(30 * 1000);
    }
    int elapsed = Sys_ClockMsec() - start;
    EXPECT_GE(answered(), 10);
    // One refill of slack: the clock's millisecond steps need not line up with the budget's.
    EXPECT_LE(answered(), 10 + elapsed / 100 + 1) << "in " << elapsed << " ms";
    const int before = answered();
    usleep(110 * 1000);
    Request(Numbered(n), "getinfo x");
    EXPECT_EQ(answered(), before + 1) << "the budget never drained";
}

TEST_F(PacketTest, SenderBudgetIsTenASecond) {
    ASSERT_EQ(Map(), "");
    netAddress_t from = Address("10.1.2.3");
    for (int i = 0; i < 11; i++)
        Request(from, "getchallenge");
    EXPECT_EQ(RepliesStartingWith("challengeResponse"), 10);
    Request(Address("10.1.2.3", 5555), "getchallenge"); // the port is not part of the sender
    EXPECT_EQ(RepliesStartingWith("challengeResponse"), 10);
}

// Forged sources holding every record must not shut out senders without one: they share a
// fallback budget per kind of request, as large as one sender's.
TEST_F(PacketTest, FullPoolFallsBackToOneSharedBudgetPerKind) {
    ASSERT_EQ(Map(), "");
    netAddress_t holder = Numbered(0);
    for (int n = 0; n < 16384; n++) {
        netAddress_t a = Numbered(n);
        SV_RateLimitAddress(&a, 10, 1000);
    }
    for (int i = 0; i < 11; i++)
        Request(Numbered(100000 + i), "getchallenge");
    EXPECT_EQ(RepliesStartingWith("challengeResponse"), 10);
    Request(holder, "getchallenge"); // has its own record
    EXPECT_EQ(RepliesStartingWith("challengeResponse"), 11);
    Request(Numbered(200000), "getinfo poll"); // another kind, its own fallback
    EXPECT_EQ(RepliesStartingWith("infoResponse"), 1);
}

TEST_F(PacketTest, AddressHashIsSipHash) {
    uint8_t message[16];
    for (int i = 0; i < 16; i++)
        message[i] = (uint8_t)i;
    const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
    EXPECT_EQ(SV_SipHash(k0, k1, message, 0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(SV_SipHash(k0, k1, message, 15), 0xa129ca6149be45e5ull);
}

struct rconCase_t {
    const char *name;
    const char *password; // rconPassword
    const char *request;
    bool runs;
    const char *answer;
};

void PrintTo(const rconCase_t &c, std::ostream *os) { *os << c.name; }

class RemoteConsole : public PacketTest, public ::testing::WithParamInterface<rconCase_t> {};

TEST_P(RemoteConsole, PasswordRule) {
    const rconCase_t &c = GetParam();
    Cvar_Store("rconPassword", c.password, true);
    Request(Address("10.3.3.3"), c.request);
    std::string all;
    for (const reply_t &r : replies)
        all += r.text;
    EXPECT_EQ(all.find("probe-ran") != std::string::npos, c.runs) << all;
    EXPECT_NE(all.find(c.answer), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteConsole,
    ::testing::Values(rconCase_t{"EmptyGivenNoneSet", "", "rcon \"\" echo probe-ran", false,
                                 "No rconpassword set on the server."},
                      rconCase_t{"NothingGivenNoneSet", "", "rcon", false, "No rconpassword set on the server."},
                      rconCase_t{"EmptyGivenOneSet", "pw", "rcon \"\" echo probe-ran", false, "Bad rconpassword."},
                      rconCase_t{"WrongGiven", "pw", "rcon px echo probe-ran", false, "Bad rconpassword."},
                      rconCase_t{"RightGiven", "pw", "rcon pw echo probe-ran", true, "probe-ran"}),
    [](const ::testing::TestParamInfo<rconCase_t> &info) { return std::string(info.param.name); });

// A channel packet the slot's channel accepts: executed for a connected slot, not for a zombie.
TEST_F(PacketTest, ZombieSlotPacketsAreNotExecuted) {
    ASSERT_EQ(Map(), "");
    for (clientSlotState_t state : {CS_ZOMBIE, CS_CONNECTED}) {
        netAddress_t from = Address("10.4.4.4", 30000 + state);
        clientSlot_t *cl = FakeClient(0, state);
        // The client side writes the vport of net_vport.
        Netchan_Begin(SIDE_SERVER, &cl->netchan, &from, Cvar_IntValue("net_vport"), 4321, false);
        cl->challenge = 4321;
        int before = svs.time - 1234;
        cl->lastPacketTime = before;
        auto *client = new netChannel_t;
        Netchan_Begin(SIDE_CLIENT, client, &from, 77, 4321, false);
        datagrams.clear();
        uint8_t body[16] = {};
        Netchan_Transmit(client, sizeof(body), body);
        delete client;
        ASSERT_EQ(datagrams.size(), 1u);
        Deliver(from, datagrams[0]);
        EXPECT_EQ(cl->netchan.incomingSequence, 1) << "the channel did not accept it";
        int expected = state == CS_ZOMBIE ? before : svs.time;
        EXPECT_EQ(cl->lastPacketTime, expected) << (state == CS_ZOMBIE ? "a zombie's packet was executed" : "");
        cl->state = CS_FREE;
    }
}

TEST_F(PacketTest, AuthRelayRefusalsPrintAtMostOnceASecond) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_authServerIP", "10.9.9.9", true);
    StartCapture();
    Request(Address("10.9.9.9", 1234), "AUTH:SV x");
    std::string fromServer = StopCapture();
    EXPECT_EQ(fromServer.find("AUTH not from"), std::string::npos) << fromServer;
    // A change of the cvar takes effect on the next packet.
    Cvar_Store("sv_authServerIP", "10.8.8.8", true);
    StartCapture();
    Request(Address("10.8.8.8"), "AUTH:SV x");
    std::string moved = StopCapture();
    EXPECT_EQ(moved.find("AUTH not from"), std::string::npos) << moved;
    StartCapture();
    for (int i = 0; i < 20; i++)
        Request(Numbered(i), "AUTH:SV x");
    std::string refused = StopCapture();
    size_t first = refused.find("AUTH not from the Auth Server!\n");
    EXPECT_NE(first, std::string::npos) << refused;
    EXPECT_EQ(refused.find("AUTH not from", first + 1), std::string::npos) << refused;
}

} // namespace
