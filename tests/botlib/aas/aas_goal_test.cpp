// Level items, locations and camp spots from a generated map's entity text;
// goal states, avoid goals and the long-term and nearby item choice over
// routed travel times; items tracked from entity updates.
#include "aas_fixture.h"

#include "botlib/bl_ai_goal.h"

namespace bltest {
namespace {

// A global, because the import table takes a plain function pointer with no context to carry the
// text. The pointer GoalEntityText hands out lasts until the next assignment here, so the text has
// to be complete before the library loads a map.
std::string entityText;
const char *GoalEntityText() { return entityText.c_str(); }

// The order of the entries matters: item_health comes first and the tests expect it as itemInfo 0.
// The respawn times of 5, 0 and 20 are chosen to hit different rules for the avoid time: 5 is
// raised to 10, 0 becomes 30 and 20 is kept.
constexpr const char *itemConfigText = R"(
iteminfo "item_health" { name "Health" modelindex 3 respawntime 5 mins { -15, -15, -15 } maxs { 15, 15, 15 } }
iteminfo "item_armor" { name "Armor" modelindex 4 respawntime 0 mins { -15, -15, -15 } maxs { 15, 15, 15 } }
iteminfo "item_botroam" { name "Roam" modelindex 0 respawntime 20 mins { -15, -15, -15 } maxs { 15, 15, 15 } }
iteminfo "item_quad" { name "Quad" modelindex 5 respawntime 60 mins { -15, -15, -15 } maxs { 15, 15, 15 } }
)";
// Inventory entry 1 is the bot's health.
constexpr const char *itemWeightText = R"(
weight "item_botroam" return 100;
weight "item_health" switch (1) { case 50: return 100; case 100: return 0; default: return 0; }
weight "item_armor" return 50;
)";

constexpr int walk = TF_WALK | TF_AIR;
// Entry 1 is full health, which gives item_health a weight of 0, so with this inventory roam
// points and armor are what is left to choose from.
const int noInventory[8] = {0, 100, 0, 0, 0, 0, 0, 0};

// Ten cells in a row, x from 0; the floor of the open layer is at z = 0, where the fake engine's floor is.
std::string Corridor() {
    // The layer from z = -64 to 0 is solid and the one above it is open, which is why a point with
    // a negative z counts as buried in these tests.
    std::string text = "cell 64\norigin 0 0 -64\nlayer\n##########\nend\nlayer\n..........\nend\ncluster";
    for (int a = 1; a <= 10; a++)
        text += " " + std::to_string(a);
    text += "\n";
    // Each pair of neighbours is linked in both directions, so ten areas give nine pairs and 18
    // reach lines, and a bot can travel either way along the row.
    for (int a = 1; a < 10; a++)
        text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 100\nreach " + std::to_string(a + 1) +
                " " + std::to_string(a) + " 2 100\n";
    return text;
}

// Places the entity at the middle of a cell: cell 6 gives x = 6 * 64 + 32 = 416. `extra` goes in
// just before the closing brace, so it must be made of whole key/value lines, each ending in a
// newline.
std::string Entity(const std::string &className, float cellX, float z, const std::string &extra = "") {
    const float x = cellX * 64 + 32;
    return "{\n\"classname\" \"" + className + "\"\n\"origin\" \"" + std::to_string((int)x) + " 32 " +
           std::to_string((int)z) + "\"\n" + extra + "}\n";
}
// The weight key scales the 100 that the weight file returns for item_botroam, so a weight of 2
// counts as 200 and a weight of 0 rules the point out.
std::string Roam(int cell, float weight) { return Entity("item_botroam", (float)cell, 30, "\"weight\" \"" + std::to_string(weight) + "\"\n"); }

