// Reachabilities that need a flight through the air (running jumps, rocket
// jumps, the grapple), each tried out with the movement simulation.
#include "botlib/bl_aas_reach.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {
float AAS_HighestJump() {
    const float g = aasMoveSettings.phys_gravity, v = aasMoveSettings.phys_jumpvel;
    return 0.5f * g * (v / g) * (v / g);
}
float AAS_HorizontalDistance(const float *a, const float *b) {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    return std::sqrt(dx * dx + dy * dy);
}
int AAS_FallDamageOnce(float height) {
    const float delta = AAS_FallHurtDelta(height);
    if (delta > aasMoveSettings.phys_falldelta5)
        return (int)aasMoveSettings.rs_falldamage5;
    if (delta > aasMoveSettings.phys_falldelta10)
        return (int)aasMoveSettings.rs_falldamage10;
    return 0;
}

// The nearest point of the horizontal line through base along dir to v, its z on the plane.
void AAS_PointOnLine(const float *v, const float *base, const float *dir, const aasPlane_t *plane, float *p) {
    if (dir[0] != 0) {
        const float a = dir[1] / dir[0], b = base[1] - a * base[0];
        p[0] = (V3_Dot(v, dir) - (a * dir[0] + b * dir[1])) / dir[0];
        p[1] = a * p[0] + b;
    } else {
        p[0] = base[0];
        p[1] = v[1];
    }
    const float flat[3] = {p[0], p[1], 0};
    p[2] = (plane->dist - V3_Dot(plane->normal, flat)) / plane->normal[2];
}
bool AAS_Between(const float *p, const float *a, const float *b) {
    float pa[3], pb[3];
    V3_Sub(p, a, pa);
    V3_Sub(p, b, pb);
    return V3_Dot(pa, pb) <= 0;
}

// The floor below an area's centre, where the rocket jump and grapple tests start.
bool AAS_FloorBelowCentre(int area, float *start) {
    const float *centre = aasWorld.areas[area].center;
    if (!AAS_PointAreaNum(centre))
        BotLog_Write("area %d center %f %f %f in solid?\r\n", area, (double)centre[0], (double)centre[1],
                     (double)centre[2]);
    const float down[3] = {centre[0], centre[1], centre[2] - 1000};
    const aasTraceResult_t t = AAS_TraceBoundingBox(centre, down, PT_CROUCH, -1);
    if (t.startSolid)
        return false;
    V3_Copy(t.endPos, start);
    return true;
}
// Where a flight from area1 to area2 starts: the floor below area1's centre. False when area2 lies
// wholly below area1 or that floor is not found.
bool AAS_FlightStart(int area1, int area2, float *start) {
    if (aasWorld.areas[area2].maxs[2] < aasWorld.areas[area1].mins[2])
        return false;
    return AAS_FloorBelowCentre(area1, start);
}
} // namespace

float AAS_LongestJump() {
    const aasMoveSettings_t &s = aasMoveSettings;
    return 2 * s.phys_maxvelocity *
           (std::sqrt(s.rs_maxjumpfallheight / (0.5f * s.phys_gravity)) + s.phys_jumpvel / s.phys_gravity);
}

float AAS_LongestWeaponJump() {
    // The splash gives at most 60 points, 480 upwards. A flight that lands at least 64 above its start
    // takes less than twice its rise time, and the test wants a horizontal speed below 300.
    const aasMoveSettings_t &s = aasMoveSettings;
    const float lift = s.phys_jumpvel + 60 * 1600 / 200;
    return 300 * 2 * lift / s.phys_gravity;
}

