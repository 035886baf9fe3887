// The net channel over the loopback queues, the routing step, the delay
// queue and connectionless packets.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "../net_test_util.h"
#include "network/net_local.h"

namespace {

// Time in these tests stands still until a test assigns this variable, which makes the release
// times of delayed packets exact.
int fakeClock;
int FakeClock() { return fakeClock; }

struct Sent {
    std::vector<uint8_t> data;
    netAddress_t to;
};
std::vector<Sent> sent;
// Takes the place of the real send and reports success. It copies the bytes, so a test can look at
// them after the sender's buffer is gone. Loopback packets do not come through here; Take reads
// those.
bool CaptureSend(int length, const void *data, const netAddress_t *to) {
    sent.push_back({std::vector<uint8_t>((const uint8_t *)data, (const uint8_t *)data + length), *to});
    return true;
}

struct ChanTest : ::testing::Test {
    netAddress_t loop{};
    void SetUp() override {
        NetTest_StartEngine();
        Netchan_Startup(0x1234);
        loop.type = ADDR_LOOPBACK;
        netHooks.clock = FakeClock;
        netHooks.send = CaptureSend;
        // The list is global and outlives a test, so packets of an earlier test have to be
        // removed.
        sent.clear();
        fakeClock = 1000;
    }
    // Without this the engine would go on calling the fake clock and send in whatever test runs
    // next.
    void TearDown() override { netHooks = {}; }

    // Every packet waiting for a side, as byte vectors.
    std::vector<std::vector<uint8_t>> Take(netSide_t side) {
        std::vector<std::vector<uint8_t>> out;
        static uint8_t buf[NET_RECV_BUFFER_BYTES];
        msg_t m;
        netAddress_t from;
        MSG_Setup(&m, buf, sizeof(buf));
        // Reading removes the packets, so a second Take returns just what was sent in between. One
        // buffer serves all reads, and each packet is copied out before the next overwrites it.
        while (NET_ReadLoopback(side, &from, &m)) {
            EXPECT_EQ(from.type, ADDR_LOOPBACK);
            out.emplace_back(buf, buf + m.size);
        }
        return out;
    }

    // Feeds one packet to a channel; the message when it completed one.
    bool Feed(netChannel_t *chan, const std::vector<uint8_t> &pkt, std::vector<uint8_t> *message) {
        // The channel puts a reassembled message into the buffer the last piece arrived in, so the
        // packet is copied into a full receive buffer first.
        static uint8_t buf[NET_RECV_BUFFER_BYTES];
        std::copy(pkt.begin(), pkt.end(), buf);
        msg_t m;
        MSG_Setup(&m, buf, sizeof(buf));
        // MSG_Setup is given the capacity; the length of the packet itself has to be set
        // separately.
        m.size = (int)pkt.size();
        if (!Netchan_Receive(chan, &m))
            return false;
        // The message runs from the read position, behind the header, to the size. When nothing
        // was completed the caller's vector is left as it was.
        if (message)
            message->assign(buf + m.readPos, buf + m.size);
        return true;
    }
};

bool EndsWith(const std::string &s, const std::string &tail) {
    // The length is tested first because the subtraction is unsigned and would wrap for a text
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The bytes repeat every 256, and 1300 is no multiple of 256, so neighbouring pieces of a long
// message differ and a misplaced one is noticed.
std::vector<uint8_t> Pattern(int n, int seed) {
    std::vector<uint8_t> v((size_t)n);
    for (int i = 0; i < n; i++)
        v[(size_t)i] = (uint8_t)(i * 7 + seed);
    return v;
}

} // namespace

TEST_F(ChanTest, ClientHeaderVector) {
    netChannel_t *c = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, c, &loop, 0x1234, 0x01020304, false);
    // With sequence 1 the checksum is 0 for any challenge, as a value XORed with itself vanishes.
    // Sequence 2 makes the challenge show.
    c->outgoingSequence = 2;
    const uint8_t ab[] = {'A', 'B'};
    Netchan_Transmit(c, 2, ab);
    auto pkts = Take(SIDE_SERVER);
    ASSERT_EQ(pkts.size(), 1u);
    // Sequence 2, then 0x1234, the checksum and the data, with the low byte first in each number.
    // The checksum is the challenge XORed with sequence times challenge: 0x01020304 ^ 0x02040608 =
    // 0x0306050C. The size is 4 + 2 + 4 + 2 = 12.
    const std::vector<uint8_t> want = {0x02, 0x00, 0x00, 0x00, 0x34, 0x12, 0x0C, 0x05, 0x06, 0x03, 0x41, 0x42};
    EXPECT_EQ(pkts[0], want);
    EXPECT_EQ(c->outgoingSequence, 3);
    EXPECT_EQ(c->lastSentSize, 12);
    EXPECT_EQ(c->lastSentTime, 1000);
    EXPECT_TRUE(c->isLANAddress);
    delete c;
}

