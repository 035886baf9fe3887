// The client with our renderer in a window: the picture drawn into the
// framebuffer reaches the window, and "vid_restart" makes a new one.
#include <gtest/gtest.h>

#include "client/cl_renderer.h"
#include "filesystem/fs_public.h"
#include "platform/sys_sdl_local.h"
#include "re_record.h"
#include "shell/sh_public.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "../../vt_rendererview.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "../../vt_tempdir.h"
#include "../../vt_xvfb.h"

namespace {

class RendererWindow : public ::testing::Test {
  protected:
    pid_t server = -1;
    std::string home;

    void SetUp() override {
        if (system("command -v Xvfb >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Xvfb is not installed: the window tests need it (scripts/deps installs xvfb)";
        std::string display = VT_StartXvfb(&server);
        ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";
        VT_UseSoftwareDisplay(display);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        home = VT_TestTempDir("vt-rw");
        setenv("HOME", home.c_str(), 1);
        std::string line = "+set dedicated 0 +set fs_basepath " VT_BINARY_DIR "/content +set fs_homepath " + home +
                           " +set net_enabled 0 +set r_mode 3 +set r_fullscreen 0 +set r_allowSoftwareGL 1";
        Com_Startup(strdup(line.c_str()));
    }
    void TearDown() override {
        if (server > 0) {
            if (CL_RendererLoaded())
                CL_UnloadRenderer(2);
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    const reTestView_t *View() { return VT_RendererView(VT_BINARY_DIR "/content"); }
    // Red over the top half, blue over the bottom (or the colours given), shown in the front buffer.
    void DrawHalves(const float *top = nullptr, const float *bottom = nullptr) {
        Cvar_Store("r_drawBuffer", "GL_FRONT", true);
        re.frameStart(0);
        const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
        re.drawColour(top ? top : red);
        re.drawStretched(0, 0, 640, 240, 0, 0, 1, 1, clr.whiteShader);
        re.drawColour(bottom ? bottom : blue);
        re.drawStretched(0, 240, 640, 240, 0, 0, 1, 1, clr.whiteShader);
        re.frameFinish(nullptr, nullptr);
    }
    // The window's own pixels, as the X server holds them (the driver's front buffer may be a copy of its
    // own): RGB, rows from the top. Empty when there is no window to read.
    std::vector<uint8_t> WindowPixels() {
        auto display = (Display *(*)())GLimp_LookupProc("glXGetCurrentDisplay");
        auto drawable = (Window(*)())GLimp_LookupProc("glXGetCurrentDrawable");
        int width = clRendererConfig.videoWidth, height = clRendererConfig.videoHeight;
        if (!display || !drawable || !display() || !drawable())
            return {};
        XImage *image = XGetImage(display(), drawable(), 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::vector<uint8_t> rgb((size_t)width * height * 3);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                unsigned long p = XGetPixel(image, x, y);
                uint8_t *q = &rgb[((size_t)y * width + x) * 3];
                q[0] = (uint8_t)((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
                q[1] = (uint8_t)((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
                q[2] = (uint8_t)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            }
        XDestroyImage(image);
        return rgb;
    }
    // One pixel of the window; y counts from the window's top.
    std::string WindowPixel(int x, int y) {
        std::vector<uint8_t> rgb = WindowPixels();
        if (rgb.empty())
            return "no window";
        const uint8_t *p = &rgb[((size_t)y * clRendererConfig.videoWidth + x) * 3];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }
    // The first row (from the top) where the window differs from the framebuffer, or -1.
    int FirstRowOffWindow() {
        std::vector<uint8_t> window = WindowPixels();
        const reTestView_t *view = View();
        if (window.empty() || !view || view->width != clRendererConfig.videoWidth ||
            view->height != clRendererConfig.videoHeight)
            return -2;
        for (int y = 0; y < view->height; y++)
            for (int x = 0; x < view->width; x++)
                if (memcmp(&window[((size_t)y * view->width + x) * 3], &view->pixels[((size_t)y * view->width + x) * 4],
                           3) != 0)
                    return y;
        return -1;
    }
};

TEST_F(RendererWindow, ThePictureReachesTheWindowAndSurvivesARestart) {
    const reTestView_t *view = View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowOpen, 1);
    ASSERT_NE(sdlw.window, nullptr);
    EXPECT_EQ(clRendererConfig.videoWidth, 640);
    EXPECT_EQ(clRendererConfig.videoHeight, 480);
    EXPECT_GE(clRendererConfig.colorBitCount, 15);

    DrawHalves();
    EXPECT_EQ(WindowPixel(320, 100), "255,0,0");
    EXPECT_EQ(WindowPixel(320, 400), "0,0,255");

    // A full restart closes the window and opens another.
    Cbuf_AddText("vid_restart\n");
    Cbuf_Run();
    ASSERT_NE(sdlw.window, nullptr);
    EXPECT_EQ(View()->windowOpen, 1);
    DrawHalves();
    EXPECT_EQ(WindowPixel(320, 100), "255,0,0");
    EXPECT_EQ(WindowPixel(320, 400), "0,0,255");
    // Keeping the window across the unload: the next open replaces it in place.
    Cbuf_AddText("vid_restart keep_window\n");
    Cbuf_Run();
    ASSERT_NE(sdlw.window, nullptr);
    DrawHalves();
    EXPECT_EQ(WindowPixel(10, 10), "255,0,0");

    Cbuf_AddText("screenshot inwindow\n");
    Cbuf_Run();
    EXPECT_TRUE(FS_HomeHasFile("screenshots/inwindow.png"));
}

TEST_F(RendererWindow, TheWindowShowsEveryFinishedFrameThatIsNotThrottled) {
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, yellow[4] = {1, 1, 0, 1};
    DrawHalves();
    // Only the bottom changes: the top stays as it was sent.
    DrawHalves(red, green);
    EXPECT_EQ(WindowPixel(320, 100), "255,0,0");
    EXPECT_EQ(WindowPixel(320, 400), "0,255,0");
    DrawHalves(red, green);
    EXPECT_EQ(WindowPixel(320, 400), "0,255,0") << "the same frame again";
    // A throttled frame is drawn but not shown; the next one shows, though it is the same.
    re.frameThrottle();
    DrawHalves(yellow, green);
    EXPECT_EQ(View()->lastFrame->calls[31], 1);
    EXPECT_EQ(View()->pixels[0], 255);
    EXPECT_EQ(View()->pixels[1], 255) << "drawn";
    EXPECT_EQ(WindowPixel(320, 100), "255,0,0") << "not shown";
    DrawHalves(yellow, green);
    EXPECT_EQ(WindowPixel(320, 100), "255,255,0");
    EXPECT_EQ(WindowPixel(320, 400), "0,255,0");
}

// However the picture goes to the window (drawn into the front buffer; copied from a back buffer that is
// never swapped, in changed rows only; drawn whole and swapped), the window ends up showing exactly what was
// drawn, whatever part of it each frame changes. Frames finished too soon after a costly showing wait for a
// later one, so each frame is finished again, unchanged, until the window matches.
TEST_F(RendererWindow, TheWindowEndsUpShowingEachFrameExactly) {
    struct mode_t {
        const char *drawBuffer, *swapInterval;
    };
    const mode_t modes[] = {{"GL_FRONT", "0"}, {"GL_BACK", "0"}, {"GL_BACK", "1"}};
    // Bands of rows a frame changes: none, one text line, a gap-split pair, the bottom row, everything.
    struct band_t {
        float y, height;
    };
    const std::vector<std::vector<band_t>> frames = {
        {}, {{0, 480}}, {{100, 8}}, {{100, 8}, {300, 40}}, {}, {{479, 1}}, {{0, 1}, {240, 2}}, {{0, 480}}, {{37, 200}}};
    for (const mode_t &mode : modes) {
        SCOPED_TRACE(std::string(mode.drawBuffer) + " swap interval " + mode.swapInterval);
        Cvar_Store("r_drawBuffer", mode.drawBuffer, true);
        Cvar_Store("r_swapInterval", mode.swapInterval, true);
        int number = 0;
        for (const std::vector<band_t> &bands : frames) {
            number++;
            auto draw = [&] {
                re.frameStart(0);
                const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
                re.drawColour(grey);
                re.drawStretched(0, 0, 640, 480, 0, 0, 1, 1, clr.whiteShader);
                for (size_t i = 0; i < bands.size(); i++) {
                    // A colour of its own for every band of every frame.
                    const float c[4] = {(float)(number * 37 % 256) / 255, (float)(i * 91 % 256) / 255,
                                        (float)((number + (int)i) * 53 % 256) / 255, 1};
                    re.drawColour(c);
                    re.drawStretched(0, bands[i].y, 640, bands[i].height, 0, 0, 1, 1, clr.whiteShader);
                }
                re.frameFinish(nullptr, nullptr);
            };
            // Within less than the second after which the whole window is shown again anyway, which would
            // hide rows a frame failed to show.
            int64_t deadline = Sys_ClockMsec() + 900;
            draw();
            int off = FirstRowOffWindow();
            while (off != -1 && Sys_ClockMsec() < deadline) {
                usleep(2000);
                draw();
                off = FirstRowOffWindow();
            }
            EXPECT_EQ(off, -1) << "frame " << number << ": the window differs from the picture from this row";
        }
    }
    Cvar_Store("r_swapInterval", "0", true);
}

namespace {
std::string restartLog;
}

// A sound restart, and a video restart that keeps the window, leave the window and the input layer as they
// are: no second window, no input commands registered twice.
TEST_F(RendererWindow, RestartsThatKeepTheWindowKeepItsInput) {
    for (const char *command : {"snd_restart", "vid_restart fast", "vid_restart keep_window"}) {
        SCOPED_TRACE(command);
        SDL_Window *before = sdlw.window;
        ASSERT_NE(before, nullptr);
        char buffer[8192];
        restartLog.clear();
        Com_RedirectStart(buffer, sizeof(buffer), [](const char *text) { restartLog += text; });
        Cbuf_AddText((std::string(command) + "\n").c_str());
        Cbuf_Run();
        Com_RedirectStop();
        EXPECT_EQ(restartLog.find("already defined"), std::string::npos) << restartLog;
        EXPECT_EQ(restartLog.find("Initializing Renderer"), std::string::npos) << restartLog;
        EXPECT_EQ(sdlw.window, before) << "the same window";
        EXPECT_EQ(View()->windowOpen, 1);
        DrawHalves();
        EXPECT_EQ(WindowPixel(320, 100), "255,0,0");
    }
}

} // namespace
