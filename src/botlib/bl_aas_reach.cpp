// The reachability computation: its link heap, the driver that spreads the
// area pairs over library frames, the store into the area world, and the
// links that follow from the shape of the areas (swim, walk, ledges, ladders
// and drops off area rims).
#include "botlib/bl_aas_reach.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

// Finds the ways a bot can get from one area to another and keeps the half-done work in aasReach,
// so it can go on over several calls. AAS_BeginReachability takes the link heap and prepares the
// tables. AAS_ReachabilityStep then runs the area pairs, the rim drops, the entity passes and the
// store, with areaCount as its stage counter. The link makers test area shapes and hang links,
// taken from one free list, on the list of the area they start from. The store packs those lists
// into one array in aasWorld, and only then may the heap be released.
aasReachComputation_t aasReach;

// -- link heap -----------------------------------------------------------------------

aasReachLink_t *AAS_TakeReachLink() {
    // The list is empty before a heap is taken and after it is released, so callers must be ready
    // for null.
    aasReachLink_t *l = aasReach.freeList;
    if (!l)
        return nullptr;
    // The fatal report comes as the last link goes out. If that call returns, the link is still
    // handed over, the list is then empty and the next request gets null.
    if (!l->next)
        AAS_FatalPrint("AAS_MAX_REACHABILITYSIZE\n");
    aasReach.freeList = l->next;
    l->next = nullptr;
    aasReach.linksInUse++;
    return l;
}

// The caller must already have taken the link off its area's list. Its next pointer is overwritten
// here, so a list that still held it would run on into the free links.
void AAS_GiveBackReachLink(aasReachLink_t *link) {
    *link = aasReachLink_t{};
    link->next = aasReach.freeList;
    aasReach.freeList = link;
    aasReach.linksInUse--;
}

// Links go in at the front, so an area's list, and later its stored range, runs from the newest
// link to the oldest. The source is used as an index unchecked and must be below numAreaLinks.
void AAS_PushReachLink(int source, aasReachLink_t *link) {
    link->next = aasReach.areaLinks[source];
    aasReach.areaLinks[source] = link;
}

// Fills a link and hangs it on the source area; the link itself records only the target. The
// points are copied, so callers may pass local arrays. Null means that the heap had nothing to
// give and that no list was changed.
aasReachLink_t *AAS_MakeReachLink(int source, int target, int face, int edge, const float *start, const float *end,
                                  int travelType, int travelTime) {
    aasReachLink_t *l = AAS_TakeReachLink();
    if (!l)
        return nullptr;
    l->areaNum = target;
    l->faceNum = face;
    l->edgeNum = edge;
    V3_Copy(start, l->start);
    V3_Copy(end, l->end);
    l->travelType = travelType;
    l->travelTime = travelTime;
    AAS_PushReachLink(source, l);
    return l;
}

// Compares targets only. A link of one travel type therefore also hides a second one of another
// type from callers that use this to avoid duplicates.
int AAS_AreaHasLinkTo(int source, int target) {
    for (const aasReachLink_t *l = aasReach.areaLinks[source]; l; l = l->next)
        if (l->areaNum == target)
            return 1;
    return 0;
}

// A hostile file's coordinates make any float of a fall or a jump; NaN is no time.
int AAS_TravelTimeOf(float t) { return t > 0 ? (int)std::min(t, 65535.0f) : 0; }

namespace {
// The share of a frame, in milliseconds, that one step may use before it yields. The pair loop and
// the work after the pairs both measure against it.
int reachStepMsec = AAS_REACH_STEP_MSEC;
bool reachStopAtEachPerMille;
} // namespace
// A msec of zero or less brings back the default share, so passing 0, 0 undoes an earlier
// override.
void AAS_SetReachStepRuleForTests(int msec, int stopAtEachPerMille) {
    reachStepMsec = msec > 0 ? msec : AAS_REACH_STEP_MSEC;
    reachStopAtEachPerMille = stopAtEachPerMille != 0;
}

// Frees the working memory but leaves areaCount, dropArea and the pass counters alone, so the
// driver can still move its stage on after calling this. The pointers are cleared, so a second
// call finds no stale ones.
void AAS_ReleaseReachability() {
    AAS_ReleaseJumpBounds();
    AAS_FreeReachPairs();
    BotMem_Free(aasReach.heap);
    BotMem_Free(aasReach.areaLinks);
    aasReach.heap = aasReach.freeList = nullptr;
    aasReach.areaLinks = nullptr;
    aasReach.numAreaLinks = 0;
    aasReach.linksInUse = 0;
}

namespace {
// Starts by releasing what an earlier run left, which includes the jump bounds and the area pairs.
// Those must therefore be prepared after this call. On failure both allocations are given back and
// false is returned.
bool AAS_TakeLinkHeap() {
    AAS_ReleaseReachability();
    // At least one list head is allocated, even for a world without areas.
    const int numAreas = aasWorld.numAreas > 0 ? aasWorld.numAreas : 1;
    aasReach.heap = (aasReachLink_t *)BotMem_AllocCleared(AAS_MAX_REACHABILITYSIZE * (int)sizeof(aasReachLink_t));
    aasReach.areaLinks = (aasReachLink_t **)BotMem_AllocCleared(numAreas * (int)sizeof(aasReachLink_t *));
    if (!aasReach.heap || !aasReach.areaLinks) {
        AAS_ReleaseReachability();
        return false;
    }
    // Chains each link to its neighbour. The loop stops one short, so the last link keeps the null
    // next from the cleared memory, which is how AAS_TakeReachLink knows the end.
    for (int i = 0; i + 1 < AAS_MAX_REACHABILITYSIZE; i++)
        aasReach.heap[i].next = &aasReach.heap[i + 1];
    aasReach.freeList = aasReach.heap;
    aasReach.numAreaLinks = numAreas;
    return true;
}
} // namespace

// -- area tests ----------------------------------------------------------------------

int AAS_AreaCrouchOnly(int areaNum) { return !(aasWorld.areaSettings[areaNum].presenceType & PT_NORMAL); }
int AAS_AreaIsLiquid(int areaNum) { return (aasWorld.areaSettings[areaNum].areaFlags & AF_LIQUID) != 0; }
// Gives the masked content bit and not 0 or 1, so test the result only for zero or nonzero. The
// same holds for the next function.
int AAS_AreaIsJumpPad(int areaNum) { return aasWorld.areaSettings[areaNum].contents & AC_JUMP_PAD; }
int AAS_AreaIsDoNotEnter(int areaNum) { return aasWorld.areaSettings[areaNum].contents & AC_DO_NOT_ENTER; }

// -- geometry ------------------------------------------------------------------------


