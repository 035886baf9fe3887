// The net channel (sequencing, checksum, fragments), the routing step of
// every outgoing datagram (loopback queues, delay queue, sockets) and the
// connectionless packets.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "network/net_local.h"

// Carries messages between client and server over numbered datagrams. Netchan_Transmit adds a
// header and sends a short message at once, or stores a long one and sends its first fragment;
// Netchan_SendNextFragment must then be called until unsentFragments is 0. Outgoing data passes
// through NET_RoutePacket, which picks a loopback queue, the delay queue or the socket. On the way
// in, Netchan_Receive checks the header, drops stale packets and rebuilds fragments. Delayed
// packets leave when NET_ReleaseDelayedPackets runs, and loopback packets wait for the receiving
// side to read them.
static const char *const sideText[2] = {"client", "server"};

// -- Loopback and delay queue -------------------------------------------------------

struct loopback_t {
    struct {
        uint8_t data[LOOPBACK_SLOT_BYTES];
        int32_t length;
    } slots[LOOPBACK_SLOTS];
    // Both counters run freely and are masked into a slot index on use, so LOOPBACK_SLOTS has to
    // be a power of two. send - get is the number of waiting packets, even after the counters
    // wrap.
    uint32_t get, send; // only growing
};
static loopback_t loopbacks[2]; // indexed by the receiving side

struct delayedPacket_t {
    delayedPacket_t *next;
    int32_t length;
    uint8_t *data; // follows the record in the same allocation
    netAddress_t to;
    int32_t releaseTime;
};
// Oldest packet first; NET_DelayPacket appends at the tail and NET_ReleaseDelayedPackets takes
// from the head.
static delayedPacket_t *delayedHead;

// The pointer tests allow calls before Netchan_Startup has registered the cvars.
static bool NET_ShowPackets() { return netCvars.showpackets && netCvars.showpackets->integer; }
static bool NET_ShowDrop() { return NET_ShowPackets() || (netCvars.showdrop && netCvars.showdrop->integer); }

void Netchan_Startup(int port) {
    netCvars.showpackets = Cvar_Get("showpackets", "0", CVAR_TRANSIENT);
    Cvar_SetHelp(netCvars.showpackets, "Toggles information of all packets sent and received.");
    netCvars.showdrop = Cvar_Get("showdrop", "0", CVAR_TRANSIENT);
    Cvar_SetHelp(netCvars.showdrop, "Toggles information of dropped packet traffic.");
    // The mask brings the port into the cvar's range: 70000 becomes 4464.
    netCvars.vport = Cvar_Get("net_vport", Com_FormatTemp("%i", port & 0xFFFF), CVAR_WRITE_PROTECTED);
    Cvar_SetRange(netCvars.vport, "0", "65535", CVAR_CHECK_INTEGER);
    Cvar_SetHelp(netCvars.vport, "Set internal network port. This allows more than one person to play from behind a "
                                 "NAT router by using only one IP address.");
}

void NET_DelayPacket(int length, const void *data, const netAddress_t *to, int delayMsec) {
    if (length < 0)
        return;
    // Caps the configured delay just under one second, before the timescale is applied.
    if (delayMsec > 999)
        delayMsec = 999;
    const cvarEntry_t *ts = Cvar_Find("timescale");
    float scale = ts ? ts->value : 1.0f;
    if (!(scale > 0.0f))
        scale = 1.0f; // a paused or bad timescale must not stall the queue
    // Dividing stretches the wait when the game runs slowly: 200 ms at timescale 0.5 waits 400 ms
    // of clock time. The cap of one day keeps a tiny timescale from overflowing the int32
    // conversion below.
    double wait = delayMsec / (double)scale;
    if (wait > 86400000.0)
        wait = 86400000.0;
    // Record and payload share one block, so the single Z_Free at release frees both.
    auto *p = (delayedPacket_t *)Z_SmallAlloc((int)sizeof(delayedPacket_t) + length);
    p->next = nullptr;
    p->length = length;
    p->data = (uint8_t *)(p + 1);
    if (length > 0)
        memcpy(p->data, data, (size_t)length);
    p->to = *to;
    // Unsigned addition lets the release time wrap with the clock instead of overflowing a signed
    // int.
    p->releaseTime = (int32_t)((uint32_t)NET_Clock() + (uint32_t)(int32_t)wait);
    delayedPacket_t **tail = &delayedHead;
    while (*tail)
        tail = &(*tail)->next;
    *tail = p;
}

