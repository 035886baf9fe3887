// A scripted game client for tests: connectionless queries, the connect handshake, the gamestate,
// moves, snapshots and reliable commands, in the current protocol or the legacy one.
#pragma once

#include <string>
#include <vector>

#include "vt_netrecords.h"
#include "vt_protocol.h"

struct testClient_t {
    int sock = -1;
    unsigned char target[28] = {}; // sockaddr_in or sockaddr_in6
    int targetLength = 0;
    bool legacy = false;      // protocol 68: no channel checksum, payload transform
    int protocol = 71;
    int qport = 0;
    int sourcePort = 0; // the local port to bind with a source address (0: any)
    int challenge = 0;
    // channel
    int outgoingSequence = 1;
    int incomingSequence = 0;
    int fragmentSequence = 0;
    std::vector<unsigned char> fragment;
    // reliable commands both ways
    int reliableSequence = 0;    // client commands sent
    int reliableAcknowledge = 0; // client commands the server confirmed
    char reliableCommands[MAX_RELIABLE_COMMANDS][1024] = {};
    int serverCommandSequence = 0;
    char serverCommands[MAX_RELIABLE_COMMANDS][1024] = {};
    std::vector<std::string> receivedCommands; // in order, once each
    // level
    int serverId = 0;
    int clientNum = -1;
    int checksumFeed = 0;
    bool gotGamestate = false;
    int gamestates = 0;
    std::vector<std::string> configstrings = std::vector<std::string>(1024);
    // snapshots
    int snapshots = 0, deltaSnapshots = 0;
    int lastSnapshotMessage = 0;
    int serverTime = 0;
    int snapFlags = 0;
    playerState ps{};
    struct frame_t {
        int messageNum = -1;
        playerState ps{};
        std::vector<entityState> entities;
    } frames[PACKET_BACKUP];
    int entityCount = 0;
    userCommand_t lastCommand{};
    int commandTime = 0;
    // download
    bool downloading = false;
    int downloadBlock = 0;       // next block wanted
    int downloadSize = -1;       // from block 0
    std::string downloadData;
    std::string downloadRefusal; // text of a refusal
    bool downloadDone = false;
    int downloadMessages = 0;    // download messages seen, dropped ones included
    int downloadDropEvery = 0;   // pretend every n-th download message was lost (0: none)
    // traffic, every datagram counted
    long long bytesSent = 0, bytesReceived = 0;
    // the remote console: the challenge this server gives the socket's address, and when it came
    bool rconChallengeKnown = false;
    int rconChallenge = 0, rconChallengeTime = 0;
    std::string error; // why the last step failed
    // the client's own game folder, whose packages answer a pure server
    std::string content = TC_DEFAULT_CONTENT;
};

// Opens a UDP socket to host:port (numeric IPv4 or IPv6), sending from `source` when given (another
// loopback address, so that clients do not share one address's request budget).
bool TC_Open(testClient_t *tc, const char *host, int port, const char *source = nullptr);
void TC_Close(testClient_t *tc);
// The local port the socket is bound to (0 when not open).
int TC_LocalPort(const testClient_t *tc);
// Sends a connectionless text; with connect framing the text after "connect " is compressed.
void TC_SendConnectionless(testClient_t *tc, const std::string &text);
// Waits up to timeoutMs for a connectionless reply; "" when none.
std::string TC_ReceiveConnectionless(testClient_t *tc, int timeoutMs);
std::string TC_Query(testClient_t *tc, const std::string &text, int timeoutMs = 1000);
// Sends a remote-console line ("rcon PASSWORD COMMAND"). With `prove` it carries the challenge the server
// gives this socket's address (fetched first when none recent is kept), so that requests forged in the
// address's name cannot hold it back; without an answer to the fetch it goes plain. Connectionless
// packets that arrive during the fetch are read and dropped.
void TC_SendRcon(testClient_t *tc, const std::string &line, bool prove = true);
// getchallenge + connect; the userinfo gets challenge, qport and protocol added unless already there.
// Returns the server's reply line ("connectResponse ..." or a refusal print).
std::string TC_Connect(testClient_t *tc, const std::string &userinfo, int timeoutMs = 2000);
// Queues a reliable client command; it goes out with every message until acknowledged.
void TC_AddCommand(testClient_t *tc, const std::string &text);
// Sends one client message with `count` user commands (0: none) moving forward/right.
void TC_SendMove(testClient_t *tc, int count, int forward, int right, bool delta = true);
// Sends a message with raw move-block count (tests of the limits).
void TC_SendRawMoveCount(testClient_t *tc, int count);
// Sends a message that ends in the operation byte `op` where the end byte belongs.
void TC_SendBadOperation(testClient_t *tc, int op);
// Sends one message carrying `texts` as reliable commands, numbered on from those queued and then
// taken as delivered: a whole burst in one packet, the way a hostile client sends it.
void TC_SendCommandFlood(testClient_t *tc, const std::vector<std::string> &texts);
// Reads every channel packet that arrives within timeoutMs; returns how many messages were parsed.
int TC_Pump(testClient_t *tc, int timeoutMs);
// Sends raw bytes.
void TC_SendRaw(testClient_t *tc, const void *data, int length);
// The "cp" answer to a pure server, from the packages in `content`; sent after each gamestate
// while the server's sv_pure is set.
std::string TC_PureAnswer(const testClient_t *tc);
// Pumps and moves until the gamestate arrived and a snapshot came in game; false on time-out.
bool TC_Join(testClient_t *tc, const std::string &userinfo, int timeoutMs = 5000);
// Asks for a file with "download" and acknowledges blocks until the empty last block or a refusal;
// "donedl" follows a whole file. True when the file arrived whole or a refusal came; false on time-out.
bool TC_Download(testClient_t *tc, const std::string &name, int timeoutMs = 20000);
