// In-place copies: small procedures emitted in place of constant calls to them, one level deep (a
// procedure calling itself one level more), small procedures with loops in place of the calls
// inside loops, and short blocks copied into the direct jumps to them.
#include "vm/vm_x86.h"

#include <algorithm>
#include <cstring>

// -- which calls and jumps get copies -----------------------------------------------
// The procedures a call may be replaced by: straight code (no jump back,
// none computed) of at most this many instructions, ending in a LEAVE or a
// JUMP, so no path runs off its end.
constexpr int VMC_INLINE_MAX = 32;
// A procedure calling itself n times may be larger, as long as the n copies
// its own body then holds stay within this many instructions: most of a
// recursion's calls are its last level, which then runs as copies. Its calls
// from other procedures stay calls.
constexpr int VMC_INLINE_SELF_MAX = 320;
// A procedure calling itself n times gets copies of itself inside its
// copies where the n(n + 1) copies its body then holds stay within this
// many instructions.
constexpr int VMC_INLINE_TWICE_MAX = 1536;
// A procedure with loops but no calls, no computed jumps and at most this many instructions (a
// comparison of strings, say) gets copies at the calls inside loops: there the call costs more
// than the loop's rounds, which mostly end early.
constexpr int VMC_INLINE_LOOP_MAX = 96;
void VM_FindInlinable(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.inlineEnd.assign((size_t)count, 0);
    job.inlineTwice.assign((size_t)count, 0);
    job.inlineOwn.assign((size_t)count, 0);
    job.inlineLoops.assign((size_t)count, 0);
    job.inLoop.assign((size_t)count, 0);
    std::vector<int> open((size_t)count + 1, 0); // loops starting at an instruction, less those ended before it
    for (int k = 1; k < count; k++) {
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && r[k - 1].op == OP_CONST;
        int target = r[k].operand;
        if ((cond || constJump) && target >= 0 && target <= k && job.procOf[target] == job.procOf[k]) {
            open[(size_t)target]++;
            open[(size_t)k + 1]--;
        }
    }
    for (int k = 0, inside = 0; k < count; k++) {
        inside += open[(size_t)k];
        job.inLoop[(size_t)k] = inside > 0;
    }
    for (int p = 0; p < count && job.inlining; p++) {
        if (r[p].op != OP_ENTER)
            continue;
        int end = p + 1;
        bool straight = true, loops = false, calls = false;
        for (; end < count && r[end].op != OP_ENTER; end++) {
            if (job.procOf[end] != p || (r[end].op == OP_JUMP && r[end - 1].op != OP_CONST))
                straight = false;
            loops |= job.loopHead[end] != 0;
            calls |= r[end].op == OP_CALL;
        }
        if (!straight || end <= p + 1 || (r[end - 1].op != OP_LEAVE && r[end - 1].op != OP_JUMP))
            continue;
        if (loops) {
            if (!calls && end - p <= VMC_INLINE_LOOP_MAX) {
                job.inlineEnd[p] = end;
                job.inlineLoops[p] = 1;
            }
            continue;
        }
        int selfCalls = 0;
        for (int q = p + 2; q < end; q++)
            selfCalls += r[q].op == OP_CALL && r[q - 1].op == OP_CONST && r[q - 1].operand == p;
        if (end - p > VMC_INLINE_MAX && (selfCalls == 0 || selfCalls * (end - p) > VMC_INLINE_SELF_MAX))
            continue;
        job.inlineEnd[p] = end;
        job.inlineOwn[p] = end - p > VMC_INLINE_MAX;
        job.inlineTwice[p] = selfCalls > 0 && selfCalls * (selfCalls + 1) * (end - p) <= VMC_INLINE_TWICE_MAX;
    }
}

