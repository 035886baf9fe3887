// The native test user interface: draws a background and a line of text, opens and closes its menu with
// the key catcher, shows the connection screen from the connection record and prints what it sees.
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

const char *Arg(int n) {
    static char buffer[1024];
    trap(UITRAP_ARGV, (intptr_t)n, (intptr_t)buffer, (intptr_t)sizeof(buffer));
    return buffer;
}

void Draw(float x, float y, float w, float h) {
    trap(UITRAP_R_STRETCHED, FloatArg(x), FloatArg(y), FloatArg(w), FloatArg(h), FloatArg(0), FloatArg(0),
         FloatArg(1), FloatArg(1), (intptr_t)background);
}

void OpenMenu(int menu) {
    menuOpen = menu != 0;
    int mask = (int)trap(UITRAP_CATCHER);
    trap(UITRAP_SET_CATCHER, (intptr_t)(menuOpen ? mask | TO_UI : mask & ~TO_UI));
    Print("ui: menu %d\n", menu);
}

void Frame() {
    frames++;
    static const float shade[4] = {0.1f, 0.1f, 0.2f, 1};
    trap(UITRAP_R_COLOUR, (intptr_t)shade);
    Draw(0, 0, 640, 480);
    trap(UITRAP_R_COLOUR, (intptr_t)0);
    Draw(8, 8, 8 * 16, 16); // the line of text: one strip standing in for its glyphs
}

void ConnectScreen(int overlay) {
    static uiConnectionInfo_t info;
    trap(UITRAP_CONNECTION_INFO, (intptr_t)&info);
    Draw(0, 0, 640, 480);
    if (frames % 100 == 0)
        Print("ui: connecting to %s state %d sends %d overlay %d\n", info.serverName, info.state, info.connectSends,
              overlay);
}

intptr_t Command() {
    if (strcmp(Arg(0), "uistatus"))
        return 0;
    int mask = (int)trap(UITRAP_CATCHER);
    Print("ui: frames %d menu %d catcher %d\n", frames, menuOpen ? 1 : 0, mask);
    return 1;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(uiTrap_t t) { trap = t; }

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int) {
    switch (command) {
    case UIENTRY_VERSION:
        return UI_VERSION;
    case UIENTRY_START:
        background = (int)trap(UITRAP_R_NAMED_C, (intptr_t) "white");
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
