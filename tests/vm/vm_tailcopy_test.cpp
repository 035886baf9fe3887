// Direct jumps compiled as a copy of the short block they reach: the same results, system calls, data
// bytes and drops as the interpreter, and the same drop texts and whole data segment as the jumps
// compiled as jumps.
#include "vm_fixture.h"
#include "vm_programs.h"

#include <random>

using namespace vmtest;

namespace {

struct outcome_t : vmRun_t {
    int copies = 0;
    int heads = 0; // copies that took a loop's head block in place of its back edge
};

class TailCopy : public VmTest {
  protected:
    outcome_t RunMode(const std::string &src, int mode, int checks, bool copies, std::vector<int> args) {
        VM_SetTailCopies(copies);
        int before = VM_TailCopyCount(), headsBefore = VM_HeadCopyCount();
        outcome_t out;
        static_cast<vmRun_t &>(out) = RunOnce(src, mode, checks, std::move(args));
        VM_SetTailCopies(true);
        EXPECT_EQ(out.compiled, mode == VMRUN_COMPILE);
        out.copies = VM_TailCopyCount() - before;
        out.heads = VM_HeadCopyCount() - headsBefore;
        return out;
    }
    // Interpreted, then compiled with and without copies, checks on and off, in both layouts. Every
    // compiled run drops with `drop` ("" for none); the interpreter drops where they do.
    void ExpectSame(const std::string &src, std::vector<int> args, const std::string &drop, const char *what,
                    int heads = 0) {
        SCOPED_TRACE(what);
        outcome_t ref = RunMode(src, VMRUN_INTERPRET, 15, false, args);
        EXPECT_EQ(ref.drop.empty(), drop.empty()) << ref.drop;
        for (vmCodeLayout_t layout : {VMLAYOUT_BRANCH_BLOCKS, VMLAYOUT_LOOP_LINES})
            for (int checks : {15, 0}) {
                SCOPED_TRACE(checks);
                VM_SetCodeLayout(layout);
                outcome_t plain = RunMode(src, VMRUN_COMPILE, checks, false, args);
                outcome_t got = RunMode(src, VMRUN_COMPILE, checks, true, args);
                VM_SetCodeLayout(VMLAYOUT_HOST);
                EXPECT_EQ(plain.copies, 0);
                EXPECT_GT(got.copies, 0) << "no jump was compiled as a copy";
                EXPECT_EQ(plain.heads, 0);
                EXPECT_EQ(got.heads, heads);
                EXPECT_EQ(got.drop, drop);
                EXPECT_EQ(plain.drop, drop);
                EXPECT_EQ(got.whole, plain.whole);
                EXPECT_EQ(got.calls, plain.calls);
                if (!drop.empty())
                    continue; // the interpreter's frames at a drop are its own
                EXPECT_EQ(got.result, ref.result);
                EXPECT_EQ(got.calls, ref.calls);
                EXPECT_EQ(got.data, ref.data);
            }
    }
};

// A three-way branch on a0 whose ways join: the join reads words some ways changed (one through a
// pointer the registers cannot see through), and is reached by falling through as well as by jumps.
const std::string kBranches = R"(
  local 20
  local 16
  store4
  local 16
  const 4
  store4
  local 44
  load4
  const 0
  gei @pos
  local 16
  load4
  const 3
  muli
  pop
  local 20
  load4
  const 9
  store4
  const @join
  jump
pos:
  local 44
  load4
  const 10
  lei @small
  local 16
  local 16
  load4
  const 5
  add
  store4
  const @join
  jump
small:
  local 16
  local 44
  load4
  store4
)";

// n rounds of a four-way switch through a table whose third entry is the join itself; each case
// jumps to the join, which steps the counter and jumps back to the test.
const std::string kSwitch = R"(
  local 8
  const 0
  store4
  local 12
  const 0
  store4
