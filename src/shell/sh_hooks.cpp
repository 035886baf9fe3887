// What the lower rooms hand up to the shell, through the tables each defines
// empty. The foundation (comHooks): the console's print, the reset after an
// error, the shutdown, a command line no command took, the stops before the
// hunk is cleared, the loopback exchange, the configuration's write and the
// history file; dispatched input (comEventSinks). The server (svHooks): the
// client's steps at a local map. The platform (sysHooks): the client's key
// state, video modes, the wait for packets, the library check, the stop signal
// for modules. The network (netHooks): received packets. The collision model
// (cmHooks): the bots' debug polygons.
#include "shell/sh_public.h"

#include "client/cl_public.h"
#include "collision/cm_public.h"
#include "filesystem/fs_public.h"
#include "network/net_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"

#include <cstdio>

// -- error recovery ----------------------------------------------------------
// A drop or a disconnect stops the server, ends the client's connection and
// restarts its modules, then forgets the pure list; the modules interrupted
// on the way are released inside the forced-unload window.
static void Shell_ResetAfterError(int code, const char *message) {
    VM_ForceUnloadOn();
    if (code == ERROR_DROP) {
        char reason[MAX_PRINT_TEXT + 32];
        snprintf(reason, sizeof(reason), "Server crashed: %s", message);
        SV_StopServer(reason);
    } else {
        SV_StopServer("Server disconnected");
    }
    Com_RedirectStop();
    CL_EndConnection(false);
    // Content that failed the modules once (a downloaded package stays in the game folder) fails them
    // again here: the restart is given up where it stands instead of ending the program.
    Com_SetNestedErrorsThrow(true);
    try {
        CL_RestartModules();
    } catch (const comAbort_t &) {
        Com_Print("^1The modules did not restart after the error; the client stays disconnected\n");
        // The module hosts may have been left inside a call: stopped while unloading is still forced.
        // The renderer and the sound carry on, for the console.
        CL_StopCGame();
        CL_StopUI();
    }
    Com_SetNestedErrorsThrow(false);
    VM_ForceUnloadOff();
    FS_StoreServerPureList("", "");
}

// The server's players are told the server crashed; the client's own line names the error.
static void Shell_ShutdownForFatal(const char *message) {
    char reason[MAX_PRINT_TEXT + 64], clientReason[MAX_PRINT_TEXT + 64];
    snprintf(reason, sizeof(reason), "Server fatal crashed: %s", message);
    snprintf(clientReason, sizeof(clientReason), "Fatal error: %s", message);
    Com_ShutdownSaying(reason, clientReason, SHUTDOWN_AFTER_FATAL);
}

// -- commands ----------------------------------------------------------------
// After the commands and the cvars: the client game while a client runs, the
// game module while a server runs, the user interface, and last the server
// as a client command.
static void Shell_UnknownCommand(const char *line) {
    bool clRunning = Cvar_IntValue("cl_running") != 0;
    if (clRunning && CL_CGameConsoleCommand())
        return;
    if (Cvar_IntValue("sv_running") && SV_PassCommandToGame())
        return;
    if (clRunning && CL_UIConsoleCommand())
        return;
    CL_SendUnknownCommand(line);
}

// -- memory ------------------------------------------------------------------
static void Shell_StopHunkUsers() {
    CL_StopCGame();
    CL_StopUI();
    SV_UnloadGameModule();
    CIN_StopAllHandles();
    // Module images live in the hunk: no slot may keep pointing at them.
    VM_FreeAllSlots();
}

// -- packets -----------------------------------------------------------------
void Com_TimedServerPacket(const netAddress_t *from, msg_t *msg) {
    static cvarRef_t speeds = {"com_speeds"};
    bool timed = Cvar_RefInt(&speeds) == 3;
    int start = timed ? Sys_ClockMsec() : 0;
    SV_PacketEvent(from, msg);
    if (timed)
        Com_Print("SV_PacketEvent time: %i\n", Com_TimeDiff(Sys_ClockMsec(), start));
}

static void Shell_DispatchPacket(const netAddress_t *from, msg_t *msg, bool toServer) {
    if (toServer)
        Com_TimedServerPacket(from, msg);
    else
        CL_HandlePacket(from, msg);
}

static bool Shell_WritablePath(const char *path) {
    const char *extension;
    return FS_IsSafeExtension(path, false, &extension);
}

static void Shell_FocusRegained() {
    if (cl_rendererFocusRegained)
        cl_rendererFocusRegained();
}

// -- the local map -----------------------------------------------------------
// A map starting on this program's own server: the client closes its console,
// keeps its channel to a local server on a map change (or goes offline when
// dedicated) and stops its modules, whose memory the hunk's clear takes back.
static void Shell_ClientBeforeLocalMap() {
    CL_PrepareLocalMap();
    CL_StopModules();
}

static void Shell_ClientAfterServerStop() { CL_EndConnection(false); }

// -- the tables --------------------------------------------------------------
// Each room defines its own table empty; filled here once, so a later start-up
// (tests start the engine more than once) keeps what a test put in.
void Shell_InstallHooks() {
    static bool installed;
    if (installed)
        return;
    installed = true;
    comHooks = {
        .consolePrint = Con_PrintHook,
        .errorReset = Shell_ResetAfterError,
        .fatalShutdown = Shell_ShutdownForFatal,
        .shutdown = Com_Shutdown,
        .unknownCommand = Shell_UnknownCommand,
        .beforeHunkClear = Shell_StopHunkUsers,
        .exchangeLoopback = NET_DeliverLoopback,
        .writeSettings = Com_WriteSettings,
        .readHistory = Com_ReadHistoryFile,
        .writeHistory = Com_WriteHistoryFile,
        .restartForGameDir = Com_RestartForGameDir,
    };
    comEventSinks = {
        .keyTransition = CL_KeyTransition,
        .typedChar = CL_TypedChar,
        .mouseDelta = CL_MouseDelta,
        .joystickEvent = CL_JoystickEvent,
    };
    sysHooks = {
        .keyCatchers = Key_CatcherMask,
        .keyIsDown = Key_IsPressed,
        .releaseKeys = Key_ReleaseAll,
        .keyNumber = Key_ParseName,
        .keyName = Key_NameOf,
        .videoModeInfo = CL_VideoModeInfo,
        .focusRegained = Shell_FocusRegained,
        .waitForPackets = NET_WaitForPackets,
        .writablePath = Shell_WritablePath,
        .stopSignal = VM_NoteStopSignal,
    };
    // netHooks' other entries are test seams, empty in the program.
    netHooks.dispatch = Shell_DispatchPacket;
    cmHooks.botDebugPolygons = SV_ForEachBotDebugPolygon;
    svHooks = {
        .beforeMap = Shell_ClientBeforeLocalMap,
        .afterStop = Shell_ClientAfterServerStop,
    };
}
