// Map loading: the BSP lumps into the hunk, the temporary box and capsule, model handles.
#include "collision/cm_local.h"
#include "collision/cm_patch.h"
#include "common/com_digest.h"
#include "filesystem/fs_public.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Turns a BSP file image into the collision world in cm, and answers small queries about that
// world by handle, leaf or brush number. Loading copies the file's lumps into hunk arrays, checks
// the indexes and ranges that link them, then derives the flat copies, boxes and trees from the
// checked data. The order of the steps matters, since later lumps are checked against the counts
// of earlier ones. Some arrays carry spare records behind the map's own, and these form one
// temporary box that can be used like an inline model. A load that fails clears cm again, so
// queries see either a whole world or an empty one.
clipWorld_t cm;
// Stands behind both the box and the capsule handle. There is one such record, so a handle from
// CM_BoxModel describes only the box given last.
clipModel_t tempModel;
// Points at the spare brush behind the map's brushes, and is null while no map is loaded.
clipBrush_t *tempBrush;
// Points at the twelve spare planes behind the map's planes. CM_BoxModel tests it for null to
// learn whether there is a hull to update.
planeEq_t *tempPlanes;

cvarEntry_t *cm_noAreas;
cvarEntry_t *cm_noCurves;
cvarEntry_t *cm_playerCurveClip;

int statTraces, statBrushTraces, statPatchTraces, statPointLookups;

// Spare records behind the map's own, for the temporary box.
constexpr int SPARE_PLANES = 12, SPARE_SIDES = 6, SPARE_BRUSHES = 1, SPARE_LEAF_BRUSHES = 1, SPARE_LEAFS = 2;
// Limits width times height of one patch, and sizes the single point buffer that CMod_LoadPatches
// reuses for every patch.
constexpr int MAX_PATCH_VERTS = 1024;
// Bounds that keep every count and size computation inside 32 bits.
constexpr int MAX_MAP_CLUSTERS = 1 << 20;
constexpr int MAX_TREE_DEPTH = 4096;

// -- lump access --------------------------------------------------------------------
struct mapFile_t {
    // Borrowed from the caller and needed only during the load: whatever the world keeps is copied
    // into the hunk, so the file buffer can be released afterwards.
    const uint8_t *base;
    int length;
    bspHeader_t header;
};

// The lump's offset and length can be relied on only after the loop in CM_BuildWorld has checked
// them against the file length.
static const bspLump_t &CMod_Lump(const mapFile_t &f, int index) { return f.header.lumps[index]; }

// Record count of a lump, refusing a length that is not a whole number of records.
static int CMod_RecordCount(const mapFile_t &f, int index, int recordSize, const char *step) {
    const bspLump_t &l = CMod_Lump(f, index);
    if (l.length % recordSize)
        Com_RaiseError(ERROR_DROP, "%s: funny lump size", step);
    return l.length / recordSize;
}

// Copies the record out instead of casting a pointer into the file, because a lump may start at an
// offset that does not suit the alignment of the record type. The caller keeps i below the lump's
// record count.
static void CMod_ReadRecord(const mapFile_t &f, int index, int recordSize, int i, void *out) {
    memcpy(out, f.base + CMod_Lump(f, index).offset + (size_t)i * recordSize, (size_t)recordSize);
}

static int32_t CMod_ReadInt(const mapFile_t &f, int index, int i) {
    int32_t v;
    CMod_ReadRecord(f, index, 4, i, &v);
    return v;
}

// Zeroed hunk array of count records; the size is checked before it is multiplied.
static void *CMod_HunkArray(int64_t count, size_t size) {
    int64_t bytes = count * (int64_t)size;
    if (count < 0 || bytes > INT_MAX / 2)
        Com_RaiseError(ERROR_DROP, "CM_LoadMap: map too large");
    // An empty array still gets one byte, so a lump without records yields a normal allocation
    // instead of a request for zero bytes.
    return Hunk_Alloc((int)(bytes ? bytes : 1), HUNK_PREF_HIGH);
}

// Accepts first..first+count-1 inside 0..limit-1. The sum is taken in 64 bits, so two large values
// from the file cannot wrap to a small one and pass. An empty range may start exactly at the
// limit.
static void CMod_CheckRange(int first, int count, int limit, const char *step, const char *what, int index) {
    if (first < 0 || count < 0 || (int64_t)first + count > limit)
        Com_RaiseError(ERROR_DROP, "%s: %s %i has a bad range", step, what, index);
}

// -- the lumps ------------------------------------------------------------------------
static void CMod_LoadShaders(const mapFile_t &f) {
    const char *step = "CMod_LoadShaders";
    int count = CMod_RecordCount(f, LUMP_SHADER, sizeof(bspShader_t), step);
    if (count < 1)
        Com_RaiseError(ERROR_DROP, "%s: map with no shaders", step);
    cm.shaders = (clipShader_t *)CMod_HunkArray(count, sizeof(clipShader_t));
    cm.numShaders = count;
    // The records are copied raw, which relies on clipShader_t having the same layout as
    // bspShader_t.
    memcpy(cm.shaders, f.base + CMod_Lump(f, LUMP_SHADER).offset, (size_t)count * sizeof(clipShader_t));
}

// Besides copying the leafs, this finds the number of clusters and areas, as the highest number
// used plus one. Leafs whose clusters run up to 11 give 12 clusters. Negative numbers pass the
// limits and do not raise the counts. The brush and surface ranges are checked later, in
// CMod_LoadIndexList, once the lengths of those lists are known.
static void CMod_LoadLeafs(const mapFile_t &f) {
    const char *step = "CMod_LoadLeafs";
    int count = CMod_RecordCount(f, LUMP_LEAF, sizeof(bspLeaf_t), step);
    if (count < 1)
        Com_RaiseError(ERROR_DROP, "%s: map with no leafs", step);
    cm.leafs = (clipLeaf_t *)CMod_HunkArray((int64_t)count + SPARE_LEAFS, sizeof(clipLeaf_t));
    cm.numLeafs = count;
    for (int i = 0; i < count; i++) {
        bspLeaf_t in;
        CMod_ReadRecord(f, LUMP_LEAF, sizeof(in), i, &in);
        clipLeaf_t &out = cm.leafs[i];
        out.cluster = in.cluster;
        out.area = in.area;
        out.firstLeafBrush = in.firstLeafBrush;
        out.numLeafBrushes = in.numLeafBrushes;
        out.firstLeafSurface = in.firstLeafSurface;
        out.numLeafSurfaces = in.numLeafSurfaces;
        if (in.cluster >= MAX_MAP_CLUSTERS)
            Com_RaiseError(ERROR_DROP, "%s: bad cluster %i", step, in.cluster);
        if (in.area >= CM_MAX_AREAS)
            Com_RaiseError(ERROR_DROP, "%s: area %i is beyond the limit of %i areas", step, in.area, CM_MAX_AREAS);
        if (in.cluster >= cm.numClusters)
            cm.numClusters = in.cluster + 1;
        if (in.area >= cm.numAreas)
            cm.numAreas = in.area + 1;
    }
    cm.areas = (clipArea_t *)CMod_HunkArray(cm.numAreas, sizeof(clipArea_t));
    // A square table with one counter for each ordered pair of areas, so 10 areas take 100
    // entries. The limit on the area number above keeps this product small.
    cm.portalRefs = (int32_t *)CMod_HunkArray((int64_t)cm.numAreas * cm.numAreas, sizeof(int32_t));
}

