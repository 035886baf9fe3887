// Window making without a display: format tries, display choice, gamma, clipboard, and every failure path.
#include "sdl_fixture.h"

#include <cstring>

namespace {

// These tests cover window making where no OpenGL window can open. The first group calls plain
// functions for format, display, gamma and clipboard text on fixed inputs; formats are compared as
// colour/depth/stencil text. The SdlWindowDummy group then runs the open calls on SDL's dummy
// driver, so they go down their failure paths, and checks result codes, captured prints and the
// global window state. Opens that end in a fatal error run in a child process.
std::string FormatText(const glimpFormat_t &f) {
    return std::to_string(f.colour) + "/" + std::to_string(f.depth) + "/" + std::to_string(f.stencil);
}

// A depth of 0 follows the colour: 24 with 24-bit colour, 16 with 16-bit. In the 16, 0, 8 case the
// depth becomes 16, which is below 24, so the wanted 8 stencil bits drop to 0.
TEST(SdlWindowFormat, StartingFormatFromTheBitCvars) {
    const struct {
        int colour, depth, stencil;
        const char *expect;
    } cases[] = {
        {0, 0, 8, "24/24/8"},   {32, 0, 8, "24/24/8"}, // above 24 is 24
        {16, 0, 8, "16/16/0"},  {16, 24, 8, "16/24/8"},
        {24, 16, 8, "24/16/0"}, // stencil only with a depth of 24 or more
        {24, 32, 8, "24/32/8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatText(GLimp_StartingFormat(c.colour, c.depth, c.stencil)), c.expect)
            << c.colour << " " << c.depth << " " << c.stencil;
}

// Within each group of four, the first try is the base, and the next three lower stencil, depth or
// colour for that try alone. The base itself drops in depth at try 4 and in colour at try 8.
// Repeats such as tries 2 and 4 stay in the list, so the count is sixteen whatever the start.
TEST(SdlWindowFormat, SixteenTriesLowerOneThingAtATime) {
    glimpFormat_t tries[16];
    GLimp_BuildFormatTries({24, 24, 8}, tries);
    const char *expect[16] = {"24/24/8", "24/24/0", "24/16/8", "16/24/8", "24/16/8", "24/16/0",
                              "24/8/8",  "16/16/8", "16/16/8", "16/16/0", "16/8/8",  "16/16/8",
                              "16/16/8", "16/16/0", "16/8/8",  "16/16/8"};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(FormatText(tries[i]), expect[i]) << "try " << i;

    // A 24-bit stencil steps down through 16 to 8, which shows the stencil steps that a start of 8
    // hides: the base loses some at try 4 and again at try 12.
    GLimp_BuildFormatTries({24, 24, 24}, tries);
    EXPECT_EQ(FormatText(tries[1]), "24/24/16");
    EXPECT_EQ(FormatText(tries[4]), "24/16/16"); // depth, then stencil, lowered at 4
    EXPECT_EQ(FormatText(tries[12]), "16/16/8");
}

TEST(SdlWindowDisplay, PointInsideElseNearestCentre) {
    const SDL_Rect two[2] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(GLimp_ChooseDisplay(two, 2, 323, 262), 0);
    EXPECT_EQ(GLimp_ChooseDisplay(two, 2, 2000, 500), 1);
    // The centres are (960, 540) and (2560, 512). From x = 5320 they lie 4360 and 2760 away, so
    // the second display wins; from x = -900 the distances are 1860 and 3460, and the first wins.
    EXPECT_EQ(GLimp_ChooseDisplay(two, 2, 5320, 240), 1); // right of both: the right one is nearer
    EXPECT_EQ(GLimp_ChooseDisplay(two, 2, -900, 240), 0);
    const SDL_Rect same[2] = {{0, 0, 100, 100}, {0, 0, 100, 100}};
    EXPECT_EQ(GLimp_ChooseDisplay(same, 2, 500, 500), 0); // the first of equals
    // With no displays there is no index to give, so the answer is -1.
    EXPECT_EQ(GLimp_ChooseDisplay(two, 0, 0, 0), -1);
}

TEST(SdlWindowGamma, WidenedAndNeverFalling) {
    unsigned char in[256];
    for (int i = 0; i < 256; i++)
        in[i] = (unsigned char)i;
    // Entry 2 dips below entry 1, and the last entry falls to 0. Each value is widened by 257, so
    // 10 becomes 2570; 5 would become 1285 but is raised to the 2570 before it, and entry 255
    // keeps entry 254's value.
    in[1] = 10;
    in[2] = 5;
    in[3] = 20;
    in[255] = 0;
    unsigned short out[256];
    GLimp_BuildGammaRamp(in, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2570);
    EXPECT_EQ(out[2], 2570);
    EXPECT_EQ(out[3], 5140);
    EXPECT_EQ(out[254], 254 * 257);
    EXPECT_EQ(out[255], 254 * 257);
}

TEST(SdlClipboard, FirstLineAfterTheLeadingBreaks) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"\nabc\ndef", "\nabc"}, {"abc\rdef", "abc"}, {"ab\bc", "ab"},   {"\r\n\bx\n", "\r\n\bx"},
        {"plain", "plain"},      {"\n\n", "\n\n"},    {"", ""},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        // The cut writes into the string itself and leaves its size unchanged, so the result is
        // read as a C string. Breaks at the start are kept, and the first newline, carriage return
        // or backspace after other text ends it.
        Sys_CutClipboardLine(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
}

// Points the global sdlw.config at each test's own config and registers the cvars, but leaves
// video off, since several tests check what happens before it starts. TearDown therefore stops
// video only if the test started it.
class SdlWindowDummy : public ::testing::Test {
  protected:
    rendererConfig_t config = {};
    void SetUp() override {
        VT_SdlStartCore("dummy");
        sdlw.config = &config;
        GLimp_RegisterCvars(false);
    }
    void TearDown() override {
        if (SDL_WasInit(SDL_INIT_VIDEO))
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(SdlWindowDummy, ClipboardTextComesBackAsAZoneCopyOfTheFirstLine) {
    EXPECT_EQ(Sys_ClipboardText(), nullptr); // no video yet
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    SDL_SetClipboardText("\nabc\ndef");
    char *text = Sys_ClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\nabc");
    // The text is a zone copy that belongs to the caller, so Z_Free releases it, not SDL_free. An
    // empty clipboard gives null, just as missing video does.
    Z_Free(text);
    SDL_SetClipboardText("");
    EXPECT_EQ(Sys_ClipboardText(), nullptr);
}

TEST_F(SdlWindowDummy, NoOpenGLWindowMeansSixteenTriesAndNoVisual) {
    Cvar_Store("r_fullscreen", "0", true);
    EXPECT_EQ(GLimp_ApplyMode(3, "", 0, 0), GLIMP_MODE_FAILED);
    const std::string &out = VT_SdlOutput();
    EXPECT_NE(out.find("SDL using driver \"dummy\""), std::string::npos);
    EXPECT_NE(out.find("...setting mode 3: 640 480\n"), std::string::npos) << out;
    size_t tries = 0;
    // Stepping p one past each hit keeps the search from finding the same message again.
    for (size_t p = 0; (p = out.find("SDL_CreateWindow failed", p)) != std::string::npos; p++)
        tries++;
    EXPECT_EQ(tries, 16u) << out;
    EXPECT_NE(out.find("Couldn't get a visual\n...WARNING: could not set the given mode (3)\n"), std::string::npos);
    EXPECT_EQ(sdlw.window, nullptr);
    EXPECT_EQ(appWindowActive, 0);
    EXPECT_EQ(appWindowHidden, 1);
}

TEST_F(SdlWindowDummy, InvalidModeIsRefusedBeforeAnyWindow) {
    EXPECT_EQ(GLimp_ApplyMode(25, "", 0, 0), GLIMP_MODE_FAILED);
    EXPECT_NE(VT_SdlOutput().find("...setting mode 25: invalid mode\n...WARNING: could not set the given mode (25)\n"),
              std::string::npos);
    // The full-screen text picks the mode when fullscreen.
    EXPECT_EQ(GLimp_ApplyMode(3, "-3", 1, 0), GLIMP_MODE_FAILED);
    // The print names the mode that was passed in, 3, although the refused value is the -3 from
    // the text; mode 3 itself is valid.
    EXPECT_NE(VT_SdlOutput().find("...setting mode 3: invalid mode"), std::string::npos);
}

TEST_F(SdlWindowDummy, FullscreenIsRefusedWithNoGrab) {
    Cvar_Store("in_nograb", "1", true);
    Cvar_Store("r_fullscreen", "1", true);
    // The result is not checked, because the dummy driver cannot open the window anyway. What
    // matters is that fullscreen is turned off in both the cvar and the config.
    GLimp_ApplyMode(3, "", 1, 0);
    EXPECT_NE(VT_SdlOutput().find("Fullscreen not allowed with \\in_nograb 1\n"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("r_fullscreen"), "0");
    EXPECT_EQ(config.fullscreenOn, 0);
}

TEST_F(SdlWindowDummy, VideoThatCannotStartIsResultThree) {
    // SetUp left video off, so GLimp_ApplyMode is what starts it and meets the bad name. The next
    // SetUp overwrites the variable.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    EXPECT_EQ(GLimp_ApplyMode(3, "", 0, 0), GLIMP_VIDEO_FAILED);
    EXPECT_NE(VT_SdlOutput().find("SDL_Init( SDL_INIT_VIDEO ) FAILED ("), std::string::npos);
}

TEST_F(SdlWindowDummy, OpenGLOpenFallsBackToModeThreeThenIsFatal) {
    Cvar_Store("r_mode", "5", true);
    Cvar_Store("r_fullscreen", "0", true);
    Com_RedirectStop(); // the child's prints go to the terminal, where the death test reads them
    EXPECT_EXIT(GLimp_Init(&config), ::testing::ExitedWithCode(1),
                "setting mode 5: 960 720.*Couldn't get a visual.*Setting \\\\r_mode 5 failed, falling back on "
                "\\\\r_mode 3.*setting mode 3: 640 480.*GLimp_Init\\(\\) - could not load OpenGL subsystem");
}

TEST_F(SdlWindowDummy, OpenGLOpenOfModeThreeHasNoFallback) {
    Cvar_Store("r_mode", "3", true);
    Cvar_Store("r_fullscreen", "0", true);
    Com_RedirectStop();
    // The pattern has no gap between the mode 3 warning and the fatal error, so a fallback message
    // printed there would fail the test.
    EXPECT_EXIT(
        {
            GLimp_Init(&config);
        },
        ::testing::ExitedWithCode(1),
        "Couldn't get a visual\n...WARNING: could not set the given mode \\(3\\)\nSys_Error: GLimp_Init");
}

// Unlike the OpenGL open, this one tries mode 3 again even when mode 3 was the one that failed.
TEST_F(SdlWindowDummy, VulkanOpenAlwaysFallsBackThenIsFatal) {
    Cvar_Store("r_mode", "3", true);
    Cvar_Store("r_fullscreen", "0", true);
    Com_RedirectStop();
    EXPECT_EXIT(VKimp_Init(&config), ::testing::ExitedWithCode(1),
                "Initializing Vulkan display.*Setting r_mode 3 failed, falling back on r_mode 3.*"
                "VKimp_Init\\(\\) - could not load Vulkan subsystem");
}

TEST_F(SdlWindowDummy, GammaWithoutAWindowIsUnavailable) {
    // Starts at a value other than 0 so that the probe has to write its answer.
    config.gammaRampAvailable = 7;
    GLimp_ProbeGamma(&config);
    EXPECT_EQ(config.gammaRampAvailable, 0);
    unsigned char ramp[256] = {};
    GLimp_LoadGammaRamp(ramp, ramp, ramp); // no window: nothing to do, no crash
    EXPECT_EQ(GLimp_LookupProc(nullptr), nullptr);
    EXPECT_EQ(VKimp_LookupInstanceProc(nullptr, "vkCreateInstance"), nullptr);
    uint64_t surface = 0;
    EXPECT_EQ(VKimp_MakeSurface(nullptr, &surface), 0);
}

// Runs without the fixture, as a process that never opens a window would. SDL_WasInit at the end
// shows that none of the calls started video as a side effect.
TEST(SdlWindowDedicated, ClosingWithoutAWindowTouchesNoVideo) {
    VT_SdlStartCore("dummy");
    GLimp_CloseWindow(1);
    GLimp_PresentFrame();
    IN_UpdateMouseGrab();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

} // namespace
