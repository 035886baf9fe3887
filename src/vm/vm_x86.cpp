// x86-64 code generation: each verified instruction becomes machine code over a modelled operand stack.
//
// Sections, in file order:
//   context of one compiled call      the record generated code reads through r15, error codes
//   host routines                     errors, the handler's entry, block copies
//   emitter                           instruction encoding, jumps and their short forms, host calls,
//                                     the padding of the module's layout
//   code outside the register model   system-call stubs, frames, calls, jumps, block copies;
//                                     the float-branch and division sequences the model uses
//   operand-stack model and registers slot kinds, register choice, loads and stores of slots
//   in-place math system calls        square root, floor and ceiling without leaving generated code
//   what registers hold at labels     knowledge carried along direct jumps, settled over passes;
//                                     the moves a conditional jump makes to match its label
//   stores through computed addresses what such a store makes registers forget or load again
//   peephole rules                    a few instructions emitted as one operation
//   one instruction over the model    VM_EmitModel and one routine per kind of instruction
//   compiling a module                VM_Compile in phases: decoding, what makes a module run
//                                     interpreted (counted), analysis of arrival points, loop
//                                     heads and store producers, the whole-record rule, counted
//                                     loops whose accesses one guard checks before they start,
//                                     the passes and jump sizes, fix-ups, the executable mapping
//   calling compiled code             VM_CallCompiled
//   reading what was generated        the "vmdump" listing
//
// Register roles inside generated code:
//   rbx  data segment base          rsi  programStack (esi)
//   rbp  rbx + programStack          rdi  operand-stack base of the running procedure
//   r11  dataMask                    r12  the watchdog's words
//   r13  jump table                  r14  operand-stack limit (area start + 2044),
//                                         less the most any procedure may use
//   r15  the call's context record
//   rax, rcx, rdx, r8, r9, r10, xmm0-xmm5: the model's registers
// The verifier fixed the operand-stack depth of every instruction, so each
// stack slot is a constant displacement from rdi. A slot's value is kept as
// a constant, a frame address or in a register where it can be, and
// registers also remember copies of data and frame words, so repeated loads
// become register reuse (the interpreter keeps every slot in memory). Where
// that knowledge may go stale (stores, calls, places control arrives at from
// elsewhere) the model section says what is written back and what forgotten.
#include "vm/vm_local.h"

#include <algorithm>
#include <cpuid.h>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <sys/mman.h>
#include <type_traits>
#include <vector>

// -- context of one compiled call ------------------------------------------------
struct vmCompiledCtx_t {
    uint8_t *dataBase;
    void **callTable;
    void **jumpTable;
    uint8_t *opLimit;  // operand-stack area start + 2044
    vmSlot_t *vm;
    int32_t stackBottom;
    uint32_t dataMask;
    uint32_t frameFloor; // a 4-byte access below it cannot touch a frame
    vmSyscallHandler_t handler;
    // The handler's argument array, written in place by each system call of
    // this call; it starts zeroed, and every call clears the words above its
    // own up to the most any call of the module passes, so the handler sees
    // 0 there, as from the interpreter. A system call that calls the module
    // again gets a record of its own.
    int64_t args[VM_BYTECODE_SYSCALL_ARGS];
    // The host stack pointer under the entry stub's saved registers, from
    // which the unwinder finds the frame that called the module.
    uintptr_t entrySp;
};
static_assert(offsetof(vmCompiledCtx_t, opLimit) == 24 && offsetof(vmCompiledCtx_t, vm) == 32 &&
              offsetof(vmCompiledCtx_t, stackBottom) == 40 && offsetof(vmCompiledCtx_t, dataMask) == 44 &&
              offsetof(vmCompiledCtx_t, frameFloor) == 48 && offsetof(vmCompiledCtx_t, handler) == 56 &&
              offsetof(vmCompiledCtx_t, args) == 64 && offsetof(vmCompiledCtx_t, entrySp) == 192);

// Per-module compiled state, on the hunk.
struct vmCompiled_t {
    void **callTable;
    // One entry per instruction, then the tables of the computed jumps: one
    // per procedure and depth such jumps leave, an entry per instruction of
    // the procedure, the bad-target stub where the instruction is no target
    // for them.
    void **jumpTable;
    uint8_t *entry;          // entry stub
    int32_t codeEnd;         // end of the instructions' code
    int32_t coldStart, coldEnd; // the out-of-line code after it
    int32_t stopStub;        // where the watchdog's signal sends running code
    vmInstruction_t *records; // what was compiled, while developing; else null
};

enum vmCompiledError_t : int {
    VMC_ERR_BAD_TARGET = 0,
    VMC_ERR_OUTSIDE,
    VMC_ERR_PROGRAM_STACK,
    VMC_ERR_OP_STACK,
    VMC_ERR_READ,
    VMC_ERR_WRITE,
    VMC_ERR_NOT_ENTRY,
    VMC_ERR_RETURN,
    VMC_ERR_COUNT
};
// What r14 holds below the operand-stack limit: the most a verified procedure uses, and the slot above.
constexpr int VMC_OPSTACK_MARGIN = VM_MAX_VERIFY_DEPTH + 4;
// The stop stub, after the error stubs.
constexpr int VMC_LABEL_STOP = VMC_ERR_COUNT;
constexpr int VMC_LABEL_COUNT = VMC_ERR_COUNT + 1;
static const char *const vmCompiledErrors[VMC_ERR_COUNT] = {
    "program tried to execute code at bad location inside VM",
    "program tried to execute code outside VM",
    "program tried to overflow program stack",
    "program tried to overflow opcode stack",
    "program tried to read out of data segment",
    "program tried to write out of data segment",
    "program tried to call code that is not a procedure entry",
    "VM program counter out of range in OP_LEAVE",
};

// -- host routines reached from generated code ----------------------------------------
// Each crosses back into the engine through a foreign callback, so a drop
// error leaves the generated frames with one jump.
static intptr_t VM_RaiseCompiledError(void *arg) {
    Com_RaiseError(ERROR_DROP, "%s", vmCompiledErrors[(intptr_t)arg]);
}
[[noreturn]] static void VM_CompiledError(int code) {
    Com_ForeignCallback(VM_RaiseCompiledError, (void *)(intptr_t)code);
    Com_RaiseError(ERROR_FATAL, "VM_CompiledError: returned");
}

static_assert(std::is_same_v<vmSyscallHandler_t, comSyscallFn_t>);

// -- the watchdog in compiled code ------------------------------------------------------
// Generated code reads no flag: the watchdog's signal (VM_RedirectToStop, in
// its handler on the main thread) finds the interrupted instruction in a
// module's code and makes it call the stop stub, as if the code had called
// it there; the stub keeps every register and the flags, and returns to the
// instruction unless the stop is for this call. A module interrupted in the
// engine is stopped as its system call returns. The code of live modules,
// for the handler: set after the mapping is made, cleared before it goes.
struct vmCodeRange_t {
    const void *mapping;
    const uint8_t *start, *end; // the instructions and their out-of-line code
    const uint8_t *stub;
};
static vmCodeRange_t vmCodeRanges[VM_SLOT_COUNT * 4];

static intptr_t VM_StopIfDueBody(void *vm) {
    VM_StopIfDue((vmSlot_t *)vm);
    return 0;
}
static void VM_CompiledStopSeen(vmCompiledCtx_t *ctx) {
    if (__atomic_exchange_n(&vmWatchWords.stopRaised, 0, __ATOMIC_SEQ_CST))
        Com_ForeignCallback(VM_StopIfDueBody, ctx->vm);
}

bool VM_RedirectToStop(uintptr_t *pc, uintptr_t *sp) {
    for (const vmCodeRange_t &r : vmCodeRanges) {
        if (*pc < (uintptr_t)r.start || *pc >= (uintptr_t)r.end)
            continue;
        // Generated code keeps nothing below the stack pointer.
        *sp -= 8;
        memcpy((void *)*sp, pc, 8);
        *pc = (uintptr_t)r.stub;
        return true;
    }
    return false;
}

static void VM_ForgetCodeRange(const void *mapping) {
    for (vmCodeRange_t &r : vmCodeRanges)
        if (r.mapping == mapping)
            r = {};
}

static void VM_CompiledBlockCopy(vmCompiledCtx_t *ctx, uint32_t dst, uint32_t src, uint32_t count) {
    uint64_t end = (uint64_t)ctx->dataMask + 1;
    uint64_t s = src & ctx->dataMask, d = dst & ctx->dataMask, n = count;
    if (s + n > end)
        n = end - s;
    if (d + n > end)
        n = end - d;
    memmove(ctx->dataBase + d, ctx->dataBase + s, (size_t)n);
}

// -- emitter ----------------------------------------------------------------------------
// The table of a procedure's computed jumps that leave one depth.
struct vmJumpTable_t {
    int32_t at;      // its first entry in the jump table
    int first, last; // the procedure's instructions after its OP_ENTER
    int32_t depth;   // of the targets
};

namespace {

enum reg_t : int { RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

// What a jump's target names.
enum : uint8_t {
    FIX_TARGET = 0, // an instruction index, or -(label+1)
    FIX_POS,        // a position in the code
    FIX_COLD,       // a position in the out-of-line code, until it is placed
    FIX_ALT,        // an instruction of the loop copy with every access checked (alt)
};

struct fixup_t {
    int at;     // position of the rel32 or rel8 field
    int target;
    int site;   // jump site of the pass, -1 for one with no short form
    bool isShort;
    uint8_t kind;
    bool cold; // at is a position in the out-of-line code, until it is placed
};

struct emitter_t {
    std::vector<uint8_t> code;
    std::vector<fixup_t> fixups;
    int labels[VMC_LABEL_COUNT] = {};
    int argWordsMax = 0; // the most argument words any system call of the module passes
    const int32_t *jumpTableOf = nullptr; // per computed jump, its table in jumpTables, or -1
    const vmJumpTable_t *jumpTables = nullptr;
    const uint8_t *keepsFrames = nullptr; // per OP_ENTER: its procedure writes nothing outside its frame
    bool watched = false; // system calls go through the watchdog's entry
    // While a procedure is emitted in place of a call to it: its OP_ENTER
    // pushes nothing, and each OP_LEAVE jumps (rel32 at inlineExits) to the
    // code after the call. inlining counts the copies one is inside of; the
    // innermost copies the procedure at inlineOf.
    int inlining = 0;
    int inlineOf = -1;
    std::vector<int> inlineExits;
    // Conditional jumps over an exit, turned into exits (fix-up indexes);
    // not the second of a pair, which ends at pairEnd.
    std::vector<size_t> inlineExitJumps;
    int pairEnd = -1;
    // Inside copies esi, and rbp from it, stay the outermost real frame's:
    // the running copy's frame lies frameBias below, which every frame
    // address takes off (Mem, with base rbp or rsi), and real calls from
    // the copy move esi down to it and back.
    int32_t frameBias = 0;
    // What the operand-stack checks so far prove here: rdi + opProven <= r14;
    // opChecked: the last OP_ENTER checked (and may have changed rax).
    int32_t opProven = 0;
    bool opChecked = false;
    // Told of every jump inside the innermost copy, for what its labels may keep.
    void (*onCopyJump)(void *ctx, int target) = nullptr;
    void *onCopyJumpCtx = nullptr;
    int inlinedCalls = 0;
    // While a jump's target block is emitted in its place: jumps in the copy stay jumps.
    bool tailCopy = false;
    int tailCopies = 0;
    // Jump sites in emission order; the 8-bit form is used where the previous
    // pass found the displacement fits. Every pass emits the same sites.
    std::vector<uint8_t> shortSite;
    int sites = 0;
    // While a loop's checked copy is emitted, jumps to its instructions
    // [altFirst, altLast] go to that copy, whose positions are alt.
    int altFirst = -1, altLast = -1;
    std::vector<int32_t> alt;

