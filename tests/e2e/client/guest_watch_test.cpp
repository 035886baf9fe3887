// What a module may cost, measured on the real program: a loop of slow system calls, calls that take every
// frame, and chains of commands that run themselves all end with a message while the program goes on
// answering; a request to end ends it whatever runs, native code included; and the watchdog starts under a
// stack limit that leaves its thread no room for a default stack.
#include "guest_fixture.h"

#include <signal.h>
#include <sys/resource.h>

namespace {

using namespace guest;

constexpr int UI_PRINT = 1, UI_MILLISECONDS = 2, UI_FS_OPEN = 13, UI_SET_CATCHER = 41, UI_FS_SEEK = 86;
constexpr int TO_UI = 2; // the catcher bit that has the interface drawn each frame
constexpr int FS_READ_MODE = 0, SEEK_FROM_START = 2;
constexpr int BIG_MEMBER = 64 * 1024 * 1024;

// The client with a base folder whose interface is this image (and these files beside it).
bool StartWithUi(clientProcess_t *cp, const std::string &root, const std::string &ui,
                 std::vector<zipw::Entry> files, const std::vector<std::string> &args) {
    files.push_back(zipw::Entry("vm/ui.vvm", ui));
    return CP_Start(cp, With(With(QUIET, {"+set", "fs_basepath", BaseWith(root, files)}), args));
}

// The client answers its console: a line typed now is run.
bool Answers(clientProcess_t *cp) {
    size_t mark = cp->out.size();
    CP_Type(cp, "echo still  answering");
    return CP_WaitFor(cp, "still answering", 30000, mark);
}

// Seeks to the end of a 64 MB member of a small package and back, for ever: each seek unpacks the member
// again, so the module spends almost nothing and the engine all.
std::string SeekingUi() {
    module_t m;
    m.bss += "handle: .space 4\n";
    m.start += m.Call(UI_FS_OPEN, {"big.dat", arg_t::At("handle"), FS_READ_MODE});
    m.start += m.Call(UI_PRINT, {"ui: seeking\n"});
    m.start += "again:\n";
    for (int offset : {BIG_MEMBER - 16, 0}) {
        m.start += "  const @handle\n  load4\n  arg 8\n  const " + std::to_string(offset) + "\n  arg 12\n  const " +
                   std::to_string(SEEK_FROM_START) + "\n  arg 16\n  .syscall " + std::to_string(UI_FS_SEEK) +
                   "\n  pop\n";
    }
    m.start += "  const @again\n  jump\n";
    return UiSource(m);
}

TEST(GuestWatch, ALoopOfSlowSystemCallsIsStoppedAndASignalEndsIt) {
    const struct {
        const char *what, *watchdog;
        bool signal;
        const char *stopped;
    } cases[] = {
        {"the watchdog", "0.5", false,
         "ui: the module's call lasted longer than 6 seconds with its system calls (12 times vm_watchdog) and was "
         "stopped"},
        {"a request to end, with the watchdog off", "0", true, "ui: the module was stopped by signal 15"},
    };
    const std::string package = zipw::Build({zipw::Entry("big.dat", std::string(BIG_MEMBER, '\0'))});
    ASSERT_LT(package.size(), 1024u * 1024u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = VT_TestTempDir("vt-e2e-guest-seek");
        clientProcess_t cp;
        ASSERT_TRUE(StartWithUi(&cp, root, Image(SeekingUi()), {zipw::Entry("zzbig.pkv", package)},
                                {"+set", "vm_watchdog", c.watchdog}));
        ASSERT_TRUE(CP_WaitFor(&cp, "ui: seeking", 60000)) << CP_Stop(&cp);
        if (c.signal) {
            CP_WaitFor(&cp, "\x01never", 500);
            kill(cp.pid, SIGTERM);
        } else {
            ASSERT_TRUE(CP_WaitFor(&cp, c.stopped, 120000)) << CP_Stop(&cp);
            EXPECT_TRUE(Answers(&cp)) << cp.out;
            CP_Type(&cp, "quit");
        }
        EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
        EXPECT_NE(cp.out.find(c.stopped), std::string::npos) << cp.out;
        CP_Stop(&cp);
        std::filesystem::remove_all(root);
    }
}

// An interface whose every frame takes three seconds, under the five of the limit.
TEST(GuestWatch, AModuleThatTakesEveryFrameIsStopped) {
    module_t m;
    m.bss += "began: .space 4\n";
    m.start += m.Call(UI_SET_CATCHER, {TO_UI});
    m.frame += "  const @began\n  .syscall " + std::to_string(UI_MILLISECONDS) + "\n  store4\nspin:\n  .syscall " +
               std::to_string(UI_MILLISECONDS) + "\n  const @began\n  load4\n  sub\n  const 3000\n  lti @spin\n";
    const std::string root = VT_TestTempDir("vt-e2e-guest-share");
    clientProcess_t cp;
    ASSERT_TRUE(StartWithUi(&cp, root, Image(UiSource(m)), {}, {}));
    ASSERT_TRUE(CP_WaitFor(&cp,
                           "ui: the module's calls held the game for more than half of the last 10 seconds and it "
                           "was stopped",
                           120000))
        << CP_Stop(&cp);
    EXPECT_TRUE(Answers(&cp)) << cp.out;
    CP_Type(&cp, "quit");
    EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
    CP_Stop(&cp);
    std::filesystem::remove_all(root);
}

// Typed by the player as a module could queue them: a vstr of itself ends at once; one that runs itself
// twice is cut by the chain's budget, and a request to end is taken meanwhile.
TEST(GuestWatch, ChainsThatRunThemselvesEndAndASignalIsTaken) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, QUIET));
    ASSERT_TRUE(Answers(&cp)) << CP_Stop(&cp);
    CP_Type(&cp, "set zz vstr zz; vstr zz");
    ASSERT_TRUE(CP_WaitFor(&cp, "\"vstr zz\" lies more than 64 commands deep", 30000)) << CP_Stop(&cp);
    EXPECT_TRUE(Answers(&cp)) << cp.out;
    CP_Type(&cp, "set yy \"vstr yy;vstr yy\"; vstr yy");
    ASSERT_TRUE(CP_WaitFor(&cp, "commands ran in one frame", 30000)) << CP_Stop(&cp);
    kill(cp.pid, SIGTERM);
    EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
    EXPECT_NE(cp.out.find("Received signal 15, exiting..."), std::string::npos) << cp.out;
    CP_Stop(&cp);
}

