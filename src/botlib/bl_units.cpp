// Placeholders for the units that later steps build (area world, actions,
// weapons, goals, chat, movement, weights, characters). Each holds nothing
// and reports success; a unit that lands takes its functions out of here.
#include "botlib/bl_aas.h"
#include "botlib/bl_ai_goal.h"
#include "botlib/bl_local.h"

int Chat_Setup() { return 0; }
int Moves_Setup() { return 0; }
void Chat_Shutdown() {}
void Moves_Teardown() {}
void Char_FreeAll() {}
void BotScanMoverKinds() {}
// The map's completion: links and clusters come from the file until their computation lands.
void AAS_BeginReachability() {}
int AAS_ReachabilityStep(float) { return 0; }
void AAS_BuildClusters() {}

// What the goal AI needs of the reachability and movement units, until those land.
// Weak, so that a unit's own definition replaces its stand-in.
[[gnu::weak]] int AAS_JumpPadAreaReaching(const float *, const float *, const float *) { return 0; }

[[gnu::weak]] int AAS_SettleToFloor(float *origin, const float *mins, const float *maxs) {
    const float end[3] = {origin[0], origin[1], origin[2] - 100};
    const botTraceResult_t tr = AAS_BoxTrace(origin, mins, maxs, end, 0, 1);
    if (tr.startSolid)
        return 0;
    memcpy(origin, tr.endPos, sizeof(tr.endPos));
    return 1;
}

[[gnu::weak]] int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs,
                                        float *goalOrigin) {
    if (!aasWorld.loaded) {
        BotLib_Print(BLPRINT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
        return 0;
    }
    float p[3] = {origin[0], origin[1], origin[2]};
    int area = AAS_PointAreaNum(p);
    for (int i = 0; i <= 4 && !area; i++)
        for (int j = 0; j <= 4 && !area; j++)
            for (int k = -1; k <= 1 && !area; k++)
                for (int l = -1; l <= 1 && !area; l++) {
                    p[0] = origin[0] + (float)(k * j * 4);
                    p[1] = origin[1] + (float)(l * j * 4);
                    p[2] = origin[2] + (float)(i * 4);
                    area = AAS_PointAreaNum(p);
                }
    if (area) {
        const float start[3] = {p[0], p[1], p[2] + 0.25f}, end[3] = {p[0], p[1], p[2] - 50};
        const aasTraceResult_t tr = AAS_TraceBoundingBox(start, end, PT_CROUCH, -1);
        if (tr.startSolid) {
            memcpy(goalOrigin, start, sizeof(start));
            return area;
        }
        memcpy(goalOrigin, tr.endPos, sizeof(tr.endPos));
        if (const int endArea = AAS_PointAreaNum(tr.endPos))
            return endArea;
    }
    memcpy(goalOrigin, origin, sizeof(float) * 3);
    float absMins[3], absMaxs[3];
    for (int i = 0; i < 3; i++) {
        absMins[i] = origin[i] + mins[i];
        absMaxs[i] = origin[i] + maxs[i];
    }
    aasLink_t *links = AAS_LinkEntityPresenceBox(absMins, absMaxs, -1, PT_CROUCH);
    int best = 0, first = 0;
    for (aasLink_t *l = links; l && !best; l = l->nextArea) {
        if (!first && l->areaNum)
            first = l->areaNum;
        if (l->areaNum > 0 && (aasWorld.areaSettings[l->areaNum].areaFlags & (AF_GROUNDED | AF_LIQUID)))
            best = l->areaNum;
    }
    AAS_ReleaseAreaLinks(links);
    return best ? best : first;
}

// The area of the origin when routes leave it.
[[gnu::weak]] int BotOriginReachArea(const float *origin, int) {
    const int area = AAS_PointAreaNum(origin);
    return area && AAS_AreaReachability(area) ? area : 0;
}
