// What the bundled bytecode interface and client game draw through our renderer: a menu and a HUD laid out
// on a 640 x 480 page and stretched to the window, their text from the character sheet. The text is read
// back from the frame record and a few pixels are pinned.
#include "renderer_fixture.h"

#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_keyevents.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "filesystem/fs_public.h"

#include <cmath>
#include <map>

using rtest::RendererTest;
using rtest::Rgb;

namespace {

class Bundled : public RendererTest {
  protected:
    // Each glyph row of the frame as text in x order, by its y, with the glyphs' size.
    struct row_t {
        std::string text;
        float x, width, height;
    };
    std::map<float, row_t> Rows(const reFrameRecord_t *f) {
        std::map<float, std::map<float, int>> byRow;
        std::map<float, row_t> rows;
        for (int i = 0; i < f->drawCount; i++) {
            const reDrawCall_t &d = f->draws[i];
            if (d.shader != clr.charSetShader)
                continue;
            byRow[d.y][d.x] = (int)std::lround(d.t1 * 16) * 16 + (int)std::lround(d.s1 * 16);
            rows[d.y].width = d.width, rows[d.y].height = d.height;
        }
        for (auto &[y, glyphs] : byRow) {
            rows[y].x = glyphs.begin()->first;
            for (auto &[x, ch] : glyphs)
                rows[y].text += (char)ch;
        }
        return rows;
    }
    const row_t *Find(const std::map<float, row_t> &rows, const std::string &text) {
        for (auto &[y, r] : rows)
            if (r.text == text)
                return &r;
        return nullptr;
    }
};

TEST_F(Bundled, TheMenuFillsTheWindowWithReadableText) {
    Start("+set r_mode -1 +set r_customWidth 1280 +set r_customHeight 1024");
    ASSERT_NE(View(), nullptr);
    ASSERT_EQ(View()->width, 1280);
    SCR_UpdateScreen();
    std::map<float, row_t> rows = Rows(View()->lastFrame);
    // Spaces draw nothing: the rows read without them.
    struct textCase_t {
        const char *text;
        float x, size; // on the page
    } cases[] = {
        {"VANTOR", 224, 32},          {"thebundledtestinterface", 164, 12}, {"Console:~orShift+Esc", 112, 12},
        {"Testmap:mapsvtest", 112, 12}, {"Join:connectADDRESS", 112, 12},    {"Leave:quit", 112, 12},
    };
    for (const textCase_t &c : cases) {
        SCOPED_TRACE(c.text);
        const row_t *r = Find(rows, c.text);
        ASSERT_NE(r, nullptr);
        EXPECT_FLOAT_EQ(r->x, c.x * 2);
        EXPECT_FLOAT_EQ(r->width, c.size * 2);
        EXPECT_FLOAT_EQ(r->height, c.size * 1024 / 480);
    }
    // The page's shade to the far corner, the gold band under the title, a gold title glyph's stem.
    EXPECT_EQ(Rgb(Pixel(1279, 1023)), "20,26,41");
    EXPECT_EQ(Rgb(Pixel(640, 386)), "204,153,38");
    int gold = 0;
    for (int x = 448; x < 512; x++)
        gold += Rgb(Pixel(x, 260)) == "255,204,51";
    EXPECT_GT(gold, 8) << "the V of the title";
}

TEST_F(Bundled, TheConnectionScreenNamesTheServer) {
    Start();
    V_strncpyz(cls.serverName, "example.net:27961", sizeof(cls.serverName));
    ASSERT_NE(clHooks.uiConnectScreen, nullptr);
    for (int overlay : {0, 1}) {
        SCOPED_TRACE(overlay ? "over the game" : "alone");
        re.frameStart(0);
        clHooks.uiConnectScreen(overlay);
        re.frameFinish(nullptr, nullptr);
        std::map<float, row_t> rows = Rows(View()->lastFrame);
        EXPECT_NE(Find(rows, "Connecting..."), nullptr);
        const row_t *name = Find(rows, "example.net:27961");
        ASSERT_NE(name, nullptr);
        EXPECT_FLOAT_EQ(name->x, 32);
        // Alone it covers the screen; over the game it leaves what is there.
        EXPECT_EQ(Rgb(Pixel(639, 479)), overlay ? "0,0,0" : "20,26,41");
    }
}

TEST_F(Bundled, TheClientGameDrawsAHudStretchedToTheWindow) {
    Start("+set r_mode -1 +set r_customWidth 1600 +set r_customHeight 900 +set vm_cgame 1");
    ASSERT_NE(View(), nullptr);
    pureServer = 0;
    Com_ResetErrorState();
    Cmd_Tokenize("cs 0 \\mapname\\svtest");
    CL_ConfigstringModified();
    ASSERT_EQ(StartCGame(), "");
    ASSERT_NE(cgameModule, nullptr);
    clientPhase.state = PHASE_INGAME;
    re.frameStart(0);
    ASSERT_EQ(DropOf([] { CL_CGameDrawFrame(0); }), "");
    re.frameFinish(nullptr, nullptr);
    std::map<float, row_t> rows = Rows(View()->lastFrame);
    const float sx = 1600 / 640.0f, sy = 900 / 480.0f;
    struct textCase_t {
        const char *text;
        float x, size;
    } cases[] = {{"VANTORtestgame", 16, 16}, {"+", 312, 16}, {"snapshots0console:~", 16, 12}};
    for (const textCase_t &c : cases) {
        SCOPED_TRACE(c.text);
        const row_t *r = Find(rows, c.text);
        ASSERT_NE(r, nullptr);
        EXPECT_FLOAT_EQ(r->x, c.x * sx);
        EXPECT_FLOAT_EQ(r->width, c.size * sx);
        EXPECT_FLOAT_EQ(r->height, c.size * sy);
    }
    // The bar along the bottom, to the window's corner; the world above it is not drawn.
    EXPECT_EQ(Rgb(Pixel(1599, 899)), "21,25,41");
    EXPECT_EQ(Rgb(Pixel(800, 600)), "0,0,0");
    CL_StopCGame();
}

// Every picture the engine asks for by name is in the bundled content, and none is drawn as the missing
// picture's grey and white check.
TEST_F(Bundled, EveryPictureTheEngineAsksForIsInTheContent) {
    Start();
    ASSERT_NE(View(), nullptr);
    std::vector<std::string> names = {"console", "white", "gfx/2d/bigchars"};
    for (char c = 'a'; c <= 'j'; c++)
        names.push_back(std::string("gfx/2d/crosshair") + c);
    re.frameStart(0);
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_GT(FS_FOpenFileRead((names[i] + ".tga").c_str(), nullptr, false), 0);
        re.drawStretched((float)(i % 7) * 90 + 5, (float)(i / 7) * 90 + 5, 80, 80, 0, 0, 1, 1,
                         re.shaderHandle(names[i].c_str()));
    }
    re.frameFinish(nullptr, nullptr);
    rtest::Shot(View(), "engine-pictures");
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        int grey = 0, lit = 0;
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < 80; x++) {
                const uint8_t *p = Pixel((int)(i % 7) * 90 + 5 + x, (int)(i / 7) * 90 + 5 + y);
                grey += Rgb(p) == "128,128,128";
                lit += p[0] + p[1] + p[2] > 0;
            }
        EXPECT_EQ(grey, 0) << "the check's grey";
        EXPECT_GT(lit, 20) << "something drawn";
    }
    // The crosshair of the movement HUD is one of them.
    EXPECT_EQ(re.shaderHandle("gfx/2d/crosshaira"), re.shaderHandle("GFX/2D/crosshairA"));
}

