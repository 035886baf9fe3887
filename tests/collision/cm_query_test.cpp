// Leaf walks, contents, visibility rows and area portals on the reference map.
#include "cm_fixture.h"

#include <functional>

using cmQuery = cmFixture_t;

TEST_F(cmQuery, UnloadedMapGivesNeutralAnswers) {
    float3_t p = {1, 2, 3}, zero = {0, 0, 0};
    EXPECT_EQ(CM_LeafAtPoint(p), 0);
    EXPECT_EQ(CM_ContentsAtPoint(p, 0), 0);
    EXPECT_EQ(CM_ContentsInModel(p, 7, zero, zero), 0);
    int list[4], last = -1;
    EXPECT_EQ(CM_LeavesInBox(p, p, list, 4, &last), 0);
    EXPECT_EQ(last, 0);
    // the temporary box answers an untouched trace at the origin
    traceResult_t tr;
    CM_BoxModel(p, p, 0);
    CM_TraceBox(&tr, p, zero, nullptr, nullptr, CM_BOX_HANDLE, -1, 0);
    EXPECT_EQ(tr.fraction, 1);
    EXPECT_EQ(tr.endPoint[0], 0);
}

TEST_F(cmQuery, PointLeafs) {
    Load(CMT_ReferenceMap());
    struct {
        float3_t p;
        int leaf;
    } rows[] = {
        {{0, 0, 0}, 0},       // on the node plane: front
        {{300, -80, 5}, 0},   //
        {{-150, 0, 0}, 1},    // in front of the sloped node
        {{-400, 0, 0}, 2},    // behind it
        {{-100, -50, 0}, 2},  // 0.6x + 0.8y = -100 exactly lies in front
    };
    rows[4].leaf = 1;
    int before = statPointLookups;
    for (auto &r : rows)
        EXPECT_EQ(CM_LeafAtPoint(r.p), r.leaf) << r.p[0] << " " << r.p[1];
    EXPECT_EQ(statPointLookups - before, 5);
}

TEST_F(cmQuery, LeavesInBox) {
    Load(CMT_ReferenceMap());
    float3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    int list[8], last = -1;
    ASSERT_EQ(CM_LeavesInBox(mins, maxs, list, 8, &last), 2);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(last, 1);

    float3_t wideMins = {-600, -600, -10}, wideMaxs = {600, 600, 10};
    EXPECT_EQ(CM_LeavesInBox(wideMins, wideMaxs, list, 8, &last), 3);
    EXPECT_EQ(last, 2);
    // a full list is no error: the count stops, the last leaf with a cluster is still reported
    last = -1;
    EXPECT_EQ(CM_LeavesInBox(wideMins, wideMaxs, list, 0, &last), 0);
    EXPECT_EQ(last, 2);

    clipBrush_t *brushes[8];
    float3_t floorMins = {-50, -50, -5}, floorMaxs = {50, 50, 5};
    // the floor is in every leaf and counted once; the wedge's box starts at x = -200
    ASSERT_EQ(CM_BrushesInBox(floorMins, floorMaxs, brushes, 8), 1);
    EXPECT_EQ(brushes[0], &cm.brushes[BR_FLOOR]);
    EXPECT_EQ(CM_BrushesInBox(wideMins, wideMaxs, brushes, 2), 2);
}

TEST_F(cmQuery, Contents) {
    Load(CMT_ReferenceMap());
    float3_t zero = {0, 0, 0}, yaw90 = {0, 90, 0}, doorAt = {0, 200, 0};
    struct {
        float3_t p;
        int contents;
    } world[] = {
        {{-400, 0, 32}, CONTENTS_WATER},
        {{-400, 0, -8}, CONTENTS_SOLID},
        {{-400, 0, 0}, CONTENTS_SOLID | CONTENTS_WATER}, // on the floor's face and the water's
        {{100, 0, 0}, CONTENTS_SOLID},                  // a face counts as inside
        {{100, 0, 0.01f}, 0},
        {{-190, 0, 5}, CONTENTS_SOLID},
        {{-110, 0, 50}, 0}, // above the slope, inside the wedge's box
    };
    for (auto &r : world)
        EXPECT_EQ(CM_ContentsAtPoint(r.p, 0), r.contents) << r.p[0] << " " << r.p[2];
    float3_t inDoor = {0, 0, 64}, pastDoor = {9, 0, 64};
    EXPECT_EQ(CM_ContentsAtPoint(inDoor, 1), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsAtPoint(pastDoor, 1), 0);
    // the door turned by yaw 90 at (0, 200, 0) spans x -64..64, y 192..208
    float3_t a = {50, 200, 64}, b = {0, 215, 64}, c = {0, 207, 64};
    EXPECT_EQ(CM_ContentsInModel(a, 1, doorAt, yaw90), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsInModel(b, 1, doorAt, yaw90), 0);
    EXPECT_EQ(CM_ContentsInModel(c, 1, doorAt, yaw90), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsInModel(inDoor, 1, zero, zero), CONTENTS_SOLID);
}

