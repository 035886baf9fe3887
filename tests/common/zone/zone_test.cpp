// Zone allocator: block layout, splitting, segments, tags, clones, the fatal
// checks, "meminfo", and a seeded script checked against a model.
#include "memory_fixture.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using ZoneTest = MemoryTest;

// -- block sizes and splitting ---------------------------------------------------

TEST_F(ZoneTest, BlockSizeIsRequestPlusOverheadRoundedToEightWithRoomForLinks) {
    // A block is a 32-byte header, the request and a 4-byte trailer, rounded up to 8. Request 20
    // gives exactly 56, while 21 gives 57 and so 64. Below 16 the size stays 56, because a freed
    // block keeps 16 bytes of list links in its user area.
    const struct {
        int request;
        int blockSize;
    } cases[] = {{0, 56}, {1, 56}, {15, 56}, {16, 56}, {17, 56}, {20, 56}, {21, 64}, {28, 64}, {29, 72}, {1000, 1040}};
    for (const auto &c : cases) {
        zoneReport_t before = Z_Inspect(ZONE_MAIN);
        void *p = Z_TagMalloc(c.request, TAG_GENERAL);
        zoneBlock_t *b = VT_HeaderOf(p);
        EXPECT_EQ(b->size, c.blockSize) << "request " << c.request;
        EXPECT_EQ(b->tag, TAG_GENERAL);
        EXPECT_EQ(b->id, ZONEID);
        EXPECT_EQ((uintptr_t)p % 8, 0u);
        int32_t trailer;
        // The trailer sits at the end of the block, not right behind the request: for request 21
        // it starts at offset 60, after 7 bytes of padding.
        VT_Open((uint8_t *)b + b->size - 4, 4);
        memcpy(&trailer, (uint8_t *)b + b->size - 4, 4);
        EXPECT_EQ(trailer, ZONEID);
        // The zone counts whole blocks as used, overhead and padding included, not the bytes
        // requested.
        EXPECT_EQ(Z_Inspect(ZONE_MAIN).used, before.used + c.blockSize);
        Z_Free(p);
        EXPECT_EQ(Z_Inspect(ZONE_MAIN).used, before.used);
    }
    EXPECT_TRUE(Z_Inspect(ZONE_MAIN).sound);
}

// Taking 336 from 400 leaves 64, which becomes a free block. Taking 344 would leave 56, so the
// caller gets all 400 bytes and the size in the header is larger than what was asked for.
TEST_F(ZoneTest, FreeBlockIsSplitOnlyWhenTheRestReachesSixtyFourBytes) {
    const struct {
        int needed;   // block size asked of a 400-byte hole
        int given;    // block size handed out
        int restFree; // free block left behind it (0: none)
    } cases[] = {{296, 296, 104}, {336, 336, 64}, {344, 400, 0}, {400, 400, 0}};
    for (const auto &c : cases) {
        // 36 is the overhead of header and trailer; 364 + 36 is already a multiple of 8, so the
        // block is exactly 400 bytes.
        void *hole = Z_TagMalloc(400 - 36, TAG_GENERAL);
        // A used block behind the hole keeps it from merging with the free space that follows when
        // it is freed.
        void *guard = Z_TagMalloc(0, TAG_GENERAL);
        ASSERT_EQ(VT_HeaderOf(hole)->size, 400);
        Z_Free(hole);
        void *p = Z_TagMalloc(c.needed - 36, TAG_GENERAL);
        ASSERT_EQ(p, hole) << "first fit takes the hole at the front of its list";
        zoneBlock_t *b = VT_HeaderOf(p);
        EXPECT_EQ(b->size, c.given);
        if (c.restFree) {
            EXPECT_EQ(b->next->tag, TAG_FREE);
            EXPECT_EQ(b->next->size, c.restFree);
        } else {
            // Without a split the next block is the guard itself, so no fragment was left between
            // them.
            EXPECT_EQ(b->next, VT_HeaderOf(guard));
        }
        EXPECT_TRUE(Z_Inspect(ZONE_MAIN).sound);
        Z_Free(p);
        Z_Free(guard);
    }
}

// Each block is 100 + 36 = 136 bytes. Freeing a and c leaves two separate holes, as b still lies
// between them and the guard shuts c off from the rest. Freeing b joins all three under the header
// of a, so two free blocks become one of 408 bytes.
TEST_F(ZoneTest, FreeMergesWithBothNeighboursAtOnce) {
    void *a = Z_TagMalloc(100, TAG_GENERAL);
    void *b = Z_TagMalloc(100, TAG_GENERAL);
    void *c = Z_TagMalloc(100, TAG_GENERAL);
    void *guard = Z_TagMalloc(100, TAG_GENERAL);
    int freeBefore = Z_Inspect(ZONE_MAIN).freeBlocks;
    Z_Free(a);
    Z_Free(c);
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).freeBlocks, freeBefore + 2);
    Z_Free(b);
    zoneReport_t r = Z_Inspect(ZONE_MAIN);
    EXPECT_EQ(r.freeBlocks, freeBefore + 1);
    EXPECT_EQ(VT_HeaderOf(a)->tag, TAG_FREE);
    EXPECT_EQ(VT_HeaderOf(a)->size, 3 * 136);
    EXPECT_TRUE(r.sound);
    Z_Free(guard);
}

