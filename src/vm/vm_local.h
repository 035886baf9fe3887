// Private records of the virtual machine: instruction records, image header, internal steps.
#pragma once

#include "common/common.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_public.h"

#include <cstddef>
#include <pthread.h>

// One decoded instruction.
//   +--------+--------+-------+-------+-------+
//   | operand (s32)   | op u8 | depth | flags | spare |
//   +--------+--------+-------+-------+-------+
struct vmInstruction_t {
    int32_t operand; // 4-byte operand, or the zero-extended byte of OP_ARG
    uint8_t op;
    uint8_t depth; // operand-stack bytes before; on OP_ENTER the procedure's maximum
    uint8_t flags;
    uint8_t spare; // OP_CALL: argument words of a system call
};
static_assert(sizeof(vmInstruction_t) == 8 && offsetof(vmInstruction_t, op) == 4);

enum : uint8_t {
    VMI_JUMP_TARGET = 0x01,
    VMI_COMPUTED_JUMP = 0x02,
    VMI_SAFE_ADDRESS = 0x04,
    VMI_PROC_END = 0x08,
    VMI_FLOAT = 0x10,
    VMI_SHORT_JUMP = 0x20,
    // A call whose result the compiler returns directly, not through the frame word it went
    // through: the callee's operand stack still starts a slot above it, where the interpreter's
    // does; on the record in place of the word's store, the word (the operand) still gets it.
    VMI_RAISED_CALL = 0x40,
};

constexpr int32_t VM_MAGIC_VER1 = 0x12721444;
constexpr int32_t VM_MAGIC_VER2 = 0x12721445;

struct vmImageHeader_t {
    int32_t vmMagic;
    int32_t instructionCount;
    int32_t codeOffset;
    int32_t codeLength;
    int32_t dataOffset;
    int32_t dataLength;
    int32_t litLength;
    int32_t bssLength;
    int32_t jtrgLength; // version 2 only
};
static_assert(sizeof(vmImageHeader_t) == 36 && offsetof(vmImageHeader_t, jtrgLength) == 32);

constexpr int VM_MAX_VERIFY_DEPTH = 120; // operand-stack bytes a verified image may use

// -- image (vm_image.cpp) --
uint8_t *VM_LoadVVM(vmSlot_t *vm, bool firstLoad);
int VM_LoadJTS(const char *name, uint32_t crc, int32_t *buffer, int pakIndex);
// Segment size for an exact data length, or 0 when it is too large.
uint32_t VM_SegmentSize(int64_t exactDataLength);

// -- decoding and verification (vm_verify.cpp) --
const char *VM_DecodeInstructions(const uint8_t *code, int codeLength, int instructionCount, vmInstruction_t *records);
const char *VM_CheckInstructions(vmInstruction_t *records, int instructionCount, const int32_t *jumpTargets,
                                 int numJumpTargets, int exactDataLength);
// Patches the known builds' records or data; returns null, or an error text
// when a record patch would not pass verification as it then stands.
const char *VM_ApplyKnownFixes(vmSlot_t *vm, vmInstruction_t *records);
// Sets the spare byte of each OP_CALL to the argument words its system calls
// hand the handler: as many as the largest OP_ARG of its procedure stores.
void VM_MarkCallArgWords(vmInstruction_t *records, int count);
// Fills procOf: the OP_ENTER index owning each record, -1 outside procedures.
void VM_MapProcedures(const vmInstruction_t *records, int instructionCount, int32_t *procOf);

// -- interpreter (vm_interp.cpp) --
bool VM_PrepareInterpreter2(vmSlot_t *vm, const uint8_t *image);
int32_t VM_RunInterpreter(vmSlot_t *vm, int count, const int32_t *words);

