// The item configuration ("items.c"), the level items found among the map
// entities and tracked from entity updates, map locations and camp spots, and
// the goal AI's set-up and teardown.
#include "botlib/bl_aas.h"
#include "botlib/bl_aas_reach.h"
#include "botlib/bl_ai_goal.h"

#include <cmath>

// Turns the item configuration and the map's entities into the lists that goal choices and goal
// lookups read. Goals_Setup loads the configuration and must come before BotSetupLevelItems, which
// matches map entities to it by class name. BotTrackEntityItems then ties those items to world
// entities, adds dropped ones and expires them. Level items come from one fixed pool and move
// between a free list and a live list, while locations and camp spots are allocated singly.
botItemConfig_t *itemConfig;

namespace {
// -- goal AI values --------------------------------------------------------------------
int gameType;                   // `g_gametype` at set-up
botLibVar_t *droppedWeight;     // `droppedweight`, read at each choice

// Owns the memory of all level items. Records move between the two lists below and are given back
// together when the pool is freed.
botLevelItem_t *levelItemPool;  // `max_levelitems` records, zone
botLevelItem_t *freeLevelItems; // singly linked by next
botLevelItem_t *levelItems;     // live list, newest first
// Also the base for dropped item numbers, so it must stay fixed once tracking has begun.
int numLevelItems;              // map items found at set-up; numbers dropped items
botMapLocation_t *mapLocations;
botCampSpot_t *campSpots;

// Maps the keys inside an "iteminfo" block to places in botItemInfo_t. The class name is missing
// because it stands before the block, and number because the reader assigns it. The entry with a
// null name ends the table.
constexpr fieldLayout_t itemInfoFields[] = {
    {"name", offsetof(botItemInfo_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"model", offsetof(botItemInfo_t, model), FIELD_STRING, 0, 0, 0, nullptr},
    {"modelindex", offsetof(botItemInfo_t, modelindex), FIELD_INT, 0, 0, 0, nullptr},
    {"type", offsetof(botItemInfo_t, type), FIELD_INT, 0, 0, 0, nullptr},
    {"index", offsetof(botItemInfo_t, index), FIELD_INT, 0, 0, 0, nullptr},
    {"respawntime", offsetof(botItemInfo_t, respawntime), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"mins", offsetof(botItemInfo_t, mins), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"maxs", offsetof(botItemInfo_t, maxs), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structLayout_t itemInfoLayout = {sizeof(botItemInfo_t), itemInfoFields};

// Reads a series of: iteminfo "classname" followed by a block of fields. Any error discards the
// whole configuration, so callers get a complete one or null. The caller owns the result and
// releases it with a single BotMem_Free.
botItemConfig_t *BotAI_ReadItemConfig(const char *fileName) {
    const int maxInfo = BotAI_CountVariable("max_iteminfo", "256");
    char name[64];
    V_strncpyz(name, fileName, sizeof(name));
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(name);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", name);
        return nullptr;
    }
    const size_t bytes = sizeof(botItemConfig_t) + (size_t)maxInfo * sizeof(botItemInfo_t);
    // The size is worked out in size_t and checked first because the allocator takes an int, and a
    // large max_iteminfo would otherwise wrap.
    auto *config = bytes <= INT32_MAX ? (botItemConfig_t *)BotMem_AllocCleared((int)bytes) : nullptr;
    if (!config) {
        Precomp_FreeSource(source);
        return nullptr;
    }
    // The array starts right behind the header in the same block, so it must not be freed by
    // itself.
    config->itemInfo = (botItemInfo_t *)(config + 1);
    lexToken_t t;
    bool ok = true;
    while (ok && Precomp_ReadToken(source, &t)) {
        if (strcmp(t.text, "iteminfo")) {
            Precomp_Error(source, "unknown definition %s", t.text);
            // Ends the loop but does not return, so the source and the configuration are released
            // at one place below.
            ok = false;
        } else if (config->numItemInfo >= maxInfo) {
            Precomp_Error(source, "more than %d item info defined", maxInfo);
            ok = false;
        } else if (!Precomp_ExpectType(source, LEX_STRING, 0, &t)) {
            ok = false;
        } else {
            botItemInfo_t *ii = &config->itemInfo[config->numItemInfo];
            Lex_StripDoubleQuotes(t.text);
            V_strncpyz(ii->className, t.text, sizeof(ii->className));
            if (!Struct_Read(source, &itemInfoLayout, ii))
                ok = false;
            // The count rises even when the block failed to parse. That does no harm, because a
            // failure drops the whole configuration below.
            ii->number = config->numItemInfo++;
        }
    }
    Precomp_FreeSource(source);
    if (!ok) {
        BotMem_Free(config);
        return nullptr;
    }
    // An empty file is accepted with a warning. The goal AI then runs, but no map entity will
    // match an item.
    if (!config->numItemInfo)
        BotLib_Print(BLPRINT_WARNING, "no item info loaded\n");
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", name);
    return config;
}

// -- level item lists ----------------------------------------------------------------------

botLevelItem_t *BotAI_TakeLevelItem() {
    // Takes the head of the free list. The record comes back zeroed and unlinked, so the caller
    // must fill it and pass it to BotAI_LinkLevelItem. Null means the pool is used up.
    botLevelItem_t *li = freeLevelItems;
    if (!li) {
        BotLib_Print(BLPRINT_FATAL, "out of level items\n");
        return nullptr;
    }
    freeLevelItems = li->next;
    memset(li, 0, sizeof(*li));
    return li;
}

// Adding at the head gives the newest-first order, so items linked during a walk of the list are
// not visited by that walk.
void BotAI_LinkLevelItem(botLevelItem_t *li) {
    li->prev = nullptr;
    li->next = levelItems;
    if (levelItems)
        levelItems->prev = li;
    levelItems = li;
}

// The item must be on the live list, since the unlinking trusts its prev and next. A null prev
// means it is the head.
void BotAI_FreeLevelItem(botLevelItem_t *li) {
    if (li->prev)
        li->prev->next = li->next;
    else
        levelItems = li->next;
    if (li->next)
        li->next->prev = li->prev;
    // next now leads into the free list, so a loop over live items must save the following item
    // before calling this.
    li->next = freeLevelItems;
    li->prev = nullptr;
    freeLevelItems = li;
}

void BotAI_FreeLocationsAndCampSpots() {
    while (botMapLocation_t *l = mapLocations) {
        // The head moves on before the record is freed, because next cannot be read afterwards.
        mapLocations = l->next;
        BotMem_Free(l);
    }
    while (botCampSpot_t *c = campSpots) {
        campSpots = c->next;
        BotMem_Free(c);
    }
}

void BotAI_FreeLevelItems() {
    // One call releases live and free records alike, so all pointers into the pool have to be
    // cleared with it.
    BotMem_Free(levelItemPool);
    levelItemPool = freeLevelItems = levelItems = nullptr;
    numLevelItems = 0;
}

void BotAI_FillItemGoal(const botLevelItem_t *li, botGoalRecord_t *goal) {
    const botItemInfo_t &ii = itemConfig->itemInfo[li->itemInfo];
    memset(goal, 0, sizeof(*goal));
    // The goal sits at the point found for the goal area, which can differ from where the item
    // itself lies.
    memcpy(goal->origin, li->goalOrigin, sizeof(goal->origin));
    goal->area = li->goalArea;
    memcpy(goal->mins, ii.mins, sizeof(goal->mins));
    memcpy(goal->maxs, ii.maxs, sizeof(goal->maxs));
    goal->entity = li->entity;
    goal->number = li->number;
    // Map items have timeout 0, so a non-zero value is what tells a dropped item apart.
    goal->flags = GOAL_FLAG_ITEM | (li->timeout != 0 ? GOAL_FLAG_DROPPED : 0);
    goal->itemInfo = li->itemInfo;
}

// Locations and camp spots are bare points, so they get a cube 16 units wide for touch tests to
// hit. Entity, number and flags stay 0, so such a goal is not taken for an item.
void BotAI_FillPlaceGoal(const float *origin, int area, botGoalRecord_t *goal) {
    memset(goal, 0, sizeof(*goal));
    memcpy(goal->origin, origin, sizeof(goal->origin));
    goal->area = area;
    for (int i = 0; i < 3; i++) {
        goal->mins[i] = -8;
        goal->maxs[i] = 8;
    }
}

void BotAI_ReadLocationsAndCampSpots() {
    char className[128];
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_MapEntityKeyString(ent, "classname", className, sizeof(className)))
            continue;
        if (!strcmp(className, "target_location")) {
            auto *l = (botMapLocation_t *)BotMem_AllocCleared(sizeof(botMapLocation_t));
            if (!l)
                continue;
            AAS_MapEntityKeyVector(ent, "origin", l->origin);
            AAS_MapEntityKeyString(ent, "message", l->name, sizeof(l->name));
            // A location is kept even when its point lies in no area, unlike a camp spot, which is
            // thrown away below.
            l->area = AAS_PointAreaNum(l->origin);
            // Adding at the head reverses the map's order, so the last entity in the map is found
            // first.
            l->next = mapLocations;
            mapLocations = l;
        } else if (!strcmp(className, "info_camp")) {
            auto *c = (botCampSpot_t *)BotMem_AllocCleared(sizeof(botCampSpot_t));
            if (!c)
                continue;
            AAS_MapEntityKeyVector(ent, "origin", c->origin);
            AAS_MapEntityKeyString(ent, "message", c->name, sizeof(c->name));
            AAS_MapEntityKeyFloat(ent, "range", &c->range);
            AAS_MapEntityKeyFloat(ent, "weight", &c->weight);
            AAS_MapEntityKeyFloat(ent, "wait", &c->wait);
            AAS_MapEntityKeyFloat(ent, "random", &c->random);
            c->area = AAS_PointAreaNum(c->origin);
            // Area 0 means that the point is in no walkable space, so a bot could not be sent
            // there. The record is not linked yet and can simply be freed.
            if (!c->area) {
                BotLib_Print(BLPRINT_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n", c->origin[0], c->origin[1],
                             c->origin[2]);
                BotMem_Free(c);
                continue;
            }
            c->next = campSpots;
            campSpots = c;
        }
    }
}

// One map entity that names an item; false when the pool ran out (set-up stops).
bool BotAI_AddMapItem(int ent, const char *className) {
    int info = -1;
    for (int i = 0; i < itemConfig->numItemInfo; i++)
        if (!strcmp(itemConfig->itemInfo[i].className, className)) {
            info = i;
            break;
        }
    // Lights, doors and other entities end up here too, so this is logged and set-up goes on.
    if (info < 0) {
        BotLog_Write("entity %s unknown item\r\n", className);
        return true;
    }
    const botItemInfo_t &ii = itemConfig->itemInfo[info];
    int spawnFlags = 0;
    AAS_MapEntityKeyInt(ent, "spawnflags", &spawnFlags);
    float origin[3];
    if (!AAS_MapEntityKeyVector(ent, "origin", origin)) {
        BotLib_Print(BLPRINT_ERROR, "item %s without origin\n", className);
        return true;
    }
    const bool suspended = spawnFlags & 1;
    int jumpPadArea = 0;
    // A suspended item is traced 32 units down. If the box hits nothing, the item hangs in the air
    // and is kept only when a jump pad can carry a bot to it.
    if (suspended && !(AAS_ContentsAtPoint(origin) & 0x20)) {
        const float end[3] = {origin[0], origin[1], origin[2] - 32};
        const botTraceResult_t tr = AAS_BoxTrace(origin, ii.mins, ii.maxs, end, -1, 0x10001);
        if (tr.fraction >= 1) {
            jumpPadArea = AAS_JumpPadAreaReaching(origin, ii.mins, ii.maxs);
            if (!jumpPadArea)
                return true;
            BotLog_Write("item %s reachable from jumppad area %d\r\n", ii.className, jumpPadArea);
        }
    }
    // Taken after the checks above, so rejected entities use up neither a pool record nor an item
    // number.
    botLevelItem_t *li = BotAI_TakeLevelItem();
    if (!li)
        return false;
    li->number = ++numLevelItems;
    static constexpr struct {
        const char *key;
        int flag;
    } flagKeys[] = {{"notfree", LEVELITEM_NOT_FREE},
                    {"notteam", LEVELITEM_NOT_TEAM},
                    {"notsingle", LEVELITEM_NOT_SINGLE},
                    {"notbot", LEVELITEM_NOT_BOT}};
    for (const auto &k : flagKeys) {
        int value = 0;
        // A key that is missing or set to 0 leaves its flag clear, so an item is open to all game
        // types and to bots by default.
        if (AAS_MapEntityKeyInt(ent, k.key, &value) && value)
            li->flags |= k.flag;
    }
    if (!strcmp(className, "item_botroam")) {
        li->flags |= LEVELITEM_ROAM;
        AAS_MapEntityKeyFloat(ent, "weight", &li->weight);
    }
    // A failure is only reported. The item is still added, and the area search below decides
    // whether bots can reach it.
    if (!suspended && !AAS_SettleToFloor(origin, ii.mins, ii.maxs))
        BotLib_Print(BLPRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", className, origin[0], origin[1],
                     origin[2]);
    li->itemInfo = info;
    memcpy(li->origin, origin, sizeof(origin));
    if (jumpPadArea) {
        // The goal area is the jump pad, but the goal point stays at the item, since the bot meets
        // it in flight.
        li->goalArea = jumpPadArea;
        memcpy(li->goalOrigin, origin, sizeof(origin));
    } else {
        // An unreachable item stays on the list with area 0. It can still be tied to its entity
        // and named, while BotAI_ItemWeight keeps it from being chosen.
        li->goalArea = AAS_BestReachableArea(origin, ii.mins, ii.maxs, li->goalOrigin);
        if (!li->goalArea)
            BotLib_Print(BLPRINT_MESSAGE, "%s not reachable for bots at (%1.1f %1.1f %1.1f)\n", className,
                         origin[0], origin[1], origin[2]);
    }
    BotAI_LinkLevelItem(li);
    return true;
}

void BotAI_MoveLevelItem(botLevelItem_t *li, const float *origin) {
    // An exact match of the bytes means that the item has not moved, which spares the costly area
    // search for items lying still.
    if (!memcmp(li->origin, origin, sizeof(li->origin)))
        return;
    const botItemInfo_t &ii = itemConfig->itemInfo[li->itemInfo];
    memcpy(li->origin, origin, sizeof(li->origin));
    li->goalArea = AAS_BestReachableArea(li->origin, ii.mins, ii.maxs, li->goalOrigin);
}

float BotAI_Distance(const float *a, const float *b) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// One item entity standing still: follow its level item, adopt a map item, or add a dropped one.
void BotAI_TrackItemEntity(int ent, const aasTrackedEntity_t &e) {
    for (botLevelItem_t *li = levelItems; li; li = li->next) {
        if (li->entity != ent)
            continue;
        // Both the entity number and the model must agree, because entity numbers are reused once
        // an item is gone.
        if (itemConfig->itemInfo[li->itemInfo].modelindex == e.modelIndex) {
            BotAI_MoveLevelItem(li, e.origin);
            return;
        }
        BotAI_FreeLevelItem(li); // the entity number was taken by another item
        // The freed record's next belongs to the free list now, so the walk must stop. The entity
        // is then treated as a new one by the steps below.
        break;
    }
    // Looks for a map item that has no entity yet, has the same model and lies less than 30 units
    // away. The slack allows for a small difference between the position worked out at set-up and
    // the one in the game.
    for (botLevelItem_t *li = levelItems; li; li = li->next) {
        if (li->entity || !BotItemPassesGameType(li) || itemConfig->itemInfo[li->itemInfo].modelindex != e.modelIndex ||
            BotAI_Distance(li->origin, e.origin) >= 30)
            continue;
        li->entity = ent;
        BotAI_MoveLevelItem(li, e.origin);
        return;
    }
    int info = -1;
    for (int i = 0; i < itemConfig->numItemInfo; i++)
        if (itemConfig->itemInfo[i].modelindex == e.modelIndex) {
            info = i;
            break;
        }
    // No configured item uses this model, so bots ignore the entity.
    if (info < 0)
        return;
    botLevelItem_t *li = BotAI_TakeLevelItem();
    if (!li)
        return;
    const botItemInfo_t &ii = itemConfig->itemInfo[info];
    li->entity = ent;
    // Entity numbers start above 0, so this cannot clash with a map item. With 40 map items,
    // entity 70 becomes number 110.
    li->number = numLevelItems + ent;
    li->itemInfo = info;
    memcpy(li->origin, e.origin, sizeof(li->origin));
    li->goalArea = AAS_BestReachableArea(li->origin, ii.mins, ii.maxs, li->goalOrigin);
    // Linked before the jump pad test because BotAI_FreeLevelItem expects an item on the live
    // list.
    BotAI_LinkLevelItem(li);
    // Bots never chase items dropped onto jump pads.
    if (li->goalArea > 0 && li->goalArea < aasWorld.numAreas &&
        (aasWorld.areaSettings[li->goalArea].contents & AC_JUMP_PAD)) {
        BotAI_FreeLevelItem(li);
        return;
    }
    // This also marks the item as dropped, and following the entity does not extend it. If the
    // entity still lies there after 30 seconds, the tracking pass that expires the record adds a
    // fresh one.
    li->timeout = AAS_CurrentTime() + 30;
}
} // namespace

