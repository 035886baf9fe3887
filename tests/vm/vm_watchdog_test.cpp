// The watchdog: a module that never returns is stopped with a drop naming it, interpreted and compiled,
// after the limit of its own time (not the engine's), and a request to end stops it too; afterwards the
// module and the engine go on.
#include "vm_fixture.h"
#include "vm_programs.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace vmtest {
namespace {

using clock_t_ = std::chrono::steady_clock;

// Command 1 returns 42; command 0 never returns, each in its own way.
struct hang_t {
    const char *what;
    std::string src;
};

const std::string kReturn42 = "done:\n  const 42\n  leave 32\n.endp\n";
const std::string kHangOnZero = ".proc main 32\n  local 40\n  load4\n  const 0\n  ne @done\n";

const std::vector<hang_t> &Hangs() {
    static const std::vector<hang_t> hangs = {
        {"two jumps", kHangOnZero + "a:\n  const @b\n  jump\nb:\n  const @a\n  jump\n" + kReturn42},
        {"a counting loop", kHangOnZero + "l:\n  local 8\n  local 8\n  load4\n  const 1\n  add\n  store4\n"
                                          "  local 8\n  load4\n  const -1\n  ne @l\n  const @l\n  jump\n" +
                                kReturn42},
        {"a join copied into a jump to it", kHangOnZero + "l:\n  local 8\n  load4\n  const 1\n  band\n  const 0\n"
                                                      "  eq @even\n  const @join\n  jump\neven:\n  local 8\n"
                                                      "  const 1\n  store4\njoin:\n  local 8\n  local 8\n"
                                                      "  load4\n  const 2\n  add\n  store4\n  const @l\n  jump\n" +
                                                          kReturn42},
        {"a computed jump", kHangOnZero + "c:\n  const @where\n  load4\n  jump\n" + kReturn42 +
                                ".data\nwhere: .word @c\n"},
        // 2^60 calls, never deeper than 60 frames, without a backward jump.
        {"recursion", kHangOnZero + "  const 60\n  arg 8\n  .call f\n  leave 32\n" + kReturn42 + R"(
.proc f 16
  local 24
  load4
  const 0
  lei @base
  local 24
  load4
  const 1
  sub
  arg 8
  .call f
  pop
  local 24
  load4
  const 1
  sub
  arg 8
  .call f
  leave 16
base:
  const 0
  leave 16
.endp
)"},
        // The time goes into a small procedure compiled in place of the call.
        {"calls to a small procedure", kHangOnZero + "p:\n  local 8\n  arg 8\n  .call g\n  pop\n  const @p\n  jump\n" +
                                           kReturn42 + ".proc g 16\n  local 24\n  load4\n  const 1\n  add\n  leave 16\n.endp\n"},
        {"system calls", kHangOnZero + "s:\n  const 5\n  arg 8\n  .syscall 9\n  pop\n  const @s\n  jump\n" +
                             kReturn42},
        // The time goes into copies of blocks, which the engine makes: 250 GB of them, seconds at the least,
        // then 42 where the stop was missed.
        {"block copies", kHangOnZero + "bc:\n  const @bdst\n  const @bsrc\n  block_copy 262144\n  local 8\n  local 8\n"
                                       "  load4\n  const 1\n  add\n  store4\n  local 8\n  load4\n  const 1000000\n"
                                       "  lti @bc\n" +
                             kReturn42 + ".bss\nbsrc: .space 262144\nbdst: .space 262144\n"},
    };
    return hangs;
}

std::atomic<int> handlerCalls;
int64_t QuietSyscall(int64_t *args) {
    handlerCalls++;
    return args[1];
}

class Watchdog : public VmTest {
  protected:
    vmSlot_t *CreateQuiet(int slot, const char *name, const std::string &src, int mode) {
        Write(name, src);
        vmSlot_t *vm = VM_Create(slot, QuietSyscall, nullptr, mode);
        EXPECT_NE(vm, nullptr) << src;
        if (vm) {
            EXPECT_EQ(vm->compiled, mode == VMRUN_COMPILE ? 1 : 0);
        }
        return vm;
    }
    // After a drop (whose error path released the modules): the engine creates the module again, and its
    // calls are not stopped by what the stop left behind.
    void ExpectGoesOn(int slot, const char *name, const std::string &src, int mode) {
        ASSERT_EQ(VM_SlotAt(slot)->name, nullptr);
        vmSlot_t *vm = CreateQuiet(slot, name, src, mode);
        ASSERT_NE(vm, nullptr);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(DropOf([&] { EXPECT_EQ(VM_Call(vm, 1, 1), 42); }), "");
        VM_ForceUnloadOn();
        VM_FreeAllSlots();
        VM_ForceUnloadOff();
    }
    // The drop of a call and the seconds it took.
    std::string TimedDrop(const std::function<void()> &fn, double *seconds) {
        auto start = clock_t_::now();
        std::string drop = DropOf(fn);
        *seconds = std::chrono::duration<double>(clock_t_::now() - start).count();
        return drop;
    }
};

const char *ModeName(int mode) { return mode == VMRUN_COMPILE ? "compiled" : "interpreted"; }

constexpr const char *kStopped = "vagame: the module ran longer than vm_watchdog (0.4 seconds) and was stopped";

TEST_F(Watchdog, AModuleThatNeverReturnsIsStoppedAfterTheLimit) {
    Cvar_Store("vm_watchdog", "0.4", true);
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        for (const hang_t &h : Hangs()) {
            SCOPED_TRACE(std::string(h.what) + ", " + ModeName(mode));
            vmSlot_t *vm = CreateQuiet(VM_SLOT_GAME, "vagame", h.src, mode);
            ASSERT_NE(vm, nullptr);
            double seconds = 0;
            EXPECT_EQ(TimedDrop([&] { VM_Call(vm, 1, 0); }, &seconds), kStopped);
            EXPECT_GE(seconds, 0.4);
            EXPECT_LT(seconds, 60.0); // a loop of system calls adds up only its module time
            ExpectGoesOn(VM_SLOT_GAME, "vagame", h.src, mode);
        }
    }
}

