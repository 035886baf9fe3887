// Interpreter: every opcode against hand-worked results, calls, re-entry and run-time drop errors.
#include "vm_fixture.h"
#include "vm_programs.h"

#include <cmath>
#include <cstring>

using namespace vmtest;

namespace {

class Interp : public VmTest {
  protected:
    // Loads the source into a new module, calls it once and frees it, so nothing one program
    // writes to its data reaches the next. The early return is explicit because EXPECT_NE records
    // a failure and carries on; INT64_MIN lies outside the 32-bit results a module gives, so the
    // caller's comparison fails as well.
    int64_t Run(const std::string &source, int a0 = 0, int a1 = 0) {
        vmSlot_t *vm = Load(source);
        EXPECT_NE(vm, nullptr);
        if (!vm)
            return INT64_MIN;
        // The count 2 covers a0 and a1 but not the command, which is 0 here. In a procedure with a
        // 32-byte frame the command is at local 40 and a0 at local 44.
        int64_t r = VM_Call(vm, 2, 0, a0, a1);
        EXPECT_EQ(vm->callLevel, 0);
        VM_Free(vm);
        return r;
    }
};

TEST_F(Interp, EveryOpcodeGivesTheHandWorkedResult) {
    const std::vector<opCase_t> &cases = OpcodePrograms();
    for (const opCase_t &c : cases)
        EXPECT_EQ(Run(Main(c.body, c.extra), c.a0), c.expected) << c.what;
}

// The program pushes s, then t, and the jump is taken when "s op t" holds. The signed and unsigned
// forms differ on -1: lti takes -1 < 0, while ltu sees 0xFFFFFFFF and falls through. INT32_MIN has
// the bits of -0.0f, so that eqf row holds only if the operands are compared as floats, not as bit
// patterns.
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
        // Operands go in as decimal integers, float bits included, so no rounding of text can
        // change them. The path not taken has to leave with 0 itself, or it would run on into yes
        // and return 1 too.
        std::string body = "const " + std::to_string(c.s) + "\nconst " + std::to_string(c.t) + "\n" + c.op +
                           " @yes\nconst 0\nleave 32\nyes:\nconst 1";
        EXPECT_EQ(Run(Main(body)), c.taken ? 1 : 0) << c.op << " " << c.s << " " << c.t;
    }
}

TEST_F(Interp, RecursionAndArguments) {
    EXPECT_EQ(Run(kFib, 10), 55);
    EXPECT_EQ(Run(kFib, 1), 1);
}

TEST_F(Interp, SwitchThroughAJumpTable) {
    // The table holds instruction numbers, one 4-byte word for each case, so the index is scaled
    // by 4 before the load: a0 = 2 reads the word at table + 8, jumps to case2 and returns 102.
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
        // The drop left the call before it could return, so the module is freed inside a
        // forced-unload window. The slot must be empty before the next version is created in it,
        // and the window is closed again so that later frees are ordinary ones.
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
    }
}

TEST_F(Interp, SystemCallsSeeNumberAndSignExtendedArguments) {
    // args[0] is the system call's number and the arguments follow from args[1]. The result for
    // number 5 has a bit set above the low 32, which shows whether the upper half is cut off.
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
    // The expected -1 is the handler's answer to a number other than 5, not the operand left on
    // the stack. The log is cleared first because it gathers calls across runs.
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
    // Both the outer and the nested call take their frames from this one stack, so it must be back
    // at this value once they have returned.
    int32_t stackBefore = vm->programStack;
    Log().behaviour = [vm](int64_t *args) -> int64_t {
        EXPECT_EQ(vm->callLevel, 1);
        return VM_Call(vm, 1, 1, (int)args[1]) + 1;
    };
    // Command 0 takes the outer path, which stores 1000 in its frame and passes 21 to the host.
    // The host calls in again with command 1, gets 42 and returns 43; the outer path then adds its
    // saved 1000, giving 1043.
    EXPECT_EQ(VM_Call(vm, 1, 0, 21), 21 * 2 + 1 + 1000);
    EXPECT_EQ(vm->callLevel, 0);
    EXPECT_EQ(vm->programStack, stackBefore);
}

TEST_F(Interp, DropInASystemCallReturnsWithTheEngineIntact) {
    vmSlot_t *vm = Load(Main(".syscall 9"));
    ASSERT_NE(vm, nullptr);
    Log().behaviour = [](int64_t *) -> int64_t { Com_RaiseError(ERROR_DROP, "handler refused %d", 9); };
    EXPECT_EQ(DropOf([&] { VM_Call(vm, 0, 0); }), "handler refused 9");
    // The error path clears the hunk, which releases the interrupted module
    // inside its forced-unload window.
    EXPECT_EQ(vm->callLevel, 0);
    EXPECT_FALSE(vm->name && vm->name[0]);
    EXPECT_EQ(Com_ForeignDepth(), 0);
    // The handler has to go first: the module created next makes the same system call and would
    // drop again.
    Log().behaviour = nullptr;
    vm = Create(VM_SLOT_GAME);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 0), 0);
}

TEST_F(Interp, RunTimeDropErrors) {
    // In the operand stack case each level leaves 20 words behind but uses only an 8-byte frame,
    // so that stack fills before the program stack. Instruction numbers count from main's entry at
    // 0: in the call case 2 is the load4, and in the jump case 4 is the const after the jump,
    // which has no label. The forged return writes 1 at local 8, just above f's 8-byte frame,
    // where leave looks for the return index.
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
    // dataMask is the segment size less one, so this is the first offset past the end.
    uint32_t end = vm->dataMask + 1;
    // The values start at 1 so that each copied byte differs from the zeros at the destination;
    // byte 8 staying 0 then shows that the copy stopped after eight.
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
