// Bot movement over generated maps: move state handles, the reachability
// chooser with its avoid rules, the step toward a goal, and the steering of
// each travel type from a given position, velocity and reachability, checked
// on the action record the game module reads.
#include "aas_cellworld.h"

#include "botlib/bl_ai_move.h"

namespace bltest {
namespace {

// Floor at z 64 along cells x 1 to 5 (x 64 to 384), y 64 to 128.
const std::string hallMap = RowMap({"#######", "#.....#", "#.....#", "#.....#"});
// Floor at 128 in cell 1, a pit down to 64 in cell 2, floor at 128 again in cell 3.
const std::string gapMap = RowMap({"#####", "##.##", "#...#"}, "0 64 128 256");
// Floor at 128 in cell 1, water 96 deep below it in cells 2 and 3.
const std::string poolMap = RowMap({"#####", "##~~#", "#...#"}, "0 32 128 256");
// Lower floor at 64 in cells 1 to 3, upper floor at 128 in cells 4 and 5; movers rise in cell 3.
const std::string liftMap = RowMap({"#######", "#...###", "#.....#", "#.....#"});

// The hall routes in these tests need the walk bit: the chooser test passes TF_AIR alone and gets
// no reachability. Calls that should find a way along the floor pass this pair.
constexpr int walkFlags = TF_WALK | TF_AIR;

// Fixture shared by the tests below. The order is Start for the map and the handle, Place for the
// bot's position, the call under test, then Input for what it wrote. Place can be called again on
// the same handle; state it does not set, such as lastReach, then carries over from the step
// before.
class BotMoveTest : public CellWorldTest {
  protected:
    int handle = 0;
    // Points at the state behind handle, so a test can read results and set fields that the start
    // record does not carry, such as lastReach or jumpReach.
    botMoveContext_t *ms = nullptr;

    // Loads the map and opens one move state. The variable is set ahead of Ready so that it is in
    // force when the map comes in. The ASSERT macros return from this helper only: after a failure
    // the test body still runs on, with ms possibly null.
    void Start(const std::string &map) {
        // Generated files carry no clusters: routing needs them.
        lib->BotLib_SetVar((void *)"forceclustering", (void *)"1");
        Ready(map);
        handle = lib->BotNewMoveState();
        ASSERT_GT(handle, 0);
        ms = BotMoveContext(handle);
        ASSERT_NE(ms, nullptr);
    }
    // Hands a start record for client 0 to the library, then sets the area fields by hand, because
    // the tests that call BotTravel directly skip the step that would otherwise look up the area.
    // The action record is emptied last, so Input shows only what the next call writes. With the
    // default flags the bot stands on the ground.
    void Place(std::array<float, 3> origin, int flags = MOVEFL_ON_GROUND, std::array<float, 3> velocity = {},
               std::array<float, 3> view = {}) {
        botMoveStart_t s = {};
        memcpy(s.origin, origin.data(), sizeof(s.origin));
        memcpy(s.velocity, velocity.data(), sizeof(s.velocity));
        memcpy(s.viewAngles, view.data(), sizeof(s.viewAngles));
        s.viewOffset[2] = 26;
        s.entity = 0;
        s.client = 0;
        s.thinkTime = 0.1f;
        s.presenceType = PT_NORMAL;
        s.flags = flags;
        lib->BotStartMoveState(handle, &s);
        // Uses the origin the state holds after BotStartMoveState, so the area belongs to the
        // position the handlers will read.
        ms->area = AAS_PointAreaNum(ms->origin);
        ms->reachArea = ms->area;
        Act_ClearInput(0);
        Act_ClearInput(0);
    }
    // Reads the action record of client 0, the client Place puts in the start record. A test that
    // gives the state another client number therefore sees speed 0 here.
    botControls_t Input() {
        botControls_t c = {};
        Act_FetchInput(0, 0.1f, &c);
        return c;
    }
};

TEST_F(BotMoveTest, HandlesAreCheckedAndNothingIsWrittenForABadOne) {
    Start(hallMap);
    // Handles run from 1 to 64. 0 and 65 are the nearest values outside on either side, and -1 and
    // 1 << 30 would index far outside the table if the check let them through.
    for (const int bad : {0, -1, 65, 1 << 30}) {
        ClearReports();
        lib->BotClearMoveState(bad);
        EXPECT_NE(Reports(BLPRINT_FATAL).find("move state handle " + std::to_string(bad) + " out of range\n"),
                  std::string::npos);
        const float dir[3] = {1, 0, 0}, origin[3] = {100, 96, 64.5f};
        EXPECT_EQ(lib->BotMoveAlongDirection(bad, (void *)dir, 400, 0), 0);
        // The goal and target are null here, as is the record given to BotStartMoveState below:
        // the handle has to be refused before the other arguments are read.
        EXPECT_EQ(lib->BotMoveLookTarget(bad, nullptr, walkFlags, 100, nullptr), 0);
        lib->BotMarkAvoidSpot(bad, (void *)origin, 10, 1);
        lib->BotStartMoveState(bad, nullptr);
        lib->BotClearAvoidReaches(bad);
        lib->BotClearLastAvoidReach(bad);
        lib->BotDeleteMoveState(bad);
        botMoveOutcome_t out;
        // The outcome is filled with a nonzero pattern first, so the zeros checked below can only
        // come from the call. A refused handle still leaves the caller a cleared outcome instead
        // of old contents.
        memset(&out, 0x55, sizeof(out));
        botGoalRecord_t goal = {};
        lib->BotMoveTowardGoal(&out, bad, &goal, walkFlags);
        EXPECT_EQ(out.failure, 0);
        EXPECT_EQ(out.flags, 0);
        EXPECT_EQ(out.travelType, 0);
    }
    // A handle freed once is invalid, not out of range.
    const int second = lib->BotNewMoveState();
    // Slots are handed out in order, so the second handle follows the fixture's. Once deleted it
    // is within range but free, which gives the other of the two messages.
    EXPECT_EQ(second, handle + 1);
    lib->BotDeleteMoveState(second);
    ClearReports();
    lib->BotClearMoveState(second);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("invalid move state " + std::to_string(second) + "\n"), std::string::npos);
    // 64 live at once, the 65th is refused.
    int count = 1;
    while (lib->BotNewMoveState())
        count++;
    // The count starts at 1 for the fixture's own handle. The loop can add 63 more only because
    // the slot of the deleted second handle is given out again; if it stayed taken, the count
    // would end at 63.
    EXPECT_EQ(count, BOT_MAX_MOVE_STATES);
}

TEST_F(BotMoveTest, StartTakesFiveFlagsAndAvoidSpotsAreBounded) {
    Start(hallMap);
    // These bits are set in the state before the record arrives, to see which survive.
    // MOVEFL_ON_GROUND is absent from the record and is dropped, the barrier jump and grapple bits
    // are kept, and the swimming bit that the record does carry is ignored.
    ms->moveFlags = MOVEFL_BARRIER_JUMP | MOVEFL_GRAPPLE_RESET | MOVEFL_ON_GROUND;
    Place({100, 96, 64.5f}, MOVEFL_WALK | MOVEFL_TELEPORTED | MOVEFL_SWIMMING);
    EXPECT_EQ(ms->moveFlags, MOVEFL_BARRIER_JUMP | MOVEFL_GRAPPLE_RESET | MOVEFL_WALK | MOVEFL_TELEPORTED);
    EXPECT_EQ(ms->thinkTime, 0.1f);

    const float spot[3] = {1, 2, 3};
    // More marks than the list holds: the surplus is dropped and the count stays at the limit.
    for (int i = 0; i < 40; i++)
        lib->BotMarkAvoidSpot(handle, (void *)spot, 10, 2);
    EXPECT_EQ(ms->numAvoidSpots, BOT_MAX_AVOID_SPOTS);
    // Type 0 empties the list instead of adding a spot, and it does so with a null origin and a
    // negative radius, so neither is needed for clearing.
    lib->BotMarkAvoidSpot(handle, nullptr, -5, 0);
    EXPECT_EQ(ms->numAvoidSpots, 0);

    // Clearing the last avoided reachability ends its window and takes back one try, here from 2
    // to 1. It acts only while a time is set, so calling it twice does not take back two tries.
    // BotClearAvoidReaches forgets the reachability and its tries altogether.
    ms->avoidReach = 3, ms->avoidReachTime = 5, ms->avoidReachTries = 2;
    lib->BotClearLastAvoidReach(handle);
    EXPECT_EQ(ms->avoidReachTime, 0);
    EXPECT_EQ(ms->avoidReachTries, 1);
    lib->BotClearLastAvoidReach(handle); // time already 0: nothing
    EXPECT_EQ(ms->avoidReachTries, 1);
    lib->BotClearAvoidReaches(handle);
    EXPECT_EQ(ms->avoidReach, 0);
    EXPECT_EQ(ms->avoidReachTries, 0);
}

// The entity text is built so that each entry meets a different rule: a plain mover, a class name
// in capitals that still matches, numbers above and below the table, and a class that is no mover
// kind. The number is what follows the star in the model key.
TEST_F(BotMoveTest, MoverKindsComeFromTheMapModelsWithinTheTable) {
    const std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                                 "{\n\"classname\" \"func_plat\"\n\"model\" \"*3\"\n}\n"
                                 "{\n\"classname\" \"FUNC_BOBBING\"\n\"model\" \"*7\"\n}\n"
                                 "{\n\"classname\" \"func_door\"\n\"model\" \"*300\"\n}\n"
                                 "{\n\"classname\" \"func_static\"\n\"model\" \"*-2\"\n}\n"
                                 "{\n\"classname\" \"func_train\"\n\"model\" \"*9\"\n}\n";
    Start(RowMap({"#######", "#.....#", "#.....#"}, "", "entities\n" + entities));
    EXPECT_EQ(BotMoverKind(3), MOVER_PLAT);
    EXPECT_EQ(BotMoverKind(7), MOVER_BOBBING);
    EXPECT_EQ(BotMoverKind(9), MOVER_NONE);
    // The lookup checks its argument by itself: 256 and 1 << 30 appear in no entity and still give
    // MOVER_NONE.
    for (const int outside : {-1, -2, 256, 300, 1 << 30})
        EXPECT_EQ(BotMoverKind(outside), MOVER_NONE);
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("entity func_door model number out of range\n"), std::string::npos);
    // func_static is no mover, yet its number is reported, so the range is checked whether or not
    // the class is a kind the table keeps.
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("entity func_static model number out of range\n"), std::string::npos);
}