// A game call enters the client game through a system call, which never returns: the drop names the client
// game, and the game module is called again afterwards.
TEST_F(Watchdog, ANestedCallIsStoppedAndNamed) {
    Cvar_Store("vm_watchdog", "0.3", true);
    const std::string outer = Main("local 44\nload4\narg 8\n.syscall 3\nconst 1\nadd");
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        SCOPED_TRACE(ModeName(mode));
        Write("vagame", outer);
        vmSlot_t *game = Create(VM_SLOT_GAME, mode);
        vmSlot_t *cgame = CreateQuiet(VM_SLOT_CGAME, "cgame", Hangs()[0].src, mode);
        ASSERT_NE(game, nullptr);
        ASSERT_NE(cgame, nullptr);
        Log().behaviour = [cgame](int64_t *args) -> int64_t { return VM_Call(cgame, 1, (int)args[1]); };
        double seconds = 0;
        EXPECT_EQ(TimedDrop([&] { VM_Call(game, 1, 0, 0); }, &seconds),
                  "cgame: the module ran longer than vm_watchdog (0.3 seconds) and was stopped");
        EXPECT_GE(seconds, 0.3);
        ExpectGoesOn(VM_SLOT_CGAME, "cgame", Hangs()[0].src, mode);
    }
}

// The engine's own time inside a system call (loading a map's content may take long) is not the module's.
TEST_F(Watchdog, TimeInTheEngineDoesNotCount) {
    Cvar_Store("vm_watchdog", "0.2", true);
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        SCOPED_TRACE(ModeName(mode));
        Write("vagame", Main("const 7\narg 8\n.syscall 3\nconst 7\narg 8\n.syscall 3\nadd"));
        vmSlot_t *vm = Create(VM_SLOT_GAME, mode);
        ASSERT_NE(vm, nullptr);
        Log().behaviour = [](int64_t *args) -> int64_t {
            std::this_thread::sleep_for(std::chrono::milliseconds(600)); // three limits, in the engine
            return args[1];
        };
        int64_t result = 0;
        EXPECT_EQ(DropOf([&] { result = VM_Call(vm, 0, 0); }), "");
        EXPECT_EQ(result, 14);
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
}

// The crossings into the engine and back, as the watchdog reads them: the engine runs inside each system
// call, but not while a call from there runs module code, and inside that module's own system call again.
// Each call leaves the two counts equal, one dropped from inside a system call too, and the watchdog's
// count of system calls made grows by one per call, nested ones included.
std::vector<int> nestedSeen;
int64_t NestedSyscall(int64_t *args) {
    nestedSeen.push_back(VM_InEngine());
    return args[1] * 10;
}

