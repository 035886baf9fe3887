// The native test client game: fetches the gamestate and configstrings, reads every new snapshot and server
// command in order, sends the test game a client command after its first snapshot and prints what it sees.
#include "vt_cgameabi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Runs as a native module the engine calls: dllEntry stores the engine's call pointer, which has
// to happen before vmMain, since nearly all the work goes through it. vmMain passes each entry on
// to a handler. Start resets the counters, fetches the gamestate and loads the map; Frame then
// catches up on snapshots and runs the server commands each one covers before it draws. The HUD
// and the console status line report the counters and last snapshot that Frame leaves in the
// shared globals.
typedef intptr_t (*cgameTrap_t)(intptr_t, ...);
static cgameTrap_t trap;

namespace {
// The client's configstring store as the engine copies it.
struct tcGameState_t {
    int offsets[1024];
    char text[16000];
    int used;
};
// The gamestate call gets an address and no size, so this layout must match the engine's exactly:
// 4096 + 16000 + 4 = 20100 bytes.
static_assert(sizeof(tcGameState_t) == CGAME_GAMESTATE_BYTES);

tcGameState_t gameState;
cgameSnapshot_t snap;
unsigned char rendererConfig[CGAME_RENDERER_CONFIG_BYTES];
int whiteShader, charShader;
float scaleX = 1, scaleY = 1; // page units to window pixels
int clientNum;
// The highest snapshot and command numbers already dealt with; they advance even when a fetch
// fails, so nothing is asked for twice.
int lastSnapshot, lastCommand, lastServerTime;
int snapshotsRead, commandsRead, frames;
bool pinged;

void Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    trap(CGTRAP_PRINT, (intptr_t)text);
}

// Each call overwrites the one static buffer, so a result must be used before the next call.
const char *Arg(int n) {
    static char buffer[1024];
    trap(CGTRAP_ARGV, (intptr_t)n, (intptr_t)buffer, (intptr_t)sizeof(buffer));
    return buffer;
}

// Points into gameState, so the next gamestate fetch can change the text behind it.
const char *Configstring(int index) { return gameState.text + gameState.offsets[index]; }

// The value of a key in an info text, or "".
const char *InfoValue(const char *info, const char *key) {
    static char value[256];
    value[0] = 0;
    size_t keyLength = strlen(key);
    for (const char *s = info; (s = strchr(s, '\\')) != nullptr;) {
        s++;
        // The backslash test demands a whole key: looking for "map" does not stop at "mapname".
        if (!strncmp(s, key, keyLength) && s[keyLength] == '\\') {
            const char *v = s + keyLength + 1;
            size_t n = strcspn(v, "\\");
            if (n >= sizeof(value))
                n = sizeof(value) - 1;
            memcpy(value, v, n);
            value[n] = 0;
            return value;
        }
    }
    return value;
}

// The two sequence numbers are a baseline: Frame starts with the snapshot and command after them.
intptr_t Start(int messageNum, int commandSequence, int client) {
    clientNum = client;
    lastSnapshot = messageNum;
    lastCommand = commandSequence;
    lastServerTime = 0;
    snapshotsRead = commandsRead = frames = 0;
    pinged = false;
    trap(CGTRAP_GAMESTATE, (intptr_t)&gameState);
    trap(CGTRAP_RENDERER_CONFIG, (intptr_t)rendererConfig);
    int32_t size[2];
    memcpy(size, rendererConfig + 11304, sizeof(size)); // the video width and height
    // A 1280 x 960 window gives 2 and 2; without a usable size the scales stay as they were.
    if (size[0] > 0 && size[1] > 0)
        scaleX = (float)size[0] / 640, scaleY = (float)size[1] / 480;
    whiteShader = (int)trap(CGTRAP_R_SHADER, (intptr_t) "white");
    charShader = (int)trap(CGTRAP_R_SHADER, (intptr_t) "gfx/2d/bigchars");
    const char *map = InfoValue(Configstring(0), "mapname");
    char path[128];
    snprintf(path, sizeof(path), "maps/%s.bsp", map);
    trap(CGTRAP_CM_LOAD_MAP, (intptr_t)path);
    trap(CGTRAP_ADD_COMMAND, (intptr_t) "cgstatus");
    trap(CGTRAP_ADD_COMMAND, (intptr_t) "cgerror");
    Print("cgame: start client %d map %s models %d configstring 2 %s\n", client, map,
          (int)trap(CGTRAP_CM_INLINE_COUNT), Configstring(2));
    return 0;
}