// Fixture for the goal tests. SetUp only prepares the imports and config files; LoadMap then sets
// the library up and runs a frame. That gap lets a test change library variables or replace a
// config file first. The helpers below it turn goal queries into plain numbers and names, and feed
// entity updates frame by frame.
class GoalTest : public AasTest {
  protected:
    std::string corridor = Corridor();
    void SetUp() override {
        AasTest::SetUp();
        botLibImportTable_t imports = FakeImports();
        // These two entries have to be replaced before the export table is filled, since the
        // library gets its imports through that call.
        imports.FileWrite = FakePositionalWrite;
        imports.MapEntityText = GoalEntityText;
        lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
        Fake().files["botfiles/items.c"] = itemConfigText;
        Fake().files["botfiles/iw.c"] = itemWeightText;
    }
    // Loads the corridor with the given entities and runs the first frame.
    void LoadMap(const std::string &entities) {
        // The entity text must be in place before Load, because level items, locations and camp
        // spots are built from it during loading.
        entityText = "{\n\"classname\" \"worldspawn\"\n}\n" + entities;
        Generate(corridor.c_str());
        Install(gen.aas);
        // Cleared just before loading, so that what a test finds in Reports afterwards comes from
        // this load and not from an earlier one in the same test.
        ClearReports();
        ASSERT_EQ(Load(), 0) << Reports();
        // The library's clock stands at 1 after this, so later frames in the tests use times above
        // 1, and the world counts as ready.
        ASSERT_EQ(lib->BotStartFrame(1), 0);
        ASSERT_EQ(lib->AAS_WorldReady(), 1);
    }
    int NewBot() {
        // EXPECT is used in place of ASSERT because a fatal assertion cannot return from a
        // function that yields a value. The weights must be read before the state is used to pick
        // items.
        const int gs = lib->BotNewGoalState(0);
        EXPECT_GT(gs, 0);
        EXPECT_EQ(lib->BotReadItemWeights(gs, (void *)"iw.c"), 0) << Reports();
        return gs;
    }
    std::array<float, 3> At(int cell) const { return CellCentre(cell, 0, 1); }
    // Gives 0 for an empty stack. Level items are numbered from 1, so 0 cannot be mistaken for
    // one, although a location goal also carries number 0.
    int TopNumber(int gs) {
        botGoalRecord_t g = {};
        return lib->BotGoalStackTop(gs, &g) ? g.number : 0;
    }
    // A start of -1 searches from the head of the list; the number of a found item continues
    // behind it. The result is -1 when nothing matches.
    int ItemNumber(const char *name, int start = -1) {
        botGoalRecord_t g;
        return lib->BotLevelItemGoal(start, (void *)name, &g);
    }
    std::string ItemName(int number) {
        // The buffer starts with a text no item has, so an expected empty name proves that the
        // library wrote to the buffer for an unknown number.
        char name[32] = "unchanged";
        lib->BotItemGoalName(number, name, sizeof(name));
        return name;
    }
    void UpdateItem(int ent, int modelIndex, std::array<float, 3> origin) {
        botEntityUpdate_t u = {};
        u.type = 2;
        u.modelIndex = modelIndex;
        memcpy(u.origin, origin.data(), sizeof(u.origin));
        // The old origin equals the new one, so the update describes an entity that has not moved.
        memcpy(u.oldOrigin, origin.data(), sizeof(u.oldOrigin));
        u.solid = 2;
        for (int i = 0; i < 3; i++) {
            u.mins[i] = -15;
            u.maxs[i] = 15;
        }
        ASSERT_EQ(lib->BotUpdateEntity(ent, &u), 0);
    }
    struct lyingItem_t {
        int ent, modelIndex;
        std::array<float, 3> origin;
    };
    // The entities lying still over two frames, the items tracked after each.
    void LieStill(float first, float second, std::initializer_list<lyingItem_t> items) {
        // Within each pass the frame starts first, then the updates arrive, then the items are
        // tracked, so that tracking sees updates belonging to the current time. A failed ASSERT
        // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        for (float time : {first, second}) {
            ASSERT_EQ(lib->BotStartFrame(time), 0);
            for (const lyingItem_t &i : items)
                UpdateItem(i.ent, i.modelIndex, i.origin);
            lib->BotTrackEntityItems();
        }
    }
};

