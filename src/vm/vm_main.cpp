// Module slots: creation, calls, restart and release; pointer checks; the VM console commands.
#include "vm/vm_local.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <vector>

static vmSlot_t vmSlots[VM_SLOT_COUNT];
static const char *const vmSlotNames[VM_SLOT_COUNT] = {"vagame", "cgame", "ui"};
static bool vmForceUnload;
constexpr int VM_MAX_CALL_LEVEL = 48;

vmSlot_t *VM_SlotAt(int index) { return index >= 0 && index < VM_SLOT_COUNT ? &vmSlots[index] : nullptr; }

void VM_ForceUnloadOn() { vmForceUnload = true; }
void VM_ForceUnloadOff() { vmForceUnload = false; }

bool VM_AnyCallUnderWay() {
    for (const vmSlot_t &vm : vmSlots)
        if (vm.callLevel > 0)
            return true;
    return false;
}

void VM_Startup() {
    for (const char *name : {"vm_ui", "vm_cgame", "vm_game"})
        Cvar_Get(name, "2", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
    VM_RegisterWatchdog();
    Cmd_AddCommand("vmprofile", VM_VmProfile_f);
    Cmd_AddCommand("vminfo", VM_VmInfo_f);
    Cmd_AddCommand("vmdump", VM_VmDump_f);
    Cmd_AddCommand("vmcompilestats", VM_CompileStats_f);
    memset(vmSlots, 0, sizeof(vmSlots));
}

// -- native modules ------------------------------------------------------------
// A native module calls the function its dllEntry received with the call number and only the values that
// call takes. C gives no defined way to read a variable list past what was passed (the address sanitizer
// stops a process that tries), so that function is a few instructions of assembly: it stores the number,
// the five argument registers after it and the stack words above its return address, up to the slot's
// count of values, as the words of the handler's argument array, and zeroes the rest of the array. The
// stack above a return address is always the caller's frames, so those words can be read whatever was
// passed; the handler reads only the values its call uses. The array goes to the handler as it is: no
// copy, no variable list.
//
// Each system call enters the engine through a foreign callback: the module's C frames cannot be
// unwound, so a drop raised by the host's handler leaves them with one jump.
static_assert(VM_NATIVE_MAX_ARGS == 5 + 8 && VM_NATIVE_SYSCALL_ARGS[VM_SLOT_GAME] == 13 &&
                  VM_NATIVE_SYSCALL_ARGS[VM_SLOT_CGAME] == 9 && VM_NATIVE_SYSCALL_ARGS[VM_SLOT_UI] == 9,
              "the entries copy eight stack words for the game, four for the others");
static_assert(VM_BYTECODE_SYSCALL_ARGS == 16, "the entries build an array of 16 words");

extern "C" {
intptr_t VM_NativeTrap0(intptr_t number, ...);
intptr_t VM_NativeTrap1(intptr_t number, ...);
intptr_t VM_NativeTrap2(intptr_t number, ...);
intptr_t VM_NativeTrapWords(int slot, int64_t *words);
}

// On entry %rsp points at the module's return address (%rsp + 8 is 16-byte aligned); the 16 words and 8
// bytes of padding keep the call below aligned, and the array at %rsp is 16-byte aligned too. The first
// stack value is then at 144(%rsp). Stack words are copied and the rest cleared two at a time: the stores
// are most of the entry's cost. %xmm0 is free: a system call passes no floating-point values.
asm(R"(
    .pushsection .text
    .p2align 4
    .globl VM_NativeTrap0, VM_NativeTrap1, VM_NativeTrap2
    .hidden VM_NativeTrap0, VM_NativeTrap1, VM_NativeTrap2
    .type VM_NativeTrap0, @function
    .type VM_NativeTrap1, @function
    .type VM_NativeTrap2, @function
VM_NativeTrap0:
    .cfi_startproc
    endbr64
    subq $136, %rsp
    .cfi_adjust_cfa_offset 136
    movups 176(%rsp), %xmm0
    movaps %xmm0, 80(%rsp)
    movups 192(%rsp), %xmm0
    movaps %xmm0, 96(%rsp)
    xorl %eax, %eax
    jmp vmNativeTrapCommon
    .cfi_endproc
VM_NativeTrap1:
    .cfi_startproc
    endbr64
    subq $136, %rsp
    .cfi_adjust_cfa_offset 136
    movl $1, %eax
    jmp vmNativeTrapClient
    .cfi_endproc
VM_NativeTrap2:
    .cfi_startproc
    endbr64
    subq $136, %rsp
    .cfi_adjust_cfa_offset 136
    movl $2, %eax
vmNativeTrapClient:
    xorps %xmm0, %xmm0
    movaps %xmm0, 80(%rsp)
    movaps %xmm0, 96(%rsp)
vmNativeTrapCommon:
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movups 144(%rsp), %xmm0
    movaps %xmm0, 48(%rsp)
    movups 160(%rsp), %xmm0
    movaps %xmm0, 64(%rsp)
    xorps %xmm0, %xmm0
    movaps %xmm0, 112(%rsp)
    movl %eax, %edi
    movq %rsp, %rsi
    call VM_NativeTrapWords
    addq $136, %rsp
    .cfi_adjust_cfa_offset -136
    ret
    .cfi_endproc
vmNativeTrapEnd:
    .size VM_NativeTrap0, VM_NativeTrap1 - VM_NativeTrap0
    .size VM_NativeTrap1, VM_NativeTrap2 - VM_NativeTrap1
    .size VM_NativeTrap2, vmNativeTrapEnd - VM_NativeTrap2
    .popsection
)");

intptr_t VM_NativeTrapWords(int slot, int64_t *words) {
    vmSyscallHandler_t handler = vmSlots[slot].systemCall;
    if (!handler)
        return 0;
    return (intptr_t)Com_ForeignSyscall(handler, words);
}

constexpr vmNativeSyscall_t vmNativeTraps[VM_SLOT_COUNT] = {VM_NativeTrap0, VM_NativeTrap1, VM_NativeTrap2};

namespace {
struct vmNativeCall_t {
    vmNativeEntry_t entry;
    int command, a0, a1, a2;
};
intptr_t VM_NativeCallBody(void *p) {
    vmNativeCall_t *c = (vmNativeCall_t *)p;
    return c->entry(c->command, c->a0, c->a1, c->a2);
}
struct vmDllEntry_t {
    void (*entry)(vmNativeSyscall_t);
    vmNativeSyscall_t trap;
};
intptr_t VM_DllEntryBody(void *p) {
    vmDllEntry_t *d = (vmDllEntry_t *)p;
    d->entry(d->trap);
    return 0;
}
} // namespace

static bool VM_LoadNative(vmSlot_t *vm) {
    Com_Print("Loading dll file %s.\n", vm->name);
    const char *folder = Cvar_StringValue("fs_game");
    if (!folder[0])
        folder = Cvar_StringValue("fs_basegame");
    char path[MAX_VPATH];
    Com_sprintf(path, sizeof(path), "%s%c%sx86_64.so", folder, '/', vm->name);
    void *lib = FS_FindAndLoadLibrary(path);
    if (!lib) {
        Com_Print("VM_LoadDLL '%s' failed\n", path);
        Com_Print("Failed to load dll, looking for vvm.\n");
        vm->libHandle = nullptr;
        return false;
    }
    Com_Print("VM_LoadDLL '%s' ok\n", path);
    void *dllEntry = Sys_LibrarySymbol(lib, "dllEntry");
    void *vmMain = Sys_LibrarySymbol(lib, "vmMain");
    if (!dllEntry || !vmMain) {
        Sys_CloseLibrary(lib);
        vm->entryPoint = nullptr;
        vm->libHandle = nullptr;
        Com_Print("Failed to load dll, looking for vvm.\n");
        return false;
    }
    vm->entryPoint = (vmNativeEntry_t)vmMain;
    Com_Print("VM_LoadDll(%s) found **vmMain** at %p\n", vm->name, vmMain);
    vmDllEntry_t call = {(void (*)(vmNativeSyscall_t))dllEntry, vmNativeTraps[vm->index]};
    vm->libHandle = lib; // set first: a drop inside dllEntry still closes it in VM_Free
    vm->installed = 1;   // no library is ever loaded from the download folder
    Com_ForeignCall(VM_DllEntryBody, &call);
    Com_Print("VM_LoadDll(%s) succeeded!\n", vm->name);
    vm->hiddenCvarMask = 0;
    vm->dataAlloc = -1;
    vm->dataMask = 0xFFFFFFFFu;
    vm->dataBase = nullptr;
    return true;
}

// -- symbol maps ------------------------------------------------------------------
static const char *VM_NextMapToken(const char **cursor, char *token, int size) {
    const char *s = *cursor;
    while (*s && (unsigned char)*s <= ' ')
        s++;
    if (!*s) {
        *cursor = s;
        return nullptr;
    }
    int n = 0;
    while (*s && (unsigned char)*s > ' ') {
        if (n < size - 1)
            token[n++] = *s;
        s++;
    }
    token[n] = 0;
    *cursor = s;
    return token;
}

static int VM_ParseHex(const char *text) {
    uint32_t value = 0;
    for (const char *s = text; *s; s++) {
        int d = Com_HexDigitValue(*s); // anything else is passed over
        if (d >= 0)
            value = value * 16 + (uint32_t)d;
    }
    return (int)value;
}

static void VM_LoadSymbols(vmSlot_t *vm) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "vm/%s.map", vm->name);
    void *file = nullptr;
    FS_ReadFile(path, &file);
    if (!file) {
        Com_Print("Couldn't load symbol file: %s\n", path);
        return;
    }
    const char *cursor = (const char *)file;
    char segment[64], address[64], name[MAX_STRING_CHARS];
    vmSymbol_t **tail = &vm->symbols;
    int count = 0;
    while (VM_NextMapToken(&cursor, segment, sizeof(segment))) {
        bool code = VM_ParseHex(segment) == 0;
        if (!VM_NextMapToken(&cursor, address, sizeof(address)) || !VM_NextMapToken(&cursor, name, sizeof(name))) {
            if (code)
                Com_Print("WARNING: incomplete line at end of file\n");
            break;
        }
        if (!code)
            continue;
        int length = (int)strlen(name);
        vmSymbol_t *sym = (vmSymbol_t *)Hunk_Alloc((int)sizeof(vmSymbol_t) + length, HUNK_PREF_HIGH);
        sym->value = VM_ParseHex(address);
        memcpy(sym->name, name, (size_t)length + 1);
        *tail = sym;
        tail = &sym->next;
        count++;
    }
    vm->numSymbols = count;
    Com_Print("%i symbols parsed from %s\n", count, path);
    FS_FreeFile(file);
}

