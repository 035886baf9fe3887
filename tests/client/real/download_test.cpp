// Download blocks from the server: the names a download may be stored under, the package signature,
// and the blocks that end the connection.
#include "cl_fixture.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_download.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_ui.h"

#include "common/com_field.h"
#include "filesystem/fs_public.h"
#include "vt_wireops.h"

using namespace cltest;

namespace {

class Downloads : public ClientTest {
  protected:
    // A linked connection in the middle of fetching one package.
    void Fetching() {
        Link();
        V_strncpyz(clientDownloads.downloadName, "vtmod/download/svtest.pkv", sizeof(clientDownloads.downloadName));
        V_strncpyz(clientDownloads.downloadTempName, "vtmod/download/svtest.pkv.tmp",
                   sizeof(clientDownloads.downloadTempName));
        clientDownloads.downloadBlock = 0;
    }
    static void Block(serverMessage_t &m, int block, int size, const std::string &bytes) {
        MSG_PutByte(&m.msg, svc_download);
        MSG_PutShort(&m.msg, block);
        if (block == 0)
            MSG_PutLong(&m.msg, size);
        MSG_PutShort(&m.msg, (int)bytes.size());
        MSG_PutBytes(&m.msg, bytes.data(), (int)bytes.size());
    }
};


// Once the files are in, the old level's number goes: the server then resends a gamestate lost on the way.
TEST_F(Downloads, AskingForTheGamestateAgainForgetsTheOldLevel) {
    Link();
    cl.serverId = 12345;
    CL_AskForGamestate();
    EXPECT_EQ(cl.serverId, 0);
    EXPECT_STREQ(clientChannel.reliableCommands[clientChannel.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], "donedl");
}

} // namespace

TEST_F(Downloads, OnlyBarePackageNamesAreStored) {
    struct {
        const char *given;
        const char *stored; // null: refused
    } cases[] = {
        {"vtmod/svtest.pkv", "svtest.pkv"},
        {"svtest.PKV", "svtest.PKV"},
        {"a/b/c/map one.pkv", "map one.pkv"},
        {"vtmod/svtest.so", nullptr},
        {"vtmod/svtest", nullptr},
        {"vtmod/.pkv", nullptr},
        {"vtmod/.hidden.pkv", nullptr},
        {"vtmod/a..b.pkv", nullptr},
        {"vtmod/..", nullptr},
        {"vtmod\\..\\evil.pkv", nullptr},
        {"c:evil.pkv", nullptr},
        {"vtmod/", nullptr},
        {"", nullptr},
        {"bad\nname.pkv", nullptr},
    };
    for (auto &c : cases) {
        const char *got = CL_BarePackageName(c.given);
        if (c.stored) {
            EXPECT_STREQ(got, c.stored) << c.given;
        } else {
            EXPECT_EQ(got, nullptr) << c.given;
        }
    }
}

TEST_F(Downloads, PackageSignature) {
    auto sig = [](std::string head, size_t length) {
        head.resize(length, 'z');
        return CL_CheckPakSignature((const uint8_t *)head.data(), (int)head.size());
    };
    EXPECT_TRUE(sig(std::string("PK\3\4", 4), 22));
    EXPECT_TRUE(sig(std::string("PK\5\6", 4), 22));
    EXPECT_FALSE(sig(std::string("PK\3\4", 4), 21)) << "too short for a zip";
    EXPECT_FALSE(sig(std::string("PK\5\4", 4), 100));
    EXPECT_FALSE(sig(std::string("PK\3\6", 4), 100));
    EXPECT_FALSE(sig("<html>", 100));
    EXPECT_FALSE(CL_CheckPakSignature(nullptr, 0));
}

