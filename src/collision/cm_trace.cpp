// Box and capsule sweeps and position tests through the world, inline models and the temporary models.
//
// Sections: brush sweep and position test, leaf sweep and position test, tree walk,
// sphere and cylinder sweeps against the temporary capsule, the core sweep, moved models.
#include "collision/cm_local.h"
#include "collision/cm_patch.h"

// -- brushes ---------------------------------------------------------------------------------
// The two points the capsule presents to a plane: its sphere nearest the plane.
static void CM_CapsulePoint(const traceJob_t *job, const float *normal, const float *p, float *out) {
    const float *c = job->capsule.centerOffset;
    if (CM_Dot(normal, c) > 0)
        CM_Sub(p, c, out);
    else
        CM_Add(p, c, out);
}

static void CM_MeasureBrush(const traceJob_t *job, const clipBrush_t *brush, brushSweep_t *s) {
    *s = {-1.0f, 1.0f, nullptr, nullptr, 0, 0, 0};
    for (int i = 0; i < brush->numSides; i++) {
        const planeEq_t *plane = &brush->sidePlanes[i];
        double d1, d2;
        if (job->capsule.enabled) {
            double dist = (double)plane->dist + job->capsule.radius;
            float a[3], b[3];
            CM_CapsulePoint(job, plane->normal, job->start, a);
            CM_CapsulePoint(job, plane->normal, job->end, b);
            d1 = CM_DotD(a, plane->normal) - dist;
            d2 = CM_DotD(b, plane->normal) - dist;
        } else {
            double dist = (double)plane->dist - CM_DotD(job->corners[plane->signbits], plane->normal);
            d1 = CM_DotD(job->start, plane->normal) - dist;
            d2 = CM_DotD(job->end, plane->normal) - dist;
        }
        if (d2 > 0)
            s->getOut = 1;
        if (d1 > 0)
            s->startOut = 1;
        // completely in front of this face: no contact
        if (d1 > 0 && (d2 >= TRACE_SURFACE_GAP || d2 >= d1)) {
            s->missed = 1;
            return;
        }
        if (d1 <= 0 && d2 <= 0)
            continue;
        if (d1 > d2) { // entering
            float f = (float)((d1 - TRACE_SURFACE_GAP) / (d1 - d2));
            if (f < 0)
                f = 0;
            if (f > s->enterFrac) {
                s->enterFrac = f;
                s->clipPlane = plane;
                s->leadSide = &brush->sides[i];
            }
        } else { // leaving
            float f = (float)((d1 + TRACE_SURFACE_GAP) / (d1 - d2));
            if (f > 1)
                f = 1;
            if (f < s->leaveFrac)
                s->leaveFrac = f;
        }
    }
}

// The least fraction applying the sweep can leave in a result; above 1 when it lowers none.
static double CM_BrushSweepFraction(const brushSweep_t &s) {
    if (s.missed)
        return 2;
    if (!s.startOut)
        return s.getOut ? 2 : 0;
    if (s.enterFrac < s.leaveFrac && s.enterFrac > -1)
        return s.enterFrac < 0 ? 0 : s.enterFrac;
    return 2;
}

static void CM_ApplyBrush(traceJob_t *job, const clipBrush_t *brush, const brushSweep_t &s) {
    if (s.missed)
        return;
    traceResult_t &r = job->result;
    if (!s.startOut) {
        r.startInSolid = 1;
        if (!s.getOut) {
            r.allInSolid = 1;
            r.fraction = 0;
            r.contents = brush->contents;
        }
        return;
    }
    if (s.enterFrac < s.leaveFrac && s.enterFrac > -1 && s.enterFrac < r.fraction) {
        r.fraction = s.enterFrac < 0 ? 0 : s.enterFrac;
        r.hitPlane = *s.clipPlane;
        r.surfaceFlags = s.leadSide->surfaceFlags;
        r.contents = brush->contents;
    }
}

static void CM_SweepBrush(traceJob_t *job, const clipBrush_t *brush) {
    brushSweep_t s;
    CM_MeasureBrush(job, brush, &s);
    CM_ApplyBrush(job, brush, s);
}

// The first six sides are the axial ones, already covered by the bounds test.
static bool CM_BrushContainsStart(const traceJob_t *job, const clipBrush_t *brush) {
    for (int i = 6; i < brush->numSides; i++) {
        const planeEq_t *plane = &brush->sidePlanes[i];
        double d1;
        if (job->capsule.enabled) {
            double dist = (double)plane->dist + job->capsule.radius;
            float s[3];
            CM_CapsulePoint(job, plane->normal, job->start, s);
            d1 = CM_DotD(s, plane->normal) - dist;
        } else {
            double dist = (double)plane->dist - CM_Dot(job->corners[plane->signbits], plane->normal);
            d1 = CM_DotD(job->start, plane->normal) - dist;
        }
        if (d1 > 0)
            return false;
    }
    return true;
}

