// Key numbers and names, the binding store and its console commands.
#include "client/cl_public.h"

#include "common/com_field.h"
#include "common/common.h"
#include "filesystem/fs_public.h"

#include <cstring>

// Holds the binding text of each key, turns key names into numbers and back, and turns presses and
// releases into command text for the command buffer. The bind, unbind and unbindall commands and
// the module entry point change bindings through Key_StoreBinding, which checks the text and owns
// the copies in keys. Name lookups share one table, built on first use by whichever lookup or
// completion needs it. Key_SaveBindings writes the store back as bind commands, using the names
// that Key_ParseName reads.
keyState_t keys[KEY_COUNT];
// Reached through the two accessors below; Key_SaveBindings does not write it.
static bool keyOverwrite;

struct keyName_t {
    const char *name;
    int key;
};

// -- the name table ------------------------------------------------------------
// Names in the order completion and reverse lookup see them.
static const char *const padNames[31] = {
    "PAD0_A", "PAD0_B", "PAD0_X", "PAD0_Y", "PAD0_BACK", "PAD0_GUIDE", "PAD0_START", "PAD0_LEFTSTICK_CLICK",
    "PAD0_RIGHTSTICK_CLICK", "PAD0_LEFTSHOULDER", "PAD0_RIGHTSHOULDER", "PAD0_DPAD_UP", "PAD0_DPAD_DOWN",
    "PAD0_DPAD_LEFT", "PAD0_DPAD_RIGHT", "PAD0_LEFTSTICK_LEFT", "PAD0_LEFTSTICK_RIGHT", "PAD0_LEFTSTICK_UP",
    "PAD0_LEFTSTICK_DOWN", "PAD0_RIGHTSTICK_LEFT", "PAD0_RIGHTSTICK_RIGHT", "PAD0_RIGHTSTICK_UP",
    "PAD0_RIGHTSTICK_DOWN", "PAD0_LEFTTRIGGER", "PAD0_RIGHTTRIGGER", "PAD0_MISC1", "PAD0_PADDLE1",
    "PAD0_PADDLE2", "PAD0_PADDLE3", "PAD0_PADDLE4", "PAD0_TOUCHPAD",
};
static const char *const keypadNames[16] = {
    "KP_HOME", "KP_UPARROW", "KP_PGUP", "KP_LEFTARROW", "KP_5", "KP_RIGHTARROW", "KP_END", "KP_DOWNARROW",
    "KP_PGDN", "KP_ENTER", "KP_INS", "KP_DEL", "KP_SLASH", "KP_MINUS", "KP_PLUS", "KP_NUMLOCK",
};

// Must equal the number of entries Key_BuildNames adds, because add does not check bounds. The
// extra slot in the list holds the null name that ends each walk.
constexpr int KEY_NAME_COUNT = 189;
static keyName_t keyNameList[KEY_NAME_COUNT + 1];
// Table entries point into this storage, so it has to outlive the build. Eight bytes hold the
// longest generated name, "MOUSE5", with its terminator; a longer prefix or number needs wider
// rows.
static char keyNameText[KEY_NAME_COUNT][8]; // generated names: letters, F, MOUSE, JOY, AUX

