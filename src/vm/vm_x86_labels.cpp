// What registers hold at labels: knowledge carried along direct jumps, settled over passes.
//
// A place reached only by direct jumps and falling through may keep what
// registers hold: the copies of variables known on every jump that leads
// there. Each pass assumes what the previous one found and checks it at
// every jump; the passes go on until every jump agrees. Falling through loads
// what it lacks.
#include "vm/vm_x86.h"

#include <algorithm>
#include <cstring>
#include <utility>

void VM_TakeKnowledge(const vmModel_t &m, vmKnowledge_t &out, bool fields) {
    out.clear();
    for (int r : VM_RX_POOL) {
        const vmRegMeta_t &meta = m.rx[r];
        if (meta.flags & 2)
            for (const vmVar_t &v : meta.vars)
                if (v.size && (fields || v.base != VM_FIELD_BASE))
                    out.push_back({(uint8_t)r, meta.ext, v.base, v.size, v.offset});
    }
    for (int x = 0; x < VM_SX_COUNT; x++) {
        const vmRegMeta_t &meta = m.sx[x];
        if (meta.flags & 2)
            for (const vmVar_t &v : meta.vars)
                if (v.size && v.base != VM_FIELD_BASE)
                    out.push_back({(uint8_t)(16 + x), EXT_FULL, v.base, v.size, v.offset});
    }
}

static const vmKnown_t *VM_FindKnown(const vmKnowledge_t &k, const vmKnown_t &e) {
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
        vmRegMeta_t &meta = k.reg >= 16 ? m.sx[k.reg - 16] : m.rx[k.reg];
        VM_RecordVar(m, meta, k.offset, k.base, k.size);
        meta.ext = k.ext;
    }
}

bool VM_Holds(const vmKnowledge_t &site, const vmKnown_t &w) {
    const vmKnown_t *f = VM_FindKnown(site, w);
    return f && (w.ext == EXT_FULL || f->ext == w.ext);
}

bool VM_Knows(const vmKnowledge_t &site, const vmKnowledge_t &need) {
    return std::all_of(need.begin(), need.end(), [&](const vmKnown_t &w) { return VM_Holds(site, w); });
}

const vmKnown_t *VM_FindWordAnywhere(const vmKnowledge_t &k, const vmKnown_t &e) {
    if (e.reg >= 16 || e.size != 4)
        return nullptr;
    for (const vmKnown_t &f : k)
        if (f.reg < 16 && f.size == 4 && f.offset == e.offset && f.base == e.base)
            return &f;
    return nullptr;
}

// Whether a jump comes from outside the innermost loop around its label.
static bool VM_FromOutside(const vmLabels_t &labels, int label, int from) {
    return labels.loopFirst[label] >= 0 && (from < labels.loopFirst[label] || from > labels.loopLast[label]);
}

// Orders moves {to, from} with distinct targets so that they act as if all at once: a move goes
// once no other still reads its target; what is left are cycles, each broken by exchanging a
// target with its source (an entry {MOVE_SWAP | a, b}). Returns the count of what to emit in out.
int VM_SequenceMoves(const uint8_t (*plan)[2], int n, uint8_t (*out)[2]) {
    uint8_t pending[8][2];
    memcpy(pending, plan, sizeof pending);
    int left = n, emitted = 0;
    while (left > 0) {
        int free = -1;
        for (int i = 0; i < left && free < 0; i++) {
            bool read = false;
            for (int j = 0; j < left; j++)
                read |= j != i && pending[j][1] == pending[i][0];
            if (!read)
                free = i;
        }
        int pick = free >= 0 ? free : 0;
        uint8_t to = pending[pick][0], from = pending[pick][1];
        out[emitted][0] = free >= 0 ? to : (uint8_t)(MOVE_SWAP | to);
        out[emitted][1] = from;
        emitted++;
        pending[pick][0] = pending[left - 1][0];
        pending[pick][1] = pending[left - 1][1];
        left--;
        // After an exchange, what either register held is in the other; a move that is then
        // into its own source is done.
        for (int i = 0; i < left && free < 0; i++) {
            pending[i][1] = pending[i][1] == to ? from : pending[i][1] == from ? to : pending[i][1];
            if (pending[i][0] == pending[i][1]) {
                pending[i][0] = pending[left - 1][0];
                pending[i][1] = pending[left - 1][1];
                left--;
                i--;
            }
        }
    }
    return emitted;
}

