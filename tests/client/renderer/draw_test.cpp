// What our renderer draws: colours, stretched pictures from the file system
// and the JPEG import, text from the character sheet, raw cinematic frames;
// the frame record of the scene and query calls; screenshots and video frames.
#include "renderer_fixture.h"
#include "client/cl_connect.h"
#include "client/cl_jpeg.h"
#include "client/cl_renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include <zlib.h>

using rtest::RendererTest;
using rtest::Rgb;

namespace {

// The tests on this fixture call the renderer's function table directly: draws go between
// frameStart and frameFinish, then Pixel reads the finished picture and View()->lastFrame tells
// what was recorded. The coordinates in the tests count on the width checked here, 640, and on a
// height of 480.
class Drawn : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        // The base set-up has to come first, since Start launches the engine inside what it
        // prepares. A failed ASSERT in SetUp keeps the test body from running, so the bodies can
        // use View() without checking it.
        Start();
        ASSERT_NE(View(), nullptr);
        ASSERT_EQ(View()->width, 640);
    }
    // Sets the colour for the draws that follow, until the next colour call. The array is gone
    // when this returns, so the renderer has to take the four values during the call.
    void Colour(float r, float g, float b, float a) {
        float rgba[4] = {r, g, b, a};
        re.drawColour(rgba);
    }
};

TEST_F(Drawn, ColouredRectanglesCoverTheirPixelsAndBlend) {
    re.frameStart(0);
    Colour(1, 0, 0, 1);
    re.drawStretched(10, 20, 30, 40, 0, 0, 1, 1, clr.whiteShader);
    // This rectangle spans x 30 to 59 and the red one x 10 to 39, so they share columns 30 to 39.
    // Pixel 35 therefore shows the blend over red, and pixel 50 the blend over the black
    // background.
    Colour(0, 0, 1, 0.5f);
    re.drawStretched(30, 20, 30, 40, 0, 0, 1, 1, clr.whiteShader);
    // Without this the last rectangle would still be drawn in half transparent blue; a null colour
    // puts plain white back.
    re.drawColour(nullptr);
    re.drawStretched(100, 100, 1, 1, 0, 0, 1, 1, clr.whiteShader);
    re.frameFinish(nullptr, nullptr);

    EXPECT_EQ(Rgb(Pixel(10, 20)), "255,0,0");
    // The far corner of the red that blue does not touch: column 29 is the last before the blue
    // one, and row 59 the last of the rectangle, as 20 + 40 = 60 is already outside.
    EXPECT_EQ(Rgb(Pixel(29, 59)), "255,0,0");
    EXPECT_EQ(Rgb(Pixel(9, 20)), "0,0,0") << "left of the rectangle";
    EXPECT_EQ(Rgb(Pixel(10, 60)), "0,0,0") << "below it";
    // Half of 255 is 127.5, so the rounding shows: what is left of red ends at 127 and the added
    // blue at 128.
    EXPECT_EQ(Rgb(Pixel(35, 30)), "127,0,128") << "half blue over red";
    EXPECT_EQ(Rgb(Pixel(50, 30)), "0,0,128") << "half blue over black";
    EXPECT_EQ(Rgb(Pixel(100, 100)), "255,255,255") << "null colour is white";
    EXPECT_EQ(Rgb(Pixel(101, 100)), "0,0,0");

    const reFrameRecord_t *f = View()->lastFrame;
    // Fatal, because the entries below are read by index. Colour calls make no entry of their own;
    // the colour in force is stored with the draw, as draws[1].rgba shows.
    ASSERT_EQ(f->drawCount, 3);
    EXPECT_EQ(f->draws[0].kind, RE_DRAW_STRETCHED);
    EXPECT_EQ(f->draws[0].x, 10);
    EXPECT_EQ(f->draws[0].height, 40);
    EXPECT_EQ(f->draws[0].shader, clr.whiteShader);
    EXPECT_EQ(f->draws[1].rgba[3], 0.5f);
    // Calls are counted by the function's position in the table. The null colour counts like the
    // others, which makes three with the two Colour calls.
    EXPECT_EQ(f->calls[17], 3) << "drawColour";
    EXPECT_EQ(f->calls[18], 3) << "drawStretched";
}

