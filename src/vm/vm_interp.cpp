// The bytecode interpreter: record preparation with fused forms, and the run loop.
#include "vm/vm_local.h"


#include <cmath>
#include <cstring>
#include <vector>

// -- preparation ---------------------------------------------------------------
static void VM_FuseRecords(vmInstruction_t *r, int count) {
    // Only the first record's op changes; the ones behind it keep their own op and operand. The
    // run loop reads those operands through ip[1] and ip[2], and a jump landing on a later record
    // of a group still executes it normally. LOCAL, LOAD4, CONST becomes one OP_LOCAL_LOAD4_CONST
    // and k moves on by 3.
    for (int k = 0; k < count;) {
        if (r[k].op == OP_LOCAL && k + 1 < count && r[k + 1].op == OP_LOAD4) {
            bool withConst = k + 2 < count && r[k + 2].op == OP_CONST;
            r[k].op = withConst ? OP_LOCAL_LOAD4_CONST : OP_LOCAL_LOAD4;
            k += withConst ? 3 : 2;
        } else if (r[k].op == OP_LOCAL && k + 1 < count && r[k + 1].op == OP_LOCAL) {
            // The longest form wins, and the scan never looks back: in LOCAL, LOCAL, LOAD4, CONST
            // the first three fuse and the CONST stays alone.
            bool withLoad = k + 2 < count && r[k + 2].op == OP_LOAD4;
            r[k].op = withLoad ? OP_LOCAL_LOCAL_LOAD4 : OP_LOCAL_LOCAL;
            k += withLoad ? 3 : 2;
        } else {
            k++;
        }
    }
}

// Turns the image's code into the records that VM_RunInterpreter executes. codeBase is set only
// after every step has succeeded; on false the caller must not run the slot.
bool VM_PrepareInterpreter2(vmSlot_t *vm, const uint8_t *image) {
    const vmImageHeader_t *h = (const vmImageHeader_t *)image;
    int count = vm->instructionCount;
    // Covers both hunk allocations below, the records with their 64 spare bytes and 4 bytes per
    // instruction for procOf. The 64-bit product is tested first, so the int sizes are not
    // computed for a count that cannot fit.
    int64_t bytes = (int64_t)count * (int64_t)sizeof(vmInstruction_t) + 64 + (int64_t)count * 4;
    if (bytes > Hunk_Remaining()) {
        Com_Print("VM_PrepareInterpreter2 error: %s\n", "not enough memory for the instruction records");
        return false;
    }
    vmInstruction_t *records = (vmInstruction_t *)Hunk_Alloc(count * (int)sizeof(vmInstruction_t) + 64, HUNK_PREF_HIGH);
    // Each step returns null or an error text, and a step runs only if those before it succeeded,
    // since it works on their output.
    const char *err = VM_DecodeInstructions(image + h->codeOffset, h->codeLength, count, records);
    if (!err)
        err = VM_CheckInstructions(records, count, vm->jumpTargets, vm->numJumpTargets, vm->exactDataLength);
    if (!err)
        err = VM_ApplyKnownFixes(vm, records);
    if (err) {
        Com_Print("VM_PrepareInterpreter2 error: %s\n", err);
        return false;
    }
    VM_MarkCallArgWords(records, count);
    vm->procOf = (int32_t *)Hunk_Alloc(count * 4, HUNK_PREF_HIGH);
    VM_MapProcedures(records, count, vm->procOf);
    // Fusing comes last: the checks, fixes and procedure map before it see plain opcodes only.
    VM_FuseRecords(records, count);
    vm->codeBase = records;
    return true;
}

// -- system calls ----------------------------------------------------------------
int64_t VM_BytecodeSyscall(vmSlot_t *vm, const uint8_t *frame, int argWords) {
    // Words the call did not pass read as 0 in the handler.
    int64_t args[VM_BYTECODE_SYSCALL_ARGS] = {};
    // The bound is inclusive because word 0 is the call number, so argWords must stay below
    // VM_BYTECODE_SYSCALL_ARGS. Each word is sign-extended: 0xFFFFFFFF arrives as -1.
    for (int i = 0; i <= argWords; i++) {
        int32_t w;
        memcpy(&w, frame + 4 * i, 4);
        args[i] = w;
    }
    // Without stop checks the call needs no enter and leave marks around it.
    if (!vm->stopChecks)
        return vm->systemCall(args);
    VM_EnterEngine();
    int64_t result = vm->systemCall(args);
    VM_LeaveEngine();
    // Taken as the call returns, as compiled code does: a module may end its call without another branch.
    if (__atomic_load_n(&vmWatchWords.stopRaised, __ATOMIC_RELAXED) &&
        __atomic_exchange_n(&vmWatchWords.stopRaised, 0, __ATOMIC_SEQ_CST))
        VM_StopIfDue(vm);
    return result;
}

