// Goal states: one bot's goal stack, the items it avoids for a while and its
// item weights, and the choice of a long-term or a nearby item goal.
#include "botlib/bl_aas.h"
#include "botlib/bl_ai_goal.h"

namespace {
// Keeps per-bot goal memory behind integer handles and turns level items into goals. A choice
// settles the bot's area, scores the items of the shared level list by fuzzy weight against travel
// time, then records the winner as avoided and pushes it on the stack. Weights must be read into a
// state before it can choose, and the item configuration must be loaded before the weights, since
// they are matched by class name. Avoid times are absolute library times, so they run out without
// any per-frame work.
botGoalContext_t *goalStates[BOT_MAX_GOAL_STATES + 1]; // by handle; 0 unused

// Reports a bad handle as fatal but still returns, so callers must test for null before touching
// the state. Valid handles run from 1 to BOT_MAX_GOAL_STATES, which is why the table has one slot
// more than that.
botGoalContext_t *BotAI_GoalState(int handle) {
    if (handle <= 0 || handle > BOT_MAX_GOAL_STATES) {
        BotLib_Print(BLPRINT_FATAL, "goal state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!goalStates[handle]) {
        BotLib_Print(BLPRINT_FATAL, "invalid goal state %d\n", handle);
        return nullptr;
    }
    return goalStates[handle];
}

// The time left of the first live slot holding the number (a slot is live while its time is not past).
float BotAI_AvoidRemaining(const botGoalContext_t *gs, int number) {
    const float now = AAS_CurrentTime();
    for (int i = 0; i < BOT_AVOID_GOALS; i++)
        if (gs->avoidNumbers[i] == number && gs->avoidTimes[i] >= now)
            return gs->avoidTimes[i] - now;
    return 0;
}

// The first pass looks for the number even in expired slots, so a number already stored is renewed
// in place instead of taking a second slot. The new time replaces the old one, which can shorten
// the wait as well as extend it. Otherwise the first expired slot is reused, and when all slots
// are live the request is dropped silently.
void BotAI_AddAvoidGoal(botGoalContext_t *gs, int number, float seconds) {
    const float now = AAS_CurrentTime();
    for (int i = 0; i < BOT_AVOID_GOALS; i++)
        if (gs->avoidNumbers[i] == number) {
            gs->avoidTimes[i] = now + seconds;
            return;
        }
    for (int i = 0; i < BOT_AVOID_GOALS; i++)
        if (gs->avoidTimes[i] < now) {
            gs->avoidNumbers[i] = number;
            gs->avoidTimes[i] = now + seconds;
            return;
        }
}

// Seconds to leave an item alone after choosing it: 30 when the configuration gives no respawn
// time, otherwise the respawn time but at least 10. So 0 gives 30, 5 gives 10 and 25 stays 25.
float BotAI_RespawnAvoidTime(const botItemInfo_t &ii) {
    if (ii.respawntime == 0)
        return 30;
    return ii.respawntime < 10 ? 10 : ii.respawntime;
}

// Leaves the state usable without weights: the null set makes BotAI_ItemChoice refuse, and the
// zero count makes BotAI_ItemWeight reject any item index. Pointers are cleared at once because a
// later read or delete frees them again through here.
void BotAI_FreeItemWeights(botGoalContext_t *gs) {
    Fuzzy_ReleaseWeightSet(gs->itemWeights);
    gs->itemWeights = nullptr;
    BotMem_Free(gs->weightIndex);
    gs->weightIndex = nullptr;
    gs->numWeightIndex = 0;
}

// The bot's area with reachabilities, or the last one it had.
int BotAI_ChoiceArea(botGoalContext_t *gs, const float *origin) {
    const int area = BotOriginReachArea(origin, gs->client);
    // The range test comes first so that the reachability lookup gets a valid area number. An area
    // without reachabilities has no routes out, so it would make a useless start for travel times.
    if (area > 0 && area < aasWorld.numAreas && AAS_AreaReachability(area)) {
        gs->lastReachArea = area;
        return area;
    }
    // Still 0 if the bot has not yet stood in a usable area, and BotAI_ItemChoice then gives up.
    return gs->lastReachArea;
}

// The weight of an item for the bot, or 0 or less when it is no candidate.
float BotAI_ItemWeight(const botGoalContext_t *gs, const botLevelItem_t *li, const int *inventory) {
    if (!BotItemPassesGameType(li) || (li->flags & LEVELITEM_NOT_BOT) || !li->goalArea)
        return 0;
    // Map items have entity 0 until tracking ties them to a world entity, so they are passed over
    // before that. Roam points are exempt from this test.
    if (!(li->flags & LEVELITEM_ROAM) && !li->entity)
        return 0;
    // Guards the table read below. The count is 0 while no weights are loaded.
    if (li->itemInfo >= gs->numWeightIndex)
        return 0;
    const int index = gs->weightIndex[li->itemInfo];
    if (index < 0)
        return 0;
    float weight = Fuzzy_EvaluateUndecided(inventory, gs->itemWeights, index);
    // A non-zero timeout marks a dropped item. The flat bonus, 1000 by default, normally lifts it
    // above map items, as it will be gone soon.
    if (li->timeout != 0)
        weight += BotAI_DroppedWeight();
    // The map's own "weight" key scales a roam point, so one whose weight is 0 ends at 0 and is
    // not chosen.
    if (li->flags & LEVELITEM_ROAM)
        weight *= li->weight;
    return weight;
}

// Travel time to the item when it is worth going: reachable and not avoided for
// most of the way there.
int BotAI_ItemTravelTime(const botGoalContext_t *gs, int area, const float *origin, const botLevelItem_t *li,
                         int travelFlags) {
    const int t = AAS_AreaTravelTimeToGoalArea(area, origin, li->goalArea, travelFlags);
    // Travel times are in hundredths of a second, so 0.009 turns them into 90% of the trip in
    // seconds. With t = 1000 the limit is 9: an item avoided for 8 more seconds is accepted, since
    // the time runs out on the way, while one avoided for 9.5 is refused.
    if (t <= 0 || BotAI_AvoidRemaining(gs, li->number) - (float)t * 0.009f > 0)
        return 0;
    return t;
}

// Pushes the chosen item and avoids it, so that the next choice looks elsewhere.
void BotAI_TakeItemGoal(botGoalContext_t *gs, int handle, const botLevelItem_t *li) {
    botGoalRecord_t goal;
    BotAI_FillLevelItemGoal(li, &goal);
    // The shared fill function leaves the roam flag out, so it is added here for goals that come
    // from a choice.
    if (li->flags & LEVELITEM_ROAM)
        goal.flags |= GOAL_FLAG_ROAM;
    // A dropped item does not come back at its place, so a fixed 10 seconds replaces the respawn
    // time of its kind.
    const float seconds = li->timeout != 0 ? 10 : BotAI_RespawnAvoidTime(itemConfig->itemInfo[li->itemInfo]);
    BotAI_AddAvoidGoal(gs, li->number, seconds);
    BotGoalStackPush(handle, &goal);
}

// Walks the live list from its head. Null means no such item, which also happens once a dropped
// item has expired.
const botLevelItem_t *BotAI_LevelItemByNumber(int number) {
    for (const botLevelItem_t *li = BotLevelItemList(); li; li = li->next)
        if (li->number == number)
            return li;
    return nullptr;
}
// The goal state of a bot that can choose an item, with the area it chooses from; null when it cannot.
botGoalContext_t *BotAI_ItemChoice(int handle, const float *origin, const int *inventory, int *area) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    // A state without weights is refused here, so the scoring code can use the weight set and the
    // item configuration without testing them again.
    if (!gs || !origin || !inventory || !itemConfig || !gs->itemWeights)
        return nullptr;
    *area = BotAI_ChoiceArea(gs, origin);
    return *area ? gs : nullptr;
}
// Takes as the goal the item of the best weight per travel time from area among those keep(li, t)
// accepts, asked only of an item better than the best so far; 0 when there is none.
template <class Keep>
int BotAI_TakeBestItem(botGoalContext_t *gs, int handle, int area, const float *origin, const int *inventory,
                       int travelFlags, Keep keep) {
    const botLevelItem_t *best = nullptr;
    float bestScore = 0;
    for (const botLevelItem_t *li = BotLevelItemList(); li; li = li->next) {
        const float weight = BotAI_ItemWeight(gs, li, inventory);
        if (weight <= 0)
            continue;
        const int t = BotAI_ItemTravelTime(gs, area, origin, li, travelFlags);
        if (!t)
            continue;
        // Weight per second of travel. Weight 50 at t = 200 scores 25, and weight 90 at t = 600
        // scores 15, so the nearer, lighter item wins.
        const float score = weight / ((float)t * 0.01f);
        // The strict comparison lets the earlier item in the list keep a tie. The score is tested
        // before keep because keep may need another route lookup.
        if (score > bestScore && keep(li, t)) {
            bestScore = score;
            best = li;
        }
    }
    if (!best)
        return 0;
    BotAI_TakeItemGoal(gs, handle, best);
    return 1;
}
} // namespace

