// The game module host: loading, restarting and unloading the module, address translation and entity lookups.
#include "server/sv_services.h"

#include "filesystem/fs_public.h"

#include <cstring>

vmSlot_t *gvm;
int sv_botsEnabled;

void *SV_GamePointer(intptr_t address) { return VM_ArgPointer(VM_SLOT_GAME, address); }

// A module text the engine keeps reading (denial reasons): a bytecode text must end inside the data segment.
const char *SV_GameText(intptr_t address) { return VM_ModuleText(VM_SLOT_GAME, address); }

int SV_GameEntityIndex(const gameEntity_t *ent) {
    if (!serverLevel.gentities || serverLevel.gentitySize <= 0)
        return -1;
    return (int)(((const uint8_t *)ent - serverLevel.gentities) / serverLevel.gentitySize);
}

gameEntity_t *SV_GameEntityByNum(int num) {
    if (!serverLevel.gentities)
        return nullptr;
    return (gameEntity_t *)(serverLevel.gentities + (intptr_t)serverLevel.gentitySize * num);
}

playerState *SV_GameClientState(int num) {
    if (!serverLevel.gameClients)
        return nullptr;
    return (playerState *)(serverLevel.gameClients + (intptr_t)serverLevel.gameClientSize * num);
}

serverEntity_t *SV_SvEntityForGentity(const gameEntity_t *ent) {
    if (!ent || (uint32_t)ent->s.number >= (uint32_t)MAX_GENTITIES)
        Com_RaiseError(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    return &serverLevel.svEntities[ent->s.number];
}

gameEntity_t *SV_GameEntityOfServerEntity(const serverEntity_t *svEnt) {
    return SV_GameEntityByNum((int)(svEnt - serverLevel.svEntities));
}

void SV_RunGameInit(int restart) {
    SV_FilterLoad(sv_filter ? sv_filter->string : "");
    serverLevel.entityParsePoint = CM_EntityText();
    for (int i = 0; i < SV_MaxClients(); i++)
        svs.clients[i].gentity = nullptr;
    VM_Call(gvm, 3, GAMEENTRY_START, serverLevel.time, Com_EventTime(), restart);
}

void SV_LoadGameModule() {
    cvarEntry_t *bots = Cvar_Get("bot_enable", "1", CVAR_ON_RESTART);
    sv_botsEnabled = bots ? bots->integer : 0;
    // The server's own module: no purity rule keeps a native library from it.
    int mode = VM_ChooseRunMode(VM_SLOT_GAME, Cvar_IntValue("vm_game"), true);
    gvm = VM_Create(VM_SLOT_GAME, SV_GameTrapDispatch, nullptr, mode);
    if (!gvm)
        VM_RaiseCreateFailure(VM_SLOT_GAME, true);
    SV_RunGameInit(0);
}

void SV_ReloadGameModule() {
    if (!gvm)
        return;
    VM_Call(gvm, 1, GAMEENTRY_STOP, 1);
    gvm = VM_Restart(gvm);
    if (!gvm)
        Com_RaiseError(ERROR_DROP, "VM_Restart on game failed");
    SV_RunGameInit(1);
}

static bool sv_gameStopping;

void SV_UnloadGameModule() {
    if (!gvm)
        return;
    // A drop inside the stop entry unloads again from the error path: that
    // nested pass frees the module without entering it a second time.
    if (!sv_gameStopping) {
        struct stopGuard_t {
            stopGuard_t() { sv_gameStopping = true; }
            ~stopGuard_t() { sv_gameStopping = false; }
        } guard;
        VM_Call(gvm, 1, GAMEENTRY_STOP, 0);
    }
    if (!gvm)
        return;
    VM_Free(gvm);
    gvm = nullptr;
    FS_ModuleCloseAll(FS_OWNER_GAME);
    serverLevel.gentities = nullptr;
    serverLevel.gameClients = nullptr;
    serverLevel.numEntities = 0;
}

bool SV_PassCommandToGame() {
    if (serverLevel.state != LEVEL_RUNNING || !gvm)
        return false;
    if (SV_HoldBotCommand())
        return true;
    return VM_Call(gvm, 0, GAMEENTRY_COMMAND) != 0;
}

bool SV_PointsPotentiallyVisible(const float3_t p1, const float3_t p2) {
    int leaf = CM_LeafAtPoint(p1);
    int cluster = CM_LeafCluster(leaf);
    int area1 = CM_LeafArea(leaf);
    const uint8_t *row = CM_ClusterVis(cluster);
    leaf = CM_LeafAtPoint(p2);
    int cluster2 = CM_LeafCluster(leaf);
    int area2 = CM_LeafArea(leaf);
    // A point outside every cluster sees nothing.
    if (cluster2 < 0)
        return false;
    if (row && !(row[cluster2 >> 3] & (1 << (cluster2 & 7))))
        return false;
    return CM_AreasLinked(area1, area2) != 0;
}