// Fills the table once; a name in slot 0 shows it is already built. The order of the add calls is
// the order in which names are offered for completion, and a reverse lookup returns the first
// entry with a matching key number.
static void Key_BuildNames() {
    if (keyNameList[0].name)
        return;
    int n = 0, generated = 0;
    auto add = [&](const char *name, int key) { keyNameList[n++] = {name, key}; };
    // Numbers the names from base while the keys count up from first: "F", K_F1, 15, 1 gives F1
    // for K_F1 up to F15 for K_F1 + 14. The key constants of such a run must therefore be
    // consecutive.
    auto addNumbered = [&](const char *prefix, int first, int count, int base) {
        for (int i = 0; i < count; i++) {
            char *text = keyNameText[generated++];
            Com_sprintf(text, sizeof(keyNameText[0]), "%s%d", prefix, i + base);
            add(text, first + i);
        }
    };
    for (int c = 'a'; c <= 'z'; c++) {
        char *text = keyNameText[generated++];
        text[0] = (char)c;
        text[1] = 0;
        add(text, c);
    }
    add("TAB", K_TAB);
    add("ENTER", K_ENTER);
    add("ESCAPE", K_ESCAPE);
    add("SPACE", K_SPACE);
    add("'", '\'');
    add("+", '+');
    add(",", ',');
    add("-", '-');
    add(".", '.');
    add("/", '/');
    // Spelled out because a bare semicolon separates commands, so "bind ;" could not be read back
    // from a configuration.
    add("SEMICOLON", ';');
    add("=", '=');
    add("\\", '\\');
    add("_", '_');
    add("[", '[');
    add("]", ']');
    add("BACKSPACE", K_BACKSPACE);
    add("UPARROW", K_UPARROW);
    add("DOWNARROW", K_DOWNARROW);
    add("LEFTARROW", K_LEFTARROW);
    add("RIGHTARROW", K_RIGHTARROW);
    add("ALT", K_ALT);
    add("CTRL", K_CTRL);
    add("SHIFT", K_SHIFT);
    add("COMMAND", K_COMMAND);
    add("CAPSLOCK", K_CAPSLOCK);
    addNumbered("F", K_F1, 15, 1);
    add("INS", K_INS);
    add("DEL", K_DEL);
    add("PGDN", K_PGDN);
    add("PGUP", K_PGUP);
    add("HOME", K_HOME);
    add("END", K_END);
    addNumbered("MOUSE", K_MOUSE1, 5, 1);
    add("MWHEELUP", K_MWHEELUP);
    add("MWHEELDOWN", K_MWHEELDOWN);
    addNumbered("JOY", K_JOY1, 32, 1);
    addNumbered("AUX", K_AUX1, 16, 1);
    for (int i = 0; i < 16; i++)
        add(keypadNames[i], K_KP_HOME + i);
    add("KP_EQUALS", K_KP_EQUALS);
    add("PAUSE", K_PAUSE);
    // These nine names match K_WINDOWS to K_WINDOWS + 8 by position. EURO continues the run at + 9
    // but is listed after POWER.
    const char *const misc[] = {"WINDOWS", "COMPOSE", "MODE", "HELP", "PRINT", "SYSREQ", "SCROLLOCK", "BREAK", "MENU"};
    for (int i = 0; i < 9; i++)
        add(misc[i], K_WINDOWS + i);
    add("POWER", K_POWER);
    add("EURO", K_WINDOWS + 9);
    add("UNDO", K_UNDO);
    for (int i = 0; i < 31; i++)
        add(padNames[i], K_PAD0_A + i);
    keyNameList[n] = {nullptr, 0};
}

// -- lookups -------------------------------------------------------------------
int Key_ParseName(const char *text) {
    if (!text || !text[0])
        return -1;
    // A single character is its own key number with its case kept: "a" gives 97. The signed cast
    // makes bytes above 127 negative, so callers must check the range as well as test for -1.
    if (!text[1])
        return (signed char)text[0];
    // Takes exactly four characters with a lower-case x: "0x1f" gives 1 * 16 + 15 = 31. Text with
    // a bad digit falls through to the table.
    if (strlen(text) == 4 && text[0] == '0' && text[1] == 'x') {
        int hi = Com_HexDigitValue(text[2]), lo = Com_HexDigitValue(text[3]);
        if (hi >= 0 && lo >= 0)
            return hi * 16 + lo;
    }
    Key_BuildNames();
    for (const keyName_t *k = keyNameList; k->name; k++)
        if (!V_strcmpi(text, k->name))
            return k->key;
    return -1;
}