// Calls the chooser directly with its avoid state as arguments: after the two zeros come the
// reachability to avoid, the time its window ends and its tries. The first call, with nothing to
// avoid, finds r, which the later calls then expect or expect to be refused.
TEST_F(BotMoveTest, ChooserSkipsAReachabilityTriedTooOftenAndOneThroughAnAvoidSpot) {
    Start(hallMap);
    botGoalRecord_t goal = {};
    V3_Set(goal.origin, 352, 96, 64.5f);
    goal.area = AAS_PointAreaNum(goal.origin);
    const float origin[3] = {96, 96, 64.5f};
    const int area = AAS_PointAreaNum(origin);
    ASSERT_NE(area, goal.area);
    // The clock is set to 10, so a window ending at 15 is still open and one ending at 9 is over.
    // That is why five tries are refused with 15 and accepted with 9.
    aasWorld.time = 10;
    const int r = BotNextReachability(origin, area, 0, 0, 0, 0, 0, &goal, walkFlags, nullptr, 0, nullptr);
    ASSERT_GT(r, 0);
    aasReach_t reach;
    AAS_ReachabilityByNumber(r, &reach);
    EXPECT_EQ(reach.travelType & TT_TYPE_MASK, TT_WALK);
    // Four tries within the window still pass; the fifth is skipped until the window ends.
    EXPECT_EQ(BotNextReachability(origin, area, 0, 0, r, 15, 4, &goal, walkFlags, nullptr, 0, nullptr), r);
    EXPECT_EQ(BotNextReachability(origin, area, 0, 0, r, 15, 5, &goal, walkFlags, nullptr, 0, nullptr), 0);
    EXPECT_EQ(BotNextReachability(origin, area, 0, 0, r, 9, 5, &goal, walkFlags, nullptr, 0, nullptr), r);
    // Not allowed to walk: no reachability.
    EXPECT_EQ(BotNextReachability(origin, area, 0, 0, 0, 0, 0, &goal, TF_AIR, nullptr, 0, nullptr), 0);

    // The spot lies on the start of the only step the chooser offered, with a radius of 20, so the
    // way to that start runs into it.
    botAvoidSpot_t spot = {{reach.start[0], reach.start[1], reach.start[2]}, 20, AVOIDSPOT_ALWAYS};
    int flags = 0;
    EXPECT_EQ(BotNextReachability(origin, area, 0, 0, 0, 0, 0, &goal, walkFlags, &spot, 1, &flags), 0);
    // The flag lets a caller tell a way closed by an avoid spot from a goal that has no route,
    // since both return 0.
    EXPECT_EQ(flags, MOVEOUT_BLOCKED_BY_AVOID_SPOT);
    // A spot behind the bot does not apply.
    spot = {{origin[0] - 40, origin[1], origin[2]}, 20, AVOIDSPOT_ALWAYS};
    flags = 0;
    EXPECT_EQ(BotNextReachability(origin, area, 0, 0, 0, 0, 0, &goal, walkFlags, &spot, 1, &flags), r);
    EXPECT_EQ(flags, 0);
}

TEST_F(BotMoveTest, StepTowardAGoalInTheBotsOwnAreaWalksStraightAtIt) {
    Start(hallMap);
    botGoalRecord_t goal = {};
    V3_Set(goal.origin, 120, 96, 64.5f);
    goal.area = AAS_PointAreaNum(goal.origin);
    Place({118, 96, 64.5f});
    // A leftover from an earlier route. Inside the goal's area no reachability is followed, so the
    // step has to reset this to 0, or a later step could take it for the current one.
    ms->lastReach = 1;
    botMoveOutcome_t out = {};
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
    EXPECT_EQ(out.failure, 0);
    EXPECT_EQ(out.travelType, TT_WALK);
    EXPECT_EQ(ms->lastReach, 0);
    EXPECT_EQ(ms->lastGoalArea, goal.area);
    // The goal is 2 away, which gives 8. A speed that small is not written, so the bot does not
    // creep around its goal.
    EXPECT_EQ(Input().speed, 0); // 4 x 2 is below 10

    // The area stays valid without a new lookup: x 120 and x 100 both lie in cell 1, from 64 to
    // 128. The distance is now 30, enough to move.
    V3_Set(goal.origin, 100, 96, 64.5f);
    Place({70, 96, 64.5f});
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
    const botControls_t c = Input();
    EXPECT_EQ(c.speed, 120); // 4 x 30
    EXPECT_EQ(c.dir[0], 1);

    // A null goal is reported as a failure through the outcome, unlike a goal the bot is already
    // standing on.
    lib->BotMoveTowardGoal(&out, handle, nullptr, walkFlags);
    EXPECT_EQ(out.failure, 1);
}

