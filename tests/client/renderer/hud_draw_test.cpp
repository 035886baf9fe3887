// The movement HUD on screen: a bytecode client game laid out as the HUD expects (vthud's cgame.vvm) is fed
// snapshots, and the HUD's draw entry runs between frames of our renderer; the test reads the glyphs and
// rectangles back from the frame record. A native or a too small client game gives the HUD nothing.
#include "renderer_fixture.h"

#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_hud.h"
#include "client/cl_input.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"

#include <cmath>
#include <map>

using rtest::RendererTest;

namespace {

// One character found in the frame record: its place, its size in screen units, the character
// worked out from its cell on the sheet, and its colour.
struct glyph_t {
    float x, y, size;
    int ch;
    float rgba[4];
};

// A test starts the client game with StartGame, hands it a player state with Feed, and draws the
// HUD alone in a frame with DrawHud. Glyphs, Row and White then turn the record of that frame into
// text and bands to compare.
class HudScreen : public RendererTest {
  protected:
    // Read by StartGame, so a test that wants another game has to set it before that call.
    std::string game = "vthud";
    int messageNum = 5;

    // The mode is the value of vm_cgame: "1" runs the client game as bytecode, "0" as native code.
    void StartGame(const std::string &mode = "1") {
        Start("+set fs_game " + game + " +set vm_cgame " + mode);
        ASSERT_NE(View(), nullptr);
        pureServer = 0;
        Com_ResetErrorState();
        // The native client game loads the server's map when it starts.
        Cmd_Tokenize("cs 0 \\mapname\\svtest");
        // Applies the command tokenized above. It has to happen before StartCGame, because the
        // client game looks up the map name while it starts.
        CL_ConfigstringModified();
        ASSERT_EQ(StartCGame(), "");
        ASSERT_NE(cgameModule, nullptr);
        // Set by hand, since no server connection brought the client into the game.
        clientPhase.state = PHASE_INGAME;
        Cvar_Assign("jumphud_enabled", "1");
        // The zone strips are on by default; the readout tests look at the text alone.
        Cvar_Assign("cgaz_enabled", "0");
        Cvar_Assign("snap_enabled", "0");
        HUD_ResetJumpHud();
    }
    void TearDown() override {
        // The module goes first, while the engine it runs in is still there.
        CL_StopCGame();
        RendererTest::TearDown();
    }
    // A new snapshot holding ps, handed to the module by its frame at the given server time.
    void Feed(const playerState &ps, int serverTime = 10000) {
        // Counting up makes every Feed a new snapshot to the module. The number also picks the
        // slot in the ring, which the mask does correctly for a PACKET_BACKUP that is a power of
        // two.
        messageNum++;
        clSnapshot_t &s = cl.snapshots[messageNum & (PACKET_BACKUP - 1)];
        memset(&s, 0, sizeof(s));
        s.valid = 1;
        s.messageNum = messageNum;
        s.serverTime = serverTime;
        s.ps = ps;
        // The snapshot is stored twice, in the ring under its number and as the current one, so
        // both places give the same state.
        cl.snap = s;
        clientGame.serverTime = serverTime;
        // Lets the module run a frame at the new time, which is how it takes over the snapshot.
        // DrawHud draws no client game frame itself, so without this the HUD would read old
        // values.
        ASSERT_EQ(DropOf([] { CL_CGameDrawFrame(0); }), "");
    }
    // Nothing but the HUD draws between the two frame calls, so the record holds its draws alone
    // and drawCount can be compared exactly.
    const reFrameRecord_t *DrawHud() {
        re.frameStart(0);
        EXPECT_EQ(DropOf([] { HUD_DrawJumpHud(); }), "");
        re.frameFinish(nullptr, nullptr);
        return View()->lastFrame;
    }
    std::vector<glyph_t> Glyphs(const reFrameRecord_t *f) {
        std::vector<glyph_t> out;
        for (int i = 0; i < f->drawCount; i++) {
            const reDrawCall_t &d = f->draws[i];
            if (d.shader != clr.charSetShader)
                continue;
            // Works back from the cell's corner to the character. 'J' is 74: t1 = 4/16 and s1 =
            // 10/16 give 4 x 16 + 10. Rounding absorbs small errors in the fractions.
            int ch = (int)std::lround(d.t1 * 16) * 16 + (int)std::lround(d.s1 * 16);
            out.push_back({d.x, d.y, d.width, ch, {d.rgba[0], d.rgba[1], d.rgba[2], d.rgba[3]}});
        }
        return out;
    }
    // The glyphs on one row, as text in x order, with the first glyph's x.
    std::string Row(const std::vector<glyph_t> &glyphs, float y, float *firstX = nullptr) {
        // The map sorts by x, whatever order the glyphs were drawn in. Spaces are not drawn, so
        // they are missing from the text: "320 u" is read as "320u".
        std::map<float, int> byX;
        for (const glyph_t &g : glyphs)
            if (g.y == y)
                byX[g.x] = g.ch;
        std::string text;
        for (auto &[x, ch] : byX) {
            // Written only when the row has a glyph; for an empty row the caller's old value
            // stays.
            if (text.empty() && firstX)
                *firstX = x;
            text += (char)ch;
        }
        return text;
    }
    // Solid rectangles, such as the bands of the zone strips, in the order they were drawn. The
    // pointers lead into the frame record, so they are used before the next frame.
    std::vector<const reDrawCall_t *> White(const reFrameRecord_t *f) {
        std::vector<const reDrawCall_t *> out;
        for (int i = 0; i < f->drawCount; i++)
            if (f->draws[i].shader == clr.whiteShader)
                out.push_back(&f->draws[i]);
        return out;
    }
    // A player in the air at the given velocity, looking along +x. Height 1000 and view height 38
    // put the eye at 1038, which the last test checks.
    playerState Moving(float vx, float vy, float vz = 0) {
        playerState ps{};
        ps.velocity[0] = vx;
        ps.velocity[1] = vy;
        ps.velocity[2] = vz;
        ps.gravity = 800;
        ps.speed = 320;
        ps.viewheight = 38;
        ps.groundEntityNum = HUD_NO_GROUND;
        ps.origin[2] = 1000;
        return ps;
    }
};

TEST_F(HudScreen, SpeedometersPlaceTheirNumbers) {
    StartGame();
    // 320.7 horizontally with 100 vertically.
    playerState ps = Moving(320.7f * 0.6f, 320.7f * 0.8f, 100);
    Feed(ps);
    Cvar_Assign("jumphud_speedo", "1");
    float x = 0;
    EXPECT_EQ(Row(Glyphs(DrawHud()), 210, &x), "320u") << "the space is not drawn";
    // Five characters of size 6 take 30 units, the undrawn space included, so the text starts at
    // 290 to end at 320.
    EXPECT_EQ(x, 320 - 5 * 6) << "\"320 u\" ends at x";
    Cvar_Assign("jumphud_speedo", "3");
    EXPECT_EQ(Row(Glyphs(DrawHud()), 210, &x), "320");
    // Half of three characters of size 6 is 9, so the number starts at 311.
    EXPECT_EQ(x, 320 - 3 * 6 / 2) << "centred";
    Cvar_Assign("jumphud_speedo", "7");
    EXPECT_EQ(Row(Glyphs(DrawHud()), 210), "335") << "with the vertical speed (335.93)";

    // Switched off so that the vertical speed, which has its own variable and its own row, is
    // alone on the screen.
    Cvar_Assign("jumphud_speedo", "0");
    Cvar_Assign("jumphud_speedo_z", "1");
    EXPECT_EQ(Row(Glyphs(DrawHud()), 230, &x), "100");
    EXPECT_EQ(x, 320 - 9);
}

TEST_F(HudScreen, AcceleratingAndSlowingColourTheSpeed) {
    StartGame();
    Cvar_Assign("jumphud_speedo", "3");
    Cvar_Assign("jumphud_speedo_showAccel", "1");
    // Each speed is compared with the one drawn before it. The first has nothing but zero before
    // it and so counts as faster.
    const float speeds[] = {300, 350, 340, 340};
    const float greens[] = {1, 1, 0, 1}; // faster green, slower red, the same white
    const float reds[] = {0, 0, 1, 1};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        Feed(Moving(speeds[i], 0));
        std::vector<glyph_t> g = Glyphs(DrawHud());
        ASSERT_FALSE(g.empty());
        EXPECT_EQ(g[0].rgba[0], reds[i]);
        // Red and green together tell the three cases apart: green alone is faster, red alone
        // slower, and both mean white.
        EXPECT_EQ(g[0].rgba[1], greens[i]);
    }
}

