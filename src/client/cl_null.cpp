// The null client: what a program without a client needs from one.
#include "common/common.h"
#include "client/cl_public.h"
#include "collision/cm_public.h"
#include "network/net_public.h"

#include <cstdlib>

// Lets a program link and run without a client by answering most client calls with an empty body,
// false or zero, while a few still act: the hunk is reset, a joystick axis is range-checked,
// unknown commands are reported and the key catcher mask is remembered.
void CL_InitClient() {}
void CL_HandlePacket(const netAddress_t *, msg_t *) {} // no client: the packet is dropped
void CL_Shutdown(const char *, int) {}
void CL_StartModulesIfRunning() {}
bool CL_EndConnection(bool) { return false; }
void CL_ResetHunk() {
    // With a server running here, the hunk only goes back to its mark, so what lies below the mark
    // stays; otherwise the whole hunk is cleared and the map unloaded with it.
    if (Cvar_IntValue("sv_running")) {
        Hunk_ReturnToMark();
    } else {
        Hunk_Clear();
        CM_UnloadMap();
    }
}
void CL_RestartModules() { CL_ResetHunk(); }
void CL_StopModules() {}
void CL_PrepareLocalMap() {}
bool CL_GameDirSwitchPending() { return false; }
void CL_ApplySystemInfo(int) {}
bool CL_SkipFrameSleep() { return false; }
bool CL_IsCapturingVideo() { return false; }
int CL_VideoFrameRate() { return 0; }
void CL_CaptureAudio(const uint8_t *, int) {}
void CL_RunFrame(int, int) {}
void CL_StopCGame() {}
void CL_StopUI() {}
void CIN_StopAllHandles() {}
void CL_KeyTransition(int, bool, int) {}
void CL_TypedChar(int) {}
void CL_MouseDelta(int, int) {}
void CL_JoystickEvent(int axis, int, int) {
    if (axis < 0 || axis > 5)
        Com_RaiseError(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
}
void Con_PrintHook(const char *) {}
bool CL_CGameConsoleCommand() { return false; }
bool CL_UIConsoleCommand() { return false; }
void CL_SendUnknownCommand(const char *line) {
    Cmd_Tokenize(line);
    const char *cmd = Cmd_ArgAt(0);
    // A leading '-' or userinfo ends quietly; other words are reported, since nothing here can
    // forward them.
    if (cmd[0] == '-' || !V_strcmpi(cmd, "userinfo"))
        return;
    Com_Print("Unknown command \"%s^7\"\n", cmd);
}
static int keyCatchers;
int Key_CatcherMask() { return keyCatchers; }
void Key_SetCatcherMask(int mask) { keyCatchers = mask; }
void Key_ReleaseAll() {}

void (*cl_rendererFocusRegained)();
