// The area world: the map's open space as convex areas under an axial-or-not
// plane tree, read from and written to the area file, and the geometric
// queries over it. Every index read from a file is checked once at load, so
// the queries trust the arrays.
#pragma once

#include "botlib/bl_local.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// -- area file records (little-endian on disk, laid out as in memory) -----------
struct aasBBox_t {
    int32_t presenceType;
    int32_t flags;
    float mins[3], maxs[3];
};
struct aasPlane_t {
    float normal[3];
    float dist;
    int32_t type;
};
struct aasEdge_t {
    int32_t v[2];
};
struct aasFace_t {
    int32_t planeNum;
    int32_t faceFlags;
    int32_t numEdges;
    int32_t firstEdge;
    int32_t frontArea;
    int32_t backArea;
};
struct aasArea_t {
    int32_t areaNum;
    int32_t numFaces;
    int32_t firstFace;
    float mins[3], maxs[3];
    float center[3];
};
struct aasAreaSettings_t {
    int32_t contents;
    int32_t areaFlags;
    int32_t presenceType;
    int32_t cluster;
    int32_t clusterAreaNum;
    int32_t numReachableAreas;
    int32_t firstReachableArea;
};
struct aasReach_t {
    int32_t areaNum;
    int32_t faceNum;
    int32_t edgeNum;
    float start[3];
    float end[3];
    int32_t travelType;
    uint16_t travelTime;
    uint16_t padding;
};
struct aasNode_t {
    int32_t planeNum;
    int32_t children[2]; // front, back: > 0 node, < 0 negated area, 0 solid
};
struct aasPortal_t {
    int32_t areaNum;
    int32_t frontCluster;
    int32_t backCluster;
    int32_t clusterAreaNum[2];
};
struct aasCluster_t {
    int32_t numAreas;
    int32_t numReachabilityAreas;
    int32_t numPortals;
    int32_t firstPortal;
};
static_assert(sizeof(aasBBox_t) == 32 && sizeof(aasPlane_t) == 20 && sizeof(aasEdge_t) == 8);
static_assert(sizeof(aasFace_t) == 24 && sizeof(aasArea_t) == 48 && sizeof(aasAreaSettings_t) == 28);
static_assert(sizeof(aasReach_t) == 44 && offsetof(aasReach_t, travelTime) == 40);
static_assert(sizeof(aasNode_t) == 12 && sizeof(aasPortal_t) == 20 && sizeof(aasCluster_t) == 16);
static_assert(offsetof(aasArea_t, center) == 36 && offsetof(aasFace_t, backArea) == 20);

constexpr int32_t AAS_FILE_IDENT = ('S' << 24) + ('A' << 16) + ('A' << 8) + 'E'; // "EAAS"
constexpr int AAS_FILE_VERSION_OLD = 4;
constexpr int AAS_FILE_VERSION = 5;
constexpr int AAS_LUMPS = 14;
constexpr int AAS_HEADER_SIZE = 124;
// Area files in circulation scramble their version-5 headers with this step.
constexpr int AAS_HEADER_SCRAMBLE = 119;

enum aasLump_t {
    AASLUMP_BBOXES,
    AASLUMP_VERTEXES,
    AASLUMP_PLANES,
    AASLUMP_EDGES,
    AASLUMP_EDGEINDEX,
    AASLUMP_FACES,
    AASLUMP_FACEINDEX,
    AASLUMP_AREAS,
    AASLUMP_AREASETTINGS,
    AASLUMP_REACHABILITY,
    AASLUMP_NODES,
    AASLUMP_PORTALS,
    AASLUMP_PORTALINDEX,
    AASLUMP_CLUSTERS
};
constexpr int aasLumpElementSize[AAS_LUMPS] = {32, 12, 20, 8, 4, 24, 4, 48, 28, 44, 12, 20, 4, 16};

struct aasLumpEntry_t {
    int32_t offset;
    int32_t length;
};
struct aasFileHeader_t {
    int32_t ident;
    int32_t version;
    int32_t checksum;
    aasLumpEntry_t lumps[AAS_LUMPS];
};
static_assert(sizeof(aasFileHeader_t) == AAS_HEADER_SIZE);

// Undoes itself: the same call scrambles and unscrambles.
void AAS_ScrambleHeader(uint8_t *header);