    int Pos() const { return (int)code.size(); }
    void B(int v) { code.push_back((uint8_t)v); }
    void Bs(std::initializer_list<int> bytes) {
        for (int b : bytes)
            B(b);
    }
    void D32(int32_t v) {
        for (int i = 0; i < 4; i++)
            B((int)((uint32_t)v >> (8 * i)) & 0xFF);
    }
    void D64(uint64_t v) {
        for (int i = 0; i < 8; i++)
            B((int)(v >> (8 * i)) & 0xFF);
    }
    // [prefix] [rex] opcode... modrm [sib] [disp] for reg, [base + index*scale + disp].
    void Mem(int prefix, std::initializer_list<int> op, int reg, int base, int32_t disp, bool wide = false,
             int index = -1, int scale = 0) {
        if (base == RBP || base == RSI)
            disp -= frameBias;
        if (prefix)
            B(prefix);
        int rex = 0x40 | (wide ? 8 : 0) | ((reg & 8) ? 4 : 0) | (index >= 0 && (index & 8) ? 2 : 0) | ((base & 8) ? 1 : 0);
        if (rex != 0x40)
            B(rex);
        for (int o : op)
            B(o);
        int mod = (disp == 0 && (base & 7) != 5) ? 0 : (disp >= -128 && disp <= 127) ? 1 : 2;
        bool sib = index >= 0 || (base & 7) == 4;
        B((mod << 6) | ((reg & 7) << 3) | (sib ? 4 : (base & 7)));
        if (sib)
            B((scale << 6) | ((index >= 0 ? index & 7 : 4) << 3) | (base & 7));
        if (mod == 1)
            B(disp & 0xFF);
        else if (mod == 2)
            D32(disp);
    }
    // Told of every jump to an instruction; for a conditional one it may ask
    // for register moves, {to, from}, on the taken path only.
    int (*onJump)(void *ctx, int target, bool conditional, uint8_t (*moves)[2]) = nullptr;
    void *onJumpCtx = nullptr;
    // Set by onJump: a frame word kept only in a register, to be written
    // back on the way to the target; wbLost when a jump could not.
    int wbReg = -1;
    int32_t wbWord = 0;
    bool wbLost = false;
    // Start of a compare that the next conditional jump fuses with.
    int fuseAt = -1;
    void Fuse() { fuseAt = Pos(); }
    // The padding of the module's layout (VM_CodeLayout), the same in every pass.
    bool branchBlocks = true;
    int loopAlign = 16;
    // Keeps a branch of len bytes, with the compare fused to it, inside one
    // 32-byte block and off its last byte: some processors run a branch that
    // does not without their decoded-instruction cache, several times slower.
    void BranchFits(int len) {
        int start = fuseAt >= 0 ? fuseAt : Pos();
        fuseAt = -1;
        if (!branchBlocks)
            return;
        int end = Pos() + len;
        if ((start >> 5) == ((end - 1) >> 5) && (end & 31) != 0)
            return;
        uint8_t fill[32];
        int pad = 32 - (start & 31);
        Nops(fill, pad);
        code.insert(code.begin() + start, fill, fill + pad);
    }
    // Fills n bytes with the fewest multi-byte nops.
    static void Nops(uint8_t *fill, int n) {
        static const uint8_t nops[9][9] = {
            {0x90},
            {0x66, 0x90},
            {0x0F, 0x1F, 0x00},
            {0x0F, 0x1F, 0x40, 0x00},
            {0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
            {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
            {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        };
        for (int i = 0; i < n;) {
            int k = std::min(9, n - i);
            memcpy(fill + i, nops[k - 1], (size_t)k);
            i += k;
        }
    }
    // Nops up to a multiple of loopAlign, where a loop starts: how its body
    // falls into fetch blocks then no longer depends on the code before it.
    void AlignLoop() { AlignTo(loopAlign); }
    void AlignTo(int n) {
        uint8_t fill[64];
        int pad = (n - (Pos() & (n - 1))) & (n - 1);
        Nops(fill, pad);
        code.insert(code.end(), fill, fill + pad);
    }
    void Jump(std::initializer_list<int> op, int target) { JumpTo(op, FIX_TARGET, target); }
    void JumpTo(std::initializer_list<int> op, uint8_t kind, int target) {
        const int *o = op.begin();
        bool jmp = op.size() == 1 && o[0] == 0xE9;
        bool jcc = op.size() == 2 && o[0] == 0x0F && (o[1] & 0xF0) == 0x80;
        int site = jmp || jcc ? sites++ : -1;
        if (kind == FIX_TARGET && altFirst >= 0 && target >= altFirst && target <= altLast)
            kind = FIX_ALT;
        if (kind == FIX_ALT && inlining && onCopyJump)
            onCopyJump(onCopyJumpCtx, target);
        bool isShort = site >= 0 && site < (int)shortSite.size() && shortSite[site];
        uint8_t moves[8][2];
        int n = kind == FIX_TARGET && target >= 0 && onJump ? onJump(onJumpCtx, target, jcc && !inCold, moves) : 0;
        int wb = wbReg;
        wbReg = -1;
        if (wb >= 0 && !jcc) {
            Mem(0, {0x89}, wb, RBP, wbWord); // mov [rbp + word], wb
            wb = -1;
        } else if (wb >= 0 && inCold) {
            wbLost = true;
            wb = -1;
        }
        if (n > 0 || wb >= 0) {
            // The moves out of line, then on to the target; the jump goes there instead.
            int fuse = fuseAt;
            int stub = (int)coldCode.size();
            BeginCold();
            if (wb >= 0)
                Mem(0, {0x89}, wb, RBP, wbWord);
            for (int i = 0; i < n; i++)
                RR(0, {0x89}, moves[i][1], moves[i][0]); // mov to, from
            B(0xE9);
            fixups.push_back({Pos(), target, -1, false, FIX_TARGET, true});
            D32(0);
            EndCold();
            fuseAt = fuse;
            kind = FIX_COLD;
            target = stub;
        }
        BranchFits(isShort ? 2 : (int)op.size() + 4);
        if (isShort) {
            B(jmp ? 0xEB : 0x70 | (o[1] & 0x0F));
            fixups.push_back({Pos(), target, site, true, kind, inCold});
            B(0);
            return;
        }
        for (int b : op)
            B(b);
        fixups.push_back({Pos(), target, site, false, kind, inCold});
        D32(0);
    }
    // Out-of-line code, for paths that are rarely taken: emitted between
    // BeginCold and EndCold, it is placed after all instructions, so the
    // common path runs on without a jump.
    std::vector<uint8_t> coldCode;
    bool inCold = false;
    int ColdPos() const { return inCold ? Pos() : (int)coldCode.size(); }
    void BeginCold() {
        std::swap(code, coldCode);
        inCold = true;
        fuseAt = -1;
    }
    void EndCold() {
        std::swap(code, coldCode);
        inCold = false;
        fuseAt = -1;
    }
    int PlaceCold() {
        Align4();
        int base = Pos();
        code.insert(code.end(), coldCode.begin(), coldCode.end());
        coldCode.clear();
        for (fixup_t &f : fixups) {
            if (f.cold)
                f.at += base;
            if (f.kind == FIX_COLD) {
                f.target += base;
                f.kind = FIX_POS;
            }
            f.cold = false;
        }
        return base;
    }
    // [prefix] [rex] opcode... modrm for reg, rm both registers.
    void RR(int prefix, std::initializer_list<int> op, int reg, int rm, bool wide = false) {
        if (prefix)
            B(prefix);
        int rex = 0x40 | (wide ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
        if (rex != 0x40)
            B(rex);
        for (int o : op)
            B(o);
        B(0xC0 | ((reg & 7) << 3) | (rm & 7));
    }
    void JumpLabel(std::initializer_list<int> op, int label) { Jump(op, -(label + 1)); }
    void Align4() {
        while (code.size() & 3)
            B(0x90);
    }
    // Calls a host function with the stack aligned; the caller has set the
    // argument registers. rsi, rdi and r11 survive; rax holds the result.
    void HostCall(const void *fn) {
        Bs({0x48, 0x89, 0xE0});       // mov rax, rsp
        Bs({0x48, 0x83, 0xE4, 0xF0}); // and rsp, -16
        B(0x50);                      // push rax
        Bs({0x48, 0x83, 0xEC, 0x08}); // sub rsp, 8
        Bs({0x48, 0xB8});             // mov rax, fn
        D64((uint64_t)(uintptr_t)fn);
        Bs({0xFF, 0xD0});             // call rax
        Bs({0x48, 0x83, 0xC4, 0x08}); // add rsp, 8
        B(0x5C);                      // pop rsp
    }
    void SaveScratch() { Bs({0x56, 0x57, 0x41, 0x53}); }    // push rsi; push rdi; push r11
    void RestoreScratch() { Bs({0x41, 0x5B, 0x5F, 0x5E}); } // pop r11; pop rdi; pop rsi
};

int VM_SlotOffset(int slot) { return 4 * slot; }

} // namespace

// -- code outside the register model ---------------------------------------------------
// A system call, emitted in place at its call site: the number and the
// call's argument words go into the context's array, programStack drops
// under the frame for a call back into the module, and the handler is
// called directly: a drop it raises unwinds through the generated frames by
// the table registered with the code (VM_UnwindTable). Procedure frames keep the host stack 16-byte
// aligned in every procedure body, so the call needs no realignment. Of the
// registers the handler may change, rdi and rsi wait on the host stack (16
// bytes, so the call stays aligned); r11d is found again in the context.
// The number is the constant number, or in edx when number is null; the
// result comes back in eax. The caller stored the return index in the
// frame's first word, except for a constant number, which stores both words
// at once here (the number goes into the frame's second word, as in the
// interpreter).
static void VM_EmitSyscall(emitter_t &e, int k, const int32_t *number, int words) {
    constexpr int32_t args = (int32_t)offsetof(vmCompiledCtx_t, args);
    if (number) {
        e.Bs({0x48, 0xB8}); // mov rax, return index | number << 32
        e.D64((uint64_t)(uint32_t)(k + 1) | (uint64_t)(uint32_t)*number << 32);
        e.Mem(0, {0x89}, RAX, RBP, 0, true); // mov [rbp], rax
        e.Mem(0, {0xC7}, 0, R15, args, true); // mov qword [args], number
        e.D32(*number);
    } else {
        e.Mem(0, {0x89}, RDX, RBP, 4);          // mov [rbp + 4], edx
        e.Bs({0x48, 0x63, 0xD2});               // movsxd rdx, edx
        e.Mem(0, {0x89}, RDX, R15, args, true); // mov [args], rdx
    }
    // Each word four bytes at a time, which the processor forwards from its
    // store buffer when the call's OP_ARG just stored it.
    int i = 1;
    for (; i <= words; i++) {
        e.Mem(0, {0x63}, RAX, RBP, 4 + 4 * i, true);      // movsxd rax, [rbp + 4 + 4i]
        e.Mem(0, {0x89}, RAX, R15, args + 8 * i, true); // mov [args + 8i], rax
    }
    if (i <= e.argWordsMax) {
        e.Bs({0x0F, 0x57, 0xC0}); // xorps xmm0, xmm0
        for (; i + 1 <= e.argWordsMax; i += 2)
            e.Mem(0, {0x0F, 0x11}, 0, R15, args + 8 * i); // movups [args + 8i], xmm0
        if (i <= e.argWordsMax)
            e.Mem(0x66, {0x0F, 0xD6}, 0, R15, args + 8 * i); // movq [args + 8i], xmm0
    }
    // The handler may call the module again: it starts under this frame.
    e.Mem(0, {0x8B}, RAX, R15, (int32_t)offsetof(vmCompiledCtx_t, vm), true); // mov rax, [vm]
    e.Mem(0, {0x8D}, RCX, RSI, -8);                                           // lea ecx, [rsi - 8]
    e.Mem(0, {0x89}, RCX, RAX, (int32_t)offsetof(vmSlot_t, programStack));    // mov [programStack], ecx
    e.Bs({0x57, 0x56});                     // push rdi; push rsi
    e.Mem(0, {0x8D}, RDI, R15, args, true); // lea rdi, [args]
    // Into the engine and back, counted for the watchdog; a stop it raised
    // meanwhile is taken as the call returns.
    if (e.watched)
        e.Mem(0, {0xFF}, 0, R12, (int32_t)offsetof(vmWatchWords_t, engine)); // inc dword [engine]
    e.Mem(0, {0xFF}, 2, R15, (int32_t)offsetof(vmCompiledCtx_t, handler)); // call [handler]
    if (e.watched) {
        e.Mem(0, {0xFF}, 0, R12, (int32_t)offsetof(vmWatchWords_t, engine)); // inc dword [engine]
        e.Fuse();
        e.Mem(0, {0x80}, 7, R12, (int32_t)offsetof(vmWatchWords_t, stopRaised)); // cmp byte [stopRaised], 0
        e.B(0);
        e.JumpTo({0x0F, 0x85}, FIX_COLD, e.ColdPos()); // jne out of line
        int back = e.Pos();
        e.BeginCold();
        e.JumpLabel({0xE8}, VMC_LABEL_STOP);
        e.JumpTo({0xE9}, FIX_POS, back);
        e.EndCold();
    }
    e.Bs({0x5E, 0x5F}); // pop rsi; pop rdi
    e.Mem(0, {0x8B}, R11, R15, (int32_t)offsetof(vmCompiledCtx_t, dataMask)); // mov r11d, [dataMask]
}

// The branch after ucomiss: S and T compared, or T and S for OP_LTF and
// OP_LEF, so unordered operands jump only for OP_NEF.
static void VM_EmitFloatBranch(emitter_t &e, int op, int target) {
    if (op == OP_EQF) {
        e.Bs({0x7A, 0x00}); // jp over the jump
        int over = e.Pos();
        e.Jump({0x0F, 0x84}, target);
        e.code[over - 1] = (uint8_t)(e.Pos() - over);
        e.pairEnd = e.Pos();
    } else if (op == OP_NEF) {
        e.Jump({0x0F, 0x8A}, target); // unordered jumps
        e.Jump({0x0F, 0x85}, target);
    } else {
        bool strict = op == OP_GTF || op == OP_LTF;
        e.Jump({0x0F, strict ? 0x87 : 0x83}, target);
    }
}

// eax = eax / d or eax % d, with edx taken; division by zero gives quotient 0
// and the dividend as remainder, INT_MIN / -1 wraps with remainder 0, as in
// the interpreter.
static void VM_EmitDivide(emitter_t &e, bool isSigned, bool isMod, int d) {
    std::vector<int> toDone;
    e.RR(0, {0x85}, d, d); // test d, d
    e.Bs({0x75, 0x00});
    int nz = e.Pos();
    if (!isMod)
        e.Bs({0x31, 0xC0}); // xor eax, eax
    e.Bs({0xEB, 0x00});
    toDone.push_back(e.Pos());
    e.code[nz - 1] = (uint8_t)(e.Pos() - nz);
    if (isSigned) {
        e.RR(0, {0x83}, 7, d); // cmp d, -1
        e.B(0xFF);
        e.Bs({0x75, 0x00});
        int ne = e.Pos();
        if (isMod)
            e.Bs({0x31, 0xC0});
        else
            e.Bs({0xF7, 0xD8}); // neg eax
        e.Bs({0xEB, 0x00});
        toDone.push_back(e.Pos());
        e.code[ne - 1] = (uint8_t)(e.Pos() - ne);
        e.B(0x99);             // cdq
        e.RR(0, {0xF7}, 7, d); // idiv d
    } else {
        e.Bs({0x31, 0xD2});    // xor edx, edx
        e.RR(0, {0xF7}, 6, d); // div d
    }
    if (isMod)
        e.Bs({0x89, 0xD0}); // mov eax, edx
    for (int at : toDone)
        e.code[at - 1] = (uint8_t)(e.Pos() - at);
}

// The stop stub, entered as a call from any instruction of a procedure:
// saves the flags and what generated code may hold (rsp then aligned in
// r12), asks the engine, and returns to that instruction.
static void VM_EmitStopStub(emitter_t &e) {
    static constexpr int saved[] = {RAX, RCX, RDX, RSI, RDI, R8, R9, R10, R11, R12};
    e.B(0x9C); // pushfq
    for (int r : saved)
        e.Bs(r & 8 ? std::initializer_list<int>{0x41, 0x50 + (r & 7)} : std::initializer_list<int>{0x50 + r});
    e.Bs({0x49, 0x89, 0xE4});       // mov r12, rsp
    e.Bs({0x48, 0x83, 0xE4, 0xF0}); // and rsp, -16
    e.Bs({0x48, 0x83, 0xEC, 0x60}); // sub rsp, 96
    for (int x = 0; x < 6; x++)
        e.Mem(0, {0x0F, 0x11}, x, RSP, 16 * x); // movups [rsp + 16x], xmmx
    e.Bs({0x4C, 0x89, 0xFF});                   // mov rdi, r15
    e.Bs({0x48, 0xB8});                         // mov rax, VM_CompiledStopSeen
    e.D64((uint64_t)(uintptr_t)VM_CompiledStopSeen);
    e.Bs({0xFF, 0xD0}); // call rax
    for (int x = 0; x < 6; x++)
        e.Mem(0, {0x0F, 0x10}, x, RSP, 16 * x); // movups xmmx, [rsp + 16x]
    e.Bs({0x4C, 0x89, 0xE4});                   // mov rsp, r12
    for (int i = (int)std::size(saved) - 1; i >= 0; i--) {
        int r = saved[i];
        e.Bs(r & 8 ? std::initializer_list<int>{0x41, 0x58 + (r & 7)} : std::initializer_list<int>{0x58 + r});
    }
    e.B(0x9D); // popfq
    e.B(0xC3);
}

// After a procedure returns: its caller's frame still holds the return index.
static void VM_EmitReturnCheck(emitter_t &e, int k) {
    e.Mem(0, {0x81}, 7, RBP, 0); // cmp dword [rbp], k + 1
    e.D32(k + 1);
    e.JumpLabel({0x0F, 0x85}, VMC_ERR_RETURN);
}

struct vmProcRange_t {
    int first, last; // jump-target range of the procedure owning an instruction
    int32_t frame;   // its frame size
};

// A computed jump k to the instruction in reg: through the table of the
// procedure's targets at its depth, whose other entries lead to the
// bad-target stub.
static void VM_EmitTableJump(emitter_t &e, int k, const vmProcRange_t &range, int reg) {
    if (range.first < 0 || e.jumpTableOf[k] < 0) {
        e.JumpLabel({0xE9}, VMC_ERR_BAD_TARGET); // no computed jumps outside procedures
        return;
    }
    const vmJumpTable_t &table = e.jumpTables[e.jumpTableOf[k]];
    e.Mem(0, {0x8D}, RDX, reg, -table.first); // lea edx, [reg - first]
    e.Fuse();
    if (table.last - table.first <= 127) {
        e.Bs({0x83, 0xFA, table.last - table.first}); // cmp edx, last - first
    } else {
        e.Bs({0x81, 0xFA}); // cmp edx, last - first
        e.D32(table.last - table.first);
    }
    e.JumpLabel({0x0F, 0x87}, VMC_ERR_BAD_TARGET);           // ja
    e.Mem(0, {0xFF}, 4, R13, 8 * table.at, false, RDX, 3); // jmp [r13 + rdx*8 + table]
}

// add (ext 0) or sub (ext 5) esi, x; the short form where x fits.
static void VM_EmitFrameStep(emitter_t &e, int ext, int32_t x) {
    if (x >= -128 && x <= 127) {
        e.Bs({0x83, 0xC0 | ext << 3 | 6, x & 0xFF});
        return;
    }
    e.Bs({0x81, 0xC0 | ext << 3 | 6});
    e.D32(x);
}

// What runs outside the register model: frames, calls, jumps, block copies,
// with every operand-stack slot in memory.
static bool VM_EmitInstruction(emitter_t &e, vmSlot_t *vm, const vmInstruction_t *r, int k, int count,
                               const vmProcRange_t &range) {
    const vmInstruction_t &ins = r[k];
    int b = ins.op == OP_ENTER ? 0 : ins.depth;
    int t = b / 4;      // slot of T
    int x = ins.operand;
    const vmInstruction_t *prev = k > 0 ? &r[k - 1] : nullptr;
    bool constBefore = prev && prev->op == OP_CONST;

    switch (ins.op) {
    case OP_UNDEF:
    case OP_IGNORE:
    case OP_PUSH:
    case OP_POP:
        break;
    case OP_BREAK:
        e.Mem(0, {0x8B}, RAX, R15, (int32_t)offsetof(vmCompiledCtx_t, vm), true); // mov rax, [vm]
        e.Mem(0, {0xFF}, 0, RAX, (int32_t)offsetof(vmSlot_t, breakCount));      // inc dword [breakCount]
        break;
    case OP_ENTER:
        if (e.inlining) {
            // A copy checks where its frame would start, below the bias.
            e.Fuse();
            // Past the largest int every esi fails, as the subtraction would.
            e.Bs({0x81, 0xFE}); // cmp esi, stackBottom + frames below esi
            e.D32((int32_t)std::min<int64_t>((int64_t)vm->stackBottom + e.frameBias + x, INT32_MAX));
            e.JumpLabel({0x0F, 0x8C}, VMC_ERR_PROGRAM_STACK); // jl
            e.frameBias += x;
        } else {
        // One word on the host stack, besides the return address, so every
        // body runs at one stack alignment; nothing reads it back: the caller
        // takes rbp again from esi, which OP_LEAVE adds the frame back to.
        // The word goes on after the check, which then starts at the
        // procedure's 16-byte start and fits one fetch block.
        VM_EmitFrameStep(e, 5, x); // sub esi, X
        // Both limits without a memory operand: the stack bottom is fixed
        // for the module's life, the operand-stack limit is in r14.
        e.Fuse();
        e.Bs({0x81, 0xFE}); // cmp esi, stackBottom
        e.D32(vm->stackBottom);
        e.JumpLabel({0x0F, 0x8C}, VMC_ERR_PROGRAM_STACK);       // jl
        e.B(0x50); // push rax
        e.Bs({0x48, 0x8D, 0x2C, 0x33}); // lea rbp, [rbx + rsi]
        }
        // The operand stack: r14 is the limit less the most any verified
        // procedure uses, so one compare clears every procedure far from the
        // limit; nearer, this procedure's own use is checked out of line.
        // Either way what passes has rdi + use <= r14, and a copy whose use
        // that already covers cannot fail its check.
        e.opChecked = !e.inlining || (ins.depth & ~3) + 4 - VMC_OPSTACK_MARGIN > e.opProven;
        if (!e.opChecked)
            break;
        e.opProven = (ins.depth & ~3) + 4 - VMC_OPSTACK_MARGIN;
        if ((ins.depth & ~3) + 4 > VMC_OPSTACK_MARGIN) {
            // lea rax, [rdi + max + 4 - margin]
            e.Mem(0, {0x8D}, RAX, RDI, (ins.depth & ~3) + 4 - VMC_OPSTACK_MARGIN, true);
            e.Fuse();
            e.RR(0, {0x3B}, RAX, R14, true);            // cmp rax, r14
            e.JumpLabel({0x0F, 0x87}, VMC_ERR_OP_STACK); // ja
            break;
        }
        e.Fuse();
        e.RR(0, {0x3B}, RDI, R14, true);               // cmp rdi, r14
        e.JumpTo({0x0F, 0x87}, FIX_COLD, e.ColdPos()); // ja out of line
        {
            int back = e.Pos();
            e.BeginCold();
            e.Mem(0, {0x8D}, RAX, RDI, (ins.depth & ~3) + 4 - VMC_OPSTACK_MARGIN, true);
            e.Fuse();
            e.RR(0, {0x3B}, RAX, R14, true);
            e.JumpLabel({0x0F, 0x87}, VMC_ERR_OP_STACK);
            e.JumpTo({0xE9}, FIX_POS, back);
            e.EndCold();
        }
        break;
    case OP_LEAVE:
        if (e.inlining) {
            // esi and rbp are the caller's already. A conditional jump just
            // before, over this exit, leaves by the other condition instead.
            if (!e.fixups.empty() && k + 1 < count) {
                const fixup_t &f = e.fixups.back();
                int op = f.at - 1;
                bool jcc = f.isShort ? (e.code[op] & 0xF0) == 0x70 : e.code[op - 1] == 0x0F && (e.code[op] & 0xF0) == 0x80;
                if (f.kind == FIX_ALT && f.target == k + 1 && !f.cold && f.at + (f.isShort ? 1 : 4) == e.Pos() && jcc &&
                    e.pairEnd != e.Pos()) {
                    e.code[op] ^= 1;
                    e.inlineExitJumps.push_back(e.fixups.size() - 1);
                    break;
                }
            }
            e.fuseAt = -1;
            e.B(0xE9); // jmp after the call
            e.inlineExits.push_back(e.Pos());
            e.D32(0);
            break;
        }
        VM_EmitFrameStep(e, 0, range.first >= 0 ? range.frame : x); // add esi, frame
        e.B(0x59); // pop rcx
        e.BranchFits(1);
        e.B(0xC3);
        break;
    case OP_CALL:
        // The frame's first word holds the return index, as in the
        // interpreter; a procedure that changed it fails on return there too.
        if (constBefore && prev->operand < 0) {
            int32_t number = ~prev->operand;
            VM_EmitSyscall(e, k, &number, ins.spare);
            break;
        }
        e.Mem(0, {0xC7}, 0, RBP, 0); // mov dword [rbp], k + 1
        e.D32(k + 1);
        if (constBefore) {
            if (t > 1)
                e.Mem(0, {0x8D}, RDI, RDI, VM_SlotOffset(t - 1), true); // lea rdi, [rdi + 4(t-1)]
            if (e.frameBias)
                VM_EmitFrameStep(e, 5, e.frameBias); // sub esi, bias: the copy's own frame
            e.Jump({0xE8}, prev->operand);                      // call
            if (e.frameBias)
                VM_EmitFrameStep(e, 0, e.frameBias);
            e.Bs({0x48, 0x8D, 0x2C, 0x33});                     // lea rbp, [rbx + rsi]
            if (t > 1)
                e.Mem(0, {0x8D}, RDI, RDI, -VM_SlotOffset(t - 1), true);
            // A procedure that writes nothing outside its own frame cannot have changed the return index.
            if (prev->operand >= count || !e.keepsFrames[prev->operand])
                VM_EmitReturnCheck(e, k);
        } else {
            e.Mem(0, {0x8B}, RAX, RDI, VM_SlotOffset(t)); // mov eax, T
            e.Bs({0x85, 0xC0});                   // test eax, eax
            e.Bs({0x79, 0x00});                   // jns procedure
            int jnsAt = e.Pos();
            e.Bs({0xF7, 0xD0});  // not eax
            e.Bs({0x89, 0xC2});  // mov edx, eax
            VM_EmitSyscall(e, k, nullptr, ins.spare);
            e.Bs({0xE9});        // jmp done
            int doneAt = e.Pos();
            e.D32(0);
            e.code[jnsAt - 1] = (uint8_t)(e.Pos() - jnsAt);
            e.B(0x3D); // cmp eax, count
            e.D32(count);
            e.JumpLabel({0x0F, 0x83}, VMC_ERR_OUTSIDE);      // jae
            e.Mem(0, {0x8D}, RDI, RDI, VM_SlotOffset(t - 1), true);
            e.Mem(0, {0x8B}, RDX, R15, (int32_t)offsetof(vmCompiledCtx_t, callTable), true); // mov rdx, [callTable]
            if (e.frameBias)
                VM_EmitFrameStep(e, 5, e.frameBias);
            e.Mem(0, {0xFF}, 2, RDX, 0, false, RAX, 3);      // call [rdx + rax*8]
            if (e.frameBias)
                VM_EmitFrameStep(e, 0, e.frameBias);
            e.Bs({0x48, 0x8D, 0x2C, 0x33});                  // lea rbp, [rbx + rsi]
            e.Mem(0, {0x8D}, RDI, RDI, -VM_SlotOffset(t - 1), true);
            VM_EmitReturnCheck(e, k);
            int rel = e.Pos() - (doneAt + 4);
            memcpy(&e.code[doneAt], &rel, 4);
        }
        break;
    case OP_JUMP:
        if (constBefore) {
            e.Jump({0xE9}, x);
            break;
        }
        VM_EmitTableJump(e, k, range, RAX); // the target is in eax
        break;
    case OP_BLOCK_COPY:
        e.SaveScratch();
        e.Mem(0, {0x8B}, RSI, RDI, VM_SlotOffset(t - 1)); // dst
        e.Mem(0, {0x8B}, RDX, RDI, VM_SlotOffset(t));     // src
        e.B(0xB9);                               // mov ecx, X
        e.D32(x);
        e.Bs({0x4C, 0x89, 0xFF}); // mov rdi, r15
        e.HostCall((const void *)VM_CompiledBlockCopy);
        e.RestoreScratch();
        break;
    default:
        Com_RaiseError(ERROR_DROP, "VM_CompileX86: bad opcode %02X", ins.op);
    }
    return true;
}

// -- operand-stack model and registers ---------------------------------------------------
// Each operand-stack slot is known to be in its memory word, a constant, a
// frame address, or in an integer or SSE register. Registers also remember
// constants and copies of data and frame words, so repeated loads become
// register reuse. What goes back to memory, and what is forgotten:
//  - a store through a known address forgets the copies it overlaps, and the
//    storing register then holds the word; a store through a computed
//    address forgets every data copy and loads frame copies again when the
//    address reached up to the frames, out of line (VM_EmitComputedStore);
//  - a conditional jump writes every slot under its operands to memory, so
//    both of its paths find the operand stack there; what registers hold
//    stays known on both;
//  - a label reached only by direct jumps from its own procedure keeps the
//    copies every jump to it knew (the labels section); any other place
//    control can arrive at starts with every slot in memory and nothing known;
//  - a procedure call, a system call that goes to the handler, a computed
//    jump or a block copy first writes every slot to memory and forgets
//    everything (a system call keeps constants and frame addresses under its
//    slot, which live in no register); the call's result comes back in eax;
//  - the in-place math calls touch only their own registers and keep the rest.
namespace {
enum : uint8_t { ITEM_MEMORY = 0, ITEM_CONST, ITEM_LOCAL, ITEM_RX, ITEM_SX };
constexpr int VM_MODEL_ITEMS = VM_MAX_VERIFY_DEPTH / 4 + 4;
constexpr int VM_RX_POOL[] = {RAX, RDX, RCX, R8, R9, R10};
constexpr int VM_RX_CONST_ORDER[] = {RDX, RCX, RAX};
constexpr int VM_SX_COUNT = 6;

// Load requests.
constexpr int LOAD_FORCED = 0x20; // register number in the low 4 bits
constexpr int LOAD_READ = 0x80;   // only read: the register may stay shared

// Integer extension states.
enum : uint8_t { EXT_FULL = 0, EXT_ZX8, EXT_SX8, EXT_ZX16, EXT_SX16 };

struct vmVar_t {
    int32_t offset;
    uint8_t base; // RBX data address, RBP frame address
    uint8_t size; // 0: empty record
};

struct regMeta_t {
    uint8_t flags; // 1 holds a known constant, 2 holds copies of variables
    uint8_t ext;
    int32_t constant;
    vmVar_t vars[4];
    int next;
    int lastUse;
    int uses;
};

struct vmModel_t {
    uint8_t kind[VM_MODEL_ITEMS];
    int32_t value[VM_MODEL_ITEMS];
    int8_t lock[16], ref[16];
    int8_t slock[8], sref[8];
    regMeta_t rx[16], sx[8];
    int high; // slots above it are all in memory
    int now;
    int overwrite; // register whose variable copy the next store replaces anyway, or -1
    int32_t stackBottom; // data addresses below it are never inside a frame
};

[[noreturn]] void VM_ModelError(const char *routine, const char *what) {
    Com_RaiseError(ERROR_DROP, "%s: %s", routine, what);
}

void VM_WipeMeta(regMeta_t &m) {
    m.flags = 0;
    m.ext = EXT_FULL;
    for (vmVar_t &v : m.vars)
        v.size = 0;
    m.next = 0;
}
void wipe_rx_meta(vmModel_t &m, int r) { VM_WipeMeta(m.rx[r]); }
void wipe_sx_meta(vmModel_t &m, int x) { VM_WipeMeta(m.sx[x]); }

void VM_WipeAllMeta(vmModel_t &m) {
    for (int r : VM_RX_POOL)
        VM_WipeMeta(m.rx[r]);
    for (int x = 0; x < VM_SX_COUNT; x++)
        VM_WipeMeta(m.sx[x]);
}

void VM_ForgetVars(regMeta_t &meta) {
    for (vmVar_t &v : meta.vars)
        v.size = 0;
    meta.flags &= (uint8_t)~2;
}


// Frames lie inside the data segment, so a data address can name a frame
// word; the two bases only stay apart below the lowest frame.
bool VM_VarsOverlap(const vmModel_t &m, const vmVar_t &a, int32_t offset, int base, int size) {
    if (a.base == base)
        return (int64_t)a.offset < (int64_t)offset + size && (int64_t)offset < (int64_t)a.offset + a.size;
    int64_t dataEnd = a.base == RBX ? (int64_t)a.offset + a.size : (int64_t)offset + size;
    int32_t frameOffset = a.base == RBP ? a.offset : offset;
    return dataEnd > m.stackBottom || frameOffset < 0;
}

void wipe_var_range(vmModel_t &m, int32_t offset, int base, int size) {
    auto wipe = [&](regMeta_t &meta) {
        if (!(meta.flags & 2))
            return;
        bool any = false;
        for (vmVar_t &v : meta.vars) {
            if (v.size && VM_VarsOverlap(m, v, offset, base, size))
                v.size = 0;
            any |= v.size != 0;
        }
        if (!any)
            meta.flags &= (uint8_t)~2;
    };
    for (int r : VM_RX_POOL)
        wipe(m.rx[r]);
    for (int x = 0; x < VM_SX_COUNT; x++)
        wipe(m.sx[x]);
}

void VM_RecordVar(vmModel_t &m, regMeta_t &meta, int32_t offset, int base, int size) {
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; i++)
        if (!meta.vars[i].size)
            slot = i;
    if (slot < 0) {
        slot = meta.next;
        meta.next = (slot + 1) & 3;
    }
    meta.vars[slot] = {offset, (uint8_t)base, (uint8_t)size};
    meta.flags |= 2;
    meta.lastUse = m.now;
    meta.uses++;
}

bool VM_HasVar(const regMeta_t &meta, int32_t offset, int base, int size) {
    if (!(meta.flags & 2))
        return false;
    for (const vmVar_t &v : meta.vars)
        if (v.size == size && v.offset == offset && v.base == base)
            return true;
    return false;
}

void VM_SetItem(vmModel_t &m, int s, int kind, int32_t value) {
    if (m.kind[s] == ITEM_RX)
        m.ref[m.value[s]]--;
    else if (m.kind[s] == ITEM_SX)
        m.sref[m.value[s]]--;
    m.kind[s] = (uint8_t)kind;
    m.value[s] = value;
    if (kind != ITEM_MEMORY && s > m.high)
        m.high = s;
    if (kind == ITEM_RX)
        m.ref[value]++;
    else if (kind == ITEM_SX)
        m.sref[value]++;
}

// Writes one item to its memory word. Needs no register; the frame-address
// form changes the flags, so a spill never comes between a compare and its jump.
void VM_SpillItem(emitter_t &e, vmModel_t &m, int s) {
    switch (m.kind[s]) {
    case ITEM_CONST:
        e.Mem(0, {0xC7}, 0, RDI, VM_SlotOffset(s));
        e.D32(m.value[s]);
        break;
    case ITEM_LOCAL:
        e.Mem(0, {0xC7}, 0, RDI, VM_SlotOffset(s));
        e.D32(m.value[s] - e.frameBias);
        e.Mem(0, {0x01}, RSI, RDI, VM_SlotOffset(s)); // add [slot], esi
        break;
    case ITEM_RX:
        e.Mem(0, {0x89}, m.value[s], RDI, VM_SlotOffset(s));
        break;
    case ITEM_SX:
        e.Mem(0xF3, {0x0F, 0x11}, m.value[s], RDI, VM_SlotOffset(s));
        break;
    default:
        return;
    }
    VM_SetItem(m, s, ITEM_MEMORY, 0);
}

// Every slot from 1 to top to memory.
void VM_SpillRange(emitter_t &e, vmModel_t &m, int top) {
    top = std::min(top, m.high);
    for (int s = 1; s <= top; s++)
        VM_SpillItem(e, m, s);
}

// Every slot to memory and every register forgotten: the state in which
// control may arrive from elsewhere, or code outside the model may run.
// A system call keeps constants and frame addresses under its slot as they
// are: they do not live in registers, and no handler reads the operand stack.
// Procedures may read the slot under their first value, so every slot goes
// to memory before those.
void VM_FlushModel(emitter_t &e, vmModel_t &m, int top, int keepBelow = 0) {
    for (int s = 1; s <= std::min(top, m.high); s++)
        if (s >= keepBelow || (m.kind[s] != ITEM_CONST && m.kind[s] != ITEM_LOCAL))
            VM_SpillItem(e, m, s);
    VM_WipeAllMeta(m);
}

void VM_SpillRegister(emitter_t &e, vmModel_t &m, int kind, int reg) {
    for (int s = 1; s <= m.high; s++)
        if (m.kind[s] == kind && m.value[s] == reg)
            VM_SpillItem(e, m, s);
}

void unmask_rx(vmModel_t &m, int r) {
    if (m.lock[r] <= 0)
        VM_ModelError("unmask_rx", "register is not masked");
    m.lock[r]--;
}
void unmask_sx(vmModel_t &m, int x) {
    if (m.slock[x] <= 0)
        VM_ModelError("unmask_sx", "register is not masked");
    m.slock[x]--;
}

// Picks a register of the pool: free ones without knowledge first, then the
// least used, then the one under the lowest stack slot (spilled).
int VM_Choose(emitter_t &e, vmModel_t &m, bool sse, const int *order, int n, bool mayWrite = true) {
    int8_t *lock = sse ? m.slock : m.lock;
    int8_t *ref = sse ? m.sref : m.ref;
    regMeta_t *meta = sse ? m.sx : m.rx;
    for (int i = 0; i < n; i++)
        if (!lock[order[i]] && !ref[order[i]] && !meta[order[i]].flags)
            return order[i];
    int best = -1;
    for (int i = 0; i < n; i++) {
        int r = order[i];
        if (lock[r] || ref[r])
            continue;
        if (best < 0 || meta[r].uses < meta[best].uses ||
            (meta[r].uses == meta[best].uses && meta[r].lastUse < meta[best].lastUse))
            best = r;
    }
    if (best >= 0 || !mayWrite)
        return best;
    int kind = sse ? ITEM_SX : ITEM_RX;
    for (int s = 1; s <= m.high; s++)
        if (m.kind[s] == kind && !lock[m.value[s]]) {
            int r = m.value[s];
            VM_SpillRegister(e, m, kind, r);
            return r;
        }
    VM_ModelError(sse ? "alloc_sx" : "alloc_rx", "no register left");
}

constexpr int VM_SX_POOL[] = {0, 1, 2, 3, 4, 5};

int alloc_rx(emitter_t &e, vmModel_t &m, int flags) {
    int r;
    if (flags & LOAD_FORCED) {
        r = flags & 15;
        if (r > 10 || m.lock[r])
            VM_ModelError("alloc_rx", "forced register is busy");
        VM_SpillRegister(e, m, ITEM_RX, r);
    } else {
        r = VM_Choose(e, m, false, VM_RX_POOL, 6);
    }
    m.lock[r]++;
    wipe_rx_meta(m, r);
    m.rx[r].lastUse = m.now;
    return r;
}

int alloc_sx(emitter_t &e, vmModel_t &m) {
    int x = VM_Choose(e, m, true, VM_SX_POOL, VM_SX_COUNT);
    m.slock[x]++;
    wipe_sx_meta(m, x);
    m.sx[x].lastUse = m.now;
    return x;
}

void VM_MovImm(emitter_t &e, int r, int32_t v) {
    if (v == 0) {
        e.RR(0, {0x31}, r, r); // xor r, r
    } else {
        if (r & 8)
            e.B(0x41);
        e.B(0xB8 | (r & 7));
        e.D32(v);
    }
}

// A locked integer register holding constant v, to be read only.
int VM_ConstRx(emitter_t &e, vmModel_t &m, int32_t v) {
    for (int r : VM_RX_POOL)
        if (!m.lock[r] && (m.rx[r].flags & 1) && m.rx[r].constant == v) {
            m.lock[r]++;
            m.rx[r].lastUse = m.now;
            m.rx[r].uses++;
            return r;
        }
    int r = -1;
    for (int c : VM_RX_CONST_ORDER)
        if (!m.lock[c] && !m.ref[c] && !m.rx[c].flags) {
            r = c;
            break;
        }
    if (r < 0)
        r = VM_Choose(e, m, false, VM_RX_CONST_ORDER, 3, false);
    if (r < 0)
        r = VM_Choose(e, m, false, VM_RX_POOL, 6);
    m.lock[r]++;
    wipe_rx_meta(m, r);
    VM_MovImm(e, r, v);
    m.rx[r].flags = 1;
    m.rx[r].constant = v;
    m.rx[r].lastUse = m.now;
    return r;
}

// The register is about to change: other items sharing it keep their value.
int VM_Exclusive(emitter_t &e, vmModel_t &m, int r, int flags) {
    if (flags & LOAD_READ)
        return r;
    if (m.ref[r] > 0) {
        if (flags & LOAD_FORCED) {
            VM_SpillRegister(e, m, ITEM_RX, r);
        } else {
            int n = alloc_rx(e, m, 0);
            e.RR(0, {0x8B}, n, r); // mov n, r
            unmask_rx(m, r);
            return n;
        }
    } else if ((m.rx[r].flags & 2) && !(flags & LOAD_FORCED) && r != m.overwrite) {
        // A copy of a variable stays where it is when a clean register is free to take the change.
        for (int n : VM_RX_POOL)
            if (!m.lock[n] && !m.ref[n] && !m.rx[n].flags) {
                m.lock[n]++;
                wipe_rx_meta(m, n);
                m.rx[n].lastUse = m.now;
                e.RR(0, {0x8B}, n, r);
                unmask_rx(m, r);
                return n;
            }
    }
    wipe_rx_meta(m, r);
    return r;
}

int VM_ExclusiveSx(emitter_t &e, vmModel_t &m, int x, int flags) {
    if (flags & LOAD_READ)
        return x;
    if (m.sref[x] > 0) {
        int n = alloc_sx(e, m);
        e.RR(0, {0x0F, 0x28}, n, x); // movaps n, x
        unmask_sx(m, x);
        return n;
    }
    wipe_sx_meta(m, x);
    return x;
}

// The value of slot s in a locked integer register; the slot is consumed.
int load_rx_opstack(emitter_t &e, vmModel_t &m, int s, int flags) {
    int kind = m.kind[s];
    int32_t v = m.value[s];
    VM_SetItem(m, s, ITEM_MEMORY, 0);
    int forced = flags & LOAD_FORCED ? flags & 15 : -1;
    int r;
    switch (kind) {
    case ITEM_RX:
        if (forced >= 0 && forced != v) {
            m.lock[v]++; // keep it while the forced register is cleared
            r = alloc_rx(e, m, flags);
            e.RR(0, {0x8B}, r, v);
            unmask_rx(m, v);
            return r;
        }
        m.lock[v]++;
        m.rx[v].lastUse = m.now;
        return VM_Exclusive(e, m, v, flags);
    case ITEM_SX:
        m.slock[v]++;
        r = alloc_rx(e, m, flags & LOAD_FORCED ? flags : 0);
        e.RR(0x66, {0x0F, 0x7E}, v, r); // movd r, xmm
        unmask_sx(m, v);
        return r;
    case ITEM_CONST:
        if (forced < 0 && (flags & LOAD_READ))
            return VM_ConstRx(e, m, v);
        r = alloc_rx(e, m, flags & LOAD_FORCED ? flags : 0);
        VM_MovImm(e, r, v);
        if (flags & LOAD_READ) {
            m.rx[r].flags = 1;
            m.rx[r].constant = v;
        }
        return r;
    case ITEM_LOCAL:
        r = alloc_rx(e, m, flags & LOAD_FORCED ? flags : 0);
        e.Mem(0, {0x8D}, r, RSI, v); // lea r, [rsi + v]
        return r;
    default:
        r = alloc_rx(e, m, flags & LOAD_FORCED ? flags : 0);
        e.Mem(0, {0x8B}, r, RDI, VM_SlotOffset(s));
        return r;
    }
}

// The value of slot s in a locked SSE register; the slot is consumed.
int load_sx_opstack(emitter_t &e, vmModel_t &m, int s, int flags) {
    int kind = m.kind[s];
    int32_t v = m.value[s];
    VM_SetItem(m, s, ITEM_MEMORY, 0);
    int x;
    switch (kind) {
    case ITEM_SX:
        m.slock[v]++;
        m.sx[v].lastUse = m.now;
        return VM_ExclusiveSx(e, m, v, flags);
    case ITEM_RX:
        m.lock[v]++;
        x = alloc_sx(e, m);
        e.RR(0x66, {0x0F, 0x6E}, x, v); // movd x, r
        unmask_rx(m, v);
        return x;
    case ITEM_CONST:
        if (flags & LOAD_READ)
            for (int c = 0; c < VM_SX_COUNT; c++)
                if (!m.slock[c] && (m.sx[c].flags & 1) && m.sx[c].constant == v) {
                    m.slock[c]++;
                    m.sx[c].lastUse = m.now;
                    return c;
                }
        x = alloc_sx(e, m);
        if (v == 0) {
            e.RR(0, {0x0F, 0x57}, x, x); // xorps x, x
        } else {
            int r = VM_ConstRx(e, m, v);
            e.RR(0x66, {0x0F, 0x6E}, x, r);
            unmask_rx(m, r);
        }
        if (flags & LOAD_READ) {
            m.sx[x].flags = 1;
            m.sx[x].constant = v;
        }
        return x;
    case ITEM_LOCAL: {
        int r = alloc_rx(e, m, 0);
        e.Mem(0, {0x8D}, r, RSI, v);
        x = alloc_sx(e, m);
        e.RR(0x66, {0x0F, 0x6E}, x, r);
        unmask_rx(m, r);
        return x;
    }
    default:
        x = alloc_sx(e, m);
        e.Mem(0xF3, {0x0F, 0x10}, x, RDI, VM_SlotOffset(s)); // movss x, [slot]
        return x;
    }
}

// The slot under the procedure's base has no item: results go straight to memory.
void store_rx_opstack(emitter_t &e, vmModel_t &m, int s, int r) {
    unmask_rx(m, r);
    if (s < 1) {
        e.Mem(0, {0x89}, r, RDI, VM_SlotOffset(s));
        return;
    }
    VM_SetItem(m, s, ITEM_RX, r);
}

void store_sx_opstack(emitter_t &e, vmModel_t &m, int s, int x) {
    unmask_sx(m, x);
    if (s < 1) {
        e.Mem(0xF3, {0x0F, 0x11}, x, RDI, VM_SlotOffset(s));
        return;
    }
    VM_SetItem(m, s, ITEM_SX, x);
}

// Whether slot s holds an address known inside the data segment or the
// frame: the one pushed by instruction producer, which the verifier proved,
// or one whose whole access of size bytes lies in the data or in the
// procedure's own frame (an address pushed further back, under a call or an
// argument, say). Words above the frame are left out of the second kind: in
// the caller's frame near the segment's top they may lie past it, where the
// interpreter masks. frame is the procedure's frame size, or -1 outside procedures.
bool addr_on_top(const vmModel_t &m, const vmInstruction_t *r, int s, int producer, int size, int32_t frame,
                 int32_t dataLength, int &base, int32_t &offset) {
    if (s < 1 || (m.kind[s] != ITEM_CONST && m.kind[s] != ITEM_LOCAL))
        return false;
    bool isConst = m.kind[s] == ITEM_CONST;
    int64_t v = m.value[s];
    bool pushed = producer >= 0 && r[producer].op == (isConst ? OP_CONST : OP_LOCAL) && r[producer].operand == v;
    bool inside = isConst ? v >= 0 && v + size <= dataLength : v >= 8 && v + size <= frame;
    if (!pushed && !inside)
        return false;
    base = isConst ? RBX : RBP;
    offset = (int32_t)v;
    return true;
}

// The outermost vmMain's frame sits at the top of the data segment, so its
// words past the call's own (offsets above frame + 20) lie beyond it; a
// procedure vmMain calls has only vmMain's frame and those words above its
// own. Words further up are masked, as the interpreter masks every address.
bool VM_FrameWordInside(const vmInstruction_t *r, const int32_t *procOf, int k, int base, int32_t offset) {
    if (base != RBP)
        return true;
    int p = procOf[k];
    if (p < 0)
        return false;
    return (int64_t)offset <= (int64_t)r[0].operand + 20 + (p != 0 ? r[p].operand : 0);
}

// A register of the pool already holding the variable, or -1.
int VM_FindVar(const vmModel_t &m, bool sse, int32_t offset, int base, int size, int ext) {
    if (sse) {
        for (int x = 0; x < VM_SX_COUNT; x++)
            if (VM_HasVar(m.sx[x], offset, base, size))
                return x;
        return -1;
    }
    for (int r : VM_RX_POOL)
        if (VM_HasVar(m.rx[r], offset, base, size) && (size == 4 || m.rx[r].ext == ext))
            return r;
    return -1;
}

// Checks or masks a computed data address before an access.
void VM_EmitCheckedAddress(emitter_t &e, int r, bool check, int errorLabel) {
    if (check) {
        e.Fuse();
        e.RR(0, {0x39}, R11, r);              // cmp r, r11d
        e.JumpLabel({0x0F, 0x87}, errorLabel); // ja error
    } else {
        e.RR(0, {0x21}, R11, r); // and r, r11d
    }
}

// op r, T for the two-operand integer instructions; T an immediate, a memory slot or a register.
void VM_EmitIntOp(emitter_t &e, int op, int r, int tKind, int32_t v, int t) {
    static const struct {
        int opcode, digit;
    } forms[] = {{0x03, 0}, {0x2B, 5}, {0, 0}, {0, 0}, {0x23, 4}, {0x0B, 1}, {0x33, 6}};
    int i = op == OP_ADD ? 0 : op == OP_SUB ? 1 : op == OP_MULI ? 2 : op == OP_MULU ? 3 : op == OP_BAND ? 4
            : op == OP_BOR ? 5 : 6;
    bool small = v >= -128 && v <= 127;
    if (i == 2 || i == 3) {
        if (tKind == ITEM_CONST && small) {
            e.RR(0, {0x6B}, r, r); // imul r, r, imm8
            e.B(v & 0xFF);
        } else if (tKind == ITEM_CONST) {
            e.RR(0, {0x69}, r, r); // imul r, r, imm32
            e.D32(v);
        } else if (tKind == ITEM_MEMORY) {
            e.Mem(0, {0x0F, 0xAF}, r, RDI, VM_SlotOffset(t));
        } else {
            e.RR(0, {0x0F, 0xAF}, r, v);
        }
        return;
    }
    if (tKind == ITEM_CONST && op == OP_ADD && v == 128) {
        e.RR(0, {0x83}, 5, r); // sub r, -128
        e.B(0x80);
    } else if (tKind == ITEM_CONST && small) {
        e.RR(0, {0x83}, forms[i].digit, r);
        e.B(v & 0xFF);
    } else if (tKind == ITEM_CONST) {
        e.RR(0, {0x81}, forms[i].digit, r);
        e.D32(v);
    } else if (tKind == ITEM_MEMORY) {
        e.Mem(0, {forms[i].opcode}, r, RDI, VM_SlotOffset(t));
    } else {
        e.RR(0, {forms[i].opcode}, r, v);
    }
}

} // namespace

// -- in-place math system calls --------------------------------------------------------
// The square root, floor and ceiling system calls are single instructions:
// computed from the first argument word without leaving generated code, so
// registers keep what they hold. The answers are those of sqrtf, floorf and
// ceilf in the host handler. Returns the roundss mode (0x100 for the square
// root), or -1 for a call that goes to the handler.
static int VM_InPlaceSyscall(const vmSlot_t *vm, int32_t n) {
    bool game = vm->index == VM_SLOT_GAME;
    if (n == 106)
        return 0x100;
    // roundss modes: bit 3 keeps the precision flag quiet
    if (cpuFeatures.sse41 && ((game && n == 110) || (!game && n == 107)))
        return 0x09; // toward minus infinity
    if (cpuFeatures.sse41 && ((game && n == 111) || (!game && n == 108)))
        return 0x0A; // toward plus infinity
    return -1;
}

static void VM_EmitInPlaceSyscall(emitter_t &e, vmModel_t &m, int round, int32_t n, int t, int k) {
    // The frame holds the return index and the call number, as for any system call.
    e.Mem(0, {0xC7}, 0, RBP, 0);
    e.D32(k + 1);
    e.Mem(0, {0xC7}, 0, RBP, 4);
    e.D32(n);
    wipe_var_range(m, 0, RBP, 8);
    // The argument from the register its OP_ARG stored, or from its word.
    int have = VM_FindVar(m, true, 8, RBP, 4, EXT_FULL);
    if (have >= 0)
        m.slock[have]++;
    int x = alloc_sx(e, m);
    // These write only the low lane and keep the rest of x: without the
    // zeroing, each result would wait for the last one x held (in a loop,
    // for the square root of the iteration before).
    e.RR(0, {0x0F, 0x57}, x, x); // xorps x, x
    if (round == 0x100 && have >= 0)
        e.RR(0xF3, {0x0F, 0x51}, x, have); // sqrtss x, have
    else if (round == 0x100)
        e.Mem(0xF3, {0x0F, 0x51}, x, RBP, 8); // sqrtss x, [rbp + 8]
    else if (have >= 0)
        e.RR(0x66, {0x0F, 0x3A, 0x0A}, x, have); // roundss x, have, mode
    else
        e.Mem(0x66, {0x0F, 0x3A, 0x0A}, x, RBP, 8); // roundss x, [rbp + 8], mode
    if (round != 0x100)
        e.B(round);
    if (have >= 0)
        unmask_sx(m, have);
    store_sx_opstack(e, m, t, x);
}

namespace {
struct vmLabels_t;
struct vmEmitArgs_t {
    vmSlot_t *vm;
    const vmInstruction_t *r;
    int count;
    bool checkData;
    const int32_t *producer;
    const uint8_t *arrival;
    vmLabels_t *labels;
    const int32_t *procOf;
    // Computed accesses whose whole range the loop around them checked
    // before it started; null in a loop's copy that checks each access.
    const uint8_t *inRange;
    // In a loop keeping its variable's frame word only in a register: the
    // word, the store of the step that goes no further than the register,
    // and whether every read of the word found it there (else the pass's
    // code is wrong and another runs without keeping it).
    int32_t keptWord;
    int keptStore;
    bool *kept;
    const vmProcRange_t *ranges;
    // Per OP_ENTER of a procedure that may be emitted in place of a call to
    // it: the end of its instructions; else 0.
    const int32_t *inlineEnd;
    // Per OP_ENTER of such a procedure: its calls to itself inside a copy
    // of it are copies too, one level more.
    const uint8_t *inlineTwice;
    // Per instruction: where the short block starting there ends, when a
    // direct jump to it may be emitted as a copy of the block; else 0.
    const int32_t *tailEnd;
};

int32_t VM_FrameOf(const vmEmitArgs_t &a, int k) { return a.procOf[k] >= 0 ? a.r[a.procOf[k]].operand : -1; }

bool VM_Joinable(const vmEmitArgs_t &a, int k, int op) {
    return k < a.count && a.r[k].op == op && !a.arrival[k];
}

const int vmIntJcc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};

// Loads of 1 and 2 bytes: movzx, or movsx when an OP_SEX of the same width follows.
void VM_EmitNarrowLoad(emitter_t &e, int size, bool signExtend, int r, int base, int32_t disp, int index) {
    int op = size == 1 ? (signExtend ? 0xBE : 0xB6) : (signExtend ? 0xBF : 0xB7);
    e.Mem(0, {0x0F, op}, r, base, disp, false, index, 0);
}

void VM_EmitSizedStore(emitter_t &e, int size, int r, int base, int32_t disp, int index) {
    if (size == 4)
        e.Mem(0, {0x89}, r, base, disp, false, index, 0);
    else if (size == 2)
        e.Mem(0x66, {0x89}, r, base, disp, false, index, 0);
    else
        e.Mem(0, {0x88}, r, base, disp, false, index, 0);
}

void VM_EmitSizedStoreImm(emitter_t &e, int size, int32_t v, int base, int32_t disp, int index) {
    if (size == 4) {
        e.Mem(0, {0xC7}, 0, base, disp, false, index, 0);
        e.D32(v);
    } else if (size == 2) {
        e.Mem(0x66, {0xC7}, 0, base, disp, false, index, 0);
        e.Bs({v & 0xFF, (v >> 8) & 0xFF});
    } else {
        e.Mem(0, {0xC6}, 0, base, disp, false, index, 0);
        e.B(v & 0xFF);
    }
}
} // namespace

// -- what registers hold at labels ------------------------------------------------------
// A place reached only by direct jumps and falling through may keep what
// registers hold: the copies of variables known on every jump that leads
// there. Each pass assumes what the previous one found and checks it at
// every jump; the passes go on until every jump agrees. Falling through loads
// what it lacks.
namespace {
struct vmKnown_t {
    uint8_t reg; // integer register, or 16 + SSE register
    uint8_t ext;
    uint8_t base;
    uint8_t size;
    int32_t offset;
};
using vmKnowledge_t = std::vector<vmKnown_t>;

struct vmEdge_t {
    int label;
    vmKnowledge_t known;
    bool canMove; // a conditional jump, which can move a word into the register the label wants
};

struct vmLabels_t {
    std::vector<int32_t> labelOf;        // label number of an instruction, -1 for none
    std::vector<vmKnowledge_t> assumed;  // what a pass may assume, per label
    std::vector<vmKnowledge_t> used;     // what this pass did assume
    std::vector<vmEdge_t> edges;         // jumps of this pass with what they knew
};

void VM_TakeKnowledge(const vmModel_t &m, vmKnowledge_t &out) {
    out.clear();
    for (int r : VM_RX_POOL) {
        const regMeta_t &meta = m.rx[r];
        if (meta.flags & 2)
            for (const vmVar_t &v : meta.vars)
                if (v.size)
                    out.push_back({(uint8_t)r, meta.ext, v.base, v.size, v.offset});
    }
    for (int x = 0; x < VM_SX_COUNT; x++) {
        const regMeta_t &meta = m.sx[x];
        if (meta.flags & 2)
            for (const vmVar_t &v : meta.vars)
                if (v.size)
                    out.push_back({(uint8_t)(16 + x), EXT_FULL, v.base, v.size, v.offset});
    }
}

const vmKnown_t *VM_FindKnown(const vmKnowledge_t &k, const vmKnown_t &e) {
    for (const vmKnown_t &f : k)
        if (f.reg == e.reg && f.offset == e.offset && f.base == e.base && f.size == e.size)
            return &f;
    return nullptr;
}

// need, less what site does not know; a register's extension claim stays only where both agree.
void VM_Intersect(vmKnowledge_t &need, const vmKnowledge_t &site) {
    vmKnowledge_t out;
    for (const vmKnown_t &e : need) {
        const vmKnown_t *f = VM_FindKnown(site, e);
        if (!f)
            continue;
        vmKnown_t k = e;
        if (f->ext != e.ext)
            k.ext = EXT_FULL;
        out.push_back(k);
    }
    // One extension per register; narrow copies need theirs.
    for (vmKnown_t &e : out)
        for (const vmKnown_t &f : out)
            if (f.reg == e.reg && f.ext == EXT_FULL)
                e.ext = EXT_FULL;
    vmKnowledge_t kept;
    for (const vmKnown_t &e : out)
        if (e.size == 4 || e.ext != EXT_FULL)
            kept.push_back(e);
    need.swap(kept);
}

// The registers hold what known says and nothing else.
void VM_AssumeKnowledge(vmModel_t &m, vmKnowledge_t known) {
    VM_Intersect(known, vmKnowledge_t(known)); // one extension claim per register
    VM_WipeAllMeta(m);
    for (const vmKnown_t &k : known) {
        regMeta_t &meta = k.reg >= 16 ? m.sx[k.reg - 16] : m.rx[k.reg];
        VM_RecordVar(m, meta, k.offset, k.base, k.size);
        meta.ext = k.ext;
    }
}

bool VM_Knows(const vmKnowledge_t &site, const vmKnowledge_t &need) {
    for (const vmKnown_t &e : need) {
        const vmKnown_t *f = VM_FindKnown(site, e);
        if (!f || (e.ext != EXT_FULL && f->ext != e.ext))
            return false;
    }
    return true;
}

// A whole word an integer register holds at a site, in any register.
const vmKnown_t *VM_FindWordAnywhere(const vmKnowledge_t &k, const vmKnown_t &e) {
    if (e.reg >= 16 || e.size != 4)
        return nullptr;
    for (const vmKnown_t &f : k)
        if (f.reg < 16 && f.size == 4 && f.offset == e.offset && f.base == e.base)
            return &f;
    return nullptr;
}

// Records a jump with what it knows. A conditional jump to a label that
// wants a whole word in a register where the site holds it in another gets
// the moves that put it there (none whose target another move reads, so
// their order does not matter); the edge then knows what the moves leave.
int VM_NoteEdge(vmLabels_t *labels, const vmModel_t &m, int target, bool conditional, uint8_t (*moves)[2]) {
    if (!labels || target < 0 || target >= (int)labels->labelOf.size() || labels->labelOf[target] < 0)
        return 0;
    int label = labels->labelOf[target];
    labels->edges.push_back({label, {}, conditional});
    vmKnowledge_t &known = labels->edges.back().known;
    VM_TakeKnowledge(m, known);
    if (!conditional)
        return 0;
    int n = 0;
    for (const vmKnown_t &w : labels->assumed[label]) {
        if (VM_FindKnown(known, w))
            continue;
        const vmKnown_t *f = VM_FindWordAnywhere(known, w);
        bool taken = !f || n == 8;
        for (int i = 0; i < n && !taken; i++)
            taken = moves[i][0] == w.reg;
        if (!taken) {
            moves[n][0] = w.reg;
            moves[n][1] = f->reg;
            n++;
        }
    }
    int kept = 0;
    for (int i = 0; i < n; i++) {
        bool read = false;
        for (int j = 0; j < n; j++)
            read |= moves[j][1] == moves[i][0];
        if (!read) {
            moves[kept][0] = moves[i][0];
            moves[kept][1] = moves[i][1];
            kept++;
        }
    }
    if (!kept)
        return 0;
    vmKnowledge_t after;
    for (const vmKnown_t &f : known) {
        bool overwritten = false;
        for (int i = 0; i < kept; i++)
            overwritten |= f.reg == moves[i][0];
        if (!overwritten)
            after.push_back(f);
    }
    for (int i = 0; i < kept; i++)
        for (const vmKnown_t &f : known)
            if (f.reg == moves[i][1]) {
                vmKnown_t c = f;
                c.reg = moves[i][0];
                after.push_back(c);
            }
    known.swap(after);
    return kept;
}

// Arrival at label k with every slot in memory: the registers take what the
// label assumes; falling through, a register lacking its one variable copies
// it from another register or loads it.
void VM_EnterLabel(emitter_t &e, vmModel_t &m, vmLabels_t &labels, int label, bool fallsThrough,
                   int32_t keptWord = INT32_MIN, bool *kept = nullptr) {
    vmKnowledge_t current;
    VM_TakeKnowledge(m, current);
    vmKnowledge_t want = labels.assumed[label];
    VM_WipeAllMeta(m);
    vmKnowledge_t used;
    uint32_t written = 0; // registers given a word on the way in
    // Registers another register's word would be copied from take theirs last.
    uint32_t sources = 0;
    for (const vmKnown_t &w : want)
        if (!VM_FindKnown(current, w))
            if (const vmKnown_t *f = VM_FindWordAnywhere(current, w))
                sources |= 1u << f->reg;
    std::vector<size_t> order;
    for (int round = 0; round < 2; round++)
        for (size_t i = 0; i < want.size(); i++)
            if ((((sources >> want[i].reg) & 1) != 0) == (round == 1))
                order.push_back(i);
    for (size_t i : order) {
        const vmKnown_t &w = want[i];
        bool first = true;
        int entries = 0;
        bool have = true;
        for (size_t j = 0; j < want.size(); j++)
            if (want[j].reg == w.reg) {
                first &= j >= i;
                entries++;
                const vmKnown_t *f = VM_FindKnown(current, want[j]);
                have &= f && (want[j].ext == EXT_FULL || f->ext == want[j].ext);
            }
        if (!first)
            continue; // each register once
        if (fallsThrough && !have) {
            if (entries > 1)
                continue;
            // A whole word another register still holds is copied from there;
            // a register already given its word here is no source any more.
            const vmKnown_t *f = VM_FindWordAnywhere(current, w);
            bool moved = f && !((written >> f->reg) & 1);
            written |= 1u << w.reg;
            // A word kept only in a register has a stale memory word.
            if (!moved && kept && w.base == RBP && w.offset < keptWord + 4 && keptWord < w.offset + w.size)
                *kept = false;
            if (moved)
                e.RR(0, {0x89}, f->reg, w.reg); // mov reg, from
            else if (w.reg >= 16)
                e.Mem(0xF3, {0x0F, 0x10}, w.reg - 16, w.base, w.offset);
            else if (w.size == 4)
                e.Mem(0, {0x8B}, w.reg, w.base, w.offset);
            else
                VM_EmitNarrowLoad(e, w.size, w.ext == EXT_SX8 || w.ext == EXT_SX16, w.reg, w.base, w.offset, -1);
            vmKnown_t k = w;
            if (w.size == 4)
                k.ext = EXT_FULL;
            used.push_back(k);
            continue;
        }
        for (const vmKnown_t &f : want)
            if (f.reg == w.reg)
                used.push_back(f);
    }
    for (const vmKnown_t &k : used) {
        regMeta_t &meta = k.reg >= 16 ? m.sx[k.reg - 16] : m.rx[k.reg];
        VM_RecordVar(m, meta, k.offset, k.base, k.size);
        meta.ext = k.ext;
    }
    labels.used[label] = std::move(used);
}
} // namespace

namespace {
struct vmJumpHook_t {
    vmLabels_t *labels;
    const vmModel_t *model;
    emitter_t *e;
    // Inside a loop that keeps its variable's word only in a register: the
    // word, the loop's instructions, and whether the register was found at
    // every jump out (the pass's code is right only then).
    int32_t keptWord;
    int keptFirst, keptLast;
    bool *kept;
};
int VM_OnJump(void *ctx, int target, bool conditional, uint8_t (*moves)[2]) {
    vmJumpHook_t *h = (vmJumpHook_t *)ctx;
    if (h->kept && (target < h->keptFirst || target > h->keptLast)) {
        int reg = VM_FindVar(*h->model, false, h->keptWord, RBP, 4, EXT_FULL);
        if (reg < 0)
            *h->kept = false;
        h->e->wbReg = reg;
        h->e->wbWord = h->keptWord;
    }
    return VM_NoteEdge(h->labels, *h->model, target, conditional, moves);
}

// Labels that may keep register contents: reached only by direct jumps from
// their own procedure, in a procedure without computed jumps.
void VM_FindLabels(vmLabels_t &labels, const vmInstruction_t *r, int count, const uint8_t *arrival,
                   const int32_t *procOf) {
    std::vector<uint8_t> computed((size_t)count, 0);
    for (int k = 1; k < count; k++)
        if (r[k].op == OP_JUMP && r[k - 1].op != OP_CONST && procOf[k] >= 0)
            computed[procOf[k]] = 1;
    labels.labelOf.assign((size_t)count, -1);
    int n = 0;
    for (int k = 1; k < count; k++)
        if (arrival[k] && r[k].op != OP_ENTER && procOf[k] >= 0 && !computed[procOf[k]])
            labels.labelOf[k] = n++;
    for (int k = 1; k < count; k++) {
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && r[k - 1].op == OP_CONST;
        int target = r[k].operand;
        if ((cond || constJump) && target >= 0 && target < count && procOf[target] != procOf[k])
            labels.labelOf[target] = -1;
    }
    labels.assumed.assign((size_t)n, {});
}

// After a pass: whether the next must run because a label assumed more than
// one of its jumps knew. The first pass proposes what all jumps agree on;
// later passes only take away, and after a few nothing is assumed.
bool VM_SettleLabels(vmLabels_t &labels, int pass) {
    size_t n = labels.assumed.size();
    bool changed = false;
    // The first two passes seed the assumptions from the jumps alone: a word
    // a conditional jump holds in another register, which the next pass moves
    // there, is often loaded into a register only once the pass before
    // assumed something. From then on assumptions only shrink.
    if (pass <= 1) {
        std::vector<uint8_t> seen(n, 0);
        for (const vmEdge_t &edge : labels.edges) {
            vmKnowledge_t &a = labels.assumed[edge.label];
            if (!seen[edge.label]) {
                seen[edge.label] = 1;
                a = edge.known;
                VM_Intersect(a, edge.known); // normalise the extension claims
            } else if (edge.canMove) {
                // A word the jump holds in another register stays: the next
                // pass moves it there.
                vmKnowledge_t movable;
                for (const vmKnown_t &e : a)
                    if (!VM_FindKnown(edge.known, e) && VM_FindWordAnywhere(edge.known, e))
                        movable.push_back(e);
                VM_Intersect(a, edge.known);
                a.insert(a.end(), movable.begin(), movable.end());
            } else {
                VM_Intersect(a, edge.known);
            }
        }
        for (size_t l = 0; l < n; l++)
            changed |= !labels.assumed[l].empty();
        return changed || pass == 0;
    }
    for (size_t l = 0; l < n; l++)
        labels.assumed[l] = labels.used[l];
    for (const vmEdge_t &edge : labels.edges) {
        vmKnowledge_t &a = labels.assumed[edge.label];
        if (!VM_Knows(edge.known, a)) {
            VM_Intersect(a, edge.known);
            changed = true;
        }
    }
    if (changed && pass >= 6) {
        for (vmKnowledge_t &a : labels.assumed)
            a.clear();
    }
    return changed;
}
} // namespace

// -- stores through computed addresses -------------------------------------------------
namespace {
// After a store through a computed address: copies of data words are
// forgotten. Frames lie above every data address the store can reach
// without touching a frame (the floor), so copies of frame words stay, and
// are loaded again only when the address was up there. Fills reload with
// the registers to load again then and returns their count.
int VM_PlanStoredVars(vmModel_t &m, int *reload) {
    int n = 0;
    auto sort = [&](regMeta_t &meta, int reg, bool busy) {
        if (!(meta.flags & 2))
            return;
        int frame = 0, data = 0;
        for (vmVar_t &v : meta.vars) {
            if (v.size && (v.base != RBP || v.offset < 0))
                data++;
            else if (v.size)
                frame++;
        }
        // A value on the operand stack keeps what it was, so its register is never reloaded.
        if (data || busy || frame != 1) {
            VM_ForgetVars(meta);
            return;
        }
        reload[n++] = reg;
    };
    for (int r : VM_RX_POOL)
        sort(m.rx[r], r, m.lock[r] || m.ref[r]);
    for (int x = 0; x < VM_SX_COUNT; x++)
        sort(m.sx[x], 16 + x, m.slock[x] || m.sref[x]);
    return n;
}

void VM_EmitReloads(emitter_t &e, vmModel_t &m, const int *reload, int n) {
    for (int i = 0; i < n; i++) {
        int reg = reload[i];
        regMeta_t &meta = reg >= 16 ? m.sx[reg - 16] : m.rx[reg];
        for (const vmVar_t &v : meta.vars) {
            if (!v.size)
                continue;
            if (reg >= 16)
                e.Mem(0xF3, {0x0F, 0x10}, reg - 16, RBP, v.offset);
            else if (v.size == 4)
                e.Mem(0, {0x8B}, reg, RBP, v.offset);
            else
                VM_EmitNarrowLoad(e, v.size, meta.ext == EXT_SX8 || meta.ext == EXT_SX16, reg, RBP, v.offset, -1);
        }
        // A word loaded again whole may have lost its narrow shape.
        for (const vmVar_t &v : meta.vars)
            if (reg < 16 && v.size == 4)
                meta.ext = EXT_FULL;
    }
}

// The lowest data address a 4-byte access at which may touch a frame.
uint32_t VM_FrameFloor(const vmModel_t &m) { return (uint32_t)std::max(0, m.stackBottom - 3); }

// A store through the computed address in register p: below the frame floor
// it is inside the segment and leaves frame copies alone, so that path runs
// with one compare; the rest goes out of line, with the full check (or none
// when the address is masked) and the frame copies loaded again. store
// emits the store itself.
template <typename storeFn_t>
void VM_EmitComputedStore(emitter_t &e, vmModel_t &m, int p, bool check, bool inRange, storeFn_t store) {
    if (inRange) {
        // Below the frame floor, as the loop's check proved: every frame copy stays.
        auto forget = [](regMeta_t &meta) {
            bool any = false;
            for (vmVar_t &v : meta.vars) {
                if (v.size && (v.base != RBP || v.offset < 0))
                    v.size = 0;
                any |= v.size != 0;
            }
            if (!any)
                meta.flags &= (uint8_t)~2;
        };
        for (int r : VM_RX_POOL)
            forget(m.rx[r]);
        for (int x = 0; x < VM_SX_COUNT; x++)
            forget(m.sx[x]);
        store();
        return;
    }
    if (!check)
        e.RR(0, {0x21}, R11, p); // and p, r11d
    int reload[16 + VM_SX_COUNT];
    int n = VM_PlanStoredVars(m, reload);
    if (!check && !n) {
        store();
        return;
    }
    e.Fuse();
    e.RR(0, {0x81}, 7, p); // cmp p, floor
    e.D32((int32_t)VM_FrameFloor(m));
    e.JumpTo({0x0F, 0x83}, FIX_COLD, e.ColdPos()); // jae out of line
    store();
    int back = e.Pos();
    e.BeginCold();
    if (check) {
        e.Fuse();
        e.RR(0, {0x39}, R11, p);                  // cmp p, r11d
        e.JumpLabel({0x0F, 0x87}, VMC_ERR_WRITE); // ja error
    }
    store();
    VM_EmitReloads(e, m, reload, n);
    e.JumpTo({0xE9}, FIX_POS, back);
    e.EndCold();
}
} // namespace

// -- one instruction over the model ----------------------------------------------------
namespace {
// Whether instruction k + 1 stores the result of k over a variable that
// register reg holds a copy of: that copy is about to go stale anyway.
bool VM_StoredNext(const vmEmitArgs_t &a, const vmModel_t &m, int k, int reg) {
    if (k + 1 >= a.count || a.r[k + 1].op != OP_STORE4 || a.arrival[k + 1] || a.producer[k + 1] < 0)
        return false;
    const vmInstruction_t &p = a.r[a.producer[k + 1]];
    if (p.op != OP_LOCAL && p.op != OP_CONST)
        return false;
    return VM_HasVar(m.rx[reg], p.operand, p.op == OP_LOCAL ? RBP : RBX, 4);
}
} // namespace

// OP_LOAD1/2/4: a known address straight from its word, or from a register
// that holds it; a computed one checked or masked first.
static int VM_EmitLoad(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int size = ins.op == OP_LOAD4 ? 4 : ins.op == OP_LOAD2 ? 2 : 1;
    bool isFloat = size == 4 && (ins.flags & VMI_FLOAT);
    bool sex = (size == 1 && VM_Joinable(a, k + 1, OP_SEX8)) || (size == 2 && VM_Joinable(a, k + 1, OP_SEX16));
    int ext = size == 4 ? EXT_FULL : size == 1 ? (sex ? EXT_SX8 : EXT_ZX8) : (sex ? EXT_SX16 : EXT_ZX16);
    int base;
    int32_t disp;
    bool proven = addr_on_top(m, r, t, k - 1, size, VM_FrameOf(a, k), a.vm->exactDataLength, base, disp);
    // A proven word past the segment end is masked, never refused.
    bool check = a.checkData && !proven;
    if (proven && VM_FrameWordInside(r, a.procOf, k, base, disp)) {
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        int have = VM_FindVar(m, isFloat, disp, base, size, ext);
        if (a.kept && have < 0 && base == RBP && disp < a.keptWord + 4 && a.keptWord < disp + size)
            *a.kept = false;
        if (have >= 0) {
            regMeta_t &meta = isFloat ? m.sx[have] : m.rx[have];
            meta.lastUse = m.now;
            meta.uses++;
            VM_SetItem(m, t, isFloat ? ITEM_SX : ITEM_RX, have);
            return sex ? 1 : 0;
        }
        if (isFloat) {
            int xr = alloc_sx(e, m);
            e.Mem(0xF3, {0x0F, 0x10}, xr, base, disp);
            VM_RecordVar(m, m.sx[xr], disp, base, 4);
            store_sx_opstack(e, m, t, xr);
            return 0;
        }
        int d = alloc_rx(e, m, 0);
        if (size == 4)
            e.Mem(0, {0x8B}, d, base, disp);
        else
            VM_EmitNarrowLoad(e, size, sex, d, base, disp, -1);
        m.rx[d].ext = (uint8_t)ext;
        VM_RecordVar(m, m.rx[d], disp, base, size);
        store_rx_opstack(e, m, t, d);
        return sex ? 1 : 0;
    }
    bool inRange = a.inRange && a.inRange[k];
    int p = load_rx_opstack(e, m, t, check || inRange ? LOAD_READ : 0);
    if (!inRange)
        VM_EmitCheckedAddress(e, p, check, VMC_ERR_READ);
    if (isFloat) {
        int xr = alloc_sx(e, m);
        e.Mem(0xF3, {0x0F, 0x10}, xr, RBX, 0, false, p, 0);
        unmask_rx(m, p);
        store_sx_opstack(e, m, t, xr);
        return 0;
    }
    int d = p;
    if (m.ref[p] || m.lock[p] > 1) {
        d = alloc_rx(e, m, 0);
        unmask_rx(m, p);
    } else {
        wipe_rx_meta(m, p);
    }
    if (size == 4)
        e.Mem(0, {0x8B}, d, RBX, 0, false, p, 0);
    else
        VM_EmitNarrowLoad(e, size, sex, d, RBX, 0, p);
    m.rx[d].ext = (uint8_t)ext;
    store_rx_opstack(e, m, t, d);
    return sex ? 1 : 0;
}

// OP_STORE1/2/4: to a known address the storing register then holds the
// word; through a computed one, checked or masked, registers forget.
static int VM_EmitStore(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int size = ins.op == OP_STORE4 ? 4 : ins.op == OP_STORE2 ? 2 : 1;
    int base;
    int32_t disp;
    bool proven =
        addr_on_top(m, r, t - 1, a.producer[k], size, VM_FrameOf(a, k), a.vm->exactDataLength, base, disp);
    bool check = a.checkData && !proven;
    bool known = proven && VM_FrameWordInside(r, a.procOf, k, base, disp);
    if (known) {
        VM_SetItem(m, t - 1, ITEM_MEMORY, 0);
        if (m.kind[t] == ITEM_CONST) {
            int32_t v = m.value[t];
            VM_SetItem(m, t, ITEM_MEMORY, 0);
            VM_EmitSizedStoreImm(e, size, v, base, disp, -1);
            wipe_var_range(m, disp, base, size);
            return 0;
        }
        if (m.kind[t] == ITEM_SX && size == 4) {
            int xr = load_sx_opstack(e, m, t, LOAD_READ);
            e.Mem(0xF3, {0x0F, 0x11}, xr, base, disp);
            wipe_var_range(m, disp, base, 4);
            VM_RecordVar(m, m.sx[xr], disp, base, 4);
            unmask_sx(m, xr);
            return 0;
        }
        int v = load_rx_opstack(e, m, t, LOAD_READ);
        if (k != a.keptStore)
            VM_EmitSizedStore(e, size, v, base, disp, -1);
        wipe_var_range(m, disp, base, size);
        // The register now holds the variable, as a load of the same size would.
        int ext = m.rx[v].ext;
        if (size == 4 || (size == 1 && (ext == EXT_ZX8 || ext == EXT_SX8)) ||
            (size == 2 && (ext == EXT_ZX16 || ext == EXT_SX16)))
            VM_RecordVar(m, m.rx[v], disp, base, size);
        unmask_rx(m, v);
        return 0;
    }
    // Through a computed address.
    int vKind = m.kind[t];
    int32_t imm = m.value[t];
    int v = -1, xr = -1;
    if (vKind == ITEM_CONST)
        VM_SetItem(m, t, ITEM_MEMORY, 0);
    else if (vKind == ITEM_SX && size == 4)
        xr = load_sx_opstack(e, m, t, LOAD_READ);
    else
        v = load_rx_opstack(e, m, t, LOAD_READ);
    bool inRange = a.inRange && a.inRange[k];
    int p = load_rx_opstack(e, m, t - 1, check || inRange ? LOAD_READ : 0);
    VM_EmitComputedStore(e, m, p, check, inRange, [&] {
        if (vKind == ITEM_CONST)
            VM_EmitSizedStoreImm(e, size, imm, RBX, 0, p);
        else if (xr >= 0)
            e.Mem(0xF3, {0x0F, 0x11}, xr, RBX, 0, false, p, 0);
        else
            VM_EmitSizedStore(e, size, v, RBX, 0, p);
    });
    unmask_rx(m, p);
    if (v >= 0)
        unmask_rx(m, v);
    if (xr >= 0)
        unmask_sx(m, xr);
    return 0;
}

// OP_ARG: the register that stored the word holds it afterwards, as a store's does.
static int VM_EmitArg(emitter_t &e, vmModel_t &m, int32_t x, int t) {
    if (m.kind[t] == ITEM_CONST) {
        e.Mem(0, {0xC7}, 0, RBP, x);
        e.D32(m.value[t]);
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        wipe_var_range(m, x, RBP, 4);
    } else if (m.kind[t] == ITEM_SX) {
        int xr = load_sx_opstack(e, m, t, LOAD_READ);
        e.Mem(0xF3, {0x0F, 0x11}, xr, RBP, x);
        wipe_var_range(m, x, RBP, 4);
        VM_RecordVar(m, m.sx[xr], x, RBP, 4);
        unmask_sx(m, xr);
    } else {
        int v = load_rx_opstack(e, m, t, LOAD_READ);
        e.Mem(0, {0x89}, v, RBP, x);
        wipe_var_range(m, x, RBP, 4);
        VM_RecordVar(m, m.rx[v], x, RBP, 4);
        unmask_rx(m, v);
    }
    return 0;
}

// -- peephole rules ----------------------------------------------------------------------
// Each takes instruction k with the ones after it, when none of those is
// arrived at, as one operation; it returns how many following instructions
// it folded in, or -1 when the rule does not apply.

// BAND c; CONST 0; EQ/NE: a test and one branch.
static int VM_FoldFlagTest(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    if (r[k].op != OP_BAND || m.kind[t] != ITEM_CONST || !VM_Joinable(a, k + 1, OP_CONST) || r[k + 1].operand != 0 ||
        !(VM_Joinable(a, k + 2, OP_EQ) || VM_Joinable(a, k + 2, OP_NE)))
        return -1;
    int32_t v = m.value[t];
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    int s = load_rx_opstack(e, m, t - 1, LOAD_READ);
    VM_SpillRange(e, m, t - 2);
    e.Fuse();
    e.RR(0, {0xF7}, 0, s); // test s, imm32
    e.D32(v);
    e.Jump({0x0F, r[k + 2].op == OP_EQ ? 0x84 : 0x85}, r[k + 2].operand);
    unmask_rx(m, s);
    return 2;
}

// ADD; CONST c; ADD: one lea.
static int VM_FoldAddLea(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    if (r[k].op != OP_ADD || m.kind[t] == ITEM_CONST || !VM_Joinable(a, k + 1, OP_CONST) ||
        !VM_Joinable(a, k + 2, OP_ADD))
        return -1;
    int tv = load_rx_opstack(e, m, t, LOAD_READ);
    int s = load_rx_opstack(e, m, t - 1, 0);
    e.Mem(0, {0x8D}, s, s, r[k + 1].operand, false, tv, 0); // lea s, [s + tv + c]
    unmask_rx(m, tv);
    store_rx_opstack(e, m, t - 1, s);
    return 2;
}

// CONST base; index; CONST 1..3; LSH; ADD, an array element's address: one
// lea. The shift count is already taken off the model.
static int VM_FoldIndexLea(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int32_t c) {
    if (a.r[k].op != OP_LSH || c < 1 || c > 3 || t < 3 || m.kind[t - 2] != ITEM_CONST || !VM_Joinable(a, k + 1, OP_ADD))
        return -1;
    int32_t base = m.value[t - 2];
    int index = load_rx_opstack(e, m, t - 1, LOAD_READ);
    VM_SetItem(m, t - 2, ITEM_MEMORY, 0);
    int d = alloc_rx(e, m, 0);
    int rex = 0x40 | ((d & 8) ? 4 : 0) | ((index & 8) ? 2 : 0);
    if (rex != 0x40)
        e.B(rex);
    e.Bs({0x8D, ((d & 7) << 3) | 4, (c << 6) | ((index & 7) << 3) | 5}); // lea d, [index << c + base]
    e.D32(base);
    unmask_rx(m, index);
    store_rx_opstack(e, m, t - 2, d);
    return 1;
}

// The two-operand integer instructions.
static int VM_EmitIntBinary(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int folded = VM_FoldFlagTest(e, m, a, k, t);
    if (folded < 0)
        folded = VM_FoldAddLea(e, m, a, k, t);
    if (folded >= 0)
        return folded;
    bool commutative = ins.op != OP_SUB;
    // Items trade places only where neither lives in its memory word.
    if (commutative && m.kind[t - 1] == ITEM_CONST && m.kind[t] != ITEM_CONST && m.kind[t] != ITEM_MEMORY) {
        std::swap(m.kind[t - 1], m.kind[t]);
        std::swap(m.value[t - 1], m.value[t]);
    }
    // x = x op y: the store that follows replaces the copy of x, so x's
    // register takes the result and still holds x afterwards.
    m.overwrite = m.kind[t - 1] == ITEM_RX && VM_StoredNext(a, m, k, m.value[t - 1]) ? m.value[t - 1] : -1;
    // A register that keeps something else worth keeping: lea into another.
    if ((ins.op == OP_ADD || ins.op == OP_SUB) && m.kind[t] == ITEM_CONST && m.kind[t - 1] == ITEM_RX &&
        (m.ref[m.value[t - 1]] > 1 || ((m.rx[m.value[t - 1]].flags & 2) && m.overwrite < 0))) {
        int32_t c = m.value[t];
        int32_t disp = ins.op == OP_ADD ? c : (int32_t)(0u - (uint32_t)c);
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        int src = load_rx_opstack(e, m, t - 1, LOAD_READ);
        int d = alloc_rx(e, m, 0);
        e.Mem(0, {0x8D}, d, src, disp); // lea d, [src + c]
        unmask_rx(m, src);
        store_rx_opstack(e, m, t - 1, d);
        return 0;
    }
    int tKind = m.kind[t];
    int32_t v = m.value[t];
    // S in its memory word, T in a register (a call's result, say): T's
    // register takes the result with S read from memory, no load or move.
    if (commutative && m.kind[t - 1] == ITEM_MEMORY && tKind == ITEM_RX) {
        int d = load_rx_opstack(e, m, t, 0);
        VM_EmitIntOp(e, ins.op, d, ITEM_MEMORY, 0, t - 1);
        store_rx_opstack(e, m, t - 1, d);
        return 0;
    }
    int tv = -1;
    if (tKind == ITEM_CONST || tKind == ITEM_MEMORY) {
        VM_SetItem(m, t, ITEM_MEMORY, 0);
    } else {
        tv = load_rx_opstack(e, m, t, LOAD_READ);
        tKind = ITEM_RX;
        v = tv;
    }
    int s = load_rx_opstack(e, m, t - 1, 0);
    VM_EmitIntOp(e, ins.op, s, tKind, v, t);
    if (tv >= 0)
        unmask_rx(m, tv);
    store_rx_opstack(e, m, t - 1, s);
    return 0;
}

// OP_LSH, OP_RSHI, OP_RSHU: by an immediate, or by cl.
static int VM_EmitShift(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t &ins = a.r[k];
    int digit = ins.op == OP_LSH ? 4 : ins.op == OP_RSHI ? 7 : 5;
    if (m.kind[t] == ITEM_CONST && (uint32_t)m.value[t] <= 31) {
        int32_t c = m.value[t];
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        int folded = VM_FoldIndexLea(e, m, a, k, t, c);
        if (folded >= 0)
            return folded;
        int s = load_rx_opstack(e, m, t - 1, 0);
        if (c) {
            e.RR(0, {0xC1}, digit, s);
            e.B(c);
        }
        store_rx_opstack(e, m, t - 1, s);
        return 0;
    }
    int c = load_rx_opstack(e, m, t, LOAD_FORCED | RCX | LOAD_READ);
    if (m.kind[t - 1] == ITEM_RX && m.value[t - 1] == RCX)
        VM_SpillItem(e, m, t - 1);
    int s = load_rx_opstack(e, m, t - 1, 0);
    if (s == RCX)
        VM_ModelError("VM_Compile", "shift count and value share a register");
    e.RR(0, {0xD3}, digit, s);
    unmask_rx(m, c);
    store_rx_opstack(e, m, t - 1, s);
    return 0;
}

// Division and remainder: S in eax, edx taken, T in a third register.
static int VM_EmitDivision(emitter_t &e, vmModel_t &m, int op, int t) {
    bool isSigned = op == OP_DIVI || op == OP_MODI;
    bool isMod = op == OP_MODI || op == OP_MODU;
    // The divisor goes out of eax and edx first; both are taken below.
    if (m.kind[t] == ITEM_RX && (m.value[t] == RAX || m.value[t] == RDX))
        VM_SpillItem(e, m, t);
    int sa = load_rx_opstack(e, m, t - 1, LOAD_FORCED | RAX);
    int sd = alloc_rx(e, m, LOAD_FORCED | RDX);
    int d = load_rx_opstack(e, m, t, LOAD_READ);
    if (sa != RAX || sd != RDX || d == RAX || d == RDX) {
        int mask = 0;
        for (int q = 0; q < 16; q++)
            mask |= m.lock[q] ? 1 << q : 0;
        Com_RaiseError(ERROR_DROP, "%s: incorrect register setup, rx_mask=%04x", "VM_Compile", mask);
    }
    VM_EmitDivide(e, isSigned, isMod, d);
    unmask_rx(m, d);
    unmask_rx(m, sd);
    store_rx_opstack(e, m, t - 1, sa);
    return 0;
}

// Integer conditional jumps: one compare, S against T, an immediate or its memory word.
static int VM_EmitIntBranch(emitter_t &e, vmModel_t &m, int op, int32_t x, int t) {
    int tKind = m.kind[t];
    int32_t v = m.value[t];
    int tv = -1;
    if (tKind == ITEM_CONST || tKind == ITEM_MEMORY)
        VM_SetItem(m, t, ITEM_MEMORY, 0);
    else
        tv = load_rx_opstack(e, m, t, LOAD_READ);
    int s = load_rx_opstack(e, m, t - 1, LOAD_READ);
    VM_SpillRange(e, m, t - 2);
    e.Fuse();
    if (tKind == ITEM_CONST && v == 0 && (op == OP_EQ || op == OP_NE)) {
        e.RR(0, {0x85}, s, s); // test s, s
    } else if (tKind == ITEM_CONST && v >= -128 && v <= 127) {
        e.RR(0, {0x83}, 7, s);
        e.B(v & 0xFF);
    } else if (tKind == ITEM_CONST) {
        e.RR(0, {0x81}, 7, s);
        e.D32(v);
    } else if (tv < 0) {
        e.Mem(0, {0x3B}, s, RDI, VM_SlotOffset(t)); // cmp s, [T]
    } else {
        e.RR(0, {0x3B}, s, tv);
    }
    e.Jump({0x0F, vmIntJcc[op - OP_EQ]}, x);
    unmask_rx(m, s);
    if (tv >= 0)
        unmask_rx(m, tv);
    return 0;
}

// Float conditional jumps.
static int VM_EmitFloatCompare(emitter_t &e, vmModel_t &m, int op, int32_t x, int t) {
    // S < T is tested as T > S: unordered operands then never jump.
    bool swap = op == OP_LTF || op == OP_LEF;
    int left = swap ? t : t - 1, right = swap ? t - 1 : t;
    int rv = -1;
    if (m.kind[right] != ITEM_MEMORY)
        rv = load_sx_opstack(e, m, right, LOAD_READ);
    int lv = load_sx_opstack(e, m, left, LOAD_READ);
    VM_SetItem(m, right, ITEM_MEMORY, 0);
    VM_SpillRange(e, m, t - 2);
    if (rv >= 0)
        e.RR(0, {0x0F, 0x2E}, lv, rv); // ucomiss lv, rv
    else
        e.Mem(0, {0x0F, 0x2E}, lv, RDI, VM_SlotOffset(right));
    VM_EmitFloatBranch(e, op, x);
    unmask_sx(m, lv);
    if (rv >= 0)
        unmask_sx(m, rv);
    return 0;
}

// OP_ADDF, OP_SUBF, OP_DIVF, OP_MULF in the low lane.
static int VM_EmitFloatOp(emitter_t &e, vmModel_t &m, int op, int t) {
    int code = op == OP_ADDF ? 0x58 : op == OP_SUBF ? 0x5C : op == OP_DIVF ? 0x5E : 0x59;
    int tv = -1;
    if (m.kind[t] != ITEM_MEMORY)
        tv = load_sx_opstack(e, m, t, LOAD_READ);
    int s = load_sx_opstack(e, m, t - 1, 0);
    if (tv >= 0)
        e.RR(0xF3, {0x0F, code}, s, tv);
    else
        e.Mem(0xF3, {0x0F, code}, s, RDI, VM_SlotOffset(t));
    if (tv >= 0)
        unmask_sx(m, tv);
    store_sx_opstack(e, m, t - 1, s);
    return 0;
}

// One-operand integer instructions, and OP_NEGF as a flip of the sign bit.
static int VM_EmitUnary(emitter_t &e, vmModel_t &m, int op, int t) {
    if (op == OP_SEX8 || op == OP_SEX16) {
        if (m.kind[t] == ITEM_RX) {
            int ext = m.rx[m.value[t]].ext;
            if (ext == EXT_SX8 || (op == OP_SEX16 && (ext == EXT_ZX8 || ext == EXT_SX16)))
                return 0; // already sign-extended from that width
        }
        int v = load_rx_opstack(e, m, t, 0);
        e.RR(0, {0x0F, op == OP_SEX8 ? 0xBE : 0xBF}, v, v);
        m.rx[v].ext = op == OP_SEX8 ? EXT_SX8 : EXT_SX16;
        store_rx_opstack(e, m, t, v);
        return 0;
    }
    if (op == OP_NEGI || op == OP_BCOM) {
        int v = load_rx_opstack(e, m, t, 0);
        e.RR(0, {0xF7}, op == OP_NEGI ? 3 : 2, v);
        store_rx_opstack(e, m, t, v);
        return 0;
    }
    // OP_NEGF: the sign bit flipped
    int v = load_rx_opstack(e, m, t, 0);
    e.RR(0, {0x81}, 6, v); // xor v, sign bit
    e.D32(INT32_MIN);
    store_rx_opstack(e, m, t, v);
    return 0;
}

// OP_CVIF and OP_CVFI, from a register or the memory word.
static int VM_EmitConvert(emitter_t &e, vmModel_t &m, int op, int t) {
    if (op == OP_CVIF) {
        int xr;
        // xorps first, as for the in-place square root: the conversion
        // keeps the rest of xr, and would wait for what xr held.
        if (m.kind[t] == ITEM_MEMORY) {
            xr = alloc_sx(e, m);
            e.RR(0, {0x0F, 0x57}, xr, xr);                         // xorps xr, xr
            e.Mem(0xF3, {0x0F, 0x2A}, xr, RDI, VM_SlotOffset(t)); // cvtsi2ss xr, [T]
        } else {
            int v = load_rx_opstack(e, m, t, LOAD_READ);
            xr = alloc_sx(e, m);
            e.RR(0, {0x0F, 0x57}, xr, xr); // xorps xr, xr
            e.RR(0xF3, {0x0F, 0x2A}, xr, v);
            unmask_rx(m, v);
        }
        store_sx_opstack(e, m, t, xr);
        return 0;
    }
    int d;
    if (m.kind[t] == ITEM_MEMORY) {
        d = alloc_rx(e, m, 0);
        e.Mem(0xF3, {0x0F, 0x2C}, d, RDI, VM_SlotOffset(t)); // cvttss2si d, [T]
    } else {
        int xr = load_sx_opstack(e, m, t, LOAD_READ);
        d = alloc_rx(e, m, 0);
        e.RR(0xF3, {0x0F, 0x2C}, d, xr);
        unmask_sx(m, xr);
    }
    store_rx_opstack(e, m, t, d);
    return 0;
}

static int VM_EmitModel(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, const vmProcRange_t &range);

struct vmCopyJumps_t {
    const vmModel_t *model;
    std::vector<vmEdge_t> edges; // label: the instruction jumped to
};
static void VM_NoteCopyJump(void *ctx, int target) {
    vmCopyJumps_t *c = (vmCopyJumps_t *)ctx;
    c->edges.push_back({target, {}, false});
    VM_TakeKnowledge(*c->model, c->edges.back().known);
}

// Control reaches a label of a copy only from the copy's own jumps, all
// before it, and by falling through: the registers keep what every one of
// them knew.
static void VM_EnterCopyLabel(vmModel_t &m, const vmCopyJumps_t &jumps, int q, bool fallsThrough) {
    vmKnowledge_t known;
    bool any = fallsThrough;
    if (fallsThrough)
        VM_TakeKnowledge(m, known);
    for (const vmEdge_t &edge : jumps.edges) {
        if (edge.label != q)
            continue;
        if (any)
            VM_Intersect(known, edge.known);
        else
            known = edge.known;
        any = true;
    }
    VM_AssumeKnowledge(m, known);
}

// Call k to the procedure at enter, emitted in its place: the same frame
// words, checks and errors as the call, without the call and return. Jumps
// inside go to this copy; each OP_LEAVE jumps to its end (the last one falls
// through), with rbp back from esi and the result in eax. Unreachable
// instructions (after a LEAVE or JUMP, no jump to them) are left out. The
// caller's slots are in memory (the model was flushed) and stay so. A copy
// inside a copy (a procedure's calls to itself, one level more) keeps the
// outer copy's exits and positions and gives them back at its end. The copy
// starts knowing the caller's frame words the registers held at the call
// (its argument words, say) as words of its caller's frame, but the return
// index, which the call writes.
static void VM_EmitInlinedCall(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int enter,
                               const vmKnowledge_t &atCall) {
    const vmInstruction_t *r = a.r;
    int end = a.inlineEnd[enter];
    vmModel_t caller = m;
    std::vector<int> outerExits;
    outerExits.swap(e.inlineExits);
    std::vector<size_t> outerExitJumps;
    outerExitJumps.swap(e.inlineExitJumps);
    vmCopyJumps_t jumps = {&m, {}};
    auto outerHook = e.onCopyJump;
    void *outerHookCtx = e.onCopyJumpCtx;
    e.onCopyJump = VM_NoteCopyJump;
    e.onCopyJumpCtx = &jumps;
    int outerOf = e.inlineOf, outerFirst = e.altFirst, outerLast = e.altLast;
    std::vector<int32_t> outerAlt;
    if (e.inlining)
        outerAlt.assign(e.alt.begin() + outerFirst, e.alt.begin() + outerLast + 1);
    int32_t outerProven = e.opProven, outerBias = e.frameBias;
    e.inlinedCalls++;
    e.Mem(0, {0xC7}, 0, RBP, 0); // mov dword [rbp], k + 1
    e.D32(k + 1);
    if (t > 1) {
        e.Mem(0, {0x8D}, RDI, RDI, VM_SlotOffset(t - 1), true); // lea rdi, [rdi + 4(t-1)]
        e.opProven -= VM_SlotOffset(t - 1);
    }
    e.inlining++;
    e.inlineOf = enter;
    e.altFirst = enter + 1;
    e.altLast = end - 1;
    size_t firstFixup = e.fixups.size();
    VM_EmitModel(e, m, a, enter, a.ranges[enter]);
    for (const vmKnown_t &w : atCall) {
        if (w.base != RBP || w.offset < 4 || (w.reg == RAX && e.opChecked))
            continue;
        regMeta_t &meta = w.reg >= 16 ? m.sx[w.reg - 16] : m.rx[w.reg];
        VM_RecordVar(m, meta, w.offset + r[enter].operand, RBP, w.size);
        meta.ext = w.ext;
    }
    bool live = true;
    for (int q = enter + 1; q < end; q++) {
        if (a.arrival[q]) {
            VM_SpillRange(e, m, r[q].depth / 4);
            VM_EnterCopyLabel(m, jumps, q, live);
            live = true;
        }
        e.alt[q] = e.Pos();
        if (!live)
            continue;
        int f = VM_EmitModel(e, m, a, q, a.ranges[q]);
        for (; f > 0; f--)
            e.alt[++q] = e.Pos();
        live = r[q].op != OP_LEAVE && r[q].op != OP_JUMP;
    }
    // The last exit falls through.
    if (!e.inlineExits.empty() && e.inlineExits.back() + 4 == e.Pos()) {
        e.code.resize(e.code.size() - 5);
        e.inlineExits.pop_back();
    }
    for (int at : e.inlineExits) {
        int rel = e.Pos() - (at + 4);
        memcpy(&e.code[at], &rel, 4);
    }
    for (size_t i : e.inlineExitJumps) {
        e.fixups[i].kind = FIX_POS;
        e.fixups[i].target = e.Pos();
    }
    // Another copy of the same procedure reuses alt: its jumps are settled now.
    for (size_t i = firstFixup; i < e.fixups.size(); i++)
        if (e.fixups[i].kind == FIX_ALT) {
            e.fixups[i].kind = FIX_POS;
            e.fixups[i].target = e.alt[e.fixups[i].target];
        }
    e.altFirst = outerFirst;
    e.altLast = outerLast;
    if (!outerAlt.empty())
        std::copy(outerAlt.begin(), outerAlt.end(), e.alt.begin() + outerFirst);
    e.inlining--;
    e.inlineOf = outerOf;
    e.inlineExits.swap(outerExits);
    e.inlineExitJumps.swap(outerExitJumps);
    e.onCopyJump = outerHook;
    e.onCopyJumpCtx = outerHookCtx;
    e.opProven = outerProven;
    e.frameBias = outerBias;
    if (t > 1)
        e.Mem(0, {0x8D}, RDI, RDI, -VM_SlotOffset(t - 1), true);
    if (!e.keepsFrames[enter])
        VM_EmitReturnCheck(e, k);
    m = caller;
    VM_WipeAllMeta(m);
}

// A direct jump to a short block, emitted as the block itself: the jump
// then the block, one taken branch less. Control arrives at the copy only
// from this jump, so it starts knowing what the registers hold here, which is
// no less than what the block's label assumes (the intersection over all its
// arrivals). A block ending in a conditional jump continues with a jump to
// the instruction after it, an arrival point. The caller's slots under the
// jump's operand are in memory; the model after the copy is the jump's.
static void VM_EmitTailCopy(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int to) {
    const vmInstruction_t *r = a.r;
    int end = a.tailEnd[to];
    vmModel_t atJump = m;
    VM_SpillRange(e, m, r[to].depth / 4);
    vmKnowledge_t known;
    VM_TakeKnowledge(m, known);
    VM_AssumeKnowledge(m, known);
    e.tailCopy = true;
    e.tailCopies++;
    for (int q = to; q <= end; q++)
        q += VM_EmitModel(e, m, a, q, a.ranges[q]);
    if (vmOpcodeTraits[r[end].op].flags & VM_OPF_COND) {
        VM_SpillRange(e, m, r[end + 1].depth / 4);
        e.Jump({0xE9}, end + 1);
    }
    e.tailCopy = false;
    m = atJump;
}

// A jump or call to a constant: a direct jump, checked here once; a direct
// call, or the procedure emitted in its place; a system call, in place or
// through its stub.
static int VM_EmitConstTransfer(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, const vmProcRange_t &range) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int32_t x = ins.operand;
    if (ins.op == OP_JUMP) {
        // What registers hold stays known up to the jump, for its target.
        VM_SpillRange(e, m, t - 1);
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        // The interpreter's rule for every jump, decided here once.
        int to = x;
        if (to < 0 || to >= a.count)
            e.JumpLabel({0xE9}, VMC_ERR_OUTSIDE);
        else if (!(r[to].flags & VMI_JUMP_TARGET) || r[to].op == OP_ENTER || a.procOf[to] != a.procOf[k] ||
                 r[to].depth + 4 != ins.depth)
            e.JumpLabel({0xE9}, VMC_ERR_BAD_TARGET);
        else if (a.tailEnd && a.tailEnd[to] && !e.tailCopy && !e.inlining && e.altFirst < 0 && !a.kept)
            VM_EmitTailCopy(e, m, a, to);
        else
            VM_EmitInstruction(e, a.vm, r, k, a.count, range);
        VM_WipeAllMeta(m);
        return 0;
    }
    int32_t target = m.value[t];
    int round = ins.op == OP_CALL && target < 0 ? VM_InPlaceSyscall(a.vm, ~target) : -1;
    if (round >= 0) {
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        VM_EmitInPlaceSyscall(e, m, round, ~target, t, k);
        return 0;
    }
    // Inside a copy only a copy of the same procedure calling itself, where it may.
    bool inPlace = !e.inlining ? e.altFirst < 0 && !a.kept
                               : e.inlining == 1 && target == e.inlineOf && a.inlineTwice[target];
    inPlace &= ins.op == OP_CALL && target >= 0 && target < a.count && a.inlineEnd && a.inlineEnd[target];
    vmKnowledge_t atCall; // the flush below only stores
    if (inPlace)
        VM_TakeKnowledge(m, atCall);
    VM_FlushModel(e, m, t - 1, ins.op == OP_CALL && target < 0 ? t : 0);
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    if (inPlace)
        VM_EmitInlinedCall(e, m, a, k, t, target, atCall);
    else
        VM_EmitInstruction(e, a.vm, r, k, a.count, range);
    if (ins.op == OP_CALL)
        VM_SetItem(m, t, ITEM_RX, RAX); // the result, in its slot too
    return 0;
}

// Emits instruction k over the model; returns how many of the following
// instructions were folded into it.
static int VM_EmitModel(emitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, const vmProcRange_t &range) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int t = ins.op == OP_ENTER ? 0 : ins.depth / 4;
    int32_t x = ins.operand;
    bool constBefore = k > 0 && r[k - 1].op == OP_CONST;
    // Slots above the current depth hold nothing any more.
    for (int s = t + 1; s <= m.high; s++)
        if (m.kind[s] != ITEM_MEMORY)
            VM_SetItem(m, s, ITEM_MEMORY, 0);
    if (m.high > t)
        m.high = t;
    m.now = k;
    m.overwrite = -1;

