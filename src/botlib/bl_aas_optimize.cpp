// Shrinks the area world before it is written: once links and clusters exist
// only ladder faces are still read at run time, so every other face, and the
// edges and vertices only they used, are dropped and the rest renumbered.
#include "botlib/bl_aas_reach.h"

namespace {
// The arrays being built and the maps from old to new numbers. Each count is also the next free
// slot, so it goes up only once an element is filled.
struct optimizer_t {
    float (*vertexes)[3];
    aasEdge_t *edges;
    int32_t *edgeIndex;
    aasFace_t *faces;
    int32_t *faceIndex;
    aasArea_t *areas;
    int numVertexes, numEdges, edgeIndexSize, numFaces, faceIndexSize;
    // old number -> new number + 1; 0 means not copied
    int32_t *vertexMap, *edgeMap, *faceMap;
};

// A count of 0 still asks for one element, so that an empty array is not mistaken for a failed
// allocation. The maps rely on the clearing: 0 is their mark for not copied.
template <typename T> T *AAS_TakeArray(int count) {
    return (T *)BotMem_AllocCleared((count > 0 ? count : 1) * (int)sizeof(T));
}

// Copies a vertex the first time it is asked for and later returns the same number. The first one
// kept goes to slot 0, its map entry becomes 1, and 0 is returned.
int AAS_KeepVertex(optimizer_t &o, int v) {
    if (!o.vertexMap[v]) {
        memcpy(o.vertexes[o.numVertexes], aasWorld.vertexes[v], sizeof(float[3]));
        o.vertexMap[v] = ++o.numVertexes;
    }
    return o.vertexMap[v] - 1;
}

// The sign of an entry gives the edge's direction, so it is taken off for the lookup and put back
// on the new number. Slot 0 must stay reserved, because 0 cannot carry a sign.
int AAS_KeepEdge(optimizer_t &o, int entry) {
    const int num = entry < 0 ? -entry : entry;
    if (!o.edgeMap[num]) {
        aasEdge_t &e = o.edges[o.numEdges];
        e.v[0] = AAS_KeepVertex(o, aasWorld.edges[num].v[0]);
        e.v[1] = AAS_KeepVertex(o, aasWorld.edges[num].v[1]);
        o.edgeMap[num] = ++o.numEdges;
    }
    const int kept = o.edgeMap[num] - 1;
    return entry < 0 ? -kept : kept;
}

// A face shared by two areas is copied once, and each area gets its own signed entry for it.
int AAS_KeepFace(optimizer_t &o, int entry) {
    const int num = entry < 0 ? -entry : entry;
    if (!o.faceMap[num]) {
        const aasFace_t &old = aasWorld.faces[num];
        aasFace_t &f = o.faces[o.numFaces];
        f = old;
        f.numEdges = 0;
        f.firstEdge = o.edgeIndexSize;
        for (int i = 0; i < old.numEdges; i++) {
            // A face's edges must lie in one unbroken run from firstEdge. That holds because
            // AAS_KeepEdge adds edges and vertices but never touches this list.
            o.edgeIndex[o.edgeIndexSize++] = AAS_KeepEdge(o, aasWorld.edgeIndex[old.firstEdge + i]);
            f.numEdges++;
        }
        o.faceMap[num] = ++o.numFaces;
    }
    const int kept = o.faceMap[num] - 1;
    return entry < 0 ? -kept : kept;
}

// Only looks up and copies nothing: a dropped or out-of-range number becomes 0. Entry -7 with a
// map value of 4 gives -3.
int AAS_MapNumber(const int32_t *map, int count, int entry) {
    const int num = entry < 0 ? -entry : entry;
    if (num >= count || !map[num])
        return 0;
    const int kept = map[num] - 1;
    return entry < 0 ? -kept : kept;
}
} // namespace

