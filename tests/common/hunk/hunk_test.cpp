// Hunk: rounding, the two sides and their role swap, temporary blocks,
// marks, refusals, and a seeded script checked against a model.
#include "../zone/memory_fixture.h"

#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

using HunkBareTest = MemoryTest;

// Gives each test a freshly cleared 2 MB hunk. Tests that need the state before start-up use
// HunkBareTest instead.
class HunkTest : public MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        ASSERT_TRUE(Hunk_Startup(2));
        VT_Capture(Hunk_Clear);
        report = Hunk_Inspect();
    }
    // Taken once in SetUp. Its base and total serve as fixed reference points, but its levels go
    // stale, so tests call Hunk_Inspect again for those.
    hunkReport_t report = {};
    // The high side grows downwards, so once it holds the given number of bytes its newest block
    // starts at this address.
    uint8_t *Top(int bytes) { return report.base + report.total - bytes; }
};

// -- permanent allocations -------------------------------------------------------

TEST_F(HunkTest, AllocRoundsToSixtyFourAlignsAndClears) {
    const struct {
        int size;
        int taken;
    } cases[] = {{0, 0}, {1, 64}, {63, 64}, {64, 64}, {65, 128}, {1000, 1024}};
    for (const auto &c : cases) {
        // Dirty the space first so that clearing shows.
        memset(report.base, 0xEE, 4096);
        // Each pass starts from a cleared hunk, so a request for 0 bytes must return the base
        // address itself and take nothing.
        int before = Hunk_Inspect().low.permanent;
        uint8_t *p = (uint8_t *)Hunk_Alloc(c.size, HUNK_PREF_LOW);
        EXPECT_EQ(p, report.base + before) << c.size;
        EXPECT_EQ((uintptr_t)p % 64, 0u);
        EXPECT_EQ(Hunk_Inspect().low.permanent - before, c.taken) << c.size;
        for (int i = 0; i < c.size; i++)
            ASSERT_EQ(p[i], 0) << "byte " << i << " of " << c.size;
        VT_Capture(Hunk_Clear);
    }
}

// A preference for low keeps the roles as they are; the other two let the permanent role move to
// the high side.
TEST_F(HunkTest, PreferenceDecidesWhetherTheRolesMaySwap) {
    // After a temporary block has come and gone on the high side, that side
    // has more room above its level than the low side.
    const struct {
        const char *what;
        int pref;
        bool landsHigh;
    } cases[] = {
        {"any", HUNK_PREF_ANY, true},
        {"high", HUNK_PREF_HIGH, true},
        {"low keeps the low side", HUNK_PREF_LOW, false},
    };
    for (const auto &c : cases) {
        VT_Capture(Hunk_Clear);
        void *t = Hunk_AllocateTempMemory(1000);
        // 1000 bytes and an 8-byte header make 1008, already a multiple of 8. The caller's pointer
        // lies just past the header.
        EXPECT_EQ((uint8_t *)t, Top(1008) + 8) << "a fresh hunk keeps temporary blocks high";
        Hunk_FreeTempMemory(t);
        // Freeing lowers the level but not the highwater mark, and that remembered room is what
        // makes the swap attractive.
        EXPECT_EQ(Hunk_Inspect().high.tempHighwater, 1008);
        uint8_t *p = (uint8_t *)Hunk_Alloc(10, c.pref);
        EXPECT_EQ(p, c.landsHigh ? Top(64) : report.base) << c.what;
        EXPECT_EQ(Hunk_Inspect().lowIsPermanent, !c.landsHigh) << c.what;
    }

    // Once the high side is permanent, a low preference only tests the swap,
    // and the test fails here: the allocation stays high.
    VT_Capture(Hunk_Clear);
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000));
    Hunk_Alloc(10, HUNK_PREF_ANY);
    // The first 10 bytes took 64 at the top, so the second block ends 128 below it.
    EXPECT_EQ((uint8_t *)Hunk_Alloc(10, HUNK_PREF_LOW), Top(128));
}