TEST_F(Drawn, RectanglesOffTheScreenOrWithoutSizeDrawNothing) {
    re.frameStart(0);
    Colour(0, 1, 0, 1);
    // Clipping, not refusal: -50 + 60 = 10, so columns and rows 0 to 9 stay visible and pixel (10,
    // 10) is the first one outside.
    re.drawStretched(-50, -50, 60, 60, 0, 0, 1, 1, clr.whiteShader);
    // Reaches to 730 x 570 and has to be cut at the last pixel, (639, 479), rather than written
    // past the end of the picture.
    re.drawStretched(630, 470, 100, 100, 0, 0, 1, 1, clr.whiteShader);
    re.drawStretched(300, 300, 0, 10, 0, 0, 1, 1, clr.whiteShader);
    // Comparisons with NaN are false, so a plain test for a width of zero or less would let this
    // one through.
    re.drawStretched(300, 300, NAN, 10, 0, 0, 1, 1, clr.whiteShader);
    re.drawStretched(300, 300, 10, 10, 0, 0, 1, 1, 9999); // no such picture
    re.frameFinish(nullptr, nullptr);
    EXPECT_EQ(Rgb(Pixel(0, 0)), "0,255,0");
    EXPECT_EQ(Rgb(Pixel(9, 9)), "0,255,0");
    EXPECT_EQ(Rgb(Pixel(10, 10)), "0,0,0");
    EXPECT_EQ(Rgb(Pixel(639, 479)), "0,255,0");
    // One pixel answers for the three draws at (300, 300): no width, a NaN width and an unknown
    // handle must all leave it black.
    EXPECT_EQ(Rgb(Pixel(300, 300)), "0,0,0");
}

TEST_F(Drawn, TextComesFromTheCharacterSheet) {
    // The sheet is 16 x 16 cells; '_' fills only the bottom row of its cell.
    auto Char = [&](int ch, float x, float y, float size) {
        // The low four bits of the character give the column and the rest the row. '_' is 95 = 5 x
        // 16 + 15, so its cell starts at s = 15/16, t = 5/16.
        float s = (float)(ch & 15) / 16, t = (float)(ch >> 4) / 16;
        re.drawStretched(x, y, size, size, s, t, s + 1.0f / 16, t + 1.0f / 16, clr.charSetShader);
    };
    re.frameStart(0);
    Colour(1, 1, 0, 1);
    Char('_', 40, 40, 16);
    Char(' ', 60, 40, 16);
    Char('I', 80, 40, 16);
    re.frameFinish(nullptr, nullptr);
    // The cell covers x 40 to 55 and y 40 to 55. Its bottom row, 55, must be lit across the full
    // width, and row 41 near the top must be empty, which also shows that the sheet is not upside
    // down.
    for (int x = 40; x < 56; x++) {
        EXPECT_EQ(Rgb(Pixel(x, 55)), "255,255,0") << x;
        EXPECT_EQ(Rgb(Pixel(x, 41)), "0,0,0") << x;
    }
    // Looking at red is enough to find stray pixels, since the text colour is yellow and the
    // background black.
    int lit = 0;
    for (int y = 40; y < 56; y++)
        for (int x = 60; x < 76; x++)
            lit += Pixel(x, y)[0] != 0;
    EXPECT_EQ(lit, 0) << "a space draws nothing";
    // 'I' has a bar down the middle and nothing at its cell's edges.
    EXPECT_EQ(Rgb(Pixel(87, 48)), "255,255,0");
    EXPECT_EQ(Rgb(Pixel(80, 48)), "0,0,0");
}

TEST_F(Drawn, PicturesComeFromJpegFilesThroughTheFileSystem) {
    // 16 x 8: green left half, blue right half (rows bottom to top, as a read-back).
    std::vector<uint8_t> image(16 * 8 * 3);
    // The rows are all alike, so the picture looks the same whichever way up it is read; this test
    // is about the colours and the left and right halves.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t *p = &image[(y * 16 + x) * 3];
            p[0] = 0, p[1] = x < 8 ? 200 : 0, p[2] = x < 8 ? 0 : 200;
        }
    // Goes through the client's own JPEG writer, so the test needs no picture on disk. The file is
    // then asked for without its extension, and the renderer has to find the .jpg by itself.
    CL_SaveJPEGFile("gfx/test/halves.jpg", 95, 16, 8, image.data(), 0);
    int handle = re.shaderHandle("gfx/test/halves");
    ASSERT_GT(handle, 0);
    re.frameStart(0);
    re.drawColour(nullptr);
    // Ten times the picture's size, so the edge between the colours falls at x = 80. The samples
    // at 40 and 120 sit in the middle of the halves, away from smoothing at that edge.
    re.drawStretched(0, 0, 160, 80, 0, 0, 1, 1, handle);
    re.frameFinish(nullptr, nullptr);
    const uint8_t *left = Pixel(40, 40), *right = Pixel(120, 40);
    // JPEG loses some precision even at quality 95, hence a tolerance instead of exact values.
    EXPECT_NEAR(left[1], 200, 12);
    EXPECT_NEAR(left[2], 0, 12);
    EXPECT_NEAR(right[1], 0, 12);
    EXPECT_NEAR(right[2], 200, 12);
    // A missing picture is drawn as the grey and white check, never left out.
    int missing = re.shaderHandle("gfx/test/nothing");
    re.frameStart(0);
    re.drawStretched(0, 0, 80, 80, 0, 0, 1, 1, missing);
    re.frameFinish(nullptr, nullptr);
    // The two samples fall in different squares of the check. Their exact values also show that
    // the check is drawn untinted.
    EXPECT_EQ(Rgb(Pixel(5, 5)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(45, 5)), "128,128,128");
}

