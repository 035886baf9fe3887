// The user-interface host: start with the version check, the entries the screen and keys reach, stop, and
// the system calls against a running bytecode module with good and bad arguments.
#include "cl_fixture.h"

#include "vm/vm_public.h"
#include "vt_uiabi.h"

using cltest::ClientTest;

namespace {

class UIHost : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        CL_StopUI();
        pureServer = 0;
    }
    void TearDown() override {
        CL_StopUI();
        ClientTest::TearDown();
    }
};

TEST_F(UIHost, NativeModuleStartsGetsItsEntriesAndStops) {
    Cvar_Assign("vm_ui", "0");
    StartCapture();
    ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
    ASSERT_NE(uiModule, nullptr);
    EXPECT_NE(uiModule->entryPoint, nullptr) << "the native library runs";
    EXPECT_NE(StopCapture().find("ui: start connecting 0"), std::string::npos);
    ASSERT_NE(clHooks.uiFrame, nullptr);
    ASSERT_NE(clHooks.uiKey, nullptr);
    clHooks.uiFrame(100);
    CL_UIOpenMenu(1);
    EXPECT_TRUE(Key_CatcherMask() & INPUT_TO_UI);
    EXPECT_EQ(clHooks.uiCoversScreen(), 1);
    Cmd_Tokenize("uistatus");
    StartCapture();
    EXPECT_TRUE(CL_UIConsoleCommand());
    EXPECT_NE(StopCapture().find("ui: frames 1 menu 1"), std::string::npos);
    Cmd_Tokenize("notforui");
    EXPECT_FALSE(CL_UIConsoleCommand());
    clHooks.uiKey(K_ESCAPE, 1);
    EXPECT_FALSE(Key_CatcherMask() & INPUT_TO_UI);
    CL_UIOpenMenu(1);
    CL_StopUI();
    EXPECT_EQ(uiModule, nullptr);
    EXPECT_EQ(clHooks.uiFrame, nullptr);
    EXPECT_FALSE(Key_CatcherMask() & INPUT_TO_UI) << "the stop takes the catcher back";
    EXPECT_FALSE(CL_UIConsoleCommand()) << "without a module the line goes on";
}

TEST_F(UIHost, BytecodeModuleStartsInEitherMode) {
    for (const char *mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        Cvar_Assign("vm_ui", mode);
        StartCapture();
        ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
        ASSERT_NE(uiModule, nullptr);
        EXPECT_EQ(uiModule->entryPoint, nullptr);
        EXPECT_NE(StopCapture().find("ui.vvm: start"), std::string::npos);
        CL_UIOpenMenu(1);
        EXPECT_EQ(Key_CatcherMask(), INPUT_TO_UI) << "the menu takes the keys";
        CL_UIOpenMenu(0);
        EXPECT_EQ(Key_CatcherMask(), 0);
        CL_StopUI();
    }
}

TEST_F(UIHost, PureServerLoadsTheBytecodeImageEvenWhenNativeIsAsked) {
    Cvar_Assign("vm_ui", "0");
    pureServer = 1;
    ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
    ASSERT_NE(uiModule, nullptr);
    EXPECT_EQ(uiModule->entryPoint, nullptr);
    CL_StopUI();
    pureServer = 0;
}

class UICalls : public UIHost {
  protected:
    void SetUp() override {
        UIHost::SetUp();
        Cvar_Assign("vm_ui", "1");
        ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
        ASSERT_NE(uiModule, nullptr);
    }
    std::string Call(std::initializer_list<int64_t> words, int64_t *result = nullptr) {
        int64_t a[16] = {};
        int i = 0;
        for (int64_t w : words)
            a[i++] = w;
        return DropOf([&] {
            int64_t r = CL_UITrapDispatch(a);
            if (result)
                *result = r;
        });
    }
    uint32_t End() const { return uiModule->dataMask + 1; }
    char *At(uint32_t address) const { return (char *)uiModule->dataBase + address; }
};

constexpr const char *BYPASS = "program tried to bypass data segment bounds";

TEST_F(UICalls, UnknownNumbersAreRefused) {
    for (int64_t n : {30L, 92L, 99L, 111L, 699L, 701L, -1L}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Call({n}), "Bad UI system trap: " + std::to_string(n));
    }
    EXPECT_EQ(Call({UITRAP_NOP}), "");
}

TEST_F(UICalls, RecordsAndBuffersMustFitWhole) {
    struct recordCall_t {
        int number;
        int addressArg;
        int size;
    };
    const recordCall_t calls[] = {{UITRAP_CONNECTION_INFO, 1, (int)sizeof(uiConnectionInfo_t)},
                                  {UITRAP_RENDERER_CONFIG, 1, UI_RENDERER_CONFIG_BYTES},
                                  {UITRAP_REAL_TIME, 1, 36}};
    for (const recordCall_t &c : calls) {
        SCOPED_TRACE(c.number);
        uint32_t straddling = (End() - (uint32_t)c.size + 4) & ~3u;
        EXPECT_EQ(Call({c.number, straddling}), BYPASS);
        EXPECT_EQ(Call({c.number, 0}), "") << "a null record does nothing";
    }
    // A buffer whose size runs past the end.
    EXPECT_EQ(Call({UITRAP_KEY_NAME, K_ESCAPE, End() - 8, 64}), BYPASS);
    EXPECT_EQ(Call({UITRAP_CLIPBOARD, End() - 8, 64}), BYPASS);
    EXPECT_EQ(Call({UITRAP_MEMSET, End() - 8, 0, 64}), BYPASS);
}

