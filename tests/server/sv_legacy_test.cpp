// The legacy protocol's payload transform between the server and a client that follows the client's
// own rule: whole sessions in both directions over the loopback channel, fragments and the queue
// included.
#include "sv_fixture.h"

#include "network/net_msg.h"

#include <string>
#include <vector>

using svtest::ServerTest;

namespace {

constexpr int CHALLENGE = 0x5A17C3;
constexpr int VPORT = 4242;

// The client's side, as a client implements it: a running key byte updated from a repeating text
// before each byte, positions counted from the start of the message.
void ClientWalk(uint8_t *data, int start, int end, int key, const char *text) {
    int k = key & 0xFF;
    for (int i = start, t = 0; i < end; i++) {
        if (!text[t])
            t = 0;
        int c = (uint8_t)text[t];
        if (text[t])
            t++;
        if (c > 127 || c == '%')
            c = '.';
        k = (k ^ (c << (i & 1))) & 0xFF;
        data[i] ^= (uint8_t)k;
    }
}

// Outgoing: keyed on the first three values of the bit-mode message, read without moving its reader.
void ClientEncode(msg_t *msg, const char serverCommands[][MAX_STRING_CHARS]) {
    if (msg->size <= 12)
        return;
    msg_t peek = *msg;
    MSG_StartReading(&peek);
    int32_t serverId = MSG_GetLong(&peek);
    int32_t messageSequence = MSG_GetLong(&peek);
    int32_t commandSequence = MSG_GetLong(&peek);
    ClientWalk(msg->data, 12, msg->size, serverId ^ messageSequence ^ CHALLENGE,
               serverCommands[commandSequence & (MAX_RELIABLE_COMMANDS - 1)]);
}

// Incoming, on a message the channel accepted (reader after the channel header).
void ClientDecode(msg_t *msg, int sequence, const char clientCommands[][MAX_STRING_CHARS]) {
    int r = msg->readPos;
    if (msg->size <= r + 4)
        return;
    msg_t peek = *msg;
    MSG_SetBitMode(&peek);
    int32_t acknowledged = MSG_GetLong(&peek);
    ClientWalk(msg->data + r, 4, msg->size - r, (CHALLENGE & 0xFF) ^ (sequence & 0xFF),
               clientCommands[acknowledged & (MAX_RELIABLE_COMMANDS - 1)]);
}

// Texts that exercise the key walk: empty, one character, '%' and bytes above 127, long.
std::string KeyText(int n) {
    switch (n % 5) {
    case 0: return "";
    case 1: return "x";
    case 2: return "cs 3 \"50% \xe9t\xe9\"";
    case 3: return "print \"" + std::string(300, 'a' + n % 26) + "\n\"";
    default: return "userinfo \"\\name\\walker" + std::to_string(n) + "\"";
    }
}

class LegacySession : public ServerTest {
  protected:
    clientSlot_t *cl = nullptr;
    netChannel_t clientChan{};
    char clientCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS] = {};
    char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS] = {};
    uint8_t buffer[NET_RECV_BUFFER_BYTES];

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(Map(), "");
        cl = FakeClient(0, CS_ACTIVE);
        netAddress_t loop{};
        loop.type = ADDR_LOOPBACK;
        cl->challenge = CHALLENGE;
        cl->legacy = 1;
        Netchan_Begin(SIDE_SERVER, &cl->netchan, &loop, VPORT, CHALLENGE, true);
        SV_Netchan_FreeQueue(cl);
        Netchan_Begin(SIDE_CLIENT, &clientChan, &loop, VPORT, CHALLENGE, true);
        Drain(SIDE_CLIENT);
        Drain(SIDE_SERVER);
    }
    void Drain(netSide_t side) {
        msg_t m;
        netAddress_t from;
        MSG_Setup(&m, buffer, sizeof(buffer));
        while (NET_ReadLoopback(side, &from, &m)) {
        }
    }
    // The next whole message one side's channel completes from the loopback queue, or false.
    bool Receive(netSide_t side, msg_t *m) {
        netAddress_t from;
        MSG_Setup(m, buffer, sizeof(buffer));
        while (NET_ReadLoopback(side, &from, m)) {
            bool whole = side == SIDE_SERVER ? SV_Netchan_Process(cl, m) : Netchan_Receive(&clientChan, m) != 0;
            if (whole)
                return true;
            MSG_Setup(m, buffer, sizeof(buffer));
        }
        return false;
    }
};

