// The user-interface host and its system calls.
#pragma once

#include <cstdint>

struct netAddress_t;
struct vmSlot_t;

extern vmSlot_t *uiModule;
int64_t CL_UITrapDispatch(int64_t *args);
void CL_StartUI();
// uiHost: whether the user interface is up, for the whole run (zeroed by
// CL_Shutdown). Owner and only writer cl_ui.cpp.
struct uiHost_t {
    int started;
};
extern uiHost_t uiHost;
void CL_ForgetUIHost();
// The user interface, unless it is up already.
void CL_EnsureUI();
bool CL_UIInCall();
void CL_UIOpenMenu(int menu);
void CL_UIAuthPacket(const netAddress_t *from);
