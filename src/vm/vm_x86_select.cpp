// Instruction selection: each instruction over the operand-stack model, by kind, with the peephole
// rules that take a few instructions as one operation and the math system calls computed in place.
#include "vm/vm_x86.h"

#include <algorithm>
#include <cstring>
#include <utility>

// -- in-place math system calls --------------------------------------------------------
// The square root, floor and ceiling system calls are single instructions:
// computed from the first argument word without leaving generated code, so
// registers keep what they hold. The answers are those of sqrtf, floorf and
// ceilf in the host handler. Returns the roundss mode (0x100 for the square
// root), or -1 for a call that goes to the handler.
int VM_InPlaceSyscall(const vmSlot_t *vm, int32_t n) {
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

static void VM_EmitInPlaceSyscall(vmEmitter_t &e, vmModel_t &m, int round, int32_t n, int t, int k) {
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

// -- one instruction over the model ----------------------------------------------------
namespace {
int32_t VM_FrameOf(const vmEmitArgs_t &a, int k) { return a.procOf[k] >= 0 ? a.r[a.procOf[k]].operand : -1; }

bool VM_Joinable(const vmEmitArgs_t &a, int k, int op) {
    return k < a.count && a.r[k].op == op && !a.arrival[k];
}

const int vmIntJcc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};

// push r (op 0x50) or pop r (op 0x58).
static void VM_EmitPush(vmEmitter_t &e, int r, int op) {
    if (r & 8)
        e.B(0x41);
    e.B(op | (r & 7));
}

// Checks or masks a computed data address before an access.
static void VM_EmitCheckedAddress(vmEmitter_t &e, int r, bool check, int errorLabel) {
    if (check) {
        e.Fuse();
        e.RR(0, {0x39}, R11, r);              // cmp r, r11d
        e.JumpLabel({0x0F, 0x87}, errorLabel); // ja error
    } else {
        e.RR(0, {0x21}, R11, r); // and r, r11d
    }
}

// A load from the computed data address p + disp, p in a register, which
// access(disp) emits: checked, with a drop past the segment; or where the
// interpreter masks the address, compared as the check does, with the
// masking out of line. A displacement from 1 to the mask joins the access
// where p is at most the mask less it, so the sum neither wraps nor leaves
// the segment; any other p computes the sum out of line. Only there does p
// change, and it is given back unless the load overwrites it (keep false).
// In a loop keeping frame words in registers (kept, over model m), a sum that
// may reach the frames goes out of line too, where the words are written back
// first (disp is below the frame floor).
template <typename accessFn_t>
void VM_EmitAddressed(vmEmitter_t &e, int p, int32_t disp, uint32_t mask, bool check, bool keep, accessFn_t access,
                      vmKeep_t *kept = nullptr, const vmModel_t *m = nullptr) {
    uint32_t fast = kept ? std::min(mask, VM_FrameFloor(*m) - 1) : mask;
    if (check && !disp && !kept) {
        VM_EmitCheckedAddress(e, p, true, VMC_ERR_READ);
        access(0);
        return;
    }
    e.Fuse();
    if (disp || kept) {
        e.RR(0, {0x81}, 7, p); // cmp p, fast - disp
        e.D32((int32_t)(fast - (uint32_t)disp));
    } else {
        e.RR(0, {0x39}, R11, p); // cmp p, r11d
    }
    e.JumpTo({0x0F, 0x87}, FIX_COLD, e.ColdPos()); // ja out of line
    access(disp);
    int back = e.Pos();
    e.BeginCold();
    if (kept)
        VM_WriteBackKept(e, *m, *kept);
    if (keep)
        VM_EmitPush(e, p, 0x50);
    if (disp) {
        e.RR(0, {0x81}, 0, p); // add p, disp
        e.D32(disp);
    }
    VM_EmitCheckedAddress(e, p, check, VMC_ERR_READ);
    access(0);
    if (keep)
        VM_EmitPush(e, p, 0x58); // pop p
    e.JumpTo({0xE9}, FIX_POS, back);
    e.EndCold();
}

// What a register's value is known to be at most, for the accesses through
// it: from checked accesses and from the arithmetic that made the value.
// Along the way the code takes it is at most bound. Where a store out of
// line loaded it again, each compare placed there refuses a value above
// siteBound: an access that relies on the bound lowers that to what it
// needs, so a value refused there would have been refused by the access,
// which the straight code after the store reaches (VM_EmitModel settles the
// bounds before anything that might leave it).

// The straight code after the stores ends here: the bound is what holds on
// every way, the compares placed out of line as they stand.
void VM_SettleBound(vmRegMeta_t &meta) {
    if (!meta.sites)
        return;
    meta.bound = std::max(meta.bound, meta.siteBound);
    meta.bounded = meta.bound != UINT32_MAX;
    meta.sites = 0;
}

// Whether the straight way may have been left just before instruction k or
// may be soon after it: a branch, jump, call or return among the few
// instructions around it, which k or what came before may take into itself.
bool VM_MayLeave(const vmEmitArgs_t &a, int k) {
    for (int q = std::max(0, k - 8); q < a.count && q <= k + 4; q++) {
        int op = a.r[q].op;
        if ((vmOpcodeTraits[op].flags & VM_OPF_COND) || op == OP_JUMP || op == OP_CALL || op == OP_LEAVE ||
            op == OP_ENTER || op == OP_BLOCK_COPY || (q != k && a.arrival[q]))
            return true;
    }
    return false;
}

// Whether register p is known at most need, so an access needs no check;
// if so, the access relies on it. A store may not rely on the compares out
// of line: its address at or above the frame floor is no fault.
bool VM_RelyOnBound(vmEmitter_t &e, vmModel_t &m, int p, uint32_t need, bool lazy = true) {
    vmRegMeta_t &meta = m.rx[p];
    if (!meta.bounded || meta.bound > need || (meta.sites && !lazy))
        return false;
    if (meta.sites && meta.siteBound > need) {
        meta.siteBound = need;
        for (int i = 0; i < meta.sites; i++)
            e.PatchCold32(meta.siteAt[i], need);
    }
    return true;
}

// The same for a load at p + field, which reads inside the segment where the
// sum is at most the mask.
bool VM_FieldInside(vmEmitter_t &e, vmModel_t &m, int p, int32_t field, uint32_t mask) {
    return field >= 0 && (uint32_t)field <= mask && VM_RelyOnBound(e, m, p, mask - (uint32_t)field);
}

// What the value of slot s is known to be at most: a constant, a register
// known to hold one, a zero-extended byte or half word, or a register's
// bound; else UINT32_MAX.
uint32_t VM_SlotBound(const vmModel_t &m, int s) {
    if (m.kind[s] == ITEM_CONST)
        return (uint32_t)m.value[s];
    if (m.kind[s] != ITEM_RX)
        return UINT32_MAX;
    const vmRegMeta_t &meta = m.rx[m.value[s]];
    if (meta.flags & 1)
        return (uint32_t)meta.constant;
    uint32_t bound = meta.bounded && !meta.sites ? meta.bound : UINT32_MAX;
    if (meta.ext == EXT_ZX8 || meta.ext == EXT_ZX16)
        bound = std::min(bound, meta.ext == EXT_ZX8 ? 0xFFu : 0xFFFFu);
    return bound;
}

// The bound of x op y, for operands at most a and b, where the operation
// cannot wrap past 2^32 (UINT32_MAX: none). A shift's amount is b exactly.
uint32_t VM_ResultBound(int op, uint32_t a, uint32_t b) {
    auto fits = [](uint64_t v) { return v <= UINT32_MAX ? (uint32_t)v : UINT32_MAX; };
    auto ones = [](uint32_t v) {
        for (int i = 1; i < 32; i <<= 1)
            v |= v >> i;
        return v;
    };
    switch (op) {
    case OP_ADD:
        return fits((uint64_t)a + b);
    case OP_MULI:
    case OP_MULU:
        return fits((uint64_t)a * b);
    case OP_BAND:
        return std::min(a, b);
    case OP_BOR:
    case OP_BXOR:
        return ones(std::max(a, b));
    case OP_LSH:
        return fits((uint64_t)a << (b & 31));
    case OP_RSHU:
        return a >> (b & 31);
    case OP_RSHI:
        return a <= INT32_MAX ? a >> (b & 31) : UINT32_MAX;
    default:
        return UINT32_MAX;
    }
}

// The register is also known at most bound along the way the code takes.
void VM_LowerBound(vmRegMeta_t &meta, uint32_t bound) {
    if (!meta.bounded || bound < meta.bound)
        meta.bound = bound;
    meta.bounded = true;
}

// The result in slot s is at most bound, on every way: compares out of line
// no longer stand for it.
void VM_SetBound(vmModel_t &m, int s, uint32_t bound) {
    if (m.kind[s] != ITEM_RX || bound == UINT32_MAX)
        return;
    vmRegMeta_t &meta = m.rx[m.value[s]];
    VM_SettleBound(meta);
    VM_LowerBound(meta, bound);
}

// What a checked access at p + field that went on proves: p at most the
// mask for a field of 0; at most the mask less the field once p was known
// at most the mask, as then the sum cannot have wrapped past 2^32.
void VM_ProveBound(vmModel_t &m, int p, int32_t field, uint32_t mask) {
    vmRegMeta_t &meta = m.rx[p];
    if (field < 0 || (uint32_t)field > mask || (field && !meta.bounded))
        return;
    VM_LowerBound(meta, mask - (uint32_t)field);
}

// The compares a store's out-of-line path places after loading registers
// again; p, the store's address, is proved inside the segment by the store.
// Without the data check, nothing may be refused there: the registers lose
// their bounds instead.
void VM_PlaceBoundSites(vmEmitter_t &e, vmModel_t &m, const int *reload, int n, int p, bool check) {
    for (int i = 0; i < n; i++) {
        int r = reload[i];
        if (!check && r < 16) {
            m.rx[r].bounded = false;
            m.rx[r].sites = 0;
            continue;
        }
        if (r >= 16 || (!m.rx[r].bounded && r != p))
            continue;
        vmRegMeta_t &meta = m.rx[r];
        if (meta.sites == 4)
            VM_SettleBound(meta);
        if (!meta.bounded && r != p)
            continue;
        if (!meta.sites)
            meta.siteBound = UINT32_MAX;
        e.RR(0, {0x81}, 7, r); // cmp r, siteBound
        e.D32((int32_t)meta.siteBound);
        meta.siteAt[meta.sites++] = e.Pos() - 4;
        m.sites = true;
        e.JumpLabel({0x0F, 0x87}, VMC_ERR_READ); // ja error
    }
}

// The 0x83/0x81 group (add, or, and, sub, xor, cmp by digit) on a register and a constant:
// the short form where the constant fits a signed byte.
static void VM_EmitGroupImm(vmEmitter_t &e, int digit, int r, int32_t v) {
    if (v >= -128 && v <= 127) {
        e.RR(0, {0x83}, digit, r);
        e.B(v & 0xFF);
    } else {
        e.RR(0, {0x81}, digit, r);
        e.D32(v);
    }
}

// op r, T for the two-operand integer instructions; T an immediate, a memory slot or a register.
void VM_EmitIntOp(vmEmitter_t &e, int op, int r, int tKind, int32_t v, int t) {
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
    } else if (tKind == ITEM_CONST) {
        VM_EmitGroupImm(e, forms[i].digit, r, v);
    } else if (tKind == ITEM_MEMORY) {
        e.Mem(0, {forms[i].opcode}, r, RDI, VM_SlotOffset(t));
    } else {
        e.RR(0, {forms[i].opcode}, r, v);
    }
}

// A store through the computed address in register p, of the value in v (or
// -1): below the frame floor it is inside the segment and leaves frame copies
// alone, so that path runs with one compare; the rest goes out of line, with
// the full check (or none when the address is masked) and the frame copies
// loaded again. store emits the store itself.
template <typename storeFn_t>
void VM_EmitComputedStore(vmEmitter_t &e, vmModel_t &m, int p, int v, bool check, bool inRange, uint32_t mask,
                          const vmKeep_t *keep, storeFn_t store) {
    if (inRange) {
        // Below the frame floor, as the loop's check proved: every frame copy stays.
        auto forget = [](vmRegMeta_t &meta) {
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
    int reload[16 + VM_SX_COUNT];
    int n = VM_PlanStoredVars(m, reload, p, v);
    e.Fuse();
    if (!check && !n) {
        e.RR(0, {0x39}, R11, p); // cmp p, r11d: inside the segment
    } else {
        e.RR(0, {0x81}, 7, p); // cmp p, floor
        e.D32((int32_t)VM_FrameFloor(m));
    }
    e.JumpTo({0x0F, 0x83 | !(check || n) << 2}, FIX_COLD, e.ColdPos()); // jae (ja) out of line
    store();
    int back = e.Pos();
    e.BeginCold();
    // A word a loop keeps in a register is stale in memory: it goes there
    // first, so what is loaded again after the store is the word.
    for (int i = 0; i < n; i++)
        for (int j = 0; keep && reload[i] < 16 && j < keep->count; j++)
            if (VM_HasVar(m.rx[reload[i]], keep->words[j], RBP, 4))
                e.Mem(0, {0x89}, reload[i], RBP, keep->words[j]); // mov [rbp + word], reg
    // Where the interpreter masks the address, p is given back as the fast path leaves it.
    if (!check)
        VM_EmitPush(e, p, 0x50);
    VM_EmitCheckedAddress(e, p, check, VMC_ERR_WRITE);
    store();
    if (!check)
        VM_EmitPush(e, p, 0x58); // pop p
    VM_EmitReloads(e, m, reload, n);
    VM_PlaceBoundSites(e, m, reload, n, p, check);
    e.JumpTo({0xE9}, FIX_POS, back);
    e.EndCold();
    if (check)
        VM_ProveBound(m, p, 0, mask);
}

// Whether straight code after instruction k stores over a variable that
// register reg holds a copy of before it reads that variable: the copy is
// about to go stale anyway. For the only copy of a word its stores left out,
// which a load of the word reads whatever the register holds, only a store
// right after k counts.
bool VM_StoredNext(const vmEmitArgs_t &a, const vmModel_t &m, int k, int reg, int pending) {
    const vmInstruction_t *r = a.r;
    if (!(m.rx[reg].flags & 2))
        return false;
    for (int q = k + 1; q < a.count && q <= k + 16 && !a.arrival[q]; q++) {
        int op = r[q].op;
        if (op == OP_STORE4 && a.producer[q] >= 0) {
            const vmInstruction_t &p = r[a.producer[q]];
            int base = p.op == OP_LOCAL ? RBP : RBX;
            if ((p.op == OP_LOCAL || p.op == OP_CONST) && VM_HasVar(m.rx[reg], p.operand, base, 4))
                return true;
        }
        if (reg == pending || (vmOpcodeTraits[op].flags & VM_OPF_COND) || op == OP_JUMP || op == OP_CALL ||
            op == OP_LEAVE || op == OP_ENTER || op == OP_BLOCK_COPY)
            return false;
        // A load of a word the register holds would find its copy gone.
        bool known = r[q - 1].op == OP_LOCAL || r[q - 1].op == OP_CONST;
        if (known && (op == OP_LOAD1 || op == OP_LOAD2 || op == OP_LOAD4))
            for (const vmVar_t &v : m.rx[reg].vars)
                if (v.size && v.base == (r[q - 1].op == OP_LOCAL ? RBP : RBX) && v.offset < r[q - 1].operand + 4 &&
                    r[q - 1].operand < v.offset + v.size)
                    return false;
    }
    return false;
}

// x op y at instruction k, where straight code stores over x before it reads
// x again: the register of x's copy, which may take the result in place as
// the copy goes stale anyway; else -1.
int VM_OverwrittenCopy(const vmEmitter_t &e, const vmEmitArgs_t &a, const vmModel_t &m, int k, int t) {
    return m.kind[t - 1] == ITEM_RX && VM_StoredNext(a, m, k, m.value[t - 1], e.pendingReg) ? m.value[t - 1] : -1;
}
} // namespace

// The free register the label of the next jump in straight code keeps a
// word in, or -1: a word loaded there needs no move on the way.
static int VM_WantedAtNextJump(const vmEmitArgs_t &a, const vmModel_t &m, int k, int base, int32_t offset, int size) {
    const vmInstruction_t *r = a.r;
    for (int q = k + 1; q < a.count && q <= k + 16 && !a.arrival[q]; q++) {
        int op = r[q].op;
        if (op == OP_CALL || op == OP_LEAVE || op == OP_ENTER || op == OP_BLOCK_COPY)
            return -1;
        bool cond = vmOpcodeTraits[op].flags & VM_OPF_COND;
        bool constJump = op == OP_JUMP && r[q - 1].op == OP_CONST;
        if (!cond && !constJump) {
            if (op == OP_JUMP)
                return -1;
            continue;
        }
        int target = cond ? r[q].operand : r[q - 1].operand;
        if (target < 0 || target >= a.count || a.labels->labelOf[target] < 0)
            return -1;
        for (const vmKnown_t &w : a.labels->assumed[a.labels->labelOf[target]])
            if (w.reg < 16 && w.base == base && w.offset == offset && w.size == size && !m.lock[w.reg] &&
                !m.ref[w.reg])
                return w.reg;
        return -1;
    }
    return -1;
}

// The register holding the word a loop keeps that the store after the read at k stores the read's
// value to, or -1.
static int VM_KeptWordStoredNext(const vmModel_t &m, const vmEmitArgs_t &a, int k) {
    const vmInstruction_t *r = a.r;
    if (!a.keep || k + 1 >= a.count || a.arrival[k + 1] || r[k + 1].op != OP_STORE4 || (r[k + 1].flags & VMI_FLOAT))
        return -1;
    int p = a.producer[k + 1];
    if (p < 0 || r[p].op != OP_LOCAL)
        return -1;
    int i = VM_KeptAt(a.keep, RBP, r[p].operand, 4);
    return i >= 0 && a.keep->words[i] == r[p].operand ? VM_FindVar(m, false, r[p].operand, RBP, 4, EXT_FULL) : -1;
}

// What names the word at p + field, p a register holding a frame word whole
// (a pointer), as a VM_FIELD_BASE variable; INT32_MIN where nothing does. The
// only copy of a word its stores left out is never taken for its word.
static int32_t VM_FieldKey(const vmEmitter_t &e, const vmModel_t &m, int p, int32_t field) {
    const vmRegMeta_t &meta = m.rx[p];
    if (p == e.pendingReg || !(meta.flags & 2) || meta.ext != EXT_FULL || field < 0 || field > 0xFFFF)
        return INT32_MIN;
    for (const vmVar_t &v : meta.vars)
        if (v.size == 4 && v.base == RBP && v.offset >= -0x8000 && v.offset < 0x8000)
            return (int32_t)((uint32_t)v.offset << 16 | (uint32_t)field);
    return INT32_MIN;
}

// OP_LOAD1/2/4: a known address straight from its word, or from a register
// that holds it; a computed one checked or masked first.
// field: the offset from 1 to the mask added to the address in a register
// just before the load (a field of a record through a pointer), or 0.
static int VM_EmitLoad(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int32_t field = 0) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int size = ins.op == OP_LOAD4 ? 4 : ins.op == OP_LOAD2 ? 2 : 1;
    bool isFloat = size == 4 && (ins.flags & VMI_FLOAT);
    bool sex = (size == 1 && VM_Joinable(a, k + 1, OP_SEX8)) || (size == 2 && VM_Joinable(a, k + 1, OP_SEX16));
    int ext = size == 4 ? EXT_FULL : size == 1 ? (sex ? EXT_SX8 : EXT_ZX8) : (sex ? EXT_SX16 : EXT_ZX16);
    // In a round of a loop run round by round, its variable's word holds the round's constant.
    if (e.unrollWord != INT32_MIN && size == 4 && !isFloat && m.kind[t] == ITEM_LOCAL && m.value[t] == e.unrollWord) {
        VM_SetItem(m, t, ITEM_CONST, e.unrollValue);
        return 0;
    }
    int base;
    int32_t disp;
    bool proven = !field && addr_on_top(m, r, t, k - 1, size, VM_FrameOf(a, k), a.vm->exactDataLength, base, disp);
    // A proven word past the segment end is masked, never refused.
    bool check = a.checkData && !proven;
    if (proven && VM_FrameWordInside(r, a.procOf, k, base, disp)) {
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        int have = VM_FindVar(m, isFloat, disp, base, size, ext);
        // A word whose stores the rounds of a loop left out is in that register, known or not.
        if (have < 0 && e.pendingReg >= 0 && base == RBP && disp == e.pendingWord && size == 4 && !isFloat)
            have = e.pendingReg;
        if (int i = have < 0 ? VM_KeptAt(a.keep, base, disp, size) : -1; i >= 0)
            a.keep->failed[i] = true;
        if (have >= 0) {
            vmRegMeta_t &meta = isFloat ? m.sx[have] : m.rx[have];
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
        int want = VM_WantedAtNextJump(a, m, k, base, disp, size);
        int d = alloc_rx(e, m, want >= 0 ? LOAD_FORCED | want : 0);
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
    int p = load_rx_opstack(e, m, t, LOAD_READ);
    uint32_t mask = a.vm->dataMask;
    // A read that may reach the frames writes the words a loop keeps in registers back first.
    uint32_t floor = VM_FrameFloor(m);
    bool below = floor > 0 && field >= 0 && (uint32_t)field < floor;
    vmKeep_t *kept = a.keep && !inRange && !(below && VM_RelyOnBound(e, m, p, floor - 1 - (uint32_t)field, false))
                         ? a.keep
                         : nullptr;
    if (kept && !below) {
        for (int i = 0; i < kept->count; i++)
            kept->failed[i] = true;
        kept = nullptr;
    }
    // A word read through a pointer that a frame word holds, read before: no store came between.
    int32_t key = inRange ? INT32_MIN : VM_FieldKey(e, m, p, field);
    int have = key == INT32_MIN ? -1 : VM_FindVar(m, isFloat, key, VM_FIELD_BASE, size, ext);
    if (have >= 0) {
        unmask_rx(m, p);
        vmRegMeta_t &meta = isFloat ? m.sx[have] : m.rx[have];
        meta.lastUse = m.now;
        meta.uses++;
        VM_SetItem(m, t, isFloat ? ITEM_SX : ITEM_RX, have);
        return sex ? 1 : 0;
    }
    if (isFloat) {
        int xr = alloc_sx(e, m);
        auto access = [&](int32_t at) { e.Mem(0xF3, {0x0F, 0x10}, xr, RBX, at, false, p, 0); };
        if (inRange || (!kept && VM_FieldInside(e, m, p, field, mask)))
            access(field);
        else
            VM_EmitAddressed(e, p, field, mask, check, true, access, kept, &m);
        if (check && !inRange)
            VM_ProveBound(m, p, field, mask);
        unmask_rx(m, p);
        if (key != INT32_MIN)
            VM_RecordVar(m, m.sx[xr], key, VM_FIELD_BASE, 4);
        store_sx_opstack(e, m, t, xr);
        return 0;
    }
    bool covered = !inRange && !kept && VM_FieldInside(e, m, p, field, mask);
    // In a copy's loop keeping words, a value stored straight to a kept word goes to the register
    // holding that word: the copy's jumps move no register, so the word stays where the loop's
    // head has it. The register keeps the word until the read, for the write-back before it.
    int into = e.inlining ? VM_KeptWordStoredNext(m, a, k) : -1;
    if (into == p || (into >= 0 && (m.lock[into] || m.ref[into])))
        into = -1;
    // A copy of a variable stays where it is when a clean register is free to take the load.
    // A pointer checked here, or bounded already, keeps its register even so:
    // its next fields then need no check.
    int d = into >= 0 ? into : m.rx[p].flags & 2 ? VM_TakeCleanRx(m) : -1;
    if (d < 0 && (m.ref[p] || m.lock[p] > 1 || (!inRange && (check || m.rx[p].bounded) && (m.rx[p].flags & 2))))
        d = alloc_rx(e, m, 0);
    if (into >= 0)
        m.lock[into]++;
    if (d >= 0)
        unmask_rx(m, p);
    else
        wipe_rx_meta(m, (d = p));
    auto access = [&](int32_t at) {
        if (size == 4)
            e.Mem(0, {0x8B}, d, RBX, at, false, p, 0);
        else
            VM_EmitNarrowLoad(e, size, sex, d, RBX, at, p);
    };
    if (inRange || covered)
        access(field);
    else
        VM_EmitAddressed(e, p, field, mask, check, d != p, access, kept, &m);
    if (check && !inRange && d != p)
        VM_ProveBound(m, p, field, mask);
    if (into >= 0) {
        wipe_rx_meta(m, into);
        m.rx[into].lastUse = m.now;
    }
    m.rx[d].ext = (uint8_t)ext;
    if (key != INT32_MIN)
        VM_RecordVar(m, m.rx[d], key, VM_FIELD_BASE, size);
    store_rx_opstack(e, m, t, d);
    return sex ? 1 : 0;
}

// An instruction starts at depth t: the slots above it hold nothing any more.
static void VM_StartAt(vmModel_t &m, int t, int k) {
    for (int s = t + 1; s <= m.high; s++)
        if (m.kind[s] != ITEM_MEMORY)
            VM_SetItem(m, s, ITEM_MEMORY, 0);
    if (m.high > t)
        m.high = t;
    m.now = k;
    m.overwrite = -1;
}

void VM_EmitBaseLoad(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int first, int load, int base,
                     int32_t disp) {
    int t = a.r[first].depth / 4;
    VM_StartAt(m, t, load);
    int op = a.r[load].op;
    int d = alloc_rx(e, m, 0);
    if (op == OP_LOAD4)
        e.Mem(0, {0x8B}, d, RBX, disp, false, base, 0);
    else
        VM_EmitNarrowLoad(e, op == OP_LOAD2 ? 2 : 1, false, d, RBX, disp, base);
    m.rx[d].ext = op == OP_LOAD4 ? EXT_FULL : op == OP_LOAD2 ? EXT_ZX16 : EXT_ZX8;
    store_rx_opstack(e, m, t + 1, d);
}

// OP_STORE1/2/4: to a known address the storing register then holds the
// word; through a computed one, checked or masked, registers forget.
static int VM_EmitStore(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int size = ins.op == OP_STORE4 ? 4 : ins.op == OP_STORE2 ? 2 : 1;
    int base;
    int32_t disp;
    bool proven =
        addr_on_top(m, r, t - 1, a.producer[k], size, VM_FrameOf(a, k), a.vm->exactDataLength, base, disp);
    bool check = a.checkData && !proven;
    bool known = proven && VM_FrameWordInside(r, a.procOf, k, base, disp);
    // A round of a loop that leaves this word's stores to a register; else a store that brings
    // the word up to date.
    bool pending = known && base == RBP && disp < e.pendingWord + 4 && e.pendingWord < disp + size;
    bool keep = pending && e.pendingSkip && disp == e.pendingWord && size == 4 && m.kind[t] != ITEM_CONST &&
                m.kind[t] != ITEM_SX;
    if (pending && !keep && e.pendingReg >= 0) {
        if (disp != e.pendingWord || size != 4)
            e.Mem(0, {0x89}, e.pendingReg, RBP, e.pendingWord); // the rest of the word
        unmask_rx(m, e.pendingReg);
        e.pendingReg = -1;
    }
    // A word a loop keeps: the register takes the value, a constant too, and the word waits.
    int kept = known && size == 4 ? VM_KeptAt(a.keep, base, disp, 4) : -1;
    bool leftOut = kept >= 0 && a.keep->words[kept] == disp && m.kind[t] != ITEM_SX;
    if (known) {
        VM_SetItem(m, t - 1, ITEM_MEMORY, 0);
        if (m.kind[t] == ITEM_CONST && !leftOut) {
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
        // A constant in a register of its own, which the word's next value may overwrite.
        int v = load_rx_opstack(e, m, t, leftOut && m.kind[t] == ITEM_CONST ? 0 : LOAD_READ);
        if (!keep && !leftOut)
            VM_EmitSizedStore(e, size, v, base, disp, -1);
        wipe_var_range(m, disp, base, size);
        // The register now holds the variable, as a load of the same size would.
        int ext = m.rx[v].ext;
        if (size == 4 || (size == 1 && (ext == EXT_ZX8 || ext == EXT_SX8)) ||
            (size == 2 && (ext == EXT_ZX16 || ext == EXT_SX16)))
            VM_RecordVar(m, m.rx[v], disp, base, size);
        if (keep && e.pendingReg != v) {
            if (e.pendingReg >= 0)
                unmask_rx(m, e.pendingReg);
            m.lock[v]++;
            e.pendingReg = v;
        }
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
    int p = load_rx_opstack(e, m, t - 1, LOAD_READ);
    // An address known below the frame floor needs no compare either.
    uint32_t floor = VM_FrameFloor(m);
    inRange = inRange || (floor > 0 && VM_RelyOnBound(e, m, p, floor - 1, false));
    if (p == v && !check && !inRange) {
        // Masking the address out of line must leave the value as it is.
        int c = alloc_rx(e, m, 0);
        e.RR(0, {0x8B}, c, p); // mov c, p
        unmask_rx(m, p);
        p = c;
    }
    VM_EmitComputedStore(e, m, p, v, check, inRange, a.vm->dataMask, a.keep, [&] {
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
static int VM_EmitArg(vmEmitter_t &e, vmModel_t &m, int32_t x, int t) {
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
// A conditional jump after the compare of the operands in slots t - 1 and t, in registers s and tv
// (or -1). On a loop's back edge the operands are spent before the jump: the moves its label wants
// may then go into their registers before it, on both ways on, where the taken way, the one taken
// every round, would go through moves out of line. A jump forward keeps its moves on its own way,
// off the straight way on, whose values the moves would hold up.
static void VM_EmitSpentJump(vmEmitter_t &e, vmModel_t &m, std::initializer_list<int> jcc, int32_t x, int t, bool back,
                             int s, int tv) {
    if (!back)
        e.Jump(jcc, x);
    unmask_rx(m, s);
    if (tv >= 0)
        unmask_rx(m, tv);
    if (back) {
        VM_SetItem(m, t - 1, ITEM_MEMORY, 0);
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        e.Jump(jcc, x);
    }
}

// Each takes instruction k with the ones after it, when none of those is
// arrived at, as one operation; it returns how many following instructions
// it folded in, or -1 when the rule does not apply.

// BAND c, or a remainder by a power of two; CONST 0; EQ/NE: a test and one branch. A remainder by
// 2^n, signed or not, is 0 exactly when the low n bits are.
static int VM_FoldFlagTest(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    int op = r[k].op;
    if (m.kind[t] != ITEM_CONST || !VM_Joinable(a, k + 1, OP_CONST) || r[k + 1].operand != 0 ||
        !(VM_Joinable(a, k + 2, OP_EQ) || VM_Joinable(a, k + 2, OP_NE)))
        return -1;
    int32_t v = m.value[t];
    if (op == OP_MODU || op == OP_MODI) {
        uint32_t d = (uint32_t)v;
        if (d == 0 || (d & (d - 1)) || (op == OP_MODI && v < 0))
            return -1;
        v = (int32_t)(d - 1);
    } else if (op != OP_BAND) {
        return -1;
    }
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    int s = load_rx_opstack(e, m, t - 1, LOAD_READ);
    VM_SpillRange(e, m, t - 2);
    e.Fuse();
    e.RR(0, {0xF7}, 0, s); // test s, imm32
    e.D32(v);
    VM_EmitSpentJump(e, m, {0x0F, r[k + 2].op == OP_EQ ? 0x84 : 0x85}, r[k + 2].operand, t, r[k + 2].operand <= k, s,
                     -1);
    return 2;
}

// ADD; CONST c; ADD: one lea.
static int VM_FoldAddLea(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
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
static int VM_FoldIndexLea(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int32_t c) {
    if (a.r[k].op != OP_LSH || c < 1 || c > 3 || t < 3 || !VM_Joinable(a, k + 1, OP_ADD))
        return -1;
    if (m.kind[t - 2] != ITEM_CONST) {
        // A computed base: its register takes the sum.
        int index = load_rx_opstack(e, m, t - 1, LOAD_READ);
        int b = load_rx_opstack(e, m, t - 2, 0);
        e.Mem(0, {0x8D}, b, b, 0, false, index, c); // lea b, [b + index << c]
        unmask_rx(m, index);
        store_rx_opstack(e, m, t - 2, b);
        return 1;
    }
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

// base; x; CONST c; ADD or SUB; CONST 1..3; LSH; ADD, the address of an
// element next to x's: one lea with the offset in its displacement.
static int VM_FoldOffsetIndexLea(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    int op = r[k].op;
    if ((op != OP_ADD && op != OP_SUB) || m.kind[t] != ITEM_CONST || t < 3 || !VM_Joinable(a, k + 1, OP_CONST) ||
        r[k + 1].operand < 1 || r[k + 1].operand > 3 || !VM_Joinable(a, k + 2, OP_LSH) ||
        !VM_Joinable(a, k + 3, OP_ADD))
        return -1;
    int shift = r[k + 1].operand;
    uint32_t c = op == OP_ADD ? (uint32_t)m.value[t] : 0u - (uint32_t)m.value[t];
    int32_t disp = (int32_t)(c << shift);
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    int x = load_rx_opstack(e, m, t - 1, LOAD_READ);
    if (m.kind[t - 2] != ITEM_CONST) {
        int b = load_rx_opstack(e, m, t - 2, 0);
        e.Mem(0, {0x8D}, b, b, disp, false, x, shift); // lea b, [b + x << shift + c << shift]
        unmask_rx(m, x);
        store_rx_opstack(e, m, t - 2, b);
        return 3;
    }
    disp = (int32_t)((uint32_t)disp + (uint32_t)m.value[t - 2]);
    VM_SetItem(m, t - 2, ITEM_MEMORY, 0);
    int d = alloc_rx(e, m, 0);
    int rex = 0x40 | ((d & 8) ? 4 : 0) | ((x & 8) ? 2 : 0);
    if (rex != 0x40)
        e.B(rex);
    e.Bs({0x8D, ((d & 7) << 3) | 4, (shift << 6) | ((x & 7) << 3) | 5}); // lea d, [x << shift + disp]
    e.D32(disp);
    unmask_rx(m, x);
    store_rx_opstack(e, m, t - 2, d);
    return 3;
}

// CONST b and x in a register; ADD; LOCAL w; LOAD4; CONST 1..3; LSH; ADD, the
// address of a row's element (x the row's offset, a multiple of a stride no
// scale reaches): b goes into the displacement of the one lea that adds the
// element's offset, where x + b would take an add of its own.
static int VM_FoldBaseIndexLea(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    if (r[k].op != OP_ADD || t < 1 || !VM_Joinable(a, k + 1, OP_LOCAL) || !VM_Joinable(a, k + 2, OP_LOAD4) ||
        (r[k + 2].flags & VMI_FLOAT) || !VM_Joinable(a, k + 3, OP_CONST) || r[k + 3].operand < 1 ||
        r[k + 3].operand > 3 || !VM_Joinable(a, k + 4, OP_LSH) || !VM_Joinable(a, k + 5, OP_ADD))
        return -1;
    int xs = m.kind[t] == ITEM_CONST ? t - 1 : t;
    if (m.kind[t + t - 1 - xs] != ITEM_CONST || m.kind[xs] != ITEM_RX)
        return -1;
    int32_t b = m.value[t + t - 1 - xs];
    if (xs == t) {
        std::swap(m.kind[t - 1], m.kind[t]);
        std::swap(m.value[t - 1], m.value[t]);
    }
    VM_SetItem(m, t, ITEM_LOCAL, r[k + 1].operand);
    m.now = k + 2;
    if (VM_EmitLoad(e, m, a, k + 2, t) != 0)
        VM_ModelError("VM_FoldBaseIndexLea", "a word load folded what follows");
    if (m.kind[t] == ITEM_CONST) {
        // A loop's variable in one of its rounds: the element's offset joins the displacement.
        int32_t disp = (int32_t)((uint32_t)b + ((uint32_t)m.value[t] << r[k + 3].operand));
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        int s = load_rx_opstack(e, m, t - 1, 0);
        e.Mem(0, {0x8D}, s, s, disp); // lea s, [s + b + index << c]
        store_rx_opstack(e, m, t - 1, s);
        return 5;
    }
    int index = load_rx_opstack(e, m, t, LOAD_READ);
    int s = load_rx_opstack(e, m, t - 1, 0);
    e.Mem(0, {0x8D}, s, s, b, false, index, r[k + 3].operand); // lea s, [s + index << c + b]
    unmask_rx(m, index);
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    store_rx_opstack(e, m, t - 1, s);
    return 5;
}

// -- arithmetic, branches and conversions ----------------------------------------------
// Both operands constants: the result is one, as the interpreter computes it. The slot under
// the procedure's base lives in memory only.
static bool VM_FoldConstants(vmModel_t &m, int op, int t) {
    if (t - 1 < 1 || m.kind[t] != ITEM_CONST || m.kind[t - 1] != ITEM_CONST)
        return false;
    uint32_t s = (uint32_t)m.value[t - 1], v = (uint32_t)m.value[t];
    uint32_t x;
    switch (op) {
    case OP_ADD: x = s + v; break;
    case OP_SUB: x = s - v; break;
    case OP_MULI: case OP_MULU: x = s * v; break;
    case OP_BAND: x = s & v; break;
    case OP_BOR: x = s | v; break;
    case OP_BXOR: x = s ^ v; break;
    case OP_LSH: x = s << (v & 31); break;
    case OP_RSHI: x = (uint32_t)((int32_t)s >> (v & 31)); break;
    case OP_RSHU: x = s >> (v & 31); break;
    default: return false;
    }
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    VM_SetItem(m, t - 1, ITEM_CONST, (int32_t)x);
    return true;
}

// The two-operand integer instructions.
static int VM_EmitIntBinary(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    if (VM_FoldConstants(m, ins.op, t))
        return 0;
    // p + c read at once, p a pointer in a register and c a field's offset: c goes into the load.
    if (ins.op == OP_ADD && m.kind[t] == ITEM_CONST && m.value[t] > 0 && (uint32_t)m.value[t] <= a.vm->dataMask &&
        m.kind[t - 1] == ITEM_RX && !(m.rx[m.value[t - 1]].flags & 1) && k + 1 < a.count && !a.arrival[k + 1] &&
        (r[k + 1].op == OP_LOAD1 || r[k + 1].op == OP_LOAD2 || r[k + 1].op == OP_LOAD4) &&
        !(a.inRange && a.inRange[k + 1])) {
        int32_t field = m.value[t];
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        m.now = k + 1;
        return 1 + VM_EmitLoad(e, m, a, k + 1, t - 1, field);
    }
    int folded = VM_FoldFlagTest(e, m, a, k, t);
    if (folded < 0)
        folded = VM_FoldAddLea(e, m, a, k, t);
    if (folded < 0)
        folded = VM_FoldOffsetIndexLea(e, m, a, k, t);
    if (folded < 0)
        folded = VM_FoldBaseIndexLea(e, m, a, k, t);
    if (folded >= 0)
        return folded;
    bool commutative = ins.op != OP_SUB;
    // Items trade places only where neither lives in its memory word.
    if (commutative && m.kind[t - 1] == ITEM_CONST && m.kind[t] != ITEM_CONST && m.kind[t] != ITEM_MEMORY) {
        std::swap(m.kind[t - 1], m.kind[t]);
        std::swap(m.value[t - 1], m.value[t]);
    }
    // x times 2, 3, 5 or 9, and a constant added next: one lea, where imul
    // alone takes three cycles on the chain of a loop like x = 3x + 1.
    if ((ins.op == OP_MULI || ins.op == OP_MULU) && m.kind[t] == ITEM_CONST) {
        uint32_t c = (uint32_t)m.value[t];
        int scale = c == 2 ? 0 : c == 3 ? 1 : c == 5 ? 2 : c == 9 ? 3 : -1;
        if (scale >= 0) {
            int folded = 0;
            int32_t disp = 0;
            if (VM_Joinable(a, k + 1, OP_CONST) && (VM_Joinable(a, k + 2, OP_ADD) || VM_Joinable(a, k + 2, OP_SUB))) {
                uint32_t add = (uint32_t)r[k + 1].operand;
                disp = (int32_t)(r[k + 2].op == OP_ADD ? add : 0u - add);
                folded = 2;
            }
            VM_SetItem(m, t, ITEM_MEMORY, 0);
            m.overwrite = VM_OverwrittenCopy(e, a, m, k + folded, t);
            int s = load_rx_opstack(e, m, t - 1, 0);
            e.Mem(0, {0x8D}, s, s, disp, false, s, scale); // lea s, [s + s << scale + disp]
            store_rx_opstack(e, m, t - 1, s);
            return folded;
        }
    }
    // x times 4, 8, ... 2^31: a shift, a cycle where imul takes three; the low word is the same.
    if ((ins.op == OP_MULI || ins.op == OP_MULU) && m.kind[t] == ITEM_CONST) {
        uint32_t c = (uint32_t)m.value[t];
        if (c >= 4 && !(c & (c - 1))) {
            VM_SetItem(m, t, ITEM_MEMORY, 0);
            m.overwrite = VM_OverwrittenCopy(e, a, m, k, t);
            int s = load_rx_opstack(e, m, t - 1, 0);
            e.RR(0, {0xC1}, 4, s); // shl s, log2 c
            e.B(__builtin_ctz(c));
            store_rx_opstack(e, m, t - 1, s);
            return 0;
        }
    }
    // x = x op y: x's register takes the result and still holds x afterwards.
    m.overwrite = VM_OverwrittenCopy(e, a, m, k, t);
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
static int VM_EmitShift(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t &ins = a.r[k];
    if (VM_FoldConstants(m, ins.op, t))
        return 0;
    int digit = ins.op == OP_LSH ? 4 : ins.op == OP_RSHI ? 7 : 5;
    if (m.kind[t] == ITEM_CONST && (uint32_t)m.value[t] <= 31) {
        int32_t c = m.value[t];
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        int folded = VM_FoldIndexLea(e, m, a, k, t, c);
        if (folded >= 0)
            return folded;
        m.overwrite = VM_OverwrittenCopy(e, a, m, k, t);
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

// q = n / d for every unsigned 32-bit n, d >= 3 no power of two: the
// product of n and the reciprocal, rounded up, shifted. A multiplier of 32
// bits does where one leaves every quotient exact; otherwise the 33-bit one,
// whose top bit adds n once more.
struct vmUnsignedReciprocal_t {
    uint32_t multiplier;
    int shift;
    bool addsDividend; // q = ((n * multiplier >> 32) + n) >> shift
};
static vmUnsignedReciprocal_t VM_UnsignedReciprocal(uint32_t d) {
    for (int s = 32; s < 64; s++) {
        unsigned __int128 p = (unsigned __int128)1 << s;
        unsigned __int128 mul = p / d + 1;
        if (mul >> 32)
            break;
        // The rounding error times the largest n stays below one step of the quotient.
        if (((mul * d - p) << 32) <= p)
            return {(uint32_t)mul, s, false};
    }
    int l = 32 - __builtin_clz(d - 1); // d <= 2^l
    unsigned __int128 mul = ((unsigned __int128)1 << (32 + l)) / d + 1;
    return {(uint32_t)(mul - ((unsigned __int128)1 << 32)), l, true};
}

// Division and remainder by a constant, exactly as the interpreter divides:
// by 0, 1 and -1 without dividing, by powers of two with shifts and masks
// (signed ones rounded toward zero), by any other through its reciprocal.
static void VM_EmitConstDivision(vmEmitter_t &e, vmModel_t &m, int op, int t) {
    bool isSigned = op == OP_DIVI || op == OP_MODI;
    bool isMod = op == OP_MODI || op == OP_MODU;
    int32_t d = m.value[t];
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    uint32_t magnitude = isSigned && d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
    // Quotient 0 or the dividend itself; remainder the dividend or 0.
    if (magnitude <= 1) {
        bool dividend = isMod ? magnitude == 0 : magnitude == 1;
        bool negated = dividend && isSigned && !isMod && d == -1;
        if (dividend && !negated)
            return;
        if (!dividend && t - 1 >= 1) {
            VM_SetItem(m, t - 1, ITEM_CONST, 0);
            return;
        }
        // The slot under the procedure's base lives in memory only.
        int v = load_rx_opstack(e, m, t - 1, 0);
        if (negated)
            e.RR(0, {0xF7}, 3, v); // neg v: INT_MIN stays, as it wraps
        else
            e.RR(0, {0x31}, v, v); // xor v, v
        store_rx_opstack(e, m, t - 1, v);
        return;
    }
    int k = __builtin_ctz(magnitude);
    if (!isSigned && magnitude == 1u << k) {
        int v = load_rx_opstack(e, m, t - 1, 0);
        if (isMod && magnitude <= 128) {
            e.RR(0, {0x83}, 4, v); // and v, d - 1
            e.B((int)magnitude - 1);
        } else if (isMod) {
            e.RR(0, {0x81}, 4, v);
            e.D32((int32_t)(magnitude - 1));
        } else {
            e.RR(0, {0xC1}, 5, v); // shr v, k
            e.B(k);
        }
        store_rx_opstack(e, m, t - 1, v);
        return;
    }
    // A remainder changes the dividend's register (less the quotient times d); a quotient leaves it.
    int n = load_rx_opstack(e, m, t - 1, isMod ? 0 : LOAD_READ);
    int q = alloc_rx(e, m, 0);
    int w = alloc_rx(e, m, 0);
    if (isSigned && magnitude == 1u << k) {
        // Toward zero: a negative dividend gets 2^k - 1 added before the shift.
        e.RR(0, {0x8B}, q, n); // mov q, n
        if (k > 1) {
            e.RR(0, {0xC1}, 7, q); // sar q, 31
            e.B(31);
        }
        e.RR(0, {0xC1}, 5, q); // shr q, 32 - k
        e.B(32 - k);
        e.RR(0, {0x03}, q, n); // add q, n
        if (isMod) {
            e.RR(0, {0x81}, 4, q); // and q, -2^k
            e.D32((int32_t)(0u - magnitude));
        } else {
            e.RR(0, {0xC1}, 7, q); // sar q, k
            e.B(k);
            if (d < 0)
                e.RR(0, {0xF7}, 3, q); // neg q
        }
    } else if (isSigned) {
        // trunc(n / |d|) = floor(n * M / 2^s), plus one for a negative n, with
        // M = ceil(2^s / |d|) and s = 31 + ceil(log2 |d|): the product fits 64 bits.
        int s = 31 + (32 - __builtin_clz(magnitude - 1));
        uint32_t mul = (uint32_t)((((unsigned __int128)1 << s) / magnitude) + 1);
        e.RR(0, {0x63}, q, n, true);       // movsxd q, n
        VM_MovImm(e, w, (int32_t)mul);     // mov w, M (zero-extended)
        e.RR(0, {0x0F, 0xAF}, q, w, true); // imul q, w
        e.RR(0, {0xC1}, 7, q, true);       // sar q, s
        e.B(s);
        e.RR(0, {0x8B}, w, n);             // mov w, n
        e.RR(0, {0xC1}, 5, w);             // shr w, 31
        e.B(31);
        e.RR(0, {0x03}, q, w);             // add q, w
        if (d < 0 && !isMod)
            e.RR(0, {0xF7}, 3, q); // neg q
    } else {
        vmUnsignedReciprocal_t rec = VM_UnsignedReciprocal(magnitude);
        e.RR(0, {0x8B}, q, n); // mov q, n: zero-extended
        if (!rec.addsDividend && rec.multiplier <= INT32_MAX) {
            e.RR(0, {0x69}, q, q, true); // imul q, q, M
            e.D32((int32_t)rec.multiplier);
        } else {
            VM_MovImm(e, w, (int32_t)rec.multiplier);
            e.RR(0, {0x0F, 0xAF}, q, w, true); // imul q, w
        }
        if (rec.addsDividend) {
            e.RR(0, {0xC1}, 5, q, true); // shr q, 32
            e.B(32);
            e.RR(0, {0x8B}, w, n);       // mov w, n: zero-extended
            e.RR(0, {0x03}, q, w, true); // add q, w
        }
        e.RR(0, {0xC1}, 5, q, true); // shr q, shift
        e.B(rec.shift);
    }
    unmask_rx(m, w);
    if (!isMod) {
        unmask_rx(m, n);
        store_rx_opstack(e, m, t - 1, q);
        return;
    }
    if (!(isSigned && magnitude == 1u << k)) {
        // n - q |d|: a negative d's quotient is -q, its remainder the same.
        e.RR(0, {0x69}, q, q); // imul q, q, |d|: the low word is the same signed or not
        e.D32((int32_t)magnitude);
    }
    e.RR(0, {0x2B}, n, q); // sub n, q
    unmask_rx(m, q);
    store_rx_opstack(e, m, t - 1, n);
}

// Division and remainder: S in eax, edx taken, T in a third register.
static int VM_EmitDivision(vmEmitter_t &e, vmModel_t &m, int op, int t) {
    bool isSigned = op == OP_DIVI || op == OP_MODI;
    bool isMod = op == OP_MODI || op == OP_MODU;
    if (m.kind[t] == ITEM_CONST) {
        VM_EmitConstDivision(e, m, op, t);
        return 0;
    }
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

// The range test at k over the frame word x, lo <= x && x <= lo + span, jumping over x = x + c (or
// x - c) only: the sum goes to x where the test holds (lea, cmp, cmov), with no branch, which a
// loop over letters folding their case mispredicts in both ways. True when emitted so.
static bool VM_SelectRangeAdd(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int64_t lo,
                              uint32_t span) {
    const vmInstruction_t *r = a.r;
    int32_t x = r[k - 3].operand;
    int store = k + 10;
    if (store + 1 >= a.count || r[k].operand != store + 1 || !VM_Joinable(a, k + 5, OP_LOCAL) ||
        r[k + 5].operand != x || !VM_Joinable(a, k + 6, OP_LOCAL) || r[k + 6].operand != x ||
        !VM_Joinable(a, k + 7, OP_LOAD4) || (r[k + 7].flags & VMI_FLOAT) || !VM_Joinable(a, k + 8, OP_CONST) ||
        !(VM_Joinable(a, k + 9, OP_ADD) || VM_Joinable(a, k + 9, OP_SUB)) || !VM_Joinable(a, store, OP_STORE4) ||
        (r[store].flags & VMI_FLOAT) || x < 0 || !VM_FrameWordInside(r, a.procOf, store, RBP, x))
        return false;
    // Not inside rounds run one by one, whose stores of their variable wait.
    if (e.unrollWord != INT32_MIN || e.pendingWord != INT32_MIN || m.kind[t - 1] == ITEM_CONST)
        return false;
    int kept = VM_KeptAt(a.keep, RBP, x, 4);
    if (kept >= 0 && a.keep->words[kept] != x)
        return false;
    uint32_t c = (uint32_t)r[k + 8].operand;
    if (r[k + 9].op == OP_SUB)
        c = 0 - c;
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    int s = load_rx_opstack(e, m, t - 1, LOAD_READ);
    int d = alloc_rx(e, m, 0), sum = alloc_rx(e, m, 0);
    // x's register takes the result where nothing else needs its value.
    int to = s;
    if (m.ref[s] || m.lock[s] > 1) {
        to = alloc_rx(e, m, 0);
        e.RR(0, {0x8B}, to, s); // mov to, s
    }
    e.Mem(0, {0x8D}, d, s, (int32_t)(uint32_t)(0 - (uint64_t)lo)); // lea d, [s - lo]
    e.Mem(0, {0x8D}, sum, s, (int32_t)c);                             // lea sum, [s + c]
    VM_EmitGroupImm(e, 7, d, (int32_t)span); // cmp d, span
    e.RR(0, {0x0F, 0x46}, to, sum); // cmovbe to, sum
    for (int q : {d, sum}) {
        unmask_rx(m, q);
        wipe_rx_meta(m, q);
    }
    if (to != s)
        unmask_rx(m, s);
    // The word as the store leaves it: in memory unless a loop keeps it, and in the register.
    wipe_var_range(m, x, RBP, 4);
    wipe_rx_meta(m, to);
    if (kept < 0)
        e.Mem(0, {0x89}, to, RBP, x); // mov [rbp + x], to
    VM_RecordVar(m, m.rx[to], x, RBP, 4);
    unmask_rx(m, to);
    return true;
}

// LOCAL x; LOAD4; CONST lo; LTI L; LOCAL x; LOAD4; CONST hi; GTI L (LEI and GEI for the bounds
// one further in): a word outside [lo, hi] jumps, as compilers emit `c >= lo && c <= hi`. One
// unsigned compare of c - lo against hi - lo, as native compilers test a range: one branch to
// learn in place of two. The word is read once; nothing between the two reads writes it.
static int VM_FoldRangeTest(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t) {
    const vmInstruction_t *r = a.r;
    auto wordRead = [&](int at) {
        return at >= 1 && r[at - 1].op == OP_LOCAL && r[at].op == OP_LOAD4 && !(r[at].flags & VMI_FLOAT);
    };
    int op = r[k].op;
    if ((op != OP_LTI && op != OP_LEI) || e.tailCopy || m.kind[t] != ITEM_CONST || k < 3 || a.arrival[k] ||
        a.arrival[k - 1] || a.arrival[k - 2] || !wordRead(k - 2) || !VM_Joinable(a, k + 1, OP_LOCAL) ||
        r[k + 1].operand != r[k - 3].operand || !VM_Joinable(a, k + 2, OP_LOAD4) || !wordRead(k + 2) ||
        !VM_Joinable(a, k + 3, OP_CONST) || k + 4 >= a.count || a.arrival[k + 4] ||
        (r[k + 4].op != OP_GTI && r[k + 4].op != OP_GEI) || r[k + 4].operand != r[k].operand ||
        r[k].operand < 0 || r[k].operand >= a.count)
        return -1;
    int64_t lo = (int64_t)m.value[t] + (op == OP_LEI), hi = (int64_t)r[k + 3].operand - (r[k + 4].op == OP_GEI);
    if (lo > hi)
        return -1;
    uint32_t span = (uint32_t)(hi - lo);
    if (VM_SelectRangeAdd(e, m, a, k, t, lo, span))
        return 10;
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    int s = load_rx_opstack(e, m, t - 1, LOAD_READ);
    // The difference goes to a free register the jump's label keeps nothing in, so that the jump
    // needs no moves; else to the one the model would choose.
    int label = a.labels->labelOf[r[k].operand], d = -1;
    for (int q : VM_RX_POOL) {
        bool assumed = false;
        for (size_t i = 0; label >= 0 && i < a.labels->assumed[(size_t)label].size(); i++)
            assumed |= a.labels->assumed[(size_t)label][i].reg == q;
        if (!m.lock[q] && !m.ref[q] && !m.rx[q].flags && !assumed) {
            d = alloc_rx(e, m, LOAD_FORCED | q);
            break;
        }
    }
    if (d < 0)
        d = alloc_rx(e, m, 0);
    VM_SpillRange(e, m, t - 2);
    e.Mem(0, {0x8D}, d, s, (int32_t)(uint32_t)(0 - (uint64_t)lo)); // lea d, [s - lo]
    e.Fuse();
    VM_EmitGroupImm(e, 7, d, (int32_t)span); // cmp d, span
    unmask_rx(m, d);
    VM_EmitSpentJump(e, m, {0x0F, 0x87}, r[k].operand, t, r[k].operand <= k, s, -1); // ja: below lo or above hi
    return 4;
}

// Integer conditional jumps: one compare, S against T, an immediate or its memory word.
static int VM_EmitIntBranch(vmEmitter_t &e, vmModel_t &m, int op, int32_t x, int t, bool back) {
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
    } else if (tKind == ITEM_CONST) {
        VM_EmitGroupImm(e, 7, s, v); // cmp s, v
    } else if (tv < 0) {
        e.Mem(0, {0x3B}, s, RDI, VM_SlotOffset(t)); // cmp s, [T]
    } else {
        e.RR(0, {0x3B}, s, tv);
    }
    VM_EmitSpentJump(e, m, {0x0F, vmIntJcc[op - OP_EQ]}, x, t, back, s, tv);
    return 0;
}

// Float conditional jumps.
static int VM_EmitFloatCompare(vmEmitter_t &e, vmModel_t &m, int op, int32_t x, int t) {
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
static int VM_EmitFloatOp(vmEmitter_t &e, vmModel_t &m, int op, int t) {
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
static int VM_EmitUnary(vmEmitter_t &e, vmModel_t &m, int op, int t) {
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
static int VM_EmitConvert(vmEmitter_t &e, vmModel_t &m, int op, int t) {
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


// Before a call: the first three argument words into VM_ARG_REGS, from the registers known to
// hold them (the arguments just stored, as a rule) or from memory, so that the callee reads them
// without waiting on those stores. The words are the ones in memory, whatever the callee takes.
static void VM_EmitArgRegisters(vmEmitter_t &e, const vmKnowledge_t &known) {
    uint8_t plan[8][2] = {}, moves[8][2];
    int planned = 0;
    bool load[3] = {};
    for (int i = 0; i < 3; i++) {
        int from = -1;
        for (const vmKnown_t &w : known)
            if (w.reg < 16 && w.base == RBP && w.offset == 8 + 4 * i && w.size == 4 && w.ext == EXT_FULL &&
                from != VM_ARG_REGS[i])
                from = w.reg;
        if (from < 0)
            load[i] = true;
        else if (from != VM_ARG_REGS[i]) {
            plan[planned][0] = (uint8_t)VM_ARG_REGS[i];
            plan[planned++][1] = (uint8_t)from;
        }
    }
    e.Moves(moves, VM_SequenceMoves(plan, planned, moves));
    for (int i = 0; i < 3; i++)
        if (load[i])
            e.Mem(0, {0x8B}, VM_ARG_REGS[i], RBP, 8 + 4 * i); // mov reg, [rbp + 8 + 4i]
}

// -- calls and jumps, and the choice of routine -----------------------------------------
// A jump or call to a constant: a direct jump, checked here once; a direct
// call, or the procedure emitted in its place; a system call, in place or
// through its stub.
static int VM_EmitConstTransfer(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t,
                                const vmProcRange_t &range) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int32_t x = ins.operand;
    if (ins.op == OP_JUMP) {
        // What registers hold stays known up to the jump, for its target.
        VM_SpillRange(e, m, t - 1);
        VM_SetItem(m, t, ITEM_MEMORY, 0);
        // The interpreter's rule for every jump, decided here once.
        int to = x;
        bool own = !e.tailCopy && !e.inlining && e.altFirst < 0;
        // In a loop keeping words, a copy of its own code only: no way out of it is left unwritten.
        bool copyKeeps = !a.keep || (to >= a.keep->first && a.tailEnd && a.tailEnd[to] <= a.keep->last);
        if (to < 0 || to >= a.count)
            e.JumpLabel({0xE9}, VMC_ERR_OUTSIDE);
        else if (!(r[to].flags & VMI_JUMP_TARGET) || r[to].op == OP_ENTER || a.procOf[to] != a.procOf[k] ||
                 r[to].depth + 4 != ins.depth)
            e.JumpLabel({0xE9}, VMC_ERR_BAD_TARGET);
        // Other code in the jump's place only in the procedure's own code, outside copies of it
        // and of its loops.
        else if (a.unrollOf && a.unrollOf[k] >= 0 && own && !a.keep && e.unrollWord == INT32_MIN)
            VM_EmitUnrolled(e, m, a, k, range);
        else if (a.tailEnd && a.tailEnd[to] && VM_TailCopyFits(r, k, a.tailEnd[to]) && own && copyKeeps)
            VM_EmitTailCopy(e, m, a, k, to);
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
    bool inPlace = !e.inlining ? e.altFirst < 0 && !a.keep
                               : e.inlining == 1 && target == e.inlineOf && a.inlineTwice[target];
    inPlace &= ins.op == OP_CALL && target >= 0 && target < a.count && a.inlineEnd && a.inlineEnd[target] &&
               (!a.inlineOwn[target] || a.procOf[k] == target) &&
               (!a.inlineLoops[target] || (a.inLoop[k] && e.loopCopiesLeft >= a.inlineEnd[target] - target));
    vmKnowledge_t atCall; // the flush below only stores
    bool call = ins.op == OP_CALL && target >= 0;
    if (inPlace || call)
        VM_TakeKnowledge(m, atCall);
    // Neither the handler nor a procedure that keeps above its base reads the slots under the call.
    bool keepsUnder = ins.op == OP_CALL && (target < 0 || (target < a.count && a.r[target].op == OP_ENTER &&
                                                           !a.readsUnder[target]));
    VM_FlushModel(e, m, t - 1, keepsUnder ? t : 0);
    VM_SetItem(m, t, ITEM_MEMORY, 0);
    if (inPlace) {
        VM_EmitInlinedCall(e, m, a, k, t, target, atCall);
    } else {
        if (call)
            VM_EmitArgRegisters(e, atCall);
        VM_EmitInstruction(e, a.vm, r, k, a.count, range);
    }
    if (ins.op == OP_CALL)
        VM_SetItem(m, t, ITEM_RX, RAX); // the result, in its slot too
    return 0;
}

// Emits instruction k over the model; returns how many of the following
// instructions were folded into it.
int VM_EmitModel(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, const vmProcRange_t &range) {
    const vmInstruction_t *r = a.r;
    const vmInstruction_t &ins = r[k];
    int t = ins.op == OP_ENTER ? 0 : ins.depth / 4;
    int32_t x = ins.operand;
    bool constBefore = k > 0 && r[k - 1].op == OP_CONST;
    VM_StartAt(m, t, k);
    if (m.sites && VM_MayLeave(a, k)) {
        for (int p : VM_RX_POOL)
            VM_SettleBound(m.rx[p]);
        m.sites = false;
    }

    switch (ins.op) {
    case OP_ENTER:
        {
            int32_t stackBottom = m.stackBottom;
            m = vmModel_t{};
            m.stackBottom = stackBottom;
        }
        VM_EmitInstruction(e, a.vm, r, k, a.count, range);
        if (!e.inlining)
            for (int i = 0; i < 3; i++) {
                VM_RecordVar(m, m.rx[VM_ARG_REGS[i]], (int32_t)((uint32_t)x + 8 + 4 * (uint32_t)i), RBP, 4);
                m.rx[VM_ARG_REGS[i]].ext = EXT_FULL;
            }
        return 0;
    case OP_IGNORE:
        if (ins.flags & VMI_RAISED_CALL) {
            // In place of the store of a result returned through its frame word.
            int v = load_rx_opstack(e, m, t, LOAD_READ);
            VM_EmitSizedStore(e, 4, v, RBP, x, -1);
            wipe_var_range(m, x, RBP, 4);
            VM_RecordVar(m, m.rx[v], x, RBP, 4);
            store_rx_opstack(e, m, t, v);
        }
        return 0;
    case OP_UNDEF:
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
    case OP_LSH: case OP_RSHI: case OP_RSHU: {
        // What the operands are known to be at most bounds the result, where it cannot wrap.
        bool shift = ins.op == OP_LSH || ins.op == OP_RSHI || ins.op == OP_RSHU;
        uint32_t bound = shift && m.kind[t] != ITEM_CONST
                             ? UINT32_MAX
                             : VM_ResultBound(ins.op, VM_SlotBound(m, t - 1), VM_SlotBound(m, t));
        int folded = shift ? VM_EmitShift(e, m, a, k, t) : VM_EmitIntBinary(e, m, a, k, t);
        if (!folded)
            VM_SetBound(m, t - 1, bound);
        return folded;
    }

    case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU: {
        int folded = VM_FoldFlagTest(e, m, a, k, t);
        if (folded >= 0)
            return folded;
        // x = x / c: as for the other two-operand instructions, x's register may take the result.
        m.overwrite = m.kind[t] == ITEM_CONST ? VM_OverwrittenCopy(e, a, m, k, t) : -1;
        return VM_EmitDivision(e, m, r[k].op, t);
    }

    case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
    case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU: {
        int folded = VM_FoldRangeTest(e, m, a, k, t);
        return folded >= 0 ? folded : VM_EmitIntBranch(e, m, r[k].op, r[k].operand, t, r[k].operand <= k);
    }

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
        // A return from a loop keeping frame words is a way out of it: the frame is left as the
        // interpreter leaves it.
        if (a.keep)
            VM_WriteBackKept(e, m, *a.keep);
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
    vmKnowledge_t atCall;
    if (ins.op == OP_CALL)
        VM_TakeKnowledge(m, atCall);
    VM_FlushModel(e, m, t);
    if (ins.op == OP_CALL)
        VM_EmitArgRegisters(e, atCall); // a system call takes its words from memory, a procedure these
    VM_EmitInstruction(e, a.vm, r, k, a.count, range);
    VM_WipeAllMeta(m);
    if (ins.op == OP_CALL)
        VM_SetItem(m, t, ITEM_RX, RAX); // both paths of a computed call leave the result there
    return 0;
}