// -- contents, flags, presence ---------------------------------------------------
constexpr int AC_WATER = 0x1, AC_LAVA = 0x2, AC_SLIME = 0x4, AC_CLUSTER_PORTAL = 0x8, AC_ROUTE_PORTAL = 0x20,
              AC_TELEPORTER = 0x40, AC_JUMP_PAD = 0x80, AC_DO_NOT_ENTER = 0x100, AC_VIEW_PORTAL = 0x200,
              AC_NOT_TEAM1 = 0x800, AC_NOT_TEAM2 = 0x1000;
constexpr int AF_GROUNDED = 0x1, AF_LADDER = 0x2, AF_LIQUID = 0x4, AF_DISABLED = 0x8, AF_BRIDGE = 0x10,
              AF_WEAPON_JUMP = 0x2000;
constexpr int FF_SOLID = 0x1, FF_LADDER = 0x2, FF_GROUND = 0x4;
constexpr int PT_NONE = 1, PT_NORMAL = 2, PT_CROUCH = 4;

// A segment of a line or box walk through the tree, waiting on the walk's stack.
struct aasTraceSegment_t {
    float start[3], end[3];
    int planeNum, nodeNum;
};

// -- links of entities into areas ------------------------------------------------
struct aasLink_t {
    int32_t entNum;
    int32_t areaNum;
    aasLink_t *nextEnt, *prevEnt;   // in the area's entity list
    aasLink_t *nextArea, *prevArea; // in the entity's area list
};

struct aasTraceResult_t {
    int32_t startSolid;
    float fraction;
    float endPos[3];
    int32_t ent;
    int32_t lastArea;
    int32_t area;
    int32_t planeNum;
};

struct aasAreaSummary_t {
    int32_t contents;
    int32_t flags;
    int32_t presenceType;
    int32_t cluster;
    float mins[3], maxs[3], center[3];
};
static_assert(sizeof(aasAreaSummary_t) == 52);

// -- the world -------------------------------------------------------------------
// The loaded area world. Owner bl_aas_file.cpp (load, checks, completion, release); the lumps are
// read from the area file or rebuilt by bl_aas_optimize.cpp and bl_aas_reach.cpp; the link heap and
// the entity lists are bl_aas_sample.cpp's. Counts are entries, not bytes.
struct aasWorld_t {
    // -- state --
    int loaded;      // the lumps hold a checked world (AAS_LoadAreaFile)
    int initialised; // routing is set up and queries may run (AAS_CompleteInit, once links are done)
    int saveFile;    // the links were computed here: write the file once they are complete
    int mapChecksum; // sv_mapChecksum when loaded; the file's checksum must equal it
    float time;      // the library frame's time in seconds (AAS_BeginFrame)
    int frameCount;  // library frames since the load
    char fileName[64]; // game path of the area file ("maps/NAME.aas"), "" when none was read
    char mapName[64];  // the map the world belongs to

    // -- the lumps --
    int numBBoxes;
    aasBBox_t *bboxes;     // presence types' boxes
    int numVertexes;
    float (*vertexes)[3];  // face corners
    int numPlanes;
    aasPlane_t *planes;    // faces' and nodes' planes; planeNum ^ 1 is the reversed plane
    int numEdges;
    aasEdge_t *edges;      // pairs of vertex numbers
    int edgeIndexSize;
    int32_t *edgeIndex;    // faces' edges, negative for a reversed edge
    int numFaces;
    aasFace_t *faces;      // between two areas, or an area and solid
    int faceIndexSize;
    int32_t *faceIndex;    // areas' faces, negative when the area is behind the face
    int numAreas;
    aasArea_t *areas;      // convex areas with their faces and bounds
    int numAreaSettings;
    aasAreaSettings_t *areaSettings; // per area: contents, flags, presence, cluster, its run of links
    int reachabilitySize;
    aasReach_t *reachability; // the links between areas, each area's in one run
    int numNodes;
    aasNode_t *nodes;      // the area tree: a plane and two children, negative for an area, 0 for solid
    int numPortals;
    aasPortal_t *portals;  // areas that join two clusters
    int portalIndexSize;
    int32_t *portalIndex;  // clusters' portals
    int numClusters;
    aasCluster_t *clusters; // groups of areas routed inside, joined by portals

    // -- tree walks: a walk holds at most one waiting part per level, so depth + 1 entries suffice --
    int treeDepth;                   // nodes on the longest path from the root, measured at load
    int walkStackSize;               // entries in each of the two stacks
    aasTraceSegment_t *segmentStack; // line and box traces
    int32_t *nodeStack;              // entity links

