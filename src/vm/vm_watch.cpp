// The watchdog over bytecode modules: a call whose module code runs longer than vm_watchdog seconds, or that
// a request to end the program finds still running, ends with a drop error that names the module.
//
// A thread of its own wakes every tick (a tenth of the limit, 10-100 ms) and samples what the main thread
// keeps: which outermost VM_Call is under way, and a count of crossings between module code and the engine,
// whose parity tells whether the engine runs at this moment (inside a system call) and whose growth how
// many system calls the module made. A tick counts for the call when its module code runs, or when the
// module made so many system calls in it that each took under 100 us on average (a module looping over
// cheap calls is as stuck as one looping alone); the engine's long work does not count (loading a map's
// pictures may take many seconds in a few hundred calls). Past the limit the thread raises the stop flag
// and signals the main thread. The interpreter reads the flag at each taken branch and call, in the test
// its step limit already made; compiled code reads nothing: the signal's handler sends the generated code
// it interrupted to the stop stub (vm_x86.cpp), and system calls look as they return. The flag is only a
// hint: the main thread raises the error when the stop belongs to the call under way and does nothing
// otherwise, so one raised as a call ended is harmless. The signal is sent again every tick until the stop
// is taken. Nested calls (module, system call, module) belong to their outermost call and add to its time.
//
// After a request to end (the signal handler calls VM_NoteStopSignal) a call is stopped once its module
// code has run for a quarter second: the frame then ends and the main loop quits. The call may start after
// the signal (one arriving while the server loads a map, before the game module's start runs).
//
// Native modules are C code that reads no flag: they are not watched, and a native module that never
// returns is ended only by a second signal.
#include "vm/vm_local.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <ucontext.h>

namespace {
struct vmWatch_t {
    // -- written by the main thread, sampled by the watchdog --
    std::atomic<uint32_t> call{0};    // +1 as an outermost call starts and as it ends: odd while one is under way
    std::atomic<int32_t> limitMs{0};  // vm_watchdog as the call started; 0 is off
    // -- written by the signal handler --
    std::atomic<int32_t> signal{0}; // a request to end not acted on yet
    // -- written by the watchdog --
    std::atomic<uint32_t> firedCall{0}; // the call the stop was raised for, until taken (0: none, never a call's)
    std::atomic<int32_t> firedSignal{0}; // the signal that raised them, or 0 for the limit
    // -- main thread only --
    int depth;    // VM_Calls under way, native ones included
    bool started; // the thread runs (in this process: a forked child starts its own)
    pthread_t mainThread; // where VM_Call runs
    bool checks = true; // modules created from now on are watched
    cvarEntry_t *limit;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<uint8_t>::is_always_lock_free,
              "the signal handler stores into these");
vmWatch_t vmWatch;

constexpr int VM_SIGNAL_GRACE_MS = 250;
constexpr int VM_STOP_SIGNAL = SIGURG; // ignored where no handler is installed
constexpr uint32_t VM_SHORT_CALLS_PER_MS = 10; // this many system calls in a millisecond: 100 us each
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint8_t>::is_always_lock_free &&
              std::atomic_ref<int64_t>::is_always_lock_free);

int64_t VM_MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void VM_RaiseStop(uint32_t call, int sig) {
    vmWatch.firedSignal.store(sig, std::memory_order_relaxed);
    vmWatch.firedCall.store(call, std::memory_order_release);
    __atomic_store_n(&vmWatchWords.stopRaised, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&vmWatchWords.poll, 0, __ATOMIC_SEQ_CST);
    pthread_kill(vmWatch.mainThread, VM_STOP_SIGNAL);
}

void VM_StopSignalEntry(int, siginfo_t *, void *context) {
    if (!__atomic_load_n(&vmWatchWords.stopRaised, __ATOMIC_RELAXED))
        return;
    mcontext_t &mc = ((ucontext_t *)context)->uc_mcontext;
    static_assert(sizeof(mc.gregs[REG_RIP]) == sizeof(uintptr_t));
    VM_RedirectToStop((uintptr_t *)&mc.gregs[REG_RIP], (uintptr_t *)&mc.gregs[REG_RSP]);
}

