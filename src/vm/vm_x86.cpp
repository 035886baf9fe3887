// x86-64 code generation: each verified instruction becomes machine code over a memory operand stack.
//
// Register roles inside generated code:
//   rbx  data segment base          rsi  programStack (esi)
//   rbp  rbx + programStack          rdi  operand-stack base of the running procedure
//   r11  dataMask                    r12  call table (procedure entries only)
//   r13  jump table                  r14  jump-target depth table
//   r15  the call's context record   rax, rcx, rdx, xmm0: scratch
// The verifier fixed the operand-stack depth of every instruction, so each
// stack slot is a constant displacement from rdi; values live in memory
// across branches and nothing can go stale.
#include "vm/vm_local.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/mman.h>
#include <vector>

// -- context of one compiled call ------------------------------------------------
struct vmCompiledCtx_t {
    uint8_t *dataBase;
    void **callTable;
    void **jumpTable;
    uint8_t *depthTable;
    uint8_t *opLimit;  // operand-stack area start + 2044
    vmSlot_t *vm;
    int32_t stackBottom;
    uint32_t dataMask;
};
static_assert(offsetof(vmCompiledCtx_t, opLimit) == 32 && offsetof(vmCompiledCtx_t, vm) == 40 &&
              offsetof(vmCompiledCtx_t, stackBottom) == 48 && offsetof(vmCompiledCtx_t, dataMask) == 52);

// Per-module compiled state, on the hunk.
struct vmCompiled_t {
    void **callTable;
    void **jumpTable;
    uint8_t *depthTable;
    uint8_t *entry; // entry stub
};

