// Key numbers and the key-catcher bits: the platform turns device events
// into these numbers, the client binds and dispatches them, modules see them
// through their key calls.
#pragma once

// Who takes key events before the bindings (Key_CatcherMask's bits).
enum : int { INPUT_TO_CONSOLE = 1, INPUT_TO_UI = 2, INPUT_TO_CHAT = 4, INPUT_TO_CGAME = 8 };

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
