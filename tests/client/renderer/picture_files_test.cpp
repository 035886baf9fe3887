// The bundled renderer's own readers on their own, with the checkers on:
// TGA of every kind and origin, PNG through libpng, and shader script text
// with what its stages give at a moment of the shader clock.
#include <gtest/gtest.h>

#include "re_picture.h"
#include "re_shader.h"

#include "../../vt_picturefile.h"

#include <cmath>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

// A 5 x 3 picture of distinct colours, one texel clear and one half clear, with two rows repeating so
// run-length packets of both sorts appear.
std::vector<uint8_t> Fixture(int w = 5, int h = 3) {
    // Four bytes a texel, row after row. The picture needs at least five texels, because the alpha
    // of texel 4 is set below.
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *t = &p[((size_t)y * w + x) * 4];
            bool flat = y == 1; // a row of one colour
            // Texel (2, 0) becomes 81, 2, 3 and texel (1, 2) becomes 41, 142, 5. At 5 x 3 the
            // largest red is 161 and the largest green 142, so no value wraps in its byte and
            // swapped columns, rows or channels show.
            t[0] = flat ? 9 : (uint8_t)(40 * x + 1), t[1] = flat ? 8 : (uint8_t)(70 * y + 2),
            t[2] = flat ? 7 : (uint8_t)(x * y + 3), t[3] = 255;
        }
    p[3] = 0;
    // Texel 4 is the last of the first row at the default width. With 0, 128 and 255 all present,
    // a reader that drops alpha or makes it all or nothing is caught.
    p[4 * 4 + 3] = 128;
    return p;
}

// What a kind keeps of the fixture: grey takes the red channel, 24 bits drop alpha.
std::vector<uint8_t> Kept(std::vector<uint8_t> p, vtTgaKind_t kind, int bits) {
    // The picture came in by value, so the caller's fixture stays as it was for the next kind.
    for (size_t i = 0; i < p.size(); i += 4) {
        if (kind == VT_TGA_GREY)
            p[i + 1] = p[i + 2] = p[i];
        // The bit count alone cannot decide this: a mapped picture also has 8 bits a pixel, but
        // those are an index, and its colours keep their alpha.
        if (kind == VT_TGA_GREY || (kind == VT_TGA_TRUE && bits == 24))
            p[i + 3] = 255;
    }
    return p;
}

TEST(TgaFiles, EveryKindCodingAndOriginDecodesToItsPixels) {
    const std::vector<uint8_t> fixture = Fixture();
    struct kind_t {
        vtTgaKind_t kind;
        int bits;
    } kinds[] = {{VT_TGA_TRUE, 24}, {VT_TGA_TRUE, 32}, {VT_TGA_GREY, 8}, {VT_TGA_MAPPED, 8}};
    // Four kinds, plain and packed, in both row orders make sixteen files. The expected pixels
    // depend on neither the packing nor the order, so each variant has to decode to the same rows.
    for (const kind_t &k : kinds)
        for (bool rle : {false, true})
            for (bool top : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(k.kind) + ", " + std::to_string(k.bits) + " bits" +
                             (rle ? ", RLE" : "") + (top ? ", top first" : ", bottom first"));
                std::vector<uint8_t> file = VT_TgaFile(k.kind, rle, k.bits, top, 5, 3, fixture);
                rePicture_t p;
                // 4096 is the longest side accepted. A failure ends the test here, since the lines
                // below read the pixels.
                ASSERT_TRUE(R_DecodeTGA(file.data(), file.size(), 4096, &p)) << p.error;
                EXPECT_EQ(p.width, 5);
                EXPECT_EQ(p.height, 3);
                EXPECT_EQ(std::vector<uint8_t>(p.rgba, p.rgba + 5 * 3 * 4), Kept(fixture, k.kind, k.bits));
                // After a success the buffer belongs to the caller, who releases it with free.
                free(p.rgba);
            }
}

