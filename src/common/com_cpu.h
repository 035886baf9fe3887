// Processor identification and CPU affinity.
#pragma once

// Fills sys_cpustring from the processor when it reads "detect".
void Com_DetectCpuString();
// Reads the process affinity at start-up and applies com_affinityMask.
void Com_StartupAffinity();
// Applies a changed com_affinityMask.
void Com_ApplyAffinityMask();
