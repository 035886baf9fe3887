// The benchmark's client game: a loading screen drawn again after every picture it registers, then each
// frame a full game screen of pictures and text (status bar, icons, weapon bar, lag meter, notices, a
// scoreboard every other two seconds), as a real game's screen has them. It reads every snapshot.
#include "vt_cgameabi.h"

#include "frame_draw.h"

namespace {
// The module starts at dllEntry, which stores the engine's call pointer and the two drawing call
// numbers in d; it has to run before vmMain, because printing, registering and drawing all go
// through d.trap. Start fills shaders one picture at a time and asks for a screen update after
// each, and a frame command that arrives meanwhile sees loading set and draws the loading screen.
// Later frames catch up on snapshots, submit the empty scene and then lay the game screen over it.
// What is shown derives from serverTime and snapshotsRead, so equal values give the same drawing
// calls.
frameDraw_t d;
cgameSnapshot_t snap;
unsigned char rendererConfig[CGAME_RENDERER_CONFIG_BYTES];
unsigned char scene[512]; // an empty view: our renderer draws no world
// Indexed like framePictures. An entry stays 0 until Start reaches it, so a lookup by name during
// loading can give 0.
int shaders[FRAME_PICTURES];
int white;
// lastSnapshot is the last number asked for, whether or not the read succeeded; snapshotsRead
// counts successes only.
int lastSnapshot, snapshotsRead, loaded;
bool loading;

void Print(const char *text) { d.trap(CGTRAP_PRINT, (intptr_t)text); }

// Searches the table by exact name and gives 0 for an unknown one. Callers add an offset to reach
// the later pictures of a numbered run, which needs the renderer to give consecutive handles to
// names registered one after another.
int Shader(const char *name) {
    for (int i = 0; i < FRAME_PICTURES; i++)
        if (!strcmp(framePictures[i].name, name))
            return shaders[i];
    return 0;
}

const float shade[4] = {0, 0, 0, 0.5f}, gold[4] = {1, 0.8f, 0.2f, 1},
            red[4] = {1, 0.2f, 0.2f, 1}, blue[4] = {0.3f, 0.5f, 1, 0.6f}, soft[4] = {1, 1, 1, 0.75f};

void LoadingScreen() {
    FD_Colour(&d, nullptr);
    FD_Picture(&d, 0, 0, 640, 480, Shader("gfx/frame/levelshot"));
    FD_Colour(&d, shade);
    FD_Picture(&d, 0, 380, 640, 100, white);
    FD_Colour(&d, gold);
    FD_Text(&d, 200, 30, 16, "LOADING svtest");
    FD_Colour(&d, nullptr);
    char line[96];
    snprintf(line, sizeof(line), "pictures %d of %d", loaded, FRAME_PICTURES);
    FD_Text(&d, 32, 400, 8, line);
    // At most 24 thumbnails, so the row stays on screen: the last starts at 20 + 23 * 25 = 595 and
    // ends at 619.
    for (int i = 0; i < loaded && i < 24; i++)
        FD_Picture(&d, 20 + (float)i * 25, 420, 24, 24, shaders[i]);
    FD_Text(&d, 32, 456, 8, "Free For All - fraglimit 20 - timelimit 15 - 8 players");
}

// Draws one picture per digit, 24 units apart; '7' adds 7 to the handle of num0. The value must
// not be negative, since a minus sign would give an offset of -3.
void Number(float x, float y, int value) {
    char digits[16];
    snprintf(digits, sizeof(digits), "%d", value);
    for (const char *c = digits; *c; c++, x += 24)
        FD_Picture(&d, x, y, 24, 32, Shader("gfx/frame/num0") + (*c - '0'));
}

void GameScreen(int serverTime) {
    int seconds = serverTime / 1000;
    char line[128];
    FD_Colour(&d, nullptr);
    // Status bar: face, health, armour, ammunition with their icons.
    FD_Colour(&d, blue);
    FD_Picture(&d, 0, 432, 640, 48, Shader("gfx/frame/panel"));
    FD_Colour(&d, nullptr);
    FD_Picture(&d, 186, 436, 40, 40, Shader("gfx/frame/face0") + seconds % 4);
    Number(230, 440, 100 - seconds % 100);
    Number(380, 440, 50 + seconds % 50);
    // Falls by one every 250 ms, from 150 to 1, and then starts again.
    Number(20, 440, 150 - (serverTime / 250) % 150);
    FD_Picture(&d, 100, 440, 32, 32, Shader("gfx/frame/icon0"));
    FD_Picture(&d, 330, 440, 32, 32, Shader("gfx/frame/icon1"));
    // Weapon bar.
    for (int i = 0; i < 9; i++) {
        // The gold slot moves on once a second and returns to the first after nine.
        FD_Colour(&d, i == seconds % 9 ? gold : shade);
        FD_Picture(&d, 176 + (float)i * 32, 396, 30, 30, white);
        FD_Colour(&d, nullptr);
        FD_Picture(&d, 178 + (float)i * 32, 398, 26, 26, Shader("gfx/frame/icon0") + i);
    }
    // Crosshair, powerups, flags, medals.
    FD_Colour(&d, soft);
    FD_Picture(&d, 308, 228, 24, 24, Shader("gfx/frame/crosshair"));
    FD_Colour(&d, nullptr);
    for (int i = 0; i < 2; i++)
        FD_Picture(&d, 600, 300 + (float)i * 40, 36, 36, Shader("gfx/frame/powerup0") + i);
    FD_Picture(&d, 600, 380, 36, 36, Shader("gfx/frame/flag0") + seconds % 2);
    FD_Picture(&d, 292, 100, 56, 56, Shader("gfx/frame/medal0") + seconds % 4);
    // Lag meter.
    FD_Colour(&d, shade);
    FD_Picture(&d, 592, 432, 48, 48, white);
    for (int i = 0; i < 48; i++) {
        // Heights run from 0 to 39 and shift with time: at 1000 ms bar 0 is 20 high and bar 3 is
        // (20 + 21) % 40 = 1. Subtracting the height from 480 stands each bar on the bottom edge.
        float h = (float)((serverTime / 50 + i * 7) % 40);
        FD_Colour(&d, i % 5 ? gold : red);
        FD_Picture(&d, 592 + (float)i, 480 - h, 1, h, white);
    }
    // Timer, frame counters, scores.
    FD_Colour(&d, nullptr);
    snprintf(line, sizeof(line), "%d:%02d", seconds / 60, seconds % 60);
    FD_Text(&d, 560, 2, 16, line);
    snprintf(line, sizeof(line), "%d snapshots", snapshotsRead);
    FD_Text(&d, 520, 20, 8, line);
    FD_Colour(&d, shade);
    FD_Picture(&d, 560, 360, 72, 60, white);
    FD_Colour(&d, red);
    FD_Text(&d, 566, 366, 16, "12");
    FD_Colour(&d, blue);
    FD_Text(&d, 566, 392, 16, " 9");
    // Notices and chat, eight lines of small text.
    FD_Colour(&d, nullptr);
    for (int i = 0; i < 8; i++) {
        // FD_Text knows no colour codes, so the leading ^7 is drawn as two ordinary characters.
        snprintf(line, sizeof(line), "^7Player%d: message %d of the match, still going at %d seconds in", i,
                 (seconds + i) % 100, seconds);
        FD_Text(&d, 2, 2 + (float)i * 8, 8, line);
    }
    FD_Colour(&d, gold);
    FD_Text(&d, 232, 160, 16, (seconds / 3) % 2 ? "YOU FRAGGED ANOTHER" : "   FIGHT!   ");
    // The scoreboard every other two seconds: a panel and sixteen rows.
    if ((seconds / 2) % 2) {
        FD_Colour(&d, soft);
        FD_Picture(&d, 40, 80, 560, 320, Shader("gfx/frame/scoreback"));
        FD_Colour(&d, nullptr);
        FD_Text(&d, 60, 90, 16, "SCORE  PING  TIME  NAME");
        for (int i = 0; i < 16; i++) {
            FD_Picture(&d, 60, 112 + (float)i * 17, 16, 16, Shader("gfx/frame/face0") + i % 4);
            snprintf(line, sizeof(line), "%4d  %4d  %4d  Player%-2d  %s", 30 - i, 20 + i * 5, seconds / 60, i,
                     i % 3 ? "" : "READY");
            FD_Text(&d, 84, 114 + (float)i * 17, 12, line);
        }
    }
}

intptr_t Start(int messageNum) {
    int startedAt = (int)d.trap(CGTRAP_MILLISECONDS);
    // Counting begins at the message number given, so Frame asks only for snapshots after it.
    lastSnapshot = messageNum;
    snapshotsRead = loaded = 0;
    d.trap(CGTRAP_RENDERER_CONFIG, (intptr_t)rendererConfig);
    // The scale has to be set before the first screen update below, which may already draw.
    FD_Scale(&d, rendererConfig);
    d.charset = (int)d.trap(CGTRAP_R_SHADER, (intptr_t) "gfx/2d/bigchars");
    white = (int)d.trap(CGTRAP_R_SHADER, (intptr_t) "white");
    // The loading screen's background is entry 2, registered ahead of the loop so that even the
    // first update can show it. The loop then asks for the same name again.
    shaders[2] = (int)d.trap(CGTRAP_R_SHADER, (intptr_t)framePictures[2].name);
    // The loading screen is drawn again after every picture, as a real game shows its progress.
    loading = true;
    for (int i = 0; i < FRAME_PICTURES; i++) {
        shaders[i] = (int)d.trap(CGTRAP_R_SHADER, (intptr_t)framePictures[i].name);
        // Raised before the update, so the picture just registered appears in the row and in the
        // count.
        loaded = i + 1;
        d.trap(CGTRAP_UPDATE_SCREEN);
    }
    loading = false;
    char line[64];
    snprintf(line, sizeof(line), "cgame: frame content loaded in %d ms\n", (int)d.trap(CGTRAP_MILLISECONDS) - startedAt);
    Print(line);
    return 0;
}

void Frame(int serverTime) {
    if (loading) {
        LoadingScreen();
        return;
    }
    int current = 0, time = 0;
    d.trap(CGTRAP_CURRENT_SNAPSHOT, (intptr_t)&current, (intptr_t)&time);
    // Reads each missed number in order: with 10 read last and 13 current, it asks for 11, 12 and
    // 13. A failed read is not tried again, because lastSnapshot has already moved on.
    while (lastSnapshot < current) {
        lastSnapshot++;
        if (d.trap(CGTRAP_SNAPSHOT, (intptr_t)lastSnapshot, (intptr_t)&snap) && ++snapshotsRead == 1)
            Print("cgame: frame first snapshot\n");
    }
    d.trap(CGTRAP_R_NO_ARG);
    // The scene goes first, so that the pictures and text which follow lie on top of it.
    d.trap(CGTRAP_R_DRAW_SCENE, (intptr_t)scene);
    GameScreen(serverTime);
}
} // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(frameTrap_t t) {
    d.trap = t;
    d.stretchedCall = CGTRAP_R_STRETCHED;
    d.colourCall = CGTRAP_R_COLOUR;
}

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int, int) {
    switch (command) {
    case CGENTRY_START:
        return Start(a0);
    case CGENTRY_FRAME:
        Frame(a0);
        return 0;
    default:
        return 0;
    }
}
