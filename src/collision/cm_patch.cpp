// Curved-patch collision: refining the control grid, facets with borders and bevels, sweeps and the debug view.
//
// Sections: grid refinement, the plane table, borders and facets, bevels, generation,
// sweeps and position tests, debug view.
#include "collision/cm_patch.h"
#include "collision/cm_winding.h"

#include <algorithm>
#include <cfloat>

constexpr double WRAP_EPSILON = 0.1;       // wrap and duplicate-point tolerance
constexpr double SUBDIVIDE_DISTANCE = 16;  // curve midpoint against chord midpoint
constexpr double PLANE_TRI_EPSILON = 0.1;  // a triangle lies in a table plane
constexpr double SIDE_EPSILON = 0.1;       // border sides
constexpr double NORMAL_EPSILON = 0.0001;  // plane equality and edge snapping
constexpr double DIST_EPSILON = 0.02;      // plane equality
constexpr float CHOP_EPSILON = 0.1f;       // facet windings
constexpr float FACET_LIMIT = 65535.0f;    // facet size
constexpr double BEVEL_MIN_LENGTH = 0.5;   // edge and cross product of an edge bevel
constexpr float EDGE_PLANE_HEIGHT = 4.0f;  // third point of an edge plane, along the triangle normal
constexpr float NEVER_CROSSED = 99999.0f;  // point trace: a plane the segment does not cross
constexpr int FACET_TREE_MIN = 16;         // patches with this many facets get a tree over them

// Scratch space that CM_GeneratePatchFacets overwrites on each call. Afterwards it holds the
// refined grid of the latest patch, still transposed: its width runs along the rows of the control
// grid passed in.
patchGrid_t cmLastGrid;
// The cells and planeTests counts add up over successive calls of CM_GeneratePatchFacets, so the
// limits checked there apply to the sum over the patches and not to one patch.
patchWork_t cmPatchWork;
// Both pointers lead into hunk memory owned by a generated patch. They have to be cleared with
// CM_ResetPatchDebug before that memory goes away, since CM_DebugDraw follows them without a
// further check.
const patchCollision_t *cmDebugPatch;
const patchFacet_t *cmDebugFacet;

// The mixed-side block: four corners of the first cell whose border had points on both sides.
static bool mixedBlockStored;
static float3_t mixedBlock[4];

// Planes and facets of the patch being generated. Facets refer to planes by table index. Both
// tables are copied in order into the patchCollision_t at the end, so the indexes stay valid
// there, and the tables are then free for the next patch.
static facetPlane_t planeTable[MAX_PATCH_PLANES];
static int numPlaneTable;
static patchFacet_t facetTable[MAX_FACETS];
static int numFacetTable;
// Plane numbers of the two triangles of a cell. Entry 0 is the triangle (i,j), (i+1,j), (i+1,j+1),
// which owns the top and right sides. Entry 1 is (i+1,j+1), (i,j+1), (i,j), which owns the bottom
// and left sides. A triangle without area has -1.
static int cellPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];

// The debug view's cvars, registered on first use. A kept record is trusted only while the store's
// generation holds: a restart or trim of the store may have freed it.
struct debugCvar_t {
    const char *name, *defaultValue;
    cvarEntry_t *var;
    uint32_t generation;
};
static debugCvar_t r_debugSurfaceUpdate = {"r_debugSurfaceUpdate", "1", nullptr, 0};
static debugCvar_t r_debugSurface = {"r_debugSurface", "0", nullptr, 0};
static debugCvar_t cm_debugSize = {"cm_debugSize", "2", nullptr, 0};

static cvarEntry_t *CM_DebugCvar(debugCvar_t *c) {
    if (!c->var || c->generation != cvarGeneration) {
        c->var = Cvar_Get(c->name, c->defaultValue, 0);
        c->generation = cvarGeneration;
    }
    return c->var;
}

// -- grid refinement ----------------------------------------------------------------------------
static bool CM_PointsNear(const float *a, const float *b) {
    for (int k = 0; k < 3; k++)
        if (fabs((double)a[k] - b[k]) > WRAP_EPSILON)
            return false;
    return true;
}

// The grid wraps when its first and last columns coincide in each row. CM_NeighbourBorder then
// takes the cells at the two ends for neighbours. Only the width is looked at here;
// CM_TransposeGrid moves the flag over to the height.
static void CM_SetGridWrapWidth(patchGrid_t *g) {
    int j = 0;
    for (; j < g->height; j++)
        if (!CM_PointsNear(g->points[0][j], g->points[g->width - 1][j]))
            break;
    g->wrapWidth = j == g->height;
}

// The curve's midpoint is a/4 + b/2 + c/4, so it lies half as far from the chord as the control
// point b does. With a = (0,0,0), b = (64,0,32) and c = (128,0,0) the curve passes (64,0,16),
// which is 16 from the chord's (64,0,0), and the span is split.
static bool CM_NeedsSubdivision(const float *a, const float *b, const float *c) {
    double dist = 0;
    for (int k = 0; k < 3; k++) {
        double chord = 0.5 * ((double)a[k] + c[k]);
        double curve = 0.5 * (0.5 * ((double)a[k] + b[k]) + 0.5 * ((double)b[k] + c[k]));
        dist += (curve - chord) * (curve - chord);
    }
    return sqrt(dist) >= SUBDIVIDE_DISTANCE;
}

static void CM_RemoveColumn(patchGrid_t *g, int column) {
    for (int j = 0; j < g->height; j++)
        for (int k = column; k < g->width - 1; k++)
            CM_Copy(g->points[k + 1][j], g->points[k][j]);
    g->width--;
}

// Columns i and i+2 lie on the curve and i+1 is the control point between them.
static void CM_SubdivideGridColumns(patchGrid_t *g) {
    // After a split i stays put, so the first half is tested again before the walk moves on. Each
    // split leaves halves that bend a quarter as much: a distance of 64 becomes 16, which is split
    // again, and then 4, which is kept. No control columns are left at the end, only points on the
    // curve.
    for (int i = 0; i < g->width - 2;) {
        bool needed = false;
        for (int j = 0; j < g->height && !needed; j++)
            needed = CM_NeedsSubdivision(g->points[i][j], g->points[i + 1][j], g->points[i + 2][j]);
        // A grid that cannot grow keeps the chord: the curve is followed less closely, never past the grid.
        if (!needed || g->width + 2 > MAX_GRID_SIZE) {
            CM_RemoveColumn(g, i + 1);
            // With the control column gone, the span's end column has moved to i + 1 and begins
            // the next span, so the step is one column and not two.
            i++;
            continue;
        }
        for (int j = 0; j < g->height; j++) {
            float a[3], b[3], c[3], out1[3], out3[3];
            CM_Copy(g->points[i][j], a);
            CM_Copy(g->points[i + 1][j], b);
            CM_Copy(g->points[i + 2][j], c);
            // The columns from i + 2 on move right by two, the last one first, so that none is
            // overwritten before it has been copied. The highest index written is width + 1, which
            // the size test above keeps inside the grid.
            for (int k = g->width - 1; k > i + 1; k--)
                CM_Copy(g->points[k][j], g->points[k + 2][j]);
            // Splits the curve at its middle. The five columns from i on become a, out1, the point
            // on the curve, out3, c. For one component with a = 0, b = 64, c = 64 they are 0, 32,
            // 48, 64, 64. Both halves again have the form end point, control point, end point.
            for (int k = 0; k < 3; k++) {
                out1[k] = 0.5f * (a[k] + b[k]);
                out3[k] = 0.5f * (b[k] + c[k]);
                g->points[i + 2][j][k] = 0.5f * (out1[k] + out3[k]);
            }
            CM_Copy(out1, g->points[i + 1][j]);
            CM_Copy(out3, g->points[i + 3][j]);
        }
        g->width += 2;
    }
}

// The left column of a matching pair stays and is compared with the next one, so small steps
// cannot add up unnoticed: of columns at 0, 0.06 and 0.12 the second goes and the third stays. A
// grid that collapses to one column has no cells, and the later cell loops do not run for it.
static void CM_RemoveDuplicateColumns(patchGrid_t *g) {
    for (int i = 0; i < g->width - 1;) {
        int j = 0;
        for (; j < g->height; j++)
            if (!CM_PointsNear(g->points[i][j], g->points[i + 1][j]))
                break;
        if (j == g->height)
            CM_RemoveColumn(g, i + 1);
        else
            i++;
    }
}

