// Packets into the server's entry: request budgets (per sender, shared, the fallback when no
// record is left), the order of the connect budget and the decode, the remote console's
// password rule, zombie slots and the account-server relay.
#include "sv_fixture.h"

#include "platform/sys_public.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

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
    // A remote command; with the challenge the server gives `from` after the line, as the client sends it.
    void Rcon(const netAddress_t &from, const std::string &line, bool withChallenge) {
        std::string packet = "\xff\xff\xff\xff" + line + std::string(1, '\0');
        if (withChallenge)
            packet += "challenge " + std::to_string(ChallengeOf(from)) + std::string(1, '\0');
        Deliver(from, packet);
    }
    int ChallengeOf(const netAddress_t &from) {
        size_t before = replies.size();
        Request(from, "getchallenge 1");
        int challenge = 0;
        if (replies.size() > before)
            sscanf(replies.back().text.c_str(), "challengeResponse %d", &challenge);
        replies.resize(before);
        return challenge;
    }
    // getchallenge and connect, as a client joins; the reply to the connect.
    std::string Connect(const netAddress_t &from, int vport) {
        int challenge = ChallengeOf(from);
        size_t before = replies.size();
        Deliver(from, PackedConnect("\\name\\joiner" + std::to_string(vport) + "\\protocol\\71\\client\\t\\vport\\" +
                                    std::to_string(vport) + "\\challenge\\" + std::to_string(challenge)));
        return replies.size() > before ? replies.back().text : "";
    }
    // The texts of the replies to `to` from the index on, joined.
    static std::string RepliesTo(const netAddress_t &to, size_t from = 0) {
        std::string all;
        for (size_t i = from; i < replies.size(); i++)
            if (NET_SameAddress(&replies[i].to, &to))
                all += replies[i].text;
        return all;
    }
    static int RepliesStartingWith(const std::string &prefix) {
        int n = 0;
        for (const reply_t &r : replies)
            n += r.text.rfind(prefix, 0) == 0;
        return n;
    }
};

// The live slot of exactly this address and port.
clientSlot_t *SV_SlotForTest(const netAddress_t &a) {
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED && NET_SameAddress(&svs.clients[i].netchan.remoteAddress, &a))
            return &svs.clients[i];
    return nullptr;
}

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

// The loopback's budget is its own: a listen server's own connects neither take an outside address's
// record nor leave one in the chains for outside addresses to fall into.
TEST_F(PacketTest, TheLoopbackSharesNoBudgetWithOutsideAddresses) {
    netAddress_t loopback{};
    loopback.type = ADDR_LOOPBACK;
    int passed = 0;
    for (int i = 0; i < 20; i++)
        passed += !SV_RateLimitAddress(&loopback, 10, 1000);
    EXPECT_EQ(passed, 10);
    // Thousands of senders: some fall into every chain.
    int refused = 0;
    for (int n = 0; n < 8000; n++) {
        netAddress_t a = Numbered(n);
        refused += SV_RateLimitAddress(&a, 10, 1000);
    }
    EXPECT_EQ(refused, 0);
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

// Requests of one kind spent to the last token, or forged in the sender's name: a request of another kind
// from the same address is still answered.
TEST_F(PacketTest, KindsOfRequestKeepBudgetsOfTheirOwn) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("rconPassword", "kinds-pw", true);
    struct {
        const char *flood, *then, *answer;
    } cases[] = {
        {"getinfo x", "getchallenge 5", "challengeResponse"},
        {"getstatus x", "rcon kinds-pw echo kinds-ran", "kinds-ran"},
        {"getchallenge 5", "getinfo y", "infoResponse"},
        {"rcon wrong echo no", "getchallenge 5", "challengeResponse"},
        {"rcon wrong echo no", "getinfo y", "infoResponse"},
        {"getchallenge 5", "getchallenge 5", nullptr}, // the honest limit beside them: the same kind is refused
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.flood) + " then " + c.then);
        netAddress_t from = Address(("10.7.0." + std::to_string(++n)).c_str());
        for (int i = 0; i < 40; i++)
            Request(from, c.flood);
        usleep(150 * 1000); // what all senders share drains: only the sender's own budget is left spent
        size_t mark = replies.size();
        Request(from, c.then);
        std::string answer = RepliesTo(from, mark);
        if (c.answer)
            EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        else
            EXPECT_EQ(answer, "");
    }
}