    // -- entities linked into areas (bl_aas_sample.cpp) --
    aasLink_t *linkHeap;           // every link record, allocated once at load
    int linkHeapSize;              // records in linkHeap
    aasLink_t *freeLinks;          // chain of the unused records
    int numFreeLinks;              // records on that chain
    aasLink_t **areaEntityLists;   // per area, the first link of an entity in it
    int maxEntities;               // the "maxentities" library variable when loaded
};
extern aasWorld_t aasWorld;

// The area on the other side of a face from `areaNum`.
inline int AAS_OtherArea(const aasFace_t &face, int areaNum) {
    return face.frontArea == areaNum ? face.backArea : face.frontArea;
}

// -- debug lines -------------------------------------------------------------------
// Kept lines: the first free of 1024 slots, none once all are visible; permanent ones are not kept.
void AAS_DrawDebugLine(const float *start, const float *end, int colour);
void AAS_DrawPermanentLine(const float *start, const float *end, int colour);
int AAS_DebugLinesCreated();
void AAS_ForgetDebugLines();

// -- alternative route goals ---------------------------------------------------------
constexpr int MIDRANGE_ALL = 1, MIDRANGE_CLUSTER_PORTALS = 2, MIDRANGE_VIEW_PORTALS = 4;
struct aasMidrangeGoal_t {
    float origin[3];
    int32_t areaNum;
    uint16_t startTime, goalTime, extraTime;
    uint16_t padding;
};
static_assert(sizeof(aasMidrangeGoal_t) == 24 && offsetof(aasMidrangeGoal_t, extraTime) == 20);
void AAS_SetupMidrangeAreas();
void AAS_ReleaseMidrangeAreas();
int AAS_MidrangeGoalAreas(const float *startOrigin, int startArea, int goalArea, int travelFlags,
                          void *goals, int maxGoals, int kinds);

// -- file ------------------------------------------------------------------------
int AAS_ReadAreaFile(const char *path);
int AAS_StoreAreaFile(const char *path);
void AAS_FreeWorldArrays();
// 0 when every cross index of the loaded arrays is in range and the nodes form a
// tree (its depth measured and the walk stacks sized for it); otherwise prints
// why and returns BOTLIB_ERR_AREA_FILE_LUMP.
int AAS_CheckWorld();
int AAS_WorldReady();
int AAS_WorldLoaded();
float AAS_CurrentTime();
void AAS_FatalPrint(const char *fmt, ...) VT_PRINTF(1, 2);
void AAS_CompleteInit(float time);
// The map's completion steps: reachability links over frames, then clusters.
void AAS_BeginReachability();
int AAS_ReachabilityStep(float time);
// Finds portal areas and floods the clusters when the file has none or a force
// variable asks; a clustering that cannot finish leaves the world as loaded.
void AAS_BuildClusters();
// Lowers the cluster, portal and portal index limit (0 restores it).
void AAS_SetClusterLimitForTests(int limit);
// Lets tests and the generator check loaded data without a full map load.
void *AAS_LumpArray(int lump, int *count);

// -- sampling, tracing, linking --------------------------------------------------
void AAS_PresenceTypeBoundingBox(int presenceType, float *mins, float *maxs);
int AAS_PointAreaNum(const float *point);
int AAS_PresenceAtPoint(const float *point);
int AAS_AreaCluster(int areaNum);
int AAS_AreaPresenceType(int areaNum);
int AAS_TraceAreas(const float *start, const float *end, int *areas, float (*points)[3], int maxAreas);
aasTraceResult_t AAS_TraceBoundingBox(const float *start, const float *end, int presenceType, int passEnt);
int AAS_FaceContainsPoint(int faceNum, const float *point, float epsilon);
// The face of the trace's last area, on the plane it stopped at, holding its end; none from solid.
const aasFace_t *AAS_FaceAtTraceEnd(const aasTraceResult_t *trace);
void AAS_ProjectOntoLine(const float *point, const float *lineStart, const float *lineEnd, float *result);
const aasPlane_t *AAS_PlaneByNumber(int planeNum);
aasLink_t *AAS_LinkEntity(const float *absMins, const float *absMaxs, int entNum);
aasLink_t *AAS_LinkEntityPresenceBox(const float *absMins, const float *absMaxs, int entNum, int presenceType);
void AAS_ReleaseAreaLinks(aasLink_t *areas);
int AAS_AreasInBox(const float *absMins, const float *absMaxs, int *areas, int maxAreas);
int AAS_AreaInfo(int areaNum, aasAreaSummary_t *info);
void AAS_SetupLinkHeap();
void AAS_ReleaseLinkHeap();
aasLink_t *AAS_TakeLink();
void AAS_SetupAreaEntityLists();
void AAS_ReleaseAreaEntityLists();

