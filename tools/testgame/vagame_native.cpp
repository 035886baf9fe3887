// The native test game module: locates its arrays, accepts or refuses joins, moves players from their
// commands, links entities, answers a client command and console commands, reports chat commands (and with
// `tg_broadcast` sends them to everyone), and prints what it does. With `tg_bot` set it plays bots
// (`tg_bots` of them, one by default) through the bot library toward the map's health item.
#include "vt_gameabi.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Plays the game module's side of a server: `dllEntry` stores the system call pointer, and
// `vmMain` then hands each known entry to a handler. The handlers reach the server through `trap`,
// so `dllEntry` has to come first. `Start` clears and registers the entity and client arrays;
// joining, entering, moving and leaving then change a slot in them and link or unlink its box.
// Bots go round a loop: `BotThink` turns the library's wishes into a user command, the command
// goes to the server, and `Move` applies it through `BotPhysics`. Cvars starting with `tg_` choose
// the behaviour, and results come out as printed lines.
typedef intptr_t (*gameTrap_t)(intptr_t, ...);
static gameTrap_t trap;

namespace {
// The server is given the address of the array and `sizeof(tgEntity_t)` as its stride, so the
// shared record must stay the first member. Whatever follows it, such as `inUse`, is the module's
// own.
struct tgEntity_t {
    gameEntity_t g;
    int inUse;
};
// Same arrangement as the entities: `ps` has to stay first, because the server steps through this
// array by the stride that `Start` passes.
struct tgClient_t {
    playerState ps;
    int joined;
};

constexpr int TG_ENTITIES = 256;
// Client n also uses entity n, so the low numbers belong to clients. The pillar and the noisy
// range from 128 to 255 have to stay clear of them and of each other.
constexpr int TG_PILLAR = 100;
constexpr int TG_FIRST_NOISY = 128; // tg_noisyEntities takes entities from here up
tgEntity_t entities[TG_ENTITIES];
tgClient_t clients[CLIENT_SLOT_LIMIT];
// Counts frame entries since the last `Start`. It also seeds `StirEntities`, so the same frame
// number gives the same noise in every run.
int frames;
int levelTime;

void Print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char *fmt, ...) {
    // Longer text is cut to 1023 characters and still ends in a zero, because `vsnprintf` is given
    // the buffer's size.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    trap(GTRAP_PRINT, (intptr_t)text);
}

// Returns one static buffer that the next call overwrites. A caller that needs two arguments at
// once has to copy the first, as `ClientCommand` does with its command word.
const char *Arg(int n) {
    static char buffer[1024];
    trap(GTRAP_ARGV, (intptr_t)n, (intptr_t)buffer, (intptr_t)sizeof(buffer));
    return buffer;
}

// Fills in entity n as an upright box and links it. The box reaches `half` to each side of the
// origin, and from 24 below it to `height` above: the pillar, at z 24 with height 32, stands from
// 0 to 56.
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
    // The origin is kept twice, in the server's part and in the state sent to clients. Later moves
    // in this module change `linkOrigin` and not `s.origin`.
    g.srv.linkOrigin[0] = x;
    g.srv.linkOrigin[1] = y;
    g.srv.linkOrigin[2] = z;
    g.s.origin[0] = x;
    g.s.origin[1] = y;
    g.s.origin[2] = z;
    // Linking comes last so that the server sees the finished box. Code that changes the box or
    // its place afterwards has to link again.
    trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
}

// With bots enabled the bot library is set up at every start (before the
// server's hunk mark) and torn down at every stop.
constexpr intptr_t TG_BOTLIB_SET_VAR = 202;

// Bot library system calls the bot driver uses.
constexpr intptr_t TG_BOT_START_FRAME = 205, TG_BOT_LOAD_MAP = 206, TG_BOT_UPDATE_ENTITY = 207,
                   TG_AAS_WORLD_READY = 304, TG_AAS_POINT_AREA = 307, TG_BOT_TOUCHING_GOAL = 537,
                   TG_BOT_LEVEL_ITEM_GOAL = 539, TG_BOT_MOVE_TOWARD_GOAL = 549, TG_BOT_NEW_MOVE_STATE = 555,
                   TG_BOT_START_MOVE_STATE = 557, TG_ACT_FETCH_INPUT = 422, TG_ACT_CLEAR_INPUT = 423;

// Records as the library lays them out.
struct tgEntityUpdate_t {
    int32_t type, flags;
    float origin[3], angles[3], oldOrigin[3], mins[3], maxs[3];
    int32_t groundEntity, solid, modelIndex, modelIndex2, frame, event, eventParm, powerups, weapon, legsAnim,
        torsoAnim;
};
struct tgGoal_t {
    float origin[3];
    int32_t area;
    float mins[3], maxs[3];
    int32_t entity, number, flags, itemInfo;
};
struct tgMoveStart_t {
    float origin[3], velocity[3], viewOffset[3];
    int32_t entity, client;
    float thinkTime;
    int32_t presenceType;
    float viewAngles[3];
    int32_t flags;
};
struct tgMoveOutcome_t {
    int32_t failure, kind, blocked, blockingEntity, travelType, flags, weapon;
    float moveDir[3], idealViewAngles[3];
};
struct tgControls_t {
    float thinkTime, dir[3], speed, viewAngles[3];
    int32_t actionFlags, weapon;
};
// These records cross to the library as raw memory, so a field added or dropped must stop the
// build instead of shifting what the library reads. Every member is four bytes, so there is no
// padding: 28 of them make the 112 bytes of `tgEntityUpdate_t`.
static_assert(sizeof(tgEntityUpdate_t) == 112 && sizeof(tgGoal_t) == 56 && sizeof(tgMoveStart_t) == 68 &&
              sizeof(tgMoveOutcome_t) == 52 && sizeof(tgControls_t) == 40);
