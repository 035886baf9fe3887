// Collision model internals: the loaded map record, the trace job and small vector helpers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "collision/cm_public.h"
#include "common/com_math.h"
#include "common/common.h"

// -- BSP file layout (version 46) ----------------------------------------------
constexpr int BSP_VERSION = 46;
constexpr int BSP_HEADER_BYTES = 144;
constexpr int BSP_LUMP_COUNT = 17;

enum : int {
    LUMP_ENTITY_TEXT = 0,
    LUMP_SHADER = 1,
    LUMP_PLANE = 2,
    LUMP_NODE = 3,
    LUMP_LEAF = 4,
    LUMP_LEAF_SURFACE = 5,
    LUMP_LEAF_BRUSH = 6,
    LUMP_MODEL = 7,
    LUMP_BRUSH = 8,
    LUMP_BRUSH_SIDE = 9,
    LUMP_VERTEX = 10,
    LUMP_SURFACE = 13,
    LUMP_VISIBILITY = 16,
};

struct bspLump_t {
    int32_t offset, length;
};
struct bspHeader_t {
    int32_t ident;
    int32_t version;
    bspLump_t lumps[BSP_LUMP_COUNT];
};
static_assert(sizeof(bspHeader_t) == BSP_HEADER_BYTES);

struct bspShader_t {
    char name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};
static_assert(sizeof(bspShader_t) == 72);
struct bspPlane_t {
    float normal[3];
    float dist;
};
static_assert(sizeof(bspPlane_t) == 16);
struct bspNode_t {
    int32_t planeNum;
    int32_t children[2];
    int32_t bounds[6];
};
static_assert(sizeof(bspNode_t) == 36);
struct bspLeaf_t {
    int32_t cluster, area;
    int32_t bounds[6];
    int32_t firstLeafSurface, numLeafSurfaces;
    int32_t firstLeafBrush, numLeafBrushes;
};
static_assert(sizeof(bspLeaf_t) == 48);
struct bspModel_t {
    float mins[3], maxs[3];
    int32_t firstSurface, numSurfaces;
    int32_t firstBrush, numBrushes;
};
static_assert(sizeof(bspModel_t) == 40);
struct bspBrush_t {
    int32_t firstSide, numSides, shaderNum;
};
static_assert(sizeof(bspBrush_t) == 12);
struct bspBrushSide_t {
    int32_t planeNum, shaderNum;
};
static_assert(sizeof(bspBrushSide_t) == 8);
constexpr int BSP_VERTEX_BYTES = 44;
constexpr int BSP_SURFACE_BYTES = 104;
constexpr int BSP_SURFACE_PATCH = 2;

// -- in-memory records (all in the hunk) ------------------------------------------
typedef bspShader_t clipShader_t;

struct clipNode_t {
    planeEq_t *plane;
    int32_t children[2]; // >= 0 node, < 0 leaf -1-c
    planeEq_t split;     // a copy of *plane beside the children: the walks read no other record per node
};

struct boxTree_t;

// Every walk reads the leafs it reaches: their trees are kept aside (CM_LeafTrees), so that a leaf stays small.
struct clipLeaf_t {
    int32_t cluster, area;
    int32_t firstLeafBrush, numLeafBrushes;
    int32_t firstLeafSurface, numLeafSurfaces;
};
static_assert(sizeof(clipLeaf_t) == 24);

// Trees over a leaf's brush and surface boxes, for lists of LEAF_TREE_MIN entries or more (else none: the
// loops test each).
struct leafTrees_t {
    const boxTree_t *brushes, *surfaces;
};
constexpr int LEAF_TREE_MIN = 16;

struct clipModel_t {
    float3_t mins, maxs;
    clipLeaf_t leaf; // submodels: their own brush and surface lists
    leafTrees_t trees;
};

struct clipBrushSide_t {
    planeEq_t *plane;
    int32_t surfaceFlags;
    int32_t shaderNum;
};

struct clipBrush_t {
    int32_t shaderNum;
    int32_t contents;
    float3_t bounds[2];
    int32_t numSides;
    clipBrushSide_t *sides;
    const planeEq_t *sidePlanes; // copies of the sides' planes, in side order (cm.sidePlanes)
    int32_t traceStamp;          // last trace or box walk that looked at it
};

// What sweeping a brush finds, apart from applying it to the result: the leaf trees sweep the brushes
// nearest first and apply what they found in list order.
struct brushSweep_t {
    float enterFrac, leaveFrac;
    const planeEq_t *clipPlane;
    const clipBrushSide_t *leadSide;
    int32_t missed, startOut, getOut;
};

// One entry per leaf-brush entry (cm.leafBrushBoxes beside cm.leafBrushes): what the leaf loops test
// before they read the brush itself.
struct leafBrushBox_t {
    float3_t mins, maxs; // the brush's bounds
    int32_t contents;
    int32_t brush;
    int32_t axial; // 1 when the brush's first six sides are exactly the faces of these bounds
};

