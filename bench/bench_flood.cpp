// Refused connectionless requests per second through the server's packet entry, on a running
// server: connects over one sender's budget, connects with wrong challenges from many senders
// (small and 2 KB), challenges over budget, wrong remote-console passwords, beside the baseline of an unknown request word (the
// cheapest packet the dispatcher reads). The receive loop's system calls are left out here;
// bench_flood_load measures the whole process over UDP.
#include <benchmark/benchmark.h>

#include "server/sv_local.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include "../tests/vt_tempdir.h"

namespace {

bool SinkSend(int, const void *, const netAddress_t *) { return true; }

void BENCH_Start() {
    static bool started;
    if (started)
        return;
    started = true;
    std::string home = VT_TestTempDir("vt-bench-flood");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       "/home +set net_enabled 0 +set vm_game 0 +set sv_pure 0 +set developer 0 +set rconPassword bench-pw";
    Com_Startup(strdup(line.c_str()));
    netHooks.send = SinkSend;
    SV_StartMap("svtest", 0);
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

// A client's connect with a challenge that is not the server's.
std::string SmallConnect() {
    return PackedConnect("\\challenge\\12345\\vport\\4242\\protocol\\71\\client\\bench\\name\\flooder"
                         "\\rate\\25000\\snaps\\20\\model\\sarge");
}

// 2048 bytes of noise after the word: the tail claims up to 16 KB of text.
std::string BigConnect() {
    std::string p = "\xff\xff\xff\xff" "connect ";
    std::mt19937 rng(5);
    while (p.size() < 2048)
        p.push_back((char)(rng() & 0xFF));
    return p;
}

uint8_t buffer[NET_RECV_BUFFER_BYTES];

void Deliver(const netAddress_t *from, const std::string &packet) {
    memcpy(buffer, packet.data(), packet.size());
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    msg.size = (int)packet.size();
    SV_PacketEvent(from, &msg);
}

netAddress_t Loopback(uint32_t n) {
    netAddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 127;
    a.ip[1] = (uint8_t)(n >> 16);
    a.ip[2] = (uint8_t)(n >> 8);
    a.ip[3] = (uint8_t)n;
    a.port = 27961;
    return a;
}

enum sender_t { ONE_SENDER, MANY_SENDERS };

void Flood(benchmark::State &state, const std::string &packet, sender_t senders) {
    BENCH_Start();
    SV_ResetRateLimits();
    netAddress_t one = Loopback(0x000002);
    uint32_t n = 0x9E3779B9u;
    for (auto _ : state) {
        if (senders == MANY_SENDERS) {
            n = n * 1664525u + 1013904223u;
            netAddress_t from = Loopback((n >> 8) | 0x010000);
            Deliver(&from, packet);
        } else {
            Deliver(&one, packet);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnknownRequestBaseline(benchmark::State &state) {
    Flood(state, "\xff\xff\xff\xffxyzzy 1", ONE_SENDER);
}
BENCHMARK(BM_UnknownRequestBaseline);

void BM_ConnectOverBudget(benchmark::State &state) { Flood(state, SmallConnect(), ONE_SENDER); }
BENCHMARK(BM_ConnectOverBudget);

void BM_ConnectOverBudget2K(benchmark::State &state) { Flood(state, BigConnect(), ONE_SENDER); }
BENCHMARK(BM_ConnectOverBudget2K);

void BM_ConnectWrongChallengeManySenders(benchmark::State &state) {
    Flood(state, SmallConnect(), MANY_SENDERS);
}
BENCHMARK(BM_ConnectWrongChallengeManySenders);

void BM_Connect2KManySenders(benchmark::State &state) { Flood(state, BigConnect(), MANY_SENDERS); }
BENCHMARK(BM_Connect2KManySenders);

void BM_ChallengeOverBudget(benchmark::State &state) {
    Flood(state, "\xff\xff\xff\xffgetchallenge 77", ONE_SENDER);
}
BENCHMARK(BM_ChallengeOverBudget);

void BM_ChallengeManySenders(benchmark::State &state) {
    Flood(state, "\xff\xff\xff\xffgetchallenge 77", MANY_SENDERS);
}
BENCHMARK(BM_ChallengeManySenders);

// Wrong remote-console passwords: one sender soon waits and its requests are not even checked; many
// senders each get a check.
void BM_RconWrongPasswordOneSender(benchmark::State &state) {
    Flood(state, "\xff\xff\xff\xffrcon guess status", ONE_SENDER);
}
BENCHMARK(BM_RconWrongPasswordOneSender);

void BM_RconWrongPasswordManySenders(benchmark::State &state) {
    Flood(state, "\xff\xff\xff\xffrcon guess status", MANY_SENDERS);
}
BENCHMARK(BM_RconWrongPasswordManySenders);

// The decode alone, for the connect tails above.
void BM_DecodeConnectTail(benchmark::State &state) {
    BENCH_Start();
    std::string packet = state.range(0) ? BigConnect() : SmallConnect();
    for (auto _ : state) {
        memcpy(buffer, packet.data(), packet.size());
        msg_t msg;
        MSG_Setup(&msg, buffer, sizeof(buffer));
        msg.size = (int)packet.size();
        Huffman_DecodeMessage(&msg, 12);
        benchmark::DoNotOptimize(msg.size);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeConnectTail)->Arg(0)->Arg(1);

} // namespace
