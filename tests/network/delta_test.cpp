// Delta coding of user commands, entity states and player states.
#include <cmath>
#include <cstring>
#include <random>

#include "net_test_util.h"

namespace {

// Checks delta coding at two levels: the exact bits a writer emits, and the record the matching
// reader rebuilds from them. A test fills a base and a new record, writes the difference into the
// shared message, rewinds, then takes the stream apart with Bits or hands it to the reader along
// with the same base. Several do both, rewinding in between. The random tests reach fields through
// the delta tables by byte offset, so one loop covers a whole table. Writers append at the current
// bit, so a loop over cases sets the message up again each time.
struct DeltaTest : ::testing::Test {
    uint8_t buf[MAX_MSGLEN];
    msg_t m;
    void SetUp() override {
        NetTest_StartEngine();
        MSG_Setup(&m, buf, sizeof(buf));
    }
    void Rewind() { MSG_StartReading(&m); }
    int Bits(int n) { return MSG_GetBits(&m, n); }
};

int32_t WordAt(const void *rec, int offset) {
    int32_t w;
    memcpy(&w, (const uint8_t *)rec + offset, 4);
    return w;
}
// The offset is in bytes, as in the delta tables, and the four bytes from it must lie inside the
// record.
void SetWordAt(void *rec, int offset, int32_t w) { memcpy((uint8_t *)rec + offset, &w, 4); }

// Gives the zero-based row. The field count in the stream is one higher when this is the last
// changed row.
int EntityRow(const char *name) {
    for (int i = 0; i < ENTITY_DELTA_FIELDS; i++)
        if (!strcmp(entityDeltaTable[i].name, name))
            return i;
    // The caller asserts on this value before it uses the row as a loop bound.
    return -1;
}

} // namespace

TEST(DeltaTables, RowsMatchTheRecordLayouts) {
    EXPECT_EQ(entityDeltaTable[0].offset, 16);
    EXPECT_EQ(entityDeltaTable[50].offset, 172);
    EXPECT_EQ(entityDeltaTable[50].bits, 16);
    // A negative width marks a signed field, which is sign-extended from that many bits.
    EXPECT_EQ(playerDeltaTable[8].bits, -16);
    EXPECT_EQ(playerDeltaTable[28].offset, 164);
    EXPECT_EQ(playerDeltaTable[47].offset, 444);
    // Every entity word but the number is carried exactly once.
    bool seen[52] = {};
    for (auto &f : entityDeltaTable) {
        // seen is indexed by offset / 4, so an offset off a word boundary would mark the wrong
        // word.
        ASSERT_EQ(f.offset % 4, 0);
        EXPECT_FALSE(seen[f.offset / 4]) << f.name;
        seen[f.offset / 4] = true;
    }
    // Starts at 1 because word 0 is the number, which travels ahead of the fields.
    for (int w = 1; w < 52; w++)
        EXPECT_TRUE(seen[w]) << w;
    // Player words not carried: 136 and 452..467, besides the four arrays.
    bool pseen[117] = {};
    for (auto &f : playerDeltaTable)
        pseen[f.offset / 4] = true;
    EXPECT_FALSE(pseen[136 / 4]);
    // 452 / 4 is 113, so words 113 to 116 are checked.
    for (int w = 452 / 4; w < 117; w++)
        EXPECT_FALSE(pseen[w]);
}

// -- User command --------------------------------------------------------------