TEST_F(HudScreen, TheMaximumSpeedBoardKeepsTheSelectedSlot) {
    StartGame();
    Cvar_Assign("jumphud_maxspeedo", "1");
    Cvar_Assign("jumphud_maxspeedo_hl", "2");
    Feed(Moving(400, 0));
    DrawHud();
    // Slower than before, so the slot must still say 400: it keeps the maximum, not the current
    // speed.
    Feed(Moving(350, 0));
    std::vector<glyph_t> g = Glyphs(DrawHud());
    // The slots count from 0, so 2 is the middle row, at 230 + 2 x 6 = 242; '>' marks the selected
    // one.
    const char *rows[] = {"0", "0", ">400", "0", "0"};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Row(g, 230 + 6.0f * i), rows[i]) << i;
    for (const glyph_t &one : g) {
        if (one.y == 242) {
            EXPECT_EQ(one.rgba[0], 0) << "the selected slot is green";
        }
    }
    // Off, the board forgets.
    Cvar_Assign("jumphud_maxspeedo", "0");
    // The board is emptied by a draw while it is off; switching the variable off and on without
    // one would not test that.
    DrawHud();
    Cvar_Assign("jumphud_maxspeedo", "1");
    Feed(Moving(10, 0));
    EXPECT_EQ(Row(Glyphs(DrawHud()), 242), ">10");
    // A slot outside the board is refused by the variable's range.
    Cvar_Assign("jumphud_maxspeedo_hl", "9");
    // Five slots, 0 to 4, so 9 would point past the end of the board.
    EXPECT_LE(Cvar_IntValue("jumphud_maxspeedo_hl"), 4);
    DrawHud();
}

