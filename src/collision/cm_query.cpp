// Leaf, contents, area-portal and visibility queries on the loaded map.
#include "collision/cm_local.h"

// -- point and box walks --------------------------------------------------------------
static int CM_PointLeafWalk(const float3_t p) {
    int num = 0;
    // Children below zero are leafs, stored as -1 minus the leaf number: -1 is leaf 0, -5 is leaf
    // 4. The loop ends on the first of these, and the return undoes the encoding.
    while (num >= 0) {
        const clipNode_t &node = cm.nodes[num];
        const planeEq_t *plane = &node.split;
        // Types 0 to 2 are axial planes, so one coordinate replaces the dot product. A point
        // exactly on the plane has d of 0 and goes to child 0.
        float d = plane->type < 3 ? p[plane->type] - plane->dist : CM_Dot(plane->normal, p) - plane->dist;
        num = node.children[d < 0 ? 1 : 0];
    }
    statPointLookups++;
    return -1 - num;
}

int CM_LeafAtPoint(const float3_t p) {
    if (!cm.numNodes)
        return 0;
    return CM_PointLeafWalk(p);
}

// Follows a single child in the loop and recurses only where the box straddles the split, so a
// leaf is reported for each branch the box touches. The callback gets the encoded negative child,
// not the leaf number.
void CM_BoxLeafWalk(leafQuery_t *q, int nodeNum) {
    while (nodeNum >= 0) {
        const clipNode_t &node = cm.nodes[nodeNum];
        int side = Plane_ClassifyBox(q->bounds[0], q->bounds[1], &node.split);
        if (side == 1) {
            nodeNum = node.children[0];
        } else if (side == 2) {
            nodeNum = node.children[1];
        } else {
            CM_BoxLeafWalk(q, node.children[0]);
            nodeNum = node.children[1];
        }
    }
    q->store(q, nodeNum);
}

void CM_StoreLeaf(leafQuery_t *q, int child) {
    int leaf = -1 - child;
    // lastLeaf skips leafs without a cluster, but is still updated once the list is full, so it
    // can name a leaf that is not in the list.
    if (cm.leafs[leaf].cluster != -1)
        q->lastLeaf = leaf;
    if (q->count < q->maxCount)
        ((int *)q->list)[q->count++] = leaf;
    else
        q->overflowed = 1;
}

static void CM_StoreBrushes(leafQuery_t *q, int child) {
    const clipLeaf_t &leaf = cm.leafs[-1 - child];
    for (int k = 0; k < leaf.numLeafBrushes; k++) {
        clipBrush_t *b = &cm.brushes[cm.leafBrushes[leaf.firstLeafBrush + k]];
        if (b->traceStamp == cm.traceStamp)
            continue;
        // Stamped before the overlap test: the query box is the same in every leaf, so a brush
        // rejected here would be rejected again wherever else it is listed.
        b->traceStamp = cm.traceStamp;
        bool overlap = true;
        // The comparisons are strict, so a brush that only touches the query box is left out.
        for (int i = 0; i < 3; i++)
            if (!(b->bounds[0][i] < q->bounds[1][i] && b->bounds[1][i] > q->bounds[0][i]))
                overlap = false;
        if (!overlap)
            continue;
        if (q->count >= q->maxCount) {
            q->overflowed = 1;
            return;
        }
        ((clipBrush_t **)q->list)[q->count++] = b;
    }
}

static int CM_RunBoxQuery(const float3_t mins, const float3_t maxs, void *list, int listSize, int *lastLeaf,
                          void (*store)(leafQuery_t *, int)) {
    leafQuery_t q{};
    q.maxCount = listSize;
    q.list = list;
    CM_Copy(mins, q.bounds[0]);
    CM_Copy(maxs, q.bounds[1]);
    q.store = store;
    // A fresh stamp makes every brush unvisited for this query. Traces use the same counter, so a
    // query run in the middle of a trace would make that trace forget which brushes it has tested.
    cm.traceStamp++;
    if (cm.numNodes)
        CM_BoxLeafWalk(&q, 0);
    if (lastLeaf)
        *lastLeaf = q.lastLeaf;
    // Overflow is not passed on: a count equal to listSize may mean the list was cut short.
    return q.count;
}

int CM_LeavesInBox(const float3_t mins, const float3_t maxs, int *list, int listSize, int *lastLeaf) {
    return CM_RunBoxQuery(mins, maxs, list, listSize, lastLeaf, CM_StoreLeaf);
}

int CM_BrushesInBox(const float3_t mins, const float3_t maxs, clipBrush_t **list, int listSize) {
    return CM_RunBoxQuery(mins, maxs, list, listSize, nullptr, CM_StoreBrushes);
}

// -- contents ---------------------------------------------------------------------------
int CM_ContentsAtPoint(const float3_t p, clipHandle_t model) {
    if (!cm.numNodes)
        return 0;
    const clipLeaf_t *leaf;
    // Handle 0 is the world, where the tree picks the leaf; other models keep their brushes in one
    // leaf of their own.
    if (model)
        leaf = &CM_ClipHandleToModel(model)->leaf;
    else
        leaf = &cm.leafs[CM_PointLeafWalk(p)];
    int contents = 0;
    const leafBrushBox_t *boxes = cm.leafBrushBoxes + leaf->firstLeafBrush;
    for (int k = 0; k < leaf->numLeafBrushes; k++) {
        if (!CM_PointInBox(boxes[k].mins, boxes[k].maxs, p))
            continue;
        const clipBrush_t &b = cm.brushes[boxes[k].brush];
        int i = 0;
        // The point is inside when it is in front of no side; lying on a plane still counts as
        // inside.
        for (; i < b.numSides; i++) {
            const planeEq_t *plane = &b.sidePlanes[i];
            if (CM_Dot(p, plane->normal) > plane->dist)
                break;
        }
        if (i == b.numSides)
            contents |= b.contents;
    }
    return contents;
}

