// Zone memory (first cut over the C library; replaced by the real zone).
#include "common.h"

#include <cstdlib>
#include <cstring>

struct stubBlock_t {
    int size;
    int tag;
    stubBlock_t *next, *prev;
};
static stubBlock_t stubHead = {0, 0, &stubHead, &stubHead};

void Z_StartupSmall() {}
bool Z_StartupMain(int megs) { return megs > 0; }

void *Z_TagMalloc(int size, int tag) {
    if (size < 0)
        Com_RaiseError(ERROR_FATAL, "Z_TagMalloc: bad size %i", size);
    stubBlock_t *b = (stubBlock_t *)calloc(1, sizeof(stubBlock_t) + size);
    if (!b)
        Com_RaiseError(ERROR_FATAL, "Z_TagMalloc: failed on allocation of %i bytes", size);
    b->size = size;
    b->tag = tag;
    b->next = stubHead.next;
    b->prev = &stubHead;
    stubHead.next->prev = b;
    stubHead.next = b;
    return b + 1;
}

void *Z_Malloc(int size) { return Z_TagMalloc(size, TAG_GENERAL); }
void *Z_SmallAlloc(int size) { return Z_TagMalloc(size, TAG_SMALL); }

void Z_Free(void *ptr) {
    if (!ptr)
        Com_RaiseError(ERROR_FATAL, "Z_Free: NULL pointer");
    stubBlock_t *b = (stubBlock_t *)ptr - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    free(b);
}

int Z_FreeTags(int tag) {
    int count = 0;
    for (stubBlock_t *b = stubHead.next; b != &stubHead;) {
        stubBlock_t *next = b->next;
        if (b->tag == tag) {
            Z_Free(b + 1);
            count++;
        }
        b = next;
    }
    return count;
}

char *Z_CloneString(const char *text) {
    size_t n = strlen(text) + 1;
    char *s = (char *)Z_TagMalloc((int)n, TAG_SMALL);
    memcpy(s, text, n);
    return s;
}

int Z_AvailableBytes() { return 1073741824; }
void Com_TouchMemory() {}
void Com_MemInfo_f() { Com_Print("meminfo: not available\n"); }