// Filled in by the server for `Trace`. `fraction` is the part of the way that was clear, with 1
// meaning nothing was hit; `end` is where the box stopped and `normal` is the surface it met.
struct tgTrace_t {
    int32_t allSolid, startSolid;
    float fraction, end[3], normal[3], dist;
    int32_t planeBits, surfaceFlags, contents, hitEntity;
};
static_assert(sizeof(tgTrace_t) == 56);

// Carries a float through an integer argument by its bits, so 1.0f travels as 0x3F800000. Passed
// plainly to a variadic function it would be widened to a double, and a cast to an integer would
// drop the fraction.
intptr_t FloatArg(float f) {
    int32_t bits;
    memcpy(&bits, &f, 4);
    return (intptr_t)bits;
}

// The bot's body: origin at the feet and thin across, as the generated area files (their areas are the
// open cells, not grown by a body's box) have it.
constexpr float TG_BOT_MINS[3] = {-1, -1, 0}, TG_BOT_MAXS[3] = {1, 1, 56};
// What stops a bot's trace. The pillar's contents, 1, are in this mask; the 0x2000000 given to
// players and bots is not, so bots walk through both.
constexpr int TG_MASK_PLAYER = 0x10001;
constexpr int MOVEFL_ON_GROUND = 0x2;
constexpr int BOTACT_JUMP = 0x10, BOTACT_JUMP_DELAYED = 0x8000, BOTACT_CROUCH = 0x80;

// What the module remembers of one bot between frames. Assigning `tgBot_t{}` empties the slot,
// because `client` goes back to -1. A `moveState` of 0 means that no goal has been looked up yet,
// and a `lastTravel` of -1 makes the first travel type count as a change.
struct tgBot_t {
    int client = -1;
    float start[3]{};
    int moveState = 0;
    int haveGoal = 0;
    tgGoal_t goal{};
    float velocity[3]{};
    int onGround = 0;
    int touched = 0;
    int lastTravel = -1;
    int thinks = 0;
};
// By client number; a slot whose client is -1 has no bot.
tgBot_t bots[CLIENT_SLOT_LIMIT];

// The range test comes before the array access, so any client number may be passed.
bool IsBot(int n) { return n >= 0 && n < CLIENT_SLOT_LIMIT && bots[n].client == n; }

// Sweeps the bot's thin box from `start` to `end`. `pass` is the entity the trace leaves out,
// which the callers set to the bot itself.
tgTrace_t Trace(const float *start, const float *end, int pass) {
    tgTrace_t t;
    trap(GTRAP_TRACE, (intptr_t)&t, (intptr_t)start, (intptr_t)TG_BOT_MINS, (intptr_t)TG_BOT_MAXS, (intptr_t)end,
         (intptr_t)pass, (intptr_t)TG_MASK_PLAYER);
    return t;
}

// One slide along what it hits.
void SlideMove(float *origin, float *delta, int pass) {
    // Both `origin` and `delta` are changed for the caller. After a hit, the part of the move that
    // went into the surface is removed and the rest is scaled to the distance left. A delta of
    // (10, 0, -4) that meets a floor halfway becomes about (5, 0, 0.002); the factor 1.001 turns
    // it slightly away from the surface, so the next try does not run into it again.
    for (int bump = 0; bump < 3; bump++) {
        float end[3] = {origin[0] + delta[0], origin[1] + delta[1], origin[2] + delta[2]};
        const tgTrace_t t = Trace(origin, end, pass);
        // Starting inside something solid leaves the origin as it was.
        if (t.startSolid)
            return;
        memcpy(origin, t.end, sizeof(t.end));
        if (t.fraction >= 1)
            return;
        const float left = 1 - t.fraction;
        const float into = delta[0] * t.normal[0] + delta[1] * t.normal[1] + delta[2] * t.normal[2];
        for (int i = 0; i < 3; i++)
            delta[i] = (delta[i] - t.normal[i] * into * 1.001f) * left;
    }
}

