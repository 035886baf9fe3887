// Steering by travel type: for each kind of reachability, what a bot presses
// while it stands, swims or clings to a ladder (the travel handler) and while
// it is in the air after starting it (the finish handler). Speeds above the
// action clamp (600, 800, 416) ask for full speed.
#include "botlib/bl_ai_move.h"

#include <algorithm>
#include <cmath>

// Each field is looked up by name again on every call, so a changed variable takes effect at the
// next handler. The two grapple commands are held as pointers to library text, so they are meant
// for use within the frame, not for storing.
botMoveValues_t BotMoveValues() {
    botMoveValues_t v;
    v.step = BotVar_ObtainValue("sv_step", "18");
    v.maxBarrier = BotVar_ObtainValue("sv_maxbarrier", "32");
    v.gravity = BotVar_ObtainValue("sv_gravity", "800");
    v.rocketLauncher = (int)BotVar_ObtainValue("weapindex_rocketlauncher", "5");
    v.bfg = (int)BotVar_ObtainValue("weapindex_bfg10k", "9");
    v.grapple = (int)BotVar_ObtainValue("weapindex_grapple", "10");
    v.missileType = (int)BotVar_ObtainValue("entitytypemissile", "3");
    v.offhandGrapple = (int)BotVar_ObtainValue("offhandgrapple", "0");
    v.grappleOn = BotVar_ObtainString("cmd_grappleon", "grappleon");
    v.grappleOff = BotVar_ObtainString("cmd_grappleoff", "grappleoff");
    return v;
}

// Flag bits above the type are masked off first, so the same type gets the same value with or
// without them. An unknown type prints an error and still gets a usable 8.
float BotReachabilityTime(int travelType) {
    switch (travelType & TT_TYPE_MASK) {
    case TT_WALK:
    case TT_CROUCH:
    case TT_BARRIER_JUMP:
    case TT_JUMP:
    case TT_WALK_OFF_LEDGE:
    case TT_SWIM:
    case TT_WATER_JUMP:
    case TT_TELEPORT:
        return 5;
    case TT_LADDER:
    case TT_ROCKET_JUMP:
    case TT_BFG_JUMP:
        return 6;
    case TT_ELEVATOR:
    case TT_JUMP_PAD:
    case TT_FUNC_BOB:
        return 10;
    case TT_GRAPPLE:
        return 8;
    default:
        BotLib_Print(BLPRINT_ERROR, "travel type %d not implemented yet\n", travelType & TT_TYPE_MASK);
        return 8;
    }
}

// Pitch is negated, so looking up gives negative values: (1,0,1) gives -45. A downward (1,0,-1)
// goes from -45 to 315 and ends as -315, which equals 45 only modulo 360. Compare such angles
// through AngleDiff, not directly.
void BotVectorToAngles(const float *v, float *angles) {
    constexpr float toDegrees = 180.0f / 3.14159265358979f;
    float yaw = 0, pitch = 0;
    // A vertical vector has no heading, so yaw stays 0 and pitch is picked from the sign alone; a
    // zero vector gives all zeros.
    if (v[0] == 0 && v[1] == 0) {
        pitch = v[2] > 0 ? 90 : v[2] < 0 ? 270 : 0;
    } else {
        yaw = std::atan2(v[1], v[0]) * toDegrees;
        if (yaw < 0)
            yaw += 360;
        pitch = std::atan2(v[2], std::sqrt(v[0] * v[0] + v[1] * v[1])) * toDegrees;
        if (pitch < 0)
            pitch += 360;
    }
    angles[0] = -pitch;
    angles[1] = yaw;
    angles[2] = 0;
}

