// A menu as content authors make them, from a package of our own: a background picture tinted by its
// shader under two moving stages and a logo, a bar of $whiteimage made black by its shader, and small
// dark labels. Drawn through the renderer calls an interface makes; set VT_SHOT_DIR to look at it.
#include "renderer_fixture.h"
#include "client/cl_renderer.h"

#include "../../vt_picturefile.h"
#include "zipwriter.h"

#include <cmath>
#include <map>
#include <unistd.h>

using rtest::RendererTest;
using rtest::Rgb;

namespace {

constexpr float TINT[3] = {0.63f, 0.67f, 0.80f};
constexpr int BACK_GREY = 192, LINE_GREY = 160;

std::string Tga(int w, int h, const std::vector<uint8_t> &rgba) {
    std::vector<uint8_t> f = VT_TgaFile(VT_TGA_TRUE, false, 32, false, w, h, rgba);
    return std::string(f.begin(), f.end());
}

// 64 x 64 grey with darker lines every 16 texels.
std::string BackPicture() {
    std::vector<uint8_t> p;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t v = x % 16 == 0 || y % 16 == 0 ? LINE_GREY : BACK_GREY;
            p.insert(p.end(), {v, v, v, 255});
        }
    return Tga(64, 64, p);
}

// Faint blue blobs on black, added over the background.
std::string MistPicture() {
    std::vector<uint8_t> p;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float d = std::hypot((float)(x - 20), (float)(y - 40));
            uint8_t v = d < 10 ? (uint8_t)(30 - 3 * d) : 0;
            p.insert(p.end(), {(uint8_t)(v / 2), (uint8_t)(v / 2), v, 255});
        }
    return Tga(64, 64, p);
}

// A pale ring with a gap, so that turning shows, on clear texels.
std::string RingPicture() {
    std::vector<uint8_t> p;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            float d = std::hypot((float)x - 63.5f, (float)y - 63.5f);
            bool lit = d > 40 && d < 48 && !(x > 64 && y < 64);
            p.insert(p.end(), {230, 230, 255, (uint8_t)(lit ? 90 : 0)});
        }
    return Tga(128, 128, p);
}

// A gold logo with a clear border, drawn held at its edges.
std::string LogoPicture() {
    std::vector<uint8_t> p;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++) {
            bool inside = x > 0 && x < 63 && y > 0 && y < 15;
            bool stripe = (x / 4) % 2 == 0;
            p.insert(p.end(), {(uint8_t)(stripe ? 230 : 200), (uint8_t)(stripe ? 180 : 140), 40,
                               (uint8_t)(inside ? 255 : 0)});
        }
    return Tga(64, 16, p);
}

const char *const MENU_SHADERS = R"(// the menu's art
menuback
{
	nopicmip
	nomipmaps
	{
		map menu/art/back.tga
		rgbGen const ( 0.63 0.67 0.80 )
	}
	{
		map menu/art/mist.tga
		blendFunc GL_ONE GL_ONE
		tcMod scale 3 2
		tcMod scroll 0.03 0.01
	}
	{
		map menu/art/ring.tga
		blendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		tcMod rotate 12
	}
	{
		clampMap menu/art/logo.tga
		blendFunc blend
		rgbGen identity
		tcMod transform 2 0 0 8 -0.5 -0.4
	}
}

menu/bar
{
	nopicmip
	{
		map $whiteimage
		rgbGen const ( 0 0 0 )
	}
}
)";

class Menu : public RendererTest {
  protected:
    int back = 0, bar = 0;
    void SetUp() override {
        RendererTest::SetUp();
        ASSERT_TRUE(zipw::WriteFile(HomeFile("menuart.pkv"),
                                    zipw::Build({zipw::Entry("scripts/menu.shader", MENU_SHADERS),
                                                 zipw::Entry("menu/art/back.tga", BackPicture()),
                                                 zipw::Entry("menu/art/mist.tga", MistPicture()),
                                                 zipw::Entry("menu/art/ring.tga", RingPicture()),
                                                 zipw::Entry("menu/art/logo.tga", LogoPicture())})));
        Start();
        ASSERT_NE(View(), nullptr);
        back = re.shaderHandle("menuback");
        bar = re.shaderHandle("menu/bar");
    }
    void Text(float x, float y, float size, const float *colour, const char *text) {
        re.drawColour(colour);
        for (; *text; text++, x += size) {
            int ch = (unsigned char)*text;
            float s = (float)(ch & 15) / 16, t = (float)(ch >> 4) / 16;
            re.drawStretched(x, y, size, size, s, t, s + 1.0f / 16, t + 1.0f / 16, clr.charSetShader);
        }
        re.drawColour(nullptr);
    }
    void Frame() {
        static const float darkRed[4] = {0.5f, 0, 0, 1}, darkBlue[4] = {0, 0, 0.5f, 1};
        re.frameStart(0);
        re.drawColour(nullptr);
        re.drawStretched(0, 0, 640, 480, 0, 0, 1, 1, back);
        re.drawStretched(0, 440, 640, 40, 0, 0, 1, 1, bar);
        Text(40, 300, 8, darkRed, "SINGLE PLAYER");
        Text(40, 316, 8, darkBlue, "MULTIPLAYER");
        Text(40, 456, 8, nullptr, "BACK");
        re.frameFinish(nullptr, nullptr);
    }
    // How many pixels of the rectangle have each colour.
    std::map<std::string, int> Colours(int x0, int y0, int x1, int y1) {
        std::map<std::string, int> counts;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                counts[Rgb(Pixel(x, y))]++;
        return counts;
    }
};

