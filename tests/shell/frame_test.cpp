// Frame pacing, frame time shaping and recovery from errors inside a frame.
#include "shell_fixture.h"
#include "shell/sh_public.h"

#include "platform/sys_public.h"

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

TEST(Pacing, BiasCarriesOvershootAndCapsAtOneFrame) {
    int minimum = Com_MinFrameMsec(125, 60, true);
    EXPECT_EQ(minimum, 8);
    framePacing_t p = {};
    // A frame that took 11 ms raises the bias by 3: the next waits 5 ms.
    p.prevFrameEventTime = 1000;
    p.frameEventTime = 1011;
    EXPECT_EQ(Com_PaceTarget(&p, minimum), 5);
    EXPECT_EQ(p.paceBias, 3);
    // A frame of 20 ms caps the bias at 8 and the next frame does not wait.
    p = {};
    p.prevFrameEventTime = 1000;
    p.frameEventTime = 1020;
    EXPECT_EQ(Com_PaceTarget(&p, minimum), 0);
    EXPECT_EQ(p.paceBias, 8);
    // Times across the 32-bit wrap behave the same.
    p = {};
    p.prevFrameEventTime = INT32_MAX - 5;
    p.frameEventTime = (int32_t)((uint32_t)INT32_MAX + 6u);
    EXPECT_EQ(Com_PaceTarget(&p, minimum), 5);
}

TEST(Pacing, MinimumFrameTime) {
    struct {
        int maxfps, unfocused;
        bool active;
        int expected;
    } cases[] = {
        {125, 60, true, 8},  {125, 60, false, 16}, {125, 0, false, 8}, // unfocused 0: the focused limit
        {0, 0, true, 1},     {-5, 0, true, 1},     {250, 1000, false, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(Com_MinFrameMsec(c.maxfps, c.unfocused, c.active), c.expected) << c.maxfps << " " << c.unfocused;
}

TEST(FrameTime, FixedtimeTimescaleAndClamps) {
    struct {
        int real;
        float fixedtime, timescale;
        bool camera, dedicated, svRunning;
        int expected;
        int hitch; // the frame time the warning reports, 0 for none
    } cases[] = {
        {3, 0, 0.5f, false, false, false, 1, 0},   // 1.5 truncated
        {5, 0, 0.1f, false, false, false, 1, 0},   // never 0
        {7, 16, 1, false, false, false, 16, 0},    // fixedtime wins
        {7, -3, 1, false, false, false, 1, 0},     // negative fixedtime with a timescale
        {7, 0, 0, true, false, false, 0, 0},       // camera mode with timescale 0
        {7, 0, 0, false, false, false, 7, 0},      // timescale 0 keeps the real time
        {900, 0, 1, false, false, true, 200, 0},   // listen server
        {9000, 0, 1, false, false, false, 5000, 0},
        {900, 0, 1, false, true, true, 900, 900},  // dedicated with a map reports a hitch
        {9000, 0, 1, false, true, true, 5000, 9000}, // the time before the clamp
        {900, 0, 1, false, true, false, 900, 0},
        // The scaled time is reported: a 300 ms frame at timescale 2 is a hitch of 600, one of 900
        // at 0.5 none.
        {300, 0, 2, false, true, true, 600, 600},
        {900, 0, 0.5f, false, true, true, 450, 0},
        {100, 700, 1, false, true, true, 700, 700}, // fixedtime too
        // Absurd values are held to the limits without an overflowing conversion.
        {16, 0, 3e38f, false, false, true, 200, 0},
        {16, 0, 3e38f, false, true, true, 5000, INT_MAX},
        {16, 3e38f, 1, false, false, false, 5000, 0},
        {16, 0, -3e38f, false, false, false, 1, 0},
    };
    for (auto &c : cases) {
        int hitch = -1;
        EXPECT_EQ(Com_FrameMsec(c.real, c.fixedtime, c.timescale, c.camera, c.dedicated, c.svRunning, &hitch),
                  c.expected)
            << c.real << " " << c.fixedtime << " " << c.timescale;
        EXPECT_EQ(hitch, c.hitch) << c.real;
    }
}

namespace {
int liveGuards;
int destroyedGuards;
struct Guard {
    Guard() { liveGuards++; }
    ~Guard() {
        liveGuards--;
        destroyedGuards++;
    }
};
void Deep(int depth);
void Fail() { Com_RaiseError(ERROR_DROP, "deep failure %d", 42); }
void (*volatile failAtBottom)() = Fail;
void Deep(int depth) {
    Guard g;
    if (depth > 0)
        Deep(depth - 1);
    else
        failAtBottom();
}
int afterRuns;
} // namespace

TEST(Errors, DropDeepInACallChainEndsOnlyTheFrame) {
    // A listen program: a dedicated server without a map would idle waiting for input.
    VT_StartEngine("+set dedicated 0 +set com_skipKrellLogo 1");
    Cbuf_Reset();
    Cmd_AddCommand("deepfail", [] { Deep(10); });
    Cmd_AddCommand("after", [] { afterRuns++; });
    Cbuf_AddText("deepfail; after\n");
    Com_RunFrame(true);
    EXPECT_EQ(liveGuards, 0);
    EXPECT_EQ(destroyedGuards, 11);
    EXPECT_EQ(afterRuns, 0); // queued behind the failing command: lost
    EXPECT_TRUE(Cbuf_IsEmpty());
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "deep failure 42");
    EXPECT_STREQ(Cvar_StringValue("com_errorCode"), "1");
    // The engine carries on.
    Cbuf_AddText("after\n");
    Com_RunFrame(true);
    EXPECT_EQ(afterRuns, 1);
}

TEST(Errors, DisconnectKeepsTheLastErrorMessage) {
    VT_StartEngine("+set dedicated 1");
    Cvar_Assign("com_errorMessage", "before");
    EXPECT_THROW(Com_RaiseError(ERROR_DISCONNECT, "gone"), comAbort_t);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "before");
    usleep(120000);
    EXPECT_THROW(Com_RaiseError(ERROR_SERVER_DISCONNECT, "server gone"), comAbort_t);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "server gone");
}

