// Move states and route following: the area a bot is really in, the choice of
// the next reachability toward a goal, the route look-ahead, moving along a
// plain direction, and the step toward a goal that hands the steering to the
// travel handlers.
#include "botlib/bl_ai_move.h"

#include <array>
#include <cmath>
#include <strings.h>

namespace {
// Keeps one movement record per handle and turns a goal into movement commands for a client. The
// caller supplies position and velocity through BotStartMoveState before a step; BotMoveTowardGoal
// then finds what the bot stands on, keeps or replaces the reachability it follows, and passes it
// to BotTravel, or steers straight at a goal in the bot's own area. BotNextReachability makes the
// choice for the step, the look-ahead functions and the airborne case. Moves_Setup has to fill the
// mover table before plats and bobbing platforms can be recognised.
std::array<botMoveContext_t *, BOT_MAX_MOVE_STATES + 1> moveStates{};
// Indexed by model number. Its 256 entries match the range test in BotScanMoverKinds.
std::array<unsigned char, 256> moverKinds{};

float Now() { return AAS_CurrentTime(); }

float HorizontalDistSquared(const float *a, const float *b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

// Squared distance of a point to a segment, the closest point clamped to it.
float SegmentDistSquared(const float *p, const float *a, const float *b) {
    float ab[3], ap[3], c[3];
    V3_Sub(b, a, ab);
    V3_Sub(p, a, ap);
    const float len2 = V3_Dot(ab, ab);
    // A segment of no length counts as the point a. For a (0,0,0), b (10,0,0) and p (12,3,0), t is
    // 1.2, clamped to 1, and the result is 4 + 9 = 13.
    float t = len2 > 0 ? V3_Dot(ap, ab) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    V3_MA(a, t, ab, c);
    V3_Sub(p, c, c);
    return V3_Dot(c, c);
}
float DistSquared(const float *a, const float *b) {
    float d[3];
    V3_Sub(a, b, d);
    return V3_Dot(d, d);
}

// Tests up to two legs against each spot: from the origin to the reachability's start, and from
// there to its end. A leg normally counts only if it comes nearer to the spot than its first point
// is, so a bot already inside the radius can still walk out.
bool SpotsReject(const float *origin, const aasReach_t &reach, const botAvoidSpot_t *spots, int numSpots) {
    const int type = reach.travelType & TT_TYPE_MASK;
    // For these travel types the leg from start to end is left out of the test.
    const bool checkBetween = !(type == TT_JUMP || type == TT_WALK_OFF_LEDGE || type == TT_TELEPORT ||
                                type == TT_ELEVATOR || type == TT_ROCKET_JUMP || type == TT_BFG_JUMP ||
                                type == TT_GRAPPLE || type == TT_JUMP_PAD || type == TT_FUNC_BOB);
    int applied = 0;
    for (int i = 0; i < numSpots; i++) {
        const botAvoidSpot_t &s = spots[i];
        const float r2 = s.radius * s.radius;
        const float d1 = SegmentDistSquared(s.origin, origin, reach.start);
        bool toEnd = checkBetween;
        if (d1 < r2) {
            if (DistSquared(s.origin, origin) > d1) {
                applied = s.type;
                toEnd = false;
            } else if (!checkBetween) {
                // Here the origin is the nearest point of the first leg. For the types without a
                // second leg the spot then still counts if the leg leads away from it.
                if (DistSquared(s.origin, reach.start) > d1)
                    applied = s.type;
            }
        }
        if (toEnd) {
            const float d2 = SegmentDistSquared(s.origin, reach.start, reach.end);
            if (d2 < r2 && DistSquared(s.origin, reach.start) > d2)
                applied = s.type;
        }
        // This type only ends the loop sooner. Any spot that applied rejects in the end, because
        // BotMarkAvoidSpot never stores type 0.
        if (applied == AVOIDSPOT_ALWAYS)
            return true;
    }
    return applied != 0;
}

bool InLiquid(const float *origin) { return AAS_PointInLiquid(origin) != 0; }

void CrouchBox(float *mins, float *maxs) { AAS_PresenceTypeBoundingBox(PT_CROUCH, mins, maxs); }

// Advances along a segment by up to the look-ahead left; true with the target when it runs out on it.
bool Advance(const float *from, const float *to, float &dist, float lookAhead, float *target) {
    float d[3];
    V3_Sub(to, from, d);
    const float len = V3_Length(d);
    // With a look-ahead of 100, 70 already used and a segment of 50, the target lies 30 along the
    // segment. dist grows only when the segment is used up whole.
    if (dist + len >= lookAhead) {
        V3_Normalize(d);
        V3_MA(from, lookAhead - dist, d, target);
        return true;
    }
    dist += len;
    return false;
}
} // namespace

// -- handles ---------------------------------------------------------------------------
botMoveContext_t *BotMoveContext(int handle) {
    // Handles start at 1, so 0 can stand for failure and slot 0 stays empty. The pointer returned
    // is good until the state is deleted or Moves_Teardown runs.
    if (handle <= 0 || handle > BOT_MAX_MOVE_STATES) {
        BotLib_Print(BLPRINT_FATAL, "move state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!moveStates[(size_t)handle]) {
        BotLib_Print(BLPRINT_FATAL, "invalid move state %d\n", handle);
        return nullptr;
    }
    return moveStates[(size_t)handle];
}

// Takes the lowest free slot and gives a zeroed record. Callers must test for 0, which means that
// the slots are full or memory ran out.
int BotNewMoveState() {
    for (int i = 1; i <= BOT_MAX_MOVE_STATES; i++)
        if (!moveStates[(size_t)i]) {
            auto *ms = (botMoveContext_t *)BotMem_AllocCleared(sizeof(botMoveContext_t));
            if (!ms)
                return 0;
            moveStates[(size_t)i] = ms;
            return i;
        }
    return 0;
}

void BotDeleteMoveState(int handle) {
    if (!BotMoveContext(handle))
        return;
    BotMem_Free(moveStates[(size_t)handle]);
    // Emptying the slot makes a later use of the handle report an invalid state instead of
    // reaching freed memory, and lets the slot be handed out again.
    moveStates[(size_t)handle] = nullptr;
}

// The handle stays valid; the followed reachability, the avoid data and the avoid spots are all
// forgotten.
void BotClearMoveState(int handle) {
    if (botMoveContext_t *ms = BotMoveContext(handle))
        memset(ms, 0, sizeof(*ms));
}

// Replaces only the inputs of one step. The route memory, such as lastReach and the avoid data,
// carries over.
void BotStartMoveState(int handle, const botMoveStart_t *start) {
    botMoveContext_t *ms = BotMoveContext(handle);
    if (!ms || !start)
        return;
    V3_Copy(start->origin, ms->origin);
    V3_Copy(start->velocity, ms->velocity);
    V3_Copy(start->viewOffset, ms->viewOffset);
    ms->entity = start->entity;
    ms->client = start->client;
    ms->thinkTime = start->thinkTime;
    ms->presenceType = start->presenceType;
    V3_Copy(start->viewAngles, ms->viewAngles);
    // Bits inside the mask are replaced, so one the caller leaves out is cleared; bits outside it
    // survive from the previous step.
    ms->moveFlags = (ms->moveFlags & ~MOVEFL_FROM_START) | (start->flags & MOVEFL_FROM_START);
}

void BotClearAvoidReaches(int handle) {
    if (botMoveContext_t *ms = BotMoveContext(handle)) {
        ms->avoidReach = 0;
        ms->avoidReachTime = 0;
        ms->avoidReachTries = 0;
    }
}

// Takes back the latest try: the window is closed and the count drops by one. With the time at 0 a
// second call does nothing.
void BotClearLastAvoidReach(int handle) {
    botMoveContext_t *ms = BotMoveContext(handle);
    if (!ms || !(ms->avoidReachTime > 0))
        return;
    ms->avoidReachTime = 0;
    if (ms->avoidReachTries > 0)
        ms->avoidReachTries--;
}

void BotMarkAvoidSpot(int handle, const float *origin, float radius, int type) {
    botMoveContext_t *ms = BotMoveContext(handle);
    if (!ms)
        return;
    // Type 0 empties the list and ignores the other arguments.
    if (type == 0) {
        ms->numAvoidSpots = 0;
        return;
    }
    // A spot that comes when the list is full is dropped without a message.
    if (!origin || ms->numAvoidSpots >= BOT_MAX_AVOID_SPOTS)
        return;
    botAvoidSpot_t &s = ms->avoidSpots[ms->numAvoidSpots++];
    V3_Copy(origin, s.origin);
    s.radius = radius;
    s.type = type;
}

// -- set-up and the mover kinds -------------------------------------------------------------
int BotMoverKind(int model) { return model >= 0 && model < (int)moverKinds.size() ? moverKinds[(size_t)model] : 0; }

void BotScanMoverKinds() {
    // Refilled from scratch, so nothing remains of an earlier map.
    moverKinds.fill(MOVER_NONE);
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char className[128], model[128];
        if (!AAS_MapEntityKeyString(ent, "classname", className, sizeof(className)) ||
            !AAS_MapEntityKeyString(ent, "model", model, sizeof(model)))
            continue;
        // Digits only, bounded: a long number must not overflow on its way to the range test.
        long number = 0;
        if (model[0]) {
            char *endp = nullptr;
            // Skips the first character: "*12" gives 12. An empty model string leaves 0.
            number = strtol(model + 1, &endp, 10);
        }
        if (number < 0 || number > 255) {
            BotLib_Print(BLPRINT_MESSAGE, "entity %s model number out of range\n", className);
            continue;
        }
        int kind = -1;
        if (!strcasecmp(className, "func_bobbing"))
            kind = MOVER_BOBBING;
        else if (!strcasecmp(className, "func_plat"))
            kind = MOVER_PLAT;
        else if (!strcasecmp(className, "func_door"))
            kind = MOVER_DOOR;
        else if (!strcasecmp(className, "func_static"))
            kind = MOVER_STATIC;
        // Other classes leave the entry alone. If two of the listed entities name the same model,
        // the later one wins.
        if (kind >= 0)
            moverKinds[(size_t)number] = (unsigned char)kind;
    }
}

int Moves_Setup() {
    // Reads the map's entities, so they must be available before set-up runs.
    BotScanMoverKinds();
    BotMoveValues();
    return 0;
}

void Moves_Teardown() {
    // Slot 0 never holds a state, so the loop starts at 1.
    for (size_t i = 1; i < moveStates.size(); i++)
        if (moveStates[i]) {
            BotMem_Free(moveStates[i]);
            moveStates[i] = nullptr;
        }
}

// -- the area a bot is in ---------------------------------------------------------------------
int BotFuzzyReachArea(const float *origin) {
    // Tries the exact point, then a short trace upward, then a grid of 27 traces around the
    // origin. The result can be an area without reachabilities, so callers that need one have to
    // test it again.
    const int area = AAS_PointAreaNum(origin);
    if (area && AAS_AreaReachability(area))
        return area;
    int areas[10];
    float points[10][3];
    {
        // An origin just below a usable area still finds it this way.
        const float up[3] = {origin[0], origin[1], origin[2] + 4};
        const int n = AAS_TraceAreas(origin, up, areas, points, 10);
        for (int i = 0; i < n; i++)
            if (AAS_AreaReachability(areas[i]))
                return areas[i];
    }
    int fallback = area, best = 0;
    float bestDist = 1e30f;
    // Goes through the heights from 12 above to 12 below. The nearest usable area within one
    // height wins, and a lower height is tried only if the one before found none.
    for (const float z : {12.0f, 0.0f, -12.0f}) {
        for (const float x : {8.0f, 0.0f, -8.0f})
            for (const float y : {8.0f, 0.0f, -8.0f}) {
                const float end[3] = {origin[0] + x, origin[1] + y, origin[2] + z};
                const int n = AAS_TraceAreas(origin, end, areas, points, 10);
                // Remembers the first area touched, for the case that no usable one turns up. It
                // matters only when the origin itself is in no area.
                if (!area && !fallback && n > 0)
                    fallback = areas[0];
                for (int i = 0; i < n; i++) {
                    if (!AAS_AreaReachability(areas[i]))
                        continue;
                    const float d = DistSquared(origin, points[i]);
                    if (d < bestDist) {
                        bestDist = d;
                        best = areas[i];
                    }
                }
            }
        if (best)
            return best;
    }
    return fallback;
}

int BotOriginReachArea(const float *origin, int client) {
    float mins[3], maxs[3];
    CrouchBox(mins, maxs);
    // Sweeping the box 3 units down shows what the bot stands on.
    const float down[3] = {origin[0], origin[1], origin[2] - 3};
    const botTraceResult_t t = AAS_BoxTrace(origin, mins, maxs, down, client, 0x10001);
    if (!t.startSolid && t.fraction < 1 && t.entityNum != WORLD_ENTITY_NUMBER && t.entityNum != 1023) {
        const int model = AAS_EntityModelindex(t.entityNum);
        const int kind = BotMoverKind(model);
        if (kind == MOVER_PLAT || kind == MOVER_BOBBING) {
            // On a plat or bobbing platform the answer is the area that the mover's first
            // reachability leads to, not the one around the origin.
            const int reach = AAS_NextReachabilityOfModel(0, model);
            if (reach) {
                aasReach_t r;
                AAS_ReachabilityByNumber(reach, &r);
                return r.areaNum;
            }
        }
        if (InLiquid(origin))
            return BotFuzzyReachArea(origin);
        const int area = BotFuzzyReachArea(origin);
        if (area && AAS_AreaReachability(area))
            return area;
        float point[3];
        V3_Copy(origin, point);
        // With no usable area near the origin, the search is repeated where a sweep of 800 units
        // down stops. If that sweep starts in solid, the origin is used again.
        const float far[3] = {origin[0], origin[1], origin[2] - 800};
        const botTraceResult_t t2 = AAS_BoxTrace(origin, mins, maxs, far, -1, 0x10001);
        if (!t2.startSolid)
            V3_Copy(t2.endPos, point);
        return BotFuzzyReachArea(point);
    }
    return BotFuzzyReachArea(origin);
}

// -- the chooser -----------------------------------------------------------------------------------
int BotNextReachability(const float *origin, int area, int lastGoalArea, int lastArea, int avoidReach,
                        float avoidReachTime, int avoidReachTries, const botGoalRecord_t *goal, int travelFlags,
                        const botAvoidSpot_t *spots, int numSpots, int *resultFlags) {
    // Returns the reachability out of the area with the lowest total time to the goal. Unusable
    // area numbers give 0, the same answer as no route.
    if (!goal || area <= 0 || area >= aasWorld.numAreas || goal->area <= 0 || goal->area >= aasWorld.numAreas)
        return 0;
    // A bot or goal already inside such an area could otherwise find no route out of it or into
    // it.
    if (AAS_AreaIsDoNotEnter(area) || AAS_AreaIsDoNotEnter(goal->area))
        travelFlags |= TF_DO_NOT_ENTER;
    int best = 0, bestCost = 0;
    const float now = Now();
    // An area without reachabilities still names a first one.
    if (!AAS_AreaReachability(area))
        return 0;
    for (int r = AAS_NextAreaReachability(area, 0); r; r = AAS_NextAreaReachability(area, r)) {
        // Skipped only while its window is open and the tries are above the limit, so one failed
        // attempt does not rule a reachability out.
        if (r == avoidReach && !(avoidReachTime < now) && avoidReachTries > BOT_AVOID_REACH_TRIES)
            continue;
        aasReach_t reach;
        AAS_ReachabilityByNumber(r, &reach);
        // Refuses to step back into the area just left, which would let the bot swing between two
        // areas. A new goal lifts this, since it may lie behind the bot.
        if (goal->area == lastGoalArea && reach.areaNum == lastArea)
            continue;
        const int needed = AAS_TravelFlagOfType(reach.travelType) | AAS_AreaContentsTravelFlagsOf(reach.areaNum);
        // Every needed bit must be allowed: if the type needs 2 and the area 8, flags of 2 alone
        // are not enough.
        if ((needed & travelFlags) != needed)
            continue;
        const int t = AAS_AreaTravelTimeToGoalArea(reach.areaNum, reach.end, goal->area, travelFlags);
        // A time of 0 means that the goal cannot be reached from there.
        if (!t)
            continue;
        // Tested after the route, so the flag is raised only for a reachability that would have
        // led to the goal. It may be set even though another one is chosen.
        if (spots && numSpots > 0 && SpotsReject(origin, reach, spots, numSpots)) {
            if (resultFlags)
                *resultFlags |= MOVEOUT_BLOCKED_BY_AVOID_SPOT;
            continue;
        }
        // 100 to the goal plus 40 for the reachability beats 90 plus 60. On a tie the first one
        // found stays.
        const int cost = t + reach.travelTime;
        if (!best || cost < bestCost) {
            best = r;
            bestCost = cost;
        }
    }
    return best;
}

// -- route look-ahead ------------------------------------------------------------------------------
int BotMoveLookTarget(int handle, const botGoalRecord_t *goal, int travelFlags, float lookAhead, float *target) {
    botMoveContext_t *ms = BotMoveContext(handle);
    if (!ms || !ms->lastReach || !goal || !target)
        return 0;
    // dist is the length used so far over all legs, so the look-ahead is measured along the route
    // and not in a straight line.
    float point[3], dist = 0;
    V3_Copy(ms->origin, point);
    int reachNum = ms->lastReach, lastArea = ms->lastArea;
    // Each turn takes a new reachability: at most as many as there are.
    for (int guard = 0; guard < aasWorld.reachabilitySize; guard++) {
        aasReach_t reach;
        AAS_ReachabilityByNumber(reachNum, &reach);
        if (Advance(point, reach.start, dist, lookAhead, target))
            return 1;
        const int type = reach.travelType & TT_TYPE_MASK;
        // The look-ahead ends where one of these begins, whatever distance is left.
        if (type == TT_TELEPORT || type == TT_ROCKET_JUMP || type == TT_BFG_JUMP) {
            V3_Copy(reach.start, target);
            return 1;
        }
        // Rides and pad flights use up none of the distance; the look goes on from their far end.
        if (type != TT_ELEVATOR && type != TT_JUMP_PAD && type != TT_FUNC_BOB &&
            Advance(reach.start, reach.end, dist, lookAhead, target))
            return 1;
        V3_Copy(reach.end, point);
        if (reach.areaNum == goal->area) {
            // A goal nearer than the look-ahead becomes the target itself.
            if (!Advance(point, goal->origin, dist, lookAhead, target))
                V3_Copy(goal->origin, target);
            return 1;
        }
        // The zeros and the null list switch off the avoid rules, so the point can lie on a way
        // the real step would refuse.
        const int next = BotNextReachability(point, reach.areaNum, ms->lastGoalArea, lastArea, 0, 0, 0, goal,
                                             travelFlags, nullptr, 0, nullptr);
        // Updated after the choice, which needs the area before this one in order not to turn
        // back.
        lastArea = reach.areaNum;
        if (!next || dist >= lookAhead)
            return 0;
        reachNum = next;
    }
    return 0;
}

int BotVisiblePositionAhead(const float *origin, int area, const botGoalRecord_t *goal, int travelFlags,
                            float *target) {
    if (!goal || !origin || !target || area <= 0 || goal->area <= 0 || goal->area == area)
        return 0;
    float point[3];
    V3_Copy(origin, point);
    int lastArea = 0;
    const float zero[3] = {0, 0, 0};
    // Follows at most 20 reachabilities, then gives up with 0.
    for (int i = 0; i < 20; i++) {
        // Passing the goal's own area as the last goal keeps the rule against stepping back in
        // force for the whole walk.
        const int r = BotNextReachability(point, area, goal->area, lastArea, 0, 0, 0, goal, travelFlags, nullptr,
                                          0, nullptr);
        if (!r)
            return 0;
        aasReach_t reach;
        AAS_ReachabilityByNumber(r, &reach);
        // Traced from the goal with a box of no size; a fraction of 1 means nothing stands between
        // the goal and this route point.
        if (AAS_BoxTrace(goal->origin, zero, zero, reach.start, goal->entity, 0x10001).fraction >= 1) {
            V3_Copy(reach.start, target);
            return 1;
        }
        // Reaching the goal's area is enough even without a clear line, since the route ends
        // there.
        if (AAS_BoxTrace(goal->origin, zero, zero, reach.end, goal->entity, 0x10001).fraction >= 1 ||
            reach.areaNum == goal->area) {
            V3_Copy(reach.end, target);
            return 1;
        }
        lastArea = area;
        area = reach.areaNum;
        V3_Copy(reach.end, point);
    }
    return 0;
}

// -- moving in a plain direction ----------------------------------------------------------------------
int BotMoveAlongDirection(int handle, const float *dir, float speed, int type) {
    botMoveContext_t *ms = BotMoveContext(handle);
    if (!ms || !dir)
        return 0;
    // In liquid the direction keeps its vertical part, and none of the ground checks below apply.
    if (InLiquid(ms->origin)) {
        float d[3];
        V3_Copy(dir, d);
        V3_Normalize(d);
        Act_SetMove(ms->client, d, speed);
        return 1;
    }
    // The flag is only ever set here, so one given by the caller counts even if this test fails.
    if (AAS_StandsOnGround(ms->origin, ms->presenceType, ms->entity))
        ms->moveFlags |= MOVEFL_ON_GROUND;
    if (!(ms->moveFlags & MOVEFL_ON_GROUND)) {
        // In the air the bot is steered only during a barrier jump, once it rises slower than 50.
        // The result is 1 either way, so being airborne does not look like a refused direction.
        if ((ms->moveFlags & MOVEFL_BARRIER_JUMP) && ms->velocity[2] < 50)
            Act_SetMove(ms->client, dir, speed);
        return 1;
    }
    if (BotBarrierJump(ms, dir, speed))
        return 1;
    ms->moveFlags &= ~MOVEFL_BARRIER_JUMP;
    float h[3] = {dir[0], dir[1], 0};
    V3_Normalize(h);
    // A gap ahead turns a plain walk into a jump even if the caller did not ask for one.
    const bool jump = (type & MOVETYPE_JUMP) || BotGapDistance(ms->origin, h, ms->entity) > 0;
    const float start[3] = {ms->origin[0], ms->origin[1], ms->origin[2] + 0.5f};
    // A jump is simulated with the normal box even if crouching was asked for too.
    const int presence = (type & MOVETYPE_CROUCH) && !(type & MOVETYPE_JUMP) ? PT_CROUCH : PT_NORMAL;
    float cmd[3];
    V3_Scale(h, speed, cmd);
    aasMoveSimulation_t move = {};
    const int dangers = MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING;
    if (jump) {
        // The upward part makes the simulated client jump. The command lasts one frame, and the
        // flight is followed for up to 30 frames of 0.1 seconds, 3 seconds in all.
        cmd[2] = 400;
        AAS_SimulateClientMove(&move, ms->entity, start, presence, 1, ms->velocity, cmd, 1, 30, 0.1f,
                               dangers | MOVESTOP_HIT_GROUND, 0, 0);
        // No landing or other stop within that time counts as a refusal.
        if (move.frames >= 30)
            return 0;
    } else {
        AAS_SimulateClientMove(&move, ms->entity, start, presence, 1, ms->velocity, cmd, 2, 2, 0.1f, dangers, 0,
                               0);
    }
    // Entering water also stops the simulation but is not a reason to refuse.
    if (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING))
        return 0;
    if (move.stopEvent & MOVESTOP_HIT_GROUND) {
        float v[3];
        V3_Copy(move.velocity, v);
        V3_Normalize(v);
        v[2] = 0;
        // A landing with a gap just beyond it is refused, looking both along the landing speed and
        // along the wanted direction.
        if (BotGapDistance(move.endPos, v, ms->entity) || BotGapDistance(move.endPos, h, ms->entity))
            return 0;
    }
    // The simulated move must cover at least half of what the speed allows: 400 for 0.1 seconds
    // asks for 20 units. Less means that something is in the way.
    const float expected = speed * ms->thinkTime * 0.5f;
    if (HorizontalDistSquared(move.endPos, ms->origin) < expected * expected)
        return 0;
    // Buttons and movement go out only after the last check, so a refusal above does not leave a
    // jump without its direction.
    if (jump)
        Act_PressJump(ms->client);
    if (type & MOVETYPE_CROUCH)
        Act_PressCrouch(ms->client);
    Act_SetMove(ms->client, h, speed);
    return 1;
}

