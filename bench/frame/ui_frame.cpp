// The benchmark's user interface: a main menu of a full-screen picture, a logo and its entries, still while
// nobody touches it, and a connection screen over the loading one.
#include "vt_uiabi.h"

#include "frame_draw.h"

namespace {
// Menu state lives in menuOpen, which OpenMenu changes together with the engine's key catcher; the
// frame command draws by it and the covers-screen command reports it. dllEntry must run first to
// supply the engine call, and the start command must precede drawing, as it sets the scale and
// registers the handles used by Menu and ConnectScreen. The connection screen is drawn on its own
// command, whether or not the menu is open.
constexpr int TO_UI = 2; // the key catcher's interface bit
frameDraw_t d;
unsigned char rendererConfig[UI_RENDERER_CONFIG_BYTES];
bool menuOpen;
int background, logo, white;

const float gold[4] = {1, 0.8f, 0.2f, 1}, grey[4] = {0.7f, 0.7f, 0.7f, 1}, shade[4] = {0, 0, 0, 0.6f};

// Any nonzero menu number opens the same menu.
void OpenMenu(int menu) {
    menuOpen = menu != 0;
    int mask = (int)d.trap(UITRAP_CATCHER);
    // Only the interface bit changes, so other catchers keep theirs: a mask of 1 becomes 3 on
    // opening and 1 again on closing.
    d.trap(UITRAP_SET_CATCHER, (intptr_t)(menuOpen ? mask | TO_UI : mask & ~TO_UI));
    d.trap(UITRAP_PRINT, (intptr_t)(menuOpen ? "ui: frame menu open\n" : "ui: frame menu closed\n"));
}

void Menu() {
    FD_Colour(&d, nullptr);
    FD_Picture(&d, 0, 0, 640, 480, background);
    FD_Picture(&d, 64, 24, 512, 128, logo);
    FD_Colour(&d, shade);
    FD_Picture(&d, 180, 190, 280, 220, white);
    static const char *const entries[] = {"SINGLE PLAYER", "MULTIPLAYER", "SETUP", "DEMOS", "MODS", "EXIT"};
    for (int i = 0; i < 6; i++) {
        // The second entry is permanently the highlighted one, which keeps the idle picture
        // constant.
        FD_Colour(&d, i == 1 ? gold : grey);
        // Centred by going back half the text's width, 8 units a character: SETUP starts at 320 -
        // 40 = 280 and ends at 360.
        FD_Text(&d, 320 - 8 * (float)strlen(entries[i]), 200 + (float)i * 34, 16, entries[i]);
    }
    FD_Colour(&d, grey);
    FD_Text(&d, 120, 460, 8, "vantor benchmark menu - nothing moves while it is idle");
    FD_Colour(&d, nullptr);
}

void ConnectScreen(int overlay) {
    static uiConnectionInfo_t info;
    d.trap(UITRAP_CONNECTION_INFO, (intptr_t)&info);
    // As an overlay it leaves out the background, which would hide the loading screen beneath.
    if (!overlay) {
        FD_Colour(&d, nullptr);
        FD_Picture(&d, 0, 0, 640, 480, background);
    }
    char line[128];
    FD_Colour(&d, gold);
    snprintf(line, sizeof(line), "Connecting to %.40s", info.serverName);
    FD_Text(&d, 32, 60, 16, line);
    FD_Colour(&d, nullptr);
    // Cut to 76 characters, which at 8 units each from x = 32 end exactly at 640.
    snprintf(line, sizeof(line), "%.76s", info.serverPrint);
    FD_Text(&d, 32, 84, 8, line);
}
} // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(frameTrap_t t) {
    d.trap = t;
    d.stretchedCall = UITRAP_R_STRETCHED;
    d.colourCall = UITRAP_R_COLOUR;
}

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int) {
    switch (command) {
    case UIENTRY_VERSION:
        return UI_VERSION;
    case UIENTRY_START:
        d.trap(UITRAP_RENDERER_CONFIG, (intptr_t)rendererConfig);
        FD_Scale(&d, rendererConfig);
        d.charset = (int)d.trap(UITRAP_R_NAMED_C, (intptr_t) "gfx/2d/bigchars");
        white = (int)d.trap(UITRAP_R_NAMED_C, (intptr_t) "white");
        background = (int)d.trap(UITRAP_R_NAMED_C, (intptr_t) "gfx/frame/menuback");
        logo = (int)d.trap(UITRAP_R_NAMED_C, (intptr_t) "gfx/frame/logo");
        return 0;
    case UIENTRY_KEY:
        // 27 is the Escape code; the menu closes only when a1 is nonzero too.
        if (a0 == 27 && a1)
            OpenMenu(0);
        return 0;
    case UIENTRY_FRAME:
        if (menuOpen)
            Menu();
        return 0;
    case UIENTRY_COVERS_SCREEN:
        return menuOpen;
    case UIENTRY_OPEN_MENU:
        OpenMenu(a0);
        return 0;
    case UIENTRY_CONNECT_SCREEN:
        ConnectScreen(a0);
        return 0;
    default:
        return 0;
    }
}