enum vmCompiledError_t : int {
    VMC_ERR_BAD_TARGET = 0,
    VMC_ERR_OUTSIDE,
    VMC_ERR_PROGRAM_STACK,
    VMC_ERR_OP_STACK,
    VMC_ERR_READ,
    VMC_ERR_WRITE,
    VMC_ERR_NOT_ENTRY,
    VMC_ERR_COUNT
};
static const char *const vmCompiledErrors[VMC_ERR_COUNT] = {
    "program tried to execute code at bad location inside VM",
    "program tried to execute code outside VM",
    "program tried to overflow program stack",
    "program tried to overflow opcode stack",
    "program tried to read out of data segment",
    "program tried to write out of data segment",
    "program tried to call code that is not a procedure entry",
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

struct vmTrapCall_t {
    vmSlot_t *vm;
    const uint8_t *frame;
};
static intptr_t VM_TrapBody(void *arg) {
    vmTrapCall_t *t = (vmTrapCall_t *)arg;
    return (intptr_t)VM_BytecodeSyscall(t->vm, t->frame);
}
static int32_t VM_CompiledTrap(vmCompiledCtx_t *ctx, int32_t ps, int32_t number) {
    vmSlot_t *vm = ctx->vm;
    vm->programStack = ps - 8;
    uint8_t *frame = ctx->dataBase + ps;
    memcpy(frame + 4, &number, 4); // as the interpreter does: the number sits in the frame's second word
    vmTrapCall_t t = {vm, frame + 4};
    return (int32_t)Com_ForeignCallback(VM_TrapBody, &t);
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
namespace {

enum reg_t : int { RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

struct fixup_t {
    int at;     // position of the rel32 or rel8 field
    int target; // instruction index, or -(label+1)
    int site;   // jump site of the pass, -1 for one with no short form
    bool isShort;
};

struct emitter_t {
    std::vector<uint8_t> code;
    std::vector<fixup_t> fixups;
    int labels[VMC_ERR_COUNT + 2] = {};
    // Jump sites in emission order; the 8-bit form is used where the previous
    // pass found the displacement fits. Every pass emits the same sites.
    std::vector<uint8_t> shortSite;
    int sites = 0;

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
    void Jump(std::initializer_list<int> op, int target) {
        const int *o = op.begin();
        bool jmp = op.size() == 1 && o[0] == 0xE9;
        bool jcc = op.size() == 2 && o[0] == 0x0F && (o[1] & 0xF0) == 0x80;
        int site = jmp || jcc ? sites++ : -1;
        if (site >= 0 && site < (int)shortSite.size() && shortSite[site]) {
            B(jmp ? 0xEB : 0x70 | (o[1] & 0x0F));
            fixups.push_back({Pos(), target, site, true});
            B(0);
            return;
        }
        for (int b : op)
            B(b);
        fixups.push_back({Pos(), target, site, false});
        D32(0);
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

int Slot(int slot) { return 4 * slot; }

} // namespace

// Checks or masks the address in eax (reg 0) or ecx (reg 1) before a data access.
static void VM_EmitAddress(emitter_t &e, int reg, bool check, int errorLabel) {
    if (check) {
        e.Bs({0x44, 0x39, 0xD8 | reg}); // cmp reg, r11d
        e.JumpLabel({0x0F, 0x87}, errorLabel); // ja error
    } else {
        e.Bs({0x44, 0x21, 0xD8 | reg}); // and reg, r11d
    }
}

// The system-call sequence: number in edx; result written to slot t.
static void VM_EmitSyscall(emitter_t &e, int t) {
    e.SaveScratch();
    e.Bs({0x4C, 0x89, 0xFF}); // mov rdi, r15 (esi already holds programStack)
    e.HostCall((const void *)VM_CompiledTrap);
    e.RestoreScratch();
    e.Mem(0, {0x89}, RAX, RDI, Slot(t)); // mov [slot t], eax
}

struct vmProcRange_t {
    int first, last; // jump-target range of the procedure owning an instruction
};

static bool VM_EmitInstruction(emitter_t &e, vmSlot_t *vm, const vmInstruction_t *r, int k, int count,
                               const vmProcRange_t &range, bool checkData) {
    const vmInstruction_t &ins = r[k];
    int b = ins.op == OP_ENTER ? 0 : ins.depth;
    int t = b / 4;      // slot of T
    int x = ins.operand;
    const vmInstruction_t *prev = k > 0 ? &r[k - 1] : nullptr;
    bool constBefore = prev && prev->op == OP_CONST;
    int readErr = VMC_ERR_READ, writeErr = VMC_ERR_WRITE;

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
        e.Bs({0x55, 0x56});      // push rbp; push rsi
        e.Bs({0x81, 0xEE});      // sub esi, X
        e.D32(x);
        e.Mem(0, {0x3B}, RSI, R15, (int32_t)offsetof(vmCompiledCtx_t, stackBottom)); // cmp esi, [stackBottom]
        e.JumpLabel({0x0F, 0x8C}, VMC_ERR_PROGRAM_STACK);                           // jl
        e.Bs({0x48, 0x8D, 0x2C, 0x33});                                              // lea rbp, [rbx + rsi]
        e.Mem(0, {0x8D}, RAX, RDI, (ins.depth & ~3) + 4, true);                     // lea rax, [rdi + max + 4]
        e.Mem(0, {0x3B}, RAX, R15, (int32_t)offsetof(vmCompiledCtx_t, opLimit), true); // cmp rax, [opLimit]
        e.JumpLabel({0x0F, 0x87}, VMC_ERR_OP_STACK);                                // ja
        break;
    case OP_LEAVE:
        e.Bs({0x5E, 0x5D, 0xC3}); // pop rsi; pop rbp; ret
        break;
    case OP_CONST:
        e.Mem(0, {0xC7}, 0, RDI, Slot(t + 1));
        e.D32(x);
        break;
    case OP_LOCAL:
        e.Bs({0x8D, 0x86}); // lea eax, [rsi + X]
        e.D32(x);
        e.Mem(0, {0x89}, RAX, RDI, Slot(t + 1));
        break;
    case OP_CALL:
        if (constBefore && prev->operand >= 0) {
            e.Mem(0, {0x8D}, RDI, RDI, Slot(t - 1), true); // lea rdi, [rdi + 4(t-1)]
            e.Jump({0xE8}, prev->operand);                  // call
            e.Mem(0, {0x8D}, RDI, RDI, -Slot(t - 1), true);
        } else if (constBefore) {
            e.B(0xBA); // mov edx, number
            e.D32(~prev->operand);
            VM_EmitSyscall(e, t);
        } else {
            e.Mem(0, {0x8B}, RAX, RDI, Slot(t)); // mov eax, T
            e.Bs({0x85, 0xC0});                   // test eax, eax
            e.Bs({0x79, 0x00});                   // jns procedure
            int jnsAt = e.Pos();
            e.Bs({0xF7, 0xD0});  // not eax
            e.Bs({0x89, 0xC2});  // mov edx, eax
            VM_EmitSyscall(e, t);
            e.Bs({0xE9});        // jmp done
            int doneAt = e.Pos();
            e.D32(0);
            e.code[jnsAt - 1] = (uint8_t)(e.Pos() - jnsAt);
            e.B(0x3D); // cmp eax, count
            e.D32(count);
            e.JumpLabel({0x0F, 0x83}, VMC_ERR_OUTSIDE);      // jae
            e.Mem(0, {0x8D}, RDI, RDI, Slot(t - 1), true);
            e.Mem(0, {0xFF}, 2, R12, 0, false, RAX, 3);      // call [r12 + rax*8]
            e.Mem(0, {0x8D}, RDI, RDI, -Slot(t - 1), true);
            int rel = e.Pos() - (doneAt + 4);
            memcpy(&e.code[doneAt], &rel, 4);
        }
        break;
    case OP_JUMP:
        if (constBefore) {
            e.Jump({0xE9}, x);
            break;
        }
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t)); // mov eax, T
        if (range.first < 0) {
            e.JumpLabel({0xE9}, VMC_ERR_BAD_TARGET); // no computed jumps outside procedures
            break;
        }
        e.B(0x3D);
        e.D32(range.first);
        e.JumpLabel({0x0F, 0x82}, VMC_ERR_BAD_TARGET); // jb
        e.B(0x3D);
        e.D32(range.last);
        e.JumpLabel({0x0F, 0x87}, VMC_ERR_BAD_TARGET);      // ja
        e.Mem(0, {0x80}, 7, R14, 0, false, RAX, 0);         // cmp byte [r14 + rax], depth
        e.B(b - 4);
        e.JumpLabel({0x0F, 0x85}, VMC_ERR_BAD_TARGET);      // jne
        e.Mem(0, {0xFF}, 4, R13, 0, false, RAX, 3);         // jmp [r13 + rax*8]
        break;
    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU: {
        static const int cc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t - 1)); // mov eax, S
        e.Mem(0, {0x3B}, RAX, RDI, Slot(t));     // cmp eax, T
        e.Jump({0x0F, cc[ins.op - OP_EQ]}, x);
        break;
    }
    case OP_EQF:
    case OP_NEF:
    case OP_GTF:
    case OP_GEF:
        e.Mem(0xF3, {0x0F, 0x10}, 0, RDI, Slot(t - 1)); // movss xmm0, S
        e.Mem(0, {0x0F, 0x2E}, 0, RDI, Slot(t));        // ucomiss xmm0, T
        if (ins.op == OP_EQF) {
            e.Bs({0x7A, 0x00}); // jp over the jump
            int over = e.Pos();
            e.Jump({0x0F, 0x84}, x);
            e.code[over - 1] = (uint8_t)(e.Pos() - over);
        } else if (ins.op == OP_NEF) {
            e.Jump({0x0F, 0x8A}, x); // unordered jumps
            e.Jump({0x0F, 0x85}, x);
        } else {
            e.Jump({0x0F, ins.op == OP_GTF ? 0x87 : 0x83}, x);
        }
        break;
    case OP_LTF:
    case OP_LEF: // S < T as T > S
        e.Mem(0xF3, {0x0F, 0x10}, 0, RDI, Slot(t));
        e.Mem(0, {0x0F, 0x2E}, 0, RDI, Slot(t - 1));
        e.Jump({0x0F, ins.op == OP_LTF ? 0x87 : 0x83}, x);
        break;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t));
        VM_EmitAddress(e, 0, checkData, readErr);
        if (ins.op == OP_LOAD1)
            e.Mem(0, {0x0F, 0xB6}, RAX, RBX, 0, false, RAX, 0);
        else if (ins.op == OP_LOAD2)
            e.Mem(0, {0x0F, 0xB7}, RAX, RBX, 0, false, RAX, 0);
        else
            e.Mem(0, {0x8B}, RAX, RBX, 0, false, RAX, 0);
        e.Mem(0, {0x89}, RAX, RDI, Slot(t));
        break;
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
        e.Mem(0, {0x8B}, RCX, RDI, Slot(t - 1)); // address
        VM_EmitAddress(e, 1, checkData, writeErr);
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t));     // value
        if (ins.op == OP_STORE1)
            e.Mem(0, {0x88}, RAX, RBX, 0, false, RCX, 0);
        else if (ins.op == OP_STORE2)
            e.Mem(0x66, {0x89}, RAX, RBX, 0, false, RCX, 0);
        else
            e.Mem(0, {0x89}, RAX, RBX, 0, false, RCX, 0);
        break;
    case OP_ARG:
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t));
        e.Mem(0, {0x89}, RAX, RBP, x);
        break;
    case OP_BLOCK_COPY:
        e.SaveScratch();
        e.Mem(0, {0x8B}, RSI, RDI, Slot(t - 1)); // dst
        e.Mem(0, {0x8B}, RDX, RDI, Slot(t));     // src
        e.B(0xB9);                               // mov ecx, X
        e.D32(x);
        e.Bs({0x4C, 0x89, 0xFF}); // mov rdi, r15
        e.HostCall((const void *)VM_CompiledBlockCopy);
        e.RestoreScratch();
        break;
    case OP_SEX8:
        e.Mem(0, {0x0F, 0xBE}, RAX, RDI, Slot(t));
        e.Mem(0, {0x89}, RAX, RDI, Slot(t));
        break;
    case OP_SEX16:
        e.Mem(0, {0x0F, 0xBF}, RAX, RDI, Slot(t));
        e.Mem(0, {0x89}, RAX, RDI, Slot(t));
        break;
    case OP_NEGI:
        e.Mem(0, {0xF7}, 3, RDI, Slot(t)); // neg dword [T]
        break;
    case OP_BCOM:
        e.Mem(0, {0xF7}, 2, RDI, Slot(t)); // not dword [T]
        break;
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR: {
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t - 1));
        switch (ins.op) {
        case OP_ADD: e.Mem(0, {0x03}, RAX, RDI, Slot(t)); break;
        case OP_SUB: e.Mem(0, {0x2B}, RAX, RDI, Slot(t)); break;
        case OP_BAND: e.Mem(0, {0x23}, RAX, RDI, Slot(t)); break;
        case OP_BOR: e.Mem(0, {0x0B}, RAX, RDI, Slot(t)); break;
        case OP_BXOR: e.Mem(0, {0x33}, RAX, RDI, Slot(t)); break;
        default: e.Mem(0, {0x0F, 0xAF}, RAX, RDI, Slot(t)); break;
        }
        e.Mem(0, {0x89}, RAX, RDI, Slot(t - 1));
        break;
    }
    case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU: {
        bool isSigned = ins.op == OP_DIVI || ins.op == OP_MODI;
        bool isMod = ins.op == OP_MODI || ins.op == OP_MODU;
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t - 1)); // eax = S
        e.Mem(0, {0x8B}, RCX, RDI, Slot(t));     // ecx = T
        e.Bs({0x85, 0xC9});                      // test ecx, ecx
        // Division by zero: quotient 0, remainder the dividend.
        std::vector<int> toDone;
        e.Bs({0x75, 0x00});
        int nz = e.Pos();
        if (!isMod)
            e.Bs({0x31, 0xC0}); // xor eax, eax
        e.Bs({0xEB, 0x00});
        toDone.push_back(e.Pos());
        e.code[nz - 1] = (uint8_t)(e.Pos() - nz);
        if (isSigned) {
            // INT_MIN / -1 wraps, its remainder is 0.
            e.Bs({0x83, 0xF9, 0xFF}); // cmp ecx, -1
            e.Bs({0x75, 0x00});
            int ne = e.Pos();
            if (isMod)
                e.Bs({0x31, 0xC0});
            else
                e.Bs({0xF7, 0xD8}); // neg eax
            e.Bs({0xEB, 0x00});
            toDone.push_back(e.Pos());
            e.code[ne - 1] = (uint8_t)(e.Pos() - ne);
            e.Bs({0x99, 0xF7, 0xF9}); // cdq; idiv ecx
        } else {
            e.Bs({0x31, 0xD2, 0xF7, 0xF1}); // xor edx, edx; div ecx
        }
        if (isMod)
            e.Bs({0x89, 0xD0}); // mov eax, edx
        for (int at : toDone)
            e.code[at - 1] = (uint8_t)(e.Pos() - at);
        e.Mem(0, {0x89}, RAX, RDI, Slot(t - 1));
        break;
    }
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
        e.Mem(0, {0x8B}, RCX, RDI, Slot(t));
        e.Mem(0, {0x8B}, RAX, RDI, Slot(t - 1));
        e.Bs({0xD3, ins.op == OP_LSH ? 0xE0 : ins.op == OP_RSHI ? 0xF8 : 0xE8});
        e.Mem(0, {0x89}, RAX, RDI, Slot(t - 1));
        break;
    case OP_NEGF:
        e.Mem(0, {0x81}, 6, RDI, Slot(t)); // xor dword [T], sign bit
        e.D32(INT32_MIN);
        break;
    case OP_ADDF:
    case OP_SUBF:
    case OP_DIVF:
    case OP_MULF: {
        int op = ins.op == OP_ADDF ? 0x58 : ins.op == OP_SUBF ? 0x5C : ins.op == OP_DIVF ? 0x5E : 0x59;
        e.Mem(0xF3, {0x0F, 0x10}, 0, RDI, Slot(t - 1));
        e.Mem(0xF3, {0x0F, op}, 0, RDI, Slot(t));
        e.Mem(0xF3, {0x0F, 0x11}, 0, RDI, Slot(t - 1));
        break;
    }
    case OP_CVIF:
        e.Mem(0xF3, {0x0F, 0x2A}, 0, RDI, Slot(t)); // cvtsi2ss xmm0, [T]
        e.Mem(0xF3, {0x0F, 0x11}, 0, RDI, Slot(t));
        break;
    case OP_CVFI:
        e.Mem(0xF3, {0x0F, 0x2C}, RAX, RDI, Slot(t)); // cvttss2si eax, [T]
        e.Mem(0, {0x89}, RAX, RDI, Slot(t));
        break;
    default:
        Com_RaiseError(ERROR_DROP, "VM_CompileX86: bad opcode %02X", ins.op);
    }
    (void)vm;
    return true;
}