// Likewise per leaf-surface entry (cm.leafSurfaceBoxes): the patch's facet bounds and contents; a
// surface without a patch has contents 0, so that no mask takes it.
struct leafSurfaceBox_t {
    float3_t mins, maxs;
    int32_t contents;
    int32_t surface;
};
static_assert(sizeof(leafSurfaceBox_t) == 32);

struct patchCollision_t;

struct clipPatch_t {
    int32_t traceStamp;
    int32_t surfaceFlags;
    int32_t contents;
    patchCollision_t *collision;
};

struct clipArea_t {
    int32_t groupNum;   // connected group, renumbered by every flood
    int32_t floodStamp; // flood pass that last numbered it
};

// The one loaded collision map.
struct clipWorld_t {
    char name[64]; // empty when nothing is loaded (or only the client loaded it)

    // -- lumps --
    int numShaders;
    clipShader_t *shaders;
    int numBrushSides;
    clipBrushSide_t *brushSides; // +6 spare for the temporary box
    int numPlanes;
    planeEq_t *planes; // +12 spare
    int numNodes;
    clipNode_t *nodes;
    int numLeafs;
    clipLeaf_t *leafs; // +2 spare
    leafTrees_t *leafTrees; // per leaf
    int numLeafBrushes;
    int32_t *leafBrushes; // +1 spare, then the submodels' own lists
    int numLeafSurfaces;
    int32_t *leafSurfaces; // then the submodels' own lists
    int numModels;
    clipModel_t *models;
    int numBrushes;
    clipBrush_t *brushes; // +1 spare
    planeEq_t *sidePlanes;          // per brush side, a copy of its plane (+6 spare)
    leafBrushBox_t *leafBrushBoxes; // per leaf-brush entry, its brush's bounds (spare and submodel lists too)
    leafSurfaceBox_t *leafSurfaceBoxes; // per leaf-surface entry (submodel lists too)
    // scratch of the leaf trees' walks: a bit per entry of the largest, a sweep per entry of the largest
    // brush tree
    uint64_t *treeBits;
    brushSweep_t *treeSweeps;
    int64_t treeEntries; // entries the leaf trees hold: at most the leaf lists' entries

    // -- visibility --
    int numClusters;
    int rowBytes;
    uint8_t *visibility;
    int hasVisibility;

    int entityTextLength;
    char *entityText; // followed by a zero byte

    // -- areas --
    int numAreas;
    clipArea_t *areas;
    int32_t *portalRefs; // numAreas x numAreas open-portal counts, symmetric

    int numSurfaces;
    clipPatch_t **patches; // one per file surface; null unless a patch

    int floodStamp;
    int traceStamp;
    int checksum;
};

extern clipWorld_t cm;
extern clipModel_t tempModel;
extern clipBrush_t *tempBrush;
extern planeEq_t *tempPlanes;

extern cvarEntry_t *cm_noAreas;
extern cvarEntry_t *cm_noCurves;
extern cvarEntry_t *cm_playerCurveClip;

// Loads from a buffer already in memory (the file reader and the tests); the buffer is not kept.
void CM_LoadMapFromBuffer(const char *name, const void *data, int length, int clientLoad, int *checksum);

clipModel_t *CM_ClipHandleToModel(clipHandle_t handle);
void CM_FloodAreaConnections();

// -- trace job ----------------------------------------------------------------------
constexpr float TRACE_SURFACE_GAP_F = 0.125f;
constexpr double TRACE_SURFACE_GAP = 0.125;
constexpr float CAPSULE_GROW = 1.0f;
constexpr float TREE_WIDE_OFFSET = 2048.0f;
constexpr int POSITION_LEAF_LIMIT = 1024;
constexpr float BOUNDS_MARGIN = 0.25f;

struct traceCapsule_t {
    int32_t enabled;
    float radius;
    float halfHeight;
    float3_t centerOffset; // centre to the upper sphere's centre
};

struct traceJob_t {
    float3_t start, end; // moved to the centre of the symmetric box
    float3_t boxMins, boxMaxs;
    float3_t corners[8]; // corner s takes boxMaxs on axis i when bit i of s is set
    float3_t extents;
    float3_t sweepMins, sweepMaxs;
    float3_t modelOrigin;
    int mask;
    int pointTrace;
    traceResult_t result;
    traceCapsule_t capsule;
    // The segment of a box sweep for the reach tests (CM_SegmentReaches): start and the inverse of its
    // direction (+infinity on an axis it keeps to), and per axis how far a box is grown for an entry's
    // test [0] and a tree node's [1].
    double segStart[3], segInv[3];
    double segGrow[2][3];
};

