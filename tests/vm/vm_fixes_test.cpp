// Fix-ups for known module builds: an image made to match one build's CRC, count and data length.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

uint32_t CrcTable(int i) {
    uint32_t c = (uint32_t)i;
    for (int k = 0; k < 8; k++)
        c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    return c;
}

// Sets the last four bytes of data so that its CRC-32 becomes target (CRC is linear).
void ForceCrc(std::vector<uint8_t> &data, uint32_t target) {
    size_t n = data.size() - 4;
    uint32_t state = ~VMA_Crc32(data.data(), n);
    uint32_t reg = ~target;
    for (int step = 0; step < 4; step++) {
        int j = 0;
        while ((CrcTable(j) >> 24) != (reg >> 24))
            j++;
        reg = ((reg ^ CrcTable(j)) << 8) | (uint32_t)j;
    }
    uint32_t bytes = reg ^ state;
    for (int i = 0; i < 4; i++)
        data[n + i] = (uint8_t)(bytes >> (8 * i));
}

class Fixes : public VmTest {};

TEST_F(Fixes, UserInterfaceBuildGetsItsDataPatched) {
    // 78585 instructions, 542180 bytes of data + lit + bss, CRC-32 0xCA84F31D.
    std::string src = ".proc main 16\n";
    for (int i = 0; i < 78585 - 5; i++)
        src += "ignore\n";
    src += "const 0\nleave 16\n.endp\n.data\n";
    std::string data(15704, '\0');
    data.replace(15662, 5, "dm_67");
    data.replace(15696, 8, "\"%s.%s\"\n");
    for (size_t i = 0; i < data.size(); i += 4) {
        uint32_t w = (uint8_t)data[i] | (uint8_t)data[i + 1] << 8 | (uint8_t)data[i + 2] << 16 |
                     (uint32_t)(uint8_t)data[i + 3] << 24;
        src += ".word " + std::to_string(w) + "\n";
    }
    src += ".lit\n.byte 0, 0, 0, 0\n.bss\n.space " + std::to_string(542180 - 15704 - 4) + "\n";
    vmaResult_t r;
    ASSERT_TRUE(VMA_Assemble(src, {}, &r)) << r.error;
    ASSERT_EQ(r.code.size(), 78585u);
    ForceCrc(r.image, 0xCA84F31D);
    ASSERT_EQ(VMA_Crc32(r.image.data(), r.image.size()), 0xCA84F31Du);
    WriteImage("ui", r.image);
    vmSlot_t *vm = Create(VM_SLOT_UI);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(std::string((const char *)vm->dataBase + 15662, 5), "dm_??");
    EXPECT_EQ(std::string((const char *)vm->dataBase + 15696, 6), std::string("\"%s\"\n\0", 6));

    // The same image in the game slot is left alone.
    WriteImage("vagame", r.image);
    vmSlot_t *game = Create(VM_SLOT_GAME);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(std::string((const char *)game->dataBase + 15662, 5), "dm_67");
    EXPECT_EQ(game->forceDataMask, 0);
}

// Fills procedures with OP_IGNORE so that chosen instructions land at chosen indexes.
struct layout_t {
    std::string src;
    int next = 0;
    void Line(const std::string &line) {
        src += line + "\n";
        next++;
    }
    void FillTo(int index) {
        while (next < index)
            Line("ignore");
    }
};

TEST_F(Fixes, ClientGameBuildReturnsEarlyAndFlipsAConstant) {
    // 123596 instructions, exact data length 2007536, CRC-32 0x3E93FC1A.
    layout_t l;
    l.Line(".proc main 64");
    l.FillTo(4358);
    l.Line("local 308");
    l.Line("const 0");
    l.Line("store4");
    l.Line("const @f");
    l.Line("call");
    l.Line("pop");
    l.FillTo(110186);
    l.Line("const 0");
    l.Line("leave 64");
    l.src += ".endp\n";
    l.next += 2;
    ASSERT_EQ(l.next, 110190);
    l.Line(".proc f 32");
    l.FillTo(110370);
    l.Line("const 0");
    l.Line("leave 32"); // 110371; .endp adds PUSH 110372 and LEAVE 110373
    l.src += ".endp\n";
    l.next += 2;
    l.Line(".proc g 8");
    l.FillTo(123596 - 4);
    l.Line("const 0");
    l.Line("leave 8");
    l.src += ".endp\n";
    l.src += ".data\n.word 0\n.lit\n.byte 0, 0, 0, 0\n.bss\n.space " + std::to_string(2007536 - 8) + "\n";
    vmaResult_t r;
    ASSERT_TRUE(VMA_Assemble(l.src, {}, &r)) << r.error;
    ASSERT_EQ(r.code.size(), 123596u);
    ForceCrc(r.image, 0x3E93FC1A);
    WriteImage("cgame", r.image);
    vmSlot_t *vm = Create(VM_SLOT_CGAME);
    ASSERT_NE(vm, nullptr);
    const vmInstruction_t *rec = (const vmInstruction_t *)vm->codeBase;
    EXPECT_EQ(rec[4359].operand, 1);
    EXPECT_EQ(rec[110191].op, OP_CONST);
    EXPECT_EQ(rec[110191].operand, 110372);
    EXPECT_EQ(rec[110192].op, OP_JUMP);
    EXPECT_EQ(rec[110193].op, OP_IGNORE);
    // The patched module still runs, interpreted and compiled: f returns at once.
    EXPECT_EQ(VM_Call(vm, 0, 0), 0);
    VM_Free(vm);
    vm = Create(VM_SLOT_CGAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(vm->compiled);
    EXPECT_EQ(VM_Call(vm, 0, 0), 0);
}

} // namespace
