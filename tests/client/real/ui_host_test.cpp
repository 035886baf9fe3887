// The user-interface host: start with the version check, the entries the screen and keys reach, stop, and
// the system calls against a running bytecode module with good and bad arguments.
#include "cl_fixture.h"
#include "client/cl_connect.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_ui.h"

#include "vm/vm_public.h"
#include "vt_uiabi.h"

using cltest::ClientTest;

namespace {

// Fixture that leaves the choice of module to each test. SetUp stops any running interface and
// clears pureServer, so a test sets vm_ui and calls CL_StartUI itself. TearDown stops the
// interface before the base fixture takes the client down, which also covers a test that ended
// early on a failed assertion.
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
    // Mode "0" asks for the native library, which shows as a non-null entryPoint. Modes "1" and
    // "2" give a bytecode module, whose entryPoint stays null.
    Cvar_Assign("vm_ui", "0");
    StartCapture();
    // DropOf runs the call and returns the text of the drop it raised, or an empty string when it
    // came back normally. An empty result here means the module started.
    ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
    ASSERT_NE(uiModule, nullptr);
    EXPECT_NE(uiModule->entryPoint, nullptr) << "the native library runs";
    EXPECT_NE(StopCapture().find("ui: start connecting 0"), std::string::npos);
    ASSERT_NE(clHooks.uiFrame, nullptr);
    ASSERT_NE(clHooks.uiKey, nullptr);
    // The "frames 1" in the status line below counts this single call, and "menu 1" comes from the
    // CL_UIOpenMenu(1) after it. Another frame before the status check would change the expected
    // text.
    clHooks.uiFrame(100);
    CL_UIOpenMenu(1);
    EXPECT_TRUE(Key_CatcherMask() & INPUT_TO_UI);
    EXPECT_EQ(clHooks.uiCoversScreen(), 1);
    // CL_UIConsoleCommand takes no argument and works on the tokenized line, so Cmd_Tokenize has
    // to come first. It returns true when the module claims the command and false when the line
    // should go on to others.
    Cmd_Tokenize("uistatus");
    StartCapture();
    EXPECT_TRUE(CL_UIConsoleCommand());
    EXPECT_NE(StopCapture().find("ui: frames 1 menu 1"), std::string::npos);
    Cmd_Tokenize("notforui");
    EXPECT_FALSE(CL_UIConsoleCommand());
    clHooks.uiKey(K_ESCAPE, 1);
    EXPECT_FALSE(Key_CatcherMask() & INPUT_TO_UI);
    // Escape has just released the catcher, so the menu is opened again to set the bit once more.
    // Without this the check after CL_StopUI would pass even if the stop left the catcher alone.
    CL_UIOpenMenu(1);
    CL_StopUI();
    EXPECT_EQ(uiModule, nullptr);
    EXPECT_EQ(clHooks.uiFrame, nullptr);
    EXPECT_FALSE(Key_CatcherMask() & INPUT_TO_UI) << "the stop takes the catcher back";
    EXPECT_FALSE(CL_UIConsoleCommand()) << "without a module the line goes on";
}

