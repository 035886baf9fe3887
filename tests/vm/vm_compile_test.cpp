// Compiled code against the interpreter: the same results, system calls and data bytes, checks on and off.
#include "vm_fixture.h"
#include "vm_programs.h"

#include <cmath>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace vmtest;

namespace {

using outcome_t = vmRun_t;

class Compile : public VmTest {
  protected:
    outcome_t RunMode(const std::string &src, int mode, int checks, std::vector<int> args, vmaOptions_t opt = {}) {
        return RunOnce(src, mode, checks, std::move(args), opt);
    }
    // Runs interpreted, compiled with every check and compiled with none; all must agree.
    void ExpectSame(const std::string &src, std::vector<int> args = {}, const char *what = "") {
        outcome_t ref = RunMode(src, VMRUN_INTERPRET, 15, args);
        for (int checks : {15, 0}) {
            outcome_t got = RunMode(src, VMRUN_COMPILE, checks, args);
            EXPECT_TRUE(got.compiled) << what;
            // The one intended difference: with the data check, compiled code
            // refuses an address the interpreter masks.
            if (checks & 8 && ref.drop.empty() && got.drop.find("out of data segment") != std::string::npos)
                continue;
            EXPECT_EQ(got.result, ref.result) << what << " checks " << checks;
            EXPECT_EQ(got.drop.empty(), ref.drop.empty()) << what << ": " << got.drop << " / " << ref.drop;
            EXPECT_EQ(got.calls, ref.calls) << what;
            EXPECT_EQ(got.data, ref.data) << what << " checks " << checks;
        }
    }
    // The data mask of the segment a program with these data gets; 0 where it does not load.
    uint32_t SegmentMask(const std::string &data) {
        Write("vagame", Main("const 0", data));
        vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
        EXPECT_NE(vm, nullptr);
        if (!vm)
            return 0;
        uint32_t mask = vm->dataMask;
        VM_Free(vm);
        return mask;
    }
};

TEST_F(Compile, EveryOpcodeProgram) {
    for (const opCase_t &c : OpcodePrograms())
        ExpectSame(Main(c.body, c.extra), {c.a0}, c.what);
}

TEST_F(Compile, ConditionalJumpsIncludingNaN) {
    const char *ops[] = {"eq", "ne", "lti", "lei", "gti", "gei", "ltu", "leu", "gtu", "geu",
                         "eqf", "nef", "ltf", "lef", "gtf", "gef"};
    const int32_t values[] = {0, 1, -1, INT32_MIN, F(1.5f), 0x7FC00000};
    for (const char *op : ops) {
        std::string body = std::string("local 44\nload4\nlocal 48\nload4\n") + op +
                           " @yes\nconst 0\nleave 32\nyes:\nconst 1";
        for (int32_t s : values)
            for (int32_t t : values)
                ExpectSame(Main(body), {s, t}, op);
    }
}

// Constant operands become immediates (short and long forms, shifts, flag
// tests fused with their branch); every boundary of those forms must agree.
TEST_F(Compile, ConstantOperandsFoldedIntoInstructions) {
    const char *binops[] = {"add", "sub", "muli", "mulu", "band", "bor", "bxor", "lsh", "rshi", "rshu"};
    const int32_t constants[] = {0, 1, -1, 2, 4, 8, 31, 32, 127, 128, -128, -129, 0x12345, 1 << 20, INT32_MIN};
    const std::vector<int> argSets[] = {{-7, INT32_MIN, 0x7FFFFFFF}, {0, 5, 1 << 20}};
    for (const char *op : binops)
        for (int32_t c : constants) {
            std::string k = "const " + std::to_string(c) + "\n" + op + "\n";
            // Three folded results, with the first two live under the third.
            std::string body = "local 44\nload4\n" + k + "local 48\nload4\n" + k + "local 52\nload4\n" + k +
                               "bxor\nbxor";
            for (const std::vector<int> &a : argSets)
                ExpectSame(Main(body), a, op);
        }
    const char *conds[] = {"eq", "ne", "lti", "lei", "gti", "gei", "ltu", "leu", "gtu", "geu"};
    const int32_t compared[] = {0, 1, -1, 128, -129};
    const int32_t values[] = {0, 1, -1, INT32_MIN, 128};
    for (const char *op : conds)
        for (int32_t c : compared) {
            std::string body = "const 9\nlocal 44\nload4\nconst " + std::to_string(c) + "\n" + op +
                               " @yes\nconst 2\nadd\nconst @end\njump\nyes:\nconst 1\nadd\nend:";
            for (int32_t v : values)
                ExpectSame(Main(body), {v}, op);
        }
    for (const char *op : {"eq", "ne"})
        for (int32_t mask : {0, 1, 0x80, -1, 0x10000})
            for (int32_t v : {0, 1, 0x81, 0x10000, -2}) {
                std::string body = "const 9\nlocal 44\nload4\nconst " + std::to_string(mask) +
                                   "\nband\nconst 0\n" + op + " @yes\nconst 2\nadd\nconst @end\njump\nyes:\nconst 1\nadd\nend:";
                ExpectSame(Main(body), {v}, "flag test");
            }
    // A remainder by a power of two tested against 0 is a test of its low bits, signed or not;
    // by other divisors and negative ones it stays a remainder.
    for (const char *mod : {"modi", "modu"})
        for (const char *op : {"eq", "ne"})
            for (int32_t d : {1, 2, 8, 3, -2, -8, 0x40000000, INT32_MIN, 0})
                for (int32_t v : {0, 1, 2, -2, -3, 8, -8, 12, INT32_MIN, INT32_MAX, -1}) {
                    std::string body = "const 9\nlocal 44\nload4\nconst " + std::to_string(d) + "\n" + mod +
                                       "\nconst 0\n" + op + " @yes\nconst 2\nadd\nconst @end\njump\nyes:\nconst 1\nadd\nend:";
                    ExpectSame(Main(body), {v}, mod);
                }
    // x = x * c + d written back, then x read again beside the first result: multipliers an address
    // computation can take (2, 3, 5, 9), their neighbours, and added constants at the edges; a
    // multiplier first or second, the constant added or taken away.
    for (const char *mul : {"muli", "mulu"})
        for (int32_t c : {2, 3, 5, 9, 4, 6, 8, 10, -3})
            for (const char *add : {"", "add", "sub"})
                for (int32_t d : {1, -1, 127, 128, INT32_MIN}) {
                    if (!*add && d != 1)
                        continue;
                    std::string tail = *add ? "const " + std::to_string(d) + "\n" + add + "\n" : "";
                    std::string first = "local 44\nload4\nconst " + std::to_string(c) + "\n";
                    std::string swapped = "const " + std::to_string(c) + "\nlocal 44\nload4\n";
                    for (const std::string &operands : {first, swapped}) {
                        std::string body = "local 48\nload4\nconst 7\nadd\nlocal 44\n" + operands + mul + "\n" +
                                           tail + "store4\nlocal 44\nload4\nbxor\nlocal 48\nload4\n" + operands +
                                           mul + "\n" + tail + "bxor\nbxor";
                        for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX, 0x55555556})
                            ExpectSame(Main(body), {v, v ^ 0x1234}, mul);
                    }
                }
}

// Division and remainder by a constant become shifts, masks or a multiply by the
// reciprocal: every kind of divisor (0, 1, -1, powers of two and their
// negatives up to INT_MIN, divisors whose reciprocal needs 33 bits, large and
// negative ones) against dividends at the edges of each form, as the
// interpreter divides: toward zero, INT_MIN / -1 wrapping, by 0 giving 0 and the
// dividend as remainder. Two results go to data words, one is returned; the
// dividend comes from memory, from a register and as a constant.
TEST_F(Compile, DivisionByConstantsAgree) {
    const int32_t divisors[] = {0,      1,         -1,     2,          -2,          3,          -3,
                                4,      5,         6,      7,          -7,          10,         -10,
                                12,     25,        100,    641,        1000,        65536,      65537,
                                -65536, 0x40000000, INT32_MIN, INT32_MAX, (int32_t)0x80000001, (int32_t)0xFFFFFFFE,
                                0x0AAAAAAB, 0x12345, -0x12345};
    for (const char *op : {"divi", "divu", "modi", "modu"})
        for (int32_t d : divisors) {
            uint32_t m = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
            std::vector<int32_t> n = {0, 1, -1, 2, -2, 7, -7, 99, -100, INT32_MAX, INT32_MIN, INT32_MIN + 1,
                                      (int32_t)0xFFFFFFFE, 0x7FFFFFFE, 0x12345678, (int32_t)0x9ABCDEF0};
            // Around multiples of the divisor, small and as large as they get, signed and not.
            for (uint32_t q : {3u, m ? 0x7FFFFFFFu / m : 0u, m ? 0xFFFFFFFFu / m : 0u})
                for (int delta : {-1, 0, 1}) {
                    n.push_back((int32_t)(q * m + (uint32_t)delta));
                    n.push_back((int32_t)(0u - q * m + (uint32_t)delta));
                }
            const std::string k = "const " + std::to_string(d) + "\n" + op + "\n";
            const std::string body = "const @out\nlocal 44\nload4\n" + k + "store4\nconst @out+4\nlocal 48\nload4\n"
                                     "const 3\nadd\nconst -3\nadd\n" + k + "store4\nlocal 52\nload4\n" + k;
            // x = x op d written back, x's register also holding a word given x's value before.
            const std::string back = "local 48\nlocal 44\nload4\nstore4\nlocal 44\nlocal 44\nload4\n" + k +
                                     "store4\nlocal 44\nload4\nlocal 48\nload4\nbxor";
            for (size_t i = 0; i < n.size(); i += 3) {
                std::vector<int> a = {n[i], n[(i + 1) % n.size()], n[(i + 2) % n.size()]};
                ExpectSame(Main(body, ".bss\nout: .space 8\n"), a, op);
                ExpectSame(Main(back), a, op);
            }
            ExpectSame(Main("const " + std::to_string(n[(size_t)(m % n.size())]) + "\n" + k), {}, op);
        }
}

// A word tested against both ends of a range, `c >= lo && c <= hi` as compilers emit it: a jump
// below the low end, then one above the high end, to the same label. Each pair of compares, at the
// ends of the word's range too, and ends out of order, where no word lies inside, with values at
// and around both ends. The word is read from the frame, from a register (stored just before) and
// through a loop that counts the letters of a buffer.
TEST_F(Compile, RangeTestsAgree) {
    const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    const std::pair<int32_t, int32_t> ranges[] = {{65, 90},     {0, 0},       {-5, 5},       {kMin, 0},  {0, kMax},
                                                  {kMin, kMax}, {10, 3},      {kMax, kMax},  {kMin, kMin},
                                                  {-200, 300},  {kMin + 1, kMax - 1}};
    for (const char *low : {"lti", "lei"})
        for (const char *high : {"gti", "gei"})
            for (auto [lo, hi] : ranges) {
                std::string what = std::string(low) + " " + std::to_string(lo) + ", " + high + " " + std::to_string(hi);
                const std::string test = "load4\nconst " + std::to_string(lo) + "\n" + low + " @out\nlocal 8\nload4\n" +
                                         "const " + std::to_string(hi) + "\n" + high + " @out\n";
                const std::string inFrame = "local 8\nlocal 44\nload4\nstore4\nlocal 8\n" + test +
                                            "const 1\nleave 32\nout:\nconst 2";
                const std::string inRegister = "local 8\nlocal 44\nload4\nconst 3\nadd\nconst -3\nadd\nstore4\nlocal 8\n" +
                                               test + "local 8\nload4\nleave 32\nout:\nlocal 8\nload4\nnegi";
                for (int64_t v : {(int64_t)lo - 1, (int64_t)lo, (int64_t)lo + 1, (int64_t)hi - 1, (int64_t)hi,
                                  (int64_t)hi + 1, (int64_t)kMin, (int64_t)kMax, (int64_t)0}) {
                    ExpectSame(Main(inFrame), {(int32_t)(uint32_t)(uint64_t)v}, what.c_str());
                    ExpectSame(Main(inRegister), {(int32_t)(uint32_t)(uint64_t)v}, what.c_str());
                }
            }
    // x = x + c (or x - c) where the test holds, as a letter's case is folded; x's value also
    // stays on the stack under the test, read after it.
    for (const char *low : {"lti", "lei"})
        for (const char *high : {"gti", "gei"})
            for (auto [lo, hi] : {ranges[0], ranges[2], ranges[3], ranges[5], ranges[6], ranges[7]})
                for (const char *step : {"const 32\nadd", "const 7\nsub", "const -2147483648\nadd"}) {
                    std::string what = std::string(low) + " " + std::to_string(lo) + ", " + high + " " +
                                       std::to_string(hi) + ", " + step;
                    const std::string test = "local 8\nload4\nconst " + std::to_string(lo) + "\n" + low +
                                             " @out\nlocal 8\nload4\nconst " + std::to_string(hi) + "\n" + high +
                                             " @out\nlocal 8\nlocal 8\nload4\n" + step + "\nstore4\nout:\n";
                    const std::string set = "local 8\nlocal 44\nload4\nstore4\n";
                    const std::string alone = set + test + "local 8\nload4";
                    const std::string under = set + "local 8\nload4\n" + test + "local 8\nload4\nconst 1\nlsh\nsub";
                    for (int64_t v : {(int64_t)lo - 1, (int64_t)lo, (int64_t)hi, (int64_t)hi + 1, (int64_t)kMin,
                                      (int64_t)kMax, (int64_t)0}) {
                        ExpectSame(Main(alone), {(int32_t)(uint32_t)(uint64_t)v}, what.c_str());
                        ExpectSame(Main(under), {(int32_t)(uint32_t)(uint64_t)v}, what.c_str());
                    }
                }
    // Letters of "Hello, World!" counted with the test in a loop, whose words stay in registers.
    const std::string letters =
        "local 12\nconst 0\nstore4\nlocal 16\nconst 0\nstore4\nconst @t\njump\n"
        "b:\nlocal 8\nconst @text\nlocal 16\nload4\nadd\nload1\nstore4\n"
        "local 8\nload4\nconst 65\nlti @next\nlocal 8\nload4\nconst 90\ngti @lower\n"
        "local 12\nlocal 12\nload4\nconst 1\nadd\nstore4\nconst @next\njump\n"
        "lower:\nlocal 8\nload4\nconst 97\nlti @next\nlocal 8\nload4\nconst 122\ngti @next\n"
        "local 12\nlocal 12\nload4\nconst 100\nadd\nstore4\n"
        "next:\nlocal 16\nlocal 16\nload4\nconst 1\nadd\nstore4\n"
        "t:\nlocal 16\nload4\nlocal 44\nload4\nlti @b\nlocal 12\nload4";
    for (int n : {0, 1, 5, 13})
        ExpectSame(Main(letters, ".lit\ntext: .string \"Hello, World!\"\n"), {n}, "letters");
}

