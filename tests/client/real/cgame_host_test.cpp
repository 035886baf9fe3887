// The client-game host: the server-time rules with a fixed clock, configstring changes, and the system
// calls against a running bytecode module with good and bad module addresses.
#include "cl_fixture.h"

#include "client/cl_cgame.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"
#include "client/cl_frame.h"
#include "client/cl_input.h"
#include "client/cl_netchan.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"

#include <climits>
#include <cmath>

using cltest::ClientTest;

namespace {

// Starts every test with the clocks in step: elapsed 5000 plus offset 5000 is 10000, the time of
// the snapshot. Each test then moves one value and reads off the effect of CL_SetCGameTime.
class CGameTime : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        clientPhase.state = PHASE_INGAME;
        cl.snap.valid = 1;
        cl.snap.serverTime = 10000;
        clientClock.elapsedMsec = 5000;
        clientGame.serverTimeOffset = 5000;
        clientGame.oldFrameServerTime = 10000;
    }
};

// The automatic nudge is minus the factor times the median ping. Pings of 0 and 999 do not count,
// so 40, 60 and 80 give 60 and a nudge of -30. With 100 added the two middle values average to 70,
// giving -35. With no usable ping the nudge is 0.
TEST_F(CGameTime, NudgeFromTheMedianPingOrTheFixedCvar) {
    for (clSnapshot_t &s : cl.snapshots)
        s.ping = 0;
    cl.snapshots[3].ping = 40;
    cl.snapshots[9].ping = 80;
    cl.snapshots[12].ping = 60;
    cl.snapshots[20].ping = 999;
    EXPECT_EQ(CL_MedianPingNudge(0.5f), -30);
    cl.snapshots[21].ping = 100; // even count: 60 and 80
    EXPECT_EQ(CL_MedianPingNudge(0.5f), -35);
    for (clSnapshot_t &s : cl.snapshots)
        s.ping = 0;
    EXPECT_EQ(CL_MedianPingNudge(1.0f), 0);

    Cvar_Assign("cl_timeNudge", "20");
    CL_SetCGameTime();
    EXPECT_EQ(clientGame.serverTime, 5000 + 5000 - 20);
    Cvar_Assign("cl_autoNudge", "0.5");
    // A ping of 40 at factor 0.5 makes a nudge of -20. The nudge is subtracted, so the time moves
    // 20 ahead of 10000, whereas the fixed value of 20 moved it 20 behind.
    cl.snapshots[0].ping = 40;
    CL_SetCGameTime();
    EXPECT_EQ(clientGame.serverTime, 10000 + 20) << "the fixed nudge is ignored with an automatic one";
}

// One row of the offset test: the snapshot time and state going in, then the offset and the
// cl_showTimeDelta output expected after a single call.
struct offsetCase_t {
    int snapTime;       // with elapsed 5000 and offset 5000
    const char *scale;
    int extrapolating;
    int offsetAfter;
    const char *printed;
};

TEST_F(CGameTime, NewSnapshotsResetHalveOrDriftTheOffset) {
    // The wanted offset is the snapshot time minus the elapsed 5000, compared with the present
    // 5000. A difference of 501 takes it over at once, while 500 and 101 go halfway, such as (5000
    // + 5500) / 2 = 5250. At 100 or less the offset drifts by 1 up, or by 2 down when
    // extrapolating, and at a timescale other than 1 it stays put.
    const offsetCase_t cases[] = {
        {10000 + 501, "1", 0, 5501, "<RESET> 5501 "},
        {10000 + 500, "1", 0, 5250, "<FAST> 5250 "},
        {10000 - 101, "1", 0, 4949, "<FAST> 4949 "}, // (4899 + 5000) >> 1, floored
        {10000 + 100, "1", 0, 5001, "5001 "},
        {10000 + 100, "1", 1, 4998, "4998 "},
        {10000 + 50, "0.5", 0, 5000, "5000 "},
    };
    Cvar_Assign("cl_showTimeDelta", "1");
    for (const offsetCase_t &c : cases) {
        SCOPED_TRACE(c.printed);
        Cvar_Assign("timescale", c.scale);
        clientClock.elapsedMsec = 5000;
        clientGame.serverTimeOffset = 5000;
        // Every call leaves its times behind. They are cleared for each row so that the one with
        // snapshot time 9899 is not taken for a server clock running backwards, which would raise
        // a drop error.
        clientGame.previousServerTime = 0;
        clientGame.oldFrameServerTime = 0;
        cl.snap.serverTime = c.snapTime;
        cl.newSnapshots = 1;
        // Extrapolation is decided in the same call from t = 10000 against the snapshot.
        clientGame.extrapolating = c.extrapolating;
        StartCapture();
        CL_SetCGameTime();
        std::string out = StopCapture();
        EXPECT_EQ(clientGame.serverTimeOffset, c.offsetAfter);
        EXPECT_EQ(out, c.printed);
    }
    Cvar_Assign("timescale", "1");
}

