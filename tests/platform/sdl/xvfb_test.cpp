// A real OpenGL (and Vulkan) window on a virtual X server started by the test, drawn through Mesa's software driver.
#include "sdl_fixture.h"

#include <SDL2/SDL_vulkan.h>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sys/stat.h>

#include "../../vt_xvfb.h"

namespace {


// These tests open real windows on an X server that SetUp starts for each test, draw through
// functions looked up from the driver, and read the results back. SetUp starts the server, points
// the environment at it, and only then starts the engine core for the x11 driver. Tests open a
// window with GLimp_Init, VKimp_Init or GLimp_ApplyMode and check config, sdlw and the captured
// prints. TearDown closes the window before it stops the server. The last test runs this same
// program as a child with a planted leak and reads the leak checker's report.
class SdlXvfb : public ::testing::Test {
  protected:
    // Stays -1 until a server runs. TearDown also runs after a skipped or failed SetUp, and must
    // then not signal any process.
    pid_t server = -1;
    rendererConfig_t config = {};

    void SetUp() override {
        if (!VT_HaveXvfb())
            GTEST_SKIP() << "Xvfb is not installed: the real-window tests need it (scripts/deps installs xvfb)";
        std::string display = VT_StartXvfb(&server);
        ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";
        // Has to come before anything starts SDL video, because the X11 driver connects to the
        // display named in the environment at that time.
        VT_UseSoftwareDisplay(display);
        VT_SdlStartCore("x11");
        Cvar_Get("r_mode", "3", 0);
        Cvar_Store("r_mode", "3", true);
        Cvar_Get("r_fullscreen", "0", 0);
        Cvar_Store("r_fullscreen", "0", true);
        Cvar_Get("r_allowSoftwareGL", "1", 0);
    }
    void TearDown() override {
        // The window goes first: Xlib ends the whole process when its server disappears under an
        // open connection.
        if (sdlw.window || SDL_WasInit(SDL_INIT_VIDEO))
            GLimp_CloseWindow(1);
        if (server > 0) {
            kill(server, SIGTERM);
            // Collects the ended server, so that no zombie is left and it is gone before the next
            // test starts another.
            waitpid(server, nullptr, 0);
        }
    }

    // Clears to a colour through looked-up functions and reads one pixel back.
    void ClearAndReadBack(float r, float g, float b, unsigned char out[4]) {
        typedef void (*clearColor_t)(float, float, float, float);
        typedef void (*clear_t)(unsigned);
        typedef void (*readPixels_t)(int, int, int, int, unsigned, unsigned, void *);
        typedef void (*finish_t)();
        auto clearColor = (clearColor_t)GLimp_LookupProc("glClearColor");
        auto clear = (clear_t)GLimp_LookupProc("glClear");
        auto readPixels = (readPixels_t)GLimp_LookupProc("glReadPixels");
        auto finish = (finish_t)GLimp_LookupProc("glFinish");
        // A failed ASSERT leaves only this helper, with out untouched. Callers that pass a zeroed
        // pixel then fail on the channel they expect to be 255.
        ASSERT_TRUE(clearColor && clear && readPixels && finish);
        clearColor(r, g, b, 1.0f);
        clear(0x00004000); // colour buffer
        finish();
        // Read before GLimp_PresentFrame, since the back buffer's contents are undefined after a
        // swap. In a 640 by 480 window this is the pixel at 320, 240.
        readPixels(config.videoWidth / 2, config.videoHeight / 2, 1, 1, 0x1908 /* RGBA */,
                   0x1401 /* unsigned byte */, out);
        GLimp_PresentFrame();
    }
};

TEST_F(SdlXvfb, OpenGLWindowClearsReadsBackAndCloses) {
    GLimp_Init(&config);
    ASSERT_NE(sdlw.window, nullptr);
    EXPECT_EQ(config.videoWidth, 640);
    EXPECT_EQ(config.videoHeight, 480);
    EXPECT_FLOAT_EQ(config.windowAspect, 640.0f / 480.0f);
    EXPECT_EQ(config.fullscreenOn, 0);
    // Lower bounds only, because the driver may give a format other than the one asked for.
    EXPECT_GE(config.colorBitCount, 15);
    EXPECT_GE(config.depthBitCount, 16);
    EXPECT_EQ(config.driverKind, 0);
    EXPECT_TRUE(Cmd_Exists("in_restart")); // input started with the window
    unsigned char pixel[4] = {};
    ClearAndReadBack(1.0f, 0.0f, 0.0f, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_NE(VT_SdlOutput().find("Using "), std::string::npos);

    GLimp_ProbeGamma(&config); // either answer is fine on a virtual screen; no crash
    unsigned char ramp[256];
    for (int i = 0; i < 256; i++)
        ramp[i] = (unsigned char)i;
    GLimp_LoadGammaRamp(ramp, ramp, ramp);

    // Closing with the video subsystem takes the context with it; a new
    // open makes a fresh one that draws.
    GLimp_CloseWindow(1);
    EXPECT_EQ(sdlw.window, nullptr);
    EXPECT_EQ(sdlw.context, nullptr);
    // The input commands are gone too, so closing the window also takes input down.
    EXPECT_FALSE(Cmd_Exists("in_restart"));
    GLimp_Init(&config);
    // Blue this time, so the red left in pixel by the first read cannot pass for a fresh result.
    ClearAndReadBack(0.0f, 0.0f, 1.0f, pixel);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[0], 0);

    // A mode change replaces the window and keeps its position.
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdlw.window, &x, &y);
    // Called with the window still open, unlike the reopening above. Mode 4 is 800 wide, so the
    // new width shows that the mode changed.
    EXPECT_EQ(GLimp_ApplyMode(4, "", 0, 0), GLIMP_OK);
    EXPECT_EQ(config.videoWidth, 800);
    EXPECT_NE(VT_SdlOutput().find("Existing window at"), std::string::npos);
}