namespace {
constexpr int ENTITY_NONE = 1023;
const float zeroVec[3] = {0, 0, 0};

float Now() { return AAS_CurrentTime(); }
bool Swimming(const botMoveContext_t *ms) { return (ms->moveFlags & MOVEFL_SWIMMING) != 0; }

// to - from, its vertical part dropped unless kept; normalised; returns the length.
float DirTo(const float *from, const float *to, float *dir, bool keepVertical = false) {
    V3_Sub(to, from, dir);
    if (!keepVertical)
        dir[2] = 0;
    // With the vertical part dropped before this, the length is the horizontal distance, so the
    // distance limits in most handlers ignore height.
    return V3_Normalize(dir);
}

float Dist(const float *a, const float *b) {
    float d[3];
    V3_Sub(a, b, d);
    return V3_Length(d);
}

// Wraps the difference into -180 to 180, so headings on either side of north compare as near: 350
// and 10 give 340, then -20. The view checks before a weapon jump or grapple shot depend on this.
float AngleDiff(float a, float b) {
    float d = std::fmod(a - b, 360.0f);
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

// Orders the movement and reports the same direction in the outcome. Handlers that press keys
// instead of calling this have to fill moveDir themselves.
void Move(botMoveContext_t *ms, const float *dir, float speed, botMoveOutcome_t *out) {
    Act_SetMove(ms->client, dir, speed);
    V3_Copy(dir, out->moveDir);
}

// True when a trace ended on a real entity. World geometry, the no-entity number and a trace that
// began in solid all count as no hit, so walls are not reported as blocking entities.
bool HitsEntity(const botTraceResult_t &t) {
    return !t.startSolid && t.entityNum != WORLD_ENTITY_NUMBER && t.entityNum != ENTITY_NONE && t.entityNum >= 0;
}

// The low 16 bits of faceNum hold the mover's model number. The horizontal centre follows the
// mover's current position, while the height is taken from the reachability's start. Bounds of -64
// to 64 with the mover at 512 give a centre of 512. If no entity carries the model, the bounds are
// used unshifted.
void MoverBottomCentre(const aasReach_t *reach, float *centre) {
    const int model = reach->faceNum & 0xFFFF;
    float mins[3], maxs[3], unused[3], origin[3];
    AAS_BrushModelBounds(model, zeroVec, mins, maxs, unused);
    if (!AAS_MoverOriginByModel(model, origin)) {
        BotLib_Print(BLPRINT_MESSAGE, "no entity with model %d\n", model);
        V3_Set(origin, 0, 0, 0);
    }
    centre[0] = (mins[0] + maxs[0]) * 0.5f + origin[0];
    centre[1] = (mins[1] + maxs[1]) * 0.5f + origin[1];
    centre[2] = reach->start[2];
}

// Unpacks a bobbing platform's path: faceNum holds the model in its low half and spawn flags in
// its high half; edgeNum holds the start coordinate in its high half and the end in its low half.
// All three results share the model's middle except on the axis of travel, so distances between
// them measure travel along that axis. Without an entity all three become zero.
void FuncBobStartEnd(const aasReach_t *reach, float *start, float *end, float *origin) {
    const int model = reach->faceNum & 0xFFFF, spawnFlags = (reach->faceNum >> 16) & 0xFFFF;
    float mins[3], maxs[3], unused[3], entOrigin[3];
    AAS_BrushModelBounds(model, zeroVec, mins, maxs, unused);
    if (!AAS_MoverOriginByModel(model, entOrigin)) {
        BotLib_Print(BLPRINT_MESSAGE, "BotFuncBobStartEnd: no entity with model %d\n", model);
        V3_Set(start, 0, 0, 0);
        V3_Set(end, 0, 0, 0);
        V3_Set(origin, 0, 0, 0);
        return;
    }
    float mid[3];
    for (int i = 0; i < 3; i++)
        mid[i] = (mins[i] + maxs[i]) * 0.5f;
    V3_Copy(mid, start);
    V3_Copy(mid, end);
    // Flag bit 1 selects x, bit 2 selects y, and neither selects z; bit 1 wins if both are set.
    const int axis = (spawnFlags & 1) ? 0 : (spawnFlags & 2) ? 1 : 2;
    // The cast through int16_t restores the sign of negative coordinates: a half-word of 0xFF80
    // becomes -128 instead of 65408.
    start[axis] = (float)(int16_t)((reach->edgeNum >> 16) & 0xFFFF);
    end[axis] = (float)(int16_t)(reach->edgeNum & 0xFFFF);
    V3_Copy(mid, origin);
    origin[axis] += entOrigin[axis];
}

// A cheap test of the horizontal bounds comes first, then a downward box trace confirms that the
// entity underneath carries this model. Being merely above or beside the platform is therefore not
// enough.
bool StandsOnMover(const botMoveContext_t *ms, int model) {
    float origin[3];
    if (!AAS_MoverOriginByModel(model, origin)) {
        BotLib_Print(BLPRINT_MESSAGE, "no entity with model %d\n", model);
        return false;
    }
    float mins[3], maxs[3], unused[3];
    AAS_BrushModelBounds(model, zeroVec, mins, maxs, unused);
    // The 16 units of slack match the half width of the trace box, so a bot hanging over the rim
    // still passes. With mins -64 and the mover at 100, the lower limit is 20.
    for (int i = 0; i < 2; i++)
        if (ms->origin[i] < mins[i] + origin[i] - 16 || ms->origin[i] > maxs[i] + origin[i] + 16)
            return false;
    const float up[3] = {ms->origin[0], ms->origin[1], ms->origin[2] + 24};
    const float down[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 48};
    const float boxMins[3] = {-16, -16, -8}, boxMaxs[3] = {16, 16, 8};
    const botTraceResult_t t = AAS_BoxTrace(up, boxMins, boxMaxs, down, ms->entity, 0x10001);
    // The world carries no mover model: do not ask the entity table about it.
    return !t.startSolid && !t.allSolid && t.entityNum != ENTITY_NONE && t.entityNum != WORLD_ENTITY_NUMBER &&
           t.entityNum >= 0 && AAS_EntityModelNum(t.entityNum) == model;
}

// -- travel handlers ---------------------------------------------------------------------------
void TravelWalk(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    float dist = DirTo(ms->origin, reach->start, dir);
    // The bot first lines up with the start point and turns to the end once it is within 10 units
    // horizontally. From then on dist means the distance to the end, which the crouch test below
    // relies on.
    if (dist < 10)
        dist = DirTo(ms->origin, reach->end, dir);
    BotBlockedTest(ms, dir, 1, out);
    if (!(AAS_AreaPresenceType(reach->areaNum) & PT_NORMAL) && dist < 20)
        Act_PressCrouch(ms->client);
    // Speed drops as a gap comes closer: a gap at 24 gives 88 when running or 44 when walking. A
    // result of 0 means no gap and leaves full speed.
    const int gap = BotGapDistance(ms->origin, dir, ms->entity);
    float speed;
    if (ms->moveFlags & MOVEFL_WALK) {
        Act_PressWalk(ms->client);
        speed = gap > 0 ? 20 + (float)gap : 200;
    } else {
        speed = gap > 0 ? 40 + 2 * (float)gap : 400;
    }
    Move(ms, dir, speed, out);
}

void TravelCrouch(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    DirTo(ms->origin, reach->end, dir);
    BotBlockedTest(ms, dir, 1, out);
    Act_PressCrouch(ms->client);
    Move(ms, dir, 400, out);
}

void TravelBarrierJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    const float dist = DirTo(ms->origin, reach->start, dir);
    BotBlockedTest(ms, dir, 1, out);
    // Close to the barrier only the jump is pressed. The forward push is left to
    // FinishBarrierJump, once the bot has gained height. moveDir is still filled so the outcome
    // has a direction.
    if (dist < 9) {
        Act_PressJump(ms->client);
        V3_Copy(dir, out->moveDir);
    } else {
        // Slows in proportion to distance so the bot does not run past the jump point: 360 from 60
        // units out, 180 at 30.
        Move(ms, dir, 6 * std::min(dist, 60.0f), out);
    }
}

// Works in two phases without stored state: the bot first walks back to a run-up point, then runs
// from it towards the end and jumps near the start. Which phase applies is worked out anew from
// the bot's position on each call.
void TravelJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float runStart[3], r[3], runPoint[3];
    AAS_JumpRunupStart(reach, runStart);
    DirTo(reach->start, runStart, r);
    V3_MA(reach->start, 80, r, runPoint);
    // Shortens the run-up so that it stays inside reachArea. If the probes at 10, 20 and 30 are
    // inside and the one at 40 is not, the run point lies 30 units back; if the first probe fails,
    // it is the start itself.
    for (int d = 0; d < 80; d += 10) {
        float test[3];
        V3_MA(reach->start, (float)(d + 10), r, test);
        test[2] = reach->start[2] + 2;
        if (AAS_PointAreaNum(test) != ms->reachArea) {
            V3_MA(reach->start, (float)d, r, runPoint);
            break;
        }
    }
    float a[3], b[3];
    DirTo(reach->start, ms->origin, a);
    const float toRunPoint = DirTo(runPoint, ms->origin, b);
    float dir[3];
    // The vectors point from the start and from the run point to the bot, so they oppose each
    // other when the bot is between the two. With the start at 0 and the run point at 80, a bot at
    // 40 gives -1 and runs; a bot at 120 gives 1 and must first go back to 80.
    if (V3_Dot(a, b) < -0.8f || toRunPoint < 5) {
        DirTo(ms->origin, reach->end, dir);
        float toStart[3];
        const float startDist = DirTo(ms->origin, reach->start, toStart);
        // The normal jump is pressed inside 24 units; from 24 up to 32 the delayed press is used
        // instead.
        if (startDist < 24)
            Act_PressJump(ms->client);
        else if (startDist < 32)
            Act_PressJumpDelayed(ms->client);
        Move(ms, dir, 600, out);
        // Marks that a jump is under way. FinishJump does nothing while this is zero, so without
        // it the bot would not be steered in the air.
        ms->jumpReach = ms->lastReach;
    } else {
        const float dist = DirTo(ms->origin, runPoint, dir);
        Move(ms, dir, 5 * std::min(dist, 80.0f), out);
    }
}

