// The client's side of its channel: ending and sending messages, the payload
// transform legacy servers expect, and the queue of reliable client commands.
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "common/common.h"
#include "network/net_public.h"
#include "vt_wireops.h"

#include <cstring>

clientChannel_t clientChannel;

void CL_ForgetChannel() { memset(&clientChannel, 0, sizeof(clientChannel)); }

void CL_QueueReliableCommand(const char *text, bool isDisconnect) {
    if (clientConnection.serverAddress.type == ADDR_BAD)
        return;
    int pending = CL_SeqDiff(clientChannel.reliableSequence, clientChannel.reliableAcknowledge);
    // "disconnect" still fits a full ring: it takes the oldest pending slot.
    if (pending > (isDisconnect ? MAX_RELIABLE_COMMANDS : MAX_RELIABLE_COMMANDS - 1)) {
        if (Com_ErrorInProgress())
            return;
        Com_RaiseError(ERROR_DROP, "Client command overflow");
    }
    clientChannel.reliableSequence = CL_SeqAdd(clientChannel.reliableSequence, 1);
    V_strncpyz(clientChannel.reliableCommands[clientChannel.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text,
               MAX_STRING_CHARS);
}

void CL_SendUnknownCommand(const char *line) {
    Cmd_Tokenize(line);
    const char *w = Cmd_ArgAt(0);
    if (w[0] == '-' || !V_strcmpi(w, "userinfo"))
        return;
    if (clientDemo.demoPlaying || clientPhase.state < PHASE_LINKED || w[0] == '+') {
        Com_Print("Unknown command \"%s^7\"\n", w);
        return;
    }
    CL_QueueReliableCommand(Cmd_ArgCount() > 1 ? line : w, false);
}


// The first three values of an outgoing message, read without moving anything.
static void CL_PeekHeader(const msg_t *msg, int32_t out[3]) {
    msg_t peek = *msg;
    MSG_StartReading(&peek);
    for (int i = 0; i < 3; i++)
        out[i] = MSG_GetLong(&peek);
}

void CL_Netchan_Transmit(netChannel_t *chan, msg_t *msg) {
    MSG_PutByte(msg, CLIENTOP_END);
    if (msg->overflowed) {
        CL_PhaseRequest(CONNEV_SEND_FAILED);
        Com_RaiseError(ERROR_DROP, "%s: message overflowed", "CL_Netchan_Transmit");
    }
    if (chan->compat && msg->size > 12) {
        int32_t header[3];
        CL_PeekHeader(msg, header);
        int key = (header[0] ^ header[1] ^ clientConnection.challenge) & 0xFF;
        Netchan_XorWalk(msg->data, 12, msg->size, key,
                   clientChannel.serverCommands[header[2] & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    Netchan_Transmit(chan, msg->size, msg->data);
    while (chan->unsentFragments) {
        Netchan_SendNextFragment(chan);
        Com_DevPrint("^3%s: unsent fragments\n", "CL_Netchan_Transmit");
    }
}

// Reads the first value of the body at byte r without moving the message;
// also says whether its code bits all lie in the four bytes the walk leaves alone.
static int32_t CL_PeekFirst(const msg_t *msg, int r, bool *inside) {
    msg_t peek = *msg;
    peek.outOfBand = 0;
    peek.readPos = r;
    peek.bitPos = r * 8;
    int32_t v = MSG_GetLong(&peek);
    *inside = peek.bitPos <= (r + 4) * 8;
    return v;
}

int CL_Netchan_Accept(netChannel_t *chan, msg_t *msg) {
    if (!Netchan_Receive(chan, msg))
        return 0;
    if (!chan->compat)
        return 1;
    // Positions count from the start of the message after the channel header, as the server counts them.
    int r = msg->readPos;
    if (msg->size <= r + 4)
        return 1;
    int32_t sequence;
    memcpy(&sequence, msg->data, 4);
    int key = (clientConnection.challenge & 0xFF) ^ (sequence & 0xFF);
    bool inside = false;
    int32_t ack = CL_PeekFirst(msg, r, &inside);
    if (inside) {
        Netchan_XorWalk(msg->data + r, 4, msg->size - r, key, clientChannel.reliableCommands[ack & (MAX_RELIABLE_COMMANDS - 1)]);
        return 1;
    }
    // The acknowledgement's code runs into the walked bytes, so its value is
    // not known yet: it can only be one of the commands still pending or the
    // last acknowledged, and the right text is the one that reads back as itself.
    static uint8_t copy[NET_RECV_BUFFER_BYTES];
    int length = msg->size - (r + 4);
    memcpy(copy, msg->data + r + 4, (size_t)length);
    for (int seq = clientChannel.reliableSequence; seq >= clientChannel.reliableAcknowledge && seq >= 0; seq--) {
        Netchan_XorWalk(msg->data + r, 4, msg->size - r, key, clientChannel.reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)]);
        if (CL_PeekFirst(msg, r, &inside) == seq)
            return 1;
        memcpy(msg->data + r + 4, copy, (size_t)length);
    }
    return 1; // left as it came; the parser reports what it cannot read
}