// Snapshot times anywhere in the 32-bit range: the offset wraps with the clock, never overflows.
TEST_F(CGameTime, OffsetsNearTheLimitsWrap) {
    // In the first row INT_MIN + 10 - 5000 wraps to INT_MAX - 4989. In the second the wanted
    // offset is 100 past INT_MAX across the wrap, so it drifts by one to INT_MIN. In the third the
    // distance is 300, and half of it, 150, leads from INT_MAX - 100 to INT_MIN + 49.
    const struct {
        int elapsed, offset, snapTime;
        int offsetAfter;
    } cases[] = {
        {5000, 5000, INT_MIN + 10, INT_MAX - 4989},          // reset to a time below zero
        {5000, INT_MAX, INT_MIN + 5099, INT_MIN},            // drift of one across the top
        {5000, INT_MAX - 100, INT_MIN + 5199, INT_MIN + 49}, // halfway across it
    };
    Cvar_Assign("timescale", "1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.snapTime);
        clientClock.elapsedMsec = c.elapsed;
        clientGame.serverTimeOffset = c.offset;
        // With both earlier times at the lowest integer, no snapshot time can lie before them.
        // Neither the hold on a falling server time nor the backwards error then interferes with
        // the offset.
        clientGame.previousServerTime = INT_MIN;
        clientGame.oldFrameServerTime = INT_MIN;
        cl.snap.serverTime = c.snapTime;
        cl.newSnapshots = 1;
        clientGame.extrapolating = 0;
        CL_SetCGameTime();
        EXPECT_EQ(clientGame.serverTimeOffset, c.offsetAfter);
    }
}

TEST_F(CGameTime, TheServerTimeNeverGoesBackOutsideAReset) {
    // The clocks still give 10000, which is less than the 10050 already handed out, so the earlier
    // time is kept. A snapshot older than the one of the last frame is treated differently: it is
    // an error and not held back.
    clientGame.previousServerTime = 10050;
    CL_SetCGameTime();
    EXPECT_EQ(clientGame.serverTime, 10050);
    cl.snap.serverTime = 9000;
    EXPECT_EQ(DropOf([] { CL_SetCGameTime(); }), "cl.snap.serverTime < cl.oldFrameServerTime");
}

TEST_F(CGameTime, TheFirstSnapshotStartsTheGameViewAndRunsTheActiveAction) {
    clientPhase.state = PHASE_READY;
    // A snapshot flagged as not in game leaves the phase alone, so the flag newSnapshots is raised
    // again below for the second snapshot, which does start the game. activeAction is emptied once
    // used, so that it runs for one start only, and the snapshot's time becomes the origin for a
    // timed demo.
    cl.newSnapshots = 1;
    cl.snap.snapshotFlags = SNAPSHOT_NOT_INGAME;
    CL_SetCGameTime();
    EXPECT_EQ(clientPhase.state, PHASE_READY);
    cl.newSnapshots = 1;
    cl.snap.snapshotFlags = 0;
    Cvar_Store("activeAction", "echo started", true);
    CL_SetCGameTime();
    EXPECT_EQ(clientPhase.state, PHASE_INGAME);
    EXPECT_STREQ(Cvar_StringValue("activeAction"), "");
    EXPECT_EQ(clientDemo.timeDemoOriginTime, 10000);
}