TEST_F(SdlXvfb, MouseGrabAndRelativeModeFollowFocusAndConsole) {
    GLimp_Init(&config);
    ASSERT_NE(sdlw.window, nullptr);
    // Focus and pointer entry are pushed by hand instead of waiting for the X server to send them.
    // The asserts after the drain make sure that both flags hold, since the grab checks below
    // depend on them.
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(sdlw.window);
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&e);
    e.window.event = SDL_WINDOWEVENT_ENTER;
    SDL_PushEvent(&e);
    IN_DrainEvents();
    ASSERT_EQ(appWindowActive, 1);
    ASSERT_EQ(inputState.pointerInWindow, 1);

    IN_UpdateMouseGrab();
    EXPECT_EQ(inputState.mouseActive, 1);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    EXPECT_EQ(SDL_GetWindowGrab(sdlw.window), SDL_TRUE);

    // The console takes the mouse back in a window.
    Key_SetCatcherMask(INPUT_TO_CONSOLE);
    IN_UpdateMouseGrab();
    EXPECT_EQ(inputState.mouseActive, 0);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(SDL_GetWindowGrab(sdlw.window), SDL_FALSE);
    Key_SetCatcherMask(0);

    // in_mouse -1 grabs without relative mode once input restarts.
    Cvar_Store("in_mouse", "-1", true);
    // No focus or enter event is pushed again, so the grab has to work from the state the restart
    // leaves behind.
    Cmd_RunLine("in_restart");
    IN_UpdateMouseGrab();
    EXPECT_EQ(inputState.mouseActive, 1);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(SDL_GetWindowGrab(sdlw.window), SDL_TRUE);

    // in_nograb lets go.
    Cvar_Store("in_nograb", "1", true);
    // This cvar takes effect at the next update, with no restart of input.
    IN_UpdateMouseGrab();
    EXPECT_EQ(inputState.mouseActive, 0);
    EXPECT_EQ(SDL_GetWindowGrab(sdlw.window), SDL_FALSE);
}

TEST_F(SdlXvfb, FailedFullscreenTriesLeaveNoWindows) {
    // GLimp_ApplyMode is called directly here, so the test registers the cvars and sets the config
    // pointer itself.
    GLimp_RegisterCvars(false);
    sdlw.config = &config;
    Cvar_Store("r_colorbits", "15", true); // no fullscreen format for it: every try fails
    EXPECT_EQ(GLimp_ApplyMode(3, "", 1, 0), GLIMP_MODE_FAILED);
    const std::string &out = VT_SdlOutput();
    EXPECT_NE(out.find("testColorBits is 15, can't fullscreen"), std::string::npos) << out;
    EXPECT_EQ(sdlw.window, nullptr);
    // SDL numbers windows upward from 1, so checking ids 1 to 63 covers the sixteen tries and
    // finds any window that was not destroyed.
    for (Uint32 id = 1; id < 64; id++)
        EXPECT_EQ(SDL_GetWindowFromID(id), nullptr) << "window " << id << " left behind";
}

