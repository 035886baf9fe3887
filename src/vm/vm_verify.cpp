// Decoding of the code segment and the verifier that proves it well-formed before it runs.
#include "vm/vm_local.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Turns a module's code bytes into fixed-size records, then checks, simplifies and patches them.
// VM_DecodeInstructions comes first and stores the operand-stack depth before each instruction;
// VM_CheckInstructions relies on those depths, marks procedure ends and jump targets, and rewrites
// some sequences; VM_ApplyKnownFixes then relies on those marks. The record array is the shared
// state, changed in place while instruction numbers stay the same, since removed code becomes
// OP_IGNORE runs. Functions that can refuse an image return null on success or a message, which
// may sit in a static buffer that the next failure overwrites.
static char vmDecodeError[256];
// Shared by the verifier and VM_ApplyKnownFixes, so a message must be used before either fails
// again.
static char vmCheckError[256];

// Walks the bytes once, using the trait table for instruction lengths. The caller supplies room
// for instructionCount records. A failure leaves the records before the bad instruction filled in.
const char *VM_DecodeInstructions(const uint8_t *code, int codeLength, int instructionCount,
                                  vmInstruction_t *records) {
    int pos = 0;
    int depth = 0;
    for (int i = 0; i < instructionCount; i++) {
        // Guards the read of the opcode byte itself; the second length check below covers the
        // operand.
        if (pos >= codeLength)
            return "code_pos > code_end";
        int op = code[pos];
        // Must come before the trait lookup, whose table has OP_MAX rows. It also keeps the
        // interpreter's fused opcodes out of images.
        if (op >= OP_MAX) {
            Com_sprintf(vmDecodeError, sizeof(vmDecodeError), "bad opcode %02X at offset %d", op, pos);
            return vmDecodeError;
        }
        const vmOpcodeTrait_t &t = vmOpcodeTraits[op];
        // The instruction may end exactly at codeLength. With codeLength 10, a CONST at offset 5
        // fits (5 + 1 + 4 = 10) and one at offset 6 does not.
        if (pos + 1 + t.operandBytes > codeLength)
            return "code_pos > code_end";
        vmInstruction_t &r = records[i];
        // Clears flags and spare as well, so later passes can add marks with |= and an instruction
        // without an operand reads as 0.
        r = {};
        r.op = (uint8_t)op;
        if (t.operandBytes == 4) {
            const uint8_t *p = code + pos + 1;
            // Assembled byte by byte, little-endian, so neither the host's byte order nor
            // alignment matters. The bytes 2C 01 00 00 give 300.
            r.operand = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        } else if (t.operandBytes == 1) {
            r.operand = code[pos + 1];
        }
        if (t.flags & VM_OPF_FLOAT)
            r.flags |= VMI_FLOAT;
        // Copies the target of a constant jump onto the OP_JUMP record, so that VM_ScanForLocal
        // can follow it without looking at the record before.
        if (op == OP_JUMP && i > 0 && records[i - 1].op == OP_CONST)
            r.operand = records[i - 1].operand;
        // Depth before the instruction executes. For CONST, CONST, ADD from an empty stack the
        // three depths are 0, 4 and 8. The byte can wrap on a bad image; the verifier sums the
        // depth again in an int and refuses that image.
        r.depth = (uint8_t)depth;
        depth += t.stack;
        pos += 1 + t.operandBytes;
    }
    return nullptr;
}

// Gives each record the number of the OP_ENTER that owns it, or -1 outside procedures. The enter
// and the closing leave both belong to the procedure. The end is found by VMI_PROC_END, so the
// verifier must have set that flag first; an early return does not close the procedure.
void VM_MapProcedures(const vmInstruction_t *records, int instructionCount, int32_t *procOf) {
    int open = -1;
    for (int i = 0; i < instructionCount; i++) {
        if (records[i].op == OP_ENTER)
            open = i;
        procOf[i] = open;
        if (records[i].op == OP_LEAVE && (records[i].flags & VMI_PROC_END))
            open = -1;
    }
}

// Stores in each call's spare byte how many argument words may hold data at that point.
void VM_MarkCallArgWords(vmInstruction_t *records, int count) {
    // A procedure's calls share its argument area: each may find words an
    // earlier call's OP_ARGs left there. Code outside procedures gets all.
    int first = 0, words = VM_BYTECODE_SYSCALL_ARGS - 1;
    // Writes the current word count to the calls in [first, end). It captures by reference, so
    // first and words must still describe the previous section when it is called.
    auto mark = [&](int end) {
        for (int i = first; i < end; i++)
            if (records[i].op == OP_CALL)
                records[i].spare = (uint8_t)words;
    };
    for (int k = 0; k < count; k++) {
        if (records[k].op != OP_ENTER)
            continue;
        // Closes the previous section with its own count before first and words are reset for the
        // new one.
        mark(k);
        first = k;
        words = 0;
        // Argument offsets start at 8, so offset 8 gives (8 - 4) / 4 = 1 word and offset 16 gives
        // 3. The largest offset decides, capped so the count stays below VM_BYTECODE_SYSCALL_ARGS.
        for (int i = k + 1; i < count && records[i].op != OP_ENTER; i++)
            if (records[i].op == OP_ARG)
                words = std::max(words, std::min((records[i].operand - 4) / 4, VM_BYTECODE_SYSCALL_ARGS - 1));
    }
    // The last section has no following OP_ENTER to close it.
    mark(count);
}

