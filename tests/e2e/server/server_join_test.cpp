// The dedicated server played by scripted clients over the loopback network: joins, moves, snapshots,
// reliable commands, refusals and rate limits, the remote console, and many clients at once.
#include <gtest/gtest.h>

#include "server_process.h"
#include "client_box.h"

#include <memory>
#include <string>
#include <unistd.h>

namespace {

bool Received(testClient_t *tc, const std::string &text) {
    for (const std::string &c : tc->receivedCommands)
        if (c == text)
            return true;
    return false;
}

int CountReceived(testClient_t *tc, const std::string &text) {
    int n = 0;
    for (const std::string &c : tc->receivedCommands)
        n += c == text;
    return n;
}

// Moves for `ms`, pumping what arrives.
void Play(testClient_t *tc, int ms, int forward = 0) {
    int end = SP_NowMs() + ms;
    while (SP_NowMs() < end) {
        TC_SendMove(tc, 1, forward, 0);
        TC_Pump(tc, 25);
    }
}

// Moves until `done` holds, for 10 s at the most (a loaded machine answers late), then 200 ms more for
// anything that must not follow; whether it held.
template <class F> bool PlayUntil(testClient_t *tc, F done, int forward = 0) {
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end && !done();) {
        TC_SendMove(tc, 1, forward, 0);
        TC_Pump(tc, 25);
    }
    const bool held = done();
    Play(tc, 200, forward);
    return held;
}

std::string PlayerLines(const std::string &status) {
    size_t first = status.find('\n');
    if (first == std::string::npos)
        return "";
    size_t second = status.find('\n', first + 1);
    return second == std::string::npos ? "" : status.substr(second + 1);
}

class ServerJoin : public ::testing::TestWithParam<const char *> {};

TEST_P(ServerJoin, MovesSnapshotsCommandsAndDisconnect) {
    const char *host = GetParam();
    if (std::string(host) == "::1" && !SP_HasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, host, {"+set", "developer", "1", "+set", "sv_zombietime", "1"})) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), host, sp.port));
    ASSERT_TRUE(TC_Join(tc.get(), "\\name\\walker\\rate\\90000")) << tc->error << SP_Stop(&sp);
    EXPECT_EQ(tc->clientNum, 0);
    EXPECT_EQ(tc->snapshots - tc->deltaSnapshots >= 1, true); // the first one is whole
    float start = tc->ps.origin[0];
    PlayUntil(tc.get(), [&] { return tc->ps.origin[0] > start + 50 && tc->deltaSnapshots > 0; }, 10);
    EXPECT_GT(tc->ps.origin[0], start + 50) << "moves did not move the player";
    EXPECT_GT(tc->deltaSnapshots, 0) << "no delta after acknowledgements";
    EXPECT_TRUE(tc->error.empty()) << tc->error;

    TC_AddCommand(tc.get(), "tgping");
    PlayUntil(tc.get(), [&] { return CountReceived(tc.get(), "print \"tgpong\n\"") > 0; });
    EXPECT_EQ(CountReceived(tc.get(), "print \"tgpong\n\""), 1);

    TC_AddCommand(tc.get(), "disconnect");
    TC_SendMove(tc.get(), 0, 0, 0);
    TC_Pump(tc.get(), 100);
    clientBox_t probe;
    ASSERT_TRUE(TC_Open(probe.get(), host, sp.port));
    usleep(2500 * 1000);
    std::string after = TC_Query(probe.get(), "getstatus x");
    EXPECT_EQ(PlayerLines(after), "") << after;
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("Going from CS_ZOMBIE to CS_FREE for client 0"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerJoin, ::testing::Values("127.0.0.1", "::1"));