void TravelLadder(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3], view[3];
    V3_Sub(reach->end, ms->origin, dir);
    V3_Copy(dir, view);
    // Tripling the height tilts the view steeply along the ladder: an offset of (10,0,10) is
    // viewed as (10,0,30), about 72 degrees up. moveDir keeps the untilted direction.
    view[2] *= 3;
    V3_Normalize(dir);
    BotVectorToAngles(view, out->idealViewAngles);
    // The directed move is cleared so that the forward key drives the climb, which is why the
    // outcome must ask for the movement view.
    Act_SetMove(ms->client, zeroVec, 0);
    Act_PressForward(ms->client);
    out->flags |= MOVEOUT_MOVEMENT_VIEW;
    V3_Copy(dir, out->moveDir);
}

void TravelWalkOffLedge(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    DirTo(ms->origin, reach->start, dir, true);
    // Tests the way to the ledge, height included; the second test below covers the direction
    // finally chosen. A hit found here stays in the outcome even if the second finds none.
    BotBlockedTest(ms, dir, 1, out);
    float ledge[3];
    const float h = DirTo(reach->start, reach->end, ledge);
    const float dist = DirTo(ms->origin, reach->start, dir);
    float speed;
    // Near the edge the bot aims for the landing point. When that lies less than 20 units out it
    // creeps over at 100 so it drops close to the wall; otherwise it uses the computed jump speed,
    // or 400 if there is none.
    if (dist < 48) {
        DirTo(ms->origin, reach->end, dir);
        if (h < 20)
            speed = 100;
        else if (!AAS_JumpHorizontalSpeed(0, reach->start, reach->end, &speed))
            speed = 400;
    } else {
        // For a short drop the approach already slows down: 400 from 64 units out, 344 at 50,
        // before the creep begins below 48.
        speed = h < 20 ? 144 + 4 * std::min(dist, 64.0f) : 400;
    }
    BotBlockedTest(ms, dir, 1, out);
    Move(ms, dir, speed, out);
}

// Keeps the vertical part of the direction so the bot can dive or rise, and turns the view the
// same way.
void TravelSwim(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    DirTo(ms->origin, reach->start, dir, true);
    BotBlockedTest(ms, dir, 1, out);
    Move(ms, dir, 400, out);
    BotVectorToAngles(dir, out->idealViewAngles);
    out->flags |= MOVEOUT_SWIM_VIEW;
}

void TravelWaterJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    V3_Sub(reach->end, ms->origin, dir);
    const float horizontal = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
    // Lifts the aim above the end point, with a random part that varies from call to call. The
    // horizontal distance was measured first, so it is unaffected.
    dir[2] += 15 + 40 * BotLib_CRandom();
    Act_PressForward(ms->client);
    // The up key is added only near the bank; farther away the forward key and the view do the
    // work.
    if (horizontal < 40)
        Act_PressUp(ms->client);
    BotVectorToAngles(dir, out->idealViewAngles);
    out->flags |= MOVEOUT_MOVEMENT_VIEW;
    V3_Normalize(dir);
    V3_Copy(dir, out->moveDir);
}

void TravelTeleport(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    // After the teleport the start point is behind the bot, so nothing is ordered and the outcome
    // keeps the zero direction set by BotTravel.
    if (ms->moveFlags & MOVEFL_TELEPORTED)
        return;
    float dir[3];
    const float dist = DirTo(ms->origin, reach->start, dir, Swimming(ms));
    BotBlockedTest(ms, dir, 1, out);
    Move(ms, dir, dist < 30 ? 200 : 400, out);
    if (Swimming(ms))
        out->flags |= MOVEOUT_SWIM_VIEW;
}

// The view is turned straight down from the first call of the approach, so that it has settled by
// the time the bot reaches the start. Jump and attack go out in the same call, once position,
// pitch and yaw all fit.
void TravelWeaponJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out, int weapon) {
    float dir[3], angles[3];
    const float dist = DirTo(ms->origin, reach->start, dir);
    BotVectorToAngles(dir, angles);
    angles[0] = 90;
    if (dist < 5 && std::fabs(AngleDiff(angles[0], ms->viewAngles[0])) < 5 &&
        std::fabs(AngleDiff(angles[1], ms->viewAngles[1])) < 5) {
        DirTo(ms->origin, reach->end, dir);
        Act_PressJump(ms->client);
        Act_PressAttack(ms->client);
        Move(ms, dir, 800, out);
        // BotTravel steers the flight towards the end only while jumpReach is set.
        ms->jumpReach = ms->lastReach;
    } else {
        // The two speeds meet at 80 units, where 5 * 80 is 400, so the approach slows without a
        // jolt.
        Move(ms, dir, dist > 80 ? 400 : 5 * dist, out);
    }
    Act_SetViewAngles(ms->client, angles);
    V3_Copy(angles, out->idealViewAngles);
    out->flags |= MOVEOUT_VIEW_SET | MOVEOUT_MOVEMENT_WEAPON;
    Act_ChooseWeapon(ms->client, weapon);
    out->weapon = weapon;
}

void TravelJumpPad(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3];
    DirTo(ms->origin, reach->start, dir);
    BotBlockedTest(ms, dir, 1, out);
    Move(ms, dir, 400, out);
}

// Elevators and bobbing platforms share the riding steps.
void TravelMover(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out, bool plat) {
    const botMoveValues_t v = BotMoveValues();
    const int model = reach->faceNum & 0xFFFF;
    const bool swimming = Swimming(ms);
    float bobStart[3] = {0, 0, 0}, bobEnd[3] = {0, 0, 0}, bobOrigin[3] = {0, 0, 0};
    if (!plat)
        FuncBobStartEnd(reach, bobStart, bobEnd, bobOrigin);
    float dir[3];
    // The cases are tried in order: riding the mover, standing off it but close to the end, and
    // finally boarding or waiting at the start. The order matters because a rider near the end
    // must step off rather than be treated as having arrived.
    if (StandsOnMover(ms, model)) {
        // A platform counts as arrived when the remaining height is below the largest barrier a
        // bot can jump. A bobbing mover must be within 24 units of its end position.
        const bool atEnd = plat ? std::fabs(ms->origin[2] - reach->end[2]) < v.maxBarrier
                                : Dist(bobOrigin, bobEnd) < 24;
        if (atEnd) {
            DirTo(ms->origin, reach->end, dir);
            // BotBarrierJump orders its own movement when it succeeds, so Move may follow only
            // when it returns 0; otherwise it would replace that order.
            if (!BotBarrierJump(ms, dir, 100))
                Move(ms, dir, 400, out);
            else
                V3_Copy(dir, out->moveDir);
        } else {
            float centre[3];
            MoverBottomCentre(reach, centre);
            const float dist = DirTo(ms->origin, centre, dir);
            // Within 10 units of the centre no move is ordered, so the bot rides still instead of
            // jittering about the middle.
            if (dist >= 10)
                Move(ms, dir, 4 * std::min(dist, 100.0f), out);
        }
        return;
    }
    float toEnd[3];
    V3_Sub(reach->end, ms->origin, toEnd);
    const float endDist = V3_Length(toEnd);
    if (endDist < 64) {
        const float speed = 6 * std::min(endDist, 60.0f);
        float h[3];
        DirTo(ms->origin, reach->end, h);
        if ((swimming || !BotBarrierJump(ms, h, 50)) && speed > 5)
            Move(ms, toEnd, speed, out);
        if (swimming)
            out->flags |= MOVEOUT_SWIM_VIEW;
        // The crossing is over once the bot stands near the end. TravelGrapple zeroes reachTime in
        // the same way when it lets go or has left the reach area.
        ms->reachTime = 0;
        return;
    }
    float d1[3];
    const float dist1 = DirTo(ms->origin, reach->start, d1, swimming);
    bool available;
    if (plat) {
        float mins[3], maxs[3], unused[3], origin[3] = {0, 0, 0};
        AAS_BrushModelBounds(model, zeroVec, mins, maxs, unused);
        AAS_MoverOriginByModel(model, origin);
        // The platform is down when its top lies below the start height. With the start at 100 and
        // a model top of 8, a mover at 0 is ready, but one raised to 192 has its top at 200 and
        // must be waited for.
        available = origin[2] + maxs[2] < reach->start[2];
    } else {
        available = Dist(bobOrigin, bobStart) < 16;
    }
    if (available) {
        float centre[3], d2[3];
        MoverBottomCentre(reach, centre);
        const float dist2 = DirTo(ms->origin, centre, d2, swimming);
        // Goes straight for the centre when the start is close, the centre is nearer, or the bot
        // is between them. With the start at 0 and the centre at 100, a bot at 40 sees opposite
        // directions and walks on instead of turning back.
        const bool useCentre = dist1 < 20 || dist2 < dist1 || V3_Dot(d1, d2) < 0;
        const float *d = useCentre ? d2 : d1;
        const float dist = useCentre ? dist2 : dist1;
        // The check underfoot is switched off here, so an entity beneath the bot is not reported
        // as an obstacle during boarding.
        BotBlockedTest(ms, d, 0, out);
        if (!swimming && !BotBarrierJump(ms, d, 50))
            Move(ms, d, 6 * std::min(dist, 60.0f), out);
    } else {
        BotBlockedTest(ms, d1, 0, out);
        const float speed = 6 * std::min(dist1, 60.0f);
        if (!swimming && !BotBarrierJump(ms, d1, 50) && speed > 5)
            Move(ms, d1, speed, out);
        out->kind = plat ? MOVEKIND_WAIT_ELEVATOR : MOVEKIND_WAIT_BOB;
        out->flags |= MOVEOUT_WAITING;
    }
    if (swimming)
        out->flags |= MOVEOUT_SWIM_VIEW;
}

