// SDL keyboard, text, mouse and window events turned into system events; mouse grab; console keys.
#include "platform/sys_sdl_local.h"

#include "common/common.h"
#include "vt_keys.h"

#include <cstring>

// Turns SDL events into the engine's queued key, character and mouse events, and decides when the
// mouse is grabbed. IN_Init registers the cvars in icv and starts text input, after which
// IN_DrainEvents empties the SDL queue and hands events to the window, key and text handlers.
// inputState links them: the key-down handler leaves lastKeyDown for the text event that follows,
// and the window handler's pointer and focus flags feed IN_UpdateMouseGrab. IN_Teardown undoes the
// setup, and in_restart runs both.
int appWindowActive = 1;
int appWindowHidden = 1;

inputState_t inputState;

struct inputCvars_t {
    cvarEntry_t *keyboardDebug, *forceCharset, *mouse, *consoleKeys, *nograb;
};
static inputCvars_t icv;

// -- console keys -------------------------------------------------------------------
constexpr int CONSOLE_KEY_MAX = 16;
// One entry of cl_consoleKeys: either a character, compared with typed text, or a key number,
// compared with key presses.
struct consoleKeyEntry_t {
    bool character; // else a key number
    int value;
};
static consoleKeyEntry_t consoleKeyTable[CONSOLE_KEY_MAX];
static int consoleKeyCount;

static bool IN_ParseHexToken(const char *token, int *value) {
    // The tests run left to right and stop at the terminating zero, so a short token is not read
    // past its end. A bare "0x" is refused.
    if (token[0] != '0' || token[1] != 'x' || !token[2])
        return false;
    long v = 0;
    for (const char *p = token + 2; *p; p++) {
        int d = Com_HexDigitValue(*p);
        if (d < 0)
            return false;
        v = v * 16 + d;
        // Checked after each digit, so v cannot overflow however long the token is. The limit is
        // the highest Unicode code point.
        if (v > 0x10FFFF)
            return false;
    }
    *value = (int)v;
    // Zero is refused because callers pass character 0 for "none", and an entry of 0 would match
    // that.
    return v > 0;
}

// Rebuilds the table from a list separated by spaces. In "~ 0x60" the first token is looked up as
// a key name and the second becomes character 96. Unknown names are skipped, and tokens beyond
// CONSOLE_KEY_MAX entries are ignored.
static void IN_ParseConsoleKeys(const char *text) {
    consoleKeyCount = 0;
    char token[64];
    const char *p = text;
    while (*p && consoleKeyCount < CONSOLE_KEY_MAX) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        int n = 0;
        while (*p && *p != ' ') {
            // An overlong token is cut to 63 characters, but p still moves on to its end, so the
            // remainder is not taken for another token.
            if (n < (int)sizeof(token) - 1)
                token[n++] = *p;
            p++;
        }
        token[n] = 0;
        int value;
        if (IN_ParseHexToken(token, &value)) {
            consoleKeyTable[consoleKeyCount++] = {true, value};
        } else {
            int key = sysHooks.keyNumber ? sysHooks.keyNumber(token) : 0;
            if (key != 0)
                consoleKeyTable[consoleKeyCount++] = {false, key};
        }
    }
}

// Callers pass a key or a character and 0 for the other. Returns 1 on a match, and 0 before
// IN_Init has registered the cvar.
int IN_MatchesConsoleKey(int key, int character) {
    if (!icv.consoleKeys)
        return 0;
    // The table is rebuilt on the first lookup after a change, so a new setting works without a
    // restart of the input code.
    if (icv.consoleKeys->modified) {
        icv.consoleKeys->modified = 0;
        IN_ParseConsoleKeys(icv.consoleKeys->string);
    }
    // A key equal to the character adds nothing, so just the character entries are compared. For
    // the pair 0, 0 nothing matches, since the table holds no zero character.
    if (key == character)
        key = 0;
    for (int i = 0; i < consoleKeyCount; i++) {
        const consoleKeyEntry_t &e = consoleKeyTable[i];
        if (e.character ? e.value == character : (key > 0 && e.value == key))
            return 1;
    }
    return 0;
}