TEST_F(ZoneTest, FreedUserAreaIsFilledAndMallocClears) {
    for (int request : {0, 20, 28, 44, 60, 64, 200}) {
        // Used blocks on both sides keep the freed one from merging, so its address and size stay
        // the same for the checks below.
        void *before = Z_TagMalloc(0, TAG_GENERAL);
        uint8_t *p = (uint8_t *)Z_TagMalloc(request, TAG_GENERAL);
        void *guard = Z_TagMalloc(0, TAG_GENERAL);
        int blockSize = VT_HeaderOf(p)->size;
        // Written so that the 0xAA found later must come from Z_Free.
        memset(p, 0x5C, request);
        Z_Free(p);
        // Past the free-list links, up to and including the trailer.
        VT_Open(p + 16, blockSize - 48);
        // The user area runs from p to blockSize - 32, the trailer included. Its first 16 bytes
        // hold the links of the free list and are left out.
        for (int i = 16; i < blockSize - 32; i++)
            ASSERT_EQ(p[i], 0xAA) << "request " << request << " byte " << i;
        uint8_t *q = (uint8_t *)Z_Malloc(request);
        // Getting the same block back matters: its bytes were 0xAA a moment ago, so the zeros
        // below show that Z_Malloc cleared them and not that the memory was new.
        ASSERT_EQ(q, p);
        for (int i = 0; i < request; i++)
            ASSERT_EQ(q[i], 0) << i;
        Z_Free(q);
        Z_Free(guard);
        Z_Free(before);
    }
}

// -- segments --------------------------------------------------------------------

TEST_F(ZoneTest, RequestLargerThanAnyFreeBlockAddsARoundedSegment) {
    // The fixture starts the main zone with 1 MB, in a single segment.
    zoneReport_t before = Z_Inspect(ZONE_MAIN);
    ASSERT_EQ(before.segments, 1);
    const int request = 3 * 1024 * 1024;
    uint8_t *p = (uint8_t *)Z_TagMalloc(request, TAG_RENDERER);
    memset(p, 1, request);
    zoneReport_t after = Z_Inspect(ZONE_MAIN);
    // With its 36 bytes of overhead the request no longer fits 3 MB, so the new segment is 4 MB.
    const int rounded = 4 * 1024 * 1024;
    // The extra 32 bytes are the header of the separator block between the segments. It counts
    // both in the size of the zone and in the used bytes below.
    EXPECT_EQ(after.size, before.size + rounded + 32);
    EXPECT_EQ(after.segments, 2);
    EXPECT_EQ(after.used, before.used + 32 + VT_HeaderOf(p)->size);
    EXPECT_TRUE(after.sound);

    // Freeing the big block does not merge across the separator: the
    // segment keeps one free block of its own.
    Z_Free(p);
    zoneReport_t freed = Z_Inspect(ZONE_MAIN);
    // Freeing returns the room to the zone and not to the system: size stays as it was, and the
    // segment adds one free block.
    EXPECT_EQ(freed.freeBlocks, before.freeBlocks + 1);
    EXPECT_EQ(freed.size, after.size);
    EXPECT_TRUE(freed.sound);

    // The segment's room is used again rather than a third segment added.
    void *again = Z_TagMalloc(request, TAG_RENDERER);
    EXPECT_EQ(again, p);
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).segments, 2);
    Z_Free(again);
}

// A line takes 200 bytes with its terminator, so a block is 236 rounded up to 240, and 3000 clones
// need 720,000 bytes. The texts are compared after the growth, which shows that adding segments
// neither moved nor overwrote earlier blocks.
TEST_F(ZoneTest, SmallZoneGrowsToo) {
    std::vector<char *> texts;
    char line[200];
    memset(line, 'x', sizeof(line) - 1);
    line[sizeof(line) - 1] = '\0';
    for (int i = 0; i < 3000; i++)
        texts.push_back(Z_CloneString(line));
    zoneReport_t r = Z_Inspect(ZONE_SMALL);
    EXPECT_GE(r.segments, 2);
    EXPECT_TRUE(r.sound);
    for (char *t : texts) {
        ASSERT_STREQ(t, line);
        Z_Free(t);
    }
    EXPECT_TRUE(Z_Inspect(ZONE_SMALL).sound);
}

// -- tags and clones -------------------------------------------------------------

