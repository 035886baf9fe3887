// The operand-stack model and registers: slot kinds, register choice, loads and stores of slots.
//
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
//    copies every jump to it knew (vm_x86_labels.cpp); any other place
//    control can arrive at starts with every slot in memory and nothing known;
//  - a procedure call, a system call that goes to the handler, a computed
//    jump or a block copy first writes every slot to memory and forgets
//    everything (a system call, and a call to a procedure that cannot reach
//    the slot under its first value, keeps constants and frame addresses
//    under its slot, which live in no register); the result comes back in eax;
//  - the in-place math calls touch only their own registers and keep the rest.
#include "vm/vm_x86.h"

#include <algorithm>

[[noreturn]] void VM_ModelError(const char *routine, const char *what) {
    Com_RaiseError(ERROR_DROP, "%s: %s", routine, what);
}

static void VM_WipeMeta(vmRegMeta_t &m) {
    m.flags = 0;
    m.ext = EXT_FULL;
    for (vmVar_t &v : m.vars)
        v.size = 0;
    m.next = 0;
    m.bounded = false;
    m.sites = 0;
}
void wipe_rx_meta(vmModel_t &m, int r) { VM_WipeMeta(m.rx[r]); }
static void wipe_sx_meta(vmModel_t &m, int x) { VM_WipeMeta(m.sx[x]); }

void VM_WipeAllMeta(vmModel_t &m) {
    for (int r : VM_RX_POOL)
        VM_WipeMeta(m.rx[r]);
    for (int x = 0; x < VM_SX_COUNT; x++)
        VM_WipeMeta(m.sx[x]);
}

void VM_ForgetVars(vmRegMeta_t &meta) {
    for (vmVar_t &v : meta.vars)
        v.size = 0;
    meta.flags &= (uint8_t)~2;
}


// Frames lie inside the data segment, so a data address can name a frame
// word; the two bases only stay apart below the lowest frame.
static bool VM_VarsOverlap(const vmModel_t &m, const vmVar_t &a, int32_t offset, int base, int size) {
    if (a.base == VM_FIELD_BASE)
        return true;
    if (a.base == base)
        return (int64_t)a.offset < (int64_t)offset + size && (int64_t)offset < (int64_t)a.offset + a.size;
    int64_t dataEnd = a.base == RBX ? (int64_t)a.offset + a.size : (int64_t)offset + size;
    int32_t frameOffset = a.base == RBP ? a.offset : offset;
    return dataEnd > m.stackBottom || frameOffset < 0;
}