TEST_F(Downloads, BrokenBlocksEndTheConnection) {
    struct {
        const char *what;
        std::function<void(serverMessage_t &)> write;
        const char *error;
    } cases[] = {
        {"oversize count",
         [](serverMessage_t &m) {
             MSG_PutByte(&m.msg, svc_download);
             MSG_PutShort(&m.msg, 0);
             MSG_PutLong(&m.msg, 100);
             MSG_PutShort(&m.msg, 16385);
         },
         "CL_ParseDownload: Invalid size 16385 for download chunk"},
        {"negative count",
         [](serverMessage_t &m) {
             MSG_PutByte(&m.msg, svc_download);
             MSG_PutShort(&m.msg, 0);
             MSG_PutLong(&m.msg, 100);
             MSG_PutShort(&m.msg, -5);
         },
         "CL_ParseDownload: Invalid size -5 for download chunk"},
        {"count past the end",
         [](serverMessage_t &m) {
             MSG_PutByte(&m.msg, svc_download);
             MSG_PutShort(&m.msg, 0);
             MSG_PutLong(&m.msg, 100);
         },
         "CL_ParseDownload: Invalid size -1 for download chunk"},
        {"server refusal with format characters",
         [](serverMessage_t &m) {
             MSG_PutByte(&m.msg, svc_download);
             MSG_PutShort(&m.msg, 0);
             MSG_PutLong(&m.msg, -1);
             MSG_WriteString(&m.msg, "no %s%n%x here");
         },
         "no .s.n.x here"}, // the reader already turns percent signs into dots
    };
    for (auto &c : cases) {
        Fetching();
        serverMessage_t m(0);
        c.write(m);
        m.End();
        EXPECT_EQ(Parse(m), c.error) << c.what;
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << c.what;
        EXPECT_STREQ(clientDownloads.downloadTempName, "") << c.what;
    }
}

TEST_F(Downloads, BlocksAreStoredInOrderAndABadFirstBlockIsRefused) {
    Fetching();
    std::string zipHead("PK\3\4", 4);
    zipHead.resize(40, 'q');
    {
        serverMessage_t m(0);
        Block(m, 0, 80, zipHead);
        Block(m, 7, 0, "stray"); // not the expected block: ignored
        m.End();
        EXPECT_EQ(Parse(m), "");
    }
    EXPECT_EQ(clientDownloads.downloadBlock, 1);
    EXPECT_EQ(clientDownloads.downloadCount, 40);
    EXPECT_EQ(clientDownloads.downloadSize, 80);
    EXPECT_EQ(Cvar_IntValue("cl_downloadCount"), 40);
    EXPECT_EQ(Cvar_IntValue("cl_downloadSize"), 80);
    EXPECT_NE(clientDownloads.downloadFile, 0);
    // The block after 65535 travels as 0 again; it is the one expected.
    clientDownloads.downloadBlock = 65536 + 1;
    {
        serverMessage_t m(0);
        Block(m, 1, 0, std::string(40, 'r'));
        m.End();
        EXPECT_EQ(Parse(m), "");
    }
    EXPECT_EQ(clientDownloads.downloadBlock, 65538);
    EXPECT_EQ(clientDownloads.downloadCount, 80);
    FS_CloseHandle(clientDownloads.downloadFile);
    clientDownloads.downloadFile = 0;

    // A new file whose first block is no package: asked to stop, nothing written.
    Fetching();
    StartCapture();
    {
        serverMessage_t m(0);
        Block(m, 0, 10, "");
        m.End();
        EXPECT_EQ(Parse(m), "");
    }
    std::string out = StopCapture();
    EXPECT_NE(out.find("Invalid pak signature for vtmod/download/svtest.pkv"), std::string::npos) << out;
    EXPECT_EQ(clientDownloads.downloadFile, 0);
    EXPECT_STREQ(clientDownloads.downloadTempName, "");
    EXPECT_STREQ(clientChannel.reliableCommands[clientChannel.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], "stopdl");
    EXPECT_FALSE(FS_SV_HasFile("vtmod/download/svtest.pkv.tmp"));
}

