// The serving side in process: frame timing, rate buckets, the legacy channel transform, snapshot
// pacing by rate, and the operator commands' texts.
#include "sv_fixture.h"

#include "platform/sys_public.h"
#include "server/sv_services.h"

#include <string>

using svtest::ServerTest;

namespace {

// Frame steps: game frames happen in whole steps of 1000 / sv_fps; the remainder carries over.
TEST_F(ServerTest, FramesAdvanceInWholeStepsAndCarryTheRemainder) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    int start = serverLevel.time;
    int steps = 0;
    for (int i = 0; i < 12; i++) {
        int before = serverLevel.time;
        SV_AdvanceFrame(16);
        if (serverLevel.time != before) {
            EXPECT_EQ(serverLevel.time - before, 50);
            steps++;
        }
    }
    EXPECT_EQ(steps, 3); // 192 ms
    EXPECT_EQ(serverLevel.time - start, 150);
    EXPECT_EQ(SV_MsecToNextFrame(), 50 - serverLevel.timeResidual);
}

TEST_F(ServerTest, ATimescaleThatTruncatesTheFrameToZeroIsReplaced) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    cvarEntry_t *ts = Cvar_Find("timescale");
    ASSERT_NE(ts, nullptr);
    Cvar_SetRange(ts, nullptr, nullptr, CVAR_CHECK_FLOAT);
    Cvar_Store("timescale", "0", true);
    SV_AdvanceFrame(10); // must not divide by zero or loop for ever
    EXPECT_FLOAT_EQ(Cvar_Find("timescale")->value, 0.02f);
}

// An absurd timescale gives frames too long to count, never an overflowing conversion.
TEST_F(ServerTest, AnAbsurdTimescaleStillGivesAFrameTime) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    int start = serverLevel.time;
    Cvar_Store("timescale", "3e38", true);
    for (int i = 0; i < 3; i++)
        SV_AdvanceFrame(16);
    EXPECT_EQ(serverLevel.time, start) << "a frame of over 2^31 ms is never reached";
    Cvar_Store("timescale", "1", true);
}

TEST_F(ServerTest, RateBucketsPassABurstThenDrainOnePerPeriod) {
    rateBucket_t b{};
    int passed = 0;
    for (int i = 0; i < 12; i++)
        passed += !SV_RateLimitPass(&b, 10, 1000);
    EXPECT_EQ(passed, 10);
    b.lastTime -= 2000; // two periods later
    EXPECT_FALSE(SV_RateLimitPass(&b, 10, 1000));
    EXPECT_FALSE(SV_RateLimitPass(&b, 10, 1000));
    EXPECT_TRUE(SV_RateLimitPass(&b, 10, 1000));
    // A clock that went back starts the bucket again.
    b.lastTime += 100000;
    EXPECT_FALSE(SV_RateLimitPass(&b, 10, 1000));
}

TEST_F(ServerTest, AddressBudgetsAreKeptApartPerAddress) {
    netAddress_t a{}, b{};
    a.type = b.type = ADDR_IP4;
    a.ip[0] = 10;
    b.ip[0] = 11;
    int passedA = 0;
    for (int i = 0; i < 15; i++)
        passedA += !SV_RateLimitAddress(&a, 10, 1000);
    EXPECT_EQ(passedA, 10);
    EXPECT_FALSE(SV_RateLimitAddress(&b, 10, 1000));
    SV_RateRefund(&a);
    EXPECT_FALSE(SV_RateLimitAddress(&a, 10, 1000));
}

