// The client-game host: the module's start and stop for each gamestate, its console commands and frames,
// the server time it sees, configstring changes it fetches and the native module's call packing.
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_console.h"
#include "client/cl_demo.h"
#include "client/cl_frame.h"
#include "client/cl_hud.h"
#include "client/cl_input.h"
#include "client/cl_keyevents.h"
#include "client/cl_main.h"
#include "client/cl_modcalls.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_state.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"
#include "sound/snd_public.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Runs the client-game module for a gamestate and keeps the clock it sees. Starting creates the
// module, calls its start entry between two phase requests and notes the time; stopping shuts it
// down, then frees the brush polygons and its files and sounds. In each frame CL_SetCGameTime
// waits for a first usable snapshot, then adds a slowly corrected offset to the client's clock; in
// a demo it also reads records until the newest snapshot lies ahead of that time. The remaining
// code rebuilds the configstring store after a change and gives bounded views of a bytecode
// module's data.
clientGame_t clientGame;

void CL_ForgetClientGame() { memset(&clientGame, 0, sizeof(clientGame)); }

vmSlot_t *cgameModule;
// Where the module's next command text goes in the command buffer. Each addition returns the new
// position, so texts added one after another keep their order; it starts again at 0 after each
// console command.
int cgameCommandCursor;
cgameCvars_t cgCvars;

// Falls back on a lookup by name when the cvar pointer has not been set.
static float CL_CvarFloat(const cvarEntry_t *v, const char *name) { return v ? v->value : Cvar_FloatValue(name); }
static int CL_CvarInt(const cvarEntry_t *v, const char *name) { return v ? v->integer : Cvar_IntValue(name); }

// -- start and stop ------------------------------------------------------------------

void CL_InitCGame() {
    cgameCommandCursor = 0;
    int t0 = Sys_ClockMsec();
    Con_CloseNow();
    const char *map = Info_ValueForKey(CL_ConfigString(CONFIG_SERVERINFO), "mapname");
    Com_MapFilePath(clientGame.mapName, sizeof(clientGame.mapName), map);
    Com_sprintf(clientGame.hudMapName, sizeof(clientGame.hudMapName), "%s", map);
    if (re.setCGameActive)
        re.setCGameActive(1);
    int mode = CL_ModRunMode(VM_SLOT_CGAME, "vm_cgame");
    cgameModule = VM_Create(VM_SLOT_CGAME, CL_CGameTrapDispatch, nullptr, mode);
    if (!cgameModule)
        VM_RaiseCreateFailure(VM_SLOT_CGAME, !CL_ModulesPure());
    CL_PhaseRequest(CONNEV_CGAME_LOADING);
    // Passes the module the points it starts from: the current message, the last command already
    // delivered and its client number.
    VM_Call(cgameModule, 3, CGENTRY_START, clientChannel.serverMessageSequence, clientChannel.lastDeliveredCommand,
            clientParse.clientNum);
    // Runs after the start call, so values the module set while starting are reset as well. Demos
    // and servers with cheats keep theirs.
    if (!clientDemo.demoPlaying && !serverCheats)
        Cvar_ResetCheatVars();
    CL_PhaseRequest(CONNEV_CGAME_READY);
    Com_Print("CL_InitCGame: %5.2f seconds\n", (double)(Sys_ClockMsec() - t0) / 1000.0);
    if (re.endLoading)
        re.endLoading();
    if (!Sys_IsMemoryLow())
        Com_TouchMemory();
    Con_ForgetNotify();
    CL_MarkCGameMapStart();
}

cgameHost_t cgameHost;

void CL_ForgetCGameHost() { memset(&cgameHost, 0, sizeof(cgameHost)); }

void CL_StartCGame() {
    // Set before the start itself, so it also reads 1 while the module is loading. CL_StopCGame
    // clears it even when no module was created.
    cgameHost.started = 1;
    CL_InitCGame();
}

void CL_MarkCGameMapStart() { cgameHost.startTime = Sys_ClockMsec(); }

static bool cgameStopping;