TEST(ServerJoinLegacy, OlderProtocolClientPlays) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientBox_t tc;
    tc->legacy = true;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(tc.get(), "\\name\\oldtimer")) << tc->error << SP_Stop(&sp);
    ASSERT_TRUE(tc->error.empty()) << tc->error;
    float start = tc->ps.origin[1];
    TC_AddCommand(tc.get(), "tgping");
    for (int end = SP_NowMs() + 10000;
         SP_NowMs() < end && !(tc->ps.origin[1] > start + 20 && CountReceived(tc.get(), "print \"tgpong\n\"") > 0);) {
        TC_SendMove(tc.get(), 1, 0, 5);
        TC_Pump(tc.get(), 25);
    }
    TC_Pump(tc.get(), 200); // a second answer would come by now
    EXPECT_GT(tc->ps.origin[1], start + 20) << tc->error;
    EXPECT_EQ(CountReceived(tc.get(), "print \"tgpong\n\""), 1);
    EXPECT_TRUE(tc->error.empty()) << tc->error;
    SP_Stop(&sp);
}

TEST(ServerQueries, InfoStatusAndChallengeReplies) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "sv_hostname", "e2ehost"})) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    usleep(1100 * 1000); // the start-up probe spent tokens
    std::string info = TC_Query(tc.get(), "getinfo abc");
    EXPECT_EQ(info.rfind("infoResponse\n", 0), 0u) << info;
    for (const char *part : {"\\challenge\\abc", "\\hostname\\e2ehost", "\\mapname\\svtest", "\\clients\\0"})
        EXPECT_NE(info.find(part), std::string::npos) << part << " in " << info;
    std::string status = TC_Query(tc.get(), "getstatus xyz");
    EXPECT_EQ(status.rfind("statusResponse\n", 0), 0u) << status;
    EXPECT_NE(status.find("\\challenge\\xyz"), std::string::npos);
    std::string one = TC_Query(tc.get(), "getchallenge");
    std::string three = TC_Query(tc.get(), "getchallenge 77");
    EXPECT_EQ(one.rfind("challengeResponse ", 0), 0u);
    EXPECT_NE(three.find(" 77 71"), std::string::npos) << three;
    SP_Stop(&sp);
}

// Connect refusals: each row a userinfo and the text the server answers with.
TEST(ServerRefusals, ConnectRefusalsAsATable) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", "e2esecret"})) << SP_Stop(&sp);
    struct row_t {
        const char *name;
        std::string extra; // appended to a valid userinfo, or replacing keys
        bool realChallenge;
        std::string expected;
    };
    const row_t rows[] = {
        {"bad challenge", "\\challenge\\12345\\vport\\77\\protocol\\71", false, "Incorrect challenge, please reconnect."},
        {"missing challenge", "\\vport\\77\\protocol\\71", false, "Missing challenge in userinfo."},
        {"wrong protocol", "\\vport\\77\\protocol\\72", true, "Server uses protocol version 71 (yours is 72)."},
        {"missing protocol", "\\vport\\77", true, "Missing protocol in userinfo."},
        {"missing vport", "\\protocol\\71", true, "Missing vport in userinfo."},
    };
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    int row_n = 0;
    for (const row_t &row : rows) {
        // Each row from its own address, with a fresh request budget.
        clientBox_t rc;
        ASSERT_TRUE(TC_Open(rc.get(), "127.0.0.1", sp.port, ("127.0.1." + std::to_string(++row_n)).c_str()));
        usleep(250 * 1000); // the refusal budget is shared by all senders
        std::string info = "\\name\\refused" + row.extra;
        if (row.realChallenge) {
            std::string ch = TC_Query(rc.get(), "getchallenge");
            ASSERT_EQ(ch.rfind("challengeResponse ", 0), 0u) << row.name;
            info += "\\challenge\\" + ch.substr(18);
        }
        std::string reply = TC_Query(rc.get(), "connect \"" + info + "\"");
        EXPECT_NE(reply.find(row.expected), std::string::npos) << row.name << ": " << reply;
    }
    // The game's own refusal.
    std::string rcon = TC_Query(tc.get(), "rcon e2esecret set tg_refuse 1");
    usleep(200 * 1000);
    std::string reply = TC_Connect(tc.get(), "\\name\\refused");
    EXPECT_NE(reply.find("refused by testgame"), std::string::npos) << reply;
    // Eleven requests in a burst from one address: the eleventh gets nothing.
    clientBox_t burst;
    ASSERT_TRUE(TC_Open(burst.get(), "127.0.0.1", sp.port, "127.0.2.1"));
    int answered = 0;
    const int burstStart = SP_NowMs();
    for (int i = 0; i < 10; i++)
        answered += !TC_Query(burst.get(), "getchallenge", 3000).empty();
    EXPECT_EQ(answered, 10);
    // The bucket lets one more through a second: only a burst the machine held back that long may see it.
    const bool eleventh = !TC_Query(burst.get(), "getchallenge", 300).empty();
    const int burstMs = SP_NowMs() - burstStart;
    EXPECT_TRUE(!eleventh || burstMs >= 1000) << "the eleventh of a burst of " << burstMs << " ms was answered";
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("e2esecret"), std::string::npos) << "the password reached the log";
}