void NET_ReleaseDelayedPackets() {
    int now = NET_Clock();
    // Stops at the first packet not yet due. Send order is kept, so a later packet with a shorter
    // delay waits behind an earlier one.
    while (delayedHead && Com_TimeDiff(delayedHead->releaseTime, now) < 0) {
        delayedPacket_t *p = delayedHead;
        delayedHead = p->next;
        Sys_SendPacket(p->length, p->data, &p->to);
        Z_Free(p);
    }
}

// Loopback packets skip the delay queue, and packets for bad or bot addresses are dropped
// silently. Negative lengths are ignored.
void NET_RoutePacket(netSide_t side, int length, const void *data, const netAddress_t *to) {
    if (length < 0)
        return;
    if (NET_ShowPackets() && length >= 4) {
        // Copied out because data may not be aligned for an int32.
        int32_t mark;
        memcpy(&mark, data, 4);
        if (mark == CONNECTIONLESS_MARK)
            Com_Print("send packet %4i\n", length);
    }
    if (to->type == ADDR_LOOPBACK) {
        if (length > LOOPBACK_SLOT_BYTES) {
            Com_DevPrint("NET_RoutePacket: %i bytes are too many for the loopback queue\n", length);
            return;
        }
        // Queues are indexed by receiver, so a client's packet goes into the server's queue and
        // the reverse.
        loopback_t *q = &loopbacks[side == SIDE_CLIENT ? SIDE_SERVER : SIDE_CLIENT];
        auto &slot = q->slots[q->send & (LOOPBACK_SLOTS - 1)];
        if (length > 0)
            memcpy(slot.data, data, (size_t)length);
        slot.length = length;
        // A full queue isn't refused here: the new packet overwrites the oldest, and
        // NET_ReadLoopback skips what was lost.
        q->send++;
        return;
    }
    if (to->type == ADDR_BAD || to->type == ADDR_BOT)
        return;
    static cvarRef_t clientDelay = {"cl_packetdelay"}, serverDelay = {"sv_packetdelay"};
    int delay = Cvar_RefInt(side == SIDE_CLIENT ? &clientDelay : &serverDelay);
    if (delay >= 1)
        NET_DelayPacket(length, data, to, delay);
    else
        Sys_SendPacket(length, data, to);
}

int NET_ReadLoopback(netSide_t side, netAddress_t *from, msg_t *msg) {
    loopback_t *q = &loopbacks[side == SIDE_SERVER ? SIDE_SERVER : SIDE_CLIENT];
    // The writer has lapped the reader. Moving get forward drops the overwritten packets: with get
    // 0 and send LOOPBACK_SLOTS + 3, reading resumes at 3.
    if (q->send - q->get > LOOPBACK_SLOTS)
        q->get = q->send - LOOPBACK_SLOTS;
    if (q->get == q->send)
        return 0;
    auto &slot = q->slots[q->get & (LOOPBACK_SLOTS - 1)];
    q->get++;
    // A packet larger than the reader's buffer is cut to fit.
    int length = slot.length <= msg->maxsize ? slot.length : msg->maxsize;
    memcpy(msg->data, slot.data, (size_t)length);
    msg->size = length;
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->overflowed = 0;
    memset(from, 0, sizeof(*from));
    from->type = ADDR_LOOPBACK;
    return 1;
}

// Reads until the queue is empty, including packets the handler adds to this same queue meanwhile.
// A null handler just discards them. Returns the number of packets taken.
int NET_DrainLoopback(netSide_t side, netPacketHandler_t handler) {
    // Reused for each packet, so a handler has to copy whatever it wants to keep.
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    int count = 0;
    for (;;) {
        msg_t msg;
        MSG_Setup(&msg, buffer, sizeof(buffer));
        netAddress_t from;
        if (!NET_ReadLoopback(side, &from, &msg))
            return count;
        count++;
        if (handler)
            handler(&from, &msg);
    }
}

