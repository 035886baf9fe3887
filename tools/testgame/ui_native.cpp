// The native test user interface: draws its menu (a background and a few lines of text on a 640 x 480 page
// stretched to the window), opens and closes it with
// the key catcher, shows the connection screen from the connection record and prints what it sees. Its
// commands: "uistatus" prints its state, "uiconnect <address>" connects as a menu entry would, "uiexec
// <text>" runs a command text at once from inside its own call ('@' for a double quote), "uiformat" formats through the engine.
#include "vt_uiabi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

typedef intptr_t (*uiTrap_t)(intptr_t, ...);
static uiTrap_t trap;

namespace {
constexpr int TO_UI = 2; // the key catcher's interface bit
int frames;
bool menuOpen;
int background;
int charset;
int lastState = -1;
char lastDownload[256];
int lastQuarter = -1;
unsigned char rendererConfig[UI_RENDERER_CONFIG_BYTES];
float scaleX = 1, scaleY = 1; // page units to window pixels

intptr_t FloatArg(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return (intptr_t)bits;
}

void Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    trap(UITRAP_PRINT, (intptr_t)text);
}

const char *CvarText(const char *name) {
    static char buffer[256];
    trap(UITRAP_CVAR_STRING, (intptr_t)name, (intptr_t)buffer, (intptr_t)sizeof(buffer));
    return buffer;
}