TEST(TgaFiles, ARightToLeftFileHasItsColumnsMirrored) {
    const std::vector<uint8_t> fixture = Fixture();
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "RLE" : "plain");
        std::vector<uint8_t> file = VT_TgaFile(VT_TGA_TRUE, rle, 32, true, 5, 3, fixture);
        // Bit 4 of the descriptor byte says that columns run from right to left. The pixel bytes
        // stay as they were written, so only the reader's placing of them changes.
        file[17] |= 0x10;
        rePicture_t p;
        ASSERT_TRUE(R_DecodeTGA(file.data(), file.size(), 4096, &p)) << p.error;
        // Column 0 must hold the fixture's column 4 and column 2 its own, with the rows unmoved.
        // In the RLE round this also shows that runs are laid out backwards correctly.
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++)
                EXPECT_EQ(memcmp(p.rgba + (y * 5 + x) * 4, &fixture[(size_t)(y * 5 + 4 - x) * 4], 4), 0) << x << "," << y;
        free(p.rgba);
    }
}

// A file's header fields rewritten.
std::vector<uint8_t> Patched(std::vector<uint8_t> f, size_t at, std::initializer_list<uint8_t> bytes) {
    // The file is a copy, so one good file serves many rows of a table. There is no length check:
    // the caller keeps the offset and the bytes inside the file.
    for (uint8_t b : bytes)
        f[at++] = b;
    return f;
}

TEST(TgaFiles, BadFilesAreRefusedWithTheirReasonAndNothingKept) {
    // The bad files are made from these three by cutting them or changing a field or two, so that
    // the named reason is the one met.
    const std::vector<uint8_t> plain = VT_TgaFile(VT_TGA_TRUE, false, 24, false, 5, 3, Fixture());
    const std::vector<uint8_t> rle = VT_TgaFile(VT_TGA_TRUE, true, 32, false, 5, 3, Fixture());
    const std::vector<uint8_t> mapped = VT_TgaFile(VT_TGA_MAPPED, false, 8, false, 5, 3, Fixture());
    // Offsets are those of the TGA header: 1 is the map type, 2 the image type, 5 the map length,
    // 7 the map entry's bits, 12 and 14 the width and height, 16 the pixel's bits. Sizes are
    // stored low byte first, so 0x01, 0x10 is 4097, one past the limit, while 0, 0x10 is 4096,
    // which passes the limit and must be caught by the file's length. That holds for RLE too, as
    // one packet covers at most 128 pixels.
    struct badCase_t {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    } cases[] = {
        {"shorter than a header", std::vector<uint8_t>(plain.begin(), plain.begin() + 17), "shorter than a TGA header"},
        {"no image type", Patched(plain, 2, {0}), "TGA type 0 is not"},
        {"an unknown type", Patched(plain, 2, {4}), "TGA type 4 is not"},
        {"16-bit true colour", Patched(plain, 16, {16}), "with 16 bits a pixel is not supported"},
        {"16-bit grey", Patched(Patched(plain, 2, {3}), 16, {16}), "with 16 bits a pixel is not supported"},
        {"a map of 16-bit entries", Patched(mapped, 7, {16}), "colour map of type 1, 16 bits"},
        {"mapped without a map", Patched(mapped, 1, {0}), "colour map of type 0"},
        {"no width", Patched(plain, 12, {0, 0}), "TGA picture is empty"},
        {"wider than the renderer takes", Patched(plain, 12, {0x01, 0x10}), "larger than 4096 x 4096"},
        // 64 MB claimed by a file of 63 bytes: refused before anything is allocated for it.
        {"the largest claimed by a small file", Patched(plain, 12, {0, 0x10, 0, 0x10}),
         "ends before its 4096 x 4096 pixels"},
        {"the largest claimed in RLE", Patched(rle, 12, {0, 0x10, 0, 0x10}), "ends before its 4096 x 4096 pixels"},
        {"cut in its pixels", std::vector<uint8_t>(plain.begin(), plain.end() - 1), "ends before its 5 x 3 pixels"},
        {"RLE cut in a packet", std::vector<uint8_t>(rle.begin(), rle.end() - 2), "ends in its pixels"},
        {"an index past the map", Patched(mapped, 5, {2, 0}), "colour index"},
        {"the map cut", std::vector<uint8_t>(mapped.begin(), mapped.begin() + 20), "ends in its header"},
    };
    for (const badCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        rePicture_t p;
        EXPECT_FALSE(R_DecodeTGA(c.file.data(), c.file.size(), 4096, &p));
        EXPECT_NE(std::string(p.error).find(c.reason), std::string::npos) << p.error;
        // A refusal hands over no buffer, so a caller that sees false has nothing to free.
        EXPECT_EQ(p.rgba, nullptr);
    }
    // A packet running past the picture's end stops there.
    std::vector<uint8_t> over = plain;
    // Type 10 is run-length true colour. The resize below then keeps just the 18 header bytes, and
    // one packet takes the place of the pixels.
    over[2] = 10;
    over.resize(18);
    // 0xFF announces a run of 128 pixels, its low seven bits plus one, all of the colour that
    // follows. That colour is stored as blue, green, red, so 1, 2, 3 comes out as 3, 2, 1.
    over.insert(over.end(), {0xFF, 1, 2, 3});
    rePicture_t p;
    // The picture is 2 x 1, so 126 pixels of the run have no place and must not be written.
    over[12] = 2, over[13] = 0, over[14] = 1, over[15] = 0;
    ASSERT_TRUE(R_DecodeTGA(over.data(), over.size(), 4096, &p)) << p.error;
    EXPECT_EQ(std::vector<uint8_t>(p.rgba, p.rgba + 8), std::vector<uint8_t>({3, 2, 1, 255, 3, 2, 1, 255}));
    free(p.rgba);
}

