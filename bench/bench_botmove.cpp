// One library frame with 0, 16 and 64 bots moving toward goals on a generated floor of 1024 areas: the
// frame start, each bot's entity update, move toward its goal and fetched input. The frame without bots is
// the baseline of the ratios.
#include <benchmark/benchmark.h>

#include "bench_botlib.h"
#include "botlib/bl_ai_move.h"

#include <random>

namespace {
// RandomCell draws from the same bound, so every start and goal lies on the generated floor, which
// spans 32 * 64 = 2048 units each way.
constexpr int side = 32;
// Open space above the floor at z 64.
void BenchTrace(void *out, const float *start, const float *mins, const float *, const float *end, int, int) {
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    t->entityNum = 1023;
    t->fraction = 1;
    // Only the bottom of the box at its start is tested. With mins z of -24, a start at 88 gives
    // 64 and is clear, while 87 gives 63 and is solid.
    if (start[2] + mins[2] < 64) {
        t->startSolid = 1;
        t->fraction = 0;
    }
    // The fraction is either 0 or 1, so the end position is one of the two given points and needs
    // no interpolation.
    memcpy(t->endPos, t->fraction ? end : start, sizeof(t->endPos));
}
int BenchContents(const float *p) { return p[2] < 64 ? 1 : 0; }

botLibExportTable_t *lib;

void BENCH_Load() {
    // The pointer doubles as the loaded flag: the benchmark function is entered many times, and
    // the map is built only on the first entry.
    if (lib)
        return;
    botLibImportTable_t t = blbench::Imports(false);
    t.TraceBox = BenchTrace;
    t.ContentsAt = BenchContents;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    aasgenDesc_t d;
    // The order matters: a frame has to be started before readiness is asked for. Any failure
    // aborts, so no timing comes from a missing map.
    if (!blbench::Load(lib, blbench::Build(blbench::RoutingFloorMap(side), d), "floor") || lib->BotStartFrame(0.1f) ||
        !AAS_WorldReady())
        abort();
}

struct benchBot_t {
    int handle;
    float origin[3];
    botGoalRecord_t goal;
};

// Cell centres, half a unit above the floor at 64: cell 3 gives 3 * 64 + 32 = 224, and the last
// cell, 31, gives 2016.
std::array<float, 3> RandomCell(std::mt19937 &rng) {
    std::uniform_int_distribution<int> cell(0, side - 1);
    return {(float)cell(rng) * 64 + 32, (float)cell(rng) * 64 + 32, 64.5f};
}

void NewGoal(benchBot_t &b, std::mt19937 &rng) {
    b.goal = {};
    const auto c = RandomCell(rng);
    memcpy(b.goal.origin, c.data(), sizeof(b.goal.origin));
    // BM_BotFrame compares this number with the bot's own lookup to detect arrival, so both must
    // come from AAS_PointAreaNum.
    b.goal.area = AAS_PointAreaNum(b.goal.origin);
    V3_Set(b.goal.mins, -15, -15, -15);
    V3_Set(b.goal.maxs, 15, 15, 15);
}

void BM_BotFrame(benchmark::State &state) {
    BENCH_Load();
    const int count = (int)state.range(0);
    // The fixed seed gives each run the same starting cells and first goals.
    std::mt19937 rng(5);
    std::vector<benchBot_t> bots((size_t)count);
    for (int i = 0; i < count; i++) {
        benchBot_t &b = bots[(size_t)i];
        b.handle = lib->BotNewMoveState();
        const auto c = RandomCell(rng);
        memcpy(b.origin, c.data(), sizeof(b.origin));
        NewGoal(b, rng);
    }
    float time = 1;
    for (auto _ : state) {
        // The step matches the think time and the input interval below; all three have to change
        // together.
        time += 0.05f;
        lib->BotStartFrame(time);
        for (int i = 0; i < count; i++) {
            benchBot_t &b = bots[(size_t)i];
            botEntityUpdate_t u = {};
            u.type = 1;
            u.solid = 2;
            V3_Copy(b.origin, u.origin);
            V3_Copy(b.origin, u.oldOrigin);
            V3_Set(u.mins, -15, -15, -24);
            V3_Set(u.maxs, 15, 15, 32);
            lib->BotUpdateEntity(i, &u);
            // The state is filled again each frame because the benchmark, not the library, moves
            // the origin.
            botMoveStart_t s = {};
            V3_Copy(b.origin, s.origin);
            s.entity = s.client = i;
            s.thinkTime = 0.05f;
            s.presenceType = PT_NORMAL;
            s.flags = MOVEFL_ON_GROUND;
            lib->BotStartMoveState(b.handle, &s);
            botMoveOutcome_t out;
            lib->BotMoveTowardGoal(&out, b.handle, &b.goal, TF_WALK | TF_AIR);
            botControls_t in;
            lib->Act_FetchInput(i, 0.05f, &in);
            lib->Act_ClearInput(i);
            // The game's part, kept to a straight step along the wanted direction.
            V3_MA(b.origin, in.speed * 0.05f, in.dir, b.origin);
            // The step above also applies any vertical part of the direction, so the height is put
            // back before the area lookup. At speed 400 a frame covers 20 units.
            b.origin[2] = 64.5f;
            if (AAS_PointAreaNum(b.origin) == b.goal.area || out.failure)
                NewGoal(b, rng);
        }
    }
    // The library outlives the run, so move states left here would pile up from one run to the
    // next.
    for (benchBot_t &b : bots)
        lib->BotDeleteMoveState(b.handle);
    state.counters["bots"] = count;
    state.counters["areas"] = aasWorld.numAreas - 1;
}
BENCHMARK(BM_BotFrame)->Arg(0)->Arg(16)->Arg(64);
} // namespace
