// The x86-64 compiler's own records and steps, shared by its files; nothing outside them includes it.
//
// VM_Compile turns verified instruction records into machine code. Each
// instruction becomes code over a model of the operand stack, in passes over
// the whole module until jump sizes and what labels assume settle. The
// files, in the order a module goes through them:
//   vm_x86.cpp         compiling a module: decoding and verification, what makes a module run
//                      interpreted (counted), arrival points, loop heads, store producers, the
//                      rule over whole records, the procedures that keep to their frames, the
//                      computed jumps' tables, the passes and jump sizes, the fix-ups; the
//                      switches tests and benchmarks turn
//   vm_x86_loops.cpp   loop proofs: counted loops whose accesses one guard checks before they
//                      start, the guard, and loops run as one string copy or fill; loops run
//                      round by round; the frame words loops keep in registers
//   vm_x86_inline.cpp  in-place copies: small procedures emitted in place of calls to them, and
//                      short blocks copied into the jumps to them
//   vm_x86_select.cpp  instruction selection: one instruction over the model (VM_EmitModel and
//                      a routine per kind), the peephole rules, the in-place math system calls
//   vm_x86_model.cpp   the operand-stack model and registers: slot kinds, register choice,
//                      loads and stores of slots, what a store through a computed address makes
//                      registers forget or load again
//   vm_x86_labels.cpp  what registers hold at labels: knowledge carried along direct jumps,
//                      settled over passes, and the moves a conditional jump makes to match it
//   vm_x86_emit.cpp    the emitter: instruction encoding, jumps and their short forms, the
//                      out-of-line code, the padding of the layout; the code outside the register
//                      model (frames, calls, system calls, jumps, block copies, the entry and stop
//                      stubs, the division and float-branch sequences the model uses)
//   vm_x86_run.cpp     running compiled code: the host routines generated code calls, the
//                      executable mapping and its unwind table, the watchdog's redirect into the
//                      stop stub, VM_CallCompiled, and the "vmdump" listing
//
// Register roles inside generated code:
//   rbx  data segment base          rsi  programStack (esi)
//   rbp  rbx + programStack          rdi  operand-stack base of the running procedure
//   r11  dataMask                    r12  the watchdog's words
//   r13  jump table                  r14  operand-stack limit (area start + 2044),
//                                         less the most any procedure may use
//   r15  the call's context record
//   rax, rcx, rdx, r8, r9, r10, xmm0-xmm5: the model's registers
// The verifier fixed the operand-stack depth of every instruction, so each
// stack slot is a constant displacement from rdi. A slot's value is kept as
// a constant, a frame address or in a register where it can be, and
// registers also remember copies of data and frame words, so repeated loads
// become register reuse (the interpreter keeps every slot in memory). Where
// that knowledge may go stale (stores, calls, places control arrives at from
// elsewhere) vm_x86_model.cpp says what is written back and what forgotten.
#pragma once

#include "vm/vm_local.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

// -- context of one compiled call ------------------------------------------------
struct vmCompiledCtx_t {
    uint8_t *dataBase;
    void **callTable;
    void **jumpTable;
    uint8_t *opLimit;  // operand-stack area start + 2044
    vmSlot_t *vm;
    int32_t stackBottom;
    uint32_t dataMask;
    uint32_t frameFloor; // a 4-byte access below it cannot touch a frame
    vmSyscallHandler_t handler;
    // The handler's argument array, written in place by each system call of
    // this call; it starts zeroed, and every call clears the words above its
    // own up to the most any call of the module passes, so the handler sees
    // 0 there, as from the interpreter. A system call that calls the module
    // again gets a record of its own.
    int64_t args[VM_BYTECODE_SYSCALL_ARGS];
    // The host stack pointer under the entry stub's saved registers, from
    // which the unwinder finds the frame that called the module.
    uintptr_t entrySp;
};
static_assert(offsetof(vmCompiledCtx_t, opLimit) == 24 && offsetof(vmCompiledCtx_t, vm) == 32 &&
              offsetof(vmCompiledCtx_t, stackBottom) == 40 && offsetof(vmCompiledCtx_t, dataMask) == 44 &&
              offsetof(vmCompiledCtx_t, frameFloor) == 48 && offsetof(vmCompiledCtx_t, handler) == 56 &&
              offsetof(vmCompiledCtx_t, args) == 64 && offsetof(vmCompiledCtx_t, entrySp) == 192);

// Per-module compiled state, on the hunk.
struct vmCompiled_t {
    void **callTable;
    // One entry per instruction, then the tables of the computed jumps: one
    // per procedure and depth such jumps leave, an entry per instruction of
    // the procedure, the bad-target stub where the instruction is no target
    // for them.
    void **jumpTable;
    uint8_t *entry;          // entry stub
    int32_t codeEnd;         // end of the instructions' code
    int32_t coldStart, coldEnd; // the out-of-line code after it
    int32_t stopStub;        // where the watchdog's signal sends running code
    vmInstruction_t *records; // what was compiled, while developing; else null
};

