// Zone memory: the tagged main and small zones, their block checks and "meminfo".
#include "common.h"
#include "platform/sys_public.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Under AddressSanitizer the zone marks what callers may not touch: free
// space past the free-list links, and each block's rounding and trailer.
#if defined(__SANITIZE_ADDRESS__)
#define VT_ZONE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ZONE_ASAN 1
#endif
#endif
#ifdef VT_ZONE_ASAN
#include <sanitizer/asan_interface.h>
#define Z_Poison(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define Z_Unpoison(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
// The sanitizer call returns the first closed address in the range, or null when all of it is
// open.
#define Z_Readable(p, n) (__asan_region_is_poisoned((void *)(p), (n)) == nullptr)
#else
// Both arguments are still evaluated, so variables that exist only for the marking do not become
// unused in an ordinary build.
#define Z_Poison(p, n) ((void)(p), (void)(n))
#define Z_Unpoison(p, n) ((void)(p), (void)(n))
#define Z_Readable(p, n) true
#endif

// -- Records -----------------------------------------------------------------------

namespace {

// Lives in the first 16 bytes of a free block's user area.
struct freeLink_t {
    // The lists are circular through their head in zoneArena_t, so linking and unlinking need no
    // null checks.
    freeLink_t *back;
    freeLink_t *forward;
};

constexpr int ZONE_CLASSES = 3;

// The record at the start of a zone's first piece of memory.
struct zoneArena_t {
    int32_t size;                       // bytes under management, segments included
    int32_t used;                       // bytes in allocated blocks, plus 32 per separator
    zoneBlock_t blocklist;              // sentinel: next is the first block, prev the last
    freeLink_t freeLists[ZONE_CLASSES]; // heads: up to 64, 65..128, 129 and more
};
// The first block starts ZONE_ARENA_BYTES into the memory; a larger record would overlap its
// header.
static_assert(sizeof(zoneArena_t) <= ZONE_ARENA_BYTES);

// Address ranges the zone owns, so that a foreign pointer is refused
// before its "header" is read. Sorted by start address.
struct zoneRange_t {
    uintptr_t begin;
    uintptr_t end;
};
// A zone's size stays inside 32 bits, so it can hold at most this many 2 MB segments.
constexpr int ZONE_MAX_RANGES = 1100;

// Kept apart from the memory it describes. The range in first is also entered in ranges; the
// separate copy lets Z_Owner try it without a search.
struct zoneState_t {
    zoneArena_t *arena;                     // null until set up
    const char *name;                       // "main" or "small"
    int segments;                           // 1 + added segments
    zoneRange_t first;                      // the memory set up at start
    int rangeCount;
    zoneRange_t ranges[ZONE_MAX_RANGES];
};

// A preformed block for Z_CloneString: header and text, no trailer.
struct zoneStaticBlock_t {
    zoneBlock_t header;
    char text[8];
};
// Z_IsStaticText finds the text of an entry by its offset modulo this size.
static_assert(sizeof(zoneStaticBlock_t) == 40);

// These headers are on no block list, hence the null links. TAG_STATIC is the tag that Z_Free
// leaves alone.
constexpr zoneBlock_t Z_StaticHeader() { return zoneBlock_t{nullptr, nullptr, 40, TAG_STATIC, ZONEID, 0}; }

const zoneStaticBlock_t zoneStatics[11] = {
    {Z_StaticHeader(), ""},  {Z_StaticHeader(), "0"}, {Z_StaticHeader(), "1"}, {Z_StaticHeader(), "2"},
    {Z_StaticHeader(), "3"}, {Z_StaticHeader(), "4"}, {Z_StaticHeader(), "5"}, {Z_StaticHeader(), "6"},
    {Z_StaticHeader(), "7"}, {Z_StaticHeader(), "8"}, {Z_StaticHeader(), "9"},
};

// Indexed by tag value, so the order has to follow the numbering of the tags; Z_PrintZone prints
// the bare number for a tag outside the table.
constexpr const char *zoneTagNames[TAG_COUNT] = {
    "FREE",   "GENERAL",  "PACK",    "SEARCH-PATH", "SEARCH-PACK", "SEARCH-DIR",
    "BOTLIB", "RENDERER", "CLIENTS", "SMALL",       "STATIC",
};

zoneState_t mainZone = {nullptr, "main", 0, {}, 0, {}};
zoneState_t smallZone = {nullptr, "small", 0, {}, 0, {}};

constexpr int ZONE_DEFAULT_MEGS = 12;
constexpr int ZONE_MAX_MEGS = 1024;

} // namespace