TEST_F(GoalTest, LevelItemsLocationsAndCampSpotsComeFromTheEntityText) {
    // Numbers are handed out in text order to the items that are kept: health at cell 1 is 1, the
    // notbot armor 2, the hanging health 3, the one in the floor 4 and the notfree armor 5. The
    // unknown weapon, the quad without an origin and the floating health take no number, which
    // leaves the 5 reported.
    LoadMap(Entity("item_health", 1, 30) + Entity("item_armor", 3, 30, "\"notbot\" \"1\"\n") +
            Entity("weapon_unknown", 2, 30) + "{\n\"classname\" \"item_quad\"\n}\n" +
            Entity("item_health", 4, 50, "\"spawnflags\" \"1\"\n") + // floats: no jump pad reaches it
            Entity("item_health", 5, 20, "\"spawnflags\" \"1\"\n") + // hangs just above the floor
            Entity("item_health", 6, 10) +                          // its box starts in the floor
            Entity("item_armor", 7, 30, "\"notfree\" \"1\"\n") + Entity("target_location", 4, 30, "\"message\" \"Hall\"\n") +
            Entity("info_camp", 8, 30, "\"message\" \"north\"\n\"range\" \"64\"\n") +
            Entity("info_camp", 2, -32, "\"message\" \"buried\"\n"));
    const std::string messages = Reports(BLPRINT_MESSAGE);
    EXPECT_NE(messages.find("found 5 level items\n"), std::string::npos) << Reports();
    EXPECT_NE(Reports(BLPRINT_ERROR).find("item item_quad without origin\n"), std::string::npos);
    EXPECT_NE(messages.find("item_health in solid at (416.0 32.0 10.0)\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("camp spot at 160.0 32.0 -32.0 in solid\n"), std::string::npos);

    // The live list is newest first; notbot and (in free-for-all) notfree items are never goals.
    botGoalRecord_t g;
    // The name is matched without regard to case. An item whose box starts in solid is reported
    // but kept, unlike a camp spot in solid, which is dropped.
    const int solid = lib->BotLevelItemGoal(-1, (void *)"HEALTH", &g);
    EXPECT_EQ(solid, 4);
    EXPECT_EQ(g.area, Area(6, 0, 1));
    EXPECT_EQ(g.flags, GOAL_FLAG_ITEM);
    EXPECT_EQ(g.itemInfo, 0);
    EXPECT_EQ(g.mins[0], -15);
    EXPECT_EQ(g.maxs[2], 15);
    // Passing the last result back walks the list: 4, then 3, then 1, then -1 at the end.
    const int hanging = lib->BotLevelItemGoal(solid, (void *)"Health", &g);
    EXPECT_EQ(hanging, 3);
    EXPECT_EQ(g.area, Area(5, 0, 1));
    EXPECT_EQ(lib->BotLevelItemGoal(hanging, (void *)"Health", &g), 1);
    EXPECT_EQ(g.area, Area(1, 0, 1));
    EXPECT_GE(g.origin[2], 0) << "set down on the floor";
    EXPECT_LT(g.origin[2], 30);
    EXPECT_EQ(lib->BotLevelItemGoal(1, (void *)"Health", &g), -1);
    EXPECT_EQ(lib->BotLevelItemGoal(99, (void *)"Health", &g), -1) << "unknown start";
    // Both armors are held back from being goals, yet they stay in the list, so number 2 still has
    // a name.
    EXPECT_EQ(lib->BotLevelItemGoal(-1, (void *)"Armor", &g), -1);
    EXPECT_EQ(ItemName(2), "Armor");
    EXPECT_EQ(ItemName(99), "");

    EXPECT_EQ(lib->BotMapLocationGoal((void *)"hall", &g), 1);
    EXPECT_EQ(g.area, Area(4, 0, 1));
    EXPECT_EQ(g.number, 0);
    EXPECT_EQ(g.mins[1], -8);
    EXPECT_EQ(lib->BotMapLocationGoal((void *)"cellar", &g), 0);
    // A negative number starts at the first camp spot. The result is the number to pass in for the
    // next one, and 0 means there are no more.
    EXPECT_EQ(lib->BotCampSpotGoal(-5, &g), 1);
    EXPECT_EQ(g.area, Area(8, 0, 1));
    EXPECT_EQ(g.maxs[2], 8);
    EXPECT_EQ(lib->BotCampSpotGoal(1, &g), 0) << "the buried spot was dropped";
}

TEST_F(GoalTest, TheLevelItemPoolBoundsTheItems) {
    const std::string items = Entity("item_health", 1, 30) + Entity("item_armor", 2, 30);
    // Set before LoadMap, because the pool gets its size while the library is being set up. With
    // room for one item the second is refused and the closing count is not printed, but the first
    // item stays usable.
    lib->BotLib_SetVar((void *)"max_levelitems", (void *)"1");
    LoadMap(items);
    EXPECT_EQ(Reports(BLPRINT_MESSAGE).find("found"), std::string::npos);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("out of level items\n"), std::string::npos);
    EXPECT_EQ(ItemName(1), "Health");
    EXPECT_EQ(ItemName(2), "");
    // A negative size is reported and set back to the default.
    lib->BotLib_SetVar((void *)"max_levelitems", (void *)"-2");
    // The library is torn down so that the next LoadMap sets it up afresh with a new pool.
    lib->BotLib_Teardown();
    lib->BotLib_SetVar((void *)"max_levelitems", (void *)"-2");
    LoadMap(items);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("max_levelitems = -2\n"), std::string::npos);
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("found 2 level items\n"), std::string::npos);
}

