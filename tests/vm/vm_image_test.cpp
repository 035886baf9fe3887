// Image loading: every refusal message, data-segment sizing, jump-target files and restarts.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// Smallest useful image: 8 data bytes and a single lit byte, so a header test can upset one
// segment at a time and everything else still fits.
const char *kSmall = ".proc main 16\nconst 1\nleave 16\n.endp\n.data\nw: .word 1, 2\n.lit\n.byte 9\n";

// Both helpers feed the loader tests. Refusal writes, loads and captures the printed text in one
// step, while Assemble hands back the image bytes without touching the disk, so a test can damage
// them first.
class Image : public VmTest {
  protected:
    // Creates the game module from raw bytes and returns what was printed.
    std::string Refusal(const std::vector<uint8_t> &image, vmSlot_t **out = nullptr) {
        // Each call overwrites the same game image, so the loader judges just these bytes and not
        // those of the case before.
        WriteImage("vagame", image);
        capture_t cap;
        cap.Start();
        vmSlot_t *vm = Create(VM_SLOT_GAME);
        std::string text = cap.Stop();
        // Null here means the loader refused the image. The pointer is handed out even then, so
        // callers can tell refusal from a mere warning.
        if (out)
            *out = vm;
        return text;
    }
    std::vector<uint8_t> Assemble(const std::string &src, int version = 2) {
        vmaOptions_t opt;
        opt.version = version;
        vmaResult_t r;
        EXPECT_TRUE(VMA_Assemble(src, opt, &r)) << r.error;
        return r.image;
    }
};

