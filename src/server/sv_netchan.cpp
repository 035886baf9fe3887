// The server side of each client's channel: a queue of whole messages held while a fragmented one
// goes out, and the payload transform that older clients expect.
#include "server/sv_local.h"

#include <cstring>

struct netchanQueue_t {
    msg_t msg;
    uint8_t data[MAX_MSGLEN];
    char lastClientCommand[MAX_STRING_CHARS];
    netchanQueue_t *next;
};


void SV_Netchan_Encode(clientSlot_t *cl, msg_t *msg, const char *commandText) {
    if (msg->size <= 4)
        return;
    int key = cl->netchan.outgoingSequence;
    key ^= cl->challenge & 0xFF;
    Netchan_XorWalk(msg->data, 4, msg->size, key, commandText ? commandText : "");
}

// The client keys its transform on the first three values of its message as it wrote them, in bit
// mode, and leaves the first 12 bytes as they are; read them the same way without moving the reader.
// Their codes fit those 12 bytes for the values a server meets (they pass 96 bits only after about a
// month of server time and millions of messages); past that the client's own rule loses the message.
static void SV_Netchan_Decode(clientSlot_t *cl, msg_t *msg) {
    int at = msg->readPos;
    if (msg->size - at <= 12)
        return;
    msg_t peek = *msg;
    MSG_SetBitMode(&peek);
    peek.bitPos = at * 8;
    int32_t serverId = MSG_GetLong(&peek);
    int32_t messageAck = MSG_GetLong(&peek);
    int32_t reliableAck = MSG_GetLong(&peek);
    int key = serverId ^ messageAck;
    key ^= cl->challenge & 0xFF;
    const char *text = cl->reliableCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)];
    // Positions count from the start of the message, as the client counts them.
    Netchan_XorWalk(msg->data + at, 12, msg->size - at, key, text);
}

static netchanQueue_t **SV_QueueTail(clientSlot_t *cl) {
    if (!cl->netchanQueueTail)
        cl->netchanQueueTail = &cl->netchanQueueHead;
    return (netchanQueue_t **)cl->netchanQueueTail;
}

void SV_Netchan_FreeQueue(clientSlot_t *cl) {
    netchanQueue_t *e = (netchanQueue_t *)cl->netchanQueueHead;
    while (e) {
        netchanQueue_t *next = e->next;
        Z_Free(e);
        e = next;
    }
    cl->netchanQueueHead = nullptr;
    cl->netchanQueueTail = &cl->netchanQueueHead;
}

bool SV_Netchan_HasPending(const clientSlot_t *cl) {
    return cl->netchan.unsentFragments || cl->netchanQueueHead;
}

void SV_Netchan_Transmit(clientSlot_t *cl, msg_t *msg) {
    MSG_PutByte(msg, svc_EOF);
    if (SV_Netchan_HasPending(cl)) {
        Com_DevPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
        auto *e = (netchanQueue_t *)Z_Malloc((int)sizeof(netchanQueue_t));
        MSG_Copy(&e->msg, e->data, sizeof(e->data), msg);
        V_strncpyz(e->lastClientCommand, cl->lastClientCommandString, sizeof(e->lastClientCommand));
        e->next = nullptr;
        netchanQueue_t **tail = SV_QueueTail(cl);
        *tail = e;
        cl->netchanQueueTail = &e->next;
        return;
    }
    if (cl->legacy && msg->size > 3)
        SV_Netchan_Encode(cl, msg, cl->lastClientCommandString);
    Netchan_Transmit(&cl->netchan, msg->size, msg->data);
}

int SV_RateMsecLeft(const clientSlot_t *cl);

int SV_Netchan_TransmitNextFragment(clientSlot_t *cl) {
    if (cl->netchan.unsentFragments) {
        Netchan_SendNextFragment(&cl->netchan);
        return SV_RateMsecLeft(cl);
    }
    auto *e = (netchanQueue_t *)cl->netchanQueueHead;
    if (!e)
        return -1;
    Com_DevPrint("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
    if (cl->legacy && e->msg.size > 3)
        SV_Netchan_Encode(cl, &e->msg, e->lastClientCommand);
    Netchan_Transmit(&cl->netchan, e->msg.size, e->msg.data);
    cl->netchanQueueHead = e->next;
    if (!e->next) {
        Com_DevPrint("#462 Netchan_TransmitNextFragment: emptied queue\n");
        cl->netchanQueueTail = &cl->netchanQueueHead;
    } else {
        Com_DevPrint("#462 Netchan_TransmitNextFragment: remaining queued message\n");
    }
    Z_Free(e);
    return SV_RateMsecLeft(cl);
}

int SV_NextPendingSendTime() {
    int best = -1;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        int t = SV_RateMsecLeft(cl);
        if (t == 0)
            t = SV_Netchan_TransmitNextFragment(cl);
        if (t >= 0 && (best < 0 || t < best))
            best = t;
    }
    return best;
}

bool SV_Netchan_Process(clientSlot_t *cl, msg_t *msg) {
    if (!Netchan_Receive(&cl->netchan, msg))
        return false;
    if (cl->legacy)
        SV_Netchan_Decode(cl, msg);
    return true;
}