TEST_F(HunkTest, PermanentAllocationAfterASwapTakesTheSideWhereTemporaryBlocksWere) {
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(5000));
    uint8_t *p = (uint8_t *)Hunk_Alloc(100, HUNK_PREF_ANY);
    hunkReport_t r = Hunk_Inspect();
    ASSERT_FALSE(r.lowIsPermanent);
    EXPECT_EQ(p, Top(128));
    EXPECT_EQ(r.high.permanent, 128);
    // The temporary level rises with the permanent one, since temporary blocks on a side stack
    // beyond its permanent memory.
    EXPECT_EQ(r.high.temp, 128);
    // The next temporary block goes low.
    uint8_t *t = (uint8_t *)Hunk_AllocateTempMemory(16);
    EXPECT_EQ(t, report.base + 8);
}

TEST_F(HunkTest, RemainingCountsBothSides) {
    EXPECT_EQ(Hunk_Remaining(), report.total);
    Hunk_Alloc(100, HUNK_PREF_LOW);
    void *t = Hunk_AllocateTempMemory(20);
    // 100 rounds up to 128 in steps of 64, while 20 plus the 8-byte header makes 28, which rounds
    // up to 32 in steps of 8.
    EXPECT_EQ(Hunk_Remaining(), report.total - 128 - 32);
    Hunk_FreeTempMemory(t);
    EXPECT_EQ(Hunk_Remaining(), report.total - 128);
    std::string out = VT_Capture(Hunk_Clear);
    EXPECT_EQ(out, "Hunk_Clear: reset the hunk ok\n");
    EXPECT_EQ(Hunk_Remaining(), report.total);
}

// -- temporary blocks --------------------------------------------------------------

static void *vtBlockA, *vtBlockB;

TEST_F(HunkTest, TemporaryBlocksFreedOutOfOrderStayTakenUntilReset) {
    vtBlockA = Hunk_AllocateTempMemory(100); // 112 with its header
    vtBlockB = Hunk_AllocateTempMemory(50);  // 64
    // The header sits directly before the pointer given to the caller, so stepping back one header
    // reaches it.
    hunkTempHeader_t *a = (hunkTempHeader_t *)vtBlockA - 1;
    EXPECT_EQ(a->magic, HUNK_TEMP_MAGIC);
    EXPECT_EQ(a->size, 112);
    EXPECT_EQ(Hunk_Inspect().high.temp, 176);

    // Block A is not on top, so freeing it only changes its magic and prints a notice; the level
    // stays at 112 + 64 = 176.
    EXPECT_EQ(VT_Capture([] { Hunk_FreeTempMemory(vtBlockA); }), "Hunk_FreeTempMemory: not the final block\n");
    EXPECT_EQ(a->magic, HUNK_FREED_MAGIC);
    EXPECT_EQ(Hunk_Inspect().high.temp, 176);
    EXPECT_EQ(VT_Capture([] { Hunk_FreeTempMemory(vtBlockB); }), "");
    // Only B's 64 bytes come back. A is already freed but still holds its 112 until a reset.
    EXPECT_EQ(Hunk_Inspect().high.temp, 112);
    EXPECT_EQ(Hunk_Inspect().high.tempHighwater, 176);
    Hunk_ResetTemp();
    EXPECT_EQ(Hunk_Inspect().high.temp, 0);
    EXPECT_EQ(Hunk_Remaining(), report.total);
}

TEST_F(HunkTest, TemporaryBlocksFreedInReverseOrderGiveEverythingBack) {
    std::vector<void *> blocks;
    for (int size : {1, 8, 9, 4000, 0, 77})
        blocks.push_back(Hunk_AllocateTempMemory(size));
    // Each size gains 8 bytes and rounds up to a multiple of 8: 9 becomes 16, 17 becomes 24, 85
    // becomes 88, and a request for 0 still costs its header.
    EXPECT_EQ(Hunk_Inspect().high.temp, 16 + 16 + 24 + 4008 + 8 + 88);
    printCapture_t cap;
    cap.Begin();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        Hunk_FreeTempMemory(*it);
    EXPECT_EQ(cap.End(), "");
    EXPECT_EQ(Hunk_Remaining(), report.total);
}