TEST_F(Drawn, AnUnusablePictureIsRefusedAloneAndDrawnAsTheCheck) {
    // A picture whose frame header claims 23170 x 23170: 2 GB of pixels from a few hundred bytes.
    std::vector<uint8_t> image(8 * 8 * 3, 100), file(8 * 8 * 4 + 4096);
    // The buffer starts larger than needed; the encoder returns how many bytes it used and the
    // file is cut to that.
    file.resize(CL_JPEGToBuffer(file.data(), (int)file.size(), 90, 8, 8, image.data(), 0));
    // Looks for the marker FF C0 of the frame header, starting after the two bytes that open the
    // file. Two length bytes and a precision byte follow the marker, then height and width, high
    // byte first, so they lie at i + 5 to i + 8; the loop's bound keeps those inside the file.
    for (size_t i = 2; i + 9 < file.size(); i++)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // 23170 is 90 x 256 + 130. At four bytes a pixel the claimed picture takes 2147395600
            // bytes, just below 2^31, so the size still fits a signed int and a check for overflow
            // alone would not stop it.
            file[i + 5] = file[i + 7] = 23170 >> 8;
            file[i + 6] = file[i + 8] = 23170 & 255;
            break;
        }
    FS_WriteFile("gfx/test/huge.jpg", file.data(), (int)file.size());
    int handle = 0;
    // DropOf gives the text of the error raised inside it, so an empty string means that the bad
    // picture did not end the session.
    EXPECT_EQ(DropOf([&] { handle = re.shaderHandle("gfx/test/huge"); }), "");
    EXPECT_NE(Output().find("LoadJPG: gfx/test/huge.jpg is 23170x23170, larger than the renderer's 4096 x 4096\n"),
              std::string::npos);
    // The refused picture still gets a handle of its own, which is what lets it be drawn as the
    // check below.
    ASSERT_GT(handle, 0);
    re.frameStart(0);
    re.drawStretched(0, 0, 80, 80, 0, 0, 1, 1, handle);
    re.frameFinish(nullptr, nullptr);
    EXPECT_EQ(Rgb(Pixel(5, 5)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(45, 5)), "128,128,128");
}

TEST_F(Drawn, AnErrorWhileTheModulesRestartEndsTheRestartNotTheClient) {
    // The native test interface fails its start while ui_failStart is set, as one from a broken package
    // would at every start: the restart that recovers from the next error fails in it.
    Run("set vm_ui 0");
    // Stays set across the error below, so the restart which follows that error runs into it.
    Run("set ui_failStart 1");
    Run("set logfile 2"); // a drop ends the print capture: what the recovery prints is read from the log
    Output();
    // The text must be that of the error raised here, not of the second failure inside the
    // recovery.
    EXPECT_EQ(DropOf([] { Com_RaiseError(ERROR_DROP, "the first error"); }), "the first error");
    std::string out = rtest::ReadFile(HomeFile("vconsole.log"));
    EXPECT_NE(out.find("ui: told to fail at start"), std::string::npos) << out;
    EXPECT_NE(out.find("The modules did not restart after the error; the client stays disconnected"),
              std::string::npos)
        << out;
    // If this stayed set, the client would go on counting as inside the first error, and later
    // ones could not be handled normally.
    EXPECT_FALSE(Com_ErrorInProgress());
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    // The failed restart must not replace the message that says what went wrong in the first
    // place.
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "the first error");
    // The client goes on drawing; with the interface mended a restart of the modules brings it back, and
    // a later error is recovered from as always.
    ASSERT_TRUE(CL_RendererLoaded());
    re.frameStart(0);
    Colour(0, 1, 0, 1);
    re.drawStretched(0, 0, 10, 10, 0, 0, 1, 1, clr.whiteShader);
    re.frameFinish(nullptr, nullptr);
    EXPECT_EQ(Rgb(Pixel(5, 5)), "0,255,0");
    // The drop ended the print capture, so it has to be started again before Output can show what
    // vid_restart prints.
    StartCapture();
    Run("set ui_failStart 0");
    Run("vid_restart");
    EXPECT_NE(Output().find("ui: start connecting"), std::string::npos);
    usleep(120000); // not a burst of quick errors
    // The log keeps growing and already holds the failure message of the first error. Reading only
    // what comes after this size makes the search for "did not restart" speak of the later error
    // alone.
    const size_t before = rtest::ReadFile(HomeFile("vconsole.log")).size();
    EXPECT_EQ(DropOf([] { Com_RaiseError(ERROR_DROP, "a later error"); }), "a later error");
    out = rtest::ReadFile(HomeFile("vconsole.log")).substr(before);
    EXPECT_EQ(out.find("did not restart"), std::string::npos) << out;
    EXPECT_NE(out.find("ui: start connecting"), std::string::npos) << out;
}

