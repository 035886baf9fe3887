// Budgets a hostile client meets inside the server: the outgoing queue behind fragments, the
// acknowledgement that claims to skip billions of commands.
#include "sv_fixture.h"

#include "network/net_msg.h"

#include <climits>

namespace {

using svtest::ServerTest;

// A slot whose channel points at a port nobody reads: what it sends stays pending at the server.
void GiveChannel(clientSlot_t *cl) {
    netAddress_t to{};
    to.type = ADDR_IP4;
    to.ip[0] = 127;
    to.ip[3] = 1;
    to.port = 9;
    Netchan_Begin(SIDE_SERVER, &cl->netchan, &to, 1234, 5678, false);
    SV_Netchan_FreeQueue(cl);
    cl->rate = 1000; // slow: fragments go one by one
}

void Send(clientSlot_t *cl, int bytes) {
    static uint8_t body[MAX_MSGLEN];
    msg_t out;
    MSG_Setup(&out, body, sizeof(body));
    MSG_SetBitMode(&out);
    MSG_PutLong(&out, 0);
    for (int i = 0; i < bytes; i++)
        MSG_PutByte(&out, (i * 31) & 0xFF);
    SV_Netchan_Transmit(cl, &out);
}

class ServerFlood : public ServerTest {};

TEST_F(ServerFlood, QueueBehindFragmentsIsBoundedAndItsOwnerDropped) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *cl = FakeClient(0, CS_PRIMED, "\\name\\slowreader");
    GiveChannel(cl);
    const int zoneBefore = Z_AvailableBytes();
    Send(cl, 8000); // fragmented: everything after it waits
    ASSERT_TRUE(SV_Netchan_HasPending(cl));
    // Small messages cost what they hold, not a whole message buffer each.
    for (int i = 0; i < 40; i++)
        Send(cl, 200);
    EXPECT_EQ(cl->state, CS_PRIMED);
    EXPECT_LT(cl->netchanQueueBytes, 40 * 400) << "queued small messages take a buffer each";
    // A client asking again and again for big ones is dropped before it holds more than the bound.
    int sent = 0;
    while (cl->state == CS_PRIMED && sent < 1000) {
        Send(cl, 12000);
        sent++;
    }
    EXPECT_EQ(cl->state, CS_ZOMBIE) << "never dropped after " << sent << " messages";
    EXPECT_LT(sent, 100);
    EXPECT_EQ(cl->netchanQueueHead, nullptr);
    EXPECT_EQ(cl->netchanQueueBytes, 0);
    EXPECT_EQ(Pending(cl), "disconnect \"Server message queue overflow\"");
    EXPECT_GE(Z_AvailableBytes(), zoneBefore - 64 * 1024) << "the queue's blocks were not given back";
}

TEST_F(ServerFlood, QueuedMessagesGoOutInOrderAndFreeTheirBytes) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE, "\\name\\reader");
    GiveChannel(cl);
    Send(cl, 5000);
    for (int i = 0; i < 5; i++)
        Send(cl, 300 + i);
    EXPECT_GT(cl->netchanQueueBytes, 5 * 300);
    while (SV_Netchan_TransmitNextFragment(cl) >= 0) {
    }
    EXPECT_FALSE(SV_Netchan_HasPending(cl));
    EXPECT_EQ(cl->netchanQueueBytes, 0);
}

// An acknowledgement far behind the commands sent: the warning names the real distance, which does
// not fit 32 bits for the lowest acknowledgement.
TEST_F(ServerFlood, DroppingCommandsNamesTheWholeDistance) {
    ASSERT_EQ(Map(), "");
    struct caseDef_t {
        int sequence, ack;
        const char *printed;
    } cases[] = {
        {300, 100, "dropping 200 commands"},
        {300, INT_MIN, "dropping 2147483948 commands"},
        {0, INT_MIN, "dropping 2147483648 commands"},
    };
    for (const caseDef_t &c : cases) {
        clientSlot_t *cl = FakeClient(0, CS_ACTIVE, "\\name\\acker");
        GiveChannel(cl);
        cl->reliableSequence = c.sequence;
        cl->reliableAcknowledge = c.sequence;
        static uint8_t body[64];
        msg_t in;
        MSG_Setup(&in, body, sizeof(body));
        MSG_SetBitMode(&in);
        MSG_PutLong(&in, serverLevel.serverId);
        MSG_PutLong(&in, 0);
        MSG_PutLong(&in, c.ack);
        MSG_PutByte(&in, CLIENTOP_END);
        cl->netchan.outgoingSequence = 10;
        MSG_StartReading(&in);
        StartCapture();
        SV_ExecuteClientMessage(cl, &in);
        std::string out = StopCapture();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_EQ(cl->reliableAcknowledge, c.sequence);
    }
}


