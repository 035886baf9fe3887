// Counted loops tested at their bottom and run a few times from a constant start, compiled as their
// body once per round: against the interpreter, and against the same compiler emitting the loop.
#include "vm_fixture.h"

#include <random>

using namespace vmtest;

namespace {

// f(a0, a1) from vmMain: k (local 8) = first; jump to the test; body; k += step; test: k <op> bound
// goes back to the body. Returns sum (local 12) + k ^ w (local 16), k read from memory; local 20
// points at src, local 24 is a float.
struct unrollShape_t {
    int32_t first, bound, step;
    const char *op;
};

std::string UnrollProgram(const unrollShape_t &s, const std::string &body) {
    return ".proc main 32\nlocal 44\nload4\narg 8\nlocal 48\nload4\narg 12\n.call f\nleave 32\n.endp\n"
           ".proc f 32\nlocal 12\nconst 0\nstore4\nlocal 16\nconst 7\nstore4\nlocal 20\nconst @src\nstore4\n"
           "local 24\nconst 0.5f\nstore4\n"
           "local 8\nconst " + std::to_string(s.first) + "\nstore4\nconst @test\njump\nbody:\n" + body +
           "local 8\nlocal 8\nload4\nconst " + std::to_string(s.step) + "\nadd\nstore4\n"
           "test:\nlocal 8\nload4\nconst " + std::to_string(s.bound) + "\n" + s.op + " @body\n"
           "local 12\nload4\nlocal 8\nload4\nadd\nlocal 16\nload4\nbxor\nlocal 24\nload4\ncvfi\nadd\nleave 32\n.endp\n"
           ".data\nsrc: .word 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20\n"
           ".bss\ndst: .space 64\n";
}

// Bodies the rounds may take: each reads the variable only as a whole word.
const std::string kSumK = "local 12\nlocal 12\nload4\nlocal 8\nload4\nadd\nstore4\n";
const std::string kSumSquares = "local 12\nlocal 12\nload4\nlocal 8\nload4\nlocal 8\nload4\nmuli\nadd\nstore4\n";
// sum += src[k], past src's end for large k
const std::string kSumSrc =
    "local 12\nlocal 12\nload4\nconst @src\nlocal 8\nload4\nconst 2\nlsh\nadd\nload4\nadd\nstore4\n";
// sum += src[a0 * 4 + k] * src[k * 4 + a1]: a row of one 4 x 4 matrix times a column of another
const std::string kRowTimesColumn =
    "local 12\nlocal 12\nload4\nconst @src\nlocal 40\nload4\nconst 4\nlsh\nadd\nlocal 8\nload4\nconst 2\nlsh\n"
    "add\nload4\nconst @src\nlocal 8\nload4\nconst 4\nlsh\nadd\nlocal 44\nload4\nconst 2\nlsh\nadd\nload4\nmuli\n"
    "add\nstore4\n";
// sum += the word at 130980 + (a0 << 2) + (k << 2): the segment is 128 KB, f's frame at its top
// with k at 130992, so with a0 = 0 the fourth round reads k's own word.
const std::string kFrameRead = "local 12\nlocal 12\nload4\nconst 130980\nlocal 40\nload4\nconst 2\nlsh\nadd\nlocal 8\n"
                               "load4\nconst 2\nlsh\nadd\nload4\nadd\nstore4\n";
const std::string kXorShifted = "local 16\nlocal 16\nload4\nlocal 8\nload4\nconst 3\nlsh\nbxor\nstore4\n";
// sum += p[k] through the pointer in local 20, a byte
const std::string kPointerByte = "local 12\nlocal 12\nload4\nlocal 20\nload4\nlocal 8\nload4\nadd\nload1\nadd\nstore4\n";
const std::string kDivisions = "local 12\nlocal 12\nload4\nlocal 8\nload4\nconst 3\ndivi\nlocal 8\nload4\nconst 4\n"
                               "modi\nadd\nlocal 8\nload4\nconst 5\nrshi\nadd\nadd\nstore4\n";
const std::string kFloat = "local 24\nlocal 24\nload4\nlocal 8\nload4\ncvif\naddf\nstore4\n";
// w = w + the pointer + a0 + a1, then w = sum * 3: sum's register, full of words, taken for a product
const std::string kSumTripled = "local 16\nlocal 16\nload4\nlocal 20\nload4\nadd\nlocal 40\nload4\nadd\nlocal 44\n"
                                "load4\nadd\nstore4\nlocal 16\nlocal 12\nload4\nconst 3\nmuli\nstore4\n";
// w += sum's low byte: sum's word read otherwise than whole
const std::string kSumByte = "local 16\nlocal 16\nload4\nlocal 12\nload1\nadd\nstore4\n";
// Bodies that keep the loop as it is: the variable's byte read, the variable stored, its address
// computed, a store through a computed address.
const std::string kReadsByte = "local 12\nlocal 12\nload4\nlocal 8\nload1\nadd\nstore4\n";
const std::string kStoresK = "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n";
const std::string kAddressOfK = "local 12\nlocal 12\nload4\nlocal 8\nconst 0\nadd\nload4\nadd\nstore4\n";
const std::string kStoresData = "const @dst\nlocal 8\nload4\nconst 3\nband\nconst 2\nlsh\nadd\nlocal 8\nload4\nstore4\n";

struct unrollResult_t : vmRun_t {
    int unrolled = 0;
};

class Unroll : public VmTest {
  protected:
    unrollResult_t Run(const std::string &src, int mode, int checks, bool proofs, const std::vector<int> &args) {
        VM_SetLoopProofs(proofs);
        int before = VM_UnrolledLoopCount();
        unrollResult_t out;
        static_cast<vmRun_t &>(out) = RunOnce(src, mode, checks, args);
        VM_SetLoopProofs(true);
        out.unrolled = VM_UnrolledLoopCount() - before;
        return out;
    }
    // Interpreted, and compiled with and without the rounds, data checks on and off: the same
    // drop, result, system calls and whole segment with and without, and the interpreter's result
    // and data where nothing drops (the interpreter masks what checked code refuses); in this
    // processor's code layout, or in both. unrolled: how many loops the compile with them runs so.
    void ExpectSame(const std::string &src, const std::vector<int> &args, int unrolled, const std::string &what,
                    bool bothLayouts = false) {
        SCOPED_TRACE(what);
        for (vmCodeLayout_t layout : {VMLAYOUT_BRANCH_BLOCKS, VMLAYOUT_LOOP_LINES})
            for (int checks : {0, 15}) {
                if (!bothLayouts && layout != VM_CodeLayout())
                    continue;
                SCOPED_TRACE(checks);
                unrollResult_t ref = Run(src, VMRUN_INTERPRET, checks, true, args);
                VM_SetCodeLayout(layout);
                unrollResult_t on = Run(src, VMRUN_COMPILE, checks, true, args);
                unrollResult_t off = Run(src, VMRUN_COMPILE, checks, false, args);
                VM_SetCodeLayout(VMLAYOUT_HOST);
                if (unrolled >= 0) {
                    EXPECT_EQ(on.unrolled, unrolled);
                }
                EXPECT_EQ(off.unrolled, 0);
                EXPECT_EQ(on.drop, off.drop);
                EXPECT_EQ(on.result, off.result);
                EXPECT_EQ(on.calls, off.calls);
                EXPECT_EQ(on.whole, off.whole);
                if (on.drop.empty()) {
                    EXPECT_EQ(on.result, ref.result);
                    EXPECT_EQ(on.data, ref.data);
                }
            }
    }
};

// Rounds counted as the interpreter counts them, signed and not, up to the most the compiler runs
// so; bodies that read the variable every way a whole word can be read, and the ones it must
// leave as loops.
TEST_F(Unroll, RoundsAgreeWithTheLoop) {
    const struct {
        unrollShape_t shape;
        int rounds; // the loop is run round by round; 0: it stays a loop
    } shapes[] = {
        {{0, 8, 1, "lti"}, 8},           {{0, 8, 3, "lti"}, 3},
        {{5, 5, 1, "lei"}, 1},           {{9, 8, 1, "lti"}, 0},
        {{0, 16, 1, "lti"}, 16},         {{0, 17, 1, "lti"}, 0},
        {{-3, 2, 1, "lti"}, 5},          {{-3, 2, 1, "ltu"}, 0},
        {{-2, -1, 1, "ltu"}, 1},         {{1, 3, 2, "leu"}, 2},
        {{0x7FFFFFF0, 0x7FFFFFF8, 4, "lti"}, 2},
        {{INT32_MIN, INT32_MIN + 40, 7, "lei"}, 6},
    };
    const struct {
        const char *what;
        const std::string &body;
        bool fits; // its rounds may replace the loop; a long body's 16 rounds are too many
    } bodies[] = {
        {"sum of k", kSumK, true},
        {"sum of squares", kSumSquares, true},
        {"sum of src[k]", kSumSrc, true},
        {"row times column", kRowTimesColumn, true},
        {"frame words", kFrameRead, true},
        {"xor of shifted k", kXorShifted, true},
        {"bytes through a pointer", kPointerByte, true},
        {"divisions", kDivisions, true},
        {"float", kFloat, true},
        {"k's byte read", kReadsByte, false},
        {"k stored", kStoresK, false},
        {"k's address computed", kAddressOfK, false},
        {"a data store", kStoresData, false},
    };
    // Every count with one body, every body with three counts.
    for (const auto &b : bodies)
        for (const auto &s : shapes) {
            if (&b.body != &kSumK && s.rounds != 8 && s.rounds != 16 && &s != &shapes[3])
                continue;
            std::string what = std::string(b.what) + " from " + std::to_string(s.shape.first) + " " + s.shape.op +
                               " " + std::to_string(s.shape.bound) + " by " + std::to_string(s.shape.step);
            // The stored k makes the loop skip rounds: never one that runs away.
            if (&b.body == &kStoresK && s.shape.step != 1)
                continue;
            bool many = s.rounds > 12 && &b.body == &kRowTimesColumn;
            ExpectSame(UnrollProgram(s.shape, b.body), {1, 2, 3}, b.fits && s.rounds && !many ? 1 : 0, what);
        }
    // Where src[k] passes the segment's end (128 KB) in the ninth round, the checked code drops there.
    ExpectSame(UnrollProgram({32760, 32772, 1, "lti"}, kSumSrc), {0, 0, 0}, 1, "past the end");
    // Loads from a word's multiple: the rounds read the frames and k's own word as it is in each
    // round, pass the segment's end in a later round, lie below the frames or far past the end.
    const unrollShape_t eight = {0, 8, 1, "lti"};
    for (int a0 : {0, 1, 4, -32000, 100000, 0x40000000})
        for (const std::string *body : {&kFrameRead, &kRowTimesColumn})
            ExpectSame(UnrollProgram(eight, *body), {a0, 1, 0}, 1, "from a0 " + std::to_string(a0));
    // Loads from bases with words the rounds keep in registers, read and stored in several
    // ways, beside divisions that need registers of their own.
    const struct {
        const char *what;
        std::string body;
    } mixed[] = {
        {"two bases, sums and a division", kRowTimesColumn + kSumK + kDivisions},
        {"a base, sums and a division", kFrameRead + kDivisions + kSumSquares},
        {"two sums kept", kRowTimesColumn + kXorShifted + kSumK + kRowTimesColumn},
        {"a sum read as a byte", kRowTimesColumn + kSumByte + kFrameRead},
        {"a float beside", kFloat + kRowTimesColumn + kFloat},
        {"a kept sum tripled", kRowTimesColumn + kSumTripled + kSumK},
        {"a kept sum tripled first", kFrameRead + kSumTripled + kSumSquares},
    };
    for (const auto &c : mixed)
        for (int a0 : {0, 2, 100000})
            ExpectSame(UnrollProgram({0, 4, 1, "lti"}, c.body), {a0, 3, 0}, 1, c.what);
}

// Only the jump before the body enters the loop: another jump to the test or into the body keeps
// it a loop, and so does a body that jumps.
TEST_F(Unroll, OtherWaysInKeepTheLoop) {
    const unrollShape_t s = {0, 8, 1, "lti"};
    std::string plain = UnrollProgram(s, kSumK);
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string src = plain;
        src.replace(src.find(from), from.size(), to);
        return src;
    };
    const std::string start = ".proc f 32\n";
    const struct {
        const char *what;
        std::string src;
        int unrolled;
    } cases[] = {
        {"as written", plain, 1},
        {"a jump to the test", replaced(start, start + "local 40\nload4\nconst 1\neq @test\n"), 0},
        {"a jump into the body", replaced(start, start + "local 40\nload4\nconst 1\neq @body\n"), 0},
        {"a body with a branch", replaced("body:\n", "body:\nlocal 40\nload4\nconst 1\neq @skip\n" + kSumK + "skip:\n"), 0},
        {"a body with a call", replaced("body:\n", "body:\nlocal 8\nload4\narg 8\nconst 0\narg 12\n.call g\npop\n") +
                                   ".code\n.proc g 16\nlocal 24\nload4\nleave 16\n.endp\n", 0},
    };
    for (const auto &c : cases)
        for (int a0 : {0, 1})
            ExpectSame(c.src, {a0, 2, 3}, c.unrolled, c.what);
}

