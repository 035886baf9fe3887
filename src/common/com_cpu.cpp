// Processor identification from CPUID and binding the process to CPUs.
#include "common.h"

#include <cpuid.h>
#include <cstring>
#include "platform/sys_public.h"

// Reads the processor's identity through the CPUID instruction and decides which CPUs the process
// may run on. One path builds the descriptive text stored in sys_cpustring. The other records the
// start-up affinity in cpuMasks, sorts the CPUs into performance and efficiency sets on Intel
// processors that report core types, and applies the text of com_affinityMask. The masks must be
// filled before such a text is parsed, since its letters stand for them.
cpuMasks_t cpuMasks;
cpuFeatures_t cpuFeatures;

// -- processor string --------------------------------------------------------------
static void Com_CpuVendor(char vendor[13], unsigned *maxLeaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(0, &a, &b, &c, &d);
    *maxLeaf = a;
    // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, so the copies follow that
    // order: "Genu", "ineI", "ntel".
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    vendor[12] = 0;
}

void Com_DetectCpuString() {
    Com_Print("...detecting CPU, found ");
    unsigned a = 0, b = 0, c = 0, d = 0;
    unsigned maxExt = __get_cpuid_max(0x80000000, nullptr);
    char vendor[13];
    unsigned maxLeaf;
    Com_CpuVendor(vendor, &maxLeaf);
    // Only MMX and SSE4.1 are read from leaf 1; CMOV, SSE and SSE2 stay set as given here.
    cpuFeatures = {true, false, true, true, false};
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        cpuFeatures.mmx = (d >> 23) & 1;
        cpuFeatures.sse41 = (c >> 19) & 1;
    }
    char text[MAX_STRING_CHARS] = "";
    // The brand text takes three leaves of 16 bytes each, so the highest extended leaf must be at
    // least 0x80000004; otherwise the vendor name and a feature list stand in for it.
    if (maxExt > 0x80000003) {
        for (unsigned leaf = 0x80000002; leaf <= 0x80000004; leaf++) {
            unsigned r[4] = {};
            __get_cpuid(leaf, &r[0], &r[1], &r[2], &r[3]);
            char part[17] = {};
            memcpy(part, r, 16);
            V_strcat(text, sizeof(text), part);
        }
    } else {
        V_strncpyz(text, vendor, sizeof(text));
        const struct {
            bool on;
            const char *name;
        } flags[] = {{cpuFeatures.cmov, "CMOV"}, {cpuFeatures.mmx, "MMX"}, {cpuFeatures.sse, "SSE"},
                     {cpuFeatures.sse2, "SSE2"}, {cpuFeatures.sse41, "SSE4.1"}};
        V_strcat(text, sizeof(text), " w/");
        for (const auto &f : flags) {
            if (!f.on)
                continue;
            V_strcat(text, sizeof(text), " ");
            V_strcat(text, sizeof(text), f.name);
        }
    }
    Cvar_Assign("sys_cpustring", text);
}

// -- core classification -----------------------------------------------------------
void Com_StartupAffinity() {
    cpuMasks.all = cpuMasks.performance = cpuMasks.efficiency = Sys_ReadCpuAffinity();
    char vendor[13];
    unsigned maxLeaf;
    Com_CpuVendor(vendor, &maxLeaf);
    // Leaf 0x1A reports the type of the core that executes it, so the loop binds the process to
    // one CPU at a time before asking.
    if (!strcmp(vendor, "GenuineIntel") && maxLeaf > 0x19) {
        cpuMasks.performance = cpuMasks.efficiency = 0;
        for (int i = 0; i < 64; i++) {
            uint64_t bit = 1ull << i;
            if (!(cpuMasks.all & bit) || !Sys_WriteCpuAffinity(bit))
                continue;
            unsigned a = 0, b = 0, c = 0, d = 0;
            __cpuid_count(0x1A, 0, a, b, c, d);
            unsigned type = (a >> 24) & 0xff;
            if (type == 0x20) {
                cpuMasks.efficiency |= bit;
            } else if (type == 0x40) {
                cpuMasks.performance |= bit;
            } else {
                cpuMasks.performance = cpuMasks.efficiency = 0;
            }
        }
        // The loop leaves the process bound to a single CPU; this gives back the full start-up
        // set.
        Sys_WriteCpuAffinity(cpuMasks.all);
        // With either set empty there is no split to offer, so both letters come to mean all CPUs.
        if (!cpuMasks.performance || !cpuMasks.efficiency)
            cpuMasks.performance = cpuMasks.efficiency = cpuMasks.all;
    }
    cvarEntry_t *mask = Cvar_Find("com_affinityMask");
    if (mask && mask->string[0]) {
        Com_ApplyAffinityMask();
        mask->modified = 0;
    }
}

// -- the mask syntax ---------------------------------------------------------------
static const char *Com_ParseAffinityTerm(const char *p, uint64_t *value, bool *ok) {
    *ok = true;
    switch (*p) {
    case 'A':
    case 'a':
        *value = cpuMasks.all;
        return p + 1;
    case 'P':
    case 'p':
        *value = cpuMasks.performance;
        return p + 1;
    case 'E':
    case 'e':
        *value = cpuMasks.efficiency;
        return p + 1;
    default:
        break;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" without digits counts as 0.
        uint64_t v = 0;
        p += 2;
        for (;; p++) {
            int digit = Com_HexDigitValue(*p);
            if (digit < 0)
                break;
            v = (v << 4) | (uint64_t)digit;
        }
        *value = v;
        return p;
    }
    if (*p >= '0' && *p <= '9') {
        uint64_t v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            v = v * 10 + (uint64_t)(*p - '0');
        *value = v;
        return p;
    }
    *ok = false;
    return p;
}

// Terms without a sign replace the value, and the first sign starts a chain that ends the parse.
// "0x7-1" sets 7, then removes bit 0 and gives 6. Unknown characters before a chain are skipped.
// With oneTerm a single term is read and signs are not operators.
const char *Com_ParseAffinityMask(const char *text, uint64_t *mask, bool oneTerm) {
    uint64_t value = 0;
    const char *p = text;
    while (*p) {
        if (!oneTerm && (*p == '+' || *p == '-')) {
            // A chain of additions and removals; the rest after it is ignored.
            while (*p == '+' || *p == '-') {
                char op = *p++;
                uint64_t term = 0;
                bool ok;
                p = Com_ParseAffinityTerm(p, &term, &ok);
                if (!ok)
                    break;
                value = op == '+' ? (value | term) : (value & ~term);
            }
            break;
        }
        uint64_t term = 0;
        bool ok;
        const char *next = Com_ParseAffinityTerm(p, &term, &ok);
        if (ok) {
            value = term;
            p = next;
            if (oneTerm)
                break;
            continue;
        }
        if (oneTerm)
            break;
        p++;
    }
    *mask = value;
    return p;
}

void Com_ApplyAffinityMask() {
    uint64_t mask = 0;
    Com_ParseAffinityMask(Cvar_StringValue("com_affinityMask"), &mask, false);
    // A mask without any start-up CPU, such as the 0 that an empty text gives, restores the
    // start-up set.
    if (mask & cpuMasks.all)
        Sys_WriteCpuAffinity(mask);
    else if (cpuMasks.all)
        Sys_WriteCpuAffinity(cpuMasks.all);
}