// -- pending values ------------------------------------------------------------------
// An OP_CONST or OP_LOCAL is not written to its slot at once, and the value an
// instruction leaves may stay in eax: the next instruction can use it as an
// immediate, a proven address or a register. Everything pending is written out
// before any label, branch or call, so code reached from elsewhere always
// finds the whole operand stack in memory.
namespace {
enum : uint8_t { PK_MEM = 0, PK_CONST, PK_LOCAL, PK_EAX };
struct vmPending_t {
    uint8_t kind[VM_MAX_VERIFY_DEPTH / 4 + 4];
    int32_t value[VM_MAX_VERIFY_DEPTH / 4 + 4];
    int eax; // slot whose value is in eax and not in memory, 0 for none
};
} // namespace

static void VM_Materialize(emitter_t &e, vmPending_t &st, int s) {
    if (st.kind[s] == PK_CONST) {
        e.Mem(0, {0xC7}, 0, RDI, Slot(s));
        e.D32(st.value[s]);
    } else if (st.kind[s] == PK_LOCAL) {
        e.Bs({0x8D, 0x8E}); // lea ecx, [rsi + X]
        e.D32(st.value[s]);
        e.Mem(0, {0x89}, RCX, RDI, Slot(s));
    } else if (st.kind[s] == PK_EAX) {
        e.Mem(0, {0x89}, RAX, RDI, Slot(s));
        st.eax = 0;
    }
    st.kind[s] = PK_MEM;
}

