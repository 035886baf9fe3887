// Loops whose accesses are range-checked once before they start: against the
// interpreter, and against the same compiler checking every access.
#include "vm_fixture.h"
#include "vm_programs.h"
#include "vmasm_lookup.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace vmtest;

namespace {

struct runResult_t : vmRun_t {
    int proven = 0; // loops compiled with their checks before them
};

// f(a0, a1, a2) from vmMain: i (local 8) = a0; while (i <test> bound) { body; i += step }; returns sum + i,
// i read through its address, from memory. The bound is a1 unless given, the step a2 unless given; sum
// is local 12, local 16 a second counter; locals 20 and 28 point at buf and src.
struct loopShape_t {
    const char *what;
    std::string body;
    std::string bound = "local 44\nload4";
    std::string step = "local 48\nload4";
    std::string test = "gei";
};

std::string LoopProgram(const loopShape_t &s) {
    return ".proc main 32\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\nlocal 52\nload4\narg 16\n.call f\n"
           "leave 32\n.endp\n"
           ".proc f 32\nlocal 12\nconst 0\nstore4\nlocal 16\nconst 0\nstore4\nlocal 8\nlocal 40\nload4\nstore4\n"
           "local 20\nconst @buf\nstore4\nlocal 28\nconst @src\nstore4\n"
           "top:\nlocal 8\nload4\n" + s.bound + "\n" + s.test + " @out\n" + s.body +
           "next:\nlocal 8\nlocal 8\nload4\n" + s.step + "\nadd\nstore4\nconst @top\njump\n"
           "out:\nlocal 12\nload4\nlocal 8\nconst 0\nadd\nload4\nadd\nleave 32\n.endp\n"
           ".data\nsrc: .word 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n"
           ".bss\ndst: .space 64\nbuf: .space 8192\n";
}

// dst[i] = src[i]
const std::string kCopy = "const @dst\nlocal 8\nload4\nconst 2\nlsh\nadd\n"
                          "const @src\nlocal 8\nload4\nconst 2\nlsh\nadd\nload4\nstore4\n";
// the same within one array, a word up (each copied word is copied again) and a word down
const std::string kCopyUp = "const @src+4\nlocal 8\nload4\nconst 2\nlsh\nadd\n"
                            "const @src\nlocal 8\nload4\nconst 2\nlsh\nadd\nload4\nstore4\n";
const std::string kCopyDown = "const @src\nlocal 8\nload4\nconst 2\nlsh\nadd\n"
                              "const @src+4\nlocal 8\nload4\nconst 2\nlsh\nadd\nload4\nstore4\n";
// one constant over bytes of buf, halves and words of dst
const std::string kFillBytes = "const @buf\nlocal 8\nload4\nadd\nconst 263\nstore1\n";
const std::string kFillHalves = "const @dst\nlocal 8\nload4\nconst 1\nlsh\nadd\nconst 74565\nstore2\n";
const std::string kFillWords = "const @dst\nlocal 8\nload4\nconst 2\nlsh\nadd\nconst -2\nstore4\n";
// The segment is 128 KB, the frames at its top: f's frame at 130984, its counter (local 8) at 130992;
// the stack area starts at 32768. src is at 0, dst at 64, buf at 128.
const std::string kFillCounter = "const 130992\nlocal 8\nload4\nconst 2\nlsh\nadd\nconst 100000\nstore4\n";
const std::string kFillUpToCounter = "const @buf\nlocal 8\nload4\nconst 2\nlsh\nadd\nconst 100000\nstore4\n";
// sum += p[i], p = buf in a frame word; p[i] = i over words
const std::string kPointerSum = "local 12\nlocal 12\nload4\nlocal 20\nload4\nlocal 8\nload4\nadd\nload1\nadd\nstore4\n";
const std::string kPointerStore = "local 8\nload4\nconst 2\nlsh\nlocal 20\nload4\nadd\nlocal 8\nload4\nstore4\n";
// sum += buf[i]
const std::string kSumBytes = "local 12\nlocal 12\nload4\nconst @buf\nlocal 8\nload4\nadd\nload1\nadd\nstore4\n";
// buf[i << 12] = i, one byte every 4 KB
const std::string kStride = "local 8\nload4\nconst 12\nlsh\nconst @buf\nadd\nlocal 8\nload4\nstore1\n";
// leaves after n rounds
std::string Rounds(int n) {
    return "local 16\nlocal 16\nload4\nconst 1\nadd\nstore4\nlocal 16\nload4\nconst " + std::to_string(n) + "\ngei @out\n";
}

class Loops : public VmTest {
  protected:
    runResult_t Run(const std::string &src, int mode, int checks, bool proofs, const std::vector<int> &args) {
        VM_SetLoopProofs(proofs);
        int before = VM_ProvenLoopCount();
        runResult_t out;
        static_cast<vmRun_t &>(out) = RunOnce(src, mode, checks, args);
        VM_SetLoopProofs(true);
        EXPECT_EQ(out.compiled, mode == VMRUN_COMPILE);
        out.proven = VM_ProvenLoopCount() - before;
        return out;
    }

    // src with vmMain(0, args), compiled with data checks off and on, against the interpreter: the
    // result and the whole segment. Returns the calls emitted as copies.
    int ExpectCompiledAgree(const std::string &src, const std::vector<int> &args) {
        SCOPED_TRACE(src + "a0 " + std::to_string(args[0]) + ", a1 " + std::to_string(args[1]));
        runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, args);
        EXPECT_EQ(ref.drop, "");
        int copies = 0;
        for (int checks : {0, 15}) {
            SCOPED_TRACE(checks);
            int before = VM_InlinedCallCount();
            runResult_t got = Run(src, VMRUN_COMPILE, checks, true, args);
            copies += VM_InlinedCallCount() - before;
            EXPECT_EQ(got.drop, "");
            EXPECT_EQ(got.result, ref.result);
            EXPECT_EQ(got.whole, ref.whole);
        }
        return copies;
    }