// Swaps over the square of the longer side, so a grid that is not square keeps all its points. The
// swap also moves entries outside the used part, which do no harm because width and height change
// places too. The wrap flags must follow their sides.
static void CM_TransposeGrid(patchGrid_t *g) {
    int n = g->width > g->height ? g->width : g->height;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            float t[3];
            CM_Copy(g->points[i][j], t);
            CM_Copy(g->points[j][i], g->points[i][j]);
            CM_Copy(t, g->points[j][i]);
        }
    int t = g->width;
    g->width = g->height;
    g->height = t;
    t = g->wrapWidth;
    g->wrapWidth = g->wrapHeight;
    g->wrapHeight = t;
}

// -- the plane table ----------------------------------------------------------------------------
static int CM_SignBitsOf(const float *n) {
    // Bit k is set for a negative component k, giving a number from 0 to 7: (-0.6, 0, 0.8) gives 1
    // and (0, -0.6, -0.8) gives 6. CM_AdjustPlane uses it to pick one of the job's box corners.
    int bits = 0;
    for (int i = 0; i < 3; i++)
        if (n[i] < 0)
            bits |= 1 << i;
    return bits;
}

// Index of the plane table by |dist|, in steps of the equality tolerance: the bevel lookup only has to look
// at planes in neighbouring steps. Chains keep table order.
constexpr int DIST_INDEX_SIZE = 4096;
static int distIndexHead[DIST_INDEX_SIZE], distIndexTail[DIST_INDEX_SIZE], distIndexNext[MAX_PATCH_PLANES];

// Taking |dist| puts a plane and its negation in the same step, so a single lookup finds both:
// 10.05 and -10.05 both give step 502. Huge distances, and NaN, share the capped key, because a
// conversion to int outside the range of int is undefined.
static int CM_DistKey(float dist) {
    double steps = floor(fabs((double)dist) / DIST_EPSILON);
    return steps < 1e9 ? (int)steps : 1000000000;
}
// Different steps may fall into one bucket. That costs extra tests but does not change the result,
// since CM_PlanesMatch decides.
static int CM_DistBucket(int key) { return (int)((unsigned)key % DIST_INDEX_SIZE); }

// Index of the plane table by direction and position, for the triangle plane finder: a plane within 0.1 of
// all three corners of a triangle that is not too thin has nearly the triangle's normal, and passes near its
// corners. The key is the normal's cell, in steps of NORMAL_CELL per component, and the plane's distance from
// the patch's centre, in steps of CENTRE_CELL. Chains keep table order, so the first match is the first found.
constexpr int NORMAL_INDEX_SIZE = 4096;
constexpr double NORMAL_CELL = 0.125;
constexpr double CENTRE_CELL = 32;
static int normalIndexHead[NORMAL_INDEX_SIZE], normalIndexTail[NORMAL_INDEX_SIZE], normalIndexNext[MAX_PATCH_PLANES];
// It has to be set before the first plane of a patch is added. The normal index files a plane by
// its distance from this point, so moving the point while the table is filled would make lookups
// search the wrong buckets.
static double patchCentre[3];
bool cm_planeIndexOff, cm_patchSharingOff;

// Using floor keeps the cells the same size on both sides of zero: with a step of 0.125, 0.3 is in
// cell 2 and -0.3 in cell -3. The limits are applied before the conversion, which would be
// undefined for values outside int.
static int CM_CellOf(double v, double step) {
    double c = floor(v / step);
    if (!(c > -1e9)) // NaN too: a point beyond any number has a cell of its own
        return -1000000000;
    return c < 1e9 ? (int)c : 1000000000;
}
// Measured from the patch's centre and not from the origin, because a leaning normal shifts the
// distance in proportion to how far away the reference point is. For a patch far from the origin
// the range to search would otherwise become very wide.
static double CM_CentreDist(const float *normal, float dist) {
    return (double)dist - (patchCentre[0] * normal[0] + patchCentre[1] * normal[1] + patchCentre[2] * normal[2]);
}
// The products are unsigned, so they wrap around in a defined way, also for negative cells. Cells
// that collide only lengthen a chain; the plane test sorts them out.
static int CM_NormalBucket(int cx, int cy, int cz, int cd) {
    uint32_t h = (uint32_t)cx * 73856093u ^ (uint32_t)cy * 19349663u ^ (uint32_t)cz * 83492791u ^ (uint32_t)cd * 2654435761u;
    return (int)((h ^ (h >> 13)) % NORMAL_INDEX_SIZE);
}
static int CM_NormalBucketOf(const float *normal, float dist) {
    return CM_NormalBucket(CM_CellOf(normal[0], NORMAL_CELL), CM_CellOf(normal[1], NORMAL_CELL),
                           CM_CellOf(normal[2], NORMAL_CELL), CM_CellOf(CM_CentreDist(normal, dist), CENTRE_CELL));
}

// Appending at the tail keeps a chain in rising order of table index. Both lookups depend on that:
// they stop following a chain as soon as its index reaches the best match found so far.
static void CM_IndexAppend(int *head, int *tail, int *next, int bucket, int index) {
    next[index] = -1;
    if (tail[bucket] == -1)
        head[bucket] = index;
    else
        next[tail[bucket]] = index;
    tail[bucket] = index;
}

// Must run before the first plane of each patch. The next links need no clearing, because
// CM_IndexAppend sets the link of an entry when it adds it.
static void CM_ResetPlaneTable() {
    numPlaneTable = 0;
    for (int i = 0; i < DIST_INDEX_SIZE; i++)
        distIndexHead[i] = distIndexTail[i] = -1;
    for (int i = 0; i < NORMAL_INDEX_SIZE; i++)
        normalIndexHead[i] = normalIndexTail[i] = -1;
}

// Adds without looking for an equal plane; that is the callers' task. The plane goes into both
// indexes, so either lookup can find planes made by the other. The limit check counts on
// Com_RaiseError not coming back, as the write below would otherwise pass the end of the table.
static int CM_AddPlane(const float *normal, float dist) {
    if (numPlaneTable == MAX_PATCH_PLANES)
        Com_RaiseError(ERROR_DROP, "MAX_PATCH_PLANES");
    int index = numPlaneTable++;
    facetPlane_t &p = planeTable[index];
    CM_Copy(normal, p.normal);
    p.dist = dist;
    p.signBits = CM_SignBitsOf(normal);
    CM_IndexAppend(distIndexHead, distIndexTail, distIndexNext, CM_DistBucket(CM_DistKey(dist)), index);
    CM_IndexAppend(normalIndexHead, normalIndexTail, normalIndexNext, CM_NormalBucketOf(normal, dist), index);
    return index;
}

// A vector of length zero is left as it was and reported by false. The length is taken in double,
// so that squaring the floats loses little.
static bool CM_NormalizeDouble(float *v) {
    double length = sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
    if (length == 0)
        return false;
    for (int k = 0; k < 3; k++)
        v[k] = (float)(v[k] / length);
    return true;
}

// The order of the points decides which way the plane faces. The points (0,0,0), (1,0,0), (0,1,0)
// give the normal (0,0,-1); exchanging the last two gives (0,0,1). It fails when the points lie on
// one line or coincide.
static bool CM_PlaneFromTriangle(const float *p1, const float *p2, const float *p3, float *normal, float *dist) {
    float d1[3], d2[3];
    CM_Sub(p3, p1, d1);
    CM_Sub(p2, p1, d2);
    Vec3_Cross(d1, d2, normal);
    if (!CM_NormalizeDouble(normal))
        return false;
    *dist = CM_Dot(p1, normal);
    return true;
}

static bool CM_PointOnPlane(const facetPlane_t &p, const float *point) {
    return fabs(CM_DotD(point, p.normal) - p.dist) <= PLANE_TRI_EPSILON;
}

// The test on the normals keeps the two sides of a sheet apart: a triangle lying in a table plane
// but facing the other way gets a plane of its own.
static bool CM_TriangleOnPlane(const facetPlane_t &p, const float *normal, const float *p1, const float *p2,
                               const float *p3) {
    return CM_Dot(normal, p.normal) >= 0 && CM_PointOnPlane(p, p1) && CM_PointOnPlane(p, p2) &&
           CM_PointOnPlane(p, p3);
}

