// The dedicated server against many senders at once, each within its own budgets: what a crowd makes the
// server say to every player, what it makes the server write to the log, and clients that restart on the
// port they had. Each attack stands beside the honest crowd it must leave alone, with the figures measured
// from outside: players kept, lines that reach them, log lines per minute, slots per address.
#include <gtest/gtest.h>

#include "server_process.h"
#include "client_box.h"
#include "zipwriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "../../vt_tempdir.h"
#include "../../vt_textcount.h"

namespace {

constexpr const char *RCON_PASSWORD = "crowd-admin-pw";

std::string Rcon(testClient_t *tc, const std::string &command) { return SP_RconPrints(tc, RCON_PASSWORD, command); }

int Count(const std::string &text, const std::string &what) { return (int)VT_CountOf(text, what); }

int CountReceived(testClient_t *tc, const std::string &prefix) { return SP_CountCommands(tc, prefix); }

// One move out and what came in read, for every client, every 20 ms.
void PlayFor(const std::vector<testClient_t *> &clients, int ms) {
    for (int end = SP_NowMs() + ms; SP_NowMs() < end;) {
        for (testClient_t *c : clients) {
            TC_SendMove(c, 1, 1, 0);
            TC_Pump(c, 0);
        }
        usleep(20 * 1000);
    }
}

std::vector<testClient_t *> Clients(std::initializer_list<std::vector<clientBox_t> *> groups) {
    std::vector<testClient_t *> all;
    for (std::vector<clientBox_t> *g : groups)
        for (clientBox_t &c : *g)
            all.push_back(c.get());
    return all;
}

void PlayFor(std::vector<clientBox_t> &clients, int ms) { PlayFor(Clients({&clients}), ms); }

// Joins each client from an address of its own, playing those already in meanwhile.
void JoinAll(serverProcess_t *sp, std::vector<clientBox_t> &clients, const std::string &subnet,
             const std::string &name) {
    for (size_t i = 0; i < clients.size(); i++)
        ASSERT_TRUE(TC_Open(clients[i].get(), "127.0.0.1", sp->port, (subnet + std::to_string(i + 1)).c_str()));
    for (size_t i = 0; i < clients.size(); i++) {
        std::string reply = TC_Connect(clients[i].get(), "\\name\\" + name + std::to_string(i) + "\\rate\\90000");
        ASSERT_EQ(reply.rfind("connectResponse", 0), 0u) << i << ": " << reply << clients[i]->error;
        for (int step = 0; step < 4; step++) {
            for (size_t j = 0; j <= i; j++) {
                TC_SendMove(clients[j].get(), clients[j]->gotGamestate ? 1 : 0, 0, 0);
                TC_Pump(clients[j].get(), 0);
            }
            usleep(10 * 1000);
        }
    }
    PlayFor(clients, 2000);
    for (size_t i = 0; i < clients.size(); i++)
        ASSERT_TRUE(clients[i]->snapshots > 0 && !(clients[i]->snapFlags & 0x2)) << name << i << " not in game";
}

void ExpectKept(std::vector<clientBox_t> &clients, const std::vector<int> &snapshotsBefore, const char *who) {
    for (size_t i = 0; i < clients.size(); i++) {
        EXPECT_EQ(CountReceived(clients[i].get(), "disconnect"), 0) << who << " " << i << " was dropped";
        EXPECT_GT(clients[i]->snapshots, snapshotsBefore[i] + 10) << who << " " << i << " got no snapshots";
        EXPECT_EQ(clients[i]->error, "") << who << " " << i;
    }
}

std::vector<int> Snapshots(std::vector<clientBox_t> &clients) {
    std::vector<int> s;
    for (clientBox_t &c : clients)
        s.push_back(c->snapshots);
    return s;
}

// The chat lines "<tag> <sender> <n>" a client received, the numbers by sender, in the order received.
std::map<std::string, std::vector<int>> ChatBySender(testClient_t *tc, const std::string &tag) {
    std::map<std::string, std::vector<int>> lines;
    for (const std::string &c : tc->receivedCommands) {
        size_t at = c.find(": " + tag + " ");
        if (c.rfind("chat \"", 0) != 0 || at == std::string::npos)
            continue;
        size_t senderAt = at + tag.size() + 3, numberAt = c.find(' ', senderAt);
        if (numberAt == std::string::npos)
            continue;
        lines[c.substr(senderAt, numberAt - senderAt)].push_back(atoi(c.c_str() + numberAt + 1));
    }
    return lines;
}

// -- what a crowd makes the server say to every player -------------------------------------------------

// Seventeen clients, each sending its whole chat burst (eight lines) in one message at the same instant,
// put 136 commands for every player into one frame, past the 128 of a command ring: every player was
// dropped with "Server command overflow". Then 47 of them at once.
TEST(ServerCrowd, ChatBurstsFromManyAddressesDropNoPlayer) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "sv_maxclients", "64", "+set", "tg_broadcast", "1", "+set", "com_zoneMegs", "64"}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> players(8), crowd(47);
    JoinAll(&sp, players, "127.0.40.", "honest");
    JoinAll(&sp, crowd, "127.0.41.", "burst");
    // Every join told everyone "connected" and "entered the game": those lines leave the rings first.
    PlayFor(Clients({&players, &crowd}), 2000);
    constexpr int BURST = 8;
    constexpr int RING_SHARE_AND_WAITING = 96 + 48; // shown texts a busy ring takes, and those that may wait
    const struct {
        int senders;
        const char *tag;
    } waves[] = {{17, "waveA"}, {47, "waveB"}};
    for (const auto &w : waves) {
        SCOPED_TRACE(w.tag);
        const std::vector<int> before = Snapshots(players), crowdBefore = Snapshots(crowd);
        for (int i = 0; i < w.senders; i++) {
            std::vector<std::string> lines;
            for (int k = 0; k < BURST; k++)
                lines.push_back(std::string("say ") + w.tag + " s" + std::to_string(i) + " " + std::to_string(k));
            TC_SendCommandFlood(crowd[i].get(), lines);
        }
        PlayFor(Clients({&players, &crowd}), 3000);
        // Chat still flows after the burst.
        TC_AddCommand(players[0].get(), std::string("say ") + w.tag + "-after");
        PlayFor(Clients({&players, &crowd}), 1500);

        ExpectKept(players, before, "player");
        ExpectKept(crowd, crowdBefore, "sender");
        const int sent = w.senders * BURST;
        for (size_t i = 0; i < players.size(); i++) {
            std::map<std::string, std::vector<int>> got = ChatBySender(players[i].get(), w.tag);
            int received = 0;
            for (const auto &[sender, numbers] : got) {
                received += (int)numbers.size();
                for (size_t n = 1; n < numbers.size(); n++)
                    EXPECT_LT(numbers[n - 1], numbers[n]) << "player " << i << ": " << sender << "'s lines out of order";
            }
            // A burst that fits what a busy ring lets wait arrives whole; a bigger one loses only the oldest
            // lines that waited.
            if (sent <= RING_SHARE_AND_WAITING)
                EXPECT_EQ(received, sent) << "player " << i;
            else
                EXPECT_GE(received, RING_SHARE_AND_WAITING) << "player " << i;
            EXPECT_LE(received, sent);
            EXPECT_EQ(CountReceived(players[i].get(), "chat \"" + std::to_string(players[0]->clientNum) + ": " + w.tag +
                                                          "-after"),
                      1)
                << "player " << i << " missed the line after the burst";
            std::cout << "[ figures ] " << w.tag << ": player " << i << " received " << received << " of " << sent
                      << " lines\n";
        }
    }
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(Count(log, "Server command overflow"), 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(Count(log, "===== pending server commands ====="), 0);
}

