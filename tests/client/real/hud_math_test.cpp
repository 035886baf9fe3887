// The movement HUD's arithmetic as pure functions: one 8 ms movement frame over a world of the test's own,
// the acceleration-zone edges, the three projections up to the field of view where each breaks, the snap
// table against the rounding it describes, and overbounce predictions against a frame-by-frame fall.
#include <gtest/gtest.h>

#include "client/cl_hud.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float PI_F = 3.14159265358979f;

// A world of one floor: every trace answers `down`, every probe of a point (start == end) answers `probe`
// unless the point is the free one; contents are water below waterTop.
struct fakeWorld_t {
    traceResult_t down{};
    bool solidProbes = false;
    bool haveFree = false;
    float3_t free{};
    int downTraces = 0, probes = 0;
    float waterTop = -1e9f;
    // The answer from the second downward trace on, used when changeAfterFirst is set. It lets a
    // test start in solid and find a floor on the retry.
    traceResult_t afterFirstDown{};
    bool changeAfterFirst = false;
};
// The collision hooks are plain functions without a context argument, so their world has to be a
// global. HudMove::SetUp replaces it before each test, which also clears the counters.
fakeWorld_t world;

// Box size and trace mask are ignored; the answer depends on whether start equals end. The free
// point is compared exactly, so a test must choose coordinates that the code under test reaches
// without rounding, such as 30 + 1.
void FakeTrace(traceResult_t *r, const float3_t start, const float3_t end, const float3_t, const float3_t, int) {
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        world.probes++;
        memset(r, 0, sizeof(*r));
        r->fraction = 1;
        bool isFree = world.haveFree && start[0] == world.free[0] && start[1] == world.free[1] &&
                      start[2] == world.free[2];
        r->allInSolid = world.solidProbes && !isFree;
        return;
    }
    *r = world.changeAfterFirst && world.downTraces > 0 ? world.afterFirstDown : world.down;
    // Counted after the answer is chosen, so the first downward trace still sees 0 and gets
    // `down`.
    world.downTraces++;
}
int FakeContents(const float3_t p) { return p[2] < world.waterTop ? 32 : 0; }

// The x part is derived from nz to keep the normal at unit length: nz 0.6 gives 0.8. A fraction of
// 1 stands for a trace that hit nothing.
traceResult_t Floor(float nz, float fraction = 0) {
    traceResult_t t{};
    t.fraction = fraction;
    t.hitPlane.normal[0] = std::sqrt(1 - nz * nz);
    t.hitPlane.normal[2] = nz;
    t.hitEntity = 1022;
    return t;
}

class HudMove : public ::testing::Test {
  protected:
    hudCollision_t saved{};
    hudMove_t pm{};
    void SetUp() override {
        // The hooks are shared by the whole program, so the previous pair is kept here and put
        // back in TearDown; otherwise later tests would trace against this fake world.
        saved = hudCollision;
        hudCollision = {FakeTrace, FakeContents};
        world = fakeWorld_t{};
        world.down = Floor(1);
        pm.ps.groundEntityNum = HUD_NO_GROUND;
        pm.ps.viewheight = 38;
        pm.maxs[2] = 45;
        pm.mins[2] = -24;
    }
    void TearDown() override { hudCollision = saved; }
};

TEST_F(HudMove, FrictionTakesTheFixedFramesShare) {
    struct frictionCase_t {
        const char *what;
        float vx, vz;
        int walking, waterLevel, pmType, pmFlags, surfaceFlags;
        float wantX, wantZ;
    };
    // The on-ground water case tells the two kinds of friction apart: water alone takes 2 x 100 x
    // 0.008 = 1.6 and leaves 98.4, while adding the ground's 3.2 would leave 95.2.
    const frictionCase_t cases[] = {
        {"slow on plain ground: the 100 floor gives 3.2", 50, 0, 1, 0, 0, 0, 0, 46.8f, 0},
        {"fast on plain ground: 4 x 320 x 0.008", 320, 0, 1, 0, 0, 0, 0, 309.76f, 0},
        {"slick ground keeps the speed", 320, 0, 1, 0, 0, 0, HUD_SURF_SLICK, 320, 0},
        {"knock-back keeps it", 320, 0, 1, 0, 0, HUD_PMF_KNOCKBACK, 0, 320, 0},
        {"waist deep in the air: 2 x 100 x 0.008", 100, 0, 0, 2, 0, 0, 0, 98.4f, 0},
        {"waist deep on ground: water only", 100, 0, 1, 2, 0, 0, 0, 98.4f, 0},
        {"spectator: 5 x speed x 0.008 over the whole velocity", 0, 200, 0, 0, 2, 0, 0, 0, 192},
        {"in the air nothing slows", 300, -100, 0, 0, 0, 0, 0, 300, -100},
    };
    // One pm serves all cases and friction changes the velocity in place, so every input the cases
    // vary is written again each round.
    for (const frictionCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        pm.ps.velocity[0] = c.vx;
        pm.ps.velocity[1] = 0;
        pm.ps.velocity[2] = c.vz;
        pm.walking = c.walking;
        pm.waterLevel = c.waterLevel;
        pm.ps.pm_type = c.pmType;
        pm.ps.pm_flags = c.pmFlags;
        pm.groundTrace.surfaceFlags = c.surfaceFlags;
        HUD_MoveFriction(&pm);
        EXPECT_NEAR(pm.ps.velocity[0], c.wantX, 1e-3);
        EXPECT_NEAR(pm.ps.velocity[2], c.wantZ, 1e-3);
    }
    // Below 1 unit per second the horizontal velocity stops and the vertical one is left alone.
    pm.ps.velocity[0] = pm.ps.velocity[1] = 0.5f;
    pm.ps.velocity[2] = 30;
    // The horizontal speed is sqrt(0.5) = 0.707, but with the vertical 30 the whole speed is over
    // 30. The stop therefore depends on walking leaving the vertical part out of the speed.
    pm.walking = 1;
    HUD_MoveFriction(&pm);
    EXPECT_EQ(pm.ps.velocity[0], 0);
    EXPECT_EQ(pm.ps.velocity[1], 0);
    EXPECT_EQ(pm.ps.velocity[2], 30);
}