TEST_F(ZoneTest, FreeTagsReleasesEveryBlockOfTheTagAndCountsThem) {
    // Neighbouring blocks of the tag make the walk continue from a merged block.
    void *b1 = Z_TagMalloc(40, TAG_BOTLIB);
    // In memory the order is b1, b2, g1, b3, g2, b4. With b2 freed early, freeing b1 merges it
    // with that hole, and the walk over the zone has to go on from the merged block.
    void *b2 = Z_TagMalloc(300, TAG_BOTLIB);
    char *g1 = (char *)Z_TagMalloc(40, TAG_GENERAL);
    void *b3 = Z_TagMalloc(40, TAG_BOTLIB);
    char *g2 = (char *)Z_TagMalloc(40, TAG_GENERAL);
    void *b4 = Z_TagMalloc(5000, TAG_BOTLIB);
    strcpy(g1, "first");
    strcpy(g2, "second");
    Z_Free(b2); // a free block between two of the tag
    (void)b1, (void)b3, (void)b4;
    // Taken after b2 is gone, so the tag has three blocks left to release.
    int usedBlocks = Z_Inspect(ZONE_MAIN).usedBlocks;

    EXPECT_EQ(Z_FreeTags(TAG_BOTLIB), 3);
    zoneReport_t r = Z_Inspect(ZONE_MAIN);
    EXPECT_EQ(r.usedBlocks, usedBlocks - 3);
    EXPECT_TRUE(r.sound);
    // The two general blocks lay between the released ones; their texts show that merging stopped
    // at their borders.
    EXPECT_STREQ(g1, "first");
    EXPECT_STREQ(g2, "second");
    EXPECT_EQ(Z_FreeTags(TAG_BOTLIB), 0);
    Z_Free(g1);
    Z_Free(g2);
}

// The empty text and single digits come from shared blocks with TAG_STATIC. Z_Free leaves such a
// block alone, which is why freeing it twice is allowed here, while a second free of an ordinary
// block ends the program. Callers can thus free a clone without knowing which kind they hold, but
// must not write into it.
TEST_F(ZoneTest, CloneStringKeepsEmptyAndDigitTextsPreformed) {
    zoneReport_t before = Z_Inspect(ZONE_SMALL);
    const char *texts[] = {"", "0", "1", "5", "9"};
    for (const char *t : texts) {
        char *c = Z_CloneString(t);
        EXPECT_STREQ(c, t);
        EXPECT_EQ(c, Z_CloneString(t)) << "\"" << t << "\" is shared";
        EXPECT_EQ(VT_HeaderOf(c)->tag, TAG_STATIC);
        Z_Free(c);
        Z_Free(c);
        EXPECT_STREQ(c, t) << "still valid after Z_Free";
    }
    EXPECT_EQ(Z_Inspect(ZONE_SMALL).used, before.used);

    // Being made of digits is not enough: "10" and "09" have two characters and are copied like
    // other text.
    const char *copied[] = {"10", "a", "-1", "09", "a longer console variable value"};
    for (const char *t : copied) {
        char *c = Z_CloneString(t);
        EXPECT_STREQ(c, t);
        EXPECT_EQ(VT_HeaderOf(c)->tag, TAG_SMALL);
        EXPECT_GT(Z_Inspect(ZONE_SMALL).used, before.used);
        Z_Free(c);
        EXPECT_EQ(Z_Inspect(ZONE_SMALL).used, before.used);
    }
}

// The tag alone selects the zone. 30 + 36 = 66 is rounded up to 72, and the main zone does not
// change.
TEST_F(ZoneTest, SmallTagComesFromTheSmallZone) {
    zoneReport_t mainBefore = Z_Inspect(ZONE_MAIN), smallBefore = Z_Inspect(ZONE_SMALL);
    void *p = Z_SmallAlloc(30);
    EXPECT_EQ(Z_Inspect(ZONE_SMALL).used, smallBefore.used + 72);
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).used, mainBefore.used);
    Z_Free(p);
    EXPECT_EQ(Z_Inspect(ZONE_SMALL).used, smallBefore.used);
    // This is 1024 * 1024 * 1024, far more than the 1 MB main zone of the fixture, so it is not a
    // measure of the free bytes at hand.
    EXPECT_EQ(Z_AvailableBytes(), 1073741824);
}

// -- refusals --------------------------------------------------------------------

TEST_F(ZoneTest, BadSizesAndNullAreDropErrorsThatLeaveTheZoneAlone) {
    const struct {
        const char *what;
        void (*run)();
        const char *message;
    } cases[] = {
        {"null", [] { Z_Free(nullptr); }, "Z_Free: NULL pointer"},
        {"negative", [] { Z_TagMalloc(-1, TAG_GENERAL); }, "Z_TagMalloc: bad size -1"},
        {"most negative", [] { Z_Malloc(INT_MIN); }, "Z_TagMalloc: bad size -2147483648"},
        {"rounding overflow", [] { Z_Malloc(INT_MAX); }, "Z_TagMalloc: bad size 2147483647"},
        {"just too large", [] { Z_SmallAlloc(MEM_MAX_REQUEST + 1); }, nullptr},
    };
    for (const auto &c : cases) {
        zoneReport_t mainBefore = Z_Inspect(ZONE_MAIN), smallBefore = Z_Inspect(ZONE_SMALL);
        // All cases raise their error in this one process, so the state left by the previous one
        // is reset first.
        Com_ResetErrorState();
        std::string text = VT_DropText(c.run);
        if (c.message)
            EXPECT_EQ(text, c.message) << c.what;
        else
            EXPECT_NE(text.find("bad size"), std::string::npos) << c.what;
        EXPECT_EQ(Z_Inspect(ZONE_MAIN).used, mainBefore.used) << c.what;
        // An unchanged size shows that a refused request did not add a segment either.
        EXPECT_EQ(Z_Inspect(ZONE_MAIN).size, mainBefore.size) << c.what;
        EXPECT_EQ(Z_Inspect(ZONE_SMALL).size, smallBefore.size) << c.what;
    }
}

