// The real executable runs the test game module with bots enabled over two
// maps: the library is set up and torn down for each, and its log is written.
#include <gtest/gtest.h>

#include "e2e_process.h"
#include "../../vt_textcount.h"

#include <filesystem>
#include <string>

TEST(BotLibProcess, TwoMapsSetUpAndTearDownTheLibrary) {
    const std::string home = E2E_TempHome();
    const std::vector<std::string> args = {"+set", "fs_basepath", SV_CONTENT_DIR, "+set", "fs_homepath", home + "/home",
                                           "+set", "dedicated", "1", "+set", "net_enabled", "0", "+set", "vm_game",
                                           "0", "+set", "bot_enable", "1", "+map", "svtest"};
    e2eResult_t r = E2E_RunChunks(args, {"", "map svtest2\n", "quit\n"}, home, 400);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VT_CountOf(r.err, "testgame: botlib setup 0"), 2u) << r.err;
    EXPECT_EQ(VT_CountOf(r.err, "testgame: botlib shutdown 0"), 2u) << r.err;
    EXPECT_EQ(r.err.find("ERROR: AddressSanitizer"), std::string::npos);
    bool found = false;
    for (const auto &e : std::filesystem::recursive_directory_iterator(home + "/home"))
        found |= e.path().filename() == "botlib.log";
    EXPECT_TRUE(found);
    std::filesystem::remove_all(home);
}