TEST_F(HudMove, GroundTraceDecidesWalkingAndGroundPlane) {
    struct groundCase_t {
        const char *what;
        traceResult_t below;
        float vz;
        int walking, groundPlane, groundEntity;
    };
    // The steep floor still counts as a ground plane although it cannot be walked on, so the two
    // flags must stay separate. On a flat floor the speed away from it is simply vz, and the two
    // rising cases bracket the limit: 9 stays on the ground, 100 leaves it.
    const groundCase_t cases[] = {
        {"flat floor", Floor(1), 0, 1, 1, 1022},
        {"a floor of normal height 0.69 is too steep to walk", Floor(0.69f), 0, 0, 1, HUD_NO_GROUND},
        {"a floor of 0.7 is walkable", Floor(0.7f), 0, 1, 1, 1022},
        {"nothing below", Floor(1, 1), 0, 0, 0, HUD_NO_GROUND},
        {"moving up and away", Floor(1), 100, 0, 0, HUD_NO_GROUND},
        {"moving up slowly stays", Floor(1), 9, 1, 1, 1022},
    };
    for (const groundCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        world.down = c.below;
        pm.ps.velocity[2] = c.vz;
        // Starting on entity 5 means starting on the ground, and each case has to overwrite it
        // with 1022 or HUD_NO_GROUND.
        pm.ps.groundEntityNum = 5;
        HUD_MoveGroundTrace(&pm);
        EXPECT_EQ(pm.walking, c.walking);
        EXPECT_EQ(pm.groundPlane, c.groundPlane);
        EXPECT_EQ(pm.ps.groundEntityNum, c.groundEntity);
    }
    // A hard landing (from the air, falling faster than 200) starts the landing time.
    world.down = Floor(1);
    // The fall speed is taken from previousVelocity, as the current velocity is 0 here. The ground
    // entity must go back to HUD_NO_GROUND each round, because the first landing sets it to the
    // floor and the second would no longer come from the air.
    for (float fall : {-300.0f, -150.0f}) {
        pm.ps.groundEntityNum = HUD_NO_GROUND;
        pm.ps.pm_time = 0;
        pm.ps.velocity[2] = 0;
        pm.previousVelocity[2] = fall;
        HUD_MoveGroundTrace(&pm);
        EXPECT_EQ(pm.ps.pm_time, fall < -200 ? 250 : 0) << fall;
    }
}

TEST_F(HudMove, StuckInSolidLooksAroundInOrderThenTracesAgain) {
    world.down.allInSolid = 1;
    world.solidProbes = true;
    world.changeAfterFirst = true;
    world.afterFirstDown = Floor(1);
    pm.ps.origin[0] = 10;
    pm.ps.origin[1] = 20;
    pm.ps.origin[2] = 30;
    // Room at (0, 0, +1): i outermost, k innermost makes it the 15th point tried.
    world.haveFree = true;
    world.free[0] = 10;
    world.free[1] = 20;
    world.free[2] = 31;
    HUD_MoveGroundTrace(&pm);
    // Nine points with x - 1 come first, then three with x and y - 1, then z - 1, z and z + 1 at
    // the player's own x and y: 9 + 3 + 3 = 15. The search stops at the first free point.
    EXPECT_EQ(world.probes, 15);
    // The first trace reported solid; the second, after the free point was found, sees
    // afterFirstDown and makes the floor walkable.
    EXPECT_EQ(world.downTraces, 2);
    EXPECT_EQ(pm.walking, 1);

    // No room anywhere: no ground, and no second trace.
    world = fakeWorld_t{};
    // The fresh world has also cleared the counters, the free point and the second answer, so the
    // counts below belong to this call alone.
    world.down.allInSolid = 1;
    world.solidProbes = true;
    pm.ps.groundEntityNum = 5;
    HUD_MoveGroundTrace(&pm);
    // Three steps on each of three axes, 3 x 3 x 3 = 27, the whole neighbourhood including the
    // player's own position.
    EXPECT_EQ(world.probes, 27);
    EXPECT_EQ(world.downTraces, 1);
    EXPECT_EQ(pm.walking, 0);
    EXPECT_EQ(pm.groundPlane, 0);
    EXPECT_EQ(pm.ps.groundEntityNum, HUD_NO_GROUND);
}

