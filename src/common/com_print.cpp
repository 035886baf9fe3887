// Printing to the console, terminal, redirect buffer and log file; raising
// errors and returning to the top of the frame.
#include "common.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -- state -------------------------------------------------------------------
static struct {
    char *buffer;
    int size;
    redirectFlush_t flush;
    bool flushing;
} redirectState;

static struct {
    char lastErrorText[MAX_PRINT_TEXT]; // text of the latest error, kept for the recursion message
    bool errorEntered;                // comErrorEntered: an error is being handled
    bool nestedThrows;                // Com_SetNestedErrorsThrow
    bool fatalReported;               // comFatalReported: on the way out; never cleared
    int lastErrorTime;                // ms of Sys_ClockMsec
    bool haveLastError;               // the first error of the run is never a quick one
    int quickErrorCount;
} comErr;

static struct {
    fsHandle_t handle; // logFileHandle; 0 while closed
    uint32_t serial;   // the open the handle stands for (the file system's teardown closes every file)
    int opens;         // a reopen in the same run appends, whatever logfile says
    bool opening;      // logFileOpening: the announcement's own print does not open it again
    bool writing;      // what a log write prints reaches the console and terminal only
    bool failed;       // the last write failed; said once, and again when it works
    bool atLineStart;  // the next text written begins a line and gets a time stamp
} logState = {0, 0, 0, false, false, false, true};

const char *Com_LastErrorText() { return comErr.lastErrorText; }
bool Com_ErrorInProgress() { return comErr.errorEntered; }

void Com_ResetErrorState() {
    comErr.errorEntered = false;
    comErr.nestedThrows = false;
    comErr.fatalReported = false;
    comErr.lastErrorTime = 0;
    comErr.haveLastError = false;
    comErr.quickErrorCount = 0;
    comErr.lastErrorText[0] = 0;
}

// -- redirect ----------------------------------------------------------------
bool Com_RedirectStart(char *buffer, int size, redirectFlush_t flush) {
    if (size <= 0 || !flush)
        return true;
    if (!buffer)
        return true; // refusing is the only honest answer: nothing would be redirected
    redirectState.buffer = buffer;
    redirectState.size = size;
    redirectState.flush = flush;
    redirectState.buffer[0] = 0;
    return false;
}

void Com_RedirectStop() {
    if (redirectState.flush && redirectState.buffer) {
        redirectState.flushing = true;
        redirectState.flush(redirectState.buffer);
        redirectState.flushing = false;
    }
    redirectState.buffer = nullptr;
    redirectState.size = 0;
    redirectState.flush = nullptr;
}

// -- printing ----------------------------------------------------------------
static const char LOG_FILE_NAME[] = "vconsole.log";

static void Com_LogOpen(int mode) {
    logState.opening = true;
    logState.atLineStart = true;
    // Opened again after a close in this run (a game-folder change, the last
    // words of a quit): what was logged so far stays, and what follows is on
    // disk at once, since such a close may be the last.
    if (logState.opens++)
        mode |= 3;
    logState.handle = (mode & 2) ? FS_FOpenFileAppend(LOG_FILE_NAME) : FS_FOpenFileWrite(LOG_FILE_NAME);
    logState.serial = FS_HandleSerial(logState.handle);
    if (logState.handle) {
        // Unbuffered first, so that even the announcement is on disk when it is printed.
        if (mode & 1)
            FS_SetUnbuffered(logState.handle);
        struct tm t;
        Com_LocalTime(&t);
        char when[32];
        strftime(when, sizeof(when), "%a %b %d %X %Y", &t);
        Com_Print("logfile opened on %s\n", when);
    } else {
        Com_Print("^3Opening %s failed: %s\n", LOG_FILE_NAME, strerror(errno ? errno : EIO));
        Cvar_Assign("logfile", "0");
    }
    logState.opening = false;
}

// The text as the log keeps it: colour codes taken out and every line begun
// with the local time. Returns the length.
static int Com_LogText(const char *msg, char *out, int size) {
    char stamp[32] = "";
    int stampLength = 0;
    int n = 0;
    for (const char *p = msg; *p && n < size - 1; p++) {
        if (Com_IsColorCode(p)) {
            p++;
            continue;
        }
        if (logState.atLineStart) {
            if (!stampLength) {
                struct tm t;
                Com_LocalTime(&t);
                stampLength = (int)strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &t);
            }
            if (n + stampLength >= size - 1)
                break;
            memcpy(out + n, stamp, (size_t)stampLength);
            n += stampLength;
            logState.atLineStart = false;
        }
        out[n++] = *p;
        if (*p == '\n')
            logState.atLineStart = true;
    }
    out[n] = 0;
    return n;
}

