// CRC-16 of the route cache file, and the library's one random generator.
#include "botlib/bl_local.h"

#include <array>

namespace {
// Polynomial 0x1021, most significant bit first.
constexpr std::array<uint16_t, 256> crcTable = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)(i << 8);
        for (int b = 0; b < 8; b++)
            c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[(size_t)i] = c;
    }
    return t;
}();
static_assert(crcTable[1] == 0x1021 && crcTable[255] == 0x1EF0);

uint32_t randomState = 1;
} // namespace

uint16_t BotLib_Crc16(const void *data, int length) {
    uint16_t crc = 0xFFFF;
    const auto *p = (const uint8_t *)data;
    for (int i = 0; i < length; i++)
        crc = (uint16_t)((crc << 8) ^ crcTable[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

void BotLib_SeedRandom(uint32_t seed) { randomState = seed; }

// A linear congruential generator; the high bits are the better ones.
int BotLib_Rand() {
    randomState = randomState * 1103515245u + 12345u;
    return (int)((randomState >> 16) & 0x7fff);
}

float BotLib_Random() { return BotLib_Rand() / 32767.0f; }

float BotLib_CRandom() { return 2.0f * (BotLib_Random() - 0.5f); }
