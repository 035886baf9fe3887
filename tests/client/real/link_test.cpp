// The reliable-command ring, the legacy payload transform, connectionless
// replies, the command packet and the time-out.
#include "cl_fixture.h"
#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_public.h"
#include "client/cl_video.h"
#include "platform/sys_public.h"
#include "vt_wireops.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace cltest;

namespace {

// Puts the client into a chosen phase by writing its global records, feeds it a packet, a console
// command or a frame, and then reads those records, the captured console text and the datagrams
// waiting on the loopback server side. Receive delivers text packets and TakeSent collects what
// the client sent; tests that count or decode packets drain that queue first, since linking and
// earlier steps may leave datagrams in it. Several tests advance framePacing and clientClock by
// hand before CL_SendCommands. The records are global, so the challenge and send-failure tables
// set their starting state again for each row.
class Connection : public ClientTest {};

// Feeds a connectionless text to the client as if it came from `from`.
void Receive(const netAddress_t &from, const std::string &text) {
    // Shared by all calls and overwritten by the next one, so a packet is only good until Receive
    // returns.
    static uint8_t buffer[MAX_MSGLEN];
    msg_t m;
    MSG_SetupOutOfBand(&m, buffer, sizeof(buffer));
    // Four 0xFF bytes stand where a sequenced packet has its sequence number; they are what marks
    // the packet as connectionless.
    MSG_PutLong(&m, -1);
    MSG_PutBytes(&m, text.data(), (int)text.size());
    // The zero ends the text. The static buffer may still hold the tail of a longer text from an
    // earlier call, which would otherwise follow directly.
    MSG_PutByte(&m, 0);
    CL_HandlePacket(&from, &m);
}

// Same host each time, so two addresses from here differ in the port alone. That makes the tests
// prove that the port takes part in the comparison of senders.
netAddress_t Ip4(int port) {
    netAddress_t a;
    NET_ParseAddress(Com_FormatTemp("127.0.0.1:%i", port), &a, ADDR_IP4);
    return a;
}

// Takes the next datagram the client sent to the loopback server side.
bool TakeSent(std::vector<uint8_t> *out) {
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    msg_t m;
    MSG_Setup(&m, buffer, sizeof(buffer));
    netAddress_t from;
    // False means the queue is empty, and *out is then left as it was. The drain loops run until
    // this happens.
    if (!NET_ReadLoopback(SIDE_SERVER, &from, &m))
        return false;
    // Copied out because the next call reuses the static buffer; the length is that of the
    // datagram, not of the buffer.
    out->assign(m.data, m.data + m.size);
    return true;
}

} // namespace

// A ring slot is the sequence number & 127, so 128 unacknowledged commands fill it. The 128th
// ordinary command still fits, the 129th drops the client, and only a disconnect may go one
// further.
TEST_F(Connection, ReliableRingHoldsOneMoreDisconnect) {
    Link();
    // Takes sequences 1 to 127, which leaves exactly one free slot for the command after the loop.
    for (int i = 0; i < 127; i++)
        CL_QueueReliableCommand(Com_FormatTemp("say %i", i), false);
    EXPECT_EQ(DropOf([] { CL_QueueReliableCommand("one more", false); }), "");
    EXPECT_EQ(clientChannel.reliableSequence, 128);
    Link();
    // 128 sent and none acknowledged is a full ring, written directly instead of queueing 128
    // commands again.
    clientChannel.reliableSequence = 128;
    clientChannel.reliableAcknowledge = 0;
    EXPECT_EQ(DropOf([] { CL_QueueReliableCommand("too many", false); }), "Client command overflow");
    Link();
    clientChannel.reliableSequence = 128;
    clientChannel.reliableAcknowledge = 0;
    // The true argument lets this command past the limit. It gets sequence 129 and lands in slot
    // 129 & 127 = 1, over the oldest unacknowledged command, which no longer matters once the
    // client is leaving.
    EXPECT_EQ(DropOf([] { CL_QueueReliableCommand("disconnect", true); }), "");
    EXPECT_STREQ(clientChannel.reliableCommands[129 & 127], "disconnect");
}

// Without a link an unknown command is reported on the console; with one the whole line, arguments
// included, is queued for the server.
TEST_F(Connection, CommandsNobodyTookGoToTheServer) {
    StartCapture();
    CL_SendUnknownCommand("+nothing 5");
    CL_SendUnknownCommand("-nothing 5");
    // The exact match also shows that the release form, "-nothing", is dropped without a word:
    // only one line comes out for the two commands.
    EXPECT_EQ(StopCapture(), "Unknown command \"+nothing^7\"\n");
    Link();
    CL_SendUnknownCommand("vote yes now");
    CL_SendUnknownCommand("kill");
    // The first command after Link has sequence 1, not 0, because the sequence counts up before
    // the text is stored.
    EXPECT_STREQ(clientChannel.reliableCommands[1], "vote yes now");
    EXPECT_STREQ(clientChannel.reliableCommands[2], "kill");
    // A typed "userinfo" is held back, so the sequence stays at 2. The client sends that command
    // itself when its user info changes.
    CL_SendUnknownCommand("userinfo x");
    EXPECT_EQ(clientChannel.reliableSequence, 2);
}