static void Com_LogWrite(const char *msg) {
    if (logState.writing)
        return; // the log's own trouble is never written into it
    cvarEntry_t *logfile = Cvar_Find("logfile");
    if (!logfile || !logfile->integer)
        return;
    if (logState.handle && FS_HandleSerial(logState.handle) != logState.serial)
        logState.handle = 0; // closed with every other file under it
    if (!logState.handle && FS_HasSearchPaths() && !logState.opening)
        Com_LogOpen(logfile->integer - 1);
    if (!logState.handle || !FS_HasSearchPaths())
        return;
    static char text[MAX_PRINT_TEXT * 2];
    int length = Com_LogText(msg, text, sizeof(text));
    if (!length)
        return;
    logState.writing = true;
    bool wasFailed = logState.failed;
    // After a failure a buffered write proves nothing until the stream is flushed.
    bool ok = FS_Write(text, length, logState.handle) == length && (!wasFailed || FS_FlushHandle(logState.handle));
    logState.failed = !ok;
    if (!ok && !wasFailed)
        Com_Print("^3Writing %s failed (%s): lines are missing from it until it can be written again\n",
                  LOG_FILE_NAME, strerror(FS_WriteErrorOf(logState.handle)));
    logState.writing = false;
    if (ok && wasFailed) {
        // Said here: the close has no failure left to report.
        FS_ForgetWriteError(logState.handle);
        Com_Print("%s is written again; lines before this one may be missing\n", LOG_FILE_NAME);
    }
}

static void Com_PrintText(const char *msg) {
    if (redirectState.buffer && !redirectState.flushing) {
        int len = (int)strlen(msg);
        int cur = (int)strlen(redirectState.buffer);
        if (cur + len >= redirectState.size) {
            redirectState.flushing = true;
            redirectState.flush(redirectState.buffer);
            redirectState.flushing = false;
            redirectState.buffer[0] = 0;
        }
        V_strcat(redirectState.buffer, redirectState.size, msg);
        return;
    }
    cvarEntry_t *dedicated = Cvar_Find("dedicated");
    if (comHooks.consolePrint && (!dedicated || !dedicated->integer))
        comHooks.consolePrint(msg);
    Sys_TermWrite(msg);
    Com_LogWrite(msg);
}

void Com_Print(const char *fmt, ...) {
    char msg[MAX_PRINT_TEXT];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Com_PrintText(msg);
}

static cvarRef_t developerRef = {"developer"};

bool Com_DeveloperOn() { return Cvar_RefInt(&developerRef) != 0; }

void Com_DevPrint(const char *fmt, ...) {
    if (!Com_DeveloperOn())
        return;
    char msg[MAX_PRINT_TEXT];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Com_Print("^5%s", msg);
}

void Com_CloseLogAndJournal() {
    if (logState.handle) {
        // Forgotten first: what the close prints must not reach a half-closed log.
        fsHandle_t h = logState.handle;
        logState.handle = 0;
        if (logState.failed)
            FS_AbandonHandle(h); // said already
        else
            FS_CloseHandle(h);
    }
    if (com_journalFile) {
        FS_CloseHandle(com_journalFile);
        com_journalFile = 0;
    }
    if (com_journalDataFile) {
        FS_CloseHandle(com_journalDataFile);
        com_journalDataFile = 0;
    }
}

// -- errors ------------------------------------------------------------------
[[noreturn]] static void Com_FatalExit() {
    if (comHooks.fatalShutdown)
        comHooks.fatalShutdown(comErr.lastErrorText);
    else
        Com_RedirectStop();
    Com_CloseLogAndJournal();
    comErr.fatalReported = true;
    Sys_Error("%s", comErr.lastErrorText);
}

void Com_SetNestedErrorsThrow(bool on) { comErr.nestedThrows = on; }