sw:
  local 8
  load4
  local 44
  load4
  gei @swdone
  local 8
  load4
  const 3
  band
  const 4
  muli
  const @cases
  add
  load4
  jump
s0:
  local 12
  local 12
  load4
  const 1
  add
  store4
  const @swnext
  jump
s1:
  local 12
  local 12
  load4
  const 3
  muli
  store4
  const @swnext
  jump
s3:
  local 12
  local 12
  load4
  const 1
  rshu
  store4
  const @swnext
  jump
swnext:
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @sw
  jump
swdone:
  local 12
  load4
)";
const std::string kCases = ".data\ncases: .word @s0, @s1, @swnext, @s3\n";

// Ways joining in a block that ends in a conditional jump, the instruction after it a label others
// jump to as well.
const std::string kCondJoin = R"(
  local 44
  load4
  const 1
  band
  const 0
  eq @even
  local 16
  local 44
  load4
  const 7
  add
  store4
  const @test
  jump
even:
  local 44
  load4
  const 100
  gti @low
  local 16
  const 50
  store4
  const @test
  jump
low:
  local 16
  local 44
  load4
  store4
  const @test
  jump
test:
  local 16
  load4
  const 60
  gti @big
small:
  local 16
  load4
  const 1000
  add
  leave 32
big:
  local 16
  load4
  const 60
  lti @small
  local 16
  load4
  negi
)";

// Ways joining in a block that runs through a label a jump enters at, and ends in a conditional
// jump whose next instruction a jump from one way reaches too.
const std::string kThroughLabel = R"(
  local 44
  load4
  const 0
  gei @pos
  local 16
  const 1
  store4
  const @join
  jump
pos:
  local 16
  const 2
  store4
  local 20
  local 44
  load4
  store4
  local 44
  load4
  const 50
  gti @after
  const @mid
  jump
join:
  local 20
  const 9
  store4
mid:
  local 16
  load4
  local 20
  load4
  add
  const 10
  gti @big
after:
  local 16
  load4
  const 100
  add
  leave 32
big:
  local 20
  load4
)";

// The same code in a procedure of frame 24, whose first argument is at local 32.
std::string ArgsAt32(std::string src) {
    for (size_t at; (at = src.find("local 44")) != std::string::npos;)
        src.replace(at, 8, "local 32");
    return src;
}

TEST_F(TailCopy, ResultsAgreeWithTheInterpreter) {
    struct {
        const char *what;
        std::string src;
        std::vector<int> a0s;
        int heads = 0;
    } cases[] = {
        {"a join from several places, and falling through",
         Main(kBranches + "join:\n  local 16\n  load4\n  local 20\n  load4\n  load4\n  add"), {-5, 3, 11}},
        {"a join a conditional jump reaches knowing a word the copied way changed",
         Main("local 16\nlocal 44\nload4\nstore4\nlocal 16\nload4\nconst 5\ngti @join\nlocal 16\nconst 77\n"
              "store4\nconst @join\njump\njoin:\nlocal 16\nload4\nconst 1000\nadd"),
         {3, 9}},
        {"a join stepping a switch back to its test", Main(kSwitch, kCases), {0, 1, 6, 13}},
        {"a join ending in a conditional jump", Main(kCondJoin), {3, 55, 54, 101, 200, -1}},
        {"a join running through a label into a conditional jump", Main(kThroughLabel), {-3, 4, 20, 60}},
        {"a join running through a loop's test into its back edge", Main(HalveTriple(44)), {0, 1, 2, 7, 27}, 1},
        {"a join that returns from inside a procedure",
         Main("local 44\nload4\narg 8\n.call f",
              ".proc f 24\n" + ArgsAt32(kBranches) + "join:\n  local 16\n  load4\n  local 20\n  load4\n  load4\n  sub\n"
                                           "  leave 24\n.endp\n"),
         {-2, 4, 20}},
    };
    for (const auto &c : cases)
        for (int a0 : c.a0s)
            ExpectSame(c.src, {a0}, "", c.what, c.heads);
}