TEST_F(ChanTest, ServerHeaderHasNoVportAndCompatNoChecksum) {
    auto *c = new netChannel_t;
    Netchan_Begin(SIDE_SERVER, c, &loop, 7, 0, false);
    const uint8_t x[] = {9};
    Netchan_Transmit(c, 1, x);
    // Beginning the same channel again resets it, so this packet carries sequence 1 too. Challenge
    // 55 has no effect on it, since in compat mode the data directly follows the four sequence
    // bytes.
    Netchan_Begin(SIDE_SERVER, c, &loop, 7, 55, true);
    Netchan_Transmit(c, 1, x);
    auto pkts = Take(SIDE_CLIENT);
    ASSERT_EQ(pkts.size(), 2u);
    EXPECT_EQ(pkts[0], (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 9})); // challenge 0: checksum 0
    EXPECT_EQ(pkts[1], (std::vector<uint8_t>{1, 0, 0, 0, 9}));
    delete c;
}

TEST_F(ChanTest, FragmentSizesAndSequences) {
    // A message of 1300 bytes or more is cut into pieces of 1300, and a piece shorter than that
    // ends it. An exact multiple therefore needs an empty last piece: 2600 goes out as 1300, 1300,
    // 0. A message of 1299 bytes fits in one ordinary packet, as does an empty one.
    struct Case {
        int length;
        std::vector<int> pieces;
    } cases[] = {{1299, {}}, {1300, {1300, 0}}, {2600, {1300, 1300, 0}}, {2601, {1300, 1300, 1}}, {0, {}}};
    for (auto &cs : cases) {
        auto *c = new netChannel_t;
        Netchan_Begin(SIDE_SERVER, c, &loop, 0, 77, false);
        auto data = Pattern(cs.length, 1);
        Netchan_Transmit(c, cs.length, data.data());
        // All pieces have to be out before the next Transmit, so that the small message comes last
        // and with a sequence of its own.
        while (c->unsentFragments)
            Netchan_SendNextFragment(c);
        const uint8_t small[] = {1, 2, 3};
        Netchan_Transmit(c, 3, small);
        auto pkts = Take(SIDE_CLIENT);
        size_t frags = cs.pieces.size();
        // An unfragmented message counts as one packet, and the small message adds one more.
        ASSERT_EQ(pkts.size(), (frags ? frags : 1) + 1) << cs.length;
        for (size_t i = 0; i < frags; i++) {
            msg_t m;
            MSG_SetupOutOfBand(&m, pkts[i].data(), (int)pkts[i].size());
            m.size = (int)pkts[i].size();
            // All pieces of a message share its sequence number, here 1, with the fragment mark
            // set in the same 32-bit field.
            EXPECT_EQ((uint32_t)MSG_GetLong(&m), 1u | NETCHAN_FRAGMENT_MARK);
            MSG_GetLong(&m); // checksum
            // The two shorts behind the checksum are where the piece starts in the message and how
            // long it is.
            EXPECT_EQ(MSG_GetShort(&m), (int)(i * 1300));
            EXPECT_EQ(MSG_GetShort(&m), cs.pieces[i]) << cs.length << " piece " << i;
        }
        // The next message carries the next sequence.
        EXPECT_EQ(pkts.back()[0], 2) << cs.length;
        auto *r = new netChannel_t;
        Netchan_Begin(SIDE_CLIENT, r, &loop, 0, 77, false);
        std::vector<uint8_t> got;
        for (size_t i = 0; i + 1 < pkts.size(); i++) {
            bool done = Feed(r, pkts[i], &got);
            // The loop leaves out the small message, so i + 2 == pkts.size() holds for the last
            // piece of the long one. The channel must report a message there and not before.
            EXPECT_EQ(done, i + 2 == pkts.size()) << cs.length;
        }
        EXPECT_EQ(got, data) << cs.length;
        delete c;
        delete r;
    }
}