enum vmCompiledError_t : int {
    VMC_ERR_BAD_TARGET = 0,
    VMC_ERR_OUTSIDE,
    VMC_ERR_PROGRAM_STACK,
    VMC_ERR_OP_STACK,
    VMC_ERR_READ,
    VMC_ERR_WRITE,
    VMC_ERR_NOT_ENTRY,
    VMC_ERR_RETURN,
    VMC_ERR_COUNT
};
// What r14 holds below the operand-stack limit: the most a verified procedure uses, and the slot above.
constexpr int VMC_OPSTACK_MARGIN = VM_MAX_VERIFY_DEPTH + 4;
// The stop stub, after the error stubs.
constexpr int VMC_LABEL_STOP = VMC_ERR_COUNT;
constexpr int VMC_LABEL_COUNT = VMC_ERR_COUNT + 1;

// -- the emitter ------------------------------------------------------------------
// The table of a procedure's computed jumps that leave one depth.
struct vmJumpTable_t {
    int32_t at;      // its first entry in the jump table
    int first, last; // the procedure's instructions after its OP_ENTER
    int32_t depth;   // of the targets
};

enum vmReg_t : int { RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
// In the register moves of a jump: exchange the two registers.
constexpr uint8_t MOVE_SWAP = 0x80;

// What a jump's target names.
enum : uint8_t {
    FIX_TARGET = 0, // an instruction index, or -(label+1)
    FIX_POS,        // a position in the code
    FIX_COLD,       // a position in the out-of-line code, until it is placed
    FIX_ALT,        // an instruction of the loop copy with every access checked (alt)
};

struct vmFixup_t {
    int at;     // position of the rel32 or rel8 field
    int target;
    int site;   // jump site of the pass, -1 for one with no short form
    bool isShort;
    uint8_t kind;
    bool cold; // at is a position in the out-of-line code, until it is placed
};

// A frame or data word an integer or SSE register holds a copy of (vm_x86_labels.cpp).
struct vmKnown_t {
    uint8_t reg; // integer register, or 16 + SSE register
    uint8_t ext;
    uint8_t base;
    uint8_t size;
    int32_t offset;
};
using vmKnowledge_t = std::vector<vmKnown_t>;

// Frame words a loop keeps only in registers (VM_FindKeptLoops, vm_x86_loops.cpp): its stores
// of them go no further than the register, and every way out of the loop writes them back.
// Whether a register really holds each one wherever the loop reads it or leaves is only known
// as the code is emitted: a word found missing there fails, and the next pass keeps it no more.
constexpr int VM_KEEP_MAX = 4;
struct vmKeep_t {
    int first, last; // the loop's instructions; last is its back edge
    int count;
    int32_t words[VM_KEEP_MAX];
    bool failed[VM_KEEP_MAX];
    bool guarded = false; // a proven loop's variable, kept on the strength of its guard
};
// A kept word and the register holding it, to be stored on a way out.
struct vmWriteBack_t {
    int reg;
    int32_t word;
};

struct vmEmitter_t {
    std::vector<uint8_t> code;
    std::vector<vmFixup_t> fixups;
    int labels[VMC_LABEL_COUNT] = {};
    int argWordsMax = 0; // the most argument words any system call of the module passes
    const int32_t *jumpTableOf = nullptr; // per computed jump, its table in jumpTables, or -1
    const vmJumpTable_t *jumpTables = nullptr;
    const uint8_t *keepsReturn = nullptr; // per OP_ENTER: its procedure leaves its return index as it was
    bool watched = false; // system calls go through the watchdog's entry
    // While a procedure is emitted in place of a call to it: its OP_ENTER
    // pushes nothing, and each OP_LEAVE jumps (rel32 at inlineExits) to the
    // code after the call. inlining counts the copies one is inside of; the
    // innermost copies the procedure at inlineOf.
    int inlining = 0;
    int inlineOf = -1;
    // Instructions copies of procedures with loops may still add: at most the module's own count,
    // so that however a module calls them, its code no more than doubles from them.
    int loopCopiesLeft = 0;
    std::vector<int> inlineExits;
    // Conditional jumps over an exit, turned into exits (fix-up indexes);
    // not the second of a pair, which ends at pairEnd.
    std::vector<size_t> inlineExitJumps;
    int pairEnd = -1;
    // Inside copies esi, and rbp from it, stay the outermost real frame's:
    // the running copy's frame lies frameBias below, which every frame
    // address takes off (Mem, with base rbp or rsi), and real calls from
    // the copy move esi down to it and back.
    int32_t frameBias = 0;
    // What the operand-stack checks so far prove here: rdi + opProven <= r14;
    // opChecked: the last OP_ENTER checked.
    int32_t opProven = 0;
    bool opChecked = false;
    bool opCheckRax = false; // and its check wrote rax on the way every call takes
    // Told of every jump inside the innermost copy, for what its labels may keep.
    void (*onCopyJump)(void *ctx, int target) = nullptr;
    void *onCopyJumpCtx = nullptr;
    int inlinedCalls = 0;
    // While a jump's target block is emitted in its place: jumps in the copy stay jumps.
    bool tailCopy = false;
    int tailCopies = 0;
    // In such a copy, the conditional jump to flipFrom goes to flipTo on the opposite condition
    // (then -1); a jump to fallInto that needs no moves, loads or write-backs is left out, as the
    // code that follows is its target's.
    int flipFrom = -1, flipTo = -1, fallInto = -1;
    int headCopies = 0;
    // While a counted loop's body is emitted round by round in place of the jump into it: its
    // variable's frame word, which holds unrollValue in this round (INT32_MIN: none).
    int32_t unrollWord = INT32_MIN;
    int32_t unrollValue = 0;
    int unrolledLoops = 0;
    // In those rounds, a frame word whose stores the rounds but the last leave to a register:
    // pendingReg holds its value, locked, where its word does not (-1: the word is up to date).
    // pendingSkip: this round leaves the stores out.
    int32_t pendingWord = INT32_MIN;
    int pendingReg = -1;
    bool pendingSkip = false;
    // Jump sites in emission order; the 8-bit form is used where the previous
    // pass found the displacement fits. Every pass emits the same sites.
    std::vector<uint8_t> shortSite;
    int sites = 0;
    // While a loop's checked copy is emitted, jumps to its instructions
    // [altFirst, altLast] go to that copy, whose positions are alt.
    int altFirst = -1, altLast = -1;
    std::vector<int32_t> alt;
    // Told of every jump to an instruction; it may ask for register moves,
    // {to, from} in order ({MOVE_SWAP | a, b}: exchange a and b), and then the
    // loads in jumpLoads, on the taken path only:
    // adapt 1 out of line (a conditional jump), 2 before the jump (another),
    // 0 none (a conditional jump in out-of-line code).
    int (*onJump)(void *ctx, int target, int adapt, uint8_t (*moves)[2]) = nullptr;
    void *onJumpCtx = nullptr;
    vmKnown_t jumpLoads[8];
    int jumpLoadCount = 0;
    bool jumpMovesInline = false; // a conditional jump's moves go before it
    bool jumpedOver = false;      // the next jump is one that another skips: its moves go out of line
    // Set by onJump: frame words kept only in registers, to be written
    // back on the way to the target; wbLost when a jump could not.
    vmWriteBack_t wb[VM_KEEP_MAX];
    int wbCount = 0;
    bool wbLost = false;
    // Start of a compare that the next conditional jump fuses with.
    int fuseAt = -1;
    // The padding of the module's layout (VM_CodeLayout), the same in every pass.
    bool branchBlocks = true;
    int loopAlign = 16;
    // Out-of-line code, for paths that are rarely taken: emitted between
    // BeginCold and EndCold, it is placed after all instructions, so the
    // common path runs on without a jump.
    std::vector<uint8_t> coldCode;
    bool inCold = false;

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
             int index = -1, int scale = 0);
    // [prefix] [rex] opcode... modrm for reg, rm both registers.
    void RR(int prefix, std::initializer_list<int> op, int reg, int rm, bool wide = false);
    void Fuse() { fuseAt = Pos(); }
    // mov [rbp + word], reg for each of n write-backs.
    void WriteBack(const vmWriteBack_t *w, int n);
    // Register moves as VM_SequenceMoves orders them: mov to, from, or xchg for MOVE_SWAP.
    void Moves(const uint8_t (*moves)[2], int n);
    // The frame or data word w names, loaded into its register.
    void LoadKnown(const vmKnown_t &w);
    // Keeps a branch of len bytes, with the compare fused to it, inside one
    // 32-byte block and off its last byte: some processors run a branch that
    // does not without their decoded-instruction cache, several times slower.
    void BranchFits(int len);
    // Fills n bytes with the fewest multi-byte nops.
    static void Nops(uint8_t *fill, int n);
    // Nops up to a multiple of loopAlign, where a loop starts: how its body
    // falls into fetch blocks then no longer depends on the code before it.
    void AlignLoop() { AlignTo(loopAlign); }
    void AlignTo(int n);
    void Align4() {
        while (code.size() & 3)
            B(0x90);
    }
    void Jump(std::initializer_list<int> op, int target) { JumpTo(op, FIX_TARGET, target); }
    void JumpTo(std::initializer_list<int> op, uint8_t kind, int target);
    void JumpLabel(std::initializer_list<int> op, int label) { Jump(op, -(label + 1)); }
    int ColdPos() const { return inCold ? Pos() : (int)coldCode.size(); }
    void PatchCold32(int at, uint32_t v) {
        std::vector<uint8_t> &c = inCold ? code : coldCode;
        for (int i = 0; i < 4; i++)
            c[(size_t)at + i] = (uint8_t)(v >> (8 * i));
    }
    void BeginCold() {
        std::swap(code, coldCode);
        inCold = true;
        fuseAt = -1;
    }
    void EndCold() {
        std::swap(code, coldCode);
        inCold = false;
        fuseAt = -1;
    }
    // Appends the out-of-line code and returns where it starts.
    int PlaceCold();
    // Calls a host function with the stack aligned; the caller has set the
    // argument registers. rsi, rdi and r11 survive; rax holds the result.
    void HostCall(const void *fn);
    void SaveScratch() { Bs({0x56, 0x57, 0x41, 0x53}); }    // push rsi; push rdi; push r11
    void RestoreScratch() { Bs({0x41, 0x5B, 0x5F, 0x5E}); } // pop r11; pop rdi; pop rsi
};

