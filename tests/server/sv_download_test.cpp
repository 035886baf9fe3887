// Download acknowledgements: block numbers past 16 bits, the final empty block, and out-of-order drops.
#include "sv_fixture.h"

#include "server/sv_services.h"
#include "filesystem/fs_public.h"

#include <filesystem>
#include <fstream>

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

namespace {

// A slot fetching a package from the home folder, which the level references.
class ServedDownloadTest : public DownloadTest {
  protected:
    void SetUp() override {
        DownloadTest::SetUp();
        path = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/big.pkv";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (char)(i * 7 + i / 1024);
        std::ofstream(path, std::ios::binary) << bytes;
        Cvar_Assign("sv_referencedPakNames", "vtmod/big");
        Cvar_Assign("sv_allowDownload", "1");
    }
    clientSlot_t *Ask(int n) {
        clientSlot_t *cl = FakeClient(n, CS_CONNECTED, "\\name\\fetcher");
        Cmd_Tokenize("download vtmod/big.pkv");
        SV_BeginDownload_f(cl);
        return cl;
    }
    // One pass of sending, then the acknowledgement of every block sent, whose bytes are kept.
    void Pass(clientSlot_t *cl, std::string *got) {
        SV_NextDownloadBlocks(cl);
        while (cl->downloadName[0] && cl->downloadClientBlock < cl->downloadXmitBlock) {
            int b = cl->downloadClientBlock;
            got->append((const char *)cl->downloadBlocks[b % DOWNLOAD_BLOCKS], cl->downloadBlockSize[b % DOWNLOAD_BLOCKS]);
            Acknowledge(cl, ("nextdl " + std::to_string(b)).c_str());
        }
    }
    std::string path;
    std::string bytes = std::string(200 * 1024 + 77, '\0');
};

} // namespace

// The file is open only while the window fills, so a download that waits holds no handle; it is opened
// again where it stopped, and one that changed meanwhile ends early rather than mixing two files.
TEST_F(ServedDownloadTest, TheFileIsOpenOnlyWhileTheWindowFills) {
    clientSlot_t *cl = Ask(0);
    std::string got;
    int passes = 0;
    while (cl->downloadName[0] && passes++ < 10000) {
        Pass(cl, &got);
        EXPECT_EQ(cl->download, 0);
        EXPECT_EQ(FS_OwnerHandles(FS_OWNER_DOWNLOAD), 0);
    }
    EXPECT_EQ(cl->state, CS_CONNECTED);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();

    cl = Ask(1);
    got.clear();
    for (int i = 0; i < 60; i++)
        Pass(cl, &got);
    ASSERT_TRUE(cl->downloadName[0]);
    std::filesystem::resize_file(path, bytes.size() / 2);
    StartCapture();
    while (cl->downloadName[0] && passes++ < 20000)
        Pass(cl, &got);
    std::string out = StopCapture();
    EXPECT_NE(out.find("clientDownload: 1 : \"vtmod/big.pkv\" changed on the server: ended early"), std::string::npos)
        << out;
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_EQ(got, bytes.substr(0, got.size()));
    EXPECT_EQ(cl->state, CS_CONNECTED);
}

// With every handle in use a new download is refused to its client alone and one under way waits; both
// clients stay, and the waiting one goes on once a handle is free.
TEST_F(ServedDownloadTest, NoHandleFreeFailsTheOneRequestAndTheLevelGoesOn) {
    clientSlot_t *going = Ask(0);
    std::string got;
    Pass(going, &got);
    for (int i = 0; i < 30; i++)
        Pass(going, &got);
    std::vector<fsHandle_t> held;
    fsHandle_t h;
    while (FS_OwnerMayOpen(FS_OWNER_SYSTEM) && FS_FOpenFileRead("default.cfg", &h, false) >= 0)
        held.push_back(h);
    clientSlot_t *late = Ask(1);
    StartCapture();
    EXPECT_EQ(SV_NextDownloadBlocks(late), 1);
    const int stalled = going->downloadCurrentBlock;
    for (int i = 0; i < 100; i++)
        Pass(going, &got);
    std::string out = StopCapture();
    EXPECT_NE(out.find("clientDownload: 1 : \"vtmod/big.pkv\" refused: no file handle free"), std::string::npos) << out;
    EXPECT_STREQ(late->downloadName, "");
    EXPECT_EQ(late->state, CS_CONNECTED);
    EXPECT_EQ(going->downloadCurrentBlock, stalled) << "waits for a handle";
    EXPECT_TRUE(going->downloadName[0]);
    for (fsHandle_t f : held)
        FS_CloseHandle(f);
    for (int i = 0; going->downloadName[0] && i < 10000; i++)
        Pass(going, &got);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
    EXPECT_EQ(serverLevel.state, LEVEL_RUNNING);
}
