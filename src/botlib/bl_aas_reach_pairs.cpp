// The pairs of areas the reachability computation tests, and the tests from one area.
//
// Every pair test refuses two areas whose boxes lie further apart on x or y than its longest way: 10
// for swimming, walking and ledges, the longest jump for ladders and jumps, the longest rocket jump and
// the grapple's reach for the second pass. Grids of the boxes over x and y hand each area, in area
// order, only the areas some test could link it to: its neighbours, the ground a jump from it can reach
// (bounded by the height between them), other ladders, and rocket jump goals. Every other area would be
// refused by the tests' first checks, so the links and their order are those of the scan over every pair.
#include "botlib/bl_aas_reach.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {
struct reachBox_t {
    float lo[2], hi[2];
};

// Each cell lists the areas whose box overlaps it; boxes outside the grid fall in its border cells.
struct reachGrid_t {
    float origin[2] = {}, cellSize = 1;
    int nx = 0, ny = 0;
    std::vector<int> cellFirst, cellAreas; // per cell and one more: its first entry; areas by cell
};

struct reachPairs_t {
    bool ready;
    float firstReach, secondReach; // longest way of each pass, with a margin
    reachGrid_t all;               // every area by its box
    reachGrid_t far;               // jump grounds and ladders by their boxes and their grounds' boxes
    reachGrid_t goals;             // rocket jump goals by their boxes
    std::vector<reachBox_t> farBoxes;
    bool unboundedJumps; // some ground has no box: jumps are looked for as far as the longest
    std::vector<uint64_t> marks; // a bit per area: collected for the current source
    std::vector<int> first, second;
};
reachPairs_t reachPairs;
bool fullPairScan;

// Registrations a grid may hold before its cells grow: a file's huge boxes would cover every cell.
constexpr size_t REACH_GRID_ENTRIES_PER_AREA = 64;
constexpr int REACH_GRID_MAX_SIDE = 512;

reachBox_t AAS_AreaBox(int area) {
    const aasArea_t &a = aasWorld.areas[area];
    return {{a.mins[0], a.mins[1]}, {a.maxs[0], a.maxs[1]}};
}

// visit(cell) for every cell the box, grown by the margin, overlaps.
template <class Visit> void AAS_ForGridCells(const reachGrid_t &g, const reachBox_t &box, float margin, Visit visit) {
    auto cell = [&g](float v, int k) {
        const int n = k ? g.ny : g.nx;
        // Clamped before the conversion: a file's extreme bounds or reach put it far outside int.
        const float f = (v - g.origin[k]) / g.cellSize;
        if (!(f > 0))
            return 0;
        return f >= (float)(n - 1) ? n - 1 : (int)f;
    };
    const int x0 = cell(box.lo[0] - margin, 0), x1 = cell(box.hi[0] + margin, 0);
    const int y0 = cell(box.lo[1] - margin, 1), y1 = cell(box.hi[1] + margin, 1);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            visit(y * g.nx + x);
}

// A grid over the boxes of the areas for which box(area) is true, cells of at least minCell. False
// when the boxes have no finite span.
template <class Box> bool AAS_BuildGrid(reachGrid_t &g, float minCell, Box box) {
    g = reachGrid_t{};
    reachBox_t b;
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    bool first = true;
    for (int a = 1; a < aasWorld.numAreas; a++) {
        if (!box(a, b))
            continue;
        for (int k = 0; k < 2; k++) {
            lo[k] = first ? b.lo[k] : std::min(lo[k], b.lo[k]);
            hi[k] = first ? b.hi[k] : std::max(hi[k], b.hi[k]);
        }
        first = false;
    }
    if (!std::isfinite(hi[0] - lo[0]) || !std::isfinite(hi[1] - lo[1]))
        return false; // also where the span itself overflows
    const size_t limit = REACH_GRID_ENTRIES_PER_AREA * (size_t)aasWorld.numAreas + 4096;
    g.origin[0] = lo[0];
    g.origin[1] = lo[1];
    g.cellSize = std::max({minCell, (hi[0] - lo[0]) / REACH_GRID_MAX_SIDE, (hi[1] - lo[1]) / REACH_GRID_MAX_SIDE});
    for (;; g.cellSize *= 2) {
        g.nx = std::min(REACH_GRID_MAX_SIDE, (int)((hi[0] - lo[0]) / g.cellSize) + 1);
        g.ny = std::min(REACH_GRID_MAX_SIDE, (int)((hi[1] - lo[1]) / g.cellSize) + 1);
        g.cellFirst.assign((size_t)g.nx * (size_t)g.ny + 1, 0);
        size_t entries = 0;
        for (int a = 1; a < aasWorld.numAreas && entries <= limit; a++)
            if (box(a, b))
                AAS_ForGridCells(g, b, 0, [&](int c) {
                    g.cellFirst[(size_t)c + 1]++;
                    entries++;
                });
        if (entries <= limit || (g.nx == 1 && g.ny == 1))
            break;
    }
    for (size_t c = 1; c < g.cellFirst.size(); c++)
        g.cellFirst[c] += g.cellFirst[c - 1];
    g.cellAreas.assign((size_t)g.cellFirst.back(), 0);
    std::vector<int> fill(g.cellFirst.begin(), g.cellFirst.end() - 1);
    for (int a = 1; a < aasWorld.numAreas; a++)
        if (box(a, b))
            AAS_ForGridCells(g, b, 0, [&](int c) { g.cellAreas[(size_t)fill[(size_t)c]++] = a; });
    return true;
}

