// Processor identification and CPU affinity.
#pragma once

#include "vt_types.h"

struct cpuMasks_t {
    uint64_t all;         // the process's affinity at start-up
    uint64_t performance; // performance cores (all cores unless the processor reports types)
    uint64_t efficiency;
};
extern cpuMasks_t cpuMasks;

struct cpuFeatures_t {
    bool cmov, mmx, sse, sse2, sse41;
};
extern cpuFeatures_t cpuFeatures;

// Fills sys_cpustring from the processor.
void Com_DetectCpuString();
// Classifies the cores, then applies com_affinityMask when it is set.
void Com_StartupAffinity();
// Applies com_affinityMask.
void Com_ApplyAffinityMask();
// Parses a mask text against the masks; returns the position after it.
const char *Com_ParseAffinityMask(const char *text, uint64_t *mask, bool oneTerm);