// Channel rules for a joined client, one per row, each checked by what the client gets back.
TEST(ServerRefusals, ChannelRulesForAJoinedClient) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(tc.get(), "\\name\\rules")) << tc->error << SP_Stop(&sp);

    // A bad checksum: the packet is not accepted, its command never runs.
    TC_AddCommand(tc.get(), "tgping");
    int challenge = tc->challenge;
    tc->challenge ^= 0x5A5A;
    TC_SendMove(tc.get(), 1, 0, 0);
    tc->challenge = challenge;
    TC_Pump(tc.get(), 200);
    EXPECT_EQ(CountReceived(tc.get(), "print \"tgpong\n\""), 0);
    // A repeated sequence number: refused the same way.
    TC_SendMove(tc.get(), 0, 0, 0); // the command goes out and runs once
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end && !CountReceived(tc.get(), "print \"tgpong\n\"");)
        TC_Pump(tc.get(), 25);
    tc->outgoingSequence--;
    TC_AddCommand(tc.get(), "tgping");
    TC_SendMove(tc.get(), 0, 0, 0);
    TC_Pump(tc.get(), 200);
    EXPECT_EQ(CountReceived(tc.get(), "print \"tgpong\n\""), 1);
    PlayUntil(tc.get(), [&] { return CountReceived(tc.get(), "print \"tgpong\n\"") > 1; }); // the second goes through
    EXPECT_EQ(CountReceived(tc.get(), "print \"tgpong\n\""), 2);

    // Move blocks of 0 and 33 commands are refused; 32 is fine.
    TC_SendRawMoveCount(tc.get(), 0);
    TC_SendRawMoveCount(tc.get(), 33);
    TC_SendMove(tc.get(), 32, 1, 0);
    Play(tc.get(), 200);

    // A gap in the client command sequence drops the client.
    tc->reliableSequence++;
    tc->reliableAcknowledge = tc->reliableSequence; // the skipped number never goes out
    TC_AddCommand(tc.get(), "tgping");
    PlayUntil(tc.get(), [&] { return Received(tc.get(), "disconnect \"Lost reliable commands\""); });
    EXPECT_TRUE(Received(tc.get(), "disconnect \"Lost reliable commands\"")) << "no drop notice";
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("cmdCount < 1"), std::string::npos) << log;
    EXPECT_NE(log.find("cmdCount > MAX_PACKET_USERCMDS"), std::string::npos);
    EXPECT_NE(log.find("lost 1 clientCommands"), std::string::npos);
}