// Records a jump with what it knows. A conditional jump to a label that
// wants a whole word in a register where the site holds it in another gets
// the moves that put it there, ordered to act all at once; the edge then
// knows what the moves leave.
// A jump from outside the loop of a label that takes what falling into it
// knows moves so too, whatever kind of jump it is, and then loads what it
// holds nowhere (each register that wants one word; never where memory may
// be stale).
static int VM_NoteEdge(vmLabels_t *labels, vmModel_t &m, vmEmitter_t &e, int target, int adapt, int from,
                       bool mayLoad, uint8_t (*moves)[2]) {
    if (!labels || target < 0 || target >= (int)labels->labelOf.size() || labels->labelOf[target] < 0)
        return 0;
    int label = labels->labelOf[target];
    labels->edges.push_back({label, {}, adapt == 1, from, false, {}});
    vmKnowledge_t &known = labels->edges.back().known;
    VM_TakeKnowledge(m, known, true);
    if (adapt == 1)
        labels->edges.back().before = known;
    bool matches = adapt > 0 && labels->fromFallThrough[label] && VM_FromOutside(*labels, label, from);
    if (adapt != 1 && !matches)
        return 0;
    const vmKnowledge_t &want = labels->assumed[label];
    uint8_t plan[8][2];
    int planned = 0;
    for (const vmKnown_t &w : want) {
        if (VM_FindKnown(known, w))
            continue;
        const vmKnown_t *f = VM_FindWordAnywhere(known, w);
        bool taken = !f || planned == 8;
        for (int i = 0; i < planned && !taken; i++)
            taken = plan[i][0] == w.reg;
        if (!taken) {
            plan[planned][0] = w.reg;
            plan[planned][1] = f->reg;
            planned++;
        }
    }
    // The moves happen all at once: the edge knows, in each target, what its source held.
    vmKnowledge_t after;
    for (const vmKnown_t &f : known) {
        bool overwritten = false;
        for (int i = 0; i < planned; i++)
            overwritten |= f.reg == plan[i][0];
        if (!overwritten)
            after.push_back(f);
    }
    for (int i = 0; i < planned; i++)
        for (const vmKnown_t &f : known)
            if (f.reg == plan[i][1]) {
                vmKnown_t c = f;
                c.reg = plan[i][0];
                after.push_back(c);
            }
    int n = VM_SequenceMoves(plan, planned, moves);
    if (matches && mayLoad) {
        for (const vmKnown_t &w : want) {
            int entries = 0;
            bool moved = false;
            for (const vmKnown_t &f : want)
                entries += f.reg == w.reg;
            for (int i = 0; i < planned; i++)
                moved |= plan[i][0] == w.reg;
            if (entries > 1 || moved || e.jumpLoadCount == 8 || VM_FindKnown(after, w) || w.base == VM_FIELD_BASE)
                continue;
            vmKnowledge_t rest;
            for (const vmKnown_t &f : after)
                if (f.reg != w.reg)
                    rest.push_back(f);
            vmKnown_t k = VM_AsLoaded(w);
            rest.push_back(k);
            after.swap(rest);
            e.jumpLoads[e.jumpLoadCount++] = k;
        }
    }
    known.swap(after);
    // Moves into registers nothing on the operand stack needs may go before
    // the jump, on both ways on: the taken way then needs no detour. Not
    // before a jump that another jumps over, whose way on would miss them,
    // nor before one that writes a kept word back from a register they may
    // change.
    bool inline_ = adapt == 1 && planned > 0 && e.jumpLoadCount == 0 && !e.jumpedOver && e.wbCount == 0;
    for (int i = 0; i < planned && inline_; i++)
        inline_ = !m.lock[plan[i][0]] && !m.ref[plan[i][0]];
    e.jumpMovesInline = inline_;
    if (inline_) {
        vmRegMeta_t was[16];
        memcpy(was, m.rx, sizeof was);
        for (int i = 0; i < planned; i++)
            m.rx[plan[i][0]] = was[plan[i][1]];
    }
    return n;
}

