// Patch refinement, facets, bevels and the debug view; windings.
#include "cm_fixture.h"

#include <random>

#include "collision/cm_patch.h"
#include "collision/cm_winding.h"

using cmPatch = cmFixture_t;
using cmWinding = cmFixture_t;

static std::vector<std::array<float, 3>> CMT_Grid(int width, int height,
                                                  const std::function<std::array<float, 3>(int, int)> &at) {
    std::vector<std::array<float, 3>> pts;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            pts.push_back(at(i, j));
    return pts;
}

static patchCollision_t *CMT_Generate(int width, int height, const std::vector<std::array<float, 3>> &pts) {
    return CM_GeneratePatchFacets(width, height, (const float3_t *)pts.data());
}

TEST_F(cmPatch, FlatPatchIsOneFacetWithFourBordersAndItsBackFace) {
    auto pts = CMT_Grid(3, 3, [](int i, int j) { return std::array<float, 3>{64.0f * i, 64.0f * j, 8}; });
    patchCollision_t *pc = CMT_Generate(3, 3, pts);
    EXPECT_EQ(cmLastGrid.width, 2);
    EXPECT_EQ(cmLastGrid.height, 2);
    ASSERT_EQ(pc->numFacets, 1);
    const patchFacet_t &f = pc->facets[0];
    EXPECT_EQ(f.numBorders, 5);
    const facetPlane_t &s = pc->planes[f.surfacePlane];
    EXPECT_EQ(s.normal[2], 1);
    EXPECT_EQ(s.dist, 8);
    EXPECT_EQ(f.borderPlanes[4], f.surfacePlane);
    EXPECT_EQ(f.borderInward[4], 1);
    for (int k = 0; k < 4; k++) // the edges are vertical planes
        EXPECT_EQ(pc->planes[f.borderPlanes[k]].normal[2], 0);
    EXPECT_EQ(pc->bounds[0][0], -1);
    EXPECT_EQ(pc->bounds[1][1], 129);
    EXPECT_EQ(pc->bounds[1][2], 9);
}

TEST_F(cmPatch, CurvedRidgeHitsStayNearTheQuadratic) {
    Load(CMT_ReferenceMap());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> ux(12, 244), uy(80, 192);
    for (int n = 0; n < 300; n++) {
        float x = ux(rng), y = uy(rng);
        float3_t start = {x, y, 200}, end = {x, y, -8};
        traceResult_t tr;
        CM_TraceBox(&tr, start, end, nullptr, nullptr, 0, CMT_MASK_ALL, 0);
        double t = (x - 8) / 240.0, exact = 240 * t * (1 - t);
        ASSERT_LT(tr.fraction, 1) << x;
        EXPECT_EQ(tr.surfaceFlags, SF_CURVE);
        float nz = tr.hitPlane.normal[2];
        ASSERT_GT(nz, 0);
        // facets are chords below the curve, within the 16-unit refinement threshold
        EXPECT_LE(tr.endPoint[2], exact + 0.125 / nz + 1e-3) << x;
        EXPECT_GE(tr.endPoint[2], exact - 16) << x;
    }
}

TEST_F(cmPatch, WrappedCylinderHasNoSeam) {
    // a full circle of radius 64 in four quadratic segments, straight along z
    const float r = 64;
    const float ring[9][2] = {{r, 0}, {r, r}, {0, r}, {-r, r}, {-r, 0}, {-r, -r}, {0, -r}, {r, -r}, {r, 0}};
    auto pts = CMT_Grid(9, 3, [&](int i, int j) { return std::array<float, 3>{ring[i][0], ring[i][1], 64.0f * j}; });
    patchCollision_t *pc = CMT_Generate(9, 3, pts);
    EXPECT_EQ(cmLastGrid.wrapHeight, 1); // the columns wrapped, and the one transpose made them rows
    EXPECT_EQ(cmLastGrid.wrapWidth, 0);

    // rays toward the axis hit everywhere around, the seam at angle 0 included
    bspwMap_t map = CMT_ReferenceMap();
    bspwSurface_t cyl;
    cyl.shader = SH_CURVE;
    cyl.width = 9;
    cyl.height = 3;
    for (auto &p : pts)
        cyl.points.push_back({p[0] - 200, p[1] + 300, p[2] + 100}); // in leaf 2, clear of the brushes
    map.surfaces = {cyl};
    map.leafs[0].surfaces.clear();
    map.leafs[1].surfaces = {0};
    map.leafs[2].surfaces = {0};
    map.models[0].numSurfaces = 1;
    Load(map);
    ASSERT_NE(pc, nullptr);
    for (int a = -8; a <= 8; a++) {
        double angle = a * 0.02; // around the seam
        float3_t start = {(float)(-200 + 150 * cos(angle)), (float)(300 + 150 * sin(angle)), 196};
        float3_t end = {-200, 300, 196};
        float3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
        traceResult_t tr;
        CM_TraceBox(&tr, start, end, mins, maxs, 0, CMT_MASK_ALL, 0);
        EXPECT_LT(tr.fraction, 1) << angle;
        EXPECT_GT(tr.hitPlane.normal[0] * cos(angle) + tr.hitPlane.normal[1] * sin(angle), 0.9) << angle;
    }
}

