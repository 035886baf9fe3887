// Channel messages per second through the loopback queue, fragmented and
// not, beside a baseline that only copies the same bytes twice.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/common.h"
#include "network/net_public.h"

namespace {

// Times messages sent from a client channel to a server channel within one thread, and two plain
// copies of the same length as the baseline. The static object's constructor starts the engine
// parts before main runs any benchmark. Each timed pass sends one message completely, then drains
// the server's loopback queue, so nothing should carry over to the next pass.
struct EngineInit {
    EngineInit() {
        Z_StartupSmall();
        Z_StartupMain(16);
        Cvar_Startup();
        Cmd_Startup();
        Netchan_Startup(1);
    }
} engineInit;

uint8_t payload[MAX_MSGLEN];
uint8_t scratch[NET_RECV_BUFFER_BYTES];

void BM_CopyBaseline(benchmark::State &state) {
    int len = (int)state.range(0);
    static uint8_t a[MAX_MSGLEN], b[MAX_MSGLEN];
    for (auto _ : state) {
        memcpy(a, payload, (size_t)len);
        memcpy(b, a, (size_t)len);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyBaseline)->Arg(100)->Arg(1299)->Arg(4000)->Arg(16384);

void BM_LoopbackChannel(benchmark::State &state) {
    int len = (int)state.range(0);
    netAddress_t loop{};
    loop.type = ADDR_LOOPBACK;
    // Static channels outlive each call, so both are begun again with matching arguments before
    // every run.
    static netChannel_t tx, rx;
    Netchan_Begin(SIDE_CLIENT, &tx, &loop, 1, 12345, false);
    Netchan_Begin(SIDE_SERVER, &rx, &loop, 1, 12345, false);
    int64_t delivered = 0;
    for (auto _ : state) {
        Netchan_Transmit(&tx, len, payload);
        // Every remaining fragment must be sent before the read loop, or the message could not
        // complete in this pass.
        while (tx.unsentFragments)
            Netchan_SendNextFragment(&tx);
        msg_t m;
        netAddress_t from;
        MSG_Setup(&m, scratch, sizeof(scratch));
        while (NET_ReadLoopback(SIDE_SERVER, &from, &m)) {
            if (Netchan_Receive(&rx, &m))
                delivered++;
            MSG_Setup(&m, scratch, sizeof(scratch));
        }
    }
    // Exactly one accepted receive per pass is required, so extra deliveries fail the run as well
    // as losses.
    if (delivered != state.iterations())
        state.SkipWithError("lost a message");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackChannel)->Arg(100)->Arg(1299)->Arg(4000)->Arg(16384);

} // namespace
