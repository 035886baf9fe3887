// World sectors: packed sizes, links, box queries, traces against entities and point contents.
#include "sv_fixture.h"

#include "vt_gameabi.h"

#include <climits>

using namespace svtest;

// Entity boxes carry the collision model's body bit; traces that should hit them ask for it.
constexpr int BODY_MASK = 1 | CONTENTS_TEMP_BODY;

namespace {
// Runs on the native module, so entities are reached by host pointer. Tests place boxes with Box,
// which links them at once, and then query the sectors, sweeps or point contents. Fields that
// linking turns into bounds need a new link after a change.
class WorldTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(Map(), "");
    }
    // A free entity of the native module's array (the module uses 0..63 for clients and 100).
    gameEntity_t *Box(int n, float x, float y, float z, float half = 16, int contents = 1) {
        gameEntity_t *e = SV_GameEntityByNum(n);
        // Starts from a blank entity, so the link counter and flags of earlier use are gone and
        // linkSerial is 1 after the first link.
        memset(e, 0, sizeof(*e));
        e->s.number = n;
        for (int i = 0; i < 3; i++) {
            e->srv.boxMins[i] = -half;
            e->srv.boxMaxs[i] = half;
        }
        e->srv.linkOrigin[0] = x;
        e->srv.linkOrigin[1] = y;
        e->srv.linkOrigin[2] = z;
        e->srv.contentFlags = contents;
        // The cleared value 0 would name entity 0 as the owner, and sweeps skip entities by owner.
        e->srv.ownerEntity = ENTITYNUM_NONE;
        // Comes last because linking computes the world bounds and the packed size from the fields
        // above.
        SV_LinkEntityIntoSectors(e);
        return e;
    }
};
} // namespace

TEST_F(WorldTest, PackedSolidSizes) {
    // The packed value is (maxZ + 32) << 16 | -minZ << 8 | half width, each part held between 1
    // and 255. In the first case 10 + 32 gives 42, a depth of 0 becomes 1, and 300 becomes 255. In
    // the third, 332 and 300 both become 255 and the width 0.5 becomes 1.
    struct sizeCase_t {
        float maxX, minZ, maxZ;
        int contents;
        int expected;
    } cases[] = {
        {300, 0, 10, 1, (42 << 16) | (1 << 8) | 255},
        {15, -24, 32, 0x2000000, (64 << 16) | (24 << 8) | 15},
        {0.5f, -300, 300, 1, (255 << 16) | (255 << 8) | 1},
        {15, -24, 32, 0x20, 0}, // neither solid nor body
    };
    for (const sizeCase_t &c : cases) {
        gameEntity_t *e = SV_GameEntityByNum(110);
        memset(e, 0, sizeof(*e));
        e->s.number = 110;
        e->srv.boxMins[0] = e->srv.boxMins[1] = -c.maxX;
        e->srv.boxMaxs[0] = e->srv.boxMaxs[1] = c.maxX;
        e->srv.boxMins[2] = c.minZ;
        e->srv.boxMaxs[2] = c.maxZ;
        e->srv.contentFlags = c.contents;
        SV_LinkEntityIntoSectors(e);
        EXPECT_EQ(e->s.solid, c.expected) << c.maxX << " " << c.minZ;
        SV_UnlinkEntity(e);
    }
}

TEST_F(WorldTest, LinkComputesWorldBoundsAndUnlinkRemovesFromTheSector) {
    // World bounds are the origin plus the box, grown by one unit on each side: 100 - 16 - 1 = 83
    // on x and 50 + 16 + 1 = 67 on z.
    gameEntity_t *e = Box(110, 100, -100, 50);
    EXPECT_EQ(e->srv.isLinked, 1);
    EXPECT_EQ(e->srv.linkSerial, 1);
    EXPECT_FLOAT_EQ(e->srv.worldMins[0], 83);
    EXPECT_FLOAT_EQ(e->srv.worldMaxs[2], 67);
    serverEntity_t *sv = SV_SvEntityForGentity(e);
    ASSERT_NE(sv->worldSector, nullptr);
    EXPECT_GE(sv->numClusters, 1);
    SV_LinkEntityIntoSectors(e); // relinking does not list it twice
    int list[16];
    float3_t mins = {90, -110, 40}, maxs = {110, -90, 60};
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, list, 16), 1);
    SV_UnlinkEntity(e);
    EXPECT_EQ(e->srv.isLinked, 0);
    EXPECT_EQ(sv->worldSector, nullptr);
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, list, 16), 0);
}