// Runs the whole step: find the bot's area, choose a reachability, record it in the state, and let
// the handler of its type write the action.
TEST_F(BotMoveTest, StepTowardAGoalFollowsTheRouteAndReportsSolid) {
    Start(hallMap);
    botGoalRecord_t goal = {};
    V3_Set(goal.origin, 352, 96, 64.5f);
    goal.area = AAS_PointAreaNum(goal.origin);
    Place({96, 96, 64.5f});
    botMoveOutcome_t out = {};
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
    EXPECT_EQ(out.failure, 0);
    EXPECT_EQ(out.travelType & TT_TYPE_MASK, TT_WALK);
    EXPECT_GT(ms->lastReach, 0);
    // A newly chosen reachability is entered as the one to avoid with its first try at once. The
    // chooser counts on this to give up on one that is taken again and again without success.
    EXPECT_EQ(ms->avoidReach, ms->lastReach);
    EXPECT_EQ(ms->avoidReachTries, 1);
    const botControls_t c = Input();
    EXPECT_EQ(c.speed, 400);
    EXPECT_NEAR(c.dir[0], 1, 1e-5);
    // The same reachability is kept on the next step.
    const int kept = ms->lastReach;
    // Going on along the same reachability is no new try. If each step counted, the limit would be
    // reached after a few frames of ordinary walking.
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
    EXPECT_EQ(ms->lastReach, kept);
    EXPECT_EQ(ms->avoidReachTries, 1);

    // Inside the floor: no area.
    Place({96, 96, 20});
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
    EXPECT_EQ(out.failure, 1);
    EXPECT_EQ(out.kind, MOVEKIND_IN_SOLID);
    EXPECT_EQ(out.blocked, 1);
}

// The client number is written into the state after Place, which always sets 0. The step itself
// runs as usual; the number is refused at the point where the action is stored.
TEST_F(BotMoveTest, ClientNumberOfTheStartRecordIsCheckedWhereActionsAreWritten) {
    Start(hallMap);
    botGoalRecord_t goal = {};
    V3_Set(goal.origin, 352, 96, 64.5f);
    goal.area = AAS_PointAreaNum(goal.origin);
    // One below the lowest number, the first one past the highest, and one far outside.
    for (const int client : {-1, 64, 100000}) {
        Place({96, 96, 64.5f});
        ms->client = client;
        ClearReports();
        botMoveOutcome_t out = {};
        lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
        EXPECT_NE(Reports(BLPRINT_ERROR).find("client " + std::to_string(client) + " out of range"),
                  std::string::npos);
        // This reads client 0: a bad number must not be turned into a valid slot and move another
        // bot.
        EXPECT_EQ(Input().speed, 0);
    }
}

// -- steering per travel type ---------------------------------------------------------------
// The movers of the lift map, both carried by one entity: the plat's box at the top of its travel
// (its top level with the upper floor; 64 lower it rests on the lower floor), and a bobbing slab
// centred at 88 that travels from 56 to 120 on z.
constexpr int moverEntity = 6, platModel = 3, bobModel = 4;
// Each box is three lower bounds followed by three upper ones, for a mover at origin 0. Both fill
// cell 3 from x 192 to 256, so their centre is at (224, 96), the point the riding rows steer to.
// The plat is 16 thick with its top at 128, the slab reaches from 80 to 96.
constexpr std::array<float, 6> platBox = {192, 64, 112, 256, 128, 128}, bobBox = {192, 64, 80, 256, 128, 96};
// The upper 16 bits hold the height of the slab's centre at the start of its travel, the lower 16
// the height at the end. With the centre at 88 for origin 0, a mover origin of -32 puts it at the
// start, 56, and +32 at the end, 120.
constexpr int bobEdge = (56 << 16) | 120;

// One row of the steering tests: the situation, then the expected action record and outcome. The
// first table fills the fields by position up to weapon, so a new field belongs after those. The
// riding table names its fields but must still follow the order of declaration. Defaults stand for
// nothing expected.
struct travelCase_t {
    const char *name = "";
    int type = 0;
    int finish = 0;
    std::array<float, 3> origin{}, start{}, end{}, velocity{}, view{};
    int moveFlags = 0;
    // The reachability whose jump has begun. The test sets lastReach to 7, so 7 here means the
    // jump belongs to the current reachability and 0 means none was started.
    int jumpReach = 0;
    // expected
    std::array<float, 3> dir{};
    // The speed as the action record holds it, after the limit of 400, not what the handler asked
    // for.
    float speed = 0;
    int actions = 0;
    int outFlags = 0;
    int weapon = 0;
    // The map, the reachability's face and edge fields, and where the mover entity stands if any.
    const std::string *map = &hallMap;
    // For the movers, the low 16 bits of face are the model number. edge is the height of travel
    // for a plat and the packed pair of heights for a bobbing slab.
    int face = 0, edge = 0;
    bool mover = false;
    std::array<float, 3> moverOrigin{};
    // expected
    int kind = 0;
    float reachTime = 5;    // the deadline the handler was given, unless it gives up on the reachability
    bool silentDir = false; // it moves without reporting a move direction
    bool blocked = false;   // by the mover
};

// GoogleTest finds this function by its argument type and prints a failing row by its name instead
// of as a dump of bytes.
void PrintTo(const travelCase_t &c, std::ostream *os) { *os << c.name; }

class TravelTest : public BotMoveTest, public ::testing::WithParamInterface<travelCase_t> {};

// Builds the reachability by hand from the row and calls BotTravel directly, without routing, so
// each handler is tested on exact distances. finish selects between the two halves of a travel
// type: 0 for the way to and onto it, 1 for the steering once the bot is in the air.
TEST_P(TravelTest, SteersAsItsTypeSays) {
    const travelCase_t &c = GetParam();
    Start(*c.map);
    CellWorld().models[platModel] = platBox;
    CellWorld().models[bobModel] = bobBox;
    // The origin is an offset from the model's box: {0, 0, -64} lowers the plat by 64. Rows
    // without a mover place no entity.
    if (c.mover)
        PlaceMover(moverEntity, c.face & 0xFFFF, c.moverOrigin);
    Place(c.origin, c.moveFlags, c.velocity, c.view);
    ms->moveFlags = c.moveFlags; // swimming is not the start record's to set
    ms->lastReach = 7;
    ms->jumpReach = c.jumpReach;
    // A deadline different from 0, so that a handler that ends the reachability by setting it to 0
    // can be told from one that leaves it alone.
    ms->reachTime = 5;
    aasReach_t reach = {};
    reach.areaNum = AAS_PointAreaNum(c.end.data());
    reach.faceNum = c.face;
    reach.edgeNum = c.edge;
    memcpy(reach.start, c.start.data(), sizeof(reach.start));
    memcpy(reach.end, c.end.data(), sizeof(reach.end));
    reach.travelType = c.type;
    botMoveOutcome_t out = {};
    // The result says that the type has a handler, not that the bot moved: a row that expects no
    // movement, such as the crouch finish, passes here too.
    ASSERT_TRUE(BotTravel(ms, &reach, c.finish, &out));
    const botControls_t in = Input();
    EXPECT_NEAR(in.speed, c.speed, 0.01) << c.name;
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(in.dir[i], c.dir[(size_t)i], 1e-4) << c.name << " axis " << i;
    // The masked bit tells of a jump pressed earlier, so the rows list only what this step
    // presses.
    EXPECT_EQ(in.actionFlags & ~BOTACT_JUMPED_PREV, c.actions) << c.name;
    EXPECT_EQ(out.flags, c.outFlags) << c.name;
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.weapon, c.weapon) << c.name;
    // Weapon jumps choose their weapon; the grapple only names it.
    EXPECT_EQ(in.weapon, (c.outFlags & MOVEOUT_VIEW_SET) ? c.weapon : 0) << c.name;
    EXPECT_EQ(ms->reachTime, c.reachTime) << c.name;
    EXPECT_EQ(out.blocked, c.blocked) << c.name;
    EXPECT_EQ(out.blockingEntity, c.blocked ? moverEntity : 0) << c.name;
    // The reported direction is compared only for rows that move. Some handlers write the action
    // and leave moveDir at zero; silentDir marks those rows.
    if (c.speed != 0) {
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out.moveDir[i], c.silentDir ? 0 : in.dir[i]) << c.name << " axis " << i;
    }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so other characters