// Arrival at label k with every slot in memory: the registers take what the
// label assumes; falling through, a register lacking its one variable copies
// it from another register or loads it.
void VM_EnterLabel(vmEmitter_t &e, vmModel_t &m, vmLabels_t &labels, int label, bool fallsThrough,
                   vmKeep_t *keep) {
    vmKnowledge_t current;
    VM_TakeKnowledge(m, current, true);
    if (fallsThrough)
        labels.edges.push_back({label, current, false, labels.at[label] - 1, true, {}});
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
            if (entries > 1 || w.base == VM_FIELD_BASE)
                continue; // a word read through a pointer is only kept, never loaded
            // A whole word another register still holds is copied from there;
            // a register already given its word here is no source any more.
            const vmKnown_t *f = VM_FindWordAnywhere(current, w);
            bool moved = f && !((written >> f->reg) & 1);
            written |= 1u << w.reg;
            // A word kept only in a register has a stale memory word.
            if (int i = moved ? -1 : VM_KeptAt(keep, w.base, w.offset, w.size); i >= 0)
                keep->failed[i] = true;
            if (moved)
                e.RR(0, {0x89}, f->reg, w.reg); // mov reg, from
            else
                e.LoadKnown(w);
            used.push_back(VM_AsLoaded(w));
            continue;
        }
        for (const vmKnown_t &f : want)
            if (f.reg == w.reg)
                used.push_back(f);
    }
    for (const vmKnown_t &k : used) {
        vmRegMeta_t &meta = k.reg >= 16 ? m.sx[k.reg - 16] : m.rx[k.reg];
        VM_RecordVar(m, meta, k.offset, k.base, k.size);
        meta.ext = k.ext;
    }
    labels.used[label] = std::move(used);
}

int VM_OnJump(void *ctx, int target, int adapt, uint8_t (*moves)[2]) {
    vmJumpHook_t *h = (vmJumpHook_t *)ctx;
    vmKeep_t *keep = h->keep;
    bool out = keep && (target < keep->first || target > keep->last);
    h->e->wbCount = out ? VM_FindKept(*h->model, *keep, h->e->wb) : 0;
    return VM_NoteEdge(h->labels, *h->model, *h->e, target, adapt, h->at, !keep, moves);
}

int VM_KeptAt(const vmKeep_t *keep, int base, int32_t offset, int size) {
    for (int i = 0; keep && base == RBP && i < keep->count; i++)
        if (offset < keep->words[i] + 4 && keep->words[i] < offset + size)
            return i;
    return -1;
}

int VM_FindKept(const vmModel_t &m, vmKeep_t &keep, vmWriteBack_t *wb) {
    int n = 0;
    for (int i = 0; i < keep.count; i++) {
        int reg = VM_FindVar(m, false, keep.words[i], RBP, 4, EXT_FULL);
        if (reg < 0)
            keep.failed[i] = true;
        else
            wb[n++] = {reg, keep.words[i]};
    }
    return n;
}

