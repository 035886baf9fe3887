// What follows a gamestate: the check for missing packages and the UDP
// download blocks. Until downloads exist nothing is ever missing, so the
// check finishes at once and loading begins.
#include "client/cl_local.h"

#include "filesystem/fs_public.h"

void CL_BeginDownloadCheck() { CL_FinishDownloads(); }

void CL_FinishDownloads() {
    cls.state = PHASE_LOADING;
    Com_EventLoop();
    if (cls.state != PHASE_LOADING)
        return; // a new gamestate took over
    CL_StopModules();
    CL_ResetHunk();
    CL_StartModules();
    cls.cgameStarted = 1;
    CL_InitCGame();
    if (!clientLink.demoPlaying)
        Cmd_AddCommand("callvote", nullptr);
    if (pureServer && !clientLink.demoPlaying)
        CL_SendPureAnswer();
    CL_SendPacketNow();
    CL_SendPacketNow();
    CL_SendPacketNow();
}

void CL_SendPureAnswer() {
    char prefix[32];
    int n = Com_sprintf(prefix, sizeof(prefix), "cp %d ", cl.serverId);
    CL_QueueReliableCommand(Com_FormatTemp("%s%s", prefix, FS_PureChecksumString(1022 - n)), false);
}

void CL_ParseDownload(msg_t *) {
    if (!clientLink.downloadTempName[0]) {
        Com_Print("Server sending download, but no download was requested\n");
        CL_QueueReliableCommand("stopdl", false);
        return;
    }
}
