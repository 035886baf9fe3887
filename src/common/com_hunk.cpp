// Hunk memory (first cut over the C library; replaced by the real hunk).
#include "common.h"

#include <cstdlib>
#include <vector>

static bool hunkReady;
static std::vector<void *> hunkBlocks;

bool Hunk_Startup(int megs) {
    hunkReady = megs > 0;
    return hunkReady;
}
bool Hunk_Ready() { return hunkReady; }

void *Hunk_Alloc(int size, int) {
    if (size < 0)
        Com_RaiseError(ERROR_FATAL, "Hunk_Alloc: bad size %i", size);
    void *p = calloc(1, size ? size : 1);
    hunkBlocks.push_back(p);
    return p;
}
void *Hunk_AllocateTempMemory(int size) { return Z_Malloc(size); }
void Hunk_FreeTempMemory(void *ptr) { Z_Free(ptr); }
void Hunk_ResetTemp() {}
void Hunk_MarkLevel() {}
void Hunk_ReturnToMark() {}
bool Hunk_HasMark() { return false; }
int Hunk_Remaining() { return 64 << 20; }
void Hunk_Clear() {
    for (void *p : hunkBlocks)
        free(p);
    hunkBlocks.clear();
}