// Walks a frame: gravity, a jump from the ground, and steps of up to 18 units.
void BotPhysics(tgBot_t &bot, gameEntity_t &g, const userCommand_t &cmd, float dt) {
    // This points into the entity itself. It stays at the old position until the last line,
    // because the flat move, the stepped move and the comparison between them all start from it.
    float *origin = g.srv.linkOrigin;
    const float down[3] = {origin[0], origin[1], origin[2] - 0.25f};
    const tgTrace_t ground = Trace(origin, down, g.s.number);
    // A surface counts as ground when it lies within about 45 degrees of level. The velocity test
    // keeps a bot that has just jumped from being grounded while it is still within a quarter unit
    // of the floor.
    bot.onGround = ground.fraction < 1 && ground.normal[2] > 0.7f && bot.velocity[2] <= 0;
    // Turns the 16-bit angle into radians: 16384 is a quarter turn, so 90 degrees.
    const float yaw = (float)(cmd.viewAngles[1] & 0xFFFF) * (360.0f / 65536.0f) * 3.14159265f / 180.0f;
    const float f = (float)cmd.forwardMove / 127.0f * 320, r = (float)cmd.rightMove / 127.0f * 320;
    // Moves are scaled so that 127 means 320 units a second. At yaw 0 a full forward move gives
    // (320, 0) and a full right move gives (0, -320).
    const float wish[2] = {std::cos(yaw) * f + std::sin(yaw) * r, std::sin(yaw) * f - std::cos(yaw) * r};
    // There is no acceleration: the wish replaces the speed at once. In the air without any input
    // the old sideways speed is kept, so a jump carries on.
    if (bot.onGround || wish[0] != 0 || wish[1] != 0) {
        bot.velocity[0] = wish[0];
        bot.velocity[1] = wish[1];
    }
    const bool jumped = bot.onGround && cmd.upMove > 0;
    if (bot.onGround)
        bot.velocity[2] = jumped ? 270.0f : 0.0f;
    // Gravity also acts on a standing bot and presses it to the floor, where the slide takes the
    // downward part away. Over 0.05 seconds that is 40 units a second, or 2 units of movement.
    bot.velocity[2] -= 800 * dt;
    float delta[3] = {bot.velocity[0] * dt, bot.velocity[1] * dt, bot.velocity[2] * dt};
    float flat[3];
    memcpy(flat, origin, sizeof(flat));
    float moved[3] = {delta[0], delta[1], delta[2]};
    SlideMove(flat, moved, g.s.number);
    // Only a walking bot tries the step; a jump or a fall keeps the plain slide.
    if (bot.onGround && !jumped) {
        // Stepped: up 18, across, back down; kept when it gets farther.
        float stepped[3] = {origin[0], origin[1], origin[2]};
        const float up[3] = {stepped[0], stepped[1], stepped[2] + 18};
        tgTrace_t t = Trace(stepped, up, g.s.number);
        memcpy(stepped, t.end, sizeof(stepped));
        float across[3] = {delta[0], delta[1], 0};
        SlideMove(stepped, across, g.s.number);
        // Goes down by the full step height and a quarter unit more, so that it meets the floor at
        // the old level as well as the top of a step.
        const float settle[3] = {stepped[0], stepped[1], stepped[2] - 18 - 0.25f};
        t = Trace(stepped, settle, g.s.number);
        memcpy(stepped, t.end, sizeof(stepped));
        const float dFlat = (flat[0] - origin[0]) * (flat[0] - origin[0]) + (flat[1] - origin[1]) * (flat[1] - origin[1]);
        const float dStep =
            (stepped[0] - origin[0]) * (stepped[0] - origin[0]) + (stepped[1] - origin[1]) * (stepped[1] - origin[1]);
        // The distances are squared, so the step has to gain a little over the flat move before it
        // replaces it. Against an 18-unit ledge the flat move may gain 0 while the step gains 16,
        // and 256 beats 1. `t.fraction < 1` demands something underfoot, so that no bot is left
        // hanging over a drop.
        if (dStep > dFlat + 1 && t.fraction < 1)
            memcpy(flat, stepped, sizeof(flat));
    }
    // The ground is probed again at the new place, because `BotThink` reads `onGround` before the
    // next physics run and reports it to the library.
    const float below[3] = {flat[0], flat[1], flat[2] - 0.25f};
    const tgTrace_t landed = Trace(flat, below, g.s.number);
    bot.onGround = landed.fraction < 1 && landed.normal[2] > 0.7f && bot.velocity[2] <= 0;
    if (bot.onGround)
        bot.velocity[2] = 0;
    memcpy(origin, flat, sizeof(flat));
}

// With `tg_sysinfo` naming cvars (set beforehand, "+set name value"), it puts them in the system info, as a
// hostile server's game would.
void ShareSystemInfo() {
    // Cuts the list up in place: each name is ended by writing a zero over the space behind it.
    char names[256];
    trap(GTRAP_CVAR_STRING, (intptr_t) "tg_sysinfo", (intptr_t)names, (intptr_t)sizeof(names));
    for (char *p = names; *p;) {
        while (*p == ' ')
            p++;
        char *end = p;
        while (*end && *end != ' ')
            end++;
        // Has to be read before the zero is written, since afterwards a space and the end of the
        // list look alike. On the last name `p` stops at the terminator instead of stepping past
        // it.
        const bool last = !*end;
        *end = 0;
        // Spaces at the end of the list leave an empty name, which is skipped.
        if (*p)
            trap(GTRAP_CVAR_REGISTER, (intptr_t)0, (intptr_t)p, (intptr_t) "", (intptr_t)8 /* system info */);
        p = last ? end : end + 1;
    }
}

