// The client's share of one engine frame.
#include "client/cl_cgame.h"
#include "client/cl_cin.h"
#include "client/cl_commands.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_main.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_screen.h"
#include "client/cl_ui.h"
#include "client/cl_video.h"

#include "sound/snd_public.h"

#include <cstring>

clientClock_t clientClock;

void CL_CountFrame() { clientClock.frameCount++; }
void CL_RestartClock() { clientClock.elapsedMsec = 0; }
void CL_ForgetClock() { memset(&clientClock, 0, sizeof(clientClock)); }

static int timeoutStrikes;     // frames in a row past cl_timeout, for one gamestate
static float videoFrameCarry;  // the capture's share of a frame left over, for one connection

void CL_ForgetTimeouts() { timeoutStrikes = 0; }
void CL_ForgetCaptureCarry() { videoFrameCarry = 0.0f; }

bool CL_GamePaused() { return clCvars.paused && (clCvars.paused->integer || clCvars.paused->modified); }

static void CL_CheckUserinfo() {
    if (clientPhase.state <= PHASE_CHALLENGE || CL_GamePaused() || !(cvarChangedFlags & CVAR_TO_USERINFO))
        return;
    cvarChangedFlags &= ~CVAR_TO_USERINFO;
    bool truncated = false;
    const char *info = Cvar_InfoText(CVAR_TO_USERINFO, &truncated);
    if (strlen(info) > 1011 || truncated)
        Com_Print("^3WARNING: oversize userinfo, you might be not able to play on remote server!\n");
    CL_QueueReliableCommand(Com_FormatTemp("userinfo \"%s\"", info), false);
}

// A server silent for longer than cl_timeout is left on the sixth late frame in a row,
// so one long frame (a hitch, a loading pause) does not disconnect.
static void CL_CheckTimeout() {
    if (clientDemo.demoPlaying)
        return;
    if ((CL_GamePaused() && Cvar_IntValue("sv_paused")) || clientPhase.state == PHASE_MOVIE || clientPhase.state < PHASE_LINKED) {
        timeoutStrikes = 0;
        return;
    }
    if (clientClock.elapsedMsec - clientConnection.lastReceiveTime > clCvars.timeout->integer * 1000) {
        if (++timeoutStrikes > 5) {
            Com_Print("\nServer connection timed out.\n");
            Cvar_Assign("com_errorMessage", "Server connection timed out.");
            if (!CL_EndConnection(false)) {
                CL_StopModules();
                CL_ResetHunk();
                if (clCvars.running->integer)
                    CL_StartModules();
            }
            if (uiModule)
                CL_UIOpenMenu(1);
        }
        return;
    }
    timeoutStrikes = 0;
}

void CL_RunFrame(int msec, int realMsec) {
    // The download object's transfer runs first, even without a running client.
    if (Com_DL_IsActive(&clDownload))
        Com_DL_DriveTransfer(&clDownload);
    if (!clCvars.running || !clCvars.running->integer)
        return;
    clientClock.realFrameMsec = realMsec;
    if (CL_cURL_Running()) {
        CL_cURL_DriveTransfer();
        if (clientDownloads.httpDisconnected) {
            // The server link was given up for the transfer: only screen, sound and console run.
            clientClock.elapsedMsec += msec;
            clientClock.frameCount++;
            clientClock.frameMsec = msec;
            SCR_UpdateScreen();
            S_CallFrameUpdate(realMsec);
            Con_AdvanceSlide();
            return;
        }
    }
    if (clientPhase.state == PHASE_OFFLINE && !(Key_CatcherMask() & INPUT_TO_UI) && !CL_LocalServerRunning() && uiModule) {
        S_CallStopAll();
        CL_UIOpenMenu(1);
    }
    if (CL_IsCapturingVideo() && msec && (clientPhase.state == PHASE_INGAME || clCvars.forceavidemo->integer)) {
        float carry = videoFrameCarry;
        int fixed = CL_VideoFrameMsec(Cvar_Find("timescale") ? Cvar_Find("timescale")->value : 1.0f,
                                      CL_VideoFrameRate(), &carry);
        CL_RequestVideoFrame();
        videoFrameCarry = carry;
        msec = realMsec = fixed;
    }
    CL_AutoRecordDemo();
    clientClock.elapsedMsec += msec;
    clientClock.frameMsec = msec;
    if (const cvarEntry_t *timegraph = Cvar_Find("timegraph"); timegraph && timegraph->integer)
        SCR_PushGraphValue((float)msec * 0.25f);
    CL_CheckUserinfo();
    CL_CheckTimeout();
    CL_SendCommands();
    CL_ResendConnect();
    CL_RconFrame();
    CL_ContinueDemoLoad();
    CL_SetCGameTime();
    clientClock.frameCount++;
    SCR_UpdateScreen();
    S_CallFrameUpdate(realMsec);
    CIN_RunFrames();
    Con_AdvanceSlide();
}