// -- Channel -----------------------------------------------------------------------

static int32_t Netchan_Checksum(int32_t challenge, int32_t sequence) {
    // Unsigned arithmetic lets the product wrap identically on both ends. Challenge 5 and sequence
    // 3 give 5 ^ 15 = 10.
    uint32_t c = (uint32_t)challenge;
    return (int32_t)(c ^ ((uint32_t)sequence * c));
}

void Netchan_Begin(netSide_t side, netChannel_t *chan, const netAddress_t *address, int vport, int challenge,
                   bool compat) {
    memset(chan, 0, sizeof(*chan));
    chan->side = side;
    chan->remoteAddress = *address;
    chan->vport = vport;
    chan->challenge = challenge;
    chan->compat = compat ? 1 : 0;
    // The zeroed incomingSequence is 0, so starting at 1 lets the peer accept the first packet as
    // newer.
    chan->outgoingSequence = 1;
    chan->isLANAddress = NET_OnLocalNetwork(address) ? 1 : 0;
}

// Field order is sequence word, vport (client only), then checksum unless compat is set;
// Netchan_Receive reads the same order. The checksum uses outgoingSequence without the fragment
// mark, so call this before raising that number.
static void Netchan_Header(netChannel_t *chan, msg_t *m, uint32_t sequenceWord) {
    MSG_PutLong(m, (int32_t)sequenceWord);
    if (chan->side == SIDE_CLIENT)
        MSG_PutShort(m, netCvars.vport ? netCvars.vport->integer : 0);
    if (!chan->compat)
        MSG_PutLong(m, Netchan_Checksum(chan->challenge, chan->outgoingSequence));
}

static void Netchan_Sent(netChannel_t *chan, const msg_t *m) {
    NET_RoutePacket(chan->side, m->size, m->data, &chan->remoteAddress);
    chan->lastSentTime = NET_Clock();
    chan->lastSentSize = m->size;
}

void Netchan_SendNextFragment(netChannel_t *chan) {
    uint8_t packet[NETCHAN_PACKET_BYTES];
    msg_t m;
    MSG_SetupOutOfBand(&m, packet, sizeof(packet));
    Netchan_Header(chan, &m, (uint32_t)chan->outgoingSequence | NETCHAN_FRAGMENT_MARK);

    int start = chan->unsentFragmentStart;
    int length;
    bool last;
    // Only a fragment shorter than NETCHAN_FRAGMENT_LEN ends a message. With <=, a message of
    // exactly twice that length goes out as two full fragments and an empty third one that tells
    // the receiver to finish.
    if (start + NETCHAN_FRAGMENT_LEN <= chan->unsentLength) {
        length = NETCHAN_FRAGMENT_LEN;
        last = false;
    } else {
        length = chan->unsentLength - start;
        last = true;
    }
    MSG_PutShort(&m, start);
    MSG_PutShort(&m, length);
    MSG_PutBytes(&m, chan->unsentBuffer + start, length);
    Netchan_Sent(chan, &m);
    if (NET_ShowPackets())
        Com_Print("%s send %4i : s=%i fragment=%i,%i\n", sideText[chan->side & 1], m.size, chan->outgoingSequence,
                  start, length);
    chan->unsentFragmentStart = start + length;
    // The fragments of one message share a sequence number, which moves on once the last is sent.
    if (chan->unsentFragmentStart == chan->unsentLength && last) {
        chan->outgoingSequence++;
        chan->unsentFragments = 0;
    }
}

