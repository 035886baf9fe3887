// The static code, the adaptive coder and the message buffer's bit I/O.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net_test_util.h"

namespace {

// Checks three layers of message coding: the fixed code for single bytes, the adaptive coder that
// packs the tail of a message in place, and the typed reads and writes of a message. Fixed
// expected bytes pin down the format itself, which a round trip alone would not notice changing.
// Messages come in two modes, bit-coded and out-of-band, and one must be read in the mode and
// order it was written. Several tests give the message less than the whole array and use the
// remaining bytes as a guard against writes past the end.
struct MsgTest : ::testing::Test {
    void SetUp() override { NetTest_StartEngine(); }
};

// Writes the bytes in bit mode and returns a copy of the coded result, so the shared static buffer
// can be used again. Its 256 bytes must hold the coded input.
std::vector<uint8_t> BitModeBytes(const std::vector<uint8_t> &in) {
    static uint8_t buf[256];
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    for (uint8_t c : in)
        MSG_PutByte(&m, c);
    // Only the bytes the bits reached; size counts one more at a boundary.
    return std::vector<uint8_t>(buf, buf + (m.bitPos + 7) / 8);
}

} // namespace

// -- Static code --------------------------------------------------------------

TEST(HuffmanStatic, CodeLengthsMatchTheTable) {
    int counts[12] = {};
    for (int c = 0; c < 256; c++)
        counts[huffEncodeTable[c] & 15]++;
    // The eight counts add up to 256, so no byte has a code of another length.
    EXPECT_EQ(counts[2], 1);
    EXPECT_EQ(counts[5], 2);
    EXPECT_EQ(counts[6], 7);
    EXPECT_EQ(counts[7], 24);
    EXPECT_EQ(counts[8], 43);
    EXPECT_EQ(counts[9], 49);
    EXPECT_EQ(counts[10], 129);
    EXPECT_EQ(counts[11], 1);
    EXPECT_EQ(huffEncodeTable[0xF7] & 15, 11);
    // The code is stored with its first bit lowest: 0b10 goes out as 0, then 1.
    EXPECT_EQ(huffEncodeTable[0x00], 2 | (0b10 << 4)); // "01": first bit 0, second 1
}

TEST(HuffmanStatic, EveryCodeDecodesToItsByte) {
    // Each code is written at bit 3, so it starts inside a byte. Reader and writer must agree on
    // the length, as the next symbol starts right after it.
    for (int c = 0; c < 256; c++) {
        uint8_t buf[4] = {0x07, 0, 0, 0}; // bits below the offset are kept
        int len = Huffman_WriteSymbol(buf, 3, c);
        int out = -1;
        EXPECT_EQ(Huffman_ReadSymbol(&out, buf, 3, sizeof(buf)), len);
        EXPECT_EQ(out, c);
    }
}

TEST(HuffmanStatic, UnusedPatternDecodesAsZeroWithElevenBits) {
    uint8_t buf[2] = {0x00, 0x01}; // stream bits 0..10 = 00000000 100
    // Starts at -1 to show that the reader really stores the 0.
    int out = -1;
    EXPECT_EQ(Huffman_ReadSymbol(&out, buf, 0, 2), 11);
    EXPECT_EQ(out, 0);
}

// Coded bits fill a byte from the lowest bit up: 0 followed by 1 gives 0x02 for a zero byte. The
// last case is 0x12345678 with its low byte first, and shows that rarer bytes can make the output
// longer than the input.
TEST(HuffmanStatic, GoldenBytes) {
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0x00}, {0x02}},
        {{'a'}, {0x3C}},
        {{'h', 'e', 'l', 'l', 'o'}, {0x1C, 0x0C, 0x13, 0x73, 0x16}},
        {{0x78, 0x56, 0x34, 0x12}, {0x4B, 0xE3, 0x4D, 0xC1, 0x07}},
    };
    for (auto &c : cases)
        EXPECT_EQ(BitModeBytes(c.in), c.out);
}