// -- set-up and teardown ---------------------------------------------------------------------

// The configuration lives in the library's zone (freed at teardown) rather than the hunk,
// which is marked while a level runs and whose blocks a second set-up could not give back.
int Goals_Setup() {
    // Clears what an earlier set-up left, so calling this twice does not leak. It also deletes all
    // goal states, so handles from before are no longer valid.
    Goals_Teardown();
    gameType = (int)BotVar_ObtainValue("g_gametype", "0");
    droppedWeight = BotVar_Obtain("droppedweight", "1000");
    itemConfig = BotAI_ReadItemConfig(BotVar_ObtainString("itemconfig", "items.c"));
    if (!itemConfig) {
        BotLib_Print(BLPRINT_FATAL, "couldn't load item config\n");
        return BOTLIB_ERR_ITEM_CONFIG;
    }
    return BOTLIB_OK;
}

void Goals_Teardown() {
    BotMem_Free(itemConfig);
    itemConfig = nullptr;
    droppedWeight = nullptr; // the library variables go after the units
    BotAI_FreeLevelItems();
    BotAI_FreeLocationsAndCampSpots();
    // The states hold weight tables indexed by the configuration freed above, so they must not
    // outlive it.
    BotDeleteAllGoalStates();
}

// Falls back to the variable's default of 1000 when the goal AI is not set up.
float BotAI_DroppedWeight() { return droppedWeight ? droppedWeight->value : 1000; }