// Jumps over bodies of every size around the reach of an 8-bit displacement,
// forward and back, with targets further on that shift as jumps shrink.
TEST_F(Compile, JumpsOfEverySizeAgree) {
    const std::string bump = "local 48\nlocal 48\nload4\nconst 3\nadd\nstore4\n";
    for (int n = 1; n <= 24; n++) {
        std::string body;
        for (int i = 0; i < n; i++)
            body += bump;
        std::string forward = "local 44\nload4\nconst 0\neq @skip\n" + body + "local 44\nload4\nconst 1\nne @skip\n" +
                              body + "skip:\nlocal 48\nload4";
        std::string loop = "again:\n" + body + "local 44\nlocal 44\nload4\nconst 1\nsub\nstore4\n"
                           "local 44\nload4\nconst 0\ngti @again\nlocal 48\nload4";
        for (int a0 : {0, 1, 3}) {
            ExpectSame(Main(forward), {a0, 5}, "forward");
            ExpectSame(Main(loop), {a0, 5}, "loop");
        }
    }
}

// A label reached by conditional jumps that hold a variable in different
// registers: the jumps that hold it elsewhere move it into the register the
// label keeps it in, and code falling into a label copies words between
// registers in an order that reads each before it is overwritten. Nested
// loops whose inner head and outer test both leave for the same label (a
// sieve), and two variables that trade registers between the jumps, which no
// order of moves can reconcile.
TEST_F(Compile, LabelsReachedWithVariablesInOtherRegisters) {
    const char *sieve = R"(
.proc main 32
  local 8
  const 2
  store4
  local 12
  const 0
  store4
outer:
  local 8
  load4
  local 44
  load4
  gei @done
  const @flags
  local 8
  load4
  add
  load1
  const 0
  ne @next
  local 12
  local 12
  load4
  const 1
  add
  store4
  local 16
  local 8
  load4
  local 8
  load4
  add
  store4
inner:
  local 16
  load4
  local 44
  load4
  gei @next
  const @flags
  local 16
  load4
  add
  const 1
  store1
  local 16
  local 16
  load4
  local 8
  load4
  add
  store4
  const @inner
  jump
next:
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @outer
  jump
done:
  local 12
  load4
  local 8
  load4
  const 100
  muli
  add
  leave 32
.endp
.bss
flags: .space 256
)";
    const char *trade = R"(
.proc main 32
  local 8
  local 44
  load4
  store4
  local 12
  local 48
  load4
  store4
  local 16
  const 0
  store4
top:
  local 16
  load4
  const 6
  gei @out
  local 8
  load4
  local 12
  load4
  gti @meet
  local 12
  load4
  local 8
  load4
  sub
  const 3
  gti @meet
  local 16
  local 16
  load4
  const 1
  add
  store4
  local 8
  local 8
  load4
  const 2
  add
  store4
  const @top
  jump
meet:
  local 12
  local 12
  load4
  local 8
  load4
  sub
  store4
  local 16
  local 16
  load4
  const 1
  add
  store4
  local 16
  load4
  const 9
  gei @out
  const @top
  jump
out:
  local 8
  load4
  const 1000
  muli
  local 12
  load4
  add
  local 16
  load4
  const 1000000
  muli
  add
  leave 32
.endp
)";
    for (int n : {0, 2, 3, 10, 97, 256})
        ExpectSame(sieve, {n}, "sieve");
    for (int a : {-5, 0, 7})
        for (int b : {-9, 1, 20})
            ExpectSame(trade, {a, b}, "trade");
    outcome_t got = RunMode(sieve, VMRUN_COMPILE, 15, {97});
    EXPECT_EQ(got.result, 24 + 97 * 100); // 24 primes below 97
}

// Loops entered by a jump to their test at the bottom: the test's label keeps
// what the loop's own code falls into it with, and the jumps from outside move
// and load to match (narrow words and floats among them); words used only
// after the loop are not kept through it. A test reached from two outside
// jumps that hold different words; a frame word the body rewrites through a
// computed address; a register holding two words the jump from outside cannot load; an insertion
// sort, whose inner test is two jumps.
TEST_F(Compile, LoopsTestedAtTheBottom) {
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"a sum",
         "local 8\nconst 0\nstore4\nlocal 12\nconst 0\nstore4\nlocal 16\nlocal 44\nload4\nstore4\nconst @t\njump\n"
         "b:\nlocal 12\nlocal 12\nload4\nlocal 8\nload4\nadd\nstore4\nlocal 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
         "t:\nlocal 8\nload4\nlocal 16\nload4\nlti @b\nlocal 12\nload4\nlocal 16\nload4\nconst 1000\nmuli\nadd"},
        {"a byte and a float",
         "local 8\nlocal 44\nload4\nstore1\nlocal 12\nconst 0.5f\nstore4\nlocal 16\nconst 0\nstore4\n"
         "local 8\nload1\nsex8\npop\nlocal 12\nload4\nconst 1f\naddf\npop\nconst @t\njump\n"
         "b:\nlocal 12\nlocal 12\nload4\nlocal 8\nload1\nsex8\ncvif\naddf\nstore4\n"
         "local 8\nlocal 8\nload1\nsex8\nconst 3\nadd\nstore1\nlocal 16\nlocal 16\nload4\nconst 1\nadd\nstore4\n"
         "t:\nlocal 16\nload4\nconst 9\nlti @b\nlocal 12\nload4\ncvfi\nlocal 8\nload1\nsex8\nconst 1000\nmuli\nadd"},
        {"a test reached from two outside jumps",
         "local 8\nlocal 44\nload4\nstore4\nlocal 12\nlocal 48\nload4\nstore4\nlocal 16\nconst 0\nstore4\n"
         "local 8\nload4\nlocal 12\nload4\ngti @other\nlocal 20\nlocal 8\nload4\nstore4\nconst @t\njump\n"
         "other:\nlocal 20\nlocal 12\nload4\nstore4\nlocal 12\nload4\npop\nconst @t\njump\n"
         "b:\nlocal 20\nlocal 20\nload4\nlocal 16\nload4\nbxor\nstore4\nlocal 16\nlocal 16\nload4\nconst 1\nadd\nstore4\n"
         "t:\nlocal 16\nload4\nlocal 8\nload4\nconst 15\nband\nlti @b\nlocal 20\nload4\nlocal 12\nload4\nadd"},
        {"a word the body rewrites through its address",
         "local 8\nconst 0\nstore4\nlocal 12\nlocal 44\nload4\nstore4\nlocal 12\nload4\npop\nconst @t\njump\n"
         "b:\nlocal 12\nconst 0\nadd\nlocal 12\nload4\nconst 2\nmuli\nstore4\nlocal 8\nlocal 8\nload4\nconst 1\nadd\n"
         "store4\nt:\nlocal 8\nload4\nconst 4\nlti @b\nlocal 12\nload4\nlocal 8\nload4\nadd"},
        // The register that falls into the test holds a byte's word and the word it was stored
        // in, two words the jump from outside cannot load into one register.
        {"a word given a byte, the loop perhaps never run",
         "local 12\nlocal 44\nload4\nstore4\nlocal 16\nconst 7\nstore4\nlocal 8\nlocal 48\nload4\nstore4\n"
         "const @t\njump\nb:\nlocal 16\nlocal 12\nload1\nstore4\nlocal 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
         "t:\nlocal 8\nload4\nconst 4\nlti @b\nlocal 16\nload4\nlocal 8\nload4\nadd"},
    };
    for (const auto &c : cases)
        for (std::vector<int> a : {std::vector<int>{0, 0}, {1, -1}, {5, 9}, {40, 3}, {-7, 100}})
            ExpectSame(Main(c.body), a, c.what);
    const std::string sort = R"(
.proc main 32
  local 8
  const 12345
  store4
  local 12
  const 0
  store4
  const @ft
  jump
f:
  local 8
  local 8
  load4
  const 1103515245
  mulu
  const 12345
  add
  store4
  const @a
  local 12
  load4
  const 2
  lsh
  add
  local 8
  load4
  const 16
  rshu
  const 63
  band
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
ft:
  local 12
  load4
  local 44
  load4
  lti @f
  local 12
  const 1
  store4
  const @it
  jump
i:
  local 16
  const @a
  local 12
  load4
  const 2
  lsh
  add
  load4
  store4
  local 20
  local 12
  load4
  const 1
  sub
  store4
  const @wt
  jump
w:
  const @a
  local 20
  load4
  const 1
  add
  const 2
  lsh
  add
  const @a
  local 20
  load4
  const 2
  lsh
  add
  load4
  store4
  local 20
  local 20
  load4
  const 1
  sub
  store4
wt:
  local 20
  load4
  const 0
  lti @wdone
  const @a
  local 20
  load4
  const 2
  lsh
  add
  load4
  local 16
  load4
  gti @w
wdone:
  const @a
  local 20
  load4
  const 1
  add
  const 2
  lsh
  add
  local 16
  load4
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
it:
  local 12
  load4
  local 44
  load4
  lti @i
  const @a
  load4
  const @a+4
  load4
  const 100
  muli
  add
  leave 32
.endp
.bss
a: .space 256
)";
    for (int n : {0, 1, 2, 7, 64})
        ExpectSame(sort, {n}, "an insertion sort");
}