// The blocks a direct jump may be replaced by: at most this many straight
// instructions from a place jumps arrive at, running through the places
// jumps arrive at after the first but no loop head (control reaches the
// copy's instructions only through it), no calls, ending in a LEAVE, a jump,
// or a conditional jump whose next instruction is an arrival point (the copy
// jumps there; VM_FindArrivals makes it one after a loop's back edge). No
// peephole rule folds a LEAVE or a jump with what follows, so the copy ends
// where the block does. Loop heads stay out (a jump to one is a back edge),
// and so does every procedure with a proven loop, whose guard and kept
// variable rely on the jumps the loop was proved with.
constexpr int VMC_TAIL_MAX = 10;
int VM_TailBlockEnd(const vmCompileJob_t &job, int to) {
    const vmInstruction_t *r = job.r;
    int p = job.procOf[to];
    if (!job.arrival[to] || job.loopHead[to] || p < 0 || r[to].op == OP_ENTER)
        return -1;
    for (int q = to; q < job.count && q - to < VMC_TAIL_MAX; q++) {
        int op = r[q].op;
        if ((q > to && job.loopHead[q]) || op == OP_ENTER || op == OP_CALL || job.procOf[q] != p)
            return -1;
        if (op == OP_LEAVE || op == OP_JUMP || (vmOpcodeTraits[op].flags & VM_OPF_COND))
            return q;
    }
    return -1;
}

// The block at a loop's head that a copy of a block ending in the loop's back edge, a conditional
// jump on integers at edge, may take in place of that edge: straight from the head to a conditional
// jump on integers, forward past the next instruction, in the same procedure as that instruction.
// The copy's edge then goes to one of the block's two ways on and not to the head: the two ways
// into the loop's head test become two branches, which the predictor learns apart (after one way,
// the test may always go one way). Where the edge's condition cannot be turned over, -1.
int VM_HeadBlockEnd(const vmCompileJob_t &job, int edge) {
    const vmInstruction_t *r = job.r;
    auto intBranch = [](int op) { return op >= OP_EQ && op <= OP_GEU; };
    int head = r[edge].operand;
    int p = job.headCopies && intBranch(r[edge].op) && head > 0 && head < edge ? job.procOf[head] : -1;
    if (p < 0 || !job.loopHead[head] || r[head].op == OP_ENTER)
        return -1;
    for (int q = head; q < job.count && q - head < VMC_TAIL_MAX; q++) {
        int op = r[q].op;
        if ((q > head && (job.arrival[q] || job.loopHead[q])) || op == OP_ENTER || op == OP_CALL ||
            op == OP_LEAVE || op == OP_JUMP || job.procOf[q] != p)
            return -1;
        if (vmOpcodeTraits[op].flags & VM_OPF_COND) {
            int to = r[q].operand;
            bool fits = intBranch(op) && to > q + 1 && to < job.count && job.procOf[to] == p &&
                        q + 1 < job.count && job.procOf[q + 1] == p;
            return fits ? q : -1;
        }
    }
    return -1;
}

void VM_FindTailBlocks(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.tailEnd.assign((size_t)count, 0);
    if (!job.tailCopies)
        return;
    std::vector<uint8_t> looped((size_t)count, 0);
    for (const vmLoop_t &L : job.loops)
        looped[job.procOf[L.head]] = 1;
    for (int to = 1; to < count; to++) {
        int end = VM_TailBlockEnd(job, to);
        if (end < 0 || looped[job.procOf[to]])
            continue;
        // The copy of a conditional jump goes on to the next instruction, whose code must start
        // with every slot in memory.
        bool cond = vmOpcodeTraits[r[end].op].flags & VM_OPF_COND;
        if (!cond || (end + 1 < count && job.arrival[end + 1] && job.procOf[end + 1] == job.procOf[to]))
            job.tailEnd[to] = end;
    }
    job.headEnd.assign((size_t)count, 0);
    for (int to = 1; to < count; to++)
        if (int head = job.tailEnd[to] ? VM_HeadBlockEnd(job, job.tailEnd[to]) : -1; head >= 0 && job.arrival[head + 1])
            job.headEnd[to] = head;
}

// -- emitting the copies ------------------------------------------------------------
struct vmCopyJumps_t {
    const vmModel_t *model;
    vmEmitter_t *e;
    vmKeep_t *keep;              // inside a loop of the copy keeping frame words in registers
    std::vector<vmEdge_t> edges; // label: the instruction jumped to
};
// A jump out of a loop keeping words writes them back on its way.
static void VM_NoteCopyJump(void *ctx, int target) {
    vmCopyJumps_t *c = (vmCopyJumps_t *)ctx;
    c->edges.push_back({target, {}, false, -1, false, {}});
    VM_TakeKnowledge(*c->model, c->edges.back().known);
    if (c->keep && (target < c->keep->first || target > c->keep->last))
        c->e->wbCount = VM_FindKept(*c->model, *c->keep, c->e->wb);
}

