// Windings: convex polygons in 3-D, chopped plane by plane (patch facets and their debug view).
#include "collision/cm_winding.h"

// Builds, cuts and checks flat convex polygons, each held in one allocated block with its points
// at the end. A polygon usually starts as the huge square from BaseWindingForPlane and is then
// trimmed in place by ChopWindingByPlane or split in two by ClipWinding. Both cutters sort the
// points by side with WindingClassify, compute crossings with WindingSplitPoint, and pass their
// output through WindingCheckResult before handing it out. A returned winding belongs to the
// caller and must go to FreeWinding once; FrontOfWinding and ChopWindingByPlane also take over the
// winding they are given.
constexpr uint32_t WINDING_FREED = 0xdeaddeadu;
constexpr float WINDING_HALF_SIZE = 65535.0f;
// Thickness of a plane for the clipping, side and hull tests: a point within 0.1 of it counts as
// on it.
constexpr float WINDING_EPSILON = 0.1f;

// Header size plus 12 bytes for the three floats of each point, so 4 points take the header plus
// 48 bytes.
static int WindingBytes(int capacity) { return (int)offsetof(polyWinding_t, points) + 12 * capacity; }

// Returns a zeroed winding, so numPoints starts at 0 and the caller sets it after filling the
// points. The capacity is not recorded in the winding; whoever adds points has to carry it along,
// as the clippers do.
polyWinding_t *NewWinding(int capacity) {
    if (capacity < 0 || capacity > 4 * MAX_POINTS_ON_WINDING)
        Com_RaiseError(ERROR_DROP, "NewWinding: bad capacity %i", capacity);
    polyWinding_t *w = (polyWinding_t *)Z_Malloc(WindingBytes(capacity));
    memset(w, 0, (size_t)WindingBytes(capacity));
    return w;
}

// Stamps numPoints before the release so that a second free of the same block, while the stamp
// survives, stops with a fatal error. The winding is read first, so w must not be null.
void FreeWinding(polyWinding_t *w) {
    if ((uint32_t)w->numPoints == WINDING_FREED)
        Com_RaiseError(ERROR_FATAL, "FreeWinding: freed a freed winding");
    w->numPoints = (int)WINDING_FREED;
    Z_Free(w);
}

// The copy has room for exactly the points it holds, so nothing can be appended to it.
polyWinding_t *DuplicateWinding(const polyWinding_t *w) {
    polyWinding_t *c = NewWinding(w->numPoints);
    memcpy(c->points, w->points, (size_t)w->numPoints * sizeof(float3_t));
    c->numPoints = w->numPoints;
    return c;
}

// An empty winding leaves the box inside out, with mins at 65535 and maxs at -65535.
void BoundsOfWinding(const polyWinding_t *w, float3_t mins, float3_t maxs) {
    for (int i = 0; i < 3; i++) {
        mins[i] = WINDING_HALF_SIZE;
        maxs[i] = -WINDING_HALF_SIZE;
    }
    for (int p = 0; p < w->numPoints; p++) {
        for (int i = 0; i < 3; i++) {
            float v = w->points[p][i];
            if (v < mins[i])
                mins[i] = v;
            if (v > maxs[i])
                maxs[i] = v;
        }
    }
}

// Normalised in double precision; a zero vector stays zero.
static float WindingNormalizeD(float *v) {
    double length = sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
    if (length) {
        double inv = 1.0 / length;
        for (int i = 0; i < 3; i++)
            v[i] = (float)(v[i] * inv);
    }
    return (float)length;
}

