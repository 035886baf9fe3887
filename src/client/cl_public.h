// Services of the client that the engine core and the server call.
#pragma once

#include "vt_types.h"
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
int Key_CatcherMask();
void Key_ReleaseAll();

// -- what the window and input layers need from the client ---------------------
enum : int { INPUT_TO_CONSOLE = 1, INPUT_TO_UI = 2, INPUT_TO_CHAT = 4, INPUT_TO_CGAME = 8 };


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

// -- key numbers, names and bindings -----------------------------------------
constexpr int KEY_COUNT = 276;
enum keyNum_t : int {
    K_TAB = 9, K_ENTER = 13, K_ESCAPE = 27, K_SPACE = 32, K_BACKSPACE = 127,
    K_COMMAND = 128, K_CAPSLOCK, K_POWER, K_PAUSE,
    K_UPARROW, K_DOWNARROW, K_LEFTARROW, K_RIGHTARROW,
    K_ALT, K_CTRL, K_SHIFT,
    K_INS, K_DEL, K_PGDN, K_PGUP, K_HOME, K_END,
    K_F1, K_F15 = K_F1 + 14,
    K_KP_HOME = 160, K_KP_UPARROW = 161, K_KP_DOWNARROW = 167, K_KP_ENTER = 169, K_KP_INS = 170,
    K_KP_NUMLOCK = 175, K_KP_EQUALS = 177,
    K_MOUSE1 = 178, K_MOUSE5 = 182, K_MWHEELDOWN = 183, K_MWHEELUP = 184,
    K_JOY1 = 185, K_AUX1 = 217, K_WINDOWS = 233, K_PRINT = 237, K_UNDO = 243,
    K_PAD0_A = 244, K_PAD0_TOUCHPAD = 274,
    K_CONSOLE = 275,
};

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
int Key_FindBoundKey(const char *text);
void Key_ForEachName(nameVisitor_t visitor);
void Key_SaveBindings(fsHandle_t f);
bool Key_OverwriteMode();
void Key_StoreOverwriteMode(bool on);
void Key_RunBinding(int key, bool down, int time);