TEST_F(GoalTest, TheLongTermChoiceWeighsItemsByTravelTime) {
    // Each item scores its weight divided by the travel time, shown here in cells. In the first
    // row the near point gets 100 / 2 = 50 and the far one 200 / 6 = 33; in the second the far one
    // gets 400 / 6 = 67 and wins. From cell 9 the distances are 7 and 3, so equal weights favour
    // the far point.
    struct {
        int botCell;
        float nearWeight, farWeight; // roam points at cells 2 and 6
        int chosen;                  // 1 near, 2 far, 0 none
    } const cases[] = {
        {0, 1, 2, 1},     // 100 / 2 cells beats 200 / 6 cells
        {0, 1, 4, 2},     // 400 / 6 cells beats 100 / 2 cells
        {0, 0, 1, 2},     // a roam weight of 0 is never chosen
        {9, 1, 1, 2},     // from the far end the order turns
        {0, 0, 0, 0},
        {4, 1, 1.01f, 2}, // two cells either way: the higher weight
    };
    for (const auto &c : cases) {
        // The near point comes first in the text and so gets number 1, the far one 2, matching
        // `chosen`. Roam points can be picked without an entity standing for them, so no updates
        // are needed.
        LoadMap(Roam(2, c.nearWeight) + Roam(6, c.farWeight));
        const int gs = NewBot();
        const auto origin = At(c.botCell);
        EXPECT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)noInventory, walk), c.chosen ? 1 : 0)
            << c.botCell << " " << c.nearWeight << " " << c.farWeight;
        EXPECT_EQ(TopNumber(gs), c.chosen);
        if (c.chosen) {
            botGoalRecord_t g;
            lib->BotGoalStackTop(gs, &g);
            EXPECT_EQ(g.flags, GOAL_FLAG_ITEM | GOAL_FLAG_ROAM);
            EXPECT_EQ(g.area, Area(c.chosen == 1 ? 2 : 6, 0, 1));
            // The chosen item is avoided for its respawn time, so the next choice looks elsewhere.
            EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, c.chosen), 20);
            const bool other = (c.chosen == 1 ? c.farWeight : c.nearWeight) > 0;
            EXPECT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)noInventory, walk), other ? 1 : 0);
            // 3 - chosen swaps 1 and 2. When the other point has no weight the second choice fails
            // and pushes nothing, so the first choice is still on top.
            EXPECT_EQ(TopNumber(gs), other ? 3 - c.chosen : c.chosen);
        }
        lib->BotDeleteGoalState(gs);
        // Every case loads its own map with its own weights, so the library is torn down before
        // the next round.
        lib->BotLib_Teardown();
    }
}

TEST_F(GoalTest, AnItemAvoidedForMostOfTheWayIsSkipped) {
    LoadMap(Roam(1, 1));
    const int gs = NewBot();
    const auto origin = At(0);
    const int t = lib->AAS_AreaTravelTimeToGoalArea(Area(0, 0, 1), (void *)origin.data(), Area(1, 0, 1), walk);
    ASSERT_GT(t, 100);
    ASSERT_LT(t, 200);
    const int number = ItemNumber("Roam");
    ASSERT_EQ(number, 1);
    // Travel times are in hundredths of a second, so t * 0.009 is 90% of the way in seconds. For t
    // = 150 the limit is 1.35: an avoid time of 1.37 skips the item and 1.33 lets it be chosen.
    // The second call also shows that a shorter time replaces a longer one.
    lib->BotAvoidGoalForSeconds(gs, number, (float)t * 0.009f + 0.02f);
    EXPECT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)noInventory, walk), 0);
    lib->BotAvoidGoalForSeconds(gs, number, (float)t * 0.009f - 0.02f);
    EXPECT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)noInventory, walk), 1);
    // The choice itself avoided it again.
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, number), 20);
    lib->BotForgetAvoidGoal(gs, number);
    EXPECT_EQ(lib->BotAvoidGoalRemaining(gs, number), 0);
}