// Random bodies and rounds, each program in a child with a time limit.
TEST_F(Unroll, RandomRoundsAgree) {
    std::mt19937 rng(1225);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const std::string *pieces[] = {&kSumK,      &kSumSquares, &kSumSrc,    &kRowTimesColumn, &kXorShifted,
                                   &kPointerByte, &kDivisions, &kFrameRead, &kFloat,          &kSumByte,
                                   &kSumTripled,  &kReadsByte, &kStoresData};
    const char *ops[] = {"lti", "lei", "ltu", "leu"};
    int failures = 0;
    for (int n = 0; n < 80; n++) {
        std::string body;
        for (int p = 1 + pick(4); p > 0; p--)
            body += *pieces[pick(9) ? pick(11) : 11 + pick(2)];
        unrollShape_t s = {pick(3) ? pick(10) - 3 : 32750 + pick(20), 0, 1 + pick(4), ops[pick(4)]};
        s.bound = s.first + pick(24) - 4;
        // Loops that would run for hours (unsigned ones whose count wraps, say) run 8 rounds.
        uint32_t v = (uint32_t)s.first;
        int rounds = 0;
        auto holds = [&] {
            std::string op = s.op;
            return op == "lti" ? (int32_t)v < s.bound : op == "lei" ? (int32_t)v <= s.bound
                             : op == "ltu" ? v < (uint32_t)s.bound : v <= (uint32_t)s.bound;
        };
        for (; holds() && rounds <= 1000; rounds++)
            v += (uint32_t)s.step;
        if (rounds > 1000)
            s = {0, 8, 1, "lti"};
        const int rows[] = {0, 1, 2, 3, -1, 7000, 32000, 100000};
        std::vector<int> args = {rows[pick(8)], pick(5), pick(5)};
        std::string src = UnrollProgram(s, body);
        int status = RunInChild(30, [&] { ExpectSame(src, args, -1, "random", true); });
        if (status != 0 && failures++ < 3)
            ADD_FAILURE() << "program " << n << " differs (status " << status << "):\n" << src;
    }
}

} // namespace
