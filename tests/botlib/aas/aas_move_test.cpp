// Movement prediction over generated maps: where each stop event fires, with
// positions worked out by hand from the settings' defaults (32 units a frame
// at full walking speed, gravity taking 8 units a frame off the vertical).
#include "aas_cellworld.h"

namespace bltest {
namespace {

struct stopCase_t {
    const char *name;
    std::string map;
    std::array<float, 3> origin, velocity, cmdMove;
    int onGround, stopEvents, stopArea[2]; // stop area as cell x and z, or -1
    int event, frames;
    std::array<float, 3> end;
    int endArea[2];
    int endContents;
};

class MoveTest : public CellWorldTest, public ::testing::WithParamInterface<stopCase_t> {
  protected:
    aasMoveSimulation_t move = {};
    int Simulate(const float *origin, const float *velocity, const float *cmd, int onGround, int events,
                 int stopArea, int cmdFrames = 10, int maxFrames = 20, float frameTime = 0.1f) {
        return AAS_SimulateClientMove(&move, -1, origin, PT_NORMAL, onGround, velocity, cmd, cmdFrames, maxFrames,
                                      frameTime, events, stopArea, 0);
    }
};

// Floor at 64 in cells 1 and 2, raised to 80 in cell 3.
const std::string stepMap = RowMap({"#####", "#..##", "#...#"}, "0 64 80 256");
// Floor at 128 in cell 1, a pit 64 deep in cell 2, floor again in cell 3.
const std::string gapMap = RowMap({"#####", "##.##", "#...#"}, "0 64 128 256");
// Floor at 128 in cell 1, water below 128 in cells 2 and 3.
const std::string poolMap = RowMap({"#####", "##~~#", "#...#"}, "0 64 128 256");
const std::string hallMap = RowMap({"#######", "#.....#", "#.....#", "#.....#"});

TEST_P(MoveTest, StopsWhereWorkedOut) {
    const stopCase_t &c = GetParam();
    Ready(c.map);
    const int stopArea = c.stopArea[0] < 0 ? 0 : Area(c.stopArea[0], 1, c.stopArea[1]);
    ASSERT_EQ(Simulate(c.origin.data(), c.velocity.data(), c.cmdMove.data(), c.onGround, c.stopEvents, stopArea), 1);
    EXPECT_EQ(move.stopEvent, c.event);
    EXPECT_EQ(move.frames, c.frames);
    EXPECT_NEAR(move.time, (float)c.frames * 0.1f, 1e-5);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(move.endPos[i], c.end[(size_t)i], 0.6) << Vec(move.endPos);
    EXPECT_EQ(move.endArea, Area(c.endArea[0], 1, c.endArea[1]));
    EXPECT_EQ(move.endContents, c.endContents);
}

INSTANTIATE_TEST_SUITE_P(
    Events, MoveTest,
    ::testing::Values(
        // Up the 16-unit step: the wall at x = 192 is climbed in frame 2 and the step area entered on its edge.
        stopCase_t{"step", stepMap, {100, 96, 64}, {320, 0, 0}, {320, 0, 0}, 1, MOVESTOP_ENTER_AREA, {3, 2},
                   MOVESTOP_ENTER_AREA, 2, {192, 96, 80.125f}, {3, 2}, 0},
        // Off the rim: after frame 0 the body hangs over the pit, the stop is at the frame's start.
        stopCase_t{"gap", gapMap, {100, 96, 128}, {320, 0, 0}, {320, 0, 0}, 1, MOVESTOP_GAP, {-1, 0}, MOVESTOP_GAP,
                   0, {100, 96, 128.25f}, {1, 2}, 0},
        // Over the pool: 22 below the body is water at the end of frame 0.
        stopCase_t{"water", poolMap, {100, 96, 128}, {320, 0, 0}, {320, 0, 0}, 1,
                   MOVESTOP_ENTER_WATER | MOVESTOP_ENTER_LAVA, {-1, 0}, MOVESTOP_ENTER_WATER, 0, {132, 96, 128.125f},
                   {2, 2}, CONTENTS_WATER_BIT},
        // Left the ground in the same frame, when asked for that instead.
        stopCase_t{"leave", gapMap, {100, 96, 128}, {320, 0, 0}, {320, 0, 0}, 1, MOVESTOP_LEAVE_GROUND, {-1, 0},
                   MOVESTOP_LEAVE_GROUND, 0, {132, 96, 128.125f}, {2, 2}, 0},
        // A drop at 800 units a second: 88 units in one frame, (880^2) / 10000 = 77 > 40 hurts.
        stopCase_t{"hard", hallMap, {96, 96, 100}, {0, 0, -800}, {0, 0, 0}, 0,
                   MOVESTOP_HARD_LANDING | MOVESTOP_HIT_GROUND, {-1, 0}, MOVESTOP_HARD_LANDING, 0, {96, 96, 64.125f},
                   {1, 1}, 0},
        // At 300 a second the landing is soft and the ground stop comes at the end of the frame.
        stopCase_t{"soft", hallMap, {96, 96, 100}, {0, 0, -300}, {0, 0, 0}, 0,
                   MOVESTOP_HARD_LANDING | MOVESTOP_HIT_GROUND, {-1, 0}, MOVESTOP_HIT_GROUND, 0, {96, 96, 64.125f},
                   {1, 1}, 0},
        // A throw at 300 across: the floor is met in frame 5 at x 256, and the slide takes the frame's whole
        // horizontal move once more (the velocity left is not cut by the part already moved).
        stopCase_t{"throw", hallMap, {96, 96, 200}, {300, 0, 0}, {0, 0, 0}, 0, MOVESTOP_HIT_GROUND, {-1, 0},
                   MOVESTOP_HIT_GROUND, 5, {286, 96, 64.23f}, {4, 1}, 0}),
    [](const ::testing::TestParamInfo<stopCase_t> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

TEST_F(MoveTest, HitBoxStopsOnTheEnlargedBox) {
    Ready(hallMap);
    const float origin[3] = {96, 96, 200}, velocity[3] = {300, 0, 0}, zero[3] = {0, 0, 0};
    const float mins[3] = {250, 90, 60}, maxs[3] = {260, 100, 120};
    ASSERT_EQ(AAS_SimulateMoveToBox(&move, -1, origin, PT_NORMAL, 0, velocity, zero, 0, 30, 0.1f, mins, maxs, 0), 1);
    EXPECT_EQ(move.stopEvent, MOVESTOP_HIT_BOX);
    EXPECT_EQ(move.frames, 4);
    EXPECT_NEAR(move.endPos[0], 235, 0.01);
    EXPECT_NEAR(move.endPos[2], 120.25 - 40 * 19.0 / 30, 0.01);
    EXPECT_NEAR(move.trace.fraction, 19.0 / 30, 1e-4);
    EXPECT_EQ(move.trace.startSolid, 0);
}

TEST_F(MoveTest, NoFramesGivesTheRaisedOriginAndAZeroFrameTimeIsATenth) {
    Ready(hallMap);
    const float origin[3] = {96, 96, 64}, velocity[3] = {10, 20, 30}, cmd[3] = {320, 0, 0};
    ASSERT_EQ(Simulate(origin, velocity, cmd, 1, MOVESTOP_HIT_GROUND, 0, 1, 0), 1);
    EXPECT_EQ(move.stopEvent, 0);
    EXPECT_EQ(move.frames, 0);
    EXPECT_FLOAT_EQ(move.endPos[2], 64.25f);
    EXPECT_EQ(move.endArea, Area(1, 1, 1));
    EXPECT_NEAR(move.velocity[1], 20, 1e-4);
    EXPECT_NEAR(move.velocity[2], 30, 1e-4);

    aasMoveSimulation_t tenth;
    const float fall[3] = {0, 0, 0}, high[3] = {160, 96, 200};
    Simulate(high, fall, fall, 0, MOVESTOP_HIT_GROUND, 0, 0, 30, 0);
    tenth = move;
    Simulate(high, fall, fall, 0, MOVESTOP_HIT_GROUND, 0, 0, 30, 0.1f);
    EXPECT_EQ(tenth.frames, move.frames);
    EXPECT_FLOAT_EQ(tenth.endPos[2], move.endPos[2]);
}

TEST_F(MoveTest, JumpPadEventNeverFiresInTheFirstFrame) {
    Ready(hallMap + "contents 1 1 1 128\n");
    const float zero[3] = {0, 0, 0};
    // Walking out of the pad area: it is crossed only in frame 0.
    const float onPad[3] = {96, 96, 64}, out[3] = {320, 0, 0};
    Simulate(onPad, out, out, 1, MOVESTOP_TOUCH_JUMP_PAD, 0, 5, 5);
    EXPECT_EQ(move.stopEvent, 0);
    EXPECT_EQ(move.frames, 5);
    // Walking back in: frame 0 ends on the pad's edge, frame 1 enters it there.
    const float beside[3] = {160, 96, 64}, back[3] = {-320, 0, 0};
    Simulate(beside, back, back, 1, MOVESTOP_TOUCH_JUMP_PAD, 0, 5, 5);
    EXPECT_EQ(move.stopEvent, MOVESTOP_TOUCH_JUMP_PAD);
    EXPECT_EQ(move.frames, 1);
    EXPECT_NEAR(move.endPos[0], 128, 0.5);
    EXPECT_EQ(move.endArea, Area(1, 1, 1));
    (void)zero;
}

TEST_F(MoveTest, ContactTestsAndJumpHelpers) {
    Ready(poolMap);
    const float onFloor[3] = {96, 96, 128.5f}, overPool[3] = {160, 96, 130}, inPool[3] = {160, 96, 100};
    EXPECT_EQ(AAS_StandsOnGround(onFloor, PT_NORMAL, -1), 1);
    EXPECT_EQ(AAS_StandsOnGround(overPool, PT_NORMAL, -1), 0);
    EXPECT_EQ(AAS_PointInLiquid(inPool), 1);
    EXPECT_EQ(AAS_PointInLiquid(onFloor), 0);
    EXPECT_EQ(lib->AAS_PointInLiquid((void *)inPool), 1);

    float floor[3] = {96, 96, 190};
    const float box[3] = {-15, -15, -15}, boxMax[3] = {15, 15, 15};
    ASSERT_EQ(AAS_SettleToFloor(floor, box, boxMax), 1);
    EXPECT_NEAR(floor[2], 143, 0.6);
    float buried[3] = {96, 96, 100};
    EXPECT_EQ(AAS_SettleToFloor(buried, box, boxMax), 0);
    EXPECT_EQ(buried[2], 100);

    // Jump speeds: 64 across at one height takes the full jump's 0.675 s.
    struct speedCase_t {
        float zSpeed;
        std::array<float, 3> end;
        int reached;
        float speed;
    };
    const speedCase_t speeds[] = {
        {270, {64, 0, 0}, 1, 64 / 0.675f},
        {0, {64, 0, 0}, 0, 320},     // no fall, no time
        {0, {64, 0, 100}, 0, 320},   // higher than a fall reaches
        {270, {400, 0, 0}, 0, 320},  // faster than phys_maxvelocity
        {0, {100, 0, -100}, 1, 200}, // falls 100 in 0.5 s
    };
    for (const speedCase_t &c : speeds) {
        const float start[3] = {0, 0, 0};
        float speed = -1;
        EXPECT_EQ(AAS_JumpHorizontalSpeed(c.zSpeed, start, c.end.data(), &speed), c.reached);
        EXPECT_NEAR(speed, c.speed, 0.01);
    }
    EXPECT_NEAR(AAS_FallHurtDelta(100), 16, 0.01); // (0.5 s * 800)^2 / 10000
}

TEST_F(MoveTest, SlotRefusesMissingArgumentsAndOutOfRangeAreas) {
    Ready(hallMap);
    const float origin[3] = {96, 96, 64}, zero[3] = {0, 0, 0};
    EXPECT_EQ(lib->AAS_SimulateClientMove(nullptr, -1, (void *)origin, PT_NORMAL, 1, (void *)zero, (void *)zero, 0,
                                          5, 0.1f, MOVESTOP_HIT_GROUND, 0, 0),
              0);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("AAS_SimulateClientMove: missing argument\n"), std::string::npos);
    aasMoveSimulation_t out;
    EXPECT_EQ(lib->AAS_SimulateClientMove(&out, -1, (void *)origin, 77, 1, (void *)zero, (void *)zero, 0, 5, 0.1f,
                                          MOVESTOP_ENTER_AREA, 99999, 0),
              1);
    EXPECT_EQ(out.stopEvent, 0);
    EXPECT_EQ(out.frames, 5);
}

} // namespace
} // namespace bltest
