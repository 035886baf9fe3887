// Compiling a module: VM_Compile in named phases over the verified records, the passes that emit
// them until jump sizes and what labels assume settle, and the fix-ups; vm_x86.h indexes the
// compiler's other files.
#include "vm/vm_x86.h"

#include <algorithm>
#include <cpuid.h>
#include <cstring>
#include <vector>

// -- what a compile depends on -------------------------------------------------------
// Why a module runs in the interpreter instead; each is counted, and
// "vmcompilestats" shows the counts.
enum vmGiveUp_t : int {
    VMC_GIVEUP_IMAGE = 0,
    VMC_GIVEUP_SMALL_FRAME,
    VMC_GIVEUP_OUTSIDE_JUMP,
    VMC_GIVEUP_NO_ENTRY,
    VMC_GIVEUP_MPROTECT,
    VMC_GIVEUP_SPLIT_TRANSFER,
    VMC_GIVEUP_COUNT
};
static const char *const vmGiveUpReasons[VMC_GIVEUP_COUNT] = {
    "the image was refused by the decoder or the verifier",
    "a procedure's frame is below 8 bytes",
    "a jump through a register outside a procedure",
    "the code does not start with a procedure",
    "the code could not be made executable",
    "a jump lands between a jump or call and the constant it takes",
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

// What tests, the fuzzer and the benchmarks turn off to compare against, and the counts of what
// was compiled so since start-up.
static bool vmLoopProofs = true;
static int vmProvenLoops;
static bool vmInlining = true;
static int vmInlinedCalls;
static bool vmTailCopies = true;
static int vmTailCopyCount;
static bool vmHeadCopies = true;
static int vmHeadCopyCount;
static int vmUnrolledLoops;
static bool vmKeepWords = true;
static int vmKeptWords;
void VM_SetLoopProofs(bool on) { vmLoopProofs = on; }
int VM_ProvenLoopCount() { return vmProvenLoops; }
void VM_SetInlining(bool on) { vmInlining = on; }
int VM_InlinedCallCount() { return vmInlinedCalls; }
void VM_SetTailCopies(bool on) { vmTailCopies = on; }
int VM_TailCopyCount() { return vmTailCopyCount; }
void VM_SetHeadCopies(bool on) { vmHeadCopies = on; }
int VM_HeadCopyCount() { return vmHeadCopyCount; }
int VM_UnrolledLoopCount() { return vmUnrolledLoops; }
void VM_SetKeptWords(bool on) { vmKeepWords = on; }
int VM_KeptWordCount() { return vmKeptWords; }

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

// -- the phases before the passes ----------------------------------------------------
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
    // After a loop's back edge that ends a block a jump inside the loop gets
    // a copy of: the copy leaves the loop there too. (Not after other
    // conditional jumps: a label inside a loop that the copy's edge also
    // reaches makes the loop keep its words in more registers.)
    if (!job.tailCopies)
        return;
    for (int k = 1; k < job.count; k++) {
        int to = r[k].operand;
        if (r[k].op != OP_JUMP || r[k - 1].op != OP_CONST || to < 0 || to >= job.count)
            continue;
        int end = VM_TailBlockEnd(job, to);
        if (end < 0 || end + 1 >= job.count || !VM_BackEdgeAround(r, k, end) || job.procOf[end + 1] != job.procOf[to])
            continue;
        job.arrival[end + 1] = 1;
        // A copy that takes the block at the loop's head in place of the back edge goes on after it.
        if (int head = VM_HeadBlockEnd(job, end); head >= 0)
            job.arrival[head + 1] = 1;
    }
}

// The procedures that may read or write the operand-stack slot under their
// first value (their caller's, where a call's operands lie): an instruction
// that takes more values than its depth holds, or a call at the base to one
// that does (a computed one counts as such). A call to any other leaves the
// caller's constants and frame addresses under its operand where they are,
// unwritten, as a system call does.
static void VM_FindBaseReaders(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.readsUnder.assign((size_t)count, 0);
    auto takes = [](int op) {
        int stack = vmOpcodeTraits[op].stack;
        if (stack == -8 || (stack == -4 && op != OP_LEAVE && op != OP_JUMP && op != OP_POP && op != OP_ARG))
            return 2;
        return op == OP_CONST || op == OP_LOCAL || op == OP_PUSH || op == OP_ENTER || op == OP_IGNORE ||
                       op == OP_UNDEF || op == OP_BREAK
                   ? 0
                   : 1;
    };
    std::vector<std::pair<int32_t, int32_t>> atBase; // {callee, caller} of calls at the caller's base
    for (int k = 0; k < count; k++) {
        int p = job.procOf[k];
        if (p < 0 || r[k].op == OP_ENTER)
            continue;
        if (takes(r[k].op) * 4 > r[k].depth)
            job.readsUnder[p] = 1;
        if (r[k].op == OP_CALL && r[k].depth == 4) {
            int32_t target = k > 0 && r[k - 1].op == OP_CONST && !job.arrival[k] ? r[k - 1].operand : INT32_MIN;
            if (target >= 0 && target < count && r[target].op == OP_ENTER)
                atBase.push_back({target, p});
            else if (target >= 0 || target == INT32_MIN)
                job.readsUnder[p] = 1;
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &c : atBase)
            if (job.readsUnder[c.first] && !job.readsUnder[c.second])
                job.readsUnder[c.second] = changed = true;
    }
}

