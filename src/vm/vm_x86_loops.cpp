// Loop proofs: a counted loop whose computed accesses index through its variable gets one guard
// before it that checks their whole range, and runs with them unchecked; a failed guard runs the
// loop's copy with every access checked. A loop that only copies words or stores one constant runs
// as one string operation.
#include "vm/vm_x86.h"

#include <algorithm>
#include <utility>
#include <vector>

// -- the proof ------------------------------------------------------------------------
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

static bool VM_Overlaps(int64_t a, int64_t sa, int64_t b, int64_t sb) { return a < b + sb && b < a + sa; }

// What the steps of one loop's proof find and hand on.
struct vmLoopProof_t {
    const vmCompileJob_t &job;
    const vmInstruction_t *r;
    const uint8_t *arrival;
    int h, e; // the head, the back edge
    vmLoop_t &L;
    std::vector<int> &covered;
    int64_t floor;  // the lowest data address a 4-byte access at which may touch a frame
    int test = 0;   // the head's conditional jump out of the loop
    int inc = 0;    // the step's first record
    int64_t constBound = 0, constStep = 0;
    int64_t lo = INT64_MIN, hi = INT64_MAX; // what the accesses allow the variable to be
    std::vector<std::pair<int64_t, int64_t>> frameStores; // known frame words the loop stores

    vmLoopProof_t(const vmCompileJob_t &j, int head, int backEdge, vmLoop_t &loop, std::vector<int> &cov)
        : job(j), r(j.r), arrival(j.arrival.data()), h(head), e(backEdge), L(loop), covered(cov),
          floor((int64_t)j.vm->stackBottom - 3) {}
    bool Is(int k, int op) const { return k >= 0 && k < job.count && r[k].op == op; }
    // The guard reads its words unmasked: only those the body reads unmasked too, whatever
    // frame the caller's words above this one lie in.
    bool Inside(int32_t w) const { return w < 0 || VM_FrameWordInside(r, job.procOf.data(), h, RBP, w); }
    bool TouchesWords(int64_t off, int64_t size) const {
        return VM_Overlaps(off, size, L.iv, 4) || (L.bound >= 0 && VM_Overlaps(off, size, L.bound, 4)) ||
               (L.step >= 0 && VM_Overlaps(off, size, L.step, 4));
    }
    // An access at b + (iv << s) that must lie within [0, limit].
    void Allow(int64_t b, int s, int64_t limit) {
        int64_t d = (int64_t)1 << s;
        lo = std::max(lo, -VM_FloorDiv(b, d));
        hi = std::min(hi, VM_FloorDiv(limit - b, d));
    }
    // A pointer base, once per word, shift and limit; false when there are too many.
    bool AddBase(int32_t w, int sh, int64_t limit) {
        if (!Inside(w))
            return false;
        for (int i = 0; i < L.baseCount; i++)
            if (L.bases[i].word == w && L.bases[i].shift == sh && L.bases[i].limit == limit)
                return true;
        if (L.baseCount == 4 || limit > INT32_MAX)
            return false;
        L.bases[L.baseCount++] = {w, sh, (int32_t)limit};
        return true;
    }
};

// The head: LOCAL iv; LOAD4; (LOCAL bound; LOAD4 | CONST n); GEI or GTI out of the loop.
static bool VM_MatchLoopHead(vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    int h = p.h;
    if (!p.Is(h, OP_LOCAL) || !p.Is(h + 1, OP_LOAD4))
        return false;
    p.L = vmLoop_t{};
    p.L.head = h;
    p.L.end = p.e;
    p.L.iv = r[h].operand;
    if (p.Is(h + 2, OP_CONST)) {
        p.constBound = r[h + 2].operand;
        p.L.constBound = r[h + 2].operand;
        p.test = h + 3;
    } else if (p.Is(h + 2, OP_LOCAL) && p.Is(h + 3, OP_LOAD4)) {
        p.L.bound = r[h + 2].operand;
        p.test = h + 4;
    } else {
        return false;
    }
    int test = p.test;
    if ((!p.Is(test, OP_GEI) && !p.Is(test, OP_GTI)) || (r[test].operand >= h && r[test].operand <= p.e))
        return false;
    p.L.inclusive = r[test].op == OP_GTI;
    for (int k = h + 1; k <= test; k++)
        if (p.arrival[k] || (r[k].flags & VMI_FLOAT))
            return false;
    return true;
}