// Walks the entity table until the iterator returns 0, looking for a missile that belongs to the
// grapple weapon.
bool GrappleOut(const botMoveValues_t &v) {
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
        aasTrackedEntity_t info;
        AAS_EntityInfo(ent, &info);
        if (info.type == v.missileType && info.weapon == v.grapple)
            return true;
    }
    return false;
}

// Runs through three phases kept in moveFlags: aim and shoot from the start point, hold on while
// ACTIVE, and let go by setting RESET. While RESET is set, each call only drops ACTIVE and
// returns, so no new hook is fired until that flag has been taken away.
void TravelGrapple(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    const botMoveValues_t v = BotMoveValues();
    const float now = Now();
    if (ms->moveFlags & MOVEFL_GRAPPLE_RESET) {
        if (v.offhandGrapple)
            Act_ClientCommand(ms->client, v.grappleOff);
        ms->moveFlags &= ~MOVEFL_GRAPPLE_ACTIVE;
        return;
    }
    if (!v.offhandGrapple) {
        out->weapon = v.grapple;
        out->flags |= MOVEOUT_MOVEMENT_WEAPON;
    }
    if (ms->moveFlags & MOVEFL_GRAPPLE_ACTIVE) {
        // State 2 means the bot is being pulled, 1 that a hook exists but does not pull, and 0
        // that there is none.
        const int state = (ms->moveFlags & MOVEFL_GRAPPLE_PULL) ? 2 : GrappleOut(v) ? 1 : 0;
        float dir[3];
        const float dist = DirTo(ms->origin, reach->end, dir);
        const bool stale = ms->grappleVisibleTime < now - 0.4f;
        // Stalled means pulled but not at least 2 units nearer than on the last call: from 300, a
        // distance of 299 is stalled while 297 is progress.
        const bool stalled = state == 2 && dist >= 48 && dist >= ms->lastGrappleDist - 2;
        // Lets go if the hook has been gone, or the pull has stalled, for longer than 0.4, or if
        // the bot is within 48 units and gained less than 1. Going from 40 to 39.5 therefore ends
        // the ride.
        if ((state == 0 && stale) || (stalled && stale) || (state != 0 && dist < 48 && ms->lastGrappleDist - dist < 1)) {
            if (v.offhandGrapple)
                Act_ClientCommand(ms->client, v.grappleOff);
            ms->reachTime = 0;
            ms->moveFlags &= ~MOVEFL_GRAPPLE_ACTIVE;
            ms->moveFlags |= MOVEFL_GRAPPLE_RESET;
            return;
        }
        // Renewed only while things go well, so the 0.4 grace period runs from the last good call.
        if (state != 0 && dist >= 48 && !stalled)
            ms->grappleVisibleTime = now;
        // The hand-held grapple needs attack pressed on every call to stay out; the offhand one is
        // switched by a single command on and another off.
        if (!v.offhandGrapple)
            Act_PressAttack(ms->client);
        ms->lastGrappleDist = dist;
        return;
    }
    ms->grappleVisibleTime = now;
    float dir[3];
    const float dist = DirTo(ms->origin, reach->start, dir, Swimming(ms));
    float eye[3], view[3];
    V3_Add(ms->origin, ms->viewOffset, eye);
    V3_Sub(reach->end, eye, view);
    BotVectorToAngles(view, out->idealViewAngles);
    out->flags |= MOVEOUT_MOVEMENT_VIEW;
    if (dist < 5 && std::fabs(AngleDiff(out->idealViewAngles[0], ms->viewAngles[0])) < 2 &&
        std::fabs(AngleDiff(out->idealViewAngles[1], ms->viewAngles[1])) < 2) {
        // Follows the hook's line from the eye before firing. If it stops more than 16 units from
        // the end point, something is in the way and the reachability is reported as failed.
        const botTraceResult_t t = AAS_BoxTrace(eye, zeroVec, zeroVec, reach->end, ms->entity, 1);
        float miss[3];
        V3_Sub(t.endPos, reach->end, miss);
        if (V3_Length(miss) > 16) {
            out->failure = 1;
        } else {
            if (!v.offhandGrapple)
                Act_PressAttack(ms->client);
            else
                Act_ClientCommand(ms->client, v.grappleOn);
            ms->moveFlags |= MOVEFL_GRAPPLE_ACTIVE;
            // A huge previous distance makes the first call after the shot look like progress, so
            // neither the stall test nor the closeness test can release the hook at once.
            ms->lastGrappleDist = 999999;
        }
    } else {
        BotBlockedTest(ms, dir, 1, out);
        Move(ms, dir, dist < 70 ? 4 * dist : 400, out);
    }
    // Area 0 means the point is in no area, so a brief lookup miss does not end the attempt; only
    // a different real area does.
    const int here = AAS_PointAreaNum(ms->origin);
    if (here && here != ms->reachArea)
        ms->reachTime = 0;
}