TEST_F(HudScreen, NameMapAndTimerComeFromTheModulesClientRecord) {
    StartGame();
    Cvar_Assign("name", "Jumper");
    // The map name comes from the client's own data, not from the module, which is why it survives
    // the bad client numbers below.
    V_strncpyz(clientGame.hudMapName, "hudmap", sizeof(clientGame.hudMapName));
    playerState ps = Moving(0, 0);
    ps.clientNum = 3;
    ps.persistant[12] = 0;     // no run under way
    ps.persistant[13] = 83456; // the stored run time
    Feed(ps);
    Cvar_Assign("jumphud_userinfo_name", "2");
    Cvar_Assign("jumphud_userinfo_map", "1");
    Cvar_Assign("jumphud_drawtimer", "1");
    std::vector<glyph_t> g = Glyphs(DrawHud());
    float x = 0;
    EXPECT_EQ(Row(g, 235, &x), "Player:Jumper");
    EXPECT_EQ(x, 0);
    EXPECT_EQ(Row(g, 245), "hudmap");
    // 83456 milliseconds are 1 minute, 23 seconds and 456 thousandths.
    EXPECT_EQ(Row(g, 10, &x), "1:23.456");
    // Eight characters of size 8 are 64 units wide, so the centred text starts at 288.
    EXPECT_EQ(x, 320 - 8 * 8 / 2);
    // A run under way counts from its start to the module's time.
    ps.persistant[12] = 4993;
    Feed(ps, 10000);
    // 10000 - 4993 = 5007 milliseconds; the stored time of 83456 is no longer shown.
    EXPECT_EQ(Row(Glyphs(DrawHud()), 10), "0:05.007");
    Cvar_Assign("jumphud_userinfo_name", "1");
    EXPECT_EQ(Row(Glyphs(DrawHud()), 235), "Jumper");

    // A client number outside the records reads none of them.
    for (int bad : {64, -1, 1 << 30}) {
        // The records run from 0 to 63, so 64 is the first number past them. 1 << 30 is large
        // enough to overflow if it is multiplied by a record's size before being checked.
        ps.clientNum = bad;
        Feed(ps);
        cl.snap.ps.clientNum = bad;
        g = Glyphs(DrawHud());
        EXPECT_EQ(Row(g, 235), "") << bad;
        EXPECT_EQ(Row(g, 10), "") << bad;
        EXPECT_EQ(Row(g, 245), "hudmap") << "the map name is the client's own";
    }
}