TEST_F(Watchdog, TheCrossingsTellWhereTheCallIs) {
    Cvar_Store("vm_watchdog", "5", true);
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        SCOPED_TRACE(ModeName(mode));
        // game: f(x) = syscall(x) + syscall(x + 1); cgame: g(x) = 1 + syscall(x) (syscall: 10 x)
        Write("vagame", Main("local 44\nload4\narg 8\n.syscall 3\nlocal 44\nload4\nconst 1\nadd\narg 8\n"
                             ".syscall 3\nadd"));
        Write("cgame", Main("local 44\nload4\narg 8\n.syscall 4\nconst 1\nadd"));
        vmSlot_t *game = Create(VM_SLOT_GAME, mode);
        vmSlot_t *cgame = VM_Create(VM_SLOT_CGAME, NestedSyscall, nullptr, mode);
        ASSERT_NE(game, nullptr);
        ASSERT_NE(cgame, nullptr);
        ASSERT_TRUE(game->stopChecks && cgame->stopChecks);
        std::vector<int> seen;
        nestedSeen.clear();
        // 5: a call of cgame from inside the system call; 7: a drop from inside it.
        Log().behaviour = [&](int64_t *args) -> int64_t {
            seen.push_back(VM_InEngine());
            if (args[1] == 7)
                Com_RaiseError(ERROR_DROP, "dropped in the engine");
            int64_t r = args[1] == 5 ? VM_Call(cgame, 1, 0, 4) : args[1];
            seen.push_back(VM_InEngine());
            return r;
        };
        EXPECT_FALSE(VM_InEngine());
        uint32_t entered = vmWatchWords.entered;
        int64_t result = 0;
        EXPECT_EQ(DropOf([&] { result = VM_Call(game, 1, 0, 5); }), "");
        EXPECT_EQ(result, 41 + 6);
        EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(nestedSeen, (std::vector<int>{1}));
        EXPECT_FALSE(VM_InEngine());
        // Two system calls of the game's and one of cgame's; the call of cgame leaves the engine and comes back.
        EXPECT_EQ(vmWatchWords.entered - entered, 4u);
        EXPECT_EQ(vmWatchWords.entered, vmWatchWords.left);
        EXPECT_EQ(DropOf([&] { VM_Call(game, 1, 0, 6); }), "dropped in the engine");
        EXPECT_FALSE(VM_InEngine());
        EXPECT_EQ(vmWatchWords.entered, vmWatchWords.left);
        if (!VM_SlotAt(VM_SLOT_GAME)->name) // the error path released it
            game = Create(VM_SLOT_GAME, mode);
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(DropOf([&] { result = VM_Call(game, 1, 0, 2); }), "");
        EXPECT_EQ(result, 5);
        EXPECT_FALSE(VM_InEngine());
        VM_ForceUnloadOn();
        VM_FreeAllSlots();
        VM_ForceUnloadOff();
    }
}

