// Clustering: portal areas found in the geometry (narrow passages between two
// planes, such as door frames), then clusters flooded over the reachabilities
// between them. Runs during frames, so everything it builds is zone memory.
#include "botlib/bl_aas.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace {
constexpr int CLUSTER_LIMIT = 65535;
constexpr int AAS_MAX_PORTALAREAS = 1024;

int clusterLimit = CLUSTER_LIMIT;

// -- portal detection ------------------------------------------------------------

// The face numbers of an area, signs dropped.
template <typename F> void AAS_ForEachFace(int areaNum, F &&visit) {
    const aasArea_t &area = aasWorld.areas[areaNum];
    for (int i = 0; i < area.numFaces; i++) {
        const int32_t f = aasWorld.faceIndex[area.firstFace + i];
        visit(f < 0 ? -f : f);
    }
}

bool AAS_InList(const std::vector<int> &list, int areaNum) {
    return std::find(list.begin(), list.end(), areaNum) != list.end();
}

// Work lists of the portal test, kept between areas: it runs once for every area.
struct portalScratch_t {
    std::vector<int> group, stack, frontFaces, backFaces, frontAreas, backAreas, numFront, numBack, backEdges;
    std::vector<uint8_t> marks;
} scratch;

// Marks every list member reachable from list[index] through non-solid faces between members.
void AAS_FloodConnectedAreas(const std::vector<int> &list, std::vector<uint8_t> &marks, int index) {
    std::vector<int> &stack = scratch.stack;
    stack.assign(1, index);
    marks[(size_t)index] = 1;
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        AAS_ForEachFace(list[(size_t)at], [&](int f) {
            const aasFace_t &face = aasWorld.faces[f];
            if (face.faceFlags & FF_SOLID)
                return;
            const int other = AAS_OtherArea(face, list[(size_t)at]);
            for (size_t i = 0; i < list.size(); i++)
                if (list[i] == other && !marks[i]) {
                    marks[i] = 1;
                    stack.push_back((int)i);
                }
        });
    }
}

bool AAS_AreasConnected(const std::vector<int> &list) {
    if (list.size() > (size_t)AAS_MAX_PORTALAREAS)
        return false;
    if (list.size() <= 1)
        return true;
    std::vector<uint8_t> &marks = scratch.marks;
    marks.assign(list.size(), 0);
    AAS_FloodConnectedAreas(list, marks, 0);
    return std::all_of(marks.begin(), marks.end(), [](uint8_t m) { return m != 0; });
}

// The area and every area behind a non-solid face of a member whose presence
// types are a strict subset of that member's.
void AAS_GatherSubsetPresenceAreas(std::vector<int> &list, int areaNum) {
    std::vector<int> &stack = scratch.stack;
    stack.assign(1, areaNum);
    list.push_back(areaNum);
    while (!stack.empty()) {
        const int member = stack.back();
        stack.pop_back();
        const int presence = aasWorld.areaSettings[member].presenceType;
        bool full = false;
        AAS_ForEachFace(member, [&](int f) {
            const aasFace_t &face = aasWorld.faces[f];
            if (full || (face.faceFlags & FF_SOLID))
                return;
            const int other = AAS_OtherArea(face, member);
            const int otherPresence = aasWorld.areaSettings[other].presenceType;
            if (!other || otherPresence == presence || (otherPresence & ~presence) || AAS_InList(list, other))
                return;
            if ((int)list.size() >= AAS_MAX_PORTALAREAS) {
                AAS_FatalPrint("MAX_PORTALAREAS\n");
                full = true;
                return;
            }
            list.push_back(other);
            stack.push_back(other);
        });
        if (full)
            return;
    }
}