// -- creation -----------------------------------------------------------------------
vmSlot_t *VM_Create(int index, vmSyscallHandler_t handler, vmNativeSyscall_t nativeCall, int runMode) {
    if (!handler)
        Com_RaiseError(ERROR_FATAL, "VM_Create: bad parms");
    if (index < 0 || index >= VM_SLOT_COUNT)
        Com_RaiseError(ERROR_DROP, "VM_Create: bad vm index %i", index);
    int remaining = Hunk_Remaining();
    vmSlot_t *vm = &vmSlots[index];
    if (vm->name) {
        if (vm->index != index)
            Com_RaiseError(ERROR_DROP, "VM_Create: bad allocated vm index %i", vm->index);
        return vm;
    }
    vm->index = index;
    vm->systemCall = handler;
    vm->name = vmSlotNames[index];
    vm->nativeSyscall = nativeCall;
    vm->hiddenCvarMask = CVAR_HIDDEN_FROM_VM;
    Cvar_ModuleStarted(index, vm->name);
    VM_WatchModuleStarted(index);

    if (runMode == VMRUN_NATIVE) {
        if (Cvar_IntValue("fs_restrict") == 0 && VM_LoadNative(vm))
            return vm;
        runMode = VMRUN_COMPILE;
    }

    uint8_t *image = VM_LoadVVM(vm, true);
    if (!image)
        return nullptr;
    const vmImageHeader_t *h = (const vmImageHeader_t *)image;
    vm->instructionCount = h->instructionCount;
    vm->codeLength = h->codeLength;
    vm->programStack = (int32_t)(vm->dataMask + 1);
    vm->stackBottom = vm->programStack - VM_PROGRAM_STACK;
    vm->compiled = 0;
    vm->stopChecks = VM_StopChecksWanted();

    bool ready = false;
    if (runMode != VMRUN_INTERPRET && VM_Compile(vm, image)) {
        vm->compiled = 1;
        ready = true;
    }
    if (!ready && !VM_PrepareInterpreter2(vm, image)) {
        FS_FreeFile(image);
        VM_Free(vm);
        return nullptr;
    }
    FS_FreeFile(image);

    if (Cvar_IntValue("developer"))
        VM_LoadSymbols(vm);
    Com_Print("%s loaded in %d bytes on the hunk\n", vm->name, remaining - Hunk_Remaining());
    return vm;
}