// Control reaches a label of a copy only from the copy's own jumps, all
// before it, and by falling through: the registers keep what every one of
// them knew.
// What every way into q emitted so far knew; false where none arrives yet.
static bool VM_CopyEntry(const vmModel_t &m, const vmCopyJumps_t &jumps, int q, bool fallsThrough,
                         vmKnowledge_t &known) {
    known.clear();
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
    return any;
}

static void VM_EnterCopyLabel(vmModel_t &m, const vmCopyJumps_t &jumps, int q, bool fallsThrough) {
    vmKnowledge_t known;
    VM_CopyEntry(m, jumps, q, fallsThrough, known);
    VM_AssumeKnowledge(m, known);
}

// A loop's head in the copy for call k: it assumes what the jumps back to it knew in the last
// pass, less what the jumps to it emitted so far lack; falling in moves and loads to match (in a
// copy every word in memory is up to date). Returns its record.
static size_t VM_EnterCopyHead(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, const vmCopyJumps_t &jumps,
                               int k, int q, bool fallsThrough) {
    vmLabels_t &labels = *a.labels;
    if (labels.copyHeadsAt[(size_t)k] < 0)
        labels.copyHeadsAt[(size_t)k] = (int32_t)labels.copyHeads.size();
    size_t i = (size_t)labels.copyHeadsAt[(size_t)k];
    while (i < labels.copyHeads.size() && labels.copyHeads[i].call == k && labels.copyHeads[i].head != q)
        i++;
    if (i == labels.copyHeads.size()) {
        labels.copyHeads.push_back({k, q, {}, {}, {}});
        // The copy's loop keeps what the procedure's own code keeps, but a proven loop's variable:
        // no guard runs here.
        if (int at = a.keepAt[q]; at >= 0 && !a.keeps[at].guarded && a.keeps[at].count > 0) {
            labels.copyHeads.back().keep = (int32_t)labels.copyKeeps.size();
            labels.copyKeeps.push_back(a.keeps[at]);
            std::fill(std::begin(labels.copyKeeps.back().failed), std::end(labels.copyKeeps.back().failed), false);
        }
    }
    else if (labels.copyHeads[i].call != k)
        VM_ModelError("VM_EnterCopyHead", "a copy's loop heads apart"); // every copy makes its heads at once
    vmCopyHead_t &h = labels.copyHeads[i];
    // Emitted twice in one pass: nothing is assumed, for good.
    if (h.pass == labels.pass) {
        h.assumed.clear();
        h.seeded = true;
    }
    h.pass = labels.pass;
    h.entered = VM_CopyEntry(m, jumps, q, false, h.entry); // the jumps only
    vmKnowledge_t want = h.assumed;
    if (h.entered)
        VM_Intersect(want, h.entry);
    vmKnowledge_t here;
    if (fallsThrough)
        VM_TakeKnowledge(m, here);
    // A register wanted for more than one word keeps them only where it holds them all already.
    h.used.clear();
    uint8_t plan[8][2];
    int planned = 0;
    std::vector<vmKnown_t> loads;
    for (const vmKnown_t &w : want) {
        int entries = 0;
        bool all = true;
        for (const vmKnown_t &f : want)
            if (f.reg == w.reg) {
                entries++;
                all &= VM_Holds(here, f);
            }
        if (!fallsThrough || VM_Holds(here, w) || (entries > 1 && all)) {
            h.used.push_back(w);
            continue;
        }
        if (entries > 1)
            continue;
        const vmKnown_t *from = VM_FindWordAnywhere(here, w);
        if (from && planned < 8) {
            plan[planned][0] = w.reg;
            plan[planned++][1] = from->reg;
        } else {
            loads.push_back(w);
        }
        h.used.push_back(VM_AsLoaded(w));
    }
    uint8_t moves[8][2];
    e.Moves(moves, VM_SequenceMoves(plan, planned, moves));
    for (const vmKnown_t &w : loads)
        e.LoadKnown(w);
    VM_AssumeKnowledge(m, h.used);
    return i;
}

