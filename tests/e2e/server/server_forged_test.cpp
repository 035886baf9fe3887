// The dedicated server against many senders at once: requests forged in a player's or the administrator's
// name (raw sockets, skipped where the machine allows none), twenty thousand forged sources, players behind
// one address, slots held without entering the game, and an address that leaves and joins again and
// again. Each beside what an honest player and the administrator see, counted from outside.
#include <gtest/gtest.h>

#include "server_forge.h"
#include "server_process.h"
#include "client_box.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *ADMIN_PASSWORD = "forged-admin-pw";

// The forger aimed at sp: "", or why the machine allows it no raw socket (the server then stopped).
std::string OpenForger(forger_t *forger, serverProcess_t *sp) {
    std::string why;
    if (!SF_Open(forger, sp->port, &why))
        SP_Stop(sp);
    return why;
}

int LocalPort(testClient_t *tc) { return SF_LocalPort(tc->sock); }

// The n-th of many source addresses in 127.0.0.0/8, away from the ones the players use.
std::string Numbered(int n) {
    return "127." + std::to_string(100 + n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// One remote command; true when an answer holding `expect` came back within the (generous) deadline.
// Other replies that reach the address meanwhile go into *others.
bool RconSays(testClient_t *admin, const std::string &command, const std::string &expect, bool withChallenge,
              std::string *others = nullptr) {
    TC_SendRcon(admin, std::string("rcon ") + ADMIN_PASSWORD + " " + command, withChallenge);
    for (int end = SP_NowMs() + 3000; SP_NowMs() < end;) {
        std::string reply = TC_ReceiveConnectionless(admin, end - SP_NowMs());
        if (reply.find(expect) != std::string::npos)
            return true;
        if (others)
            *others += reply;
    }
    return false;
}

bool RconAnswered(testClient_t *admin, const std::string &tag, bool withChallenge, std::string *others = nullptr) {
    return RconSays(admin, "echo " + tag, tag, withChallenge, others);
}

int CountReceived(testClient_t *tc, const std::string &text) {
    int n = 0;
    for (const std::string &c : tc->receivedCommands)
        n += c.find(text) != std::string::npos;
    return n;
}

void Play(std::vector<clientBox_t> &players, int ms) {
    for (int end = SP_NowMs() + ms; SP_NowMs() < end;) {
        for (clientBox_t &p : players) {
            TC_SendMove(p.get(), 1, 1, 0);
            TC_Pump(p.get(), 0);
        }
        usleep(20 * 1000);
    }
}

bool StillPlaying(testClient_t *tc) {
    for (const std::string &c : tc->receivedCommands)
        if (c.rfind("disconnect", 0) == 0)
            return false;
    return true;
}

} // namespace

// Status queries forged at twelve a second in a player's name once made every join from there fail ("no
// challenge: no answer"): one budget served every kind of request. Here each player's address gets three
// times the status budget in forged queries, before and while it joins.
TEST(ServerForged, QueriesForgedInAPlayersNameLeaveHisJoinsAlone) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    forger_t forger;
    if (const std::string why = OpenForger(&forger, &sp); !why.empty())
        GTEST_SKIP() << why;
    constexpr int PLAYERS = 6;
    std::vector<clientBox_t> players(PLAYERS);
    int joined = 0;
    for (int i = 0; i < PLAYERS; i++) {
        std::string address = "127.0.40." + std::to_string(i + 1);
        ASSERT_TRUE(TC_Open(players[i].get(), "127.0.0.1", sp.port, address.c_str()));
        // The budget is the address's, whatever the port: other ports keep the replies out of the
        // player's socket.
        for (int k = 0; k < 30; k++) {
            SF_Send(&forger, address.c_str(), 20000 + k, k % 3 ? "getinfo forged" : "getstatus forged");
            if (k % 10 == 9)
                usleep(80 * 1000);
        }
        joined += TC_Join(players[i].get(), "\\name\\honest" + std::to_string(i));
        for (int k = 0; k < 12; k++)
            SF_Send(&forger, address.c_str(), 20100 + k, "getinfo forged");
    }
    EXPECT_EQ(joined, PLAYERS) << "joins that succeeded\n" << SP_Log(&sp);
    Play(players, 500);
    for (int i = 0; i < PLAYERS; i++)
        EXPECT_TRUE(StillPlaying(players[i].get())) << i;
    SP_Stop(&sp);
}

