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

// Fills procedures with OP_IGNORE so that chosen instructions land at chosen indexes.
struct layout_t {
    std::string src;
    int next = 0;
    void Line(const std::string &line) {
        src += line + "\n";
        bool two = line.starts_with(".endp") || line.starts_with(".call") || line.starts_with(".syscall");
        next += two ? 2 : 1;
    }
    // Lines separated by ';', one instruction each.
    void Lines(const std::string &lines) {
        size_t from = 0;
        while (from <= lines.size()) {
            size_t to = lines.find(';', from);
            if (to == std::string::npos)
                to = lines.size();
            Line(lines.substr(from, to - from));
            from = to + 1;
        }
    }
    void FillTo(int index) {
        while (next < index)
            Line("ignore");
    }
    void EndProc() { Line(".endp"); }
};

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

    // One checksum off, the user-interface slot leaves it alone too.
    VM_Free(vm);
    ForceCrc(r.image, 0xCA84F31D + 1);
    WriteImage("ui", r.image);
    vm = Create(VM_SLOT_UI);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(std::string((const char *)vm->dataBase + 15662, 5), "dm_67");
    EXPECT_EQ(std::string((const char *)vm->dataBase + 15696, 8), "\"%s.%s\"\n");
}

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

// -- images made to pass for each known build ------------------------------------
struct build_t {
    int slot;
    const char *file;
    uint32_t crc;
    int count, exact;
};
constexpr build_t kCgame1{VM_SLOT_CGAME, "cgame", 0x3E93FC1A, 123596, 2007536};
constexpr build_t kCgame2{VM_SLOT_CGAME, "cgame", 0xF0F1AE90, 123552, 2007520};
constexpr build_t kCgame3{VM_SLOT_CGAME, "cgame", 0x051D4668, 267812, 38064376};
constexpr build_t kGame{VM_SLOT_GAME, "vagame", 0x5AAE0ACC, 251521, 1872720};
constexpr build_t kUi2{VM_SLOT_UI, "ui", 0x6E51985F, 125942, 1334788};

// The layout closed by a filler procedure up to the build's count, data up to
// its length, and the checksum forced to crc.
std::vector<uint8_t> Forge(layout_t l, const build_t &b, uint32_t crc) {
    l.Line(".proc zfill 8");
    l.FillTo(b.count - 2);
    l.EndProc();
    l.src += ".data\n.word 0, 0, 0, 0\n.lit\n.byte 0, 0, 0, 0\n.bss\n.space " + std::to_string(b.exact - 20) + "\n";
    vmaResult_t r;
    EXPECT_TRUE(VMA_Assemble(l.src, {}, &r)) << r.error;
    EXPECT_EQ(r.code.size(), (size_t)b.count);
    EXPECT_TRUE(r.jumpTargets.empty()); // the forced bytes are the last of the lit segment
    ForceCrc(r.image, crc);
    EXPECT_EQ(VMA_Crc32(r.image.data(), r.image.size()), crc);
    return r.image;
}

constexpr int kModes[] = {VMRUN_INTERPRET, VMRUN_COMPILE};

class KnownBuilds : public VmTest {
  protected:
    // Each build's data takes a large part of the hunk: give it all back.
    void Release(vmSlot_t *vm) {
        VM_ForceUnloadOn();
        VM_Free(vm);
        VM_ForceUnloadOff();
        Hunk_Clear();
    }
    vmSlot_t *Make(const build_t &b, const std::vector<uint8_t> &image, int mode) {
        WriteImage(b.file, image);
        Log() = syscallLog_t{};
        vmSlot_t *vm = Create(b.slot, mode);
        EXPECT_TRUE(!vm || vm->compiled == (mode == VMRUN_COMPILE));
        return vm;
    }
    // The image is refused in both run modes, naming why.
    void ExpectRefused(const build_t &b, const std::vector<uint8_t> &image, const std::string &why) {
        for (int mode : kModes) {
            capture_t cap;
            cap.Start();
            vmSlot_t *vm = Make(b, image, mode);
            std::string text = cap.Stop();
            EXPECT_EQ(vm, nullptr) << why;
            Release(vm);
            EXPECT_NE(text.find("fix-up for known build"), std::string::npos) << text;
            EXPECT_NE(text.find(why), std::string::npos) << text;
        }
    }
};