// A new gamestate in the middle of a download ends it: the file is closed and removed, and the next download
// starts a file of its own behind its own signature check.
TEST_F(Downloads, ANewGamestateClosesTheDownloadFile) {
    Fetching();
    std::string zipHead("PK\3\4", 4);
    zipHead.resize(40, 'q');
    {
        serverMessage_t m(0);
        Block(m, 0, 80, zipHead);
        m.End();
        ASSERT_EQ(Parse(m), "");
    }
    ASSERT_NE(clientDownloads.downloadFile, 0);
    ASSERT_TRUE(FS_SV_HasFile("vtmod/download/svtest.pkv.tmp"));
    {
        serverMessage_t m(0);
        m.Gamestate(1, [](msg_t *g) {
            for (auto [index, text] : {std::pair{0, "\\mapname\\svtest"}, std::pair{1, "\\sv_serverid\\7"}}) {
                MSG_PutByte(g, svc_configstring);
                MSG_PutShort(g, index);
                MSG_WriteBigString(g, text);
            }
        });
        m.End();
        ASSERT_EQ(Parse(m), "");
    }
    EXPECT_EQ(clientDownloads.downloadFile, 0);
    EXPECT_STREQ(clientDownloads.downloadTempName, "");
    EXPECT_FALSE(FS_SV_HasFile("vtmod/download/svtest.pkv.tmp"));

    Fetching();
    V_strncpyz(clientDownloads.downloadName, "vtmod/download/other.pkv", sizeof(clientDownloads.downloadName));
    V_strncpyz(clientDownloads.downloadTempName, "vtmod/download/other.pkv.tmp", sizeof(clientDownloads.downloadTempName));
    StartCapture();
    {
        serverMessage_t m(0);
        Block(m, 0, 10, "not a zip");
        m.End();
        EXPECT_EQ(Parse(m), "");
    }
    std::string out = StopCapture();
    EXPECT_NE(out.find("Invalid pak signature for vtmod/download/other.pkv"), std::string::npos) << out;
    EXPECT_EQ(clientDownloads.downloadFile, 0);
}

// A download past cl_dlMaxSize, announced or sent, or one that would leave less than cl_dlMinFreeSpace on the
// disk, ends the connection with its reason and leaves nothing behind.
TEST_F(Downloads, DownloadsAreBoundedBySizeAndFreeSpace) {
    constexpr int BLOCK = 8192;
    std::string zipHead("PK\3\4", 4);
    zipHead.resize(BLOCK, 'q');
    struct {
        const char *what;
        const char *maxSize, *minFree;
        int announced;
        int blocks; // of BLOCK bytes after the first
        const char *error;
    } cases[] = {
        {"announced over the limit", "1", "0", 5 << 20, 0,
         "Download of vtmod/download/svtest.pkv refused: 5242880 bytes is more than cl_dlMaxSize (1 MB)"},
        {"more sent than announced", "1", "0", 80, 140,
         "Download of vtmod/download/svtest.pkv refused: 1056768 bytes is more than cl_dlMaxSize (1 MB)"},
        {"too little room left", "1024", "2000000000", 80, 0, "cl_dlMinFreeSpace keeps 2000000000 MB free"},
    };
    for (auto &c : cases) {
        Cvar_Assign("cl_dlMaxSize", c.maxSize);
        Cvar_Assign("cl_dlMinFreeSpace", c.minFree);
        Fetching();
        std::string error;
        for (int block = 0; block <= c.blocks && error.empty(); block++) {
            serverMessage_t m(clientChannel.reliableSequence); // the "nextdl" answers arrive
            Block(m, block, c.announced, block == 0 ? zipHead : std::string(BLOCK, 'r'));
            m.End();
            error = Parse(m);
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(clientPhase.state, PHASE_OFFLINE) << c.what;
        EXPECT_EQ(clientDownloads.downloadFile, 0) << c.what;
        EXPECT_FALSE(FS_SV_HasFile("vtmod/download/svtest.pkv.tmp")) << c.what;
    }
    Cvar_Assign("cl_dlMaxSize", "1024");
    Cvar_Assign("cl_dlMinFreeSpace", "100");
    // The defaults leave real packages alone.
    EXPECT_EQ(CL_DownloadLimitRefusal("real.pkv", 300 << 20, 300 << 20), nullptr);
    EXPECT_NE(CL_DownloadLimitRefusal("huge.pkv", 3LL << 30, 3LL << 30), nullptr);
}

TEST_F(Downloads, ContentDispositionNamesAreBarePackageNames) {
    struct {
        const char *line;
        int found;
        const char *name;
    } cases[] = {
        {"Content-Disposition: attachment; filename=\"svtest.pkv\"\r\n", 1, "svtest"},
        {"content-disposition: attachment; FILENAME='Map Two.PKV'\r\n", 1, "Map Two"},
        {"Content-Disposition: attachment; filename=plain.pkv\r\n", 1, "plain"},
        {"Content-Disposition: attachment; filename=\"../evil.pkv\"\r\n", -1, "../evil.pkv"},
        {"Content-Disposition: attachment; filename=\"sub/evil.pkv\"\r\n", -1, "sub/evil.pkv"},
        {"Content-Disposition: attachment; filename=\"c:evil.pkv\"\r\n", -1, "c:evil.pkv"},
        {"Content-Disposition: attachment; filename=\".hidden.pkv\"\r\n", -1, ".hidden.pkv"},
        {"Content-Disposition: attachment; filename=\"evil.so\"\r\n", -1, "evil.so"},
        {"Content-Disposition: attachment; filename=\".pkv\"\r\n", -1, ".pkv"},
        {"Content-Disposition: attachment\r\n", 0, ""},
        {"Content-Type: application/zip\r\n", 0, ""},
    };
    for (auto &c : cases) {
        char name[4096];
        EXPECT_EQ(Com_DL_DispositionName(c.line, strlen(c.line), name, sizeof(name)), c.found) << c.line;
        EXPECT_STREQ(name, c.name) << c.line;
    }
}

// Escape during a download over the game connection ends the connection, and with it the download, and
// the main menu opens.
TEST_F(Downloads, EscapeEndsTheDownloadAndOpensTheMainMenu) {
    ASSERT_NE(uiModule, nullptr) << "the test content's interface runs";
    Fetching();
    Cvar_Assign("cl_downloadName", "vtmod/svtest.pkv");
    {
        serverMessage_t m(0);
        std::string zipHead("PK\3\4", 4);
        zipHead.resize(40, 'q');
        Block(m, 0, 80, zipHead);
        m.End();
        ASSERT_EQ(Parse(m), "");
    }
    ASSERT_NE(clientDownloads.downloadFile, 0);
    Key_SetCatcherMask(0);
    CL_KeyTransition(K_ESCAPE, true, 0);
    CL_KeyTransition(K_ESCAPE, false, 0);
    EXPECT_EQ(clientPhase.state, PHASE_OFFLINE);
    EXPECT_EQ(clientDownloads.downloadFile, 0);
    EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "");
    EXPECT_TRUE(Key_CatcherMask() & INPUT_TO_UI);
}