float AAS_NearestEdgePoints(const float *v1, const float *v2, const float *v3, const float *v4,
                            const aasPlane_t *plane1, const aasPlane_t *plane2, float *start1, float *end1,
                            float *start2, float *end2, float bestDist) {
    float d1[3], d2[3];
    V3_Sub(v2, v1, d1);
    V3_Sub(v4, v3, d2);
    d1[2] = d2[2] = 0;
    float p1[3], p2[3], p3[3], p4[3];
    AAS_PointOnLine(v1, v3, d2, plane2, p1);
    AAS_PointOnLine(v2, v3, d2, plane2, p2);
    AAS_PointOnLine(v3, v1, d1, plane1, p3);
    AAS_PointOnLine(v4, v1, d1, plane1, p4);
    struct candidate_t {
        const float *p, *v, *a, *b;
        bool pIsStart;
    };
    const candidate_t tests[4] = {{p1, v1, v3, v4, false}, {p2, v2, v3, v4, false}, {p3, v3, v1, v2, true},
                                  {p4, v4, v1, v2, true}};
    bool any = false;
    for (const candidate_t &c : tests) {
        if (!AAS_Between(c.p, c.a, c.b))
            continue;
        any = true;
        const float *start = c.pIsStart ? c.p : c.v, *end = c.pIsStart ? c.v : c.p;
        const float dist = Vec3_Distance(start, end);
        if (dist > bestDist - 0.5f && dist < bestDist + 0.5f) {
            if (Vec3_Distance(start1, start) > Vec3_Distance(start2, start)) {
                if (Vec3_Distance(start1, start) > Vec3_Distance(start1, start2))
                    V3_Copy(start, start2);
            } else if (Vec3_Distance(start2, start) > Vec3_Distance(start1, start2)) {
                V3_Copy(start, start1);
            }
            if (Vec3_Distance(end1, end) > Vec3_Distance(end2, end)) {
                if (Vec3_Distance(end1, end) > Vec3_Distance(end1, end2))
                    V3_Copy(end, end2);
            } else if (Vec3_Distance(end2, end) > Vec3_Distance(end1, end2)) {
                V3_Copy(end, end1);
            }
        } else if (dist < bestDist) {
            bestDist = dist;
            V3_Copy(start, start1), V3_Copy(start, start2);
            V3_Copy(end, end1), V3_Copy(end, end2);
        }
    }
    if (!any) {
        const float *pairs[4][2] = {{v1, v3}, {v1, v4}, {v2, v3}, {v2, v4}};
        for (const auto &pair : pairs) {
            const float dist = Vec3_Distance(pair[0], pair[1]);
            if (dist < bestDist) {
                bestDist = dist;
                V3_Copy(pair[0], start1), V3_Copy(pair[0], start2);
                V3_Copy(pair[1], end1), V3_Copy(pair[1], end2);
            }
        }
    }
    return bestDist;
}

// -- where a jump can start and end -----------------------------------------------------
// The jump test looks for the nearest points of every pair of ground edges of the two areas, and most
// pairs of areas come out too far apart for any jump or fall. Each ground edge gets a box that holds
// every point the nearest-point search can take on it as computed in float: its vertices, and points
// of its line (widened by the rounding of the line's equation) inside the sphere over the edge, at the
// height of its face's plane. Pairs whose boxes rule out a jump are refused before the search, and edge
// pairs that cannot change the search's result are passed over, so the links are those of the full search.