    // Interpreted, and compiled with and without the checks before loops, data checks on and
    // off. Without the data check everything matches the interpreter; with it, a refused
    // address gives the same drop, after the same stores, as when every access is checked.
    void ExpectAgree(const loopShape_t &shape, bool proven, const std::vector<int> &args) {
        std::string src = LoopProgram(shape);
        std::string what = std::string(shape.what) + " (" + std::to_string(args[0]) + ", " +
                           std::to_string(args[1]) + ", " + std::to_string(args[2]) + ")";
        runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, args);
        EXPECT_EQ(ref.drop, "") << what;
        for (int checks : {0, 15}) {
            runResult_t on = Run(src, VMRUN_COMPILE, checks, true, args);
            runResult_t off = Run(src, VMRUN_COMPILE, checks, false, args);
            EXPECT_EQ(on.proven, proven ? 1 : 0) << what;
            EXPECT_EQ(off.proven, 0) << what;
            EXPECT_EQ(on.drop, off.drop) << what << " checks " << checks;
            EXPECT_EQ(on.result, off.result) << what << " checks " << checks;
            EXPECT_EQ(on.calls, off.calls) << what << " checks " << checks;
            EXPECT_EQ(on.data, off.data) << what << " checks " << checks;
            if (checks == 0 || on.drop.empty()) {
                EXPECT_EQ(on.drop, "") << what << " checks " << checks;
                EXPECT_EQ(on.result, ref.result) << what << " checks " << checks;
                EXPECT_EQ(on.calls, ref.calls) << what << " checks " << checks;
                EXPECT_EQ(on.data, ref.data) << what << " checks " << checks;
            }
        }
    }
};

TEST_F(Loops, CountedLoopsAgreeInsideAndPastTheirRange) {
    struct {
        loopShape_t shape;
        bool proven;
        std::vector<std::vector<int>> args;
    } cases[] = {
        // Start at 0 or inside, no round, below the arrays, and an index whose shift wraps to the array.
        {{"copy", kCopy, "local 44\nload4", "const 1"},
         true,
         {{0, 16, 0}, {3, 10, 0}, {10, 3, 0}, {-3, 4, 0}, {0x40000000, 0x40000004, 0}}},
        {{"copy up", kCopyUp, "local 44\nload4", "const 1"}, true, {{0, 15, 0}, {2, 10, 0}, {5, 3, 0}, {-1, 15, 0}}},
        {{"copy down", kCopyDown, "local 44\nload4", "const 1"}, true, {{0, 15, 0}, {3, 12, 0}}},
        {{"copy up to a constant", kCopyUp, "const 12", "const 1"}, true, {{0, 0, 0}, {12, 0, 0}, {-2, 0, 0}}},
        // One constant stored over a range: no round, inside, from below the array, up to the last
        // byte below the stack area, one past it, and on through the stack area below the frames.
        {{"fill bytes", kFillBytes, "local 44\nload4", "const 1"},
         true,
         {{0, 8192, 0}, {5, 100, 0}, {100, 5, 0}, {-3, 10, 0}, {0, 32640, 0}, {0, 32641, 0}, {0, 130000, 0}}},
        {{"fill halves", kFillHalves, "local 44\nload4", "const 1"}, true, {{0, 32, 0}, {7, 9, 0}, {0, 16352, 0}, {0, 16353, 0}}},
        {{"fill words", kFillWords, "local 44\nload4", "const 1"}, true, {{0, 16, 0}, {3, 4000, 0}, {0, 8176, 0}, {0, 8177, 0}}},
        {{"fill words to a constant", kFillWords, "const 8176", "const 1"}, true, {{0, 0, 0}, {8100, 0, 0}, {8176, 0, 0}}},
        {{"fill bytes up to and with", kFillBytes, "local 44\nload4", "const 1", "gti"}, true, {{0, 100, 0}, {0, 32639, 0}}},
        {{"fill bytes by two", kFillBytes, "local 44\nload4", "const 2"}, true, {{0, 101, 0}, {1, 32641, 0}}},
        // A fill that reaches its own counter: its last store sets the counter past the bound.
        {{"fill up to its counter", kFillUpToCounter, "local 44\nload4", "const 1"}, true, {{32716, 32800, 0}}},
        {{"fill over its counter", kFillCounter, "local 44\nload4", "const 1"}, true, {{0, 50, 0}}},
        // A store to a known word past the frames is made as through a computed address: out of line
        // it loads the registers' frame words again, the counter's among them, whose word is stale.
        {{"a store past the frames", kSumBytes + "local 100\nlocal 8\nload4\nstore4\n", "local 44\nload4",
          "const 1"},
         true,
         {{0, 16, 0}, {3, 10, 0}}},
        // The step from a frame word: 1, 3, one that leaves at once and one that wraps the variable.
        {{"copy by a step", kCopy}, true, {{0, 16, 1}, {0, 16, 3}, {0, 16, 0x7FFFFFF0}, {2147483600, 16, 0x7FFFFFF0}}},
        {{"sum up to a constant", kSumBytes, "const 8192", "const 1"}, true, {{0, 0, 0}, {-5, 0, 0}, {8000, 0, 0}}},
        {{"sum up to and with a constant", kSumBytes, "const 8191", "const 1", "gti"}, true, {{0, 0, 0}, {8191, 0, 0}}},
        // Reads that run past the segment's end on their last rounds.
        {{"sum past the end", kSumBytes, "local 44\nload4", "const 1"}, true, {{0, 200000, 0}, {131000, 131100, 0}}},
        // Stores every 4 KB: all below the frames, into the stack area, then past the segment.
        {{"stride", kStride, "local 44\nload4", "const 1"}, true, {{0, 7, 0}, {0, 8, 0}, {0, 31, 0}, {0, 33, 0}}},
        // Near the top of the range: the accesses fit, the variable would wrap past the bound.
        {{"at the top", "local 12\nlocal 12\nload4\nconst -2147483547\nlocal 8\nload4\nadd\nload1\nadd\nstore4\n" +
                           Rounds(5)},
         true,
         {{INT_MAX - 100, INT_MAX, 1}, {INT_MAX - 100, INT_MAX, 8}, {INT_MAX - 2, INT_MAX, 2}, {INT_MAX - 3, INT_MAX, 2}}},
        // Stores 4 KB apart that fit below the frames until the variable wraps, then walk on
        // through the stack area and past the segment.
        {{"wrapping stride", "const -2147454975\nlocal 8\nload4\nadd\nlocal 8\nload4\nstore1\n" + Rounds(30),
          "local 44\nload4", "const 4096"},
         true,
         {{INT_MAX - 0x2FFF, INT_MAX, 0}, {INT_MAX - 0x6FFF, INT_MAX - 0x4000, 0}}},
        // A variable that stays below zero, stepped by a frame word, up to and past the segment's end.
        {{"below zero", "local 12\nlocal 12\nload4\nconst 200000\nlocal 8\nload4\nconst 2\nlsh\nadd\nload1\nadd\nstore4\n"},
         true,
         {{-50000, -49000, 1}, {-50000, -17000, 3}, {-50001, -49000, 1}}},
        // Through pointers in frame words: in range, below the array, into the stack area and past
        // the segment; a pointer moved inside the loop is left checked.
        {{"pointer sum", kPointerSum, "local 44\nload4", "const 1"}, true, {{0, 100, 0}, {-5, 100, 0}, {0, 140000, 0}}},
        {{"pointer store", kPointerStore, "local 44\nload4", "const 1"},
         true,
         {{0, 100, 0}, {0, 7000, 0}, {0, 40000, 0}, {-50, 3, 0}}},
        {{"pointer store up to and with", kPointerStore, "local 44\nload4", "const 2", "gti"}, true, {{0, 100, 0}, {1, 7400, 0}}},
        {{"pointer moved", kPointerSum + "local 20\nlocal 20\nload4\nconst 1\nadd\nstore4\n", "local 44\nload4",
          "const 1"},
         false,
         {{0, 100, 0}}},
        // Rounds that skip to the step.
        {{"continue", "local 8\nload4\nconst 1\nband\nconst 0\nne @next\n" + kSumBytes, "local 44\nload4", "const 1"},
         true,
         {{0, 100, 0}, {-1, 3, 0}}},
        // Left with each access checked: a bound changed inside, a call, a negative step, an
        // unsigned test, a store to the variable, a store to an address from memory.
        {{"bound changed", kCopy + "local 44\nlocal 44\nload4\nconst 1\nsub\nstore4\n", "local 44\nload4", "const 1"},
         false,
         {{0, 16, 0}, {0, 40, 0}}},
        {{"bound raised", kStride + "local 44\nlocal 44\nload4\nconst 7\nadd\nstore4\n", "local 44\nload4", "const 8"},
         false,
         {{0, 7, 0}}},
        {{"call", kCopy + "local 8\nload4\narg 8\n.syscall 1\npop\n", "local 44\nload4", "const 1"}, false, {{0, 16, 0}}},
        {{"down", kCopy, "local 44\nload4", "const -1", "lti"}, false, {{15, 0, 0}, {3, -2, 0}}},
        {{"unsigned", kCopy, "local 44\nload4", "const 1", "geu"}, false, {{0, 16, 0}, {-2, 16, 0}}},
        {{"variable doubled", kCopy + "local 8\nlocal 8\nload4\nconst 1\nlsh\nstore4\n", "local 44\nload4", "const 1"},
         false,
         {{1, 16, 0}}},
        {{"store through memory", kSumBytes + "const @src\nload4\nconst 8\nadd\nconst 0\nstore4\n", "local 44\nload4",
          "const 1"},
         false,
         {{0, 16, 0}}},
        // A bound in vmMain's words above its frame: past the segment's end, read masked.
        {{"bound above vmMain's frame", kSumBytes, "local 104\nload4", "const 1"}, false, {{0, 100, 0}, {0, 3, 0}}},
    };
    for (auto &c : cases)
        for (const std::vector<int> &args : c.args)
            ExpectAgree(c.shape, c.proven, args);
}