TEST(PngFiles, EveryFormatDecodesToRgba) {
    const std::vector<uint8_t> fixture = Fixture();
    struct format_t {
        const char *what;
        png_uint_32 format;
        int channels;
    } formats[] = {{"RGBA", PNG_FORMAT_RGBA, 4}, {"RGB", PNG_FORMAT_RGB, 3}, {"grey", PNG_FORMAT_GRAY, 1},
                   {"grey and alpha", PNG_FORMAT_GA, 2}};
    for (const format_t &f : formats) {
        SCOPED_TRACE(f.what);
        // One list goes into the file and the other is what must come out. Texel 0 is 1, 2, 3 with
        // alpha 0: as RGB it is stored as 1, 2, 3 and expected as 1, 2, 3, 255; as grey it is
        // stored as 1 and expected as 1, 1, 1, 255.
        std::vector<uint8_t> stored, want;
        for (size_t i = 0; i < fixture.size(); i += 4) {
            const uint8_t *t = &fixture[i];
            uint8_t grey = t[0];
            // Three and four channels are the first bytes of the texel as they stand. For the grey
            // formats both grey and alpha are added, and the resize takes the alpha off again when
            // there is one channel.
            if (f.channels >= 3)
                stored.insert(stored.end(), t, t + f.channels);
            else
                stored.insert(stored.end(), {grey, t[3]}), stored.resize(stored.size() - (f.channels == 1));
            // A format without alpha must decode as opaque, even for the texels the fixture makes
            // clear.
            uint8_t alpha = f.channels == 4 || f.channels == 2 ? t[3] : 255;
            if (f.channels >= 3)
                want.insert(want.end(), {t[0], t[1], t[2], alpha});
            else
                want.insert(want.end(), {grey, grey, grey, alpha});
        }
        std::vector<uint8_t> file = VT_PngFile(5, 3, stored, f.format);
        // An empty file means that the writer failed, which should not be taken for a fault of the
        // decoder.
        ASSERT_FALSE(file.empty());
        rePicture_t p;
        ASSERT_TRUE(R_DecodePNG(file.data(), file.size(), 4096, &p)) << p.error;
        EXPECT_EQ(p.width, 5);
        EXPECT_EQ(p.height, 3);
        EXPECT_EQ(std::vector<uint8_t>(p.rgba, p.rgba + want.size()), want);
        free(p.rgba);
    }
}