// -- Lists -------------------------------------------------------------------------

static inline int Z_ClassOf(int size) { return size <= 64 ? 0 : size <= 128 ? 1 : 2; }
static inline freeLink_t *Z_LinkOf(zoneBlock_t *b) { return (freeLink_t *)(b + 1); }
static inline zoneBlock_t *Z_BlockOf(freeLink_t *l) { return (zoneBlock_t *)l - 1; }
// The negated id keeps Z_FreeTags(TAG_GENERAL) from freeing a separator, and a tag other than
// TAG_FREE keeps Z_Free from merging blocks across it. The sentinel in the arena carries the same
// three values, so it also stops merging at both ends of the list.
static inline bool Z_IsSeparator(const zoneBlock_t *b) {
    return b->size == 0 && b->id == -ZONEID && b->tag == TAG_GENERAL;
}

// Takes the class from b->size, so the size must be final before the call. The block goes to the
// front of its list and is the first one looked at by the next search of that class.
static void Z_LinkFree(zoneArena_t *z, zoneBlock_t *b) {
    freeLink_t *head = &z->freeLists[Z_ClassOf(b->size)];
    freeLink_t *l = Z_LinkOf(b);
    l->back = head;
    l->forward = head->forward;
    head->forward->back = l;
    head->forward = l;
}

// Needs neither the zone nor the class, because the neighbours in the circle are enough. It must
// run while the links are intact, before the user area is handed out.
static void Z_UnlinkFree(zoneBlock_t *b) {
    freeLink_t *l = Z_LinkOf(b);
    l->back->forward = l->forward;
    l->forward->back = l->back;
}

// A free block keeps its header and links open; the rest is closed.
static inline void Z_PoisonFree(zoneBlock_t *b) {
    Z_Poison((uint8_t *)(b + 1) + sizeof(freeLink_t), (size_t)b->size - ZONE_HEADER_BYTES - sizeof(freeLink_t));
}

static void Z_AddRange(zoneState_t *zs, void *mem, size_t bytes) {
    zoneRange_t r = {(uintptr_t)mem, (uintptr_t)mem + bytes};
    int at = zs->rangeCount;
    // Insertion from the back keeps the table sorted for the binary search in Z_FindRange. There
    // is no bounds check here: Z_AddSegment tests rangeCount before it allocates.
    while (at > 0 && zs->ranges[at - 1].begin > r.begin) {
        zs->ranges[at] = zs->ranges[at - 1];
        at--;
    }
    zs->ranges[at] = r;
    zs->rangeCount++;
}

// The range of zs holding [addr, addr + len), or null.
static const zoneRange_t *Z_FindRange(const zoneState_t *zs, uintptr_t addr, size_t len) {
    int lo = 0, hi = zs->rangeCount;
    // Ends with lo as the number of ranges that begin at or below addr, so ranges[lo - 1] is the
    // only one that can hold it. With begins at 100, 200 and 300, addr 250 gives lo = 2 and the
    // range at 200.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (zs->ranges[mid].begin <= addr)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return nullptr;
    const zoneRange_t *r = &zs->ranges[lo - 1];
    // The second test refuses a sum that wrapped round the address space, which would otherwise
    // pass as a small end address.
    return addr + len <= r->end && addr + len > addr ? r : nullptr;
}

// -- Set-up ------------------------------------------------------------------------