// -- leafs ---------------------------------------------------------------------------------------
// The leaf loops test a brush's bounds and contents from the leaf's own box list and read the brush
// only when both pass. The sweep bounds hold for the whole trace, so a brush whose bounds they miss in
// one leaf misses them in every other: it needs no stamp.
static clipBrush_t *CM_TakeBrush(const traceJob_t *job, const leafBrushBox_t &box) {
    if (!(box.contents & job->mask))
        return nullptr;
    clipBrush_t *b = &cm.brushes[box.brush];
    if (b->traceStamp == cm.traceStamp)
        return nullptr;
    b->traceStamp = cm.traceStamp;
    return b;
}

// Facets shared by several patches (copies of one grid) are tested once per trace: a second test of the
// same facets can never lower the fraction, nor find a position inside them that the first missed. As
// for brushes, the contents come from the leaf's box list, and a patch they exclude needs no stamp.
static clipPatch_t *CM_TakePatch(const traceJob_t *job, const leafSurfaceBox_t &box) {
    if (!(box.contents & job->mask))
        return nullptr;
    clipPatch_t *p = cm.patches[box.surface];
    if (p->traceStamp == cm.traceStamp)
        return nullptr;
    p->traceStamp = cm.traceStamp;
    patchCollision_t *pc = p->collision;
    if (pc->traceStamp == cm.traceStamp)
        return nullptr;
    pc->traceStamp = cm.traceStamp;
    return p;
}

bool cm_sweepShortcutsOff;

// Box sweeps test the segment against axial brushes and facets; capsules keep to the bounds tests.
static bool CM_TakesSegmentTest(const traceJob_t *job) { return !job->capsule.enabled && !cm_sweepShortcutsOff; }

// One entry of a leaf's brush list in a sweep; false once the fraction is 0.
[[gnu::always_inline]] static inline bool CM_SweepLeafBrush(traceJob_t *job, const leafBrushBox_t &box) {
    if (!CM_BoxesTouch(job->sweepMins, job->sweepMaxs, box.mins, box.maxs))
        return true;
    if (box.axial && CM_TakesSegmentTest(job) && !CM_SegmentReaches(job, box.mins, box.maxs, 0))
        return true;
    clipBrush_t *b = CM_TakeBrush(job, box);
    if (!b || !b->numSides)
        return true;
    statBrushTraces++;
    CM_SweepBrush(job, b);
    return job->result.fraction != 0;
}

[[gnu::always_inline]] static inline bool CM_SweepLeafPatch(traceJob_t *job, const leafSurfaceBox_t &box) {
    // as for brushes: only a patch whose bounds the sweep reaches counts, and for all but capsules only one
    // whose facets it reaches below the fraction
    if (!CM_BoxesTouch(job->sweepMins, job->sweepMaxs, box.mins, box.maxs))
        return true;
    // A patch the sweep does not reach stays untested in every leaf, and so do the others with its facets:
    // stamping it changes nothing.
    clipPatch_t *p = CM_TakePatch(job, box);
    if (!p)
        return true;
    if (CM_TakesSegmentTest(job)) {
        const facetReach_t &reach = p->collision->reachAll;
        if (!CM_SegmentReaches(job, reach.mins, reach.maxs, 0))
            return true;
    }
    traceResult_t &r = job->result;
    statPatchTraces++;
    float before = r.fraction;
    CM_TraceFacets(job, p->collision);
    if (r.fraction < before) {
        r.surfaceFlags = p->surfaceFlags;
        r.contents = p->contents;
    }
    return r.fraction != 0;
}

static bool CM_NodeMissesMask(const traceJob_t *job, const boxTreeNode_t &n) { return !(n.contents & job->mask); }

// Where a box sweep reaches a node of a leaf's brush tree (0 when it cannot tell), infinity when it never does.
// Below an axial node the reach test rejects what the bounds test would, but for a fraction of a unit.
[[gnu::always_inline]] static inline double CM_BrushNodeReach(const traceJob_t *job, const boxTreeNode_t &n) {
    if (CM_NodeMissesMask(job, n))
        return INFINITY;
    if (n.axial)
        return CM_SegmentReach(job, n.mins, n.maxs, 1);
    return CM_BoxesTouch(job->sweepMins, job->sweepMaxs, n.mins, n.maxs) ? 0 : INFINITY;
}

enum treeSweep_t { TREE_SWEEP_DONE, TREE_SWEEP_STOP, TREE_SWEEP_IN_ORDER };

