// How a player body moves under the game's physics over the area world: the
// movement settings, the frame-by-frame prediction with its stop events, and
// the small contact and jump routines built on the same settings.
#include "botlib/bl_aas_reach.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// AAS_LoadMoveSettings fills this and the routines below read it. PredictMovement takes a copy on
// entry, so one prediction runs on one set of values.
aasMoveSettings_t aasMoveSettings;

// Returns the length from before the scaling, which PredictMovement uses as the wished speed. A
// zero vector is left as it is and gives 0, so nothing divides by zero.
float V3_Normalize(float *a) {
    const float length = V3_Length(a);
    if (length > 0)
        V3_Scale(a, 1 / length, a);
    return length;
}

// -- settings ------------------------------------------------------------------------

namespace {
// One row ties a variable's name and default text to the byte offset of the float it fills in
// aasMoveSettings_t.
struct moveSetting_t {
    const char *name, *defaultText;
    size_t offset;
    bool time; // a travel time, which links hold from 0 to the largest
};
// The member name is also turned into the variable name, so the two cannot drift apart. Renaming a
// member renames the variable the game module has to set.
#define MOVE_SETTING(name, text) {#name, text, offsetof(aasMoveSettings_t, name), false}
#define MOVE_TIME(name, text) {#name, text, offsetof(aasMoveSettings_t, name), true}
// Read in this order: the variables are created as they are met.
constexpr moveSetting_t moveSettingTable[] = {
    MOVE_SETTING(phys_friction, "6"),
    MOVE_SETTING(phys_stopspeed, "100"),
    MOVE_SETTING(phys_gravity, "800"),
    MOVE_SETTING(phys_waterfriction, "1"),
    MOVE_SETTING(phys_watergravity, "400"),
    MOVE_SETTING(phys_maxvelocity, "320"),
    MOVE_SETTING(phys_maxwalkvelocity, "320"),
    MOVE_SETTING(phys_maxcrouchvelocity, "100"),
    MOVE_SETTING(phys_maxswimvelocity, "150"),
    MOVE_SETTING(phys_walkaccelerate, "10"),
    MOVE_SETTING(phys_airaccelerate, "1"),
    MOVE_SETTING(phys_swimaccelerate, "4"),
    MOVE_SETTING(phys_maxstep, "19"),
    MOVE_SETTING(phys_maxsteepness, "0.7"),
    MOVE_SETTING(phys_maxwaterjump, "18"),
    MOVE_SETTING(phys_maxbarrier, "33"),
    MOVE_SETTING(phys_jumpvel, "270"),
    MOVE_SETTING(phys_falldelta5, "40"),
    MOVE_SETTING(phys_falldelta10, "60"),
    MOVE_TIME(rs_waterjump, "400"),
    MOVE_TIME(rs_teleport, "50"),
    MOVE_TIME(rs_barrierjump, "100"),
    MOVE_TIME(rs_startcrouch, "300"),
    MOVE_TIME(rs_startgrapple, "500"),
    MOVE_TIME(rs_startwalkoffledge, "70"),
    MOVE_TIME(rs_startjump, "300"),
    MOVE_TIME(rs_rocketjump, "500"),
    MOVE_TIME(rs_bfgjump, "500"),
    MOVE_TIME(rs_jumppad, "250"),
    MOVE_TIME(rs_aircontrolledjumppad, "300"),
    MOVE_TIME(rs_funcbob, "300"),
    MOVE_TIME(rs_startelevator, "50"),
    MOVE_TIME(rs_falldamage5, "300"),
    MOVE_TIME(rs_falldamage10, "500"),
    MOVE_SETTING(rs_maxfallheight, "0"),
    MOVE_SETTING(rs_maxjumpfallheight, "450"),
};
#undef MOVE_SETTING
#undef MOVE_TIME
// The rows plus the three floats of gravityDirection must fill the struct exactly. A float member
// added without a row stops the build here instead of staying unset.
static_assert(std::size(moveSettingTable) * sizeof(float) + sizeof(float[3]) == sizeof(aasMoveSettings_t));

// Area 0 and numbers out of range give no contents, so the result of a point lookup can be passed
// in unchecked.
int AAS_AreaContentsOf(int area) { return area > 0 && area < aasWorld.numAreas ? aasWorld.areaSettings[area].contents : 0; }
} // namespace

