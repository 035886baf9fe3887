// The native test game module: locates its arrays, accepts or refuses joins, moves players from their
// commands, links entities, answers a client command and a console command, reports chat commands, and prints
// what it does.
#include "vt_gameabi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

typedef intptr_t (*gameTrap_t)(intptr_t, ...);
static gameTrap_t trap;

namespace {
struct tgEntity_t {
    gameEntity_t g;
    int inUse;
};
struct tgClient_t {
    playerState ps;
    int joined;
};

constexpr int TG_ENTITIES = 128;
constexpr int TG_PILLAR = 100;
tgEntity_t entities[TG_ENTITIES];
tgClient_t clients[CLIENT_SLOT_LIMIT];
int frames;
int levelTime;

void Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    trap(GTRAP_PRINT, (intptr_t)text);
}

const char *Arg(int n) {
    static char buffer[1024];
    trap(GTRAP_ARGV, (intptr_t)n, (intptr_t)buffer, (intptr_t)sizeof(buffer));
    return buffer;
}

void LinkBox(int n, float x, float y, float z, float half, float height, int contents) {
    gameEntity_t &g = entities[n].g;
    entities[n].inUse = 1;
    g.s.number = n;
    g.srv.boxMins[0] = g.srv.boxMins[1] = -half;
    g.srv.boxMins[2] = -24;
    g.srv.boxMaxs[0] = g.srv.boxMaxs[1] = half;
    g.srv.boxMaxs[2] = height;
    g.srv.contentFlags = contents;
    g.srv.ownerEntity = ENTITYNUM_NONE;
    g.srv.linkOrigin[0] = x;
    g.srv.linkOrigin[1] = y;
    g.srv.linkOrigin[2] = z;
    g.s.origin[0] = x;
    g.s.origin[1] = y;
    g.s.origin[2] = z;
    trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
}

// With bots enabled the bot library is set up at every start (before the
// server's hunk mark) and torn down at every stop.
constexpr intptr_t TG_BOTLIB_SET_VAR = 202;

void BotLibStart() {
    if (!trap(GTRAP_CVAR_INTEGER, (intptr_t) "bot_enable"))
        return;
    trap(TG_BOTLIB_SET_VAR, (intptr_t) "bot_developer", (intptr_t) "1");
    trap(TG_BOTLIB_SET_VAR, (intptr_t) "log", (intptr_t) "1");
    Print("testgame: botlib setup %d\n", (int)trap(GTRAP_BOTLIB_SETUP));
}

void BotLibStop() {
    if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "bot_enable"))
        Print("testgame: botlib shutdown %d\n", (int)trap(GTRAP_BOTLIB_SHUTDOWN));
}

intptr_t Start(int time, int restart) {
    levelTime = time;
    frames = 0;
    memset(entities, 0, sizeof(entities));
    memset(clients, 0, sizeof(clients));
    trap(GTRAP_LOCATE_GAME_DATA, (intptr_t)entities, (intptr_t)TG_ENTITIES, (intptr_t)sizeof(tgEntity_t),
         (intptr_t)clients, (intptr_t)sizeof(tgClient_t));
    trap(GTRAP_SET_CONFIGSTRING, (intptr_t)2, (intptr_t) "testgame");
    LinkBox(TG_PILLAR, -500, -500, 24, 16, 32, 1);
    char map[64];
    trap(GTRAP_CVAR_STRING, (intptr_t) "mapname", (intptr_t)map, (intptr_t)sizeof(map));
    Print("testgame: start %s restart %d\n", map, restart);
    BotLibStart();
    return 0;
}

intptr_t Join(int n, int firstTime, int bot) {
    if (n < 0 || n >= CLIENT_SLOT_LIMIT)
        return (intptr_t) "bad client number";
    if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_refuse"))
        return (intptr_t) "refused by testgame";
    clients[n].joined = 1;
    Print("testgame: client %d joins first %d bot %d\n", n, firstTime, bot);
    return 0;
}

void Enter(int n) {
    clients[n].ps.clientNum = n;
    clients[n].ps.origin[2] = 24;
    LinkBox(n, 0, 0, 24, 15, 32, 0x2000000);
    Print("testgame: client %d enters\n", n);
}

void Leave(int n) {
    if (n < 0 || n >= CLIENT_SLOT_LIMIT)
        return;
    clients[n].joined = 0;
    if (entities[n].inUse)
        trap(GTRAP_UNLINK_ENTITY, (intptr_t)&entities[n].g);
    entities[n].inUse = 0;
    Print("testgame: client %d leaves\n", n);
}

void Move(int n) {
    userCommand_t cmd;
    trap(GTRAP_GET_USERCMD, (intptr_t)n, (intptr_t)&cmd);
    gameEntity_t &g = entities[n].g;
    g.srv.linkOrigin[0] += cmd.forwardMove;
    g.srv.linkOrigin[1] += cmd.rightMove;
    memcpy(clients[n].ps.origin, g.srv.linkOrigin, sizeof(float3_t));
    clients[n].ps.commandTime = cmd.time;
    trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
}

void ClientCommand(int n) {
    char word[64];
    snprintf(word, sizeof(word), "%s", Arg(0));
    if (!strcmp(word, "tgping")) {
        trap(GTRAP_SERVER_COMMAND, (intptr_t)n, (intptr_t) "print \"tgpong\n\"");
    } else if (!strcmp(word, "say") || !strcmp(word, "say_team") || !strcmp(word, "tell")) {
        // Chat arrives as one command: its arguments joined as a game would show them.
        const int argc = (int)trap(GTRAP_ARGC);
        char line[1024] = "";
        for (int i = 1; i < argc; i++) {
            const size_t used = strlen(line);
            snprintf(line + used, sizeof(line) - used, "%s%s", i > 1 ? " " : "", Arg(i));
        }
        Print("testgame: client %d %s argc %d: %s\n", n, word, argc, line);
    }
}

intptr_t ConsoleCommand() {
    if (strcmp(Arg(0), "tgstatus"))
        return 0;
    int linked = 0;
    for (const tgEntity_t &e : entities)
        linked += e.g.srv.isLinked ? 1 : 0;
    Print("testgame: frames %d time %d linked %d\n", frames, levelTime, linked);
    return 1;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void dllEntry(gameTrap_t t) { trap = t; }

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    switch (command) {
    case GAMEENTRY_START:
        return Start(a0, a2);
    case GAMEENTRY_STOP:
        Print("testgame: stop %d\n", a0);
        BotLibStop();
        return 0;
    case GAMEENTRY_CLIENT_JOIN:
        return Join(a0, a1, a2);
    case GAMEENTRY_CLIENT_ENTER:
        Enter(a0);
        return 0;
    case GAMEENTRY_CLIENT_INFO:
        Print("testgame: client %d userinfo\n", a0);
        return 0;
    case GAMEENTRY_CLIENT_LEAVE:
        Leave(a0);
        return 0;
    case GAMEENTRY_CLIENT_COMMAND:
        ClientCommand(a0);
        return 0;
    case GAMEENTRY_CLIENT_MOVE:
        Move(a0);
        return 0;
    case GAMEENTRY_FRAME:
        levelTime = a0;
        if (++frames == 1)
            Print("testgame: first frame\n");
        return 0;
    case GAMEENTRY_COMMAND:
        return ConsoleCommand();
    default:
        return 0;
    }
}