static void VM_FlushPending(emitter_t &e, vmPending_t &st, int top) {
    for (int s = 1; s <= top; s++)
        VM_Materialize(e, st, s);
}

// Frees eax for other use, writing out the slot it holds.
static void VM_SpillEax(emitter_t &e, vmPending_t &st) {
    if (st.eax)
        VM_Materialize(e, st, st.eax);
}

// Brings slot s into eax; afterwards the slot's value lives in eax only.
static void VM_LoadEax(emitter_t &e, vmPending_t &st, int s) {
    if (st.kind[s] == PK_EAX)
        return;
    VM_SpillEax(e, st);
    if (st.kind[s] == PK_CONST) {
        e.B(0xB8); // mov eax, imm32
        e.D32(st.value[s]);
    } else if (st.kind[s] == PK_LOCAL) {
        e.Bs({0x8D, 0x86}); // lea eax, [rsi + X]
        e.D32(st.value[s]);
    } else {
        e.Mem(0, {0x8B}, RAX, RDI, Slot(s));
    }
    st.kind[s] = PK_EAX;
    st.eax = s;
}

static void VM_SetEax(vmPending_t &st, int s) {
    st.kind[s] = PK_EAX;
    st.eax = s;
}

// The pending slot s holds the address pushed by instruction producer.
static bool VM_ProvenAddress(const vmPending_t &st, const vmInstruction_t *r, int s, int producer) {
    if ((st.kind[s] != PK_CONST && st.kind[s] != PK_LOCAL) || producer < 0)
        return false;
    int op = st.kind[s] == PK_CONST ? OP_CONST : OP_LOCAL;
    return r[producer].op == op && r[producer].operand == st.value[s];
}