// A box sweep through a leaf's brush tree, nearest node first. A brush the sweep reaches only beyond the
// least fraction a hit found so far gives is skipped: whatever order the leaf's brushes come in, that nearer
// hit overwrites every field a farther one sets, and the sweep starts in no brush it reaches after 0. What
// the others give is applied in list order, with the stamps and the stop at fraction 0 of the plain loop
// (TREE_SWEEP_STOP). A brush the sweep never leaves sets the fraction to 0 but keeps the hit plane of the
// hits before it in the list, far ones too: on finding one the leaf needs the walk that skips nothing the
// sweep reaches (TREE_SWEEP_IN_ORDER).
static treeSweep_t CM_SweepBrushTree(traceJob_t *job, const clipLeaf_t *leaf, const boxTree_t *t) {
    const leafBrushBox_t *boxes = cm.leafBrushBoxes + leaf->firstLeafBrush;
    boxTreeMarks_t marks = {cm.treeBits, t->numEntries, -1};
    double bound = job->result.fraction;
    struct pending_t {
        int node;
        double reach;
    } stack[BOX_TREE_DEPTH + 2];
    int top = 0;
    stack[top++] = {0, CM_BrushNodeReach(job, t->nodes[0])};
    while (top) {
        pending_t p = stack[--top];
        if (p.reach > bound)
            continue;
        const boxTreeNode_t &n = t->nodes[p.node];
        if (!n.count) {
            double r0 = CM_BrushNodeReach(job, t->nodes[n.first]), r1 = CM_BrushNodeReach(job, t->nodes[n.first + 1]);
            pending_t near = {n.first, r0}, far = {n.first + 1, r1};
            if (r1 < r0) {
                near = far;
                far = {n.first, r0};
            }
            if (!(far.reach > bound))
                stack[top++] = far;
            if (!(near.reach > bound))
                stack[top++] = near;
            continue;
        }
        for (int e = n.first; e < n.first + n.count; e++) {
            int k = t->order[e];
            const leafBrushBox_t &box = boxes[k];
            if (!(box.contents & job->mask) || !CM_BoxesTouch(job->sweepMins, job->sweepMaxs, box.mins, box.maxs))
                continue;
            if (box.axial && CM_SegmentReach(job, box.mins, box.maxs, 0) > bound)
                continue;
            const clipBrush_t *b = &cm.brushes[box.brush];
            if (b->traceStamp == cm.traceStamp || !b->numSides)
                continue; // swept in an earlier leaf, or nothing to sweep
            statBrushTraces++;
            const brushSweep_t &found = cm.treeSweeps[k];
            CM_MeasureBrush(job, b, &cm.treeSweeps[k]);
            CM_MarkEntry(&marks, k);
            if (!found.missed && !found.startOut) {
                if (!found.getOut) {
                    CM_ClearMarks(&marks);
                    return TREE_SWEEP_IN_ORDER;
                }
                continue;
            }
            double f = CM_BrushSweepFraction(found);
            if (f < bound)
                bound = f;
        }
    }
    bool done = CM_VisitMarks(&marks, [&](int k) {
        clipBrush_t *b = &cm.brushes[boxes[k].brush];
        if (b->traceStamp == cm.traceStamp)
            return true; // listed twice in the leaf
        b->traceStamp = cm.traceStamp;
        CM_ApplyBrush(job, b, cm.treeSweeps[k]);
        return job->result.fraction != 0;
    });
    return done ? TREE_SWEEP_DONE : TREE_SWEEP_STOP;
}

// A leaf's trees, unless the plain loops are asked for; a short list has none, and its leaf's trees are
// not read.
static const boxTree_t *CM_BrushTree(const clipLeaf_t *leaf) {
    return leaf->numLeafBrushes < LEAF_TREE_MIN || cm_sweepShortcutsOff ? nullptr : CM_LeafTrees(leaf).brushes;
}
static const boxTree_t *CM_SurfaceTree(const clipLeaf_t *leaf) {
    return leaf->numLeafSurfaces < LEAF_TREE_MIN || cm_sweepShortcutsOff ? nullptr : CM_LeafTrees(leaf).surfaces;
}

// False once the fraction is 0.
static bool CM_SweepLeafBrushes(traceJob_t *job, const clipLeaf_t *leaf) {
    const leafBrushBox_t *boxes = cm.leafBrushBoxes + leaf->firstLeafBrush;
    const boxTree_t *tree = CM_BrushTree(leaf);
    if (!tree) {
        for (int k = 0; k < leaf->numLeafBrushes; k++)
            if (!CM_SweepLeafBrush(job, boxes[k]))
                return false;
        return true;
    }
    bool segment = CM_TakesSegmentTest(job);
    if (segment) {
        treeSweep_t t = CM_SweepBrushTree(job, leaf, tree);
        if (t != TREE_SWEEP_IN_ORDER)
            return t == TREE_SWEEP_DONE;
    }
    bool more = true;
    auto rejects = [&](const boxTreeNode_t &n) {
        return CM_NodeMissesMask(job, n) || !CM_BoxesTouch(job->sweepMins, job->sweepMaxs, n.mins, n.maxs) ||
               (segment && n.axial && !CM_SegmentReaches(job, n.mins, n.maxs, 1));
    };
    auto visit = [&](int k) { return more = CM_SweepLeafBrush(job, boxes[k]); };
    CM_WalkBoxTree(tree, cm.treeBits, rejects, visit);
    return more;
}