TEST_F(GoalTest, TheNearbyChoiceTakesOnlyDetoursTowardsTheLongTermGoal) {
    LoadMap(Roam(3, 1) + Entity("target_location", 9, 30, "\"message\" \"end\"\n"));
    botGoalRecord_t ltg;
    ASSERT_EQ(lib->BotMapLocationGoal((void *)"end", &ltg), 1);
    // The item is at cell 3 and the goal at cell 9, six cells apart. From cell 0 the bot has nine
    // cells to go, so the item brings it closer; from cell 5 it has four, so the item would lead
    // it away.
    struct {
        int botCell;
        bool withLtg;
        float maxTime;
        int result;
    } const cases[] = {
        {0, true, 1000, 1},  // on the way to the goal
        {5, true, 1000, 0},  // behind the bot: farther from the goal than the bot is
        {5, false, 1000, 1}, // no long-term goal: any item in reach
        {0, false, 250, 0},  // three cells are more than the time allowed
        {2, false, 250, 1},
        {3, false, 1, 0},    // in the item's own area the time is 1, and 1 is not below 1
    };
    for (const auto &c : cases) {
        // A pick makes the bot avoid the item, so each case gets a new goal state, while the map
        // is loaded once for all of them.
        const int gs = NewBot();
        const auto origin = At(c.botCell);
        EXPECT_EQ(lib->BotPickNearbyItem(gs, (void *)origin.data(), (void *)noInventory, walk,
                                         c.withLtg ? &ltg : nullptr, c.maxTime),
                  c.result)
            << c.botCell << " " << c.withLtg << " " << c.maxTime;
        lib->BotDeleteGoalState(gs);
    }
}

TEST_F(GoalTest, ItemsAreLinkedToEntitiesAndDroppedItemsTracked) {
    LoadMap(Entity("item_health", 2, 30));
    const int gs = NewBot();
    const auto origin = At(0);
    // Health 75 lies between the two cases of the weight switch and gives item_health a weight
    // above 0. The first refusal below therefore comes from the missing entity and not from the
    // weight.
    const int lowHealth[8] = {0, 75, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)lowHealth, walk), 0)
        << "an item no entity stands for yet is no goal";
    // Entities lying still near the map item: the item takes the first one of its model.
    auto near = At(2);
    // At z = 15 the box, which reaches 15 down, rests on the floor at 0. The shift of 10 in x
    // shows that the entity need not lie exactly at the map item's place.
    near[2] = 15;
    near[0] += 10;
    ASSERT_NO_FATAL_FAILURE(LieStill(2.0f, 2.1f, {{5, 3, near}}));
    botGoalRecord_t g;
    ASSERT_EQ(lib->BotLevelItemGoal(-1, (void *)"Health", &g), 1);
    EXPECT_EQ(g.entity, 5);
    EXPECT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)lowHealth, walk), 1);
    EXPECT_EQ(TopNumber(gs), 1);
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, 1), 10) << "respawn 5 is raised to 10";

    // An item of a known model somewhere else is a dropped item, weighted up by `droppedweight`.
    auto far = At(7);
    far[2] = 15;
    ASSERT_NO_FATAL_FAILURE(LieStill(3.0f, 3.1f, {{5, 3, near}, {9, 4, far}}));
    // A dropped item is numbered by its entity, counted on from the map's items: one map item plus
    // entity 9 gives 10.
    const int dropped = 1 + 9;
    EXPECT_EQ(ItemName(dropped), "Armor");
    // Item 1 is still avoided from the choice above. Clearing that lets it compete, so the dropped
    // armor has to win on score: 1050 / 7 = 150, while item_health weighs at most 100 and so
    // cannot get past 100 / 2 = 50.
    lib->BotClearAvoidGoals(gs);
    ASSERT_EQ(lib->BotPickLongTermItem(gs, (void *)origin.data(), (void *)lowHealth, walk), 1);
    ASSERT_EQ(lib->BotGoalStackTop(gs, &g), 1);
    EXPECT_EQ(g.number, dropped) << "1050 / 7 cells beats 75 / 2 cells";
    EXPECT_EQ(g.flags, GOAL_FLAG_ITEM | GOAL_FLAG_DROPPED);
    EXPECT_EQ(g.entity, 9);
    // Armor on the map would be avoided for 30 seconds because its respawn time is 0; as a dropped
    // item it gets 10.
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, dropped), 10);

    // The entity number taken by another kind of item: a new level item replaces the old.
    ASSERT_NO_FATAL_FAILURE(LieStill(4.0f, 4.1f, {{9, 3, far}}));
    EXPECT_EQ(ItemName(dropped), "Health");
    // Dropped items are forgotten 30 seconds after they were last seen lying still.
    ASSERT_EQ(lib->BotStartFrame(35), 0);
    lib->BotTrackEntityItems();
    EXPECT_EQ(ItemName(dropped), "");
    EXPECT_EQ(ItemName(1), "Health") << "map items stay";
}

