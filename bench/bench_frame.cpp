// The client's frame at real size, end to end: the real program over the benchmark's own game folder
// (content/vtframe: a client game and a user interface that draw full screens of pictures and text), at
// 1280 x 1024, with a renderer that draws nothing as the baseline, with our renderer in memory and with our
// renderer in a window under Xvfb. Three measures, all in one run:
//  - a recorded demo played as a time demo: frames per second;
//  - the client game's start (its loading screen drawn again after each picture): seconds, as printed;
//  - the idle main menu: the share of one core the whole process uses, every thread counted, from
//    /proc/<pid>/task/*/stat.
// The last benchmark gives the ratios between them.
#include <benchmark/benchmark.h>

#include "client/cl_jpeg.h"
#include "client_process.h"
#include "frame_draw.h"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "../tests/vt_tempdir.h"
#include "../tests/vt_xvfb.h"

namespace {

enum frameRenderer_t { NOOP, HEADLESS, WINDOW };
const char *const rendererNames[] = {"noop", "headless", "window"};
const char *const demoName = "framedemo";
std::string demoBytes;
std::map<std::string, std::string> pictureFiles; // path under the game folder -> JPEG bytes

// Pictures with detail in them, so they cost what real ones cost to sample.
void BENCH_MakePictures() {
    if (!pictureFiles.empty())
        return;
    for (const framePicture_t &p : framePictures) {
        std::vector<uint8_t> rgb((size_t)p.width * p.height * 3);
        unsigned seed = (unsigned)strlen(p.name) * 2654435761u;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                uint8_t *q = &rgb[((size_t)y * p.width + x) * 3];
                seed = seed * 1103515245u + 12345u;
                q[0] = (uint8_t)(x * 255 / p.width);
                q[1] = (uint8_t)(y * 255 / p.height);
                q[2] = (uint8_t)(((x / 8 + y / 8) & 1) * 128 + (seed >> 25));
            }
        std::vector<uint8_t> jpeg(rgb.size() + 4096);
        int length = CL_JPEGToBuffer(jpeg.data(), (int)jpeg.size(), 90, p.width, p.height, rgb.data(), 0);
        pictureFiles[std::string(p.name) + ".jpg"] = std::string((const char *)jpeg.data(), (size_t)length);
    }
}

bool BENCH_WriteHome(const std::string &home) {
    BENCH_MakePictures();
    std::string game = home + "/vtframe";
    if (system(("mkdir -p '" + game + "/gfx/frame' '" + game + "/demos'").c_str()) != 0)
        return false;
    for (const auto &[name, bytes] : pictureFiles)
        std::ofstream(game + "/" + name, std::ios::binary) << bytes;
    if (!demoBytes.empty())
        std::ofstream(game + "/demos/" + demoName + ".dm_68", std::ios::binary) << demoBytes;
    return true;
}

// The arguments of a client at 1280 x 1024 with the given renderer.
std::vector<std::string> BENCH_Args(frameRenderer_t kind) {
    std::vector<std::string> args = {"+set", "fs_game", "vtframe", "+set", "vm_cgame", "0", "+set", "vm_ui", "0",
                                     "+set", "sv_pure", "0", "+set", "r_mode", "-1", "+set", "r_customWidth",
                                     "1280", "+set", "r_customHeight", "1024"};
    if (kind == WINDOW) {
        VT_UseSoftwareDisplay(VT_ProcessXvfb());
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        args.insert(args.end(), {"+set", "r_fullscreen", "0", "+set", "r_allowSoftwareGL", "1", "+set",
                                 "r_headless", "0", "+set", "vid_xpos", "0", "+set", "vid_ypos", "0"});
    } else {
        unsetenv("DISPLAY");
        args.insert(args.end(), {"+set", "r_headless", "1"});
        if (kind == NOOP)
            args.insert(args.end(), {"+set", "cl_renderer", "noop"});
    }
    return args;
}

std::string BENCH_Flat(const std::string &text) {
    std::string out = CP_Plain(text);
    out = out.substr(out.size() > 2500 ? out.size() - 2500 : 0);
    for (char &c : out)
        c = c == '\n' || c == '\r' ? '|' : c;
    return out;
}

// A few seconds of a local game on the test map, recorded with the benchmark's client game.
bool BENCH_RecordDemo(std::string *why) {
    if (!demoBytes.empty())
        return true;
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-bench-frame-rec");
    if (!BENCH_WriteHome(cp.home)) {
        *why = "no home folder";
        return false;
    }
    std::vector<std::string> args = BENCH_Args(NOOP);
    args.insert(args.end(), {"+map", "svtest"});
    if (!CP_Start(&cp, args) || !CP_WaitFor(&cp, "cgame: frame first snapshot", 60000)) {
        *why = "the local game did not start: " + BENCH_Flat(CP_Stop(&cp));
        return false;
    }
    bool recorded = CP_RecordDemo(&cp, demoName, "vtframe", std::string(demoName) + ".dm_68", 20000, &demoBytes, why);
    if (!recorded)
        *why += " " + BENCH_Flat(CP_Stop(&cp));
    else
        CP_Stop(&cp);
    return recorded;
}

struct timeDemo_t {
    int frames;
    double seconds, startSeconds;
};

double BENCH_NumberAfter(const std::string &out, const std::string &key) {
    size_t at = out.rfind(key);
    return at == std::string::npos ? -1 : atof(out.c_str() + at + key.size());
}