// i in frame word 8 from a0, s in word 12 from 0.
const std::string kFromA0 = "local 8\nlocal 44\nload4\nstore4\nlocal 12\nconst 0\nstore4\n";

// Rounds of i from a0 by 1 below 20, adding 3 to s on even i; on odd i, i to s, or 100 when s is over
// 50 already. Both ways to the step jump to it: the even way's copy goes on to the head's test, whose
// jump goes past the next instruction; the other way's falls into the odd way it jumps over.
const std::string kTwoWaysBack = kFromA0 + R"(
  const @lt
  jump
lh:
  local 8
  load4
  const 1
  band
  const 0
  ne @lodd
  local 12
  local 12
  load4
  const 3
  add
  store4
  const @lstep
  jump
lmid:
  local 12
  local 12
  load4
  const 100
  add
  store4
  const @lstep
  jump
lodd:
  local 12
  load4
  const 50
  gti @lmid
  local 12
  local 12
  load4
  local 8
  load4
  add
  store4
lstep:
  local 8
  local 8
  load4
  const 1
  add
  store4
lt:
  local 8
  load4
  const 20
  lti @lh
  local 12
  load4
)";

// i from a0 by 5 while below 40, its head's test leaving the loop: s ^= i where i & 3, else s += 7.
const std::string kHeadLeaves = kFromA0 + R"(
bh:
  local 8
  load4
  const 40
  gei @bout
  local 8
  load4
  const 3
  band
  const 0
  eq @bz
  local 12
  local 12
  load4
  local 8
  load4
  bxor
  store4
  const @bstep
  jump
bz:
  local 12
  local 12
  load4
  const 7
  add
  store4
bstep:
  local 8
  local 8
  load4
  const 5
  add
  store4
  local 8
  load4
  const 1000
  lti @bh
bout:
  local 12
  load4
)";

// A copy of a block ending in a loop's back edge takes the loop's head block in place of the edge,
// which then leaves the loop on the opposite condition; the head block's jump goes where it went,
// or the copy falls into the code it jumps to. Results, data and drops stay the interpreter's.
TEST_F(TailCopy, ALoopsHeadBlockCopiedOntoAWayBackAgrees) {
    struct {
        const char *what;
        std::string src;
        std::vector<int> a0s;
        int heads;
    } cases[] = {
        {"the halving way of the halving and tripling steps", Main(HalveTriple(44)), {1, 2, 27}, 1},
        {"two ways back, one falling into the code it jumps over", Main(kTwoWaysBack), {-9, 0, 7, 19, 20, 25}, 2},
        {"a head whose test leaves the loop", Main(kHeadLeaves), {-30, 0, 3, 39, 40, 41}, 1},
    };
    for (const auto &c : cases)
        for (int a0 : c.a0s)
            ExpectSame(c.src, {a0}, "", c.what, c.heads);
    // With the copies of head blocks off, the same copies as with them, none taking a head block.
    VM_SetHeadCopies(false);
    outcome_t off = RunMode(Main(kTwoWaysBack), VMRUN_COMPILE, 15, true, {0});
    VM_SetHeadCopies(true);
    outcome_t on = RunMode(Main(kTwoWaysBack), VMRUN_COMPILE, 15, true, {0});
    EXPECT_EQ(off.heads, 0);
    EXPECT_EQ(off.copies, on.copies);
    EXPECT_EQ(off.result, on.result);
    EXPECT_EQ(off.whole, on.whole);
}