// Call this only when unsentFragments is 0: a new long message overwrites unsentBuffer and the
// start offset, losing what was still to be sent.
void Netchan_Transmit(netChannel_t *chan, int length, const uint8_t *data) {
    if (length > MAX_MSGLEN || length < 0)
        Com_RaiseError(ERROR_DROP, "Netchan_Transmit: length = %i", length);
    chan->unsentFragmentStart = 0;
    // A message of exactly NETCHAN_FRAGMENT_LEN is fragmented too, followed by an empty closing
    // fragment.
    if (length >= NETCHAN_FRAGMENT_LEN) {
        chan->unsentFragments = 1;
        chan->unsentLength = length;
        memcpy(chan->unsentBuffer, data, (size_t)length);
        Netchan_SendNextFragment(chan);
        return;
    }
    uint8_t packet[NETCHAN_PACKET_BYTES];
    msg_t m;
    MSG_SetupOutOfBand(&m, packet, sizeof(packet));
    Netchan_Header(chan, &m, (uint32_t)chan->outgoingSequence);
    chan->outgoingSequence++;
    MSG_PutBytes(&m, data, length);
    Netchan_Sent(chan, &m);
    if (NET_ShowPackets())
        Com_Print("%s send %4i : s=%i ack=%i\n", sideText[chan->side & 1], m.size, chan->outgoingSequence - 1,
                  chan->incomingSequence);
}

// Returns 1 when msg holds a complete message with the read position after the header, and 0 when
// the packet was rejected or more fragments are needed.
int Netchan_Receive(netChannel_t *chan, msg_t *msg) {
    MSG_StartReadingOutOfBand(msg);
    int32_t sequence = MSG_GetLong(msg);
    bool fragmented = ((uint32_t)sequence & NETCHAN_FRAGMENT_MARK) != 0;
    // The mark has to go before the checksum and the order test, as both use the plain number.
    sequence = (int32_t)((uint32_t)sequence & ~NETCHAN_FRAGMENT_MARK);
    if (chan->side == SIDE_SERVER)
        MSG_GetShort(msg); // the vport; the server matched it already
    if (!chan->compat && MSG_GetLong(msg) != Netchan_Checksum(chan->challenge, sequence))
        return 0;
    int fragStart = 0, fragLength = 0;
    if (fragmented) {
        fragStart = MSG_GetShort(msg);
        fragLength = MSG_GetShort(msg);
    }
    if (msg->readPos > msg->size)
        return 0; // a header cut short
    const char *side = sideText[chan->side & 1];
    if (NET_ShowPackets()) {
        if (fragmented)
            Com_Print("%s recv %4i : s=%i fragment=%i,%i\n", side, msg->size, sequence, fragStart, fragLength);
        else
            Com_Print("%s recv %4i : s=%i\n", side, msg->size, sequence);
    }
    // Rejects duplicates and late packets. incomingSequence isn't raised until a message is
    // complete, so further fragments of the same sequence still get through.
    if (sequence <= chan->incomingSequence) {
        if (NET_ShowDrop())
            Com_Print("%s:Out of order packet %i at %i\n", NET_AddressText(&chan->remoteAddress), sequence,
                      chan->incomingSequence);
        return 0;
    }
    // Counts the skipped numbers: after 10, receiving 13 gives 2.
    chan->dropped = sequence - (chan->incomingSequence + 1);
    if (chan->dropped > 0 && NET_ShowDrop())
        Com_Print("%s:Dropped %i packets at %i\n", NET_AddressText(&chan->remoteAddress), chan->dropped, sequence);

    if (!fragmented) {
        chan->incomingSequence = sequence;
        return 1;
    }
    // A new sequence discards whatever was gathered of an unfinished older message.
    if (sequence != chan->fragmentSequence) {
        chan->fragmentSequence = sequence;
        chan->fragmentLength = 0;
    }
    // Fragments have to arrive in order, each starting where the gathered bytes end. A lost one
    // makes the later ones fail here, and the whole message is lost.
    if (fragStart != chan->fragmentLength) {
        if (NET_ShowDrop())
            Com_Print("%s:Dropped a message fragment\n", NET_AddressText(&chan->remoteAddress));
        return 0;
    }
    // Checked before the copy: the length must not be negative, run past the received packet or
    // overfill fragmentBuffer.
    if (fragLength < 0 || msg->readPos + fragLength > msg->size || chan->fragmentLength + fragLength > MAX_MSGLEN) {
        if (NET_ShowDrop())
            Com_Print("%s:illegal fragment length\n", NET_AddressText(&chan->remoteAddress));
        return 0;
    }
    if (fragLength > 0)
        memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->data + msg->readPos, (size_t)fragLength);
    chan->fragmentLength += fragLength;
    // A full-sized fragment means more will follow.
    if (fragLength == NETCHAN_FRAGMENT_LEN)
        return 0;
    // The whole message goes behind its 4-byte sequence: it must fit the
    // receiver's buffer with those bytes.
    if (chan->fragmentLength + 4 > msg->maxsize) {
        Com_Print("%s:fragmentLength %i > msg->maxsize\n", NET_AddressText(&chan->remoteAddress),
                  chan->fragmentLength);
        return 0;
    }
    // Rebuilds the sequence low byte first and without the fragment mark, so the result looks like
    // an unfragmented packet. Reading continues at byte 4, which is bit 32.
    uint8_t seq[4] = {(uint8_t)sequence, (uint8_t)(sequence >> 8), (uint8_t)(sequence >> 16),
                      (uint8_t)(sequence >> 24)};
    memcpy(msg->data, seq, 4);
    memcpy(msg->data + 4, chan->fragmentBuffer, (size_t)chan->fragmentLength);
    msg->size = chan->fragmentLength + 4;
    msg->readPos = 4;
    msg->bitPos = 32;
    chan->fragmentLength = 0;
    chan->incomingSequence = sequence;
    return 1;
}