void CL_StopCGame() {
    // The key catcher and the started flag are cleared before the module test, so a start that
    // failed halfway is tidied up too.
    Key_SetCatcherMask(Key_CatcherMask() & ~INPUT_TO_CGAME);
    cgameHost.started = 0;
    if (!cgameModule)
        return;
    if (re.setCGameActive)
        re.setCGameActive(0);
    // The module goes first and what it held is released afterwards. If the stop reports false,
    // the polygons, files and sounds are left alone.
    if (!CL_ModStop(&cgameModule, &cgameStopping, CGENTRY_STOP))
        return;
    CL_FreeBrushVis();
    FS_ModuleCloseAll(FS_OWNER_CGAME);
    S_ReleaseModuleSounds(SND_OWNER_CGAME);
}

bool CL_CGameInCall() { return cgameModule && cgameModule->callLevel > 0; }

bool CL_CGameConsoleCommand() {
    if (!cgameModule)
        return false;
    int64_t r = VM_Call(cgameModule, 0, CGENTRY_COMMAND);
    cgameCommandCursor = 0;
    return r != 0;
}

// Needs a loaded module. The time passed is the one CL_SetCGameTime left, so that has to run
// earlier in the frame.
void CL_CGameDrawFrame(int stereo) {
    VM_Call(cgameModule, 3, CGENTRY_FRAME, clientGame.serverTime, stereo, clientDemo.demoPlaying);
}

void CL_CGameMouse(int dx, int dy) {
    if (cgameModule)
        VM_Call(cgameModule, 2, CGENTRY_MOUSE, dx, dy);
}

// -- the server time the module sees -----------------------------------------------------

int CL_MedianPingNudge(float autoNudge) {
    // One place for each snapshot of the ring, so the count cannot outgrow the array.
    int pings[PACKET_BACKUP];
    int count = 0;
    for (const clSnapshot_t &s : cl.snapshots)
        if (s.ping >= 1 && s.ping <= 998)
            pings[count++] = s.ping;
    std::sort(pings, pings + count);
    float median = 0;
    if (count & 1)
        median = (float)pings[count / 2];
    else if (count)
        median = (float)(pings[count / 2 - 1] + pings[count / 2]) * 0.5f;
    // The result is negative, and the caller subtracts it, which moves the module's time forward.
    // Pings of 40, 50, 60 and 70 have the median 55; with a factor of 0.5 that is 27.5, rounded to
    // 28 and returned as -28. With no usable ping the result is 0.
    return -(int)(autoNudge * median + 0.5f);
}

// Server times come from the server and may sit anywhere in the 32-bit range: the offset arithmetic wraps
// as the clock does.
static int CL_WrapSum(int a, int b) { return (int)((uint32_t)a + (uint32_t)b); }

static void CL_AdjustTimeOffset() {
    // The offset that would put the client's clock exactly on the new snapshot; the next line
    // measures how far the current offset is from it.
    int d = Com_TimeDiff(cl.snap.serverTime, clientClock.elapsedMsec);
    int away = Com_TimeDiff(d, clientGame.serverTimeOffset);
    // Taken in 64 bits, as the magnitude of the lowest int does not fit in an int.
    int64_t diff = std::llabs((int64_t)away);
    bool show = CL_CvarInt(cgCvars.showTimeDelta, "cl_showTimeDelta") != 0;
    // More than 500 ms off jumps straight to the snapshot, and previousServerTime follows so that
    // the clamp in CL_SetCGameTime does not hold the old time.
    if (diff > 500) {
        clientGame.serverTimeOffset = d;
        clientGame.serverTime = clientGame.previousServerTime = cl.snap.serverTime;
        if (show)
            Com_Print("<RESET> ");
    } else if (diff > 100) {
        if (show)
            Com_Print("<FAST> ");
        // Closes half the gap with each snapshot: an offset of 1000 that should be 1300 becomes
        // 1150.
        clientGame.serverTimeOffset = CL_WrapSum(clientGame.serverTimeOffset, away >> 1);
    } else {
        float scale = CL_CvarFloat(cgCvars.timescale, "timescale");
        if (scale == 0.0f || scale == 1.0f) {
            // Small errors drift: back 2 ms if a frame since the last adjustment came close to or
            // past the newest snapshot, otherwise forward 1 ms. The time so hovers near the newest
            // snapshot.
            if (clientGame.extrapolating) {
                clientGame.extrapolating = 0;
                clientGame.serverTimeOffset = CL_WrapSum(clientGame.serverTimeOffset, -2);
            } else {
                clientGame.serverTimeOffset = CL_WrapSum(clientGame.serverTimeOffset, 1);
            }
        }
    }
    if (show)
        Com_Print("%i ", clientGame.serverTimeOffset);
}