TEST_F(cmPatch, DegenerateAndDuplicateColumns) {
    // every point the same: the columns collapse and no facet is made
    auto same = CMT_Grid(3, 3, [](int, int) { return std::array<float, 3>{5, 5, 5}; });
    EXPECT_EQ(CMT_Generate(3, 3, same)->numFacets, 0);

    // the second segment repeats its columns: they go before facets are made
    const float xs[5] = {0, 32, 64, 64, 64};
    auto dup = CMT_Grid(5, 3, [&](int i, int j) { return std::array<float, 3>{xs[i], 32.0f * j, 0}; });
    patchCollision_t *pc = CMT_Generate(5, 3, dup);
    EXPECT_EQ(cmLastGrid.width, 2);
    EXPECT_EQ(cmLastGrid.height, 2);
    EXPECT_EQ(pc->numFacets, 1);

    // a triangle patch: one side collapsed to a point
    auto tri = CMT_Grid(3, 3, [](int i, int j) {
        return std::array<float, 3>{j == 0 ? 0.0f : 32.0f * i, 32.0f * j, 0};
    });
    pc = CMT_Generate(3, 3, tri);
    EXPECT_GE(pc->numFacets, 1);
    for (int i = 0; i < pc->numFacets; i++)
        EXPECT_LE(pc->facets[i].numBorders, MAX_FACET_BORDERS);
}

TEST_F(cmPatch, RefinementStopsAtTheGridLimit) {
    // strongly curved: every segment would need many more columns than the grid holds
    auto zigzag = CMT_Grid(65, 3, [](int i, int j) {
        return std::array<float, 3>{16.0f * i, 16.0f * j, (i & 1) ? 20000.0f : 0.0f};
    });
    patchCollision_t *pc = CMT_Generate(65, 3, zigzag);
    EXPECT_LE(cmLastGrid.width, MAX_GRID_SIZE);
    EXPECT_LE(cmLastGrid.height, MAX_GRID_SIZE);
    EXPECT_LE(pc->numFacets, MAX_FACETS);
}

TEST_F(cmPatch, BordersNeverPassTheCap) {
    // a bumpy patch with sloped edges in every direction
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> bump(-12, 12);
    auto pts = CMT_Grid(7, 7, [&](int i, int j) {
        return std::array<float, 3>{50.0f * i + bump(rng), 50.0f * j + bump(rng), bump(rng) * 3};
    });
    patchCollision_t *pc = CMT_Generate(7, 7, pts);
    ASSERT_GT(pc->numFacets, 0);
    for (int i = 0; i < pc->numFacets; i++) {
        const patchFacet_t &f = pc->facets[i];
        ASSERT_LE(f.numBorders, MAX_FACET_BORDERS);
        for (int k = 0; k < f.numBorders; k++) {
            ASSERT_GE(f.borderPlanes[k], 0);
            ASSERT_LT(f.borderPlanes[k], pc->numPlanes);
        }
    }
}

