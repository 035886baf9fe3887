// The terminal console as a user meets it, through a pseudo-terminal.
#include <gtest/gtest.h>

#include "common/common.h"
#include "platform/sys_public.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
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
#include "../../vt_ports.h"
#include "../../vt_tempdir.h"

namespace {
struct ptyChild_t {
    pid_t pid = -1;
    int master = -1;
    std::string seen;

    int slave = -1; // kept open here too, so the child's exit cannot flush unread output

    // Standard input is the terminal, or `input` when given.
    void Start(const std::vector<std::string> &args, int input = -1) {
        std::string home = VT_TestTempDir("vt-term");
        std::vector<std::string> net = VT_LoopbackNetArgs(args);
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // A group of its own whose parent (this test) is in another group of
            // the same session: not orphaned, so a stop signal really stops it.
            setpgid(0, 0);
            dup2(input >= 0 ? input : slave, 0);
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
            for (std::string &w : net)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    // Reads until the text has been seen (from the start of the output).
    bool WaitFor(const std::string &text, int ms = 10000, size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(text, from) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                return seen.find(text, from) != std::string::npos;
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
// What a terminal shows for the bytes written to it: printing overwrites at the cursor, backspace
// and carriage return move it, SGR colour and reset sequences change nothing on the grid.
std::vector<std::string> ScreenRows(const std::string &bytes) {
    std::vector<std::string> rows(1);
    size_t col = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        char c = bytes[i];
        std::string &row = rows.back();
        if (c == '\b') {
            col = col ? col - 1 : 0;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            col = 0;
        } else if (c == '\033') {
            if (i + 1 < bytes.size() && bytes[i + 1] == 'c') { // reset: a clear screen
                rows.assign(1, "");
                col = 0;
                i++;
                continue;
            }
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e && bytes[i] != '['))
                i++;
        } else if (c >= 32 && c < 127) {
            if (row.size() <= col)
                row.resize(col + 1, ' ');
            row[col++] = c;
        }
    }
    // Trailing blanks are no part of what a reader sees.
    for (std::string &r : rows)
        r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

std::string Visible(const std::string &bytes) {
    std::string out = "\n";
    for (unsigned char ch : bytes) {
        char shown[8];
        snprintf(shown, sizeof(shown), ch >= 32 && ch < 127 ? "%c" : "<%d>", ch);
        out.append(shown);
    }
    return out;
}

// Types keys and Enter as one piece (pasted, or typed ahead of a busy frame) and waits for what the
// line prints and the prompt after it. The screen's rows then end with the row typed on, the printed
// line and the fresh prompt.
std::vector<std::string> RunKeys(ptyChild_t &c, const std::string &keys, const std::string &printed) {
    std::string all = keys + "\n";
    size_t mark = c.seen.size();
    if (write(c.master, all.data(), all.size()) != (ssize_t)all.size())
        return {};
    // The editor's own line break and prompt first, then what the line printed.
    if (!c.WaitFor("\r\n]", 10000, mark))
        return {};
    // A print starts by taking the empty prompt away, which the typed row never shows.
    if (!c.WaitFor("\b \b" + printed + "\r\n]", 10000, c.seen.find("\r\n]", mark) + 3))
        return {};
    return ScreenRows(c.seen);
}

void StartDedicated(ptyChild_t &c, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"+set", "dedicated", "1"});
    c.Start(extra);
    ASSERT_TRUE(c.WaitFor("Started tty console")) << c.seen;
    ASSERT_TRUE(c.WaitFor("]"));
    // The first line typed reads the history file: out of the way.
    ASSERT_GE(RunKeys(c, "echo ready", "ready").size(), 3u) << c.seen;
}
} // namespace