void Com_RaiseError(int code, const char *fmt, ...) {
    if (comErr.errorEntered) {
        if (comErr.nestedThrows && !comErr.fatalReported && code >= ERROR_DROP && code <= ERROR_DISCONNECT) {
            comErr.nestedThrows = false;
            char text[MAX_PRINT_TEXT];
            va_list ap;
            va_start(ap, fmt);
            vsnprintf(text, sizeof(text), fmt, ap);
            va_end(ap);
            Com_Print("********************\nERROR: %s\n********************\n", text);
            Cbuf_ResetAfterError();
            throw comAbort_t{code};
        }
        if (!comErr.fatalReported) {
            comErr.fatalReported = true;
            Sys_Error("recursive error after: %s", comErr.lastErrorText);
        }
        // Already leaving through a fatal error: the shutdown itself failed.
        Sys_Error("%s", comErr.lastErrorText);
    }
    comErr.errorEntered = true;
    // The caller's arguments may live in the shared format buffers: keep them.
    char codeText[16];
    snprintf(codeText, sizeof(codeText), "%i", code);

    cvarEntry_t *buildScript = Cvar_Find("com_buildScript");
    if (buildScript && buildScript->integer)
        code = ERROR_FATAL;

    int now = Sys_ClockMsec();
    bool quick = false;
    if (comErr.haveLastError && Com_TimeDiff(now, comErr.lastErrorTime) < 100) {
        if (++comErr.quickErrorCount > 3)
            quick = true;
    } else {
        comErr.quickErrorCount = 0;
    }
    comErr.lastErrorTime = now;
    comErr.haveLastError = true;

    va_list ap;
    va_start(ap, fmt);
    vsnprintf(comErr.lastErrorText, sizeof(comErr.lastErrorText), fmt, ap);
    va_end(ap);
    Cvar_Assign("com_errorCode", codeText);
    Cbuf_ResetAfterError();
    if (code != ERROR_FATAL && code != ERROR_DISCONNECT)
        Cvar_Assign("com_errorMessage", comErr.lastErrorText);

    if (quick || code < ERROR_DROP || code > ERROR_DISCONNECT)
        Com_FatalExit();

    if (code == ERROR_DROP)
        Com_Print("********************\nERROR: %s\n********************\n", comErr.lastErrorText);
    if (comHooks.errorReset)
        comHooks.errorReset(code, comErr.lastErrorText);
    else
        Com_RedirectStop();
    comErr.errorEntered = false;
    throw comAbort_t{code};
}

void Com_AssertFailed(const char *expression, const char *file, int line) {
    Com_RaiseError(ERROR_FATAL, "Assertion failed: %s (%s:%d)", expression, file, line);
}

// -- info strings ------------------------------------------------------------
void Info_PrintPairs(const char *info) {
    char key[BIG_INFO_STRING], value[BIG_INFO_STRING];
    const char *s = info;
    while (Info_ReadPair(&s, key, sizeof(key), value, sizeof(value))) {
        if (!key[0])
            break;
        Com_Print("%-20s %s\n", key, value[0] ? value : "MISSING VALUE");
    }
}

// -- foreign-frame bridge ----------------------------------------------------
namespace {
struct foreignFrame_t {
    jmp_buf jump;
    comAbort_t error;
};
constexpr int MAX_FOREIGN_DEPTH = 64;
foreignFrame_t *foreignStack[MAX_FOREIGN_DEPTH];
int foreignDepth;
} // namespace

int Com_ForeignDepth() { return foreignDepth; }

intptr_t Com_ForeignCall(comForeignFn_t fn, void *arg) {
    if (foreignDepth >= MAX_FOREIGN_DEPTH)
        Com_RaiseError(ERROR_DROP, "Com_ForeignCall: nested too deeply");
    struct pop_t {
        ~pop_t() { foreignDepth--; }
    };
    foreignFrame_t frame;
    foreignStack[foreignDepth++] = &frame;
    pop_t pop; // lives in this frame, which the longjmp below lands in
    if (setjmp(frame.jump))
        throw frame.error; // a callback caught a drop and jumped back over the foreign frames
    return fn(arg);
}

namespace {
// Every callback from foreign frames: a drop raised by call() jumps to the
// innermost Com_ForeignCall.
template <typename call_t> intptr_t Com_CallbackCatching(const call_t &call) {
    if (foreignDepth == 0)
        return call();
    int depth = foreignDepth;
    comAbort_t error{};
    bool failed = false;
    try {
        return call();
    } catch (const comAbort_t &e) {
        error = e;
        failed = true;
    }
    // Outside the catch block, so the exception runtime holds nothing.
    if (failed) {
        // Callbacks may nest further ForeignCalls; they have all returned by now.
        foreignDepth = depth;
        foreignFrame_t *frame = foreignStack[depth - 1];
        frame->error = error;
        longjmp(frame->jump, 1);
    }
    return 0;
}
} // namespace

intptr_t Com_ForeignCallback(comForeignFn_t fn, void *arg) {
    return Com_CallbackCatching([&] { return fn(arg); });
}

int64_t Com_ForeignSyscall(comSyscallFn_t handler, int64_t *args) {
    return Com_CallbackCatching([&] { return (intptr_t)handler(args); });
}

// -- developer test commands -------------------------------------------------
void Com_Error_f() {
    if (Cmd_ArgCount() > 1)
        Com_RaiseError(ERROR_DROP, "Testing drop error");
    Com_RaiseError(ERROR_FATAL, "Testing fatal error");
}

void Com_Crash_f() {
    volatile int *null = nullptr;
    *null = 0x12345678;
}

void Com_Freeze_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("freeze <seconds>\n");
        return;
    }
    int msec = atoi(Cmd_ArgAt(1)) * 1000;
    int t0 = Com_EventTime();
    while (Com_TimeDiff(Com_EventTime(), t0) <= msec) {
    }
}
