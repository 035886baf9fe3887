// Reachabilities that need a flight through the air (running jumps, rocket
// jumps, the grapple), each tried out with the movement simulation.
#include "botlib/bl_aas_reach.h"

#include <cmath>

namespace {
float AAS_HighestJump() {
    const float g = aasMoveSettings.phys_gravity, v = aasMoveSettings.phys_jumpvel;
    return 0.5f * g * (v / g) * (v / g);
}
float AAS_HorizontalDistance(const float *a, const float *b) {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    return std::sqrt(dx * dx + dy * dy);
}
int AAS_FallDamageOnce(float height) {
    const float delta = AAS_FallHurtDelta(height);
    if (delta > aasMoveSettings.phys_falldelta5)
        return (int)aasMoveSettings.rs_falldamage5;
    if (delta > aasMoveSettings.phys_falldelta10)
        return (int)aasMoveSettings.rs_falldamage10;
    return 0;
}

// The nearest point of the horizontal line through base along dir to v, its z on the plane.
void AAS_PointOnLine(const float *v, const float *base, const float *dir, const aasPlane_t *plane, float *p) {
    if (dir[0] != 0) {
        const float a = dir[1] / dir[0], b = base[1] - a * base[0];
        p[0] = (V3_Dot(v, dir) - (a * dir[0] + b * dir[1])) / dir[0];
        p[1] = a * p[0] + b;
    } else {
        p[0] = base[0];
        p[1] = v[1];
    }
    const float flat[3] = {p[0], p[1], 0};
    p[2] = (plane->dist - V3_Dot(plane->normal, flat)) / plane->normal[2];
}
bool AAS_Between(const float *p, const float *a, const float *b) {
    float pa[3], pb[3];
    V3_Sub(p, a, pa);
    V3_Sub(p, b, pb);
    return V3_Dot(pa, pb) <= 0;
}

// The floor below an area's centre, where the rocket jump and grapple tests start.
bool AAS_FloorBelowCentre(int area, float *start) {
    const float *centre = aasWorld.areas[area].center;
    if (!AAS_PointAreaNum(centre))
        BotLog_Write("area %d center %f %f %f in solid?\r\n", area, (double)centre[0], (double)centre[1],
                     (double)centre[2]);
    const float down[3] = {centre[0], centre[1], centre[2] - 1000};
    const aasTraceResult_t t = AAS_TraceBoundingBox(centre, down, PT_CROUCH, -1);
    if (t.startSolid)
        return false;
    V3_Copy(t.endPos, start);
    return true;
}
// Where a flight from area1 to area2 starts: the floor below area1's centre. False when area2 lies
// wholly below area1 or that floor is not found.
bool AAS_FlightStart(int area1, int area2, float *start) {
    if (aasWorld.areas[area2].maxs[2] < aasWorld.areas[area1].mins[2])
        return false;
    return AAS_FloorBelowCentre(area1, start);
}
} // namespace

float AAS_LongestJump() {
    const aasMoveSettings_t &s = aasMoveSettings;
    return 2 * s.phys_maxvelocity *
           (std::sqrt(s.rs_maxjumpfallheight / (0.5f * s.phys_gravity)) + s.phys_jumpvel / s.phys_gravity);
}

float AAS_LongestWeaponJump() {
    // The splash gives at most 60 points, 480 upwards. A flight that lands at least 64 above its start
    // takes less than twice its rise time, and the test wants a horizontal speed below 300.
    const aasMoveSettings_t &s = aasMoveSettings;
    const float lift = s.phys_jumpvel + 60 * 1600 / 200;
    return 300 * 2 * lift / s.phys_gravity;
}