// -- key translation ------------------------------------------------------------------

static int IN_KeyFromKeycode(SDL_Keycode sym) {
    // SDL gives printable keys their ASCII code, and the engine uses the same numbers, so these
    // need no table.
    if (sym >= 32 && sym <= 126)
        return (int)sym;
    switch (sym) {
    case SDLK_BACKSPACE: return K_BACKSPACE;
    case SDLK_TAB: return K_TAB;
    case SDLK_RETURN: return K_ENTER;
    case SDLK_ESCAPE: return K_ESCAPE;
    case SDLK_DELETE: return K_DEL;
    case SDLK_CAPSLOCK: return K_CAPSLOCK;
    case SDLK_F13: return K_F1 + 12;
    case SDLK_F14: return K_F1 + 13;
    case SDLK_F15: return K_F1 + 14;
    case SDLK_PRINTSCREEN: return 237;
    case SDLK_SCROLLLOCK: return 239;
    case SDLK_PAUSE: return K_PAUSE;
    case SDLK_INSERT: return K_INS;
    case SDLK_HOME: return K_HOME;
    case SDLK_PAGEUP: return K_PGUP;
    case SDLK_END: return K_END;
    case SDLK_PAGEDOWN: return K_PGDN;
    case SDLK_RIGHT: return K_RIGHTARROW;
    case SDLK_LEFT: return K_LEFTARROW;
    case SDLK_DOWN: return K_DOWNARROW;
    case SDLK_UP: return K_UPARROW;
    case SDLK_NUMLOCKCLEAR: return K_KP_NUMLOCK;
    case SDLK_KP_DIVIDE: return 172;
    case SDLK_KP_MULTIPLY: return '*';
    case SDLK_KP_MINUS: return 173;
    case SDLK_KP_PLUS: return 174;
    case SDLK_KP_ENTER: return 169;
    case SDLK_KP_1: return 166;
    case SDLK_KP_2: return 167;
    case SDLK_KP_3: return 168;
    case SDLK_KP_4: return 163;
    case SDLK_KP_5: return 164;
    case SDLK_KP_6: return 165;
    case SDLK_KP_7: return 160;
    case SDLK_KP_8: return 161;
    case SDLK_KP_9: return 162;
    case SDLK_KP_0: return 170;
    case SDLK_KP_PERIOD: return 171;
    case SDLK_APPLICATION:
    case SDLK_MENU: return 241;
    case SDLK_POWER: return K_POWER;
    case SDLK_HELP: return 236;
    case SDLK_UNDO: return K_UNDO;
    case SDLK_SYSREQ: return 238;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return K_CTRL;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return K_SHIFT;
    case SDLK_LALT:
    case SDLK_RALT: return K_ALT;
    case SDLK_LGUI:
    case SDLK_RGUI: return K_WINDOWS;
    case SDLK_MODE: return 235;
    default:
        break;
    }
    // Relies on SDL numbering F1 to F12 in sequence: F5 is 4 past SDLK_F1 and becomes K_F1 + 4.
    // F13 to F15 are not adjacent to them in SDL and have their own cases above.
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
        return K_F1 + (int)(sym - SDLK_F1);
    return 0;
}

// Keys taken by position, as on a US keyboard.
static int IN_KeyFromScancode(SDL_Scancode sc) {
    // SDL numbers the letter positions from A to Z in order, so the distance from A gives the
    // letter: position C is 2 further and yields 'c'.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'a' + (sc - SDL_SCANCODE_A);
    switch (sc) {
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSBACKSLASH: return '\\';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    default: return 0;
    }
}