    switch (ins.op) {
    case OP_ENTER:
        {
            int32_t stackBottom = m.stackBottom;
            m = vmModel_t{};
            m.stackBottom = stackBottom;
        }
        VM_EmitInstruction(e, a.vm, r, k, a.count, range);
        return 0;
    case OP_UNDEF:
    case OP_IGNORE:
    case OP_POP:
        return 0;
    case OP_PUSH:
        // A pushed slot reads as 0, in the interpreter too.
        VM_SetItem(m, t + 1, ITEM_CONST, 0);
        return 0;
    case OP_CONST:
    case OP_LOCAL:
        VM_SetItem(m, t + 1, ins.op == OP_CONST ? ITEM_CONST : ITEM_LOCAL, x);
        return 0;

    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
        return VM_EmitLoad(e, m, a, k, t);

    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
        return VM_EmitStore(e, m, a, k, t);

    case OP_ARG:
        return VM_EmitArg(e, m, r[k].operand, t);

    case OP_SEX8: case OP_SEX16: case OP_NEGI: case OP_BCOM: case OP_NEGF:
        return VM_EmitUnary(e, m, r[k].op, t);

    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR:
        return VM_EmitIntBinary(e, m, a, k, t);

    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
        return VM_EmitShift(e, m, a, k, t);

    case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU:
        return VM_EmitDivision(e, m, r[k].op, t);

    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU:
        return VM_EmitIntBranch(e, m, r[k].op, r[k].operand, t);

    case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF:
        return VM_EmitFloatCompare(e, m, r[k].op, r[k].operand, t);

    case OP_ADDF: case OP_SUBF: case OP_DIVF: case OP_MULF:
        return VM_EmitFloatOp(e, m, r[k].op, t);
    case OP_CVIF:
    case OP_CVFI:
        return VM_EmitConvert(e, m, r[k].op, t);

    case OP_CALL:
    case OP_JUMP:
        if (constBefore && m.kind[t] == ITEM_CONST)
            return VM_EmitConstTransfer(e, m, a, k, t, range);
        break;
    case OP_LEAVE: {
        // The result goes back in eax only: every caller takes it from there
        // (the entry stub stores it in its slot for VM_CallCompiled).
        int v = load_rx_opstack(e, m, t, LOAD_FORCED | RAX);
        unmask_rx(m, v);
        VM_WipeAllMeta(m);
        VM_EmitInstruction(e, a.vm, r, k, a.count, range);
        return 0;
    }
    default:
        break;
    }
    if (ins.op == OP_JUMP) {
        // The target straight from its register, not through its memory word.
        int v = load_rx_opstack(e, m, t, constBefore ? LOAD_FORCED | RAX : LOAD_READ);
        VM_FlushModel(e, m, t - 1);
        unmask_rx(m, v);
        if (constBefore)
            VM_EmitInstruction(e, a.vm, r, k, a.count, range);
        else
            VM_EmitTableJump(e, k, range, v);
        VM_WipeAllMeta(m);
        return 0;
    }
    // Everything else runs over the memory operand stack.
    VM_FlushModel(e, m, t);
    VM_EmitInstruction(e, a.vm, r, k, a.count, range);
    VM_WipeAllMeta(m);
    if (ins.op == OP_CALL)
        VM_SetItem(m, t, ITEM_RX, RAX); // both paths of a computed call leave the result there
    return 0;
}

// -- compiling a module -------------------------------------------------------------------
// The unwinder's view of generated code: one frame, whatever procedure runs,
// whose caller's registers the entry stub pushed under the stack pointer it
// left in the context (r15 everywhere in generated code), so a C++ drop
// raised in a system call's handler passes through to VM_CallCompiled. The
// format is the .eh_frame one: a CIE carrying the rule, an FDE over the code,
// a zero terminator.
extern "C" void __register_frame(void *);
extern "C" void __deregister_frame(void *);

static std::vector<uint8_t> VM_UnwindTable(uintptr_t begin, uint64_t length) {
    std::vector<uint8_t> t;
    auto u32 = [&](uint32_t v) { t.insert(t.end(), (uint8_t *)&v, (uint8_t *)&v + 4); };
    auto u64 = [&](uint64_t v) { t.insert(t.end(), (uint8_t *)&v, (uint8_t *)&v + 8); };
    auto close = [&](size_t start) { // pad with DW_CFA_nop to 8 bytes, then the length
        while ((t.size() - start) % 8)
            t.push_back(0);
        uint32_t len = (uint32_t)(t.size() - start - 4);
        memcpy(&t[start], &len, 4);
    };
    // Two bytes of signed LEB128.
    constexpr uint32_t spOffset = (uint32_t)offsetof(vmCompiledCtx_t, entrySp);
    static_assert(spOffset >= 64 && spOffset < 8192);
    u32(0); // length
    u32(0); // CIE id
    t.insert(t.end(), {1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x00}); // version, "zR", code 1, data -8, ra 16, absptr
    // CFA = [r15 + entrySp] + 56: the six pushes and the return address.
    t.insert(t.end(), {0x0F, 6, 0x7F, (uint8_t)((spOffset & 0x7F) | 0x80), (uint8_t)(spOffset >> 7), 0x06, 0x23, 56});
    // Return address, then rbp rbx r12 r13 r14 r15 as pushed, at CFA - 8 down to CFA - 56.
    t.insert(t.end(), {0x90, 1, 0x86, 2, 0x83, 3, 0x8C, 4, 0x8D, 5, 0x8E, 6, 0x8F, 7});
    close(0);
    size_t fde = t.size();
    u32(0);                    // length
    u32((uint32_t)(fde + 4)); // back to the CIE
    u64(begin);
    u64(length);
    t.push_back(0); // no augmentation data
    close(fde);
    u32(0);
    return t;
}

static size_t VM_UnwindTableAt(size_t codeBytes) { return (codeBytes + 7) & ~(size_t)7; }

// Code freed while a compiled call runs (a drop's reset frees the modules
// before the drop unwinds through them) stays mapped, and known to the
// unwinder, until the outermost compiled call has ended.
struct vmCodeMapping_t {
    void *base;
    size_t size;
    void *table;
};
static std::vector<vmCodeMapping_t> vmCodeFreedLate;
static int vmCompiledCallsRunning;

static void VM_UnmapCode(const vmCodeMapping_t &m) {
    __deregister_frame(m.table);
    munmap(m.base, m.size);
}

static void VM_FreeCompiledCode(vmSlot_t *vm) {
    if (vm->codeBase) {
        VM_ForgetCodeRange(vm->codeBase);
        vmCodeMapping_t m = {vm->codeBase, (size_t)vm->codeSize,
                             (uint8_t *)vm->codeBase + VM_UnwindTableAt((size_t)vm->codeLength)};
        if (vmCompiledCallsRunning > 0)
            vmCodeFreedLate.push_back(m);
        else
            VM_UnmapCode(m);
    }
    vm->codeBase = nullptr;
}

static void VM_EmitEntry(emitter_t &e) {
    e.Bs({0x55, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57}); // push rbp rbx r12 r13 r14 r15
    e.Bs({0x49, 0x89, 0xFF});                                           // mov r15, rdi
    e.Mem(0, {0x89}, RSP, R15, (int32_t)offsetof(vmCompiledCtx_t, entrySp), true); // mov [entrySp], rsp
    e.Mem(0, {0x8B}, RBX, R15, (int32_t)offsetof(vmCompiledCtx_t, dataBase), true);
    e.Mem(0, {0x8B}, R13, R15, (int32_t)offsetof(vmCompiledCtx_t, jumpTable), true);
    e.Mem(0, {0x8B}, R14, R15, (int32_t)offsetof(vmCompiledCtx_t, opLimit), true);
    e.Mem(0, {0x8D}, R14, R14, -VMC_OPSTACK_MARGIN, true); // lea r14, [r14 - margin]
    e.Bs({0x49, 0xBC});                                     // mov r12, &vmWatchWords
    e.D64((uint64_t)(uintptr_t)&vmWatchWords);
    e.Mem(0, {0x8B}, R11, R15, (int32_t)offsetof(vmCompiledCtx_t, dataMask));
    e.Bs({0x48, 0x89, 0xD7});       // mov rdi, rdx
    e.Bs({0x48, 0x83, 0xEC, 0x08}); // sub rsp, 8: procedure bodies then run 16-byte aligned
    e.Jump({0xE8}, 0);              // call instruction 0
    e.Bs({0x89, 0x47, 0x04});       // mov [rdi + 4], eax: vmMain's result, where VM_CallCompiled reads it
    e.Bs({0x48, 0x83, 0xC4, 0x08}); // add rsp, 8
    e.Bs({0x89, 0xF0});             // mov eax, esi
    e.Bs({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5B, 0x5D, 0xC3});
}

// Why a module runs in the interpreter instead; each is counted, and
// "vmcompilestats" shows the counts.
enum vmGiveUp_t : int {
    VMC_GIVEUP_IMAGE = 0,
    VMC_GIVEUP_SMALL_FRAME,
    VMC_GIVEUP_OUTSIDE_JUMP,
    VMC_GIVEUP_NO_ENTRY,
    VMC_GIVEUP_MPROTECT,
    VMC_GIVEUP_COUNT
};
static const char *const vmGiveUpReasons[VMC_GIVEUP_COUNT] = {
    "the image was refused by the decoder or the verifier",
    "a procedure's frame is below 8 bytes",
    "a jump through a register outside a procedure",
    "the code does not start with a procedure",
    "the code could not be made executable",
};
static int vmGiveUps[VMC_GIVEUP_COUNT];
static int vmCompiledModules;

static bool VM_GiveUp(const vmSlot_t *vm, vmGiveUp_t reason) {
    vmGiveUps[reason]++;
    Com_DevPrint("VM_CompileX86: %s: %s, interpreting\n", vm->name, vmGiveUpReasons[reason]);
    return false;
}

void VM_CompileStats_f() {
    Com_Print("%i modules compiled\n", vmCompiledModules);
    for (int i = 0; i < VMC_GIVEUP_COUNT; i++)
        Com_Print("%6i interpreted: %s\n", vmGiveUps[i], vmGiveUpReasons[i]);
}

// A loop whose computed accesses index through an induction variable, a
// frame word counted up by a step to a bound; each access's range over the
// values it may take is checked once before the loop (the guard). The loop
// runs from the head's test to the back edge, then again, every access
// checked, for a guard that fails.
struct vmLoop_t {
    int head, end;     // the test at the head, the back edge
    int32_t iv;        // frame word of the induction variable
    int64_t ivMin;     // least start the accesses allow; INT32_MIN: any
    int32_t bound;     // frame word of the bound, or -1 for a constant one
    int32_t boundMax;  // largest bound that keeps every access in range
    int32_t step;      // frame word of the step, or -1 for a constant one
    int32_t stepMax;   // largest step that cannot wrap the variable
    // Nothing in the loop reads the variable's word but the loads of it:
    // it may live in a register, written back at every jump out. kept: no
    // read in this pass's code missed the register.
    bool keepIv;
    bool kept;
    // The whole body is dst[iv] = src[iv] over words, stepping by 1: the
    // guarded loop runs as one forward string copy (word by word from the
    // lowest, as the loop, overlapping or not). The exit the head leaves for.
    bool copy;
    int32_t copyDst, copySrc, constBound;
    int exit;
    bool inclusive; // GTI: the body runs up to and with the bound
    // The whole body stores one constant at copyDst + (iv << fillShift), a
    // unit of that size, stepping by 1: one forward string fill. The guard
    // keeps the range below the frame floor, off the loop's own words.
    bool fill;
    int fillShift;
    int32_t fillValue;
    // Accesses based on a frame word (a pointer the loop does not change):
    // the guard checks base + (start << shift) >= 0 and base + (last << shift) <= limit.
    struct {
        int32_t word;
        int shift;
        int32_t limit;
    } bases[4];
    int baseCount;
};

static bool vmLoopProofs = true;
static int vmProvenLoops;
static bool vmInlining = true;
static int vmInlinedCalls;
void VM_SetInlining(bool on) { vmInlining = on; }
int VM_InlinedCallCount() { return vmInlinedCalls; }
void VM_SetLoopProofs(bool on) { vmLoopProofs = on; }
int VM_ProvenLoopCount() { return vmProvenLoops; }

static vmCodeLayout_t vmCodeLayout = VMLAYOUT_HOST;
void VM_SetCodeLayout(vmCodeLayout_t layout) { vmCodeLayout = layout; }
vmCodeLayout_t VM_CodeLayout() {
    if (vmCodeLayout != VMLAYOUT_HOST)
        return vmCodeLayout;
    // The erratum is one vendor's; the padding is kept for its processors.
    static const vmCodeLayout_t host = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char vendor[13] = {};
        if (__get_cpuid(0, &a, &b, &c, &d)) {
            memcpy(vendor, &b, 4);
            memcpy(vendor + 4, &d, 4);
            memcpy(vendor + 8, &c, 4);
        }
        return strcmp(vendor, "GenuineIntel") ? VMLAYOUT_LOOP_LINES : VMLAYOUT_BRANCH_BLOCKS;
    }();
    return host;
}