TEST_F(WorldTest, RotatedBrushModelsLinkWithACubeAroundTheOrigin) {
    gameEntity_t *e = SV_GameEntityByNum(111);
    memset(e, 0, sizeof(*e));
    e->s.number = 111;
    // Brush models get the fixed solid value 0xFFFFFF in place of a packed size. Their box is
    // filled in from the model here, because linking reads boxMins and boxMaxs.
    e->srv.isBrushModel = 1;
    e->s.modelindex = 1;
    CM_ModelExtent(CM_InlineModel(1), e->srv.boxMins, e->srv.boxMaxs);
    SV_LinkEntityIntoSectors(e);
    EXPECT_EQ(e->s.solid, 0xFFFFFF);
    EXPECT_FLOAT_EQ(e->srv.worldMins[0], e->srv.boxMins[0] - 1);
    EXPECT_FLOAT_EQ(e->srv.worldMaxs[1], e->srv.boxMaxs[1] + 1);
    // Once turned, the model no longer fits its own box. The bounds become a cube whose half side
    // is the distance to the farthest corner, plus one, which holds the model at any angle; the
    // origin is 0, so the cube is centred there.
    e->srv.linkAngles[1] = 45;
    SV_LinkEntityIntoSectors(e);
    float r = Bounds_EnclosingRadius(e->srv.boxMins, e->srv.boxMaxs);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(e->srv.worldMins[i], -r - 1);
        EXPECT_FLOAT_EQ(e->srv.worldMaxs[i], r + 1);
    }
}

TEST_F(WorldTest, BoxQueryStopsAtItsCapacity) {
    // Five boxes at x -600 to -440, 40 apart and 32 wide, all inside the queried area.
    for (int i = 0; i < 5; i++)
        Box(110 + i, -600 + i * 40, 300, 40);
    // With room for 3 of the 5, the query must fill the list, print its warning and return 3
    // without writing further.
    int list[3];
    float3_t mins = {-700, 200, 0}, maxs = {-300, 400, 100};
    StartCapture();
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, list, 3), 3);
    EXPECT_NE(StopCapture().find("SV_AreaEntities: MAXCOUNT"), std::string::npos);
    int all[8];
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, all, 8), 5);
}

TEST_F(WorldTest, SweepsHitEntitiesAndTheWorld) {
    // The near face is at 300 - 16 = 284. The tolerance allows for a trace that stops just short
    // of the surface.
    Box(110, 300, 0, 40);
    float3_t start = {0, 0, 40}, end = {600, 0, 40};
    traceResult_t tr;
    SV_SweepTrace(&tr, start, nullptr, nullptr, end, ENTITYNUM_NONE, BODY_MASK, 0);
    EXPECT_EQ(tr.hitEntity, 110);
    EXPECT_NEAR(tr.endPoint[0], 284, 0.2);
    // Passing the entity itself ignores it; the walls of the map are then hit.
    float3_t far = {1200, 0, 40};
    SV_SweepTrace(&tr, start, nullptr, nullptr, far, 110, BODY_MASK, 0);
    EXPECT_EQ(tr.hitEntity, ENTITYNUM_WORLD);
    // A mask that misses the entity's contents passes through it.
    SV_SweepTrace(&tr, start, nullptr, nullptr, end, ENTITYNUM_NONE, 0x20, 0);
    EXPECT_EQ(tr.hitEntity, ENTITYNUM_NONE);
    EXPECT_FLOAT_EQ(tr.fraction, 1.0f);
}

TEST_F(WorldTest, OwnedEntitiesAndSiblingsAreSkippedForTheirOwner) {
    // The three boxes stand in a row on the sweep's path, so the number hit tells which ones were
    // skipped.
    gameEntity_t *owner = Box(110, -400, 400, 40);
    gameEntity_t *child = Box(111, -300, 400, 40);
    gameEntity_t *sibling = Box(112, -200, 400, 40);
    child->srv.ownerEntity = 110;
    sibling->srv.ownerEntity = 120;
    float3_t start = {-500, 400, 40}, end = {-100, 400, 40};
    traceResult_t tr;
    SV_SweepTrace(&tr, start, nullptr, nullptr, end, 110, BODY_MASK, 0);
    EXPECT_EQ(tr.hitEntity, 112); // owner and its child skipped
    // No new link is needed, as owners are compared during the sweep. The pass entity's owner 120
    // now equals the sibling's, so all three are skipped.
    owner->srv.ownerEntity = 120;
    SV_SweepTrace(&tr, start, nullptr, nullptr, end, 110, BODY_MASK, 0);
    EXPECT_EQ(tr.hitEntity, ENTITYNUM_NONE); // the sibling shares the owner now
}