static void IN_PrintKeyDebug(const SDL_KeyboardEvent *e, int down, int key) {
    static const struct {
        uint16_t mod;
        const char *name;
    } mods[] = {
        {KMOD_LSHIFT, " KMOD_LSHIFT"}, {KMOD_RSHIFT, " KMOD_RSHIFT"}, {KMOD_LCTRL, " KMOD_LCTRL"},
        {KMOD_RCTRL, " KMOD_RCTRL"},   {KMOD_LALT, " KMOD_LALT"},     {KMOD_RALT, " KMOD_RALT"},
        {KMOD_LGUI, " KMOD_LGUI"},     {KMOD_RGUI, " KMOD_RGUI"},     {KMOD_NUM, " KMOD_NUM"},
        {KMOD_CAPS, " KMOD_CAPS"},     {KMOD_MODE, " KMOD_MODE"},     {KMOD_RESERVED, " KMOD_RESERVED"},
    };
    char line[512];
    Com_sprintf(line, sizeof(line), "%sScancode: 0x%02x(%s) Sym: 0x%02x(%s)", down ? "+ " : "  ",
                (unsigned)e->keysym.scancode, SDL_GetScancodeName(e->keysym.scancode), (unsigned)e->keysym.sym,
                SDL_GetKeyName(e->keysym.sym));
    for (const auto &m : mods)
        if (e->keysym.mod & m.mod)
            V_strcat(line, sizeof(line), m.name);
    const char *name = sysHooks.keyName ? sysHooks.keyName(key) : nullptr;
    Com_Print("%s V:0x%02x(%s)\n", line, (unsigned)key, name ? name : "");
}

// Returns the engine key number, or 0 for a key it does not know. Press and release must translate
// alike, or a key would stay down; down affects nothing but the debug line.
int IN_KeyFromSDL(const SDL_KeyboardEvent *event, int down) {
    const SDL_Scancode sc = event->keysym.scancode;
    int key = 0;
    // The digit row goes by position in every layout, so a French keyboard, which types other
    // signs there unshifted, still gives 1 to 9 and 0.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        key = '1' + (sc - SDL_SCANCODE_1);
    else if (sc == SDL_SCANCODE_0)
        key = '0';
    else {
        // With in_forceCharset set, letters and punctuation also go by position. Keys that table
        // lacks, such as Enter, give 0 and fall through to the keycode.
        if (icv.forceCharset && icv.forceCharset->integer > 0)
            key = IN_KeyFromScancode(sc);
        if (!key)
            key = IN_KeyFromKeycode(event->keysym.sym);
    }
    if (icv.keyboardDebug && icv.keyboardDebug->integer)
        IN_PrintKeyDebug(event, down, key);
    // The key left of 1 on a US keyboard opens the console whatever cl_consoleKeys says; the list
    // can add keys but not take this one away.
    if (sc == SDL_SCANCODE_GRAVE || IN_MatchesConsoleKey(key, 0))
        return K_CONSOLE;
    return key;
}

// -- text -------------------------------------------------------------------------------

int IN_DecodeUtf8(const char *text, size_t length, int *codePoints, int max) {
    const unsigned char *s = (const unsigned char *)text;
    size_t i = 0;
    int count = 0;
    while (i < length && s[i] && count < max) {
        unsigned c = s[i];
        int more;
        unsigned cp;
        // The top bits of the lead byte tell how many bytes follow, and its remaining bits start
        // the value. For 0xC3 0xA9 one byte follows and cp starts at 3; adding six bits gives 3 *
        // 64 + 41 = 233.
        if (c < 0x80) {
            more = 0;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            Com_DevPrint("Unrecognised UTF-8 lead byte: 0x%x\n", c);
            i++;
            continue;
        }
        i++;
        // A sequence cut short by the end or by a byte that cannot continue it is dropped.
        bool whole = true;
        for (int k = 0; k < more; k++) {
            // i stays on the offending byte, so that byte is examined next as a possible lead and
            // a good character after a broken one is kept.
            if (i >= length || (s[i] & 0xC0) != 0x80) {
                whole = false;
                break;
            }
            cp = (cp << 6) | (s[i] & 0x3F);
            i++;
        }
        if (whole)
            codePoints[count++] = (int)cp;
    }
    return count;
}

// -- mouse ------------------------------------------------------------------------------

