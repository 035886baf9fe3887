// The server's share of the engine frame: how long it may sleep, what it sends while waiting, and
// the fixed game steps with pings, time-outs and snapshots; restarts of the current map.
#include "server/sv_services.h"

#include "platform/sys_public.h"

#include <climits>
#include <cstring>

namespace {

constexpr int DEFAULT_FPS = 20;                 // when sv_fps is not usable
constexpr int DOWNLOAD_BLOCK_BYTES = 1024;      // what one download message carries, for pacing
constexpr int PING_UNKNOWN = 999;               // not in the world, or no acknowledged frame; also the cap
constexpr int FIRST_PACKET_WAIT_MSEC = 4000;    // a connect never followed by a packet is freed after this
constexpr int TIMEOUT_FRAMES = 5;               // frames past sv_timeout tolerated before the drop
constexpr int TIME_WRAP_LEVEL_TIME = 0x78000000; // level time that restarts the map before it wraps
constexpr int IDLE_RESTART_LEVEL_TIME = 12 * 60 * 60 * 1000; // an empty server restarts its map after 12 h
constexpr int LEVEL_TIME_RESET_LIMIT = 0x40000000; // with sv_levelTimeReset, no idle restart below this

int sv_dlPacingTime; // Sys_ClockMsec before which no more download blocks go out

int SV_FrameMsec(int fps, float scale) { return Math_TruncToInt((double)(1000 / fps) * scale); }

} // namespace

int SV_MsecToNextFrame() {
    if (!sv_fps)
        return 1;
    float fps = sv_fps->value > 0 ? sv_fps->value : 1.0f;
    int left = (int)(1000.0f / fps) - serverLevel.timeResidual;
    return left < 0 ? 0 : left;
}

int SV_FlushPendingSends() {
    if (!svs.clients)
        return INT_MAX;
    int r = SV_NextPendingSendTime();
    if (r < 0)
        r = INT_MAX;
    int rate = sv_dlRate ? sv_dlRate->integer : 0;
    if (rate <= 0)
        return SV_SendDownloads() ? 0 : r;
    int start = Sys_ClockMsec();
    int wait = Com_TimeDiff(sv_dlPacingTime, start);
    if (wait > 0)
        return wait + 1 < r ? wait + 1 : r;
    int n = SV_SendDownloads();
    if (!n)
        return r;
    int t = (int)((int64_t)n * DOWNLOAD_BLOCK_BYTES * 1000 / ((int64_t)rate * 1024));
    int now = Sys_ClockMsec();
    int e = Com_TimeDiff(now, start);
    if (e + 1 < t) {
        sv_dlPacingTime = start + t;
        return t - e < r ? t - e : r;
    }
    sv_dlPacingTime = now + 1;
    return r < 2 ? r : 2;
}

void SV_RestartCurrentMap(const char *reason) {
    serverLevel.restartTime = 0;
    serverLevel.time = 0;
    char map[MAX_VPATH];
    V_strncpyz(map, Cvar_StringValue("mapname"), sizeof(map));
    for (int i = 0; i < SV_MaxClients(); i++) {
        if (svs.clients[i].state >= CS_CONNECTED) {
            SV_StopServer(reason);
            break;
        }
    }
    char line[MAX_VPATH + 8];
    Com_sprintf(line, sizeof(line), "map %s\n", map);
    Cbuf_AddText(line);
}

static bool SV_HumanPresent() {
    for (int i = 0; i < SV_MaxClients(); i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE && cl->netchan.remoteAddress.type != ADDR_BOT)
            return true;
    }
    return false;
}

static int SV_SlotPing(const clientSlot_t *cl) {
    if (cl->state != CS_ACTIVE || !cl->gentity)
        return PING_UNKNOWN;
    if (cl->netchan.remoteAddress.type == ADDR_BOT)
        return 0;
    int total = 0, count = 0;
    for (const clientFrame_t &f : cl->frames) {
        if (!f.messageAcked)
            continue;
        total += f.messageAcked - f.messageSent;
        count++;
    }
    if (!count)
        return PING_UNKNOWN;
    int ping = total / count;
    return ping > PING_UNKNOWN ? PING_UNKNOWN : ping;
}

// The game reads every client's ping from its player state, whether that client plays or not.
static void SV_CalcPings() {
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        cl->ping = SV_SlotPing(cl);
        if (playerState *ps = SV_GameClientState(i))
            ps->ping = cl->ping;
    }
}

// Bots get no exemption: the bot command path refreshes their last packet time.
static void SV_CheckTimeouts() {
    int dropTime = svs.time - (sv_timeout ? sv_timeout->integer : 200) * 1000;
    int zombieTime = svs.time - (sv_zombietime ? sv_zombietime->integer : 2) * 1000;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        if (Com_TimeDiff(cl->lastPacketTime, svs.time) > 0)
            cl->lastPacketTime = svs.time;
        if (cl->state == CS_ZOMBIE) {
            if (Com_TimeDiff(cl->lastPacketTime, zombieTime) < 0) {
                Com_DevPrint("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
                cl->state = CS_FREE;
            }
            continue;
        }
        if (cl->awaitingFirstPacket && Com_TimeDiff(svs.time, cl->lastPacketTime) > FIRST_PACKET_WAIT_MSEC) {
            SV_RatePenalise(&cl->netchan.remoteAddress);
            SV_DisconnectClient(cl, nullptr);
            cl->state = CS_FREE;
            continue;
        }
        if (Com_TimeDiff(cl->lastPacketTime, dropTime) < 0) {
            if (++cl->timeoutCount > TIMEOUT_FRAMES) {
                SV_DisconnectClient(cl, "timed out");
                cl->state = CS_FREE;
            }
        } else {
            cl->timeoutCount = 0;
        }
    }
}