// This helper and the following ones run in a child process of EXPECT_EXIT, so the damage they do
// never reaches the zones of the test itself.
static void VT_DoubleFree() {
    void *p = Z_Malloc(40);
    Z_Free(p);
    Z_Free(p);
}
static void VT_DoubleFreeSmall() {
    // The text has to be longer than one character: a clone of a single digit would be a shared
    // block, and the second free would do nothing.
    char *p = Z_CloneString("twice");
    Z_Free(p);
    Z_Free(p);
}
static void VT_WritePastEnd() {
    // 44 + 36 = 80 is a multiple of 8, so the first byte behind the request is already part of the
    // trailer.
    uint8_t *p = (uint8_t *)Z_TagMalloc(44, TAG_GENERAL); // no padding before the trailer
    // Opened so that the address checker does not stop at the write; it is Z_Free that has to
    // notice the damage.
    VT_Open(p + 44, 4);
    p[44] = 0;
    Z_Free(p);
}
static void VT_FreeStackPointer() {
    alignas(16) char local[128] = {};
    // The 32 bytes in front of this pointer, which Z_Free reads as a header, still lie inside the
    // zeroed array, so the id found there is 0.
    Z_Free(local + 64);
}
static void VT_FreeHeapPointer() { Z_Free(malloc(64)); }
static void VT_FreeInsideABlock() {
    uint8_t *p = (uint8_t *)Z_Malloc(256);
    // Z_Malloc cleared the block, so the supposed header in front of p + 64 consists of zeros.
    Z_Free(p + 64);
}
static void VT_FreeUnalignedInsideABlock() {
    uint8_t *p = (uint8_t *)Z_Malloc(256);
    // Here the supposed header overlaps the real one, shifted by three bytes, so its id field does
    // not line up with the real id.
    Z_Free(p + 3);
}
static void VT_MallocFreeTag() { Z_TagMalloc(10, TAG_FREE); }
static void VT_FreeStaticTag() { Z_FreeTags(TAG_STATIC); }
// Com_TouchMemory walks the zones and checks each link, so this damage is found without any block
// being freed.
static void VT_BrokenBackLink() {
    void *p = Z_Malloc(40);
    Z_Malloc(40);
    VT_HeaderOf(p)->next->prev = nullptr;
    Com_TouchMemory();
}
static void VT_BrokenSize() {
    void *p = Z_Malloc(40);
    Z_Malloc(40);
    // The block now claims to end 8 bytes inside its neighbour, although the links between the two
    // are still right.
    VT_HeaderOf(p)->size += 8;
    Com_TouchMemory();
}
static void VT_TwoFreeInARow() {
    void *p = Z_Malloc(40);
    void *q = Z_Malloc(40);
    Z_Malloc(40);
    Z_Free(p);
    // Set by hand, without the merge Z_Free would have done. It leaves p and q as neighbouring
    // free blocks, a state the zone rules out.
    VT_HeaderOf(q)->tag = TAG_FREE;
    Com_TouchMemory();
}

// The messages are regular expressions, so the parentheses in the TAG_STATIC text are escaped.
// Each case has to end with exit code 1 and its own message, which keeps a wrong check from
// passing for the right one.
TEST_F(ZoneTest, MisuseIsFatalWithItsMessage) {
    const struct {
        const char *what;
        void (*run)();
        const char *message;
    } cases[] = {
        {"double free", VT_DoubleFree, "Z_Free: freed a freed pointer"},
        {"double free small", VT_DoubleFreeSmall, "Z_Free: freed a freed pointer"},
        {"overrun", VT_WritePastEnd, "Z_Free: memory block wrote past end"},
        {"stack pointer", VT_FreeStackPointer, "Z_Free: freed a pointer without ZONEID"},
        {"heap pointer", VT_FreeHeapPointer, "Z_Free: freed a pointer without ZONEID"},
        {"inside a block", VT_FreeInsideABlock, "Z_Free: freed a pointer without ZONEID"},
        {"unaligned", VT_FreeUnalignedInsideABlock, "Z_Free: freed a pointer without ZONEID"},
        {"TAG_FREE", VT_MallocFreeTag, "Z_TagMalloc: tried to use with TAG_FREE"},
        {"TAG_STATIC", VT_FreeStaticTag, "Z_FreeTags\\( TAG_STATIC \\)"},
        {"back link", VT_BrokenBackLink, "Z_CheckHeap: next block doesn't have proper back link"},
        {"size", VT_BrokenSize, "Z_CheckHeap: block size does not touch the next block"},
        {"two free", VT_TwoFreeInARow, "Z_CheckHeap: two consecutive free blocks"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), std::string("Sys_Error: ") + c.message) << c.what;
}

// A link the zone keeps itself, broken under a block whose own header is sound, is caught as a broken
// invariant when that block is freed, instead of a merge that would splice the wrong neighbours.
static void VT_FreeUnderBrokenPrevLink() {
    void *p = Z_Malloc(40);
    void *q = Z_Malloc(40);
    Z_Malloc(40);
    // Only the link of q is wrong; its id, tag and trailer still pass the checks of Z_Free. prev
    // now leads to the block behind q, whose next is not q, so the assertion fails before any
    // merge starts.
    VT_HeaderOf(q)->prev = VT_HeaderOf(q)->next;
    (void)p;
    Z_Free(q);
}