TEST_F(CGameTime, ATimeDemoAdvancesFiftyMillisecondsPerFrame) {
    clientDemo.demoPlaying = 1;
    clientDemo.timeDemoOriginTime = 1000;
    Cvar_Assign("timedemo", "1");
    for (int frame = 1; frame <= 3; frame++) {
        // The real clock moves by 7 ms per frame and must not matter. The time is the origin plus
        // 50 per frame, so the third frame is at 1150 whatever the machine's speed.
        clientClock.elapsedMsec += 7;
        CL_SetCGameTime();
        EXPECT_EQ(clientGame.serverTime, 1000 + 50 * frame);
    }
    EXPECT_EQ(clientDemo.timeDemoFrames, 3);
    Cvar_Assign("timedemo", "0");
    clientDemo.demoPlaying = 0;
}

// -- configstrings ------------------------------------------------------------------------

class CGameConfigstrings : public ClientTest {};

TEST_F(CGameConfigstrings, ChangesRebuildTheStoreCompactly) {
    Cmd_Tokenize("cs 5 hello world");
    CL_ConfigstringModified();
    EXPECT_STREQ(CL_ConfigString(5), "hello world");
    configStore_t before = cl.gameState;
    CL_ConfigstringModified();
    EXPECT_EQ(memcmp(&before, &cl.gameState, sizeof(before)), 0) << "the same text changes nothing";
    Cmd_Tokenize("cs 5 \"\"");
    CL_ConfigstringModified();
    // An emptied string has offset 0 and takes no room of its own. The store shrinks by 12 bytes,
    // the 11 characters of "hello world" and its terminator, which shows that the text was removed
    // and not just unlinked.
    EXPECT_EQ(cl.gameState.offsets[5], 0);
    EXPECT_EQ(cl.gameState.used, before.used - 12);
    for (const char *line : {"cs 1024 x", "cs -1 x"}) {
        Cmd_Tokenize(line);
        std::string drop = DropOf([] { CL_ConfigstringModified(); });
        EXPECT_NE(drop.find("CL_ConfigstringModified: bad configstring index"), std::string::npos) << drop;
    }
}

// -- system calls against a bytecode module ---------------------------------------------------

class CGameCalls : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartBytecodeCGame());
        ASSERT_EQ(cgameModule->entryPoint, nullptr);
    }
    void TearDown() override {
        CL_StopCGame();
        ClientTest::TearDown();
    }
    // Places the words in a zeroed array of 16, the call number first, so arguments left out are 0
    // and more than 16 words do not fit. Returns the drop text, empty if there was none. After a
    // drop *result keeps its old value, so give it a start value that the call could not return.
    std::string Call(std::initializer_list<int64_t> words, int64_t *result = nullptr) {
        int64_t a[16] = {};
        int i = 0;
        for (int64_t w : words)
            a[i++] = w;
        std::string drop = DropOf([&] {
            int64_t r = CL_CGameTrapDispatch(a);
            if (result)
                *result = r;
        });
        // A drop ends the connection, which stops the module: start it again for the next call.
        if (!cgameModule) {
            EXPECT_EQ(StartCGame(), "");
        }
        return drop;
    }
    // The segment's size is a power of two and dataMask is one less, so End() is the first address
    // outside it. At() does not mask, so its address must be below End().
    uint32_t End() const { return cgameModule->dataMask + 1; }
    uint8_t *At(uint32_t address) const { return cgameModule->dataBase + address; }
};

constexpr const char *BYPASS = "program tried to bypass data segment bounds";