TEST_F(HudMove, DuckingAndStandingUpNeedRoom) {
    struct duckCase_t {
        const char *what;
        int pmType, upMove, ducked;
        bool roomToStand;
        float height;
        int viewheight, duckedAfter;
    };
    const duckCase_t cases[] = {
        {"crouch key", 0, -127, 0, true, 24, 20, 1},
        {"standing", 0, 0, 0, true, 45, 38, 0},
        {"ducked with room stands up", 0, 0, 1, true, 45, 38, 0},
        {"ducked under a ceiling stays down", 0, 0, 1, false, 24, 20, 1},
        {"dead", 3, 0, 0, true, -8, -16, 0},
    };
    for (const duckCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        pm.ps.pm_type = c.pmType;
        pm.cmd.upMove = (int8_t)c.upMove;
        pm.ps.pm_flags = c.ducked ? HUD_PMF_DUCKED : 0;
        // The check for room is a trace from a point to itself, which FakeTrace answers as a
        // probe. As it ignores the box size, a low ceiling is modelled by making the probes solid.
        world.solidProbes = !c.roomToStand;
        HUD_MoveDuck(&pm);
        EXPECT_EQ(pm.maxs[2], c.height);
        EXPECT_EQ(pm.mins[2], -24);
        EXPECT_EQ(pm.ps.viewheight, c.viewheight);
        EXPECT_EQ(pm.ps.pm_flags & HUD_PMF_DUCKED, c.duckedAfter);
    }
}

TEST_F(HudMove, WaterLevelFromThreeSamples) {
    // Standing at z 0 (view height 38) samples -23, 7 and 38; ducked (20) samples -23, -2 and 20.
    struct waterCase_t {
        int viewheight;
        float waterTop;
        int level;
    };
    // The feet sample is -24 + 1 = -23, the top one is the view height, and the middle one lies
    // half way from -24 to it: -24 + 62 / 2 = 7 standing, -24 + 44 / 2 = -2 ducked. Water must be
    // strictly above a sample, so 38.5 rather than 38 covers the eyes.
    const waterCase_t cases[] = {{38, -30, 0}, {38, 0, 1}, {38, 10, 2}, {38, 38.5f, 3},
                                 {20, -1, 2},  {20, 21, 3}, {20, -22, 1}};
    for (const waterCase_t &c : cases) {
        SCOPED_TRACE(c.waterTop);
        pm.ps.viewheight = c.viewheight;
        world.waterTop = c.waterTop;
        HUD_MoveWaterLevel(&pm);
        EXPECT_EQ(pm.waterLevel, c.level);
        EXPECT_EQ(pm.waterType, c.level ? 32 : 0);
    }
}

TEST_F(HudMove, AJumpStartsOnlyFromAFreshPress) {
    pm.walking = pm.groundPlane = 1;
    pm.ps.groundEntityNum = 1022;
    pm.cmd.upMove = 127;
    EXPECT_EQ(HUD_MoveCheckJump(&pm), 1);
    EXPECT_EQ(pm.ps.velocity[2], 270);
    EXPECT_EQ(pm.ps.groundEntityNum, HUD_NO_GROUND);
    EXPECT_EQ(pm.walking, 0);
    EXPECT_TRUE(pm.ps.pm_flags & HUD_PMF_JUMP_HELD);
    // Held from the previous frame: never, and the up move is dropped.
    pm.walking = 1;
    // The flag set by the first jump is still there and walking has been restored, so the held key
    // is what refuses this jump. Velocity goes back to 0 to show that no second 270 is given.
    pm.ps.velocity[2] = 0;
    EXPECT_EQ(HUD_MoveCheckJump(&pm), 0);
    EXPECT_EQ(pm.cmd.upMove, 0);
    EXPECT_EQ(pm.ps.velocity[2], 0);
    pm.ps.pm_flags = 0;
    // With the held flag gone, the small key value alone must refuse the jump. The next case
    // restores the full press, so there HUD_PMF_NO_MOVE is the sole reason.
    pm.cmd.upMove = 9;
    EXPECT_EQ(HUD_MoveCheckJump(&pm), 0);
    pm.cmd.upMove = 127;
    pm.ps.pm_flags = HUD_PMF_NO_MOVE;
    EXPECT_EQ(HUD_MoveCheckJump(&pm), 0);
}