// Marks the area's group as a portal when its outside faces lie on two planes
// only, each side's areas hang together and the two sides share no edge.
int AAS_MarkPossiblePortal(int areaNum) {
    aasAreaSettings_t &settings = aasWorld.areaSettings[areaNum];
    if ((settings.contents & AC_CLUSTER_PORTAL) || !(settings.areaFlags & AF_GROUNDED))
        return 0;
    portalScratch_t &w = scratch;
    std::vector<int> &group = w.group, &frontFaces = w.frontFaces, &backFaces = w.backFaces;
    std::vector<int> &frontAreas = w.frontAreas, &backAreas = w.backAreas;
    group.clear();
    frontFaces.clear();
    backFaces.clear();
    frontAreas.clear();
    backAreas.clear();
    AAS_GatherSubsetPresenceAreas(group, areaNum);
    std::vector<int> &numFront = w.numFront, &numBack = w.numBack;
    numFront.assign(group.size(), 0);
    numBack.assign(group.size(), 0);
    int frontPlane = -1, backPlane = -1;
    for (size_t g = 0; g < group.size(); g++) {
        bool refused = false;
        AAS_ForEachFace(group[g], [&](int f) {
            const aasFace_t &face = aasWorld.faces[f];
            const int other = AAS_OtherArea(face, group[g]);
            if (refused || (face.faceFlags & FF_SOLID) || !other || AAS_InList(group, other))
                return;
            if (aasWorld.areaSettings[other].contents & AC_CLUSTER_PORTAL) {
                refused = true;
                return;
            }
            const int plane = face.planeNum & ~1;
            if (frontPlane < 0)
                frontPlane = plane;
            if (plane == frontPlane) {
                frontFaces.push_back(f);
                if (!AAS_InList(frontAreas, other))
                    frontAreas.push_back(other);
                numFront[g]++;
                return;
            }
            if (backPlane < 0)
                backPlane = plane;
            if (plane != backPlane) {
                refused = true;
                return;
            }
            backFaces.push_back(f);
            if (!AAS_InList(backAreas, other))
                backAreas.push_back(other);
            numBack[g]++;
        });
        if (refused)
            return 0;
    }
    for (size_t g = 0; g < group.size(); g++)
        if (!numFront[g] || !numBack[g])
            return 0;
    if (!AAS_AreasConnected(frontAreas) || !AAS_AreasConnected(backAreas))
        return 0;
    auto forEachEdge = [](int f, auto &&visit) {
        const aasFace_t &face = aasWorld.faces[f];
        for (int i = 0; i < face.numEdges; i++) {
            const int32_t e = aasWorld.edgeIndex[face.firstEdge + i];
            if (!visit(e < 0 ? -e : e))
                return false;
        }
        return true;
    };
    std::vector<int> &backEdges = w.backEdges;
    backEdges.clear();
    for (int f : backFaces)
        forEachEdge(f, [&](int e) {
            backEdges.push_back(e);
            return true;
        });
    std::sort(backEdges.begin(), backEdges.end());
    for (int f : frontFaces)
        if (!forEachEdge(f, [&](int e) { return !std::binary_search(backEdges.begin(), backEdges.end(), e); }))
            return 0;
    for (int a : group) {
        aasWorld.areaSettings[a].contents |= AC_CLUSTER_PORTAL | AC_ROUTE_PORTAL;
        BotLog_Write("possible portal: %d\r\n", a);
    }
    return (int)group.size();
}

// -- clusters --------------------------------------------------------------------

// Arrays of one clustering pass, sized for the world (never more than the limit).
struct clusterBuild_t {
    aasPortal_t *portals;
    int numPortals, maxPortals;
    int32_t *portalIndex;
    int portalIndexSize, maxPortalIndex;
    aasCluster_t *clusters;
    int numClusters, maxClusters;
    std::vector<int> portalOfArea; // portal number per area, 0 for none
    std::vector<int> members;      // areas given to the cluster being built
    std::vector<int> sourceFirst;  // per area and one more: its first entry in sources
    std::vector<int> sources;      // areas with a reachability into each area, by area
    bool demoted;                  // the failing pass took a portal bit away
};