// Native code reads no stop: the signal handler's deadline ends the program.
TEST(GuestWatch, ANativeModuleThatNeverReturnsEndsByTheDeadline) {
    clientProcess_t cp;
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "vm_ui", "0"})));
    ASSERT_TRUE(Answers(&cp)) << CP_Stop(&cp);
    CP_Type(&cp, "uihang");
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: hanging", 30000)) << CP_Stop(&cp);
    kill(cp.pid, SIGTERM);
    EXPECT_EQ(CP_WaitExit(&cp, 60000), 1) << cp.out;
    EXPECT_NE(cp.out.find("The program did not end within its deadline after signal 15, exiting..."),
              std::string::npos)
        << cp.out;
    CP_Stop(&cp);
}

// A stack limit so large that a thread's default stack finds no room: the watchdog still starts (it asks
// for a small one) and stops a module that never returns.
TEST(GuestWatch, TheWatchdogStartsUnderAHugeStackLimit) {
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &before), 0);
    rlimit huge = before;
    huge.rlim_cur = (rlim_t)1 << 40;
    if (huge.rlim_max != RLIM_INFINITY && huge.rlim_max < huge.rlim_cur)
        GTEST_SKIP() << "the hard stack limit is below a terabyte";
    module_t m;
    m.start += "a:\n  const @b\n  jump\nb:\n  const @a\n  jump\n";
    const std::string root = VT_TestTempDir("vt-e2e-guest-stack");
    clientProcess_t cp;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &huge), 0);
    bool started = StartWithUi(&cp, root, Image(UiSource(m)), {}, {"+set", "vm_watchdog", "1"});
    setrlimit(RLIMIT_STACK, &before);
    ASSERT_TRUE(started);
    ASSERT_TRUE(CP_WaitFor(&cp, "ui: the module ran longer than vm_watchdog (1 seconds) and was stopped", 60000))
        << CP_Stop(&cp);
    EXPECT_TRUE(Answers(&cp)) << cp.out;
    CP_Type(&cp, "quit");
    EXPECT_EQ(CP_WaitExit(&cp, 30000), 0) << cp.out;
    EXPECT_EQ(cp.out.find("terminate called"), std::string::npos) << cp.out;
    CP_Stop(&cp);
    std::filesystem::remove_all(root);
}

} // namespace