// Must run before any routine that reads the settings. The gravity direction has no variable and
// is set by hand; the table loop writes the rest through their offsets.
void AAS_LoadMoveSettings() {
    aasMoveSettings_t &s = aasMoveSettings;
    V3_Set(s.gravityDirection, 0, 0, -1);
    // The game module sets these: a time out of a link's range would wrap, or convert out of range.
    for (const moveSetting_t &m : moveSettingTable) {
        // Plain settings are stored as read. A time of 70000 is held at 65535 and one of -5
        // becomes 0; NaN fails v > 0 and so takes the 0 branch.
        const float v = BotVar_ObtainValue(m.name, m.defaultText);
        *(float *)((char *)&s + m.offset) = !m.time ? v : v > 0 ? std::min(v, 65535.0f) : 0.0f; // NaN too
    }
}

// -- contact tests -------------------------------------------------------------------

int AAS_PointInLiquid(const float *point) {
    // Testing 2 units lower means a point up to 2 units above the surface still counts as in the
    // liquid.
    const float below[3] = {point[0], point[1], point[2] - 2};
    return (AAS_ContentsAtPoint(below) & CONTENTS_LIQUID_BITS) != 0;
}

// Drops the presence box 10 units and asks whether it came to rest on a plane flat enough to stand
// on. With phys_maxsteepness at 0.7 that is a slope of up to about 45 degrees.
int AAS_StandsOnGround(const float *origin, int presenceType, int passEnt) {
    const float end[3] = {origin[0], origin[1], origin[2] - 10};
    const aasTraceResult_t t = AAS_TraceBoundingBox(origin, end, presenceType, passEnt);
    if (t.startSolid || t.fraction >= 1 || origin[2] - t.endPos[2] > 10)
        return 0;
    // A hit may come without a usable plane, which counts as no ground.
    const aasPlane_t *plane = AAS_PlaneByNumber(t.planeNum);
    return plane && plane->normal[2] >= aasMoveSettings.phys_maxsteepness;
}

// Finds the area holding the point, then looks among that area's faces for a ladder face close to
// it. The nudged point p serves only the area lookup; the distance and face tests use the origin
// as given.
int AAS_TouchingLadder(const float *origin) {
    float p[3];
    V3_Copy(origin, p);
    int area = AAS_PointAreaNum(p);
    // Nudge a point lying exactly on an area boundary into one of them.
    static constexpr float nudges[4][2] = {{1, 0}, {1, 1}, {-1, 1}, {-1, -1}};
    for (int i = 0; !area && i < 4; i++) {
        p[0] = origin[0] + nudges[i][0];
        p[1] = origin[1] + nudges[i][1];
        area = AAS_PointAreaNum(p);
    }
    if (!area)
        return 0;
    const aasAreaSettings_t &s = aasWorld.areaSettings[area];
    // Both conditions must hold: the area is flagged as having a ladder, and a body of normal
    // presence fits in it.
    if (!(s.areaFlags & AF_LADDER) || !(s.presenceType & PT_NORMAL))
        return 0;
    const aasArea_t &a = aasWorld.areas[area];
    for (int i = 0; i < a.numFaces; i++) {
        const int entry = aasWorld.faceIndex[a.firstFace + i];
        // The sign of a face entry tells which side of the face the area lies on. For a negative
        // entry, the exclusive or with 1 picks the other plane of the pair.
        const int side = entry < 0;
        const aasFace_t &f = aasWorld.faces[side ? -entry : entry];
        if (!(f.faceFlags & FF_LADDER))
            continue;
        const aasPlane_t &plane = aasWorld.planes[f.planeNum ^ side];
        // The distance counts on both sides of the plane, so a point slightly behind the ladder
        // face still touches it.
        if (std::fabs(V3_Dot(plane.normal, origin) - plane.dist) < 3 &&
            AAS_FaceContainsPoint(side ? -entry : entry, origin, 0.1f))
            return 1;
    }
    return 0;
}

// Moves origin down to where the box comes to rest, at most 100 units. If the box starts in solid,
// origin is untouched and the result is 0; with nothing below, origin drops the full 100 and the
// result is 1.
int AAS_SettleToFloor(float *origin, const float *mins, const float *maxs) {
    const float end[3] = {origin[0], origin[1], origin[2] - 100};
    const botTraceResult_t t = AAS_BoxTrace(origin, mins, maxs, end, 0, CONTENTS_SOLID_BIT);
    if (t.startSolid)
        return 0;
    V3_Copy(t.endPos, origin);
    return 1;
}