// -- finish handlers ---------------------------------------------------------------------------
void FinishBarrierJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    // No push while still rising at 250 or more, so the bot gains height before it moves against
    // the barrier.
    if (!(ms->velocity[2] < 250))
        return;
    float dir[3];
    DirTo(ms->origin, reach->end, dir);
    BotBlockedTest(ms, dir, 1, out);
    Move(ms, dir, 400, out);
}

void FinishJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    if (!ms->jumpReach)
        return;
    float dir[3], along[3];
    const float dist = DirTo(ms->origin, reach->end, dir);
    DirTo(reach->start, reach->end, along);
    // The bot has passed the end by less than 24 units, so it is left to land instead of being
    // pulled back. With the start at 0 and the end at 100, a bot at 110 is left alone, while one
    // at 130 is steered back.
    if (V3_Dot(dir, along) < -0.5f && dist < 24)
        return;
    Move(ms, dir, 800, out);
}

// Air steering toward a point, or straight at it at full speed when that finds nothing.
void SteerInAir(botMoveContext_t *ms, const float *target, botMoveOutcome_t *out, bool blockTest) {
    float dir[3], speed;
    if (BotAirControl(ms->origin, ms->velocity, target, dir, &speed)) {
        Move(ms, dir, speed, out);
        return;
    }
    DirTo(ms->origin, target, dir);
    if (blockTest)
        BotBlockedTest(ms, dir, 1, out);
    Move(ms, dir, 400, out);
}

void FinishWalkOffLedge(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float dir[3], hor[3], target[3];
    DirTo(ms->origin, reach->end, dir, true);
    BotBlockedTest(ms, dir, 1, out);
    const float dist = DirTo(ms->origin, reach->end, hor);
    // Aims 16 units past the end so the bot clears the ledge: from 0 with the end at 100, the
    // target is 116. When it is already that close, the end itself is used.
    if (dist > 16)
        V3_MA(reach->end, 16, hor, target);
    else
        V3_Copy(reach->end, target);
    float steer[3], speed;
    if (BotAirControl(ms->origin, ms->velocity, target, steer, &speed))
        Move(ms, steer, speed, out);
    else
        Move(ms, hor, 400, out);
}

void FinishWaterJump(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    const float below[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 32};
    // Pushes only while there is liquid 32 units below and the water jump flag is not set.
    if ((ms->moveFlags & MOVEFL_WATER_JUMP) || !(AAS_ContentsAtPoint(below) & CONTENTS_LIQUID_BITS))
        return;
    float dir[3];
    V3_Sub(reach->end, ms->origin, dir);
    for (float &c : dir)
        c += 10 * BotLib_CRandom();
    // The extra lift, added after the random spread, carries the bot up over the bank.
    dir[2] += 70;
    Act_SetMove(ms->client, dir, 400);
    V3_Copy(dir, out->moveDir);
    V3_Normalize(out->moveDir);
    BotVectorToAngles(dir, out->idealViewAngles);
    out->flags |= MOVEOUT_MOVEMENT_VIEW;
}

void FinishElevator(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *) {
    float centre[3], toCentre[3], toEnd[3];
    MoverBottomCentre(reach, centre);
    V3_Sub(centre, ms->origin, toCentre);
    V3_Sub(reach->end, ms->origin, toEnd);
    // Heads for whichever point is nearer in height, the centre being at start height. With the
    // start at 0 and the end at 200, a bot at 50 keeps to the centre, and one at 150 makes for the
    // exit.
    float *dir = std::fabs(toEnd[2]) > std::fabs(toCentre[2]) ? toCentre : toEnd;
    V3_Normalize(dir);
    Act_SetMove(ms->client, dir, 300);
}