TEST_F(GoalTest, HiddenItemsAreThoseInSightWhoseEntityWasNotUpdated) {
    LoadMap(Entity("item_health", 2, 30));
    auto near = At(2);
    near[2] = 15;
    ASSERT_NO_FATAL_FAILURE(LieStill(2.0f, 2.1f, {{5, 3, near}}));
    botGoalRecord_t g;
    ASSERT_EQ(lib->BotLevelItemGoal(-1, (void *)"Health", &g), 1);
    const auto eye = At(0);
    EXPECT_EQ(lib->BotItemGoalHiddenInVisibleArea(0, (void *)eye.data(), nullptr, &g), 0) << "just seen";
    // A new frame starts without an update for entity 5. The item's place is in sight but its
    // entity is now out of date, which is what makes it hidden.
    ASSERT_EQ(lib->BotStartFrame(3), 0);
    EXPECT_EQ(lib->BotItemGoalHiddenInVisibleArea(0, (void *)eye.data(), nullptr, &g), 1);
    // This eye is inside the solid layer under the corridor, so the view to the item is blocked.
    const auto below = std::array<float, 3>{eye[0], eye[1], -50};
    EXPECT_EQ(lib->BotItemGoalHiddenInVisibleArea(0, (void *)below.data(), nullptr, &g), 0) << "out of sight";
    // Entity numbers that cannot belong to an item, zero, negative or too large, must give 0 and
    // not be used to look up an entity.
    for (int entity : {0, -3, 1024, 1 << 30}) {
        botGoalRecord_t bad = g;
        bad.entity = entity;
        EXPECT_EQ(lib->BotItemGoalHiddenInVisibleArea(0, (void *)eye.data(), nullptr, &bad), 0) << entity;
    }
    // Without the item flag the goal is not treated as an item, even though its entity is still
    // valid and out of date.
    g.flags = 0;
    EXPECT_EQ(lib->BotItemGoalHiddenInVisibleArea(0, (void *)eye.data(), nullptr, &g), 0);
}

TEST_F(GoalTest, TheGoalStackHoldsSevenGoals) {
    LoadMap("");
    const int gs = lib->BotNewGoalState(3);
    botGoalRecord_t g = {};
    for (int i = 1; i <= 8; i++) {
        g.number = i;
        // Cleared before each push, so the report compared after the loop is the one from the
        // eighth push. That goal is discarded and number 7 stays on top.
        ClearReports();
        lib->BotGoalStackPush(gs, &g);
    }
    EXPECT_EQ(Reports(BLPRINT_ERROR), "goal heap overflow\n");
    EXPECT_EQ(TopNumber(gs), 7);
    ASSERT_EQ(lib->BotGoalStackSecond(gs, &g), 1);
    EXPECT_EQ(g.number, 6);
    for (int i = 0; i < 6; i++)
        lib->BotGoalStackPop(gs);
    EXPECT_EQ(TopNumber(gs), 1);
    EXPECT_EQ(lib->BotGoalStackSecond(gs, &g), 0) << "one goal has no second";
    lib->BotGoalStackClear(gs);
    EXPECT_EQ(lib->BotGoalStackTop(gs, &g), 0);
    // Popping an empty stack must leave it empty and not move below its bottom.
    lib->BotGoalStackPop(gs);
    EXPECT_EQ(lib->BotGoalStackTop(gs, &g), 0);
}