TEST_F(HudMove, KeyScaleTurnsKeysIntoTheWishSpeed) {
    struct scaleCase_t {
        const char *what;
        int f, r, u, buttons, stamina, speed;
        hudVariant_t variant;
        bool withUp;
        float wishSpeed; // scale x |f forward + r right| (the root of the moves)
    };
    // The scale works out as speed x largest key / (127 x root of the squared keys). Half forward
    // gives 320 x 64 / (127 x 64) = 2.52, and times 64 that is 161.3. With three full keys the
    // root is 127 x sqrt 3 but the horizontal part 127 x sqrt 2, which leaves 320 x sqrt(2/3) =
    // 261.3. In the {0, 0} variant the state's 320 is not used: the speed is 220, or 340 when
    // sprinting.
    const scaleCase_t cases[] = {
        {"plain forward walks at 220", 127, 0, 0, 0, 0, 320, {0, 0}, false, 220},
        {"plain diagonal also 220", 127, 127, 0, 0, 0, 320, {0, 0}, false, 220},
        {"sprint with stamina", 127, 0, 0, HUD_BUTTON_SPRINT, 500, 320, {0, 0}, false, 340},
        {"sprint without stamina", 127, 0, 0, HUD_BUTTON_SPRINT, 10, 320, {0, 0}, false, 220},
        {"no sprint sideways", 127, 127, 0, HUD_BUTTON_SPRINT, 500, 320, {0, 0}, false, 220},
        {"promode keeps the state's speed", 127, 0, 0, 0, 0, 320, {0, 1}, false, 320},
        {"half keys", 64, 0, 0, 0, 0, 320, {0, 1}, false, 320 * 64.0f / 127},
        {"no keys", 0, 0, 0, 0, 0, 320, {0, 1}, false, 0},
        // With the up move the root covers it: forward and jump give 220 / sqrt 2 along forward.
        {"up move shares the root", 127, 0, 127, 0, 0, 320, {0, 0}, true, 220 / std::sqrt(2.0f)},
        {"promode three keys", 127, 127, 127, 0, 0, 320, {0, 1}, true, 320 * std::sqrt(2.0f / 3)},
    };
    for (const scaleCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        pm.cmd.forwardMove = (int8_t)c.f;
        pm.cmd.rightMove = (int8_t)c.r;
        pm.cmd.upMove = (int8_t)c.u;
        pm.cmd.buttons = c.buttons;
        pm.ps.stats[0] = c.stamina;
        pm.ps.speed = c.speed;
        float scale = c.withUp ? HUD_MoveScale3D(&pm, c.variant) : HUD_MoveScale2D(&pm, c.variant);
        EXPECT_NEAR(scale * std::sqrt((float)(c.f * c.f + c.r * c.r)), c.wishSpeed, 1e-3);
    }
}

TEST_F(HudMove, SnapshotMovesComeFromTheKeyBits) {
    struct keysCase_t {
        int bits;
        int forward, right, up, sprint;
    };
    // The bits come in opposing pairs: 0x2 and 0x4 forward and back, 0x10 and 0x8 right and left,
    // 0x40 and 0x80 up and down. 0x20 is sprint and 0x1 walking, which turns 127 into 64.
    const keysCase_t cases[] = {
        {0x2 | 0x10 | 0x20, 127, 127, 0, 1},
        {0x4 | 0x8 | 0x80, -127, -127, -127, 0},
        {0x2 | 0x1 | 0x40, 64, 0, 64, 0}, // walking halves the keys
        {0x6 | 0x18, 0, 0, 0, 0},          // opposite keys cancel
    };
    playerState ps{};
    userCommand_t cmd{};
    // The command carries a sprint button and a forward move of its own, so the snapshot cases
    // fail if either leaks through: the second case expects no sprint and -127.
    cmd.buttons = HUD_BUTTON_SPRINT;
    cmd.forwardMove = 5;
    for (const keysCase_t &c : cases) {
        SCOPED_TRACE(c.bits);
        ps.stats[14] = c.bits;
        HUD_MoveSetup(&pm, &ps, cmd, true);
        EXPECT_EQ(pm.cmd.forwardMove, c.forward);
        EXPECT_EQ(pm.cmd.rightMove, c.right);
        EXPECT_EQ(pm.cmd.upMove, c.up);
        EXPECT_EQ((pm.cmd.buttons & HUD_BUTTON_SPRINT) != 0, c.sprint != 0);
    }
    // The newest command otherwise; a jump key let go frees the held flag; the dead do not move.
    ps.pm_flags = HUD_PMF_JUMP_HELD;
    HUD_MoveSetup(&pm, &ps, cmd, false);
    EXPECT_EQ(pm.cmd.forwardMove, 5);
    // The command has no up move, so the jump key counts as let go and the flag from the snapshot
    // must be cleared; otherwise the next press would be refused as held.
    EXPECT_EQ(pm.ps.pm_flags & HUD_PMF_JUMP_HELD, 0);
    EXPECT_EQ(pm.traceMask, 0x2010001);
    ps.pm_type = 3;
    HUD_MoveSetup(&pm, &ps, cmd, false);
    EXPECT_EQ(pm.cmd.forwardMove, 0);
    // The mask for the dead differs from the living one by the single bit 0x2000000.
    EXPECT_EQ(pm.traceMask, 0x10001);
}

// -- zone edges -------------------------------------------------------------------------------------

