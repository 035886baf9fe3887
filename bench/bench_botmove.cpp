// One library frame with 0, 16 and 64 bots moving toward goals on a generated floor of 1024 areas: the
// frame start, each bot's entity update, move toward its goal and fetched input. The frame without bots is
// the baseline of the ratios.
#include <benchmark/benchmark.h>

#include "aasgen.h"
#include "botlib/bl_ai_move.h"

#include <random>

namespace {
constexpr int side = 32;
std::string fileData;
size_t filePos;
const std::string *openFile = &fileData;
// The set-up reads an item and a weapon configuration.
const std::string itemConfig = "iteminfo \"item_health\" { name \"Health\" modelindex 1 respawntime 30 "
                               "mins { -15, -15, -15 } maxs { 15, 15, 15 } }\n";
const std::string weaponConfig = "projectileinfo { name \"bullet\" damage 10 }\n"
                                 "weaponinfo { number 1 name \"Gun\" projectile \"bullet\" }\n";

void BenchReport(int, const char *, ...) {}
void *BenchAlloc(int size) { return malloc((size_t)size); }
void BenchFree(void *p) { free(p); }
// Hunk blocks live for the whole run.
void *BenchHunk(int size) { return calloc(1, (size_t)size); }
int BenchOpen(const char *path, int *handle, int mode) {
    const std::string name = path;
    openFile = name.find("items.c") != std::string::npos     ? &itemConfig
               : name.find("weapons.c") != std::string::npos ? &weaponConfig
                                                             : &fileData;
    const bool known = openFile != &fileData || name.find(".aas") != std::string::npos;
    *handle = mode == 0 && known ? 1 : 0;
    filePos = 0;
    return *handle ? (int)openFile->size() : -1;
}
int BenchRead(void *buffer, int length, int) {
    const size_t n = std::min((size_t)length, openFile->size() - filePos);
    memcpy(buffer, openFile->data() + filePos, n);
    filePos += n;
    return (int)n;
}
void BenchClose(int) {}
int BenchSeek(int, long offset, int) {
    filePos = (size_t)offset;
    return 0;
}
// Open space above the floor at z 64.
void BenchTrace(void *out, const float *start, const float *mins, const float *, const float *end, int, int) {
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    t->entityNum = 1023;
    t->fraction = 1;
    if (start[2] + mins[2] < 64) {
        t->startSolid = 1;
        t->fraction = 0;
    }
    memcpy(t->endPos, t->fraction ? end : start, sizeof(t->endPos));
}
int BenchContents(const float *p) { return p[2] < 64 ? 1 : 0; }

botLibExportTable_t *lib;

void BENCH_Load() {
    if (lib)
        return;
    std::string text = "cell 64\nlayer\n";
    for (int y = 0; y < side; y++)
        text += std::string((size_t)side, '#') + "\n";
    text += "end\nlayer\n";
    for (int y = 0; y < side; y++)
        text += std::string((size_t)side, '.') + "\n";
    text += "end\ncluster";
    for (int a = 1; a <= side * side; a++)
        text += " " + std::to_string(a);
    text += "\n";
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const int a = y * side + x + 1;
            if (x + 1 < side)
                text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 100\nreach " +
                        std::to_string(a + 1) + " " + std::to_string(a) + " 2 100\n";
            if (y + 1 < side)
                text += "reach " + std::to_string(a) + " " + std::to_string(a + side) + " 2 100\nreach " +
                        std::to_string(a + side) + " " + std::to_string(a) + " 2 100\n";
        }
    aasgenDesc_t d;
    aasgenOutput_t out;
    std::string error;
    if (!Aasgen_Parse(text, d, error) || !Aasgen_Build(d, out, error))
        abort();
    fileData.assign((const char *)out.aas.data(), out.aas.size());
    botLibImportTable_t t = {};
    t.Report = BenchReport;
    t.ZoneAlloc = BenchAlloc;
    t.ZoneFree = BenchFree;
    t.HunkAlloc = BenchHunk;
    t.FileOpen = BenchOpen;
    t.FileRead = BenchRead;
    t.FileClose = BenchClose;
    t.FileSeek = BenchSeek;
    t.TraceBox = BenchTrace;
    t.ContentsAt = BenchContents;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(out.checksum).c_str());
    if (lib->BotLib_Init() || lib->BotLoadMap((void *)"floor") || lib->BotStartFrame(0.1f) || !AAS_WorldReady())
        abort();
}

struct benchBot_t {
    int handle;
    float origin[3];
    botGoalRecord_t goal;
};

std::array<float, 3> RandomCell(std::mt19937 &rng) {
    std::uniform_int_distribution<int> cell(0, side - 1);
    return {(float)cell(rng) * 64 + 32, (float)cell(rng) * 64 + 32, 64.5f};
}

void NewGoal(benchBot_t &b, std::mt19937 &rng) {
    b.goal = {};
    const auto c = RandomCell(rng);
    memcpy(b.goal.origin, c.data(), sizeof(b.goal.origin));
    b.goal.area = AAS_PointAreaNum(b.goal.origin);
    V3_Set(b.goal.mins, -15, -15, -15);
    V3_Set(b.goal.maxs, 15, 15, 15);
}

void BM_BotFrame(benchmark::State &state) {
    BENCH_Load();
    const int count = (int)state.range(0);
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
            b.origin[2] = 64.5f;
            if (AAS_PointAreaNum(b.origin) == b.goal.area || out.failure)
                NewGoal(b, rng);
        }
    }
    for (benchBot_t &b : bots)
        lib->BotDeleteMoveState(b.handle);
    state.counters["bots"] = count;
    state.counters["areas"] = aasWorld.numAreas - 1;
}
BENCHMARK(BM_BotFrame)->Arg(0)->Arg(16)->Arg(64);
} // namespace
