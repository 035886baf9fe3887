// The dedicated server executable loads the test map and its game module, runs frames and changes maps.
#include <gtest/gtest.h>

#include "e2e_process.h"

#include <string>
#include <unistd.h>

namespace {
std::vector<std::string> ServerArgs(const char *vmGame) {
    std::string port = std::to_string(29000 + (getpid() % 500) * 2);
    return {"+set", "fs_basepath", SV_CONTENT_DIR, "+set", "dedicated", "1", "+set", "net_enabled", "1",
            "+set", "net_ip", "127.0.0.1", "+set", "net_port", port, "+set", "vm_game", vmGame,
            "+map", "svtest"};
}
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}
} // namespace

TEST(ServerProcess, NativeModuleRunsFramesAndSurvivesMapChanges) {
    e2eResult_t r = E2E_RunChunks(ServerArgs("0"), {"", "tgstatus\n", "map svtest2\n", "map svtest\n", "quit\n"},
                                  E2E_TempHome(), 400);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("testgame: start svtest restart 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("testgame: start svtest2 restart 0"), std::string::npos);
    EXPECT_EQ(Count(r.err, "testgame: stop 0"), 3u);
    // Frames went on between the typed lines: more than the four of the map start.
    size_t at = r.err.find("testgame: frames ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(r.err.substr(at + 17)), 4);
}

TEST(ServerProcess, BytecodeModuleInterpretedAndCompiled) {
    for (const char *mode : {"1", "2"}) {
        e2eResult_t r = E2E_RunChunks(ServerArgs(mode), {"", "map svtest2\n", "quit\n"}, E2E_TempHome(), 400);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Count(r.err, "vagame.vvm: start"), 2u) << mode << r.err;
        EXPECT_EQ(Count(r.err, "vagame.vvm: stop"), 2u) << mode;
        if (mode[0] == '2') {
            EXPECT_NE(r.err.find("compiled to"), std::string::npos);
        }
    }
}

TEST(ServerProcess, AMissingMapLeavesTheProcessRunning) {
    e2eResult_t r = E2E_RunChunks(ServerArgs("0"), {"", "map nosuchmap\n", "map svtest2\n", "quit\n"},
                                  E2E_TempHome(), 400);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("No map found matching 'nosuchmap'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("testgame: start svtest2 restart 0"), std::string::npos);
}
