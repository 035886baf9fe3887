// Bot library glue: cvars, the service table, slots, reliable commands, snapshot entities, debug polygons.
#include "svc_fixture.h"

#include "botlib/botlib_public.h"

#include <vector>

using namespace svctest;

namespace {

// These tests drive the functions the server offers to the bot library, some through the import
// table and others by direct call. The class adds nothing to ServicesTest; it only groups the
// tests under one fixture. They work on global state, namely the svs slots, sv_botsEnabled, the
// cvars and the debug polygon store. A test that changes the size of the store therefore sets it
// back to 2 before it ends, since another test asserts that count.
class BotTest : public ServicesTest {};

TEST_F(BotTest, CvarsAreRegisteredWithTheirDefaultsAndFlags) {
    struct {
        const char *name, *value;
        bool cheat;
    } cases[] = {{"bot_enable", "1", false},        {"bot_developer", "0", true}, {"bot_maxdebugpolys", "2", false},
                 {"bot_thinktime", "100", false},   {"bot_pause", "0", true},     {"bot_rocketjump", "1", false},
                 {"bot_interbreedbots", "10", true}, {"bot_interbreedwrite", "", true}};
    for (const auto &c : cases) {
        cvarEntry_t *v = Cvar_Find(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        // The reset value is preferred because the current string may have been changed since
        // registration; string is only the fallback.
        EXPECT_STREQ(v->resetString ? v->resetString : v->string, c.value) << c.name;
        EXPECT_EQ((v->flags & CVAR_CHEAT_PROTECTED) != 0, c.cheat) << c.name;
    }
}

TEST_F(BotTest, EveryServiceSlotIsFilledAndTheLibraryAnswers) {
    ASSERT_NE(sv_botExports, nullptr);
    const botLibImportTable_t *t = SV_BotImportTable();
    // The table is read as a plain array of pointers, so the bound 23 must follow its entries: an
    // added one would go unchecked, and a removed one would make the loop read past the end.
    const void *const *slots = reinterpret_cast<const void *const *>(t);
    for (int i = 0; i < 23; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(t->ZoneAvailable(), 1 << 30);
    void *block = t->ZoneAlloc(100);
    ASSERT_NE(block, nullptr);
    t->ZoneFree(block);
    EXPECT_GE(t->ClockMsec(), 0);
    // Bots disabled: set-up does not reach the library; teardown always does.
    sv_botsEnabled = 0;
    EXPECT_EQ(SV_BotLibSetup(), 0);
}

TEST_F(BotTest, ReportPrintsByTypeAndExitDrops) {
    const botLibImportTable_t *t = SV_BotImportTable();
    struct {
        int type;
        const char *printed;
    } cases[] = {{BLPRINT_MESSAGE, "plain 7\n"},         {BLPRINT_WARNING, "^3Warning: plain 7\n"},
                 {BLPRINT_ERROR, "^1Error: plain 7\n"},   {BLPRINT_FATAL, "^1Fatal: plain 7\n"},
                 {0, "unknown print type\n"},             {9, "unknown print type\n"}};
    for (const auto &c : cases) {
        StartCapture();
        t->Report(c.type, "plain %i\n", 7);
        const std::string out = StopCapture();
        EXPECT_EQ(out, c.printed) << c.type;
    }
    // The old error state is cleared so that the text read in the catch block comes from this
    // drop. If Report returned instead of throwing, dropped would stay empty and the search would
    // fail.
    Com_ResetErrorState();
    std::string dropped;
    try {
        t->Report(BLPRINT_EXIT, "leaving %s", "now");
    } catch (const comAbort_t &) {
        dropped = Com_LastErrorText();
    }
    EXPECT_NE(dropped.find("^1Exit: leaving now"), std::string::npos) << dropped;
}

TEST_F(BotTest, DefaultStoreHoldsOnePolygonAtATime) {
    // Index 0 is never handed out, because a return of 0 means that no record was available. A
    // count of 2 therefore leaves one usable record, number 1.
    ASSERT_EQ(SV_BotDebugPolygonCount(), 2);
    const float pts[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BotImport_DebugPolygonNew(5, 2, pts), 1);
    EXPECT_EQ(BotImport_DebugPolygonNew(5, 2, pts), 0);
    // Lines take their records from the same store as polygons, so the polygon in record 1 leaves
    // no room for a line until it is removed.
    EXPECT_EQ(BotImport_DebugLineNew(), 0);
    BotImport_DebugPolygonRemove(1);
    EXPECT_EQ(BotImport_DebugLineNew(), 1);
    // Valid indexes are 0 and 1 here, so these are just below, just above and far above the range.
    // Nothing is asserted; the calls only have to return.
    BotImport_DebugPolygonRemove(-1);
    BotImport_DebugPolygonRemove(2);
    BotImport_DebugPolygonRemove(1 << 30);
}

TEST_F(BotTest, PolygonPointCountsAreKeptInsideTheRecord) {
    Cvar_Assign("bot_maxdebugpolys", "8");
    // The count is read again after this call, so the order is assign the cvar, then initialise.
    SV_BotInitBotLib();
    ASSERT_EQ(SV_BotDebugPolygonCount(), 8);
    // 900 floats back all 300 points, so the source array is long enough for the full count that
    // is passed in.
    std::vector<float> many(3 * 300, 1.5f);
    const int a = BotImport_DebugPolygonNew(3, 300, many.data());
    ASSERT_GT(a, 0);
    EXPECT_EQ(SV_BotDebugPolygon(a)->numPoints, BOT_DEBUG_POLY_POINTS);
    const int b = BotImport_DebugPolygonNew(3, -5, many.data());
    ASSERT_GT(b, 0);
    EXPECT_EQ(SV_BotDebugPolygon(b)->numPoints, 0);
    Cvar_Assign("bot_maxdebugpolys", "1");
    SV_BotInitBotLib();
    EXPECT_EQ(BotImport_DebugPolygonNew(3, 1, many.data()), 0); // a count below 2 makes none
    Cvar_Assign("bot_maxdebugpolys", "2");
    SV_BotInitBotLib();
}

// The callback has no context argument, so its results go to globals. Record pushes to both
// vectors on each call, which keeps entry i of one matched to entry i of the other.
std::vector<std::vector<float>> drawn;
std::vector<int> drawnColours;
void Record(int colour, int count, float *points) {
    drawnColours.push_back(colour);
    drawn.emplace_back(points, points + 3 * count);
}

TEST_F(BotTest, LinesBecomeFourCornerPolygonsAndAllAreDrawn) {
    const float start[3] = {0, 0, 0}, end[3] = {10, 0, 0}, up[3] = {0, 0, 10};
    BotImport_DebugLineDraw(0, start, end, 4); // record 0 is only reachable this way
    // Drawing into record 0 does not use up a record, so the first line handed out is still 1.
    const int line = BotImport_DebugLineNew();
    ASSERT_EQ(line, 1);
    BotImport_DebugLineDraw(line, start, up, 2);
    BotImport_DebugLineDraw(99, start, up, 2); // out of range: nothing
    drawn.clear();
    drawnColours.clear();
    Cvar_Assign("bot_debug", "1");
    sv_botsEnabled = 1;
    SV_ForEachBotDebugPolygon(Record); // no slot 0 entity: the probe is skipped, the drawing is not
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawnColours, (std::vector<int>{4, 2}));
    // Along x: the side is (0, -1, 0), so the corners are 2 units either side.
    EXPECT_EQ(drawn[0], (std::vector<float>{0, -2, 0, 0, 2, 0, 10, 2, 0, 10, -2, 0}));
    // Straight up: the side is x.
    EXPECT_EQ(drawn[1], (std::vector<float>{2, 0, 0, -2, 0, 0, -2, 0, 10, 2, 0, 10}));
}

TEST_F(BotTest, SlotsForBots) {
    MakeSlots();
    const int n = SV_MaxClients();
    ASSERT_GT(n, 1);
    FakeClient(0, "\\name\\human");
    svs.time = 4242;
    const int slot = SV_BotTakeClientSlot();
    ASSERT_EQ(slot, 1);
    clientSlot_t *cl = &svs.clients[slot];
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_EQ(cl->netchan.remoteAddress.type, ADDR_BOT);
    EXPECT_EQ(cl->lastPacketTime, 4242);
    EXPECT_EQ(cl->rate, 0);
    EXPECT_STREQ(cl->countryName, "BOT");
    // This is an integer division: an sv_fps of 20 would give 50 milliseconds.
    EXPECT_EQ(cl->snapshotMsec, 1000 / sv_fps->integer);
    for (int i = 2; i < n; i++)
        EXPECT_EQ(SV_BotTakeClientSlot(), i);
    EXPECT_EQ(SV_BotTakeClientSlot(), -1);
    SV_BotFreeClient(slot);
    EXPECT_EQ(cl->state, CS_FREE);
    EXPECT_EQ(SV_BotTakeClientSlot(), slot);
    Com_ResetErrorState();
    // The values lie just below the range, just past it and far past it. text is fresh in each
    // round, so a call that does not drop leaves it empty and fails the search.
    for (int bad : {-1, n, 1 << 30}) {
        std::string text;
        try {
            SV_BotFreeClient(bad);
        } catch (const comAbort_t &) {
            text = Com_LastErrorText();
        }
        EXPECT_NE(text.find("SV_BotFreeClient: bad clientNum: " + std::to_string(bad)), std::string::npos) << bad;
    }
}

TEST_F(BotTest, ReliableCommandsReachTheBotInOrder) {
    MakeSlots();
    clientSlot_t *cl = FakeClient(3, "\\name\\bot");
    char buffer[64];
    svs.time = 10;
    EXPECT_EQ(SV_BotNextReliableCommand(3, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(cl->lastPacketTime, 10); // refreshed even for an empty ring
    for (const char *text : {"print \"a\"", "", "cs 5 \"x\""}) {
        // The sequence is raised before the store, so the first command lands at index 1 and not
        // 0. The mask works as a wrap only while MAX_RELIABLE_COMMANDS is a power of two.
        cl->reliableSequence++;
        V_strncpyz(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text,
                   MAX_STRING_CHARS);
    }
    EXPECT_EQ(SV_BotNextReliableCommand(3, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "print \"a\"");
    // An empty command is consumed but returns 0, so a 0 does not prove that the ring is empty:
    // the next call still delivers the third command.
    EXPECT_EQ(SV_BotNextReliableCommand(3, buffer, sizeof(buffer)), 0); // the empty one
    // Four bytes hold three characters and the terminator. The rest of the command is lost, not
    // kept for the next call, which returns 0.
    EXPECT_EQ(SV_BotNextReliableCommand(3, buffer, 4), 1);
    EXPECT_STREQ(buffer, "cs ");
    EXPECT_EQ(SV_BotNextReliableCommand(3, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(SV_BotNextReliableCommand(-1, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(SV_BotNextReliableCommand(SV_MaxClients(), buffer, sizeof(buffer)), 0);
}

TEST_F(BotTest, SnapshotEntitiesOfTheCurrentFrame) {
    MakeSlots();
    clientSlot_t *cl = FakeClient(2, "\\name\\bot");
    cl->netchan.outgoingSequence = 37;
    entityState states[2]{};
    states[0].number = 17;
    states[1].number = 99;
    // The frame is chosen by masking outgoingSequence, so the test must fill the same one that the
    // function will look up.
    clientFrame_t *f = &cl->frames[37 & (PACKET_BACKUP - 1)];
    f->numEntities = 2;
    f->entities[0] = &states[0];
    f->entities[1] = &states[1];
    EXPECT_EQ(SV_BotSnapshotEntityNum(2, 0), 17);
    EXPECT_EQ(SV_BotSnapshotEntityNum(2, 1), 99);
    EXPECT_EQ(SV_BotSnapshotEntityNum(2, 2), -1);
    EXPECT_EQ(SV_BotSnapshotEntityNum(2, -1), -1);
    EXPECT_EQ(SV_BotSnapshotEntityNum(-3, 0), -1);
    // The frame points at the local states array. Clearing the count keeps later readers from
    // following those pointers after the test returns.
    f->numEntities = 0;
}

} // namespace