[[gnu::noinline]] static void Z_InitZone(zoneState_t *zs, void *memory, int size) {
    zoneArena_t *z = (zoneArena_t *)memory;
    z->size = size;
    z->used = 0;
    for (freeLink_t &head : z->freeLists)
        head.back = head.forward = &head;
    zoneBlock_t *b = (zoneBlock_t *)((uint8_t *)memory + ZONE_ARENA_BYTES);
    // The sentinel and the single free block point at each other in both directions, so the list
    // is a ring and never holds a null link.
    z->blocklist = zoneBlock_t{b, b, 0, TAG_GENERAL, -ZONEID, 0};
    *b = zoneBlock_t{&z->blocklist, &z->blocklist, size - ZONE_ARENA_BYTES, TAG_FREE, ZONEID, 0};
    Z_LinkFree(z, b);
    Z_PoisonFree(b);
    zs->arena = z;
    zs->segments = 1;
    zs->first = zoneRange_t{(uintptr_t)memory, (uintptr_t)memory + (size_t)size};
    zs->rangeCount = 0;
    Z_AddRange(zs, memory, (size_t)size);
}

void Z_StartupSmall() {
    if (smallZone.arena)
        return;
    // Before the console variables exist, so a failure cannot go through the error path.
    void *memory = calloc(1, SMALL_ZONE_BYTES);
    if (!memory)
        Sys_Error("Small zone data failed to allocate %i bytes", SMALL_ZONE_BYTES);
    Z_InitZone(&smallZone, memory, SMALL_ZONE_BYTES);
}

// megs counts only when the zone does not exist yet. An earlier main-zone allocation has already
// made it with ZONE_DEFAULT_MEGS, and this call then returns true and changes nothing.
bool Z_StartupMain(int megs) {
    if (mainZone.arena)
        return true; // already made on first use
    if (megs < 1 || megs > ZONE_MAX_MEGS)
        return false;
    // The limit above keeps this inside an int: 1024 megs are 1073741824 bytes, while 2048 would
    // overflow.
    int bytes = megs * 1024 * 1024;
    void *memory = calloc(1, (size_t)bytes);
    if (!memory)
        return false;
    Z_InitZone(&mainZone, memory, bytes);
    return true;
}

static inline zoneState_t *Z_ZoneFor(int tag) {
    if (tag == TAG_SMALL) {
        if (!smallZone.arena)
            Z_StartupSmall();
        return &smallZone;
    }
    if (!mainZone.arena && !Z_StartupMain(ZONE_DEFAULT_MEGS))
        Com_RaiseError(ERROR_FATAL, "Zone data failed to allocate %i megs", ZONE_DEFAULT_MEGS);
    return &mainZone;
}

// -- Allocation --------------------------------------------------------------------

// A new segment at the end of the block list holding one free block of at
// least need bytes.
[[gnu::noinline, gnu::cold]] static zoneBlock_t *Z_AddSegment(zoneState_t *zs, int need) {
    zoneArena_t *z = zs->arena;
    // Rounds up to whole segments in 64 bits, so that a large need cannot overflow. The
    // separator's header comes on top, which leaves the free block itself the full rounded size.
    int64_t rounded = ((int64_t)need + ZONE_SEGMENT_BYTES - 1) / ZONE_SEGMENT_BYTES * ZONE_SEGMENT_BYTES;
    int64_t bytes = rounded + ZONE_HEADER_BYTES;
    void *memory = nullptr;
    if ((int64_t)z->size + bytes <= INT_MAX && zs->rangeCount < ZONE_MAX_RANGES)
        memory = calloc(1, (size_t)bytes);
    // Nothing in the zone has changed up to here, so a failure leaves its lists as they were. The
    // code below relies on the error call not returning.
    if (!memory)
        Com_RaiseError(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", (int)rounded,
                       zs->name);
    zoneBlock_t *sep = (zoneBlock_t *)memory;
    zoneBlock_t *b = sep + 1;
    zoneBlock_t *last = z->blocklist.prev;
    *sep = zoneBlock_t{b, last, 0, TAG_GENERAL, -ZONEID, 0};
    *b = zoneBlock_t{&z->blocklist, sep, (int32_t)rounded, TAG_FREE, ZONEID, 0};
    // The separator is linked behind the old last block and the free block becomes the new last
    // one. Separate allocations need not touch, and the separator is what tells Z_LinkFault to
    // expect a gap.
    last->next = sep;
    z->blocklist.prev = b;
    z->size += (int32_t)bytes;
    z->used += ZONE_HEADER_BYTES;
    zs->segments++;
    Z_AddRange(zs, memory, (size_t)bytes);
    Z_LinkFree(z, b);
    Z_PoisonFree(b);
    return b;
}

