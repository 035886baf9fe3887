// Bot movement: per-bot move states, the choice of the next reachability
// toward a goal, and the steering per travel type that turns a reachability
// into elementary actions.
#pragma once

#include "botlib/bl_aas_reach.h"
#include "botlib/bl_ai_goal.h"
#include "botlib/bl_ea.h"

#include <cstddef>

// What the game module passes each frame.
struct botMoveStart_t {
    float origin[3];
    float velocity[3];
    float viewOffset[3]; // eye above origin
    int32_t entity;
    int32_t client;
    float thinkTime;
    int32_t presenceType;
    float viewAngles[3];
    int32_t flags; // MOVEFL_*
};
static_assert(sizeof(botMoveStart_t) == 68 && offsetof(botMoveStart_t, entity) == 36 &&
              offsetof(botMoveStart_t, thinkTime) == 44 && offsetof(botMoveStart_t, viewAngles) == 52 &&
              offsetof(botMoveStart_t, flags) == 64);

// What one step toward a goal did; read by the game module.
struct botMoveOutcome_t {
    int32_t failure;
    int32_t kind; // MOVEKIND_*
    int32_t blocked;
    int32_t blockingEntity;
    int32_t travelType; // the whole travel-type word
    int32_t flags;      // MOVEOUT_*
    int32_t weapon;
    float moveDir[3];
    float idealViewAngles[3];
};
static_assert(sizeof(botMoveOutcome_t) == 52 && offsetof(botMoveOutcome_t, weapon) == 24 &&
              offsetof(botMoveOutcome_t, moveDir) == 28 && offsetof(botMoveOutcome_t, idealViewAngles) == 40);

constexpr int MOVEFL_BARRIER_JUMP = 0x1, MOVEFL_ON_GROUND = 0x2, MOVEFL_SWIMMING = 0x4, MOVEFL_AT_LADDER = 0x8,
              MOVEFL_WATER_JUMP = 0x10, MOVEFL_TELEPORTED = 0x20, MOVEFL_GRAPPLE_PULL = 0x40,
              MOVEFL_GRAPPLE_ACTIVE = 0x80, MOVEFL_GRAPPLE_RESET = 0x100, MOVEFL_WALK = 0x200;
// The flags a start record sets or clears; the others belong to the movement code.
constexpr int MOVEFL_FROM_START =
    MOVEFL_ON_GROUND | MOVEFL_WATER_JUMP | MOVEFL_TELEPORTED | MOVEFL_GRAPPLE_PULL | MOVEFL_WALK;

constexpr int MOVEKIND_WAIT_ELEVATOR = 1, MOVEKIND_WAIT_BOB = 2, MOVEKIND_IN_SOLID = 8;
constexpr int MOVEOUT_MOVEMENT_VIEW = 0x1, MOVEOUT_SWIM_VIEW = 0x2, MOVEOUT_WAITING = 0x4, MOVEOUT_VIEW_SET = 0x8,
              MOVEOUT_MOVEMENT_WEAPON = 0x10, MOVEOUT_ON_OBSTACLE = 0x20, MOVEOUT_ON_BOB = 0x40,
              MOVEOUT_ON_ELEVATOR = 0x80, MOVEOUT_BLOCKED_BY_AVOID_SPOT = 0x100;
constexpr int MOVETYPE_CROUCH = 2, MOVETYPE_JUMP = 4;
constexpr int AVOIDSPOT_ALWAYS = 1;
constexpr int MOVER_NONE = 0, MOVER_PLAT = 1, MOVER_BOBBING = 2, MOVER_DOOR = 3, MOVER_STATIC = 4;

constexpr int BOT_MAX_MOVE_STATES = 64;
constexpr int BOT_MAX_AVOID_SPOTS = 32;
constexpr float BOT_AVOID_REACH_WINDOW = 6;
constexpr int BOT_AVOID_REACH_TRIES = 4;

struct botAvoidSpot_t {
    float origin[3];
    float radius;
    int32_t type;
};

struct botMoveContext_t {
    float origin[3];
    float velocity[3];
    float viewOffset[3];
    int entity;
    int client;
    float thinkTime;
    int presenceType;
    float viewAngles[3];
    int area;
    int lastArea;
    int lastGoalArea;
    int lastReach;
    float lastOrigin[3];
    int reachArea;
    int moveFlags;
    int jumpReach;
    float grappleVisibleTime;
    float lastGrappleDist;
    float reachTime;
    int avoidReach;
    float avoidReachTime;
    int avoidReachTries;
    botAvoidSpot_t avoidSpots[BOT_MAX_AVOID_SPOTS];
    int numAvoidSpots;
};

// Prints the handle messages and returns none for a bad handle.
botMoveContext_t *BotMoveContext(int handle);
int BotNewMoveState();
void BotDeleteMoveState(int handle);
void BotClearMoveState(int handle);
void BotStartMoveState(int handle, const botMoveStart_t *start);
void BotClearAvoidReaches(int handle);
void BotClearLastAvoidReach(int handle);
void BotMarkAvoidSpot(int handle, const float *origin, float radius, int type);
int BotMoveAlongDirection(int handle, const float *dir, float speed, int type);
int BotMoveLookTarget(int handle, const botGoalRecord_t *goal, int travelFlags, float lookAhead, float *target);
int BotVisiblePositionAhead(const float *origin, int area, const botGoalRecord_t *goal, int travelFlags,
                            float *target);
void BotMoveTowardGoal(botMoveOutcome_t *out, int handle, const botGoalRecord_t *goal, int travelFlags);

// 0 for model numbers outside the table.
int BotMoverKind(int model);
int BotFuzzyReachArea(const float *origin);
int BotNextReachability(const float *origin, int area, int lastGoalArea, int lastArea, int avoidReach,
                        float avoidReachTime, int avoidReachTries, const botGoalRecord_t *goal, int travelFlags,
                        const botAvoidSpot_t *spots, int numSpots, int *resultFlags);

// -- steering (the travel handlers) --------------------------------------------------
// The library values the handlers read, current at each call.
struct botMoveValues_t {
    float step, maxBarrier, gravity;
    int rocketLauncher, bfg, grapple, missileType, offhandGrapple;
    const char *grappleOn, *grappleOff;
};
botMoveValues_t BotMoveValues();
float BotReachabilityTime(int travelType);
void BotVectorToAngles(const float *v, float *angles);
int BotBlockedTest(botMoveContext_t *ms, const float *dir, int checkBottom, botMoveOutcome_t *out);
int BotGapDistance(const float *origin, const float *horDir, int entity);
int BotBarrierJump(botMoveContext_t *ms, const float *dir, float speed);
int BotAirControl(const float *origin, const float *velocity, const float *goal, float *dir, float *speed);
// Runs the travel handler (finish 0) or the finish handler (finish 1) of the reachability's type;
// false when the type has none.
bool BotTravel(botMoveContext_t *ms, const aasReach_t *reach, int finish, botMoveOutcome_t *out);