// Gives the upward speed of a jump helped by a shot at the floor: a push that fades with the
// distance to the hit point, plus the normal jump speed. The trace starts 8 units to the side and
// 8 below origin, so the push is slightly slanted and only its vertical part counts.
float AAS_WeaponJumpLift(const float *origin) {
    // Looking straight down: forward (0, 0, -1), right (0, -1, 0).
    const float forward[3] = {0, 0, -1}, right[3] = {0, -1, 0};
    float start[3] = {origin[0], origin[1], origin[2] + 8};
    V3_MA(start, 8, forward, start);
    V3_MA(start, 8, right, start);
    start[2] -= 8;
    float end[3];
    V3_MA(start, 500, forward, end);
    const float none[3] = {0, 0, 0};
    const botTraceResult_t t = AAS_BoxTrace(start, none, none, end, 1, CONTENTS_SOLID_BIT);
    const float mid[3] = {origin[0], origin[1], origin[2] + 4};
    // With the floor 24 below origin the distance is about 29.1, leaving 105.4 points, halved to
    // 52.7. The vertical share 0.949 times 8 makes about 400, and with a jump speed of 270 the
    // result is about 670. From 240 units on, the points are 0 and only the jump speed remains.
    float points = 120 - 0.5f * Vec3_Distance(t.endPos, mid);
    points = points < 0 ? 0 : points * 0.5f;
    float dir[3];
    V3_Sub(origin, t.endPos, dir);
    V3_Normalize(dir);
    return dir[2] * points * 1600 / 200 + aasMoveSettings.phys_jumpvel;
}
float AAS_RocketJumpLift(const float *origin) { return AAS_WeaponJumpLift(origin); }

// Finds the level speed needed to get from start to end in one arc that leaves with zSpeed. On a 0
// result *speed holds phys_maxvelocity, so callers must check the return value before taking it as
// the needed speed.
int AAS_JumpHorizontalSpeed(float zSpeed, const float *start, const float *end, float *speed) {
    const float g = aasMoveSettings.phys_gravity, maxVelocity = aasMoveSettings.phys_maxvelocity;
    // With zSpeed 270 and gravity 800 the arc rises 45.6 units in 0.3375 s. Landing at the same
    // height takes 0.675 s in all, so 320 units per second reaches 216 units.
    const float top = start[2] + 0.5f * g * (zSpeed / g) * (zSpeed / g);
    const float fall = top - end[2];
    *speed = maxVelocity;
    // The end lies above the top of the arc. Leaving here also keeps the square root below from a
    // negative number.
    if (fall < 0)
        return 0;
    const float t = std::sqrt(fall / (0.5f * g)) + zSpeed / g;
    // No upward speed and no height to fall means no time in the air, and the division below would
    // be by zero.
    if (t == 0)
        return 0;
    const float dx = end[0] - start[0], dy = end[1] - start[1];
    const float s = std::sqrt(dx * dx + dy * dy) / t;
    if (s > maxVelocity)
        return 0;
    *speed = s;
    return 1;
}

// Walks backwards from the jump's start, away from its end, to find how far back a run-up can
// begin. The result is written to point, and the return value is 1 in every case.
int AAS_JumpRunupStart(const aasReach_t *reach, float *point) {
    float dir[3] = {reach->start[0] - reach->end[0], reach->start[1] - reach->end[1], 0};
    V3_Normalize(dir);
    float start[3] = {reach->start[0], reach->start[1], reach->start[2] + 1};
    float cmdMove[3];
    V3_Scale(dir, 400, cmdMove);
    const float zero[3] = {0, 0, 0};
    aasMoveSimulation_t move;
    // The command acts in the first of two 0.1 s frames and the second lets the body coast. The
    // 400 is cut to phys_maxwalkvelocity inside the prediction.
    AAS_SimulateClientMove(&move, -1, start, PT_NORMAL, 1, zero, cmdMove, 1, 2, 0.1f,
                           MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                               MOVESTOP_HARD_LANDING | MOVESTOP_GAP,
                           0, 0);
    // If backing up leads into slime, lava or a hard fall, the run-up shrinks to the start itself.
    // Water and gaps only shorten it: for a gap, endPos is the place before the frame that left
    // the ground.
    if (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING))
        V3_Copy(start, point);
    else
        V3_Copy(move.endPos, point);
    return 1;
}

// -- prediction ----------------------------------------------------------------------