// The checks before a loop read its words as they are when it starts: a bound or a step
// another procedure wrote, or one that changed since an earlier run of the loop.
// The same loops in a procedure called twice from a loop, which gets a copy of it there: no guard
// runs before the copy's loop, so it checks each access, and refuses where the calls refuse.
// The procedure also comes before a caller whose loop gets the copy, and is called itself first: its
// own code, and the copy of its loop that checks each access, are emitted before the copy.
TEST_F(Loops, CountedLoopsCopiedIntoLoopsAgree) {
    auto caller = [](const char *name, int args) {
        std::string a[3];
        for (int i = 0; i < 3; i++)
            a[i] = "local " + std::to_string(args + 4 * i) + "\nload4\narg " + std::to_string(8 + 4 * i) + "\n";
        return std::string(".proc ") + name + " 32\nlocal 24\nconst 0\nstore4\nconst @mt\njump\nmb:\nlocal 28\n" +
               a[0] + a[1] + a[2] + ".call f\nstore4\nlocal 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
               "mt:\nlocal 24\nload4\nconst 2\nlti @mb\nlocal 28\nload4\nleave 32\n.endp\n";
    };
    const std::string main = caller("main", 44);
    const std::string callsFirst = ".proc main 32\nlocal 24\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\n"
                                   "local 52\nload4\narg 16\n.call f\nstore4\nlocal 44\nload4\narg 8\nlocal 48\n"
                                   "load4\narg 12\nlocal 52\nload4\narg 16\n.call g\nlocal 24\nload4\nadd\n"
                                   "leave 32\n.endp\n";
    struct {
        loopShape_t shape;
        std::vector<std::vector<int>> args;
    } cases[] = {
        {{"copy", kCopy, "local 44\nload4", "const 1"}, {{0, 16, 0}, {-3, 4, 0}}},
        {{"fill bytes", kFillBytes, "local 44\nload4", "const 1"}, {{0, 8192, 0}, {-3, 10, 0}, {0, 130000, 0}}},
        {{"fill words", kFillWords, "local 44\nload4", "const 1"}, {{3, 4000, 0}, {0, 8177, 0}}},
        {{"sum through a pointer", kPointerSum, "local 44\nload4", "const 1"}, {{0, 100, 0}, {0, 200000, 0}}},
    };
    for (const auto &c : cases)
        for (const std::vector<int> &args : c.args)
            for (bool first : {false, true}) {
                std::string f = LoopProgram(c.shape);
                size_t code = f.find(".proc f"), data = f.find(".data");
                std::string src = first ? callsFirst + f.substr(code, data - code) + caller("g", 40) + f.substr(data)
                                        : main + f.substr(code);
                std::string what = std::string(c.shape.what) + " (" + std::to_string(args[0]) + ", " +
                                   std::to_string(args[1]) + ")" + (first ? ", called first" : "");
                runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, args);
                for (int checks : {0, 15}) {
                    int before = VM_InlinedCallCount();
                    runResult_t copied = Run(src, VMRUN_COMPILE, checks, true, args);
                    EXPECT_EQ(VM_InlinedCallCount() - before, 1) << what;
                    VM_SetInlining(false);
                    runResult_t called = Run(src, VMRUN_COMPILE, checks, true, args);
                    VM_SetInlining(true);
                    EXPECT_EQ(copied.drop, called.drop) << what << " checks " << checks;
                    EXPECT_EQ(copied.result, called.result) << what << " checks " << checks;
                    EXPECT_EQ(copied.data, called.data) << what << " checks " << checks;
                    if (checks == 0) {
                        EXPECT_EQ(copied.drop, ref.drop) << what;
                        EXPECT_EQ(copied.result, ref.result) << what;
                        EXPECT_EQ(copied.whole, ref.whole) << what;
                    }
                }
            }
}

