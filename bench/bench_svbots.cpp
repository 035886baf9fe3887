// The dedicated server's frame with 0, 16 and 64 bots of the native test game walking toward the health
// item of the generated field (960 areas), each bot back at its start once it gets there. The frame
// without bots, on the same map with the bot library loaded, is the baseline of the ratios.
#include <benchmark/benchmark.h>

#include "botlib/bl_aas.h"
#include "server/sv_local.h"
#include "server/sv_public.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include "../tests/vt_tempdir.h"

namespace {
constexpr int FRAME_MSEC = 50;

void BENCH_Start() {
    static bool started;
    if (started)
        return;
    started = true;
    std::string home = VT_TestTempDir("vt-bench-svbots");
    setenv("HOME", home.c_str(), 1);
    // Bots start eight across, 256 apart, clear of the pillars.
    std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       "/home +set developer 0 +set net_enabled 0 +set vm_game 0 +set sv_pure 0 +set sv_fps 20"
                       " +set sv_maxclients 64 +set bot_enable 1 +set tg_bot 1 +set tg_bot_rerun 1"
                       " +set tg_bot_x 160 +set tg_bot_y 160 +set tg_bot_z 16 +set tg_bot_step 256";
    Com_Startup(strdup(line.c_str()));
}

// Loads the field once for each count of bots (the benchmark runs its function more than once).
void BENCH_Map(int bots) {
    static int loaded = -1;
    if (loaded == bots)
        return;
    loaded = bots;
    Cbuf_ExecuteText(0, ("set tg_bots " + std::to_string(bots) + "\n").c_str());
    Cbuf_ExecuteText(0, "map botfield\n");
    if (!Cvar_RefInt(&svCoreCvars.running))
        abort();
    // The library works out the reachabilities over its first frames; then the bots find their goals and
    // get going.
    for (int i = 0; i < 100000 && !AAS_WorldReady(); i++)
        SV_AdvanceFrame(FRAME_MSEC);
    for (int i = 0; i < 40; i++)
        SV_AdvanceFrame(FRAME_MSEC);
}

void BM_ServerFrameBots(benchmark::State &state) {
    BENCH_Start();
    const int bots = (int)state.range(0);
    BENCH_Map(bots);
    int inUse = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        inUse += svs.clients[i].state != CS_FREE;
    if (inUse != bots || !AAS_WorldReady())
        state.SkipWithError(("the test game has " + std::to_string(inUse) + " bots").c_str());
    for (auto _ : state)
        SV_AdvanceFrame(FRAME_MSEC);
    state.counters["bots"] = bots;
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ServerFrameBots)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
} // namespace