// The step, just before the back edge: LOCAL iv; LOCAL iv; LOAD4; (CONST c | LOCAL step; LOAD4); ADD;
// STORE4; and the back edge a valid jump (else it runs to an error stub).
static bool VM_MatchLoopStep(vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    vmLoop_t &L = p.L;
    int e = p.e;
    if (!p.Is(e - 2, OP_STORE4) || !p.Is(e - 3, OP_ADD))
        return false;
    if (p.Is(e - 4, OP_CONST)) {
        p.constStep = r[e - 4].operand;
        p.inc = e - 7;
    } else if (p.Is(e - 4, OP_LOAD4) && p.Is(e - 5, OP_LOCAL)) {
        L.step = r[e - 5].operand;
        p.inc = e - 8;
    } else {
        return false;
    }
    int inc = p.inc;
    if (inc <= p.test || !p.Is(inc, OP_LOCAL) || r[inc].operand != L.iv || !p.Is(inc + 1, OP_LOCAL) ||
        r[inc + 1].operand != L.iv || !p.Is(inc + 2, OP_LOAD4) || (L.step < 0 && p.constStep < 1))
        return false;
    for (int k = inc + 1; k <= e - 2; k++)
        if (p.arrival[k] || (r[k].flags & VMI_FLOAT))
            return false;
    return (r[p.h].flags & VMI_JUMP_TARGET) && r[p.h].depth + 4 == r[e].depth;
}

// The variable, its bound and its step: words the guard may read, none overlapping another.
static bool VM_LoopWordsApart(const vmLoopProof_t &p) {
    const vmLoop_t &L = p.L;
    if (!p.Inside(L.iv) || !p.Inside(L.bound) || !p.Inside(L.step))
        return false;
    return !(L.bound >= 0 && VM_Overlaps(L.iv, 4, L.bound, 4)) && !(L.step >= 0 && VM_Overlaps(L.iv, 4, L.step, 4));
}

// Control enters only at the head, falling into it, and the loop holds no other loop.
static bool VM_LoopEnteredAtHead(const vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    int h = p.h, e = p.e;
    int proc = p.job.procOf[h];
    for (int k = proc + 1; k < p.job.count && p.job.procOf[k] == proc; k++) {
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && r[k - 1].op == OP_CONST;
        if (!cond && !constJump)
            continue;
        int t = r[k].operand;
        bool from = k >= h && k <= e, into = t >= h && t <= e;
        if ((!from && into) || (from && into && t != h && t <= k))
            return false;
    }
    return !p.Is(h - 1, OP_JUMP) && !p.Is(h - 1, OP_LEAVE);
}

// The variable's word may stay in a register when every other read in
// the loop provably misses it: reads of known words elsewhere, and
// computed reads covered by the guard below the frame floor.
static bool VM_LoopMayKeepIv(const vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    bool keep = p.floor > 0;
    for (int k = p.h; k <= p.e && keep; k++) {
        int op = r[k].op;
        if (op != OP_LOAD1 && op != OP_LOAD2 && op != OP_LOAD4)
            continue;
        int size = op == OP_LOAD4 ? 4 : op == OP_LOAD2 ? 2 : 1;
        int64_t b;
        int s, from;
        int32_t word;
        if (p.arrival[k])
            keep = false;
        else if (p.Is(k - 1, OP_LOCAL))
            keep = !VM_Overlaps(r[k - 1].operand, size, p.L.iv, 4) || (r[k - 1].operand == p.L.iv && size == 4);
        else if (p.Is(k - 1, OP_CONST))
            keep = (int64_t)r[k - 1].operand + size <= p.job.vm->stackBottom;
        else
            keep = VM_MatchIndexed(p.job, k - 1, p.L.iv, b, s, from, word) && from >= p.h;
    }
    return keep;
}