#define VM_FAIL(...)                                                                                                 \
    do {                                                                                                             \
        Com_sprintf(vmCheckError, sizeof(vmCheckError), __VA_ARGS__);                                               \
        return vmCheckError;                                                                                         \
    } while (0)

static bool VM_IsLoad(int op) { return op == OP_LOAD1 || op == OP_LOAD2 || op == OP_LOAD4; }

// An address pushed by OP_LOCAL or OP_CONST that a store or block copy uses.
static bool VM_BadAddressProducer(const vmInstruction_t &p, bool procOpen, int frame, int exactDataLength) {
    // Offsets below 8 are refused, and inside a procedure so are those more than 255 bytes past
    // the frame size. With a frame of 32, offsets 8 to 287 pass.
    if (p.op == OP_LOCAL)
        return p.operand < 8 || (procOpen && p.operand > frame + 255);
    // A constant address has to lie inside the module's data, so exactDataLength itself is already
    // out.
    if (p.op == OP_CONST)
        return p.operand < 0 || p.operand >= exactDataLength;
    // Other producers yield addresses known only at run time, so there is nothing to refuse here.
    return false;
}

// The first record's operand is the number of records after it to skip, so a run of 4 holds 3, 0,
// 0, 0. Entry in the middle still works, as each remaining record does nothing. Depths and flags
// are left alone, and count must be at least 1.
static void VM_IgnoreRun(vmInstruction_t *records, int first, int count) {
    for (int i = 0; i < count; i++) {
        records[first + i].op = OP_IGNORE;
        records[first + i].operand = 0;
    }
    records[first].operand = count - 1;
}

// Both ends are inclusive. The rewrites leave their first record out of the range, since a jump to
// the start of a pattern still runs the whole replacement.
static bool VM_AnyTarget(const vmInstruction_t *records, int first, int last) {
    for (int i = first; i <= last; i++)
        if (records[i].flags & VMI_JUMP_TARGET)
            return true;
    return false;
}

// Covers the integer conditions. Float ones cannot be inverted this way: with a NaN, both < and >=
// are false.
static int VM_InvertCondition(int op) {
    switch (op) {
    case OP_EQ: return OP_NE;
    case OP_NE: return OP_EQ;
    case OP_LTI: return OP_GEI;
    case OP_GEI: return OP_LTI;
    case OP_LEI: return OP_GTI;
    case OP_GTI: return OP_LEI;
    case OP_LTU: return OP_GEU;
    case OP_GEU: return OP_LTU;
    case OP_LEU: return OP_GTU;
    case OP_GTU: return OP_LEU;
    default: Com_RaiseError(ERROR_DROP, "incorrect condition opcode %i", op);
    }
}

// Scans [from, to) for a read of local x; notes the smallest jump target seen.
static bool VM_ScanForLocal(const vmInstruction_t *records, int from, int to, int x, int *lowestTarget) {
    // Naming x at all counts as a read, even when the record only supplies a store address. That
    // can lose a rewrite but cannot allow a wrong one.
    for (int i = from; i < to; i++) {
        const vmInstruction_t &r = records[i];
        // A block copy may cover x through a neighbouring local's address.
        if ((r.op == OP_LOCAL && r.operand == x) || r.op == OP_BLOCK_COPY)
            return true;
        bool jumps = (vmOpcodeTraits[r.op].flags & VM_OPF_COND) || (r.op == OP_JUMP && r.operand != 0);
        if (jumps && r.operand < *lowestTarget)
            *lowestTarget = r.operand;
    }
    return false;
}

// True when local x is never read again after the pattern at k (8 records).
static bool VM_RewriteDeadTemp(const vmInstruction_t *records, int count, int k, int x) {
    // Stops at the next OP_PUSH and OP_LEAVE pair, the procedure's closing pair.
    int end = k + 8;
    while (end + 1 < count && !(records[end].op == OP_PUSH && records[end + 1].op == OP_LEAVE))
        end++;
    int lowest = count;
    if (VM_ScanForLocal(records, k + 8, end, x, &lowest))
        return false;
    // Backward jumps can lead to reads before the pattern, so the scan is widened downwards until
    // no jump goes lower. With k = 100, a later jump to 60 adds 60 to 99; if that part jumps to
    // 40, it adds 40 to 59. A jump to k itself needs no scan, because the pattern writes x before
    // reading it.
    int scannedFrom = k;
    while (lowest < scannedFrom) {
        int from = lowest;
        lowest = count;
        if (VM_ScanForLocal(records, from, scannedFrom, x, &lowest))
            return false;
        scannedFrom = from;
    }
    return true;
}