// After the copy: the jumps back to each of its loops' heads (those after edges[from]) must know
// what the head assumed; what the next pass assumes is what those and the jumps before knew.
static void VM_SettleCopyHead(vmLabels_t &labels, const vmCopyJumps_t &jumps, size_t i, size_t from) {
    vmCopyHead_t &h = labels.copyHeads[i];
    vmKnowledge_t next = h.seeded ? h.used : h.entry;
    bool any = h.seeded || h.entered;
    for (size_t j = from; j < jumps.edges.size(); j++) {
        if (jumps.edges[j].label != h.head)
            continue;
        if (any)
            VM_Intersect(next, jumps.edges[j].known);
        else
            next = jumps.edges[j].known;
        any = true;
    }
    labels.copyHeadsChanged |= !VM_SameKnowledge(next, h.used);
    h.assumed = std::move(next);
    h.seeded = true;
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
// index, which the call writes. A copy's loops run without the guards and
// kept words the procedure's own code gives them; their heads keep what the
// jumps back to them hold (VM_EnterCopyHead).
void VM_EmitInlinedCall(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int enter,
                               const vmKnowledge_t &atCall) {
    const vmInstruction_t *r = a.r;
    int end = a.inlineEnd[enter];
    vmModel_t caller = m;
    std::vector<int> outerExits;
    outerExits.swap(e.inlineExits);
    std::vector<size_t> outerExitJumps;
    outerExitJumps.swap(e.inlineExitJumps);
    vmCopyJumps_t jumps = {&m, &e, nullptr, {}};
    auto outerHook = e.onCopyJump;
    void *outerHookCtx = e.onCopyJumpCtx;
    e.onCopyJump = VM_NoteCopyJump;
    e.onCopyJumpCtx = &jumps;
    int outerOf = e.inlineOf, outerFirst = e.altFirst, outerLast = e.altLast;
    // The positions the procedure's own instructions have there: its code's copies of its proven
    // loops jump to them once the pass is over, as an outer copy of it (this one calling itself) does
    // once this one is.
    std::vector<int32_t> ownAlt(e.alt.begin() + enter + 1, e.alt.begin() + end);
    int32_t outerProven = e.opProven, outerBias = e.frameBias;
    e.inlinedCalls++;
    if (a.inlineLoops[enter])
        e.loopCopiesLeft -= end - enter;
    e.Mem(0, {0xC7}, 0, RBP, 0); // mov dword [rbp], k + 1
    e.D32(k + 1);
    int under = VM_CallerSlots(r[k], t);
    if (under > 0) {
        e.Mem(0, {0x8D}, RDI, RDI, VM_SlotOffset(under), true); // lea rdi, [rdi + 4 under]
        e.opProven -= VM_SlotOffset(under);
    }
    e.inlining++;
    e.inlineOf = enter;
    e.altFirst = enter + 1;
    e.altLast = end - 1;
    size_t firstFixup = e.fixups.size();
    // No guard before the callee's loops runs here: every access of the copy is checked.
    vmEmitArgs_t checked = a;
    checked.inRange = nullptr;
    VM_EmitModel(e, m, checked, enter, a.ranges[enter]);
    for (const vmKnown_t &w : atCall) {
        if (w.base != RBP || w.offset < 4 || (w.reg == RAX && e.opCheckRax))
            continue;
        vmRegMeta_t &meta = w.reg >= 16 ? m.sx[w.reg - 16] : m.rx[w.reg];
        VM_RecordVar(m, meta, w.offset + r[enter].operand, RBP, w.size);
        meta.ext = w.ext;
    }
    bool live = true;
    std::vector<std::pair<size_t, size_t>> heads; // copyHeads record, edges before it
    auto keepIn = [&](vmKeep_t *keep) { m.keep = checked.keep = jumps.keep = keep; };
    for (int q = enter + 1; q < end; q++) {
        if (a.arrival[q]) {
            VM_SpillRange(e, m, r[q].depth / 4);
            // A loop's head is reached by jumps not emitted yet: it assumes what the last pass
            // found there, and they are checked against it once emitted.
            if (a.loopHead[q]) {
                size_t h = VM_EnterCopyHead(e, m, a, jumps, k, q, live);
                heads.push_back({h, jumps.edges.size()});
                if (int32_t at = a.labels->copyHeads[h].keep; at >= 0 && a.labels->copyKeeps[(size_t)at].count > 0)
                    keepIn(&a.labels->copyKeeps[(size_t)at]);
            } else {
                VM_EnterCopyLabel(m, jumps, q, live);
            }
            live = true;
        }
        e.alt[q] = e.Pos();
        if (live) {
            int f = VM_EmitModel(e, m, checked, q, a.ranges[q]);
            for (; f > 0; f--)
                e.alt[++q] = e.Pos();
        }
        // Past the back edge of a loop keeping words: falling out leaves it.
        if (vmKeep_t *keep = checked.keep; keep && q >= keep->last) {
            if (live && (vmOpcodeTraits[r[keep->last].op].flags & VM_OPF_COND))
                VM_WriteBackKept(e, m, *keep);
            if (e.wbLost)
                std::fill(std::begin(keep->failed), std::end(keep->failed), true);
            e.wbLost = false;
            keepIn(nullptr);
        }
        live = live && r[q].op != OP_LEAVE && r[q].op != OP_JUMP;
    }
    for (const auto &h : heads)
        VM_SettleCopyHead(*a.labels, jumps, h.first, h.second);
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
    std::copy(ownAlt.begin(), ownAlt.end(), e.alt.begin() + enter + 1);
    e.inlining--;
    e.inlineOf = outerOf;
    e.inlineExits.swap(outerExits);
    e.inlineExitJumps.swap(outerExitJumps);
    e.onCopyJump = outerHook;
    e.onCopyJumpCtx = outerHookCtx;
    e.opProven = outerProven;
    e.frameBias = outerBias;
    if (under > 0)
        e.Mem(0, {0x8D}, RDI, RDI, -VM_SlotOffset(under), true);
    if (!e.keepsReturn[enter])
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
//
// A block ending in a loop's back edge whose head block (a.headEnd) may be copied too: the edge
// leaves the loop on the opposite condition, and the copy goes on with the head block, then on to
// the instruction after it; where the head block's jump goes to the instruction after the jump at
// k, the code emitted next, it goes after the head block on the opposite condition and falls into
// that code otherwise.
void VM_EmitTailCopy(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int to) {
    const vmInstruction_t *r = a.r;
    int end = a.tailEnd[to];
    int head = a.headEnd ? a.headEnd[to] : 0;
    if (head && a.keep && r[end].operand < a.keep->first)
        head = 0; // a way out of a loop keeping words, which this one does not write back
    vmModel_t atJump = m;
    VM_SpillRange(e, m, r[to].depth / 4);
    vmKnowledge_t known;
    VM_TakeKnowledge(m, known);
    VM_AssumeKnowledge(m, known);
    e.tailCopy = true;
    e.tailCopies++;
    if (head) {
        e.flipFrom = r[end].operand;
        e.flipTo = end + 1;
    }
    for (int q = to; q <= end; q++)
        q += VM_EmitModel(e, m, a, q, a.ranges[q]);
    // Where the edge did not become one conditional jump out, it stays the edge.
    bool flipped = head && e.flipFrom < 0;
    e.flipFrom = -1;
    if (flipped) {
        e.headCopies++;
        int on = r[head].operand;
        if (on == k + 1) {
            e.flipFrom = on;
            e.flipTo = head + 1;
        }
        for (int q = r[end].operand; q <= head; q++)
            q += VM_EmitModel(e, m, a, q, a.ranges[q]);
        int next = on == k + 1 && e.flipFrom < 0 ? on : head + 1;
        e.flipFrom = -1;
        VM_SpillRange(e, m, r[next].depth / 4);
        e.fallInto = next == k + 1 ? next : -1;
        e.Jump({0xE9}, next);
        e.fallInto = -1;
    } else if (vmOpcodeTraits[r[end].op].flags & VM_OPF_COND) {
        VM_SpillRange(e, m, r[end + 1].depth / 4);
        e.Jump({0xE9}, end + 1);
    }
    e.tailCopy = false;
    m = atJump;
}

