// Feeds random and mutated files to the renderer's TGA reader. Seeds of
// every kind it reads are written into the seed folder at start-up.
#include "re_picture.h"

#include "../tests/vt_picturefile.h"
#include "fuzz_seeds.h"

#include <cstdio>
#include <string>

// The renderer's largest texture.
constexpr int FUZZ_MAX_SIDE = 4096;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int w = 7, h = 5;
    const std::vector<uint8_t> rgba = FuzzSeedPixels(w, h);
    struct seed_t {
        const char *name;
        vtTgaKind_t kind;
        int bits;
    } seeds[] = {{"true24", VT_TGA_TRUE, 24}, {"true32", VT_TGA_TRUE, 32}, {"grey", VT_TGA_GREY, 8},
                 {"mapped", VT_TGA_MAPPED, 8}};
    for (const seed_t &s : seeds)
        for (int rle = 0; rle < 2; rle++)
            FuzzWriteSeed("fuzz_tga", std::string("seed-") + s.name + (rle ? "-rle" : "") + ".tga",
                      VT_TgaFile(s.kind, rle, s.bits, rle == 1, w, h, rgba));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    rePicture_t picture;
    if (R_DecodeTGA(data, size, FUZZ_MAX_SIDE, &picture)) {
        if (picture.width <= 0 || picture.height <= 0 || picture.width > FUZZ_MAX_SIDE ||
            picture.height > FUZZ_MAX_SIDE)
            abort();
        // Every pixel was written (a read of an unwritten one is the sanitizer's to catch).
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < (size_t)picture.width * picture.height * 4; i++)
            sum = (uint8_t)(sum + picture.rgba[i]);
        free(picture.rgba);
    } else if (picture.rgba || !picture.error[0]) {
        abort();
    }
    return 0;
}
