// A running server whose files fail under it: out of file descriptors, the disk full and then free
// again. Each cause is named, the server keeps serving, and what recovered is not reported as lost.
#include <gtest/gtest.h>

#include "server_process.h"
#include "testclient.h"
#include "../e2e_disk.h"
#include "../../vt_textcount.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

int Count(const std::string &text, const std::string &part) { return (int)VT_CountOf(text, part); }

bool WaitLog(const serverProcess_t &sp, const std::string &text, size_t from = 0, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 20, usleep(20000))
        if (SP_Log(&sp).find(text, from) != std::string::npos)
            return true;
    return false;
}

std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Answers(const serverProcess_t &sp) {
    auto tc = std::make_unique<testClient_t>();
    return TC_Open(tc.get(), "127.0.0.1", sp.port) && !TC_Query(tc.get(), "getinfo x", 2000).empty();
}

} // namespace

// With no descriptor left a map change cannot find its map: the warning says why, once, and the
// server goes on with the map it has; with the limit back the same change works.
TEST(ServerFiles, RunningOutOfFileDescriptorsIsNamed) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Log(&sp);
    rlimit original{};
    ASSERT_EQ(prlimit(sp.pid, RLIMIT_NOFILE, nullptr, &original), 0);
    // Standard input, output and error stay open; no new descriptor can be had.
    rlimit exhausted = {3, original.rlim_max};
    ASSERT_EQ(prlimit(sp.pid, RLIMIT_NOFILE, &exhausted, nullptr), 0);
    size_t mark = SP_Log(&sp).size();
    SP_Type(&sp, "map svtest");
    SP_Type(&sp, "map svtest");
    SP_Type(&sp, "echo both tried");
    ASSERT_TRUE(WaitLog(sp, "both tried", mark)) << SP_Log(&sp).substr(mark);
    std::string tried = SP_Log(&sp).substr(mark);
    EXPECT_NE(tried.find("WARNING: out of file descriptors (Too many open files): the limit of 3 open files is "
                         "reached"),
              std::string::npos)
        << tried;
    EXPECT_NE(tried.find("ulimit -n"), std::string::npos) << tried;
    EXPECT_EQ(Count(tried, "out of file descriptors"), 1) << "said once, not at every open\n" << tried;
    EXPECT_TRUE(Answers(sp)) << "still serving the map it has";

    ASSERT_EQ(prlimit(sp.pid, RLIMIT_NOFILE, &original, nullptr), 0);
    mark = SP_Log(&sp).size();
    SP_Type(&sp, "map svtest");
    EXPECT_TRUE(WaitLog(sp, "Server: svtest", mark)) << SP_Log(&sp).substr(mark);
    EXPECT_TRUE(Answers(sp));
    SP_Stop(&sp);
}

// The log fails on a full disk and is written again once there is room: the quit does not report
// the failure it already reported and recovered from, and the log holds what came after.
TEST(ServerFiles, ALogThatRecoveredFromAFullDiskClosesWithoutAFailure) {
    smallDisk_t disk("vt-e2e-disk", "size=1m");
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): run as root to fill a disk";
    const std::string home = disk.root + "/home";
    std::filesystem::create_directories(home + "/vtmod");
    disk.Fill(0);
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "fs_homepath", home, "+set", "logfile", "2"})) << SP_Log(&sp);
    for (int i = 0; i < 20; i++)
        SP_Type(&sp, "echo filling the log " + std::to_string(i));
    ASSERT_TRUE(WaitLog(sp, "Writing vconsole.log failed (No space left on device)")) << SP_Log(&sp);
    disk.Free();
    SP_Type(&sp, "echo after the disk had room");
    ASSERT_TRUE(WaitLog(sp, "vconsole.log is written again")) << SP_Log(&sp);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("Couldn't finish writing vconsole.log"), std::string::npos) << log;
    EXPECT_NE(ReadAll(home + "/vtmod/vconsole.log").find("after the disk had room"), std::string::npos);
}

// A home on a read-only disk: every file the server cannot write says which and why, and it serves.
TEST(ServerFiles, AReadOnlyHomeSaysWhatCannotBeWrittenAndWhy) {
    smallDisk_t disk("vt-e2e-disk", "size=1m");
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): run as root to fill a disk";
    const std::string home = disk.root + "/home";
    std::filesystem::create_directories(home + "/vtmod");
    ASSERT_TRUE(disk.MakeReadOnly()) << strerror(errno);
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "fs_homepath", home, "+set", "logfile", "1"})) << SP_Log(&sp);
    SP_Type(&sp, "writeconfig mine");
    SP_Type(&sp, "echo tried");
    ASSERT_TRUE(WaitLog(sp, "\ntried")) << SP_Log(&sp);
    EXPECT_TRUE(Answers(sp));
    const std::string log = SP_Stop(&sp);
    for (const char *said : {"Opening vconsole.log failed: Read-only file system",
                             "can't open the log file botlib.log: Read-only file system",
                             "Couldn't write mine.cfg: Read-only file system"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
}
