// Native modules' system calls: what reaches each host whatever the module passed, and the module's own
// symbols staying its own in the real executable.
#include "vm_fixture.h"

#include <cstdarg>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#define VT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_TEST_ASAN 1
#endif
#endif
#if VT_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace vmtest;

namespace {

// What the handler saw: the call number and every word of its argument array.
std::vector<std::vector<int64_t>> &HostCalls() { return Log().calls; }

// A host's variadic function, which the machine must no longer need: the module's words go straight to
// the handler.
intptr_t UnusedHost(intptr_t, ...) {
    ADD_FAILURE() << "the host's variadic function was called";
    return 0;
}

class NativeCalls : public VmTest {
  protected:
    vmSlot_t *LoadNative(int slot) {
        static const char *const names[VM_SLOT_COUNT] = {"vagame", "cgame", "ui"};
        std::ifstream src(std::string(VM_NATIVE_DIR) + "/testmod_full.so", std::ios::binary);
        EXPECT_TRUE(src.good());
        std::ofstream dst(modDir + "/" + names[slot] + "x86_64.so", std::ios::binary);
        dst << src.rdbuf();
        dst.close();
        HostCalls().clear();
        Log().behaviour = [](int64_t *a) -> int64_t { return a[0] + 1000; };
        vmSlot_t *vm = VM_Create(slot, LoggingSyscall, UnusedHost, VMRUN_NATIVE);
        EXPECT_NE(vm, nullptr);
        if (vm) {
            EXPECT_NE(vm->entryPoint, nullptr);
        }
        return vm;
    }
};

// Enters the module with the words just above the module's return address marked unreadable under the
// address sanitizer: a system call the module makes as a tail call finds exactly these words above its
// own return address, where nothing was passed.
__attribute__((noinline)) intptr_t CallWithGuardedWords(vmNativeEntry_t entry, int number, int value) {
    char *sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
#if VT_TEST_ASAN
    __asan_poison_memory_region(sp, 32);
#endif
    intptr_t r = entry(2, number, value, 0);
#if VT_TEST_ASAN
    __asan_unpoison_memory_region(sp, 32);
#endif
    return r;
}

// The module's vmMain jumps to the system call with the number and one value: nothing else was passed,
// so whatever the registers and the stack above hold must not be read as arguments (the sanitizers
// stop a process that reads a variable list past its end).
TEST_F(NativeCalls, ATailCalledSystemCallWithOneValue) {
    vmSlot_t *vm = LoadNative(VM_SLOT_GAME);
    ASSERT_NE(vm, nullptr);
    for (int value : {5, -7, 0}) {
        HostCalls().clear();
        EXPECT_EQ(VM_Call(vm, 2, 2, 77, value), 1077);
        ASSERT_EQ(HostCalls().size(), 1u);
        EXPECT_EQ(HostCalls()[0][0], 77);
        EXPECT_EQ(HostCalls()[0][1], value);
    }
    HostCalls().clear();
    EXPECT_EQ(CallWithGuardedWords(vm->entryPoint, 78, 9), 1078);
    ASSERT_EQ(HostCalls().size(), 1u);
    EXPECT_EQ(HostCalls()[0][1], 9);
}

// Thirteen values reach the game's handler; the client game's and the interface's take nine, and the
// rest of the array of sixteen words reaches them as 0.
TEST_F(NativeCalls, EachSlotHandsItsHostItsCountOfValues) {
    for (int slot : {VM_SLOT_GAME, VM_SLOT_CGAME, VM_SLOT_UI}) {
        vmSlot_t *vm = LoadNative(slot);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(VM_Call(vm, 1, 3, 318), 1318) << slot;
        ASSERT_EQ(HostCalls().size(), 1u);
        std::vector<int64_t> expected{318};
        for (int i = 1; i < VM_BYTECODE_SYSCALL_ARGS; i++)
            expected.push_back(i <= VM_NATIVE_SYSCALL_ARGS[slot] ? 100 + i : 0);
        EXPECT_EQ(HostCalls()[0], expected) << slot;
        // Fewer values than the count: the ones passed arrive in place.
        HostCalls().clear();
        EXPECT_EQ(VM_Call(vm, 3, 1, 12), 1013);
        ASSERT_EQ(HostCalls().size(), 1u);
        EXPECT_EQ(std::vector<int64_t>(HostCalls()[0].begin(), HostCalls()[0].begin() + 10),
                  (std::vector<int64_t>{12, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        VM_Free(vm);
    }
    EXPECT_EQ(VM_NATIVE_SYSCALL_ARGS[VM_SLOT_GAME], 13);
    EXPECT_EQ(VM_NATIVE_SYSCALL_ARGS[VM_SLOT_CGAME], 9);
    EXPECT_EQ(VM_NATIVE_SYSCALL_ARGS[VM_SLOT_UI], 9);
}

} // namespace