// eax = eax <op> T for the two-operand integer instructions (T in memory or an immediate).
static void VM_EmitIntOp(emitter_t &e, int op, bool immediate, int32_t v, int slotT) {
    static const struct {
        int opcode, imm;
    } forms[] = {{0x03, 0x05}, {0x2B, 0x2D}, {0x0F, 0}, {0x0F, 0}, {0x23, 0x25}, {0x0B, 0x0D}, {0x33, 0x35}};
    int i = op == OP_ADD ? 0 : op == OP_SUB ? 1 : op == OP_MULI ? 2 : op == OP_MULU ? 3 : op == OP_BAND ? 4
            : op == OP_BOR ? 5 : 6;
    bool small = v >= -128 && v <= 127;
    if (i == 2 || i == 3) {
        if (immediate && small) {
            e.Bs({0x6B, 0xC0, v & 0xFF}); // imul eax, eax, imm8
        } else if (immediate) {
            e.Bs({0x69, 0xC0}); // imul eax, eax, imm32
            e.D32(v);
        } else {
            e.Mem(0, {0x0F, 0xAF}, RAX, RDI, Slot(slotT));
        }
        return;
    }
    static const int digit[] = {0, 5, 0, 0, 4, 1, 6}; // the /digit of the imm8 group
    if (immediate && op == OP_ADD && v == 128) {
        e.Bs({0x83, 0xE8, 0x80}); // sub eax, -128
    } else if (immediate && small) {
        e.Bs({0x83, 0xC0 | (digit[i] << 3), v & 0xFF});
    } else if (immediate) {
        e.B(forms[i].imm);
        e.D32(v);
    } else {
        e.Mem(0, {forms[i].opcode}, RAX, RDI, Slot(slotT));
    }
}

// The square root, floor and ceiling system calls are single instructions:
// computed from the first argument word without leaving generated code.
// The answers are those of sqrtf, floorf and ceilf in the host handler.
static bool VM_EmitInPlaceSyscall(emitter_t &e, const vmSlot_t *vm, int32_t n, int t) {
    int round = -1; // roundss immediate: bit 3 keeps the precision flag quiet
    bool game = vm->index == VM_SLOT_GAME;
    if (n == 106)
        round = 0x100;
    else if (cpuFeatures.sse41 && ((game && n == 110) || (!game && n == 107)))
        round = 0x09; // toward minus infinity
    else if (cpuFeatures.sse41 && ((game && n == 111) || (!game && n == 108)))
        round = 0x0A; // toward plus infinity
    if (round < 0)
        return false;
    // The frame's second word holds the call number, as for any system call.
    e.Mem(0, {0xC7}, 0, RBP, 4);
    e.D32(n);
    if (round == 0x100) {
        e.Mem(0xF3, {0x0F, 0x51}, 0, RBP, 8); // sqrtss xmm0, [rbp + 8]
    } else {
        e.Mem(0x66, {0x0F, 0x3A, 0x0A}, 0, RBP, 8); // roundss xmm0, [rbp + 8], mode
        e.B(round);
    }
    e.Mem(0xF3, {0x0F, 0x11}, 0, RDI, Slot(t)); // movss [T], xmm0
    return true;
}