// The result may be a static buffer that the next call overwrites, so use or copy it before asking
// for another name.
const char *Key_NameOf(int key) {
    static char text[8];
    if (key == -1)
        return "<KEY NOT FOUND>";
    if (key < 0 || key >= KEY_COUNT)
        return "<OUT OF RANGE>";
    // Quote and semicolon are left out because they would break a written bind line. Semicolon
    // gets its table name, while the quote, key 34, has none and becomes "0x22", which
    // Key_ParseName reads back as 2 * 16 + 2 = 34.
    if (key >= 33 && key <= 125 && key != '"' && key != ';') {
        text[0] = (char)key;
        text[1] = 0;
        return text;
    }
    Key_BuildNames();
    for (const keyName_t *k = keyNameList; k->name; k++)
        if (k->key == key)
            return k->name;
    Com_sprintf(text, sizeof(text), "0x%02x", key);
    return text;
}

int Key_IsPressed(int key) { return key >= 0 && key < KEY_COUNT ? keys[key].down : 0; }

const char *Key_BindingText(int key) {
    if (key < 0 || key >= KEY_COUNT)
        return "";
    return keys[key].binding;
}

void Key_StoreBinding(int key, const char *text) {
    if (key < 0 || key >= KEY_COUNT || !text)
        return;
    // The configuration writes a binding in quotes on a line of its own: a quote or a line break would end
    // it there, and what followed would run at the next start as a command of its own.
    if (!Com_FitsInQuotes(text)) {
        Com_Print("^3A binding cannot hold a quote or a line break: %s not bound\n", Key_NameOf(key));
        return;
    }
    if (keys[key].binding)
        Z_Free(keys[key].binding);
    keys[key].binding = Z_CloneString(text);
    // A binding is not a cvar, but a change raises the same flag as an archived cvar, so code
    // watching that flag notices it.
    cvarChangedFlags |= CVAR_ARCHIVE;
}

// The refusal check returns a reason, or null when the text may stay; only then does the binding
// reach the ordinary store. The message shows at most 64 characters of the text.
void Key_StoreBindingForModule(int key, const char *text) {
    if (!text)
        return;
    if (const char *why = Cmd_ModuleLeaveRefusal(text)) {
        Com_Print("^3A module's binding of %s to \"%.64s\" is refused: %s\n", Key_NameOf(key), text, why);
        return;
    }
    Key_StoreBinding(key, text);
}

// Compares the whole binding, ignoring case, and returns the lowest matching key number. A key
// bound to several commands is not found by one of them alone.
int Key_FindBoundKey(const char *text) {
    if (!text)
        return -1;
    for (int i = 0; i < KEY_COUNT; i++)
        if (keys[i].binding && !V_strcmpi(keys[i].binding, text))
            return i;
    return -1;
}

void Key_ForEachName(nameVisitor_t visitor) {
    Key_BuildNames();
    for (const keyName_t *k = keyNameList; k->name; k++)
        visitor(k->name);
}

bool Key_OverwriteMode() { return keyOverwrite; }
void Key_StoreOverwriteMode(bool on) { keyOverwrite = on; }

static void Key_WriteText(fsHandle_t f, const char *text) { FS_Write(text, (int)strlen(text), f); }

// Starts with unbindall so that running the file replaces the current bindings instead of adding
// to them. Keys with null or empty text are skipped, as unbindall already covers them.
void Key_SaveBindings(fsHandle_t f) {
    Key_WriteText(f, "unbindall\n");
    for (int i = 0; i < KEY_COUNT; i++) {
        if (keys[i].binding && keys[i].binding[0])
            Key_WriteText(f, Com_FormatTemp("bind %s \"%s\"\n", Key_NameOf(i), keys[i].binding));
    }
}

// Splits the binding at semicolons and queues each part. With "+a; b" on key 32 at time 500, a
// press queues "+a 32 500" and "b", while the release queues only "-a 32 500".
void Key_RunBinding(int key, bool down, int time) {
    if (key < 0 || key >= KEY_COUNT || !keys[key].binding || !keys[key].binding[0])
        return;
    char buffer[MAX_STRING_CHARS];
    // Works on a copy because the loop below cuts the text at each semicolon; the stored binding
    // must stay whole for the release.
    V_strncpyz(buffer, keys[key].binding, sizeof(buffer));
    char *p = buffer;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            p++;
        char *end = strchr(p, ';');
        if (end)
            *end = 0;
        if (*p == '+') {
            // The key and time go along as arguments, so the receiving command can tell which key
            // pressed or released it and when.
            Cbuf_AddText(Com_FormatTemp("%c%s %d %d\n", down ? '+' : '-', p + 1, key, time));
            if (down)
                keys[key].boundOnPress = 1;
        } else if (*p && down) {
            Cbuf_AddText(p);
            Cbuf_AddText("\n");
        }
        if (!end)
            break;
        p = end + 1;
    }
}

