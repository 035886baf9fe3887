// The engine shell: the program's entry, the one-time start-up, the frame,
// what an error resets, quit and the game-folder restart. It stands above
// every subsystem and calls down into each; the rooms below reach it only
// through the hook tables each defines empty (comHooks, comEventSinks,
// sysHooks, netHooks, cmHooks, svHooks), which it fills.
#pragma once

#include "common/common.h"

int Com_Main(int argc, char **argv);
void Com_Startup(char *commandLine);
// Fills the lower rooms' hook tables; the first call only (Com_Main and Com_Startup make it).
void Shell_InstallHooks();
void Com_RunFrame(bool noDelay);

// -- frame pacing (framePacing), kept apart from the clock so it can be checked alone --
// The minimum frame time for a non-dedicated frame.
int Com_MinFrameMsec(int maxfps, int maxfpsUnfocused, bool windowActive);
// Updates the bias with the last frame's length and returns the wait target.
int Com_PaceTarget(framePacing_t *p, int minimum);
// The frame time handed to the server, from the real time; *hitch gets the frame time before its
// clamp when a dedicated server has to report it, else 0.
int Com_FrameMsec(int realMsec, float fixedtime, float timescale, bool cameraMode,
                  bool dedicated, bool svRunning, int *hitch);

// Records each start-up step by name when set (tests watch the order).
extern void (*com_startupTrace)(const char *step);
// Drops the frame loop's cached cvar records (after a cvar restart in tests).
void Com_ForgetFrameCvars();

// The server's entry for a received packet, timed with com_speeds 3 (sh_hooks.cpp).
struct netAddress_t;
struct msg_t;
void Com_TimedServerPacket(const netAddress_t *from, msg_t *msg);

// -- configuration files (sh_config.cpp) --
void Com_WriteConfig_f();
void Com_WriteConfigCompleter(const char *args, int argNum);
// Writes the header, the key bindings and the archived cvars to a game path
// under the home folder; false when the file could not be written whole.
bool Com_WriteConfigFile(const char *path);
// Writes "vtconfig.cfg" when an archived cvar or a binding changed (comHooks.writeSettings).
void Com_WriteSettings();
// Writes a "seta" line per archived cvar; false when a write came up short.
bool Cvar_WriteArchived(int fileHandle);
// The console history's file "vthistory" (comHooks.readHistory, writeHistory).
int Com_ReadHistoryFile(char *buffer, int size);
void Com_WriteHistoryFile(const char *text, int length);

// -- the way down, quit and the game-folder restart (sh_quit.cpp) --
// The one shutdown every cause runs (comHooks.shutdown); flags are SHUTDOWN_* of com_hooks.h.
void Com_Shutdown(const char *reason, int flags);
// The same with the server's reason, which its players are sent, apart from the client's own.
void Com_ShutdownSaying(const char *serverReason, const char *clientReason, int flags);
void Com_Quit_f();
// Runs a quit asked for inside a module's call, now that the frame is back at its top.
void Com_RunDeferredQuit();
void Com_GameRestart_f();
// Restarts what depends on the game folder after it changed.
void Com_RestartForGameDir(int checksumFeed, bool restartClient);
