// Where the compiler pads generated code: both layouts run every program as the interpreter does, and each
// puts loop heads and branches where it says, whatever the code before them; what a loop's body reads.
#include "vm_fixture.h"
#include "vm_programs.h"

#include <sstream>

using namespace vmtest;

namespace {

constexpr vmCodeLayout_t kLayouts[] = {VMLAYOUT_BRANCH_BLOCKS, VMLAYOUT_LOOP_LINES};

// n stores of a frame word, 7 bytes of code each: moves what follows by n * 7.
std::string Filler(int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += "local 16\nconst " + std::to_string(i) + "\nstore4\n";
    return s;
}

// The code of each instruction as the "vmdump" listing shows it: its offset in the mapping and its bytes.
struct placed_t {
    int at = -1;
    std::vector<int> bytes;
};
std::vector<placed_t> ParseDump(const std::string &dump, int count) {
    std::vector<placed_t> out((size_t)count);
    std::istringstream in(dump);
    int at = 0, current = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("procedure ", 0) == 0) {
            at = (int)strtol(line.c_str() + line.find("code ") + 5, nullptr, 16);
            continue;
        }
        if (line.rfind("out-of-line", 0) == 0)
            break;
        if (line.size() < 28)
            continue;
        if (line.find_first_not_of(' ') < 28) {
            current = atoi(line.c_str());
            if (current >= 0 && current < count)
                out[(size_t)current].at = at;
        }
        std::istringstream bytes(line.substr(28));
        for (std::string b; bytes >> b; at++)
            if (current >= 0 && current < count)
                out[(size_t)current].bytes.push_back((int)strtol(b.c_str(), nullptr, 16));
    }
    return out;
}

class Layout : public VmTest {
  protected:
    void TearDown() override {
        VM_SetCodeLayout(VMLAYOUT_HOST);
        VmTest::TearDown();
    }
    struct run_t {
        int64_t result = 0;
        std::string drop;
        std::vector<uint8_t> data;
        std::string dump;
    };
    run_t Run(const std::string &src, int mode, vmCodeLayout_t layout, int checks, int arg) {
        Cvar_Store("vm_rtChecks", std::to_string(checks).c_str(), true);
        VM_SetCodeLayout(layout);
        Write("vagame", src);
        vmSlot_t *vm = Create(VM_SLOT_GAME, mode);
        run_t out;
        EXPECT_NE(vm, nullptr) << src;
        if (!vm)
            return out;
        EXPECT_EQ(vm->compiled != 0, mode == VMRUN_COMPILE) << src;
        out.drop = DropOf([&] { out.result = VM_Call(vm, 0, arg); });
        out.data.assign(vm->dataBase, vm->dataBase + vm->exactDataLength);
        if (vm->compiled) {
            capture_t cap;
            cap.Start();
            VM_DumpCompiled(vm, -1);
            out.dump = cap.Stop();
        }
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
        Hunk_Clear();
        return out;
    }
};

// A loop after n filler stores, with as many again before its test: its head is instruction 3n + 4,
// the test's jump 6n + 8.
std::string LoopAfter(int n) {
    return ".proc main 32\n" + Filler(n) +
           "local 8\nconst 0\nstore4\n"
           "top:\n" + Filler(n) + "local 8\nload4\nlocal 40\nload4\ngei @out\n"
           "local 12\nlocal 12\nload4\nlocal 8\nload4\nadd\nstore4\n"
           "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nconst @top\njump\n"
           "out:\nlocal 12\nload4\nleave 32\n.endp\n";
}