// The memory is not cleared; a reused block may still hold the fill of Z_FillFreed or older data.
// Z_Malloc is the variant that zeroes. A size of 0 still yields a block of its own that has to be
// freed.
void *Z_TagMalloc(int size, int tag) {
    if (tag == TAG_FREE)
        Com_RaiseError(ERROR_FATAL, "Z_TagMalloc: tried to use with TAG_FREE");
    if (size < 0 || size > MEM_MAX_REQUEST)
        Com_RaiseError(ERROR_DROP, "Z_TagMalloc: bad size %i", size);
    zoneState_t *zs = Z_ZoneFor(tag);
    zoneArena_t *z = zs->arena;
    // Header and trailer are added and the sum is rounded up to a multiple of 8: a request of 101
    // bytes takes a block of 144. Small requests get ZONE_MIN_BLOCK, since Z_Free treats anything
    // smaller as damaged and the free-list links need 16 bytes of user area.
    int need = size < 16 ? ZONE_MIN_BLOCK : (size + ZONE_HEADER_BYTES + ZONE_TRAILER_BYTES + 7) & ~7;

    // First fit, from the request's class upward.
    zoneBlock_t *b = nullptr;
    // The size test below matters in the request's own class, where blocks may be too small. In a
    // higher class the first block always fits, because its lower limit lies above the upper limit
    // of the class before.
    for (int c = Z_ClassOf(need); c < ZONE_CLASSES && !b; c++) {
        freeLink_t *head = &z->freeLists[c];
        for (freeLink_t *l = head->forward; l != head; l = l->forward) {
            if (Z_BlockOf(l)->size >= need) {
                b = Z_BlockOf(l);
                break;
            }
        }
    }
    if (!b)
        b = Z_AddSegment(zs, need);

    Z_UnlinkFree(b);
    int rest = b->size - need;
    // A rest too small to be useful stays with the block, so b->size may exceed need. Accounting
    // and trailer therefore go by b->size from here on.
    if (rest >= ZONE_MIN_FRAGMENT) {
        zoneBlock_t *r = (zoneBlock_t *)((uint8_t *)b + need);
        // The new header and links fall into the closed body of the old free block and must be
        // opened before they are written. The remainder needs no merge: b was free, and two free
        // blocks are never neighbours.
        Z_Unpoison(r, ZONE_HEADER_BYTES + sizeof(freeLink_t));
        *r = zoneBlock_t{b->next, b, rest, TAG_FREE, ZONEID, 0};
        b->next->prev = r;
        b->next = r;
        b->size = need;
        Z_LinkFree(z, r);
    }
    z->used += b->size;
    b->id = ZONEID;
    b->tag = tag;
    int32_t trailer = ZONEID;
    uint8_t *user = (uint8_t *)(b + 1), *end = (uint8_t *)b + b->size;
    Z_Unpoison(user, (size_t)(end - user));
    // Written at the end of the real block, where Z_Free looks for it using nothing but b->size.
    memcpy(end - ZONE_TRAILER_BYTES, &trailer, sizeof(trailer));
    // Closes the bytes from the requested size to the block's end, so even an overrun that stays
    // within the rounding is caught by the sanitizer.
    Z_Poison(user + size, (size_t)(end - user - size));
    return user;
}

void *Z_Malloc(int size) {
    void *p = Z_TagMalloc(size, TAG_GENERAL);
    memset(p, 0, (size_t)size);
    return p;
}

void *Z_SmallAlloc(int size) { return Z_TagMalloc(size, TAG_SMALL); }

// -- Freeing -----------------------------------------------------------------------