// Replaces short sequences without moving a record, so jump targets stay valid. It needs final
// jump-target marks, because a pattern that can be entered in the middle must be left as it is.
// The sequences turned into OP_IGNORE runs have no net effect on operand-stack depth.
static void VM_RewritePass(vmInstruction_t *records, int count, const int32_t *procOf,
                           const int32_t *procClosingPush) {
    for (int k = 0; k < count;) {
        vmInstruction_t *r = records + k;
        int left = count - k;
        // 1. A local stored into itself.
        if (left >= 4 && r[0].op == OP_LOCAL && r[1].op == OP_LOCAL && r[0].operand == r[1].operand &&
            r[2].op == OP_LOAD4 && r[3].op == OP_STORE4 && !VM_AnyTarget(records, k + 1, k + 3)) {
            VM_IgnoreRun(records, k, 4);
            k += 4;
            continue;
        }
        // 2. A call result copied out of a dead temporary: store it straight into y.
        if (left >= 8 && r[0].op == OP_LOCAL && r[1].op == OP_CONST && r[2].op == OP_CALL && r[3].op == OP_STORE4 &&
            (r[4].op == OP_CONST || r[4].op == OP_LOCAL) && r[5].op == OP_LOCAL && r[5].operand == r[0].operand &&
            r[6].op == OP_LOAD4 && r[7].op == OP_STORE4 && !VM_AnyTarget(records, k + 1, k + 7) && procOf[k] >= 0 &&
            !(records[procOf[k]].flags & VMI_COMPUTED_JUMP) &&
            VM_RewriteDeadTemp(records, count, k, r[0].operand)) {
            // The first record now pushes y's address, and the OP_STORE4 at k + 3 writes the
            // result there. That address was already checked for the store at k + 7, so the new
            // pairing needs no second check.
            r[0].op = r[4].op;
            r[0].operand = r[4].operand;
            VM_IgnoreRun(records, k + 4, 4);
            k += 8;
            continue;
        }
        // 3. A jump to the closing OP_PUSH right after an early return.
        if (left >= 3 && r[0].op == OP_LEAVE && !(r[0].flags & VMI_PROC_END) && r[1].op == OP_CONST &&
            r[2].op == OP_JUMP && !VM_AnyTarget(records, k + 1, k + 2) && procOf[k] >= 0 &&
            procClosingPush[procOf[k]] == r[1].operand) {
            // Execution cannot reach these two records: the OP_LEAVE before them returns, and
            // neither is a jump target.
            VM_IgnoreRun(records, k + 1, 2);
            k += 3;
            continue;
        }
        // 4. A condition that only skips a jump: invert it and jump directly.
        if (left >= 3 && r[0].op >= OP_EQ && r[0].op <= OP_GEU && r[0].operand == k + 3 && r[1].op == OP_CONST &&
            r[2].op == OP_JUMP && r[1].operand > k + 2 && !VM_AnyTarget(records, k + 1, k + 2)) {
            // For example, EQ 13 at 10, CONST 40 at 11 and JUMP at 12 become NE 40 at 10 and a run
            // of 2. When the new condition fails, control passes through the run to 13, where EQ
            // used to jump.
            r[0].op = (uint8_t)VM_InvertCondition(r[0].op);
            r[0].operand = r[1].operand;
            VM_IgnoreRun(records, k + 1, 2);
            k += 3;
            continue;
        }
        k++;
    }
}