TEST_F(ZoneTest, BrokenInvariantsEndTheProgramNamingTheCheck) {
    // With assertions compiled out these cases would not end in the expected message, so the test
    // is skipped.
    if (!COM_ASSERTS_ON)
        GTEST_SKIP() << "Com_Assert checks only in debug and sanitizer builds";
    const struct {
        const char *what;
        void (*run)();
        const char *message; // after "Sys_Error: Assertion failed: "
    } cases[] = {
        {"the check itself", [] { Com_Assert(sizeof(int) == 3); }, "sizeof\\(int\\) == 3 \\(.*zone_test\\.cpp:[0-9]+\\)"},
        {"zone links at a free", VT_FreeUnderBrokenPrevLink,
         "prev->next == b && b->next->prev == b \\(.*com_zone\\.cpp:[0-9]+\\)"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), std::string("Sys_Error: Assertion failed: ") + c.message)
            << c.what;
}

// Under the address checker, reads past the request and reads of freed
// zone memory are reported where they happen, not only at Z_Free.
TEST_F(ZoneTest, CheckerSeesOverrunsAndUseAfterFree) {
#ifndef VT_TEST_ASAN
    GTEST_SKIP() << "needs the address checker";
#else
    const struct {
        const char *what;
        void (*run)();
    } cases[] = {
        {"read past the request", [] {
             // The block is 64 bytes for a request of 21, so byte 21 is padding. The trailer check
             // could not notice such a read. volatile keeps the compiler from dropping an access
             // whose result is unused.
             volatile uint8_t *p = (volatile uint8_t *)Z_TagMalloc(21, TAG_GENERAL);
             (void)p[21];
         }},
        {"write into the trailer", [] {
             // 20 + 36 = 56 needs no padding, so byte 20 is the first byte of the trailer.
             volatile uint8_t *p = (volatile uint8_t *)Z_TagMalloc(20, TAG_SMALL);
             p[20] = 1;
         }},
        {"read after free", [] {
             volatile uint8_t *p = (volatile uint8_t *)Z_TagMalloc(200, TAG_GENERAL);
             // A used block behind it keeps the freed one apart from the free space that follows.
             Z_Malloc(0);
             Z_Free((void *)p);
             (void)p[100];
         }},
        // Merged into the free block before it, a freed block's header lies inside free space.
        {"read a header joined to the free block before", [] {
             void *a = Z_TagMalloc(200, TAG_GENERAL);
             volatile uint8_t *b = (volatile uint8_t *)Z_TagMalloc(200, TAG_GENERAL);
             Z_Malloc(0);
             // a is freed first, so b joins it when freed. b[-8] lies in the old header of b,
             // which is now the inside of one larger free block.
             Z_Free(a);
             Z_Free((void *)b);
             (void)b[-8];
         }},
        // The free block after a freed one merges into it: its header is inside free space too.
        {"read a header joined to the freed block before it", [] {
             void *a = Z_TagMalloc(200, TAG_GENERAL);
             volatile uint8_t *b = (volatile uint8_t *)Z_TagMalloc(200, TAG_GENERAL);
             Z_Malloc(0);
             // The reverse order: b is already free with a header of its own, and freeing a then
             // swallows that header.
             Z_Free((void *)b);
             Z_Free(a);
             (void)b[-8];
         }},
    };
    for (const auto &c : cases)
        EXPECT_DEATH(c.run(), "AddressSanitizer: (use-after-poison|unknown-crash)") << c.what; // the latter: mid-granule
    // Everything inside the request stays usable.
    uint8_t *p = (uint8_t *)Z_TagMalloc(21, TAG_GENERAL);
    // Writes all 21 bytes, though 21 is not a multiple of 8, to show that the checker's border is
    // exact and not rounded down.
    memset(p, 7, 21);
    Z_Free(p);
#endif
}

// -- reports ---------------------------------------------------------------------

TEST_F(ZoneTest, TouchMemoryChecksAndReportsItsTime) {
    void *p = Z_Malloc(100000);
    // The fixture starts the zones but not the hunk; it is set up here so that the call runs with
    // both present.
    Hunk_Startup(1);
    Hunk_Alloc(5000, HUNK_PREF_ANY);
    std::string out = VT_Capture(Com_TouchMemory);
    // rfind with position 0 tests whether the text starts with the prefix. The time itself varies
    // and is not compared.
    EXPECT_EQ(out.rfind("Com_TouchMemory: ", 0), 0u) << out;
    EXPECT_NE(out.find(" msec\n"), std::string::npos) << out;
    Z_Free(p);
}

// Empty lines are kept, as the report uses them between its sections: "a\n\nb" gives "a", "" and
// "b". A newline at the very end adds no further line, and a last line without one is still taken.
static std::vector<std::string> VT_Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

static std::string VT_RunMemInfo(const char *line) {
    // Com_MemInfo_f takes no parameters and reads its argument from the tokenised command line, so
    // this has to come first.
    Cmd_Tokenize(line);
    return VT_Capture(Com_MemInfo_f);
}

