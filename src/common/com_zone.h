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

// Start-up (Com_Startup): the small zone first, the main zone after the
// command line's "set" lines, the hunk after the configuration scripts.
void Z_StartupSmall();
bool Z_StartupMain(int megs);
void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);
void *Z_SmallAlloc(int size);
void Z_Free(void *ptr);
int Z_FreeTags(int tag);
char *Z_CloneString(const char *text);
int Z_AvailableBytes();
void Com_TouchMemory();
void Com_MemInfo_f();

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
