// Hunk memory: the two-sided per-map arena, its temporary blocks and marks.
#include "common.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct hunkState_t {
    uint8_t *memory; // as allocated; null until Hunk_Startup
    uint8_t *base;   // memory aligned to 64 bytes
    int total;       // bytes from base
};

constexpr int HUNK_MAX_MEGS = 1024;

hunkState_t hunk;
hunkSide_t hunkLow, hunkHigh;         // low grows up from base, high down from base + total
hunkSide_t *hunkPermanent = &hunkLow; // role pointers: always different sides
hunkSide_t *hunkTemp = &hunkHigh;

} // namespace

bool Hunk_Startup(int megs) {
    if (hunk.base)
        return true;
    if (megs < 1 || megs > HUNK_MAX_MEGS)
        return false;
    size_t bytes = (size_t)megs * 1024 * 1024;
    hunk.memory = (uint8_t *)calloc(1, bytes + 63);
    if (!hunk.memory)
        return false;
    hunk.base = (uint8_t *)(((uintptr_t)hunk.memory + 63) & ~(uintptr_t)63);
    hunk.total = (int)bytes;
    return true;
}

bool Hunk_Ready() { return hunk.base != nullptr; }

// The side that has held more temporary data than it holds now takes the
// permanent role, so its room above the current level is reused. Only made
// while the temporary side has no block out.
static void Hunk_SwapTest() {
    Com_Assert(hunkTemp != hunkPermanent);
    if (hunkTemp->temp != hunkTemp->permanent)
        return;
    if (hunkTemp->tempHighwater - hunkTemp->temp > hunkPermanent->tempHighwater - hunkPermanent->permanent) {
        hunkSide_t *side = hunkTemp;
        hunkTemp = hunkPermanent;
        hunkPermanent = side;
    }
}