inline int VM_SlotOffset(int slot) { return 4 * slot; }
// The slots a call at depth t leaves under its callee's operand stack.
inline int VM_CallerSlots(const vmInstruction_t &call, int t) { return t - 1 + ((call.flags & VMI_RAISED_CALL) ? 1 : 0); }

struct vmProcRange_t {
    int first, last; // jump-target range of the procedure owning an instruction
    int32_t frame;   // its frame size
};

// Code outside the register model (vm_x86_emit.cpp).
void VM_EmitSyscall(vmEmitter_t &e, int k, const int32_t *number, int words);
void VM_EmitFloatBranch(vmEmitter_t &e, int op, int target);
void VM_EmitDivide(vmEmitter_t &e, bool isSigned, bool isMod, int d);
void VM_EmitStopStub(vmEmitter_t &e);
void VM_EmitReturnCheck(vmEmitter_t &e, int k);
void VM_EmitTableJump(vmEmitter_t &e, int k, const vmProcRange_t &range, int reg);
void VM_EmitFrameStep(vmEmitter_t &e, int ext, int32_t x);
bool VM_EmitInstruction(vmEmitter_t &e, vmSlot_t *vm, const vmInstruction_t *r, int k, int count,
                        const vmProcRange_t &range);
void VM_EmitEntry(vmEmitter_t &e);