// An error resets the hunk before it unwinds, so a block's owner may free it
// after a reset took it back: quietly, without touching the new levels; a
// second free is still fatal, and blocks freed out of order stay freed.
static void VT_FreeAfterResetTwice() {
    // A reset moves the levels but leaves the header in place, so the first free can still find it
    // and mark it freed; the second then meets the freed magic.
    void *a = Hunk_AllocateTempMemory(40);
    Hunk_ResetTemp();
    Hunk_FreeTempMemory(a);
    Hunk_FreeTempMemory(a);
}

// For each way of taking temporary blocks back, one block is freed before the reset and one after
// it. The late free may change only its own header, neither printing anything nor moving a level.
TEST_F(HunkTest, BlocksTakenBackByAResetMayStillBeFreedByTheirOwners) {
    const struct {
        const char *what;
        void (*reset)();
    } resets[] = {
        {"reset", Hunk_ResetTemp},
        {"return to mark", Hunk_ReturnToMark},
        {"clear", [] { VT_Capture(Hunk_Clear); }},
    };
    for (const auto &r : resets) {
        VT_Capture(Hunk_Clear);
        Hunk_Alloc(100, HUNK_PREF_LOW);
        Hunk_MarkLevel();
        vtBlockA = Hunk_AllocateTempMemory(100);
        vtBlockB = Hunk_AllocateTempMemory(50);
        // A third block that comes and goes leaves the highwater mark above the space still held
        // when the reset happens.
        Hunk_FreeTempMemory(Hunk_AllocateTempMemory(10));
        VT_Capture([] { Hunk_FreeTempMemory(vtBlockA); }); // out of order: stays freed
        r.reset();
        hunkReport_t before = Hunk_Inspect();
        EXPECT_EQ(before.high.temp, before.high.permanent) << r.what;
        EXPECT_EQ(VT_Capture([] { Hunk_FreeTempMemory(vtBlockB); }), "") << r.what;
        EXPECT_EQ(((hunkTempHeader_t *)vtBlockA - 1)->magic, HUNK_FREED_MAGIC) << r.what;
        EXPECT_EQ(((hunkTempHeader_t *)vtBlockB - 1)->magic, HUNK_FREED_MAGIC) << r.what;
        hunkReport_t after = Hunk_Inspect();
        EXPECT_EQ(after.high.temp, before.high.temp) << r.what;
        EXPECT_EQ(after.low.temp, before.low.temp) << r.what;
        // New blocks after the reset keep the usual order.
        void *c = Hunk_AllocateTempMemory(30);
        EXPECT_EQ(VT_Capture([] {}), "");
        // 30 plus 8 makes 38, rounded up to 40. Landing exactly there shows that the late free of
        // B left no gap and gave nothing back twice.
        EXPECT_EQ((uint8_t *)c, Top(before.high.temp + 40) + 8) << r.what;
        Hunk_FreeTempMemory(c);
        EXPECT_EQ(Hunk_Inspect().high.temp, before.high.temp) << r.what;
    }
    EXPECT_EXIT(VT_FreeAfterResetTwice(), testing::ExitedWithCode(1), "Sys_Error: Hunk_FreeTempMemory: bad magic");
}

// Without a hunk, temporary memory is an ordinary zone block with a general tag, and it is
// cleared.
TEST_F(HunkBareTest, TemporaryMemoryComesFromTheZoneBeforeTheHunkExists) {
    zoneReport_t before = Z_Inspect(ZONE_MAIN);
    uint8_t *early = (uint8_t *)Hunk_AllocateTempMemory(300);
    EXPECT_EQ(VT_HeaderOf(early)->tag, TAG_GENERAL);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(early[i], 0);
    uint8_t *p = (uint8_t *)Hunk_AllocateTempMemory(10);
    Hunk_FreeTempMemory(p);
    // The second block was freed again, so usage grows by the first block alone, counted at its
    // full size from the zone header.
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).used, before.used + VT_HeaderOf(early)->size);

    // A block taken before the hunk and released after it exists goes back
    // to the zone too.
    ASSERT_TRUE(Hunk_Startup(1));
    // The free must recognise a zone block even though the hunk now exists; treating it as a hunk
    // block would misread its header and leave the zone usage too high.
    Hunk_FreeTempMemory(early);
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).used, before.used);
    EXPECT_TRUE(Z_Inspect(ZONE_MAIN).sound);
    EXPECT_TRUE(Hunk_Ready());
}