// The walk is an exclusive-or, so a second run with the same start, key byte and text restores the
// data. The key text contains a percent sign and bytes above 127, so those go through the walk as
// well as plain letters.
TEST_F(Connection, LegacyWalkUndoesItself) {
    uint8_t data[64], copy[64];
    // Cut to a byte, i * 37 gives 64 different values, for example 7 * 37 = 259 becomes 3, so a
    // byte that moved or changed shows up.
    for (int i = 0; i < 64; i++)
        data[i] = copy[i] = (uint8_t)(i * 37);
    Netchan_XorWalk(data, 12, 64, 0x3c, "say %s \xe9t\xe9");
    // Without this check a walk that did nothing would pass the comparison at the end.
    EXPECT_NE(memcmp(data, copy, 64), 0);
    EXPECT_EQ(memcmp(data, copy, 12), 0) << "bytes before the start stay";
    Netchan_XorWalk(data, 12, 64, 0x3c, "say %s \xe9t\xe9");
    EXPECT_EQ(memcmp(data, copy, 64), 0);
}

// The server's walk over its outgoing message (from byte 4, keyed by the
// channel sequence and the text of the last client command it ran).
TEST_F(Connection, LegacyIncomingMessagesReadBack) {
    // The number of commands the client queued after the last one the server ran. With 3 pending
    // the key text is not the newest command, which catches a client that keys by its own latest
    // sequence.
    for (int pending : {0, 3}) {
        Link(true);
        for (int i = 0; i < pending + 2; i++)
            CL_QueueReliableCommand(Com_FormatTemp("command number %i", i), false);
        clientChannel.reliableAcknowledge = 2;
        // 2 in both rounds: 2 - 0 with two commands queued, and 5 - 3 with five.
        int ack = clientChannel.reliableSequence - pending; // what the server ran last
        uint8_t body[MAX_MSGLEN];
        msg_t m;
        MSG_Setup(&m, body, sizeof(body));
        MSG_SetBitMode(&m);
        // The acknowledge comes first because the client needs it to find the key text for the
        // rest, and the walk starts behind it at byte 4.
        MSG_PutLong(&m, ack);
        MSG_PutByte(&m, svc_serverCommand);
        MSG_PutLong(&m, 1);
        MSG_WriteString(&m, "print \"legacy hello\"");
        MSG_PutByte(&m, svc_EOF);
        int sequence = 1;
        // Both ends can work out this key byte, 1 xor the low byte of the challenge, and both hold
        // the text of the acknowledged command, so neither has to travel with the message.
        Netchan_XorWalk(m.data, 4, m.size, sequence ^ (clientConnection.challenge & 0xFF),
                   clientChannel.reliableCommands[ack & 127]);
        uint8_t packet[NET_RECV_BUFFER_BYTES];
        // The sequence goes in front of the body as four plain bytes, outside the walk; the
        // channel reads it before anything else.
        memcpy(packet, &sequence, 4);
        memcpy(packet + 4, body, (size_t)m.size);
        msg_t in;
        MSG_Setup(&in, packet, sizeof(packet));
        // Just the header and the body count as received; the rest of the packet buffer is unset.
        in.size = m.size + 4;
        ASSERT_EQ(CL_Netchan_Accept(&clientChannel.netchan, &in), 1);
        // The test calls the channel and the parser directly, so it records the message's sequence
        // itself. It has to agree with the sequence used in the key above.
        clientChannel.serverMessageSequence = 1;
        Com_ResetErrorState();
        CL_ParseServerMessage(&in);
        EXPECT_STREQ(clientChannel.serverCommands[1], "print \"legacy hello\"") << pending;
        EXPECT_EQ(clientChannel.reliableAcknowledge, ack);
    }
}

// A reply reads: the server's challenge, the echo of the client's own, the protocol. The echo is
// what lets a reply come from another port; without one, only a legacy reply from the dialed
// address is taken. On success the client moves on, adopts the server's challenge and talks to the
// address that answered.
TEST_F(Connection, ChallengeResponseRules) {
    netAddress_t server = Ip4(27960), other = Ip4(27999);
    struct {
        const char *what;
        // "%d" stands for the client's own challenge and is filled in below; a row without it
        // sends its text as written.
        std::string reply;
        bool fromOther;
        bool accepted;
        const char *print;
    } cases[] = {
        {"current, echo matches", "challengeResponse 99 %d 71", false, true, ""},
        {"current, wrong echo", "challengeResponse 99 1 71", false, false,
         "Bad challenge for challengeResponse. Ignored.\n"},
        {"current, other port, echo matches", "challengeResponse 99 %d 71", true, true, ""},
        {"legacy from the server", "challengeResponse 99", false, true, ""},
        {"legacy from another port, echo matches", "challengeResponse 99 %d 68", true, true, ""},
        {"legacy from another port, no echo", "challengeResponse 99 0 68", true, false, ""},
        {"unknown protocol falls back to legacy", "challengeResponse 99 %d 90", false, true,
         "^3Warning: Server reports protocol version 90, we have 71. Trying legacy protocol 68.\n"},
    };
    for (auto &c : cases) {
        // An accepted row leaves the phase, the challenge and perhaps the address changed, so each
        // row starts again from a dialing client.
        CL_EndConnection(false);
        clientPhase.state = PHASE_DIALING;
        clientConnection.serverAddress = server;
        // Different from the 99 in the replies, so the check further down can tell an adopted
        // challenge from the old one.
        clientConnection.challenge = 4321;
        std::string text = c.reply;
        // Turns "challengeResponse 99 %d 71" into "challengeResponse 99 4321 71".
        if (size_t at = text.find("%d"); at != std::string::npos)
            text.replace(at, 2, std::to_string(clientConnection.challenge));
        StartCapture();
        Receive(c.fromOther ? other : server, text);
        // An exact match, so an empty string in the table means that the reply was accepted or
        // refused without any message.
        EXPECT_EQ(StopCapture(), c.print) << c.what;
        EXPECT_EQ(clientPhase.state, c.accepted ? PHASE_CHALLENGE : PHASE_DIALING) << c.what;
        if (c.accepted) {
            EXPECT_EQ(clientConnection.challenge, 99) << c.what;
            EXPECT_TRUE(NET_SameAddress(&clientConnection.serverAddress, c.fromOther ? &other : &server)) << c.what;
        }
    }
}