// Fetching the command also makes it the one that Arg and CGTRAP_ARGS read, so it comes first.
void ServerCommand(int number) {
    if (!trap(CGTRAP_SERVER_COMMAND_GET, (intptr_t)number))
        return;
    commandsRead++;
    const char *cmd = Arg(0);
    if (!strcmp(cmd, "cs")) {
        // Fetched again because gameState is a copy; without this the old string would be printed.
        trap(CGTRAP_GAMESTATE, (intptr_t)&gameState);
        int index = 0;
        sscanf(Arg(1), "%d", &index);
        Print("cgame: command %d configstring %d is %s\n", number, index, Configstring(index));
        return;
    }
    char args[1024];
    trap(CGTRAP_ARGS, (intptr_t)args, (intptr_t)sizeof(args));
    Print("cgame: command %d %s %s\n", number, cmd, args);
}

intptr_t FloatBits(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return (intptr_t)bits;
}

void Stretch(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
    trap(CGTRAP_R_STRETCHED, FloatBits(x * scaleX), FloatBits(y * scaleY), FloatBits(w * scaleX),
         FloatBits(h * scaleY), FloatBits(s1), FloatBits(t1), FloatBits(s2), FloatBits(t2), (intptr_t)shader);
}

void HudText(float x, float y, float size, const char *text) {
    for (; *text; text++, x += size) {
        unsigned char c = (unsigned char)*text;
        // The low four bits pick the column and the high four the row: 'A' (65) is column 1, row
        // 4, so s = 0.0625 and t = 0.25.
        float s = (float)(c & 15) / 16, t = (float)(c >> 4) / 16;
        if (c != ' ')
            Stretch(x, y, size, size, s, t, s + 1.0f / 16, t + 1.0f / 16, charShader);
    }
}

// A HUD on a 640 x 480 page stretched to the window: no renderer here draws the world.
void DrawHud() {
    static const float gold[4] = {1, 0.8f, 0.2f, 1}, bar[4] = {0.1f, 0.12f, 0.2f, 0.8f};
    trap(CGTRAP_R_COLOUR, (intptr_t)gold);
    HudText(16, 40, 16, "VANTOR test game (native)");
    trap(CGTRAP_R_COLOUR, (intptr_t)bar);
    Stretch(0, 444, 640, 36, 0, 0, 1, 1, whiteShader);
    trap(CGTRAP_R_COLOUR, (intptr_t) nullptr);
    HudText(312, 232, 16, "+");
    char line[64];
    snprintf(line, sizeof(line), "snapshots %d", snapshotsRead);
    HudText(16, 456, 12, line);
    HudText(448, 456, 12, "console: ~");
}

void Frame(int serverTime) {
    frames++;
    int current = 0, time = 0;
    trap(CGTRAP_CURRENT_SNAPSHOT, (intptr_t)&current, (intptr_t)&time);
    // With lastSnapshot at 10 and current at 13, this reads 11, 12 and 13 in one frame.
    while (lastSnapshot < current) {
        lastSnapshot++;
        // Commands of a skipped snapshot are not lost: lastCommand stays put, and the next
        // readable snapshot covers them.
        if (!trap(CGTRAP_SNAPSHOT, (intptr_t)lastSnapshot, (intptr_t)&snap))
            continue;
        if (snap.serverTime < lastServerTime)
            Print("cgame: snapshot %d out of order\n", lastSnapshot);
        lastServerTime = snap.serverTime;
        if (++snapshotsRead == 1)
            Print("cgame: first snapshot %d time %d entities %d client %d\n", lastSnapshot, snap.serverTime,
                  snap.entityCount, snap.ps.clientNum);
        // Stops at the snapshot's own sequence, so later commands wait for the snapshot that
        // includes them.
        while (lastCommand < snap.commandSequence)
            ServerCommand(++lastCommand);
    }
    if (snapshotsRead && !pinged) {
        pinged = true;
        trap(CGTRAP_SERVER_COMMAND, (intptr_t) "tgping");
        Print("cgame: in game at %d\n", serverTime);
    }
    DrawHud();
}

// Returns 1 only for "cgstatus"; 0 tells the caller the command was not handled here.
intptr_t ConsoleCommand() {
    if (!strcmp(Arg(0), "cgerror"))
        trap(CGTRAP_ERROR, (intptr_t) "cgame: asked to fail");
    if (strcmp(Arg(0), "cgstatus"))
        return 0;
    userCommand_t cmd{};
    int number = (int)trap(CGTRAP_CURRENT_CMD);
    int have = (int)trap(CGTRAP_USER_CMD, (intptr_t)number, (intptr_t)&cmd);
    // The test game stamps the player state with the time of the last move it ran.
    Print("cgame: snapshots %d commands %d frames %d usercmd %d %d time %d moved %d\n", snapshotsRead, commandsRead,
          frames, number, have, cmd.time, snap.ps.commandTime);
    return 1;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(cgameTrap_t t) { trap = t; }

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    switch (command) {
    case CGENTRY_START:
        return Start(a0, a1, a2);
    case CGENTRY_STOP:
        Print("cgame: stop after %d snapshots\n", snapshotsRead);
        return 0;
    case CGENTRY_COMMAND:
        return ConsoleCommand();
    case CGENTRY_FRAME:
        Frame(a0);
        return 0;
    default:
        return 0;
    }
}