TEST_F(Layout, LoopHeadsAndBranchesSitWhereTheLayoutPutsThem) {
    Cvar_Assign("developer", "1");
    for (vmCodeLayout_t layout : kLayouts) {
        int align = layout == VMLAYOUT_LOOP_LINES ? 64 : 16;
        for (int n = 0; n < 12; n++) {
            std::string what = "layout " + std::to_string(layout) + ", filler " + std::to_string(n);
            std::string src = LoopAfter(n);
            run_t run = Run(src, VMRUN_COMPILE, layout, 0, 10);
            EXPECT_EQ(run.result, 45) << what;
            std::vector<placed_t> code = ParseDump(run.dump, 6 * n + 30);
            const placed_t &head = code[(size_t)(3 * n + 4)];
            ASSERT_GE(head.at, 0) << what << "\n" << run.dump;
            EXPECT_EQ(head.at % align, 0) << what << "\n" << run.dump;
            // The loop's test ends in its jcc, short or long; with branches kept in blocks that
            // neither crosses nor ends on a 32-byte boundary.
            const std::vector<int> &b = code[(size_t)(6 * n + 8)].bytes;
            ASSERT_GE(b.size(), 2u) << what << "\n" << run.dump;
            size_t len = b.size() >= 6 && b[b.size() - 6] == 0x0F && (b[b.size() - 5] & 0xF0) == 0x80 ? 6 : 2;
            if (len == 2) {
                EXPECT_EQ(b[b.size() - 2] & 0xF0, 0x70) << what << "\n" << run.dump;
            }
            int end = code[(size_t)(6 * n + 8)].at + (int)b.size();
            if (layout == VMLAYOUT_BRANCH_BLOCKS) {
                EXPECT_EQ((end - (int)len) >> 5, (end - 1) >> 5) << what << "\n" << run.dump;
                EXPECT_NE(end & 31, 0) << what << "\n" << run.dump;
            }
        }
    }
}

// The instruction a label names in a one-procedure source: instruction lines before it, the
// procedure's ENTER first.
int IndexOf(const std::string &src, const std::string &label) {
    std::istringstream in(src);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == label + ":")
            return n;
        bool instruction = !line.empty() && line.back() != ':' && (line[0] != '.' || line.rfind(".proc", 0) == 0);
        n += instruction;
    }
    return -1;
}

// Whether code loads the frame word at disp: mov r32, [rbp + disp8] (a REX prefix before it or not).
bool LoadsFrameWord(const std::vector<int> &b, int disp) {
    for (size_t i = 0; i + 2 < b.size(); i++)
        if (b[i] == 0x8B && (b[i + 1] & 0xC7) == 0x45 && b[i + 2] == disp)
            return true;
    return false;
}

// Register-to-register moves in code: mov r32, r32 (a REX prefix before it or not).
int RegisterMoves(const std::vector<int> &b) {
    int n = 0;
    for (size_t i = 0; i + 1 < b.size(); i++)
        n += (b[i] == 0x89 || b[i] == 0x8B) && b[i + 1] >= 0xC0;
    return n;
}

// A loop whose two ways join before a running count, tested at the bottom: the registers the back edge
// holds are what the head keeps, so the count stays in its register round after round and its word is
// only stored. The back edge keeps the sequence's value in one register, not in a copy per register.
TEST_F(Layout, ALoopKeepsWhatItsBackEdgeHolds) {
    Cvar_Assign("developer", "1");
    const std::string src = Main(HalveTriple(40));
    int head = IndexOf(src, "cx"), backEdge = IndexOf(src, "cxt") + 3;
    ASSERT_GT(head, 0);
    for (int checks : {0, 15})
        for (auto [n, steps] : {std::pair{1, 0}, {3, 8}, {10, 67}}) {
            std::string what = "checks " + std::to_string(checks) + ", n " + std::to_string(n);
            run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, n);
            EXPECT_EQ(run.result, steps) << what;
            std::vector<placed_t> code = ParseDump(run.dump, backEdge + 1);
            for (int k = head; k <= backEdge; k++)
                EXPECT_FALSE(LoadsFrameWord(code[(size_t)k].bytes, 16)) << what << ", instruction " << k << "\n"
                                                                         << run.dump;
            EXPECT_LE(RegisterMoves(code[(size_t)backEdge].bytes), 1) << what << "\n" << run.dump;
        }
}

// The bits of the command (local 40) reversed one at a time into local 20: the loop bl..bt, tested at
// its bottom, of words 20, 16 and 24.
const std::string kBitsReversed = "local 20\nconst 0\nstore4\nlocal 16\nlocal 40\nload4\nstore4\n"
                                  "local 24\nconst 0\nstore4\nconst @bt\njump\n"
                                  "bl:\nlocal 20\nlocal 20\nload4\nconst 1\nlsh\nlocal 16\nload4\nconst 1\nband\n"
                                  "bor\nstore4\nlocal 16\nlocal 16\nload4\nconst 1\nrshu\nstore4\n"
                                  "local 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
                                  "bt:\nlocal 24\nload4\nconst 32\nlti @bl\nlocal 20\nload4";