// The format call serves a native module's own argument list, cut to the size it names, and refuses any
// format that would store through an argument.
TEST_F(UIHost, TheNativeFormatCallFormatsButNeverStores) {
    Cvar_Assign("vm_ui", "0");
    ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
    ASSERT_NE(uiModule, nullptr);
    // With no argument the module prints two results. The full one is 'abc-42', six characters.
    // The cut one still reports 6 although only 'abc' was kept, so the return value is the length
    // the whole text would have had, not the length written.
    Cmd_Tokenize("uiformat");
    StartCapture();
    EXPECT_TRUE(CL_UIConsoleCommand());
    std::string out = StopCapture();
    EXPECT_NE(out.find("ui: format 6 'abc-42'"), std::string::npos) << out;
    EXPECT_NE(out.find("ui: format cut 6 'abc'"), std::string::npos) << out;
    // The store conversion is tried behind different spellings: a plain one, length modifiers (hh,
    // l, z), a positional argument (1$), and flags with a width (-08). In "%%%n" the first two
    // signs make a literal percent and the third begins a real store, so a scan has to consume the
    // pairs in order.
    for (const char *format : {"ab%n", "ab%hhn", "ab%1$n", "ab%-08ln", "%%%n", "ab%zn"}) {
        SCOPED_TRACE(format);
        Cmd_Tokenize((std::string("uiformat \"") + format + "\"").c_str());
        StartCapture();
        EXPECT_TRUE(CL_UIConsoleCommand());
        out = StopCapture();
        EXPECT_NE(out.find("refused for a format that stores"), std::string::npos) << out;
        // A refused format returns 0 and leaves the '-' in the buffer. The closing -1 is the same
        // as in the literal-percent case below, where nothing is stored either.
        EXPECT_NE(out.find("ui: format 0 '-' -1"), std::string::npos) << out;
    }
    // Here "%%" is used up as a pair and the n after it is an ordinary letter, giving the five
    // characters 100%n. A search for the bare text "%n" would wrongly refuse this format.
    Cmd_Tokenize("uiformat \"100%%n\"");
    StartCapture();
    EXPECT_TRUE(CL_UIConsoleCommand());
    out = StopCapture();
    EXPECT_NE(out.find("ui: format 5 '100%n' -1"), std::string::npos) << "a literal percent sign is fine: " << out;
    CL_StopUI();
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
        // The whole mask is compared, not just the interface's bit, so a catcher left over from
        // the previous mode would fail the test as well.
        EXPECT_EQ(Key_CatcherMask(), INPUT_TO_UI) << "the menu takes the keys";
        CL_UIOpenMenu(0);
        EXPECT_EQ(Key_CatcherMask(), 0);
        CL_StopUI();
    }
}

// Another machine's pure server loads the bytecode image even when native is asked; the player's own local
// server, pure or not, runs what the player asked for.
TEST_F(UIHost, PureServerLoadsTheBytecodeImageEvenWhenNativeIsAsked) {
    // One row per kind of server, where native says whether the library is expected to run. Only
    // pure 1 with local 0 forces bytecode: pure 1 with local 1 still gives native, as does pure 0
    // with local 0.
    struct pureCase_t {
        const char *what;
        int pure, local;
        bool native;
    } cases[] = {
        {"another machine's pure server", 1, 0, false},
        {"another machine's server, not pure", 0, 0, true},
        {"the player's own pure server", 1, 1, true},
    };
    Cvar_Assign("vm_ui", "0");
    for (const pureCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        pureServer = c.pure;
        // The type of the server's address is what tells the player's own server from another
        // machine's: loopback means local. It must be set before CL_StartUI, which makes the
        // choice.
        clientConnection.serverAddress.type = c.local ? ADDR_LOOPBACK : ADDR_IP4;
        ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
        ASSERT_NE(uiModule, nullptr);
        EXPECT_EQ(uiModule->entryPoint != nullptr, c.native);
        CL_StopUI();
    }
    // The address and the pure flag are globals shared with the rest of the client, so the values
    // made up for the cases are taken out again.
    clientConnection.serverAddress = {};
    pureServer = 0;
}

