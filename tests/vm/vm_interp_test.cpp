// Interpreter: every opcode against hand-worked results, calls, re-entry and run-time drop errors.
#include "vm_fixture.h"

#include <cmath>
#include <cstring>

using namespace vmtest;

namespace {

int32_t F(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// vmMain with a 32-byte frame: the command is at local 40, the arguments at 44, 48, 52.
std::string Main(const std::string &body, const std::string &extra = "") {
    return ".proc main 32\n" + body + "\nleave 32\n.endp\n" + extra;
}

struct opCase_t {
    const char *what;
    std::string body;
    int32_t expected;
    std::string extra = "";
    int a0 = 0;
};

class Interp : public VmTest {
  protected:
    int64_t Run(const std::string &source, int a0 = 0, int a1 = 0) {
        vmSlot_t *vm = Load(source);
        EXPECT_NE(vm, nullptr);
        if (!vm)
            return INT64_MIN;
        int64_t r = VM_Call(vm, 2, 0, a0, a1);
        EXPECT_EQ(vm->callLevel, 0);
        VM_Free(vm);
        return r;
    }
};

const std::string kData = ".data\nword: .word 0x11223344, 0x55667788\n.lit\nbytes: .byte 1, 2, 3, 4, 5, 6, 7, 8\n"
                          ".bss\nbuf: .space 64\n";

TEST_F(Interp, EveryOpcodeGivesTheHandWorkedResult) {
    const opCase_t cases[] = {
        {"const", "const 5", 5},
        {"add", "const 2\nconst 3\nadd", 5},
        {"sub", "const 2\nconst 3\nsub", -1},
        {"muli", "const -3\nconst 4\nmuli", -12},
        {"mulu wraps", "const 0x10000\nconst 0x10001\nmulu", 0x10000},
        {"divi truncates", "const -7\nconst 2\ndivi", -3},
        {"divu", "const 0xFFFFFFFE\nconst 2\ndivu", 0x7FFFFFFF},
        {"modi", "const -7\nconst 2\nmodi", -1},
        {"modu", "const 7\nconst 3\nmodu", 1},
        {"divi by zero", "const 9\nconst 0\ndivi", 0},
        {"modi by zero", "const 9\nconst 0\nmodi", 9},
        {"divu by zero", "const 9\nconst 0\ndivu", 0},
        {"divi overflow", "const 0x80000000\nconst -1\ndivi", INT32_MIN},
        {"modi overflow", "const 0x80000000\nconst -1\nmodi", 0},
        {"band", "const 0xF0F0\nconst 0xFF00\nband", 0xF000},
        {"bor", "const 0xF0F0\nconst 0xFF00\nbor", 0xFFF0},
        {"bxor", "const 0xF0F0\nconst 0xFF00\nbxor", 0x0FF0},
        {"bcom", "const 0\nbcom", -1},
        {"lsh 31", "const 1\nconst 31\nlsh", INT32_MIN},
        {"lsh 32 masks to 0", "const 1\nconst 32\nlsh", 1},
        {"rshi", "const -8\nconst 1\nrshi", -4},
        {"rshu", "const 0x80000000\nconst 31\nrshu", 1},
        {"negi", "const 5\nnegi", -5},
        {"negi min", "const 0x80000000\nnegi", INT32_MIN},
        {"sex8", "const 0x180\nsex8", -128},
        {"sex16", "const 0x18000\nsex16", -32768},
        {"addf", "const 1.5f\nconst 2.25f\naddf", F(3.75f)},
        {"subf", "const 1.5f\nconst 2.25f\nsubf", F(-0.75f)},
        {"mulf", "const 1.5f\nconst -2f\nmulf", F(-3.0f)},
        {"divf", "const 1f\nconst 4f\ndivf", F(0.25f)},
        {"negf", "const 2f\nnegf", F(-2.0f)},
        {"negf of zero flips the sign", "const 0\nnegf", INT32_MIN},
        {"cvif", "const -3\ncvif", F(-3.0f)},
        {"cvfi truncates", "const -3.75f\ncvfi", -3},
        {"cvfi nan", "const nan\ncvfi", INT32_MIN},
        {"cvfi huge", "const 3e9f\ncvfi", INT32_MIN},
        {"load1", "const @word\nload1", 0x44, kData},
        {"load2", "const @word\nload2", 0x3344, kData},
        {"load4", "const @word\nload4", 0x11223344, kData},
        {"load4 unaligned", "const @word+2\nload4", 0x77881122, kData},
        {"load4 lit", "const @bytes\nload4", 0x04030201, kData},
        {"load4 masks the address", "local 44\nload4\nload4", 0x55667788, kData, 0x7FF00004},
        {"store4 masks the address", "local 44\nload4\nconst 5\nstore4\nconst @word\nload4", 5, kData, 0x40000},
        {"store1", "const @buf\nconst 0x1FF\nstore1\nconst @buf\nload4", 0xFF, kData},
        {"store2", "const @buf\nconst 0x12345\nstore2\nconst @buf\nload4", 0x2345, kData},
        {"store4", "const @buf\nconst -2\nstore4\nconst @buf\nload4", -2, kData},
        {"block copy", "const @buf\nconst @bytes\nblock_copy 8\nconst @buf+4\nload4", 0x08070605, kData},
        {"push pop", "const 7\npush\npop", 7},
        {"pop", "const 1\nconst 2\npop", 1},
        {"break and ignore", "break\nignore\nconst 3", 3},
        {"jump", "const @over\njump\nconst 1\nleave 32\nover:\nconst 2", 2},
        {"locals", "local 8\nconst 41\nstore4\nlocal 8\nload4\nconst 1\nadd", 42},
        {"local local", "local 8\nlocal 12\nconst 9\nstore4\nlocal 12\nload4\nstore4\nlocal 8\nload4", 9},
        {"local local load4", "local 12\nconst 6\nstore4\nlocal 8\nlocal 12\nload4\nstore4\nlocal 8\nload4", 6},
        {"arguments of vmMain", "local 44\nload4\nlocal 48\nload4\nsub", 0},
    };
    for (const opCase_t &c : cases)
        EXPECT_EQ(Run(Main(c.body, c.extra), c.a0), c.expected) << c.what;
}

TEST_F(Interp, ConditionalJumps) {
    struct {
        const char *op;
        int32_t s, t;
        bool taken;
    } cases[] = {
        {"eq", 3, 3, true},       {"eq", 3, 4, false},     {"ne", 3, 4, true},        {"lti", -1, 0, true},
        {"lti", 0, 0, false},     {"lei", 0, 0, true},     {"gti", 1, -1, true},      {"gei", -1, -1, true},
        {"ltu", -1, 0, false},    {"leu", 0, -1, true},    {"gtu", -1, 0, true},      {"geu", 0, -1, false},
        {"eqf", F(1.5f), F(1.5f), true}, {"eqf", F(0.0f), INT32_MIN, true}, {"nef", F(1.0f), F(2.0f), true},
        {"ltf", F(-1.0f), F(1.0f), true}, {"lef", F(1.0f), F(1.0f), true}, {"gtf", F(1.0f), F(-1.0f), true},
        {"gef", F(1.0f), F(2.0f), false},
        // NaN: only "not equal" holds.
        {"eqf", 0x7FC00000, 0x7FC00000, false}, {"nef", 0x7FC00000, F(1.0f), true},
        {"nef", 0x7FC00000, 0x7FC00000, true}, {"ltf", 0x7FC00000, F(1.0f), false},
        {"lef", F(1.0f), 0x7FC00000, false}, {"gtf", 0x7FC00000, F(1.0f), false},
        {"gef", 0x7FC00000, 0x7FC00000, false},
    };
    for (auto &c : cases) {
        std::string body = "const " + std::to_string(c.s) + "\nconst " + std::to_string(c.t) + "\n" + c.op +
                           " @yes\nconst 0\nleave 32\nyes:\nconst 1";
        EXPECT_EQ(Run(Main(body)), c.taken ? 1 : 0) << c.op << " " << c.s << " " << c.t;
    }
}

const char *kFib = R"(
.proc main 32
  local 44
  load4
  arg 8
  .call fib
  leave 32
.endp
.proc fib 16
  local 24        ; n
  load4
  const 2
  gei @recurse
  local 24
  load4
  leave 16
recurse:
  local 24
  load4
  const 1
  sub
  arg 8
  .call fib
  local 24
  load4
  const 2
  sub
  arg 8
  .call fib
  add
  leave 16
.endp
)";

TEST_F(Interp, RecursionAndArguments) {
    EXPECT_EQ(Run(kFib, 10), 55);
    EXPECT_EQ(Run(kFib, 1), 1);
}

TEST_F(Interp, SwitchThroughAJumpTable) {
    const char *src = R"(
.proc main 32
  local 44
  load4
  const 4
  muli
  const @table
  add
  load4
  jump
case0:
  const 100
  leave 32
case1:
  const 101
  leave 32
case2:
  const 102
  leave 32
.endp
.data
table: .word @case0, @case1, @case2
)";
    for (int version : {1, 2}) {
        vmaOptions_t opt;
        opt.version = version;
        Write("vagame", src, opt);
        vmSlot_t *vm = Create(VM_SLOT_GAME);
        ASSERT_NE(vm, nullptr);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(VM_Call(vm, 1, 0, i), 100 + i) << "version " << version;
        // An index past the table reads a word that is no jump target.
        EXPECT_NE(DropOf([&] { VM_Call(vm, 1, 0, 3); }), "");
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
}

TEST_F(Interp, SystemCallsSeeNumberAndSignExtendedArguments) {
    Log().behaviour = [](int64_t *args) -> int64_t { return args[0] == 5 ? 0x100000007LL : -1; };
    const char *src = R"(
.proc main 32
  const -2
  arg 8
  const 77
  arg 12
  .syscall 5
  leave 32
.endp
)";
    EXPECT_EQ(Run(src), 7); // the module receives the low 32 bits
    ASSERT_EQ(Log().calls.size(), 1u);
    EXPECT_EQ(Log().calls[0][0], 5);
    EXPECT_EQ(Log().calls[0][1], -2);
    EXPECT_EQ(Log().calls[0][2], 77);
    // System call -1 (T = -1) is number 0.
    Log().calls.clear();
    EXPECT_EQ(Run(Main("const -1\ncall")), -1);
    ASSERT_EQ(Log().calls.size(), 1u);
    EXPECT_EQ(Log().calls[0][0], 0);
}

