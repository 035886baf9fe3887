// Fatal signals: shut the client and the server down in order, then exit.
#include "common/common.h"
#include "platform/sys_local.h"
#include "platform/sys_public.h"

#include "client/cl_public.h"
#include "server/sv_public.h"
#include "vm/vm_public.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

// Set by the first fatal signal; a second one during the shutdown exits at once.
static volatile sig_atomic_t signalSeen;

static constexpr int fatalSignals[] = {SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGTERM};

static void Sys_FatalShutdown(const char *reason) {
    VM_ForceUnloadOn();
    CL_Shutdown(reason, 1);
    SV_StopServer(reason);
    VM_ForceUnloadOff();
}
sysFatalShutdown_t sysFatalShutdown = Sys_FatalShutdown;

static void Sys_SignalEntry(int sig) { Sys_OnFatalSignal(sig); }

void Sys_InstallSignalHandlers() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);

    struct sigaction fatal = {};
    fatal.sa_handler = Sys_SignalEntry;
    sigemptyset(&fatal.sa_mask);
    // SA_NODEFER: a fault inside the shutdown must reach the handler again
    // so that the double-signal rule can end the process.
    fatal.sa_flags = SA_NODEFER;
    for (int sig : fatalSignals)
        sigaction(sig, &fatal, nullptr);
}

void Sys_OnFatalSignal(int sig) {
    if (signalSeen) {
        printf("DOUBLE SIGNAL FAULT: Received signal %d, exiting...\n", sig);
        Sys_Terminate(1);
    }
    printf("Received signal %d, exiting...\n", sig);
    fflush(stdout);
    signalSeen = 1;

    char reason[32];
    snprintf(reason, sizeof(reason), "Signal caught (%d)", sig);
    try {
        sysFatalShutdown(reason);
    } catch (...) {
        // An error raised by the shutdown cannot unwind out of a signal handler.
    }
    // A signal-ended run is a failure, not a clean quit: report it the way
    // the shell does for a process killed by that signal.
    Sys_Terminate(128 + sig);
}
