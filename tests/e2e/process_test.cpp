// The executable as a new user meets it: version, quit, fatal errors, log file.
#include <gtest/gtest.h>

#include "e2e_process.h"
#include "../vt_testfiles.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

TEST(Process, VersionOptionPrintsTheBannerAndExits) {
    for (const char *opt : {"--version", "-v"}) {
        e2eResult_t r = E2E_Run({opt}, "", E2E_TempHome());
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_NE(r.out.find("[Sep 11 2023 20:22:51]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("local install: " + E2E_Executable()), std::string::npos) << r.out;
    }
}

TEST(Process, TypedQuitEndsADedicatedServerWithStatusZero) {
    e2eResult_t r = E2E_Run({"+set", "dedicated", "1"}, "echo hello from stdin\nquit\n", E2E_TempHome());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--- Common Initialization Complete ---"), std::string::npos);
    EXPECT_NE(r.err.find("hello from stdin"), std::string::npos);
}

TEST(Process, FatalErrorExitsWithStatusOneAndItsMessage) {
    e2eResult_t r = E2E_Run({"+set", "dedicated", "1", "+set", "developer", "1", "+error"}, "", E2E_TempHome());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Sys_Error: Testing fatal error"), std::string::npos) << r.err;
}

TEST(Process, DropErrorLeavesTheServerRunning) {
    // Input typed after the error: what was queued behind it is lost by design,
    // so on a slow machine the first lines may arrive too early and be lost too.
    const std::string typed = "echo still here\nquit\n";
    e2eResult_t r = E2E_RunChunks({"+set", "dedicated", "1", "+set", "developer", "1", "+error drop"},
                                  {"", typed, typed, typed, typed, typed}, E2E_TempHome(), 1000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR: Testing drop error"), std::string::npos);
    EXPECT_NE(r.err.find("still here"), std::string::npos);
}

TEST(Process, LogFileAppearsUnderTheHomePathWithItsHeader) {
    std::string home = E2E_TempHome();
    e2eResult_t r = E2E_Run({"+set", "dedicated", "1", "+set", "logfile", "2"},
                            "echo logged line\necho ^1coloured ^7words\nquit\n", home);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = VT_ReadFile(home + "/.vta/vtmod/vconsole.log");
    ASSERT_FALSE(text.empty());
    // Each line begins with the local time; no colour code reaches the file.
    const std::regex header("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] logfile opened on ");
    EXPECT_TRUE(std::regex_search(text, header)) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n\\[[-0-9 :]{19}\\] logged line\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n\\[[-0-9 :]{19}\\] coloured words\n"))) << text;
}

TEST(Process, PipedInputLinesArriveWhole) {
    // A long line split across writes, and a last line without a line break.
    std::string longWord(400, 'w');
    e2eResult_t r = E2E_RunChunks({"+set", "dedicated", "1"},
                                  {"echo " + longWord.substr(0, 150), longWord.substr(150) + "\necho /tail\n",
                                   "quit"},
                                  E2E_TempHome(), 200);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(longWord + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("/tail"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
#define VT_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_TEST_LEAK_CHECK 1
#endif
#endif

// In a sanitizer build the leak check runs when the program quits cleanly, though it ends without running
// the exit handlers; its verbose mode names the threads it looks through.
TEST(Process, ACleanQuitRunsTheLeakCheck) {
#ifndef VT_TEST_LEAK_CHECK
    GTEST_SKIP() << "not a sanitizer build";
#else
    const char *saved = getenv("LSAN_OPTIONS");
    std::string kept = saved ? saved : "";
    setenv("LSAN_OPTIONS", "verbosity=1:log_threads=1", 1);
    e2eResult_t r = E2E_Run({"+set", "dedicated", "1", "+set", "net_enabled", "0"}, "quit\n", E2E_TempHome());
    if (saved)
        setenv("LSAN_OPTIONS", kept.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Processing thread"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << r.err;
#endif
}