// Returns a square centred on the point normal * dist, reaching 65535 units along two directions
// in the plane. The normal must be unit length. For normal (0,0,1) and dist 10 the corners lie at
// x and y of ±65535 with z = 10. They are ordered so that PlaneOfWinding gives the same normal
// back.
polyWinding_t *BaseWindingForPlane(const float3_t normal, float dist) {
    int axis = -1;
    float best = -WINDING_HALF_SIZE;
    for (int i = 0; i < 3; i++) {
        float v = fabsf(normal[i]);
        if (v > best) {
            best = v;
            axis = i;
        }
    }
    // fabsf gives no negative result, so this is reached only when all three components are NaN.
    if (axis == -1)
        Com_RaiseError(ERROR_DROP, "BaseWindingForPlane: no axis found");
    float3_t up = {0, 0, 0};
    // The starting up vector avoids the normal's largest axis; were it parallel to the normal, the
    // projection below would reduce it to zero and the square would collapse.
    if (axis == 2)
        up[0] = 1;
    else
        up[2] = 1;
    // Removes the part of up that runs along the normal, leaving a direction within the plane.
    float d = CM_Dot(up, normal);
    for (int i = 0; i < 3; i++)
        up[i] = up[i] + -d * normal[i];
    WindingNormalizeD(up);
    float3_t org, right;
    for (int i = 0; i < 3; i++)
        org[i] = normal[i] * dist;
    Vec3_Cross(up, normal, right);
    for (int i = 0; i < 3; i++) {
        up[i] *= WINDING_HALF_SIZE;
        right[i] *= WINDING_HALF_SIZE;
    }
    polyWinding_t *w = NewWinding(4);
    for (int i = 0; i < 3; i++) {
        w->points[0][i] = org[i] - right[i] + up[i];
        w->points[1][i] = org[i] + right[i] + up[i];
        w->points[2][i] = org[i] + right[i] - up[i];
        w->points[3][i] = org[i] - right[i] - up[i];
    }
    w->numPoints = 4;
    return w;
}

// -- clipping ---------------------------------------------------------------------------------
struct windingSides_t {
    float dists[MAX_POINTS_ON_WINDING + 4];
    int sides[MAX_POINTS_ON_WINDING + 4];
    int counts[3];
};

