// Services of the network layer: message buffers and delta coding (net_msg.h),
// addresses and sockets, the net channel, loopback and connectionless packets.
#pragma once

#include "vt_netaddr.h"
#include "vt_types.h"
#include "network/net_msg.h"

constexpr int DEFAULT_GAME_PORT = 27960;
constexpr int PORT_SEARCH_COUNT = 10;

// -- Addresses (the record is vt_netaddr.h) -------------------------------------

// 0 failure (type ADDR_BAD), 1 parsed with its own port, 2 with the default port.
int NET_ParseAddress(const char *text, netAddress_t *address, int family);
bool NET_ResolveAddress(const char *host, netAddress_t *address, int family);
bool NET_CompareBaseAdrMask(const netAddress_t *a, const netAddress_t *b, int bits);
bool NET_SameHost(const netAddress_t *a, const netAddress_t *b);
// Prints a line about a sender's bad packet, a few a second at most for each address and for all
// together; the next line printed for an address tells how many were held back.
void NET_PrintLimited(const netAddress_t *from, const char *fmt, ...) VT_PRINTF(2, 3);
// Tells the counts of held-back lines whose sender has been quiet long enough (each wait does).
void NET_ReportHeldLines();
bool NET_SameAddress(const netAddress_t *a, const netAddress_t *b);
bool NET_IsLoopback(const netAddress_t *a);
// Static buffers, overwritten by the next call of the same function.
const char *NET_HostText(const netAddress_t *a);
const char *NET_AddressText(const netAddress_t *a);

// -- Sockets -------------------------------------------------------------------

void NET_Startup();
void NET_Shutdown();
void NET_OpenSockets(bool wanted);
void NET_CloseSockets();
void Sys_SendPacket(int length, const void *data, const netAddress_t *to);
// Sleeps in select() on the sockets for up to the given time and handles the
// packets waiting then, at most NET_PACKETS_PER_WAIT of them, so a flood
// cannot keep the frame from running: 0 when packets were read, 1 otherwise.
int NET_WaitForPackets(int usec);
constexpr int NET_PACKETS_PER_WAIT = 128;
// Asked of the system for each game socket, so that bursts wait in the
// kernel while a frame runs (the system may grant less).
constexpr int NET_SOCKET_RECEIVE_BYTES = 4 * 1024 * 1024;

// -- Local network and multicast -----------------------------------------------

bool NET_OnLocalNetwork(const netAddress_t *a);
void NET_GetLocalAddress();
void NET_PrintLocalAddresses();
void NET_JoinMulticast6();
void NET_DropMulticast6();

// -- Net channel -----------------------------------------------------------------

enum netSide_t : int32_t { SIDE_CLIENT = 0, SIDE_SERVER = 1 };

constexpr int NETCHAN_FRAGMENT_LEN = 1300;
constexpr uint32_t NETCHAN_FRAGMENT_MARK = 0x80000000u;
constexpr int NETCHAN_PACKET_BYTES = 1400;
constexpr int32_t CONNECTIONLESS_MARK = -1;
constexpr int LOOPBACK_SLOTS = 16;
// A slot holds the largest packet the engine builds (a fragment with its
// header stays below 1400 bytes).
constexpr int LOOPBACK_SLOT_BYTES = 1400;

// Channel packet, numbers little-endian:
//   +0 sequence (bit 31 set on a fragment)
//   [+4 vport, 2 bytes: packets sent by the client side only]
//   [checksum, 4 bytes: challenge ^ (sequence * challenge), not on compat]
//   [fragment start, 2 | fragment length, 2: fragments only]
//   data...
struct netChannel_t {
    netSide_t side;
    int32_t dropped; // packets missed before the last one accepted
    netAddress_t remoteAddress;
    int32_t vport;
    int32_t incomingSequence; // last accepted
    int32_t outgoingSequence; // next to send
    // -- reassembly --
    int32_t fragmentSequence;
    int32_t fragmentLength;
    uint8_t fragmentBuffer[MAX_MSGLEN];
    // -- pending fragments to send --
    int32_t unsentFragments;
    int32_t unsentFragmentStart;
    int32_t unsentLength;
    uint8_t unsentBuffer[MAX_MSGLEN];
    int32_t challenge;
    int32_t lastSentTime; // Sys_ClockMsec
    int32_t lastSentSize; // bytes of the last datagram
    int32_t compat;       // older protocol: no checksum
    int32_t isLANAddress; // remote is on the local network
};

void Netchan_Startup(int port);
void Netchan_Begin(netSide_t side, netChannel_t *chan, const netAddress_t *address, int vport, int challenge,
                   bool compat);
void Netchan_Transmit(netChannel_t *chan, int length, const uint8_t *data);
void Netchan_SendNextFragment(netChannel_t *chan);
// 1 when msg holds a whole message, read position on its first data byte.
int Netchan_Receive(netChannel_t *chan, msg_t *msg);
// The legacy protocol's payload transform: an XOR walk over bytes [start, end) keyed by a text that
// repeats; the same walk undoes itself. Server and client apply it to each other's messages.
void Netchan_XorWalk(uint8_t *data, int start, int end, int key, const char *text);

void NET_RoutePacket(netSide_t side, int length, const void *data, const netAddress_t *to);
void NET_DelayPacket(int length, const void *data, const netAddress_t *to, int delayMsec);
void NET_ReleaseDelayedPackets();
// Takes one packet from a side's loopback queue into msg (its buffer should
// hold NET_RECV_BUFFER_BYTES); 1 when there was one.
int NET_ReadLoopback(netSide_t side, netAddress_t *from, msg_t *msg);
// Hands every waiting loopback packet of a side to handler, over a receive
// buffer of the right size. Returns the number handed over.
typedef void (*netPacketHandler_t)(const netAddress_t *from, msg_t *msg);
int NET_DrainLoopback(netSide_t side, netPacketHandler_t handler);
void NET_ConnectionlessPrint(netSide_t side, const netAddress_t *to, const char *fmt, ...) VT_PRINTF(3, 4);
void NET_ConnectionlessPacked(netSide_t side, const netAddress_t *to, const uint8_t *data, int length);

// -- Where received packets go ------------------------------------------------------
// The one rule for every received packet, from a socket or the loopback: true
// when it is the server's, that is while a server runs, and on a dedicated
// program between maps for packets from the network. A socket packet the server
// does not take is the client's; a loopback packet for the server is dropped.
bool NET_ServerTakesPacket(const netAddress_t *from);
// Hands every waiting loopback packet of both sides to netHooks.dispatch
// (comHooks.exchangeLoopback, once per event loop).
void NET_DeliverLoopback();

// -- Hooks and test seams -----------------------------------------------------------
// The network's table, which the engine shell fills at start-up. dispatch
// hands every received packet to the server (toServer, by
// NET_ServerTakesPacket) or the client; without it a packet is dropped, and
// tests replace it. The others are null in the program: send sees every
// datagram before a socket does and returns true when it consumed it
// (broadcast and multicast tests); clock replaces Sys_ClockMsec for the delay
// queue and channel times; numericOnly keeps name resolution from asking a
// name server (fuzzing).
struct netHooks_t {
    void (*dispatch)(const netAddress_t *from, msg_t *msg, bool toServer);
    bool (*send)(int length, const void *data, const netAddress_t *to);
    int (*clock)();
    bool numericOnly;
};
extern netHooks_t netHooks;