// Fixture with a bytecode module already running, so that addresses in system calls are offsets
// into the module's data segment. Tests place texts and records there through At, send a call with
// Call or CallWords, and read the results back from the same memory.
class UICalls : public UIHost {
  protected:
    void SetUp() override {
        UIHost::SetUp();
        Cvar_Assign("vm_ui", "1");
        ASSERT_EQ(DropOf([] { CL_StartUI(); }), "");
        ASSERT_NE(uiModule, nullptr);
    }
    std::string Call(std::initializer_list<int64_t> words, int64_t *result = nullptr) {
        return CallWords(std::vector<int64_t>(words), result);
    }
    // Sends one system call straight to the dispatcher, without running module code. Word 0 is the
    // call number and the arguments follow; words not given are 0, and a list may hold at most 16.
    // Returns the drop text, or an empty string if the call was accepted. On a drop *result keeps
    // its old value, since the assignment is never reached.
    std::string CallWords(const std::vector<int64_t> &words, int64_t *result = nullptr) {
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
    // The first address past the data segment. The mask is the segment's size less one, so a mask
    // of 0x1FFFF gives 0x20000.
    uint32_t End() const { return uiModule->dataMask + 1; }
    // Turns a module address into a host pointer with no bounds check. The base is read afresh
    // each time because a refused call restarts the module with new memory; a pointer obtained
    // before such a call must not be used after it.
    char *At(uint32_t address) const { return (char *)uiModule->dataBase + address; }
};

constexpr const char *BYPASS = "program tried to bypass data segment bounds";

// Every call of the table with arguments it must take, and (where it has a module address) with one it must
// refuse before anything happens: a buffer or record running past the segment's end, or a text with no
// terminator inside the segment.
TEST_F(UICalls, EveryCallTakesGoodArgumentsAndRefusesBadOnes) {
    const uint32_t end = End();
    ASSERT_GT(end, 65536u) << "the records below need room";
    // The texts sit 64 bytes apart, so each must stay under 64 bytes with its terminator. The
    // longest, "missing/none.txt", takes 17.
    constexpr int64_t NAME = 1024, VALUE = 1088, TEXT = 1152, PATH = 1216, EXT = 1280, FILE_NAME = 1344;
    constexpr int64_t BUF = 8192, BUF2 = 24576, VEC = 1536, VEC2 = 1600, MIRROR = 2048, HANDLE = 1792;
    const int64_t UNTERM = end - 16; // text running to the end of the segment
    // A 64-byte buffer starting here has 4 bytes inside the segment and 60 beyond it.
    const int64_t PAST = end - 4;    // room for one word only
    // A refusal drops and the engine restarts the interface with fresh memory: the texts go in before
    // each call.
    auto Prepare = [&] {
        ASSERT_NE(uiModule, nullptr);
        // The bad addresses in the table are worked out once from end, so they only mean what they
        // say while a restarted module has a segment of the same size.
        ASSERT_EQ(End(), end);
        strcpy(At(NAME), "ui_tablecvar");
        strcpy(At(VALUE), "7");
        strcpy(At(TEXT), "echo table");
        strcpy(At(PATH), "maps");
        strcpy(At(EXT), "bsp");
        strcpy(At(FILE_NAME), "missing/none.txt");
        // Fills the segment's last 16 bytes with a non-zero letter, so a text read from UNTERM
        // meets the end of the segment before any terminator.
        memset(At(end - 16), 'x', 16);
    };
    // Floats travel in an argument word as their bit pattern, not as a converted number: F(1) is
    // 0x3F800000, or 1065353216. Passing a plain 1 would be read as a tiny fraction instead.
    auto F = [](float f) {
        int32_t bits;
        memcpy(&bits, &f, 4);
        return (int64_t)bits;
    };
    constexpr const char *UNTERMINATED = "ui system call with an unterminated string";

    // One row of the table, with the call number kept apart from its arguments. The refusal is
    // compared only when bad has entries, so rows without a bad list leave it null.
    struct callCase_t {
        int64_t number;
        std::vector<int64_t> good;
        std::vector<int64_t> bad; // empty: the call takes no module address
        const char *refusal;
    };
    // A bad list holds one bad address among otherwise good arguments, so the refusal can only
    // come from that one. Some numbers appear again to try a null record, an index out of range,
    // or a second address argument: UITRAP_STRNCPY has one row for its destination and one for its
    // source.
    const callCase_t cases[] = {
        {UITRAP_PRINT, {TEXT}, {UNTERM}, UNTERMINATED},
        {UITRAP_MILLISECONDS, {}, {}, nullptr},
        {UITRAP_CVAR_SET, {NAME, VALUE}, {UNTERM, VALUE}, UNTERMINATED},
        {UITRAP_CVAR_VALUE, {NAME}, {UNTERM}, UNTERMINATED},
        {UITRAP_CVAR_STRING, {NAME, BUF, 64}, {NAME, PAST, 64}, BYPASS},
        {UITRAP_CVAR_SET_VALUE, {NAME, F(2.5f)}, {UNTERM, F(1)}, UNTERMINATED},
        {UITRAP_CVAR_RESET, {NAME}, {UNTERM}, UNTERMINATED},
        {UITRAP_CVAR_CREATE, {NAME, VALUE, 0}, {UNTERM, VALUE, 0}, UNTERMINATED},
        {UITRAP_CVAR_INFO, {2, BUF, 256}, {2, PAST, 256}, BYPASS},
        {UITRAP_ARGC, {}, {}, nullptr},
        {UITRAP_ARGV, {0, BUF, 64}, {0, PAST, 64}, BYPASS},
        {UITRAP_COMMAND_TEXT, {2, TEXT}, {2, UNTERM}, UNTERMINATED},
        {UITRAP_FS_OPEN, {FILE_NAME, HANDLE, 0}, {FILE_NAME, end - 2, 0}, BYPASS},
        {UITRAP_FS_READ, {BUF, 16, 0}, {PAST, 64, 0}, BYPASS},
        {UITRAP_FS_WRITE, {BUF, 16, 0}, {PAST, 64, 0}, BYPASS},
        {UITRAP_FS_CLOSE, {0}, {}, nullptr},
        {UITRAP_FS_LIST, {PATH, EXT, BUF, 256}, {PATH, EXT, PAST, 256}, BYPASS},
        {UITRAP_R_NAMED_A, {VALUE}, {UNTERM}, UNTERMINATED},
        {UITRAP_R_NAMED_B, {VALUE}, {UNTERM}, UNTERMINATED},
        {UITRAP_R_NAMED_C, {VALUE}, {UNTERM}, UNTERMINATED},
        {UITRAP_R_NO_ARG, {}, {}, nullptr},
        {UITRAP_R_ADD_ENTITY, {BUF}, {end - 2}, BYPASS},
        {UITRAP_R_ADD_POLYGON, {0, 3, BUF}, {0, 3, end - 8}, BYPASS},
        {UITRAP_R_POINT_LIGHT_A, {VEC, F(100), F(1), F(1), F(1)}, {end - 8, F(1), F(1), F(1), F(1)}, BYPASS},
        {UITRAP_R_DRAW_SCENE, {BUF}, {end - 2}, BYPASS},
        {UITRAP_R_COLOUR, {VEC}, {end - 8}, BYPASS},
        {UITRAP_R_COLOUR, {0}, {}, nullptr},
        {UITRAP_R_STRETCHED, {F(0), F(0), F(10), F(10), F(0), F(0), F(1), F(1), 1}, {}, nullptr},
        {UITRAP_UPDATE_SCREEN, {}, {}, nullptr},
        {UITRAP_R_MODEL_A, {BUF, 0, 0, 0, F(0), VALUE}, {end - 2, 0, 0, 0, F(0), VALUE}, BYPASS},
        {UITRAP_S_REGISTER, {VALUE, 0}, {UNTERM, 0}, UNTERMINATED},
        {UITRAP_S_START_LOCAL, {0, 0}, {}, nullptr},
        {UITRAP_KEY_NAME, {K_ESCAPE, BUF, 64}, {K_ESCAPE, PAST, 64}, BYPASS},
        {UITRAP_KEY_NAME, {-7, BUF, 64}, {}, nullptr},
        {UITRAP_KEY_BINDING, {K_ESCAPE, BUF, 64}, {K_ESCAPE, PAST, 64}, BYPASS},
        {UITRAP_KEY_BINDING, {100000, BUF, 64}, {}, nullptr},
        {UITRAP_KEY_SET_BINDING, {K_F1 + 11, TEXT}, {K_F1 + 11, UNTERM}, UNTERMINATED},
        {UITRAP_KEY_SET_BINDING, {-1, TEXT}, {}, nullptr},
        {UITRAP_KEY_DOWN, {K_ESCAPE}, {}, nullptr},
        {UITRAP_KEY_DOWN, {-5}, {}, nullptr},
        {UITRAP_KEY_OVERWRITE, {}, {}, nullptr},
        {UITRAP_KEY_SET_OVERWRITE, {1}, {}, nullptr},
        {UITRAP_KEY_RELEASE_ALL, {}, {}, nullptr},
        {UITRAP_CATCHER, {}, {}, nullptr},
        {UITRAP_SET_CATCHER, {0}, {}, nullptr},
        {UITRAP_CLIPBOARD, {BUF, 64}, {PAST, 64}, BYPASS},
        {UITRAP_RENDERER_CONFIG, {BUF}, {end - UI_RENDERER_CONFIG_BYTES + 4}, BYPASS},
        {UITRAP_CONNECTION_INFO, {BUF}, {end - 4096}, BYPASS},
        {UITRAP_CONFIGSTRING, {0, BUF, 64}, {0, PAST, 64}, BYPASS},
        {UITRAP_CVAR_REGISTER, {MIRROR, NAME, VALUE, 0}, {end - 8, NAME, VALUE, 0}, BYPASS},
        {UITRAP_CVAR_UPDATE, {MIRROR}, {end - 8}, BYPASS},
        {UITRAP_MEMORY_REMAINING, {}, {}, nullptr},
        {UITRAP_R_NAMED_RECORD, {VALUE, 0, BUF}, {VALUE, 0, end - 2}, BYPASS},
        {UITRAP_R_MODEL_B, {0, VEC, VEC2}, {0, end - 8, VEC2}, BYPASS},
        {UITRAP_PC_DEFINE, {TEXT}, {UNTERM}, UNTERMINATED},
        {UITRAP_PC_OPEN, {FILE_NAME}, {UNTERM}, UNTERMINATED},
        {UITRAP_PC_CLOSE, {1}, {}, nullptr},
        {UITRAP_PC_TOKEN, {1, BUF}, {1, end - 512}, BYPASS},
        {UITRAP_PC_FILE_LINE, {1, BUF, HANDLE}, {1, end - 512, HANDLE}, BYPASS},
        {UITRAP_S_STOP_MUSIC, {}, {}, nullptr},
        {UITRAP_S_BACKGROUND, {FILE_NAME, FILE_NAME}, {UNTERM, FILE_NAME}, UNTERMINATED},
        {UITRAP_REAL_TIME, {BUF}, {end - 8}, BYPASS},
        {UITRAP_REAL_TIME, {0}, {}, nullptr},
        {UITRAP_CIN_PLAY, {FILE_NAME, 0, 0, 10, 10, 0}, {UNTERM, 0, 0, 10, 10, 0}, UNTERMINATED},
        {UITRAP_CIN_STOP, {-1}, {}, nullptr},
        {UITRAP_CIN_STOP, {99}, {}, nullptr},
        {UITRAP_CIN_RUN, {-1}, {}, nullptr},
        {UITRAP_CIN_RUN, {16}, {}, nullptr},
        {UITRAP_CIN_DRAW, {-1}, {}, nullptr},
        {UITRAP_CIN_PLACE, {77, 0, 0, 1, 1}, {}, nullptr},
        {UITRAP_R_THREE_NAMES, {VALUE, VALUE, VALUE}, {VALUE, UNTERM, VALUE}, UNTERMINATED},
        {UITRAP_FS_SEEK, {0, 0, 0}, {}, nullptr},
        {UITRAP_NOP, {}, {}, nullptr},
        {UITRAP_PARSE_ADDRESS, {PATH, BUF}, {PATH, end - 8}, BYPASS},
        {UITRAP_COPY_STRING, {TEXT}, {UNTERM}, UNTERMINATED},
        {UITRAP_MEMSET, {BUF, 0, 64}, {PAST, 0, 64}, BYPASS},
        {UITRAP_MEMCPY, {BUF, BUF2, 64}, {BUF, PAST, 64}, BYPASS},
        {UITRAP_STRNCPY, {BUF, TEXT, 64}, {PAST, TEXT, 64}, BYPASS},
        {UITRAP_STRNCPY, {BUF, TEXT, 8}, {BUF, UNTERM, 8}, UNTERMINATED},
        {UITRAP_SIN, {F(1)}, {}, nullptr},
        {UITRAP_COS, {F(1)}, {}, nullptr},
        {UITRAP_ATAN2, {F(1), F(1)}, {}, nullptr},
        {UITRAP_SQRT, {F(-1)}, {}, nullptr},
        {UITRAP_FLOOR, {F(1.5f)}, {}, nullptr},
        {UITRAP_CEIL, {F(1.5f)}, {}, nullptr},
        {UITRAP_R_ADD_ENTITY2, {BUF}, {end - 2}, BYPASS},
        {UITRAP_R_LINEAR_LIGHT, {VEC, VEC2, F(1), F(1), F(1), F(1)}, {VEC, end - 8, F(1), F(1), F(1), F(1)}, BYPASS},
        {UITRAP_EXTENSION_LOOKUP, {BUF, 16, VALUE}, {PAST, 16, VALUE}, BYPASS},
    };
    for (const callCase_t &c : cases) {
        SCOPED_TRACE(c.number);
        std::vector<int64_t> good = {c.number};
        good.insert(good.end(), c.good.begin(), c.good.end());
        // Prepare runs before the good call too, because the refusal in the row before may have
        // replaced the memory, and earlier good calls may have written over it.
        Prepare();
        EXPECT_EQ(CallWords(good), "");
        if (c.bad.empty())
            continue;
        std::vector<int64_t> bad = {c.number};
        bad.insert(bad.end(), c.bad.begin(), c.bad.end());
        Prepare();
        EXPECT_EQ(CallWords(bad), c.refusal);
    }
    // This call stands outside the table because dropping is its proper result: the message is the
    // module's own text, here the one placed at TEXT.
    Prepare();
    EXPECT_EQ(Call({UITRAP_ERROR, TEXT}), "echo table") << "the module's own error";
    // The command-text row may have left "echo table" waiting, so the buffer is emptied before the
    // client goes on.
    Cbuf_Reset();
}

TEST_F(UICalls, UnknownNumbersAreRefused) {
    for (int64_t n : {30L, 92L, 99L, 111L, 699L, 701L, -1L}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Call({n}), "Bad UI system trap: " + std::to_string(n));
    }
    // After the run of refusals a plain call must still be accepted, which shows that the
    // interface came back each time.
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
        // The highest word-aligned start that still leaves part of the record outside. With a
        // segment of 131072 bytes and a record of 36, it is 131040, and the record would end at
        // 131076, four bytes too far. Rounding down takes off at most 3, so at least one byte
        // stays outside for any size.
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
    clientPhase.state = PHASE_CHALLENGE;
    clientConnection.connectSends = 3;
    V_strncpyz(cls.serverName, "example.invalid", sizeof(cls.serverName));
    V_strncpyz(clientConnection.serverPrint, "hello", sizeof(clientConnection.serverPrint));
    // The record goes to a non-zero address, since address 0 counts as no record and nothing would
    // be filled in.
    uint32_t at = 64;
    ASSERT_EQ(Call({UITRAP_CONNECTION_INFO, at}), "");
    auto *info = (uiConnectionInfo_t *)At(at);
    EXPECT_EQ(info->state, PHASE_CHALLENGE);
    EXPECT_EQ(info->connectSends, 3);
    EXPECT_STREQ(info->serverName, "example.invalid");
    EXPECT_STREQ(info->serverPrint, "hello");
    clientPhase.state = PHASE_OFFLINE;
}

