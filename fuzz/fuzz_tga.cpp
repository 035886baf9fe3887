// Feeds random and mutated files to the renderer's TGA reader. Seeds of
// every kind it reads are written into the seed folder at start-up.
#include "fuzz_picture.h"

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
    FuzzCheckDecoded(R_DecodeTGA(data, size, FUZZ_MAX_SIDE, &picture), picture, FUZZ_MAX_SIDE);
    return 0;
}