// Values kept in registers: more live values than registers, variables
// reused from registers until a store may have changed them, narrow loads and
// stores, fused instructions, and operands sharing one register.
TEST_F(Compile, RegisterModelKeepsValuesAndVariables) {
    std::string deep;
    for (int i = 0; i < 14; i++)
        deep += i % 3 == 0 ? "local 44\nload4\n" : i % 3 == 1 ? "const " + std::to_string(i * 77 - 300) + "\n"
                                                             : "local 48\nload4\nconst 5\nadd\n";
    for (int i = 0; i < 13; i++)
        deep += std::string(i % 4 == 0 ? "sub" : i % 4 == 1 ? "bxor" : i % 4 == 2 ? "muli" : "add") + "\n";
    std::string floats;
    for (int i = 0; i < 9; i++)
        floats += "local 44\nload4\ncvif\nconst " + std::to_string(i) + ".25f\n" + (i % 2 ? "mulf\n" : "addf\n");
    for (int i = 0; i < 8; i++)
        floats += i % 2 ? "subf\n" : "divf\n";
    floats += "cvfi";
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"more values than registers", deep},
        {"more floats than registers", floats},
        {"a variable stored from a register and reused",
         "local 8\nlocal 44\nload4\nconst 3\nmuli\nstore4\nlocal 8\nload4\nlocal 8\nload4\nadd\n"
         "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nlocal 8\nload4\nadd"},
        {"a computed store forgets variables",
         "local 8\nconst 5\nstore4\nlocal 8\nload4\nlocal 8\nconst 0\nadd\nconst 9\nstore4\nlocal 8\nload4\nadd"},
        {"a computed store into a frame word held by a free register",
         "local 8\nconst 5\nstore4\nlocal 8\nload4\npop\nlocal 8\nconst 0\nadd\nconst 9\nstore4\n"
         "local 8\nload4"},
        {"a computed store into data keeps frame words",
         "local 8\nconst 5\nstore4\nlocal 8\nload4\npop\nconst @w\nconst 0\nadd\nconst 9\nstore4\n"
         "local 8\nload4\nconst @w\nload4\nadd"},
        {"a computed store into a data word held by a free register",
         "const @w\nconst 5\nstore4\nconst @w\nload4\npop\nconst @w\nconst 0\nadd\nconst 9\nstore4\n"
         "const @w\nload4"},
        {"an argument store forgets its word",
         "local 8\nconst 5\nstore4\nlocal 8\nload4\nconst 7\narg 8\nlocal 8\nload4\nadd"},
        {"a data store forgets overlapping words",
         "const @w\nconst 0x01020304\nstore4\nconst @w\nload4\nconst @w+1\nconst 0xAB\nstore1\n"
         "const @w\nload4\nconst @w+2\nload2\nconst @w\nload1\nadd\nadd\nbxor"},
        {"narrow stores and loads, zero- and sign-extended",
         "local 8\nlocal 44\nload4\nstore1\nlocal 12\nlocal 44\nload4\nstore2\n"
         "local 8\nload1\nlocal 8\nload1\nsex8\nlocal 12\nload2\nlocal 12\nload2\nsex16\n"
         "local 8\nload1\nsex8\nlocal 12\nload2\nsex16\nadd\nadd\nadd\nadd\nbxor"},
        {"sign extensions of loads further down",
         "local 8\nlocal 44\nload4\nstore4\nlocal 8\nload1\nlocal 12\nload4\npop\nsex8\nlocal 8\nload2\nlocal 12\n"
         "load4\npop\nsex16\nlocal 8\nload1\nlocal 12\nload4\npop\nsex16\nadd\nadd"},
        {"a narrow value stored keeps its extension",
         "local 8\nlocal 44\nload4\nstore1\nlocal 16\nlocal 8\nload1\nsex8\nstore1\nlocal 16\nload1\n"
         "local 16\nload1\nsex8\nlocal 16\nload4\nadd\nadd"},
        {"add, constant, add as one",
         "local 44\nload4\nlocal 48\nload4\nadd\nconst -100000\nadd\nlocal 44\nload4\nconst 3\nadd\nconst 4\nadd\nbxor"},
        {"element addresses as one lea, and sums that are not",
         "const 0x7FFFFFF0\nlocal 44\nload4\nconst 3\nlsh\nadd\nconst @w\nlocal 48\nload4\nconst 2\nlsh\nadd\n"
         "const -9\nlocal 44\nload4\nconst 1\nlsh\nadd\nlocal 48\nload4\nconst 1\nlsh\nconst -5\nadd\n"
         "const 3\nlocal 48\nload4\nconst 4\nlsh\nadd\nbxor\nbxor\nbxor\nbxor\nlocal 44\nload4\nbxor"},
        {"elements next to an index and in a computed row, as one lea",
         "const 0x7FFFFFF0\nlocal 44\nload4\nconst 3\nadd\nconst 2\nlsh\nadd\n"
         "local 48\nload4\nlocal 44\nload4\nconst -5\nsub\nconst 3\nlsh\nadd\n"
         "local 44\nload4\nconst 5\nlsh\nconst 16448\nadd\nlocal 48\nload4\nconst 1\nlsh\nadd\n"
         "local 48\nload4\nlocal 48\nload4\nconst 2\nlsh\nadd\nbxor\nbxor\nbxor"},
        // A row's offset in a register, its base a constant, first or second: the base goes into the lea.
        {"a row's element at a constant base as one lea",
         "const 16448\nlocal 44\nload4\nconst 5\nlsh\nadd\nlocal 48\nload4\nconst 2\nlsh\nadd\n"
         "local 48\nload4\nconst 3\nmuli\nconst 0x7FFFFFF0\nadd\nlocal 44\nload4\nconst 3\nlsh\nadd\n"
         "const -7\nlocal 44\nload4\nconst 5\nlsh\nadd\nlocal 44\nload4\nconst 1\nlsh\nadd\n"
         "const @w\nlocal 48\nload4\nconst 6\nlsh\nadd\nlocal 44\nload4\nconst 2\nlsh\nadd\nconst 3\nadd\n"
         "bxor\nbxor\nbxor"},
        {"constant first in a sum", "const 0x1000\nlocal 44\nload4\nadd\nconst 7\nlocal 48\nload4\nbxor\nsub"},
        {"an operand twice in one register",
         "local 44\nload4\nlocal 44\nload4\nsub\nlocal 44\nload4\nlocal 44\nload4\nmuli\nlocal 48\nload4\n"
         "local 48\nload4\nlsh\nlocal 48\nload4\nlocal 48\nload4\ndivi\nlocal 44\nload4\nlocal 44\nload4\nmodu\n"
         "add\nadd\nadd\nadd"},
        {"division operands in every place",
         "local 44\nload4\nlocal 48\nload4\nlocal 44\nload4\nlocal 48\nload4\ndivi\nmodi\nconst 7\ndivu\n"
         "const 100\nlocal 48\nload4\nmodu\nadd\nadd"},
        {"a float variable reused",
         "local 8\nlocal 44\nload4\ncvif\nstore4\nlocal 8\nload4\nlocal 8\nload4\nmulf\nlocal 8\nload4\nsubf\n"
         "negf\ncvfi"},
        {"a value kept across a branch",
         "local 44\nload4\nconst 3\nmuli\nlocal 48\nload4\nlocal 48\nload4\nconst 1\nadd\nlti @less\nconst 2\n"
         "add\nless:\nlocal 8\nload4\npop\nconst 5\nbxor"},
    };
    for (const auto &c : cases) {
        const std::string &body = c.body;
        for (std::vector<int> a : {std::vector<int>{0x1FF80, -3}, {-1, 31}, {0x7FFFFFFF, INT32_MIN}, {200, 0}})
            ExpectSame(Main(body, ".data\nw: .word 0\n"), a, c.what);
    }
}

// A store through a computed address may land on a word a register holds a
// copy of: a data word, a frame word, a narrow load of either, a float, a
// copy left by a store. Every holder against stores of each size into data
// and into the frame, exactly on the word, over part of it and beside it.
TEST_F(Compile, ComputedStoresOverRegisterCopies) {
    struct holder_t {
        const char *what;
        std::string before; // pushes the copy (busy) or leaves it in a register (free)
        std::string after;  // reads the word again and gives the result
    };
    auto holders = [](const std::string &b) {
        const std::string f = "\nconst 0f\naddf";
        return std::vector<holder_t>{
            {"word on the stack", b + "\nload4", b + "\nload4\nbxor"},
            {"word in a free register", b + "\nload4\npop", b + "\nload4"},
            {"byte on the stack", b + "\nload1", b + "\nload1\nbxor"},
            {"sign-extended half on the stack", b + "\nload2\nsex16", b + "\nload2\nsex16\nbxor"},
            {"sign-extended byte in a free register", b + "\nload1\nsex8\npop", b + "\nload1\nsex8"},
            {"float on the stack", b + "\nload4", b + "\nload4\naddf"},
            {"word left by a store", b + "\nlocal 52\nload4\nstore4", b + "\nload4"},
            {"float left by a store", b + "\nlocal 52\nload4" + f + "\nstore4", b + "\nload4" + f},
            {"byte left by a store", b + "\nlocal 52\nload4\nstore1", b + "\nload1"},
            {"word also copied into a frame word", "local 12\n" + b + "\nload4\nstore4", b + "\nload4"},
        };
    };
    const std::string init = "const @w\nconst 0x4640E4A5\nstore4\nlocal 8\nconst 0x46C0F2B7\nstore4\n";
    for (const char *held : {"const @w", "local 8"})
        for (const holder_t &h : holders(held))
            for (const char *into : {"const @w", "local 8"})
                for (const char *store : {"store1", "store2", "store4"}) {
                    std::string body = init + h.before + "\n" + into + "\nlocal 44\nload4\nadd\nlocal 48\nload4\n" +
                                       store + "\n" + h.after;
                    std::string what = std::string(h.what) + " at " + held + ", " + store + " into " + into;
                    for (int offset = -2; offset <= 4; offset++)
                        ExpectSame(Main(body, ".data\npad: .word 0x01010101\nw: .word 0\nafter: .word 0x02020202\n"),
                                   {offset, 0x7F3E2D1C, 0x44332211}, what.c_str());
                }
}

// A store through a pointer read from a frame word, of a value read from another: the registers of
// both hold their words' copies, and the store may land on either word, over part of one, or beside them.
// What each word holds afterwards, and what the pointer reads again, as the interpreter has them.
TEST_F(Compile, StoresThroughAPointerOverItsOwnWords) {
    for (const char *store : {"store1", "store2", "store4"})
        for (const char *value : {"local 16\nload4", "local 16\nload4\nconst 1\nadd"}) {
            std::string body = std::string("local 12\nlocal 8\nlocal 44\nload4\nadd\nstore4\n"
                                           "local 8\nconst 0x46C0F2B7\nstore4\nlocal 16\nconst 0x01020304\nstore4\n"
                                           "local 12\nload4\n") +
                               value + "\n" + store +
                               "\nlocal 12\nload4\nload4\nlocal 12\nload4\nbxor\nlocal 16\nload4\nbxor\n"
                               "local 8\nload4\nbxor";
            std::string what = std::string(store) + " of " + value;
            for (int offset : {-4, -1, 0, 2, 4, 5, 8, 10, 12})
                ExpectSame(Main(body), {offset}, what.c_str());
        }
}

// Loads and stores through a pointer that may lie past the segment, whose register also holds its
// frame word, or whose value is pushed again beside it or stored through itself: where the interpreter
// masks the address, the pointer still reads and stores as itself afterwards.
TEST_F(Compile, AccessesThroughPointersTheInterpreterMasks) {
    const char *bodies[] = {
        "local 12\nload4\nload4\nlocal 12\nload4\nbxor",
        "local 12\nload4\nload1\nsex8\nlocal 12\nload4\nadd",
        "local 12\nload4\nload2\nlocal 12\nload4\nadd",
        "local 12\nload4\nload4\nconst 1f\nmulf\nlocal 12\nload4\nbxor",
        "local 12\nload4\nlocal 12\nload4\nload4\nadd",
        "local 12\nload4\nlocal 12\nload4\nstore4\nconst @w\nload4\nlocal 12\nload4\nbxor",
        "local 12\nload4\nlocal 16\nload4\nstore4\nlocal 12\nload4\nload4\nlocal 12\nload4\nbxor",
        "local 12\nload4\nlocal 16\nload4\nstore2\nlocal 12\nload4\nload4\nlocal 12\nload4\nbxor",
        "local 12\nload4\nconst 1.5f\nstore4\nlocal 12\nload4\nload4\nlocal 12\nload4\nbxor",
        "local 12\nload4\nlocal 12\nload4\nstore1\nconst @w\nload4\nlocal 12\nload4\nadd",
        "local 12\nload4\nlocal 12\nload4\nlocal 16\nload4\nstore4\nlocal 12\nload4\nload4\nbxor",
    };
    const std::string init = "local 12\nconst @w\nlocal 44\nload4\nadd\nstore4\nlocal 16\nconst 0x0BADF00D\nstore4\n";
    for (const char *body : bodies)
        for (int offset : {0, 4, 0x1000000, 0x7F000000, -0x3000000, INT32_MIN})
            ExpectSame(Main(init + body, ".data\nw: .word 0x11223344, 0x55667788\n"), {offset}, body);
}