void FinishFuncBob(botMoveContext_t *ms, const aasReach_t *reach, botMoveOutcome_t *out) {
    float bobStart[3], bobEnd[3], bobOrigin[3], dir[3];
    FuncBobStartEnd(reach, bobStart, bobEnd, bobOrigin);
    const bool swimming = Swimming(ms);
    float off[3];
    V3_Sub(bobOrigin, bobEnd, off);
    // Until the platform is within 16 units of its end the bot keeps above the centre; after that
    // it steps off towards the reachability's end.
    if (V3_Length(off) >= 16) {
        float centre[3];
        MoverBottomCentre(reach, centre);
        const float dist = DirTo(ms->origin, centre, dir, swimming);
        if (dist > 5)
            Move(ms, dir, 4 * std::min(dist, 100.0f), out);
    } else {
        const float dist = DirTo(ms->origin, reach->end, dir, swimming);
        const float speed = 6 * std::min(dist, 60.0f);
        if (speed > 5)
            Move(ms, dir, speed, out);
        if (swimming)
            out->flags |= MOVEOUT_SWIM_VIEW;
    }
}
} // namespace

// -- shared tests ---------------------------------------------------------------------------------
int BotBlockedTest(botMoveContext_t *ms, const float *dir, int checkBottom, botMoveOutcome_t *out) {
    // Reports only: movement is not changed, and earlier results in the outcome are not cleared
    // when nothing is hit. Callers still order their move afterwards.
    const botMoveValues_t v = BotMoveValues();
    float mins[3], maxs[3];
    AAS_PresenceTypeBoundingBox(ms->presenceType, mins, maxs);
    float boxMins[3], boxMaxs[3];
    V3_Copy(mins, boxMins);
    V3_Copy(maxs, boxMaxs);
    // For mostly level movement the box is raised by one step and lowered at the top, so that
    // climbable steps and low edges are not taken for obstacles. With a step of 18, a bottom at
    // -24 becomes -6. Steep movement keeps the full box.
    if (std::fabs(dir[2]) < 0.7f) {
        boxMins[2] += v.step;
        boxMaxs[2] -= 10;
    }
    float end[3];
    V3_MA(ms->origin, 3, dir, end);
    const botTraceResult_t t = AAS_BoxTrace(ms->origin, boxMins, boxMaxs, end, ms->entity, 0x2010001);
    if (HitsEntity(t)) {
        out->blocked = 1;
        out->blockingEntity = t.entityNum;
        return 1;
    }
    // An area without reachabilities suggests the bot is standing on something the navigation data
    // does not cover, so the space 3 units beneath it is tested with the full box.
    if (checkBottom && !AAS_AreaReachability(ms->area)) {
        const float down[3] = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
        const botTraceResult_t b = AAS_BoxTrace(ms->origin, mins, maxs, down, ms->entity, 0x10001);
        if (HitsEntity(b)) {
            out->flags |= MOVEOUT_ON_OBSTACLE;
            out->blocked = 1;
            out->blockingEntity = b.entityNum;
            return 1;
        }
    }
    return 0;
}

// Returns how far ahead the floor drops away, or 0 if no drop is found within 96 units or if it
// ends in water. It returns 1, the nearest possible gap, when there is no floor within 60 units
// below the origin.
int BotGapDistance(const float *origin, const float *horDir, int entity) {
    const botMoveValues_t v = BotMoveValues();
    const float down[3] = {origin[0], origin[1], origin[2] - 60};
    aasTraceResult_t t = AAS_TraceBoundingBox(origin, down, PT_CROUCH, entity);
    if (t.fraction >= 1)
        return 1;
    float floorZ = t.endPos[2] + 1;
    for (int d = 8; d <= 96; d += 8) {
        float start[3];
        V3_MA(origin, (float)d, horDir, start);
        start[2] = floorZ + 24;
        const float end[3] = {start[0], start[1], start[2] - 48 - v.maxBarrier};
        t = AAS_TraceBoundingBox(start, end, PT_CROUCH, entity);
        // A sample that begins in solid says nothing about the floor, so it is skipped and the
        // last known height is kept.
        if (t.startSolid)
            continue;
        // With a step of 18 the floor may fall by up to 26 between samples 8 units apart. Updating
        // floorZ after each sample lets stairs pass, since each drop is measured from the previous
        // sample and not from the bot.
        if (t.endPos[2] < floorZ - v.step - 8) {
            const float below[3] = {t.endPos[0], t.endPos[1], t.endPos[2] - 20};
            return (AAS_ContentsAtPoint(below) & CONTENTS_WATER_BIT) ? 0 : d;
        }
        floorZ = t.endPos[2];
    }
    return 0;
}

