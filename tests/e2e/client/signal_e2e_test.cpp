// Real signals sent to the real program in each of its modes: a dedicated server, a client without a window
// but with sound, and a client with a window under a virtual X server. Each must shut down in order and exit
// with 0 soon after the signal.
#include <gtest/gtest.h>

#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ftw.h>
#include <string>
#include <vector>
#include "../../vt_ports.h"
#include "../../vt_tempdir.h"
#include "../../vt_xvfb.h"

namespace {

struct signalRun_t {
    bool started = false;  // the marker appeared before the signal
    bool exited = false;   // the process ended within the time
    int status = -1;       // exit status, or 128 + the signal that killed it
    std::string out;
};

// Starts the program with the arguments and environment, waits for `marker` in its output, sends `sig` and
// waits up to `exitMs` for the end.
signalRun_t RunAndSignal(std::vector<std::string> args, const std::vector<std::string> &env,
                         const std::string &marker, int sig, int exitMs = 15000) {
    signalRun_t r;
    std::string home = VT_TestTempDir("vt-sig");
    int out[2];
    if (home.empty() || pipe(out) != 0)
        return r;
    const std::vector<std::string> net = VT_LoopbackNetArgs(args);
    args.insert(args.begin(), net.begin(), net.end());
    args.insert(args.begin(), {VT_EXECUTABLE, "+set", "fs_basepath", SV_CONTENT_DIR, "+set", "fs_homepath", home});
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        SP_ExecChild(args, home, env);
    }
    close(out[1]);
    auto readFor = [&](int ms, const std::string &until) {
        int end = SP_NowMs() + ms;
        while (SP_NowMs() < end) {
            if (!until.empty() && r.out.find(until) != std::string::npos)
                return true;
            pollfd p = {out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = read(out[0], chunk, sizeof(chunk));
            if (n <= 0) {
                usleep(20 * 1000); // the output has ended; the caller may still wait for the exit
                return false;
            }
            r.out.append(chunk, (size_t)n);
        }
        return !until.empty() && r.out.find(until) != std::string::npos;
    };
    r.started = readFor(30000, marker);
    readFor(500, ""); // a few frames past the marker
    kill(pid, sig);
    int status = 0;
    for (int end = SP_NowMs() + exitMs; SP_NowMs() < end && !r.exited;) {
        readFor(100, "");
        r.exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!r.exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    readFor(200, "");
    close(out[0]);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    nftw(home.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
    return r;
}

void ExpectOrderlyEnd(const signalRun_t &r, int sig, const char *mode) {
    EXPECT_TRUE(r.started) << mode << "\n" << r.out;
    EXPECT_TRUE(r.exited) << mode << ": still running after signal " << sig << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << mode << " signal " << sig << "\n" << r.out;
    EXPECT_NE(r.out.find("Received signal " + std::to_string(sig) + ", exiting..."), std::string::npos)
        << mode << "\n" << r.out;
}

TEST(Signals, ADedicatedServerEndsInOrder) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // With a map: the players are told the server is going down.
        signalRun_t r = RunAndSignal({"+set", "dedicated", "1", "+set", "vm_game", "0", "+map", "svtest"},
                                     {}, "Server: svtest", sig);
        ExpectOrderlyEnd(r, sig, "dedicated");
        EXPECT_NE(r.out.find("----- Server Shutdown (Signal caught (" + std::to_string(sig) + ")) -----"),
                  std::string::npos)
            << r.out;
    }
    // Idle, without a map, waiting for input.
    signalRun_t idle = RunAndSignal({"+set", "dedicated", "1"}, {}, "Working directory", SIGTERM);
    ExpectOrderlyEnd(idle, SIGTERM, "idle dedicated");
}

TEST(Signals, AClientWithoutAWindowButWithSoundEnds) {
    const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    for (int sig : {SIGTERM, SIGINT}) {
        signalRun_t r = RunAndSignal({"+set", "dedicated", "0", "+set", "r_headless", "1", "+set", "vm_game", "0"},
                                     env, "SDL audio initialized.", sig);
        ExpectOrderlyEnd(r, sig, "headless client");
        EXPECT_NE(r.out.find("----- Client Shutdown (Signal caught (" + std::to_string(sig) + ")) -----"),
                  std::string::npos)
            << r.out;
    }
}

TEST(Signals, AClientWithAWindowEnds) {
    if (!VT_HaveXvfb())
        GTEST_SKIP() << "Xvfb is not installed: the window tests need it (scripts/deps installs xvfb)";
    pid_t server = -1;
    std::string display = VT_StartXvfb(&server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";
    std::vector<std::string> env = VT_SoftwareDisplayEnv(display);
    env.push_back("SDL_AUDIODRIVER=dummy");
    // Several tries: a signal that lands while the renderer is inside the window system must not hang it.
    for (int sig : {SIGTERM, SIGINT, SIGTERM, SIGTERM, SIGINT, SIGTERM}) {
        signalRun_t r = RunAndSignal({"+set", "dedicated", "0", "+set", "r_mode", "3", "+set", "r_fullscreen", "0",
                                      "+set", "r_allowSoftwareGL", "1", "+set", "vm_game", "0", "+set", "com_maxfps",
                                      "250", "+map", "svtest"},
                                     env, "Using ", sig);
        ExpectOrderlyEnd(r, sig, "windowed client");
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

} // namespace