// Everything the phases of one compile share.
struct vmCompileJob_t {
    vmSlot_t *vm;
    int count;
    std::vector<vmInstruction_t> records;
    vmInstruction_t *r;
    std::vector<int32_t> procOf;
    std::vector<vmProcRange_t> ranges;
    std::vector<uint8_t> arrival;  // places control arrives at other than by falling through
    std::vector<uint8_t> loopHead; // places a later jump leads back to
    std::vector<int32_t> producer; // the instruction that pushed each store's address
    std::vector<int32_t> pos;      // code position of each instruction, and of the end
    int coldStart, coldEnd;        // the out-of-line code
    bool checkData;
    int argWordsMax; // the most argument words any system call passes
    std::vector<uint8_t> keepsFrames; // per OP_ENTER: its procedure writes nothing outside its frame
    std::vector<int32_t> inlineEnd;   // per OP_ENTER: see vmEmitArgs_t
    std::vector<uint8_t> inlineTwice; // per OP_ENTER: see vmEmitArgs_t
    std::vector<int32_t> tailEnd;     // see vmEmitArgs_t
    std::vector<int32_t> jumpTableOf; // per computed jump, its table in jumpTables
    std::vector<vmJumpTable_t> jumpTables;
    int32_t jumpTableSize; // entries in the jump table, the tables of computed jumps included
    vmCodeLayout_t layout;
    vmLabels_t labels;
    std::vector<vmLoop_t> loops;
    std::vector<int32_t> loopAt;   // the loop whose head or back edge an instruction is, or -1
    std::vector<uint8_t> inRange;  // accesses the guard of their loop covers
};