// The legacy transform undoes itself and leaves short messages alone.
TEST_F(ServerTest, LegacyTransformKeysOnSequenceChallengeAndText) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    cl->challenge = 0x1234;
    cl->netchan.outgoingSequence = 77;
    uint8_t data[64], copy[64];
    for (int i = 0; i < 64; i++)
        data[i] = copy[i] = (uint8_t)(i * 7);
    msg_t msg;
    MSG_Setup(&msg, data, sizeof(data));
    msg.size = 40;
    SV_Netchan_Encode(cl, &msg, "say %hi\x90");
    EXPECT_EQ(memcmp(data, copy, 4), 0); // the first word stays readable
    EXPECT_NE(memcmp(data + 4, copy + 4, 36), 0);
    EXPECT_EQ(memcmp(data + 40, copy + 40, 24), 0);
    SV_Netchan_Encode(cl, &msg, "say %hi\x90");
    EXPECT_EQ(memcmp(data, copy, 64), 0);
    msg.size = 4;
    SV_Netchan_Encode(cl, &msg, "x");
    EXPECT_EQ(memcmp(data, copy, 64), 0);
}

TEST_F(ServerTest, RateHoldsTheNextPacketForItsTransferTime) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    cl->rate = 25000;
    cl->netchan.lastSentSize = 1472;
    cl->netchan.lastSentTime = Sys_ClockMsec();
    int left = SV_RateMsecLeft(cl);
    EXPECT_GE(left, 58);
    EXPECT_LE(left, 60);
    cl->rate = 0;
    EXPECT_EQ(SV_RateMsecLeft(cl), 0);
    cl->rate = 1;
    Cvar_SetRange(Cvar_Find("timescale"), nullptr, nullptr, CVAR_CHECK_FLOAT);
    Cvar_Store("timescale", "0.0001", true); // rate x timescale truncates to 0
    EXPECT_GT(SV_RateMsecLeft(cl), 0);
}

TEST_F(ServerTest, ClientCommandsLoseSeparatorsBeforeTheGame) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    cl->gentity = SV_GameEntityByNum(0);
    EXPECT_TRUE(SV_ExecuteClientCommand(cl, "say \"a;quit\nb\""));
    EXPECT_EQ(std::string(Cmd_ArgAt(1)), "a quit b");
}

struct commandCase_t {
    const char *line;
    const char *expected;
};

class OperatorCommands : public ServerTest, public ::testing::WithParamInterface<commandCase_t> {};

TEST_P(OperatorCommands, PrintTheirTexts) {
    ASSERT_EQ(Map(), "");
    FakeClient(2, CS_ACTIVE, "\\name\\walker\\password\\hunter2\\rate\\8000");
    StartCapture();
    Cmd_RunLine(GetParam().line);
    std::string out = StopCapture();
    EXPECT_NE(out.find(GetParam().expected), std::string::npos) << GetParam().line << " printed:\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OperatorCommands,
    ::testing::Values(commandCase_t{"clientkick 3x", "Bad slot number: 3x"},
                      commandCase_t{"clientkick", "Usage: clientkick <client number>"},
                      commandCase_t{"kicknum 5", "Client 5 is not active"},
                      commandCase_t{"kicknum 99", "Bad client slot: 99"},
                      commandCase_t{"kick nobody", "Player nobody is not on the server"},
                      commandCase_t{"dumpuser walker", "walker"},
                      commandCase_t{"status", "map: svtest"},
                      commandCase_t{"map svt", "Multiple maps found matching 'svt':\n  1: [svtest]\n  2: [svtest2]"},
                      commandCase_t{"map nothinglikeit", "No map found matching 'nothinglikeit'"},
                      commandCase_t{"tell 2 hello", "^6console: hello"}));

// "kick all" and "kick allbots" do what they say without first calling all a missing player; a player
// of that very name is still the one kicked, and a name nobody has is still reported.
TEST_F(ServerTest, KickAllAndAllbotsKickWithoutAMissingPlayerLine) {
    const struct {
        const char *line;
        const char *humanName;
        bool humanKicked, botKicked;
        const char *said; // "" for nothing of the kind
    } cases[] = {
        {"kick all", "walker", true, true, ""},
        {"kick ALL", "walker", true, true, ""},
        {"kick allbots", "walker", false, true, ""},
        {"kick all", "all", true, false, ""},
        {"kick nobody", "walker", false, false, "Player nobody is not on the server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " with " + c.humanName);
        ASSERT_EQ(Map(), "");
        FakeClient(1, CS_ACTIVE, (std::string("\\name\\") + c.humanName).c_str());
        int bot = SV_BotTakeClientSlot();
        ASSERT_GE(bot, 0);
        svs.clients[bot].state = CS_ACTIVE;
        StartCapture();
        Cmd_RunLine(c.line);
        std::string out = StopCapture();
        EXPECT_EQ(svs.clients[1].state, c.humanKicked ? CS_ZOMBIE : CS_ACTIVE) << out;
        EXPECT_EQ(svs.clients[bot].state, c.botKicked ? CS_FREE : CS_ACTIVE) << out;
        if (c.said[0]) {
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("is not on the server"), std::string::npos) << out;
        }
        SV_StopServer("next case");
    }
}

