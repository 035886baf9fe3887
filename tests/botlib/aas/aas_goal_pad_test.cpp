// Suspended items on a map whose reachabilities the library computes: one that
// floats where a jump pad's throw passes is reached from the pad's area.
#include "aas_cellworld.h"

#include "botlib/bl_ai_goal.h"

namespace bltest {
namespace {

// A row of cells (y = 1) with a jump pad over cell 1 throwing towards (288 96 200).
std::string PadMapWithItems(const std::string &items) {
    std::string text = "cell 64\norigin 0 0 0\n";
    for (const char *row : {"#######", "#.....#", "#.....#", "#.....#"})
        text += std::string("layer\n#######\n") + row + "\n#######\nend\n";
    return text + "contents 1 1 1 128\nentities\n{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"pad1\"\n}\n"
                  "{\n\"classname\" \"target_position\"\n\"targetname\" \"pad1\"\n\"origin\" \"288 96 200\"\n}\n" +
           items;
}

std::string Floating(const char *origin) {
    return std::string("{\n\"classname\" \"item_quad\"\n\"spawnflags\" \"1\"\n\"origin\" \"") + origin + "\"\n}\n";
}

class GoalPadTest : public CellWorldTest {
  protected:
    void SetUp() override {
        CellWorldTest::SetUp();
        CellWorld().models[1] = {64, 64, 64, 128, 128, 80};
        Fake().files["botfiles/items.c"] =
            "iteminfo \"item_quad\" { name \"Quad\" modelindex 5 respawntime 60 mins { -15, -15, -15 } maxs { 15, 15, 15 } }\n";
    }
};

TEST_F(GoalPadTest, AFloatingItemInAThrowIsReachedFromThePad) {
    Ready(PadMapWithItems(Floating("288 96 200") + Floating("160 96 230")));
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("found 1 level items\n"), std::string::npos) << Reports();
    botGoalRecord_t g;
    ASSERT_EQ(lib->BotLevelItemGoal(-1, (void *)"Quad", &g), 1);
    EXPECT_EQ(g.area, Area(1, 1, 1)) << "the pad's own area";
    EXPECT_EQ(g.origin[0], 288) << "the goal is the item where it floats";
    EXPECT_EQ(g.origin[2], 200);
    EXPECT_EQ(lib->BotLevelItemGoal(1, (void *)"Quad", &g), -1) << "the item off the throw is no level item";
}

} // namespace
} // namespace bltest