// Decoding and verification, as for the interpreter.
static bool VM_CompileDecode(vmCompileJob_t &job, const uint8_t *image) {
    const vmImageHeader_t *h = (const vmImageHeader_t *)image;
    vmSlot_t *vm = job.vm;
    // Heap work areas: their size follows the image, and zone exhaustion is fatal.
    job.records.assign((size_t)job.count + 8, vmInstruction_t{});
    const char *err = VM_DecodeInstructions(image + h->codeOffset, h->codeLength, job.count, job.records.data());
    if (!err)
        err = VM_CheckInstructions(job.records.data(), job.count, vm->jumpTargets, vm->numJumpTargets,
                                   vm->exactDataLength);
    if (!err)
        err = VM_ApplyKnownFixes(vm, job.records.data());
    job.r = job.records.data();
    if (!err)
        VM_MarkCallArgWords(job.r, job.count);
    job.argWordsMax = 0;
    for (int k = 0; !err && k < job.count; k++)
        if (job.r[k].op == OP_CALL)
            job.argWordsMax = std::max(job.argWordsMax, (int)job.r[k].spare);
    if (err) {
        Com_Print("VM_CompileX86 error: %s\n", err);
        vmGiveUps[VMC_GIVEUP_IMAGE]++;
        return false;
    }
    return true;
}

