// The watchdog over bytecode modules. A module call ends with a drop error that names the module when
//   - its module code has run longer than vm_watchdog seconds (its system calls not counted, unless it makes
//     them so fast that each takes under 100 us: a module looping over cheap calls is as stuck as one looping
//     alone), or
//   - the call as a whole has lasted VM_CALL_TOTAL_FACTOR times that, counting the time of each system call
//     the module went on from (loading a map's media may take many seconds in a few hundred calls; a loop
//     over slow calls is bounded here; one long call that returns to end the module's call is not), or
//   - the module's calls have held the main loop for more than half of the last VM_SHARE_WINDOW_MS: the part
//     of each call past its first VM_CALL_ALLOWANCE_MS counts (a module whose every frame takes seconds leaves
//     the player no frames). Calls that begin in the module's first second, its start, count only to the
//     two limits before, or
//   - a request to end the program finds it still running a quarter second on, counted as the call's whole
//     time is: the frame then ends and the main loop quits. The call may start after the signal (one arriving
//     while the server loads a map, before the game module's start runs).
// vm_watchdog 0 turns the limits off; a request to end is always seen.
//
// A thread of its own wakes every tick (a tenth of the limit, 10-100 ms) and samples what the main thread
// keeps: which outermost VM_Call is under way and for which module, and counts of crossings from module
// code into the engine and back, whose difference tells whether the engine runs at this moment (inside a
// system call) and whose growth how many system calls the module made. Past a limit the thread raises the stop flag and
// signals the main thread. The interpreter reads the flag at each taken branch and call, in the test its step
// limit already made, and as a system call returns; compiled code reads nothing: the signal's handler sends
// the generated code it interrupted to the stop stub (vm_x86.cpp), and system calls look as they return. The flag is only a hint:
// the main thread raises the error when the stop belongs to the call under way and does nothing otherwise,
// so one raised as a call ended is harmless. The signal is sent again every tick until the stop is taken.
// Nested calls (module, system call, module) belong to their outermost call and add to its time.
//
// Native modules are C code that reads no flag: they are not watched, and a native module that never
// returns is ended by the signal handler's own deadline (sys_signals.cpp). Where the thread cannot start
// (no room for its stack), the program says so and runs its modules unwatched.
#include "vm/vm_local.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <ucontext.h>

int (*vmWatchStartThread)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) = pthread_create;