// Six calls in one loop to a procedure with a loop: copies in their place add no more instructions
// than the module has, so some stay calls, and every one agrees.
TEST_F(Loops, CopiesOfLoopProceduresAtMostDoubleTheCode) {
    std::string call = "local 28\nlocal 28\nload4\nlocal 24\nload4\narg 8\nlocal 44\nload4\narg 12\nconst 0\narg 16\n"
                       ".call f\nadd\nstore4\n";
    std::string calls;
    for (int i = 0; i < 6; i++)
        calls += call;
    std::string f = LoopProgram({"copy", kCopy, "local 44\nload4", "const 1"});
    std::string src = ".proc main 32\nlocal 24\nconst 0\nstore4\nlocal 28\nconst 0\nstore4\nconst @mt\njump\nmb:\n" +
                      calls + "local 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
                              "mt:\nlocal 24\nload4\nconst 3\nlti @mb\nlocal 28\nload4\nleave 32\n.endp\n" +
                      f.substr(f.find(".proc f"));
    runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, {10, 0, 0});
    int before = VM_InlinedCallCount();
    runResult_t got = Run(src, VMRUN_COMPILE, 15, true, {10, 0, 0});
    int copies = VM_InlinedCallCount() - before;
    EXPECT_GE(copies, 1);
    EXPECT_LT(copies, 6);
    EXPECT_EQ(got.drop, "");
    EXPECT_NE(ref.result, 0);
    EXPECT_EQ(got.result, ref.result);
    EXPECT_EQ(got.whole, ref.whole);
}

TEST_F(Loops, GuardsReadTheWordsAsTheLoopStarts) {
    // The loop runs twice: up to a1, then up to a1 * a2 (past the segment's end for some).
    std::string src = ".proc main 32\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\n.call f\nleave 32\n.endp\n"
                      ".proc f 32\nlocal 12\nconst 0\nstore4\nlocal 16\nconst 2\nstore4\n"
                      "again:\nlocal 8\nconst 0\nstore4\n"
                      "top:\nlocal 8\nload4\nlocal 40\nload4\ngei @out\n" + kSumBytes +
                      "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nconst @top\njump\n"
                      "out:\nlocal 40\nlocal 40\nload4\nlocal 44\nload4\nmuli\nstore4\n"
                      "local 16\nlocal 16\nload4\nconst 1\nsub\nstore4\nlocal 16\nload4\nconst 0\ngti @again\n"
                      "local 12\nload4\nleave 32\n.endp\n"
                      ".bss\nbuf: .space 8192\n";
    for (std::vector<int> args : {std::vector<int>{100, 2, 0}, {100, 2000, 0}, {5000, 0, 0}}) {
        runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, args);
        for (int checks : {0, 15}) {
            runResult_t on = Run(src, VMRUN_COMPILE, checks, true, args);
            runResult_t off = Run(src, VMRUN_COMPILE, checks, false, args);
            EXPECT_EQ(on.proven, 1);
            EXPECT_EQ(on.drop, off.drop) << args[1];
            EXPECT_EQ(on.result, off.result) << args[1];
            EXPECT_EQ(on.data, off.data) << args[1];
            if (on.drop.empty()) {
                EXPECT_EQ(on.result, ref.result) << args[1];
            }
        }
    }
}

// Random counted loops: indexed reads and writes of every size, shift and base, in range and
// past it, stores to other words, rounds skipped and loops left early, steps and bounds from
// constants and frame words. Each program runs in a child with a time limit.
std::string RandomLoop(std::mt19937 &rng, loopShape_t &shape, std::vector<int> &args) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const char *sizes[] = {"1", "2", "4"};
    auto indexed = [&](bool store) {
        // Stores stay off the frames at the segment's top; reads may pass its end.
        const char *bases[] = {"@buf", "@buf+3", "@src", "@dst+8", "8", "129000", "-8"};
        std::string b = pick(4) ? "const " + std::string(bases[pick(store ? 5 : 7)]) + "\n"
                                : std::string(pick(2) ? "local 20\nload4\n" : "local 28\nload4\n");
        int s = pick(store ? 3 : 4);
        std::string index = "local 8\nload4\n" + (s ? "const " + std::to_string(s) + "\nlsh\n" : std::string());
        return pick(2) ? b + index + "add\n" : index + b + "add\n";
    };
    std::string body;
    for (int n = 1 + pick(4); n > 0; n--) {
        std::string size = sizes[pick(3)];
        switch (pick(6)) {
        case 0:
        case 1: body += "local 12\nlocal 12\nload4\n" + indexed(false) + "load" + size + "\nadd\nstore4\n"; break;
        case 2: body += indexed(true) + (pick(2) ? "local 8\nload4\n" : "local 12\nload4\n") + "store" + size + "\n"; break;
        case 3: body += "local 24\nlocal 8\nload4\nconst 3\nmuli\nstore4\n"; break;
        case 4: body += "local 8\nload4\nconst " + std::to_string(1 + pick(3)) + "\nband\nconst 0\nne @next\n"; break;
        default: body += Rounds(1 + pick(40)); break;
        }
    }
    shape.body = body;
    shape.bound = pick(3) ? "local 44\nload4" : "const " + std::to_string(pick(3000));
    shape.step = pick(2) ? "local 48\nload4" : "const " + std::to_string(1 + pick(5));
    shape.test = pick(4) ? "gei" : "gti";
    // At most some 20,000 rounds: the interpreter's watchdog would stop longer ones.
    const int ranges[][2] = {{0, 0}, {0, 16}, {3, 100}, {-2, 1000}, {100, 20000}, {0x40000000, 0x40000010}, {5, 2}};
    const int steps[] = {1, 1, 2, 7, 4096};
    const int(&range)[2] = ranges[pick(7)];
    args = {range[0], range[1], steps[pick(5)]};
    if (shape.bound != "local 44\nload4" && range[0] == 0x40000000)
        args[0] = 0;
    return LoopProgram(shape);
}

