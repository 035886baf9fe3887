// The map's static entities (key/value blocks from the server's entity text)
// and the game's live entities as the library tracks and links them.
#include "botlib/bl_aas.h"
#include "botlib/bl_script.h"

#include <cmath>

namespace {
// One key/value pair of a map entity. The node owns both strings, and AAS_DropMapEntities frees
// them together with it.
struct mapEntityPair_t {
    char *key, *value;
    mapEntityPair_t *next;
};
struct aasMapEntities_t {
    int loaded;
    // Counts the closing zero as well: a text of 10 characters gives 11, and the parser is handed
    // 10.
    int textLength;
    char *text;
    // One more than the highest entity number in use, because parsing starts at 1 and leaves slot
    // 0 unused. After a drop it is 0, which puts every entity number out of range.
    int count;
    mapEntityPair_t *entities[AAS_MAX_MAP_ENTITIES];
} aasMapEntities;

aasTrackedEntityRecord_t *entityTable;
// Stays 0 while there is no table, so range checks and loops over the table need no null test of
// their own.
int entityTableSize;

char *AAS_CopyString(const char *text) {
    const size_t n = strlen(text) + 1;
    auto *copy = (char *)BotMem_Alloc((int)n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

// Pairs are put at the head of their list, so when a block repeats a key the later one in the text
// wins: "a" "1" followed by "a" "2" yields "2". The result points into the entity's own pair and
// dies with the next AAS_DropMapEntities.
const char *AAS_FindKey(int ent, const char *key) {
    if (ent < 1 || ent >= aasMapEntities.count) {
        BotLib_Print(BLPRINT_MESSAGE, "bsp entity out of range\n");
        return nullptr;
    }
    for (const mapEntityPair_t *p = aasMapEntities.entities[ent]; p; p = p->next)
        if (!strcmp(p->key, key))
            return p->value;
    return nullptr;
}

// Parses the text; false (everything read dropped) on a syntax error.
bool AAS_ParseMapEntities() {
    lexScript_t *script = Lex_LoadMemory(aasMapEntities.text, aasMapEntities.textLength - 1, "entdata");
    if (!script)
        return false;
    // Key and value stand next to each other as quoted strings and must come back as two separate
    // tokens.
    Lex_SetFlags(script, LEXF_NO_STRING_JOIN | LEXF_NO_ESCAPES);
    aasMapEntities.count = 1;
    lexToken_t token;
    bool ok = true;
    while (ok && Lex_ReadToken(script, &token)) {
        if (strcmp(token.text, "{")) {
            Lex_Error(script, "invalid %s", token.text);
            ok = false;
            break;
        }
        // Reaching the limit ends the parse but is not a syntax error: ok stays true, and the
        // entities read so far are kept.
        if (aasMapEntities.count >= AAS_MAX_MAP_ENTITIES) {
            BotLib_Print(BLPRINT_MESSAGE, "too many entities in BSP file\n");
            break;
        }
        const int ent = aasMapEntities.count++;
        for (;;) {
            // Text that ends inside a block is an error, while text that ends between blocks is
            // the normal way out of the outer loop.
            if (!Lex_ReadToken(script, &token)) {
                Lex_Error(script, "missing }");
                ok = false;
                break;
            }
            if (!strcmp(token.text, "}"))
                break;
            if (token.type != LEX_STRING) {
                Lex_Error(script, "invalid %s", token.text);
                ok = false;
                break;
            }
            // The block comes cleared, so key and value are null until their copies exist. A pair
            // left half filled is never looked up, since the failed parse makes the loader drop
            // everything.
            auto *pair = (mapEntityPair_t *)BotMem_AllocCleared((int)sizeof(mapEntityPair_t));
            if (!pair) {
                ok = false;
                break;
            }
            // Listed at once, so that a failure below frees it with the rest.
            pair->next = aasMapEntities.entities[ent];
            aasMapEntities.entities[ent] = pair;
            Lex_StripDoubleQuotes(token.text);
            // The key has to be copied before the value is read, because both pass through the
            // same token and the second read overwrites the first.
            if (!(pair->key = AAS_CopyString(token.text)) || !Lex_ExpectType(script, LEX_STRING, 0, &token)) {
                ok = false;
                break;
            }
            Lex_StripDoubleQuotes(token.text);
            if (!(pair->value = AAS_CopyString(token.text))) {
                ok = false;
                break;
            }
        }
    }
    // Every way out of the loops arrives here, so the script is released on success and on failure
    // alike.
    Lex_Free(script);
    return ok;
}

bool AAS_EntityInRange(int entNum) { return entNum >= 0 && entNum < entityTableSize; }
} // namespace

// -- map entities ----------------------------------------------------------------

void AAS_DropMapEntities() {
    // Walks all slots and not just those below count, so it also serves after a parse that broke
    // off. The next pointer is saved before its node is freed.
    for (int i = 0; i < AAS_MAX_MAP_ENTITIES; i++)
        for (mapEntityPair_t *p = aasMapEntities.entities[i], *next; p; p = next) {
            next = p->next;
            BotMem_Free(p->key);
            BotMem_Free(p->value);
            BotMem_Free(p);
        }
    BotMem_Free(aasMapEntities.text);
    aasMapEntities = aasMapEntities_t{};
}

// Replaces the previous map's entities with those in the server's text. A failure along the way
// leaves the record empty, not half filled, and loaded is set only after a complete parse.
int AAS_LoadMapEntities() {
    AAS_DropMapEntities();
    const char *text = botImport.MapEntityText ? botImport.MapEntityText() : nullptr;
    if (!text)
        text = "";
    const size_t length = strlen(text);
    // Keeps the length plus its closing zero within the range of int, which the allocation and
    // textLength use.
    if (length >= 0x7FFFFFF0u)
        return 0;
    aasMapEntities.textLength = (int)length + 1;
    // The text and its pairs belong to the level but stay in the zone: each map load drops the previous
    // map's, and a game may load its map after the server has set its hunk mark (the hunk refuses then).
    aasMapEntities.text = (char *)BotMem_AllocCleared((int)length + 1);
    if (!aasMapEntities.text) {
        AAS_DropMapEntities();
        return 0;
    }
    // Only the characters are copied; the closing zero is already there because the block was
    // allocated cleared.
    memcpy(aasMapEntities.text, text, length);
    if (!AAS_ParseMapEntities()) {
        AAS_DropMapEntities();
        return 0;
    }
    aasMapEntities.loaded = 1;
    return 0;
}

// Steps through the map entities. Start with 0 and stop when 0 comes back: with a count of 4 the
// calls give 1, 2, 3 and then 0.
int AAS_NextMapEntity(int ent) {
    const int next = ent + 1;
    return next >= 1 && next < aasMapEntities.count ? next : 0;
}

// Returns 1 if the entity has the key. The buffer is emptied first, so a miss leaves an empty
// string, and a value longer than the buffer is cut to fit. A null value is allowed and turns the
// call into a plain test for the key.
int AAS_MapEntityKeyString(int ent, const char *key, char *value, int size) {
    if (value && size > 0)
        value[0] = 0;
    const char *found = key ? AAS_FindKey(ent, key) : nullptr;
    if (!found)
        return 0;
    if (value && size > 0)
        V_strncpyz(value, found, size);
    return 1;
}

// Reads up to three numbers separated by spaces or tabs. Components missing from the text stay 0,
// so "10 20" gives 10, 20, 0 and still returns 1. Only a missing key returns 0.
int AAS_MapEntityKeyVector(int ent, const char *key, float *v) {
    v[0] = v[1] = v[2] = 0;
    char text[128];
    if (!AAS_MapEntityKeyString(ent, key, text, sizeof(text)))
        return 0;
    const char *p = text;
    for (int i = 0; i < 3; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        char *end;
        // A word that is not a number converts to 0 and leaves end at its start; the skip below
        // then moves past it, so the loop still advances.
        const double d = strtod(p, &end);
        // Infinities, NaNs and values too large for a float become 0, so no such component reaches
        // the vector.
        v[i] = std::isfinite(d) && std::fabs(d) < 3.4e38 ? (float)d : 0;
        p = end;
        // Drops what is left of the word after the number: "12abc 5" gives 12 and then 5.
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    return 1;
}

// Returns 0 with the value set to 0 when the key is missing. A value that does not start with a
// number also gives 0, but returns 1.
int AAS_MapEntityKeyFloat(int ent, const char *key, float *value) {
    *value = 0;
    char text[128];
    if (!AAS_MapEntityKeyString(ent, key, text, sizeof(text)))
        return 0;
    *value = (float)atof(text);
    return 1;
}

// Reads decimal digits and stops at the first other character, so "3.7" gives 3 and "010" gives
// 10.
int AAS_MapEntityKeyInt(int ent, const char *key, int *value) {
    *value = 0;
    char text[128];
    if (!AAS_MapEntityKeyString(ent, key, text, sizeof(text)))
        return 0;
    *value = (int)strtol(text, nullptr, 10);
    return 1;
}

// -- server wrappers -------------------------------------------------------------

botTraceResult_t AAS_BoxTrace(const float *start, const float *mins, const float *maxs, const float *end,
                              int passEnt, int contentMask) {
    // Without a server trace function the caller gets this zeroed result, whose fraction is 0.
    botTraceResult_t t = {};
    if (botImport.TraceBox)
        botImport.TraceBox(&t, start, mins, maxs, end, passEnt, contentMask);
    return t;
}

int AAS_ContentsAtPoint(const float *point) { return botImport.ContentsAt ? botImport.ContentsAt(point) : 0; }

// Narrows a trace down by one entity: the caller's result is replaced only when this entity is hit
// strictly earlier. With 0.5 already in trace, a hit at 0.3 replaces it and returns 1, while
// another 0.5 changes nothing and returns 0. The caller must therefore fill in trace->fraction
// beforehand.
int AAS_EntityBoxTrace(int entNum, const float *start, const float *mins, const float *maxs, const float *end,
                       int contentMask, botTraceResult_t *trace) {
    if (!botImport.TraceEntity)
        return 0;
    botTraceResult_t t = {};
    botImport.TraceEntity(&t, start, mins, maxs, end, entNum, contentMask);
    if (t.fraction < trace->fraction) {
        *trace = t;
        return 1;
    }
    return 0;
}

void AAS_BrushModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin) {
    // Receives the origin when the caller passes null for it.
    float o[3];
    mins[0] = mins[1] = mins[2] = maxs[0] = maxs[1] = maxs[2] = 0;
    if (botImport.InlineModelBounds)
        botImport.InlineModelBounds(model, angles, mins, maxs, origin ? origin : o);
}

void AAS_UnlinkFromLeaves(void *) {}

// -- tracked entities ------------------------------------------------------------

int AAS_PrepareEntities(int maxEntities) {
    // The old pointer is overwritten here, not freed, so AAS_ReleaseEntities has to run first, as
    // AAS_PrepareWorld does.
    entityTable = nullptr;
    entityTableSize = 0;
    if (maxEntities < 1 || maxEntities > (1 << 20))
        return 0;
    // The zone, not the hunk: every set-up releases the previous table and takes a new one, teardown gives
    // it back, and a game may set the library up after the server has set its hunk mark.
    entityTable = (aasTrackedEntityRecord_t *)BotMem_AllocCleared(maxEntities *
                                                                      (int)sizeof(aasTrackedEntityRecord_t));
    // The size is set only once the table exists, so a failed allocation leaves every entity
    // number out of range.
    if (entityTable)
        entityTableSize = maxEntities;
    AAS_MarkEntitiesInvalid();
    return 0;
}

void AAS_ReleaseEntities() {
    BotMem_Free(entityTable);
    entityTable = nullptr;
    entityTableSize = 0;
}

// Takes over one entity's state for this frame and relinks it into the areas only when something
// that affects its place has changed. A null update just removes the links and leaves the stored
// state, including valid, as it was.
int AAS_UpdateEntity(int entNum, const botEntityUpdate_t *u) {
    if (!aasWorld.loaded) {
        BotLib_Print(BLPRINT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
        return BOTLIB_ERR_NO_AREAS;
    }
    if (!AAS_EntityInRange(entNum))
        return 0;
    aasTrackedEntityRecord_t &r = entityTable[entNum];
    if (!u) {
        AAS_ReleaseAreaLinks(r.areas);
        AAS_UnlinkFromLeaves(r.leaves);
        r.areas = nullptr;
        r.leaves = nullptr;
        return 0;
    }
    aasTrackedEntity_t &e = r.i;
    // Must be computed before updateTime is overwritten: with a last update at 10.0 and the world
    // at 10.1 the interval is 0.1.
    e.updateInterval = aasWorld.time - e.updateTime;
    e.type = u->type;
    e.flags = u->flags;
    e.updateTime = aasWorld.time;
    // Saves the origin of the last update before the new one is copied over it further down.
    memcpy(e.previousOrigin, e.origin, sizeof(e.origin));
    memcpy(e.oldOrigin, u->oldOrigin, sizeof(e.oldOrigin));
    e.groundEntity = u->groundEntity;
    e.solid = u->solid;
    e.modelIndex = u->modelIndex;
    e.modelIndex2 = u->modelIndex2;
    e.frame = u->frame;
    e.event = u->event;
    e.eventParm = u->eventParm;
    e.powerups = u->powerups;
    e.weapon = u->weapon;
    e.legsAnim = u->legsAnim;
    e.torsoAnim = u->torsoAnim;
    e.number = entNum;
    e.valid = 1;
    // Updates made while the frame count is 1 link the entity even if nothing differs from the
    // stored values, since an entity at the origin of a cleared table would otherwise look
    // unchanged.
    bool relink = aasWorld.frameCount == 1;
    // For this solid value the bounds come from the brush model at the given angles, so turning
    // the entity calls for a relink.
    if (u->solid == 3) {
        if (memcmp(e.angles, u->angles, sizeof(e.angles))) {
            memcpy(e.angles, u->angles, sizeof(e.angles));
            relink = true;
        }
        AAS_BrushModelBounds(e.modelIndex, e.angles, e.mins, e.maxs, nullptr);
    } else if (u->solid == 2) {
        if (memcmp(e.mins, u->mins, sizeof(e.mins)) || memcmp(e.maxs, u->maxs, sizeof(e.maxs))) {
            memcpy(e.mins, u->mins, sizeof(e.mins));
            memcpy(e.maxs, u->maxs, sizeof(e.maxs));
            relink = true;
        }
        memcpy(e.angles, u->angles, sizeof(e.angles));
    }
    if (memcmp(e.origin, u->origin, sizeof(e.origin))) {
        memcpy(e.origin, u->origin, sizeof(e.origin));
        relink = true;
    }
    // The world entity is never linked, and an entity whose place is unchanged keeps the links it
    // has.
    if (!relink || entNum == WORLD_ENTITY_NUMBER)
        return 0;
    // The old links are given back before the pointer is replaced; otherwise nothing would refer
    // to them any more.
    AAS_ReleaseAreaLinks(r.areas);
    // The stored bounds are relative to the origin, while linking needs world coordinates: a
    // minimum of -15 at origin 100 becomes 85.
    float absMins[3], absMaxs[3];
    for (int i = 0; i < 3; i++) {
        absMins[i] = e.mins[i] + e.origin[i];
        absMaxs[i] = e.maxs[i] + e.origin[i];
    }
    r.areas = AAS_LinkEntityPresenceBox(absMins, absMaxs, entNum, PT_NORMAL);
    return 0;
}

// Copies the tracked state out. On an error info is zeroed, so the caller never reads leftovers.
// The valid flag is not tested here: an entity that was not updated this frame still yields its
// last known state with valid 0.
void AAS_EntityInfo(int entNum, aasTrackedEntity_t *info) {
    if (!info)
        return;
    if (!aasWorld.initialised) {
        BotLib_Print(BLPRINT_FATAL, "AAS_EntityInfo: aasworld not initialized\n");
        memset(info, 0, sizeof(*info));
        return;
    }
    if (!AAS_EntityInRange(entNum)) {
        BotLib_Print(BLPRINT_FATAL, "AAS_EntityInfo: entnum %d out of range\n", entNum);
        memset(info, 0, sizeof(*info));
        return;
    }
    *info = entityTable[entNum].i;
}

int AAS_EntityModelindex(int entNum) {
    if (!AAS_EntityInRange(entNum)) {
        BotLib_Print(BLPRINT_FATAL, "AAS_EntityModelindex: entnum %d out of range\n", entNum);
        return 0;
    }
    return entityTable[entNum].i.modelIndex;
}

int AAS_EntityType(int entNum) {
    if (!aasWorld.initialised)
        return 0;
    if (!AAS_EntityInRange(entNum)) {
        BotLib_Print(BLPRINT_FATAL, "AAS_EntityType: entnum %d out of range\n", entNum);
        return 0;
    }
    return entityTable[entNum].i.type;
}

// Reads the same field as AAS_EntityModelindex, but quietly returns 0 until the world is
// initialised.
int AAS_EntityModelNum(int entNum) {
    if (!aasWorld.initialised)
        return 0;
    if (!AAS_EntityInRange(entNum)) {
        BotLib_Print(BLPRINT_FATAL, "AAS_EntityModelNum: entnum %d out of range\n", entNum);
        return 0;
    }
    return entityTable[entNum].i.modelIndex;
}

// The first entity of type 4 with this model wins. If none matches, origin is left untouched and 0
// is returned.
int AAS_MoverOriginByModel(int model, float *origin) {
    for (int i = 0; i < entityTableSize; i++)
        if (entityTable[i].i.type == 4 && entityTable[i].i.modelIndex == model) {
            memcpy(origin, entityTable[i].i.origin, sizeof(float) * 3);
            return 1;
        }
    return 0;
}

// Begin with a negative number to include entity 0; passing 0 starts at entity 1. The end of the
// table also returns 0, so after a negative start a 0 may mean either entity 0 or none.
int AAS_NextValidEntity(int entNum) {
    if (!aasWorld.loaded)
        return 0;
    for (int i = entNum < 0 ? 0 : entNum + 1; i < entityTableSize; i++)
        if (entityTable[i].i.valid)
            return i;
    return 0;
}

// Forgets the links without releasing them, unlike AAS_UnlinkStaleEntities. AAS_OpenMapWorld uses
// it so that no entity keeps pointing at links made for the previous map.
void AAS_ClearEntityLinks() {
    for (int i = 0; i < entityTableSize; i++) {
        entityTable[i].areas = nullptr;
        entityTable[i].leaves = nullptr;
    }
}

// Validity lasts from one frame start to the next: AAS_UpdateEntity sets it again for the entities
// it receives. The number is filled in here too, so entities that were never updated also carry
// theirs.
void AAS_MarkEntitiesInvalid() {
    for (int i = 0; i < entityTableSize; i++) {
        entityTable[i].i.valid = 0;
        entityTable[i].i.number = i;
    }
}

// Has to run before AAS_MarkEntitiesInvalid. At that point a cleared flag means that no update
// came during the last frame; after the marking, every entity would look stale and lose its links.
void AAS_UnlinkStaleEntities() {
    for (int i = 0; i < entityTableSize; i++)
        if (!entityTable[i].i.valid) {
            AAS_ReleaseAreaLinks(entityTable[i].areas);
            AAS_UnlinkFromLeaves(entityTable[i].leaves);
            entityTable[i].areas = nullptr;
            entityTable[i].leaves = nullptr;
        }
}