// -- calls -----------------------------------------------------------------------------
int64_t VM_Call(vmSlot_t *vm, int count, int command, int a0, int a1, int a2) {
    if (!vm)
        Com_RaiseError(ERROR_FATAL, "VM_Call with NULL vm");
    count = std::clamp(count, 0, 3);
    if (vm->stopped) {
        Com_Print("%s was stopped: command %i not run\n", vm->name, command);
        return 0;
    }
    // Each nested call costs host stack; a module that keeps re-entering
    // through a host handler is stopped long before the stack runs out.
    if (vm->callLevel >= VM_MAX_CALL_LEVEL)
        Com_RaiseError(ERROR_DROP, "VM_Call: %s nested too deeply", vm->name);
    vm->callLevel++;
    // What the module creates is charged to it, whichever host asks.
    struct callingModule_t {
        int before;
        explicit callingModule_t(int slot) : before(Cvar_SetCallingModule(slot)) {}
        ~callingModule_t() { Cvar_SetCallingModule(before); }
    } calling(vm->index);
    std::optional<vmWatchScope_t> watch;
    if (vm->stopChecks || vm->entryPoint)
        watch.emplace(vm);
    int64_t result;
    if (vm->entryPoint) {
        vmNativeCall_t call = {vm->entryPoint, command, a0, a1, a2};
        result = Com_ForeignCall(VM_NativeCallBody, &call);
    } else {
        int32_t words[4] = {command, a0, a1, a2};
        int32_t r = vm->compiled ? VM_CallCompiled(vm, count, words) : VM_RunInterpreter(vm, count, words);
        result = r;
    }
    vm->callLevel--;
    return result;
}

