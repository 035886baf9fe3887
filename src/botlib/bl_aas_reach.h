// Movement of a player body over the area world, and the reachability links
// computed from it: settings, prediction, the link heap and the pair tests.
#pragma once

#include "botlib/bl_aas.h"

#include <cmath>

// -- movement settings -------------------------------------------------------------
// Physics first, then travel times (hundredths of a second); the field order is
// the order the library variables are read in.
struct aasMoveSettings_t {
    float gravityDirection[3]; // fixed (0, 0, -1)
    // -- physics --
    float phys_friction, phys_stopspeed, phys_gravity, phys_waterfriction, phys_watergravity;
    float phys_maxvelocity, phys_maxwalkvelocity, phys_maxcrouchvelocity, phys_maxswimvelocity;
    float phys_walkaccelerate, phys_airaccelerate, phys_swimaccelerate;
    float phys_maxstep, phys_maxsteepness, phys_maxwaterjump, phys_maxbarrier, phys_jumpvel;
    float phys_falldelta5, phys_falldelta10;
    // -- travel times --
    float rs_waterjump, rs_teleport, rs_barrierjump, rs_startcrouch, rs_startgrapple, rs_startwalkoffledge;
    float rs_startjump, rs_rocketjump, rs_bfgjump, rs_jumppad, rs_aircontrolledjumppad, rs_funcbob;
    float rs_startelevator, rs_falldamage5, rs_falldamage10, rs_maxfallheight, rs_maxjumpfallheight;
};
static_assert(sizeof(aasMoveSettings_t) == 39 * sizeof(float));
extern aasMoveSettings_t aasMoveSettings;

constexpr int MOVESTOP_HIT_GROUND = 0x1, MOVESTOP_LEAVE_GROUND = 0x2, MOVESTOP_ENTER_WATER = 0x4,
              MOVESTOP_ENTER_SLIME = 0x8, MOVESTOP_ENTER_LAVA = 0x10, MOVESTOP_HARD_LANDING = 0x20,
              MOVESTOP_GAP = 0x40, MOVESTOP_TOUCH_JUMP_PAD = 0x80, MOVESTOP_TOUCH_TELEPORTER = 0x100,
              MOVESTOP_ENTER_AREA = 0x200, MOVESTOP_LAND_IN_AREA = 0x400, MOVESTOP_HIT_BOX = 0x800,
              MOVESTOP_TOUCH_CLUSTER_PORTAL = 0x1000;
constexpr int CONTENTS_SOLID_BIT = 0x1, CONTENTS_LAVA_BIT = 0x08, CONTENTS_SLIME_BIT = 0x10,
              CONTENTS_WATER_BIT = 0x20, CONTENTS_LIQUID_BITS = 0x38;

// The result of one simulation; crosses to the game module through slot 21.
struct aasMoveSimulation_t {
    float endPos[3];
    int32_t endArea;
    float velocity[3];
    aasTraceResult_t trace;
    int32_t presenceType;
    int32_t stopEvent;
    int32_t endContents;
    float time;
    int32_t frames;
};
static_assert(sizeof(aasTraceResult_t) == 36);
static_assert(sizeof(aasMoveSimulation_t) == 84 && offsetof(aasMoveSimulation_t, trace) == 28 &&
              offsetof(aasMoveSimulation_t, presenceType) == 64 && offsetof(aasMoveSimulation_t, frames) == 80);

void AAS_LoadMoveSettings();
int PredictMovement(aasMoveSimulation_t *move, int entNum, const float *origin, int presenceType, int onGround,
                    const float *velocity, const float *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                    int stopEvent, int stopAreaNum, const float *mins, const float *maxs, int visualize);
int AAS_SimulateClientMove(aasMoveSimulation_t *move, int entNum, const float *origin, int presenceType,
                           int onGround, const float *velocity, const float *cmdMove, int cmdFrames, int maxFrames,
                           float frameTime, int stopEvent, int stopAreaNum, int visualize);
int AAS_SimulateMoveToBox(aasMoveSimulation_t *move, int entNum, const float *origin, int presenceType, int onGround,
                          const float *velocity, const float *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                          const float *mins, const float *maxs, int visualize);
int AAS_PointInLiquid(const float *point);
int AAS_StandsOnGround(const float *origin, int presenceType, int passEnt);
int AAS_TouchingLadder(const float *origin);
int AAS_SettleToFloor(float *origin, const float *mins, const float *maxs);
float AAS_WeaponJumpLift(const float *origin);
float AAS_RocketJumpLift(const float *origin);
int AAS_JumpHorizontalSpeed(float zSpeed, const float *start, const float *end, float *speed);
int AAS_JumpRunupStart(const aasReach_t *reach, float *point);
// Slots 20 and 21; called once from the export table fill.
void AAS_FillMoveExports(botLibExportTable_t *exports);