// Stores of frame words: mov [rbp + disp8], r32 (a REX prefix before it or not).
int FrameStores(const std::vector<int> &b) {
    int n = 0;
    for (size_t i = 0; i + 1 < b.size(); i++)
        n += b[i] == 0x89 && (b[i + 1] & 0xC7) == 0x45;
    return n;
}

// Loops that keep the words they store in registers: bits reversed (three words) and the halving and
// tripling steps (two words, the sequence's value stored on either way through a branch). No
// instruction of the rounds stores a frame word; past the back edge, on the way out, each word is
// stored once. (No block is copied into a jump here, so that every way out is the back edge's.)
TEST_F(Layout, ALoopStoresItsWordsOnlyOnTheWayOut) {
    Cvar_Assign("developer", "1");
    VM_SetTailCopies(false);
    const std::string bits = Main(kBitsReversed);
    const std::string steps = Main(HalveTriple(40));
    struct {
        const std::string &src;
        int head, backEdge, words;
    } loops[] = {{bits, IndexOf(bits, "bl"), IndexOf(bits, "bt") + 3, 3},
                 {steps, IndexOf(steps, "cx"), IndexOf(steps, "cxt") + 3, 2}};
    for (const auto &l : loops)
        for (int checks : {0, 15})
            for (int n : {1, 10}) {
                std::string what = "checks " + std::to_string(checks) + ", n " + std::to_string(n);
                run_t want = Run(l.src, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, n);
                run_t run = Run(l.src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, n);
                EXPECT_EQ(run.result, want.result) << what;
                std::vector<placed_t> code = ParseDump(run.dump, l.backEdge + 1);
                int inside = 0;
                for (int k = l.head; k < l.backEdge; k++)
                    inside += FrameStores(code[(size_t)k].bytes);
                EXPECT_EQ(inside, 0) << what << "\n" << run.dump;
                EXPECT_EQ(FrameStores(code[(size_t)l.backEdge].bytes), l.words) << what << "\n" << run.dump;
            }
    VM_SetTailCopies(true);
}

// Where the conditional jump that ends code placed at `at` goes: short or long; -1 for none.
int EndingJccTarget(const placed_t &code) {
    const std::vector<int> &b = code.bytes;
    int n = (int)b.size(), end = code.at + n;
    if (n >= 6 && b[n - 6] == 0x0F && (b[n - 5] & 0xF0) == 0x80)
        return end + (int32_t)((uint32_t)b[n - 4] | (uint32_t)b[n - 3] << 8 | (uint32_t)b[n - 2] << 16 |
                               (uint32_t)b[n - 1] << 24);
    if (n >= 2 && (b[n - 2] & 0xF0) == 0x70)
        return end + (int8_t)b[n - 1];
    return -1;
}

// The halving way of the halving and tripling steps jumps to the step count and the loop's test,
// its copy in the jump's place. That copy goes on with the loop head's test of the low bit, so the
// test after a halving and the test after a tripling are two branches: the copy leaves the loop on
// the opposite condition, tests the low bit, jumps back to the halving on an even value and falls
// into the tripling, the code right after it.
TEST_F(Layout, TheHalvingWayTestsTheLowBitItself) {
    Cvar_Assign("developer", "1");
    const std::string steps = Main(HalveTriple(40));
    int head = IndexOf(steps, "cx"), odd = IndexOf(steps, "codd");
    for (int checks : {0, 15})
        for (bool heads : {true, false}) {
            std::string what = "checks " + std::to_string(checks) + (heads ? "" : ", no head copies");
            VM_SetHeadCopies(heads);
            run_t want = Run(steps, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, 30);
            run_t run = Run(steps, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, 30);
            VM_SetHeadCopies(true);
            EXPECT_EQ(run.result, want.result) << what;
            std::vector<placed_t> code = ParseDump(run.dump, odd + 1);
            const placed_t &jump = code[(size_t)odd - 1];
            ASSERT_GE(jump.at, 0) << what << "\n" << run.dump;
            EXPECT_EQ(code[(size_t)odd].at, jump.at + (int)jump.bytes.size()) << what;
            // The halving starts right after the head's test, six instructions on.
            int target = EndingJccTarget(jump);
            if (heads)
                EXPECT_EQ(target, code[(size_t)head + 6].at) << what << "\n" << run.dump;
            else
                EXPECT_NE(target, code[(size_t)head + 6].at) << what << "\n" << run.dump;
        }
}

