// The cinematics a client plays when it starts with nothing to do: the studio logo, then once the introduction.
#include "client_process.h"
#include "roqwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../../vt_testfiles.h"

namespace {

// One start of the client: `extra` goes on its command line after the test's own arguments, and
// each flag says whether that movie must play exactly once or not at all.
struct startupCase_t {
    const char *what;
    std::vector<std::string> extra;
    bool logo, intro;
};

const startupCase_t startupCases[] = {
    {"a first start plays the logo, then the introduction", {}, true, true},
    {"the introduction plays once", {"+set", "com_introplayed", "1"}, true, false},
    {"the logo can be skipped", {"+set", "com_skipKrellLogo", "1", "+set", "com_introplayed", "1"}, false, false},
    {"a command on the command line plays neither", {"+echo", "started"}, false, false},
};

// The search resumes one character past the start of each match, so "aa" counts twice in "aaa".
bool CountIs(const std::string &out, const std::string &text, size_t count) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        n++;
    return n == count;
}

TEST(ClientStartup, PlaysTheStartupCinematicsAsTheSettingsSay) {
    for (const startupCase_t &c : startupCases) {
        SCOPED_TRACE(c.what);
        clientProcess_t cp;
        // A new home for each case keeps whatever one client writes there from changing what the
        // next one plays.
        cp.home = VT_TestTempDir("vt-e2e-cin");
        ASSERT_FALSE(cp.home.empty());
        std::string video = cp.home + "/vtmod/video";
        mkdir((cp.home + "/vtmod").c_str(), 0755);
        mkdir(video.c_str(), 0755);
        // Both names get the same short movie, so only the file name in the "playing" line tells
        // the two apart.
        roqw::Movie movie = roqw::Demo(32, 16, 3);
        ASSERT_TRUE(VT_WriteFile(video + "/krelllogo.RoQ", movie.bytes));
        ASSERT_TRUE(VT_WriteFile(video + "/intro.RoQ", movie.bytes));
        std::vector<std::string> extra = {"+set", "r_headless", "1"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(CP_Start(&cp, extra));
        // The client is up once its own console answers (echo joins its words with one blank, unlike the
        // typed line).
        ASSERT_TRUE(CP_WaitFor(&cp, "Started tty console", 30000)) << CP_Stop(&cp);
        CP_Type(&cp, "echo console  ready");
        ASSERT_TRUE(CP_WaitFor(&cp, "console ready", 30000)) << CP_Stop(&cp);
        if (c.logo) {
            EXPECT_TRUE(CP_WaitFor(&cp, "playing video/krelllogo.RoQ", 20000)) << cp.out;
        }
        if (c.intro) {
            EXPECT_TRUE(CP_WaitFor(&cp, "playing video/intro.RoQ", 20000)) << cp.out;
        }
        if (c.logo || c.intro) {
            // With both movies expected, the logo's own "finished cinematic" comes before the
            // introduction starts. Searching from the last "playing" line makes the wait end with
            // the introduction, not with the logo.
            size_t last = cp.out.rfind("playing video/");
            EXPECT_TRUE(CP_WaitFor(&cp, "finished cinematic", 20000, last)) << cp.out;
        }
        std::string out = CP_Stop(&cp);
        // The waits above only show that an expected movie began. The counts over the whole output
        // also catch one played twice, or played when its flag is false.
        EXPECT_TRUE(CountIs(out, "playing video/krelllogo.RoQ", c.logo ? 1 : 0)) << out;
        EXPECT_TRUE(CountIs(out, "playing video/intro.RoQ", c.intro ? 1 : 0)) << out;
    }
}

} // namespace
