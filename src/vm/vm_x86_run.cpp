// Running compiled code: the host routines generated code calls, the executable mapping and its
// unwind table, the watchdog's redirect into the stop stub, VM_CallCompiled, the "vmdump" listing.
#include "vm/vm_x86.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <type_traits>
#include <vector>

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
[[noreturn]] void VM_CompiledError(int code) {
    Com_ForeignCallback(VM_RaiseCompiledError, (void *)(intptr_t)code);
    Com_RaiseError(ERROR_FATAL, "VM_CompiledError: returned");
}

static_assert(std::is_same_v<vmSyscallHandler_t, comSyscallFn_t>);

void VM_CompiledBlockCopy(vmCompiledCtx_t *ctx, uint32_t dst, uint32_t src, uint32_t count) {
    uint64_t end = (uint64_t)ctx->dataMask + 1;
    uint64_t s = src & ctx->dataMask, d = dst & ctx->dataMask, n = count;
    if (s + n > end)
        n = end - s;
    if (d + n > end)
        n = end - d;
    memmove(ctx->dataBase + d, ctx->dataBase + s, (size_t)n);
    // The watchdog's signal finds this function, not the module's code, almost every time in a module
    // that loops over large copies: a stop raised meanwhile is taken here, as a system call takes it.
    if (ctx->vm->stopChecks && __atomic_load_n(&vmWatchWords.stopRaised, __ATOMIC_RELAXED))
        VM_CompiledStopSeen(ctx);
}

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
void VM_CompiledStopSeen(vmCompiledCtx_t *ctx) {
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

// -- the executable mapping ---------------------------------------------------------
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
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            t.push_back((uint8_t)(v >> (8 * i)));
    };
    auto u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; i++)
            t.push_back((uint8_t)(v >> (8 * i)));
    };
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

// The executable mapping, written while it is not executable and made
// executable once it is no longer writable, and the tables into it.
bool VM_MapCode(vmCompileJob_t &job, const vmEmitter_t &e) {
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
    vmCompiledCtx_t ctx = {.dataBase = data,
                           .callTable = c->callTable,
                           .jumpTable = c->jumpTable,
                           .opLimit = (uint8_t *)opStack + VM_OPSTACK_SIZE - 4,
                           .vm = vm,
                           .stackBottom = vm->stackBottom,
                           .dataMask = vm->dataMask,
                           .frameFloor = (uint32_t)std::max(0, vm->stackBottom - 3),
                           .handler = vm->systemCall,
                           .args = {},
                           .entrySp = 0};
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