// The header's size rewritten, with the chunk's check sum made good again.
std::vector<uint8_t> PngClaiming(std::vector<uint8_t> file, uint32_t w, uint32_t h) {
    // The twelve bytes passed over are the signature's eight and the four of the chunk's length.
    uint8_t *ihdr = &file[12]; // type, then 13 bytes of data, then the check sum
    // PNG numbers have their high byte first: 4097 is written as 0, 0, 16, 1.
    for (int i = 0; i < 4; i++)
        ihdr[4 + i] = (uint8_t)(w >> (24 - 8 * i)), ihdr[8 + i] = (uint8_t)(h >> (24 - 8 * i));
    // The sum covers the four type bytes and the 13 of data, but not the length. With a stale sum
    // the header would be refused as damaged before its size was ever judged.
    uint32_t crc = (uint32_t)crc32(0, ihdr, 17);
    for (int i = 0; i < 4; i++)
        ihdr[17 + i] = (uint8_t)(crc >> (24 - 8 * i));
    return file;
}

TEST(PngFiles, BadFilesAreRefusedWithTheirReasonAndNothingKept) {
    const std::vector<uint8_t> good = VT_PngFile(5, 3, Fixture());
    // The damaged header changes one byte of the width and leaves the old check sum, unlike the
    // two rows made by PngClaiming. Twenty bytes off the end take more than the twelve-byte end
    // chunk, so that cut reaches into the chunk before it. Where the reason is just the prefix,
    // the wording after it is left open.
    struct badCase_t {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    } cases[] = {
        {"not a PNG", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, "not a PNG file"},
        {"cut in its header", std::vector<uint8_t>(good.begin(), good.begin() + 20), "PNG: file ends early"},
        {"cut in its data", std::vector<uint8_t>(good.begin(), good.end() - 20), "PNG: "},
        {"a damaged header", Patched(good, 18, {0xFF}), "PNG: "},
        {"wider than the renderer takes", PngClaiming(good, 4097, 3), "larger than 4096 x 4096"},
        {"2 GB claimed by a small file", PngClaiming(good, 30000, 30000), "larger than 4096 x 4096"},
    };
    for (const badCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        rePicture_t p;
        EXPECT_FALSE(R_DecodePNG(c.file.data(), c.file.size(), 4096, &p));
        EXPECT_NE(std::string(p.error).find(c.reason), std::string::npos) << p.error;
        EXPECT_EQ(p.rgba, nullptr);
    }
}

std::vector<reShaderDef_t> Parsed(const std::string &text, bool *whole = nullptr) {
    std::vector<reShaderDef_t> defs;
    // The lambda captures nothing, so that it can be passed as a plain function pointer; the list
    // travels through the void pointer instead. push_back copies each definition, so it does not
    // matter how long the parser keeps its own.
    bool ok = R_ParseShaderText(
        text.data(), text.size(),
        [](const reShaderDef_t &d, void *c) { ((std::vector<reShaderDef_t> *)c)->push_back(d); }, &defs);
    // Definitions delivered before an error stay in the list, and this flag is how a caller learns
    // that reading stopped early.
    if (whole)
        *whole = ok;
    return defs;
}