// Host routines generated code calls (vm_x86_run.cpp).
[[noreturn]] void VM_CompiledError(int code);
void VM_CompiledStopSeen(vmCompiledCtx_t *ctx);
void VM_CompiledBlockCopy(vmCompiledCtx_t *ctx, uint32_t dst, uint32_t src, uint32_t count);

// -- the operand-stack model (vm_x86_model.cpp) -------------------------------------
enum : uint8_t { ITEM_MEMORY = 0, ITEM_CONST, ITEM_LOCAL, ITEM_RX, ITEM_SX };
constexpr int VM_MODEL_ITEMS = VM_MAX_VERIFY_DEPTH / 4 + 4;
constexpr int VM_RX_POOL[] = {RAX, RDX, RCX, R8, R9, R10};
constexpr int VM_RX_CONST_ORDER[] = {RDX, RCX, RAX};
constexpr int VM_SX_COUNT = 6;

// Load requests.
constexpr int LOAD_FORCED = 0x20; // register number in the low 4 bits
constexpr int LOAD_READ = 0x80;   // only read: the register may stay shared

// Integer extension states.
enum : uint8_t { EXT_FULL = 0, EXT_ZX8, EXT_SX8, EXT_ZX16, EXT_SX16 };

struct vmVar_t {
    int32_t offset;
    uint8_t base; // RBX data address, RBP frame address, or VM_FIELD_BASE
    uint8_t size; // 0: empty record
};
// The base of a word read through a pointer: offset packs the frame word that
// holds the pointer (high 16 bits) and the field's offset (low 16). Any store
// may land on it; a label keeps it only where every jump there still holds it.
constexpr uint8_t VM_FIELD_BASE = 0xF0;

struct vmRegMeta_t {
    uint8_t flags; // 1 holds a known constant, 2 holds copies of variables
    uint8_t ext;
    int32_t constant;
    vmVar_t vars[4];
    int next;
    int lastUse;
    int uses;
    // The register's value is at most bound (bounded), as checked accesses
    // through it or the arithmetic that made it proved; accesses that stay
    // inside are not checked. Where a store loaded it again out of line
    // (sites: the immediates of compares placed there, in the out-of-line
    // code), those refuse a value above siteBound, which unchecked accesses
    // lower to what they took it to be.
    bool bounded;
    uint8_t sites;
    uint32_t bound, siteBound;
    int32_t siteAt[4];
};

struct vmModel_t {
    uint8_t kind[VM_MODEL_ITEMS];
    int32_t value[VM_MODEL_ITEMS];
    int8_t lock[16], ref[16];
    int8_t slock[8], sref[8];
    vmRegMeta_t rx[16], sx[8];
    int high; // slots above it are all in memory
    int now;
    int overwrite; // register whose variable copy the next store replaces anyway, or -1
    int32_t stackBottom; // data addresses below it are never inside a frame
    bool sites;          // a register may have compares out of line (vmRegMeta_t)
    const vmKeep_t *keep = nullptr; // the words a loop keeps: their registers are taken last
};