// Gives the area and everything reachable from it without crossing a portal
// to the cluster; portals met are attached to it. 0 when the flood fails.
int AAS_FloodClusterAreas_r(clusterBuild_t &b, int start, int cluster) {
    std::vector<std::pair<int, int>> stack; // area, its next reachability
    auto enter = [&](int areaNum) -> int {  // 0 failed, 1 nothing to walk, 2 walk its reachabilities
        if (areaNum < 1 || areaNum >= aasWorld.numAreas) {
            AAS_FatalPrint("AAS_FloodClusterAreas_r: areanum out of range\n");
            return 0;
        }
        aasAreaSettings_t &s = aasWorld.areaSettings[areaNum];
        // A portal area's cluster field holds its portal; only the portal knows its sides.
        if (s.cluster > 0) {
            if (s.cluster == cluster)
                return 1;
            AAS_FatalPrint("cluster %d touched cluster %d at area %d\n", cluster, s.cluster, areaNum);
            return 0;
        }
        if (s.contents & AC_CLUSTER_PORTAL) {
            const int pn = b.portalOfArea[(size_t)areaNum];
            if (!pn) {
                AAS_FatalPrint("no portal of area %d\n", areaNum);
                return 1;
            }
            aasPortal_t &p = b.portals[pn];
            if (p.frontCluster == cluster || p.backCluster == cluster)
                return 1;
            if (!p.frontCluster)
                p.frontCluster = cluster;
            else if (!p.backCluster)
                p.backCluster = cluster;
            else {
                s.contents &= ~AC_CLUSTER_PORTAL;
                BotLog_Write("portal area %d is separating more than two clusters\r\n", areaNum);
                b.demoted = true;
                return 0;
            }
            if (b.portalIndexSize >= b.maxPortalIndex) {
                // A portal left out of its cluster's list would route wrongly: the pass fails.
                AAS_FatalPrint("AAS_MAX_PORTALINDEXSIZE\n");
                return 0;
            }
            s.cluster = -pn;
            aasCluster_t &c = b.clusters[cluster];
            b.portalIndex[c.firstPortal + c.numPortals] = pn;
            c.numPortals++;
            b.portalIndexSize++;
            return 1;
        }
        s.cluster = cluster;
        s.clusterAreaNum = b.clusters[cluster].numAreas++;
        b.members.push_back(areaNum);
        return 2;
    };
    const int first = enter(start);
    if (first != 2)
        return first;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto &[areaNum, next] = stack.back();
        const aasAreaSettings_t &s = aasWorld.areaSettings[areaNum];
        if (next >= s.numReachableAreas) {
            stack.pop_back();
            continue;
        }
        const int dest = aasWorld.reachability[s.firstReachableArea + next++].areaNum;
        if (!dest)
            continue;
        const int r = enter(dest);
        if (!r)
            return 0;
        if (r == 2)
            stack.emplace_back(dest, 0);
    }
    return 1;
}

// Cluster area numbers: areas with reachabilities first, then its portals with
// them, then the areas and portals without, so that the numbers below the
// reachability area count are exactly those with reachabilities.
void AAS_NumberClusterAreas(clusterBuild_t &b, int cluster) {
    aasCluster_t &c = b.clusters[cluster];
    c.numAreas = c.numReachabilityAreas = 0;
    std::sort(b.members.begin(), b.members.end());
    for (int pass = 0; pass < 2; pass++) {
        const bool reachable = pass == 0;
        for (int a : b.members)
            if ((aasWorld.areaSettings[a].numReachableAreas > 0) == reachable) {
                aasWorld.areaSettings[a].clusterAreaNum = c.numAreas++;
                c.numReachabilityAreas += reachable;
            }
        for (int i = 0; i < c.numPortals; i++) {
            aasPortal_t &p = b.portals[b.portalIndex[c.firstPortal + i]];
            if ((aasWorld.areaSettings[p.areaNum].numReachableAreas > 0) != reachable)
                continue;
            p.clusterAreaNum[p.frontCluster == cluster ? 0 : 1] = c.numAreas++;
            c.numReachabilityAreas += reachable;
        }
    }
}

// Grows the cluster over areas whose reachabilities lead into it (one-way ways
// in), until none is left: each new member may open more ways in. The order is
// that of a scan from area 1 restarted after every flood: always the lowest
// numbered way in next, which decides the order of the cluster's portal list.
// Earlier clusters have no ways in left, so the ways in are those into this one.
int AAS_FloodOneWayAreas(clusterBuild_t &b, int cluster) {
    std::priority_queue<int, std::vector<int>, std::greater<int>> waysIn;
    auto isWayIn = [](int area) {
        const aasAreaSettings_t &s = aasWorld.areaSettings[area];
        return !s.cluster && !(s.contents & AC_CLUSTER_PORTAL);
    };
    for (size_t seen = 0;;) {
        for (; seen < b.members.size(); seen++) {
            const int into = b.members[seen];
            for (int k = b.sourceFirst[(size_t)into]; k < b.sourceFirst[(size_t)into + 1]; k++)
                if (isWayIn(b.sources[(size_t)k]))
                    waysIn.push(b.sources[(size_t)k]);
        }
        while (!waysIn.empty() && !isWayIn(waysIn.top()))
            waysIn.pop();
        if (waysIn.empty())
            return 1;
        const int from = waysIn.top();
        waysIn.pop();
        if (!AAS_FloodClusterAreas_r(b, from, cluster))
            return 0;
    }
}