namespace {
struct jumpBox_t {
    double lo[3], hi[3];
};
struct jumpFace_t {
    const aasPlane_t *plane;
    int firstEdge, numEdges;
};
struct jumpEdge_t {
    const float *v0, *v1;
    jumpBox_t box;
};
struct jumpArea_t {
    int firstFace, numFaces;
    jumpBox_t box; // of its ground edges' boxes; empty without ground edges
};
struct jumpBounds_t {
    bool ready;
    float longest;      // AAS_LongestJump, for the settings do not change during a computation
    double lowestGround; // the lowest a ground edge's box reaches
    std::vector<jumpArea_t> areas;
    std::vector<jumpFace_t> faces;
    std::vector<jumpEdge_t> edges;
} jumpBounds;

constexpr double JUMP_INFINITY = std::numeric_limits<double>::infinity();
// Coordinates beyond this are not bounded: their rounding could escape the boxes.
constexpr double JUMP_LARGEST_COORD = 1e6;

jumpBox_t AAS_JumpBox(double lo, double hi) { return {{lo, lo, lo}, {hi, hi, hi}}; }
jumpBox_t AAS_JumpUnbounded() { return AAS_JumpBox(-JUMP_INFINITY, JUMP_INFINITY); }
jumpBox_t AAS_JumpEmpty() { return AAS_JumpBox(JUMP_INFINITY, -JUMP_INFINITY); }
void AAS_JumpGrow(jumpBox_t &box, const jumpBox_t &by) {
    for (int k = 0; k < 3; k++) {
        box.lo[k] = std::min(box.lo[k], by.lo[k]);
        box.hi[k] = std::max(box.hi[k], by.hi[k]);
    }
}

// The box of the points on the edge a-b that the nearest-point search can take, with the face's plane.
jumpBox_t AAS_JumpEdgeBox(const float *a, const float *b, const aasPlane_t &plane) {
    double largest = 0;
    for (int k = 0; k < 3; k++) {
        if (!(std::fabs(a[k]) <= JUMP_LARGEST_COORD) || !(std::fabs(b[k]) <= JUMP_LARGEST_COORD))
            return AAS_JumpUnbounded();
        largest = std::max({largest, std::fabs((double)a[k]), std::fabs((double)b[k])});
    }
    // The test of lying between the vertices holds inside the sphere over the edge, and a little
    // beyond it by its own rounding.
    double mid[3], half = 0;
    for (int k = 0; k < 3; k++) {
        mid[k] = ((double)a[k] + (double)b[k]) / 2;
        half += ((double)b[k] - mid[k]) * ((double)b[k] - mid[k]);
    }
    const double radius = std::sqrt(half) * (1 + 1e-4) + 1e-3;
    jumpBox_t box;
    for (int k = 0; k < 3; k++) {
        box.lo[k] = mid[k] - radius;
        box.hi[k] = mid[k] + radius;
    }
    // A point of the line lies within rounding of it across, whatever its place along it; the slope of
    // a line within a hair of x = constant could overflow, so such lines keep the sphere.
    const double dx = (double)b[0] - a[0], dy = (double)b[1] - a[1], length = std::sqrt(dx * dx + dy * dy);
    if (length > 0 && (dx == 0 || std::fabs(dx) >= 1e-20)) {
        const double ux = std::fabs(dx / length), uy = std::fabs(dy / length);
        const double across = 1e-5 * (largest + radius + 1);
        const double ex = radius * ux + across * uy, ey = radius * uy + across * ux;
        box.lo[0] = std::max(box.lo[0], mid[0] - ex), box.hi[0] = std::min(box.hi[0], mid[0] + ex);
        box.lo[1] = std::max(box.lo[1], mid[1] - ey), box.hi[1] = std::min(box.hi[1], mid[1] + ey);
    }
    // Its height is the plane's over that part of the floor; the vertices keep their own.
    const double nx = plane.normal[0], ny = plane.normal[1], nz = plane.normal[2], d = plane.dist;
    if (std::fabs(nz) >= 0.1 && std::fabs(nx) <= 1 && std::fabs(ny) <= 1 && std::fabs(d) <= JUMP_LARGEST_COORD * 4) {
        double zlo = std::min(a[2], b[2]), zhi = std::max(a[2], b[2]);
        for (int c = 0; c < 4; c++) {
            const double z = (d - nx * (c & 1 ? box.hi[0] : box.lo[0]) - ny * (c & 2 ? box.hi[1] : box.lo[1])) / nz;
            zlo = std::min(zlo, z), zhi = std::max(zhi, z);
        }
        const double slack = 1e-5 * (std::fabs(d) + 2 * (largest + radius) + 1) / std::fabs(nz);
        box.lo[2] = std::max(box.lo[2], zlo - slack), box.hi[2] = std::min(box.hi[2], zhi + slack);
    }
    return box;
}

// The square of the gap between two boxes on x and y, or in all three axes.
double AAS_JumpGap2(const jumpBox_t &p, const jumpBox_t &q, int axes) {
    double sum = 0;
    for (int k = 0; k < axes; k++) {
        const double g = std::max({0.0, q.lo[k] - p.hi[k], p.lo[k] - q.hi[k]});
        sum += g * g;
    }
    return sum;
}
double AAS_JumpGap(const jumpBox_t &p, const jumpBox_t &q, int axes) { return std::sqrt(AAS_JumpGap2(p, q, axes)); }
} // namespace

