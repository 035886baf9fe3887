// The scripted client: its own connectionless and channel framing over the engine's coders.
#include "testclient.h"

#include "common/com_digest.h"
#include "common/com_info.h"
#include "network/net_msg.h"
#include "vt_wireops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// A fragment with exactly this much payload has another behind it, and a shorter one ends the
// message. In TC_Pump 3000 bytes arrive as 1300, 1300 and 400, and 2600 bytes need a third, empty
// fragment.
constexpr int FRAGMENT_LEN = 1300;
constexpr uint32_t FRAGMENT_BIT = 0x80000000u;

// Wall-clock milliseconds cut to 32 bits: a single value means nothing, so callers use it for ages
// and near deadlines.
int NowMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (int)((int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Mixes in unsigned arithmetic so that the product may wrap. Challenge 5 with sequence 3 gives 15
// ^ 5 = 10. TC_SendMessage writes it and TC_Pump demands it, in the current protocol only.
int32_t ChannelChecksum(int32_t challenge, int32_t sequence) {
    uint32_t c = (uint32_t)challenge;
    return (int32_t)(c ^ ((uint32_t)sequence * c));
}

void PutLE32(std::vector<unsigned char> &v, int32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)((uint32_t)x >> (8 * i)));
}
void PutLE16(std::vector<unsigned char> &v, int x) {
    v.push_back((unsigned char)(x & 0xFF));
    v.push_back((unsigned char)((x >> 8) & 0xFF));
}
// The top byte is widened to unsigned first, because a byte of 128 or more shifted by 24 would run
// into the sign bit of an int.
int32_t GetLE32(const unsigned char *p) { return (int32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }
// Sign-extends: the bytes FF FF read as -1. Callers that want a length or count from 0 to 65535
// mask the result with 0xFFFF.
int GetLE16(const unsigned char *p) { return (int16_t)(p[0] | p[1] << 8); }

// The legacy payload transform; the same walk undoes it.
void XorWalk(unsigned char *data, int start, int end, int key, const char *text) {
    // The key depends on the text and the position, not on the data, which is why a second walk
    // with the same arguments restores the bytes.
    int index = 0;
    for (int p = start; p < end; p++) {
        if (!text[index])
            index = 0;
        int c = (unsigned char)text[index];
        // An empty text yields 0 here: the index stays put, the key never changes, and each byte
        // is XORed with the starting key.
        if (c)
            index++;
        // Both ends have to make this replacement alike, or the keys part from the first such
        // character on.
        if (c == '%' || c > 127)
            c = '.';
        // The shift follows the parity of the absolute position, so `start` must be the same at
        // both ends. Key 0, text "ab" and start 4: byte 4 gets 0x61, byte 5 gets 0x61 ^ (0x62 <<
        // 1) = 0xA5.
        key ^= c << (p & 1);
        data[p] ^= (unsigned char)(key & 0xFF);
    }
}

// Returns -1 on time-out or error and 0 for an empty datagram, which callers must not take for the
// end of the wait.
int ReceiveRaw(testClient_t *tc, unsigned char *buffer, int size, int timeoutMs) {
    pollfd p{tc->sock, POLLIN, 0};
    // poll waits without limit on a negative time-out, so a deadline already passed becomes a
    // plain look at the queue.
    if (poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0)
        return -1;
    ssize_t n = recv(tc->sock, buffer, (size_t)size, 0);
    if (n > 0)
        tc->bytesReceived += n;
    return (int)n;
}

} // namespace

// Takes numeric addresses only, no host names. tc->sock is overwritten, so a client that is
// already open has to go through TC_Close first. Failures after the socket exists close it again
// and leave -1, which the other calls read as "not open".
bool TC_Open(testClient_t *tc, const char *host, int port, const char *source) {
    memset(tc->target, 0, sizeof(tc->target));
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    int family;
    if (inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons((uint16_t)port);
        memcpy(tc->target, &v4, sizeof(v4));
        tc->targetLength = sizeof(v4);
        family = AF_INET;
    } else if (inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons((uint16_t)port);
        memcpy(tc->target, &v6, sizeof(v6));
        tc->targetLength = sizeof(v6);
        family = AF_INET6;
    } else {
        tc->error = "not a numeric address";
        return false;
    }
    tc->sock = socket(family, SOCK_DGRAM, 0);
    if (tc->sock < 0) {
        tc->error = "socket failed";
        return false;
    }
    // The source address and tc->sourcePort count for IPv4 only; with IPv6, or without a source,
    // the system picks both.
    if (source && family == AF_INET) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons((uint16_t)tc->sourcePort);
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1 || bind(tc->sock, (const sockaddr *)&from, sizeof(from)) < 0) {
            tc->error = "bind to the source address failed";
            close(tc->sock);
            tc->sock = -1;
            return false;
        }
    }
    // On a UDP socket this sends nothing. It fixes the peer, so that send and recv need no address
    // and datagrams from other senders are not delivered.
    if (connect(tc->sock, (const sockaddr *)tc->target, (socklen_t)tc->targetLength) < 0) {
        tc->error = "connect failed";
        close(tc->sock);
        tc->sock = -1;
        return false;
    }
    // A value set by the caller is kept. Otherwise process, socket and time are mixed so that
    // clients of one process differ, and cut to the 16 bits the packet header has for it.
    if (!tc->qport)
        tc->qport = (int)((unsigned)getpid() * 31u + (unsigned)tc->sock * 977u + (unsigned)NowMs()) & 0xFFFF;
    return true;
}