// The sender is checked first, then whether a challenge is there at all, then whether it is the
// right one. A refused reply leaves the phase alone, so the real answer can still come.
TEST_F(Connection, ConnectResponseRules) {
    netAddress_t server = Ip4(27960);
    CL_EndConnection(false);
    clientPhase.state = PHASE_CHALLENGE;
    clientConnection.serverAddress = server;
    clientConnection.challenge = 55;
    StartCapture();
    // Right challenge but wrong port, then no number, then 54 where 55 is due. Each fails a
    // different check and adds its own line, in this order.
    Receive(Ip4(1), "connectResponse 55 71");
    Receive(server, "connectResponse");
    Receive(server, "connectResponse 54");
    EXPECT_EQ(StopCapture(), "connectResponse from wrong address. Ignored.\nBad connectResponse received. Ignored.\n"
                             "ConnectResponse with bad challenge received. Ignored.\n");
    EXPECT_EQ(clientPhase.state, PHASE_CHALLENGE);
    Receive(server, "connectResponse 55 68");
    EXPECT_EQ(clientPhase.state, PHASE_LINKED);
    EXPECT_EQ(clientChannel.netchan.compat, 1) << "protocol 68 in the reply makes it legacy";
    StartCapture();
    // The client is linked by now, so even a reply with the right address and challenge counts as
    // a duplicate and must not set up the channel again.
    Receive(server, "connectResponse 55 71");
    EXPECT_EQ(StopCapture(), "Dup connect received. Ignored.\n");
}

TEST_F(Connection, PrintAndEchoOnlyFromTheServer) {
    netAddress_t server = Ip4(27960);
    Link();
    clientConnection.serverAddress = server;
    StartCapture();
    // Same host but another port, so the text must not reach the console.
    Receive(Ip4(4000), "print\nnot from the server\n");
    Receive(server, "print\nfrom the server\n");
    EXPECT_EQ(StopCapture(), "from the server\n");
    // The text is also kept for display, without the "print" line in front of it.
    EXPECT_STREQ(clientConnection.serverPrint, "from the server\n");
}

// Once linked, a packet with a sequence number is matched against the channel's remote address
// before the channel sees it, and a mismatch is passed over in silence.
TEST_F(Connection, SequencedPacketsFromOthersAreIgnored) {
    Link();
    clientChannel.netchan.remoteAddress = Ip4(27960);
    // Begins with sequence 1 in little-endian order, so it is taken for a channel packet and not
    // for a connectionless one.
    uint8_t packet[32] = {1, 0, 0, 0, 9, 9, 9, 9, 9, 9};
    msg_t m;
    MSG_Setup(&m, packet, sizeof(packet));
    m.size = 10;
    netAddress_t stranger = Ip4(1234);
    StartCapture();
    CL_HandlePacket(&stranger, &m);
    EXPECT_EQ(StopCapture(), "");
    // Had the channel taken the packet this would be 1, and the server's own packet with sequence
    // 1 would then look old.
    EXPECT_EQ(clientChannel.netchan.incomingSequence, 0);
}