TEST(ShaderScripts, EachDefinitionKeepsItsImageStagesInOrder) {
    // Tight braces, quoted names, both sorts of comment and keywords in differing case are mixed
    // in, so the splitting into words is tested along with the meaning.
    const std::string text = R"(// the menu's frame
menu/art/frame
{
	nopicmip
	{
		clampMap menu/art/frame_a.tga
		blendFunc GL_ONE GL_ONE_MINUS_SRC_ALPHA
		alphaFunc GE128
	}
	{
		map menu/art/second.tga
	}
}
/* more
   pictures */ gfx/2d/crosshair { { map $lightmap } {
		animMap 10 "gfx/a.tga" gfx/b.tga
		blendfunc add
	}
}
console { { map gfx/console /* x */ } }
filtered{{map f.tga
blendFunc filter}}
none { surfaceparm nodraw }
)";
    bool whole = false;
    std::vector<reShaderDef_t> defs = Parsed(text, &whole);
    EXPECT_TRUE(whole);
    // Each definition's first image stage (light maps are not one), and how many it has.
    struct want_t {
        // For crosshair the light map is passed over, which makes the animMap stage the first, and
        // of its pictures the one after the rate is kept. "add" stands for ONE, ONE and "filter"
        // for DST_COLOR, ZERO, while a stage that names no blend gets ONE, ZERO.
        const char *name, *map;
        reFactor_t source, dest;
        reAlphaTest_t test;
        int clamp;
        int stages;
    } wants[] = {
        {"menu/art/frame", "menu/art/frame_a.tga", RE_ONE, RE_ONE_MINUS_SRC_ALPHA, RE_TEST_GE128, 1, 2},
        {"gfx/2d/crosshair", "gfx/a.tga", RE_ONE, RE_ONE, RE_TEST_NONE, 0, 1},
        {"console", "gfx/console", RE_ONE, RE_ZERO, RE_TEST_NONE, 0, 1},
        {"filtered", "f.tga", RE_DST_COLOR, RE_ZERO, RE_TEST_NONE, 0, 1},
        {"none", "", RE_SRC_ALPHA, RE_ONE_MINUS_SRC_ALPHA, RE_TEST_NONE, 0, 0},
    };
    ASSERT_EQ(defs.size(), std::size(wants));
    for (size_t i = 0; i < defs.size(); i++) {
        SCOPED_TRACE(wants[i].name);
        EXPECT_STREQ(defs[i].name, wants[i].name);
        ASSERT_EQ(defs[i].stageCount, wants[i].stages);
        // Without an image stage there is no first stage to compare, so the rest of this row is
        // not looked at.
        if (!wants[i].stages)
            continue;
        const reStageDef_t &first = defs[i].stages[0];
        EXPECT_STREQ(first.map, wants[i].map);
        EXPECT_EQ(first.blend.source, wants[i].source);
        EXPECT_EQ(first.blend.dest, wants[i].dest);
        EXPECT_EQ(first.blend.test, wants[i].test);
        EXPECT_EQ(first.blend.clamp, wants[i].clamp);
    }
    // The second stage of the frame: no blend of its own, so it replaces what is under it.
    const reStageDef_t &second = defs[0].stages[1];
    EXPECT_STREQ(second.map, "menu/art/second.tga");
    EXPECT_EQ(second.blend.source, RE_ONE);
    EXPECT_EQ(second.blend.dest, RE_ZERO);
    EXPECT_EQ(second.blend.clamp, 0);
}

