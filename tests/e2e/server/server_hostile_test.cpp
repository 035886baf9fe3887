// The dedicated server against hostile clients from the scripted client library: each attack beside the
// honest players it must not hurt, with the figures it has to stay within.
#include <gtest/gtest.h>

#include "server_process.h"
#include "client_box.h"
#include "zipwriter.h"

#include <climits>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "../../vt_testfiles.h"
#include "../../vt_textcount.h"

namespace {

constexpr const char *RCON_PASSWORD = "hostile-admin-pw";

std::string Rcon(testClient_t *tc, const std::string &command, const char *password = RCON_PASSWORD) {
    return SP_RconPrints(tc, password, command);
}

// Bytes in use in the main zone, as "meminfo" reports them; -1 when no answer came.
long long MainZoneBytes(testClient_t *admin) {
    std::smatch m;
    std::string text = Rcon(admin, "meminfo");
    static const std::regex used("([0-9]+) bytes in [0-9]+ main zone blocks");
    return std::regex_search(text, m, used) ? std::stoll(m[1]) : -1;
}

bool Received(testClient_t *tc, const std::string &prefix) {
    for (const std::string &c : tc->receivedCommands)
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

int CountReceived(testClient_t *tc, const std::string &prefix) { return SP_CountCommands(tc, prefix); }

int CountLines(const std::string &log, const std::string &text) { return (int)VT_CountOf(log, text); }

// One step of play for every honest player: a move out, what came in read.
void PlayStep(std::vector<clientBox_t> &players) {
    for (clientBox_t &p : players) {
        TC_SendMove(p.get(), 1, 1, 0);
        TC_Pump(p.get(), 0);
    }
}

void PlayFor(std::vector<clientBox_t> &players, int ms) {
    for (int end = SP_NowMs() + ms; SP_NowMs() < end;) {
        PlayStep(players);
        usleep(20 * 1000);
    }
}

// Honest players joined from addresses of their own.
void JoinPlayers(serverProcess_t *sp, std::vector<clientBox_t> &players, const std::string &subnet) {
    for (size_t i = 0; i < players.size(); i++) {
        ASSERT_TRUE(TC_Open(players[i].get(), "127.0.0.1", sp->port, (subnet + std::to_string(i + 1)).c_str()));
        ASSERT_TRUE(TC_Join(players[i].get(), "\\name\\honest" + std::to_string(i) + "\\rate\\90000"))
            << players[i]->error << SP_Log(sp);
    }
}

void ExpectAllStillPlaying(std::vector<clientBox_t> &players, const std::vector<int> &snapshotsBefore) {
    for (size_t i = 0; i < players.size(); i++) {
        testClient_t *p = players[i].get();
        for (const std::string &c : p->receivedCommands)
            EXPECT_EQ(c.rfind("disconnect", 0), std::string::npos) << "player " << i << " was dropped: " << c;
        EXPECT_GT(p->snapshots, snapshotsBefore[i] + 10) << "player " << i << " got no snapshots meanwhile";
    }
}

std::vector<int> Snapshots(std::vector<clientBox_t> &players) {
    std::vector<int> s;
    for (clientBox_t &p : players)
        s.push_back(p->snapshots);
    return s;
}

// A client that has its gamestate and never sends a move: what a joining client is while it fetches
// packages, and where no budget used to apply.
void Prime(serverProcess_t *sp, testClient_t *tc, const char *source, const std::string &userinfo) {
    ASSERT_TRUE(TC_Open(tc, "127.0.0.1", sp->port, source));
    ASSERT_EQ(TC_Connect(tc, userinfo).rfind("connectResponse", 0), 0u) << tc->error;
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end && !tc->gotGamestate;) {
        TC_SendMove(tc, 0, 0, 0);
        TC_Pump(tc, 20);
    }
    ASSERT_TRUE(tc->gotGamestate) << SP_Log(sp);
}

std::vector<std::string> Repeated(const std::string &text, int n) { return std::vector<std::string>(n, text); }

// "donedl" once made the server build and queue a whole gamestate each time, without limit: a thousand
// to a packet at twenty packets a second took the main zone past a gigabyte in seconds.
TEST(ServerHostile, RepeatedDoneDownloadHoldsZoneAndTraffic) {
    serverProcess_t sp;
    // A big gamestate, as a real level has: every one goes out in fragments and queues behind them.
    std::vector<std::string> args = {"+set", "rconPassword", RCON_PASSWORD, "+set", "sv_lanForceRate", "0",
                                     "+set", "tg_padConfigstrings", "12000"};
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", args)) << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.5.200"));
    std::vector<clientBox_t> players(2);
    JoinPlayers(&sp, players, "127.0.5.");
    const std::vector<int> before = Snapshots(players);

    // Attackers on a slow channel that cannot keep up, on a fast one, and on one the local network
    // leaves unlimited.
    struct attack_t {
        const char *rate, *source;
        bool lan;
    };
    for (const attack_t &a : {attack_t{"4000", "127.0.5.100", false}, attack_t{"90000", "127.0.5.101", false},
                              attack_t{"4000", "127.0.5.102", true}}) {
        SCOPED_TRACE(a.source);
        Rcon(admin.get(), a.lan ? "sv_lanForceRate 1" : "sv_lanForceRate 0");
        clientBox_t attacker;
        Prime(&sp, attacker.get(), a.source, std::string("\\name\\flooder\\rate\\") + a.rate);
        const long long gamestateBytes = attacker->bytesReceived;
        const long long zoneBefore = MainZoneBytes(admin.get());
        ASSERT_GT(zoneBefore, 0);
        long long zonePeak = zoneBefore;
        const long long sentBefore = attacker->bytesSent, receivedBefore = attacker->bytesReceived;
        constexpr int PACKETS = 40, PER_PACKET = 1000;
        for (int i = 0; i < PACKETS; i++) {
            TC_SendCommandFlood(attacker.get(), Repeated("donedl", PER_PACKET));
            TC_Pump(attacker.get(), 0);
            PlayStep(players);
            usleep(50 * 1000);
            if (i % 10 == 9)
                zonePeak = std::max(zonePeak, MainZoneBytes(admin.get()));
        }
        PlayFor(players, 1000);
        TC_Pump(attacker.get(), 200);
        const long long asked = (long long)PACKETS * PER_PACKET * gamestateBytes;
        const long long grown = zonePeak - zoneBefore;
        // Unbounded, the queue held every gamestate asked for; a thousandth of that is already a lot.
        EXPECT_LT(grown, asked / 1000) << "zone grew by " << grown << " bytes for " << asked << " asked";
        EXPECT_LT(grown, 4ll << 20) << "zone grew by " << grown << " bytes";
        // The server sends back less than it was sent, however it was asked.
        EXPECT_LT(attacker->bytesReceived - receivedBefore, attacker->bytesSent - sentBefore);
        EXPECT_GT(MainZoneBytes(admin.get()), 0) << "the server stopped answering";
    }
    ExpectAllStillPlaying(players, before);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("Z_Malloc: failed"), std::string::npos) << log;
}