void wipe_var_range(vmModel_t &m, int32_t offset, int base, int size) {
    auto wipe = [&](vmRegMeta_t &meta) {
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

void VM_RecordVar(vmModel_t &m, vmRegMeta_t &meta, int32_t offset, int base, int size) {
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

bool VM_HasVar(const vmRegMeta_t &meta, int32_t offset, int base, int size) {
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
void VM_SpillItem(vmEmitter_t &e, vmModel_t &m, int s) {
    switch (m.kind[s]) {
    case ITEM_CONST:
        e.Mem(0, {0xC7}, 0, RDI, VM_SlotOffset(s));
        e.D32(m.value[s]);
        break;
    case ITEM_LOCAL:
        e.Mem(0, {0xC7}, 0, RDI, VM_SlotOffset(s));
        e.D32((int32_t)((uint32_t)m.value[s] - (uint32_t)e.frameBias)); // wraps as the module's addresses do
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
void VM_SpillRange(vmEmitter_t &e, vmModel_t &m, int top) {
    top = std::min(top, m.high);
    for (int s = 1; s <= top; s++)
        VM_SpillItem(e, m, s);
}

// Every slot to memory and every register forgotten: the state in which
// control may arrive from elsewhere, or code outside the model may run.
// Slots under keepBelow keep their constants and frame addresses as they
// are (they do not live in registers): for a system call, since no handler
// reads the operand stack, and for a call to a procedure that cannot reach
// the slot under its first value. Others may, so every slot goes to memory
// before those.
void VM_FlushModel(vmEmitter_t &e, vmModel_t &m, int top, int keepBelow) {
    for (int s = 1; s <= std::min(top, m.high); s++)
        if (s >= keepBelow || (m.kind[s] != ITEM_CONST && m.kind[s] != ITEM_LOCAL))
            VM_SpillItem(e, m, s);
    VM_WipeAllMeta(m);
}

static void VM_SpillRegister(vmEmitter_t &e, vmModel_t &m, int kind, int reg) {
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
static int VM_Choose(vmEmitter_t &e, vmModel_t &m, bool sse, const int *order, int n, bool mayWrite = true) {
    int8_t *lock = sse ? m.slock : m.lock;
    int8_t *ref = sse ? m.sref : m.ref;
    vmRegMeta_t *meta = sse ? m.sx : m.rx;
    for (int i = 0; i < n; i++)
        if (!lock[order[i]] && !ref[order[i]] && !meta[order[i]].flags)
            return order[i];
    // A word a loop keeps has no other copy: such a register goes last.
    bool keeps = m.keep && !sse;
    auto kept = [&](int r) {
        for (const vmVar_t &v : meta[r].vars)
            if (v.size && VM_KeptAt(m.keep, v.base, v.offset, v.size) >= 0)
                return true;
        return false;
    };
    int best = -1;
    for (int i = 0; i < n; i++) {
        int r = order[i];
        if (lock[r] || ref[r])
            continue;
        if (keeps && best >= 0 && kept(best) != kept(r)) {
            if (kept(best))
                best = r;
            continue;
        }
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

int alloc_rx(vmEmitter_t &e, vmModel_t &m, int flags) {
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

int VM_TakeCleanRx(vmModel_t &m) {
    for (int n : VM_RX_POOL)
        if (!m.lock[n] && !m.ref[n] && !m.rx[n].flags) {
            m.lock[n]++;
            wipe_rx_meta(m, n);
            m.rx[n].lastUse = m.now;
            return n;
        }
    return -1;
}

int alloc_sx(vmEmitter_t &e, vmModel_t &m) {
    int x = VM_Choose(e, m, true, VM_SX_POOL, VM_SX_COUNT);
    m.slock[x]++;
    wipe_sx_meta(m, x);
    m.sx[x].lastUse = m.now;
    return x;
}

void VM_MovImm(vmEmitter_t &e, int r, int32_t v) {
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
static int VM_ConstRx(vmEmitter_t &e, vmModel_t &m, int32_t v) {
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
static int VM_Exclusive(vmEmitter_t &e, vmModel_t &m, int r, int flags) {
    if (flags & LOAD_READ)
        return r;
    if (r == e.pendingReg && r != m.overwrite) {
        // The only copy of a word its stores left out: the change goes to another register.
        int n = alloc_rx(e, m, flags & LOAD_FORCED ? flags : 0);
        e.RR(0, {0x8B}, n, r); // mov n, r
        unmask_rx(m, r);
        return n;
    }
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
        int n = VM_TakeCleanRx(m);
        if (n >= 0) {
            e.RR(0, {0x8B}, n, r);
            unmask_rx(m, r);
            return n;
        }
    }
    wipe_rx_meta(m, r);
    return r;
}

static int VM_ExclusiveSx(vmEmitter_t &e, vmModel_t &m, int x, int flags) {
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
int load_rx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int flags) {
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
int load_sx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int flags) {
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
void store_rx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int r) {
    unmask_rx(m, r);
    if (s < 1) {
        e.Mem(0, {0x89}, r, RDI, VM_SlotOffset(s));
        return;
    }
    VM_SetItem(m, s, ITEM_RX, r);
}

void store_sx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int x) {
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

// Loads of 1 and 2 bytes: movzx, or movsx when an OP_SEX of the same width follows.
void VM_EmitNarrowLoad(vmEmitter_t &e, int size, bool signExtend, int r, int base, int32_t disp, int index) {
    int op = size == 1 ? (signExtend ? 0xBE : 0xB6) : (signExtend ? 0xBF : 0xB7);
    e.Mem(0, {0x0F, op}, r, base, disp, false, index, 0);
}

void VM_EmitSizedStore(vmEmitter_t &e, int size, int r, int base, int32_t disp, int index) {
    if (size == 4)
        e.Mem(0, {0x89}, r, base, disp, false, index, 0);
    else if (size == 2)
        e.Mem(0x66, {0x89}, r, base, disp, false, index, 0);
    else
        e.Mem(0, {0x88}, r, base, disp, false, index, 0);
}

void VM_EmitSizedStoreImm(vmEmitter_t &e, int size, int32_t v, int base, int32_t disp, int index) {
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

// -- stores through computed addresses -------------------------------------------------
// After a store through a computed address: copies of data words are
// forgotten. Frames lie above every data address the store can reach
// without touching a frame (the floor), so copies of frame words stay, and
// are loaded again only when the address was up there. Fills reload with
// the registers to load again then and returns their count.
int VM_PlanStoredVars(vmModel_t &m, int *reload, int p, int v) {
    int n = 0;
    auto sort = [&](vmRegMeta_t &meta, int reg, bool busy) {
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
    // The store's own address and value are spent once it is made, so theirs may be loaded again.
    for (int r : VM_RX_POOL)
        sort(m.rx[r], r, m.lock[r] > (r == p) + (r == v) || m.ref[r]);
    for (int x = 0; x < VM_SX_COUNT; x++)
        sort(m.sx[x], 16 + x, m.slock[x] || m.sref[x]);
    return n;
}

void VM_EmitReloads(vmEmitter_t &e, vmModel_t &m, const int *reload, int n) {
    for (int i = 0; i < n; i++) {
        int reg = reload[i];
        vmRegMeta_t &meta = reg >= 16 ? m.sx[reg - 16] : m.rx[reg];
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