TEST_F(Drawn, RawCinematicFramesAreStretchedIntoTheirRectangle) {
    // Four bytes a pixel, top row first: red and green, then blue and white.
    const uint8_t frame[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    re.frameStart(0);
    // The 2 x 2 pixels are stretched to 40 x 40, so each covers 20 x 20. The samples lie five
    // pixels in from the rectangle's corners, and (140, 140) is the first pixel past it.
    re.drawRawImage(100, 100, 40, 40, 2, 2, frame, 0, 1);
    re.drawRawImage(0, 0, 40, 40, 0, 2, frame, 1, 1); // no columns: recorded, not drawn
    re.frameFinish(nullptr, nullptr);
    EXPECT_EQ(Rgb(Pixel(105, 105)), "255,0,0");
    EXPECT_EQ(Rgb(Pixel(135, 105)), "0,255,0");
    EXPECT_EQ(Rgb(Pixel(105, 135)), "0,0,255");
    EXPECT_EQ(Rgb(Pixel(135, 135)), "255,255,255");
    EXPECT_EQ(Rgb(Pixel(140, 140)), "0,0,0");
    EXPECT_EQ(Rgb(Pixel(5, 5)), "0,0,0");
    const reFrameRecord_t *f = View()->lastFrame;
    // Both calls are recorded, including the one without columns, while pixel (5, 5) above shows
    // that it put nothing on the screen.
    ASSERT_EQ(f->drawCount, 2);
    EXPECT_EQ(f->draws[0].kind, RE_DRAW_RAW);
    EXPECT_EQ(f->draws[1].shader, 1);
}

TEST_F(Drawn, HandlesAreOnePerNameAndQueriesAnswerConsistently) {
    int a = re.shaderHandle("gfx/2d/crosshaira"), b = re.shaderHandle("gfx/2d/crosshairb");
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    // Names are compared without regard to case, so this spelling must not make a second handle.
    EXPECT_EQ(re.shaderHandle("GFX/2D/CrosshairA"), a);
    // The handles of this call and of shaderHandle come from one set: the same name gives the same
    // number through either.
    EXPECT_EQ(re.namedHandleA("gfx/2d/crosshairb"), b);
    EXPECT_NE(re.namedHandleB("models/a.md3"), re.namedHandleC("models/b.skin"));
    // Handles of usable names are above 0, which leaves 0 free to answer a name that cannot be
    // used, be it empty or too long.
    EXPECT_EQ(re.shaderHandle(""), 0);
    EXPECT_EQ(re.shaderHandle(std::string(100, 'x').c_str()), 0) << "too long for a name";

    const rendererConfig_t *own = re.configRecord();
    // The client holds its own copy of the configuration; it must agree with the record the
    // renderer hands out.
    EXPECT_EQ(own->videoWidth, clRendererConfig.videoWidth);
    EXPECT_EQ(own->maxTextureSize, clRendererConfig.maxTextureSize);
    EXPECT_EQ(own->stereoOn, 0);

    const planeEq_t *planes = re.cullPlanes();
    for (int i = 0; i < 5; i++) // every point lies in front of each plane
        EXPECT_LE(planes[i].dist, 0.0f);
    // The results are filled with 9 beforehand, so that a zero afterwards can only have been
    // written by the query.
    float point[3] = {1, 2, 3}, a3[3] = {9, 9, 9}, b3[3] = {9, 9, 9}, c3[3] = {9, 9, 9};
    EXPECT_EQ(re.pointQuery(point, a3, b3, c3), 0);
    EXPECT_EQ(a3[0], 0);
    // Starts as "x" for the same reason: a query that finds no token must still leave an empty
    // string in the caller's buffer.
    char token[8] = "x";
    EXPECT_EQ(re.tokenQuery(token, sizeof(token)), 0);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(re.twoPointTest(point, point), 1);
}

TEST_F(Drawn, SceneCallsAreCountedInTheFrameRecordNotDrawn) {
    // A frame of its own first: the calls counted before it are the engine's start's.
    re.frameStart(0);
    re.frameFinish(nullptr, nullptr);
    re.frameStart(0);
    re.namedLoad("maps/test.bsp");
    re.noArgCall();
    uint8_t entity[256] = {};
    re.addEntity(entity, 0);
    re.addEntity(entity, 1);
    float verts[12 * 4] = {};
    // Three polygons of four vertices each in one call. The record adds up the polygons, not the
    // calls, so it must say 3.
    re.addPolygons(1, 4, verts, 3);
    float origin[3] = {};
    re.addPointLightA(origin, 100, 1, 1, 1);
    re.addLinearLight(origin, origin, 100, 1, 1, 1);
    uint8_t scene[512] = {};
    re.sceneDraw(scene);
    re.setCGameActive(1);
    re.frameFinish(nullptr, nullptr);
    const reFrameRecord_t *f = View()->lastFrame;
    EXPECT_EQ(f->entities, 2);
    EXPECT_EQ(f->polygons, 3);
    EXPECT_EQ(f->pointLights, 1);
    EXPECT_EQ(f->linearLights, 1);
    EXPECT_EQ(f->scenes, 1);
    EXPECT_STREQ(f->worldName, "maps/test.bsp");
    EXPECT_EQ(f->calls[9], 1);
    EXPECT_EQ(f->calls[36], 1);
    EXPECT_EQ(f->drawCount, 0);
    EXPECT_EQ(Rgb(Pixel(320, 240)), "0,0,0");
    // Copied out before the next frame brings a new record, so that the two numbers can be
    // compared.
    int frame = f->frameNumber;
    re.frameStart(0);
    re.frameFinish(nullptr, nullptr);
    EXPECT_EQ(View()->lastFrame->frameNumber, frame + 1);
    EXPECT_EQ(View()->lastFrame->entities, 0) << "each frame's record starts empty";
}

// A frame drawn again: only its draws from the first that differs from the last frame's reach the picture,
// which must end as it would on a cleared screen whatever came before.
struct drawOp_t {
    // DRAW is a stretched picture with its own colour, RAW a cinematic frame, and FIELD a second
    // frameStart in the middle of a frame, which uses none of the values below.
    enum { DRAW, RAW, FIELD } kind;
    float rgba[4];
    float x, y, w, h;
    int shader; // 0: white, 1: the character sheet, 2: a missing picture
};

// Draws frames from lists of operations and compares whole pictures. Fresh gives the reference
// picture, while Frame alone draws on top of whatever the renderer kept from the frame before.
class Redrawn : public Drawn {
  protected:
    // Indexed by drawOp_t::shader; filled in SetUp, as the handles exist only once the renderer
    // runs.
    int shaders[3] = {};
    void SetUp() override {
        Drawn::SetUp();
        shaders[0] = clr.whiteShader;
        shaders[1] = clr.charSetShader;
        shaders[2] = re.shaderHandle("gfx/test/missing");
    }
    void Op(const drawOp_t &op) {
        // The same pixels for every RAW operation, so two cinematic draws in the same place are
        // equal in content too.
        static const uint8_t movie[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
        if (op.kind == drawOp_t::FIELD) {
            re.frameStart(2);
        } else if (op.kind == drawOp_t::RAW) {
            re.drawRawImage((int)op.x, (int)op.y, (int)op.w, (int)op.h, 2, 2, movie, 0, 1);
        } else {
            re.drawColour(op.rgba);
            // Takes a part of the picture instead of the whole, so that the sampling does not
            // start at the picture's edge.
            re.drawStretched(op.x, op.y, op.w, op.h, 0.1f, 0.2f, 0.9f, 0.7f, shaders[op.shader]);
        }
    }
    // Leaves the frame open: the caller finishes it, or reads the picture halfway first. With
    // count = 2 just the first two operations are drawn.
    void Frame(const std::vector<drawOp_t> &ops, size_t count = SIZE_MAX) {
        re.frameStart(0);
        for (size_t i = 0; i < ops.size() && i < count; i++)
            Op(ops[i]);
    }
    // A copy, because later frames draw into the renderer's own pixels, and the pictures have to
    // be compared afterwards.
    std::vector<uint8_t> Picture() {
        const reTestView_t *v = View();
        return std::vector<uint8_t>(v->pixels, v->pixels + (size_t)v->width * v->height * 4);
    }
    // The picture of the frame after an empty one: drawn as it comes, onto a cleared screen.
    std::vector<uint8_t> Fresh(const std::vector<drawOp_t> &ops) {
        // An empty frame has no draw in common with the next one, so nothing of ops can be taken
        // as already on the screen.
        Frame({});
        re.frameFinish(nullptr, nullptr);
        Frame(ops);
        re.frameFinish(nullptr, nullptr);
        return Picture();
    }
};

TEST_F(Redrawn, AFrameEndsAsOnAClearedScreenWhateverCameBefore) {
    // The list mixes opaque and transparent draws on purpose. glass has an alpha of 0.4, so
    // drawing it a second time without restoring what lay below would make it denser and fail the
    // comparison; moved differs from it by a single pixel in x.
    const drawOp_t back = {drawOp_t::DRAW, {0.2f, 0.3f, 0.9f, 1}, 0, 0, 640, 480, 0},
                   text = {drawOp_t::DRAW, {1, 0.8f, 0.2f, 1}, 40.5f, 30, 200, 200, 1},
                   glass = {drawOp_t::DRAW, {1, 1, 1, 0.4f}, 100, 80, 300, 250, 2},
                   moved = {drawOp_t::DRAW, {1, 1, 1, 0.4f}, 101, 80, 300, 250, 2},
                   red = {drawOp_t::DRAW, {1, 0, 0, 1}, 500, 400, 50, 50, 0},
                   raw = {drawOp_t::RAW, {}, 200, 200, 64, 64, 0}, field = {drawOp_t::FIELD, {}, 0, 0, 0, 0, 0};
    const std::vector<drawOp_t> a = {back, text, glass, red};
    // before is the frame the renderer remembers when frame is drawn; the result may depend on
    // frame alone.
    struct {
        const char *what;
        std::vector<drawOp_t> before, frame;
    } cases[] = {
        {"the same frame again", a, a},
        {"a frame with its last draw left out", a, {back, text, glass}},
        {"a frame with one more draw", {back, text, glass}, a},
        {"a frame whose middle draw moved", a, {back, text, moved, red}},
        {"a frame whose first draw differs", a, {red, text, glass, red}},
        {"an empty frame", a, {}},
        {"the same frame after one with a cinematic", {back, raw, text, glass, red}, a},
        {"a frame with a cinematic after the same one", {back, raw, text}, {back, raw, text}},
        {"the same frame after two fields", {back, text, field, glass}, a},
        {"a second field after the same draws", a, {back, text, field, glass, red}},
    };
    for (const auto &c : cases) {
        // The reference has to be made first: Fresh(c.before) must be the last thing drawn ahead
        // of the frame under test.
        std::vector<uint8_t> expected = Fresh(c.frame);
        Fresh(c.before);
        Frame(c.frame);
        re.frameFinish(nullptr, nullptr);
        EXPECT_TRUE(Picture() == expected) << c.what;
        // The record counts the draws that were asked for, even where an unchanged one need not
        // reach the picture again. A FIELD is no draw, so it is left out of the sum.
        EXPECT_EQ(View()->lastFrame->drawCount, (int)std::count_if(c.frame.begin(), c.frame.end(), [](const drawOp_t &o) {
                      return o.kind != drawOp_t::FIELD;
                  })) << c.what;
        // And once more, now that the frame before is this one.
        Frame(c.frame);
        re.frameFinish(nullptr, nullptr);
        EXPECT_TRUE(Picture() == expected) << c.what << ", drawn a second time";
    }

    // Drawing between frames lands on the finished picture; the next frame starts from a cleared one.
    std::vector<uint8_t> expected = Fresh(a);
    Op(red);
    EXPECT_EQ(Rgb(Pixel(520, 420)), "255,0,0");
    Op({drawOp_t::DRAW, {0, 1, 0, 1}, 0, 0, 10, 10, 0});
    EXPECT_EQ(Rgb(Pixel(5, 5)), "0,255,0") << "drawn at once outside a frame";
    // The screen now carries a green square that belongs to no frame. If the renderer took this
    // frame as unchanged and skipped its draws, the square would stay in the corner.
    Frame(a);
    re.frameFinish(nullptr, nullptr);
    EXPECT_TRUE(Picture() == expected) << "the same frame after a draw between frames";

    // Read in the middle of a frame the same as the last one so far: the part drawn, as it would be.
    Frame({});
    re.frameFinish(nullptr, nullptr);
    // Draws back and text, then stops with the frame still open, so half holds neither glass nor
    // red.
    Frame(a, 2);
    std::vector<uint8_t> half = Picture();
    re.frameFinish(nullptr, nullptr);
    Frame(a);
    re.frameFinish(nullptr, nullptr);
    // The finished picture of the full frame, with glass and red on it, is what the renderer has
    // at hand here. Reading after two equal draws must not show those two.
    Frame(a, 2);
    EXPECT_TRUE(Picture() == half) << "the picture halfway through a frame";
    re.frameFinish(nullptr, nullptr);
}

// Pixel (x, y) from the top of a 24-bit bottom-up bitmap file.
std::string BitmapPixel(const std::string &file, int x, int y) {
    // Puts a little-endian number together byte by byte. The casts to uint8_t matter: a plain char
    // of 0x80 or more could be negative and spill into the higher bytes.
    auto word = [&](int at) {
        return (int)((uint8_t)file[at] | (uint8_t)file[at + 1] << 8 | (uint8_t)file[at + 2] << 16 |
                     (uint8_t)file[at + 3] << 24);
    };
    // Rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and are stored in 32,
    // while the 1920 bytes of 640 pixels need no padding.
    int width = word(18), height = word(22), offset = word(10), row = (width * 3 + 3) & ~3;
    // The last row of the file is the top one, hence height - 1 - y. The file must be complete;
    // the caller checks its size first.
    const uint8_t *p = (const uint8_t *)file.data() + offset + (size_t)(height - 1 - y) * row + x * 3;
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
}

// An 8-bit RGB PNG without filtering, as our renderer writes them.
bool ReadPng(const std::string &file, std::vector<uint8_t> *rgb, int *width, int *height) {
    // PNG numbers have their high byte first, the opposite of the bitmap's.
    auto word = [&](size_t at) {
        return (uint32_t)(uint8_t)file[at] << 24 | (uint32_t)(uint8_t)file[at + 1] << 16 |
               (uint32_t)(uint8_t)file[at + 2] << 8 | (uint8_t)file[at + 3];
    };
    // 33 bytes are the 8 of the signature and the 25 of the header chunk, so width and height at
    // 16 and 20 can be read after this.
    if (file.size() < 33 || file.compare(1, 3, "PNG") != 0 || file.compare(12, 4, "IHDR") != 0)
        return false;
    *width = (int)word(16);
    *height = (int)word(20);
    std::string packed;
    // A chunk is a length, a type, the data and a checksum: 12 bytes around the data. The picture
    // may be split over several IDAT chunks, which form one compressed stream, so they are joined
    // before unpacking.
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = word(at);
        if (file.compare(at + 4, 4, "IDAT") == 0)
            packed += file.substr(at + 8, length);
        at += 12 + length;
    }
    // One byte more than the pixels need, as a row starts with the number of its filter: 1921
    // bytes for 640 pixels.
    const size_t rowBytes = (size_t)*width * 3 + 1;
    std::vector<uint8_t> raw(rowBytes * *height);
    // Goes in as the room available and comes back as the size unpacked; a picture with too few
    // rows is caught by comparing the two.
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, (const Bytef *)packed.data(), packed.size()) != Z_OK ||
        rawSize != raw.size())
        return false;
    rgb->clear();
    for (int y = 0; y < *height; y++) {
        if (raw[y * rowBytes] != 0)
            return false;
        rgb->insert(rgb->end(), raw.begin() + y * rowBytes + 1, raw.begin() + (y + 1) * rowBytes);
    }
    return true;
}