TEST(HuffmanStatic, ByteZeroAtBoundaryClearsTheByteAndSizeIsOne) {
    // Old contents are all ones. Starting a new byte clears it first, otherwise the result would
    // be 0xFE instead of 0x02.
    uint8_t buf[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    MSG_PutByte(&m, 0);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(m.size, 1);
    EXPECT_EQ(m.bitPos, 2);
}

// -- Adaptive coder ---------------------------------------------------------------

namespace {
// Places tail at offset, codes it in place and returns the message from offset to its new end. The
// size is set by hand because the bytes are copied in, not written through the message functions.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &tail, int offset = 0, int maxsize = 4096) {
    std::vector<uint8_t> buf(maxsize, 0xCC);
    std::copy(tail.begin(), tail.end(), buf.begin() + offset);
    msg_t m;
    MSG_Setup(&m, buf.data(), maxsize);
    m.size = offset + (int)tail.size();
    Huffman_EncodeMessage(&m, offset);
    return std::vector<uint8_t>(buf.begin() + offset, buf.begin() + m.size);
}
} // namespace

TEST(HuffmanAdaptive, GoldenVectors) {
    // The first two bytes are the uncoded length, high byte first. A new byte is sent plainly with
    // its high bit first: 'a' is 0x61, stored as 0x86. The second 'a' is already known and costs a
    // single 1 bit.
    EXPECT_EQ(Encode({'a', 'a'}), (std::vector<uint8_t>{0x00, 0x02, 0x86, 0x01}));
    // A byte not seen before is announced by the code for "new", here one 0 bit. That bit and the
    // first seven of 'b' make 0x8C, and the last bit of 'b' opens the final byte.
    EXPECT_EQ(Encode({'a', 'b'}), (std::vector<uint8_t>{0x00, 0x02, 0x86, 0x8C, 0x00}));
    // One byte: 24 bits end on a boundary, so one more (zero) byte follows.
    EXPECT_EQ(Encode({0x5A}), (std::vector<uint8_t>{0x00, 0x01, 0x5A, 0x00}));
}

TEST(HuffmanAdaptive, EmptyTailChangesNothing) {
    uint8_t buf[16] = {1, 2, 3};
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    m.size = 3;
    // An offset equal to the size leaves nothing to code, and not even the two length bytes are
    // added.
    Huffman_EncodeMessage(&m, 3);
    EXPECT_EQ(m.size, 3);
    Huffman_DecodeMessage(&m, 3);
    EXPECT_EQ(m.size, 3);
}

TEST(HuffmanAdaptive, RoundTripsFromByteTwelve) {
    std::mt19937 rng(7);
    for (int len : {1, 2, 3, 50, 1000, 2000}) {
        for (int alphabet : {2, 20, 256}) {
            // Twelve plain bytes stand in front of the coded part. The final comparison covers
            // them as well, so neither direction may touch them.
            std::vector<uint8_t> text(12 + len);
            for (int i = 0; i < 12; i++)
                text[i] = 0xFF;
            for (int i = 0; i < len; i++)
                text[12 + i] = (uint8_t)(rng() % alphabet);
            std::vector<uint8_t> buf(4096);
            std::copy(text.begin(), text.end(), buf.begin());
            msg_t m;
            MSG_Setup(&m, buf.data(), (int)buf.size());
            m.size = (int)text.size();
            Huffman_EncodeMessage(&m, 12);
            ASSERT_FALSE(m.overflowed);
            // Two symbols need about one bit each once both are known. Shorter inputs are left out
            // because the length bytes and the plain first symbols outweigh the gain: one byte
            // becomes four.
            if (alphabet == 2 && len >= 50) {
                EXPECT_LT(m.size, (int)text.size()) << "skewed input must compress";
            }
            Huffman_DecodeMessage(&m, 12);
            ASSERT_EQ(m.size, (int)text.size()) << len << " " << alphabet;
            EXPECT_TRUE(std::equal(text.begin(), text.end(), buf.begin())) << len << " " << alphabet;
        }
    }
}

