// TGA pictures: true colour (24 and 32 bits), grey and colour-mapped (8-bit
// indices into 24- or 32-bit entries), each plain or run-length coded, with
// the first row at the bottom or the top.
#include "re_picture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a TGA held in memory into a malloc'd RGBA buffer with the top row first. R_DecodeTGA reads
// the header, refuses forms it does not handle and checks the length before it allocates. One loop
// then walks the packets, or a plain file as a single span, and R_TGAPixel converts each pixel.
// Every refusal goes through R_TGARefuse, which leaves a message and no pixels; on success the
// caller owns out->rgba.
constexpr size_t TGA_HEADER = 18;
enum : int { TGA_MAPPED = 1, TGA_TRUE = 2, TGA_GREY = 3, TGA_RLE = 8 };

// Returns false so a caller can refuse in one statement. Before the allocation rgba is null, which
// free accepts.
__attribute__((format(printf, 2, 3))) bool R_TGARefuse(rePicture_t *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(out->error, sizeof(out->error), format, args);
    va_end(args);
    free(out->rgba);
    out->rgba = nullptr;
    return false;
}

// Low byte first: 0x40 0x01 gives 320.
int R_Word(const uint8_t *p) { return p[0] | p[1] << 8; }

// One stored pixel of `bytes` bytes to RGBA.
inline void R_TGAPixel(const uint8_t *src, int bytes, int kind, const uint8_t *map, uint8_t *dst) {
    if (kind == TGA_MAPPED) {
        // The map was already widened to four RGBA bytes an entry, so index 3 copies bytes 12 to
        // 15.
        memcpy(dst, map + (size_t)src[0] * 4, 4);
    } else if (kind == TGA_GREY) {
        dst[0] = dst[1] = dst[2] = src[0];
        dst[3] = 255;
    } else {
        // The file stores blue, green, red.
        dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
        dst[3] = bytes == 4 ? src[3] : 255;
    }
}

} // namespace

bool R_DecodeTGA(const uint8_t *data, size_t size, int maxSide, rePicture_t *out) {
    *out = {};
    if (!data || size < TGA_HEADER)
        return R_TGARefuse(out, "shorter than a TGA header");
    const int idLength = data[0], mapType = data[1], type = data[2];
    const int mapFirst = R_Word(data + 3), mapLength = R_Word(data + 5), mapBits = data[7];
    const int width = R_Word(data + 12), height = R_Word(data + 14), bits = data[16], descriptor = data[17];
    out->width = width, out->height = height;
    const int kind = type & ~TGA_RLE;
    const bool rle = (type & TGA_RLE) != 0;
    // Type 10 splits into kind 2 plus the run-length bit. Types 0 and 8 pass the mask but leave
    // kind 0.
    if ((type & ~(TGA_RLE | 3)) || kind == 0)
        return R_TGARefuse(out, "TGA type %d is not colour-mapped, true colour or grey", type);
    if (kind == TGA_TRUE ? bits != 24 && bits != 32 : bits != 8)
        return R_TGARefuse(out, "TGA type %d with %d bits a pixel is not supported", type, bits);
    if (kind == TGA_MAPPED && (mapType != 1 || (mapBits != 24 && mapBits != 32) || mapLength == 0))
        return R_TGARefuse(out, "TGA colour map of type %d, %d bits, %d entries is not supported", mapType, mapBits,
                           mapLength);
    if (width == 0 || height == 0)
        return R_TGARefuse(out, "TGA picture is empty");
    if (width > maxSide || height > maxSide)
        return R_TGARefuse(out, "larger than %d x %d", maxSide, maxSide);
    const int bytes = bits / 8;
    size_t at = TGA_HEADER + (size_t)idLength;
    // The colour map comes first when the file has one, whatever the type.
    const size_t mapBytes = mapType == 1 ? (size_t)mapLength * ((mapBits + 7) / 8) : 0;
    // A true colour file may carry a map of another depth, skipped in whole bytes: 15 bits take 2.
    // Passing this test also keeps the next subtraction from wrapping.
    if (at + mapBytes > size)
        return R_TGARefuse(out, "TGA file ends in its header");
    const size_t pixels = (size_t)width * height;
    // The fewest bytes the pixels can take, known before anything is allocated.
    const size_t least = rle ? (pixels + 127) / 128 * (1 + (size_t)bytes) : pixels * bytes;
    // A packet covers at most 128 pixels and takes a header byte plus one pixel, so 300 run-length
    // pixels of 3 bytes need at least 3 * 4 = 12 bytes.
    if (size - at - mapBytes < least)
        return R_TGARefuse(out, "TGA file ends before its %d x %d pixels", width, height);
    uint8_t map[256 * 4] = {};
    if (kind == TGA_MAPPED) {
        // Indices are 8 bits: entries past 256 cannot be reached, missing ones are refused as met.
        const int mapBytesEach = mapBits / 8;
        for (int i = 0; i < 256; i++) {
            // With mapFirst 16, index 20 reads stored entry 4.
            int entry = i - mapFirst;
            if (entry < 0 || entry >= mapLength)
                continue;
            const uint8_t *e = data + at + (size_t)entry * mapBytesEach;
            uint8_t *m = map + i * 4;
            m[0] = e[2], m[1] = e[1], m[2] = e[0], m[3] = mapBytesEach == 4 ? e[3] : 255;
        }
    }
    at += mapBytes;
    out->rgba = (uint8_t *)malloc(pixels * 4);
    if (!out->rgba)
        return R_TGARefuse(out, "no memory for %d x %d", width, height);
    // Pixels are stored in file order; rows are placed by the origin afterwards.
    const bool topFirst = (descriptor & 0x20) != 0, rightFirst = (descriptor & 0x10) != 0;
    const int lowest = kind == TGA_MAPPED ? mapFirst : 0, highest = kind == TGA_MAPPED ? mapFirst + mapLength : 256;
    size_t done = 0;
    while (done < pixels) {
        int count = 1;
        bool run = false;
        if (rle) {
            if (at >= size)
                return R_TGARefuse(out, "TGA file ends in its pixels");
            // 0x83 is a run of four pixels, 0x03 four separate ones.
            run = (data[at] & 0x80) != 0;
            count = (data[at] & 0x7F) + 1;
            at++;
            if ((size_t)count > pixels - done)
                count = (int)(pixels - done); // a packet may not run past the picture
        } else {
            count = (int)(pixels - done);
        }
        // A run stores one pixel however long it is, so src stays put below.
        const size_t stored = run ? (size_t)bytes : (size_t)count * bytes;
        if (stored > size - at)
            return R_TGARefuse(out, "TGA file ends in its pixels");
        for (int i = 0; i < count; i++) {
            const uint8_t *src = data + at + (run ? 0 : (size_t)i * bytes);
            if (kind == TGA_MAPPED && (src[0] < lowest || src[0] >= highest))
                return R_TGARefuse(out, "TGA colour index %d outside its map", src[0]);
            // The position comes from the overall index, so a packet may cross from one row into
            // the next.
            size_t index = done + i;
            size_t row = index / width, column = index % width;
            if (!topFirst)
                row = height - 1 - row;
            if (rightFirst)
                column = width - 1 - column;
            R_TGAPixel(src, bytes, kind, map, out->rgba + (row * width + column) * 4);
        }
        at += stored;
        done += count;
    }
    return true;
}