// The honest case: a busy chat among 64 players, each saying a line every 600 ms, arrives whole, in order,
// at every player.
TEST(ServerCrowd, BusyChatAmongSixtyFourPlayersArrivesWhole) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "sv_maxclients", "64", "+set", "tg_broadcast", "1", "+set", "com_zoneMegs", "64"}))
        << SP_Stop(&sp);
    constexpr int PLAYERS = 64, ROUNDS = 6;
    std::vector<clientBox_t> players(PLAYERS);
    JoinAll(&sp, players, "127.0.42.", "talker");
    const std::vector<int> before = Snapshots(players);
    for (int round = 0; round < ROUNDS; round++) {
        for (int i = 0; i < PLAYERS; i++)
            TC_AddCommand(players[i].get(), "say talk p" + std::to_string(i) + " " + std::to_string(round));
        PlayFor(players, 600);
    }
    PlayFor(players, 2000);
    ExpectKept(players, before, "player");
    for (int i = 0; i < PLAYERS; i++) {
        std::map<std::string, std::vector<int>> got = ChatBySender(players[i].get(), "talk");
        ASSERT_EQ((int)got.size(), PLAYERS) << "player " << i;
        for (const auto &[sender, numbers] : got) {
            ASSERT_EQ((int)numbers.size(), ROUNDS) << "player " << i << " from " << sender;
            for (int n = 0; n < ROUNDS; n++)
                EXPECT_EQ(numbers[n], n) << "player " << i << " from " << sender;
        }
    }
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(Count(log, "Server command overflow"), 0);
}

