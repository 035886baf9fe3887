// Processor identification and CPU affinity (first cut).
#include "common.h"

void Com_DetectCpuString() { Cvar_Assign("sys_cpustring", "x86-64"); }
void Com_StartupAffinity() {}
void Com_ApplyAffinityMask() {}
