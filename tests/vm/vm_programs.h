// Test programs shared by the interpreter tests and the interpreter-versus-compiler comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vmtest {

// Gives the bits of a float as the 32-bit word a program returns, so float results compare exactly
// as integers: F(1.0f) is 0x3F800000. Copying the bytes avoids both a value conversion and reading
// a float through an integer pointer.
inline int32_t F(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// vmMain with a 32-byte frame: the command is at local 40, the arguments at 44, 48, 52.
inline std::string Main(const std::string &body, const std::string &extra = "") {
    // The body leaves its result on the operand stack for the closing leave to return; a body may
    // also return early with its own leave 32. The command sits 8 bytes above the 32-byte frame,
    // so another frame size moves it and the arguments. The extra text follows .endp and can hold
    // data sections or further procedures.
    return ".proc main 32\n" + body + "\nleave 32\n.endp\n" + extra;
}

// The steps of the halving and tripling sequences from 1 to the word at local n: the two ways of
// each step join in a block that runs through the inner loop's test, the label its entry jumps to,
// into the loop's back edge.
inline std::string HalveTriple(int n) {
    // Local 8 counts the starting numbers, local 12 holds the current value and local 16 the total
    // of steps. The parameter is a frame offset, not the limit itself: 44 makes vmMain's first
    // argument the limit. Both loops are entered at their test, so a limit of 0 returns 0 and a
    // start of 1 takes no steps. A limit of 3 gives 0 + 1 + 7 = 8. The total is left on the stack
    // for Main's leave to return.
    return "local 16\nconst 0\nstore4\nlocal 8\nconst 1\nstore4\nconst @cit\njump\n"
           "ci:\nlocal 12\nlocal 8\nload4\nstore4\nconst @cxt\njump\n"
           "cx:\nlocal 12\nload4\nconst 2\nmodu\nconst 0\nne @codd\n"
           "local 12\nlocal 12\nload4\nconst 2\ndivu\nstore4\nconst @cnext\njump\n"
           "codd:\nlocal 12\nconst 3\nlocal 12\nload4\nmulu\nconst 1\nadd\nstore4\n"
           "cnext:\nlocal 16\nlocal 16\nload4\nconst 1\nadd\nstore4\n"
           "cxt:\nlocal 12\nload4\nconst 1\nne @cx\n"
           "local 8\nlocal 8\nload4\nconst 1\nadd\nstore4\n"
           "cit:\nlocal 8\nload4\nlocal " + std::to_string(n) + "\nload4\nleu @ci\nlocal 16\nload4";
}

// One program and the word it must return. The body is written for Main's frame, and extra is the
// text that follows the procedure.
struct opCase_t {
    const char *what;
    std::string body;
    int32_t expected;
    std::string extra = "";
    // The body finds this at local 44; the masking cases use it to bring in an address that is not
    // a constant in the program.
    int a0 = 0;
};

// The masking cases need word at the start of the data: 0x7FF00004 masks down to 4 and must find
// the second word, 0x55667788. Words are little-endian, so a load at word+2 takes the bytes 22 11
// 88 77 and gives 0x77881122. The narrow stores into buf expect its untouched bytes to be zero.
inline const std::string kData = ".data\nword: .word 0x11223344, 0x55667788\n.lit\nbytes: .byte 1, 2, 3, 4, 5, 6, 7, 8\n"
                          ".bss\nbuf: .space 64\n";

// The expected values also fix results that C leaves undefined: division by zero gives 0, modulo
// by zero gives the dividend, INT32_MIN / -1 stays INT32_MIN, and a NaN or a float out of range
// converts to INT32_MIN. Shift counts use their low five bits, so a shift by 32 changes nothing.
inline const std::vector<opCase_t> &OpcodePrograms() {
    static const std::vector<opCase_t> cases = {
        {"const", "const 5", 5},
        {"add", "const 2\nconst 3\nadd", 5},
        {"sub", "const 2\nconst 3\nsub", -1},
        {"muli", "const -3\nconst 4\nmuli", -12},
        {"mulu wraps", "const 0x10000\nconst 0x10001\nmulu", 0x10000},
        {"divi truncates", "const -7\nconst 2\ndivi", -3},
        {"divu", "const 0xFFFFFFFE\nconst 2\ndivu", 0x7FFFFFFF},
        {"modi", "const -7\nconst 2\nmodi", -1},
        {"modu", "const 7\nconst 3\nmodu", 1},
        {"divi by zero", "const 9\nconst 0\ndivi", 0},
        {"modi by zero", "const 9\nconst 0\nmodi", 9},
        {"divu by zero", "const 9\nconst 0\ndivu", 0},
        {"divi overflow", "const 0x80000000\nconst -1\ndivi", INT32_MIN},
        {"modi overflow", "const 0x80000000\nconst -1\nmodi", 0},
        {"band", "const 0xF0F0\nconst 0xFF00\nband", 0xF000},
        {"bor", "const 0xF0F0\nconst 0xFF00\nbor", 0xFFF0},
        {"bxor", "const 0xF0F0\nconst 0xFF00\nbxor", 0x0FF0},
        {"bcom", "const 0\nbcom", -1},
        {"lsh 31", "const 1\nconst 31\nlsh", INT32_MIN},
        {"lsh 32 masks to 0", "const 1\nconst 32\nlsh", 1},
        {"rshi", "const -8\nconst 1\nrshi", -4},
        {"rshu", "const 0x80000000\nconst 31\nrshu", 1},
        {"negi", "const 5\nnegi", -5},
        {"negi min", "const 0x80000000\nnegi", INT32_MIN},
        {"sex8", "const 0x180\nsex8", -128},
        {"sex16", "const 0x18000\nsex16", -32768},
        {"addf", "const 1.5f\nconst 2.25f\naddf", F(3.75f)},
        {"subf", "const 1.5f\nconst 2.25f\nsubf", F(-0.75f)},
        {"mulf", "const 1.5f\nconst -2f\nmulf", F(-3.0f)},
        {"divf", "const 1f\nconst 4f\ndivf", F(0.25f)},
        {"negf", "const 2f\nnegf", F(-2.0f)},
        {"negf of zero flips the sign", "const 0\nnegf", INT32_MIN},
        {"cvif", "const -3\ncvif", F(-3.0f)},
        {"cvfi truncates", "const -3.75f\ncvfi", -3},
        {"cvfi nan", "const nan\ncvfi", INT32_MIN},
        {"cvfi huge", "const 3e9f\ncvfi", INT32_MIN},
        {"load1", "const @word\nload1", 0x44, kData},
        {"load2", "const @word\nload2", 0x3344, kData},
        {"load4", "const @word\nload4", 0x11223344, kData},
        {"load4 unaligned", "const @word+2\nload4", 0x77881122, kData},
        {"load4 lit", "const @bytes\nload4", 0x04030201, kData},
        {"load4 masks the address", "local 44\nload4\nload4", 0x55667788, kData, 0x7FF00004},
        {"store4 masks the address", "local 44\nload4\nconst 5\nstore4\nconst @word\nload4", 5, kData, 0x40000},
        {"store1", "const @buf\nconst 0x1FF\nstore1\nconst @buf\nload4", 0xFF, kData},
        {"store2", "const @buf\nconst 0x12345\nstore2\nconst @buf\nload4", 0x2345, kData},
        {"store4", "const @buf\nconst -2\nstore4\nconst @buf\nload4", -2, kData},
        {"block copy", "const @buf\nconst @bytes\nblock_copy 8\nconst @buf+4\nload4", 0x08070605, kData},
        {"push pop", "const 7\npush\npop", 7},
        {"pop", "const 1\nconst 2\npop", 1},
        {"break and ignore", "break\nignore\nconst 3", 3},
        {"jump", "const @over\njump\nconst 1\nleave 32\nover:\nconst 2", 2},
        {"locals", "local 8\nconst 41\nstore4\nlocal 8\nload4\nconst 1\nadd", 42},
        {"local local", "local 8\nlocal 12\nconst 9\nstore4\nlocal 12\nload4\nstore4\nlocal 8\nload4", 9},
        {"local local load4", "local 12\nconst 6\nstore4\nlocal 8\nlocal 12\nload4\nstore4\nlocal 8\nload4", 6},
        {"arguments of vmMain", "local 44\nload4\nlocal 48\nload4\nsub", 0},
    };
    return cases;
}

// Each fib call keeps its first result on the operand stack while the second call runs, so a call
// must preserve what its caller has stacked. The argument stored at 8 in the caller is read above
// the callee's 16-byte frame, at 24. Values below 2 return themselves; an argument of 10 gives 55.
inline const char *kFib = R"(
.proc main 32
  local 44
  load4
  arg 8
  .call fib
  leave 32
.endp
.proc fib 16
  local 24        ; n
  load4
  const 2
  gei @recurse
  local 24
  load4
  leave 16
recurse:
  local 24
  load4
  const 1
  sub
  arg 8
  .call fib
  local 24
  load4
  const 2
  sub
  arg 8
  .call fib
  add
  leave 16
.endp
)";

} // namespace vmtest
