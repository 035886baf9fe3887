// Services of the client that the engine core and the server call.
#pragma once

#include "vt_types.h"
#include "vt_keys.h"
#include "vt_renderer.h"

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
// Video capture as the mixer sees it: while capturing, the sound clock steps
// by the capture's frame rate and the mixed bytes are handed over.
bool CL_IsCapturingVideo();
int CL_VideoFrameRate(); // 0 while nothing is captured
void CL_CaptureAudio(const uint8_t *data, int length);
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
struct netAddress_t;
struct msg_t;
// A received packet: src/client/cl_connect.cpp in the program; builds without the client get the null
// client's, which drops it (src/client/cl_null.cpp).
void CL_HandlePacket(const netAddress_t *from, msg_t *msg);
int Key_CatcherMask();
void Key_ReleaseAll();

// -- what the window and input layers need from the client ---------------------

// Size and aspect of a video mode (-2 desktop, -1 custom, 0-24 the table);
// 0 for a mode outside the table.
constexpr int VIDEO_MODE_COUNT = 25;
// The mode's line of "modelist" ("" outside the table).
const char *CL_VideoModeText(int mode);
int CL_VideoModeInfo(int *width, int *height, float *windowAspect, int mode, const char *modeFullscreen,
                     int desktopWidth, int desktopHeight, int fullscreen);
// The renderer's optional focus callback, or null.
extern void (*cl_rendererFocusRegained)();
// Sets the key-catcher bits Key_CatcherMask answers.
void Key_SetCatcherMask(int mask);

// -- key names and bindings (the numbers are vt_keys.h) ------------------------
struct keyState_t {
    int down;
    int boundOnPress;
    int repeats;
    char *binding;
};
extern keyState_t keys[KEY_COUNT];

typedef int fsHandle_t;
typedef void (*nameVisitor_t)(const char *name);

void Key_AddBindCommands();
int Key_ParseName(const char *text);
const char *Key_NameOf(int key);
int Key_IsPressed(int key);
const char *Key_BindingText(int key);
void Key_StoreBinding(int key, const char *text);
// A module's binding: only text a module may leave behind (Cmd_ModuleLeaveRefusal).
void Key_StoreBindingForModule(int key, const char *text);
int Key_FindBoundKey(const char *text);
void Key_ForEachName(nameVisitor_t visitor);
void Key_SaveBindings(fsHandle_t f);
bool Key_OverwriteMode();
void Key_StoreOverwriteMode(bool on);
void Key_RunBinding(int key, bool down, int time);