void AAS_PrepareJumpBounds() {
    jumpBounds = jumpBounds_t{};
    if (AAS_FullPairScan())
        return;
    jumpBounds.areas.resize((size_t)std::max(aasWorld.numAreas, 0));
    for (int i = 1; i < aasWorld.numAreas; i++) {
        const aasArea_t &a = aasWorld.areas[i];
        jumpArea_t &ja = jumpBounds.areas[(size_t)i];
        ja.firstFace = (int)jumpBounds.faces.size();
        ja.box = AAS_JumpEmpty();
        for (int f = 0; f < a.numFaces; f++) {
            const aasFace_t &face = AAS_Face(AAS_FaceEntry(a, f));
            if (!(face.faceFlags & FF_GROUND))
                continue;
            const aasPlane_t &plane = aasWorld.planes[face.planeNum];
            jumpBounds.faces.push_back({&plane, (int)jumpBounds.edges.size(), face.numEdges});
            for (int k = 0; k < face.numEdges; k++) {
                const int e = AAS_EdgeEntry(face, k);
                const float *v0 = AAS_EdgeVertex(e, 0), *v1 = AAS_EdgeVertex(e, 1);
                jumpBounds.edges.push_back({v0, v1, AAS_JumpEdgeBox(v0, v1, plane)});
                AAS_JumpGrow(ja.box, jumpBounds.edges.back().box);
            }
        }
        ja.numFaces = (int)jumpBounds.faces.size() - ja.firstFace;
    }
    jumpBounds.lowestGround = JUMP_INFINITY;
    for (size_t a = 1; a < jumpBounds.areas.size(); a++)
        jumpBounds.lowestGround = std::min(jumpBounds.lowestGround, jumpBounds.areas[a].box.lo[2]);
    jumpBounds.longest = AAS_LongestJump();
    jumpBounds.ready = true;
}

void AAS_ReleaseJumpBounds() { jumpBounds = jumpBounds_t{}; }

namespace {
// The furthest across a fall or a running jump that lands at most `drop` below its start can go, as
// the test's speed choice allows it: a walk off a ledge within 48, else a fall or a jump at no more than
// the top speed. Infinite for settings that give no bound. The margins cover the rounding of the
// test's float arithmetic many times over.
double AAS_JumpAcrossForDrop(double drop, double top) {
    const aasMoveSettings_t &s = aasMoveSettings;
    const double g = s.phys_gravity, v = s.phys_jumpvel, maxVelocity = s.phys_maxvelocity;
    if (!(g > 0) || !std::isfinite(g) || !std::isfinite(v) || !(maxVelocity > 0) || !std::isfinite(maxVelocity))
        return JUMP_INFINITY;
    const double rise = 0.5 * g * (v / g) * (v / g);
    drop += 1e-5 * (std::fabs(top) + std::fabs(drop) + rise) + 0.01;
    const double fallTime = std::sqrt(std::max(drop, 0.0) / (0.5 * g));
    const double jumpTime = std::sqrt(std::max(drop + rise, 0.0) / (0.5 * g)) + v / g;
    return std::max(48.0, maxVelocity * std::max(fallTime, jumpTime)) * (1 + 1e-4) + 0.1;
}

// False when the ground of the two areas lies too far apart, across for the height between them, for
// any running jump or fall: the search would give no link.
bool AAS_JumpWithinReach(const jumpArea_t &from, const jumpArea_t &to, float longest) {
    const double nearest = AAS_JumpGap(from.box, to.box, 3);
    if (nearest * (1 - 1e-4) - 0.05 >= longest)
        return false;
    const double across = AAS_JumpAcrossForDrop(from.box.hi[2] - to.box.lo[2], from.box.hi[2]);
    return !(AAS_JumpGap(from.box, to.box, 2) * (1 - 1e-4) - 0.05 > across);
}

float AAS_OutwardFloat(double v, bool up) {
    const float f = (float)v;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (up ? (double)f < v : (double)f > v)
        return std::nextafter(f, up ? infinity : -infinity);
    return f;
}
} // namespace

int AAS_JumpGroundBox(int area, float *lo, float *hi) {
    if (!jumpBounds.ready || area < 1 || area >= (int)jumpBounds.areas.size())
        return -1;
    const jumpArea_t &a = jumpBounds.areas[(size_t)area];
    if (!a.numFaces)
        return 0;
    for (int k = 0; k < 2; k++) {
        if (!std::isfinite(a.box.lo[k]) || !std::isfinite(a.box.hi[k]))
            return -1;
        lo[k] = AAS_OutwardFloat(a.box.lo[k], false);
        hi[k] = AAS_OutwardFloat(a.box.hi[k], true);
    }
    return 1;
}