namespace {
int AAS_Abs(int v) { return v < 0 ? -v : v; }
int AAS_Presence(int area) { return aasWorld.areaSettings[area].presenceType; }
// True if one of the areas the trace reports, ten at most, is a cluster portal. The drop links use
// it to refuse falls that pass through a portal.
bool AAS_RouteCrossesPortal(const float *start, const float *end) {
    int areas[10];
    const int n = AAS_TraceAreas(start, end, areas, nullptr, 10);
    for (int i = 0; i < n; i++)
        if (AAS_Contents(areas[i]) & AC_CLUSTER_PORTAL)
            return true;
    return false;
}
// The extra travel time for a fall that hurts. With both set, the costs of the two thresholds add
// up; otherwise the second one counts only if the first added nothing.
int AAS_FallDamageTime(float height, bool both) {
    const float delta = AAS_FallHurtDelta(height);
    int time = 0;
    if (delta > aasMoveSettings.phys_falldelta5)
        time += (int)aasMoveSettings.rs_falldamage5;
    if ((both || !time) && delta > aasMoveSettings.phys_falldelta10)
        time += (int)aasMoveSettings.rs_falldamage10;
    return time;
}
} // namespace

// Averages the end points of the edges. In a closed outline each corner belongs to two edges and
// is summed twice, hence the factor of one half: four edges sum eight points, scaled by 0.125. A
// face without edges gives the origin.
void AAS_FaceMidpoint(int faceNum, float *point) {
    const aasFace_t &f = AAS_Face(faceNum);
    V3_Set(point, 0, 0, 0);
    for (int i = 0; i < f.numEdges; i++) {
        const int e = AAS_EdgeEntry(f, i);
        V3_Add(point, AAS_EdgeVertex(e, 0), point);
        V3_Add(point, AAS_EdgeVertex(e, 1), point);
    }
    if (f.numEdges > 0)
        V3_Scale(point, 0.5f / (float)f.numEdges, point);
}

// Splits the face into a fan of triangles around the first corner, which works for convex
// outlines. A square of 64 by 64 has four edges; edges 1 and 2 each give a triangle of 2048,
// together 4096. Fewer than three edges enclose nothing and give 0.
float AAS_FaceSurface(int numEdges, int firstEdge) {
    if (numEdges < 3)
        return 0;
    const int first = aasWorld.edgeIndex[firstEdge];
    // A negative edge entry means the edge is walked backwards, so its start is vertex 1 and not
    // vertex 0.
    const float *p0 = AAS_EdgeVertex(first, first < 0);
    float total = 0;
    // The first and last edges touch the fan's corner and would only give flat triangles, so they
    // are left out.
    for (int i = 1; i < numEdges - 1; i++) {
        const int e = aasWorld.edgeIndex[firstEdge + i];
        float a[3], b[3], c[3];
        V3_Sub(AAS_EdgeVertex(e, e < 0), p0, a);
        V3_Sub(AAS_EdgeVertex(e, e >= 0), p0, b);
        V3_Cross(a, b, c);
        total += 0.5f * V3_Length(c);
    }
    return total;
}

// Volume as a sum of pyramids, one per face, with their tips in one corner of the area. For a cube
// of side 64, the three faces through the corner add 0 and the other three add 64 * 4096 each; a
// third of that sum is 262144, which is 64 cubed.
float AAS_AreaCapacity(int areaNum) {
    const aasArea_t &a = aasWorld.areas[areaNum];
    if (a.numFaces < 1)
        return 0;
    const aasFace_t &first = AAS_Face(AAS_FaceEntry(a, 0));
    float c[3];
    V3_Copy(AAS_EdgeVertex(AAS_EdgeEntry(first, 0), 0), c);
    float capacity = 0;
    for (int i = 0; i < a.numFaces; i++) {
        const aasFace_t &f = AAS_Face(AAS_FaceEntry(a, i));
        // Planes are stored in opposite pairs, so ^ 1 turns the normal round. It is chosen to
        // point out of this area, which makes the distance to the corner negative and the term
        // positive.
        const aasPlane_t &p = aasWorld.planes[f.backArea != areaNum ? f.planeNum ^ 1 : f.planeNum];
        capacity += -(V3_Dot(p.normal, c) - p.dist) * AAS_FaceSurface(f.numEdges, f.firstEdge);
    }
    return capacity / 3;
}

// Turns a fall height into the squared landing speed times 0.0001, the scale of the phys_falldelta
// limits. With a gravity of 800, a height of 200 takes about 0.707 seconds, lands at about 566 and
// gives 32. The absolute value lets callers pass a drop as a negative height.
float AAS_FallHurtDelta(float height) {
    const float g = aasMoveSettings.phys_gravity;
    const float t = std::sqrt(2 * std::fabs(height) / g);
    return (t * g) * (t * g) * 0.0001f;
}

// -- swim and walk -------------------------------------------------------------------

int AAS_ReachSwim(int area1, int area2) {
    if (!(AAS_Flags(area1) & AF_LIQUID) || !(AAS_Flags(area2) & AF_LIQUID) || !(AAS_Presence(area2) & PT_NORMAL))
        return 0;
    const aasArea_t &a1 = aasWorld.areas[area1], &a2 = aasWorld.areas[area2];
    if (!AAS_BoxesNear(a1, a2, 10, 3))
        return 0;
    for (int i = 0; i < a1.numFaces; i++) {
        const int e = AAS_FaceEntry(a1, i);
        for (int j = 0; j < a2.numFaces; j++) {
            // Both areas may list the same face with opposite signs, so only the absolute numbers
            // are compared.
            if (AAS_Abs(AAS_FaceEntry(a2, j)) != AAS_Abs(e))
                continue;
            float mid[3];
            AAS_FaceMidpoint(AAS_Abs(e), mid);
            if (!(AAS_ContentsAtPoint(mid) & CONTENTS_LIQUID_BITS))
                continue;
            const aasPlane_t &p = aasWorld.planes[AAS_Face(e).planeNum ^ (e < 0)];
            float end[3];
            // Minus the normal leads through the face, so the link ends 2 units beyond it and not
            // on the boundary between the two areas.
            V3_MA(mid, -2, p.normal, end);
            // A target below 800 cubic units costs 200 more, which steers routes away from tiny
            // pockets. A box of 10 by 10 by 7 has 700 and gets 201.
            const int time = AAS_AreaCapacity(area2) < 800 ? 201 : 1;
            return AAS_MakeReachLink(area1, area2, AAS_Abs(e), 0, mid, end, TT_SWIM, time) != nullptr;
        }
    }
    return 0;
}

namespace {
// Charged only on going from an area that allows the normal presence to one that does not; staying
// crouched or standing up again costs nothing.
int AAS_CrouchTime(int area1, int area2) {
    return (AAS_Presence(area1) & PT_NORMAL) && !(AAS_Presence(area2) & PT_NORMAL)
               ? (int)aasMoveSettings.rs_startcrouch
               : 0;
}
} // namespace

