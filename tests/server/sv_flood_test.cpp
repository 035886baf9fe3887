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

} // namespace