TEST(Errors, FourthQuickErrorInARowIsFatal) {
    VT_StartEngine("+set dedicated 1");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 5; i++) {
                try {
                    Com_RaiseError(ERROR_DROP, "burst %d", i);
                } catch (const comAbort_t &) {
                    fprintf(stderr, "survived %d\n", i);
                }
            }
        },
        testing::ExitedWithCode(1), "survived 3\n.*Sys_Error: burst 4");
}

TEST(Errors, AGapResetsTheQuickCount) {
    VT_StartEngine("+set dedicated 1");
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 4; i++)
            EXPECT_THROW(Com_RaiseError(ERROR_DROP, "burst"), comAbort_t);
        usleep(120000);
    }
}

TEST(Errors, BuildScriptMakesDropsFatal) {
    VT_StartEngine("+set dedicated 1 +set com_buildScript 1");
    EXPECT_EXIT(Com_RaiseError(ERROR_DROP, "was a drop"), testing::ExitedWithCode(1), "Sys_Error: was a drop");
}

TEST(Errors, DropDuringStartupEndsWithInitializationError) {
    com_startupTrace = [](const char *step) {
        if (!strcmp(step, "VM_Startup"))
            Com_RaiseError(ERROR_DROP, "failing at %s", step);
    };
    const std::string home = VT_MakeTempDir();
    EXPECT_EXIT(VT_StartEngine("+set dedicated 1", home), testing::ExitedWithCode(1),
                "Sys_Error: Error during initialization");
}

namespace {
int foreignInner(int depth);
intptr_t CallbackRaises(void *) { Com_RaiseError(ERROR_DROP, "from a callback"); }
intptr_t ForeignBody(void *arg) {
    // Stands for code the unwinder cannot cross: it only calls back.
    int depth = (int)(intptr_t)arg;
    if (depth > 0)
        return foreignInner(depth - 1);
    return Com_ForeignCallback(CallbackRaises, nullptr);
}
int foreignInner(int depth) { return (int)Com_ForeignCall(ForeignBody, (void *)(intptr_t)depth); }
} // namespace

TEST(Errors, DropCrossesForeignFramesAndRestoresDepth) {
    VT_StartEngine("+set dedicated 1");
    Guard outer;
    bool caught = false;
    try {
        foreignInner(3);
    } catch (const comAbort_t &e) {
        caught = true;
        EXPECT_EQ(e.code, ERROR_DROP);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(Com_ForeignDepth(), 0);
    EXPECT_EQ(liveGuards, 1);
    // A callback that succeeds returns its value through the bridge.
    EXPECT_EQ(Com_ForeignCall([](void *) -> intptr_t { return Com_ForeignCallback([](void *) -> intptr_t { return 7; }, nullptr); }, nullptr), 7);
}

namespace {
std::string speedLines;
void SpeedFlush(const char *text) { speedLines += text; }
} // namespace

// A dedicated server times no client part: its line leaves those figures out and shows no negative time.
TEST(FrameReport, DedicatedSpeedsShowOnlyWhatIsMeasured) {
    VT_StartEngine("+set dedicated 1 +set com_speeds 1");
    char buffer[4096];
    speedLines.clear();
    Com_RedirectStart(buffer, sizeof(buffer), SpeedFlush);
    for (int i = 0; i < 3; i++)
        Com_RunFrame(true);
    Com_RedirectStop();
    Cvar_Assign("com_speeds", "0");
    ASSERT_NE(speedLines.find("frame:"), std::string::npos) << speedLines;
    EXPECT_EQ(speedLines.find("cl:"), std::string::npos) << speedLines;
    EXPECT_EQ(speedLines.find("rf:"), std::string::npos) << speedLines;
    EXPECT_EQ(speedLines.find('-'), std::string::npos) << speedLines;
    EXPECT_NE(speedLines.find(" sv:"), std::string::npos) << speedLines;
}

// A signal asking the program to end is acted on at the top of the next frame, as a clean quit.
TEST(FrameReport, ANotedSignalQuitsAtTheTopOfTheFrame) {
    const std::string home = VT_MakeTempDir();
    EXPECT_EXIT(
        {
            VT_StartEngine("+set dedicated 1", home);
            Sys_InstallSignalHandlers();
            Cmd_AddCommand("after", [] { afterRuns++; });
            raise(SIGTERM);
            Cbuf_AddText("after\n");
            Com_RunFrame(true);
            fprintf(stderr, "frame ran on: %d\n", afterRuns);
            _exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}