// Where a box sweep's segment first meets mins..maxs grown per axis by segGrow[level]: the fraction, 0 from
// the start, or infinity when it never does. A sweep that reaches an axial brush's bounds, or a facet's,
// grown by its box, the surface gap and a slack only at a fraction f cannot start inside it, nor hit it
// below f. The slack (the surface gap, half a unit and a millionth of the coordinates, the box's own
// added here for an entry) covers the rounding of the sweeps' own distances and fractions. A tree node's
// bounds are grown by a unit and 8e-6 of their largest coordinate when built, and by the slack twice
// here, so that a node is reached no later than each entry below it. In double precision; a box or segment that
// is not a number is reached at 0.
[[gnu::always_inline]] inline double CM_SegmentReach(const traceJob_t *job, const float *mins, const float *maxs,
                                                     int level) {
    double tmin = 0, tmax = 1;
    for (int i = 0; i < 3; i++) {
        double grow = job->segGrow[level][i];
        if (!level)
            grow += 1e-6 * (fabs((double)mins[i]) + fabs((double)maxs[i]));
        // On an axis the segment does not move along, the inverse is +infinity: a side it lies beyond gives
        // an infinity that ends the test, one it lies on (0 times infinity) a NaN that no comparison takes.
        double t1 = ((double)mins[i] - grow - job->segStart[i]) * job->segInv[i];
        double t2 = ((double)maxs[i] + grow - job->segStart[i]) * job->segInv[i];
        if (job->segInv[i] < 0) {
            double swap = t1;
            t1 = t2;
            t2 = swap;
        }
        if (t1 > tmin)
            tmin = t1;
        if (t2 < tmax)
            tmax = t2;
    }
    return tmin > tmax ? INFINITY : tmin;
}
// Whether it meets the box no later than the job's fraction.
inline bool CM_SegmentReaches(const traceJob_t *job, const float *mins, const float *maxs, int level) {
    return !(CM_SegmentReach(job, mins, maxs, level) > (double)job->result.fraction);
}

// Tests and benchmarks: every brush whose bounds a sweep touches is swept, and every facet of a patch it
// reaches tested, through the plain loops over the lists, as before the reach tests and the trees.
extern bool cm_sweepShortcutsOff;

// -- box trees ----------------------------------------------------------------------------
// A small tree over a list of boxes (a leaf's brushes or patches, a patch's facets), built at load: a walk
// skips every entry under a node its test rejects and visits the rest in list order, so that results and
// their ties come out as from the plain loop over the list. A node's test must reject only entries that
// cannot change the result.
struct boxTreeNode_t {
    float3_t mins, maxs; // of every entry below, grown for rounding; an axis where one is not a number spans all
    int32_t contents;    // of the entries, or'ed
    int32_t first;       // inner node: the first of its two children, side by side; bucket: first of order[]
    uint16_t count;      // entries of a bucket; 0 for an inner node
    uint16_t axial;      // every entry below takes the reach test (axial brushes; facets)
};
static_assert(sizeof(boxTreeNode_t) == 36);

struct boxTree_t {
    int numEntries; // of the list: the walk's bits run to it
    int numNodes;
    boxTreeNode_t *nodes; // node 0 is the root
    int32_t *order;       // list indexes, bucket by bucket
};

struct boxTreeItem_t {
    float3_t mins, maxs;
    int32_t contents;
    int32_t axial;
};
// In the hunk, over count items standing for the list entries listIndexes names (none: 0 to count-1) of a
// list of listCount; returns null for no items. The depth stays below BOX_TREE_DEPTH for any count.
const boxTree_t *CM_BuildBoxTree(const boxTreeItem_t *items, int count, const int32_t *listIndexes, int listCount);
constexpr int BOX_TREE_BUCKET = 4;
constexpr int BOX_TREE_DEPTH = 56; // 20 levels of cost splits, then halving

// The entries a walk has marked, a bit each in bits (all clear before and after a walk), and the range of
// those marked.
struct boxTreeMarks_t {
    uint64_t *bits;
    int lo, hi;
};

[[gnu::always_inline]] inline void CM_MarkEntry(boxTreeMarks_t *m, int k) {
    m->bits[k >> 6] |= 1ull << (k & 63);
    m->lo = k < m->lo ? k : m->lo;
    m->hi = k > m->hi ? k : m->hi;
}

inline void CM_ClearMarks(boxTreeMarks_t *m) {
    for (int w = m->lo >> 6; w <= m->hi >> 6; w++)
        m->bits[w] = 0;
}