// Procedure ranges, and the constructs generated code cannot run safely.
static bool VM_CompileProcedures(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.procOf.assign((size_t)count, 0);
    VM_MapProcedures(r, count, job.procOf.data());
    job.ranges.assign((size_t)count, vmProcRange_t{});
    std::vector<int32_t> procLast((size_t)count, -1);
    for (int k = 0; k < count; k++)
        if (r[k].op == OP_LEAVE && (r[k].flags & VMI_PROC_END) && job.procOf[k] >= 0)
            procLast[job.procOf[k]] = k;
    for (int k = 0; k < count; k++) {
        int p = job.procOf[k];
        job.ranges[k] = p >= 0 ? vmProcRange_t{p + 1, procLast[p], r[p].operand} : vmProcRange_t{-1, -1, 0};
        // Frames under 8 bytes would let a recursion grow the host stack
        // without moving programStack.
        if (r[k].op == OP_ENTER && r[k].operand < 8)
            return VM_GiveUp(job.vm, VMC_GIVEUP_SMALL_FRAME);
        bool computedJump = r[k].op == OP_JUMP && !(k > 0 && r[k - 1].op == OP_CONST);
        if (computedJump && p < 0)
            return VM_GiveUp(job.vm, VMC_GIVEUP_OUTSIDE_JUMP);
    }
    // Generated code returns through the host stack, so control must start
    // inside a procedure: a return from code outside one would pop the
    // entry stub's own frame.
    if (r[0].op != OP_ENTER)
        return VM_GiveUp(job.vm, VMC_GIVEUP_NO_ENTRY);
    return true;
}

// Every place control can arrive at other than by falling through.
static void VM_FindArrivals(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.arrival.assign((size_t)job.count + 1, 0);
    for (int k = 0; k < job.count; k++) {
        if (r[k].flags & VMI_JUMP_TARGET)
            job.arrival[k] = 1;
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && k > 0 && r[k - 1].op == OP_CONST;
        if ((cond || constJump) && r[k].operand >= 0 && r[k].operand < job.count)
            job.arrival[r[k].operand] = 1;
    }
}

// The peephole rule over whole records: return f(...) through a local,
// LOCAL x; CONST; CALL; STORE4; LOCAL x; LOAD4; LEAVE, returns the call's
// result directly. The rules over a few records at a time are applied as
// code is emitted (the peephole rules section).
static void VM_FoldReturnedResults(vmCompileJob_t &job) {
    vmInstruction_t *r = job.r;
    for (int k = 0; k + 6 < job.count; k++) {
        const vmInstruction_t *q = r + k;
        if (q[0].op != OP_LOCAL || q[1].op != OP_CONST || q[2].op != OP_CALL || q[3].op != OP_STORE4 ||
            q[4].op != OP_LOCAL || q[4].operand != q[0].operand || q[5].op != OP_LOAD4 || q[6].op != OP_LEAVE ||
            (q[5].flags & VMI_FLOAT))
            continue;
        bool reached = false;
        for (int i = 1; i <= 6; i++)
            reached |= job.arrival[k + i] != 0;
        if (reached)
            continue;
        // Those after the call keep the depth of the LEAVE, so the result's
        // slot stays live over them: it is in eax only.
        for (int i : {0, 3, 4, 5})
            r[k + i] = vmInstruction_t{0, OP_IGNORE, i == 0 ? r[k].depth : r[k + 6].depth, 0, 0};
        r[k + 1].depth -= 4;
        r[k + 2].depth -= 4;
        k += 6;
    }
}

static void VM_FindLoopHeads(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.loopHead.assign((size_t)job.count + 1, 0);
    for (int k = 1; k < job.count; k++) {
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && r[k - 1].op == OP_CONST;
        int target = r[k].operand;
        if ((cond || constJump) && target >= 0 && target <= k)
            job.loopHead[target] = 1;
    }
}

// The producer of each store's address, as the verifier saw it.
static void VM_FindStoreProducers(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.producer.assign((size_t)job.count, -1);
    int slots[VM_MAX_VERIFY_DEPTH / 4 + 2];
    for (int &p : slots)
        p = -1;
    for (int k = 0; k < job.count; k++) {
        int b = r[k].op == OP_ENTER ? 0 : r[k].depth;
        int op = r[k].op;
        if ((op == OP_STORE1 || op == OP_STORE2 || op == OP_STORE4) && b >= 8)
            job.producer[k] = slots[b / 4 - 2];
        int stack = vmOpcodeTraits[op].stack;
        int after = b + stack;
        if ((stack == 0 || stack == 4 || stack == -4) && after >= 4)
            slots[after / 4 - 1] = k;
    }
}