// -- compiler (vm_x86*.cpp, indexed in vm_x86.h) --
bool VM_Compile(vmSlot_t *vm, const uint8_t *image);
int32_t VM_CallCompiled(vmSlot_t *vm, int count, const int32_t *words);
// Prints the machine code of the procedure holding instruction index, or of
// every procedure for -1; false when the compiled records were not kept.
bool VM_DumpCompiled(const vmSlot_t *vm, int index);
void VM_CompileStats_f();
void VM_VmDump_f();
// Whether a loop whose accesses index through a counted variable checks
// their whole range once before it starts (the default), instead of each
// access; and how many loops were compiled so since start-up.
void VM_SetLoopProofs(bool on);
int VM_ProvenLoopCount();
// Where the compiler pads generated code. Processors with a decoded-branch
// erratum get every branch kept inside a 32-byte block and loop heads on 16
// bytes; on the others (AMD's, as measured) that padding costs more than it saves, and loop heads
// start whole 64-byte lines, so a loop runs at one speed wherever the code
// before it ends. VMLAYOUT_HOST (the default) picks by the processor found
// at start; the other two force one layout, for tests and benchmarks.
enum vmCodeLayout_t : int { VMLAYOUT_HOST = 0, VMLAYOUT_BRANCH_BLOCKS, VMLAYOUT_LOOP_LINES };
void VM_SetCodeLayout(vmCodeLayout_t layout);
// The layout the next module compiles with: never VMLAYOUT_HOST.
vmCodeLayout_t VM_CodeLayout();
// Whether calls to small procedures are compiled as the procedure emitted in
// place (the default), and how many were since start-up.
void VM_SetInlining(bool on);
int VM_InlinedCallCount();
// Whether a direct jump to a short block is compiled as a copy of that block
// (the default), and how many such jumps were since start-up.
void VM_SetTailCopies(bool on);
int VM_TailCopyCount();
// Whether such a copy of a block ending in a loop's back edge takes the block at the loop's head in
// place of the edge (the default, with the copies), and how many copies did since start-up.
void VM_SetHeadCopies(bool on);
int VM_HeadCopyCount();
// Loops run round by round in place of the jump into them (with the loop proofs), since start-up.
int VM_UnrolledLoopCount();
// Whether loops keep the frame words they store in registers, their stores left to the loops'
// ways out (the default, with the loop proofs; off, only a proven loop's variable is kept); and
// how many words were kept so since start-up.
void VM_SetKeptWords(bool on);
int VM_KeptWordCount();

// The handler's arguments for a system call from the interpreter: the number at frame, then argWords
// words after it, sign-extended; the rest 0 (compiled code builds the same in its stub).
int64_t VM_BytecodeSyscall(vmSlot_t *vm, const uint8_t *frame, int argWords);

// -- watchdog (vm_watch.cpp) --
// What the main thread tells the watchdog's thread, and its answer. Generated code reads and writes it in
// place (vm_x86_emit.cpp), so the layout is fixed. Each word has one writer; the main thread's counts are plain
// increments that the watchdog reads atomically.
// The crossings are two words, not one: a system call's increment on the way in and the one on the way back
// would otherwise chain through memory from call to call.
struct vmWatchWords_t {
    uint32_t entered;   // +1 as module code enters the engine (a system call, a native module)
    uint8_t stopRaised; // by the watchdog; whoever takes it (an atomic exchange) asks VM_StopIfDue
    uint8_t spare[3];
    int64_t poll;       // the interpreter looks at each step while it is not negative: a step limit, a stop
    uint32_t left;      // +1 as it comes back: the engine runs while the two differ
    uint32_t spare2;
};
static_assert(offsetof(vmWatchWords_t, entered) == 0 && offsetof(vmWatchWords_t, stopRaised) == 4 &&
              offsetof(vmWatchWords_t, poll) == 8 && offsetof(vmWatchWords_t, left) == 16 &&
              sizeof(vmWatchWords_t) == 24);
extern vmWatchWords_t vmWatchWords;
inline void VM_EnterEngine() { __atomic_store_n(&vmWatchWords.entered, vmWatchWords.entered + 1, __ATOMIC_RELAXED); }
inline void VM_LeaveEngine() { __atomic_store_n(&vmWatchWords.left, vmWatchWords.left + 1, __ATOMIC_RELAXED); }
inline bool VM_InEngine() { return vmWatchWords.entered != vmWatchWords.left; }
// Crosses where the engine's state is not the one wanted.
inline void VM_SetInEngine(bool in) {
    if (in && !VM_InEngine())
        VM_EnterEngine();
    else if (!in && VM_InEngine())
        VM_LeaveEngine();
}
// From the watchdog's signal handler: when pc is in a compiled module's code, makes it call the stop stub
// there (vm_x86_run.cpp).
bool VM_RedirectToStop(uintptr_t *pc, uintptr_t *sp);
void VM_RegisterWatchdog();
bool VM_StopChecksWanted();
// A module's life begins (VM_Create): its first second is its start.
void VM_WatchModuleStarted(int slot);
// How the watchdog's thread is started; tests make it fail.
extern int (*vmWatchStartThread)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
// Around each VM_Call: which call is under way, and whether module code or the engine runs.
struct vmWatchScope_t {
    explicit vmWatchScope_t(const vmSlot_t *vm);
    ~vmWatchScope_t();
    vmWatchScope_t(const vmWatchScope_t &) = delete;
    vmWatchScope_t &operator=(const vmWatchScope_t &) = delete;
    bool inEngine; // whether the engine ran as the call began
};
// After a stop was taken: the drop error naming the module when the stop is for the call under way (the
// module is marked stopped); otherwise nothing.
void VM_StopIfDue(vmSlot_t *vm);