TEST(ShaderScripts, MalformedTextStopsTheReadingAndKeepsWhatCameBefore) {
    const std::string good = "first { { map a.tga } }\n";
    const std::string longName(200, 'n');
    // Two kinds of trouble are told apart. Broken structure stops the reading and returns false,
    // with the definitions before it kept. A name that is empty or too long costs only its own
    // definition or stage: after the long name "third" is still read, which makes two. The deep
    // row closes all 41 of its braces, so it fails for depth and not for balance.
    struct badCase_t {
        const char *what;
        std::string text;
        bool whole;
        size_t found;
    } cases[] = {
        {"the text ends inside a definition", good + "second { { map b.tga }", false, 1},
        {"a brace where a name goes", good + "{ x }", false, 1},
        {"a name with no brace after", good + "second map b.tga", false, 1},
        {"braces nested too deep", good + "deep {" + std::string(40, '{') + std::string(41, '}'), false, 1},
        {"a name too long for a name is dropped", good + longName + " { { map c.tga } } third { }", true, 2},
        {"a map too long for a name leaves no stage", "x { { map " + longName + " } }", true, 1},
        {"an empty name is dropped", "\"\" { { map c.tga } }", true, 0},
        {"nothing at all", "", true, 0},
        {"a comment never closed", good + "/* ...", true, 1},
    };
    for (const badCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected answer, so the comparison passes only if the
        // parser's result was really stored.
        bool whole = !c.whole;
        std::vector<reShaderDef_t> defs = Parsed(c.text, &whole);
        EXPECT_EQ(whole, c.whole);
        ASSERT_EQ(defs.size(), c.found);
        if (c.found) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for a prefix: just the long map's row begins with "x {".
            EXPECT_STREQ(defs[0].name, c.text.rfind("x {", 0) == 0 ? "x" : "first");
        }
    }
    // The table counts definitions, so the missing stage needs a look of its own.
    std::vector<reShaderDef_t> longMap = Parsed("x { { map " + longName + " } }");
    ASSERT_EQ(longMap.size(), 1u);
    EXPECT_EQ(longMap[0].stageCount, 0);
}

// One stage of "x { { map a.tga <lines> } }".
reStageDef_t Stage(const std::string &lines) {
    // The line breaks keep the last argument of the given lines apart from the closing braces.
    std::vector<reShaderDef_t> defs = Parsed("x { { map a.tga\n" + lines + "\n} }");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a stage.
    EXPECT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs.empty() ? 0 : defs[0].stageCount, 1);
    // After a failed expectation an empty stage goes back, so the caller can finish without
    // indexing an empty list.
    return defs.empty() || !defs[0].stageCount ? reStageDef_t{} : defs[0].stages[0];
}

TEST(ShaderStages, ColourAndAlphaComeFromTheirGenerators) {
    // Four different values, so a channel taken from the wrong place shows.
    const float draw[4] = {0.2f, 0.4f, 0.6f, 0.5f};
    // A wave is written as shape, base, amplitude, phase and frequency. The sine 0.5 0.5 0 1 is at
    // its top after 0.25 seconds: 0.5 + 0.5 = 1. The square 0.5 0.25 0 2 has run 0.6 of a cycle at
    // 0.3 seconds, which is its lower half: 0.5 - 0.25 = 0.25. The triangle starts a quarter cycle
    // in through its phase, at its peak. A generator for colour leaves alpha alone and the other
    // way round; names that are not handled leave the colour in force.
    struct colourCase_t {
        const char *lines;
        double seconds;
        float rgba[4];
    } cases[] = {
        {"", 0, {0.2f, 0.4f, 0.6f, 0.5f}}, // no generator: the colour in force
        {"rgbGen identity", 0, {1, 1, 1, 0.5f}},
        {"rgbGen identityLighting", 0, {1, 1, 1, 0.5f}},
        {"rgbGen lightingDiffuse", 0, {1, 1, 1, 0.5f}},
        {"rgbGen const ( 0.63 0.67 0.80 )", 0, {0.63f, 0.67f, 0.80f, 0.5f}},
        {"rgbGen const (0.1 0.2 0.3)", 0, {0.1f, 0.2f, 0.3f, 0.5f}},
        {"rgbGen const ( 0 0 0 )", 0, {0, 0, 0, 0.5f}},
        {"rgbGen const ( 2 -1 nan )", 0, {1, 0, 0, 0.5f}},
        {"rgbGen vertex", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"rgbGen exactVertex", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"rgbGen entity", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"rgbGen oneMinusVertex", 0, {0.8f, 0.6f, 0.4f, 0.5f}},
        {"rgbGen oneMinusEntity", 0, {0.8f, 0.6f, 0.4f, 0.5f}},
        {"rgbGen wave sin 0.5 0.5 0 1", 0.25, {1, 1, 1, 0.5f}},
        {"rgbGen wave sin 0.5 0.5 0 1", 0.75, {0, 0, 0, 0.5f}},
        {"rgbGen wave square 0.5 0.25 0 2", 0.3, {0.25f, 0.25f, 0.25f, 0.5f}},
        {"rgbGen wave triangle 0 1 0.25 1", 0, {1, 1, 1, 0.5f}},
        {"rgbGen wave sawtooth 0 1 0 0.5", 1, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"rgbGen wave inversesawtooth 0 1 0 0.5", 1, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"rgbGen wave bogus 0 1 0 1", 0, {0.2f, 0.4f, 0.6f, 0.5f}}, // unknown: left as it was
        {"rgbGen portal", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"alphaGen const 0.25", 0, {0.2f, 0.4f, 0.6f, 0.25f}},
        {"alphaGen identity", 0, {0.2f, 0.4f, 0.6f, 1}},
        {"alphaGen vertex", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"alphaGen oneMinusEntity", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"alphaGen wave sawtooth 0 1 0 1", 0.75, {0.2f, 0.4f, 0.6f, 0.75f}},
        {"alphaGen portal 256", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"alphaGen lightingSpecular", 0, {0.2f, 0.4f, 0.6f, 0.5f}},
        {"rgbGen identity\nalphaGen const 0.1", 0, {1, 1, 1, 0.1f}},
    };
    for (const colourCase_t &c : cases) {
        SCOPED_TRACE(c.lines);
        float out[4];
        R_StageColour(Stage(c.lines), c.seconds, draw, out);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(out[i], c.rgba[i], 1e-5) << "channel " << i;
    }
    // A colour in force out of range or not a number is held to 0..1, as it is drawn.
    const float wild[4] = {2, -1, NAN, INFINITY};
    float out[4];
    R_StageColour(Stage(""), 0, wild, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    // NaN compares false with everything, so a limit written the wrong way round would let it
    // through; it has to end as 0.
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 1);
}