// Feels out the barrier with three traces: up for headroom, forward by half a frame's travel, and
// down to find the top. On success it has already ordered the jump and the movement, so a caller
// must not order its own on a return of 1.
int BotBarrierJump(botMoveContext_t *ms, const float *dir, float speed) {
    const botMoveValues_t v = BotMoveValues();
    const float up[3] = {ms->origin[0], ms->origin[1], ms->origin[2] + v.maxBarrier};
    aasTraceResult_t t = AAS_TraceBoundingBox(ms->origin, up, PT_NORMAL, ms->entity);
    if (t.startSolid || t.endPos[2] - ms->origin[2] < v.step)
        return 0;
    float h[3] = {dir[0], dir[1], 0};
    V3_Normalize(h);
    float top[3], forward[3];
    V3_Copy(t.endPos, top);
    V3_MA(top, speed * ms->thinkTime * 0.5f, h, forward);
    t = AAS_TraceBoundingBox(top, forward, PT_NORMAL, ms->entity);
    if (t.startSolid)
        return 0;
    V3_Copy(t.endPos, top);
    const float floor[3] = {top[0], top[1], ms->origin[2]};
    t = AAS_TraceBoundingBox(top, floor, PT_NORMAL, ms->entity);
    // If the trace reaches the old height there is nothing to climb, and a rise below one step can
    // be walked, so neither needs a jump.
    if (t.startSolid || t.fraction >= 1 || t.endPos[2] - ms->origin[2] < v.step)
        return 0;
    Act_PressJump(ms->client);
    Act_SetMove(ms->client, h, speed);
    ms->moveFlags |= MOVEFL_BARRIER_JUMP;
    return 1;
}

// Predicts the fall in up to 50 steps of a tenth of a second and finds where it crosses the goal's
// height. The direction runs from that landing point to the goal, so it corrects the error and
// does not simply point at the goal from the bot.
int BotAirControl(const float *origin, const float *velocity, const float *goal, float *dir, float *speed) {
    const botMoveValues_t v = BotMoveValues();
    float org[3], step[3];
    V3_Copy(origin, org);
    V3_Scale(velocity, 0.1f, step);
    for (int i = 0; i < 50; i++) {
        // The step is already velocity times 0.1, so gravity enters with 0.1 squared: 800 takes 8
        // units off each successive step.
        step[2] -= v.gravity * 0.01f;
        if (step[2] < 0 && org[2] + step[2] < goal[2]) {
            float point[3];
            // Finds the crossing inside the step: from height 10 with a step of -40 and the goal
            // at 0, it lies a quarter of the way along.
            V3_MA(org, (goal[2] - org[2]) / step[2], step, point);
            V3_Sub(goal, point, dir);
            // The correction grows by 13 per unit of error and meets its cap at 32, where 13 * 32
            // is 416; an error of 10 gives 130.
            const float dist = V3_Normalize(dir);
            *speed = dist > 32 ? 416 : 13 * dist;
            return 1;
        }
        V3_Add(org, step, org);
    }
    // No crossing within five seconds. SteerInAir and FinishWalkOffLedge then use a direction of
    // their own and ignore this zero one.
    V3_Set(dir, 0, 0, 0);
    *speed = 400;
    return 0;
}

// Clears the weapon, direction and view, but not flags, blocked, failure or kind. The handlers
// only add to those, so the caller has to start with a clean outcome. A true result means the type
// is known, not that a movement was ordered.
bool BotTravel(botMoveContext_t *ms, const aasReach_t *reach, int finish, botMoveOutcome_t *out) {
    const botMoveValues_t v = BotMoveValues();
    out->weapon = 0;
    V3_Set(out->moveDir, 0, 0, 0);
    V3_Set(out->idealViewAngles, 0, 0, 0);
    switch (reach->travelType & TT_TYPE_MASK) {
    // Walking, like ladders, swimming and the grapple, runs the same handler whatever finish says.
    case TT_WALK:
        TravelWalk(ms, reach, out);
        return true;
    case TT_CROUCH:
        // Crouching has nothing to do in the finish phase, yet still returns true because the type
        // is supported.
        if (!finish)
            TravelCrouch(ms, reach, out);
        return true;
    case TT_BARRIER_JUMP:
        finish ? FinishBarrierJump(ms, reach, out) : TravelBarrierJump(ms, reach, out);
        return true;
    case TT_JUMP:
        finish ? FinishJump(ms, reach, out) : TravelJump(ms, reach, out);
        return true;
    case TT_LADDER:
        TravelLadder(ms, reach, out);
        return true;
    case TT_WALK_OFF_LEDGE:
        finish ? FinishWalkOffLedge(ms, reach, out) : TravelWalkOffLedge(ms, reach, out);
        return true;
    case TT_SWIM:
        TravelSwim(ms, reach, out);
        return true;
    case TT_WATER_JUMP:
        finish ? FinishWaterJump(ms, reach, out) : TravelWaterJump(ms, reach, out);
        return true;
    case TT_TELEPORT:
        if (!finish)
            TravelTeleport(ms, reach, out);
        return true;
    case TT_ELEVATOR:
        finish ? FinishElevator(ms, reach, out) : TravelMover(ms, reach, out, true);
        return true;
    case TT_ROCKET_JUMP:
    case TT_BFG_JUMP: {
        const bool rocket = (reach->travelType & TT_TYPE_MASK) == TT_ROCKET_JUMP;
        // Both weapon jumps share one handler and differ only in the weapon. In the air they are
        // steered only if TravelWeaponJump really fired and set jumpReach.
        if (!finish)
            TravelWeaponJump(ms, reach, out, rocket ? v.rocketLauncher : v.bfg);
        else if (ms->jumpReach)
            SteerInAir(ms, reach->end, out, false);
        return true;
    }
    case TT_GRAPPLE:
        TravelGrapple(ms, reach, out);
        return true;
    case TT_JUMP_PAD:
        finish ? SteerInAir(ms, reach->end, out, true) : TravelJumpPad(ms, reach, out);
        return true;
    case TT_FUNC_BOB:
        finish ? FinishFuncBob(ms, reach, out) : TravelMover(ms, reach, out, false);
        return true;
    default:
        return false;
    }
}