static int IN_KeyFromMouseButton(int button) {
    // SDL counts middle before right, while the engine has right as its second button, so the two
    // cross over here.
    switch (button) {
    case SDL_BUTTON_LEFT: return K_MOUSE1;
    case SDL_BUTTON_MIDDLE: return K_MOUSE1 + 2;
    case SDL_BUTTON_RIGHT: return K_MOUSE1 + 1;
    case 4: return K_MOUSE1 + 3;
    case 5: return K_MOUSE5;
    // Extra buttons share sixteen numbers: button 6 gives K_AUX1 + 2, and button 20 wraps round to
    // K_AUX1.
    default: return button > 5 ? K_AUX1 + ((button - 4) % 16) : 0;
    }
}

void IN_GobbleMouseEvents() {
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL) < 0)
        Com_Print("%s failed: %s\n", "IN_GobbleMouseEvents", SDL_GetError());
}

// Both grabbing modes confine the pointer to the window, but relative motion is used only when
// in_mouse is 1; with -1 the pointer keeps its ordinary movement.
static void IN_ApplyGrab(int mouse) {
    SDL_SetRelativeMouseMode(mouse == 1 ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowGrab(sdlw.window, SDL_TRUE);
}

// May be called at any time: the ungrab runs only if the mouse was held, while in a window the
// cursor is shown in either case.
void IN_ReleaseMouse() {
    if (inputState.mouseActive) {
        IN_GobbleMouseEvents();
        if (sdlw.window)
            SDL_SetWindowGrab(sdlw.window, SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_FALSE);
        // With focus the pointer returns to the middle of the window. Otherwise it goes to the
        // middle of the desktop, and fullscreen mode must show the cursor explicitly because the
        // grab had hidden it.
        if (appWindowActive && sdlw.window) {
            SDL_WarpMouseInWindow(sdlw.window, sdlw.windowWidth / 2, sdlw.windowHeight / 2);
        } else {
            if (sdlw.windowFullscreen)
                SDL_ShowCursor(SDL_ENABLE);
            SDL_WarpMouseGlobal(sdlw.desktopWidth / 2, sdlw.desktopHeight / 2);
        }
        inputState.mouseActive = 0;
    }
    if (!sdlw.windowFullscreen)
        SDL_ShowCursor(SDL_ENABLE);
}

// Compares the wanted state with the present one and acts on the difference. It does nothing
// before IN_Init or while in_mouse is 0.
void IN_UpdateMouseGrab() {
    if (!sdlw.window || !inputState.mouseAvailable || !icv.nograb)
        return;
    const bool singleFullscreen = sdlw.windowFullscreen && sdlw.displayCount == 1;
    // An open console normally frees the mouse. In fullscreen on a single display there is nowhere
    // else for the pointer to go, so it stays held.
    const bool wanted = (!(IN_KeyCatchers() & INPUT_TO_CONSOLE) || singleFullscreen) && appWindowActive &&
                        inputState.pointerInWindow && !icv.nograb->integer;
    if (!wanted) {
        IN_ReleaseMouse();
        return;
    }
    const bool wasActive = inputState.mouseActive != 0;
    if (!wasActive) {
        IN_GobbleMouseEvents();
        IN_ApplyGrab(icv.mouse->integer);
        if (sdlw.windowFullscreen)
            SDL_ShowCursor(SDL_DISABLE);
        SDL_WarpMouseInWindow(sdlw.window, sdlw.windowWidth / 2, sdlw.windowHeight / 2);
    }
    // In a window, a change to in_nograb applies the grab again even though the mouse is already
    // held, and clears the mark so that this happens once.
    if (!sdlw.windowFullscreen && (icv.nograb->modified || !wasActive)) {
        IN_ApplyGrab(icv.mouse->integer);
        icv.nograb->modified = 0;
    }
    inputState.mouseActive = 1;
}

// -- start and stop -----------------------------------------------------------------------

static void IN_MinimizeWindow_f() {
    if (sdlw.window)
        SDL_MinimizeWindow(sdlw.window);
}

static void IN_RestartInput_f() {
    IN_Teardown();
    IN_Init();
}

// Needs SDL's video part running, because the events come from it; calling earlier is a fatal
// error.
void IN_Init() {
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        Com_RaiseError(ERROR_FATAL, "IN_Init called before SDL_Init( SDL_INIT_VIDEO )");
    Com_DevPrint("\n------- Input Initialization -------\n");
    icv.keyboardDebug = Cvar_Get("in_keyboardDebug", "0", CVAR_ARCHIVE);
    Cvar_SetHelp(icv.keyboardDebug, "Print keyboard debug info.");
    icv.forceCharset = Cvar_Get("in_forceCharset", "1", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED);
    Cvar_SetHelp(icv.forceCharset, "Try to translate non-ASCII chars in keyboard input or force EN/US keyboard layout.");
    icv.mouse = Cvar_Get("in_mouse", "1", CVAR_ARCHIVE);
    Cvar_SetRange(icv.mouse, "-1", "1", CVAR_CHECK_INTEGER);
    Cvar_SetHelp(icv.mouse, "Mouse data input source:\n  0 - disable mouse input\n  1 - di/raw mouse\n -1 - win32 mouse");
    icv.consoleKeys = Cvar_Get("cl_consoleKeys", "~ ` 0x7e 0x60", CVAR_ARCHIVE);
    Cvar_SetHelp(icv.consoleKeys, "Space delimited list of key names or characters that toggle the console.");
    // Forces the table to be parsed on the first lookup, even if the cvar existed already and was
    // not changed.
    icv.consoleKeys->modified = 1;
    icv.nograb = Cvar_Get("in_nograb", "0", 0);
    // Read here and not followed afterwards, so switching in_mouse between 0 and another value
    // takes an in_restart.
    inputState.mouseAvailable = icv.mouse->integer != 0;
    SDL_StartTextInput();
    Cmd_AddCommand("minimize", IN_MinimizeWindow_f);
    Cmd_AddCommand("in_restart", IN_RestartInput_f);
    Com_DevPrint("------------------------------------\n");
}

void IN_Teardown() {
    // SDL may have been shut down already, in which case there is no text input left to stop.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_StopTextInput();
    if (inputState.mouseAvailable)
        IN_ReleaseMouse();
    inputState.mouseAvailable = 0;
    Cmd_DeleteCommand("minimize");
    Cmd_DeleteCommand("in_restart");
}

// -- draining events ----------------------------------------------------------------------

static void IN_Queue(int type, int value, int value2) {
    Sys_QueEvent(inputState.eventTime, type, value, value2, 0, nullptr);
}

static void IN_WindowEvent(const SDL_WindowEvent &w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
        appWindowHidden = 0;
        break;
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
        appWindowActive = 0;
        appWindowHidden = 1;
        break;
    case SDL_WINDOWEVENT_MOVED:
        // The position is stored only for a visible, focused window; moves reported while
        // minimized or in fullscreen must not replace the place the user chose.
        if (appWindowActive && !appWindowHidden && !sdlw.windowFullscreen) {
            char text[16];
            Com_sprintf(text, sizeof(text), "%d", w.data1);
            Cvar_Store("vid_xpos", text, true);
            Com_sprintf(text, sizeof(text), "%d", w.data2);
            Cvar_Store("vid_ypos", text, true);
        }
        break;
    case SDL_WINDOWEVENT_ENTER:
        inputState.pointerInWindow = 1;
        break;
    case SDL_WINDOWEVENT_LEAVE:
        // In a window, leaving does not clear the flag, so pointer movement across the border does
        // not release the grab.
        if (sdlw.windowFullscreen)
            inputState.pointerInWindow = 0;
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        inputState.lastKeyDown = 0;
        // A key released while another program has the focus sends no event here, so held keys are
        // let go on both losing and regaining focus.
        IN_ReleaseKeys();
        appWindowActive = 1;
        appWindowHidden = 0;
        if (sysHooks.focusRegained)
            sysHooks.focusRegained();
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        inputState.lastKeyDown = 0;
        IN_ReleaseKeys();
        appWindowActive = 0;
        break;
    default:
        break;
    }
}

