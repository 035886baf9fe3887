// Feeds the collision map loader arbitrary bytes, then queries and traces whatever it accepted.
#include "collision/cm_local.h"

#include <cstddef>

static char printSink[4096];
static void FUZZ_Discard(const char *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Z_StartupMain(64);
    Cvar_Startup();
    Hunk_Startup(128);
    return 0;
}

static void FUZZ_Probe() {
    static const float3_t points[] = {{0, 0, 0}, {100, -50, 20}, {-300, 200, 64}, {1e6f, -1e6f, 3}};
    static const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    for (const float *p : points) {
        CM_LeafAtPoint(p);
        CM_ContentsAtPoint(p, 0);
        int leafs[16], last;
        CM_LeavesInBox(mins, maxs, leafs, 16, &last);
        traceResult_t tr;
        for (const float *q : points) {
            CM_TraceBox(&tr, p, q, nullptr, nullptr, 0, -1, 0);
            CM_TraceBox(&tr, p, q, mins, maxs, 0, -1, 0);
            CM_TraceBox(&tr, p, q, mins, maxs, 0, -1, 1);
        }
    }
    for (int m = 1; m < CM_InlineModelCount(); m++) {
        traceResult_t tr;
        float3_t angles = {10, 45, 0};
        CM_TraceBoxInModel(&tr, points[1], points[2], mins, maxs, m, -1, points[0], angles, 0);
    }
    uint8_t mask[CM_AREA_MASK_BYTES] = {};
    CM_WriteAreaMask(mask, cm.numAreas ? 0 : -1);
    CM_ClusterVis(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24))
        return 0;
    Com_RedirectStart(printSink, sizeof(printSink), FUZZ_Discard);
    try {
        int checksum;
        CM_LoadMapFromBuffer("maps/fuzz.bsp", data, (int)size, 0, &checksum);
        FUZZ_Probe();
    } catch (const comAbort_t &) {
        Com_ResetErrorState();
    }
    Com_RedirectStop();
    CM_UnloadMap();
    Hunk_Clear();
    return 0;
}