// -- reachability links ------------------------------------------------------------
constexpr int AAS_MAX_REACHABILITYSIZE = 65536;
// Time after which a computation step yields, on the wall clock: the server runs a step in each of
// its frames (50 ms at 20 a second) and keeps its frame whatever the machine's load leaves it of the
// processor. The computation of a map of fourteen thousand areas needs some seconds in all.
constexpr int AAS_REACH_STEP_MSEC = 15;

struct aasReachLink_t {
    int32_t areaNum; // target
    int32_t faceNum;
    int32_t edgeNum;
    float start[3], end[3];
    int32_t travelType;
    int32_t travelTime;
    aasReachLink_t *next; // in the source area's list, newest first
};

// Progress of the computation: areaCount 1 starts at area 1, numAreas + 1 is the
// entity-and-store step, numAreas + 2 is done.
struct aasReachComputation_t {
    int areaCount;
    int grapple;      // `grapplereach` at the start
    int areasPerStep; // 2000
    int timeBudget;   // processor milliseconds per step, 1000
    int lastPerMille;
    // -- the links after every pair, which may take several steps --
    int dropArea;   // next area of the drop pass
    int entityPass; // the entity pass under way
    int passEntity; // the last map entity it took, 0 before its first
    aasReachLink_t *heap;     // AAS_MAX_REACHABILITYSIZE links, zone block
    aasReachLink_t *freeList; // chained in array order
    int linksInUse;
    aasReachLink_t **areaLinks; // list head per area, zone block
    int numAreaLinks;           // heads in areaLinks (the area count at the start)
};
extern aasReachComputation_t aasReach;

aasReachLink_t *AAS_TakeReachLink();
void AAS_GiveBackReachLink(aasReachLink_t *link);
// Pushes a filled link on the source's list.
void AAS_PushReachLink(int source, aasReachLink_t *link);
aasReachLink_t *AAS_MakeReachLink(int source, int target, int face, int edge, const float *start, const float *end,
                                  int travelType, int travelTime);
int AAS_AreaHasLinkTo(int source, int target);
// The step rule as it was, for the benchmark's baseline and the tests: steps of `msec` (0: the
// default) that also end each time the printed per-mille changes. Call with (0, 0) to restore.
void AAS_SetReachStepRuleForTests(int msec, int stopAtEachPerMille);
// 1: every area is tested against every other and a jump test searches every pair of their ground
// edges, the computation without pruning, as a baseline; 0: pruned (the default). Read at the start of
// a computation.
void AAS_SetFullPairScanForTests(int full);
bool AAS_FullPairScan();
// The candidate pairs of a computation: built at its start after the jump bounds, freed at its end.
void AAS_BuildReachPairs();
void AAS_FreeReachPairs();
// All pair tests from one area, both passes, over its candidates in area order.
void AAS_ReachFromArea(int area);
// Frees the link heap and list heads of an unfinished computation.
void AAS_ReleaseReachability();
int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs, float *goalOrigin);

// -- geometry ----------------------------------------------------------------------
void AAS_FaceMidpoint(int faceNum, float *point);
float AAS_FaceSurface(int numEdges, int firstEdge);
float AAS_AreaCapacity(int areaNum);
float AAS_FallHurtDelta(float height);
// A travel time computed from geometry and settings, as a link holds it: from 0 to the largest.
int AAS_TravelTimeOf(float t);
float AAS_NearestEdgePoints(const float *v1, const float *v2, const float *v3, const float *v4,
                            const aasPlane_t *plane1, const aasPlane_t *plane2, float *start1, float *end1,
                            float *start2, float *end2, float bestDist);

// -- pair tests and passes -----------------------------------------------------------
int AAS_ReachSwim(int area1, int area2);
int AAS_ReachWalk(int area1, int area2);
int AAS_ReachLedge(int area1, int area2);
int AAS_ReachLadder(int area1, int area2);
void AAS_ReachLedgeDrops(int areaNum);
// The furthest apart on x or y two areas' boxes can be for a running jump or fall, and for a rocket jump.
float AAS_LongestJump();
float AAS_LongestWeaponJump();
constexpr float AAS_LONGEST_GRAPPLE = 2000;
int AAS_ReachJump(int area1, int area2);
// Where each area's jumps can start and end, for the computation's jump tests, from its start to its
// end; without them (a full scan) a jump test searches every pair of ground edges.
void AAS_PrepareJumpBounds();
void AAS_ReleaseJumpBounds();
// The box on x and y of the area's ground as the jump test sees it: 1, 0 without ground, -1 where the
// ground has no bound.
int AAS_JumpGroundBox(int area, float *lo, float *hi);
// How far across from the area's ground a jump or a fall may land on any ground of the map; infinite
// where that has no bound.
float AAS_JumpAcross(int area);
// False when the jump test from area1 to area2 surely makes no link.
bool AAS_JumpMayLink(int area1, int area2);
// Where the jump test would jump from area1 to area2 (start, end, speed, travel type) before it looks
// for floor between and tries the jump out; 0 for none. Bounded as in a computation, or over every pair
// of ground edges.
int AAS_JumpTakeOffForTests(int area1, int area2, int bounded, float *start, float *end, float *speed, int *type);
int AAS_ReachWeaponJump(int area1, int area2);
int AAS_ReachGrapple(int area1, int area2);
// The passes over the map's entities after the area pairs, one entity at a time (any entity: the
// others are passed over); 0 when the link heap ran out, which ends a pass.
int AAS_ReachJumpPad(int ent);
int AAS_ReachTeleporter(int ent);
int AAS_ReachElevator(int ent);
int AAS_ReachFuncBob(int ent);
int AAS_JumpPadThrow(int ent, float *areaStart, float *absMins, float *absMaxs, float *velocity);
int AAS_JumpPadAreaReaching(const float *origin, const float *mins, const float *maxs);
aasReachLink_t *AAS_EdgeLinksToPolygon(const float (*corners)[3], const aasPlane_t *plane, int towards);