// become underscores: "walk slowly" turns into walk_slowly. Two rows of one table must therefore
// differ in more than punctuation.
std::string TravelCaseName(const ::testing::TestParamInfo<travelCase_t> &info) {
    std::string name = info.param.name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    for (char &ch : name)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return name;
}

constexpr int ground = MOVEFL_ON_GROUND;
// Many speeds follow from the distance. Barrier jump: 6 x distance up to 360, so 30 gives 180 and
// 200 gives 360. Ledge: 5 x 20 = 100 close by, 400 - (256 - 4 x 50) = 344 farther off. Air
// steering: falling from 200 in tenths of a second, the bot drops 8, 16, 24, 32 and 40 to z 80,
// then needs 15.5 of the next 48, which puts it at x 203.23. An end at 210 is 6.77 away, hence 13
// x 6.77; an end at 250 asks for more than 400 and is clamped.
INSTANTIATE_TEST_SUITE_P(
    Types, TravelTest,
    ::testing::Values(
        travelCase_t{"walk", TT_WALK, 0, {100, 96, 64}, {200, 96, 64}, {205, 96, 64}, {}, {}, ground, 0,
                     {1, 0, 0}, 400, 0, 0, 0},
        travelCase_t{"walk slowly", TT_WALK, 0, {100, 96, 64}, {200, 96, 64}, {205, 96, 64}, {}, {},
                     ground | MOVEFL_WALK, 0, {1, 0, 0}, 200, BOTACT_WALK, 0, 0},
        travelCase_t{"walk near the start goes to the end", TT_WALK, 0, {100, 96, 64}, {105, 96, 64},
                     {100, 120, 64}, {}, {}, ground, 0, {0, 1, 0}, 400, 0, 0, 0},
        travelCase_t{"crouch", TT_CROUCH, 0, {100, 96, 64}, {150, 96, 64}, {200, 96, 64}, {}, {}, ground, 0,
                     {1, 0, 0}, 400, BOTACT_CROUCH, 0, 0},
        travelCase_t{"barrier jump close presses jump only", TT_BARRIER_JUMP, 0, {100, 96, 64}, {108, 96, 64},
                     {120, 96, 96}, {}, {}, ground, 0, {0, 0, 0}, 0, BOTACT_JUMP, 0, 0},
        travelCase_t{"barrier jump approach", TT_BARRIER_JUMP, 0, {100, 96, 64}, {130, 96, 64}, {150, 96, 96},
                     {}, {}, ground, 0, {1, 0, 0}, 180, 0, 0, 0},
        travelCase_t{"barrier jump far is capped", TT_BARRIER_JUMP, 0, {100, 96, 64}, {300, 96, 64},
                     {320, 96, 96}, {}, {}, ground, 0, {1, 0, 0}, 360, 0, 0, 0},
        travelCase_t{"ladder", TT_LADDER, 0, {100, 96, 64}, {100, 96, 64}, {100, 96, 164}, {}, {}, ground, 0,
                     {0, 0, 0}, 0, BOTACT_FORWARD, MOVEOUT_MOVEMENT_VIEW, 0},
        travelCase_t{"ledge close and low", TT_WALK_OFF_LEDGE, 0, {100, 96, 64}, {120, 96, 64}, {124, 96, 64},
                     {}, {}, ground, 0, {1, 0, 0}, 100, 0, 0, 0},
        travelCase_t{"ledge far and low", TT_WALK_OFF_LEDGE, 0, {100, 96, 64}, {150, 96, 64}, {154, 96, 64},
                     {}, {}, ground, 0, {1, 0, 0}, 344, 0, 0, 0},
        travelCase_t{"swim", TT_SWIM, 0, {100, 96, 64}, {200, 96, 64}, {210, 96, 64}, {}, {}, ground, 0,
                     {1, 0, 0}, 400, 0, MOVEOUT_SWIM_VIEW, 0},
        travelCase_t{"water jump close", TT_WATER_JUMP, 0, {100, 96, 64}, {100, 96, 64}, {120, 96, 96}, {}, {},
                     ground, 0, {0, 0, 0}, 0, BOTACT_FORWARD | BOTACT_UP, MOVEOUT_MOVEMENT_VIEW, 0},
        travelCase_t{"teleport close", TT_TELEPORT, 0, {100, 96, 64}, {120, 96, 64}, {300, 96, 64}, {}, {},
                     ground, 0, {1, 0, 0}, 200, 0, 0, 0},
        travelCase_t{"teleported already", TT_TELEPORT, 0, {100, 96, 64}, {120, 96, 64}, {300, 96, 64}, {}, {},
                     ground | MOVEFL_TELEPORTED, 0, {0, 0, 0}, 0, 0, 0, 0},
        travelCase_t{"rocket jump approach", TT_ROCKET_JUMP, 0, {100, 96, 64}, {200, 96, 64}, {300, 96, 200},
                     {}, {}, ground, 0, {1, 0, 0}, 400, 0, MOVEOUT_VIEW_SET | MOVEOUT_MOVEMENT_WEAPON, 5},
        travelCase_t{"rocket jump waits for the view", TT_ROCKET_JUMP, 0, {100, 96, 64}, {103, 96, 64},
                     {300, 96, 200}, {}, {80, 0, 0}, ground, 0, {1, 0, 0}, 15, 0,
                     MOVEOUT_VIEW_SET | MOVEOUT_MOVEMENT_WEAPON, 5},
        // 800 asks for full speed: the record holds the clamp, 400.
        travelCase_t{"rocket jump fires looking down", TT_ROCKET_JUMP, 0, {100, 96, 64}, {103, 96, 64},
                     {300, 96, 200}, {}, {90, 0, 0}, ground, 0, {1, 0, 0}, 400, BOTACT_JUMP | BOTACT_ATTACK,
                     MOVEOUT_VIEW_SET | MOVEOUT_MOVEMENT_WEAPON, 5},
        travelCase_t{"bfg jump", TT_BFG_JUMP, 0, {100, 96, 64}, {200, 96, 64}, {300, 96, 200}, {}, {}, ground, 0,
                     {1, 0, 0}, 400, 0, MOVEOUT_VIEW_SET | MOVEOUT_MOVEMENT_WEAPON, 9},
        travelCase_t{"jump pad", TT_JUMP_PAD, 0, {100, 96, 64}, {100, 200, 64}, {300, 96, 300}, {}, {}, ground,
                     0, {0, 1, 0}, 400, 0, 0, 0},
        travelCase_t{"barrier jump finish rising fast", TT_BARRIER_JUMP, 1, {100, 96, 80}, {100, 96, 64},
                     {150, 96, 96}, {0, 0, 300}, {}, 0, 0, {0, 0, 0}, 0, 0, 0, 0},
        travelCase_t{"barrier jump finish", TT_BARRIER_JUMP, 1, {100, 96, 80}, {100, 96, 64}, {150, 96, 96},
                     {0, 0, 100}, {}, 0, 0, {1, 0, 0}, 400, 0, 0, 0},
        travelCase_t{"jump finish without a started jump", TT_JUMP, 1, {150, 96, 80}, {100, 96, 64},
                     {250, 96, 64}, {}, {}, 0, 0, {0, 0, 0}, 0, 0, 0, 0},
        travelCase_t{"jump finish", TT_JUMP, 1, {150, 96, 80}, {100, 96, 64}, {250, 96, 64}, {}, {}, 0, 7,
                     {1, 0, 0}, 400, 0, 0, 0},
        travelCase_t{"jump finish overshot", TT_JUMP, 1, {260, 96, 80}, {100, 96, 64}, {250, 96, 64}, {}, {}, 0,
                     7, {0, 0, 0}, 0, 0, 0, 0},
        travelCase_t{"crouch finish does nothing", TT_CROUCH, 1, {100, 96, 80}, {100, 96, 64}, {250, 96, 64}, {},
                     {}, 0, 0, {0, 0, 0}, 0, 0, 0, 0},
        travelCase_t{"rocket finish without a started jump", TT_ROCKET_JUMP, 1, {100, 96, 180}, {100, 96, 64},
                     {250, 96, 64}, {}, {}, 0, 0, {0, 0, 0}, 0, 0, 0, 0},
        // The run point lies where the run-up leaves the start's area (cell 3 begins at x 192): x 200.
        travelCase_t{"jump runs between the run point and the start", TT_JUMP, 0, {230, 96, 64.5f},
                     {250, 96, 64.5f}, {318, 96, 64.5f}, {}, {}, ground, 0, {1, 0, 0}, 400, BOTACT_JUMP, 0, 0},
        // Off the line of the run-up: back to the run point (200, 96) first, at 5 x its distance.
        travelCase_t{"jump goes back to the run point first", TT_JUMP, 0, {230, 110, 64.5f}, {250, 96, 64.5f},
                     {318, 96, 64.5f}, {}, {}, ground, 0, {-30 / 33.105891f, -14 / 33.105891f, 0},
                     5 * 33.105891f, 0, 0, 0},
        // Air steering from 200 up at 100 forward: the sixth tenth crosses 64.5 at x 203.23.
        travelCase_t{"ledge finish steers past the end", TT_WALK_OFF_LEDGE, 1, {150, 96, 200}, {140, 96, 200},
                     {250, 96, 64.5f}, {100, 0, 0}, {}, 0, 0, {1, 0, 0}, 400, 0, 0, 0},
        travelCase_t{"jump pad finish slows near the end", TT_JUMP_PAD, 1, {150, 96, 200}, {100, 96, 64},
                     {210, 96, 64.5f}, {100, 0, 0}, {}, 0, 0, {1, 0, 0}, 13 * 6.770833f, 0, 0, 0},
        travelCase_t{"grapple walks to its start", TT_GRAPPLE, 0, {100, 96, 64.5f}, {200, 96, 64.5f},
                     {200, 96, 200}, {}, {}, ground, 0, {1, 0, 0}, 400, 0,
                     MOVEOUT_MOVEMENT_VIEW | MOVEOUT_MOVEMENT_WEAPON, 10},
        travelCase_t{"grapple close waits for the view", TT_GRAPPLE, 0, {198, 96, 64.5f}, {200, 96, 64.5f},
                     {200, 96, 200}, {}, {}, ground, 0, {1, 0, 0}, 8, 0,
                     MOVEOUT_MOVEMENT_VIEW | MOVEOUT_MOVEMENT_WEAPON, 10},
        travelCase_t{"grapple fires looking at the end", TT_GRAPPLE, 0, {200, 96, 64.5f}, {200, 96, 64.5f},
                     {200, 96, 200}, {}, {-90, 0, 0}, ground, 0, {0, 0, 0}, 0, BOTACT_ATTACK,
                     MOVEOUT_MOVEMENT_VIEW | MOVEOUT_MOVEMENT_WEAPON, 10},
        // Weapon jumps in the air after the jump: air steering, or straight at the end when it finds nothing.
        travelCase_t{"rocket finish steers in the air", TT_ROCKET_JUMP, 1, {150, 96, 200}, {100, 96, 64},
                     {210, 96, 64.5f}, {100, 0, 0}, {}, 0, 7, {1, 0, 0}, 13 * 6.770833f, 0, 0, 0},
        travelCase_t{"rocket finish rising too fast heads straight for the end", TT_ROCKET_JUMP, 1,
                     {150, 96, 200}, {100, 96, 64}, {250, 120, 64.5f}, {0, 0, 3000}, {}, 0, 7,
                     {100 / 102.83968f, 24 / 102.83968f, 0}, 400, 0, 0, 0},
        travelCase_t{"bfg finish steers in the air", TT_BFG_JUMP, 1, {150, 96, 200}, {100, 96, 64},
                     {210, 96, 64.5f}, {100, 0, 0}, {}, 0, 7, {1, 0, 0}, 13 * 6.770833f, 0, 0, 0},
        travelCase_t{"bfg finish without a started jump", TT_BFG_JUMP, 1, {150, 96, 200}, {100, 96, 64},
                     {210, 96, 64.5f}, {100, 0, 0}, {}, 0, 0, {0, 0, 0}, 0, 0, 0, 0}),
    TravelCaseName);