static void IN_KeyDownEvent(const SDL_KeyboardEvent &e) {
    // Repeats are useful for typing in the console or a menu. With no catcher the game has the
    // keyboard, and a held key must count as a single press.
    if (e.repeat && IN_KeyCatchers() == 0)
        return;
    int k = IN_KeyFromSDL(&e, 1);
    // Alt+Enter switches between window and fullscreen and is not queued, so no binding or text
    // field sees it.
    if (k == K_ENTER && IN_KeyIsDown(K_ALT)) {
        Cvar_Store("r_fullscreen", sdlw.windowFullscreen ? "0" : "1", true);
        Cbuf_AddText("vid_restart\n");
        return;
    }
    if (k) {
        IN_Queue(SE_KEY, k, 1);
        // These keys bring no text event from SDL, so their control characters are queued here.
        // Ctrl with a letter gives its place in the alphabet: 'c' is 99, and 99 - 96 = 3.
        if (k == K_BACKSPACE)
            IN_Queue(SE_CHAR, 8, 0);
        else if (k == K_ESCAPE)
            IN_Queue(SE_CHAR, 27, 0);
        else if (IN_KeyIsDown(K_CTRL) && k >= 'a' && k <= 'z')
            IN_Queue(SE_CHAR, k - 96, 0);
    }
    inputState.lastKeyDown = k;
}