namespace {
// Each component in turn, against the vector as already changed.
void AAS_SlideAlong(float *v, const float *normal) {
    // Order matters on slanted planes. With v (0, 0, -10) and normal (0.6, 0, 0.8), x becomes 4.8
    // first and z then ends at -5.904; taking the dot product once would give z -3.6 and other
    // predicted paths.
    for (int i = 0; i < 3; i++)
        v[i] -= V3_Dot(v, normal) * normal[i];
}

// Shared by every successful exit of PredictMovement. It leaves trace and endContents alone, so
// callers set those that apply and the others stay cleared. The time is that of the frame's start:
// a stop in frame 3 of 0.1 s reports 0.3.
void AAS_FinishMove(aasMoveSimulation_t *move, const float *endPos, int endArea, const float *frameVelocity,
                    float frameTime, int presenceType, int stopEvent, int frame) {
    V3_Copy(endPos, move->endPos);
    move->endArea = endArea;
    V3_Scale(frameVelocity, 1 / frameTime, move->velocity);
    move->presenceType = presenceType;
    move->stopEvent = stopEvent;
    move->time = (float)frame * frameTime;
    move->frames = frame;
}

// The crossing of the move with the enlarged box; f and the crossing point on a touch.
bool AAS_ClipToBox(const float *start, const float *end, const float *absMins, const float *absMaxs, float *f,
                   float *point) {
    // Both ends beyond the same side of the box means the move cannot cross it.
    for (int i = 0; i < 3; i++)
        if ((start[i] < absMins[i] && end[i] < absMins[i]) || (start[i] > absMaxs[i] && end[i] > absMaxs[i]))
            return false;
    float delta[3];
    V3_Sub(end, start, delta);
    for (int i = 0; i < 3; i++) {
        if (std::fabs(delta[i]) < 0.001f)
            continue;
        // Only the side facing the movement is tried on each axis: the low side when moving up the
        // axis, the high side when moving down.
        const float plane = delta[i] > 0 ? absMins[i] : absMaxs[i];
        const float s = start[i] - plane, e = end[i] - plane;
        // A move from -10 to 10 against a side at -4 has s = -6 and e = 14, so frac is 0.3 and the
        // crossing point is at -4.
        const float frac = s / (s - e);
        float p[3];
        V3_MA(start, frac, delta, p);
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        // The other two axes must lie strictly inside, so a move that just grazes an edge does not
        // touch the box.
        if (p[j] > absMins[j] && p[j] < absMaxs[j] && p[k] > absMins[k] && p[k] < absMaxs[k]) {
            *f = frac;
            V3_Copy(p, point);
            return true;
        }
    }
    return false;
}
} // namespace