// `c >= 'A' && c <= 'Z'`: two jumps to one label, below the low end and above the high one, become
// one unsigned compare of c - 'A' and one branch, ja to the label; the second compare leaves no code.
TEST_F(Layout, ARangeTestIsOneBranch) {
    Cvar_Assign("developer", "1");
    const std::string src = Main("local 8\nlocal 40\nload4\nstore4\nlocal 8\nload4\nconst 65\nlti @out\n"
                                 "local 8\nload4\nconst 90\ngti @out\nconst 1\nleave 32\nout:\nconst 2");
    int out = IndexOf(src, "out"), low = out - 7, high = out - 3;
    for (int checks : {0, 15})
        for (int c : {64, 65, 77, 90, 91}) {
            std::string what = "checks " + std::to_string(checks) + ", c " + std::to_string(c);
            run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, c);
            EXPECT_EQ(run.result, c >= 65 && c <= 90 ? 1 : 2) << what;
            std::vector<placed_t> code = ParseDump(run.dump, out + 1);
            const std::vector<int> &b = code[(size_t)low].bytes;
            ASSERT_GE(b.size(), 6u) << what << "\n" << run.dump;
            bool ja = (b[b.size() - 6] == 0x0F && b[b.size() - 5] == 0x87) || b[b.size() - 2] == 0x77;
            EXPECT_TRUE(ja) << what << "\n" << run.dump;
            EXPECT_EQ(EndingJccTarget(code[(size_t)low]), code[(size_t)out].at) << what << "\n" << run.dump;
            for (int q = low + 1; q <= high; q++)
                EXPECT_TRUE(code[(size_t)q].bytes.empty()) << what << ", instruction " << q << "\n" << run.dump;
        }
}

// A word copied out byte by byte up to white space, both counters kept in registers: at the loop's
// test the counter sits elsewhere than where the body wants it, and the register the body wants it
// in holds the byte just compared. That byte is spent by the compare, so the move goes before the
// back edge, which jumps straight to the body, not through moves out of line.
TEST_F(Layout, ABackEdgeMovesBeforeItsJump) {
    Cvar_Assign("developer", "1");
    const std::string src = Main("local 20\nconst @text\nstore4\nlocal 24\nconst 0\nstore4\nconst @ct\njump\n"
                                 "c:\nconst @token\nlocal 24\nload4\nconst 63\nband\nadd\nlocal 20\nload4\nload1\n"
                                 "store1\nlocal 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
                                 "local 20\nlocal 20\nload4\nconst 1\nadd\nstore4\n"
                                 "ct:\nlocal 20\nload4\nload1\nconst 32\ngtu @c\nlocal 24\nload4",
                                 ".lit\ntext: .string \"seta r_mode 3\"\n.bss\ntoken: .space 64\n");
    int body = IndexOf(src, "c"), edge = IndexOf(src, "ct") + 4;
    for (int checks : {0, 15}) {
        run_t want = Run(src, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, 0);
        run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, 0);
        EXPECT_EQ(run.result, 4) << checks;
        EXPECT_EQ(run.data, want.data) << checks;
        std::vector<placed_t> code = ParseDump(run.dump, edge + 1);
        // The edge's code: the compare, the move, ja, then the words written back on the way out.
        const placed_t &at = code[(size_t)edge];
        placed_t jump = at;
        for (size_t i = 0; i + 1 < at.bytes.size(); i++)
            if (at.bytes[i] == 0x77 || (at.bytes[i] == 0x0F && at.bytes[i + 1] == 0x87)) {
                jump.bytes.resize(i + (at.bytes[i] == 0x77 ? 2 : 6));
                break;
            }
        EXPECT_EQ(EndingJccTarget(jump), code[(size_t)body].at) << checks << "\n" << run.dump;
        // The byte the test read through the pointer is still in its register: the body stores it
        // without reading it again.
        EXPECT_TRUE(code[(size_t)body + 8].bytes.empty()) << checks << "\n" << run.dump;
    }
}