TEST_F(GoalTest, AvoidGoalsFillTheirSlotsAndRefresh) {
    LoadMap(Entity("item_health", 1, 30) + Entity("item_armor", 2, 30));
    const int gs = lib->BotNewGoalState(0);
    // A negative time means the item's own respawn time, which needs a level item with that
    // number. An explicit time works for any number, as the loop below uses.
    lib->BotAvoidGoalForSeconds(gs, 1, -1);
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, 1), 10) << "respawn 5 raised to 10";
    lib->BotAvoidGoalForSeconds(gs, 2, -1);
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, 2), 30) << "respawn 0 is 30";
    lib->BotAvoidGoalForSeconds(gs, 77, -1);
    EXPECT_EQ(lib->BotAvoidGoalRemaining(gs, 77), 0) << "no such level item";
    // 100 to 353 are 254 numbers; with items 1 and 2 they fill all 256 slots. Number 77 took none,
    // as its call had no effect.
    for (int n = 100; n < 354; n++)
        lib->BotAvoidGoalForSeconds(gs, n, 50);
    lib->BotAvoidGoalForSeconds(gs, 999, 50);
    EXPECT_EQ(lib->BotAvoidGoalRemaining(gs, 999), 0) << "all 256 slots live";
    lib->BotAvoidGoalForSeconds(gs, 120, 80);
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, 120), 80) << "a number present is refreshed";
    // Times set at clock 1 run out at 51 for those given 50 seconds, and at 81 for number 120. At
    // 60 the former are past and their slots are free again.
    ASSERT_EQ(lib->BotStartFrame(60), 0);
    EXPECT_EQ(lib->BotAvoidGoalRemaining(gs, 120 + 1), 0) << "past";
    lib->BotAvoidGoalForSeconds(gs, 999, 50);
    EXPECT_FLOAT_EQ(lib->BotAvoidGoalRemaining(gs, 999), 50) << "a past slot is reused";
    // Number 120 still has 21 seconds left here, so a remaining time of 0 shows that clearing the
    // state removed it.
    lib->BotClearGoalState(gs);
    EXPECT_EQ(lib->BotAvoidGoalRemaining(gs, 120), 0);
}

TEST_F(GoalTest, GoalStateHandlesAreChecked) {
    LoadMap("");
    // Handles are given out from 1 upwards, and 64 states can exist at once; the next request gets
    // 0, which is not a valid handle.
    for (int i = 1; i <= 64; i++)
        ASSERT_EQ(lib->BotNewGoalState(i), i);
    EXPECT_EQ(lib->BotNewGoalState(0), 0);
    // Leaves a hole at 9, a handle that is within range but has no state. It gets a different
    // message from handles outside 1 to 64.
    lib->BotDeleteGoalState(9);
    struct {
        int handle;
        const char *message;
    } const cases[] = {{0, "goal state handle 0 out of range\n"},
                       {65, "goal state handle 65 out of range\n"},
                       {-7, "goal state handle -7 out of range\n"},
                       {9, "invalid goal state 9\n"}};
    for (const auto &c : cases) {
        ClearReports();
        botGoalRecord_t g;
        EXPECT_EQ(lib->BotGoalStackTop(c.handle, &g), 0);
        EXPECT_EQ(lib->BotAvoidGoalRemaining(c.handle, 1), 0);
        EXPECT_EQ(lib->BotReadItemWeights(c.handle, (void *)"iw.c"), BOTLIB_ERR_ITEM_WEIGHTS);
        EXPECT_NE(Reports(BLPRINT_FATAL).find(c.message), std::string::npos) << Reports();
    }
    ClearReports();
    lib->BotDeleteGoalState(9);
    EXPECT_EQ(Reports(BLPRINT_FATAL), "invalid goal state handle 9\n");
    EXPECT_EQ(lib->BotReadItemWeights(1, (void *)"missing.c"), BOTLIB_ERR_ITEM_WEIGHTS);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("couldn't load weights\n"), std::string::npos);
    // Teardown deletes the live states; the fixture checks that no block is left.
    ASSERT_EQ(lib->BotReadItemWeights(2, (void *)"iw.c"), 0);
}