TEST_F(Loops, RandomCountedLoopsAgree) {
    std::mt19937 rng(2026);
    int failures = 0;
    for (int n = 0; n < 120; n++) {
        loopShape_t shape{"random", ""};
        std::vector<int> args;
        std::string src = RandomLoop(rng, shape, args);
        int status = RunInChild(30, [&] {
            std::string what = src + " args " + std::to_string(args[0]) + ", " + std::to_string(args[1]) + ", " +
                               std::to_string(args[2]);
            runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, args);
            EXPECT_EQ(ref.drop, "") << what;
            for (int checks : {0, 15}) {
                runResult_t on = Run(src, VMRUN_COMPILE, checks, true, args);
                runResult_t off = Run(src, VMRUN_COMPILE, checks, false, args);
                EXPECT_EQ(on.drop, off.drop) << what << " checks " << checks;
                EXPECT_EQ(on.result, off.result) << what << " checks " << checks;
                EXPECT_EQ(on.data, off.data) << what << " checks " << checks;
                if (checks == 0) {
                    EXPECT_EQ(on.result, ref.result) << what;
                    EXPECT_EQ(on.data, ref.data) << what;
                }
            }
        });
        if (status != 0 && failures++ < 3)
            ADD_FAILURE() << "program " << n << " differs (status " << status << "):\n" << src;
    }
}

// Frame words a loop stores, kept in registers through it and written back on each way out: past
// its back edge, by a branch or a jump from its middle. A store or a read through a pointer to a kept
// word meets its value; a word also touched otherwise is not kept. Compiled with either data check,
// each run ends as the interpreter's does, the frames included, and keeps the words it says.
TEST_F(Loops, WordsKeptInRegistersAgree) {
    // i (local 8) from 0 while i < a0 (local 44), body first, then the step.
    auto loop = [](const std::string &body, const std::string &after) {
        return Main("local 8\nconst 0\nstore4\nlocal 12\nconst 0\nstore4\nlocal 16\nconst 0\nstore4\n"
                    "local 20\nconst 0\nstore4\nlocal 28\nlocal 12\nstore4\nconst @t\njump\n"
                    "b:\n" + body + "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
                    "t:\nlocal 8\nload4\nlocal 44\nload4\nlti @b\n"
                    "out:\n" + after,
                    ".data\ntab: .word 5, -7, 11, 13\n");
    };
    const std::string sum = "local 12\nlocal 12\nload4\nlocal 8\nload4\nadd\nstore4\n";
    const std::string result = "local 12\nload4\nconst 1000\nmuli\nlocal 8\nload4\nadd\nlocal 16\nload4\nadd";
    struct {
        const char *what;
        std::string src;
        int kept;
        std::vector<std::vector<int>> args;
    } cases[] = {
        {"bits reversed, falling out",
         Main("local 20\nconst 0\nstore4\nlocal 16\nlocal 44\nload4\nstore4\nlocal 24\nconst 0\nstore4\n"
              "const @t\njump\n"
              "b:\nlocal 20\nlocal 20\nload4\nconst 1\nlsh\nlocal 16\nload4\nconst 1\nband\nbor\nstore4\n"
              "local 16\nlocal 16\nload4\nconst 1\nrshu\nstore4\nlocal 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
              "t:\nlocal 24\nload4\nconst 32\nlti @b\nlocal 20\nload4\nlocal 16\nload4\nadd\nlocal 24\nload4\nadd"),
         3,
         {{0x12345678}, {-1}, {0}}},
        {"a branch out of the middle", loop(sum + "local 12\nload4\nlocal 48\nload4\ngti @out\n", result), 2,
         {{10, 1000}, {10, 5}, {0, 0}}},
        {"a jump out of the middle",
         loop(sum + "local 12\nload4\nlocal 48\nload4\nlei @go\nconst @out\njump\ngo:\n", result), 2,
         {{10, 1000}, {10, 5}}},
        // The frame a return leaves holds the words as the interpreter stored them.
        {"a return from the middle",
         loop(sum + "local 12\nload4\nlocal 48\nload4\nlei @go\nlocal 12\nload4\nconst 7\nadd\nleave 32\ngo:\n",
              result),
         2, {{10, 1000}, {10, 5}, {10, 0}}},
        // An argument word (the caller's) stored by the loop, counted down to 0.
        {"an argument counted down",
         Main("local 12\nconst 0\nstore4\nconst @t\njump\n"
              "b:\nlocal 12\nlocal 12\nload4\nlocal 44\nload4\nadd\nstore4\n"
              "local 44\nlocal 44\nload4\nconst 1\nsub\nstore4\n"
              "t:\nlocal 44\nload4\nconst 0\ngti @b\nlocal 12\nload4\nconst 1000\nmuli\nlocal 44\nload4\nadd"),
         2, {{5}, {0}, {-3}}},
        // Both ways on from a branch store the word, one of them twice.
        {"stores on both ways",
         loop("local 8\nload4\nconst 1\nband\nconst 0\neq @even\nlocal 16\nlocal 16\nload4\nconst 3\nadd\nstore4\n"
              "const @joined\njump\neven:\nlocal 16\nlocal 16\nload4\nconst 5\nsub\nstore4\nlocal 16\nlocal 16\n"
              "load4\nconst 1\nlsh\nstore4\njoined:\n" + sum,
              result),
         2, {{9}, {1}}},
        // local 28 points at local 12, the sum.
        {"a store through a pointer to a kept word",
         loop("local 28\nload4\nlocal 8\nload4\nconst 3\nmuli\nstore4\n" + sum, result), 2, {{6}}},
        {"a read through a pointer to a kept word",
         loop(sum + "local 16\nlocal 16\nload4\nlocal 28\nload4\nload4\nadd\nstore4\n", result), 3, {{6}}},
        // tab read at a bounded address and at one that is not, below the frames either way.
        {"reads of the data",
         loop("local 16\nlocal 16\nload4\nconst @tab\nlocal 8\nload4\nconst 3\nband\nconst 2\nlsh\nadd\nload4\n"
              "add\nstore4\nlocal 20\nlocal 20\nload4\nconst @tab\nlocal 8\nload4\nconst 2\nlsh\nadd\nload4\n"
              "add\nstore4\n",
              result + "\nlocal 20\nload4\nadd"),
         3, {{4}, {0}}},
        {"a read past the data",
         loop("local 16\nlocal 16\nload4\nlocal 8\nload4\nconst 65536\nmuli\nload4\nadd\nstore4\n", result), 2,
         {{1}, {3}}},
        // A byte of the sum read and stored: the sum stays in memory, the counter is kept.
        {"a byte of a word", loop(sum + "local 13\nlocal 12\nload1\nstore1\n", result), 1, {{40}}},
        {"a constant stored",
         loop(sum + "local 12\nload4\nconst 20\nlti @small\nlocal 12\nconst 1\nstore4\nsmall:\n", result), 2,
         {{30}}},
        // More words live through the rounds than registers: those that cannot stay are stored.
        {"four words and the counter",
         loop("local 12\nlocal 12\nload4\nlocal 16\nload4\nadd\nstore4\nlocal 16\nlocal 16\nload4\nlocal 20\n"
              "load4\nconst 1\nlsh\nbxor\nstore4\nlocal 20\nlocal 20\nload4\nlocal 24\nload4\nconst 3\nmuli\n"
              "add\nstore4\nlocal 24\nlocal 24\nload4\nlocal 12\nload4\nsub\nconst 7\nadd\nstore4\n",
              result + "\nlocal 20\nload4\nadd\nlocal 24\nload4\nbxor"),
         1, {{17}}},
    };
    for (const auto &c : cases)
        for (const std::vector<int> &args : c.args)
            for (int checks : {0, 15}) {
                std::string what = std::string(c.what) + " (" + std::to_string(args[0]) + ") checks " +
                                   std::to_string(checks);
                vmRun_t ref = RunOnce(c.src, VMRUN_INTERPRET, checks, args);
                VM_SetKeptWords(false);
                vmRun_t plain = RunOnce(c.src, VMRUN_COMPILE, checks, args);
                VM_SetKeptWords(true);
                int before = VM_KeptWordCount();
                vmRun_t run = RunOnce(c.src, VMRUN_COMPILE, checks, args);
                EXPECT_EQ(VM_KeptWordCount() - before, c.kept) << what;
                // The data check refuses where the interpreter masks: the same drop as without the words kept.
                EXPECT_EQ(run.drop, plain.drop) << what;
                EXPECT_EQ(run.result, plain.result) << what;
                if (plain.drop.empty()) {
                    EXPECT_EQ(run.result, ref.result) << what;
                    EXPECT_EQ(run.whole, ref.whole) << what;
                }
            }
}