static bool CL_FirstSnapshot() {
    cl.newSnapshots = 0;
    // The new-snapshot flag is already cleared, so the caller waits for another one.
    if (cl.snap.snapshotFlags & SNAPSHOT_NOT_INGAME)
        return false;
    CL_PhaseRequest(CONNEV_FIRST_SNAPSHOT);
    CL_ForgetSavedGameDir();
    clientGame.previousServerTime = cl.snap.serverTime;
    // A time demo's frames go on counting over every level of the demo: each level's 50 ms a frame start
    // at its own first snapshot.
    clientDemo.timeDemoOriginTime =
        CL_WrapSum(cl.snap.serverTime, (int)(0u - (uint32_t)clientDemo.timeDemoFrames * 50u));
    // Puts the module's clock on the snapshot's own time to begin with, before any nudge.
    clientGame.serverTimeOffset = Com_TimeDiff(cl.snap.serverTime, clientClock.elapsedMsec);
    const char *action = cgCvars.activeAction ? cgCvars.activeAction->string : Cvar_StringValue("activeAction");
    // The action runs once; emptying the cvar keeps it from running again at the next first
    // snapshot.
    if (action && action[0]) {
        Cbuf_AddText(action);
        Cbuf_AddText("\n");
        Cvar_Store("activeAction", "", true);
    }
    Sys_FirstSnapshotHook();
    return true;
}