// For every area, the areas with a reachability into it.
void AAS_FindReachabilitySources(clusterBuild_t &b) {
    const aasWorld_t &w = aasWorld;
    b.sourceFirst.assign((size_t)w.numAreas + 1, 0);
    for (int a = 1; a < w.numAreas; a++)
        for (int k = 0; k < w.areaSettings[a].numReachableAreas; k++)
            b.sourceFirst[(size_t)w.reachability[w.areaSettings[a].firstReachableArea + k].areaNum + 1]++;
    for (size_t a = 1; a < b.sourceFirst.size(); a++)
        b.sourceFirst[a] += b.sourceFirst[a - 1];
    b.sources.assign((size_t)b.sourceFirst.back(), 0);
    std::vector<int> fill(b.sourceFirst.begin(), b.sourceFirst.end() - 1);
    for (int a = 1; a < w.numAreas; a++)
        for (int k = 0; k < w.areaSettings[a].numReachableAreas; k++)
            b.sources[(size_t)fill[(size_t)w.reachability[w.areaSettings[a].firstReachableArea + k].areaNum]++] = a;
}

enum passResult_t { PASS_DONE, PASS_AGAIN, PASS_FAILED };

passResult_t AAS_ClusterPass(clusterBuild_t &b) {
    aasWorld_t &w = aasWorld;
    b.numPortals = 1;
    b.portalIndexSize = 0;
    b.numClusters = 1;
    b.demoted = false;
    std::fill(b.portalOfArea.begin(), b.portalOfArea.end(), 0);
    memset(b.portals, 0, (size_t)b.maxPortals * sizeof(aasPortal_t));
    memset(b.clusters, 0, (size_t)b.maxClusters * sizeof(aasCluster_t));
    for (int a = 1; a < w.numAreas; a++) {
        if (!(w.areaSettings[a].contents & AC_CLUSTER_PORTAL))
            continue;
        if (b.numPortals >= b.maxPortals) {
            AAS_FatalPrint("AAS_MAX_PORTALS\n");
            break;
        }
        b.portals[b.numPortals].areaNum = a;
        b.portalOfArea[(size_t)a] = b.numPortals++;
    }
    for (int a = 1; a < w.numAreas; a++)
        w.areaSettings[a].cluster = 0;
    for (int a = 1; a < w.numAreas; a++) {
        const aasAreaSettings_t &s = w.areaSettings[a];
        if (s.cluster || !s.numReachableAreas || (s.contents & AC_CLUSTER_PORTAL))
            continue;
        if (b.numClusters >= b.maxClusters) {
            AAS_FatalPrint("AAS_MAX_CLUSTERS\n");
            return PASS_FAILED;
        }
        const int n = b.numClusters;
        b.clusters[n] = {0, 0, 0, b.portalIndexSize};
        b.members.clear();
        if (!AAS_FloodClusterAreas_r(b, a, n) || !AAS_FloodOneWayAreas(b, n))
            return b.demoted ? PASS_AGAIN : PASS_FAILED;
        AAS_NumberClusterAreas(b, n);
        b.numClusters++;
    }
    for (int p = 1; p < b.numPortals; p++) {
        const aasPortal_t &portal = b.portals[p];
        const char *missing = !portal.frontCluster ? "front" : !portal.backCluster ? "back" : nullptr;
        if (!missing)
            continue;
        w.areaSettings[portal.areaNum].contents &= ~AC_CLUSTER_PORTAL;
        BotLog_Write("portal area %d has no %s cluster\r\n", portal.areaNum, missing);
        return PASS_AGAIN;
    }
    return PASS_DONE;
}

void AAS_FreeClusterBuild(clusterBuild_t &b) {
    BotMem_Free(b.portals);
    BotMem_Free(b.portalIndex);
    BotMem_Free(b.clusters);
    b.portals = nullptr;
    b.portalIndex = nullptr;
    b.clusters = nullptr;
}

void AAS_ClusterReport() {
    const aasWorld_t &w = aasWorld;
    for (int p = 1; p < w.numPortals; p++)
        BotLog_Write("portal %d: area %d\r\n", p, w.portals[p].areaNum);
    BotLib_Print(BLPRINT_MESSAGE, "%6d portals created\n", w.numPortals - 1);
    BotLib_Print(BLPRINT_MESSAGE, "%6d clusters created\n", w.numClusters - 1);
    int64_t total = 0, squares = 0;
    for (int c = 1; c < w.numClusters; c++) {
        const int n = w.clusters[c].numReachabilityAreas;
        BotLib_Print(BLPRINT_MESSAGE, "cluster %d has %d reachability areas\n", c, n);
        total += n;
        squares += (int64_t)n * n;
    }
    BotLib_Print(BLPRINT_MESSAGE, "%6i total reachability areas\n", (int)total);
    BotLib_Print(BLPRINT_MESSAGE, "%6i AAS memory/CPU usage (the lower the better)\n",
                 (int)std::min<int64_t>(3 * ((w.numPortals - 1) * total + squares), INT32_MAX));
}
} // namespace