TEST_F(GoalTest, GenerationsOfItemWeightsAreBredAndMutated) {
    Fake().files["botfiles/b.c"] = "weight \"item_botroam\" return balance(50, 0, 100);\n";
    Fake().files["botfiles/c.c"] = "weight \"item_botroam\" return balance(90, 0, 100);\n";
    LoadMap("");
    const int a = lib->BotNewGoalState(0), b = lib->BotNewGoalState(1), c = lib->BotNewGoalState(2);
    ASSERT_EQ(lib->BotReadItemWeights(a, (void *)"b.c"), 0);
    ASSERT_EQ(lib->BotReadItemWeights(b, (void *)"c.c"), 0);
    // Crossbreeding needs weights in all three states, which is why it is tried before and after
    // the child reads its file.
    lib->BotCrossbreedGoalWeights(a, b, c); // the child has no weights: nothing happens
    Fake().files["botfiles/d.c"] = "weight \"item_botroam\" return balance(0, 0, 10);\n";
    ASSERT_EQ(lib->BotReadItemWeights(c, (void *)"d.c"), 0);
    lib->BotCrossbreedGoalWeights(a, b, c);
    const fuzzyWeightSet_t *child = Fuzzy_ReadWeightFile("d.c"); // the cached set the child holds
    ASSERT_NE(child, nullptr);
    // The child gets the mean of its parents, (50 + 90) / 2 = 70. Its own range ended at 10, so
    // the maximum is raised to 70 to keep the weight within it.
    EXPECT_EQ(child->weights[0].first->weight, 70);
    EXPECT_EQ(child->weights[0].first->maximum, 70);
    lib->BotMutateGoalWeights(c, 0);
    EXPECT_GE(child->weights[0].first->weight, child->weights[0].first->minimum);
    lib->BotStoreGoalWeights(c, (void *)"x");
}

TEST_F(GoalTest, TouchingIsInsideTheGoalBoxGrownByThePlayerBox) {
    LoadMap("");
    float mins[3], maxs[3];
    AAS_PresenceTypeBoundingBox(PT_NORMAL, mins, maxs);
    botGoalRecord_t g = {};
    g.origin[0] = 100;
    for (int i = 0; i < 3; i++) {
        g.mins[i] = -8;
        g.maxs[i] = 8;
    }
    // The upper edge is the goal's 108 minus the player's mins, which are negative: with mins of
    // -15 it would be 123. The lower edge subtracts the player's maxs in the same way. A point
    // exactly on an edge touches, and half a unit further out does not.
    struct {
        float x;
        int touching;
    } const cases[] = {{100, 1}, {100 + 8 - mins[0], 1}, {100 + 8 - mins[0] + 0.5f, 0}, {100 - 8 - maxs[0], 1},
                       {100 - 8 - maxs[0] - 0.5f, 0}};
    for (const auto &c : cases) {
        const float p[3] = {c.x, 0, 0};
        EXPECT_EQ(lib->BotIsTouchingGoal((void *)p, &g), c.touching) << c.x;
    }
}

TEST_F(GoalTest, AnItemFileWithoutItemInfoFailsTheSetUp) {
    // The item config is read during set-up, so replacing the file before BotLib_Init is enough. A
    // failed set-up can be followed by another BotLib_Init without a teardown.
    Fake().files["botfiles/items.c"] = "weaponinfo \"x\" { }";
    EXPECT_EQ(lib->BotLib_Init(), BOTLIB_ERR_ITEM_CONFIG);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("unknown definition weaponinfo"), std::string::npos);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("couldn't load item config\n"), std::string::npos);
    Fake().files["botfiles/items.c"] = "iteminfo \"a\" { } iteminfo \"b\" { }";
    lib->BotLib_SetVar((void *)"max_iteminfo", (void *)"1");
    EXPECT_EQ(lib->BotLib_Init(), BOTLIB_ERR_ITEM_CONFIG);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("more than 1 item info defined"), std::string::npos);
    Fake().files["botfiles/items.c"] = "";
    // Drops the reports of the two failed set-ups, leaving those of the last one to be searched.
    ClearReports();
    EXPECT_EQ(lib->BotLib_Init(), 0);
    EXPECT_NE(Reports(BLPRINT_WARNING).find("no item info loaded\n"), std::string::npos);
}

} // namespace
} // namespace bltest
