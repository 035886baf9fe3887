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

// The trees and the reach tests skip only what cannot change a result: every trace must give the bytes of
// the plain loops over every brush and facet.
static void FUZZ_Trace(const float *p, const float *q, const float *mins, const float *maxs, int model, int capsule,
                       const float *origin, const float *angles) {
    traceResult_t fast, plain;
    memset(&fast, 0, sizeof(fast));
    memset(&plain, 0, sizeof(plain));
    for (int pass = 0; pass < 2; pass++) {
        cm_sweepShortcutsOff = pass == 1;
        traceResult_t *tr = pass ? &plain : &fast;
        if (origin)
            CM_TraceBoxInModel(tr, p, q, mins, maxs, model, -1, origin, angles, capsule);
        else
            CM_TraceBox(tr, p, q, mins, maxs, model, -1, capsule);
    }
    cm_sweepShortcutsOff = false;
    if (memcmp(&fast, &plain, sizeof(fast)))
        __builtin_trap();
}

static void FUZZ_Probe() {
    static const float3_t points[] = {{0, 0, 0}, {100, -50, 20}, {-300, 200, 64}, {1e6f, -1e6f, 3}};
    static const float3_t mins = {-15, -15, -24}, maxs = {15, 15, 32}, sight = {7.5f, 7.5f, 7.5f};
    const float3_t sightMins = {-sight[0], -sight[1], -sight[2]};
    for (const float *p : points) {
        CM_LeafAtPoint(p);
        CM_ContentsAtPoint(p, 0);
        int leafs[16], last;
        CM_LeavesInBox(mins, maxs, leafs, 16, &last);
        for (const float *q : points) {
            FUZZ_Trace(p, q, nullptr, nullptr, 0, 0, nullptr, nullptr);
            FUZZ_Trace(p, q, sightMins, sight, 0, 0, nullptr, nullptr);
            FUZZ_Trace(p, q, mins, maxs, 0, 0, nullptr, nullptr);
            FUZZ_Trace(p, q, mins, maxs, 0, 1, nullptr, nullptr);
        }
    }
    for (int m = 1; m < CM_InlineModelCount(); m++) {
        float3_t angles = {10, 45, 0};
        FUZZ_Trace(points[1], points[2], mins, maxs, m, 0, points[0], angles);
        FUZZ_Trace(points[2], points[1], sightMins, sight, m, 0, points[0], angles);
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
