// The weapon configuration and weapon states: each state holds one bot's
// weapon weights, indexed by weapon number.
#include "botlib/bl_ai_weap.h"

namespace {
// Header of a single allocation: the weapons follow it and the projectiles follow them, so freeing
// this pointer frees both arrays.
struct botWeaponConfig_t {
    int numWeapons; // `max_weaponinfo`, not the number defined
    // Number read so far, growing as the file is parsed; the capacity is not stored but passed to
    // the reader.
    int numProjectiles;
    botWeaponInfo_t *weapons;        // by number
    // In file order and found by name, unlike the weapons.
    botProjectileInfo_t *projectiles;
};

// A state owns both its weight set and its index array. They are loaded and released together, and
// both are null until weights are read.
struct botWeaponContext_t {
    fuzzyWeightSet_t *weights;
    int *weightIndex; // per weapon number, -1 when no weight is named like it
    // Length of weightIndex, taken from the config's numWeapons when the weights were loaded.
    int numWeightIndex;
};

botWeaponConfig_t *weaponConfig; // library zone (not the hunk, see Goals_Setup), set-up to teardown
// Indexed by handle. Entry 0 is never used, which lets BotNewWeaponState return 0 for failure.
botWeaponContext_t *weaponStates[BOT_MAX_WEAPON_STATES + 1];

// The field's text name and its offset come from the same token, so renaming a member of the
// record also renames its key in the layout table.
#define BOT_FIELD(record, name, type) {#name, offsetof(record, name), type, 0, 0, 0, nullptr}
#define BOT_VECTOR(record, name) {#name, offsetof(record, name), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr}
// Ends with an entry whose name is null; new fields go before it.
constexpr fieldLayout_t projectileFields[] = {
    BOT_FIELD(botProjectileInfo_t, name, FIELD_STRING),   BOT_FIELD(botProjectileInfo_t, model, FIELD_STRING),
    BOT_FIELD(botProjectileInfo_t, flags, FIELD_INT),     BOT_FIELD(botProjectileInfo_t, gravity, FIELD_FLOAT),
    BOT_FIELD(botProjectileInfo_t, damage, FIELD_INT),    BOT_FIELD(botProjectileInfo_t, radius, FIELD_FLOAT),
    BOT_FIELD(botProjectileInfo_t, visdamage, FIELD_INT), BOT_FIELD(botProjectileInfo_t, damagetype, FIELD_INT),
    BOT_FIELD(botProjectileInfo_t, healthinc, FIELD_INT), BOT_FIELD(botProjectileInfo_t, push, FIELD_FLOAT),
    BOT_FIELD(botProjectileInfo_t, detonation, FIELD_FLOAT), BOT_FIELD(botProjectileInfo_t, bounce, FIELD_FLOAT),
    BOT_FIELD(botProjectileInfo_t, bouncefric, FIELD_FLOAT), BOT_FIELD(botProjectileInfo_t, bouncestop, FIELD_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structLayout_t projectileLayout = {sizeof(botProjectileInfo_t), projectileFields};
// The members valid and proj are left out because they don't come from the file: the reader sets
// the first and BotAI_ResolveProjectiles the second.
constexpr fieldLayout_t weaponFields[] = {
    BOT_FIELD(botWeaponInfo_t, number, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, name, FIELD_STRING),
    BOT_FIELD(botWeaponInfo_t, model, FIELD_STRING),
    BOT_FIELD(botWeaponInfo_t, level, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, weaponindex, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, flags, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, projectile, FIELD_STRING),
    BOT_FIELD(botWeaponInfo_t, numprojectiles, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, hspread, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, vspread, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, speed, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, acceleration, FIELD_FLOAT),
    BOT_VECTOR(botWeaponInfo_t, recoil),
    BOT_VECTOR(botWeaponInfo_t, offset),
    BOT_VECTOR(botWeaponInfo_t, angleoffset),
    BOT_FIELD(botWeaponInfo_t, extrazvelocity, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, ammoamount, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, ammoindex, FIELD_INT),
    BOT_FIELD(botWeaponInfo_t, activate, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, reload, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, spinup, FIELD_FLOAT),
    BOT_FIELD(botWeaponInfo_t, spindown, FIELD_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
#undef BOT_FIELD
#undef BOT_VECTOR
constexpr structLayout_t weaponLayout = {sizeof(botWeaponInfo_t), weaponFields};

// Every weapon named and resolved to its projectile, after the whole file is read.
bool BotAI_ResolveProjectiles(botWeaponConfig_t *wc, const char *name) {
    for (int i = 0; i < wc->numWeapons; i++) {
        botWeaponInfo_t &w = wc->weapons[i];
        // Numbers may have gaps, and an entry no block has filled is still all zero, so it is
        // skipped and not reported as nameless.
        if (!w.valid)
            continue;
        // The name is needed later: BotReadWeaponWeights uses it to find the weapon's weight.
        if (!w.name[0]) {
            BotLib_Print(BLPRINT_ERROR, "weapon %d has no name in %s\n", i, name);
            return false;
        }
        if (!w.projectile[0]) {
            BotLib_Print(BLPRINT_ERROR, "weapon %s has no projectile in %s\n", w.name, name);
            return false;
        }
        // Linear search by name. If two projectiles share a name the first one read wins, and p
        // reaching numProjectiles means none matched.
        int p = 0;
        while (p < wc->numProjectiles && strcmp(wc->projectiles[p].name, w.projectile))
            p++;
        if (p == wc->numProjectiles) {
            BotLib_Print(BLPRINT_ERROR, "weapon %s uses undefined projectile in %s\n", w.name, name);
            return false;
        }
        // Copied by value, so a weapon record handed out by BotWeaponInfoCopy brings its
        // projectile along without pointing into the config.
        w.proj = wc->projectiles[p];
    }
    return true;
}

// Blocks may come in any order, since a weapon's projectile is looked up only after the last
// token. Any bad block fails the whole read.
bool BotAI_ReadWeaponBlocks(precompSource_t *source, botWeaponConfig_t *wc, int maxProjectiles, const char *name) {
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (!strcmp(t.text, "weaponinfo")) {
            // Zeroed first, so fields the block doesn't mention read as 0 or an empty string.
            botWeaponInfo_t w = {};
            if (!Struct_Read(source, &weaponLayout, &w))
                return false;
            // The number indexes the table: a negative one is as far out as a large one.
            if (w.number < 0 || w.number >= wc->numWeapons) {
                // With room for 32 weapons the numbers 0 to 31 are accepted and 32 is refused.
                BotLib_Print(BLPRINT_ERROR, "weapon info number %d out of range in %s\n", w.number, name);
                return false;
            }
            w.valid = 1;
            // A second block with the same number replaces the first.
            wc->weapons[w.number] = w;
        } else if (!strcmp(t.text, "projectileinfo")) {
            // Checked before the block is parsed: with a limit of 32, the 33rd projectile block
            // ends the load.
            if (wc->numProjectiles >= maxProjectiles) {
                BotLib_Print(BLPRINT_ERROR, "more than %d projectiles defined in %s\n", maxProjectiles, name);
                return false;
            }
            botProjectileInfo_t p = {};
            if (!Struct_Read(source, &projectileLayout, &p))
                return false;
            wc->projectiles[wc->numProjectiles++] = p;
        } else {
            BotLib_Print(BLPRINT_ERROR, "unknown definition %s in %s\n", t.text, name);
            return false;
        }
    }
    return true;
}

botWeaponConfig_t *BotAI_ReadWeaponConfig(const char *fileName) {
    const int maxWeapons = BotAI_CountVariable("max_weaponinfo", "32");
    const int maxProjectiles = BotAI_CountVariable("max_projectileinfo", "32");
    char name[64];
    V_strncpyz(name, fileName, sizeof(name));
    // Summed as size_t because the allocator takes an int; a total too big for one is turned down
    // before the cast could change it.
    const size_t bytes = sizeof(botWeaponConfig_t) + (size_t)maxWeapons * sizeof(botWeaponInfo_t) +
                         (size_t)maxProjectiles * sizeof(botProjectileInfo_t);
    if (bytes > INT32_MAX)
        return nullptr;
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(name);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", name);
        return nullptr;
    }
    // Cleared memory matters here: it makes every weapon start as not valid and numProjectiles
    // start at 0.
    auto *wc = (botWeaponConfig_t *)BotMem_AllocCleared((int)bytes);
    if (!wc) {
        Precomp_FreeSource(source);
        return nullptr;
    }
    wc->numWeapons = maxWeapons;
    // The arrays are laid out by the same limits that went into bytes, so the two calculations
    // must change together.
    wc->weapons = (botWeaponInfo_t *)(wc + 1);
    wc->projectiles = (botProjectileInfo_t *)(wc->weapons + maxWeapons);
    // Resolving runs only if the whole file was read without error.
    const bool ok = BotAI_ReadWeaponBlocks(source, wc, maxProjectiles, name) && BotAI_ResolveProjectiles(wc, name);
    // The source is no longer needed whichever way the read went, so it is released before ok is
    // tested.
    Precomp_FreeSource(source);
    if (!ok) {
        BotMem_Free(wc);
        return nullptr;
    }
    if (!wc->numWeapons)
        BotLib_Print(BLPRINT_WARNING, "no weapon info loaded\n");
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", name);
    return wc;
}

// Common gate for the calls that take a handle: those from 1 to BOT_MAX_WEAPON_STATES with a live
// state pass, others print an error and give null, which callers must test.
botWeaponContext_t *BotAI_WeaponState(int handle) {
    if (handle <= 0 || handle > BOT_MAX_WEAPON_STATES) {
        BotLib_Print(BLPRINT_FATAL, "weapon state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!weaponStates[handle]) {
        BotLib_Print(BLPRINT_FATAL, "invalid weapon state %d\n", handle);
        return nullptr;
    }
    return weaponStates[handle];
}

// Empties the state but keeps it and its handle. The pointers are nulled so that
// BotPickFightWeapon sees no weights and a later release doesn't free them twice.
void BotAI_FreeWeaponWeights(botWeaponContext_t *ws) {
    Fuzzy_ReleaseWeightSet(ws->weights);
    ws->weights = nullptr;
    BotMem_Free(ws->weightIndex);
    ws->weightIndex = nullptr;
    ws->numWeightIndex = 0;
}
} // namespace

int Weapons_Setup() {
    // Drops an earlier config before loading another. This also deletes all weapon states, so
    // handles from before a set-up can't be used after it.
    Weapons_Teardown();
    weaponConfig = BotAI_ReadWeaponConfig(BotVar_ObtainString("weaponconfig", "weapons.c"));
    if (!weaponConfig) {
        BotLib_Print(BLPRINT_FATAL, "couldn't load the weapon config\n");
        return BOTLIB_ERR_WEAPON_CONFIG;
    }
    return BOTLIB_OK;
}

void Weapons_Teardown() {
    BotMem_Free(weaponConfig);
    weaponConfig = nullptr;
    // Empty entries are skipped because BotDeleteWeaponState would print a fatal error for them.
    for (int h = 1; h <= BOT_MAX_WEAPON_STATES; h++)
        if (weaponStates[h])
            BotDeleteWeaponState(h);
}

int BotPickFightWeapon(int handle, const int *inventory) {
    botWeaponContext_t *ws = BotAI_WeaponState(handle);
    // Returns 0, meaning no weapon, when there is nothing to judge by.
    if (!ws || !inventory || !weaponConfig || !ws->weights)
        return 0;
    int best = 0;
    float bestWeight = 0;
    // Both arrays are indexed by weapon number, so the loop stops at the shorter one.
    const int n = std::min(ws->numWeightIndex, weaponConfig->numWeapons);
    for (int i = 0; i < n; i++) {
        if (!weaponConfig->weapons[i].valid || ws->weightIndex[i] < 0)
            continue;
        const float weight = Fuzzy_Evaluate(inventory, ws->weights, ws->weightIndex[i]);
        // Strictly greater, starting from 0: a weapon weighing 0 or less is never chosen, and a
        // tie keeps the lower number. Weights of 0, 40 and 40 for weapons 1, 2 and 3 pick weapon
        // 2.
        if (weight > bestWeight) {
            bestWeight = weight;
            best = i;
        }
    }
    return best;
}

void BotWeaponInfoCopy(int handle, int weapon, botWeaponInfo_t *out) {
    if (!BotAI_WeaponState(handle) || !out || !weaponConfig)
        return;
    // Number 0 is refused though the table has an entry for it, in line with 0 meaning no weapon.
    // A number in a gap is accepted and gives a zeroed record whose valid is 0.
    if (weapon < 1 || weapon >= weaponConfig->numWeapons) {
        BotLib_Print(BLPRINT_ERROR, "weapon number out of range\n");
        return;
    }
    *out = weaponConfig->weapons[weapon];
}

int BotReadWeaponWeights(int handle, const char *fileName) {
    botWeaponContext_t *ws = BotAI_WeaponState(handle);
    if (!ws || !fileName)
        return BOTLIB_ERR_WEAPON_WEIGHTS;
    // The old weights go before the new file is read, so any failure from here on leaves the state
    // without weights, and its picks return 0 until a load succeeds.
    BotAI_FreeWeaponWeights(ws);
    if (!weaponConfig)
        return BOTLIB_ERR_WEAPON_CONFIG;
    ws->weights = Fuzzy_ReadWeightFile(fileName);
    if (!ws->weights) {
        BotLib_Print(BLPRINT_FATAL, "couldn't load weapon config %s\n", fileName);
        return BOTLIB_ERR_WEAPON_WEIGHTS;
    }
    const int n = weaponConfig->numWeapons;
    // Asks for at least one element, so a config with no weapons doesn't request zero bytes.
    ws->weightIndex = (int *)BotMem_AllocCleared((int)sizeof(int) * (n > 0 ? n : 1));
    if (!ws->weightIndex) {
        // Releases the weight set that was just read, so the state never holds weights without an
        // index.
        BotAI_FreeWeaponWeights(ws);
        return BOTLIB_ERR_WEAPON_WEIGHTS;
    }
    // The index is built once per load, which spares BotPickFightWeapon a search by name for each
    // weapon. Gaps are looked up too, but their result is unused as the pick tests valid first.
    ws->numWeightIndex = n;
    for (int i = 0; i < n; i++)
        ws->weightIndex[i] = Fuzzy_FindWeight(ws->weights, weaponConfig->weapons[i].name);
    return BOTLIB_OK;
}

// Gives out the lowest free handle, or 0 when all are taken or the allocation fails. The new state
// is cleared, so it has no weights until BotReadWeaponWeights is called.
int BotNewWeaponState() {
    for (int h = 1; h <= BOT_MAX_WEAPON_STATES; h++) {
        if (weaponStates[h])
            continue;
        weaponStates[h] = (botWeaponContext_t *)BotMem_AllocCleared(sizeof(botWeaponContext_t));
        return weaponStates[h] ? h : 0;
    }
    return 0;
}

void BotDeleteWeaponState(int handle) {
    botWeaponContext_t *ws = BotAI_WeaponState(handle);
    if (!ws)
        return;
    // What the state owns must go first, as its pointers are lost once the state itself is freed.
    BotAI_FreeWeaponWeights(ws);
    BotMem_Free(ws);
    // Marks the handle as free; a later BotNewWeaponState may return the same number for another
    // state.
    weaponStates[handle] = nullptr;
}

void BotClearWeaponState(int handle) { BotAI_WeaponState(handle); }