// Each case spoils one property of an otherwise valid image. The version 1 header takes 32 bytes
// and the version 2 header 36, which is why 31 and 34 bytes are the truncated sizes.
TEST_F(Image, EveryHeaderRefusal) {
    std::vector<uint8_t> v1 = Assemble(kSmall, 1), v2 = Assemble(kSmall, 2);
    // Read from the assembled image rather than written as a number, so the limits built on it
    // (code + 1, 36 + code + 1) stay just past the valid range if the assembler's output changes.
    int code = VMA_HeaderField(v2, 3);
    struct {
        const char *what;
        std::vector<uint8_t> image;
        std::string message;
    } cases[] = {
        {"31 bytes", std::vector<uint8_t>(v1.begin(), v1.begin() + 31), "truncated image header (31 bytes long)"},
        {"34-byte version 2", std::vector<uint8_t>(v2.begin(), v2.begin() + 34), "truncated image header (34 bytes long)"},
        {"magic", v1, "bad file magic 12345678"},
        {"code offset", v1, "bad code segment offset 9999"},
        {"negative code offset", v1, "bad code segment offset -4"},
        {"code length", v1, "bad code segment length 0"},
        {"code past the end", v1, "bad code segment length 100000"},
        {"data offset", v2, "bad data segment offset " + std::to_string(36 + code + 1)},
        {"data length", v2, "bad data segment length 5000"},
        {"lit v1", v1, "bad lit segment length 1"},
        {"lit v2", v2, "bad lit/jtrg segment length"},
        {"instruction count above code length", v2, "bad instruction count " + std::to_string(code + 1)},
        {"no instructions", v2, "bad instruction count 0"},
        {"negative bss", v2, "bad bss segment length -1"},
        {"huge bss", v2, "VM_LoadVVM: data segment is too large"},
    };
    // The edits address the table by position, so inserting or reordering a case means renumbering
    // them. The first two cases need none, being cut short already.
    VMA_SetHeaderField(cases[2].image, 0, 0x12345678);
    VMA_SetHeaderField(cases[3].image, 2, 9999);
    VMA_SetHeaderField(cases[4].image, 2, -4);
    VMA_SetHeaderField(cases[5].image, 3, 0);
    VMA_SetHeaderField(cases[6].image, 3, 100000);
    VMA_SetHeaderField(cases[7].image, 4, 36 + code + 1);
    VMA_SetHeaderField(cases[8].image, 5, 5000);
    cases[9].image.push_back(0); // one byte after the lit bytes
    // Version 2 records the jump list's length too, so lit and list together must account for the
    // rest of the file; a single extra byte breaks that.
    cases[10].image.push_back(0);
    VMA_SetHeaderField(cases[11].image, 1, code + 1);
    VMA_SetHeaderField(cases[12].image, 1, 0);
    VMA_SetHeaderField(cases[13].image, 7, -1);
    // 0x3FFF0000 is 2^30 - 0x10000, above the 2^30 - 0x18000 bytes that SegmentSizing shows to be
    // the most a segment can hold.
    VMA_SetHeaderField(cases[14].image, 7, 0x3FFF0000);
    for (auto &c : cases) {
        // Starts as a bogus non-null value, so the null check below can pass solely because the
        // load itself returned null.
        vmSlot_t *vm = reinterpret_cast<vmSlot_t *>(1);
        std::string text = Refusal(c.image, &vm);
        EXPECT_EQ(vm, nullptr) << c.what;
        // The colour code in front and the newline behind pin the whole line, so a longer number
        // that merely begins with the expected one does not match.
        EXPECT_NE(text.find("^1" + c.message + "\n"), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(VM_SlotAt(VM_SLOT_GAME)->name, nullptr) << "slot freed after " << c.what;
        EXPECT_EQ(FS_LoadStackDepth(), 0) << "file released after " << c.what;
    }
    // A 34-byte version 1 file passes the size test and is judged by its offsets.
    std::string text = Refusal(std::vector<uint8_t>(v1.begin(), v1.begin() + 34));
    EXPECT_EQ(text.find("truncated"), std::string::npos) << text;
}

TEST_F(Image, MissingFile) {
    capture_t cap;
    cap.Start();
    EXPECT_EQ(Create(VM_SLOT_UI), nullptr);
    EXPECT_NE(cap.Stop().find("Loading vm file vm/ui.vvm...\nFailed.\n"), std::string::npos);
}

TEST_F(Image, SegmentSizing) {
    // The program stack lies wholly above the module's data, in a power of two.
    struct {
        int64_t exact;
        uint32_t size;
    } cases[] = {
        {0, 0x20000},          {1, 0x20000},          {0x8000, 0x20000}, {0x8001, 0x40000},
        {0x18000, 0x40000},    {0x28000, 0x40000},    {0x28001, 0x80000}, {(1 << 30) - 0x18000, 1u << 30},
        {(1 << 30) - 0x17FFF, 0}, {-1, 0},
    };
    // The table fits rounding exact + 0x18000 up to a power of two: 0x8000 gives exactly 0x20000,
    // and one byte more doubles it to 0x40000. A size of 0 stands for a length that is refused, so
    // there is no stack room to check.
    for (auto &c : cases) {
        EXPECT_EQ(VM_SegmentSize(c.exact), c.size) << c.exact;
        if (c.size) {
            EXPECT_GE((int64_t)c.size - VM_PROGRAM_STACK, c.exact);
        }
    }
}

TEST_F(Image, LayoutOfALoadedImage) {
    vmSlot_t *vm = Load(".proc main 16\nconst @w\nload4\nleave 16\n.endp\n.data\nw: .word 0x01020304\n"
                        ".lit\n.byte 5, 6\n.bss\n.space 10\n");
    ASSERT_NE(vm, nullptr);
    // Data, lit and bss lie back to back: the word at 0 to 3, the lit bytes at 4 and 5, and zeroed
    // bss from 6. The 16 bytes need the smallest segment, 0x20000, whose mask is one less; the
    // program stack starts at its top and grows down.
    EXPECT_EQ(vm->exactDataLength, 4 + 2 + 10);
    EXPECT_EQ(vm->dataMask, 0x1FFFFu);
    EXPECT_EQ(vm->dataAlloc, 0x20000 + 1024);
    EXPECT_EQ(vm->programStack, 0x20000);
    EXPECT_EQ(vm->stackBottom, 0x20000 - VM_PROGRAM_STACK);
    EXPECT_EQ(vm->dataBase[4], 5);
    EXPECT_EQ(vm->dataBase[5], 6);
    EXPECT_EQ(vm->dataBase[6], 0);
    EXPECT_EQ(VM_Call(vm, 0, 0), 0x01020304);
    EXPECT_EQ(FS_LoadStackDepth(), 0);
}

// Returns 10 or 11 through a computed jump. With a 32-byte frame, local 44 is the first argument
// after the command; times 4 it indexes the table. Counting the procedure's entry as instruction
// 0, the jump is 8, c0 is 9 and c1 is 11.
const char *kSwitch = R"(
.proc main 32
  local 44
  load4
  const 4
  muli
  const @table
  add
  load4
  jump
c0:
  const 10
  leave 32
c1:
  const 11
  leave 32
.endp
.data
table: .word @c0, @c1
)";