// Keys typed at the prompt and the line that must run: the screen shows that line as typed, and
// "echo" prints it back.
TEST(Terminal, EditingKeysRunWhatTheScreenShows) {
    const std::string left = "\x1b[D", right = "\x1b[C";
    const struct {
        std::string keys, runs;
    } cases[] = {
        {"echo AAA\x15" "echo BBB", "echo BBB"},                       // Ctrl-U clears what is before the cursor
        {"echo one two  \x17three", "echo one three"},                 // Ctrl-W takes the word and its blanks
        {"echo abcd" + left + left + "\x0b" "X", "echo abX"},          // Ctrl-K clears to the end
        {"cho ca\x01" "e", "echo ca"},                                 // Ctrl-A goes home
        {"echo ce\x01\x05" "s", "echo ces"},                           // Ctrl-E to the end
        {"cho kp\x1b[He\x1b[F!", "echo kp!"},                          // Home and End keys
        {"cho vt\x1b[1~e\x1b[4~x", "echo vtx"},                        // their VT forms
        {"cho ss\x1bOHe\x1bOF3", "echo ss3"},                          // and the application-mode ones
        {"echo abc" + left + left + "\x1b[3~", "echo ac"},             // Delete takes the character under the cursor
        {"echo abc" + left + left + "\x7f", "echo bc"},                // backspace the one before it
        {"echo ac" + left + "b", "echo abc"},                          // typing in the middle inserts
        {"echo xz" + left + left + right + "y", "echo xyz"},           // right moves back over the text
        {"\x01" + left + "echo edge" + right + right + "s", "echo edges"}, // neither goes past an end
        {"echo q\x1b[5~\x1b[1;5P\x02r", "echo qr"},                    // unknown keys do nothing and lose nothing
    };
    ptyChild_t c;
    StartDedicated(c);
    for (const auto &k : cases) {
        const std::string said = k.runs.substr(5);
        std::vector<std::string> rows = RunKeys(c, k.keys, said);
        ASSERT_GE(rows.size(), 3u) << k.runs << "\n" << c.seen;
        EXPECT_EQ(rows[rows.size() - 3], "]" + k.runs) << "shown for " << k.runs << Visible(c.seen.substr(c.seen.size() > 300 ? c.seen.size() - 300 : 0));
        EXPECT_EQ(rows[rows.size() - 2], said) << "ran for " << k.runs;
    }
    c.Type("quit\n");
    EXPECT_EQ(c.Wait(), 0) << c.seen;
}