TEST_F(HudScreen, KeysAndCrosshair) {
    StartGame();
    Feed(Moving(0, 0));
    Cvar_Assign("jumphud_drawkeys", "1");
    // The HUD shows the keys of the current command, which lives in a ring; the mask finds its
    // slot. It is cleared first, so that only the keys set below count.
    userCommand_t &cmd = clientInput.cmds[clientInput.cmdNumber & (CMD_BACKUP - 1)];
    cmd = {};
    cmd.forwardMove = 127;
    cmd.rightMove = -127;
    cmd.upMove = 127;
    cmd.buttons = HUD_BUTTON_SPRINT;
    std::vector<glyph_t> g = Glyphs(DrawHud());
    std::map<std::pair<float, float>, int> at;
    for (const glyph_t &one : g)
        at[{one.x, one.y}] = one.ch;
    // A place without a glyph gives 0, which equals none of the expected characters, so a missing
    // key fails the comparison.
    auto At = [&](float x, float y) { return at[std::make_pair(x, y)]; };
    // The default place is 316 236 with size 8: forward is one cell up at y 228, left one cell to
    // the side at x 308.
    EXPECT_EQ(At(316, 228), 0x87) << "forward above";
    EXPECT_EQ(At(308, 236), 0x88) << "left";
    EXPECT_EQ(At(308, 228), 'J');
    EXPECT_EQ(At(324, 244), '+') << "sprint in the plain variant";
    // Counts the drawn glyphs and so rules out extra ones, such as keys that are not held.
    EXPECT_EQ(g.size(), 4u);
    Cvar_Assign("jumphud_drawkeys", "0");

    // Crosshair 11 and -3 both use the second picture; centred on the screen.
    int b = re.shaderHandle("gfx/2d/crosshairb");
    for (const char *value : {"11", "-3"}) {
        Cvar_Assign("jumphud_crosshair", value);
        const reFrameRecord_t *f = DrawHud();
        ASSERT_EQ(f->drawCount, 1) << value;
        EXPECT_EQ(f->draws[0].shader, b);
        // The default offset is 0 0 with size 16, which puts the corner at (312, 232).
        EXPECT_EQ(f->draws[0].x, (640 - 16) / 2);
        EXPECT_EQ(f->draws[0].y, (480 - 16) / 2);
        EXPECT_EQ(f->draws[0].width, 16);
    }
}