void *Hunk_Alloc(int size, int pref) {
    if (!hunk.base)
        Com_RaiseError(ERROR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
    if (size < 0 || size > MEM_MAX_REQUEST)
        Com_RaiseError(ERROR_DROP, "Hunk_Alloc: bad size %i", size);
    int rounded = (size + 63) & ~63;

    if (pref == HUNK_PREF_ANY || (pref == HUNK_PREF_LOW && hunkPermanent == &hunkHigh) ||
        (pref == HUNK_PREF_HIGH && hunkPermanent == &hunkLow))
        Hunk_SwapTest();

    if ((int64_t)hunkLow.temp + hunkHigh.temp + rounded > hunk.total)
        Com_RaiseError(ERROR_DROP, "Hunk_Alloc failed on %i", rounded);
    // Roles swap only while the temporary side is empty, so the permanent
    // side never holds live temporary blocks.
    if (hunkPermanent->temp != hunkPermanent->permanent)
        Com_RaiseError(ERROR_FATAL, "Hunk_Alloc: temporary blocks on the permanent side");

    uint8_t *p;
    if (hunkPermanent == &hunkLow)
        p = hunk.base + hunkLow.permanent;
    else
        p = hunk.base + hunk.total - (hunkHigh.permanent + rounded);
    hunkPermanent->permanent += rounded;
    hunkPermanent->temp = hunkPermanent->permanent;
    Com_Assert(Hunk_Remaining() >= 0); // the sides never overlap
    memset(p, 0, (size_t)rounded);
    return p;
}

void *Hunk_AllocateTempMemory(int size) {
    if (!hunk.base)
        return Z_Malloc(size);
    if (size < 0 || size > MEM_MAX_REQUEST)
        Com_RaiseError(ERROR_DROP, "Hunk_AllocateTempMemory: bad size %i", size);
    Hunk_SwapTest();
    int blockSize = ((size + 7) & ~7) + (int)sizeof(hunkTempHeader_t);
    if ((int64_t)hunkTemp->temp + hunkPermanent->permanent + blockSize > hunk.total)
        Com_RaiseError(ERROR_DROP, "Hunk_AllocateTempMemory: failed on %i", blockSize);

    uint8_t *p;
    if (hunkTemp == &hunkLow)
        p = hunk.base + hunkLow.temp;
    else
        p = hunk.base + hunk.total - (hunkHigh.temp + blockSize);
    hunkTemp->temp += blockSize;
    if (hunkTemp->temp > hunkTemp->tempHighwater)
        hunkTemp->tempHighwater = hunkTemp->temp;
    Com_Assert(Hunk_Remaining() >= 0);
    hunkTempHeader_t *h = (hunkTempHeader_t *)p;
    h->magic = HUNK_TEMP_MAGIC;
    h->size = blockSize;
    return h + 1;
}

// A reset takes back every temporary block still out. An error resets the
// hunk before it unwinds, so the owners of those blocks (a map file being
// parsed) free them afterwards: the stamp lets that free pass quietly, while
// a second free stays fatal and a real out-of-order free still warns.
// Temporary blocks only ever live on the temporary side, headers first.
static void Hunk_ReclaimTempBlocks() {
    if (!hunk.base)
        return;
    const hunkSide_t *side = hunkTemp;
    int64_t at = hunkTemp == &hunkLow ? side->permanent : (int64_t)hunk.total - side->temp;
    const int64_t end = hunkTemp == &hunkLow ? side->temp : (int64_t)hunk.total - side->permanent;
    while (at + (int64_t)sizeof(hunkTempHeader_t) <= end) {
        hunkTempHeader_t *h = (hunkTempHeader_t *)(hunk.base + at);
        if (h->size < (int)sizeof(hunkTempHeader_t) || at + h->size > end)
            break;
        if (h->magic == HUNK_TEMP_MAGIC)
            h->magic = HUNK_RECLAIMED_MAGIC;
        at += h->size;
    }
}

void Hunk_FreeTempMemory(void *ptr) {
    uintptr_t p = (uintptr_t)ptr, base = (uintptr_t)hunk.base;
    // Blocks handed out by the zone before the hunk existed go back there.
    if (!hunk.base || p < base + sizeof(hunkTempHeader_t) || p > base + (uintptr_t)hunk.total) {
        Z_Free(ptr);
        return;
    }
    hunkTempHeader_t *h = (hunkTempHeader_t *)ptr - 1;
    if (((p - base) & 7) || (h->magic != HUNK_TEMP_MAGIC && h->magic != HUNK_RECLAIMED_MAGIC))
        Com_RaiseError(ERROR_FATAL, "Hunk_FreeTempMemory: bad magic");
    const bool reclaimed = h->magic == HUNK_RECLAIMED_MAGIC;
    h->magic = HUNK_FREED_MAGIC;
    if (reclaimed)
        return;

    uint8_t *header = (uint8_t *)h;
    int64_t level = (int64_t)hunkTemp->temp - h->size;
    bool last = false;
    if (h->size >= (int)sizeof(hunkTempHeader_t) && level >= hunkTemp->permanent) {
        if (hunkTemp == &hunkLow)
            last = header == hunk.base + level;
        else
            last = header == hunk.base + hunk.total - hunkTemp->temp;
    }
    if (last)
        hunkTemp->temp = (int)level;
    else
        Com_Print("Hunk_FreeTempMemory: not the final block\n");
}

void Hunk_ResetTemp() {
    Hunk_ReclaimTempBlocks();
    hunkTemp->temp = hunkTemp->permanent;
}

void Hunk_MarkLevel() {
    hunkLow.mark = hunkLow.permanent;
    hunkHigh.mark = hunkHigh.permanent;
}

void Hunk_ReturnToMark() {
    Hunk_ReclaimTempBlocks();
    hunkLow.permanent = hunkLow.temp = hunkLow.mark;
    hunkHigh.permanent = hunkHigh.temp = hunkHigh.mark;
}

bool Hunk_HasMark() { return hunkLow.mark || hunkHigh.mark; }

static int Hunk_SideUsed(const hunkSide_t &side) { return side.temp > side.permanent ? side.temp : side.permanent; }

int Hunk_Remaining() { return hunk.total - (Hunk_SideUsed(hunkLow) + Hunk_SideUsed(hunkHigh)); }

void Hunk_Clear() {
    // Everything that points into the hunk stops first, and the module slots
    // whose images lived in it are freed (the shell's hook).
    if (comHooks.beforeHunkClear)
        comHooks.beforeHunkClear();

    Hunk_ReclaimTempBlocks();
    hunkPermanent = &hunkLow;
    hunkTemp = &hunkHigh;
    hunkLow = hunkSide_t{};
    hunkHigh = hunkSide_t{};
    Com_Print("Hunk_Clear: reset the hunk ok\n");
}

// -- Reports -----------------------------------------------------------------------

hunkReport_t Hunk_Inspect() { return hunkReport_t{hunk.base, hunk.total, hunkLow, hunkHigh, hunkPermanent == &hunkLow}; }

static void Hunk_PrintSide(const char *name, const hunkSide_t &side) {
    Com_Print("%8i %s mark\n", side.mark, name);
    Com_Print("%8i %s permanent\n", side.permanent, name);
    if (side.temp != side.permanent)
        Com_Print("%8i %s temp\n", side.temp, name);
    Com_Print("%8i %s tempHighwater\n", side.tempHighwater, name);
    Com_Print("\n");
}

void Hunk_PrintMemInfo() {
    Com_Print("%8i bytes total hunk\n", hunk.total);
    Com_Print("\n");
    Hunk_PrintSide("low", hunkLow);
    Hunk_PrintSide("high", hunkHigh);
    Com_Print("%8i total hunk in use\n", hunkLow.permanent + hunkHigh.permanent);
    int unused = 0;
    for (const hunkSide_t *side : {&hunkLow, &hunkHigh}) {
        if (side->tempHighwater > side->permanent)
            unused += side->tempHighwater - side->permanent;
    }
    Com_Print("%8i unused highwater\n", unused);
    Com_Print("\n");
}

uint32_t Hunk_TouchUsed() {
    if (!hunk.base)
        return 0;
    uint32_t sum = 0;
    int lowUsed = Hunk_SideUsed(hunkLow), highUsed = Hunk_SideUsed(hunkHigh);
    for (int off = 0; off + 4 <= lowUsed; off += 256) {
        uint32_t word;
        memcpy(&word, hunk.base + off, sizeof(word));
        sum += word;
    }
    for (int off = hunk.total - highUsed; off + 4 <= hunk.total; off += 256) {
        uint32_t word;
        memcpy(&word, hunk.base + off, sizeof(word));
        sum += word;
    }
    return sum;
}