TEST_F(WorldTest, ASweepStartingInAWallReturnsAtOnce) {
    // The box spans x 996 to 1028 and so contains the start as well, which would make it a
    // possible hit if entities were tested.
    Box(110, 1012, 0, 40);
    float3_t start = {1005, 0, 40}, end = {1015, 0, 40}; // wholly inside the east wall
    traceResult_t tr;
    SV_SweepTrace(&tr, start, nullptr, nullptr, end, ENTITYNUM_NONE, BODY_MASK, 0);
    EXPECT_FLOAT_EQ(tr.fraction, 0.0f);
    EXPECT_EQ(tr.hitEntity, ENTITYNUM_WORLD);
    EXPECT_TRUE(tr.allInSolid); // the entity inside the wall is never looked at
}

TEST_F(WorldTest, PassEntitiesNamingNoSlotMeanNone) {
    Box(110, 300, 0, 40);
    Box(111, 300, 300, 40, 16, 0x20);
    float3_t start = {0, 0, 40}, end = {600, 0, 40}, inside = {300, 300, 40};
    traceResult_t tr;
    // -1 and 1024 lie just outside the slot range; the others are far out, up to the limits of
    // int, where indexing an array with them would go wrong.
    for (int none : {-1, -2, 1024, 5000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(none);
        // An ASSERT, because after a drop tr would hold nothing worth checking.
        ASSERT_EQ(DropOf([&] { SV_SweepTrace(&tr, start, nullptr, nullptr, end, none, BODY_MASK, 0); }), "");
        // As with no pass entity: the box 16 either side of x 300 stops the point at 284.
        EXPECT_EQ(tr.hitEntity, 110);
        EXPECT_NEAR(tr.endPoint[0], 284, 0.2);
        // The fraction field just carries the contents out of the lambda; any non-zero contents
        // stay non-zero as a float.
        EXPECT_EQ(DropOf([&] { tr.fraction = (float)SV_ContentsAtPoint(inside, none); }), "");
        EXPECT_NE(tr.fraction, 0.0f) << "the entity's contents count";
    }
}

TEST_F(WorldTest, BadTraceEntityNumbersAreDropErrors) {
    // Here the number names the entity to trace against, so -1 is an error, while as a pass entity
    // it means none.
    float3_t p = {0, 0, 40}, q = {10, 0, 40};
    traceResult_t tr;
    for (int bad : {-1, 1023, 128})
        EXPECT_NE(DropOf([&] { SV_TraceAgainstEntity(&tr, p, nullptr, nullptr, q, bad, 1, 0); }), "") << bad;
}

TEST_F(WorldTest, TraceAgainstOneEntity) {
    Box(110, 300, 0, 40);
    float3_t start = {0, 0, 40}, end = {600, 0, 40};
    traceResult_t tr;
    SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 110, BODY_MASK, 0);
    EXPECT_EQ(tr.hitEntity, 110);
    EXPECT_LT(tr.fraction, 1.0f);
    SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 110, 0x20, 0);
    EXPECT_FLOAT_EQ(tr.fraction, 1.0f);
    // On a miss hitEntity is 0, not ENTITYNUM_NONE as after a full sweep. Since 0 is also an
    // entity number, the fraction has to be checked first.
    EXPECT_EQ(tr.hitEntity, 0);
}

TEST_F(WorldTest, ContentsAtAPointIncludeEntitiesExceptTheSkippedOne) {
    Box(110, 300, 0, 40, 16, 0x20);
    float3_t inside = {300, 0, 40}, outside = {300, 200, 40};
    // The box model reports the collision model's own body bit.
    EXPECT_NE(SV_ContentsAtPoint(inside, -1), 0);
    // The second argument names the entity to leave out. With 110 skipped, nothing but empty space
    // is left at this point.
    EXPECT_EQ(SV_ContentsAtPoint(inside, 110), 0);
    EXPECT_EQ(SV_ContentsAtPoint(outside, -1), 0);
    float3_t inWall = {1010, 0, 40};
    EXPECT_EQ(SV_ContentsAtPoint(inWall, -1) & 1, 1);
}