// Seven wrong passwords a second forged in the administrator's name, to his very port, once left him one
// answer in fifteen: a right password spent the same budget, and a wrong one cost more. His commands now
// carry his address's challenge and are all answered; a plain command from there is told why it waits.
TEST(ServerForged, WrongPasswordsForgedInTheAdministratorsNameLeaveHisCommandsAlone) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", ADMIN_PASSWORD})) << SP_Stop(&sp);
    forger_t forger;
    if (const std::string why = OpenForger(&forger, &sp); !why.empty())
        GTEST_SKIP() << why;
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.41.1"));
    const int adminPort = LocalPort(admin.get());
    constexpr int COMMANDS = 15;
    int answered = 0;
    std::string others;
    for (int k = 0; k < COMMANDS; k++) {
        for (int i = 0; i < 7; i++)
            SF_Send(&forger, "127.0.41.1", adminPort, "rcon guess" + std::to_string(k * 7 + i) + " status");
        answered += RconAnswered(admin.get(), "admin-line-" + std::to_string(k), true, &others);
        usleep(300 * 1000);
    }
    EXPECT_EQ(answered, COMMANDS) << "commands answered\n" << others;
    EXPECT_NE(others.find("too many wrong passwords from this address; wait "), std::string::npos)
        << "the forged guesses lock the address's plain requests, and it is told so: " << others;
    // Plain commands under the same flood: not run, and the address hears why rather than nothing.
    clientBox_t plain;
    ASSERT_TRUE(TC_Open(plain.get(), "127.0.0.1", sp.port, "127.0.41.1"));
    std::string told;
    int plainAnswered = 0;
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 7; i++)
            SF_Send(&forger, "127.0.41.1", LocalPort(plain.get()), "rcon guess-plain status");
        plainAnswered += RconAnswered(plain.get(), "plain-line-" + std::to_string(k), false, &told);
    }
    EXPECT_EQ(plainAnswered, 0) << SP_Log(&sp);
    EXPECT_NE(told.find("too many wrong passwords from this address; wait "), std::string::npos) << told;
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("Rcon from 127.0.41.1"), std::string::npos);
}

// Twenty thousand forged sources once filled every per-address record and locked the remote console out
// entirely (none of 25 answered). The administrator keeps his, with or without his challenge once he has
// given the password from his address; players go on playing.
TEST(ServerForged, TwentyThousandForgedSourcesLeaveTheAdministratorHisConsole) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", ADMIN_PASSWORD})) << SP_Stop(&sp);
    forger_t forger;
    if (const std::string why = OpenForger(&forger, &sp); !why.empty())
        GTEST_SKIP() << why;
    std::vector<clientBox_t> players(2);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(TC_Open(players[i].get(), "127.0.0.1", sp.port, ("127.0.42." + std::to_string(i + 1)).c_str()));
        ASSERT_TRUE(TC_Join(players[i].get(), "\\name\\player" + std::to_string(i))) << players[i]->error;
    }
    clientBox_t admin, known;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.42.100"));
    ASSERT_TRUE(TC_Open(known.get(), "127.0.0.1", sp.port, "127.0.42.101"));
    ASSERT_TRUE(RconAnswered(known.get(), "known-before", false));
    constexpr int SOURCES = 20000, COMMANDS = 25;
    int answered = 0, knownAnswered = 0, sent = 0;
    for (int k = 0; k < COMMANDS; k++) {
        // In pieces the server's receive buffer holds: a datagram the kernel drops is no refusal.
        for (; sent < (k + 1) * SOURCES / COMMANDS; sent++) {
            std::string source = Numbered(sent);
            SF_Send(&forger, source.c_str(), 27960, sent % 2 ? "rcon forged status" : "getinfo forged");
            SF_Send(&forger, source.c_str(), 27960, "rcon forged status");
            if (sent % 100 == 99)
                usleep(5 * 1000);
        }
        answered += RconAnswered(admin.get(), "admin-" + std::to_string(k), true);
        knownAnswered += RconAnswered(known.get(), "known-" + std::to_string(k), false);
        Play(players, 40);
    }
    EXPECT_EQ(answered, COMMANDS) << "commands with the challenge answered";
    EXPECT_EQ(knownAnswered, COMMANDS) << "plain commands from an address that gave the password before";
    for (clientBox_t &p : players)
        EXPECT_TRUE(StillPlaying(p.get()));
    SP_Stop(&sp);
}

