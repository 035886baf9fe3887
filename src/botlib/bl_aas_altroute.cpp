// Intermediate goals on the way from a start to a goal area: groups of areas that cost little more than the
// direct trip and bring the goal nearer, one representative per group.
#include "botlib/bl_aas.h"
#include "botlib/bl_local.h"

#include <cstring>
#include <vector>

namespace {
// Finds stopover areas between a start and a goal and reduces them to one goal per connected
// group. The query first marks each candidate area whose travel times from the start and to the
// goal pass two limits relative to the direct time. It then walks the marks in area order,
// flooding each group through shared faces and choosing the member nearest the group's mean
// centre. Marks and the group list live in shared buffers, so setup must run for the current world
// before a query, and each query overwrites the previous one's results.
struct midrangeMark_t {
    int32_t marked;
    uint16_t startTime, goalTime;
};
struct midrangeState_t {
    midrangeMark_t *marks = nullptr;
    int32_t *group = nullptr;
    int areaCount = 0;
};
midrangeState_t midrange;

bool AAS_MidrangeCandidate(int area, int kinds) {
    const aasAreaSettings_t &s = aasWorld.areaSettings[area];
    if (!s.numReachableAreas)
        return false;
    // MIDRANGE_ALL accepts an area whatever its contents; otherwise one requested portal kind has
    // to match.
    return (kinds & MIDRANGE_ALL) || ((kinds & MIDRANGE_CLUSTER_PORTALS) && (s.contents & AC_CLUSTER_PORTAL)) ||
           ((kinds & MIDRANGE_VIEW_PORTALS) && (s.contents & AC_VIEW_PORTAL));
}

// The marked area on the other side of an area's face `f`, or 0.
int AAS_MarkedNeighbour(int area, int f) {
    const aasArea_t &a = aasWorld.areas[area];
    const int index = a.firstFace + f;
    if (index < 0 || index >= aasWorld.faceIndexSize)
        return 0;
    int face = aasWorld.faceIndex[index];
    // Face indices are signed, and only the magnitude selects the face.
    face = face < 0 ? -face : face;
    if (face >= aasWorld.numFaces)
        return 0;
    const int other = AAS_OtherArea(aasWorld.faces[face], area);
    return other > 0 && other < midrange.areaCount && midrange.marks[other].marked ? other : 0;
}

// The marked areas joined to `first` through faces, in depth-first order, unmarked as they join; an
// explicit stack of (area, next face), since a group can span the whole map.
int AAS_CollectMidrangeGroup(int first) {
    struct step_t {
        int area, face;
    };
    std::vector<step_t> stack{{first, 0}};
    midrange.marks[first].marked = 0;
    midrange.group[0] = first;
    int count = 1;
    while (!stack.empty()) {
        step_t &top = stack.back();
        if (top.face >= aasWorld.areas[top.area].numFaces) {
            stack.pop_back();
            continue;
        }
        // The face counter advances before the push below, which may reallocate the stack and
        // leave `top` dangling.
        const int other = AAS_MarkedNeighbour(top.area, top.face++);
        if (!other)
            continue;
        // Unmarking on joining, not on popping, lets an area enter only once even when several
        // members touch it, so the count stays below areaCount and fits the group array.
        midrange.marks[other].marked = 0;
        midrange.group[count++] = other;
        stack.push_back({other, 0});
    }
    return count;
}
} // namespace

void AAS_SetupMidrangeAreas() {
    AAS_ReleaseMidrangeAreas();
    if (aasWorld.numAreas < 1)
        return;
    midrange.areaCount = aasWorld.numAreas;
    midrange.marks = (midrangeMark_t *)BotMem_AllocCleared((int)sizeof(midrangeMark_t) * aasWorld.numAreas);
    midrange.group = (int32_t *)BotMem_AllocCleared((int)sizeof(int32_t) * aasWorld.numAreas);
}