float CvarValue(const char *name) {
    int32_t bits = (int32_t)trap(UITRAP_CVAR_VALUE, (intptr_t)name);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

const char *Arg(int n) {
    static char buffer[1024];
    trap(UITRAP_ARGV, (intptr_t)n, (intptr_t)buffer, (intptr_t)sizeof(buffer));
    return buffer;
}

void Draw(float x, float y, float w, float h) {
    trap(UITRAP_R_STRETCHED, FloatArg(x * scaleX), FloatArg(y * scaleY), FloatArg(w * scaleX), FloatArg(h * scaleY),
         FloatArg(0), FloatArg(0), FloatArg(1), FloatArg(1), (intptr_t)background);
}

// Glyphs of the 16 x 16 character sheet, size virtual units each.
void DrawText(float x, float y, float size, const char *text) {
    for (; *text; text++, x += size) {
        unsigned char c = (unsigned char)*text;
        if (c == ' ')
            continue;
        float s = (float)(c & 15) / 16.0f, t = (float)(c >> 4) / 16.0f;
        trap(UITRAP_R_STRETCHED, FloatArg(x * scaleX), FloatArg(y * scaleY), FloatArg(size * scaleX),
             FloatArg(size * scaleY), FloatArg(s), FloatArg(t), FloatArg(s + 1.0f / 16), FloatArg(t + 1.0f / 16),
             (intptr_t)charset);
    }
}

void Colour(const float *rgba) { trap(UITRAP_R_COLOUR, (intptr_t)rgba); }

void OpenMenu(int menu) {
    menuOpen = menu != 0;
    int mask = (int)trap(UITRAP_CATCHER);
    trap(UITRAP_SET_CATCHER, (intptr_t)(menuOpen ? mask | TO_UI : mask & ~TO_UI));
    Print("ui: menu %d\n", menu);
}

const float shade[4] = {0.1f, 0.1f, 0.3f, 1};
const float gold[4] = {1, 0.8f, 0.2f, 1};

void Frame() {
    frames++;
    if (!menuOpen)
        return;
    Colour(shade);
    Draw(0, 0, 640, 480);
    Colour(gold);
    DrawText(64, 200, 16, "VANTOR TEST MENU");
    Colour(nullptr);
    static const char *const lines[] = {"Console:      ~  or  Shift+Esc", "Test map:     map svtest",
                                        "Join:         connect ADDRESS", "Leave:        quit"};
    float y = 248;
    for (const char *line : lines) {
        DrawText(64, y, 12, line);
        y += 24;
    }
}

void ConnectScreen(int overlay) {
    static uiConnectionInfo_t info;
    trap(UITRAP_CONNECTION_INFO, (intptr_t)&info);
    if (!overlay) {
        Colour(shade);
        Draw(0, 0, 640, 480);
    }
    char line[128];
    Colour(gold);
    snprintf(line, sizeof(line), "Connecting to %.40s", info.serverName);
    DrawText(32, 160, 16, line);
    Colour(nullptr);
    snprintf(line, sizeof(line), "phase %d, %d requests sent", info.state, info.connectSends);
    DrawText(32, 192, 8, line);
    snprintf(line, sizeof(line), "%.76s", info.serverPrint);
    DrawText(32, 208, 8, line);
    // A download's progress, from the cvars the engine keeps for interfaces.
    const char *download = CvarText("cl_downloadName");
    if (download[0]) {
        int size = (int)CvarValue("cl_downloadSize"), count = (int)CvarValue("cl_downloadCount");
        snprintf(line, sizeof(line), "Downloading %.40s: %d of %d KB", download, count / 1024, size / 1024);
        DrawText(32, 224, 8, line);
        int quarter = size > 0 ? count * 4 / size : 0;
        if (strcmp(download, lastDownload) || quarter != lastQuarter) {
            snprintf(lastDownload, sizeof(lastDownload), "%s", download);
            lastQuarter = quarter;
            Print("ui: download %s %d of %d\n", download, count, size);
        }
    }
    if (info.state != lastState) {
        lastState = info.state;
        Print("ui: connection screen phase %d sends %d server %s overlay %d\n", info.state, info.connectSends,
              info.serverName, overlay);
    }
}

// Formatting through the engine, as a module built with the host's C library may do.
int Format(char *buffer, int64_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = (int)trap(UITRAP_FORMAT, (intptr_t)buffer, (intptr_t)&size, (intptr_t)fmt, (intptr_t)&ap);
    va_end(ap);
    return n;
}

// Without an argument: a plain format and a cut one. With one: that format, given one int pointer to
// store through (which the engine must refuse).
void FormatTests(const char *format) {
    char text[64] = "-";
    if (!format[0]) {
        int n = Format(text, sizeof(text), "%s-%d", "abc", 42);
        Print("ui: format %d '%s'\n", n, text);
        strcpy(text, "-");
        n = Format(text, 4, "%s-%d", "abc", 42);
        Print("ui: format cut %d '%s'\n", n, text);
        return;
    }
    int stored = -1;
    int n = Format(text, sizeof(text), format, &stored);
    Print("ui: format %d '%s' %d\n", n, text, stored);
}

// The command line from argument 1 on, as typed.
const char *Rest() {
    static char text[1024];
    text[0] = 0;
    int count = (int)trap(UITRAP_ARGC);
    for (int i = 1; i < count; i++) {
        if (i > 1)
            strncat(text, " ", sizeof(text) - strlen(text) - 1);
        strncat(text, Arg(i), sizeof(text) - strlen(text) - 1);
    }
    return text;
}

intptr_t Command() {
    const char *name = Arg(0);
    if (!strcmp(name, "uistatus")) {
        int mask = (int)trap(UITRAP_CATCHER);
        Print("ui: frames %d menu %d catcher %d\n", frames, menuOpen ? 1 : 0, mask);
        return 1;
    }
    if (!strcmp(name, "uiconnect")) {
        char text[1100];
        snprintf(text, sizeof(text), "connect %s\n", Rest());
        trap(UITRAP_COMMAND_TEXT, (intptr_t)2, (intptr_t)text);
        return 1;
    }
    if (!strcmp(name, "uiformat")) {
        FormatTests(Arg(1));
        return 1;
    }
    if (!strcmp(name, "uiwrite")) {
        // Writes "written" to the named file, as a module would, and says what the engine answered.
        int handle = 0;
        int opened = (int)trap(UITRAP_FS_OPEN, (intptr_t)Arg(1), (intptr_t)&handle, (intptr_t)1 /* write */);
        if (handle) {
            trap(UITRAP_FS_WRITE, (intptr_t) "written", (intptr_t)7, (intptr_t)handle);
            trap(UITRAP_FS_CLOSE, (intptr_t)handle);
        }
        Print("ui: write %s gave %d handle %d\n", Arg(1), opened, handle ? 1 : 0);
        return 1;
    }
    if (!strcmp(name, "uihang")) {
        // A module that never gives the main loop back, as native code may: no watchdog can stop it.
        Print("ui: hanging\n");
        static volatile int forever = 1;
        while (forever) {
        }
    }
    if (!strcmp(name, "uiexec")) {
        // An '@' stands for a double quote, which the console line cannot carry inside an argument.
        char text[1024];
        snprintf(text, sizeof(text), "%s", Rest());
        for (char *c = text; *c; c++)
            if (*c == '@')
                *c = '"';
        trap(UITRAP_COMMAND_TEXT, (intptr_t)0, (intptr_t)text);
        Print("ui: back from uiexec\n");
        return 1;
    }
    return 0;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(uiTrap_t t) { trap = t; }

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int) {
    switch (command) {
    case UIENTRY_VERSION:
        return UI_VERSION;
    case UIENTRY_START:
        // Tests of error recovery: an interface that cannot start.
        if (CvarValue("ui_failStart") != 0)
            trap(UITRAP_ERROR, (intptr_t) "ui: told to fail at start");
        background = (int)trap(UITRAP_R_NAMED_C, (intptr_t) "white");
        charset = (int)trap(UITRAP_R_NAMED_C, (intptr_t) "gfx/2d/bigchars");
        trap(UITRAP_RENDERER_CONFIG, (intptr_t)rendererConfig);
        {
            int32_t size[2];
            memcpy(size, rendererConfig + 11304, sizeof(size)); // the video width and height
            if (size[0] > 0 && size[1] > 0)
                scaleX = (float)size[0] / 640, scaleY = (float)size[1] / 480;
        }
        Print("ui: start connecting %d\n", a0);
        return 0;
    case UIENTRY_STOP:
        Print("ui: stop after %d frames\n", frames);
        return 0;
    case UIENTRY_KEY:
        if (a0 == 27 && a1) // Escape closes the menu
            OpenMenu(0);
        return 0;
    case UIENTRY_FRAME:
        Frame();
        return 0;
    case UIENTRY_COVERS_SCREEN:
        return menuOpen;
    case UIENTRY_OPEN_MENU:
        OpenMenu(a0);
        return 0;
    case UIENTRY_COMMAND:
        return Command();
    case UIENTRY_CONNECT_SCREEN:
        ConnectScreen(a0);
        return 0;
    default:
        return 0;
    }
}
