// The terminal console: a raw-mode line editor with a "]" prompt, tab
// completion, history and ANSI colours; plain lines when not a terminal.
#include "common/com_field.h"
#include "common/common.h"
#include "platform/sys_public.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// -- state -------------------------------------------------------------------
static struct {
    bool consoleOn;      // ttyConsoleOn: raw-mode editing is active
    bool stdinFlagsSaved; // standard input is being read; its flags are saved
    int stdinFlags;
    bool ansiColour;
    int hideCount;
    editField_t editLine;
    struct termios savedTermios;
    int eraseChar;
    char lineBuffer[MAX_EDIT_LINE];
    bool handlersInstalled;
} tty;

static void Sys_TermOut(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                fd_set w;
                FD_ZERO(&w);
                FD_SET(fd, &w);
                select(fd + 1, nullptr, &w, nullptr, nullptr);
                continue;
            }
            return;
        }
        text += n;
        len -= (size_t)n;
    }
}
static void Sys_TermOut(int fd, const char *text) { Sys_TermOut(fd, text, strlen(text)); }

void Sys_TermHideLine() {
    if (!tty.consoleOn)
        return;
    if (tty.hideCount == 0) {
        size_t n = strlen(tty.editLine.buffer) + 1;
        for (size_t i = 0; i < n; i++)
            Sys_TermOut(STDOUT_FILENO, "\b \b");
    }
    tty.hideCount++;
}

void Sys_TermShowLine() {
    if (!tty.consoleOn)
        return;
    if (tty.hideCount > 0 && --tty.hideCount == 0) {
        Sys_TermOut(STDOUT_FILENO, "]");
        Sys_TermOut(STDOUT_FILENO, tty.editLine.buffer);
    }
}

// -- job control -------------------------------------------------------------
static void Sys_TermStop(int) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    Sys_TermClose();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    signal(SIGTSTP, SIG_DFL);
    kill(getpid(), SIGTSTP);
}

static void Sys_TermContinue(int) {
    Sys_TermOpen();
}

// -- open and close ------------------------------------------------------------
int Sys_TermOpen() {
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGCONT, Sys_TermContinue);
    struct sigaction old;
    if (sigaction(SIGTSTP, nullptr, &old) == 0 && (old.sa_handler == SIG_DFL || old.sa_handler == Sys_TermStop))
        signal(SIGTSTP, Sys_TermStop);

    int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    if (flags < 0) {
        tty.stdinFlagsSaved = false;
        return 2;
    }
    if (!tty.stdinFlagsSaved)
        tty.stdinFlags = flags;
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    tty.stdinFlagsSaved = true;

    cvarEntry_t *ttycon = Cvar_Find("ttycon");
    if (!ttycon || !ttycon->integer) {
        tty.consoleOn = false;
        return 1;
    }
    const char *term = getenv("TERM");
    if (!term || !isatty(STDIN_FILENO) || !strcmp(term, "dumb") || !strcmp(term, "raw")) {
        tty.consoleOn = false;
        return 2;
    }
    Field_Reset(&tty.editLine);
    struct termios tc;
    if (tcgetattr(STDIN_FILENO, &tty.savedTermios) != 0)
        return 2;
    tty.eraseChar = tty.savedTermios.c_cc[VERASE];
    tc = tty.savedTermios;
    tc.c_lflag &= ~(ECHO | ICANON);
    tc.c_iflag &= ~(ISTRIP | INPCK);
    tc.c_cc[VMIN] = 1;
    tc.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &tc);
    tty.ansiColour = Cvar_IntValue("ttycon_ansicolor") != 0;
    tty.consoleOn = true;
    tty.hideCount = 0;
    Sys_TermHideLine();
    Sys_TermShowLine();
    return 0;
}

void Sys_TermClose() {
    if (tty.consoleOn) {
        Sys_TermOut(STDOUT_FILENO, "\b \b");
        tcsetattr(STDIN_FILENO, TCSADRAIN, &tty.savedTermios);
    }
    if (tty.stdinFlagsSaved)
        fcntl(STDIN_FILENO, F_SETFL, tty.stdinFlags);
    tty.consoleOn = false;
    tty.stdinFlagsSaved = false;
    Field_Reset(&tty.editLine);
    tty.hideCount = 0;
}

// -- writing -------------------------------------------------------------------
// Caret colour codes to ANSI: ^0..^7 give 30, 31, 32, 33, 34, 36, 35, 0.
size_t Sys_TermAnsiColour(const char *in, char *out, size_t outSize) {
    static const int codes[8] = {30, 31, 32, 33, 34, 36, 35, 0};
    size_t n = 0;
    auto put = [&](const char *s) {
        size_t len = strlen(s);
        if (n + len < outSize) {
            memcpy(out + n, s, len);
            n += len;
        }
    };
    for (; *in && n < outSize - 1; in++) {
        unsigned char c = (unsigned char)*in;
        if (c == '\n') {
            put("\033[0m\n");
        } else if (c == '^' && in[1] >= '0' && in[1] <= '7') {
            char esc[8];
            snprintf(esc, sizeof(esc), "\033[%dm", codes[in[1] - '0']);
            put(esc);
            in++;
        } else if ((c >= 32 && c <= 126) || c == '\t' || c == '\r') {
            out[n++] = (char)c;
        }
    }
    out[n] = 0;
    return n;
}

size_t Sys_TermPlainText(const char *in, char *out, size_t outSize) {
    size_t n = 0;
    for (; *in && n < outSize - 1; in++) {
        unsigned char c = (unsigned char)*in;
        if ((c >= 32 && c <= 126) || c == '\t' || c == '\n' || c == '\r')
            out[n++] = (char)c;
    }
    out[n] = 0;
    return n;
}

void Sys_TermWrite(const char *text) {
    static char out[8192 + 1];
    if (tty.consoleOn)
        Sys_TermHideLine();
    size_t n = (tty.consoleOn && tty.ansiColour) ? Sys_TermAnsiColour(text, out, 8192)
                                                 : Sys_TermPlainText(text, out, sizeof(out));
    Sys_TermOut(STDERR_FILENO, out, n);
    if (tty.consoleOn)
        Sys_TermShowLine();
}

// -- reading -------------------------------------------------------------------
static const char *Sys_TermStripSlashes(const char *s) {
    while (*s == '\\' || *s == '/')
        s++;
    return s;
}

// A dedicated server fed by a pipe or a file reads whole lines; a partial
// line waits for the rest, so no character is lost between polls.
static char plainPending[MAX_EDIT_LINE * 2];
static int plainLength;

static const char *Sys_TermPollPlain() {
    if (!tty.stdinFlagsSaved || !Cvar_IntValue("dedicated"))
        return nullptr;
    for (;;) {
        if (char *nl = (char *)memchr(plainPending, '\n', plainLength)) {
            int n = (int)(nl - plainPending);
            int keep = n < MAX_EDIT_LINE - 1 ? n : MAX_EDIT_LINE - 1;
            memcpy(tty.lineBuffer, plainPending, keep);
            tty.lineBuffer[keep] = 0;
            if (keep && tty.lineBuffer[keep - 1] == '\r')
                tty.lineBuffer[keep - 1] = 0;
            plainLength -= n + 1;
            memmove(plainPending, nl + 1, plainLength);
            return Sys_TermStripSlashes(tty.lineBuffer);
        }
        if (plainLength == (int)sizeof(plainPending)) {
            Com_Print("WARNING: console input line too long, dropped\n");
            plainLength = 0;
        }
        ssize_t r = read(STDIN_FILENO, plainPending + plainLength, sizeof(plainPending) - plainLength);
        if (r == 0) {
            // End of input: a last line without its line break still counts.
            fcntl(STDIN_FILENO, F_SETFL, tty.stdinFlags);
            tty.stdinFlagsSaved = false;
            if (plainLength > 0) {
                int keep = plainLength < MAX_EDIT_LINE - 1 ? plainLength : MAX_EDIT_LINE - 1;
                memcpy(tty.lineBuffer, plainPending, keep);
                tty.lineBuffer[keep] = 0;
                plainLength = 0;
                return Sys_TermStripSlashes(tty.lineBuffer);
            }
            return nullptr;
        }
        if (r < 0)
            return nullptr;
        plainLength += (int)r;
    }
}

static bool Sys_TermReadByte(unsigned char *c) { return read(STDIN_FILENO, c, 1) == 1; }

static void Sys_TermDropSequence(int byte) {
    Com_DevPrint("dropping ISCTL sequence: %d, tty_erase: %d\n", byte, tty.eraseChar);
}

// One key (one byte or one escape sequence); a finished line or null.
static const char *Sys_TermEditKey(unsigned char c) {
    editField_t *line = &tty.editLine;
    int len = (int)strlen(line->buffer);

    if (c == 8 || c == 127 || c == tty.eraseChar) {
        if (len > 0) {
            line->buffer[--len] = 0;
            line->cursor = len;
            Sys_TermOut(STDOUT_FILENO, "\b \b");
        }
        return nullptr;
    }
    if ((c >= 32 && c <= 126) || c == 0) {
        if (len <= 510 && c) {
            line->buffer[len] = (char)c;
            line->buffer[len + 1] = 0;
            line->cursor = len + 1;
            Sys_TermOut(STDOUT_FILENO, (const char *)&c, 1);
        }
        return nullptr;
    }
    if (c == '\t') {
        Sys_TermHideLine();
        Field_CompleteLine(line);
        line->cursor = (int)strlen(line->buffer);
        Sys_TermShowLine();
        return nullptr;
    }
    if (c == '\n') {
        History_Add(line);
        V_strncpyz(tty.lineBuffer, Sys_TermStripSlashes(line->buffer), sizeof(tty.lineBuffer));
        Field_Reset(line);
        Sys_TermOut(STDOUT_FILENO, "\n]");
        return tty.lineBuffer;
    }

    unsigned char second = 0, third = 0;
    bool haveSecond = Sys_TermReadByte(&second);
    if (haveSecond && (second == '[' || second == 'O')) {
        if (Sys_TermReadByte(&third)) {
            if (third == 'A' || third == 'B') {
                editField_t entry = *line;
                bool moved = third == 'A' ? History_StepBack(&entry) : History_StepForward(&entry);
                if (moved) {
                    Sys_TermHideLine();
                    *line = entry;
                    line->cursor = (int)strlen(line->buffer);
                    Sys_TermShowLine();
                }
            } else if (third == 'C' || third == 'D') {
                return nullptr;
            } else {
                Sys_TermDropSequence(third);
            }
        }
    } else {
        unsigned char key = haveSecond ? second : c;
        if (key == 12) {
            Sys_TermOut(STDOUT_FILENO, "\033c]");
            Sys_TermOut(STDOUT_FILENO, line->buffer);
        } else {
            Sys_TermDropSequence(key);
        }
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    return nullptr;
}

const char *Sys_TermPollLine() {
    if (!tty.consoleOn)
        return Sys_TermPollPlain();
    // Everything typed since the last frame is edited now, not a byte a frame.
    unsigned char c;
    while (tty.consoleOn && Sys_TermReadByte(&c)) {
        if (const char *line = Sys_TermEditKey(c))
            return line;
    }
    return nullptr;
}