TEST_F(SdlXvfb, FullscreenTakesTheModeTheDisplayGives) {
    Cvar_Store("r_fullscreen", "1", true);
    GLimp_Init(&config);
    ASSERT_NE(sdlw.window, nullptr);
    EXPECT_EQ(config.fullscreenOn, 1);
    // The desktop size is that of the virtual screen. The window's own size is only checked to be
    // above 0, because the display may give another mode than the 640 by 480 asked for.
    EXPECT_EQ(sdlw.desktopWidth, 1280);
    EXPECT_EQ(sdlw.desktopHeight, 1024);
    EXPECT_GT(config.videoWidth, 0);
    unsigned char pixel[4] = {};
    ClearAndReadBack(0.0f, 1.0f, 0.0f, pixel);
    EXPECT_EQ(pixel[1], 255);
}

TEST_F(SdlXvfb, VulkanWindowGivesALookupAndASurface) {
    VKimp_Init(&config);
    ASSERT_NE(sdlw.window, nullptr);
    // vkCreateInstance is one of the few functions that can be looked up before an instance
    // exists, hence the null.
    void *createInstance = VKimp_LookupInstanceProc(nullptr, "vkCreateInstance");
    ASSERT_NE(createInstance, nullptr);

    // The renderer would ask SDL which instance extensions the surface needs.
    unsigned count = 0;
    // The first call, with a null list, only gives the count; the second fills a list of that
    // size. The names are SDL's own strings and are not freed here.
    ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(sdlw.window, &count, nullptr));
    std::vector<const char *> names(count);
    ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(sdlw.window, &count, names.data()));

    // Laid out by hand to match VkApplicationInfo, so the order and types of the fields must stay
    // as they are. The major API version starts at bit 22, which makes 1u << 22 version 1.0.
    struct appInfo_t {
        int sType;
        const void *next;
        const char *appName;
        uint32_t appVersion;
        const char *engineName;
        uint32_t engineVersion;
        uint32_t apiVersion;
    } app = {0, nullptr, "vantor-test", 1, "vantor", 1, (1u << 22)};
    // Matches VkInstanceCreateInfo in the same way; its structure type is 1, and that of the
    // application info is 0.
    struct createInfo_t {
        int sType;
        const void *next;
        uint32_t flags;
        const appInfo_t *app;
        uint32_t layerCount;
        const char *const *layers;
        uint32_t extensionCount;
        const char *const *extensions;
    } info = {1, nullptr, 0, &app, 0, nullptr, count, names.data()};
    typedef int (*createInstance_t)(const createInfo_t *, const void *, void **);
    void *instance = nullptr;
    // The result 0 is VK_SUCCESS. Any other value skips the test, since a machine without a Vulkan
    // driver says nothing about the window code.
    int vr = ((createInstance_t)createInstance)(&info, nullptr, &instance);
    if (vr != 0)
        GTEST_SKIP() << "no Vulkan driver on this machine (vkCreateInstance gave " << vr << ")";
    uint64_t surface = 0;
    EXPECT_EQ(VKimp_MakeSurface(instance, &surface), 1);
    EXPECT_NE(surface, 0u);
    typedef void (*destroySurface_t)(void *, uint64_t, const void *);
    typedef void (*destroyInstance_t)(void *, const void *);
    // Both functions work on an existing instance, so they are looked up through it and not with
    // null as above.
    auto destroySurface = (destroySurface_t)VKimp_LookupInstanceProc(instance, "vkDestroySurfaceKHR");
    auto destroyInstance = (destroyInstance_t)VKimp_LookupInstanceProc(instance, "vkDestroyInstance");
    ASSERT_TRUE(destroySurface && destroyInstance);
    // Vulkan requires the surface to be destroyed before the instance it was made from.
    destroySurface(instance, surface, nullptr);
    destroyInstance(instance, nullptr);
}