// A comparison of two strings, its loop's head first, called from a loop: its copy there starts the
// loop from the registers the call's arguments were in, without reading back the words just stored.
TEST_F(Layout, ACopiedLoopStartsFromTheCallsRegisters) {
    Cvar_Assign("developer", "1");
    const std::string src =
        ".proc main 32\nlocal 16\nconst @s1\nstore4\nlocal 20\nconst @s2\nstore4\nlocal 24\nconst 0\nstore4\n"
        "local 28\nconst 0\nstore4\nconst @mt\njump\n"
        "mb:\nlocal 28\nlocal 28\nload4\nlocal 16\nload4\narg 8\nlocal 20\nload4\narg 12\nconst @cmp\ncall\nadd\n"
        "store4\nlocal 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
        "mt:\nlocal 24\nload4\nconst 3\nlti @mb\nlocal 28\nload4\nleave 32\n.endp\n"
        ".proc cmp 16\n"
        "l:\nlocal 8\nlocal 24\nload4\nload1\nstore4\nlocal 24\nlocal 24\nload4\nconst 1\nadd\nstore4\n"
        "local 12\nlocal 28\nload4\nload1\nstore4\nlocal 28\nlocal 28\nload4\nconst 1\nadd\nstore4\n"
        "local 8\nload4\nlocal 12\nload4\nne @d\nlocal 8\nload4\nconst 0\nne @l\nconst 0\nleave 16\n"
        "d:\nconst 1\nleave 16\n.endp\n"
        ".lit\ns1: .string \"arena\"\ns2: .string \"arenb\"\n";
    int loop = IndexOf(src, "l");
    for (int checks : {0, 15}) {
        run_t want = Run(src, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, 0);
        int before = VM_InlinedCallCount();
        run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, 0);
        EXPECT_EQ(VM_InlinedCallCount() - before, 1) << checks;
        EXPECT_EQ(run.result, 3) << checks;
        EXPECT_EQ(run.data, want.data) << checks;
        std::vector<placed_t> code = ParseDump(run.dump, loop);
        for (int q = 0; q + 1 < loop; q++)
            EXPECT_FALSE(LoadsFrameWord(code[(size_t)q].bytes, 8) || LoadsFrameWord(code[(size_t)q].bytes, 12))
                << checks << ", instruction " << q << "\n" << run.dump;
    }
}

// Fields of a 12-byte record { int x, y; short w; char c; } through the pointer in frame word 20:
// p->x += p->y + p->c; p->y ^= p->x >> 3; p->w += p->c.
const std::string kRecordFields =
    // p->x += p->y + p->c
    "local 20\nload4\nlocal 20\nload4\nload4\nlocal 20\nload4\nconst 4\nadd\nload4\n"
    "local 20\nload4\nconst 10\nadd\nload1\nsex8\nadd\nadd\nstore4\n"
    // p->y ^= p->x >> 3
    "local 20\nload4\nconst 4\nadd\nlocal 20\nload4\nconst 4\nadd\nload4\n"
    "local 20\nload4\nload4\nconst 3\nrshi\nbxor\nstore4\n"
    // p->w += p->c
    "local 20\nload4\nconst 8\nadd\nlocal 20\nload4\nconst 8\nadd\nload2\nsex16\n"
    "local 20\nload4\nconst 10\nadd\nload1\nsex8\nadd\nstore2\n";

// A loop over 12-byte records through a pointer in a frame word: words, a half word and a signed byte
// read and written through it. The pointer stays in its register through the loads and stores that
// take it as their address, so the body stores its word once and never loads it.
TEST_F(Layout, APointerStaysInItsRegisterThroughItsAccesses) {
    Cvar_Assign("developer", "1");
    const std::string src = Main(
        "local 12\nconst 0\nstore4\nlocal 16\nconst 0\nstore4\nconst @rt\njump\n"
        "rl:\nlocal 20\nlocal 16\nload4\nconst 3\nband\nconst 12\nmuli\nconst @recs\nadd\nstore4\n" +
        kRecordFields +
        // s += p->x + p->w
        "local 12\nlocal 12\nload4\nlocal 20\nload4\nload4\nlocal 20\nload4\nconst 8\nadd\nload2\nsex16\n"
        "add\nadd\nstore4\n"
        "local 16\nlocal 16\nload4\nconst 1\nadd\nstore4\n"
        "rt:\nlocal 16\nload4\nlocal 40\nload4\nlti @rl\nlocal 12\nload4",
        ".data\nrecs: .word 1, 2, 0x80f00100, 3, -4, 0x7f7fff00, 5, 6, 0x00fe8000, -7, 8, 0x01000001\n");
    int head = IndexOf(src, "rl"), backEdge = IndexOf(src, "rt") + 4;
    ASSERT_GT(head, 0);
    for (int checks : {0, 15})
        for (int n : {0, 1, 9}) {
            std::string what = "checks " + std::to_string(checks) + ", n " + std::to_string(n);
            run_t want = Run(src, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, n);
            run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, n);
            EXPECT_EQ(run.result, want.result) << what;
            EXPECT_EQ(run.data, want.data) << what;
            std::vector<placed_t> code = ParseDump(run.dump, backEdge + 1);
            for (int k = head + 10; k <= backEdge; k++)
                EXPECT_FALSE(LoadsFrameWord(code[(size_t)k].bytes, 20)) << what << ", instruction " << k << "\n"
                                                                         << run.dump;
        }
}

