// Assembler: output decodes back to the assembled list; strict mode keeps the verifier's rules.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// A ';' inside a string is text, also after an escaped quote; one after the string starts a comment.
TEST(Assembler, AStringKeepsEscapedQuotesAndSemicolons) {
    // Past the C++ escapes the assembler sees "a\" ; b;c\\" and then a comment that holds a quote
    // of its own, so taking the last quote on the line as the string's end would give a wrong
    // length.
    const char *src = ".proc main 16\n  const 0\n  leave 16\n.endp\n.lit\n"
                      "s: .string \"a\\\" ; b;c\\\\\" ; a comment \"\n";
    vmaResult_t r;
    ASSERT_TRUE(VMA_Assemble(src, {}, &r)) << r.error;
    // Nine characters, each escape pair counting as one, and the zero byte.
    EXPECT_EQ(r.litLength, 10); // a" ; b;c\ and its terminator
}

TEST(Assembler, OutputDecodesToTheAssembledList) {
    // Strict mode wants one value left at leave: load4 gives one, store4 uses up its own two, the
    // syscall result and 2.5f make three, and the two adds bring that back to one.
    const char *src = R"(
.proc main 16
  const @w
  load4
  local 8
  const -3
  store4
  const 1
  arg 8
  .syscall 4
  const 2.5f
  cvfi
  add
  add
  leave 16
.endp
.data
w: .word 7, @main
.lit
s: .string "hi"
.bss
b: .space 9
)";
    for (int version : {1, 2}) {
        vmaOptions_t opt;
        opt.version = version;
        vmaResult_t r;
        ASSERT_TRUE(VMA_Assemble(src, opt, &r)) << r.error;
        EXPECT_EQ(VMA_HeaderField(r.image, 0), version == 1 ? VM_MAGIC_VER1 : VM_MAGIC_VER2);
        int count = VMA_HeaderField(r.image, 1);
        // Stops the test on a mismatch, since the loop below indexes r.code up to count.
        ASSERT_EQ(count, (int)r.code.size());
        std::vector<vmInstruction_t> records((size_t)count + 8);
        int codeOffset = VMA_HeaderField(r.image, 2);
        ASSERT_EQ(VM_DecodeInstructions(r.image.data() + codeOffset, VMA_HeaderField(r.image, 3), count,
                                        records.data()),
                  nullptr);
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(records[i].op, r.code[i].op) << i;
            if (records[i].op != OP_JUMP) {
                EXPECT_EQ(records[i].operand, r.code[i].operand) << i;
            }
        }
        // Two 4-byte words of data, then "hi" with its terminator, then 9 bytes of bss, none of
        // them padded.
        EXPECT_EQ(VMA_HeaderField(r.image, 5), 8);
        EXPECT_EQ(VMA_HeaderField(r.image, 6), 3);
        EXPECT_EQ(VMA_HeaderField(r.image, 7), 9);
        EXPECT_EQ(r.code[1].operand, 0);          // @w
        EXPECT_EQ(r.jumpTargets, std::vector<int32_t>{0}); // @main named in data
        // Addresses are hexadecimal and run on through the segments: s follows 8 data bytes, and b
        // sits at 8 + 3 = 11, printed as b.
        EXPECT_EQ(r.map, "0 0 main\n1 b b\n1 8 s\n1 0 w\n");
        // Version 1 keeps its jump targets outside the image, in r.jts, whose first word is the
        // CRC-32 of the whole image; any later change to the image breaks the match.
        if (version == 1) {
            ASSERT_EQ(r.jts.size(), 12u);
            EXPECT_EQ((uint32_t)VMA_HeaderField(r.jts, 0), Com_CRC32Buffer(r.image.data(), r.image.size()));
        } else {
            EXPECT_EQ(VMA_HeaderField(r.image, 8), 4);
        }
    }
}

TEST(Assembler, StrictModeRefusals) {
    struct {
        const char *src, *error;
    } cases[] = {
        {"pop", "operand stack underflow"},
        {"local 8", "OP_LOCAL outside a procedure"},
        {".proc a 8\n.proc b 8", ".proc inside a procedure"},
        {".proc a 6", "bad frame size"},
        {".proc a 8\nconst 1", "missing .endp"},
        {".proc a 8\nconst 1\nconst 1\nleave 8", "OP_LEAVE needs exactly"},
        {"const @nowhere", "undefined label 'nowhere'"},
        {"frob 1", "unknown mnemonic 'frob'"},
        {"add 1", "OP_ADD takes no operand"},
        {".raw 1", ".raw needs raw mode"},
        {".data\nconst 1", "instruction outside .code"},
        {"arg 300", "OP_ARG operand out of range"},
    };
    for (auto &c : cases) {
        vmaResult_t r;
        EXPECT_FALSE(VMA_Assemble(c.src, {}, &r)) << c.src;
        // A substring match, so the assembler may put other text around the message.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.src << ": " << r.error;
    }
}

} // namespace
