// Signals. A request to end (hang-up, interrupt, quit, terminate) is only
// noted: the main loop shuts down in order at the top of its next frame, as
// the "quit" command does; should the loop not get there within the deadline
// (a native module that never returns), a timer ends the process. A fault
// cannot wait for that, so its handler runs the shell's shutdown where it
// stands, with the steps a signal handler must not take left out. A second
// signal of either kind ends the process at once.
#include "common/common.h"
#include "platform/sys_local.h"
#include "platform/sys_public.h"


#include <SDL2/SDL_hints.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

// Set by the first signal of any kind; never cleared.
static volatile sig_atomic_t signalSeen;
// The end-request signal the main loop has not acted on yet (0: none).
static volatile sig_atomic_t signalPending;

static constexpr int requestSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
static constexpr int faultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};

// The deadline's timer, made at installation: arming it is all a handler may do.
static timer_t deadlineTimer;
static bool deadlineReady;
static int DeadlineSignal() { return SIGRTMIN + 1; }

static void Sys_FatalShutdown(const char *reason) {
    if (comHooks.shutdown)
        comHooks.shutdown(reason, SHUTDOWN_IN_SIGNAL);
}
sysFatalShutdown_t sysFatalShutdown = Sys_FatalShutdown;

// Only write(2) here: the signal may have stopped the main thread inside
// stdio, whose lock it holds.
static void Sys_SignalLine(const char *before, int sig) {
    char text[160];
    int n = 0;
    for (const char *p = before; *p && n < 120; p++)
        text[n++] = *p;
    char digits[12];
    int d = 0;
    unsigned value = (unsigned)sig;
    do {
        digits[d++] = (char)('0' + value % 10);
        value /= 10;
    } while (value && d < (int)sizeof(digits));
    while (d)
        text[n++] = digits[--d];
    for (const char *p = ", exiting...\n"; *p; p++)
        text[n++] = *p;
    ssize_t ignored = write(STDOUT_FILENO, text, (size_t)n);
    (void)ignored;
}

[[noreturn]] static void Sys_DoubleSignal(int sig) {
    Sys_SignalLine("DOUBLE SIGNAL FAULT: Received signal ", sig);
    Sys_TermClose();
    _exit(1);
}

static void Sys_RequestEntry(int sig) {
    if (signalSeen)
        Sys_DoubleSignal(sig);
    signalSeen = 1;
    signalPending = sig;
    if (sysHooks.stopSignal)
        sysHooks.stopSignal(sig); // a module that does not return would keep the main loop from seeing it
    if (deadlineReady) {
        itimerspec at = {};
        at.it_value.tv_sec = SYS_SIGNAL_DEADLINE_SECONDS;
        timer_settime(deadlineTimer, 0, &at, nullptr);
    }
}

[[noreturn]] static void Sys_DeadlineEntry(int) {
    Sys_SignalLine("The program did not end within its deadline after signal ", (int)signalPending);
    Sys_TermClose();
    _exit(1);
}

void Sys_TakeSignal() {
    if (!deadlineReady)
        return;
    itimerspec off = {};
    timer_settime(deadlineTimer, 0, &off, nullptr);
}

static void Sys_FaultEntry(int sig) { Sys_OnFatalSignal(sig); }

void Sys_InstallSignalHandlers() {
    // SDL would put its own interrupt and terminate handlers in place of
    // these when its audio or video starts, and only a window reads the
    // quit event they post.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    struct sigaction request = {};
    request.sa_handler = Sys_RequestEntry;
    sigemptyset(&request.sa_mask);
    for (int sig : requestSignals)
        sigaction(sig, &request, nullptr);

    if (!deadlineReady) {
        struct sigaction deadline = {};
        deadline.sa_handler = Sys_DeadlineEntry;
        sigemptyset(&deadline.sa_mask);
        sigaction(DeadlineSignal(), &deadline, nullptr);
        sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = DeadlineSignal();
        deadlineReady = timer_create(CLOCK_MONOTONIC, &event, &deadlineTimer) == 0;
    }

    struct sigaction fault = {};
    fault.sa_handler = Sys_FaultEntry;
    sigemptyset(&fault.sa_mask);
    // SA_NODEFER: a fault inside the shutdown must reach the handler again
    // so that the double-signal rule can end the process.
    fault.sa_flags = SA_NODEFER;
    for (int sig : faultSignals)
        sigaction(sig, &fault, nullptr);
}

int Sys_PendingSignal() { return signalPending; }

void Sys_OnFatalSignal(int sig) {
    if (signalSeen)
        Sys_DoubleSignal(sig);
    signalSeen = 1;
    Sys_SignalLine("Received signal ", sig);

    char reason[32];
    snprintf(reason, sizeof(reason), "Signal caught (%d)", sig);
    try {
        sysFatalShutdown(reason);
    } catch (...) {
        // An error raised by the shutdown cannot unwind out of a signal handler.
    }
    // A crash is a failure, whatever the shutdown managed.
    Sys_Terminate(1);
}