// A random loop of f(x, y) over its own words and its arguments, with returns from its middle,
// words tested against ranges (one jump to one label below the low end and above the high one, or to
// two labels), stores to the data and reads and stores through a pointer to a frame word. main calls
// f twice, the arguments swapped.
std::string RandomReturningLoop(std::mt19937 &rng) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const int words[] = {12, 16, 20, 40, 44};
    auto word = [&] { return std::to_string(words[pick(5)]); };
    auto value = [&] {
        switch (pick(4)) {
        case 0: return "const " + std::to_string(pick(200) - 60) + "\n";
        case 1: return std::string("local 8\nload4\n");
        default: return "local " + word() + "\nload4\n";
        }
    };
    const char *ops[] = {"add", "sub", "bxor", "band", "bor", "muli"};
    const char *conds[] = {"eq", "ne", "lti", "lei", "gti", "gei"};
    int labels = 0;
    auto assign = [&] {
        return "local " + word() + "\n" + value() + value() + ops[pick(6)] + "\nstore4\n";
    };
    std::string body;
    for (int n = 1 + pick(5); n > 0; n--) {
        std::string l = "l" + std::to_string(labels++);
        // The counter's ranges meet its values at both ends.
        bool counter = pick(2);
        int lo = counter ? pick(12) - 1 : pick(160) - 40, hi = lo + (counter ? pick(8) - 1 : pick(120) - 10);
        std::string w = counter ? "8" : word();
        switch (pick(7)) {
        case 0:
        case 1: // a range, both jumps to one label or each to its own
            if (pick(4)) {
                body += "local " + w + "\nload4\nconst " + std::to_string(lo) + "\n" + (pick(2) ? "lti" : "lei") +
                        " @" + l + "\nlocal " + w + "\nload4\nconst " + std::to_string(hi) + "\n" +
                        (pick(2) ? "gti" : "gei") + " @" + l + "\n" + assign() + l + ":\n";
            } else {
                body += "local " + w + "\nload4\nconst " + std::to_string(lo) + "\nlti @" + l + "\nlocal " + w +
                        "\nload4\nconst " + std::to_string(hi) + "\ngti @" + l + "x\n" + assign() + l + ":\n" +
                        assign() + l + "x:\n";
            }
            break;
        case 2: // a return
            body += value() + value() + conds[pick(6)] + " @" + l + "\n" + value() + "leave 32\n" + l + ":\n";
            break;
        case 3: // a store to the data
            body += "local 28\nload4\nlocal 8\nload4\nconst 15\nband\nconst 2\nlsh\nadd\n" + value() + "store4\n";
            break;
        case 4: // through the pointer to local 12: a read, or a store
            body += pick(2) ? "local " + word() + "\nlocal 24\nload4\nload4\n" + value() + "add\nstore4\n"
                            : "local 24\nload4\n" + value() + "store4\n";
            break;
        default:
            body += assign();
        }
    }
    return ".proc main 32\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\nlocal 20\n.call f\nstore4\n"
           "local 48\nload4\narg 8\nlocal 44\nload4\narg 12\nlocal 24\n.call f\nstore4\n"
           "local 20\nload4\nconst 7\nmuli\nlocal 24\nload4\nadd\nleave 32\n.endp\n"
           ".proc f 32\nlocal 8\nconst 0\nstore4\nlocal 12\nconst 0\nstore4\nlocal 16\nlocal 40\nload4\nstore4\n"
           "local 20\nconst 5\nstore4\nlocal 24\nlocal 12\nstore4\nlocal 28\nconst @buf\nstore4\nconst @t\njump\n"
           "b:\n" + body + "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
           "t:\nlocal 8\nload4\nconst " + std::to_string(pick(13)) + "\nlti @b\n"
           "local 12\nload4\nconst 1000\nmuli\nlocal 16\nload4\nadd\nlocal 20\nload4\nadd\nlocal 40\nload4\nadd\n"
           "local 44\nload4\nbxor\nleave 32\n.endp\n.bss\nbuf: .space 64\n";
}

