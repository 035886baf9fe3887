// The goal AI: the item configuration, the level items, map locations and camp
// spots built from the map entities, and per-bot goal states with their goal
// stack, avoid goals and item weights.
#pragma once

#include "botlib/bl_ai_weight.h"

#include <cstddef>

// A goal as it crosses the export table.
struct botGoalRecord_t {
    float origin[3];
    int32_t area;
    float mins[3], maxs[3]; // relative to origin
    int32_t entity;         // 0 when no entity is known
    int32_t number;         // level item number; 0 for locations and camp spots
    int32_t flags;          // GOAL_FLAG_*
    int32_t itemInfo;
};
static_assert(sizeof(botGoalRecord_t) == 56);
static_assert(offsetof(botGoalRecord_t, area) == 12 && offsetof(botGoalRecord_t, mins) == 16 &&
              offsetof(botGoalRecord_t, entity) == 40 && offsetof(botGoalRecord_t, itemInfo) == 52);

constexpr int GOAL_FLAG_ITEM = 0x1, GOAL_FLAG_ROAM = 0x2, GOAL_FLAG_DROPPED = 0x4;
constexpr int LEVELITEM_NOT_FREE = 0x1, LEVELITEM_NOT_TEAM = 0x2, LEVELITEM_NOT_SINGLE = 0x4, LEVELITEM_NOT_BOT = 0x8,
              LEVELITEM_ROAM = 0x10;

constexpr int BOT_MAX_GOAL_STATES = 64;
constexpr int BOT_GOAL_STACK = 7;
constexpr int BOT_AVOID_GOALS = 256;

struct botItemInfo_t {
    char className[32];
    char name[STRING_FIELD_SIZE];
    char model[STRING_FIELD_SIZE];
    int32_t modelindex;
    int32_t type;
    int32_t index;
    float respawntime;
    float mins[3], maxs[3];
    int32_t number; // position in the configuration
};

struct botItemConfig_t {
    int numItemInfo;
    botItemInfo_t *itemInfo; // follows the record in the same zone block
};

struct botLevelItem_t {
    int number;   // map items 1, 2, ...; dropped items: count at set-up + entity number
    int itemInfo;
    int flags;    // LEVELITEM_*
    float weight; // roam points: the entity's "weight"
    float origin[3];
    int goalArea; // 0: unreachable
    float goalOrigin[3];
    int entity;    // 0 until seen in the world
    float timeout; // dropped items: library time they are forgotten; 0 for map items
    botLevelItem_t *prev, *next;
};

struct botMapLocation_t {
    float origin[3];
    int area;
    char name[128];
    botMapLocation_t *next;
};

struct botCampSpot_t {
    float origin[3];
    int area;
    char name[128];
    float range, weight, wait, random;
    botCampSpot_t *next;
};

struct botGoalContext_t {
    fuzzyWeightSet_t *itemWeights;
    int *weightIndex;   // per item info: its weight, -1 when none
    int numWeightIndex;
    int client;         // entity number traces from the bot ignore
    int lastReachArea;
    botGoalRecord_t stack[BOT_GOAL_STACK];
    int stackDepth;
    int avoidNumbers[BOT_AVOID_GOALS];
    float avoidTimes[BOT_AVOID_GOALS]; // library time until which the number is avoided
};

// -- items, locations, camp spots --
extern botItemConfig_t *itemConfig;
void BotSetupLevelItems();
void BotTrackEntityItems();
void BotItemGoalName(int number, char *name, int size);
int BotLevelItemGoal(int start, const char *name, botGoalRecord_t *goal);
int BotCampSpotGoal(int index, botGoalRecord_t *goal);
int BotMapLocationGoal(const char *name, botGoalRecord_t *goal);
botLevelItem_t *BotLevelItemList();
bool BotItemPassesGameType(const botLevelItem_t *li);
// The goal of a level item as the item lookups give it (no roam flag).
void BotAI_FillLevelItemGoal(const botLevelItem_t *li, botGoalRecord_t *goal);
float BotAI_DroppedWeight();

// -- goal states --
int BotNewGoalState(int client);
void BotDeleteGoalState(int handle);
void BotClearGoalState(int handle);
void BotClearAvoidGoals(int handle);
void BotForgetAvoidGoal(int handle, int number);
void BotGoalStackPush(int handle, const botGoalRecord_t *goal);
void BotGoalStackPop(int handle);
void BotGoalStackClear(int handle);
void BotPrintAvoidGoals(int handle);
void BotPrintGoalStack(int handle);
int BotGoalStackTop(int handle, botGoalRecord_t *goal);
int BotGoalStackSecond(int handle, botGoalRecord_t *goal);
int BotPickLongTermItem(int handle, const float *origin, const int *inventory, int travelFlags);
int BotPickNearbyItem(int handle, const float *origin, const int *inventory, int travelFlags,
                      const botGoalRecord_t *ltg, float maxTime);
int BotIsTouchingGoal(const float *origin, const botGoalRecord_t *goal);
int BotItemGoalHiddenInVisibleArea(int viewer, const float *eye, const botGoalRecord_t *goal);
float BotAvoidGoalRemaining(int handle, int number);
void BotAvoidGoalForSeconds(int handle, int number, float seconds);
int BotReadItemWeights(int handle, const char *fileName);
void BotReleaseItemWeights(int handle);
void BotCrossbreedGoalWeights(int parent1, int parent2, int child);
void BotMutateGoalWeights(int handle);
void BotDeleteAllGoalStates();

// -- from the movement AI (a stand-in until the move states land) --
int BotOriginReachArea(const float *origin, int client);