// -- the leak checker still sees our leaks ---------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define VT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. The check is nested
// because a compiler without __has_feature could not parse the call in a single condition.
#define VT_ASAN 1
#endif
#endif

// Volatile, so the compiler must carry out the stores and cannot drop an allocation that nobody
// uses.
void *volatile vtLeakHolder;

// Stands for a fault in our window code: memory taken while a window is
// open and never given back.
__attribute__((noinline)) void VT_WindowCodeLeaks() {
    // The size is unusual on purpose of the search: the parent test looks for 4321 in the report.
    // The function is kept out of line so that its name stands in the recorded stack.
    vtLeakHolder = malloc(4321);
    memset(vtLeakHolder, 1, 4321);
    // Drops the last pointer to the block. Memory still reachable from a global would not be
    // reported as a leak.
    vtLeakHolder = nullptr;
}

// Run only as the child of the test below.
TEST_F(SdlXvfb, DISABLED_ChildLeaksFromOurWindowCode) {
    GLimp_Init(&config);
    ASSERT_NE(sdlw.window, nullptr);
    unsigned char pixel[4] = {};
    ClearAndReadBack(1.0f, 1.0f, 1.0f, pixel);
    // Leaks while the window is open; the close that follows lets the driver unload before the
    // checker reports at exit.
    VT_WindowCodeLeaks();
    GLimp_CloseWindow(1);
}

// The suppressions of the display libraries hold whether the driver is
// unloaded with the window or kept loaded, and they do not hide a leak
// allocated from our own code: the child's report names exactly that one.
TEST_F(SdlXvfb, ALeakInOurWindowCodeIsReportedAndTheDriversAreNot) {
#ifndef VT_ASAN
    GTEST_SKIP() << "needs the address sanitizer's leak checker";
#endif
    // The empty entry runs the child as it is, with the driver unloaded along with the window. If
    // a driver file is found, a second run preloads it, which keeps it loaded to the end.
    std::vector<std::string> preloads = {""};
    for (const char *driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib64/dri/swrast_dri.so"}) {
        struct stat st;
        if (stat(driver, &st) == 0) {
            preloads.push_back(driver);
            break;
        }
    }
    for (const std::string &preload : preloads) {
        // The path uses this process's number, because /proc/self would name the shell or its
        // child once popen runs the command. Standard error is joined in, since the leak report is
        // written there.
        std::string cmd = (preload.empty() ? std::string() : "LD_PRELOAD=" + preload + " ") +
                          "/proc/" + std::to_string(getpid()) +
                          "/exe --gtest_also_run_disabled_tests "
                          "--gtest_filter=SdlXvfb.DISABLED_ChildLeaksFromOurWindowCode 2>&1";
        FILE *child = popen(cmd.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string out;
        std::array<char, 4096> chunk;
        size_t n;
        // Reads to the end before pclose, so the child cannot block on a full pipe while the
        // parent waits for it.
        while ((n = fread(chunk.data(), 1, chunk.size(), child)) > 0)
            out.append(chunk.data(), n);
        int status = pclose(child);
        const std::string what = preload.empty() ? "driver unloaded" : "driver kept loaded";
        // The OK line proves that the child's test really ran and passed; a skipped one would not
        // print it.
        EXPECT_NE(out.find("[       OK ] SdlXvfb.DISABLED_ChildLeaksFromOurWindowCode"), std::string::npos)
            << what << "\n" << out;
        // The test passes in the child, yet the leak checker turns the exit code nonzero, so both
        // are expected together.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << what;
        EXPECT_NE(out.find("Direct leak of 4321 byte(s) in 1 object(s)"), std::string::npos) << what << "\n" << out;
        EXPECT_NE(out.find("VT_WindowCodeLeaks"), std::string::npos) << what << "\n" << out;
        // The total is what shows that the drivers' leaks were left out. The direct leak line
        // above would still be there if others were reported beside it.
        EXPECT_NE(out.find("SUMMARY: AddressSanitizer: 4321 byte(s) leaked in 1 allocation(s)."), std::string::npos)
            << what << "\n" << out;
    }
}

} // namespace
