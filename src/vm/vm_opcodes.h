// The bytecode instruction set: one list drives the engine's tables and the assembler.
#pragma once

// X(name, operand bytes, operand-stack change in bytes, flags: 1 conditional jump, 2 float)
// The order is the opcode numbering of the image format; do not reorder.
#define VM_OPCODE_LIST(X)                                                                                            \
    X(UNDEF, 0, 0, 0)                                                                                                \
    X(IGNORE, 0, 0, 0)                                                                                               \
    X(BREAK, 0, 0, 0)                                                                                                \
    X(ENTER, 4, 0, 0)                                                                                                \
    X(LEAVE, 4, -4, 0)                                                                                               \
    X(CALL, 0, 0, 0)                                                                                                 \
    X(PUSH, 0, 4, 0)                                                                                                 \
    X(POP, 0, -4, 0)                                                                                                 \
    X(CONST, 4, 4, 0)                                                                                                \
    X(LOCAL, 4, 4, 0)                                                                                                \
    X(JUMP, 0, -4, 0)                                                                                                \
    X(EQ, 4, -8, 1)                                                                                                  \
    X(NE, 4, -8, 1)                                                                                                  \
    X(LTI, 4, -8, 1)                                                                                                 \
    X(LEI, 4, -8, 1)                                                                                                 \
    X(GTI, 4, -8, 1)                                                                                                 \
    X(GEI, 4, -8, 1)                                                                                                 \
    X(LTU, 4, -8, 1)                                                                                                 \
    X(LEU, 4, -8, 1)                                                                                                 \
    X(GTU, 4, -8, 1)                                                                                                 \
    X(GEU, 4, -8, 1)                                                                                                 \
    X(EQF, 4, -8, 3)                                                                                                 \
    X(NEF, 4, -8, 3)                                                                                                 \
    X(LTF, 4, -8, 3)                                                                                                 \
    X(LEF, 4, -8, 3)                                                                                                 \
    X(GTF, 4, -8, 3)                                                                                                 \
    X(GEF, 4, -8, 3)                                                                                                 \
    X(LOAD1, 0, 0, 0)                                                                                                \
    X(LOAD2, 0, 0, 0)                                                                                                \
    X(LOAD4, 0, 0, 0)                                                                                                \
    X(STORE1, 0, -8, 0)                                                                                              \
    X(STORE2, 0, -8, 0)                                                                                              \
    X(STORE4, 0, -8, 0)                                                                                              \
    X(ARG, 1, -4, 0)                                                                                                 \
    X(BLOCK_COPY, 4, -8, 0)                                                                                          \
    X(SEX8, 0, 0, 0)                                                                                                 \
    X(SEX16, 0, 0, 0)                                                                                                \
    X(NEGI, 0, 0, 0)                                                                                                 \
    X(ADD, 0, -4, 0)                                                                                                 \
    X(SUB, 0, -4, 0)                                                                                                 \
    X(DIVI, 0, -4, 0)                                                                                                \
    X(DIVU, 0, -4, 0)                                                                                                \
    X(MODI, 0, -4, 0)                                                                                                \
    X(MODU, 0, -4, 0)                                                                                                \
    X(MULI, 0, -4, 0)                                                                                                \
    X(MULU, 0, -4, 0)                                                                                                \
    X(BAND, 0, -4, 0)                                                                                                \
    X(BOR, 0, -4, 0)                                                                                                 \
    X(BXOR, 0, -4, 0)                                                                                                \
    X(BCOM, 0, 0, 0)                                                                                                 \
    X(LSH, 0, -4, 0)                                                                                                 \
    X(RSHI, 0, -4, 0)                                                                                                \
    X(RSHU, 0, -4, 0)                                                                                                \
    X(NEGF, 0, 0, 2)                                                                                                 \
    X(ADDF, 0, -4, 2)                                                                                                \
    X(SUBF, 0, -4, 2)                                                                                                \
    X(DIVF, 0, -4, 2)                                                                                                \
    X(MULF, 0, -4, 2)                                                                                                \
    X(CVIF, 0, 0, 0)                                                                                                 \
    X(CVFI, 0, 0, 2)

