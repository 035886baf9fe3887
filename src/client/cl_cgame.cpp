// The client-game host. No module runs yet: a client that has its gamestate
// waits in the loading phase and says so.
#include "client/cl_local.h"

void *cgameModule;

void CL_InitCGame() {
    cls.cgameStartTime = Sys_ClockMsec();
    cls.state = PHASE_LOADING;
    Com_Print("No client-game module: waiting in the loading phase.\n");
}

void CL_StopCGame() {
    cls.cgameStarted = 0;
    cgameModule = nullptr;
}

void CL_SetCGameTime() {}
bool CL_CGameInCall() { return false; }
bool CL_CGameConsoleCommand() { return false; }
void CL_CGameMouse(int, int) {}