TEST_F(ChanTest, SequencingRefusesOldAndCountsDrops) {
    auto *s = new netChannel_t, *r = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, s, &loop, 3, 99, false);
    Netchan_Begin(SIDE_SERVER, r, &loop, 3, 99, false);
    const uint8_t x[] = {5};
    // Sends five one-byte messages with the sequences 1 to 5, which the test then feeds in an
    // order of its choice.
    for (int i = 0; i < 5; i++)
        Netchan_Transmit(s, 1, x);
    auto pkts = Take(SIDE_SERVER);
    ASSERT_EQ(pkts.size(), 5u);
    Cvar_AssignInt("showdrop", 1);
    NetTest_PrintCapture cap;
    EXPECT_TRUE(Feed(r, pkts[0], nullptr));
    EXPECT_FALSE(Feed(r, pkts[0], nullptr)); // duplicate
    EXPECT_EQ(cap.Take(), "loopback:Out of order packet 1 at 1\n");
    EXPECT_TRUE(Feed(r, pkts[3], nullptr)); // sequence 4 after 1
    // After 1 the channel expects 2, so the arrival of 4 means that 2 and 3 are missing.
    EXPECT_EQ(r->dropped, 2);
    EXPECT_EQ(cap.Take(), "loopback:Dropped 2 packets at 4\n");
    EXPECT_FALSE(Feed(r, pkts[1], nullptr)); // late
    // A wrong checksum is refused without a message.
    auto bad = pkts[4];
    // In a packet from the client the sequence takes bytes 0 to 3 and the next field bytes 4 and
    // 5, so byte 6 is the first of the checksum.
    bad[6] ^= 1;
    EXPECT_FALSE(Feed(r, bad, nullptr));
    // This line was printed for the late packet with sequence 2; the packet with the wrong
    // checksum added nothing.
    EXPECT_EQ(cap.Take(), "loopback:Out of order packet 2 at 4\n");
    // The intact packet 5 is still accepted, which shows that the refused copy did not move the
    // incoming sequence on.
    EXPECT_TRUE(Feed(r, pkts[4], nullptr));
    delete s;
    delete r;
}

namespace {
// Builds a fragment as a server sends it: 4 bytes of sequence, 4 of checksum, 2 of start and 2 of
// length make the 12-byte header. For challenge 5 and sequence 2 the checksum is 5 ^ 10 = 15. The
// arithmetic is unsigned so that a large product wraps. The tests damage the finished bytes where
// they need a bad packet.
std::vector<uint8_t> Fragment(int seq, int challenge, int start, const std::vector<uint8_t> &piece) {
    std::vector<uint8_t> p(12 + piece.size());
    msg_t m;
    MSG_SetupOutOfBand(&m, p.data(), (int)p.size());
    MSG_PutLong(&m, (int32_t)((uint32_t)seq | NETCHAN_FRAGMENT_MARK));
    MSG_PutLong(&m, (int32_t)((uint32_t)challenge ^ ((uint32_t)seq * (uint32_t)challenge)));
    MSG_PutShort(&m, start);
    MSG_PutShort(&m, (int)piece.size());
    MSG_PutBytes(&m, piece.data(), (int)piece.size());
    return p;
}
} // namespace