// Empty slots are skipped here because BotDeleteGoalState reports them as fatal errors.
void BotDeleteAllGoalStates() {
    for (int h = 1; h <= BOT_MAX_GOAL_STATES; h++)
        if (goalStates[h])
            BotDeleteGoalState(h);
}

// Hands out the lowest free handle. 0 means that all slots are taken or the allocation failed, and
// it is not a valid handle. The state starts zeroed: empty stack, no avoided items, no weights.
int BotNewGoalState(int client) {
    for (int h = 1; h <= BOT_MAX_GOAL_STATES; h++) {
        if (goalStates[h])
            continue;
        auto *gs = (botGoalContext_t *)BotMem_AllocCleared(sizeof(botGoalContext_t));
        if (!gs)
            return 0;
        gs->client = client;
        goalStates[h] = gs;
        return h;
    }
    return 0;
}

void BotDeleteGoalState(int handle) {
    if (handle <= 0 || handle > BOT_MAX_GOAL_STATES) {
        BotLib_Print(BLPRINT_FATAL, "goal state handle %d out of range\n", handle);
        return;
    }
    botGoalContext_t *gs = goalStates[handle];
    if (!gs) {
        BotLib_Print(BLPRINT_FATAL, "invalid goal state handle %d\n", handle);
        return;
    }
    // The weights go first, since the only pointers to them are inside the block freed next.
    BotAI_FreeItemWeights(gs);
    BotMem_Free(gs);
    goalStates[handle] = nullptr;
}