// The wait wrong passwords impose is told, a few times and then once a second at most; the right password
// runs again once it is over. A server without a password has nothing to guess and never makes anyone wait.
TEST_F(PacketTest, WrongPasswordsMakeTheSenderWaitAndSaySo) {
    Cvar_Store("rconPassword", "wait-pw", true);
    netAddress_t admin = Address("10.8.0.2");
    for (int i = 0; i < 3; i++)
        Rcon(admin, "rcon typo echo x", false);
    size_t mark = replies.size();
    Rcon(admin, "rcon wait-pw echo after-three-typos", false);
    EXPECT_NE(RepliesTo(admin, mark).find("after-three-typos"), std::string::npos) << "a few typos cost no wait";
    mark = replies.size();
    for (int i = 0; i < RCON_GUESS_BURST - 3; i++)
        Rcon(admin, "rcon typo echo x", false);
    EXPECT_EQ(RepliesTo(admin, mark), "print\nBad rconpassword.\n" "print\nBad rconpassword.\n");
    mark = replies.size();
    for (int i = 0; i < 5; i++) {
        Rcon(admin, "rcon typo echo x", false);
        Rcon(admin, "rcon wait-pw echo while-locked", false);
    }
    std::string told = RepliesTo(admin, mark);
    int seconds = 0;
    EXPECT_EQ(sscanf(told.c_str(), "print\ntoo many wrong passwords from this address; wait %d s\n", &seconds), 1)
        << told;
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, RCON_GUESS_PERIOD_MSEC / 1000);
    int tellings = 0;
    for (size_t at = told.find("too many wrong passwords"); at != std::string::npos;
         at = told.find("too many wrong passwords", at + 1))
        tellings++;
    EXPECT_EQ(tellings, 3) << "a few of ten told, then no more within the second";
    EXPECT_EQ(told.find("while-locked"), std::string::npos) << "the command ran: " << told;
    // Guessing past the lock is not even tried.
    mark = replies.size();
    Rcon(admin, "rcon typo echo x", false);
    EXPECT_EQ(RepliesTo(admin, mark), "");
    usleep((RCON_GUESS_PERIOD_MSEC + 100) * 1000);
    mark = replies.size();
    Rcon(admin, "rcon wait-pw echo after-the-wait", false);
    EXPECT_NE(RepliesTo(admin, mark).find("after-the-wait"), std::string::npos);

    Cvar_Store("rconPassword", "", true);
    netAddress_t idle = Address("10.8.0.1");
    for (int i = 0; i < 3 * RCON_GUESS_BURST; i++)
        Rcon(idle, "rcon guess echo x", false);
    EXPECT_NE(RepliesTo(idle).find("No rconpassword set on the server."), std::string::npos);
    EXPECT_EQ(RepliesTo(idle).find("too many"), std::string::npos);
}

// Wrong passwords forged in the administrator's name, to his very port, lock only what they can reach: a
// command carrying the challenge of his address still runs, while a plain one must wait. His own wrong
// passwords with the challenge lock the challenge's budget as well.
TEST_F(PacketTest, ForgedWrongPasswordsCannotLockOutAChallengedCommand) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("rconPassword", "admin-pw", true);
    netAddress_t admin = Address("10.9.0.1", 40000);
    for (int i = 0; i < 50; i++)
        Rcon(admin, "rcon forged-guess echo x", false); // what the forger sends
    EXPECT_NE(RepliesTo(admin).find("too many wrong passwords from this address; wait"), std::string::npos)
        << "the address is told why it waits";
    for (bool withChallenge : {false, true}) {
        SCOPED_TRACE(withChallenge ? "with the challenge" : "plain");
        for (int k = 0; k < 3; k++) {
            size_t mark = replies.size();
            Rcon(admin, "rcon admin-pw echo challenged-ran", withChallenge);
            Rcon(admin, "rcon forged-guess echo x", false);
            EXPECT_EQ(RepliesTo(admin, mark).find("challenged-ran") != std::string::npos, withChallenge)
                << RepliesTo(admin, mark);
        }
    }
    // A challenge of another address, or none that parses, proves nothing.
    netAddress_t other = Address("10.9.0.2", 40000);
    for (const std::string &tail : {"challenge " + std::to_string(ChallengeOf(other)), std::string("challenge x1"),
                                    std::string("challenge"), std::string("garbage")}) {
        SCOPED_TRACE(tail);
        size_t mark = replies.size();
        Deliver(admin, "\xff\xff\xff\xffrcon admin-pw echo challenged-ran" + std::string(1, '\0') + tail);
        EXPECT_EQ(RepliesTo(admin, mark).find("challenged-ran"), std::string::npos);
    }
    for (int i = 0; i < RCON_GUESS_BURST; i++)
        Rcon(admin, "rcon own-typo echo x", true);
    size_t mark = replies.size();
    Rcon(admin, "rcon admin-pw echo challenged-ran", true);
    EXPECT_NE(RepliesTo(admin, mark).find("too many wrong passwords"), std::string::npos);
}

