// Cvar lookup among a full store beside a linear scan of the same names, and
// the info-string builder beside plain concatenation of the same pairs.
#include <benchmark/benchmark.h>

#include "common/common.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static char printSink[4096];

// Fills the store to its 2048 slots; every 32nd cvar goes into the server info.
static const std::vector<std::string> &FullStore() {
    static std::vector<std::string> names;
    if (!names.empty())
        return names;
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    Z_StartupSmall();
    Cvar_Startup();
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        names.push_back(v->name);
    for (int i = (int)names.size(); i < CVAR_SLOT_COUNT; i++) {
        char name[64];
        snprintf(name, sizeof(name), "%s_setting_%d", (i % 3) ? "cl" : "sv", i);
        Cvar_Get(name, "12", (i % 32) ? 0 : CVAR_TO_SERVERINFO);
        names.push_back(name);
    }
    return names;
}

static void BM_CvarFind(benchmark::State &state) {
    const std::vector<std::string> &names = FullStore();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvar_Find(names[i].c_str()));
        i = (i + 97) % names.size();
    }
}
BENCHMARK(BM_CvarFind);

// Baseline: what a store without the hash would do.
static void BM_CvarLinearScan(benchmark::State &state) {
    const std::vector<std::string> &names = FullStore();
    std::vector<cvarEntry_t *> all;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        all.push_back(v);
    size_t i = 0;
    for (auto _ : state) {
        cvarEntry_t *found = nullptr;
        for (cvarEntry_t *v : all)
            if (!V_strcmpi(v->name, names[i].c_str())) {
                found = v;
                break;
            }
        benchmark::DoNotOptimize(found);
        i = (i + 97) % names.size();
    }
}
BENCHMARK(BM_CvarLinearScan);

static void BM_CvarInfoText(benchmark::State &state) {
    FullStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(Cvar_InfoText(CVAR_TO_SERVERINFO, nullptr));
}
BENCHMARK(BM_CvarInfoText);

// Baseline: the same pairs appended with snprintf, no checks, no grouping.
static void BM_InfoConcatBaseline(benchmark::State &state) {
    FullStore();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        if (v->flags & CVAR_TO_SERVERINFO)
            pairs.emplace_back(v->name, v->string);
    static char info[MAX_INFO_STRING];
    for (auto _ : state) {
        int len = 0;
        info[0] = 0;
        for (const auto &p : pairs) {
            int n = snprintf(info + len, sizeof(info) - len, "\\%s\\%s", p.first.c_str(), p.second.c_str());
            if (n < 0 || len + n >= (int)sizeof(info))
                break;
            len += n;
        }
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_InfoConcatBaseline);