// Checks run before the rewrites, which assume well-formed records. count must be at least 1,
// since the last record is read. The result is null or the reason for refusal; on refusal, the
// records may already carry some marks.
const char *VM_CheckInstructions(vmInstruction_t *records, int count, const int32_t *jumpTargets,
                                 int numJumpTargets, int exactDataLength) {
    // 1. Depths.
    int d = 0;
    // Follows record order, not control flow. The jump checks below complete it by requiring that
    // a target's stored depth match the depth the jump arrives with. The limit also keeps the
    // producer index within its array.
    for (int k = 0; k < count; k++) {
        d += vmOpcodeTraits[records[k].op].stack;
        if (d < 0)
            VM_FAIL("opStack underflow at %i", k);
        if (d >= VM_MAX_VERIFY_DEPTH)
            VM_FAIL("opStack overflow at %i", k);
    }

    // Procedure map, filled as procedures open: owner and closing OP_PUSH.
    // Heap, not zone: the size follows the image, and zone exhaustion is fatal.
    std::vector<int32_t> procMap((size_t)count * 2);
    // The two maps share one allocation: the first count entries hold owners, the next count hold
    // closing pushes.
    int32_t *procOf = procMap.data();
    int32_t *closingPush = procOf + count;

    // Before the first procedure, control stays before it.
    int firstEnter = count;
    for (int k = 0; k < count; k++)
        if (records[k].op == OP_ENTER) {
            firstEnter = k;
            break;
        }

    // 2. Main pass.
    int producer[VM_MAX_VERIFY_DEPTH / 4];
    // For each operand-stack slot, the record that last filled it in record order, or -1. Slot 0
    // is depth 0 to 4.
    for (int &p : producer)
        p = -1;
    int open = -1; // OP_ENTER of the open procedure
    bool frameSeen = false;
    int n = 0;
    // Range of instruction numbers that jumps may currently target. It is reset when a procedure
    // opens and when it closes.
    int first = 0, last = firstEnter - 1;
    int safeStores = 0, allStores = 0;
    for (int k = 0; k < count; k++) {
        vmInstruction_t &r = records[k];
        const vmOpcodeTrait_t &t = vmOpcodeTraits[r.op];
        int b = r.depth;
        int x = r.operand;
        const vmInstruction_t *prev = k > 0 ? &records[k - 1] : nullptr;
        procOf[k] = open;
        closingPush[k] = -1;
        // An OP_ENTER record's depth field is reused for the greatest depth seen in its procedure,
        // so it must not be read as a depth before the instruction.
        if (open >= 0 && b > records[open].depth)
            records[open].depth = (uint8_t)b;

        if (r.flags & VMI_FLOAT) {
            // Comparisons and two-input arithmetic take two values; NEGF and CVFI take one. For
            // ADDF at depth 8, slots 1 and 0 are looked up and their producers are marked as
            // yielding floats.
            int consumed = (t.flags & VM_OPF_COND) || t.stack == -4 ? 2 : 1;
            for (int i = 1; i <= consumed && b / 4 - i >= 0; i++) {
                int p = producer[b / 4 - i];
                if (p >= 0)
                    records[p].flags |= VMI_FLOAT;
            }
        }

        switch (r.op) {
        case OP_ENTER: {
            // The previous procedure must be closed, and between procedures an OP_LEAVE must come
            // directly before the next OP_ENTER.
            if (open >= 0 || (frameSeen && (!prev || prev->op != OP_LEAVE)))
                VM_FAIL("missing proc end before %i", k);
            if (b != 0)
                VM_FAIL("bad entry opstack %i at %i", b, k);
            // The unsigned cast turns a negative frame size into a large number, so one comparison
            // checks both ends.
            if ((uint32_t)x > 0xFFFF || (x & 3))
                VM_FAIL("bad entry programStack %i at %i", x, k);
            r.flags |= VMI_JUMP_TARGET;
            int end = -1;
            for (int i = k + 1; i + 1 < count; i++)
                if (records[i].op == OP_PUSH && records[i + 1].op == OP_LEAVE) {
                    end = i;
                    break;
                }
            if (end < 0)
                VM_FAIL("missing end proc for %i", k);
            // Marks the leave ahead of time. Early returns lack this flag, which is how later code
            // tells them from the real end.
            records[end + 1].flags |= VMI_PROC_END;
            open = k;
            procOf[k] = k;
            closingPush[k] = end;
            first = k + 1;
            // With OP_ENTER at 10, the closing OP_PUSH at 50 and OP_LEAVE at 51, jumps may reach
            // 11 to 50. The final leave can be reached only through its push.
            last = end;
            n = x;
            frameSeen = true;
            r.depth = 0;
            break;
        }
        case OP_LEAVE:
            // n is the frame size from the procedure's OP_ENTER; a leave with another size would
            // restore the wrong program stack.
            if (x != n)
                VM_FAIL("bad programStack %i at %i", x, k);
            // Exactly one value, the return value, has to be on the operand stack.
            if (b != 4)
                VM_FAIL("bad opStack %i at %i", b, k);
            if ((uint32_t)n > 0xFFFF || (n & 3))
                VM_FAIL("bad return programStack %i at %i", n, k);
            if (prev && prev->op == OP_PUSH) {
                if (open < 0)
                    VM_FAIL("unexpected proc end at %i", k);
                open = -1;
                first = k + 1;
                last = count - 1;
            }
            break;
        case OP_CALL:
            if (b < 4)
                VM_FAIL("bad call opStack at %i", k);
            // A non-negative constant is an instruction number and is checked here. Negative
            // constants and computed call targets are passed over.
            if (prev && prev->op == OP_CONST && prev->operand >= 0) {
                int target = prev->operand;
                if (target >= count)
                    VM_FAIL("call target %i is out of range", target);
                if (records[target].op != OP_ENTER)
                    VM_FAIL("call target %i has bad opcode %s", target, vmOpcodeTraits[records[target].op].name);
                if (target == 0)
                    VM_FAIL("explicit vmMain call inside VM at %i", k);
                records[target].flags |= VMI_JUMP_TARGET;
            }
            break;
        case OP_LOCAL:
            if (open < 0)
                VM_FAIL("missing proc frame for %s %i at %i", "OP_LOCAL", x, k);
            // Checks the offset when a load follows at once. Addresses used by stores and block
            // copies are checked at those instructions.
            if (k + 1 < count && VM_IsLoad(records[k + 1].op) && (x < 8 || x > n + 255))
                VM_FAIL("bad %s address %i at %i", "OP_LOCAL", x, k);
            break;
        case OP_JUMP:
            if (b < 4)
                VM_FAIL("bad jump opStack %i at %i", b, k);
            if (!prev || prev->op != OP_CONST) {
                // The mark goes on the OP_ENTER, so one lookup tells the rewrites and the
                // jump-target fallback that the procedure has a jump whose target is unknown.
                if (open >= 0)
                    records[open].flags |= VMI_COMPUTED_JUMP;
                else
                    r.flags |= VMI_COMPUTED_JUMP;
            } else {
                int target = prev->operand;
                if (target < first || target > last)
                    VM_FAIL("jump target %i at %i is out of range (%i,%i)", target, k - 1, first, last);
                // The jump takes its target off the stack, so it arrives 4 bytes lower than its
                // own depth.
                if (records[target].depth != b - 4)
                    VM_FAIL("jump target %i has bad opStack %i", target, records[target].depth);
                if (records[target].op == OP_ENTER)
                    VM_FAIL("jump target %i has bad opcode %s", target, "OP_ENTER");
                if (target == k - 1)
                    VM_FAIL("self loop at %i", k - 1);
                records[target].flags |= VMI_JUMP_TARGET;
            }
            break;
        case OP_LOAD1:
        case OP_LOAD2:
        case OP_LOAD4:
            if (prev && prev->op == OP_CONST) {
                int size = r.op == OP_LOAD1 ? 1 : r.op == OP_LOAD2 ? 2 : 4;
                // The 64-bit sum cannot overflow for constants near the int limit. For a 4-byte
                // load the last accepted address is exactDataLength - 4.
                if (prev->operand < 0 || (int64_t)prev->operand + size > exactDataLength)
                    VM_FAIL("bad %s address %i at %i", t.name, prev->operand, k - 1);
            }
            break;
        case OP_STORE1:
        case OP_STORE2:
        case OP_STORE4: {
            // The value is on top and the address under it: at depth 8, the address is in slot 0.
            int p = b / 4 - 2 >= 0 ? producer[b / 4 - 2] : -1;
            allStores++;
            if (p >= 0 && (records[p].op == OP_LOCAL || records[p].op == OP_CONST)) {
                if (VM_BadAddressProducer(records[p], open >= 0, n, exactDataLength))
                    VM_FAIL("bad %s address %i at %i", t.name, records[p].operand, p);
                r.flags |= VMI_SAFE_ADDRESS;
                safeStores++;
            }
            break;
        }
        case OP_ARG:
            if (open < 0)
                VM_FAIL("missing proc frame for %s %i at %i", "OP_ARG", x, k);
            // With a frame of 32, the accepted offsets are 8, 12, and so on up to 28, so the
            // 4-byte argument stays inside the frame.
            if (x < 8 || x >= n - 3 || (x & 3))
                VM_FAIL("bad argument address %i at %i", x, k);
            break;
        case OP_BLOCK_COPY: {
            if ((uint32_t)x >= (uint32_t)exactDataLength)
                VM_FAIL("bad count %i for block copy at %i", x, k - 1);
            // The source address is on top and the destination below it. The copy gets its own
            // flag only if both come from a checked OP_LOCAL or OP_CONST.
            int src = b / 4 - 1 >= 0 ? producer[b / 4 - 1] : -1;
            int dst = b / 4 - 2 >= 0 ? producer[b / 4 - 2] : -1;
            bool srcOk = false, dstOk = false;
            if (src >= 0 && (records[src].op == OP_LOCAL || records[src].op == OP_CONST)) {
                if (VM_BadAddressProducer(records[src], open >= 0, n, exactDataLength))
                    VM_FAIL("bad src for block copy at %i", dst);
                records[src].flags |= VMI_SAFE_ADDRESS;
                srcOk = true;
            }
            if (dst >= 0 && (records[dst].op == OP_LOCAL || records[dst].op == OP_CONST)) {
                if (VM_BadAddressProducer(records[dst], open >= 0, n, exactDataLength))
                    VM_FAIL("bad dst for block copy at %i", dst);
                records[dst].flags |= VMI_SAFE_ADDRESS;
                dstOk = true;
            }
            if (srcOk && dstOk)
                r.flags |= VMI_SAFE_ADDRESS;
            break;
        }
        default:
            if (t.flags & VM_OPF_COND) {
                if (b < 8)
                    VM_FAIL("bad jump opStack %i at %i", b, k);
                if (x < first || x > last)
                    VM_FAIL("jump target %i at %i is out of range (%i,%i)", x, k - 1, first, last);
                // A condition takes both operands before jumping, so the target must expect 8
                // bytes less.
                if (records[x].depth != b - 8)
                    VM_FAIL("jump target %i has bad opStack %i", x, records[x].depth);
                records[x].flags |= VMI_JUMP_TARGET;
            }
            break;
        }

        // Records the slot on top after the instruction. A CONST at depth 4 leaves 8 and fills
        // slot 1. Records that push nothing, such as OP_ARG, may also be noted here, which merely
        // makes the slot's origin count as unknown. Stores and conditions (-8) leave the map
        // unchanged.
        int after = b + t.stack;
        if ((t.stack == 0 || t.stack == 4 || t.stack == -4) && after >= 4)
            producer[after / 4 - 1] = k;
    }
    if (allStores)
        Com_DevPrint("%s: safe stores - %i (%i%%)\n", "VM_CheckInstructions", safeStores, safeStores * 100 / allStores);
    if (records[count - 1].op != OP_LEAVE && records[count - 1].op != OP_UNDEF)
        VM_FAIL("missing return instruction at the end of the image");

    // 3. Jump targets from the list, or the fallback.
    bool useList = jumpTargets != nullptr;
    if (useList && numJumpTargets > 0) {
        for (int i = 0; i < numJumpTargets; i++) {
            int idx = jumpTargets[i];
            // The whole list is checked before a target is marked, so a bad list leaves no partial
            // marks. It does not refuse the image but switches to the fallback.
            if (idx < 0 || idx >= count) {
                Com_Print("^3jump target %i set on instruction %i that is out of range [0..%i]\n", i, idx, count - 1);
                useList = false;
                break;
            }
            // OP_ENTER is exempt because its depth field holds the procedure's maximum by now.
            if (records[idx].depth != 0 && records[idx].op != OP_ENTER) {
                Com_Print("^3jump target %i set on instruction %i (%s) with bad opStack %i\n", i, idx,
                          vmOpcodeTraits[records[idx].op].name, records[idx].depth);
                useList = false;
                break;
            }
        }
        if (useList)
            for (int i = 0; i < numJumpTargets; i++)
                records[jumpTargets[i]].flags |= VMI_JUMP_TARGET;
    }
    if (!useList) {
        // Carries the procedure's computed-jump mark from its OP_ENTER to the records after it.
        // Where such a jump exists, records at depth 0 become possible targets.
        bool computed = false;
        for (int k = 0; k < count; k++) {
            vmInstruction_t &r = records[k];
            if (r.op == OP_ENTER) {
                computed = (r.flags & VMI_COMPUTED_JUMP) != 0;
                continue;
            }
            if (r.flags & VMI_COMPUTED_JUMP)
                computed = true;
            if (r.depth != 0)
                r.flags &= (uint8_t)~VMI_JUMP_TARGET;
            else if (computed)
                r.flags |= VMI_JUMP_TARGET;
        }
    }

    // 4. Rewrites.
    VM_RewritePass(records, count, procOf, closingPush);
    return nullptr;
}
#undef VM_FAIL

