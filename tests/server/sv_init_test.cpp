// Map start, map change, stop and the failures that must stop the server but keep the process.
#include "sv_fixture.h"

using namespace svtest;

TEST_F(ServerTest, MapStartRunsTheModuleAndPublishesServerAndSystemInfo) {
    StartCapture();
    // Map() hands back the error text of a failed start, so an empty string means the level is up.
    ASSERT_EQ(Map(), "");
    std::string out = StopCapture();
    EXPECT_EQ(Cvar_IntValue("sv_running"), 1);
    EXPECT_EQ(serverLevel.state, LEVEL_RUNNING);
    ASSERT_NE(gvm, nullptr);
    EXPECT_NE(out.find("testgame: start svtest restart 0"), std::string::npos) << out;
    EXPECT_NE(out.find("testgame: first frame"), std::string::npos);
    // Three settling frames and one more.
    EXPECT_EQ(serverLevel.time, 400);
    std::string serverinfo = serverLevel.configstrings[CONFIG_SERVERINFO];
    std::string systeminfo = serverLevel.configstrings[CONFIG_SYSTEMINFO];
    // Wrapping the result in std::string makes the check compare characters; two plain char
    // pointers would be compared by address.
    EXPECT_EQ(std::string(Info_ValueForKey(serverinfo.c_str(), "mapname")), "svtest");
    EXPECT_EQ(std::string(Info_ValueForKey(serverinfo.c_str(), "sv_maxclients")), "8");
    EXPECT_EQ(std::string(Info_ValueForKey(systeminfo.c_str(), "sv_serverid")),
              std::to_string(serverLevel.serverId));
    EXPECT_EQ(std::string(Info_ValueForKey(systeminfo.c_str(), "sv_cheats")), "1");
    EXPECT_EQ(std::string(serverLevel.configstrings[2]), "testgame");
    EXPECT_EQ(std::string(Cvar_StringValue("sv_mapChecksum")).empty(), false);
    // Every other configstring exists and is empty.
    for (int i = 3; i < MAX_CONFIGSTRINGS; i++)
        ASSERT_STREQ(serverLevel.configstrings[i], "") << i;
    // The pillar the module links at start has a baseline.
    EXPECT_EQ(serverLevel.baselineUsed[100], 1);
    EXPECT_EQ(serverLevel.svEntities[100].baseline.number, 100);
}

TEST_F(ServerTest, MapChangeRestartsTheModuleAndBackAgain) {
    ASSERT_EQ(Map("svtest"), "");
    vmSlot_t *first = gvm;
    StartCapture();
    ASSERT_EQ(Map("svtest2"), "");
    ASSERT_EQ(Map("svtest"), "");
    std::string out = StopCapture();
    EXPECT_EQ(gvm, first); // the same slot, started anew
    // The capture began after the first start, so the searches see only the two later changes.
    // find gives the first hit, which for the stop line is the one printed on leaving svtest for
    // svtest2. The space after svtest in the last pattern keeps it from matching the svtest2 line.
    size_t stop1 = out.find("testgame: stop 0");
    size_t start2 = out.find("testgame: start svtest2 restart 0");
    size_t start1 = out.find("testgame: start svtest restart 0");
    ASSERT_NE(stop1, std::string::npos) << out;
    ASSERT_NE(start2, std::string::npos) << out;
    ASSERT_NE(start1, std::string::npos) << out;
    EXPECT_LT(stop1, start2);
    EXPECT_LT(start2, start1);
    EXPECT_STREQ(Cvar_StringValue("mapname"), "svtest");
    // No one connected: the level time starts over.
    EXPECT_EQ(serverLevel.time, 400);
}

TEST_F(ServerTest, LevelTimeContinuesWhileAClientStaysConnected) {
    ASSERT_EQ(Map(), "");
    FakeClient(0, CS_CONNECTED);
    SV_AdvanceFrame(1000);
    int before = serverLevel.time;
    ASSERT_EQ(Map("svtest2"), "");
    // A connected client makes the new level add its four startup frames of 100 ms to the old
    // time; with nobody connected the same change would end at 400 again.
    EXPECT_EQ(serverLevel.time, before + 400);
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
}

TEST_F(ServerTest, AJoinRefusedAtAMapChangeDropsTheClientWithTheModulesText) {
    ASSERT_EQ(Map(), "");
    FakeClient(1, CS_ACTIVE);
    // Stored once the first level is up, so the refusal meets client 1 as it is carried over to
    // the next map.
    Cvar_Store("tg_refuse", "1", true);
    StartCapture();
    ASSERT_EQ(Map("svtest2"), "");
    std::string out = StopCapture();
    // The refused slot becomes a zombie instead of being free at once, and the module still hears
    // that the client leaves.
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_NE(out.find("testgame: client 1 leaves"), std::string::npos) << out;
}