int fakeClock;
int FakeClock() { return fakeClock; }

netAddress_t Sender(uint8_t last) {
    netAddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 10;
    a.ip[3] = last;
    a.port = 27960;
    return a;
}

// Lines about bad packets: a few for each sender and kind, a cap for all together, and the count of
// what was held back, told with the next line or once the sender has been quiet.
TEST_F(ServerFlood, BadPacketLinesAreLimitedAndCounted) {
    fakeClock = 1000000;
    netHooks.clock = FakeClock;
    const netAddress_t a = Sender(1), b = Sender(2);
    StartCapture();
    for (int i = 0; i < 100; i++)
        NET_PrintLimited(&a, "kind one from %s\n", "a");
    for (int i = 0; i < 5; i++)
        NET_PrintLimited(&a, "kind two from %s\n", "a");
    for (int i = 0; i < 5; i++)
        NET_PrintLimited(&b, "kind one from %s\n", "b");
    std::string out = StopCapture();
    auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(out, "kind one from a"), 3) << out;
    EXPECT_EQ(count(out, "kind two from a"), 3) << "a kind has its own share";
    EXPECT_EQ(count(out, "kind one from b"), 3) << "an address has its own share";
    EXPECT_EQ(count(out, "held back"), 0) << "told before anything was let through again";

    // Quiet for a second: the counts come with the next wait, once.
    fakeClock += 1000;
    StartCapture();
    NET_ReportHeldLines();
    NET_ReportHeldLines();
    out = StopCapture();
    EXPECT_NE(out.find("(97 more \"kind one from\" lines from 10.0.0.1 held back)"), std::string::npos) << out;
    EXPECT_NE(out.find("(2 more \"kind two from\" lines from 10.0.0.1 held back)"), std::string::npos) << out;
    EXPECT_EQ(count(out, "held back"), 3) << out;

    // Many senders at once: the shared cap holds.
    StartCapture();
    for (int i = 0; i < 200; i++) {
        const netAddress_t s = Sender((uint8_t)(10 + i));
        NET_PrintLimited(&s, "crowd line\n");
    }
    out = StopCapture();
    EXPECT_LE(count(out, "crowd line"), 20) << out;
    netHooks.clock = nullptr;
}

// A thousand senders, ten bad packets each, with the counts told every few packets as the frame loop
// tells them: the shares of single addresses no longer matter, yet the log grows by a few lines a second,
// and every line held back is still counted.
TEST_F(ServerFlood, BadPacketLinesFromManySendersStayFewAndCounted) {
    fakeClock = 2000000;
    netHooks.clock = FakeClock;
    NET_ReportHeldLines();
    const int start = fakeClock;
    constexpr int SENDERS = 1000, EACH = 10;
    StartCapture();
    for (int round = 0; round < EACH; round++) {
        for (int i = 0; i < SENDERS; i++) {
            netAddress_t s{};
            s.type = ADDR_IP4;
            s.ip[0] = 127;
            s.ip[1] = (uint8_t)(i >> 8);
            s.ip[2] = (uint8_t)i;
            s.ip[3] = 9;
            NET_PrintLimited(&s, "crowd packet from %s\n", "x");
            fakeClock += 1;
            if (i % 10 == 0)
                NET_ReportHeldLines();
        }
    }
    for (int quiet = 0; quiet < 4; quiet++) {
        fakeClock += 1000;
        NET_ReportHeldLines();
    }
    std::string out = StopCapture();
    const int seconds = (fakeClock - start) / 1000 + 1;
    int lines = 0, printed = 0;
    long long told = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end + 1;
        lines++;
        if (line.rfind("crowd packet from", 0) == 0)
            printed++;
        else if (line.rfind("(", 0) == 0)
            told += atoll(line.c_str() + 1);
    }
    EXPECT_GT(printed, 0);
    EXPECT_LE(lines, 20 + 6 * seconds) << seconds << " s:\n" << out.substr(0, 3000);
    EXPECT_EQ(printed + told, (long long)SENDERS * EACH) << "lines lost without a count";
    netHooks.clock = nullptr;
}

} // namespace