// The peephole rule over whole records: return f(...) through a local,
// LOCAL x; CONST; CALL; STORE4; LOCAL x; LOAD4; LEAVE, returns the call's
// result directly, unless f may reach the address under the call. The rules
// over a few records at a time are applied as code is emitted
// (vm_x86_select.cpp).
static void VM_FoldReturnedResults(vmCompileJob_t &job) {
    vmInstruction_t *r = job.r;
    for (int k = 0; k + 6 < job.count; k++) {
        const vmInstruction_t *q = r + k;
        if (q[0].op != OP_LOCAL || q[1].op != OP_CONST || q[2].op != OP_CALL || q[3].op != OP_STORE4 ||
            q[4].op != OP_LOCAL || q[4].operand != q[0].operand || q[5].op != OP_LOAD4 || q[6].op != OP_LEAVE ||
            (q[5].flags & VMI_FLOAT))
            continue;
        int32_t f = q[1].operand;
        if (f >= 0 && (f >= job.count || r[f].op != OP_ENTER || job.readsUnder[f]))
            continue;
        bool reached = false;
        for (int i = 1; i <= 6; i++)
            reached |= job.arrival[k + i] != 0;
        int32_t x = q[0].operand;
        if (reached || !VM_FrameWordInside(r, job.procOf.data(), k, RBP, x))
            continue;
        // Those after the call keep the depth of the LEAVE, so the result's
        // slot stays live over them: it is in eax only. The frame word still
        // gets the result (the store's record says which), and the callee's
        // operand stack starts where the address pushed would have put it:
        // both as in the interpreter.
        for (int i : {0, 3, 4, 5})
            r[k + i] = vmInstruction_t{0, OP_IGNORE, i == 0 ? r[k].depth : r[k + 6].depth, 0, 0};
        r[k + 3].operand = x;
        r[k + 3].flags = VMI_RAISED_CALL;
        r[k + 1].depth -= 4;
        r[k + 2].depth -= 4;
        if (f >= 0)
            r[k + 2].flags |= VMI_RAISED_CALL;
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

// The procedures that write nothing outside their own frame, and call only
// such procedures: no stores through computed addresses, block copies,
// computed calls or system calls that reach the handler, and every store to a
// known address inside their frame or below the lowest frame. Their caller's
// frame word that holds the return index keeps what the call stored there.
// keepsReturn: the procedures that may write their arguments' words (or other
// known words above their return index) too, but nothing else outside their
// frame, and call only procedures that keep to their frames: the return index
// stays as well.
static void VM_FindFrameKeepers(vmCompileJob_t &job) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    job.keepsFrames.assign((size_t)count, 0);
    job.keepsReturn.assign((size_t)count, 0);
    for (int k = 0; k < count; k++)
        if (r[k].op == OP_ENTER)
            job.keepsFrames[k] = job.keepsReturn[k] = 1;
    std::vector<std::pair<int32_t, int32_t>> calls; // {callee, caller}
    // 1: inside the frame or below the lowest frame; 2: a known word above the return index.
    auto writesInside = [&](int k, int size) {
        int q = job.producer[k];
        if (q < 0 || (r[q].op != OP_LOCAL && r[q].op != OP_CONST))
            return 0;
        for (int i = q + 1; i <= k; i++)
            if (job.arrival[i])
                return 0; // the address may come from another path
        int64_t at = r[q].operand, frame = r[job.procOf[k]].operand;
        if (at >= 0 && at + size <= (r[q].op == OP_LOCAL ? frame : (int64_t)job.vm->stackBottom))
            return 1;
        return r[q].op == OP_LOCAL && at >= frame + 4 ? 2 : 0;
    };
    for (int k = 0; k < count; k++) {
        int p = job.procOf[k];
        if (p < 0 || !job.keepsReturn[p])
            continue;
        int op = r[k].op;
        bool inside = true;
        if (op == OP_STORE1 || op == OP_STORE2 || op == OP_STORE4) {
            int where = writesInside(k, op == OP_STORE4 ? 4 : op == OP_STORE2 ? 2 : 1);
            if (where == 2)
                job.keepsFrames[p] = 0;
            inside = where != 0;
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
            job.keepsFrames[p] = job.keepsReturn[p] = 0;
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
    for (const auto &call : calls)
        if (!job.keepsFrames[call.first])
            job.keepsReturn[call.second] = 0;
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

// -- the passes and their fix-ups ---------------------------------------------------
// One pass over the whole module: the entry stub, every instruction, the
// error stubs and the system-call stubs this pass called. Jumps take their
// size from shortSite.
static void VM_EmitPass(vmCompileJob_t &job, vmEmitter_t &e, const std::vector<uint8_t> &shortSite) {
    const vmInstruction_t *r = job.r;
    int count = job.count;
    size_t lastSize = e.code.size(), lastFixups = e.fixups.size();
    e = vmEmitter_t{};
    e.code.reserve(lastSize + 4096);
    e.fixups.reserve(lastFixups + 64);
    e.shortSite = shortSite;
    e.argWordsMax = job.argWordsMax;
    e.loopCopiesLeft = count;
    e.keepsReturn = job.keepsReturn.data();
    e.jumpTableOf = job.jumpTableOf.data();
    e.jumpTables = job.jumpTables.data();
    e.watched = job.vm->stopChecks;
    e.branchBlocks = job.layout == VMLAYOUT_BRANCH_BLOCKS;
    e.loopAlign = job.layout == VMLAYOUT_BRANCH_BLOCKS ? 16 : 64;
    VM_EmitEntry(e);
    vmModel_t model{};
    model.stackBottom = job.vm->stackBottom;
    const vmEmitArgs_t args = {.vm = job.vm,
                               .r = r,
                               .count = count,
                               .checkData = job.checkData,
                               .producer = job.producer.data(),
                               .arrival = job.arrival.data(),
                               .labels = &job.labels,
                               .procOf = job.procOf.data(),
                               .inRange = job.inRange.data(),
                               .keep = nullptr,
                               .ranges = job.ranges.data(),
                               .inlineEnd = job.inlineEnd.data(),
                               .inlineTwice = job.inlineTwice.data(),
                               .inlineOwn = job.inlineOwn.data(),
                               .inlineLoops = job.inlineLoops.data(),
                               .inLoop = job.inLoop.data(),
                               .loopHead = job.loopHead.data(),
                               .keepAt = job.keepAt.data(),
                               .keeps = job.keeps.data(),
                               .tailEnd = job.tailEnd.data(),
                               .headEnd = job.headEnd.data(),
                               .readsUnder = job.readsUnder.data(),
                               .unrollOf = job.unrollOf.data(),
                               .unrolls = job.unrolls.data(),
                               .unrollLoadAt = job.unrollLoadAt.data(),
                               .unrollLoads = job.unrollLoads.data()};
    vmEmitArgs_t checkedArgs = args;
    checkedArgs.inRange = nullptr;
    vmEmitArgs_t keptArgs = args; // inside a loop keeping frame words in registers
    vmKeep_t *keep = nullptr;
    const vmEmitArgs_t *use = &args;
    e.alt.assign((size_t)count, 0);
    job.labels.edges.clear();
    job.labels.used.assign(job.labels.assumed.size(), {});
    vmJumpHook_t hook = {.labels = &job.labels,
                         .model = &model,
                         .e = &e,
                         .keep = nullptr,
                         .at = 0};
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
                              keep);
            else
                VM_WipeAllMeta(model);
            int loop = job.loopAt[k];
            if (loop >= 0 && job.loops[loop].head == k) {
                vmLoop_t &L = job.loops[loop];
                VM_EmitLoopGuard(e, L);
            }
            if (int at = job.keepAt[k]; at >= 0 && job.keeps[at].count > 0) {
                keep = &job.keeps[at];
                keptArgs.keep = hook.keep = keep;
                model.keep = keep;
                use = &keptArgs;
            }
            if (job.loopHead[k])
                e.AlignLoop();
        }
        job.pos[k] = e.Pos();
        hook.at = k;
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
        // Past the back edge of a loop keeping frame words: falling out leaves it.
        if (keep && k >= keep->last) {
            if (vmOpcodeTraits[r[keep->last].op].flags & VM_OPF_COND)
                VM_WriteBackKept(e, model, *keep);
            if (e.wbLost)
                for (int i = 0; i < keep->count; i++)
                    keep->failed[i] = true;
            e.wbLost = false;
            keep = hook.keep = nullptr;
            model.keep = nullptr;
            use = &args;
        }
        // After a proven loop's back edge, its copy for a failed guard:
        // every access checked, arrived at with nothing known.
        int loop = job.loopAt[k];
        if (loop >= 0 && job.loops[loop].end == k) {
            const vmLoop_t &L = job.loops[loop];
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
                hook.at = q;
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

static int32_t VM_FixupTarget(const vmEmitter_t &e, const std::vector<int32_t> &pos, const vmFixup_t &f) {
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
static bool VM_SettleJumpSizes(const vmEmitter_t &e, const std::vector<int32_t> &pos, std::vector<uint8_t> &shortSite,
                               int pass) {
    bool changed = false;
    if (pass == 0) {
        shortSite.assign((size_t)e.sites, 0);
        for (const vmFixup_t &f : e.fixups) {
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
        for (const vmFixup_t &f : e.fixups) {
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
static void VM_ApplyFixups(vmEmitter_t &e, const std::vector<int32_t> &pos) {
    for (const vmFixup_t &f : e.fixups) {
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

bool VM_Compile(vmSlot_t *vm, const uint8_t *image) {
    vmCompileJob_t job;
    job.vm = vm;
    job.count = vm->instructionCount;
    if (!VM_CompileDecode(job, image) || !VM_CompileProcedures(job))
        return false;
    int checks = Cvar_IntValue("vm_rtChecks");
    job.checkData = (checks & 8) && !vm->forceDataMask;
    job.layout = VM_CodeLayout();
    job.loopProofs = vmLoopProofs;
    job.inlining = vmInlining;
    job.tailCopies = vmTailCopies;
    job.headCopies = vmTailCopies && vmHeadCopies;
    job.keepWords = vmKeepWords;

    VM_FindLoopHeads(job);
    VM_FindArrivals(job);
    // Generated code jumps or calls straight to the constant before a jump or call. Control that
    // reaches the jump or call from elsewhere brings its own target, which the interpreter takes.
    for (int k = 1; k < job.count; k++)
        if ((job.r[k].op == OP_JUMP || job.r[k].op == OP_CALL) && job.r[k - 1].op == OP_CONST && job.arrival[k])
            return VM_GiveUp(job.vm, VMC_GIVEUP_SPLIT_TRANSFER);
    VM_FindBaseReaders(job);
    VM_FoldReturnedResults(job);
    VM_FindStoreProducers(job);
    VM_PlaceJumpTables(job);
    VM_FindFrameKeepers(job);
    VM_FindInlinable(job);
    VM_FindLabels(job.labels, job.r, job.count, job.arrival.data(), job.procOf.data());
    VM_FindProvenLoops(job);
    vmProvenLoops += (int)job.loops.size();
    VM_FindTailBlocks(job);
    VM_FindUnrolledLoops(job);
    VM_FindKeptLoops(job);

    // Passes until both the jump sizes and what labels assume settle.
    vmEmitter_t e;
    std::vector<uint8_t> shortSite;
    for (int pass = 0;; pass++) {
        VM_EmitPass(job, e, shortSite);
        bool changed = VM_SettleLabels(job.labels, pass);
        changed |= VM_SettleJumpSizes(e, job.pos, shortSite, pass);
        // A pass whose loop found a kept word in memory, or left without it in a register, is
        // run again with the word stored wherever the loop stores it: once the labels have
        // taken what their loops' code holds (the first passes assume little), or once
        // everything else settled.
        bool drop = !changed || pass >= 5;
        auto settle = [&](vmKeep_t &keep) {
            int n = 0;
            for (int i = 0; i < keep.count; i++)
                if (!drop || !keep.failed[i]) {
                    keep.failed[n] = false;
                    keep.words[n++] = keep.words[i];
                }
            changed |= n != keep.count;
            keep.count = n;
        };
        std::for_each(job.keeps.begin(), job.keeps.end(), settle);
        std::for_each(job.labels.copyKeeps.begin(), job.labels.copyKeeps.end(), settle);
        if (!changed)
            break;
    }
    VM_ApplyFixups(e, job.pos);
    if (!VM_MapCode(job, e)) {
        vmGiveUps[VMC_GIVEUP_MPROTECT]++;
        return false;
    }
    vmCompiledModules++;
    vmInlinedCalls += e.inlinedCalls;
    vmTailCopyCount += e.tailCopies;
    vmHeadCopyCount += e.headCopies;
    vmUnrolledLoops += e.unrolledLoops;
    for (const vmKeep_t &keep : job.keeps)
        vmKeptWords += keep.count;
    for (const vmKeep_t &keep : job.labels.copyKeeps)
        vmKeptWords += keep.count;
    Com_Print("VM file %s compiled to %i bytes of code\n", vm->name, vm->codeLength);
    return true;
}