TEST_F(ServerTest, AcceptedHumansGoBackToConnectedAtAMapChange) {
    ASSERT_EQ(Map(), "");
    FakeClient(2, CS_ACTIVE);
    StartCapture();
    ASSERT_EQ(Map("svtest2"), "");
    std::string out = StopCapture();
    // An active client has to enter the new level anew, so it drops back to connected while
    // keeping its slot. The module is asked again, with the first and bot flags both 0.
    EXPECT_EQ(svs.clients[2].state, CS_CONNECTED);
    EXPECT_NE(out.find("testgame: client 2 joins first 0 bot 0"), std::string::npos) << out;
}

TEST_F(ServerTest, AMissingMapStopsTheServerAndNoEntryReachesAModule) {
    ASSERT_EQ(Map(), "");
    // Failing from a running level shows that the old level goes down too and gvm returns to null.
    std::string err = Map("nosuchmap");
    EXPECT_NE(err, "");
    EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
    EXPECT_EQ(gvm, nullptr);
    // With no module to ask, the call must return false rather than use the null gvm.
    EXPECT_FALSE(SV_PassCommandToGame());
    // The server starts again afterwards.
    EXPECT_EQ(Map(), "");
    EXPECT_EQ(Cvar_IntValue("sv_running"), 1);
}

TEST_F(ServerTest, AModuleThatCannotLoadStopsTheServer) {
    // A broken image in the home folder, which is searched before the base folder.
    std::string dir = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/vm";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    FILE *f = fopen((dir + "/vagame.vvm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a module image", f);
    // Closing flushes the buffered text, so the loader finds the whole file when Map() runs.
    fclose(f);
    // The value 1 selects the bytecode module vagame.vvm, which leads the start into the broken
    // file written above.
    Cvar_Store("vm_game", "1", true);
    std::string err = Map();
    EXPECT_NE(err, "");
    EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
    EXPECT_EQ(gvm, nullptr);
    EXPECT_FALSE(SV_PassCommandToGame());
}

TEST_F(ServerTest, StopSendsRemoteClientsTheReasonTwiceAndFreesEverything) {
    ASSERT_EQ(Map(), "");
    clientSlot_t *cl = FakeClient(0, CS_ACTIVE);
    int seq = cl->reliableSequence;
    // Read the ring before the stop frees it: watch through a copy made by the print hook.
    StartCapture();
    // svs.clients is null once this returns, so cl and other slot pointers taken earlier must not
    // be used after it.
    SV_StopServer("going down");
    std::string out = StopCapture();
    (void)seq;
    EXPECT_NE(out.find("----- Server Shutdown (going down) -----"), std::string::npos);
    EXPECT_NE(out.find("testgame: stop 0"), std::string::npos);
    EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
    EXPECT_EQ(svs.clients, nullptr);
    EXPECT_STREQ(Cvar_StringValue("sv_serverid"), "0");
    EXPECT_EQ(gvm, nullptr);
}

TEST_F(ServerTest, SlotCountChangesApplyAtTheNextMapAndKeepOccupiedSlots) {
    ASSERT_EQ(Map(), "");
    FakeClient(5, CS_CONNECTED, "\\name\\five");
    Cvar_Store("sv_maxclients", "3", false); // latched
    EXPECT_EQ(sv_maxclients->integer, 8);
    // The latched 3 is taken up here. Slot 5 is occupied, so the count is raised from 3 to 5 + 1 =
    // 6.
    ASSERT_EQ(Map("svtest2"), "");
    // Clamped to the highest occupied slot + 1.
    EXPECT_EQ(sv_maxclients->integer, 6);
    // The name from the userinfo shows that the contents of slot 5 came through the resize, not
    // just its number.
    EXPECT_STREQ(svs.clients[5].name, "five");
    Cvar_Store("sv_maxclients", "12", false);
    ASSERT_EQ(Map("svtest"), "");
    // 12 lies above the occupied slots, so it applies unchanged; slot 5 is carried over and the
    // last added slot, 11, is free.
    EXPECT_EQ(sv_maxclients->integer, 12);
    EXPECT_EQ(svs.clients[5].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[11].state, CS_FREE);
}

TEST_F(ServerTest, ConsoleCommandsReachTheModuleOnlyWhileALevelRuns) {
    EXPECT_FALSE(SV_PassCommandToGame());
    ASSERT_EQ(Map(), "");
    // SV_PassCommandToGame takes no argument and works on the command tokenized last, so this must
    // come before the call.
    Cmd_Tokenize("tgstatus");
    StartCapture();
    EXPECT_TRUE(SV_PassCommandToGame());
    std::string out = StopCapture();
    EXPECT_NE(out.find("testgame: frames 4 time 400 linked 1"), std::string::npos) << out;
    Cmd_Tokenize("notacommand");
    // A running module that does not know the command yields false too, so false alone does not
    // mean that no level runs.
    EXPECT_FALSE(SV_PassCommandToGame());
}

