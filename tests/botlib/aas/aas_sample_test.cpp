// Point to area, traces through the area tree, and entity links, on the generated room.
#include "aas_fixture.h"

#include <algorithm>
#include <set>

namespace bltest {
namespace {

// Compares the library's area queries and box traces with the known cells of a generated map. The
// fixture installs that map without loading it, so a test can first query with no map, change
// library variables or swap the import table, and then call Load. Tests take points from
// CellCentre and expect the numbers that Area gives, reading the global aasWorld for planes, faces
// and links. Area queries and entity links draw from one fixed heap of links, so several tests
// check that the free count returns to its earlier value.
class AasSampleTest : public AasTest {
  protected:
    void SetUp() override {
        AasTest::SetUp();
        Generate();
        Install(gen.aas);
    }
};

TEST_F(AasSampleTest, QueriesBeforeAnyMapAnswerNothing) {
    ASSERT_EQ(lib->BotLib_Init(), 0);
    float p[3] = {0, 0, 0};
    EXPECT_EQ(lib->AAS_PointAreaNum(p), 0);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("AAS_PointAreaNum: aas not loaded\n"), std::string::npos);
    // Filled with 7 so that the 0 expected in the first entry must have been written by the
    // refused query.
    int areas[4] = {7, 7, 7, 7};
    EXPECT_EQ(lib->AAS_TraceAreas(p, p, areas, nullptr, 4), 0);
    EXPECT_EQ(areas[0], 0);
    const aasTraceResult_t t = AAS_TraceBoundingBox(p, p, PT_NORMAL, -1);
    // Without a world the fraction is 0 but startSolid stays 0, unlike a trace that begins in
    // solid, which sets it to 1.
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.startSolid, 0);
}

TEST_F(AasSampleTest, LineThroughAreasListsThemInOrderWithEntryPoints) {
    ASSERT_EQ(Load(), 0);
    auto a = CellCentre(1, 1, 1), b = CellCentre(3, 1, 1);
    int areas[8];
    float points[8][3];
    // The cells are 64 units wide and the centres lie at x = -64 and 64, so the line crosses
    // boundaries at -32 and 32. Those are the second and third entry points; the first is the
    // start itself.
    ASSERT_EQ(lib->AAS_TraceAreas(a.data(), b.data(), areas, points, 8), 3);
    EXPECT_EQ(areas[0], Area(1, 1, 1));
    EXPECT_EQ(areas[1], Area(2, 1, 1));
    EXPECT_EQ(areas[2], Area(3, 1, 1));
    EXPECT_FLOAT_EQ(points[0][0], a[0]);
    EXPECT_FLOAT_EQ(points[1][0], -32);
    EXPECT_FLOAT_EQ(points[2][0], 32);
    // The third area is dropped at a maximum of 2, and the return value counts only what was
    // written. The points array may be null.
    EXPECT_EQ(lib->AAS_TraceAreas(a.data(), b.data(), areas, nullptr, 2), 2);
    // Through the wall below: the solid part is skipped.
    auto below = CellCentre(1, 1, 0);
    ASSERT_EQ(lib->AAS_TraceAreas(a.data(), below.data(), areas, nullptr, 8), 1);
    EXPECT_EQ(lib->AAS_TraceAreas(a.data(), b.data(), areas, nullptr, 0), 0);
}

