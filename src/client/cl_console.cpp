// The in-game console; until it exists prints reach only the terminal and the log.
#include "client/cl_local.h"

void Con_Startup() {}
void Con_Teardown() {}
void Con_CloseNow() {}
void Con_AdvanceSlide() {}
void Con_PrintHook(const char *) {}
void Con_ForgetNotify() {}
