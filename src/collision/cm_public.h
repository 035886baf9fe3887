// Services of the collision model: map loading, traces, contents, leafs, areas and visibility.
#pragma once

#include <cstddef>

#include "vt_types.h"

typedef int clipHandle_t;

constexpr int CM_CAPSULE_HANDLE = 254;
constexpr int CM_BOX_HANDLE = 255;
constexpr int MAX_SUBMODELS = 256;
// The snapshot's area mask holds this many areas; bigger maps are refused.
constexpr int CM_MAX_AREAS = 256;
constexpr int CM_AREA_MASK_BYTES = CM_MAX_AREAS / 8;

// The contents bit the collision model gives its own meaning: the temporary box and capsule hits.
constexpr int CONTENTS_TEMP_BODY = 0x2000000;

// Result of a sweep; game and client-game modules read this layout in their own memory.
//
//   0 allInSolid   4 startInSolid   8 fraction   12 endPoint[3]
//  24 hitPlane (normal 24, dist 36, type 40, signbits 41, pad 42)
//  44 surfaceFlags 48 contents      52 hitEntity (filled by the server)
struct traceResult_t {
    int32_t allInSolid;
    int32_t startInSolid;
    float fraction;
    float3_t endPoint;
    planeEq_t hitPlane;
    int32_t surfaceFlags;
    int32_t contents;
    int32_t hitEntity;
};
static_assert(sizeof(traceResult_t) == 56);
static_assert(offsetof(traceResult_t, fraction) == 8);
static_assert(offsetof(traceResult_t, endPoint) == 12);
static_assert(offsetof(traceResult_t, hitPlane) == 24);
static_assert(offsetof(traceResult_t, surfaceFlags) == 44);
static_assert(offsetof(traceResult_t, contents) == 48);
static_assert(offsetof(traceResult_t, hitEntity) == 52);

// -- frame report counters (cleared by the frame's trace report) --
extern int statTraces, statBrushTraces, statPatchTraces, statPointLookups;

// -- map --
void CM_LoadMap(const char *name, int clientLoad, int *checksum);
void CM_UnloadMap();
clipHandle_t CM_InlineModel(int index);
int CM_InlineModelCount();
int CM_ClusterCount();
const char *CM_EntityText();
void CM_ModelExtent(clipHandle_t model, float3_t mins, float3_t maxs);
clipHandle_t CM_BoxModel(const float3_t mins, const float3_t maxs, int capsule);
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);

// -- brushes as loaded (read by the client's brush visualisation); numbers are range-tested --
int CM_BrushCount();
int CM_BrushContents(int brush);     // 0 for a number out of range
int CM_BrushSideCount(int brush);    // 0 for a number out of range
const planeEq_t *CM_BrushSidePlane(int brush, int side); // null out of range
int CM_BrushSideSurfaceFlags(int brush, int side);
// The brush numbers of an inline model's leaf: the count, with the list in *brushes (0 and null for a
// number out of range).
int CM_InlineModelBrushes(int model, const int32_t **brushes);

// -- leafs, contents, areas, visibility --
int CM_LeafAtPoint(const float3_t p);
int CM_LeavesInBox(const float3_t mins, const float3_t maxs, int *list, int listSize, int *lastLeaf);
int CM_ContentsAtPoint(const float3_t p, clipHandle_t model);
int CM_ContentsInModel(const float3_t p, clipHandle_t model, const float3_t origin, const float3_t angles);
const uint8_t *CM_ClusterVis(int cluster);
void CM_AdjustAreaPortalState(int area1, int area2, int open);
int CM_AreasLinked(int area1, int area2);
int CM_WriteAreaMask(uint8_t *buffer, int area);

// -- traces (mins and maxs may be null) --
void CM_TraceBox(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                 const float3_t maxs, clipHandle_t model, int contentMask, int capsule);
void CM_TraceBoxInModel(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                        const float3_t maxs, clipHandle_t model, int contentMask, const float3_t origin,
                        const float3_t angles, int capsule);

// -- patch debug view (renderer import) --
typedef void (*cmDebugDrawFn_t)(int color, int numPoints, float *points);
void CM_DebugDraw(cmDebugDrawFn_t draw);
// What the debug view asks of the server above: every bot debug polygon, drawn
// unless r_debugSurface is 1. The collision model's table, which the engine
// shell fills at start-up; null draws none.
struct cmHooks_t {
    void (*botDebugPolygons)(cmDebugDrawFn_t draw);
};
extern cmHooks_t cmHooks;