// A field read through a pointer, p + c with the offset c in the load: the pointer near the segment's
// end, past it, or so near 2^32 that the sum wraps to the segment's start; then the pointer read again.
TEST_F(Compile, FieldsReadThroughAPointerAtTheSegmentsEdges) {
    const std::string data = ".data\nw: .word 0x11223344, 0x55667788\n";
    const int mask = (int)SegmentMask(data); // the same segment as the programs below
    ASSERT_NE(mask, 0);
    const char *loads[] = {"load4", "load2", "load1\nsex8", "load4\nconst 1f\nmulf"};
    for (int c : {1, 8, 0x40})
        for (const char *load : loads) {
            std::string body = "local 12\nlocal 44\nload4\nstore4\nlocal 12\nload4\nconst " + std::to_string(c) +
                               "\nadd\n" + load + "\nlocal 12\nload4\nbxor";
            std::string what = std::string(load) + " at +" + std::to_string(c);
            for (int p : {0, 4, mask - c - 3, mask - c, mask - c + 1, mask - 1, mask + 1, -c, -c - 4, -1, INT32_MIN})
                ExpectSame(Main(body, data), {p}, what.c_str());
        }
}

// Fields read through a pointer with every check on, where a checked access before may have proved the
// pointer far enough inside the segment: reads in rising and falling order of their fields, stores
// through the pointer between them, the pointer's word given another pointer by a store through a
// pointer to it (or through itself), and a branch that may leave before the next read. The pointer and
// the new one lie at the segment's start, near its end, past it, and so near 2^32 that a field's sum
// wraps. Compiled with the checks, a run is refused exactly when one of the accesses it reaches leaves
// the segment, and otherwise gives the interpreter's answer and data; with none, it always does.
TEST_F(Compile, FieldsReadInsideWhatAnEarlierCheckProved) {
    const std::string data = ".data\nw: .word 0x11223344, 0x55667788, 0x99aabbcc, 0x0ddf00d5\n";
    const uint32_t mask = SegmentMask(data); // the same segment as the programs below
    ASSERT_NE(mask, 0);
    enum { READ, STORE, REPOINT, REPOINT_SELF, BRANCH };
    struct step_t {
        int kind, field;
    };
    struct case_t {
        const char *what;
        std::vector<step_t> steps;
        bool self = false; // the pointer's word points at itself
    };
    const case_t cases[] = {
        {"fields in rising order, then again", {{READ, 0}, {READ, 4}, {READ, 10}, {READ, 4}, {READ, 0}, {READ, 10}}},
        {"fields in falling order", {{READ, 10}, {READ, 4}, {READ, 0}, {READ, 8}, {READ, 4}, {READ, 10}}},
        {"stores through the pointer between reads",
         {{READ, 0}, {READ, 8}, {STORE, 4}, {READ, 4}, {READ, 0}, {STORE, 0}, {READ, 8}}},
        {"the pointer's word given another pointer",
         {{READ, 0}, {READ, 8}, {REPOINT, 0}, {READ, 0}, {READ, 4}, {READ, 8}}},
        {"another pointer, read at its start only", {{READ, 0}, {READ, 8}, {REPOINT, 0}, {READ, 0}}},
        {"another pointer, then a branch that may leave before the read",
         {{READ, 0}, {READ, 8}, {REPOINT, 0}, {BRANCH, 0}, {READ, 8}}},
        {"another pointer twice", {{READ, 0}, {READ, 8}, {REPOINT, 0}, {READ, 4}, {REPOINT, 0}, {READ, 0}}},
        {"the pointer stores another over itself",
         {{READ, 0}, {READ, 4}, {REPOINT_SELF, 0}, {READ, 0}, {READ, 8}}, true},
    };
    const std::vector<uint32_t> pointers = {0, 8, mask - 12, mask - 7, mask, mask + 1, 0xFFFFFFFC, 0x80000000};
    const std::vector<uint32_t> others = {16, mask - 8, mask - 2, mask + 4, 0xFFFFFFF8};
    for (const case_t &c : cases) {
        // Computed, so that only the pointer's word names the register that holds it.
        std::string body =
            c.self ? "local 12\nlocal 12\nstore4\n" : "local 12\nlocal 44\nload4\nconst 1\nbxor\nstore4\n";
        body += "local 16\nlocal 12\nstore4\nlocal 20\nlocal 48\nload4\nconst 1\nbxor\nstore4\n"
                "local 24\nconst 0\nstore4\n";
        bool repoints = false;
        for (const step_t &s : c.steps) {
            std::string at = "local 12\nload4\n" + (s.field ? "const " + std::to_string(s.field) + "\nadd\n" : "");
            switch (s.kind) {
            case READ:
                body += "local 24\nlocal 24\nload4\n" + at + "load4\nbxor\nstore4\n";
                break;
            case STORE:
                body += at + "const 0x5a5a5a5a\nstore4\n";
                break;
            case REPOINT:
                body += "local 16\nload4\nlocal 20\nload4\nstore4\n";
                repoints = true;
                break;
            case REPOINT_SELF:
                body += "local 12\nload4\nlocal 20\nload4\nstore4\n";
                repoints = true;
                break;
            case BRANCH:
                body += "local 52\nload4\nconst 0\nne @out\n";
                break;
            }
        }
        std::string src = Main(body + "out:\nlocal 24\nload4", data);
        for (uint32_t p : c.self ? std::vector<uint32_t>{0} : pointers)
            for (uint32_t q : repoints ? others : std::vector<uint32_t>{0})
                for (int leave : {0, 1}) {
                    // Which accesses the run reaches, and whether one of them leaves the segment.
                    bool refused = false, selfFirst = c.self;
                    uint32_t at = p;
                    for (const step_t &s : c.steps) {
                        if (s.kind == BRANCH && leave)
                            break;
                        if (s.kind == REPOINT || s.kind == REPOINT_SELF)
                            at = q, selfFirst = false;
                        else if ((s.kind == READ || s.kind == STORE) && !selfFirst && at + (uint32_t)s.field > mask)
                            refused = true;
                    }
                    std::vector<int> args = {(int)(p ^ 1), (int)(q ^ 1), leave};
                    std::string what = std::string(c.what) + ", p " + std::to_string(p) + ", q " + std::to_string(q) +
                                       ", leave " + std::to_string(leave);
                    outcome_t want = RunMode(src, VMRUN_INTERPRET, 15, args);
                    ASSERT_TRUE(want.drop.empty()) << what << ": " << want.drop;
                    outcome_t masked = RunMode(src, VMRUN_COMPILE, 0, args);
                    EXPECT_EQ(masked.result, want.result) << what;
                    EXPECT_EQ(masked.drop, "") << what;
                    EXPECT_EQ(masked.data, want.data) << what;
                    outcome_t got = RunMode(src, VMRUN_COMPILE, 15, args);
                    if (refused) {
                        EXPECT_NE(got.drop.find("out of data segment"), std::string::npos) << what << ": " << got.drop;
                        continue;
                    }
                    EXPECT_EQ(got.drop, "") << what;
                    EXPECT_EQ(got.result, want.result) << what;
                    EXPECT_EQ(got.data, want.data) << what;
                }
    }
}

// Addresses computed from an argument through operations that bound them (a mask, a product, shifts,
// or and xor) plus a constant that brings the bound to the segment's last word, or one past it; and
// operations that bound nothing (a signed shift, a product or shift that may wrap past 2^32, a negative
// multiplier). A read, a write and a read again through each, for values at and past the bound.
TEST_F(Compile, AddressesBoundedByTheirArithmetic) {
    const std::string data = ".data\nw: .word 0x11223344, 0x55667788\n";
    const int64_t mask = SegmentMask(data); // the same segment as the programs below
    ASSERT_NE(mask, 0);
    struct case_t {
        const char *what;
        std::string expr; // the address from x, the argument; C is the constant
        int64_t bound;    // what the expression before C may reach, -1 for nothing
    };
    const std::string x = "local 44\nload4\n";
    const case_t cases[] = {
        {"masked and scaled", x + "const 63\nband\nconst 12\nmuli\nconst C\nadd\n", 63 * 12},
        {"shifted down", x + "const 20\nrshu\nconst C\nadd\n", 4095},
        {"masked and shifted up", x + "const 1023\nband\nconst 2\nlsh\nconst C\nadd\n", 4092},
        {"or", x + "const 0xF0\nband\nconst 0x0F\nbor\nconst C\nadd\n", 0xFF},
        {"xor", x + "const 0x3F\nband\nconst 0x40\nbxor\nconst C\nadd\n", 0x7F},
        {"a constant first", "const C\n" + x + "const 0xFF\nband\nadd\n", 0xFF},
        {"a byte", "local 8\n" + x + "store1\nlocal 8\nload1\nconst C\nadd\n", 0xFF},
        {"a half word", "local 8\n" + x + "store2\nlocal 8\nload2\nconst C\nadd\n", 0xFFFF},
        {"a signed byte", "local 8\n" + x + "store1\nlocal 8\nload1\nsex8\nconst C\nadd\n", -1},
        {"two bounded sums", x + "const 0xF\nband\n" + x + "const 0xF0\nband\nadd\nconst C\nadd\n", 0xFF},
        {"a signed shift", x + "const 24\nrshi\nconst C\nadd\n", -1},
        {"a product that may wrap", x + "const 0x7FFFFFFF\nband\nconst 2\nmuli\nconst C\nadd\n", -1},
        {"a product past 2^32", x + "const 0xFFFF\nband\nconst 0x10002\nmuli\nconst C\nadd\n", -1},
        {"a negative multiplier", x + "const 1\nband\nconst -4\nmuli\nconst C\nadd\n", -1},
        {"a shift to the top bit", x + "const 1\nband\nconst 31\nlsh\nconst C\nadd\n", -1},
        {"a sum shifted past 2^32", x + "const 0xFF\nband\nconst 0xFF01\nadd\nconst 16\nlsh\nconst C\nadd\n", -1},
    };
    for (const case_t &c : cases)
        for (int64_t past : {0, 1}) {
            // The bound brought to the last word, or one past it; what bounds nothing, near the start,
            // where a bound taken wrongly would leave the access unchecked.
            int64_t C = c.bound >= 0 ? mask - c.bound + past : 16 + past;
            std::string expr = c.expr;
            expr.replace(expr.find("const C"), 7, "const " + std::to_string(C));
            std::string body = "local 12\n" + expr + "store4\nlocal 16\nlocal 12\nload4\nload4\nstore4\n"
                               "local 12\nload4\nconst 0x5a5a5a5a\nstore4\n"
                               "local 12\nload4\nload4\nlocal 16\nload4\nbxor";
            std::string what = std::string(c.what) + (past ? ", one past" : ", at the end");
            for (int arg : {0, 1, 63, 64, 0x3FF, 0x8000, 0x7FFFFFFF, -1, -64, 0x12345678, INT32_MIN})
                ExpectSame(Main(body, data), {arg}, what.c_str());
        }
}

// A word read through a pointer, then read again after something that may change it or the pointer:
// stores of each kind onto it, beside it and elsewhere, a change of the pointer, a call that stores, a
// block copy, a label; and reads of the same word as another size or as a float.
TEST_F(Compile, WordsReadAgainThroughAPointer) {
    const std::string read = "local 12\nload4\nconst 4\nadd\nload4\n";
    struct case_t {
        const char *what;
        std::string between, again, first = "";
    };
    const case_t cases[] = {
        {"nothing between", "", read},
        {"a data store onto it", "const @w+4\nconst 77\nstore4\n", read},
        {"a store through the pointer onto it", "local 12\nload4\nconst 4\nadd\nconst 77\nstore4\n", read},
        {"a store through the pointer beside it", "local 12\nload4\nconst 77\nstore4\n", read},
        {"a store over part of it", "local 12\nload4\nconst 2\nadd\nconst 0x7777\nstore4\n", read},
        {"a half-word store through another pointer", "local 16\nload4\nconst 0x6666\nstore2\n", read},
        {"the pointer changed", "local 12\nlocal 20\nload4\nstore4\n", read},
        {"the pointer's word stored over through itself",
         "local 12\nlocal 12\nload4\nconst 4\nadd\nstore4\n", read},
        {"a frame word stored", "local 24\nconst 5\nstore4\n", read},
        {"a call that stores", "local 12\nload4\nconst 4\nadd\narg 8\n.call g\npop\n", read},
        {"a block copy", "const @w\nconst @src\nblock_copy 12\n", read},
        {"a label", "local 44\nload4\nconst 0\neq @L\nL:\n", read},
        {"read again as a byte", "", "local 12\nload4\nconst 4\nadd\nload1\n"},
        {"read again as a signed half word", "", "local 12\nload4\nconst 4\nadd\nload2\nsex16\n"},
        {"read again as a float", "", "local 12\nload4\nconst 4\nadd\nload4\nconst 1f\naddf\n"},
        {"a byte read again whole", "", read, "local 12\nload4\nconst 4\nadd\nload1\n"},
        {"a half word read again signed", "", "local 12\nload4\nconst 4\nadd\nload2\nsex16\n",
         "local 12\nload4\nconst 4\nadd\nload2\n"},
        {"a float read again whole", "", read, "local 12\nload4\nconst 4\nadd\nload4\nconst 0f\naddf\n"},
    };
    const std::string init = "local 12\nconst @w\nlocal 44\nload4\nadd\nstore4\nlocal 16\nconst @w+4\nstore4\n"
                             "local 20\nconst @w+8\nstore4\n";
    const std::string extra = ".proc g 16\nlocal 24\nload4\nconst 0x5555\nstore4\nconst 0\nleave 16\n.endp\n"
                              ".data\nw: .word 0x11223344, 0x3fc00000, 0x8899aabb, 0x01020304\nsrc: .word 7, 8, 9\n";
    for (const case_t &c : cases) {
        std::string body = init + (c.first.empty() ? read : c.first) + c.between + c.again + "bxor";
        for (int offset : {0, 4, -4, 8})
            ExpectSame(Main(body, extra), {offset}, c.what);
    }
    // A loop's head fallen into with the word just read and reached again after stores.
    std::string loop = init + "local 8\nconst 0\nstore4\nlocal 24\nconst 0\nstore4\n" + read +
                       "pop\ntop:\nlocal 24\nlocal 24\nload4\n" + read +
                       "add\nstore4\nlocal 12\nload4\nconst 4\nadd\nlocal 8\nload4\nstore4\n"
                       "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
                       "local 8\nload4\nconst 5\nlti @top\nlocal 24\nload4";
    for (int offset : {0, 4, -4})
        ExpectSame(Main(loop, extra), {offset}, "a loop's head");
}

