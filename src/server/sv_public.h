// Services of the server that the engine shell and the client call.
#pragma once

#include "collision/cm_public.h"

void SV_SetupServer();
void SV_StopServer(const char *message);
void SV_AdvanceFrame(int msec);
int SV_MsecToNextFrame();
int SV_FlushPendingSends();
void SV_InstallDedicatedCommands();
void SV_UninstallDedicatedCommands();
bool SV_PassCommandToGame();
void SV_UnloadGameModule(); // stops and frees the game module; nothing when none is loaded
// Hands every bot debug polygon in use to the collision model's debug drawer (cmHooks).
void SV_ForEachBotDebugPolygon(cmDebugDrawFn_t draw);

struct netAddress_t;
struct msg_t;
// A packet that arrived for the server (connectionless or on a channel).
void SV_PacketEvent(const netAddress_t *from, msg_t *msg);

// What a local map's start and the server's stop ask of the client, which
// stands above the server: the engine shell fills the table at start-up. Null
// entries are skipped (tests that run the server without the shell).
struct svHooks_t {
    void (*beforeMap)(); // the client lets go of the old map and its modules, before the hunk is cleared
    void (*afterStop)(); // the server has stopped: the local client's connection ends
};
extern svHooks_t svHooks;

// The bot library's export table while the library is set up, else null; the
// client's modules reach its script precompiler through it.
struct botLibExportTable_t;
extern botLibExportTable_t *sv_botExports;