// The accesses, and what each allows the variable to be: nothing in the loop
// may change the variable, its bound, its step or a base but the step; every
// store goes to a known word away from those, to data below every frame, or
// through an indexed address the guard keeps below the frame floor. Computed
// reads the guard covers are listed in covered; none at all proves nothing.
static bool VM_CoverLoopAccesses(vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    const vmCompileJob_t &job = p.job;
    vmLoop_t &L = p.L;
    int h = p.h, e = p.e;
    p.covered.clear();
    for (int k = h; k <= e; k++) {
        int op = r[k].op;
        if (op == OP_CALL || op == OP_BLOCK_COPY || op == OP_ARG || op == OP_ENTER || op == OP_LEAVE ||
            (op == OP_JUMP && !p.Is(k - 1, OP_CONST)))
            return false;
        int64_t b;
        int s, from;
        int32_t word;
        if (op == OP_LOAD1 || op == OP_LOAD2 || op == OP_LOAD4) {
            // A computed read beyond the guard's reach keeps its own check.
            if (!p.arrival[k] && VM_MatchIndexed(job, k - 1, L.iv, b, s, from, word) && from >= h) {
                int64_t limit = L.keepIv ? p.floor - 1 : (int64_t)job.vm->dataMask;
                if (word < 0)
                    p.Allow(b, s, limit);
                else if (!p.AddBase(word, s, limit))
                    continue;
                p.covered.push_back(k);
            }
            continue;
        }
        if (op != OP_STORE1 && op != OP_STORE2 && op != OP_STORE4)
            continue;
        if (k == e - 2)
            continue; // the step
        int size = op == OP_STORE4 ? 4 : op == OP_STORE2 ? 2 : 1;
        int q = job.producer[k];
        if (q < h)
            return false;
        bool arrived = false;
        for (int i = q + 1; i <= k; i++)
            arrived |= p.arrival[i] != 0;
        if (arrived)
            return false;
        if (r[q].op == OP_LOCAL) {
            if (p.TouchesWords(r[q].operand, size))
                return false;
            p.frameStores.push_back({r[q].operand, size});
        } else if (r[q].op == OP_CONST) {
            if ((int64_t)r[q].operand + size > job.vm->stackBottom)
                return false;
        } else if (p.floor > 0 && VM_MatchIndexed(job, q, L.iv, b, s, from, word) && from >= h) {
            if (word < 0)
                p.Allow(b, s, p.floor - 1);
            else if (!p.AddBase(word, s, p.floor - 1))
                return false;
            p.covered.push_back(k);
        } else {
            return false;
        }
    }
    return !p.covered.empty();
}

// A pointer base stays what the guard read.
static bool VM_LoopBasesStay(const vmLoopProof_t &p) {
    for (int i = 0; i < p.L.baseCount; i++)
        for (const auto &st : p.frameStores)
            if (VM_Overlaps(st.first, st.second, p.L.bases[i].word, 4))
                return false;
    return true;
}

// The largest value the variable may take in the loop: within what the
// accesses allow, and low enough that adding the step cannot wrap; from it
// the limits the guard compares the start, the bound and the step with.
static bool VM_LoopLimits(vmLoopProof_t &p) {
    vmLoop_t &L = p.L;
    int64_t most = std::min(p.hi, (int64_t)INT32_MAX - (L.step < 0 ? p.constStep : 1));
    if (most < p.lo || most < INT32_MIN)
        return false;
    // The body runs while iv < bound (GEI leaves) or iv <= bound (GTI).
    int64_t boundMax = p.r[p.test].op == OP_GEI ? most + 1 : most;
    if (L.bound < 0 && p.constBound > boundMax)
        return false;
    L.ivMin = std::max(p.lo, (int64_t)INT32_MIN);
    L.boundMax = (int32_t)boundMax;
    L.stepMax = (int32_t)std::min((int64_t)INT32_MAX, (int64_t)INT32_MAX - most);
    return true;
}

// The copy: exactly CONST dst; index << 2; ADD; CONST src; index << 2; ADD; LOAD4; STORE4.
static bool VM_MatchLoopCopy(vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    vmLoop_t &L = p.L;
    int test = p.test;
    static const int copyOps[] = {OP_CONST, OP_LOCAL, OP_LOAD4, OP_CONST, OP_LSH, OP_ADD, OP_CONST,
                                  OP_LOCAL, OP_LOAD4, OP_CONST, OP_LSH, OP_ADD, OP_LOAD4, OP_STORE4};
    bool copy = r[test].op == OP_GEI && L.step < 0 && p.constStep == 1 && p.inc == test + 15;
    for (int i = 0; copy && i < 14; i++) {
        const vmInstruction_t &q = r[test + 1 + i];
        copy = q.op == copyOps[i] && !p.arrival[test + 1 + i] && !(q.flags & VMI_FLOAT) &&
               ((i != 1 && i != 7) || q.operand == L.iv) && ((i != 3 && i != 9) || q.operand == 2);
    }
    for (int k = p.h + 1; copy && k <= p.e; k++)
        copy = !p.arrival[k];
    if (!copy)
        return false;
    L.copy = true;
    L.keepIv = false;
    L.copyDst = r[test + 1].operand;
    L.copySrc = r[test + 7].operand;
    L.exit = r[test].operand;
    L.constBound = (int32_t)p.constBound;
    return true;
}