// The honest case beside it: a client fetching a referenced package before it enters the game still
// gets the whole file and, after "donedl", its new gamestate.
TEST(ServerHostile, PackageDownloadStillFinishes) {
    std::string home = VT_TestTempDir("vt-e2e-hostile-dl");
    mkdir((home + "/vtmod").c_str(), 0755);
    std::string noise(60 * 1024 + 77, '\0');
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = (char)((i * 2654435761u) >> 13);
    std::string pkg = zipw::Build({zipw::Entry("vm/cgame.vvm", "client module stand-in", 0),
                                   zipw::Entry("noise.bin", noise, 0)});
    ASSERT_TRUE(VT_WriteFile(home + "/vtmod/zzhostile.pkv", pkg));
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "fs_homepath", home, "+set", "sv_noReferencedPaks", "0", "+set", "sv_allowDownload",
                          "1", "+set", "sv_dlRate", "100", "+set", "sv_lanForceRate", "0"}))
        << SP_Stop(&sp);
    clientBox_t tc;
    Prime(&sp, tc.get(), nullptr, "\\name\\fetcher\\rate\\25000");
    int gamestates = tc->gamestates;
    ASSERT_TRUE(TC_Download(tc.get(), "vtmod/zzhostile.pkv", 60000)) << tc->error << SP_Log(&sp);
    EXPECT_TRUE(tc->downloadRefusal.empty()) << tc->downloadRefusal;
    EXPECT_TRUE(tc->downloadData == pkg) << tc->downloadData.size() << " of " << pkg.size() << " bytes";
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end && tc->gamestates == gamestates;) {
        TC_SendMove(tc.get(), 0, 0, 0);
        TC_Pump(tc.get(), 25);
    }
    EXPECT_EQ(tc->gamestates, gamestates + 1) << "one gamestate after donedl";
    SP_Stop(&sp);
}

} // namespace