// -- step limit and the watchdog's stop ---------------------------------------------
// One test at every taken branch and call, the same with or without a watchdog: the poll word is negative
// unless a step limit is set or the watchdog raised a stop, which set it to 0 after raising the stop.
static int64_t vmStepsLeft = -1;
// A negative value removes the limit. With 3, three steps pass while the counter falls to 0, and
// the fourth raises the error. The poll word is 0 while a limit is set, which sends each counted
// step through VM_LookAtStep.
void VM_SetStepLimit(int64_t steps) {
    vmStepsLeft = steps;
    __atomic_store_n(&vmWatchWords.poll, steps >= 0 ? 0 : -1, __ATOMIC_SEQ_CST);
}
// The slow path, kept out of line so that the run loop carries only the poll test.
[[gnu::noinline]] static void VM_LookAtStep(vmSlot_t *vm) {
    // The poll word is reset before the stop is taken. The watchdog writes in the opposite order,
    // stop and then poll, so a stop raised after the exchange below sets poll to 0 again and is
    // seen at the next step. Resetting poll last could erase that signal.
    __atomic_store_n(&vmWatchWords.poll, vmStepsLeft >= 0 ? 0 : -1, __ATOMIC_SEQ_CST);
    // The exchange clears the stop as it reads it, so one raised stop is handled once.
    if (__atomic_exchange_n(&vmWatchWords.stopRaised, 0, __ATOMIC_SEQ_CST))
        VM_StopIfDue(vm);
    // Without a limit the first test fails and the counter stays negative.
    if (vmStepsLeft >= 0 && vmStepsLeft-- == 0)
        Com_RaiseError(ERROR_DROP, "VM step limit reached");
}
// Called only where control transfers, which is enough to interrupt a loop: it cannot repeat
// without a taken branch or a call.
static inline void VM_CountStep(vmSlot_t *vm) {
    if (__atomic_load_n(&vmWatchWords.poll, __ATOMIC_RELAXED) >= 0) [[unlikely]]
        VM_LookAtStep(vm);
}

// -- run loop ----------------------------------------------------------------------
// Return addresses are also kept here, out of the module's reach: a module
// that rewrites its frame words cannot return into the middle of another
// procedure. Nested calls (re-entry from a system call) share the stack.
namespace {
// The caller's resume index and its stack pointer; OP_LEAVE requires both to match.
struct vmReturn_t {
    int32_t pc;
    int32_t ps;
};
constexpr int VM_RETURN_DEPTH = VM_PROGRAM_STACK / 8;
vmReturn_t vmReturns[VM_RETURN_DEPTH];
int vmReturnTop;

// Remembers where this run's returns begin. OP_LEAVE compares against base to recognise the
// outermost procedure, and the destructor drops entries left by a run that ended early, so the
// outer run finds its own on top.
struct vmReturnScope_t {
    int base;
    vmReturnScope_t() : base(vmReturnTop) {}
    ~vmReturnScope_t() { vmReturnTop = base; }
};

// Copied through memcpy because a module address need not be aligned.
inline int32_t VM_Get32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void VM_Put32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }
// Reinterprets the bits without converting the value: 0x3F800000 becomes 1.0. The operand stack
// holds integers and floats in the same slots.
inline float VM_AsFloat(int32_t v) {
    float f;
    memcpy(&f, &v, 4);
    return f;
}
// Float arithmetic with the first operand as the destination, as compiled code does it: on two
// NaNs the result keeps the first one's payload in both. Written as s + t, the C++ compiler may
// swap a commutative operation's operands.
#define VM_FLOAT_OP(name, insn)                                                                                      \
    inline float name(float s, float t) {                                                                            \
        asm(insn " %1, %0" : "+x"(s) : "x"(t));                                                                      \
        return s;                                                                                                    \
    }
VM_FLOAT_OP(VM_AddF, "addss")
VM_FLOAT_OP(VM_SubF, "subss")
VM_FLOAT_OP(VM_MulF, "mulss")
VM_FLOAT_OP(VM_DivF, "divss")
#undef VM_FLOAT_OP
inline int32_t VM_AsInt(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return v;
}
} // namespace