static void WindingClassify(const polyWinding_t *w, const float3_t normal, float dist, float epsilon,
                            windingSides_t *s) {
    // Must come before the loop, which writes into fixed-size arrays.
    if (w->numPoints > MAX_POINTS_ON_WINDING)
        Com_RaiseError(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
    s->counts[0] = s->counts[1] = s->counts[2] = 0;
    for (int i = 0; i < w->numPoints; i++) {
        float d = (float)(CM_DotD(w->points[i], normal) - dist);
        s->dists[i] = d;
        s->sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
        s->counts[s->sides[i]]++;
    }
    // Repeats the first point at the end, so the cutters can read sides[i + 1] on the closing edge
    // without wrapping the index.
    s->sides[w->numPoints] = s->sides[0];
    s->dists[w->numPoints] = s->dists[0];
}

// Finds where the edge from point i to the next one meets the plane. The callers use it only when
// the ends lie on opposite sides, which keeps the divisor away from zero. Distances 3 and -1 give
// t = 3 / 4, so a coordinate running from 8 to 4 becomes 5.
static void WindingSplitPoint(const polyWinding_t *w, const windingSides_t *s, int i, const float3_t normal,
                              float dist, float *mid) {
    const float *p1 = w->points[i];
    const float *p2 = w->points[(i + 1) % w->numPoints];
    double t = (double)s->dists[i] / ((double)s->dists[i] - s->dists[i + 1]);
    for (int j = 0; j < 3; j++) {
        // On an axis-aligned plane the coordinate is known exactly; taking it from dist keeps
        // rounding from moving the new point off the plane.
        if (normal[j] == 1)
            mid[j] = dist;
        else if (normal[j] == -1)
            mid[j] = -dist;
        else
            mid[j] = (float)(p1[j] + t * (p2[j] - p1[j]));
    }
}

// Points past the capacity are counted, not stored; WindingCheckResult refuses the result.
static void WindingAddPoint(polyWinding_t *w, int capacity, const float *p) {
    if (w->numPoints < capacity)
        CM_Copy(p, w->points[w->numPoints]);
    w->numPoints++;
}

// The results are released before a refusal, so a drop error leaks no zone memory.
static void WindingCheckResult(polyWinding_t *a, polyWinding_t *b, int capacity) {
    for (polyWinding_t *w : {a, b}) {
        if (!w || (w->numPoints <= capacity && w->numPoints <= MAX_POINTS_ON_WINDING))
            continue;
        // Worked out before the frees, since w is one of the two windings about to be released.
        bool exceeded = w->numPoints > capacity;
        FreeWinding(a);
        if (b)
            FreeWinding(b);
        Com_RaiseError(ERROR_DROP, exceeded ? "ClipWinding: points exceeded estimate" : "ClipWinding: MAX_POINTS_ON_WINDING");
    }
}

// Keeps the part in front of the plane. With no point in front, which includes a winding lying in
// the plane, the input is freed and *inout becomes null; with none behind, it stays as it is.
// Otherwise a new winding replaces it. Cutting the square x, y = ±1 at x = 0 with normal (1,0,0)
// keeps the two points at x = 1 and adds (0,-1) and (0,1).
void ChopWindingByPlane(polyWinding_t **inout, const float3_t normal, float dist, float epsilon) {
    polyWinding_t *in = *inout;
    windingSides_t s;
    WindingClassify(in, normal, dist, epsilon, &s);
    if (!s.counts[SIDE_FRONT]) {
        FreeWinding(in);
        *inout = nullptr;
        return;
    }
    if (!s.counts[SIDE_BACK])
        return;
    int capacity = in->numPoints + 4;
    polyWinding_t *f = NewWinding(capacity);
    for (int i = 0; i < in->numPoints; i++) {
        const float *p1 = in->points[i];
        if (s.sides[i] == SIDE_ON) {
            WindingAddPoint(f, capacity, p1);
            continue;
        }
        if (s.sides[i] == SIDE_FRONT)
            WindingAddPoint(f, capacity, p1);
        // An edge needs a new point only when it passes straight from one side to the other. If
        // the next point is on the plane, that point is the cut and is added on its own turn.
        if (s.sides[i + 1] == SIDE_ON || s.sides[i + 1] == s.sides[i])
            continue;
        float mid[3];
        WindingSplitPoint(in, &s, i, normal, dist, mid);
        WindingAddPoint(f, capacity, mid);
    }
    WindingCheckResult(f, nullptr, capacity);
    // p1 points into the input, so it can go only after the loop has finished.
    FreeWinding(in);
    *inout = f;
}

// Leaves the input untouched and gives the caller new windings for both sides, either of which may
// be null. A winding lying in the plane goes to back, whereas ChopWindingByPlane discards it.
void ClipWinding(const polyWinding_t *in, const float3_t normal, float dist, polyWinding_t **front,
                 polyWinding_t **back) {
    windingSides_t s;
    WindingClassify(in, normal, dist, WINDING_EPSILON, &s);
    *front = *back = nullptr;
    if (!s.counts[SIDE_FRONT]) {
        *back = DuplicateWinding(in);
        return;
    }
    if (!s.counts[SIDE_BACK]) {
        *front = DuplicateWinding(in);
        return;
    }
    int capacity = in->numPoints + 4;
    polyWinding_t *f = NewWinding(capacity), *b = NewWinding(capacity);
    for (int i = 0; i < in->numPoints; i++) {
        const float *p1 = in->points[i];
        // A point on the plane belongs to both pieces, as do the cut points below, so the two
        // share the same edge exactly.
        if (s.sides[i] == SIDE_ON) {
            WindingAddPoint(f, capacity, p1);
            WindingAddPoint(b, capacity, p1);
            continue;
        }
        WindingAddPoint(s.sides[i] == SIDE_FRONT ? f : b, capacity, p1);
        if (s.sides[i + 1] == SIDE_ON || s.sides[i + 1] == s.sides[i])
            continue;
        float mid[3];
        WindingSplitPoint(in, &s, i, normal, dist, mid);
        WindingAddPoint(f, capacity, mid);
        WindingAddPoint(b, capacity, mid);
    }
    WindingCheckResult(f, b, capacity);
    *front = f;
    *back = b;
}

// Consumes w and returns a new winding even when nothing was cut off, or null when no point lies
// in front.
polyWinding_t *FrontOfWinding(polyWinding_t *w, const float3_t normal, float dist) {
    polyWinding_t *front, *back;
    ClipWinding(w, normal, dist, &front, &back);
    FreeWinding(w);
    if (back)
        FreeWinding(back);
    return front;
}

// -- the rest of the library ---------------------------------------------------------------------
void DropCollinearPoints(polyWinding_t *w) {
    float3_t kept[MAX_POINTS_ON_WINDING];
    int n = 0;
    for (int i = 0; i < w->numPoints && i < MAX_POINTS_ON_WINDING; i++) {
        const float *prev = w->points[(i + w->numPoints - 1) % w->numPoints];
        const float *next = w->points[(i + 1) % w->numPoints];
        float v1[3], v2[3];
        CM_Sub(w->points[i], prev, v1);
        CM_Sub(next, w->points[i], v2);
        Vec3_Normalize(v1);
        Vec3_Normalize(v2);
        if (CM_Dot(v1, v2) < 0.999f)
            CM_Copy(w->points[i], kept[n++]);
    }
    memcpy(w->points, kept, (size_t)n * sizeof(float3_t));
    w->numPoints = n;
}

// Averages the corners, not the area, so closely spaced points pull the result towards them. An
// empty winding gives the origin.
void CentreOfWinding(const polyWinding_t *w, float3_t out) {
    CM_Clear(out);
    for (int i = 0; i < w->numPoints; i++)
        CM_Add(out, w->points[i], out);
    if (w->numPoints) {
        float scale = 1.0f / (float)w->numPoints;
        for (int i = 0; i < 3; i++)
            out[i] *= scale;
    }
}

// Reversing the order makes PlaneOfWinding report the opposite normal.
polyWinding_t *ReversedWinding(const polyWinding_t *w) {
    polyWinding_t *c = NewWinding(w->numPoints);
    for (int i = 0; i < w->numPoints; i++)
        CM_Copy(w->points[w->numPoints - 1 - i], c->points[i]);
    c->numPoints = w->numPoints;
    return c;
}

// Uses just the first three points, so there must be at least three. If their cross product is
// zero, the normal stays zero and dist is 0.
void PlaneOfWinding(const polyWinding_t *w, float3_t normal, float *dist) {
    float v1[3], v2[3];
    CM_Sub(w->points[2], w->points[0], v1);
    CM_Sub(w->points[1], w->points[0], v2);
    Vec3_Cross(v1, v2, normal);
    WindingNormalizeD(normal);
    *dist = CM_Dot(w->points[0], normal);
}

// Sums a fan of triangles from point 0, each half the length of a cross product. A 2 by 2 square
// gives 2 + 2 = 4; fewer than three points give 0.
static float WindingArea(const polyWinding_t *w) {
    float total = 0;
    for (int i = 2; i < w->numPoints; i++) {
        float d1[3], d2[3], cross[3];
        CM_Sub(w->points[i - 1], w->points[0], d1);
        CM_Sub(w->points[i], w->points[0], d2);
        Vec3_Cross(d1, d2, cross);
        total += 0.5f * sqrtf(CM_LengthSquared(cross));
    }
    return total;
}

// Raises a drop error at the first rule broken: three points, an area of 1, coordinates in range,
// flatness, edge length and convexity.
void CheckWinding(const polyWinding_t *w) {
    if (w->numPoints < 3)
        Com_RaiseError(ERROR_DROP, "CheckWinding: %i points", w->numPoints);
    float area = WindingArea(w);
    if (area < 1)
        Com_RaiseError(ERROR_DROP, "CheckWinding: %f area", area);
    float3_t facenormal;
    float facedist;
    PlaneOfWinding(w, facenormal, &facedist);
    for (int i = 0; i < w->numPoints; i++) {
        const float *p1 = w->points[i];
        for (int j = 0; j < 3; j++)
            if (p1[j] > WINDING_HALF_SIZE || p1[j] < -WINDING_HALF_SIZE)
                Com_RaiseError(ERROR_DROP, "CheckFace: BUGUS_RANGE: %f", p1[j]);
        float d = CM_Dot(p1, facenormal) - facedist;
        if (d < -WINDING_EPSILON || d > WINDING_EPSILON)
            Com_RaiseError(ERROR_DROP, "CheckWinding: point off plane");
        const float *p2 = w->points[(i + 1) % w->numPoints];
        float dir[3];
        CM_Sub(p2, p1, dir);
        // Tested before the edge normal is built, because a very short edge has no dependable
        // direction.
        if (sqrtf(CM_LengthSquared(dir)) < WINDING_EPSILON)
            Com_RaiseError(ERROR_DROP, "CheckWinding: degenerate edge");
        float edgenormal[3];
        // Points out of the polygon for either point order, since facenormal follows that order
        // too. Any other corner lying more than 0.1 beyond the edge makes the shape non-convex.
        Vec3_Cross(facenormal, dir, edgenormal);
        WindingNormalizeD(edgenormal);
        float edgedist = CM_Dot(p1, edgenormal) + WINDING_EPSILON;
        for (int j = 0; j < w->numPoints; j++) {
            if (j == i)
                continue;
            if (CM_Dot(w->points[j], edgenormal) > edgedist)
                Com_RaiseError(ERROR_DROP, "CheckWinding: non-convex");
        }
    }
}

// One point beyond the tolerance is enough to decide a side, so distances 5, 0.05 and 0 give
// SIDE_FRONT. An empty winding gives SIDE_ON.
int SideOfWinding(const polyWinding_t *w, const float3_t normal, float dist) {
    bool front = false, back = false;
    for (int i = 0; i < w->numPoints; i++) {
        float d = CM_Dot(w->points[i], normal) - dist;
        if (d < -WINDING_EPSILON)
            back = true;
        else if (d > WINDING_EPSILON)
            front = true;
    }
    if (front && back)
        return SIDE_CROSS;
    if (front)
        return SIDE_FRONT;
    if (back)
        return SIDE_BACK;
    return SIDE_ON;
}

// Widens *hull to take in the points of w, one at a time, working in the plane of normal. The
// hull's points must run in the order for which PlaneOfWinding yields that normal, or the edge
// directions would face inward. A null *hull starts as a copy of w.
void AddWindingToHull(const polyWinding_t *w, polyWinding_t **hull, const float3_t normal) {
    if (!*hull) {
        *hull = DuplicateWinding(w);
        return;
    }
    constexpr int MAX_HULL_POINTS = 128;
    float3_t hullPoints[MAX_HULL_POINTS];
    int numHull = (*hull)->numPoints < MAX_HULL_POINTS ? (*hull)->numPoints : MAX_HULL_POINTS;
    memcpy(hullPoints, (*hull)->points, (size_t)numHull * sizeof(float3_t));

    for (int i = 0; i < w->numPoints; i++) {
        const float *p = w->points[i];
        bool outside[MAX_HULL_POINTS];
        float3_t hullDirs[MAX_HULL_POINTS];
        // Rebuilt for each point because the previous one may have changed the hull. Entry j is
        // the outward direction of the edge from corner j to the next.
        for (int j = 0; j < numHull; j++) {
            int k = (j + 1) % numHull;
            float dir[3];
            CM_Sub(hullPoints[k], hullPoints[j], dir);
            Vec3_Normalize(dir);
            Vec3_Cross(normal, dir, hullDirs[j]);
        }
        bool any = false;
        for (int j = 0; j < numHull; j++) {
            float d[3];
            CM_Sub(p, hullPoints[j], d);
            outside[j] = CM_Dot(d, hullDirs[j]) >= WINDING_EPSILON;
            any |= outside[j];
        }
        if (!any)
            continue; // already inside
        // the chain of edges that see the point gives way to the point itself
        float3_t newHull[MAX_HULL_POINTS];
        int numNew = 0;
        // One pass can store two points, so stopping at MAX_HULL_POINTS - 1 keeps the second
        // within the array.
        for (int idx = 0; idx < numHull && numNew < MAX_HULL_POINTS - 1; idx++) {
            bool prevOut = outside[(idx + numHull - 1) % numHull], curOut = outside[idx];
            // A corner between two edges that both see the point now lies inside the hull. If a
            // square's edges 1 and 2 see p, corner 1 is kept and followed by p, corner 2 goes, and
            // the hull becomes 0, 1, p, 3.
            if (prevOut && curOut)
                continue;
            CM_Copy(hullPoints[idx], newHull[numNew++]);
            if (!prevOut && curOut)
                CM_Copy(p, newHull[numNew++]);
        }
        memcpy(hullPoints, newHull, (size_t)numNew * sizeof(float3_t));
        numHull = numNew;
    }
    // The old block is replaced even if no point was added, so other pointers to the former hull
    // become stale.
    FreeWinding(*hull);
    polyWinding_t *h = NewWinding(numHull);
    memcpy(h->points, hullPoints, (size_t)numHull * sizeof(float3_t));
    h->numPoints = numHull;
    *hull = h;
}