void AAS_ReleaseMidrangeAreas() {
    if (midrange.marks)
        BotMem_Free(midrange.marks);
    if (midrange.group)
        BotMem_Free(midrange.group);
    // Resetting the pointers makes a second release do nothing and makes queries return 0 until
    // the next setup.
    midrange = midrangeState_t{};
}

int AAS_MidrangeGoalAreas(const float *startOrigin, int startArea, int goalArea, int travelFlags,
                          void *goals, int maxGoals, int kinds) {
    // A differing area count means the buffers were sized for another world.
    if (maxGoals < 1 || !goals || !midrange.marks || midrange.areaCount != aasWorld.numAreas)
        return 0;
    if (startArea <= 0 || goalArea <= 0 || startArea >= aasWorld.numAreas || goalArea >= aasWorld.numAreas)
        return 0;
    const int direct = AAS_AreaTravelTimeToGoalArea(startArea, startOrigin, goalArea, travelFlags);
    // A query that stopped at maxGoals leaves marks behind, which would otherwise leak into this
    // one.
    memset(midrange.marks, 0, sizeof(midrangeMark_t) * (size_t)midrange.areaCount);
    int found = 0;
    for (int i = 1; i < aasWorld.numAreas; i++) {
        if (!AAS_MidrangeCandidate(i, kinds))
            continue;
        const int s = AAS_AreaTravelTimeToGoalArea(startArea, startOrigin, i, travelFlags);
        // A time of 0 counts as no route. If direct itself is 0, every nonzero time exceeds the
        // limit and no area is marked.
        if (!s || s > 1.1f * (float)direct)
            continue;
        const int g = AAS_AreaTravelTimeToGoalArea(i, nullptr, goalArea, travelFlags);
        // With a direct time of 1000, an area 600 from the start and 700 from the goal passes both
        // limits, while one 850 from the goal is dropped.
        if (!g || g > 0.8f * (float)direct)
            continue;
        midrange.marks[i] = {1, (uint16_t)s, (uint16_t)g};
        BotLog_Write("%d midrange area %d", found++, i);
    }
    int written = 0;
    // Groups come out by their lowest area number, not by cost, so a small maxGoals cuts off the
    // higher numbered ones.
    for (int k = 1; k < aasWorld.numAreas && written < maxGoals; k++) {
        if (!midrange.marks[k].marked)
            continue;
        const int count = AAS_CollectMidrangeGroup(k);
        float mean[3] = {0, 0, 0};
        for (int i = 0; i < count; i++)
            for (int c = 0; c < 3; c++)
                mean[c] += aasWorld.areas[midrange.group[i]].center[c];
        for (float &m : mean)
            m /= (float)count;
        // The mean can lie outside every member, so a real area is chosen by squared distance to
        // it.
        int best = midrange.group[0];
        float bestDistance = -1;
        for (int i = 0; i < count; i++) {
            const float *center = aasWorld.areas[midrange.group[i]].center;
            float d = 0;
            for (int c = 0; c < 3; c++)
                d += (center[c] - mean[c]) * (center[c] - mean[c]);
            // The negative start value accepts the first member; on a tie the earlier one stays.
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = midrange.group[i];
            }
        }
        // Joining a group clears only the mark: the times stay.
        const midrangeMark_t bestTimes = midrange.marks[best];
        aasMidrangeGoal_t goal{};
        memcpy(goal.origin, aasWorld.areas[best].center, sizeof(goal.origin));
        goal.areaNum = best;
        goal.startTime = bestTimes.startTime;
        goal.goalTime = bestTimes.goalTime;
        // The detour's cost over the direct trip: 600 + 700 - 1000 gives 300.
        goal.extraTime = (uint16_t)(bestTimes.startTime + bestTimes.goalTime - direct);
        // The caller's array carries no alignment.
        BotSlot_Out((uint8_t *)goals + sizeof(goal) * (size_t)written++, goal);
    }
    return written;
}
