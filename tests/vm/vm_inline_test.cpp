// Calls compiled as their procedure emitted in place: the same results, system calls, data bytes and drops as
// the interpreter, and the same drop texts and whole data segment (frames included) as real calls.
#include "vm_fixture.h"
#include "vm_programs.h"

#include <climits>
#include <cmath>

using namespace vmtest;

namespace {

struct outcome_t : vmRun_t {
    int inlined = 0;
};

class Inline : public VmTest {
  protected:
    outcome_t RunMode(const std::string &src, int mode, int checks, bool inlining, std::vector<int> args) {
        VM_SetInlining(inlining);
        int before = VM_InlinedCallCount();
        outcome_t out;
        static_cast<vmRun_t &>(out) = RunOnce(src, mode, checks, std::move(args));
        VM_SetInlining(true);
        EXPECT_EQ(out.compiled, mode == VMRUN_COMPILE);
        out.inlined = VM_InlinedCallCount() - before;
        return out;
    }
    // Interpreted, then compiled with and without procedures in place, checks on and off. The drop
    // of every compiled run is `drop` ("" for none); the interpreter drops where they do.
    void ExpectSame(const std::string &src, std::vector<int> args, const std::string &drop, const char *what) {
        SCOPED_TRACE(what);
        outcome_t ref = RunMode(src, VMRUN_INTERPRET, 15, false, args);
        EXPECT_EQ(ref.drop.empty(), drop.empty()) << ref.drop;
        for (int checks : {15, 0}) {
            outcome_t plain = RunMode(src, VMRUN_COMPILE, checks, false, args);
            outcome_t got = RunMode(src, VMRUN_COMPILE, checks, true, args);
            EXPECT_EQ(plain.inlined, 0);
            EXPECT_GT(got.inlined, 0) << "no call was compiled in place";
            EXPECT_EQ(got.drop, drop) << "checks " << checks;
            EXPECT_EQ(plain.drop, drop) << "checks " << checks;
            EXPECT_EQ(got.whole, plain.whole) << "checks " << checks;
            EXPECT_EQ(got.calls, plain.calls);
            if (!drop.empty())
                continue; // the interpreter's frames at a drop are its own
            EXPECT_EQ(got.result, ref.result) << "checks " << checks;
            EXPECT_EQ(got.calls, ref.calls);
            EXPECT_EQ(got.data, ref.data) << "checks " << checks;
        }
    }
};

// Procedures small enough to go in place, at call sites with slots live under the call, several copies of
// one procedure in one caller, early returns, labels past unreachable code, and a procedure in itself.
TEST_F(Inline, ResultsAgreeWithTheInterpreter) {
    const std::string clamp = ".proc clamp 16\nlocal 24\nload4\nconst 0\ngei @low\nconst 0\nleave 16\n"
                              "low:\nlocal 24\nload4\nconst 100\nlei @high\nconst 100\nleave 16\nconst 5\nleave 16\n"
                              "high:\nlocal 24\nload4\nconst 2\nmuli\nleave 16\n.endp\n";
    struct {
        const char *what;
        std::string src;
    } cases[] = {
        {"a leaf at depth 1", Main("local 44\nload4\narg 8\n.call clamp", clamp)},
        {"slots live under the call",
         Main("const 7\nlocal 44\nload4\nconst 3\nlocal 44\nload4\narg 8\n.call clamp\nadd\nmuli\nadd", clamp)},
        {"three copies in one caller",
         Main("local 44\nload4\narg 8\n.call clamp\nlocal 44\nload4\nconst 90\nadd\narg 8\n.call clamp\n"
              "const 1000\nlocal 44\nload4\nconst -90\nadd\narg 8\n.call clamp\nmuli\nadd\nadd",
              clamp)},
        {"a result through a local", Main("local 44\nload4\narg 8\nlocal 8\n.call clamp\nstore4\nlocal 8\nload4", clamp)},
        {"a callee calling a copy of another",
         Main("local 44\nload4\narg 8\n.call twice", clamp +
                                                       ".proc twice 16\nlocal 24\nload4\narg 8\n.call clamp\n"
                                                       "local 24\nload4\nconst 1\nadd\narg 8\n.call clamp\nadd\n"
                                                       "leave 16\n.endp\n")},
    };
    for (const auto &c : cases)
        for (int a : {-5, 0, 1, 7, 50, 200})
            ExpectSame(c.src, {a}, "", c.what);
    for (int n : {0, 1, 2, 3, 10})
        ExpectSame(kFib, {n}, "", "a procedure in itself");
}

// A small procedure calling itself goes in place inside its own copies too, and its labels keep what the
// registers held: cases where that knowledge goes stale on one way in, or through a pointer, and where the
// copy's argument words change after the caller stored them.
TEST_F(Inline, CopiesInsideCopiesAgree) {
    struct {
        const char *what;
        std::string src;
    } cases[] = {
        // Falling through stores a second argument into n, so its register holds n there; the jump past
        // that store knows n in another register.
        {"a label reached with n in different registers",
         Main("local 44\nload4\narg 8\nconst 2\narg 12\n.call f",
              ".proc f 16\nlocal 24\nload4\nconst 0\ngei @skip\nlocal 24\nlocal 28\nload4\nstore4\nskip:\n"
              "local 24\nload4\nconst 3\ngti @deeper\nlocal 24\nload4\nleave 16\ndeeper:\n"
              "local 24\nload4\nconst 2\nsub\narg 8\nconst 2\narg 12\n.call f\nconst 1\nadd\nleave 16\n.endp\n")},
        // Each level adds one through the pointer it was given, to its caller's argument word, which
        // the caller then reads again.
        {"argument words rewritten through a pointer",
         Main("local 44\nload4\narg 8\nlocal 44\narg 12\n.call f",
              ".proc f 16\nlocal 28\nload4\nlocal 28\nload4\nload4\nconst 1\nadd\nstore4\nlocal 24\nload4\n"
              "const 4\ngti @deeper\nlocal 24\nload4\nleave 16\ndeeper:\nlocal 24\nload4\nconst 3\nsub\narg 8\n"
              "local 24\narg 12\n.call f\nlocal 24\nload4\nadd\nleave 16\n.endp\n")},
    };
    for (const auto &c : cases)
        for (int a : {-4, 0, 1, 5, 9, 14})
            ExpectSame(c.src, {a}, "", c.what);
    // A conditional jump over a LEAVE leaves the copy by the other condition; an equality of floats is two
    // jumps (the unordered one first), whose pair keeps its exit.
    for (const char *branch : {"eqf", "nef", "gef", "ltf"})
        for (float x : {1.0f, -2.0f, NAN})
            ExpectSame(Main("local 44\nload4\narg 8\n.call f\nlocal 44\nload4\narg 8\n.call f\nadd",
                            ".proc f 16\nlocal 24\nload4\nconst 0x3F800000\n" + std::string(branch) +
                                " @other\nlocal 24\nload4\nleave 16\nother:\nconst 9\nleave 16\n.endp\n"),
                       {F(x)}, "", branch);
    // Each fib frame holds two copies, each of them two more, and main one with two inside.
    outcome_t deep = RunMode(kFib, VMRUN_COMPILE, 15, true, {10});
    EXPECT_GT(deep.inlined, 3) << "no copy inside a copy";
}

// A procedure calling itself goes in place at its calls although larger than a small procedure, when its
// body with a copy at each of them stays small enough: three-argument recursion, whose results come back
// through the addresses under the calls, and the same recursion run past the operand stack.
TEST_F(Inline, LargerProceduresCallingThemselvesAgree) {
    const std::string tak = ".proc tak 32\nlocal 44\nload4\nlocal 40\nload4\nlti @tr\nlocal 48\nload4\nleave 32\n"
                            "tr:\nlocal 40\nload4\nconst 1\nsub\narg 8\nlocal 44\nload4\narg 12\nlocal 48\nload4\n"
                            "arg 16\nlocal 20\n.call tak\nstore4\nlocal 44\nload4\nconst 1\nsub\narg 8\nlocal 48\n"
                            "load4\narg 12\nlocal 40\nload4\narg 16\nlocal 24\n.call tak\nstore4\nlocal 48\nload4\n"
                            "const 1\nsub\narg 8\nlocal 40\nload4\narg 12\nlocal 44\nload4\narg 16\nlocal 28\n"
                            ".call tak\nstore4\nlocal 20\nload4\narg 8\nlocal 24\nload4\narg 12\nlocal 28\nload4\n"
                            "arg 16\nlocal 20\n.call tak\nstore4\nlocal 20\nload4\nleave 32\n.endp\n";
    const std::string callTak = "local 44\nload4\narg 8\nlocal 48\nload4\narg 12\nlocal 52\nload4\narg 16\n.call tak";
    for (std::vector<int> a : {std::vector<int>{0, 0, 0}, {3, 2, 1}, {6, 3, 0}, {9, 6, 3}, {-2, 5, 7}})
        ExpectSame(Main(callTak, tak), a, "", "tak");
    // Each level keeps an address under its first call: far enough down, the operand stack runs out in a copy.
    ExpectSame(Main(callTak, tak), {100000, 0, 0}, "program tried to overflow opcode stack",
               "tak past the operand stack");
    // Its body holds a copy at each of its four calls, and each of those four more.
    outcome_t deep = RunMode(Main(callTak, tak), VMRUN_COMPILE, 15, true, {9, 6, 3});
    EXPECT_GE(deep.inlined, 20) << "no copy inside a copy";
}

// A copy takes the word its caller compared from the register the caller compared it in, rax too: the
// check near the operand stack's end, out of line, leaves every register but its own. Each depth from
// well inside the operand stack to past its end agrees with the interpreter.
TEST_F(Inline, WordsKeptInRaxPastTheChecksNearTheOperandStacksEnd) {
    const std::string f = ".proc f 16\nlocal 28\nload4\nlocal 24\nload4\nlti @deeper\nlocal 28\nload4\nleave 16\n"
                          "deeper:\nconst 1\nconst 1\nconst 1\nlocal 24\nload4\nconst 1\nsub\narg 8\nlocal 28\n"
                          "load4\narg 12\n.call f\nadd\nadd\nadd\nleave 16\n.endp\n";
    const std::string src = Main("local 44\nload4\narg 8\nlocal 48\nload4\narg 12\n.call f", f);
    int ran = 0, dropped = 0;
    for (int x = 40; x <= 200; x += 2) {
        SCOPED_TRACE(x);
        outcome_t ref = RunMode(src, VMRUN_INTERPRET, 15, false, {x, 5});
        for (int checks : {15, 0}) {
            outcome_t got = RunMode(src, VMRUN_COMPILE, checks, true, {x, 5});
            EXPECT_GT(got.inlined, 0);
            EXPECT_EQ(got.drop.empty(), ref.drop.empty()) << "checks " << checks << ": " << got.drop;
            if (ref.drop.empty()) {
                EXPECT_EQ(got.result, ref.result) << "checks " << checks;
            }
        }
        ran += ref.drop.empty();
        dropped += !ref.drop.empty();
    }
    EXPECT_GT(ran, 0);
    EXPECT_GT(dropped, 0) << "never past the operand stack's end";
}

// What a procedure in place writes: its own locals through their addresses, its caller's frame through a
// pointer argument (the caller then reads the word again, not a copy it held), data words, and the
// argument words of its system calls.
TEST_F(Inline, StoresAndSystemCallsAgree) {
    Log().behaviour = [](int64_t *a) -> int64_t { return a[0] * 100 + a[1] * 3 + a[2]; };
    struct {
        const char *what;
        std::string src;
    } cases[] = {
        {"its own local through its address",
         Main("local 44\nload4\narg 8\n.call f",
              ".proc f 24\nlocal 12\nlocal 8\nstore4\nlocal 8\nconst 5\nstore4\nlocal 12\nload4\nlocal 32\nload4\n"
              "store4\nlocal 8\nload4\nconst 1\nadd\nleave 24\n.endp\n")},
        {"its caller's frame through a pointer",
         Main("local 16\nconst 5\nstore4\nlocal 16\nload4\nlocal 16\narg 8\nlocal 44\nload4\narg 12\n.call f\n"
              "local 16\nload4\nadd\nadd",
              ".proc f 16\nlocal 24\nload4\nlocal 28\nload4\nstore4\nconst 1\nleave 16\n.endp\n")},
        {"a data word",
         Main("local 44\nload4\narg 8\n.call f\nconst @w\nload4\nadd",
              ".proc f 16\nconst @w\nlocal 24\nload4\nstore4\nconst 2\nleave 16\n.endp\n.data\nw: .word 9\n")},
        // The address waits on the operand stack, in memory, while the call runs.
        {"its own local's address kept under a call to itself",
         Main("local 44\nload4\narg 8\n.call g",
              ".proc g 24\nlocal 32\nload4\nconst 0\ngti @deeper\nconst 1\nleave 24\ndeeper:\nlocal 8\nlocal 32\n"
              "load4\nconst 1\nsub\narg 8\n.call g\nconst 3\nadd\nstore4\nlocal 8\nload4\nlocal 32\nload4\nadd\n"
              "leave 24\n.endp\n")},
        {"system calls with its argument words",
         Main("local 44\nload4\narg 8\n.call f\nconst 1\nadd",
              ".proc f 24\nlocal 32\nload4\narg 8\nconst 4\narg 12\n.syscall 6\nlocal 32\nload4\nadd\n"
              "leave 24\n.endp\n")},
    };
    for (const auto &c : cases)
        for (int a : {-3, 0, 11})
            ExpectSame(c.src, {a}, "", c.what);
}

// Faults inside a procedure in place raise the drop a real call raises, with the same frames written:
// a recursion past the program stack, one past the operand stack at the interpreter's depth, a return
// index overwritten, a computed call to no procedure, a read and a write outside the data.
// h(n) calls itself down to 0, where the fault follows.
const std::string kDownTo = ".proc h 16\nlocal 24\nload4\nconst 0\ngti @deeper\n";
const std::string kDeeper = "deeper:\nlocal 24\nload4\nconst 1\nsub\narg 8\n.call h\nconst 1\nadd\nleave 16\n.endp\n";
const std::string kOverwrite = "local 16\nconst 5\nstore4\nconst 1\nleave 16\n" + kDeeper;
const std::string kBadCall = "local 24\nload4\nconst 2\nadd\ncall\nleave 16\n" + kDeeper;
const std::string kReturnZero = "const 0\nleave 16\n" + kDeeper;

TEST_F(Inline, FaultsRaiseTheDropsOfRealCalls) {
    const std::string deep = ".proc main 32\nlocal 44\nload4\narg 8\n.call f\nleave 32\n.endp\n"
                             ".proc f 16\nlocal 24\nload4\nconst 0\ngti @deeper\nconst 0\nleave 16\ndeeper:\n"
                             "const 1\nconst 1\nconst 1\nconst 1\nlocal 24\nload4\nconst 1\nsub\narg 8\n.call f\n"
                             "add\nadd\nadd\nadd\nleave 16\n.endp\n";
    const std::string byResult = ".proc main 32\nlocal 44\nload4\narg 8\n.call f\nleave 32\n.endp\n"
                                 ".proc f 16\nlocal 24\nload4\nconst 0\ngti @deeper\nconst 0\nleave 16\ndeeper:\n"
                                 "const 1\nconst 1\nconst 1\nconst 1\nlocal 24\nload4\narg 8\n.call dec\narg 8\n"
                                 ".call f\nadd\nadd\nadd\nadd\nleave 16\n.endp\n"
                                 ".proc dec 16\nlocal 24\nload4\nconst 1\nsub\nleave 16\n.endp\n";
    struct {
        const char *what;
        std::string src;
        int a0;
        const char *drop;
    } cases[] = {
        {"endless recursion", Main("local 44\nload4\narg 8\n.call r", ".proc r 16\nlocal 24\nload4\nconst 1\nadd\n"
                                                                    "arg 8\n.call r\nleave 16\n.endp\n"),
         3, "program tried to overflow program stack"},
        {"recursion within the operand stack", deep, 60, ""},
        {"recursion past the operand stack", deep, 200, "program tried to overflow opcode stack"},
        // The argument a call's result, in the register the operand-stack check near its end uses.
        {"a call's result as argument near the operand stack's end", byResult, 60, ""},
        {"a call's result as argument past the operand stack", byResult, 200, "program tried to overflow opcode stack"},
        {"the return index overwritten",
         Main("const 1\n.call h\nadd", ".proc h 16\nlocal 16\nconst 5\nstore4\nconst 1\nleave 16\n.endp\n"), 0,
         "VM program counter out of range in OP_LEAVE"},
        {"a computed call into a body",
         Main("local 44\nload4\narg 8\n.call c", ".proc c 16\nlocal 24\nload4\ncall\nleave 16\n.endp\n"), 2,
         "program tried to call code that is not a procedure entry"},
        // The same faults a few levels down a procedure that calls itself, so in copies inside copies.
        {"the return index overwritten levels down", Main("local 44\nload4\narg 8\n.call h", kDownTo + kOverwrite),
         2, "VM program counter out of range in OP_LEAVE"},
        {"a computed call into a body levels down", Main("local 44\nload4\narg 8\n.call h", kDownTo + kBadCall),
         3, "program tried to call code that is not a procedure entry"},
        {"the program stack levels down", Main("local 44\nload4\narg 8\n.call h", kDownTo + kReturnZero),
         0x7FFFFF, "program tried to overflow program stack"},
    };
    for (const auto &c : cases)
        ExpectSame(c.src, {c.a0}, c.drop, c.what);
    // With the data check, compiled code refuses the accesses the interpreter masks.
    const struct {
        const char *body, *drop;
    } far[] = {{"local 24\nload4\nload4", "program tried to read out of data segment"},
               {"local 24\nload4\nconst 3\nstore4\nconst 0", "program tried to write out of data segment"}};
    for (const auto &c : far) {
        std::string src = Main("local 44\nload4\narg 8\n.call g", ".proc g 16\n" + std::string(c.body) + "\nleave 16\n.endp\n");
        outcome_t plain = RunMode(src, VMRUN_COMPILE, 15, false, {0x7FFFFFF0});
        outcome_t got = RunMode(src, VMRUN_COMPILE, 15, true, {0x7FFFFFF0});
        EXPECT_GT(got.inlined, 0);
        EXPECT_EQ(got.drop, c.drop);
        EXPECT_EQ(plain.drop, got.drop);
        EXPECT_EQ(got.whole, plain.whole);
    }
}

} // namespace