// Decodes a whole packet field by field. The values set first are chosen to differ, so that two
// swapped fields can't pass, and three of them also go into the key of the moves.
TEST_F(Connection, CommandPacketLayout) {
    Link();
    clientParse.checksumFeed = 0x1234;
    clientChannel.serverMessageSequence = 6;
    clientChannel.serverCommandSequence = 2;
    // Slot 2 matches serverCommandSequence; the text of the last server command received is part
    // of the key.
    V_strncpyz(clientChannel.serverCommands[2], "print \"keyed\"", MAX_STRING_CHARS);
    cl.serverId = 77;
    clientPhase.state = PHASE_READY;
    CL_QueueReliableCommand("say hello", false);
    std::vector<uint8_t> sent;
    // Whatever linking sent would spoil the packet count below.
    while (TakeSent(&sent)) {
    }
    // The arguments after a button command are the key number and the time of the press.
    Cbuf_ExecuteText(0, "+forward 20 1\n");
    for (int i = 0; i < 3; i++) {
        framePacing.frameEventTime += 16;
        clientClock.frameMsec = 16;
        CL_SendCommands();
    }
    std::vector<uint8_t> last;
    int packets = 0;
    while (TakeSent(&sent)) {
        // Only the last packet is decoded, since by then there are earlier commands to repeat.
        last = sent;
        packets++;
    }
    EXPECT_EQ(packets, 3) << "loopback sends every frame";
    ASSERT_GT(last.size(), 6u);
    // sequence, vport, checksum, then the message
    msg_t m;
    MSG_Setup(&m, last.data(), (int)last.size());
    m.size = (int)last.size();
    // The message starts behind 4 bytes of sequence, 2 of port and 4 of checksum. The byte and bit
    // positions must agree: 10 * 8 = 80.
    m.readPos = 10;
    m.bitPos = 80;
    EXPECT_EQ(MSG_GetLong(&m), 77);
    EXPECT_EQ(MSG_GetLong(&m), 6);
    EXPECT_EQ(MSG_GetLong(&m), 2);
    // The reliable command is still there in the third packet: no server message has acknowledged
    // it, so the client keeps sending it.
    EXPECT_EQ(MSG_GetByte(&m), CLIENTOP_COMMAND);
    EXPECT_EQ(MSG_GetLong(&m), 1);
    EXPECT_STREQ(MSG_GetString(&m), "say hello");
    EXPECT_EQ(MSG_GetByte(&m), CLIENTOP_MOVES_FULL) << "no valid snapshot yet";
    int count = MSG_GetByte(&m);
    EXPECT_EQ(count, 2) << "this packet's command and one repeated from the packet before";
    // Server and client must build the same key: the checksum feed xor the last server message xor
    // a hash of at most 32 characters of the last server command. Here 0x1234 ^ 6 is 0x1232 before
    // the hash goes in.
    int key = 0x1234 ^ 6 ^ MSG_StringKey("print \"keyed\"", 32);
    userCommand_t from{}, cmd{};
    // The first command is a delta from an all-zero one and each later one from the command before
    // it, so they can only be read in order.
    for (int i = 0; i < count; i++) {
        MSG_GetDeltaUserCommand(&m, key, &from, &cmd);
        from = cmd;
    }
    EXPECT_EQ(cmd.forwardMove, 127);
    // Finding the end mark here proves that the count and the size of each move were read
    // correctly.
    EXPECT_EQ(MSG_GetByte(&m), CLIENTOP_END);
}

TEST_F(Connection, ButtonsAndMoves) {
    Link();
    clientPhase.state = PHASE_READY;
    // Moves the event time and the frame length on together, runs one frame of input and returns a
    // copy of the newest command from its ring of 64.
    auto Build = [](int frame = 16) {
        framePacing.frameEventTime += frame;
        clientClock.frameMsec = frame;
        CL_SendCommands();
        return clientInput.cmds[clientInput.cmdNumber & 63];
    };
    Build();
    // A tap shorter than a frame still sets its bit.
    Cbuf_ExecuteText(0, "+attack 178 1\n");
    Cbuf_ExecuteText(0, "-attack 178 2\n");
    userCommand_t c = Build();
    EXPECT_EQ(c.buttons & 1, 1);
    // The tap was used up by the command before, so it is reported once and not held.
    EXPECT_EQ(Build().buttons & 1, 0);

    Cbuf_ExecuteText(0, Com_FormatTemp("+forward 20 %d\n", framePacing.frameEventTime));
    Build();
    // The command that is checked comes from a frame that began after the press, with the key down
    // throughout.
    c = Build();
    EXPECT_EQ(c.forwardMove, 127);
    EXPECT_EQ(c.buttons & 16, 0);
    Cbuf_ExecuteText(0, Com_FormatTemp("+speed 21 %d\n", framePacing.frameEventTime));
    Build();
    c = Build();
    // With the speed key held the forward move falls from 127 to 64, and bit 16 tells the server
    // that the player walks.
    EXPECT_EQ(c.forwardMove, 64);
    EXPECT_EQ(c.buttons & 16, 16) << "walking";
    Cbuf_ExecuteText(0, "+forward 30 0\n"); // a second key on the same button
    Cbuf_ExecuteText(0, "-forward\n");      // typed: frees both
    Cbuf_ExecuteText(0, "-speed\n");
    Build();
    // Two keys held this button. If the typed release had let go of only one of them the move
    // would not be 0.
    EXPECT_EQ(Build().forwardMove, 0);

    StartCapture();
    // A button remembers two keys at a time. The first two presses pass silently and the third is
    // refused with the message.
    for (const char *line : {"+back 1 0\n", "+back 2 0\n", "+back 3 0\n"})
        Cbuf_ExecuteText(0, line);
    EXPECT_EQ(StopCapture(), "Three keys down for a button!\n");

    // The pitch moves at most 90 degrees in one command.
    clientGame.cgameMouseScale = 1;
    // With these settings one mouse count is one degree, so 120 counts ask for 120 degrees and are
    // cut to 90.
    Cvar_Assign("sensitivity", "1");
    Cvar_Assign("m_pitch", "1");
    float before = clientInput.viewAngles[0];
    CL_MouseDelta(0, 120);
    Build();
    EXPECT_FLOAT_EQ(clientInput.viewAngles[0], before + 90);

    EXPECT_EQ(DropOf([] { CL_JoystickEvent(6, 1, 0); }), "CL_JoystickEvent: bad axis 6");
}

