// The built-in 8x8 glyphs and the character sheet made of them.
#pragma once

#include <cstdint>

constexpr int RE_GLYPH_SHEET = 128; // 16 x 16 cells of 8 x 8 pixels

extern const uint8_t reFont8x8[95][8];

// The sheet's RGBA pixels, top row first: white glyphs on clear black.
void R_GlyphSheetPixels(uint8_t *rgba);
