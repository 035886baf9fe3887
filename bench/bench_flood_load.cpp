// The dedicated server under a flood of refused requests over loopback UDP, end to end: sender
// threads offer connects (from many forged 127.x.y.z sources with wrong challenges, or from one
// source over its budget) for a few seconds while a joined client plays and a getinfo poll comes
// from a legitimate address every second. Each run reports what the server absorbed (offered
// minus what its socket dropped), the server's processor use, the game time the frames covered
// per second (1000 when every frame ran), the client's snapshots per second and the polls
// answered. The run without a flood is the baseline. Loopback only; every loop ends by itself.
#include <benchmark/benchmark.h>

#include "server_process.h"
#include "testclient.h"

#include "network/net_msg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

constexpr int FLOOD_SECONDS = 4;
constexpr int SENDER_THREADS = 2;
constexpr int BATCH = 64;

enum floodKind_t { NO_FLOOD, MANY_SOURCES, ONE_SOURCE, MANY_SOURCES_2K };

double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string PackedConnect(const std::string &userinfo) {
    static uint8_t data[4096];
    msg_t msg;
    MSG_SetupOutOfBand(&msg, data, sizeof(data));
    std::string text = "\xff\xff\xff\xff" "connect \"" + userinfo + "\"";
    MSG_PutBytes(&msg, text.data(), (int)text.size());
    MSG_PutByte(&msg, 0);
    Huffman_EncodeMessage(&msg, 12);
    return std::string((const char *)data, (size_t)msg.size);
}

std::string FloodPacket(floodKind_t kind) {
    if (kind == MANY_SOURCES_2K) {
        std::string p = "\xff\xff\xff\xff" "connect ";
        std::mt19937 rng(5);
        while (p.size() < 2048)
            p.push_back((char)(rng() & 0xFF));
        return p;
    }
    return PackedConnect("\\challenge\\12345\\vport\\4242\\protocol\\71\\client\\flood\\name\\flooder"
                         "\\rate\\25000\\snaps\\20");
}

// The server socket's drop counter, from the kernel's table of UDP sockets.
long long SocketDrops(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    char want[16];
    snprintf(want, sizeof(want), ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local;
        f >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, want))
            continue;
        std::string field;
        std::vector<std::string> fields;
        while (f >> field)
            fields.push_back(field);
        if (!fields.empty())
            return atoll(fields.back().c_str());
    }
    return -1;
}

// User and system time of a process, in seconds.
double ProcessSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream f(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && f >> field; i++) {
        if (i == 14)
            utime = atoll(field.c_str());
        if (i == 15)
            stime = atoll(field.c_str());
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

struct flood_t {
    floodKind_t kind;
    int port;
    double rate; // packets a second, all threads
    double seconds;
    std::atomic<long long> sent{0};
};

// One sender: batches of datagrams, the source of each set through IP_PKTINFO (any 127.x.y.z is
// a local address), paced to its share of the rate.
void Sender(flood_t *f, int index) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return;
    int big = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    std::string packet = FloodPacket(f->kind);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)f->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mmsghdr msgs[BATCH] = {};
    iovec iov[BATCH];
    alignas(cmsghdr) char control[BATCH][CMSG_SPACE(sizeof(in_pktinfo))] = {};
    in_pktinfo *sources[BATCH];
    std::mt19937 rng(1000u + (unsigned)index);
    for (int i = 0; i < BATCH; i++) {
        iov[i] = {packet.data(), packet.size()};
        msghdr &h = msgs[i].msg_hdr;
        h.msg_name = &to;
        h.msg_namelen = sizeof(to);
        h.msg_iov = &iov[i];
        h.msg_iovlen = 1;
        h.msg_control = control[i];
        h.msg_controllen = sizeof(control[i]);
        cmsghdr *c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        sources[i] = (in_pktinfo *)CMSG_DATA(c);
    }
    double share = f->rate / SENDER_THREADS;
    double start = NowSeconds();
    long long sent = 0;
    for (;;) {
        double elapsed = NowSeconds() - start;
        if (elapsed >= f->seconds)
            break;
        if (sent > share * elapsed) {
            usleep(100);
            continue;
        }
        for (int i = 0; i < BATCH; i++) {
            // 127.1.0.0 and up: never the client's, the poller's or the server's address.
            uint32_t source = f->kind == ONE_SOURCE ? 0x7F000009u : 0x7F000000u | (0x010000u + (rng() % 0xFE0000u));
            sources[i]->ipi_spec_dst.s_addr = htonl(source);
        }
        int n = sendmmsg(s, msgs, BATCH, 0);
        if (n > 0)
            sent += n;
        else
            usleep(100);
    }
    f->sent += sent;
    close(s);
}