// -- Connectionless packets -----------------------------------------------------------

void NET_ConnectionlessPrint(netSide_t side, const netAddress_t *to, const char *fmt, ...) {
    char packet[NETCHAN_PACKET_BYTES];
    // Four 0xFF bytes mark a packet that belongs to no channel.
    memset(packet, 0xFF, 4);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(packet + 4, sizeof(packet) - 4, fmt, ap);
    va_end(ap);
    // Text too long for the packet is cut by vsnprintf. The closing zero byte isn't sent.
    int length = 4 + (int)strlen(packet + 4);
    NET_RoutePacket(side, length, packet, to);
}

void NET_ConnectionlessPacked(netSide_t side, const netAddress_t *to, const uint8_t *data, int length) {
    uint8_t packet[2048];
    memset(packet, 0xFF, 4);
    if (length < 0)
        length = 0;
    // At most 2044 bytes fit after the mark; longer data is refused rather than cut.
    if (length > (int)sizeof(packet) - 4) {
        Com_Print("WARNING: NET_ConnectionlessPacked: %i bytes do not fit a packet\n", length);
        return;
    }
    if (length > 0)
        memcpy(packet + 4, data, (size_t)length);
    msg_t m;
    MSG_Setup(&m, packet, sizeof(packet));
    m.size = length + 4;
    Huffman_EncodeMessage(&m, 12);
    // Coding can make data longer, so the size is checked again afterwards and an oversized packet
    // is not sent.
    if (m.overflowed) {
        Com_Print("WARNING: NET_ConnectionlessPacked: the packed request does not fit a packet\n");
        return;
    }
    NET_RoutePacket(side, m.size, packet, to);
}

// XORs data[start..end) with a running key fed by the characters of text, which repeats as needed.
// The key never depends on the data, so a second run with the same arguments restores the bytes.
// start has to match too, because the odd or even position selects the shift.
void Netchan_XorWalk(uint8_t *data, int start, int end, int key, const char *text) {
    int index = 0;
    for (int p = start; p < end; p++) {
        if (!text[index])
            index = 0;
        int c = (unsigned char)text[index];
        // Stepping only past nonzero characters keeps an empty text from being read beyond its
        // terminator.
        if (c)
            index++;
        // '%' and characters above 127 count as '.', so both ends derive the same key even if one
        // of them has already replaced those characters.
        if (c == '%' || c > 127)
            c = '.';
        key ^= c << (p & 1);
        data[p] ^= (uint8_t)(key & 0xFF);
    }
}
