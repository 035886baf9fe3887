// The test game module sets the bot library up and tears it down through the
// server's system calls, once per map, with its log under the home path.
#include "sv_fixture.h"

#include "botlib/bl_aas.h"
#include "botlib/bl_aas_reach.h"
#include "botlib/bl_ai_goal.h"
#include "botlib/bl_local.h"
#include "server/sv_services.h"
#include "vt_gameabi.h"
#include "../../vt_textcount.h"

#include <filesystem>

using namespace svtest;

TEST_F(ServerTest, TestGameSetsTheLibraryUpForEachMapAndLeavesNothingBehind) {
    ASSERT_EQ(BotMem_ZoneBlocks(), 0);
    StartCapture();
    ASSERT_EQ(Map("svtest"), "");
    EXPECT_TRUE(botLib.setUp);
    EXPECT_GT(BotMem_ZoneBlocks(), 0); // the variables the module set
    ASSERT_EQ(Map("svtest2"), "");
    EXPECT_TRUE(botLib.setUp);
    SV_StopServer("test over");
    const std::string out = StopCapture();
    EXPECT_EQ(VT_CountOf(out, "testgame: botlib setup 0\n"), 2u) << out;
    EXPECT_EQ(VT_CountOf(out, "testgame: botlib shutdown 0\n"), 2u);
    EXPECT_EQ(VT_CountOf(out, "------- BotLib Initialization -------\n"), 2u);
    EXPECT_EQ(VT_CountOf(out, "Opened log botlib.log\n"), 2u);
    EXPECT_EQ(out.find("^1Error"), std::string::npos) << out;
    EXPECT_FALSE(botLib.setUp);
    EXPECT_EQ(BotMem_ZoneBlocks(), 0);
    // The log sits in the game's folder under the home path.
    bool found = false;
    for (const auto &e : std::filesystem::recursive_directory_iterator(Cvar_StringValue("fs_homepath")))
        found |= e.path().filename() == "botlib.log" && e.file_size() == 0;
    EXPECT_TRUE(found);
}

TEST_F(ServerTest, WithBotsDisabledTheLibraryIsNotSetUp) {
    Cvar_Assign("bot_enable", "0");
    StartCapture();
    ASSERT_EQ(Map("svtest"), "");
    const std::string out = StopCapture();
    EXPECT_EQ(out.find("testgame: botlib"), std::string::npos) << out;
    EXPECT_FALSE(botLib.setUp);
}

// The library says "no pass entity" with -1: at map load for a suspended item (it traces down from the item
// to find its floor) and in play. Through the server's own import table that must mean none, not a drop.
TEST_F(ServerTest, TheLibrarysNoPassEntityReachesTheServerAsNone) {
    Cvar_Assign("tg_bot", "1");
    StartCapture();
    ASSERT_EQ(Map("botfloat"), "");
    const std::string out = StopCapture();
    EXPECT_NE(out.find("testgame: bot map load 0"), std::string::npos) << out;
    // The suspended item is kept: 24 above its floor at z 80, the trace down found the floor.
    botGoalRecord_t goal{};
    ASSERT_GE(sv_botExports->BotLevelItemGoal(-1, (void *)"Health", &goal), 0) << out;
    EXPECT_EQ(goal.area, 8);

    // A box of the native module's array in the course's open space, hit from above with no pass entity.
    gameEntity_t *e = SV_GameEntityByNum(110);
    memset(e, 0, sizeof(*e));
    e->s.number = 110;
    for (int i = 0; i < 3; i++) {
        e->srv.boxMins[i] = -8;
        e->srv.boxMaxs[i] = 8;
    }
    const float3_t at = {352, 96, 112};
    memcpy(e->srv.linkOrigin, at, sizeof(at));
    e->srv.contentFlags = 1;
    e->srv.ownerEntity = ENTITYNUM_NONE;
    SV_LinkEntityIntoSectors(e);
    const float start[3] = {352, 96, 140}, end[3] = {352, 96, 60}, zero[3] = {0, 0, 0};
    constexpr int solidOrBody = 1 | CONTENTS_TEMP_BODY;
    for (int none : {-1, -1000, 1024}) {
        const botTraceResult_t t = AAS_BoxTrace(start, zero, zero, end, none, solidOrBody);
        EXPECT_EQ(t.entityNum, 110) << none;
        EXPECT_NEAR(t.endPos[2], 120, 0.2) << none; // the box top, less the surface epsilon
    }
    // Passing the box itself lets the trace fall to the floor at z 80.
    const botTraceResult_t t = AAS_BoxTrace(start, zero, zero, end, 110, solidOrBody);
    EXPECT_EQ(t.entityNum, ENTITYNUM_WORLD);
    EXPECT_NEAR(t.endPos[2], 80, 0.2);
    SV_UnlinkEntity(e);
}

// While the library computes the map's links the game would drop "addbot" unseen: the server says that
// the bot waits, holds the line, and passes it to the game once the library is done.
TEST_F(ServerTest, AddbotWaitsForTheReachabilityComputationAndThenJoins) {
    Cvar_Assign("tg_bot", "1");
    AAS_SetReachStepRuleForTests(1, 1); // steps of one per-mille: the computation spans many frames
    ASSERT_EQ(Map("botwalk"), "");
    ASSERT_TRUE(BotLib_WorldComputing());
    StartCapture();
    Cmd_RunLine("addbot sarge 3");
    Cmd_RunLine("addbot anarki");
    std::string out = StopCapture();
    EXPECT_EQ(VT_CountOf(out, "bot library is still computing reachabilities; the bot joins when it is done\n"),
              2u)
        << out;
    EXPECT_EQ(out.find("testgame: addbot"), std::string::npos) << out;
    StartCapture();
    for (int i = 0; i < 5000 && BotLib_WorldComputing(); i++)
        SV_AdvanceFrame(100);
    ASSERT_FALSE(BotLib_WorldComputing());
    EXPECT_TRUE(AAS_WorldReady());
    for (int i = 0; i < 3; i++) {
        SV_AdvanceFrame(100);
        Cbuf_Run();
    }
    out = StopCapture();
    AAS_SetReachStepRuleForTests(0, 0);
    EXPECT_EQ(VT_CountOf(out, "testgame: addbot sarge\n"), 1u) << out;
    EXPECT_EQ(VT_CountOf(out, "testgame: addbot anarki\n"), 1u) << out;
    // Once the library is ready the command goes straight through.
    StartCapture();
    Cmd_RunLine("addbot doom");
    out = StopCapture();
    EXPECT_EQ(out, "testgame: addbot doom\n");
}
