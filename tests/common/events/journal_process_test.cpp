// The executable records typed lines into the journal and replays them
// without any input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include "../../vt_tempdir.h"

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the engine with HOME set; standard input comes from inputFile.
int RunEngine(const std::string &home, const std::string &args, const std::string &inputFile,
              const std::string &errFile) {
    std::string exe = std::string(VT_BINARY_DIR) + "/vantor";
    std::string command = "HOME='" + home + "' timeout 30 '" + exe + "' " + args + " <'" + inputFile + "' 2>'" +
                          errFile + "' >/dev/null";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(JournalProcess, TypedLinesReplayWithoutInput) {
    std::string home = VT_TestTempDir("vt-journal");
    ASSERT_NE(home, "");
    std::ofstream(home + "/typed.txt") << "echo typed line one\necho typed line two\nquit\n";
    std::ofstream(home + "/empty.txt");

    // No sockets: their port search depends on what else runs at the time.
    const std::string args = "+set dedicated 1 +set net_enabled 0 +set journal ";
    ASSERT_EQ(RunEngine(home, args + "1", home + "/typed.txt", home + "/record.txt"), 0);
    ASSERT_TRUE(std::filesystem::exists(home + "/.vta/vtmod/journal.dat"));
    ASSERT_EQ(RunEngine(home, args + "2", home + "/empty.txt", home + "/replay.txt"), 0);

    std::string recorded = ReadAll(home + "/record.txt"), replayed = ReadAll(home + "/replay.txt");
    EXPECT_NE(recorded.find("Journaling events\n"), std::string::npos);
    EXPECT_NE(replayed.find("Replaying journaled events\n"), std::string::npos);
    for (const char *line : {"typed line one\n", "typed line two\n"})
        EXPECT_NE(replayed.find(line), std::string::npos) << replayed;
    // Everything after start-up is printed the same way.
    const std::string mark = "--- Common Initialization Complete ---";
    ASSERT_NE(recorded.find(mark), std::string::npos);
    EXPECT_EQ(replayed.substr(replayed.find(mark)), recorded.substr(recorded.find(mark)));
}