// Empties the stack and the avoid list but keeps the weights, the client number and the last
// reachable area, so the bot can choose again without reading its weights anew.
void BotClearGoalState(int handle) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs)
        return;
    memset(gs->stack, 0, sizeof(gs->stack));
    gs->stackDepth = 0;
    BotClearAvoidGoals(handle);
}

void BotClearAvoidGoals(int handle) {
    if (botGoalContext_t *gs = BotAI_GoalState(handle)) {
        memset(gs->avoidNumbers, 0, sizeof(gs->avoidNumbers));
        memset(gs->avoidTimes, 0, sizeof(gs->avoidTimes));
    }
}

void BotForgetAvoidGoal(int handle, int number) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs)
        return;
    const float now = AAS_CurrentTime();
    for (int i = 0; i < BOT_AVOID_GOALS; i++)
        if (gs->avoidNumbers[i] == number && gs->avoidTimes[i] >= now) {
            // Putting the time in the past ends the avoidance. The number stays behind, and
            // BotAI_AddAvoidGoal will reuse this slot for it or hand it to another number.
            gs->avoidTimes[i] = 0;
            return;
        }
}

// Stores a copy, so the caller's record need not outlive the call. At BOT_GOAL_STACK goals the
// push is refused, the stack is logged and its contents stay as they were.
void BotGoalStackPush(int handle, const botGoalRecord_t *goal) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs || !goal)
        return;
    if (gs->stackDepth >= BOT_GOAL_STACK) {
        BotLib_Print(BLPRINT_ERROR, "goal heap overflow\n");
        BotPrintGoalStack(handle);
        return;
    }
    gs->stack[gs->stackDepth++] = *goal;
}

// Just lowers the depth; the old record stays in the array until a later push overwrites it.
// Popping an empty stack does nothing.
void BotGoalStackPop(int handle) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (gs && gs->stackDepth > 0)
        gs->stackDepth--;
}

void BotGoalStackClear(int handle) {
    if (botGoalContext_t *gs = BotAI_GoalState(handle))
        gs->stackDepth = 0;
}

void BotPrintAvoidGoals(int handle) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs)
        return;
    const float now = AAS_CurrentTime();
    for (int i = 0; i < BOT_AVOID_GOALS; i++) {
        if (gs->avoidTimes[i] < now)
            continue;
        char name[32];
        BotItemGoalName(gs->avoidNumbers[i], name, sizeof(name));
        BotLog_Write("avoid goal %s, number %d for %f seconds", name, gs->avoidNumbers[i], gs->avoidTimes[i] - now);
    }
}