// Two conditions must meet: more than cl_timeout seconds of silence, and six frames that find it
// so. Five late frames are forgiven, so one long stall on the client's side does not end the game
// by itself.
TEST_F(Connection, SilentServerTimesOutOnTheSixthLateFrame) {
    Link();
    Cvar_Assign("cl_timeout", "5");
    clientConnection.lastReceiveTime = clientClock.elapsedMsec;
    // Five frames of 1000 ms bring the silence to exactly 5000 ms. The limit has to be exceeded,
    // so none of these counts as late.
    for (int i = 0; i < 5; i++)
        CL_RunFrame(1000, 1000);
    EXPECT_EQ(clientPhase.state, PHASE_LINKED) << "5000 ms is not yet past the time-out";
    StartCapture();
    for (int i = 0; i < 6; i++) {
        // Checked before each of the six frames, so the link must survive the first five.
        EXPECT_EQ(clientPhase.state, PHASE_LINKED) << i;
        CL_RunFrame(1, 1);
    }
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_NE(StopCapture().find("\nServer connection timed out.\n"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server connection timed out.");
}

// The farewell goes out three times because nothing is left to resend it once the channel is gone.
// Below the linked phase there is nobody to tell.
TEST_F(Connection, DisconnectSendsThreePacketsWhenLinkedOnly) {
    std::vector<uint8_t> sent;
    Link();
    while (TakeSent(&sent)) {
    }
    Cbuf_ExecuteText(0, "disconnect\n");
    int n = 0;
    while (TakeSent(&sent))
        n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    Link();
    // Link has set up a channel, but the phase says it isn't in use yet. The phase is what
    // decides, so no packet may go out.
    clientPhase.state = PHASE_CHALLENGE;
    while (TakeSent(&sent)) {
    }
    CL_EndConnection(false);
    EXPECT_FALSE(TakeSent(&sent));
    StartCapture();
    Cbuf_ExecuteText(0, "disconnect\n");
    EXPECT_EQ(StopCapture(), "") << "offline: nothing to say";
}

TEST_F(Connection, ConnectCommand) {
    StartCapture();
    Cbuf_ExecuteText(0, "connect\n");
    // The scheme in front and the slash at the end are stripped before the address is looked up,
    // as the second expected line shows.
    Cbuf_ExecuteText(0, "connect vta://127.0.0.1:27555/\n");
    std::string out = StopCapture();
    EXPECT_NE(out.find("usage: connect [-4|-6] <server>\n"), std::string::npos);
    EXPECT_NE(out.find("127.0.0.1:27555 resolved to 127.0.0.1:27555\n"), std::string::npos) << out;
    EXPECT_EQ(clientPhase.state, PHASE_DIALING);
    // The port is stored in network byte order, so it is converted before the comparison.
    EXPECT_EQ(ntohs(clientConnection.serverAddress.port), 27555);
    Cbuf_ExecuteText(0, "connect localhost\n");
    EXPECT_EQ(clientPhase.state, PHASE_CHALLENGE) << "loopback skips the challenge";
    StartCapture();
    // The address is resolved before the old connection is given up, so a typing mistake does not
    // cost the player the current link.
    Cbuf_ExecuteText(0, "connect 1.2.3.4.5.6\n");
    EXPECT_NE(StopCapture().find("^3Bad server address - 1.2.3.4.5.6\n"), std::string::npos);
    EXPECT_EQ(clientPhase.state, PHASE_CHALLENGE) << "a bad address leaves the connection alone";
}

// A frame lasts timescale * 1000 / rate ms: 1000 / 25 = 40, and half of that at timescale 0.5. At
// 2000 frames a second, or timescale 0, less than 1 ms would result; such frames are raised to 1
// so that time moves on.
TEST(VideoFrames, FixedStepsCarryTheFraction) {
    struct {
        float timescale;
        int rate;
        std::vector<int> frames;
    } cases[] = {
        {1.0f, 25, {40, 40, 40}},
        {1.0f, 1000, {1, 1}},
        {1.0f, 2000, {1, 1}},
        {0.0f, 25, {1, 1}},
        {0.5f, 25, {20, 20}},
    };
    for (auto &c : cases) {
        // Starts at zero for each row but is kept from frame to frame, since it holds the fraction
        // not yet played.
        float carry = 0;
        for (size_t i = 0; i < c.frames.size(); i++)
            EXPECT_EQ(CL_VideoFrameMsec(c.timescale, c.rate, &carry), c.frames[i]) << c.rate << " frame " << i;
    }
    // 30 frames a second: 33 and 34 ms frames whose average stays at a thirtieth of a second.
    float carry = 0;
    // A frame is 33.33 ms, so the lost thirds add up to one extra millisecond about every third
    // frame. Cutting each to 33 would give 9900 over 300 frames instead of 10000.
    int total = 0, shortest = 1000, longest = 0;
    for (int i = 0; i < 300; i++) {
        int f = CL_VideoFrameMsec(1.0f, 30, &carry);
        total += f;
        shortest = std::min(shortest, f);
        longest = std::max(longest, f);
    }
    EXPECT_EQ(shortest, 33);
    EXPECT_EQ(longest, 34);
    // One millisecond of slack, for the fraction that may still be in the carry after the last
    // frame.
    EXPECT_NEAR(total, 10000, 1);
}

TEST_F(Connection, RestartsRegisterEverythingAgainQuietly) {
    StartCapture();
    // The capture covers both the shutdown and the new start. A console command that the shutdown
    // left registered would make the second registration print "already defined".
    CL_Shutdown("test", 0);
    EXPECT_EQ(clientPhase.state, PHASE_UNINIT);
    EXPECT_EQ(Cvar_IntValue("cl_running"), 0);
    CL_InitClient();
    std::string out = StopCapture();
    EXPECT_EQ(out.find("already defined"), std::string::npos) << out;
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_EQ(Cvar_IntValue("cl_running"), 1);
}

TEST_F(Connection, RemoteConsolePasswordIsHiddenFromModules) {
    // Two separate flags: one keeps modules from seeing the value and the other from changing it.
    uint32_t flags = Cvar_FlagsOf("rconPassword");
    EXPECT_TRUE(flags & CVAR_HIDDEN_FROM_VM);
    EXPECT_TRUE(flags & CVAR_NO_VM_CHANGE);
}

namespace {
// Counts the calls to CountSend. It outlives a test, so it is set to 0 before use.
int networkSends;
// Takes the place of the real send: it counts, ignores the data and reports success, so nothing
// reaches the network.
bool CountSend(int, const void *, const netAddress_t *) {
    networkSends++;
    return true;
}
} // namespace

// Off loopback the packet rate follows cl_maxpackets: with 125 a second and
// 4 ms frames a packet goes every other frame.
TEST_F(Connection, PacketRateOffLoopback) {
    Link();
    netAddress_t remote = Ip4(27999);
    // Replaces the loopback channel made by Link with one to a network address, because loopback
    // sends in every frame and would hide the limit.
    Netchan_Begin(SIDE_CLIENT, &clientChannel.netchan, &remote, 7, clientConnection.challenge, false);
    // The address is on this machine, so the flag is cleared by hand; the limit is meant for
    // servers beyond the local network.
    clientChannel.netchan.isLANAddress = 0;
    clientPhase.state = PHASE_READY;
    Cvar_Assign("cl_maxpackets", "125");
    netHooks.send = CountSend;
    networkSends = 0;
    // 1000 / 125 allows a packet each 8 ms. With 4 ms frames that is every second frame, so 100
    // frames make 50 packets.
    for (int i = 0; i < 100; i++) {
        framePacing.frameEventTime += 4;
        clientClock.frameMsec = 4;
        clientClock.elapsedMsec += 4;
        CL_SendCommands();
    }
    // Taken out before the checks, so that later tests send in the normal way again.
    netHooks.send = nullptr;
    EXPECT_EQ(networkSends, 50);
    EXPECT_EQ(clientInput.cmdNumber, 100) << "a command every frame, sent in the next packet";
}

// The name and the two extra keys together are too long for a connect request. The request goes
// out without the extras, and the complete user info follows as a reliable command once the client
// is linked.
TEST_F(Connection, ConnectRequestCarriesTheUserinfoWithinItsLimit) {
    std::string longName(500, 'n');
    Cvar_Assign("name", longName.c_str());
    Cvar_Get("xp_name", std::string(200, 'x').c_str(), CVAR_TO_USERINFO);
    Cvar_Get("xp_country", std::string(150, 'c').c_str(), CVAR_TO_USERINFO);
    Cbuf_ExecuteText(0, "connect localhost\n");
    ASSERT_EQ(clientPhase.state, PHASE_CHALLENGE);
    std::vector<uint8_t> sent;
    // Empties the queue so that the next datagram is certain to be the request sent below.
    while (TakeSent(&sent)) {
    }
    clientClock.elapsedMsec += 10;
    CL_ResendConnect();
    ASSERT_TRUE(TakeSent(&sent)) << "loopback skips the challenge: the first request is the connect";
    msg_t m;
    // Decoding writes the longer plain text back into the same buffer, so the packet's own size
    // would not be enough.
    sent.resize(MAX_MSGLEN);
    MSG_Setup(&m, sent.data(), (int)sent.size());
    m.size = (int)sent.size();
    // Compression starts behind the 4 marker bytes and the 8 characters of "connect ", so the
    // first 12 bytes are already plain.
    Huffman_DecodeMessage(&m, 12);
    std::string text((const char *)m.data + 4);
    // A search that finds the text at position 0 means that the request starts with it.
    EXPECT_EQ(text.rfind("connect \"", 0), 0u) << text;
    EXPECT_EQ(text.find("xp_name"), std::string::npos) << "an oversize user info loses the extra keys";
    EXPECT_EQ(text.find("xp_country"), std::string::npos) << "both of them";
    EXPECT_NE(text.find("\\protocol\\71"), std::string::npos) << text;
    EXPECT_NE(text.find("\\client\\VT 1.32e"), std::string::npos) << text;
    EXPECT_TRUE(cvarChangedFlags & CVAR_TO_USERINFO) << "the whole user info follows once linked";

    // Linked: the frame sends the full user info as a reliable command.
    clientPhase.state = PHASE_LINKED;
    // Counts as a fresh packet from the server, so the time-out stays out of the frame below.
    clientConnection.lastReceiveTime = clientClock.elapsedMsec;
    Cvar_Find("cl_paused")->modified = 0; // as the first snapshot leaves it
    CL_RunFrame(1, 1);
    EXPECT_EQ(std::string(clientChannel.reliableCommands[clientChannel.reliableSequence & 127]).rfind("userinfo \"", 0), 0u);
    EXPECT_NE(std::string(clientChannel.reliableCommands[clientChannel.reliableSequence & 127]).find("xp_name"),
              std::string::npos);
    // Cleared once the full text is queued, or each later frame would queue it again.
    EXPECT_FALSE(cvarChangedFlags & CVAR_TO_USERINFO);

    // "reconnect" after a local game does nothing.
    int queued = clientChannel.reliableSequence;
    Cbuf_ExecuteText(0, "reconnect\n");
    EXPECT_EQ(clientPhase.state, PHASE_LINKED);
    // The command was neither carried out nor passed on to the server as an unknown one.
    EXPECT_EQ(clientChannel.reliableSequence, queued);
}

// With cl_packetdup at 5 a packet carries its own command and those of the five packets before it,
// so a command is lost only if six packets in a row are.
TEST_F(Connection, EveryCommandTravelsInUpToOnePlusPacketdupPackets) {
    Link();
    clientPhase.state = PHASE_READY;
    Cvar_Assign("cl_packetdup", "5");
    std::vector<uint8_t> sent;
    // More than six packets are needed, so that the entry six places back belongs to this test.
    for (int i = 0; i < 10; i++) {
        framePacing.frameEventTime += 16;
        clientClock.frameMsec = 16;
        CL_SendCommands();
    }
    // The last packet repeats the commands of the five before it.
    const sentPacket_t &last = clientInput.sentPackets[(clientChannel.netchan.outgoingSequence - 1) & 31];
    // outgoingSequence is the number of the next packet, so - 1 is the last one sent and - 7 the
    // sixth before that. If the last packet ended at command 10 this one ended at 4, and the last
    // carried 5 to 10.
    const sentPacket_t &sixBack = clientInput.sentPackets[(clientChannel.netchan.outgoingSequence - 7) & 31];
    EXPECT_EQ(last.cmdNumber - sixBack.cmdNumber, 6);
    while (TakeSent(&sent)) {
    }
}

// A plain vid_restart is refused while the client game is younger than the limit; "vid_restart
// fast" gets through at any age and tells the server with a "vdr" command.
TEST_F(Connection, VidRestartWaitsForAClientGameThatJustStarted) {
    Link();
    clientPhase.state = PHASE_LOADING;
    auto Queued = [] { return std::string(clientChannel.reliableCommands[clientChannel.reliableSequence & 127]); };
    cgameHost.startTime = Sys_ClockMsec();
    int before = clientChannel.reliableSequence;
    Cbuf_ExecuteText(0, "vid_restart\n");
    EXPECT_EQ(clientChannel.reliableSequence, before) << "within 499 ms of the client game starting";
    Cbuf_ExecuteText(0, "vid_restart fast\n");
    EXPECT_EQ(Queued(), "vdr");
    // 600 ms ago is past the limit, so the same command now goes through.
    cgameHost.startTime = Sys_ClockMsec() - 600;
    // Read again, because the fast restart has queued a command since the first reading.
    before = clientChannel.reliableSequence;
    Cbuf_ExecuteText(0, "vid_restart\n");
    EXPECT_EQ(clientChannel.reliableSequence, before + 1);
}

TEST_F(Connection, LocalMapChangeKeepsTheChannel) {
    Link();
    clientPhase.state = PHASE_LOADING;
    // Leftovers of the old map, planted so that the zeros below show they were cleared.
    cl.gameState.used = 40;
    cl.gameState.offsets[3] = 7;
    int sequence = clientChannel.netchan.outgoingSequence;
    CL_PrepareLocalMap();
    EXPECT_EQ(clientPhase.state, PHASE_LINKED);
    EXPECT_EQ(cl.gameState.used, 0);
    EXPECT_EQ(cl.gameState.offsets[3], 0);
    // A time far in the past, so the next packet doesn't wait for the send interval.
    EXPECT_EQ(clientConnection.lastSendTime, -9999);
    EXPECT_EQ(clientChannel.netchan.outgoingSequence, sequence) << "no new connection";

    // Another server's game: the local map starts a new connection.
    V_strncpyz(cls.serverName, "127.0.0.1:27960", sizeof(cls.serverName));
    clientPhase.state = PHASE_LOADING;
    CL_PrepareLocalMap();
    EXPECT_EQ(clientPhase.state, PHASE_CHALLENGE);
    EXPECT_STREQ(cls.serverName, "localhost");
}

// The steps of loading a gamestate come in order; a connection may end or be
// replaced from anywhere, and what a server, a demo or a module can bring about
// (a new gamestate in game, a cinematic during the client game's start) is
// allowed. Each change is logged with developer set; one the client never
// makes stops a debug build, and elsewhere is reported (and still made).
TEST_F(Connection, PhaseChangesAreCheckedAndLogged) {
    struct phaseCase_t {
        connPhase_t from, to;
        bool allowed;
    };
    const phaseCase_t cases[] = {
        {PHASE_INGAME, PHASE_OFFLINE, true},    {PHASE_UNINIT, PHASE_OFFLINE, true},
        {PHASE_OFFLINE, PHASE_DIALING, true},   {PHASE_DIALING, PHASE_CHALLENGE, true},
        {PHASE_CHALLENGE, PHASE_LINKED, true},  {PHASE_INGAME, PHASE_LINKED, true},
        {PHASE_LINKED, PHASE_LOADING, true},    {PHASE_LOADING, PHASE_LOADING, true},
        {PHASE_LOADING, PHASE_READY, true},     {PHASE_READY, PHASE_INGAME, true},
        {PHASE_OFFLINE, PHASE_MOVIE, true},     {PHASE_UNINIT, PHASE_DIALING, false},
        {PHASE_CHALLENGE, PHASE_LOADING, false}, {PHASE_LINKED, PHASE_READY, false},
        {PHASE_LOADING, PHASE_INGAME, false},   {PHASE_MOVIE, PHASE_INGAME, false},
        {PHASE_OFFLINE, PHASE_UNINIT, false},
        {PHASE_INGAME, PHASE_LOADING, true},    {PHASE_READY, PHASE_LOADING, true},
        {PHASE_MOVIE, PHASE_LOADING, true},     {PHASE_MOVIE, PHASE_READY, true},
        {PHASE_OFFLINE, PHASE_LOADING, true},   {PHASE_DIALING, PHASE_LOADING, false},
        {PHASE_OFFLINE, PHASE_READY, true}, // a film the client game played to its end in its start
        {PHASE_INGAME, PHASE_READY, false},
    };
    // Asks only the rule; no phase changes, so the rows do not depend on one another.
    for (const phaseCase_t &c : cases)
        EXPECT_EQ(CL_PhaseChangeAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;

    Cvar_Store("developer", "1", true);
    // Written directly, which bypasses the check and the log line.
    clientPhase.state = PHASE_LINKED;
    StartCapture();
    CL_PhaseRequest(CONNEV_GAMESTATE_COMPLETE);
    EXPECT_EQ(StopCapture(), "^5CL_SetPhase: PHASE_LINKED -> PHASE_LOADING\n");
    if (COM_ASSERTS_ON) {
        // This style runs the test program again for the child process instead of only forking it,
        // which matters if other threads are running.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(CL_PhaseRequest(CONNEV_FIRST_SNAPSHOT), testing::ExitedWithCode(1),
                    "Sys_Error: Assertion failed: CL_PhaseChangeAllowed\\(clientPhase.state, phase\\) "
                    "\\(.*cl_connect\\.cpp:[0-9]+\\)");
        // The assertion stopped the child process only. The phase here is that of the parent,
        // which never made the change.
        EXPECT_EQ(clientPhase.state, PHASE_LOADING);
    } else {
        StartCapture();
        CL_PhaseRequest(CONNEV_FIRST_SNAPSHOT);
        EXPECT_EQ(StopCapture(), "^5^3WARNING: CL_SetPhase: PHASE_LOADING -> PHASE_INGAME is not a change the client "
                                 "makes\n");
        EXPECT_EQ(clientPhase.state, PHASE_INGAME);
    }

    Cvar_Store("developer", "0", true);
    StartCapture();
    // Starts from loading or from in game, depending on the branch above. Either may go offline,
    // so silence is expected in both builds.
    CL_PhaseRequest(CONNEV_MOVIE_OVER);
    EXPECT_EQ(StopCapture(), "");
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
}

// A message that overflows takes a linked client back below the linked phases, so nothing more is sent on
// the way to the drop; a client not linked, or playing a full-screen cinematic, keeps its phase.
TEST_F(Connection, SendFailureLeavesOnlyTheLinkedPhases) {
    const struct {
        connPhase_t from, to;
    } cases[] = {
        {PHASE_OFFLINE, PHASE_OFFLINE},   {PHASE_DIALING, PHASE_DIALING}, {PHASE_CHALLENGE, PHASE_CHALLENGE},
        {PHASE_LINKED, PHASE_DIALING},    {PHASE_LOADING, PHASE_DIALING}, {PHASE_READY, PHASE_DIALING},
        {PHASE_INGAME, PHASE_DIALING},    {PHASE_MOVIE, PHASE_MOVIE},
    };
    for (const auto &c : cases) {
        // Written directly, so that a row can start in any phase without an allowed path to it.
        clientPhase.state = c.from;
        CL_PhaseRequest(CONNEV_SEND_FAILED);
        EXPECT_EQ(clientPhase.state, c.to) << CL_PhaseName(c.from);
    }
}

// The end of a connection forgets the channel's, the downloads' and the demo's records with the link.
TEST_F(Connection, ForgettingTheConnectionZeroesEveryRecordOfIt) {
    // One value is planted in each record: the connection, the channel, the downloads and the
    // demo. A record that the reset left out would keep its value.
    clientPhase.state = PHASE_INGAME;
    clientConnection.challenge = 1234;
    clientChannel.reliableSequence = 7;
    V_strncpyz(clientChannel.serverCommands[3], "cp hello", MAX_STRING_CHARS);
    V_strncpyz(clientDownloads.downloadName, "maps/a.pkv", sizeof(clientDownloads.downloadName));
    clientDemo.timeDemoFrames = 9;
    CL_ForgetConnection();
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_EQ(clientConnection.challenge, 0);
    EXPECT_EQ(clientChannel.reliableSequence, 0);
    EXPECT_STREQ(clientChannel.serverCommands[3], "");
    EXPECT_STREQ(clientDownloads.downloadName, "");
    EXPECT_EQ(clientDemo.timeDemoFrames, 0);
}