// Forty players behind one address, joining one after another with sv_maxclientsPerIP raised: the shared
// budget of a burst of ten and one a second let 17 in. All of them get in, faster than the second
// apart.
TEST(ServerCrowd, FortyPlayersBehindOneAddressAllGetIn) {
    constexpr int PLAYERS = 40;
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "com_zoneMegs", "96", "+set", "sv_maxclients", "48", "+set", "sv_maxclientsPerIP",
                          std::to_string(PLAYERS)}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> players(PLAYERS);
    int joined = 0;
    std::string failures;
    for (int i = 0; i < PLAYERS; i++) {
        players[i]->qport = 3000 + i;
        ASSERT_TRUE(TC_Open(players[i].get(), "127.0.0.1", sp.port, "127.0.43.1"));
        TC_Query(players[i].get(), "getinfo browser", 200); // what a browser asks first
        if (TC_Join(players[i].get(), "\\name\\behind" + std::to_string(i)))
            joined++;
        else
            failures += std::to_string(i) + ": " + players[i]->error + "\n";
        usleep(250 * 1000);
    }
    EXPECT_EQ(joined, PLAYERS) << failures;
    SP_Stop(&sp);
}

// A LAN party: sixteen players behind one address with the limit raised play on through a map rotation
// the administrator runs over rcon; at the default limit a fourth from one address is refused, however
// quickly the slots were taken.
TEST(ServerCrowd, ALanPartyPlaysThroughAnRconMapRotation) {
    constexpr int PLAYERS = 16;
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "rconPassword", ADMIN_PASSWORD, "+set", "sv_maxclients", "24", "+set",
                          "sv_maxclientsPerIP", std::to_string(PLAYERS)}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> players(PLAYERS);
    for (int i = 0; i < PLAYERS; i++) {
        players[i]->qport = 4000 + i;
        ASSERT_TRUE(TC_Open(players[i].get(), "127.0.0.1", sp.port, "127.0.44.1"));
        ASSERT_TRUE(TC_Join(players[i].get(), "\\name\\lan" + std::to_string(i))) << i << ": " << players[i]->error;
    }
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.44.2"));
    for (const char *map : {"svtest2", "svtest"}) {
        SCOPED_TRACE(map);
        std::vector<int> gamestates;
        for (clientBox_t &p : players)
            gamestates.push_back(p->gamestates);
        EXPECT_TRUE(RconSays(admin.get(), std::string("map ") + map, std::string("Server: ") + map, true));
        Play(players, 3000);
        int newLevel = 0, playing = 0;
        for (int i = 0; i < PLAYERS; i++) {
            newLevel += players[i]->gamestates > gamestates[i];
            playing += StillPlaying(players[i].get());
        }
        EXPECT_EQ(newLevel, PLAYERS) << "players that got the new level\n" << SP_Log(&sp);
        EXPECT_EQ(playing, PLAYERS);
    }
    int snapshots = players[0]->snapshots;
    Play(players, 1000);
    EXPECT_GT(players[0]->snapshots, snapshots) << "back in the game";
    SP_Type(&sp, "sv_maxclientsPerIP 3");
    usleep(300 * 1000);
    std::vector<clientBox_t> quick(4);
    int accepted = 0;
    for (int i = 0; i < 4; i++) {
        quick[i]->qport = 5000 + i;
        ASSERT_TRUE(TC_Open(quick[i].get(), "127.0.0.1", sp.port, "127.0.44.3"));
        accepted += TC_Connect(quick[i].get(), "\\name\\quick" + std::to_string(i)).rfind("connectResponse", 0) == 0;
    }
    EXPECT_EQ(accepted, 3) << "slots for one address, none of them sent a packet yet";
    SP_Stop(&sp);
}

// Slots kept with one small message a second, never entering the game, filled a server; slots still waiting
// for their first packet were not counted, so one address held three times its limit. Now an address holds
// its limit, and a player who waits gets a slot once one has stalled for a while.
TEST(ServerSlots, SlotsHeldWithoutEnteringGoToAPlayerWhoWaits) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "sv_maxclients", "6", "+set", "sv_reconnectlimit", "0"}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> holders(9);
    int held[3] = {};
    for (int i = 0; i < 9; i++) {
        holders[i]->qport = 6000 + i;
        ASSERT_TRUE(TC_Open(holders[i].get(), "127.0.0.1", sp.port, ("127.0.45." + std::to_string(1 + i % 2)).c_str()));
        held[i % 2] += TC_Connect(holders[i].get(), "\\name\\holder" + std::to_string(i)).rfind("connectResponse", 0) == 0;
    }
    EXPECT_EQ(held[0], 3) << "slots of one address";
    EXPECT_EQ(held[1], 3) << "slots of the other";
    // They keep their slots alive and never enter; the player asks every two seconds, as a client retries.
    clientBox_t player;
    ASSERT_TRUE(TC_Open(player.get(), "127.0.0.1", sp.port, "127.0.45.9"));
    std::string firstAnswer;
    bool joined = false;
    int tries = 0;
    for (int end = SP_NowMs() + 40000; SP_NowMs() < end && !joined;) {
        for (clientBox_t &h : holders) {
            TC_SendMove(h.get(), 0, 0, 0);
            TC_Pump(h.get(), 0);
        }
        std::string reply = TC_Connect(player.get(), "\\name\\waiting");
        if (firstAnswer.empty())
            firstAnswer = reply;
        tries++;
        joined = reply.rfind("connectResponse", 0) == 0;
        if (!joined)
            usleep(2000 * 1000);
    }
    EXPECT_EQ(firstAnswer, "print\nServer is full.\n");
    ASSERT_TRUE(joined) << "never got a slot in " << tries << " tries\n" << SP_Log(&sp);
    for (int end = SP_NowMs() + 5000; SP_NowMs() < end && !player->snapshots;) {
        TC_SendMove(player.get(), player->gotGamestate ? 1 : 0, 0, 0);
        TC_Pump(player.get(), 30);
    }
    EXPECT_GT(player->snapshots, 0) << "in the game";
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("did not enter the game"), std::string::npos);
}