void BotAdd(int index);

void BotLibStart() {
    // The order matters: library variables first, then the setup call, then the map, and the bots
    // last. `bot_enable` alone sets the library up; `tg_bot` is needed as well for a map and bots.
    if (!trap(GTRAP_CVAR_INTEGER, (intptr_t) "bot_enable"))
        return;
    trap(TG_BOTLIB_SET_VAR, (intptr_t) "bot_developer", (intptr_t) "1");
    trap(TG_BOTLIB_SET_VAR, (intptr_t) "log", (intptr_t) "1");
    const bool play = trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot") != 0;
    if (play) {
        // The library's own names, not the server's cvars.
        char text[64];
        trap(GTRAP_CVAR_STRING, (intptr_t) "sv_mapChecksum", (intptr_t)text, (intptr_t)sizeof(text));
        trap(TG_BOTLIB_SET_VAR, (intptr_t) "sv_mapChecksum", (intptr_t)text);
        trap(GTRAP_CVAR_STRING, (intptr_t) "sv_maxclients", (intptr_t)text, (intptr_t)sizeof(text));
        trap(TG_BOTLIB_SET_VAR, (intptr_t) "maxclients", (intptr_t)text);
        trap(TG_BOTLIB_SET_VAR, (intptr_t) "maxentities", (intptr_t) "1024");
        trap(TG_BOTLIB_SET_VAR, (intptr_t) "g_gametype", (intptr_t) "0");
        // With `tg_bot_filelinks` the area file's links and clusters are used as they are.
        if (!trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_filelinks")) {
            trap(TG_BOTLIB_SET_VAR, (intptr_t) "forcereachability", (intptr_t) "1");
            trap(TG_BOTLIB_SET_VAR, (intptr_t) "forceclustering", (intptr_t) "1");
        }
        trap(TG_BOTLIB_SET_VAR, (intptr_t) "sv_gravity", (intptr_t) "800");
    }
    Print("testgame: botlib setup %d\n", (int)trap(GTRAP_BOTLIB_SETUP));
    if (!play)
        return;
    char map[64];
    trap(GTRAP_CVAR_STRING, (intptr_t) "mapname", (intptr_t)map, (intptr_t)sizeof(map));
    // Zero means the map loaded. On any other result the level goes on without bots.
    const int loaded = (int)trap(TG_BOT_LOAD_MAP, (intptr_t)map);
    Print("testgame: bot map load %d\n", loaded);
    if (loaded != 0)
        return;
    char count[16];
    trap(GTRAP_CVAR_STRING, (intptr_t) "tg_bots", (intptr_t)count, (intptr_t)sizeof(count));
    // An unset `tg_bots` gives one bot, while an explicit 0 gives none, which is why the text is
    // looked at before the number. This local count hides the `bots` array for the rest of the
    // function.
    const int bots = count[0] ? (int)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bots") : 1;
    for (int i = 0; i < bots && i < CLIENT_SLOT_LIMIT; i++)
        BotAdd(i);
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
    // The arrays are registered before anything is linked, since the server gets entities by
    // address and needs the base and stride to place them.
    trap(GTRAP_LOCATE_GAME_DATA, (intptr_t)entities, (intptr_t)TG_ENTITIES, (intptr_t)sizeof(tgEntity_t),
         (intptr_t)clients, (intptr_t)sizeof(tgClient_t));
    trap(GTRAP_SET_CONFIGSTRING, (intptr_t)2, (intptr_t) "testgame");
    // The gamestate of a real level: tg_padConfigstrings bytes of configstrings.
    static char pad[1000];
    int padBytes = (int)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_padConfigstrings");
    // Spreads the bytes over strings of up to 999 characters, starting at index 3. With 2500
    // bytes, indexes 3, 4 and 5 get 999, 999 and 502. The index limit ends the loop after 497
    // strings, however much is asked for.
    for (int index = 3; padBytes > 0 && index < 500; index++, padBytes -= (int)sizeof(pad) - 1) {
        int n = padBytes < (int)sizeof(pad) - 1 ? padBytes : (int)sizeof(pad) - 1;
        // The letter follows the index, so neighbouring strings differ: index 3 is filled with 'd'
        // and index 4 with 'e'.
        memset(pad, 'a' + index % 26, (size_t)n);
        pad[n] = 0;
        trap(GTRAP_SET_CONFIGSTRING, (intptr_t)index, (intptr_t)pad);
    }
    LinkBox(TG_PILLAR, -500, -500, 24, 16, 32, 1);
    char map[64];
    trap(GTRAP_CVAR_STRING, (intptr_t) "mapname", (intptr_t)map, (intptr_t)sizeof(map));
    Print("testgame: start %s restart %d\n", map, restart);
    ShareSystemInfo();
    // Old bots are forgotten before `BotLibStart` adds new ones. That call stays last because
    // `BotAdd` fills client slots and links entities, which needs the cleared and registered
    // arrays.
    for (tgBot_t &b : bots)
        b = tgBot_t{};
    BotLibStart();
    return 0;
}