// -- level items --------------------------------------------------------------------------------

botLevelItem_t *BotLevelItemList() { return levelItems; }

// Each item is tested against one flag, picked by the game type: 2 looks at the "notsingle" key,
// lower values at "notfree" and higher ones at "notteam".
bool BotItemPassesGameType(const botLevelItem_t *li) {
    if (gameType == 2)
        return !(li->flags & LEVELITEM_NOT_SINGLE);
    if (gameType < 2)
        return !(li->flags & LEVELITEM_NOT_FREE);
    return !(li->flags & LEVELITEM_NOT_TEAM);
}

// Rebuilds everything taken from the map. Locations and camp spots need no item configuration, so
// they are read even when the later steps stop for lack of one.
void BotSetupLevelItems() {
    BotAI_FreeLocationsAndCampSpots();
    BotAI_ReadLocationsAndCampSpots();
    if (botLib.developer) {
        int locations = 0, spots = 0;
        for (const botMapLocation_t *l = mapLocations; l; l = l->next)
            locations++;
        for (const botCampSpot_t *c = campSpots; c; c = c->next)
            spots++;
        BotLib_Print(BLPRINT_MESSAGE, "%d map locations\n", locations);
        BotLib_Print(BLPRINT_MESSAGE, "%d camp spots\n", spots);
    }
    BotAI_FreeLevelItems();
    // A negative count is reported and set back like the other table sizes.
    const int maxItems = BotAI_CountVariable("max_levelitems", "256");
    // If the size is refused or the allocation fails, the free list stays empty and the first
    // attempt to take an item reports it.
    if (maxItems > 0 && (size_t)maxItems * sizeof(botLevelItem_t) <= INT32_MAX) {
        levelItemPool = (botLevelItem_t *)BotMem_AllocCleared((int)((size_t)maxItems * sizeof(botLevelItem_t)));
        // Chains the records in array order, the last one ending the list with null.
        for (int i = 0; levelItemPool && i < maxItems; i++)
            levelItemPool[i].next = i + 1 < maxItems ? &levelItemPool[i + 1] : nullptr;
        freeLevelItems = levelItemPool;
    }
    if (!itemConfig || !AAS_WorldLoaded())
        return;
    // Tracking recognises items by model index and skips entities whose index is 0, so a
    // configured item with 0 cannot be tied to its entity.
    for (int i = 0; i < itemConfig->numItemInfo; i++)
        if (!itemConfig->itemInfo[i].modelindex)
            BotLog_Write("item %s has modelindex 0\n", itemConfig->itemInfo[i].className);
    char className[128];
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_MapEntityKeyString(ent, "classname", className, sizeof(className)))
            continue;
        // False means that the pool is empty, so going on would fail for later items as well. The
        // items added so far remain usable.
        if (!BotAI_AddMapItem(ent, className))
            return;
    }
    BotLib_Print(BLPRINT_MESSAGE, "found %d level items\n", numLevelItems);
}