TEST_F(CGameCalls, RecordsTheEngineWritesMustFitWhole) {
    struct recordCall_t {
        int number;
        int size;
    };
    const recordCall_t calls[] = {{CGTRAP_GAMESTATE, CGAME_GAMESTATE_BYTES},
                                  {CGTRAP_RENDERER_CONFIG, CGAME_RENDERER_CONFIG_BYTES},
                                  {CGTRAP_CM_BOX_TRACE, 56},
                                  {CGTRAP_REAL_TIME, 36}};
    for (const recordCall_t &c : calls) {
        SCOPED_TRACE(c.number);
        // Starts the record so that it runs past the end by no more than four bytes: for 56 bytes
        // that is End() - 52. Rounding down to a multiple of four keeps the address aligned, so
        // the refusal comes from the range and not from alignment.
        uint32_t straddling = (End() - (uint32_t)c.size + 4) & ~3u;
        EXPECT_EQ(Call({c.number, straddling, 64, 64}), BYPASS);
        EXPECT_EQ(Call({c.number, 0}), "") << "a null record does nothing";
    }
    // A snapshot record straddling the end is refused.
    cl.snap.messageNum = 5;
    cl.snapshots[5].valid = 1;
    EXPECT_EQ(Call({CGTRAP_SNAPSHOT, 5, End() - 53772 + 8}), BYPASS);
    // The refused call ended the connection, and the snapshot state went with it, so it is filled
    // in again before the call that should succeed.
    cl.snap.messageNum = 5;
    cl.snapshots[5].valid = 1;
    int64_t got = 0;
    // The range test keeps the segment's last byte out of every range.
    EXPECT_EQ(Call({CGTRAP_SNAPSHOT, 5, End() - 53772 - 4}, &got), "");
    EXPECT_EQ(got, 1) << "a record inside the segment is written";
    EXPECT_EQ(Call({CGTRAP_SNAPSHOT, 6, 4096}).find("CL_GetSnapshot: snapshotNumber (6) > cl.snapshot.messageNum (5)"),
              0u);
    // Starts at -1 so that the 0 is known to come from the call. A snapshot 32 behind has left the
    // ring, which is an ordinary "not available" and not an error like asking for one in the
    // future.
    int64_t r = -1;
    EXPECT_EQ(Call({CGTRAP_SNAPSHOT, 5 - 32, 4096}, &r), "");
    EXPECT_EQ(r, 0);
}

TEST_F(CGameCalls, TextsWithoutASizeNeedRoomForTheLongest) {
    // The longest integer text is "-2147483648", 11 characters and a terminator. Eight bytes are
    // too few, and End() - 13 gives the needed 12 plus the last byte, which no range may include.
    // The float call is refused with 40 bytes left even for the value 0, because the room is
    // judged by the longest text and not the actual one.
    EXPECT_EQ(Call({CGTRAP_PRINT_INT, End() - 8, -2147483647 - 1}), BYPASS);
    int64_t r = 0;
    EXPECT_EQ(Call({CGTRAP_PRINT_INT, End() - 13, -2147483647 - 1}, &r), "");
    EXPECT_EQ(r, 11);
    EXPECT_STREQ((const char *)At(End() - 13), "-2147483648");
    EXPECT_EQ(Call({CGTRAP_PRINT_FLOAT, End() - 40, 0}), BYPASS);
    // A range-tested address past the segment is refused; a plain one is masked into it.
    EXPECT_EQ(Call({CGTRAP_PRINT_INT, (int64_t)End() + 1024, 7}), BYPASS);
    // Masking End() + 1024 gives 1024, so the text is put there for the print call to find.
    strcpy((char *)At(1024), "masked text\n");
    StartCapture();
    EXPECT_EQ(Call({CGTRAP_PRINT, (int64_t)End() + 1024}), "");
    EXPECT_NE(StopCapture().find("masked text"), std::string::npos);
}

TEST_F(CGameCalls, BuffersAndCopiesAreRangeTested) {
    EXPECT_EQ(Call({CGTRAP_ARGV, 0, End() - 10, 64}), BYPASS);
    EXPECT_EQ(Call({CGTRAP_MEMSET, End() - 10, 0, 64}), BYPASS);
    // The copy is tried with the segment's end on either side, since an unchecked source would
    // read outside just as an unchecked destination would write there.
    EXPECT_EQ(Call({CGTRAP_MEMCPY, 2048, End() - 8, 16}), BYPASS);
    EXPECT_EQ(Call({CGTRAP_MEMCPY, End() - 8, 2048, 16}), BYPASS);
    EXPECT_EQ(Call({CGTRAP_CVAR_STRING, 0, End() - 4, 8}), BYPASS);
}