// A row on the lift map: the reachability leaves the lower floor at (170, 96) for the upper floor at
// (280, 96), and the mover of its type stands at the given origin.
travelCase_t Lift(travelCase_t c, std::array<float, 3> moverOrigin) {
    // The type alone decides the model, the face and the edge, so a row cannot pair an elevator
    // with the slab's data. The row is taken by value, completed and returned, which lets the
    // table below hold finished rows.
    const bool plat = (c.type & TT_TYPE_MASK) == TT_ELEVATOR;
    c.map = &liftMap;
    // The heights are the floors plus 24: 64 + 24 for the start and 128 + 24 for the end.
    c.start = {170, 96, 88};
    c.end = {280, 96, 152};
    c.face = plat ? platModel : bobModel;
    // The plat rises 64, from the lower floor to the upper one.
    c.edge = plat ? 64 : bobEdge;
    c.mover = true;
    c.moverOrigin = moverOrigin;
    return c;
}

// Origins are feet + 24 here: the bot's box stands on the floors and on the movers.
const float toCentre = 65.969690f, toStart = 71.386272f, swimToEnd = 51.224995f;
// The last argument of each row is the mover's offset. A plat at -30 is near enough to the top to
// step off, one at -40 is not. Riding to the centre uses 4 x distance: from x 200 to 224 that is
// 96, while 6 away the bot stands still. Other moves use 6 x distance up to 360, as in 6 x 49
// toward a plat almost down. At -42 that plat spans z 70 to 86, in front of a bot whose feet are
// at 64. The direction {-20, 0, 0} is the plain offset to the end, not a unit vector.
const travelCase_t ridingCases[] = {
    // On the plat: off at the top, else to its centre.
    Lift({.name = "elevator at the top steps off toward the end", .type = TT_ELEVATOR, .origin = {224, 96, 152},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 400},
         {0, 0, 0}),
    Lift({.name = "elevator within the barrier height of the top steps off", .type = TT_ELEVATOR,
          .origin = {224, 96, 122}, .moveFlags = ground, .dir = {1, 0, 0}, .speed = 400},
         {0, 0, -30}),
    Lift({.name = "elevator rising rides to its centre", .type = TT_ELEVATOR, .origin = {200, 96, 112},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 96},
         {0, 0, -40}),
    Lift({.name = "elevator rider at its centre stands still", .type = TT_ELEVATOR, .origin = {218, 96, 112},
          .moveFlags = ground, .dir = {0, 0, 0}, .speed = 0},
         {0, 0, -40}),
    // Off the plat next to the end: onto the upper floor, and the reachability is done.
    Lift({.name = "elevator not under the bot near the end", .type = TT_ELEVATOR, .origin = {300, 96, 152},
          .moveFlags = ground, .dir = {-20, 0, 0}, .speed = 120, .reachTime = 0},
         {0, 0, 0}),
    // The plat at the bottom: near the start straight onto it, farther to the start first.
    Lift({.name = "elevator at the bottom near the start goes onto it", .type = TT_ELEVATOR,
          .origin = {160, 80, 88}, .moveFlags = ground, .dir = {64 / toCentre, 16 / toCentre, 0}, .speed = 360},
         {0, 0, -64}),
    Lift({.name = "elevator at the bottom far from the start goes to the start", .type = TT_ELEVATOR,
          .origin = {100, 110, 88}, .moveFlags = ground, .dir = {70 / toStart, -14 / toStart, 0}, .speed = 360},
         {0, 0, -64}),
    // Not quite down, it is still there to step on, and in the way of a bot next to it.
    Lift({.name = "elevator almost down blocks the bot stepping on", .type = TT_ELEVATOR, .origin = {175, 96, 88},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 6 * 49, .blocked = true},
         {0, 0, -42}),
    // The plat not at the bottom: wait at the start.
    Lift({.name = "elevator up waits at the start", .type = TT_ELEVATOR, .origin = {100, 96, 88},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 360, .outFlags = MOVEOUT_WAITING,
          .kind = MOVEKIND_WAIT_ELEVATOR},
         {0, 0, 0}),
    Lift({.name = "elevator up waiting on the start stands still", .type = TT_ELEVATOR, .origin = {170, 96, 88},
          .moveFlags = ground, .dir = {0, 0, 0}, .speed = 0, .outFlags = MOVEOUT_WAITING,
          .kind = MOVEKIND_WAIT_ELEVATOR},
         {0, 0, 0}),
    Lift({.name = "elevator up waits swimming without moving", .type = TT_ELEVATOR, .origin = {100, 96, 88},
          .moveFlags = MOVEFL_SWIMMING, .dir = {0, 0, 0}, .speed = 0,
          .outFlags = MOVEOUT_WAITING | MOVEOUT_SWIM_VIEW, .kind = MOVEKIND_WAIT_ELEVATOR},
         {0, 0, 0}),
    // In the air over the plat: low down back over its centre, high up on to the end.
    Lift({.name = "elevator finish low goes back over the centre", .type = TT_ELEVATOR, .finish = 1,
          .origin = {240, 96, 88}, .dir = {-1, 0, 0}, .speed = 300, .silentDir = true},
         {0, 0, -40}),
    Lift({.name = "elevator finish high goes on to the end", .type = TT_ELEVATOR, .finish = 1,
          .origin = {300, 96, 152}, .dir = {-1, 0, 0}, .speed = 300, .silentDir = true},
         {0, 0, -40}),

    // On the bobbing slab: off when the slab is within 24 of its end, whatever the bot's height.
    Lift({.name = "bob at its end steps off toward the end", .type = TT_FUNC_BOB, .origin = {224, 96, 152},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 400},
         {0, 0, 32}),
    Lift({.name = "bob 28 short of its end rides to its centre", .type = TT_FUNC_BOB, .origin = {200, 96, 124},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 96},
         {0, 0, 4}),
    Lift({.name = "bob not under the bot near the end", .type = TT_FUNC_BOB, .origin = {300, 96, 152},
          .moveFlags = ground, .dir = {-20, 0, 0}, .speed = 120, .reachTime = 0},
         {0, 0, -32}),
    Lift({.name = "bob at its start near the start goes onto it", .type = TT_FUNC_BOB, .origin = {160, 80, 88},
          .moveFlags = ground, .dir = {64 / toCentre, 16 / toCentre, 0}, .speed = 360},
         {0, 0, -32}),
    Lift({.name = "bob 20 off its start waits at the start", .type = TT_FUNC_BOB, .origin = {100, 96, 88},
          .moveFlags = ground, .dir = {1, 0, 0}, .speed = 360, .outFlags = MOVEOUT_WAITING,
          .kind = MOVEKIND_WAIT_BOB},
         {0, 0, -12}),
    // In the air: over the centre until the slab is within 16 of its end, then on to the end.
    Lift({.name = "bob finish away from its end goes over the centre", .type = TT_FUNC_BOB, .finish = 1,
          .origin = {200, 96, 130}, .dir = {1, 0, 0}, .speed = 96},
         {0, 0, 0}),
    Lift({.name = "bob finish over the centre holds still", .type = TT_FUNC_BOB, .finish = 1,
          .origin = {221, 96, 130}, .dir = {0, 0, 0}, .speed = 0},
         {0, 0, 0}),
    Lift({.name = "bob finish near its end goes on to the end", .type = TT_FUNC_BOB, .finish = 1,
          .origin = {240, 96, 150}, .dir = {1, 0, 0}, .speed = 240},
         {0, 0, 30}),
    Lift({.name = "bob finish swimming climbs to the end", .type = TT_FUNC_BOB, .finish = 1,
          .origin = {240, 96, 120}, .moveFlags = MOVEFL_SWIMMING, .dir = {40 / swimToEnd, 0, 32 / swimToEnd},
          .speed = 6 * swimToEnd, .outFlags = MOVEOUT_SWIM_VIEW},
         {0, 0, 30}),
};
// Runs the same test body over the second table. The prefix keeps its test names apart from those
// of the first one.
INSTANTIATE_TEST_SUITE_P(Riding, TravelTest, ::testing::ValuesIn(ridingCases), TravelCaseName);