TEST(HudZones, EdgesFromSpeedWishSpeedAndAcceleration) {
    struct edgeCase_t {
        const char *what;
        float speed, previousSpeed, wish, accel, extra;
        bool frictionLoss;
        float a0, a1, a2, a3;
    };
    // Worked out from the zone formulas with a calculator, velocity along +x.
    const edgeCase_t cases[] = {
        {"air at the wish speed", 320, 320, 320, 1, 0, false, 0, 0.12658f, 1.57080f, 1.57480f},
        {"air above it", 500, 500, 320, 1, 0, false, 0.87630f, 0.88294f, 1.57080f, 1.57336f},
        {"air below it: every angle up to 90 accelerates fully", 100, 100, 320, 1, 0, false, 0, 0, 1.57080f,
         1.58360f},
        {"slick ground with gravity as the extra", 400, 400, 320, 5, 6.4f, false, 0.64323f, 0.69508f, 1.57480f,
         1.59080f},
        {"friction took a little", 320, 321, 320, 1, 0, true, 0.07920f, 0.12658f, 1.16949f, 1.17317f},
        {"a loss larger than a frame's gain is ignored", 320, 330, 320, 1, 0, true, 0, 0.12658f, 1.57080f,
         1.57480f},
    };
    for (const edgeCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        hudMove_t pm{};
        pm.ps.velocity[0] = c.speed;
        // The difference between the previous and the current speed is the friction loss. In the
        // last case 10 units are lost against a gain of 2.56, so the edges match those of the
        // first case.
        pm.previousVelocity[0] = c.previousSpeed;
        hudZoneAngles_t z;
        HUD_ZoneAngles(&pm, c.wish, c.accel, c.extra, c.frictionLoss, &z);
        EXPECT_NEAR(z.a0, c.a0, 2e-4);
        EXPECT_NEAR(z.a1, c.a1, 2e-4);
        EXPECT_NEAR(z.a2, c.a2, 2e-4);
        EXPECT_NEAR(z.a3, c.a3, 2e-4);
        EXPECT_EQ(z.velocityYaw, 0);
    }
    // Standing still or without keys: finite edges, never NaN.
    hudMove_t still{};
    hudZoneAngles_t z;
    // The edge formulas divide by the speed, which is 0 here, and a wish speed of 0 makes the gain
    // 0 as well. Both need their own handling to stay finite.
    for (float wish : {0.0f, 320.0f}) {
        HUD_ZoneAngles(&still, wish, 1, 0, true, &z);
        for (float a : {z.a0, z.a1, z.a2, z.a3})
            EXPECT_TRUE(std::isfinite(a)) << wish;
    }
}

TEST(HudZones, ProjectionsPlaceAnglesAndBreakWhereTheyShould) {
    struct projectionCase_t {
        int projection;
        float fov, angle, x;
    };
    // Positive angles lie left of the centre at 320. Rectilinear scales by tan(angle) / tan(fov /
    // 2): 320 - 320 x 0.5463 / 1 = 145.18. Panini uses half those angles: 320 - 320 x 0.25534 /
    // 0.41421 = 122.74. An angle of 1 rad is outside the 45 degrees on either side, so it clamps
    // to the screen edge.
    const projectionCase_t cases[] = {
        {HUD_PROJECT_CYLINDRICAL, 100, 0.5f, 136.6535f}, {HUD_PROJECT_RECTILINEAR, 90, 0.5f, 145.1832f},
        {HUD_PROJECT_PANINI, 90, 0.5f, 122.7360f},       {HUD_PROJECT_CYLINDRICAL, 100, 0, 320},
        {HUD_PROJECT_PANINI, 100, -0.5f, (1 + std::tan(0.25f) / std::tan(25 * PI_F / 180)) * 320},
        {HUD_PROJECT_RECTILINEAR, 90, 1.0f, 0},          {HUD_PROJECT_RECTILINEAR, 90, -1.0f, 640},
        {7, 90, 0.3f, 0}, // an unknown projection puts everything on the left edge
    };
    for (const projectionCase_t &c : cases) {
        SCOPED_TRACE(c.projection);
        EXPECT_NEAR(HUD_ProjectAngle(c.angle, c.fov, c.projection), c.x, 1e-3);
    }
    // Each projection at the last field of view it can draw, and just past it: nothing, and no NaN.
    struct limitCase_t {
        int projection;
        float lastGood, firstBad;
    };
    // Rectilinear takes the tangent of half the field of view, which has no value at 180 degrees.
    // Panini takes a quarter, so it lasts until 360. Cylindrical is linear and ends after a full
    // turn, which it can still draw.
    const limitCase_t limits[] = {{HUD_PROJECT_RECTILINEAR, 179.9f, 180},
                                  {HUD_PROJECT_CYLINDRICAL, 360, 360.1f},
                                  {HUD_PROJECT_PANINI, 359.9f, 360}};
    for (const limitCase_t &l : limits) {
        SCOPED_TRACE(l.projection);
        hudBand_t bands[2];
        // Several of these angles lie behind what a rectilinear view can show, where a bare
        // tangent would change sign; they still have to land on the screen.
        for (float a : {-3.0f, -1.5f, -0.2f, 0.0f, 0.4f, 1.55f, 3.1f}) {
            float x = HUD_ProjectAngle(a, l.lastGood, l.projection);
            EXPECT_TRUE(std::isfinite(x) && x >= 0 && x <= 640) << a << " " << x;
            EXPECT_TRUE(std::isnan(HUD_ProjectAngle(a, l.firstBad, l.projection)));
        }
        EXPECT_EQ(HUD_ZoneBands(-0.3f, 0.3f, 0, l.lastGood, l.projection, bands), 1);
        EXPECT_TRUE(std::isfinite(bands[0].x) && std::isfinite(bands[0].width));
        // A projection that cannot be drawn gives no bands, so callers must use the returned count
        // before reading the array.
        EXPECT_EQ(HUD_ZoneBands(-0.3f, 0.3f, 0, l.firstBad, l.projection, bands), 0);
        EXPECT_EQ(HUD_ZoneBands(-0.3f, 0.3f, 0, 0, l.projection, bands), 0) << "no field of view";
    }
}