TEST_F(CGameCalls, NumbersOutsideTheTableAreDropErrors) {
    // These lie at the edges of the accepted numbers, which run from 0 to 89 without 21, from 100
    // to 115, and 700 by itself. The sweep further down drives the accepted ones.
    for (int64_t n : {21ll, 90ll, 99ll, 116ll, 699ll, 701ll, -1ll})
        EXPECT_EQ(Call({n}), "Bad cgame system trap: " + std::to_string(n));
}

// Tries each way a module can reach a protected variable: reading it, setting it, and registering
// a mirror that the engine fills. Reading yields an empty text and setting leaves the value as it
// was, both without a drop error, so the module keeps running.
TEST_F(CGameCalls, SecretsStayHidden) {
    Cvar_Assign("rconPassword", "hunter2");
    char *buffer = (char *)At(4096);
    strcpy((char *)At(8192), "rconPassword");
    EXPECT_EQ(Call({CGTRAP_CVAR_STRING, 8192, 4096, 64}), "");
    EXPECT_STREQ(buffer, "");
    strcpy((char *)At(8256), "other");
    EXPECT_EQ(Call({CGTRAP_CVAR_SET, 8192, 8256}), "");
    EXPECT_STREQ(Cvar_StringValue("rconPassword"), "hunter2");
    // Registering a mirror of it gives the module nothing of the value.
    auto *mirror = (vmCvarMirror_t *)At(12288);
    // The mirror is zeroed first, so whatever its string holds afterwards was put there by the
    // register or update call.
    memset(mirror, 0, sizeof(*mirror));
    EXPECT_EQ(Call({CGTRAP_CVAR_REGISTER, 12288, 8192, 8256, 0}), "");
    EXPECT_EQ(Call({CGTRAP_CVAR_UPDATE, 12288}), "");
    EXPECT_EQ(strstr(mirror->string, "hunter2"), nullptr) << mirror->string;
    EXPECT_STREQ(Cvar_StringValue("rconPassword"), "hunter2");
}

TEST_F(CGameCalls, ThePlayerStatePeekIsTheFixedAddressInTheSegment) {
    // This module's segment is far smaller than the address: masking would land it on the module's own
    // data, so the HUD gets nothing (the HUD's tests run a module that reaches the address).
    ASSERT_LT(End(), CGAME_PLAYERSTATE_ADDRESS);
    EXPECT_EQ(CL_CGamePlayerStatePeek(), nullptr);
    // Four bytes from End() - 8 end before the last byte and give a pointer. From End() - 4 they
    // would include it and give null, so callers of the peek have to test for null.
    EXPECT_EQ(CL_CGameDataPeek(End() - 8, 4), At(End() - 8));
    EXPECT_EQ(CL_CGameDataPeek(End() - 4, 4), nullptr) << "the range test keeps the segment's last byte out";
    CL_StopCGame();
    EXPECT_EQ(CL_CGamePlayerStatePeek(), nullptr);
    EXPECT_EQ(StartCGame(), "");
}

