// The real executable's sockets over UDP on 127.0.0.1: the port search
// between two running servers, and "net_restart" after a port change.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>
#include "../../vt_ports.h"
#include "../../vt_tempdir.h"

namespace {

// One running dedicated server with its standard input and error.
struct Program {
    // -1 until Start has forked.
    pid_t pid = -1;
    // The test's ends of the two pipes: in feeds the server's standard input, err delivers its
    // standard error. -1 means not open, which the destructor checks.
    int in = -1, err = -1;
    // Everything read from standard error so far. It is never cleared, so a wait also succeeds on
    // a line that came in during an earlier one.
    std::string text;

    void Start(const std::vector<std::string> &args) {
        int pin[2], perr[2];
        ASSERT_EQ(pipe(pin), 0);
        ASSERT_EQ(pipe(perr), 0);
        std::string home = VT_TestTempDir("vt-net-e2e");
        ASSERT_NE(home, "");
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(perr[1], 2);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            // Each server gets a fresh home directory, so two running side by side share no files
            // there.
            setenv("HOME", home.c_str(), 1);
            std::string exe = std::string(getenv("VT_BINARY_DIR") ? getenv("VT_BINARY_DIR") : VT_BINARY_DIR) +
                              "/vantor";
            // The pointers refer to exe and args, which stay alive until execv replaces the
            // process. execv needs the closing null.
            std::vector<char *> argv{exe.data()};
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only if execv fails. _exit leaves without running the exit handlers copied
            // from the test process.
            _exit(127);
        }
        close(pin[0]);
        // While the test itself held this write end, reading err would not report the end after
        // the server exits.
        close(perr[1]);
        in = pin[1];
        err = perr[0];
    }
    // Reads standard error until it holds needle or the time is up.
    bool WaitFor(const std::string &needle, int ms = 10000) {
        // The deadline is set once and the time left is worked out again each round, so a server
        // that keeps printing cannot prolong the wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (text.find(needle) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0)
                return false;
            pollfd p = {err, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return false;
            char buf[4096];
            ssize_t n = read(err, buf, sizeof(buf));
            // 0 means the server has closed its standard error, normally by exiting.
            if (n <= 0)
                return false;
            text.append(buf, (size_t)n);
        }
        return true;
    }
    void Type(const std::string &line) { (void)!write(in, line.data(), line.size()); }
    int Quit() {
        Type("quit\n");
        // The text is not expected to appear, so this reads on until the pipe ends or 5 seconds
        // pass. Draining also keeps a full pipe from blocking the server's exit.
        WaitFor("\x01never", 5000); // drain until it exits
        int status = -1;
        // Up to 100 polls 50 ms apart, about 5 seconds, before the process is killed. A kill or a
        // death by signal gives -1, so a caller expecting 0 fails.
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    ~Program() {
        if (in >= 0)
            close(in);
        if (err >= 0)
            close(err);
    }
};

std::vector<std::string> ServerArgs(int port) {
    return {"+set", "dedicated", "1", "+set", "net_enabled", "1", "+set", "net_ip", "127.0.0.1",
            "+set", "net_port", std::to_string(port)};
}

// A run of free ports: the second server takes the next one, a restart one five further.
int PortBase() { return VT_FreeUdpPorts(6); }

} // namespace

TEST(NetProgram, SecondServerTakesTheNextPort) {
    int port = PortBase();
    Program a, b;
    a.Start(ServerArgs(port));
    ASSERT_TRUE(a.WaitFor("Opening IP socket: 127.0.0.1:" + std::to_string(port) + "\n")) << a.text;
    ASSERT_TRUE(a.WaitFor("Working directory: ")) << a.text;
    b.Start(ServerArgs(port));
    ASSERT_TRUE(b.WaitFor("Opening IP socket: 127.0.0.1:" + std::to_string(port + 1) + "\n")) << b.text;
    // The warning shows that the second server tried the first port before it moved on.
    EXPECT_NE(b.text.find("WARNING: NET_IPSocket: bind: Address already in use\n"), std::string::npos) << b.text;
    // The socket really is open: a datagram to it is accepted without error.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)(port + 1));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Four 0xFF bytes and the seven of "getinfo" make 11; the closing null is not sent.
    EXPECT_EQ(sendto(s, "\xFF\xFF\xFF\xFFgetinfo", 11, 0, (sockaddr *)&to, sizeof(to)), 11);
    close(s);
    EXPECT_EQ(b.Quit(), 0) << b.text;
    EXPECT_EQ(a.Quit(), 0) << a.text;
}

TEST(NetProgram, RestartOpensTheNewPort) {
    int port = PortBase();
    Program a;
    a.Start(ServerArgs(port));
    ASSERT_TRUE(a.WaitFor("Working directory: ")) << a.text;
    a.Type("net_restart\n");
    // port + 5 is the last of the six ports that PortBase asked for.
    a.Type("set net_port " + std::to_string(port + 5) + "\n");
    a.Type("net_restart\n");
    // Once this line has arrived, the output of the earlier restart is in text too, which the
    // count below depends on.
    ASSERT_TRUE(a.WaitFor("Opening IP socket: 127.0.0.1:" + std::to_string(port + 5) + "\n")) << a.text;
    // The first restart changed nothing, so the first port was opened once.
    std::string first = "Opening IP socket: 127.0.0.1:" + std::to_string(port) + "\n";
    size_t at = a.text.find(first);
    ASSERT_NE(at, std::string::npos);
    // Searching from at + 1 finds a second opening, if there was one.
    EXPECT_EQ(a.text.find(first, at + 1), std::string::npos) << a.text;
    EXPECT_EQ(a.Quit(), 0) << a.text;
}