void BotTrackEntityItems() {
    const float now = AAS_CurrentTime();
    for (botLevelItem_t *li = levelItems, *next; li; li = next) {
        // Saved first, because freeing the item redirects its next into the free list.
        next = li->next;
        // Map items have timeout 0 and do not expire. This runs before the entity scan, so the
        // freed records can serve new items in the same pass.
        if (li->timeout != 0 && li->timeout < now)
            BotAI_FreeLevelItem(li);
    }
    if (!itemConfig || !aasWorld.initialised)
        return;
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
        if (AAS_EntityType(ent) != 2)
            continue;
        aasTrackedEntity_t e;
        AAS_EntityInfo(ent, &e);
        if (!e.modelIndex || memcmp(e.origin, e.previousOrigin, sizeof(e.origin)))
            continue; // items still moving are taken once they lie still
        BotAI_TrackItemEntity(ent, e);
    }
}

// An unknown number gives an empty string. Without a configuration the buffer is not written at
// all, so callers should clear it beforehand.
void BotItemGoalName(int number, char *name, int size) {
    if (!itemConfig || !name || size < 1)
        return;
    for (const botLevelItem_t *li = levelItems; li; li = li->next)
        if (li->number == number) {
            V_strncpyz(name, itemConfig->itemInfo[li->itemInfo].name, size);
            return;
        }
    name[0] = 0;
}