TEST_F(ChanTest, DuplicateFragmentIsRefusedAndTheMessageGoesOn) {
    auto *r = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, r, &loop, 0, 5, false);
    auto a = Pattern(1300, 3), b = Pattern(10, 4);
    Cvar_AssignInt("showdrop", 1);
    NetTest_PrintCapture cap;
    EXPECT_FALSE(Feed(r, Fragment(1, 5, 0, a), nullptr));
    // The channel has 1300 bytes by now and waits for a piece starting there. A second piece with
    // start 0 is dropped, but what was gathered stays, and the message can still be finished.
    EXPECT_FALSE(Feed(r, Fragment(1, 5, 0, a), nullptr));
    EXPECT_EQ(cap.Take(), "loopback:Dropped a message fragment\n");
    std::vector<uint8_t> got;
    static uint8_t buf[NET_RECV_BUFFER_BYTES];
    auto last = Fragment(1, 5, 1300, b);
    // Done by hand and not through Feed because the positions inside the msg_t are checked
    // afterwards.
    std::copy(last.begin(), last.end(), buf);
    msg_t m;
    MSG_Setup(&m, buf, sizeof(buf));
    m.size = (int)last.size();
    ASSERT_EQ(Netchan_Receive(r, &m), 1);
    // The message is handed over with the sequence in its first 4 bytes and the reader already
    // behind it, at byte 4 and bit 32. The size counts those bytes: 1300 + 10 + 4.
    EXPECT_EQ(m.readPos, 4);
    EXPECT_EQ(m.bitPos, 32);
    EXPECT_EQ(m.size, 1310 + 4);
    EXPECT_EQ(buf[0], 1); // the sequence in front
    EXPECT_EQ(0, memcmp(buf + 4, a.data(), 1300));
    EXPECT_EQ(0, memcmp(buf + 1304, b.data(), 10));
    delete r;
}

TEST_F(ChanTest, IllegalFragmentLengths) {
    auto *r = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, r, &loop, 0, 5, false);
    Cvar_AssignInt("showdrop", 1);
    NetTest_PrintCapture cap;
    // A length field beyond the packet's data.
    auto p = Fragment(1, 5, 0, Pattern(20, 1));
    // The header still says 20 bytes, but 15 are left behind it.
    p.resize(p.size() - 5);
    EXPECT_FALSE(Feed(r, p, nullptr));
    EXPECT_TRUE(EndsWith(cap.Take(), "loopback:illegal fragment length\n"));
    // Pieces that would pass 16384 bytes.
    auto full = Pattern(1300, 2);
    // Twelve pieces come to 15600 bytes and are taken. The thirteenth would reach 16900, so it is
    // refused even though its own length is right.
    for (int i = 0; i < 12; i++)
        EXPECT_FALSE(Feed(r, Fragment(2, 5, i * 1300, full), nullptr));
    EXPECT_FALSE(Feed(r, Fragment(2, 5, 12 * 1300, full), nullptr));
    EXPECT_TRUE(EndsWith(cap.Take(), "loopback:illegal fragment length\n"));
    // A negative length.
    auto neg = Fragment(3, 5, 0, Pattern(4, 1));
    // Bytes 10 and 11 hold the length; as a signed 16-bit number 0xFFFF is -1. That is below every
    // upper limit, so the check must look at both ends.
    neg[10] = 0xFF;
    neg[11] = 0xFF;
    EXPECT_FALSE(Feed(r, neg, nullptr));
    EXPECT_TRUE(EndsWith(cap.Take(), "loopback:illegal fragment length\n"));
    delete r;
}

