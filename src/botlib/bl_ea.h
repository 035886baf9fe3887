// Elementary actions: per client slot the record of buttons, move and view
// that a bot's think step builds and the game module fetches.
#pragma once

#include "botlib/bl_local.h"

#include <cstring>

#include <cstddef>

//   offset  0        4            16      20            32      36       40
//           +--------+------------+-------+-------------+-------+--------+
//           | think  | move dir   | speed | view angles | bits  | weapon |
//           +--------+------------+-------+-------------+-------+--------+
struct botControls_t {
    float thinkTime; // seconds of the think step, written by Act_FetchInput only
    float dir[3];    // wanted move direction, world space, not normalised
    float speed;     // along dir, in [-400, 400]
    float viewAngles[3];
    int32_t actionFlags; // BOTACT_*
    int32_t weapon;
};
static_assert(sizeof(botControls_t) == 40);
static_assert(offsetof(botControls_t, dir) == 4 && offsetof(botControls_t, speed) == 16 &&
              offsetof(botControls_t, viewAngles) == 20 && offsetof(botControls_t, actionFlags) == 32 &&
              offsetof(botControls_t, weapon) == 36);

// The bit values are read by the game module from the fetched record.
constexpr int BOTACT_ATTACK = 0x1, BOTACT_USE = 0x2, BOTACT_RESPAWN = 0x8, BOTACT_JUMP = 0x10, BOTACT_UP = 0x20,
              BOTACT_CROUCH = 0x80, BOTACT_DOWN = 0x100, BOTACT_FORWARD = 0x200, BOTACT_BACK = 0x800,
              BOTACT_LEFT = 0x1000, BOTACT_RIGHT = 0x2000, BOTACT_JUMP_DELAYED = 0x8000, BOTACT_TALK = 0x10000,
              BOTACT_GESTURE = 0x20000, BOTACT_WALK = 0x80000, BOTACT_JUMPED_PREV = 0x10000000;
constexpr float BOT_MAX_MOVE_SPEED = 400;

// Every operation refuses a client number outside the table (0 .. maxclients - 1).
void Act_ClientCommand(int client, const char *text);
void Act_SayToAll(int client, const char *text);
void Act_SayToTeam(int client, const char *text);
void Act_AddFlags(int client, int flags);
void Act_PressGesture(int client);
void Act_PressTalk(int client);
void Act_PressAttack(int client);
void Act_PressUse(int client);
void Act_PressRespawn(int client);
void Act_PressUp(int client);
void Act_PressDown(int client);
void Act_PressForward(int client);
void Act_PressBack(int client);
void Act_PressLeft(int client);
void Act_PressRight(int client);
void Act_PressCrouch(int client);
void Act_PressWalk(int client); // the movement code's slow walk; no export slot
void Act_ChooseWeapon(int client, int weapon);
void Act_PressJump(int client);
void Act_PressJumpDelayed(int client);
void Act_SetMove(int client, const float *dir, float speed);
void Act_SetViewAngles(int client, const float *angles);
void Act_FrameEnd(int client);
void Act_FetchInput(int client, float thinkTime, botControls_t *out);
void Act_ClearInput(int client);