// Leaf brushes and leaf surfaces share their layout: an int32 index list that leafs refer to by range.
static void CMod_LoadIndexList(const mapFile_t &f, int lump, const char *step, int spare, int32_t **list,
                               int *num, bool brushes) {
    int count = CMod_RecordCount(f, lump, 4, step);
    *list = (int32_t *)CMod_HunkArray((int64_t)count + spare, sizeof(int32_t));
    *num = count;
    // Only the leafs' ranges are checked here, not the listed values. Brush numbers are checked
    // near the end of CM_BuildWorld and surface numbers at the end of CMod_LoadPatches, so nothing
    // may follow them before that.
    for (int i = 0; i < count; i++)
        (*list)[i] = CMod_ReadInt(f, lump, i);
    for (int i = 0; i < cm.numLeafs; i++) {
        const clipLeaf_t &l = cm.leafs[i];
        if (brushes)
            CMod_CheckRange(l.firstLeafBrush, l.numLeafBrushes, count, step, "leaf", i);
        else
            CMod_CheckRange(l.firstLeafSurface, l.numLeafSurfaces, count, step, "leaf", i);
    }
}

static void CMod_LoadPlanes(const mapFile_t &f) {
    const char *step = "CMod_LoadPlanes";
    int count = CMod_RecordCount(f, LUMP_PLANE, sizeof(bspPlane_t), step);
    if (count < 1)
        Com_RaiseError(ERROR_DROP, "%s: map with no planes", step);
    cm.planes = (planeEq_t *)CMod_HunkArray((int64_t)count + SPARE_PLANES, sizeof(planeEq_t));
    cm.numPlanes = count;
    for (int i = 0; i < count; i++) {
        bspPlane_t in;
        CMod_ReadRecord(f, LUMP_PLANE, sizeof(in), i, &in);
        planeEq_t &out = cm.planes[i];
        CM_Copy(in.normal, out.normal);
        out.dist = in.dist;
        // The type and the sign bits are not taken from the file but derived from the normal, so
        // they agree with it whatever the map tool wrote.
        out.type = (uint8_t)CM_PlaneType(out.normal);
        Plane_FillSignBits(&out);
    }
}

static void CMod_CheckShader(int shaderNum, const char *step) {
    if (shaderNum < 0 || shaderNum >= cm.numShaders)
        Com_RaiseError(ERROR_DROP, "%s: bad shaderNum: %i", step, shaderNum);
}

// Needs the shaders and planes loaded, as it stores pointers and flags taken from them. The array
// of side planes runs parallel to the sides, so that a brush's planes lie next to each other in
// memory instead of being reached through a pointer per side.
static void CMod_LoadBrushSides(const mapFile_t &f) {
    const char *step = "CMod_LoadBrushSides";
    int count = CMod_RecordCount(f, LUMP_BRUSH_SIDE, sizeof(bspBrushSide_t), step);
    cm.brushSides = (clipBrushSide_t *)CMod_HunkArray((int64_t)count + SPARE_SIDES, sizeof(clipBrushSide_t));
    cm.sidePlanes = (planeEq_t *)CMod_HunkArray((int64_t)count + SPARE_SIDES, sizeof(planeEq_t));
    cm.numBrushSides = count;
    for (int i = 0; i < count; i++) {
        bspBrushSide_t in;
        CMod_ReadRecord(f, LUMP_BRUSH_SIDE, sizeof(in), i, &in);
        if (in.planeNum < 0 || in.planeNum >= cm.numPlanes)
            Com_RaiseError(ERROR_DROP, "%s: bad planeNum: %i", step, in.planeNum);
        CMod_CheckShader(in.shaderNum, step);
        clipBrushSide_t &out = cm.brushSides[i];
        out.plane = &cm.planes[in.planeNum];
        // This is a copy, not a reference. Whoever changes a plane later has to refresh it, as
        // CM_CopyBoxHull does for the temporary box.
        cm.sidePlanes[i] = *out.plane;
        out.shaderNum = in.shaderNum;
        out.surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
    }
}

static void CMod_LoadBrushes(const mapFile_t &f) {
    const char *step = "CMod_LoadBrushes";
    int count = CMod_RecordCount(f, LUMP_BRUSH, sizeof(bspBrush_t), step);
    cm.brushes = (clipBrush_t *)CMod_HunkArray((int64_t)count + SPARE_BRUSHES, sizeof(clipBrush_t));
    cm.numBrushes = count;
    for (int i = 0; i < count; i++) {
        bspBrush_t in;
        CMod_ReadRecord(f, LUMP_BRUSH, sizeof(in), i, &in);
        // The bounds come from the first six sides, so those must exist even for a shorter brush.
        CMod_CheckRange(in.firstSide, in.numSides > 6 ? in.numSides : 6, cm.numBrushSides, step, "brush", i);
        CMod_CheckShader(in.shaderNum, step);
        clipBrush_t &out = cm.brushes[i];
        out.sides = &cm.brushSides[in.firstSide];
        out.sidePlanes = &cm.sidePlanes[in.firstSide];
        out.numSides = in.numSides;
        out.shaderNum = in.shaderNum;
        out.contents = cm.shaders[in.shaderNum].contentFlags;
        // The first six sides are taken to face -x, +x, -y, +y, -z, +z. A side facing -x with
        // distance 64 bounds the brush at x = -64, hence the changed sign for the lower bound.
        // CM_HasAxialFaces later tells whether a brush really has its sides in that order.
        for (int axis = 0; axis < 3; axis++) {
            out.bounds[0][axis] = -out.sides[axis * 2].plane->dist;
            out.bounds[1][axis] = out.sides[axis * 2 + 1].plane->dist;
        }
    }
}