TEST_F(AasSampleTest, BoxTraceStopsShortOfSolidWithThePlaneFacingTheStart) {
    ASSERT_EQ(Load(), 0);
    auto start = CellCentre(1, 1, 1);
    auto end = start;
    end[0] -= 200;
    // The start is at x = -64 and the wall at -96. The trace ends at -95.75 although the normal
    // box reaches 15 units out, because the areas already bound the box's origin, not its sides.
    const aasTraceResult_t t = AAS_TraceBoundingBox(start.data(), end.data(), PT_NORMAL, -1);
    EXPECT_EQ(t.startSolid, 0);
    EXPECT_EQ(t.area, 0);
    EXPECT_EQ(t.lastArea, Area(1, 1, 1));
    EXPECT_NEAR(t.endPos[0], -96 + 0.25f, 1e-3);
    // The fraction uses half the margin of the end position: (-95.875 + 64) / -200 = 0.159, while
    // endPos lies a full 0.25 off the wall. Recomputing one from the other therefore gives a
    // slightly different point.
    EXPECT_NEAR(t.fraction, (-96 + 0.125f - start[0]) / -200, 1e-4);
    ASSERT_GE(t.planeNum, 0);
    EXPECT_EQ(aasWorld.planes[t.planeNum].normal[0], 1) << "the plane faces the start";

    // Along the open row the box passes.
    auto far = CellCentre(3, 1, 1);
    const aasTraceResult_t pass = AAS_TraceBoundingBox(start.data(), far.data(), PT_NORMAL, -1);
    EXPECT_EQ(pass.fraction, 1);
    EXPECT_EQ(pass.lastArea, Area(3, 1, 1));
    EXPECT_FLOAT_EQ(pass.endPos[0], far[0]);
}

TEST_F(AasSampleTest, AreasThePresenceMayNotEnterStopTheBox) {
    ASSERT_EQ(Load(), 0);
    // Cell (3, 3) admits only a crouching presence, while the rest of the way along this row is
    // open to both.
    auto crouch = CellCentre(3, 3, 1), open = CellCentre(1, 3, 1);
    // Starting inside: start solid, nothing travelled.
    aasTraceResult_t t = AAS_TraceBoundingBox(crouch.data(), open.data(), PT_NORMAL, -1);
    EXPECT_EQ(t.startSolid, 1);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_FLOAT_EQ(t.endPos[0], crouch[0]);
    EXPECT_EQ(t.area, Area(3, 3, 1));
    // Walking into it: stopped at its boundary, which names the area.
    t = AAS_TraceBoundingBox(open.data(), crouch.data(), PT_NORMAL, -1);
    EXPECT_EQ(t.startSolid, 0);
    // A stop at an area the presence may not enter names that area; a stop at plain solid leaves
    // the number 0, as in the test above.
    EXPECT_EQ(t.area, Area(3, 3, 1));
    EXPECT_LT(t.fraction, 1);
    EXPECT_NEAR(t.endPos[0], 32 - 0.25f, 1e-3);
    // A crouching box enters.
    t = AAS_TraceBoundingBox(open.data(), crouch.data(), PT_CROUCH, -1);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.lastArea, Area(3, 3, 1));
}

// Every entity is a box stopping traces halfway.
TEST_F(AasSampleTest, LinkedEntitiesStopBoxTracesUnlessPassedOrIgnored) {
    botLibImportTable_t imports = FakeImports();
    imports.FileWrite = FakePositionalWrite;
    imports.TraceEntity = HalfwayEntityTrace;
    // The library has to receive the changed import table before the map is loaded and traced.
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
    ASSERT_EQ(Load(), 0);
    auto mid = CellCentre(2, 1, 1);
    // A 16-unit box in the middle of a 64-unit cell touches one area, so a single link is
    // expected.
    const float mins[3] = {mid[0] - 8, mid[1] - 8, mid[2] - 8}, maxs[3] = {mid[0] + 8, mid[1] + 8, mid[2] + 8};
    const int freeBefore = aasWorld.numFreeLinks;
    aasLink_t *links = AAS_LinkEntity(mins, maxs, 5);
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->areaNum, Area(2, 1, 1));
    EXPECT_EQ(links->nextArea, nullptr);
    auto a = CellCentre(1, 1, 1), b = CellCentre(3, 1, 1);
    // The last argument is the entity to pass through: 0 leaves entity 5 in the way, 5 skips it,
    // and -1 turns entity checks off.
    aasTraceResult_t t = AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, 0);
    EXPECT_EQ(t.ent, 5);
    EXPECT_LT(t.fraction, 1);
    EXPECT_EQ(AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, 5).fraction, 1) << "the pass entity";
    EXPECT_EQ(AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, -1).fraction, 1) << "entities ignored";
    AAS_ReleaseAreaLinks(links);
    // Releasing must do both: give the links back to the heap and take them out of the area's
    // entity list. A link left in the list would keep stopping traces.
    EXPECT_EQ(aasWorld.numFreeLinks, freeBefore);
    EXPECT_EQ(aasWorld.areaEntityLists[Area(2, 1, 1)], nullptr);
    EXPECT_EQ(AAS_TraceBoundingBox(a.data(), b.data(), PT_NORMAL, 0).fraction, 1);
}

