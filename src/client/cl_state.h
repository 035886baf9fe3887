// The client's shared records. Three by lifetime: cls for the whole run,
// clientLink for one connection, cl for one gamestate. What one unit writes
// is a record of its own in that unit's header: the phase (cl_connect.h),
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
constexpr int RESEND_MSEC = 3000;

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
    // -- the module hosts: which map-dependent modules are up --
    int rendererStarted;   // cl_main.cpp (start), cl_renderer.cpp (unload)
    int soundStarted;      // cl_main.cpp (start), cl_renderer.cpp (unload)
    int soundRegistered;   // cl_main.cpp
    int uiStarted;         // cl_main.cpp (start), cl_ui.cpp (stop)
    int cgameStarted;      // cl_cgame.cpp, cl_download.cpp (downloads done), cl_main.cpp
    int cgameStartTime;    // clock when the client game last started its map: cl_cgame.cpp, cl_cgame_syscalls.cpp
    // -- what the modules read --
    char motdInfo[1024]; // offered to the user interface: cl_main.cpp
};

// clientLink: lives for one connection and is zeroed when it ends
// (CL_EndConnection). Owner cl_connect.cpp; the channel, the downloads and
// the demo keep their records in their units' headers.
struct clientLink_t {
    // -- the connection: cl_connect.cpp --
    netAddress_t serverAddress; // the server (cl_main.cpp: local map; cl_demo.cpp; the browser's connect calls)
    int challenge;              // the connection challenge
    int lastConnectSend;        // elapsedMsec of the last "getchallenge" or "connect" (cl_main.cpp resets)
    int connectSends;           // such sends since the phase began (cl_parse.cpp clears on the gamestate)
    char serverPrint[1024];     // the last "print" from the server (cl_main.cpp clears)
    int lastSendTime;           // elapsedMsec of the last command packet: cl_input.cpp; -9999 sends at once
    int lastReceiveTime;        // elapsedMsec when the server was last heard (cl_demo.cpp for playback)
    // -- what the gamestate said: cl_parse.cpp --
    int clientNum;    // own client number
    int checksumFeed; // the server's checksum feed
    int parseEvents;  // parseEvent_t bits of the last parsed message; read by the demo rebuild
    float videoFrameCarry; // the capture's share of a frame left over: cl_frame.cpp (cl_commands.cpp clears)
};

// What the last parsed server message held (clientLink.parseEvents).
enum parseEvent_t : int { PARSED_GAMESTATE = 1, PARSED_SNAPSHOT = 2, PARSED_SERVER_COMMAND = 4 };

// cl: one gamestate, zeroed when a new one begins (CL_ClearMatch). Owner
// cl_parse.cpp; the writers of each field are named beside it, every other
// unit only reads.
struct clientMatch_t {
    int timeoutStrikes; // frames in a row past cl_timeout: cl_frame.cpp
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
extern clientLink_t clientLink;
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
