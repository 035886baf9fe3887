// Geometric queries over the area tree: point to area, traces through the
// areas, faces, and the links that tie entity boxes to the areas they touch.
// Walks keep explicit stacks, sized at load from the tree's depth.
#include "botlib/bl_aas.h"

#include <cmath>

namespace {
float AAS_Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float AAS_PlaneDistance(const aasPlane_t &p, const float *point) { return AAS_Dot(p.normal, point) - p.dist; }
float AAS_Distance(const float *a, const float *b) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(AAS_Dot(d, d));
}
// Area 0 stands for solid or no area, so valid numbers run from 1 to numAreas - 1.
bool AAS_AreaInRange(int areaNum) { return areaNum > 0 && areaNum < aasWorld.numAreas; }
} // namespace

// The boxes are relative to the origin and differ only in their top, 32 against 8. An unknown type
// is reported and then gets the crouch box.
void AAS_PresenceTypeBoundingBox(int presenceType, float *mins, float *maxs) {
    static const float boxes[2][2][3] = {{{-15, -15, -24}, {15, 15, 32}}, {{-15, -15, -24}, {15, 15, 8}}};
    int which = 1;
    if (presenceType == PT_NORMAL)
        which = 0;
    else if (presenceType != PT_CROUCH)
        BotLib_Print(BLPRINT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
    memcpy(mins, boxes[which][0], sizeof(float) * 3);
    memcpy(maxs, boxes[which][1], sizeof(float) * 3);
}

// Descends from node 1 with one plane test per node. The sign of a child tells its kind: positive
// is another node, negative a negated area number, 0 solid. A leaf of -37 ends the loop and gives
// area 37.
int AAS_PointAreaNum(const float *point) {
    if (!aasWorld.loaded) {
        BotLib_Print(BLPRINT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
        return 0;
    }
    int node = 1;
    while (node > 0) {
        const aasNode_t &n = aasWorld.nodes[node];
        // A point exactly on the plane goes to the back child, as the test is strict.
        node = AAS_PlaneDistance(aasWorld.planes[n.planeNum], point) > 0 ? n.children[0] : n.children[1];
    }
    return -node;
}

int AAS_PresenceAtPoint(const float *point) {
    if (!aasWorld.loaded)
        return 0;
    const int area = AAS_PointAreaNum(point);
    return area ? aasWorld.areaSettings[area].presenceType : PT_NONE;
}

// The result can be negative: AAS_ReachabilityAreaOrdinal reads a cluster below 0 as a negated
// portal number, so check the sign before indexing clusters with it.
int AAS_AreaCluster(int areaNum) {
    if (!AAS_AreaInRange(areaNum)) {
        BotLib_Print(BLPRINT_ERROR, "AAS_AreaCluster: invalid area number\n");
        return 0;
    }
    return aasWorld.areaSettings[areaNum].cluster;
}

int AAS_AreaPresenceType(int areaNum) {
    if (!aasWorld.loaded)
        return 0;
    if (!AAS_AreaInRange(areaNum)) {
        BotLib_Print(BLPRINT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
        return 0;
    }
    return aasWorld.areaSettings[areaNum].presenceType;
}

const aasPlane_t *AAS_PlaneByNumber(int planeNum) {
    if (!aasWorld.loaded || planeNum < 0 || planeNum >= aasWorld.numPlanes)
        return nullptr;
    return &aasWorld.planes[planeNum];
}

// Lists the areas along a segment in order from start to end. points, when given, gets the spot
// where each listed area is entered and needs room for maxAreas entries. Solid leaves do not end
// the walk, so areas beyond a wall are listed too.
int AAS_TraceAreas(const float *start, const float *end, int *areas, float (*points)[3], int maxAreas) {
    if (!areas || maxAreas < 1)
        return 0;
    areas[0] = 0;
    if (!aasWorld.loaded || !aasWorld.segmentStack)
        return 0;
    // Shared with AAS_TraceBoundingBox, so one walk must end before another begins.
    aasTraceSegment_t *const stack = aasWorld.segmentStack;
    int top = 0, count = 0;
    stack[top++] = {{start[0], start[1], start[2]}, {end[0], end[1], end[2]}, 0, 1};
    while (top > 0) {
        // A reference to the top entry: a segment wholly on one side of the plane is moved to the
        // child in place, and only a split uses more stack.
        aasTraceSegment_t &seg = stack[top - 1];
        if (seg.nodeNum < 0) {
            areas[count] = -seg.nodeNum;
            if (points)
                memcpy(points[count], seg.start, sizeof(float) * 3);
            top--;
            if (++count >= maxAreas)
                return count;
            continue;
        }
        if (seg.nodeNum == 0) {
            top--;
            continue;
        }
        const aasNode_t &n = aasWorld.nodes[seg.nodeNum];
        const aasPlane_t &plane = aasWorld.planes[n.planeNum];
        const float front = AAS_PlaneDistance(plane, seg.start), back = AAS_PlaneDistance(plane, seg.end);
        if (front > 0 && back > 0) {
            seg.nodeNum = n.children[0];
            continue;
        }
        if (front <= 0 && back <= 0) {
            seg.nodeNum = n.children[1];
            continue;
        }
        if (top >= aasWorld.walkStackSize) {
            BotLib_Print(BLPRINT_ERROR, "AAS_TraceAreas: stack overflow\n");
            return count;
        }
        float frac = front / (front - back);
        if (frac > 1)
            frac = 1;
        const int side = front < 0;
        float mid[3];
        for (int i = 0; i < 3; i++)
            mid[i] = seg.start[i] + (seg.end[i] - seg.start[i]) * frac;
        // The near half has to be copied out before seg.start is overwritten. The old entry then
        // becomes the far half and the near half goes above it, which keeps the areas in travel
        // order.
        aasTraceSegment_t near = {{seg.start[0], seg.start[1], seg.start[2]}, {mid[0], mid[1], mid[2]}, seg.planeNum,
                               n.children[side]};
        memcpy(seg.start, mid, sizeof(mid));
        seg.planeNum = n.planeNum;
        seg.nodeNum = n.children[!side];
        stack[top++] = near;
    }
    return count;
}

// Follows the origin of the box as a plain segment; the size of the box counts through the
// presence bits of the areas and, for entities, through mins and maxs. Pieces are visited from
// start to end, so the first obstacle decides. A negative passEnt turns the entity test off.
aasTraceResult_t AAS_TraceBoundingBox(const float *start, const float *end, int presenceType, int passEnt) {
    aasTraceResult_t trace = {};
    if (!aasWorld.loaded || !aasWorld.segmentStack)
        return trace;
    aasTraceSegment_t *const stack = aasWorld.segmentStack;
    int top = 0;
    stack[top++] = {{start[0], start[1], start[2]}, {end[0], end[1], end[2]}, 0, 1};
    const float length = AAS_Distance(end, start);
    while (top > 0) {
        aasTraceSegment_t seg = stack[--top];
        if (seg.nodeNum <= 0) {
            const int area = -seg.nodeNum;
            if (area && (aasWorld.areaSettings[area].presenceType & presenceType)) {
                if (passEnt >= 0 && aasWorld.areaEntityLists) {
                    // Entities standing in the area stop the box where their own trace says.
                    botTraceResult_t best = {};
                    best.fraction = 2;
                    float mins[3], maxs[3];
                    AAS_PresenceTypeBoundingBox(presenceType, mins, maxs);
                    for (aasLink_t *l = aasWorld.areaEntityLists[area]; l; l = l->nextEnt)
                        if (l->entNum != passEnt &&
                            AAS_EntityBoxTrace(l->entNum, seg.start, mins, maxs, seg.end, 0x10001, &best))
                            best.entityNum = l->entNum;
                    if (best.fraction < 1) {
                        trace.startSolid = best.startSolid;
                        trace.ent = best.entityNum;
                        memcpy(trace.endPos, best.endPos, sizeof(trace.endPos));
                        // The entity trace covered just this piece, so the share of the whole move
                        // is worked out from endPos: a stop 30 units into a 120-unit move gives
                        // 0.25.
                        if (!trace.startSolid)
                            trace.fraction = length > 0 ? AAS_Distance(trace.endPos, start) / length : 0;
                        return trace;
                    }
                }
                // AAS_FaceAtTraceEnd later searches this area for the face that was hit.
                trace.lastArea = area;
                continue;
            }
            // Solid space, or an area this presence may not enter.
            if (seg.start[0] == start[0] && seg.start[1] == start[1] && seg.start[2] == start[2]) {
                trace.startSolid = 1;
                trace.fraction = 0;
                memcpy(trace.endPos, start, sizeof(trace.endPos));
                trace.planeNum = seg.planeNum;
            } else {
                trace.startSolid = 0;
                float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
                const float dl = std::sqrt(AAS_Dot(dir, dir));
                for (float &d : dir)
                    d = dl > 0 ? d / dl : 0;
                trace.fraction = length > 0 ? AAS_Distance(seg.start, start) / length : 0;
                // Steps back a further 0.125 unit from where the blocked piece begins. A move
                // along +x blocked from x = 200 ends at 199.875, while fraction is still measured
                // at 200.
                for (int i = 0; i < 3; i++)
                    trace.endPos[i] = seg.start[i] - 0.125f * dir[i];
                trace.planeNum = seg.planeNum;
                // Planes come in pairs that differ in the lowest bit. Moving along the normal
                // means the stored plane faces away from the mover, so its partner is reported: 6
                // becomes 7.
                if (AAS_Dot(dir, aasWorld.planes[seg.planeNum].normal) > 0)
                    trace.planeNum ^= 1;
            }
            trace.area = area;
            return trace;
        }
        const aasNode_t &n = aasWorld.nodes[seg.nodeNum];
        const aasPlane_t &plane = aasWorld.planes[n.planeNum];
        const float front = AAS_PlaneDistance(plane, seg.start), back = AAS_PlaneDistance(plane, seg.end);
        if (front >= 0 && back >= 0) {
            seg.nodeNum = n.children[0];
            stack[top++] = seg;
            continue;
        }
        if (front < 0 && back < 0) {
            seg.nodeNum = n.children[1];
            stack[top++] = seg;
            continue;
        }
        // A split pushes two entries after one was popped. The one-sided cases above just refill
        // the popped slot and need no check.
        if (top + 2 > aasWorld.walkStackSize) {
            BotLib_Print(BLPRINT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
            return trace;
        }
        // Splits 0.125 unit before the plane, on the side the segment comes from: front 10 and
        // back -10 give 9.875 / 20 = 0.49375. A start closer than that goes below 0, as with front
        // 0.05 and back -10, and 0.001 is used instead.
        float frac = front >= 0 ? (front - 0.125f) / (front - back) : (front + 0.125f) / (front - back);
        if (frac < 0)
            frac = 0.001f;
        else if (frac > 1)
            frac = 0.999f;
        const int side = front < 0;
        float mid[3];
        for (int i = 0; i < 3; i++)
            mid[i] = seg.start[i] + (seg.end[i] - seg.start[i]) * frac;
        // The far half goes down first so that the near half is popped next. It carries the plane
        // just crossed, which is the one reported if that half is blocked.
        stack[top++] = {{mid[0], mid[1], mid[2]}, {seg.end[0], seg.end[1], seg.end[2]}, n.planeNum,
                        n.children[!side]};
        stack[top++] = {{seg.start[0], seg.start[1], seg.start[2]}, {mid[0], mid[1], mid[2]}, seg.planeNum,
                        n.children[side]};
    }
    trace.fraction = 1;
    memcpy(trace.endPos, end, sizeof(trace.endPos));
    trace.startSolid = 0;
    return trace;
}

// Rejects the point once it lies outside one edge. The inward vectors are perpendicular to the
// normal, so the height of the point above the face has no effect.
int AAS_FaceContainsPoint(int faceNum, const float *point, float epsilon) {
    if (!aasWorld.loaded || faceNum < 0 || faceNum >= aasWorld.numFaces)
        return 0;
    const aasFace_t &f = aasWorld.faces[faceNum];
    const float *normal = aasWorld.planes[f.planeNum].normal;
    for (int i = 0; i < f.numEdges; i++) {
        // The sign of the entry gives the direction: 12 runs from v[0] to v[1], -12 runs along the
        // same edge from v[1] to v[0].
        const int e = aasWorld.edgeIndex[f.firstEdge + i];
        const aasEdge_t &edge = aasWorld.edges[e < 0 ? -e : e];
        const float *a = aasWorld.vertexes[edge.v[e < 0]], *b = aasWorld.vertexes[edge.v[e >= 0]];
        const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // Edge cross normal: an edge along +x and a normal along +z give -y. The vector keeps the
        // edge's length, so epsilon is weighed against distance times length; 0.01 on a 64-unit
        // edge allows about 0.00016 unit.
        const float inward[3] = {ab[1] * normal[2] - ab[2] * normal[1], ab[2] * normal[0] - ab[0] * normal[2],
                                 ab[0] * normal[1] - ab[1] * normal[0]};
        const float ap[3] = {point[0] - a[0], point[1] - a[1], point[2] - a[2]};
        if (AAS_Dot(ap, inward) < -epsilon)
            return 0;
    }
    return 1;
}

const aasFace_t *AAS_FaceAtTraceEnd(const aasTraceResult_t *trace) {
    if (!aasWorld.loaded || !trace || trace->startSolid || !AAS_AreaInRange(trace->lastArea))
        return nullptr;
    const aasArea_t &area = aasWorld.areas[trace->lastArea];
    for (int i = 0; i < area.numFaces; i++) {
        const int32_t entry = aasWorld.faceIndex[area.firstFace + i];
        const int faceNum = entry < 0 ? -entry : entry;
        const aasFace_t &face = aasWorld.faces[faceNum];
        // Without the lowest bit both planes of a pair compare equal, which is needed because the
        // trace may have reported the partner.
        if ((face.planeNum & ~1) == (trace->planeNum & ~1) && AAS_FaceContainsPoint(faceNum, trace->endPos, 0.01f))
            return &face;
    }
    return nullptr;
}

// The result may lie beyond the two ends: on the line from (0,0,0) to (10,0,0) the point (25,3,0)
// gives (25,0,0). If the ends coincide the result is lineStart.
void AAS_ProjectOntoLine(const float *point, const float *lineStart, const float *lineEnd, float *result) {
    float dir[3] = {lineEnd[0] - lineStart[0], lineEnd[1] - lineStart[1], lineEnd[2] - lineStart[2]};
    const float length = std::sqrt(AAS_Dot(dir, dir));
    for (float &d : dir)
        d = length > 0 ? d / length : 0;
    const float rel[3] = {point[0] - lineStart[0], point[1] - lineStart[1], point[2] - lineStart[2]};
    const float along = AAS_Dot(rel, dir);
    for (int i = 0; i < 3; i++)
        result[i] = lineStart[i] + dir[i] * along;
}

// -- links -----------------------------------------------------------------------

void AAS_SetupLinkHeap() {
    // Allocated once; a later call just rebuilds the free chain. That takes back links still in
    // use, so none may be held across it. max_aaslinks is read again only after
    // AAS_ReleaseLinkHeap.
    if (!aasWorld.linkHeap) {
        int size = (int)BotVar_ObtainValue("max_aaslinks", "6144");
        // The chaining below needs two links; fewer would also make every link fail.
        if (size < 2)
            size = 2;
        // Keeps the byte count within an int as long as a link takes less than 128 bytes.
        if (size > (1 << 24))
            size = 1 << 24;
        aasWorld.linkHeap = (aasLink_t *)BotMem_AllocCleared(size * (int)sizeof(aasLink_t));
        if (!aasWorld.linkHeap)
            return;
        aasWorld.linkHeapSize = size;
    }
    aasLink_t *heap = aasWorld.linkHeap;
    const int size = aasWorld.linkHeapSize;
    for (int i = 0; i < size; i++) {
        heap[i] = {};
        heap[i].prevEnt = i > 0 ? &heap[i - 1] : nullptr;
        heap[i].nextEnt = i + 1 < size ? &heap[i + 1] : nullptr;
    }
    aasWorld.freeLinks = heap;
    aasWorld.numFreeLinks = size;
}

void AAS_ReleaseLinkHeap() {
    BotMem_Free(aasWorld.linkHeap);
    aasWorld.linkHeap = aasWorld.freeLinks = nullptr;
    aasWorld.linkHeapSize = aasWorld.numFreeLinks = 0;
}

// The link comes back with old contents, nextEnt still pointing into the free chain, so the caller
// has to fill in its fields. An empty heap gives nullptr.
aasLink_t *AAS_TakeLink() {
    aasLink_t *l = aasWorld.freeLinks;
    if (!l) {
        if (botLib.developer)
            BotLib_Print(BLPRINT_FATAL, "empty aas link heap\n");
        return nullptr;
    }
    aasWorld.freeLinks = l->nextEnt;
    if (aasWorld.freeLinks)
        aasWorld.freeLinks->prevEnt = nullptr;
    aasWorld.numFreeLinks--;
    return l;
}

void AAS_SetupAreaEntityLists() {
    if (!aasWorld.loaded)
        return;
    AAS_ReleaseAreaEntityLists();
    aasWorld.areaEntityLists =
        (aasLink_t **)BotMem_AllocCleared((aasWorld.numAreas > 0 ? aasWorld.numAreas : 1) * (int)sizeof(aasLink_t *));
}

void AAS_ReleaseAreaEntityLists() {
    BotMem_Free(aasWorld.areaEntityLists);
    aasWorld.areaEntityLists = nullptr;
}

// Takes the head of a list made by AAS_LinkEntity. Each link sits in two lists: nextArea leads
// through the areas of one entity, nextEnt through the entities of one area. The walk follows the
// first, unhooks the link from the second and returns it to the free chain.
void AAS_ReleaseAreaLinks(aasLink_t *areas) {
    for (aasLink_t *l = areas, *next; l; l = next) {
        next = l->nextArea;
        // The head is replaced only if it is this very link, so lists freed or rebuilt since are
        // left alone.
        if (l->prevEnt)
            l->prevEnt->nextEnt = l->nextEnt;
        else if (aasWorld.areaEntityLists && aasWorld.areaEntityLists[l->areaNum] == l)
            aasWorld.areaEntityLists[l->areaNum] = l->nextEnt;
        if (l->nextEnt)
            l->nextEnt->prevEnt = l->prevEnt;
        l->prevEnt = nullptr;
        l->nextEnt = aasWorld.freeLinks;
        if (aasWorld.freeLinks)
            aasWorld.freeLinks->prevEnt = l;
        aasWorld.freeLinks = l;
        l->nextArea = l->prevArea = nullptr;
        aasWorld.numFreeLinks++;
    }
}

// Returns the entity's links, newest first. Earlier links of the entity must be released before,
// because areas that still hold it are skipped and would be absent from the new list. If links or
// stack run out, the partial list is returned and still has to be released.
aasLink_t *AAS_LinkEntity(const float *absMins, const float *absMaxs, int entNum) {
    if (!aasWorld.loaded || !aasWorld.areaEntityLists || !aasWorld.nodeStack) {
        BotLib_Print(BLPRINT_ERROR, "AAS_LinkEntity: aas not loaded\n");
        return nullptr;
    }
    aasLink_t *list = nullptr;
    int32_t *const stack = aasWorld.nodeStack;
    int top = 0;
    stack[top++] = 1;
    while (top > 0) {
        const int node = stack[--top];
        if (node < 0) {
            const int area = -node;
            bool linked = false;
            // A box may reach one area through several leaves; this scan prevents a second link.
            for (aasLink_t *l = aasWorld.areaEntityLists[area]; l && !linked; l = l->nextEnt)
                linked = l->entNum == entNum;
            if (linked)
                continue;
            aasLink_t *l = AAS_TakeLink();
            if (!l)
                return list;
            l->entNum = entNum;
            l->areaNum = area;
            l->prevArea = nullptr;
            l->nextArea = list;
            if (list)
                list->prevArea = l;
            list = l;
            l->prevEnt = nullptr;
            l->nextEnt = aasWorld.areaEntityLists[area];
            if (l->nextEnt)
                l->nextEnt->prevEnt = l;
            aasWorld.areaEntityLists[area] = l;
            continue;
        }
        if (node == 0)
            continue;
        const aasNode_t &n = aasWorld.nodes[node];
        const aasPlane_t &plane = aasWorld.planes[n.planeNum];
        float hi[3], lo[3];
        // hi is the corner farthest along the normal, lo the one farthest against it, so two
        // distances place the whole box. For a plane at x = 100 facing +x and a box from 90 to 110
        // they are 10 and -10, and both children are visited.
        for (int i = 0; i < 3; i++) {
            hi[i] = plane.normal[i] >= 0 ? absMaxs[i] : absMins[i];
            lo[i] = plane.normal[i] >= 0 ? absMins[i] : absMaxs[i];
        }
        const bool front = AAS_PlaneDistance(plane, hi) >= 0, back = AAS_PlaneDistance(plane, lo) < 0;
        // Goes into the slot just popped, so only the second push needs a check.
        if (front)
            stack[top++] = n.children[0];
        if (back) {
            if (top >= aasWorld.walkStackSize) {
                BotLib_Print(BLPRINT_ERROR, "AAS_LinkEntity: stack overflow\n");
                return list;
            }
            stack[top++] = n.children[1];
        }
    }
    return list;
}

// Grows the box by the mirrored presence box, so that it covers the origins at which the two boxes
// would touch. With PT_NORMAL, z from 0 to 56 becomes 0 - 32 = -32 to 56 + 24 = 80.
aasLink_t *AAS_LinkEntityPresenceBox(const float *absMins, const float *absMaxs, int entNum, int presenceType) {
    float pmins[3], pmaxs[3], mins[3], maxs[3];
    AAS_PresenceTypeBoundingBox(presenceType, pmins, pmaxs);
    for (int i = 0; i < 3; i++) {
        mins[i] = absMins[i] - pmaxs[i];
        maxs[i] = absMaxs[i] - pmins[i];
    }
    return AAS_LinkEntity(mins, maxs, entNum);
}

// Links the box briefly under entity number -1 and gives the links back, so it needs the entity
// lists and free links, and no lasting entity may use -1. If areas is too small, the areas linked
// last are the ones kept.
int AAS_AreasInBox(const float *absMins, const float *absMaxs, int *areas, int maxAreas) {
    if (!areas || maxAreas < 1)
        return 0;
    aasLink_t *list = AAS_LinkEntity(absMins, absMaxs, -1);
    int count = 0;
    for (aasLink_t *l = list; l && count < maxAreas; l = l->nextArea)
        areas[count++] = l->areaNum;
    AAS_ReleaseAreaLinks(list);
    return count;
}

int AAS_AreaInfo(int areaNum, aasAreaSummary_t *info) {
    if (!info)
        return 0;
    if (!AAS_AreaInRange(areaNum)) {
        BotLib_Print(BLPRINT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", areaNum);
        return 0;
    }
    const aasAreaSettings_t &s = aasWorld.areaSettings[areaNum];
    const aasArea_t &a = aasWorld.areas[areaNum];
    info->contents = s.contents;
    info->flags = s.areaFlags;
    info->presenceType = s.presenceType;
    info->cluster = s.cluster;
    memcpy(info->mins, a.mins, sizeof(info->mins));
    memcpy(info->maxs, a.maxs, sizeof(info->maxs));
    memcpy(info->center, a.center, sizeof(info->center));
    return (int)sizeof(aasAreaSummary_t);
}

// Numbers areas as if the clusters were laid end to end: with 0, 40 and 25 reachability areas in
// clusters 0 to 2, number 7 in cluster 2 gives 0 + 40 + 7 = 47. Without a point it returns the
// total, here 65.
int AAS_ReachabilityAreaOrdinal(const float *point) {
    if (!aasWorld.initialised)
        return 0;
    int sum = 0;
    if (!point) {
        for (int c = 0; c < aasWorld.numClusters; c++)
            sum += aasWorld.clusters[c].numReachabilityAreas;
        return sum;
    }
    const int area = AAS_PointAreaNum(point);
    if (!area || !aasWorld.areaSettings[area].numReachableAreas)
        return 0;
    int cluster = aasWorld.areaSettings[area].cluster, num = aasWorld.areaSettings[area].clusterAreaNum;
    // A portal is counted in its front cluster: -3 selects portals[3], and clusterAreaNum[0] is
    // its number there.
    if (cluster < 0) {
        const aasPortal_t &p = aasWorld.portals[-cluster];
        cluster = p.frontCluster;
        num = p.clusterAreaNum[0];
    }
    for (int c = 0; c < cluster; c++)
        sum += aasWorld.clusters[c].numReachabilityAreas;
    return sum + num;
}
