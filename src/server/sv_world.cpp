// World sectors: the area tree over the map, entity linking, box queries, traces and point contents.
#include "server/sv_local.h"

#include <algorithm>
#include <cstring>

// Keeps the map's entities in a binary tree of sectors split along x or y, so that box queries
// look only at entities near the box. SV_ClearWorld builds the tree from the bounds of inline
// model 0 and has to run before anything is linked. Linking works out an entity's world box, areas
// and clusters, then hangs it on the deepest node whose space holds the box without crossing a
// split. Traces and point contents ask the tree for candidates and test each against its clip
// model. The lists run through the server's own entity records, whose place in
// serverLevel.svEntities is the entity number.
worldSector_t sv_worldSectors[AREA_NODES];
// Zero until SV_ClearWorld has built the tree, which makes SV_EntitiesInBox answer with nothing
// before that.
int sv_numWorldSectors;

// Takes the next node from the array and builds both halves below it. The tree is always full, so
// AREA_NODES must cover it: a depth of 4 needs 31 nodes.
static worldSector_t *SV_CreateAreaNode(int depth, const float3_t mins, const float3_t maxs) {
    worldSector_t *node = &sv_worldSectors[sv_numWorldSectors++];
    if (depth == AREA_DEPTH) {
        // An axis of -1 marks a leaf; the walks stop on it before they read dist or the children.
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    float sx = maxs[0] - mins[0], sy = maxs[1] - mins[1];
    // The longer horizontal side is split, y when they are equal; height is never split.
    node->axis = sx > sy ? 0 : 1;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
    float3_t mins1 = {mins[0], mins[1], mins[2]}, maxs1 = {maxs[0], maxs[1], maxs[2]};
    float3_t mins2 = {mins[0], mins[1], mins[2]}, maxs2 = {maxs[0], maxs[1], maxs[2]};
    // Child 0 gets the upper half and child 1 the lower, and linking and queries depend on that.
    // For x from -1000 to 3000 the split lies at 1000, and child 0 spans 1000 to 3000.
    mins1[node->axis] = node->dist;
    maxs2[node->axis] = node->dist;
    node->children[0] = SV_CreateAreaNode(depth + 1, mins1, maxs1);
    node->children[1] = SV_CreateAreaNode(depth + 1, mins2, maxs2);
    return node;
}

void SV_ClearWorld() {
    // The count goes back to zero so that the root lands in node 0, where every walk starts.
    sv_numWorldSectors = 0;
    memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
    float3_t mins, maxs;
    CM_ModelExtent(CM_InlineModel(0), mins, maxs);
    SV_CreateAreaNode(0, mins, maxs);
}

void SV_UnlinkEntity(gameEntity_t *ent) {
    serverEntity_t *sv = SV_SvEntityForGentity(ent);
    // Cleared before the sector test, so calling this for an entity that isn't in a sector is
    // harmless.
    ent->srv.isLinked = 0;
    worldSector_t *ws = sv->worldSector;
    if (!ws)
        return;
    sv->worldSector = nullptr;
    // The walk holds the address of the pointer that leads to each record, so removing the first
    // entry needs no special case.
    for (serverEntity_t **link = &ws->entities; *link; link = &(*link)->nextEntityInWorldSector) {
        if (*link == sv) {
            *link = sv->nextEntityInWorldSector;
            sv->nextEntityInWorldSector = nullptr;
            return;
        }
    }
    // Reached when the sector's list doesn't hold the record. The entity already counts as
    // unlinked by then.
    Com_Print("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

// Cuts off the fraction and clamps to 1 to 255 so that the size fits one byte: 15.9 gives 15, -4
// gives 1 and 300 gives 255.
static int SV_PackSize(float v) {
    int i = (int)v;
    return i > 255 ? 255 : i < 1 ? 1 : i;
}

constexpr int MAX_TOTAL_ENT_LEAFS = 128;

void SV_LinkEntityIntoSectors(gameEntity_t *ent) {
    serverEntity_t *sv = SV_SvEntityForGentity(ent);
    // An entity still in a sector is taken out first, or it would stand in two lists through a
    // single next pointer.
    if (sv->worldSector)
        SV_UnlinkEntity(ent);
    entityServerState_t &r = ent->srv;

    if (r.isBrushModel) {
        // All 24 bits set marks a brush model in the field that otherwise holds a packed box.
        ent->s.solid = 0xFFFFFF;
    } else if (r.contentFlags & (0x1 | CONTENTS_TEMP_BODY)) {
        // Only the upper x extent is stored, so the packed form describes a box that is square and
        // centred in x and y. The top gets 32 added so that a slightly negative one still fits.
        // Maxs x 15, mins z -24 and maxs z 32 give 15, 24 and 64, packed as 0x40180F.
        int x = SV_PackSize(r.boxMaxs[0]);
        int zd = SV_PackSize(-r.boxMins[2]);
        int zu = SV_PackSize(r.boxMaxs[2] + 32);
        ent->s.solid = (zu << 16) | (zd << 8) | x;
    } else {
        ent->s.solid = 0;
    }

    // A turned brush model can reach beyond its unrotated box, so a cube with the enclosing radius
    // is used, which holds it at any angle. Other entities don't turn, in line with SV_ClipAngles.
    if (r.isBrushModel && (r.linkAngles[0] || r.linkAngles[1] || r.linkAngles[2])) {
        float radius = Bounds_EnclosingRadius(r.boxMins, r.boxMaxs);
        for (int i = 0; i < 3; i++) {
            r.worldMins[i] = r.linkOrigin[i] - radius;
            r.worldMaxs[i] = r.linkOrigin[i] + radius;
        }
    } else {
        for (int i = 0; i < 3; i++) {
            r.worldMins[i] = r.linkOrigin[i] + r.boxMins[i];
            r.worldMaxs[i] = r.linkOrigin[i] + r.boxMaxs[i];
        }
    }
    for (int i = 0; i < 3; i++) {
        // The margin of one unit on each side keeps entities that barely touch a query box from
        // being missed.
        r.worldMins[i] -= 1;
        r.worldMaxs[i] += 1;
    }

    sv->numClusters = 0;
    sv->lastCluster = 0;
    sv->areanum = sv->areanum2 = -1;
    int leafs[MAX_TOTAL_ENT_LEAFS];
    int lastLeaf = 0;
    int count = CM_LeavesInBox(r.worldMins, r.worldMaxs, leafs, MAX_TOTAL_ENT_LEAFS, &lastLeaf);
    // A box that touches no leaf leaves the entity out of the tree, with no areas or clusters and
    // linkSerial unchanged.
    if (!count)
        return;
    for (int i = 0; i < count; i++) {
        int area = CM_LeafArea(leafs[i]);
        if (area == -1)
            continue;
        // The first area found goes to areanum and a different one to areanum2: leaves in areas 3,
        // 3 and 5 give 3 and 5. A third area replaces the second, and is reported only while the
        // level loads.
        if (sv->areanum != -1 && sv->areanum != area) {
            if (sv->areanum2 != -1 && sv->areanum2 != area && serverLevel.state == LEVEL_LOADING)
                Com_DevPrint("Object %i touching 3 areas at %f %f %f\n", ent->s.number, r.worldMins[0],
                             r.worldMins[1], r.worldMins[2]);
            sv->areanum2 = area;
        } else {
            sv->areanum = area;
        }
    }
    for (int i = 0; i < count; i++) {
        int cluster = CM_LeafCluster(leafs[i]);
        if (cluster == -1)
            continue;
        // Leaves that share a cluster each take a place, as duplicates aren't removed. Once the
        // list is full, lastCluster records the cluster of the last leaf; otherwise it stays 0.
        sv->clusternums[sv->numClusters++] = cluster;
        if (sv->numClusters == MAX_ENTITY_CLUSTERS) {
            sv->lastCluster = CM_LeafCluster(lastLeaf);
            break;
        }
    }
    r.linkSerial++;

    worldSector_t *node = &sv_worldSectors[0];
    // Goes down while the box lies wholly on one side. Both tests are strict, so a box that
    // touches the split plane stays at this node.
    while (node->axis != -1) {
        if (r.worldMins[node->axis] > node->dist)
            node = node->children[0];
        else if (r.worldMaxs[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    sv->worldSector = node;
    sv->nextEntityInWorldSector = node->entities;
    node->entities = sv;
    r.isLinked = 1;
}

namespace {
// The box, the output list and its fill level, handed down the recursion so that all nodes append
// to one list.
struct areaQuery_t {
    const float *mins, *maxs;
    int *list;
    int count, capacity;
};

// Collects from the node's own list first, because entities that cross the split stay there, then
// goes into the halves the box reaches.
void SV_AreaEntities(worldSector_t *node, areaQuery_t *q) {
    for (serverEntity_t *sv = node->entities; sv; sv = sv->nextEntityInWorldSector) {
        // Entities linked before the module located a shorter array are not looked at.
        if (sv - serverLevel.svEntities >= serverLevel.numEntities)
            continue;
        gameEntity_t *g = SV_GameEntityOfServerEntity(sv);
        const entityServerState_t &r = g->srv;
        // Boxes that only touch count as overlapping, which lets a query with a box of zero size
        // work.
        if (r.worldMins[0] > q->maxs[0] || r.worldMins[1] > q->maxs[1] || r.worldMins[2] > q->maxs[2] ||
            r.worldMaxs[0] < q->mins[0] || r.worldMaxs[1] < q->mins[1] || r.worldMaxs[2] < q->mins[2])
            continue;
        // A full list keeps what was found so far. This node's children are skipped, but the
        // callers go on with theirs and may print the warning again.
        if (q->count == q->capacity) {
            Com_Print("SV_AreaEntities: MAXCOUNT\n");
            return;
        }
        q->list[q->count++] = (int)(sv - serverLevel.svEntities);
    }
    if (node->axis == -1)
        return;
    // Strict comparison is enough: an entity is put in child 0 only if its lower edge lies above
    // dist, so a box ending exactly at dist can't touch it.
    if (q->maxs[node->axis] > node->dist)
        SV_AreaEntities(node->children[0], q);
    if (q->mins[node->axis] < node->dist)
        SV_AreaEntities(node->children[1], q);
}
} // namespace

int SV_EntitiesInBox(const float3_t mins, const float3_t maxs, int *list, int capacity) {
    // Without a tree, room in the list or located game data there is nothing to search.
    if (!sv_numWorldSectors || capacity <= 0 || !serverLevel.gentities)
        return 0;
    areaQuery_t q{mins, maxs, list, 0, capacity};
    SV_AreaEntities(&sv_worldSectors[0], &q);
    return q.count;
}

// Brush models clip against their own map geometry; everything else gets a box model made from its
// extents, or a capsule if the entity's flags ask for it.
clipHandle_t SV_EntityClipModel(gameEntity_t *ent) {
    if (ent->srv.isBrushModel)
        return CM_InlineModel(ent->s.modelindex);
    return CM_BoxModel(ent->srv.boxMins, ent->srv.boxMaxs, ent->srv.serverFlags & SVF_CAPSULEHULL ? 1 : 0);
}

// Boxes are clipped without rotation whatever angles the entity has; only brush models turn.
static const float *SV_ClipAngles(const gameEntity_t *ent) {
    static const float3_t zero = {0, 0, 0};
    return ent->srv.isBrushModel ? ent->srv.linkAngles : zero;
}

// Callers say "no pass entity" with -1 as often as with ENTITYNUM_NONE (the bot library does, and game
// modules built elsewhere): any number that names no entity slot means none.
static int SV_PassEntity(int passEntityNum) {
    return passEntityNum >= 0 && passEntityNum < MAX_GENTITIES ? passEntityNum : ENTITYNUM_NONE;
}

static gameEntity_t *SV_CheckedEntity(int entityNum) {
    // The number is tested against the located count before it is used to index the module's
    // array.
    if (entityNum < 0 || entityNum >= serverLevel.numEntities || !serverLevel.gentities)
        Com_RaiseError(ERROR_DROP, "SV_TraceAgainstEntity: bad entity number %i", entityNum);
    return SV_GameEntityByNum(entityNum);
}

void SV_TraceAgainstEntity(traceResult_t *result, const float3_t start, const float3_t mins, const float3_t maxs,
                           const float3_t end, int entityNum, int contentMask, int capsule) {
    gameEntity_t *ent = SV_CheckedEntity(entityNum);
    memset(result, 0, sizeof(*result));
    // No common contents means the entity can't stop the move, so the result is a full miss.
    // hitEntity stays 0 here, so callers must look at fraction first.
    if (!(contentMask & ent->srv.contentFlags)) {
        result->fraction = 1.0f;
        return;
    }
    clipHandle_t model = SV_EntityClipModel(ent);
    CM_TraceBoxInModel(result, start, end, mins, maxs, model, contentMask, ent->srv.linkOrigin, SV_ClipAngles(ent),
                       capsule);
    if (result->fraction < 1.0f)
        result->hitEntity = ent->s.number;
}

// Traces the world first, then every entity near the path, and keeps the nearest hit. Null mins or
// maxs stand for a point.
void SV_SweepTrace(traceResult_t *result, const float3_t start, const float3_t minsIn, const float3_t maxsIn,
                   const float3_t end, int passEntityNum, int contentMask, int capsule) {
    static const float3_t zero = {0, 0, 0};
    const float *mins = minsIn ? minsIn : zero;
    const float *maxs = maxsIn ? maxsIn : zero;
    passEntityNum = SV_PassEntity(passEntityNum);

    CM_TraceBox(result, start, end, mins, maxs, 0, contentMask, capsule);
    result->hitEntity = result->fraction == 1.0f ? ENTITYNUM_NONE : ENTITYNUM_WORLD;
    // A move stopped at its start can't be cut shorter, so the entities needn't be looked at.
    if (result->fraction == 0.0f || !serverLevel.gentities)
        return;

    float3_t boxMins, boxMaxs;
    for (int i = 0; i < 3; i++) {
        // The query box covers the whole move plus one unit. From x 0 to 100 with mins -15 and
        // maxs 15 it spans -16 to 116.
        boxMins[i] = std::min(start[i], end[i]) + mins[i] - 1;
        boxMaxs[i] = std::max(start[i], end[i]) + maxs[i] + 1;
    }
    // Static to keep the large array off the stack, so this function must not run twice at once.
    static int touch[MAX_GENTITIES];
    int count = SV_EntitiesInBox(boxMins, boxMaxs, touch, MAX_GENTITIES);

    int passOwner = ENTITYNUM_NONE;
    gameEntity_t *pass = nullptr;
    // A pass entity beyond the located count is still skipped by number, but its record isn't read
    // for an owner.
    if (passEntityNum != ENTITYNUM_NONE && passEntityNum < serverLevel.numEntities) {
        pass = SV_GameEntityByNum(passEntityNum);
        passOwner = pass->srv.ownerEntity;
    }
    for (int i = 0; i < count; i++) {
        if (result->allInSolid)
            return;
        gameEntity_t *touched = SV_GameEntityByNum(touch[i]);
        if (passEntityNum != ENTITYNUM_NONE) {
            if (touch[i] == passEntityNum)
                continue;
            // What the pass entity owns is skipped, so a missile's owner doesn't hit it.
            if (touched->srv.ownerEntity == passEntityNum)
                continue;
            // Two entities with the same owner don't hit each other. Without the ENTITYNUM_NONE
            // test, an unowned pass entity would skip all other unowned ones.
            if (passOwner != ENTITYNUM_NONE && touched->srv.ownerEntity == passOwner)
                continue;
        }
        if (!(contentMask & touched->srv.contentFlags))
            continue;
        clipHandle_t model = SV_EntityClipModel(touched);
        traceResult_t trace;
        CM_TraceBoxInModel(&trace, start, end, mins, maxs, model, contentMask, touched->srv.linkOrigin,
                           SV_ClipAngles(touched), capsule);
        // Being stuck is recorded even if the fraction doesn't shrink, and an entity that encloses
        // the whole move ends the loop on the next round.
        if (trace.allInSolid) {
            result->allInSolid = 1;
            result->hitEntity = touched->s.number;
        } else if (trace.startInSolid) {
            result->startInSolid = 1;
            result->hitEntity = touched->s.number;
        }
        if (trace.fraction < result->fraction) {
            // Copying the whole trace would lose a start in solid found in an earlier entity, so
            // that flag is saved and merged back.
            int startSolid = result->startInSolid;
            *result = trace;
            result->hitEntity = touched->s.number;
            result->startInSolid |= startSolid;
        }
    }
}

// Joins the content bits of the world and of every entity at the point, so the result can carry
// several kinds at once.
int SV_ContentsAtPoint(const float3_t p, int passEntityNum) {
    passEntityNum = SV_PassEntity(passEntityNum);
    int contents = CM_ContentsAtPoint(p, 0);
    if (!serverLevel.gentities)
        return contents;
    static int touch[MAX_GENTITIES];
    // The point serves as both corners of the query box. This only finds candidates; the clip
    // model test below decides.
    int count = SV_EntitiesInBox(p, p, touch, MAX_GENTITIES);
    for (int i = 0; i < count; i++) {
        // Only the entity itself is passed over here; owners play no part, unlike in
        // SV_SweepTrace.
        if (touch[i] == passEntityNum)
            continue;
        gameEntity_t *hit = SV_GameEntityByNum(touch[i]);
        clipHandle_t model = SV_EntityClipModel(hit);
        contents |= CM_ContentsInModel(p, model, hit->srv.linkOrigin, SV_ClipAngles(hit));
    }
    return contents;
}

void SV_SectorList_f() {
    for (int i = 0; i < AREA_NODES; i++) {
        int n = 0;
        // Each entity is counted once, at the node it was linked to, so those that cross the
        // topmost split show up under sector 0.
        for (serverEntity_t *sv = sv_worldSectors[i].entities; sv; sv = sv->nextEntityInWorldSector)
            n++;
        Com_Print("sector %i: %i entities\n", i, n);
    }
}
