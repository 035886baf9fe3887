// Fuzz target: mutated images through the loader, the verifier, the interpreter and the
// x86-64 compiler; compiled code must give the interpreter's answers and leave its data.
#include "common/common.h"
#include "vm/vm_local.h"
#include "shell/sh_public.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include "../tests/vt_tempdir.h"

static std::string fuzzImagePath;

static char fuzzPrintBuffer[4096];
static void FuzzDiscard(const char *) {}

static int64_t FuzzSyscall(int64_t *args) {
    // Echo an argument back, so results flow into module memory and branches.
    // The math calls compiled code computes itself answer as the game's do.
    float f;
    int32_t w = (int32_t)args[1];
    memcpy(&f, &w, 4);
    float v = args[0] == 106 ? sqrtf(f) : args[0] == 110 ? floorf(f) : args[0] == 111 ? ceilf(f) : 0.0f;
    if (args[0] == 106 || args[0] == 110 || args[0] == 111) {
        memcpy(&w, &v, 4);
        return w;
    }
    // A refused call: the drop leaves through whatever generated frames lie under it.
    if (args[0] == 13)
        Com_RaiseError(ERROR_DROP, "call 13 refused");
    return args[0] == 1 ? args[1] : args[0] * 3;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string root = VT_TestTempDir("vt-fuzzvm");
    setenv("HOME", root.c_str(), 1);
    mkdir((root + "/base").c_str(), 0755);
    mkdir((root + "/base/vtmod").c_str(), 0755);
    FILE *f = fopen((root + "/base/vtmod/default.cfg").c_str(), "w");
    if (f) {
        fputs("// fuzz\n", f);
        fclose(f);
    }
    std::string line = "+set dedicated 1 +set fs_basepath " + root + "/base +set fs_homepath " + root + "/home";
    Com_Startup(strdup(line.c_str()));
    std::string vm = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/vm";
    mkdir(Cvar_StringValue("fs_homepath"), 0755);
    mkdir((std::string(Cvar_StringValue("fs_homepath")) + "/vtmod").c_str(), 0755);
    mkdir(vm.c_str(), 0755);
    fuzzImagePath = vm + "/vagame.vvm";
    VM_SetGuardedData(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(fuzzImagePath.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    // Quiet, and every drop counts as the first in a while.
    Com_RedirectStart(fuzzPrintBuffer, sizeof(fuzzPrintBuffer), FuzzDiscard);
    // Interpreted first; when every call ends without hitting the step
    // limit, the compiled module must give the same answers: with the data
    // check off, where addresses are masked as in the interpreter, and with
    // every check on, where an address the interpreter masks is refused
    // instead (the answers are then compared up to that call). Last, every
    // check on again with each access of a loop checked on its own, every
    // call a real call and every jump a jump: the same answers, drops and data
    // as with the loops' ranges checked before them, small procedures emitted
    // in place and short blocks copied into the jumps to them.
    // Both layouts of generated code, one input in two each.
    VM_SetCodeLayout(size & 1 ? VMLAYOUT_BRANCH_BLOCKS : VMLAYOUT_LOOP_LINES);
    constexpr int modes = 4;
    int64_t results[modes][3] = {};
    uint64_t digest[modes] = {};
    bool dropped[modes][3] = {};
    std::string dropText[modes][3];
    int compared[modes] = {3, 3, 3, 3};
    bool comparable = true;
    for (int mode = 0; mode < modes && comparable; mode++) {
        Cvar_Store("vm_rtChecks", mode >= 2 ? "15" : "0", true);
        VM_SetLoopProofs(mode != 3);
        VM_SetInlining(mode != 3);
        VM_SetTailCopies(mode != 3);
        try {
            vmSlot_t *vm = VM_Create(VM_SLOT_GAME, FuzzSyscall, nullptr, mode == 0 ? VMRUN_INTERPRET : VMRUN_COMPILE);
            VM_SetLoopProofs(true);
            VM_SetInlining(true);
            VM_SetTailCopies(true);
            if (!vm || (mode > 0 && !vm->compiled))
                comparable = false;
            for (int command = 0; vm && comparable && command < 3; command++) {
                VM_SetStepLimit(mode == 0 ? 20000 : -1);
                Com_ResetErrorState();
                Com_RedirectStart(fuzzPrintBuffer, sizeof(fuzzPrintBuffer), FuzzDiscard); // a drop ends it
                try {
                    results[mode][command] = VM_Call(vm, 3, command, 1, -1, 0x7FFFFFFF);
                } catch (const comAbort_t &) {
                    // Drop errors are the expected answer to a hostile module.
                    dropped[mode][command] = true;
                    dropText[mode][command] = Com_LastErrorText();
                    if (strstr(Com_LastErrorText(), "step limit"))
                        comparable = false;
                    if (mode == 2 && strstr(Com_LastErrorText(), "out of data segment"))
                        compared[mode] = command;
                    break;
                }
            }
            // What the calls left in the data segment, stack area aside.
            // The library's hash runs uninstrumented: a byte loop here took seconds on images that
            // declare segments of many megabytes, and the fuzzer counted that as a hang.
            if (vm && vm->dataBase)
                digest[mode] = std::hash<std::string_view>{}(
                    std::string_view((const char *)vm->dataBase, (size_t)vm->exactDataLength));
        } catch (const comAbort_t &) {
            VM_SetLoopProofs(true);
            VM_SetInlining(true);
            VM_SetTailCopies(true);
            comparable = false;
        }
        VM_SetStepLimit(-1);
        Com_RedirectStart(fuzzPrintBuffer, sizeof(fuzzPrintBuffer), FuzzDiscard);
        VM_ForceUnloadOn();
        VM_FreeAllSlots();
        VM_ForceUnloadOff();
    }
    if (comparable)
        for (int mode = 1; mode < 3; mode++)
            for (int command = 0; command < compared[mode]; command++)
                if (dropped[0][command] != dropped[mode][command] ||
                    (!dropped[0][command] && results[0][command] != results[mode][command]))
                    __builtin_trap(); // the compiler and the interpreter disagree
    // Masked like the interpreter, compiled code writes the same bytes.
    if (comparable && digest[1] != digest[0])
        __builtin_trap();
    for (int command = 0; comparable && command < 3; command++)
        if (dropped[3][command] != dropped[2][command] || dropText[3][command] != dropText[2][command] ||
            results[3][command] != results[2][command])
            __builtin_trap(); // loops' ranges checked before them, or procedures in place, differ
    if (comparable && digest[3] != digest[2])
        __builtin_trap();
    Hunk_Clear();
    Com_ResetErrorState();
    Com_RedirectStop();
    return 0;
}