TEST(ServerRemoteConsole, PasswordsAndReplies) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", "rightpw"})) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    std::string good = TC_Query(tc.get(), "rcon rightpw status");
    EXPECT_NE(good.find("map: svtest"), std::string::npos) << good;
    std::string bad = TC_Query(tc.get(), "rcon wrongpw status");
    EXPECT_NE(bad.find("Bad rconpassword."), std::string::npos) << bad;
    std::string quoted = TC_Query(tc.get(), "rcon \"rightpw\" echo hello");
    EXPECT_NE(quoted.find("hello"), std::string::npos) << quoted;
    // A new password set remotely works and is never logged.
    TC_Query(tc.get(), "rcon rightpw rconPassword newsecretpw", 300);
    std::string after = TC_Query(tc.get(), "rcon newsecretpw echo switched");
    EXPECT_NE(after.find("switched"), std::string::npos) << after;
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("newsecretpw"), std::string::npos) << log;
    EXPECT_EQ(log.find("rightpw"), std::string::npos);
}

// Many clients at once: every reliable command reaches every client once and in order, and nobody
// is dropped.
TEST(ServerLoad, SixtyFourClientsJoinAndPlay) {
    constexpr int CLIENTS = 64;
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "com_zoneMegs", "96", "+set", "sv_maxclients", "64", "+set", "sv_maxclientsPerIP",
                          "64", "+set", "sv_reconnectlimit", "0"}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> clients(CLIENTS);
    for (int i = 0; i < CLIENTS; i++) {
        clients[i]->qport = 1000 + i;
        // One loopback address each: the request budget is per address.
        ASSERT_TRUE(TC_Open(clients[i].get(), "127.0.0.1", sp.port, ("127.0.3." + std::to_string(10 + i)).c_str()));
    }
    for (int i = 0; i < CLIENTS; i++) {
        usleep(30 * 1000);
        std::string reply = TC_Connect(clients[i].get(), "\\name\\load" + std::to_string(i) + "\\rate\\90000");
        ASSERT_EQ(reply.rfind("connectResponse", 0), 0u) << i << ": " << reply;
        for (int j = 0; j <= i; j++) {
            TC_SendMove(clients[j].get(), clients[j]->gotGamestate ? 1 : 0, 1, 0);
            TC_Pump(clients[j].get(), 0);
        }
    }
    constexpr int SAYS = 20;
    int said = 0;
    int end = SP_NowMs() + 6000;
    while (SP_NowMs() < end) {
        if (said < SAYS && SP_NowMs() % 3 == 0)
            SP_Type(&sp, "say load line " + std::to_string(said++));
        for (clientBox_t &c : clients) {
            TC_SendMove(c.get(), 1, 1, 0);
            TC_Pump(c.get(), 0);
        }
        usleep(15 * 1000);
    }
    while (said < SAYS)
        SP_Type(&sp, "say load line " + std::to_string(said++));
    end = SP_NowMs() + 3000;
    while (SP_NowMs() < end) {
        for (clientBox_t &c : clients) {
            TC_SendMove(c.get(), 1, 1, 0);
            TC_Pump(c.get(), 0);
        }
        usleep(15 * 1000);
    }
    for (int i = 0; i < CLIENTS; i++) {
        testClient_t *tc = clients[i].get();
        EXPECT_TRUE(tc->gotGamestate) << i;
        EXPECT_GT(tc->snapshots, 10) << i << " gamestates " << tc->gamestates << " deltas " << tc->deltaSnapshots
                                     << " in " << tc->incomingSequence << " error " << tc->error;
        std::vector<std::string> lines;
        for (const std::string &c : tc->receivedCommands) {
            EXPECT_EQ(c.rfind("disconnect", 0), std::string::npos) << i << " was dropped: " << c;
            if (c.find("load line ") != std::string::npos)
                lines.push_back(c);
        }
        ASSERT_EQ((int)lines.size(), SAYS) << "client " << i;
        for (int k = 0; k < SAYS; k++)
            EXPECT_EQ(lines[k], "chat \"console: load line " + std::to_string(k) + "\"") << i;
    }
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("timed out"), std::string::npos);
}

} // namespace