// Gives each inline model a leaf of its own, so that it can be handled like any leaf of the tree.
// The file names a model's brushes and surfaces as plain ranges, while a leaf refers to index
// lists, so the ranges are written out as list entries. The first pass checks and counts, the
// second one fills.
static void CMod_LoadSubmodels(const mapFile_t &f, int fileSurfaces) {
    const char *step = "CMod_LoadSubmodels";
    int count = CMod_RecordCount(f, LUMP_MODEL, sizeof(bspModel_t), step);
    if (count < 1)
        Com_RaiseError(ERROR_DROP, "%s: map with no models", step);
    cm.models = (clipModel_t *)CMod_HunkArray(count, sizeof(clipModel_t));
    cm.numModels = count;
    if (count > MAX_SUBMODELS)
        Com_RaiseError(ERROR_DROP, "%s: MAX_SUBMODELS exceeded", step);

    // Each inline model gets its own brush and surface lists, appended behind the shared ones.
    int64_t extraBrushes = 0, extraSurfaces = 0;
    for (int i = 1; i < count; i++) {
        bspModel_t in;
        CMod_ReadRecord(f, LUMP_MODEL, sizeof(in), i, &in);
        CMod_CheckRange(in.firstBrush, in.numBrushes, cm.numBrushes, step, "model", i);
        CMod_CheckRange(in.firstSurface, in.numSurfaces, fileSurfaces, step, "model", i);
        extraBrushes += in.numBrushes;
        extraSurfaces += in.numSurfaces;
    }
    // The spare entry of the temporary box stays directly behind the leafs' entries, and the
    // models' lists start after it. With 100 leaf brushes, entry 100 is the spare one, and a model
    // with three brushes from brush 40 gets entries 101 to 103 holding 40, 41 and 42.
    // numLeafBrushes stays 100, as it also serves as the index of the spare entry.
    int brushBase = cm.numLeafBrushes + SPARE_LEAF_BRUSHES;
    int32_t *brushList = (int32_t *)CMod_HunkArray(brushBase + extraBrushes, sizeof(int32_t));
    memcpy(brushList, cm.leafBrushes, (size_t)brushBase * sizeof(int32_t));
    cm.leafBrushes = brushList;
    int surfaceBase = cm.numLeafSurfaces;
    int32_t *surfaceList = (int32_t *)CMod_HunkArray(surfaceBase + extraSurfaces, sizeof(int32_t));
    memcpy(surfaceList, cm.leafSurfaces, (size_t)surfaceBase * sizeof(int32_t));
    cm.leafSurfaces = surfaceList;

    int nextBrush = brushBase, nextSurface = surfaceBase;
    for (int i = 0; i < count; i++) {
        bspModel_t in;
        CMod_ReadRecord(f, LUMP_MODEL, sizeof(in), i, &in);
        clipModel_t &out = cm.models[i];
        for (int axis = 0; axis < 3; axis++) {
            // The bounds are widened by one unit on each side.
            out.mins[axis] = in.mins[axis] - 1;
            out.maxs[axis] = in.maxs[axis] + 1;
        }
        if (i == 0)
            continue; // the world is traced through the node tree
        out.leaf.firstLeafBrush = nextBrush;
        out.leaf.numLeafBrushes = in.numBrushes;
        for (int j = 0; j < in.numBrushes; j++)
            cm.leafBrushes[nextBrush++] = in.firstBrush + j;
        out.leaf.firstLeafSurface = nextSurface;
        out.leaf.numLeafSurfaces = in.numSurfaces;
        for (int j = 0; j < in.numSurfaces; j++)
            cm.leafSurfaces[nextSurface++] = in.firstSurface + j;
    }
}

// Checks that the nodes form trees the walks can follow to an end. A child of zero or more is a
// node, and a negative one stands for leaf -1 - child, so -1 is leaf 0 and -5 is leaf 4. The leafs
// must be loaded first for that test.
static void CMod_LoadNodes(const mapFile_t &f) {
    const char *step = "CMod_LoadNodes";
    int count = CMod_RecordCount(f, LUMP_NODE, sizeof(bspNode_t), step);
    if (count < 1)
        Com_RaiseError(ERROR_DROP, "%s: map has no nodes", step);
    cm.nodes = (clipNode_t *)CMod_HunkArray(count, sizeof(clipNode_t));
    // A node reached from two places would make the walks' work double with each level below.
    std::vector<uint8_t> hasParent((size_t)count, 0);
    for (int i = 0; i < count; i++) {
        bspNode_t in;
        CMod_ReadRecord(f, LUMP_NODE, sizeof(in), i, &in);
        if (in.planeNum < 0 || in.planeNum >= cm.numPlanes)
            Com_RaiseError(ERROR_DROP, "%s: bad planeNum: %i", step, in.planeNum);
        clipNode_t &out = cm.nodes[i];
        out.plane = &cm.planes[in.planeNum];
        // The plane is kept by value as well as by pointer, so reading the split does not need a
        // second memory access.
        out.split = *out.plane;
        for (int c = 0; c < 2; c++) {
            int child = in.children[c];
            // Children come after their parent, so every walk ends.
            bool bad = child >= 0 ? (child <= i || child >= count) : (-1 - (int64_t)child >= cm.numLeafs);
            if (bad)
                Com_RaiseError(ERROR_DROP, "%s: node %i has a bad child %i", step, i, child);
            // The old count is tested, so the first parent passes and the second one raises the
            // error.
            if (child >= 0 && hasParent[(size_t)child]++)
                Com_RaiseError(ERROR_DROP, "%s: node %i has more than one parent", step, child);
            out.children[c] = child;
        }
    }
    // Depth bound for the recursive walks.
    int *depth = (int *)Hunk_AllocateTempMemory(count * (int)sizeof(int));
    int deepest = 0;
    // Running backwards works because children have higher numbers than their parent: their depths
    // are already written when the parent reads them, so the memory needs no clearing. A node with
    // two leafs has depth 1, and its parent at least 2.
    for (int i = count - 1; i >= 0; i--) {
        int d = 1;
        for (int c = 0; c < 2; c++)
            if (cm.nodes[i].children[c] >= 0 && depth[cm.nodes[i].children[c]] + 1 > d)
                d = depth[cm.nodes[i].children[c]] + 1;
        depth[i] = d;
        if (d > deepest)
            deepest = d;
    }
    // Released before the depth test, so that a refusal does not leave the temporary block
    // allocated.
    Hunk_FreeTempMemory(depth);
    if (deepest > MAX_TREE_DEPTH)
        Com_RaiseError(ERROR_DROP, "%s: tree deeper than %i nodes", step, MAX_TREE_DEPTH);
    cm.numNodes = count;
}