// Each frame applies gravity, friction and the command, moves the box with stepping and sliding,
// then tests liquid, ground and gap. Returns 1 on a stop event and also when the frames run out,
// with stopEvent 0 in the result. It returns 0 only when a frame needs too many passes, and the
// result then stays cleared.
int PredictMovement(aasMoveSimulation_t *move, int entNum, const float *origin, int presenceType, int onGround,
                    const float *velocity, const float *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                    int stopEvent, int stopAreaNum, const float *mins, const float *maxs, int visualize) {
    const aasMoveSettings_t s = aasMoveSettings;
    // The frame time is a divisor throughout, so zero or less falls back to 0.1 s.
    if (frameTime <= 0)
        frameTime = 0.1f;
    *move = aasMoveSimulation_t{};
    // The quarter unit lifts a body resting on the floor clear of it before the first trace.
    float org[3] = {origin[0], origin[1], origin[2] + 0.25f};
    float frameVel[3];
    // From here frameVel is the distance covered per frame, not per second. Code that needs a
    // speed divides by frameTime and scales back afterwards.
    V3_Scale(velocity, frameTime, frameVel);
    int jumpFrame = -1;
    // These events depend on the areas crossed, so the area trace is skipped when none of them is
    // asked for.
    constexpr int areaEvents =
        MOVESTOP_ENTER_AREA | MOVESTOP_TOUCH_JUMP_PAD | MOVESTOP_TOUCH_TELEPORTER | MOVESTOP_TOUCH_CLUSTER_PORTAL;
    for (int n = 0; n < maxFrames; n++) {
        // Decided once at the frame's start. Friction, acceleration and the hard landing test all
        // keep this answer even if the body crosses the surface during the frame.
        const int swimming = AAS_PointInLiquid(org);
        const float gravity = swimming ? s.phys_watergravity : s.phys_gravity;
        // At 0.1 s frames, gravity 800 takes 8 units off the frame's rise, which is 80 units per
        // second.
        frameVel[2] -= gravity * 0.1f * frameTime;
        if (onGround || swimming) {
            // The light friction (phys_waterfriction, 1) acts on the ground and the heavy one
            // (phys_friction, 6) in water. Recomputed on real maps, the jump links match the content's
            // files on 1534 of 1584 this way and on 3 of 1584 the other way round: the run-up speeds of
            // the jump and fall tests are set for it, and ground friction 6 in the take-off frame would
            // let no jump over a gap land.
            const float friction = swimming ? s.phys_friction : s.phys_waterfriction;
            float vel[3];
            V3_Scale(frameVel, 1 / frameTime, vel);
            const float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1]);
            if (speed > 0) {
                // Below phys_stopspeed the loss is worked out from that speed, so a slow body
                // stops instead of creeping on for ever. With friction 1 and 0.1 s, 320 drops to
                // 288 and 50 drops to 40. Only the horizontal speed is reduced.
                const float control = speed < s.phys_stopspeed ? s.phys_stopspeed : speed;
                float newSpeed = speed - control * frameTime * friction;
                // Without this a strong friction would turn the movement round.
                if (newSpeed < 0)
                    newSpeed = 0;
                vel[0] *= newSpeed / speed;
                vel[1] *= newSpeed / speed;
            }
            V3_Scale(vel, frameTime, frameVel);
        }
        int crouch = 0;
        // The command acts only in the first cmdFrames frames; after that the body goes on with
        // the speed it has.
        if (n < cmdFrames) {
            float maxVel = s.phys_maxwalkvelocity, accelerate = s.phys_airaccelerate;
            float wishDir[3];
            V3_Copy(cmdMove, wishDir);
            if (onGround) {
                // On the ground, the command's vertical part picks the action: below -300
                // crouches, above 1 jumps unless swimming, and the rest walks.
                if (cmdMove[2] < -300) {
                    crouch = 1;
                    maxVel = s.phys_maxcrouchvelocity;
                    accelerate = s.phys_walkaccelerate;
                } else if (!swimming && cmdMove[2] > 1) {
                    // Replaces the vertical speed instead of adding to it. With the defaults and
                    // 0.1 s the rise is 27 - 8 + 5 = 24 units in this frame. The acceleration
                    // stays at the air value for the take-off.
                    frameVel[2] = s.phys_jumpvel * frameTime - gravity * 0.1f * frameTime + 5;
                    jumpFrame = n;
                } else {
                    accelerate = s.phys_walkaccelerate;
                }
            }
            // Swimming overrides the speed limit and acceleration chosen above, and it keeps the
            // vertical part of the wish. Otherwise the wish is flattened, so that looking up or
            // down cannot lift the body.
            if (swimming) {
                maxVel = s.phys_maxswimvelocity;
                accelerate = s.phys_swimaccelerate;
            } else {
                wishDir[2] = 0;
            }
            float wishSpeed = V3_Normalize(wishDir);
            if (wishSpeed > maxVel)
                wishSpeed = maxVel;
            float vel[3];
            V3_Scale(frameVel, 1 / frameTime, vel);
            // Only the speed still missing along the wished direction is added. At 0.1 s and a
            // wish of 320, walking can gain 320 at once, while in the air the gain is at most 32.
            const float add = wishSpeed - V3_Dot(vel, wishDir);
            if (add > 0) {
                float gain = accelerate * frameTime * wishSpeed;
                if (gain > add)
                    gain = add;
                V3_MA(vel, gain, wishDir, vel);
            }
            V3_Scale(vel, frameTime, frameVel);
        }
        // A crouched body stands up again only where the point's presence allows the normal size;
        // under a low ceiling it stays crouched.
        if (crouch)
            presenceType = PT_CROUCH;
        else if (presenceType == PT_CROUCH && (AAS_PresenceAtPoint(org) & PT_NORMAL))
            presenceType = PT_NORMAL;

        float frameStart[3], leftVel[3];
        // Kept for the gap stop, which reports the place before this frame's movement.
        V3_Copy(org, frameStart);
        // leftVel steers the passes within this frame, while frameVel is what carries over to the
        // next one. Both are bent by each surface that is hit.
        V3_Copy(frameVel, leftVel);
        aasTraceResult_t trace;
        int passes = 0;
        do {
            // A body wedged between planes could slide back and forth without end, so the
            // prediction is given up after 20 passes.
            if (++passes > 20)
                return 0;
            float end[3];
            V3_Add(org, leftVel, end);
            trace = AAS_TraceBoundingBox(org, end, presenceType, entNum);
            if (visualize) {
                if (trace.startSolid)
                    BotLib_Print(BLPRINT_MESSAGE, "PredictMovement: start solid\n");
                AAS_DrawDebugLine(org, trace.endPos, 1);
            }
            if (stopEvent & areaEvents) {
                int areas[20];
                float points[20][3];
                const int numAreas = AAS_TraceAreas(org, trace.endPos, areas, points, 20);
                for (int i = 0; i < numAreas; i++) {
                    const int contents = aasWorld.areaSettings[areas[i]].contents;
                    int event = 0;
                    // Within one area the first matching event wins, the wanted area before the
                    // rest. A jump pad is ignored in frame 0, so a prediction that starts on a pad
                    // is not stopped at once.
                    if ((stopEvent & MOVESTOP_ENTER_AREA) && areas[i] == stopAreaNum)
                        event = MOVESTOP_ENTER_AREA;
                    else if ((stopEvent & MOVESTOP_TOUCH_JUMP_PAD) && n != 0 && (contents & AC_JUMP_PAD))
                        event = MOVESTOP_TOUCH_JUMP_PAD;
                    else if ((stopEvent & MOVESTOP_TOUCH_TELEPORTER) && (contents & AC_TELEPORTER))
                        event = MOVESTOP_TOUCH_TELEPORTER;
                    else if ((stopEvent & MOVESTOP_TOUCH_CLUSTER_PORTAL) && (contents & AC_CLUSTER_PORTAL))
                        event = MOVESTOP_TOUCH_CLUSTER_PORTAL;
                    if (event) {
                        AAS_FinishMove(move, points[i], areas[i], frameVel, frameTime, presenceType, event, n);
                        move->trace = trace;
                        return 1;
                    }
                }
            }
            if (stopEvent & MOVESTOP_HIT_BOX) {
                float pmins[3], pmaxs[3], absMins[3], absMaxs[3];
                AAS_PresenceTypeBoundingBox(presenceType, pmins, pmaxs);
                // Growing the box by the player's own box lets the test treat the player as a
                // point: with a half width of 15, a side at -4 would move out to -19.
                V3_Sub(mins, pmaxs, absMins);
                V3_Sub(maxs, pmins, absMaxs);
                float f, point[3];
                if (AAS_ClipToBox(org, trace.endPos, absMins, absMaxs, &f, point)) {
                    AAS_FinishMove(move, point, AAS_PointAreaNum(point), frameVel, frameTime, presenceType,
                                   MOVESTOP_HIT_BOX, n);
                    // The world trace did not hit this box, so the trace handed back is built from
                    // the crossing alone and has no plane set by it.
                    move->trace = aasTraceResult_t{};
                    move->trace.fraction = f;
                    V3_Copy(point, move->trace.endPos);
                    return 1;
                }
                // With the box event asked for, the frame ends at the first obstacle: no stepping
                // or sliding is done, and the tests after the loop still run.
                V3_Copy(trace.endPos, org);
                break;
            }
            V3_Copy(trace.endPos, org);
            // Here continue goes to the loop's own condition, which fails for a full move and ends
            // the passes.
            if (trace.fraction >= 1)
                continue;
            const aasPlane_t *plane = AAS_PlaneByNumber(trace.planeNum);
            if (!plane)
                break;
            // The landing point is taken half a unit above the floor, so that the lookup falls
            // inside the area rather than on its boundary. That raised point is also the one
            // reported.
            if ((stopEvent & MOVESTOP_LAND_IN_AREA) && plane->normal[2] > s.phys_maxsteepness) {
                const float up[3] = {org[0], org[1], org[2] + 0.5f};
                if (AAS_PointAreaNum(up) == stopAreaNum) {
                    AAS_FinishMove(move, up, stopAreaNum, frameVel, frameTime, presenceType,
                                   MOVESTOP_LAND_IN_AREA, n);
                    move->trace = trace;
                    return 1;
                }
            }
            // Stepping is tried only at exactly vertical planes, and not in the jump frame or the
            // two after it. After a jump in frame 4 it is possible again from frame 7.
            if (plane->normal[2] == 0 && (jumpFrame < 0 || n - jumpFrame > 2)) {
                float stepEnd[3], stepStart[3];
                // Goes a quarter unit into the wall, then traces down from phys_maxstep above. A
                // flat enough hit there is the top of a step low enough to climb.
                V3_MA(org, -0.25f, plane->normal, stepEnd);
                V3_Copy(stepEnd, stepStart);
                stepStart[2] += s.phys_maxstep;
                const aasTraceResult_t step = AAS_TraceBoundingBox(stepStart, stepEnd, presenceType, entNum);
                const aasPlane_t *stepPlane = AAS_PlaneByNumber(step.planeNum);
                if (!step.startSolid && stepPlane && stepPlane->normal[2] > s.phys_maxsteepness) {
                    // What remains of the move is measured from the step's top and made level. The
                    // body is only raised here, and the next pass carries it forward over the
                    // step.
                    V3_Sub(end, step.endPos, leftVel);
                    leftVel[2] = 0;
                    frameVel[2] = 0;
                    if (visualize && step.endPos[2] - org[2] > 0.125f) {
                        const float top[3] = {org[0], org[1], step.endPos[2]};
                        AAS_DrawDebugLine(org, top, 3);
                    }
                    org[2] = step.endPos[2];
                    continue;
                }
            }
            // Must be read before the slide, as the hard landing test compares the vertical speed
            // on both sides of the impact.
            const float oldZ = frameVel[2];
            AAS_SlideAlong(leftVel, plane->normal);
            AAS_SlideAlong(frameVel, plane->normal);
            // Set during the frame so that the landing test below sees it; the trace after the
            // loop decides afresh for the next frame.
            if (plane->normal[2] > s.phys_maxsteepness)
                onGround = 1;
            if ((stopEvent & MOVESTOP_HARD_LANDING) && !swimming) {
                float delta = 0;
                // Off the ground, against a steep surface that slows the fall, the whole falling
                // speed counts. On the ground only the change in vertical speed does.
                if (oldZ < 0 && frameVel[2] > oldZ && !onGround)
                    delta = oldZ;
                else if (onGround)
                    delta = frameVel[2] - oldZ;
                if (delta != 0) {
                    // delta is per frame, and times 10 it is a speed at 0.1 s frames. A fall at
                    // 650 stopped by a flat floor gives 42.25 and ends the move; one at 600 gives
                    // 36 and does not. The limit lies near 632.
                    const float hurt = (delta * 10) * (delta * 10) * 0.0001f;
                    if (hurt > 40) {
                        AAS_FinishMove(move, org, AAS_PointAreaNum(org), frameVel, frameTime, presenceType,
                                       MOVESTOP_HARD_LANDING, n);
                        move->trace = trace;
                        return 1;
                    }
                }
            }
        } while (trace.fraction < 1);

        // A body rising more than 10 units a frame is not tested, so jumping up out of a liquid
        // does not report entering it.
        if (frameVel[2] <= 10) {
            const float feet[3] = {org[0], org[1], org[2] - 22};
            const int pointContents = AAS_ContentsAtPoint(feet);
            // Either source is enough: the contents at the point 22 below the origin, or the
            // contents stored for the area around the origin.
            const int areaContents = AAS_AreaContentsOf(AAS_PointAreaNum(org));
            int events = 0;
            if ((pointContents & CONTENTS_LAVA_BIT) || (areaContents & AC_LAVA))
                events |= MOVESTOP_ENTER_LAVA;
            if ((pointContents & CONTENTS_SLIME_BIT) || (areaContents & AC_SLIME))
                events |= MOVESTOP_ENTER_SLIME;
            if ((pointContents & CONTENTS_WATER_BIT) || (areaContents & AC_WATER))
                events |= MOVESTOP_ENTER_WATER;
            // Several liquids can be reported at once, but only those asked for. This exit fills
            // endContents and leaves the trace cleared.
            if (events & stopEvent) {
                AAS_FinishMove(move, org, AAS_PointAreaNum(org), frameVel, frameTime, presenceType,
                               events & stopEvent, n);
                move->endContents = pointContents;
                return 1;
            }
        }
        // Replaces whatever the passes set, and the next frame's friction and command rest on it.
        onGround = AAS_StandsOnGround(org, presenceType, entNum);
        if (onGround) {
            if (stopEvent & MOVESTOP_HIT_GROUND) {
                AAS_FinishMove(move, org, AAS_PointAreaNum(org), frameVel, frameTime, presenceType,
                               MOVESTOP_HIT_GROUND, n);
                move->trace = trace;
                return 1;
            }
        } else if (stopEvent & MOVESTOP_LEAVE_GROUND) {
            AAS_FinishMove(move, org, AAS_PointAreaNum(org), frameVel, frameTime, presenceType,
                           MOVESTOP_LEAVE_GROUND, n);
            move->trace = trace;
            return 1;
        } else if (stopEvent & MOVESTOP_GAP) {
            // Looks down past the highest barrier with the crouch box; with phys_maxbarrier at 33
            // that is 81 units. This runs only in the air and when leaving the ground is not
            // itself a stop event.
            const float down[3] = {org[0], org[1], org[2] - s.phys_maxbarrier - 48};
            const aasTraceResult_t gap = AAS_TraceBoundingBox(org, down, PT_CROUCH, -1);
            // A floor within phys_maxstep + 1, or 20 units by default, is a stair and not a gap.
            // Water at the lower end does not count as a gap either.
            if (!gap.startSolid && gap.endPos[2] < org[2] - s.phys_maxstep - 1 &&
                !(AAS_ContentsAtPoint(down) & CONTENTS_WATER_BIT)) {
                // Reports the frame's start, the last place before the body moved out over the
                // gap, but with the velocity of this frame.
                AAS_FinishMove(move, frameStart, AAS_PointAreaNum(frameStart), frameVel, frameTime, presenceType,
                               MOVESTOP_GAP, n);
                move->trace = trace;
                return 1;
            }
        }
    }
    // No event came up. The time covers all the frames, and a negative maxFrames counts as 0.
    AAS_FinishMove(move, org, AAS_PointAreaNum(org), frameVel, frameTime, presenceType, 0,
                   maxFrames > 0 ? maxFrames : 0);
    return 1;
}