TEST_F(DeltaTest, UserCommandTimeForms) {
    // The short form holds a difference of 0 to 255 in 8 bits. 1255 - 1000 and 250 - (-5) are both
    // 255 and fit; 300 and -1 do not, so the whole 32-bit time is sent.
    struct Case {
        int32_t from, to;
        bool shortForm;
    } cases[] = {{1000, 1300, false}, {1000, 1255, true}, {1000, 999, false}, {-5, 250, true}};
    for (auto &c : cases) {
        userCommand_t a{}, b{};
        a.time = c.from;
        b.time = c.to;
        MSG_Setup(&m, buf, sizeof(buf));
        MSG_PutDeltaUserCommand(&m, 1234, &a, &b);
        Rewind();
        EXPECT_EQ(Bits(1), c.shortForm ? 1 : 0);
        EXPECT_EQ(Bits(c.shortForm ? 8 : 32), c.shortForm ? c.to - c.from : c.to);
        // With no other change this bit ends the command, so the key has no field to act on.
        EXPECT_EQ(Bits(1), 0); // nothing else changed
        userCommand_t out;
        Rewind();
        MSG_GetDeltaUserCommand(&m, 1234, &a, &out);
        EXPECT_EQ(out.time, c.to);
    }
}

TEST_F(DeltaTest, UserCommandKeyedFields) {
    // Key 263 ^ time leaves low bits 263 after the XOR with the new time.
    userCommand_t a{}, b{};
    a.time = 100;
    b.time = 100;
    b.forwardMove = 10;
    b.viewAngles[0] = 5;
    // XOR undoes itself: (263 ^ 100) ^ 100 is 263 again, the mask laid over each changed field.
    int32_t key = 263 ^ 100;
    MSG_PutDeltaUserCommand(&m, key, &a, &b);
    Rewind();
    EXPECT_EQ(Bits(1), 1);
    EXPECT_EQ(Bits(8), 0);
    EXPECT_EQ(Bits(1), 1);     // something changed
    EXPECT_EQ(Bits(1), 1);     // angle 0
    EXPECT_EQ(Bits(16), 258);  // 5 ^ 263
    EXPECT_EQ(Bits(1), 0);
    EXPECT_EQ(Bits(1), 0);
    EXPECT_EQ(Bits(1), 1);     // forward
    // An 8-bit field takes the low byte of the mask, 263 & 255 = 7.
    EXPECT_EQ(Bits(8), 13);    // 10 ^ 7
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Bits(1), 0); // right, up, buttons, weapon
    userCommand_t out;
    Rewind();
    // The reader needs the writer's key and base: it applies the same mask again, 258 ^ 263 = 5,
    // and copies unchanged fields from the base.
    MSG_GetDeltaUserCommand(&m, key, &a, &out);
    EXPECT_EQ(out.forwardMove, 10);
    EXPECT_EQ(out.viewAngles[0], 5);
}

TEST_F(DeltaTest, UserCommandRandomRoundTrip) {
    // A fixed seed makes a failing iteration repeatable.
    std::mt19937 rng(11);
    for (int iter = 0; iter < 500; iter++) {
        userCommand_t a{}, b{};
        a.time = (int32_t)rng();
        // Half of the commands move time on by 0 to 299, so both the short form and, from 256 up,
        // the full form are drawn.
        b.time = (rng() & 1) ? a.time + (int32_t)(rng() % 300) : (int32_t)rng();
        for (int i = 0; i < 3; i++) {
            a.viewAngles[i] = rng() % 65536;
            b.viewAngles[i] = (rng() & 1) ? a.viewAngles[i] : rng() % 65536;
        }
        a.buttons = rng() % 65536;
        b.buttons = (rng() & 1) ? a.buttons : rng() % 65536;
        a.weapon = (uint8_t)rng();
        b.weapon = (rng() & 1) ? a.weapon : (uint8_t)rng();
        b.forwardMove = (int8_t)rng();
        b.rightMove = (int8_t)rng();
        // Three draws in four give -128, the one move value that does not come back as sent.
        b.upMove = (rng() & 3) ? (int8_t)-128 : (int8_t)rng();
        int32_t key = (int32_t)rng();
        MSG_Setup(&m, buf, sizeof(buf));
        MSG_PutDeltaUserCommand(&m, key, &a, &b);
        userCommand_t out;
        Rewind();
        MSG_GetDeltaUserCommand(&m, key, &a, &out);
        EXPECT_EQ(out.time, b.time);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out.viewAngles[i], b.viewAngles[i]);
        EXPECT_EQ(out.buttons, b.buttons);
        EXPECT_EQ(out.weapon, b.weapon);
        // What the receiver should hold for a move: -128 arrives as -127, the rest unchanged.
        auto fix = [](int8_t v) { return v == -128 ? -127 : v; };
        EXPECT_EQ(out.forwardMove, fix(b.forwardMove));
        EXPECT_EQ(out.rightMove, fix(b.rightMove));
        EXPECT_EQ(out.upMove, fix(b.upMove));
    }
}

