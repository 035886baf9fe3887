// Loading the renderer library by name, the fall-back, the fatal errors, the
// two tables, unloading with its codes, the video cvars and "modelist".
#include "renderer_fixture.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "platform/sys_public.h"
#include "shell/sh_public.h"

#include <cmath>

using rtest::RendererTest;

namespace {

// Starts the client against renderer libraries and checks what loading leaves behind: the
// cl_renderer cvar, the function table re, clRendererConfig and the picture handles in clr. A test
// that needs a probe library places it with AddProbe before Start, because the name on the command
// line is taken up during the start. Probes record their entry, start and stop in the probe_log
// cvar, so a test empties it before an action and compares the whole string afterwards. Fatal
// errors are tried in a child process. The closing tests cover video cvars, modelist, capture
// scaling and scaled time.
TEST_F(RendererTest, OurRendererLoadsWithEverySlotFilled) {
    Start();
    std::string out = Output();
    EXPECT_NE(out.find("----- Initializing Renderer ----\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-------------------------------\n"), std::string::npos);
    ASSERT_TRUE(CL_RendererLoaded());
    EXPECT_TRUE(rendererHost.rendererStarted);
    // The table is read as a plain array of pointers, so a new slot is checked without being named
    // here, as long as RENDERER_EXPORT_SLOTS counts it.
    const void *const *slots = (const void *const *)&re;
    for (int i = 0; i < RENDERER_EXPORT_SLOTS; i++)
        EXPECT_NE(slots[i], nullptr) << "export slot " << i;
    EXPECT_EQ(clRendererConfig.videoWidth, 640);
    EXPECT_EQ(clRendererConfig.videoHeight, 480);
    EXPECT_GT(clRendererConfig.maxTextureSize, 256);
    // The screen's three pictures, each its own handle.
    EXPECT_GT(clr.charSetShader, 0);
    EXPECT_GT(clr.whiteShader, 0);
    EXPECT_GT(clr.consoleShader, 0);
    EXPECT_NE(clr.charSetShader, clr.whiteShader);
    EXPECT_NE(clr.whiteShader, clr.consoleShader);
    EXPECT_EQ(clr.captureWidth, 640);
    EXPECT_EQ(clr.captureHeight, 480);
    EXPECT_STREQ(Cvar_StringValue("cl_paused"), "0");
}

TEST_F(RendererTest, NamesWithOtherCharactersNeverReachAFileName) {
    // GL2 passes but gl0 does not, so digits are not all treated alike; the other refused names
    // hold an underscore, a slash, a dot or a space.
    struct nameCase_t {
        const char *name;
        bool valid;
    } cases[] = {{"opengl", true}, {"vulkan", true}, {"GL2", true}, {"open_gl", false}, {"gl0", false},
                 {"../x", false},  {"a/b", false},   {"x.so", false}, {"a b", false}};
    for (const nameCase_t &c : cases)
        EXPECT_EQ(CL_RendererNameValid(c.name), c.valid) << c.name;
    Start("+set cl_renderer ../x");
    EXPECT_STREQ(Cvar_StringValue("cl_renderer"), "opengl");
    EXPECT_TRUE(CL_RendererLoaded());
}

TEST_F(RendererTest, AMissingRendererFallsBackToTheDefault) {
    // The name passes the check tested above, so here it is the loading that fails, not the name.
    Start("+set cl_renderer vulkan");
    EXPECT_STREQ(Cvar_StringValue("cl_renderer"), "opengl");
    EXPECT_TRUE(CL_RendererLoaded());
    EXPECT_EQ(clRendererConfig.videoWidth, 640); // our renderer's, not a probe's
}

TEST_F(RendererTest, ABrokenRendererFallsBackToTheDefault) {
    // The name follows the loader's pattern with "broken" as the renderer, so a file is found but
    // cannot be opened as a library. The temporary stream closes at the end of the statement,
    // which puts the text on disk before Start.
    std::ofstream(HomeFile("vantrix_tdg_broken_x86_64.so")) << "not a library";
    Start("+set cl_renderer broken");
    EXPECT_STREQ(Cvar_StringValue("cl_renderer"), "opengl");
    EXPECT_TRUE(CL_RendererLoaded());
}

TEST_F(RendererTest, TheProbeSeesVersionEightAndTheImportsWork) {
    AddProbe("probe");
    Start("+set cl_renderer probe +set developer 1");
    std::string out = Output();
    EXPECT_STREQ(Cvar_StringValue("cl_renderer"), "probe");
    EXPECT_STREQ(Cvar_StringValue("probe_log"), "entry8 start ");
    EXPECT_NE(out.find("probe plain 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("probe developer 2\n"), std::string::npos);
    EXPECT_NE(out.find("^3probe warning 3\n"), std::string::npos);
    EXPECT_NE(out.find("^1probe error 4\n"), std::string::npos);
    EXPECT_EQ(clRendererConfig.videoWidth, 320);
    // The probe's 320 x 200 differs from our renderer's 640 x 480 in both numbers, so neither can
    // be left over from the other library.
    EXPECT_EQ(re.configRecord()->videoHeight, 200);
    EXPECT_EQ(clr.charSetShader, 'g'); // its handles are the first letters
    EXPECT_EQ(clr.whiteShader, 'w');
    // Slots the probe left empty stay empty in the client's table.
    EXPECT_EQ(re.drawStretched, nullptr);
    EXPECT_EQ(re.focusRegained, nullptr);
    EXPECT_EQ(cl_rendererFocusRegained, nullptr);
}

TEST_F(RendererTest, DeveloperPrintsOnlyInDeveloperMode) {
    AddProbe("probe");
    Start("+set cl_renderer probe +set developer 0");
    std::string out = Output();
    EXPECT_NE(out.find("probe plain 1\n"), std::string::npos) << out;
    // The plain line found above shows that the probe did print, so this absence means the
    // developer line was held back.
    EXPECT_EQ(out.find("probe developer 2"), std::string::npos);
}

// A restart that keeps the window keeps the library that owns it: only a full one loads it again.
TEST_F(RendererTest, VideoRestartUnloadsAndReloadsWithItsCodes) {
    AddProbe("probe");
    Start("+set cl_renderer probe");
    // The log tells the depths apart: a plain restart stops with 2 and passes the entry point
    // again, while keep_window stops with 1 and fast with 0, both going straight on to start. A
    // sound restart leaves the same trace as fast.
    struct restartCase_t {
        const char *command;
        const char *log;
    } cases[] = {
        {"vid_restart", "stop2 entry8 start "},
        {"vid_restart keep_window", "stop1 start "},
        {"vid_restart fast", "stop0 start "},
        {"snd_restart", "stop0 start "},
    };
    for (const restartCase_t &c : cases) {
        // The probe appends to the log, so without this the words of earlier rows would run into
        // the next comparison.
        Cvar_Assign("probe_log", "");
        Run(c.command);
        EXPECT_STREQ(Cvar_StringValue("probe_log"), c.log) << c.command;
        EXPECT_TRUE(CL_RendererLoaded());
    }
    // A changed name forces code 3, and the next load takes the new name.
    Cvar_Assign("probe_log", "");
    // Setting the name loads nothing yet; the restart takes it up. The log then ends at stop3,
    // because the library started next is ours and writes nothing to probe_log.
    Run("set cl_renderer opengl");
    Run("vid_restart fast");
    EXPECT_STREQ(Cvar_StringValue("probe_log"), "stop3 ");
    EXPECT_EQ(clRendererConfig.videoWidth, 640);
}

TEST_F(RendererTest, UnloadingEmptiesTheTable) {
    AddProbe("probe");
    Start("+set cl_renderer probe");
    Cvar_Assign("probe_log", "");
    // Called directly, so no reload follows and the emptied state can be seen. A pointer left in
    // the table would lead into a library that is gone.
    CL_UnloadRenderer(2);
    EXPECT_STREQ(Cvar_StringValue("probe_log"), "stop2 ");
    EXPECT_FALSE(CL_RendererLoaded());
    EXPECT_FALSE(rendererHost.rendererStarted);
    const void *const *slots = (const void *const *)&re;
    for (int i = 0; i < RENDERER_EXPORT_SLOTS; i++)
        EXPECT_EQ(slots[i], nullptr) << "export slot " << i;
    // Stopping the modules keeps the library and calls stop with 0.
    CL_StartModulesIfRunning();
    // Emptied only now, since starting the modules has loaded the probe again and logged that too.
    Cvar_Assign("probe_log", "");
    CL_StopModules();
    EXPECT_STREQ(Cvar_StringValue("probe_log"), "stop0 ");
    EXPECT_TRUE(CL_RendererLoaded());
}

TEST_F(RendererTest, ARendererWithoutAStartSlotIsLoadedAgainEachTime) {
    AddProbe("nostart");
    Start("+set cl_renderer nostart");
    EXPECT_STREQ(Cvar_StringValue("probe_log"), "entry8 ");
    EXPECT_FALSE(CL_RendererLoaded());
    CL_RestartModules();
    // Not counted as loaded, so never stopped: the library is opened again.
    EXPECT_STREQ(Cvar_StringValue("probe_log"), "entry8 entry8 ");
}

struct fatalCase_t {
    const char *renderer;
    const char *message;
};
class RendererFatal : public RendererTest, public ::testing::WithParamInterface<fatalCase_t> {};
// GoogleTest finds this through the argument's namespace and names a failing case by its renderer
// instead of printing the struct's bytes.
void PrintTo(const fatalCase_t &c, std::ostream *out) { *out << c.renderer; }

TEST_P(RendererFatal, EndsTheProgramWithTheMessage) {
    AddProbe("nosym");
    AddProbe("refuse");
    // Nothing but the probes: without our renderer the fall-back fails too.
    std::string empty = home + "/base";
    // The copy must succeed, or the child could end for a reason that has nothing to do with the
    // renderer.
    ASSERT_EQ(system(("mkdir -p " + empty + "/vtmod && cp " VT_SOURCE_DIR "/content/vtmod/default.cfg " + empty +
                      "/vtmod/")
                         .c_str()),
              0);
    std::string line = CommandLine(std::string("+set cl_renderer ") + GetParam().renderer, empty.c_str());
    // The exit happens in a child process, so the test run goes on. strdup gives the startup a
    // writable copy of the line.
    EXPECT_EXIT(Com_Startup(strdup(line.c_str())), testing::ExitedWithCode(1), GetParam().message);
}
// The first two libraries open and then fail with their own message. The missing one names the
// opengl file, because the fall-back is tried next and its failure is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Loading, RendererFatal,
    ::testing::Values(fatalCase_t{"nosym", "Sys_Error: Can't load symbol GetRefAPI"},
                      fatalCase_t{"refuse", "Sys_Error: Couldn't initialize refresh"},
                      fatalCase_t{"missing", "Sys_Error: Failed to load renderer vantrix_tdg_opengl_x86_64.so"}));

TEST_F(RendererTest, VideoCvarsCarryTheirRangesAndFlags) {
    Start();
    cvarEntry_t *mode = Cvar_Find("r_mode");
    ASSERT_NE(mode, nullptr);
    for (const char *accepted : {"-2", "24", "3"}) {
        Cvar_Store("r_mode", accepted, true);
        EXPECT_STREQ(mode->string, accepted);
    }
    Cvar_Store("r_mode", "25", true);
    // Only the refusal is tested, not which value stands in its place.
    EXPECT_STRNE(mode->string, "25");
    EXPECT_STREQ(Cvar_Find("r_glDriver")->resetString, "libGL.so.1");
    EXPECT_STREQ(Cvar_Find("vid_ypos")->resetString, "22");
    EXPECT_NE(std::string(Cvar_Find("r_mode")->description).find("enter \\modelist for details"), std::string::npos);
    // A cvar may have no description at all, so code that prints them must expect null.
    EXPECT_EQ(Cvar_Find("r_renderLadderSurfaces_rgba")->description, nullptr);
    for (const char *name : {"cl_renderer", "r_glDriver"}) {
        cvarEntry_t *v = Cvar_Find(name);
        EXPECT_TRUE(v->flags & CVAR_NO_VM_CHANGE) << name;
        EXPECT_TRUE(v->flags & CVAR_ON_RESTART) << name;
    }
}

TEST_F(RendererTest, TheServersSystemInfoCannotNameALibrary) {
    Start();
    const char *info = "\\sv_serverid\\3\\cl_renderer\\evil\\r_glDriver\\/tmp/evil.so";
    cl.gameState.used = 1;
    // The text goes in at offset 1, and the copy below gets one byte less than the buffer to
    // match.
    cl.gameState.offsets[CONFIG_SYSTEMINFO] = 1;
    V_strncpyz(cl.gameState.text + 1, info, sizeof(cl.gameState.text) - 1);
    CL_ApplySystemInfo(0);
    EXPECT_STREQ(Cvar_StringValue("cl_renderer"), "opengl");
    // Nothing may wait in latched either, or the next restart would take up the server's name.
    EXPECT_EQ(Cvar_Find("cl_renderer")->latched, nullptr);
    EXPECT_STREQ(Cvar_StringValue("r_glDriver"), "libGL.so.1");
    EXPECT_EQ(Cvar_Find("r_glDriver")->latched, nullptr);
    // The user still may.
    Run("set cl_renderer vulkan");
    EXPECT_STREQ(Cvar_Find("cl_renderer")->latched, "vulkan");
}

TEST_F(RendererTest, ModelistPrintsEveryModeBetweenEmptyLines) {
    Start();
    // The result is dropped: this call takes the startup text away before the command runs.
    Output();
    Run("modelist");
    std::string out = Output();
    size_t at = out.find("\nMode  0: 320x240\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::string body = out.substr(at);
    int lines = 0;
    // The body opens with a line break, so the first match is at 1; the step after each match
    // keeps find from returning it again.
    for (size_t p = 1; (p = body.find("Mode ", p)) != std::string::npos; p++)
        lines++;
    EXPECT_EQ(lines, 25);
    EXPECT_NE(body.find("Mode 24: 4096x2160 (4K)\n\n"), std::string::npos);
    // Each row's size is the numbers of its text.
    for (int m = 0; m < VIDEO_MODE_COUNT; m++) {
        int w = 0, h = 0;
        float aspect = 0;
        ASSERT_TRUE(CL_VideoModeInfo(&w, &h, &aspect, m, "", 0, 0, 0));
        EXPECT_NE(std::string(CL_VideoModeText(m)).find(": " + std::to_string(w) + "x" + std::to_string(h)),
                  std::string::npos)
            << m;
    }
}

TEST_F(RendererTest, CaptureScalingMarksTheConsoleOnlyWhenTheFactorChanges) {
    Start();
    cvarEntry_t *scale = Cvar_Get("con_scale", "1", 0);
    // Each row is compared with the factor before it, so the order matters. The second 2 marks
    // nothing, while NaN marks twice because it is unequal even to itself.
    struct scaleCase_t {
        float factor;
        bool marks;
    } cases[] = {{1.0f, false}, {2.0f, true}, {2.0f, false}, {NAN, true}, {NAN, true}, {1.0f, true}};
    for (const scaleCase_t &c : cases) {
        scale->modified = 0;
        CL_SetCaptureScaling(800, 600, c.factor);
        EXPECT_EQ(scale->modified != 0, c.marks) << c.factor;
        // The size is stored on every call, also when the factor stays the same.
        EXPECT_EQ(clr.captureWidth, 800);
        EXPECT_EQ(clr.captureHeight, 600);
    }
}

TEST_F(RendererTest, ScaledTimeFollowsTimescale) {
    Start();
    Cvar_Store("timescale", "0", true);
    EXPECT_EQ(CL_ScaledTime(), 0);
    Cvar_Store("timescale", "1", true);
    // The three are initialised from left to right, so at scale 1 the scaled time must lie between
    // the two clock readings.
    int a = Sys_ClockMsec(), t = CL_ScaledTime(), b = Sys_ClockMsec();
    EXPECT_GE(t, a);
    EXPECT_LE(t, b);
}

} // namespace
