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

} // namespace