// The fill: exactly CONST dst; index (<< s); ADD; CONST v; STORE of 1 << s bytes.
static void VM_MatchLoopFill(vmLoopProof_t &p) {
    const vmInstruction_t *r = p.r;
    vmLoop_t &L = p.L;
    int test = p.test;
    int fillLen = p.inc - test - 1;
    bool fill = r[test].op == OP_GEI && L.step < 0 && p.constStep == 1 && (fillLen == 6 || fillLen == 8);
    if (!fill)
        return;
    int s = fillLen == 8 ? (int)r[test + 4].operand : 0;
    static const int stores[] = {OP_STORE1, OP_STORE2, OP_STORE4};
    const vmInstruction_t *q = r + test + 1;
    fill = q[0].op == OP_CONST && q[1].op == OP_LOCAL && q[1].operand == L.iv && q[2].op == OP_LOAD4 &&
           (fillLen == 6 || (q[3].op == OP_CONST && q[4].op == OP_LSH)) && q[fillLen - 3].op == OP_ADD &&
           q[fillLen - 2].op == OP_CONST && s >= 0 && s <= 2 && q[fillLen - 1].op == stores[s] &&
           std::find(p.covered.begin(), p.covered.end(), test + fillLen) != p.covered.end();
    for (int k = p.h + 1; fill && k <= p.e; k++)
        fill = !p.arrival[k] && !(r[k].flags & VMI_FLOAT);
    if (!fill)
        return;
    L.fill = true;
    L.keepIv = false;
    L.copyDst = q[0].operand;
    L.fillShift = s;
    L.fillValue = q[fillLen - 2].operand;
    L.exit = r[test].operand;
    L.constBound = (int32_t)p.constBound;
}

// Whether the loop from head h to its back edge e has the shape vmLoop_t
// describes, with nothing in it that could change the variable, its bound
// or its step other than the step itself: no calls, no block copies, no
// arguments, no store to those words, every store through a computed
// address covered by the guard (so below the frame floor, away from every
// frame) and no store to a data address that may lie in a frame. The guard
// reads the three words only where the verifier proved them in the frame.
static bool VM_ProveLoop(const vmCompileJob_t &job, int h, int e, vmLoop_t &L, std::vector<int> &covered) {
    vmLoopProof_t p(job, h, e, L, covered);
    if (!VM_MatchLoopHead(p) || !VM_MatchLoopStep(p) || !VM_LoopWordsApart(p) || !VM_LoopEnteredAtHead(p))
        return false;
    L.keepIv = VM_LoopMayKeepIv(p);
    if (!VM_CoverLoopAccesses(p) || !VM_LoopBasesStay(p) || !VM_LoopLimits(p))
        return false;
    if (!VM_MatchLoopCopy(p))
        VM_MatchLoopFill(p);
    return true;
}

// The loops whose accesses the guard covers. Loops in vmMain are left out:
// its frame's words past the call's own may lie beyond the segment.
void VM_FindProvenLoops(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.loops.clear();
    job.loopAt.assign((size_t)job.count, -1);
    job.inRange.assign((size_t)job.count, 0);
    if (!job.loopProofs)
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
    }
}

// -- what a proven loop runs -------------------------------------------------------------
// Before a proven loop, falling into its head: the guard, each failed test
// going to the loop's checked copy.
void VM_EmitLoopGuard(vmEmitter_t &e, const vmLoop_t &L) {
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

// A guarded copy or fill as one string operation: count = bound - iv units
// from iv on (copy: words from src + 4 iv to dst + 4 iv with rep movsd; fill:
// fillValue from copyDst + (iv << shift) with rep stos), esi and edi kept on
// the host stack, iv = bound, then on to the exit; no round, nothing
// changed, when iv >= bound.
void VM_EmitLoopString(vmEmitter_t &e, vmModel_t &m, const vmLoop_t &L) {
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