TEST_F(DeltaTest, UserCommandMoveOf0x80BecomesMinus127) {
    userCommand_t a{}, b{};
    a.upMove = -128; // copied from the base in the changed branch
    b.upMove = -128;
    // One real change is needed to reach the branch where fields are handled singly. upMove equals
    // its base there, is not sent, and still ends up as -127.
    b.forwardMove = 1;
    MSG_PutDeltaUserCommand(&m, 0, &a, &b);
    userCommand_t out;
    Rewind();
    MSG_GetDeltaUserCommand(&m, 0, &a, &out);
    EXPECT_EQ(out.upMove, -127);
    EXPECT_EQ(out.forwardMove, 1);
}

// -- Entity state --------------------------------------------------------------

TEST_F(DeltaTest, EntityUnchangedForcedAndRemoved) {
    entityState a{};
    a.number = 77;
    a.origin[0] = 5;
    MSG_WriteDeltaEntity(&m, &a, &a, false);
    // An identical pair that is not forced leaves no trace in the stream, not even the number.
    EXPECT_EQ(m.bitPos, 0);
    MSG_WriteDeltaEntity(&m, &a, &a, true);
    // A null new state means removal, so the number has to come from the old state.
    MSG_WriteDeltaEntity(&m, &a, nullptr, false);
    Rewind();
    // The forced write is number, not removed, not changed: 12 bits. The removal is the number and
    // a set bit, and stops there.
    EXPECT_EQ(Bits(10), 77);
    EXPECT_EQ(Bits(1), 0);
    EXPECT_EQ(Bits(1), 0);
    EXPECT_EQ(Bits(10), 77);
    EXPECT_EQ(Bits(1), 1);

    entityState out;
    Rewind();
    ASSERT_EQ(MSG_GetEntityNumber(&m), 77);
    MSG_GetDeltaEntity(&m, &a, &out, 77);
    EXPECT_EQ(0, memcmp(&out, &a, sizeof(a)));
    ASSERT_EQ(MSG_GetEntityNumber(&m), 77);
    // Filled with junk so that the comparison below proves the reader sets the whole record.
    memset(&out, 0x55, sizeof(out));
    MSG_GetDeltaEntity(&m, &a, &out, 77);
    entityState removed{};
    // A removed entity reads as all zero except for the number 1023, the highest that 10 bits can
    // hold.
    removed.number = 1023;
    EXPECT_EQ(0, memcmp(&out, &removed, sizeof(out)));
}

TEST_F(DeltaTest, EntityOnlyFrameChanged) {
    entityState a{}, b{};
    b.frame = 0x1234;
    MSG_WriteDeltaEntity(&m, &a, &b, false);
    Rewind();
    EXPECT_EQ(Bits(10), 0);
    EXPECT_EQ(Bits(1), 0);
    EXPECT_EQ(Bits(1), 1);
    // The count is the last changed row plus one. frame is row 50, so 51 rows follow, the first 50
    // with a single zero bit each.
    EXPECT_EQ(Bits(8), 51);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(Bits(1), 0) << i;
    EXPECT_EQ(Bits(1), 1);
    // A changed field has a second bit that tells zero from nonzero; only a nonzero value follows
    // in full.
    EXPECT_EQ(Bits(1), 1);
    EXPECT_EQ(Bits(16), 0x1234);
}

