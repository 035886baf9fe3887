// The movement HUD's work per drawn frame with every part on (zone strips, every readout, overbounce and
// surface traces), beside drawing one 64-character line of text through the same renderer calls; and
// building the brush visualisation for a map of 1000 brushes, beside loading that map's collision data.
#include <benchmark/benchmark.h>

#include "bspwriter.h"
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_hud.h"
#include "client/cl_input.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "../tests/client/brushvis_map.h"
#include "../tests/vt_tempdir.h"

namespace {

constexpr const char *MAP = "maps/bench1000.bsp";

// Renderer draws that do nothing: the HUD's own work is what is measured.
void BENCH_NoColour(const float *) {}
void BENCH_NoDraw(float, float, float, float, float, float, float, float, int) {}
void BENCH_NoPolygons(int, int, const void *, int) {}

void BENCH_WriteMap(const std::string &path) {
    bspwMap_t m;
    m.shaders = BV_Shaders();
    // 750 world brushes on a grid (clip, slick-topped, ladder-fronted in turn) and 250 trigger brushes in one
    // inline model.
    const int slickTop[6] = {0, 0, 0, 0, 0, 2}, ladderFront[6] = {0, 3, 0, 0, 0, 0};
    for (int i = 0; i < 1000; i++) {
        float x = (float)(i % 32) * 64 - 1024, y = (float)(i / 32) * 64 - 1024;
        int kind = i < 750 ? i % 3 : 3;
        const int *sides = kind == 1 ? slickTop : kind == 2 ? ladderFront : nullptr;
        m.brushes.push_back(Bspw_BoxBrush({x, y, 0}, {x + 48, y + 48, 32 + (float)(i % 7) * 8},
                                          kind == 0 ? 1 : kind == 3 ? 4 : 0, sides));
    }
    bspwModel_t world, triggers;
    world.mins = {-1024, -1024, 0};
    world.maxs = {1024, 1024, 128};
    world.numBrushes = 750;
    triggers.mins = world.mins;
    triggers.maxs = world.maxs;
    triggers.firstBrush = 750;
    triggers.numBrushes = 250;
    m.models = {world, triggers};
    Bspw_BuildTree(m, 8);
    m.entities = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"trigger_multiple\" \"model\" \"*1\" }\n";
    std::vector<uint8_t> bytes = Bspw_Write(m);
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

void BENCH_Start() {
    static bool started;
    if (started)
        return;
    started = true;
    std::string home = VT_TestTempDir("vt-bench-hud");
    setenv("HOME", home.c_str(), 1);
    std::string maps = home + "/vthud/maps";
    std::string made = "mkdir -p " + maps;
    if (system(made.c_str()) != 0)
        abort();
    BENCH_WriteMap(home + "/vthud/" + MAP);
    std::string line = "+set dedicated 0 +set fs_basepath " VT_CONTENT_DIR " +set fs_homepath " + home +
                       " +set fs_game vthud +set vm_cgame 2 +set developer 0 +set net_enabled 0 +set r_headless 1";
    Com_Startup(strdup(line.c_str()));
    pureServer = 0;
    clientPhase.state = PHASE_LINKED; // the client game loads after a gamestate
    CL_InitCGame();
    // The map above a mark, so that the baseline can load it again and again.
    Hunk_MarkLevel();
    int checksum;
    CM_LoadMap(MAP, 1, &checksum);
    clientPhase.state = PHASE_INGAME;

    // A player in the air above the grid, strafing, looking ahead and down.
    clSnapshot_t &s = cl.snapshots[1];
    s.valid = 1;
    s.messageNum = 1;
    s.serverTime = 20000;
    s.ps.origin[0] = 40;
    s.ps.origin[1] = 40;
    s.ps.origin[2] = 300;
    s.ps.velocity[0] = 520;
    s.ps.velocity[1] = 120;
    s.ps.velocity[2] = -180;
    s.ps.viewangles[0] = 30;
    s.ps.viewangles[1] = 20;
    s.ps.gravity = 800;
    s.ps.speed = 320;
    s.ps.viewheight = 38;
    s.ps.groundEntityNum = HUD_NO_GROUND;
    s.ps.stats[0] = 3000;
    s.ps.persistant[12] = 12000;
    cl.snap = s;
    clientGame.serverTime = 20000;
    CL_CGameDrawFrame(0);
    userCommand_t &cmd = clientInput.cmds[clientInput.cmdNumber & (CMD_BACKUP - 1)];
    cmd.forwardMove = 127;
    cmd.rightMove = 127;
    const char *on[] = {"jumphud_enabled", "jumphud_speedo", "jumphud_speedo_showAccel", "jumphud_maxspeedo",
                        "jumphud_stamina", "jumphud_crosshair", "jumphud_drawkeys", "jumphud_drawangle",
                        "jumphud_userinfo_name", "jumphud_userinfo_map", "jumphud_drawtimer", "jumphud_speedo_z",
                        "jumphud_drawsurfparm", "cgaz_enabled"};
    for (const char *name : on)
        Cvar_Assign(name, "1");
    Cvar_Assign("jumphud_drawOB", "2");
    Cvar_Assign("snap_enabled", "31");
    Cvar_Assign("cgaz_trueness", "7");
    re.drawColour = BENCH_NoColour;
    re.drawStretched = BENCH_NoDraw;
    re.addPolygons = BENCH_NoPolygons;
}

void BM_HudFrameEverythingOn(benchmark::State &state) {
    BENCH_Start();
    for (auto _ : state)
        HUD_DrawJumpHud();
}
BENCHMARK(BM_HudFrameEverythingOn);

// Baseline: one line of 64 glyphs through the screen's text drawer.
void BM_BaselineTextLine(benchmark::State &state) {
    BENCH_Start();
    const float white[4] = {1, 1, 1, 1};
    const char *line = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    for (auto _ : state)
        SCR_DrawText(0, 100, line, white, true, false, 8, false);
}
BENCHMARK(BM_BaselineTextLine);

void BM_BuildBrushVis1000(benchmark::State &state) {
    BENCH_Start();
    for (auto _ : state)
        CL_BuildBrushVis();
    state.counters["polygons"] = 0;
    int faces = 0;
    for (int kind = 0; kind < BRUSHVIS_KINDS; kind++)
        for (const brushVisBrush_t *b = CL_BrushVisList(kind); b; b = b->next)
            for (int f = 0; f < b->faceCount; f++)
                faces += b->faces[f].vertexCount > 0;
    state.counters["polygons"] = faces;
}
BENCHMARK(BM_BuildBrushVis1000)->Unit(benchmark::kMicrosecond);

// Baseline: loading the same map's collision data.
void BM_BaselineLoadMap1000(benchmark::State &state) {
    BENCH_Start();
    for (auto _ : state) {
        CM_UnloadMap();
        Hunk_ReturnToMark();
        int checksum;
        CM_LoadMap(MAP, 1, &checksum);
    }
}
BENCHMARK(BM_BaselineLoadMap1000)->Unit(benchmark::kMicrosecond);

} // namespace