static void CMod_LoadEntityText(const mapFile_t &f) {
    const bspLump_t &l = CMod_Lump(f, LUMP_ENTITY_TEXT);
    // The extra byte stays zero from the allocation and ends the text, which the lump itself need
    // not do.
    cm.entityText = (char *)CMod_HunkArray((int64_t)l.length + 1, 1);
    cm.entityTextLength = l.length;
    memcpy(cm.entityText, f.base + l.offset, (size_t)l.length);
}

// With a lump, its header gives the cluster count and row size, and replaces the count found from
// the leafs. Without one, hasVisibility stays 0 and a single row with all bits set is made, in
// which every cluster is visible.
static void CMod_LoadVisibility(const mapFile_t &f) {
    const char *step = "CMod_LoadVisibility";
    const bspLump_t &l = CMod_Lump(f, LUMP_VISIBILITY);
    if (!l.length) {
        // Rounds up to a multiple of 32 bytes, so 33 clusters give a row of 64.
        cm.rowBytes = (cm.numClusters + 31) & ~31;
        cm.visibility = (uint8_t *)CMod_HunkArray(cm.rowBytes, 1);
        memset(cm.visibility, 0xff, (size_t)cm.rowBytes);
        return;
    }
    if (l.length < 8)
        Com_RaiseError(ERROR_DROP, "%s: visibility lump too short (%i bytes)", step, l.length);
    int32_t clusters = CMod_ReadInt(f, LUMP_VISIBILITY, 0);
    int32_t rowBytes = CMod_ReadInt(f, LUMP_VISIBILITY, 1);
    // The rows have to fit behind the 8 header bytes, and each row needs a bit for every cluster.
    // 100 clusters need at least 13 bytes a row, as 12 bytes hold only 96 bits. The products are
    // 64 bits wide so that they cannot wrap.
    if (clusters < 0 || rowBytes < 0 || (int64_t)clusters * rowBytes > l.length - 8 ||
        (int64_t)rowBytes * 8 < clusters)
        Com_RaiseError(ERROR_DROP, "%s: bad visibility header (%i clusters, %i bytes a row)", step, clusters,
                       rowBytes);
    cm.hasVisibility = 1;
    cm.numClusters = clusters;
    cm.rowBytes = rowBytes;
    cm.visibility = (uint8_t *)CMod_HunkArray(l.length - 8, 1);
    memcpy(cm.visibility, f.base + l.offset + 8, (size_t)(l.length - 8));
}