// Links two grounded areas whose ground faces share an edge, so there is no height to overcome.
// Among several shared edges the lowest wins, and one link is made for the pair.
int AAS_ReachWalk(int area1, int area2) {
    if (!(AAS_Flags(area1) & AF_GROUNDED) || !(AAS_Flags(area2) & AF_GROUNDED))
        return 0;
    const aasArea_t &a1 = aasWorld.areas[area1], &a2 = aasWorld.areas[area2];
    if (!AAS_BoxesNear(a1, a2, 10, 2) || a2.mins[2] > a1.maxs[2])
        return 0;
    float bestHeight = 99999, bestLength = 0, bestStart[3] = {}, bestEnd[3] = {};
    int bestEdge = 0;
    AAS_ForGroundEdgePairs(a1, a2, [&](const aasFace_t &, int e, const aasFace_t &f2, int e2) {
        if (AAS_Abs(e2) != AAS_Abs(e))
            return;
        const float *v0 = AAS_EdgeVertex(e, 0), *v1 = AAS_EdgeVertex(e, 1);
        const float length = Vec3_Distance(v0, v1);
        float mid[3], dir[3], n[3];
        V3_Add(v0, v1, mid);
        V3_Scale(mid, 0.5f, mid);
        const int side = e < 0;
        // The edge is taken against its winding, so that its cross product with the floor normal
        // points out of area1 and into area2.
        V3_Sub(AAS_EdgeVertex(e, side), AAS_EdgeVertex(e, !side), dir);
        V3_Cross(dir, aasWorld.planes[f2.planeNum].normal, n);
        V3_Normalize(n);
        float start[3], end[3];
        // Start and end both lie past the edge, by 0.1 and 5 units, so neither sits on the border
        // itself. The small lift keeps the end clear of the floor.
        V3_MA(mid, 0.1f, n, start);
        V3_MA(mid, 5, n, end);
        end[2] += 0.125f;
        const float height = start[2];
        // An edge less than 1 unit above the best one may still replace it if it is longer. With
        // 24 and a length of 64 as the best, an edge at 24.5 and a length of 128 takes over.
        if (height < bestHeight || (height < bestHeight + 1 && length > bestLength)) {
            bestHeight = height;
            bestLength = length;
            bestEdge = e;
            V3_Copy(start, bestStart);
            V3_Copy(end, bestEnd);
        }
    });
    // Zero stands for no edge found; a real entry is positive or negative and keeps its sign in
    // the link.
    if (!bestEdge)
        return 0;
    return AAS_MakeReachLink(area1, area2, 0, bestEdge, bestStart, bestEnd, TT_WALK, 1 + AAS_CrouchTime(area1, area2)) !=
           nullptr;
}

// -- ledges --------------------------------------------------------------------------

namespace {
// The best pair of edges so far for one kind of source face. The dist field is the target's height
// minus the source's, so it is negative for a drop, and its large start value lets the first real
// candidate win.
struct ledgeBest_t {
    float dist = 99999, length = 0;
    bool found = false;
    int edgeNum = 0;
    // The points lie on the source and target edges, and the normal is horizontal and points out
    // of the source area. Callers use it to push the points off the rim.
    float start[3] = {}, normal[3] = {}, end[3] = {};
};

// The part where a source edge and a target edge lie in one vertical plane: the
// height difference and its start and end points; false when they do not overlap.
bool AAS_LedgeOverlap(const float *n, float dist, const float *va, const float *vb, const float *vc, const float *vd,
                      float *d, float *start, float *end, float *length) {
    // Both ends of the target edge must lie within 0.1 of the vertical plane through the source
    // edge; otherwise the edges are not above one another.
    if (std::fabs(V3_Dot(n, vc) - dist) > 0.1f || std::fabs(V3_Dot(n, vd) - dist) > 0.1f)
        return false;
    static constexpr float up[3] = {0, 0, 1};
    float o[3];
    // A horizontal axis along the plane. Projecting the four vertices on it reduces the overlap
    // test to two intervals, x1 to x2 for the source and x3 to x4 for the target.
    V3_Cross(up, n, o);
    const float oo = V3_Dot(o, o);
    const float *v1 = va, *v2 = vb, *v3 = vc, *v4 = vd;
    float x1 = V3_Dot(v1, o) / oo, x2 = V3_Dot(v2, o) / oo, x3 = V3_Dot(v3, o) / oo, x4 = V3_Dot(v4, o) / oo;
    // Each interval is put in rising order and its vertices are swapped with it, so that the
    // heights read later still belong to the right ends.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(v1, v2);
    }
    if (x3 > x4) {
        std::swap(x3, x4);
        std::swap(v3, v4);
    }
    // Edges that only touch at a point do not count as overlapping.
    if (x2 <= x3 || x4 <= x1)
        return false;
    const float y1 = v1[2], y2 = v2[2], y3 = v3[2], y4 = v4[2];
    // At the two ends of the overlap, d1 and d2 are the height differences, s1 and s2 the points
    // on the source, and t1 and t2 those on the target.
    float d1, d2, s1[3], s2[3], t1[3], t2[3];
    // If both pairs of ends match to within half a unit, the vertices are used as they are and
    // nothing has to be interpolated.
    if (x1 - 0.5f < x3 && x4 < x2 + 0.5f && x3 - 0.5f < x1 && x2 < x4 + 0.5f) {
        d1 = y3 - y1, d2 = y4 - y2;
        V3_Copy(v1, s1), V3_Copy(v2, s2), V3_Copy(v3, t1), V3_Copy(v4, t2);
    } else {
        if (std::fabs(x1 - x3) < 0.1f) {
            d1 = y3 - y1;
            V3_Copy(v1, s1), V3_Copy(v3, t1);
        } else if (x1 < x3) {
            // The target starts further in, so the source's height is interpolated at that place.
            // A source that rises from 0 to 10 between x 0 and 100 has a height of 5 where a
            // target starts at x 50.
            const float y = y1 + (x3 - x1) * (y2 - y1) / (x2 - x1);
            d1 = y3 - y;
            V3_Copy(v3, s1), s1[2] = y, V3_Copy(v3, t1);
        } else {
            const float y = y3 + (x1 - x3) * (y4 - y3) / (x4 - x3);
            d1 = y - y1;
            V3_Copy(v1, s1), V3_Copy(v1, t1), t1[2] = y;
        }
        if (std::fabs(x2 - x4) < 0.1f) {
            d2 = y4 - y2;
            V3_Copy(v2, s2), V3_Copy(v4, t2);
        } else if (x2 < x4) {
            const float y = y3 + (x2 - x3) * (y4 - y3) / (x4 - x3);
            d2 = y - y2;
            V3_Copy(v2, s2), V3_Copy(v2, t2), t2[2] = y;
        } else {
            const float y = y1 + (x4 - x1) * (y2 - y1) / (x2 - x1);
            d2 = y4 - y;
            V3_Copy(v4, s2), s2[2] = y, V3_Copy(v4, t2);
        }
    }
    // Nearly equal differences mean parallel edges, and the middle of the overlap is used.
    // Otherwise the end with the smaller signed difference is taken: with d1 at -20 and d2 at 4,
    // the link uses the first end and a distance of -20.
    if (d1 > d2 - 1 && d1 < d2 + 1) {
        *d = d1;
        for (int i = 0; i < 3; i++) {
            start[i] = (s1[i] + s2[i]) / 2;
            end[i] = (t1[i] + t2[i]) / 2;
        }
    } else if (d1 < d2) {
        *d = d1;
        V3_Copy(s1, start), V3_Copy(t1, end);
    } else {
        *d = d2;
        V3_Copy(s2, start), V3_Copy(t2, end);
    }
    *length = Vec3_Distance(t1, t2);
    return true;
}
} // namespace