namespace {
enum vmStopReason_t : int32_t { VM_STOP_CODE_TIME, VM_STOP_CALL_TIME, VM_STOP_SHARE };

struct vmWatch_t {
    // -- written by the main thread, sampled by the watchdog --
    std::atomic<uint32_t> call{0};    // +1 as an outermost call starts and as it ends: odd while one is under way
    std::atomic<int32_t> limitMs{0};  // vm_watchdog as the call started; 0 is off
    std::atomic<int32_t> callSlot{0}; // the outermost call's module slot
    std::atomic<uint8_t> callNative{0}; // the outermost call is a native module's: not watched
    std::atomic<int64_t> startedMs[VM_SLOT_COUNT]; // when each module's life began
    // -- written by the signal handler --
    std::atomic<int32_t> signal{0}; // a request to end not acted on yet
    // -- written by the watchdog --
    std::atomic<uint32_t> firedCall{0}; // the call the stop was raised for, until taken (0: none, never a call's)
    std::atomic<int32_t> firedSignal{0}; // the signal that raised them, or 0 for a limit
    std::atomic<int32_t> firedReason{0}; // vmStopReason_t of a limit
    // -- main thread only --
    int depth;    // VM_Calls under way, native ones included
    bool started; // the thread runs, or could not be started (in this process: a forked child starts its own)
    pthread_t mainThread; // where VM_Call runs
    bool checks = true; // modules created from now on are watched
    cvarEntry_t *limit;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<uint8_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the signal handler stores into these");
vmWatch_t vmWatch;

constexpr int VM_SIGNAL_GRACE_MS = 250;
constexpr int VM_STOP_SIGNAL = SIGURG; // ignored where no handler is installed
constexpr uint32_t VM_SHORT_CALLS_PER_MS = 10; // this many system calls in a millisecond: 100 us each
constexpr int VM_CALL_TOTAL_FACTOR = 12;
constexpr int VM_CALL_ALLOWANCE_MS = 50;
constexpr int VM_SHARE_WINDOW_MS = 10000;
constexpr int VM_SHARE_BUCKET_MS = 1000;
constexpr int VM_SHARE_BUCKETS = VM_SHARE_WINDOW_MS / VM_SHARE_BUCKET_MS;
constexpr int VM_SHARE_GRACE_MS = 1000;
constexpr size_t VM_WATCH_STACK = 256 * 1024;
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free && std::atomic_ref<uint8_t>::is_always_lock_free &&
              std::atomic_ref<int64_t>::is_always_lock_free);

int64_t VM_MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void VM_RaiseStop(uint32_t call, int sig, vmStopReason_t reason) {
    vmWatch.firedSignal.store(sig, std::memory_order_relaxed);
    vmWatch.firedReason.store(reason, std::memory_order_relaxed);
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

// A module's time past each call's allowance, in the buckets of the last seconds.
struct vmShare_t {
    int64_t heldMs[VM_SHARE_BUCKETS];
    int64_t second[VM_SHARE_BUCKETS]; // which second each bucket holds
    int64_t life;                     // the module's start they were counted for
    // A module loaded again starts with none; one stopped and not loaded again is never called.
    void ForLife(int64_t started) {
        if (life != started)
            *this = {{}, {}, started};
    }
    void Add(int64_t now, int64_t ms) {
        int64_t s = now / VM_SHARE_BUCKET_MS;
        int i = (int)(s % VM_SHARE_BUCKETS);
        if (second[i] != s) {
            second[i] = s;
            heldMs[i] = 0;
        }
        heldMs[i] += ms;
    }
    int64_t Held(int64_t now) const {
        int64_t s = now / VM_SHARE_BUCKET_MS, sum = 0;
        for (int i = 0; i < VM_SHARE_BUCKETS; i++)
            if (second[i] > s - VM_SHARE_BUCKETS)
                sum += heldMs[i];
        return sum;
    }
};

void *VM_WatchLoop(void *) {
    uint32_t seen = 0, engineBefore = 0;
    int64_t ran = 0, lasted = 0, waited = 0, ranSinceSignal = 0, seenAt = 0, last = VM_MonotonicMs();
    bool sharing = false;
    static vmShare_t shares[VM_SLOT_COUNT];
    for (;;) {
        int32_t limit = vmWatch.limitMs.load(std::memory_order_relaxed);
        int tick = limit > 0 ? std::clamp(limit / 10, 10, 100) : 100;
        timespec pause = {0, (long)tick * 1000000};
        nanosleep(&pause, nullptr);
        int64_t now = VM_MonotonicMs();
        int64_t elapsed = now - last;
        last = now;
        uint32_t call = vmWatch.call.load(std::memory_order_relaxed);
        // The returns first, so that none is counted whose entry is not.
        uint32_t left = __atomic_load_n(&vmWatchWords.left, __ATOMIC_ACQUIRE);
        uint32_t entered = __atomic_load_n(&vmWatchWords.entered, __ATOMIC_ACQUIRE);
        uint32_t engine = entered + left; // the crossings either way
        uint32_t made = (engine - engineBefore) / 2;
        engineBefore = engine;
        if ((call & 1) && call == seen && vmWatch.firedCall.load(std::memory_order_relaxed) == call) {
            pthread_kill(vmWatch.mainThread, VM_STOP_SIGNAL); // not taken yet: the code was in the engine
            continue;
        }
        if (!(call & 1) || call != seen) {
            // Counted from the first whole tick of a call, so a stop never comes early.
            seen = call;
            seenAt = now;
            ran = lasted = waited = ranSinceSignal = 0;
            int slot = std::clamp(vmWatch.callSlot.load(std::memory_order_relaxed), 0, VM_SLOT_COUNT - 1);
            sharing = now - vmWatch.startedMs[slot].load(std::memory_order_relaxed) >= VM_SHARE_GRACE_MS;
            continue;
        }
        if (vmWatch.callNative.load(std::memory_order_relaxed))
            continue;
        int slot = std::clamp(vmWatch.callSlot.load(std::memory_order_relaxed), 0, VM_SLOT_COUNT - 1);
        bool inEngine = entered != left;
        // The engine's time for a system call counts once the module goes on, with module code or another
        // call: one long call that returns to end the module's call never does.
        int64_t counted = 0;
        if (!inEngine || made > 0) {
            counted = waited + elapsed;
            waited = 0;
        } else {
            waited += elapsed;
        }
        lasted += counted;
        int sig = vmWatch.signal.load(std::memory_order_relaxed);
        if (sig) {
            // The program is ending: module code and the system calls it keeps making alike.
            ranSinceSignal += counted;
            if (ranSinceSignal >= VM_SIGNAL_GRACE_MS) {
                // The request stays: the error path may start the module again before the main loop quits.
                ranSinceSignal = 0;
                VM_RaiseStop(call, sig, VM_STOP_CODE_TIME);
                continue;
            }
        }
        if (limit <= 0)
            continue;
        if (sharing) {
            vmShare_t &share = shares[slot];
            share.ForLife(vmWatch.startedMs[slot].load(std::memory_order_relaxed));
            int64_t from = std::max(now - elapsed, seenAt + VM_CALL_ALLOWANCE_MS);
            if (now > from)
                share.Add(now, now - from);
            if (share.Held(now) * 2 > VM_SHARE_WINDOW_MS) {
                VM_RaiseStop(call, 0, VM_STOP_SHARE);
                continue;
            }
        }
        if (lasted >= (int64_t)limit * VM_CALL_TOTAL_FACTOR) {
            lasted = 0;
            VM_RaiseStop(call, 0, VM_STOP_CALL_TIME);
            continue;
        }
        if (inEngine && made < (uint32_t)elapsed * VM_SHORT_CALLS_PER_MS)
            continue;
        ran += elapsed;
        if (ran >= limit) {
            ran = 0;
            VM_RaiseStop(call, 0, VM_STOP_CODE_TIME);
        }
    }
    return nullptr;
}

void VM_StartWatch() {
    if (vmWatch.started)
        return;
    static bool forkHandled = [] {
        pthread_atfork(nullptr, nullptr, [] { vmWatch.started = false; });
        return true;
    }();
    (void)forkHandled;
    vmWatch.started = true;
    vmWatch.mainThread = pthread_self();
    struct sigaction stop = {};
    stop.sa_sigaction = VM_StopSignalEntry;
    stop.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(VM_STOP_SIGNAL, &stop, nullptr);
    // The engine's signals stay with the main thread. The thread needs little stack: asking for no more
    // than that lets it start where the default (the process's stack limit) finds no room.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, VM_WATCH_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = vmWatchStartThread(&thread, &attr, VM_WatchLoop, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed)
        Com_Print("^3WARNING: the module watchdog could not start (%s): modules run unwatched, and a module "
                  "that never returns is ended only by the program's end\n",
                  strerror(failed));
}
} // namespace

vmWatchWords_t vmWatchWords = {0, 0, {}, -1, 0, 0};

void VM_RegisterWatchdog() {
    vmWatch.limit = Cvar_Get("vm_watchdog", "5", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
    Cvar_SetRange(vmWatch.limit, "0", "3600", CVAR_CHECK_FLOAT);
    Cvar_SetHelp(vmWatch.limit, "Seconds a bytecode module may run within one call, its system calls not "
                                "counted, before it is stopped with an error; a call may last twelve times that "
                                "with its system calls, and a module's calls may not hold the main loop for more "
                                "than half of the last ten seconds. 0 turns the limits off.");
}

void VM_SetStopChecks(bool on) { vmWatch.checks = on; }
bool VM_StopChecksWanted() { return vmWatch.checks; }

void VM_NoteStopSignal(int sig) { vmWatch.signal.store(sig, std::memory_order_relaxed); }

void VM_WatchModuleStarted(int slot) {
    if (slot >= 0 && slot < VM_SLOT_COUNT)
        vmWatch.startedMs[slot].store(VM_MonotonicMs(), std::memory_order_relaxed);
}

vmWatchScope_t::vmWatchScope_t(const vmSlot_t *vm) {
    if (vmWatch.depth++ == 0) {
        VM_StartWatch();
        float seconds = vmWatch.limit ? vmWatch.limit->value : 0.0f;
        vmWatch.limitMs.store(seconds > 0 ? std::max(1, (int)(seconds * 1000.0f)) : 0, std::memory_order_relaxed);
        vmWatch.callSlot.store(vm->index, std::memory_order_relaxed);
        vmWatch.callNative.store(vm->entryPoint ? 1 : 0, std::memory_order_relaxed);
        vmWatch.call.store(vmWatch.call.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    inEngine = VM_InEngine();
    VM_SetInEngine(vm->entryPoint != nullptr);
}

vmWatchScope_t::~vmWatchScope_t() {
    // Also where a drop jumped over the crossing back from a system call.
    VM_SetInEngine(inEngine);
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
    double seconds = vmWatch.limitMs.load(std::memory_order_relaxed) / 1000.0;
    switch (vmWatch.firedReason.load(std::memory_order_relaxed)) {
    case VM_STOP_CALL_TIME:
        Com_RaiseError(ERROR_DROP,
                       "%s: the module's call lasted longer than %g seconds with its system calls (%d times "
                       "vm_watchdog) and was stopped",
                       vm->name, seconds * VM_CALL_TOTAL_FACTOR, VM_CALL_TOTAL_FACTOR);
    case VM_STOP_SHARE:
        Com_RaiseError(ERROR_DROP,
                       "%s: the module's calls held the game for more than half of the last %d seconds and it "
                       "was stopped",
                       vm->name, VM_SHARE_WINDOW_MS / 1000);
    default:
        Com_RaiseError(ERROR_DROP, "%s: the module ran longer than vm_watchdog (%g seconds) and was stopped",
                       vm->name, seconds);
    }
}
