// Configuration files, quit and restarts (first cut).
#include "common.h"

#include "client/cl_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"

// Ends the program in a fixed order: server, client, log and journal, file system, and last the
// process itself.
void Com_WriteSettings() {}

void Com_Quit_f() {
    // While an error is being handled the teardown is skipped and only the process ends.
    if (!Com_ErrorInProgress()) {
        VM_ForceUnloadOn();
        SV_StopServer("Server quit");
        CL_Shutdown("Client quit", 1);
        VM_ForceUnloadOff();
        Com_CloseLogAndJournal();
        FS_Teardown(true);
    }
    Sys_QuitProcess();
}

void Com_WriteConfig_f() { Com_Print("writeconfig: not available yet\n"); }
void Com_GameRestart_f() {}
void Com_WriteConfigCompleter(const char *, int) {}