// An address pushed under a system call's argument is used directly only
// inside the data segment or the frame; past them it is masked (or refused
// with the data check), as the interpreter masks it.
TEST_F(Compile, AddressesPushedUnderACall) {
    const std::string f = ".proc f 16\n%A\nlocal 24\nload4\narg 8\n.syscall 2\nstore4\nconst 0\nleave 16\n.endp\n"
                          ".bss\nspace: .space 4096\n";
    Log().behaviour = [](int64_t *a) -> int64_t { return a[1] * 5 + 1; };
    for (const char *address : {"const @space+8", "const 0x7FFFFFF0", "const -8", "local 8", "local 12", "local 14",
                                "local 200", "local 300"}) {
        std::string callee = f;
        callee.replace(callee.find("%A"), 2, address);
        for (int a : {3, -7})
            ExpectSame(Main("local 44\nload4\narg 8\n.call f", callee), {a}, address);
    }
}

// A constant or frame address under a direct call stays known across it, unwritten, where the callee
// cannot reach the slot under its first value: one that reaches it (by an instruction taking more than
// its depth holds, by a call at its base to one that does, or by a computed call there) finds the
// address in its slot, and moves it, as the interpreter has it. The result goes through the address
// after the call, and through a local it is then returned from.
TEST_F(Compile, AddressesUnderCallsWhereTheCalleeMayReachThem) {
    struct {
        const char *what;
        std::string callee;
    } callees[] = {
        {"a leaf", ".proc f 16\nlocal 24\nload4\nconst 3\nmuli\nleave 16\n.endp\n"},
        {"one moving the slot under it", ".proc f 16\nconst 3\nadd\nlocal 24\nload4\nleave 16\n.endp\n"},
        {"one flipping a bit of the slot under it", ".proc f 16\nconst 0x1000\nbxor\nlocal 24\nload4\nleave 16\n.endp\n"},
        {"one calling such a procedure at its base",
         ".proc f 16\n.call g\nleave 16\n.endp\n.proc g 8\nconst 3\nadd\nconst 5\nleave 8\n.endp\n"},
        {"one calling a leaf at its base",
         ".proc f 16\n.call g\nleave 16\n.endp\n.proc g 8\nconst 5\nleave 8\n.endp\n"},
        {"one making a computed call at its base",
         ".proc f 16\nconst @g\nlocal 24\nload4\nconst 0\nmuli\nadd\ncall\nleave 16\n.endp\n"
         ".proc g 8\nconst 3\nadd\nconst 5\nleave 8\n.endp\n"},
        {"one calling itself", ".proc f 16\nlocal 24\nload4\nconst 0\ngti @more\nconst 1\nleave 16\nmore:\n"
                              "local 24\nload4\nconst 1\nsub\narg 8\n.call f\nconst 2\nadd\nleave 16\n.endp\n"},
    };
    const std::string callers[] = {
        // a frame address and a data address under the call, and a value above them
        "local 8\nconst @w\nlocal 44\nload4\narg 8\n.call f\nstore4\nconst 1\nstore4\nlocal 8\nload4\n"
        "const @w\nload4\nadd",
        // the result returned through a local
        "local 44\nload4\narg 8\n.call r\nconst @w\nload4\nadd",
    };
    const std::string r = ".proc r 16\nlocal 24\nload4\narg 8\nlocal 8\n.call f\nstore4\nlocal 8\nload4\nleave 16\n.endp\n";
    for (const auto &c : callees)
        for (const std::string &caller : callers)
            for (int a : {0, 2, -5})
                ExpectSame(Main(caller, c.callee + r + ".data\nw: .word 0x1000\n"), {a}, c.what);
}

// A call's result returned through a local comes back directly; the same
// sequence reached by a jump, or with another local read back, stays as it is.
// The local still gets the result, where a later frame on the same words reads
// it; and the callee's operand stack starts where the interpreter's does, so a
// recursion of such returns overflows it at the same depth.
TEST_F(Compile, ResultReturnedThroughALocal) {
    const std::string f = ".proc f 8\nlocal 16\nload4\nconst 3\nmuli\nleave 8\n.endp\n";
    const char *bodies[] = {
        "local 44\nload4\narg 8\nlocal 8\n.call f\nstore4\nlocal 8\nload4",
        "local 44\nload4\narg 8\nlocal 8\n.call f\nstore4\nlocal 12\nload4",
        "local 44\nload4\narg 8\nlocal 44\nload4\nconst 0\nne @back\nconst 1\nleave 32\nback:\nlocal 8\n"
        ".call f\nstore4\nlocal 8\nload4",
        "local 12\nconst 4\nstore4\nlocal 44\nload4\narg 8\nlocal 12\nconst @back\njump\nback:\n.call f\n"
        "store4\nlocal 12\nload4",
    };
    for (const char *body : bodies)
        for (int a : {0, 7, -5})
            ExpectSame(Main(body, f), {a}, body);
    // g returns f's result through its local 12; h, on the same frame words, reads that local unset.
    ExpectSame(Main("local 44\nload4\narg 8\n.call g\nlocal 44\nload4\nconst 1\nadd\narg 8\n.call h\nadd",
                    f + ".proc g 16\nlocal 24\nload4\narg 8\nlocal 12\n.call f\nstore4\nlocal 12\nload4\nleave 16\n.endp\n"
                        ".proc h 16\nlocal 12\nload4\nconst 1000\nmuli\nleave 16\n.endp\n"),
               {5}, "a later frame reading the local");
    const std::string deep = ".proc main 32\nlocal 44\nload4\narg 8\n.call r\nleave 32\n.endp\n"
                             ".proc r 16\nlocal 24\nload4\nconst 0\ngti @deeper\nconst 0\nleave 16\ndeeper:\n"
                             "local 24\nload4\nconst 1\nsub\narg 8\nlocal 12\n.call r\nstore4\nlocal 12\nload4\n"
                             "leave 16\n.endp\n";
    int deepest = -1;
    for (int n = 490; n <= 520; n++) {
        outcome_t ref = RunMode(deep, VMRUN_INTERPRET, 15, {n});
        outcome_t got = RunMode(deep, VMRUN_COMPILE, 15, {n});
        EXPECT_EQ(ref.drop.empty(), got.drop.empty()) << n << ": " << ref.drop << " / " << got.drop;
        if (ref.drop.empty())
            deepest = n;
    }
    EXPECT_GT(deepest, 490);
    EXPECT_LT(deepest, 520);
}

// The outermost vmMain's frame ends at the top of the data segment: its
// words past the call's wrap around like any address, in both run modes, and
// so do those of a procedure it calls past vmMain's frame (offsets above
// 32 + 16 + 20 for these frames).
TEST_F(Compile, FrameWordsPastTheSegmentEnd) {
    const char *bodies[] = {"local 60\nconst 77\nstore4\nlocal 60\nload4",
                            "local 64\nlocal 44\nload4\nstore2\nlocal 64\nload2\nlocal 60\nload4\nadd"};
    for (const char *body : bodies)
        for (int a : {5, -1})
            ExpectSame(Main(body, ".data\nw: .word 1, 2, 3, 4\n"), {a}, body);
    const char *called[] = {"local 72\nconst 77\nstore4\nlocal 72\nload4\nlocal 68\nload4\nadd",
                            "local 76\nload4\nlocal 24\nload4\nadd", "local 96\nlocal 24\nload4\nstore1\nconst @w\nload4"};
    for (const char *body : called)
        for (int a : {5, -1})
            ExpectSame(Main("local 44\nload4\narg 8\n.call f",
                            ".proc f 16\n" + std::string(body) + "\nleave 16\n.endp\n.data\nw: .word 1, 2, 3, 4\n"),
                       {a}, body);
}

// A frame's first word holds the return index after a call, and a procedure
// that overwrites its caller's, itself or through a procedure it calls,
// fails on return, in both run modes.
TEST_F(Compile, ReturnIndexInTheFrame) {
    const std::string g = ".proc g 16\nconst 1\nleave 16\n.endp\n";
    const std::string bad = ".proc h 16\nlocal 16\nconst 5\nstore4\nconst 1\nleave 16\n.endp\n";
    const char *overwritten = "VM program counter out of range in OP_LEAVE";
    const struct {
        std::string body, extra;
        const char *drop = "";
    } cases[] = {
        {".call g\npop\nlocal 8\nconst 8\nsub\nload4", g},
        {".syscall 4\npop\nlocal 8\nconst 8\nsub\nload4", ""},
        {"const @g\ncall\npop\nlocal 8\nconst 8\nsub\nload4", g},
        {".call h", bad, overwritten},
        {"local 32\nconst 5\nstore4\nconst 2", "", overwritten},
        // h writes nothing outside its frame, but what it calls does, two frames up
        {".call h", ".proc h 16\n.call g\npop\nconst 1\nleave 16\n.endp\n"
                    ".proc g 16\nlocal 32\nconst 5\nstore4\nconst 1\nleave 16\n.endp\n",
         overwritten},
        // through a computed address
        {".call h", ".proc h 16\nlocal 16\nconst 0\nadd\nconst 5\nstore4\nconst 1\nleave 16\n.endp\n",
         overwritten},
        // its argument's word and the one under it, which leave the return index as it was
        {".call h\nlocal 8\nload4\nadd", ".proc h 16\nlocal 24\nconst 5\nstore4\nlocal 20\nconst 6\nstore4\n"
                                        "local 24\nload4\nleave 16\n.endp\n"},
        // h writes its argument's word, and what it calls writes h's return index through its own
        {".call h", ".proc h 16\nlocal 24\nconst 5\nstore4\n.call g\npop\nconst 1\nleave 16\n.endp\n"
                    ".proc g 16\nlocal 32\nconst 5\nstore4\nconst 1\nleave 16\n.endp\n",
         overwritten},
    };
    for (const auto &c : cases) {
        ExpectSame(Main(c.body, c.extra), {}, c.body.c_str());
        for (int checks : {15, 0})
            EXPECT_EQ(RunMode(Main(c.body, c.extra), VMRUN_COMPILE, checks, {}).drop, c.drop) << c.extra;
    }
    // Computed in place, the square root leaves the same frame words (the handler is not called).
    const std::string root = Main(".syscall 106\npop\nlocal 8\nconst 8\nsub\nload4");
    int64_t want = RunMode(root, VMRUN_INTERPRET, 15, {}).result;
    for (int checks : {15, 0})
        EXPECT_EQ(RunMode(root, VMRUN_COMPILE, checks, {}).result, want);
}