static void CM_SweepLeafPatches(traceJob_t *job, const clipLeaf_t *leaf) {
    const leafSurfaceBox_t *surfaces = cm.leafSurfaceBoxes + leaf->firstLeafSurface;
    const boxTree_t *tree = CM_SurfaceTree(leaf);
    if (!tree) {
        for (int k = 0; k < leaf->numLeafSurfaces; k++)
            if (!CM_SweepLeafPatch(job, surfaces[k]))
                return;
        return;
    }
    bool reach = CM_TakesSegmentTest(job);
    auto rejects = [&](const boxTreeNode_t &n) {
        return CM_NodeMissesMask(job, n) || !CM_BoxesTouch(job->sweepMins, job->sweepMaxs, n.mins, n.maxs) ||
               (reach && !CM_SegmentReaches(job, n.mins, n.maxs, 1));
    };
    CM_WalkBoxTree(tree, cm.treeBits, rejects, [&](int k) { return CM_SweepLeafPatch(job, surfaces[k]); });
}

static void CM_SweepLeaf(traceJob_t *job, const clipLeaf_t *leaf) {
    if (!CM_SweepLeafBrushes(job, leaf))
        return;
    if (cm_noCurves && cm_noCurves->integer)
        return;
    CM_SweepLeafPatches(job, leaf);
}

static bool CM_BoxApart(const traceJob_t *job, const float *mins, const float *maxs) {
    for (int i = 0; i < 3; i++)
        if (job->sweepMins[i] > maxs[i] || job->sweepMaxs[i] < mins[i])
            return true;
    return false;
}

// One entry of a leaf's brush list in a position test; false once the start is found inside.
static bool CM_TestLeafBrush(traceJob_t *job, const leafBrushBox_t &box) {
    if (CM_BoxApart(job, box.mins, box.maxs))
        return true;
    clipBrush_t *b = CM_TakeBrush(job, box);
    if (!b || !b->numSides || !CM_BrushContainsStart(job, b))
        return true;
    traceResult_t &r = job->result;
    r.startInSolid = r.allInSolid = 1;
    r.fraction = 0;
    r.contents = b->contents;
    return false;
}

static void CM_TestLeaf(traceJob_t *job, const clipLeaf_t *leaf) {
    traceResult_t &r = job->result;
    const leafBrushBox_t *boxes = cm.leafBrushBoxes + leaf->firstLeafBrush;
    if (const boxTree_t *tree = CM_BrushTree(leaf)) {
        bool more = true;
        auto rejects = [&](const boxTreeNode_t &n) {
            return CM_NodeMissesMask(job, n) || CM_BoxApart(job, n.mins, n.maxs);
        };
        auto visit = [&](int k) { return more = CM_TestLeafBrush(job, boxes[k]); };
        CM_WalkBoxTree(tree, cm.treeBits, rejects, visit);
        if (!more)
            return;
    } else {
        for (int k = 0; k < leaf->numLeafBrushes; k++)
            if (!CM_TestLeafBrush(job, boxes[k]))
                return;
    }
    if (cm_noCurves && cm_noCurves->integer)
        return;
    const leafSurfaceBox_t *surfaces = cm.leafSurfaceBoxes + leaf->firstLeafSurface;
    for (int k = 0; k < leaf->numLeafSurfaces; k++) {
        clipPatch_t *p = CM_TakePatch(job, surfaces[k]);
        if (!p)
            continue;
        if (CM_FacetsContainPosition(job, p->collision)) {
            r.startInSolid = r.allInSolid = 1;
            r.fraction = 0;
            r.contents = p->contents;
            return;
        }
    }
}

static void CM_TestInWorld(traceJob_t *job) {
    int leafs[POSITION_LEAF_LIMIT];
    leafQuery_t q{};
    q.maxCount = POSITION_LEAF_LIMIT;
    q.list = leafs;
    q.store = CM_StoreLeaf;
    for (int i = 0; i < 3; i++) {
        q.bounds[0][i] = job->start[i] + job->boxMins[i] - 1;
        q.bounds[1][i] = job->start[i] + job->boxMaxs[i] + 1;
    }
    cm.traceStamp++;
    CM_BoxLeafWalk(&q, 0);
    cm.traceStamp++;
    for (int i = 0; i < q.count; i++) {
        CM_TestLeaf(job, &cm.leafs[leafs[i]]);
        if (job->result.allInSolid)
            return;
    }
}