// Conditional jumps rel32 with condition byte cc (0F cc) in instructions from..to: 0x87 (ja) for the
// checks of an address, 0x83 (jae) for a store's compare with the frame floor.
int Jumps(const std::vector<placed_t> &code, int from, int to, int cc) {
    int n = 0;
    for (int k = from; k <= to; k++)
        for (size_t i = 0; i + 1 < code[(size_t)k].bytes.size(); i++)
            n += code[(size_t)k].bytes[i] == 0x0F && code[(size_t)k].bytes[i + 1] == cc;
    return n;
}

// Fields of a 12-byte record through a pointer in a frame word, with every check on and stores through
// the pointer between the reads. A read whose field lies inside what a checked read before it proved of
// the pointer is made unchecked: of the eight reads, only the three that reach further than every read
// before them (at 0, 4 and 10) compare the pointer with a bound.
TEST_F(Layout, AFieldInsideWhatEarlierReadsCheckedIsNotCheckedAgain) {
    Cvar_Assign("developer", "1");
    const std::string src = Main(
        "local 20\nconst @recs\nlocal 40\nload4\nadd\nstore4\n"
        "first:\n" +
        kRecordFields +
        "local 20\nload4\nload4\nlocal 20\nload4\nconst 8\nadd\nload2\nsex16\nadd\n"
        "last:\nlocal 20\nload4\nload4\nbxor",
        ".data\nrecs: .word 1, 2, 0x80f00100, 3, -4, 0x7f7fff00\n");
    int first = IndexOf(src, "first"), last = IndexOf(src, "last");
    ASSERT_GT(first, 0);
    for (int checks : {0, 15})
        for (int offset : {0, 12}) {
            std::string what = "checks " + std::to_string(checks) + ", offset " + std::to_string(offset);
            run_t want = Run(src, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, offset);
            run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, offset);
            EXPECT_EQ(run.result, want.result) << what;
            EXPECT_EQ(run.data, want.data) << what;
            if (checks) {
                EXPECT_EQ(Jumps(ParseDump(run.dump, last + 4), first, last + 3, 0x87), 3) << what << "\n" << run.dump;
            }
        }
}

// The same record through a pointer computed from a masked index, (n & 63) * 12 + recs: every address
// the pointer and its fields can take lies inside the data, below the frames, so no read or write
// through it compares anything, with the check or without.
TEST_F(Layout, AnAddressBoundedByItsArithmeticIsNotChecked) {
    Cvar_Assign("developer", "1");
    const std::string src = Main(
        "local 20\nlocal 40\nload4\nconst 63\nband\nconst 12\nmuli\nconst @recs\nadd\nstore4\n"
        "first:\n"
        "local 20\nload4\nlocal 20\nload4\nload4\nlocal 20\nload4\nconst 4\nadd\nload4\n"
        "local 20\nload4\nconst 10\nadd\nload1\nsex8\nadd\nadd\nstore4\n"
        "local 20\nload4\nconst 8\nadd\nlocal 20\nload4\nconst 8\nadd\nload2\nconst 3\nadd\nstore2\n"
        "last:\nlocal 20\nload4\nload4\nlocal 20\nload4\nconst 8\nadd\nload2\nbxor",
        ".bss\nrecs: .space 768\n");
    int first = IndexOf(src, "first"), last = IndexOf(src, "last");
    ASSERT_GT(first, 0);
    for (int checks : {0, 15})
        for (int n : {0, 63, 64, -1}) {
            std::string what = "checks " + std::to_string(checks) + ", n " + std::to_string(n);
            run_t want = Run(src, VMRUN_INTERPRET, VMLAYOUT_BRANCH_BLOCKS, checks, n);
            run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, n);
            EXPECT_EQ(run.result, want.result) << what;
            EXPECT_EQ(run.data, want.data) << what;
            std::vector<placed_t> code = ParseDump(run.dump, last + 12);
            int compares = Jumps(code, first, last + 11, 0x87) + Jumps(code, first, last + 11, 0x83);
            EXPECT_EQ(compares, 0) << what << "\n" << run.dump;
        }
}