int TC_LocalPort(const testClient_t *tc) {
    sockaddr_storage ss{};
    socklen_t length = sizeof(ss);
    if (tc->sock < 0 || getsockname(tc->sock, (sockaddr *)&ss, &length) < 0)
        return 0;
    return ss.ss_family == AF_INET6 ? ntohs(((const sockaddr_in6 *)&ss)->sin6_port)
                                    : ntohs(((const sockaddr_in *)&ss)->sin_port);
}

void TC_Close(testClient_t *tc) {
    if (tc->sock >= 0)
        close(tc->sock);
    tc->sock = -1;
}

// A failed send is silent, as a lost datagram would be; only what went out is counted.
void TC_SendRaw(testClient_t *tc, const void *data, int length) {
    if (tc->sock >= 0 && send(tc->sock, data, (size_t)length, 0) > 0)
        tc->bytesSent += length;
}

void TC_SendConnectionless(testClient_t *tc, const std::string &text) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t m;
    MSG_SetupOutOfBand(&m, buffer, sizeof(buffer));
    // Writes the four 0xFF bytes by which both sides tell a connectionless packet from a channel
    // packet, whose first four bytes are a sequence number.
    MSG_PutLong(&m, -1);
    MSG_PutBytes(&m, text.data(), (int)text.size());
    MSG_PutByte(&m, 0);
    if (text.compare(0, 8, "connect ") == 0)
        Huffman_EncodeMessage(&m, 12);
    TC_SendRaw(tc, m.data, m.size);
}

// One deadline covers the whole wait: the time left is worked out anew on each pass, so a stream
// of channel packets cannot stretch it. Those packets are read and lost, so call this only when no
// channel message is needed.
std::string TC_ReceiveConnectionless(testClient_t *tc, int timeoutMs) {
    int end = NowMs() + timeoutMs;
    unsigned char buffer[MAX_MSGLEN];
    for (;;) {
        int left = end - NowMs();
        if (left < 0)
            return "";
        int n = ReceiveRaw(tc, buffer, sizeof(buffer), left);
        if (n < 0)
            return "";
        if (n >= 4 && GetLE32(buffer) == -1)
            return std::string((const char *)buffer + 4, (size_t)(n - 4));
    }
}

// Returns the first connectionless packet to arrive, which may be a late answer to an earlier
// request; nothing here matches the two.
std::string TC_Query(testClient_t *tc, const std::string &text, int timeoutMs) {
    TC_SendConnectionless(tc, text);
    return TC_ReceiveConnectionless(tc, timeoutMs);
}

// A challenge stays valid for 16 s at least: one kept longer than RENEW is fetched again, and used up to USE
// when no new one comes.
constexpr int TC_RCON_CHALLENGE_RENEW_MS = 8000, TC_RCON_CHALLENGE_USE_MS = 15000;

static bool TC_FetchRconChallenge(testClient_t *tc) {
    // Taken before the fetch and used again at the end. A challenge aged just under 15000 ms here
    // is just under 16000 ms old after a fruitless wait of one second, still within its life.
    int age = NowMs() - tc->rconChallengeTime;
    if (tc->rconChallengeKnown && age < TC_RCON_CHALLENGE_RENEW_MS)
        return true;
    // The mask leaves 30 bits and the 1 is added after it, so the nonce is never 0.
    int nonce = 1 + (int)(((unsigned)NowMs() * 2654435761u ^ (unsigned)getpid()) & 0x3FFFFFFF);
    TC_SendConnectionless(tc, "getchallenge " + std::to_string(nonce));
    for (int end = NowMs() + 1000; NowMs() < end;) {
        std::string reply = TC_ReceiveConnectionless(tc, end - NowMs());
        int challenge = 0, echoed = 0;
        // The echoed nonce ties the answer to this request; a late answer to an older one, or any
        // other text, is passed over until the second is up.
        if (sscanf(reply.c_str(), "challengeResponse %d %d", &challenge, &echoed) == 2 && echoed == nonce) {
            tc->rconChallenge = challenge;
            tc->rconChallengeTime = NowMs();
            tc->rconChallengeKnown = true;
            return true;
        }
    }
    return tc->rconChallengeKnown && age < TC_RCON_CHALLENGE_USE_MS;
}