TEST_F(UICalls, ConfigstringsByIndex) {
    uint32_t at = 64;
    memcpy(At(at), "keep", 5);
    // Starting from -1 makes the 0 below proof that the call returned a value. MAX_CONFIGSTRINGS
    // is the first index past the table.
    int64_t r = -1;
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, MAX_CONFIGSTRINGS, at, 16}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(At(at), "keep") << "an index past the table leaves the buffer";
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, -1, at, 16}, &r), "");
    EXPECT_STREQ(At(at), "keep");
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, 5, at, 0}, &r), "");
    EXPECT_STREQ(At(at), "keep") << "size 0 writes nothing";
    // The return is 0 here as it is for a bad index, so the return value alone does not tell the
    // two apart. The buffer does: a valid index with an empty string writes a terminator, while a
    // bad index leaves "keep".
    EXPECT_EQ(Call({UITRAP_CONFIGSTRING, 5, at, 16}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(At(at), "") << "an empty configstring empties the buffer";
}

TEST_F(UICalls, CommandTextRestartsAndQuitAreQueuedNotRun) {
    uint32_t at = 64;
    // The 0 passed with the text asks for it to run at once. The extra word shows that a restart
    // is still recognised when arguments follow it.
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
        // Emptied on each pass, so the length checked below belongs to this text and not to the
        // one before.
        Cbuf_Reset();
        strcpy(At(at), text);
        EXPECT_EQ(Call({UITRAP_COMMAND_TEXT, 0, at}), "");
        EXPECT_GT(Cbuf_Length(), 0);
        EXPECT_NE(uiModule, nullptr);
    }
    Cbuf_Reset();
}