// One address left and joined again every second with a new port and vport: each join reset its chat budget
// (9.6 lines a second against a budget of 2) and told everyone it connected and entered the game. Now its
// budgets stay with the address and its rejoins wait; a player who leaves once and comes back gets in at
// once.
TEST(ServerRejoin, LeavingAndJoiningAgainResetsNoBudget) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "tg_broadcast", "1", "+set", "sv_reconnectlimit", "0"}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> observers(1);
    ASSERT_TRUE(TC_Open(observers[0].get(), "127.0.0.1", sp.port, "127.0.46.1"));
    ASSERT_TRUE(TC_Join(observers[0].get(), "\\name\\observer")) << observers[0]->error;
    testClient_t *observer = observers[0].get();
    const int connectedBefore = CountReceived(observer, " connected");

    // The honest case first: one departure and one return, at once, chatting after it.
    {
        clientBox_t again;
        ASSERT_TRUE(TC_Open(again.get(), "127.0.0.1", sp.port, "127.0.46.2"));
        ASSERT_TRUE(TC_Join(again.get(), "\\name\\again")) << again->error;
        TC_AddCommand(again.get(), "disconnect");
        TC_SendMove(again.get(), 1, 0, 0);
        Play(observers, 300);
        clientBox_t back;
        ASSERT_TRUE(TC_Open(back.get(), "127.0.0.1", sp.port, "127.0.46.2"));
        ASSERT_TRUE(TC_Join(back.get(), "\\name\\back")) << back->error;
        TC_AddCommand(back.get(), "say came-back");
        std::vector<clientBox_t> both(1);
        both[0].tc = std::move(back.tc);
        for (int i = 0; i < 20; i++) {
            Play(both, 20);
            Play(observers, 20);
        }
        EXPECT_EQ(CountReceived(observer, "came-back"), 1) << SP_Log(&sp);
    }

    constexpr int SECONDS = 10;
    int joins = 0, attempts = 0;
    for (int s = 0; s < SECONDS; s++) {
        int end = SP_NowMs() + 1000;
        clientBox_t rejoiner;
        rejoiner->qport = 7000 + s;
        ASSERT_TRUE(TC_Open(rejoiner.get(), "127.0.0.1", sp.port, "127.0.46.3"));
        attempts++;
        if (TC_Join(rejoiner.get(), "\\name\\rejoiner", 800)) {
            joins++;
            std::vector<std::string> lines;
            for (int k = 0; k < 8; k++)
                lines.push_back("say rejoin-flood " + std::to_string(s * 8 + k));
            TC_SendCommandFlood(rejoiner.get(), lines);
            TC_Pump(rejoiner.get(), 100);
            TC_AddCommand(rejoiner.get(), "disconnect");
            TC_SendMove(rejoiner.get(), 1, 0, 0);
        }
        while (SP_NowMs() < end)
            Play(observers, 20);
    }
    Play(observers, 500);
    const int chat = CountReceived(observer, "rejoin-flood");
    const int connected = CountReceived(observer, " connected") - connectedBefore;
    // Unbounded: a join, an announcement and 8 lines a second. The chat budget is a burst of 8 and 2 a
    // second; the rejoins a burst of 3 and one every 5 s after the first join.
    EXPECT_LE(chat, 8 + 2 * SECONDS + 4) << joins << " joins of " << attempts;
    EXPECT_GE(joins, 1 + 3);
    EXPECT_LE(joins, 1 + 3 + SECONDS / 5 + 1) << "of " << attempts;
    EXPECT_LE(connected, 2 + joins) << "announcements";
    EXPECT_TRUE(StillPlaying(observer));
    SP_Stop(&sp);
}