// A system call that calls back into the same module, which calls the host again.
TEST_F(Interp, ReentryFromASystemCall) {
    const char *src = R"(
.proc main 32
  local 40
  load4
  const 0
  eq @outer
  local 44        ; inner: a0 * 2
  load4
  const 2
  muli
  leave 32
outer:
  local 28
  const 1000
  store4
  local 44
  load4
  arg 8
  .syscall 3
  local 28        ; the frame survived the nested call
  load4
  add
  leave 32
.endp
)";
    vmSlot_t *vm = Load(src);
    ASSERT_NE(vm, nullptr);
    int32_t stackBefore = vm->programStack;
    Log().behaviour = [vm](int64_t *args) -> int64_t {
        EXPECT_EQ(vm->callLevel, 1);
        return VM_Call(vm, 1, 1, (int)args[1]) + 1;
    };
    EXPECT_EQ(VM_Call(vm, 1, 0, 21), 21 * 2 + 1 + 1000);
    EXPECT_EQ(vm->callLevel, 0);
    EXPECT_EQ(vm->programStack, stackBefore);
}

TEST_F(Interp, DropInASystemCallReturnsWithTheEngineIntact) {
    vmSlot_t *vm = Load(Main(".syscall 9"));
    ASSERT_NE(vm, nullptr);
    Log().behaviour = [](int64_t *) -> int64_t { Com_RaiseError(ERROR_DROP, "handler refused %d", 9); };
    EXPECT_EQ(DropOf([&] { VM_Call(vm, 0, 0); }), "handler refused 9");
    EXPECT_EQ(vm->callLevel, 1);
    // Outside the forced-unload window a running module cannot be freed; inside it can.
    VM_ForceUnloadOn();
    capture_t cap;
    cap.Start();
    VM_Free(vm);
    EXPECT_NE(cap.Stop().find("forcefully unloading vagame vm"), std::string::npos);
    VM_ForceUnloadOff();
    Log().behaviour = nullptr;
    vm = Create(VM_SLOT_GAME);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 0), 0);
}