TEST_F(ServerTest, DumpuserNeverShowsThePassword) {
    ASSERT_EQ(Map(), "");
    FakeClient(1, CS_ACTIVE, "\\name\\walker\\password\\hunter2");
    StartCapture();
    Cmd_RunLine("dumpuser 1");
    std::string out = StopCapture();
    EXPECT_NE(out.find("walker"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
}

TEST_F(ServerTest, StatusWithNoClientsHasTheMinimumWidths) {
    ASSERT_EQ(Map(), "");
    StartCapture();
    Cmd_RunLine("status");
    std::string out = StopCapture();
    EXPECT_NE(out.find("map: svtest\ncl score ping name address rate\n-- ----- ---- ---- ------- -----\n\n"),
              std::string::npos)
        << out;
}

TEST_F(ServerTest, TellReachesOneClientAndSayReachesAll) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *a = FakeClient(1, CS_ACTIVE);
    clientSlot_t *b = FakeClient(2, CS_ACTIVE);
    Cmd_RunLine("tell 2 hello");
    EXPECT_EQ(Pending(b), "chat \"^6console: hello\"");
    EXPECT_EQ(a->reliableSequence, 0);
    Cmd_RunLine("say \"all of you\"");
    EXPECT_EQ(Pending(a), "chat \"console: all of you\"");
    EXPECT_EQ(Pending(b), "chat \"console: all of you\"");
}

TEST_F(ServerTest, MapRestartWaitsThenRunsOnceAndSkipsASecondRequest) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("g_doWarmup", "0", true);
    int now = serverLevel.time;
    framePacing.frameEventTime += 1000; // the map started in an earlier frame
    Cmd_RunLine("map_restart");
    EXPECT_EQ(serverLevel.restartTime, now + 5000);
    Cmd_RunLine("map_restart 2");
    EXPECT_EQ(serverLevel.restartTime, now + 5000); // one pending already
    serverLevel.restartTime = 0;
    int toggle = svs.snapFlagServerBit;
    framePacing.frameEventTime += 1000;
    Cmd_RunLine("map_restart 0");
    EXPECT_NE(svs.snapFlagServerBit, toggle);
    int id = serverLevel.serverId;
    Cmd_RunLine("map_restart 0"); // the same frame: nothing
    EXPECT_EQ(serverLevel.serverId, id);
    EXPECT_EQ(serverLevel.state, LEVEL_RUNNING);
}

// Bots are timed out like anyone: one that the bot command path no longer polls is dropped on the
// sixth frame past sv_timeout; one it polls stays.
TEST_F(ServerTest, BotsTimeOutUnlessTheBotCommandPathKeepsThemAlive) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    Cvar_Store("sv_timeout", "4", true);
    int silent = SV_BotTakeClientSlot();
    int polled = SV_BotTakeClientSlot();
    ASSERT_GE(silent, 0);
    ASSERT_GE(polled, 0);
    char text[64];
    for (int second = 1; second <= 10; second++) {
        SV_BotNextReliableCommand(polled, text, sizeof(text));
        SV_AdvanceFrame(1000);
        EXPECT_EQ(svs.clients[silent].state, second < 10 ? CS_ACTIVE : CS_FREE) << "after " << second << " s";
        EXPECT_EQ(svs.clients[polled].state, CS_ACTIVE);
    }
}

