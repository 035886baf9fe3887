// The module-argument checks every host's system calls share: translation, ranges, records, vectors, texts.
#include "vm_fixture.h"

#include <fstream>

using namespace vmtest;

namespace {

// The checks are called straight from the tests, so the module's code never matters: it only has
// to load and give the slot a data segment.
const char *kReturn7 = ".proc main 16\nconst 7\nleave 16\n.endp\n";
// File names to load by and names the drop texts use, both indexed by slot. They differ for the
// first slot, whose file is "vagame" while its messages say "game".
const char *const kSlotNames[VM_SLOT_COUNT] = {"vagame", "cgame", "ui"};
const char *const kHostNames[VM_SLOT_COUNT] = {"game", "cgame", "ui"};
constexpr const char *BYPASS = "program tried to bypass data segment bounds";

// Gives every case a loaded bytecode module and the drop text expected for its slot. A refusal
// empties the slot, so Ready has to be called before each case and not once per slot.
class ArgChecks : public VmTest {
  protected:
    // The slot's bytecode module, loaded again when a refusal's error path released it.
    vmSlot_t *Ready(int slot) {
        vmSlot_t *vm = VM_SlotAt(slot);
        // A null name marks an empty slot. A module that is still loaded is reused with whatever
        // bytes earlier cases wrote, so a case that reads text writes its own first.
        if (vm->name)
            return vm;
        Write(kSlotNames[slot], kReturn7);
        vm = Create(slot);
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void; the
        // caller asserts on the pointer instead.
        EXPECT_NE(vm, nullptr);
        return vm;
    }
    static std::string Named(const char *drop, int slot) {
        std::string text = drop;
        size_t at = text.find("%s");
        // Texts without "%s", such as BYPASS and the empty one, come back unchanged.
        if (at != std::string::npos)
            text.replace(at, 2, kHostNames[slot]);
        return text;
    }
};

struct argCase_t {
    const char *what;
    // Runs the check on a module whose segment is `size` bytes; returns what it must equal, or "" for
    // nothing to compare.
    std::function<std::string(int slot, vmSlot_t *vm, int64_t size)> run;
    const char *drop; // "" for none; "%s" stands for the host's name
};

std::string Is(bool ok) { return ok ? "" : "wrong result"; }

// Here n is the segment size. A range is refused once start + length reaches n: n - 17 with 16
// gives n - 1 and passes, n - 16 with 16 gives n and does not. Sums are expected in 64 bits:
// 0x80000000 + 0x80000010 cut to 32 bits would be 0x10 and look valid. Plain addresses and texts
// are masked instead, so n + 100 means 100 and -1 means n - 1.
const std::vector<argCase_t> &BytecodeCases() {
    static const std::vector<argCase_t> cases = {
        // -- buffers --
        {"empty range at 0", [](int s, vmSlot_t *, int64_t) { VM_ArgRange(s, 0, 0); return ""; }, ""},
        {"in range", [](int s, vmSlot_t *, int64_t) { VM_ArgRange(s, 16, 32); return ""; }, ""},
        {"ends on the last byte", [](int s, vmSlot_t *, int64_t n) { VM_ArgRange(s, n - 17, 16); return ""; }, ""},
        {"straddles the end", [](int s, vmSlot_t *, int64_t n) { VM_ArgRange(s, n - 16, 16); return ""; }, BYPASS},
        {"runs far past the end", [](int s, vmSlot_t *, int64_t n) { VM_ArgRange(s, n - 8, 100); return ""; },
         BYPASS},
        {"length only fits truncated",
         [](int s, vmSlot_t *, int64_t) { VM_ArgRange(s, 16, (1LL << 32) | 8); return ""; }, BYPASS},
        {"negative length", [](int s, vmSlot_t *, int64_t) { VM_ArgRange(s, 16, -1); return ""; },
         "%s system call with a negative length -1"},
        {"null with room", [](int s, vmSlot_t *, int64_t) { VM_ArgRange(s, 0, 4); return ""; },
         "%s system call with a null pointer"},
        {"address past the mask is not masked for a range",
         [](int s, vmSlot_t *, int64_t n) { VM_ArgRange(s, n + 16, 4); return ""; }, BYPASS},
        {"top bit set, sum wraps small",
         [](int s, vmSlot_t *, int64_t) { VM_ArgRange(s, 0x80000000ll, 0x80000010ll); return ""; }, BYPASS},
        {"two ranges in", [](int s, vmSlot_t *, int64_t) { VM_ArgTwoRanges(s, 16, 64, 16); return ""; }, ""},
        {"second of two straddles",
         [](int s, vmSlot_t *, int64_t n) { VM_ArgTwoRanges(s, 16, n - 16, 16); return ""; }, BYPASS},
        {"first of two null", [](int s, vmSlot_t *, int64_t) { VM_ArgTwoRanges(s, 0, 64, 16); return ""; },
         "%s system call with a null pointer"},
        // -- records and vectors --
        {"record in range",
         [](int s, vmSlot_t *vm, int64_t) { return Is(VM_ArgRecord(s, 16, 12) == vm->dataBase + 16); }, ""},
        {"null record is none", [](int s, vmSlot_t *, int64_t) { return Is(!VM_ArgRecord(s, 0, 12)); }, ""},
        {"misaligned record", [](int s, vmSlot_t *, int64_t) { VM_ArgRecord(s, 18, 12); return ""; },
         "%s system call with a misaligned record"},
        {"record straddles the end", [](int s, vmSlot_t *, int64_t n) { VM_ArgRecord(s, n - 8, 12); return ""; },
         BYPASS},
        {"vector in range",
         [](int s, vmSlot_t *vm, int64_t) { return Is(VM_ArgVector(s, 32) == (float *)(vm->dataBase + 32)); }, ""},
        {"null vector is none", [](int s, vmSlot_t *, int64_t) { return Is(!VM_ArgVector(s, 0)); }, ""},
        {"needed vector null", [](int s, vmSlot_t *, int64_t) { VM_ArgVectorNeeded(s, 0); return ""; },
         "%s system call with a null vector"},
        {"vector straddles the end", [](int s, vmSlot_t *, int64_t n) { VM_ArgVectorNeeded(s, n - 4); return ""; },
         BYPASS},
        // -- plain addresses --
        {"null pointer", [](int s, vmSlot_t *, int64_t) { return Is(!VM_ArgPointer(s, 0)); }, ""},
        {"plain address past the mask wraps",
         [](int s, vmSlot_t *vm, int64_t n) { return Is(VM_ArgPointer(s, n + 100) == vm->dataBase + 100); }, ""},
        {"negative plain address wraps to the last byte",
         [](int s, vmSlot_t *vm, int64_t n) { return Is(VM_ArgPointer(s, -1) == vm->dataBase + n - 1); }, ""},
        // -- texts --
        {"text in the segment",
         [](int s, vmSlot_t *vm, int64_t) {
             // The result must point into the segment itself, so the address is compared and not
             // the characters.
             strcpy((char *)vm->dataBase + 100, "hello");
             return Is(VM_ArgText(s, 100) == (const char *)vm->dataBase + 100);
         },
         ""},
        {"text at a masked address",
         [](int s, vmSlot_t *vm, int64_t n) {
             strcpy((char *)vm->dataBase + 100, "hello");
             return Is(VM_ArgText(s, n + 100) == (const char *)vm->dataBase + 100);
         },
         ""},
        {"null text is none", [](int s, vmSlot_t *, int64_t) { return Is(!VM_ArgText(s, 0)); }, ""},
        {"text ending on the last byte",
         [](int s, vmSlot_t *vm, int64_t n) {
             // Fifteen characters from n - 16 to n - 2, then the terminator at n - 1, the last
             // place it may stand.
             memset(vm->dataBase + n - 16, 'x', 15);
             vm->dataBase[n - 1] = 0;
             return Is(VM_ArgText(s, n - 16) != nullptr);
         },
         ""},
        // The allocation's slack after the segment holds zeros: they are not the text's end.
        {"text unterminated at the segment end",
         [](int s, vmSlot_t *vm, int64_t n) {
             memset(vm->dataBase + n - 16, 'x', 16);
             // The allocation must be larger than the segment, or reading the byte at n on the
             // next line would itself be out of bounds.
             EXPECT_GT(vm->dataAlloc, n);
             // With a zero here, a scan that ran past the segment would find an end and accept the
             // text, so the drop shows that it stopped at n.
             EXPECT_EQ(vm->dataBase[n], 0);
             VM_ArgText(s, n - 16);
             return "";
         },
         "%s system call with an unterminated string"},
        {"kept text unterminated at the segment end",
         [](int s, vmSlot_t *vm, int64_t n) {
             // Filled again because the drop in the case before released that module and its
             // bytes. Here the same bytes give a substitute text and no drop.
             memset(vm->dataBase + n - 16, 'x', 16);
             return std::string(VM_ModuleText(s, n - 16)) == "(unterminated text)" ? "" : "wrong result";
         },
         ""},
        {"kept text terminated",
         [](int s, vmSlot_t *vm, int64_t) {
             strcpy((char *)vm->dataBase + 200, "denied");
             return Is(VM_ModuleText(s, 200) == (const char *)vm->dataBase + 200);
         },
         ""},
    };
    return cases;
}

TEST_F(ArgChecks, BytecodeArgumentsInEverySlot) {
    for (int slot : {VM_SLOT_GAME, VM_SLOT_CGAME, VM_SLOT_UI}) {
        for (const argCase_t &c : BytecodeCases()) {
            vmSlot_t *vm = Ready(slot);
            ASSERT_NE(vm, nullptr);
            // A null entry point means bytecode; a native module has one and follows the other
            // rules, tested below.
            ASSERT_EQ(vm->entryPoint, nullptr);
            // The mask is the size less one, so this is the n of the cases.
            int64_t size = (int64_t)vm->dataMask + 1;
            std::string result;
            // When the check drops, the assignment is never reached and result stays empty, so a
            // refusal is judged by its drop text alone.
            std::string drop = DropOf([&] { result = c.run(slot, vm, size); });
            EXPECT_EQ(drop, Named(c.drop, slot)) << kHostNames[slot] << ": " << c.what;
            EXPECT_EQ(result, "") << kHostNames[slot] << ": " << c.what;
            // A refusal stops the module through the error path; a pass leaves it loaded.
            EXPECT_EQ(VM_SlotAt(slot)->name == nullptr, !drop.empty()) << c.what;
        }
    }
}

// For a native module addresses are used as they are: no mask, no segment end and no alignment
// rule. Null with a length and negative lengths are still refused.
TEST_F(ArgChecks, NativeAddressesAreHostPointers) {
    std::ifstream src(std::string(VM_NATIVE_DIR) + "/testmod_full.so", std::ios::binary);
    ASSERT_TRUE(src.good());
    std::ofstream dst(modDir + "/cgamex86_64.so", std::ios::binary);
    dst << src.rdbuf();
    // Closed before loading, so that buffered bytes reach the file and the library is complete.
    dst.close();
    vmSlot_t *vm = VM_Create(VM_SLOT_CGAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    ASSERT_NE(vm, nullptr);
    ASSERT_NE(vm->entryPoint, nullptr);
    // Aligned to 4 so that p + 1 below is certainly misaligned, which a bytecode module's record
    // check would refuse.
    alignas(4) static char buffer[64] = "native text";
    int64_t p = (int64_t)(intptr_t)buffer;
    EXPECT_EQ(DropOf([&] {
                  // The length is far larger than the 64-byte buffer and still passes, as there is
                  // no segment to measure it against.
                  VM_ArgRange(VM_SLOT_CGAME, p, 0xFFFFFFFFll);
                  VM_ArgTwoRanges(VM_SLOT_CGAME, p, p + 8, 16);
              }),
              "");
    EXPECT_EQ(VM_ArgPointer(VM_SLOT_CGAME, p), buffer);
    EXPECT_EQ(VM_ArgText(VM_SLOT_CGAME, p), buffer);
    EXPECT_EQ(VM_ModuleText(VM_SLOT_CGAME, p), buffer);
    EXPECT_EQ(VM_ArgRecord(VM_SLOT_CGAME, p + 1, 12), buffer + 1); // a native module's layout is its own
    EXPECT_EQ(VM_ArgPointer(VM_SLOT_CGAME, 0), nullptr);
    EXPECT_EQ(DropOf([&] { VM_ArgRange(VM_SLOT_CGAME, 0, 4); }), "cgame system call with a null pointer");
    // The drop just above released the module, so it is loaded again; otherwise the next check
    // would meet an empty slot.
    vm = VM_Create(VM_SLOT_CGAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(DropOf([&] { VM_ArgRange(VM_SLOT_CGAME, p, -4); }), "cgame system call with a negative length -4");
}

// With no module the lookups give null, while a range check drops, still naming the host by its
// slot.
TEST_F(ArgChecks, ASlotWithoutAModule) {
    ASSERT_EQ(VM_SlotAt(VM_SLOT_UI)->name, nullptr);
    // 100 and not 0, since a null address gives null even with a module loaded.
    EXPECT_EQ(VM_ArgPointer(VM_SLOT_UI, 100), nullptr);
    EXPECT_EQ(VM_ArgText(VM_SLOT_UI, 100), nullptr);
    EXPECT_EQ(DropOf([&] { VM_ArgRange(VM_SLOT_UI, 100, 4); }), "ui system call without a module");
}

} // namespace
