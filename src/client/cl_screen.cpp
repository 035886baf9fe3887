// The screen; nothing is drawn until the renderer exists, but the client game still gets its frames.
#include "client/cl_local.h"

static int screenDepth;

void SCR_UpdateScreen() {
    if (screenDepth >= 2)
        Com_RaiseError(ERROR_FATAL, "SCR_UpdateScreen: recursively called");
    struct depthGuard_t {
        depthGuard_t() { screenDepth++; }
        ~depthGuard_t() { screenDepth--; }
    } guard;
    if (cgameModule && cls.state >= PHASE_LOADING && cls.state <= PHASE_INGAME)
        CL_CGameDrawFrame(0);
}
void SCR_Startup() {}
void SCR_Teardown() {}
void SCR_PushGraphValue(float) {}