// A two-operand instruction at depth 4 takes the slot under the procedure's
// first value as its lower operand: the caller's, or a spare slot in vmMain.
TEST_F(Compile, OperandsBelowTheProcedureBase) {
    ExpectSame(Main("const 5\nsub\nconst 3"), {}, "vmMain");
    ExpectSame(".proc main 32\nconst 40\nconst 2\n.call f\nadd\nadd\nleave 32\n.endp\n"
               ".proc f 8\nconst 5\nsub\nconst 1\nleave 8\n.endp\n",
               {}, "nested");
    // The address a call's result is returned through lies under the call: a callee that moves
    // it moves where the result goes, and the local read back is not the result.
    ExpectSame(".proc main 32\nconst 0x01010101\n.call g\nadd\nleave 32\n.endp\n"
               ".proc g 16\nlocal 8\nconst 0x02020202\nstore4\nlocal 8\n.call f\nstore4\nlocal 8\nload4\nleave 16\n.endp\n"
               ".proc f 8\nconst 3\nadd\nconst 9\nleave 8\n.endp\n",
               {}, "returned through a local moved by the callee");
    // Division by a constant of the slot under the base, in memory only.
    for (const char *op : {"divi", "divu", "modi", "modu"})
        for (int d : {0, 1, -1, 2, -4, 3, -7})
            ExpectSame(".proc main 32\nconst -45\nconst 2\n.call f\nadd\nadd\nleave 32\n.endp\n"
                       ".proc f 8\nconst " + std::to_string(d) + "\n" + op + "\nconst 1\nleave 8\n.endp\n",
                       {}, op);
}

TEST_F(Compile, CallsRecursionSwitchAndSystemCalls) {
    ExpectSame(kFib, {15}, "fib");
    const char *sw = R"(
.proc main 32
  local 44
  load4
  const 4
  muli
  const @table
  add
  load4
  jump
c0:
  const 100
  leave 32
c1:
  local 44
  load4
  arg 8
  const 5
  arg 12
  .syscall 7
  leave 32
.endp
.data
table: .word @c0, @c1
)";
    Log().behaviour = [](int64_t *a) -> int64_t { return a[0] * 1000 + a[1] + a[2]; };
    for (int i = 0; i < 2; i++)
        ExpectSame(sw, {i}, "switch");
    ExpectSame(sw, {7}, "switch past the table"); // a drop in both
}

// A procedure reads its first argument words as they stand in memory at the call, however the call
// came (a direct call, one through a computed address, one from a copy of a small procedure in its
// caller's code, the first call of all): the words the call stored, older words of the frame it did
// not store this time, a word the callee changes before reading it again, or changes through a
// pointer to it, and a fourth word past the three the calls hand over in registers.
TEST_F(Compile, ArgumentWordsAsTheCallLeavesThem) {
    const std::string f = ".proc f 16\nlocal 24\nload4\nconst 1000\nmuli\nlocal 28\nload4\nconst 100\nmuli\nadd\n"
                          "local 32\nload4\nconst 10\nmuli\nadd\nlocal 36\nload4\nadd\nleave 16\n.endp\n";
    // f(x, y): x changed, then y changed through a pointer to it, each read again.
    const std::string g = ".proc g 16\nlocal 24\nlocal 24\nload4\nconst 3\nadd\nstore4\nlocal 8\nlocal 28\nstore4\n"
                          "local 8\nload4\nlocal 24\nload4\nconst 1\nadd\nstore4\nlocal 24\nload4\nconst 10\nmuli\n"
                          "local 28\nload4\nadd\nleave 16\n.endp\n";
    // h(x) = f(x, 2, 3, 4), small enough to be copied into its caller.
    const std::string h = ".proc h 24\nlocal 32\nload4\narg 8\nconst 2\narg 12\nconst 3\narg 16\nconst 4\narg 20\n"
                          ".call f\nleave 24\n.endp\n";
    const std::string data = ".data\nprocs: .word @f, @g\n";
    struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"all four stored", "local 44\nload4\narg 8\nlocal 48\nload4\narg 12\nconst 7\narg 16\nconst 8\narg 20\n"
                            ".call f"},
        // The second call stores only its first word: the others are the first call's.
        {"older words", "local 44\nload4\narg 8\nlocal 48\nload4\narg 12\nconst 5\narg 16\nconst 6\narg 20\n"
                        ".call f\npop\nconst 9\narg 8\n.call f"},
        {"through a computed address", "local 44\nload4\narg 8\nlocal 48\nload4\narg 12\nconst 1\narg 16\n"
                                       "const 2\narg 20\nconst @procs\nlocal 52\nload4\nconst 3\nband\nconst 2\nlsh\n"
                                       "add\nload4\ncall"},
        {"a changed word", "local 44\nload4\narg 8\nlocal 48\nload4\narg 12\n.call g"},
        {"from a copy", "local 48\nload4\narg 8\n.call h"},
        // vmMain itself: f's words in main's frame are the command and the first arguments.
        {"the first call", "local 40\nload4\nconst 1000\nmuli\nlocal 44\nload4\nadd\nlocal 48\nload4\nconst 7\n"
                           "muli\nadd\nlocal 52\nload4\nadd"},
    };
    for (const auto &c : cases)
        for (std::vector<int> args : {std::vector<int>{3, 4, 0}, std::vector<int>{-7, 100000, 1}})
            ExpectSame(Main(c.body, f + g + h + data), args, c.what);
}

// The handler gets the number and the call's argument words (as many as the
// procedure's largest OP_ARG stores: none, some or all fifteen), sign-
// extended, and 0 for the rest, whatever older values the frame holds
// there; a handler's drop still comes back through generated code.
TEST_F(Compile, SystemCallArgumentWords) {
    Log().behaviour = [](int64_t *a) -> int64_t {
        if (a[15] == 99)
            Com_RaiseError(ERROR_DROP, "refused in the handler");
        uint64_t sum = 0;
        for (int i = 0; i < VM_BYTECODE_SYSCALL_ARGS; i++)
            sum = sum * 31 + (uint64_t)a[i];
        return (int64_t)(int32_t)sum;
    };
    for (int stored = 0; stored <= 15; stored++) {
        std::string src = ".proc main 128\n";
        for (int w = 1; w <= 15; w++) // older words, some negative
            src += "local " + std::to_string(4 + 4 * w) + "\nconst " + std::to_string(w % 3 ? -w * 1000 : w) + "\nstore4\n";
        for (int w = 1; w <= stored; w++)
            src += "local 140\nload4\nconst " + std::to_string(w) + "\nadd\narg " + std::to_string(4 + 4 * w) + "\n";
        src += ".syscall 9\nleave 128\n.endp\n";
        for (int a : {5, -70000, 99 - 15})
            ExpectSame(src, {a}, std::to_string(stored).c_str());
        for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
            outcome_t got = RunMode(src, mode, 15, {-70000});
            ASSERT_EQ(got.calls.size(), 1u);
            std::vector<int64_t> expected{9};
            for (int w = 1; w < VM_BYTECODE_SYSCALL_ARGS; w++)
                expected.push_back(w <= stored ? -70000 + w : 0);
            EXPECT_EQ(got.calls[0], expected) << stored << " stored, mode " << mode;
        }
    }
}

// A procedure's calls share its argument area: a system call finds the words
// an earlier call's OP_ARGs left there, up to the procedure's largest.
TEST_F(Compile, SystemCallsShareTheProceduresArgumentWords) {
    const char *src = R"(
.proc main 32
  const -5
  arg 8
  const 6
  arg 12
  const -7
  arg 16
  .syscall 4
  pop
  const 8
  arg 8
  .syscall 5
  pop
  local 44
  load4
  arg 8
  .call f
  leave 32
.endp
.proc f 16
  local 24
  load4
  arg 8
  .syscall 6
  leave 16
.endp
)";
    Log().behaviour = [](int64_t *a) -> int64_t { return a[0] + a[1] + a[2] + a[3] + a[4]; };
    ExpectSame(src, {3});
    outcome_t got = RunMode(src, VMRUN_COMPILE, 15, {3});
    ASSERT_EQ(got.calls.size(), 3u);
    auto head = [](const std::vector<int64_t> &c) { return std::vector<int64_t>(c.begin(), c.begin() + 5); };
    EXPECT_EQ(head(got.calls[0]), (std::vector<int64_t>{4, -5, 6, -7, 0}));
    EXPECT_EQ(head(got.calls[1]), (std::vector<int64_t>{5, 8, 6, -7, 0}));
    EXPECT_EQ(head(got.calls[2]), (std::vector<int64_t>{6, 3, 0, 0, 0}));
    EXPECT_EQ(got.result, 9);

    // A jump into the middle of the argument stores: on one path the second
    // word is the one an earlier call left.
    const char *skip = R"(
.proc main 32
  const 11
  arg 12
  .syscall 3
  pop
  const -9
  arg 8
  local 44
  load4
  const 0
  eq @second
  const 22
  arg 12
second:
  .syscall 4
  leave 32
.endp
)";
    for (int a0 : {0, 1}) {
        ExpectSame(skip, {a0});
        got = RunMode(skip, VMRUN_COMPILE, 15, {a0});
        ASSERT_EQ(got.calls.size(), 2u);
        EXPECT_EQ(head(got.calls[1]), (std::vector<int64_t>{4, -9, a0 ? 22 : 11, 0, 0})) << a0;
    }
}

// Stores through computed addresses at the edges of the fast path: below the
// frame floor they run with one compare, from it on out of line with the
// full check; a frame word held in a register is read again after each.
TEST_F(Compile, ComputedStoresAroundTheFrameFloor) {
    const std::string body = "local 8\nconst 77\nstore4\nlocal 8\nload4\npop\n"
                             "local 44\nload4\nlocal 48\nload4\nstore4\n"
                             "local 44\nload4\nload4\nlocal 8\nload4\nadd";
    Write("vagame", Main(body));
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    const int bottom = vm->stackBottom, floor = bottom - 3, top = (int)vm->dataMask + 1;
    const int ps = top - 24 - 32; // main's frame: its word 8 is at ps + 8
    VM_Free(vm);
    for (int address : {0, floor - 4, floor - 1, floor, floor + 1, bottom, ps + 8, ps + 6, top - 4, top - 2, -4, top})
        for (int value : {-1, 0x11223344})
            ExpectSame(Main(body), {address, value}, std::to_string(address).c_str());
}


// Square root, floor and ceiling are computed in generated code: the answers
// the host handler gives, without a call reaching it. Other numbers still call.
TEST_F(Compile, MathSystemCallsComputedInPlace) {
    Log().behaviour = [](int64_t *a) -> int64_t {
        int32_t w = (int32_t)a[1];
        float f;
        memcpy(&f, &w, 4);
        float v = a[0] == 106 ? sqrtf(f) : a[0] == 110 ? floorf(f) : a[0] == 111 ? ceilf(f) : -f;
        return F(v);
    };
    // The floor and ceiling paths are taken wherever the processor has them.
    EXPECT_EQ(cpuFeatures.sse41, (bool)__builtin_cpu_supports("sse4.1"));
    const float values[] = {2.0f, 0.25f, -1.5f, 2.5f, -2.5f, -0.0f, 1e30f, -3.75f, 1e-40f, 8388609.0f};
    for (int n : {106, 110, 111, 107}) {
        bool inPlace = n == 106 || ((n == 110 || n == 111) && cpuFeatures.sse41);
        // Below the result a live value: the answer must land in the right slot.
        std::string body = "const 5\nlocal 44\nload4\narg 8\n.syscall " + std::to_string(n) + "\nadd";
        for (float x : values) {
            outcome_t ref = RunMode(Main(body), VMRUN_INTERPRET, 15, {F(x)});
            ASSERT_EQ(ref.calls.size(), 1u);
            for (int checks : {15, 0}) {
                outcome_t got = RunMode(Main(body), VMRUN_COMPILE, checks, {F(x)});
                EXPECT_TRUE(got.compiled);
                EXPECT_EQ(got.result, ref.result) << n << " of " << x;
                EXPECT_EQ(got.drop, ref.drop);
                EXPECT_EQ(got.data, ref.data);
                EXPECT_EQ(got.calls.size(), inPlace ? 0u : 1u) << n;
            }
        }
    }
}

TEST_F(Compile, ReentryAndDropsUnwindOutOfCompiledCode) {
    const char *src = R"(
.proc main 32
  local 40
  load4
  const 0
  eq @outer
  local 44
  load4
  const 3
  muli
  leave 32
outer:
  local 44
  load4
  arg 8
  .syscall 3
  const 1
  add
  leave 32
.endp
)";
    Cvar_Store("vm_rtChecks", "15", true);
    Write("vagame", src);
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    Log().behaviour = [vm](int64_t *args) -> int64_t {
        if (args[1] == 99)
            Com_RaiseError(ERROR_DROP, "refused in the handler");
        return VM_Call(vm, 1, 1, (int)args[1]);
    };
    EXPECT_EQ(VM_Call(vm, 1, 0, 4), 13);
    EXPECT_EQ(vm->callLevel, 0);
    EXPECT_EQ(DropOf([&] { VM_Call(vm, 1, 0, 99); }), "refused in the handler");
    EXPECT_EQ(Com_ForeignDepth(), 0);
    // The module survived: after the forced window it can be created again.
    VM_ForceUnloadOn();
    VM_Free(vm);
    VM_ForceUnloadOff();
    vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 1, 0, 2), 7);
}