// Hashes the raw bytes of the points, starting from the size, so that the same points laid out as
// 3x9 and as 9x3 start differently. Equal keys only suggest a match: CMod_LoadPatches still
// compares the size and the points themselves.
static uint64_t CMod_PointsKey(int width, int height, const float3_t *points) {
    uint64_t h = 1469598103934665603ull ^ (uint64_t)(uint32_t)width << 32 ^ (uint32_t)height;
    const uint8_t *bytes = (const uint8_t *)points;
    for (size_t i = 0; i < (size_t)width * height * sizeof(float3_t); i++)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// Whether the positions of count vertices from firstVert are these points, bit for bit.
static bool CMod_SamePoints(const mapFile_t &f, int firstVert, const float3_t *points, int count) {
    // The earlier patch is compared straight from the vertex lump, so a built patch needs to
    // remember only its first vertex, not a copy of its points. Comparing bytes also means that 0
    // and -0 count as different, which merely costs a second record.
    const uint8_t *base = f.base + CMod_Lump(f, LUMP_VERTEX).offset;
    for (int v = 0; v < count; v++)
        if (memcmp(base + (size_t)(firstVert + v) * BSP_VERTEX_BYTES, points[v], sizeof(float3_t)))
            return false;
    return true;
}

// Builds a collision patch for each curved surface. The patches array has one slot for each
// surface in the file, and the slot stays null for other surface types and for patches that yield
// no facets, so readers must test it. Shaders, leaf surfaces and vertices are needed for the
// checks.
static void CMod_LoadPatches(const mapFile_t &f) {
    const char *step = "CMod_LoadPatches";
    int count = CMod_RecordCount(f, LUMP_SURFACE, BSP_SURFACE_BYTES, step);
    int numVerts = CMod_RecordCount(f, LUMP_VERTEX, BSP_VERTEX_BYTES, step);
    cm.numSurfaces = count;
    cm.patches = (clipPatch_t **)CMod_HunkArray(count, sizeof(clipPatch_t *));
    float3_t *points = nullptr;
    // Patches with the same control points share one collision record: building it is the costly part
    // of a map's load, and copies of a patch are a few bytes each in a package.
    struct builtPatch_t {
        int width, height, firstVert;
        patchCollision_t *collision;
    };
    std::vector<builtPatch_t> built;
    // Maps a key to positions in built rather than to pointers, as the vector may move its
    // elements when it grows. Several patches may have the same key, hence a multimap.
    std::unordered_multimap<uint64_t, size_t> builtByPoints;
    cmPatchWork = {};
    for (int i = 0; i < count; i++) {
        int32_t fields[BSP_SURFACE_BYTES / 4];
        CMod_ReadRecord(f, LUMP_SURFACE, BSP_SURFACE_BYTES, i, fields);
        int shaderNum = fields[0], type = fields[2], firstVert = fields[3];
        int width = fields[24], height = fields[25];
        if (type != BSP_SURFACE_PATCH)
            continue;
        // The size is limited before width * height is computed as an int below, and before the
        // points are copied into the fixed buffer.
        if (width < 0 || height < 0 || (int64_t)width * height > MAX_PATCH_VERTS)
            Com_RaiseError(ERROR_DROP, "%s: MAX_PATCH_VERTS", step);
        CMod_CheckShader(shaderNum, step);
        CMod_CheckRange(firstVert, width * height, numVerts, step, "surface", i);
        // Allocated at the first patch, so a map without patches never takes the buffer.
        if (!points)
            points = (float3_t *)Hunk_AllocateTempMemory(MAX_PATCH_VERTS * (int)sizeof(float3_t));
        // only the position at the start of each vertex record is read
        for (int v = 0; v < width * height; v++)
            memcpy(points[v], f.base + CMod_Lump(f, LUMP_VERTEX).offset + (size_t)(firstVert + v) * BSP_VERTEX_BYTES,
                   sizeof(float3_t));
        const uint64_t key = CMod_PointsKey(width, height, points);
        patchCollision_t *collision = nullptr;
        auto range = builtByPoints.equal_range(key);
        for (auto it = range.first; it != range.second && !collision && !cm_patchSharingOff; ++it) {
            const builtPatch_t &b = built[it->second];
            if (b.width == width && b.height == height && CMod_SamePoints(f, b.firstVert, points, width * height))
                collision = b.collision;
        }
        if (!collision) {
            collision = CM_GeneratePatchFacets(width, height, points);
            // The slot stays null, and nothing is recorded, so a later copy of the same patch is
            // tried anew.
            if (!collision)
                continue;
            builtByPoints.emplace(key, built.size());
            built.push_back({width, height, firstVert, collision});
        }
        clipPatch_t *patch = (clipPatch_t *)Hunk_Alloc(sizeof(clipPatch_t), HUNK_PREF_HIGH);
        // The flags and contents belong to the surface, not to the shared record: two patches with
        // equal points but different shaders share the collision data and still keep their own
        // contents.
        patch->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;
        patch->contents = cm.shaders[shaderNum].contentFlags;
        patch->collision = collision;
        cm.patches[i] = patch;
    }
    if (points)
        Hunk_FreeTempMemory(points);
    // Done here because the surface count is now known. The inline models' entries lie behind
    // numLeafSurfaces and were checked by range in CMod_LoadSubmodels.
    for (int i = 0; i < cm.numLeafSurfaces; i++)
        if (cm.leafSurfaces[i] < 0 || cm.leafSurfaces[i] >= count)
            Com_RaiseError(ERROR_DROP, "%s: bad leaf surface %i", step, cm.leafSurfaces[i]);
}

// -- the temporary box ------------------------------------------------------------
// The copies the traces read: the sides' planes and the box's entry in the leaf-brush boxes.
static void CM_CopyBoxHull() {
    for (int i = 0; i < 6; i++)
        cm.sidePlanes[cm.numBrushSides + i] = *cm.brushSides[cm.numBrushSides + i].plane;
    leafBrushBox_t &box = cm.leafBrushBoxes[cm.numLeafBrushes];
    CM_Copy(tempBrush->bounds[0], box.mins);
    CM_Copy(tempBrush->bounds[1], box.maxs);
    box.contents = tempBrush->contents;
    box.brush = cm.numBrushes;
    box.axial = 0; // its sides come in another order; it is one brush, swept whatever the test said
}

// Whether the first six sides are -x, +x, -y, +y, -z, +z exactly, so that the bounds are the brush's
// faces (any other file brush keeps to the plain bounds test).
static int CM_HasAxialFaces(const clipBrush_t &b) {
    if (b.numSides < 6)
        return 0;
    for (int i = 0; i < 6; i++) {
        // Side i belongs to axis i / 2, and odd sides face the positive way. For i = 3 the normal
        // must be exactly (0, 1, 0). The test is for inequality, so a component that is not a
        // number fails it as well.
        const float *n = b.sidePlanes[i].normal;
        for (int a = 0; a < 3; a++)
            if (n[a] != (a == i / 2 ? (i & 1 ? 1.0f : -1.0f) : 0.0f))
                return 0;
    }
    return 1;
}

// Every leaf-brush entry: the map's leafs, the temporary box's spare entry, the inline models' lists.
static void CM_BuildLeafBrushBoxes() {
    int64_t total = (int64_t)cm.numLeafBrushes + SPARE_LEAF_BRUSHES;
    for (int i = 1; i < cm.numModels; i++) {
        const clipLeaf_t &l = cm.models[i].leaf;
        if ((int64_t)l.firstLeafBrush + l.numLeafBrushes > total)
            total = (int64_t)l.firstLeafBrush + l.numLeafBrushes;
    }
    cm.leafBrushBoxes = (leafBrushBox_t *)CMod_HunkArray(total, sizeof(leafBrushBox_t));
    for (int64_t i = 0; i < total; i++) {
        if (i == cm.numLeafBrushes)
            continue; // the temporary box's, filled with the box
        const clipBrush_t &b = cm.brushes[cm.leafBrushes[i]];
        leafBrushBox_t &box = cm.leafBrushBoxes[i];
        CM_Copy(b.bounds[0], box.mins);
        CM_Copy(b.bounds[1], box.maxs);
        box.contents = b.contents;
        box.brush = cm.leafBrushes[i];
        box.axial = CM_HasAxialFaces(b);
    }
}

static void CM_BuildLeafSurfaceBoxes() {
    int64_t total = cm.numLeafSurfaces;
    for (int i = 1; i < cm.numModels; i++) {
        const clipLeaf_t &l = cm.models[i].leaf;
        if ((int64_t)l.firstLeafSurface + l.numLeafSurfaces > total)
            total = (int64_t)l.firstLeafSurface + l.numLeafSurfaces;
    }
    cm.leafSurfaceBoxes = (leafSurfaceBox_t *)CMod_HunkArray(total, sizeof(leafSurfaceBox_t));
    for (int64_t i = 0; i < total; i++) {
        leafSurfaceBox_t &box = cm.leafSurfaceBoxes[i];
        box.surface = cm.leafSurfaces[i];
        const clipPatch_t *p = cm.patches[box.surface];
        // The zeroed box keeps contents 0. CM_BuildLeafTrees depends on this: it passes over such
        // entries before it follows the patch pointer.
        if (!p)
            continue;
        CM_Copy(p->collision->bounds[0], box.mins);
        CM_Copy(p->collision->bounds[1], box.maxs);
        box.contents = p->contents;
    }
}

// Leafs naming the same range share a tree. A tree leaves out the entries the plain loops can never test:
// those without contents, which no mask takes, and those repeating an earlier entry of the list (the same
// brush, or a patch with the same collision record and contents), which the stamps skip once the first
// was tested, or which fail the same tests. A file may make its leafs' ranges overlap without limit: the
// entries looked at stop at the number of list entries, and a tree that would take more than a quarter of
// what is left of the hunk is not built. A leaf without a tree keeps the plain loops, which give the same
// results.
static void CM_BuildLeafTrees() {
    // One map for surfaces and one for brushes, as the same range means different entries in the
    // two lists. A null result is kept too, so a range whose entries were all left out is not
    // examined again.
    std::unordered_map<uint64_t, const boxTree_t *> made[2];
    int64_t budget = 0, largest = 0, largestBrushes = 0;
    std::vector<boxTreeItem_t> items;
    std::vector<int32_t> listed;
    std::unordered_set<uint64_t> seen;
    // a number per collision record, for telling patches that share one
    std::unordered_map<const patchCollision_t *, int> records;
    for (int i = 0; i < cm.numSurfaces; i++)
        if (cm.patches[i])
            records.emplace(cm.patches[i]->collision, (int)records.size());
    auto treeFor = [&](int first, int count, bool brushes) -> const boxTree_t * {
        if (count < LEAF_TREE_MIN)
            return nullptr;
        uint64_t key = (uint64_t)(uint32_t)first << 32 | (uint32_t)count;
        auto found = made[brushes].find(key);
        if (found != made[brushes].end())
            return found->second;
        // The budget is the total number of list entries. With 1000 entries, two different ranges
        // of 400 leave 200, and a third is refused. A refusal is not stored, so a shorter range
        // can still be accepted later.
        if (budget < count || (int64_t)count * 32 > Hunk_Remaining() / 4)
            return nullptr;
        budget -= count;
        items.clear();
        listed.clear();
        seen.clear();
        for (int i = 0; i < count; i++) {
            boxTreeItem_t it;
            if (brushes) {
                const leafBrushBox_t &b = cm.leafBrushBoxes[first + i];
                if (!b.contents || !seen.insert((uint32_t)b.brush).second)
                    continue;
                CM_Copy(b.mins, it.mins);
                CM_Copy(b.maxs, it.maxs);
                it.contents = b.contents;
                it.axial = b.axial;
            } else {
                // a patch's bounds and the reach of its facets, for the bounds tests and the reach tests
                const leafSurfaceBox_t &b = cm.leafSurfaceBoxes[first + i];
                if (!b.contents)
                    continue;
                const patchCollision_t *pc = cm.patches[b.surface]->collision;
                // The key joins the number of the collision record with the contents. Copies of a
                // patch with other contents stay in, as a mask may take one and not the other.
                if (!seen.insert((uint64_t)(uint32_t)records[pc] << 32 | (uint32_t)b.contents).second)
                    continue;
                CM_Copy(b.mins, it.mins);
                CM_Copy(b.maxs, it.maxs);
                it.contents = b.contents;
                it.axial = 1;
                // Only a patch with facets has its box widened by their reach. The tree's box must
                // enclose both, or a walk could skip a patch that the plain loop would have
                // tested.
                if (pc->numFacets)
                    for (int a = 0; a < 3; a++) {
                        it.mins[a] = std::min(it.mins[a], pc->reachAll.mins[a]);
                        it.maxs[a] = std::max(it.maxs[a], pc->reachAll.maxs[a]);
                    }
            }
            items.push_back(it);
            // Remembers the place in the leaf's range, as left-out entries shift the positions in
            // items. If entry 1 of three is left out, listed holds 0 and 2, and the tree refers to
            // entries by these numbers.
            listed.push_back(i);
        }
        const boxTree_t *t = CM_BuildBoxTree(items.data(), (int)items.size(), listed.data(), count);
        cm.treeEntries += (int64_t)items.size();
        made[brushes][key] = t;
        largest = count > largest ? count : largest;
        if (brushes)
            largestBrushes = count > largestBrushes ? count : largestBrushes;
        return t;
    };
    auto treesFor = [&](const clipLeaf_t &l, leafTrees_t *trees) {
        trees->brushes = treeFor(l.firstLeafBrush, l.numLeafBrushes, true);
        trees->surfaces = treeFor(l.firstLeafSurface, l.numLeafSurfaces, false);
    };
    // Set before the first call of treesFor, as treeFor refuses every range while the budget is
    // still 0.
    budget = (int64_t)cm.numLeafBrushes + cm.numLeafSurfaces;
    for (int i = 1; i < cm.numModels; i++)
        budget += (int64_t)cm.models[i].leaf.numLeafBrushes + cm.models[i].leaf.numLeafSurfaces;
    cm.leafTrees = (leafTrees_t *)CMod_HunkArray(cm.numLeafs, sizeof(leafTrees_t));
    for (int i = 0; i < cm.numLeafs; i++)
        treesFor(cm.leafs[i], &cm.leafTrees[i]);
    for (int i = 1; i < cm.numModels; i++)
        treesFor(cm.models[i].leaf, &cm.models[i].trees);
    // Shared by all trees and sized for the longest range that was examined, with a bit for each
    // of its entries, including left-out ones. 130 entries give 130 / 64 + 1 = 3 words.
    cm.treeBits = (uint64_t *)CMod_HunkArray(largest / 64 + 1, sizeof(uint64_t));
    cm.treeSweeps = (brushSweep_t *)CMod_HunkArray(largestBrushes, sizeof(brushSweep_t));
}

// Links the spare records into a one-brush model, which CM_BoxModel then only has to fill with
// distances and bounds. It runs after CM_BuildLeafBrushBoxes, because CM_CopyBoxHull writes into
// the array made there.
static void CM_InitBoxHull() {
    tempPlanes = &cm.planes[cm.numPlanes];
    tempBrush = &cm.brushes[cm.numBrushes];
    tempBrush->numSides = 6;
    tempBrush->sides = &cm.brushSides[cm.numBrushSides];
    tempBrush->sidePlanes = &cm.sidePlanes[cm.numBrushSides];
    tempBrush->contents = CONTENTS_TEMP_BODY;

    tempModel.leaf = {};
    tempModel.leaf.numLeafBrushes = 1;
    tempModel.leaf.firstLeafBrush = cm.numLeafBrushes;
    cm.leafBrushes[cm.numLeafBrushes] = cm.numBrushes;

    // sides +x, -x, +y, -y, +z, -z
    for (int i = 0; i < 6; i++) {
        int axis = i >> 1;
        clipBrushSide_t &side = cm.brushSides[cm.numBrushSides + i];
        // Each side has a pair of planes, the positive one at i * 2 and its opposite behind it.
        // Even sides take the first and odd sides the second, so the six sides use planes 0, 3, 4,
        // 7, 8 and 11.
        side.plane = &tempPlanes[i * 2 + (i & 1)];
        side.surfaceFlags = 0;
        planeEq_t &p = tempPlanes[i * 2];
        p = {};
        p.normal[axis] = 1;
        p.type = (uint8_t)axis;
        planeEq_t &n = tempPlanes[i * 2 + 1];
        n = {};
        n.normal[axis] = -1;
        n.type = (uint8_t)(3 + axis);
        // Only the negative plane needs this: the positive one has no negative component, and its
        // cleared sign bits are already right.
        Plane_FillSignBits(&n);
    }
    CM_CopyBoxHull();
}

// Sets up the shared temporary model and returns its handle, which is good until the next call. A
// capsule needs only the bounds, so the planes keep the values of the last box. Without a loaded
// map there are no planes, and again only the bounds are stored.
clipHandle_t CM_BoxModel(const float3_t mins, const float3_t maxs, int capsule) {
    CM_Copy(mins, tempModel.mins);
    CM_Copy(maxs, tempModel.maxs);
    if (capsule)
        return CM_CAPSULE_HANDLE;
    if (tempPlanes) {
        // Four planes per axis: the upper face and its opposite, then the lower face and its
        // opposite. For a box from -16 to 16 in x, the -x side uses plane 3 with distance 16,
        // which means x >= -16.
        for (int axis = 0; axis < 3; axis++) {
            tempPlanes[axis * 4 + 0].dist = maxs[axis];
            tempPlanes[axis * 4 + 1].dist = -maxs[axis];
            tempPlanes[axis * 4 + 2].dist = mins[axis];
            tempPlanes[axis * 4 + 3].dist = -mins[axis];
        }
        CM_Copy(mins, tempBrush->bounds[0]);
        CM_Copy(maxs, tempBrush->bounds[1]);
        CM_CopyBoxHull();
    }
    return CM_BOX_HANDLE;
}

// -- loading --------------------------------------------------------------------------
static void CM_RegisterCvars() {
    cm_noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT_PROTECTED);
    Cvar_SetHelp(cm_noAreas, "Do not use areaportals, all areas are connected.");
    cm_noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT_PROTECTED);
    Cvar_SetHelp(cm_noCurves, "Do not collide against curves.");
    cm_playerCurveClip =
        Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT_PROTECTED | CVAR_SAVE_IF_CHANGED);
    Cvar_SetHelp(cm_playerCurveClip, "Collide player against curves.");
}