TEST_F(DeltaTest, EntityFloatForms) {
    // The small form takes whole numbers from -4096 to 4095, sent as value + 4096 in 13 bits: 3
    // gives 4099 and 4095 gives 8191. 4096 would need 8192, which no longer fits. smallValue is
    // ignored where small is false.
    struct Case {
        float value;
        bool small;
        int32_t smallValue;
    } cases[] = {{3.0f, true, 4099},   {4095.5f, false, 0}, {4096.0f, false, 0}, {-4097.0f, false, 0},
                 {-4096.0f, true, 0},  {4095.0f, true, 8191}, {NAN, false, 0},   {1e20f, false, 0}};
    int row = EntityRow("origin[0]");
    ASSERT_GE(row, 0);
    for (auto &c : cases) {
        entityState a{}, b{};
        b.origin[0] = c.value;
        MSG_Setup(&m, buf, sizeof(buf));
        MSG_WriteDeltaEntity(&m, &a, &b, false);
        Rewind();
        // Skips the number, the removal bit and the changed bit.
        Bits(10);
        Bits(1);
        Bits(1);
        EXPECT_EQ(Bits(8), row + 1);
        // The rows before origin[0] are unchanged and take one bit each.
        for (int i = 0; i < row; i++)
            Bits(1);
        EXPECT_EQ(Bits(1), 1); // changed
        EXPECT_EQ(Bits(1), 1); // not zero
        EXPECT_EQ(Bits(1), c.small ? 0 : 1) << c.value;
        if (c.small)
            EXPECT_EQ(Bits(13), c.smallValue);
        else
            EXPECT_EQ(Bits(32), WordAt(&b, 92));
        entityState out;
        Rewind();
        MSG_GetEntityNumber(&m);
        MSG_GetDeltaEntity(&m, &a, &out, 0);
        // 92 is the byte offset of origin[0]. Comparing words lets the NaN case pass, as a NaN
        // never equals itself as a float.
        EXPECT_EQ(WordAt(&out, 92), WordAt(&b, 92)) << c.value;
    }
}

TEST_F(DeltaTest, EntityZeroFloatAndMinusZero) {
    entityState a{}, b{};
    // The base must differ from zero, or the reader could get +0.0 just by keeping the base.
    a.angles[0] = 7.0f;
    b.angles[0] = -0.0f;
    // -0.0 compares equal to zero, so it goes out as the zero bit and loses its sign.
    MSG_WriteDeltaEntity(&m, &a, &b, false);
    entityState out;
    Rewind();
    MSG_GetEntityNumber(&m);
    MSG_GetDeltaEntity(&m, &a, &out, 0);
    EXPECT_EQ(WordAt(&out, 116), 0); // +0.0
}

namespace {
// A random value for a field within its width; floats are a mix of small
// integers, zero, negative zero and arbitrary values.
int32_t RandomFieldWord(std::mt19937 &rng, const deltaField_t &f) {
    // Width 0 marks a float field.
    if (f.bits == 0) {
        float v;
        switch (rng() % 5) {
        // Covers -4096 to 4095, exactly the range of the small form.
        case 0: v = (float)((int)(rng() % 8192) - 4096); break;
        case 1: v = 0.0f; break;
        case 2: v = (float)(rng() % 100000) / 7.0f - 5000.0f; break;
        case 3: v = -0.0f; break;
        // Whole numbers from -10000 to 9999, many of them outside the small form.
        default: v = (float)((int)(rng() % 20000) - 10000); break;
        }
        int32_t w;
        memcpy(&w, &v, 4);
        return w;
    }
    int n = f.bits < 0 ? -f.bits : f.bits;
    uint32_t r = rng();
    // Shifting a 32-bit value by 32 is undefined, so a full-width field keeps its random word.
    if (n < 32)
        r &= (1u << n) - 1;
    // Sign extension: for width -8, r = 0xF8 has bit 7 set and becomes 0xFFFFFFF8, which is -8,
    // the form the reader returns.
    if (f.bits < 0 && n < 32 && (r & (1u << (n - 1))))
        r |= ~((1u << n) - 1);
    return (int32_t)r;
}

// What a receiver holds for a sent word: -0.0 arrives as 0.0.
int32_t Received(const deltaField_t &f, int32_t w) {
    // Tests the bit pattern, as a float comparison could not tell -0.0 from 0.0. The same word in
    // an integer field passes through.
    if (f.bits == 0 && w == (int32_t)0x80000000)
        return 0;
    return w;
}
} // namespace