// A slot that never sent its first packet is freed after 4 s, a bot's as well as a human's.
TEST_F(ServerTest, ASlotAwaitingItsFirstPacketIsFreedAfterFourSeconds) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    for (bool bot : {false, true}) {
        clientSlot_t *cl = FakeClient(0, CS_CONNECTED);
        if (bot)
            cl->netchan.remoteAddress.type = ADDR_BOT;
        cl->awaitingFirstPacket = 1;
        cl->lastPacketTime = svs.time;
        SV_AdvanceFrame(4000);
        EXPECT_EQ(cl->state, CS_CONNECTED) << bot;
        SV_AdvanceFrame(100);
        EXPECT_EQ(cl->state, CS_FREE) << bot;
    }
}

// Every slot's player state gets its ping: 999 outside the world, 0 for a bot, else the average
// time to the acknowledgement of its frames.
TEST_F(ServerTest, PingsReachEveryPlayerState) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *playing = FakeClient(0, CS_ACTIVE);
    playing->gentity = SV_GameEntityByNum(0);
    playing->lastPacketTime = svs.time;
    playing->frames[3].messageSent = 1000;
    playing->frames[3].messageAcked = 1040;
    playing->frames[9].messageSent = 2000;
    playing->frames[9].messageAcked = 2060;
    clientSlot_t *joining = FakeClient(1, CS_CONNECTED);
    joining->lastPacketTime = svs.time;
    int bot = SV_BotTakeClientSlot();
    ASSERT_EQ(bot, 2);
    for (int i = 0; i < 4; i++)
        SV_GameClientState(i)->ping = 123;
    SV_AdvanceFrame(1);
    EXPECT_EQ(SV_GameClientState(0)->ping, 50);
    EXPECT_EQ(SV_GameClientState(1)->ping, 999);
    EXPECT_EQ(SV_GameClientState(2)->ping, 0);
    EXPECT_EQ(SV_GameClientState(3)->ping, 999); // a free slot
    EXPECT_EQ(joining->ping, 999);
}

// The frame reads core cvars through kept pointers: they follow every change of the value.
TEST_F(ServerTest, FrameCvarsFollowTheirValues) {
    ASSERT_EQ(Map(), "");
    Cvar_Store("sv_fps", "20", true);
    Cvar_SetRange(Cvar_Find("timescale"), nullptr, nullptr, CVAR_CHECK_FLOAT);
    int before = serverLevel.time;
    SV_AdvanceFrame(100);
    EXPECT_EQ(serverLevel.time - before, 100);
    Cvar_Store("timescale", "2", true);
    before = serverLevel.time;
    SV_AdvanceFrame(200); // frames of 100 ms now
    EXPECT_EQ(serverLevel.time - before, 200);
    EXPECT_EQ(SV_MsecToNextFrame(), 50);
    Cvar_Store("sv_running", "0", true);
    before = serverLevel.time;
    SV_AdvanceFrame(500);
    EXPECT_EQ(serverLevel.time, before);
    Cvar_Store("sv_running", "1", true);
}

// The server's kept references follow a name through user-made, deleted and registered records.
TEST_F(ServerTest, CvarRefsFollowTheirName) {
    cvarRef_t ref{"sv_refprobe"};
    EXPECT_EQ(Cvar_RefInt(&ref), 0);
    Cvar_Store("sv_refprobe", "5", false); // made by the user
    EXPECT_EQ(Cvar_RefInt(&ref), 5);
    Cmd_RunLine("unset sv_refprobe");
    EXPECT_EQ(Cvar_Find("sv_refprobe"), nullptr);
    EXPECT_EQ(Cvar_RefInt(&ref), 0);
    cvarEntry_t *registered = Cvar_Get("sv_refprobe", "7", 0);
    EXPECT_EQ(Cvar_RefInt(&ref), 7);
    EXPECT_EQ(Cvar_Ref(&ref), registered);
    Cvar_Store("sv_refprobe", "8", true);
    EXPECT_EQ(Cvar_RefInt(&ref), 8);
}

} // namespace