// With tg_needGuid, a join must bring a player identifier of 32 hex digits, as game modules that
// track players ask.
bool HasGuid(int n) {
    char info[1024];
    trap(GTRAP_GET_USERINFO, (intptr_t)n, (intptr_t)info, (intptr_t)sizeof(info));
    const char *at = strstr(info, "\\cl_guid\\");
    if (!at)
        return false;
    // Skips the nine characters of the key and its two backslashes.
    at += 9;
    int digits = 0;
    // The terminating zero is not a hex digit, so the count cannot run past the text. Counting all
    // the digits is what refuses an identifier of 33.
    while (isxdigit((unsigned char)at[digits]))
        digits++;
    return digits == 32 && (at[32] == 0 || at[32] == '\\');
}

// As a game would tell everyone of a player who arrives.
void Announce(int n, const char *what) {
    // A null `what` means there is nothing to tell. `Join` passes it for bots and for clients that
    // are not joining for the first time.
    if (!what || !trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_broadcast"))
        return;
    char text[64];
    snprintf(text, sizeof(text), "print \"%d %s\n\"", n, what);
    // Client number -1 addresses everyone.
    trap(GTRAP_SERVER_COMMAND, (intptr_t)-1, (intptr_t)text);
}

// Returns 0 to accept, or the address of a text giving the reason for refusal. `tg_refuse` turns
// away everybody who comes this way, whereas the identifier is asked of people and not of bots.
intptr_t Join(int n, int firstTime, int bot) {
    if (n < 0 || n >= CLIENT_SLOT_LIMIT)
        return (intptr_t) "bad client number";
    if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_refuse"))
        return (intptr_t) "refused by testgame";
    if (!bot && trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_needGuid") && !HasGuid(n))
        return (intptr_t) "Invalid GUID";
    clients[n].joined = 1;
    Print("testgame: client %d joins first %d bot %d\n", n, firstTime, bot);
    Announce(n, firstTime && !bot ? "connected" : nullptr);
    return 0;
}

void Enter(int n) {
    // `BotAdd` has already placed and linked the bot. Going on would move it to the middle of the
    // map and give it a player's box.
    if (IsBot(n)) {
        Print("testgame: client %d enters\n", n);
        return;
    }
    clients[n].ps.clientNum = n;
    // The box reaches 24 below its origin, so this puts the player's feet at height 0.
    clients[n].ps.origin[2] = 24;
    LinkBox(n, 0, 0, 24, 15, 32, 0x2000000);
    Print("testgame: client %d enters\n", n);
    Announce(n, "entered the game");
}

// With tg_noisyEntities n, n entities change every field each frame and go to every client: snapshots
// past what one message holds. Back to 0, they go.
void StirEntities() {
    int n = (int)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_noisyEntities");
    // Clamps to 0 to 128, the number of entities from the first noisy one to the end of the array.
    n = n < 0 ? 0 : n > TG_ENTITIES - TG_FIRST_NOISY ? TG_ENTITIES - TG_FIRST_NOISY : n;
    uint32_t x = (uint32_t)frames * 2654435761u;
    // Each call steps a 32-bit generator that wraps on overflow, and `coordinate` draws on the
    // same sequence. Adding or moving a call changes every value after it.
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    // Gives eighths of a unit from 0 to 7499.875.
    auto coordinate = [&next] { return (float)(int)(next() % 60000) / 8.0f; };
    for (int e = TG_FIRST_NOISY; e < TG_FIRST_NOISY + n; e++) {
        if (!entities[e].inUse)
            LinkBox(e, 0, 0, 24, 8, 8, 0);
        gameEntity_t &g = entities[e].g;
        // Sends the entity to clients wherever they are, so the load does not depend on what a
        // client can see.
        g.srv.serverFlags |= SVF_SENDALWAYS;
        entityState &s = g.s;
        for (trajectory_t *t : {&s.pos, &s.apos}) {
            // Kept within 0 to 5, while the times and most other fields take any 32-bit value.
            t->trType = (int32_t)(next() % 6);
            t->trTime = (int32_t)next();
            t->trDuration = (int32_t)next();
            for (int i = 0; i < 3; i++) {
                t->trBase[i] = coordinate();
                t->trDelta[i] = coordinate();
            }
        }
        for (float *v : {s.origin, s.origin2, s.angles, s.angles2})
            for (int i = 0; i < 3; i++)
                v[i] = coordinate();
        // `number` is left out of this list on purpose: it has to stay equal to the entity's
        // index, which `LinkBox` set.
        for (int32_t *f : {&s.eType, &s.eFlags, &s.time, &s.time2, &s.otherEntityNum, &s.otherEntityNum2,
                           &s.groundEntityNum, &s.constantLight, &s.loopSound, &s.modelindex, &s.modelindex2,
                           &s.clientNum, &s.frame, &s.solid, &s.event, &s.eventParm, &s.powerups, &s.weapon,
                           &s.legsAnim, &s.torsoAnim, &s.generic1})
            *f = (int32_t)next();
    }
    // Takes away what a lowered count no longer covers. Unlinking has to come before the record is
    // cleared, because clearing also wipes the server's part of it.
    for (int e = TG_FIRST_NOISY + n; e < TG_ENTITIES; e++) {
        if (!entities[e].inUse)
            continue;
        trap(GTRAP_UNLINK_ENTITY, (intptr_t)&entities[e].g);
        entities[e] = tgEntity_t{};
    }
}

void Leave(int n) {
    if (n < 0 || n >= CLIENT_SLOT_LIMIT)
        return;
    clients[n].joined = 0;
    // A client may leave after joining but before entering, and then has nothing linked.
    if (entities[n].inUse)
        trap(GTRAP_UNLINK_ENTITY, (intptr_t)&entities[n].g);
    entities[n].inUse = 0;
    // Makes `IsBot` false again, so the next client in this slot is not moved as a bot.
    bots[n] = tgBot_t{};
    Print("testgame: client %d leaves\n", n);
    // As a game would tell everyone's client game that the player is gone.
    if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_broadcastLeave")) {
        char text[32];
        snprintf(text, sizeof(text), "left %d", n);
        trap(GTRAP_SERVER_COMMAND, (intptr_t)-1, (intptr_t)text);
    }
}

void Move(int n) {
    userCommand_t cmd;
    trap(GTRAP_GET_USERCMD, (intptr_t)n, (intptr_t)&cmd);
    gameEntity_t &g = entities[n].g;
    if (IsBot(n)) {
        // The time step is the gap to the last command, held between 0 and 200 ms. A gap of 50 ms
        // gives 0.05 seconds; after a long pause, or on a first command when `commandTime` is
        // still 0, the bot does not leap ahead.
        int ms = cmd.time - clients[n].ps.commandTime;
        ms = ms < 0 ? 0 : ms > 200 ? 200 : ms;
        BotPhysics(bots[n], g, cmd, (float)ms / 1000.0f);
        memcpy(clients[n].ps.origin, g.srv.linkOrigin, sizeof(float3_t));
        clients[n].ps.commandTime = cmd.time;
        trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
        return;
    }
    // People are moved by the raw command values, without collision or view direction: a forward
    // move of 127 shifts x by 127 units for that command.
    g.srv.linkOrigin[0] += cmd.forwardMove;
    g.srv.linkOrigin[1] += cmd.rightMove;
    memcpy(clients[n].ps.origin, g.srv.linkOrigin, sizeof(float3_t));
    clients[n].ps.commandTime = cmd.time;
    trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
}

// Bots start on a grid of `tg_bot_step` units, eight across, from the first one's place.
void BotAdd(int index) {
    const int n = (int)trap(GTRAP_BOT_TAKE_SLOT);
    // Without a slot nothing has been changed yet, so the bot is simply left out.
    if (n < 0 || n >= CLIENT_SLOT_LIMIT) {
        Print("testgame: no slot for a bot\n");
        return;
    }
    tgBot_t &bot = bots[n];
    bot = tgBot_t{};
    bot.client = n;
    clients[n].joined = 1;
    clients[n].ps.clientNum = n;
    float *start = bot.start;
    // A `tg_bot_x` that is unset or 0 picks the built-in place, whatever y and z say. Both ways
    // start half a unit up, so that the body does not begin inside the floor.
    if (!trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_x")) {
        start[0] = 96, start[1] = 96, start[2] = 144.5f;
    } else {
        start[0] = (float)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_x");
        start[1] = (float)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_y");
        start[2] = (float)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_z") + 0.5f;
    }
    const float step = (float)trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_step");
    // With a step of 64, index 10 is in column 2 of row 1 and starts 128 along x and 64 along y.
    // With a step of 0 all bots share one place.
    start[0] += step * (float)(index % 8);
    start[1] += step * (float)(index / 8);
    LinkBox(n, start[0], start[1], start[2], 1, 56, 0x2000000);
    gameEntity_t &g = entities[n].g;
    // `LinkBox` puts the bottom 24 below the origin, but a bot's origin is at its feet. The bottom
    // is raised to match `TG_BOT_MINS`, and the entity is linked again for the change to count.
    g.srv.boxMins[2] = 0;
    trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
    memcpy(clients[n].ps.origin, start, sizeof(bot.start));
    Print("testgame: bot client %d at %d %d %d\n", n, (int)start[0], (int)start[1], (int)start[2]);
}

void BotThink(tgBot_t &bot, int time) {
    const int n = bot.client;
    // Reading its server commands is what keeps a bot from timing out.
    char command[1024];
    while (trap(GTRAP_BOT_NEXT_COMMAND, (intptr_t)n, (intptr_t)command, (intptr_t)sizeof(command)))
        ;
    gameEntity_t &g = entities[n].g;
    // The library learns the body's position before any early return, so it stays current even for
    // a bot that has nothing left to do.
    tgEntityUpdate_t u{};
    u.type = 1;
    memcpy(u.origin, g.srv.linkOrigin, sizeof(u.origin));
    memcpy(u.oldOrigin, g.srv.linkOrigin, sizeof(u.oldOrigin));
    memcpy(u.mins, TG_BOT_MINS, sizeof(u.mins));
    memcpy(u.maxs, TG_BOT_MAXS, sizeof(u.maxs));
    u.solid = 2;
    u.groundEntity = bot.onGround ? 1022 : 1023;
    trap(TG_BOT_UPDATE_ENTITY, (intptr_t)n, (intptr_t)&u);
    // Until the area data is ready the bot does nothing more; the same test is made again next
    // frame.
    if (!trap(TG_AAS_WORLD_READY))
        return;
    // Runs once for a bot: the handle kept in `moveState` stops a second search, even when no goal
    // was found. A goal that comes without an area gets one looked up from its position.
    if (!bot.moveState) {
        bot.moveState = (int)trap(TG_BOT_NEW_MOVE_STATE);
        bot.haveGoal = trap(TG_BOT_LEVEL_ITEM_GOAL, (intptr_t)-1, (intptr_t) "Health", (intptr_t)&bot.goal) >= 0;
        if (bot.haveGoal && !bot.goal.area)
            bot.goal.area = (int)trap(TG_AAS_POINT_AREA, (intptr_t)bot.goal.origin);
        Print("testgame: bot goal %d area %d at %d %d %d\n", bot.haveGoal, bot.goal.area, (int)bot.goal.origin[0],
              (int)bot.goal.origin[1], (int)bot.goal.origin[2]);
    }
    // From here on a bot without a goal, or one that has arrived, sends no commands.
    if (!bot.haveGoal || bot.touched)
        return;
    if (trap(TG_BOT_TOUCHING_GOAL, (intptr_t)g.srv.linkOrigin, (intptr_t)&bot.goal)) {
        bot.touched = 1;
        Print("testgame: bot touches goal after %d thinks\n", bot.thinks);
        // With `tg_bot_rerun` it goes back to its start and walks again.
        if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_rerun")) {
            // Clears the progress and the speed but keeps the goal and the move state, so the
            // second walk starts without a new search.
            bot.touched = 0;
            bot.thinks = 0;
            memset(bot.velocity, 0, sizeof(bot.velocity));
            memcpy(g.srv.linkOrigin, bot.start, sizeof(bot.start));
            memcpy(clients[n].ps.origin, bot.start, sizeof(bot.start));
            trap(GTRAP_LINK_ENTITY, (intptr_t)&g);
        }
        return;
    }
    bot.thinks++;
    // The move state is loaded with the present position and speed before the library is asked for
    // a move, since the move is worked out from it.
    tgMoveStart_t ms{};
    memcpy(ms.origin, g.srv.linkOrigin, sizeof(ms.origin));
    memcpy(ms.velocity, bot.velocity, sizeof(ms.velocity));
    ms.viewOffset[2] = 50;
    ms.entity = n;
    ms.client = n;
    ms.thinkTime = 0.05f;
    ms.presenceType = 2;
    ms.flags = bot.onGround ? MOVEFL_ON_GROUND : 0;
    trap(TG_BOT_START_MOVE_STATE, (intptr_t)bot.moveState, (intptr_t)&ms);
    tgMoveOutcome_t out{};
    trap(TG_BOT_MOVE_TOWARD_GOAL, (intptr_t)&out, (intptr_t)bot.moveState, (intptr_t)&bot.goal, (intptr_t)0x11C0FBE);
    // Keeps the low 24 bits, so a change in the bits above them does not count as a new travel
    // type in the comparison below.
    const int travel = out.travelType & 0xFFFFFF;
    if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot_trace"))
        Print("testgame: bot think %d travel %d failure %d ground %d at %.1f %.1f %.1f\n", bot.thinks, travel,
              out.failure, bot.onGround, (double)ms.origin[0], (double)ms.origin[1], (double)ms.origin[2]);
    if (travel != bot.lastTravel) {
        Print("testgame: bot travel %d failure %d at %d %d %d\n", travel, out.failure, (int)ms.origin[0],
              (int)ms.origin[1], (int)ms.origin[2]);
        bot.lastTravel = travel;
    }
    tgControls_t in{};
    trap(TG_ACT_FETCH_INPUT, (intptr_t)n, FloatArg(0.05f), (intptr_t)&in);
    // Clearing right after fetching keeps an action such as a jump from still being set at the
    // next think.
    trap(TG_ACT_CLEAR_INPUT, (intptr_t)n);
    // The action record in world terms, turned into a command along the wanted direction.
    userCommand_t cmd{};
    cmd.time = time;
    const float len = std::sqrt(in.dir[0] * in.dir[0] + in.dir[1] * in.dir[1]);
    // Without a direction or a speed the command stays zero, and the bot stands still.
    if (len > 0.001f && in.speed > 0) {
        const float yaw = std::atan2(in.dir[1], in.dir[0]) * 180.0f / 3.14159265f;
        // The bot faces the way it wants to go and uses nothing but the forward move. Direction
        // (0, 1) is 90 degrees and gives 16384; (0, -1) is -90, and the mask wraps it to 49152.
        // `BotPhysics` turns this back into radians.
        cmd.viewAngles[1] = (int32_t)(yaw * 65536.0f / 360.0f) & 0xFFFF;
        // Speeds in units a second; 127 runs at this game's 320.
        const float fm = in.speed / 320.0f * 127.0f;
        // The cap comes before the narrowing because `int8_t` holds no more than 127: a speed of
        // 400 works out at 158.75 and is sent as 127, while 160 becomes 63.
        cmd.forwardMove = (int8_t)(fm > 127 ? 127 : fm);
    }
    if (in.actionFlags & (BOTACT_JUMP | BOTACT_JUMP_DELAYED))
        cmd.upMove = 127;
    else if (in.actionFlags & BOTACT_CROUCH)
        cmd.upMove = -127;
    // The command is not applied here. It goes to the server, and `Move` later fetches it for this
    // client.
    trap(GTRAP_BOT_USER_COMMAND, (intptr_t)n, (intptr_t)&cmd);
}

