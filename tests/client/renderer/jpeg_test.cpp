// JPEG images through the import slots: save and load back, the encoder's
// options, row gaps, damaged files and the size refusals.
#include "renderer_fixture.h"
#include "client/cl_jpeg.h"
#include "client/cl_renderer.h"

#include <csetjmp>

#include <jpeglib.h>

#include "../../vt_jpegfile.h"

using rtest::RendererTest;

namespace {

// Fixture for the tests below: each begins with a running renderer, synthetic pictures from
// Gradient, and Encode and WriteHome to turn them into files that LoadJPG can be pointed at.
class Jpeg : public RendererTest {
  protected:
    // The base set-up has to run before Start. The closing Output call discards the start-up text,
    // so a test's own Output calls find only what its loads and saves printed.
    void SetUp() override {
        RendererTest::SetUp();
        Start();
        Output();
    }
    // An image as the renderer reads back: RGB rows bottom to top, each
    // followed by gap bytes of 0xEE.
    static std::vector<uint8_t> Gradient(int w, int h, int gap) {
        // Filling the buffer with 0xEE first is what makes the gaps: the loops write only the w *
        // 3 colour bytes of a row. At 13 x 7 with a gap of 2 a row takes 41 bytes and the image
        // 287.
        std::vector<uint8_t> image((size_t)(w * 3 + gap) * h, 0xEE);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t *p = &image[(size_t)y * (w * 3 + gap) + x * 3];
                // Red climbs from 0 to 255 across a row and green does so over the rows, so
                // shifted or flipped pixels show up. With w = 8, x = 1 gives 36. A single column
                // or row divides by 1 instead of 0 and yields 0.
                p[0] = (uint8_t)(x * 255 / (w > 1 ? w - 1 : 1));
                p[1] = (uint8_t)(y * 255 / (h > 1 ? h - 1 : 1));
                p[2] = 90;
            }
        return image;
    }
    std::vector<uint8_t> Encode(int w, int h, int quality, const std::vector<uint8_t> &image, int gap) {
        // Four bytes a pixel plus 4096 leaves room for the headers of tiny pictures: 1 x 1 gets
        // 4100 bytes. A buffer that is too small ends the process, as the last test shows.
        std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
        int n = CL_JPEGToBuffer(out.data(), (int)out.size(), quality, w, h, image.data(), gap);
        // Trimmed to the encoded length so that two results can be compared byte for byte; a
        // failed encode becomes an empty vector.
        out.resize(n > 0 ? n : 0);
        return out;
    }
    void WriteHome(const std::string &name, const std::vector<uint8_t> &data) {
        FS_WriteFile(name.c_str(), data.data(), (int)data.size());
    }
};

TEST_F(Jpeg, SavedImagesLoadBackWithTheirSizeAndClosePixels) {
    // 33 x 17 leaves one pixel over after whole 8 x 8 blocks in both directions, which exercises
    // partly filled blocks; 1 x 1 also takes Gradient's guarded division.
    struct sizeCase_t {
        int w, h;
    } cases[] = {{1, 1}, {8, 8}, {33, 17}, {640, 480}};
    for (const sizeCase_t &c : cases) {
        std::vector<uint8_t> image = Gradient(c.w, c.h, 0);
        std::string name = "shots/g" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg";
        CL_SaveJPEGFile(name.c_str(), 95, c.w, c.h, image.data(), 0);
        uint8_t *pixels = nullptr;
        int w = -1, h = -1;
        LoadJPG(name.c_str(), &pixels, &w, &h);
        ASSERT_NE(pixels, nullptr) << name;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        int worst = 0;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // The file's first row is the image's last.
                const uint8_t *want = &image[(size_t)(c.h - 1 - y) * c.w * 3 + x * 3];
                // Loaded pixels take four bytes and the source three, so the offsets differ. In
                // the 33 x 17 picture, x = 2, y = 1 is read at byte 140 and compared with byte
                // 1491 of the source, in row 15.
                const uint8_t *got = &pixels[((size_t)y * c.w + x) * 4];
                for (int k = 0; k < 3; k++)
                    worst = std::max(worst, std::abs(want[k] - got[k]));
                EXPECT_EQ(got[3], 255);
            }
        // The worst error of any colour channel may reach 16 levels, because JPEG is lossy even at
        // quality 95.
        EXPECT_LE(worst, 16) << name;
        Z_Free(pixels);
    }
}

// The luminance component's sampling factors of an encoded file.
std::pair<int, int> Sampling(const std::vector<uint8_t> &file) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler must be in place before the decompressor is created, since creation can
    // already report through it. The standard handler exits the process on a fatal error, so this
    // helper needs a well-formed file.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header is enough to fill comp_info. The factors are copied out here because
    // destroying the decompressor frees that array.
    std::pair<int, int> f = {cinfo.comp_info[0].h_samp_factor, cinfo.comp_info[0].v_samp_factor};
    jpeg_destroy_decompress(&cinfo);
    return f;
}