void VM_WriteBackKept(vmEmitter_t &e, const vmModel_t &m, vmKeep_t &keep) {
    vmWriteBack_t wb[VM_KEEP_MAX];
    e.WriteBack(wb, VM_FindKept(m, keep, wb));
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
    labels.at.clear();
    for (int k = 1; k < count; k++)
        if (arrival[k] && r[k].op != OP_ENTER && procOf[k] >= 0 && !computed[procOf[k]]) {
            labels.labelOf[k] = (int32_t)labels.at.size();
            labels.at.push_back(k);
        }
    std::vector<std::pair<int, int>> loops; // {target, jump} of the jumps back
    for (int k = 1; k < count; k++) {
        bool cond = vmOpcodeTraits[r[k].op].flags & VM_OPF_COND;
        bool constJump = r[k].op == OP_JUMP && r[k - 1].op == OP_CONST;
        int target = r[k].operand;
        if ((cond || constJump) && target >= 0 && target < count && procOf[target] != procOf[k])
            labels.labelOf[target] = -1;
        else if ((cond || constJump) && target >= 0 && target <= k)
            loops.push_back({target, k});
    }
    size_t n = labels.at.size();
    labels.loopFirst.assign(n, -1);
    labels.loopLast.assign(n, -1);
    labels.fromFallThrough.assign(n, 0);
    labels.tookBefore.assign(n, 0);
    for (size_t l = 0; l < n; l++)
        for (const auto &loop : loops) {
            int k = labels.at[l];
            bool inner = labels.loopFirst[l] < 0 || loop.second - loop.first < labels.loopLast[l] - labels.loopFirst[l];
            if (loop.first <= k && k <= loop.second && inner) {
                labels.loopFirst[l] = loop.first;
                labels.loopLast[l] = loop.second;
            }
        }
    labels.assumed.assign(n, {});
    labels.copyHeadsAt.assign((size_t)count, -1);
}

// How many different words registers hold.
static int VM_DistinctWords(const vmKnowledge_t &k) {
    int n = 0;
    for (size_t i = 0; i < k.size(); i++) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; j++)
            seen = k[j].offset == k[i].offset && k[j].base == k[i].base && k[j].size == k[i].size;
        n += !seen;
    }
    return n;
}

// What a label may assume from its edges of a pass: what every jump knew
// (a word a conditional jump holds in another register stays: the next pass
// moves it there); for a label taking what falling into it knew, that, less
// what the jumps from inside its loop lack.
static vmKnowledge_t VM_SeedLabel(vmLabels_t &labels, int label, const std::vector<const vmEdge_t *> &edges) {
    vmKnowledge_t a;
    // Where every jump here became a copy of the block, falling in is the only way in.
    bool fallenInto = labels.fromFallThrough[label] ||
                      std::none_of(edges.begin(), edges.end(), [](const vmEdge_t *edge) { return !edge->fallThrough; });
    bool seen = false;
    for (const vmEdge_t *edge : edges)
        if (fallenInto && edge->fallThrough) {
            a = edge->known;
            VM_Intersect(a, edge->known); // normalise the extension claims
            seen = true;
        }
    for (const vmEdge_t *edge : edges) {
        if (edge->fallThrough || (labels.fromFallThrough[label] && VM_FromOutside(labels, label, edge->from)))
            continue;
        if (!seen) {
            // A conditional jump's registers as they stood before its moves, once, where the
            // moves wrote over words no other register held.
            seen = true;
            bool before = edge->canMove && !labels.tookBefore[label] &&
                          VM_DistinctWords(edge->before) > VM_DistinctWords(edge->known);
            labels.tookBefore[label] |= before;
            a = before ? edge->before : edge->known;
            VM_Intersect(a, a);
        } else if (edge->canMove) {
            vmKnowledge_t movable;
            for (const vmKnown_t &e : a)
                if (!VM_FindKnown(edge->known, e) && VM_FindWordAnywhere(edge->known, e))
                    movable.push_back(e);
            VM_Intersect(a, edge->known);
            a.insert(a.end(), movable.begin(), movable.end());
        } else {
            VM_Intersect(a, edge->known);
        }
    }
    // A word in one integer register (and one SSE register) is enough: a
    // second copy assumed costs a move on every jump here, and once assumed
    // it keeps itself, as those moves then put it there.
    vmKnowledge_t one;
    for (const vmKnown_t &e : a) {
        bool dup = false;
        for (const vmKnown_t &f : one)
            dup |= f.base == e.base && f.offset == e.offset && f.size == e.size && (f.reg < 16) == (e.reg < 16);
        if (!dup)
            one.push_back(e);
    }
    return one;
}