TEST_F(HudScreen, StaminaAngleAndTheDebugDump) {
    StartGame();
    // 30.5 degrees off a view along +x.
    playerState ps = Moving(100 * std::cos(30.5f * (float)M_PI / 180), 100 * std::sin(30.5f * (float)M_PI / 180));
    ps.stats[0] = 4200;
    ps.pm_flags = 0x1;
    Feed(ps);
    Cvar_Assign("jumphud_stamina", "5");
    Cvar_Assign("jumphud_drawangle", "1");
    Cvar_Assign("jumphud_drawangle_xys", "320 300 8");
    std::vector<glyph_t> g = Glyphs(DrawHud());
    float x = 0;
    EXPECT_EQ(Row(g, 200, &x), "42") << "stamina / 100";
    // Two characters of size 6, centred on 320.
    EXPECT_EQ(x, 314);
    for (const glyph_t &one : g) {
        if (one.y == 200) {
            EXPECT_EQ(one.rgba[1] - one.rgba[0], 1) << "green above 1500";
        }
    }
    // 30.5 is cut down, not rounded up.
    EXPECT_EQ(Row(g, 300), "30") << "whole degrees";
    Cvar_Assign("jumphud_stamina", "3");
    EXPECT_EQ(Row(Glyphs(DrawHud()), 200), "14") << "stamina / 300";
    // The readouts are switched off so that none of their text falls on the rows of the dump.
    Cvar_Assign("jumphud_stamina", "0");
    Cvar_Assign("jumphud_drawangle", "0");
    Cvar_Assign("jumphud_enabled", "2");
    g = Glyphs(DrawHud());
    EXPECT_EQ(Row(g, 30), "0x00000001");
    // Two columns run together because the space between them is not drawn: "00:00004200" is
    // stats[0] with its index, and "00:00000000" the first value of the other array.
    EXPECT_EQ(Row(g, 40), "00:0000420000:00000000") << "value 0 of both arrays on one row";
}

TEST_F(HudScreen, ZoneStripsAreBandsOnTheirRow) {
    StartGame();
    Cvar_Assign("cgaz_enabled", "1");
    Cvar_Assign("snap_enabled", "1");
    userCommand_t &cmd = clientInput.cmds[clientInput.cmdNumber & (CMD_BACKUP - 1)];
    cmd = {};
    cmd.forwardMove = 127;
    cmd.rightMove = 127;
    playerState ps = Moving(400, 0);
    ps.viewangles[1] = 30; // the wish direction 45 degrees right of the view points along -15 degrees
    Feed(ps);
    for (const char *projection : {"0", "1", "2"}) {
        SCOPED_TRACE(projection);
        Cvar_Assign("jumphud_projection", projection);
        std::vector<const reDrawCall_t *> bands = White(DrawHud());
        ASSERT_GE(bands.size(), 3u);
        // Holds for all three projections: the bands sit on the default row "180 12" and are cut
        // to the screen. The 0.01 allows for float rounding when x and width are added.
        for (const reDrawCall_t *d : bands) {
            EXPECT_EQ(d->y, 180);
            EXPECT_EQ(d->height, 12);
            EXPECT_TRUE(std::isfinite(d->x) && std::isfinite(d->width));
            EXPECT_GE(d->x, 0);
            EXPECT_LE(d->x + d->width, 640.01f);
        }
    }
    // Past the field of view each projection breaks at, nothing is drawn.
    const char *broken[][2] = {{"0", "180"}, {"1", "361"}, {"2", "360"}};
    // The first of each pair is the projection, the second a field of view at which it must give
    // up: 180 for 0, 361 for 1 and 360 for 2.
    for (auto &b : broken) {
        Cvar_Assign("jumphud_projection", b[0]);
        Cvar_Assign("jumphud_fov", b[1]);
        EXPECT_TRUE(White(DrawHud()).empty()) << b[0];
    }
    Cvar_Assign("jumphud_fov", "100");
    // Highlighting alone draws nothing; the reference speed is not the user's to change.
    Cvar_Assign("cgaz_enabled", "0");
    Cvar_Assign("snap_enabled", "2");
    EXPECT_TRUE(White(DrawHud()).empty());
    Cvar_AssignAsUser("snap_speed", "200");
    // The value is read-only to the user, so the default stays in place.
    EXPECT_STREQ(Cvar_StringValue("snap_speed"), "340");
    Cvar_Assign("cgaz_enabled", "1");
    Cvar_Assign("snap_enabled", "1");
    // Standing still draws no acceleration zones; off draws nothing at all.
    Feed(Moving(0, 0));
    Cvar_Assign("snap_enabled", "0");
    // The snap strip is off here, so any band would have to be an acceleration zone.
    EXPECT_TRUE(White(DrawHud()).empty());
    Feed(Moving(400, 0));
    Cvar_Assign("jumphud_enabled", "0");
    EXPECT_EQ(DrawHud()->drawCount, 0);
}