// How far, per component, the normal of a table plane within 0.1 of the triangle's corners can lie from the
// triangle's normal; below 0 when the triangle is too thin to say. The corners differ by at most 0.2 along
// that plane's normal and the triangle is at least its least altitude wide in every direction within it, so
// the normal leans at most 0.2 / altitude from the true one; the float normal adds its rounding.
static double CM_NormalReach(const float *p1, const float *p2, const float *p3) {
    double a[3], b[3], c[3], cross[3];
    for (int k = 0; k < 3; k++) {
        a[k] = (double)p2[k] - p1[k];
        b[k] = (double)p3[k] - p1[k];
        c[k] = (double)p3[k] - p2[k];
    }
    cross[0] = a[1] * b[2] - a[2] * b[1];
    cross[1] = a[2] * b[0] - a[0] * b[2];
    cross[2] = a[0] * b[1] - a[1] * b[0];
    auto length = [](const double *v) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    double twiceArea = length(cross), la = length(a), lb = length(b), lc = length(c);
    double longest = fmax(la, fmax(lb, lc));
    if (!(twiceArea > 0) || !(longest > 0))
        return -1;
    // The quotient is the altitude on the longest side, the least of the three. Legs of 8 and 8 at
    // a right angle give 64 / 11.31 = 5.66, so the lean is 0.2 / 5.66 = 0.035 and the function
    // returns about 0.04. An altitude below 0.4 makes the lean exceed 0.5, and the caller then
    // scans the whole table.
    double lean = 2 * PLANE_TRI_EPSILON / (twiceArea / longest) + 1e-9;
    if (lean > 0.5)
        return -1;
    // la * lb / twiceArea is one over the sine of the angle at p1, so the allowance for rounding
    // grows as the two sides that make the normal come closer to one direction.
    double rounding = 2e-6 * la * lb / twiceArea + 1e-6;
    return 1.12 * lean + rounding + 1e-6;
}

// Returns the lowest-numbered plane that holds the triangle, adds one if there is none, and gives
// -1 for a triangle without area. A triangle close to an earlier plane takes that plane over, so
// the order in which triangles arrive shapes the table. The index and the plain scan must agree on
// the lowest number, or the facets would depend on the path taken.
static int CM_FindTrianglePlane(const float *p1, const float *p2, const float *p3) {
    float normal[3], dist;
    if (!CM_PlaneFromTriangle(p1, p2, p3, normal, &dist))
        return -1;
    double reach = cm_planeIndexOff ? -1 : CM_NormalReach(p1, p2, p3);
    int lo[4], hi[4];
    long cells = 1;
    if (reach >= 0) {
        // The plane passes within 0.1 of p1: its distance from the centre is p1's, give or take the lean.
        double rel[3], along = 0, spread = 0;
        for (int k = 0; k < 3; k++) {
            rel[k] = (double)p1[k] - patchCentre[k];
            along += rel[k] * normal[k];
            spread += fabs(rel[k]);
        }
        // For a corner at (64,64,0) from the centre and a reach of 0.04, the plane's distance may
        // differ by 128 * 0.04 + 0.1, a little over 5. That is small against a cell of 32, so this
        // range spans one or two cells.
        double slack = spread * reach + PLANE_TRI_EPSILON + 1e-3;
        for (int k = 0; k < 3; k++) {
            lo[k] = CM_CellOf(normal[k] - reach, NORMAL_CELL);
            hi[k] = CM_CellOf(normal[k] + reach, NORMAL_CELL);
        }
        lo[3] = CM_CellOf(along - slack, CENTRE_CELL);
        hi[3] = CM_CellOf(along + slack, CENTRE_CELL);
        // With a reach of 0.04 a component touches at most two cells of 0.125, so an ordinary
        // triangle needs at most 2 * 2 * 2 * 2 = 16 cells. The loop ends once the product has
        // passed 64, as the index is then not used anyway.
        for (int k = 0; k < 4 && cells <= 64; k++)
            cells *= (long)hi[k] - lo[k] + 1;
    }
    // The index pays only when the table has at least four planes for each cell to visit: 16 cells
    // are looked up from 64 planes on, and a smaller table is scanned from its start.
    if (reach < 0 || cells > 64 || cells * 4 > numPlaneTable) {
        for (int i = 0; i < numPlaneTable; i++)
            if (CM_TriangleOnPlane(planeTable[i], normal, p1, p2, p3)) {
                cmPatchWork.planeTests += i + 1;
                return i;
            }
        cmPatchWork.planeTests += numPlaneTable;
        return CM_AddPlane(normal, dist);
    }
    // A match in one cell does not end the search, since another cell may hold a plane with a
    // lower number. It only shortens the remaining chains, which are followed no further than the
    // best index so far.
    int best = -1;
    for (int cx = lo[0]; cx <= hi[0]; cx++)
        for (int cy = lo[1]; cy <= hi[1]; cy++)
            for (int cz = lo[2]; cz <= hi[2]; cz++)
                for (int cd = lo[3]; cd <= hi[3]; cd++)
                    for (int p = normalIndexHead[CM_NormalBucket(cx, cy, cz, cd)]; p != -1 && (best == -1 || p < best);
                         p = normalIndexNext[p]) {
                        cmPatchWork.planeTests++;
                        if (CM_TriangleOnPlane(planeTable[p], normal, p1, p2, p3))
                            best = p;
                    }
    return best != -1 ? best : CM_AddPlane(normal, dist);
}

// 0 not equal, 1 equal, 2 equal to the negated plane. The distances are compared first: they rule out
// nearly every table plane at once.
static int CM_PlanesMatch(const facetPlane_t &p, const float *normal, float dist) {
    // A plane with normal (0,0,1) and distance 5 matches (0,0,-1) with -5 as flipped, result 2.
    // Near distance 0 both comparisons can hold, and the normals then decide between them.
    bool sameDist = fabs((double)p.dist - dist) < DIST_EPSILON;
    bool flippedDist = fabs((double)-p.dist - dist) < DIST_EPSILON;
    if (!sameDist && !flippedDist)
        return 0;
    bool same = sameDist, flipped = flippedDist;
    for (int k = 0; k < 3; k++) {
        if (fabs((double)p.normal[k] - normal[k]) >= NORMAL_EPSILON)
            same = false;
        if (fabs((double)-p.normal[k] - normal[k]) >= NORMAL_EPSILON)
            flipped = false;
    }
    if (same)
        return 1;
    if (flipped)
        return 2;
    return 0;
}

// The first equal table plane, found through the distance index: an equal plane's |dist| lies within the
// tolerance, so within a step or two of this one's (two, for rounding at the step edges).
static int CM_FindBevelPlane(const float *normal, float dist, int *flipped) {
    // A match of either facing will do, because flipped tells the caller which one it got. The
    // bevel code stores it as borderInward: the normals it asks for point away from the facet, so
    // a negated table plane points into it. A newly added plane has the facing asked for.
    int best = -1, bestMatch = 0;
    int key = CM_DistKey(dist);
    int buckets[5], numBuckets = 0;
    // Steps below 0 do not exist, as the key comes from |dist|. For key 1 the steps searched are 0
    // to 3.
    for (int k = key - 2; k <= key + 2; k++) {
        if (k < 0)
            continue;
        int b = CM_DistBucket(k);
        bool seen = false;
        for (int i = 0; i < numBuckets; i++)
            seen |= buckets[i] == b;
        if (!seen)
            buckets[numBuckets++] = b;
    }
    for (int i = 0; i < numBuckets; i++) {
        for (int p = distIndexHead[buckets[i]]; p != -1 && (best == -1 || p < best); p = distIndexNext[p]) {
            cmPatchWork.planeTests++;
            int m = CM_PlanesMatch(planeTable[p], normal, dist);
            if (m) {
                best = p;
                bestMatch = m;
            }
        }
    }
    if (best != -1) {
        *flipped = bestMatch == 2;
        return best;
    }
    *flipped = 0;
    return CM_AddPlane(normal, dist);
}

// -- borders and facets ----------------------------------------------------------------------------
enum edgeKind_t : int { EDGE_TOP, EDGE_RIGHT, EDGE_BOTTOM, EDGE_LEFT, EDGE_DIAG0, EDGE_DIAG1 };

