// The server browser's records: listed servers (the interface's and the cache file's layout), ping slots
// and status slots, and the calls between the browser, the server lists and the packet handler.
#pragma once

#include "network/net_public.h"
#include "vt_protocol.h"
#include "vt_uiabi.h"

#include <cstddef>
#include <cstdint>

constexpr int MAX_OTHER_SERVERS = 128;   // local and favourite lists
constexpr int MAX_GLOBAL_SERVERS = 4096; // the global list, the overflow addresses, the duplicate filter
constexpr int PING_SLOTS = 32;
constexpr int STATUS_SLOTS = 16;
constexpr int STATUS_TEXT_CHARS = 8192;
constexpr int SERVER_TEXT_CHARS = 32;
constexpr int MAX_SERVERS_PER_PACKET = 256;

// One listed server, stored whole in "servercache.dat":
//   +0 address (type, 16 address bytes, port, 2 padding, scope) | +28 hostName | +60 mapName | +92 game
//   +124 netType gameType clients bots maxClients minPing maxPing ping visible punkbuster auth password
//   +172 modVersion | +204 humanPlayers | +208 needPassword
struct serverEntry_t {
    netAddress_t address;
    char hostName[SERVER_TEXT_CHARS];
    char mapName[SERVER_TEXT_CHARS];
    char game[SERVER_TEXT_CHARS];
    int32_t netType; // 1 IPv4, 2 IPv6, 0 other
    int32_t gameType;
    int32_t clients;
    int32_t bots;
    int32_t maxClients;
    int32_t minPing, maxPing;
    int32_t ping;    // -1 not pinged yet, 0 no answer so far, else milliseconds
    int32_t visible; // set by the interface; only visible entries are pinged
    int32_t punkbuster;
    int32_t auth;
    int32_t password;
    char modVersion[SERVER_TEXT_CHARS];
    int32_t humanPlayers;
    int32_t needPassword;
};
static_assert(sizeof(serverEntry_t) == 212);
static_assert(offsetof(serverEntry_t, hostName) == 28);
static_assert(offsetof(serverEntry_t, mapName) == 60);
static_assert(offsetof(serverEntry_t, game) == 92);
static_assert(offsetof(serverEntry_t, netType) == 124);
static_assert(offsetof(serverEntry_t, ping) == 152);
static_assert(offsetof(serverEntry_t, visible) == 156);
static_assert(offsetof(serverEntry_t, password) == 168);
static_assert(offsetof(serverEntry_t, modVersion) == 172);
static_assert(offsetof(serverEntry_t, humanPlayers) == 204);
static_assert(offsetof(serverEntry_t, needPassword) == 208);

// "servercache.dat": global count, favourite count, this size word, then every record of both lists.
constexpr int SERVERCACHE_HEADER_BYTES = 12;
constexpr int SERVERCACHE_DATA_BYTES = (MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS) * (int)sizeof(serverEntry_t);
static_assert(SERVERCACHE_DATA_BYTES == 895488);
constexpr int SERVERCACHE_FILE_BYTES = SERVERCACHE_HEADER_BYTES + SERVERCACHE_DATA_BYTES;

// The lists the interface's calls address; 1 and 2 are the same global list.
enum serverSource_t : int {
    SERVERSRC_LOCAL = 0,
    SERVERSRC_GLOBAL = 1,
    SERVERSRC_GLOBAL2 = 2,
    SERVERSRC_FAVORITES = 3,
};

enum serverSortKey_t : int {
    SERVERSORT_HOSTNAME = 0,
    SERVERSORT_MAPNAME = 1,
    SERVERSORT_CLIENTS = 2,
    SERVERSORT_GAMETYPE = 3,
    SERVERSORT_PING = 4,
};

// The server lists, kept for the client's whole run. Owner cl_browser.cpp;
// cl_serverlist.cpp fills them from "servercache.dat" and the interface's calls.
struct serverLists_t {
    int numLocalServers;
    serverEntry_t localServers[MAX_OTHER_SERVERS];
    int numGlobalServers; // -1 while a new master list is awaited
    serverEntry_t globalServers[MAX_GLOBAL_SERVERS];
    int numGlobalAddresses; // master entries that did not fit, pinged in place of silent ones
    netAddress_t globalAddresses[MAX_GLOBAL_SERVERS];
    int numFavoriteServers;
    serverEntry_t favoriteServers[MAX_OTHER_SERVERS];
    int pingSource; // 0 local, 1 none, 2 global, 3 favourites
};

extern serverLists_t browserLists;

// -- cl_browser.cpp: pings, status queries, master and local lists ---------------------
void CL_RegisterBrowserCommands();
void CL_UnregisterBrowserCommands();
// Forgets every ping, status query and master asked.
void CL_ClearBrowser();
void CL_MasterListPacket(const netAddress_t *from, const msg_t *msg, bool extended);
void CL_InfoResponsePacket(const netAddress_t *from, msg_t *msg);
void CL_StatusResponsePacket(const netAddress_t *from, msg_t *msg);
int CL_PingSlotsInUse();
void CL_PingSlotClear(int n);
void CL_PingResult(int n, char *out, int size, int *ping);
void CL_PingInfoText(int n, char *out, int size);
bool CL_PingVisibleServers(int source);
int CL_AskServerStatus(const char *address, char *out, int size);
// info may be null: only the ping changes.
void CL_StoreServerInfo(serverEntry_t *entry, const char *info, int ping);
void CL_UpdateServerInfo(const netAddress_t *address, const char *info, int ping);
// A fresh entry: the address, empty texts, zero numbers, not pinged; the visible flag stays.
void CL_ResetServerEntry(serverEntry_t *entry, const netAddress_t *address);
// Forgets the masters asked: their lists are no longer awaited.
void CL_ForgetMasterQuery();

// -- cl_serverlist.cpp: the lists as the interface sees them, and the cache file ----------
// The list of a source with its capacity and count, or null for another source.
serverEntry_t *CL_ServerList(int source, int *capacity, int **count);
void CL_ServerInfoText(int source, int index, char *out, int size);
void CL_LoadServerCache();
void CL_SaveServerCache();
// The interface's buffer of size bytes at address for a call to write text into; null when size is not positive.
char *CL_UIOutText(int64_t address, int size);
// The list calls of numbers 65 to 74 and 83 to 85 on the dispatcher's argument array.
bool CL_ServerListCall(int64_t number, const int64_t *args, int64_t *result);

// Answers the interface's browser and list calls: true when `number` is one of them, with its value in
// *result.
bool CL_UIServerCall(int64_t number, const int64_t *args, int64_t *result);