// The honest case: the administrator rotates the maps over the remote console while sixteen players play
// and chat; each map's gamestate reaches everyone and nobody is dropped.
TEST(ServerCrowd, MapRotationWithRconKeepsEveryPlayer) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", RCON_PASSWORD, "+set", "sv_maxclients", "20",
                                            "+set", "tg_broadcast", "1"}))
        << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.43.200"));
    std::vector<clientBox_t> players(16);
    JoinAll(&sp, players, "127.0.43.", "rotating");
    const char *maps[] = {"svtest2", "svtest", "svtest2", "svtest"};
    int round = 0;
    for (const char *map : maps) {
        SCOPED_TRACE(map);
        std::vector<int> gamestates;
        for (clientBox_t &p : players)
            gamestates.push_back(p->gamestates);
        const std::vector<int> before = Snapshots(players);
        Rcon(admin.get(), std::string("map ") + map);
        std::string info = TC_Query(admin.get(), "getinfo rotation", 2000);
        EXPECT_NE(info.find(std::string("\\mapname\\") + map), std::string::npos) << info;
        PlayFor(players, 1500);
        for (size_t i = 0; i < players.size(); i++)
            TC_AddCommand(players[i].get(), "say rotation p" + std::to_string(i) + " " + std::to_string(round));
        PlayFor(players, 1500);
        ExpectKept(players, before, "player");
        for (size_t i = 0; i < players.size(); i++) {
            EXPECT_EQ(players[i]->gamestates, gamestates[i] + 1) << "player " << i;
            EXPECT_FALSE(players[i]->snapFlags & 0x2) << "player " << i << " not back in game";
            EXPECT_EQ(CountReceived(players[i].get(), "chat \""), (int)players.size() * (round + 1)) << "player " << i;
        }
        EXPECT_NE(Rcon(admin.get(), "status").find(std::string("map: ") + map), std::string::npos);
        round++;
    }
    SP_Stop(&sp);
}

// -- what a crowd makes the server write to the log ------------------------------------------------------

// Log lines added while fn runs, and the rate they make in lines a minute.
struct logGrowth_t {
    int lines;
    int perMinute;
    int seconds; // taken up to a whole second
    std::string text;
};

// What the log may grow by under one attack: a burst, a few lines a second, and the server's own lines.
void ExpectFewLines(const logGrowth_t &g, const char *attack) {
    std::cout << "[ figures ] " << attack << ": " << g.lines << " lines in " << g.seconds << " s, " << g.perMinute
              << " a minute\n";
    EXPECT_LT(g.lines, 40 + 8 * g.seconds) << attack << ":\n" << g.text.substr(0, 3000);
}

logGrowth_t MeasureLog(serverProcess_t *sp, const std::function<void()> &fn) {
    const std::string before = SP_Log(sp);
    const int start = SP_NowMs();
    fn();
    usleep(1500 * 1000); // held counts are told once the senders are quiet
    const int elapsed = SP_NowMs() - start;
    const std::string after = SP_Log(sp);
    logGrowth_t g;
    g.text = after.size() > before.size() ? after.substr(before.size()) : "";
    g.lines = Count(g.text, "\n");
    g.perMinute = (int)((long long)g.lines * 60000 / (elapsed > 0 ? elapsed : 1));
    g.seconds = elapsed / 1000 + 1;
    return g;
}