// Makes a border that stands upright on the cell along one of its edges, for sides where no
// neighbouring plane can serve. It takes the normal of the triangle that owns the edge, or of the
// other triangle when that one has no plane. The result is -1 if both lack one or if the edge has
// no length.
static int CM_EdgePlane(const patchGrid_t *g, int i, int j, int kind) {
    int first = (kind == EDGE_TOP || kind == EDGE_RIGHT || kind == EDGE_DIAG0) ? 0 : 1;
    int planeNum = cellPlanes[i][j][first];
    if (planeNum == -1)
        planeNum = cellPlanes[i][j][first ^ 1];
    if (planeNum == -1) {
        Com_Print("WARNING: CM_GridPlane unresolvable\n");
        return -1;
    }
    const float *P1, *P2;
    bool reversed = false;
    // Together with reversed, the cases run around the cell in one direction: top, right, bottom,
    // left. The diagonals close the triangles in the same sense, so the planes face away from the
    // cell. For a cell from (0,0,0) to (64,64,0), with i along x and j along y, the top edge gives
    // (0,-1,0) and the right edge (1,0,0).
    switch (kind) {
    case EDGE_TOP:
        P1 = g->points[i][j], P2 = g->points[i + 1][j];
        break;
    case EDGE_RIGHT:
        P1 = g->points[i + 1][j], P2 = g->points[i + 1][j + 1];
        break;
    case EDGE_BOTTOM:
        P1 = g->points[i][j + 1], P2 = g->points[i + 1][j + 1], reversed = true;
        break;
    case EDGE_LEFT:
        P1 = g->points[i][j], P2 = g->points[i][j + 1], reversed = true;
        break;
    case EDGE_DIAG0:
        P1 = g->points[i + 1][j + 1], P2 = g->points[i][j];
        break;
    default:
        P1 = g->points[i][j], P2 = g->points[i + 1][j + 1];
        break;
    }
    float up[3];
    for (int k = 0; k < 3; k++)
        up[k] = P1[k] + EDGE_PLANE_HEIGHT * planeTable[planeNum].normal[k];
    return reversed ? CM_FindTrianglePlane(P2, P1, up) : CM_FindTrianglePlane(P1, P2, up);
}

// Finds out on which side of each border the facet lies, by testing the facet's own corners.
// Corners within 0.1 of the plane count for neither side. Distances 0, 0, -64, -64 mean the facet
// is behind the plane, so borderInward is 0; with 64 in place of -64 it is 1.
static void CM_SetBorderInward(patchFacet_t *f, const patchGrid_t *g, int i, int j, const float *const *points,
                               int numPoints) {
    for (int k = 0; k < f->numBorders; k++) {
        int front = 0, back = 0;
        if (f->borderPlanes[k] != -1) {
            const facetPlane_t &p = planeTable[f->borderPlanes[k]];
            for (int l = 0; l < numPoints; l++) {
                double d = CM_DotD(points[l], p.normal) - p.dist;
                if (d > SIDE_EPSILON)
                    front++;
                if (d < -SIDE_EPSILON)
                    back++;
            }
        }
        if (front && !back) {
            f->borderInward[k] = 1;
        } else if (back && !front) {
            f->borderInward[k] = 0;
        } else if (!front && !back) {
            // A border that is already -1 ends up here too, having counted no corners. The mark
            // makes CM_FacetIsSound drop the whole facet.
            f->borderPlanes[k] = -1; // a flat border
        } else {
            Com_DevPrint("WARNING: CM_SetBorderInward: mixed plane sides\n");
            f->borderInward[k] = 0;
            if (!mixedBlockStored) {
                mixedBlockStored = true;
                CM_Copy(g->points[i][j], mixedBlock[0]);
                CM_Copy(g->points[i + 1][j], mixedBlock[1]);
                CM_Copy(g->points[i + 1][j + 1], mixedBlock[2]);
                CM_Copy(g->points[i][j + 1], mixedBlock[3]);
            }
        }
    }
}

// Gives the border plane turned so that the facet is on its front side, the side that
// ChopWindingByPlane keeps. A plane that faces away from the facet is therefore negated.
// CM_BorderPlane turns planes the opposite way, for the traces. The border must not be -1.
static void CM_PlaneFacingOut(const patchFacet_t *f, int k, float *normal, float *dist) {
    const facetPlane_t &p = planeTable[f->borderPlanes[k]];
    CM_Copy(p.normal, normal);
    *dist = p.dist;
    if (!f->borderInward[k]) {
        for (int c = 0; c < 3; c++)
            normal[c] = -normal[c];
        *dist = -*dist;
    }
}

// Starts with a very large polygon on the surface plane and cuts it by each border. The facet is
// dropped if nothing remains, or if what remains is larger than FACET_LIMIT or lies beyond it,
// which is what happens when the borders do not close around an area.
static bool CM_FacetIsSound(const patchFacet_t *f) {
    if (f->surfacePlane == -1)
        return false;
    const facetPlane_t &s = planeTable[f->surfacePlane];
    windingHolder_t w(BaseWindingForPlane(s.normal, s.dist));
    for (int k = 0; k < f->numBorders && w.w; k++) {
        if (f->borderPlanes[k] == -1)
            return false;
        float n[3], d;
        CM_PlaneFacingOut(f, k, n, &d);
        ChopWindingByPlane(&w.w, n, d, CHOP_EPSILON);
    }
    if (!w.w)
        return false;
    float3_t mins, maxs;
    BoundsOfWinding(w.w, mins, maxs);
    for (int k = 0; k < 3; k++) {
        if (maxs[k] - mins[k] > FACET_LIMIT || mins[k] >= FACET_LIMIT || maxs[k] <= -FACET_LIMIT)
            return false;
    }
    return true;
}

// -- bevels ----------------------------------------------------------------------------------
static bool CM_PlaneUsedByFacet(const patchFacet_t *f, const float *normal, float dist) {
    // Either result of CM_PlanesMatch counts, so a plane facing the other way is also taken as
    // present and no bevel is added for it.
    if (CM_PlanesMatch(planeTable[f->surfacePlane], normal, dist))
        return true;
    for (int k = 0; k < f->numBorders; k++)
        if (f->borderPlanes[k] != -1 && CM_PlanesMatch(planeTable[f->borderPlanes[k]], normal, dist))
            return true;
    return false;
}

// A sweep pushes the facet's planes outward by the size of the box, and at sharp corners the
// pushed planes alone would enclose more than the box can touch. The extra planes cut those
// corners off. It runs after CM_FacetIsSound, so the borders are valid, and it rebuilds the same
// polygon to measure the facet.
static void CM_AddFacetBevels(patchFacet_t *f) {
    const facetPlane_t &s = planeTable[f->surfacePlane];
    windingHolder_t held(BaseWindingForPlane(s.normal, s.dist));
    for (int k = 0; k < f->numBorders && held.w; k++) {
        // The polygon lies in this very plane, so the plane could not trim it.
        if (f->borderPlanes[k] == f->surfacePlane)
            continue;
        float n[3], d;
        CM_PlaneFacingOut(f, k, n, &d);
        ChopWindingByPlane(&held.w, n, d, CHOP_EPSILON);
    }
    if (!held.w)
        return;
    const polyWinding_t *w = held.w;
    float3_t mins, maxs;
    BoundsOfWinding(w, mins, maxs);

    // axial bevels
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = -1; dir <= 1; dir += 2) {
            float normal[3] = {0, 0, 0};
            normal[axis] = (float)dir;
            // For direction -1 the normal is negative and the distance changes sign with it: a
            // facet whose lowest x is -8 gets the plane (-1,0,0) with distance 8.
            float dist = dir == 1 ? maxs[axis] : -mins[axis];
            if (CM_PlaneUsedByFacet(f, normal, dist))
                continue;
            if (f->numBorders == MAX_FACET_BORDERS) {
                Com_Print("ERROR: too many bevels\n");
                continue;
            }
            int flipped;
            f->borderPlanes[f->numBorders] = CM_FindBevelPlane(normal, dist, &flipped);
            f->borderInward[f->numBorders] = flipped;
            f->numBorders++;
        }
    }

    // edge bevels
    for (int j = 0; j < w->numPoints; j++) {
        int next = (j + 1) % w->numPoints;
        float v[3];
        CM_Sub(w->points[j], w->points[next], v);
        double length = sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
        if (length < BEVEL_MIN_LENGTH)
            continue;
        for (int k = 0; k < 3; k++)
            v[k] = (float)(v[k] / length);
        // A direction within 0.0001 of an axis is made exactly axial, so that the exact
        // comparisons below recognize it.
        for (int k = 0; k < 3; k++) {
            if (fabs((double)v[k] - 1) < NORMAL_EPSILON || fabs((double)v[k] + 1) < NORMAL_EPSILON) {
                float sign = v[k] > 0 ? 1.0f : -1.0f;
                CM_Clear(v);
                v[k] = sign;
                break;
            }
        }
        if (v[0] == 1 || v[0] == -1 || v[1] == 1 || v[1] == -1 || v[2] == 1 || v[2] == -1)
            continue; // axial edge: the axial bevels cover it
        // The cross product of the edge and an axis is the normal of a plane that holds the edge
        // and runs along the axis. The edge (0.8, 0.6, 0) with the z axis gives (0.6, -0.8, 0).
        // Both directions of the axis are tried, since only one of the two facings may have the
        // facet behind it.
        for (int axis = 0; axis < 3; axis++) {
            for (int dir = -1; dir <= 1; dir += 2) {
                float a[3] = {0, 0, 0}, normal[3];
                a[axis] = (float)dir;
                Vec3_Cross(v, a, normal);
                double nl = sqrt((double)normal[0] * normal[0] + (double)normal[1] * normal[1] +
                                 (double)normal[2] * normal[2]);
                // The length is the sine of the angle between edge and axis, so axes within 30
                // degrees of the edge are left out.
                if (nl < BEVEL_MIN_LENGTH)
                    continue;
                for (int k = 0; k < 3; k++)
                    normal[k] = (float)(normal[k] / nl);
                float dist = CM_Dot(w->points[j], normal);
                int l = 0;
                for (; l < w->numPoints; l++)
                    if (CM_Dot(w->points[l], normal) - dist > 0.1f)
                        break;
                if (l < w->numPoints)
                    continue; // the plane would cut the facet
                if (CM_PlaneUsedByFacet(f, normal, dist))
                    continue;
                if (f->numBorders == MAX_FACET_BORDERS) {
                    Com_Print("ERROR: too many bevels\n");
                    continue;
                }
                int flipped;
                int index = CM_FindBevelPlane(normal, dist, &flipped);
                for (int k = 0; k < f->numBorders; k++)
                    if (f->borderPlanes[k] == index)
                        Com_Print("WARNING: bevel plane already used\n");
                // The slot is filled first and counted only at the end, so a bevel that turns out
                // invalid is overwritten by the next plane. CM_PlaneFacingOut needs the slot
                // filled in order to turn the new plane.
                f->borderPlanes[f->numBorders] = index;
                f->borderInward[f->numBorders] = flipped;
                windingHolder_t copy(DuplicateWinding(w));
                float n[3], d;
                CM_PlaneFacingOut(f, f->numBorders, n, &d);
                ChopWindingByPlane(&copy.w, n, d, CHOP_EPSILON);
                if (!copy.w) {
                    Com_DevPrint("WARNING: CM_AddFacetBevels... invalid bevel\n");
                    continue;
                }
                f->numBorders++;
            }
        }
    }

    if (f->numBorders == MAX_FACET_BORDERS) {
        Com_Print("ERROR: too many bevels\n");
        return;
    }
    // the back face
    f->borderPlanes[f->numBorders] = f->surfacePlane;
    // The surface plane, seen from behind, closes the facet to a body with a front and a back. It
    // has to come last: CM_TraceFacet compares the border it hit with numBorders - 1 to ignore
    // sweeps that enter from the back.
    f->borderInward[f->numBorders] = 1;
    f->numBorders++;
}