// Marks every area of the grid whose box (boxOf) lies within the margin of the box and that take(j)
// accepts.
template <class BoxOf, class Take>
void AAS_MarkNear(const reachGrid_t &g, BoxOf boxOf, const reachBox_t &box, float margin, Take take) {
    reachPairs_t &p = reachPairs;
    const float lo[2] = {box.lo[0] - margin, box.lo[1] - margin}, hi[2] = {box.hi[0] + margin, box.hi[1] + margin};
    AAS_ForGridCells(g, box, margin, [&](int c) {
        for (int k = g.cellFirst[(size_t)c]; k < g.cellFirst[(size_t)c + 1]; k++) {
            const int j = g.cellAreas[(size_t)k];
            const reachBox_t b = boxOf(j);
            if (b.lo[0] > hi[0] || b.hi[0] < lo[0] || b.lo[1] > hi[1] || b.hi[1] < lo[1] || !take(j))
                continue;
            p.marks[(size_t)j / 64] |= uint64_t{1} << (j % 64);
        }
    });
}
reachBox_t AAS_FarBox(int area) { return reachPairs.farBoxes[(size_t)area]; }

// The marked areas in area order, the marks cleared.
void AAS_TakeMarks(std::vector<int> &out) {
    out.clear();
    std::vector<uint64_t> &marks = reachPairs.marks;
    for (size_t w = 0; w < marks.size(); w++)
        for (; marks[w]; marks[w] &= marks[w] - 1)
            out.push_back((int)(w * 64) + std::countr_zero(marks[w]));
}

float AAS_BoxGap(const aasArea_t &a, const aasArea_t &b) {
    float gap = 0;
    for (int k = 0; k < 2; k++)
        gap = std::max(gap, std::max(a.mins[k] - b.maxs[k], b.mins[k] - a.maxs[k]));
    return gap;
}

bool AAS_Jumper(int area) {
    return (AAS_Flags(area) & AF_GROUNDED) && (aasWorld.areaSettings[area].presenceType & PT_NORMAL);
}
bool AAS_RocketGoal(int area) {
    return (AAS_Flags(area) & (AF_GROUNDED | AF_WEAPON_JUMP)) == (AF_GROUNDED | AF_WEAPON_JUMP);
}

// The candidates of the first pass from area i: the areas it touches (swimming, walking, ledges),
// other ladders, and the ground a jump from it may reach.
void AAS_FirstPassCandidates(int i) {
    reachPairs_t &p = reachPairs;
    const reachBox_t box = AAS_AreaBox(i);
    AAS_MarkNear(p.all, AAS_AreaBox, box, 11, [i](int j) { return j != i; });
    const bool ladder = AAS_Flags(i) & AF_LADDER, jumper = AAS_Jumper(i);
    if (ladder || jumper) {
        float margin = ladder ? p.firstReach : 0;
        if (jumper) {
            const float across = AAS_JumpAcross(i) + 1;
            margin = std::max(margin, across <= p.firstReach && !p.unboundedJumps ? across : p.firstReach);
        }
        AAS_MarkNear(p.far, AAS_FarBox, p.farBoxes[(size_t)i], margin, [i, ladder, jumper](int j) {
            return j != i && ((ladder && (AAS_Flags(j) & AF_LADDER)) || (jumper && AAS_JumpMayLink(i, j)));
        });
    }
    AAS_TakeMarks(p.first);
}

// The candidates of the second pass from area i: every area within the grapple's reach when the
// grapple is on, else the rocket jump goals.
void AAS_SecondPassCandidates(int i) {
    reachPairs_t &p = reachPairs;
    const int flags = AAS_Flags(i);
    if (aasReach.grapple)
        AAS_MarkNear(p.all, AAS_AreaBox, AAS_AreaBox(i), p.secondReach, [i](int j) { return j != i; });
    else if ((flags & AF_GROUNDED) && !(flags & AF_LIQUID))
        AAS_MarkNear(p.goals, AAS_AreaBox, AAS_AreaBox(i), p.secondReach, [i](int j) { return j != i; });
    AAS_TakeMarks(p.second);
}