// Returns how many of the following instructions were folded into this one.
static int VM_EmitFast(emitter_t &e, vmPending_t &st, vmSlot_t *vm, const vmInstruction_t *r, int k, int count,
                       const vmProcRange_t &range, bool checkData, const int32_t *producer, const uint8_t *arrival) {
    const vmInstruction_t &ins = r[k];
    int t = ins.op == OP_ENTER ? 0 : ins.depth / 4;
    int x = ins.operand;
    const vmInstruction_t *prev = k > 0 ? &r[k - 1] : nullptr;
    bool constBefore = prev && prev->op == OP_CONST;
    // Slots above the current depth hold nothing any more.
    for (int s = t + 1; s < (int)sizeof(st.kind); s++)
        st.kind[s] = PK_MEM;
    if (st.eax > t)
        st.eax = 0;

    switch (ins.op) {
    case OP_ENTER:
        memset(&st, 0, sizeof(st));
        VM_EmitInstruction(e, vm, r, k, count, range, checkData);
        return 0;
    case OP_IGNORE:
    case OP_POP:
    case OP_PUSH:
        return 0;
    case OP_CONST:
    case OP_LOCAL:
        st.kind[t + 1] = ins.op == OP_CONST ? PK_CONST : PK_LOCAL;
        st.value[t + 1] = x;
        return 0;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4: {
        int op = ins.op == OP_LOAD4 ? 0x8B : ins.op == OP_LOAD1 ? 0xB6 : 0xB7;
        // Proven by the verifier only when the address comes straight before the load.
        if (VM_ProvenAddress(st, r, t, k - 1)) {
            int base = st.kind[t] == PK_LOCAL ? RBP : RBX;
            VM_SpillEax(e, st);
            if (op == 0x8B)
                e.Mem(0, {0x8B}, RAX, base, st.value[t]);
            else
                e.Mem(0, {0x0F, op}, RAX, base, st.value[t]);
        } else {
            VM_LoadEax(e, st, t);
            VM_EmitAddress(e, 0, checkData, VMC_ERR_READ);
            if (op == 0x8B)
                e.Mem(0, {0x8B}, RAX, RBX, 0, false, RAX, 0);
            else
                e.Mem(0, {0x0F, op}, RAX, RBX, 0, false, RAX, 0);
        }
        VM_SetEax(st, t);
        return 0;
    }
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
        // The verifier judged the instruction that produced the address.
        if (t >= 2 && VM_ProvenAddress(st, r, t - 1, producer[k])) {
            int base = st.kind[t - 1] == PK_LOCAL ? RBP : RBX;
            int32_t disp = st.value[t - 1];
            if (st.kind[t] == PK_CONST) {
                int32_t v = st.value[t];
                if (ins.op == OP_STORE4) {
                    e.Mem(0, {0xC7}, 0, base, disp);
                    e.D32(v);
                } else if (ins.op == OP_STORE2) {
                    e.Mem(0x66, {0xC7}, 0, base, disp);
                    e.Bs({v & 0xFF, (v >> 8) & 0xFF});
                } else {
                    e.Mem(0, {0xC6}, 0, base, disp);
                    e.B(v & 0xFF);
                }
            } else {
                VM_LoadEax(e, st, t);
                if (ins.op == OP_STORE4)
                    e.Mem(0, {0x89}, RAX, base, disp);
                else if (ins.op == OP_STORE2)
                    e.Mem(0x66, {0x89}, RAX, base, disp);
                else
                    e.Mem(0, {0x88}, RAX, base, disp);
            }
            // Consumed slots are dropped at the next instruction; a live
            // value further down may still be in eax.
            return 0;
        }
        break;
    case OP_ARG:
        if (st.kind[t] == PK_CONST) {
            e.Mem(0, {0xC7}, 0, RBP, x);
            e.D32(st.value[t]);
        } else {
            VM_LoadEax(e, st, t);
            e.Mem(0, {0x89}, RAX, RBP, x);
        }
        return 0;
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU: {
        // A constant count within the word: an immediate shift, none for 0.
        if (t < 2 || st.kind[t] != PK_CONST || (uint32_t)st.value[t] > 31)
            break;
        int32_t c = st.value[t];
        VM_LoadEax(e, st, t - 1);
        if (c)
            e.Bs({0xC1, ins.op == OP_LSH ? 0xE0 : ins.op == OP_RSHI ? 0xF8 : 0xE8, c});
        VM_SetEax(st, t - 1);
        return 0;
    }
    case OP_ADD: case OP_SUB: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR: {
        if (t < 2)
            break; // the lower operand is under the procedure's base: memory only
        // A flag test: BAND c; CONST 0; EQ/NE becomes test and one branch.
        if (ins.op == OP_BAND && st.kind[t] == PK_CONST && k + 2 < count && r[k + 1].op == OP_CONST &&
            r[k + 1].operand == 0 && !arrival[k + 1] && (r[k + 2].op == OP_EQ || r[k + 2].op == OP_NE) &&
            !arrival[k + 2]) {
            int32_t v = st.value[t];
            VM_FlushPending(e, st, t - 2);
            VM_LoadEax(e, st, t - 1);
            e.B(0xA9); // test eax, imm32
            e.D32(v);
            e.Jump({0x0F, r[k + 2].op == OP_EQ ? 0x84 : 0x85}, r[k + 2].operand);
            st.kind[t - 1] = PK_MEM;
            st.eax = 0;
            return 2;
        }
        bool immediate = st.kind[t] == PK_CONST;
        int32_t v = st.value[t];
        if (!immediate) {
            // T must be readable from memory while S is in eax.
            VM_Materialize(e, st, t);
        }
        VM_LoadEax(e, st, t - 1);
        VM_EmitIntOp(e, ins.op, immediate, v, t);
        VM_SetEax(st, t - 1);
        return 0;
    }
    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU: {
        static const int cc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};
        bool immediate = st.kind[t] == PK_CONST;
        int32_t v = st.value[t];
        // Everything under the two operands goes to memory before the branch.
        VM_FlushPending(e, st, t - 2);
        if (!immediate)
            VM_Materialize(e, st, t);
        VM_LoadEax(e, st, t - 1);
        if (immediate && v == 0 && (ins.op == OP_EQ || ins.op == OP_NE)) {
            e.Bs({0x85, 0xC0}); // test eax, eax
        } else if (immediate && v >= -128 && v <= 127) {
            e.Bs({0x83, 0xF8, v & 0xFF}); // cmp eax, imm8
        } else if (immediate) {
            e.B(0x3D); // cmp eax, imm32
            e.D32(v);
        } else {
            e.Mem(0, {0x3B}, RAX, RDI, Slot(t)); // cmp eax, T
        }
        e.Jump({0x0F, cc[ins.op - OP_EQ]}, x);
        return 0;
    }
    case OP_CALL:
    case OP_JUMP:
        if (constBefore && st.kind[t] == PK_CONST) {
            VM_FlushPending(e, st, t - 1);
            st.kind[t] = PK_MEM;
            if (ins.op == OP_CALL && st.value[t] < 0 && VM_EmitInPlaceSyscall(e, vm, ~st.value[t], t))
                return 0;
            VM_EmitInstruction(e, vm, r, k, count, range, checkData);
            return 0;
        }
        break;
    default:
        break;
    }
    VM_FlushPending(e, st, t);
    VM_EmitInstruction(e, vm, r, k, count, range, checkData);
    return 0;
}