// First finds the best pair of edges, then tries the ways across in a fixed order: step up, water
// jump, barrier jump, step down, walk off the ledge. The first that fits makes the only link, so
// the cheap ways must stay ahead of the costly ones.
int AAS_ReachLedge(int area1, int area2) {
    const aasMoveSettings_t &s = aasMoveSettings;
    const int flags1 = AAS_Flags(area1), flags2 = AAS_Flags(area2);
    if (!(flags1 & (AF_GROUNDED | AF_LIQUID)) || !(flags2 & (AF_GROUNDED | AF_LIQUID)))
        return 0;
    const aasArea_t &a1 = aasWorld.areas[area1], &a2 = aasWorld.areas[area2];
    if (!AAS_BoxesNear(a1, a2, 10, 2))
        return 0;
    // Kept apart because the floor of a liquid area and the surface above it give different
    // heights to the same target, and the tests below need both.
    ledgeBest_t ground, water;
    for (int i = 0; i < a1.numFaces; i++) {
        const int ef = AAS_FaceEntry(a1, i);
        const int faceSide = ef < 0;
        const aasFace_t &f1 = AAS_Face(ef);
        bool waterFace = false;
        if (!(f1.faceFlags & FF_GROUND)) {
            // A face that is not ground counts only as the surface of a liquid area: its normal,
            // turned to point out of area1, must face mostly upward.
            if (!(flags1 & AF_LIQUID) || aasWorld.planes[f1.planeNum ^ !faceSide].normal[2] < 0.7f)
                continue;
            waterFace = true;
        }
        for (int k = 0; k < f1.numEdges; k++) {
            const int e = AAS_EdgeEntry(f1, k);
            // For a surface face the winding depends on which side of the face area1 lies, so the
            // face's sign is combined with the edge's. Without that the normal could point back
            // into the water.
            const int side = waterFace ? ((e < 0) == faceSide) : e < 0;
            const float *v1 = AAS_EdgeVertex(e, !side), *v2 = AAS_EdgeVertex(e, side);
            static constexpr float up[3] = {0, 0, 1};
            float edgeVec[3], n[3];
            V3_Sub(v2, v1, edgeVec);
            V3_Cross(edgeVec, up, n);
            V3_Normalize(n);
            const float dist = V3_Dot(n, v1);
            for (int j = 0; j < a2.numFaces; j++) {
                const aasFace_t &f2 = AAS_Face(AAS_FaceEntry(a2, j));
                if (!(f2.faceFlags & FF_GROUND))
                    continue;
                for (int l = 0; l < f2.numEdges; l++) {
                    const int e2 = AAS_EdgeEntry(f2, l);
                    float d, start[3], end[3], length;
                    if (!AAS_LedgeOverlap(n, dist, v1, v2, AAS_EdgeVertex(e2, 0), AAS_EdgeVertex(e2, 1), &d, start,
                                          end, &length))
                        continue;
                    ledgeBest_t &best = waterFace ? water : ground;
                    // The same rule as for walking: the lowest target wins, and within 1 unit the
                    // longer overlap.
                    if (d < best.dist || (d < best.dist + 1 && length > best.length)) {
                        best.dist = d;
                        best.length = length;
                        best.found = true;
                        best.edgeNum = AAS_Abs(e);
                        V3_Copy(start, best.start);
                        V3_Copy(end, best.end);
                        V3_Copy(n, best.normal);
                    }
                }
            }
        }
    }
    // Water and barrier jumps need the normal presence in both areas, while walking and falling do
    // not test for it here.
    const bool normal1 = AAS_Presence(area1) & PT_NORMAL, normal2 = AAS_Presence(area2) & PT_NORMAL;
    float start[3], end[3];
    // Zero is included, so level edges that merely lie against each other also become a walk.
    if (ground.found && ground.dist >= 0 && ground.dist < s.phys_maxstep) {
        V3_MA(ground.start, 0.1f, ground.normal, start);
        V3_MA(ground.end, 5, ground.normal, end);
        return AAS_MakeReachLink(area1, area2, 0, ground.edgeNum, start, end, TT_WALK,
                                 AAS_CrouchTime(area1, area2)) != nullptr;
    }
    if (water.found) {
        float below[3];
        // Probes a point 2 units back from the target's rim and phys_maxwaterjump below it. There
        // must be liquid there, or the bot would have nothing to jump out of.
        V3_MA(water.end, -2, water.normal, below);
        below[2] -= s.phys_maxwaterjump;
        const int area = AAS_PointAreaNum(below);
        if (area && (AAS_Flags(area) & AF_LIQUID) && water.dist < s.phys_maxwaterjump + 24 && normal1 && normal2) {
            // Ends 15 units behind the rim, further than the 5 of a step, so that the jump carries
            // the bot onto the ground.
            V3_MA(water.end, 15, water.normal, end);
            return AAS_MakeReachLink(area1, area2, 0, water.edgeNum, water.start, end, TT_WATER_JUMP,
                                     (int)s.rs_waterjump) != nullptr;
        }
    }
    // Steps below phys_maxstep have already returned above. If there is also a water surface, the
    // two distances differ by roughly the water's depth: a target 32 above the floor and 20 above
    // the surface means 12, which is shallow enough to jump from the floor.
    if (ground.found && ground.dist > 0 && ground.dist < s.phys_maxbarrier &&
        (!water.found || ground.dist - water.dist < 16) && normal1 && normal2) {
        V3_MA(ground.start, 0.1f, ground.normal, start);
        V3_MA(ground.end, 5, ground.normal, end);
        return AAS_MakeReachLink(area1, area2, 0, ground.edgeNum, start, end, TT_BARRIER_JUMP,
                                 (int)s.rs_barrierjump) != nullptr;
    }
    if (ground.found && ground.dist < 0) {
        // A drop smaller than a step is walked down. Since the edges differ in height but a step
        // covers it, no fall time is charged.
        if (ground.dist > -s.phys_maxstep) {
            V3_MA(ground.start, 0.1f, ground.normal, start);
            V3_MA(ground.end, 5, ground.normal, end);
            return AAS_MakeReachLink(area1, area2, 0, ground.edgeNum, start, end, TT_WALK, 1) != nullptr;
        }
        // A limit of 0 means that falls of unlimited height are allowed.
        if (s.rs_maxfallheight == 0 || std::fabs(ground.dist) < s.rs_maxfallheight) {
            V3_MA(ground.end, 2, ground.normal, end);
            // The fall is traced straight down, 2 units outside the rim, from the source's height
            // to 4 above the target. Stopping short of the floor means that an unhindered fall
            // ends with fraction 1.
            const float from[3] = {end[0], end[1], ground.start[2]}, to[3] = {end[0], end[1], end[2] + 4};
            const aasTraceResult_t t = AAS_TraceBoundingBox(from, to, PT_NORMAL, -1);
            const float landing[3] = {t.endPos[0], t.endPos[1], t.endPos[2] + 1};
            // The drop counts only if the way down is free, the end point, lifted by 1, lies in
            // area2 itself, and no cluster portal is crossed on the way.
            if (!t.startSolid && t.fraction >= 1 && AAS_PointAreaNum(landing) == area2 &&
                !AAS_RouteCrossesPortal(from, t.endPos)) {
                // The fall adds 50 units of time per unit of height divided by gravity: 160 down
                // at a gravity of 800 adds 10 to the start cost. Landing in liquid or on a jump
                // pad adds no damage time.
                int time = AAS_TravelTimeOf(s.rs_startwalkoffledge + std::fabs(ground.dist) * 50 / s.phys_gravity);
                if (!(flags2 & AF_LIQUID) && !(AAS_Contents(area2) & AC_JUMP_PAD))
                    time += AAS_FallDamageTime(ground.dist, true);
                return AAS_MakeReachLink(area1, area2, 0, ground.edgeNum, ground.start, end, TT_WALK_OFF_LEDGE,
                                         time) != nullptr;
            }
        }
    }
    return 0;
}

