// Feeds random and mutated files to the renderer's PNG reader (libpng), with
// their chunks' check sums made good. Seeds of every kind it reads are
// written into the seed folder at start-up.
#include "fuzz_picture.h"

#include "../tests/vt_picturefile.h"
#include "fuzz_seeds.h"

#include <cstdio>
#include <string>

#include <zlib.h>

// The renderer's largest texture.
constexpr int FUZZ_MAX_SIDE = 4096;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int w = 7, h = 5;
    const std::vector<uint8_t> rgba = FuzzSeedPixels(w, h);
    struct seed_t {
        const char *name;
        png_uint_32 format;
        int channels;
    } seeds[] = {{"rgba", PNG_FORMAT_RGBA, 4}, {"rgb", PNG_FORMAT_RGB, 3}, {"grey", PNG_FORMAT_GRAY, 1},
                 {"grey-alpha", PNG_FORMAT_GA, 2}};
    for (const seed_t &s : seeds) {
        std::vector<uint8_t> pixels(rgba.begin(), rgba.begin() + (long)w * h * s.channels);
        FuzzWriteSeed("fuzz_png", std::string("seed-") + s.name + ".png", VT_PngFile(w, h, pixels, s.format));
    }
    return 0;
}

// Every whole chunk's check sum made good, so mutations reach the decoder past libpng's check.
static std::vector<uint8_t> WithGoodChecks(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = (uint32_t)file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (length > file.size() - at - 12)
            break;
        uint32_t crc = (uint32_t)crc32(0, &file[at + 4], length + 4);
        for (int i = 0; i < 4; i++)
            file[at + 8 + length + i] = (uint8_t)(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return file;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw, size_t rawSize) {
    static bool started = false;
    if (!started) {
        started = true;
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    const std::vector<uint8_t> file = WithGoodChecks(raw, rawSize);
    const uint8_t *data = file.data();
    const size_t size = file.size();
    rePicture_t picture;
    FuzzCheckDecoded(R_DecodePNG(data, size, FUZZ_MAX_SIDE, &picture), picture, FUZZ_MAX_SIDE);
    return 0;
}