TEST(HuffmanAdaptive, DeclaredLengthZeroAndTruncatedInput) {
    uint8_t buf[64] = {0x00, 0x00, 0x12};
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    m.size = 3;
    Huffman_DecodeMessage(&m, 0);
    // The declared length alone decides the new size, so the third byte is never used.
    EXPECT_EQ(m.size, 0);

    // "ab" coded, then the declared length raised to 60: the two bytes come
    // back, a few symbols decode from the zero bits past the input, and the
    // rest of the declared length is zero.
    std::vector<uint8_t> enc = Encode({'a', 'b'});
    // Filled with 0x77 so that the zeros found below must have been written by the decoder.
    memset(buf, 0x77, sizeof(buf));
    std::copy(enc.begin(), enc.end(), buf);
    // The low byte of the declared length, which now reads 0x003C = 60.
    buf[1] = 60;
    MSG_Setup(&m, buf, sizeof(buf));
    m.size = (int)enc.size();
    Huffman_DecodeMessage(&m, 0);
    ASSERT_EQ(m.size, 60);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[1], 'b');
    // Leaves room for 16 symbols after "ab" that may come from bits past the input.
    for (int i = 2 + 16; i < 60; i++)
        EXPECT_EQ(buf[i], 0) << i;
}

TEST(HuffmanAdaptive, DeclaredLengthBeyondTheBufferIsCut) {
    uint8_t buf[40];
    memset(buf, 0, sizeof(buf));
    // Declares 0xFFFF = 65535 bytes, far more than the 32 the message may use.
    buf[0] = 0xFF;
    buf[1] = 0xFF;
    msg_t m;
    MSG_Setup(&m, buf, 32); // the last 8 bytes are a guard
    m.size = 32;
    Huffman_DecodeMessage(&m, 0);
    EXPECT_EQ(m.size, 32);
}