// Counts the handler frames a drop unwound.
struct unwound_t {
    int *count;
    ~unwound_t() { ++*count; }
};

// Handlers are called straight from compiled code, so a drop crosses the
// compiled frames by the unwind table kept with the code: from the bottom of
// a recursion, through a second module's compiled frames, while modules are
// compiled and freed around it (each freed module's table must go, the live
// ones stay found), and when the drop's reset frees the very module whose
// frames it is crossing.
TEST_F(Compile, DropsFromHandlersCrossCompiledFramesWhileModulesComeAndGo) {
    const char *src = R"(
.proc main 32
  local 44
  load4
  arg 8
  local 48
  load4
  arg 12
  const @down
  call
  leave 32
.endp
.proc down 32
  local 40
  load4
  const 0
  lei @bottom
  local 40
  load4
  const 1
  sub
  arg 8
  local 44
  load4
  arg 12
  const @down
  call
  const 1
  add
  leave 32
bottom:
  local 44
  load4
  arg 8
  .syscall 5
  leave 32
.endp
)";
    int unwound = 0;
    bool freeFirst = false;
    // 99 drops; 7 calls the other slot's module, whose own handler call then sees 99.
    Log().behaviour = [&](int64_t *a) -> int64_t {
        unwound_t guard{&unwound};
        if (a[1] == 99) {
            if (freeFirst) {
                VM_ForceUnloadOn();
                VM_Free(VM_SlotAt(VM_SLOT_GAME));
                VM_ForceUnloadOff();
            }
            Com_RaiseError(ERROR_DROP, "refused at the bottom");
        }
        if (a[1] == 7)
            return VM_Call(VM_SlotAt(VM_SLOT_CGAME), 2, 0, 40, 99);
        return a[1] * 2;
    };
    for (const char *name : {"vagame", "cgame", "ui"})
        Write(name, src);
    for (int round = 0; round < 12; round++) {
        Cvar_Store("vm_rtChecks", round % 2 ? "0" : "15", true);
        vmSlot_t *game = Create(VM_SLOT_GAME, VMRUN_COMPILE);
        vmSlot_t *cgame = Create(VM_SLOT_CGAME, VMRUN_COMPILE);
        ASSERT_TRUE(game && game->compiled && cgame && cgame->compiled) << round;
        vmSlot_t *churn = Create(VM_SLOT_UI, VMRUN_COMPILE); // compiled and freed between the calls
        ASSERT_NE(churn, nullptr);
        VM_ForceUnloadOn();
        VM_Free(churn);
        VM_ForceUnloadOff();
        int depth = 1 + round * 17 % 60;
        EXPECT_EQ(VM_Call(game, 2, 0, depth, 21), 42 + depth) << round;
        struct {
            int arg;
            bool freeFirst;
            int unwound; // handler frames the drop crossed
        } cases[] = {{99, false, 1}, {7, false, 2}, {99, true, 1}};
        for (const auto &c : cases) {
            // The drop's reset may have freed them.
            if (!VM_SlotAt(VM_SLOT_GAME)->compiled)
                game = Create(VM_SLOT_GAME, VMRUN_COMPILE);
            if (!VM_SlotAt(VM_SLOT_CGAME)->compiled)
                cgame = Create(VM_SLOT_CGAME, VMRUN_COMPILE);
            ASSERT_TRUE(game && game->compiled && cgame && cgame->compiled) << round;
            unwound = 0;
            freeFirst = c.freeFirst;
            EXPECT_EQ(DropOf([&] { VM_Call(game, 2, 0, depth, c.arg); }), "refused at the bottom") << round;
            EXPECT_EQ(unwound, c.unwound) << round << " " << c.arg;
            EXPECT_EQ(Com_ForeignDepth(), 0);
        }
        // Compiled again after the drops, a module runs as before.
        if (!VM_SlotAt(VM_SLOT_CGAME)->compiled)
            cgame = Create(VM_SLOT_CGAME, VMRUN_COMPILE);
        ASSERT_TRUE(cgame && cgame->compiled);
        EXPECT_EQ(VM_Call(cgame, 2, 0, 3, 5), 13) << round;
        VM_ForceUnloadOn();
        VM_FreeAllSlots();
        VM_ForceUnloadOff();
        Hunk_Clear();
    }
}