// The neighbouring qualities 84 and 85 pin the exact switch. Luminance factors of 2 x 2 mean
// chroma stored at half size each way when its own factors are 1 x 1.
TEST_F(Jpeg, HighQualityTurnsChromaSubsamplingOff) {
    std::vector<uint8_t> image = Gradient(16, 16, 0);
    EXPECT_EQ(Sampling(Encode(16, 16, 90, image, 0)), std::make_pair(1, 1));
    EXPECT_EQ(Sampling(Encode(16, 16, 85, image, 0)), std::make_pair(1, 1));
    EXPECT_EQ(Sampling(Encode(16, 16, 84, image, 0)), std::make_pair(2, 2));
    EXPECT_EQ(Sampling(Encode(16, 16, 80, image, 0)), std::make_pair(2, 2));
}

TEST_F(Jpeg, TheRowGapIsSkipped) {
    std::vector<uint8_t> plain = Gradient(13, 7, 0), gapped = Gradient(13, 7, 2);
    std::vector<uint8_t> a = Encode(13, 7, 90, plain, 0), b = Encode(13, 7, 90, gapped, 2);
    // Two failed encodes would both be empty and compare equal, so success is checked first.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

TEST_F(Jpeg, DamagedFilesAreRefusedWithAMessage) {
    // The fixture's address serves as a recognisable non-null marker and is never read through. It
    // tells an output left alone from one set to null, as 77 and 88 do for the sizes.
    uint8_t *pixels = (uint8_t *)this;
    int w = 77, h = 88;
    WriteHome("bad/garbage.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    LoadJPG("bad/garbage.jpg", &pixels, &w, &h);
    std::string out = Output();
    EXPECT_NE(out.find("Error: Not a JPEG file"), std::string::npos) << out;
    EXPECT_NE(out.find(", loading file bad/garbage.jpg\n"), std::string::npos) << out;
    EXPECT_EQ(pixels, (uint8_t *)this) << "outputs untouched";
    EXPECT_EQ(w, 77);
    EXPECT_EQ(h, 88);
    // Cut inside the header.
    std::vector<uint8_t> good = Encode(8, 8, 90, Gradient(8, 8, 0), 0);
    WriteHome("bad/cut.jpg", std::vector<uint8_t>(good.begin(), good.begin() + 40));
    LoadJPG("bad/cut.jpg", &pixels, &w, &h);
    EXPECT_NE(Output().find(", loading file bad/cut.jpg\n"), std::string::npos);
    EXPECT_EQ(w, 77);
    // Missing: nothing printed, nothing changed.
    LoadJPG("bad/none.jpg", &pixels, &w, &h);
    EXPECT_EQ(w, 77);
}

// A good 8 x 8 file with its frame header (baseline or progressive) claiming another size.
std::vector<uint8_t> WithSize(std::vector<uint8_t> file, int w, int h) {
    // The file is a by-value copy, so the caller's stays as it was. Only the claimed size changes,
    // not the picture data. ADD_FAILURE marks the test failed but lets it go on.
    if (!VT_JpegClaimSize(file, w, h))
        ADD_FAILURE() << "no frame header";
    return file;
}

TEST_F(Jpeg, PicturesOutOfRangeAreRefusedForThemselvesWithAMessage) {
    std::vector<uint8_t> good = Encode(8, 8, 90, Gradient(8, 8, 0), 0), progressive = VT_SmallJpeg(true);
    // The sizes and messages below are written for this limit, so the test stops if it differs.
    ASSERT_EQ(clRendererConfig.maxTextureSize, 4096);
    // The negative numbers are 32-bit wraps: 30000 * 30000 * 4 is 3,600,000,000, less 2^32 gives
    // -694,967,296. At 23170 a side the product is 2,147,395,600, just under 2^31, so nothing
    // wraps and the side limit has to refuse it.
    struct shapeCase_t {
        const char *what;
        std::vector<uint8_t> file;
        const char *message;
    } cases[] = {
        {"over 32 bits of bytes", WithSize(good, 30000, 30000),
         "LoadJPG: big.jpg has an invalid image format: 30000x30000*4=-694967296, components: 3\n"},
        {"far over 32 bits", WithSize(good, 65000, 65000),
         "LoadJPG: big.jpg has an invalid image format: 65000x65000*4=-279869184, components: 3\n"},
        // 2 GB of pixels, within the format's own limits: refused before the zone is asked.
        {"2 GB", WithSize(good, 23170, 23170), "LoadJPG: big.jpg is 23170x23170, larger than the renderer's 4096 x 4096\n"},
        {"a side just over the texture size", WithSize(good, 4097, 8),
         "LoadJPG: big.jpg is 4097x8, larger than the renderer's 4096 x 4096\n"},
        {"progressive, refused from its header", WithSize(progressive, 20000, 20000),
         "LoadJPG: big.jpg is 20000x20000, larger than the renderer's 4096 x 4096\n"},
    };
    for (const shapeCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        WriteHome("big.jpg", c.file);
        uint8_t *pixels = nullptr;
        int w = 5, h = 5;
        EXPECT_EQ(DropOf([&] { LoadJPG("big.jpg", &pixels, &w, &h); }), "");
        EXPECT_NE(Output().find(c.message), std::string::npos);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w, 5);
    }
    // The largest side the renderer takes still loads (the claimed rows past the data are filled in).
    WriteHome("wide.jpg", WithSize(good, 4096, 8));
    uint8_t *pixels = nullptr;
    int w = 5, h = 5;
    LoadJPG("wide.jpg", &pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 8);
    Z_Free(pixels);
    Output();
    // libjpeg itself refuses an empty frame, before the size test.
    WriteHome("empty.jpg", WithSize(good, 0, 0));
    // The pointer still holds the freed picture, so it is reset for the null check below to mean
    // anything.
    pixels = nullptr;
    EXPECT_EQ(DropOf([&] { LoadJPG("empty.jpg", &pixels, &w, &h); }), "");
    EXPECT_NE(Output().find("Error: Empty JPEG image"), std::string::npos);
    EXPECT_EQ(pixels, nullptr);
}

// A file of many scans reads the whole frame once per scan: the scans and the blocks they cover are bounded
// before their data is read, so a small file cannot make a long decode.
TEST_F(Jpeg, ScansAreBoundedByCountAndByTheBlocksTheyCover) {
    // The large file is the small one with a bigger claim, so few bytes stand for much decoding
    // work.
    const std::vector<uint8_t> small = VT_SmallJpeg(true), large = WithSize(small, 4096, 4096);
    const std::string refused = "LoadJPG: many.jpg has too many scans for its size";
    // At 4096 x 4096 a 4:2:0 scan of all components covers 393,216 blocks, against 786,432 for
    // full colour. So 55 repeats add 27.5 full pictures and pass, while 70 add 35 and are refused,
    // though the small file may have 80.
    struct scanCase_t {
        const char *what;
        std::vector<uint8_t> file;
        int side; // 0: refused
    } cases[] = {
        {"an encoder's progressive file", small, 8},
        {"a large one as an encoder makes it", large, 4096},
        {"a small one with 80 more scans", VT_JpegRepeatFirstScan(small, 80), 8},
        {"a small one with 100 more scans", VT_JpegRepeatFirstScan(small, 100), 0},
        {"100,000 empty scans", VT_JpegRepeatFirstScan(large, 100000), 0},
        // 4:2:0 at 4096 x 4096: each repeated scan covers half the blocks of a full colour picture.
        {"a large one with 55 more scans", VT_JpegRepeatFirstScan(large, 55), 4096},
        {"a large one with 70 more scans", VT_JpegRepeatFirstScan(large, 70), 0},
    };
    for (const scanCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        WriteHome("many.jpg", c.file);
        uint8_t *pixels = nullptr;
        int w = 5, h = 5;
        EXPECT_EQ(DropOf([&] { LoadJPG("many.jpg", &pixels, &w, &h); }), "");
        std::string out = Output();
        // Comparing two truth values checks both directions: the message must appear for a refused
        // file and must be absent for one that loads.
        EXPECT_EQ(out.find(refused) == std::string::npos, c.side != 0) << out;
        EXPECT_EQ(pixels != nullptr, c.side != 0);
        EXPECT_EQ(w, c.side ? c.side : 5);
        if (pixels)
            Z_Free(pixels);
    }
}

TEST_F(Jpeg, EncodingErrorsYieldNothing) {
    std::vector<uint8_t> out(4096);
    std::vector<uint8_t> image = Gradient(4, 4, 0);
    EXPECT_EQ(CL_JPEGToBuffer(out.data(), (int)out.size(), 90, 0, 4, image.data(), 0), 0);
    EXPECT_NE(Output().find("Error: "), std::string::npos);
    // A negative width must fail before a file is left behind, so the check is on the home
    // directory.
    CL_SaveJPEGFile("shots/none.jpg", 90, -3, 4, image.data(), 0);
    EXPECT_FALSE(FS_HomeHasFile("shots/none.jpg"));
}

TEST_F(Jpeg, AFullOutputBufferIsFatal) {
    std::vector<uint8_t> out(100);
    std::vector<uint8_t> image = Gradient(8, 8, 0);
    // EXPECT_EXIT runs the call in a child process, so the fatal exit does not end the test run.
    // The quantisation tables alone, 64 bytes each, overfill 100 bytes once there are two.
    EXPECT_EXIT(CL_JPEGToBuffer(out.data(), (int)out.size(), 90, 8, 8, image.data(), 0),
                testing::ExitedWithCode(1),
                "Sys_Error: Output buffer for encoded JPEG image has insufficient size of 100 bytes");
}

} // namespace