// The console over the bundled content: its own background, a plain one that white text reads on, and
// nothing of the missing picture's grey and white check.
TEST_F(Bundled, TheConsoleHasAPlainBackgroundTheTextReadsOn) {
    Start();
    ASSERT_NE(View(), nullptr);
    Key_SetCatcherMask(0);
    clientPhase.state = PHASE_OFFLINE;
    StopCapture(); // prints reach the console only without the capture
    for (int i = 0; i < 30; i++)
        Com_Print("a line of the console, number %d\n", i);
    re.frameStart(0);
    Con_DrawOverlay(); // offline with no menu: the whole screen
    re.frameFinish(nullptr, nullptr);
    rtest::Shot(View(), "console");
    std::map<std::string, int> colours;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            colours[Rgb(Pixel(x, y))]++;
    EXPECT_EQ(colours["128,128,128"], 0) << "the check's grey";
    // Dark under the white text nearly everywhere.
    int dark = 0;
    for (auto &[colour, n] : colours) {
        int rgb[3];
        ASSERT_EQ(sscanf(colour.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]), 3);
        dark += rgb[0] + rgb[1] + rgb[2] < 3 * 80 ? n : 0;
    }
    EXPECT_GT(dark, 640 * 480 * 3 / 4);
    EXPECT_GT(colours["255,255,255"], 1000) << "the white text";
}

} // namespace