// -- generation -------------------------------------------------------------------------------------
static int CM_NeighbourBorder(const patchGrid_t *g, int i, int j, edgeKind_t kind) {
    // Looks up the plane of the triangle across the given side. The cell above touches with its
    // bottom side, which its triangle 1 owns, and the cell to the left with its right side, owned
    // by triangle 0. At the rim a wrapped grid goes on at the opposite end, where size - 2 is the
    // last cell; otherwise the result is -1.
    switch (kind) {
    case EDGE_TOP:
        if (j > 0)
            return cellPlanes[i][j - 1][1];
        return g->wrapHeight ? cellPlanes[i][g->height - 2][1] : -1;
    case EDGE_BOTTOM:
        if (j < g->height - 2)
            return cellPlanes[i][j + 1][0];
        return g->wrapHeight ? cellPlanes[i][0][0] : -1;
    case EDGE_LEFT:
        if (i > 0)
            return cellPlanes[i - 1][j][0];
        return g->wrapWidth ? cellPlanes[g->width - 2][j][0] : -1;
    default: // right
        if (i < g->width - 2)
            return cellPlanes[i + 1][j][1];
        return g->wrapWidth ? cellPlanes[0][j][1] : -1;
    }
}

// Hands out the next free slot without claiming it; the count rises only in CM_FinishFacet. One
// facet must therefore be finished before the next one is started, or both would share the slot.
static patchFacet_t *CM_StartFacet() {
    if (numFacetTable == MAX_FACETS)
        Com_RaiseError(ERROR_DROP, "MAX_FACETS");
    patchFacet_t *f = &facetTable[numFacetTable];
    memset(f, 0, sizeof(*f));
    return f;
}

static void CM_FinishFacet(patchFacet_t *f) {
    if (!CM_FacetIsSound(f))
        return; // the slot is reused
    CM_AddFacetBevels(f);
    numFacetTable++;
}

static void CM_FacetsOfCell(const patchGrid_t *g, int i, int j) {
    int g0 = cellPlanes[i][j][0], g1 = cellPlanes[i][j][1];
    // A cell without a plane makes no facet, and its borders could only warn, once for each side of each
    // such cell of a degenerate patch.
    if (g0 == -1 && g1 == -1)
        return;
    int borders[4];
    const edgeKind_t kinds[4] = {EDGE_TOP, EDGE_BOTTOM, EDGE_LEFT, EDGE_RIGHT};
    const int sharedWith[4] = {g0, g1, g1, g0};
    // A neighbour's plane can bound the facet only where the surface bends. If there is no
    // neighbour, or it lies in the same plane as the triangle on that side, an upright plane along
    // the edge takes its place.
    for (int b = 0; b < 4; b++) {
        borders[b] = CM_NeighbourBorder(g, i, j, kinds[b]);
        if (borders[b] == -1 || borders[b] == sharedWith[b])
            borders[b] = CM_EdgePlane(g, i, j, kinds[b]);
    }
    int top = borders[0], bottom = borders[1], left = borders[2], right = borders[3];
    const float *corner[4] = {g->points[i][j], g->points[i + 1][j], g->points[i + 1][j + 1], g->points[i][j + 1]};

    // Both triangles lie in one plane, so the cell becomes a single facet with four borders.
    // Neither number can be -1 here, as a cell without planes has already been left.
    if (g0 == g1) {
        patchFacet_t *f = CM_StartFacet();
        f->surfacePlane = g0;
        f->numBorders = 4;
        f->borderPlanes[0] = top;
        f->borderPlanes[1] = right;
        f->borderPlanes[2] = bottom;
        f->borderPlanes[3] = left;
        CM_SetBorderInward(f, g, i, j, corner, 4);
        CM_FinishFacet(f);
        return;
    }
    patchFacet_t *f = CM_StartFacet();
    // One of the two planes may be -1 when only one triangle has an area. The facet on that plane
    // is then dropped by CM_FacetIsSound, and the other one is still built.
    f->surfacePlane = g0;
    f->numBorders = 3;
    f->borderPlanes[0] = top;
    f->borderPlanes[1] = right;
    // On the diagonal the triangles bound each other. If the other triangle has no plane, its
    // bottom side stands in for the diagonal, and a plane through the diagonal itself is made only
    // when that is missing too.
    f->borderPlanes[2] = g1 != -1 ? g1 : bottom != -1 ? bottom : CM_EdgePlane(g, i, j, EDGE_DIAG0);
    const float *tri0[3] = {corner[0], corner[1], corner[2]};
    CM_SetBorderInward(f, g, i, j, tri0, 3);
    CM_FinishFacet(f);

    f = CM_StartFacet();
    f->surfacePlane = g1;
    f->numBorders = 3;
    f->borderPlanes[0] = bottom;
    f->borderPlanes[1] = left;
    f->borderPlanes[2] = g0 != -1 ? g0 : top != -1 ? top : CM_EdgePlane(g, i, j, EDGE_DIAG1);
    const float *tri1[3] = {corner[2], corner[3], corner[0]};
    CM_SetBorderInward(f, g, i, j, tri1, 3);
    CM_FinishFacet(f);
}

// Called once before each cell, so the count may pass the limit by the work of one cell before the
// load is stopped.
static void CM_CheckPlaneTests() {
    if (cmPatchWork.planeTests > MAX_MAP_PATCH_PLANE_TESTS)
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: the map's patches need more than %lld plane tests",
                       (long long)MAX_MAP_PATCH_PLANE_TESTS);
}

