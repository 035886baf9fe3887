// Server services around the core: the country database, the connection
// filter, master-server heartbeats, the bot library glue and UDP downloads.
#pragma once

#include "server/sv_local.h"

#include <cstdio>
#include <ctime>

// -- country database (sv_ipdb.cpp) --
constexpr int IP4DB_MAX_BYTES = 16 * 1024 * 1024;
void SV_LoadIP4DB();
void SV_FreeIP4DB();
// Takes a zone block holding the file's bytes (freed on refusal); true when every record is valid.
bool SV_InstallIP4DB(uint8_t *block, int size);
bool SV_IP4DBTried();
int SV_IP4DBCount();
// Two-letter code of a host-order IPv4 address, or "" when no range holds it.
const char *SV_LookupIP4(uint32_t address);
// Country name of a code ("Unknown Location" for an unknown or empty one).
const char *SV_CountryName(const char *code);
// Fills code (3 bytes) and the name for a connecting address: "**" on the
// local network, a database code for other IPv4 senders, "" otherwise.
void SV_ClientCountry(const netAddress_t *from, char *code, const char **name);
void SV_ListLocations_f(clientSlot_t *cl);

// -- connection filter (sv_filter.cpp) --
struct filterNode_t {
    filterNode_t *next;
    filterNode_t *child;
    const char *key;  // lower-cased key, the shared date or name text, or an action's reason
    const char *text; // text value, null for an integer
    int32_t number;
    unsigned op : 4;
    unsigned isDate : 1;
    unsigned isName : 1;
    unsigned isText : 1;
    unsigned quoted : 1;
    unsigned isCvar : 1;
    unsigned removed : 1;
};

enum filterOp_t : int {
    FOP_DROP = 0,
    FOP_MATCH = 1,
    FOP_EQ = 2,
    FOP_NE = 3,
    FOP_LT = 4,
    FOP_LE = 5,
    FOP_GT = 6,
    FOP_GE = 7
};

// "" to admit, else the refusal reason.
const char *SV_FilterCheck(const char *userinfo, const netAddress_t *from);
void SV_FilterLoad(const char *fileName);
void SV_FilterUpdate(const char *fileName, filterNode_t *newList);
bool SV_FilterReadFile(const char *osPath);
// Parses a whole text as a root list under a context name; null on error (reported).
filterNode_t *SV_FilterParseText(const char *text, const char *context, bool *failed);
const char *SV_FilterParse(const char *cursor, int depth, filterNode_t **head, bool multiLine);
filterNode_t *SV_FilterNewNode(const char *key, const char *value, int op, bool quoted);
void SV_FilterWrite(const filterNode_t *list, int depth, FILE *f);
int SV_FilterTest(filterNode_t *node);
int SV_FilterEvalList(filterNode_t *list);
void SV_FilterFreeList(filterNode_t *list);
void SV_FilterAddMinutes(struct tm *t, int minutes);
void SV_FilterAddMonths(struct tm *t, int months);
bool SV_FilterNameAllowed(const char *name); // a bare file name the server may write
filterNode_t *SV_FilterRoot();
int SV_FilterExpireCount();
void SV_FilterShutdown();
void SV_AddFilterCommands();

// -- master servers (sv_master.cpp) --
constexpr int HEARTBEAT_MSEC = 300 * 1000;
constexpr int MASTER_RESOLVE_MSEC = 24 * 60 * 60 * 1000;
constexpr const char *HEARTBEAT_GAME = "Vantor-1";
void SV_SendHeartbeats();
void SV_MasterShutdown();
// The address a master resolved to (type ADDR_BAD when not resolved).
const netAddress_t *SV_MasterAddress(int index, bool ip6);

// -- bot library glue (sv_bot.cpp) --
constexpr int BOT_DEBUG_POLY_POINTS = 128;
struct botDebugPolygon_t {
    int inUse;
    int colour;
    int numPoints;
    float3_t points[BOT_DEBUG_POLY_POINTS];
};
void SV_RegisterBotCvars();
void SV_BotInitBotLib();
int SV_BotLibSetup();
int SV_BotLibTeardown();
int SV_BotNextReliableCommand(int clientNum, char *buffer, int size);
int SV_BotSnapshotEntityNum(int clientNum, int index);
int BotImport_DebugPolygonNew(int colour, int numPoints, const float *points);
void BotImport_DebugPolygonRemove(int id);
int BotImport_DebugLineNew();
void BotImport_DebugLineDraw(int line, const float *start, const float *end, int colour);
// The table the library got at the last exchange (tests).
const struct botLibImportTable_t *SV_BotImportTable();
int SV_BotDebugPolygonCount();
const botDebugPolygon_t *SV_BotDebugPolygon(int index);

// -- UDP downloads (sv_download.cpp) --
int SV_NextDownloadBlocks(clientSlot_t *cl); // 1 when a message went out
int SV_SendDownloads();                      // messages sent over all slots
void SV_ReleaseDownload(clientSlot_t *cl);   // closes the file, frees the blocks, clears the name
void SV_BeginDownload_f(clientSlot_t *cl);
void SV_NextDownload_f(clientSlot_t *cl);
void SV_StopDownload_f(clientSlot_t *cl);
void SV_DoneDownload_f(clientSlot_t *cl);
