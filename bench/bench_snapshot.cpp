// One server frame's snapshots for 64 clients over 1024 linked entities, beside copying every
// entity state to every client (the baseline of the ratio); and connectionless requests refused by
// the rate limit, beside only reading and tokenising the same packet.
#include <benchmark/benchmark.h>

#include "server/sv_local.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "../tests/vt_tempdir.h"

namespace {
constexpr int CLIENTS = 64;
constexpr int ENTITIES = 1024 - 2;
gameEntity_t benchEntities[MAX_GENTITIES];
playerState benchClients[CLIENTS];

void BENCH_Start() {
    static bool started;
    if (started)
        return;
    started = true;
    std::string home = VT_TestTempDir("vt-bench-snap");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       "/home +set developer 0 +set net_enabled 0 +set vm_game 0 +set sv_maxclients 64 "
                       "+set com_zoneMegs 128 +set sv_pure 0";
    Com_Startup(strdup(line.c_str()));
    SV_StartMap("svtest", 0);
    // The server's view of the game's memory, replaced by our own arrays.
    serverLevel.gentities = (uint8_t *)benchEntities;
    serverLevel.gentitySize = sizeof(gameEntity_t);
    serverLevel.numEntities = ENTITIES;
    serverLevel.gameClients = (uint8_t *)benchClients;
    serverLevel.gameClientSize = sizeof(playerState);
    SV_ClearWorld();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-950, 950), height(16, 200);
    for (int i = 0; i < ENTITIES; i++) {
        gameEntity_t &e = benchEntities[i];
        e.s.number = i;
        e.s.eType = i % 5;
        for (int a = 0; a < 3; a++) {
            e.srv.boxMins[a] = -16;
            e.srv.boxMaxs[a] = 16;
        }
        e.srv.linkOrigin[0] = e.s.origin[0] = pos(rng);
        e.srv.linkOrigin[1] = e.s.origin[1] = pos(rng);
        e.srv.linkOrigin[2] = e.s.origin[2] = height(rng);
        e.srv.ownerEntity = ENTITYNUM_NONE;
        SV_LinkEntityIntoSectors(&e);
    }
    for (int i = 0; i < CLIENTS; i++) {
        clientSlot_t *cl = &svs.clients[i];
        memset(cl, 0, sizeof(*cl));
        cl->state = CS_ACTIVE;
        netAddress_t to{};
        to.type = ADDR_LOOPBACK;
        Netchan_Begin(SIDE_SERVER, &cl->netchan, &to, i, 1, false);
        cl->gentity = &benchEntities[i];
        benchClients[i].clientNum = i;
        memcpy(benchClients[i].origin, benchEntities[i].s.origin, sizeof(float3_t));
        benchClients[i].viewheight = 26;
        V_strncpyz(cl->name, "bench", sizeof(cl->name));
    }
}

// Every client's snapshot of one frame: the store copy, visibility, delta coding and the send.
void BM_SnapshotFrame(benchmark::State &state) {
    BENCH_Start();
    int64_t bytes = 0, entitiesSent = 0;
    for (auto _ : state) {
        for (int i = 0; i < CLIENTS; i++) {
            clientSlot_t *cl = &svs.clients[i];
            int sequence = cl->netchan.outgoingSequence;
            cl->deltaMessage = sequence - 1; // the previous frame is acknowledged
            SV_SendClientSnapshot(cl);
            const clientFrame_t &f = cl->frames[sequence & (PACKET_BACKUP - 1)];
            bytes += f.messageSize;
            entitiesSent += f.numEntities;
            if (cl->netchan.unsentFragments) { // the rest goes out while the frame waits
                cl->netchan.unsentFragments = 0;
                cl->netchan.outgoingSequence++;
            }
            SV_Netchan_FreeQueue(cl);
        }
        SV_EndSnapshotFrame();
        // Some movement so that deltas carry something.
        for (int i = 0; i < ENTITIES; i += 7)
            benchEntities[i].s.origin[0] += 1;
    }
    state.counters["bytesPerClient"] = benchmark::Counter((double)bytes / (double)state.iterations() / CLIENTS);
    state.counters["entitiesPerClient"] =
        benchmark::Counter((double)entitiesSent / (double)state.iterations() / CLIENTS);
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_SnapshotFrame)->Unit(benchmark::kMillisecond);

// Baseline: each client gets a plain copy of every entity state, with no visibility and no coding.
void BM_CopyAllEntitiesBaseline(benchmark::State &state) {
    BENCH_Start();
    static entityState out[CLIENTS][MAX_GENTITIES];
    for (auto _ : state) {
        for (int c = 0; c < CLIENTS; c++) {
            // The row's address goes where the optimiser cannot follow, so
            // the copies into it must really be made.
            entityState *row = out[c];
            benchmark::DoNotOptimize(row);
            for (int i = 0; i < ENTITIES; i++)
                row[i] = benchEntities[i].s;
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_CopyAllEntitiesBaseline)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> PacketOf(const char *text) {
    std::vector<uint8_t> p = {0xFF, 0xFF, 0xFF, 0xFF};
    for (const char *c = text; *c; c++)
        p.push_back((uint8_t)*c);
    p.push_back(0);
    return p;
}

// Requests from one address far over its limit: each is refused before any reply is made.
void BM_RefusedConnectionless(benchmark::State &state) {
    BENCH_Start();
    std::vector<uint8_t> packet = PacketOf("getchallenge 12");
    std::vector<uint8_t> work(packet.size());
    netAddress_t from{};
    from.type = ADDR_IP4;
    from.ip[0] = 10;
    from.ip[3] = 9;
    from.port = 5000;
    for (auto _ : state) {
        memcpy(work.data(), packet.data(), packet.size());
        msg_t msg;
        MSG_SetupOutOfBand(&msg, work.data(), (int)work.size());
        msg.size = (int)work.size();
        SV_PacketEvent(&from, &msg);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_RefusedConnectionless);

// Baseline: reading and tokenising the same packet, the least any reply needs.
void BM_ReadPacketBaseline(benchmark::State &state) {
    BENCH_Start();
    std::vector<uint8_t> packet = PacketOf("getchallenge 12");
    for (auto _ : state) {
        msg_t msg;
        MSG_SetupOutOfBand(&msg, packet.data(), (int)packet.size());
        msg.size = (int)packet.size();
        MSG_StartReadingOutOfBand(&msg);
        MSG_GetLong(&msg);
        Cmd_Tokenize(MSG_GetLine(&msg));
        benchmark::DoNotOptimize(Cmd_ArgCount());
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ReadPacketBaseline);
} // namespace