TEST_F(HudScreen, AccelerationZonesWhereTheMovementPutsThem) {
    // In the air at 400 along +x, looking 60 degrees left of it, no key held (zones for forward): the plain
    // variant's wish speed is 220, so A0 = acos(220 / 400), A1 = acos(218.24 / 400), A2 = 90 degrees and
    // A3 = acos(-1.76^2 / (2 x 1.76 x 400)); the cylindrical projection at fov 100 puts them at these x.
    StartGame();
    Cvar_Assign("cgaz_enabled", "1");
    Cvar_Assign("jumphud_projection", "1");
    clientInput.cmds[clientInput.cmdNumber & (CMD_BACKUP - 1)] = {};
    playerState ps = Moving(400, 0);
    ps.viewangles[1] = 60;
    Feed(ps);
    struct band_t {
        const char *what;
        float r, g, b, a, x1, x2;
    };
    // At fov 100 the cylindrical projection gives 6.4 units a degree. A0 is 56.63 degrees and the
    // view is at 60, so that edge lies 3.37 degrees to the right: 320 + 3.37 x 6.4 = 341.55. A2 at
    // 90 degrees is 30 to the left: 320 - 192 = 128. The last edge of the first band is cut at
    // 640.
    const band_t want[] = {
        {"no acceleration", .25f, .25f, .25f, .5f, 341.5489f, 640},
        {"partial", 0, 1, 0, .5f, 339.6203f, 341.5489f},
        {"full", 0, .25f, .25f, .5f, 128.0f, 339.6203f},
        {"turn", 1, 1, 0, .5f, 127.1933f, 128.0f},
    };
    std::vector<const reDrawCall_t *> bands = White(DrawHud());
    // The zones on the other side start near -56.6 degrees, more than 116 degrees right of the
    // view, while the screen ends at 50.
    ASSERT_EQ(bands.size(), 4u) << "the mirrored zones lie off the right edge";
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(want[i].what);
        // The expected edges are rounded and the HUD computes in floats, so a small difference is
        // allowed; the colours must match exactly.
        EXPECT_NEAR(bands[i]->x, want[i].x1, 2e-2);
        EXPECT_NEAR(bands[i]->x + bands[i]->width, want[i].x2, 2e-2);
        EXPECT_EQ(bands[i]->rgba[0], want[i].r);
        EXPECT_EQ(bands[i]->rgba[1], want[i].g);
        EXPECT_EQ(bands[i]->rgba[2], want[i].b);
        EXPECT_EQ(bands[i]->rgba[3], want[i].a);
    }
    // Below cgaz_speed nothing.
    Cvar_Assign("cgaz_speed", "401");
    // The player moves at 400, one below the limit set here.
    EXPECT_TRUE(White(DrawHud()).empty());
}

TEST_F(HudScreen, AStateOfNonsenseDrawsNothing) {
    StartGame();
    Cvar_Assign("jumphud_speedo", "1");
    Cvar_Assign("cgaz_enabled", "1");
    Cvar_Assign("snap_enabled", "31");
    // NaN and infinity must be caught before they reach a number on the screen or the edge of a
    // band, for the speed as well as for the strips.
    playerState ps = Moving(NAN, INFINITY);
    ps.viewangles[1] = NAN;
    Feed(ps);
    EXPECT_EQ(DrawHud()->drawCount, 0);
    ps = Moving(1e30f, -1e30f, 1e30f);
    Feed(ps);
    EXPECT_GT(DrawHud()->drawCount, 0) << "huge but finite numbers are shown, clamped";
    ps = Moving(0, 0);
    // The velocity is an ordinary one here, so the flag alone has to keep the HUD from drawing.
    ps.pm_flags = HUD_PMF_NO_MOVE;
    Feed(ps);
    EXPECT_EQ(DrawHud()->drawCount, 0) << "a state the frame does not move shows nothing";
}