// The facet's planes facing out exactly along an axis bound what a box sweep must reach: a sweep wholly
// in front of one of them, by more than the surface gap, misses the facet (CM_ClipFacetPlane).
static void CM_SetFacetReach(const patchCollision_t *pc, const patchFacet_t *f, facetReach_t *r) {
    for (int a = 0; a < 3; a++) {
        r->mins[a] = -FLT_MAX;
        r->maxs[a] = FLT_MAX;
    }
    // Index -1 stands for the surface plane, which has no inward flag.
    for (int k = -1; k < f->numBorders; k++) {
        const facetPlane_t &p = pc->planes[k < 0 ? f->surfacePlane : f->borderPlanes[k]];
        float sign = k >= 0 && f->borderInward[k] ? -1.0f : 1.0f;
        for (int a = 0; a < 3; a++) {
            int b = (a + 1) % 3, c = (a + 2) % 3;
            if (p.normal[b] != 0 || p.normal[c] != 0 || (p.normal[a] != 1 && p.normal[a] != -1))
                continue;
            float dist = sign * p.dist;
            // The sign turns the plane to face away from the facet. The plane (-1,0,0) with
            // distance 8 sets the lower x limit to -8, and so does (1,0,0) with distance -8 when
            // it is marked inward. Axes without such a plane keep the limits of plus and minus
            // FLT_MAX and rule nothing out.
            if (sign * p.normal[a] > 0) {
                if (dist < r->maxs[a])
                    r->maxs[a] = dist;
            } else if (-dist > r->mins[a]) {
                r->mins[a] = -dist;
            }
        }
    }
}

// Turns a control grid, stored row by row, into collision data on the hunk. The work is done in
// static tables, so patches must be generated one after another.
patchCollision_t *CM_GeneratePatchFacets(int width, int height, const float3_t *points) {
    if (width <= 2 || height <= 2 || !points)
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                       (const void *)points);
    // Neighbouring curve spans share their end column, so one span needs 3 columns, two need 5,
    // and the count is odd. CM_SubdivideGridColumns relies on this pattern.
    if (!(width & 1) || !(height & 1))
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE)
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

    patchGrid_t *g = &cmLastGrid;
    g->width = width;
    g->height = height;
    g->wrapWidth = g->wrapHeight = 0;
    for (int i = 0; i < width; i++)
        for (int j = 0; j < height; j++)
            CM_Copy(points[j * width + i], g->points[i][j]);

    // the columns, then (after the one transpose) the rows of the control grid
    for (int pass = 0; pass < 2; pass++) {
        if (pass)
            CM_TransposeGrid(g);
        CM_SetGridWrapWidth(g);
        CM_SubdivideGridColumns(g);
        CM_RemoveDuplicateColumns(g);
    }

    patchCollision_t *pc = (patchCollision_t *)Hunk_Alloc(sizeof(patchCollision_t), HUNK_PREF_HIGH);
    pc->traceStamp = 0;
    for (int k = 0; k < 3; k++) {
        pc->bounds[0][k] = pc->bounds[1][k] = g->points[0][0][k];
    }
    for (int i = 0; i < g->width; i++)
        for (int j = 0; j < g->height; j++)
            for (int k = 0; k < 3; k++) {
                if (g->points[i][j][k] < pc->bounds[0][k])
                    pc->bounds[0][k] = g->points[i][j][k];
                if (g->points[i][j][k] > pc->bounds[1][k])
                    pc->bounds[1][k] = g->points[i][j][k];
            }

    // Counted after refinement, since that sets the work to come. A nearly flat 3 by 3 control
    // grid loses its control columns and rows and counts as one cell.
    cmPatchWork.cells += (int64_t)(g->width - 1) * (g->height - 1);
    if (cmPatchWork.cells > MAX_MAP_PATCH_CELLS)
        Com_RaiseError(ERROR_DROP, "CM_GeneratePatchFacets: the map's patches refine to more than %lld cells",
                       (long long)MAX_MAP_PATCH_CELLS);
    for (int k = 0; k < 3; k++)
        patchCentre[k] = 0.5 * ((double)pc->bounds[0][k] + pc->bounds[1][k]);
    CM_ResetPlaneTable();
    numFacetTable = 0;
    // The planes of all cells must be known before the first facet is built, because
    // CM_NeighbourBorder reads cells on all four sides, and at a wrapped rim those at the far end.
    for (int i = 0; i < g->width - 1; i++)
        for (int j = 0; j < g->height - 1; j++) {
            CM_CheckPlaneTests();
            const float *p = g->points[i][j], *pr = g->points[i + 1][j], *prd = g->points[i + 1][j + 1],
                        *pd = g->points[i][j + 1];
            cellPlanes[i][j][0] = CM_FindTrianglePlane(p, pr, prd);
            cellPlanes[i][j][1] = CM_FindTrianglePlane(prd, pd, p);
        }
    for (int i = 0; i < g->width - 1; i++)
        for (int j = 0; j < g->height - 1; j++) {
            CM_CheckPlaneTests();
            CM_FacetsOfCell(g, i, j);
        }

    pc->numFacets = numFacetTable;
    // One entry more than needed keeps the request above zero for a patch that produced no facets.
    pc->facets = (patchFacet_t *)Hunk_Alloc((numFacetTable + 1) * (int)sizeof(patchFacet_t), HUNK_PREF_HIGH);
    memcpy(pc->facets, facetTable, (size_t)numFacetTable * sizeof(patchFacet_t));
    pc->numPlanes = numPlaneTable;
    pc->planes = (facetPlane_t *)Hunk_Alloc((numPlaneTable + 1) * (int)sizeof(facetPlane_t), HUNK_PREF_HIGH);
    memcpy(pc->planes, planeTable, (size_t)numPlaneTable * sizeof(facetPlane_t));
    pc->reach = (facetReach_t *)Hunk_Alloc((numFacetTable + 1) * (int)sizeof(facetReach_t), HUNK_PREF_HIGH);
    // The limits start inside out, so the first facet replaces them. With no facets they stay that
    // way.
    for (int a = 0; a < 3; a++) {
        pc->reachAll.mins[a] = FLT_MAX;
        pc->reachAll.maxs[a] = -FLT_MAX;
    }
    for (int i = 0; i < numFacetTable; i++) {
        CM_SetFacetReach(pc, &pc->facets[i], &pc->reach[i]);
        for (int a = 0; a < 3; a++) {
            pc->reachAll.mins[a] = std::min(pc->reachAll.mins[a], pc->reach[i].mins[a]);
            pc->reachAll.maxs[a] = std::max(pc->reachAll.maxs[a], pc->reach[i].maxs[a]);
        }
    }
    pc->facetTree = nullptr;
    // The items are entered in facet order, and the tree hands those same numbers back to the
    // trace functions, which use them as indexes into facets and reach.
    if (numFacetTable >= FACET_TREE_MIN) {
        static boxTreeItem_t items[MAX_FACETS];
        for (int i = 0; i < numFacetTable; i++) {
            CM_Copy(pc->reach[i].mins, items[i].mins);
            CM_Copy(pc->reach[i].maxs, items[i].maxs);
            items[i].contents = -1;
            items[i].axial = 1;
        }
        pc->facetTree = CM_BuildBoxTree(items, numFacetTable, nullptr, numFacetTable);
    }
    // One unit of margin on each side, so that CM_TraceFacets does not discard a sweep that only
    // just comes near the patch.
    for (int k = 0; k < 3; k++) {
        pc->bounds[0][k] -= 1;
        pc->bounds[1][k] += 1;
    }
    return pc;
}

// -- sweeps and position tests -----------------------------------------------------------------------------
// Whether the box sweep lies wholly beyond a facet's reach (or a tree node's over several) on some axis,
// with a slack for the rounding of the sweep bounds and of the clip distances.
static bool CM_SweepBeyondReach(const traceJob_t *job, const float *mins, const float *maxs) {
    // Being apart on a single axis is enough. The comparison is made in double, where a limit of
    // FLT_MAX plus the slack stays finite.
    for (int a = 0; a < 3; a++) {
        double lo = job->sweepMins[a], hi = job->sweepMaxs[a];
        double slack = TRACE_SURFACE_GAP + 0.5 + 1e-6 * (fabs(lo) + fabs(hi));
        if (lo > (double)maxs[a] + slack || hi < (double)mins[a] - slack)
            return true;
    }
    return false;
}

static void CM_NoteDebugHit(const patchCollision_t *pc, const patchFacet_t *f) {
    if (CM_DebugCvar(&r_debugSurfaceUpdate)->integer) {
        cmDebugPatch = pc;
        cmDebugFacet = f;
    }
}

// The plane as the job's shape meets it, and the points the shape presents to it.
struct facetClip_t {
    float normal[3];
    float dist;
    float start[3], end[3];
};

