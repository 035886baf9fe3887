// Our renderer's drawing and presenting at 1280 x 1024, in this process, each beside its floor in the same
// run: a stretched picture, a translucent one and a screen of text against a memset of the same pixels; a
// frame handed to the window (under Xvfb, when it is installed) against a plain copy of the framebuffer and
// against sending the whole picture as a new texture each frame.
#include <benchmark/benchmark.h>

#include "client/cl_jpeg.h"
#include "client/cl_renderer.h"
#include "platform/sys_public.h"
#include "re_record.h"
#include "shell/sh_public.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>
#include "../tests/vt_rendererview.h"
#include "../tests/vt_tempdir.h"
#include "../tests/vt_xvfb.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 1024;
bool windowed;
int picture;

const reTestView_t *BENCH_View() { return VT_RendererView(SV_CONTENT_DIR); }

bool BENCH_Start(benchmark::State &state) {
    static bool started, ok;
    if (started) {
        if (!ok)
            state.SkipWithError("the renderer did not start at 1280 x 1024");
        return ok;
    }
    started = true;
    std::string home = VT_TestTempDir("vt-bench-draw");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       " +set developer 0 +set net_enabled 0 +set s_initsound 0 +set r_mode -1 +set r_customWidth "
                       "1280 +set r_customHeight 1024";
    pid_t server;
    std::string display = VT_HaveXvfb() ? VT_StartXvfb(&server) : "";
    windowed = !display.empty();
    if (windowed) {
        VT_UseSoftwareDisplay(display);
        line += " +set r_fullscreen 0 +set r_allowSoftwareGL 1 +set vid_xpos 0 +set vid_ypos 0";
    } else {
        line += " +set r_headless 1";
    }
    Com_Startup(strdup(line.c_str()));
    // A picture with detail, 1024 x 1024 as a real background is.
    std::vector<uint8_t> rgb(1024 * 1024 * 3);
    for (int i = 0; i < 1024 * 1024; i++)
        rgb[i * 3] = (uint8_t)i, rgb[i * 3 + 1] = (uint8_t)(i >> 10), rgb[i * 3 + 2] = (uint8_t)(i * 7 >> 3);
    CL_SaveJPEGFile("gfx/bench/back.jpg", 90, 1024, 1024, rgb.data(), 0);
    picture = re.shaderHandle("gfx/bench/back");
    const reTestView_t *view = BENCH_View();
    ok = view && view->width == WIDTH && view->height == HEIGHT && picture > 0;
    if (!ok)
        state.SkipWithError("the renderer did not start at 1280 x 1024");
    return ok;
}

void BENCH_Colour(float r, float g, float b, float a) {
    float rgba[4] = {r, g, b, a};
    re.drawColour(rgba);
}

// -- drawing -----------------------------------------------------------------------------------

void BM_DrawPicture(benchmark::State &state) {
    if (!BENCH_Start(state))
        return;
    re.drawColour(nullptr);
    for (auto _ : state)
        re.drawStretched(0, 0, WIDTH, HEIGHT, 0, 0, 1, 1, picture);
    state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_DrawPicture)->Unit(benchmark::kMicrosecond);

void BM_DrawTranslucentPicture(benchmark::State &state) {
    if (!BENCH_Start(state))
        return;
    BENCH_Colour(0.8f, 0.6f, 1, 0.5f);
    for (auto _ : state)
        re.drawStretched(0, 0, WIDTH, HEIGHT, 0, 0, 1, 1, picture);
    re.drawColour(nullptr);
    state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_DrawTranslucentPicture)->Unit(benchmark::kMicrosecond);

// 80 x 64 glyphs of 16 pixels from the character sheet: the whole screen in text.
void BM_DrawScreenOfText(benchmark::State &state) {
    if (!BENCH_Start(state))
        return;
    BENCH_Colour(1, 0.8f, 0.2f, 1);
    for (auto _ : state)
        for (int row = 0; row < HEIGHT / 16; row++)
            for (int column = 0; column < WIDTH / 16; column++) {
                int c = 33 + (row * 80 + column) % 94;
                float s = (float)(c & 15) / 16, t = (float)(c >> 4) / 16;
                re.drawStretched((float)column * 16, (float)row * 16, 16, 16, s, t, s + 1.0f / 16, t + 1.0f / 16,
                                 clr.charSetShader);
            }
    re.drawColour(nullptr);
    state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_DrawScreenOfText)->Unit(benchmark::kMicrosecond);