TEST_F(HunkBareTest, AllocBeforeTheHunkExistsIsFatal) {
    EXPECT_FALSE(Hunk_Ready());
    EXPECT_EXIT(Hunk_Alloc(10, HUNK_PREF_ANY), testing::ExitedWithCode(1),
                "Sys_Error: Hunk_Alloc: Hunk memory system not initialized");
}

// 2048 MB is 2147483648 bytes, one more than a 32-bit int can hold. Zero and negative sizes are
// refused too, and a refusal leaves the hunk not ready.
TEST_F(HunkBareTest, StartupRefusesSizesWhoseByteCountWouldOverflow) {
    EXPECT_FALSE(Hunk_Startup(0));
    EXPECT_FALSE(Hunk_Startup(-5));
    EXPECT_FALSE(Hunk_Startup(2048));
    EXPECT_FALSE(Hunk_Ready());
}

static void VT_FreeTempTwice() {
    void *t = Hunk_AllocateTempMemory(10);
    Hunk_FreeTempMemory(t);
    Hunk_FreeTempMemory(t);
}
// Points 64 bytes into a cleared 256-byte block, so the 8 bytes read as a header are zeros inside
// that same block and cannot match the magic.
static void VT_FreePermanentAsTemp() { Hunk_FreeTempMemory((uint8_t *)Hunk_Alloc(256, HUNK_PREF_ANY) + 64); }

TEST_F(HunkTest, BadTemporaryBlocksAreFatal) {
    EXPECT_EXIT(VT_FreeTempTwice(), testing::ExitedWithCode(1), "Sys_Error: Hunk_FreeTempMemory: bad magic");
    EXPECT_EXIT(VT_FreePermanentAsTemp(), testing::ExitedWithCode(1), "Sys_Error: Hunk_FreeTempMemory: bad magic");
}

// Sizes that would overflow while being rounded fail as bad sizes; sizes that are merely too large
// report the rounded figure. 2 MB + 1 rounds to 2097216, and 2 MB plus a header is 2097160.
TEST_F(HunkTest, OverlargeAndNegativeRequestsAreDropErrors) {
    const struct {
        void (*run)();
        const char *message;
    } cases[] = {
        {[] { Hunk_Alloc(-1, HUNK_PREF_ANY); }, "Hunk_Alloc: bad size -1"},
        {[] { Hunk_Alloc(INT_MAX, HUNK_PREF_LOW); }, "Hunk_Alloc: bad size 2147483647"},
        {[] { Hunk_Alloc(2 * 1024 * 1024 + 1, HUNK_PREF_LOW); }, "Hunk_Alloc failed on 2097216"},
        {[] { Hunk_AllocateTempMemory(-8); }, "Hunk_AllocateTempMemory: bad size -8"},
        {[] { Hunk_AllocateTempMemory(INT_MAX - 3); }, "Hunk_AllocateTempMemory: bad size 2147483644"},
        {[] { Hunk_AllocateTempMemory(2 * 1024 * 1024); }, "Hunk_AllocateTempMemory: failed on 2097160"},
    };
    for (const auto &c : cases) {
        // The cases share one process, so the state left by the previous drop is reset before the
        // next error is raised.
        Com_ResetErrorState();
        EXPECT_EQ(VT_DropText(c.run), c.message);
        // A refused request must not move any level.
        EXPECT_EQ(Hunk_Remaining(), report.total);
    }
    // Exactly full is still allowed.
    EXPECT_NE(Hunk_Alloc(report.total, HUNK_PREF_LOW), nullptr);
    EXPECT_EQ(Hunk_Remaining(), 0);
}

// -- marks ---------------------------------------------------------------------------