static void CM_AdjustPlane(const traceJob_t *job, const float *normal, float dist, int storedSignBits,
                           bool isSurface, facetClip_t *c) {
    CM_Copy(normal, c->normal);
    c->dist = dist;
    CM_Copy(job->start, c->start);
    CM_Copy(job->end, c->end);
    // For a capsule the plane moves out by the radius, and the path of one end's sphere centre is
    // tested as a point. It is the end lying further against the normal, which reaches the plane
    // first.
    if (job->capsule.enabled) {
        c->dist += job->capsule.radius;
        const float *off = job->capsule.centerOffset;
        if (CM_Dot(c->normal, off) > 0) {
            CM_Sub(job->start, off, c->start);
            CM_Sub(job->end, off, c->end);
        } else {
            CM_Add(job->start, off, c->start);
            CM_Add(job->end, off, c->end);
        }
    } else if (isSurface) {
        // The box is reduced to its centre by moving the plane out: a floor at distance 0 and a
        // corner at z = -24 put the plane at 24.
        c->dist -= CM_Dot(job->corners[storedSignBits], c->normal);
    } else {
        // The sign bits belong to the plane as stored, while the normal may have been negated for
        // an inward border. Taking the absolute value moves the plane outward in both cases.
        c->dist += fabsf(CM_Dot(job->corners[storedSignBits], c->normal));
    }
}

// Returns false on a miss; *hit when this plane raised the entry fraction.
static bool CM_ClipFacetPlane(const facetClip_t &c, float *enter, float *leave, bool *hit) {
    *hit = false;
    // d1 and d2 are the distances of the start and the end from the moved plane, positive in front
    // of it. A path that starts in front and either ends at least the gap away or does not come
    // closer misses the facet. A path wholly behind the plane is not limited by it.
    float d1 = CM_Dot(c.start, c.normal) - c.dist;
    float d2 = CM_Dot(c.end, c.normal) - c.dist;
    if (d1 > 0 && (d2 >= TRACE_SURFACE_GAP_F || d2 >= d1))
        return false;
    if (d1 <= 0 && d2 <= 0)
        return true;
    // Entering from d1 = 8 to d2 = -8 gives (8 - gap) / 16, a little under 0.5, so the shape stops
    // just short of the plane. Leaving from -8 to 8 also gives a little under 0.5. Equal distances
    // have returned above, so the divisor is not 0.
    if (d1 > d2) {
        double f = ((double)d1 - TRACE_SURFACE_GAP) / ((double)d1 - d2);
        if (f < 0)
            f = 0;
        if (f > *enter) {
            *enter = (float)f;
            *hit = true;
        }
    } else {
        double f = ((double)d1 + TRACE_SURFACE_GAP) / ((double)d1 - d2);
        if (f > 1)
            f = 1;
        if (f < *leave)
            *leave = (float)f;
    }
    return true;
}

// Gives the border plane turned so that the facet is behind it, the opposite of CM_PlaneFacingOut.
// It reads the finished patch and not the table used during generation.
static void CM_BorderPlane(const patchCollision_t *pc, const patchFacet_t *f, int k, float *normal, float *dist) {
    const facetPlane_t &p = pc->planes[f->borderPlanes[k]];
    CM_Copy(p.normal, normal);
    *dist = p.dist;
    if (f->borderInward[k]) {
        for (int c = 0; c < 3; c++)
            normal[c] = -normal[c];
        *dist = -*dist;
    }
}

// Where a point trace meets a patch plane, worked out once per plane per trace, for the planes of the facets
// the trace reaches.
struct pointPlane_t {
    uint32_t stamp;
    bool front;
    // Starts exactly on the plane and moves to its front. Its crossing, 0, counts as never, so without this
    // a facet behind the plane would take the whole segment for inside it and be hit far outside its edge.
    bool leavesAtStart;
    float crossing;
};

// One array serves all patches, indexed by plane number. An entry counts only if it carries the
// current stamp, and CM_TracePointThroughFacets takes a new stamp for each patch it is called for,
// so values of another patch are not picked up.
static pointPlane_t pointPlanes[MAX_PATCH_PLANES];

static const pointPlane_t &CM_PointPlane(const traceJob_t *job, const patchCollision_t *pc, int k, uint32_t stamp) {
    pointPlane_t &pp = pointPlanes[k];
    if (pp.stamp == stamp)
        return pp;
    const facetPlane_t &p = pc->planes[k];
    float d1 = CM_Dot(job->start, p.normal) - p.dist;
    float d2 = CM_Dot(job->end, p.normal) - p.dist;
    pp.stamp = stamp;
    pp.front = d1 > 0;
    pp.leavesAtStart = d1 == 0 && d2 > 0;
    // Distances 8 and -8 give 0.5. Distances 8 and 4 give 2, a crossing past the end of the
    // segment, which is kept as it is because the callers compare fractions. A crossing at or
    // before the start counts as none.
    if (d1 == d2) {
        pp.crossing = NEVER_CROSSED;
    } else {
        pp.crossing = d1 / (d1 - d2);
        if (pp.crossing <= 0)
            pp.crossing = NEVER_CROSSED;
    }
    return pp;
}

// A facet the point trace passes crosses its surface plane at a fraction t no later than the trace's own,
// at a point inside all its borders, its axial ones too: a trace that does not reach the facet's reach
// below the fraction does not pass it.
static void CM_TracePointThroughFacet(traceJob_t *job, const patchCollision_t *pc, int i, uint32_t stamp,
                                      bool shortcuts) {
    const facetReach_t &reach = pc->reach[i];
    if (shortcuts && !CM_SegmentReaches(job, reach.mins, reach.maxs, 0))
        return;
    const patchFacet_t *f = &pc->facets[i];
    const pointPlane_t &surface = CM_PointPlane(job, pc, f->surfacePlane, stamp);
    // Facets stop points from their front only: a start on or behind the surface plane passes.
    if (!surface.front)
        return;
    float t = surface.crossing;
    if (t < 0 || t > job->result.fraction)
        return;
    for (int k = 0; k < f->numBorders; k++) {
        const pointPlane_t &b = CM_PointPlane(job, pc, f->borderPlanes[k], stamp);
        // This holds when the start is outside the border; the point must then have come inside by
        // the fraction t. In the other case the start is inside, and the point must not have left
        // before t. With t = 0.5, a border entered at 0.25 is fine and one entered at 0.75 means a
        // miss. The back face is the surface plane itself, crossed exactly at t, and passes.
        if (b.front != (f->borderInward[k] != 0)) {
            if (b.crossing > t)
                return;
        } else if (b.crossing < t || b.leavesAtStart) {
            return;
        }
    }
    CM_NoteDebugHit(pc, f);
    const facetPlane_t &s = pc->planes[f->surfacePlane];
    float d1 = CM_Dot(job->start, s.normal) - s.dist;
    float d2 = CM_Dot(job->end, s.normal) - s.dist;
    // The crossing t was exact and served to choose the facet. The reported fraction is pulled
    // back by the surface gap, and a start already within the gap gives 0.
    double frac = ((double)d1 - TRACE_SURFACE_GAP) / ((double)d1 - d2);
    job->result.fraction = frac < 0 ? 0 : (float)frac;
    CM_Copy(s.normal, job->result.hitPlane.normal);
    job->result.hitPlane.dist = s.dist;
}

static void CM_TracePointThroughFacets(traceJob_t *job, const patchCollision_t *pc) {
    if (!cm_playerCurveClip || !cm_playerCurveClip->integer)
        return;
    static uint32_t stamp;
    // Stamp 0 marks entries not yet filled, so it is skipped when the counter wraps round. Without
    // the clearing, entries left from long ago could match a reused stamp.
    if (++stamp == 0) { // the planes' stamps start over
        for (pointPlane_t &pp : pointPlanes)
            pp.stamp = 0;
        stamp = 1;
    }
    bool shortcuts = !cm_sweepShortcutsOff;
    if (pc->facetTree && shortcuts) {
        static uint64_t bits[MAX_FACETS / 64];
        CM_WalkBoxTree(
            pc->facetTree, bits, [&](const boxTreeNode_t &n) { return !CM_SegmentReaches(job, n.mins, n.maxs, 1); },
            [&](int i) {
                CM_TracePointThroughFacet(job, pc, i, stamp, shortcuts);
                return true;
            });
        return;
    }
    for (int i = 0; i < pc->numFacets; i++)
        CM_TracePointThroughFacet(job, pc, i, stamp, shortcuts);
}