// The client game's early return: main (with the common patch's constant) calls
// the procedure the row names and returns what it returns.
layout_t EarlyReturnMain(int enter, const std::string &callee) {
    layout_t l;
    l.Line(".proc main 320");
    l.FillTo(4358);
    l.Lines("local 308;const 0;store4;.call " + callee);
    l.Line("leave 320");
    l.FillTo(enter - 2);
    l.EndProc();
    return l;
}

TEST_F(KnownBuilds, ClientGameEarlyReturnIsMadeAsTheTableSays) {
    struct {
        build_t b;
        int enter, leave;
    } rows[] = {{kCgame1, 110190, 110373}, {kCgame2, 110177, 110360}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.b.crc);
        int enter = row.enter, leave = row.leave;
        // Through the closing OP_PUSH (returns 0), and through an earlier
        // return that the unpatched procedure jumps over (returns 9).
        layout_t closing = EarlyReturnMain(enter, "f");
        closing.Lines(".proc f 32;const 1;pop;const 2;pop");
        closing.FillTo(leave - 3);
        closing.Lines("const 7;leave 32");
        closing.EndProc();
        layout_t early = EarlyReturnMain(enter, "f");
        early.Lines(".proc f 32;const 1;pop;const @tail;jump");
        early.FillTo(leave - 1);
        early.Lines("const 9;leave 32;tail: const 7;leave 32");
        early.EndProc();
        struct {
            layout_t *l;
            int32_t patched;
        } shapes[] = {{&closing, 0}, {&early, 9}};
        for (const auto &shape : shapes) {
            for (uint32_t crc : {row.b.crc, row.b.crc + 1}) {
                std::vector<uint8_t> image = Forge(*shape.l, row.b, crc);
                bool known = crc == row.b.crc;
                for (int mode : kModes) {
                    vmSlot_t *vm = Make(row.b, image, mode);
                    ASSERT_NE(vm, nullptr);
                    const vmInstruction_t *rec = (const vmInstruction_t *)vm->codeBase;
                    if (mode == VMRUN_INTERPRET) {
                        EXPECT_EQ(rec[4359].operand, known ? 1 : 0);
                        EXPECT_EQ(rec[enter + 1].op, OP_CONST);
                        EXPECT_EQ(rec[enter + 1].operand, known ? leave - 1 : 1);
                        EXPECT_EQ(rec[enter + 2].op, known ? OP_JUMP : OP_POP);
                        EXPECT_EQ(rec[enter + 3].op, known ? OP_IGNORE : OP_CONST);
                    }
                    EXPECT_EQ(VM_Call(vm, 0, 0), known ? shape.patched : 7);
                    Release(vm);
                }
            }
        }
    }
}