void BotFrame(int time) {
    // The library's frame is opened, with the time in seconds, before any bot thinks in it.
    trap(TG_BOT_START_FRAME, FloatArg((float)time / 1000.0f));
    for (tgBot_t &b : bots)
        if (b.client >= 0)
            BotThink(b, time);
}

void ClientCommand(int n) {
    char word[64];
    // The word is copied because the calls to `Arg` below overwrite the shared buffer.
    snprintf(word, sizeof(word), "%s", Arg(0));
    if (!strcmp(word, "tgping")) {
        trap(GTRAP_SERVER_COMMAND, (intptr_t)n, (intptr_t) "print \"tgpong\n\"");
    } else if (!strcmp(word, "say") || !strcmp(word, "say_team") || !strcmp(word, "tell") || !strcmp(word, "save") ||
               !strcmp(word, "savepos")) {
        // Chat arrives as one command: its arguments joined as a game would show them.
        const int argc = (int)trap(GTRAP_ARGC);
        char line[1024] = "";
        for (int i = 1; i < argc; i++) {
            // Each argument is written behind the text so far, with the space left as the limit. A
            // full line just stops growing. For `say hello there` the loop builds "hello there".
            const size_t used = strlen(line);
            snprintf(line + used, sizeof(line) - used, "%s%s", i > 1 ? " " : "", Arg(i));
        }
        Print("testgame: client %d %s argc %d: %s\n", n, word, argc, line);
        // As a game would: everyone reads the chat.
        if (strncmp(word, "save", 4) && trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_broadcast")) {
            // The `strncmp` test keeps `save` and `savepos` from being sent on. The buffer is
            // larger than `line`, so the prefix and quotes fit around a full one.
            char text[1100];
            snprintf(text, sizeof(text), "chat \"%d: %s\"", n, line);
            trap(GTRAP_SERVER_COMMAND, (intptr_t)-1, (intptr_t)text);
        }
    }
}