TEST_F(CGameCalls, CatcherMaskKeepsTheConsoleAndExtensionsAreFoundByName) {
    // The module replaces the other catcher bits, so UI and chat go away, but the console bit is
    // carried over. A module therefore cannot close the console by setting its own mask.
    Key_SetCatcherMask(INPUT_TO_CONSOLE | INPUT_TO_UI | INPUT_TO_CHAT);
    EXPECT_EQ(Call({CGTRAP_SET_CATCHER, INPUT_TO_CGAME}), "");
    EXPECT_EQ(Key_CatcherMask(), INPUT_TO_CONSOLE | INPUT_TO_CGAME);
    Key_SetCatcherMask(0);

    strcpy((char *)At(8192), "TRAP_isRecordingDemo");
    int64_t r = 0;
    // The arguments are the buffer, its size and the name's address. A known name returns 1 and
    // writes the call number as text, while an unknown one returns 0 and leaves the buffer alone.
    EXPECT_EQ(Call({CGTRAP_EXTENSION_LOOKUP, 4096, 16, 8192}, &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_STREQ((const char *)At(4096), "115");
    // The linear light is offered only by a renderer that has it.
    auto linear = re.addLinearLight;
    re.addLinearLight = nullptr;
    strcpy((char *)At(8192), "trap_R_AddLinearLightToScene_VTX");
    strcpy((char *)At(4096), "untouched");
    EXPECT_EQ(Call({CGTRAP_EXTENSION_LOOKUP, 4096, 16, 8192}, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ((const char *)At(4096), "untouched");
    // An empty function is enough to make the extension appear, since the lookup does not add a
    // light. The real pointer is put back at the end because re is shared with the tests that
    // follow.
    re.addLinearLight = [](const float *, const float *, float, float, float, float) {};
    EXPECT_EQ(Call({CGTRAP_EXTENSION_LOOKUP, 4096, 16, 8192}, &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_STREQ((const char *)At(4096), "114");
    re.addLinearLight = linear;
}

TEST_F(CGameCalls, FloorAndCeilingKeepTheSign) {
    // Floats cross the system call as raw bits in an integer word. bits() packs an argument and
    // value() unpacks the low 32 bits of the result; a numeric cast in either place would change
    // the value.
    auto bits = [](float f) {
        int32_t b;
        memcpy(&b, &f, 4);
        return (int64_t)b;
    };
    auto value = [](int64_t r) {
        int32_t b = (int32_t)r;
        float f;
        memcpy(&f, &b, 4);
        return f;
    };
    int64_t r = 0;
    Call({CGTRAP_FLOOR, bits(-0.5f)}, &r);
    EXPECT_EQ(value(r), -1.0f);
    Call({CGTRAP_CEIL, bits(-0.5f)}, &r);
    // The ceiling of -0.5 is negative zero, which compares equal to 0.0f, so the sign bit is
    // tested separately.
    EXPECT_TRUE(value(r) == 0.0f && std::signbit(value(r)));
    Call({CGTRAP_FLOOR, bits(16777216.0f)}, &r);
    EXPECT_EQ(value(r), 16777216.0f);
}

TEST_F(CGameCalls, SoundEntityNumbersAreTestedUnsigned) {
    // Seen as unsigned, -1 is a huge number, so a single upper limit turns away both it and 1024.
    // Such a number is no reason for a drop error, and the call returns like the one for entity 5.
    for (int64_t entity : {-1ll, 1024ll, 5ll})
        EXPECT_EQ(Call({CGTRAP_S_START_SOUND, 0, entity, 0, 1}), "");
    EXPECT_EQ(Call({CGTRAP_S_LOOPING, -5, End() - 4, 4096, 1}), BYPASS) << "vectors are tested first";
}

} // namespace

namespace {

// A drop raised by a system call the module makes from inside its frame entry leaves the module's frames
// (interpreted or compiled) through the engine's one mechanism; the module is stopped and can start again.
class CGameUnwind : public ClientTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CGameUnwind, ADropInsideTheModulesFrameEndsTheGameCleanly) {
    Cvar_Assign("vm_cgame", GetParam());
    pureServer = 0;
    clientChannel.serverMessageSequence = 10;
    ASSERT_EQ(StartCGame(), "");
    ASSERT_NE(cgameModule, nullptr);
    // A snapshot that claims a server command the client never received: the module asks for it.
    cl.snap.messageNum = 11;
    clSnapshot_t &s = cl.snapshots[11];
    s.valid = 1;
    s.messageNum = 11;
    s.commandMark = 4;
    clientChannel.serverCommandSequence = 0;
    clientPhase.state = PHASE_INGAME;
    EXPECT_EQ(DropOf([] { CL_CGameDrawFrame(0); }), "CL_GetServerCommand: requested a command not received");
    EXPECT_EQ(cgameModule, nullptr);
    EXPECT_EQ(StartCGame(), "");
    ASSERT_NE(cgameModule, nullptr);
    // A nesting depth left over from the abandoned frames would show here as a level above zero in
    // the restarted module.
    EXPECT_EQ(cgameModule->callLevel, 0);
    CL_StopCGame();
}

INSTANTIATE_TEST_SUITE_P(Modes, CGameUnwind, ::testing::Values("1", "2"));

} // namespace

namespace {

// Every number of the table, driven with null addresses and zero values, then with every argument an
// address straddling the segment's end (a huge value where the call takes an int): each call either does
// its work, does nothing or raises a drop error; the data segment lies between guard pages, so a write past
// it would stop the test.
class CGameSweep : public ClientTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        // The setting must be on before the module starts, because it decides how the data segment
        // is allocated. It is turned off again after the module has stopped, so other tests get
        // the ordinary layout.
        VM_SetGuardedData(true);
        ClientTest::SetUp();
        Cvar_Assign("vm_cgame", GetParam());
        pureServer = 0;
        Start();
    }
    void TearDown() override {
        CL_StopCGame();
        ClientTest::TearDown();
        VM_SetGuardedData(false);
    }
    void Start() {
        ASSERT_EQ(StartCGame(), "");
        ASSERT_NE(cgameModule, nullptr);
    }
    // Gives every argument the same value, whatever the call expects there, and starts the module
    // again if the call stopped it. The caller can then rely on cgameModule for its next address.
    std::string Call(int64_t n, int64_t value) {
        int64_t a[16];
        a[0] = n;
        for (int i = 1; i < 16; i++)
            a[i] = value;
        std::string drop = DropOf([&] { CL_CGameTrapDispatch(a); });
        if (!cgameModule)
            Start();
        return drop;
    }
};

TEST_P(CGameSweep, EveryNumberWithNullAndStraddlingArguments) {
    std::vector<int> numbers;
    for (int n = 0; n <= 89; n++)
        if (n != 21)
            numbers.push_back(n);
    for (int n = 100; n <= 115; n++)
        numbers.push_back(n);
    numbers.push_back(700);
    clientPhase.state = PHASE_READY;
    for (int n : numbers) {
        SCOPED_TRACE(n);
        std::string drop = Call(n, 0);
        if (n == CGTRAP_ERROR) {
            EXPECT_EQ(drop, "");
        } else {
            EXPECT_EQ(drop.find("Bad cgame system trap"), std::string::npos) << drop;
        }
        // This is two bytes below the segment's end, so anything of three bytes or more starting
        // there crosses it. It is worked out inside the loop because the call before may have
        // replaced the module.
        const int64_t straddling = (int64_t)cgameModule->dataMask - 1;
        drop = Call(n, straddling);
        EXPECT_EQ(drop.find("Bad cgame system trap"), std::string::npos) << drop;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CGameSweep, ::testing::Values("1", "2"));

} // namespace

namespace {

class CGameFetch : public ClientTest {
  protected:
    // The ring holds 128 commands, so command n lands in slot n & 127, and n also becomes the
    // newest number received. A test can jump ahead with a large n to make older commands fall
    // out.
    void Command(int n, const char *text) {
        V_strncpyz(clientChannel.serverCommands[n & 127], text, MAX_STRING_CHARS);
        clientChannel.serverCommandSequence = n;
    }
    std::string Fetch(int n, int *result) {
        return DropOf([&] { *result = CL_GetServerCommand(n); });
    }
};

TEST_F(CGameFetch, ALongConfigstringArrivesInThreePiecesAndChangesOnce) {
    // The first two pieces are only collected: the fetch returns 0 and string 7 stays empty. The
    // third joins them, stores the result and returns 1, with the arguments rewritten as an
    // ordinary cs command. The pieces must be fetched in order, and the quotes keep their trailing
    // spaces.
    Command(1, "bcs0 7 \"first \"");
    Command(2, "bcs1 7 \"second \"");
    Command(3, "bcs2 7 third");
    int r = -1;
    EXPECT_EQ(Fetch(1, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Fetch(2, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(CL_ConfigString(7), "");
    EXPECT_EQ(Fetch(3, &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(CL_ConfigString(7), "first second third");
    EXPECT_STREQ(Cmd_ArgAt(0), "cs");
    EXPECT_EQ(clientChannel.lastDeliveredCommand, 3);
}

TEST_F(CGameFetch, SupersededFutureAndCycledOutCommands) {
    Command(5, "cs 3 old");
    clientChannel.serverCommandSuperseded[5] = 1;
    int r = -1;
    EXPECT_EQ(Fetch(5, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Cmd_ArgCount(), 0);
    EXPECT_STREQ(CL_ConfigString(3), "");
    clientChannel.serverCommandSuperseded[5] = 0;
    EXPECT_EQ(Fetch(6, &r), "CL_GetServerCommand: requested a command not received");
    // Commands 200 and 72 are 128 apart and share slot 72, so the older text has been overwritten.
    // Live, this is an error, but during demo playback the fetch just returns 0. The command is
    // stored again before the second try because the drop ended the connection.
    Command(200, "print x");
    EXPECT_EQ(Fetch(72, &r), "CL_GetServerCommand: a reliable command was cycled out");
    Command(200, "print x");
    clientDemo.demoPlaying = 1;
    EXPECT_EQ(Fetch(72, &r), "");
    EXPECT_EQ(r, 0);
    clientDemo.demoPlaying = 0;
}

TEST_F(CGameFetch, SpecialCommands) {
    int r = -1;
    Command(1, "clientLevelShot");
    EXPECT_EQ(Fetch(1, &r), "");
    EXPECT_EQ(r, 0) << "no local server: the module never sees it";
    Command(2, "map_restart");
    // A time planted in the user command ring shows whether map_restart clears it. The command is
    // still passed on to the module, with its name intact as argument 0.
    clientInput.cmds[3].time = 99;
    EXPECT_EQ(Fetch(2, &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(Cmd_ArgAt(0), "map_restart");
    EXPECT_EQ(clientInput.cmds[3].time, 0);
    Command(3, "disconnect \"kicked out\"");
    EXPECT_EQ(Fetch(3, &r), "Server disconnected - kicked out");
}

TEST_F(CGameFetch, SnapshotsAndUserCommandsFromTheRings) {
    // Static because the record is large, and because the lambda below uses it without capturing
    // anything.
    static cgameSnapshot_t out;
    cl.snap.messageNum = 40;
    clSnapshot_t &s = cl.snapshots[40 & 31];
    s = clSnapshot_t{};
    s.valid = 1;
    s.serverTime = 1234;
    s.numEntities = 300;
    s.firstEntity = 10;
    s.commandMark = 17;
    cl.parseEntitiesNum = 310;
    // Entity i sits at 10 + i, the snapshot's firstEntity onwards, and carries i as its number.
    // entities[255] holding 255 then proves that the copy began at the right place and kept the
    // first 256 of the 300.
    for (int i = 0; i < 300; i++)
        cl.parseEntities[10 + i].number = i;
    StartCapture();
    Cvar_Assign("developer", "1");
    EXPECT_EQ(CL_GetSnapshot(40, &out), 1);
    std::string printed = StopCapture();
    EXPECT_EQ(out.entityCount, 256);
    EXPECT_EQ(out.entities[255].number, 255);
    EXPECT_EQ(out.serverTime, 1234);
    EXPECT_EQ(out.commandSequence, 17);
    EXPECT_NE(printed.find("CL_GetSnapshot: truncated 300 entities to 256"), std::string::npos) << printed;
    EXPECT_EQ(CL_GetSnapshot(40 - 32, &out), 0);
    // The newest parsed entity is now 8192 past the snapshot's first one, a full turn of the ring.
    // The snapshot itself is still valid, but its entities may have been overwritten, so it is
    // refused with 0.
    cl.parseEntitiesNum = 10 + 8192;
    EXPECT_EQ(CL_GetSnapshot(40, &out), 0) << "its entities left the ring";
    EXPECT_EQ(DropOf([] { CL_GetSnapshot(41, &out); }),
              "CL_GetSnapshot: snapshotNumber (41) > cl.snapshot.messageNum (40)");

    userCommand_t cmd{};
    clientInput.cmdNumber = 100;
    // Command 100 is in slot 36 of 64. Asking for command 36 would hit the same slot, so its age
    // has to be checked and gives 0, while 101 has not been made yet and is an error.
    clientInput.cmds[100 & 63].time = 5;
    EXPECT_EQ(CL_GetUserCmd(100, &cmd), 1);
    EXPECT_EQ(cmd.time, 5);
    EXPECT_EQ(CL_GetUserCmd(36, &cmd), 0);
    EXPECT_EQ(DropOf([&] { CL_GetUserCmd(101, &cmd); }), "CL_GetUserCmd: cmdNumber (101) > cl.cmdNumber (100)");
}

} // namespace