TEST_F(HunkTest, ReturnToMarkDropsWhatCameAfterTheMark) {
    EXPECT_FALSE(Hunk_HasMark());
    Hunk_Alloc(100, HUNK_PREF_LOW);
    Hunk_MarkLevel();
    EXPECT_TRUE(Hunk_HasMark());
    hunkReport_t marked = Hunk_Inspect();
    // The mark records the permanent level of each side: 100 rounded up to 128 on the low side,
    // nothing on the high side.
    EXPECT_EQ(marked.low.mark, 128);
    EXPECT_EQ(marked.high.mark, 0);
    Hunk_Alloc(5000, HUNK_PREF_LOW);
    Hunk_AllocateTempMemory(300);
    // Drops the later permanent block on the low side and the temporary block on the high side in
    // one step.
    Hunk_ReturnToMark();
    hunkReport_t r = Hunk_Inspect();
    EXPECT_EQ(r.low.permanent, 128);
    EXPECT_EQ(r.low.temp, 128);
    EXPECT_EQ(r.high.permanent, 0);
    EXPECT_EQ(r.high.temp, 0);
    EXPECT_EQ(Hunk_Remaining(), report.total - 128);
    VT_Capture(Hunk_Clear);
    EXPECT_FALSE(Hunk_HasMark());
}

// -- seeded script against a model ------------------------------------------------

namespace {
// What the model knows of a live block. size is the requested size without rounding or header, and
// serial identifies a block even after its address is used again.
struct hunkBlock_t {
    int size;
    bool temp;
    uint8_t fill;
    int serial;
};

bool VT_Intact(uintptr_t addr, const hunkBlock_t &b) {
    const uint8_t *p = (const uint8_t *)addr;
    for (int i = 0; i < b.size; i++) {
        if (p[i] != b.fill)
            return false;
    }
    return true;
}
} // namespace