// Each against the interpreter, and against the same compile with no frame words kept, data checks
// on and off: the results, the data and the whole segment, the frames f's returns leave included.
TEST_F(Loops, RandomLoopsWithReturnsAndRangesAgree) {
    std::mt19937 rng(1227);
    int kept = 0;
    for (int n = 0; n < 150; n++) {
        std::string src = RandomReturningLoop(rng);
        std::vector<int> args = {(int)(rng() % 200) - 50, (int)(rng() % 200) - 50};
        SCOPED_TRACE(src + "a0 " + std::to_string(args[0]) + ", a1 " + std::to_string(args[1]));
        runResult_t ref = Run(src, VMRUN_INTERPRET, 15, true, args);
        ASSERT_EQ(ref.drop, "");
        for (int checks : {0, 15}) {
            SCOPED_TRACE(checks);
            VM_SetKeptWords(false);
            runResult_t plain = Run(src, VMRUN_COMPILE, checks, true, args);
            VM_SetKeptWords(true);
            int before = VM_KeptWordCount();
            runResult_t got = Run(src, VMRUN_COMPILE, checks, true, args);
            kept += VM_KeptWordCount() - before;
            EXPECT_EQ(plain.drop, "");
            EXPECT_EQ(got.drop, "");
            EXPECT_EQ(got.result, ref.result);
            EXPECT_EQ(plain.result, ref.result);
            EXPECT_EQ(got.whole, ref.whole);
            EXPECT_EQ(plain.whole, ref.whole);
        }
    }
    EXPECT_GT(kept, 300);
}

// A random loop of f(x, y) that reads through pointers (p at local 12 into buf, q at local 16, r at
// local 28 to the frame word at local 20) and jumps on what it read: bytes, halves and words, the
// same place read again after a jump, stores through any of them between (q may be p, r aliases a
// frame word), p moved on, and an inner loop that skips bytes above a bound, its test after its body.
std::string RandomPointerLoop(std::mt19937 &rng) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const char *loads[] = {"load1", "load2", "load4"};
    const char *stores[] = {"store1", "store2", "store4"};
    const char *conds[] = {"eq", "ne", "lti", "gei", "ltu", "gtu", "leu"};
    const int ptrs[] = {12, 12, 16, 28}, fields[] = {0, 0, 1, 2, 4};
    auto ptr = [&] { return std::to_string(ptrs[pick(4)]); };
    auto read = [&] {
        int field = fields[pick(5)];
        std::string at = "local " + ptr() + "\nload4\n" + (field ? "const " + std::to_string(field) + "\nadd\n" : "");
        return at + loads[pick(3)] + "\n";
    };
    auto value = [&] {
        switch (pick(4)) {
        case 0: return "const " + std::to_string(pick(300) - 40) + "\n";
        case 1: return std::string("local 8\nload4\n");
        case 2: return "local " + std::to_string(pick(2) ? 20 : 24) + "\nload4\n";
        default: return read();
        }
    };
    int labels = 0;
    std::function<std::string(int)> statement = [&](int depth) -> std::string {
        std::string l = "l" + std::to_string(labels++);
        switch (depth > 2 ? 2 + pick(5) : pick(depth ? 7 : 9)) {
        case 0: // a jump on what a pointer reads, read again on both ways
        case 1:
            return read() + "const " + std::to_string(pick(200) - 20) + "\n" + conds[pick(7)] + " @" + l + "\n" +
                   statement(depth + 1) + l + ":\n" + (pick(2) ? read() + "const 0\n" + conds[pick(7)] + " @" + l +
                                                                    "x\n" + statement(depth + 1) + l + "x:\n"
                                                              : "");
        case 2: // a store through a pointer
            return "local " + ptr() + "\nload4\n" + value() + stores[pick(3)] + "\n";
        case 3: // p moved within buf, or one byte on
            return pick(2) ? "local 12\nconst @buf\n" + value() + "const 59\nband\nadd\nstore4\n"
                           : "local 12\nlocal 12\nload4\nconst 1\nadd\nstore4\n";
        case 4: // a sum of what pointers read
            return "local 20\nlocal 20\nload4\n" + read() + "add\nstore4\n";
        case 5: // q to p, or to the frame word r points at
            return pick(2) ? "local 16\nlocal 12\nload4\nstore4\n" : "local 16\nlocal 20\nstore4\n";
        case 6: {
            std::string s = "local 24\n" + value() + value() + (pick(2) ? "add" : "bxor") + "\nstore4\n";
            if (pick(2)) { // a word moved where it lies in a range, as a letter's case is folded
                std::string w = pick(2) ? "20" : "24";
                s += "local " + w + "\nload4\nconst " + std::to_string(pick(200) - 60) + "\nlti @" + l + "\nlocal " + w +
                     "\nload4\nconst " + std::to_string(pick(200)) + "\ngti @" + l + "\nlocal " + w + "\nlocal " + w +
                     "\nload4\nconst " + std::to_string(pick(64) - 32) + "\n" + (pick(2) ? "add" : "sub") + "\nstore4\n" +
                     l + ":\n";
            }
            return s;
        }
        default: // skip the bytes above a bound, as a parser skips white space
            return "const @" + l + "t\njump\n" + l + ":\nlocal 12\nlocal 12\nload4\nconst 1\nadd\nstore4\n" + l +
                   "t:\nlocal 12\nload4\nload1\nconst 0\neq @" + l + "x\nlocal 12\nload4\nload1\nconst " +
                   std::to_string(pick(120)) + "\ngtu @" + l + "\n" + l + "x:\n";
        }
    };
    std::string body;
    for (int n = 1 + pick(5); n > 0; n--)
        body += statement(0);
    std::string words;
    for (int i = 0; i < 16; i++)
        words += (i ? ", " : "") + std::to_string((int)(rng() % 4) ? (int)(rng() % 256) << (8 * pick(4)) : 0);
    return ".proc main 32\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\n.call f\nleave 32\n.endp\n"
           ".proc f 32\nlocal 8\nconst 0\nstore4\nlocal 12\nconst @buf\nstore4\nlocal 16\nconst @buf+" +
           std::to_string(pick(8)) + "\nstore4\nlocal 20\nlocal 40\nload4\nstore4\nlocal 24\nlocal 44\nload4\n"
           "store4\nlocal 28\nlocal 20\nstore4\nconst @t\njump\n"
           "b:\n" + body + "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
           "t:\nlocal 8\nload4\nconst " + std::to_string(1 + pick(12)) + "\nlti @b\n"
           "local 20\nload4\nconst 1000\nmuli\nlocal 24\nload4\nadd\nlocal 12\nload4\nconst 7\nmuli\nadd\n"
           "leave 32\n.endp\n.data\nbuf: .word " + words + "\n.bss\npad: .space 1024\n";
}

