// Packages fetched from the dedicated server over the game connection by the scripted client: a whole
// file under loss, the refusals, and the drop for an acknowledgement out of order.
#include <gtest/gtest.h>

#include "server_process.h"
#include "client_box.h"
#include "zipwriter.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "../../vt_testfiles.h"
#include "../../vt_textcount.h"

namespace {

// A home folder holding one package that the level references (it carries the client module), so the
// server lists it as downloadable. Returns the package's bytes.
std::string MakeHomeWithPackage(std::string *home, size_t payload) {
    *home = VT_TestTempDir("vt-e2e-dl");
    // The mkdir result is not looked at, because a folder that is absent would make the write
    // below fail, and that is checked.
    mkdir((*home + "/vtmod").c_str(), 0755);
    // The fixed seed gives the same noise on every run, so a mismatch in the downloaded bytes can
    // be reproduced.
    std::mt19937 rng(7);
    std::string noise(payload, '\0');
    for (char &c : noise)
        c = (char)(rng() & 0xFF);
    std::string pkg = zipw::Build({zipw::Entry("vm/cgame.vvm", "client module stand-in", 0),
                                   zipw::Entry("noise.bin", noise, 0)});
    EXPECT_TRUE(VT_WriteFile(*home + "/vtmod/zzdl.pkv", pkg));
    return pkg;
}

// Matches only the start of a command, so "disconnect" finds a drop whatever reason follows it.
bool Received(testClient_t *tc, const std::string &prefix) {
    for (const std::string &c : tc->receivedCommands)
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The two download settings are passed as text because the tests vary them, while the rest stays
// the same for every server started here.
std::vector<std::string> ServerArgs(const std::string &home, const char *allow, const char *rate) {
    return {"+set", "fs_homepath", home, "+set", "sv_noReferencedPaks", "0", "+set", "sv_allowDownload", allow,
            "+set", "sv_dlRate", rate, "+set", "developer", "1"};
}

TEST(ServerDownload, ReferencedPackageArrivesWholeUnderLoss) {
    struct caseDef_t {
        int dropEvery;
        const char *rate;
        size_t payload;
    };
    // The first case loses nothing and ends in a partial block. The second has the client discard
    // blocks (dropEvery 23) over a payload of 90 blocks, enough for several losses in one
    // download.
    for (const caseDef_t &c : {caseDef_t{0, "100", 50 * 1024 + 300}, caseDef_t{23, "0", 90 * 1024}}) {
        std::string home;
        std::string pkg = MakeHomeWithPackage(&home, c.payload);
        serverProcess_t sp;
        ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", ServerArgs(home, "1", c.rate))) << SP_Stop(&sp);
        clientBox_t tc;
        ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
        // A client fetches packages before it enters the game: gamestate, but no moves yet.
        ASSERT_EQ(TC_Connect(tc.get(), "\\name\\fetcher\\rate\\90000").rfind("connectResponse", 0), 0u);
        // Bounded at 500 rounds of up to 20 ms, about 10 seconds, so a server that never sends the
        // gamestate fails the check below instead of hanging the test.
        for (int i = 0; i < 500 && !tc->gotGamestate; i++) {
            TC_SendMove(tc.get(), 0, 0, 0);
            TC_Pump(tc.get(), 20);
        }
        ASSERT_TRUE(tc->gotGamestate) << SP_Stop(&sp);
        EXPECT_NE(tc->configstrings[1].find("zzdl"), std::string::npos) << tc->configstrings[1];
        // Taken before the download, since the wait further down recognises the next gamestate
        // only by this count going up.
        int gamestates = tc->gamestates;
        tc->downloadDropEvery = c.dropEvery;
        ASSERT_TRUE(TC_Download(tc.get(), "vtmod/zzdl.pkv", 60000)) << tc->error << SP_Stop(&sp);
        EXPECT_TRUE(tc->downloadRefusal.empty()) << tc->downloadRefusal;
        EXPECT_EQ(tc->downloadSize, (int)pkg.size());
        EXPECT_TRUE(tc->downloadData == pkg) << "file differs, " << tc->downloadData.size() << " bytes";
        // The division counts the full blocks, then comes one for the partial block and one for
        // the empty block that ends the file. A package of 51700 bytes has 50 full blocks, one of
        // 500 bytes and the empty one, 52 in all. The sum holds only while the package size is no
        // multiple of 1024, so keep that in mind when changing a payload.
        EXPECT_EQ(tc->downloadBlock, (int)pkg.size() / 1024 + 1 + 1) << "blocks and the empty last one";
        for (int i = 0; i < 400 && tc->gamestates == gamestates; i++) {
            TC_SendMove(tc.get(), 0, 0, 0);
            TC_Pump(tc.get(), 25);
        }
        std::string log = SP_Stop(&sp);
        EXPECT_GT(tc->gamestates, gamestates) << "no gamestate after donedl";
        EXPECT_NE(log.find("file \"vtmod/zzdl.pkv\" completed"), std::string::npos) << log;
        if (c.dropEvery) {
            // Discarded messages are counted too, so more messages than blocks means that some
            // block came at least twice.
            EXPECT_GT(tc->downloadMessages, tc->downloadBlock) << "nothing was resent";
        }
    }
}

TEST(ServerDownload, RefusesUnreferencedUnsafeAndDisabled) {
    struct caseDef_t {
        const char *allow;
        const char *name;
        std::string text;
    };
    // Takes the name as the server repeats it, which can differ from the name that was asked for.
    auto notRef = [](const std::string &n) {
        return "File \"" + n + "\" is not referenced and cannot be downloaded.";
    };
    // Cases with the same allow value stand together, because the loop starts a new server
    // whenever that value changes: this order needs three servers, for "1", "0" and "5". The value
    // 5 expects the same refusal as 0, so being nonzero is not enough to enable downloads.
    const caseDef_t cases[] = {
        {"1", "vtmod/other.pkv", notRef("vtmod/other.pkv")},
        {"1", "vtmod/zzdl.txt", notRef("vtmod/zzdl.txt")},
        {"1", "vtmod/../vtmod/zzdl.pkv", notRef("vtmod/../vtmod/zzdl.pkv")},
        {"1", "../../etc/passwd.pkv", notRef("../../etc/passwd.pkv")},
        {"1", "%s%s%n.pkv", notRef(".s.s.n.pkv")}, // the command text loses its percent signs
        {"0", "vtmod/zzdl.pkv",
         "Could not download \"vtmod/zzdl.pkv\" because autodownloading is disabled on the server.\n\nThe server "
         "you are connecting to is not a pure server, set autodownload to No in your settings and you might be "
         "able to join the game anyway.\n"},
        {"5", "vtmod/zzdl.pkv",
         "Could not download \"vtmod/zzdl.pkv\" because autodownloading is disabled on the server.\n\nThe server "
         "you are connecting to is not a pure server, set autodownload to No in your settings and you might be "
         "able to join the game anyway.\n"},
    };
    std::string home;
    MakeHomeWithPackage(&home, 100);
    // Null until the first server runs. It points at the string literals of the cases, so it stays
    // valid from one pass to the next.
    const char *allowNow = nullptr;
    serverProcess_t sp;
    clientBox_t tc;
    for (const caseDef_t &c : cases) {
        // The null test has to come first, as strcmp may not be given a null pointer.
        if (!allowNow || strcmp(allowNow, c.allow)) {
            if (allowNow)
                SP_Stop(&sp);
            // Done only after the old server was stopped, since this overwrites the record needed
            // to stop it. The client is replaced as well, so no gamestate or download state of the
            // old connection carries over.
            sp = serverProcess_t{};
            tc = clientBox_t{};
            allowNow = c.allow;
            ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", ServerArgs(home, c.allow, "100"))) << SP_Stop(&sp);
            ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
            ASSERT_TRUE(TC_Join(tc.get(), "\\name\\fetcher\\rate\\90000")) << tc->error << SP_Stop(&sp);
        }
        // A refusal counts as an outcome, so this is true for every case here; it fails when the
        // server gives no answer in time.
        ASSERT_TRUE(TC_Download(tc.get(), c.name, 5000)) << c.name << ": " << tc->error;
        // Cases that share a connection all expect different texts, so a refusal left over from
        // the case before cannot pass for this one.
        EXPECT_EQ(tc->downloadRefusal, c.text) << c.name;
        EXPECT_TRUE(tc->downloadData.empty()) << c.name;
    }
    SP_Stop(&sp);
}

TEST(ServerDownload, AcknowledgementOutOfOrderDropsTheClient) {
    std::string home;
    MakeHomeWithPackage(&home, 20 * 1024);
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", ServerArgs(home, "1", "100"))) << SP_Stop(&sp);
    clientBox_t tc;
    ASSERT_TRUE(TC_Open(tc.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(tc.get(), "\\name\\fetcher\\rate\\90000")) << tc->error << SP_Stop(&sp);
    tc->downloadDropEvery = 1; // take nothing, so block 0 stays expected
    TC_AddCommand(tc.get(), "download vtmod/zzdl.pkv");
    // Set by hand because the request was queued directly and not through TC_Download, which
    // leaves the test to decide what is acknowledged.
    tc->downloading = true;
    // The bad acknowledgement must wait until a block has come, which shows that the server has
    // the download open.
    for (int i = 0; i < 300 && !tc->downloadMessages; i++) {
        TC_SendMove(tc.get(), 0, 0, 0);
        TC_Pump(tc.get(), 30);
    }
    EXPECT_GT(tc->downloadMessages, 0) << "no blocks came";
    // Block 0 is still unacknowledged, so an acknowledgement of block 5 is out of order.
    TC_AddCommand(tc.get(), "nextdl 5");
    // Ends on a disconnect for any reason; the exact reason is checked afterwards, so a drop for
    // another cause fails quickly and not after the full wait.
    for (int i = 0; i < 300 && !Received(tc.get(), "disconnect"); i++) {
        TC_SendMove(tc.get(), 0, 0, 0);
        TC_Pump(tc.get(), 30);
    }
    // Nothing is read after this, so the check below sees only what came while the server was
    // running.
    SP_Stop(&sp);
    EXPECT_TRUE(Received(tc.get(), "disconnect \"broken download\"")) << "not dropped";
}

} // namespace

namespace {

int CountLines(const std::string &log, const std::string &text) { return (int)VT_CountOf(log, text); }

// Clients that hold a download open: block 0 arrives and is never acknowledged, so the server resends it.
void StartHeldDownloads(serverProcess_t *sp, std::vector<clientBox_t> &clients, int addresses) {
    for (size_t i = 0; i < clients.size(); i++) {
        const std::string source = "127.0.9." + std::to_string(10 + (int)i % addresses);
        ASSERT_TRUE(TC_Open(clients[i].get(), "127.0.0.1", sp->port, source.c_str()));
        ASSERT_EQ(TC_Connect(clients[i].get(), "\\name\\fetcher" + std::to_string(i) + "\\rate\\90000")
                      .rfind("connectResponse", 0),
                  0u)
            << i << " from " << source << "\n" << SP_Log(sp);
        for (int k = 0; k < 300 && !clients[i]->gotGamestate; k++) {
            TC_SendMove(clients[i].get(), 0, 0, 0);
            TC_Pump(clients[i].get(), 10);
        }
        ASSERT_TRUE(clients[i]->gotGamestate) << i;
        TC_AddCommand(clients[i].get(), "download vtmod/zzdl.pkv");
    }
    // Every client sends and reads in each round, including those that already have their block,
    // so none goes silent while the others catch up. The reads do not wait; the one sleep per
    // round sets the pace.
    for (int round = 0; round < 500; round++) {
        bool all = true;
        for (clientBox_t &c : clients) {
            TC_SendMove(c.get(), 0, 0, 0);
            TC_Pump(c.get(), 0);
            all = all && c->downloadMessages > 0;
        }
        if (all)
            return;
        usleep(10 * 1000);
    }
    ADD_FAILURE() << "not every client got its first block";
}

} // namespace

// 63 clients from 21 addresses each start a download and hold it: the server holds no file for them,
// so its next map loads with every player kept, and a new player's download arrives whole.
TEST(ServerDownload, ManyHeldDownloadsLeaveTheServerItsFiles) {
    std::string home;
    std::string pkg = MakeHomeWithPackage(&home, 40 * 1024);
    serverProcess_t sp;
    std::vector<std::string> args = ServerArgs(home, "1", "0");
    // Room for the 63 holders and the one player who joins later.
    args.insert(args.end(), {"+set", "sv_maxclients", "64"});
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", args)) << SP_Stop(&sp);
    std::vector<clientBox_t> holders(63);
    StartHeldDownloads(&sp, holders, 21);
    // A failed assertion in the helper returns only from the helper, so the test has to look for
    // it here and stop the server itself.
    if (HasFailure())
        return (void)SP_Stop(&sp);
    // Searches start from this offset, so nothing logged during startup or the joins is counted.
    size_t mark = SP_Log(&sp).size();
    // Typed before the map change, so the list of open files is made while the downloads are still
    // held.
    SP_Type(&sp, "lsof");
    SP_Type(&sp, "map svtest");
    // Typed with two spaces and searched for with one, so only the printed result matches and not
    // the typed line. Being last, it also shows that the commands before it were taken up.
    SP_Type(&sp, "echo map  asked");
    // The holders keep sending and reading during the map change, so that they are not lost for
    // being silent.
    for (int end = SP_NowMs() + 20000; SP_NowMs() < end && SP_Log(&sp).find("map asked", mark) == std::string::npos;)
        for (clientBox_t &c : holders) {
            TC_SendMove(c.get(), 0, 0, 0);
            TC_Pump(c.get(), 0);
        }
    std::string log = SP_Log(&sp).substr(mark);
    // The checks below look for text that must be absent, which means something only if the log
    // reaches this far.
    EXPECT_NE(log.find("map asked"), std::string::npos) << log;
    EXPECT_EQ(CountLines(log, " DL "), 0) << log;
    EXPECT_EQ(log.find("none free"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server crashed"), std::string::npos) << log;

    clientBox_t late;
    // An address outside the holders' range of .10 to .30, so their slots do not count against
    // this player.
    ASSERT_TRUE(TC_Open(late.get(), "127.0.0.1", sp.port, "127.0.9.200"));
    ASSERT_TRUE(TC_Join(late.get(), "\\name\\late\\rate\\90000")) << late->error << SP_Log(&sp);
    ASSERT_TRUE(TC_Download(late.get(), "vtmod/zzdl.pkv", 60000)) << late->error;
    EXPECT_TRUE(late->downloadRefusal.empty()) << late->downloadRefusal;
    EXPECT_TRUE(late->downloadData == pkg) << late->downloadData.size() << " bytes of " << pkg.size();
    std::string status = TC_Query(late.get(), "getstatus");
    EXPECT_NE(status.find("\\mapname\\svtest"), std::string::npos) << status;
    int kept = 0;
    for (clientBox_t &c : holders) {
        // The holders are not read after the map wait, so this judges the commands they had
        // received by then.
        bool dropped = false;
        for (const std::string &cmd : c->receivedCommands)
            dropped = dropped || cmd.rfind("disconnect", 0) == 0;
        kept += !dropped;
    }
    EXPECT_EQ(kept, 63) << "players dropped";
    SP_Stop(&sp);
}
