// Window and input state for a program without a window (first cut).
#include "platform/sys_public.h"

int appWindowActive = 1;
int appWindowHidden = 1;

void IN_UpdateMouseGrab() {}
void IN_DrainEvents() {}
