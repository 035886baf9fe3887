// The client's parsing of server messages recorded from a local game (the
// server's own snapshots and commands over the loopback channel), beside
// copying the same bytes: the ratio is the cost of parsing per byte moved.
#include <benchmark/benchmark.h>

#include "client/cl_connect.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_state.h"
#include "server/sv_public.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "../tests/vt_tempdir.h"

namespace {

struct recorded_t {
    std::vector<uint8_t> bytes; // the whole datagram
    int sequence;
    int bodyAt; // first byte after the channel header (sequence and checksum)
};

std::vector<recorded_t> stream;
clientConnection_t connectionAfterGamestate;
clientParse_t parseAfterGamestate;
size_t streamBytes;

void BENCH_NoServer(const netAddress_t *, msg_t *) {}

// Runs the local game by hand, recording every sequenced message the client receives after its gamestate.
void BENCH_Record() {
    static bool done;
    if (done)
        return;
    done = true;
    std::string home = VT_TestTempDir("vt-bench-clparse");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       " +set developer 0 +set net_enabled 0 +set vm_game 0 +set sv_pure 0";
    Com_Startup(strdup(line.c_str()));
    Cbuf_ExecuteText(0, "map svtest\n");
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    for (int frame = 0; frame < 400 && stream.size() < 200; frame++) {
        NET_DrainLoopback(SIDE_SERVER, Com_TimedServerPacket);
        SV_AdvanceFrame(25);
        msg_t m;
        MSG_Setup(&m, buffer, sizeof(buffer));
        netAddress_t from;
        while (NET_ReadLoopback(SIDE_CLIENT, &from, &m)) {
            bool sequenced = m.size > 4 && memcmp(m.data, "\xff\xff\xff\xff", 4) != 0;
            bool afterGamestate = clientPhase.state >= PHASE_LOADING;
            std::vector<uint8_t> copy(m.data, m.data + m.size);
            CL_HandlePacket(&from, &m);
            if (sequenced && afterGamestate)
                stream.push_back({copy, clientChannel.serverMessageSequence, 8});
            if (sequenced && !afterGamestate && clientPhase.state >= PHASE_LOADING) {
                connectionAfterGamestate = clientConnection;
                parseAfterGamestate = clientParse;
            }
            MSG_Setup(&m, buffer, sizeof(buffer));
        }
        CL_RunFrame(25, 25);
    }
    for (const recorded_t &r : stream)
        streamBytes += r.bytes.size();
}

// Parses the stream once; snapshot numbers move on by the stream's length each pass so
// the delta bases of the pass before stay out of reach and each pass parses alike.
int BENCH_ParseStream(int pass) {
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    int snapshots = 0;
    int shift = pass * 1000;
    for (const recorded_t &r : stream) {
        memcpy(buffer, r.bytes.data(), r.bytes.size());
        msg_t m;
        MSG_Setup(&m, buffer, sizeof(buffer));
        m.size = (int)r.bytes.size();
        m.readPos = r.bodyAt;
        m.bitPos = r.bodyAt * 8;
        clientChannel.serverMessageSequence = r.sequence + shift;
        clientChannel.reliableAcknowledge = 0;
        CL_ParseServerMessage(&m);
        snapshots += (clientParse.parseEvents & 2) != 0;
    }
    return snapshots;
}

void BM_ParseRecordedStream(benchmark::State &state) {
    BENCH_Record();
    if (stream.empty()) {
        state.SkipWithError("no messages recorded");
        return;
    }
    clientConnection = connectionAfterGamestate;
    clientParse = parseAfterGamestate;
    int pass = 0, snapshots = 0;
    for (auto _ : state)
        snapshots += BENCH_ParseStream(++pass);
    state.SetItemsProcessed(state.iterations() * (int64_t)stream.size());
    state.SetBytesProcessed(state.iterations() * (int64_t)streamBytes);
    state.counters["snapshots/pass"] = (double)snapshots / (double)state.iterations();
    state.counters["messages/pass"] = (double)stream.size();
}
BENCHMARK(BM_ParseRecordedStream);

// The baseline: copying the same messages into the receive buffer.
void BM_CopyRecordedStream(benchmark::State &state) {
    BENCH_Record();
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    for (auto _ : state) {
        for (const recorded_t &r : stream) {
            memcpy(buffer, r.bytes.data(), r.bytes.size());
            benchmark::DoNotOptimize(buffer);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)stream.size());
    state.SetBytesProcessed(state.iterations() * (int64_t)streamBytes);
}
BENCHMARK(BM_CopyRecordedStream);

// Building and sending one command packet each frame, as an in-game client does.
void BM_CommandPacket(benchmark::State &state) {
    BENCH_Record();
    clientConnection = connectionAfterGamestate;
    clientParse = parseAfterGamestate;
    clientPhase.state = PHASE_READY;
    for (auto _ : state) {
        framePacing.frameEventTime += 8;
        clientClock.frameMsec = 8;
        clientClock.elapsedMsec += 8;
        CL_SendCommands();
        NET_DrainLoopback(SIDE_SERVER, BENCH_NoServer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandPacket);

} // namespace