// -- ladders -------------------------------------------------------------------------

int AAS_ReachLadder(int area1, int area2) {
    const aasMoveSettings_t &s = aasMoveSettings;
    if (!(AAS_Flags(area1) & AF_LADDER) || !(AAS_Flags(area2) & AF_LADDER))
        return 0;
    const float g = s.phys_gravity;
    // The peak of a jump, v * v / (2 * g). A jump speed of 270 at a gravity of 800 reaches about
    // 45.6 units.
    const float highestJump = 0.5f * g * (s.phys_jumpvel / g) * (s.phys_jumpvel / g);
    const aasArea_t &a1 = aasWorld.areas[area1], &a2 = aasWorld.areas[area2];
    float best1 = -9999, best2 = -9999;
    int face1 = 0, face2 = 0, shared = 0;
    for (int i = 0; i < a1.numFaces; i++) {
        const int e1 = AAS_FaceEntry(a1, i);
        const aasFace_t &f1 = AAS_Face(e1);
        if (!(f1.faceFlags & FF_LADDER))
            continue;
        for (int j = 0; j < a2.numFaces; j++) {
            const int e2 = AAS_FaceEntry(a2, j);
            const aasFace_t &f2 = AAS_Face(e2);
            if (!(f2.faceFlags & FF_LADDER))
                continue;
            bool found = false;
            for (int k = 0; k < f1.numEdges && !found; k++) {
                const int se = AAS_EdgeEntry(f1, k);
                for (int l = 0; l < f2.numEdges && !found; l++) {
                    if (AAS_Abs(AAS_EdgeEntry(f2, l)) != AAS_Abs(se))
                        continue;
                    found = true;
                    const float surface1 = AAS_FaceSurface(f1.numEdges, f1.firstEdge);
                    const float surface2 = AAS_FaceSurface(f2.numEdges, f2.firstEdge);
                    // A later pair must beat the best on both surfaces at once, so that the two
                    // faces and the shared edge stay a matching set.
                    if (surface1 > best1 && surface2 > best2) {
                        best1 = surface1, best2 = surface2;
                        face1 = e1, face2 = e2, shared = se;
                    }
                }
            }
        }
    }
    if (!face1)
        return 0;
    const float *v1 = AAS_EdgeVertex(shared, shared < 0), *v2 = AAS_EdgeVertex(shared, shared >= 0);
    float mid[3], edgeVec[3], dir[3];
    V3_Add(v1, v2, mid);
    V3_Scale(mid, 0.5f, mid);
    V3_Sub(v2, v1, edgeVec);
    const aasFace_t &f1 = AAS_Face(face1), &f2 = AAS_Face(face2);
    const aasPlane_t &n1 = aasWorld.planes[f1.planeNum ^ (face1 < 0)];
    const aasPlane_t &n2 = aasWorld.planes[f2.planeNum ^ (face2 < 0)];
    // This direction lies in the ladder's face, across the shared edge. The points 32 units to
    // either side of the middle then stand for the area1 part and the area2 part of the ladder.
    V3_Cross(n1.normal, edgeVec, dir);
    V3_Normalize(dir);
    float p1[3], p2[3];
    V3_MA(mid, -32, dir, p1);
    V3_MA(mid, 32, dir, p2);
    const bool vertical1 = std::fabs(n1.normal[2]) < 0.1f, vertical2 = std::fabs(n2.normal[2]) < 0.1f;
    const int edge = AAS_Abs(shared);
    float end[3];
    // One continuous ladder: both faces upright, facing much the same way, and meeting in a nearly
    // level edge. The edge vector is not normalized, so 0.7 is the height difference between its
    // ends in units.
    if (vertical1 && vertical2 && V3_Dot(n1.normal, n2.normal) > 0.7f && std::fabs(edgeVec[2]) < 0.7f) {
        // The ends lie 3 units behind the face, against its normal, so that a bot heading there
        // keeps pressing on the ladder.
        V3_MA(p2, -3, n1.normal, end);
        aasReachLink_t *l = AAS_MakeReachLink(area1, area2, face1, edge, p1, end, TT_LADDER, 10);
        V3_MA(p1, -3, n1.normal, end);
        // The way back is made only if the way up got its link, and the return value reports the
        // first one alone.
        if (l)
            AAS_MakeReachLink(area2, area1, face2, edge, p2, end, TT_LADDER, 10);
        return l != nullptr;
    }
    // The ladder's top, where the second face is both ladder and ground. The climb ends 16 higher
    // and 15 beyond the face, over the rim; the way back is a plain step off the ledge.
    if (vertical1 && (f2.faceFlags & FF_GROUND)) {
        const float top[3] = {p2[0], p2[1], p2[2] + 16};
        V3_MA(top, -15, n1.normal, end);
        aasReachLink_t *l = AAS_MakeReachLink(area1, area2, face1, edge, p1, end, TT_LADDER, 10);
        if (l)
            AAS_MakeReachLink(area2, area1, face2, edge, p2, p1, TT_WALK_OFF_LEDGE, 10);
        return l != nullptr;
    }
    if (!vertical1)
        return 0;
    // Ladder bottom: whatever lies below the ladder's lowest edge.
    float lowest = 99999, low[3] = {};
    int lowEdge = 0;
    for (int k = 0; k < f1.numEdges; k++) {
        const int e = AAS_EdgeEntry(f1, k);
        float m[3];
        V3_Add(AAS_EdgeVertex(e, 0), AAS_EdgeVertex(e, 1), m);
        V3_Scale(m, 0.5f, m);
        // The edge with the lowest middle is taken as the foot of the ladder, and its middle
        // becomes the point where the ladder is left or caught.
        if (m[2] < lowest) {
            lowest = m[2];
            lowEdge = AAS_Abs(e);
            V3_Copy(m, low);
        }
    }
    const float *n = aasWorld.planes[f1.planeNum].normal;
    float start[3], down[3];
    V3_MA(low, 5, n, start);
    // The copy is made before start is raised, so the trace begins 5 above the foot's level and
    // ends 100 below it.
    V3_Copy(start, down);
    start[2] += 5;
    down[2] -= 100;
    const aasTraceResult_t t = AAS_TraceBoundingBox(start, down, PT_NORMAL, -1);
    const float landing[3] = {t.endPos[0], t.endPos[1], t.endPos[2] + 1};
    const int below = AAS_PointAreaNum(landing);
    // A landing point in no area gives no link: nothing would route from area 0.
    if (!below || below == area1 || AAS_AreaHasLinkTo(area1, below) || AAS_AreaHasLinkTo(below, area1) ||
        !(start[2] - landing[2] < highestJump))
        return 0;
    // If the area below has an upright ladder face of its own, no link to the floor is made from
    // here.
    const aasArea_t &b = aasWorld.areas[below];
    for (int i = 0; i < b.numFaces; i++) {
        const aasFace_t &f = AAS_Face(AAS_FaceEntry(b, i));
        if ((f.faceFlags & FF_LADDER) && std::fabs(aasWorld.planes[f.planeNum].normal[2]) < 0.1f)
            return 0;
    }
    // The way down is a ladder link and the way back a jump. That is why the height from start to
    // landing had to be below highestJump: the bot must be able to catch the ladder from the
    // floor.
    aasReachLink_t *l = AAS_MakeReachLink(area1, below, face1, lowEdge, low, landing, TT_LADDER, 10);
    if (l) {
        // The jump aims 5 units behind the foot, against the plane's normal, and 10 above it, so
        // that it ends on the ladder and not at its lower edge.
        V3_MA(low, -5, n, end);
        end[2] += 10;
        AAS_MakeReachLink(below, area1, face1, lowEdge, landing, end, TT_JUMP, 10);
    }
    return l != nullptr;
}