// -- map entities and tracked entities -------------------------------------------
constexpr int AAS_MAX_MAP_ENTITIES = 2048;
constexpr int WORLD_ENTITY_NUMBER = 1022;

struct aasTrackedEntity_t {
    int32_t valid;
    int32_t type;
    int32_t flags;
    float updateTime;
    float updateInterval;
    int32_t number;
    float origin[3];
    float angles[3];
    float oldOrigin[3];
    float previousOrigin[3];
    float mins[3], maxs[3];
    int32_t groundEntity, solid, modelIndex, modelIndex2, frame, event, eventParm, powerups, weapon, legsAnim,
        torsoAnim;
};
static_assert(sizeof(aasTrackedEntity_t) == 140 && offsetof(aasTrackedEntity_t, mins) == 72 &&
              offsetof(aasTrackedEntity_t, groundEntity) == 96);

struct aasTrackedEntityRecord_t {
    aasTrackedEntity_t i;
    aasLink_t *areas;
    void *leaves; // always none: no leaf links are kept
};

int AAS_LoadMapEntities();
void AAS_DropMapEntities();
int AAS_NextMapEntity(int ent);
int AAS_MapEntityKeyString(int ent, const char *key, char *value, int size);
int AAS_MapEntityKeyVector(int ent, const char *key, float *v);
int AAS_MapEntityKeyFloat(int ent, const char *key, float *value);
int AAS_MapEntityKeyInt(int ent, const char *key, int *value);

botTraceResult_t AAS_BoxTrace(const float *start, const float *mins, const float *maxs, const float *end,
                              int passEnt, int contentMask);
int AAS_ContentsAtPoint(const float *point);
int AAS_EntityBoxTrace(int entNum, const float *start, const float *mins, const float *maxs, const float *end,
                       int contentMask, botTraceResult_t *trace);
void AAS_BrushModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin);
// The library keeps no leaf links: a record's leaf reference is always none, and unlinking it does nothing.
void AAS_UnlinkFromLeaves(void *leaves);

// Takes the table of maxentities records at set-up; none on failure.
int AAS_PrepareEntities(int maxEntities);
void AAS_ReleaseEntities();
void AAS_EntityInfo(int entNum, aasTrackedEntity_t *info);
int AAS_EntityModelindex(int entNum);
int AAS_EntityType(int entNum);
int AAS_EntityModelNum(int entNum);
int AAS_MoverOriginByModel(int model, float *origin);
int AAS_NextValidEntity(int entNum);
void AAS_ClearEntityLinks();
void AAS_MarkEntitiesInvalid();
void AAS_UnlinkStaleEntities();

// -- routing ---------------------------------------------------------------------
// The travel types, each with the travel flag a link of its type needs (the routing's table of flags per
// type is built from this list; every other type number has TF_INVALID). Types 15 to 17 are never made
// by the link computation.
#define AAS_TRAVEL_TYPES(X)                                \
    X(TT_WALK, 2, TF_WALK, 0x2)                            \
    X(TT_CROUCH, 3, TF_CROUCH, 0x4)                        \
    X(TT_BARRIER_JUMP, 4, TF_BARRIER_JUMP, 0x8)            \
    X(TT_JUMP, 5, TF_JUMP, 0x10)                           \
    X(TT_LADDER, 6, TF_LADDER, 0x20)                       \
    X(TT_WALK_OFF_LEDGE, 7, TF_WALK_OFF_LEDGE, 0x80)       \
    X(TT_SWIM, 8, TF_SWIM, 0x100)                          \
    X(TT_WATER_JUMP, 9, TF_WATER_JUMP, 0x200)              \
    X(TT_TELEPORT, 10, TF_TELEPORT, 0x400)                 \
    X(TT_ELEVATOR, 11, TF_ELEVATOR, 0x800)                 \
    X(TT_ROCKET_JUMP, 12, TF_ROCKET_JUMP, 0x1000)          \
    X(TT_BFG_JUMP, 13, TF_BFG_JUMP, 0x2000)                \
    X(TT_GRAPPLE, 14, TF_GRAPPLE, 0x4000)                  \
    X(TT_DOUBLE_JUMP, 15, TF_DOUBLE_JUMP, 0x8000)          \
    X(TT_RAMP_JUMP, 16, TF_RAMP_JUMP, 0x10000)             \
    X(TT_STRAFE_JUMP, 17, TF_STRAFE_JUMP, 0x20000)         \
    X(TT_JUMP_PAD, 18, TF_JUMP_PAD, 0x40000)               \
    X(TT_FUNC_BOB, 19, TF_FUNC_BOB, 0x1000000)