// Over 256 senders passed the bad-packet limiter: 10,000 oversize datagrams from 1,000 sources gave
// 10,022 lines. A client acknowledging far behind printed a warning per message; "download" refusals, with no
// budget, one line a frame; an overflowing message one line a snapshot with, once the slot was dropped, an
// empty name. A carriage return in a name reached the log. Every kind is held to a few lines a second
// however many send it, and an honest player's download still logs its lines.
TEST(ServerCrowd, ManySendersCannotFillTheLog) {
    const std::string home = VT_TestTempDir("vt-e2e-crowd");
    mkdir((home + "/vtmod").c_str(), 0755);
    const std::string package =
        zipw::Build({zipw::Entry("vm/cgame.vvm", "client module stand-in", 0), zipw::Entry("crowd.txt", "x", 0)});
    ASSERT_TRUE(zipw::WriteFile(home + "/vtmod/zzcrowd.pkv", package));
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "fs_homepath", home, "+set", "rconPassword", RCON_PASSWORD, "+set", "sv_maxclients",
                          "16", "+set", "sv_allowDownload", "1", "+set", "sv_noReferencedPaks", "0", "+set",
                          "sv_lanForceRate", "0"}))
        << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.44.200"));
    std::vector<clientBox_t> players(4);
    JoinAll(&sp, players, "127.0.44.", "watcher");

    // A thousand sources, ten oversize datagrams each.
    logGrowth_t g = MeasureLog(&sp, [&] {
        std::vector<unsigned char> oversize(20000, 0x41);
        for (int i = 0; i < 1000; i++) {
            testClient_t sender;
            std::string source = "127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200);
            ASSERT_TRUE(TC_Open(&sender, "127.0.0.1", sp.port, source.c_str()));
            for (int k = 0; k < 10; k++)
                TC_SendRaw(&sender, oversize.data(), (int)oversize.size());
            TC_Close(&sender);
            if (i % 50 == 0)
                PlayFor(players, 20);
        }
    });
    ExpectFewLines(g, "oversize datagrams from 1000 sources");
    EXPECT_GT(Count(g.text, "Oversize packet from"), 0) << "the log still tells";

    // A client acknowledging far behind, two thousand messages, once the server has sent it more than a ring.
    clientBox_t acker;
    ASSERT_TRUE(TC_Open(acker.get(), "127.0.0.1", sp.port, "127.0.44.100"));
    ASSERT_TRUE(TC_Join(acker.get(), "\\name\\acker")) << acker->error;
    std::vector<testClient_t *> watchersAndAcker = Clients({&players});
    watchersAndAcker.push_back(acker.get());
    for (int i = 0; i < 15; i++) {
        std::string line;
        for (int k = 0; k < 10; k++)
            line += "tgbroadcast fill " + std::to_string(i * 10 + k) + ";";
        SP_Type(&sp, line);
        PlayFor(watchersAndAcker, 200);
    }
    ASSERT_GT(acker->serverCommandSequence, 140);
    g = MeasureLog(&sp, [&] {
        const int received = acker->serverCommandSequence;
        for (int i = 0; i < 2000; i++) {
            acker->serverCommandSequence = 1;
            TC_SendMove(acker.get(), 1, 0, 0);
            if (i % 100 == 0)
                PlayFor(players, 20);
        }
        acker->serverCommandSequence = received;
    });
    ExpectFewLines(g, "2000 acknowledgements far behind");
    EXPECT_GT(Count(g.text, "WARNING: dropping"), 0);
    EXPECT_NE(g.text.find("from acker"), std::string::npos) << g.text.substr(0, 2000);

    // Three clients asking for a file the server does not offer, every message for five seconds; an honest
    // player fetching a package the server offers beside them.
    std::vector<clientBox_t> askers(3);
    for (size_t i = 0; i < askers.size(); i++) {
        ASSERT_TRUE(TC_Open(askers[i].get(), "127.0.0.1", sp.port, ("127.0.44." + std::to_string(110 + i)).c_str()));
        ASSERT_TRUE(TC_Join(askers[i].get(), "\\name\\asker" + std::to_string(i))) << askers[i]->error;
    }
    clientBox_t fetcher;
    ASSERT_TRUE(TC_Open(fetcher.get(), "127.0.0.1", sp.port, "127.0.44.115"));
    ASSERT_TRUE(TC_Connect(fetcher.get(), "\\name\\fetcher\\rate\\90000").rfind("connectResponse", 0) == 0)
        << fetcher->error;
    bool fetched = false;
    g = MeasureLog(&sp, [&] {
        for (int end = SP_NowMs() + 5000, n = 0; SP_NowMs() < end; n++) {
            for (clientBox_t &a : askers) {
                TC_AddCommand(a.get(), "download nosuch" + std::to_string(n) + ".pkv");
                TC_SendMove(a.get(), 1, 0, 0);
                TC_Pump(a.get(), 0);
            }
            PlayFor(players, 20);
            if (n == 10)
                fetched = TC_Download(fetcher.get(), "vtmod/zzcrowd.pkv", 20000);
        }
    });
    ExpectFewLines(g, "download refusals for 3 clients");
    EXPECT_GT(Count(g.text, "is not referenced and cannot be downloaded"), 0);
    EXPECT_TRUE(fetched && fetcher->downloadRefusal.empty() && fetcher->downloadData == package)
        << fetcher->error << fetcher->downloadRefusal;
    EXPECT_EQ(Count(g.text, "beginning \"vtmod/zzcrowd.pkv\""), 1) << g.text.substr(0, 3000);
    EXPECT_EQ(Count(g.text, "file \"vtmod/zzcrowd.pkv\" completed"), 1);

    // Snapshots too big for a message, for the players and for a client that gave no name.
    clientBox_t nameless;
    ASSERT_TRUE(TC_Open(nameless.get(), "127.0.0.1", sp.port, "127.0.44.120"));
    ASSERT_TRUE(TC_Join(nameless.get(), "\\rate\\90000")) << nameless->error;
    std::vector<testClient_t *> watchersAndNameless = Clients({&players});
    watchersAndNameless.push_back(nameless.get());
    g = MeasureLog(&sp, [&] {
        Rcon(admin.get(), "set tg_noisyEntities 128");
        PlayFor(watchersAndNameless, 5000);
        Rcon(admin.get(), "set tg_noisyEntities 0");
    });
    ExpectFewLines(g, "overflowing messages for 5 players");
    EXPECT_GT(Count(g.text, "WARNING: msg overflowed for watcher"), 0) << g.text.substr(0, 3000);
    EXPECT_GT(Count(g.text, "WARNING: msg overflowed for client "), 0) << "the nameless one, by number and address";
    EXPECT_EQ(Count(g.text, "WARNING: msg overflowed for \n"), 0) << "a line without a name";
    const std::vector<int> resumed = Snapshots(players);
    PlayFor(players, 1500);
    for (size_t i = 0; i < players.size(); i++)
        EXPECT_GT(players[i]->snapshots, resumed[i] + 5) << "snapshots did not resume for player " << i;

    // A name with a carriage return, announced to everyone when it leaves.
    clientBox_t forger;
    ASSERT_TRUE(TC_Open(forger.get(), "127.0.0.1", sp.port, "127.0.44.130"));
    ASSERT_TRUE(TC_Join(forger.get(), "\\name\\forger\rRcon from 1.2.3.4: quit")) << forger->error;
    TC_AddCommand(forger.get(), "disconnect");
    TC_SendMove(forger.get(), 1, 0, 0);
    PlayFor(players, 1000);
    const std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find("\nRcon from 1.2.3.4"), std::string::npos);
    EXPECT_NE(log.find("forgerRcon from 1.2.3.4: quit"), std::string::npos);
    for (clientBox_t &p : players)
        EXPECT_EQ(CountReceived(p.get(), "print \"forgerRcon from 1.2.3.4: quit^7 disconnected"), 1);
}