TEST_F(AasSampleTest, AreasInBoxHonoursTheMaximum) {
    ASSERT_EQ(Load(), 0);
    auto lo = CellCentre(1, 1, 1), hi = CellCentre(3, 2, 1);
    int areas[16];
    ASSERT_EQ(lib->AAS_AreasInBox(lo.data(), hi.data(), areas, 16), 6);
    // Compared as sets because the order of the areas found is not part of what is tested. The box
    // spans x cells 1 to 3 and y cells 1 to 2, hence six areas.
    std::set<int> got(areas, areas + 6), want;
    for (int y = 1; y <= 2; y++)
        for (int x = 1; x <= 3; x++)
            want.insert(Area(x, y, 1));
    EXPECT_EQ(got, want);
    EXPECT_EQ(lib->AAS_AreasInBox(lo.data(), hi.data(), areas, 2), 2);
    areas[0] = -7;
    EXPECT_EQ(lib->AAS_AreasInBox(lo.data(), hi.data(), areas, 0), 0);
    EXPECT_EQ(areas[0], -7) << "nothing written below a maximum of 1";
    EXPECT_EQ(aasWorld.numFreeLinks, aasWorld.linkHeapSize) << "links returned";
}

TEST_F(AasSampleTest, NegativeLinkHeapSizeIsClampedToAWorkingMinimum) {
    // Set before Load, since the heap gets its size there.
    lib->BotLib_SetVar((void *)"max_aaslinks", (void *)"-5");
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(aasWorld.linkHeapSize, 2);
    auto lo = CellCentre(1, 1, 1), hi = CellCentre(3, 2, 1);
    int areas[16];
    // The same box finds six areas with a full heap. Here the query ends when the two links run
    // out and returns what it has.
    EXPECT_EQ(lib->AAS_AreasInBox(lo.data(), hi.data(), areas, 16), 2);
    EXPECT_EQ(aasWorld.numFreeLinks, 2);
}

TEST_F(AasSampleTest, RangeChecksOfTheSmallQueries) {
    ASSERT_EQ(Load(), 0);
    aasAreaSummary_t info;
    EXPECT_EQ(lib->AAS_AreaInfo(0, &info), 0);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("AAS_AreaInfo: areanum 0 out of range\n"), std::string::npos);
    // Area numbers run from 1 to numAreas - 1, so both 0 and numAreas are refused.
    EXPECT_EQ(lib->AAS_AreaInfo(aasWorld.numAreas, &info), 0);
    EXPECT_EQ(AAS_AreaPresenceType(Area(3, 3, 1)), PT_CROUCH);
    EXPECT_EQ(AAS_AreaPresenceType(-1), 0);
    EXPECT_EQ(AAS_AreaCluster(1), 1);
    auto solid = CellCentre(0, 0, 0);
    EXPECT_EQ(AAS_PresenceAtPoint(solid.data()), PT_NONE);
    float mins[3], maxs[3];
    // An unknown type is reported as fatal, yet the box is still filled in, so the caller gets
    // usable numbers.
    lib->AAS_PresenceTypeBoundingBox(7, mins, maxs);
    EXPECT_NE(Reports(BLPRINT_FATAL).find("unknown presence type"), std::string::npos);
    EXPECT_EQ(maxs[2], 8);
    lib->AAS_PresenceTypeBoundingBox(PT_NORMAL, mins, maxs);
    EXPECT_EQ(maxs[2], 32);
    EXPECT_EQ(mins[0], -15);
}