static bool Z_IsStaticText(const void *ptr) {
    uintptr_t p = (uintptr_t)ptr, first = (uintptr_t)&zoneStatics[0];
    uintptr_t end = (uintptr_t)&zoneStatics[11];
    return p >= first && p < end && (p - first) % sizeof(zoneStaticBlock_t) == offsetof(zoneStaticBlock_t, text);
}

// The zone owning the header in front of ptr, or null for a foreign pointer.
static zoneState_t *Z_Owner(const void *ptr, const zoneRange_t **range) {
    uintptr_t header = (uintptr_t)ptr - ZONE_HEADER_BYTES;
    // User areas start on multiples of 8, so a misaligned pointer cannot be one. The first test
    // catches addresses so low that the subtraction above wrapped.
    if ((uintptr_t)ptr < ZONE_HEADER_BYTES || ((uintptr_t)ptr & 7))
        return nullptr;
    constexpr size_t span = ZONE_HEADER_BYTES + ZONE_TRAILER_BYTES;
    // Most blocks lie in a zone's first piece of memory.
    for (zoneState_t *zs : {&smallZone, &mainZone}) {
        const zoneRange_t *first = &zs->first;
        // A zone that is not set up has an empty range and fails here. The span asks for room for
        // a header and a trailer, so the header can be read afterwards without leaving the range.
        if (header >= first->begin && header + span <= first->end) {
            *range = first;
            return zs;
        }
    }
    for (zoneState_t *zs : {&smallZone, &mainZone}) {
        if (zs->arena && (*range = Z_FindRange(zs, header, span)))
            return zs;
    }
    return nullptr;
}

// Freed memory is filled so that a use after free shows.
static inline void Z_FillFreed(void *ptr, size_t bytes) {
    uint8_t *p = (uint8_t *)ptr;
    if (bytes > 64) {
        memset(p, 0xAA, bytes);
        return;
    }
    // 24 to 64 bytes: overlapping 16-byte stores from both ends.
    uint8_t pattern[16];
    memset(pattern, 0xAA, sizeof(pattern));
    // For 24 bytes the stores cover 0..15 and 8..23. For 40 bytes the second pair adds 16..31 and
    // 8..23, which closes the gap between 0..15 and 24..39.
    memcpy(p, pattern, 16);
    memcpy(p + bytes - 16, pattern, 16);
    if (bytes > 32) {
        memcpy(p + 16, pattern, 16);
        memcpy(p + bytes - 32, pattern, 16);
    }
}

