// Shared set-up for the command and cvar tests: a fresh store, the commands,
// an empty buffer, and every printed line captured.
#pragma once

#include "common/common.h"

#include "filesystem/fs_public.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <string>
#include <vector>
#include "../../vt_engine_fixture.h"
#include "../../vt_tempdir.h"

namespace cmd_test {

using vt_test::Captured;
using vt_test::RedirectBuffer;
using vt_test::TakeOutput;
constexpr auto FlushCapture = vt_test::CaptureFlush;
inline void Recapture() { vt_test::StartCapture(); }

// Lines seen by the "rec" command: its tokens after the command word.
inline std::vector<std::string> &Recorded() {
    static std::vector<std::string> lines;
    return lines;
}

inline void Rec_f() { Recorded().push_back(Cmd_JoinArgs(1)); }

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Z_StartupSmall();
        Cvar_Startup();
        Cbuf_Reset();
        Cmd_Startup();
        Cmd_AddCommand("rec", Rec_f);
        Recorded().clear();
        Captured().clear();
        Recapture();
    }
    void TearDown() override { Com_RedirectStop(); }

    // Runs text through the buffer as the frame would.
    static void Run(const std::string &text) {
        Cbuf_AddText(text.c_str());
        Cbuf_Run();
    }
};

// The console with a file system over a home folder of our own.
class HomeFolderTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        home = VT_TestTempDir("vt_cmd");
        ASSERT_NE(home, "");
        std::filesystem::create_directories(home + "/vtmod");
        WriteFile("default.cfg", "// test defaults\n");
        Cvar_Assign("fs_homepath", home.c_str());
        Cvar_Assign("fs_basepath", home.c_str());
        FS_FirstStartup();
        TakeOutput();
    }
    void TearDown() override {
        ConsoleTest::TearDown();
        std::filesystem::remove_all(home);
    }
    void WriteFile(const std::string &name, const std::string &text) {
        std::ofstream(home + "/vtmod/" + name, std::ios::binary) << text;
    }
    std::string ReadFile(const std::string &name) {
        std::ifstream in(home + "/vtmod/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string home;
};

} // namespace cmd_test
