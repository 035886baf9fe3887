// Download acknowledgements: block numbers past 16 bits, the final empty block, and out-of-order drops.
#include "sv_fixture.h"

#include "server/sv_services.h"

using namespace svtest;

namespace {
class DownloadTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(Map(), "");
    }
    // A slot in the middle of a download whose client block is `clientBlock`, with `ahead` blocks read.
    clientSlot_t *Downloading(int clientBlock, int ahead, int emptyAt = -1) {
        clientSlot_t *cl = FakeClient(0, CS_CONNECTED, "\\name\\fetcher");
        V_strncpyz(cl->downloadName, "vtmod/big.pkv", sizeof(cl->downloadName));
        cl->downloadClientBlock = clientBlock;
        cl->downloadCurrentBlock = clientBlock + ahead;
        cl->downloadXmitBlock = clientBlock + ahead;
        for (int b = clientBlock; b < clientBlock + ahead; b++)
            cl->downloadBlockSize[b % DOWNLOAD_BLOCKS] = b == emptyAt ? 0 : 1024;
        return cl;
    }
    void Acknowledge(clientSlot_t *cl, const char *text) {
        Cmd_Tokenize(text);
        SV_NextDownload_f(cl);
    }
};
} // namespace

TEST_F(DownloadTest, BlockNumbersCompareAsSixteenBitsOnTheWire) {
    // Block 65539 travels as 3; the client may echo either form.
    clientSlot_t *cl = Downloading(65539, 3);
    Acknowledge(cl, "nextdl 3");
    EXPECT_EQ(cl->state, CS_CONNECTED);
    EXPECT_EQ(cl->downloadClientBlock, 65540);
    Acknowledge(cl, "nextdl 65540");
    EXPECT_EQ(cl->downloadClientBlock, 65541);
    Acknowledge(cl, "nextdl 4"); // block 65540 again: out of order
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(DownloadTest, TheEmptyLastBlockEndsTheDownload) {
    clientSlot_t *cl = Downloading(10, 2, 11);
    Acknowledge(cl, "nextdl 10");
    EXPECT_STREQ(cl->downloadName, "vtmod/big.pkv");
    StartCapture();
    Acknowledge(cl, "nextdl 11");
    std::string out = StopCapture();
    EXPECT_EQ(cl->state, CS_CONNECTED);
    EXPECT_STREQ(cl->downloadName, "");
    EXPECT_NE(out.find("clientDownload: 0 : file \"vtmod/big.pkv\" completed"), std::string::npos) << out;
    // A late acknowledgement after the end is no reason to drop.
    Acknowledge(cl, "nextdl 11");
    EXPECT_EQ(cl->state, CS_CONNECTED);
}

TEST_F(DownloadTest, AnAcknowledgementAheadOfTheClientBlockDrops) {
    clientSlot_t *cl = Downloading(3, 5);
    Acknowledge(cl, "nextdl 5");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}
