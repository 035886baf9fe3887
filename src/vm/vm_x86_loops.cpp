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

// -- loops run round by round ------------------------------------------------------------
// At most this many rounds, and instructions over all of them.
constexpr int VMC_UNROLL_TRIPS = 16;
constexpr int VMC_UNROLL_INSTRUCTIONS = 512;

// The body may only compute, load, and store to known frame words other than the variable's;
// the variable's word is read only whole, as an integer, so the constant stands for every read.
static bool VM_UnrollBodyFits(const vmCompileJob_t &job, int body, int step, int32_t w) {
    const vmInstruction_t *r = job.r;
    for (int q = body; q < step; q++) {
        if (q > body && job.arrival[q])
            return false;
        switch (r[q].op) {
        case OP_CONST: case OP_IGNORE: case OP_POP:
        case OP_LOAD1: case OP_LOAD2: case OP_LOAD4:
        case OP_SEX8: case OP_SEX16: case OP_NEGI: case OP_ADD: case OP_SUB: case OP_DIVI: case OP_DIVU:
        case OP_MODI: case OP_MODU: case OP_MULI: case OP_MULU: case OP_BAND: case OP_BOR: case OP_BXOR:
        case OP_BCOM: case OP_LSH: case OP_RSHI: case OP_RSHU:
        case OP_NEGF: case OP_ADDF: case OP_SUBF: case OP_DIVF: case OP_MULF: case OP_CVIF: case OP_CVFI:
            break;
        case OP_LOCAL:
            if (VM_Overlaps(r[q].operand, 4, w, 4) &&
                (r[q].operand != w || q + 1 >= step || r[q + 1].op != OP_LOAD4 || (r[q + 1].flags & VMI_FLOAT)))
                return false;
            break;
        case OP_STORE1: case OP_STORE2: case OP_STORE4: {
            int p = job.producer[q];
            if (p < body || r[p].op != OP_LOCAL || !VM_FrameWordInside(r, job.procOf.data(), q, RBP, r[p].operand))
                return false;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// The rounds from first while the test holds, as the interpreter counts them; 0 when there are
// none or too many.
static int VM_UnrollTrips(int op, int32_t first, int32_t step, int32_t bound) {
    uint32_t v = (uint32_t)first;
    for (int trips = 0; trips <= VMC_UNROLL_TRIPS; trips++) {
        bool holds = op == OP_LTI   ? (int32_t)v < bound
                     : op == OP_LEI ? (int32_t)v <= bound
                     : op == OP_LTU ? v < (uint32_t)bound
                                    : v <= (uint32_t)bound;
        if (!holds)
            return trips;
        v += (uint32_t)step;
    }
    return 0;
}

// LOCAL x; LOAD4 and CONST s; LSH or nothing after it: x << s. Its length, or 0.
static int VM_MatchShiftedWord(const vmInstruction_t *r, int q, int end, int32_t &x, int &s) {
    if (q + 1 >= end || r[q].op != OP_LOCAL || r[q + 1].op != OP_LOAD4 || (r[q + 1].flags & VMI_FLOAT))
        return 0;
    x = r[q].operand;
    s = 0;
    if (q + 3 < end && r[q + 2].op == OP_CONST && r[q + 3].op == OP_LSH && (uint32_t)r[q + 2].operand <= 31) {
        s = r[q + 2].operand;
        return 4;
    }
    return 2;
}

// The body's integer loads at CONST c; term; ADD; term; ADD, one term the variable shifted, the
// other a word the body does not store, shifted: c plus the variable's part stays below 2^31 in
// every round, so the rounds' addresses are the base's value plus constants, and one check of the
// largest covers them all. At most two bases, each with a register of its own.
static void VM_FindBaseLoads(vmCompileJob_t &job, vmUnroll_t &u, int stepAt) {
    const vmInstruction_t *r = job.r;
    u.baseCount = 0;
    auto stored = [&](int32_t w) {
        for (int q = u.body; q < stepAt; q++)
            if ((r[q].op == OP_STORE1 || r[q].op == OP_STORE2 || r[q].op == OP_STORE4) &&
                VM_Overlaps(r[job.producer[q]].operand, 4, w, 4))
                return true;
        return false;
    };
    for (int q = u.body; q < stepAt; q++) {
        if (r[q].op != OP_CONST)
            continue;
        int32_t x1, x2;
        int s1, s2;
        int l1 = VM_MatchShiftedWord(r, q + 1, stepAt, x1, s1);
        if (!l1 || q + 1 + l1 >= stepAt || r[q + 1 + l1].op != OP_ADD)
            continue;
        int l2 = VM_MatchShiftedWord(r, q + 2 + l1, stepAt, x2, s2);
        int load = q + 3 + l1 + l2;
        if (!l2 || load >= stepAt || r[load - 1].op != OP_ADD ||
            (r[load].op != OP_LOAD1 && r[load].op != OP_LOAD2 && r[load].op != OP_LOAD4) || (r[load].flags & VMI_FLOAT))
            continue;
        if (x1 != u.word) {
            std::swap(x1, x2);
            std::swap(s1, s2);
        }
        int32_t w = x2;
        if (x1 != u.word || VM_Overlaps(w, 4, u.word, 4) || stored(w) ||
            !VM_FrameWordInside(r, job.procOf.data(), q, RBP, w))
            continue;
        // Every round's constant part, as the records add it.
        bool fits = true;
        int64_t most = 0;
        uint32_t v = (uint32_t)u.first;
        for (int t = 0; t < u.trips; t++, v += (uint32_t)u.step) {
            uint32_t c = (uint32_t)r[q].operand + (v << s1);
            fits &= c <= (uint32_t)INT32_MAX;
            most = std::max(most, (int64_t)c);
        }
        int b = 0;
        while (b < u.baseCount && (u.bases[b].word != w || u.bases[b].shift != s2))
            b++;
        if (!fits || b == 2)
            continue;
        if (b == u.baseCount)
            u.bases[u.baseCount++] = {w, s2, 0};
        u.bases[b].most = (int32_t)std::max((int64_t)u.bases[b].most, most);
        job.unrollLoadAt[q] = (int32_t)job.unrollLoads.size();
        job.unrollLoads.push_back({q, load, b, r[q].operand, s1});
        q = load;
    }
}

// Whether instructions [from, to) touch frame word x only whole, as an integer: each LOCAL over
// any of its bytes reads the word, or is the address of a store of it.
static bool VM_OnlyWhole(const vmCompileJob_t &job, int from, int to, int32_t x) {
    const vmInstruction_t *r = job.r;
    std::vector<uint8_t> stored((size_t)(to - from), 0); // the address of a store of the word
    for (int w = from; w < to; w++)
        if (r[w].op == OP_STORE4 && !(r[w].flags & VMI_FLOAT) && job.producer[w] >= from)
            stored[(size_t)(job.producer[w] - from)] = 1;
    for (int p = from; p < to; p++) {
        if (r[p].op != OP_LOCAL || !VM_Overlaps(r[p].operand, 4, x, 4))
            continue;
        bool read = r[p].operand == x && r[p + 1].op == OP_LOAD4 && !(r[p + 1].flags & VMI_FLOAT);
        if (!read && !(r[p].operand == x && stored[(size_t)(p - from)]))
            return false;
    }
    return true;
}

// The first word the body stores whole, as an integer, and otherwise only reads whole: its value
// may stay in a register through the rounds. The base registers and this one are taken, so the
// body may not need a register of its own (a division or a shift by a computed amount), nor,
// with two bases, the three a division by a constant takes.
static int32_t VM_UnrollKeptWord(const vmCompileJob_t &job, const vmUnroll_t &u, int stepAt) {
    const vmInstruction_t *r = job.r;
    for (int q = u.body; q < stepAt; q++) {
        int op = r[q].op;
        bool division = op == OP_DIVI || op == OP_DIVU || op == OP_MODI || op == OP_MODU;
        bool shift = op == OP_LSH || op == OP_RSHI || op == OP_RSHU;
        if (((division || shift) && r[q - 1].op != OP_CONST) || (division && u.baseCount == 2))
            return INT32_MIN;
    }
    for (int q = u.body; q < stepAt; q++) {
        if (r[q].op != OP_STORE4 || (r[q].flags & VMI_FLOAT))
            continue;
        int32_t x = r[job.producer[q]].operand;
        if (!VM_Overlaps(x, 4, u.word, 4) && VM_OnlyWhole(job, u.body, stepAt, x))
            return x;
    }
    return INT32_MIN;
}

// LOCAL w; CONST c; STORE4; CONST test; JUMP, then the body, the step LOCAL w; LOCAL w; LOAD4;
// CONST s; ADD; STORE4, and the test LOCAL w; LOAD4; CONST n; LTI/LEI/LTU/LEU body: the shape
// compilers give a counted loop. Only the jump enters the test and only the test's jump the
// body, so the rounds are the loop's whole run.
void VM_FindUnrolledLoops(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.unrolls.clear();
    job.unrollOf.assign((size_t)count, -1);
    job.unrollLoads.clear();
    job.unrollLoadAt.assign((size_t)count, -1);
    if (!job.loopProofs)
        return;
    auto is = [&](int k, int op) { return k >= 0 && k < count && r[k].op == op; };
    for (int j = 4; j + 1 < count; j++) {
        if (!is(j, OP_JUMP) || !is(j - 1, OP_CONST) || !is(j - 2, OP_STORE4) || !is(j - 3, OP_CONST) ||
            !is(j - 4, OP_LOCAL) || job.arrival[j - 3] || job.arrival[j - 2] || job.arrival[j - 1] || job.arrival[j])
            continue;
        int32_t w = r[j - 4].operand;
        int body = j + 1, t = r[j].operand, p = job.procOf[j];
        if (p < 0 || t - 6 < body || t + 4 >= count || job.procOf[t + 4] != p || !job.arrival[body])
            continue;
        int s = t - 6;
        bool shaped = is(s, OP_LOCAL) && r[s].operand == w && is(s + 1, OP_LOCAL) && r[s + 1].operand == w &&
                      is(s + 2, OP_LOAD4) && !(r[s + 2].flags & VMI_FLOAT) && is(s + 3, OP_CONST) &&
                      r[s + 3].operand > 0 && is(s + 4, OP_ADD) && is(s + 5, OP_STORE4) && is(t, OP_LOCAL) &&
                      r[t].operand == w && is(t + 1, OP_LOAD4) && !(r[t + 1].flags & VMI_FLOAT) &&
                      is(t + 2, OP_CONST) && r[t + 3].operand == body &&
                      (is(t + 3, OP_LTI) || is(t + 3, OP_LEI) || is(t + 3, OP_LTU) || is(t + 3, OP_LEU));
        if (!shaped || (r[p].flags & VMI_COMPUTED_JUMP) || !VM_FrameWordInside(r, job.procOf.data(), j, RBP, w) ||
            !(r[body].flags & VMI_JUMP_TARGET) || !(r[t].flags & VMI_JUMP_TARGET) || job.procOf[t] != p ||
            r[body].depth + 4 != r[j].depth || r[t].depth != r[body].depth)
            continue;
        bool apart = true;
        for (int q = s + 1; q <= t + 3 && apart; q++)
            apart = !job.arrival[q] || q == t;
        if (!apart || !VM_UnrollBodyFits(job, body, s, w))
            continue;
        // No other jump leads into the loop, and no computed jump could.
        for (int q = p + 1; q < count && job.procOf[q] == p && apart; q++) {
            int target = -1;
            if (vmOpcodeTraits[r[q].op].flags & VM_OPF_COND)
                target = r[q].operand;
            else if (r[q].op == OP_JUMP)
                target = r[q].operand;
            if (target >= body && target <= t + 3 && !(q == t + 3 && target == body) && !(q == j && target == t))
                apart = false;
        }
        int trips = VM_UnrollTrips(r[t + 3].op, r[j - 3].operand, r[s + 3].operand, r[t + 2].operand);
        if (!apart || trips == 0 || trips * (t + 4 - body) > VMC_UNROLL_INSTRUCTIONS)
            continue;
        vmUnroll_t u = {body, t, w, r[j - 3].operand, r[s + 3].operand, trips, {}, 0, false, INT32_MIN};
        size_t firstLoad = job.unrollLoads.size();
        VM_FindBaseLoads(job, u, s);
        u.lastStepOnly = u.baseCount > 0;
        for (int q = body, next = (int)firstLoad; q < s; q++) {
            if (next < (int)job.unrollLoads.size() && job.unrollLoads[next].first == q) {
                q = job.unrollLoads[next++].load;
                continue;
            }
            bool load = r[q].op == OP_LOAD1 || r[q].op == OP_LOAD2 || r[q].op == OP_LOAD4;
            if (load && (r[q - 1].op != OP_LOCAL || q - 1 < body))
                u.lastStepOnly = false;
        }
        u.keptWord = u.lastStepOnly ? VM_UnrollKeptWord(job, u, s) : INT32_MIN;
        job.unrollOf[j] = (int32_t)job.unrolls.size();
        job.unrolls.push_back(u);
    }
}

// The jump into a loop run round by round: its body and step once per round, the variable a
// constant in each (the step still stores it, so its word agrees with every other read), then
// the jump to the test, which fails.
void VM_EmitUnrolled(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, const vmProcRange_t &range) {
    const vmUnroll_t &u = a.unrolls[a.unrollOf[k]];
    VM_SpillRange(e, m, a.r[u.body].depth / 4);
    // Each base's register, checked: past the segment, the loop runs as compiled, from its test.
    int regs[2];
    for (int b = 0; b < u.baseCount; b++) {
        regs[b] = alloc_rx(e, m, LOAD_FORCED | (b == 0 ? R10 : R9));
        e.Mem(0, {0x8B}, regs[b], RBP, u.bases[b].word); // mov reg, [rbp + word]
        if (u.bases[b].shift) {
            e.RR(0, {0xC1}, 4, regs[b]); // shl reg, shift
            e.B(u.bases[b].shift);
        }
        e.RR(0, {0x81}, 0, regs[b], true); // add reg, most: 64 bits, no wrap
        e.D32(u.bases[b].most);
        e.Fuse();
        if (u.lastStepOnly) {
            // Below the frames, which lie inside the segment.
            e.RR(0, {0x81}, 7, regs[b], true); // cmp reg, floor
            e.D32((int32_t)VM_FrameFloor(m));
            e.Jump({0x0F, 0x83}, u.test); // jae
        } else {
            e.RR(0, {0x3B}, regs[b], R11, true); // cmp reg, r11
            e.Jump({0x0F, 0x87}, u.test);        // ja
        }
    }
    uint32_t v = (uint32_t)u.first;
    e.pendingWord = u.keptWord;
    for (int trip = 0; trip < u.trips; trip++) {
        e.unrollWord = u.word;
        e.unrollValue = (int32_t)v;
        e.pendingSkip = u.keptWord != INT32_MIN && trip + 1 < u.trips;
        int end = u.lastStepOnly && trip + 1 < u.trips ? u.test - 6 : u.test;
        for (int q = u.body; q < end; q++) {
            int at = a.unrollLoadAt[q];
            if (at >= 0) {
                const vmUnrollLoad_t &L = a.unrollLoads[at];
                uint32_t c = (uint32_t)L.c + (v << L.shift);
                VM_EmitBaseLoad(e, m, a, q, L.load, regs[L.base], (int32_t)(c - (uint32_t)u.bases[L.base].most));
                q = L.load;
                continue;
            }
            q += VM_EmitModel(e, m, a, q, a.ranges[q]);
        }
        v += (uint32_t)u.step;
    }
    e.unrollWord = INT32_MIN;
    if (e.pendingReg >= 0) {
        e.Mem(0, {0x89}, e.pendingReg, RBP, e.pendingWord); // mov [rbp + word], reg
        unmask_rx(m, e.pendingReg);
    }
    e.pendingWord = INT32_MIN;
    e.pendingReg = -1;
    e.pendingSkip = false;
    for (int b = 0; b < u.baseCount; b++)
        unmask_rx(m, regs[b]);
    e.unrolledLoops++;
    VM_SpillRange(e, m, a.r[k].depth / 4 - 1);
    VM_EmitInstruction(e, a.vm, a.r, k, a.count, range);
}

// -- frame words kept in registers through a loop --------------------------------------
// A proven loop keeps its variable. An innermost loop with no call, block copy or computed
// jump keeps the words of its own frame and of its arguments that it stores and touches only
// whole, as integers: every read of one then finds its register, as the code tracks what
// registers hold, and a read that may reach the frames through a computed address, or a way out
// (a jump out, a return, the fall past the back edge) where no register holds a word, fails the
// loop's words for the next pass (VM_EmitPass).
// Longer loops rarely keep a word through all they do with six registers; the limit bounds
// what looking costs in a module made of such loops.
constexpr int VMC_KEEP_INSTRUCTIONS = 256;
void VM_FindKeptLoops(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    job.keeps.clear();
    job.keepAt.assign((size_t)job.count, -1);
    auto add = [&](const vmKeep_t &keep) {
        job.keepAt[keep.first] = (int32_t)job.keeps.size();
        job.keeps.push_back(keep);
    };
    for (const vmLoop_t &L : job.loops)
        if (L.keepIv)
            add({L.head, L.end, 1, {L.iv}, {}, true});
    if (!job.loopProofs || !job.keepWords)
        return;
    auto target = [&](int q) {
        bool cond = vmOpcodeTraits[r[q].op].flags & VM_OPF_COND;
        return cond || (r[q].op == OP_JUMP && q > 0 && r[q - 1].op == OP_CONST) ? r[q].operand : -1;
    };
    std::vector<int32_t> lastEdge((size_t)job.count, -1); // per loop head, its last back edge
    for (int q = 1; q < job.count; q++)
        if (int t = target(q); t >= 0 && t <= q)
            lastEdge[t] = q;
    for (int e = 1; e < job.count; e++) {
        int h = target(e), proc = job.procOf[e];
        if (h <= 0 || h > e || lastEdge[h] != e || e - h > VMC_KEEP_INSTRUCTIONS || proc < 0 ||
            job.procOf[h] != proc || job.labels.labelOf[h] < 0 || job.keepAt[h] >= 0)
            continue;
        // No other loop inside it or around part of it.
        bool fits = true;
        for (int q = h; q <= e && fits; q++) {
            int op = r[q].op, t = target(q);
            fits = op != OP_CALL && op != OP_BLOCK_COPY && op != OP_ARG && op != OP_ENTER &&
                   (op != OP_JUMP || r[q - 1].op == OP_CONST) && job.loopAt[q] < 0 && (t < 0 || t > q || t == h);
        }
        for (const vmUnroll_t &u : job.unrolls)
            fits &= !VM_Overlaps(u.body, u.test + 4 - u.body, h, e + 1 - h);
        if (!fits)
            continue;
        vmKeep_t keep = {h, e, 0, {}, {}};
        int32_t frame = r[proc].operand;
        // A store that straight code after it takes out of the loop gains nothing by waiting.
        auto leaving = [&](int q) {
            for (int k = q + 1; k <= e && !job.arrival[k]; k++) {
                int t = target(k);
                if (r[k].op == OP_LEAVE)
                    return true;
                if (t >= 0 || r[k].op == OP_JUMP)
                    return r[k].op == OP_JUMP && t >= 0 && (t < h || t > e);
            }
            return false;
        };
        for (int q = h; q <= e && keep.count < VM_KEEP_MAX; q++) {
            int p = job.producer[q];
            if (r[q].op != OP_STORE4 || (r[q].flags & VMI_FLOAT) || p < h || r[p].op != OP_LOCAL || leaving(q))
                continue;
            int32_t w = r[p].operand;
            bool known = std::find(keep.words, keep.words + keep.count, w) != keep.words + keep.count;
            // Its own words, or its arguments' (not the caller's return index under them).
            bool own = (w >= 8 && w <= frame - 4) || (w >= frame + 8 && w <= frame + 252);
            if (!known && own && VM_OnlyWhole(job, h, e + 1, w))
                keep.words[keep.count++] = w;
        }
        if (keep.count > 0)
            add(keep);
    }
}
