// The client's shared records. Two by lifetime: cls for the whole run, cl
// for one gamestate. What one unit writes is a record of its own in that
// unit's header: the phase and the server's address (cl_connect.h), what
// the gamestate said (cl_parse.h),
// the clocks (cl_frame.h), the input (cl_input.h), the client game's
// server time (cl_cgame.h), the renderer's configuration (cl_renderer.h), the
// channel (cl_netchan.h), the downloads (cl_download.h), the demo
// (cl_demo.h), the browser's lists (cl_browser.h), the cvars (cl_main.h).
#pragma once

#include "common/common.h"
#include "network/net_public.h"
#include "vt_netrecords.h"
#include "vt_protocol.h"
#include "vt_renderer.h"

#include <cstddef>

constexpr int MAX_GAMESTATE_CHARS = 16000;
constexpr int MAX_PARSE_ENTITIES = 8192;

// The configstrings of one gamestate: offsets into one text pool whose
// offset 0 is the empty string every absent index shares.
// The client game copies it whole into its own memory, so the layout is fixed.
struct configStore_t {
    int offsets[MAX_CONFIGSTRINGS];
    char text[MAX_GAMESTATE_CHARS];
    int used;
};
static_assert(sizeof(configStore_t) == 20100);
static_assert(offsetof(configStore_t, text) == 4096);
static_assert(offsetof(configStore_t, used) == 20096);

struct clSnapshot_t {
    int valid;
    int snapshotFlags;
    int serverTime;
    int messageNum;
    int deltaMessage;
    int ping;
    int areaBytes;
    uint8_t areaMask[MAX_AREA_BYTES];
    int cmdNum;
    playerState ps;
    int numEntities;
    int firstEntity;
    int commandMark;
};

// cls: lasts from client start-up to shut-down (zeroed by CL_Shutdown).
// Owner cl_main.cpp; the writers of each field are named beside it, every
// other unit only reads.
struct clientLasting_t {
    int gameDirSwitching;  // the gamestate named another game folder: cl_parse.cpp
    char serverName[4096]; // as typed or resolved: cl_connect.cpp, cl_main.cpp (local map), cl_demo.cpp
    int soundRegistered;   // the sounds' registration is open: cl_main.cpp
    // -- what the modules read --
    char motdInfo[1024]; // offered to the user interface: cl_main.cpp
};

// cl: one gamestate, zeroed when a new one begins (CL_ClearMatch). Owner
// cl_parse.cpp; the writers of each field are named beside it, every other
// unit only reads.
struct clientMatch_t {
    // -- snapshots: cl_parse.cpp (cl_demo.cpp rebuilds them in playback) --
    clSnapshot_t snap;                              // the latest valid snapshot
    clSnapshot_t snapshots[PACKET_BACKUP];          // by message number
    entityState parseEntities[MAX_PARSE_ENTITIES];  // the ring the snapshots' entities live in
    int parseEntitiesNum;                           // next free slot of that ring
    entityState entityBaselines[MAX_GENTITIES];     // from the gamestate
    uint8_t baselineUsed[MAX_GENTITIES];
    int newSnapshots;                               // unread by the time sync (cl_cgame.cpp clears)
    int serverId;                                   // the gamestate's "sv_serverid" (cl_download.cpp too)
    configStore_t gameState;                        // configstrings (cl_cgame_syscalls.cpp, cl_main.cpp)
};

extern clientLasting_t cls;
extern clientMatch_t cl;

extern netAddress_t rconTarget;
extern int keepGameDir;
extern int savedGameDirValid;
extern char savedGameDir[64];
extern int pureServer;
extern int serverCheats;
extern int cgameStartPending;

// -- cl_main.cpp: the records cleared and read ---------------------------------
void CL_ClearMatch();
void CL_ForgetSavedGameDir();
const char *CL_ConfigString(int index);
