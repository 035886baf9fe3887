// The server's share of the engine frame: how long it may sleep, what it sends while waiting, and
// the fixed game steps with pings, time-outs and snapshots; restarts of the current map.
#include "server/sv_services.h"

#include "platform/sys_public.h"

#include <climits>
#include <cstring>

int SV_MsecToNextFrame() {
    if (!sv_fps)
        return 1;
    float fps = sv_fps->value > 0 ? sv_fps->value : 1.0f;
    int left = (int)(1000.0f / fps) - serverLevel.timeResidual;
    return left < 0 ? 0 : left;
}

static int sv_dlPacingTime; // Sys_ClockMsec before which no more download blocks go out

int SV_FlushPendingSends() {
    if (!svs.clients)
        return INT_MAX;
    int r = SV_NextPendingSendTime();
    if (r < 0)
        r = INT_MAX;
    int rate = Cvar_IntValue("sv_dlRate");
    if (rate <= 0)
        return SV_SendDownloads() ? 0 : r;
    int start = Sys_ClockMsec();
    int wait = Com_TimeDiff(sv_dlPacingTime, start);
    if (wait > 0)
        return wait + 1 < r ? wait + 1 : r;
    int n = SV_SendDownloads();
    if (!n)
        return r;
    int t = (int)((int64_t)n * 1024000 / ((int64_t)rate * 1024));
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

static void SV_CalcPings() {
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        int ping = 999;
        if (cl->state == CS_ACTIVE && cl->gentity) {
            if (cl->netchan.remoteAddress.type == ADDR_BOT) {
                ping = 0;
            } else {
                int total = 0, count = 0;
                for (const clientFrame_t &f : cl->frames) {
                    if (!f.messageAcked)
                        continue;
                    total += f.messageAcked - f.messageSent;
                    count++;
                }
                if (count) {
                    ping = total / count;
                    if (ping > 999)
                        ping = 999;
                }
            }
        }
        cl->ping = ping;
        if (cl->state == CS_ACTIVE && cl->gentity)
            if (playerState *ps = SV_GameClientState(i))
                ps->ping = ping;
    }
}

static void SV_CheckTimeouts() {
    const cvarEntry_t *timeout = Cvar_Find("sv_timeout");
    const cvarEntry_t *zombie = Cvar_Find("sv_zombietime");
    int dropTime = svs.time - (timeout ? timeout->integer : 200) * 1000;
    int zombieTime = svs.time - (zombie ? zombie->integer : 2) * 1000;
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
        if (cl->awaitingFirstPacket && cl->netchan.remoteAddress.type != ADDR_BOT &&
            Com_TimeDiff(svs.time, cl->lastPacketTime) > 4000) {
            SV_RatePenalise(&cl->netchan.remoteAddress);
            SV_DisconnectClient(cl, nullptr);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->state >= CS_CONNECTED && Com_TimeDiff(cl->lastPacketTime, dropTime) < 0 &&
            cl->netchan.remoteAddress.type != ADDR_BOT) {
            if (++cl->timeoutCount > 5) {
                SV_DisconnectClient(cl, "timed out");
                cl->state = CS_FREE;
            }
        } else {
            cl->timeoutCount = 0;
        }
    }
}

void SV_AdvanceFrame(int msec) {
    if (Cvar_GroupChanged(2))
        SV_ClampRates();
    if (sv_killserver && sv_killserver->integer) {
        SV_StopServer("Server was killed");
        Cvar_Store("sv_killserver", "0", true);
        return;
    }
    // Without a map the frame loop's own wait on input and packets does the sleeping.
    if (!Cvar_IntValue("sv_running"))
        return;
    if (Cvar_IntValue("cl_paused")) {
        int humans = 0;
        for (int i = 0; i < SV_MaxClients(); i++)
            humans += svs.clients[i].state >= CS_CONNECTED && svs.clients[i].netchan.remoteAddress.type != ADDR_BOT;
        if (humans <= 1) {
            if (!Cvar_IntValue("sv_paused"))
                Cvar_Store("sv_paused", "1", true);
            return;
        }
        if (Cvar_IntValue("sv_paused"))
            Cvar_Store("sv_paused", "0", true);
    }
    int fps = sv_fps && sv_fps->integer > 0 ? sv_fps->integer : 20;
    const cvarEntry_t *ts = Cvar_Find("timescale");
    float scale = ts ? ts->value : 1.0f;
    int frame = (int)((float)(1000 / fps) * scale);
    if (frame <= 0) {
        char text[32];
        Com_sprintf(text, sizeof(text), "%f", (float)fps / 1000.0f);
        Cvar_Store("timescale", text, true);
        Com_DevPrint("timescale adjusted to %f\n", (float)fps / 1000.0f);
        frame = 1;
    }
    serverLevel.timeResidual += msec < 0 ? 0 : msec;
    bool dedicated = Cvar_IntValue("dedicated") != 0;
    if (!dedicated)
        SV_RunBotFrame(serverLevel.time + msec);

    if (serverLevel.time > 0x78000000) {
        SV_RestartCurrentMap("Restarting server due to time wrapping");
        return;
    }
    if (serverLevel.time > 43200000 && !(sv_levelTimeReset && sv_levelTimeReset->integer && serverLevel.time <= 0x40000000) &&
        !SV_HumanPresent()) {
        SV_RestartCurrentMap("Restarting server");
        return;
    }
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
    int started = Cvar_IntValue("com_speeds") ? Sys_ClockMsec() : 0;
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
