// Bot library internals shared by its units: the library record, messages,
// library variables, the log, memory blocks, CRC-16 and random numbers.
// Everything here reaches the engine only through botImport.
#pragma once

#include "botlib/botlib_public.h"

#include "common/common.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// -- module addresses ------------------------------------------------------------
// A module hands the export slots plain addresses with no alignment: records, vectors and arrays are
// copied in and out through locals here, never used in place. A missing address copies nothing.
template <typename T> bool BotSlot_In(const void *from, T *to, size_t count = 1) {
    if (!from)
        return false;
    memcpy((void *)to, from, sizeof(T) * count);
    return true;
}
template <typename T> void BotSlot_Out(void *to, const T *from, size_t count) {
    if (to && count)
        memcpy(to, (const void *)from, sizeof(T) * count);
}
template <typename T> void BotSlot_Out(void *to, const T &from) { BotSlot_Out(to, &from, 1); }
// A vector argument; zero when none was given.
struct botSlotVec_t {
    float v[3] = {0, 0, 0};
    bool given = false;
    explicit botSlotVec_t(const void *p) : given(BotSlot_In(p, &v)) {}
};

// -- library record ------------------------------------------------------------
struct botLibState_t {
    int setUp;       // 1 between a successful BotLib_Init and BotLib_Teardown
    int maxEntities; // `maxentities` at set-up: size of the tracked entity table
    int maxClients;  // `maxclients` at set-up: size of the per-client tables
    int developer;   // `bot_developer` at set-up: developer messages on
    int unitsHeld;   // a set-up ran (even one that failed) and teardown has not released it
};
extern botLibState_t botLib;
extern botLibImportTable_t botImport; // the server's services, copied by value

// -- messages --------------------------------------------------------------------
// Formats into a buffer and hands the text to Report as the argument of "%s".
void BotLib_Print(int type, const char *fmt, ...) VT_PRINTF(2, 3);
// BLPRINT_MESSAGE, only with `bot_developer`.
void BotLib_DevPrint(const char *fmt, ...) VT_PRINTF(1, 2);
// A monotonic clock in microseconds.
int64_t BotLib_ClockUsec();

// -- library variables ---------------------------------------------------------
struct botLibVar_t {
    char *name;   // own zone copy, compared without case
    char *string; // own zone copy
    int modified; // 1 on creation and on every assignment
    float value;  // BotVar_Parse of the text
    botLibVar_t *next;
};
float BotVar_Parse(const char *text);
botLibVar_t *BotVar_Find(const char *name);
const char *BotVar_String(const char *name);
float BotVar_Value(const char *name);
botLibVar_t *BotVar_Obtain(const char *name, const char *defaultText);
const char *BotVar_ObtainString(const char *name, const char *defaultText);
float BotVar_ObtainValue(const char *name, const char *defaultText);
void BotVar_Assign(const char *name, const char *text);
void BotVar_FreeAll();

// -- log -------------------------------------------------------------------------
void BotLog_Open(const char *fileName);
void BotLog_Close();
void BotLog_Write(const char *fmt, ...) VT_PRINTF(1, 2);
bool BotLog_IsOpen();

// -- memory ----------------------------------------------------------------------
//
//   block handed to the import slot          address returned
//   +------------------+-------------------- ... --+
//   | mark (8 bytes)   | caller's size bytes       |
//   +------------------+-------------------- ... --+
constexpr uint32_t BOTLIB_ZONE_BLOCK_MARK = 0x12345678;
constexpr uint32_t BOTLIB_HUNK_BLOCK_MARK = 0x87654321;
constexpr int BOTLIB_BLOCK_HEADER = 8;

void *BotMem_Alloc(int size);
void *BotMem_AllocCleared(int size);
void *BotMem_HunkAlloc(int size);
void *BotMem_HunkAllocCleared(int size);
void BotMem_Free(void *block);
char *BotMem_CopyString(const char *text);
void BotMem_ReportUsage();
void BotMem_DumpLabels();
// Zone blocks handed out and not yet freed (a leak shows as a count left at teardown).
int BotMem_ZoneBlocks();

// -- checksum and random numbers -------------------------------------------------
uint16_t BotLib_Crc16(const void *data, int length);
// One generator for every random choice of the library, so that runs repeat.
void BotLib_SeedRandom(uint32_t seed);
int BotLib_Rand();       // 0 .. 0x7fff
float BotLib_Random();   // 0 .. 1
float BotLib_CRandom();  // -1 .. 1

// -- units built in later steps --------------------------------------------------
// Each returns 0 or a botLibResult_t; they hold nothing until their units exist.
int AAS_PrepareWorld();
int Act_Setup();
int Weapons_Setup();
int Goals_Setup();
int Chat_Setup();
int Moves_Setup();
void Chat_Shutdown();
void Moves_Teardown();
void Goals_Teardown();
void Weapons_Teardown();
void Fuzzy_FreeCache();
void Char_FreeAll();
void AAS_ReleaseWorld();
void Act_Teardown();
int AAS_OpenMapWorld(const char *mapName);
void BotSetupLevelItems();
void BotScanMoverKinds();
int AAS_BeginFrame(float time);
int AAS_UpdateEntity(int entityNum, const botEntityUpdate_t *update);
// Fills the export slots of the goal, weapon, genetic and action units.
void BotAI_FillExportSlots(botLibExportTable_t *table);
// Fills the movement slots 102 to 113.
void BotMove_FillExportSlots(botLibExportTable_t *table);
void BotLib_FillChatExports(botLibExportTable_t *table); // character and chat slots
