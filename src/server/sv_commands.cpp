// Reliable server commands per client and the configstring store with its change broadcast.
#include "server/sv_local.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Texts the client only shows: when its ring is busy they wait, and under a flood the oldest gives way.
bool SV_ShownOnly(const char *text) {
    static constexpr const char *kinds[] = {"print", "chat", "tchat", "cp"};
    size_t n = strcspn(text, " \t\r\n\"");
    for (const char *k : kinds)
        if (strlen(k) == n && !strncmp(text, k, n))
            return true;
    return false;
}

int SV_Unacknowledged(const clientSlot_t *cl) { return cl->reliableSequence - cl->reliableAcknowledge; }

void SV_QueueCommand(clientSlot_t *cl, const char *text) {
    if (SV_Unacknowledged(cl) >= MAX_RELIABLE_COMMANDS) {
        // A leaving slot's own last commands find the ring full: it is on its way out already.
        if (cl->leaving)
            return;
        Com_Print("===== pending server commands =====\n");
        int n = 0;
        for (int i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence; i++)
            Com_Print("cmd %5d: %s\n", n++, cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        Com_Print("cmd %5d: %s\n", n, text);
        cl->commandOverflow = 1;
        SV_DropOverflowedClients();
        return;
    }
    cl->reliableSequence++;
    V_strncpyz(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

void SV_HoldCommand(clientSlot_t *cl, const char *text) {
    if (cl->heldTail - cl->heldHead >= SV_HELD_COMMANDS)
        cl->heldHead++;
    V_strncpyz(cl->heldCommands[cl->heldTail % SV_HELD_COMMANDS], text, MAX_STRING_CHARS);
    cl->heldTail++;
}

} // namespace

// What other clients cause reaches a player mostly as texts to show and configstring changes: those wait
// once the ring is busy, so they never overflow it, and the rest of the ring is kept for what the game needs.
void SV_AddReliableCommand(clientSlot_t *cl, const char *text) {
    // A slot whose ring overflowed is about to be dropped: nothing more joins it, nothing more is printed.
    if (cl->state <= CS_CONNECTED || cl->commandOverflow)
        return;
    // Behind those already waiting, so that what is shown keeps its order.
    if (SV_ShownOnly(text) && (cl->heldHead != cl->heldTail || SV_Unacknowledged(cl) >= SV_SHOWN_COMMAND_ROOM)) {
        SV_HoldCommand(cl, text);
        return;
    }
    SV_QueueCommand(cl, text);
}

void SV_ReleaseHeldCommands(clientSlot_t *cl) {
    if (cl->state < CS_PRIMED || cl->commandOverflow)
        return;
    if (cl->state == CS_ACTIVE && cl->csHeld)
        SV_SendPendingConfigstrings(cl);
    while (cl->heldHead != cl->heldTail && SV_Unacknowledged(cl) < SV_SHOWN_COMMAND_ROOM) {
        SV_QueueCommand(cl, cl->heldCommands[cl->heldHead % SV_HELD_COMMANDS]);
        cl->heldHead++;
    }
    if (cl->heldHead == cl->heldTail)
        cl->heldHead = cl->heldTail = cl->heldJoinMark = 0;
}

static void SV_OfferCommand(clientSlot_t *cl, const char *text) {
    if (strlen(text) > 1022 && !cl->clientKey)
        return;
    SV_AddReliableCommand(cl, text);
}

// The operator's copy of a message to every player: the text the players read, a line at a time
// ("print \"NAME disconnected\n\"" shows as "broadcast: NAME disconnected"); anything else as sent,
// its line breaks shown as \n.
static void SV_ShowBroadcast(const char *text) {
    const char *body = text + 5;
    while (*body == ' ')
        body++;
    size_t length = strlen(body);
    if (length >= 2 && body[0] == '"' && body[length - 1] == '"' && !memchr(body + 1, '"', length - 2)) {
        char line[1024];
        for (const char *p = body + 1, *end = body + length - 1; p < end;) {
            const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
            const char *stop = nl ? nl : end;
            int n = (int)std::min<ptrdiff_t>(stop - p, (ptrdiff_t)sizeof(line) - 1);
            memcpy(line, p, (size_t)n);
            line[n] = 0;
            Com_Print("broadcast: %s\n", line);
            p = nl ? nl + 1 : end;
        }
        return;
    }
    char shown[2047];
    int n = 0;
    for (const char *s = text; *s && n < (int)sizeof(shown) - 2; s++) {
        if (*s == '\n') {
            shown[n++] = '\\';
            shown[n++] = 'n';
        } else {
            shown[n++] = *s;
        }
    }
    shown[n] = 0;
    Com_Print("broadcast: %s\n", shown);
}

void SV_PostServerCommand(clientSlot_t *cl, const char *fmt, ...) {
    char text[1152];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (cl) {
        SV_OfferCommand(cl, text);
        return;
    }
    if (Cvar_RefInt(&svCoreCvars.dedicated) && !strncmp(text, "print", 5))
        SV_ShowBroadcast(text);
    for (int i = 0; i < SV_MaxClients(); i++)
        SV_OfferCommand(&svs.clients[i], text);
}

void SV_WriteServerCommands(clientSlot_t *cl, msg_t *msg, int byteBudget) {
    SV_ReleaseHeldCommands(cl);
    const int end = msg->size + byteBudget;
    for (int i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence && msg->size < end; i++) {
        MSG_PutByte(msg, svc_serverCommand);
        MSG_PutLong(msg, i);
        MSG_WriteString(msg, cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
}

static const char *SV_ConfigstringText(int index) {
    return serverLevel.configstrings[index] ? serverLevel.configstrings[index] : "";
}

// Room in the ring for all pieces of a configstring; an empty ring always has it.
static bool SV_ConfigstringFits(const clientSlot_t *cl, int index) {
    int length = (int)strlen(SV_ConfigstringText(index));
    int pieces = length < 1000 ? 1 : (length + 998) / 999;
    return SV_Unacknowledged(cl) == 0 || SV_Unacknowledged(cl) + pieces <= SV_SHOWN_COMMAND_ROOM;
}

void SV_SendConfigstring(clientSlot_t *cl, int index) {
    const char *text = SV_ConfigstringText(index);
    int length = (int)strlen(text);
    if (length < 1000) {
        SV_PostServerCommand(cl, "cs %i \"%s\"", index, text);
        return;
    }
    char piece[1000];
    for (int start = 0; start < length; start += 999) {
        int n = length - start < 999 ? length - start : 999;
        memcpy(piece, text + start, n);
        piece[n] = 0;
        const char *kind = start == 0 ? "bcs0" : start + n >= length ? "bcs2" : "bcs1";
        SV_PostServerCommand(cl, "%s %i \"%s\"", kind, index, piece);
    }
}

static bool SV_SkipsServerinfo(const clientSlot_t *cl) {
    return cl->gentity && (cl->gentity->srv.serverFlags & SVF_SKIPSERVERINFO);
}

void SV_SetConfigstring(int index, const char *text) {
    // Refused both ways: a negative index would reach before the table.
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERROR_DROP, "SV_SetConfigstring: bad index %i", index);
    if (!text)
        text = "";
    if (serverLevel.configstrings[index] && !strcmp(serverLevel.configstrings[index], text))
        return;
    char *copy = Z_CloneString(text); // before the free: text may be the old string itself
    if (serverLevel.configstrings[index])
        Z_Free(serverLevel.configstrings[index]);
    serverLevel.configstrings[index] = copy;
    if (serverLevel.state != LEVEL_RUNNING && !serverLevel.restarting)
        return;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_ACTIVE) {
            if (index == CONFIG_SERVERINFO && SV_SkipsServerinfo(cl))
                continue;
            // Without room it waits as its flag: changes meanwhile go as one, with the last value.
            cl->csUpdated[index] = !SV_ConfigstringFits(cl, index);
            if (cl->csUpdated[index])
                cl->csHeld = 1;
            else
                SV_SendConfigstring(cl, index);
        } else if (cl->state == CS_PRIMED) {
            cl->csUpdated[index] = 1;
            cl->csHeld = 1;
        }
    }
}

void SV_SendPendingConfigstrings(clientSlot_t *cl) {
    cl->csHeld = 0;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (!cl->csUpdated[i])
            continue;
        if (i == CONFIG_SERVERINFO && SV_SkipsServerinfo(cl))
            continue;
        if (!SV_ConfigstringFits(cl, i)) {
            cl->csHeld = 1; // the rest once the client has acknowledged more
            return;
        }
        cl->csUpdated[i] = 0;
        SV_SendConfigstring(cl, i);
    }
}

void SV_GetConfigstring(int index, char *buffer, int size) {
    if (size < 1)
        Com_RaiseError(ERROR_DROP, "SV_GetConfigstring: bufferSize == %i", size);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERROR_DROP, "SV_GetConfigstring: bad index %i", index);
    if (!serverLevel.configstrings[index]) {
        buffer[0] = 0;
        return;
    }
    V_strncpyz(buffer, serverLevel.configstrings[index], size);
}
