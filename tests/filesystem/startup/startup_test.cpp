// The executable starting from real configuration files under a temporary
// base and home path: packages and folders, and the scripts they hold.
#include "fs_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fs_test;

namespace {

// Runs the built program in a child process on files written under temporary roots, and judges it
// by its exit status and printed text. RunProgram writes the console commands to a file, starts
// the program with that file as its input, waits for it and returns both results. The status is
// kept as waitpid gives it, so WIFEXITED must hold before WEXITSTATUS means anything.
struct RunResult {
    int status = -1;
    std::string output;
};

// Runs the program with args, feeding input on standard input; standard
// output and error are gathered in one file.
RunResult RunProgram(const std::vector<std::string> &args, const std::string &input, const std::string &dir) {
    const char *bin = getenv("VT_BINARY_DIR");
    std::string exe = std::string(bin ? bin : VT_BINARY_DIR) + "/vantor";
    std::string in = dir + "/stdin.txt", out = dir + "/out.txt";
    WriteText(in, input);
    pid_t pid = fork();
    if (pid == 0) {
        // Files take the place of pipes, so neither side can block on a full one. Both outputs
        // share one open file and its position, so neither overwrites the other.
        int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(o, 2);
        setenv("HOME", dir.c_str(), 1);
        // The alarm outlives execv, so a program that hangs is ended by a signal and fails the
        // WIFEXITED check.
        alarm(60);
        // The pointers lead into exe, args and the local strings, which must live until execv.
        std::vector<char *> argv{exe.data()};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        std::string set = "+set", name = "net_enabled", off = "0"; // no socket: it needs none
        argv.insert(argv.end(), {set.data(), name.data(), off.data()});
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    RunResult r;
    waitpid(pid, &r.status, 0);
    r.output = ReadText(out);
    return r;
}

class StartupTest : public FsTest {};

TEST_F(StartupTest, TheProgramStartsFromTheScriptsOfItsRoots) {
    WriteText(base + "/vtmod/default.cfg", "seta e2e_default \"from default\"\n");
    WriteText(home + "/vtmod/autoexec.cfg", "seta e2e_autoexec 2\n");
    // Each source sets a variable of its own, so the output shows which scripts ran.
    Pak("vtmod/pak0.pkv", {{"scripts/extra.cfg", "seta e2e_pak packaged\n", 8}, {"autoexec.cfg", "seta e2e_bad 1\n", 0}});
    RunResult r = RunProgram({"+set", "dedicated", "1", "+set", "fs_basepath", base, "+set", "fs_homepath", home},
                             "exec scripts/extra.cfg\ne2e_default\ne2e_autoexec\ne2e_pak\ne2e_bad\npath\nquit\n", root);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
    EXPECT_NE(r.output.find("----- FS_Startup -----"), std::string::npos) << r.output;
    // The package was written with two entries, yet 1 is the count expected here.
    EXPECT_NE(r.output.find(base + "/vtmod/pak0.pkv (1 files)"), std::string::npos) << r.output;
    for (const char *shown : {"\"e2e_default\" is:\"from default", "\"e2e_autoexec\" is:\"2", "\"e2e_pak\" is:\"packaged"})
        EXPECT_NE(r.output.find(shown), std::string::npos) << shown << "\n" << r.output;
    EXPECT_EQ(r.output.find("\"e2e_bad\" is:"), std::string::npos) << r.output; // a package's autoexec never runs
    EXPECT_NE(r.output.find("execing autoexec.cfg"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(home + "/pkvcache.dat"));
}

TEST_F(StartupTest, WithoutDefaultsTheProgramStopsWithAClearError) {
    std::filesystem::remove(base + "/vtmod/default.cfg");
    RunResult r = RunProgram({"+set", "dedicated", "1", "+set", "fs_basepath", base, "+set", "fs_homepath", home},
                             "quit\n", root);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    // Status 1 is an orderly stop, not a crash.
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.output.find("Couldn't load default.cfg"), std::string::npos) << r.output;
}

} // namespace