TEST_F(UICalls, CatcherKeepsTheConsoleAndExtensionsAnswerTheirNumbers) {
    // The console holds the keys when the module sets a mask with its own bit alone. The call must
    // add that bit and keep the console's, or a module could close the console under the player.
    Key_SetCatcherMask(INPUT_TO_CONSOLE);
    EXPECT_EQ(Call({UITRAP_SET_CATCHER, INPUT_TO_UI}), "");
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE | INPUT_TO_UI);
    Key_SetCatcherMask(0);

    struct extCase_t {
        const char *name;
        int64_t found;
        const char *written;
    };
    // The first name is found although it is written in capitals, and its number comes back as the
    // text "109". For a name that is not offered the call returns 0 and leaves the buffer as it
    // was.
    const extCase_t cases[] = {{"TRAP_R_ADDREFENTITYTOSCENE2", 1, "109"},
                               {"trap_R_ForceFixedDLights", 0, "-"},
                               {"trap_IsRecordingDemo", 0, "-"}};
    uint32_t value = 64, name = 128;
    for (const extCase_t &c : cases) {
        SCOPED_TRACE(c.name);
        // The marker is put back on each pass because a successful lookup overwrites it.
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
    // A wrong side or length only prints a line and the call returns normally, so the expected
    // drop text is empty. A data range running out of the segment, tried after the loop, drops
    // instead.
    for (const packetCase_t &c : cases) {
        SCOPED_TRACE(c.printed);
        StartCapture();
        EXPECT_EQ(Call({UITRAP_SEND_PACKET, c.side, c.length, c.data, address}), "");
        EXPECT_NE(StopCapture().find(c.printed), std::string::npos);
    }
    EXPECT_EQ(Call({UITRAP_SEND_PACKET, SIDE_CLIENT, 64, End() - 8, address}), BYPASS);
    // A burst past the rate is cut once the second's share is used, with one note. (The refusal above
    // restarted the module with fresh memory.)
    strcpy(At(address), "127.0.0.1:27960");
    StartCapture();
    // Fifty sends in quick succession are well over the limit of 20 a second. Those over it are
    // still accepted as calls, so none of them may drop.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(Call({UITRAP_SEND_PACKET, SIDE_CLIENT, 8, data, address}), "");
    std::string burst = StopCapture();
    size_t note = burst.find("more than 20 a second");
    EXPECT_NE(note, std::string::npos) << burst;
    // The search goes on from just after the first note, so finding nothing more proves that it
    // was printed once and not for each packet cut.
    EXPECT_EQ(burst.find("more than", note + 1), std::string::npos) << burst;
    // The burst has just used up the second's share, yet the broadcast message is expected here,
    // so the address has to be judged before the rate.
    strcpy(At(address), "255.255.255.255:27960");
    StartCapture();
    EXPECT_EQ(Call({UITRAP_SEND_PACKET, SIDE_CLIENT, 8, data, address}), "");
    EXPECT_NE(StopCapture().find("broadcast or multicast"), std::string::npos);

    StartCapture();
    int64_t r = -1;
    // The formatting call that a native module may use is turned down for bytecode with a printed
    // line and a return of 0, not with a drop.
    EXPECT_EQ(Call({UITRAP_FORMAT, data, address, address, address}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_NE(StopCapture().find("refused for bytecode"), std::string::npos);
}

} // namespace

// The interface gets the renderer's own configuration record, not the client's copy of it.
TEST_F(UICalls, TheRendererConfigurationIsTheRenderersOwnRecord) {
    // Static, so that the lambda below can use it without a capture and still convert to a plain
    // function pointer.
    static rendererConfig_t own;
    // Begins as a copy of the client's record and then differs in two fields. If the call answered
    // from clRendererConfig, those two values would give it away.
    own = clRendererConfig;
    own.hardwareKind = 3;
    own.maxTextureSize = 1234;
    const rendererExports_t saved = re;
    re.configRecord = [] { return (const rendererConfig_t *)&own; };
    constexpr uint32_t BUF = 8192;
    EXPECT_EQ(Call({UITRAP_RENDERER_CONFIG, BUF}), "");
    // The whole table is put back right after the call, before any check, so the rest of the test
    // and the teardown use the usual renderer entries.
    re = saved;
    rendererConfig_t got;
    memcpy(&got, At(BUF), sizeof(got));
    EXPECT_EQ(got.hardwareKind, 3);
    EXPECT_EQ(got.maxTextureSize, 1234);
}
