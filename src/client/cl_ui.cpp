// The user-interface host; no module runs yet.
#include "client/cl_local.h"

void *uiModule;

void CL_StartUI() {}
void CL_StopUI() {
    cls.uiStarted = 0;
    uiModule = nullptr;
}
bool CL_UIInCall() { return false; }
bool CL_UIConsoleCommand() { return false; }
void CL_UIOpenMenu(int) {}
void CL_UIMouse(int, int) {}
// The module reads the packet through its own calls; without one it is dropped.
void CL_UIAuthPacket(const netAddress_t *) {}