namespace {

// A client that had its gamestate but had not entered the world met no budget: two hundred name
// changes or chat lines in one packet went to every player at once and overflowed their command
// rings, dropping all of them while the sender stayed.
TEST(ServerHostile, FloodsFromAPrimedClientDropNoPlayer) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "tg_broadcast", "1", "+set", "developer", "1", "+set", "sv_maxclients", "8"}))
        << SP_Stop(&sp);
    std::vector<clientBox_t> players(5);
    JoinPlayers(&sp, players, "127.0.6.");
    const std::vector<int> before = Snapshots(players);
    clientBox_t attacker;
    Prime(&sp, attacker.get(), "127.0.6.100", "\\name\\flooder");
    const std::string id = std::to_string(attacker->clientNum);

    constexpr int BURST = 200;
    std::vector<std::string> renames;
    for (int i = 0; i < BURST; i++)
        renames.push_back("userinfo \"\\name\\flooder" + std::to_string(i) + "\\model\\m" + std::to_string(i) + "\"");
    TC_SendCommandFlood(attacker.get(), renames);
    PlayFor(players, 1500);
    for (clientBox_t &p : players)
        EXPECT_LT(CountReceived(p.get(), "print \"userinfo of " + id), BURST / 10) << "renames reached the players";

    // Chat past the budget is ignored, and a sender that keeps it up is dropped.
    clientBox_t chatter;
    Prime(&sp, chatter.get(), "127.0.6.101", "\\name\\chatter");
    const std::string chatterId = std::to_string(chatter->clientNum);
    std::vector<std::string> lines;
    for (int i = 0; i < BURST; i++)
        lines.push_back("say flood " + std::to_string(i));
    TC_SendCommandFlood(chatter.get(), lines);
    PlayFor(players, 1500);
    for (clientBox_t &p : players) {
        EXPECT_LT(CountReceived(p.get(), "chat \"" + chatterId + ": flood"), BURST / 10) << "chat reached the players";
        EXPECT_TRUE(Received(p.get(), "print \"chatter^7 Client command flood")) << "the flooder stayed";
    }
    ExpectAllStillPlaying(players, before);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("userinfo held back for flooder"), std::string::npos);
    EXPECT_LT(CountLines(log, "testgame: client " + chatterId + " say"), BURST / 10);
}

// Saving positions goes to the game as other commands do: budgeted, and without line or command
// separators in its arguments.
TEST(ServerHostile, SaveCommandsAreBudgetedAndCleaned) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(tc.get(), "\\name\\saver")) << tc->error << SP_Stop(&sp);
    TC_SendCommandFlood(tc.get(), {"save \"a;quit\nb\"", "savepos \"c\rd;e\""});
    std::vector<clientBox_t> self(1);
    self[0].tc = std::move(tc.tc);
    PlayFor(self, 1000);
    TC_SendCommandFlood(self[0].get(), Repeated("save spot", 100));
    PlayFor(self, 1000);
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("save argc 2: a quit b"), std::string::npos) << log;
    EXPECT_NE(log.find("savepos argc 2: c d e"), std::string::npos);
    EXPECT_LT(CountLines(log, "save argc 2: spot"), 20);
}