TEST_F(HudScreen, EveryVariableIsRegisteredWithItsDefault) {
    StartGame();
    // Pairs of name and default value, the default compared as text, so "1.0" and "1" are not the
    // same here.
    const char *vars[][2] = {
        {"jumphud_enabled", "0"}, {"jumphud_projection", "2"}, {"jumphud_fov", "100"}, {"jumphud_speedo", "0"},
        {"jumphud_speedo_rgba", "1.0 1.0 1.0 1.0"}, {"jumphud_speedo_xys", "320 210 6"},
        {"jumphud_speedo_showAccel", "0"}, {"jumphud_speedo_rgbaAccel", "0 1 0 1"},
        {"jumphud_speedo_rgbaDecel", "1 0 0 1"}, {"jumphud_maxspeedo", "0"}, {"jumphud_maxspeedo_xys", "320 230 6"},
        {"jumphud_maxspeedo_rgba_sel", "0.0 1.0 0.0 1.0"}, {"jumphud_maxspeedo_rgba", "1.0 1.0 1.0 1.0"},
        {"jumphud_maxspeedo_hl", "0"}, {"jumphud_stamina", "0"}, {"jumphud_stamina_xys", "320 200 6"},
        {"jumphud_crosshair", "0"}, {"jumphud_crosshair_xys", "0 0 16"}, {"jumphud_crosshair_rgba", "1 1 1 1"},
        {"jumphud_drawkeys", "0"}, {"jumphud_drawkeys_rgba", "1 1 1 1"}, {"jumphud_drawkeys_xys", "316 236 8"},
        {"jumphud_drawangle", "0"}, {"jumphud_drawangle_xys", "320 200 8"}, {"jumphud_userinfo_name", "0"},
        {"jumphud_userinfo_name_xys", "0 235 8"}, {"jumphud_userinfo_map", "0"},
        {"jumphud_userinfo_map_xys", "0 245 8"}, {"jumphud_drawtimer", "0"}, {"jumphud_drawtimer_xys", "320 10 8"},
        {"jumphud_drawtimer_rgba", "1 1 1 1"}, {"jumphud_speedo_z", "0"}, {"jumphud_speedo_z_xys", "320 230 6"},
        {"jumphud_speedo_z_rgba", "1.0 1.0 1.0 1.0"}, {"jumphud_drawsurfparm", "0"},
        {"jumphud_drawsurfparm_xys", "320 230 8"}, {"jumphud_drawsurfparm_rgba", "1 1 1 1"}, {"jumphud_drawOB", "0"},
        {"jumphud_drawOB_xy", "320 180"}, {"cgaz_enabled", "1"}, {"cgaz_speed", "1"}, {"cgaz_trueness", "1"},
        {"cgaz_yh", "180 12"}, {"cgaz_rgbaNoAccel", ".25 .25 .25 .5"}, {"cgaz_rgbaPartialAccel", "0 1 0 .5"},
        {"cgaz_rgbaFullAccel", "0 .25 .25 .5"}, {"cgaz_rgbaTurnZone", "1 1 0 .5"}, {"snap_enabled", "1"},
        {"snap_speed", "340"}, {"snap_trueness", "0"}, {"snap_stamina", "0"}, {"snap_yh", "180 12"},
        {"snap_def_rgba", ".9 .5 .7 .7"}, {"snap_alt_rgba", ".05 .05 .05 .15"}, {"snap_hl_def_rgba", ".5 .7 .9 .7"},
        {"snap_hl_alt_rgba", ".5 .7 .9 .15"}, {"snap_45_def_rgba", ".5 .7 .9 .7"},
        {"snap_45_alt_rgba", ".05 .05 .05 .15"},
    };
    for (auto &v : vars) {
        SCOPED_TRACE(v[0]);
        const cvarEntry_t *e = Cvar_Find(v[0]);
        ASSERT_NE(e, nullptr);
        // The reset string and not the current value, because StartGame has already changed some
        // of these, such as jumphud_enabled and cgaz_enabled.
        EXPECT_STREQ(e->resetString, v[1]);
        // Both flags have to be set, so the result is compared with the whole mask; a plain truth
        // test would pass with one of them.
        EXPECT_EQ(e->flags & (CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED), CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED);
    }
    EXPECT_TRUE(Cvar_Find("snap_speed")->flags & CVAR_ROM);
    const char *help = Cvar_Find("jumphud_projection")->description;
    EXPECT_NE(strstr(help, "2 - Panini projection (breaks with jumphud_fov >= 360)"), nullptr) << help;
}