// -- fix-ups for known module builds ---------------------------------------
// A build is known only by its checksum, instruction count and data length,
// which any image can be made to match, and its records have already passed
// the checks above. So each record patch is checked as it will run before it
// is made: an image whose patch would not pass is refused like any other.

static char vmFixError[256];

#define VM_FIX_FAIL(...)                                                                                             \
    do {                                                                                                             \
        Com_sprintf(vmFixError, sizeof(vmFixError), __VA_ARGS__);                                                   \
        return vmFixError;                                                                                           \
    } while (0)

// Shared by the patches of one image; an empty procOf means the map has not been built yet.
struct vmFixScope_t {
    vmInstruction_t *r;
    int count;
    std::vector<int32_t> procOf; // filled when a patch first needs it
};

static int VM_FixOwner(vmFixScope_t &s, int k) {
    if (s.procOf.empty()) {
        s.procOf.resize((size_t)s.count);
        VM_MapProcedures(s.r, s.count, s.procOf.data());
    }
    return s.procOf[(size_t)k];
}

// The closing OP_PUSH of the procedure opened at enter.
static int VM_ClosingPush(const vmFixScope_t &s, int enter) {
    // Searches for the marked leave, so early returns are passed over, and steps back one record
    // to its push.
    int k = enter + 1;
    while (k < s.count && !(s.r[k].op == OP_LEAVE && (s.r[k].flags & VMI_PROC_END)))
        k++;
    return k - 1;
}