// -- tree walk ---------------------------------------------------------------------------------
static void CM_WalkTree(traceJob_t *job, int num, float f1, float f2, const float *p1, const float *p2) {
    if (f1 >= job->result.fraction)
        return;
    if (num < 0) {
        CM_SweepLeaf(job, &cm.leafs[-1 - num]);
        return;
    }
    const clipNode_t &node = cm.nodes[num];
    const planeEq_t *plane = &node.split;
    float t1, t2, offset;
    if (plane->type < 3) {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
        offset = job->extents[plane->type];
    } else {
        t1 = (float)(CM_DotD(plane->normal, p1) - plane->dist);
        t2 = (float)(CM_DotD(plane->normal, p2) - plane->dist);
        offset = job->pointTrace ? 0.0f : TREE_WIDE_OFFSET;
    }
    if (t1 >= offset + 1 && t2 >= offset + 1) {
        CM_WalkTree(job, node.children[0], f1, f2, p1, p2);
        return;
    }
    if (t1 < -offset - 1 && t2 < -offset - 1) {
        CM_WalkTree(job, node.children[1], f1, f2, p1, p2);
        return;
    }
    int near;
    float g1, g2;
    if (t1 < t2) {
        float inv = 1.0f / (t1 - t2);
        near = 1;
        g2 = (t1 + offset + TRACE_SURFACE_GAP_F) * inv;
        g1 = (t1 - offset + TRACE_SURFACE_GAP_F) * inv;
    } else if (t1 > t2) {
        float inv = 1.0f / (t1 - t2);
        near = 0;
        g2 = (t1 - offset - TRACE_SURFACE_GAP_F) * inv;
        g1 = (t1 + offset + TRACE_SURFACE_GAP_F) * inv;
    } else {
        near = 0;
        g1 = 1;
        g2 = 0;
    }
    float mid[3];
    if (g1 < 0)
        g1 = 0;
    else if (g1 > 1)
        g1 = 1;
    float fm = f1 + (f2 - f1) * g1;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + g1 * (p2[i] - p1[i]);
    CM_WalkTree(job, node.children[near], f1, fm, p1, mid);

    if (g2 < 0)
        g2 = 0;
    else if (g2 > 1)
        g2 = 1;
    fm = f1 + (f2 - f1) * g2;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + g2 * (p2[i] - p1[i]);
    CM_WalkTree(job, node.children[near ^ 1], fm, f2, mid, p2);
}

// The box around the whole sweep.
static void CM_SetSweepBounds(traceJob_t *job) {
    for (int i = 0; i < 3; i++) {
        if (job->capsule.enabled) {
            double reach = fabs((double)job->capsule.centerOffset[i]) + job->capsule.radius;
            double lo = job->start[i] < job->end[i] ? job->start[i] : job->end[i];
            double hi = job->start[i] < job->end[i] ? job->end[i] : job->start[i];
            job->sweepMins[i] = (float)(lo - reach);
            job->sweepMaxs[i] = (float)(hi + reach);
        } else if (job->start[i] < job->end[i]) {
            job->sweepMins[i] = job->start[i] + job->boxMins[i];
            job->sweepMaxs[i] = job->end[i] + job->boxMaxs[i];
        } else {
            job->sweepMins[i] = job->end[i] + job->boxMins[i];
            job->sweepMaxs[i] = job->start[i] + job->boxMaxs[i];
        }
    }
}

// -- the temporary capsule -------------------------------------------------------------------------
struct modelCapsule_t {
    float3_t mins, maxs, center, half;
    float radius;
    float3_t upper, lower; // sphere centres
};

static void CM_ModelCapsule(modelCapsule_t *mc) {
    CM_ModelExtent(CM_CAPSULE_HANDLE, mc->mins, mc->maxs);
    for (int i = 0; i < 3; i++) {
        mc->center[i] = (mc->mins[i] + mc->maxs[i]) * 0.5f;
        mc->half[i] = mc->maxs[i] - mc->center[i];
    }
    mc->radius = mc->half[0] < mc->half[2] ? mc->half[0] : mc->half[2];
    float offs = mc->half[2] - mc->radius;
    CM_Copy(mc->center, mc->upper);
    CM_Copy(mc->center, mc->lower);
    mc->upper[2] += offs;
    mc->lower[2] -= offs;
}