[[noreturn]] void VM_ModelError(const char *routine, const char *what);
void wipe_rx_meta(vmModel_t &m, int r);
void VM_WipeAllMeta(vmModel_t &m);
void VM_ForgetVars(vmRegMeta_t &meta);
void wipe_var_range(vmModel_t &m, int32_t offset, int base, int size);
void VM_RecordVar(vmModel_t &m, vmRegMeta_t &meta, int32_t offset, int base, int size);
bool VM_HasVar(const vmRegMeta_t &meta, int32_t offset, int base, int size);
void VM_SetItem(vmModel_t &m, int s, int kind, int32_t value);
void VM_SpillItem(vmEmitter_t &e, vmModel_t &m, int s);
void VM_SpillRange(vmEmitter_t &e, vmModel_t &m, int top);
void VM_FlushModel(vmEmitter_t &e, vmModel_t &m, int top, int keepBelow = 0);
void unmask_rx(vmModel_t &m, int r);
void unmask_sx(vmModel_t &m, int x);
int alloc_rx(vmEmitter_t &e, vmModel_t &m, int flags);
// A register that holds nothing, locked, or -1: nothing is spilled for it.
int VM_TakeCleanRx(vmModel_t &m);
int alloc_sx(vmEmitter_t &e, vmModel_t &m);
void VM_MovImm(vmEmitter_t &e, int r, int32_t v);
int load_rx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int flags);
int load_sx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int flags);
void store_rx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int r);
void store_sx_opstack(vmEmitter_t &e, vmModel_t &m, int s, int x);
bool addr_on_top(const vmModel_t &m, const vmInstruction_t *r, int s, int producer, int size, int32_t frame,
                 int32_t dataLength, int &base, int32_t &offset);
bool VM_FrameWordInside(const vmInstruction_t *r, const int32_t *procOf, int k, int base, int32_t offset);
int VM_FindVar(const vmModel_t &m, bool sse, int32_t offset, int base, int size, int ext);
void VM_EmitNarrowLoad(vmEmitter_t &e, int size, bool signExtend, int r, int base, int32_t disp, int index);
void VM_EmitSizedStore(vmEmitter_t &e, int size, int r, int base, int32_t disp, int index);
void VM_EmitSizedStoreImm(vmEmitter_t &e, int size, int32_t v, int base, int32_t disp, int index);
// A store through a computed address: which registers to load again after
// it (filled into reload, their count returned), and those loads. p and v
// are the registers the store locked for its address and value, or -1.
int VM_PlanStoredVars(vmModel_t &m, int *reload, int p, int v);
void VM_EmitReloads(vmEmitter_t &e, vmModel_t &m, const int *reload, int n);
// The lowest data address a 4-byte access at which may touch a frame.
uint32_t VM_FrameFloor(const vmModel_t &m);

// -- what registers hold at labels (vm_x86_labels.cpp) ------------------------------

struct vmEdge_t {
    int label;
    vmKnowledge_t known;
    bool canMove; // a conditional jump, which can move a word into the register the label wants
    int from;     // the instruction jumping, or the one before a label it falls into
    bool fallThrough;
    vmKnowledge_t before; // a conditional jump's: what the site held before its moves
};

// A loop's head in a copy of a procedure emitted in place of call: what registers hold there,
// settled over passes as labels are; the jumps back to it, emitted later, are checked against it.
struct vmCopyHead_t {
    int call, head;        // the call's instruction, the head's instruction in the procedure
    vmKnowledge_t assumed; // what this pass may assume
    vmKnowledge_t used;    // what this pass did assume
    vmKnowledge_t entry;   // what falling in and the jumps before it knew this pass
    bool seeded = false;   // assumed was taken from a pass, not empty for want of one
    bool entered = false;  // entry holds something (else only jumps back arrive)
    int pass = -1;         // the last pass that emitted it
    int32_t keep = -1;     // its loop's kept words in copyKeeps, or -1
};

struct vmLabels_t {
    std::vector<int32_t> labelOf;        // label number of an instruction, -1 for none
    std::vector<int32_t> at;             // per label, its instruction
    // Per label, the innermost loop around it: from the target of a jump
    // back to that jump; -1 outside loops.
    std::vector<int32_t> loopFirst, loopLast;
    // Per label: it assumes what falling into it from inside its loop knew,
    // and the jumps from outside move and load to match.
    std::vector<uint8_t> fromFallThrough;
    // Per label: it once took what a conditional jump held before its moves; from then on,
    // what the moves leave (else the label and its loop's code can chase each other).
    std::vector<uint8_t> tookBefore;
    std::vector<vmKnowledge_t> assumed;  // what a pass may assume, per label
    std::vector<vmKnowledge_t> used;     // what this pass did assume
    std::vector<vmEdge_t> edges;         // jumps and falls into labels of this pass with what they knew
    std::vector<vmCopyHead_t> copyHeads; // those of one call together
    std::vector<int32_t> copyHeadsAt;    // per call instruction, its first in copyHeads, or -1
    // The words each copy's loop keeps in registers, failed apart from its procedure's own code;
    // a deque, so a copy's record stays where it is as later copies add theirs.
    std::deque<vmKeep_t> copyKeeps;
    int pass = 0;            // the pass being emitted
    bool copyHeadsChanged = false; // a copy's loop head assumed more than a jump back to it knew
};