// Builds the smaller arrays beside the old ones, renumbers the links, then swaps the arrays into
// aasWorld. Planes are not rebuilt, so the plane numbers in the copied faces stay valid.
void AAS_CompactAreaData() {
    optimizer_t o = {};
    o.vertexes = AAS_TakeArray<float[3]>(aasWorld.numVertexes);
    o.edges = AAS_TakeArray<aasEdge_t>(aasWorld.numEdges);
    o.edgeIndex = AAS_TakeArray<int32_t>(aasWorld.edgeIndexSize);
    o.faces = AAS_TakeArray<aasFace_t>(aasWorld.numFaces);
    o.faceIndex = AAS_TakeArray<int32_t>(aasWorld.faceIndexSize);
    o.areas = AAS_TakeArray<aasArea_t>(aasWorld.numAreas);
    o.vertexMap = AAS_TakeArray<int32_t>(aasWorld.numVertexes);
    o.edgeMap = AAS_TakeArray<int32_t>(aasWorld.numEdges);
    o.faceMap = AAS_TakeArray<int32_t>(aasWorld.numFaces);
    // If one allocation fails, all of them are given back and the world stays as it was, merely
    // larger.
    if (!o.vertexes || !o.edges || !o.edgeIndex || !o.faces || !o.faceIndex || !o.areas || !o.vertexMap ||
        !o.edgeMap || !o.faceMap) {
        for (void *p : {(void *)o.vertexes, (void *)o.edges, (void *)o.edgeIndex, (void *)o.faces,
                        (void *)o.faceIndex, (void *)o.areas, (void *)o.vertexMap, (void *)o.edgeMap,
                        (void *)o.faceMap})
            BotMem_Free(p);
        BotLib_Print(BLPRINT_ERROR, "AAS_CompactAreaData: no memory\n");
        return;
    }
    // Element 0 of edges and faces stays empty, as in the file.
    o.numEdges = aasWorld.numEdges > 0 ? 1 : 0;
    o.numFaces = aasWorld.numFaces > 0 ? 1 : 0;
    for (int a = 1; a < aasWorld.numAreas; a++) {
        const aasArea_t &old = aasWorld.areas[a];
        aasArea_t &area = o.areas[a];
        area = old;
        area.numFaces = 0;
        // Set before the faces are added, so that it marks where this area's run begins. An area
        // without ladder faces keeps a run of length 0.
        area.firstFace = o.faceIndexSize;
        for (int i = 0; i < old.numFaces; i++) {
            const int entry = aasWorld.faceIndex[old.firstFace + i];
            if (!(aasWorld.faces[entry < 0 ? -entry : entry].faceFlags & FF_LADDER))
                continue;
            o.faceIndex[o.faceIndexSize++] = AAS_KeepFace(o, entry);
            area.numFaces++;
        }
    }
    // Must come after the area loop, as the maps are complete only then. An edge survives here
    // only if a ladder face used it.
    for (int r = 0; r < aasWorld.reachabilitySize; r++) {
        aasReach_t &reach = aasWorld.reachability[r];
        const int type = reach.travelType & TT_TYPE_MASK;
        // These travel types keep both numbers as stored; they are not put through the maps.
        if (type == TT_ELEVATOR || type == TT_JUMP_PAD || type == TT_FUNC_BOB)
            continue;
        reach.faceNum = AAS_MapNumber(o.faceMap, aasWorld.numFaces, reach.faceNum);
        reach.edgeNum = AAS_MapNumber(o.edgeMap, aasWorld.numEdges, reach.edgeNum);
    }
    // Only the empty element 0 left: nothing was kept.
    if (o.numEdges == 1)
        o.numEdges = 0;
    if (o.numFaces == 1)
        o.numFaces = 0;
    // The old arrays can go only now, since the copying read them and the links were checked
    // against the old counts.
    BotMem_Free(aasWorld.vertexes);
    BotMem_Free(aasWorld.edges);
    BotMem_Free(aasWorld.edgeIndex);
    BotMem_Free(aasWorld.faces);
    BotMem_Free(aasWorld.faceIndex);
    BotMem_Free(aasWorld.areas);
    aasWorld.vertexes = o.vertexes;
    aasWorld.numVertexes = o.numVertexes;
    aasWorld.edges = o.edges;
    aasWorld.numEdges = o.numEdges;
    aasWorld.edgeIndex = o.edgeIndex;
    aasWorld.edgeIndexSize = o.edgeIndexSize;
    aasWorld.faces = o.faces;
    aasWorld.numFaces = o.numFaces;
    aasWorld.faceIndex = o.faceIndex;
    aasWorld.faceIndexSize = o.faceIndexSize;
    aasWorld.areas = o.areas;
    // Only the maps are freed, because the six new arrays now belong to aasWorld.
    BotMem_Free(o.vertexMap);
    BotMem_Free(o.edgeMap);
    BotMem_Free(o.faceMap);
    BotLib_Print(BLPRINT_MESSAGE, "AAS data optimized.\n");
}
