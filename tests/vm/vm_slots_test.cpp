// Slots: creation rules, native modules, pointer checks, symbols and the VM console commands.
#include "vm_fixture.h"

#include <cstdarg>
#include <fstream>

using namespace vmtest;

namespace {

// The procedure helper is not called; it is there to give the map a second symbol. The size of
// main decides where helper starts, which the symbol tests expect to be 5, and the size of both
// enters the table length expected from vminfo.
const char *kReturn7 = ".proc main 16\nconst 7\nleave 16\n.endp\n.proc helper 8\nconst 1\nleave 8\n.endp\n";

class Slots : public VmTest {};

// Asking for a loaded slot again must hand back the same pointer and print nothing, which shows
// that no second load took place.
TEST_F(Slots, CreatingAnOccupiedSlotReturnsItUnchanged) {
    vmSlot_t *vm = Load(kReturn7);
    ASSERT_NE(vm, nullptr);
    capture_t cap;
    cap.Start();
    EXPECT_EQ(Create(VM_SLOT_GAME), vm);
    EXPECT_EQ(cap.Stop(), "");
    // A false index in the occupied slot 0 makes creation find a slot that disagrees with its own
    // position, which must raise a drop.
    vm->index = 2;
    EXPECT_NE(DropOf([&] { Create(VM_SLOT_GAME); }).find("VM_Create: bad allocated vm index 2"), std::string::npos);
    vm->index = 0;
    EXPECT_EQ(DropOf([&] { Create(7); }), "VM_Create: bad vm index 7");
}

// The missing library must not be an error: creation reports the failed load, then takes the
// bytecode image written under the same name. A null entryPoint shows which of the two was taken.
TEST_F(Slots, CallCountsAndNativeDefaultFallsBackToBytecode) {
    // Run mode 0 without a library: the image runs instead.
    Write("cgame", kReturn7);
    capture_t cap;
    cap.Start();
    vmSlot_t *vm = VM_Create(VM_SLOT_CGAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    std::string text = cap.Stop();
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(text.find("Loading dll file cgame.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VM_LoadDLL 'vtmod/cgamex86_64.so' failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to load dll, looking for vvm.\n"), std::string::npos);
    EXPECT_NE(text.find("cgame loaded in "), std::string::npos);
    EXPECT_EQ(vm->entryPoint, nullptr);
    // A bytecode module has cvars hidden from it by this mask; a slot that runs natively gets 0
    // instead.
    EXPECT_EQ(vm->hiddenCvarMask, (int)CVAR_HIDDEN_FROM_VM);
    EXPECT_EQ(VM_Call(vm, 0, 0), 7);
}

// -- native modules ---------------------------------------------------------------
// The handler a native module's system calls reach: the words it was handed go straight to it.
int64_t NativeBehaviour(int64_t *args) {
    // Call number 66 leaves through the error path instead of returning, which puts the module's
    // native frames between the raise and the point that catches it.
    if (args[0] == 66)
        Com_RaiseError(ERROR_DROP, "native handler refused");
    return args[0] * 10;
}

class Native : public VmTest {
  protected:
    // Copies a built test library to the name VM_Create looks for, such as vagamex86_64.so for
    // vagame. The output stream closes when this returns, so the file is complete before a test
    // loads it. A failed assertion here ends this helper, not the calling test.
    void Install(const char *variant, const char *slotName) {
        std::ifstream src(std::string(VM_NATIVE_DIR) + "/testmod_" + variant + ".so", std::ios::binary);
        ASSERT_TRUE(src.good());
        std::ofstream dst(modDir + "/" + slotName + "x86_64.so", std::ios::binary);
        dst << src.rdbuf();
    }
};

TEST_F(Native, LibraryWithDllEntryRunsNatively) {
    Install("full", "vagame");
    Log().behaviour = NativeBehaviour;
    capture_t cap;
    cap.Start();
    vmSlot_t *vm = VM_Create(VM_SLOT_GAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    std::string text = cap.Stop();
    ASSERT_NE(vm, nullptr) << text;
    EXPECT_NE(text.find("VM_LoadDLL 'vtmod/vagamex86_64.so' ok\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VM_LoadDll(vagame) succeeded!\n"), std::string::npos);
    EXPECT_NE(vm->entryPoint, nullptr);
    // With a mask of all ones no address bit is cut off, since a native module uses real pointers
    // and has no data segment of its own.
    EXPECT_EQ(vm->dataMask, 0xFFFFFFFFu);
    EXPECT_EQ(vm->dataAlloc, -1);
    EXPECT_EQ(vm->hiddenCvarMask, 0);
    // The number after the slot is the count of arguments, then come the command and the
    // arguments. Command 0 adds its three: 1 + 2 + 3 = 6.
    EXPECT_EQ(VM_Call(vm, 3, 0, 1, 2, 3), 6);
    // Command 1 makes system call 4, the handler returns 40 and the module adds 1.
    EXPECT_EQ(VM_Call(vm, 1, 1, 4), 41);
    ASSERT_EQ(Log().calls.size(), 1u);
    // Ten words are compared because that is how many the module passes; the log holds the
    // handler's whole array.
    EXPECT_EQ(std::vector<int64_t>(Log().calls[0].begin(), Log().calls[0].begin() + 10),
              (std::vector<int64_t>{4, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // A native slot passes every range.
    VM_CheckDataRange(vm, 0xFFFFFFF0u, 0xFFFFFFFFu);
    // A drop in the host's handler crosses the module's frames.
    EXPECT_EQ(DropOf([&] { VM_Call(vm, 1, 1, 66); }), "native handler refused");
    // The drop skips the normal return from the module, so the depth has to be brought back to 0
    // by the error path.
    EXPECT_EQ(Com_ForeignDepth(), 0);
    EXPECT_EQ(vm->callLevel, 0); // released by the error path's hunk clear
    EXPECT_EQ(vm->entryPoint, nullptr);
    // The engine goes on: the module loads and runs again.
    vm = VM_Create(VM_SLOT_GAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 5), -5);
    // A restart must keep the slot's address, as callers hold it, and load the library again
    // rather than turn to bytecode.
    EXPECT_EQ(VM_Restart(vm), VM_SlotAt(VM_SLOT_GAME));
    EXPECT_NE(VM_SlotAt(VM_SLOT_GAME)->entryPoint, nullptr);
}

// The library opens but lacks the entry it needs. Besides falling back, the loader must leave no
// handle in the slot.
TEST_F(Native, LibraryWithoutDllEntryFallsBackToBytecode) {
    Install("nodll", "vagame");
    Write("vagame", kReturn7);
    vmSlot_t *vm = VM_Create(VM_SLOT_GAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->entryPoint, nullptr);
    EXPECT_EQ(vm->libHandle, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 0), 7);
}

// Both the library and the image are present, so the null entryPoint comes from the restriction
// and not from a missing file.
TEST_F(Native, RestrictedFileSystemSkipsTheLibrary) {
    Install("full", "vagame");
    Write("vagame", kReturn7);
    Cvar_Get("fs_restrict", "0", 0);
    Cvar_Assign("fs_restrict", "1");
    vmSlot_t *vm = VM_Create(VM_SLOT_GAME, LoggingSyscall, nullptr, VMRUN_NATIVE);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->entryPoint, nullptr);
}

// -- pointer checks ----------------------------------------------------------------------
TEST_F(Slots, DataRangeChecks) {
    vmSlot_t *loaded = Load(kReturn7);
    ASSERT_NE(loaded, nullptr);
    // Each refusal's error path releases the slot; the checks read only the copy.
    vmSlot_t copy = *loaded;
    vmSlot_t *vm = &copy;
    uint32_t size = vm->dataMask + 1;
    // A range passes when both its start and start + length stay within the mask, so size - 16
    // with 15 ends on the last byte and with 16 is refused. 0x80000000 + 0x80000010 wraps to 0x10
    // in 32 bits and must still be refused, as must a start outside the data with length 0.
    struct {
        uint32_t address, length;
        bool ok;
    } cases[] = {
        {0, 0, true},          {size - 16, 15, true},  {size - 16, 16, false}, {0, size, false},
        {0, size - 1, true},   {0x80000000u, 0x80000010u, false}, {size, 0, false}, {0xFFFFFFFFu, 1, false},
    };
    for (auto &c : cases) {
        std::string drop = DropOf([&] { VM_CheckDataRange(vm, c.address, c.length); });
        EXPECT_EQ(drop.empty(), c.ok) << c.address << " " << c.length;
        if (!c.ok) {
            EXPECT_EQ(drop, "program tried to bypass data segment bounds");
        }
    }
    // One bad range of the two is enough for a refusal, whichever side it is on, and a length too
    // large by itself is refused too.
    struct {
        uint32_t a1, a2, length;
        bool ok;
    } pairs[] = {
        {0, 16, 16, true}, {0, size - 16, 16, false}, {size - 16, 0, 16, false}, {0x80000000u, 0, 0, false},
        {16, 0, 0x80000000u, false},
    };
    for (auto &c : pairs)
        EXPECT_EQ(DropOf([&] { VM_CheckTwoDataRanges(vm, c.a1, c.a2, c.length); }).empty(), c.ok)
            << c.a1 << " " << c.a2 << " " << c.length;
    // Pointers are masked rather than refused: size + 4 wraps to offset 4. Only the address is
    // compared, so the released data is not read.
    EXPECT_EQ(VM_DataPointer(vm, size + 4), vm->dataBase + 4);
}

// The death checks run their statement in a child process, so the fatal exit does not end the test
// and the slot here stays loaded.
TEST_F(Slots, MisuseIsFatalOrRefused) {
    EXPECT_DEATH(VM_Call(nullptr, 0, 0), "VM_Call with NULL vm");
    EXPECT_DEATH(VM_Create(0, nullptr, nullptr, 1), "VM_Create: bad parms");
    vmSlot_t *vm = Load(kReturn7);
    ASSERT_NE(vm, nullptr);
    // Pretends that a call is in progress, the state in which freeing must be fatal. It is set
    // back to 0 below so that a later free does not meet the same check.
    vm->callLevel = 1;
    EXPECT_DEATH(VM_Free(vm), "VM_Free\\(vagame\\) on running vm");
    vm->callLevel = 0;
}

// -- symbols and commands -------------------------------------------------------------------
TEST_F(Slots, SymbolsFromTheMapFile) {
    // Has to come before the load: without developer the map is not read and the slot has no
    // symbols.
    Cvar_Assign("developer", "1");
    Write("vagame", kReturn7);
    capture_t cap;
    cap.Start();
    vmSlot_t *vm = Create(VM_SLOT_GAME);
    std::string text = cap.Stop();
    ASSERT_NE(vm, nullptr);
    EXPECT_NE(text.find("2 symbols parsed from vm/vagame.map\n"), std::string::npos) << text;
    EXPECT_EQ(vm->numSymbols, 2);
    EXPECT_STREQ(VM_SymbolForAddress(vm, 0), "main");
    EXPECT_STREQ(VM_SymbolForAddress(vm, 2), "main+2");
    EXPECT_STREQ(VM_SymbolForAddress(vm, 6), "helper+1");
    EXPECT_EQ(VM_SymbolValue(vm, "helper"), 5);
    // Names are matched by case. An unknown name gives 0, which is also the address of main, so 0
    // alone does not tell the two apart.
    EXPECT_EQ(VM_SymbolValue(vm, "Helper"), 0);
    // An address past the last symbol belongs to that symbol.
    EXPECT_STREQ(VM_SymbolNodeAt(vm, 100)->name, "helper");

    // Incomplete groups end the scan with a warning; other segments are skipped.
    Write("ui", kReturn7);
    // Replaces the map that Write made. The first line is in segment 1 and is skipped, the second
    // gives first the hexadecimal address A, which is 10, and the third has no name and ends the
    // scan.
    FILE *f = fopen((vmDir + "/ui.map").c_str(), "w");
    fputs("1 10 data\n0 A first\n0 1F", f);
    fclose(f);
    cap.Start();
    vmSlot_t *ui = Create(VM_SLOT_UI);
    text = cap.Stop();
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(text.find("WARNING: incomplete line at end of file\n"), std::string::npos) << text;
    EXPECT_EQ(ui->numSymbols, 1);
    EXPECT_EQ(VM_SymbolValue(ui, "first"), 10);
    // An address below the first symbol still takes that symbol, with a negative offset: 3 - 10 =
    // -7.
    EXPECT_STREQ(VM_SymbolForAddress(ui, 3), "first+-7");
}

TEST_F(Slots, VmInfoAndVmProfile) {
    ASSERT_NE(Load(kReturn7), nullptr);
    capture_t cap;
    cap.Start();
    Cmd_RunLine("vminfo");
    std::string text = cap.Stop();
    EXPECT_NE(text.find("Registered virtual machines:\nvagame : interpreted\n    code length :      "),
              std::string::npos) << text;
    EXPECT_NE(text.find("    table length:      40\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    data length :  131072\n"), std::string::npos) << text;

    // The whole output is compared. GAME in capitals is accepted as a name, or it would print the
    // unknown-name message.
    struct {
        const char *line, *expected;
    } cases[] = {
        {"vmprofile", "usage: vmprofile <game|cgame|ui>\n"},
        {"vmprofile ui", " ui is not running.\n"},
        {"vmprofile bogus", " unknown VM name 'bogus'\n"},
        {"vmprofile GAME", ""}, // no symbols: nothing
    };
    for (auto &c : cases) {
        cap.Start();
        Cmd_RunLine(c.line);
        EXPECT_EQ(cap.Stop(), c.expected) << c.line;
    }
}

TEST_F(Slots, VmProfileListsSymbolsByCount) {
    Cvar_Assign("developer", "1");
    vmSlot_t *vm = Load(kReturn7);
    ASSERT_NE(vm, nullptr);
    // Sets the counts by hand so the shares are exact: 3 of 4 is 75% and 1 of 4 is 25%. The list
    // follows address order, main first, while the report puts the smallest count first.
    vm->symbols->profileCount = 3;       // main
    vm->symbols->next->profileCount = 1; // helper
    capture_t cap;
    cap.Start();
    Cmd_RunLine("vmprofile game");
    EXPECT_EQ(cap.Stop(), "25%         1 helper\n75%         3 main\n            4 total\n");
    // Printing the profile also clears the counts, so the next report starts from zero.
    EXPECT_EQ(vm->symbols->profileCount, 0);
}

} // namespace
