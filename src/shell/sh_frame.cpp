// The frame loop: pacing, the wait in the network select, frame time and
// the switch between listen and dedicated mode.
#include "shell/sh_public.h"

#include "client/cl_public.h"
#include "collision/cm_public.h"
#include "network/net_public.h"
#include "platform/sys_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"

#include <algorithm>


static struct {
    cvarEntry_t *maxfps, *maxfpsUnfocused, *yieldCPU, *affinityMask, *fixedtime, *timescale, *cameraMode,
        *speeds, *showtrace, *viewlog, *dedicated, *svRunning;
} frameCvars;

static cvarEntry_t *Com_FrameCvar(const char *name) {
    cvarEntry_t *v = Cvar_Find(name);
    return v ? v : Cvar_Get(name, "0", 0);
}

static void Com_BindFrameCvars() {
    frameCvars.maxfps = Com_FrameCvar("com_maxfps");
    frameCvars.maxfpsUnfocused = Com_FrameCvar("com_maxfpsUnfocused");
    frameCvars.yieldCPU = Com_FrameCvar("com_yieldCPU");
    frameCvars.affinityMask = Com_FrameCvar("com_affinityMask");
    frameCvars.fixedtime = Com_FrameCvar("fixedtime");
    frameCvars.timescale = Com_FrameCvar("timescale");
    frameCvars.cameraMode = Com_FrameCvar("com_cameraMode");
    frameCvars.speeds = Com_FrameCvar("com_speeds");
    frameCvars.showtrace = Com_FrameCvar("com_showtrace");
    frameCvars.viewlog = Com_FrameCvar("viewlog");
    frameCvars.dedicated = Com_FrameCvar("dedicated");
    frameCvars.svRunning = Com_FrameCvar("sv_running");
}

// -- pacing ------------------------------------------------------------------
int Com_MinFrameMsec(int maxfps, int maxfpsUnfocused, bool windowActive) {
    int limit = (!windowActive && maxfpsUnfocused > 0) ? maxfpsUnfocused : maxfps;
    return limit > 0 ? 1000 / limit : 1;
}

int Com_PaceTarget(framePacing_t *p, int minimum) {
    int last = Com_TimeDiff(p->frameEventTime, p->prevFrameEventTime);
    p->paceBias = std::min(p->paceBias + last - minimum, minimum);
    return std::max(minimum - p->paceBias, 0);
}

int Com_FrameMsec(int realMsec, float fixedtime, float timescale, bool cameraMode, bool dedicated, bool svRunning,
                  int *hitch) {
    int msec;
    // Any value of the cvars must give a frame time: the products are taken in double and held to int.
    if (fixedtime > 0) {
        msec = Math_TruncToInt(fixedtime);
    } else if (fixedtime < 0) {
        msec = timescale != 0 ? 1 : Math_TruncToInt(fixedtime);
    } else if (timescale != 0) {
        msec = std::max(Math_TruncToInt((double)realMsec * timescale), 1);
    } else {
        msec = cameraMode ? 0 : realMsec;
    }
    if (hitch)
        *hitch = 0;
    if (!dedicated) {
        msec = std::min(msec, svRunning ? 200 : 5000);
    } else {
        if (svRunning && msec > 500 && hitch)
            *hitch = msec;
        msec = std::min(msec, 5000);
    }
    return msec;
}

static void Com_WaitForFrame(int target) {
    do {
        int remaining = std::max(target - Com_TimeDiff(Com_EventTime(), framePacing.frameEventTime), 0);
        int sleep = remaining;
        if (frameCvars.svRunning->integer)
            sleep = std::min(SV_FlushPendingSends(), remaining);
        if (!appWindowHidden) {
            int y = std::min(frameCvars.yieldCPU->integer, sleep);
            if (y < sleep)
                Com_EventLoop();
            sleep = y;
        }
        NET_WaitForPackets(std::max(sleep * 1000 - 500, 0));
    } while (Com_TimeDiff(Com_EventTime(), framePacing.frameEventTime) < target && !Sys_PendingSignal());
}

