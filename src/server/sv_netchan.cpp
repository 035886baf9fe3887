// The server side of each client's channel: a queue of whole messages held while a fragmented one
// goes out, and the payload transform that older clients expect.
#include "server/sv_local.h"

#include "network/net_msg.h"

#include <cstring>

// One zone block per queued message, as long as the message and the command text it is keyed with.
struct netchanQueue_t {
    netchanQueue_t *next;
    int bytes;         // the whole block, counted against the slot's bound
    int size;          // bytes of the message
    uint8_t *data;     // the message, after this header
    char *commandText; // the legacy key text when queued, after the message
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
    cl->netchanQueueBytes = 0;
}

bool SV_Netchan_HasPending(const clientSlot_t *cl) {
    return cl->netchan.unsentFragments || cl->netchanQueueHead;
}

void SV_Netchan_Transmit(clientSlot_t *cl, msg_t *msg) {
    MSG_PutByte(msg, svc_EOF);
    if (SV_Netchan_HasPending(cl)) {
        Com_DevPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
        const char *text = cl->legacy ? cl->lastClientCommandString : "";
        int textBytes = (int)strnlen(text, MAX_STRING_CHARS - 1) + 1;
        int bytes = (int)sizeof(netchanQueue_t) + msg->size + textBytes;
        // A client that reads slower than it makes the server write (or asks for the same large
        // message again and again) would otherwise hold any amount of memory.
        if (cl->netchanQueueBytes + bytes > SV_NETCHAN_QUEUE_BYTES) {
            Com_Print("%s: %i bytes waiting to be sent, dropped\n", cl->name, cl->netchanQueueBytes);
            SV_Netchan_FreeQueue(cl);
            SV_DisconnectClient(cl, "Server message queue overflow");
            return;
        }
        auto *e = (netchanQueue_t *)Z_Malloc(bytes);
        e->next = nullptr;
        e->bytes = bytes;
        e->size = msg->size;
        e->data = (uint8_t *)(e + 1);
        memcpy(e->data, msg->data, (size_t)msg->size);
        e->commandText = (char *)e->data + msg->size;
        memcpy(e->commandText, text, (size_t)textBytes - 1);
        e->commandText[textBytes - 1] = 0;
        netchanQueue_t **tail = SV_QueueTail(cl);
        *tail = e;
        cl->netchanQueueTail = &e->next;
        cl->netchanQueueBytes += bytes;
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
    msg_t m;
    MSG_Setup(&m, e->data, e->size);
    m.size = e->size;
    if (cl->legacy && m.size > 3)
        SV_Netchan_Encode(cl, &m, e->commandText);
    Netchan_Transmit(&cl->netchan, m.size, m.data);
    cl->netchanQueueHead = e->next;
    cl->netchanQueueBytes -= e->bytes;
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
