// Minimal forms of the server services built later (bots, the filter).
#include "server/sv_local.h"

#include "botlib/botlib_public.h"
#include "common/com_digest.h"
#include "filesystem/fs_public.h"

#include <cstring>

botLibExportTable_t *sv_botExports;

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

