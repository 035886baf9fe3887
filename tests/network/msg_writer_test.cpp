// The word bit writer against the bit-by-bit writer it replaced: every field of the record and
// every byte of the buffer (and past it) after each write, and whole delta streams.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "msg_reference_writer.h"
#include "net_test_util.h"

namespace {

struct MsgWriterTest : ::testing::Test {
    void SetUp() override { NetTest_StartEngine(); }
};

constexpr int GUARD = 16;

// Two buffers of the same size and the same leftover bytes, one written by each writer.
struct WriterPair {
    std::vector<uint8_t> bytesNew, bytesRef;
    msg_t mNew, mRef;
    WriterPair(int size, std::mt19937 &rng, bool outOfBand) : bytesNew((size_t)size + GUARD) {
        for (auto &b : bytesNew)
            b = (uint8_t)rng();
        bytesRef = bytesNew;
        if (outOfBand) {
            MSG_SetupOutOfBand(&mNew, bytesNew.data(), size);
            MSG_SetupOutOfBand(&mRef, bytesRef.data(), size);
        } else {
            MSG_Setup(&mNew, bytesNew.data(), size);
            MSG_Setup(&mRef, bytesRef.data(), size);
        }
    }
    // The whole buffer, or (every) only the bytes near both write positions.
    ::testing::AssertionResult Same(bool whole = true) const {
        const int32_t a[] = {mNew.overflowed, mNew.outOfBand, mNew.maxsize, mNew.bitCapacity,
                             mNew.size,       mNew.readPos,   mNew.bitPos};
        const int32_t b[] = {mRef.overflowed, mRef.outOfBand, mRef.maxsize, mRef.bitCapacity,
                             mRef.size,       mRef.readPos,   mRef.bitPos};
        const char *names[] = {"overflowed", "outOfBand", "maxsize", "bitCapacity", "size", "readPos", "bitPos"};
        for (int i = 0; i < 7; i++)
            if (a[i] != b[i])
                return ::testing::AssertionFailure() << names[i] << " " << a[i] << " != " << b[i];
        size_t from = 0, to = bytesNew.size();
        if (!whole) {
            const int at = std::min(mNew.bitPos, mRef.bitPos) / 8;
            from = (size_t)std::clamp(at - 16, 0, (int)to);
            to = (size_t)std::clamp(std::max(mNew.bitPos, mRef.bitPos) / 8 + 16, 0, (int)to);
        }
        for (size_t i = from; i < to; i++)
            if (bytesNew[i] != bytesRef[i])
                return ::testing::AssertionFailure() << "byte " << i << " of " << mNew.maxsize << ": "
                                                     << (int)bytesNew[i] << " != " << (int)bytesRef[i];
        return ::testing::AssertionSuccess();
    }
};

// Counts the bit-mode wire uses: mostly the flags and small fields of the delta coders.
int RandomCount(std::mt19937 &rng) {
    static const int counts[] = {1, 1, 1, 1, 2, 4, 5, 7, 8, 8, 9, 10, 12, 13, 16, 16, 19, 24, 31, 32, 32, -8, -16, -31};
    return counts[rng() % (sizeof(counts) / sizeof(counts[0]))];
}

int32_t RandomValue(std::mt19937 &rng) {
    switch (rng() % 4) {
    case 0:
        return (int32_t)(rng() % 16); // the short codes of small bytes
    case 1:
        return -1;                    // all ones: the longest codes of 0xFF
    default:
        return (int32_t)rng();
    }
}

} // namespace

// Random write sequences over buffers from one byte to a full message, started at every bit offset
// and run past the end: the word path in the middle, the careful one at the end and after it.
TEST_F(MsgWriterTest, EveryWriteLeavesTheRecordAndBytesOfTheOldWriter) {
    std::mt19937 rng(59);
    const int sizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 33, 64, 100, 1400, MAX_MSGLEN};
    for (int size : sizes)
        for (int round = 0; round < 12; round++) {
            WriterPair w(size, rng, round % 4 == 3);
            const int lead = w.mNew.outOfBand ? 0 : round % 8; // raw bits first: codes start at every offset
            for (int i = 0; i < lead; i++) {
                MSG_WriteBits(&w.mNew, 1, 1);
                MSGRef_WriteBits(&w.mRef, 1, 1);
            }
            const int writes = size * 2 + 40;
            for (int i = 0; i < writes; i++) {
                const int32_t v = RandomValue(rng);
                const int op = (int)(rng() % 10);
                if (op == 0) {
                    MSG_PutByte(&w.mNew, v);
                    MSGRef_PutByte(&w.mRef, v);
                } else if (op == 1 && !w.mNew.overflowed) { // typed writers call this one directly
                    MSG_PutBits(&w.mNew, v, 32);
                    MSGRef_PutBits(&w.mRef, v, 32);
                } else if (op == 2 && i % 50 == 0) { // a header in raw bytes, then bits again
                    w.mNew.outOfBand = w.mRef.outOfBand = !w.mNew.outOfBand;
                } else {
                    const int bits = w.mNew.outOfBand ? 8 << (rng() % 3) : RandomCount(rng);
                    MSG_WriteBits(&w.mNew, v, bits);
                    MSGRef_WriteBits(&w.mRef, v, bits);
                }
                ASSERT_TRUE(w.Same(size <= 100 || i % 256 == 0))
                    << "size " << size << " round " << round << " write " << i;
            }
            EXPECT_TRUE(w.Same()) << "size " << size << " round " << round;
            EXPECT_TRUE(w.mNew.overflowed) << "the sequence ran past the end of " << size;
        }
}