float AAS_JumpAcross(int area) {
    if (!jumpBounds.ready || area < 1 || area >= (int)jumpBounds.areas.size())
        return std::numeric_limits<float>::infinity();
    const double top = jumpBounds.areas[(size_t)area].box.hi[2];
    const double across = AAS_JumpAcrossForDrop(top - jumpBounds.lowestGround, top);
    return std::isfinite(across) ? AAS_OutwardFloat(across, true) : std::numeric_limits<float>::infinity();
}

// -- running jump and fall -----------------------------------------------------------

namespace {
// The pair's first refusals: both grounds fit a standing player, and the boxes lie within a jump;
// bounded, also within the reach of a jump over the height between their grounds.
bool AAS_JumpMayGo(int area1, int area2, bool bounded) {
    if (!(AAS_Flags(area1) & AF_GROUNDED) || !(AAS_Flags(area2) & AF_GROUNDED) ||
        !(aasWorld.areaSettings[area1].presenceType & PT_NORMAL) ||
        !(aasWorld.areaSettings[area2].presenceType & PT_NORMAL))
        return false;
    const aasArea_t &a1 = aasWorld.areas[area1], &a2 = aasWorld.areas[area2];
    const float longest = jumpBounds.ready ? jumpBounds.longest : AAS_LongestJump();
    for (int i = 0; i < 2; i++)
        if (a1.mins[i] > a2.maxs[i] + longest || a1.maxs[i] < a2.mins[i] - longest)
            return false;
    if (a2.mins[2] > a1.maxs[2] + AAS_HighestJump())
        return false;
    return !bounded ||
           AAS_JumpWithinReach(jumpBounds.areas[(size_t)area1], jumpBounds.areas[(size_t)area2], longest);
}

// The nearest points of the two areas' ground edges, over every pair of edges: the best distance,
// start1..end2 as the search leaves them. Bounded, edge pairs that cannot change the result are passed
// over and a search that comes within 4 ends (0): no jump goes between areas that close.
float AAS_JumpEdgeSearch(int area1, int area2, bool bounded, float *start1, float *end1, float *start2, float *end2) {
    float best = 999999;
    if (!bounded) {
        AAS_ForGroundEdgePairs(aasWorld.areas[area1], aasWorld.areas[area2],
                               [&](const aasFace_t &f1, int e1, const aasFace_t &f2, int e2) {
                                   best = AAS_NearestEdgePoints(
                                       AAS_EdgeVertex(e1, 0), AAS_EdgeVertex(e1, 1), AAS_EdgeVertex(e2, 0),
                                       AAS_EdgeVertex(e2, 1), &aasWorld.planes[f1.planeNum],
                                       &aasWorld.planes[f2.planeNum], start1, end1, start2, end2, best);
                               });
        return best;
    }
    const jumpArea_t &j1 = jumpBounds.areas[(size_t)area1], &j2 = jumpBounds.areas[(size_t)area2];
    for (int i = j1.firstFace; i < j1.firstFace + j1.numFaces; i++) {
        const jumpFace_t &f1 = jumpBounds.faces[(size_t)i];
        for (int j = j2.firstFace; j < j2.firstFace + j2.numFaces; j++) {
            const jumpFace_t &f2 = jumpBounds.faces[(size_t)j];
            for (int k = f1.firstEdge; k < f1.firstEdge + f1.numEdges; k++) {
                const jumpEdge_t &e1 = jumpBounds.edges[(size_t)k];
                for (int l = f2.firstEdge; l < f2.firstEdge + f2.numEdges; l++) {
                    const jumpEdge_t &e2 = jumpBounds.edges[(size_t)l];
                    // Every distance this pair gives is at least the gap of the boxes: past the
                    // window of the best (half a unit), the pair changes nothing.
                    const double window = ((double)best * (1 + 1e-5) + 0.55) / (1 - 1e-4);
                    if (AAS_JumpGap2(e1.box, e2.box, 3) >= window * window)
                        continue;
                    best = AAS_NearestEdgePoints(e1.v0, e1.v1, e2.v0, e2.v1, f1.plane, f2.plane, start1, end1,
                                                 start2, end2, best);
                    // The best only falls.
                    if (!(best > 4))
                        return 0;
                }
            }
        }
    }
    return best;
}

struct jumpTakeOff_t {
    float start[3], end[3];
    float speed;
    int type; // TT_JUMP or TT_WALK_OFF_LEDGE
};

// Where a running jump or a fall from area1 to area2 would start and end, how fast it runs and which
// it is; false when none fits the way between their grounds.
bool AAS_JumpTakeOff(int area1, int area2, bool bounded, jumpTakeOff_t &j) {
    if (!AAS_JumpMayGo(area1, area2, bounded))
        return false;
    float start1[3] = {}, end1[3] = {}, start2[3] = {}, end2[3] = {};
    const float best = AAS_JumpEdgeSearch(area1, area2, bounded, start1, end1, start2, end2);
    for (int i = 0; i < 3; i++) {
        j.start[i] = (start1[i] + start2[i]) / 2;
        j.end[i] = (end1[i] + end2[i]) / 2;
    }
    const float longest = jumpBounds.ready ? jumpBounds.longest : AAS_LongestJump();
    if (!(best > 4 && best < longest))
        return false;
    if (best <= 48 && std::fabs(j.start[2] - j.end[2]) < 8) {
        j.speed = 400;
        j.type = TT_WALK_OFF_LEDGE;
    } else if (AAS_JumpHorizontalSpeed(0, j.start, j.end, &j.speed)) {
        j.speed *= 1.2f;
        j.type = TT_WALK_OFF_LEDGE;
    } else if (AAS_JumpHorizontalSpeed(aasMoveSettings.phys_jumpvel, j.start, j.end, &j.speed)) {
        j.speed *= 1.05f;
        j.type = TT_JUMP;
        if (AAS_HorizontalDistance(j.start, j.end) < 10)
            return false;
    } else {
        return false;
    }
    return true;
}

// Floor between the two ends means walking, not jumping.
bool AAS_JumpOverGap(const jumpTakeOff_t &j) {
    float dir[3];
    V3_Sub(j.end, j.start, dir);
    V3_Normalize(dir);
    float from[2][3];
    V3_Add(j.start, dir, from[0]);
    V3_Sub(j.end, dir, from[1]);
    for (const float *p : from) {
        const float down[3] = {p[0], p[1], p[2] - 100};
        const aasTraceResult_t t = AAS_TraceBoundingBox(p, down, PT_NORMAL, -1);
        if (t.startSolid)
            return false;
        const aasPlane_t *plane = t.fraction < 1 ? AAS_PlaneByNumber(t.planeNum) : nullptr;
        // The engine's contents last: they cost the most.
        if (plane && plane->normal[2] >= 0.7f && p[2] - t.endPos[2] <= aasMoveSettings.phys_maxbarrier &&
            !(AAS_ContentsAtPoint(t.endPos) & (CONTENTS_SLIME_BIT | CONTENTS_LAVA_BIT)))
            return false;
    }
    return true;
}

// The jump tried out, aimed at its end and a unit to either side of it: it lands in area2.
bool AAS_JumpLands(int area1, int area2, const jumpTakeOff_t &j) {
    const float cmdMove[3] = {0, 0, j.type == TT_JUMP ? aasMoveSettings.phys_jumpvel : 0};
    float h[3] = {j.end[0] - j.start[0], j.end[1] - j.start[1], 0};
    V3_Normalize(h);
    static constexpr float up[3] = {0, 0, 1};
    float side[3];
    V3_Cross(h, up, side);
    int stopEvents = MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA |
                     MOVESTOP_HARD_LANDING;
    if (!(AAS_Contents(area1) & AC_CLUSTER_PORTAL) && !(AAS_Contents(area2) & AC_CLUSTER_PORTAL))
        stopEvents |= MOVESTOP_TOUCH_CLUSTER_PORTAL;
    for (int attempt = 0; attempt < 3; attempt++) {
        float aim[3];
        V3_MA(j.end, attempt == 0 ? 0.0f : attempt == 1 ? 1.0f : -1.0f, side, aim);
        float aimDir[3] = {aim[0] - j.start[0], aim[1] - j.start[1], 0};
        V3_Normalize(aimDir);
        float velocity[3];
        V3_Scale(aimDir, j.speed, velocity);
        aasMoveSimulation_t move;
        AAS_SimulateClientMove(&move, -1, j.start, PT_NORMAL, 1, velocity, cmdMove, 3, 30, 0.1f, stopEvents, 0, 0);
        if (move.frames >= 30 ||
            (move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_TOUCH_CLUSTER_PORTAL)))
            return false;
        float back[3];
        V3_MA(move.endPos, -64, aimDir, back);
        float lineStart[3] = {move.endPos[0], move.endPos[1], move.endPos[2] + 1};
        back[2] += 1;
        int areas[10];
        const int n = AAS_TraceAreas(lineStart, back, areas, nullptr, 10);
        for (int i = 0; i < n; i++)
            if (areas[i] == area2)
                return true;
    }
    return false;
}

