// The weapon AI: weapon and projectile descriptions from "weapons.c" for the
// game module, and the choice of a fight weapon by fuzzy weapon weights.
#pragma once

#include "botlib/bl_ai_weight.h"

#include <cstddef>

struct botProjectileInfo_t {
    char name[STRING_FIELD_SIZE];
    char model[STRING_FIELD_SIZE];
    int32_t flags;
    float gravity;
    int32_t damage;
    float radius;
    int32_t visdamage;
    int32_t damagetype;
    int32_t healthinc;
    float push;
    float detonation;
    float bounce;
    float bouncefric;
    float bouncestop;
};
static_assert(sizeof(botProjectileInfo_t) == 208);
static_assert(offsetof(botProjectileInfo_t, flags) == 160 && offsetof(botProjectileInfo_t, bouncestop) == 204);

// Copied whole to the game module by BotWeaponInfoCopy.
struct botWeaponInfo_t {
    int32_t valid; // a "weaponinfo" block defined this number
    int32_t number;
    char name[STRING_FIELD_SIZE]; // also the name of its fuzzy weight
    char model[STRING_FIELD_SIZE];
    int32_t level;
    int32_t weaponindex;
    int32_t flags;
    char projectile[STRING_FIELD_SIZE];
    int32_t numprojectiles;
    float hspread, vspread;
    float speed;
    float acceleration;
    float recoil[3];
    float offset[3];
    float angleoffset[3];
    float extrazvelocity;
    int32_t ammoamount;
    int32_t ammoindex;
    float activate, reload, spinup, spindown;
    botProjectileInfo_t proj;
};
static_assert(sizeof(botWeaponInfo_t) == 552);
static_assert(offsetof(botWeaponInfo_t, name) == 8 && offsetof(botWeaponInfo_t, level) == 168 &&
              offsetof(botWeaponInfo_t, projectile) == 180 && offsetof(botWeaponInfo_t, recoil) == 280 &&
              offsetof(botWeaponInfo_t, ammoindex) == 324 && offsetof(botWeaponInfo_t, proj) == 344);

constexpr int BOT_MAX_WEAPON_STATES = 64;

int BotPickFightWeapon(int handle, const int *inventory);
void BotWeaponInfoCopy(int handle, int weapon, botWeaponInfo_t *out);
int BotReadWeaponWeights(int handle, const char *fileName);
int BotNewWeaponState();
void BotDeleteWeaponState(int handle);
void BotClearWeaponState(int handle);
