// Library memory blocks: zone or hunk through the imports, told apart by a mark.
#include "botlib/bl_local.h"

#include <cstring>

namespace {
// Counts the zone blocks handed out and not yet freed. Hunk blocks are left out, since BotMem_Free
// returns before the decrement for them.
int botZoneBlocks;

// Writes the mark into the first word of the header and hands out the address just past the
// header. A failed allocation passes through as null, so the callers need no check of their own.
void *BotMem_Mark(void *raw, uint32_t mark) {
    if (!raw)
        return nullptr;
    auto *header = (uint32_t *)raw;
    header[0] = mark;
    header[1] = 0;
    return (uint8_t *)raw + BOTLIB_BLOCK_HEADER;
}

// The upper bound keeps size plus header from overflowing int. Zero is accepted and gives a block
// that is all header.
bool BotMem_SizeFits(int size) { return size >= 0 && size <= 0x7FFFFFFF - BOTLIB_BLOCK_HEADER; }
} // namespace

void *BotMem_Alloc(int size) {
    if (!BotMem_SizeFits(size) || !botImport.ZoneAlloc)
        return nullptr;
    void *block = BotMem_Mark(botImport.ZoneAlloc(size + BOTLIB_BLOCK_HEADER), BOTLIB_ZONE_BLOCK_MARK);
    if (block)
        botZoneBlocks++;
    return block;
}

void *BotMem_AllocCleared(int size) {
    void *block = BotMem_Alloc(size);
    if (block)
        memset(block, 0, (size_t)size);
    return block;
}

void *BotMem_HunkAlloc(int size) {
    if (!BotMem_SizeFits(size) || !botImport.HunkAlloc)
        return nullptr;
    return BotMem_Mark(botImport.HunkAlloc(size + BOTLIB_BLOCK_HEADER), BOTLIB_HUNK_BLOCK_MARK);
}

void *BotMem_HunkAllocCleared(int size) {
    void *block = BotMem_HunkAlloc(size);
    if (block)
        memset(block, 0, (size_t)size);
    return block;
}

// Hunk blocks go only with the engine's hunk clear.
void BotMem_Free(void *block) {
    if (!block)
        return;
    uint8_t *raw = (uint8_t *)block - BOTLIB_BLOCK_HEADER;
    uint32_t mark;
    // The mark lies in front of the address the caller holds, so the block must be one that
    // BotMem_Mark returned, not a pointer into its middle.
    memcpy(&mark, raw, sizeof(mark));
    if (mark != BOTLIB_ZONE_BLOCK_MARK)
        return;
    botZoneBlocks--;
    botImport.ZoneFree(raw);
}

char *BotMem_CopyString(const char *text) {
    const size_t length = strlen(text);
    // Keeps length + 1 within int for the cast below. BotMem_Alloc then applies its own limit,
    // which also allows for the header.
    if (length > 0x7FFFFFF0u)
        return nullptr;
    auto *copy = (char *)BotMem_Alloc((int)length + 1);
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

void BotMem_ReportUsage() {}
void BotMem_DumpLabels() {}
int BotMem_ZoneBlocks() { return botZoneBlocks; }
