/*
 * Runs the program on a pseudo terminal and talks to it by typing lines and searching what it
 * prints. Everything read is appended to cp->out, which is not cut here, so a caller notes its
 * size before typing and passes that as `from` to keep older output from matching. Output is read
 * only while one of the waiting functions runs. CP_Reap ends a run for both CP_Quit and
 * CP_WaitExit and sets pid to -1, after which stopping again does nothing and the record can be
 * started anew.
 */
#include "client_process.h"

#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include "../../vt_ports.h"
#include "../../vt_testfiles.h"

bool CP_Start(clientProcess_t *cp, const std::vector<std::string> &extra) {
    // A home set beforehand is kept: a test may put files there, or start again where it left off.
    if (cp->home.empty())
        cp->home = VT_TestTempDir("vt-e2e-cl");
    if (!VT_InTestTempDir(cp->home)) {
        VT_RefusePath("a client's home outside the test's temporary folders", cp->home);
        return false;
    }
    // One number goes to both net_port and net_port6, so it has to be free for either protocol.
    const std::string port = std::to_string(VT_FreeUdpPorts(1, true));
    std::vector<std::string> args = {VT_EXECUTABLE, "+set", "fs_basepath", SV_CONTENT_DIR, "+set", "fs_homepath",
                                     cp->home, "+set", "dedicated", "0", "+set", "vm_game", "0", "+set", "net_ip",
                                     "127.0.0.1", "+set", "net_ip6", "::1", "+set", "net_port", port, "+set",
                                     "net_port6", port, "+set", "developer", "1"};
    for (const std::string &e : extra)
        args.push_back(e);
    // The child gets the other side of the terminal as its standard input, output and error; the
    // parent keeps cp->terminal.
    int pid = forkpty(&cp->terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::vector<std::string> env = {"TERM=xterm"};
        env.insert(env.end(), cp->env.begin(), cp->env.end());
        SP_ExecChild(args, cp->home, env);
    }
    cp->pid = pid;
    // The flags already set are kept; with O_NONBLOCK a read that finds nothing fails at once
    // instead of hanging the test.
    fcntl(cp->terminal, F_SETFL, fcntl(cp->terminal, F_GETFL) | O_NONBLOCK);
    return true;
}

void CP_Type(clientProcess_t *cp, const std::string &line) {
    std::string text = line + "\n";
    (void)write(cp->terminal, text.data(), text.size());
}

// One poll and at most one read of 4096 bytes. False means nothing was added, whether by timeout,
// error or the end of the terminal, so it does not tell that the program has exited.
static bool CP_Read(clientProcess_t *cp, int waitMs) {
    pollfd p{cp->terminal, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return false;
    char buffer[4096];
    ssize_t n = read(cp->terminal, buffer, sizeof(buffer));
    if (n <= 0)
        return false;
    cp->out.append(buffer, (size_t)n);
    return true;
}

bool CP_WaitFor(clientProcess_t *cp, const std::string &text, int timeoutMs, size_t from) {
    int end = SP_NowMs() + timeoutMs;
    for (;;) {
        // Searched before the clock is looked at, so text already read counts even with a timeout
        // of 0. Searching from `from` again each round also finds text split between two reads.
        if (cp->out.find(text, from) != std::string::npos)
            return true;
        int left = end - SP_NowMs();
        if (left <= 0)
            return false;
        CP_Read(cp, left < 100 ? left : 100);
    }
}

std::string CP_Plain(const std::string &text) {
    // Four characters: the bracket, a step back, a space over it, and a step back again.
    static const std::string prompt = "]\b \b";
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, prompt.size(), prompt) == 0) {
            // Skips three characters and the loop's own step skips the fourth: "ab]\b \bcd" gives
            // "abcd", while a lone "]" stays.
            i += prompt.size() - 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

bool CP_WaitPlain(clientProcess_t *cp, const std::string &text, int timeoutMs, size_t from) {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        // The whole tail is stripped anew each round, since a prompt can sit inside the text or
        // arrive in two reads. `from` must not lie beyond the end of cp->out, or substr throws.
        if (CP_Plain(cp->out.substr(from)).find(text) != std::string::npos)
            return true;
        CP_WaitFor(cp, "\n", 100, cp->out.size());
    }
    return CP_Plain(cp->out.substr(from)).find(text) != std::string::npos;
}

