// Feeds random and mutated files to the JPEG decoder behind the renderer's
// load slot. Seeds (small encoded pictures) are written into the seed
// folder at start-up, since nothing binary is kept in the tree.
#include "client/cl_jpeg.h"

#include "../tests/vt_jpegfile.h"
#include "common/common.h"
#include "fuzz_seeds.h"

#include <cstdio>
#include <string>
#include <vector>

static char quiet[1 << 16];

// The renderer's own bounds: large progressive frames are where the work
// per picture is bounded.
constexpr uint64_t FUZZ_MAX_PIXELS = (uint64_t)JPEG_MAX_SIDE_WORK * JPEG_MAX_SIDE_WORK;

static void WriteSeed(const char *name, int w, int h, int quality) {
    std::vector<uint8_t> image((size_t)w * h * 3);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (uint8_t)(i * 7 + i / 13);
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    int n = CL_JPEGToBuffer(out.data(), (int)out.size(), quality, w, h, image.data(), 0);
    FuzzWriteSeed("fuzz_jpeg", name, out.data(), (size_t)(n > 0 ? n : 0));
}

// A small progressive file claiming a large frame, with its first scan repeated.
static void WriteProgressiveSeed(const char *name, int side, int extraScans) {
    std::vector<uint8_t> file = VT_SmallJpeg(true);
    VT_JpegClaimSize(file, side, side);
    file = VT_JpegRepeatFirstScan(file, extraScans);
    FuzzWriteSeed("fuzz_jpeg", name, file.data(), file.size());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // libjpeg's warnings would flood the terminal.
    Com_RedirectStart(quiet, sizeof(quiet), [](const char *) {});
    WriteSeed("seed-16x16-q90.jpg", 16, 16, 90);
    WriteSeed("seed-33x9-q50.jpg", 33, 9, 50);
    WriteSeed("seed-1x1-q100.jpg", 1, 1, 100);
    WriteProgressiveSeed("seed-progressive-8x8.jpg", 8, 0);
    WriteProgressiveSeed("seed-progressive-4096.jpg", 4096, 0);
    WriteProgressiveSeed("seed-progressive-2048-many-scans.jpg", 2048, 150);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size > (1 << 20))
        return 0;
    uint8_t *pixels = nullptr;
    int w = 0, h = 0, components = 0;
    if (CL_DecodeJPEG(data, (int)size, FUZZ_MAX_PIXELS, JPEG_MAX_SIDE, &pixels, &w, &h, &components) == JPEG_DECODED) {
        // Every pixel is there and opaque (a read past the block is the sanitizer's to catch).
        for (size_t i = 0; i < (size_t)w * h; i++)
            if (pixels[i * 4 + 3] != 255)
                abort();
        Z_Free(pixels);
    }
    return 0;
}