int AAS_JumpTravelTime(int area2, const jumpTakeOff_t &j) {
    const aasMoveSettings_t &s = aasMoveSettings;
    int time;
    if (j.type == TT_WALK_OFF_LEDGE && j.end[2] - j.start[2] > AAS_HorizontalDistance(j.start, j.end))
        time = AAS_TravelTimeOf(s.rs_startwalkoffledge + (j.end[2] - j.start[2]) * 50 / s.phys_gravity);
    else
        time = AAS_TravelTimeOf(s.rs_startjump + Vec3_Distance(j.start, j.end) * 240 / s.phys_maxwalkvelocity);
    if (!(AAS_Contents(area2) & AC_JUMP_PAD))
        time += AAS_FallDamageOnce(j.start[2] - j.end[2]);
    return time;
}
} // namespace

bool AAS_JumpMayLink(int area1, int area2) { return AAS_JumpMayGo(area1, area2, jumpBounds.ready); }

int AAS_JumpTakeOffForTests(int area1, int area2, int bounded, float *start, float *end, float *speed, int *type) {
    jumpTakeOff_t j = {};
    if (!AAS_JumpTakeOff(area1, area2, bounded && jumpBounds.ready, j))
        return 0;
    V3_Copy(j.start, start);
    V3_Copy(j.end, end);
    *speed = j.speed;
    *type = j.type;
    return 1;
}