// What VM_OnJump, the emitter's hook for every jump to an instruction, notes the jump in.
struct vmJumpHook_t {
    vmLabels_t *labels;
    vmModel_t *model;
    vmEmitter_t *e;
    vmKeep_t *keep; // inside a loop that keeps frame words in registers
    int at;         // the instruction being emitted
};
// fields: words read through pointers too, which any store forgets, so a label may keep them
// only from jumps with no store after the read.
void VM_TakeKnowledge(const vmModel_t &m, vmKnowledge_t &out, bool fields = false);
// Moves {to, from} (at most 8, distinct targets) ordered to act as if all at once, into out:
// {MOVE_SWAP | a, b} exchanges a and b. Returns how many.
int VM_SequenceMoves(const uint8_t (*plan)[2], int n, uint8_t (*out)[2]);
// Every procedure's code starts with its first three argument words in these (the entry stub and
// every call put them there); a copy in its caller's code starts with what the call site knew.
constexpr int VM_ARG_REGS[3] = {R8, R9, R10};
void VM_Intersect(vmKnowledge_t &need, const vmKnowledge_t &site);
// Whether site holds w in w's register, with the extension w claims; every entry of need so.
bool VM_Holds(const vmKnowledge_t &site, const vmKnown_t &w);
bool VM_Knows(const vmKnowledge_t &site, const vmKnowledge_t &need);
bool VM_SameKnowledge(const vmKnowledge_t &a, const vmKnowledge_t &b);
// A whole word an integer register holds at a site, in any register.
const vmKnown_t *VM_FindWordAnywhere(const vmKnowledge_t &k, const vmKnown_t &e);
// What a register loaded with w holds: a whole word loaded again has lost its narrow shape.
inline vmKnown_t VM_AsLoaded(vmKnown_t w) {
    if (w.size == 4)
        w.ext = EXT_FULL;
    return w;
}
void VM_AssumeKnowledge(vmModel_t &m, vmKnowledge_t known);
void VM_EnterLabel(vmEmitter_t &e, vmModel_t &m, vmLabels_t &labels, int label, bool fallsThrough,
                   vmKeep_t *keep = nullptr);
// The kept word of keep that [base + offset, + size) overlaps, or -1.
int VM_KeptAt(const vmKeep_t *keep, int base, int32_t offset, int size);
// The register holding each kept word, into wb; a word no register holds fails. Returns how many.
int VM_FindKept(const vmModel_t &m, vmKeep_t &keep, vmWriteBack_t *wb);
// Every kept word written back from its register, before a way out.
void VM_WriteBackKept(vmEmitter_t &e, const vmModel_t &m, vmKeep_t &keep);
int VM_OnJump(void *ctx, int target, int adapt, uint8_t (*moves)[2]);
void VM_FindLabels(vmLabels_t &labels, const vmInstruction_t *r, int count, const uint8_t *arrival,
                   const int32_t *procOf);
bool VM_SettleLabels(vmLabels_t &labels, int pass);

// -- instruction selection (vm_x86_select.cpp) ----------------------------------------
struct vmEmitArgs_t {
    vmSlot_t *vm;
    const vmInstruction_t *r;
    int count;
    bool checkData;
    const int32_t *producer;
    const uint8_t *arrival;
    vmLabels_t *labels;
    const int32_t *procOf;
    // Computed accesses whose whole range the loop around them checked
    // before it started; null in a loop's copy that checks each access.
    const uint8_t *inRange;
    // Inside a loop keeping frame words in registers: its stores of them go no further.
    vmKeep_t *keep;
    const vmProcRange_t *ranges;
    // Per OP_ENTER of a procedure that may be emitted in place of a call to
    // it: the end of its instructions; else 0.
    const int32_t *inlineEnd;
    // Per OP_ENTER of such a procedure: its calls to itself inside a copy
    // of it are copies too, one level more.
    const uint8_t *inlineTwice;
    // Per OP_ENTER of such a procedure: it is larger than the small ones, and
    // only its calls to itself are copies.
    const uint8_t *inlineOwn;
    // Per OP_ENTER of such a procedure: it holds loops, and only calls inside
    // loops are copies.
    const uint8_t *inlineLoops;
    // Per instruction: inside a loop of its procedure (a later jump leads back to it or before it).
    const uint8_t *inLoop;
    const uint8_t *loopHead; // per instruction: a later jump leads back to it
    // Per loop head: its record in keeps, or -1.
    const int32_t *keepAt;
    const vmKeep_t *keeps;
    // Per instruction: where the short block starting there ends, when a
    // direct jump to it may be emitted as a copy of the block; else 0.
    const int32_t *tailEnd;
    // Per such block ending in a loop's back edge: where the short block at the loop's head ends,
    // which the copy then takes in place of the back edge; else 0.
    const int32_t *headEnd;
    // Per OP_ENTER: its procedure may read or write the slot under its first value.
    const uint8_t *readsUnder;
    // Per jump into a loop run round by round in its place: its record in unrolls; else -1.
    const int32_t *unrollOf;
    const struct vmUnroll_t *unrolls;
    // Per instruction of such a loop's body: the load from a base that starts there; else -1.
    const int32_t *unrollLoadAt;
    const struct vmUnrollLoad_t *unrollLoads;
};