TEST_F(Interp, RunTimeDropErrors) {
    struct {
        const char *what;
        std::string source;
        int a0;
        const char *message;
    } cases[] = {
        {"endless recursion", ".proc main 32\n.call f\nleave 32\n.endp\n.proc f 256\n.call f\nleave 256\n.endp", 0,
         "VM programStack overflow"},
        {"operand stack grows with every level",
         ".proc main 32\n.call f\nleave 32\n.endp\n.proc f 8\n" + std::string(
             "const 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\n"
             "const 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\nconst 1\n"
             ".call f\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\npop\n"
             "pop\nleave 8\n.endp"), 0, "VM opStack overflow"},
        {"computed call past the code", Main("local 44\nload4\ncall"), 1000,
         "VM program counter out of range in OP_CALL"},
        {"computed call into a procedure body", Main("local 44\nload4\ncall"), 2,
         "VM call to instruction 2, which is not a procedure entry"},
        {"computed jump past the code", Main("local 44\nload4\njump\nconst 0"), 5000,
         "VM program counter out of range in OP_JUMP"},
        {"computed jump to an unmarked instruction", Main("local 44\nload4\njump\nconst 1\nconst 2\nadd"), 4,
         "VM jump to instruction 4, which is not a jump target"},
        {"forged return index", ".proc main 32\n.call f\nleave 32\n.endp\n.proc f 8\nlocal 8\nconst 1\nstore4\n"
                                "const 0\nleave 8\n.endp", 0, "VM program counter out of range in OP_LEAVE"},
    };
    for (auto &c : cases) {
        vmSlot_t *vm = Load(c.source);
        ASSERT_NE(vm, nullptr) << c.what;
        EXPECT_EQ(DropOf([&] { VM_Call(vm, 1, 0, c.a0); }), c.message) << c.what;
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
}

TEST_F(Interp, BlockCopyIsCutAtTheSegmentEnd) {
    // Source 8 bytes below the end, 16 bytes asked: 8 are copied.
    vmSlot_t *vm = Load(Main("const 0\nlocal 44\nload4\nblock_copy 16\nconst 0", ".bss\nb: .space 32\n"));
    ASSERT_NE(vm, nullptr);
    uint32_t end = vm->dataMask + 1;
    for (int i = 0; i < 8; i++)
        vm->dataBase[end - 8 + i] = (uint8_t)(i + 1);
    EXPECT_EQ(VM_Call(vm, 1, 0, (int)end - 8), 0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vm->dataBase[i], i + 1);
    EXPECT_EQ(vm->dataBase[8], 0);
}

TEST_F(Interp, BreakCountAndCallFrameWords) {
    vmSlot_t *vm = Load(Main("break\nbreak\nlocal 40\nload4"));
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 77), 77);
    EXPECT_EQ(vm->breakCount, 2);
    // The frame of the call: -1, 0, command, arguments.
    uint8_t *frame = vm->dataBase + vm->programStack - 24;
    int32_t w[3];
    memcpy(w, frame, 12);
    EXPECT_EQ(w[0], -1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 77);
}

} // namespace