void BotPrintGoalStack(int handle) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs)
        return;
    for (int i = 0; i < gs->stackDepth; i++) {
        char name[32];
        // BotItemGoalName returns without writing when no item configuration is loaded, so the
        // buffer must already hold an empty string.
        name[0] = 0;
        BotItemGoalName(gs->stack[i].number, name, sizeof(name));
        BotLog_Write("%d: %s", i + 1, name);
    }
}

// Copies the top goal without removing it. On 0 the caller's record is left untouched, so the
// result must be checked before the record is read.
int BotGoalStackTop(int handle, botGoalRecord_t *goal) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs || gs->stackDepth < 1)
        return 0;
    *goal = gs->stack[gs->stackDepth - 1];
    return 1;
}

int BotGoalStackSecond(int handle, botGoalRecord_t *goal) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs || gs->stackDepth < 2)
        return 0;
    *goal = gs->stack[gs->stackDepth - 2];
    return 1;
}

int BotPickLongTermItem(int handle, const float *origin, const int *inventory, int travelFlags) {
    int area;
    botGoalContext_t *gs = BotAI_ItemChoice(handle, origin, inventory, &area);
    if (!gs)
        return 0;
    // A long-term choice sets no further condition, so the best score alone decides.
    return BotAI_TakeBestItem(gs, handle, area, origin, inventory, travelFlags,
                              [](const botLevelItem_t *, int) { return true; });
}

int BotPickNearbyItem(int handle, const float *origin, const int *inventory, int travelFlags,
                      const botGoalRecord_t *ltg, float maxTime) {
    int area;
    botGoalContext_t *gs = BotAI_ItemChoice(handle, origin, inventory, &area);
    if (!gs)
        return 0;
    // Without a long-term goal the detour time below is 0, so this large value lets any item pass
    // that test.
    const int ltgTime = ltg ? AAS_AreaTravelTimeToGoalArea(area, origin, ltg->area, travelFlags) : 99999;
    return BotAI_TakeBestItem(gs, handle, area, origin, inventory, travelFlags, [&](const botLevelItem_t *li, int t) {
        // maxTime is in the same hundredths of a second as t, and an item exactly at the limit is
        // refused.
        if ((float)t >= maxTime)
            return false;
        // A detour only when the item is no farther from the long-term goal than the bot.
        const int t2 = ltg && li->timeout == 0
                           ? AAS_AreaTravelTimeToGoalArea(li->goalArea, li->goalOrigin, ltg->area, travelFlags)
                           : 0;
        // With the long-term goal 800 away, an item 600 from it passes and one 900 from it does
        // not. Dropped items count as 0 and so skip the route lookup.
        return t2 <= ltgTime;
    });
}

int BotIsTouchingGoal(const float *origin, const botGoalRecord_t *goal) {
    if (!origin || !goal)
        return 0;
    float boxMins[3], boxMaxs[3];
    AAS_PresenceTypeBoundingBox(PT_NORMAL, boxMins, boxMaxs);
    for (int i = 0; i < 3; i++) {
        // The goal box is widened by the bot's own box, so testing the bot's origin as a point
        // equals testing two boxes for overlap. For a goal at 100 with bounds -8 to 8 and a bot
        // box of -15 to 15, the origin may lie from 77 to 123, both ends included.
        const float lo = goal->origin[i] + goal->mins[i] - boxMaxs[i];
        const float hi = goal->origin[i] + goal->maxs[i] - boxMins[i];
        if (origin[i] < lo || origin[i] > hi)
            return 0;
    }
    return 1;
}