#define AAS_TRAVEL_TYPE_CONSTANTS(type, number, flag, bit) constexpr int type = number, flag = bit;
AAS_TRAVEL_TYPES(AAS_TRAVEL_TYPE_CONSTANTS)
#undef AAS_TRAVEL_TYPE_CONSTANTS
// A link's travelType word: the type in the low bits, team bans above them.
constexpr int TT_TYPE_MASK = 0x00FFFFFF, TT_NOT_TEAM1 = 0x01000000, TT_NOT_TEAM2 = 0x02000000;
constexpr int TF_INVALID = 0x1, TF_NOT_TEAM1 = 0x8000000, TF_NOT_TEAM2 = 0x10000000,
              TF_WATER = 0x100000, TF_SLIME = 0x200000, TF_LAVA = 0x400000, TF_AIR = 0x80000,
              TF_DO_NOT_ENTER = 0x800000, TF_BRIDGE = 0x4000000;
constexpr int ROUTE_CACHE_LIMIT = 12582912;
constexpr int AAS_MAX_REVERSE_LINKS = 128;
constexpr int AAS_MAX_PASS_AREAS = 32; // areas kept per reachability path

// Settings tests of an area number the caller has range-checked.
int AAS_AreaCrouchOnly(int areaNum);
int AAS_AreaIsLiquid(int areaNum);
int AAS_AreaIsJumpPad(int areaNum);
int AAS_AreaIsDoNotEnter(int areaNum);
int AAS_TravelFlagOfType(int travelType);
int AAS_AreaContentsTravelFlagsOf(int areaNum);
uint16_t AAS_InAreaTravelTime(int areaNum, const float *start, const float *end);
// Builds the routing tables from the loaded world; on inconsistent cluster data
// it prints why and leaves routing off (every query answers no route).
void AAS_SetupRouting();
void AAS_ReleaseRouting();
int AAS_GoalAreaRoute(int areaNum, const float *origin, int goalAreaNum, int travelFlags, int *travelTime,
                      int *reachNum);
int AAS_AreaTravelTimeToGoalArea(int areaNum, const float *origin, int goalAreaNum, int travelFlags);
int AAS_EnableRoutingArea(int areaNum, int enable);
int AAS_AreaReachability(int areaNum);
int AAS_NextAreaReachability(int areaNum, int reachNum);
void AAS_ReachabilityByNumber(int reachNum, aasReach_t *reach);
void AAS_RouteStats();
void AAS_StoreRouteCache();

constexpr int ROUTESTOP_NO_ROUTE = 1, ROUTESTOP_TRAVEL_FLAG = 2, ROUTESTOP_ENTER_CONTENTS = 4,
              ROUTESTOP_ENTER_AREA = 8;
struct aasRouteForecast_t {
    float endPos[3];
    int32_t endArea;
    int32_t stopEvent;
    int32_t endContents;
    int32_t endTravelFlags;
    int32_t numAreas; // not written by the forecast
    int32_t time;
};
static_assert(sizeof(aasRouteForecast_t) == 36 && offsetof(aasRouteForecast_t, time) == 32);
int AAS_ForecastRoute(aasRouteForecast_t *f, int areaNum, const float *origin, int goalAreaNum, int travelFlags,
                      int maxAreas, int maxTime, int stopEvent, int stopContents, int stopTravelFlags,
                      int stopAreaNum);
int AAS_NextReachabilityOfModel(int reachNum, int model);
int AAS_ReachabilityAreaOrdinal(const float *point);
// Total bytes of the caches in the time order, and the eviction bound (tests lower it).
int AAS_RouteCacheBytes();
void AAS_SetRouteCacheLimitForTests(int bytes);
// Areas a frame's route floods may take before its queries answer from the caches only (0: the default).
void AAS_SetRouteFrameFloodAreasForTests(int areas);
// Areas the area floods took from their queues since routing was set up.
int64_t AAS_RouteFloodPops();
// The first-queued order the next area flood starts counting at, as after many floods (tests).
void AAS_SetRouteFloodOrderForTests(uint32_t order);