TEST_F(DeltaTest, EntityRandomPairsRoundTrip) {
    std::mt19937 rng(5);
    // 0 leaves each pair identical and 100 redraws each field.
    for (int changePct : {0, 10, 50, 100}) {
        for (int iter = 0; iter < 200; iter++) {
            entityState a{}, b{};
            for (auto &f : entityDeltaTable)
                SetWordAt(&a, f.offset, RandomFieldWord(rng, f));
            b = a;
            for (auto &f : entityDeltaTable)
                if ((int)(rng() % 100) < changePct)
                    SetWordAt(&b, f.offset, RandomFieldWord(rng, f));
            a.number = b.number = (int)(rng() % 1024);
            MSG_Setup(&m, buf, sizeof(buf));
            // Forced, since an identical pair would otherwise write nothing and there would be no
            // number to read.
            MSG_WriteDeltaEntity(&m, &a, &b, true);
            ASSERT_FALSE(m.overflowed);
            entityState out;
            Rewind();
            int num = MSG_GetEntityNumber(&m);
            ASSERT_EQ(num, b.number);
            MSG_GetDeltaEntity(&m, &a, &out, num);
            EXPECT_EQ(out.number, b.number);
            for (auto &f : entityDeltaTable) {
                int32_t sent = WordAt(&b, f.offset), base = WordAt(&a, f.offset);
                // An unchanged word is copied from the base, so a -0.0 there survives. It turns
                // into 0.0 only when it is actually sent.
                int32_t want = sent == base ? base : Received(f, sent);
                ASSERT_EQ(WordAt(&out, f.offset), want) << f.name << " pct " << changePct;
            }
        }
    }
}

TEST_F(DeltaTest, EntityBadNumbersAndCounts) {
    entityState a{}, b{};
    // 1024 is the first number that does not fit in 10 bits.
    b.number = 1024;
    EXPECT_EQ(NetTest_ExpectDrop([&] { MSG_WriteDeltaEntity(&m, &a, &b, false); }),
              "MSG_WriteDeltaEntity: Bad entity number: 1024");
    EXPECT_EQ(NetTest_ExpectDrop([&] { MSG_GetDeltaEntity(&m, &a, &b, -1); }), "Bad delta entity number: -1");

    MSG_Setup(&m, buf, sizeof(buf));
    // The caller reads the number first, so this stream begins at the removal bit: not removed,
    // changed, then a count of 52 for 51 rows.
    MSG_WriteBits(&m, 0, 1);
    MSG_WriteBits(&m, 1, 1);
    MSG_WriteBits(&m, 52, 8);
    Rewind();
    EXPECT_EQ(NetTest_ExpectDrop([&] { MSG_GetDeltaEntity(&m, &a, &b, 3); }), "invalid entityState field count");

    // A field count read past the data is refused the same way.
    MSG_Setup(&m, buf, sizeof(buf));
    MSG_WriteBits(&m, 0, 1);
    MSG_WriteBits(&m, 1, 1);
    // Size, maxsize and bitCapacity are cut together to one byte. The two flags use two of its
    // bits, which leaves six for the count.
    m.size = 1;
    buf[1] = 0;
    Rewind();
    m.bitPos = 0;
    m.maxsize = 1;
    m.bitCapacity = 8;
    EXPECT_EQ(NetTest_ExpectDrop([&] { MSG_GetDeltaEntity(&m, &a, &b, 3); }), "invalid entityState field count");
}

