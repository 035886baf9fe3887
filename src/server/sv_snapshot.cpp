// Snapshots: the entity states of one server frame copied once into a shared ring, each client's
// visible subset, and the delta-coded message against the frame the client last acknowledged.
#include "server/sv_local.h"

#include "platform/sys_public.h"

#include <cstring>

// Each connected client gets a snapshot at its own interval, limited by its rate. SV_SendSnapshots
// picks the clients that are due; for each one the visible entities are gathered, then written as
// a delta. The first client built in a server frame copies the sendable entities into the shared
// ring, and later clients reuse that copy until SV_EndSnapshotFrame drops it. Client frames hold
// pointers into the ring, so a frame can serve as a delta base only while its store frame has not
// been retired. Store frames live at frameNum & (STORE_FRAMES - 1), which needs a power of two.
constexpr int STORE_FRAMES = 128;

// One server frame's claim on the ring. The entities are pointers into the ring in ascending
// entity number, and they stay meaningful only until the frame is retired.
struct storeFrame_t {
    int frameNum;
    int first;
    int count;
    entityState *entities[MAX_GENTITIES];
};

static storeFrame_t sv_store[STORE_FRAMES];
// Free counts unclaimed ring slots and Write is the next slot to fill. Next is the number the next
// store frame will get, Committed is Next as of the last SV_EndSnapshotFrame, and frames below
// Oldest have been given up.
static int sv_storeFree, sv_storeWrite, sv_storeNext, sv_storeCommitted, sv_storeOldest;
static storeFrame_t *sv_storeCurrent;
static entityState *sv_storeRing; // the ring this bookkeeping belongs to

// Zero counts are enough to disown the old pointers: retiring a cleared record then adds nothing
// to the free total.
void SV_ResetSnapshotStore() {
    for (storeFrame_t &f : sv_store) {
        f.frameNum = 0;
        f.first = 0;
        f.count = 0;
    }
    sv_storeWrite = sv_storeNext = sv_storeCommitted = sv_storeOldest = 0;
    sv_storeFree = svs.numSnapshotEntities;
    sv_storeCurrent = nullptr;
    sv_storeRing = svs.snapshotEntities;
}

// Clearing the current frame makes the next client build take a fresh copy of the entities;
// without this call clients would keep getting the old one.
void SV_EndSnapshotFrame() {
    sv_storeCommitted = sv_storeNext;
    sv_storeCurrent = nullptr;
}

// A new map allocates a new ring: the old bookkeeping no longer applies.
static void SV_CheckStore() {
    if (sv_storeRing != svs.snapshotEntities)
        SV_ResetSnapshotStore();
}

// The number check keeps a record that has since been reused for another frame from giving back
// slots it does not own.
static void SV_RetireFrame(int frameNum) {
    storeFrame_t *f = &sv_store[frameNum & (STORE_FRAMES - 1)];
    if (f->frameNum == frameNum)
        sv_storeFree += f->count;
}