// Multiplication-only estimate of sqrt(x); its exact results are part of the behaviour.
static float CM_EstimateSqrt(float x) {
    uint32_t bits;
    memcpy(&bits, &x, 4);
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    memcpy(&y, &bits, 4);
    float half = x * 0.5f;
    y = y * (1.5f - (half * y * y));
    y = y * (1.5f - (half * y * y));
    return x * y;
}

static float CM_SegmentDistanceSquared(const float *p, const float *a, const float *b, const float *dir) {
    float pa[3], k[3];
    CM_Sub(p, a, pa);
    float t = CM_Dot(pa, dir);
    for (int i = 0; i < 3; i++)
        k[i] = a[i] + t * dir[i];
    for (int i = 0; i < 3; i++) {
        if ((k[i] > a[i] && k[i] > b[i]) || (k[i] < a[i] && k[i] < b[i])) {
            if (fabsf(k[i] - a[i]) < fabsf(k[i] - b[i]))
                return CM_DistanceSquared(p, a);
            return CM_DistanceSquared(p, b);
        }
    }
    return CM_DistanceSquared(p, k);
}

// Sweep of a sphere (or, with cylinder set, an upright cylinder of half height h) at o, radius R, from a to b.
static void CM_SweepRound(traceJob_t *job, const float *o, float R, float h, bool cylinder, const float *a,
                          const float *b) {
    traceResult_t &r = job->result;
    float va[3], vb[3], oo[3], aa[3], bb[3];
    CM_Copy(o, oo);
    CM_Copy(a, aa);
    CM_Copy(b, bb);
    if (cylinder) {
        if (a[2] < o[2] - h || a[2] > o[2] + h)
            ; // the inside test applies only within the cylinder's height
        else {
            float da[3] = {a[0] - o[0], a[1] - o[1], 0}, db[3] = {b[0] - o[0], b[1] - o[1], 0};
            if (CM_LengthSquared(da) < R * R) {
                r.fraction = 0;
                r.startInSolid = 1;
                if (CM_LengthSquared(db) < R * R)
                    r.allInSolid = 1;
                return;
            }
        }
        oo[2] = aa[2] = bb[2] = 0;
    } else {
        CM_Sub(a, o, va);
        CM_Sub(b, o, vb);
        if (CM_LengthSquared(va) < R * R) {
            r.fraction = 0;
            r.startInSolid = 1;
            if (CM_LengthSquared(vb) < R * R)
                r.allInSolid = 1;
            return;
        }
    }
    float dir[3];
    CM_Sub(bb, aa, dir);
    float len = Vec3_Normalize(dir);
    float l1 = CM_SegmentDistanceSquared(oo, aa, bb, dir);
    float l2 = CM_DistanceSquared(bb, oo);
    double Rd = R;
    if ((double)l1 >= Rd * Rd && (double)l2 > (Rd + TRACE_SURFACE_GAP) * (Rd + TRACE_SURFACE_GAP))
        return;
    float v[3];
    CM_Sub(aa, oo, v);
    float B = 2.0f * CM_Dot(dir, v);
    float grown = R + CAPSULE_GROW;
    float C = CM_LengthSquared(v) - grown * grown;
    float D = B * B - 4.0f * C;
    if (D <= 0)
        return;
    float s = CM_EstimateSqrt(D);
    float f = (-B - s) * 0.5f;
    if (f < 0)
        f = 0;
    else
        f = f / len;
    if (f >= r.fraction)
        return;
    float p[3];
    for (int i = 0; i < 3; i++)
        p[i] = a[i] + f * (b[i] - a[i]);
    if (cylinder && (p[2] < o[2] - h || p[2] > o[2] + h))
        return;
    r.fraction = f;
    float scale = 1.0f / grown;
    float n[3];
    CM_Sub(p, o, n);
    if (cylinder)
        n[2] = 0;
    for (int i = 0; i < 3; i++)
        r.hitPlane.normal[i] = n[i] * scale;
    float world[3];
    CM_Add(p, job->modelOrigin, world);
    r.hitPlane.dist = CM_Dot(r.hitPlane.normal, world);
    r.contents = CONTENTS_TEMP_BODY;
}

static void CM_TestCapsuleInCapsule(traceJob_t *job) {
    modelCapsule_t mc;
    CM_ModelCapsule(&mc);
    float top[3], bottom[3];
    CM_Add(job->start, job->capsule.centerOffset, top);
    CM_Sub(job->start, job->capsule.centerOffset, bottom);
    float R = mc.radius + job->capsule.radius;
    float R2 = R * R;
    traceResult_t &r = job->result;
    if (CM_DistanceSquared(mc.upper, top) < R2 || CM_DistanceSquared(mc.upper, bottom) < R2 ||
        CM_DistanceSquared(mc.lower, top) < R2 || CM_DistanceSquared(mc.lower, bottom) < R2) {
        r.startInSolid = r.allInSolid = 1;
        r.fraction = 0;
        return;
    }
    bool overlapZ = (top[2] >= mc.lower[2] && top[2] <= mc.upper[2]) ||
                    (bottom[2] >= mc.lower[2] && bottom[2] <= mc.upper[2]);
    float dx = top[0] - mc.center[0], dy = top[1] - mc.center[1];
    if (overlapZ && dx * dx + dy * dy < R2) {
        r.startInSolid = r.allInSolid = 1;
        r.fraction = 0;
    }
}

