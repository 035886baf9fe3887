// Services of the bytecode virtual machine that the core calls.
#pragma once

void VM_Startup();
void VM_ForceUnloadOn();
void VM_ForceUnloadOff();