// x = (x << 1) | (y & 1) and y = y >> 1, round after round: each word's register takes its new value
// in place, as its copy goes stale at the store anyway, so the rounds move no register to another.
TEST_F(Layout, AWordWrittenBackIsComputedInItsRegister) {
    Cvar_Assign("developer", "1");
    const std::string src = Main(kBitsReversed);
    int head = IndexOf(src, "bl"), backEdge = IndexOf(src, "bt") + 3;
    ASSERT_GT(head, 0);
    for (int checks : {0, 15})
        for (uint32_t n : {0u, 1u, 0x12345678u, 0xFFFFFFFEu}) {
            std::string what = "checks " + std::to_string(checks) + ", n " + std::to_string(n);
            uint32_t reversed = 0;
            for (int b = 0; b < 32; b++)
                reversed |= ((n >> b) & 1) << (31 - b);
            run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, (int)n);
            EXPECT_EQ((uint32_t)run.result, reversed) << what;
            std::vector<placed_t> code = ParseDump(run.dump, backEdge + 1);
            int moves = 0;
            for (int k = head; k <= backEdge; k++)
                moves += RegisterMoves(code[(size_t)k].bytes);
            EXPECT_LE(moves, 1) << what << "\n" << run.dump;
        }
}

// A vector's squared length through a pointer in a frame word: each coordinate read twice, nothing
// stored between. The second read of each is the register the first one took, so it emits no code.
TEST_F(Layout, AWordReadTwiceThroughAPointerIsReadOnce) {
    Cvar_Assign("developer", "1");
    std::string src = "local 12\nconst @v\nstore4\n";
    for (int c : {0, 4, 8}) {
        std::string read =
            c ? "local 12\nload4\nconst " + std::to_string(c) + "\nadd\nload4\n" : "local 12\nload4\nload4\n";
        src += "r" + std::to_string(c) + ":\n" + read + "again" + std::to_string(c) + ":\n" + read + "mulf\n" +
               (c ? "addf\n" : "");
    }
    src = Main(src + "cvfi", ".data\nv: .word 0x3fc00000, 0x40000000, 0x40400000\n"); // 1.5, 2, 3
    for (int checks : {0, 15}) {
        run_t run = Run(src, VMRUN_COMPILE, VMLAYOUT_BRANCH_BLOCKS, checks, 0);
        EXPECT_EQ(run.result, 15) << checks; // 2.25 + 4 + 9
        std::vector<placed_t> code = ParseDump(run.dump, IndexOf(src, "again8") + 6);
        for (int c : {0, 4, 8}) {
            int from = IndexOf(src, "again" + std::to_string(c)), to = from + (c ? 5 : 3);
            ASSERT_GT(from, 0);
            for (int k = from; k < to; k++)
                EXPECT_TRUE(code[(size_t)k].bytes.empty()) << "checks " << checks << ", +" << c << ", instruction "
                                                           << k << "\n" << run.dump;
        }
    }
}