// The capsule becomes the moving shape and the job's box the temporary box model.
static void CM_BoxAgainstCapsule(traceJob_t *job, bool positionTest) {
    modelCapsule_t mc;
    CM_ModelCapsule(&mc);
    CM_Sub(job->start, mc.center, job->start);
    CM_Sub(job->end, mc.center, job->end);
    job->capsule.enabled = 1;
    job->capsule.radius = mc.radius;
    job->capsule.halfHeight = mc.half[2];
    CM_Clear(job->capsule.centerOffset);
    job->capsule.centerOffset[2] = mc.half[2] - mc.radius;
    // The bounds follow the moved capsule, which may reach further than the job's own box.
    CM_SetSweepBounds(job);
    clipHandle_t h = CM_BoxModel(job->boxMins, job->boxMaxs, 0);
    clipModel_t *model = CM_ClipHandleToModel(h);
    if (positionTest)
        CM_TestLeaf(job, &model->leaf);
    else
        CM_SweepLeaf(job, &model->leaf);
}

static void CM_SweepCapsuleThroughCapsule(traceJob_t *job) {
    modelCapsule_t mc;
    CM_ModelCapsule(&mc);
    for (int i = 0; i < 3; i++)
        if (job->sweepMins[i] > mc.maxs[i] + CAPSULE_GROW || job->sweepMaxs[i] < mc.mins[i] - CAPSULE_GROW)
            return;
    const float *c = job->capsule.centerOffset;
    float starttop[3], startbottom[3], endtop[3], endbottom[3];
    CM_Add(job->start, c, starttop);
    CM_Sub(job->start, c, startbottom);
    CM_Add(job->end, c, endtop);
    CM_Sub(job->end, c, endbottom);
    float R = mc.radius + job->capsule.radius;
    if (job->start[0] != job->end[0] || job->start[1] != job->end[1]) {
        float h = mc.half[2] + job->capsule.halfHeight - R;
        if (h > 0)
            CM_SweepRound(job, mc.center, R, h, true, job->start, job->end);
    }
    CM_SweepRound(job, mc.upper, R, 0, false, startbottom, endbottom);
    CM_SweepRound(job, mc.lower, R, 0, false, starttop, endtop);
}

// -- the core sweep -----------------------------------------------------------------------------------
static void CM_SweepInModel(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                            const float3_t maxs, clipHandle_t handle, const float3_t modelOrigin, int mask,
                            int capsule, const traceCapsule_t *capsuleRecord) {
    clipModel_t *model = CM_ClipHandleToModel(handle);
    static const float3_t zero = {0, 0, 0};
    if (!mins)
        mins = zero;
    if (!maxs)
        maxs = zero;

    traceJob_t job{};
    job.result.fraction = 1;
    cm.traceStamp++;
    statTraces++;
    CM_Copy(modelOrigin, job.modelOrigin);
    if (!cm.numNodes) {
        *result = job.result;
        return;
    }
    job.mask = mask;
    for (int i = 0; i < 3; i++) {
        float offset = (mins[i] + maxs[i]) * 0.5f;
        job.boxMins[i] = mins[i] - offset;
        job.boxMaxs[i] = maxs[i] - offset;
        job.start[i] = start[i] + offset;
        job.end[i] = end[i] + offset;
    }
    if (capsuleRecord) {
        job.capsule = *capsuleRecord;
    } else {
        job.capsule.enabled = capsule;
        job.capsule.radius = job.boxMaxs[0] < job.boxMaxs[2] ? job.boxMaxs[0] : job.boxMaxs[2];
        job.capsule.halfHeight = job.boxMaxs[2];
        CM_Clear(job.capsule.centerOffset);
        job.capsule.centerOffset[2] = job.boxMaxs[2] - job.capsule.radius;
    }
    for (int s = 0; s < 8; s++)
        for (int i = 0; i < 3; i++)
            job.corners[s][i] = (s & (1 << i)) ? job.boxMaxs[i] : job.boxMins[i];

    CM_SetSweepBounds(&job);
    double reach = 0;
    for (int i = 0; i < 3; i++) {
        job.segStart[i] = job.start[i];
        double dir = (double)job.end[i] - job.start[i];
        job.segInv[i] = dir == 0 ? INFINITY : 1 / dir;
        reach += fabs((double)job.start[i]) + fabs((double)job.end[i]);
    }
    double slack = TRACE_SURFACE_GAP + 0.5 + 1e-6 * reach;
    for (int i = 0; i < 3; i++) {
        double box = (double)job.boxMaxs[i] * (1 + 1e-6);
        job.segGrow[0][i] = box + slack;
        job.segGrow[1][i] = box + 2 * slack;
    }
    // set for position tests too: a point is never inside a patch
    if (job.boxMins[0] == 0 && job.boxMins[1] == 0 && job.boxMins[2] == 0)
        job.pointTrace = 1;
    else
        CM_Copy(job.boxMaxs, job.extents);

    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        if (handle == 0)
            CM_TestInWorld(&job);
        else if (handle == CM_CAPSULE_HANDLE) {
            if (job.capsule.enabled)
                CM_TestCapsuleInCapsule(&job);
            else
                CM_BoxAgainstCapsule(&job, true);
        } else
            CM_TestLeaf(&job, &model->leaf);
    } else {
        if (handle == 0)
            CM_WalkTree(&job, 0, 0, 1, job.start, job.end);
        else if (handle == CM_CAPSULE_HANDLE) {
            if (job.capsule.enabled)
                CM_SweepCapsuleThroughCapsule(&job);
            else
                CM_BoxAgainstCapsule(&job, false);
        } else
            CM_SweepLeaf(&job, &model->leaf);
    }

    if (job.result.fraction == 1.0f) {
        CM_Copy(end, job.result.endPoint);
    } else {
        for (int i = 0; i < 3; i++)
            job.result.endPoint[i] = start[i] + job.result.fraction * (end[i] - start[i]);
    }
    *result = job.result;
}