static void IN_TextEvent(const SDL_TextInputEvent &e) {
    // The press that opened the console may also produce text, which would otherwise appear as the
    // first character on its input line.
    if (inputState.lastKeyDown == K_CONSOLE)
        return;
    // Each code point takes at least one byte of text, so an array as large as the text buffer
    // cannot overflow.
    int codePoints[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    int n = IN_DecodeUtf8(e.text, strnlen(e.text, sizeof(e.text)), codePoints, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    for (int i = 0; i < n; i++) {
        if (IN_MatchesConsoleKey(0, codePoints[i])) {
            // A character from cl_consoleKeys counts as a full press and release, because text
            // events have no release of their own.
            IN_Queue(SE_KEY, K_CONSOLE, 1);
            IN_Queue(SE_KEY, K_CONSOLE, 0);
        } else {
            IN_Queue(SE_CHAR, codePoints[i], 0);
        }
    }
}

void IN_DrainEvents() {
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    // One time stamp serves all events of this drain, so they are not spread out by how long the
    // handling takes.
    inputState.eventTime = Sys_ClockMsec();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            Cbuf_ExecuteText(EXEC_NOW, "quit Closed window\n");
            break;
        case SDL_WINDOWEVENT:
            IN_WindowEvent(e.window);
            break;
        case SDL_KEYDOWN:
            IN_KeyDownEvent(e.key);
            break;
        case SDL_KEYUP: {
            int k = IN_KeyFromSDL(&e.key, 0);
            if (k)
                IN_Queue(SE_KEY, k, 0);
            // The key is up again, so text that arrives later must not be swallowed because of it.
            inputState.lastKeyDown = 0;
            break;
        }
        case SDL_TEXTINPUT:
            IN_TextEvent(e.text);
            break;
        case SDL_MOUSEMOTION:
            // Motion counts only while the mouse is held, and as relative movement; events without
            // any are left out.
            if (inputState.mouseActive && (e.motion.xrel || e.motion.yrel))
                IN_Queue(SE_MOUSE, e.motion.xrel, e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int k = IN_KeyFromMouseButton(e.button.button);
            if (k)
                IN_Queue(SE_KEY, k, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        }
        case SDL_MOUSEWHEEL:
            if (e.wheel.y != 0) {
                // A wheel has no held state, so the press is followed at once by its release. Only
                // the direction counts: a y of 3 still gives one pair.
                int k = e.wheel.y > 0 ? K_MWHEELUP : K_MWHEELDOWN;
                IN_Queue(SE_KEY, k, 1);
                IN_Queue(SE_KEY, k, 0);
            }
            break;
        default:
            break;
        }
    }
}
