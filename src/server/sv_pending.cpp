// Minimal forms of the server services built later (frame, packets, snapshots, bots, operator
// commands, the filter): enough to run a map on a dedicated server with no one connected.
#include "server/sv_local.h"

#include "botlib/botlib_public.h"
#include "common/com_digest.h"
#include "filesystem/fs_public.h"

#include <cstring>

botLibExportTable_t *sv_botExports;

void SV_SendClientSnapshot(clientSlot_t *) {}

void SV_RunBotFrame(int time) {
    if (!gvm || !sv_botsEnabled)
        return;
    VM_Call(gvm, 1, GAMEENTRY_BOT_FRAME, time);
}

int SV_BotTakeClientSlot() { return -1; }

void SV_BotFreeClient(int clientNum) {
    if ((uint32_t)clientNum >= (uint32_t)SV_MaxClients())
        Com_RaiseError(ERROR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    svs.clients[clientNum].state = CS_FREE;
    svs.clients[clientNum].name[0] = 0;
}

void SV_InitChallengeKey() { Com_SeedKeyedDigest(); }

const char *SV_FilterReason(const char *, const netAddress_t *) { return nullptr; }

static void SV_Map_f() {
    if (Cmd_ArgCount() < 2) {
        Com_Print("usage: map <map name>\n");
        return;
    }
    char name[MAX_VPATH];
    V_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", name);
    if (FS_HasTraversal(name) || FS_FOpenFileRead(path, nullptr, false) < 0) {
        Com_Print("Can't find map %s\n", path);
        return;
    }
    SV_StartMap(name, 0);
}

static void SV_KillServer_f() { SV_StopServer("killserver"); }

void SV_AddOperatorCommands() {
    static bool added;
    if (!sv_botExports) {
        static const botLibImportTable_t imports{};
        sv_botExports = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    }
    if (added)
        return;
    added = true;
    Cmd_AddCommand("map", SV_Map_f);
    Cmd_AddCommand("killserver", SV_KillServer_f);
    Cmd_AddCommand("sectorlist", SV_SectorList_f);
}

void SV_InstallDedicatedCommands() {}
void SV_UninstallDedicatedCommands() {}

int SV_MsecToNextFrame() {
    if (!Cvar_IntValue("sv_running") || !sv_fps || sv_fps->integer < 1)
        return 50;
    int frame = 1000 / sv_fps->integer;
    int left = frame - serverLevel.timeResidual;
    return left < 1 ? 1 : left;
}

int SV_FlushPendingSends() { return SV_MsecToNextFrame(); }

void SV_AdvanceFrame(int msec) {
    if (!Cvar_IntValue("sv_running"))
        return;
    if (sv_killserver && sv_killserver->integer) {
        Cvar_Store("sv_killserver", "0", true);
        SV_StopServer("Server was killed");
        return;
    }
    if (serverLevel.state != LEVEL_RUNNING || !gvm)
        return;
    if (Cvar_GroupChanged(2))
        SV_ClampRates();
    int frame = 1000 / (sv_fps && sv_fps->integer > 0 ? sv_fps->integer : 20);
    serverLevel.timeResidual += msec < 0 ? 0 : msec;
    while (serverLevel.timeResidual >= frame && gvm) {
        serverLevel.timeResidual -= frame;
        svs.time += frame;
        serverLevel.time += frame;
        VM_Call(gvm, 1, GAMEENTRY_FRAME, serverLevel.time);
        SV_RunBotFrame(serverLevel.time);
    }
}

void SV_PacketEvent(const netAddress_t *, msg_t *) {}