void Z_Free(void *ptr) {
    if (!ptr)
        Com_RaiseError(ERROR_DROP, "Z_Free: NULL pointer");
    // Must come before the ownership check, which would refuse the shared strings as foreign
    // because they lie in no zone.
    if (Z_IsStaticText(ptr))
        return;
    const zoneRange_t *range = nullptr;
    zoneState_t *zs = Z_Owner(ptr, &range);
    zoneBlock_t *b = (zoneBlock_t *)ptr - 1;
    if (zs)
        Z_Unpoison(b, ZONE_HEADER_BYTES); // a stale header inside free space reads as it does unchecked
    // The zone is tested first, so that the id of a foreign pointer is never read.
    if (!zs || b->id != ZONEID)
        Com_RaiseError(ERROR_FATAL, "Z_Free: freed a pointer without ZONEID");
    if (b->tag == TAG_FREE)
        Com_RaiseError(ERROR_FATAL, "Z_Free: freed a freed pointer");
    if (b->tag == TAG_STATIC)
        return;
    // The size is checked before it is used to find the trailer; a damaged one could point far
    // outside the range. A negative size fails the first comparison, which makes the unsigned cast
    // harmless.
    if (b->size < ZONE_MIN_BLOCK || (b->size & 7) || (uintptr_t)b + (uint32_t)b->size > range->end)
        Com_RaiseError(ERROR_FATAL, "Z_Free: memory block header damaged");
    Z_Unpoison(ptr, (size_t)b->size - ZONE_HEADER_BYTES);
    int32_t trailer;
    memcpy(&trailer, (uint8_t *)b + b->size - ZONE_TRAILER_BYTES, sizeof(trailer));
    if (trailer != ZONEID)
        Com_RaiseError(ERROR_FATAL, "Z_Free: memory block wrote past end");

    zoneArena_t *z = zs->arena;
    // Takes off the same b->size that Z_TagMalloc added, including any rest that was too small to
    // split.
    z->used -= b->size;
    Z_FillFreed(ptr, (size_t)b->size - ZONE_HEADER_BYTES);
    // A merge leaves this old header in place inside the larger block, so a second free of the
    // same pointer still finds TAG_FREE there until the space is reused.
    b->tag = TAG_FREE;
    b->id = ZONEID;

    // Only what the free opened is closed again: the rest of a free neighbour already is, and closing a
    // whole merged block each time costs the address checker its size in every free.
    uint8_t *closeFrom = (uint8_t *)(b + 1) + sizeof(freeLink_t), *closeTo = (uint8_t *)b + b->size;
    zoneBlock_t *prev = b->prev;
    // The header checks above cover this block; its links are the zone's own.
    Com_Assert(prev->next == b && b->next->prev == b);
    // The previous block takes this one in, and b's header and links become ordinary free space,
    // so closing starts at b. The neighbour is unlinked first because its new size may belong to
    // another class.
    if (prev->tag == TAG_FREE) {
        closeFrom = (uint8_t *)b;
        Z_UnlinkFree(prev);
        prev->size += b->size;
        prev->next = b->next;
        b->next->prev = prev;
        b = prev;
    }
    zoneBlock_t *next = b->next;
    // After both merges no free block has a free neighbour, which is the rule Z_LinkFault checks.
    // The absorbed header and links of next were open until now, so closing extends over them.
    if (next->tag == TAG_FREE) {
        closeTo = (uint8_t *)(next + 1) + sizeof(freeLink_t);
        Z_UnlinkFree(next);
        b->size += next->size;
        b->next = next->next;
        next->next->prev = b;
    }
    // Linked only now, with the final size, and after Z_FillFreed, which would have overwritten
    // the links.
    Z_LinkFree(z, b);
    Z_Poison(closeFrom, (size_t)(closeTo - closeFrom));
}

int Z_FreeTags(int tag) {
    if (tag == TAG_STATIC)
        Com_RaiseError(ERROR_FATAL, "Z_FreeTags( TAG_STATIC )");
    zoneState_t *zs = tag == TAG_SMALL ? &smallZone : &mainZone;
    if (tag == TAG_FREE || !zs->arena)
        return 0; // free blocks are free already
    zoneBlock_t *head = &zs->arena->blocklist;
    int count = 0;
    for (zoneBlock_t *b = head->next; b != head; b = b->next) {
        // The id test skips separators, which carry TAG_GENERAL as well.
        if (b->tag != tag || b->id != ZONEID)
            continue;
        zoneBlock_t *prev = b->prev;
        // Read before the free, since Z_Free may dissolve b into prev. Going on from prev leads to
        // the block behind the merged one; without a backward merge b keeps its header and its
        // next already skips an absorbed neighbour.
        bool mergesBack = prev->tag == TAG_FREE;
        Z_Free(b + 1);
        count++;
        if (mergesBack)
            b = prev; // b is now part of prev
    }
    return count;
}

// The result must not be written to: empty and one-digit texts come from a constant table and are
// shared by all callers. Other texts get their own block in the small zone. Either kind may be
// passed to Z_Free.
char *Z_CloneString(const char *text) {
    if (!text)
        Com_RaiseError(ERROR_FATAL, "Z_CloneString: NULL text");
    if (text[0] == '\0')
        return const_cast<char *>(zoneStatics[0].text);
    // Entry 0 is the empty text, so digits sit one place higher: "7" is entry 8.
    if (text[0] >= '0' && text[0] <= '9' && text[1] == '\0')
        return const_cast<char *>(zoneStatics[text[0] - '0' + 1].text);
    size_t n = strlen(text) + 1;
    if (n > (size_t)MEM_MAX_REQUEST)
        Com_RaiseError(ERROR_DROP, "Z_CloneString: text too long");
    char *s = (char *)Z_TagMalloc((int)n, TAG_SMALL);
    memcpy(s, text, n);
    return s;
}