bool VM_SameKnowledge(const vmKnowledge_t &a, const vmKnowledge_t &b) {
    return a.size() == b.size() && VM_Knows(a, b) && VM_Knows(b, a);
}

// After a pass: whether the next must run because a label assumed more than
// one of its jumps knew. The first pass proposes what all jumps agree on;
// later passes only take away, and after a few nothing is assumed.
static bool VM_SettleJumpLabels(vmLabels_t &labels, int pass) {
    size_t n = labels.assumed.size();
    bool changed = false;
    std::vector<std::vector<const vmEdge_t *>> edges(n);
    for (const vmEdge_t &edge : labels.edges)
        edges[edge.label].push_back(&edge);
    // The first two passes seed the assumptions from the jumps alone: a word
    // a conditional jump holds in another register, which the next pass moves
    // there, is often loaded into a register only once the pass before
    // assumed something. From then on assumptions only shrink.
    if (pass <= 1) {
        // A label inside a loop that a jump enters from outside and the loop's
        // own code falls into takes what falling in knew: the jump from
        // outside, taken once, moves and loads to match, not every round.
        for (size_t l = 0; l < n; l++) {
            const vmEdge_t *fall = nullptr;
            bool entered = false;
            for (const vmEdge_t *edge : edges[l]) {
                if (edge->fallThrough)
                    fall = edge;
                else
                    entered |= VM_FromOutside(labels, (int)l, edge->from);
            }
            labels.fromFallThrough[l] = fall && entered && !VM_FromOutside(labels, (int)l, fall->from);
            labels.assumed[l] = VM_SeedLabel(labels, (int)l, edges[l]);
            changed |= !labels.assumed[l].empty();
        }
        return changed || pass == 0;
    }
    for (size_t l = 0; l < n; l++) {
        // Registers chosen inside the loop follow what the label assumed: a
        // few passes let the label follow the loop's code back.
        if (pass <= 4 && labels.loopFirst[l] >= 0) {
            vmKnowledge_t a = VM_SeedLabel(labels, (int)l, edges[l]);
            changed |= !VM_SameKnowledge(a, labels.assumed[l]);
            // The jumps from outside a label that takes what falling in knew load what it
            // assumed, but not every word (two in one register, say): such a pass is not the last.
            for (const vmEdge_t *edge : edges[l])
                changed |= labels.fromFallThrough[l] && !edge->fallThrough &&
                           VM_FromOutside(labels, (int)l, edge->from) && !VM_Knows(edge->known, labels.used[l]);
            labels.assumed[l] = std::move(a);
            continue;
        }
        labels.assumed[l] = labels.used[l];
        for (const vmEdge_t *edge : edges[l]) {
            if (edge->fallThrough)
                continue;
            vmKnowledge_t &a = labels.assumed[l];
            if (!VM_Knows(edge->known, a)) {
                VM_Intersect(a, edge->known);
                changed = true;
            }
        }
    }
    if (changed && pass >= 9) {
        for (vmKnowledge_t &a : labels.assumed)
            a.clear();
    }
    return changed;
}

bool VM_SettleLabels(vmLabels_t &labels, int pass) {
    bool changed = VM_SettleJumpLabels(labels, pass) || labels.copyHeadsChanged;
    labels.copyHeadsChanged = false;
    if (changed && pass >= 9)
        for (vmCopyHead_t &h : labels.copyHeads)
            h.assumed.clear();
    labels.pass = pass + 1;
    return changed;
}

