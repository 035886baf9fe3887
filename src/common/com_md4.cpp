// MD4 block checksum: the published MD4 folded to one 32-bit word.
#include "common/com_digest.h"

#include <cstring>

namespace {

// Reduces a caller's buffer to one 32-bit checksum. Com_MD4Checksum feeds whole 64-byte blocks
// straight from the input to MD4_Block, then copies the remainder to a stack buffer, adds the
// padding and bit count, and runs that as one or two more blocks. The state is a local, so calls
// share nothing.
struct md4State_t {
    uint32_t a, b, c, d;
};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

inline uint32_t LoadLE32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void MD4_Block(md4State_t &s, const uint8_t *block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = LoadLE32(block + i * 4);
    uint32_t a = s.a, b = s.b, c = s.c, d = s.d;

    static constexpr int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i += 4) {
        // Each line reads the word the line before it has just written, so the four must stay in
        // this order.
        a = Rotl(a + F(b, c, d) + x[i + 0], r1[0]);
        d = Rotl(d + F(a, b, c) + x[i + 1], r1[1]);
        c = Rotl(c + F(d, a, b) + x[i + 2], r1[2]);
        b = Rotl(b + F(c, d, a) + x[i + 3], r1[3]);
    }
    static constexpr int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 4; i++) {
        a = Rotl(a + G(b, c, d) + x[i + 0] + 0x5A827999u, r2[0]);
        d = Rotl(d + G(a, b, c) + x[i + 4] + 0x5A827999u, r2[1]);
        c = Rotl(c + G(d, a, b) + x[i + 8] + 0x5A827999u, r2[2]);
        b = Rotl(b + G(c, d, a) + x[i + 12] + 0x5A827999u, r2[3]);
    }
    static constexpr int r3[4] = {3, 9, 11, 15};
    // Round three takes the words in bit-reversed order: k = 1 gives i = 2, so words 2, 10, 6, 14
    // follow 0, 8, 4, 12.
    static constexpr int order3[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; k++) {
        int i = order3[k];
        a = Rotl(a + H(b, c, d) + x[i + 0] + 0x6ED9EBA1u, r3[0]);
        d = Rotl(d + H(a, b, c) + x[i + 8] + 0x6ED9EBA1u, r3[1]);
        c = Rotl(c + H(d, a, b) + x[i + 4] + 0x6ED9EBA1u, r3[2]);
        b = Rotl(b + H(c, d, a) + x[i + 12] + 0x6ED9EBA1u, r3[3]);
    }
    s.a += a;
    s.b += b;
    s.c += c;
    s.d += d;
}

} // namespace

uint32_t Com_MD4Checksum(const void *data, int length) {
    md4State_t s = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    const uint8_t *p = (const uint8_t *)data;
    // Null or negative input is hashed as the empty message: the caller gets an ordinary checksum,
    // not an error value.
    if (length < 0 || !p)
        length = 0;
    size_t left = (size_t)length;
    for (; left >= 64; left -= 64, p += 64)
        MD4_Block(s, p);

    // The bit count is kept in 32 bits with a zero upper word: peers fold it so.
    uint8_t tail[128] = {};
    if (left)
        memcpy(tail, p, left);
    tail[left] = 0x80;
    // The 0x80 byte and the count need 9 bytes: 55 left over still fit one block, 56 take two.
    size_t tailLength = left < 56 ? 64 : 128;
    uint32_t bits = (uint32_t)length * 8u;
    for (int i = 0; i < 4; i++)
        tail[tailLength - 8 + i] = (uint8_t)(bits >> (8 * i));
    MD4_Block(s, tail);
    if (tailLength == 128)
        MD4_Block(s, tail + 64);
    return s.a ^ s.b ^ s.c ^ s.d;
}