TEST_F(AasSampleTest, FacesContainTheirCentroidsAndNotFarPoints) {
    ASSERT_EQ(Load(), 0);
    for (int f = 1; f < aasWorld.numFaces; f++) {
        const aasFace_t &face = aasWorld.faces[f];
        float c[3] = {0, 0, 0};
        for (int e = 0; e < face.numEdges; e++) {
            const int ei = aasWorld.edgeIndex[face.firstEdge + e];
            // A negative edge index means the edge is walked backwards, so its starting vertex is
            // v[1]. Taking one starting vertex for each edge visits every corner once, and with
            // four corners the quarter shares add up to the centroid.
            const float *v = aasWorld.vertexes[aasWorld.edges[std::abs(ei)].v[ei < 0]];
            for (int i = 0; i < 3; i++)
                c[i] += v[i] / 4;
        }
        EXPECT_TRUE(AAS_FaceContainsPoint(f, c, 0.01f)) << f;
        const int axis = aasWorld.planes[face.planeNum].type;
        // The shift runs along an axis inside the face's plane, so only the edge test can reject
        // the point. The centroid is 32 units from each side, which leaves it 8 units outside.
        c[(axis + 1) % 3] += 40; // past the face's 64-unit side
        EXPECT_FALSE(AAS_FaceContainsPoint(f, c, 0.01f)) << f;
    }
}

TEST_F(AasSampleTest, FaceAtTraceEndIsTheWallTheBoxStoppedAt) {
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(AAS_FaceAtTraceEnd(nullptr), nullptr);
    auto start = CellCentre(1, 1, 1), end = start;
    end[0] -= 200;
    const aasTraceResult_t t = AAS_TraceBoundingBox(start.data(), end.data(), PT_NORMAL, -1);
    const aasFace_t *face = AAS_FaceAtTraceEnd(&t);
    ASSERT_NE(face, nullptr);
    // Planes are stored in pairs facing opposite ways, so clearing the lowest bit compares the
    // plane whichever way it faces: 6 and 7 both give 6.
    EXPECT_EQ(face->planeNum & ~1, t.planeNum & ~1);
    EXPECT_NE(face->faceFlags & FF_SOLID, 0);
    EXPECT_EQ(face->frontArea, Area(1, 1, 1));
    // The end lies off the plane by the trace's margin, inside the face's edges.
    EXPECT_TRUE(AAS_FaceContainsPoint((int)(face - aasWorld.faces), t.endPos, 0.01f));
    // Started in solid: no face.
    auto solid = CellCentre(0, 1, 1);
    const aasTraceResult_t s = AAS_TraceBoundingBox(solid.data(), start.data(), PT_NORMAL, -1);
    ASSERT_EQ(s.startSolid, 1);
    EXPECT_EQ(AAS_FaceAtTraceEnd(&s), nullptr);
}

TEST(AasProjectTest, PointsProjectOntoTheInfiniteLine) {
    struct {
        float point[3], from[3], to[3], expect[3];
    } const cases[] = {
        {{5, 7, 0}, {0, 0, 0}, {10, 0, 0}, {5, 0, 0}},
        {{-5, 3, 2}, {0, 0, 0}, {10, 0, 0}, {-5, 0, 0}},   // behind the start
        {{30, 1, 12}, {0, 0, 0}, {0, 0, 10}, {0, 0, 12}},  // beyond the end
        {{2, 0, 0}, {1, 1, 0}, {3, 3, 0}, {1, 1, 0}},      // diagonal
        {{4, 5, 6}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},      // no direction: the start
    };
    for (const auto &c : cases) {
        float out[3];
        // The projection is not clamped to the segment: with z = 12 on a line from 0 to 10 it
        // lands at 12. In the diagonal case the offset (1, -1, 0) is at right angles to (2, 2, 0),
        // so the result is the start.
        AAS_ProjectOntoLine(c.point, c.from, c.to, out);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(out[i], c.expect[i], 1e-5f) << i;
    }
}

} // namespace
} // namespace bltest