int AAS_ReachJump(int area1, int area2) {
    jumpTakeOff_t j;
    if (!AAS_JumpTakeOff(area1, area2, jumpBounds.ready, j) || !AAS_JumpOverGap(j) || !AAS_JumpLands(area1, area2, j))
        return 0;
    return AAS_MakeReachLink(area1, area2, 0, 0, j.start, j.end, j.type, AAS_JumpTravelTime(area2, j)) != nullptr;
}

// -- rocket jump ---------------------------------------------------------------------

int AAS_ReachWeaponJump(int area1, int area2) {
    if (!(AAS_Flags(area1) & AF_GROUNDED) || (AAS_Flags(area1) & AF_LIQUID))
        return 0;
    if ((AAS_Flags(area2) & (AF_GROUNDED | AF_WEAPON_JUMP)) != (AF_GROUNDED | AF_WEAPON_JUMP))
        return 0;
    const aasArea_t &a2 = aasWorld.areas[area2];
    float start[3];
    if (!AAS_FlightStart(area1, area2, start))
        return 0;
    for (int i = 0; i < a2.numFaces; i++) {
        const int entry = AAS_FaceEntry(a2, i);
        if (!(AAS_Face(entry).faceFlags & FF_GROUND))
            continue;
        float c[3];
        AAS_FaceMidpoint(entry < 0 ? -entry : entry, c);
        if (c[2] < start[2] + 64)
            continue;
        const float zv = AAS_RocketJumpLift(start);
        float speed;
        if (!AAS_JumpHorizontalSpeed(zv, start, c, &speed) || !(speed < 300))
            continue;
        // The command is the wanted speed along the way to the goal: a command of the distance times
        // the speed would run at the full move speed from the first frame and fly past the ledge.
        float cmdMove[3] = {c[0] - start[0], c[1] - start[1], 0};
        V3_Normalize(cmdMove);
        V3_Scale(cmdMove, speed, cmdMove);
        const float velocity[3] = {0, 0, zv};
        aasMoveSimulation_t move;
        AAS_SimulateClientMove(&move, -1, start, PT_NORMAL, 1, velocity, cmdMove, 30, 30, 0.1f,
                               MOVESTOP_HIT_GROUND | MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_SLIME |
                                   MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING | MOVESTOP_TOUCH_JUMP_PAD |
                                   MOVESTOP_LAND_IN_AREA,
                               area2, 0);
        if (move.frames < 30 &&
            !(move.stopEvent & (MOVESTOP_ENTER_SLIME | MOVESTOP_ENTER_LAVA | MOVESTOP_HARD_LANDING)) &&
            (move.stopEvent & (MOVESTOP_LAND_IN_AREA | MOVESTOP_TOUCH_JUMP_PAD)))
            return AAS_MakeReachLink(area1, area2, 0, 0, start, c, TT_ROCKET_JUMP,
                                     (int)aasMoveSettings.rs_rocketjump) != nullptr;
    }
    return 0;
}