vmSlot_t *VM_Restart(vmSlot_t *vm) {
    if (!vm)
        return nullptr;
    if (vm->libHandle) {
        vmSyscallHandler_t handler = vm->systemCall;
        vmNativeSyscall_t nativeCall = vm->nativeSyscall;
        int index = vm->index;
        VM_Free(vm);
        return VM_Create(index, handler, nativeCall, VMRUN_NATIVE);
    }
    uint8_t *image = VM_LoadVVM(vm, false);
    if (!image) {
        Com_Print("^1VM_Restart() failed\n");
        return nullptr;
    }
    Com_Print("VM_Restart()\n");
    vm->stopped = 0; // its data is as loaded
    FS_FreeFile(image);
    return vm;
}

void VM_Free(vmSlot_t *vm) {
    if (!vm)
        return;
    if (vm->callLevel) {
        if (!vmForceUnload)
            Com_RaiseError(ERROR_FATAL, "VM_Free(%s) on running vm", vm->name);
        Com_Print("forcefully unloading %s vm\n", vm->name);
    }
    if (vm->destroy)
        vm->destroy(vm);
    if (vm->libHandle)
        Sys_CloseLibrary(vm->libHandle);
    if (vm->dataMapping)
        munmap(vm->dataMapping, vm->dataMappingSize);
    if (vm->name)
        Cvar_ModuleEnded(vm->index);
    memset(vm, 0, sizeof(*vm));
}

void VM_FreeAllSlots() {
    VM_Free(&vmSlots[VM_SLOT_GAME]);
    VM_Free(&vmSlots[VM_SLOT_CGAME]);
    VM_Free(&vmSlots[VM_SLOT_UI]);
}

// -- pointer checks ---------------------------------------------------------------------
void VM_CheckDataRange(const vmSlot_t *vm, uint32_t address, uint32_t length) {
    uint32_t mask = vm->dataMask;
    if ((address | length) > mask || address + length > mask)
        Com_RaiseError(ERROR_DROP, "program tried to bypass data segment bounds");
}

void VM_CheckTwoDataRanges(const vmSlot_t *vm, uint32_t address1, uint32_t address2, uint32_t length) {
    uint32_t mask = vm->dataMask;
    if ((address1 | address2 | length) > mask || address1 + length > mask || address2 + length > mask)
        Com_RaiseError(ERROR_DROP, "program tried to bypass data segment bounds");
}

void *VM_DataPointer(const vmSlot_t *vm, intptr_t address) {
    if (!vm->dataBase)
        return (void *)address;
    return vm->dataBase + ((uint32_t)address & vm->dataMask);
}

// -- symbols -------------------------------------------------------------------------------
static vmSymbol_t vmNoSymbol;

vmSymbol_t *VM_SymbolNodeAt(vmSlot_t *vm, int index) {
    vmSymbol_t *sym = vm->symbols;
    if (!sym)
        return &vmNoSymbol;
    while (sym->next && sym->next->value <= index)
        sym = sym->next;
    return sym;
}