// Drops the pointers but frees no hunk memory. Clearing the temporary pointers matters as much as
// clearing cm, since they point into its arrays and CM_BoxModel would otherwise write through
// them.
static void CM_ClearWorld() {
    cm = clipWorld_t{};
    tempBrush = nullptr;
    tempPlanes = nullptr;
    tempModel = clipModel_t{};
    CM_ResetPatchDebug();
}

void CM_UnloadMap() { CM_ClearWorld(); }

// Runs the whole load and raises an error at the first bad record. It expects a cleared cm,
// because the counts start from zero, and leaves the cleanup after an error to
// CM_LoadMapFromBuffer.
static void CM_BuildWorld(const char *name, const void *data, int length, int clientLoad, int *checksum) {
    const char *step = "CM_LoadMap";
    mapFile_t f{(const uint8_t *)data, length, {}};
    if (!data || length < BSP_HEADER_BYTES)
        Com_RaiseError(ERROR_DROP, "%s: %s has truncated header", step, name);
    cm.checksum = (int)Com_MD4Checksum(data, length);
    // Handed out before the remaining checks, so the caller's value may be set even though the map
    // is refused later.
    if (checksum)
        *checksum = cm.checksum;
    memcpy(&f.header, data, sizeof(f.header));
    if (f.header.version != BSP_VERSION)
        Com_RaiseError(ERROR_DROP, "%s: %s has wrong version number (%i should be %i)", step, name,
                       f.header.version, BSP_VERSION);
    // All later reads rely on this loop: once each lump lies inside the file, a record number
    // below the lump's count cannot lead outside the buffer.
    for (int i = 0; i < BSP_LUMP_COUNT; i++) {
        const bspLump_t &l = f.header.lumps[i];
        if (l.offset < 0 || l.length < 0 || (int64_t)l.offset + l.length > length)
            Com_RaiseError(ERROR_DROP, "%s: %s has wrong lump[%i] size/offset", step, name, i);
    }
    // Surface count for the submodels' range checks (the lump itself is checked with the patches).
    int fileSurfaces = f.header.lumps[LUMP_SURFACE].length / BSP_SURFACE_BYTES;

    // The order follows the dependencies: shaders and planes before brush sides, sides before
    // brushes, leafs before their lists and the nodes, brushes and both lists before the
    // submodels, and leaf surfaces before the patches.
    CMod_LoadShaders(f);
    CMod_LoadLeafs(f);
    CMod_LoadIndexList(f, LUMP_LEAF_BRUSH, "CMod_LoadLeafBrushes", SPARE_LEAF_BRUSHES, &cm.leafBrushes,
                       &cm.numLeafBrushes, true);
    CMod_LoadIndexList(f, LUMP_LEAF_SURFACE, "CMod_LoadLeafSurfaces", 0, &cm.leafSurfaces, &cm.numLeafSurfaces,
                       false);
    CMod_LoadPlanes(f);
    CMod_LoadBrushSides(f);
    CMod_LoadBrushes(f);
    CMod_LoadSubmodels(f, fileSurfaces);
    CMod_LoadNodes(f);
    CMod_LoadEntityText(f);
    CMod_LoadVisibility(f);
    CMod_LoadPatches(f);

    for (int i = 0; i < cm.numLeafBrushes; i++) {
        if (cm.leafBrushes[i] < 0 || cm.leafBrushes[i] >= cm.numBrushes) {
            Com_DevPrint("^3[%i] invalid leaf brush %08x\n", i, (unsigned)cm.leafBrushes[i]);
            // An invalid brush number is replaced by 0 instead of refusing the map. This must come
            // before the boxes are built, which use the number as an index. The inline models'
            // entries need no such test, as their ranges were checked.
            cm.leafBrushes[i] = 0;
        }
    }
    CM_BuildLeafBrushBoxes();
    CM_BuildLeafSurfaceBoxes();
    CM_BuildLeafTrees();
    CM_InitBoxHull();
    CM_FloodAreaConnections();
    // Only a load that is not for the client stores the name, and CM_LoadMap compares against it.
    // After a client load the name stays empty, so the next client load reads the file again.
    if (!clientLoad)
        V_strncpyz(cm.name, name, sizeof(cm.name));
}