TEST(ShaderStages, CoordinateChangesApplyInOrderOverTime) {
    // Where the stage's changes take the picture's point (s, t) at a moment.
    struct moveCase_t {
        // Order counts when changes are combined. At 0.5 seconds a scroll of 0.5 has moved 0.25:
        // scaling first gives 0.1 * 2 + 0.25 = 0.45, scrolling first gives (0.1 + 0.25) * 2 = 0.7.
        // A stretch divides by its wave about the middle, so with the wave at 2 the point 0.9 goes
        // to 0.5 + 0.4 / 2 = 0.7.
        const char *lines;
        double seconds;
        // The point goes in as s, t and must come out as ws, wt. After 3 seconds the scroll of 0.5
        // has gone 1.5, of which 0.5 counts, so 0.1 becomes 0.6.
        float s, t, ws, wt;
        // Whether the result can change with the clock. A scroll by zero does not count, nor does
        // a change that is read but not kept.
        bool timed;
    } cases[] = {
        {"", 5, 0.3f, 0.7f, 0.3f, 0.7f, false},
        {"tcMod scroll 0.25 0.5", 1, 0.1f, 0.1f, 0.35f, 0.6f, true},
        {"tcMod scroll 0.25 0.5", 3, 0.1f, 0.1f, 0.85f, 0.6f, true}, // only the fraction of the way
        {"tcMod scroll 0 0", 3, 0.1f, 0.1f, 0.1f, 0.1f, false},
        {"tcMod scale 2 3", 9, 0.1f, 0.2f, 0.2f, 0.6f, false},
        // A quarter turn clockwise on the screen: what was top left shows top right.
        {"tcMod rotate 90", 1, 0.9f, 0.1f, 0.1f, 0.1f, true},
        {"tcMod rotate 90", 2, 0.9f, 0.1f, 0.1f, 0.9f, true},
        {"tcMod rotate 90", 4, 0.9f, 0.1f, 0.9f, 0.1f, true},
        {"tcMod rotate -90", 1, 0.1f, 0.1f, 0.9f, 0.1f, true},
        {"tcMod stretch sin 2 0 0 1", 0, 0.9f, 0.3f, 0.7f, 0.4f, true}, // half size about the middle
        {"tcMod transform 2 0 0 8 -0.5 -0.4", 0, 0.5f, 0.1125f, 0.5f, 0.5f, false},
        {"tcMod transform 0 1 1 0 0 0", 0, 0.2f, 0.7f, 0.7f, 0.2f, false},
        {"tcMod scale 2 2\ntcMod scroll 0.5 0", 0.5, 0.1f, 0.1f, 0.45f, 0.2f, true},
        {"tcMod scroll 0.5 0\ntcMod scale 2 2", 0.5, 0.1f, 0.1f, 0.7f, 0.2f, true},
        {"tcMod turb 0 0.1 0 1\ntcMod entityTranslate", 3, 0.3f, 0.4f, 0.3f, 0.4f, false}, // read, not kept
        {"tcMod scale nan inf", 0, 0.3f, 0.4f, 0, 0, false},
    };
    for (const moveCase_t &c : cases) {
        SCOPED_TRACE(c.lines);
        reStageDef_t stage = Stage(c.lines);
        float m[6];
        R_StageCoordinates(stage, c.seconds, m);
        // The six numbers are two rows of three, one for each coordinate: a factor for s, a factor
        // for t and a shift. The comparison allows for rounding in the sines and products.
        EXPECT_NEAR(m[0] * c.s + m[1] * c.t + m[2], c.ws, 1e-5);
        EXPECT_NEAR(m[3] * c.s + m[4] * c.t + m[5], c.wt, 1e-5);
        EXPECT_EQ(R_StageTimed(stage), c.timed);
    }
    // A wave in the colour or the alpha makes a stage timed even with no coordinate change; a
    // constant colour does not.
    EXPECT_TRUE(R_StageTimed(Stage("rgbGen wave sin 0 1 0 1")));
    EXPECT_TRUE(R_StageTimed(Stage("alphaGen wave sin 0 1 0 1")));
    EXPECT_FALSE(R_StageTimed(Stage("rgbGen const ( 1 0 0 )")));
}