TEST_F(DeltaTest, EntityShownetTrace) {
    Cvar_Get("cl_shownet", "2", 0);
    entityState a{}, b{};
    b.number = 9;
    b.eType = 3;
    b.origin[0] = 1.5f;
    MSG_WriteDeltaEntity(&m, &a, &b, false);
    MSG_WriteDeltaEntity(&m, &b, nullptr, false);
    Rewind();
    // Capturing starts after the writes, so the text comes from the reading side.
    NetTest_PrintCapture cap;
    entityState out;
    MSG_GetDeltaEntity(&m, &a, &out, MSG_GetEntityNumber(&m));
    MSG_GetDeltaEntity(&m, &a, &out, MSG_GetEntityNumber(&m));
    std::string t = cap.Take();
    EXPECT_NE(t.find("#9   eType:3 origin[0]:1.500000  ("), std::string::npos) << t;
    EXPECT_NE(t.find("#9   remove\n"), std::string::npos) << t;
}

// -- Player state --------------------------------------------------------------

TEST_F(DeltaTest, PlayerIdenticalToBase) {
    playerState a{};
    a.stats[3] = 9;
    MSG_PutDeltaPlayerState(&m, &a, &a);
    // Unlike an entity, an identical player state still writes something: there is no unforced
    // case that leaves the message empty.
    EXPECT_EQ(m.bitPos, 3); // lc 0 as one 2-bit code, then one bit
    Rewind();
    EXPECT_EQ(Bits(8), 0);
    EXPECT_EQ(Bits(1), 0);
}

TEST_F(DeltaTest, PlayerSignedFieldsAndSmallFloat) {
    playerState b{};
    b.viewheight = -8;
    b.weaponTime = -1;
    b.origin[0] = 3.0f;
    // A null base stands for an all-zero state on both sides, so fields left at zero count as
    // unchanged.
    MSG_PutDeltaPlayerState(&m, nullptr, &b);
    Rewind();
    EXPECT_EQ(Bits(8), 29); // viewheight is row 29
    EXPECT_EQ(Bits(1), 0);  // commandTime
    // Player floats lack the zero bit of entities: after the changed bit comes the form bit, then
    // 3 + 4096 = 4099.
    EXPECT_EQ(Bits(1), 1);  // origin[0]: changed, small form, no zero bit
    EXPECT_EQ(Bits(1), 0);
    EXPECT_EQ(Bits(13), 4099);
    playerState out;
    Rewind();
    MSG_GetDeltaPlayerState(&m, nullptr, &out);
    EXPECT_EQ(out.viewheight, -8);
    EXPECT_EQ(out.weaponTime, -1);
    EXPECT_EQ(out.origin[0], 3.0f);
}

TEST_F(DeltaTest, PlayerArraysAndUncarriedWords) {
    playerState a{}, b{};
    a.externalEventTime = 11;
    a.ping = 22;
    a.entityEventSequence = 33;
    b = a;
    b.externalEventTime = 99; // not carried: the receiver keeps 11
    b.stats[0] = -2;
    b.stats[15] = 300;
    b.ammo[4] = 7;
    b.powerups[2] = 0x12345678;
    MSG_PutDeltaPlayerState(&m, &a, &b);
    Rewind();
    // The changed externalEventTime has no row in the table, so the field count stays 0.
    EXPECT_EQ(Bits(8), 0);
    // One bit says whether any of the four arrays changed; each array then has its own bit, a
    // 16-bit mask and the changed elements in index order.
    EXPECT_EQ(Bits(1), 1);
    EXPECT_EQ(Bits(1), 1);         // stats
    // Bits 0 and 15, for stats[0] and stats[15].
    EXPECT_EQ(Bits(16), 0x8001);
    // -2 in 16 bits, read here without a sign; the real reader extends it.
    EXPECT_EQ(Bits(16), 0xFFFE);
    EXPECT_EQ(Bits(16), 300);
    EXPECT_EQ(Bits(1), 0);         // persistant
    EXPECT_EQ(Bits(1), 1);         // ammo
    EXPECT_EQ(Bits(16), 0x0010);
    EXPECT_EQ(Bits(16), 7);
    EXPECT_EQ(Bits(1), 1);         // powerups
    EXPECT_EQ(Bits(16), 0x0004);
    // Powerups travel with 32 bits, the other arrays with 16.
    EXPECT_EQ(Bits(32), 0x12345678);
    playerState out;
    Rewind();
    MSG_GetDeltaPlayerState(&m, &a, &out);
    EXPECT_EQ(out.stats[0], -2);
    EXPECT_EQ(out.stats[15], 300);
    EXPECT_EQ(out.ammo[4], 7);
    EXPECT_EQ(out.powerups[2], 0x12345678);
    EXPECT_EQ(out.externalEventTime, 11);
    EXPECT_EQ(out.ping, 22);
    EXPECT_EQ(out.entityEventSequence, 33);
}

