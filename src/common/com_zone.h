// Zone (tagged general allocator) and hunk (per-map arena) memory.
#pragma once

#include "vt_types.h"

enum memTag_t : int {
    TAG_FREE = 0,
    TAG_GENERAL,
    TAG_PACK,
    TAG_SEARCH_PATH,
    TAG_SEARCH_PACK,
    TAG_SEARCH_DIR,
    TAG_BOTLIB,
    TAG_RENDERER,
    TAG_CLIENTS,
    TAG_SMALL,
    TAG_STATIC,
    TAG_COUNT
};

enum hunkPref_t : int { HUNK_PREF_HIGH = 0, HUNK_PREF_LOW = 1, HUNK_PREF_ANY = 2 };

constexpr int SMALL_ZONE_BYTES = 512 * 1024;

// -- zone block layout ----------------------------------------------------------
//
//   0        8        16     20     24       28     32            size-4  size
//   +--------+--------+------+------+--------+------+-- ... ------+-------+
//   | next   | prev   | size | tag  | marker | pad  | user area   | ZONEID|
//   +--------+--------+------+------+--------+------+-- ... ------+-------+
//
// size counts the whole block (header, user area, trailer) and is a multiple
// of 8. A free block has tag 0 and keeps its free-list links (back, forward)
// in the first 16 bytes of its user area. List sentinels and segment
// separators are bare headers with size 0, TAG_GENERAL and marker -ZONEID.
constexpr int32_t ZONEID = 0x1D4A11;
constexpr int ZONE_HEADER_BYTES = 32;
constexpr int ZONE_TRAILER_BYTES = 4;
constexpr int ZONE_MIN_BLOCK = 56;     // room for the free-list links
constexpr int ZONE_MIN_FRAGMENT = 64;  // smallest rest worth splitting off
constexpr int ZONE_SEGMENT_BYTES = 2 * 1024 * 1024;
constexpr int ZONE_ARENA_BYTES = 232;  // the zone record in front of the first block

struct zoneBlock_t {
    zoneBlock_t *next; // address order, circular through the zone's sentinel
    zoneBlock_t *prev;
    int32_t size;      // bytes: header + user area + trailer
    int32_t tag;       // owner; TAG_FREE marks a free block
    int32_t id;        // ZONEID, or -ZONEID for sentinels and separators
    int32_t pad;
};
static_assert(sizeof(zoneBlock_t) == ZONE_HEADER_BYTES);
static_assert(offsetof(zoneBlock_t, size) == 16 && offsetof(zoneBlock_t, tag) == 20 &&
              offsetof(zoneBlock_t, id) == 24);

// -- zone -------------------------------------------------------------------------
// Start-up: the small zone first, the main zone after the
// command line's "set" lines, the hunk after the configuration scripts.
// Code that runs without start-up (tests, tools) gets both zones with their
// default sizes on first use.
void Z_StartupSmall();
bool Z_StartupMain(int megs);
void *Z_TagMalloc(int size, int tag); // not cleared
void *Z_Malloc(int size);             // TAG_GENERAL, cleared
void *Z_SmallAlloc(int size);         // TAG_SMALL, not cleared
void Z_Free(void *ptr);
int Z_FreeTags(int tag);
char *Z_CloneString(const char *text);
int Z_AvailableBytes();
void Com_TouchMemory();
void Com_MemInfo_f();

// Largest request either allocator takes; larger or negative sizes are
// refused so that the rounding cannot overflow.
constexpr int MEM_MAX_REQUEST = 0x7FFFFFFF - ZONE_SEGMENT_BYTES - 1024;

// A zone as a walk of its blocks sees it (tests and "meminfo").
struct zoneReport_t {
    int size;          // bytes under management
    int used;          // the zone's own used count
    int usedBlocks;    // allocated blocks found by the walk
    int usedBytes;     // their bytes, plus 32 per segment separator
    int freeBlocks;    // free blocks found by the walk
    int freeBytes;
    int listedFree;    // free blocks found through the three free lists
    int segments;      // 1 + added segments
    bool sound;        // links, sizes, lists and counts all agree
};
enum zoneId_t : int { ZONE_MAIN = 0, ZONE_SMALL = 1 };
zoneReport_t Z_Inspect(int zone);

// -- hunk -------------------------------------------------------------------------
bool Hunk_Startup(int megs);
void *Hunk_Alloc(int size, int pref);
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *ptr);
void Hunk_ResetTemp();
void Hunk_MarkLevel();
void Hunk_ReturnToMark();
bool Hunk_HasMark();
int Hunk_Remaining();
void Hunk_Clear();
bool Hunk_Ready();

constexpr uint32_t HUNK_TEMP_MAGIC = 0x89537892;
constexpr uint32_t HUNK_FREED_MAGIC = 0x89537893;
constexpr uint32_t HUNK_RECLAIMED_MAGIC = 0x89537894;

struct hunkTempHeader_t {
    uint32_t magic; // HUNK_TEMP_MAGIC while allocated, HUNK_FREED_MAGIC once freed,
                    // HUNK_RECLAIMED_MAGIC when a reset took it back before its owner freed it
    int32_t size;   // bytes including this header
};
static_assert(sizeof(hunkTempHeader_t) == 8);

// One end of the hunk; byte counts measured from that end.
struct hunkSide_t {
    int mark;          // permanent level remembered by Hunk_MarkLevel
    int permanent;     // bytes of permanent allocations
    int temp;          // permanent plus temporary bytes
    int tempHighwater; // highest temp level reached
};

struct hunkReport_t {
    uint8_t *base;         // null before Hunk_Startup
    int total;             // bytes
    hunkSide_t low, high;
    bool lowIsPermanent;   // which side takes permanent allocations now
};
hunkReport_t Hunk_Inspect();

// Used by the zone's reports: the hunk half of "meminfo", and a read of
// every used hunk byte range (one word per 256 bytes) for Com_TouchMemory.
void Hunk_PrintMemInfo();
uint32_t Hunk_TouchUsed();