// Loops and branches whose distances cross the reach of a short jump as the padding before them grows,
// nested loops whose accesses a guard checks (with their copies checked access by access), computed
// jumps into a loop: each compiled in both layouts, checks on and off, against the interpreter.
TEST_F(Layout, EveryLayoutRunsAsTheInterpreter) {
    struct shape_t {
        const char *what;
        std::string (*src)(int n);
        std::vector<int> args;
    };
    const shape_t shapes[] = {
        {"a loop after filler", [](int n) { return LoopAfter(n); }, {0, 7, 300}},
        {"a loop whose body grows past a short jump's reach",
         [](int n) {
             return ".proc main 32\nlocal 8\nconst 0\nstore4\n"
                    "top:\nlocal 8\nload4\nlocal 40\nload4\ngei @out\nlocal 8\nload4\nconst 1\nband\nconst 0\n"
                    "eq @skip\n" +
                    Filler(n) +
                    "local 12\nlocal 12\nload4\nlocal 16\nload4\nadd\nstore4\n"
                    "skip:\nlocal 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nconst @top\njump\n"
                    "out:\nlocal 12\nload4\nleave 32\n.endp\n";
         },
         {0, 5, 64}},
        {"nested loops filling a table through guarded stores",
         [](int n) {
             return ".proc main 32\n" + Filler(n % 5) +
                    "local 8\nconst 0\nstore4\n"
                    "outer:\nlocal 8\nload4\nlocal 40\nload4\ngei @done\n"
                    "local 12\nconst 0\nstore4\n"
                    "inner:\nlocal 12\nload4\nconst 16\ngei @next\n" +
                    Filler(n / 5) +
                    "const @tab\nlocal 12\nload4\nconst 2\nlsh\nadd\nlocal 8\nload4\nstore4\n"
                    "local 12\nlocal 12\nload4\nconst 1\nadd\nstore4\nconst @inner\njump\n"
                    "next:\nlocal 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nconst @outer\njump\n"
                    "done:\nconst @tab+60\nload4\nleave 32\n.endp\n"
                    ".bss\ntab: .space 64\n";
         },
         {0, 3, 40}},
        {"a procedure's loop clearing a table, bytes and words",
         [](int n) {
             return ".proc main 32\nlocal 40\nload4\narg 8\n.call f\nleave 32\n.endp\n"
                    ".proc f 32\n" +
                    Filler(n % 5) +
                    "local 8\nconst 0\nstore4\n"
                    "bytes:\nlocal 8\nload4\nlocal 40\nload4\ngei @bdone\n"
                    "const @tab\nlocal 8\nload4\nadd\nconst 265\nstore1\n"
                    "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nconst @bytes\njump\n"
                    "bdone:\n" +
                    Filler(n) +
                    "local 12\nconst 2\nstore4\n"
                    "words:\nlocal 12\nload4\nconst 16\ngei @done\n"
                    "const @tab\nlocal 12\nload4\nconst 2\nlsh\nadd\nconst -7\nstore4\n"
                    "local 12\nlocal 12\nload4\nconst 1\nadd\nstore4\nconst @words\njump\n"
                    "done:\nlocal 8\nload4\nlocal 12\nload4\nadd\nconst @tab+3\nload1\nadd\nleave 32\n.endp\n"
                    ".bss\ntab: .space 64\n";
         },
         {0, 3, 64}},
        {"a switch through a jump table inside a loop",
         [](int n) {
             return ".proc main 32\nlocal 8\nconst 0\nstore4\nlocal 12\nconst 0\nstore4\n" + Filler(n % 7) +
                    "sw:\nlocal 8\nload4\nlocal 40\nload4\ngei @swdone\n"
                    "local 8\nload4\nconst 3\nband\nconst 4\nmuli\nconst @cases\nadd\nload4\njump\n"
                    "s0:\nlocal 12\nlocal 12\nload4\nconst 1\nadd\nstore4\nconst @swnext\njump\n"
                    "s1:\nlocal 12\nlocal 12\nload4\nconst 3\nmuli\nstore4\n" +
                    Filler(n) +
                    "const @swnext\njump\n"
                    "s2:\nlocal 12\nlocal 12\nload4\nconst 7\nbxor\nstore4\nconst @swnext\njump\n"
                    "s3:\nlocal 12\nlocal 12\nload4\nconst 1\nrshu\nstore4\n"
                    "swnext:\nlocal 8\nlocal 8\nload4\nconst 1\nadd\nstore4\nconst @sw\njump\n"
                    "swdone:\nlocal 12\nload4\nleave 32\n.endp\n"
                    ".data\ncases: .word @s0, @s1, @s2, @s3\n";
         },
         {0, 6, 1000}},
    };
    for (const shape_t &shape : shapes) {
        for (int n = 0; n <= 24; n += 3) {
            std::string src = shape.src(n);
            for (int arg : shape.args) {
                std::string what = std::string(shape.what) + ", filler " + std::to_string(n) + ", argument " +
                                   std::to_string(arg);
                run_t ref = Run(src, VMRUN_INTERPRET, VMLAYOUT_HOST, 15, arg);
                ASSERT_EQ(ref.drop, "") << what;
                for (vmCodeLayout_t layout : kLayouts) {
                    for (int checks : {0, 15}) {
                        run_t got = Run(src, VMRUN_COMPILE, layout, checks, arg);
                        std::string how = what + ", layout " + std::to_string(layout) + ", checks " +
                                          std::to_string(checks);
                        EXPECT_EQ(got.drop, "") << how;
                        EXPECT_EQ(got.result, ref.result) << how;
                        EXPECT_EQ(got.data, ref.data) << how;
                    }
                }
            }
        }
    }
}

} // namespace
