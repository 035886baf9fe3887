// Child-process runner for the end-to-end server tests.
#include "server_process.h"

#include "testclient.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../../vt_ports.h"
#include "../../vt_testfiles.h"

int SP_NowMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (int)((int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

bool SP_HasIPv6Loopback() {
    int s = socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(s, (sockaddr *)&a, sizeof(a)) == 0;
    close(s);
    return ok;
}

void SP_ExecChild(std::vector<std::string> &args, const std::string &home, const std::vector<std::string> &env) {
    setenv("HOME", home.c_str(), 1);
    // The GL driver's shader cache and the sound libraries' run-time files stay in the test program's own
    // folder (VT_TestTempDir sets both), never in the home of the user running the tests, nor in the
    // program's home: the cache holds a file mapped for writing, and a test remounts that home read-only.
    const char *cache = getenv("XDG_CACHE_HOME");
    if (!cache || !VT_InTestTempDir(cache))
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    // Under a preloaded library that reads the clock as it starts (libfaketime), the address checker's
    // allocator must not read the clock itself as it first fills a size class, or the two wait on each
    // other: its timed release to the system is what reads it.
    setenv("ASAN_OPTIONS", getenv("LD_PRELOAD") ? "detect_leaks=0:allocator_release_to_os_interval_ms=-1" : "detect_leaks=0", 1);
    for (const std::string &e : env)
        putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

bool SP_Start(serverProcess_t *sp, const char *host, const std::vector<std::string> &extra, bool testSettings) {
    bool v6 = strchr(host, ':') != nullptr;
    for (size_t i = 0; i + 1 < extra.size(); i++) {
        if (extra[i] == "fs_homepath" && !VT_InTestTempDir(extra[i + 1])) {
            VT_RefusePath("a server's home outside the test's temporary folders", extra[i + 1]);
            return false;
        }
    }
    if (!sp->port)
        sp->port = VT_FreeUdpPorts(1, v6);
    sp->home = VT_TestTempDir("vt-e2e-sv");
    sp->log = sp->home + "/server.log";
    std::vector<std::string> args = {VT_EXECUTABLE, "+set", "fs_basepath", SV_CONTENT_DIR, "+set", "fs_homepath",
                                     sp->home, "+set", "dedicated", "1"};
    if (testSettings)
        args.insert(args.end(), {"+set", "vm_game", "0", "+set", "sv_pure", "0"});
    if (v6) {
        args.insert(args.end(), {"+set", "net_enabled", "2", "+set", "net_ip6", host, "+set", "net_port6",
                                 std::to_string(sp->port)});
    } else {
        args.insert(args.end(), {"+set", "net_enabled", "1", "+set", "net_ip", host, "+set", "net_port",
                                 std::to_string(sp->port)});
    }
    for (const std::string &e : extra)
        args.push_back(e);
    args.insert(args.end(), {"+map", "svtest"});
    int pipefd[2];
    if (pipe(pipefd) < 0)
        return false;
    int pid = fork();
    if (pid == 0) {
        dup2(pipefd[0], 0);
        close(pipefd[1]);
        int fd = open(sp->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        dup2(fd, 1);
        SP_ExecChild(args, sp->home);
    }
    close(pipefd[0]);
    sp->pid = pid;
    sp->input = pipefd[1];
    // The port was free when chosen, but a parallel test may have taken it since,
    // and the engine then moves on to the next one: read where it really bound.
    const std::string opening = v6 ? "Opening IP6 socket: " : "Opening IP socket: ";
    for (int i = 0; i < 200; i++) {
        std::ifstream in(sp->log);
        std::string line, last;
        bool started = false;
        while (std::getline(in, line)) {
            if (line.rfind(opening, 0) == 0)
                last = line;
            if (line.rfind("Working directory:", 0) == 0)
                started = true;
        }
        if (started) {
            size_t colon = last.rfind(':');
            if (colon != std::string::npos)
                sp->port = atoi(last.c_str() + colon + 1);
            break;
        }
        usleep(50 * 1000);
    }
    // Up once it answers.
    testClient_t *tc = new testClient_t;
    bool up = false;
    if (TC_Open(tc, host, sp->port)) {
        for (int i = 0; i < 100 && !up; i++) {
            up = !TC_Query(tc, "getinfo up", 200).empty();
            if (!up)
                usleep(100 * 1000); // not bound yet: the send came back refused at once
        }
    }
    TC_Close(tc);
    delete tc;
    return up;
}

void SP_Type(serverProcess_t *sp, const std::string &line) {
    std::string text = line + "\n";
    if (sp->input >= 0)
        (void)write(sp->input, text.data(), text.size());
}

// A server never started (a test that runs one only in some cases) has no log yet.
std::string SP_Log(const serverProcess_t *sp) { return sp->log.empty() ? "" : VT_ReadFile(sp->log); }

std::string SP_Stop(serverProcess_t *sp) {
    if (sp->pid > 0) {
        SP_Type(sp, "quit");
        close(sp->input);
        sp->input = -1;
        int status = 0;
        for (int i = 0; i < 100; i++) {
            if (waitpid(sp->pid, &status, WNOHANG) == sp->pid) {
                sp->pid = -1;
                break;
            }
            usleep(50000);
        }
        if (sp->pid > 0) {
            kill(sp->pid, SIGKILL);
            waitpid(sp->pid, &status, 0);
            sp->pid = -1;
        }
    }
    return SP_Log(sp);
}