// The model knows nothing of sides or roles: only which blocks are alive,
// that they never overlap or change, which temporary block was taken last,
// and what a mark, a reset and a clear take away.
TEST_F(HunkTest, SeededScriptAgreesWithAModel) {
    // The seeds are fixed and values are drawn with plain remainders, so a failing step can be
    // reproduced.
    for (uint32_t seed : {3u, 99u, 4242u}) {
        VT_Capture(Hunk_Clear);
        std::mt19937 rng(seed);
        // Ordered by address, which lets a new block be checked against its two neighbours alone.
        std::map<uintptr_t, hunkBlock_t> live;
        std::vector<uintptr_t> tempStack; // every temporary block still holding space, oldest first
        std::set<uintptr_t> deadTemp;     // in tempStack but already freed out of order
        std::set<int> markedSerials;      // permanent blocks below the mark
        bool marked = false;
        int serial = 0;
        // Counts, in order: permanent allocations, temporary allocations, temporary frees, resets
        // and returns to the mark.
        int ops[5] = {};

        auto dropTemps = [&] {
            for (uintptr_t a : tempStack)
                live.erase(a);
            tempStack.clear();
            deadTemp.clear();
        };
        // Checks that a new block lies within the hunk and clear of its neighbours, then fills it
        // with its own byte, so that a later write into it shows up.
        auto place = [&](uint8_t *p, int size, bool temp) {
            uintptr_t a = (uintptr_t)p;
            EXPECT_GE(p, report.base);
            EXPECT_LE(p + size, report.base + report.total);
            auto after = live.lower_bound(a);
            if (after != live.end()) {
                EXPECT_GE(after->first, a + (uintptr_t)size) << "overlaps a live block";
            }
            if (after != live.begin()) {
                auto before = std::prev(after);
                EXPECT_LE(before->first + (uintptr_t)before->second.size, a) << "overlaps a live block";
            }
            // Setting the low bit keeps the fill from being zero, so memory cleared by mistake is
            // noticed, and reused space is dirty when a later allocation has to clear it.
            hunkBlock_t b = {size, temp, (uint8_t)(rng() | 1), serial++};
            memset(p, b.fill, (size_t)size);
            live[a] = b;
        };

        for (int step = 0; step < 3000 && !HasFailure(); step++) {
            int action = (int)(rng() % 100);
            bool expectNotFinal = false;
            printCapture_t cap;
            // Begun before the operation so that the notice of an out-of-order free can be
            // compared with the model's expectation below.
            cap.Begin();
            if (action < 35) {
                int size = 1 + (int)(rng() % 20000);
                // Rounds up as the hunk does, 20000 to 20032, and leaves 64 bytes of slack. A
                // request that does not fit clears the hunk and the whole model, which keeps the
                // script moving.
                if (((size + 63) & ~63) + 64 > Hunk_Remaining()) {
                    Hunk_Clear();
                    live.clear();
                    tempStack.clear();
                    deadTemp.clear();
                    markedSerials.clear();
                    marked = false;
                } else {
                    uint8_t *p = (uint8_t *)Hunk_Alloc(size, (int)(rng() % 3));
                    EXPECT_EQ((uintptr_t)p % 64, 0u);
                    // Samples every 97th byte to keep thousands of steps quick.
                    for (int i = 0; i < size; i += 97)
                        ASSERT_EQ(p[i], 0) << "permanent memory comes cleared";
                    place(p, size, false);
                    ops[0]++;
                }
            } else if (action < 70) {
                int size = 1 + (int)(rng() % 30000);
                // The slack of 64 more than covers the 8-byte header. A block that does not fit is
                // skipped without a clear.
                if (((size + 7) & ~7) + 64 <= Hunk_Remaining()) {
                    uint8_t *p = (uint8_t *)Hunk_AllocateTempMemory(size);
                    EXPECT_EQ((uintptr_t)p % 8, 0u);
                    place(p, size, true);
                    tempStack.push_back((uintptr_t)p);
                    ops[1]++;
                }
            } else if (action < 92) {
                std::vector<uintptr_t> alive;
                for (uintptr_t a : tempStack)
                    if (!deadTemp.count(a))
                        alive.push_back(a);
                if (!alive.empty()) {
                    // Mostly the last one, as the file system does.
                    uintptr_t a = rng() % 8 ? alive.back() : alive[rng() % alive.size()];
                    EXPECT_TRUE(VT_Intact(a, live[a]));
                    Hunk_FreeTempMemory((void *)a);
                    live.erase(a);
                    // The comparison is with the last block holding space, not the last one alive.
                    // With A, B, C taken and B then C freed, B is still on top, so freeing A is
                    // out of order as well.
                    if (a == tempStack.back()) {
                        tempStack.pop_back();
                    } else {
                        deadTemp.insert(a);
                        expectNotFinal = true;
                    }
                    ops[2]++;
                }
            } else if (action < 95) {
                Hunk_ResetTemp();
                dropTemps();
                ops[3]++;
            } else if (action < 98 && !marked) {
                Hunk_MarkLevel();
                // Temporary blocks are left out, since a return to the mark drops them whatever
                // their age.
                for (const auto &[a, b] : live)
                    if (!b.temp)
                        markedSerials.insert(b.serial);
                marked = true;
            } else if (marked) {
                // The mark stays set, so the script can return to it repeatedly until a clear
                // removes it.
                Hunk_ReturnToMark();
                dropTemps();
                for (auto it = live.begin(); it != live.end();)
                    it = markedSerials.count(it->second.serial) ? std::next(it) : live.erase(it);
                ops[4]++;
            }
            Com_TouchMemory();
            std::string out = cap.End();
            // Checked in both directions: the notice must appear for an out-of-order free and must
            // not appear after other operations.
            EXPECT_EQ(out.find("not the final block") != std::string::npos, expectNotFinal) << "step " << step;

            int64_t liveBytes = 0;
            for (const auto &[a, b] : live)
                liveBytes += b.size;
            ASSERT_GE(Hunk_Remaining(), 0);
            // An upper bound, not an equality, because rounding, headers and blocks freed out of
            // order also take space.
            ASSERT_LE(liveBytes, report.total - Hunk_Remaining()) << "step " << step;
            // Once no temporary block holds space, both sides must have fallen back to their
            // permanent level.
            if (tempStack.empty()) {
                hunkReport_t r = Hunk_Inspect();
                ASSERT_EQ(r.low.temp, r.low.permanent) << "step " << step;
                ASSERT_EQ(r.high.temp, r.high.permanent) << "step " << step;
            }
            // Comparing every byte of every live block is slow, so it is done on one step in
            // fifty; a block is also checked just before it is freed.
            if (step % 50 == 0) {
                for (const auto &[a, b] : live)
                    ASSERT_TRUE(VT_Intact(a, b)) << "step " << step;
            }
        }
        // The counters start again for each seed, so every seed has to reach all five operations
        // by itself.
        for (int n : ops)
            EXPECT_GT(n, 0) << "the script reaches every operation";
    }
}