TEST(HudZones, BandsWrapBehindThePlayerAndFillPastAFullTurn) {
    hudBand_t b[2];
    // fov 100, cylindrical, 0 to 0.5 rad: from 320 - 0.5 / 0.8727 x 320 to the centre.
    ASSERT_EQ(HUD_ZoneBands(0, 0.5f, 0, 100, HUD_PROJECT_CYLINDRICAL, b), 1);
    EXPECT_NEAR(b[0].x, 136.6535f, 1e-3);
    EXPECT_NEAR(b[0].x + b[0].width, 320, 1e-3);
    // The offset turns the reference: the same band 0.5 rad further left is off the screen's left edge.
    ASSERT_EQ(HUD_ZoneBands(0, 0.5f, -1.0f, 100, HUD_PROJECT_CYLINDRICAL, b), 1);
    // The band now covers 1.0 to 1.5 rad left of the centre, past the edge at 0.8727, so both ends
    // clamp to x 0. It still counts as one band, with no width.
    EXPECT_EQ(b[0].width, 0);
    // 3.0 to 3.3 rad straddles the back direction: two pieces at the screen edges.
    ASSERT_EQ(HUD_ZoneBands(3.0f, 3.3f, 0, 360, HUD_PROJECT_CYLINDRICAL, b), 2);
    // The first piece runs from 3.0 rad to the back: 320 - 3.0 / pi x 320 = 14.42 wide. The other
    // end wraps to 3.3 - 2 pi = -2.983, which lies at 320 + 2.983 / pi x 320 = 623.86.
    EXPECT_NEAR(b[0].x, 0, 1e-4);
    EXPECT_NEAR(b[0].width, 14.4225f, 1e-2);
    EXPECT_NEAR(b[1].x, 623.8648f, 1e-2);
    EXPECT_NEAR(b[1].x + b[1].width, 640, 1e-3);
    // From -4 to 3 is 7 rad, more than the 6.283 of a full turn, so the band covers the whole
    // width. Wrapping its ends separately would leave a gap.
    ASSERT_EQ(HUD_ZoneBands(-4, 3, 0, 100, HUD_PROJECT_PANINI, b), 1);
    EXPECT_EQ(b[0].x, 0);
    EXPECT_EQ(b[0].width, 640);
    EXPECT_EQ(HUD_ZoneBands(NAN, 1, 0, 100, HUD_PROJECT_PANINI, b), 0);
}

// -- snap table -------------------------------------------------------------------------------------

TEST(HudSnap, TheTableForAGainOf256) {
    hudSnapTable_t t;
    HUD_BuildSnapTable(&t, 2.56f);
    EXPECT_EQ(t.c, 3);
    EXPECT_EQ(t.n, 2);
    // Angles count 65536 to the turn. Y goes from 0 to 1 where 2.56 sin a = 0.5, at 2050, and X
    // from 3 to 2 where 2.56 cos a = 2.5, at 2262. Entry i holds the rounded gain just before
    // bound i, so the zone between bounds i and i + 1 is described by entry i + 1.
    const uint16_t bounds[] = {2050, 2262, 6529, 9854, 14121, 14333, 18434};
    const uint8_t xs[] = {3, 3, 2, 2, 1, 1, 0}, ys[] = {0, 1, 1, 2, 2, 3, 3};
    for (int i = 0; i <= 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.t[i], bounds[i]);
        EXPECT_EQ(t.x[i], xs[i]);
        EXPECT_EQ(t.y[i], ys[i]);
        EXPECT_NEAR(t.m[i], std::sqrt((float)(xs[i] * xs[i] + ys[i] * ys[i])), 1e-4);
    }
    // The extremes come from the pairs (2, 1) and (3, 1), not from the axis directions, whose
    // length is 3.
    EXPECT_NEAR(t.mMin, std::sqrt(5.0f), 1e-5);
    EXPECT_NEAR(t.mMax, std::sqrt(10.0f), 1e-5);
    HUD_BuildSnapTable(&t, 0.49f);
    // A gain below 0.5 rounds to 0 in every direction, so there are no zones and the lengths must
    // read 0 instead of keeping those of the table built before.
    EXPECT_EQ(t.c, 0);
    EXPECT_EQ(t.mMin, 0);
    EXPECT_EQ(t.mMax, 0);
    HUD_BuildSnapTable(&t, 1e9f);
    EXPECT_EQ(t.g, HUD_SNAP_MAX_GAIN) << "the gain is capped";
    EXPECT_EQ(t.c, 14);
    HUD_BuildSnapTable(&t, NAN);
    EXPECT_EQ(t.c, 0);
}

TEST(HudSnap, EveryZoneHoldsTheGainRoundingGives) {
    // Independently of the table's construction: inside each zone the per-frame gain (g cos a, g sin a)
    // rounds to the zone's (X, Y), and the boundaries ascend over the quadrant.
    for (float g : {0.7f, 1.0f, 2.56f, 3.3f, 5.2f, 7.77f, 10.5f, 14.0f}) {
        SCOPED_TRACE(g);
        hudSnapTable_t t;
        HUD_BuildSnapTable(&t, g);
        ASSERT_GT(t.c, 0);
        // The last boundary is the first one a quarter turn (0x4000) later, so the table repeats
        // for each quadrant. The cast wraps the sum in 16 bits as the stored angles do.
        EXPECT_EQ(t.t[2 * t.c], (uint16_t)(t.t[0] + 0x4000));
        for (int i = 0; i < 2 * t.c; i++) {
            EXPECT_LE(t.t[i], t.t[i + 1]) << i;
            int start = t.t[i] + 1, end = t.t[i + 1];
            if (end - start < 4)
                continue; // too narrow to sample clear of the boundary rounding
            // For a gain of 2.56 the first zone runs from 2051 to 2262, with its middle at 2156.5
            // or 0.2067 rad. There the gain is (2.505, 0.526), which rounds to (3, 1), the values
            // stored in entry 1.
            double mid = (start + end) / 2.0 * 2 * M_PI / 65536;
            EXPECT_EQ(std::lround(g * std::cos(mid)), t.x[i + 1]) << "zone " << i;
            EXPECT_EQ(std::lround(g * std::sin(mid)), t.y[i + 1]) << "zone " << i;
        }
    }
}

