// Intermediate goals around a ring room, and the kept and permanent debug lines.
#include "aas_fixture.h"

#include <set>

namespace bltest {
namespace {

constexpr int walk = TF_WALK | TF_AIR;

// One row of cells, walled apart: the start, two corridors of two cells and the goal. Hand-given links lead
// from the start through either corridor to the goal (and from the goal back, so that it routes), so the
// corridors and the goal are three groups that touch through no face.
const char *const rowMap = "cell 64\nlayer\n###########\n###########\n###########\nend\n"
                           "layer\n###########\n#.#..#..#.#\n###########\nend\n";

class AasMidrangeTest : public AasTest {
  protected:
    int start = 0, goal = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    void SetUp() override {
        AasTest::SetUp();
        Generate(rowMap); // numbers the cells
        start = Area(1, 1, 1), a1 = Area(3, 1, 1), a2 = Area(4, 1, 1), b1 = Area(6, 1, 1), b2 = Area(7, 1, 1);
        goal = Area(9, 1, 1);
        std::string text = rowMap;
        for (auto [from, to] : {std::pair{start, a1}, {a1, a2}, {a2, goal}, {start, b1}, {b1, b2}, {b2, goal},
                                {goal, a2}})
            text += "reach " + std::to_string(from) + " " + std::to_string(to) + " 2 100\n";
        text += "cluster";
        for (int a = 1; a <= 6; a++)
            text += " " + std::to_string(a);
        Generate((text + "\n").c_str());
        Install(gen.aas);
        ASSERT_EQ(Load(), 0) << Reports();
        ASSERT_EQ(lib->BotStartFrame(0.1f), 0);
        ASSERT_EQ(lib->AAS_WorldReady(), 1);
    }
    int Goals(int travelFlags, int capacity, int kinds, std::vector<aasMidrangeGoal_t> &out) {
        out.assign(8, aasMidrangeGoal_t{});
        auto from = CellCentre(1, 1, 1);
        auto to = CellCentre(9, 1, 1);
        const int n = lib->AAS_MidrangeGoalAreas(from.data(), start, to.data(), goal, travelFlags, out.data(),
                                                 capacity, kinds);
        out.resize((size_t)std::max(n, 0));
        return n;
    }
};

TEST_F(AasMidrangeTest, EachGroupOnTheWayGivesOneGoalInAreaOrder) {
    ASSERT_TRUE(a1 < a2 && a2 < b1 && b1 < b2 && b2 < goal);
    std::vector<aasMidrangeGoal_t> goals;
    ASSERT_EQ(Goals(walk, 8, MIDRANGE_ALL, goals), 3);
    // A corridor's two centres lie as near their mean: the group's first area is taken. The goal itself is
    // on the way too (it costs the direct time and is 1 from itself); the start is not (it is as far as it).
    EXPECT_EQ(goals[0].areaNum, a1);
    EXPECT_EQ(goals[1].areaNum, b1);
    EXPECT_EQ(goals[2].areaNum, goal);
    auto from = CellCentre(1, 1, 1);
    const int direct = lib->AAS_AreaTravelTimeToGoalArea(start, from.data(), goal, walk);
    ASSERT_GT(direct, 0);
    for (const aasMidrangeGoal_t &g : goals) {
        const int s = lib->AAS_AreaTravelTimeToGoalArea(start, from.data(), g.areaNum, walk);
        const int t = lib->AAS_AreaTravelTimeToGoalArea(g.areaNum, nullptr, goal, walk);
        EXPECT_EQ(g.startTime, s);
        EXPECT_EQ(g.goalTime, t);
        EXPECT_EQ(g.extraTime, (uint16_t)(s + t - direct));
        EXPECT_EQ(g.origin[0], aasWorld.areas[g.areaNum].center[0]);
        EXPECT_EQ(g.origin[1], aasWorld.areas[g.areaNum].center[1]);
    }
}

TEST_F(AasMidrangeTest, CapacityKindsAndMissingRoutesLimitTheGoals) {
    std::vector<aasMidrangeGoal_t> goals;
    ASSERT_EQ(Goals(walk, 1, MIDRANGE_ALL, goals), 1);
    EXPECT_EQ(goals[0].areaNum, a1);
    EXPECT_EQ(Goals(walk, 0, MIDRANGE_ALL, goals), 0);
    EXPECT_EQ(Goals(walk, -3, MIDRANGE_ALL, goals), 0);
    EXPECT_EQ(Goals(walk, 8, MIDRANGE_CLUSTER_PORTALS | MIDRANGE_VIEW_PORTALS, goals), 0) << "no portal areas";
    EXPECT_EQ(Goals(TF_AIR, 8, MIDRANGE_ALL, goals), 0) << "no route: nothing is within 1.1 times 0";
    std::vector<aasMidrangeGoal_t> out(8);
    EXPECT_EQ(lib->AAS_MidrangeGoalAreas(nullptr, 0, nullptr, goal, walk, out.data(), 8, MIDRANGE_ALL), 0);
    EXPECT_EQ(lib->AAS_MidrangeGoalAreas(nullptr, start, nullptr, 0, walk, out.data(), 8, MIDRANGE_ALL), 0);
    EXPECT_EQ(lib->AAS_MidrangeGoalAreas(nullptr, start, nullptr, 9999, walk, out.data(), 8, MIDRANGE_ALL), 0);
}

// The fake server's line slots.
struct fakeLines_t {
    int next = 0, draws = 0;
    std::set<int> drawn;
} lines;
int NewLine() { return ++lines.next; }
void DrawLine(int line, const float *, const float *, int) {
    lines.draws++;
    lines.drawn.insert(line);
}

TEST_F(AasTest, DebugLinesFillTheSlotsOnceAndPermanentLinesAreNotKept) {
    botLibImportTable_t imports = FakeImports();
    imports.DebugLineNew = NewLine;
    imports.DebugLineDraw = DrawLine;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    ASSERT_NE(lib, nullptr);
    lines = fakeLines_t{};
    AAS_ForgetDebugLines();
    const float a[3] = {0, 0, 0}, b[3] = {64, 0, 0};
    for (int i = 0; i < 1030; i++)
        AAS_DrawDebugLine(a, b, 1);
    EXPECT_EQ(lines.draws, 1024) << "nothing once all 1024 slots hold visible lines";
    EXPECT_EQ(AAS_DebugLinesCreated(), 1024);
    AAS_DrawPermanentLine(a, b, 2);
    AAS_DrawPermanentLine(a, b, 2);
    EXPECT_EQ(lines.next, 1026) << "a new handle each time";
    EXPECT_EQ(lines.draws, 1026);
    EXPECT_EQ(AAS_DebugLinesCreated(), 1024);
    AAS_ForgetDebugLines();
}

} // namespace
} // namespace bltest