// -- optimiser -----------------------------------------------------------------------
void AAS_CompactAreaData();

// -- area world lookups shared by the link code -------------------------------------
// Face and edge entries carry their side in the sign.
inline const aasFace_t &AAS_Face(int entry) { return aasWorld.faces[entry < 0 ? -entry : entry]; }
inline const float *AAS_EdgeVertex(int entry, int which) {
    const aasEdge_t &e = aasWorld.edges[entry < 0 ? -entry : entry];
    return aasWorld.vertexes[e.v[which]];
}
inline int AAS_FaceEntry(const aasArea_t &a, int i) { return aasWorld.faceIndex[a.firstFace + i]; }
inline int AAS_EdgeEntry(const aasFace_t &f, int i) { return aasWorld.edgeIndex[f.firstEdge + i]; }
// visit(f1, e1, f2, e2) for every edge entry e1 of a ground face f1 of a and every e2 of a ground face f2 of b.
template <class Visit> void AAS_ForGroundEdgePairs(const aasArea_t &a, const aasArea_t &b, Visit visit) {
    for (int i = 0; i < a.numFaces; i++) {
        const aasFace_t &f1 = AAS_Face(AAS_FaceEntry(a, i));
        if (!(f1.faceFlags & FF_GROUND))
            continue;
        for (int j = 0; j < b.numFaces; j++) {
            const aasFace_t &f2 = AAS_Face(AAS_FaceEntry(b, j));
            if (!(f2.faceFlags & FF_GROUND))
                continue;
            for (int k = 0; k < f1.numEdges; k++)
                for (int l = 0; l < f2.numEdges; l++)
                    visit(f1, AAS_EdgeEntry(f1, k), f2, AAS_EdgeEntry(f2, l));
        }
    }
}
// On x and y (and z with all three) the two boxes lie within the margin of each other.
inline bool AAS_BoxesNear(const aasArea_t &a, const aasArea_t &b, float margin, int axes) {
    for (int i = 0; i < axes; i++)
        if (a.mins[i] > b.maxs[i] + margin || a.maxs[i] < b.mins[i] - margin)
            return false;
    return true;
}
inline int AAS_Flags(int area) { return aasWorld.areaSettings[area].areaFlags; }
inline int AAS_Contents(int area) { return aasWorld.areaSettings[area].contents; }

// -- small vector helpers shared by the movement and link code ---------------------
inline float V3_Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void V3_Copy(const float *a, float *out) { out[0] = a[0], out[1] = a[1], out[2] = a[2]; }
inline void V3_Set(float *out, float x, float y, float z) { out[0] = x, out[1] = y, out[2] = z; }
inline void V3_Sub(const float *a, const float *b, float *out) {
    out[0] = a[0] - b[0], out[1] = a[1] - b[1], out[2] = a[2] - b[2];
}
inline void V3_Add(const float *a, const float *b, float *out) {
    out[0] = a[0] + b[0], out[1] = a[1] + b[1], out[2] = a[2] + b[2];
}
// out = a + s * b
inline void V3_MA(const float *a, float s, const float *b, float *out) {
    out[0] = a[0] + s * b[0], out[1] = a[1] + s * b[1], out[2] = a[2] + s * b[2];
}
inline void V3_Scale(const float *a, float s, float *out) { out[0] = a[0] * s, out[1] = a[1] * s, out[2] = a[2] * s; }
inline void V3_Cross(const float *a, const float *b, float *out) {
    const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x, out[1] = y, out[2] = z;
}
// Truncation of a value that comes from map keys: out-of-range and NaN values
// would make the conversion undefined.
inline int AAS_TruncateToInt(float v) {
    if (!(v > -2147483520.0f))
        return v < 0 ? -2147483647 - 1 : 0;
    return v < 2147483520.0f ? (int)v : 2147483647;
}
// In the header so that the pair tests' inner loops inline them.
inline float V3_Length(const float *a) { return std::sqrt(V3_Dot(a, a)); }
inline float Vec3_Distance(const float *a, const float *b) {
    float d[3];
    V3_Sub(b, a, d);
    return V3_Length(d);
}
// Returns the former length; a zero vector stays zero.
float V3_Normalize(float *a);