TEST_F(ChanTest, FullSizeMessageReassemblesWhole) {
    auto *s = new netChannel_t, *r = new netChannel_t;
    Netchan_Begin(SIDE_SERVER, s, &loop, 0, 42, false);
    Netchan_Begin(SIDE_CLIENT, r, &loop, 0, 42, false);
    // A bit-mode message that fills 16384 bytes to the end.
    static uint8_t big[MAX_MSGLEN];
    msg_t w;
    MSG_Setup(&w, big, sizeof(big));
    int count = 0;
    // Counted 32-bit values are written while at least 64 bits are free, then single 1 bits fill
    // the rest, so the message ends exactly on its last bit.
    while (w.bitPos + 64 <= w.bitCapacity)
        MSG_WriteBits(&w, count++, 32);
    while (w.bitPos < w.bitCapacity)
        MSG_WriteBits(&w, 1, 1);
    ASSERT_FALSE(w.overflowed);
    ASSERT_EQ(w.size, MAX_MSGLEN);
    Netchan_Transmit(s, w.size, big);
    while (s->unsentFragments)
        Netchan_SendNextFragment(s);
    // 16384 is 12 * 1300 + 784, so the message travels in 13 pieces.
    auto pkts = Take(SIDE_CLIENT);
    static uint8_t buf[NET_RECV_BUFFER_BYTES];
    msg_t m;
    bool done = false;
    for (auto &p : pkts) {
        std::copy(p.begin(), p.end(), buf);
        // The message is set up again for each piece, because the same buffer takes the incoming
        // piece and, at the end, the whole message.
        MSG_Setup(&m, buf, sizeof(buf));
        m.size = (int)p.size();
        // Overwritten on each pass, so what remains is the result for the last piece.
        done = Netchan_Receive(r, &m);
    }
    ASSERT_TRUE(done);
    // The 4 sequence bytes stand in front of the largest message, so a receive buffer needs
    // MAX_MSGLEN + 4 bytes.
    ASSERT_EQ(m.size, MAX_MSGLEN + 4);
    MSG_SetBitMode(&m);
    for (int i = 0; i < count; i++)
        ASSERT_EQ(MSG_GetLong(&m), i) << i;
    while (m.bitPos < m.bitCapacity)
        ASSERT_EQ(MSG_GetBits(&m, 1), 1);
    EXPECT_LE(m.readPos, m.size);
    // A receive buffer without the 4 spare bytes refuses it, loudly.
    auto *r2 = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, r2, &loop, 0, 42, false);
    NetTest_PrintCapture cap;
    done = false;
    for (auto &p : pkts) {
        std::copy(p.begin(), p.end(), buf);
        MSG_Setup(&m, buf, MAX_MSGLEN);
        m.size = (int)p.size();
        done = Netchan_Receive(r2, &m);
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(cap.Take(), "loopback:fragmentLength 16384 > msg->maxsize\n");
    delete r2;
    delete s;
    delete r;
}

TEST_F(ChanTest, MessagesSurviveLossDuplicationAndReordering) {
    // The fixed seed repeats the same losses, duplicates and swaps on each run.
    std::mt19937 rng(21);
    auto *s = new netChannel_t, *r = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, s, &loop, 9, 1234567, false);
    Netchan_Begin(SIDE_SERVER, r, &loop, 9, 1234567, false);
    std::vector<std::vector<uint8_t>> messages;
    // The lengths lie around multiples of 1300, where the number of pieces changes, and at the
    // upper limit.
    const int lengths[] = {0, 1, 100, 1299, 1300, 1301, 2600, 4000, 9999, 16383, 16384};
    int delivered = 0, lastSeq = 0;
    for (int round = 0; round < 3; round++) {
        for (int len : lengths) {
            auto data = Pattern(len, (int)messages.size());
            // Sequences start at 1 and go up by one per message, so the message with sequence n is
            // messages[n - 1]. The check below relies on it to know what a delivered message
            // should hold.
            messages.push_back(data);
            Netchan_Transmit(s, len, data.data());
            while (s->unsentFragments)
                Netchan_SendNextFragment(s);
            // Network trouble by round: none, duplicates and swaps, loss too.
            auto pkts = Take(SIDE_SERVER);
            std::vector<std::vector<uint8_t>> wire;
            for (auto &p : pkts) {
                if (round == 2 && rng() % 8 == 0)
                    continue;
                wire.push_back(p);
                // A duplicate is placed right behind its original, before the swaps below can
                // separate the two.
                if (round >= 1 && rng() % 4 == 0)
                    wire.push_back(p);
            }
            if (round >= 1)
                for (size_t i = 1; i < wire.size(); i++)
                    if (rng() % 5 == 0)
                        std::swap(wire[i], wire[i - 1]);
            for (auto &p : wire) {
                std::vector<uint8_t> got;
                if (!Feed(r, p, &got))
                    continue;
                int seq = r->incomingSequence;
                // A sequence must be higher than the last one delivered, so a duplicated or late
                // packet cannot deliver a message twice.
                ASSERT_GT(seq, lastSeq);
                lastSeq = seq;
                ASSERT_EQ(got, messages[(size_t)seq - 1]) << "sequence " << seq;
                delivered++;
            }
        }
        if (round == 0) {
            EXPECT_EQ(delivered, (int)std::size(lengths)); // a clean line delivers all
        }
    }
    // Which messages survive rounds 1 and 2 is left open, as one lost or misplaced piece costs its
    // whole message. At least one must get through beyond the clean round's eleven.
    EXPECT_GT(delivered, (int)std::size(lengths));
    delete s;
    delete r;
}

