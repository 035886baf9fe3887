// Between the client-game host and its system calls.
#pragma once

#include "common/common.h"
#include "vm/vm_public.h"
#include "vt_cgameabi.h"
#include "vt_netrecords.h"

// clientGame: what the client game's host keeps for one gamestate, zeroed
// with cl (CL_ClearMatch). Owners: cl_cgame.cpp for the server time and the
// map's names, cl_cgame_syscalls.cpp for what the client game sets for input;
// every other unit reads.
struct clientGame_t {
    // -- the server time the client game sees: cl_cgame.cpp --
    int serverTime, previousServerTime, oldFrameServerTime, serverTimeOffset, extrapolating;
    char mapName[64];    // the map's file (Com_MapFilePath)
    char hudMapName[64]; // the bare name, for the movement HUD
    // -- what the client game sets for input: cl_cgame_syscalls.cpp --
    int cgameWeaponValue;
    float cgameMouseScale;
};
extern clientGame_t clientGame;
void CL_ForgetClientGame();

struct cgameCvars_t {
    cvarEntry_t *timeNudge, *autoNudge, *showTimeDelta, *activeAction, *timedemo, *timescale;
};
extern cgameCvars_t cgCvars;
extern int cgameCommandCursor;
extern char bigConfigString[BIG_INFO_STRING];

int64_t CL_CGameTrapDispatch(int64_t *args);
void CL_ConfigstringModified();
// The nudge that cl_autoNudge asks for from the median ping of the snapshot ring.
int CL_MedianPingNudge(float autoNudge);
void CL_CurrentUserCmd(userCommand_t *out);
// Module memory at a fixed address of a bytecode client game, size bytes of it inside the data segment;
// null otherwise.
const uint8_t *CL_CGameDataPeek(uint32_t address, uint32_t size);
const playerState *CL_CGamePlayerStatePeek();
int CL_GetSnapshot(int number, cgameSnapshot_t *out);
int CL_GetServerCommand(int number);
int CL_GetUserCmd(int number, userCommand_t *out);

// The host: start and stop per gamestate, the server time, the frame.
extern vmSlot_t *cgameModule;
void CL_InitCGame();
// cgameHost: whether the client game is up and when it last started its
// map, for the whole run (zeroed by CL_Shutdown). Owner and only writer
// cl_cgame.cpp.
struct cgameHost_t {
    int started;
    int startTime; // Sys_ClockMsec when the client game last started its map
};
extern cgameHost_t cgameHost;
void CL_ForgetCGameHost();
// Marks the client game up and starts it on the gamestate.
void CL_StartCGame();
// The client game has (re)started its map now.
void CL_MarkCGameMapStart();
void CL_SetCGameTime();
bool CL_CGameInCall();
void CL_CGameDrawFrame(int stereo);