// -- drops off area rims -------------------------------------------------------------

void AAS_ReachLedgeDrops(int areaNum) {
    const aasMoveSettings_t &s = aasMoveSettings;
    if (!(AAS_Flags(areaNum) & AF_GROUNDED) || (AAS_Flags(areaNum) & AF_LIQUID))
        return;
    const aasArea_t &a = aasWorld.areas[areaNum];
    for (int i = 0; i < a.numFaces; i++) {
        const aasFace_t &f1 = AAS_Face(AAS_FaceEntry(a, i));
        if (!(f1.faceFlags & FF_GROUND))
            continue;
        for (int k = 0; k < f1.numEdges; k++) {
            const int e = AAS_EdgeEntry(f1, k);
            for (int j = 0; j < a.numFaces; j++) {
                const int f2Entry = AAS_FaceEntry(a, j);
                const aasFace_t &f2 = AAS_Face(f2Entry);
                if (f2.faceFlags & FF_GROUND)
                    continue;
                bool sharesEdge = false;
                for (int l = 0; l < f2.numEdges && !sharesEdge; l++)
                    sharesEdge = AAS_Abs(AAS_EdgeEntry(f2, l)) == AAS_Abs(e);
                if (!sharesEdge)
                    continue;
                // The area on the far side of the side face is where a bot stepping over this edge
                // would be.
                const int other = AAS_OtherArea(f2, areaNum);
                // If that area has ground of its own, there is a drop only when its next face
                // along this edge is not solid ground. The first such face decides, and if none
                // shares the edge, the floor is not taken to end here.
                if (AAS_Flags(other) & AF_GROUNDED) {
                    bool gap = false;
                    const aasArea_t &o = aasWorld.areas[other];
                    for (int m = 0; m < o.numFaces; m++) {
                        const int f3Entry = AAS_FaceEntry(o, m);
                        if (AAS_Abs(f3Entry) == AAS_Abs(f2Entry))
                            continue;
                        const aasFace_t &f3 = AAS_Face(f3Entry);
                        bool has = false;
                        for (int l = 0; l < f3.numEdges && !has; l++)
                            has = AAS_Abs(AAS_EdgeEntry(f3, l)) == AAS_Abs(e);
                        if (has) {
                            gap = (f3.faceFlags & (FF_SOLID | FF_GROUND)) != (FF_SOLID | FF_GROUND);
                            break;
                        }
                    }
                    if (!gap)
                        continue;
                }
                const int side = e < 0;
                const float *v1 = AAS_EdgeVertex(e, side), *v2 = AAS_EdgeVertex(e, !side);
                float edgeVec[3], dir[3], mid[3];
                // The edge is taken along its winding and the floor normal comes first in the
                // product, so the direction points out over the rim. The fall starts 8 units out.
                V3_Sub(v2, v1, edgeVec);
                V3_Cross(aasWorld.planes[f1.planeNum].normal, edgeVec, dir);
                V3_Normalize(dir);
                V3_Add(v1, v2, mid);
                V3_Scale(mid, 0.5f, mid);
                V3_MA(mid, 8, dir, mid);
                const float down[3] = {mid[0], mid[1], mid[2] - 1000};
                const aasTraceResult_t t = AAS_TraceBoundingBox(mid, down, PT_CROUCH, -1);
                if (t.startSolid)
                    continue;
                const int landing = AAS_PointAreaNum(t.endPos);
                // Skips falls that end back in the same area and targets already linked. This also
                // keeps several edges of one rim from making several links to the same landing.
                if (!landing || landing == areaNum || AAS_AreaHasLinkTo(areaNum, landing))
                    continue;
                // The landing must be ground or liquid, but not slime or lava, and the line down
                // may not cross a cluster portal.
                if (!(AAS_Flags(landing) & (AF_GROUNDED | AF_LIQUID)) ||
                    (AAS_Contents(landing) & (AC_SLIME | AC_LAVA)) || AAS_RouteCrossesPortal(mid, down))
                    continue;
                const float height = std::fabs(mid[2] - t.endPos[2]);
                if (s.rs_maxfallheight != 0 && height > s.rs_maxfallheight)
                    continue;
                int time = AAS_TravelTimeOf(s.rs_startwalkoffledge + height * 50 / s.phys_gravity);
                // Here only one of the two damage costs is charged, as the false argument says,
                // while the ledge test between pairs charges both.
                if (!(AAS_Flags(landing) & AF_LIQUID) && !(AAS_Contents(landing) & AC_JUMP_PAD))
                    time += AAS_FallDamageTime(height, false);
                // No link means that the heap is used up, so trying the remaining edges is
                // pointless.
                if (!AAS_MakeReachLink(areaNum, landing, 0, e, mid, t.endPos, TT_WALK_OFF_LEDGE, time))
                    return;
            }
        }
    }
}