int AAS_SimulateClientMove(aasMoveSimulation_t *move, int entNum, const float *origin, int presenceType,
                           int onGround, const float *velocity, const float *cmdMove, int cmdFrames, int maxFrames,
                           float frameTime, int stopEvent, int stopAreaNum, int visualize) {
    // The box is read only when stopEvent holds MOVESTOP_HIT_BOX.
    static constexpr float mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
    return PredictMovement(move, entNum, origin, presenceType, onGround, velocity, cmdMove, cmdFrames, maxFrames,
                           frameTime, stopEvent, stopAreaNum, mins, maxs, visualize);
}

// Stops only on touching the box from mins to maxs, given in world coordinates. Area, landing,
// liquid, ground and gap events are all off.
int AAS_SimulateMoveToBox(aasMoveSimulation_t *move, int entNum, const float *origin, int presenceType, int onGround,
                          const float *velocity, const float *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                          const float *mins, const float *maxs, int visualize) {
    return PredictMovement(move, entNum, origin, presenceType, onGround, velocity, cmdMove, cmdFrames, maxFrames,
                           frameTime, MOVESTOP_HIT_BOX, 0, mins, maxs, visualize);
}

// -- module slots --------------------------------------------------------------------

namespace {
// Answered by the collision contents: no area world is needed.
int AAS_PointInLiquidSlot(void *point) {
    // A missing point is answered with 0, as if it were dry.
    const botSlotVec_t p(point);
    return p.given ? AAS_PointInLiquid(p.v) : 0;
}

// Checks what the module passes before the prediction sees it. A missing pointer prints an error
// and writes nothing, while an unloaded world writes a cleared result; both return 0.
int AAS_SimulateClientMoveSlot(void *move, int entNum, void *origin, int presenceType, int onGround, void *velocity,
                               void *cmdMove, int cmdFrames, int maxFrames, float frameTime, int stopEvent,
                               int stopAreaNum, int visualize) {
    if (!move || !origin || !velocity || !cmdMove) {
        BotLib_Print(BLPRINT_ERROR, "AAS_SimulateClientMove: missing argument\n");
        return 0;
    }
    aasMoveSimulation_t result = {};
    if (!aasWorld.loaded) {
        BotSlot_Out(move, result);
        return 0;
    }
    if (presenceType != PT_NORMAL && presenceType != PT_CROUCH)
        presenceType = PT_NORMAL;
    // The number comes from outside, so one out of range becomes 0 instead of being passed on.
    if (stopAreaNum < 0 || stopAreaNum >= aasWorld.numAreas)
        stopAreaNum = 0;
    BotSlot_In(move, &result);
    // The botSlotVec_t temporaries live until this call has returned, so their vectors can be
    // handed over directly.
    const int stopped = AAS_SimulateClientMove(&result, entNum, botSlotVec_t(origin).v, presenceType, onGround,
                                               botSlotVec_t(velocity).v, botSlotVec_t(cmdMove).v, cmdFrames,
                                               maxFrames, frameTime, stopEvent, stopAreaNum, visualize);
    BotSlot_Out(move, result);
    return stopped;
}
} // namespace

void AAS_FillMoveExports(botLibExportTable_t *exports) {
    exports->AAS_PointInLiquid = AAS_PointInLiquidSlot;
    exports->AAS_SimulateClientMove = AAS_SimulateClientMoveSlot;
}