// The head block reads through a pointer that the way jumping back moves a1 further: in the second
// round, run in the copy, the read leaves the data; the check refuses it there as it does in the loop's
// own code.
TEST_F(TailCopy, AFaultInACopiedHeadBlockRaisesTheSameDrop) {
    const std::string src = Main(R"(
  local 8
  const @words
  store4
fh:
  local 8
  load4
  load4
  const 0
  eq @fz
  local 12
  const 1
  store4
  local 8
  local 8
  load4
  local 48
  load4
  add
  store4
  const @fstep
  jump
fz:
  local 12
  const 0
  store4
fstep:
  local 12
  load4
  const 0
  ne @fh
  local 8
  load4
)", ".data\nwords: .word 5, 6, 0, 8\n");
    // A step of 4 ends on the third word's zero; one past the data is refused with the check.
    ExpectSame(src, {0, 4}, "", "a step inside the data", 1);
    for (int checks : {15, 0}) {
        SCOPED_TRACE(checks);
        outcome_t plain = RunMode(src, VMRUN_COMPILE, checks, false, {0, 0x7FFFFFF0});
        outcome_t got = RunMode(src, VMRUN_COMPILE, checks, true, {0, 0x7FFFFFF0});
        EXPECT_EQ(got.heads, 1);
        EXPECT_EQ(got.drop, checks ? "program tried to read out of data segment" : "");
        EXPECT_EQ(plain.drop, got.drop);
        EXPECT_EQ(got.whole, plain.whole);
        if (!checks) {
            outcome_t ref = RunMode(src, VMRUN_INTERPRET, 0, false, {0, 0x7FFFFFF0});
            EXPECT_EQ(got.result, ref.result);
            EXPECT_EQ(got.data, ref.data);
        }
    }
}

// Random loops of the shape whose copies take the loop's head block: a head block ending in a test
// on integers, two or three ways on that join at a step block running into the loop's back edge,
// each jumping there or falling into it. The ways change frame words the loop may keep in
// registers, write the data, and read through a pointer a way moves a1 further, past the data for
// some. The head's test goes to a way, the step or out of the loop.
std::string RandomWaysBack(std::mt19937 &rng) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const char *conds[] = {"eq", "ne", "lti", "lei", "gti", "gei", "ltu", "leu", "gtu", "geu"};
    const char *ops[] = {"add", "sub", "bxor", "band", "bor", "mulu"};
    auto word = [&] { return std::string(pick(2) ? "local 12\n" : "local 16\n"); };
    auto value = [&]() -> std::string {
        switch (pick(5)) {
        case 0: return "const " + std::to_string(pick(200) - 100) + "\n";
        case 1: return "local 8\nload4\n";
        case 2: return "local 20\nload4\nload4\n";
        default: return word() + "load4\n";
        }
    };
    auto op = [&]() -> std::string {
        std::string w = word();
        switch (pick(6)) {
        case 0: return w + w + "load4\nconst 2\ndivu\nstore4\n";
        case 1: return "local 20\nlocal 20\nload4\nlocal 48\nload4\nadd\nstore4\n";
        case 2: return "local 8\nload4\nconst 31\nband\nconst 2\nlsh\nconst @buf\nadd\n" + value() + "store4\n";
        default: return w + value() + value() + ops[pick(6)] + "\nstore4\n";
        }
    };
    auto block = [&] {
        std::string b;
        for (int n = pick(3); n > 0; n--)
            b += op();
        return b;
    };
    bool third = pick(2);
    const char *targets[] = {"wb", "ws", "wout", third ? "wm" : "wb"};
    std::string src = "local 8\nlocal 44\nload4\nstore4\nlocal 12\nconst 0\nstore4\nlocal 16\nconst 7\nstore4\n"
                      "local 20\nconst @buf\nstore4\n";
    src += pick(2) ? "const @wt\njump\n" : "";
    src += "wh:\n" + (pick(3) ? std::string() : op()) + value() + value() + conds[pick(10)] + " @" +
           targets[pick(4)] + "\n";
    src += block() + "const @ws\njump\n";
    if (third)
        src += "wm:\n" + block() + "const @ws\njump\n";
    src += "wb:\n" + block();
    src += "ws:\nlocal 8\nlocal 8\nload4\nconst " + std::to_string(1 + pick(4)) + "\nadd\nstore4\n";
    src += "wt:\nlocal 8\nload4\nconst " + std::to_string(pick(60)) + "\n" + (pick(4) ? "lti" : "ltu") + " @wh\n";
    src += "wout:\nlocal 12\nload4\nlocal 16\nload4\nadd\nlocal 20\nload4\nadd";
    return Main(src, ".data\nbuf: .word 3, -1, 0, 9\n.bss\n.space 124\n");
}