TEST_F(ChanTest, TransmitRefusesTooLong) {
    auto *s = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, s, &loop, 0, 0, false);
    // One byte longer than the limit, so that the length passed below is matched by real memory.
    static uint8_t data[MAX_MSGLEN + 1];
    EXPECT_EQ(NetTest_ExpectDrop([&] { Netchan_Transmit(s, MAX_MSGLEN + 1, data); }),
              "Netchan_Transmit: length = 16385");
    delete s;
}

TEST_F(ChanTest, LoopbackKeepsTheNewestSixteen) {
    // The queue has 16 places. The seventeenth packet pushes out the first, so the values 1 to 16
    // remain, in order.
    for (int i = 0; i < 17; i++) {
        uint8_t b = (uint8_t)i;
        NET_RoutePacket(SIDE_CLIENT, 1, &b, &loop);
    }
    auto pkts = Take(SIDE_SERVER);
    ASSERT_EQ(pkts.size(), 16u);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(pkts[(size_t)i][0], i + 1);
    // What the client sends waits for the server; the client's own queue must not see it.
    EXPECT_TRUE(Take(SIDE_CLIENT).empty());
    // Bots and bad addresses vanish; an oversize loopback packet is refused.
    netAddress_t bot{};
    bot.type = ADDR_BOT;
    uint8_t big[1500] = {};
    NET_RoutePacket(SIDE_CLIENT, 1, big, &bot);
    NET_RoutePacket(SIDE_CLIENT, 1401, big, &loop);
    EXPECT_TRUE(Take(SIDE_SERVER).empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(ChanTest, DrainLoopbackHandsEveryPacketOver) {
    // Static because the callback captures nothing; it is set to 0 again in case the test runs
    // more than once in a process.
    static int count;
    count = 0;
    uint8_t b = 1;
    NET_RoutePacket(SIDE_SERVER, 1, &b, &loop);
    NET_RoutePacket(SIDE_SERVER, 1, &b, &loop);
    // The return value is the number of packets handed to the callback.
    EXPECT_EQ(NET_DrainLoopback(SIDE_CLIENT, [](const netAddress_t *from, msg_t *m) {
                  count++;
                  EXPECT_EQ(from->type, ADDR_LOOPBACK);
                  EXPECT_EQ(m->maxsize, NET_RECV_BUFFER_BYTES);
              }),
              2);
    EXPECT_EQ(count, 2);
}

TEST_F(ChanTest, DelayQueue) {
    netAddress_t to{};
    to.type = ADDR_IP4;
    to.ip[0] = 127;
    to.ip[3] = 1;
    // The delay is divided by the timescale, and a value above 999 counts as 999. The client's
    // packet is due at 1000 + 50 / 0.5 = 1100 and the server's at 1000 + 999 / 0.5 = 2998. A
    // packet goes out once the clock has passed its time, so at 1101 and 2999.
    Cvar_Get("cl_packetdelay", "50", 0);
    Cvar_Get("sv_packetdelay", "5000", 0);
    cvarEntry_t *ts = Cvar_Get("timescale", "0.5", 0);
    uint8_t a = 'a', b = 'b';
    NET_RoutePacket(SIDE_CLIENT, 1, &a, &to); // 50 / 0.5 = 100 ms
    NET_RoutePacket(SIDE_SERVER, 1, &b, &to); // 999 / 0.5
    fakeClock = 1100;
    NET_ReleaseDelayedPackets();
    EXPECT_TRUE(sent.empty()); // not earlier than now yet
    fakeClock = 1101;
    NET_ReleaseDelayedPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[0], 'a');
    fakeClock = 1000 + 1998;
    NET_ReleaseDelayedPackets();
    EXPECT_EQ(sent.size(), 1u);
    fakeClock = 1000 + 1999;
    NET_ReleaseDelayedPackets();
    EXPECT_EQ(sent.size(), 2u);

    // A timescale of 0 counts as 1, and packets keep their order.
    Cvar_Store("timescale", "0", true);
    (void)ts;
    sent.clear();
    fakeClock = 5000;
    // This one is due at 5999 and the next at 5050. Release stops at the first packet that has to
    // wait, so at 5100 nothing leaves, and at 6000 both go in the order they came.
    NET_RoutePacket(SIDE_SERVER, 1, &a, &to); // 999 ms
    NET_RoutePacket(SIDE_CLIENT, 1, &b, &to); // 50 ms, waits behind the first
    fakeClock = 5100;
    NET_ReleaseDelayedPackets();
    EXPECT_TRUE(sent.empty());
    fakeClock = 6000;
    NET_ReleaseDelayedPackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data[0], 'a');
}

