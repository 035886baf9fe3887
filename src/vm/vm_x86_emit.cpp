// The emitter: instruction encoding, jumps and their short forms, the out-of-line code and the
// padding of the layout; and the code generated outside the register model.
#include "vm/vm_x86.h"

#include <algorithm>
#include <cstring>

// -- instruction encoding ------------------------------------------------------------
void vmEmitter_t::Mem(int prefix, std::initializer_list<int> op, int reg, int base, int32_t disp, bool wide, int index,
                      int scale) {
    if (base == RBP || base == RSI)
        disp = (int32_t)((uint32_t)disp - (uint32_t)frameBias); // a frame address wraps as the module's do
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

void vmEmitter_t::RR(int prefix, std::initializer_list<int> op, int reg, int rm, bool wide) {
    if (prefix)
        B(prefix);
    int rex = 0x40 | (wide ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
    if (rex != 0x40)
        B(rex);
    for (int o : op)
        B(o);
    B(0xC0 | ((reg & 7) << 3) | (rm & 7));
}

void vmEmitter_t::BranchFits(int len) {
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

void vmEmitter_t::Nops(uint8_t *fill, int n) {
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

void vmEmitter_t::AlignTo(int n) {
    uint8_t fill[64];
    int pad = (n - (Pos() & (n - 1))) & (n - 1);
    Nops(fill, pad);
    code.insert(code.end(), fill, fill + pad);
}

void vmEmitter_t::Moves(const uint8_t (*moves)[2], int n) {
    for (int i = 0; i < n; i++)
        if (moves[i][0] & MOVE_SWAP)
            RR(0, {0x87}, moves[i][1], moves[i][0] & ~MOVE_SWAP); // xchg to, from
        else
            RR(0, {0x89}, moves[i][1], moves[i][0]); // mov to, from
}

void vmEmitter_t::LoadKnown(const vmKnown_t &w) {
    if (w.reg >= 16)
        Mem(0xF3, {0x0F, 0x10}, w.reg - 16, w.base, w.offset); // movss
    else if (w.size == 4)
        Mem(0, {0x8B}, w.reg, w.base, w.offset);
    else
        VM_EmitNarrowLoad(*this, w.size, w.ext == EXT_SX8 || w.ext == EXT_SX16, w.reg, w.base, w.offset, -1);
}

void vmEmitter_t::WriteBack(const vmWriteBack_t *w, int n) {
    for (int i = 0; i < n; i++)
        Mem(0, {0x89}, w[i].reg, RBP, w[i].word); // mov [rbp + word], reg
}

void vmEmitter_t::JumpTo(std::initializer_list<int> op, uint8_t kind, int target) {
    const int *o = op.begin();
    int size = (int)op.size();
    bool jmp = size == 1 && o[0] == 0xE9;
    bool jcc = size == 2 && o[0] == 0x0F && (o[1] & 0xF0) == 0x80;
    int flipped[2];
    if (jcc && kind == FIX_TARGET && flipFrom >= 0 && target == flipFrom) {
        flipped[0] = 0x0F;
        flipped[1] = o[1] ^ 1; // the opposite condition
        o = flipped;
        target = flipTo;
        flipFrom = -1;
    }
    int site = jmp || jcc ? sites++ : -1;
    if (kind == FIX_TARGET && altFirst >= 0 && target >= altFirst && target <= altLast)
        kind = FIX_ALT;
    if (kind == FIX_ALT && inlining && onCopyJump)
        onCopyJump(onCopyJumpCtx, target);
    bool isShort = site >= 0 && site < (int)shortSite.size() && shortSite[site];
    uint8_t moves[8][2];
    int adapt = jcc ? (inCold ? 0 : 1) : jmp ? 2 : 0;
    jumpLoadCount = 0;
    jumpMovesInline = false;
    int n = kind == FIX_TARGET && target >= 0 && onJump ? onJump(onJumpCtx, target, adapt, moves) : 0;
    int wbs = wbCount;
    wbCount = 0;
    if (wbs && !jcc) {
        WriteBack(wb, wbs);
        wbs = 0;
    } else if (wbs && inCold) {
        wbLost = true;
        wbs = 0;
    }
    // Moves read their sources before the loads write theirs.
    auto adaptRegisters = [&] {
        Moves(moves, n);
        for (int i = 0; i < jumpLoadCount; i++)
            LoadKnown(jumpLoads[i]);
    };
    if ((!jcc || jumpMovesInline) && (n > 0 || jumpLoadCount > 0)) {
        adaptRegisters();
        n = jumpLoadCount = 0;
    }
    if (jmp && kind == FIX_TARGET && fallInto >= 0 && target == fallInto) {
        fuseAt = -1;
        return;
    }
    if (n > 0 || jumpLoadCount > 0 || wbs) {
        // The moves out of line, then on to the target; the jump goes there instead.
        int fuse = fuseAt;
        int stub = (int)coldCode.size();
        BeginCold();
        WriteBack(wb, wbs);
        adaptRegisters();
        B(0xE9);
        // A copy's jump goes on to the copy's instruction.
        uint8_t on = kind == FIX_ALT ? FIX_ALT : FIX_TARGET;
        fixups.push_back({.at = Pos(), .target = target, .site = -1, .isShort = false, .kind = on, .cold = true});
        D32(0);
        EndCold();
        fuseAt = fuse;
        kind = FIX_COLD;
        target = stub;
    }
    BranchFits(isShort ? 2 : size + 4);
    if (isShort) {
        B(jmp ? 0xEB : 0x70 | (o[1] & 0x0F));
        fixups.push_back({.at = Pos(), .target = target, .site = site, .isShort = true, .kind = kind, .cold = inCold});
        B(0);
        return;
    }
    for (int i = 0; i < size; i++)
        B(o[i]);
    fixups.push_back({.at = Pos(), .target = target, .site = site, .isShort = false, .kind = kind, .cold = inCold});
    D32(0);
}

int vmEmitter_t::PlaceCold() {
    Align4();
    int base = Pos();
    code.insert(code.end(), coldCode.begin(), coldCode.end());
    coldCode.clear();
    for (vmFixup_t &f : fixups) {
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

void vmEmitter_t::HostCall(const void *fn) {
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
void VM_EmitSyscall(vmEmitter_t &e, int k, const int32_t *number, int words) {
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
        e.Mem(0, {0xFF}, 0, R12, (int32_t)offsetof(vmWatchWords_t, entered)); // inc dword [entered]
    e.Mem(0, {0xFF}, 2, R15, (int32_t)offsetof(vmCompiledCtx_t, handler)); // call [handler]
    if (e.watched) {
        e.Mem(0, {0xFF}, 0, R12, (int32_t)offsetof(vmWatchWords_t, left)); // inc dword [left]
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
void VM_EmitFloatBranch(vmEmitter_t &e, int op, int target) {
    if (op == OP_EQF) {
        e.Bs({0x7A, 0x00}); // jp over the jump
        int over = e.Pos();
        e.jumpedOver = true;
        e.Jump({0x0F, 0x84}, target);
        e.jumpedOver = false;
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
void VM_EmitDivide(vmEmitter_t &e, bool isSigned, bool isMod, int d) {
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
void VM_EmitStopStub(vmEmitter_t &e) {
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
void VM_EmitReturnCheck(vmEmitter_t &e, int k) {
    e.Mem(0, {0x81}, 7, RBP, 0); // cmp dword [rbp], k + 1
    e.D32(k + 1);
    e.JumpLabel({0x0F, 0x85}, VMC_ERR_RETURN);
}


// A computed jump k to the instruction in reg: through the table of the
// procedure's targets at its depth, whose other entries lead to the
// bad-target stub.
void VM_EmitTableJump(vmEmitter_t &e, int k, const vmProcRange_t &range, int reg) {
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
void VM_EmitFrameStep(vmEmitter_t &e, int ext, int32_t x) {
    if (x >= -128 && x <= 127) {
        e.Bs({0x83, 0xC0 | ext << 3 | 6, x & 0xFF});
        return;
    }
    e.Bs({0x81, 0xC0 | ext << 3 | 6});
    e.D32(x);
}

// What runs outside the register model: frames, calls, jumps, block copies,
// with every operand-stack slot in memory.
bool VM_EmitInstruction(vmEmitter_t &e, vmSlot_t *vm, const vmInstruction_t *r, int k, int count,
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
        e.opCheckRax = false;
        if (!e.opChecked)
            break;
        e.opProven = (ins.depth & ~3) + 4 - VMC_OPSTACK_MARGIN;
        if ((ins.depth & ~3) + 4 > VMC_OPSTACK_MARGIN) {
            e.opCheckRax = true;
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
            // Every register but r14 as it was, which it gets back before the jump (lea keeps the
            // flags): a copy's caller may have left one of its words in any of them.
            int back = e.Pos();
            int32_t use = (ins.depth & ~3) + 4 - VMC_OPSTACK_MARGIN;
            e.BeginCold();
            e.Mem(0, {0x8D}, R14, R14, -use, true);     // lea r14, [r14 - use]
            e.RR(0, {0x3B}, RDI, R14, true);            // cmp rdi, r14
            e.Mem(0, {0x8D}, R14, R14, use, true);      // lea r14, [r14 + use]
            e.JumpLabel({0x0F, 0x87}, VMC_ERR_OP_STACK); // ja
            e.JumpTo({0xE9}, FIX_POS, back);
            e.EndCold();
        }
        break;
    case OP_LEAVE:
        if (e.inlining) {
            // esi and rbp are the caller's already. A conditional jump just
            // before, over this exit, leaves by the other condition instead.
            if (!e.fixups.empty() && k + 1 < count) {
                const vmFixup_t &f = e.fixups.back();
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
            int under = VM_CallerSlots(ins, t);
            if (under > 0)
                e.Mem(0, {0x8D}, RDI, RDI, VM_SlotOffset(under), true); // lea rdi, [rdi + 4 under]
            if (e.frameBias)
                VM_EmitFrameStep(e, 5, e.frameBias); // sub esi, bias: the copy's own frame
            e.Jump({0xE8}, prev->operand);                      // call
            if (e.frameBias)
                VM_EmitFrameStep(e, 0, e.frameBias);
            e.Bs({0x48, 0x8D, 0x2C, 0x33});                     // lea rbp, [rbx + rsi]
            if (under > 0)
                e.Mem(0, {0x8D}, RDI, RDI, -VM_SlotOffset(under), true);
            // A procedure that writes only its frame and its arguments' words cannot have changed the
            // return index.
            if (prev->operand >= count || !e.keepsReturn[prev->operand])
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

// The entry stub: the caller's registers saved, the fixed roles loaded, vmMain called.
void VM_EmitEntry(vmEmitter_t &e) {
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
    // vmMain's first three words where every procedure finds them (VM_ARG_REGS).
    e.Bs({0x89, 0xF0});                   // mov eax, esi: the program stack, zero-extended
    e.Bs({0x44, 0x8B, 0x44, 0x03, 0x08}); // mov r8d, [rbx + rax + 8]
    e.Bs({0x44, 0x8B, 0x4C, 0x03, 0x0C}); // mov r9d, [rbx + rax + 12]
    e.Bs({0x44, 0x8B, 0x54, 0x03, 0x10}); // mov r10d, [rbx + rax + 16]
    e.Jump({0xE8}, 0);              // call instruction 0
    e.Bs({0x89, 0x47, 0x04});       // mov [rdi + 4], eax: vmMain's result, where VM_CallCompiled reads it
    e.Bs({0x48, 0x83, 0xC4, 0x08}); // add rsp, 8
    e.Bs({0x89, 0xF0});             // mov eax, esi
    e.Bs({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5B, 0x5D, 0xC3});
}

