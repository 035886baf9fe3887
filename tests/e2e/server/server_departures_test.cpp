// Many scripted clients leaving a dedicated server at once while their command rings are nearly full of the
// game's own commands, so that what the game tells everyone of each departure overflows the rings of those
// still there: the server keeps running, each client is dropped once, every slot comes free, and new
// clients join.
#include <gtest/gtest.h>

#include "server_process.h"
#include "client_box.h"
#include "../../vt_textcount.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int CLIENTS = 64;
constexpr int PENDING = 110; // commands each ring holds unacknowledged when the departures start

int Count(const std::string &text, const std::string &what) { return (int)VT_CountOf(text, what); }

// The lines of the log that hold `what`, but for the pending-command listings.
std::string Lines(const std::string &log, const std::string &what) {
    std::string out;
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.find(what) != std::string::npos && line.rfind("cmd ", 0) != 0)
            out += line + "\n";
        start = end + 1;
    }
    return out;
}

bool Running(const serverProcess_t &sp) { return sp.pid > 0 && waitpid(sp.pid, nullptr, WNOHANG) == 0; }

bool StartServer(serverProcess_t *sp) {
    return SP_Start(sp, "127.0.0.1",
                    {"+set", "com_zoneMegs", "96", "+set", "sv_maxclients", std::to_string(CLIENTS), "+set",
                     "sv_maxclientsPerIP", std::to_string(CLIENTS), "+set", "sv_reconnectlimit", "0", "+set",
                     "sv_zombietime", "1", "+set", "tg_broadcastLeave", "1"});
}

// Joins every client from an address of its own (the request budget is per address).
void JoinAll(serverProcess_t *sp, std::vector<clientBox_t> &clients, int addressBase) {
    for (int i = 0; i < (int)clients.size(); i++) {
        clients[i]->qport = addressBase * 100 + i;
        ASSERT_TRUE(TC_Open(clients[i].get(), "127.0.0.1", sp->port,
                            ("127.0." + std::to_string(addressBase) + "." + std::to_string(10 + i)).c_str()));
    }
    for (int i = 0; i < (int)clients.size(); i++) {
        usleep(30 * 1000);
        std::string reply = TC_Connect(clients[i].get(), "\\name\\crowd" + std::to_string(i) + "\\rate\\90000");
        ASSERT_EQ(reply.rfind("connectResponse", 0), 0u) << i << ": " << reply;
        for (int j = 0; j <= i; j++) {
            TC_SendMove(clients[j].get(), clients[j]->gotGamestate ? 1 : 0, 0, 0);
            TC_Pump(clients[j].get(), 0);
        }
    }
    for (int end = SP_NowMs() + 3000; SP_NowMs() < end;) {
        for (clientBox_t &c : clients) {
            TC_SendMove(c.get(), 1, 0, 0);
            TC_Pump(c.get(), 0);
        }
        usleep(15 * 1000);
    }
    for (int i = 0; i < (int)clients.size(); i++)
        ASSERT_GT(clients[i]->snapshots, 0) << i << " " << clients[i]->error;
}

// The game sends enough that every ring fills up to PENDING while the clients read nothing (chat would
// wait once a ring is busy, and never fill it).
void FillRings(serverProcess_t *sp) {
    for (int line = 0; line < PENDING / 10; line++) {
        std::string text;
        for (int k = 0; k < 10; k++)
            text += "tgbroadcast fill " + std::to_string(line * 10 + k) + ";";
        SP_Type(sp, text);
    }
    usleep(1500 * 1000);
}

// Each client sends its "disconnect" without reading: its acknowledgement stays where it was. Between groups
// of `group` clients the test waits `gapMs`.
void LeaveAll(std::vector<clientBox_t> &clients, int group, int gapMs) {
    for (clientBox_t &c : clients)
        TC_AddCommand(c.get(), "disconnect");
    for (int i = 0; i < (int)clients.size(); i++) {
        TC_SendMove(clients[i].get(), 1, 0, 0);
        if (gapMs && (i + 1) % group == 0)
            usleep(gapMs * 1000);
    }
}

// After the zombie time every slot is free: a full house of new clients is accepted, and one of them plays.
void ExpectEverySlotFree(serverProcess_t *sp) {
    usleep(2500 * 1000);
    ASSERT_TRUE(Running(*sp)) << SP_Log(sp);
    std::vector<clientBox_t> fresh(CLIENTS);
    for (int i = 0; i < CLIENTS; i++) {
        fresh[i]->qport = 9000 + i;
        ASSERT_TRUE(TC_Open(fresh[i].get(), "127.0.0.1", sp->port, ("127.0.7." + std::to_string(10 + i)).c_str()));
    }
    for (int i = 1; i < CLIENTS; i++) {
        usleep(20 * 1000);
        std::string reply = TC_Connect(fresh[i].get(), "\\name\\fresh" + std::to_string(i));
        EXPECT_EQ(reply.rfind("connectResponse", 0), 0u) << i << ": " << reply;
    }
    usleep(20 * 1000);
    EXPECT_TRUE(TC_Join(fresh[0].get(), "\\name\\fresh0")) << fresh[0]->error;
}

void ExpectEachDroppedOnce(const std::string &log) {
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("runtime error"), std::string::npos);
    EXPECT_EQ(log.find("Segmentation"), std::string::npos);
    // No departure is announced twice (the free slots show that everyone left), the overflow is printed at
    // most once per client.
    int announced = 0;
    for (int i = 0; i < CLIENTS; i++) {
        int n = Count(log, "broadcast: crowd" + std::to_string(i) + " ");
        EXPECT_LE(n, 1) << i << "\n" << Lines(log, "crowd" + std::to_string(i));
        announced += n;
    }
    EXPECT_GT(announced, CLIENTS / 2) << "the log holds the departures";
    int overflows = Count(log, "===== pending server commands =====");
    EXPECT_GT(overflows, 0) << "the rings overflowed, as the test means them to";
    EXPECT_LT(overflows, CLIENTS);
    EXPECT_LE(Count(log, "\ncmd "), overflows * (128 + 1));
}

TEST(ServerDepartures, SixtyFourClientsLeaveInTheSameFrame) {
    serverProcess_t sp;
    ASSERT_TRUE(StartServer(&sp)) << SP_Stop(&sp);
    std::vector<clientBox_t> clients(CLIENTS);
    JoinAll(&sp, clients, 3);
    FillRings(&sp);
    LeaveAll(clients, CLIENTS, 0);
    ExpectEverySlotFree(&sp);
    ASSERT_TRUE(Running(sp));
    ExpectEachDroppedOnce(SP_Stop(&sp));
}

TEST(ServerDepartures, SixtyFourClientsLeaveInABurstOverAFewFrames) {
    serverProcess_t sp;
    ASSERT_TRUE(StartServer(&sp)) << SP_Stop(&sp);
    std::vector<clientBox_t> clients(CLIENTS);
    JoinAll(&sp, clients, 4);
    FillRings(&sp);
    LeaveAll(clients, 8, 15);
    ExpectEverySlotFree(&sp);
    ASSERT_TRUE(Running(sp));
    ExpectEachDroppedOnce(SP_Stop(&sp));
}

} // namespace