TEST_F(UICalls, ConnectionInfoCarriesTheConnection) {
    cls.state = PHASE_CHALLENGE;
    clientLink.connectSends = 3;
    V_strncpyz(cls.serverName, "example.invalid", sizeof(cls.serverName));
    V_strncpyz(clientLink.serverPrint, "hello", sizeof(clientLink.serverPrint));
    uint32_t at = 64;
    ASSERT_EQ(Call({UITRAP_CONNECTION_INFO, at}), "");
    auto *info = (uiConnectionInfo_t *)At(at);
    EXPECT_EQ(info->state, PHASE_CHALLENGE);
    EXPECT_EQ(info->connectSends, 3);
    EXPECT_STREQ(info->serverName, "example.invalid");
    EXPECT_STREQ(info->serverPrint, "hello");
    cls.state = PHASE_OFFLINE;
}

TEST_F(UICalls, ConfigstringsByIndex) {
    uint32_t at = 64;
    memcpy(At(at), "keep", 5);
    int64_t r = -1;
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, MAX_CONFIGSTRINGS, at, 16}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(At(at), "keep") << "an index past the table leaves the buffer";
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, -1, at, 16}, &r), "");
    EXPECT_STREQ(At(at), "keep");
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, 5, at, 0}, &r), "");
    EXPECT_STREQ(At(at), "keep") << "size 0 writes nothing";
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, 5, at, 16}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(At(at), "") << "an empty configstring empties the buffer";
}

TEST_F(UICalls, CommandTextRestartsAndQuitAreQueuedNotRun) {
    uint32_t at = 64;
    strcpy(At(at), "vid_restart now");
    StartCapture();
    EXPECT_EQ(Call({UITRAP_COMMAND_TEXT, 0, at}), "");
    EXPECT_NE(StopCapture().find("turning EXEC_NOW 'vid_restart' into EXEC_INSERT"), std::string::npos);
    strcpy(At(at), "quitter");
    StartCapture();
    EXPECT_EQ(Call({UITRAP_COMMAND_TEXT, 0, at}), "");
    EXPECT_EQ(StopCapture().find("turning EXEC_NOW"), std::string::npos) << "only \"quit\" exactly is rewritten";
    // Any other quit the module asks to run at once waits in the buffer, past the module's call.
    for (const char *text : {"quit now", " QUIT", "quit;echo x"}) {
        SCOPED_TRACE(text);
        Cbuf_Reset();
        strcpy(At(at), text);
        EXPECT_EQ(Call({UITRAP_COMMAND_TEXT, 0, at}), "");
        EXPECT_GT(Cbuf_Length(), 0);
        EXPECT_NE(uiModule, nullptr);
    }
    Cbuf_Reset();
}

TEST_F(UICalls, CatcherKeepsTheConsoleAndExtensionsAnswerTheirNumbers) {
    Key_SetCatcherMask(INPUT_TO_CONSOLE);
    EXPECT_EQ(Call({UITRAP_SET_CATCHER, INPUT_TO_UI}), "");
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE | INPUT_TO_UI);
    Key_SetCatcherMask(0);

    struct extCase_t {
        const char *name;
        int64_t found;
        const char *written;
    };
    const extCase_t cases[] = {{"TRAP_R_ADDREFENTITYTOSCENE2", 1, "109"},
                               {"trap_R_ForceFixedDLights", 0, "-"},
                               {"trap_IsRecordingDemo", 0, "-"}};
    uint32_t value = 64, name = 128;
    for (const extCase_t &c : cases) {
        SCOPED_TRACE(c.name);
        strcpy(At(value), "-");
        strcpy(At(name), c.name);
        int64_t r = -1;
        EXPECT_EQ(Call({UITRAP_EXTENSION_LOOKUP, value, 16, name}, &r), "");
        EXPECT_EQ(r, c.found);
        EXPECT_STREQ(At(value), c.written);
    }
}

TEST_F(UICalls, RawPacketsAndFormattingAreRefusedWhenUnsafe) {
    uint32_t data = 64, address = 128;
    strcpy(At(address), "127.0.0.1:27960");
    struct packetCase_t {
        int side;
        int64_t length;
        uint32_t data;
        const char *printed;
    };
    const packetCase_t cases[] = {{2, 8, data, "bad side"},
                                  {SIDE_CLIENT, 0, data, "bad length"},
                                  {SIDE_CLIENT, 16385, data, "bad length"},
                                  {SIDE_CLIENT, -4, data, "bad length"}};
    for (const packetCase_t &c : cases) {
        SCOPED_TRACE(c.printed);
        StartCapture();
        EXPECT_EQ(Call({UITRAP_SEND_PACKET, c.side, c.length, c.data, address}), "");
        EXPECT_NE(StopCapture().find(c.printed), std::string::npos);
    }
    EXPECT_EQ(Call({UITRAP_SEND_PACKET, SIDE_CLIENT, 64, End() - 8, address}), BYPASS);
    strcpy(At(address), "255.255.255.255:27960");
    StartCapture();
    EXPECT_EQ(Call({UITRAP_SEND_PACKET, SIDE_CLIENT, 8, data, address}), "");
    EXPECT_NE(StopCapture().find("broadcast or multicast"), std::string::npos);

    StartCapture();
    int64_t r = -1;
    EXPECT_EQ(Call({UITRAP_FORMAT, data, address, address, address}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_NE(StopCapture().find("refused for bytecode"), std::string::npos);
}

} // namespace