TEST_F(cmPatch, ParameterErrors) {
    auto pts = CMT_Grid(5, 5, [](int i, int j) { return std::array<float, 3>{(float)i, (float)j, 0}; });
    ExpectDrop([&] { CMT_Generate(4, 3, pts); }, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    ExpectDrop([&] { CMT_Generate(131, 3, pts); }, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
    ExpectDropPrefix([&] { CMT_Generate(2, 3, pts); }, "CM_GeneratePatchFacets: bad parameters: (2, 3, ");
    ExpectDropPrefix([&] { CM_GeneratePatchFacets(3, 3, nullptr); }, "CM_GeneratePatchFacets: bad parameters: (3, 3, ");
    // through the loader: a patch two points wide is refused with the same message
    bspwMap_t map = CMT_ReferenceMap();
    map.surfaces[0].width = 2;
    map.surfaces[0].points.resize(6);
    ExpectDropPrefix([&] { Load(map); }, "CM_GeneratePatchFacets: bad parameters: (2, 3, ");
}

TEST_F(cmPatch, DebugDrawHandsOverTheSelectedPatch) {
    Load(CMT_ReferenceMap());
    static std::vector<std::pair<int, int>> drawn;
    drawn.clear();
    auto record = [](int color, int numPoints, float *) { drawn.push_back({color, numPoints}); };

    float3_t start = {100, -136, 100}, end = {100, -136, -100};
    traceResult_t tr;
    CM_TraceBox(&tr, start, end, nullptr, nullptr, 0, CMT_MASK_ALL, 0);
    ASSERT_NE(cmDebugPatch, nullptr);
    CM_DebugDraw(record); // r_debugSurface 0: the bot polygons instead, none here
    EXPECT_TRUE(drawn.empty());
    SetCvar("r_debugSurface", "1");
    CM_DebugDraw(record);
    ASSERT_FALSE(drawn.empty());
    for (auto &d : drawn) {
        EXPECT_EQ(d.first, 4); // the one facet is the selected one
        EXPECT_GE(d.second, 3);
    }
    CM_UnloadMap();
    EXPECT_EQ(cmDebugPatch, nullptr);
}

// -- windings --
TEST_F(cmWinding, BaseWindingForPlane) {
    float3_t up = {0, 0, 1};
    polyWinding_t *w = BaseWindingForPlane(up, 8);
    const float expected[4][3] = {{65535, 65535, 8}, {65535, -65535, 8}, {-65535, -65535, 8}, {-65535, 65535, 8}};
    ASSERT_EQ(w->numPoints, 4);
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(w->points[i][k], expected[i][k]) << i << " " << k;
    float3_t mins, maxs;
    BoundsOfWinding(w, mins, maxs);
    EXPECT_EQ(mins[0], -65535);
    EXPECT_EQ(maxs[2], 8);
    FreeWinding(w);
}

TEST_F(cmWinding, Chopping) {
    auto square = [] {
        polyWinding_t *w = NewWinding(4);
        const float pts[4][3] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
        memcpy(w->points, pts, sizeof(pts));
        w->numPoints = 4;
        return w;
    };
    // a plane through two corners keeps a triangle of exactly those corners and the one in front
    polyWinding_t *w = square();
    float3_t diag = {SQRT_HALF, -SQRT_HALF, 0};
    ChopWindingByPlane(&w, diag, 0, 0.1f);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numPoints, 3);
    EXPECT_EQ(w->points[0][0], 0);
    EXPECT_EQ(w->points[1][0], 64);
    EXPECT_EQ(w->points[1][1], 0);
    EXPECT_EQ(w->points[2][1], 64);
    FreeWinding(w);

    // along an axis the split coordinate is the distance itself
    w = square();
    float3_t minusX = {-1, 0, 0};
    ChopWindingByPlane(&w, minusX, -10.3f, 0.1f); // keeps x <= 10.3
    ASSERT_EQ(w->numPoints, 4);
    int onPlane = 0;
    for (int i = 0; i < 4; i++)
        onPlane += w->points[i][0] == 10.3f;
    EXPECT_EQ(onPlane, 2);
    FreeWinding(w);

    // within the tolerance of the plane: nothing is in front
    w = square();
    float3_t up = {0, 0, 1};
    ChopWindingByPlane(&w, up, 0.05f, 0.1f);
    EXPECT_EQ(w, nullptr);

    // entirely in front: the same winding comes back
    w = square();
    polyWinding_t *before = w;
    ChopWindingByPlane(&w, up, -5, 0.1f);
    EXPECT_EQ(w, before);

    polyWinding_t *front, *back;
    ClipWinding(w, minusX, -32, &front, &back);
    EXPECT_EQ(front->numPoints, 4);
    EXPECT_EQ(back->numPoints, 4);
    EXPECT_EQ(SideOfWinding(w, minusX, -32), SIDE_CROSS);
    EXPECT_EQ(SideOfWinding(w, up, 0), SIDE_ON);
    float3_t centre;
    CentreOfWinding(w, centre);
    EXPECT_EQ(centre[0], 32);
    float3_t n;
    float d;
    PlaneOfWinding(w, n, &d);
    EXPECT_EQ(n[2], -1);
    CheckWinding(w);
    polyWinding_t *rev = ReversedWinding(w);
    EXPECT_EQ(rev->points[0][1], 64);
    FreeWinding(rev);
    FreeWinding(front);
    FreeWinding(back);
    FreeWinding(w);
}

TEST_F(cmWinding, HullGrowsAroundNewPoints) {
    polyWinding_t *tri = NewWinding(3);
    // clockwise seen from the normal, as windings run
    const float pts[3][3] = {{0, 0, 0}, {0, 64, 0}, {64, 0, 0}};
    memcpy(tri->points, pts, sizeof(pts));
    tri->numPoints = 3;
    polyWinding_t *hull = nullptr;
    float3_t up = {0, 0, 1};
    AddWindingToHull(tri, &hull, up);
    EXPECT_EQ(hull->numPoints, 3);
    tri->points[0][0] = 64, tri->points[0][1] = 64; // (64, 64) lies outside the first triangle
    AddWindingToHull(tri, &hull, up);
    EXPECT_EQ(hull->numPoints, 4);
    FreeWinding(hull);
    FreeWinding(tri);
}

TEST_F(cmWinding, FreeingTwiceIsFatal) {
    EXPECT_EXIT(
        {
            polyWinding_t *w = NewWinding(4);
            polyWinding_t copy;
            FreeWinding(w);
            // the freed marker, as a second free of the same record would find it
            copy.numPoints = (int)0xdeaddead;
            FreeWinding(&copy);
        },
        ::testing::ExitedWithCode(1), "FreeWinding: freed a freed winding");
}