// Packet layout: marker, line, zero byte, then "challenge N" and another zero byte when a
// challenge is at hand. The first zero ends the line, so the proof is not part of the command.
void TC_SendRcon(testClient_t *tc, const std::string &line, bool prove) {
    std::string packet = "\xff\xff\xff\xff" + line;
    packet.push_back('\0');
    if (prove && TC_FetchRconChallenge(tc)) {
        packet += "challenge " + std::to_string(tc->rconChallenge);
        packet.push_back('\0');
    }
    TC_SendRaw(tc, packet.data(), (int)packet.size());
}

std::string TC_Connect(testClient_t *tc, const std::string &userinfo, int timeoutMs) {
    std::string reply = TC_Query(tc, "getchallenge 0", timeoutMs);
    if (reply.compare(0, 17, "challengeResponse") != 0) {
        tc->error = "no challenge: " + reply;
        return reply;
    }
    // Skips the 17 letters of the word and one space. The number is kept because the channel
    // checksum and the legacy payload keys are both built from it.
    tc->challenge = atoi(reply.c_str() + 18);
    std::string info = userinfo;
    // Keys the caller put in are left alone, so a test can send a wrong value on purpose. With
    // challenge 77 and qport 5, "\name\a" becomes
    // "\name\a\challenge\77\vport\5\protocol\71\client\vtest"; a legacy client stops after
    // "\protocol\68".
    if (info.find("\\challenge\\") == std::string::npos)
        info += "\\challenge\\" + std::to_string(tc->challenge);
    if (info.find("\\qport\\") == std::string::npos && info.find("\\vport\\") == std::string::npos)
        info += "\\vport\\" + std::to_string(tc->qport);
    if (info.find("\\protocol\\") == std::string::npos)
        info += "\\protocol\\" + std::to_string(tc->legacy ? 68 : tc->protocol);
    if (!tc->legacy && info.find("\\client\\") == std::string::npos)
        info += "\\client\\vtest";
    reply = TC_Query(tc, "connect \"" + info + "\"", timeoutMs);
    // Only an accepted connect restarts the channel numbers. Reliable command numbers, kept frames
    // and the gamestate flag stay as they were.
    if (reply.compare(0, 15, "connectResponse") == 0) {
        tc->outgoingSequence = 1;
        tc->incomingSequence = 0;
    }
    return reply;
}

// Only queues; the next TC_SendMessage sends it. The slot is the number modulo the ring size, so
// at most MAX_RELIABLE_COMMANDS may be unconfirmed before an old text is overwritten. Texts are
// cut to 1023 characters.
void TC_AddCommand(testClient_t *tc, const std::string &text) {
    tc->reliableSequence++;
    snprintf(tc->reliableCommands[tc->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], sizeof(tc->reliableCommands[0]), "%s", text.c_str());
}