// Numbers the instructions by expanding VM_OPCODE_LIST, so an entry's position in the list is its
// opcode: UNDEF is 0, CONST is 8, LOCAL is 9, CVFI is 59. The same list fills vmOpcodeTraits,
// which keeps number and trait row in step. An unscoped int enum lets a raw code byte be compared
// with OP_MAX and used as a table index without a cast. Inserting an entry in the middle would
// renumber those after it and change the meaning of existing images.
enum vmOpcode_t : int {
// Keeps the name and drops the other three columns, which the trait table picks up from the same
// list.
#define VM_OPCODE_ENUM(name, operand, stack, flags) OP_##name,
    // The expansion ends in a comma, so OP_MAX can follow directly and takes the next number, 60,
    // which is also the count of list entries.
    VM_OPCODE_LIST(VM_OPCODE_ENUM)
#undef VM_OPCODE_ENUM
    OP_MAX, // first number an image may not use
    // The interpreter's fused forms, written over the first record of a sequence.
    OP_LOCAL_LOAD4 = OP_MAX,
    // Fused numbers start at OP_MAX, so this one is 61. The decoder refuses a byte of OP_MAX or
    // above, which means an image cannot contain 60 to 63 itself; they can appear in records only
    // after decoding.
    OP_LOCAL_LOAD4_CONST,
    // Number 62. The fused forms have no row in vmOpcodeTraits, so code that looks up traits by
    // opcode must run on records that do not hold them yet.
    OP_LOCAL_LOCAL,
    // Number 63, the highest in use. It still fits the byte that an instruction record keeps its
    // opcode in.
    OP_LOCAL_LOCAL_LOAD4,
};
// Pins the numbering at four points. Adding, removing or moving an entry shifts at least OP_MAX or
// a neighbour's number in most edits, and the build stops here rather than misreading images;
// swapping two entries between the pinned points is not caught.
static_assert(OP_MAX == 60 && OP_CVFI == 59 && OP_ARG == 33 && OP_LOCAL_LOCAL_LOAD4 == 63);

// One row per image opcode, read by the decoder to find the next instruction and by the verifier
// to follow the operand stack without running the code.
struct vmOpcodeTrait_t {
    // The printable name with its OP_ prefix, used in verifier messages.
    const char *name;
    // Bytes that follow the opcode byte: 0, 1 or 4. An instruction takes 1 + operandBytes in the
    // code segment, so CONST takes 5 bytes, ARG 2 and ADD 1.
    int operandBytes;
    // Net change in bytes, with 4 bytes to a value. ADD takes two values and pushes one, giving
    // -4; LOAD4 replaces an address by a value, giving 0. The net figure alone does not tell how
    // many values are taken, which VM_PoppedSlots works out.
    int stack;
    // A combination of the VM_OPF bits below; a float comparison such as LTF has both, which is 3.
    int flags;
};
// The instruction takes two values, compares them and may jump to the instruction number in its
// operand.
constexpr int VM_OPF_COND = 1;
// The inputs are floats. CVFI has the bit because it takes a float; CVIF lacks it because it takes
// an integer, even though its result is a float.
constexpr int VM_OPF_FLOAT = 2;

// Indexed by opcode, and sized by OP_MAX, so an index must be checked against OP_MAX first. Being
// constexpr and inline, it can be used in constant expressions and shared by several source files
// without duplicate definitions.
inline constexpr vmOpcodeTrait_t vmOpcodeTraits[OP_MAX] = {
#define VM_OPCODE_TRAIT(name, operand, stack, flags) {"OP_" #name, operand, stack, flags},
    VM_OPCODE_LIST(VM_OPCODE_TRAIT)
#undef VM_OPCODE_TRAIT
};