bool BENCH_TimeDemo(frameRenderer_t kind, timeDemo_t *result, std::string *why) {
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-bench-frame");
    if (!BENCH_WriteHome(cp.home)) {
        *why = "no home folder";
        return false;
    }
    std::vector<std::string> args = BENCH_Args(kind);
    args.insert(args.end(), {"+set", "timedemo", "1", "+demo", std::string(demoName) + ".dm_68"});
    bool ended = CP_Start(&cp, args) && CP_WaitFor(&cp, "CL_NextDemo", 120000);
    std::string out = CP_Plain(CP_Stop(&cp));
    size_t at = out.find(" seconds: ");
    if (!ended || at == std::string::npos) {
        *why = "no frame-rate line: " + BENCH_Flat(out);
        return false;
    }
    size_t line = out.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    while (line < at && (out[line] < '0' || out[line] > '9'))
        line++;
    result->frames = atoi(out.c_str() + line);
    double fps = atof(out.c_str() + at + strlen(" seconds: "));
    result->seconds = fps > 0 ? result->frames / fps : 0;
    result->startSeconds = BENCH_NumberAfter(out, "cgame: frame content loaded in ") / 1000.0;
    if (result->frames > 0 && result->seconds > 0 && result->startSeconds >= 0)
        return true;
    *why = "unreadable output: " + BENCH_Flat(out);
    return false;
}

double BENCH_Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Processor time of a process so far in clock ticks: its own line in /proc counts every thread, those that
// ended too.
long BENCH_AllTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')'); // the name may hold spaces
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; i++) {
        if (i == 14)
            utime = atol(field.c_str());
        if (i == 15) {
            stime = atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// The idle main menu: percent of one core over a few seconds, once the menu has been up a while.
bool BENCH_IdleMenu(frameRenderer_t kind, double *percent, std::string *why) {
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-bench-frame-idle");
    if (!BENCH_WriteHome(cp.home)) {
        *why = "no home folder";
        return false;
    }
    if (!CP_Start(&cp, BENCH_Args(kind)) || !CP_WaitFor(&cp, "ui: frame menu open", 60000)) {
        *why = "no menu: " + BENCH_Flat(CP_Stop(&cp));
        return false;
    }
    CP_WaitFor(&cp, "\x01never", 2000);
    long before = BENCH_AllTicks(cp.pid);
    double t0 = BENCH_Now();
    CP_WaitFor(&cp, "\x01never", 6000);
    long after = BENCH_AllTicks(cp.pid);
    double t1 = BENCH_Now();
    CP_Stop(&cp);
    if (before < 0 || after < before) {
        *why = "no processor times in /proc";
        return false;
    }
    *percent = 100.0 * (double)(after - before) / (double)sysconf(_SC_CLK_TCK) / (t1 - t0);
    return true;
}

struct frameResults_t {
    double fps[3], startSeconds[3], idlePercent[3];
};
frameResults_t results = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};

bool BENCH_Ready(benchmark::State &state, frameRenderer_t kind) {
    std::string why;
    if (!BENCH_RecordDemo(&why)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    if (kind == WINDOW && VT_ProcessXvfb().empty()) {
        state.SkipWithError("Xvfb is not installed (scripts/deps installs xvfb)");
        return false;
    }
    return true;
}

void BM_TimeDemo(benchmark::State &state) {
    frameRenderer_t kind = (frameRenderer_t)state.range(0);
    state.SetLabel(rendererNames[kind]);
    if (!BENCH_Ready(state, kind))
        return;
    int frames = 0;
    double seconds = 0, start = 0;
    for (auto _ : state) {
        timeDemo_t r;
        std::string why;
        if (!BENCH_TimeDemo(kind, &r, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
        frames += r.frames;
        seconds += r.seconds;
        start += r.startSeconds;
    }
    results.fps[kind] = frames / seconds;
    results.startSeconds[kind] = start / (double)state.iterations();
    state.counters["frames"] = (double)frames / (double)state.iterations();
    state.counters["fps"] = results.fps[kind];
    state.counters["ms/frame"] = 1000.0 / results.fps[kind];
    state.counters["cgame start s"] = results.startSeconds[kind];
}
BENCHMARK(BM_TimeDemo)->Arg(NOOP)->Arg(HEADLESS)->Arg(WINDOW)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

void BM_IdleMenu(benchmark::State &state) {
    frameRenderer_t kind = (frameRenderer_t)state.range(0);
    state.SetLabel(rendererNames[kind]);
    if (kind == WINDOW && VT_ProcessXvfb().empty()) {
        state.SkipWithError("Xvfb is not installed (scripts/deps installs xvfb)");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double percent = 0;
        std::string why;
        if (!BENCH_IdleMenu(kind, &percent, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        total += percent;
    }
    results.idlePercent[kind] = total / (double)state.iterations();
    state.counters["% of a core"] = results.idlePercent[kind];
}
BENCHMARK(BM_IdleMenu)->Arg(NOOP)->Arg(HEADLESS)->Arg(WINDOW)->Iterations(2)->Unit(benchmark::kSecond);

// The ratios the frame is held to, from the runs above.
void BM_Ratios(benchmark::State &state) {
    for (auto _ : state) {
    }
    if (results.fps[NOOP] > 0 && results.fps[HEADLESS] > 0)
        state.counters["headless/noop fps"] = results.fps[HEADLESS] / results.fps[NOOP];
    if (results.fps[HEADLESS] > 0 && results.fps[WINDOW] > 0)
        state.counters["window/headless fps"] = results.fps[WINDOW] / results.fps[HEADLESS];
    if (results.startSeconds[HEADLESS] > 0 && results.startSeconds[WINDOW] >= 0)
        state.counters["window/headless start"] = results.startSeconds[WINDOW] / results.startSeconds[HEADLESS];
    if (results.idlePercent[WINDOW] >= 0)
        state.counters["idle window % core"] = results.idlePercent[WINDOW];
}
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