// Forged sources by the ten thousand hold every plain record: the administrator whose address gave the
// password before keeps his, and one that sends his address's challenge always gets one.
TEST_F(PacketTest, FloodsOfForgedSourcesCannotTakeTheAdministratorsRecord) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("rconPassword", "flood-pw", true);
    netAddress_t known = Address("10.10.0.1"), newcomer = Address("10.10.0.2");
    Rcon(known, "rcon flood-pw echo before", false);
    for (int n = 0; n < 20000; n++) {
        netAddress_t forged = Numbered(n);
        Rcon(forged, "rcon forged echo x", false);
        Request(forged, "getinfo x");
    }
    for (int n = 0; n < 200; n++)
        Rcon(Numbered(100000 + n), "rcon forged echo x", false); // more than any shared budget lets through
    struct {
        const char *name;
        netAddress_t from;
        bool withChallenge;
    } cases[] = {{"known plain", known, false}, {"known with challenge", known, true},
                 {"newcomer with challenge", newcomer, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 5; k++) {
            size_t mark = replies.size();
            Rcon(c.from, "rcon flood-pw echo during-" + std::to_string(k), c.withChallenge);
            EXPECT_NE(RepliesTo(c.from, mark).find("during-" + std::to_string(k)), std::string::npos);
        }
    }
}

// An address allowed many slots has as many joins at once: its handshake burst grows with the limit.
TEST_F(PacketTest, HandshakeBurstFollowsTheSlotsPerAddress) {
    ASSERT_EQ(Map(), "");
    struct {
        const char *perIP;
        int burst;
    } cases[] = {{"3", 10}, {"40", 80}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.perIP);
        Cvar_Store("sv_maxclientsPerIP", c.perIP, true);
        netAddress_t from = Address(("10.11.0." + std::to_string(++n)).c_str());
        int before = RepliesStartingWith("challengeResponse");
        for (int i = 0; i < c.burst + 5; i++)
            Request(from, "getchallenge 1");
        EXPECT_EQ(RepliesStartingWith("challengeResponse") - before, c.burst);
    }
    Cvar_Store("sv_maxclientsPerIP", "3", true);
}

// A connect never followed by a packet makes its address wait before the next, however large its
// handshake burst; another address is not held back.
TEST_F(PacketTest, AConnectNeverFollowedByAPacketMakesItsAddressWait) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    int n = 0;
    for (const char *perIP : {"3", "40"}) {
        SCOPED_TRACE(perIP);
        Cvar_Store("sv_maxclientsPerIP", perIP, true);
        netAddress_t silent = Address(("10.15.0." + std::to_string(++n)).c_str());
        ASSERT_EQ(Connect(silent, 9).rfind("connectResponse", 0), 0u);
        for (int i = 0; i < 42; i++)
            SV_AdvanceFrame(100);
        ASSERT_EQ(SV_SlotForTest(silent), nullptr) << "the slot was not freed";
        EXPECT_EQ(ChallengeOf(silent), 0) << "no wait after the failure";
        netAddress_t other = Address(("10.15.1." + std::to_string(n)).c_str());
        EXPECT_NE(ChallengeOf(other), 0);
    }
    Cvar_Store("sv_maxclientsPerIP", "3", true);
}