// Calls visit with each marked entry in list order until it returns false, and clears the marks; false
// when a visit stopped it.
template <typename Visit> bool CM_VisitMarks(boxTreeMarks_t *m, const Visit &visit) {
    if (m->hi < 0)
        return true;
    int last = m->hi >> 6;
    for (int w = m->lo >> 6; w <= last; w++) {
        uint64_t b = m->bits[w];
        m->bits[w] = 0;
        while (b) {
            int k = (w << 6) + __builtin_ctzll(b);
            b &= b - 1;
            if (!visit(k)) {
                for (int rest = w + 1; rest <= last; rest++)
                    m->bits[rest] = 0;
                return false;
            }
        }
    }
    return true;
}

// Marks the entries of the buckets `rejects` lets through in bits (a bit per entry, all clear before and
// after), then calls visit with each in list order until it returns false.
template <typename Rejects, typename Visit>
void CM_WalkBoxTree(const boxTree_t *t, uint64_t *bits, const Rejects &rejects, const Visit &visit) {
    int stack[BOX_TREE_DEPTH + 2], top = 0;
    boxTreeMarks_t marks = {bits, t->numEntries, -1};
    stack[top++] = 0;
    while (top) {
        const boxTreeNode_t &n = t->nodes[stack[--top]];
        if (rejects(n))
            continue;
        if (!n.count) {
            stack[top++] = n.first + 1;
            stack[top++] = n.first;
            continue;
        }
        for (int e = n.first; e < n.first + n.count; e++)
            CM_MarkEntry(&marks, t->order[e]);
    }
    CM_VisitMarks(&marks, visit);
}

// The trees of a leaf of the world or of a model's leaf.
inline const leafTrees_t &CM_LeafTrees(const clipLeaf_t *leaf) {
    uintptr_t at = (uintptr_t)leaf, first = (uintptr_t)cm.leafs;
    if (at >= first && at < first + (uintptr_t)cm.numLeafs * sizeof(clipLeaf_t))
        return cm.leafTrees[(at - first) / sizeof(clipLeaf_t)];
    return ((const clipModel_t *)(at - offsetof(clipModel_t, leaf)))->trees;
}

// -- box walks --------------------------------------------------------------------------
struct leafQuery_t {
    int count, maxCount, overflowed;
    void *list;
    float3_t bounds[2];
    int lastLeaf;
    void (*store)(leafQuery_t *q, int child);
};
void CM_BoxLeafWalk(leafQuery_t *q, int nodeNum);
void CM_StoreLeaf(leafQuery_t *q, int child);
int CM_BrushesInBox(const float3_t mins, const float3_t maxs, clipBrush_t **list, int listSize);
// Bounds tests with the 0.25 margin; inline, as the leaf loops run them for every brush they list.
inline bool CM_BoxesTouch(const float3_t mins1, const float3_t maxs1, const float3_t mins2, const float3_t maxs2) {
    for (int i = 0; i < 3; i++)
        if (maxs1[i] < mins2[i] - BOUNDS_MARGIN || mins1[i] > maxs2[i] + BOUNDS_MARGIN)
            return false;
    return true;
}
inline bool CM_PointInBox(const float3_t mins, const float3_t maxs, const float3_t p) {
    for (int i = 0; i < 3; i++)
        if (p[i] - BOUNDS_MARGIN > maxs[i] || mins[i] > p[i] + BOUNDS_MARGIN)
            return false;
    return true;
}

// -- patches (cm_patch.cpp) ---------------------------------------------------------------
patchCollision_t *CM_GeneratePatchFacets(int width, int height, const float3_t *points);
void CM_TraceFacets(traceJob_t *job, const patchCollision_t *pc);
int CM_FacetsContainPosition(const traceJob_t *job, const patchCollision_t *pc);
void CM_ResetPatchDebug();

// -- inline vector helpers for the sweep loops (the shared math library serves the rest) ---------------------------------------------------------------------
static inline float CM_Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static inline double CM_DotD(const float *a, const float *b) {
    return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}
static inline void CM_Copy(const float *a, float *out) {
    out[0] = a[0];
    out[1] = a[1];
    out[2] = a[2];
}
static inline void CM_Sub(const float *a, const float *b, float *out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
static inline void CM_Add(const float *a, const float *b, float *out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
static inline void CM_Clear(float *v) { v[0] = v[1] = v[2] = 0.0f; }
static inline float CM_LengthSquared(const float *v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
static inline float CM_DistanceSquared(const float *a, const float *b) {
    float d[3];
    CM_Sub(a, b, d);
    return CM_LengthSquared(d);
}
static inline int CM_SignBits(const float *normal) {
    int bits = 0;
    for (int i = 0; i < 3; i++)
        if (normal[i] < 0)
            bits |= 1 << i;
    return bits;
}
static inline int CM_PlaneType(const float *normal) {
    if (normal[0] == 1.0f)
        return 0;
    if (normal[1] == 1.0f)
        return 1;
    if (normal[2] == 1.0f)
        return 2;
    return 3;
}