TEST_F(cmQuery, ClusterVisibility) {
    Load(CMT_ReferenceMap());
    EXPECT_EQ(CM_ClusterVis(0)[0], 0x03);
    EXPECT_EQ(CM_ClusterVis(1)[0], 0x07);
    EXPECT_EQ(CM_ClusterVis(2)[0], 0x06);
    EXPECT_EQ(CM_ClusterVis(-1), CM_ClusterVis(0));
    EXPECT_EQ(CM_ClusterVis(3), CM_ClusterVis(0));
    EXPECT_EQ(CM_ClusterCount(), 3);
}

TEST_F(cmQuery, AreaPortals) {
    Load(CMT_ReferenceMap());
    EXPECT_EQ(CM_AreasLinked(0, 0), 1);
    EXPECT_EQ(CM_AreasLinked(0, 1), 0);
    EXPECT_EQ(CM_AreasLinked(-1, 0), 0);
    CM_AdjustAreaPortalState(0, 1, 1);
    CM_AdjustAreaPortalState(0, 1, 1); // a second portal between the same areas
    CM_AdjustAreaPortalState(1, 2, 1);
    EXPECT_EQ(CM_AreasLinked(0, 2), 1);
    CM_AdjustAreaPortalState(0, 1, 0);
    EXPECT_EQ(CM_AreasLinked(0, 1), 1) << "one portal is still open";
    CM_AdjustAreaPortalState(0, 1, 0);
    EXPECT_EQ(CM_AreasLinked(0, 1), 0);
    EXPECT_EQ(CM_AreasLinked(1, 2), 1);

    uint8_t mask[CM_AREA_MASK_BYTES] = {};
    EXPECT_EQ(CM_WriteAreaMask(mask, 1), 1);
    EXPECT_EQ(mask[0], 0x06);
    // area -1 does nothing, not even a renumbering
    int stamp = cm.floodStamp;
    CM_AdjustAreaPortalState(-1, 1, 1);
    EXPECT_EQ(cm.floodStamp, stamp);

    struct {
        std::function<void()> call;
        const char *message;
    } errors[] = {
        {[] { CM_AdjustAreaPortalState(0, 2, 0); }, "CM_AdjustAreaPortalState: negative reference count"},
        {[] { CM_AdjustAreaPortalState(0, 3, 1); }, "CM_ChangeAreaPortalState: bad area number"},
        {[] { CM_AreasLinked(3, 0); }, "area >= cm.numAreas"},
        {[] {
             uint8_t m[CM_AREA_MASK_BYTES];
             CM_WriteAreaMask(m, 3);
         },
         "CM_WriteAreaMask: bad area number 3"},
    };
    for (auto &e : errors) {
        Load(CMT_ReferenceMap()); // a drop error takes the map down
        ExpectDrop(e.call, e.message);
    }
    Load(CMT_ReferenceMap());

    SetCvar("cm_noAreas", "1");
    EXPECT_EQ(CM_AreasLinked(-1, -5), 1);
    memset(mask, 0, sizeof(mask));
    EXPECT_EQ(CM_WriteAreaMask(mask, 0), 1);
    EXPECT_EQ(mask[0], 0xff);
}

TEST_F(cmQuery, NineAreasGiveATwoByteMask) {
    bspwMap_t map = CMT_ReferenceMap();
    map.leafs[2].area = 8;
    Load(map);
    uint8_t mask[CM_AREA_MASK_BYTES] = {};
    EXPECT_EQ(CM_WriteAreaMask(mask, -1), 2);
    EXPECT_EQ(mask[0], 0xff);
    EXPECT_EQ(mask[1], 0xff);
    EXPECT_EQ(mask[2], 0x00);
    memset(mask, 0, sizeof(mask));
    CM_AdjustAreaPortalState(0, 8, 1);
    EXPECT_EQ(CM_WriteAreaMask(mask, 8), 2);
    EXPECT_EQ(mask[0], 0x01);
    EXPECT_EQ(mask[1], 0x01);
}