// The model boxes are known here but no PlaceMover call gives an entity that carries them, so the
// handlers cannot tell where the mover stands. They have to report it and still return a usable
// outcome.
TEST_F(BotMoveTest, RidingAModelNoEntityCarriesSaysSo) {
    Start(liftMap);
    CellWorld().models[platModel] = platBox;
    CellWorld().models[bobModel] = bobBox;
    Place({100, 96, 88});
    aasReach_t reach = {};
    V3_Set(reach.start, 170, 96, 88);
    V3_Set(reach.end, 280, 96, 152);
    reach.travelType = TT_ELEVATOR;
    reach.faceNum = platModel;
    botMoveOutcome_t out = {};
    ClearReports();
    ASSERT_TRUE(BotTravel(ms, &reach, 0, &out));
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("no entity with model 3\n"), std::string::npos);
    // Where no plat is known, it is not down: wait for it.
    EXPECT_EQ(out.kind, MOVEKIND_WAIT_ELEVATOR);

    reach.travelType = TT_FUNC_BOB;
    reach.faceNum = bobModel;
    reach.edgeNum = bobEdge;
    // Both halves of the slab's handling need its position, so each must report the missing
    // entity. The reports are cleared on every pass, or the message of the first would satisfy the
    // check of the second.
    for (const int finish : {0, 1}) {
        ClearReports();
        ASSERT_TRUE(BotTravel(ms, &reach, finish, &out));
        EXPECT_NE(Reports(BLPRINT_MESSAGE).find("BotFuncBobStartEnd: no entity with model 4\n"), std::string::npos)
            << finish;
    }
}