// Records [from, at] computing base + (LOCAL iv; LOAD4) << s, in either
// order, with no arrival after from; the base CONST b, or the frame word
// LOCAL word; LOAD4 (word -1 for a constant); sets b or word, s and from.
static bool VM_MatchIndexed(const vmCompileJob_t &job, int at, int32_t iv, int64_t &b, int &s, int &from,
                            int32_t &word) {
    const vmInstruction_t *r = job.r;
    auto is = [&](int k, int op) { return k >= 0 && r[k].op == op; };
    auto index = [&](int k) {
        return is(k, OP_LOCAL) && r[k].operand == iv && is(k + 1, OP_LOAD4) && !(r[k + 1].flags & VMI_FLOAT);
    };
    if (!is(at, OP_ADD))
        return false;
    // The index shifted or not, then its base, or the base first.
    struct form_t {
        int len, indexAt, baseAt, shiftAt;
        bool inFrame;
    } forms[] = {{6, 1, 0, 3, false}, {6, 0, 4, 2, false}, {4, 1, 0, -1, false}, {4, 0, 2, -1, false},
                 {7, 2, 0, 4, true},  {7, 0, 4, 2, true},  {5, 2, 0, -1, true},  {5, 0, 2, -1, true}};
    for (const form_t &f : forms) {
        int k0 = at - f.len + 1;
        if (k0 < 0 || !index(k0 + f.indexAt))
            continue;
        int q = k0 + f.baseAt;
        if (f.inFrame ? !is(q, OP_LOCAL) || !is(q + 1, OP_LOAD4) || (r[q + 1].flags & VMI_FLOAT) ||
                            (r[q].operand < iv + 4 && iv < r[q].operand + 4)
                      : !is(q, OP_CONST))
            continue;
        if (f.shiftAt >= 0 && (!is(k0 + f.shiftAt, OP_CONST) || !is(k0 + f.shiftAt + 1, OP_LSH) ||
                               (uint32_t)r[k0 + f.shiftAt].operand > 31))
            continue;
        bool arrived = false;
        for (int k = k0 + 1; k <= at; k++)
            arrived |= job.arrival[k] != 0;
        if (arrived)
            continue;
        b = f.inFrame ? 0 : r[q].operand;
        word = f.inFrame ? r[q].operand : -1;
        s = f.shiftAt >= 0 ? r[k0 + f.shiftAt].operand : 0;
        from = k0;
        return true;
    }
    return false;
}

static int64_t VM_FloorDiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }

// Whether the loop from head h to its back edge e has the shape vmLoop_t
// describes, with nothing in it that could change the variable, its bound
// or its step other than the step itself: no calls, no block copies, no
// arguments, no store to those words, every store through a computed
// address covered by the guard (so below the frame floor, away from every
// frame) and no store to a data address that may lie in a frame. The guard
// reads the three words only where the verifier proved them in the frame.
static bool VM_ProveLoop(const vmCompileJob_t &job, int h, int e, vmLoop_t &L, std::vector<int> &covered) {
    const vmInstruction_t *r = job.r;
    const uint8_t *arrival = job.arrival.data();
    auto is = [&](int k, int op) { return k >= 0 && k < job.count && r[k].op == op; };
    auto overlaps = [](int64_t a, int64_t sa, int64_t b, int64_t sb) { return a < b + sb && b < a + sa; };
    // The head: LOCAL iv; LOAD4; (LOCAL bound; LOAD4 | CONST n); GEI or GTI out of the loop.
    if (!is(h, OP_LOCAL) || !is(h + 1, OP_LOAD4))
        return false;
    L = {h, e, r[h].operand, INT32_MIN, -1, 0, -1, 0, false, false, false, 0, 0, 0, 0, false, false, 0, 0, {}, 0};
    int test;
    int64_t constBound = 0;
    if (is(h + 2, OP_CONST)) {
        constBound = r[h + 2].operand;
        L.constBound = r[h + 2].operand;
        test = h + 3;
    } else if (is(h + 2, OP_LOCAL) && is(h + 3, OP_LOAD4)) {
        L.bound = r[h + 2].operand;
        test = h + 4;
    } else {
        return false;
    }
    if ((!is(test, OP_GEI) && !is(test, OP_GTI)) || (r[test].operand >= h && r[test].operand <= e))
        return false;
    L.inclusive = r[test].op == OP_GTI;
    for (int k = h + 1; k <= test; k++)
        if (arrival[k] || (r[k].flags & VMI_FLOAT))
            return false;
    // The step, just before the back edge: LOCAL iv; LOCAL iv; LOAD4; (CONST c | LOCAL step; LOAD4); ADD; STORE4.
    int inc;
    int64_t constStep = 0;
    if (!is(e - 2, OP_STORE4) || !is(e - 3, OP_ADD))
        return false;
    if (is(e - 4, OP_CONST)) {
        constStep = r[e - 4].operand;
        inc = e - 7;
    } else if (is(e - 4, OP_LOAD4) && is(e - 5, OP_LOCAL)) {
        L.step = r[e - 5].operand;
        inc = e - 8;
    } else {
        return false;
    }
    if (inc <= test || !is(inc, OP_LOCAL) || r[inc].operand != L.iv || !is(inc + 1, OP_LOCAL) ||
        r[inc + 1].operand != L.iv || !is(inc + 2, OP_LOAD4) || (L.step < 0 && constStep < 1))
        return false;
    for (int k = inc + 1; k <= e - 2; k++)
        if (arrival[k] || (r[k].flags & VMI_FLOAT))
            return false;
    // The back edge is a valid jump (else it runs to an error stub).
    if (!(r[h].flags & VMI_JUMP_TARGET) || r[h].depth + 4 != r[e].depth)
        return false;
    // The guard reads its words unmasked: only those the body reads unmasked too, whatever
    // frame the caller's words above this one lie in.
    auto inside = [&](int32_t w) { return w < 0 || VM_FrameWordInside(r, job.procOf.data(), h, RBP, w); };
    if (!inside(L.iv) || !inside(L.bound) || !inside(L.step))
        return false;
    auto touchesWords = [&](int64_t off, int64_t size) {
        return overlaps(off, size, L.iv, 4) || (L.bound >= 0 && overlaps(off, size, L.bound, 4)) ||
               (L.step >= 0 && overlaps(off, size, L.step, 4));
    };
    if ((L.bound >= 0 && overlaps(L.iv, 4, L.bound, 4)) || (L.step >= 0 && overlaps(L.iv, 4, L.step, 4)))
        return false;
    // Control enters only at the head, falling into it, and the loop holds no other loop.
    int proc = job.procOf[h];
    for (int k = proc + 1; k < job.count && job.procOf[k] == proc; k++) {
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && r[k - 1].op == OP_CONST;
        if (!cond && !constJump)
            continue;
        int t = r[k].operand;
        bool from = k >= h && k <= e, into = t >= h && t <= e;
        if ((!from && into) || (from && into && t != h && t <= k))
            return false;
    }
    if (is(h - 1, OP_JUMP) || is(h - 1, OP_LEAVE))
        return false;
    // The accesses, and what each allows the variable to be.
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    const int64_t floor = (int64_t)job.vm->stackBottom - 3;
    auto allow = [&](int64_t b, int s, int64_t limit) {
        int64_t d = (int64_t)1 << s;
        lo = std::max(lo, -VM_FloorDiv(b, d));
        hi = std::min(hi, VM_FloorDiv(limit - b, d));
    };
    covered.clear();
    int32_t word;
    // A pointer base, once per word, shift and limit; false when there are too many.
    auto addBase = [&](int32_t w, int sh, int64_t limit) {
        if (!inside(w))
            return false;
        for (int i = 0; i < L.baseCount; i++)
            if (L.bases[i].word == w && L.bases[i].shift == sh && L.bases[i].limit == limit)
                return true;
        if (L.baseCount == 4 || limit > INT32_MAX)
            return false;
        L.bases[L.baseCount++] = {w, sh, (int32_t)limit};
        return true;
    };
    std::vector<std::pair<int64_t, int64_t>> frameStores; // known frame words the loop stores
    // The variable's word may stay in a register when every other read in
    // the loop provably misses it: reads of known words elsewhere, and
    // computed reads covered by the guard below the frame floor.
    L.keepIv = floor > 0;
    for (int k = h; k <= e && L.keepIv; k++) {
        int op = r[k].op;
        if (op != OP_LOAD1 && op != OP_LOAD2 && op != OP_LOAD4)
            continue;
        int size = op == OP_LOAD4 ? 4 : op == OP_LOAD2 ? 2 : 1;
        int64_t b;
        int s, from;
        if (arrival[k])
            L.keepIv = false;
        else if (is(k - 1, OP_LOCAL))
            L.keepIv = !overlaps(r[k - 1].operand, size, L.iv, 4) || (r[k - 1].operand == L.iv && size == 4);
        else if (is(k - 1, OP_CONST))
            L.keepIv = (int64_t)r[k - 1].operand + size <= job.vm->stackBottom;
        else
            L.keepIv = VM_MatchIndexed(job, k - 1, L.iv, b, s, from, word) && from >= h;
    }
    for (int k = h; k <= e; k++) {
        int op = r[k].op;
        if (op == OP_CALL || op == OP_BLOCK_COPY || op == OP_ARG || op == OP_ENTER || op == OP_LEAVE ||
            (op == OP_JUMP && !is(k - 1, OP_CONST)))
            return false;
        int64_t b;
        int s, from;
        if (op == OP_LOAD1 || op == OP_LOAD2 || op == OP_LOAD4) {
            // A computed read beyond the guard's reach keeps its own check.
            if (!arrival[k] && VM_MatchIndexed(job, k - 1, L.iv, b, s, from, word) && from >= h) {
                int64_t limit = L.keepIv ? floor - 1 : (int64_t)job.vm->dataMask;
                if (word < 0)
                    allow(b, s, limit);
                else if (!addBase(word, s, limit))
                    continue;
                covered.push_back(k);
            }
            continue;
        }
        if (op != OP_STORE1 && op != OP_STORE2 && op != OP_STORE4)
            continue;
        if (k == e - 2)
            continue; // the step
        int size = op == OP_STORE4 ? 4 : op == OP_STORE2 ? 2 : 1;
        int p = job.producer[k];
        if (p < h)
            return false;
        bool arrived = false;
        for (int q = p + 1; q <= k; q++)
            arrived |= arrival[q] != 0;
        if (arrived)
            return false;
        if (r[p].op == OP_LOCAL) {
            if (touchesWords(r[p].operand, size))
                return false;
            frameStores.push_back({r[p].operand, size});
        } else if (r[p].op == OP_CONST) {
            if ((int64_t)r[p].operand + size > job.vm->stackBottom)
                return false;
        } else if (floor > 0 && VM_MatchIndexed(job, p, L.iv, b, s, from, word) && from >= h) {
            if (word < 0)
                allow(b, s, floor - 1);
            else if (!addBase(word, s, floor - 1))
                return false;
            covered.push_back(k);
        } else {
            return false;
        }
    }
    if (covered.empty())
        return false;
    // A pointer base stays what the guard read.
    for (int i = 0; i < L.baseCount; i++)
        for (const auto &st : frameStores)
            if (overlaps(st.first, st.second, L.bases[i].word, 4))
                return false;
    // The largest value the variable may take in the loop: within what the
    // accesses allow, and low enough that adding the step cannot wrap.
    int64_t most = std::min(hi, (int64_t)INT32_MAX - (L.step < 0 ? constStep : 1));
    if (most < lo || most < INT32_MIN)
        return false;
    // The body runs while iv < bound (GEI leaves) or iv <= bound (GTI).
    int64_t boundMax = r[test].op == OP_GEI ? most + 1 : most;
    if (L.bound < 0 && constBound > boundMax)
        return false;
    L.ivMin = std::max(lo, (int64_t)INT32_MIN);
    L.boundMax = (int32_t)boundMax;
    L.stepMax = (int32_t)std::min((int64_t)INT32_MAX, (int64_t)INT32_MAX - most);
    // The copy: exactly CONST dst; index << 2; ADD; CONST src; index << 2; ADD; LOAD4; STORE4.
    static const int copyOps[] = {OP_CONST, OP_LOCAL, OP_LOAD4, OP_CONST, OP_LSH, OP_ADD, OP_CONST,
                                  OP_LOCAL, OP_LOAD4, OP_CONST, OP_LSH, OP_ADD, OP_LOAD4, OP_STORE4};
    bool copy = r[test].op == OP_GEI && L.step < 0 && constStep == 1 && inc == test + 15;
    for (int i = 0; copy && i < 14; i++) {
        const vmInstruction_t &q = r[test + 1 + i];
        copy = q.op == copyOps[i] && !arrival[test + 1 + i] && !(q.flags & VMI_FLOAT) &&
               ((i != 1 && i != 7) || q.operand == L.iv) && ((i != 3 && i != 9) || q.operand == 2);
    }
    for (int k = h + 1; copy && k <= e; k++)
        copy = !arrival[k];
    if (copy) {
        L.copy = true;
        L.keepIv = false;
        L.copyDst = r[test + 1].operand;
        L.copySrc = r[test + 7].operand;
        L.exit = r[test].operand;
        L.constBound = (int32_t)constBound;
    }
    // The fill: exactly CONST dst; index (<< s); ADD; CONST v; STORE of 1 << s bytes.
    int fillLen = inc - test - 1;
    bool fill = !copy && r[test].op == OP_GEI && L.step < 0 && constStep == 1 && (fillLen == 6 || fillLen == 8);
    if (fill) {
        int s = fillLen == 8 ? (int)r[test + 4].operand : 0;
        static const int stores[] = {OP_STORE1, OP_STORE2, OP_STORE4};
        const vmInstruction_t *q = r + test + 1;
        fill = q[0].op == OP_CONST && q[1].op == OP_LOCAL && q[1].operand == L.iv && q[2].op == OP_LOAD4 &&
               (fillLen == 6 || (q[3].op == OP_CONST && q[4].op == OP_LSH)) && q[fillLen - 3].op == OP_ADD &&
               q[fillLen - 2].op == OP_CONST && s >= 0 && s <= 2 && q[fillLen - 1].op == stores[s] &&
               std::find(covered.begin(), covered.end(), test + fillLen) != covered.end();
        for (int k = h + 1; fill && k <= e; k++)
            fill = !arrival[k] && !(r[k].flags & VMI_FLOAT);
        if (fill) {
            L.fill = true;
            L.keepIv = false;
            L.copyDst = q[0].operand;
            L.fillShift = s;
            L.fillValue = q[fillLen - 2].operand;
            L.exit = r[test].operand;
            L.constBound = (int32_t)constBound;
        }
    }
    return true;
}

// A guarded copy or fill as one string operation: count = bound - iv units
// from iv on (copy: words from src + 4 iv to dst + 4 iv with rep movsd; fill:
// fillValue from copyDst + (iv << shift) with rep stos), esi and edi kept on
// the host stack, iv = bound, then on to the exit; no round, nothing
// changed, when iv >= bound.
static void VM_EmitLoopString(emitter_t &e, vmModel_t &m, const vmLoop_t &L) {
    VM_WipeAllMeta(m);
    e.Mem(0, {0x8B}, RAX, RBP, L.iv); // mov eax, [rbp + iv]
    if (L.bound >= 0)
        e.Mem(0, {0x8B}, RCX, RBP, L.bound); // mov ecx, [rbp + bound]
    else
        VM_MovImm(e, RCX, L.constBound);
    e.Fuse();
    e.RR(0, {0x3B}, RAX, RCX); // cmp eax, ecx
    e.Jump({0x0F, 0x8D}, L.exit); // jge exit
    e.Mem(0, {0x89}, RCX, RBP, L.iv); // mov [rbp + iv], ecx
    e.RR(0, {0x2B}, RCX, RAX);       // sub ecx, eax
    e.Bs({0x48, 0x63, 0xC0});        // movsxd rax, eax
    if (L.copy) {
        e.Bs({0x56, 0x57});                                  // push rsi; push rdi
        e.Mem(0, {0x8D}, RSI, RBX, L.copySrc, true, RAX, 2); // lea rsi, [rbx + rax*4 + src]
        e.Mem(0, {0x8D}, RDI, RBX, L.copyDst, true, RAX, 2); // lea rdi, [rbx + rax*4 + dst]
        e.Bs({0xF3, 0xA5});                                  // rep movsd
        e.Bs({0x5F, 0x5E});                                  // pop rdi; pop rsi
    } else {
        e.B(0x57);                                                     // push rdi
        e.Mem(0, {0x8D}, RDI, RBX, L.copyDst, true, RAX, L.fillShift); // lea rdi, [rbx + rax << shift + dst]
        VM_MovImm(e, RAX, L.fillValue);
        if (L.fillShift == 0)
            e.Bs({0xF3, 0xAA}); // rep stosb
        else if (L.fillShift == 1)
            e.Bs({0x66, 0xF3, 0xAB}); // rep stosw
        else
            e.Bs({0xF3, 0xAB}); // rep stosd
        e.B(0x5F);              // pop rdi
    }
    e.Jump({0xE9}, L.exit);
    VM_WipeAllMeta(m);
}

// The loops whose accesses the guard covers. Loops in vmMain are left out:
// its frame's words past the call's own may lie beyond the segment.
static void VM_FindProvenLoops(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.loops.clear();
    job.loopAt.assign((size_t)job.count, -1);
    job.inRange.assign((size_t)job.count, 0);
    if (!vmLoopProofs)
        return;
    std::vector<int> covered;
    for (int e = 1; e < job.count; e++) {
        if (r[e].op != OP_JUMP || r[e - 1].op != OP_CONST)
            continue;
        int h = r[e].operand;
        if (h <= 0 || h >= e || job.procOf[e] <= 0 || job.procOf[h] != job.procOf[e] || job.labels.labelOf[h] < 0)
            continue;
        vmLoop_t L;
        if (!VM_ProveLoop(job, h, e, L, covered))
            continue;
        bool taken = false;
        for (int k = h; k <= e; k++)
            taken |= job.loopAt[k] >= 0;
        if (taken)
            continue;
        job.loopAt[h] = job.loopAt[e] = (int32_t)job.loops.size();
        job.loops.push_back(L);
        for (int k : covered)
            job.inRange[k] = 1;
        vmProvenLoops++;
    }
}

// Before a proven loop, falling into its head: the guard, each failed test
// going to the loop's checked copy.
static void VM_EmitLoopGuard(emitter_t &e, const vmLoop_t &L) {
    auto test = [&](int32_t word, int32_t limit, int jcc) {
        e.Fuse();
        e.Mem(0, {0x81}, 7, RBP, word); // cmp dword [rbp + word], limit
        e.D32(limit);
        e.JumpTo({0x0F, jcc}, FIX_ALT, L.head);
    };
    if (L.ivMin > INT32_MIN)
        test(L.iv, (int32_t)L.ivMin, 0x8C); // jl
    if (L.bound >= 0)
        test(L.bound, L.boundMax, 0x8F); // jg
    if (L.step >= 0) {
        test(L.step, 1, 0x8C);
        test(L.step, L.stepMax, 0x8F);
    }
    // Pointer bases, in 64 bits with rax and rcx (kept on the host stack;
    // pop leaves the flags): base + (start << shift) must not be negative,
    // base + (last << shift) not above the limit, last the bound or one less.
    for (int i = 0; i < L.baseCount; i++) {
        auto addBase = [&] {
            if (L.bases[i].shift)
                e.Bs({0x48, 0xC1, 0xE0, L.bases[i].shift}); // shl rax, shift
            e.Mem(0, {0x8B}, RCX, RBP, L.bases[i].word);   // mov ecx, [rbp + base]
            e.RR(0, {0x01}, RCX, RAX, true);               // add rax, rcx
        };
        e.Bs({0x50, 0x51});                     // push rax; push rcx
        e.Mem(0, {0x63}, RAX, RBP, L.iv, true); // movsxd rax, [rbp + iv]
        addBase();
        e.Bs({0x48, 0x85, 0xC0}); // test rax, rax
        e.Bs({0x59, 0x58});       // pop rcx; pop rax
        e.JumpTo({0x0F, 0x88}, FIX_ALT, L.head); // js
        e.Bs({0x50, 0x51});
        if (L.bound >= 0) {
            e.Mem(0, {0x63}, RAX, RBP, L.bound, true); // movsxd rax, [rbp + bound]
        } else {
            e.Bs({0x48, 0xC7, 0xC0}); // mov rax, constant
            e.D32(L.constBound);
        }
        if (!L.inclusive)
            e.Bs({0x48, 0x83, 0xE8, 0x01}); // sub rax, 1
        addBase();
        e.Bs({0x48, 0x3D}); // cmp rax, limit
        e.D32(L.bases[i].limit);
        e.Bs({0x59, 0x58});
        e.JumpTo({0x0F, 0x8F}, FIX_ALT, L.head); // jg
    }
}

// The procedures that write nothing outside their own frame, and call only
// such procedures: no stores through computed addresses, block copies,
// computed calls or system calls that reach the handler, and every store to a
// known address inside their frame or below the lowest frame. Their caller's
// frame word that holds the return index keeps what the call stored there.
static void VM_FindFrameKeepers(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.keepsFrames.assign((size_t)count, 0);
    for (int k = 0; k < count; k++)
        if (r[k].op == OP_ENTER)
            job.keepsFrames[k] = 1;
    std::vector<std::pair<int32_t, int32_t>> calls; // {callee, caller}
    auto writesInside = [&](int k, int size) {
        int q = job.producer[k];
        if (q < 0 || (r[q].op != OP_LOCAL && r[q].op != OP_CONST))
            return false;
        for (int i = q + 1; i <= k; i++)
            if (job.arrival[i])
                return false; // the address may come from another path
        int64_t at = r[q].operand, frame = r[job.procOf[k]].operand;
        return at >= 0 && at + size <= (r[q].op == OP_LOCAL ? frame : (int64_t)job.vm->stackBottom);
    };
    for (int k = 0; k < count; k++) {
        int p = job.procOf[k];
        if (p < 0 || !job.keepsFrames[p])
            continue;
        int op = r[k].op;
        bool inside = true;
        if (op == OP_STORE1 || op == OP_STORE2 || op == OP_STORE4) {
            inside = writesInside(k, op == OP_STORE4 ? 4 : op == OP_STORE2 ? 2 : 1);
        } else if (op == OP_ARG) {
            inside = r[k].operand >= 0 && (int64_t)r[k].operand + 4 <= r[p].operand;
        } else if (op == OP_BLOCK_COPY) {
            inside = false;
        } else if (op == OP_CALL) {
            int32_t target = r[k - 1].op == OP_CONST && !job.arrival[k] ? r[k - 1].operand : INT32_MIN;
            if (target >= 0 && target < count && r[target].op == OP_ENTER)
                calls.push_back({target, p});
            else
                inside = target < 0 && target != INT32_MIN && VM_InPlaceSyscall(job.vm, ~target) >= 0;
        }
        if (!inside)
            job.keepsFrames[p] = 0;
    }
    // Callers of a procedure that writes outside its frame do too.
    std::sort(calls.begin(), calls.end());
    std::vector<int32_t> work;
    for (int k = 0; k < count; k++)
        if (r[k].op == OP_ENTER && !job.keepsFrames[k])
            work.push_back(k);
    while (!work.empty()) {
        int32_t q = work.back();
        work.pop_back();
        auto it = std::lower_bound(calls.begin(), calls.end(), std::pair<int32_t, int32_t>{q, INT32_MIN});
        for (; it != calls.end() && it->first == q; ++it)
            if (job.keepsFrames[it->second]) {
                job.keepsFrames[it->second] = 0;
                work.push_back(it->second);
            }
    }
}