// True when control can be at k only by passing the rewritten run that holds
// it: k lies after the first record of an OP_IGNORE run made by the rewrites.
static bool VM_InsideRewrittenRun(const vmInstruction_t *r, int from, int k) {
    // A run of 4 starting at 20 has operand 3, so 21 to 23 are inside it and 20 and 24 are not.
    for (int i = from; i < k; i++)
        if (r[i].op == OP_IGNORE && r[i].operand > 0 && i + r[i].operand >= k)
            return true;
    return false;
}

// Operand-stack values an instruction takes before it pushes its result.
static int VM_PoppedSlots(int op) {
    switch (vmOpcodeTraits[op].stack) {
    case 4: return 0;
    // Zero change hides two cases: a load or call takes one value and pushes one, while the four
    // opcodes listed touch none.
    case 0: return op == OP_UNDEF || op == OP_IGNORE || op == OP_BREAK || op == OP_ENTER ? 0 : 1;
    // Likewise, POP, ARG, JUMP and LEAVE take one value, but ADD takes two and pushes one.
    case -4: return op == OP_POP || op == OP_ARG || op == OP_JUMP || op == OP_LEAVE ? 1 : 2;
    default: return 2;
    }
}

// Records first .. first + length - 1 become an OP_IGNORE run. It must lie in
// one procedure's body, keep whole the runs the rewrites made, use only values
// it pushed itself and leave the operand stack as it found it: then every
// path through it or into it arrives where the verified depths say, and the
// values under it are the ones the address checks saw.
static const char *VM_FixIgnoreRun(vmFixScope_t &s, int first, int length) {
    vmInstruction_t *r = s.r;
    int end = first + length;
    if (first < 0 || end > s.count)
        return nullptr;
    int proc = VM_FixOwner(s, first);
    // end is exclusive and may equal the closing OP_PUSH, so the OP_ENTER and the closing pair
    // stay untouched.
    if (proc < 0 || proc == first || end > VM_ClosingPush(s, proc))
        VM_FIX_FAIL("run %i-%i is not inside one procedure body", first, end - 1);
    if (VM_InsideRewrittenRun(r, proc + 1, first))
        VM_FIX_FAIL("run %i-%i cuts a rewritten run", first, end - 1);
    int base = r[first].depth;
    int d = base;
    for (int k = first; k < end;) {
        const vmInstruction_t &ins = r[k];
        if (ins.op == OP_IGNORE && ins.operand > 0) {
            if (k + ins.operand >= end)
                VM_FIX_FAIL("run %i-%i cuts a rewritten run", first, end - 1);
            // Rewritten runs stood for code with no net depth change, so d is left as it is while
            // they are skipped whole.
            k += ins.operand + 1;
            continue;
        }
        // LOCAL, LOAD4, ARG from base 0 passes: the load and the argument each take the value the
        // run pushed. A leading ARG would take one from below and is refused.
        if (d - 4 * VM_PoppedSlots(ins.op) < base)
            VM_FIX_FAIL("run %i-%i takes values from below it at %i", first, end - 1, k);
        d += vmOpcodeTraits[ins.op].stack;
        k++;
    }
    if (d != base || r[end].depth != base)
        VM_FIX_FAIL("run %i-%i changes the opStack from %i to %i", first, end - 1, base, d);
    // A jump into the run now falls through to its end, so it has to arrive at the base depth.
    for (int k = first + 1; k < end; k++)
        if ((r[k].flags & VMI_JUMP_TARGET) && r[k].depth != base)
            VM_FIX_FAIL("run %i-%i holds jump target %i with opStack %i", first, end - 1, k, r[k].depth);
    VM_IgnoreRun(r, first, length);
    for (int k = first; k < end; k++)
        r[k].depth = (uint8_t)base;
    return nullptr;
}