// A message that arrives while a line is half typed, the cursor inside it (here a remote console
// packet the server reports): the line is drawn again as it was, and editing goes on at the cursor.
TEST(Terminal, AMessageWhileTypingRedrawsTheLineAndItsCursor) {
    ptyChild_t c;
    StartDedicated(c, {"+set", "net_enabled", "1"});
    ASSERT_TRUE(c.WaitFor("Opening IP socket: 127.0.0.1:")) << c.seen;
    size_t at = c.seen.find("Opening IP socket: 127.0.0.1:");
    int port = atoi(c.seen.c_str() + at + strlen("Opening IP socket: 127.0.0.1:"));
    std::string keys = "echo wrld\x1b[D\x1b[D\x1b[D";
    ASSERT_EQ(write(c.master, keys.data(), keys.size()), (ssize_t)keys.size());
    // The keys are in once the screen shows them.
    for (int i = 0; i < 500; i++) {
        std::vector<std::string> rows = ScreenRows(c.seen);
        if (rows.back() == "]echo wrld")
            break;
        c.WaitFor("\x01never", 10);
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char packet[] = "\xff\xff\xff\xffrcon nopassword status";
    sendto(s, packet, sizeof(packet) - 1, 0, (sockaddr *)&to, sizeof(to));
    close(s);
    ASSERT_TRUE(c.WaitFor("Bad rcon from")) << c.seen;
    std::vector<std::string> rows = RunKeys(c, "o", "world");
    ASSERT_GE(rows.size(), 4u) << c.seen;
    EXPECT_EQ(rows[rows.size() - 3], "]echo world") << c.seen;
    EXPECT_EQ(rows[rows.size() - 4].rfind("Bad rcon from", 0), 0u) << c.seen;
    c.Type("quit\n");
    EXPECT_EQ(c.Wait(), 0) << c.seen;
}

// Colour codes reach a terminal as ANSI colours with ttycon_ansicolor and are left out without it; text
// written to a pipe never holds them.
TEST(Terminal, ColourCodesAreAnsiColoursOrLeftOut) {
    ptyChild_t c;
    StartDedicated(c);
    std::vector<std::string> rows = RunKeys(c, "echo ^1red^7 and ^xplain", "red and plain");
    ASSERT_GE(rows.size(), 3u) << c.seen;
    EXPECT_EQ(rows[rows.size() - 2], "red and plain") << c.seen;
    ASSERT_GE(RunKeys(c, "set ttycon_ansicolor 1; echo set", "set\x1b[0m").size(), 3u) << c.seen;
    size_t mark = c.seen.size();
    RunKeys(c, "echo ^1red^7 and ^xplain", "plain\x1b[0m");
    EXPECT_NE(c.seen.find("\x1b[31mred\x1b[0m and plain\x1b[0m\r\n", mark), std::string::npos) << c.seen.substr(mark);
    c.Type("quit\n");
    EXPECT_EQ(c.Wait(), 0) << c.seen;

    std::string exe = std::string(getenv("VT_BINARY_DIR") ? getenv("VT_BINARY_DIR") : VT_BINARY_DIR) + "/vantor";
    std::string home = VT_TestTempDir("vt-term-pipe");
    std::string command = "HOME=" + home + " " + exe + " +set fs_basepath " VT_SOURCE_DIR "/content +set dedicated 1" +
                          " +set net_enabled 0 +set ttycon_ansicolor 1 +echo '^2green^7 ^xtext' +quit </dev/null 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
        out.append(chunk, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("\ngreen text\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('^'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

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
    ASSERT_TRUE(c.WaitFor("Sets maximum frames per second.")) << c.seen;
    size_t mark = c.seen.size();
    c.TypeKey("\x1b[A"); // up: the previous line comes back, then the one before it
    ASSERT_TRUE(c.WaitFor("]\\com_maxfps", 10000, mark)) << c.seen;
    mark = c.seen.size();
    c.TypeKey("\x1b[A");
    ASSERT_TRUE(c.WaitFor("]\\echo typo", 10000, mark)) << c.seen;
    c.TypeKey("\x1b[B"); // down twice: back to a fresh line
    c.TypeKey("\x1b[B");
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

// Standard input's open file description is shared (a terminal with the shell and a "| tee" writing to
// it, a pipe with its other readers): its status flags stay as they were while the engine reads it and
// after, and the terminal's settings come back at the end.
TEST(Terminal, TheSharedInputKeepsItsFlags) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
        ptyChild_t c;
        int pipeEnds[2] = {-1, -1};
        if (!terminal) {
            ASSERT_EQ(pipe(pipeEnds), 0);
        }
        c.Start({"+set", "dedicated", "1"}, pipeEnds[0]);
        ASSERT_GT(c.pid, 0);
        const int shared = terminal ? c.slave : pipeEnds[0];
        const int flags = fcntl(shared, F_GETFL);
        termios before{};
        tcgetattr(c.slave, &before);
        ASSERT_TRUE(c.WaitFor(terminal ? "Started tty console" : "stdin is not a tty")) << c.seen;
        if (terminal) {
            c.Type("echo read back\n");
        } else {
            ASSERT_EQ(write(pipeEnds[1], "echo read back\n", 15), 15);
        }
        ASSERT_TRUE(c.WaitFor("read back\r\n")) << c.seen;
        EXPECT_EQ(fcntl(shared, F_GETFL), flags) << "changed while the engine reads";
        EXPECT_FALSE(fcntl(shared, F_GETFL) & O_NONBLOCK);
        EXPECT_EQ(c.Raw(), terminal);
        if (terminal) {
            c.Type("quit\n");
        } else {
            ASSERT_EQ(write(pipeEnds[1], "quit\n", 5), 5);
        }
        EXPECT_EQ(c.Wait(), 0) << c.seen;
        EXPECT_EQ(fcntl(shared, F_GETFL), flags) << "changed by the exit";
        termios after{};
        tcgetattr(c.slave, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        for (int fd : pipeEnds)
            if (fd >= 0)
                close(fd);
    }
}

TEST(TerminalText, AnsiColoursAndPlainText) {
    char out[256];
    Sys_TermAnsiColour("a ^1red^7 b\n\x01", out, sizeof(out));
    EXPECT_STREQ(out, "a \033[31mred\033[0m b\033[0m\n");
    Sys_TermAnsiColour("^5^6^x", out, sizeof(out));
    EXPECT_STREQ(out, "\033[36m\033[35m");
    Sys_TermPlainText("a ^1red\x01\x7f\tz\n", out, sizeof(out));
    EXPECT_STREQ(out, "a red\tz\n");
    // Both take up on the terminal the width the engine measures (V_printlen), which lines up the
    // status table's columns: every code the engine counts is left out, "^^" is a caret.
    for (const char *text : {"^1Red^7Name", "a^^1b", "^^^", "end^", "^x^y^z", "^9nine ^aa", "plain"}) {
        Sys_TermPlainText(text, out, sizeof(out));
        EXPECT_EQ((int)strlen(out), V_printlen(text)) << text;
        std::string ansi(256, 0);
        Sys_TermAnsiColour(text, ansi.data(), ansi.size());
        ansi.resize(strlen(ansi.c_str()));
        std::vector<std::string> rows = ScreenRows(ansi);
        EXPECT_EQ((int)rows[0].size(), V_printlen(text)) << text;
    }
    // Output never runs past its buffer.
    std::string longText(1000, 'x');
    char small[16];
    EXPECT_EQ(Sys_TermPlainText(longText.c_str(), small, sizeof(small)), 15u);
    EXPECT_EQ(Sys_TermAnsiColour(std::string(100, '\n').c_str(), small, sizeof(small)), 15u);
}
