// Writes the pictures the engine itself asks for into a game folder, as TGA files: "console.tga" (the
// console's background), "white.tga", "gfx/2d/bigchars.tga" (the character sheet of our renderer's
// built-in glyphs) and "gfx/2d/crosshaira.tga" to "crosshairj.tga". Usage: artwriter <game folder>
#include "re_font.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct picture_t {
    int width, height;
    std::vector<uint8_t> rgba; // top row first
    picture_t(int w, int h) : width(w), height(h), rgba((size_t)w * h * 4, 0) {}
    uint8_t *At(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
};

// 32-bit true colour, top row first.
bool WriteTga(const std::string &path, const picture_t &p) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return false;
    }
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = (uint8_t)p.width, header[13] = (uint8_t)(p.width >> 8);
    header[14] = (uint8_t)p.height, header[15] = (uint8_t)(p.height >> 8);
    header[16] = 32;
    header[17] = 0x28; // eight alpha bits, top row first
    std::vector<uint8_t> body(p.rgba.size());
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        body[i] = p.rgba[i + 2], body[i + 1] = p.rgba[i + 1], body[i + 2] = p.rgba[i], body[i + 3] = p.rgba[i + 3];
    bool ok = fwrite(header, 1, sizeof(header), f) == sizeof(header) && fwrite(body.data(), 1, body.size(), f) == body.size();
    ok = fclose(f) == 0 && ok;
    if (!ok)
        fprintf(stderr, "%s: write failed\n", path.c_str());
    return ok;
}

// Dark blue, a little lighter towards the bottom, where the newest lines and the prompt are.
picture_t Console() {
    picture_t p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t *t = p.At(x, y);
            t[0] = (uint8_t)(10 + y / 8), t[1] = (uint8_t)(14 + y / 6), t[2] = (uint8_t)(26 + y / 3), t[3] = 255;
        }
    return p;
}

picture_t White() {
    picture_t p(8, 8);
    std::fill(p.rgba.begin(), p.rgba.end(), 255);
    return p;
}

picture_t CharacterSheet() {
    picture_t p(RE_GLYPH_SHEET, RE_GLYPH_SHEET);
    R_GlyphSheetPixels(p.rgba.data());
    return p;
}

// White marks on clear texels, coloured by the colour they are drawn in. Each shape says for a texel's
// offset (dx, dy) from the middle and its distance d whether it is lit.
template <typename Shape> picture_t Crosshair(Shape lit) {
    picture_t p(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            float dx = (float)x - 15.5f, dy = (float)y - 15.5f, d = std::hypot(dx, dy);
            if (lit(std::fabs(dx), std::fabs(dy), d)) {
                uint8_t *t = p.At(x, y);
                t[0] = t[1] = t[2] = t[3] = 255;
            }
        }
    return p;
}

std::vector<picture_t> Crosshairs() {
    auto plus = [](float ax, float ay, float gap, float reach) {
        return (ax < 1 && ay >= gap && ay < reach) || (ay < 1 && ax >= gap && ax < reach);
    };
    return {
        Crosshair([&](float ax, float ay, float) { return plus(ax, ay, 0, 10); }),
        Crosshair([&](float ax, float ay, float) { return plus(ax, ay, 3, 12); }),
        Crosshair([](float, float, float d) { return d < 3; }),
        Crosshair([](float, float, float d) { return d > 8 && d < 10; }),
        Crosshair([](float ax, float ay, float d) { return std::fabs(ax - ay) < 1 && d < 12; }),
        Crosshair([](float, float, float d) { return d < 2 || (d > 9 && d < 11); }),
        Crosshair([&](float ax, float ay, float) { return plus(ax, ay, 0, 5); }),
        Crosshair([](float ax, float ay, float) { return std::max(ax, ay) > 6 && std::max(ax, ay) < 8; }),
        Crosshair([](float ax, float ay, float) { return ax + ay > 7 && ax + ay < 9; }),
        Crosshair([&](float ax, float ay, float d) { return d < 1.5f || plus(ax, ay, 5, 12); }),
    };
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <game folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = WriteTga(folder + "/console.tga", Console()) && WriteTga(folder + "/white.tga", White()) &&
              WriteTga(folder + "/gfx/2d/bigchars.tga", CharacterSheet());
    std::vector<picture_t> crosshairs = Crosshairs();
    for (size_t i = 0; i < crosshairs.size() && ok; i++)
        ok = WriteTga(folder + "/gfx/2d/crosshair" + std::string(1, (char)('a' + i)) + ".tga", crosshairs[i]);
    return ok ? 0 : 1;
}