// Returns 1 when the bot has a clear line to the middle of the item's box but the entity has had
// no recent update, which suggests that the item is not there. A blocked line or an unknown entity
// gives 0, meaning that nothing can be concluded.
int BotItemGoalHiddenInVisibleArea(int viewer, const float *eye, const botGoalRecord_t *goal) {
    if (!eye || !goal || !(goal->flags & GOAL_FLAG_ITEM))
        return 0;
    float target[3];
    for (int i = 0; i < 3; i++)
        target[i] = goal->origin[i] + (goal->mins[i] + goal->maxs[i]) * 0.5f;
    const float zero[3] = {0, 0, 0};
    const botTraceResult_t tr = AAS_BoxTrace(eye, zero, zero, target, viewer, 1);
    if (tr.fraction < 1)
        return 0;
    // The number comes from the game module: it must name a slot of the entity table.
    if (goal->entity <= 0 || goal->entity >= botLib.maxEntities || !aasWorld.initialised)
        return 0;
    aasTrackedEntity_t e;
    AAS_EntityInfo(goal->entity, &e);
    // An entity last updated at 10.0 counts as gone at time 10.6, but not yet at 10.4.
    return e.updateTime < AAS_CurrentTime() - 0.5f ? 1 : 0;
}

float BotAvoidGoalRemaining(int handle, int number) {
    const botGoalContext_t *gs = BotAI_GoalState(handle);
    return gs ? BotAI_AvoidRemaining(gs, number) : 0;
}

void BotAvoidGoalForSeconds(int handle, int number, float seconds) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs)
        return;
    // A negative time asks for the item's usual respawn wait. That needs a live level item to find
    // its kind, so an unknown number changes nothing.
    if (seconds < 0) {
        const botLevelItem_t *li = itemConfig ? BotAI_LevelItemByNumber(number) : nullptr;
        if (!li)
            return;
        seconds = BotAI_RespawnAvoidTime(itemConfig->itemInfo[li->itemInfo]);
    }
    BotAI_AddAvoidGoal(gs, number, seconds);
}

int BotReadItemWeights(int handle, const char *fileName) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (!gs || !fileName)
        return BOTLIB_ERR_ITEM_WEIGHTS;
    BotAI_FreeItemWeights(gs); // a second read replaces the first
    gs->itemWeights = Fuzzy_ReadWeightFile(fileName);
    if (!gs->itemWeights) {
        BotLib_Print(BLPRINT_FATAL, "couldn't load weights\n");
        return BOTLIB_ERR_ITEM_WEIGHTS;
    }
    // The index table maps configuration entries to weights, so without a configuration the set
    // just read is of no use and is released.
    if (!itemConfig) {
        BotAI_FreeItemWeights(gs);
        return BOTLIB_ERR_ITEM_WEIGHTS;
    }
    const int n = itemConfig->numItemInfo;
    // At least one element is requested, so an empty configuration is not mistaken for a failed
    // allocation.
    gs->weightIndex = (int *)BotMem_AllocCleared((int)sizeof(int) * (n > 0 ? n : 1));
    if (!gs->weightIndex) {
        BotAI_FreeItemWeights(gs);
        return BOTLIB_ERR_ITEM_WEIGHTS;
    }
    // Set once the table exists, so the count does not exceed what was allocated.
    gs->numWeightIndex = n;
    for (int i = 0; i < n; i++) {
        const botItemInfo_t &ii = itemConfig->itemInfo[i];
        // Resolved once here, so that scoring an item needs an array lookup and not a search by
        // name. A negative entry stays in the table and makes BotAI_ItemWeight pass over that kind
        // of item.
        gs->weightIndex[i] = Fuzzy_FindWeight(gs->itemWeights, ii.className);
        if (gs->weightIndex[i] < 0)
            BotLog_Write("item info %d \"%s\" has no fuzzy weight\r\n", i, ii.className);
    }
    return BOTLIB_OK;
}

void BotReleaseItemWeights(int handle) {
    if (botGoalContext_t *gs = BotAI_GoalState(handle))
        BotAI_FreeItemWeights(gs);
}

// All three states must already have weights: the child's set is written in place and is not
// created here. Otherwise nothing changes.
void BotCrossbreedGoalWeights(int parent1, int parent2, int child) {
    botGoalContext_t *p1 = BotAI_GoalState(parent1), *p2 = BotAI_GoalState(parent2), *c = BotAI_GoalState(child);
    if (!p1 || !p2 || !c || !p1->itemWeights || !p2->itemWeights || !c->itemWeights)
        return;
    Fuzzy_InterbreedSets(p1->itemWeights, p2->itemWeights, c->itemWeights);
}

void BotMutateGoalWeights(int handle) {
    botGoalContext_t *gs = BotAI_GoalState(handle);
    if (gs && gs->itemWeights)
        Fuzzy_MutateSet(gs->itemWeights);
}
