// x86-64 code generation for bytecode modules (not built yet: modules run interpreted).
#include "vm/vm_local.h"

bool VM_Compile(vmSlot_t *vm, const uint8_t *) {
    Com_DevPrint("%s: not compiled, using the interpreter\n", vm->name);
    return false;
}

int32_t VM_CallCompiled(vmSlot_t *vm, int count, const int32_t *words) { return VM_RunInterpreter(vm, count, words); }
