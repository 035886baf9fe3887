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

// Patch generation is the slow part of a load: a strongly curved patch refines to a full 129 x 129 grid, which
// takes seconds under the sanitizers. Inputs with many patch points, or patch points far apart, are skipped
// so that each run stays short; patches of a real map's size still get through.
static bool FUZZ_SlowPatches(const uint8_t *data, size_t size) {
    if (size < sizeof(bspHeader_t))
        return false;
    bspHeader_t h;
    memcpy(&h, data, sizeof(h));
    auto inFile = [&](const bspLump_t &l) {
        return l.offset >= 0 && l.length >= 0 && (uint64_t)l.offset + (uint64_t)l.length <= size;
    };
    const bspLump_t &surfaces = h.lumps[LUMP_SURFACE], &verts = h.lumps[LUMP_VERTEX];
    if (!inFile(surfaces) || !inFile(verts))
        return false;
    int64_t points = 0;
    for (int i = 0; i + BSP_SURFACE_BYTES <= surfaces.length; i += BSP_SURFACE_BYTES) {
        int32_t f[BSP_SURFACE_BYTES / 4];
        memcpy(f, data + surfaces.offset + i, sizeof(f));
        if (f[2] != BSP_SURFACE_PATCH || f[24] <= 0 || f[25] <= 0 || f[24] > 129 || f[25] > 129)
            continue;
        int n = f[24] * f[25];
        points += n;
        for (int v = 0; v < n; v++) {
            int64_t at = (int64_t)(f[3] + (int64_t)v) * BSP_VERTEX_BYTES;
            if (f[3] < 0 || at + 12 > verts.length)
                break;
            float p[3];
            memcpy(p, data + verts.offset + at, sizeof(p));
            for (float c : p)
                if (!(c > -2048 && c < 2048))
                    return true;
        }
    }
    return points > 256;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24) || FUZZ_SlowPatches(data, size))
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
