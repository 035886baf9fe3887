// Video capture at 640 x 480: frames grabbed from our renderer and written
// to the AVI file per second, as a multiple of the 25 a second asked for
// (counter "x_asked"), for motion JPEG and for raw frames.
#include <benchmark/benchmark.h>

#include "client/cl_screen.h"
#include "client/cl_video.h"
#include "../tests/vt_tempdir.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int ASKED_RATE = 25;

void BENCH_Start() {
    static bool started;
    if (started)
        return;
    started = true;
    std::string home = VT_TestTempDir("vt-bench-video");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       " +set developer 0 +set net_enabled 0 +set r_headless 1 +set s_initsound 0";
    Com_Startup(strdup(line.c_str()));
}

void Capture(benchmark::State &state, bool jpeg) {
    BENCH_Start();
    Cvar_Assign("cl_aviFrameRate", std::to_string(ASKED_RATE).c_str());
    Cvar_Assign("cl_aviMotionJpeg", jpeg ? "1" : "0");
    if (!AVI_Open(jpeg ? "videos/bench_jpeg.avi" : "videos/bench_raw.avi", 0, 0)) {
        state.SkipWithError("the capture did not open");
        return;
    }
    if (avi.width != 640 || avi.height != 480) {
        state.SkipWithError("the renderer's picture is not 640 x 480");
        AVI_Close(0);
        return;
    }
    SCR_UpdateScreen();
    for (auto _ : state)
        CL_RequestVideoFrame();
    const int64_t frames = (int64_t)avi.videoFrames;
    AVI_Close(0);
    state.counters["x_asked"] = benchmark::Counter((double)frames / ASKED_RATE, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(frames);
}

void BM_CaptureJpeg640x480(benchmark::State &state) { Capture(state, true); }
void BM_CaptureRaw640x480(benchmark::State &state) { Capture(state, false); }

// Fixed counts: a raw frame is 900 KiB on disk.
BENCHMARK(BM_CaptureJpeg640x480)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureRaw640x480)->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace
