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
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// -- state -------------------------------------------------------------------
// Escape sequences are read a byte at a time, so one split between two reads
// still arrives whole.
enum ttyEscape_t { ESC_NONE, ESC_START, ESC_CSI, ESC_SS3 };

// Standard input's file status flags are never changed: the open file
// description is shared with the shell and with whatever else holds the
// terminal or the pipe (a "| tee" writing to the same terminal would get
// EAGAIN). Each read waits for nothing because poll said it would not.
static struct {
    bool consoleOn;      // ttyConsoleOn: raw-mode editing is active
    bool stdinRead;      // standard input is being read
    int hideCount;
    editField_t editLine; // the cursor is where the terminal's cursor stands in the text
    struct termios savedTermios;
    int eraseChar;
    char lineBuffer[MAX_EDIT_LINE];
    bool handlersInstalled;
    ttyEscape_t escape;   // how far into an escape sequence the input is
    char escParams[16];   // the sequence's parameter bytes
    int escParamLength;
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

static void Sys_TermRepeat(const char *text, int count) {
    char run[256];
    size_t len = strlen(text);
    int perRun = (int)(sizeof(run) / len);
    while (count > 0) {
        int n = count < perRun ? count : perRun;
        for (int i = 0; i < n; i++)
            memcpy(run + i * len, text, len);
        Sys_TermOut(STDOUT_FILENO, run, (size_t)n * len);
        count -= n;
    }
}

static int Sys_TermLength() { return (int)strlen(tty.editLine.buffer); }

void Sys_TermHideLine() {
    if (!tty.consoleOn)
        return;
    if (tty.hideCount == 0) {
        // To the end of the text first: the erasing walks back from there.
        const editField_t &line = tty.editLine;
        int len = Sys_TermLength();
        Sys_TermOut(STDOUT_FILENO, line.buffer + line.cursor, (size_t)(len - line.cursor));
        Sys_TermRepeat("\b \b", len + 1);
    }
    tty.hideCount++;
}

void Sys_TermShowLine() {
    if (!tty.consoleOn)
        return;
    if (tty.hideCount > 0 && --tty.hideCount == 0) {
        Sys_TermOut(STDOUT_FILENO, "]");
        Sys_TermOut(STDOUT_FILENO, tty.editLine.buffer);
        Sys_TermRepeat("\b", Sys_TermLength() - tty.editLine.cursor);
    }
}

// -- editing -------------------------------------------------------------------
// Every change is drawn as it is made, with backspaces, blanks and the text
// itself, so the screen shows exactly the line that will run.

static void Sys_TermMoveTo(int position) {
    editField_t &line = tty.editLine;
    position = position < 0 ? 0 : position > Sys_TermLength() ? Sys_TermLength() : position;
    if (position < line.cursor)
        Sys_TermRepeat("\b", line.cursor - position);
    else
        Sys_TermOut(STDOUT_FILENO, line.buffer + line.cursor, (size_t)(position - line.cursor));
    line.cursor = position;
}

// Removes the characters from..to-1 and leaves the cursor at from.
static void Sys_TermErase(int from, int to) {
    editField_t &line = tty.editLine;
    int len = Sys_TermLength();
    from = from < 0 ? 0 : from;
    to = to > len ? len : to;
    if (from >= to)
        return;
    Sys_TermMoveTo(from);
    memmove(line.buffer + from, line.buffer + to, (size_t)(len - to + 1));
    int tail = len - to;
    Sys_TermOut(STDOUT_FILENO, line.buffer + from, (size_t)tail);
    Sys_TermRepeat(" ", to - from);
    Sys_TermRepeat("\b", tail + to - from);
}

static void Sys_TermInsert(char c) {
    editField_t &line = tty.editLine;
    int len = Sys_TermLength();
    if (len > MAX_EDIT_LINE - 2)
        return;
    memmove(line.buffer + line.cursor + 1, line.buffer + line.cursor, (size_t)(len - line.cursor + 1));
    line.buffer[line.cursor] = c;
    Sys_TermOut(STDOUT_FILENO, line.buffer + line.cursor, (size_t)(len + 1 - line.cursor));
    line.cursor++;
    Sys_TermRepeat("\b", len + 1 - line.cursor);
}

// The start of the word before the cursor, blanks before it included.
static int Sys_TermWordStart() {
    const editField_t &line = tty.editLine;
    int i = line.cursor;
    while (i > 0 && line.buffer[i - 1] == ' ')
        i--;
    while (i > 0 && line.buffer[i - 1] != ' ')
        i--;
    return i;
}

// A new text for the whole line (history, completion), the cursor at its end.
static void Sys_TermReplace(const editField_t &with) {
    Sys_TermHideLine();
    tty.editLine = with;
    tty.editLine.cursor = Sys_TermLength();
    Sys_TermShowLine();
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

    if (fcntl(STDIN_FILENO, F_GETFL, 0) < 0) {
        tty.stdinRead = false;
        return 2;
    }
    tty.stdinRead = true;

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
    tty.consoleOn = true;
    tty.escape = ESC_NONE;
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
    tty.consoleOn = false;
    tty.stdinRead = false;
    Field_Reset(&tty.editLine);
    tty.hideCount = 0;
}

// -- writing -------------------------------------------------------------------
// Colour codes are whatever the engine counts as one ('^' and a character other
// than '^'), so text measured with V_printlen lines up on the terminal too.

// Caret colour codes to ANSI: ^0..^7 give 30, 31, 32, 33, 34, 36, 35, 0; other
// codes are left out.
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
        } else if (Com_IsColorCode(in)) {
            if (in[1] >= '0' && in[1] <= '7') {
                char esc[8];
                snprintf(esc, sizeof(esc), "\033[%dm", codes[in[1] - '0']);
                put(esc);
            }
            in++;
        } else if ((c >= 32 && c <= 126) || c == '\t' || c == '\r') {
            out[n++] = (char)c;
        }
    }
    out[n] = 0;
    return n;
}

// Colour codes and control characters other than tab and line breaks left out.
size_t Sys_TermPlainText(const char *in, char *out, size_t outSize) {
    size_t n = 0;
    for (; *in && n < outSize - 1; in++) {
        unsigned char c = (unsigned char)*in;
        if (Com_IsColorCode(in))
            in++;
        else if ((c >= 32 && c <= 126) || c == '\t' || c == '\n' || c == '\r')
            out[n++] = (char)c;
    }
    out[n] = 0;
    return n;
}

void Sys_TermWrite(const char *text) {
    static char out[8192 + 1];
    if (tty.consoleOn)
        Sys_TermHideLine();
    // Read at each write: "set ttycon_ansicolor 1" shows at once.
    static cvarRef_t ansicolor = {"ttycon_ansicolor"};
    bool ansi = tty.consoleOn && Cvar_RefInt(&ansicolor) != 0;
    size_t n = ansi ? Sys_TermAnsiColour(text, out, 8192) : Sys_TermPlainText(text, out, sizeof(out));
    Sys_TermOut(STDERR_FILENO, out, n);
    if (tty.consoleOn)
        Sys_TermShowLine();
}

// -- reading -------------------------------------------------------------------
bool Sys_TermReadsInput() { return tty.stdinRead; }

// True when a read of standard input returns at once: bytes, the end of the
// input or an error are there.
static bool Sys_TermInputReady() {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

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
    if (!tty.stdinRead || !Cvar_IntValue("dedicated"))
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
        if (!Sys_TermInputReady())
            return nullptr;
        ssize_t r = read(STDIN_FILENO, plainPending + plainLength, sizeof(plainPending) - plainLength);
        if (r == 0) {
            // End of input: a last line without its line break still counts.
            tty.stdinRead = false;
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

static bool Sys_TermReadByte(unsigned char *c) { return Sys_TermInputReady() && read(STDIN_FILENO, c, 1) == 1; }

static void Sys_TermDropSequence(int byte) {
    Com_DevPrint("dropping ISCTL sequence: %d, tty_erase: %d\n", byte, tty.eraseChar);
}

static void Sys_TermHistoryStep(bool back) {
    editField_t entry = tty.editLine;
    if (back ? History_StepBack(&entry) : History_StepForward(&entry))
        Sys_TermReplace(entry);
}

// A finished sequence: ESC '[' or ESC 'O', its parameters and final byte.
static void Sys_TermSequence(const char *params, unsigned char final) {
    const editField_t &line = tty.editLine;
    switch (final) {
    case 'A':
        Sys_TermHistoryStep(true);
        return;
    case 'B':
        Sys_TermHistoryStep(false);
        return;
    case 'C':
        Sys_TermMoveTo(line.cursor + 1);
        return;
    case 'D':
        Sys_TermMoveTo(line.cursor - 1);
        return;
    case 'H':
        Sys_TermMoveTo(0);
        return;
    case 'F':
        Sys_TermMoveTo(Sys_TermLength());
        return;
    case '~':
        // The keypad's Home, End and Delete as the VT and rxvt families send them.
        if (!strcmp(params, "1") || !strcmp(params, "7"))
            Sys_TermMoveTo(0);
        else if (!strcmp(params, "4") || !strcmp(params, "8"))
            Sys_TermMoveTo(Sys_TermLength());
        else if (!strcmp(params, "3"))
            Sys_TermErase(line.cursor, line.cursor + 1);
        else
            Sys_TermDropSequence(final);
        return;
    default:
        Sys_TermDropSequence(final);
    }
}

// One byte inside an escape sequence.
static void Sys_TermEscapeByte(unsigned char c) {
    if (tty.escape == ESC_START) {
        tty.escParamLength = 0;
        tty.escParams[0] = 0;
        tty.escape = c == '[' ? ESC_CSI : c == 'O' ? ESC_SS3 : ESC_NONE;
        if (tty.escape == ESC_NONE)
            Sys_TermDropSequence(c);
        return;
    }
    if (tty.escape == ESC_CSI && c >= 0x20 && c <= 0x3f) {
        if (tty.escParamLength < (int)sizeof(tty.escParams) - 1) {
            tty.escParams[tty.escParamLength++] = (char)c;
            tty.escParams[tty.escParamLength] = 0;
        }
        return;
    }
    tty.escape = ESC_NONE;
    if (c >= 0x40 && c <= 0x7e)
        Sys_TermSequence(tty.escParams, c);
    else
        Sys_TermDropSequence(c);
}

// One byte typed; a finished line or null.
static const char *Sys_TermEditKey(unsigned char c) {
    editField_t *line = &tty.editLine;
    if (tty.escape != ESC_NONE) {
        Sys_TermEscapeByte(c);
        return nullptr;
    }
    if (c == 8 || c == 127 || (c == tty.eraseChar && c)) {
        Sys_TermErase(line->cursor - 1, line->cursor);
        return nullptr;
    }
    if (c >= 32 && c <= 126) {
        Sys_TermInsert((char)c);
        return nullptr;
    }
    switch (c) {
    case '\t':
        // Completes the whole line; the candidates print while it is hidden.
        Sys_TermHideLine();
        Field_CompleteLine(line);
        line->cursor = (int)strlen(line->buffer);
        Sys_TermShowLine();
        return nullptr;
    case '\n':
        History_Add(line);
        V_strncpyz(tty.lineBuffer, Sys_TermStripSlashes(line->buffer), sizeof(tty.lineBuffer));
        Field_Reset(line);
        Sys_TermOut(STDOUT_FILENO, "\n]");
        return tty.lineBuffer;
    case 27:
        tty.escape = ESC_START;
        return nullptr;
    case 1: // Ctrl-A
        Sys_TermMoveTo(0);
        return nullptr;
    case 5: // Ctrl-E
        Sys_TermMoveTo((int)strlen(line->buffer));
        return nullptr;
    case 11: // Ctrl-K: to the end of the line
        Sys_TermErase(line->cursor, (int)strlen(line->buffer));
        return nullptr;
    case 21: // Ctrl-U: to the start of the line
        Sys_TermErase(0, line->cursor);
        return nullptr;
    case 23: // Ctrl-W: the word before the cursor
        Sys_TermErase(Sys_TermWordStart(), line->cursor);
        return nullptr;
    case 12: // Ctrl-L: reset the terminal, draw the prompt and the line again
        Sys_TermOut(STDOUT_FILENO, "\033c]");
        Sys_TermOut(STDOUT_FILENO, line->buffer);
        Sys_TermRepeat("\b", (int)strlen(line->buffer) - line->cursor);
        return nullptr;
    case 0:
        return nullptr;
    default:
        // Other control bytes, and bytes above 126 (the console's text is ASCII).
        Sys_TermDropSequence(c);
        return nullptr;
    }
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
