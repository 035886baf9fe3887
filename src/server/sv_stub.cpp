// Server (first cut: no map can run yet).
#include "common/common.h"
#include "server/sv_public.h"

// Gives the server interface bodies that do nothing: both time queries answer 50, and no console
// command is reported as taken by the game.
void SV_SetupServer() {}
void SV_StopServer(const char *) {}
void SV_AdvanceFrame(int) {}
int SV_MsecToNextFrame() { return 50; }
int SV_FlushPendingSends() { return 50; }
void SV_InstallDedicatedCommands() {}
void SV_UninstallDedicatedCommands() {}
bool SV_PassCommandToGame() { return false; }
void SV_UnloadGameModule() {}
void SV_PacketEvent(const netAddress_t *, msg_t *) {}
