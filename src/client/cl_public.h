// Services of the client that the engine core and the server call.
#pragma once

#include "vt_types.h"

void CL_InitClient();
void CL_Shutdown(const char *reason, int quit);
void CL_StartModulesIfRunning();
bool CL_EndConnection(bool openMainMenu);
void CL_RestartModules();
void CL_StopModules();
void CL_ResetHunk();
void CL_PrepareLocalMap();
bool CL_GameDirSwitchPending();
void CL_ApplySystemInfo(int fromChange);
bool CL_SkipFrameSleep();
void CL_RunFrame(int msec, int realMsec);
void CL_StopCGame();
void CL_StopUI();
void CIN_StopAllHandles();
void CL_KeyTransition(int key, bool down, int time);
void CL_TypedChar(int ch);
void CL_MouseDelta(int dx, int dy);
void CL_JoystickEvent(int axis, int value, int time);
void Con_PrintHook(const char *text);
bool CL_CGameConsoleCommand();
bool CL_UIConsoleCommand();
void CL_SendUnknownCommand(const char *line);
int Key_CatcherMask();
void Key_ReleaseAll();
void Key_AddBindCommands();