// The procedure at enter returns at once: enter + 1 becomes OP_CONST t,
// enter + 2 OP_JUMP to t = leave - 1, enter + 3 OP_IGNORE. The jump is checked
// as the verifier checks one, and the two patched records a jump may reach
// must pass control on at the depth it arrives with.
static const char *VM_FixEarlyReturn(vmFixScope_t &s, int enter, int leave) {
    vmInstruction_t *r = s.r;
    // Returning null here means the records do not match and nothing is patched; it does not
    // refuse the image.
    if (r[enter].op != OP_ENTER || r[leave].op != OP_LEAVE || r[leave].operand != r[enter].operand)
        return nullptr;
    int t = leave - 1;
    // The target must lie beyond the three patched records, or the jump could land in its own
    // replacement.
    if (t <= enter + 3 || t > VM_ClosingPush(s, enter))
        VM_FIX_FAIL("return target %i is not inside procedure %i", t, enter);
    if (r[t].depth != 0)
        VM_FIX_FAIL("return target %i has bad opStack %i", t, r[t].depth);
    if (VM_InsideRewrittenRun(r, enter + 1, t))
        VM_FIX_FAIL("return target %i is inside a rewritten run", t);
    vmInstruction_t &jump = r[enter + 2], &skip = r[enter + 3];
    if ((jump.flags & VMI_JUMP_TARGET) && jump.depth != 4)
        VM_FIX_FAIL("jump target %i has bad opStack %i", enter + 2, jump.depth);
    // Already an OP_IGNORE (a rewritten run's start), it skips as before.
    bool keepSkip = skip.op == OP_IGNORE;
    if (!keepSkip && (skip.flags & VMI_JUMP_TARGET) && skip.depth != r[enter + 4].depth)
        VM_FIX_FAIL("jump target %i has bad opStack %i", enter + 3, skip.depth);
    // Keeps only the jump-target mark; the other flags described the instruction being replaced.
    r[enter + 1] = {t, OP_CONST, 0, (uint8_t)(r[enter + 1].flags & VMI_JUMP_TARGET), 0};
    jump = {t, OP_JUMP, 4, (uint8_t)(jump.flags & VMI_JUMP_TARGET), 0};
    if (!keepSkip)
        skip = {0, OP_IGNORE, skip.depth, (uint8_t)(skip.flags & VMI_JUMP_TARGET), 0};
    r[t].flags |= VMI_JUMP_TARGET;
    return nullptr;
}