// Slots that never sent a packet count towards an address's limit; the slot a connect takes over is not
// another one.
TEST_F(PacketTest, SlotsPerAddressCountThoseWaitingForTheirFirstPacket) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_maxclientsPerIP", "3", true);
    Cvar_Store("sv_reconnectlimit", "0", true);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Connect(Address("10.12.0.1", 50000 + i), 100 + i).rfind("connectResponse", 0), 0u) << i;
    EXPECT_EQ(Connect(Address("10.12.0.1", 50003), 103), "print\nToo many connections.\n");
    EXPECT_EQ(Connect(Address("10.12.0.1", 50001), 101).rfind("connectResponse", 0), 0u) << "a reconnect";
    EXPECT_EQ(Connect(Address("10.12.0.2", 50000), 100).rfind("connectResponse", 0), 0u) << "another address";
    int held = 0;
    netAddress_t host = Address("10.12.0.1");
    for (int i = 0; i < SV_MaxClients(); i++)
        held += svs.clients[i].state >= CS_CONNECTED && NET_SameHost(&svs.clients[i].netchan.remoteAddress, &host);
    EXPECT_EQ(held, 3);
}

// On a full server, a slot that has not come nearer the world for a while goes to a client asking for one;
// a slot that is on its way (a download block confirmed, a map just started) and one in the game stay.
TEST_F(PacketTest, AFullServerGivesAStalledSlotToAWaitingClient) {
    Cvar_Store("sv_maxclients", "4", true);
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_maxclientsPerIP", "8", true);
    Cvar_Store("sv_reconnectlimit", "0", true);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(Connect(Address(("10.13.0." + std::to_string(i + 1)).c_str()), 7).rfind("connectResponse", 0), 0u);
    for (int i = 0; i < 4; i++)
        svs.clients[i].awaitingFirstPacket = 0;
    svs.clients[0].state = CS_ACTIVE;
    svs.clients[0].entryProgressTime = svs.time - 60000;
    svs.clients[1].entryProgressTime = svs.time - 20000; // stalled longest
    svs.clients[2].entryProgressTime = svs.time - 16000; // stalled
    svs.clients[3].entryProgressTime = svs.time - 1000;  // on its way
    StartCapture();
    EXPECT_EQ(Connect(Address("10.13.1.1"), 7).rfind("connectResponse", 0), 0u);
    std::string said = StopCapture();
    EXPECT_NE(said.find("did not enter the game"), std::string::npos) << said;
    auto holds = [](int slot, const char *ip) {
        netAddress_t a = Address(ip);
        return NET_SameHost(&svs.clients[slot].netchan.remoteAddress, &a);
    };
    EXPECT_TRUE(holds(1, "10.13.1.1"));
    EXPECT_EQ(Connect(Address("10.13.1.2"), 7).rfind("connectResponse", 0), 0u);
    EXPECT_TRUE(holds(2, "10.13.1.2"));
    EXPECT_EQ(Connect(Address("10.13.1.3"), 7), "print\nServer is full.\n");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_TRUE(holds(3, "10.13.0.4"));
    SV_StopServer("test over"); // the slot array has the size it was made with
    Cvar_Store("sv_maxclients", "8", true);
}

// The first gamestate of a map is a step towards the world: a client still loading after it keeps its
// slot for as long again. A gamestate it asks for again does not restart the wait.
TEST_F(PacketTest, TheFirstGamestateIsAStepTowardsTheWorld) {
    Cvar_Store("sv_maxclients", "2", true);
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_maxclientsPerIP", "8", true);
    Cvar_Store("sv_reconnectlimit", "0", true);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(Connect(Address(("10.15.0." + std::to_string(i + 1)).c_str()), 7).rfind("connectResponse", 0), 0u);
    for (int i = 0; i < 2; i++) {
        svs.clients[i].awaitingFirstPacket = 0;
        svs.clients[i].entryProgressTime = svs.time - 20000;
        SV_SendClientGameState(&svs.clients[i]);
        EXPECT_EQ(svs.clients[i].state, CS_PRIMED);
    }
    EXPECT_EQ(Connect(Address("10.15.1.1"), 7), "print\nServer is full.\n") << "both are loading the map";
    svs.clients[1].entryProgressTime = svs.time - 20000;
    SV_SendClientGameState(&svs.clients[1]); // asked for again
    EXPECT_EQ(Connect(Address("10.15.1.2"), 7).rfind("connectResponse", 0), 0u);
    netAddress_t waiting = Address("10.15.1.2");
    EXPECT_TRUE(NET_SameHost(&svs.clients[1].netchan.remoteAddress, &waiting));
    SV_StopServer("test over"); // the slot array has the size it was made with
    Cvar_Store("sv_maxclients", "8", true);
}

