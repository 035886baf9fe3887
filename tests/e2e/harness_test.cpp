// The harness's own rules: a test reads and writes only in its own temporary folders (and reads our
// fixtures), runs the program with a HOME of its own, and takes ports nobody holds.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "e2e_process.h"
#include "../vt_ports.h"
#include "../vt_testfiles.h"

#include <string>
#include <unistd.h>

namespace {

// Refusals show up as test failures, so EXPECT_NONFATAL_FAILURE catches each expected one and
// checks its text.
TEST(Harness, FilesOutsideTheTestsFoldersAreRefusedAndItsOwnAreNot) {
    const std::string mine = VT_TestTempDir("vt-harness");
    ASSERT_FALSE(mine.empty());
    const std::string gone; // a folder whose owner cleared it
    // The refused paths each try a different way out: an empty folder name that leaves a path at
    // the root, a "..", a sibling that merely shares the folder's name as a prefix, a relative
    // path, and a folder in the temporary root that the test never made. README.md may be read but
    // not written.
    const struct {
        std::string path;
        bool readable, writable;
    } cases[] = {
        {mine + "/kept.txt", true, true},
        {mine + "/./kept.txt", true, true},
        {std::string(VT_SOURCE_DIR) + "/README.md", true, false},
        {gone + "/vtmod/vtconfig.cfg", false, false},
        {mine + "/../elsewhere.txt", false, false},
        {mine + "-twin/kept.txt", false, false},
        {"relative.txt", false, false},
        {VT_TempRoot() + "/vt-harness-not-made", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The write comes first, so kept.txt exists by the time it is read back.
        if (c.writable) {
            EXPECT_TRUE(VT_WriteFile(c.path, "bytes"));
            EXPECT_EQ(VT_ReadFile(c.path), "bytes");
        } else {
            EXPECT_NONFATAL_FAILURE(VT_WriteFile(c.path, "bytes"), "a test wrote outside its temporary folders");
        }
        // Needs no check around it: a wrongful refusal would fail the test by itself.
        if (c.readable)
            VT_ReadFile(c.path);
        else
            EXPECT_NONFATAL_FAILURE(VT_ReadFile(c.path), "a test read outside its temporary folders");
    }
    // Looks at the disk directly, since a reported refusal alone would not prove that no file was
    // made.
    EXPECT_NE(access((mine + "/../elsewhere.txt").c_str(), F_OK), 0) << "nothing was written outside";
}

TEST(Harness, TheProgramRunsOnlyUnderAHomeOfTheTest) {
    // The temporary root exists but is not this test's own folder, so it is refused; a HOME that
    // does not exist would pass.
    EXPECT_NONFATAL_FAILURE(E2E_Run({"-v"}, "", VT_TempRoot()), "HOME for the program outside");
    // HOME is acceptable here, so the refusal must come from the fs_homepath argument.
    EXPECT_NONFATAL_FAILURE(E2E_Run({"+set", "fs_homepath", "/vtmod-home"}, "quit\n", E2E_TempHome()),
                            "a home path for the program outside");
    e2eResult_t r = E2E_Run({"-v"}, "", E2E_TempHome());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Harness, AFreeRunOfPortsCanBeBoundOnBothLoopbackAddresses) {
    const int base = VT_FreeUdpPorts(3, true);
    ASSERT_GT(base, 0);
    // Binds base, base + 1 and base + 2 in turn, closing each socket that was opened.
    for (int i = 0; i < 3; i++) {
        int s = vt_ports_detail::Bind(false, base + i);
        EXPECT_GE(s, 0) << base + i;
        if (s >= 0)
            close(s);
    }
}

} // namespace