// The floor of all three: every pixel written once, row by row as a rectangle is.
void BM_MemsetSameRectangle(benchmark::State &state) {
    std::vector<uint8_t> pixels((size_t)WIDTH * HEIGHT * 4);
    for (auto _ : state) {
        for (int y = 0; y < HEIGHT; y++)
            memset(pixels.data() + (size_t)y * WIDTH * 4, y & 255, WIDTH * 4);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_MemsetSameRectangle)->Unit(benchmark::kMicrosecond);

// The same for text: one memset per glyph row.
void BM_MemsetSameGlyphs(benchmark::State &state) {
    std::vector<uint8_t> pixels((size_t)WIDTH * HEIGHT * 4);
    for (auto _ : state) {
        for (int row = 0; row < HEIGHT / 16; row++)
            for (int column = 0; column < WIDTH / 16; column++)
                for (int y = 0; y < 16; y++)
                    memset(pixels.data() + ((size_t)(row * 16 + y) * WIDTH + column * 16) * 4, column, 64);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_MemsetSameGlyphs)->Unit(benchmark::kMicrosecond);

// -- presenting --------------------------------------------------------------------------------

// A frame: the picture, and a line of text that says which frame it is.
void BENCH_Frame(int number, bool pictureChanges) {
    re.frameStart(0);
    re.drawColour(nullptr);
    re.drawStretched(0, 0, WIDTH, HEIGHT, pictureChanges && number % 2 ? 0.5f : 0, 0, 1, 1, picture);
    char text[32];
    snprintf(text, sizeof(text), "frame %08d", number);
    for (int i = 0; text[i]; i++) {
        int c = (unsigned char)text[i];
        float s = (float)(c & 15) / 16, t = (float)(c >> 4) / 16;
        re.drawStretched(20 + (float)i * 16, 20, 16, 16, s, t, s + 1.0f / 16, t + 1.0f / 16, clr.charSetShader);
    }
}

// The time of frameFinish alone: handing the picture to the window. A frame finished too soon after the last
// one shown waits for a later one, so unless `backToBack`, each frame comes after a pause (not timed) long
// enough for it to be shown; back to back gives what a frame pays on average when frames come as fast as
// they can.
void BENCH_Present(benchmark::State &state, bool pictureChanges, bool textChanges, bool backToBack = false) {
    if (!BENCH_Start(state))
        return;
    if (!windowed) {
        state.SkipWithError("Xvfb is not installed (scripts/deps installs xvfb)");
        return;
    }
    int number = 0;
    int64_t last = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (textChanges)
            number++;
        BENCH_Frame(number, pictureChanges);
        if (!backToBack)
            usleep((useconds_t)(3 * last + 1000));
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        re.frameFinish(nullptr, nullptr);
        last = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
}
void BM_PresentWholeFrameChanged(benchmark::State &state) { BENCH_Present(state, true, true); }
void BM_PresentOneLineChanged(benchmark::State &state) { BENCH_Present(state, false, true); }
void BM_PresentNothingChanged(benchmark::State &state) { BENCH_Present(state, false, false); }
void BM_PresentWholeFrameChangedBackToBack(benchmark::State &state) { BENCH_Present(state, true, true, true); }
void BM_PresentOneLineChangedBackToBack(benchmark::State &state) { BENCH_Present(state, false, true, true); }
BENCHMARK(BM_PresentWholeFrameChanged)->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_PresentOneLineChanged)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_PresentNothingChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentWholeFrameChangedBackToBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentOneLineChangedBackToBack)->Unit(benchmark::kMicrosecond);

// The baselines: a plain copy of the framebuffer, and the whole picture sent as a new texture each frame.
void BM_CopyFramebuffer(benchmark::State &state) {
    if (!BENCH_Start(state))
        return;
    const reTestView_t *view = BENCH_View();
    std::vector<uint8_t> copy((size_t)WIDTH * HEIGHT * 4);
    for (auto _ : state) {
        memcpy(copy.data(), view->pixels, copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_CopyFramebuffer)->Unit(benchmark::kMicrosecond);

void BM_PresentAsNewTexture(benchmark::State &state) {
    if (!BENCH_Start(state))
        return;
    if (!windowed) {
        state.SkipWithError("Xvfb is not installed (scripts/deps installs xvfb)");
        return;
    }
    auto texImage = (void (*)(unsigned, int, int, int, int, int, unsigned, unsigned,
                              const void *))GLimp_LookupProc("glTexImage2D");
    auto begin = (void (*)(unsigned))GLimp_LookupProc("glBegin");
    auto end = (void (*)())GLimp_LookupProc("glEnd");
    auto texCoord = (void (*)(float, float))GLimp_LookupProc("glTexCoord2f");
    auto vertex = (void (*)(float, float))GLimp_LookupProc("glVertex2f");
    auto clear = (void (*)(unsigned))GLimp_LookupProc("glClear");
    if (!texImage || !begin || !end || !texCoord || !vertex || !clear) {
        state.SkipWithError("the OpenGL calls are missing");
        return;
    }
    // Our renderer's texture stays bound: this sends into it as the renderer once did every frame.
    const reTestView_t *view = BENCH_View();
    for (auto _ : state) {
        clear(0x4000);
        texImage(0x0DE1, 0, 0x1908, WIDTH, HEIGHT, 0, 0x1908, 0x1401, view->pixels);
        begin(0x0007);
        texCoord(0, 0), vertex(-1, 1);
        texCoord(1, 0), vertex(1, 1);
        texCoord(1, 1), vertex(1, -1);
        texCoord(0, 1), vertex(-1, -1);
        end();
        GLimp_PresentFrame();
    }
    // The renderer's copy of the texture no longer matches: its next frame sends everything.
    re.focusRegained();
    BENCH_Frame(0, true);
    re.frameFinish(nullptr, nullptr);
}
BENCHMARK(BM_PresentAsNewTexture)->Unit(benchmark::kMicrosecond);

// The window layer's swap alone, which every way of showing a frame ends with.
void BM_SwapAlone(benchmark::State &state) {
    if (!BENCH_Start(state))
        return;
    if (!windowed) {
        state.SkipWithError("Xvfb is not installed (scripts/deps installs xvfb)");
        return;
    }
    for (auto _ : state)
        GLimp_PresentFrame();
    re.focusRegained();
}
BENCHMARK(BM_SwapAlone)->Unit(benchmark::kMicrosecond);

} // namespace