// A handler that calls the module again finds its own argument words
// unchanged afterwards, whatever the nested call's system calls passed; a
// drop raised in the nested call's handler unwinds through the outer
// handler's C++ frame, its destructors run, and leaves no foreign frame.
TEST_F(Compile, NestedSystemCallsKeepTheirWordsAndDropsRunDestructors) {
    const char *src = R"(
.proc main 32
  local 40
  load4
  const 0
  ne @inner
  local 44
  load4
  arg 8
  local 48
  load4
  arg 12
  .syscall 3
  leave 32
inner:
  const -1
  arg 8
  const -2
  arg 12
  const -3
  arg 16
  const -4
  arg 20
  local 44
  load4
  arg 24
  .syscall 4
  leave 32
.endp
)";
    int unwound = 0;
    Log().behaviour = [&unwound](int64_t *a) -> int64_t {
        if (a[0] == 4) {
            if (a[5] == 99)
                Com_RaiseError(ERROR_DROP, "refused inside the nested call");
            return a[1] + a[2] + a[3] + a[4] + a[5];
        }
        unwound_t guard{&unwound};
        int64_t inner = VM_Call(VM_SlotAt(VM_SLOT_GAME), 2, 1, (int)a[2]);
        return a[1] * 1000 + a[2] * 10 + a[3] + inner * 100000;
    };
    struct {
        int a0, a1;
        int64_t result;
    } cases[] = {{7, 5, -5 * 100000 + 7000 + 50}, {-3, 0, -10 * 100000 - 3000}};
    for (const auto &c : cases) {
        ExpectSame(src, {c.a0, c.a1}, "nested");
        for (int checks : {15, 0}) {
            outcome_t got = RunMode(src, VMRUN_COMPILE, checks, {c.a0, c.a1});
            EXPECT_EQ(got.result, c.result) << c.a0 << " checks " << checks;
            ASSERT_EQ(got.calls.size(), 2u);
            EXPECT_EQ(got.calls[1], (std::vector<int64_t>{4, -1, -2, -3, -4, c.a1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        }
    }
    for (int mode : {VMRUN_INTERPRET, VMRUN_COMPILE}) {
        unwound = 0;
        outcome_t got = RunMode(src, mode, 15, {1, 99});
        EXPECT_EQ(got.drop, "refused inside the nested call") << mode;
        EXPECT_EQ(unwound, 1) << mode;
        EXPECT_EQ(Com_ForeignDepth(), 0) << mode;
    }
}

// Handlers are C++ code: they run on a host stack aligned as the platform's
// calling convention asks, at any depth of procedure calls and for constant
// and computed call numbers. The handler looks at its own frame, before any
// frame of the test's that might realign the stack.
__attribute__((noinline)) int64_t AlignmentProbe(int64_t *a) {
    return ((uintptr_t)__builtin_frame_address(0) & 15) == 0 ? a[0] : 1000;
}

TEST_F(Compile, HandlersRunOnAnAlignedHostStack) {
    const char *src = R"(
.proc main 32
  local 44
  load4
  arg 8
  .call down
  local 48
  load4
  call
  add
  leave 32
.endp
.proc down 16
  local 24
  load4
  const 0
  gti @deeper
  .syscall 3
  leave 16
deeper:
  local 24
  load4
  const 1
  sub
  arg 8
  .call down
  leave 16
.endp
)";
    Write("vagame", src);
    for (int checks : {15, 0}) {
        Cvar_Store("vm_rtChecks", std::to_string(checks).c_str(), true);
        vmSlot_t *vm = VM_Create(VM_SLOT_GAME, AlignmentProbe, nullptr, VMRUN_COMPILE);
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(vm->compiled);
        for (int depth = 0; depth < 4; depth++)
            EXPECT_EQ(VM_Call(vm, 2, 0, depth, ~8), 3 + 8) << "depth " << depth << " checks " << checks;
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
}

TEST_F(Compile, CodeOutsideProceduresRunsInterpreted) {
    // A return from before the first procedure would leave the generated frames.
    vmaOptions_t raw;
    raw.strict = false;
    Write("vagame", "push\nleave 0\n.proc main 16\nconst 1\nleave 16\n.endp\n", raw);
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_EQ(vm, nullptr); // refused by the verifier: unexpected proc end
    Write("vagame", "const 5\nleave 0\n.proc main 16\nconst 1\nleave 16\n.endp\n", raw);
    vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    EXPECT_FALSE(vm->compiled);
    EXPECT_EQ(VM_Call(vm, 0, 0), 5);
}

// A conditional jump onto a jump (or call) whose constant target comes just before it brings its own
// target, left on the operand stack: the interpreter goes there, and so must the module. Compiled
// code would go to the constant, so such a module runs interpreted.
TEST_F(Compile, AJumpOntoAJumpsConstantRunsInterpreted) {
    // a0 > 0 arrives at the jump with @other below the compare's operands; otherwise @mine is pushed.
    const std::string head = "  local 44\n  load4\n  const 0\n  gti @j\n  pop\n";
    const std::string jump = "  const @other\n" + head + "  const @mine\nj:\n  jump\n";
    const std::string ends = "mine:\n  const 1\n  leave 32\nother:\n  const 2\n  leave 32\n";
    const std::string procs = ".proc one 16\nconst 1\nleave 16\n.endp\n.proc two 16\nconst 2\nleave 16\n.endp\n";
    std::string call = "  const @two\n" + head + "  const @one\nj:\n  call";
    struct {
        const char *what;
        std::string src;
    } cases[] = {
        {"a jump", ".proc main 32\n" + jump + ends + ".endp\n.data\nouts: .word @other\n"},
        {"a call", Main(call) + procs},
    };
    for (const auto &c : cases)
        for (int a0 : {-1, 1}) {
            SCOPED_TRACE(std::string(c.what) + ", a0 " + std::to_string(a0));
            Write("vagame", c.src);
            vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
            ASSERT_NE(vm, nullptr);
            EXPECT_FALSE(vm->compiled);
            EXPECT_EQ(VM_Call(vm, 1, 0, a0), a0 > 0 ? 2 : 1);
            VM_Free(vm);
        }
    // With the label on the constant, where compilers put it, the jump takes the constant.
    Write("vagame", ".proc main 32\n" + head.substr(0, head.find("  gti")) + "  gti @j\nj:\n  const @mine\n  jump\n" +
                        ends + ".endp\n");
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(vm->compiled);
    EXPECT_EQ(VM_Call(vm, 1, 0, 1), 1);
}

TEST_F(Compile, EndlessReentryIsStopped) {
    vmSlot_t *vm = Load(Main(".syscall 1"));
    ASSERT_NE(vm, nullptr);
    Log().behaviour = [vm](int64_t *) -> int64_t { return VM_Call(vm, 0, 0); };
    EXPECT_EQ(DropOf([&] { VM_Call(vm, 0, 0); }), "VM_Call: vagame nested too deeply");
}

std::string Repeat(const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += text;
    return out;
}

TEST_F(Compile, RunTimeChecksRaiseDrops) {
    struct {
        std::string src;
        int a0;
        int checks;
        const char *message;
    } cases[] = {
        {".proc main 32\n.call f\nleave 32\n.endp\n.proc f 256\n.call f\nleave 256\n.endp", 0, 0,
         "program tried to overflow program stack"},
        {Main("local 44\nload4\ncall"), 2, 0, "program tried to call code that is not a procedure entry"},
        {Main("local 44\nload4\ncall"), 5000, 0, "program tried to execute code outside VM"},
        {Main("local 44\nload4\njump\nconst 1\nconst 2\nadd"), 4, 0,
         "program tried to execute code at bad location inside VM"},
        {Main("local 44\nload4\njump\nconst 1\nconst 2\nadd"), -1, 0,
         "program tried to execute code at bad location inside VM"},
        {Main("local 44\nload4\njump\nconst 1\nconst 2\nadd"), 0, 0,
         "program tried to execute code at bad location inside VM"},
        {".proc main 32\n.call f\nleave 32\n.endp\n.proc f 16\n" + Repeat("const 1\n", 20) + ".call f\n" +
             Repeat("add\n", 20) + "leave 16\n.endp",
         0, 0, "program tried to overflow opcode stack"},
        {Main("local 44\nload4\nload4"), 0x40000, 15, "program tried to read out of data segment"},
        {Main("local 44\nload4\nconst 1\nstore4\nconst 0"), 0x40000, 15, "program tried to write out of data segment"},
    };
    for (auto &c : cases) {
        Cvar_Store("vm_rtChecks", std::to_string(c.checks).c_str(), true);
        Write("vagame", c.src);
        vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(vm->compiled);
        EXPECT_EQ(DropOf([&] { VM_Call(vm, 1, 0, c.a0); }), c.message);
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
    // With the data check off, the address is masked as in the interpreter.
    ExpectSame(Main("local 44\nload4\nconst 9\nstore4\nconst @w\nload4", ".data\nw: .word 1\n"), {0x40000});
}

// A recursion that keeps 20 words on the operand stack at each call: every
// depth up to past the overflow agrees with the interpreter, so the check
// at each entry refuses exactly where the interpreter does.
TEST_F(Compile, OperandStackOverflowAtTheInterpretersDepth) {
    const std::string src = ".proc main 32\nlocal 44\nload4\narg 8\n.call f\nleave 32\n.endp\n"
                            ".proc f 16\nlocal 24\nload4\nconst 0\ngti @deeper\nconst 0\nleave 16\ndeeper:\n" +
                            Repeat("const 1\n", 20) + "local 24\nload4\nconst 1\nsub\narg 8\n.call f\n" +
                            Repeat("add\n", 20) + "leave 16\n.endp\n";
    int deepest = -1;
    for (int n = 0; n <= 40; n++) {
        ExpectSame(src, {n}, ("depth " + std::to_string(n)).c_str());
        outcome_t got = RunMode(src, VMRUN_COMPILE, 15, {n});
        if (got.drop.empty()) {
            EXPECT_EQ(got.result, 20 * n);
            deepest = n;
        } else {
            EXPECT_EQ(got.drop, "program tried to overflow opcode stack") << n;
        }
    }
    EXPECT_GT(deepest, 10);
    EXPECT_LT(deepest, 40);
}

// Computed jumps to every instruction index and past both ends: a target
// (a label the data names, or a verified block start) of the jump's own
// procedure runs, any other is refused. Two jumps of main share their table;
// each jump sends a second round outside the code, so no target loops.
TEST_F(Compile, ComputedJumpsReachOnlyTargetsOfTheirOwnProcedure) {
    const std::string src = R"(
.proc main 32
  const @to
  local 44
  load4
  store4
  local 48
  load4
  const 0
  eq @second
  const @to
  load4
  const @to
  const -5
  store4
  jump
second:
  const @to
  load4
  const @to
  const -5
  store4
  jump
mine:
  const 25
  leave 32
.endp
.proc other 16
  local 24
  load4
  jump
elsewhere:
  const 30
  leave 16
.endp
.data
to: .word 0
targets: .word @mine, @elsewhere
)";
    vmaResult_t r;
    ASSERT_TRUE(VMA_Assemble(src, {}, &r)) << r.error;
    int count = (int)r.code.size();
    auto indexOf = [&](int32_t constant) {
        for (int i = 0; i < count; i++)
            if (r.code[i].op == OP_CONST && r.code[i].operand == constant)
                return i;
        return -1;
    };
    const int mine = indexOf(25), elsewhere = indexOf(30);
    ASSERT_GE(mine, 0);
    ASSERT_GE(elsewhere, 0);
    for (int path : {0, 1})
        for (int target = -2; target <= count + 1; target++) {
            std::string what = "path " + std::to_string(path) + " to " + std::to_string(target);
            ExpectSame(src, {target, path}, what.c_str());
            outcome_t got = RunMode(src, VMRUN_COMPILE, 15, {target, path});
            if (target == mine) {
                EXPECT_EQ(got.result, 25) << what << ": " << got.drop;
            } else if (target == elsewhere || target < 0 || target >= count) {
                EXPECT_TRUE(got.drop == "program tried to execute code at bad location inside VM" ||
                            got.drop == "program tried to execute code outside VM")
                    << what << ": " << got.drop;
            }
        }
}

// -- random verified programs ------------------------------------------------------------
// Expressions over a small set of locals and a masked buffer, forward branches,
// short loops with live values under them, system calls and procedure calls
// (which store into the buffer too); each program runs in a child with a time limit.
std::string RandomProgram(std::mt19937 &rng) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    auto local = [&] { return "local " + std::to_string(8 + 4 * pick(12)); };
    // A statement that leaves the operand stack as it found it.
    auto statement = [&]() -> std::string {
        std::string l = local() + "\n", v = local() + "\nload4\n";
        switch (pick(5)) {
        case 0: return l + v + "const " + std::to_string(pick(9) - 4) + "\nadd\nstore4\n";
        case 1: return v + "const 1020\nband\nconst @buf\nadd\n" + v + "store" + (pick(2) ? "4" : "1") + "\n";
        case 2: return l + v + "arg 8\n.syscall 2\nstore4\n";
        case 3: return l + v + "arg 8\n.call g\nstore4\n";
        default: return "local " + std::to_string(8 + pick(48)) + "\n" + v + "store1\n";
        }
    };
    std::string s = ".proc main 64\n";
    bool looped = false;
    int depth = 0, labels = 0;
    std::vector<int> open; // pending forward labels with their depth
    auto push = [&](const std::string &ins) {
        s += ins + "\n";
        depth++;
    };
    const char *binops[] = {"add", "sub", "muli", "mulu", "band", "bor", "bxor", "lsh", "rshi", "rshu",
                            "divi", "divu", "modi", "modu", "addf", "subf", "mulf", "divf"};
    const char *unops[] = {"negi", "bcom", "sex8", "sex16", "negf", "cvif", "cvfi"};
    const char *conds[] = {"eq", "ne", "lti", "lei", "gti", "gei", "ltu", "leu", "gtu", "geu",
                           "eqf", "nef", "ltf", "lef", "gtf", "gef"};
    int steps = 20 + pick(60);
    for (int i = 0; i < steps; i++) {
        int what = pick(11);
        if (depth < 2 || what < 3) {
            switch (pick(6)) {
            case 0: push("const " + std::to_string((int32_t)rng())); break;
            case 1: push("const " + std::to_string(pick(9) - 4)); break;
            case 2: push("local " + std::to_string(8 + 4 * pick(12)) + "\nload4"); depth -= 0; break;
            case 3: push("local " + std::to_string(8 + pick(48)) + (pick(2) ? "\nload1" : "\nload1\nsex8")); break;
            case 4:
                // a register value stored into a local, then the local read back
                s += "local " + std::to_string(8 + 4 * pick(12)) + "\nlocal " + std::to_string(8 + 4 * pick(12)) +
                     "\nload4\nconst " + std::to_string(pick(100)) + "\nadd\nstore4\n";
                push("local " + std::to_string(8 + 4 * pick(12)) + "\nload4");
                break;
            default: push("local 44\nload4"); break;
            }
        } else if (what < 6) {
            s += std::string(binops[pick(18)]) + "\n";
            depth--;
        } else if (what < 7) {
            s += std::string(unops[pick(7)]) + "\n";
        } else if (what < 8 && depth >= 1) {
            // store the top into a local or the buffer
            if (pick(2))
                s += "local " + std::to_string(8 + 4 * pick(12)) + "\n";
            else
                s += "const 1020\nband\n";
            if (s.back() == '\n' && s.find("band\n", s.size() - 5) != std::string::npos) {
                // the masked value becomes an address into buf: store a constant there
                s += "const @buf\nadd\nconst " + std::to_string(pick(1000)) + "\nstore4\n";
                depth--;
            } else {
                s += "const " + std::to_string((int32_t)rng()) + "\nstore4\n";
            }
        } else if (what < 9 && depth >= 2 && depth <= 20) {
            // forward conditional jump over a few pushes that are popped again
            std::string l = "L" + std::to_string(labels++);
            s += std::string(conds[pick(16)]) + " @" + l + "\n";
            depth -= 2;
            s += "const 7\nconst 9\nadd\npop\n";
            s += l + ":\n";
        } else if (what < 10 && depth <= 20) {
            push(pick(2) ? "local 48\nload4\narg 8\n.syscall 2" : local() + "\nload4\narg 8\n.call g");
        } else if (!looped && depth <= 16) {
            // A loop of one to three rounds: its label is reached by falling in and from its end.
            looped = pick(3) == 0;
            std::string l = "L" + std::to_string(labels++);
            s += "local 60\nconst " + std::to_string(1 + pick(3)) + "\nstore4\n" + l + ":\n";
            for (int n = 1 + pick(4); n > 0; n--)
                s += statement();
            if (pick(2)) {
                std::string skip = "L" + std::to_string(labels++);
                s += local() + "\nload4\nconst " + std::to_string(pick(100)) + "\nlti @" + skip + "\n" + statement() +
                     skip + ":\n";
            }
            s += "local 60\nlocal 60\nload4\nconst 1\nsub\nstore4\nlocal 60\nload4\nconst 0\ngti @" + l + "\n";
        }
    }
    while (depth > 1) {
        s += std::string(binops[pick(10)]) + "\n";
        depth--;
    }
    if (depth == 0)
        s += "const 3\n";
    s += "leave 64\n.endp\n";
    // Stores into the buffer through an address computed from its argument.
    s += ".proc g 16\nlocal 24\nload4\nconst 1020\nband\nconst @buf\nadd\nlocal 24\nload4\nconst 7\nadd\nstore4\n"
         "local 24\nload4\nconst 3\nmuli\nleave 16\n.endp\n";
    s += ".bss\nbuf: .space 1024\n";
    (void)open;
    return s;
}

TEST_F(Compile, RandomProgramsAgree) {
    std::mt19937 rng(12345);
    Log().behaviour = [](int64_t *a) -> int64_t { return a[0] ^ (a[1] * 7); };
    int failures = 0;
    for (int n = 0; n < 150; n++) {
        std::string src = RandomProgram(rng);
        int a0 = (int)rng(), a1 = (int)rng();
        int status = RunInChild(20, [&] { ExpectSame(src, {a0, a1}, "random"); });
        if (status != 0 && failures++ < 3)
            ADD_FAILURE() << "program " << n << " differs (status " << status << "):\n" << src;
    }
}

// What longer random runs found. An eqf after which a label wanted a word in another register: its
// je took the moves before it, and the jp that skips the je on unordered operands missed them.
// Register moves in a cycle. Operations on two NaNs: compiled and interpreted, the result keeps the
// first one's payload.
TEST_F(Compile, ProgramsLongerRandomRunsFound) {
    const std::string skippedMoves = R"(
.proc main 64
const 2
local 25
local 60
const 2
store4
L0:
local 8
local 8
load4
arg 8
.call g
store4
local 52
load4
const 54
lti @L1
local 52
local 20
const -3
add
store4
L1:
local 60
local 60
load4
const 1
sub
store4
local 60
load4
const 0
gti @L0
rshi
const 480275400
const 1020
add
geu @L2
const 7
const 9
add
pop
L2:
const -2
local 36
local 12
const 55
add
store4
local 8
eqf @L3
const 7
pop
L3:
local 36
load4
leave 64
.endp
.proc g 16
.endp
.bss
buf: .space 1024
)";
    for (int a : {5, -1067180499})
        ExpectSame(skippedMoves, {a, 7}, "moves the jp of an eqf skips");
    // A loop's back edge whose registers hold the head's words in a cycle: exchanged, not
    // moved one after another.
    const std::string cycle = R"(
.proc main 64
local 32
local 44
local 28
divu
L0:
local 8
local 44
arg 8
.syscall 2
lti @L1
local 36
const @buf
store1
L1:
local 60
local 60
load4
store4
local 60
load4
const 0
gti @L0
local 10
local 29
local 18
L2:
local 37
local 20
store1
local 44
local 44
store1
local 24
local 52
load4
const 4
add
store4
local 36
local 16
const -1
add
store4
local 60
local 60
load4
store4
local 60
load4
const 0
gti @L2
muli
local 36
load4
arg 8
.call g
.call g
local 18
local 16
store4
local 20
rshu
band
pop
rshu
add
local 47
mulf
add
pop
local 48
leave 64
.endp
.proc g 16
local 24
load4
const 1020
const 7
add
store4
.endp
.bss
buf: .space 1024
)";
    ExpectSame(cycle, {885411748, -1012963458}, "moves in a cycle");
    for (const char *op : {"addf", "subf", "mulf", "divf"})
        for (const char *operands : {"const 0\nconst 0\ndivf\nconst -3\n", "const -3\nconst 0\nconst 0\ndivf\n",
                                     "const -1\nconst -4\n", "local 44\nload4\nconst -2\n"})
            ExpectSame(std::string(".proc main 64\n") + operands + op + "\nleave 64\n.endp\n", {-4, 0}, op);
}

} // namespace