// -- commands ----------------------------------------------------------------
static void Key_Bind_f() {
    if (Cmd_ArgCount() < 2) {
        Com_Print("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = Key_ParseName(Cmd_ArgAt(1));
    if (key == -1) {
        Com_Print("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    if (Cmd_ArgCount() == 2) {
        // Key_ParseName can return negative numbers other than -1, so the range is checked before
        // indexing keys.
        if (key >= 0 && key < KEY_COUNT && keys[key].binding && keys[key].binding[0])
            Com_Print("\"%s\" = \"%s\"\n", Cmd_ArgAt(1), keys[key].binding);
        else
            Com_Print("\"%s\" is not bound\n", Cmd_ArgAt(1));
        return;
    }
    Key_StoreBinding(key, Cmd_JoinArgs(2));
}

static void Key_Unbind_f() {
    if (Cmd_ArgCount() != 2) {
        Com_Print("unbind <key> : remove commands from a key\n");
        return;
    }
    int key = Key_ParseName(Cmd_ArgAt(1));
    if (key == -1) {
        Com_Print("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    // Unbinding stores an empty string, not null, which is why readers of a binding test both the
    // pointer and its first character.
    Key_StoreBinding(key, "");
}

static void Key_Unbindall_f() {
    for (int i = 0; i < KEY_COUNT; i++)
        if (keys[i].binding)
            Key_StoreBinding(i, "");
}

static void Key_Bindlist_f() {
    for (int i = 0; i < KEY_COUNT; i++)
        if (keys[i].binding && keys[i].binding[0])
            Com_Print("%s \"%s\"\n", Key_NameOf(i), keys[i].binding);
}

static void Key_CompleteUnbind(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFromNames(Key_ForEachName);
}

// Argument 2 completes key names. With nothing typed after the key, the current binding is offered
// for editing; otherwise the rest is completed as a command.
static void Key_CompleteBind(const char *args, int argNum) {
    if (argNum == 2) {
        Field_CompleteFromNames(Key_ForEachName);
        return;
    }
    if (argNum < 3)
        return;
    // The line after "bind <key> " is a command line of its own.
    Cmd_TokenizeRaw(args);
    int key = Key_ParseName(Cmd_ArgAt(1));
    if (argNum == 3 && !Cmd_ArgAt(2)[0] && key >= 0 && key < KEY_COUNT) {
        Field_CompleteWithCommandText(Key_BindingText(key));
        return;
    }
    const char *p = args;
    // Steps over the command word and the key name: "bind w say hi" leaves p at "say hi".
    for (int skip = 0; skip < 2 && *p; skip++) {
        while (*p == ' ')
            p++;
        while (*p && *p != ' ')
            p++;
    }
    while (*p == ' ')
        p++;
    Field_CompleteTokens(p, true, true);
}

// bindlist only prints bindings and gets no module rule here, unlike the three commands that
// change them.
void Key_AddBindCommands() {
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_SetCompleter("bind", Key_CompleteBind);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_SetCompleter("unbind", Key_CompleteUnbind);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
    // A module binds keys to what it could run itself, and leaves no binding behind in a binding.
    Cmd_SetModuleRule("bind", CMD_MODULE_TEXT_ARG2 | CMD_MODULE_NOT_LEFT);
    Cmd_SetModuleRule("unbind", CMD_MODULE_NOT_LEFT);
    Cmd_SetModuleRule("unbindall", CMD_MODULE_NOT_LEFT);
}
