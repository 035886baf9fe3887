// Patch collision records: facets bounded by border and bevel planes, built once per patch.
#pragma once

#include "collision/cm_local.h"

constexpr int MAX_GRID_SIZE = 129;
constexpr int MAX_PATCH_PLANES = 2176;
constexpr int MAX_FACETS = 1024;
constexpr int MAX_FACET_BORDERS = 26; // 4 edges + 6 axial bevels + 16 edge bevels

struct facetPlane_t {
    float3_t normal;
    float dist;
    int32_t signBits;
};

struct patchFacet_t {
    int32_t surfacePlane;
    int32_t numBorders;
    int32_t borderPlanes[MAX_FACET_BORDERS];
    int32_t borderInward[MAX_FACET_BORDERS]; // 1: the plane faces into the facet and is negated to face out
};

// What a box sweep must reach for a facet to matter: on each axis, the facet's planes that face exactly
// along it (unbounded where it has none).
struct facetReach_t {
    float3_t mins, maxs;
};

struct patchCollision_t {
    float3_t bounds[2]; // refined grid points, grown by 1
    // Last trace that tested these facets: patches sharing the record are tested once per trace.
    int32_t traceStamp;
    int numPlanes;
    facetPlane_t *planes;
    int numFacets;
    patchFacet_t *facets;
    facetReach_t *reach;        // per facet
    facetReach_t reachAll;      // of all facets (inverted when there are none)
    const boxTree_t *facetTree; // over the reaches, for patches with many facets (else none)
};

// The refined grid of the last patch built (tests look at it).
struct patchGrid_t {
    int width, height;
    int wrapWidth, wrapHeight;
    float3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE]; // [column][row]
};
extern patchGrid_t cmLastGrid;

// Work of building one map's patches, counted by CM_GeneratePatchFacets and
// refused past its bounds. Either takes a client about a second to reach; the
// largest real maps load whole in a fiftieth of that.
constexpr int64_t MAX_MAP_PATCH_CELLS = 1 << 17;       // cells of the refined grids
constexpr int64_t MAX_MAP_PATCH_PLANE_TESTS = 1 << 25; // table planes tried by the plane finders
struct patchWork_t {
    int64_t cells;
    int64_t planeTests;
};
extern patchWork_t cmPatchWork; // reset by CMod_LoadPatches
// Tests and benchmarks: the triangle plane finder searches the whole table; every patch builds its own record.
extern bool cm_planeIndexOff, cm_patchSharingOff;

// Debug selection: the patch and facet last hit.
extern const patchCollision_t *cmDebugPatch;
extern const patchFacet_t *cmDebugFacet;