// Steps through items sharing a display name. Pass a negative start for the first match, then the
// returned number for the next, until -1 comes back. If the start item has left the list in the
// meantime, the search also ends with -1.
int BotLevelItemGoal(int start, const char *name, botGoalRecord_t *goal) {
    if (!itemConfig || !name)
        return -1;
    const botLevelItem_t *li = levelItems;
    if (start >= 0) {
        while (li && li->number != start)
            li = li->next;
        if (!li)
            return -1;
        li = li->next;
    }
    for (; li; li = li->next) {
        // Filtered by game type and the "notbot" key, but not by reachability, so the goal's area
        // can be 0.
        if (!BotItemPassesGameType(li) || (li->flags & LEVELITEM_NOT_BOT))
            continue;
        if (!V_strcmpi(itemConfig->itemInfo[li->itemInfo].name, name)) {
            BotAI_FillItemGoal(li, goal);
            return li->number;
        }
    }
    return -1;
}

void BotAI_FillLevelItemGoal(const botLevelItem_t *li, botGoalRecord_t *goal) { BotAI_FillItemGoal(li, goal); }

// Returns the index to pass next, or 0 past the end, so a caller can loop until 0. With three camp
// spots, 0, 1 and 2 return 1, 2 and 3, and 3 returns 0. Negative indexes count as 0.
int BotCampSpotGoal(int index, botGoalRecord_t *goal) {
    if (index < 0)
        index = 0;
    const botCampSpot_t *c = campSpots;
    for (int i = 0; c && i < index; i++)
        c = c->next;
    if (!c)
        return 0;
    BotAI_FillPlaceGoal(c->origin, c->area, goal);
    return index + 1;
}

// The comparison ignores case. If several locations share a name, the one latest in the map wins,
// as the list is in reverse order.
int BotMapLocationGoal(const char *name, botGoalRecord_t *goal) {
    if (!name)
        return 0;
    for (const botMapLocation_t *l = mapLocations; l; l = l->next)
        if (!V_strcmpi(l->name, name)) {
            BotAI_FillPlaceGoal(l->origin, l->area, goal);
            return 1;
        }
    return 0;
}
