// Unix process services: clock, randomness, listings, paths, libraries, banner.
#include "../shell/shell_fixture.h"

#include "platform/sys_public.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Parent folders come first because an output stream does not create them. The stream is a
// temporary that closes at the end of its statement, so the whole body is written before a caller
// queries or opens the file.
void Touch(const std::string &path, const std::string &body = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << body;
}

} // namespace

TEST(Clock, StartsWithinItsFirstSecondAndAdvances) {
    int first = Sys_ClockMsec();
    EXPECT_GE(first, 0);
    // This bound holds only while the clock has counted less than a second, so it also depends on
    // what ran earlier in the same process.
    EXPECT_LT(first, 1000);
    usleep(250 * 1000);
    int later = Sys_ClockMsec();
    // The lower bound is one millisecond under the 250 slept. The upper one is wide because usleep
    // may overrun on a busy machine.
    EXPECT_GE(Com_TimeDiff(later, first), 249);
    EXPECT_LT(Com_TimeDiff(later, first), 5000);
}

TEST(Random, FillsEveryByteAndRefusesNonsense) {
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_TRUE(Sys_FillRandom(a, sizeof(a)));
    ASSERT_TRUE(Sys_FillRandom(b, sizeof(b)));
    // Both buffers start as zeros, so a call that reported success without writing would leave
    // them equal. Two random 64-byte fills match by chance once in 2^512.
    EXPECT_NE(0, memcmp(a, b, sizeof(a)));
    // A length of zero succeeds with nothing to fill, while a negative length or a null buffer
    // with a positive length is refused.
    EXPECT_TRUE(Sys_FillRandom(a, 0));
    EXPECT_FALSE(Sys_FillRandom(a, -1));
    EXPECT_FALSE(Sys_FillRandom(nullptr, 4));
}

