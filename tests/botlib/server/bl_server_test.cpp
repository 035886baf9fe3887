// The test game module sets the bot library up and tears it down through the
// server's system calls, once per map, with its log under the home path.
#include "sv_fixture.h"

#include "botlib/bl_local.h"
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
