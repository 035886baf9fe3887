/* A native game module as a team elsewhere might build one: plain C with its own copy of the call numbers,
   default visibility, and globals that happen to share names with the engine's (a cvar mirror named like the
   server's cvar). It checks that those names stay bound to its own objects, updates a mirror every frame with
   one tail-called system call, and makes the one call that takes thirteen values. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef intptr_t (*trap_t)(intptr_t, ...);
static trap_t trap;

enum { ENTRY_START = 0, ENTRY_STOP = 1, ENTRY_FRAME = 8, ENTRY_COMMAND = 9 };
enum { TRAP_PRINT = 0, TRAP_CVAR_REGISTER = 3, TRAP_CVAR_UPDATE = 4, TRAP_ARGV = 9, TRAP_LOCATE = 15,
       TRAP_SIMULATE_MOVE = 318 };
enum { ENTITY_BYTES = 516, CLIENT_BYTES = 468, ENTITIES = 64, CLIENTS = 64 };

typedef struct {
    int32_t handle, modificationCount;
    float value;
    int32_t integer;
    char string[256];
} cvarMirror_t;

/* Named like the engine's globals. */
cvarMirror_t sv_maxclients;
cvarMirror_t sv_fps;
int gvm;
int sv_botsEnabled;
int32_t svs[64];
int32_t serverLevel[64];

/* The same objects under names nobody else defines: what the module's own references must reach. */
extern cvarMirror_t own_sv_maxclients __attribute__((alias("sv_maxclients"), visibility("hidden")));
extern cvarMirror_t own_sv_fps __attribute__((alias("sv_fps"), visibility("hidden")));
extern int own_gvm __attribute__((alias("gvm"), visibility("hidden")));
extern int own_sv_botsEnabled __attribute__((alias("sv_botsEnabled"), visibility("hidden")));
extern int32_t own_svs[64] __attribute__((alias("svs"), visibility("hidden")));
extern int32_t own_serverLevel[64] __attribute__((alias("serverLevel"), visibility("hidden")));

static int32_t entities[ENTITIES][ENTITY_BYTES / 4];
static int32_t clients[CLIENTS][CLIENT_BYTES / 4];
static int frames;

static void Print(const char *text) { trap(TRAP_PRINT, (intptr_t)text); }

/* Compares addresses the compiler may not fold: the point is where the dynamic linker bound each name. */
static int Same(const void *a, const void *b) {
    __asm__("" : "+r"(a));
    __asm__("" : "+r"(b));
    return a == b;
}

static int GlobalsAreOwn(void) {
    return Same(&sv_maxclients, &own_sv_maxclients) && Same(&sv_fps, &own_sv_fps) && Same(&gvm, &own_gvm) &&
           Same(&sv_botsEnabled, &own_sv_botsEnabled) && Same(svs, own_svs) && Same(serverLevel, own_serverLevel);
}

static int ValuesKept(void) {
    return gvm == 4242 && sv_botsEnabled == 17 && svs[63] == 63 && serverLevel[0] == -1;
}

static intptr_t Start(void) {
    char text[128];
    memset(entities, 0, sizeof(entities));
    memset(clients, 0, sizeof(clients));
    frames = 0;
    trap(TRAP_LOCATE, (intptr_t)entities, (intptr_t)ENTITIES, (intptr_t)ENTITY_BYTES, (intptr_t)clients,
         (intptr_t)CLIENT_BYTES);
    gvm = 4242;
    sv_botsEnabled = 17;
    svs[63] = 63;
    serverLevel[0] = -1;
    trap(TRAP_CVAR_REGISTER, (intptr_t)&sv_maxclients, (intptr_t) "sv_maxclients", (intptr_t) "8", (intptr_t)0);
    trap(TRAP_CVAR_REGISTER, (intptr_t)&sv_fps, (intptr_t) "sv_fps", (intptr_t) "20", (intptr_t)0);
    snprintf(text, sizeof(text), "foreign: start, globals %s\n", GlobalsAreOwn() ? "own" : "bound elsewhere");
    Print(text);
    return 0;
}

static intptr_t Command(void) {
    char name[64], text[256];
    trap(TRAP_ARGV, (intptr_t)0, (intptr_t)name, (intptr_t)sizeof(name));
    if (!strcmp(name, "fgstatus")) {
        snprintf(text, sizeof(text), "foreign: frames %d maxclients %d fps %d globals %s values %s\n", frames,
                 sv_maxclients.integer, sv_fps.integer, GlobalsAreOwn() ? "own" : "bound elsewhere",
                 ValuesKept() ? "kept" : "changed");
        Print(text);
        return 1;
    }
    if (!strcmp(name, "fgsimulate")) {
        intptr_t r = trap(TRAP_SIMULATE_MOVE, (intptr_t)301, (intptr_t)302, (intptr_t)303, (intptr_t)304,
                          (intptr_t)305, (intptr_t)306, (intptr_t)307, (intptr_t)308, (intptr_t)309,
                          (intptr_t)310, (intptr_t)311, (intptr_t)312, (intptr_t)313);
        snprintf(text, sizeof(text), "foreign: simulate %d\n", (int)r);
        Print(text);
        return 1;
    }
    return 0;
}

__attribute__((visibility("default"))) void dllEntry(trap_t t) { trap = t; }

__attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    (void)a1;
    (void)a2;
    switch (command) {
    case ENTRY_START:
        return Start();
    case ENTRY_STOP:
        Print(a0 ? "foreign: stop 1\n" : "foreign: stop 0\n");
        return 0;
    case ENTRY_FRAME:
        frames++;
        /* The mirror's update is the frame's last act: a tail call with one value. */
        return trap(TRAP_CVAR_UPDATE, (intptr_t)&sv_maxclients);
    case ENTRY_COMMAND:
        return Command();
    default:
        return 0;
    }
}