bool CP_WaitInGame(clientProcess_t *cp, int timeoutMs) {
    const int end = SP_NowMs() + timeoutMs;
    while (SP_NowMs() < end) {
        size_t mark = cp->out.size();
        CP_Type(cp, "clientinfo");
        // The mark leaves out answers to earlier questions, and the "\r" closes the number, so
        // that 8 does not match a state such as 80.
        if (CP_WaitFor(cp, "User info settings:", 5000, mark) &&
            CP_Plain(cp->out.substr(mark)).find("state: " + std::to_string(CP_PHASE_INGAME) + "\r") != std::string::npos)
            return true;
        // This text is not expected in any output, so the call serves as a pause of 100 ms that
        // keeps reading the terminal.
        CP_WaitFor(cp, "\x01never", 100, cp->out.size());
    }
    return false;
}

bool CP_JoinServer(serverProcess_t *sp, clientProcess_t *cp) {
    // The server comes first because the client needs its port. On false either may still be
    // running, so the caller stops both.
    if (!SP_Start(sp, "127.0.0.1", {}))
        return false;
    return CP_Start(cp, {"+set", "vm_cgame", "0", "+connect", "127.0.0.1:" + std::to_string(sp->port)}) &&
           CP_WaitPlain(cp, "cgame: command 1 print tgpong", 20000);
}

// Both messages are searched from the same `from`, so it must lie after any earlier recording's
// output, whose "Stopped demo recording." would otherwise pass for this one's.
bool CP_RecordFor(clientProcess_t *cp, const std::string &name, int msec, size_t from) {
    CP_Type(cp, "record " + name);
    if (!CP_WaitPlain(cp, "recording to demos/" + name + ".", 5000, from))
        return false;
    CP_WaitFor(cp, "\x01never", msec, cp->out.size());
    CP_Type(cp, "stoprecord");
    return CP_WaitPlain(cp, "Stopped demo recording.", 5000, from);
}

bool CP_RecordDemo(clientProcess_t *cp, const std::string &name, const std::string &game, const std::string &file,
                   int msec, std::string *bytes, std::string *why) {
    // "record" is refused until the client is in the game, some frames after the first snapshot.
    if (!CP_WaitInGame(cp, 60000)) {
        *why = "the client never came into the game";
        return false;
    }
    size_t mark = cp->out.size();
    CP_Type(cp, "record " + name);
    if (!CP_WaitFor(cp, "recording to demos/" + name + ".", 10000, mark)) {
        *why = "no recording: " + CP_Plain(cp->out.substr(mark));
        return false;
    }
    CP_WaitFor(cp, "\x01never", msec, mark); // the play, reading what it prints so the terminal never fills
    CP_Type(cp, "stoprecord");
    // The result is not looked at: the file read next decides.
    CP_WaitFor(cp, "Stopped demo recording.", 10000, mark);
    *bytes = VT_ReadFile(cp->home + "/" + game + "/demos/" + file);
    // Anything under 64 bytes counts as no demo, and *bytes is then handed back empty.
    if (bytes->size() >= 64)
        return true;
    bytes->clear();
    *why = "the demo file is missing or empty";
    return false;
}

// Reads the output until the program exits or timeoutMs pass (it is then killed), then what is left, and
// closes the terminal: whether it exited by itself, with its wait status in *status.
static bool CP_Reap(clientProcess_t *cp, int timeoutMs, int *status) {
    bool done = false;
    for (int end = SP_NowMs() + timeoutMs; !done && SP_NowMs() < end;) {
        // Reading goes on during the wait because a program blocked on a full terminal could not
        // exit.
        CP_Read(cp, 50);
        done = waitpid(cp->pid, status, WNOHANG) == cp->pid;
    }
    if (!done) {
        kill(cp->pid, SIGKILL);
        // Waits without a limit, as SIGKILL cannot be caught; this collects the process and fills
        // *status.
        waitpid(cp->pid, status, 0);
    }
    while (CP_Read(cp, 0)) {
    }
    close(cp->terminal);
    cp->pid = -1;
    return done;
}

void CP_Quit(clientProcess_t *cp) {
    if (cp->pid > 0) {
        CP_Type(cp, "quit");
        int status = 0;
        CP_Reap(cp, 5000, &status);
    }
}

std::string CP_Stop(clientProcess_t *cp) {
    CP_Quit(cp);
    // Only a folder of the test's own: a home given from elsewhere stays.
    if (!cp->home.empty() && VT_InTestTempDir(cp->home)) {
        // With an error code given, a failed removal does not throw and the test goes on.
        std::error_code ignored;
        std::filesystem::remove_all(cp->home, ignored);
    }
    cp->home.clear();
    return cp->out;
}

int CP_WaitExit(clientProcess_t *cp, int timeoutMs) {
    if (cp->pid <= 0)
        return -1;
    int status = 0;
    if (!CP_Reap(cp, timeoutMs, &status))
        return -1;
    // An exit with 3 gives 3; an end by signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