TEST_F(Drawn, ScreenshotsWriteThePicture) {
    re.frameStart(0);
    Colour(1, 0, 0, 1);
    // Red fills the upper left quarter and blue the lower right one, so a picture saved upside
    // down or mirrored would have black at the sampled places.
    re.drawStretched(0, 0, 320, 240, 0, 0, 1, 1, clr.whiteShader);
    Colour(0, 0, 1, 1);
    re.drawStretched(320, 240, 320, 240, 0, 0, 1, 1, clr.whiteShader);
    re.frameFinish(nullptr, nullptr);
    Output();

    Run("screenshotBMP");
    EXPECT_NE(Output().find("Wrote screenshots/shot0000.bmp"), std::string::npos);
    std::string bmp = rtest::ReadFile(HomeFile("screenshots/shot0000.bmp"));
    // A header of 54 bytes and three bytes a pixel, 921654 in all. Fatal, as BitmapPixel reads
    // without checking.
    ASSERT_EQ(bmp.size(), 54u + 640 * 480 * 3);
    EXPECT_EQ(BitmapPixel(bmp, 10, 10), "255,0,0");
    EXPECT_EQ(BitmapPixel(bmp, 600, 400), "0,0,255");
    EXPECT_EQ(BitmapPixel(bmp, 600, 10), "0,0,0");

    // The numbers are counted per kind of file: the bitmap shot0000 does not keep the first PNG
    // from being shot0000 too, and the second becomes shot0001.
    Run("screenshot");
    Run("screenshot");
    EXPECT_NE(Output().find("Wrote screenshots/shot0001.png"), std::string::npos) << "the next free number";
    std::vector<uint8_t> png;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPng(rtest::ReadFile(HomeFile("screenshots/shot0000.png")), &png, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(Rgb(&png[(10 * 640 + 10) * 3]), "255,0,0");
    EXPECT_EQ(Rgb(&png[(400 * 640 + 600) * 3]), "0,0,255");
    uint8_t *pixels = nullptr;

    Run("screenshot mine");
    EXPECT_TRUE(FS_HomeHasFile("screenshots/mine.png"));
    // A name may not lead out of the screenshots folder; the message and the missing file are both
    // checked.
    Run("screenshot ../../escape");
    EXPECT_NE(Output().find("Bad screenshot name"), std::string::npos);
    EXPECT_TRUE(rtest::ReadFile(home + "/escape.png").empty());

    Cvar_Get("mapname", "", 0);
    // The level picture takes its file name from this variable, here without a map having been
    // loaded.
    Cvar_Store("mapname", "lvl01", true);
    Run("screenshot levelshot");
    pixels = nullptr;
    LoadJPG("levelshots/lvl01.jpg", &pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    // Pixel (10, 10) of the 128 x 128 picture stands for about (50, 37) on the screen, inside the
    // red quarter. LoadJPG gives four bytes a pixel and memory that the caller frees.
    EXPECT_NEAR(pixels[(10 * 128 + 10) * 4], 255, 8);
    Z_Free(pixels);

    Output();
    Run("screenshotBMP clipboard"); // onto the clipboard, which is nothing here: no file
    EXPECT_EQ(Output().find("Wrote"), std::string::npos);
    EXPECT_FALSE(FS_HomeHasFile("screenshots/shot0001.bmp"));
}

TEST_F(Drawn, ScreenshotsOnAFullDiskSayWhyAndClaimNoFile) {
    // The screenshots folder is a tmpfs the test fills, holding one named picture from before.
    const std::string shots = HomeFile("screenshots");
    ASSERT_EQ(system(("mkdir -p " + shots).c_str()), 0);
    // Mounting needs rights an ordinary user lacks, so the test is skipped there rather than
    // failed.
    if (mount("tmpfs", shots.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): run as root to fill a disk";
    struct unmount_t {
        std::string path;
        // Runs on each way out of the test, also when an ASSERT returns early, so the mount does
        // not outlive it. MNT_DETACH takes the folder away even while something in it is still
        // open.
        ~unmount_t() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{shots};
    const std::string old(1000, 'o');
    FILE *f = fopen((shots + "/mine.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(old.data(), 1, old.size(), f);
    fclose(f);
    f = fopen((shots + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    static char block[4096];
    // fwrite may just fill the library's buffer; fflush forces the block out, so the loop ends at
    // the write for which the disk has no room.
    while (fwrite(block, 1, sizeof(block), f) == sizeof(block) && fflush(f) == 0) {
    }
    fclose(f);
    re.frameStart(0);
    re.frameFinish(nullptr, nullptr);
    Output();

    // The first two pick a free number and the third names a file that exists, so both a new file
    // and a replaced one are tried.
    struct {
        const char *command, *file;
    } cases[] = {{"screenshot", "shot0000.png"}, {"screenshotBMP", "shot0000.bmp"}, {"screenshot mine", "mine.png"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Run(c.command);
        const std::string out = Output();
        EXPECT_EQ(out.find("Wrote"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Couldn't write screenshots/") + c.file + ": No space left on device"),
                  std::string::npos)
            << out;
        // For mine.png the 1000 old bytes must survive, so the new picture may not be written
        // straight over the old file. The others must not exist, which ReadFile shows as an empty
        // string.
        EXPECT_EQ(rtest::ReadFile(shots + "/" + c.file), std::string(c.file) == "mine.png" ? old : "")
            << "no empty or cut file, and an old one whole";
        EXPECT_FALSE(FS_HomeHasFile((std::string("screenshots/") + c.file + ".tmp").c_str()));
    }
}

TEST_F(Drawn, VideoFramesAreTheScaledPicture) {
    re.frameStart(0);
    Colour(0, 1, 0, 1);
    re.drawStretched(0, 0, 320, 480, 0, 0, 1, 1, clr.whiteShader);
    re.frameFinish(nullptr, nullptr);
    // Raw: bitmap rows (BGR, bottom to top, padded to 4 bytes) in the encode buffer.
    std::vector<uint8_t> capture(10 * 6 * 4 + 15, 0xAA), encode(6 * 32, 0xAA);
    // The last argument chooses raw rows (0) or motion JPEG (1). Ten pixels take 30 bytes, padded
    // to 32, so six rows fill the 192 bytes of encode.
    re.grabVideoFrame(10, 6, capture.data(), encode.data(), 0);
    EXPECT_EQ(encode[1], 255) << "left: green";
    EXPECT_EQ(encode[9 * 3 + 1], 0) << "right: black";
    // The buffer was filled with 0xAA, so a zero here shows that the padding is written and not
    // left over.
    EXPECT_EQ(encode[30], 0) << "the row's padding";
    // Motion JPEG: a small frame's JPEG is larger than its buffer: refused, not fatal.
    re.grabVideoFrame(10, 6, capture.data(), encode.data(), 1);
    EXPECT_NE(Output().find("does not fit its buffer"), std::string::npos);
    std::vector<uint8_t> bigCapture(320 * 240 * 4 + 15), bigEncode(240 * 960);
    // Here the JPEG is found in the capture buffer, whereas the raw rows were read from encode. FF
    // D8 are the two bytes a JPEG file starts with.
    re.grabVideoFrame(320, 240, bigCapture.data(), bigEncode.data(), 1);
    EXPECT_EQ(bigCapture[0], 0xFF);
    EXPECT_EQ(bigCapture[1], 0xD8);
}

} // namespace