// While cl_paused is set on a listen server with at most one human, the server holds still.
static bool SV_HoldForPause() {
    if (!Cvar_RefInt(&svCoreCvars.clientPaused))
        return false;
    int humans = 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        humans += svs.clients[i].state >= CS_CONNECTED && svs.clients[i].netchan.remoteAddress.type != ADDR_BOT;
    if (humans <= 1) {
        if (!Cvar_RefInt(&svCoreCvars.paused))
            Cvar_Store("sv_paused", "1", true);
        return true;
    }
    if (Cvar_RefInt(&svCoreCvars.paused))
        Cvar_Store("sv_paused", "0", true);
    return false;
}

// The map restarts before the level time can wrap, and on an empty server after 12 hours.
static bool SV_RestartForLevelTime() {
    if (serverLevel.time > TIME_WRAP_LEVEL_TIME) {
        SV_RestartCurrentMap("Restarting server due to time wrapping");
        return true;
    }
    bool resetAllowed = sv_levelTimeReset && sv_levelTimeReset->integer && serverLevel.time <= LEVEL_TIME_RESET_LIMIT;
    if (serverLevel.time > IDLE_RESTART_LEVEL_TIME && !resetAllowed && !SV_HumanPresent()) {
        SV_RestartCurrentMap("Restarting server");
        return true;
    }
    return false;
}

// One server frame; msec is the time since the last call. On every call, in this order:
//   - clamps the client rates after a change of sv_minRate, sv_maxRate, sv_lanForceRate or sv_fps;
//   - stops the server when sv_killserver is set; does nothing more without a map;
//   - holds still while paused (SV_HoldForPause);
//   - restarts the map when the level time nears its wrap, or after 12 idle hours;
//   - starts a map restart whose moment has come (map_restart with a delay);
//   - refreshes the server and system info configstrings when one of their cvars changed;
//   - computes every slot's ping from its last 32 acknowledged frames;
//   - runs the bot frame (a listen server does it first, with the time the game frames reach);
//   - runs one game frame for each whole 1000 / sv_fps ms (scaled by timescale) of accumulated time;
//   - drops silent clients (sv_timeout s plus 5 frames), frees zombies (sv_zombietime s) and slots that
//     sent nothing within 4 s of their connect;
//   - sends the snapshots that are due (each slot every 1000 / its snaps ms);
//   - sends heartbeats on a public server (every 300 s; sv_master.cpp).
void SV_AdvanceFrame(int msec) {
    if (Cvar_GroupChanged(2))
        SV_ClampRates();
    if (sv_killserver && sv_killserver->integer) {
        SV_StopServer("Server was killed");
        Cvar_Store("sv_killserver", "0", true);
        return;
    }
    // Without a map the frame loop's own wait on input and packets does the sleeping.
    if (!Cvar_RefInt(&svCoreCvars.running))
        return;
    SV_DropOverflowedClients(); // what an error in the middle of a drop left marked
    if (SV_HoldForPause())
        return;
    int fps = sv_fps && sv_fps->integer > 0 ? sv_fps->integer : DEFAULT_FPS;
    const cvarEntry_t *ts = Cvar_Ref(&svCoreCvars.timescale);
    int frame = SV_FrameMsec(fps, ts ? ts->value : 1.0f);
    if (frame <= 0) {
        char text[32];
        Com_sprintf(text, sizeof(text), "%f", (float)fps / 1000.0f);
        Cvar_Store("timescale", text, true);
        Com_DevPrint("timescale adjusted to %f\n", (float)fps / 1000.0f);
        frame = 1;
    }
    serverLevel.timeResidual += msec < 0 ? 0 : msec;
    bool dedicated = Cvar_RefInt(&svCoreCvars.dedicated) != 0;
    if (!dedicated)
        SV_RunBotFrame(serverLevel.time + msec);

    if (SV_RestartForLevelTime())
        return;
    if (serverLevel.restartTime && serverLevel.time >= serverLevel.restartTime) {
        serverLevel.restartTime = 0;
        Cbuf_AddText("map_restart 0\n");
        return;
    }
    if (cvarChangedFlags & CVAR_TO_SERVERINFO) {
        SV_SetConfigstring(CONFIG_SERVERINFO, Cvar_InfoText(CVAR_TO_SERVERINFO, nullptr));
        cvarChangedFlags &= ~CVAR_TO_SERVERINFO;
    }
    if (cvarChangedFlags & CVAR_TO_SYSTEMINFO) {
        SV_SetConfigstring(CONFIG_SYSTEMINFO, Cvar_InfoTextBig(CVAR_TO_SYSTEMINFO, nullptr));
        cvarChangedFlags &= ~CVAR_TO_SYSTEMINFO;
    }
    int started = Cvar_RefInt(&svCoreCvars.speeds) ? Sys_ClockMsec() : 0;
    SV_CalcPings();
    if (dedicated)
        SV_RunBotFrame(serverLevel.time);
    while (serverLevel.timeResidual >= frame && gvm) {
        serverLevel.timeResidual -= frame;
        svs.time += frame;
        serverLevel.time += frame;
        VM_Call(gvm, 1, GAMEENTRY_FRAME, serverLevel.time);
    }
    if (started)
        frameTimings.gameMsec = Sys_ClockMsec() - started;
    SV_CheckTimeouts();
    SV_EndSnapshotFrame();
    SV_SendSnapshots();
    SV_SendHeartbeats();
}
