// Child-process runner for end-to-end tests.
#include "e2e_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../vt_ports.h"
#include "../vt_testfiles.h"

// The environment variable wins over the path of the same name compiled in, so a built test can be
// pointed at another build folder.
std::string E2E_Executable() {
    const char *dir = getenv("VT_BINARY_DIR");
    return std::string(dir ? dir : VT_BINARY_DIR) + "/vantor";
}

// On failure the refusal names the root that was tried, and the caller gets an empty string.
std::string E2E_TempHome() {
    std::string dir = VT_TestTempDir("vt-e2e");
    if (dir.empty())
        VT_RefusePath("no temporary folder could be made under", VT_TempRoot());
    return dir;
}

// Sends the input as a single chunk. Empty input writes nothing, so the program meets the end of
// its input straight away.
e2eResult_t E2E_Run(const std::vector<std::string> &args, const std::string &input, const std::string &home,
                    int timeoutMs) {
    return E2E_RunChunks(args, {input}, home, 0, timeoutMs);
}

static e2eResult_t E2E_RunIn(const std::vector<std::string> &wrapper, const std::vector<std::string> &env,
                             const std::vector<std::string> &args, const std::vector<std::string> &chunks,
                             const std::string &home, int delayMs, int timeoutMs);

e2eResult_t E2E_RunChunks(const std::vector<std::string> &args, const std::vector<std::string> &chunks,
                          const std::string &home, int delayMs, int timeoutMs) {
    return E2E_RunIn({}, {}, args, chunks, home, delayMs, timeoutMs);
}

e2eResult_t E2E_RunWrapped(const std::vector<std::string> &wrapper, const std::vector<std::string> &args,
                           const std::string &input, const std::string &home, int timeoutMs,
                           const std::vector<std::string> &env) {
    return E2E_RunIn(wrapper, env, args, {input}, home, 0, timeoutMs);
}

// All the public runners end here. It checks the paths, forks, feeds the chunks, then gathers both
// outputs until they close or time runs out, and reaps the child last. A return before the fork
// leaves status at -1, which no finished child can give.
static e2eResult_t E2E_RunIn(const std::vector<std::string> &wrapper, const std::vector<std::string> &env,
                             const std::vector<std::string> &args, const std::vector<std::string> &chunks,
                             const std::string &home, int delayMs, int timeoutMs) {
    int in[2], out[2], err[2];
    e2eResult_t r;
    // The program writes below HOME: a test's own folder, or one that is not there (a service account's).
    if (!VT_InTestTempDir(home) && std::filesystem::exists(home)) {
        VT_RefusePath("HOME for the program outside the test's temporary folders", home);
        return r;
    }
    // The bound is written as i + 1 so that args[i + 1] exists and an empty list is skipped.
    for (size_t i = 0; i + 1 < args.size(); i++) {
        if (args[i] == "fs_homepath" && !VT_InTestTempDir(args[i + 1])) {
            VT_RefusePath("a home path for the program outside the test's temporary folders", args[i + 1]);
            return r;
        }
    }
    // Looks for the name inside each argument, so a whole command passed as one argument counts
    // too.
    bool ownBase = false;
    for (const std::string &a : args)
        ownBase |= a.find("fs_basepath") != std::string::npos;
    // Sockets on loopback, at ports no other program holds, unless the test names its own.
    const std::vector<std::string> net = VT_LoopbackNetArgs(args);
    if (pipe(in) || pipe(out) || pipe(err))
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] above all: while it held a write end of its own
        // standard input, it would never see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        setenv("HOME", home.c_str(), 1);
        // putenv keeps the pointer it is given, hence the copy. These words come after HOME is
        // set, so a "HOME=" among them would replace it.
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> argv;
        for (const std::string &w : wrapper)
            argv.push_back(const_cast<char *>(w.c_str()));
        std::string exe = E2E_Executable();
        argv.push_back(exe.data());
        // Every run uses the bundled content unless the test names its own.
        std::string base = std::string(VT_SOURCE_DIR) + "/content";
        // A version option stays the sole argument; the base path and network settings are added
        // to other runs.
        bool versionOnly = args.size() == 1 && (args[0] == "-v" || args[0] == "--version");
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // Filled completely before any data() pointer is taken from it, since growing the vector
        // would move the strings and leave argv pointing at old memory.
        std::vector<std::string> added;
        if (!versionOnly) {
            if (!ownBase)
                added.insert(added.end(), {"+set", "fs_basepath", base});
            added.insert(added.end(), net.begin(), net.end());
        }
        for (std::string &a : added)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Searches PATH, which finds a wrapper such as setpriv by its bare name. The executable's
        // own path contains a slash and is used as it is.
        execvp(argv[0], argv.data());
        // Reached when exec fails. _exit skips the exit handlers and buffered output copied from
        // the test process; 127 is the shell's status for a command not found.
        _exit(127);
    }
    // The parent gives up the child's ends. With out[1] or err[1] still open here, the reads below
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN); // the child may be gone before the last chunk
    // The pause comes before every chunk but the first, even after an empty one. Chunks {"",
    // "quit\n"} with 1000 ms thus send quit one second after the start.
    for (size_t i = 0; i < chunks.size(); i++) {
        if (i && delayMs)
            usleep((useconds_t)delayMs * 1000);
        if (!chunks[i].empty() && write(in[1], chunks[i].data(), chunks[i].size()) < 0)
            break;
    }
    close(in[1]);
    // The clock starts after the last chunk, so delays between chunks are not taken from the
    // timeout: six chunks 1000 ms apart spend five seconds before it begins.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            // The waitpid below then reports signal 9, so a run killed here has status 137 as well
            // as timedOut.
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        char buf[4096];
        for (int i = 0; i < 2; i++) {
            // POLLHUP is read as well, because output can remain in the pipe after the child has
            // closed it; the stream counts as finished once read returns 0.
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n <= 0)
                (i == 0 ? outOpen : errOpen) = false;
            else
                (i == 0 ? r.out : r.err).append(buf, (size_t)n);
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
