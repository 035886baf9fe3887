// Module arguments of system calls: address translation and the range, record and text checks every host uses.
#include "vm/vm_local.h"

#include <cstring>

// The host each slot's system calls go to, as refusals name it.
static const char *const vmHostNames[VM_SLOT_COUNT] = {"game", "cgame", "ui"};

static const char *VM_HostName(int slot) {
    return slot >= 0 && slot < VM_SLOT_COUNT ? vmHostNames[slot] : "module";
}

static const vmSlot_t *VM_ArgSlot(int slot) {
    const vmSlot_t *vm = VM_SlotAt(slot);
    return vm && vm->name ? vm : nullptr;
}

static bool VM_IsBytecode(const vmSlot_t *vm) { return vm && !vm->entryPoint; }

void *VM_ArgPointer(int slot, int64_t address) {
    const vmSlot_t *vm = VM_ArgSlot(slot);
    if (!address || !vm)
        return nullptr;
    return VM_DataPointer(vm, (intptr_t)address);
}

void VM_ArgRange(int slot, int64_t address, int64_t length) {
    const vmSlot_t *vm = VM_ArgSlot(slot);
    if (!vm)
        Com_RaiseError(ERROR_DROP, "%s system call without a module", VM_HostName(slot));
    if (length < 0)
        Com_RaiseError(ERROR_DROP, "%s system call with a negative length %lld", VM_HostName(slot), (long long)length);
    // Address 0 is the module's null pointer (it translates to none): nothing can be read or written there.
    if (!address && length > 0)
        Com_RaiseError(ERROR_DROP, "%s system call with a null pointer", VM_HostName(slot));
    if (!VM_IsBytecode(vm))
        return;
    // Lengths are taken in 64 bits: one that only fits after truncation is refused, not wrapped.
    if ((uint64_t)(uint32_t)address + (uint64_t)length > (uint64_t)vm->dataMask || length > 0xFFFFFFFFll)
        Com_RaiseError(ERROR_DROP, "program tried to bypass data segment bounds");
    VM_CheckDataRange(vm, (uint32_t)address, (uint32_t)length);
}

void VM_ArgTwoRanges(int slot, int64_t address1, int64_t address2, int64_t length) {
    VM_ArgRange(slot, address1, length);
    VM_ArgRange(slot, address2, length);
    const vmSlot_t *vm = VM_ArgSlot(slot);
    if (VM_IsBytecode(vm))
        VM_CheckTwoDataRanges(vm, (uint32_t)address1, (uint32_t)address2, (uint32_t)length);
}

void *VM_ArgRecord(int slot, int64_t address, int64_t size) {
    if (!address)
        return nullptr;
    VM_ArgRange(slot, address, size);
    // Every record passed this way holds 32-bit fields: a module's compiler aligns them.
    if (VM_IsBytecode(VM_ArgSlot(slot)) && (address & 3))
        Com_RaiseError(ERROR_DROP, "%s system call with a misaligned record", VM_HostName(slot));
    return VM_ArgPointer(slot, address);
}

const float *VM_ArgVector(int slot, int64_t address) {
    return (const float *)VM_ArgRecord(slot, address, sizeof(float3_t));
}

const float *VM_ArgVectorNeeded(int slot, int64_t address) {
    const float *v = VM_ArgVector(slot, address);
    if (!v)
        Com_RaiseError(ERROR_DROP, "%s system call with a null vector", VM_HostName(slot));
    return v;
}

// Whether a bytecode text ends inside the data segment. The allocation's slack past the segment is not
// room: the module cannot address it, so a terminator found there is not the text's.
static bool VM_TextEndsInSegment(const vmSlot_t *vm, int64_t address, const char *text) {
    uint32_t offset = (uint32_t)address & vm->dataMask;
    size_t room = (size_t)vm->dataMask + 1 - offset;
    if (vm->dataAlloc > 0 && (size_t)vm->dataAlloc < (size_t)vm->dataMask + 1)
        room = offset < (uint32_t)vm->dataAlloc ? (size_t)vm->dataAlloc - offset : 0;
    return memchr(text, 0, room) != nullptr;
}

const char *VM_ArgText(int slot, int64_t address) {
    const char *text = (const char *)VM_ArgPointer(slot, address);
    const vmSlot_t *vm = VM_ArgSlot(slot);
    if (text && VM_IsBytecode(vm) && !VM_TextEndsInSegment(vm, address, text))
        Com_RaiseError(ERROR_DROP, "%s system call with an unterminated string", VM_HostName(slot));
    return text;
}

const char *VM_ModuleText(int slot, int64_t address) {
    const char *text = (const char *)VM_ArgPointer(slot, address);
    const vmSlot_t *vm = VM_ArgSlot(slot);
    if (text && VM_IsBytecode(vm) && !VM_TextEndsInSegment(vm, address, text))
        return "(unterminated text)";
    return text;
}