// Always builds anew, without comparing names as CM_LoadMap does. The buffer stays the caller's
// and may be freed on return.
void CM_LoadMapFromBuffer(const char *name, const void *data, int length, int clientLoad, int *checksum) {
    CM_RegisterCvars();
    CM_ClearWorld();
    try {
        CM_BuildWorld(name, data, length, clientLoad, checksum);
    } catch (...) {
        // A refused map leaves nothing half built behind.
        CM_ClearWorld();
        throw;
    }
}

void CM_LoadMap(const char *name, int clientLoad, int *checksum) {
    if (!name || !name[0])
        Com_RaiseError(ERROR_DROP, "%s: NULL name", "CM_LoadMap");
    CM_RegisterCvars();
    Com_DevPrint("%s( '%s', %i )\n", "CM_LoadMap", name, clientLoad);
    // A client asking for the map that the server side of the same process has loaded shares that
    // world and just receives the checksum. A server load of the same name goes on and rebuilds
    // everything.
    if (clientLoad && !strcmp(name, cm.name)) {
        if (checksum)
            *checksum = cm.checksum;
        return;
    }
    // The old world goes before the file is read, so a missing file leaves no map loaded.
    CM_ClearWorld();
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (!buffer)
        Com_RaiseError(ERROR_DROP, "%s: couldn't load %s", "CM_LoadMap", name);
    // The buffer goes back to the file system even when the load is refused.
    struct fileRelease_t {
        void *p;
        ~fileRelease_t() { FS_FreeFile(p); }
    } release{buffer};
    CM_LoadMapFromBuffer(name, buffer, length, clientLoad, checksum);
}