// -- compiling a module -------------------------------------------------------------------
static void VM_FreeCompiledCode(vmSlot_t *vm) {
    if (vm->codeBase)
        munmap(vm->codeBase, (size_t)vm->codeSize);
    vm->codeBase = nullptr;
}

static void VM_EmitEntry(emitter_t &e) {
    e.Bs({0x55, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57}); // push rbp rbx r12 r13 r14 r15
    e.Bs({0x49, 0x89, 0xFF});                                           // mov r15, rdi
    e.Mem(0, {0x8B}, RBX, R15, (int32_t)offsetof(vmCompiledCtx_t, dataBase), true);
    e.Mem(0, {0x8B}, R12, R15, (int32_t)offsetof(vmCompiledCtx_t, callTable), true);
    e.Mem(0, {0x8B}, R13, R15, (int32_t)offsetof(vmCompiledCtx_t, jumpTable), true);
    e.Mem(0, {0x8B}, R14, R15, (int32_t)offsetof(vmCompiledCtx_t, depthTable), true);
    e.Mem(0, {0x8B}, R11, R15, (int32_t)offsetof(vmCompiledCtx_t, dataMask));
    e.Bs({0x48, 0x89, 0xD7}); // mov rdi, rdx
    e.Jump({0xE8}, 0);        // call instruction 0
    e.Bs({0x89, 0xF0});       // mov eax, esi
    e.Bs({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5B, 0x5D, 0xC3});
}