// A recording ends when a download block comes in, and when the renderer restarts: neither belongs in a demo.
TEST_F(Downloads, ABlockAndAVideoRestartStopARecording) {
    for (const char *what : {"block", "vid_restart"}) {
        SCOPED_TRACE(what);
        Fetching();
        clientPhase.state = PHASE_INGAME;
        StartCapture();
        Cbuf_ExecuteText(0, Com_FormatTemp("record stopped_by_%s\n", what));
        ASSERT_TRUE(clientDemo.demoRecording) << StopCapture();
        if (!strcmp(what, "block")) {
            std::string zipHead("PK\3\4", 4);
            zipHead.resize(40, 'q');
            serverMessage_t m(0);
            Block(m, 0, 80, zipHead);
            m.End();
            EXPECT_EQ(Parse(m), "");
        } else {
            DropOf([] { Cbuf_ExecuteText(0, "vid_restart fast\n"); }); // the client game of no map may refuse
        }
        std::string out = StopCapture();
        EXPECT_FALSE(clientDemo.demoRecording) << out;
        EXPECT_NE(out.find("Stopped demo recording."), std::string::npos) << out;
        if (clientDownloads.downloadFile) {
            FS_CloseHandle(clientDownloads.downloadFile);
            clientDownloads.downloadFile = 0;
        }
        CL_EndConnection(false);
    }
}

// Once the files are in and the game starts, "callvote" goes to the server and completes the rest of its line
// as a command line of its own.
TEST_F(Downloads, CallvoteIsForwardedAndCompletesACommand) {
    Link();
    clientPhase.state = PHASE_LOADING;
    DropOf([] { CL_FinishDownloads(); }); // the client game of no map may refuse; the command comes first
    editField_t f{};
    V_strncpyz(f.buffer, "callvote vid_rest", sizeof(f.buffer));
    f.cursor = (int)strlen(f.buffer);
    Field_CompleteLine(&f);
    EXPECT_STREQ(f.buffer, "\\callvote vid_restart ");
    CL_EndConnection(false);
}
