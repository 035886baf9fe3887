// A bot played by the native test game module through the bot library on a generated course: it steps
// up, drops off a ledge, jumps a pit and touches the health item, on the real dedicated server.
#include <gtest/gtest.h>

#include "server_process.h"

#include <string>
#include <unistd.h>

namespace {

bool WaitFor(serverProcess_t *sp, const std::string &text, int ms) {
    const int end = SP_NowMs() + ms;
    while (SP_NowMs() < end) {
        if (SP_Log(sp).find(text) != std::string::npos)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

TEST(ServerBot, WalksStepsDropsAndJumpsToTheItem) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "bot_enable", "1", "+set", "tg_bot", "1"})) << SP_Stop(&sp);
    SP_Type(&sp, "map botwalk");
    const bool touched = WaitFor(&sp, "testgame: bot touches goal", 90000);
    const std::string log = SP_Stop(&sp);
    ASSERT_TRUE(touched) << log;
    EXPECT_NE(log.find("testgame: bot map load 0"), std::string::npos);
    // The route: walk, the step up is walked, a drop off the ledge, a jump over the pit, then a walk.
    const size_t walk = log.find("testgame: bot travel 2 failure 0");
    const size_t drop = log.find("testgame: bot travel 7 failure 0", walk);
    const size_t jump = log.find("testgame: bot travel 5 failure 0", drop);
    ASSERT_NE(walk, std::string::npos) << log;
    ASSERT_NE(drop, std::string::npos) << log;
    ASSERT_NE(jump, std::string::npos) << log;
    // The drop starts on the upper floor, 16 above the start: the bot stepped up to it.
    EXPECT_NE(log.find(" 96 160\n", drop), std::string::npos) << log;
    EXPECT_NE(log.find("testgame: bot travel 2 failure 0", jump), std::string::npos) << log;
    EXPECT_EQ(log.find("failure 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

// Two bots from one start on the course: each keeps its own move state and reaches the item.
TEST(ServerBot, TwoBotsEachReachTheItem) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "bot_enable", "1", "+set", "tg_bot", "1", "+set", "tg_bots", "2"}))
        << SP_Stop(&sp);
    SP_Type(&sp, "map botwalk");
    bool both = false;
    for (const int end = SP_NowMs() + 90000; !both && SP_NowMs() < end; usleep(50 * 1000)) {
        const std::string log = SP_Log(&sp);
        const size_t first = log.find("testgame: bot touches goal");
        both = first != std::string::npos && log.find("testgame: bot touches goal", first + 1) != std::string::npos;
    }
    const std::string log = SP_Stop(&sp);
    ASSERT_TRUE(both) << log;
    EXPECT_NE(log.find("testgame: bot client 0 at 96 96 144"), std::string::npos) << log;
    EXPECT_NE(log.find("testgame: bot client 1 at 96 96 144"), std::string::npos) << log;
    EXPECT_EQ(log.find("testgame: bot client 2 "), std::string::npos) << log;
    EXPECT_EQ(log.find("failure 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

} // namespace