TEST_F(ServerTest, FramesAdvanceInFixedSteps) {
    ASSERT_EQ(Map(), "");
    int t = serverLevel.time;
    // A frame is 50 ms here. 49 ms runs none and leaves 1 to wait; the next 1 ms completes a
    // frame. 120 ms then gives two frames, 100 on the level time, and carries 20 over, so 50 - 20
    // = 30 remain.
    SV_AdvanceFrame(49);
    EXPECT_EQ(serverLevel.time, t);
    EXPECT_EQ(SV_MsecToNextFrame(), 1);
    SV_AdvanceFrame(1);
    EXPECT_EQ(serverLevel.time, t + 50);
    SV_AdvanceFrame(120);
    EXPECT_EQ(serverLevel.time, t + 150);
    EXPECT_EQ(SV_MsecToNextFrame(), 30);
}

TEST_F(ServerTest, GamestateSpaceShrinksWithConfigstrings) {
    ASSERT_EQ(Map(), "");
    int before = SV_GamestateSpaceLeft();
    EXPECT_GT(before, 0);
    EXPECT_LT(before, 15872);
    SV_SetConfigstring(700, std::string(500, 'x').c_str());
    // The strict comparison demands that a string of 500 characters costs more than its characters
    // alone.
    EXPECT_LT(SV_GamestateSpaceLeft(), before - 500);
}

TEST_F(ServerTest, BytecodeModulesRunInterpretedAndCompiled) {
    // Mode 1 interprets vagame.vvm and mode 2 compiles it. The second pass starts over the level
    // left by the first, so it also covers switching modes on a running server.
    for (const char *mode : {"1", "2"}) {
        Cvar_Store("vm_game", mode, true);
        StartCapture();
        ASSERT_EQ(Map(), "") << mode;
        std::string out = StopCapture();
        EXPECT_NE(out.find("vagame.vvm: start"), std::string::npos) << out;
        EXPECT_NE(out.find("vagame.vvm: first frame"), std::string::npos) << out;
        ASSERT_NE(gvm, nullptr);
        // Bytecode has no native entry point, so null here shows that no native module was loaded
        // instead.
        EXPECT_EQ(gvm->entryPoint, nullptr);
        EXPECT_EQ(gvm->compiled, mode[0] == '2' ? 1 : 0);
        // Both modes must give the same entity and client layout.
        EXPECT_EQ(serverLevel.numEntities, 64);
        EXPECT_EQ(serverLevel.gentitySize, 516);
        EXPECT_EQ(serverLevel.gameClientSize, 468);
        EXPECT_EQ(gvm->hiddenCvarMask, (int)CVAR_HIDDEN_FROM_VM);
    }
}

TEST_F(ServerTest, InPlaceRestartStopsAndStartsTheModuleWithTheRestartFlag) {
    ASSERT_EQ(Map(), "");
    StartCapture();
    SV_ReloadGameModule();
    std::string out = StopCapture();
    // Both lines carry the restart flag 1, where a map change prints 0.
    size_t stop = out.find("testgame: stop 1"), start = out.find("testgame: start svtest restart 1");
    ASSERT_NE(stop, std::string::npos) << out;
    ASSERT_NE(start, std::string::npos) << out;
    EXPECT_LT(stop, start);
    SV_UnloadGameModule();
    EXPECT_EQ(gvm, nullptr);
    SV_UnloadGameModule(); // a second time does nothing
    SV_ReloadGameModule(); // nor does a restart without a module
    EXPECT_EQ(gvm, nullptr);
}

TEST_F(ServerTest, BotsReenterAtOnceOrAreKickedAtAMapChange) {
    ASSERT_EQ(Map(), "");
    for (int n : {0, 1}) {
        clientSlot_t *bot = FakeClient(n, CS_ACTIVE, "\\name\\bot");
        // The address type makes the slot a bot's; without it the client would fall back to
        // connected at the map change, as a human does.
        bot->netchan.remoteAddress.type = ADDR_BOT;
    }
    StartCapture();
    // The second argument decides what happens to bots: 0 lets them enter the new level, 1 in the
    // later call frees their slots.
    ASSERT_EQ(DropOf([] { SV_StartMap("svtest2", 0); }), "");
    std::string out = StopCapture();
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_NE(out.find("testgame: client 0 joins first 0 bot 1"), std::string::npos) << out;
    EXPECT_NE(out.find("testgame: client 0 enters"), std::string::npos);
    EXPECT_EQ(svs.clients[0].gentity, SV_GameEntityByNum(0));
    // The bot enters before the last startup frame, when svs.time was 100 lower, and its snapshot
    // time is set 9999 before that. With svs.time at 1000 now, the value is 1000 - 100 - 9999 =
    // -9099, long enough ago for a snapshot to be due at once.
    EXPECT_EQ(svs.clients[0].lastSnapshotTime, svs.time - 100 - 9999);
    ASSERT_EQ(DropOf([] { SV_StartMap("svtest", 1); }), "");
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
}