void BM_FloodLoad(benchmark::State &state) {
    floodKind_t kind = (floodKind_t)state.range(0);
    double rate = (double)state.range(1);
    serverProcess_t sp;
    if (!SP_Start(&sp, "127.0.0.1", {})) {
        state.SkipWithError("the server did not start");
        SP_Stop(&sp);
        return;
    }
    auto tc = std::make_unique<testClient_t>();
    auto poller = std::make_unique<testClient_t>();
    if (!TC_Open(tc.get(), "127.0.0.1", sp.port) || !TC_Open(poller.get(), "127.0.0.1", sp.port, "127.0.0.3") ||
        !TC_Join(tc.get(), "\\name\\player\\rate\\90000\\snaps\\20")) {
        state.SkipWithError(("the client did not join: " + tc->error).c_str());
        SP_Stop(&sp);
        return;
    }
    for (auto _ : state) {
        flood_t flood;
        flood.kind = kind;
        flood.port = sp.port;
        flood.rate = rate;
        flood.seconds = FLOOD_SECONDS;
        long long drops0 = SocketDrops(sp.port);
        double cpu0 = ProcessSeconds(sp.pid);
        int snapshots0 = tc->snapshots, serverTime0 = tc->serverTime;
        double start = NowSeconds();
        std::vector<std::thread> senders;
        if (kind != NO_FLOOD)
            for (int i = 0; i < SENDER_THREADS; i++)
                senders.emplace_back(Sender, &flood, i);
        int polls = 0, answered = 0;
        double nextPoll = start;
        while (NowSeconds() - start < FLOOD_SECONDS) {
            if (NowSeconds() >= nextPoll) {
                nextPoll += 1.0;
                polls++;
                TC_SendConnectionless(poller.get(), "getinfo poll");
            }
            TC_SendMove(tc.get(), 1, 0, 0);
            TC_Pump(tc.get(), 10);
            std::string reply = TC_ReceiveConnectionless(poller.get(), 0);
            if (reply.rfind("infoResponse", 0) == 0)
                answered++;
        }
        double elapsed = NowSeconds() - start;
        for (std::thread &t : senders)
            t.join();
        for (int i = 0; i < 20 && answered < polls; i++)
            if (TC_ReceiveConnectionless(poller.get(), 25).rfind("infoResponse", 0) == 0)
                answered++;
        double cpu = ProcessSeconds(sp.pid) - cpu0;
        long long drops = SocketDrops(sp.port) - drops0;
        state.SetIterationTime(elapsed);
        state.counters["offered/s"] = (double)flood.sent / elapsed;
        state.counters["absorbed/s"] = (double)(flood.sent - drops) / elapsed;
        state.counters["dropped/s"] = (double)drops / elapsed;
        state.counters["serverCore%"] = 100.0 * cpu / elapsed;
        state.counters["gameMs/s"] = (tc->serverTime - serverTime0) / elapsed;
        state.counters["snapshots/s"] = (tc->snapshots - snapshots0) / elapsed;
        state.counters["pollsAnswered"] = answered;
        state.counters["polls"] = polls;
    }
    TC_Close(tc.get());
    TC_Close(poller.get());
    SP_Stop(&sp);
}
BENCHMARK(BM_FloodLoad)
    ->ArgNames({"kind", "rate"})
    ->Args({NO_FLOOD, 0})
    ->Args({MANY_SOURCES, 250000})
    ->Args({MANY_SOURCES, 400000})
    ->Args({ONE_SOURCE, 250000})
    ->Args({ONE_SOURCE, 400000})
    ->Args({MANY_SOURCES_2K, 100000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