const char *VM_SymbolForAddress(vmSlot_t *vm, int index) {
    static char text[MAX_STRING_CHARS];
    if (!vm->symbols)
        return "NO SYMBOLS";
    vmSymbol_t *sym = VM_SymbolNodeAt(vm, index);
    int distance = index - sym->value;
    if (!distance)
        return sym->name;
    Com_sprintf(text, sizeof(text), "%s+%i", sym->name, distance);
    return text;
}

int VM_SymbolValue(vmSlot_t *vm, const char *name) {
    for (vmSymbol_t *sym = vm->symbols; sym; sym = sym->next)
        if (!strcmp(sym->name, name))
            return sym->value;
    return 0;
}

// -- commands -------------------------------------------------------------------------------
void VM_VmInfo_f() {
    Com_Print("Registered virtual machines:\n");
    for (vmSlot_t &vm : vmSlots) {
        if (!vm.name)
            continue;
        Com_Print("%s : ", vm.name);
        if (vm.entryPoint) {
            Com_Print("native\n");
            continue;
        }
        Com_Print(vm.compiled ? "compiled on load\n" : "interpreted\n");
        Com_Print("    code length : %7i\n", vm.codeLength);
        Com_Print("    table length: %7i\n", vm.instructionCount * 4);
        Com_Print("    data length : %7i\n", (int)(vm.dataMask + 1));
    }
}

static int VM_ProfileOrder(const vmSymbol_t *a, const vmSymbol_t *b) {
    if (a->profileCount < b->profileCount)
        return -1;
    return a->profileCount > b->profileCount ? 1 : 0;
}

// The running module a command's first argument names, or null after saying why.
static vmSlot_t *VM_CommandSlot(const char *usage) {
    if (Cmd_ArgCount() < 2) {
        Com_Print("usage: %s %s\n", Cmd_ArgAt(0), usage);
        return nullptr;
    }
    const char *arg = Cmd_ArgAt(1);
    int index;
    if (!V_strcmpi(arg, "game"))
        index = VM_SLOT_GAME;
    else if (!V_strcmpi(arg, "cgame"))
        index = VM_SLOT_CGAME;
    else if (!V_strcmpi(arg, "ui"))
        index = VM_SLOT_UI;
    else {
        Com_Print(" unknown VM name '%s'\n", arg);
        return nullptr;
    }
    vmSlot_t *vm = &vmSlots[index];
    if (!vm->name) {
        Com_Print(" %s is not running.\n", arg);
        return nullptr;
    }
    return vm;
}

void VM_VmProfile_f() {
    vmSlot_t *vm = VM_CommandSlot("<game|cgame|ui>");
    if (!vm)
        return;
    if (!vm->numSymbols)
        return;
    vmSymbol_t **list = (vmSymbol_t **)Z_Malloc(vm->numSymbols * (int)sizeof(vmSymbol_t *));
    double total = 0;
    int n = 0;
    for (vmSymbol_t *sym = vm->symbols; sym && n < vm->numSymbols; sym = sym->next) {
        list[n++] = sym;
        total += sym->profileCount;
    }
    std::stable_sort(list, list + n, [](const vmSymbol_t *a, const vmSymbol_t *b) { return VM_ProfileOrder(a, b) < 0; });
    for (int i = 0; i < n; i++) {
        int percent = total > 0 ? (int)(list[i]->profileCount * 100.0 / total) : 0;
        Com_Print("%2i%% %9i %s\n", percent, list[i]->profileCount, list[i]->name);
        list[i]->profileCount = 0;
    }
    Com_Print("    %9.0f total\n", total);
    Z_Free(list);
}

// "vmdump <game|cgame|ui> [procedure]": the machine code of one procedure,
// named or by an instruction index inside it, or of all.
void VM_VmDump_f() {
    vmSlot_t *vm = VM_CommandSlot("<game|cgame|ui> [procedure]");
    if (!vm)
        return;
    int index = -1;
    if (Cmd_ArgCount() > 2) {
        const char *which = Cmd_ArgAt(2);
        char *end = nullptr;
        long n = strtol(which, &end, 10);
        if (end != which && !*end && n >= 0 && n < vm->instructionCount) {
            index = (int)n;
        } else {
            for (const vmSymbol_t *sym = vm->symbols; sym && index < 0; sym = sym->next)
                if (!strcmp(sym->name, which) && sym->value >= 0 && sym->value < vm->instructionCount)
                    index = sym->value;
            if (index < 0) {
                Com_Print("no procedure '%s' in %s\n", which, vm->name);
                return;
            }
        }
    }
    if (!VM_DumpCompiled(vm, index))
        Com_Print("%s: no compiled code kept (it is kept when developer is set as the module loads)\n", vm->name);
}
