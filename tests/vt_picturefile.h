// TGA and PNG files made by the tests from RGBA pixels (top row first): TGA of every kind the renderer
// reads, written here; PNG through libpng's writer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>

enum vtTgaKind_t { VT_TGA_MAPPED = 1, VT_TGA_TRUE = 2, VT_TGA_GREY = 3 };

// bits: 24 or 32 for true colour (the bytes a pixel takes); mapped and grey pictures take 8. Grey takes
// the red channel; a mapped picture's map holds its distinct colours (at most 256), 32-bit ones when any
// is not opaque.
inline std::vector<uint8_t> VT_TgaFile(vtTgaKind_t kind, bool rle, int bits, bool topFirst, int width, int height,
                                       const std::vector<uint8_t> &rgba) {
    std::vector<uint32_t> map;
    bool mapAlpha = false;
    std::vector<std::vector<uint8_t>> stored; // each pixel's bytes in file order
    for (int row = 0; row < height; row++) {
        int y = topFirst ? row : height - 1 - row;
        for (int x = 0; x < width; x++) {
            const uint8_t *p = &rgba[((size_t)y * width + x) * 4];
            if (kind == VT_TGA_GREY) {
                stored.push_back({p[0]});
            } else if (kind == VT_TGA_TRUE) {
                std::vector<uint8_t> b = {p[2], p[1], p[0]};
                if (bits == 32)
                    b.push_back(p[3]);
                stored.push_back(b);
            } else {
                uint32_t c;
                memcpy(&c, p, 4);
                size_t i = 0;
                while (i < map.size() && map[i] != c)
                    i++;
                if (i == map.size())
                    map.push_back(c);
                mapAlpha |= p[3] != 255;
                stored.push_back({(uint8_t)i});
            }
        }
    }
    const int mapBits = mapAlpha ? 32 : 24;
    std::vector<uint8_t> f(18, 0);
    f[1] = kind == VT_TGA_MAPPED;
    f[2] = (uint8_t)(kind | (rle ? 8 : 0));
    if (kind == VT_TGA_MAPPED) {
        f[5] = (uint8_t)map.size(), f[6] = (uint8_t)(map.size() >> 8);
        f[7] = (uint8_t)mapBits;
    }
    f[12] = (uint8_t)width, f[13] = (uint8_t)(width >> 8);
    f[14] = (uint8_t)height, f[15] = (uint8_t)(height >> 8);
    f[16] = (uint8_t)(kind == VT_TGA_TRUE ? bits : 8);
    f[17] = (uint8_t)((topFirst ? 0x20 : 0) | (kind == VT_TGA_TRUE && bits == 32 ? 8 : 0));
    for (uint32_t c : map) {
        uint8_t p[4];
        memcpy(p, &c, 4);
        f.insert(f.end(), {p[2], p[1], p[0]});
        if (mapAlpha)
            f.push_back(p[3]);
    }
    if (!rle) {
        for (const std::vector<uint8_t> &b : stored)
            f.insert(f.end(), b.begin(), b.end());
        return f;
    }
    // Runs of equal pixels, and literal packets between them, crossing rows as the format allows.
    for (size_t i = 0; i < stored.size();) {
        size_t run = 1;
        while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i])
            run++;
        if (run > 1) {
            f.push_back((uint8_t)(0x80 | (run - 1)));
            f.insert(f.end(), stored[i].begin(), stored[i].end());
            i += run;
            continue;
        }
        size_t n = 1;
        while (i + n < stored.size() && n < 128 && !(i + n + 1 < stored.size() && stored[i + n] == stored[i + n + 1]))
            n++;
        f.push_back((uint8_t)(n - 1));
        for (size_t k = 0; k < n; k++)
            f.insert(f.end(), stored[i + k].begin(), stored[i + k].end());
        i += n;
    }
    return f;
}

// format: PNG_FORMAT_RGBA, PNG_FORMAT_RGB, PNG_FORMAT_GRAY, ... of the simplified writer; rgba is read
// as that format's pixels.
inline std::vector<uint8_t> VT_PngFile(int width, int height, const std::vector<uint8_t> &pixels,
                                       png_uint_32 format = PNG_FORMAT_RGBA) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}