TEST_F(Menu, TheBackgroundIsTintedUnderItsStagesAndTheBarIsBlack) {
    Cvar_Store("timescale", "0", true); // the clock of every stage held at 0
    Frame();
    rtest::Shot(View(), "menu");
    // The background's commonest colour is its grey under the shader's tint.
    std::map<std::string, int> colours = Colours(0, 0, 640, 440);
    auto commonest = std::max_element(colours.begin(), colours.end(),
                                      [](const auto &a, const auto &b) { return a.second < b.second; });
    int rgb[3];
    ASSERT_EQ(sscanf(commonest->first.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]), 3);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(rgb[c], BACK_GREY * TINT[c], 1.0) << "channel " << c;
    EXPECT_GT(commonest->second, 640 * 440 / 2);
    // The grid lines are tinted too, the mist adds to the background, the ring blends over it.
    EXPECT_GT(colours[Rgb(Pixel(0, 0))], 0);
    EXPECT_NEAR(Pixel(0, 0)[2], LINE_GREY * TINT[2], 1.0) << Rgb(Pixel(0, 0));
    // No missing picture anywhere: none of the check's grey.
    EXPECT_EQ(colours["128,128,128"], 0);
    // The bar is black wherever its text is not.
    std::map<std::string, int> barColours = Colours(0, 440, 640, 480);
    EXPECT_EQ(barColours["0,0,0"] + barColours["255,255,255"], 640 * 40) << "only black and the white text";
    EXPECT_GT(barColours["255,255,255"], 0);
    // The logo's gold at the top, held inside its place; the labels in their own dark colours.
    EXPECT_EQ(Rgb(Pixel(320, 54)), "230,180,40");
    EXPECT_EQ(Rgb(Pixel(100, 30)), commonest->first) << "nothing of the logo repeats outside its place";
    int red = 0, blue = 0;
    for (auto &[colour, n] : Colours(40, 300, 200, 324))
        red += colour == "128,0,0" ? n : 0, blue += colour == "0,0,128" ? n : 0;
    EXPECT_GT(red, 50);
    EXPECT_GT(blue, 50);
}

// The moving stages follow the engine's clock: frames of the same draws come out differently as it runs,
// never as a stale copy of the last one.
TEST_F(Menu, MovingStagesFollowTheClock) {
    auto picture = [&] {
        const reTestView_t *v = View();
        return std::vector<uint8_t>(v->pixels, v->pixels + (size_t)v->width * v->height * 4);
    };
    Frame();
    const std::vector<uint8_t> first = picture();
    bool moved = false;
    for (int i = 0; i < 200 && !moved; i++) { // the ring turns 12 degrees a second: a few frames show it
        usleep(50 * 1000);
        Frame();
        moved = picture() != first;
    }
    EXPECT_TRUE(moved);
    rtest::Shot(View(), "menu-later");
}

// A frame drawn after another ends as on a cleared screen, whether its draws move with the clock or not.
TEST_F(Menu, AFrameWithMovingStagesEndsAsOnAClearedScreen) {
    Cvar_Store("timescale", "0", true);
    auto picture = [&] {
        const reTestView_t *v = View();
        return std::vector<uint8_t>(v->pixels, v->pixels + (size_t)v->width * v->height * 4);
    };
    enum op_t { STILL, MOVING };
    auto frame = [&](const std::vector<op_t> &ops) {
        re.frameStart(0);
        for (op_t op : ops)
            re.drawStretched(op == STILL ? 0 : 100, op == STILL ? 440 : 0, op == STILL ? 640 : 400, op == STILL ? 40 : 300,
                             0, 0, 1, 1, op == STILL ? bar : back);
        re.frameFinish(nullptr, nullptr);
    };
    auto fresh = [&](const std::vector<op_t> &ops) {
        frame({});
        frame(ops);
        return picture();
    };
    struct {
        const char *what;
        std::vector<op_t> before, frame;
    } cases[] = {
        {"a moving draw after the same still ones", {STILL, STILL}, {STILL, STILL, MOVING}},
        {"the same moving frame again", {STILL, MOVING}, {STILL, MOVING}},
        {"still draws after a moving frame", {MOVING, STILL}, {STILL}},
        {"a moving draw under a still one", {STILL}, {MOVING, STILL}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> expected = fresh(c.frame);
        fresh(c.before);
        frame(c.frame);
        EXPECT_TRUE(picture() == expected) << c.what;
        frame(c.frame);
        EXPECT_TRUE(picture() == expected) << c.what << ", drawn a second time";
    }
}

} // namespace