// -- grapple -------------------------------------------------------------------------

int AAS_ReachGrapple(int area1, int area2) {
    const aasMoveSettings_t &s = aasMoveSettings;
    const int flags1 = AAS_Flags(area1);
    if (!(flags1 & (AF_GROUNDED | AF_LIQUID)) || !(AAS_AreaPresenceType(area1) & PT_NORMAL) || (flags1 & AF_LIQUID))
        return 0;
    const aasArea_t &a2 = aasWorld.areas[area2];
    float start[3];
    if (!AAS_FlightStart(area1, area2, start))
        return 0;
    const float g = s.phys_gravity;
    const float fallDistance = (float)(int)(0.5f * g * (547.72253f / g) * (547.72253f / g));
    int made = 0;
    for (int i = 0; i < a2.numFaces; i++) {
        const int entry = AAS_FaceEntry(a2, i);
        const aasFace_t &f = AAS_Face(entry);
        if (!(f.faceFlags & FF_SOLID))
            continue;
        const float *normal = aasWorld.planes[f.planeNum].normal;
        float w[3];
        V3_Sub(AAS_EdgeVertex(AAS_EdgeEntry(f, 0), 0), start, w);
        if (V3_Dot(normal, w) > 0)
            continue;
        float c[3];
        AAS_FaceMidpoint(entry < 0 ? -entry : entry, c);
        if (c[2] < start[2] + 64 || normal[2] > 0)
            continue;
        const float h = AAS_HorizontalDistance(start, c);
        if (h == 0 || h > AAS_LONGEST_GRAPPLE || (c[2] - start[2]) / h < 0.2679492f)
            continue;
        float far[3];
        V3_MA(c, -500, normal, far);
        const float none[3] = {0, 0, 0};
        const botTraceResult_t line = AAS_BoxTrace(c, none, none, far, 0, CONTENTS_SOLID_BIT);
        if ((line.surfaceFlags & 0x4) || line.fraction * 500 > 32)
            continue;
        float hook[3], toward[3], from[3];
        V3_Copy(line.endPos, hook);
        V3_Sub(c, start, toward);
        V3_Normalize(toward);
        V3_MA(start, 4, toward, from);
        const aasTraceResult_t reach = AAS_TraceBoundingBox(from, hook, PT_NORMAL, -1);
        if (Vec3_Distance(reach.endPos, c) > 24)
            continue;
        const float down[3] = {reach.endPos[0], reach.endPos[1], reach.endPos[2] - fallDistance};
        const aasTraceResult_t fall = AAS_TraceBoundingBox(reach.endPos, down, PT_NORMAL, -1);
        if (fall.fraction >= 1)
            continue;
        const int landing = AAS_PointAreaNum(fall.endPos);
        if (!landing || (AAS_Contents(landing) & (AC_SLIME | AC_LAVA)) || landing == area1 ||
            AAS_AreaHasLinkTo(area1, landing) || !(AAS_Flags(landing) & AF_GROUNDED))
            continue;
        int areas[20];
        const int n = AAS_TraceAreas(start, hook, areas, nullptr, 20);
        bool crossesPortal = false;
        for (int k = 0; k < n; k++)
            crossesPortal = crossesPortal || (AAS_Contents(areas[k]) & AC_CLUSTER_PORTAL);
        if (n >= 20 || crossesPortal)
            continue;
        const int time = AAS_TravelTimeOf(s.rs_startgrapple + Vec3_Distance(hook, start) * 0.25f);
        if (!AAS_MakeReachLink(area1, landing, entry, 0, start, hook, TT_GRAPPLE, time))
            return made;
        made = 1;
    }
    return made;
}