// Every area but i, for both passes.
void AAS_AllOtherAreas(int i, std::vector<int> &out) {
    out.clear();
    for (int j = 1; j < aasWorld.numAreas; j++)
        if (j != i)
            out.push_back(j);
}
} // namespace

void AAS_SetFullPairScanForTests(int full) { fullPairScan = full != 0; }
bool AAS_FullPairScan() { return fullPairScan; }

void AAS_FreeReachPairs() { reachPairs = reachPairs_t{}; }

void AAS_BuildReachPairs() {
    AAS_FreeReachPairs();
    reachPairs_t &p = reachPairs;
    // A margin over each bound: the tests compare sums, the grid differences.
    p.firstReach = std::max(10.0f, AAS_LongestJump()) + 1;
    p.secondReach = std::max(AAS_LongestWeaponJump(), aasReach.grapple ? AAS_LONGEST_GRAPPLE : 0.0f) + 1;
    if (fullPairScan || aasWorld.numAreas < 2 || !std::isfinite(std::max(p.firstReach, p.secondReach)) ||
        !(p.firstReach > 0) || !(p.secondReach > 0))
        return; // settings without a bound: every pair
    p.farBoxes.resize((size_t)aasWorld.numAreas);
    for (int a = 1; a < aasWorld.numAreas; a++) {
        reachBox_t &b = p.farBoxes[(size_t)a];
        b = AAS_AreaBox(a);
        float lo[2], hi[2];
        const int ground = AAS_JumpGroundBox(a, lo, hi);
        for (int k = 0; k < 2 && ground > 0; k++) {
            b.lo[k] = std::min(b.lo[k], lo[k]);
            b.hi[k] = std::max(b.hi[k], hi[k]);
        }
        p.unboundedJumps = p.unboundedJumps || (ground < 0 && AAS_Jumper(a));
    }
    auto any = [](int a, reachBox_t &b) { return b = AAS_AreaBox(a), true; };
    auto far = [](int a, reachBox_t &b) {
        b = reachPairs.farBoxes[(size_t)a];
        return AAS_Jumper(a) || (AAS_Flags(a) & AF_LADDER);
    };
    auto goal = [](int a, reachBox_t &b) { return b = AAS_AreaBox(a), AAS_RocketGoal(a); };
    // Neighbours are found in cells near the size of small areas, jumps in cells of a quarter of the
    // longest jump.
    if (!AAS_BuildGrid(p.all, 64, any) || !AAS_BuildGrid(p.far, p.firstReach / 4, far) ||
        !AAS_BuildGrid(p.goals, 64, goal))
        return AAS_FreeReachPairs();
    p.marks.assign(((size_t)aasWorld.numAreas + 63) / 64, 0);
    p.ready = true;
}

void AAS_ReachFromArea(int i) {
    reachPairs_t &p = reachPairs;
    const int contentsI = AAS_Contents(i);
    const aasArea_t &a = aasWorld.areas[i];
    if (p.ready)
        AAS_FirstPassCandidates(i);
    else
        AAS_AllOtherAreas(i, p.first);
    for (int j : p.first) {
        if (p.ready) {
            const float gap = AAS_BoxGap(a, aasWorld.areas[j]);
            if (!(gap <= std::max(p.firstReach, p.secondReach)) || gap > p.firstReach)
                continue;
        }
        if ((contentsI & (AC_TELEPORTER | AC_JUMP_PAD)) && !(AAS_Contents(j) & (AC_TELEPORTER | AC_JUMP_PAD)))
            continue;
        if (AAS_AreaHasLinkTo(i, j))
            continue;
        // Swimming, walking and ledges all want the boxes within 10 on x and y.
        const bool touching = AAS_BoxesNear(a, aasWorld.areas[j], 10, 2);
        if ((touching && (AAS_ReachSwim(i, j) || AAS_ReachWalk(i, j) || AAS_ReachLedge(i, j))) ||
            AAS_ReachLadder(i, j))
            continue;
        AAS_ReachJump(i, j);
    }
    if (contentsI & (AC_TELEPORTER | AC_JUMP_PAD))
        return;
    if (p.ready)
        AAS_SecondPassCandidates(i);
    for (int j : p.ready ? p.second : p.first) {
        // Both tests want the target's top at or above the source's bottom.
        if (p.ready) {
            const float gap = AAS_BoxGap(a, aasWorld.areas[j]);
            if (!(gap <= std::max(p.firstReach, p.secondReach)) || gap > p.secondReach ||
                aasWorld.areas[j].maxs[2] < a.mins[2])
                continue;
        }
        if (AAS_AreaHasLinkTo(i, j))
            continue;
        if (aasReach.grapple)
            AAS_ReachGrapple(i, j);
        AAS_ReachWeaponJump(i, j);
    }
}