// -- clients that restart on the port they had ---------------------------------------------------------------

// A client restarted on its port and connecting again at once took a fresh slot while the old one, in game or
// a zombie, went on sending to the same address: the new connection read the old one's messages ("incorrect
// reliable sequence acknowledge number"). Whatever state the old slot is in, the new connection takes it over.
// A client told to wait before it joins again waits the seconds told, then asks again; only another
// refusal fails it.
bool WaitAsTold(const std::string &reply) {
    int seconds = 0;
    size_t at = reply.find("please wait ");
    if (at == std::string::npos || sscanf(reply.c_str() + at, "please wait %d", &seconds) != 1)
        return false;
    usleep((seconds * 1000 + 200) * 1000);
    return true;
}

bool JoinAfterTheWaitTold(testClient_t *p, const std::string &info) {
    for (int attempt = 0; attempt < 3; attempt++) {
        if (TC_Join(p, info))
            return true;
        if (!WaitAsTold(p->error))
            return false;
    }
    return false;
}

std::string ConnectAfterTheWaitTold(testClient_t *p, const std::string &info) {
    std::string reply;
    for (int attempt = 0; attempt < 3; attempt++) {
        reply = TC_Connect(p, info);
        if (reply.rfind("connectResponse", 0) == 0 || !WaitAsTold(reply))
            break;
    }
    return reply;
}