bool VM_Compile(vmSlot_t *vm, const uint8_t *image) {
    const vmImageHeader_t *h = (const vmImageHeader_t *)image;
    int count = vm->instructionCount;
    // Heap work areas: their size follows the image, and zone exhaustion is fatal.
    std::vector<vmInstruction_t> records((size_t)count + 8);
    const char *err = VM_DecodeInstructions(image + h->codeOffset, h->codeLength, count, records.data());
    if (!err)
        err = VM_CheckInstructions(records.data(), count, vm->jumpTargets, vm->numJumpTargets, vm->exactDataLength);
    if (err) {
        Com_Print("VM_CompileX86 error: %s\n", err);
        return false;
    }
    VM_ApplyKnownFixes(vm, records.data());
    vmInstruction_t *r = records.data();

    std::vector<int32_t> procOf((size_t)count);
    VM_MapProcedures(r, count, procOf.data());
    std::vector<vmProcRange_t> ranges((size_t)count);
    std::vector<int32_t> procLast((size_t)count, -1);
    for (int k = 0; k < count; k++)
        if (r[k].op == OP_LEAVE && (r[k].flags & VMI_PROC_END) && procOf[k] >= 0)
            procLast[procOf[k]] = k;
    for (int k = 0; k < count; k++) {
        int p = procOf[k];
        ranges[k] = p >= 0 ? vmProcRange_t{p + 1, procLast[p]} : vmProcRange_t{-1, -1};
        // Frames under 8 bytes would let a recursion grow the host stack
        // without moving programStack; such images run interpreted.
        if (r[k].op == OP_ENTER && r[k].operand < 8) {
            Com_DevPrint("VM_CompileX86: %s has a frame below 8 bytes, interpreting\n", vm->name);
            return false;
        }
        bool computedJump = r[k].op == OP_JUMP && !(k > 0 && r[k - 1].op == OP_CONST);
        if (computedJump && p < 0) {
            Com_DevPrint("VM_CompileX86: %s jumps through a register outside a procedure, interpreting\n", vm->name);
            return false;
        }
    }

    // Generated code returns through the host stack, so control must start
    // inside a procedure: a return from code outside one would pop the
    // entry stub's own frame.
    if (r[0].op != OP_ENTER) {
        Com_DevPrint("VM_CompileX86: %s does not start with a procedure, interpreting\n", vm->name);
        return false;
    }

    int checks = Cvar_IntValue("vm_rtChecks");
    bool checkData = (checks & 8) && !vm->forceDataMask;

    std::vector<int32_t> pos((size_t)count + 1);
    // Every place control can arrive at other than by falling through.
    std::vector<uint8_t> arrival((size_t)count + 1, 0);
    for (int k = 0; k < count; k++) {
        if (r[k].flags & VMI_JUMP_TARGET)
            arrival[k] = 1;
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && k > 0 && r[k - 1].op == OP_CONST;
        if ((cond || constJump) && r[k].operand >= 0 && r[k].operand < count)
            arrival[r[k].operand] = 1;
    }
    // The producer of each store's address, as the verifier saw it.
    std::vector<int32_t> producer((size_t)count, -1);
    {
        int slots[VM_MAX_VERIFY_DEPTH / 4 + 2];
        for (int &p : slots)
            p = -1;
        for (int k = 0; k < count; k++) {
            int b = r[k].op == OP_ENTER ? 0 : r[k].depth;
            int op = r[k].op;
            if ((op == OP_STORE1 || op == OP_STORE2 || op == OP_STORE4) && b >= 8)
                producer[k] = slots[b / 4 - 2];
            int stack = vmOpcodeTraits[op].stack;
            int after = b + stack;
            if ((stack == 0 || stack == 4 || stack == -4) && after >= 4)
                slots[after / 4 - 1] = k;
        }
    }
    emitter_t e;
    std::vector<uint8_t> shortSite;
    // Passes until jump sizes settle: the first all long, then short where the
    // displacement fitted; a short jump that no longer fits turns long for
    // good, so the passes end. After a few, everything goes long.
    for (int pass = 0;; pass++) {
        e = emitter_t{};
        e.shortSite = shortSite;
        VM_EmitEntry(e);
        vmPending_t pending = {};
        for (int k = 0; k < count; k++) {
            if (r[k].op == OP_ENTER)
                e.Align4();
            else if (arrival[k])
                VM_FlushPending(e, pending, r[k].depth / 4);
            pos[k] = e.Pos();
            int folded =
                VM_EmitFast(e, pending, vm, r, k, count, ranges[k], checkData, producer.data(), arrival.data());
            // Folded instructions are never arrived at; their positions only fill the tables.
            for (; folded > 0; folded--)
                pos[++k] = e.Pos();
        }
        pos[count] = e.Pos();
        e.JumpLabel({0xE9}, VMC_ERR_OUTSIDE); // running off the end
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
        while (e.code.size() & 7)
            e.B(0x90);
        bool changed = false;
        if (pass == 0) {
            shortSite.assign((size_t)e.sites, 0);
            for (const fixup_t &f : e.fixups) {
                int32_t rel = (f.target >= 0 ? pos[f.target] : e.labels[-f.target - 1]) - (f.at + 4);
                // Room for the alignment padding that may shift as code shrinks.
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
                int32_t rel = (f.target >= 0 ? pos[f.target] : e.labels[-f.target - 1]) - (f.at + 1);
                if (f.isShort && (rel < -128 || rel > 127)) {
                    shortSite[f.site] = 0;
                    changed = true;
                }
            }
        }
        if (!changed)
            break;
    }
    for (const fixup_t &f : e.fixups) {
        int target = f.target >= 0 ? pos[f.target] : e.labels[-f.target - 1];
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

    size_t size = e.code.size();
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: mmap failed");
    memcpy(map, e.code.data(), size);
    if (mprotect(map, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(map, size);
        Com_Print("^3VM_CompileX86: mprotect failed\n");
        return false;
    }
    uint8_t *base = (uint8_t *)map;

    vmCompiled_t *c = (vmCompiled_t *)Hunk_Alloc((int)sizeof(vmCompiled_t), HUNK_PREF_HIGH);
    c->callTable = (void **)Hunk_Alloc(count * 8, HUNK_PREF_HIGH);
    c->jumpTable = (void **)Hunk_Alloc(count * 8, HUNK_PREF_HIGH);
    c->depthTable = (uint8_t *)Hunk_Alloc(count, HUNK_PREF_HIGH);
    for (int k = 0; k < count; k++) {
        c->callTable[k] = r[k].op == OP_ENTER ? base + pos[k] : base + e.labels[VMC_ERR_NOT_ENTRY];
        c->jumpTable[k] = base + pos[k];
        bool target = (r[k].flags & VMI_JUMP_TARGET) && r[k].op != OP_ENTER;
        c->depthTable[k] = target ? r[k].depth : 0xFF;
    }
    c->entry = base;
    vm->compiledState = c;
    vm->codeBase = map;
    vm->codeSize = (int32_t)size;
    vm->codeLength = (int32_t)size;
    vm->destroy = VM_FreeCompiledCode;
    Com_Print("VM file %s compiled to %i bytes of code\n", vm->name, (int)size);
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
    vmCompiledCtx_t ctx = {data, c->callTable, c->jumpTable, c->depthTable, (uint8_t *)opStack + VM_OPSTACK_SIZE - 4,
                           vm, vm->stackBottom, vm->dataMask};
    vmEnter_t en = {c->entry, &ctx, ps, opStack + 1};
    int32_t back = (int32_t)Com_ForeignCall(VM_EnterBody, &en);
    if ((uint32_t)opStack[0] != VM_GUARD_VALUE)
        Com_RaiseError(ERROR_DROP, "%s(%s): opStack corrupted in compiled code", "VM_CallCompiled", vm->name);
    if (back != ps)
        Com_RaiseError(ERROR_DROP, "%s(%s): programStack corrupted in compiled code", "VM_CallCompiled", vm->name);
    vm->programStack = P0;
    return opStack[2];
}
