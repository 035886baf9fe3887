// The user-interface host and its system calls.
#pragma once

#include <cstdint>

struct netAddress_t;
struct vmSlot_t;

extern vmSlot_t *uiModule;
int64_t CL_UITrapDispatch(int64_t *args);
void CL_StartUI();
bool CL_UIInCall();
void CL_UIOpenMenu(int menu);
void CL_UIAuthPacket(const netAddress_t *from);