// A value that ends on the buffer's last bit, or one bit past it, in each mode of writing.
TEST_F(MsgWriterTest, TheLastBitsOfTheBuffer) {
    std::mt19937 rng(7);
    struct Case {
        int size, leadBits, bits;
        int32_t value;
    } cases[] = {
        {8, 60, 4, 0xF},   {8, 61, 4, 0xF},  {9, 64, 8, 0},    {9, 63, 8, 0xF7}, {16, 0, 32, -1},
        {16, 100, 28, 5},  {16, 97, 31, -1}, {12, 40, 32, -1}, {12, 95, 1, 1},   {12, 96, 1, 1},
        {10, 3, 16, 0xF7F7},
    };
    for (const Case &c : cases) {
        WriterPair w(c.size, rng, false);
        for (int i = 0; i < c.leadBits; i++) {
            MSG_WriteBits(&w.mNew, (int32_t)(i & 1), 1);
            MSGRef_WriteBits(&w.mRef, (int32_t)(i & 1), 1);
        }
        MSG_WriteBits(&w.mNew, c.value, c.bits);
        MSGRef_WriteBits(&w.mRef, c.value, c.bits);
        EXPECT_TRUE(w.Same()) << c.size << " " << c.leadBits << " " << c.bits;
        MSG_PutByte(&w.mNew, 0);
        MSGRef_PutByte(&w.mRef, 0);
        EXPECT_TRUE(w.Same()) << c.size << " " << c.leadBits << " " << c.bits << " then a byte";
    }
}

// Whole delta streams, as a snapshot writes them: entity and player deltas against changing bases.
TEST_F(MsgWriterTest, DeltaStreamsAreTheOldWritersBitForBit) {
    std::mt19937 rng(11);
    auto randomize = [&](void *record, const deltaField_t *table, int count, int pct) {
        for (int i = 0; i < count; i++) {
            if ((int)(rng() % 100) >= pct)
                continue;
            int32_t w;
            const int bits = table[i].bits;
            if (bits == 0) {
                const float small = (float)((int)(rng() % 9000) - 4500), big = (float)rng() / 7.0f;
                const float f = rng() % 3 == 0 ? big : rng() % 5 == 0 ? 0.0f : small;
                memcpy(&w, &f, 4);
            } else {
                w = rng() % 4 == 0 ? 0 : (int32_t)rng();
            }
            memcpy((uint8_t *)record + table[i].offset, &w, 4);
        }
    };
    static uint8_t bufNew[MAX_MSGLEN], bufRef[MAX_MSGLEN];
    for (int frame = 0; frame < 40; frame++) {
        msg_t a, b;
        memset(bufNew, 0xA5, sizeof(bufNew));
        memset(bufRef, 0xA5, sizeof(bufRef));
        const int size = frame % 5 == 4 ? 700 : MAX_MSGLEN; // some frames overflow
        MSG_Setup(&a, bufNew, size);
        MSG_Setup(&b, bufRef, size);
        MSG_PutByte(&a, 7);
        MSGRef_PutByte(&b, 7);
        playerState pf{}, pt{};
        randomize(&pf, playerDeltaTable, PLAYER_DELTA_FIELDS, 100);
        pt = pf;
        randomize(&pt, playerDeltaTable, PLAYER_DELTA_FIELDS, frame % 3 == 0 ? 100 : 15);
        for (int i = 0; i < 16; i++)
            if (rng() % 3 == 0)
                pt.stats[i] = (int32_t)rng();
        MSG_PutDeltaPlayerState(&a, frame % 7 == 0 ? nullptr : &pf, &pt);
        refdelta::MSG_PutDeltaPlayerState(&b, frame % 7 == 0 ? nullptr : &pf, &pt);
        for (int e = 0; e < 60; e++) {
            entityState ef{}, et{};
            randomize(&ef, entityDeltaTable, ENTITY_DELTA_FIELDS, 100);
            ef.number = e;
            et = ef;
            randomize(&et, entityDeltaTable, ENTITY_DELTA_FIELDS, e % 4 == 0 ? 100 : 8);
            const bool removed = e % 13 == 12;
            MSG_WriteDeltaEntity(&a, &ef, removed ? nullptr : &et, e % 2 == 0);
            refdelta::MSG_WriteDeltaEntity(&b, &ef, removed ? nullptr : &et, e % 2 == 0);
        }
        userCommand_t cf{}, ct{};
        for (int c = 0; c < 30; c++) {
            ct.time = cf.time + (int32_t)(rng() % 400);
            ct.viewAngles[c % 3] = (int32_t)rng();
            ct.forwardMove = (int8_t)rng();
            const int32_t key = (int32_t)rng();
            MSG_PutDeltaUserCommand(&a, key, &cf, &ct);
            refdelta::MSG_PutDeltaUserCommand(&b, key, &cf, &ct);
            cf = ct;
        }
        EXPECT_EQ(a.overflowed, b.overflowed) << frame;
        EXPECT_EQ(a.size, b.size) << frame;
        EXPECT_EQ(a.bitPos, b.bitPos) << frame;
        EXPECT_EQ(memcmp(bufNew, bufRef, sizeof(bufNew)), 0) << frame;
    }
}