void AAS_SetClusterLimitForTests(int limit) {
    clusterLimit = limit > 0 && limit < CLUSTER_LIMIT ? limit : CLUSTER_LIMIT;
}

void AAS_BuildClusters() {
    aasWorld_t &w = aasWorld;
    if (!w.loaded || !(w.numClusters < 1 || BotVar_Value("forceclustering") || BotVar_Value("forcereachability")))
        return;
    // A clustering that cannot finish leaves the world as it was loaded.
    const std::vector<aasAreaSettings_t> before(w.areaSettings, w.areaSettings + w.numAreaSettings);

    int forced = 0;
    for (int a = 1; a < w.numAreas; a++) {
        aasAreaSettings_t &s = w.areaSettings[a];
        if (s.contents & AC_VIEW_PORTAL)
            s.contents |= AC_CLUSTER_PORTAL;
        if (s.contents & AC_CLUSTER_PORTAL) {
            BotLog_Write("area %d is a forced portal area\r\n", a);
            forced++;
        }
    }
    BotLib_Print(BLPRINT_MESSAGE, "%6d forced portal areas\n", forced);
    for (int a = 1; a < w.numAreas; a++)
        w.areaSettings[a].cluster = 0;
    int possible = 0;
    for (int a = 1; a < w.numAreas; a++)
        possible += AAS_MarkPossiblePortal(a);
    scratch = portalScratch_t{};
    BotLib_Print(BLPRINT_MESSAGE, "\r%6d possible portal areas\n", possible);
    int numPortalAreas = 0, numReachAreas = 0;
    for (int a = 1; a < w.numAreas; a++) {
        aasAreaSettings_t &s = w.areaSettings[a];
        if (s.contents & AC_CLUSTER_PORTAL) {
            s.contents |= AC_VIEW_PORTAL;
            numPortalAreas++;
        }
        numReachAreas += s.numReachableAreas > 0;
    }

    // Portals come only from portal areas, clusters only start at areas with
    // reachabilities, and each portal sits in the lists of at most two clusters.
    clusterBuild_t b = {};
    b.maxPortals = std::min(numPortalAreas, clusterLimit) + 1;
    b.maxClusters = std::min(numReachAreas, clusterLimit) + 1;
    b.maxPortalIndex = std::min(2 * numPortalAreas, clusterLimit + 1);
    b.portals = (aasPortal_t *)BotMem_AllocCleared(b.maxPortals * (int)sizeof(aasPortal_t));
    b.portalIndex = (int32_t *)BotMem_AllocCleared(std::max(1, b.maxPortalIndex) * (int)sizeof(int32_t));
    b.clusters = (aasCluster_t *)BotMem_AllocCleared(b.maxClusters * (int)sizeof(aasCluster_t));
    b.portalOfArea.resize((size_t)w.numAreas);
    AAS_FindReachabilitySources(b);
    passResult_t result = PASS_FAILED;
    if (b.portals && b.portalIndex && b.clusters) {
        BotLib_Print(BLPRINT_MESSAGE, "\r%6d removed portal areas", 0);
        for (int pass = 0;; pass++) {
            BotLib_Print(BLPRINT_MESSAGE, "\r%6d", pass);
            result = AAS_ClusterPass(b);
            if (result != PASS_AGAIN)
                break;
        }
        BotLib_Print(BLPRINT_MESSAGE, "\n");
    }
    if (result != PASS_DONE) {
        AAS_FreeClusterBuild(b);
        std::copy(before.begin(), before.end(), w.areaSettings);
        BotLib_Print(BLPRINT_ERROR, "AAS_BuildClusters: clustering stopped, the clusters stay as loaded\n");
        return;
    }
    BotMem_Free(w.portals);
    BotMem_Free(w.portalIndex);
    BotMem_Free(w.clusters);
    w.portals = b.portals;
    w.numPortals = b.numPortals;
    w.portalIndex = b.portalIndex;
    w.portalIndexSize = b.portalIndexSize;
    w.clusters = b.clusters;
    w.numClusters = b.numClusters;
    w.saveFile = 1;
    AAS_ClusterReport();
}
