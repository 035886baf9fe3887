// Printing into the console ring with ten message filters in force, beside
// printing the same messages with filtering off: the ratio is the filters' cost.
#include <benchmark/benchmark.h>

#include "client/cl_console.h"
#include "client/cl_public.h"
#include "common/common.h"

#include <cstdio>
#include <cstring>

namespace {

// Times Con_PrintHook on four messages, with ten filters set or with filtering off. Startup runs
// once, and the filter cvars are rewritten on every call, so neither setting inherits anything
// from the other.
const char *const messages[] = {
    "^1Player^7 was railed by ^4Someone^7\n",
    "Loading map arena7, please wait while the level loads its textures and sounds\n",
    "say: ^3hello there, anyone up for a duel on the next map?\n",
    "server: timelimit hit, intermission begins\n",
};

// Switching off also empties the ten patterns, so none survives from an earlier run.
void BENCH_Filters(bool on) {
    Cvar_Store("con_timestamp", "0", true);
    Cvar_Store("con_filter", on ? "1" : "0", true);
    static const char *const patterns[10] = {"^spam", "free [0-9]+ coins", "(buy|sell) now", "^\\[ad\\]",
                                             "discord\\.gg/\\w+", "bot[0-9]{3}", "^\\s*$", "x{5,}",
                                             "(?i)cheat", "www\\.[a-z]+\\.com"};
    for (int i = 0; i < 10; i++) {
        // The longest name, con_filter9, takes 11 characters and the terminator.
        char name[16];
        snprintf(name, sizeof(name), "con_filter%d", i);
        Cvar_Store(name, on ? patterns[i] : "", true);
    }
}

void BM_ConsolePrint(benchmark::State &state) {
    // Static because the library enters this function again for each argument and while settling
    // on an iteration count.
    static bool started;
    if (!started) {
        Z_StartupSmall();
        Cmd_Startup();
        Cvar_Startup();
        Con_Startup();
        started = true;
    }
    BENCH_Filters(state.range(0) != 0);
    size_t bytes = 0;
    for (auto _ : state)
        for (const char *m : messages) {
            Con_PrintHook(m);
            // Counted inside the timed loop, at the same small cost in both rows.
            bytes += strlen(m);
        }
    state.SetBytesProcessed((int64_t)bytes);
    state.SetLabel(state.range(0) ? "con_filter 1, ten filters" : "no filters (baseline)");
}
BENCHMARK(BM_ConsolePrint)->Arg(0)->Arg(1);

} // namespace