TEST_F(WorldTest, EntityLookupsRefuseBadNumbers) {
    static gameEntity_t e; // the lookup reads only the number
    // Together with 1023 below, these values fix the accepted range at 0 to 1023.
    for (int bad : {-1, 1024, 1 << 30}) {
        e.s.number = bad;
        EXPECT_EQ(DropOf([&] { SV_SvEntityForGentity(&e); }), "SV_SvEntityForGentity: bad gEnt") << bad;
    }
    e.s.number = 1023;
    EXPECT_EQ(DropOf([&] { SV_SvEntityForGentity(&e); }), "");
    EXPECT_EQ(DropOf([&] { SV_SvEntityForGentity(nullptr); }), "SV_SvEntityForGentity: bad gEnt");
}

TEST_F(WorldTest, EntitiesBeyondARelocatedShorterArrayAreNotLookedAt) {
    Box(110, 0, 300, 40);
    float3_t mins = {-20, 280, 20}, maxs = {20, 320, 60};
    int list[4];
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, list, 4), 1);
    // Shortens the array while 110 is still linked in its sector. Both the box query and the sweep
    // must compare the number with numEntities before they use the entity.
    serverLevel.numEntities = 100;
    EXPECT_EQ(SV_EntitiesInBox(mins, maxs, list, 4), 0);
    float3_t start = {0, 200, 40}, end = {0, 400, 40};
    traceResult_t tr;
    SV_SweepTrace(&tr, start, nullptr, nullptr, end, ENTITYNUM_NONE, BODY_MASK, 0);
    EXPECT_EQ(tr.hitEntity, ENTITYNUM_NONE);
}

TEST_F(WorldTest, SectorListCountsEveryNode) {
    Box(110, 0, 0, 40);
    // The list covers 64 sector entries, 0 to 63, though 31 are in use: a full binary tree of five
    // levels, 1 + 2 + 4 + 8 + 16. Entry 63 therefore shows no entities.
    StartCapture();
    SV_SectorList_f();
    std::string out = StopCapture();
    EXPECT_NE(out.find("sector 0: "), std::string::npos);
    EXPECT_NE(out.find("sector 63: 0 entities"), std::string::npos);
    EXPECT_EQ(sv_numWorldSectors, 31);
}

TEST_F(WorldTest, PotentialVisibilityWithoutVisData) {
    // Without visibility data there is nothing to rule a pair of points out, so they count as
    // visible to each other.
    float3_t a = {0, 0, 40}, b = {500, 500, 40};
    EXPECT_TRUE(SV_PointsPotentiallyVisible(a, b));
}

TEST_F(ServerTest, VisibilityRowsAndAreasDecidePotentialVisibility) {
    ASSERT_EQ(Map("svvis"), "");
    // One point in each of clusters 0, 1 and 2. The first pair is refused by the visibility row
    // alone, while the pair in different areas also depends on whether the collision model reports
    // them as linked.
    float3_t c0 = {100, 0, 8}, c1 = {-100, 100, 8}, c2 = {-100, -100, 8};
    // Same area, but cluster 2 is not in cluster 0's row.
    EXPECT_FALSE(SV_PointsPotentiallyVisible(c0, c2));
    EXPECT_TRUE(SV_PointsPotentiallyVisible(c2, c2));
    // Visible clusters in areas without a portal between them.
    EXPECT_EQ(SV_PointsPotentiallyVisible(c0, c1), CM_AreasLinked(0, 1) != 0);
    // Makes the same queries through the system calls. The module is native, so the points go in
    // as host addresses.
    auto inView = [](int call, const float *p, const float *q) {
        int64_t args[16] = {call, (int64_t)(intptr_t)p, (int64_t)(intptr_t)q};
        return SV_GameTrapDispatch(args);
    };
    EXPECT_EQ(inView(27, c0, c1), 1); // areas play no part
    EXPECT_EQ(inView(27, c0, c2), 0);
    EXPECT_EQ(inView(26, c0, c2), 0);
}