// -- driver --------------------------------------------------------------------------

namespace {
// Items and weapons whose areas are marked as targets for weapon jumps. The names are compared
// exactly, so a class left out here gets no mark.
constexpr const char *weaponJumpItems[] = {
    "item_armor_body", "item_armor_combat", "item_health_mega", "weapon_grenadelauncher",
    "weapon_rocketlauncher", "weapon_lightning", "weapon_plasmagun", "weapon_railgun",
    "weapon_bfg", "item_quad", "item_regen", "item_invulnerability",
};

// Flags the areas that hold a listed item, and the jump pad areas. The flags are set directly in
// aasWorld and so outlive the working memory.
void AAS_MarkWeaponJumpAreas() {
    static constexpr float mins[3] = {-15, -15, -15}, maxs[3] = {15, 15, 15};
    int marked = 0;
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char className[128];
        if (!AAS_MapEntityKeyString(ent, "classname", className, sizeof(className)))
            continue;
        bool listed = false;
        for (const char *item : weaponJumpItems)
            listed = listed || !strcmp(className, item);
        float origin[3];
        if (!listed || !AAS_MapEntityKeyVector(ent, "origin", origin))
            continue;
        int spawnFlags = 0;
        AAS_MapEntityKeyInt(ent, "spawnflags", &spawnFlags);
        // Entities with the lowest spawnflags bit stay where the map puts them; the others are
        // settled to the floor first. A failure is only reported, and the area is still looked up.
        if (!(spawnFlags & 1) && !AAS_SettleToFloor(origin, mins, maxs))
            BotLib_Print(BLPRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", className, origin[0], origin[1],
                         origin[2]);
        float goal[3];
        const int area = AAS_BestReachableArea(origin, mins, maxs, goal);
        aasWorld.areaSettings[area].areaFlags |= AF_WEAPON_JUMP;
        marked++;
    }
    // Starts at 1 because area 0 stands for no area.
    for (int i = 1; i < aasWorld.numAreas; i++)
        if (AAS_Contents(i) & AC_JUMP_PAD) {
            aasWorld.areaSettings[i].areaFlags |= AF_WEAPON_JUMP;
            marked++;
        }
    BotLib_Print(BLPRINT_MESSAGE, "%d weapon jump areas\n", marked);
}

// Packs the lists into one array in which each area owns a run of entries. If area 1 has three
// links, its run starts at 1 and that of area 2 at 4. It must run before the working memory is
// released, since it reads the lists.
void AAS_StoreReachability() {
    BotMem_Free(aasWorld.reachability);
    aasWorld.reachability = (aasReach_t *)BotMem_AllocCleared((aasReach.linksInUse + 10) * (int)sizeof(aasReach_t));
    // Entry 0 stays empty, so reachability number 0 can mean none.
    aasWorld.reachabilitySize = 1;
    if (!aasWorld.reachability) {
        aasWorld.reachabilitySize = 0;
        return;
    }
    // Without a heap there are no list heads. The count is then 0, and the areas get empty runs
    // instead of a read through null.
    const int heads = aasReach.numAreaLinks < aasWorld.numAreas ? aasReach.numAreaLinks : aasWorld.numAreas;
    for (int a = 0; a < aasWorld.numAreas; a++) {
        aasAreaSettings_t &s = aasWorld.areaSettings[a];
        s.firstReachableArea = aasWorld.reachabilitySize;
        s.numReachableAreas = 0;
        for (const aasReachLink_t *l = a < heads ? aasReach.areaLinks[a] : nullptr; l; l = l->next) {
            aasReach_t &r = aasWorld.reachability[aasWorld.reachabilitySize++];
            r.areaNum = l->areaNum;
            r.faceNum = l->faceNum;
            r.edgeNum = l->edgeNum;
            V3_Copy(l->start, r.start);
            V3_Copy(l->end, r.end);
            r.travelType = l->travelType;
            // The stored time has 16 bits. Clamping makes 70000 into 65535, where a plain cast
            // would wrap it to 4464 and make a slow way look quick.
            r.travelTime = (uint16_t)std::clamp(l->travelTime, 0, 0xFFFF);
            s.numReachableAreas++;
        }
    }
}

} // namespace

// Sets up a new calculation, or marks it as done if the world already has reachabilities and
// forcereachability is 0. The work itself is left to AAS_ReachabilityStep.
void AAS_BeginReachability() {
    if (!aasWorld.loaded)
        return;
    AAS_ReleaseReachability();
    if (aasWorld.reachabilitySize > 0 && BotVar_Value("forcereachability") == 0) {
        // One past the store stage, which the step function takes as finished.
        aasReach.areaCount = aasWorld.numAreas + 2;
        return;
    }
    aasReach.grapple = (int)BotVar_Value("grapplereach");
    aasWorld.saveFile = 1;
    aasReach.areaCount = 1;
    if (!AAS_TakeLinkHeap()) {
        // Without a heap nothing can be made: store an empty set at the next step.
        BotLib_Print(BLPRINT_ERROR, "AAS_BeginReachability: no memory for the link heap\n");
        // Skips the pairs and goes straight to the store stage, which leaves out the link passes
        // when there is no heap.
        aasReach.areaCount = aasWorld.numAreas + 1;
        return;
    }
    // These must follow AAS_TakeLinkHeap, whose release at the start would free jump bounds and
    // pairs prepared earlier.
    AAS_MarkWeaponJumpAreas();
    AAS_PrepareJumpBounds();
    AAS_BuildReachPairs();
}