TEST_F(KnownBuilds, ClientGameEarlyReturnIntoAnotherProcedureIsRefused) {
    // f is PUSH; LEAVE 8 alone, so the patch would turn big's OP_ENTER into an
    // OP_IGNORE and jump into a third procedure; big's frame words would be
    // written over the caller's small frame, 64 KB past the segment's end.
    const int enter = 110190, leave = 110373;
    layout_t l = EarlyReturnMain(enter, "big");
    l.Line(".proc f 8");
    l.EndProc();
    l.Lines(".proc big 65520;local 65536;const 1;store4");
    l.EndProc();
    l.Line(".proc other 8");
    l.FillTo(leave - 1);
    l.EndProc();
    ExpectRefused(kCgame1, Forge(l, kCgame1, kCgame1.crc), "return target 110372 is not inside procedure 110190");
    // Off by one, the image is not that build and runs as verified.
    std::vector<uint8_t> control = Forge(l, kCgame1, kCgame1.crc + 1);
    for (int mode : kModes) {
        vmSlot_t *vm = Make(kCgame1, control, mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(VM_Call(vm, 0, 0), 0);
        Release(vm);
    }
}

// The third client-game row: a run of eight from 235 in main's loop, which
// counts its rounds in local 24 and returns the count.
layout_t IgnoreRunMain(const std::string &before, const std::string &run) {
    layout_t l;
    l.Lines(".proc main 32;local 24;const 0;store4");
    l.FillTo(234);
    l.Lines("loop: " + before + ";" + run);
    l.Lines("local 24;local 24;load4;const 1;add;store4;local 24;load4;const 100;lti @loop;local 24;load4;leave 32");
    l.EndProc();
    return l;
}

TEST_F(KnownBuilds, ClientGameRunOfEightIsIgnoredOnlyWhenItLeavesTheStackAsItFoundIt) {
    // A system call whose result is dropped: stack-neutral, so it goes.
    layout_t neutral = IgnoreRunMain("ignore", "const 70943;arg 8;local 16;load4;arg 12;const -6;call;pop");
    for (uint32_t crc : {kCgame3.crc, kCgame3.crc + 1}) {
        std::vector<uint8_t> image = Forge(neutral, kCgame3, crc);
        for (int mode : kModes) {
            vmSlot_t *vm = Make(kCgame3, image, mode);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(VM_Call(vm, 0, 0), 100);
            EXPECT_EQ(Log().calls.size(), crc == kCgame3.crc ? 0u : 100u);
            Release(vm);
        }
    }
    // The run pops a value pushed before it, inside a loop: ignored, each
    // round would leave one more value on the operand stack.
    layout_t popsOuter = IgnoreRunMain("const 5", "const 70943;pop;pop;ignore;ignore;ignore;ignore;ignore");
    ExpectRefused(kCgame3, Forge(popsOuter, kCgame3, kCgame3.crc), "run 235-242 takes values from below it at 237");
    std::vector<uint8_t> control = Forge(popsOuter, kCgame3, kCgame3.crc + 1);
    for (int mode : kModes) {
        vmSlot_t *vm = Make(kCgame3, control, mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(VM_Call(vm, 0, 0), 100);
        Release(vm);
    }
}

// The second user-interface row: the checked run at 60150 calls report (a
// system call), and the run at 60438, which the row does not check, is the
// case's own.
layout_t UiLayout(const std::string &second, const std::string &afterMain = "") {
    layout_t l;
    const std::string call = "local 28;load4;arg 8;const 124325;call;pop";
    l.Line(".proc main 32");
    l.FillTo(60150);
    l.Lines(call);
    l.FillTo(60430);
    l.Lines(second);
    l.Lines("const 11;leave 32");
    l.EndProc();
    if (!afterMain.empty())
        l.Lines(afterMain);
    l.Line(".proc gap 8");
    l.FillTo(124325 - 2);
    l.EndProc();
    l.Lines(".proc report 16;.syscall 7;pop");
    l.EndProc();
    return l;
}

TEST_F(KnownBuilds, UserInterfaceRunsAreIgnoredAsTheTableSays) {
    std::string genuine = "ignore;ignore;ignore;ignore;ignore;ignore;ignore;ignore;"
                          "local 28;load4;arg 8;const 124325;call;pop";
    for (uint32_t crc : {kUi2.crc, kUi2.crc + 1}) {
        std::vector<uint8_t> image = Forge(UiLayout(genuine), kUi2, crc);
        for (int mode : kModes) {
            vmSlot_t *vm = Make(kUi2, image, mode);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(VM_Call(vm, 0, 0), 11);
            EXPECT_EQ(Log().calls.size(), crc == kUi2.crc ? 0u : 2u);
            Release(vm);
        }
    }
}

TEST_F(KnownBuilds, UserInterfaceRunThatWouldNotVerifyIsRefused) {
    // Each second run starts at 60438 (eight records after 60430).
    struct {
        const char *what;
        std::string second, afterMain, why;
    } cases[] = {
        // main's closing PUSH/LEAVE and next's OP_ENTER: main would run on
        // into next's body with its own small frame.
        {"crosses into the next procedure", "ignore;ignore;ignore;ignore;ignore;.call next;pop",
         ".proc next 65520;local 65536;const 1;store4;.endp", "run 60438-60443 is not inside one procedure body"},
        {"leaves a value behind", "ignore;ignore;ignore;ignore;ignore;ignore;ignore;ignore;const 7;const 8;pop;break;break;break;pop",
         "", "run 60438-60443 changes the opStack from 0 to 4"},
        // A jump arrives inside the run with a value on the stack.
        {"holds a deeper jump target", "ignore;ignore;ignore;const 9;const 0;const 0;eq @t;pop;const 1;t: const 2;add;pop;break;break",
         "", "run 60438-60443 holds jump target 60439 with opStack 4"},
        // local 12 = local 12 is a rewritten run of four from 60436.
        {"cuts a rewritten run", "ignore;ignore;ignore;ignore;ignore;ignore;local 12;local 12;load4;store4;break;break;break;break",
         "", "run 60438-60443 cuts a rewritten run"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        layout_t l = UiLayout(c.second, c.afterMain);
        ExpectRefused(kUi2, Forge(l, kUi2, kUi2.crc), c.why);
        std::vector<uint8_t> control = Forge(l, kUi2, kUi2.crc - 1);
        for (int mode : kModes) {
            vmSlot_t *vm = Make(kUi2, control, mode);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(VM_Call(vm, 0, 0), 11);
            Release(vm);
        }
    }
}

TEST_F(KnownBuilds, GameDataMaskNeedsTheExactBuild) {
    layout_t l;
    l.Lines(".proc main 16;const 0;leave 16");
    l.EndProc();
    for (uint32_t crc : {kGame.crc, kGame.crc + 1}) {
        std::vector<uint8_t> image = Forge(l, kGame, crc);
        for (int mode : kModes) {
            vmSlot_t *vm = Make(kGame, image, mode);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(vm->forceDataMask, crc == kGame.crc ? 1 : 0);
            Release(vm);
        }
    }
}

// -- records changed after verification --------------------------------------------
// What the interpreter still holds against a path the verifier did not see.
class Unverified : public VmTest {
  protected:
    vmInstruction_t *Records(vmSlot_t *vm) { return (vmInstruction_t *)vm->codeBase; }
};

TEST_F(Unverified, OperandStackStaysBoundedInALoop) {
    // Loop 1000 times around a value pushed and popped: with the pop (or the
    // push) made an OP_IGNORE, each round moves the operand stack one slot.
    const std::string src = ".proc main 32\nlocal 12\nconst 0\nstore4\n"
                            "loop:\nconst 5\npop\n"
                            "local 12\nlocal 12\nload4\nconst 1\nadd\nstore4\n"
                            "local 12\nload4\nconst 1000\nlti @loop\nconst 0\nleave 32\n.endp\n";
    struct {
        int record; // 4 is the push, 5 the pop
        const char *what;
    } cases[] = {{5, "pop"}, {4, "push"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vmSlot_t *vm = Load(src);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(Records(vm)[c.record].op, c.record == 4 ? OP_CONST : OP_POP);
        EXPECT_EQ(VM_Call(vm, 0, 0), 0);
        Records(vm)[c.record] = {0, OP_IGNORE, Records(vm)[c.record].depth, 0, 0};
        EXPECT_EQ(DropOf([&] { VM_Call(vm, 0, 0); }), "VM opStack out of range");
    }
}

TEST_F(Unverified, ReturnWordIsReadInsideTheSegment) {
    // A LEAVE whose operand no longer matches its frame reads its return word
    // through the data mask, and the return is refused. Just past the
    // allocation (its guard page), far past it, and wrapping.
    for (int32_t operand : {1200, 0x40000000, 0x7FFFFFF0}) {
        VM_SetGuardedData(true);
        vmSlot_t *vm = Load(".proc main 16\n.call f\nleave 16\n.endp\n.proc f 8\nconst 3\nleave 8\n.endp\n");
        VM_SetGuardedData(false);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(VM_Call(vm, 0, 0), 3);
        vmInstruction_t *r = Records(vm);
        ASSERT_EQ(r[8].op, OP_LEAVE);
        r[8].operand = operand;
        EXPECT_EQ(DropOf([&] { VM_Call(vm, 0, 0); }), "VM program counter out of range in OP_LEAVE") << operand;
    }
}

} // namespace