TEST_F(ZoneTest, MemInfoReportsTheHunkAndBothZones) {
    ASSERT_TRUE(Hunk_Startup(1));
    // The roles swap before each temporary block: the first lands above the
    // low permanent level, the second on the high side.
    Hunk_Alloc(100, HUNK_PREF_LOW);                     // low permanent 128
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000)); // low highwater 128 + 1008
    void *keep = Hunk_AllocateTempMemory(8);            // high temp 16
    void *bot = Z_TagMalloc(100, TAG_BOTLIB);              // 136
    void *ren = Z_TagMalloc(204, TAG_RENDERER);            // 240
    void *hole = Z_TagMalloc(44, TAG_GENERAL);             // 80
    void *odd = Z_TagMalloc(20, 42);                       // 56, tag beyond the table
    // Its neighbours ren and odd stay in use, so the hole remains a separate free block of 80
    // bytes. With the large rest of the zone that makes the two free blocks asserted below.
    Z_Free(hole);
    zoneReport_t z = Z_Inspect(ZONE_MAIN);
    ASSERT_EQ(z.freeBlocks, 2);
    // With two free blocks of which one has 80 bytes, the largest is whatever remains.
    int largest = z.freeBytes - 80;

    std::vector<std::string> lines = VT_Lines(VT_RunMemInfo("meminfo"));
    // Com_FormatTemp has just two result areas, so each text is copied into a string at once. The
    // unused highwater of 1024 is 1136 - 128 = 1008 on the low side plus 16 on the high side. The
    // hunk total of 128 is the permanent part alone, although a temporary block is still held. The
    // 376 taken off "other" are the 136 of botlib and the 240 of renderer.
    std::vector<std::string> expected = {
        " 1048576 bytes total hunk",
        "",
        "       0 low mark",
        "     128 low permanent",
        "    1136 low tempHighwater",
        "",
        "       0 high mark",
        "       0 high permanent",
        "      16 high temp",
        "      16 high tempHighwater",
        "",
        "     128 total hunk in use",
        "    1024 unused highwater",
        "",
        std::string(Com_FormatTemp("%8i bytes total main zone", z.size)),
        "",
        std::string(Com_FormatTemp("%8i bytes in %i main zone blocks", z.usedBytes, z.usedBlocks)),
        "             136 bytes in botlib",
        "             240 bytes in renderer",
        std::string(Com_FormatTemp("        %8i bytes in other", z.usedBytes - 376)),
        std::string(Com_FormatTemp("        %8i bytes in 2 free blocks", z.freeBytes)),
        std::string(Com_FormatTemp("        (largest: %i bytes, smallest: 80 bytes)", largest)),
        "",
        std::string(Com_FormatTemp("%8i bytes total small zone", SMALL_ZONE_BYTES)),
        "",
    };
    // Stops here if the report is too short, as the loop indexes lines by the expected count.
    ASSERT_GE(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    zoneReport_t s = Z_Inspect(ZONE_SMALL);
    EXPECT_EQ(lines[expected.size()],
              std::string(Com_FormatTemp("%8i bytes in %i small zone blocks", s.usedBytes, s.usedBlocks)));
    EXPECT_EQ(lines[expected.size() + 1],
              std::string(Com_FormatTemp("        %8i bytes in %i free blocks", s.freeBytes, s.freeBlocks)));
    for (const std::string &l : lines)
        EXPECT_EQ(l.find("block:"), std::string::npos) << "no listing without an argument";

    std::string mainList = VT_RunMemInfo("meminfo main");
    // The address printed is that of the header, not the pointer the caller holds. A known tag is
    // listed by name, while 42 has none and appears as a number.
    EXPECT_NE(mainList.find(Com_FormatTemp("block:%p  size:     136  tag: BOTLIB\n", (void *)VT_HeaderOf(bot))),
              std::string::npos);
    EXPECT_NE(mainList.find(Com_FormatTemp("block:%p  size:      56  tag: 42\n", (void *)VT_HeaderOf(odd))),
              std::string::npos);
    EXPECT_NE(mainList.find(Com_FormatTemp("block:%p  size:      80  tag: FREE\n", (void *)VT_HeaderOf(hole))),
              std::string::npos);
    // The argument selects one zone, and the main listing must not contain blocks of the small
    // one. The fixture's start-up has left some there, so "tag: SMALL" is found in the other two
    // listings.
    EXPECT_EQ(mainList.find("tag: SMALL"), std::string::npos);
    EXPECT_NE(VT_RunMemInfo("meminfo small").find("tag: SMALL"), std::string::npos);
    std::string all = VT_RunMemInfo("meminfo all");
    EXPECT_NE(all.find("tag: SMALL"), std::string::npos);
    EXPECT_NE(all.find("tag: RENDERER"), std::string::npos);
    Z_Free(bot);
    Z_Free(ren);
    Z_Free(odd);
    Hunk_FreeTempMemory(keep);
}