// What the signal handler does for a request to end, from another thread until the call is over.
struct signaller_t {
    std::atomic<bool> done{false};
    std::thread thread;
    signaller_t()
        : thread([this] {
              while (!done) {
                  VM_NoteStopSignal(SIGTERM);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~signaller_t() {
        done = true;
        thread.join();
    }
};

TEST_F(Watchdog, ARequestToEndStopsAModuleThatNeverReturns) {
    Cvar_Store("vm_watchdog", "0", true); // the limit off: only the request stops it
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        for (const hang_t &h : {Hangs()[0], Hangs()[3]}) {
            SCOPED_TRACE(std::string(h.what) + ", " + ModeName(mode));
            vmSlot_t *vm = CreateQuiet(VM_SLOT_GAME, "vagame", h.src, mode);
            ASSERT_NE(vm, nullptr);
            std::string drop;
            {
                signaller_t signaller;
                drop = DropOf([&] { VM_Call(vm, 1, 0); });
            }
            EXPECT_EQ(drop, "vagame: the module was stopped by signal 15");
            ExpectGoesOn(VM_SLOT_GAME, "vagame", h.src, mode);
        }
    }
}

// A call that is only waiting for the engine ends on its own: the request lets it, and the main loop quits
// after the frame as it always does.
TEST_F(Watchdog, ARequestToEndLetsAWaitingCallReturn) {
    Cvar_Store("vm_watchdog", "0", true);
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        SCOPED_TRACE(ModeName(mode));
        Write("vagame", Main("const 7\narg 8\n.syscall 3"));
        vmSlot_t *vm = Create(VM_SLOT_GAME, mode);
        ASSERT_NE(vm, nullptr);
        Log().behaviour = [](int64_t *args) -> int64_t {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return args[1];
        };
        int64_t result = 0;
        {
            signaller_t signaller;
            EXPECT_EQ(DropOf([&] { result = VM_Call(vm, 0, 0); }), "");
        }
        EXPECT_EQ(result, 7);
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
}

// A module that keeps making slow system calls (a seek into a large packed file, again and again): each
// takes the engine long and the module almost nothing, yet the call as a whole is bounded; and a request to
// end stops it a quarter second on. One long call that returns is still not the module's (above).
TEST_F(Watchdog, ALoopOfSlowSystemCallsIsBounded) {
    const struct {
        const char *what, *watchdog, *drop;
        bool signal;
    } cases[] = {
        {"the limit", "0.2",
         "vagame: the module's call lasted longer than 2.4 seconds with its system calls (12 times vm_watchdog) and "
         "was stopped",
         false},
        {"a request to end", "0", "vagame: the module was stopped by signal 15", true},
    };
    for (const auto &c : cases) {
        Cvar_Store("vm_watchdog", c.watchdog, true);
        VM_NoteStopSignal(0); // a request noted by a test before stays until the program ends
        for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
            SCOPED_TRACE(std::string(c.what) + ", " + ModeName(mode));
            Write("vagame", Hangs()[6].src);
            vmSlot_t *vm = Create(VM_SLOT_GAME, mode);
            ASSERT_NE(vm, nullptr);
            Log().behaviour = [](int64_t *args) -> int64_t {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                return args[1];
            };
            std::string drop;
            double seconds = 0;
            if (c.signal) {
                signaller_t signaller;
                drop = TimedDrop([&] { VM_Call(vm, 1, 0); }, &seconds);
            } else {
                drop = TimedDrop([&] { VM_Call(vm, 1, 0); }, &seconds);
                EXPECT_GE(seconds, 2.4);
            }
            EXPECT_EQ(drop, c.drop);
            Log().behaviour = nullptr;
            VM_ForceUnloadOn();
            VM_FreeAllSlots();
            VM_ForceUnloadOff();
        }
    }
}

// A module whose every call takes long, each under the limits, leaves the player no frames: the part of its
// calls past a frame's allowance may not fill half of the last ten seconds. Calls well inside the allowance
// go on for good, and the module's start (its first second) is not held against it.
TEST_F(Watchdog, AModulesShareOfTheLastSecondsIsBounded) {
    Cvar_Store("vm_watchdog", "5", true);
    VM_NoteStopSignal(0);
    const struct {
        const char *what;
        int callMs, forMs;
        bool stopped;
    } cases[] = {
        {"calls of a second each", 1000, 30000, true},
        {"frames of 20 ms", 20, 6000, false},
    };
    for (const auto &c : cases) {
        for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
            if (!c.stopped && mode == VMRUN_INTERPRET)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", " + ModeName(mode));
            Write("vagame", Main("const 7\narg 8\n.syscall 3"));
            vmSlot_t *vm = Create(VM_SLOT_GAME, mode);
            ASSERT_NE(vm, nullptr);
            int callMs = c.callMs;
            Log().behaviour = [callMs](int64_t *args) -> int64_t {
                std::this_thread::sleep_for(std::chrono::milliseconds(callMs));
                return args[1];
            };
            // The start: one long call at once, which counts to nothing.
            EXPECT_EQ(DropOf([&] { EXPECT_EQ(VM_Call(vm, 0, 0), 7); }), "");
            auto start = clock_t_::now();
            int calls = 0;
            std::string drop = DropOf([&] {
                while (clock_t_::now() - start < std::chrono::milliseconds(c.forMs)) {
                    VM_Call(vm, 0, 0);
                    calls++;
                }
            });
            double seconds = std::chrono::duration<double>(clock_t_::now() - start).count();
            Log().behaviour = nullptr;
            if (c.stopped) {
                EXPECT_EQ(drop, "vagame: the module's calls held the game for more than half of the last 10 seconds "
                                "and it was stopped");
                EXPECT_GE(seconds, 5.0) << calls << " calls";
            } else {
                EXPECT_EQ(drop, "") << calls << " calls";
            }
            VM_ForceUnloadOn();
            VM_FreeAllSlots();
            VM_ForceUnloadOff();
        }
    }
}