// The procedures a call may be replaced by: straight code (no jump back,
// none computed) of at most this many instructions, ending in a LEAVE or a
// JUMP, so no path runs off its end.
constexpr int VMC_INLINE_MAX = 32;
// A procedure calling itself n times gets copies of itself inside its
// copies where the n(n + 1) copies its body then holds stay within this
// many instructions.
constexpr int VMC_INLINE_TWICE_MAX = 192;
static void VM_FindInlinable(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.inlineEnd.assign((size_t)count, 0);
    job.inlineTwice.assign((size_t)count, 0);
    for (int p = 0; p < count && vmInlining; p++) {
        if (r[p].op != OP_ENTER)
            continue;
        int end = p + 1;
        bool straight = true;
        for (; end < count && r[end].op != OP_ENTER; end++)
            if (job.procOf[end] != p || job.loopHead[end] ||
                (r[end].op == OP_JUMP && r[end - 1].op != OP_CONST))
                straight = false;
        if (!straight || end - p > VMC_INLINE_MAX || end <= p + 1 ||
            (r[end - 1].op != OP_LEAVE && r[end - 1].op != OP_JUMP))
            continue;
        job.inlineEnd[p] = end;
        int selfCalls = 0;
        for (int q = p + 2; q < end; q++)
            selfCalls += r[q].op == OP_CALL && r[q - 1].op == OP_CONST && r[q - 1].operand == p;
        job.inlineTwice[p] = selfCalls > 0 && selfCalls * (selfCalls + 1) * (end - p) <= VMC_INLINE_TWICE_MAX;
    }
}

// The blocks a direct jump may be replaced by: at most this many straight
// instructions from a place jumps arrive at, none arrived at after the first,
// no calls, ending in a LEAVE, a jump, or a conditional jump whose next
// instruction is an arrival point (the copy jumps there). No peephole rule
// folds a LEAVE or a jump with what follows, so the copy ends where the block
// does. Loop heads stay out (a jump to one is a back edge), and so does every
// procedure with a proven loop, whose guard and kept variable rely on the
// jumps the loop was proved with.
constexpr int VMC_TAIL_MAX = 10;
static bool vmTailCopies = true;
static int vmTailCopyCount;
void VM_SetTailCopies(bool on) { vmTailCopies = on; }
int VM_TailCopyCount() { return vmTailCopyCount; }
static void VM_FindTailBlocks(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.tailEnd.assign((size_t)count, 0);
    if (!vmTailCopies)
        return;
    std::vector<uint8_t> looped((size_t)count, 0);
    for (const vmLoop_t &L : job.loops)
        looped[job.procOf[L.head]] = 1;
    for (int to = 1; to < count; to++) {
        int p = job.procOf[to];
        if (!job.arrival[to] || job.loopHead[to] || p < 0 || looped[p] || r[to].op == OP_ENTER)
            continue;
        int end = -1;
        for (int q = to; q < count && q - to < VMC_TAIL_MAX && end < 0; q++) {
            int op = r[q].op;
            if ((q > to && job.arrival[q]) || op == OP_ENTER || op == OP_CALL || job.procOf[q] != p)
                break;
            if (op == OP_LEAVE || op == OP_JUMP || (vmOpcodeTraits[op].flags & VM_OPF_COND))
                end = q;
        }
        if (end < 0)
            continue;
        // The copy of a conditional jump goes on to the next instruction, whose code must start
        // with every slot in memory.
        bool cond = vmOpcodeTraits[r[end].op].flags & VM_OPF_COND;
        if (!cond || (end + 1 < count && job.arrival[end + 1] && job.procOf[end + 1] == p))
            job.tailEnd[to] = end;
    }
}

// The computed jumps' tables: one per procedure and depth such jumps leave,
// after the entry per instruction, over the instructions of the procedure.
static void VM_PlaceJumpTables(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.jumpTableOf.assign((size_t)job.count, -1);
    job.jumpTables.clear();
    size_t procedureFirst = 0; // the tables of the procedure of k start here
    int32_t size = job.count;
    for (int k = 1; k < job.count; k++) {
        int p = job.procOf[k];
        if (r[k].op != OP_JUMP || r[k - 1].op == OP_CONST || p < 0 || r[k].depth < 4)
            continue;
        if (procedureFirst < job.jumpTables.size() && job.jumpTables[procedureFirst].first != p + 1)
            procedureFirst = job.jumpTables.size();
        size_t i = procedureFirst;
        while (i < job.jumpTables.size() && job.jumpTables[i].depth != r[k].depth - 4)
            i++;
        if (i == job.jumpTables.size()) {
            int last = k;
            while (last + 1 < job.count && job.procOf[last + 1] == p)
                last++;
            job.jumpTables.push_back({size, p + 1, last, r[k].depth - 4});
            size += last - p;
        }
        job.jumpTableOf[k] = (int32_t)i;
    }
    job.jumpTableSize = size;
}

// One pass over the whole module: the entry stub, every instruction, the
// error stubs and the system-call stubs this pass called. Jumps take their
// size from shortSite.
static void VM_EmitPass(vmCompileJob_t &job, emitter_t &e, const std::vector<uint8_t> &shortSite) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    size_t lastSize = e.code.size(), lastFixups = e.fixups.size();
    e = emitter_t{};
    e.code.reserve(lastSize + 4096);
    e.fixups.reserve(lastFixups + 64);
    e.shortSite = shortSite;
    e.argWordsMax = job.argWordsMax;
    e.keepsFrames = job.keepsFrames.data();
    e.jumpTableOf = job.jumpTableOf.data();
    e.jumpTables = job.jumpTables.data();
    e.watched = job.vm->stopChecks;
    e.branchBlocks = job.layout == VMLAYOUT_BRANCH_BLOCKS;
    e.loopAlign = job.layout == VMLAYOUT_BRANCH_BLOCKS ? 16 : 64;
    VM_EmitEntry(e);
    vmModel_t model{};
    model.stackBottom = job.vm->stackBottom;
    const vmEmitArgs_t args = {job.vm, r, count, job.checkData, job.producer.data(), job.arrival.data(),
                               &job.labels, job.procOf.data(), job.inRange.data(), INT32_MIN, -1, nullptr,
                               job.ranges.data(), job.inlineEnd.data(), job.inlineTwice.data(),
                               job.tailEnd.data()};
    vmEmitArgs_t checkedArgs = args;
    checkedArgs.inRange = nullptr;
    vmEmitArgs_t keptArgs = args; // inside a loop keeping its variable in a register
    const vmEmitArgs_t *use = &args;
    e.alt.assign((size_t)count, 0);
    job.labels.edges.clear();
    job.labels.used.assign(job.labels.assumed.size(), {});
    vmJumpHook_t hook = {&job.labels, &model, &e, 0, 0, 0, nullptr};
    e.onJump = VM_OnJump;
    e.onJumpCtx = &hook;
    job.pos.assign((size_t)count + 1, 0);
    for (int k = 0; k < count; k++) {
        if (r[k].op == OP_ENTER) {
            // Whatever the layout: wider made no difference, and every procedure pays it.
            e.AlignTo(16);
        } else if (job.arrival[k]) {
            // Slots above the depth are dropped as the instruction starts.
            VM_SpillRange(e, model, r[k].depth / 4);
            int label = job.labels.labelOf[k];
            if (label >= 0)
                VM_EnterLabel(e, model, job.labels, label, r[k - 1].op != OP_JUMP && r[k - 1].op != OP_LEAVE,
                              use->keptWord, use->kept);
            else
                VM_WipeAllMeta(model);
            int loop = job.loopAt[k];
            if (loop >= 0 && job.loops[loop].head == k) {
                vmLoop_t &L = job.loops[loop];
                VM_EmitLoopGuard(e, L);
                if (L.keepIv) {
                    L.kept = true;
                    keptArgs.keptWord = L.iv;
                    keptArgs.keptStore = L.end - 2;
                    keptArgs.kept = &L.kept;
                    use = &keptArgs;
                    hook = {&job.labels, &model, &e, L.iv, L.head, L.end, &L.kept};
                }
            }
            if (job.loopHead[k])
                e.AlignLoop();
        }
        job.pos[k] = e.Pos();
        int folded = 0;
        int here = job.loopAt[k];
        if (here >= 0 && job.loops[here].head == k && (job.loops[here].copy || job.loops[here].fill)) {
            VM_EmitLoopString(e, model, job.loops[here]);
            while (k < job.loops[here].end)
                job.pos[++k] = e.Pos();
        } else {
            folded = VM_EmitModel(e, model, *use, k, job.ranges[k]);
        }
        // Folded instructions are never arrived at; their positions only fill the tables.
        for (; folded > 0; folded--)
            job.pos[++k] = e.Pos();
        // After a proven loop's back edge, its copy for a failed guard:
        // every access checked, arrived at with nothing known.
        int loop = job.loopAt[k];
        if (loop >= 0 && job.loops[loop].end == k) {
            const vmLoop_t &L = job.loops[loop];
            use = &args;
            hook.kept = nullptr;
            if (e.wbLost)
                job.loops[loop].kept = false;
            e.wbLost = false;
            e.altFirst = L.head;
            e.altLast = L.end;
            for (int q = L.head; q <= L.end; q++) {
                if (job.arrival[q]) {
                    VM_SpillRange(e, model, r[q].depth / 4);
                    VM_WipeAllMeta(model);
                    if (job.loopHead[q])
                        e.AlignLoop();
                }
                e.alt[q] = e.Pos();
                int f = VM_EmitModel(e, model, checkedArgs, q, job.ranges[q]);
                for (; f > 0; f--)
                    e.alt[++q] = e.Pos();
            }
            e.altFirst = e.altLast = -1;
        }
    }
    job.pos[count] = e.Pos();
    e.onJump = nullptr;
    e.onJumpCtx = nullptr;
    e.JumpLabel({0xE9}, VMC_ERR_OUTSIDE); // running off the end
    job.coldStart = e.PlaceCold();
    job.coldEnd = e.Pos();
    for (int c = 0; c < VMC_ERR_COUNT; c++) {
        e.Align4();
        e.labels[c] = e.Pos();
        e.B(0xBF); // mov edi, code
        e.D32(c);
        e.Bs({0x48, 0x83, 0xE4, 0xF0}); // and rsp, -16
        e.Bs({0x48, 0xB8});
        e.D64((uint64_t)(uintptr_t)VM_CompiledError);
        e.Bs({0xFF, 0xD0});
    }
    e.Align4();
    e.labels[VMC_LABEL_STOP] = e.Pos();
    VM_EmitStopStub(e);
    while (e.code.size() & 7)
        e.B(0x90);
}

static int32_t VM_FixupTarget(const emitter_t &e, const std::vector<int32_t> &pos, const fixup_t &f) {
    if (f.kind == FIX_POS)
        return f.target;
    if (f.kind == FIX_ALT)
        return e.alt[f.target];
    return f.target >= 0 ? pos[f.target] : e.labels[-f.target - 1];
}

// After a pass: which jumps the next pass emits short. The first pass emits
// every jump long and proposes short forms where the displacement fits with
// room for padding that may shift; later passes turn a short jump that no
// longer fits long for good, so the passes end; after a few, everything
// goes long. Returns whether the sizes changed.
static bool VM_SettleJumpSizes(const emitter_t &e, const std::vector<int32_t> &pos, std::vector<uint8_t> &shortSite,
                               int pass) {
    bool changed = false;
    if (pass == 0) {
        shortSite.assign((size_t)e.sites, 0);
        for (const fixup_t &f : e.fixups) {
            int32_t rel = VM_FixupTarget(e, pos, f) - (f.at + 4);
            if (f.site >= 0 && rel >= -100 && rel <= 100) {
                shortSite[f.site] = 1;
                changed = true;
            }
        }
    } else if (pass >= 8) {
        if (std::find(shortSite.begin(), shortSite.end(), 1) != shortSite.end()) {
            shortSite.assign(shortSite.size(), 0);
            changed = true;
        }
    } else {
        for (const fixup_t &f : e.fixups) {
            int32_t rel = VM_FixupTarget(e, pos, f) - (f.at + 1);
            if (f.isShort && (rel < -128 || rel > 127)) {
                shortSite[f.site] = 0;
                changed = true;
            }
        }
    }
    return changed;
}

// The displacements of the last pass.
static void VM_ApplyFixups(emitter_t &e, const std::vector<int32_t> &pos) {
    for (const fixup_t &f : e.fixups) {
        int target = VM_FixupTarget(e, pos, f);
        if (f.isShort) {
            int32_t rel = target - (f.at + 1);
            if (rel < -128 || rel > 127)
                Com_RaiseError(ERROR_DROP, "VM_CompileX86 error: %s\n", "bad jump size");
            e.code[f.at] = (uint8_t)(int8_t)rel;
        } else {
            int32_t rel = target - (f.at + 4);
            memcpy(&e.code[f.at], &rel, 4);
        }
    }
}

// The executable mapping, written while it is not executable and made
// executable once it is no longer writable, and the tables into it.
static bool VM_MapCode(vmCompileJob_t &job, const emitter_t &e) {
    vmSlot_t *vm = job.vm;
    const vmInstruction_t *r = job.r;
    int count = job.count;
    size_t codeBytes = e.code.size(), tableAt = VM_UnwindTableAt(codeBytes);
    size_t size = tableAt + VM_UnwindTable(0, 0).size();
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: mmap failed");
    uint8_t *base = (uint8_t *)map;
    memcpy(base, e.code.data(), codeBytes);
    std::vector<uint8_t> table = VM_UnwindTable((uintptr_t)base, codeBytes);
    memcpy(base + tableAt, table.data(), table.size());
    if (mprotect(map, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(map, size);
        Com_Print("^3VM_CompileX86: mprotect failed\n");
        vmGiveUps[VMC_GIVEUP_MPROTECT]++;
        return false;
    }
    __register_frame(base + tableAt);

    vmCompiled_t *c = (vmCompiled_t *)Hunk_Alloc((int)sizeof(vmCompiled_t), HUNK_PREF_HIGH);
    c->callTable = (void **)Hunk_Alloc(count * 8, HUNK_PREF_HIGH);
    c->jumpTable = (void **)Hunk_Alloc(job.jumpTableSize * 8, HUNK_PREF_HIGH);
    for (int k = 0; k < count; k++) {
        c->callTable[k] = r[k].op == OP_ENTER ? base + job.pos[k] : base + e.labels[VMC_ERR_NOT_ENTRY];
        c->jumpTable[k] = base + job.pos[k];
    }
    // The interpreter's rule for a computed jump, entry by entry: a target
    // of its own procedure, at the depth under the jump's operand.
    for (const vmJumpTable_t &table : job.jumpTables) {
        for (int t = table.first; t <= table.last; t++) {
            bool target = (r[t].flags & VMI_JUMP_TARGET) && r[t].op != OP_ENTER && r[t].depth == table.depth;
            c->jumpTable[table.at + t - table.first] = base + (target ? job.pos[t] : e.labels[VMC_ERR_BAD_TARGET]);
        }
    }
    c->entry = base;
    c->codeEnd = (int32_t)job.pos[count];
    c->coldStart = job.coldStart;
    c->coldEnd = job.coldEnd;
    c->stopStub = e.labels[VMC_LABEL_STOP];
    if (vm->stopChecks) {
        for (vmCodeRange_t &range : vmCodeRanges) {
            if (!range.mapping) {
                range = {map, base + job.pos[0], base + job.coldEnd, base + c->stopStub};
                break;
            }
        }
    }
    // What was compiled, kept for "vmdump" while developing.
    if (Cvar_IntValue("developer")) {
        c->records = (vmInstruction_t *)Hunk_Alloc(count * (int)sizeof(vmInstruction_t), HUNK_PREF_HIGH);
        memcpy(c->records, r, (size_t)count * sizeof(vmInstruction_t));
    }
    vm->compiledState = c;
    vm->codeBase = map;
    vm->codeSize = (int32_t)size;
    vm->codeLength = (int32_t)codeBytes;
    vm->destroy = VM_FreeCompiledCode;
    return true;
}

bool VM_Compile(vmSlot_t *vm, const uint8_t *image) {
    vmCompileJob_t job;
    job.vm = vm;
    job.count = vm->instructionCount;
    if (!VM_CompileDecode(job, image) || !VM_CompileProcedures(job))
        return false;
    int checks = Cvar_IntValue("vm_rtChecks");
    job.checkData = (checks & 8) && !vm->forceDataMask;
    job.layout = VM_CodeLayout();

    VM_FindArrivals(job);
    VM_FoldReturnedResults(job);
    VM_FindLoopHeads(job);
    VM_FindStoreProducers(job);
    VM_PlaceJumpTables(job);
    VM_FindFrameKeepers(job);
    VM_FindInlinable(job);
    VM_FindLabels(job.labels, job.r, job.count, job.arrival.data(), job.procOf.data());
    VM_FindProvenLoops(job);
    VM_FindTailBlocks(job);

    // Passes until both the jump sizes and what labels assume settle.
    emitter_t e;
    std::vector<uint8_t> shortSite;
    for (int pass = 0;; pass++) {
        VM_EmitPass(job, e, shortSite);
        bool changed = VM_SettleLabels(job.labels, pass);
        changed |= VM_SettleJumpSizes(e, job.pos, shortSite, pass);
        // A settled pass whose loop read its kept word from memory is run
        // again with the word stored at every step.
        for (vmLoop_t &L : job.loops)
            if (!changed && L.keepIv && !L.kept) {
                L.keepIv = false;
                changed = true;
            }
        if (!changed)
            break;
    }
    VM_ApplyFixups(e, job.pos);
    if (!VM_MapCode(job, e))
        return false;
    vmCompiledModules++;
    vmInlinedCalls += e.inlinedCalls;
    vmTailCopyCount += e.tailCopies;
    Com_Print("VM file %s compiled to %i bytes of code\n", vm->name, vm->codeLength);
    return true;
}

// -- calling compiled code ---------------------------------------------------------------------
namespace {
constexpr uint32_t VM_GUARD_VALUE = 0xDEADC0DE;
struct vmEnter_t {
    uint8_t *entry;
    vmCompiledCtx_t *ctx;
    int32_t ps;
    int32_t *opStack;
};
intptr_t VM_EnterBody(void *arg) {
    vmEnter_t *en = (vmEnter_t *)arg;
    auto fn = (int32_t (*)(vmCompiledCtx_t *, int32_t, int32_t *))(void *)en->entry;
    return fn(en->ctx, en->ps, en->opStack);
}
} // namespace

int32_t VM_CallCompiled(vmSlot_t *vm, int count, const int32_t *words) {
    vmCompiled_t *c = (vmCompiled_t *)vm->compiledState;
    uint8_t *data = vm->dataBase;
    const int32_t P0 = vm->programStack;
    const int32_t ps = P0 - 24;
    for (int i = 0; i <= count; i++)
        memcpy(data + ps + 8 + 4 * i, &words[i], 4);
    int32_t marker = -1, zero = 0;
    memcpy(data + ps, &marker, 4);
    memcpy(data + ps + 4, &zero, 4);

    // Slot layout as in the interpreter: word 0 the guard, word 1 a spare slot
    // holding 0 (an operation at depth 4 reads it as its lower operand), and
    // vmMain's slot 1 (its return value) at word 2.
    alignas(16) int32_t opStack[VM_OPSTACK_SIZE / 4 + 16];
    opStack[0] = (int32_t)VM_GUARD_VALUE;
    opStack[1] = 0;
    opStack[2] = 0;
    vm->opStack = opStack;
    vmCompiledCtx_t ctx = {data, c->callTable, c->jumpTable, (uint8_t *)opStack + VM_OPSTACK_SIZE - 4,
                           vm, vm->stackBottom, vm->dataMask, (uint32_t)std::max(0, vm->stackBottom - 3),
                           vm->systemCall, {}, 0};
    vmEnter_t en = {c->entry, &ctx, ps, opStack + 1};
    struct running_t {
        running_t() { vmCompiledCallsRunning++; }
        ~running_t() {
            if (--vmCompiledCallsRunning > 0)
                return;
            for (const vmCodeMapping_t &m : vmCodeFreedLate)
                VM_UnmapCode(m);
            vmCodeFreedLate.clear();
        }
    };
    int32_t back;
    {
        running_t running;
        back = (int32_t)Com_ForeignCall(VM_EnterBody, &en);
    }
    if ((uint32_t)opStack[0] != VM_GUARD_VALUE)
        Com_RaiseError(ERROR_DROP, "%s(%s): opStack corrupted in compiled code", "VM_CallCompiled", vm->name);
    if (back != ps)
        Com_RaiseError(ERROR_DROP, "%s(%s): programStack corrupted in compiled code", "VM_CallCompiled", vm->name);
    int32_t returnWord;
    memcpy(&returnWord, data + ps, 4);
    if (returnWord != -1)
        Com_RaiseError(ERROR_DROP, "%s", vmCompiledErrors[VMC_ERR_RETURN]);
    vm->programStack = P0;
    return opStack[2];
}

// -- reading what was generated ---------------------------------------------------------------
// Per procedure, each instruction as the assembler's listing shows it, then
// the bytes of its machine code; the bytes of a flush that only the fall-
// through path runs show at the end of the instruction before.
static void VM_DumpProcedure(const vmSlot_t *vm, const vmCompiled_t *c, int enter) {
    const vmInstruction_t *r = c->records;
    int count = vm->instructionCount;
    auto at = [&](int k) { return k < count ? (int)((uint8_t *)c->jumpTable[k] - c->entry) : c->codeEnd; };
    int end = enter + 1;
    while (end < count && r[end].op != OP_ENTER)
        end++;
    const char *name = vm->numSymbols ? VM_SymbolForAddress((vmSlot_t *)vm, enter) : "";
    Com_Print("procedure %s at instruction %i, code %06x-%06x\n", name, enter, at(enter), at(end));
    for (int k = enter; k < end; k++) {
        char line[160];
        const vmOpcodeTrait_t &trait = vmOpcodeTraits[r[k].op];
        int n = trait.operandBytes ? Com_sprintf(line, 40, "%6d  %s %d", k, trait.name + 3, r[k].operand)
                                   : Com_sprintf(line, 40, "%6d  %s", k, trait.name + 3);
        int from = at(k), to = at(k + 1);
        do {
            int len = n;
            while (len < 28)
                line[len++] = ' ';
            for (int i = 0; i < 16 && from < to; i++, from++)
                len += Com_sprintf(line + len, (int)sizeof(line) - len, " %02x", c->entry[from]);
            line[len] = 0;
            Com_Print("%s\n", line);
            n = 0;
        } while (from < to);
    }
}

bool VM_DumpCompiled(const vmSlot_t *vm, int index) {
    const vmCompiled_t *c = (const vmCompiled_t *)vm->compiledState;
    if (!vm->compiled || !c || !c->records)
        return false;
    int count = vm->instructionCount;
    if (index >= 0) {
        int enter = std::min(index, count - 1);
        while (enter > 0 && c->records[enter].op != OP_ENTER)
            enter--;
        VM_DumpProcedure(vm, c, enter);
        return true;
    }
    for (int k = 0; k < count; k++)
        if (c->records[k].op == OP_ENTER)
            VM_DumpProcedure(vm, c, k);
    // What the procedures jump out to for their rare paths.
    Com_Print("out-of-line code %06x-%06x\n", c->coldStart, c->coldEnd);
    for (int at = c->coldStart; at < c->coldEnd; at += 16) {
        char line[80];
        int len = Com_sprintf(line, (int)sizeof(line), "%28s", "");
        for (int i = at; i < std::min(at + 16, c->coldEnd); i++)
            len += Com_sprintf(line + len, (int)sizeof(line) - len, " %02x", c->entry[i]);
        Com_Print("%s\n", line);
    }
    return true;
}