TEST_F(ZoneTest, MemInfoShowsSegmentsAndReportsDamageInsteadOfStopping) {
    // More than the whole 1 MB zone, so a second segment is added.
    void *big = Z_TagMalloc(2 * 1024 * 1024, TAG_GENERAL);
    void *p = Z_Malloc(40);
    Z_Malloc(40);
    std::string out = VT_RunMemInfo("meminfo main");
    EXPECT_NE(out.find("---------- main zone segment #2 ----------\n"), std::string::npos);
    EXPECT_NE(out.find(" main zone blocks and 2 segments\n"), std::string::npos);

    zoneBlock_t *next = VT_HeaderOf(p)->next;
    // The same damage ends the program when Com_TouchMemory finds it; meminfo prints an ERROR line
    // and continues, so it can be used on a damaged zone.
    next->prev = nullptr;
    out = VT_RunMemInfo("meminfo");
    EXPECT_NE(out.find("ERROR: next block doesn't have proper back link\n"), std::string::npos) << out;
    EXPECT_NE(out.find("bytes total small zone"), std::string::npos) << "the report goes on";
    // Put back before the zone is inspected and used again.
    next->prev = VT_HeaderOf(p);
    EXPECT_TRUE(Z_Inspect(ZONE_MAIN).sound);
    Z_Free(big);
}

// -- seeded script against a model ------------------------------------------------

namespace {
// What the test knows of a live block; the map that holds it is keyed by the user address. size is
// the request, not the block size, and each byte of the request holds fill.
struct liveBlock_t {
    int size;
    int tag;
    uint8_t fill;
};

// Compares the requested bytes, not the padding. A block of size 0 has nothing to compare and
// counts as intact.
bool VT_Intact(uintptr_t addr, const liveBlock_t &b) {
    const uint8_t *p = (const uint8_t *)addr;
    for (int i = 0; i < b.size; i++) {
        if (p[i] != b.fill)
            return false;
    }
    return true;
}
} // namespace

TEST_F(ZoneTest, SeededScriptAgreesWithAModel) {
    // TAG_SMALL stands twice, so about a third of the allocations go to the small zone.
    const int tags[] = {TAG_GENERAL, TAG_SMALL, TAG_BOTLIB, TAG_RENDERER, TAG_PACK, TAG_SMALL};
    // TAG_SMALL is left out because blocks from start-up carry it too: releasing them would break
    // the core, and the count would not match the model.
    const int bulkTags[] = {TAG_BOTLIB, TAG_RENDERER, TAG_PACK};
    // Blocks that existed before the script; the model's counts are compared on top of these.
    const int mainBase = Z_Inspect(ZONE_MAIN).usedBlocks, smallBase = Z_Inspect(ZONE_SMALL).usedBlocks;
    // mt19937 gives the same sequence on each platform, and the numbers are reduced with % instead
    // of a library distribution, whose results may differ. A reported seed and step can thus be
    // reproduced.
    for (uint32_t seed : {1u, 77u, 2024u}) {
        std::mt19937 rng(seed);
        std::map<uintptr_t, liveBlock_t> live;
        int liveMain = 0, liveSmall = 0;
        // Keeps the counter of the block's zone in step with the map and returns the next
        // iterator, so loops can erase while they walk.
        auto forget = [&](std::map<uintptr_t, liveBlock_t>::iterator it) {
            (it->second.tag == TAG_SMALL ? liveSmall : liveMain)--;
            return live.erase(it);
        };
        // Com_TouchMemory prints a line in each step; the capture keeps 3000 of them per seed out
        // of the test output.
        printCapture_t cap;
        cap.Begin();
        for (int step = 0; step < 3000; step++) {
            int action = (int)(rng() % 100);
            // Of 100 steps about 52 allocate, 44 free one block and 4 release a whole tag, so the
            // zones fill up slowly. With nothing live the step has to allocate, as rng() % 0 below
            // would be undefined.
            if (action < 52 || live.empty()) {
                int tag = tags[rng() % 6];
                // Sizes are mostly up to 64 bytes, then 65 to 514, then up to 16512, and in 2 of
                // 100 draws from 100000 to 1599999, which can exceed the first segment. Small-zone
                // blocks never go beyond 514.
                int kind = (int)(rng() % 100), size;
                if (kind < 60)
                    size = (int)(rng() % 65);
                else if (kind < 85 || tag == TAG_SMALL)
                    size = 65 + (int)(rng() % 450);
                else if (kind < 98)
                    size = 513 + (int)(rng() % 16000);
                else
                    size = 100000 + (int)(rng() % 1500000);
                uint8_t *p = (uint8_t *)Z_TagMalloc(size, tag);
                uintptr_t a = (uintptr_t)p;
                ASSERT_EQ(a % 8, 0u);
                zoneBlock_t *h = VT_HeaderOf(p);
                // The size rule worked out independently of the zone: 21 + 36 + 7 = 64, and
                // clearing the low three bits leaves 64. Requests below 16 get the minimum of 56.
                int need = size < 16 ? 56 : (size + 36 + 7) & ~7;
                ASSERT_GE(h->size, need);
                ASSERT_LT(h->size, need + 64) << "a rest of 64 or more is split off";
                // The new address is not in the map yet, so this finds the next live block above
                // it. Between the two user areas there must be room for this block's trailer and
                // the next header, 4 + 32 = 36 bytes.
                auto after = live.lower_bound(a);
                if (after != live.end()) {
                    ASSERT_GE(after->first, a + size + 36) << "overlaps the next live block";
                }
                if (after != live.begin()) {
                    // The same test downwards: the end of the earlier request plus its trailer
                    // must not reach the new header, 32 bytes before a.
                    auto before = std::prev(after);
                    ASSERT_LE(before->first + before->second.size + 4, a - 32) << "overlaps the previous live block";
                }
                // The lowest bit is set, so fill is odd. It can therefore be neither 0 nor 0xAA,
                // and memory that was cleared or freed by mistake does not pass as intact.
                liveBlock_t b = {size, tag, (uint8_t)(rng() | 1)};
                memset(p, b.fill, size);
                live[a] = b;
                (tag == TAG_SMALL ? liveSmall : liveMain)++;
            } else if (action < 96) {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                // Checked just before the free, the last moment at which damage to this block can
                // be seen.
                ASSERT_TRUE(VT_Intact(it->first, it->second));
                Z_Free((void *)it->first);
                forget(it);
            } else {
                int tag = bulkTags[rng() % 3];
                int expected = 0;
                // The model drops its blocks first and counts them; Z_FreeTags then has to report
                // the same number. The contents are compared here because they are gone after the
                // call.
                for (auto it = live.begin(); it != live.end();) {
                    if (it->second.tag == tag) {
                        ASSERT_TRUE(VT_Intact(it->first, it->second));
                        expected++;
                        it = forget(it);
                    } else {
                        ++it;
                    }
                }
                ASSERT_EQ(Z_FreeTags(tag), expected) << "step " << step;
            }

            // Runs after each step, so a broken link is noticed at the step that caused it.
            Com_TouchMemory();
            zoneReport_t m = Z_Inspect(ZONE_MAIN), s = Z_Inspect(ZONE_SMALL);
            ASSERT_TRUE(m.sound) << "seed " << seed << " step " << step;
            ASSERT_TRUE(s.sound) << "seed " << seed << " step " << step;
            ASSERT_EQ(m.usedBlocks, mainBase + liveMain) << "step " << step;
            ASSERT_EQ(s.usedBlocks, smallBase + liveSmall) << "step " << step;
            // Comparing all live bytes is costly, so it is done once in 200 steps. The captured
            // text is dropped at the same time.
            if (step % 200 == 0) {
                for (const auto &[addr, b] : live)
                    ASSERT_TRUE(VT_Intact(addr, b)) << "step " << step;
                VT_CapturedText().clear();
            }
        }
        cap.End();
        // Releases what is left, so the next seed starts from the same base counts.
        for (auto it = live.begin(); it != live.end();) {
            ASSERT_TRUE(VT_Intact(it->first, it->second));
            Z_Free((void *)it->first);
            it = forget(it);
        }
        EXPECT_EQ(Z_Inspect(ZONE_MAIN).usedBlocks, mainBase);
        EXPECT_EQ(Z_Inspect(ZONE_SMALL).usedBlocks, smallBase);
        EXPECT_TRUE(Z_Inspect(ZONE_MAIN).sound);
    }
}

