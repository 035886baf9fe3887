// The dedicated server while the wall clock is stepped under it (libfaketime): engine time goes on,
// joined clients stay, new ones join, and only the log's dates follow the step.
#include <gtest/gtest.h>

#include "server_process.h"
#include "testclient.h"
#include "../../vt_testfiles.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const char FAKETIME_LIBRARY[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Moves until the server's time has gone `ms` past `from`, for 10 s at the most.
bool PlayPast(testClient_t *tc, int from, int ms) {
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end && tc->serverTime < from + ms && tc->error.empty();) {
        TC_SendMove(tc, 1, 0, 0);
        TC_Pump(tc, 25);
    }
    return tc->serverTime >= from + ms;
}

// Seconds of the day of the log line holding `text`; -1 when there is none.
int StampOf(const std::string &log, const std::string &text) {
    std::smatch m;
    std::regex line("\\[\\d{4}-\\d\\d-\\d\\d (\\d\\d):(\\d\\d):(\\d\\d)\\] " + text);
    if (!std::regex_search(log, m, line))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

TEST(ServerClock, AStepBackOfTheWallClockNeitherFreezesTheServerNorCutsItsClients) {
    if (access(FAKETIME_LIBRARY, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed (scripts/deps installs it)";
    const std::string step = VT_TestTempDir("vt-clock") + "/offset";
    ASSERT_TRUE(VT_WriteFile(step, "+0\n"));
    // Only the wall clock is faked; the child reads the offset afresh at every call.
    setenv("LD_PRELOAD", FAKETIME_LIBRARY, 1);
    setenv("FAKETIME_TIMESTAMP_FILE", step.c_str(), 1);
    setenv("FAKETIME_NO_CACHE", "1", 1);
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    serverProcess_t sp;
    const bool up = SP_Start(&sp, "127.0.0.1", {"+set", "logfile", "2"});
    for (const char *name :
         {"LD_PRELOAD", "FAKETIME_TIMESTAMP_FILE", "FAKETIME_NO_CACHE", "FAKETIME_DONT_FAKE_MONOTONIC"})
        unsetenv(name);
    ASSERT_TRUE(up) << SP_Stop(&sp);

    auto first = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(first.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(first.get(), "\\name\\before\\rate\\90000")) << first->error << SP_Stop(&sp);
    ASSERT_TRUE(PlayPast(first.get(), first->serverTime, 500));
    SP_Type(&sp, "echo before the step");
    for (int end = SP_NowMs() + 10000; SP_NowMs() < end && SP_Log(&sp).find("before the step") == std::string::npos;)
        TC_Pump(first.get(), 25);

    ASSERT_TRUE(VT_WriteFile(step, "-600\n"));
    SP_Type(&sp, "echo after the step");
    const int stepped = first->serverTime;
    EXPECT_TRUE(PlayPast(first.get(), stepped, 2000)) << "the server's time stood still: " << first->serverTime;
    EXPECT_TRUE(first->error.empty()) << first->error;

    auto second = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(second.get(), "127.0.0.1", sp.port));
    EXPECT_TRUE(TC_Join(second.get(), "\\name\\after\\rate\\90000")) << second->error;
    EXPECT_GT(second->snapshots, 0);

    const std::string log = SP_Stop(&sp);
    const std::string text = VT_ReadFile(sp.home + "/vtmod/vconsole.log");
    const int before = StampOf(text, "before the step"), after = StampOf(text, "after the step");
    ASSERT_GE(before, 0) << text;
    ASSERT_GE(after, 0) << text;
    // The dates follow the wall clock (allowing for midnight in between).
    EXPECT_EQ(((before - after) % 86400 + 86400) % 86400 >= 590, true) << before << " " << after;
}

} // namespace
