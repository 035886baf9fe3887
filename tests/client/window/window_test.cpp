// The client with our renderer in a window: the picture drawn into the
// framebuffer reaches the window, and "vid_restart" makes a new one.
#include <gtest/gtest.h>

#include "client/cl_local.h"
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
#include "../../vt_rendererview.h"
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
    // One pixel of the window's front buffer; y counts from the window's top.
    std::string WindowPixel(int x, int y) {
        typedef void (*readBuffer_t)(unsigned);
        typedef void (*readPixels_t)(int, int, int, int, unsigned, unsigned, void *);
        auto readBuffer = (readBuffer_t)GLimp_LookupProc("glReadBuffer");
        auto readPixels = (readPixels_t)GLimp_LookupProc("glReadPixels");
        if (!readBuffer || !readPixels)
            return "no OpenGL";
        uint8_t p[4] = {};
        readBuffer(0x0404); // front
        readPixels(x, cls.rendererConfig.videoHeight - 1 - y, 1, 1, 0x1908, 0x1401, p);
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }
};

TEST_F(RendererWindow, ThePictureReachesTheWindowAndSurvivesARestart) {
    const reTestView_t *view = View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowOpen, 1);
    ASSERT_NE(sdlw.window, nullptr);
    EXPECT_EQ(cls.rendererConfig.videoWidth, 640);
    EXPECT_EQ(cls.rendererConfig.videoHeight, 480);
    EXPECT_GE(cls.rendererConfig.colorBitCount, 15);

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