// The honest case: a player renaming twice a second is never held back.
TEST(ServerHostile, RenamingTwiceASecondIsNotRefused) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"})) << SP_Stop(&sp);
    std::vector<clientBox_t> players(1);
    JoinPlayers(&sp, players, "127.0.7.");
    testClient_t *tc = players[0].get();
    constexpr int RENAMES = 16;
    for (int i = 0; i < RENAMES; i++) {
        TC_AddCommand(tc, "userinfo \"\\name\\renamer" + std::to_string(i) + "\\rate\\90000\"");
        PlayFor(players, 500);
    }
    PlayFor(players, 500);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("userinfo held back"), std::string::npos) << log;
    EXPECT_EQ(CountLines(log, "testgame: client " + std::to_string(tc->clientNum) + " userinfo"), RENAMES);
}

} // namespace

namespace {

// Every remote-console request spent one shared budget before its password was looked at: a few
// senders of wrong passwords, from addresses that need not be real, locked the administrator out.
TEST(ServerHostile, GuessersCannotLockTheAdministratorOutOfRcon) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", RCON_PASSWORD})) << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port, "127.0.8.200"));
    std::vector<clientBox_t> guessers(20);
    for (size_t i = 0; i < guessers.size(); i++)
        ASSERT_TRUE(TC_Open(guessers[i].get(), "127.0.0.1", sp.port, ("127.0.8." + std::to_string(i + 1)).c_str()));
    constexpr int COMMANDS = 10;
    std::set<std::string> answered;
    auto collect = [&](int ms) {
        for (int end = SP_NowMs() + ms; SP_NowMs() < end;) {
            std::string reply = TC_ReceiveConnectionless(admin.get(), end - SP_NowMs());
            size_t at = reply.find("admin-line-");
            if (at != std::string::npos)
                answered.insert(reply.substr(at, reply.find('\n', at) - at));
        }
    };
    for (int k = 0; k < COMMANDS; k++) {
        for (int half = 0; half < 2; half++) {
            for (size_t i = 0; i < guessers.size(); i++) {
                TC_SendConnectionless(guessers[i].get(), "rcon guess" + std::to_string(k * 2 + half) + " status");
                TC_ReceiveConnectionless(guessers[i].get(), 0);
            }
            if (half == 0)
                TC_SendConnectionless(admin.get(), std::string("rcon ") + RCON_PASSWORD + " echo admin-line-" +
                                                       std::to_string(k));
            collect(500);
        }
    }
    collect(2000); // a loaded machine answers late
    EXPECT_EQ((int)answered.size(), COMMANDS) << "the administrator's commands answered";
    // Guessing stays slow: a burst of wrong passwords from one sender gets a few answers, not one each.
    clientBox_t burst;
    ASSERT_TRUE(TC_Open(burst.get(), "127.0.0.1", sp.port, "127.0.8.150"));
    constexpr int GUESSES = 30;
    for (int i = 0; i < GUESSES; i++)
        TC_SendConnectionless(burst.get(), "rcon burst" + std::to_string(i) + " status");
    int refusals = 0;
    for (std::string r = TC_ReceiveConnectionless(burst.get(), 1000); !r.empty();
         r = TC_ReceiveConnectionless(burst.get(), 300))
        refusals += r.find("Bad rconpassword.") != std::string::npos;
    EXPECT_GT(refusals, 0);
    EXPECT_LE(refusals, GUESSES / 3) << "every guess of a burst was tried";
    SP_Stop(&sp);
}