// -- overbounces ------------------------------------------------------------------------------------

TEST(HudOverbounce, PredictionsForAFallFromRest) {
    // Gravity 800 rounds to 6 units per frame: after n frames from rest the feet are 0.024 n^2 + 0.0016 n lower.
    // 10 frames: 2.416; 9 frames: 1.9584.
    struct obCase_t {
        float drop;
        bool overbounce;
    };
    // An overbounce needs the last frame above the floor to end less than a quarter unit over it.
    // A drop of 2.5 leaves 2.5 - 2.416 = 0.084 and 2.8 leaves 0.384. At 2.41 the tenth frame is
    // already below, so the ninth counts and leaves 0.4516.
    const obCase_t cases[] = {{2.5f, true}, {2.8f, false}, {2.42f, true}, {2.41f, false}, {0.001f, false}};
    for (const obCase_t &c : cases)
        EXPECT_EQ(HUD_OverbounceCheck(800, 0, 100, 100 - c.drop, 6), c.overbounce) << c.drop;
    // 50 x 0.008 = 0.4 rounds to 0, which is why the last argument is 0 here.
    EXPECT_FALSE(HUD_OverbounceCheck(50, 0, 100, 97.5f, 0)) << "no rounded gravity, no fall";
    EXPECT_FALSE(HUD_OverbounceCheck(800, 0, 100, 300, 6)) << "a floor above out of reach";
}

TEST(HudOverbounce, AgreesWithAFrameByFrameFall) {
    int checked = 0, landed = 0;
    for (int gravity : {800, 700, 1000})
        for (float v : {-400.0f, -50.0f, 0.0f, 120.0f, 270.0f, 472.0f})
            for (float target = -300; target <= 60; target += 0.37f) {
                // The velocity drops by the rounded gravity each frame, but the distance moved in
                // a frame uses half of the unrounded one. Hence step is an integer while u keeps
                // the fraction: for 800 they are 6 and v - 3.2.
                int step = (int)std::lround(gravity * 0.008);
                double u = v - gravity * 0.008 * 0.5;
                auto height = [&](int n) { return 0.008 * (n * u - step * (double)n * (n - 1) / 2.0); };
                // The last frame at or above the floor on the way down.
                int last = -1;
                for (int n = 1; n < 20000; n++) {
                    double now = height(n), next = height(n + 1);
                    // Testing for the crossing, not merely for being above, lets a start below the
                    // floor rise past it first and be judged on the way down.
                    if (now >= target && next < target) {
                        last = n;
                        break;
                    }
                    if (next < now && now < target)
                        break; // falling and already below: never reaches it
                }
                // Floors that are not reached, or are passed within the very first frame, have no
                // such frame and are left out of the comparison.
                if (last < 0)
                    continue;
                double above = height(last) - target;
                if (std::fabs(above) < 1e-3 || std::fabs(above - 0.25) < 1e-3)
                    continue; // single-precision rounding decides these
                bool want = above > 0 && above < 0.25;
                EXPECT_EQ(HUD_OverbounceCheck(gravity, v, 0, target, step), want)
                    << gravity << " " << v << " " << target;
                checked++;
                landed += want;
            }
    // The loop skips many combinations, so these counts make sure that enough were compared and
    // that enough of them were overbounces; otherwise the test could pass without proving
    // anything.
    EXPECT_GT(checked, 5000);
    EXPECT_GT(landed, 100);
}