TEST_F(TailCopy, RandomLoopsWithWaysBackAgree) {
    std::mt19937 rng(1226);
    const int steps[] = {0, 4, -4, 1, 8, 0x7FFFFFF0};
    int heads = 0;
    for (int n = 0; n < 150; n++) {
        std::string src = RandomWaysBack(rng);
        std::vector<int> args = {(int)(rng() % 80) - 40, steps[rng() % 6]};
        SCOPED_TRACE(src + "a0 " + std::to_string(args[0]) + ", a1 " + std::to_string(args[1]));
        outcome_t ref = RunMode(src, VMRUN_INTERPRET, 15, false, args);
        VM_SetCodeLayout(n % 2 ? VMLAYOUT_BRANCH_BLOCKS : VMLAYOUT_LOOP_LINES);
        for (int checks : {15, 0}) {
            SCOPED_TRACE(checks);
            outcome_t plain = RunMode(src, VMRUN_COMPILE, checks, false, args);
            outcome_t got = RunMode(src, VMRUN_COMPILE, checks, true, args);
            heads += got.heads;
            EXPECT_EQ(got.drop, plain.drop);
            EXPECT_EQ(got.whole, plain.whole);
            EXPECT_EQ(got.result, plain.result);
            if (!got.drop.empty())
                continue;
            EXPECT_EQ(got.result, ref.result);
            EXPECT_EQ(got.data, ref.data);
        }
        VM_SetCodeLayout(VMLAYOUT_HOST);
    }
    EXPECT_GT(heads, 60);
}

// Faults inside a copied block raise the drop the block raises when jumped to: a computed jump to no
// target, and, with the data check, a read and a write the interpreter masks.
TEST_F(TailCopy, FaultsInsideACopyRaiseTheSameDrops) {
    // Each join ends in a jump, the next instruction a target of the table at "outs".
    const std::string tail = "join:\n  local 16\n  load4\n  local 48\n  load4\n";
    const std::string out = "  const @out\n  jump\nout:\n";
    struct {
        const char *what;
        std::string body;
        int a1;
        const char *drop;
    } cases[] = {
        {"a computed jump to no target", tail + "  add\n  pop\n  local 48\n  load4\n  jump\nout:\n  const 0\n", 8,
         "program tried to execute code at bad location inside VM"},
        {"a read outside the data", tail + "  load4\n  add\n" + out, 0x7FFFFFF0,
         "program tried to read out of data segment"},
        {"a write outside the data", tail + "  local 16\n  load4\n  store4\n" + out, 0x7FFFFFF0,
         "program tried to write out of data segment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string src = Main(kBranches + c.body, ".data\nouts: .word @out\n");
        for (int a0 : {-4, 2, 12}) {
            if (std::string(c.drop).find("data segment") == std::string::npos) {
                ExpectSame(src, {a0, c.a1}, c.drop, c.what);
                continue;
            }
            // The interpreter masks these addresses; compiled code with the check refuses them.
            outcome_t plain = RunMode(src, VMRUN_COMPILE, 15, false, {a0, c.a1});
            outcome_t got = RunMode(src, VMRUN_COMPILE, 15, true, {a0, c.a1});
            EXPECT_GT(got.copies, 0);
            EXPECT_EQ(got.drop, c.drop);
            EXPECT_EQ(plain.drop, got.drop);
            EXPECT_EQ(got.whole, plain.whole);
        }
    }
}

} // namespace