// Each against the interpreter, data checks on and off: the results and the whole segment.
TEST_F(Loops, RandomPointerReadsAcrossJumpsAgree) {
    std::mt19937 rng(1226);
    for (int n = 0; n < 150; n++) {
        std::string src = RandomPointerLoop(rng);
        ExpectCompiledAgree(src, {(int)(rng() % 200) - 50, (int)(rng() % 200) - 50});
    }
}

// The random f of both kinds above, called from a loop, where a procedure with loops is emitted in
// place of the call when it is small enough: sum = 3 sum + f(i + x, y - i), three times, with values
// of the caller under the call. The caller is main, or, every third time, g after f, which main calls
// after it called f itself: f's own code is emitted before the copy.
TEST_F(Loops, RandomLoopProceduresInLoopsAgree) {
    std::mt19937 rng(1228);
    // i in local 24, sum in local 28: the words at 8 and 12 take f's arguments, x and y at args, args + 4.
    auto caller = [](const char *name, int args) {
        std::string x = std::to_string(args), y = std::to_string(args + 4);
        return std::string(".proc ") + name + " 32\nlocal 24\nconst 0\nstore4\nlocal 28\nconst 0\nstore4\n" +
               "const @mt\njump\nmb:\nlocal 28\nlocal 28\nload4\nconst 3\nmuli\nlocal 24\nload4\nlocal " + x +
               "\nload4\nadd\narg 8\nlocal " + y + "\nload4\nlocal 24\nload4\nsub\narg 12\n.call f\nadd\n"
               "store4\nlocal 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
               "mt:\nlocal 24\nload4\nconst 3\nlti @mb\nlocal 28\nload4\nleave 32\n.endp\n";
    };
    const std::string callsFirst = ".proc main 32\nlocal 24\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\n"
                                   ".call f\nstore4\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\n.call g\n"
                                   "local 24\nload4\nadd\nleave 32\n.endp\n";
    int copies = 0;
    for (int n = 0; n < 150; n++) {
        std::string f = n % 2 ? RandomPointerLoop(rng) : RandomReturningLoop(rng);
        // Every other f runs its loop's body before its first test: the loop's head is fallen into.
        const std::string jumpIn = "const @t\njump\nb:\n";
        if (n % 4 >= 2)
            f.replace(f.find(jumpIn), jumpIn.size(), "b:\n");
        size_t code = f.find(".proc f"), data = std::min(f.find(".data"), f.find(".bss"));
        std::string src = n % 3 == 2 ? callsFirst + f.substr(code, data - code) + caller("g", 40) + f.substr(data)
                                     : caller("main", 44) + f.substr(code);
        copies += ExpectCompiledAgree(src, {(int)(rng() % 200) - 50, (int)(rng() % 200) - 50});
    }
    EXPECT_GT(copies, 40);
}

// The comparison of names copied into the lookup's loop keeps its letters and both pointers in
// registers there, as its own code does, and leaves the frames as the interpreter does.
TEST_F(Loops, ACopiedComparisonKeepsItsWords) {
    std::string names = "names: .word", keys = "keys: .word", text;
    const char *const words[] = {"weapon_rocketlauncher", "item_health_mega", "Item_Quad", "FUNC_DOOR", "", "a",
                                 "func_door", "ITEM_QUAD", "zz", "Zz", "[", "@", "item_health", "item_healtH_MEGA",
                                 "info", "info_camp"};
    for (int i = 0; i < 16; i++) {
        names.append(i ? ", @n" : " @n").append(std::to_string(i));
        keys.append(i ? ", @n" : " @n").append(std::to_string(15 - (i * 7) % 16));
        text.append("n").append(std::to_string(i)).append(": .string \"").append(words[i]).append("\"\n");
    }
    const std::string src = std::string(".proc main 32\nlocal 44\nload4\narg 8\n.call strings\nleave 32\n.endp\n") +
                            kVmaNameLookup + ".data\n" + names + "\n" + keys + "\n.lit\n" + text;
    int kept[2] = {};
    for (bool inlining : {false, true}) {
        VM_SetInlining(inlining);
        int before = VM_KeptWordCount();
        for (int n : {0, 1, 16, 37})
            ExpectCompiledAgree(src, {n, 0});
        kept[inlining] = VM_KeptWordCount() - before;
        VM_SetInlining(true);
    }
    // Two compiles per program, four words a copy.
    EXPECT_GE(kept[1] - kept[0], 4 * 2 * 4);
}

} // namespace