// Truncation as the processor does it: NaN and out-of-range give INT_MIN.
static inline int32_t VM_FloatToInt(float f) {
    // Written as a negated range test so that NaN, which fails both comparisons, takes this branch
    // too. The C++ cast is undefined for such values. The lower bound is included and 2147483648
    // is not.
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return INT32_MIN;
    return (int32_t)f;
}

// Division by zero gives 0 (remainder: the dividend); INT_MIN / -1 wraps.
static inline int32_t VM_DivI(int32_t a, int32_t b) {
    if (b == 0)
        return 0;
    // The plain division overflows for INT_MIN; unsigned negation gives 0x80000000 again, which is
    // INT_MIN.
    if (b == -1)
        return (int32_t)(0u - (uint32_t)a);
    return a / b;
}
static inline int32_t VM_ModI(int32_t a, int32_t b) {
    if (b == 0)
        return a;
    // The remainder is 0 for any dividend, and a % b would be undefined for INT_MIN.
    if (b == -1)
        return 0;
    return a % b;
}
static inline uint32_t VM_DivU(uint32_t a, uint32_t b) { return b ? a / b : 0; }
static inline uint32_t VM_ModU(uint32_t a, uint32_t b) { return b ? a % b : a; }

// Runs the module from instruction 0 until its entry procedure leaves, and returns that
// procedure's result. words holds count + 1 values. A system call may enter here again for the
// same slot, because the state lives in locals, in vm->programStack and in the scoped return
// stack.
int32_t VM_RunInterpreter(vmSlot_t *vm, int count, const int32_t *words) {
    const vmInstruction_t *code = (const vmInstruction_t *)vm->codeBase;
    const int32_t *procOf = vm->procOf;
    const int instructionCount = vm->instructionCount;
    uint8_t *data = vm->dataBase;
    const uint32_t mask = vm->dataMask;
    // Kept so that the final OP_LEAVE can restore the program stack to where this run found it.
    const int32_t P0 = vm->programStack;
    int32_t ps = P0 - 24;

    // Lays out the frame of an imaginary caller: return index at ps, then a zero word, then the
    // arguments from ps + 8. With P0 at 65536, ps is 65512 and words[0] goes to 65520.
    for (int i = 0; i <= count; i++)
        VM_Put32(data + ps + 8 + 4 * i, words[i]);
    // No instruction has the index -1, so it marks the end of the run for OP_LEAVE.
    VM_Put32(data + ps, -1);
    VM_Put32(data + ps + 4, 0);

    // Must exist before the first instruction, since its base separates this run's returns from
    // those of an outer one.
    vmReturnScope_t returns;
    // Verified code keeps sp within the area, checked at each OP_ENTER. A path
    // the verifier did not see can only start at a record patched after it
    // (an OP_IGNORE run or a jump), so the bound is checked there too; from
    // such a check, verified code moves sp by less than the slack.
    constexpr int slack = VM_MAX_VERIFY_DEPTH / 4 + 8;
    // There is slack on both sides, so sp can drift below or above the working area before the
    // next check without leaving the array.
    int32_t opArea[slack + VM_OPSTACK_SIZE / 4 + 16 + slack];
    int32_t *const opStack = opArea + slack;
    opStack[0] = opStack[1] = 0;
    int32_t *sp = opStack + 1; // slot 1 holds nothing; the first push fills slot 2
    int pc = 0;

// Masking wraps any address into the segment: with the mask 0xFFFF, address -4 becomes 0xFFFC.
#define VM_MEM(a) (data + ((uint32_t)(a) & mask))
// The unsigned cast lets one comparison catch both directions, as an sp below opStack becomes a
// huge value.
#define VM_CHECK_OPSTACK()                                                                                           \
    if ((uintptr_t)(sp - opStack) > (uintptr_t)(VM_OPSTACK_SIZE / 4)) [[unlikely]]                                   \
        Com_RaiseError(ERROR_DROP, "VM opStack out of range");
// Both operands are popped whether or not the branch is taken; the step is counted only when it
// is. The type decides the order: for -1 and 1, OP_LTI jumps, but OP_LTU compares 0xFFFFFFFF with
// 1 and does not.
#define VM_CMP(op, type)                                                                                             \
    {                                                                                                                \
        bool jump = (type)sp[-1] op(type) sp[0];                                                                     \
        sp -= 2;                                                                                                     \
        if (jump) {                                                                                                  \
            VM_CountStep(vm);                                                                               \
            pc = ip->operand;                                                                                        \
        }                                                                                                            \
        break;                                                                                                       \
    }
// With a NaN operand each ordinary comparison is false and falls through; OP_NEF, written as the
// negation of equality, jumps.
#define VM_CMPF(expr)                                                                                                \
    {                                                                                                                \
        float s = VM_AsFloat(sp[-1]), t = VM_AsFloat(sp[0]);                                                         \
        sp -= 2;                                                                                                     \
        if (expr) {                                                                                                  \
            VM_CountStep(vm);                                                                               \
            pc = ip->operand;                                                                                        \
        }                                                                                                            \
        break;                                                                                                       \
    }
// Here s is the lower operand and t the top one; the result replaces both. Unsigned arithmetic
// makes overflow wrap modulo 2^32 instead of being undefined.
#define VM_BINU(expr)                                                                                                \
    {                                                                                                                \
        uint32_t s = (uint32_t)sp[-1], t = (uint32_t)sp[0];                                                          \
        *--sp = (int32_t)(expr);                                                                                     \
        break;                                                                                                       \
    }
#define VM_BINF(expr)                                                                                                \
    {                                                                                                                \
        float s = VM_AsFloat(sp[-1]), t = VM_AsFloat(sp[0]);                                                         \
        *--sp = VM_AsInt(expr);                                                                                      \
        break;                                                                                                       \
    }

    for (;;) {
        // From here on pc is already the next instruction, so this record's own index is pc - 1.
        const vmInstruction_t *ip = &code[pc++];
        switch (ip->op) {
        case OP_UNDEF:
            // Since pc has moved on, exceeding the count means the record fetched lies past the
            // last instruction: with 100 instructions, fetching record 100 leaves pc at 101.
            if (pc > instructionCount)
                Com_RaiseError(ERROR_DROP, "VM program counter out of range in OP_UNDEF");
            break;
        case OP_IGNORE:
            VM_CHECK_OPSTACK();
            // The operand counts records to skip after this one: at index 10 with operand 5,
            // execution continues at 16.
            pc += ip->operand;
            break;
        case OP_BREAK: vm->breakCount++; break;
        case OP_ENTER:
            // The stack grows downwards. The new frame is tested against the bottom before the
            // body can store anything in it.
            ps -= ip->operand;
            if (ps < vm->stackBottom)
                Com_RaiseError(ERROR_DROP, "VM programStack overflow");
            // Adds the procedure's recorded depth to what is already in use, in bytes, so pushes
            // inside the body need no test of their own.
            if ((sp - opStack) * 4 + (ip->depth & ~3) >= VM_OPSTACK_SIZE - 4)
                Com_RaiseError(ERROR_DROP, "VM opStack overflow");
            break;
        case OP_LEAVE: {
            // Against a frame the verifier did not see: ps wraps and the word is
            // read inside the segment; ps is then checked against the call's own.
            ps = (int32_t)((uint32_t)ps + (uint32_t)ip->operand);
            int32_t r = VM_Get32(VM_MEM(ps));
            // No calls of this run are outstanding, so the entry procedure itself is leaving. Its
            // frame must hold the -1 written at the start, and ps must be back at its first value.
            if (vmReturnTop == returns.base) {
                if (r != -1 || ps != P0 - 24)
                    Com_RaiseError(ERROR_DROP, "VM program counter out of range in OP_LEAVE");
                // Exactly one value, the result, may remain, and the first push always goes to
                // slot 2.
                if (sp != opStack + 2)
                    Com_RaiseError(ERROR_DROP, "Interpreter error: opStack = %ld", (long)(sp - opStack));
                vm->programStack = P0;
                return sp[0];
            }
            // The saved pair decides, and the module's frame word has to agree with it. A changed
            // word ends in an error and never picks where execution resumes.
            const vmReturn_t &back = vmReturns[--vmReturnTop];
            if (r != back.pc || ps != back.ps)
                Com_RaiseError(ERROR_DROP, "VM program counter out of range in OP_LEAVE");
            pc = r;
            break;
        }
        case OP_CALL: {
            int32_t t = sp[0];
            // Stored for OP_LEAVE to compare with the saved copy; the system call path never reads
            // it back.
            VM_Put32(data + ps, pc);
            // Negative targets are system calls, numbered by complement: -1 is call 0 and -5 is
            // call 4.
            if (t < 0) {
                // Moved below the current frame before the handler runs, so a nested
                // VM_RunInterpreter builds its frame at ps - 32 and leaves this one intact.
                vm->programStack = ps - 8;
                // The number sits directly below the arguments at ps + 8, so the handler receives
                // both as one array of words.
                VM_Put32(data + ps + 4, ~t);
                sp[0] = (int32_t)VM_BytecodeSyscall(vm, data + ps + 4, ip->spare);
                break; // the return index stays our own, whatever the handler wrote
            }
            // t is known not to be negative here, so this completes the range check before code[t]
            // is read.
            if (t >= instructionCount)
                Com_RaiseError(ERROR_DROP, "VM program counter out of range in OP_CALL");
            if (code[t].op != OP_ENTER)
                Com_RaiseError(ERROR_DROP, "VM call to instruction %i, which is not a procedure entry", t);
            if (vmReturnTop >= VM_RETURN_DEPTH)
                Com_RaiseError(ERROR_DROP, "VM programStack overflow");
            VM_CountStep(vm);
            // Saves the caller's ps, taken before the callee's OP_ENTER lowers it; OP_LEAVE adds
            // the frame size back before comparing.
            vmReturns[vmReturnTop++] = {pc, ps};
            // The target is popped, and the callee's result later takes its place on the operand
            // stack.
            sp--;
            pc = t;
            break;
        }
        case OP_PUSH: *++sp = 0; break;
        case OP_POP: sp--; break;
        case OP_CONST: *++sp = ip->operand; break;
        case OP_LOCAL: *++sp = (int32_t)((uint32_t)ps + (uint32_t)ip->operand); break;
        case OP_JUMP: {
            // Checked before the pop, as a jump can be a place where unverified flow begins.
            VM_CHECK_OPSTACK();
            int32_t t = *sp--;
            // The unsigned comparison also refuses negative targets. The depth test below adds 4
            // because the jump has popped its own target, one 4-byte slot.
            if ((uint32_t)t >= (uint32_t)instructionCount)
                Com_RaiseError(ERROR_DROP, "VM program counter out of range in OP_JUMP");
            // Only to a verified target of the same procedure at the same depth.
            if (!(code[t].flags & VMI_JUMP_TARGET) || code[t].op == OP_ENTER || procOf[t] != procOf[pc - 1] ||
                code[t].depth + 4 != ip->depth)
                Com_RaiseError(ERROR_DROP, "VM jump to instruction %i, which is not a jump target", t);
            VM_CountStep(vm);
            pc = t;
            break;
        }
        case OP_EQ: VM_CMP(==, int32_t)
        case OP_NE: VM_CMP(!=, int32_t)
        case OP_LTI: VM_CMP(<, int32_t)
        case OP_LEI: VM_CMP(<=, int32_t)
        case OP_GTI: VM_CMP(>, int32_t)
        case OP_GEI: VM_CMP(>=, int32_t)
        case OP_LTU: VM_CMP(<, uint32_t)
        case OP_LEU: VM_CMP(<=, uint32_t)
        case OP_GTU: VM_CMP(>, uint32_t)
        case OP_GEU: VM_CMP(>=, uint32_t)
        case OP_EQF: VM_CMPF(s == t)
        case OP_NEF: VM_CMPF(!(s == t))
        case OP_LTF: VM_CMPF(s < t)
        case OP_LEF: VM_CMPF(s <= t)
        case OP_GTF: VM_CMPF(s > t)
        case OP_GEF: VM_CMPF(s >= t)
        case OP_LOAD1: sp[0] = *VM_MEM(sp[0]); break;
        // Zero-extends: 0xFFFF loads as 65535, and a following OP_SEX16 turns it into -1.
        case OP_LOAD2: {
            uint16_t v;
            memcpy(&v, VM_MEM(sp[0]), 2);
            sp[0] = v;
            break;
        }
        case OP_LOAD4: sp[0] = VM_Get32(VM_MEM(sp[0])); break;
        case OP_STORE1:
            *VM_MEM(sp[-1]) = (uint8_t)sp[0];
            sp -= 2;
            break;
        case OP_STORE2: {
            uint16_t v = (uint16_t)sp[0];
            memcpy(VM_MEM(sp[-1]), &v, 2);
            sp -= 2;
            break;
        }
        case OP_STORE4:
            VM_Put32(VM_MEM(sp[-1]), sp[0]);
            sp -= 2;
            break;
        // Stores an outgoing argument in the current frame, where the callee or VM_BytecodeSyscall
        // finds it.
        case OP_ARG: VM_Put32(data + ps + ip->operand, *sp--); break;
        case OP_BLOCK_COPY: {
            // The source is on top and the destination below it. Each is wrapped on its own, and
            // the length is then cut to what fits: with the mask 0xFFFF, 64 bytes from 0xFFF0
            // become 16.
            uint64_t src = (uint32_t)sp[0] & mask, dst = (uint32_t)sp[-1] & mask;
            uint64_t n = (uint32_t)ip->operand, end = (uint64_t)mask + 1;
            if (src + n > end)
                n = end - src;
            if (dst + n > end)
                n = end - dst;
            // The two ranges may overlap, which memcpy does not allow.
            memmove(data + dst, data + src, (size_t)n);
            sp -= 2;
            break;
        }
        case OP_SEX8: sp[0] = (int8_t)sp[0]; break;
        case OP_SEX16: sp[0] = (int16_t)sp[0]; break;
        case OP_NEGI: sp[0] = (int32_t)(0u - (uint32_t)sp[0]); break;
        case OP_ADD: VM_BINU(s + t)
        case OP_SUB: VM_BINU(s - t)
        case OP_DIVI: VM_BINU(VM_DivI((int32_t)s, (int32_t)t))
        case OP_DIVU: VM_BINU(VM_DivU(s, t))
        case OP_MODI: VM_BINU(VM_ModI((int32_t)s, (int32_t)t))
        case OP_MODU: VM_BINU(VM_ModU(s, t))
        case OP_MULI:
        // One case serves both multiplications, since the low 32 bits of the product do not depend
        // on sign.
        case OP_MULU: VM_BINU(s * t)
        case OP_BAND: VM_BINU(s & t)
        case OP_BOR: VM_BINU(s | t)
        case OP_BXOR: VM_BINU(s ^ t)
        case OP_BCOM: sp[0] = ~sp[0]; break;
        // Counts are taken modulo 32, because C++ leaves larger shifts undefined: shifting by 33
        // shifts by 1.
        case OP_LSH: VM_BINU(s << (t & 31))
        case OP_RSHI: VM_BINU((int32_t)s >> (t & 31))
        case OP_RSHU: VM_BINU(s >> (t & 31))
        case OP_NEGF: sp[0] = (int32_t)((uint32_t)sp[0] ^ 0x80000000u); break;
        case OP_ADDF: VM_BINF(VM_AddF(s, t))
        case OP_SUBF: VM_BINF(VM_SubF(s, t))
        case OP_DIVF: VM_BINF(VM_DivF(s, t))
        case OP_MULF: VM_BINF(VM_MulF(s, t))
        case OP_CVIF: sp[0] = VM_AsInt((float)sp[0]); break;
        case OP_CVFI: sp[0] = VM_FloatToInt(VM_AsFloat(sp[0])); break;
        case OP_LOCAL_LOAD4:
            *++sp = VM_Get32(VM_MEM(ps + ip->operand));
            // Steps over the OP_LOAD4 that this form has already performed; the fetch itself
            // passed only the first record.
            pc++;
            break;
        case OP_LOCAL_LOAD4_CONST:
            *++sp = VM_Get32(VM_MEM(ps + ip->operand));
            *++sp = ip[2].operand;
            // Skips the load and the constant, whose value came from the third record's own
            // operand.
            pc += 2;
            break;
        case OP_LOCAL_LOCAL:
            *++sp = (int32_t)((uint32_t)ps + (uint32_t)ip->operand);
            *++sp = (int32_t)((uint32_t)ps + (uint32_t)ip[1].operand);
            pc++;
            break;
        case OP_LOCAL_LOCAL_LOAD4:
            *++sp = (int32_t)((uint32_t)ps + (uint32_t)ip->operand);
            *++sp = VM_Get32(VM_MEM(ps + ip[1].operand));
            // The first local stays an address and only the second is loaded, so the loaded value
            // ends up on top.
            pc += 2;
            break;
        default: Com_RaiseError(ERROR_DROP, "VM bad opcode %i", ip->op);
        }
    }
#undef VM_MEM
#undef VM_CHECK_OPSTACK
#undef VM_CMP
#undef VM_CMPF
#undef VM_BINU
#undef VM_BINF
}