static void SV_BuildStoreFrame() {
    static gameEntity_t *candidates[MAX_GENTITIES];
    int k = 0;
    if (serverLevel.state != LEVEL_DEAD) {
        for (int i = 0; i < serverLevel.numEntities && i < MAX_GENTITIES; i++) {
            gameEntity_t *ent = SV_GameEntityByNum(i);
            if (!ent->srv.isLinked)
                continue;
            // The number must equal the index: it later selects the svEntities entry, and the
            // delta merge relies on store order being number order.
            if (ent->s.number != i) {
                Com_DevPrint("FIXING ENT->S.NUMBER %i => %i\n", ent->s.number, i);
                ent->s.number = i;
            }
            if (ent->srv.serverFlags & SVF_UNSENT)
                continue;
            // With every candidate at -1 and the level counter ending at 0, no entity starts out
            // looking already added for the first client.
            serverLevel.svEntities[i].snapshotCounter = -1;
            candidates[k++] = ent;
        }
    }
    serverLevel.snapshotCounter = -1;
    int frameNum = sv_storeNext;
    // The record about to be reused must return its slots first. For frame 128 with oldest 0,
    // frame 0 is retired and oldest becomes 1.
    if (frameNum - sv_storeOldest > STORE_FRAMES - 1) {
        SV_RetireFrame(frameNum - STORE_FRAMES);
        sv_storeOldest = frameNum - (STORE_FRAMES - 1);
    }
    // When the ring is short of room, the oldest frames go first. Raising sv_storeOldest is what
    // stops clients from delta coding against slots that are about to be overwritten.
    while (sv_storeFree < k && sv_storeOldest < frameNum) {
        SV_RetireFrame(sv_storeOldest);
        sv_storeOldest++;
    }
    if (sv_storeFree < k)
        Com_RaiseError(ERROR_DROP, "Not enough snapshot storage: %i < %i", sv_storeFree, k);
    storeFrame_t *f = &sv_store[frameNum & (STORE_FRAMES - 1)];
    f->frameNum = frameNum;
    f->first = sv_storeWrite;
    f->count = k;
    sv_storeFree -= k;
    int ring = svs.numSnapshotEntities;
    for (int i = 0; i < k; i++) {
        // A frame may wrap past the end of the ring, so readers go through the stored pointers
        // instead of counting on from first.
        entityState *slot = &svs.snapshotEntities[(sv_storeWrite + i) % ring];
        *slot = candidates[i]->s;
        f->entities[i] = slot;
    }
    sv_storeWrite = (sv_storeWrite + k) % ring;
    sv_storeNext = frameNum + 1;
    sv_storeCurrent = f;
    serverLevel.snapshotCounter = 0;
}

struct snapshotList_t {
    int count;
    int index[MAX_SNAPSHOT_ENTITIES]; // positions in the current store frame
    bool throughPortal;
};

// Adds what can be seen from one point, then recurses through portals into the same frame and
// list. Entities are marked with the level's snapshotCounter, so overlapping views add each one
// once. With portal true, no further views are opened.
static void SV_AddEntitiesFromPoint(const float3_t origin, clientFrame_t *frame, snapshotList_t *list,
                                    bool portal, int viewer, int depth) {
    if (serverLevel.state == LEVEL_DEAD || !sv_storeCurrent)
        return;
    int leaf = CM_LeafAtPoint(origin);
    int area = CM_LeafArea(leaf);
    int cluster = CM_LeafCluster(leaf);
    frame->areaBytes = CM_WriteAreaMask(frame->areaMask, area);
    const uint8_t *vis = CM_ClusterVis(cluster);
    const storeFrame_t *store = sv_storeCurrent;
    for (int e = 0; e < store->count; e++) {
        const entityState *state = store->entities[e];
        int num = state->number;
        gameEntity_t *ent = SV_GameEntityByNum(num);
        serverEntity_t *svEnt = &serverLevel.svEntities[num];
        int flags = ent->srv.serverFlags;
        if ((flags & SVF_ONLYTARGET) && ent->srv.targetClient != viewer)
            continue;
        if ((flags & SVF_EXCEPTTARGET) && ent->srv.targetClient == viewer)
            continue;
        if (flags & SVF_CLIENTMASK) {
            // The mask has 32 bits, so a viewer number above 31 has no bit to test and the shift
            // would be undefined.
            if (viewer > 31)
                Com_RaiseError(ERROR_DROP, "SVF_CLIENTMASK: clientNum >= 32");
            if (!((uint32_t)ent->srv.targetClient & (1u << viewer)))
                continue;
        }
        if (svEnt->snapshotCounter == serverLevel.snapshotCounter)
            continue;
        // These entities skip the area and visibility tests, and the continue also passes over the
        // portal step below.
        if (flags & SVF_SENDALWAYS) {
            svEnt->snapshotCounter = serverLevel.snapshotCounter;
            if (list->count < MAX_SNAPSHOT_ENTITIES)
                list->index[list->count++] = e;
            continue;
        }
        // An entity can carry two area numbers; a link to either one is enough.
        if (!CM_AreasLinked(area, svEnt->areanum) && !CM_AreasLinked(area, svEnt->areanum2))
            continue;
        if (!svEnt->numClusters)
            continue;
        bool visible = false;
        if (vis) {
            for (int i = 0; i < svEnt->numClusters && !visible; i++) {
                int c = svEnt->clusternums[i];
                // One bit per cluster: cluster 13 is bit 5 of byte 1.
                visible = c >= 0 && (vis[c >> 3] & (1 << (c & 7)));
            }
            // A nonzero lastCluster extends the list as a range. If the last listed cluster is 40
            // and lastCluster is 43, clusters 41 to 43 are tested too.
            if (!visible && svEnt->lastCluster) {
                for (int c = svEnt->clusternums[svEnt->numClusters - 1] + 1; c <= svEnt->lastCluster && !visible; c++)
                    visible = c >= 0 && (vis[c >> 3] & (1 << (c & 7)));
            }
        } else {
            visible = true;
        }
        if (!visible)
            continue;
        svEnt->snapshotCounter = serverLevel.snapshotCounter;
        // Once the list is full, further entities are marked but left out without an error.
        if (list->count < MAX_SNAPSHOT_ENTITIES)
            list->index[list->count++] = e;
        if ((flags & SVF_PORTALVIEW) && !portal && depth < 16) {
            // A nonzero generic1 limits the distance at which the portal opens, compared squared
            // to avoid a root. At 256, a viewer 300 units away is refused, as 90000 exceeds 65536.
            if (ent->s.generic1) {
                float d2 = 0;
                for (int j = 0; j < 3; j++) {
                    float d = origin[j] - ent->s.origin[j];
                    d2 += d * d;
                }
                if (d2 > (float)ent->s.generic1 * (float)ent->s.generic1)
                    continue;
            }
            list->throughPortal = true;
            SV_AddEntitiesFromPoint(ent->s.origin2, frame, list, false, viewer, depth + 1);
        }
    }
    gameEntity_t *self = viewer >= 0 && viewer < MAX_GENTITIES ? SV_GameEntityByNum(viewer) : nullptr;
    if (self && (self->srv.serverFlags & SVF_SELF_PORTAL2_VTX) && !portal && depth < 16) {
        list->throughPortal = true;
        SV_AddEntitiesFromPoint(self->spareState.origin2, frame, list, true, viewer, depth + 1);
    }
}

