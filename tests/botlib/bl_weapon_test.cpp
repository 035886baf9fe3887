// The weapon configuration, weapon states and the fight weapon choice by
// fuzzy weights over an inventory.
#include "bl_fixture.h"

#include "botlib/bl_ai_weap.h"

#include <array>

using namespace bltest;

namespace {
// Starts the library on a small weapon configuration and matching fuzzy weights, both served as
// fake files, and checks what it makes of them. Tests start it through Init; those that copy
// weapons or pick one then take a weapon state handle and work through it. The weights refer to
// weapons by name, so the names in the two texts must stay the same. Launcher comes before its
// projectile, so projectiles can only be resolved once the whole file is read.
constexpr const char *weapons = R"(
weaponinfo { number 1 name "Gun" projectile "bullet" speed 0 }
weaponinfo { number 2 name "Launcher" projectile "rocket" offset { 1, 2, 3 } ammoindex 12 }
weaponinfo { number 1 name "Machinegun" projectile "bullet" hspread 3.5 }
projectileinfo { name "bullet" damage 7 }
projectileinfo { name "rocket" damage 100 radius 120 gravity 0.5 }
weaponinfo { number 3 name "Rail" projectile "bullet" }
)";
// Inventory entry 5 counts rockets, 6 holds the rail gun.
constexpr const char *weaponWeights = R"(
weight "Machinegun" return 20;
weight "Launcher" switch (5) { case 1: return 0; case 10: return 80; default: return 80; }
weight "Rail" switch (6) { case 1: return -5; default: return 60; }
)";

class WeaponTest : public BotLibTest {
  protected:
    // Both files are set again on every call, so a test that wants weapons.c missing has to erase
    // it and call BotLib_Init itself. Clearing the reports first means that what a test reads
    // afterwards comes from this set-up.
    int Init(const char *config = weapons) {
        Fake().files["botfiles/weapons.c"] = config;
        Fake().files["botfiles/ww.c"] = weaponWeights;
        ClearReports();
        return lib->BotLib_Init();
    }
};
} // namespace

TEST_F(WeaponTest, TheConfigurationResolvesProjectilesAfterTheWholeFile) {
    ASSERT_EQ(Init(), 0) << Reports();
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("loaded weapons.c\n"), std::string::npos);
    const int ws = lib->BotNewWeaponState();
    ASSERT_EQ(ws, 1);
    botWeaponInfo_t w;
    lib->BotWeaponInfoCopy(ws, 1, &w);
    EXPECT_EQ(w.valid, 1);
    EXPECT_STREQ(w.name, "Machinegun") << "a later block with the same number wins";
    EXPECT_EQ(w.hspread, 3.5f);
    EXPECT_STREQ(w.proj.name, "bullet");
    EXPECT_EQ(w.proj.damage, 7);
    lib->BotWeaponInfoCopy(ws, 2, &w);
    EXPECT_STREQ(w.proj.name, "rocket");
    EXPECT_EQ(w.proj.radius, 120);
    EXPECT_EQ(w.offset[2], 3);
    EXPECT_EQ(w.ammoindex, 12);
    lib->BotWeaponInfoCopy(ws, 4, &w);
    EXPECT_EQ(w.valid, 0) << "undefined numbers copy an empty record";
    // Numbers 1 to 31 are in range; 0 and 32 lie just outside it.
    for (int bad : {0, -1, 32}) {
        // The fill pattern shows whether a refused copy writes to the caller's record: valid must
        // still hold the four 0x5A bytes. An undefined number within the range sets it to 0
        // instead.
        memset(&w, 0x5A, sizeof(w));
        ClearReports();
        lib->BotWeaponInfoCopy(ws, bad, &w);
        EXPECT_EQ(Reports(BLPRINT_ERROR), "weapon number out of range\n") << bad;
        EXPECT_EQ(w.valid, 0x5A5A5A5A);
    }
    lib->BotDeleteWeaponState(ws);
}

TEST_F(WeaponTest, ConfigurationErrorsFailTheSetUp) {
    struct {
        const char *text;
        const char *message;
    } const cases[] = {
        {"weaponinfo { number 32 name \"a\" projectile \"p\" }", "weapon info number 32 out of range in weapons.c\n"},
        {"weaponinfo { number -2 name \"a\" projectile \"p\" }", "weapon info number -2 out of range in weapons.c\n"},
        {"armorinfo { }", "unknown definition armorinfo in weapons.c\n"},
        {"weaponinfo { number 2 projectile \"p\" }", "weapon 2 has no name in weapons.c\n"},
        {"weaponinfo { number 2 name \"a\" }", "weapon a has no projectile in weapons.c\n"},
        {"weaponinfo { number 2 name \"a\" projectile \"p\" }", "weapon a uses undefined projectile in weapons.c\n"},
        {"projectileinfo { name \"p\" } projectileinfo { name \"q\" }", "more than 1 projectiles defined in weapons.c\n"},
    };
    for (const auto &c : cases) {
        // Room for one projectile makes the second block of the last row overflow. The other rows
        // define no projectile, so the limit does not affect them.
        lib->BotLib_SetVar((void *)"max_projectileinfo", (void *)"1");
        EXPECT_EQ(Init(c.text), BOTLIB_ERR_WEAPON_CONFIG) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << Reports();
        EXPECT_NE(Reports(BLPRINT_FATAL).find("couldn't load the weapon config\n"), std::string::npos);
    }
    Fake().files.erase("botfiles/weapons.c");
    ClearReports();
    EXPECT_EQ(lib->BotLib_Init(), BOTLIB_ERR_WEAPON_CONFIG);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("couldn't load weapons.c\n"), std::string::npos);
    // Negative table sizes are reported and set back.
    lib->BotLib_SetVar((void *)"max_weaponinfo", (void *)"-3");
    // The loop left room for one projectile, but the default text defines bullet and rocket, so
    // the limit must rise to 2 for this set-up to succeed.
    lib->BotLib_SetVar((void *)"max_projectileinfo", (void *)"2");
    EXPECT_EQ(Init(), 0) << Reports();
    EXPECT_NE(Reports(BLPRINT_ERROR).find("max_weaponinfo = -3\n"), std::string::npos);
    EXPECT_EQ(BotVar_Value("max_weaponinfo"), 32);
}