// "dir" listed any folder of the machine for a path that climbs out of the game folders.
TEST(ServerHostile, ListingsStayInTheGameFolders) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", RCON_PASSWORD})) << SP_Stop(&sp);
    mkdir((sp.home + "/outside").c_str(), 0755);
    ASSERT_TRUE(VT_WriteFile(sp.home + "/outside/marker-outside.txt", "not a game file\n"));
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port));
    EXPECT_NE(Rcon(admin.get(), "dir maps bsp").find("svtest.bsp"), std::string::npos) << "the honest listing";
    for (const char *path : {"../outside", "..\\outside", "maps/../../outside", "../outside/", sp.home.c_str(),
                             "/etc", "../../../../../../../../../etc"}) {
        std::string reply = Rcon(admin.get(), std::string("dir ") + path);
        EXPECT_NE(reply.find("Directory of"), std::string::npos) << path << ": no answer";
        EXPECT_EQ(reply.find("marker-outside"), std::string::npos) << path << " listed:\n" << reply;
        EXPECT_EQ(reply.find("passwd"), std::string::npos) << path << " listed:\n" << reply;
    }
    SP_Stop(&sp);
}

// Each bad packet printed a line: five thousand packets, five thousand lines.
TEST(ServerHostile, BadPacketsCannotFloodTheLog) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(tc.get(), "\\name\\noisy")) << tc->error << SP_Stop(&sp);
    constexpr int PACKETS = 1000;
    std::vector<unsigned char> oversize(20000, 0x41);
    for (int i = 0; i < PACKETS; i++) {
        TC_SendRawMoveCount(tc.get(), 0);
        TC_SendRawMoveCount(tc.get(), 33);
        TC_SendBadOperation(tc.get(), 99);
        TC_SendRaw(tc.get(), oversize.data(), (int)oversize.size());
        if (i % 50 == 0)
            TC_Pump(tc.get(), 10);
    }
    TC_Pump(tc.get(), 1500);
    std::string log = SP_Stop(&sp);
    for (const char *line : {"cmdCount < 1", "cmdCount > MAX_PACKET_USERCMDS", "bad command byte 99",
                             "Oversize packet from"}) {
        int printed = CountLines(log, line);
        EXPECT_GT(printed, 0) << line;
        EXPECT_LT(printed, PACKETS / 20) << line;
    }
    EXPECT_NE(log.find("more \"cmdCount < 1\" lines from 127.0.0.1 held back"), std::string::npos)
        << "no count of what was held back";
}

// "cvar_restart" and "game_restart" took the defaults of "dedicated" and the network settings, and
// the next frame turned the server into a client. They also took the command line's rconPassword, so the
// administrator lost the console with the command he ran, and its sv_maxclients at the next map.
TEST(ServerHostile, RestartsKeepTheCommandLineServer) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", RCON_PASSWORD, "+set", "sv_maxclients", "12"}))
        << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port));
    for (const char *restart : {"cvar_restart", "game_restart vtmod"}) {
        Rcon(admin.get(), restart);
        usleep(500 * 1000);
        std::string answer = Rcon(admin.get(), "dedicated");
        EXPECT_NE(answer.find("\"dedicated\" is:\"1"), std::string::npos) << restart << ": " << answer;
        EXPECT_NE(Rcon(admin.get(), "net_ip").find("127.0.0.1"), std::string::npos) << restart;
        Rcon(admin.get(), "map svtest");
        std::string info;
        for (int i = 0; i < 50 && info.find("svtest") == std::string::npos; i++)
            info = TC_Query(admin.get(), "getinfo x", 200);
        EXPECT_NE(info.find("\\mapname\\svtest"), std::string::npos) << restart << ": " << info;
        EXPECT_NE(info.find("\\sv_maxclients\\12"), std::string::npos) << restart << ": " << info;
    }
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("dedicated set to 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("No rconpassword set on the server."), std::string::npos) << log;
}

TEST(ServerHostile, LocationsFollowClientTLD) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", RCON_PASSWORD})) << SP_Stop(&sp);
    clientBox_t admin;
    ASSERT_TRUE(TC_Open(admin.get(), "127.0.0.1", sp.port));
    Rcon(admin.get(), "sv_clientTLD 0");
    EXPECT_NE(Rcon(admin.get(), "locations").find("Disabled on this server."), std::string::npos);
    Rcon(admin.get(), "sv_clientTLD 1");
    std::string listing = Rcon(admin.get(), "locations");
    EXPECT_NE(listing.find("CC Country"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Disabled"), std::string::npos) << listing;
    SP_Stop(&sp);
}

} // namespace