[[noreturn]] void VM_WatchLoop() {
    uint32_t seen = 0, engineBefore = 0;
    int64_t ran = 0, ranSinceSignal = 0, last = VM_MonotonicMs();
    for (;;) {
        int32_t limit = vmWatch.limitMs.load(std::memory_order_relaxed);
        int tick = limit > 0 ? std::clamp(limit / 10, 10, 100) : 100;
        timespec pause = {0, (long)tick * 1000000};
        nanosleep(&pause, nullptr);
        int64_t now = VM_MonotonicMs();
        int64_t elapsed = now - last;
        last = now;
        uint32_t call = vmWatch.call.load(std::memory_order_relaxed);
        uint32_t engine = __atomic_load_n(&vmWatchWords.engine, __ATOMIC_RELAXED);
        uint32_t made = (engine - engineBefore) / 2;
        engineBefore = engine;
        if ((call & 1) && call == seen && vmWatch.firedCall.load(std::memory_order_relaxed) == call) {
            pthread_kill(vmWatch.mainThread, VM_STOP_SIGNAL); // not taken yet: the code was in the engine
            continue;
        }
        if (!(call & 1) || call != seen) {
            // Counted from the first whole tick of a call, so a stop never comes early.
            seen = call;
            ran = ranSinceSignal = 0;
            continue;
        }
        if ((engine & 1) && made < (uint32_t)elapsed * VM_SHORT_CALLS_PER_MS)
            continue;
        ran += elapsed;
        int sig = vmWatch.signal.load(std::memory_order_relaxed);
        if (sig)
            ranSinceSignal += elapsed;
        if (sig && ranSinceSignal >= VM_SIGNAL_GRACE_MS) {
            // The request stays: the error path may start the module again before the main loop quits.
            ranSinceSignal = 0;
            VM_RaiseStop(call, sig);
        } else if (limit > 0 && ran >= limit) {
            VM_RaiseStop(call, 0);
            ran = 0;
        }
    }
}

void VM_StartWatch() {
    if (vmWatch.started)
        return;
    static bool forkHandled = [] {
        pthread_atfork(nullptr, nullptr, [] { vmWatch.started = false; });
        return true;
    }();
    (void)forkHandled;
    vmWatch.mainThread = pthread_self();
    struct sigaction stop = {};
    stop.sa_sigaction = VM_StopSignalEntry;
    stop.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(VM_STOP_SIGNAL, &stop, nullptr);
    // The engine's signals stay with the main thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread(VM_WatchLoop).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    vmWatch.started = true;
}
} // namespace

vmWatchWords_t vmWatchWords = {0, 0, {}, -1};

void VM_RegisterWatchdog() {
    vmWatch.limit = Cvar_Get("vm_watchdog", "5", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
    Cvar_SetRange(vmWatch.limit, "0", "3600", CVAR_CHECK_FLOAT);
    Cvar_SetHelp(vmWatch.limit, "Seconds a bytecode module may run within one call, its system calls not "
                                "counted, before it is stopped with an error; 0 turns the limit off.");
}

void VM_SetStopChecks(bool on) { vmWatch.checks = on; }
bool VM_StopChecksWanted() { return vmWatch.checks; }

void VM_NoteStopSignal(int sig) { vmWatch.signal.store(sig, std::memory_order_relaxed); }

vmWatchScope_t::vmWatchScope_t(const vmSlot_t *vm) {
    if (vmWatch.depth++ == 0) {
        VM_StartWatch();
        float seconds = vmWatch.limit ? vmWatch.limit->value : 0.0f;
        vmWatch.limitMs.store(seconds > 0 ? std::max(1, (int)(seconds * 1000.0f)) : 0, std::memory_order_relaxed);
        vmWatch.call.store(vmWatch.call.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    inEngine = vmWatchWords.engine & 1;
    if (inEngine != (vm->entryPoint ? 1u : 0u))
        VM_CrossToEngine();
}

vmWatchScope_t::~vmWatchScope_t() {
    // Also where a drop jumped over the crossing back from a system call.
    if ((vmWatchWords.engine & 1) != inEngine)
        VM_CrossToEngine();
    if (--vmWatch.depth == 0)
        vmWatch.call.store(vmWatch.call.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void VM_StopIfDue(vmSlot_t *vm) {
    uint32_t call = vmWatch.call.load(std::memory_order_relaxed);
    if (vmWatch.firedCall.load(std::memory_order_acquire) != call)
        return; // raised for a call that has ended
    vmWatch.firedCall.store(0, std::memory_order_relaxed);
    int sig = vmWatch.firedSignal.load(std::memory_order_relaxed);
    // Interrupted anywhere, its data may be half changed; and the error path's shutdown call would only
    // hang in it again.
    vm->stopped = 1;
    if (sig)
        Com_RaiseError(ERROR_DROP, "%s: the module was stopped by signal %d", vm->name, sig);
    Com_RaiseError(ERROR_DROP, "%s: the module ran longer than vm_watchdog (%g seconds) and was stopped", vm->name,
                   vmWatch.limitMs.load(std::memory_order_relaxed) / 1000.0);
}