TEST(HudTimer, RunTimesReadAsMinutesSecondsAndMilliseconds) {
    struct timerCase_t {
        int msec;
        const char *text;
    };
    // 83456 ms is 1 x 60000 + 23 x 1000 + 456. Seconds and milliseconds are padded with zeros,
    // minutes are not, and a negative time reads as zero.
    const timerCase_t cases[] = {{83456, "1:23.456"}, {5007, "0:05.007"}, {0, "0:00.000"}, {-40, "0:00.000"},
                                 {600000, "10:00.000"}};
    for (const timerCase_t &c : cases) {
        char text[32];
        HUD_TimerText(c.msec, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST(HudParse, FloatsFromText) {
    float f[4];
    HUD_ParseFloats("320 210.5 6", f, 4);
    EXPECT_EQ(f[0], 320);
    EXPECT_EQ(f[1], 210.5f);
    EXPECT_EQ(f[2], 6);
    EXPECT_EQ(f[3], 0) << "missing numbers read 0";
    HUD_ParseFloats("1 nan 3 4", f, 4);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 0);
    HUD_ParseFloats(nullptr, f, 2);
    EXPECT_EQ(f[0], 0);
    // Converting a float outside the int range is undefined in C++, so HUD_ToInt has to clamp
    // before it converts; NaN becomes 0, and ordinary values drop their fraction.
    EXPECT_EQ(HUD_ToInt(1e20f), 2147483647);
    EXPECT_EQ(HUD_ToInt(-1e20f), -2147483647 - 1);
    EXPECT_EQ(HUD_ToInt(NAN), 0);
    EXPECT_EQ(HUD_ToInt(320.7f), 320);
}

} // namespace

namespace {

// Builds on HudMove for the fake world and its hooks, but hands its own ps to the marks code. The
// floor below the player comes from world.down and the floor aimed at from the view trace, so a
// test can set the two apart.
class HudMarks : public HudMove {
  protected:
    playerState ps{};
    void SetUp() override {
        // The base set-up comes first because it installs the hooks and resets the world that the
        // tests then change.
        HudMove::SetUp();
        ps.origin[2] = 124; // feet at 100
        ps.gravity = 800;
        ps.groundEntityNum = HUD_NO_GROUND;
    }
    static traceResult_t FloorAt(float z, int surfaceFlags = 0) {
        traceResult_t t = Floor(1, 0.5f);
        // Type 2 marks the plane as facing along z; the marks code takes a view that hit another
        // type as a wall.
        t.hitPlane.type = 2;
        t.endPoint[2] = z;
        t.surfaceFlags = surfaceFlags;
        return t;
    }
    // Writes each mark as its letter and its distance from the centre of 320 that is passed in, so
    // "F-10 " is an F ten units to the left. The order of the marks is part of the comparison.
    std::string Marks(const traceResult_t *view, int mode) {
        hudOverbounceMarks_t m;
        HUD_OverbounceMarks(&ps, view, mode, 320, &m);
        std::string out;
        for (int i = 0; i < m.count; i++) {
            out += m.letters[i];
            out += std::to_string(m.x[i] - 320) + " ";
        }
        return out;
    }
    // A floor height below the feet where the three checks (fall, jump, jump while tired) come out as asked.
    float FindFloor(bool fall, bool jump, bool tiredJump) {
        // Searches downwards from 0.1 below the feet in steps of 0.01 and takes the first height
        // that gives all three answers. The checks start from the current vertical speed, plus 270
        // for a jump or plus 202 for the tired one, so ps.velocity must be set before the call.
        for (float h = 99.9f; h > 0; h -= 0.01f)
            if (HUD_OverbounceCheck(800, ps.velocity[2], 100, h, 6) == fall &&
                HUD_OverbounceCheck(800, ps.velocity[2] + 270, 100, h, 6) == jump &&
                HUD_OverbounceCheck(800, ps.velocity[2] + 202, 100, h, 6) == tiredJump)
                return h;
        // The failure is recorded but the test goes on, so the 0 returned here still reaches the
        // mark comparison.
        ADD_FAILURE() << "no such floor";
        return 0;
    }
};

TEST_F(HudMarks, InTheAirTheFallAndTheAimedFloor) {
    // Falling from rest 2.5 units overbounces (see the predictions above); 2.8 does not.
    world.down = FloorAt(97.5f);
    traceResult_t view = FloorAt(97.5f);
    EXPECT_EQ(Marks(&view, 1), "B10 F-10 ");
    EXPECT_EQ(Marks(nullptr, 1), "B10 ") << "without a view only the fall below";
    // The flag is on the floor below alone; the aimed floor is a separate trace without it and
    // keeps its F.
    world.down = FloorAt(97.5f, HUD_SURF_NO_OVERBOUNCE);
    EXPECT_EQ(Marks(&view, 1), "F-10 ") << "a floor marked against it keeps no overbounce";
    // 2.8 below: only the extended check, from a quarter unit higher (3.05: 11 frames leave 0.128).
    world.down = FloorAt(97.2f);
    view = FloorAt(97.2f);
    EXPECT_EQ(Marks(&view, 1), "");
    EXPECT_EQ(Marks(&view, 2), "J0 S-20 ");
    view.hitPlane.type = 0;
    EXPECT_EQ(Marks(&view, 2), "") << "a wall is no floor";
}

TEST_F(HudMarks, OnTheGroundJumpsAndTiredJumps) {
    // With the player on the ground no B is expected in any case, so the marks depend on the aimed
    // floor alone.
    ps.groundEntityNum = 1022;
    struct markCase_t {
        const char *what;
        bool fall, jump, tiredJump;
        int stamina, mode;
        const char *marks;
    };
    const markCase_t cases[] = {
        {"jump and tired jump", false, true, true, 0, 1, "J0 A10 "},
        {"tired, the tired jump is not shown", false, true, true, 1500, 1, "J0 "},
        {"tired with the extended checks", false, true, true, 1500, 2, "J0 A10 "},
        {"only the tired jump", false, false, true, 0, 1, "A10 "},
        {"only the tired jump while tired", false, false, true, 1500, 1, ""},
        {"a fall alone stops there", true, false, false, 0, 2, "F-10 "},
    };
    for (const markCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        ps.stats[0] = c.stamina;
        // The floor is searched with the same ps the marks code receives, so both work from the
        // same feet height and a vertical speed of 0.
        traceResult_t view = FloorAt(FindFloor(c.fall, c.jump, c.tiredJump));
        EXPECT_EQ(Marks(&view, c.mode), c.marks);
    }
}

} // namespace