int Z_AvailableBytes() { return 1073741824; }

// -- Checks and reports ------------------------------------------------------------

// What is wrong between b and the block after it, or null.
static const char *Z_LinkFault(const zoneArena_t *z, const zoneBlock_t *b) {
    const zoneBlock_t *next = b->next;
    // Blocks must touch only within one piece of memory, so the test is left out before a
    // separator and at the end of the ring. A separator has size 0 but takes up its header's 32
    // bytes.
    if (next != &z->blocklist && !Z_IsSeparator(next)) {
        int span = Z_IsSeparator(b) ? ZONE_HEADER_BYTES : b->size;
        if ((const uint8_t *)b + span != (const uint8_t *)next)
            return "block size does not touch the next block";
    }
    if (next->prev != b)
        return "next block doesn't have proper back link";
    if (b->tag == TAG_FREE && next->tag == TAG_FREE)
        return "two consecutive free blocks";
    return nullptr;
}

static uint32_t Z_ReadEvery256(const uint8_t *p, int bytes) {
    uint32_t sum = 0;
    // Each read stays inside the block: 600 bytes are read at offsets 0, 256 and 512.
    for (int off = 0; off + 4 <= bytes; off += 256) {
        if (!Z_Readable(p + off, 4))
            continue; // the block's rounding or trailer
        uint32_t word;
        memcpy(&word, p + off, sizeof(word));
        sum += word;
    }
    return sum;
}

void Com_TouchMemory() {
    int start = Sys_ClockMsec();
    uint32_t sum = Hunk_TouchUsed();
    if (mainZone.arena) {
        zoneArena_t *z = mainZone.arena;
        for (zoneBlock_t *b = z->blocklist.next; b != &z->blocklist; b = b->next) {
            // Checked before the loop follows b->next any further. Damage is fatal here, whereas
            // Z_Inspect records it and Z_PrintZone prints it.
            if (const char *fault = Z_LinkFault(z, b))
                Com_RaiseError(ERROR_FATAL, "Z_CheckHeap: %s", fault);
            if (b->tag != TAG_FREE && !Z_IsSeparator(b))
                sum += Z_ReadEvery256((const uint8_t *)b, b->size);
        }
    }
    volatile uint32_t sink = sum; // keeps the reads
    (void)sink;
    Com_Print("Com_TouchMemory: %i msec\n", Com_TimeDiff(Sys_ClockMsec(), start));
}

zoneReport_t Z_Inspect(int zone) {
    zoneReport_t r = {};
    const zoneState_t *zs = zone == ZONE_SMALL ? &smallZone : &mainZone;
    const zoneArena_t *z = zs->arena;
    if (!z)
        return r;
    r.size = z->size;
    r.used = z->used;
    r.segments = 1;
    r.sound = true;
    // Adds up the arena record, the separators and the blocks; the sum must come out at the zone's
    // size, or some memory has dropped out of the list.
    int64_t spanned = ZONE_ARENA_BYTES;
    for (const zoneBlock_t *b = z->blocklist.next; b != &z->blocklist; b = b->next) {
        if (Z_LinkFault(z, b))
            r.sound = false;
        if (Z_IsSeparator(b)) {
            r.segments++;
            r.usedBytes += ZONE_HEADER_BYTES;
            spanned += ZONE_HEADER_BYTES;
            continue;
        }
        spanned += b->size;
        if (b->id != ZONEID)
            r.sound = false;
        if (b->tag == TAG_FREE) {
            r.freeBlocks++;
            r.freeBytes += b->size;
        } else {
            r.usedBlocks++;
            r.usedBytes += b->size;
        }
    }
    for (int c = 0; c < ZONE_CLASSES; c++) {
        const freeLink_t *head = &z->freeLists[c];
        for (const freeLink_t *l = head->forward; l != head; l = l->forward) {
            const zoneBlock_t *b = (const zoneBlock_t *)l - 1;
            // A free block must be in the list of its present size class and be linked both ways.
            // The count comparison ends the walk when damaged links form a loop that never returns
            // to the head.
            if (l->forward->back != l || b->tag != TAG_FREE || Z_ClassOf(b->size) != c || r.listedFree > r.freeBlocks) {
                r.sound = false;
                break;
            }
            r.listedFree++;
        }
    }
    // Compares the walk with the counters kept by allocation and freeing, so a missed update shows
    // even when each link is in order.
    if (r.usedBytes != r.used || r.listedFree != r.freeBlocks || spanned != r.size || r.segments != zs->segments)
        r.sound = false;
    return r;
}