// Out of the water: straight at the end with some scatter and a push up, looking along it;
// only while the game does not run its own water jump and there is water under the bot.
TEST_F(BotMoveTest, WaterJumpFinishPushesUpOutOfTheWaterOnly) {
    Start(poolMap);
    aasReach_t reach = {};
    V3_Set(reach.start, 128, 96, 120);
    V3_Set(reach.end, 90, 96, 152);
    reach.travelType = TT_WATER_JUMP;
    struct {
        const char *name;
        std::array<float, 3> origin;
        int flags;
        bool moves;
    } const states[] = {
        {"in the water", {160, 96, 120}, 0, true},
        {"the game's own water jump", {160, 96, 120}, MOVEFL_WATER_JUMP, false},
        {"over the dry floor", {100, 96, 150}, 0, false},
        {"high over the water", {160, 96, 220}, 0, false},
    };
    for (const auto &state : states) {
        bool scattered = false;
        // The scatter is random, so the moving state is drawn 20 times and each result is checked
        // against a range. For a state that must stay still one draw is enough and the loop ends
        // early.
        for (int draw = 0; draw < 20; draw++) {
            Place(state.origin, state.flags);
            botMoveOutcome_t out = {};
            ASSERT_TRUE(BotTravel(ms, &reach, 1, &out));
            const botControls_t in = Input();
            if (!state.moves) {
                EXPECT_EQ(in.speed, 0) << state.name;
                EXPECT_EQ(out.flags, 0) << state.name;
                break;
            }
            EXPECT_EQ(in.speed, 400);
            // The aim is the offset to the end with 70 added upward. From (160, 96, 120) to (90,
            // 96, 152) it is (-70, 0, 102), and each axis may be off by up to 10.
            const float aim[3] = {reach.end[0] - state.origin[0], reach.end[1] - state.origin[1],
                                  reach.end[2] - state.origin[2] + 70};
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(in.dir[i], aim[i], 10) << "axis " << i;
            // If one random value were used for both x and y, the two deviations would be equal
            // and their difference 0. A single draw with a clear difference shows that the axes
            // are drawn separately.
            scattered |= std::fabs((in.dir[0] - aim[0]) - (in.dir[1] - aim[1])) > 0.01f;
            float angles[3];
            BotVectorToAngles(in.dir, angles);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(out.idealViewAngles[i], angles[i], 1e-3) << "axis " << i;
            EXPECT_EQ(out.flags, MOVEOUT_MOVEMENT_VIEW);
            // The direction in the record is not normalised here. Its product with moveDir equals
            // its own length when moveDir is the unit vector along it.
            EXPECT_NEAR(V3_Dot(out.moveDir, in.dir), V3_Length(in.dir), 1e-3) << "moves along its direction";
        }
        // For the states that stay still the loop ends before scattered can be set, so it must be
        // false there.
        EXPECT_EQ(scattered, state.moves) << state.name << ": each axis draws its own scatter";
    }
}

TEST_F(BotMoveTest, TypesWithoutAHandlerAndTheirTimeLimit) {
    Start(hallMap);
    Place({100, 96, 64.5f});
    // For these numbers BotTravel returns false and leaves it to the caller to deal with the type.
    // The time limit falls back to 8 and reports an error.
    for (const int type : {0, 1, 15, 16, 17, 20}) {
        aasReach_t reach = {};
        reach.travelType = type;
        botMoveOutcome_t out = {};
        EXPECT_FALSE(BotTravel(ms, &reach, 0, &out)) << type;
        ClearReports();
        EXPECT_EQ(BotReachabilityTime(type), 8);
        EXPECT_NE(Reports(BLPRINT_ERROR).find("travel type " + std::to_string(type) + " not implemented yet\n"),
                  std::string::npos);
    }
    // The team bit lies outside the type mask and has to be removed before the lookup, otherwise a
    // walk restricted to one team would count as unknown and get 8.
    EXPECT_EQ(BotReachabilityTime(TT_WALK | TT_NOT_TEAM1), 5);
    EXPECT_EQ(BotReachabilityTime(TT_LADDER), 6);
    EXPECT_EQ(BotReachabilityTime(TT_ELEVATOR), 10);
    // The grapple's own limit is also 8, so the value alone does not show the fallback; only the
    // report does.
    EXPECT_EQ(BotReachabilityTime(TT_GRAPPLE), 8);
}

TEST_F(BotMoveTest, GapAheadSlowsTheWalkAndWaterBelowIsNoGap) {
    Start(gapMap);
    // Cell 1 ends at x 128; samples every 8 units from x 100.
    const float origin[3] = {100, 96, 128.5f}, dir[3] = {1, 0, 0};
    // The edge is 28 ahead of the bot, so the sample at 32, x 132, is already over the pit. The
    // result is the distance of a sample, hence a multiple of 8, and 0 would mean that no gap was
    // found.
    const int gap = BotGapDistance(origin, dir, -1);
    EXPECT_GT(gap, 0);
    EXPECT_LE(gap, 32);
    EXPECT_EQ(gap % 8, 0);
    Place({100, 96, 128.5f});
    aasReach_t reach = {};
    V3_Set(reach.start, 200, 96, 128);
    V3_Set(reach.end, 205, 96, 128);
    reach.travelType = TT_WALK;
    reach.areaNum = 1;
    botMoveOutcome_t out = {};
    BotTravel(ms, &reach, 0, &out);
    // The walk slows with the distance left to the gap: a gap at 32 gives 40 + 64 = 104. With
    // MOVEFL_WALK both parts are halved, which gives 52.
    EXPECT_EQ(Input().speed, 40 + 2 * (float)gap);
    ms->moveFlags |= MOVEFL_WALK;
    BotTravel(ms, &reach, 0, &out);
    EXPECT_EQ(Input().speed, 20 + (float)gap);

    // In the air: no floor within 60 units.
    const float high[3] = {160, 96, 250};
    // With nothing to stand on below the start itself, the answer is 1 and not 0, because 0 is the
    // answer for a floor without a gap.
    EXPECT_EQ(BotGapDistance(high, dir, -1), 1);
}

// The same position and direction as in the gap test. The floor drops away at x 128 here too, but
// water fills the drop, so the walk need not slow down.
TEST_F(BotMoveTest, PoolAheadIsNoGap) {
    Start(poolMap);
    const float origin[3] = {100, 96, 128.5f}, dir[3] = {1, 0, 0};
    EXPECT_EQ(BotGapDistance(origin, dir, -1), 0);
}

TEST_F(BotMoveTest, AirSteeringFindsTheCrossingOrGivesUp) {
    Start(hallMap);
    const float origin[3] = {0, 0, 100}, velocity[3] = {100, 0, 0};
    const float target[3] = {100, 0, 0};
    float dir[3], speed = 0;
    // The fall from 100 passes z 0 halfway through the fifth tenth of a second, at x 45. That is
    // 55 short of the target, and 13 x 55 would be 715, so the bound of 416 below shows the cap.
    // The limit of 400 is applied later, when the action is stored.
    ASSERT_EQ(BotAirControl(origin, velocity, target, dir, &speed), 1);
    EXPECT_GT(dir[0], 0);
    EXPECT_GT(speed, 0);
    EXPECT_LE(speed, 416);
    // Rising for ever: nothing within 5 s of flight.
    const float up[3] = {0, 0, 100000}, deep[3] = {0, 0, -1e6f};
    // On giving up, the function still writes its outputs: full speed and a zero direction. A
    // caller has to test the result before using the direction, as the weapon jumps do when they
    // head straight for the end instead.
    EXPECT_EQ(BotAirControl(origin, up, deep, dir, &speed), 0);
    EXPECT_EQ(speed, 400);
    EXPECT_EQ(dir[0], 0);
    EXPECT_EQ(dir[2], 0);
}