TEST_F(DeltaTest, PlayerRandomPairsRoundTrip) {
    std::mt19937 rng(9);
    for (int changePct : {0, 10, 100}) {
        for (int iter = 0; iter < 200; iter++) {
            playerState a{}, b{};
            for (auto &f : playerDeltaTable)
                SetWordAt(&a, f.offset, RandomFieldWord(rng, f));
            for (int i = 0; i < 16; i++) {
                // stats is drawn from 16 bits because no more than that is carried; powerups may
                // use the whole word.
                a.stats[i] = (int16_t)rng();
                a.powerups[i] = (int32_t)rng();
            }
            b = a;
            for (auto &f : playerDeltaTable)
                if ((int)(rng() % 100) < changePct)
                    SetWordAt(&b, f.offset, RandomFieldWord(rng, f));
            for (int i = 0; i < 16; i++) {
                if ((int)(rng() % 100) < changePct)
                    b.stats[i] = (int16_t)rng();
                if ((int)(rng() % 100) < changePct)
                    b.persistant[i] = (int16_t)rng();
                if ((int)(rng() % 100) < changePct)
                    b.ammo[i] = (int16_t)rng();
                if ((int)(rng() % 100) < changePct)
                    b.powerups[i] = (int32_t)rng();
            }
            MSG_Setup(&m, buf, sizeof(buf));
            MSG_PutDeltaPlayerState(&m, &a, &b);
            ASSERT_FALSE(m.overflowed);
            playerState out;
            Rewind();
            MSG_GetDeltaPlayerState(&m, &a, &out);
            for (auto &f : playerDeltaTable) {
                int32_t sent = WordAt(&b, f.offset), base = WordAt(&a, f.offset);
                int32_t want = sent == base ? base : Received(f, sent);
                ASSERT_EQ(WordAt(&out, f.offset), want) << f.name;
            }
            // Spans four times the size of stats, so it relies on the four arrays lying one after
            // another with stats first.
            EXPECT_EQ(0, memcmp(out.stats, b.stats, sizeof(b.stats) * 4));
        }
    }
}

TEST_F(DeltaTest, PlayerBadFieldCount) {
    // One more than the 48 rows of the player table.
    MSG_WriteBits(&m, 49, 8);
    Rewind();
    playerState out;
    EXPECT_EQ(NetTest_ExpectDrop([&] { MSG_GetDeltaPlayerState(&m, nullptr, &out); }),
              "invalid playerState field count");
}

TEST_F(DeltaTest, WritersStopOnceOverflowed) {
    msg_t small;
    uint8_t sb[4];
    MSG_Setup(&small, sb, sizeof(sb));
    playerState b{};
    // Makes each field differ from the null base. In a float field the word is a NaN, which needs
    // the full 32-bit form, so four bytes run out early.
    for (auto &f : playerDeltaTable)
        SetWordAt(&b, f.offset, 0x7FFFFFFF);
    MSG_PutDeltaPlayerState(&small, nullptr, &b);
    EXPECT_TRUE(small.overflowed);
    EXPECT_LE(small.size, 4);
}