int FailToStart(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

// Where the watchdog's thread cannot start (no room for its stack), the program says so once and its modules
// run unwatched, instead of ending.
TEST_F(Watchdog, AThreadThatCannotStartLeavesModulesRunningUnwatched) {
    Write("vagame", Hangs()[0].src);
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    int status = RunInChild(60, [vm] {
        // The child starts a watchdog of its own, or tries to.
        vmWatchStartThread = FailToStart;
        capture_t capture;
        capture.Start();
        EXPECT_EQ(VM_Call(vm, 1, 1), 42);
        EXPECT_EQ(VM_Call(vm, 1, 1), 42);
        std::string out = capture.Stop();
        const std::string warning = "the module watchdog could not start (Resource temporarily unavailable): "
                                    "modules run unwatched";
        EXPECT_NE(out.find(warning), std::string::npos) << out;
        EXPECT_EQ(out.find(warning), out.rfind(warning)) << "said once";
    });
    EXPECT_EQ(status, 0);
    VM_Free(vm);
}

// Stops that are not for the call under way, raised thousands of times while compiled code runs, wherever
// the signal lands (between a compare and its jump, inside a store sequence): every answer stays the
// interpreter's.
TEST_F(Watchdog, StopsNotForTheCallLeaveResultsAlone) {
    const std::string floatLoop = R"(
.proc main 32
  local 8
  const 0
  store4
  local 12
  const 0f
  store4
  local 16
  const 0
  store4
l:
  local 8
  load4
  local 44
  load4
  gei @done
  local 12
  local 12
  load4
  const 0.5f
  addf
  store4
  local 12
  load4
  const 1000f
  lef @skip
  local 12
  const 0f
  store4
  local 16
  local 16
  load4
  local 8
  load4
  bxor
  store4
skip:
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @l
  jump
done:
  local 16
  load4
  local 12
  load4
  cvfi
  add
  leave 32
.endp
)";
    struct {
        const char *what;
        std::string src;
        int arg;
    } programs[] = {{"recursion", kFib, 24}, {"float compares and stores", floatLoop, 3000000}};
    pthread_t mainThread = pthread_self();
    for (auto &p : programs) {
        SCOPED_TRACE(p.what);
        Write("vagame", p.src);
        vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_INTERPRET);
        ASSERT_NE(vm, nullptr);
        int64_t expected = VM_Call(vm, 1, 0, p.arg);
        VM_Free(vm);
        for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
            SCOPED_TRACE(ModeName(mode));
            vm = Create(VM_SLOT_GAME, mode);
            ASSERT_NE(vm, nullptr);
            ASSERT_EQ(vm->compiled, mode == VMRUN_COMPILE ? 1 : 0);
            std::atomic<bool> done{false};
            std::atomic<int> taken{0};
            std::thread noise([&] {
                while (!done) {
                    if (!__atomic_load_n(&vmWatchWords.stopRaised, __ATOMIC_SEQ_CST)) {
                        taken++;
                        __atomic_store_n(&vmWatchWords.stopRaised, 1, __ATOMIC_SEQ_CST); // as the watchdog does
                        __atomic_store_n(&vmWatchWords.poll, 0, __ATOMIC_SEQ_CST);
                    }
                    pthread_kill(mainThread, SIGURG);
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
            // Calls until the stops were taken again and again (with a bound for a machine that never
            // runs the thread).
            int calls = 0, wrong = 0;
            auto start = clock_t_::now();
            std::string drop = DropOf([&] {
                while (taken < 3000 && clock_t_::now() - start < std::chrono::seconds(60)) {
                    wrong += VM_Call(vm, 1, 0, p.arg) != expected;
                    calls++;
                }
            });
            done = true;
            noise.join();
            __atomic_store_n(&vmWatchWords.stopRaised, 0, __ATOMIC_SEQ_CST);
            VM_SetStepLimit(-1);
            EXPECT_EQ(drop, "");
            EXPECT_EQ(wrong, 0) << "of " << calls << " calls";
            EXPECT_GE(taken.load(), 3000);
            VM_Free(vm);
        }
    }
}

} // namespace
} // namespace vmtest