// Adds nothing to the fixture; it groups the tests of what the HUD can read from the module.
class HudWithoutValues : public HudScreen {};

TEST_F(HudWithoutValues, ANativeClientGameGivesTheHudNothing) {
    game = "vtmod";
    StartGame("0");
    // A native module has an entry point and a bytecode one has none. This makes sure that the
    // test really runs against native code.
    ASSERT_NE(cgameModule->entryPoint, nullptr);
    EXPECT_EQ(CL_CGamePlayerStatePeek(), nullptr);
    Cvar_Assign("jumphud_speedo", "1");
    // The crosshair needs no value of the player's, yet it must stay away too when there is no
    // state to read.
    Cvar_Assign("jumphud_crosshair", "1");
    EXPECT_EQ(DrawHud()->drawCount, 0);
}

TEST_F(HudWithoutValues, ATooSmallBytecodeModuleGivesTheHudNothing) {
    game = "vtmod";
    StartGame("1");
    ASSERT_EQ(cgameModule->entryPoint, nullptr);
    EXPECT_EQ(CL_CGamePlayerStatePeek(), nullptr);
    hudModuleView_t v;
    // v is not filled in beforehand, so the null pointers checked below have to be written by the
    // call.
    HUD_PeekModule(&v);
    EXPECT_EQ(v.time, nullptr);
    EXPECT_EQ(v.viewOrigin, nullptr);
    EXPECT_EQ(HUD_PeekClientInt(0, HUD_CLIENT_RUN_TIME_ADDRESS), nullptr);
    Cvar_Assign("jumphud_speedo", "1");
    EXPECT_EQ(DrawHud()->drawCount, 0);
}

TEST_F(HudWithoutValues, TheLayoutModuleReachesEveryRecord) {
    StartGame();
    hudModuleView_t v;
    HUD_PeekModule(&v);
    EXPECT_NE(v.ps, nullptr);
    EXPECT_NE(v.time, nullptr);
    EXPECT_NE(v.viewForward, nullptr);
    // 63 is the last client record and has to be reachable, whereas 64 and -1 just outside must be
    // refused below.
    EXPECT_NE(HUD_PeekClientInt(63, HUD_CLIENT_RUN_TIME_ADDRESS), nullptr);
    char name[80];
    EXPECT_TRUE(HUD_PeekClientName(63, name, sizeof(name)));
    EXPECT_FALSE(HUD_PeekClientName(64, name, sizeof(name)));
    EXPECT_EQ(HUD_PeekClientInt(-1, HUD_CLIENT_RUN_TIME_ADDRESS), nullptr);
    // The module keeps what the HUD reads: the frame's time, the view from the snapshot.
    playerState ps = Moving(0, 0);
    ps.origin[0] = 64;
    ps.viewangles[0] = 90; // looking straight down
    Feed(ps, 12345);
    HUD_PeekModule(&v);
    EXPECT_EQ(*v.time, 12345);
    EXPECT_EQ(v.ps->origin[0], 64);
    // The eye is the origin raised by the view height: 1000 + 38.
    EXPECT_EQ(v.viewOrigin[2], 1038);
    // A pitch of 90 points the view along -z. Sine and cosine in floats do not come out exact,
    // hence the tolerance.
    EXPECT_NEAR(v.viewForward[2], -1, 1e-5);
}

} // namespace