// A rejoin that finds the server full costs the address no rejoin: four players of one address that left
// are told the server is full however often one of them tries, and it joins as soon as a slot is free.
TEST_F(PacketTest, ARejoinRefusedAsFullCostsNoRejoin) {
    Cvar_Store("sv_maxclients", "4", true);
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_maxclientsPerIP", "8", true);
    Cvar_Store("sv_reconnectlimit", "0", true);
    for (int i = 0; i < 4; i++) {
        netAddress_t lan = Address("10.16.0.1", 50000 + i);
        ASSERT_EQ(Connect(lan, 1).rfind("connectResponse", 0), 0u) << i;
        clientSlot_t *cl = SV_SlotForTest(lan);
        ASSERT_NE(cl, nullptr);
        cl->awaitingFirstPacket = 0;
    }
    for (int i = 0; i < 4; i++) {
        SV_DisconnectClient(&svs.clients[i], "disconnected");
        svs.clients[i].state = CS_FREE;
    }
    clientSlot_t *players[4] = {};
    for (int i = 0; i < 4; i++) {
        netAddress_t a = Address(("10.16.1." + std::to_string(i + 1)).c_str());
        ASSERT_EQ(Connect(a, 7).rfind("connectResponse", 0), 0u);
        players[i] = SV_SlotForTest(a);
        ASSERT_NE(players[i], nullptr);
        players[i]->awaitingFirstPacket = 0;
        players[i]->state = CS_ACTIVE;
    }
    netAddress_t host = Address("10.16.0.1", 50000);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(Connect(host, 2 + i), "print\nServer is full.\n") << i;
    SV_DisconnectClient(players[1], "disconnected");
    players[1]->state = CS_FREE;
    EXPECT_EQ(Connect(host, 9).rfind("connectResponse", 0), 0u);
    SV_StopServer("test over"); // the slot array has the size it was made with
    Cvar_Store("sv_maxclients", "8", true);
}

// Leaving and joining again neither resets a client's flood budgets nor lets the address announce
// itself without limit: its next client starts where the last one's budgets stood, and past a few
// rejoins it waits. Joins with no departure before them wait for nothing.
TEST_F(PacketTest, BudgetsStayWithTheAddressAcrossRejoins) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_maxclientsPerIP", "16", true);
    Cvar_Store("sv_reconnectlimit", "0", true);
    netAddress_t host = Address("10.14.0.1", 50000);
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(Connect(Address("10.14.0.2", 51000 + i), 200 + i).rfind("connectResponse", 0), 0u) << "LAN " << i;
    ASSERT_EQ(Connect(host, 1).rfind("connectResponse", 0), 0u);
    clientSlot_t *cl = SV_SlotForTest(host);
    ASSERT_NE(cl, nullptr);
    cl->awaitingFirstPacket = 0;
    for (int i = 0; i < 8; i++)
        EXPECT_FALSE(SV_RateLimitPass(&cl->commandBucket, 8, CLIENT_COMMAND_PERIOD_MSEC));
    EXPECT_TRUE(SV_RateLimitPass(&cl->commandBucket, 8, CLIENT_COMMAND_PERIOD_MSEC)) << "the chat burst is spent";
    int rejoins = 0;
    for (int vport = 2; vport < 10; vport++) {
        SV_DisconnectClient(cl, "disconnected");
        cl->state = CS_FREE;
        std::string reply = Connect(host, vport);
        if (reply.rfind("connectResponse", 0) != 0) {
            EXPECT_EQ(reply.rfind("print\nReconnecting, please wait ", 0), 0u) << reply;
            break;
        }
        rejoins++;
        cl = SV_SlotForTest(host);
        ASSERT_NE(cl, nullptr);
        cl->awaitingFirstPacket = 0;
        EXPECT_TRUE(SV_RateLimitPass(&cl->commandBucket, 8, CLIENT_COMMAND_PERIOD_MSEC)) << "rejoin " << vport;
    }
    EXPECT_GE(rejoins, 1);
    EXPECT_LE(rejoins, 3);
}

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
