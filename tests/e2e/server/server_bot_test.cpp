// A bot played by the test game module through the bot library on a generated course: it steps up, drops
// off a ledge, jumps a pit and touches the health item, on the real dedicated server. The course is run by
// the native module and by the bytecode one, interpreted and compiled.
#include <gtest/gtest.h>

#include "server_process.h"

#include <ostream>
#include <string>
#include <vector>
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

// A form of the test game: the vm_game value that loads it, what the engine says on loading it and the
// prefix of its messages.
struct botModule_t {
    const char *name;
    const char *vmGame;
    const char *loaded;
    const char *prefix;
};

void PrintTo(const botModule_t &m, std::ostream *os) { *os << m.name; }

class ServerBotCourse : public testing::TestWithParam<botModule_t> {};

TEST_P(ServerBotCourse, WalksStepsDropsAndJumpsToTheItem) {
    const botModule_t &m = GetParam();
    const std::string p = m.prefix;
    serverProcess_t sp;
    // A later "+set" wins over the native module the runner sets first.
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1",
                         {"+set", "vm_game", m.vmGame, "+set", "bot_enable", "1", "+set", "tg_bot", "1"}))
        << SP_Stop(&sp);
    SP_Type(&sp, "map botwalk");
    const bool touched = WaitFor(&sp, p + "bot touches goal", 90000);
    const std::string log = SP_Stop(&sp);
    ASSERT_TRUE(touched) << log;
    EXPECT_NE(log.find(m.loaded), std::string::npos) << log;
    EXPECT_EQ(log.find("compiled to") != std::string::npos, m.vmGame[0] == '2') << log;
    EXPECT_NE(log.find(p + "botlib setup 0"), std::string::npos) << log;
    EXPECT_NE(log.find(p + "bot map load 0"), std::string::npos) << log;
    EXPECT_NE(log.find(p + "bot client 0 at 96 96 144"), std::string::npos) << log;
    EXPECT_NE(log.find(p + "bot goal 1 area "), std::string::npos) << log;
    // The route: walk, the step up is walked, a drop off the ledge, a jump over the pit, then a walk.
    const size_t walk = log.find(p + "bot travel 2 failure 0");
    const size_t drop = log.find(p + "bot travel 7 failure 0", walk);
    const size_t jump = log.find(p + "bot travel 5 failure 0", drop);
    ASSERT_NE(walk, std::string::npos) << log;
    ASSERT_NE(drop, std::string::npos) << log;
    ASSERT_NE(jump, std::string::npos) << log;
    // The drop starts on the upper floor, 16 above the start: the bot stepped up to it.
    EXPECT_NE(log.find(" 96 160\n", drop), std::string::npos) << log;
    EXPECT_NE(log.find(p + "bot travel 2 failure 0", jump), std::string::npos) << log;
    EXPECT_EQ(log.find("failure 1"), std::string::npos) << log;
    // The stop entry shuts the library down.
    EXPECT_NE(log.find(p + "botlib shutdown 0", jump), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modules, ServerBotCourse,
                         testing::Values(
                             botModule_t{"Native", "0", "VM_LoadDll(vagame) succeeded!", "testgame: "},
                             botModule_t{"Interpreted", "1", "Loading vm file vm/vagame.vvm", "vagame.vvm: "},
                             botModule_t{"Compiled", "2", "VM file vagame compiled to", "vagame.vvm: "}),
                         [](const testing::TestParamInfo<botModule_t> &info) { return info.param.name; });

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

// Maps whose area files have the shapes real content ships, each played to its health item by the native
// test game: where the bot starts, what its goal must be, and whether the file's own links are used.
struct realShape_t {
    const char *name;
    const char *map;
    const char *start[3];
    const char *goal;   // the goal line's area and, for the suspended item, its kept origin
    bool fileLinks;     // links and clusters from the file, none computed
};

void PrintTo(const realShape_t &r, std::ostream *os) { *os << r.name; }

class ServerBotRealShape : public testing::TestWithParam<realShape_t> {};

TEST_P(ServerBotRealShape, LoadsAndTheBotReachesTheItem) {
    const realShape_t &r = GetParam();
    std::vector<std::string> args = {"+set", "bot_enable", "1", "+set", "tg_bot", "1", "+set", "tg_bot_x", r.start[0],
                                     "+set", "tg_bot_y", r.start[1], "+set", "tg_bot_z", r.start[2]};
    if (r.fileLinks)
        args.insert(args.end(), {"+set", "tg_bot_filelinks", "1"});
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", args)) << SP_Stop(&sp);
    SP_Type(&sp, std::string("map ") + r.map);
    const bool touched = WaitFor(&sp, "testgame: bot touches goal", 90000);
    const std::string log = SP_Stop(&sp);
    ASSERT_TRUE(touched) << log;
    EXPECT_NE(log.find("testgame: bot map load 0"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("testgame: bot goal 1 area ") + r.goal), std::string::npos) << log;
    EXPECT_EQ(log.find("calculating reachability") == std::string::npos, r.fileLinks) << log;
    EXPECT_EQ(log.find("pass entity"), std::string::npos) << log;
    EXPECT_EQ(log.find("out of range"), std::string::npos) << log;
    EXPECT_EQ(log.find("stack overflow"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ServerBotRealShape,
    testing::Values(
        // The course's item floats 24 above its floor at z 80, in area 8; the library traces down from it with
        // no pass entity at map load and keeps it, its goal on the floor.
        realShape_t{"SuspendedItem", "botfloat", {"96", "96", "144"}, "8 at 608 96 80", false},
        // Eight corridor cells, areas 1 to 8; the item stands in the last.
        realShape_t{"NoGeometry", "botbare", {"96", "96", "16"}, "8 at 544 96 ", true},
        // 270 cells in a row under 269 chained nodes; the item in cell 268 is area 269.
        realShape_t{"DeepTree", "botdeep", {"16800", "32", "0"}, "269 at 17184 32 ", false}),
    [](const testing::TestParamInfo<realShape_t> &info) { return info.param.name; });

} // namespace