// Fills the frame slot chosen by the outgoing sequence, the same slot SV_WriteSnapshotToClient
// reads, so both must run before that sequence moves on. The early returns leave a frame with no
// entities.
static void SV_BuildClientSnapshot(clientSlot_t *cl) {
    SV_CheckStore();
    clientFrame_t *frame = &cl->frames[cl->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    memset(frame->areaMask, 0, sizeof(frame->areaMask));
    frame->areaBytes = 0;
    frame->numEntities = 0;
    frame->storeFrame = sv_storeCommitted;
    if (cl->state == CS_ZOMBIE)
        return;
    int num = (int)(cl - svs.clients);
    const playerState *ps = SV_GameClientState(num);
    if (!ps)
        return;
    frame->ps = *ps;
    // clientNum comes from the game and indexes svEntities below, so it is checked first.
    if ((uint32_t)frame->ps.clientNum >= MAX_GENTITIES)
        Com_RaiseError(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    if (!cl->gentity)
        return;
    if (!sv_storeCurrent)
        SV_BuildStoreFrame();
    else
        serverLevel.snapshotCounter++;
    frame->storeFrame = sv_storeCurrent->frameNum;
    // Marking the viewer's own entity as already added keeps it out of the list. This has to
    // follow the counter change above.
    serverLevel.svEntities[frame->ps.clientNum].snapshotCounter = serverLevel.snapshotCounter;
    float3_t view;
    memcpy(view, frame->ps.origin, sizeof(view));
    view[2] += (float)frame->ps.viewheight;
    static snapshotList_t list;
    list.count = 0;
    list.throughPortal = false;
    SV_AddEntitiesFromPoint(view, frame, &list, false, frame->ps.clientNum, 0);
    // Portal views append entities out of order, while the delta merge needs ascending numbers.
    // Store positions rise with entity number, so sorting the positions is enough.
    if (list.throughPortal && list.count > 1) {
        for (int i = 1; i < list.count; i++) {
            int v = list.index[i], j = i;
            while (j > 0 && list.index[j - 1] > v) {
                list.index[j] = list.index[j - 1];
                j--;
            }
            list.index[j] = v;
        }
    }
    for (uint8_t &b : frame->areaMask)
        b = (uint8_t)~b;
    frame->numEntities = list.count;
    // Only pointers are kept, so storeFrame must be checked against sv_storeOldest before these
    // are read in a later frame.
    for (int i = 0; i < list.count; i++)
        frame->entities[i] = sv_storeCurrent->entities[list.index[i]];
}

// Milliseconds until the last packet has been paid for at the client's rate. With 1300 bytes over
// IPv4 at rate 25000, 1328 * 1000 / 25000 gives 53 ms; if 20 have passed, 33 remain. A rate of
// zero or less means no limit.
int SV_RateMsecLeft(const clientSlot_t *cl) {
    if (cl->rate <= 0)
        return 0;
    const cvarEntry_t *ts = Cvar_Ref(&svCoreCvars.timescale);
    float scale = ts ? ts->value : 1.0f;
    int rate = (int)((float)cl->rate * scale);
    if (rate < 1)
        rate = 1; // a tiny rate or timescale must not divide by zero
    // IP plus UDP header bytes: 40 + 8 for IPv6, 20 + 8 for IPv4.
    int header = cl->netchan.remoteAddress.type == ADDR_IP6 ? 48 : 28;
    int64_t need = (int64_t)(cl->netchan.lastSentSize + header) * 1000 / rate;
    int64_t left = need - (int64_t)(Sys_ClockMsec() - cl->netchan.lastSentTime);
    return left < 0 ? 0 : (int)(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

// Merges two lists sorted by entity number. From {1, 4, 7} to {1, 5, 7}: 1 and 7 are coded against
// their old states, 4 is removed, and 5 is coded from its baseline. Without a base frame,
// everything comes from baselines.
static void SV_WriteSnapshotEntities(msg_t *msg, const clientFrame_t *from, const clientFrame_t *to) {
    int i = 0, j = 0;
    int fromCount = from ? from->numEntities : 0;
    while (i < to->numEntities || j < fromCount) {
        const entityState *newEnt = i < to->numEntities ? to->entities[i] : nullptr;
        const entityState *oldEnt = j < fromCount ? from->entities[j] : nullptr;
        // An exhausted list reports 9999, above any number that fits the 10-bit field, so the
        // other list drains first.
        int newNum = newEnt ? newEnt->number : 9999;
        int oldNum = oldEnt ? oldEnt->number : 9999;
        if (newNum == oldNum) {
            MSG_WriteDeltaEntity(msg, oldEnt, newEnt, false);
            i++;
            j++;
        } else if (newNum < oldNum) {
            MSG_WriteDeltaEntity(msg, &serverLevel.svEntities[newNum].baseline, newEnt, true);
            i++;
        } else {
            MSG_WriteDeltaEntity(msg, oldEnt, nullptr, true);
            j++;
        }
    }
    MSG_PutBits(msg, ENTITY_LIST_END, 10);
}

// Clock reading shared by all snapshots of one SV_SendSnapshots pass; zero outside a pass, when
// the clock is read directly.
static int sv_snapshotPassTime;

static void SV_WriteSnapshotToClient(clientSlot_t *cl) {
    clientFrame_t *frame = &cl->frames[cl->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    const clientFrame_t *base = nullptr;
    int deltaNum = 0;
    if (cl->state == CS_ACTIVE) {
        int d = cl->netchan.outgoingSequence - cl->deltaMessage;
        // A distance of zero or less cannot name an earlier message, and one too near
        // PACKET_BACKUP names a slot at or close to reuse.
        if (d <= PACKET_BACKUP - 4 && d > 0) {
            const clientFrame_t *old = &cl->frames[cl->deltaMessage & (PACKET_BACKUP - 1)];
            if (old->emptied) {
                // The client never had it: what is coded from it would be lost too.
            } else if (old->storeFrame < sv_storeOldest) {
                Com_DevPrint("%s: Delta request from out of date frame.\n", cl->name);
            } else {
                base = old;
                deltaNum = d;
            }
        } else if (cl->deltaMessage != cl->netchan.outgoingSequence - (PACKET_BACKUP + 1)) {
            Com_DevPrint("%s: Delta request from out of date packet.\n", cl->name);
        }
    }
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    MSG_SetBitMode(&msg);
    MSG_PutLong(&msg, cl->lastClientCommand);
    // Half the message at most: a ring of long commands must not crowd out the snapshot, or overflow the
    // message so that the client gets neither.
    SV_WriteServerCommands(cl, &msg, MAX_MSGLEN / 2);
    MSG_PutByte(&msg, svc_snapshot);
    MSG_PutLong(&msg, serverLevel.time + cl->timeOffset);
    MSG_PutByte(&msg, deltaNum);
    int flags = svs.snapFlagServerBit;
    if (cl->rateDelayed)
        flags |= SNAPSHOT_RATE_DELAYED;
    if (cl->state != CS_ACTIVE)
        flags |= SNAPSHOT_NOT_INGAME;
    MSG_PutByte(&msg, flags);
    MSG_PutByte(&msg, frame->areaBytes);
    MSG_PutBytes(&msg, frame->areaMask, frame->areaBytes);
    // A zombie's frame had no player state filled in, so fixed minimal fields are written instead
    // of stale data.
    if (cl->state <= CS_ZOMBIE) {
        MSG_PutByte(&msg, 0);
        MSG_PutBits(&msg, 0, 1);
        MSG_PutBits(&msg, ENTITY_LIST_END, 10);
    } else {
        MSG_PutDeltaPlayerState(&msg, base ? &base->ps : nullptr, &frame->ps);
        SV_WriteSnapshotEntities(&msg, base, frame);
    }
    for (int i = 0; sv_padPackets && i < sv_padPackets->integer && i < 1000; i++)
        MSG_PutByte(&msg, 1);
    // Remembered so that a later acknowledgement of this sequence is not used as a delta base. The
    // emptied message is still transmitted.
    frame->emptied = msg.overflowed;
    if (msg.overflowed) {
        NET_PrintLimited(&cl->netchan.remoteAddress, "WARNING: msg overflowed for %s\n", SV_ClientLabel(cl));
        MSG_Reset(&msg);
        MSG_SetBitMode(&msg);
    }
    frame->messageSize = msg.size;
    frame->messageAcked = 0;
    frame->messageSent = sv_snapshotPassTime ? sv_snapshotPassTime : Sys_ClockMsec();
    SV_Netchan_Transmit(cl, &msg);
}

void SV_SendClientSnapshot(clientSlot_t *cl) {
    SV_BuildClientSnapshot(cl);
    // A bot's frame is still built and stays in its slot; only the network message is skipped.
    if (cl->netchan.remoteAddress.type == ADDR_BOT)
        return;
    SV_WriteSnapshotToClient(cl);
}

void SV_SendSnapshots() {
    if (!svs.clients)
        return;
    sv_snapshotPassTime = Sys_ClockMsec();
    const cvarEntry_t *ts = Cvar_Ref(&svCoreCvars.timescale);
    float scale = ts ? ts->value : 1.0f;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        if (cl->downloadName[0])
            continue;
        // The interval grows with timescale: at 50 ms and timescale 2, svs.time must advance by
        // 100.
        if ((float)(svs.time - cl->lastSnapshotTime) < (float)cl->snapshotMsec * scale)
            continue;
        // lastSnapshotTime stays as it was, so the client is tried again on the next pass. The
        // flag survives until a snapshot goes out, which is how that message can report the delay.
        if (SV_Netchan_HasPending(cl) || SV_RateMsecLeft(cl) > 0) {
            cl->rateDelayed = 1;
            continue;
        }
        SV_SendClientSnapshot(cl);
        cl->rateDelayed = 0;
        cl->lastSnapshotTime = svs.time;
    }
    sv_snapshotPassTime = 0;
}