// One facet of a box or capsule sweep. A sweep beyond the facet's reach, or a box sweep whose segment does
// not reach it (grown by the box) below the fraction, cannot hit it.
static void CM_TraceFacet(traceJob_t *job, const patchCollision_t *pc, int i, bool shortcuts, bool segment) {
    const facetReach_t &reach = pc->reach[i];
    if (shortcuts && (CM_SweepBeyondReach(job, reach.mins, reach.maxs) ||
                      (segment && !CM_SegmentReaches(job, reach.mins, reach.maxs, 0))))
        return;
    const patchFacet_t *f = &pc->facets[i];
    // enter starts below 0, so that an entry at exactly 0 still counts as raising it. If it is
    // still -1 at the end, the shape started behind all planes and the final test reports no hit.
    float enter = -1, leave = 1;
    int hitBorder = -1;
    facetClip_t best{}, c{};
    bool hit;
    const facetPlane_t &s = pc->planes[f->surfacePlane];
    CM_AdjustPlane(job, s.normal, s.dist, s.signBits, true, &c);
    if (!CM_ClipFacetPlane(c, &enter, &leave, &hit))
        return;
    if (hit)
        best = c;
    // The shape is inside the facet from the last entry to the first exit over all planes. The
    // plane with the latest entry is kept in best, as that is the one the shape runs into. A plane
    // it stays in front of ends the test at once.
    for (int k = 0; k < f->numBorders; k++) {
        float n[3], d;
        CM_BorderPlane(pc, f, k, n, &d);
        CM_AdjustPlane(job, n, d, pc->planes[f->borderPlanes[k]].signBits, false, &c);
        if (!CM_ClipFacetPlane(c, &enter, &leave, &hit))
            return; // missed
        if (hit) {
            hitBorder = k;
            best = c;
        }
    }
    if (hitBorder == f->numBorders - 1)
        return; // only the back face was met
    // The path must enter before it leaves, and sooner than any hit already recorded in the job.
    if (enter < leave && enter >= 0 && enter < job->result.fraction) {
        CM_NoteDebugHit(pc, f);
        job->result.fraction = enter;
        CM_Copy(best.normal, job->result.hitPlane.normal);
        job->result.hitPlane.dist = best.dist;
    }
}

// It only ever lowers the fraction in the job's result, so the same job can be run against several
// patches in turn and ends with the nearest hit.
void CM_TraceFacets(traceJob_t *job, const patchCollision_t *pc) {
    if (!CM_BoxesTouch(job->sweepMins, job->sweepMaxs, pc->bounds[0], pc->bounds[1]))
        return;
    if (job->pointTrace) {
        CM_TracePointThroughFacets(job, pc);
        return;
    }
    // The segment test grows the reach by the box, so capsules go without it and are filtered by
    // their sweep bounds alone.
    bool shortcuts = !cm_sweepShortcutsOff, segment = shortcuts && !job->capsule.enabled;
    if (pc->facetTree && shortcuts) {
        static uint64_t bits[MAX_FACETS / 64];
        auto rejects = [&](const boxTreeNode_t &n) {
            return CM_SweepBeyondReach(job, n.mins, n.maxs) || (segment && !CM_SegmentReaches(job, n.mins, n.maxs, 1));
        };
        CM_WalkBoxTree(pc->facetTree, bits, rejects, [&](int i) {
            CM_TraceFacet(job, pc, i, shortcuts, segment);
            return true;
        });
        return;
    }
    for (int i = 0; i < pc->numFacets; i++)
        CM_TraceFacet(job, pc, i, shortcuts, segment);
}

// Returns 1 if the shape standing at the job's start overlaps a facet. The planes are moved out as
// for a sweep, the back face included, so a box reaching 24 up and down overlaps a level floor
// while its centre is within 24 of it on either side. A point has no extent and gets 0.
int CM_FacetsContainPosition(const traceJob_t *job, const patchCollision_t *pc) {
    if (job->pointTrace)
        return 0;
    for (int i = 0; i < pc->numFacets; i++) {
        const patchFacet_t *f = &pc->facets[i];
        const facetPlane_t &s = pc->planes[f->surfacePlane];
        facetClip_t c;
        CM_AdjustPlane(job, s.normal, s.dist, s.signBits, true, &c);
        if (CM_Dot(c.start, c.normal) - c.dist > 0)
            continue;
        int k = 0;
        for (; k < f->numBorders; k++) {
            float n[3], d;
            CM_BorderPlane(pc, f, k, n, &d);
            CM_AdjustPlane(job, n, d, pc->planes[f->borderPlanes[k]].signBits, false, &c);
            if (CM_Dot(c.start, c.normal) - c.dist > 0)
                break;
        }
        if (k == f->numBorders)
            return 1;
    }
    return 0;
}

// To be called before the memory of the recorded patch is released or reused, since the debug view
// would otherwise read through the old pointers.
void CM_ResetPatchDebug() {
    cmDebugPatch = nullptr;
    cmDebugFacet = nullptr;
}

// -- debug view -------------------------------------------------------------------------------------
// Plane k of the facet for drawing (k = numBorders is the surface plane, never inward), flipped when asked.
static void CM_DebugPlane(const patchCollision_t *pc, const patchFacet_t *f, int k, bool flipWhenInward,
                          float *normal, float *dist, int *index) {
    int planeNum = k == f->numBorders ? f->surfacePlane : f->borderPlanes[k];
    bool inward = k == f->numBorders ? false : f->borderInward[k] != 0;
    const facetPlane_t &p = pc->planes[planeNum];
    CM_Copy(p.normal, normal);
    *dist = p.dist;
    *index = planeNum;
    // With flipWhenInward set, the result has the facet behind it, which suits the plane to be
    // drawn. Without it, the result has the facet in front, which suits cutting a polygon down to
    // the facet.
    if (inward == flipWhenInward) {
        for (int c = 0; c < 3; c++)
            normal[c] = -normal[c];
        *dist = -*dist;
    }
}

// The distance by which a box of 30 by 30 by 56 units pushes a plane out: 28 for (0,0,1) and 15
// for (1,0,0).
static float CM_DebugBoxOffset(const float *normal) {
    static const float3_t boxMins = {-15, -15, -28}, boxMaxs = {15, 15, 28};
    float v[3], neg[3];
    for (int a = 0; a < 3; a++) {
        v[a] = normal[a] > 0 ? boxMaxs[a] : boxMins[a];
        neg[a] = -normal[a];
    }
    return fabsf(CM_Dot(v, neg));
}

cmHooks_t cmHooks;

void CM_DebugDraw(cmDebugDrawFn_t draw) {
    if (CM_DebugCvar(&r_debugSurface)->integer != 1) {
        if (cmHooks.botDebugPolygons)
            cmHooks.botDebugPolygons(draw);
        return;
    }
    if (!cmDebugPatch)
        return;
    float size = CM_DebugCvar(&cm_debugSize)->value;
    const patchCollision_t *pc = cmDebugPatch;
    for (int i = 0; i < pc->numFacets; i++) {
        const patchFacet_t *f = &pc->facets[i];
        // Draws the border planes and then the surface plane. Each starts as a large polygon and
        // is cut by the facet's other planes, moved out by the same rule, so the picture shows the
        // facet as a box of the built-in size meets it.
        for (int k = 0; k <= f->numBorders; k++) {
            float n[3], d;
            int index;
            CM_DebugPlane(pc, f, k, true, n, &d, &index);
            d = d + size + CM_DebugBoxOffset(n);
            windingHolder_t w(BaseWindingForPlane(n, d));
            for (int j = 0; j <= f->numBorders && w.w; j++) {
                float jn[3], jd;
                int jIndex;
                CM_DebugPlane(pc, f, j, false, jn, &jd, &jIndex);
                // Compared by plane number, so the surface is not cut by the back face either,
                // which is the same plane.
                if (jIndex == index)
                    continue;
                // The plane faces the facet here, so a smaller distance moves it outward, where
                // the drawn plane above needed a larger one.
                jd = jd - size - CM_DebugBoxOffset(jn);
                ChopWindingByPlane(&w.w, jn, jd, CHOP_EPSILON);
            }
            if (w.w) {
                // The facet hit last gets its own colour number, which sets it apart from the
                // others of the patch.
                draw(f == cmDebugFacet ? 4 : 1, w.w->numPoints, &w.w->points[0][0]);
            } else {
                Com_Print("winding chopped away by border planes\n");
            }
        }
    }
    // The stored corners go around the cell, so corners 0, 1, 2 and 2, 3, 0 cover it with two
    // triangles.
    if (mixedBlockStored) {
        float tri[2][3][3];
        CM_Copy(mixedBlock[0], tri[0][0]);
        CM_Copy(mixedBlock[1], tri[0][1]);
        CM_Copy(mixedBlock[2], tri[0][2]);
        CM_Copy(mixedBlock[2], tri[1][0]);
        CM_Copy(mixedBlock[3], tri[1][1]);
        CM_Copy(mixedBlock[0], tri[1][2]);
        draw(2, 3, &tri[0][0][0]);
        draw(2, 3, &tri[1][0][0]);
    }
}