// -- the step toward a goal ------------------------------------------------------------------------------
namespace {
// Takes the first reachability of a mover model when the one followed is not it.
bool TakeMoverReach(botMoveContext_t *ms, int model, int type) {
    if (ms->lastReach) {
        aasReach_t r;
        AAS_ReachabilityByNumber(ms->lastReach, &r);
        // The low 16 bits of faceNum carry the model number. A reachability of this mover already
        // being followed is kept, and its time limit is not started again.
        if ((r.travelType & TT_TYPE_MASK) == type && (r.faceNum & 0xFFFF) == model)
            return true;
    }
    for (int r = AAS_NextReachabilityOfModel(0, model); r; r = AAS_NextReachabilityOfModel(r, model)) {
        aasReach_t reach;
        AAS_ReachabilityByNumber(r, &reach);
        if ((reach.travelType & TT_TYPE_MASK) != type)
            continue;
        ms->lastReach = r;
        ms->reachTime = Now() + BotReachabilityTime(reach.travelType);
        return true;
    }
    return false;
}

// What the bot stands on; false when it stands on an obstacle and nothing else is to be done.
bool BotOnMover(botMoveContext_t *ms, botMoveOutcome_t *out) {
    // True lets the step go on, which is also the answer on ordinary ground or with nothing
    // underneath. It may change lastReach, so it has to run before the step decides what to
    // follow.
    float mins[3], maxs[3];
    AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
    const float down[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
    const botTraceResult_t t = AAS_BoxTrace(ms->origin, mins, maxs, down, ms->entity, 0x10001);
    if (t.startSolid || t.fraction >= 1 || t.entityNum == WORLD_ENTITY_NUMBER || t.entityNum == 1023 ||
        t.entityNum == -1)
        return true;
    const int model = AAS_EntityModelindex(t.entityNum);
    if (model < 0 || model > 255)
        return true;
    const int kind = BotMoverKind(model);
    if (kind == MOVER_PLAT || kind == MOVER_BOBBING) {
        const bool plat = kind == MOVER_PLAT;
        if (TakeMoverReach(ms, model, plat ? TT_ELEVATOR : TT_FUNC_BOB)) {
            out->flags |= plat ? MOVEOUT_ON_ELEVATOR : MOVEOUT_ON_BOB;
            return true;
        }
        BotLib_DevPrint(plat ? "client %d: on func_plat without reachability\n"
                             : "client %d: on func_bobbing without reachability\n",
                        ms->client);
    } else if (kind == MOVER_DOOR || kind == MOVER_STATIC) {
        // A door or static model serves as plain floor as long as an area with reachabilities is
        // near.
        ms->area = BotFuzzyReachArea(ms->origin);
        if (AAS_AreaReachability(ms->area))
            return true;
    }
    // Also reached on a plat or bobbing platform without a matching reachability. The caller then
    // ends the step, and the blocking entity is reported.
    out->flags |= MOVEOUT_ON_OBSTACLE;
    out->blocked = 1;
    out->blockingEntity = t.entityNum;
    return false;
}

void InAir(botMoveContext_t *ms, const botGoalRecord_t *goal, botMoveOutcome_t *out) {
    int areas[16];
    float points[16][3];
    float end[3];
    // Looks back along the flight by two think times: rising at 600 with 0.1 seconds, the trace
    // ends 120 units below. That is how the pad that threw the bot is found.
    V3_MA(ms->origin, -2 * ms->thinkTime, ms->velocity, end);
    const int n = AAS_TraceAreas(ms->origin, end, areas, points, 16);
    bool padSeen = false;
    // Starts with the area farthest back along the flight.
    for (int i = n - 1; i >= 0; i--) {
        const int a = areas[i];
        if (a <= 0 || a >= aasWorld.numAreas || !(aasWorld.areaSettings[a].contents & AC_JUMP_PAD))
            continue;
        padSeen = true;
        // Prefers a pad reachability that leads to the goal by pads alone, and the search stops on
        // finding one.
        const int r = BotNextReachability(end, a, 0, 0, 0, 0, 0, goal, TF_JUMP_PAD, nullptr, 0, nullptr);
        if (r) {
            ms->lastReach = r;
            ms->lastArea = a;
            break;
        }
        // Without such a route, a pad reachability of the area is taken; the last one found stays
        // unless an area checked later replaces it.
        for (int k = AAS_AreaReachability(a) ? AAS_NextAreaReachability(a, 0) : 0; k;
             k = AAS_NextAreaReachability(a, k)) {
            aasReach_t reach;
            AAS_ReachabilityByNumber(k, &reach);
            if ((reach.travelType & TT_TYPE_MASK) == TT_JUMP_PAD) {
                ms->lastReach = k;
                ms->lastArea = a;
            }
        }
    }
    if (padSeen && !ms->lastReach)
        BotLib_DevPrint("client %d didn't find jumppad reachability\n", ms->client);
    if (!ms->lastReach)
        return;
    aasReach_t reach;
    AAS_ReachabilityByNumber(ms->lastReach, &reach);
    out->travelType = reach.travelType;
    const int type = reach.travelType & TT_TYPE_MASK;
    // These two only report their travel type and get no steering in the air.
    if (type == TT_CROUCH || type == TT_TELEPORT)
        return;
    // The 1 asks for the airborne part of the travel; the step on the ground passes 0.
    if (!BotTravel(ms, &reach, 1, out))
        BotLib_Print(BLPRINT_FATAL, "(last) travel type %d not implemented yet\n", type);
}
} // namespace

void BotMoveTowardGoal(botMoveOutcome_t *out, int handle, const botGoalRecord_t *goal, int travelFlags) {
    if (!out)
        return;
    // moveDir and idealViewAngles are not reset, so they mean something only on the paths that
    // write them.
    out->failure = out->kind = out->blocked = out->blockingEntity = out->travelType = out->flags = 0;
    botMoveContext_t *ms = BotMoveContext(handle);
    if (!ms)
        return;
    const botMoveValues_t vals = BotMoveValues();
    const float now = Now();
    int lastType = 0;
    if (ms->lastReach) {
        aasReach_t r;
        AAS_ReachabilityByNumber(ms->lastReach, &r);
        lastType = r.travelType & TT_TYPE_MASK;
    }
    // Lets go of the hook once the followed reachability is not a grapple one, or there is none.
    // This comes before the goal test, so it happens even if the goal is unusable.
    if (lastType != TT_GRAPPLE && ((ms->moveFlags & MOVEFL_GRAPPLE_ACTIVE) || ms->grappleVisibleTime != 0)) {
        if (vals.offhandGrapple)
            Act_ClientCommand(ms->client, vals.grappleOff);
        ms->grappleVisibleTime = 0;
        ms->moveFlags &= ~MOVEFL_GRAPPLE_ACTIVE;
    }
    if (!goal || goal->area < 0 || goal->area >= aasWorld.numAreas) {
        out->failure = 1;
        return;
    }
    // Swimming and ladder contact are worked out afresh each step. The ground flag is not cleared,
    // since the caller may have supplied it.
    ms->moveFlags &= ~(MOVEFL_SWIMMING | MOVEFL_AT_LADDER);
    if (AAS_StandsOnGround(ms->origin, ms->presenceType, ms->entity))
        ms->moveFlags |= MOVEFL_ON_GROUND;
    if ((ms->moveFlags & MOVEFL_ON_GROUND) && !BotOnMover(ms, out))
        return;
    if (InLiquid(ms->origin))
        ms->moveFlags |= MOVEFL_SWIMMING;
    if (AAS_TouchingLadder(ms->origin))
        ms->moveFlags |= MOVEFL_AT_LADDER;

    if (!(ms->moveFlags & (MOVEFL_ON_GROUND | MOVEFL_SWIMMING | MOVEFL_AT_LADDER))) {
        InAir(ms, goal, out);
    } else {
        ms->area = BotFuzzyReachArea(ms->origin);
        if (!ms->area) {
            out->failure = 1;
            out->kind = MOVEKIND_IN_SOLID;
            out->blocked = 1;
            out->blockingEntity = 0;
            return;
        }
        // In the goal's own area no reachability is needed, and the bot steers straight at the
        // goal.
        if (ms->area == goal->area) {
            const bool swimming = (ms->moveFlags & MOVEFL_SWIMMING) != 0;
            float dir[3];
            V3_Sub(goal->origin, ms->origin, dir);
            // On foot only the horizontal distance counts, so a goal directly overhead gives a
            // distance of 0.
            if (!swimming)
                dir[2] = 0;
            const float dist = V3_Normalize(dir);
            out->travelType = swimming ? TT_SWIM : TT_WALK;
            BotBlockedTest(ms, dir, 1, out);
            // Slows down near the goal: 400 beyond 100 units, 200 at 50, and 0 below 2.5, where 4
            // times the distance drops under 10.
            float speed = dist > 100 ? 400 : 4 * dist;
            if (speed < 10)
                speed = 0;
            Act_SetMove(ms->client, dir, speed);
            V3_Copy(dir, out->moveDir);
            if (swimming) {
                BotVectorToAngles(dir, out->idealViewAngles);
                out->flags |= MOVEOUT_SWIM_VIEW;
            }
            // With nothing followed, the next step outside this area has to choose anew.
            ms->lastReach = 0;
            ms->lastArea = 0;
            ms->lastGoalArea = goal->area;
            V3_Copy(ms->origin, ms->lastOrigin);
            return;
        }
        bool keep = false;
        if (ms->lastReach) {
            aasReach_t r;
            AAS_ReachabilityByNumber(ms->lastReach, &r);
            const int type = r.travelType & TT_TYPE_MASK;
            // Travel flags can change between steps, so a reachability no longer allowed is
            // dropped whatever its time.
            if (!(AAS_TravelFlagOfType(r.travelType) & travelFlags)) {
                keep = false;
            } else if (type == TT_GRAPPLE) {
                keep = !(ms->reachTime < now) && !(ms->moveFlags & MOVEFL_GRAPPLE_RESET);
            } else if (type == TT_ELEVATOR || type == TT_FUNC_BOB) {
                // Riding renews the limit by 5 seconds each step, so a slow mover does not time
                // out under the bot.
                if (out->flags & (MOVEOUT_ON_BOB | MOVEOUT_ON_ELEVATOR))
                    ms->reachTime = now + 5;
                // A ride is kept until the bot gets to the area it leads to, even if the goal
                // changes meanwhile.
                keep = ms->area != r.areaNum && !(ms->reachTime < now);
            } else {
                // Other types are dropped as soon as the goal's area or the bot's area changes, or
                // the time is up.
                keep = ms->lastGoalArea == goal->area && !(ms->reachTime < now) && ms->lastArea == ms->area;
            }
            if (keep) {
                ms->lastArea = ms->area;
                ms->lastGoalArea = goal->area;
            }
        }
        bool travel = keep;
        if (!keep) {
            int resultFlags = 0;
            // Needs lastGoalArea and lastArea from the previous step, so this call must come
            // before they are overwritten below.
            const int r = BotNextReachability(ms->origin, ms->area, ms->lastGoalArea, ms->lastArea, ms->avoidReach,
                                              ms->avoidReachTime, ms->avoidReachTries, goal, travelFlags,
                                              ms->avoidSpots, ms->numAvoidSpots, &resultFlags);
            ms->reachArea = ms->area;
            ms->moveFlags &= ~MOVEFL_GRAPPLE_RESET;
            ms->jumpReach = 0;
            ms->lastArea = ms->area;
            ms->lastGoalArea = goal->area;
            // Stores 0 when no way was found, so the next step searches again.
            ms->lastReach = r;
            if (r) {
                aasReach_t reach;
                AAS_ReachabilityByNumber(r, &reach);
                ms->reachTime = now + BotReachabilityTime(reach.travelType);
                if (r == ms->avoidReach) {
                    // Choosing the same reachability again inside its window counts as one more
                    // try; after the window the count restarts at 1. BotNextReachability skips it
                    // once the count passes the limit.
                    ms->avoidReachTries = now < ms->avoidReachTime ? ms->avoidReachTries + 1 : 1;
                    ms->avoidReachTime = now + BOT_AVOID_REACH_WINDOW;
                } else if (ms->avoidReachTime < now) {
                    ms->avoidReach = r;
                    ms->avoidReachTries = 1;
                    ms->avoidReachTime = now + BOT_AVOID_REACH_WINDOW;
                }
                travel = true;
            } else {
                // The avoid spot flag is passed on only when no other way was left.
                out->flags |= resultFlags & MOVEOUT_BLOCKED_BY_AVOID_SPOT;
                out->failure = 1;
            }
        }
        if (travel) {
            aasReach_t reach;
            AAS_ReachabilityByNumber(ms->lastReach, &reach);
            out->travelType = reach.travelType;
            if (!BotTravel(ms, &reach, 0, out))
                BotLib_Print(BLPRINT_FATAL, "travel type %d not implemented yet\n",
                             reach.travelType & TT_TYPE_MASK);
        }
    }
    // With a think time of 0.1 a blocked step costs a full second of the limit, so a stuck bot
    // soon chooses again, and picking the same way raises its try count.
    if (out->blocked)
        ms->reachTime -= 10 * ms->thinkTime;
    V3_Copy(ms->origin, ms->lastOrigin);
}

// -- export slots -----------------------------------------------------------------------------------------
// Module addresses carry no alignment: records and vectors pass through locals.
namespace {
void MoveTowardGoalSlot(void *result, int handle, void *goal, int travelFlags) {
    if (!result)
        return;
    botMoveOutcome_t out;
    // The caller's record is read first, so fields the step does not write come back unchanged.
    BotSlot_In(result, &out);
    botGoalRecord_t g;
    const bool haveGoal = BotSlot_In(goal, &g);
    // A goal that could not be read is passed as null, which the step reports as a failure.
    BotMoveTowardGoal(&out, handle, haveGoal ? &g : nullptr, travelFlags);
    BotSlot_Out(result, out);
}
// Without a direction BotMoveContext is called only for its message about a bad handle, and the
// result is 0.
int MoveAlongDirectionSlot(int handle, void *dir, float speed, int type) {
    float d[3];
    return BotSlot_In(dir, &d) ? BotMoveAlongDirection(handle, d, speed, type) : (BotMoveContext(handle), 0);
}
int OriginReachAreaSlot(void *origin, int client) {
    float o[3];
    return BotSlot_In(origin, &o) ? BotOriginReachArea(o, client) : 0;
}
int MoveLookTargetSlot(int handle, void *goal, int travelFlags, float lookAhead, void *target) {
    // The goal is read only when there is a route to look along.
    const botMoveContext_t *ms = BotMoveContext(handle);
    botGoalRecord_t g;
    float t[3];
    if (!ms || !ms->lastReach || !BotSlot_In(goal, &g) || !target)
        return 0;
    const int found = BotMoveLookTarget(handle, &g, travelFlags, lookAhead, t);
    // The target is written only on success, so the caller's vector otherwise keeps its old value.
    if (found)
        BotSlot_Out(target, t);
    return found;
}
int VisiblePositionAheadSlot(void *origin, int area, void *goal, int travelFlags, void *target) {
    float o[3], t[3];
    botGoalRecord_t g;
    if (!BotSlot_In(origin, &o) || !BotSlot_In(goal, &g) || !target)
        return 0;
    const int found = BotVisiblePositionAhead(o, area, &g, travelFlags, t);
    if (found)
        BotSlot_Out(target, t);
    return found;
}
void StartMoveStateSlot(int handle, void *start) {
    botMoveStart_t s;
    if (BotSlot_In(start, &s))
        BotStartMoveState(handle, &s);
    else
        BotMoveContext(handle);
}
void MarkAvoidSpotSlot(int handle, void *origin, float radius, int type) {
    float o[3] = {0, 0, 0};
    const bool given = BotSlot_In(origin, &o);
    // Clearing the list needs no origin, so type 0 goes through even when none was given.
    if (given || type == 0)
        BotMarkAvoidSpot(handle, o, radius, type);
    else
        BotMoveContext(handle);
}
} // namespace

// Functions that take only a handle or nothing are entered directly; those with pointer arguments
// go through the wrappers above.
void BotMove_FillExportSlots(botLibExportTable_t *t) {
    t->BotClearMoveState = BotClearMoveState;
    t->BotMoveTowardGoal = MoveTowardGoalSlot;
    t->BotMoveAlongDirection = MoveAlongDirectionSlot;
    t->BotClearAvoidReaches = BotClearAvoidReaches;
    t->BotClearLastAvoidReach = BotClearLastAvoidReach;
    t->BotOriginReachArea = OriginReachAreaSlot;
    t->BotMoveLookTarget = MoveLookTargetSlot;
    t->BotVisiblePositionAhead = VisiblePositionAheadSlot;
    t->BotNewMoveState = BotNewMoveState;
    t->BotDeleteMoveState = BotDeleteMoveState;
    t->BotStartMoveState = StartMoveStateSlot;
    t->BotMarkAvoidSpot = MarkAvoidSpotSlot;
}