namespace {
// The passes over the map's entities, in their order.
constexpr int (*entityPasses[])(int ent) = {AAS_ReachJumpPad, AAS_ReachTeleporter, AAS_ReachElevator,
                                           AAS_ReachFuncBob};
constexpr int ENTITY_PASSES = (int)std::size(entityPasses);

// The links made after every pair of areas: the drops off area rims (each area's drops touch only its
// own links), then the entity passes; an area or an entity at a time, so that the work goes on in the
// next step once this one's share of the frame is spent (false).
bool AAS_ReachAfterPairs(int64_t started) {
    // Counts from the start of the whole step, so time already used there is not granted again.
    // The cast widens the product before it is compared with microseconds.
    auto spent = [started] { return BotLib_ClockUsec() - started >= (int64_t)reachStepMsec * 1000; };
    while (aasReach.dropArea < aasWorld.numAreas) {
        // The counter moves on before the work is done, so a return for lack of time resumes with
        // the next area and repeats none.
        const int area = aasReach.dropArea++;
        if (!(AAS_Contents(area) & AC_JUMP_PAD))
            AAS_ReachLedgeDrops(area);
        if (spent())
            return false;
    }
    while (aasReach.entityPass < ENTITY_PASSES) {
        const int ent = AAS_NextMapEntity(aasReach.passEntity);
        aasReach.passEntity = ent;
        // A pass ends when the entities run out or when its function returns 0. The entity counter
        // then goes back to 0, so that the next pass starts from the first entity.
        if (!ent || !entityPasses[aasReach.entityPass](ent)) {
            aasReach.entityPass++;
            aasReach.passEntity = 0;
        }
        if (spent())
            return false;
    }
    return true;
}
} // namespace

// Does one share of the work and returns 1 while it should be called again, 0 when there is
// nothing left or no world is loaded. areaCount carries the stage: below numAreas the pairs are
// running, numAreas + 1 means late links and store, and beyond that it is finished.
int AAS_ReachabilityStep(float) {
    if (!aasWorld.loaded || aasReach.areaCount > aasWorld.numAreas + 1)
        return 0;
    // The first step of a run resets the progress of the later stages, which may still hold the
    // end values of the run before.
    if (aasReach.areaCount == 1) {
        aasReach.dropArea = 1;
        aasReach.entityPass = aasReach.passEntity = 0;
        BotLib_Print(BLPRINT_MESSAGE, "calculating reachability...\n");
        aasReach.lastPerMille = 0;
        aasReach.areasPerStep = 2000;
        aasReach.timeBudget = 1000;
    }
    const int64_t started = BotLib_ClockUsec();
    const int first = aasReach.areaCount;
    // The time is checked after an area's work, so a step gets through at least one area however
    // small its share is.
    for (int i = first; i < aasWorld.numAreas && i < first + aasReach.areasPerStep; i++) {
        aasReach.areaCount++;
        if (aasReach.heap && !AAS_AreaIsJumpPad(i))
            AAS_ReachFromArea(i);
        // The budget is an upper limit: a step yields after its share of a frame. Ending a step at
        // each printed per-mille as well would spread a large map over a thousand bot frames or
        // more, minutes before a bot can play; the progress is printed once per step instead.
        const int64_t spent = (BotLib_ClockUsec() - started) / 1000;
        if (spent > aasReach.timeBudget || spent >= reachStepMsec ||
            (reachStopAtEachPerMille && aasReach.areaCount * 1000 / aasWorld.numAreas > aasReach.lastPerMille))
            break;
    }
    // The pairs are done. This step only prints and moves the stage on; the late links and the
    // store start with the next call.
    if (aasReach.areaCount == aasWorld.numAreas) {
        BotLib_Print(BLPRINT_MESSAGE, "\r%6.1f%%", 100.0);
        BotLib_Print(BLPRINT_MESSAGE, "\nplease wait while storing reachability...\n");
        aasReach.areaCount++;
    } else if (aasReach.areaCount == aasWorld.numAreas + 1) {
        if (aasReach.dropArea < 1)
            aasReach.dropArea = 1;
        // Returning without touching areaCount brings the next step back to this stage, where the
        // saved counters continue the work.
        if (aasReach.heap && !AAS_ReachAfterPairs(started))
            return 1;
        // The lists must be stored before they are freed. Raising areaCount afterwards makes the
        // next call return 0.
        AAS_StoreReachability();
        AAS_ReleaseReachability();
        aasReach.areaCount++;
        BotLib_Print(BLPRINT_MESSAGE, "calculating clusters...\n");
    } else {
        // Progress in tenths of a percent: 500 of 2000 areas give 250, printed as 25.0.
        aasReach.lastPerMille = aasReach.areaCount * 1000 / aasWorld.numAreas;
        BotLib_Print(BLPRINT_MESSAGE, "\r%6.1f%%", (double)aasReach.lastPerMille / 10);
    }
    return 1;
}

// -- best reachable area -------------------------------------------------------------

int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs, float *goalOrigin) {
    if (!aasWorld.loaded) {
        BotLib_Print(BLPRINT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
        return 0;
    }
    float p[3];
    V3_Copy(origin, p);
    int area = AAS_PointAreaNum(p);
    // Nudges the point in steps of 4, up to 16 to the sides and upward, until it falls into an
    // area. With i 1, j 2, k -1 and l 0 the offset is -8, 0, 4. Height is the outermost loop, so a
    // point at the lower level is preferred.
    for (int i = 0; i <= 4 && !area; i++)
        for (int j = 0; j <= 4 && !area; j++)
            for (int k = -1; k <= 1 && !area; k++)
                for (int l = -1; l <= 1 && !area; l++) {
                    V3_Set(p, origin[0] + (float)(k * j * 4), origin[1] + (float)(l * j * 4),
                           origin[2] + (float)(i * 4));
                    area = AAS_PointAreaNum(p);
                }
    if (area) {
        const float start[3] = {p[0], p[1], p[2] + 0.25f}, end[3] = {p[0], p[1], p[2] - 50};
        const aasTraceResult_t t = AAS_TraceBoundingBox(start, end, PT_CROUCH, -1);
        // If the crouching box does not fit at the point, it cannot be dropped; the area already
        // found is used with that point as the goal.
        if (t.startSolid) {
            V3_Copy(start, goalOrigin);
            return area;
        }
        V3_Copy(t.endPos, goalOrigin);
        // The area at the landing point is preferred. If there is none, the search goes on with
        // the box below, and the goal set here is replaced by the origin.
        if (const int dropped = AAS_PointAreaNum(t.endPos))
            return dropped;
    }
    V3_Copy(origin, goalOrigin);
    float absMins[3], absMaxs[3];
    V3_Add(origin, mins, absMins);
    V3_Add(origin, maxs, absMaxs);
    aasLink_t *links = AAS_LinkEntityPresenceBox(absMins, absMaxs, -1, PT_CROUCH);
    int best = 0;
    // Areas with ground or liquid come first, as a bot can stand or swim there. The second loop
    // settles for the first linked area.
    for (aasLink_t *l = links; l && !best; l = l->nextArea)
        if (AAS_Flags(l->areaNum) & (AF_GROUNDED | AF_LIQUID))
            best = l->areaNum;
    for (aasLink_t *l = links; l && !best; l = l->nextArea)
        best = l->areaNum;
    // The links are only borrowed for this search. The area number was copied out of them, so they
    // can be given back before the return.
    AAS_ReleaseAreaLinks(links);
    return best;
}