// Writes only where the expected bytes are present. The bounds check uses fromLength, so toLength
// must not exceed it; one caller compares 8 bytes and writes 6.
static void VM_PatchBytes(vmSlot_t *vm, int offset, const char *from, int fromLength, const char *to, int toLength) {
    if (offset + fromLength > vm->exactDataLength)
        return;
    if (memcmp(vm->dataBase + offset, from, (size_t)fromLength) == 0)
        memcpy(vm->dataBase + offset, to, (size_t)toLength);
}

// A constant 0 that the verifier accepted stays acceptable as 1: it cannot
// precede a call or a jump (both refuse 0 inside a procedure), and as an
// address it stays far inside this build's data.
static void VM_CgameCommonFix(vmInstruction_t *r) {
    // Reads fixed record numbers, so the caller must have matched the build's instruction count
    // first.
    if (r[4358].op == OP_LOCAL && r[4358].operand == 308 && r[4359].op == OP_CONST && r[4359].operand == 0)
        r[4359].operand = 1;
}

// Slot, checksum, instruction count and data length must all match before a row applies. Null
// means that no patch was refused, which includes the case where no row matched.
static const char *VM_ApplyRowFixes(vmSlot_t *vm, vmFixScope_t &s) {
    vmInstruction_t *r = s.r;
    int count = vm->instructionCount;
    uint32_t crc = vm->crc32;
    int exact = vm->exactDataLength;
    const char *err = nullptr;
    if (vm->index == VM_SLOT_CGAME) {
        if (crc == 0x3E93FC1A && count == 123596 && exact == 2007536) {
            // Here the return target is 110373 - 1 = 110372, and records 110191 to 110193 are
            // replaced.
            if (!(err = VM_FixEarlyReturn(s, 110190, 110373)))
                VM_CgameCommonFix(r);
        } else if (crc == 0xF0F1AE90 && count == 123552 && exact == 2007520) {
            if (!(err = VM_FixEarlyReturn(s, 110177, 110360)))
                VM_CgameCommonFix(r);
        } else if (crc == 0x051D4668 && count == 267812 && exact == 38064376) {
            if (r[235].operand == 70943)
                err = VM_FixIgnoreRun(s, 235, 8);
        }
    } else if (vm->index == VM_SLOT_GAME) {
        if (crc == 0x5AAE0ACC && count == 251521 && exact == 1872720)
            vm->forceDataMask = 1;
    } else if (vm->index == VM_SLOT_UI) {
        if (crc == 0xCA84F31D && count == 78585 && exact == 542180) {
            VM_PatchBytes(vm, 15662, "\x64\x6D\x5F\x36\x37", 5, "\x64\x6D\x5F\x3F\x3F", 5);
            VM_PatchBytes(vm, 15696, "\x22\x25\x73\x2E\x25\x73\x22\x0A", 8, "\x22\x25\x73\x22\x0A\x00", 6);
        } else if (crc == 0x6E51985F && count == 125942 && exact == 1334788) {
            if (r[60150].op == OP_LOCAL && r[60150].operand == 28 && r[60151].op == OP_LOAD4 &&
                r[60152].op == OP_ARG && r[60153].operand == 124325) {
                if (!(err = VM_FixIgnoreRun(s, 60150, 6)))
                    err = VM_FixIgnoreRun(s, 60438, 6);
            }
        }
    }
    return err;
}

// Must run after VM_CheckInstructions, because the patches look for the procedure-end marks and
// rewritten runs it leaves behind.
const char *VM_ApplyKnownFixes(vmSlot_t *vm, vmInstruction_t *records) {
    vm->forceDataMask = 0;
    vmFixScope_t s = {records, vm->instructionCount, {}};
    const char *err = VM_ApplyRowFixes(vm, s);
    if (!err)
        return nullptr;
    // err may point into vmFixError, which is why that buffer is separate: formatting vmCheckError
    // from itself would overlap source and destination.
    Com_sprintf(vmCheckError, sizeof(vmCheckError), "fix-up for known build %08X does not verify: %s",
                (unsigned)vm->crc32, err);
    return vmCheckError;
}
#undef VM_FIX_FAIL
