// Virtual machine (first cut: no modules yet).
#include "vm/vm_public.h"

void VM_Startup() {}
void VM_ForceUnloadOn() {}
void VM_ForceUnloadOff() {}