// -- the frame ---------------------------------------------------------------
// Each frame, in order: option changes (viewlog, affinity), pacing and the
// wait (queued sends, early events, packets), events and the command buffer,
// the server's fixed steps, a change of `dedicated`, the client, delayed
// packets, then the `com_speeds` and `com_showtrace` reports.
static void Com_RunFrameInner(bool noDelay) {
    Com_RunDeferredQuit();
    if (!frameCvars.dedicated)
        Com_BindFrameCvars();

    if (frameCvars.viewlog->modified) {
        if (!frameCvars.dedicated->integer)
            Sys_SetConsoleWindow(frameCvars.viewlog->integer, 0);
        frameCvars.viewlog->modified = 0;
    }
    if (frameCvars.affinityMask->modified) {
        Com_ApplyAffinityMask();
        frameCvars.affinityMask->modified = 0;
    }

    bool speeds = frameCvars.speeds->integer != 0;
    int t0 = speeds ? Sys_ClockMsec() : 0;

    bool wait = true;
    int target = 0;
    if (frameCvars.dedicated->integer) {
        target = SV_MsecToNextFrame();
        framePacing.paceBias = 0;
        wait = !noDelay;
    } else if (noDelay) {
        framePacing.paceBias = 0;
        wait = false;
    } else {
        int minimum = Com_MinFrameMsec(frameCvars.maxfps->integer, frameCvars.maxfpsUnfocused->integer,
                                       appWindowActive != 0);
        target = Com_PaceTarget(&framePacing, minimum);
    }
    if (wait)
        Com_WaitForFrame(target);

    framePacing.prevFrameEventTime = framePacing.frameEventTime;
    framePacing.frameEventTime = Com_EventLoop();
    int realMsec = Com_TimeDiff(framePacing.frameEventTime, framePacing.prevFrameEventTime);
    Cbuf_Run();

    int hitch = 0;
    int msec = Com_FrameMsec(realMsec, frameCvars.fixedtime->value, frameCvars.timescale->value,
                             frameCvars.cameraMode->integer != 0, frameCvars.dedicated->integer != 0,
                             frameCvars.svRunning->integer != 0, &hitch);
    if (hitch)
        Com_Print("Hitch warning: %i msec frame time\n", hitch);

    int t1 = speeds ? Sys_ClockMsec() : 0;
    // Each figure is this frame's: a part that does not run this frame counts 0.
    frameTimings = {};
    SV_AdvanceFrame(msec);

    if (frameCvars.dedicated->modified) {
        Cvar_Get("dedicated", "0", 0);
        frameCvars.dedicated->modified = 0;
        if (frameCvars.dedicated->integer) {
            CL_Shutdown("", 0);
            CL_ResetHunk();
            Sys_SetConsoleWindow(1, 1);
            SV_InstallDedicatedCommands();
            appWindowHidden = 1;
        } else {
            SV_StopServer("dedicated set to 0");
            SV_UninstallDedicatedCommands();
            CL_InitClient();
            Sys_SetConsoleWindow(frameCvars.viewlog->integer, 0);
            appWindowHidden = 0;
            CL_StartModulesIfRunning();
        }
    }

    bool client = !frameCvars.dedicated->integer;
    int t2 = speeds ? Sys_ClockMsec() : 0, t3 = 0, t4 = 0;
    if (client) {
        Com_EventLoop();
        Cbuf_Run();
        t3 = speeds ? Sys_ClockMsec() : 0;
        CL_RunFrame(msec, realMsec);
        t4 = speeds ? Sys_ClockMsec() : 0;
    }

    NET_ReleaseDelayedPackets();

    // A dedicated server has no client part to time: its line shows what was measured.
    if (speeds && client) {
        Com_Print("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", frameCount, t4 - t1,
                  t2 - t1 - frameTimings.gameMsec, (t1 - t0) + (t3 - t2),
                  t4 - t3 - frameTimings.rendererFrontMsec - frameTimings.rendererBackMsec, frameTimings.gameMsec,
                  frameTimings.rendererFrontMsec, frameTimings.rendererBackMsec);
    } else if (speeds) {
        Com_Print("frame:%i all:%3i sv:%3i ev:%3i gm:%3i\n", frameCount, t2 - t1, t2 - t1 - frameTimings.gameMsec,
                  t1 - t0, frameTimings.gameMsec);
    }
    if (frameCvars.showtrace->integer) {
        Com_Print("%4i traces  (%ib %ip) %4i points\n", statTraces, statBrushTraces, statPatchTraces,
                  statPointLookups);
        statTraces = statBrushTraces = statPatchTraces = statPointLookups = 0;
    }
    frameCount++;
}

void Com_RunFrame(bool noDelay) {
    // Every module call of the last frame returned or was unwound by its error.
    Com_Assert(!VM_AnyCallUnderWay());
    try {
        Com_RunFrameInner(noDelay);
    } catch (const comAbort_t &) {
        // The error has been reported and the engine reset; the next frame starts clean.
    }
}

// Cvar records are recreated by a cvar restart in tests; forget the cached ones.
void Com_ForgetFrameCvars() { frameCvars = {}; }
