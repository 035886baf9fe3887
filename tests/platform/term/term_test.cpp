// The terminal console as a user meets it, through a pseudo-terminal.
#include <gtest/gtest.h>

#include "platform/sys_public.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "../../vt_tempdir.h"

namespace {
struct ptyChild_t {
    pid_t pid = -1;
    int master = -1;
    std::string seen;

    int slave = -1; // kept open here too, so the child's exit cannot flush unread output

    void Start(const std::vector<std::string> &args) {
        std::string home = VT_TestTempDir("vt-term");
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // A group of its own whose parent (this test) is in another group of
            // the same session: not orphaned, so a stop signal really stops it.
            setpgid(0, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            close(slave);
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "xterm", 1);
            std::string exe = std::string(getenv("VT_BINARY_DIR") ? getenv("VT_BINARY_DIR") : VT_BINARY_DIR) + "/vantor";
            std::vector<char *> argv{exe.data()};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            std::string set = "+set", name = "fs_basepath", base = VT_SOURCE_DIR "/content";
            argv.push_back(set.data());
            argv.push_back(name.data());
            argv.push_back(base.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    // Reads until the text has been seen (from the start of the output).
    bool WaitFor(const std::string &text, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(text) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                return seen.find(text) != std::string::npos;
            seen.append(buf, (size_t)n);
        }
        return true;
    }
    void Type(const std::string &text) {
        for (char c : text) {
            ASSERT_EQ(write(master, &c, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Escape sequences arrive from a terminal in one piece. The editor drops
    // type-ahead after a sequence, so give the engine a few frames to read it.
    void TypeKey(const std::string &sequence) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(write(master, sequence.data(), sequence.size()), (ssize_t)sequence.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    bool Raw() {
        termios t;
        tcgetattr(master, &t);
        return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
    }
    int Wait() {
        int status = 0;
        for (int i = 0; i < 1000; i++) {
            WaitFor("\x01never", 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid, &status, WNOHANG) == pid) {
                WaitFor("\x01never", 300); // what it wrote last
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
};
} // namespace

TEST(Terminal, PromptEditingCompletionHistoryAndQuit) {
    ptyChild_t c;
    c.Start({"+set", "dedicated", "1"});
    ASSERT_TRUE(c.WaitFor("Started tty console")) << c.seen;
    ASSERT_TRUE(c.WaitFor("]"));
    EXPECT_TRUE(c.Raw());
    c.Type("ech\t");
    ASSERT_TRUE(c.WaitFor("]\\echo ")) << c.seen;
    c.Type("tyop");
    c.Type("\x7f\x7f" "po\n");
    ASSERT_TRUE(c.WaitFor("typo\r\n")) << c.seen;
    c.Type("com_maxf\t");
    ASSERT_TRUE(c.WaitFor("com_maxfps")) << c.seen;
    c.Type("\n");
    c.TypeKey("\x1b[A"); // up: the previous line comes back
    ASSERT_TRUE(c.WaitFor("]\\echo typo")) << c.seen;
    c.TypeKey("\x1b[B"); // down: back to a fresh line
    c.Type("quit\n");
    EXPECT_EQ(c.Wait(), 0) << c.seen;
    EXPECT_FALSE(c.Raw()); // the terminal is back in its normal mode
}

TEST(Terminal, StopAndContinueRestoreAndReenterRawMode) {
    ptyChild_t c;
    c.Start({"+set", "dedicated", "1"});
    ASSERT_TRUE(c.WaitFor("Started tty console")) << c.seen;
    ASSERT_TRUE(c.WaitFor("]"));
    EXPECT_TRUE(c.Raw());
    kill(c.pid, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(c.pid, &status, WUNTRACED), c.pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_FALSE(c.Raw());
    kill(c.pid, SIGCONT);
    for (int i = 0; i < 200 && !c.Raw(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(c.Raw());
    c.Type("quit\n");
    EXPECT_EQ(c.Wait(), 0);
    EXPECT_FALSE(c.Raw());
}

TEST(Terminal, FatalErrorRestoresTheTerminal) {
    ptyChild_t c;
    c.Start({"+set", "dedicated", "1", "+set", "developer", "1"});
    ASSERT_TRUE(c.WaitFor("Started tty console")) << c.seen;
    c.Type("error\n");
    EXPECT_EQ(c.Wait(), 1);
    EXPECT_NE(c.seen.find("Sys_Error: Testing fatal error"), std::string::npos) << c.seen;
    EXPECT_FALSE(c.Raw());
}

TEST(TerminalText, AnsiColoursAndPlainText) {
    char out[256];
    Sys_TermAnsiColour("a ^1red^7 b\n\x01", out, sizeof(out));
    EXPECT_STREQ(out, "a \033[31mred\033[0m b\033[0m\n");
    Sys_TermAnsiColour("^5^6^x", out, sizeof(out));
    EXPECT_STREQ(out, "\033[36m\033[35m^x");
    Sys_TermPlainText("a ^1red\x01\x7f\tz\n", out, sizeof(out));
    EXPECT_STREQ(out, "a ^1red\tz\n");
    // Output never runs past its buffer.
    std::string longText(1000, 'x');
    char small[16];
    EXPECT_EQ(Sys_TermPlainText(longText.c_str(), small, sizeof(small)), 15u);
    EXPECT_EQ(Sys_TermAnsiColour(std::string(100, '\n').c_str(), small, sizeof(small)), 15u);
}