TEST_F(WeaponTest, TheFightWeaponFollowsTheWeightsOverTheInventory) {
    ASSERT_EQ(Init(), 0);
    const int ws = lib->BotNewWeaponState();
    std::array<int, 16> inventory{};
    EXPECT_EQ(lib->BotPickFightWeapon(ws, inventory.data()), 0) << "no weights yet";
    ASSERT_EQ(lib->BotReadWeaponWeights(ws, (void *)"ww.c"), 0) << Reports();
    // Below its first case a switch yields that case's weight, between cases it interpolates, and
    // from the last case number on the default applies. With 4 rockets the launcher gets 80 * (4 -
    // 1) / (10 - 1) = 26.7 against the machine gun's fixed 20; with 20 rockets its default of 80
    // beats the rail's 60.
    struct {
        int rockets, rail, weapon;
    } const cases[] = {
        {0, 0, 1},  // only the machine gun weighs above 0
        {1, 0, 1},  // launcher 0 at one rocket
        {4, 0, 2},  // 80 * 3/9 = 26.7 beats 20
        {3, 0, 1},  // 80 * 2/9 = 17.8 loses
        {4, 1, 3},  // rail 60
        {20, 1, 2}, // launcher 80
    };
    for (const auto &c : cases) {
        inventory[5] = c.rockets;
        inventory[6] = c.rail;
        EXPECT_EQ(lib->BotPickFightWeapon(ws, inventory.data()), c.weapon) << c.rockets << " " << c.rail;
    }
    // The inventory still holds 20 rockets and the rail gun from the last row, so picking 0 shows
    // that the new weights replaced those of ww.c and that Launcher, now without a weight, is
    // passed over.
    Fake().files["botfiles/zero.c"] = "weight \"Machinegun\" return 0;\nweight \"Rail\" return - 3;\n";
    ASSERT_EQ(lib->BotReadWeaponWeights(ws, (void *)"zero.c"), 0);
    EXPECT_EQ(lib->BotPickFightWeapon(ws, inventory.data()), 0) << "weights of 0 or below never win";

    ClearReports();
    EXPECT_EQ(lib->BotReadWeaponWeights(ws, (void *)"none.c"), BOTLIB_ERR_WEAPON_WEIGHTS);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("couldn't load weapon config none.c\n"), std::string::npos);
    EXPECT_EQ(lib->BotReadWeaponWeights(65, (void *)"ww.c"), BOTLIB_ERR_WEAPON_WEIGHTS);
    lib->BotDeleteWeaponState(ws);
}

TEST_F(WeaponTest, WeaponStateHandlesAreCheckedAndReleasedAtTeardown) {
    ASSERT_EQ(Init(), 0);
    // Handles are given out in order from 1 to 64, and 0 means that no state is free.
    for (int i = 1; i <= 64; i++)
        ASSERT_EQ(lib->BotNewWeaponState(), i);
    EXPECT_EQ(lib->BotNewWeaponState(), 0);
    lib->BotDeleteWeaponState(5);
    EXPECT_EQ(lib->BotNewWeaponState(), 5) << "the lowest free handle";
    // Loads weights into the reused state, so that teardown has more than bare states to release.
    ASSERT_EQ(lib->BotReadWeaponWeights(5, (void *)"ww.c"), 0);
    struct {
        int handle;
        const char *message;
    } const cases[] = {{0, "weapon state handle 0 out of range\n"}, {65, "weapon state handle 65 out of range\n"}};
    for (const auto &c : cases) {
        ClearReports();
        int inventory[8] = {};
        EXPECT_EQ(lib->BotPickFightWeapon(c.handle, inventory), 0);
        EXPECT_EQ(Reports(BLPRINT_FATAL), c.message);
    }
    lib->BotDeleteWeaponState(7);
    ClearReports();
    lib->BotDeleteWeaponState(7);
    EXPECT_EQ(Reports(BLPRINT_FATAL), "invalid weapon state 7\n");
    // Teardown deletes the rest; the fixture checks that no zone block is left.
}