static void Z_PrintZone(const zoneState_t *zs, bool listBlocks) {
    const zoneArena_t *z = zs->arena;
    if (!z)
        return;
    bool isMain = zs == &mainZone;
    int usedBlocks = 0, usedBytes = 0, botlibBytes = 0, rendererBytes = 0;
    int freeBlocks = 0, freeBytes = 0, largest = 0, smallest = INT_MAX, segments = 1;
    for (const zoneBlock_t *b = z->blocklist.next; b != &z->blocklist; b = b->next) {
        if (Z_IsSeparator(b)) {
            segments++;
            if (listBlocks)
                Com_Print("---------- %s zone segment #%i ----------\n", zs->name, segments);
        } else {
            if (listBlocks) {
                char number[16];
                const char *name = zoneTagNames[0];
                // A damaged tag is printed as a number instead of being used as an index.
                if (b->tag >= 0 && b->tag < TAG_COUNT) {
                    name = zoneTagNames[b->tag];
                } else {
                    snprintf(number, sizeof(number), "%i", b->tag);
                    name = number;
                }
                Com_Print("block:%p  size:%8i  tag: %s\n", (const void *)b, b->size, name);
            }
            if (b->tag == TAG_FREE) {
                freeBlocks++;
                freeBytes += b->size;
                if (b->size > largest)
                    largest = b->size;
                if (b->size < smallest)
                    smallest = b->size;
            } else {
                usedBlocks++;
                usedBytes += b->size;
                if (b->tag == TAG_BOTLIB)
                    botlibBytes += b->size;
                else if (b->tag == TAG_RENDERER)
                    rendererBytes += b->size;
            }
        }
        // Faults are printed and the walk goes on, so the report shows the blocks behind a fault
        // too.
        if (const char *fault = Z_LinkFault(z, b))
            Com_Print("ERROR: %s\n", fault);
    }
    char segmentText[40] = "";
    if (segments > 1)
        snprintf(segmentText, sizeof(segmentText), " and %i segments", segments);
    Com_Print("%8i bytes total %s zone\n\n", z->size, zs->name);
    // The arena record and separators are not counted as blocks, so used and free bytes together
    // stay below the total printed above.
    Com_Print("%8i bytes in %i %s zone blocks%s\n", usedBytes, usedBlocks, zs->name, segmentText);
    if (isMain) {
        Com_Print("        %8i bytes in botlib\n", botlibBytes);
        Com_Print("        %8i bytes in renderer\n", rendererBytes);
        Com_Print("        %8i bytes in other\n", usedBytes - botlibBytes - rendererBytes);
    }
    Com_Print("        %8i bytes in %i free blocks\n", freeBytes, freeBlocks);
    // With a single free block both figures would repeat the line before.
    if (freeBlocks > 1)
        Com_Print("        (largest: %i bytes, smallest: %i bytes)\n\n", largest, smallest);
}

void Com_MemInfo_f() {
    const char *arg = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "";
    // The argument only chooses which zones list their blocks one by one; the totals of both are
    // printed in any case.
    bool all = !V_strcmpi(arg, "all");
    Hunk_PrintMemInfo();
    Z_PrintZone(&mainZone, all || !V_strcmpi(arg, "main"));
    Z_PrintZone(&smallZone, all || !V_strcmpi(arg, "small"));
}