// Emits instruction k over the model; returns how many of the following
// instructions were folded into it.
int VM_EmitModel(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, const vmProcRange_t &range);
// The load of records [first, load], emitted as one read at [rbx + base + disp] that a check
// before it covered.
void VM_EmitBaseLoad(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int first, int load, int base,
                     int32_t disp);
// The roundss mode of a system call computed in place (0x100 for the square
// root), or -1 for one that goes to the handler.
int VM_InPlaceSyscall(const vmSlot_t *vm, int32_t n);

// -- one compile ------------------------------------------------------------------
// A loop whose computed accesses index through an induction variable, a
// frame word counted up by a step to a bound; each access's range over the
// values it may take is checked once before the loop (the guard). The loop
// runs from the head's test to the back edge, then again, every access
// checked, for a guard that fails.
struct vmLoop_t {
    int head = 0, end = 0;      // the test at the head, the back edge
    int32_t iv = 0;             // frame word of the induction variable
    int64_t ivMin = INT32_MIN;  // least start the accesses allow; INT32_MIN: any
    int32_t bound = -1;         // frame word of the bound, or -1 for a constant one
    int32_t boundMax = 0;       // largest bound that keeps every access in range
    int32_t step = -1;          // frame word of the step, or -1 for a constant one
    int32_t stepMax = 0;        // largest step that cannot wrap the variable
    // Nothing in the loop reads the variable's word but the loads of it:
    // it may live in a register, written back at every jump out (a vmKeep_t).
    bool keepIv = false;
    // The whole body is dst[iv] = src[iv] over words, stepping by 1: the
    // guarded loop runs as one forward string copy (word by word from the
    // lowest, as the loop, overlapping or not). The exit the head leaves for.
    bool copy = false;
    int32_t copyDst = 0, copySrc = 0, constBound = 0;
    int exit = 0;
    bool inclusive = false; // GTI: the body runs up to and with the bound
    // The whole body stores one constant at copyDst + (iv << fillShift), a
    // unit of that size, stepping by 1: one forward string fill. The guard
    // keeps the range below the frame floor, off the loop's own words.
    bool fill = false;
    int fillShift = 0;
    int32_t fillValue = 0;
    // Accesses based on a frame word (a pointer the loop does not change):
    // the guard checks base + (start << shift) >= 0 and base + (last << shift) <= limit.
    struct {
        int32_t word;
        int shift;
        int32_t limit;
    } bases[4] = {};
    int baseCount = 0;
};

// A loop tested at its bottom, entered by a jump to its test right after its variable got a
// constant, whose body runs straight through and leaves the variable to its step: the jump
// becomes the body emitted once per round, the variable a constant in each, then the jump to the
// test, which then fails. Found by VM_FindUnrolledLoops (vm_x86_loops.cpp).
struct vmUnroll_t {
    int body, test;      // the body's first instruction; the test's, after the step
    int32_t word;        // the variable's frame word
    int32_t first, step; // its value before the first round; what each round adds
    int trips;
    // Loads of the body at c + (word << shift) + (variable << s), the word one the body leaves
    // alone: per word and shift (a base), one check before the rounds covers each round's
    // address, and the loads read from the base's register and a displacement. most: the largest
    // c + (variable << s) of the rounds; the register holds word << shift plus most.
    struct {
        int32_t word;
        int shift;
        int32_t most;
    } bases[2];
    int baseCount;
    // Every load of the body reads a known frame word other than the variable's, or from a base
    // whose check also keeps it below the frames: no round reads the variable's word, and the
    // rounds but the last leave out the step's store.
    bool lastStepOnly;
    // With it, a frame word the body stores and reads only whole, as an integer, whose stores
    // the rounds but the last leave in a register (INT32_MIN: none).
    int32_t keptWord;
};
// One of those loads: its first record (CONST c), the load, its base, c and s.
struct vmUnrollLoad_t {
    int first, load, base;
    int32_t c;
    int shift;
};

