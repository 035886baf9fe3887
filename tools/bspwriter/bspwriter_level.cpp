// Generated levels: a grid of rooms with walls, doorways and clutter, in the two shapes that make traces
// slow on real maps (few leafs with hundreds of brushes each; many curved patches).
#include "bspwriter.h"

#include <algorithm>

namespace {
// Own generator and float conversion: the same map from every compiler and library.
struct levelRng_t {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    float Unit() { return (float)(Next() >> 8) * (1.0f / 8388608.0f); } // [0, 1)
    float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
    int Below(int n) { return (int)(Next() % (uint32_t)n); }
};

enum : int { LS_WALL, LS_DETAIL, LS_WATER, LS_CLIP, LS_CURVE };

constexpr int ROOMS = 6;            // per side
constexpr float ROOM = 1024;        // room pitch
constexpr float CEILING = 512;      // floor top at 0
constexpr float WALL = 16;          // wall thickness
constexpr float DOOR_HALF = 64;     // doorway half width
constexpr float DOOR_TOP = 192;

struct levelBuild_t {
    bspwMap_t map;
    levelRng_t rng;
    std::vector<bspwVec_t> boxMins, boxMaxs; // of every brush and patch, for placing the spots
};

void Level_Box(levelBuild_t &b, bspwVec_t mins, bspwVec_t maxs, int shader) {
    b.map.brushes.push_back(Bspw_BoxBrush(mins, maxs, shader));
    b.boxMins.push_back(mins);
    b.boxMaxs.push_back(maxs);
}

// A box cut by a sloped plane through its top edge: a ramp rising toward +x or -x, +y or -y.
void Level_Ramp(levelBuild_t &b, bspwVec_t mins, bspwVec_t maxs, int axis, bool rising) {
    Level_Box(b, mins, maxs, LS_DETAIL);
    // normals of rational length 1: (3/5, 4/5) and (4/5, 3/5)
    float lean = b.rng.Below(2) ? 0.6f : 0.8f, up = lean == 0.6f ? 0.8f : 0.6f;
    bspwSide_t s;
    s.normal[axis] = rising ? -lean : lean;
    s.normal[2] = up;
    bspwVec_t corner = maxs;
    corner[axis] = rising ? maxs[axis] : mins[axis];
    s.dist = s.normal[axis] * corner[axis] + up * corner[2];
    s.shader = LS_DETAIL;
    b.map.brushes.back().sides.push_back(s);
}

void Level_Patch(levelBuild_t &b, int width, int height, const std::vector<bspwVec_t> &points) {
    bspwSurface_t s;
    s.shader = LS_CURVE;
    s.width = width;
    s.height = height;
    s.points = points;
    bspwVec_t lo = points[0], hi = points[0];
    for (const bspwVec_t &p : points)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    b.map.surfaces.push_back(s);
    b.boxMins.push_back(lo);
    b.boxMaxs.push_back(hi);
}

// Floors, ceilings and walls; every inner wall has a doorway in its middle.
void Level_Structure(levelBuild_t &b) {
    const float base = -ROOMS * ROOM / 2;
    for (int i = 0; i < ROOMS; i++)
        for (int j = 0; j < ROOMS; j++) {
            float x0 = base + i * ROOM, y0 = base + j * ROOM;
            Level_Box(b, {x0, y0, -16}, {x0 + ROOM, y0 + ROOM, 0}, LS_WALL);
            Level_Box(b, {x0, y0, CEILING}, {x0 + ROOM, y0 + ROOM, CEILING + 16}, LS_WALL);
        }
    for (int axis = 0; axis < 2; axis++) {
        int other = 1 - axis;
        for (int w = 0; w <= ROOMS; w++) {
            float at = base + w * ROOM;
            for (int r = 0; r < ROOMS; r++) {
                float from = base + r * ROOM, to = from + ROOM, mid = from + ROOM / 2;
                bspwVec_t lo{}, hi{};
                lo[axis] = at - WALL / 2;
                hi[axis] = at + WALL / 2;
                lo[2] = 0;
                hi[2] = CEILING;
                if (w == 0 || w == ROOMS) {
                    lo[other] = from;
                    hi[other] = to;
                    Level_Box(b, lo, hi, LS_WALL);
                    continue;
                }
                lo[other] = from;
                hi[other] = mid - DOOR_HALF;
                Level_Box(b, lo, hi, LS_WALL);
                lo[other] = mid + DOOR_HALF;
                hi[other] = to;
                Level_Box(b, lo, hi, LS_WALL);
                lo[other] = mid - DOOR_HALF;
                hi[other] = mid + DOOR_HALF;
                lo[2] = DOOR_TOP;
                Level_Box(b, lo, hi, LS_WALL);
            }
        }
    }
}

// Clutter of one room: crates (some stacked), pillars, trims along the walls, stairs, ramps, ceiling fittings
// and now and then a pool or a clip brush.
void Level_Clutter(levelBuild_t &b, float x0, float y0, int count) {
    levelRng_t &r = b.rng;
    const float in0 = WALL / 2, in1 = ROOM - WALL / 2;
    int made = 0;
    while (made < count) {
        int kind = r.Below(20);
        float x = x0 + r.Range(in0 + 32, in1 - 160), y = y0 + r.Range(in0 + 32, in1 - 160);
        if (kind < 7) { // crate, perhaps a stack
            float s = r.Range(24, 96), z = 0;
            int stack = 1 + (r.Below(3) == 0) * r.Below(3);
            for (int k = 0; k < stack && made < count; k++, made++) {
                Level_Box(b, {x, y, z}, {x + s, y + s, z + s}, LS_DETAIL);
                z += s;
                s *= 0.75f;
            }
        } else if (kind < 9) { // pillar
            float s = r.Range(32, 64);
            Level_Box(b, {x, y, 0}, {x + s, y + s, CEILING}, LS_DETAIL);
            made++;
        } else if (kind < 14) { // trim along a wall, 8 x 8
            float z = 16.0f * (float)r.Below(31), len = r.Range(64, 512);
            int side = r.Below(4);
            float along = r.Range(in0, in1 - len);
            bspwVec_t lo, hi;
            if (side < 2) {
                float wx = side == 0 ? x0 + in0 : x0 + in1 - 8;
                lo = {wx, y0 + along, z};
                hi = {wx + 8, y0 + along + len, z + 8};
            } else {
                float wy = side == 2 ? y0 + in0 : y0 + in1 - 8;
                lo = {x0 + along, wy, z};
                hi = {x0 + along + len, wy + 8, z + 8};
            }
            Level_Box(b, lo, hi, LS_DETAIL);
            made++;
        } else if (kind < 16) { // stairs of eight steps
            bool alongX = r.Below(2);
            for (int k = 0; k < 8 && made < count; k++, made++) {
                float a = 24.0f * (float)k;
                if (alongX)
                    Level_Box(b, {x + a, y, 0}, {x + a + 24, y + 96, 16.0f * (float)(k + 1)}, LS_DETAIL);
                else
                    Level_Box(b, {x, y + a, 0}, {x + 96, y + a + 24, 16.0f * (float)(k + 1)}, LS_DETAIL);
            }
        } else if (kind < 18) { // ramp
            int axis = r.Below(2);
            bspwVec_t hi = {x + 128, y + 128, r.Range(32, 96)};
            Level_Ramp(b, {x, y, 0}, hi, axis, r.Below(2));
            made++;
        } else if (kind < 19) { // fitting under the ceiling
            float s = r.Range(8, 24);
            Level_Box(b, {x, y, CEILING - s}, {x + s, y + s, CEILING}, LS_DETAIL);
            made++;
        } else { // a shallow pool or a clip brush in front of a wall
            if (r.Below(2))
                Level_Box(b, {x, y, 0}, {x + 128, y + 128, 24}, LS_WATER);
            else
                Level_Box(b, {x0 + in0, y, 0}, {x0 + in0 + 16, y + 128, CEILING}, LS_CLIP);
            made++;
        }
    }
}

// Curved pieces of one room: an arch under each doorway's lintel, pipes along the walls under the ceiling,
// round columns, bevelled trims, a bumpy floor and a shallow dome.
void Level_Curves(levelBuild_t &b, int i, int j, float x0, float y0) {
    levelRng_t &r = b.rng;
    const float in0 = WALL / 2, in1 = ROOM - WALL / 2;
    // doorways on the room's -x and -y walls (inner walls only)
    for (int axis = 0; axis < 2; axis++) {
        if ((axis == 0 ? i : j) == 0)
            continue;
        float at = axis == 0 ? x0 : y0, mid = (axis == 0 ? y0 : x0) + ROOM / 2;
        std::vector<bspwVec_t> pts;
        for (float t : {-WALL / 2, 0.0f, WALL / 2})
            for (int k = 0; k < 5; k++) {
                const float u[5] = {-DOOR_HALF, -DOOR_HALF, 0, DOOR_HALF, DOOR_HALF};
                const float z[5] = {DOOR_TOP - 64, DOOR_TOP, DOOR_TOP, DOOR_TOP, DOOR_TOP - 64};
                pts.push_back(axis == 0 ? bspwVec_t{at + t, mid + u[k], z[k]} : bspwVec_t{mid + u[k], at + t, z[k]});
            }
        Level_Patch(b, 5, 3, pts);
    }
    // pipes: quarter rounds along two walls under the ceiling
    for (int side = 0; side < 2; side++) {
        float rad = r.Range(32, 96);
        std::vector<bspwVec_t> pts;
        for (float t : {0.0f, 0.5f, 1.0f}) {
            float along = in0 + t * (in1 - in0);
            bspwVec_t a{}, m{}, e{};
            if (side == 0) {
                a = {x0 + in0, y0 + along, CEILING - rad};
                m = {x0 + in0, y0 + along, CEILING};
                e = {x0 + in0 + rad, y0 + along, CEILING};
            } else {
                a = {x0 + along, y0 + in1, CEILING - rad};
                m = {x0 + along, y0 + in1, CEILING};
                e = {x0 + along, y0 + in1 - rad, CEILING};
            }
            pts.push_back(a);
            pts.push_back(m);
            pts.push_back(e);
        }
        Level_Patch(b, 3, 3, pts);
    }
    // columns: cylinders of 9 x 3 points closing on themselves
    int columns = 2 + r.Below(4);
    for (int c = 0; c < columns; c++) {
        float rad = r.Range(16, 56), cx = x0 + r.Range(in0 + 96, in1 - 96), cy = y0 + r.Range(in0 + 96, in1 - 96);
        const float ring[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
        std::vector<bspwVec_t> pts;
        for (float z : {0.0f, CEILING / 2, CEILING})
            for (const auto &q : ring)
                pts.push_back({cx + rad * q[0], cy + rad * q[1], z});
        Level_Patch(b, 9, 3, pts);
    }
    // bevelled trims: small quarter rounds along the floor
    int trims = 4 + r.Below(8);
    for (int c = 0; c < trims; c++) {
        float rad = r.Range(8, 24), len = r.Range(128, 512), along = r.Range(in0, in1 - len);
        bool alongY = r.Below(2);
        float wall = alongY ? x0 + in0 : y0 + in0;
        std::vector<bspwVec_t> pts;
        for (float t : {0.0f, 0.5f, 1.0f}) {
            float s = (alongY ? y0 : x0) + along + t * len;
            bspwVec_t a = alongY ? bspwVec_t{wall, s, rad} : bspwVec_t{s, wall, rad};
            bspwVec_t m = alongY ? bspwVec_t{wall, s, 0} : bspwVec_t{s, wall, 0};
            bspwVec_t e = alongY ? bspwVec_t{wall + rad, s, 0} : bspwVec_t{s, wall + rad, 0};
            pts.push_back(a);
            pts.push_back(m);
            pts.push_back(e);
        }
        Level_Patch(b, 3, 3, pts);
    }
    // a bumpy floor of 9 x 9 points over half the room, in every other room
    if ((i + j) % 2 == 0) {
        float fx = x0 + r.Range(in0 + 32, ROOM / 2 - 64), fy = y0 + r.Range(in0 + 32, ROOM / 2 - 64);
        std::vector<bspwVec_t> pts;
        for (int v = 0; v < 9; v++)
            for (int u = 0; u < 9; u++) {
                bool edge = u == 0 || v == 0 || u == 8 || v == 8;
                pts.push_back({fx + 64.0f * (float)u, fy + 64.0f * (float)v, edge ? 0.0f : r.Range(0, 64)});
            }
        Level_Patch(b, 9, 9, pts);
    }
    // a shallow dome of 5 x 5 points under the ceiling
    {
        float dx = x0 + ROOM / 2 - 256, dy = y0 + ROOM / 2 - 256, depth = r.Range(48, 128);
        std::vector<bspwVec_t> pts;
        for (int v = 0; v < 5; v++)
            for (int u = 0; u < 5; u++) {
                float bu = (u == 0 || u == 4) ? 0 : 1, bv = (v == 0 || v == 4) ? 0 : 1;
                pts.push_back({dx + 128.0f * (float)u, dy + 128.0f * (float)v, CEILING - depth * bu * bv});
            }
        Level_Patch(b, 5, 5, pts);
    }
}

// Open places: a player box (30 x 30 x 56, the origin 24 above its feet) clear of every brush and patch by
// a unit, standing on the floor or floating a little above it.
std::vector<bspwVec_t> Level_Spots(levelBuild_t &b, int count) {
    std::vector<bspwVec_t> spots;
    const float half = ROOMS * ROOM / 2;
    const bspwVec_t mins = {-16, -16, -25}, maxs = {16, 16, 33};
    for (int tries = 0; (int)spots.size() < count && tries < count * 100; tries++) {
        // whole units, as the entity text has them
        bspwVec_t p = {(float)(int)b.rng.Range(-half + 32, half - 32), (float)(int)b.rng.Range(-half + 32, half - 32),
                       b.rng.Below(3) ? 25.0f : (float)(int)b.rng.Range(25, CEILING - 40)};
        bool clear = true;
        for (size_t k = 0; k < b.boxMins.size() && clear; k++) {
            bool overlap = true;
            for (int a = 0; a < 3; a++)
                overlap = overlap && p[a] + maxs[a] > b.boxMins[k][a] && p[a] + mins[a] < b.boxMaxs[k][a];
            clear = !overlap;
        }
        if (clear)
            spots.push_back(p);
    }
    return spots;
}
} // namespace

bspwLevel_t Bspw_GenerateLevel(bspwLevelShape_t shape, uint32_t seed) {
    levelBuild_t b;
    b.rng.state = seed * 2654435761ull + 1;
    b.map.shaders = {{"textures/level/wall", 0, 1},
                     {"textures/level/detail", 0x10, 1 | 0x8000000},
                     {"textures/level/water", 0x4, 0x20},
                     {"textures/level/clip", 0x80, 0x10000},
                     {"textures/level/curve", 0x40, 1}};
    Level_Structure(b);
    const float base = -ROOMS * ROOM / 2;
    bool crowded = shape == bspwLevelShape_t::crowdedLeafs;
    for (int i = 0; i < ROOMS; i++)
        for (int j = 0; j < ROOMS; j++) {
            float x0 = base + i * ROOM, y0 = base + j * ROOM;
            Level_Clutter(b, x0, y0, crowded ? 120 : 40);
            if (!crowded)
                Level_Curves(b, i, j, x0, y0);
        }
    bspwLevel_t level;
    level.spots = Level_Spots(b, 256);
    for (const bspwVec_t &p : level.spots)
        b.map.entities += "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"" + std::to_string((int)p[0]) +
                          " " + std::to_string((int)p[1]) + " " + std::to_string((int)p[2]) + "\"\n}\n";
    Bspw_BuildTree(b.map, crowded ? 400 : 120);
    level.map = std::move(b.map);
    return level;
}