TEST(Files, StatMkdirAndOpen) {
    std::string root = VT_MakeTempDir();
    Touch(root + "/f.bin", std::string(1234, 'z'));
    int64_t size = -1, modTime = -1, changeTime = -1;
    ASSERT_TRUE(Sys_QueryFileInfo((root + "/f.bin").c_str(), &size, &modTime, &changeTime));
    EXPECT_EQ(size, 1234);
    EXPECT_GT(modTime, 1600000000);
    EXPECT_GT(changeTime, 1600000000);
    // The three outputs still hold the values of f.bin here, so the zeros below show that a failed
    // query clears them.
    EXPECT_FALSE(Sys_QueryFileInfo((root + "/none").c_str(), &size, &modTime, &changeTime));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(modTime, 0);
    EXPECT_EQ(changeTime, 0);

    std::string dir = root + "/made";
    EXPECT_TRUE(Sys_EnsureDirectory(dir.c_str()));
    EXPECT_TRUE(Sys_EnsureDirectory(dir.c_str())); // already there
    // umask can only be read by setting it, so it is set to 0 and put back at once. The mask
    // decides the mode expected below: 022 leaves 0750, 077 leaves 0700.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~mask);
    // Only the last folder of a path is created, so missing parents make the call fail.
    EXPECT_FALSE(Sys_EnsureDirectory((root + "/no/such/parent").c_str()));
    // On Linux, fopen itself opens a directory for reading, so the null has to come from a check
    // of the function's own.
    EXPECT_EQ(Sys_OpenStdioFile(dir.c_str(), "rb"), nullptr); // a directory is no file
    FILE *f = Sys_OpenStdioFile((root + "/f.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_FALSE(Sys_ClearReadOnlyFlag((root + "/f.bin").c_str()));
}

TEST(Paths, ProgramDirectoryIsTheExecutablesFolder) {
    std::string exe = fs::read_symlink("/proc/self/exe");
    // Wrapping in std::string compares the text; the next check passes the bare pointers and so
    // compares addresses.
    EXPECT_EQ(std::string(Sys_ProgramDirectory()), fs::path(exe).parent_path().string());
    EXPECT_EQ(Sys_InstallPath(), Sys_ProgramDirectory()); // one buffer
    EXPECT_STREQ(Sys_SteamDirDefault(), "");
}

TEST(Paths, UserDataPathFollowsHome) {
    unsetenv("HOME");
    EXPECT_STREQ(Sys_UserDataPath(), ""); // not cached: the next call tries again
    std::string home = VT_MakeTempDir();
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(std::string(Sys_UserDataPath()), home + "/.vta");
    // Nothing in the test makes this folder, so asking for the path must have created it.
    EXPECT_TRUE(fs::is_directory(home + "/.vta"));
}

TEST(PathsDeath, UncreatableHomeFolderEndsTheProcess) {
    // The statement runs in a child process, so neither the changed HOME nor the exit reaches the
    // other tests. Folders cannot be made under /proc even by root, so the failure does not depend
    // on who runs the test.
    EXPECT_EXIT(
        {
            setenv("HOME", "/proc/no-such-home", 1);
            Sys_UserDataPath();
        },
        testing::ExitedWithCode(1), "Unable to create directory \"/proc/no-such-home/.vta\", error is");
}

TEST(Library, LoadsFindsSymbolsAndCountsMisses) {
    Shell_InstallHooks(); // the file system's answer on writable paths, as the program has it
    void *lib = Sys_LoadLibrary(VT_PROBE_LIB);
    ASSERT_NE(lib, nullptr);
    // Taking the count also resets it, which drops failures left by earlier lookups.
    Sys_TakeSymbolFailures();
    auto answer = (int (*)())Sys_LibrarySymbol(lib, "vt_probe_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Found only with the leading underscore: no failure counted.
    auto hidden = (int (*)())Sys_LibrarySymbol(lib, "vt_probe_hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden(), 7);
    EXPECT_EQ(Sys_TakeSymbolFailures(), 0);

    EXPECT_EQ(Sys_LibrarySymbol(lib, "vt_probe_missing"), nullptr);
    EXPECT_EQ(Sys_LibrarySymbol(lib, ""), nullptr);
    EXPECT_EQ(Sys_LibrarySymbol(lib, nullptr), nullptr);
    EXPECT_EQ(Sys_LibrarySymbol(nullptr, "vt_probe_answer"), nullptr);
    // Too long to look up with the underscore: still a failure the caller sees.
    EXPECT_EQ(Sys_LibrarySymbol(lib, std::string(1500, 'q').c_str()), nullptr);
    // One failure for each of the five lookups above: the missing name, the empty name, the null
    // name, the null library and the overlong name.
    EXPECT_EQ(Sys_TakeSymbolFailures(), 5);
    EXPECT_EQ(Sys_TakeSymbolFailures(), 0);
    Sys_CloseLibrary(lib);
    Sys_CloseLibrary(nullptr);
}

TEST(Library, VersionedNamesLoadAndMissingFilesGiveNull) {
    Shell_InstallHooks();
    std::string dir = VT_MakeTempDir();
    // The text after the last dot is "1", a version number after ".so", which is accepted where
    // the "x" of "game.so.x" below is refused.
    std::string versioned = dir + "/libprobe.so.1";
    fs::copy_file(VT_PROBE_LIB, versioned);
    void *lib = Sys_LoadLibrary(versioned.c_str());
    EXPECT_NE(lib, nullptr);
    Sys_CloseLibrary(lib);
    // With an accepted extension, a missing file gives null and does not end the process.
    EXPECT_EQ(Sys_LoadLibrary((dir + "/absent.so").c_str()), nullptr);
}

TEST(LibraryDeath, OtherExtensionsAreRefused) {
    Shell_InstallHooks();
    struct {
        const char *path, *message;
    } cases[] = {
        {"/tmp/game.txt", "Unable to load library with 'txt' extension"},
        {"/tmp/game.so.x", "Unable to load library with 'x' extension"},
        {"/tmp/noextension", "Unable to load library with '' extension"},
    };
    // Each refusal exits with status 1, so every case needs a child process of its own. The
    // message quotes what follows the last dot, or nothing when there is none.
    for (auto &c : cases)
        EXPECT_EXIT(Sys_LoadLibrary(c.path), testing::ExitedWithCode(1), c.message) << c.path;
}

// The platform asks the file system above it which paths it may write; without that answer even a
// library it would load is refused, never loaded unchecked.
TEST(LibraryDeath, WithoutTheFileSystemsAnswerNothingLoads) {
    Shell_InstallHooks();
    EXPECT_NE(sysHooks.writablePath, nullptr) << "the shell fills the table";
    // Only the load below runs in a child, so the hook stays null in this process until the table
    // is filled again.
    sysHooks.writablePath = nullptr;
    EXPECT_EXIT(Sys_LoadLibrary(VT_PROBE_LIB), testing::ExitedWithCode(1),
                "Unable to load library with 'so' extension");
}

TEST(Version, BannerOnlyForALoneVersionArgument) {
    char prog[] = "vantor", v[] = "-v", version[] = "--version", other[] = "+set";
    char *lone[] = {prog, version, nullptr};
    char *shortForm[] = {prog, v, nullptr};
    char *extra[] = {prog, v, other, nullptr};
    char *wrong[] = {prog, other, nullptr};
    EXPECT_FALSE(Sys_HandleVersionArg(3, extra));
    EXPECT_FALSE(Sys_HandleVersionArg(2, wrong));
    // The array does hold "--version", but a count of 1 says there is no argument, and the count
    // decides.
    EXPECT_FALSE(Sys_HandleVersionArg(1, lone));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Sys_HandleVersionArg(2, shortForm));
    std::string banner = testing::internal::GetCapturedStdout();
    std::string row(62, '=');
    std::string exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(banner, "\n\n" + row + "\nLinux Vantor Full Executable  [Sep 11 2023 20:22:51]\n local install: " + exe +
                          "\n" + row + "\n\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Sys_HandleVersionArg(2, lone));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), banner);
}

TEST(Wait, NonNegativeValuesSleep) {
    int before = Sys_ClockMsec();
    Sys_WaitMsec(30);
    EXPECT_GE(Com_TimeDiff(Sys_ClockMsec(), before), 29);
    // Zero belongs to the sleeping values and does not wait for terminal input as a negative one
    // does.
    Sys_WaitMsec(0);
}

TEST(Arch, StartUpNamesThePlatform) {
    // The command line asks for another value, yet the platform's own name must stand after
    // start-up.
    VT_StartEngine("+set dedicated 1 +set arch other");
    EXPECT_STREQ(Cvar_StringValue("arch"), "linux x86_64");
}

TEST(Wait, NegativeValueWaitsUntilTheTerminalHasInput) {
    // Standard input as the terminal console reads it: a pipe, opened by the console, whose flags it leaves.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_GE(dup2(fds[0], STDIN_FILENO), 0);
    const int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    EXPECT_NE(Sys_TermOpen(), 0);
    ASSERT_TRUE(Sys_TermReadsInput());
    // Status flags belong to the open file description, which other processes may share, so
    // opening the console must not alter them.
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL, 0), flags);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // The parent keeps its own write end open, so the writer's exit does not close the pipe, and
    // only the written bytes can end the wait.
    if (writer == 0) {
        usleep(700 * 1000); // beyond two rounds of the 300 ms terminal wait
        (void)!write(fds[1], "status\n", 7);
        _exit(0);
    }
    int before = Sys_ClockMsec();
    Sys_WaitMsec(-1);
    int waited = Com_TimeDiff(Sys_ClockMsec(), before);
    waitpid(writer, nullptr, 0);
    // The clock is read after the fork, so part of the writer's 700 ms may already be gone:
    // starting 50 ms late gives a wait of about 650.
    EXPECT_GE(waited, 600);
    EXPECT_LT(waited, 5000);
    // With input already there it returns at once: the quickest of a few tries, as a loaded machine may
    // hold any one of them back, stays under the terminal wait's 300 ms.
    int quickest = INT_MAX;
    // The test never reads the pipe, so the line written by the child is still there for each try.
    for (int i = 0; i < 5; i++) {
        before = Sys_ClockMsec();
        Sys_WaitMsec(-1);
        quickest = std::min(quickest, Com_TimeDiff(Sys_ClockMsec(), before));
    }
    EXPECT_LT(quickest, 250);
    Sys_TermClose();
    EXPECT_FALSE(Sys_TermReadsInput());
}
