// Pictures the content ships, through our renderer: TGA, PNG and JPEG files
// found by the name the content gives whatever extension it names, and
// shader scripts whose image stages are drawn with their blend and clamp.
#include "renderer_fixture.h"
#include "client/cl_jpeg.h"
#include "client/cl_renderer.h"

#include "zipwriter.h"

#include "../../vt_jpegfile.h"
#include "../../vt_picturefile.h"

#include <filesystem>

using rtest::RendererTest;
using rtest::Rgb;

namespace {

class Pictures : public RendererTest {
  protected:
    // Written before the engine starts: the renderer reads the scripts as it starts.
    void Put(const std::string &name, const std::vector<uint8_t> &data) {
        std::filesystem::create_directories(std::filesystem::path(HomeFile(name)).parent_path());
        std::ofstream(HomeFile(name), std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
    }
    void Put(const std::string &name, const std::string &text) { Put(name, std::vector<uint8_t>(text.begin(), text.end())); }
    static std::vector<uint8_t> Solid(int w, int h, std::initializer_list<uint8_t> rgba) {
        std::vector<uint8_t> p;
        for (int i = 0; i < w * h; i++)
            p.insert(p.end(), rgba);
        return p;
    }
    static std::vector<uint8_t> Tga(int w, int h, const std::vector<uint8_t> &rgba) {
        return VT_TgaFile(VT_TGA_TRUE, true, 32, false, w, h, rgba);
    }
    std::vector<uint8_t> Jpeg(uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> image(8 * 8 * 3);
        for (size_t i = 0; i < image.size(); i += 3)
            image[i] = r, image[i + 1] = g, image[i + 2] = b;
        std::vector<uint8_t> out(8 * 8 * 4 + 4096);
        out.resize((size_t)CL_JPEGToBuffer(out.data(), (int)out.size(), 100, 8, 8, image.data(), 0));
        return out;
    }
    void Background(float r, float g, float b) {
        float rgba[4] = {r, g, b, 1};
        re.drawColour(rgba);
        re.drawStretched(0, 0, 640, 480, 0, 0, 1, 1, clr.whiteShader);
        re.drawColour(nullptr);
    }
};

// Within a few steps of a colour (JPEG is lossy).
bool Near(const uint8_t *p, const char *want) {
    int r = 0, g = 0, b = 0;
    sscanf(want, "%d,%d,%d", &r, &g, &b);
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
}

TEST_F(Pictures, ANameFindsItsPictureWhateverExtensionItNames) {
    Put("pics/t.tga", Tga(2, 2, Solid(2, 2, {10, 200, 30, 255})));
    Put("pics/p.png", VT_PngFile(2, 2, Solid(2, 2, {40, 50, 220, 255})));
    Put("pics/j.jpg", Jpeg(250, 120, 0));
    Put("pics/both.tga", Tga(1, 1, Solid(1, 1, {1, 2, 3, 255})));
    Put("pics/both.jpg", Jpeg(0, 250, 250));
    Start();
    struct nameCase_t {
        const char *name, *rgb;
    } cases[] = {
        {"pics/t.tga", "10,200,30"}, {"pics/t", "10,200,30"},     {"pics/t.jpg", "10,200,30"},
        {"pics/p.tga", "40,50,220"}, {"pics/p.png", "40,50,220"}, {"pics/j.tga", "250,120,0"},
        {"pics/j", "250,120,0"},     {"pics/both.jpg", "0,250,250"}, {"pics/both.tga", "1,2,3"},
        {"pics/both", "1,2,3"},
    };
    re.frameStart(0);
    float x = 0;
    for (const nameCase_t &c : cases) {
        re.drawStretched(x, 0, 10, 10, 0, 0, 1, 1, re.shaderHandle(c.name));
        x += 10;
    }
    re.frameFinish(nullptr, nullptr);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_TRUE(Near(Pixel((int)i * 10 + 5, 5), cases[i].rgb))
            << cases[i].name << ": " << Rgb(Pixel((int)i * 10 + 5, 5)) << ", not " << cases[i].rgb;
}

TEST_F(Pictures, ABrokenOrMissingPictureIsTheCheckWithAWarning) {
    std::vector<uint8_t> cut = Tga(4, 4, Solid(4, 4, {9, 9, 9, 255}));
    cut.resize(cut.size() - 3);
    Put("pics/cut.tga", cut);
    Put("pics/huge.png", VT_PngFile(4097, 1, Solid(4097, 1, {9, 9, 9, 255})));
    Start("+set developer 1");
    Output();
    re.frameStart(0);
    re.drawStretched(0, 0, 16, 16, 0, 0, 1, 1, re.shaderHandle("pics/cut"));
    re.drawStretched(20, 0, 16, 16, 0, 0, 1, 1, re.shaderHandle("pics/huge"));
    re.frameFinish(nullptr, nullptr);
    std::string out = Output();
    EXPECT_NE(out.find("WARNING: pics/cut.tga (4 x 4): TGA file ends before its 4 x 4 pixels"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: pics/huge.png (4097 x 1): larger than 4096 x 4096"), std::string::npos) << out;
    // The grey and white check of a missing picture, in both.
    for (int x : {0, 20}) {
        EXPECT_EQ(Rgb(Pixel(x + 1, 1)), "255,255,255");
        EXPECT_EQ(Rgb(Pixel(x + 1, 9)), "128,128,128");
    }
}

TEST_F(Pictures, AScriptDrawsItsImageStagesWithTheirBlendTestAndClamp) {
    // Two texels: nearly opaque and mostly clear; a ramp of blue then green.
    Put("pics/two.tga", Tga(2, 1, {100, 50, 0, 200, 100, 50, 0, 60}));
    Put("pics/ramp.png", VT_PngFile(2, 1, {0, 0, 255, 255, 0, 255, 0, 255}));
    Put("scripts/menu.shader", R"(
menu/add { { map pics/two.tga
	blendFunc GL_ONE GL_ONE } }
menu/opaque { nopicmip { map $lightmap } { map pics/two } }
menu/layers { { map pics/two } { map pics/ramp } { map pics/two
	blendFunc add } }
menu/identity { { map pics/two
	rgbGen identity } }
menu/half { { map $whiteimage
	rgbGen const ( 0 0 1 )
	alphaGen const 0.5
	blendFunc blend } }
menu/cut { { map pics/two.tga
	blendFunc blend
	alphaFunc GE128 } }
menu/filter { { map pics/two.tga
	blendFunc filter } }
menu/edge.tga { { clampMap pics/ramp.tga } }
)");
    Put("scripts/broken.shader", "menu/late { { map pics/ramp");
    Start();
    std::string out = Output();
    EXPECT_NE(out.find("WARNING: scripts/broken.shader is malformed"), std::string::npos) << out;
    re.frameStart(0);
    Background(200 / 255.0f, 0, 0);
    const char *names[] = {"pics/two", "menu/add", "menu/opaque", "menu/cut", "menu/filter"};
    for (int i = 0; i < 5; i++)
        re.drawStretched((float)i * 20, 0, 20, 10, 0, 0, 1, 1, re.shaderHandle(names[i]));
    float tint[4] = {0.5f, 1, 1, 0.25f};
    re.drawColour(tint);
    re.drawStretched(100, 0, 20, 10, 0, 0, 1, 1, re.shaderHandle("menu/opaque"));
    re.drawColour(nullptr);
    // Twice across the ramp: repeating for the plain picture, held at its edge for the clamped one.
    re.drawStretched(0, 20, 40, 10, 0, 0, 2, 1, re.shaderHandle("pics/ramp"));
    re.drawStretched(0, 40, 40, 10, 0, 0, 2, 1, re.shaderHandle("menu/edge"));
    // Stages in order: the texel, the ramp over it, the texel added to the ramp.
    re.drawStretched(0, 60, 20, 10, 0, 0, 1, 1, re.shaderHandle("menu/layers"));
    // A stage's own colour and alpha, whatever the colour in force.
    re.drawColour(tint);
    re.drawStretched(20, 60, 20, 10, 0, 0, 1, 1, re.shaderHandle("menu/identity"));
    re.drawStretched(40, 60, 20, 10, 0, 0, 1, 1, re.shaderHandle("menu/half"));
    re.drawColour(nullptr);
    re.frameFinish(nullptr, nullptr);
    struct pixelCase_t {
        const char *what;
        int x, y;
        const char *rgb;
    } cases[] = {
        {"no script: blended by alpha", 5, 5, "122,39,0"},
        {"no script, mostly clear", 15, 5, "176,12,0"},
        {"added", 25, 5, "255,50,0"},
        {"added, whatever its alpha", 35, 5, "255,50,0"},
        {"no blend: the texel alone", 45, 5, "100,50,0"},
        {"no blend, mostly clear", 55, 5, "100,50,0"},
        {"passing the alpha test, blended", 65, 5, "122,39,0"},
        {"failing it: nothing drawn", 75, 5, "200,0,0"},
        {"a filter multiplies", 85, 5, "78,0,0"},
        {"no blend, tinted: the colour multiplied in, its alpha ignored", 105, 5, "50,50,0"},
        {"repeating", 5, 25, "0,0,255"},
        {"repeating, second time", 25, 25, "0,0,255"},
        {"clamped", 5, 45, "0,0,255"},
        {"clamped, past the edge", 25, 45, "0,255,0"},
        {"clamped, far past", 35, 45, "0,255,0"},
        {"three stages in order: replaced, then added", 5, 65, "100,50,255"},
        {"three stages in order, second texel", 15, 65, "100,255,0"},
        {"rgbGen identity: the texel, not the tint", 25, 65, "100,50,0"},
        {"a constant colour at a constant alpha, blended over the red", 45, 65, "100,0,128"},
    };
    for (const pixelCase_t &c : cases)
        EXPECT_EQ(Rgb(Pixel(c.x, c.y)), c.rgb) << c.what;
}

// Content without the engine's own art: the console's background is a plain dark fill and the character
// sheet the built-in glyphs; neither is the check a missing picture is.
TEST_F(Pictures, TheEnginesOwnArtHasStandInsWhereTheContentHasNone) {
    const std::string base = VT_TestTempDir("vt-re-bare");
    ASSERT_FALSE(base.empty());
    std::filesystem::create_directories(base + "/vtmod");
    for (const auto &entry : std::filesystem::directory_iterator(VT_BINARY_DIR "/content/vtmod")) {
        const std::string name = entry.path().filename().string();
        if (name != "gfx" && name != "console.tga" && name != "white.tga")
            std::filesystem::create_symlink(entry.path(), base + "/vtmod/" + name);
    }
    StartCapture();
    Com_Startup(strdup(CommandLine("", base.c_str()).c_str()));
    ASSERT_NE(View(), nullptr);
    re.frameStart(0);
    re.drawStretched(0, 0, 40, 40, 0, 0, 1, 1, clr.consoleShader);
    re.drawStretched(40, 0, 40, 40, 0, 0, 1, 1, re.shaderHandle("gfx/2d/crosshaira"));
    const float s = (float)('A' & 15) / 16, t = (float)('A' >> 4) / 16;
    re.drawStretched(80, 0, 16, 16, s, t, s + 1.0f / 16, t + 1.0f / 16, clr.charSetShader);
    re.frameFinish(nullptr, nullptr);
    for (int y = 0; y < 40; y += 13)
        for (int x = 0; x < 40; x += 13)
            EXPECT_EQ(Rgb(Pixel(x, y)), "16,20,32") << x << "," << y;
    // A picture the content lacks that is not the engine's own background is the check, as always.
    EXPECT_EQ(Rgb(Pixel(41, 1)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(61, 1)), "128,128,128");
    int lit = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 80; x < 96; x++)
            lit += Rgb(Pixel(x, y)) == "255,255,255";
    EXPECT_GT(lit, 20) << "the built-in A";
}

} // namespace

namespace {

// A solid 32-bit TGA coded as runs of 128 texels: 4096 x 4096 in 640 KB.
std::string SolidRunTga(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::string t(18, '\0');
    t[2] = 10;
    t[12] = (char)(w & 255), t[13] = (char)(w >> 8), t[14] = (char)(h & 255), t[15] = (char)(h >> 8);
    t[16] = 32;
    t[17] = 8;
    for (int64_t left = (int64_t)w * h; left > 0; left -= 128) {
        const int run = (int)std::min<int64_t>(left, 128);
        t += (char)(0x80 | (run - 1));
        t += {(char)b, (char)g, (char)r, (char)255};
    }
    return t;
}

} // namespace

// The pictures of one game share a budget: honest content loads whole, and a package whose pictures go
// past it gets them halved until they fit what is left, with one line naming the package.
TEST_F(Pictures, PicturesShareABudgetAndPastItAreScaledDownWithALineNamingThePackage) {
    std::vector<zipw::Entry> heavy;
    for (int i = 0; i < 8; i++)
        heavy.push_back(zipw::Entry("heavy/p" + std::to_string(i) + ".tga", SolidRunTga(4096, 4096, 30, 140, 220)));
    ASSERT_TRUE(zipw::WriteFile(HomeFile("zheavy.pkv"), zipw::Build(heavy)));
    for (int i = 0; i < 4; i++)
        Put("honest/h" + std::to_string(i) + ".tga", Tga(512, 512, Solid(512, 512, {200, 10, 10, 255})));
    Start();
    Output();
    const int64_t before = View()->pictureBytes;
    for (int i = 0; i < 4; i++) {
        int w = 0, h = 0;
        ASSERT_TRUE(View()->pictureSize(re.shaderHandle(("honest/h" + std::to_string(i)).c_str()), &w, &h));
        EXPECT_EQ(w, 512);
        EXPECT_EQ(h, 512);
    }
    EXPECT_EQ(View()->pictureBytes, before + 4 * 512 * 512 * 4);
    EXPECT_EQ(Output().find("budget"), std::string::npos);

    int whole = 0, scaled = 0, last = 0;
    for (int i = 0; i < 8; i++) {
        last = re.shaderHandle(("heavy/p" + std::to_string(i)).c_str());
        int w = 0, h = 0;
        ASSERT_TRUE(View()->pictureSize(last, &w, &h));
        EXPECT_EQ(w, h);
        whole += w == 4096;
        scaled += w < 4096 && w >= 16;
    }
    const int64_t budget = (int64_t)256 << 20;
    EXPECT_LE(View()->pictureBytes, budget);
    EXPECT_EQ(whole, 3);
    EXPECT_GE(scaled, 4);
    std::string out = Output();
    const std::string said = "WARNING: pictures are over their budget of 256 MB: those of vtmod/zheavy are cut down from "
                             "here on (heavy/p3.tga, 4096 x 4096, scaled to 2048 x 2048)";
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find("budget", out.find(said) + said.size()), std::string::npos) << "one line for the package";
    // What is left of a scaled picture is the picture.
    re.frameStart(0);
    re.drawStretched(0, 0, 64, 64, 0, 0, 1, 1, last);
    re.frameFinish(nullptr, nullptr);
    EXPECT_EQ(Rgb(Pixel(10, 10)), "30,140,220");
}