// Every message of a session reaches the server as the client wrote it, whatever the acknowledged
// server command and however large the message (fragments are reassembled before the transform).
TEST_F(LegacySession, ClientMessagesArriveIntactMessageAfterMessage) {
    struct row_t {
        int32_t serverId, messageAck;
        int commandBytes; // of the client command the message carries
    };
    const row_t rows[] = {{0, 0, 0}, {1500, 1, 10}, {86400000, 2, 40}, {86400000, 3, 0},
                          {0x1234567, 70000, 3000}, {0x1234567, 70001, 200}, {-5, 9, 1}, {777, 10, 5000}};
    int reliableAck = 0;
    for (int n = 0; n < (int)std::size(rows); n++) {
        const row_t &row = rows[n];
        // The server queued and the client received a new command before this message.
        reliableAck += 1 + n * 37;
        std::string text = KeyText(n);
        V_strncpyz(cl->reliableCommands[reliableAck & 127], text.c_str(), MAX_STRING_CHARS);
        V_strncpyz(serverCommands[reliableAck & 127], text.c_str(), MAX_STRING_CHARS);

        static uint8_t body[MAX_MSGLEN];
        msg_t out;
        MSG_Setup(&out, body, sizeof(body));
        MSG_SetBitMode(&out);
        MSG_PutLong(&out, row.serverId);
        MSG_PutLong(&out, row.messageAck);
        MSG_PutLong(&out, reliableAck);
        MSG_PutByte(&out, 4);
        MSG_PutLong(&out, n + 1);
        MSG_WriteString(&out, std::string((size_t)row.commandBytes % 1000, 'c').c_str());
        for (int i = 0; i < row.commandBytes; i++)
            MSG_PutByte(&out, i * 31);
        MSG_PutByte(&out, 5);
        ASSERT_FALSE(out.overflowed);
        std::vector<uint8_t> plain(body, body + out.size);
        msg_t header = out;
        MSG_StartReading(&header);
        for (int i = 0; i < 3; i++)
            MSG_GetLong(&header);
        ASSERT_LE(header.bitPos, 96) << "the three values must fit the bytes the transform leaves alone";
        ClientEncode(&out, serverCommands);
        if (out.size > 12) {
            EXPECT_NE(std::vector<uint8_t>(body, body + out.size), plain) << n;
        }
        Netchan_Transmit(&clientChan, out.size, out.data);
        while (clientChan.unsentFragments)
            Netchan_SendNextFragment(&clientChan);

        msg_t in;
        ASSERT_TRUE(Receive(SIDE_SERVER, &in)) << n;
        ASSERT_EQ(in.size - in.readPos, (int)plain.size()) << n;
        EXPECT_EQ(std::vector<uint8_t>(in.data + in.readPos, in.data + in.size), plain) << "message " << n;
    }
}

// A server message as the server writes it: the acknowledged client command first, a reliable
// command, filler; the end byte is the channel's (SV_Netchan_Transmit adds it).
void WriteServerMessage(msg_t *out, uint8_t *body, int acknowledged, int n, int extra, bool withEnd) {
    MSG_Setup(out, body, MAX_MSGLEN);
    MSG_SetBitMode(out);
    MSG_PutLong(out, acknowledged);
    MSG_PutByte(out, 5);
    MSG_PutLong(out, n);
    MSG_WriteString(out, "print \"hello\n\"");
    for (int i = 0; i < extra; i++)
        MSG_PutByte(out, i * 13 + n);
    if (withEnd)
        MSG_PutByte(out, 8);
}

// The server's messages decode on the client with the command the server last ran, including a
// message that waited in the queue behind fragments while the client's next command ran.
TEST_F(LegacySession, ServerMessagesArriveIntactMessageAfterMessage) {
    int lastCommand = 0;
    auto runCommand = [&](int n) {
        lastCommand += 1 + n * 41;
        std::string text = KeyText(n);
        V_strncpyz(clientCommands[lastCommand & 127], text.c_str(), MAX_STRING_CHARS);
        cl->lastClientCommand = lastCommand;
        V_strncpyz(cl->lastClientCommandString, text.c_str(), MAX_STRING_CHARS);
    };
    // Sends message n; returns its bytes as written.
    auto send = [&](int n, int extra) {
        static uint8_t body[MAX_MSGLEN], copy[MAX_MSGLEN];
        msg_t out, plain;
        WriteServerMessage(&out, body, cl->lastClientCommand, n, extra, false);
        WriteServerMessage(&plain, copy, cl->lastClientCommand, n, extra, true);
        SV_Netchan_Transmit(cl, &out);
        return std::vector<uint8_t>(copy, copy + plain.size);
    };
    auto expectReceived = [&](const std::vector<uint8_t> &plain, const std::string &what) {
        msg_t in;
        ASSERT_TRUE(Receive(SIDE_CLIENT, &in)) << what;
        ClientDecode(&in, clientChan.incomingSequence, clientCommands);
        EXPECT_EQ(std::vector<uint8_t>(in.data + in.readPos, in.data + in.size), plain) << what;
    };

    for (int n = 0; n < 6; n++) {
        runCommand(n);
        std::vector<uint8_t> plain = send(n, n * 50);
        expectReceived(plain, "message " + std::to_string(n));
    }
    runCommand(6);
    std::vector<uint8_t> big = send(6, 4000);
    std::vector<uint8_t> queued = send(7, 30);
    ASSERT_TRUE(SV_Netchan_HasPending(cl));
    runCommand(8);
    while (SV_Netchan_TransmitNextFragment(cl) >= 0) {
    }
    expectReceived(big, "fragmented message");
    expectReceived(queued, "queued message");
}

// Messages the transform leaves alone: a client message of header words only, a server message of
// its first word only.
TEST_F(LegacySession, ShortMessagesTravelUnchanged) {
    V_strncpyz(cl->reliableCommands[0], "some text", MAX_STRING_CHARS);
    V_strncpyz(serverCommands[0], "some text", MAX_STRING_CHARS);
    uint8_t body[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    msg_t out;
    MSG_Setup(&out, body, sizeof(body));
    out.size = 12;
    ClientEncode(&out, serverCommands);
    Netchan_Transmit(&clientChan, out.size, out.data);
    msg_t in;
    ASSERT_TRUE(Receive(SIDE_SERVER, &in));
    EXPECT_EQ(std::vector<uint8_t>(in.data + in.readPos, in.data + in.size),
              std::vector<uint8_t>(body, body + 12));

    V_strncpyz(cl->lastClientCommandString, "some text", MAX_STRING_CHARS);
    uint8_t word[8] = {9, 8, 7, 6};
    MSG_SetupOutOfBand(&out, word, sizeof(word));
    out.size = 3;
    SV_Netchan_Transmit(cl, &out); // 4 bytes with the end byte
    ASSERT_TRUE(Receive(SIDE_CLIENT, &in));
    EXPECT_EQ(std::vector<uint8_t>(in.data + in.readPos, in.data + in.size), (std::vector<uint8_t>{9, 8, 7, 8}));
}

} // namespace