// -- start-up ------------------------------------------------------------------------

TEST(ZoneStartup, MainZoneRefusesSizesWhoseByteCountWouldOverflow) {
    Z_StartupSmall();
    // 2048 MB is 2147483648 bytes, one more than an int can hold. 1025 MB would still fit but is
    // refused too, so the limit lies below the point of overflow.
    for (int megs : {0, -1, INT_MIN, 1025, 2048, INT_MAX})
        EXPECT_FALSE(Z_StartupMain(megs)) << megs;
    // Shows that the refused calls left nothing half made, so the valid start that follows works.
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).size, 0);
    ASSERT_TRUE(Z_StartupMain(2));
    zoneReport_t r = Z_Inspect(ZONE_MAIN);
    EXPECT_EQ(r.size, 2 * 1024 * 1024);
    EXPECT_EQ(r.freeBlocks, 1);
    // ZONE_ARENA_BYTES are taken from the zone's memory before the first block. They count in size
    // but neither as free nor as used.
    EXPECT_EQ(r.freeBytes, 2 * 1024 * 1024 - ZONE_ARENA_BYTES);
    EXPECT_EQ(r.used, 0);
    zoneReport_t s = Z_Inspect(ZONE_SMALL);
    EXPECT_EQ(s.size, SMALL_ZONE_BYTES);
    EXPECT_TRUE(s.sound);
}

// The allocations have to come before Z_StartupMain: the first one makes a main zone of 12 MB, and
// the later request for 64 MB succeeds without changing it. A size set after first use therefore
// has no effect.
TEST(ZoneStartup, ZonesAreMadeOnFirstUseWithoutStartup) {
    char *text = Z_CloneString("before start-up");
    void *p = Z_Malloc(100);
    EXPECT_STREQ(text, "before start-up");
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).size, 12 * 1024 * 1024);
    EXPECT_TRUE(Z_StartupMain(64)) << "an existing zone is kept";
    EXPECT_EQ(Z_Inspect(ZONE_MAIN).size, 12 * 1024 * 1024);
    Z_Free(p);
    Z_Free(text);
}