float AAS_NearestEdgePoints(const float *v1, const float *v2, const float *v3, const float *v4,
                            const aasPlane_t *plane1, const aasPlane_t *plane2, float *start1, float *end1,
                            float *start2, float *end2, float bestDist) {
    float d1[3], d2[3];
    V3_Sub(v2, v1, d1);
    V3_Sub(v4, v3, d2);
    d1[2] = d2[2] = 0;
    float p1[3], p2[3], p3[3], p4[3];
    AAS_PointOnLine(v1, v3, d2, plane2, p1);
    AAS_PointOnLine(v2, v3, d2, plane2, p2);
    AAS_PointOnLine(v3, v1, d1, plane1, p3);
    AAS_PointOnLine(v4, v1, d1, plane1, p4);
    struct candidate_t {
        const float *p, *v, *a, *b;
        bool pIsStart;
    };
    const candidate_t tests[4] = {{p1, v1, v3, v4, false}, {p2, v2, v3, v4, false}, {p3, v3, v1, v2, true},
                                  {p4, v4, v1, v2, true}};
    bool any = false;
    for (const candidate_t &c : tests) {
        if (!AAS_Between(c.p, c.a, c.b))
            continue;
        any = true;
        const float *start = c.pIsStart ? c.p : c.v, *end = c.pIsStart ? c.v : c.p;
        const float dist = Vec3_Distance(start, end);
        if (dist > bestDist - 0.5f && dist < bestDist + 0.5f) {
            if (Vec3_Distance(start1, start) > Vec3_Distance(start2, start)) {
                if (Vec3_Distance(start1, start) > Vec3_Distance(start1, start2))
                    V3_Copy(start, start2);
            } else if (Vec3_Distance(start2, start) > Vec3_Distance(start1, start2)) {
                V3_Copy(start, start1);
            }
            if (Vec3_Distance(end1, end) > Vec3_Distance(end2, end)) {
                if (Vec3_Distance(end1, end) > Vec3_Distance(end1, end2))
                    V3_Copy(end, end2);
            } else if (Vec3_Distance(end2, end) > Vec3_Distance(end1, end2)) {
                V3_Copy(end, end1);
            }
        } else if (dist < bestDist) {
            bestDist = dist;
            V3_Copy(start, start1), V3_Copy(start, start2);
            V3_Copy(end, end1), V3_Copy(end, end2);
        }
    }
    if (!any) {
        const float *pairs[4][2] = {{v1, v3}, {v1, v4}, {v2, v3}, {v2, v4}};
        for (const auto &pair : pairs) {
            const float dist = Vec3_Distance(pair[0], pair[1]);
            if (dist < bestDist) {
                bestDist = dist;
                V3_Copy(pair[0], start1), V3_Copy(pair[0], start2);
                V3_Copy(pair[1], end1), V3_Copy(pair[1], end2);
            }
        }
    }
    return bestDist;
}

// -- running jump and fall -----------------------------------------------------------