// Everything the phases of one compile share.
struct vmCompileJob_t {
    vmSlot_t *vm;
    int count;
    std::vector<vmInstruction_t> records;
    vmInstruction_t *r;
    std::vector<int32_t> procOf;
    std::vector<vmProcRange_t> ranges;
    std::vector<uint8_t> arrival;  // places control arrives at other than by falling through
    std::vector<uint8_t> loopHead; // places a later jump leads back to
    std::vector<int32_t> producer; // the instruction that pushed each store's address
    std::vector<int32_t> pos;      // code position of each instruction, and of the end
    int coldStart, coldEnd;        // the out-of-line code
    bool checkData;
    int argWordsMax; // the most argument words any system call passes
    std::vector<uint8_t> keepsFrames; // per OP_ENTER: its procedure writes nothing outside its frame
    std::vector<uint8_t> keepsReturn; // per OP_ENTER: nothing but its frame and its arguments' words
    std::vector<uint8_t> readsUnder;  // per OP_ENTER: see vmEmitArgs_t
    std::vector<int32_t> inlineEnd;   // per OP_ENTER: see vmEmitArgs_t
    std::vector<uint8_t> inlineTwice; // per OP_ENTER: see vmEmitArgs_t
    std::vector<uint8_t> inlineOwn;   // per OP_ENTER: see vmEmitArgs_t
    std::vector<uint8_t> inlineLoops; // per OP_ENTER: see vmEmitArgs_t
    std::vector<uint8_t> inLoop;      // per instruction: see vmEmitArgs_t
    std::vector<int32_t> tailEnd;     // see vmEmitArgs_t
    std::vector<int32_t> headEnd;     // see vmEmitArgs_t
    std::vector<int32_t> jumpTableOf; // per computed jump, its table in jumpTables
    std::vector<vmJumpTable_t> jumpTables;
    int32_t jumpTableSize; // entries in the jump table, the tables of computed jumps included
    vmCodeLayout_t layout;
    // VM_SetLoopProofs, VM_SetInlining, VM_SetTailCopies, VM_SetHeadCopies, VM_SetKeptWords
    bool loopProofs, inlining, tailCopies, headCopies, keepWords;
    vmLabels_t labels;
    std::vector<vmLoop_t> loops;
    std::vector<int32_t> loopAt;   // the loop whose head or back edge an instruction is, or -1
    std::vector<uint8_t> inRange;  // accesses the guard of their loop covers
    std::vector<vmUnroll_t> unrolls;
    std::vector<int32_t> unrollOf; // see vmEmitArgs_t
    std::vector<vmUnrollLoad_t> unrollLoads;
    std::vector<int32_t> unrollLoadAt; // see vmEmitArgs_t
    std::vector<vmKeep_t> keeps;
    std::vector<int32_t> keepAt; // per loop head: its record in keeps, or -1
};

// Loop proofs (vm_x86_loops.cpp).
void VM_FindProvenLoops(vmCompileJob_t &job);
void VM_EmitLoopGuard(vmEmitter_t &e, const vmLoop_t &L);
void VM_EmitLoopString(vmEmitter_t &e, vmModel_t &m, const vmLoop_t &L);
void VM_FindUnrolledLoops(vmCompileJob_t &job);
void VM_FindKeptLoops(vmCompileJob_t &job);
void VM_EmitUnrolled(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, const vmProcRange_t &range);

// In-place copies (vm_x86_inline.cpp).
void VM_FindInlinable(vmCompileJob_t &job);
void VM_FindTailBlocks(vmCompileJob_t &job);
int VM_TailBlockEnd(const vmCompileJob_t &job, int to);
int VM_HeadBlockEnd(const vmCompileJob_t &job, int edge);
// Whether the block ending at end ends in a back edge of a loop the jump at
// k lies inside.
inline bool VM_BackEdgeAround(const vmInstruction_t *r, int k, int end) {
    return (vmOpcodeTraits[r[end].op].flags & VM_OPF_COND) && r[end].operand <= k && k <= end;
}
// Whether the jump at k gets the copy of the block ending at end. A block
// ending in a loop's back edge is copied only into jumps inside that loop:
// from outside, the copy's edge would bring the loop head other registers
// than its own back edges keep its words in.
inline bool VM_TailCopyFits(const vmInstruction_t *r, int k, int end) {
    return !(vmOpcodeTraits[r[end].op].flags & VM_OPF_COND) || r[end].operand > end || VM_BackEdgeAround(r, k, end);
}
void VM_EmitInlinedCall(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int t, int enter,
                        const vmKnowledge_t &atCall);
void VM_EmitTailCopy(vmEmitter_t &e, vmModel_t &m, const vmEmitArgs_t &a, int k, int to);

// The executable mapping and the tables into it (vm_x86_run.cpp); false when it could not be made
// executable.
bool VM_MapCode(vmCompileJob_t &job, const vmEmitter_t &e);