// Asks for a move without any goal. The result says whether the move is accepted, and a refused
// one must leave the action record empty.
TEST_F(BotMoveTest, MoveAlongDirectionRefusesAShortMoveAndMovesAlongTheFloor) {
    Start(hallMap);
    Place({96, 96, 64.5f});
    const float dir[3] = {1, 0, 0};
    EXPECT_EQ(lib->BotMoveAlongDirection(handle, (void *)dir, 400, 0), 1);
    botControls_t c = Input();
    EXPECT_EQ(c.speed, 400);
    EXPECT_EQ(c.dir[0], 1);
    // Into the wall at the hall's end: the simulation stays short of half the expected travel.
    Place({370, 96, 64.5f});
    EXPECT_EQ(lib->BotMoveAlongDirection(handle, (void *)dir, 400, 0), 0);
    EXPECT_EQ(Input().speed, 0);
    // Off the ground and not barrier jumping: nothing pressed, yet the move counts.
    Place({200, 96, 200}, 0, {0, 0, 0});
    EXPECT_EQ(lib->BotMoveAlongDirection(handle, (void *)dir, 400, 0), 1);
    EXPECT_EQ(Input().speed, 0);
    EXPECT_EQ(lib->BotMoveAlongDirection(handle, nullptr, 400, 0), 0);
}

// The look target is taken along the way from the bot through its current reachability, so it
// exists only after a step has chosen one.
TEST_F(BotMoveTest, LookTargetRunsAlongTheRoute) {
    Start(hallMap);
    botGoalRecord_t goal = {};
    V3_Set(goal.origin, 352, 96, 64.5f);
    goal.area = AAS_PointAreaNum(goal.origin);
    Place({96, 96, 64.5f});
    float target[3];
    EXPECT_EQ(lib->BotMoveLookTarget(handle, &goal, walkFlags, 100, target), 0); // no reachability yet
    botMoveOutcome_t out = {};
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags);
    ASSERT_GT(ms->lastReach, 0);
    ASSERT_EQ(lib->BotMoveLookTarget(handle, &goal, walkFlags, 100, target), 1);
    // 100 along the straight route from x 96.
    EXPECT_NEAR(target[0], 196, 0.5);
    EXPECT_NEAR(target[1], 96, 0.5);
    // Far beyond the goal: the goal itself.
    ASSERT_EQ(lib->BotMoveLookTarget(handle, &goal, walkFlags, 5000, target), 1);
    EXPECT_EQ(target[0], 352);
}

} // namespace
} // namespace bltest

namespace bltest {
namespace {
// The platform of model 3 carried by entity 5: short traces down over it stop on the entity.
constexpr int platEntity = 5;
// Runs the ordinary trace first, because it fills the whole result, and then changes only the
// fields that tell of a hit. Only traces going down by at most 3 count, with a little slack for
// rounding, and only over x 128 to 192, the cell of the platform. Longer or sideways traces still
// see the plain cell map. The hit does not depend on the model, so the tests can change the
// entity's model number freely.
void PlatTraceBox(void *out, const float *start, const float *mins, const float *maxs, const float *end, int pass,
                  int mask) {
    CellTraceBox(out, start, mins, maxs, end, pass, mask);
    if (start[2] - end[2] > 0 && start[2] - end[2] <= 3.01f && start[0] >= 128 && start[0] <= 192) {
        auto *t = (botTraceResult_t *)out;
        t->startSolid = t->allSolid = 0;
        t->fraction = 0.5f;
        t->entityNum = platEntity;
    }
}

class PlatformTest : public BotMoveTest {
  protected:
    // Gives the entity under the bot another model number. The number is accepted here even when
    // it lies outside the model table, so the movement code has to check it when it looks up the
    // mover.
    void Platform(int modelIndex) {
        botEntityUpdate_t u = {};
        u.type = 4;
        u.solid = 3;
        u.modelIndex = modelIndex;
        ASSERT_EQ(lib->BotUpdateEntity(platEntity, &u), 0);
    }
};

// The bot stands on the same entity in all three parts and only its model number changes: a known
// plat, no mover at all, and numbers without a place in the table.
TEST_F(PlatformTest, StandingOnAPlatformTakesItsReachabilityAndModelsOutsideTheTableChangeNothing) {
    // The box is set before Start, so it is there when the map with its func_plat is loaded and
    // the elevator reachabilities are made. It covers the same x range as the trace above, and its
    // top at 190 is 1 below the bot's origin.
    CellWorld().models[3] = {128, 64, 174, 192, 128, 190};
    Start(RowMap({"#####", "#..##", "#..##", "#...#"}, "", R"(entities
{
"classname" "worldspawn"
}
{
"classname" "func_plat"
"model" "*3"
"height" "126"
}
)"));
    UseTrace(PlatTraceBox);
    // The first reachability of the platform's model is the one taken.
    int platReach = 0;
    // Index 0 stands for no reachability, so the search starts at 1 and 0 in platReach means not
    // found yet.
    for (int i = 1; i < aasWorld.reachabilitySize && !platReach; i++)
        if ((aasWorld.reachability[i].travelType & TT_TYPE_MASK) == TT_ELEVATOR)
            platReach = i;
    ASSERT_GT(platReach, 0);
    botGoalRecord_t goal = {};
    const auto top = CellCentre(3, 1, 3);
    V3_Set(goal.origin, top[0], top[1], top[2]);
    goal.area = Area(3, 1, 3);
    lib->BotStartFrame(500);

    Platform(3);
    Place({160, 96, 191});
    botMoveOutcome_t out = {};
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags | 0x800);
    EXPECT_TRUE(out.flags & MOVEOUT_ON_ELEVATOR) << out.flags;
    // The bot did not choose this by routing: standing on the plat is enough to make the plat's
    // reachability the current one.
    EXPECT_EQ(ms->lastReach, platReach);

    // Not a mover: an obstacle that blocks.
    Platform(0);
    // Reset so that the plat's reachability from the part before is not carried on as the current
    // one.
    ms->lastReach = 0;
    Place({160, 96, 191});
    lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags | 0x800);
    EXPECT_EQ(out.flags, MOVEOUT_ON_OBSTACLE);
    EXPECT_EQ(out.blocked, 1);
    EXPECT_EQ(out.blockingEntity, platEntity);

    // 256 is the first number past the table. Such a model must count neither as a mover nor as an
    // obstacle: the step goes on as if the bot stood on ordinary ground.
    for (const int outside : {256, 300, -1, -5}) {
        Platform(outside);
        ms->lastReach = 0;
        Place({160, 96, 191});
        lib->BotMoveTowardGoal(&out, handle, &goal, walkFlags | 0x800);
        EXPECT_FALSE(out.flags & (MOVEOUT_ON_ELEVATOR | MOVEOUT_ON_OBSTACLE)) << outside;
        // Being blocked by something else would be acceptable; only this entity must not be named
        // as the cause.
        EXPECT_EQ(out.blockingEntity == platEntity && out.blocked, false) << outside;
        EXPECT_NE(ms->lastReach, platReach) << outside;
    }
}
} // namespace
} // namespace bltest