// Returns 1 when the command was the module's own and 0 to tell the server that it was not.
// `Arg(0)` is fetched anew for each comparison because the buffer is shared.
intptr_t ConsoleCommand() {
    if (!strcmp(Arg(0), "addbot")) { // only says that it arrived
        Print("testgame: addbot %s\n", Arg(1));
        return 1;
    }
    if (!strcmp(Arg(0), "tgbroadcast")) { // a command of the game's own to every client
        const int argc = (int)trap(GTRAP_ARGC);
        char text[1024] = "";
        for (int i = 1; i < argc; i++) {
            const size_t used = strlen(text);
            snprintf(text + used, sizeof(text) - used, "%s%s", i > 1 ? " " : "", Arg(i));
        }
        trap(GTRAP_SERVER_COMMAND, (intptr_t)-1, (intptr_t)text);
        return 1;
    }
    if (strcmp(Arg(0), "tgstatus"))
        return 0;
    int linked = 0;
    // The module clears `isLinked` but never sets it, so this counts what the server itself
    // regards as linked.
    for (const tgEntity_t &e : entities)
        linked += e.g.srv.isLinked ? 1 : 0;
    Print("testgame: frames %d time %d linked %d\n", frames, levelTime, linked);
    return 1;
}
} // namespace

// C linkage and default visibility keep this name and `vmMain` plain and exported, so that a
// loader can find them by name.
extern "C" __attribute__((visibility("default"))) void dllEntry(gameTrap_t t) { trap = t; }

// The result is wide enough for a pointer because `Join` may return the address of a text. Entries
// that have nothing to report, and unknown ones, return 0.
extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2) {
    switch (command) {
    case GAMEENTRY_START:
        // The second argument, `a1`, is not used; the restart flag is the third.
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
        // As a game would tell everyone of a new name or model.
        if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_broadcast")) {
            char text[64];
            snprintf(text, sizeof(text), "print \"userinfo of %d\n\"", a0);
            trap(GTRAP_SERVER_COMMAND, (intptr_t)-1, (intptr_t)text);
        }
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
        // Counted before `StirEntities` runs, so the noise of the first frame is seeded with 1.
        if (++frames == 1)
            Print("testgame: first frame\n");
        StirEntities();
        return 0;
    case GAMEENTRY_COMMAND:
        return ConsoleCommand();
    case GAMEENTRY_BOT_FRAME:
        if (trap(GTRAP_CVAR_INTEGER, (intptr_t) "tg_bot"))
            BotFrame(a0);
        return 0;
    default:
        return 0;
    }
}