// Builds and sends every channel message of the client: three header values, unconfirmed commands,
// an optional move block, the end byte. A `rawCount` of 0 or more replaces `count` and forces a
// move block even when it is 0; -1 means not used.
static void TC_SendMessage(testClient_t *tc, int count, int forward, int right, bool delta, int rawCount,
                           const std::vector<std::string> *flood = nullptr, int endOp = CLIENTOP_END) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t m;
    MSG_Setup(&m, buffer, sizeof(buffer));
    MSG_SetBitMode(&m);
    int messageAck = tc->incomingSequence;
    int reliableAck = tc->serverCommandSequence;
    MSG_PutLong(&m, tc->serverId);
    MSG_PutLong(&m, messageAck);
    MSG_PutLong(&m, reliableAck);
    // Everything unconfirmed goes out again each time, which makes up for lost packets without a
    // timer. With 3 confirmed and 5 queued, commands 4 and 5 are sent.
    for (int i = tc->reliableAcknowledge + 1; i <= tc->reliableSequence; i++) {
        MSG_PutByte(&m, CLIENTOP_COMMAND);
        MSG_PutLong(&m, i);
        MSG_WriteString(&m, tc->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    if (flood) {
        // Numbered on from the queued commands and never sent again, whatever becomes of them.
        for (const std::string &text : *flood) {
            MSG_PutByte(&m, CLIENTOP_COMMAND);
            MSG_PutLong(&m, ++tc->reliableSequence);
            MSG_WriteString(&m, text.c_str());
            // Stored although not repeated: a legacy server's messages are keyed on the text of
            // the command they acknowledge, and TC_ParseMessage looks it up here.
            snprintf(tc->reliableCommands[tc->reliableSequence & 127], sizeof(tc->reliableCommands[0]), "%s",
                     text.c_str());
        }
        // Moves the start of the resend loop past the burst. Older queued commands count as
        // delivered too, since they went out in this same message.
        tc->reliableAcknowledge = tc->reliableSequence;
    }
    if (count > 0 || rawCount >= 0) {
        // A delta may only be asked for against a snapshot this client holds.
        bool haveBase = tc->frames[messageAck & (PACKET_BACKUP - 1)].messageNum == messageAck;
        MSG_PutByte(&m, delta && haveBase ? CLIENTOP_MOVES : CLIENTOP_MOVES_FULL);
        int n = rawCount >= 0 ? rawCount : count;
        MSG_PutByte(&m, n);
        // The server has to arrive at the same key, so it is built from the very acknowledge
        // numbers written in the header above and the text of the last server command.
        int key = tc->checksumFeed ^ messageAck ^ MSG_StringKey(tc->serverCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)], 32);
        // The first command is coded against all zeros and each later one against the command
        // before it, so their order matters to the reader.
        userCommand_t from{};
        for (int i = 0; i < n; i++) {
            userCommand_t cmd{};
            // Steps 8 ms per command and is never set back, so times within a message rise. From a
            // server time of 1000 and a count of 0, three commands get 1008, 1016 and 1024.
            tc->commandTime += 8;
            cmd.time = tc->serverTime + tc->commandTime;
            cmd.forwardMove = (int8_t)forward;
            cmd.rightMove = (int8_t)right;
            MSG_PutDeltaUserCommand(&m, key, &from, &cmd);
            from = cmd;
            tc->lastCommand = cmd;
        }
    }
    MSG_PutByte(&m, endOp);
    if (tc->legacy && m.size > 12) {
        // Keyed on the message's first three values as written (bit mode, the reader left where it
        // is): server identifier, message acknowledge, server command acknowledge.
        msg_t peek = m;
        MSG_StartReading(&peek);
        int32_t serverId = MSG_GetLong(&peek);
        int32_t messageSequence = MSG_GetLong(&peek);
        int32_t commandSequence = MSG_GetLong(&peek);
        int key = (serverId ^ messageSequence ^ tc->challenge) & 0xFF;
        XorWalk(m.data, 12, m.size, key, tc->serverCommands[commandSequence & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    // The header is 10 bytes, or 6 for a legacy client, which has no checksum. The checksum uses
    // the same sequence number as the first field, so the number may only be raised afterwards.
    // The message goes out in one piece, never as fragments.
    std::vector<unsigned char> packet;
    PutLE32(packet, tc->outgoingSequence);
    PutLE16(packet, tc->qport);
    if (!tc->legacy)
        PutLE32(packet, ChannelChecksum(tc->challenge, tc->outgoingSequence));
    tc->outgoingSequence++;
    packet.insert(packet.end(), m.data, m.data + m.size);
    TC_SendRaw(tc, packet.data(), (int)packet.size());
}

void TC_SendMove(testClient_t *tc, int count, int forward, int right, bool delta) {
    TC_SendMessage(tc, count, forward, right, delta, -1);
}

// Passes the count on even when it is 0, where TC_SendMove would leave the move block out.
void TC_SendRawMoveCount(testClient_t *tc, int count) { TC_SendMessage(tc, 0, 0, 0, true, count); }

void TC_SendBadOperation(testClient_t *tc, int op) { TC_SendMessage(tc, 0, 0, 0, true, -1, nullptr, op); }

void TC_SendCommandFlood(testClient_t *tc, const std::vector<std::string> &texts) {
    TC_SendMessage(tc, 0, 0, 0, true, -1, &texts);
}

// Number and text are both read before the duplicate test, so that the reader stands at the next
// operation even when a repeated command is dropped.
static void TC_ReadServerCommand(testClient_t *tc, msg_t *m) {
    int seq = MSG_GetLong(m);
    const char *text = MSG_GetString(m);
    if (seq <= tc->serverCommandSequence)
        return;
    // A gap is noted but not fatal: the newer number is taken over and the missing commands never
    // reach receivedCommands.
    if (seq != tc->serverCommandSequence + 1) {
        tc->error = "server command gap";
    }
    tc->serverCommandSequence = seq;
    // The text is needed later, for the key of the user commands and for the legacy payload walk.
    snprintf(tc->serverCommands[seq & (MAX_RELIABLE_COMMANDS - 1)], sizeof(tc->serverCommands[0]), "%s", text);
    tc->receivedCommands.emplace_back(text);
}

// -- the pure answer ---------------------------------------------------------------------

namespace {

// What the pure check needs of one of the client's packages.
struct clientPak_t {
    std::vector<uint32_t> crcs; // slot 0 left for the feed
    bool holdsCgame = false, holdsUi = false;
};

// Reads a package's central directory: the CRC of every non-empty stored or
// deflated entry, and whether it holds the client-game and user-interface images.
bool TC_ReadPak(const std::string &path, clientPak_t *pak) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char *b = (const unsigned char *)bytes.data();
    size_t end = std::string::npos;
    // Looks for the ZIP end record from the back, because a comment of up to 65535 bytes may
    // follow its 22 fixed bytes. A shorter file never enters the loop, and the break at 0 keeps
    // the unsigned position from wrapping.
    for (size_t at = bytes.size() >= 22 ? bytes.size() - 22 : 0; bytes.size() >= 22; at--) {
        if (GetLE32(b + at) == 0x06054B50) {
            end = at;
            break;
        }
        if (at == 0 || bytes.size() - at > 22 + 65535)
            break;
    }
    if (end == std::string::npos)
        return false;
    int records = GetLE16(b + end + 10) & 0xFFFF;
    size_t at = (uint32_t)GetLE32(b + end + 16);
    pak->crcs.assign(1, 0);
    for (int i = 0; i < records; i++) {
        // Each directory record has 46 fixed bytes and must lie before the end record. A bad one
        // fails the whole package, and the caller then drops what was gathered.
        if (at + 46 > end || GetLE32(b + at) != 0x02014B50)
            return false;
        int method = GetLE16(b + at + 10);
        uint32_t crc = (uint32_t)GetLE32(b + at + 16);
        uint32_t size = (uint32_t)GetLE32(b + at + 24);
        size_t nameLen = GetLE16(b + at + 28) & 0xFFFF, extraLen = GetLE16(b + at + 30) & 0xFFFF,
               commentLen = GetLE16(b + at + 32) & 0xFFFF;
        if (at + 46 + nameLen > end)
            return false;
        std::string name((const char *)b + at + 46, nameLen);
        if (method == 0 || method == 8) {
            // This is the unpacked size, so directories and empty files leave no CRC. The digests
            // depend on which CRCs are in the list and on their order.
            if (size)
                pak->crcs.push_back(crc);
            pak->holdsCgame |= name == "vm/cgame.vvm";
            pak->holdsUi |= name == "vm/ui.vvm";
        }
        // Name, extra field and comment follow the fixed part with their own lengths; all three
        // must be skipped to reach the next record.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return true;
}

} // namespace

std::string TC_PureAnswer(const testClient_t *tc) {
    // The client's packages that the server lists (sv_paks, by package
    // checksum), in the server's order, which a pure list imposes.
    std::vector<clientPak_t> own;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives no entries instead of an
    // exception, and the answer then names no packages.
    for (const auto &e : std::filesystem::directory_iterator(tc->content, ec)) {
        clientPak_t pak;
        if (e.path().extension() == ".pkv" && TC_ReadPak(e.path().string(), &pak))
            own.push_back(pak);
    }
    std::vector<const clientPak_t *> listed;
    const char *p = Info_ValueForKey(tc->configstrings[1].c_str(), "sv_paks");
    for (char *next; *p; p = next) {
        long sum = strtol(p, &next, 10);
        // strtol moves no further when no number is left, for instance at a trailing space;
        // without this test the loop would never end.
        if (next == p)
            break;
        // Slot 0 is skipped, so this digest covers the CRCs alone and can be compared with the
        // server's list. The sums sent back include the feed.
        for (const clientPak_t &pak : own)
            if ((int32_t)Com_MD4Checksum(pak.crcs.data() + 1, 4 * ((int)pak.crcs.size() - 1)) == (int32_t)sum)
                listed.push_back(&pak);
    }
    // Puts the feed in slot 0 of a copy, so the same package gives another sum when a gamestate
    // brings another feed.
    auto pureChecksum = [&](const clientPak_t *pak) {
        std::vector<uint32_t> crcs = pak->crcs;
        crcs[0] = (uint32_t)tc->checksumFeed;
        return (int32_t)Com_MD4Checksum(crcs.data(), 4 * (int)crcs.size());
    };
    // The client game and the user interface come from the first package
    // holding each, and reading them references those packages.
    const clientPak_t *cgame = nullptr, *ui = nullptr;
    for (const clientPak_t *pak : listed) {
        if (!cgame && pak->holdsCgame)
            cgame = pak;
        if (!ui && pak->holdsUi)
            ui = pak;
    }
    // Form of the answer: client-game sum, interface sum, "@", each referenced package once, then
    // a closing number. With feed 7 and sums 10 and 12 that number is 7 ^ 10 ^ 12 ^ 2 = 3, giving
    // "10 12 @ 10 12 3 ". If one package with sum 10 holds both, it is "10 10 @ 10 12 ", from 7 ^
    // 10 ^ 1.
    std::string text;
    if (cgame)
        text += std::to_string(pureChecksum(cgame)) + " ";
    if (ui)
        text += std::to_string(pureChecksum(ui)) + " ";
    text += "@ ";
    int32_t accumulator = tc->checksumFeed;
    int count = 0;
    for (const clientPak_t *pak : listed) {
        if (pak != cgame && pak != ui)
            continue;
        int32_t sum = pureChecksum(pak);
        text += std::to_string(sum) + " ";
        accumulator ^= sum;
        count++;
    }
    text += std::to_string(accumulator ^ count) + " ";
    std::string prefix = "cp " + std::to_string(tc->serverId) + " ";
    // Keeps the whole command within 1022 characters, so it fits a reliable command slot of 1024
    // bytes with its ending zero.
    return prefix + text.substr(0, 1022 - prefix.size());
}

static bool TC_ReadGamestate(testClient_t *tc, msg_t *m) {
    // Later server commands are numbered on from this value; TC_ReadServerCommand measures
    // duplicates and gaps against it.
    tc->serverCommandSequence = MSG_GetLong(m);
    static entityState baselines[MAX_GENTITIES];
    for (;;) {
        int op = MSG_GetByte(m);
        if (op == svc_EOF)
            break;
        if (op == svc_configstring) {
            // The text is read before the index is checked, so an index out of range is dropped
            // without upsetting the reader.
            int index = MSG_GetShort(m);
            const char *text = MSG_GetBigString(m);
            if (index >= 0 && index < 1024)
                tc->configstrings[index] = text;
        } else if (op == svc_baseline) {
            int num = MSG_GetEntityNumber(m);
            if (num < 0)
                return false;
            static const entityState zero{};
            MSG_GetDeltaEntity(m, &zero, &baselines[num], num);
        } else {
            tc->error = "bad gamestate op " + std::to_string(op);
            return false;
        }
    }
    tc->clientNum = MSG_GetLong(m);
    // Feed and server identifier must both be in place before the pure answer at the end, which
    // uses them.
    tc->checksumFeed = MSG_GetLong(m);
    const std::string &sys = tc->configstrings[1];
    size_t at = sys.find("\\sv_serverid\\");
    if (at != std::string::npos)
        tc->serverId = atoi(sys.c_str() + at + 13);
    tc->gotGamestate = true;
    tc->gamestates++;
    // Frames of the former level must not serve as a base. With -1 no slot matches an acknowledge,
    // so the next moves ask for a full snapshot.
    for (auto &f : tc->frames)
        f.messageNum = -1;
    // A pure server lets the client in only after its answer.
    if (atoi(Info_ValueForKey(sys.c_str(), "sv_pure")))
        TC_AddCommand(tc, TC_PureAnswer(tc));
    return true;
}

// Rebuilds a full frame from the message and, for a delta, an older kept frame. A false return
// leaves the reader mid-message, and TC_ParseMessage then gives up the rest.
static bool TC_ReadSnapshot(testClient_t *tc, msg_t *m, int messageNum) {
    int serverTime = MSG_GetLong(m);
    int deltaNum = MSG_GetByte(m);
    int flags = MSG_GetByte(m);
    int areaBytes = MSG_GetByte(m);
    if (areaBytes < 0 || areaBytes > MAX_AREA_BYTES)
        return false;
    unsigned char area[MAX_AREA_BYTES];
    MSG_GetBytes(m, area, areaBytes);
    const testClient_t::frame_t *base = nullptr;
    if (deltaNum) {
        // The distance counts back in messages: number 50 with distance 3 needs frame 47, and 0
        // means no base. The slot may since hold another frame, hence the number check. After a
        // failure no frame is stored for this message, so the next moves ask for a full one.
        base = &tc->frames[(messageNum - deltaNum) & (PACKET_BACKUP - 1)];
        if (base->messageNum != messageNum - deltaNum) {
            tc->error = "delta from a frame not kept";
            return false;
        }
    }
    // Built apart from the ring, because a base exactly PACKET_BACKUP messages back sits in the
    // slot the new frame will take.
    testClient_t::frame_t frame;
    frame.messageNum = messageNum;
    MSG_GetDeltaPlayerState(m, base ? &base->ps : nullptr, &frame.ps);
    size_t j = 0;
    for (;;) {
        int num = MSG_GetEntityNumber(m);
        if (num < 0)
            return false;
        if (num == MAX_GENTITIES - 1)
            break;
        // Both lists run in rising entity number. Entities the message passes over are unchanged
        // and copied. With base 3, 7, 9 and a message that removes 7 and adds 12, the result is 3,
        // 9, 12.
        while (base && j < base->entities.size() && base->entities[j].number < num)
            frame.entities.push_back(base->entities[j++]);
        entityState to{};
        if (base && j < base->entities.size() && base->entities[j].number == num) {
            MSG_GetDeltaEntity(m, &base->entities[j++], &to, num);
        } else {
            static const entityState zero{};
            MSG_GetDeltaEntity(m, &zero, &to, num);
        }
        // After decoding, the last entity number marks a removal; the base entry has been stepped
        // over already, so leaving it out is enough.
        if (to.number != MAX_GENTITIES - 1)
            frame.entities.push_back(to);
    }
    while (base && j < base->entities.size())
        frame.entities.push_back(base->entities[j++]);
    tc->frames[messageNum & (PACKET_BACKUP - 1)] = frame;
    tc->ps = frame.ps;
    tc->serverTime = serverTime;
    tc->snapFlags = flags;
    tc->snapshots++;
    tc->deltaSnapshots += deltaNum ? 1 : 0;
    tc->entityCount = (int)frame.entities.size();
    tc->lastSnapshotMessage = messageNum;
    return true;
}

static bool TC_ReadDownload(testClient_t *tc, msg_t *m) {
    // Block numbers travel in 16 bits, so the wanted block is cut the same way before the two are
    // compared.
    int block = MSG_GetShort(m) & 0xFFFF;
    int size = -1;
    if (block == 0) {
        size = MSG_GetLong(m);
        if (size == -1) {
            tc->downloadRefusal = MSG_GetString(m);
            tc->downloading = false;
            return true;
        }
    }
    int length = MSG_GetShort(m);
    if (length < 0 || length > 1024) {
        tc->error = "bad download block size";
        return false;
    }
    std::string bytes(length, '\0');
    if (length)
        MSG_GetBytes(m, bytes.data(), length);
    // Counted and dropped only after the bytes are read, so the operations behind stay readable.
    // With downloadDropEvery at 3, messages 3, 6 and 9 go unanswered, and the server has to send
    // those blocks again.
    tc->downloadMessages++;
    if (tc->downloadDropEvery > 0 && tc->downloadMessages % tc->downloadDropEvery == 0)
        return true;
    if (!tc->downloading || block != (tc->downloadBlock & 0xFFFF))
        return true; // a resend of one already taken, or one after a lost block
    // The second test matters after a wrap: block 65536 also shows as 0 on the wire and must not
    // replace the size from the start.
    if (block == 0 && tc->downloadBlock == 0)
        tc->downloadSize = size;
    tc->downloadData += bytes;
    // Confirms the block just taken, so it has to come before the count moves on. The empty last
    // block is confirmed as well.
    TC_AddCommand(tc, "nextdl " + std::to_string(tc->downloadBlock));
    tc->downloadBlock++;
    if (!length) {
        tc->downloading = false;
        tc->downloadDone = true;
    }
    return true;
}

static void TC_ParseMessage(testClient_t *tc, unsigned char *data, int length, int sequence) {
    if (length < 4)
        return;
    if (tc->legacy && length > 4) {
        // The first value (the last client command the server ran, read in bit mode without moving
        // the reader) picks the key text; the key starts from the challenge and the channel sequence.
        msg_t peek;
        MSG_Setup(&peek, data, length);
        peek.size = length;
        MSG_StartReading(&peek);
        int32_t acknowledged = MSG_GetLong(&peek);
        int key = (tc->challenge & 0xFF) ^ (sequence & 0xFF);
        XorWalk(data, 4, length, key, tc->reliableCommands[acknowledged & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    int lastClientCommand;
    msg_t m;
    MSG_Setup(&m, data, length);
    m.size = length;
    MSG_StartReading(&m);
    lastClientCommand = MSG_GetLong(&m);
    // Takes an acknowledge only when it moves forward and names a command already queued, so the
    // resend window never grows backwards or passes the end.
    if (lastClientCommand > tc->reliableAcknowledge && lastClientCommand <= tc->reliableSequence)
        tc->reliableAcknowledge = lastClientCommand;
    // Operations carry no length, so after an unknown or failed one the next cannot be found and
    // the rest of the message is dropped. What was read before it stays in effect.
    for (;;) {
        int op = MSG_GetByte(&m);
        if (op < 0 || op == svc_EOF)
            return;
        if (op == svc_nop)
            continue;
        if (op == svc_serverCommand) {
            TC_ReadServerCommand(tc, &m);
        } else if (op == svc_gamestate) {
            if (!TC_ReadGamestate(tc, &m))
                return;
        } else if (op == svc_snapshot) {
            if (!TC_ReadSnapshot(tc, &m, sequence))
                return;
        } else if (op == svc_download) {
            if (!TC_ReadDownload(tc, &m))
                return;
        } else {
            tc->error = "bad server op " + std::to_string(op);
            return;
        }
    }
}

int TC_Pump(testClient_t *tc, int timeoutMs) {
    int end = NowMs() + timeoutMs;
    int parsed = 0;
    static unsigned char buffer[MAX_MSGLEN + 64];
    for (;;) {
        int left = end - NowMs();
        // Past the deadline this still looks once without waiting, so a time-out of 0 drains what
        // is queued. The function returns only when a look finds nothing.
        int n = ReceiveRaw(tc, buffer, sizeof(buffer), left < 0 ? 0 : left);
        if (n < 0)
            return parsed;
        if (n < 4 || GetLE32(buffer) == -1)
            continue;
        uint32_t raw = (uint32_t)GetLE32(buffer);
        // The top bit only marks a fragment and is taken off before the checksum and order tests:
        // 0x80000005 is a piece of message 5.
        int sequence = (int)(raw & ~FRAGMENT_BIT);
        int at = 4;
        if (!tc->legacy) {
            if (n < 8 || GetLE32(buffer + 4) != ChannelChecksum(tc->challenge, sequence))
                continue;
            at = 8;
        }
        // Drops repeated and late messages. Fragments of one message share its number, so
        // incomingSequence may only be raised once the last piece is in.
        if (sequence <= tc->incomingSequence)
            continue;
        if (raw & FRAGMENT_BIT) {
            if (n < at + 4)
                continue;
            int start = GetLE16(buffer + at) & 0xFFFF, len = GetLE16(buffer + at + 2) & 0xFFFF;
            at += 4;
            if (sequence != tc->fragmentSequence) {
                tc->fragmentSequence = sequence;
                tc->fragment.clear();
            }
            // Pieces must come in order without holes. If the second of three is lost, the third
            // does not fit the size gathered and the message is never completed; the next number
            // starts afresh.
            if (start != (int)tc->fragment.size() || len != n - at)
                continue;
            tc->fragment.insert(tc->fragment.end(), buffer + at, buffer + n);
            if (len == FRAGMENT_LEN)
                continue;
            std::vector<unsigned char> whole = tc->fragment;
            tc->fragment.clear();
            tc->incomingSequence = sequence;
            TC_ParseMessage(tc, whole.data(), (int)whole.size(), sequence);
        } else {
            tc->incomingSequence = sequence;
            TC_ParseMessage(tc, buffer + at, n - at, sequence);
        }
        parsed++;
    }
}

bool TC_Join(testClient_t *tc, const std::string &userinfo, int timeoutMs) {
    tc->error.clear();
    // The handshake runs on the time-out of TC_Connect itself; timeoutMs only limits the wait for
    // gamestate and snapshot that follows.
    std::string reply = TC_Connect(tc, userinfo);
    if (reply.compare(0, 15, "connectResponse") != 0) {
        // The challenge step has named its own failure; a refusal of the connect itself is the server's text.
        if (reply.empty())
            tc->error = tc->error.empty() ? "connect refused: no answer" : tc->error + "no answer";
        else if (tc->error.empty())
            tc->error = "connect refused: " + reply;
        return false;
    }
    int end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        // Until the gamestate is in, the message carries no user command, since their key needs
        // its feed. It still goes out, to carry the acknowledges and queued commands.
        TC_SendMove(tc, tc->gotGamestate ? 1 : 0, 0, 0);
        TC_Pump(tc, 30);
        if (tc->gotGamestate && tc->snapshots > 0 && !(tc->snapFlags & 0x2))
            return true;
    }
    tc->error = "no snapshot in game";
    return false;
}

bool TC_Download(testClient_t *tc, const std::string &name, int timeoutMs) {
    // The old state is cleared before the request is queued, because TC_ReadDownload takes blocks
    // only while `downloading` is set and counts from downloadBlock.
    tc->downloading = true;
    tc->downloadBlock = 0;
    tc->downloadSize = -1;
    tc->downloadData.clear();
    tc->downloadRefusal.clear();
    tc->downloadDone = false;
    TC_AddCommand(tc, "download " + name);
    int end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        // These empty messages keep the transfer going: they carry the "nextdl" commands that
        // TC_ReadDownload queued on the last pass.
        TC_SendMove(tc, 0, 0, 0);
        TC_Pump(tc, 10);
        // A refusal counts as an answer, so true alone does not mean a file: callers tell the two
        // apart by downloadDone or downloadRefusal.
        if (!tc->downloadRefusal.empty())
            return true;
        if (tc->downloadDone) {
            TC_AddCommand(tc, "donedl");
            TC_SendMove(tc, 0, 0, 0);
            return true;
        }
    }
    tc->error = "download timed out at block " + std::to_string(tc->downloadBlock);
    return false;
}