TEST_F(ChanTest, ConnectionlessPrintAndPacked) {
    std::string longText(2000, 'x');
    NET_ConnectionlessPrint(SIDE_SERVER, &loop, "%s", longText.c_str());
    // The argument contains a %s of its own, which must arrive as plain text: the formatted result
    // may not be used as a format again.
    NET_ConnectionlessPrint(SIDE_SERVER, &loop, "print\n%s", "50%s done");
    auto pkts = Take(SIDE_CLIENT);
    ASSERT_EQ(pkts.size(), 2u);
    // The long text is cut so that the four marker bytes and 1395 characters make 1399 bytes.
    EXPECT_EQ(pkts[0].size(), 1399u);
    EXPECT_EQ(0, memcmp(pkts[0].data(), "\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(std::string(pkts[1].begin() + 4, pkts[1].end()), "print\n50%s done");

    std::string connect = "connect \"\\challenge\\-12345\\qport\\4711\\protocol\\71\\name\\player\"";
    NET_ConnectionlessPacked(SIDE_CLIENT, &loop, (const uint8_t *)connect.data(), (int)connect.size());
    pkts = Take(SIDE_SERVER);
    ASSERT_EQ(pkts.size(), 1u);
    auto &p = pkts[0];
    // The literal is split because the c of "connect" is a hex digit and would otherwise be read
    // as part of the last \xFF.
    EXPECT_EQ(0, memcmp(p.data(), "\xFF\xFF\xFF\xFF" "connect ", 12));
    // The first 8 characters, "connect ", stay readable. The two bytes after them hold the
    // unpacked length of the rest, high byte first.
    EXPECT_EQ(p[12] * 256 + p[13], (int)connect.size() - 8);
    std::vector<uint8_t> buf(p);
    // Decoding writes the longer text back into the same buffer, so it needs room beyond the
    // packet's size.
    buf.resize(2048);
    msg_t m;
    MSG_Setup(&m, buf.data(), (int)buf.size());
    m.size = (int)p.size();
    // Decoding starts at byte 12, behind the marker and "connect ", where the packing began.
    Huffman_DecodeMessage(&m, 12);
    EXPECT_EQ(std::string(buf.begin() + 4, buf.begin() + m.size), connect);
}

TEST_F(ChanTest, ShowpacketsTraces) {
    Cvar_AssignInt("showpackets", 1);
    auto *s = new netChannel_t;
    Netchan_Begin(SIDE_CLIENT, s, &loop, 0, 0, false);
    NetTest_PrintCapture cap;
    uint8_t x[3] = {};
    Netchan_Transmit(s, 3, x);
    NET_ConnectionlessPrint(SIDE_CLIENT, &loop, "getinfo");
    // The channel packet has 4 + 2 + 4 bytes of header and 3 of data, 13 in all; the other has 4
    // marker bytes and the 7 of "getinfo". The ack is 0 because this channel has received nothing.
    EXPECT_EQ(cap.Take(), "client send   13 : s=1 ack=0\nsend packet   11\n");
    delete s;
}