void CL_SetCGameTime() {
    if (clientPhase.state != PHASE_READY && clientPhase.state != PHASE_INGAME)
        return;
    if (clientPhase.state == PHASE_READY) {
        if (clientDemo.demoPlaying) {
            if (!clientDemo.demoFirstFrameSkipped) {
                clientDemo.demoFirstFrameSkipped = 1;
                return;
            }
            // On to the first snapshot, a bounded number of records a frame.
            for (int n = 0; n < DEMO_RECORDS_PER_FRAME && !cl.newSnapshots && clientPhase.state == PHASE_READY; n++)
                CL_ReadNextDemoMessage();
        }
        // Reading demo records can itself change the phase, so it is tested again here.
        if (!cl.newSnapshots || clientPhase.state != PHASE_READY)
            return;
        if (!CL_FirstSnapshot())
            return;
    }
    if (!cl.snap.valid)
        Com_RaiseError(ERROR_DROP, "CL_SetCGameTime: !cl.snap.valid");
    // A paused local server sends the clock nowhere, so the module's time stays where it is.
    if (Cvar_IntValue("sv_paused") && (clCvars.paused ? clCvars.paused->integer || clCvars.paused->modified : 0) &&
        Cvar_IntValue("sv_running"))
        return;
    if (cl.snap.serverTime < clientGame.oldFrameServerTime)
        Com_RaiseError(ERROR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
    clientGame.oldFrameServerTime = cl.snap.serverTime;
    bool demo = clientDemo.demoPlaying != 0;
    float scale = CL_CvarFloat(cgCvars.timescale, "timescale");
    if (demo && scale == 0.0f) {
        // The clock has advanced by frameMsec, so taking the same amount off the offset leaves
        // their sum unchanged and the picture frozen.
        clientGame.serverTimeOffset = CL_WrapSum(clientGame.serverTimeOffset, -clientClock.frameMsec);
        cl.newSnapshots = 0;
    } else {
        float autoNudge = CL_CvarFloat(cgCvars.autoNudge, "cl_autoNudge");
        int nudge = autoNudge == 0.0f ? CL_CvarInt(cgCvars.timeNudge, "cl_timeNudge") : CL_MedianPingNudge(autoNudge);
        // With 5000 ms elapsed and an offset of 1000, t is 6000; a nudge of 20 makes the module's
        // time 5980.
        int t = CL_WrapSum(clientClock.elapsedMsec, clientGame.serverTimeOffset);
        clientGame.serverTime = CL_WrapSum(t, -nudge);
        // A changed nudge or a smaller offset could turn time back; it stands still instead until
        // the clock catches up.
        if (clientGame.serverTime < clientGame.previousServerTime)
            clientGame.serverTime = clientGame.previousServerTime;
        clientGame.previousServerTime = clientGame.serverTime;
        // Uses the time without the nudge, so the nudge does not feed back into the drift of the
        // offset.
        if (Com_TimeDiff(t, cl.snap.serverTime) >= -5)
            clientGame.extrapolating = 1;
        if (cl.newSnapshots) {
            cl.newSnapshots = 0;
            if (!demo)
                CL_AdjustTimeOffset();
        }
    }
    if (!demo)
        return;
    if (CL_CvarInt(cgCvars.timedemo, "timedemo")) {
        if (!clientDemo.timeDemoStart)
            clientDemo.timeDemoStart = Sys_ClockMsec();
        // A time demo ignores the clock and steps 50 ms a frame: an origin of 10000 gives 10050
        // for the first frame, however long it took to draw.
        clientDemo.timeDemoFrames++;
        clientGame.serverTime =
            CL_WrapSum(clientDemo.timeDemoOriginTime, (int)((uint32_t)clientDemo.timeDemoFrames * 50u));
    }
    // Bounded: records that bring no snapshot (empty ones) must not hold the frame up.
    for (int n = 0; n < DEMO_RECORDS_PER_FRAME && clientGame.serverTime >= cl.snap.serverTime; n++) {
        CL_ReadNextDemoMessage();
        // A record may end the demo or begin another level, after which the snapshot must not be
        // compared any more.
        if (clientPhase.state != PHASE_INGAME)
            return;
    }
}

// -- configstring changes --------------------------------------------------------------

void CL_ConfigstringModified() {
    const char *who = "CL_ConfigstringModified";
    long index = strtol(Cmd_ArgAt(1), nullptr, 10);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERROR_DROP, "%s: bad configstring index %i", who, (int)index);
    // The joined arguments live in a shared buffer that the rebuild below does not touch.
    const char *text = Cmd_JoinArgs(2);
    if (!strcmp(cl.gameState.text + cl.gameState.offsets[index], text))
        return;
    static configStore_t old;
    // The unchanged strings are read from this copy while the live store is wiped and packed again
    // without gaps.
    old = cl.gameState;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    // Byte 0 stays a terminator, so an offset of 0 means an empty string and needs no room of its
    // own.
    cl.gameState.used = 1;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *s = i == index ? text : old.text + old.offsets[i];
        if (!s[0])
            continue;
        int length = (int)strlen(s);
        if (cl.gameState.used + length + 1 > MAX_GAMESTATE_CHARS)
            Com_RaiseError(ERROR_DROP, "%s: MAX_GAMESTATE_CHARS exceeded", who);
        cl.gameState.offsets[i] = cl.gameState.used;
        memcpy(cl.gameState.text + cl.gameState.used, s, (size_t)length + 1);
        cl.gameState.used += length + 1;
    }
    // Waits until the store is whole again, so the new system info is what gets applied.
    if (index == CONFIG_SYSTEMINFO)
        CL_ApplySystemInfo(0);
}

// -- native modules and the movement HUD -------------------------------------------------

void CL_CurrentUserCmd(userCommand_t *out) { *out = clientInput.cmds[clientInput.cmdNumber & (CMD_BACKUP - 1)]; }

// The fixed addresses mean something only inside a bytecode module's segment: a native module has none,
// and a segment too small to hold the whole record (masking would land the address anywhere) has none.
const uint8_t *CL_CGameDataPeek(uint32_t address, uint32_t size) {
    if (!cgameModule || cgameModule->entryPoint || !cgameModule->dataBase)
        return nullptr;
    // As the system calls' range test: the sum stays at or below the mask.
    if ((uint64_t)address + size > (uint64_t)cgameModule->dataMask)
        return nullptr;
    return cgameModule->dataBase + address;
}

// Null whenever the view of the module's data is, so callers have to test the result.
const playerState *CL_CGamePlayerStatePeek() {
    return (const playerState *)CL_CGameDataPeek(CGAME_PLAYERSTATE_ADDRESS, sizeof(playerState));
}