int CM_ContentsInModel(const float3_t p, clipHandle_t model, const float3_t origin, const float3_t angles) {
    float3_t local;
    CM_Sub(p, origin, local);
    if (model != CM_BOX_HANDLE && (angles[0] || angles[1] || angles[2])) {
        float3_t forward, right, up, t;
        Vec3_BasisFromAngles(angles, forward, right, up);
        CM_Copy(local, t);
        // Dotting with the basis vectors turns the offset into the model's axes. The second axis
        // points left, hence the negated right. With forward (0,1,0) and right (1,0,0), an offset
        // of (0,10,0) becomes (10,0,0). The copy in t is needed because local is overwritten as it
        // goes.
        local[0] = CM_Dot(t, forward);
        local[1] = -CM_Dot(t, right);
        local[2] = CM_Dot(t, up);
    }
    if (!cm.numNodes)
        return 0;
    return CM_ContentsAtPoint(local, model);
}

// -- visibility -----------------------------------------------------------------------------
const uint8_t *CM_ClusterVis(int cluster) {
    if (!cm.visibility)
        return nullptr;
    // A cluster out of range, such as the -1 of a leaf without one, gets the start of the table
    // instead of null.
    if (cluster < 0 || cluster >= cm.numClusters || !cm.hasVisibility)
        return cm.visibility;
    return cm.visibility + (size_t)cluster * cm.rowBytes;
}

// -- areas ---------------------------------------------------------------------------------
static void CM_FloodArea(int area, int group) {
    clipArea_t &a = cm.areas[area];
    if (a.floodStamp == cm.floodStamp) {
        // Meeting an area of the same group again is normal and ends the recursion on loops.
        // Another group means the portal counts are lopsided: this area was flooded earlier
        // without reaching the one that now leads to it.
        if (a.groupNum == group)
            return;
        Com_RaiseError(ERROR_DROP, "FloodArea_r: reflooded");
    }
    a.groupNum = group;
    a.floodStamp = cm.floodStamp;
    const int32_t *row = &cm.portalRefs[area * cm.numAreas];
    for (int b = 0; b < cm.numAreas; b++)
        if (row[b] > 0)
            CM_FloodArea(b, group);
}

void CM_FloodAreaConnections() {
    // Raising the stamp marks all areas as not yet flooded, without clearing them one by one.
    cm.floodStamp++;
    int group = 0;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodStamp == cm.floodStamp)
            continue;
        group++;
        CM_FloodArea(i, group);
    }
}

void CM_AdjustAreaPortalState(int area1, int area2, int open) {
    if (area1 < 0 || area2 < 0)
        return;
    if ((area1 > area2 ? area1 : area2) >= cm.numAreas)
        Com_RaiseError(ERROR_DROP, "CM_ChangeAreaPortalState: bad area number");
    int n = cm.numAreas;
    // Both directions change together, which keeps the table symmetric as CM_FloodArea requires.
    // These are counts, not flags: after two opens of the same pair, one close leaves 1 and the
    // areas stay linked.
    if (open) {
        cm.portalRefs[area1 * n + area2]++;
        cm.portalRefs[area2 * n + area1]++;
    } else {
        cm.portalRefs[area1 * n + area2]--;
        cm.portalRefs[area2 * n + area1]--;
        if (cm.portalRefs[area2 * n + area1] < 0)
            Com_RaiseError(ERROR_DROP, "CM_AdjustAreaPortalState: negative reference count");
    }
    // Group numbers are only as fresh as the last flood, and CM_AreasLinked and CM_WriteAreaMask
    // read nothing else.
    CM_FloodAreaConnections();
}

int CM_AreasLinked(int area1, int area2) {
    if (cm_noAreas && cm_noAreas->integer)
        return 1;
    if (area1 < 0 || area2 < 0)
        return 0;
    if ((area1 > area2 ? area1 : area2) >= cm.numAreas)
        Com_RaiseError(ERROR_DROP, "area >= cm.numAreas");
    return cm.areas[area1].groupNum == cm.areas[area2].groupNum;
}

int CM_WriteAreaMask(uint8_t *buffer, int area) {
    // Rounds up to whole bytes: 9 areas take 2.
    int bytes = (cm.numAreas + 7) >> 3;
    if ((cm_noAreas && cm_noAreas->integer) || area == -1) {
        memset(buffer, 0xff, (size_t)bytes);
        return bytes;
    }
    if (area < 0 || area >= cm.numAreas)
        Com_RaiseError(ERROR_DROP, "CM_WriteAreaMask: bad area number %i", area);
    int group = cm.areas[area].groupNum;
    // Bits are only added, never cleared, so the buffer must hold zeros or a mask to merge with.
    // Area 10 sets bit 2 of byte 1.
    for (int i = 0; i < cm.numAreas; i++)
        if (cm.areas[i].groupNum == group)
            buffer[i >> 3] |= (uint8_t)(1 << (i & 7));
    return bytes;
}
