// The real program with a bytecode module that never returns from its start: a request to end still ends it
// in order, and with the watchdog on, the module is stopped and the program goes on answering.
#include <gtest/gtest.h>

#include "../client/guest_fixture.h"
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "../../vt_ports.h"
#include "../../vt_testfiles.h"

namespace {

// Every call loops on two jumps.
const char *kStuck = R"(
.proc main 32
a:
  const @b
  jump
b:
  const @a
  jump
.endp
)";

struct stuckRun_t {
    const char *what;
    const char *image; // vm/<image>.vvm
    std::vector<std::string> args;
    const char *marker; // printed once the module is loaded
};

const std::vector<stuckRun_t> &Runs() {
    static const std::vector<stuckRun_t> runs = {
        {"a dedicated server starting its game", "vagame",
         {"+set", "dedicated", "1", "+set", "vm_game", "2", "+set", "sv_pure", "0", "+map", "svtest"},
         "VM file vagame compiled to"},
        {"a client starting its interface", "ui",
         {"+set", "dedicated", "0", "+set", "r_headless", "1", "+set", "vm_game", "0", "+set", "vm_ui", "2"},
         "VM file ui compiled to"},
    };
    return runs;
}

struct child_t {
    int pid = -1;
    int input = -1;
    std::string home, log;
    std::string Log() const { return VT_ReadFile(log); }
    bool WaitFor(const std::string &text, int ms, size_t from = 0) const {
        for (int end = SP_NowMs() + ms; SP_NowMs() < end; usleep(50 * 1000))
            if (Log().find(text, from) != std::string::npos)
                return true;
        return false;
    }
    // The exit status, or -1 when it was still running after ms (it is then killed).
    int WaitExit(int ms) {
        int status = 0;
        for (int end = SP_NowMs() + ms; SP_NowMs() < end; usleep(50 * 1000))
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
};

child_t Start(const stuckRun_t &run, const std::string &watchdog) {
    child_t c;
    c.home = VT_TestTempDir("vt-e2e-stuck");
    c.log = c.home + "/out.log";
    // The test content's files, but with this image as the only module images.
    const std::string base =
        guest::BaseWith(c.home, {zipw::Entry(std::string("vm/") + run.image + ".vvm", guest::Image(kStuck))});
    std::vector<std::string> args = {VT_EXECUTABLE, "+set", "fs_basepath", base, "+set", "fs_homepath",
                                     c.home, "+set", "vm_watchdog", watchdog};
    const std::vector<std::string> net = VT_LoopbackNetArgs({});
    args.insert(args.end(), net.begin(), net.end());
    args.insert(args.end(), run.args.begin(), run.args.end());
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    c.pid = fork();
    if (c.pid == 0) {
        dup2(in[0], 0);
        close(in[1]);
        int fd = open(c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        SP_ExecChild(args, c.home, {"SDL_AUDIODRIVER=dummy"});
    }
    close(in[0]);
    c.input = in[1];
    return c;
}

TEST(StuckModule, ARequestToEndEndsTheProgramInOrder) {
    for (const stuckRun_t &run : Runs()) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(run.what) + ", signal " + std::to_string(sig));
            child_t c = Start(run, "0"); // no limit: only the request can end the module's call
            ASSERT_TRUE(c.WaitFor(run.marker, 60000)) << c.Log();
            usleep(300 * 1000); // well inside the module's loop (the request is kept if it comes before)
            kill(c.pid, sig);
            int status = c.WaitExit(30000);
            close(c.input);
            std::string out = c.Log();
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find(std::string(run.image) + ": the module was stopped by signal " + std::to_string(sig)),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("Received signal " + std::to_string(sig) + ", exiting..."), std::string::npos) << out;
        }
    }
}

// The server reads its console from standard input: it is seen to answer after the stop.
TEST(StuckModule, TheWatchdogStopsTheModuleAndTheServerGoesOn) {
    {
        const stuckRun_t &run = Runs()[0];
        child_t c = Start(run, "1");
        const std::string stopped =
            std::string(run.image) + ": the module ran longer than vm_watchdog (1 seconds) and was stopped";
        ASSERT_TRUE(c.WaitFor(stopped, 60000)) << c.Log();
        size_t from = c.Log().size();
        const std::string line = "echo still  answering\n";
        ASSERT_EQ(write(c.input, line.data(), line.size()), (ssize_t)line.size());
        EXPECT_TRUE(c.WaitFor("still answering", 30000, from)) << c.Log();
        const std::string quit = "quit\n";
        ASSERT_EQ(write(c.input, quit.data(), quit.size()), (ssize_t)quit.size());
        EXPECT_EQ(c.WaitExit(30000), 0) << c.Log();
        close(c.input);
    }
}

} // namespace