TEST_F(Image, JumpTargetFiles) {
    vmaOptions_t v1;
    v1.version = 1;
    // With its ".jts" file the computed jump reaches its targets.
    Write("vagame", kSwitch, v1);
    capture_t cap;
    cap.Start();
    vmSlot_t *vm = Create(VM_SLOT_GAME);
    std::string text = cap.Stop();
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(text.find("Loading jts file vm/vagame.jts...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Loading 2 external jump table targets\n"), std::string::npos) << text;
    EXPECT_EQ(VM_Call(vm, 1, 0, 1), 11);
    VM_Free(vm);

    // Refused ".jts" files leave the module without a list: the fallback
    // marks every depth-0 instruction of a procedure with a computed jump.
    vmaResult_t r;
    ASSERT_TRUE(VMA_Assemble(kSwitch, v1, &r));
    struct {
        const char *what;
        std::vector<uint8_t> jts;
        const char *message;
    } cases[] = {
        {"crc", r.jts, " crc32 mismatch: "},
        {"short", std::vector<uint8_t>(r.jts.begin(), r.jts.begin() + 6), " bad filesize 6 for vm/vagame.jts.\n"},
        {"length", r.jts, " bad file header.\n"},
    };
    // The file starts with the checksum, followed by the list's length in bytes. Flipping a bit of
    // byte 0 spoils the checksum; writing 12 into byte 4 disagrees with the 8 bytes of two
    // targets.
    cases[0].jts[0] ^= 1;
    cases[2].jts[4] = 12;
    for (auto &c : cases) {
        WriteBytes(vmDir + "/vagame.jts", c.jts.data(), c.jts.size());
        cap.Start();
        vm = Create(VM_SLOT_GAME);
        text = cap.Stop();
        ASSERT_NE(vm, nullptr) << c.what;
        EXPECT_EQ(text.find("Loading jts file"), std::string::npos) << c.what << ": the quiet check refused it";
        EXPECT_EQ(vm->jumpTargets, nullptr) << c.what;
        // The call still succeeds because the fallback marked c0, so a refused file costs the
        // module its list but not its switch.
        EXPECT_EQ(VM_Call(vm, 1, 0, 0), 10) << c.what;
        VM_Free(vm);
        // The loud form prints the reason.
        int32_t list[16];
        cap.Start();
        EXPECT_EQ(VM_LoadJTS("vagame", VMA_Crc32(r.image.data(), r.image.size()), list, -1), -1);
        EXPECT_NE(cap.Stop().find(c.message), std::string::npos) << c.what;
    }
    // A file from another package is refused as well.
    WriteBytes(vmDir + "/vagame.jts", r.jts.data(), r.jts.size());
    EXPECT_EQ(VM_LoadJTS("vagame", VMA_Crc32(r.image.data(), r.image.size()), nullptr, 3), -1);
    // The same query without a package restriction succeeds, so the refusal above comes from the
    // package number alone. With no list to fill, the result is still the size: two targets of 4
    // bytes.
    EXPECT_EQ(VM_LoadJTS("vagame", VMA_Crc32(r.image.data(), r.image.size()), nullptr, -1), 8);
}

TEST_F(Image, VersionTwoEmptyListMarksNothing) {
    // jtrgLength 0: an empty list, so the computed jump finds no target.
    std::vector<uint8_t> img = Assemble(kSwitch, 2);
    int32_t jtrg = VMA_HeaderField(img, 8);
    ASSERT_EQ(jtrg, 8);
    // The list is the last thing in the image. Its bytes and its recorded length must go together,
    // or the load would fail on the segment length before any jump is tried.
    img.resize(img.size() - 8);
    VMA_SetHeaderField(img, 8, 0);
    WriteImage("vagame", img);
    vmSlot_t *vm = Create(VM_SLOT_GAME);
    ASSERT_NE(vm, nullptr);
    // An empty list differs from a missing one: the fallback of version 1 does not step in, and
    // the jump to c0, instruction 9, is refused.
    EXPECT_EQ(DropOf([&] { VM_Call(vm, 1, 0, 0); }), "VM jump to instruction 9, which is not a jump target");
}

// The program leaves the old w on the operand stack, stores 99 over it and returns the old value,
// so each call reports what the previous one left behind: 5, then 99, then 5 again once the
// restart has reloaded the data.
TEST_F(Image, RestartRefillsDataAndRefusesAResizedImage) {
    const char *src = ".proc main 16\nconst @w\nload4\nconst @w\nconst 99\nstore4\nleave 16\n.endp\n"
                      ".data\nw: .word 5\n";
    vmSlot_t *vm = Load(src);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 0), 5);
    EXPECT_EQ(VM_Call(vm, 0, 0), 99);
    capture_t cap;
    cap.Start();
    EXPECT_EQ(VM_Restart(vm), vm);
    EXPECT_NE(cap.Stop().find("VM_Restart()\n"), std::string::npos);
    EXPECT_EQ(VM_Call(vm, 0, 0), 5);

    // 200004 bytes of data need a 0x80000 segment, while the running module has 0x20000.
    Write("vagame", std::string(src) + ".bss\n.space 200000\n");
    cap.Start();
    EXPECT_EQ(VM_Restart(vm), nullptr);
    std::string text = cap.Stop();
    EXPECT_NE(text.find("^3Warning: Data region size of vm/vagame.vvm not matching afterVM_Restart()\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("^1VM_Restart() failed\n"), std::string::npos);
    // After a failed restart the slot is free, so the old vm pointer must not be called or freed
    // again.
    EXPECT_EQ(VM_SlotAt(VM_SLOT_GAME)->name, nullptr);
}

} // namespace
