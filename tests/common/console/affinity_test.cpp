// The CPU mask syntax and core classes.
#include <gtest/gtest.h>

#include "common/common.h"
#include "platform/sys_public.h"
#include "shell/sh_public.h"

// Checks how mask text is parsed, then how the masks are found and applied to the running process.
// cpuMasks is shared: the parser tests overwrite it with a fake layout, while the later ones start
// memory and cvars and let Com_StartupAffinity fill it. Terms apply from left to right:
// "P+0x10-0x4" goes 0x0f, 0x1f, 0x1b.
TEST(Affinity, MaskSyntax) {
    cpuMasks = {0xff, 0x0f, 0xf0}; // a fake hybrid processor: 4 performance, 4 efficiency cores
    struct {
        const char *text;
        uint64_t mask;
    } cases[] = {
        {"0x3", 0x3},      {"3", 0x3},        {"A", 0xff},          {"a", 0xff},       {"P", 0x0f},
        {"e", 0xf0},       {"A-0x1", 0xfe},   {"P+0x10-0x4", 0x1b}, {"0X1f", 0x1f},    {"", 0},
        {"x5", 5},         {"0x", 0},         {"P+E", 0xff},        {"E-0x10 junk", 0xe0}, {"12", 12},
    };
    for (auto &c : cases) {
        // Starting with every bit set shows that "" and "0x" really write 0.
        uint64_t mask = ~0ull;
        Com_ParseAffinityMask(c.text, &mask, false);
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

TEST(Affinity, OneTermStopsAtTheFirstTerm) {
    cpuMasks = {0xff, 0x0f, 0xf0};
    uint64_t mask = 0;
    // The rest is returned with its operator, so a caller can go on from there.
    const char *rest = Com_ParseAffinityMask("P+0x1", &mask, true);
    EXPECT_EQ(mask, 0x0fu);
    EXPECT_STREQ(rest, "+0x1");
}

TEST(Affinity, ClassificationGivesUsableMasks) {
    Z_StartupSmall();
    Z_StartupMain(4);
    Cvar_Startup();
    Cvar_Get("com_affinityMask", "", 0);
    Com_StartupAffinity();
    EXPECT_NE(cpuMasks.all, 0u);
    EXPECT_NE(cpuMasks.performance, 0u);
    EXPECT_NE(cpuMasks.efficiency, 0u);
    // The two classes may overlap, but neither may hold a core outside the default set.
    EXPECT_EQ((cpuMasks.performance | cpuMasks.efficiency) & ~cpuMasks.all, 0u);
    EXPECT_EQ(Sys_ReadCpuAffinity(), cpuMasks.all); // bound back to every default core
}

TEST(Affinity, MaskOutsideTheDefaultSetBindsToAllCores) {
    Z_StartupSmall();
    Z_StartupMain(4);
    Cvar_Startup();
    Cvar_Get("com_affinityMask", "", 0);
    Com_StartupAffinity();
    uint64_t all = cpuMasks.all;
    // Bit 63 must lie outside the machine's default set for this test to hold.
    Cvar_Assign("com_affinityMask", "0x8000000000000000");
    Com_ApplyAffinityMask();
    EXPECT_EQ(Sys_ReadCpuAffinity(), all);
    Cvar_Assign("com_affinityMask", "0x1");
    Com_ApplyAffinityMask();
    EXPECT_EQ(Sys_ReadCpuAffinity(), 1u);
}

TEST(CpuString, DetectionNamesTheProcessor) {
    Z_StartupSmall();
    Z_StartupMain(4);
    Cvar_Startup();
    Cvar_Get("sys_cpustring", "detect", 0);
    Com_DetectCpuString();
    // The text found differs between machines, so only the replacement of "detect" is checked.
    EXPECT_STRNE(Cvar_StringValue("sys_cpustring"), "detect");
    EXPECT_GT(strlen(Cvar_StringValue("sys_cpustring")), 3u);
}