// -- handles and small queries ---------------------------------------------------
clipModel_t *CM_ClipHandleToModel(clipHandle_t handle) {
    if (handle < 0)
        Com_RaiseError(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
    // The map's models are looked up first, so the two reserved handles have to lie above any
    // model count. After that, the handles that are still below MAX_SUBMODELS get a message that
    // also shows how many models the map has.
    if (handle < cm.numModels)
        return &cm.models[handle];
    if (handle == CM_BOX_HANDLE || handle == CM_CAPSULE_HANDLE)
        return &tempModel;
    if (handle < MAX_SUBMODELS)
        Com_RaiseError(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numModels, handle,
                       MAX_SUBMODELS);
    Com_RaiseError(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

// The handle is the index itself, with 0 for the world.
clipHandle_t CM_InlineModel(int index) {
    if (index < 0 || index >= cm.numModels)
        Com_RaiseError(ERROR_DROP, "CM_InlineModel: bad number");
    return index;
}

void CM_ModelExtent(clipHandle_t model, float3_t mins, float3_t maxs) {
    clipModel_t *m = CM_ClipHandleToModel(model);
    CM_Copy(m->mins, mins);
    CM_Copy(m->maxs, maxs);
}

// A bad leaf number raises an error here and in CM_LeafArea, unlike in the brush queries below.
// The result can be negative, as the loader lets such clusters through.
int CM_LeafCluster(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs)
        Com_RaiseError(ERROR_DROP, "CM_LeafCluster: bad number");
    return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs)
        Com_RaiseError(ERROR_DROP, "CM_LeafArea: bad number");
    return cm.leafs[leafnum].area;
}

// Comes from the visibility header when the map has one, and otherwise from the highest cluster
// among the leafs.
int CM_ClusterCount() { return cm.numClusters; }
int CM_InlineModelCount() { return cm.numModels; }

// Leaves out the spare brush of the temporary box, so the queries built on CM_BrushAt never reach
// it.
int CM_BrushCount() { return cm.brushes ? cm.numBrushes : 0; }

// Returns null for a number out of range, which the queries below turn into 0 or null, so callers
// may probe without raising an error.
static const clipBrush_t *CM_BrushAt(int brush) {
    return brush >= 0 && brush < CM_BrushCount() ? &cm.brushes[brush] : nullptr;
}
int CM_BrushContents(int brush) {
    const clipBrush_t *b = CM_BrushAt(brush);
    return b ? b->contents : 0;
}
int CM_BrushSideCount(int brush) {
    const clipBrush_t *b = CM_BrushAt(brush);
    return b && b->sides ? b->numSides : 0;
}
const planeEq_t *CM_BrushSidePlane(int brush, int side) {
    const clipBrush_t *b = CM_BrushAt(brush);
    return b && b->sides && side >= 0 && side < b->numSides ? b->sides[side].plane : nullptr;
}
int CM_BrushSideSurfaceFlags(int brush, int side) {
    const clipBrush_t *b = CM_BrushAt(brush);
    return b && b->sides && side >= 0 && side < b->numSides ? b->sides[side].surfaceFlags : 0;
}
// Returns the count and points the caller at the model's brush numbers inside cm, valid until the
// world is cleared or reloaded. Model 0 gives 0 and null, because the loader leaves the world's
// leaf empty.
int CM_InlineModelBrushes(int model, const int32_t **brushes) {
    *brushes = nullptr;
    if (model < 0 || model >= cm.numModels || !cm.models || !cm.leafBrushes)
        return 0;
    const clipLeaf_t &leaf = cm.models[model].leaf;
    if (leaf.numLeafBrushes <= 0)
        return 0;
    *brushes = cm.leafBrushes + leaf.firstLeafBrush;
    return leaf.numLeafBrushes;
}
const char *CM_EntityText() { return cm.entityText ? cm.entityText : ""; }