int AAS_ReachJump(int area1, int area2) {
    const aasMoveSettings_t &s = aasMoveSettings;
    if (!(AAS_Flags(area1) & AF_GROUNDED) || !(AAS_Flags(area2) & AF_GROUNDED) ||
        !(aasWorld.areaSettings[area1].presenceType & PT_NORMAL) ||
        !(aasWorld.areaSettings[area2].presenceType & PT_NORMAL))
        return 0;
    const aasArea_t &a1 = aasWorld.areas[area1], &a2 = aasWorld.areas[area2];
    const float longest = AAS_LongestJump();
    for (int i = 0; i < 2; i++)
        if (a1.mins[i] > a2.maxs[i] + longest || a1.maxs[i] < a2.mins[i] - longest)
            return 0;
    if (a2.mins[2] > a1.maxs[2] + AAS_HighestJump())
        return 0;
    float best = 999999, start1[3] = {}, end1[3] = {}, start2[3] = {}, end2[3] = {};
    AAS_ForGroundEdgePairs(a1, a2, [&](const aasFace_t &f1, int e1, const aasFace_t &f2, int e2) {
        best = AAS_NearestEdgePoints(AAS_EdgeVertex(e1, 0), AAS_EdgeVertex(e1, 1), AAS_EdgeVertex(e2, 0),
                                     AAS_EdgeVertex(e2, 1), &aasWorld.planes[f1.planeNum],
                                     &aasWorld.planes[f2.planeNum], start1, end1, start2, end2, best);
    });
    float start[3], end[3];
    for (int i = 0; i < 3; i++) {
        start[i] = (start1[i] + start2[i]) / 2;
        end[i] = (end1[i] + end2[i]) / 2;
    }
    if (!(best > 4 && best < longest))
        return 0;
    float speed;
    int type;
    if (best <= 48 && std::fabs(start[2] - end[2]) < 8) {
        speed = 400;
        type = TT_WALK_OFF_LEDGE;
    } else if (AAS_JumpHorizontalSpeed(0, start, end, &speed)) {
        speed *= 1.2f;
        type = TT_WALK_OFF_LEDGE;
    } else if (AAS_JumpHorizontalSpeed(s.phys_jumpvel, start, end, &speed)) {
        speed *= 1.05f;
        type = TT_JUMP;
        if (AAS_HorizontalDistance(start, end) < 10)
            return 0;
    } else {
        return 0;
    }
    // Floor between the two edges means walking, not jumping.
    float dir[3];
    V3_Sub(end, start, dir);
    V3_Normalize(dir);
    float from[2][3];
    V3_Add(start, dir, from[0]);
    V3_Sub(end, dir, from[1]);
    for (const float *p : from) {
        const float down[3] = {p[0], p[1], p[2] - 100};
        const aasTraceResult_t t = AAS_TraceBoundingBox(p, down, PT_NORMAL, -1);
        if (t.startSolid)
            return 0;
        const aasPlane_t *plane = t.fraction < 1 ? AAS_PlaneByNumber(t.planeNum) : nullptr;
        if (plane && plane->normal[2] >= 0.7f && !(AAS_ContentsAtPoint(t.endPos) & (CONTENTS_SLIME_BIT | CONTENTS_LAVA_BIT)) &&
            p[2] - t.endPos[2] <= s.phys_maxbarrier)
            return 0;
    }
    const float cmdMove[3] = {0, 0, type == TT_JUMP ? s.phys_jumpvel : 0};
    float h[3] = {end[0] - start[0], end[1] - start[1], 0};
    V3_Normalize(h);
    static constexpr float up[3] = {0, 0, 1};
    float side[3];
    V3_Cross(h, up, side);
    int stopEvents = MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                     MOVESTOP_HARD_LANDING;
    if (!(AAS_Contents(area1) & AC_CLUSTER_PORTAL) && !(AAS_Contents(area2) & AC_CLUSTER_PORTAL))
        stopEvents |= MOVESTOP_TOUCH_CLUSTER_PORTAL;
    bool reached = false;
    for (int attempt = 0; attempt < 3 && !reached; attempt++) {
        float aim[3];
        V3_MA(end, attempt == 0 ? 0.0f : attempt == 1 ? 1.0f : -1.0f, side, aim);
        float aimDir[3] = {aim[0] - start[0], aim[1] - start[1], 0};
        V3_Normalize(aimDir);
        float velocity[3];
        V3_Scale(aimDir, speed, velocity);
        aasMoveSimulation_t move;
        AAS_SimulateClientMove(&move, -1, start, PT_NORMAL, 1, velocity, cmdMove, 3, 30, 0.1f, stopEvents, 0, 0);
        if (move.frames >= 30 ||
            (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_TOUCH_CLUSTER_PORTAL)))
            return 0;
        float back[3];
        V3_MA(move.endPos, -64, aimDir, back);
        float lineStart[3] = {move.endPos[0], move.endPos[1], move.endPos[2] + 1};
        back[2] += 1;
        int areas[10];
        const int n = AAS_TraceAreas(lineStart, back, areas, nullptr, 10);
        for (int i = 0; i < n && !reached; i++)
            reached = areas[i] == area2;
    }
    if (!reached)
        return 0;
    int time;
    if (type == TT_WALK_OFF_LEDGE && end[2] - start[2] > AAS_HorizontalDistance(start, end))
        time = AAS_TravelTimeOf(s.rs_startwalkoffledge + (end[2] - start[2]) * 50 / s.phys_gravity);
    else
        time = AAS_TravelTimeOf(s.rs_startjump + Vec3_Distance(start, end) * 240 / s.phys_maxwalkvelocity);
    if (!(AAS_Contents(area2) & AC_JUMP_PAD))
        time += AAS_FallDamageOnce(start[2] - end[2]);
    return AAS_MakeReachLink(area1, area2, 0, 0, start, end, type, time) != nullptr;
}

// -- rocket jump ---------------------------------------------------------------------

int AAS_ReachWeaponJump(int area1, int area2) {
    if (!(AAS_Flags(area1) & AF_GROUNDED) || (AAS_Flags(area1) & AF_LIQUID))
        return 0;
    if ((AAS_Flags(area2) & (AF_GROUNDED | AF_WEAPON_JUMP)) != (AF_GROUNDED | AF_WEAPON_JUMP))
        return 0;
    const aasArea_t &a2 = aasWorld.areas[area2];
    float start[3];
    if (!AAS_FlightStart(area1, area2, start))
        return 0;
    for (int i = 0; i < a2.numFaces; i++) {
        const int entry = AAS_FaceEntry(a2, i);
        if (!(AAS_Face(entry).faceFlags & FF_GROUND))
            continue;
        float c[3];
        AAS_FaceMidpoint(entry < 0 ? -entry : entry, c);
        if (c[2] < start[2] + 64)
            continue;
        const float zv = AAS_RocketJumpLift(start);
        float speed;
        if (!AAS_JumpHorizontalSpeed(zv, start, c, &speed) || !(speed < 300))
            continue;
        // The command is the wanted speed along the way to the goal: a command of the distance times
        // the speed would run at the full move speed from the first frame and fly past the ledge.
        float cmdMove[3] = {c[0] - start[0], c[1] - start[1], 0};
        V3_Normalize(cmdMove);
        V3_Scale(cmdMove, speed, cmdMove);
        const float velocity[3] = {0, 0, zv};
        aasMoveSimulation_t move;
        AAS_SimulateClientMove(&move, -1, start, PT_NORMAL, 1, velocity, cmdMove, 30, 30, 0.1f,
                               MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME |
                                   MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING | MOVESTOP_TOUCH_JUMP_PAD |
                                   MOVESTOP_LAND_IN_AREA,
                               area2, 0);
        if (move.frames < 30 &&
            !(move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING)) &&
            (move.stopEvent & (MOVESTOP_LAND_IN_AREA | MOVESTOP_TOUCH_JUMP_PAD)))
            return AAS_MakeReachLink(area1, area2, 0, 0, start, c, TT_ROCKET_JUMP,
                                     (int)aasMoveSettings.rs_rocketjump) != nullptr;
    }
    return 0;
}