// The connect request's line: decoding only what the line can use must give the line a whole
// decode gives, for encoded texts and for noise (whose first bytes claim any length).
TEST_F(MsgTest, LineDecodeGivesTheLineOfAWholeDecode) {
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> packets;
    auto text = [](const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    // The tails cover an early line end, an embedded null, an empty tail, and lengths of 1014,
    // 1015 and 1016 around the decode limit.
    for (const std::vector<uint8_t> &tail :
         {text("\"\\name\\a\""), text("first\nsecond"), text(std::string("nul\0after", 9)), text(""),
          text(std::string(3000, 'x')), text(std::string(1014, 'y')), text(std::string(1015, 'y')),
          text(std::string(1016, 'y'))}) {
        std::vector<uint8_t> p = {0xFF, 0xFF, 0xFF, 0xFF, 'c', 'o', 'n', 'n', 'e', 'c', 't', ' '};
        // The plain part is 12 bytes: four 0xFF and the eight of "connect ".
        p.resize(p.size() + tail.size());
        std::copy(tail.begin(), tail.end(), p.end() - (ptrdiff_t)tail.size());
        std::vector<uint8_t> buf(NET_RECV_BUFFER_BYTES);
        std::copy(p.begin(), p.end(), buf.begin());
        msg_t m;
        MSG_Setup(&m, buf.data(), (int)buf.size());
        m.size = (int)p.size();
        Huffman_EncodeMessage(&m, 12);
        packets.emplace_back(buf.begin(), buf.begin() + m.size);
    }
    // These tails are raw noise that never went through the encoder, so lengths and codes are
    // arbitrary.
    for (int i = 0; i < 50; i++) {
        std::vector<uint8_t> p = {0xFF, 0xFF, 0xFF, 0xFF, 'c', 'o', 'n', 'n', 'e', 'c', 't', ' '};
        int len = 1 + (int)(rng() % 2036);
        for (int j = 0; j < len; j++)
            p.push_back((uint8_t)rng());
        packets.push_back(p);
    }
    for (size_t k = 0; k < packets.size(); k++) {
        std::string lines[2];
        for (int whole = 0; whole < 2; whole++) {
            // Decoding works in place, so each way starts from its own copy of the packet.
            std::vector<uint8_t> buf(NET_RECV_BUFFER_BYTES);
            std::copy(packets[k].begin(), packets[k].end(), buf.begin());
            msg_t m;
            MSG_Setup(&m, buf.data(), (int)buf.size());
            m.size = (int)packets[k].size();
            MSG_StartReadingOutOfBand(&m);
            // Skips the four 0xFF bytes, which leaves the reader at "connect ".
            MSG_GetLong(&m);
            if (whole)
                Huffman_DecodeMessage(&m, 12);
            else
                Huffman_DecodeLine(&m, 12, MAX_STRING_CHARS - 1 - 8);
            lines[whole] = MSG_GetLine(&m);
        }
        EXPECT_EQ(lines[0], lines[1]) << "packet " << k;
    }
}

TEST(HuffmanAdaptive, EncoderOutputIsBoundedByTheBuffer) {
    // Random bytes grow under the adaptive code; a buffer with no room left
    // must come back unchanged and marked overflowed.
    std::mt19937 rng(3);
    std::vector<uint8_t> buf(120, 0);
    for (int i = 0; i < 100; i++)
        buf[i] = (uint8_t)rng();
    std::vector<uint8_t> before = buf;
    msg_t m;
    MSG_Setup(&m, buf.data(), 100); // bytes 100.. are a guard
    m.size = 100;
    Huffman_EncodeMessage(&m, 12);
    EXPECT_TRUE(m.overflowed);
    EXPECT_EQ(m.size, 100);
    // Compares all 120 bytes, so it covers both the unchanged message and the guard behind it.
    EXPECT_EQ(buf, before);
}

// -- Bit I/O ------------------------------------------------------------------

TEST_F(MsgTest, SizeCountsTheByteOfTheNextBit) {
    uint8_t buf[16];
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    MSG_WriteBits(&m, 0x5, 4);
    MSG_WriteBits(&m, 0xA, 4);
    MSG_WriteBits(&m, 0x3, 4);
    MSG_WriteBits(&m, 0x9, 4);
    ASSERT_EQ(m.bitPos, 16);
    // In bit mode the size is bitPos / 8 + 1. 16 bits fill two bytes, yet the size is 3 because
    // the next bit would go into the third.
    EXPECT_EQ(m.size, 3);
    MSG_StartReading(&m);
    MSG_GetBits(&m, 4);
    MSG_GetBits(&m, 4);
    MSG_GetBits(&m, 4);
    EXPECT_EQ(MSG_GetBits(&m, 4), 0x9);
    // The read position follows the same rule, so a complete read ends at the size and not beyond
    // it.
    EXPECT_EQ(m.readPos, 3);
    EXPECT_LE(m.readPos, m.size);
}

TEST_F(MsgTest, WriteBitsRefusesBadCountsEvenWhenOverflowed) {
    uint8_t buf[4];
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    // The count is checked before the overflow flag, so a bad call is caught even when the message
    // no longer accepts data.
    m.overflowed = 1;
    for (int bits : {0, 33, -32}) {
        std::string t = NetTest_ExpectDrop([&] { MSG_WriteBits(&m, 1, bits); });
        EXPECT_EQ(t, "MSG_WriteBits: bad bits " + std::to_string(bits));
    }
    m.overflowed = 0;
    EXPECT_EQ(NetTest_ExpectDrop([&] { MSG_GetBits(&m, 40); }), "can't read 40 bits");
    // A negative count means a signed value; -31 is accepted where -32 was refused above.
    MSG_WriteBits(&m, -1, -31);
    MSG_WriteBits(&m, 7, 32);
    EXPECT_EQ(m.overflowed, 1); // 63 bits do not fit in 32
}

TEST_F(MsgTest, TwelveBitsOfABC) {
    uint8_t buf[8] = {};
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    // A count that is no multiple of 8 sends the odd low bits raw, lowest first, then the rest as
    // coded bytes: 0xC in four raw bits, then the symbol 0xAB.
    MSG_WriteBits(&m, 0xABC, 12);
    EXPECT_EQ(buf[0] & 0xF, 0xC); // raw bits 0,0,1,1 first
    uint8_t expect[8] = {};
    // Builds the same stream from the two Huffman primitives, independently of the message code.
    for (int i = 0; i < 4; i++)
        Huffman_WriteBit(expect, i, (0xC >> i) & 1);
    Huffman_WriteSymbol(expect, 4, 0xAB);
    EXPECT_EQ(0, memcmp(buf, expect, 3));
    EXPECT_EQ(buf[0], 0x5C);
    EXPECT_EQ(buf[1], 0x34);
    MSG_StartReading(&m);
    EXPECT_EQ(MSG_GetBits(&m, 12), 0xABC);
    MSG_StartReading(&m);
    // Read as signed, bit 11 is the sign: 0xABC is 2748, and 2748 - 4096 = -1348.
    EXPECT_EQ(MSG_GetBits(&m, -12), -1348);
}

TEST_F(MsgTest, OutOfBandShortIsSignExtended) {
    uint8_t buf[4] = {0x00, 0x80, 0xFE, 0x00};
    msg_t m;
    MSG_SetupOutOfBand(&m, buf, sizeof(buf));
    m.size = 4;
    // A 16-bit read keeps the sign here even with a positive count, while 8 bits need -8 for that.
    EXPECT_EQ(MSG_GetBits(&m, 16), -32768);
    EXPECT_EQ(MSG_GetBits(&m, -8), -2);
    EXPECT_EQ(MSG_GetBits(&m, 8), 0);
    EXPECT_EQ(MSG_GetBits(&m, 12), 0); // nothing left: 0 before any check
    // Back at the start there is data again, so the check is reached and the 12-bit count is
    // refused.
    MSG_StartReadingOutOfBand(&m);
    NetTest_ExpectDrop([&] { MSG_GetBits(&m, 12); });
    NetTest_ExpectDrop([&] { MSG_PutBits(&m, 1, 12); });
}

TEST_F(MsgTest, OutOfBandIsLittleEndian) {
    uint8_t buf[16];
    msg_t m;
    MSG_SetupOutOfBand(&m, buf, sizeof(buf));
    MSG_PutLong(&m, 0x01020304);
    MSG_PutShort(&m, 0x0506);
    MSG_PutByte(&m, 0x07);
    const uint8_t expect[] = {4, 3, 2, 1, 6, 5, 7};
    // Four, two and one byte. Out-of-band mode counts whole bytes and adds no extra one at a
    // boundary.
    EXPECT_EQ(m.size, 7);
    EXPECT_EQ(m.bitPos, 56);
    EXPECT_EQ(0, memcmp(buf, expect, 7));
}

namespace {
// One typed value of a round-trip sequence.
struct TypedValue {
    // kind decides which member is used: s for the strings, f for FLOAT and ANGLE16, i for the
    // others, and bits for BITS alone.
    enum Kind { CHAR, BYTE, SHORT, LONG, FLOAT, ANGLE16, BITS, STRING, BIGSTRING } kind;
    int32_t i;
    float f;
    std::string s;
    int bits;
};

// The kinds here and in CheckValue must stay in step: a value read with another width would shift
// all that follow it.
void WriteValue(msg_t *m, const TypedValue &v) {
    switch (v.kind) {
    case TypedValue::CHAR: MSG_PutChar(m, v.i); break;
    case TypedValue::BYTE: MSG_PutByte(m, v.i); break;
    case TypedValue::SHORT: MSG_PutShort(m, v.i); break;
    case TypedValue::LONG: MSG_PutLong(m, v.i); break;
    case TypedValue::FLOAT: MSG_PutFloat(m, v.f); break;
    case TypedValue::ANGLE16: MSG_PutAngle16(m, v.f); break;
    case TypedValue::BITS: MSG_WriteBits(m, v.i, v.bits); break;
    case TypedValue::STRING: MSG_WriteString(m, v.s.c_str()); break;
    case TypedValue::BIGSTRING: MSG_WriteBigString(m, v.s.c_str()); break;
    }
}

void CheckValue(msg_t *m, const TypedValue &v, int index) {
    switch (v.kind) {
    // The casts cut the expected value to the width that was sent, with the sign the reader gives
    // it.
    case TypedValue::CHAR: EXPECT_EQ(MSG_GetChar(m), (int8_t)v.i) << index; break;
    case TypedValue::BYTE: EXPECT_EQ(MSG_GetByte(m), (uint8_t)v.i) << index; break;
    case TypedValue::SHORT: EXPECT_EQ(MSG_GetShort(m), (int16_t)v.i) << index; break;
    case TypedValue::LONG: EXPECT_EQ(MSG_GetLong(m), v.i) << index; break;
    case TypedValue::FLOAT: EXPECT_EQ(MSG_GetFloat(m), v.f) << index; break;
    case TypedValue::ANGLE16:
        // Angles come back in -180 to 180: for 270, fmod(450, 360) - 180 = -90. The tolerance is
        // one step of the 16-bit scale.
        EXPECT_NEAR(MSG_GetAngle16(m), std::fmod(v.f + 180.0f, 360.0f) - 180.0f, 360.0 / 65536) << index;
        break;
    case TypedValue::BITS:
        // A negative count returns the signed value as it was. A positive one returns just the low
        // bits, with 32 handled apart because a shift by 32 is undefined.
        if (v.bits < 0)
            EXPECT_EQ(MSG_GetBits(m, v.bits), v.i) << index;
        else
            EXPECT_EQ(MSG_GetBits(m, v.bits), (int32_t)((uint32_t)v.i & (v.bits == 32 ? ~0u : (1u << v.bits) - 1)))
                << index;
        break;
    case TypedValue::STRING: EXPECT_EQ(MSG_GetString(m), v.s) << index; break;
    case TypedValue::BIGSTRING: EXPECT_EQ(MSG_GetBigString(m), v.s) << index; break;
    }
}
} // namespace

TEST_F(MsgTest, TypedSequencesRoundTripInBothModes) {
    const std::vector<TypedValue> seq = {
        {TypedValue::CHAR, -5, 0, "", 0},          {TypedValue::BYTE, 250, 0, "", 0},
        {TypedValue::SHORT, -30000, 0, "", 0},     {TypedValue::LONG, (int32_t)0x89ABCDEF, 0, "", 0},
        {TypedValue::FLOAT, 0, -1.5e-7f, "", 0},   {TypedValue::ANGLE16, 0, 90.0f, "", 0},
        {TypedValue::STRING, 0, 0, "hello world", 0}, {TypedValue::BIGSTRING, 0, 0, std::string(5000, 'x'), 0},
        {TypedValue::STRING, 0, 0, "", 0},         {TypedValue::LONG, -1, 0, "", 0},
    };
    // Odd bit counts are kept to bit mode, as out-of-band mode refuses a count such as 12.
    std::vector<TypedValue> bitsOnly = seq;
    bitsOnly.push_back({TypedValue::BITS, 5, 0, "", 3});
    bitsOnly.push_back({TypedValue::BITS, -3, 0, "", -3});
    bitsOnly.push_back({TypedValue::BITS, 0x12345, 0, "", 17});
    bitsOnly.push_back({TypedValue::BITS, -70000, 0, "", -31});
    bitsOnly.push_back({TypedValue::ANGLE16, 0, 270.0f, "", 0});
    for (int oob = 0; oob < 2; oob++) {
        static uint8_t buf[MAX_MSGLEN];
        msg_t m;
        const auto &values = oob ? seq : bitsOnly;
        if (oob)
            MSG_SetupOutOfBand(&m, buf, sizeof(buf));
        else
            MSG_Setup(&m, buf, sizeof(buf));
        for (auto &v : values)
            WriteValue(&m, v);
        ASSERT_FALSE(m.overflowed);
        // Reading has to start in the mode of the writing, since the two store the same value
        // differently.
        if (oob)
            MSG_StartReadingOutOfBand(&m);
        else
            MSG_StartReading(&m);
        for (size_t i = 0; i < values.size(); i++)
            CheckValue(&m, values[i], (int)i);
        EXPECT_LE(m.readPos, m.size);
        // Everything is consumed: the next read is past the end.
        EXPECT_EQ(MSG_GetLong(&m), -1);
    }
}

TEST_F(MsgTest, PastTheEndValues) {
    uint8_t buf[8] = {};
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    // With size 0 the first read is already past the end, although the buffer has room.
    m.size = 0;
    EXPECT_EQ(MSG_GetChar(&m), -1);
    EXPECT_EQ(MSG_GetByte(&m), -1);
    EXPECT_EQ(MSG_GetShort(&m), -1);
    EXPECT_EQ(MSG_GetLong(&m), -1);
    EXPECT_EQ(MSG_GetEntityNumber(&m), -1);
    // The value -1.0, not a float made of the bits of -1, which would be a NaN.
    EXPECT_EQ(MSG_GetFloat(&m), -1.0f);
    // -1 as a 16-bit angle: -1 * 360 / 65536.
    EXPECT_EQ(MSG_GetAngle16(&m), -0.0054931640625f);
    uint8_t out[3] = {1, 2, 3};
    MSG_GetBytes(&m, out, 3);
    // Each missing byte is -1 cut to 8 bits, so old contents do not survive.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_STREQ(MSG_GetString(&m), "");
}

TEST_F(MsgTest, StringLimitsAndReplacedCharacters) {
    static uint8_t buf[MAX_MSGLEN];
    msg_t m;
    NetTest_PrintCapture cap;

    MSG_Setup(&m, buf, sizeof(buf));
    // The longest string that fits in 1024 characters with its closing null.
    std::string s1023(1023, 'q');
    MSG_WriteString(&m, s1023.c_str());
    MSG_StartReading(&m);
    EXPECT_EQ(MSG_GetString(&m), s1023);
    EXPECT_EQ(cap.Take(), "");

    MSG_Setup(&m, buf, sizeof(buf));
    // One character too many: a message is printed and an empty string is written in its place, so
    // the reader stays in step.
    MSG_WriteString(&m, std::string(1024, 'q').c_str());
    EXPECT_EQ(cap.Take(), "MSG_WriteString: MAX_STRING_CHARS\n");
    MSG_WriteBigString(&m, std::string(8192, 'q').c_str());
    EXPECT_EQ(cap.Take(), "MSG_WriteBigString: BIG_INFO_STRING\n");
    MSG_WriteString(&m, nullptr);
    MSG_StartReading(&m);
    // Three empty strings for the three writes above: too long, too long for the big form, and
    // null.
    EXPECT_STREQ(MSG_GetString(&m), "");
    EXPECT_STREQ(MSG_GetBigString(&m), "");
    EXPECT_STREQ(MSG_GetString(&m), "");

    // Reading a 2000-character string (written byte by byte) stops at 1023
    // and leaves the reader inside it, the 1024th character consumed.
    MSG_Setup(&m, buf, sizeof(buf));
    // The letters change with the position, so the byte read afterwards shows exactly where the
    // reader stopped.
    for (int i = 0; i < 2000; i++)
        MSG_PutByte(&m, 'a' + (i % 26));
    MSG_PutByte(&m, 0);
    MSG_StartReading(&m);
    std::string got = MSG_GetString(&m);
    ASSERT_EQ(got.size(), 1023u);
    // Index 1023 was consumed with the string, so index 1024 comes next: 1024 % 26 = 10, the
    // letter 'k'.
    EXPECT_EQ(MSG_GetByte(&m), 'a' + (1024 % 26));

    MSG_Setup(&m, buf, sizeof(buf));
    MSG_WriteString(&m, "50% \xE9t\xE9");
    // 17 bytes are "line one", the newline and "line%two" without its null, which follows
    // separately. GetLine ends the first line at the newline and the second at the null.
    MSG_PutBytes(&m, "line one\nline%two", 17);
    MSG_PutByte(&m, 0);
    MSG_StartReading(&m);
    // A percent sign and bytes above 127 arrive as dots.
    EXPECT_STREQ(MSG_GetString(&m), "50. .t.");
    EXPECT_STREQ(MSG_GetLine(&m), "line one");
    EXPECT_STREQ(MSG_GetLine(&m), "line.two");
}

TEST(MsgStringKey, Values) {
    EXPECT_EQ(MSG_StringKey("abc", 32), 35312);
    // The second argument limits how many characters count, so zero or less gives 0 and "abcdef"
    // cut at 3 equals "abc".
    EXPECT_EQ(MSG_StringKey("abc", 0), 0);
    EXPECT_EQ(MSG_StringKey("abc", -3), 0);
    // Characters that a string read replaces with dots are hashed as dots, so the original and the
    // received text give the same key.
    EXPECT_EQ(MSG_StringKey("a%\xE9", 32), MSG_StringKey("a..", 32));
    EXPECT_EQ(MSG_StringKey("abcdef", 3), MSG_StringKey("abc", 32));
}

TEST_F(MsgTest, CopyChecksTheDestination) {
    uint8_t src[64], dst[64];
    msg_t m, c;
    MSG_Setup(&m, src, sizeof(src));
    MSG_PutLong(&m, 0x11223344);
    MSG_PutLong(&m, 0x55667788);
    int size = m.size;
    MSG_Copy(&c, dst, size, &m); // exactly the source's size
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(0, memcmp(src, dst, size));
    MSG_StartReading(&c);
    EXPECT_EQ(MSG_GetLong(&c), 0x11223344);

    // One byte less than the source needs is refused with a drop instead of being cut short.
    std::string t = NetTest_ExpectDrop([&] { MSG_Copy(&c, dst, size - 1, &m); });
    EXPECT_EQ(t, "MSG_Copy: can't copy into a smaller msg_t buffer");

    // A copy into a smaller buffer cannot be written past that buffer later.
    uint8_t small[24];
    memset(small, 0xEE, sizeof(small));
    // The copy has to take its limit from the 16 bytes given here; with the source's 64 the writes
    // below would run into the guard.
    MSG_Copy(&c, small, 16, &m);
    for (int i = 0; i < 40; i++)
        MSG_PutLong(&c, -1);
    EXPECT_TRUE(c.overflowed);
    for (int i = 16; i < 24; i++)
        EXPECT_EQ(small[i], 0xEE) << i;
}

TEST_F(MsgTest, OverflowNeverWritesPastTheBuffer) {
    for (int oob = 0; oob < 2; oob++) {
        uint8_t buf[40];
        memset(buf, 0xEE, sizeof(buf));
        msg_t m;
        if (oob)
            MSG_SetupOutOfBand(&m, buf, 32);
        else
            MSG_Setup(&m, buf, 32);
        for (int i = 0; i < 50; i++)
            MSG_PutShort(&m, 0xF7F7); // the 11-bit code
        EXPECT_TRUE(m.overflowed);
        EXPECT_LE(m.size, 32);
        for (int i = 32; i < 40; i++)
            EXPECT_EQ(buf[i], 0xEE) << i;
        int size = m.size;
        MSG_PutLong(&m, 1);
        // Overflow is lasting: a later write is dropped even if it might have fitted.
        EXPECT_EQ(m.size, size); // ignored once overflowed
    }
}

TEST_F(MsgTest, MessageFillingTheBufferExactlyReadsBackWhole) {
    // 8 bytes = 64 bits: 16 raw 4-bit values fill it to the last bit.
    uint8_t buf[8];
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    for (int i = 0; i < 16; i++)
        MSG_WriteBits(&m, i, 4);
    EXPECT_FALSE(m.overflowed);
    EXPECT_EQ(m.bitPos, m.bitCapacity);
    // The extra byte counted at a boundary would make 9 here, so the size is held to the buffer.
    EXPECT_EQ(m.size, 8);
    MSG_StartReading(&m);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(MSG_GetBits(&m, 4), i);
    // The last value is read as a typed value: it must not look past the end.
    EXPECT_EQ(MSG_GetBits(&m, 4), 15);
    EXPECT_LE(m.readPos, m.size);
    // The last bit has been used, so the next read reports the end instead of looking at a ninth
    // byte.
    EXPECT_EQ(MSG_GetByte(&m), -1);

    // The same with a full out-of-band buffer.
    uint8_t raw[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    MSG_SetupOutOfBand(&m, raw, 8);
    // The data was placed directly, so the size must be set by hand; it would otherwise read as an
    // empty message.
    m.size = 8;
    EXPECT_EQ(MSG_GetLong(&m), 1);
    EXPECT_EQ(MSG_GetLong(&m), 2);
    EXPECT_EQ(MSG_GetLong(&m), -1);
}

TEST_F(MsgTest, AnglesTruncateTowardZeroAndSurviveBadFloats) {
    uint8_t buf[16];
    msg_t m;
    MSG_SetupOutOfBand(&m, buf, sizeof(buf));
    MSG_PutAngle8(&m, 359.0f);  // 255.28 -> 255
    MSG_PutAngle8(&m, -1.0f);   // -0.71 -> 0
    MSG_PutAngle16(&m, 1.0f);   // 182.04 -> 182
    // For a NaN and a value far out of range the stored bytes are not checked, only that they take
    // their usual room: 1 + 1 + 2 + 1 + 2 = 7.
    MSG_PutAngle8(&m, NAN);
    MSG_PutAngle16(&m, 1e30f);
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2] | (buf[3] << 8), 182);
    EXPECT_EQ(m.size, 7);
}