TEST(ServerCrowd, ARestartedClientTakesItsSlotBackInAnyState) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "rconPassword", RCON_PASSWORD, "+set", "sv_reconnectlimit", "0", "+set",
                          "sv_zombietime", "5"}))
        << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.45.200"));
    std::vector<clientBox_t> others(2);
    JoinAll(&sp, others, "127.0.45.", "bystander");
    enum leaving_t { CRASHED, DISCONNECTED, NEVER_PLAYED };
    const struct {
        leaving_t how;
        const char *name;
        const char *source;
        int restarts;
    } cases[] = {{CRASHED, "gone without a word", "127.0.45.10", 8},
                 {DISCONNECTED, "after its disconnect", "127.0.45.11", 8},
                 // Within the rejoins an address has at once: past them, a slot left waiting for its first
                 // packet while its address waits is a squatter's, and the address is made to wait longer.
                 {NEVER_PLAYED, "before its first packet", "127.0.45.12", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int RESTARTS = c.restarts;
        int port = 0;
        int failures = 0;
        for (int restart = 0; restart <= RESTARTS; restart++) {
            std::vector<clientBox_t> self(1);
            testClient_t *p = self[0].get();
            p->sourcePort = port;
            p->qport = 1000 + restart * 7;
            ASSERT_TRUE(TC_Open(p, "127.0.0.1", sp.port, c.source)) << p->error;
            port = TC_LocalPort(p);
            const bool last = restart == RESTARTS;
            if (c.how == NEVER_PLAYED && !last) {
                ASSERT_EQ(ConnectAfterTheWaitTold(p, "\\name\\restarter").rfind("connectResponse", 0), 0u) << p->error;
                TC_Close(p);
                continue;
            }
            if (!JoinAfterTheWaitTold(p, "\\name\\restarter")) {
                failures++;
                TC_Close(p);
                continue;
            }
            const int snapshots = p->snapshots;
            PlayFor(self, 1000);
            if (p->error != "" || CountReceived(p, "disconnect") || p->snapshots < snapshots + 5 || (p->snapFlags & 0x2))
                failures++;
            if (c.how == DISCONNECTED) {
                TC_AddCommand(p, "disconnect");
                TC_SendMove(p, 1, 0, 0);
                usleep(100 * 1000);
            }
            if (last) {
                std::string status = Rcon(admin.get(), "status");
                EXPECT_EQ(Count(status, std::string(c.source) + " "), 1) << "slots for the address:\n" << status;
            }
            TC_Close(p);
        }
        std::cout << "[ figures ] restarted " << c.name << ": " << failures << " of "
                  << (c.how == NEVER_PLAYED ? 1 : RESTARTS + 1) << " joins failed\n";
        EXPECT_EQ(failures, 0);
    }
    std::vector<int> before = Snapshots(others);
    PlayFor(others, 1000);
    ExpectKept(others, before, "bystander");
    const std::string log = SP_Stop(&sp);
    int restarts = 0;
    for (const auto &c : cases)
        restarts += c.restarts;
    EXPECT_GE(Count(log, ":reconnect"), restarts);
}

} // namespace
