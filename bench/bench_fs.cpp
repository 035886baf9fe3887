// File-system speed beside baselines in the same run: entry reads against
// plain reads and raw zlib, search-path builds against listing and stat'ing
// the same files, and read opens against stat() of the file itself.
#include "common/common.h"
#include "filesystem/fs_local.h"
#include "zipwriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include "../tests/vt_tempdir.h"

namespace {

std::string Payload(size_t n) {
    std::string s;
    s.reserve(n);
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        s += "entry text " + std::to_string((x >> 16) % 1000) + "\n";
    }
    s.resize(n);
    return s;
}

// One engine with base and home under a fresh temporary root per world.
struct World {
    std::string root;
    explicit World(const std::string &tag) {
        static bool engine;
        if (!engine) {
            Z_StartupSmall();
            Cvar_Startup();
            Cbuf_Reset();
            Cmd_Startup();
            static char quiet[1 << 16];
            Com_RedirectStart(quiet, sizeof(quiet), [](const char *) {});
            engine = true;
        }
        root = VT_TempRoot() + "/vt_bench_fs_" + tag + "_" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/base/vtmod");
        std::filesystem::create_directories(root + "/home");
        zipw::WriteFile(root + "/base/vtmod/default.cfg", "// bench\n");
        Cvar_Store("fs_basepath", (root + "/base").c_str(), true);
        Cvar_Store("fs_homepath", (root + "/home").c_str(), true);
    }
    ~World() {
        FS_ResetProcessState();
        std::filesystem::remove_all(root);
    }
    void Paks(int count, int filesEach) {
        for (int p = 0; p < count; p++) {
            std::vector<zipw::Entry> entries;
            for (int f = 0; f < filesEach; f++)
                entries.push_back({"p" + std::to_string(p) + "/f" + std::to_string(f) + ".dat", "x", 0});
            char name[64];
            snprintf(name, sizeof(name), "/base/vtmod/pak%04d.pkv", p);
            zipw::WriteFile(root + name, zipw::Build(entries));
        }
    }
};

constexpr size_t ENTRY_BYTES = 256 * 1024;

void BM_ReadEntry(benchmark::State &state) {
    const int method = (int)state.range(0);
    World w("read" + std::to_string(method));
    zipw::WriteFile(w.root + "/base/vtmod/e.pkv", zipw::Build({{"e.dat", Payload(ENTRY_BYTES), method}}));
    FS_Startup(0);
    std::vector<char> buf(ENTRY_BYTES);
    for (auto _ : state) {
        fsHandle_t h;
        FS_FOpenFileRead("e.dat", &h, false);
        benchmark::DoNotOptimize(FS_Read(buf.data(), (int)buf.size(), h));
        FS_CloseHandle(h);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ENTRY_BYTES);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEntry)->Arg(0)->Arg(8)->ArgName("method");

// Baselines: fread of the same bytes from a plain file, and raw inflate of
// the same deflate stream already in memory.
void BM_BaselinePlainFread(benchmark::State &state) {
    std::string path = VT_TempRoot() + "/vt_bench_fs_plain_" + std::to_string(getpid());
    zipw::WriteFile(path, Payload(ENTRY_BYTES));
    std::vector<char> buf(ENTRY_BYTES);
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(fread(buf.data(), 1, buf.size(), f));
        fclose(f);
    }
    unlink(path.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ENTRY_BYTES);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselinePlainFread);

void BM_BaselineRawInflate(benchmark::State &state) {
    std::string plain = Payload(ENTRY_BYTES);
    zipw::Layout lay;
    std::string zip = zipw::Build({{"e.dat", plain, 8}}, {}, &lay);
    std::string deflated = zip.substr(lay.localHeaders[0] + 30 + 5, lay.centralStart - (lay.localHeaders[0] + 35));
    std::vector<char> out(ENTRY_BYTES);
    for (auto _ : state) {
        z_stream s{};
        inflateInit2(&s, -MAX_WBITS);
        s.next_in = (Bytef *)deflated.data();
        s.avail_in = (uInt)deflated.size();
        s.next_out = (Bytef *)out.data();
        s.avail_out = (uInt)out.size();
        benchmark::DoNotOptimize(inflate(&s, Z_FINISH));
        inflateEnd(&s);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ENTRY_BYTES);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineRawInflate);

// A start with 400 packages: 0 every zip read (no cache file, a fresh
// process), 1 a restart in the same process (records kept), 2 a fresh
// process with the cache file of the run before. Baseline: listing the
// folder and stat'ing each package.
void BM_SearchPathBuild(benchmark::State &state) {
    const int mode = (int)state.range(0);
    World w("start" + std::to_string(mode));
    w.Paks(400, 20);
    FS_Startup(0);
    const std::string cache = w.root + "/home/pkvcache.dat";
    for (auto _ : state) {
        if (mode != 1) {
            state.PauseTiming();
            FS_ResetProcessState();
            if (mode == 0)
                std::filesystem::remove(cache);
            state.ResumeTiming();
        }
        FS_Startup(0);
    }
}
BENCHMARK(BM_SearchPathBuild)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond);

void BM_BaselineListAndStat400(benchmark::State &state) {
    World w("list");
    w.Paks(400, 20);
    std::string dir = w.root + "/base/vtmod";
    for (auto _ : state) {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(dir)) {
            struct stat st;
            n += stat(e.path().c_str(), &st) == 0;
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_BaselineListAndStat400)->Unit(benchmark::kMillisecond);

// Read opens through 100 or 1000 packages: a hit in the last-searched
// package, and a miss that also asks each plain folder.
void BM_FOpenFileRead(benchmark::State &state) {
    const int paks = (int)state.range(0);
    const bool hit = state.range(1) != 0;
    World w("open" + std::to_string(paks) + (hit ? "h" : "m"));
    w.Paks(paks, 10);
    FS_Startup(0);
    const char *name = hit ? "p0/f5.dat" : "p0/none.dat";
    for (auto _ : state) {
        fsHandle_t h;
        int len = FS_FOpenFileRead(name, &h, false);
        if (h)
            FS_CloseHandle(h);
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FOpenFileRead)->Args({100, 1})->Args({100, 0})->Args({1000, 1})->Args({1000, 0})->ArgNames({"paks", "hit"});

// Baseline: one stat() of a plain file, present and missing.
void BM_BaselineStat(benchmark::State &state) {
    const bool hit = state.range(0) != 0;
    std::string path = VT_TempRoot() + "/vt_bench_fs_stat_" + std::to_string(getpid());
    zipw::WriteFile(path, "x");
    std::string probe = hit ? path : path + ".missing";
    for (auto _ : state) {
        struct stat st;
        benchmark::DoNotOptimize(stat(probe.c_str(), &st));
    }
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineStat)->Arg(1)->Arg(0)->ArgName("hit");

} // namespace
