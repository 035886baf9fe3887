// MD5 digests as hex text, and the keyed address digest used by challenges.
#include "common/com_digest.h"
#include "common/common.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <bit>
#include <cstring>
#include <utility>

// -- MD5 --------------------------------------------------------------------
namespace {

// Computes MD5 incrementally and builds three results on it: hex text for a file, hex text for up
// to two buffers, and a 32-bit keyed digest of an address, port and value. A context goes through
// MD5_Init, any number of MD5_Update calls and one MD5_Final, which pads through MD5_Update
// itself. The hex functions return static buffers. The keyed digest starts from two static
// contexts that have already absorbed the key, seeding them on first use.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t md5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int md5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

template <int Round>
inline uint32_t MD5_Mix(uint32_t b, uint32_t c, uint32_t d) {
    // Bitwise selects without a complement: in round 0 a set bit of b picks c and a clear one
    // picks d; in round 1 d chooses between b and c.
    if constexpr (Round == 0)
        return d ^ (b & (c ^ d));
    else if constexpr (Round == 1)
        return c ^ (d & (b ^ c));
    else if constexpr (Round == 2)
        return b ^ c ^ d;
    else
        return c ^ (b | ~d);
}

template <int I>
inline void MD5_Step(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint32_t *x) {
    constexpr int round = I >> 4;
    // Which message word the step reads: I = 17 is in round 1 and gives (85 + 1) & 15 = 6, I = 33
    // in round 2 gives 104 & 15 = 8.
    constexpr int g = round == 0 ? I : round == 1 ? (5 * I + 1) & 15 : round == 2 ? (3 * I + 5) & 15 : (7 * I) & 15;
    uint32_t f = MD5_Mix<round>(b, c, d);
    // The registers shift one place per step, so each step can use the same names. The old d is
    // kept for a, and b is replaced last because c needs its old value.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + md5Sine[I] + x[g], md5Shift[round][I & 3]);
    a = t;
}

template <int... I>
inline void MD5_Steps(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint32_t *x,
                      std::integer_sequence<int, I...>) {
    (MD5_Step<I>(a, b, c, d, x), ...);
}

void MD5_Block(uint32_t state[4], const uint8_t *block) {
    uint32_t x[16];
    // The copy yields the little-endian words MD5 wants only on a little-endian machine; elsewhere
    // the build stops here.
    static_assert(std::endian::native == std::endian::little);
    memcpy(x, block, sizeof(x));
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    MD5_Steps(a, b, c, d, x, std::make_integer_sequence<int, 64>{});
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5_Init(md5Context_t *ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->bits = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void MD5_Update(md5Context_t *ctx, const void *data, size_t length) {
    const uint8_t *p = (const uint8_t *)data;
    // Bytes waiting in the buffer, taken before the count grows: after 70 bytes bits is 560 and
    // used is 6.
    size_t used = (size_t)(ctx->bits >> 3) & 63;
    ctx->bits += (uint64_t)length << 3;
    if (used) {
        size_t take = 64 - used;
        // Input too short to fill the block is only stored. An exact fit goes on and is hashed at
        // once, so the buffer never holds a full block between calls.
        if (take > length) {
            memcpy(ctx->buffer + used, p, length);
            return;
        }
        memcpy(ctx->buffer + used, p, take);
        MD5_Block(ctx->state, ctx->buffer);
        p += take;
        length -= take;
    }
    for (; length >= 64; length -= 64, p += 64)
        MD5_Block(ctx->state, p);
    if (length)
        memcpy(ctx->buffer, p, length);
}

void MD5_Final(md5Context_t *ctx, uint8_t digest[16]) {
    // Saved first, since the padding below passes through MD5_Update and raises the count.
    uint64_t bits = ctx->bits;
    size_t used = (size_t)(bits >> 3) & 63;
    static const uint8_t padding[64] = {0x80};
    // Pads to 8 bytes short of a block end: used = 10 adds 46 to reach 56, used = 60 adds 60 to
    // reach 120. The longest case, used = 56, takes all 64 bytes.
    MD5_Update(ctx, padding, used < 56 ? 56 - used : 120 - used);
    uint8_t count[8];
    for (int i = 0; i < 8; i++)
        count[i] = (uint8_t)(bits >> (8 * i));
    MD5_Update(ctx, count, 8);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[i * 4 + j] = (uint8_t)(ctx->state[i] >> (8 * j));
    memset(ctx, 0, sizeof(*ctx));
}

// -- hex digests --------------------------------------------------------------
static void MD5_FinalHex(md5Context_t *ctx, char out[33]) {
    static const char hex[] = "0123456789ABCDEF";
    uint8_t digest[16];
    MD5_Final(ctx, digest);
    for (int i = 0; i < 16; i++) {
        out[i * 2] = hex[digest[i] >> 4];
        out[i * 2 + 1] = hex[digest[i] & 15];
    }
    out[32] = 0;
}

// The result is overwritten by the next call. It is an empty string when the file cannot be opened
// or has no length.
const char *Com_FileMD5Hex(const char *path, int maxLength, const void *prefix, int prefixLength) {
    static char fileDigest[33];
    fileDigest[0] = 0;
    fsHandle_t f = 0;
    int fileLength = FS_FOpenFileRead(path, &f, false);
    if (!f)
        return fileDigest;
    if (fileLength <= 0) {
        FS_CloseHandle(f);
        return fileDigest;
    }
    md5Context_t ctx;
    MD5_Init(&ctx);
    // A prefix whose first byte is zero counts as empty text and is left out, whatever its length.
    if (prefix && prefixLength > 0 && ((const char *)prefix)[0])
        MD5_Update(&ctx, prefix, (size_t)prefixLength);

    // A limit of zero or less, or one beyond the end, means the whole file.
    int wanted = (maxLength > 0 && maxLength <= fileLength) ? maxLength : fileLength;
    int total = 0;
    uint8_t piece[2048];
    while (total < wanted) {
        int n = FS_Read(piece, sizeof(piece), f);
        if (n <= 0)
            break;
        int use = n < wanted - total ? n : wanted - total;
        MD5_Update(&ctx, piece, (size_t)use);
        total += use;
        if (n < (int)sizeof(piece))
            break;
    }
    FS_CloseHandle(f);
    MD5_FinalHex(&ctx, fileDigest);
    return fileDigest;
}

// The two parts are hashed as one run of bytes, and an absent part is skipped. The static buffer
// is separate from the file digest's, so one result of each can be held together.
const char *Com_BufferMD5Hex(const void *first, int firstLength, const void *second, int secondLength) {
    static char bufferDigest[33];
    md5Context_t ctx;
    MD5_Init(&ctx);
    if (first && firstLength > 0)
        MD5_Update(&ctx, first, (size_t)firstLength);
    if (second && secondLength > 0)
        MD5_Update(&ctx, second, (size_t)secondLength);
    MD5_FinalHex(&ctx, bufferDigest);
    return bufferDigest;
}

// -- keyed address digest --------------------------------------------------------
// The key: each context has taken one 64-byte block of random bytes. They are
// the scheme's only secret and never leave the process.
static md5Context_t keyInner, keyOuter;
static bool keySeeded;

// Each half fills exactly one block, so both contexts are left with an empty buffer. Setting
// another key changes every later digest.
void Com_SetKeyedDigestKey(const uint8_t key[128]) {
    MD5_Init(&keyInner);
    MD5_Update(&keyInner, key, 64);
    MD5_Init(&keyOuter);
    MD5_Update(&keyOuter, key + 64, 64);
    keySeeded = true;
}

void Com_SeedKeyedDigest() {
    uint8_t seed[128];
    // A guessable key would make every challenge forgeable: no weak fallback.
    if (!Sys_FillRandom(seed, sizeof(seed)))
        Com_RaiseError(ERROR_FATAL, "Com_SeedKeyedDigest: the system random source failed");
    Com_SetKeyedDigestKey(seed);
    // A plain memset of an array that is not read again may be optimised away.
    explicit_bzero(seed, sizeof(seed));
}

uint32_t Com_KeyedDigest(const uint8_t *address, int addressLength, const uint8_t port[2], uint32_t value) {
    if (!keySeeded)
        Com_SeedKeyedDigest();
    // Work on copies: the stored contexts must stay just past their key block for the next call,
    // and MD5_Final clears the context it is given.
    md5Context_t inner = keyInner, outer = keyOuter;
    if (address && addressLength > 0)
        MD5_Update(&inner, address, (size_t)addressLength);
    MD5_Update(&inner, port, 2);
    // Bytes are split out by shifts, so the digest does not depend on host byte order.
    const uint8_t valueBytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                                   (uint8_t)(value >> 24)};
    MD5_Update(&inner, valueBytes, 4);
    uint8_t innerDigest[16], outerDigest[16];
    MD5_Final(&inner, innerDigest);
    MD5_Update(&outer, innerDigest, 16);
    MD5_Final(&outer, outerDigest);
    return (uint32_t)outerDigest[0] | ((uint32_t)outerDigest[1] << 8) | ((uint32_t)outerDigest[2] << 16) |
           ((uint32_t)outerDigest[3] << 24);
}

// Picks how many address bytes count for the type; the type itself is not hashed.
uint32_t Com_KeyedAddressDigest(const netAddress_t *address, uint32_t value) {
    int length = 0;
    switch (address->type) {
    case ADDR_IP4:
    case ADDR_BROADCAST:
        length = 4;
        break;
    case ADDR_IP6:
    case ADDR_MULTICAST6:
        length = 16;
        break;
    default: // loopback and bots: the port and the value alone
        break;
    }
    return Com_KeyedDigest(address->ip, length, (const uint8_t *)&address->port, value);
}