// -- grapple -------------------------------------------------------------------------

int AAS_ReachGrapple(int area1, int area2) {
    const aasMoveSettings_t &s = aasMoveSettings;
    const int flags1 = AAS_Flags(area1);
    if (!(flags1 & (AF_GROUNDED | AF_LIQUID)) || !(AAS_AreaPresenceType(area1) & PT_NORMAL) || (flags1 & AF_LIQUID))
        return 0;
    const aasArea_t &a2 = aasWorld.areas[area2];
    float start[3];
    if (!AAS_FlightStart(area1, area2, start))
        return 0;
    const float g = s.phys_gravity;
    const float fallDistance = (float)(int)(0.5f * g * (547.72253f / g) * (547.72253f / g));
    int made = 0;
    for (int i = 0; i < a2.numFaces; i++) {
        const int entry = AAS_FaceEntry(a2, i);
        const aasFace_t &f = AAS_Face(entry);
        if (!(f.faceFlags & FF_SOLID))
            continue;
        const float *normal = aasWorld.planes[f.planeNum].normal;
        float w[3];
        V3_Sub(AAS_EdgeVertex(AAS_EdgeEntry(f, 0), 0), start, w);
        if (V3_Dot(normal, w) > 0)
            continue;
        float c[3];
        AAS_FaceMidpoint(entry < 0 ? -entry : entry, c);
        if (c[2] < start[2] + 64 || normal[2] > 0)
            continue;
        const float h = AAS_HorizontalDistance(start, c);
        if (h == 0 || h > AAS_LONGEST_GRAPPLE || (c[2] - start[2]) / h < 0.2679492f)
            continue;
        float far[3];
        V3_MA(c, -500, normal, far);
        const float none[3] = {0, 0, 0};
        const botTraceResult_t line = AAS_BoxTrace(c, none, none, far, 0, CONTENTS_SOLID_BIT);
        if ((line.surfaceFlags & 0x4) || line.fraction * 500 > 32)
            continue;
        float hook[3], toward[3], from[3];
        V3_Copy(line.endPos, hook);
        V3_Sub(c, start, toward);
        V3_Normalize(toward);
        V3_MA(start, 4, toward, from);
        const aasTraceResult_t reach = AAS_TraceBoundingBox(from, hook, PT_NORMAL, -1);
        if (Vec3_Distance(reach.endPos, c) > 24)
            continue;
        const float down[3] = {reach.endPos[0], reach.endPos[1], reach.endPos[2] - fallDistance};
        const aasTraceResult_t fall = AAS_TraceBoundingBox(reach.endPos, down, PT_NORMAL, -1);
        if (fall.fraction >= 1)
            continue;
        const int landing = AAS_PointAreaNum(fall.endPos);
        if (!landing || (AAS_Contents(landing) & (AC_SLIME | AC_LAVA)) || landing == area1 ||
            AAS_AreaHasLinkTo(area1, landing) || !(AAS_Flags(landing) & AF_GROUNDED))
            continue;
        int areas[20];
        const int n = AAS_TraceAreas(start, hook, areas, nullptr, 20);
        bool crossesPortal = false;
        for (int k = 0; k < n; k++)
            crossesPortal = crossesPortal || (AAS_Contents(areas[k]) & AC_CLUSTER_PORTAL);
        if (n >= 20 || crossesPortal)
            continue;
        const int time = AAS_TravelTimeOf(s.rs_startgrapple + Vec3_Distance(hook, start) * 0.25f);
        if (!AAS_MakeReachLink(area1, landing, entry, 0, start, hook, TT_GRAPPLE, time))
            return made;
        made = 1;
    }
    return made;
}