TEST(ShaderStages, ADefinitionKeepsItsFirstStagesAndChanges) {
    std::string text = "many {\n";
    auto picture = [](int i) { return std::string("s") + std::to_string(i) + ".tga"; };
    // Two more than fit, each with a numbered picture, so the check below can tell that the first
    // ones were kept and not the last.
    for (int i = 0; i < RE_MAX_STAGES + 2; i++)
        text += "{ map " + picture(i) + " }\n";
    // These come when the definition is already full. They must not upset the reading, since two
    // more definitions follow and are expected whole.
    text += "{ map $lightmap }\n{ videoMap a.roq }\n}\n";
    text += "changes { { map c.tga\n";
    // The surplus changes are dropped one by one, while the stage itself and the text after it are
    // still read.
    for (int i = 0; i < RE_MAX_TCMODS + 2; i++)
        text += "tcMod scale 2 2\n";
    text += "} }\nwhite { { map $whiteimage\nrgbGen const ( 0 0 0 ) } }\n";
    std::vector<reShaderDef_t> defs = Parsed(text);
    ASSERT_EQ(defs.size(), 3u);
    ASSERT_EQ(defs[0].stageCount, RE_MAX_STAGES);
    for (int i = 0; i < RE_MAX_STAGES; i++)
        EXPECT_EQ(defs[0].stages[i].map, picture(i));
    ASSERT_EQ(defs[1].stageCount, 1);
    EXPECT_EQ(defs[1].stages[0].tcModCount, RE_MAX_TCMODS);
    ASSERT_EQ(defs[2].stageCount, 1);
    // The parser turns $whiteimage into the plain name "white", and the stage counts as an image
    // stage, unlike one with $lightmap.
    EXPECT_STREQ(defs[2].stages[0].map, "white");
    EXPECT_EQ(defs[2].stages[0].rgbGen, RE_GEN_CONST);
}

} // namespace
