// The screen; nothing is drawn until the renderer exists.
#include "client/cl_local.h"

void SCR_UpdateScreen() {}
void SCR_Startup() {}
void SCR_Teardown() {}
void SCR_PushGraphValue(float) {}