void CM_TraceBox(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                 const float3_t maxs, clipHandle_t model, int contentMask, int capsule) {
    static const float3_t origin = {0, 0, 0};
    CM_SweepInModel(result, start, end, mins, maxs, model, origin, contentMask, capsule, nullptr);
}

// -- moved and rotated models ------------------------------------------------------------------------
void CM_TraceBoxInModel(traceResult_t *result, const float3_t start, const float3_t end, const float3_t mins,
                        const float3_t maxs, clipHandle_t model, int contentMask, const float3_t origin,
                        const float3_t angles, int capsule) {
    static const float3_t zero = {0, 0, 0};
    if (!mins)
        mins = zero;
    if (!maxs)
        maxs = zero;
    float3_t boxMins, boxMaxs, localStart, localEnd;
    for (int i = 0; i < 3; i++) {
        float offset = (mins[i] + maxs[i]) * 0.5f;
        boxMins[i] = mins[i] - offset;
        boxMaxs[i] = maxs[i] - offset;
        localStart[i] = start[i] + offset - origin[i];
        localEnd[i] = end[i] + offset - origin[i];
    }
    bool rotated = model != CM_BOX_HANDLE && (angles[0] || angles[1] || angles[2]);

    traceCapsule_t cap{};
    cap.enabled = capsule;
    float hw = boxMaxs[0], hh = boxMaxs[2];
    cap.radius = hw > hh ? hh : hw;
    cap.halfHeight = hh;
    float t = hh - cap.radius;

    float rows[3][3];
    if (rotated) {
        float3_t forward, right, up;
        Vec3_BasisFromAngles(angles, forward, right, up);
        for (int i = 0; i < 3; i++) {
            rows[0][i] = forward[i];
            rows[1][i] = -right[i];
            rows[2][i] = up[i];
        }
        float s[3], e[3];
        CM_Copy(localStart, s);
        CM_Copy(localEnd, e);
        for (int r = 0; r < 3; r++) {
            localStart[r] = CM_Dot(rows[r], s);
            localEnd[r] = CM_Dot(rows[r], e);
        }
        cap.centerOffset[0] = forward[2] * t;
        cap.centerOffset[1] = right[2] * t;
        cap.centerOffset[2] = up[2] * t;
    } else {
        cap.centerOffset[2] = t;
    }

    // the box is already centred, so the core sweep's own centring changes nothing
    traceResult_t r;
    CM_SweepInModel(&r, localStart, localEnd, boxMins, boxMaxs, model, origin, contentMask, capsule, &cap);

    if (rotated && r.fraction != 1.0f) {
        float n[3];
        CM_Copy(r.hitPlane.normal, n);
        for (int i = 0; i < 3; i++)
            r.hitPlane.normal[i] = rows[0][i] * n[0] + rows[1][i] * n[1] + rows[2][i] * n[2];
    }
    for (int i = 0; i < 3; i++)
        r.endPoint[i] = start[i] + r.fraction * (end[i] - start[i]);
    *result = r;
}
