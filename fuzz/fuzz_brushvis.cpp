// Builds the brush visualisation from whatever map the collision loader accepts of arbitrary bytes: its
// brushes, sides and entity text, then culls and adds the polygons to a scene that keeps nothing.
#include "client/cl_hud.h"
#include "client/cl_renderer.h"
#include "collision/cm_local.h"

#include <cstddef>

static char printSink[4096];
static void FUZZ_Discard(const char *) {}

static planeEq_t cullPlanes[5];
static const planeEq_t *FUZZ_CullPlanes() { return cullPlanes; }
static void FUZZ_AddPolygons(int, int count, const void *vertices, int polygons) {
    // Touch every vertex so that a bad pointer or count shows.
    volatile uint8_t sum = 0;
    const uint8_t *bytes = (const uint8_t *)vertices;
    for (int i = 0; i < count * polygons * (int)sizeof(brushVisVertex_t); i++)
        sum = (uint8_t)(sum + bytes[i]);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Z_StartupMain(64);
    Cvar_Startup();
    Hunk_Startup(128);
    for (planeEq_t &p : cullPlanes) {
        p.normal[2] = 1;
        p.dist = -1e9f;
        p.type = 2;
    }
    re.cullPlanes = FUZZ_CullPlanes;
    re.addPolygons = FUZZ_AddPolygons;
    for (const char *name : {"r_renderTriggerBrushes", "r_renderClipBrushes", "r_renderSlickSurfaces",
                             "r_renderLadderSurfaces"})
        Cvar_Get(name, "1", 0);
    return 0;
}

// The corner search tries every three sides of a brush against every side: past a few hundred sides a run
// takes too long, and a real map's brushes have far fewer.
static bool FUZZ_HugeBrushes() {
    for (int i = 0; i < CM_BrushCount(); i++)
        if (CM_BrushSideCount(i) > 128)
            return true;
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20))
        return 0;
    Com_RedirectStart(printSink, sizeof(printSink), FUZZ_Discard);
    try {
        int checksum;
        CM_LoadMapFromBuffer("maps/fuzz.bsp", data, (int)size, 1, &checksum);
        if (!FUZZ_HugeBrushes()) {
            CL_BuildBrushVis();
            CL_DrawBrushVis();
        }
    } catch (const comAbort_t &) {
        Com_ResetErrorState();
    }
    Com_RedirectStop();
    CL_FreeBrushVis();
    CM_UnloadMap();
    Hunk_Clear();
    return 0;
}
