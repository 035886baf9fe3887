// The one way down, whatever the cause ("quit", a fatal error, a signal,
// Sys_Error), and the restart of what depends on the game folder after it
// changed.
#include "shell/sh_public.h"

#include "client/cl_public.h"
#include "common/com_field.h"
#include "filesystem/fs_public.h"
#include "network/net_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"

#include <cstdio>

static bool gameRestartActive;

// A quit reached from inside a module's call (its command text, or a "vstr" or "exec" that text runs)
// would free the module under its own frames: it waits for the top of the next frame instead.
static bool quitDeferred;
static char quitDeferredReason[MAX_STRING_CHARS];

static bool shutdownEntered;

// The server first, so its clients (the local one too) hear why it ends; the
// modules on the way are released inside the forced-unload window. A signal
// handler stops there; the rest closes the sockets, the log and journal and,
// unless a fatal error is under way, every file.
void Com_ShutdownSaying(const char *serverReason, const char *clientReason, int flags) {
    if (shutdownEntered)
        return;
    shutdownEntered = true;
    char text[MAX_STRING_CHARS], clientText[MAX_STRING_CHARS];
    V_strncpyz(text, serverReason ? serverReason : "", sizeof(text));
    V_strncpyz(clientText, clientReason ? clientReason : "", sizeof(clientText));
    VM_ForceUnloadOn();
    SV_StopServer(text[0] ? text : "Server quit");
    CL_Shutdown(clientText[0] ? clientText : "Client quit", 1);
    VM_ForceUnloadOff();
    if (flags & SHUTDOWN_IN_SIGNAL)
        return;
    Com_RedirectStop();
    NET_Shutdown();
    Com_CloseLogAndJournal();
    if (!(flags & SHUTDOWN_AFTER_FATAL))
        FS_Teardown(true);
}

void Com_Shutdown(const char *reason, int flags) { Com_ShutdownSaying(reason, reason, flags); }

static void Com_Quit(const char *reason) {
    // A quit from inside an error's reset leaves the files as the error found them.
    Com_Shutdown(reason, Com_ErrorInProgress() ? SHUTDOWN_AFTER_FATAL : 0);
    Sys_QuitProcess();
}

void Com_Quit_f() {
    const char *reason = Cmd_JoinArgs(1);
    if (!Com_ErrorInProgress() && VM_AnyCallUnderWay()) {
        if (!quitDeferred)
            V_strncpyz(quitDeferredReason, reason, sizeof(quitDeferredReason));
        quitDeferred = true;
        return;
    }
    Com_Quit(reason);
}

void Com_RunDeferredQuit() {
    if (int sig = Sys_PendingSignal()) {
        Sys_TakeSignal();
        printf("Received signal %d, exiting...\n", sig);
        fflush(stdout);
        Com_Quit(Com_FormatTemp("Signal caught (%d)", sig));
    }
    if (quitDeferred && !VM_AnyCallUnderWay()) {
        quitDeferred = false;
        Com_Quit(quitDeferredReason);
    }
}

void Com_RestartForGameDir(int checksumFeed, bool restartClient) {
    if (gameRestartActive || !comFullyInitialised)
        return;
    gameRestartActive = true;
    if (restartClient) {
        CL_EndConnection(false);
        CL_StopModules();
        CL_ResetHunk();
    }
    if (Cvar_IntValue("sv_running"))
        SV_StopServer("Game directory changed");
    History_Reset();
    // The teardown closes every handle; the log reopens in the new folder.
    Com_CloseLogAndJournal();
    FS_Teardown(true);
    Cvar_ResetAll(true);
    if (CL_GameDirSwitchPending())
        CL_ApplySystemInfo(0);
    FS_Startup(checksumFeed);
    Com_ExecStartupConfigs();
    if (restartClient)
        CL_StartModulesIfRunning();
    gameRestartActive = false;
}

void Com_GameRestart_f() {
    Cvar_Assign("fs_game", Cmd_ArgAt(1));
    Com_RestartForGameDir(0, true);
}
