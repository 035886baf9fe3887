// Brush visualisation over a map of our own: trigger, clip, slick and ladder brushes built when the client
// game loads the map through its system call, culled and added to the scene it renders; and the face
// ordering with degenerate faces.
#include "cl_fixture.h"

#include "../brushvis_map.h"
#include "bspwriter.h"
#include "client/cl_cgame.h"
#include "client/cl_hud.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"

#include <cmath>
#include <fstream>
#include <vector>

using cltest::ClientTest;

namespace {

struct polygon_t {
    int shader;
    std::vector<brushVisVertex_t> vertices;
};
std::vector<polygon_t> added;
// Takes the place of the renderer's addPolygons. The vertices arrive as one flat array, so polygon
// p covers p * count up to (p + 1) * count: with count 4, polygon 1 is vertices 4 to 7. Each
// polygon is copied into added, which lets a test look at it after the drawing call has returned.
void CaptureAdd(int shader, int count, const void *vertices, int polygons) {
    const auto *v = (const brushVisVertex_t *)vertices;
    for (int p = 0; p < polygons; p++)
        added.push_back({shader, std::vector<brushVisVertex_t>(v + p * count, v + (p + 1) * count)});
}
planeEq_t cullPlanes[5];
const planeEq_t *CullPlanes() { return cullPlanes; }

class BrushVis : public ClientTest {
  protected:
    // The renderer table re is global, so the fixture keeps a copy taken just before it swaps in
    // its own functions. TearDown puts the copy back first, so the module is stopped with the real
    // table in place.
    rendererExports_t savedRe{};

    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartBytecodeCGame());
        savedRe = re;
        re.addPolygons = CaptureAdd;
        re.cullPlanes = CullPlanes;
        // Five planes every point is in front of.
        for (planeEq_t &p : cullPlanes) {
            // With normal (1, 0, 0) and dist -1e9, a point at x lies x + 1e9 in front of the
            // plane, which is positive for every coordinate of the test map. A test culls by
            // raising the dist of a single plane.
            p = {};
            p.normal[0] = 1;
            p.dist = -1e9f;
            p.type = 0;
        }
        added.clear();
    }
    void TearDown() override {
        re = savedRe;
        CL_StopCGame();
        ClientTest::TearDown();
    }
    // Brush order matters here. Brushes 0 to 3 belong to the world model and brushes 4 to 6 to
    // inline models 1 to 3, so "*1" means brush 4. A new world brush has to go before the
    // triggers, and both numBrushes of the world and the first index 4 below must then grow with
    // it.
    static bspwMap_t TestMap(const std::string &entities) {
        bspwMap_t m;
        m.shaders = BV_Shaders();
        m.brushes.push_back(Bspw_BoxBrush({-512, -512, -16}, {512, 512, 0}, SH_SOLID));
        m.brushes.push_back(Bspw_BoxBrush({100, 100, 0}, {164, 164, 64}, SH_CLIP));
        // The six entries give one shader per side in the order of the box's sides. Index 5 is the
        // top, and index 1, used for the ladder below, is the +x side, here at x 308.
        const int slickTop[6] = {SH_SOLID, SH_SOLID, SH_SOLID, SH_SOLID, SH_SOLID, SH_SLICK};
        m.brushes.push_back(Bspw_BoxBrush({-200, -200, 0}, {-100, -100, 16}, SH_SOLID, slickTop));
        const int ladderFront[6] = {SH_SOLID, SH_LADDER, SH_SOLID, SH_SOLID, SH_SOLID, SH_SOLID};
        m.brushes.push_back(Bspw_BoxBrush({300, 0, 0}, {308, 64, 128}, SH_SOLID, ladderFront));
        // Inline models 1 to 3, one brush each.
        for (int i = 0; i < 3; i++)
            m.brushes.push_back(Bspw_BoxBrush({0, 0, 0}, {32, 32, 32}, SH_TRIGGER));
        bspwModel_t world;
        world.mins = {-512, -512, -16};
        world.maxs = {512, 512, 128};
        world.numBrushes = 4;
        m.models.push_back(world);
        for (int i = 0; i < 3; i++) {
            bspwModel_t sub;
            sub.maxs = {32, 32, 32};
            sub.firstBrush = 4 + i;
            sub.numBrushes = 1;
            m.models.push_back(sub);
        }
        m.entities = entities;
        return m;
    }
    // Writes the map into the game directory under the test's home, then loads it the way the
    // module would, through the load system call. Returns the text of the drop error, empty when
    // the load succeeded, so a test checks this first and reads the brush lists afterwards.
    std::string Load(const bspwMap_t &map, const char *name = "bvis") {
        std::string dir = home + "/vtmod/maps";
        std::string made = "mkdir -p " + dir;
        EXPECT_EQ(system(made.c_str()), 0);
        std::vector<uint8_t> bytes = Bspw_Write(map);
        std::ofstream(dir + "/" + name + ".bsp", std::ios::binary)
            .write((const char *)bytes.data(), (std::streamsize)bytes.size());
        std::string path = std::string("maps/") + name + ".bsp";
        // The system call takes an address inside the module's data segment and not a host
        // pointer, so the path is first copied to offset 8192 and that offset becomes the
        // argument.
        strcpy((char *)cgameModule->dataBase + 8192, path.c_str());
        int64_t a[16] = {CGTRAP_CM_LOAD_MAP, 8192};
        std::string drop = DropOf([&] { CL_CGameTrapDispatch(a); });
        // A failed load ends the game and takes the module with it. It is started again here
        // because the next Load writes its path through cgameModule.
        if (!cgameModule) {
            EXPECT_EQ(StartCGame(), "");
        }
        return drop;
    }
    static int Count(const brushVisBrush_t *list) {
        int n = 0;
        for (; list; list = list->next)
            n++;
        return n;
    }
    // Gives one entry per side of the brush, with 0 for a side that produced no polygon. The
    // position in the result therefore still tells which side it was.
    static std::vector<int> FaceSizes(const brushVisBrush_t *b) {
        std::vector<int> out;
        for (int i = 0; i < b->faceCount; i++)
            out.push_back(b->faces[i].vertexCount);
        return out;
    }
};

// One entity per rule: a plain trigger with an origin, an entity with two classnames, a door, a
// model number beyond the map's three, a negative one, and one too large for an integer. Only the
// first may yield a trigger brush.
const char *ENTITIES = "{ \"classname\" \"worldspawn\" }\n"
                       "{ \"classname\" \"trigger_multiple\" \"model\" \"*1\" \"origin\" \"0 0 100\" }\n"
                       "{ \"classname\" \"target_position\" \"classname\" \"Trigger_Location\" \"model\" \"*2\" }\n"
                       "{ \"classname\" \"func_door\" \"model\" \"*3\" }\n"
                       "{ \"classname\" \"trigger_hurt\" \"model\" \"*99\" }\n"
                       "{ \"classname\" \"trigger_push\" \"model\" \"*-5\" }\n"
                       "{ \"classname\" \"trigger_push\" \"model\" \"*99999999999999999999\" }\n";

TEST_F(BrushVis, EachKindGetsItsBrushesAndFaces) {
    ASSERT_EQ(Load(TestMap(ENTITIES)), "");
    // Only the trigger entity with a model of the map: not trigger_location, not a door, not *99 or *-5.
    ASSERT_EQ(Count(CL_BrushVisList(BRUSHVIS_TRIGGER)), 1);
    ASSERT_EQ(Count(CL_BrushVisList(BRUSHVIS_CLIP)), 1);
    ASSERT_EQ(Count(CL_BrushVisList(BRUSHVIS_SLICK)), 1);
    ASSERT_EQ(Count(CL_BrushVisList(BRUSHVIS_LADDER)), 1);
    EXPECT_EQ(FaceSizes(CL_BrushVisList(BRUSHVIS_TRIGGER)), std::vector<int>(6, 4)) << "a cube: 6 faces of 4";
    EXPECT_EQ(FaceSizes(CL_BrushVisList(BRUSHVIS_CLIP)), std::vector<int>(6, 4));
    EXPECT_EQ(FaceSizes(CL_BrushVisList(BRUSHVIS_SLICK)), (std::vector<int>{0, 0, 0, 0, 0, 4})) << "the top alone";
    EXPECT_EQ(FaceSizes(CL_BrushVisList(BRUSHVIS_LADDER)), (std::vector<int>{0, 4, 0, 0, 0, 0}));

    // The trigger's corners are moved by the entity's origin and pushed out 1/16 along each face.
    const brushVisFace_t &top = CL_BrushVisList(BRUSHVIS_TRIGGER)->faces[5];
    // The trigger's top is at 32 in its model, plus 100 from the origin, plus 1/16 for the push,
    // which makes 132.0625. The push runs along z only, so x and y stay at 0 or 32 and the texture
    // coordinates come out as 0 or -1.
    for (int i = 0; i < top.vertexCount; i++) {
        const brushVisVertex_t &v = top.vertices[i];
        EXPECT_EQ(v.xyz[2], 132.0625f);
        EXPECT_TRUE(v.xyz[0] == 0 || v.xyz[0] == 32) << v.xyz[0];
        // Coordinates of the un-pushed corner, the two not along the normal, times -1/32.
        EXPECT_EQ(v.st[0], v.xyz[0] * -0.03125f);
        EXPECT_EQ(v.st[1], v.xyz[1] * -0.03125f);
        EXPECT_EQ(v.rgba[0], 0);
        EXPECT_EQ(v.rgba[1], 127);
        EXPECT_EQ(v.rgba[3], 255);
    }
    EXPECT_EQ(top.mins[2], 132.0625f);
    EXPECT_EQ(top.maxs[0], 32);
    // Every face is a fan: consecutive edges all turn the same way.
    for (int kind = 0; kind < BRUSHVIS_KINDS; kind++)
        for (const brushVisBrush_t *b = CL_BrushVisList(kind); b; b = b->next)
            for (int f = 0; f < b->faceCount; f++) {
                const brushVisFace_t &face = b->faces[f];
                int n = face.vertexCount;
                // The cross product of two consecutive edges is compared with the one at the first
                // corner. Because the dot product must be above zero, repeated corners and corners
                // in a straight line fail as well as a wrong turn. Sides without a polygon have n
                // = 0 and skip the loop, so the modulo is not reached with zero.
                float3_t first = {0, 0, 0};
                for (int i = 0; i < n; i++) {
                    float3_t e1, e2, turn;
                    Vec3_Sub(face.vertices[(i + 1) % n].xyz, face.vertices[i].xyz, e1);
                    Vec3_Sub(face.vertices[(i + 2) % n].xyz, face.vertices[(i + 1) % n].xyz, e2);
                    Vec3_Cross(e1, e2, turn);
                    if (i == 0)
                        Vec3_Copy(turn, first);
                    EXPECT_GT(Vec3_Dot(turn, first), 0) << kind << " face " << f << " corner " << i;
                }
            }
}

TEST_F(BrushVis, EnabledKindsAreCulledAndAddedToTheScene) {
    ASSERT_EQ(Load(TestMap(ENTITIES)), "");
    // Nothing is enabled by default.
    int64_t scene[16] = {CGTRAP_R_DRAW_SCENE, 4096};
    ASSERT_EQ(DropOf([&] { CL_CGameTrapDispatch(scene); }), "");
    EXPECT_TRUE(added.empty());
    Cvar_Assign("r_renderClipBrushes", "1");
    Cvar_Assign("r_renderLadderSurfaces", "1");
    ASSERT_EQ(DropOf([&] { CL_CGameTrapDispatch(scene); }), "");
    // The clip brush has a polygon on all six sides and the ladder brush only on its +x side. The
    // sides with no vertices must not reach the renderer.
    ASSERT_EQ(added.size(), 7u) << "six clip faces and the ladder face";
    int clipShader = re.shaderHandle ? re.shaderHandle("tcRenderShader") : 0;
    for (const polygon_t &p : added) {
        EXPECT_EQ(p.shader, clipShader);
        EXPECT_EQ(p.vertices.size(), 4u);
    }
    // A view plane with the clip brush (x 100..164) behind it and the ladder (x 300..308) in front.
    added.clear();
    // Against this plane the clip brush's farthest x gives about 164 - 200, below zero, while the
    // ladder's nearest gives about 300 - 200, above zero. Being behind one of the five planes is
    // enough to be left out. The surviving face sits at 308 plus the 1/16 push.
    cullPlanes[2].dist = 200;
    CL_DrawBrushVis();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].vertices[0].xyz[0], 308.0625f);
    EXPECT_EQ(added[0].vertices[0].rgba[0], 255) << "ladder colour 1 .7 .3";
    // No cull planes from the renderer: nothing is drawn.
    added.clear();
    re.cullPlanes = nullptr;
    CL_DrawBrushVis();
    EXPECT_TRUE(added.empty());
}

TEST_F(BrushVis, ColoursAreReadWhenTheListsAreBuilt) {
    // The colour has to be stored before the load, since it is written into the vertices when the
    // lists are built. Here 2 is clamped to 255, -1 to 0, and 0.5 * 255 = 127.5 is cut to 127.
    Cvar_Store("r_renderClipBrushes_rgba", "2 -1 0.5 1", true);
    ASSERT_EQ(Load(TestMap(ENTITIES)), "");
    const brushVisVertex_t &v = CL_BrushVisList(BRUSHVIS_CLIP)->faces[0].vertices[0];
    EXPECT_EQ(v.rgba[0], 255) << "clamped";
    EXPECT_EQ(v.rgba[1], 0);
    EXPECT_EQ(v.rgba[2], 127);
}

TEST_F(BrushVis, AnEntityTextNotInBracesEndsTheLoad) {
    EXPECT_EQ(Load(TestMap("\"classname\" \"worldspawn\"\n"), "borked"), "mape is borked\n");
    // A second load of a good map builds the lists anew, from nothing.
    ASSERT_EQ(Load(TestMap(ENTITIES)), "");
    EXPECT_EQ(Count(CL_BrushVisList(BRUSHVIS_CLIP)), 1);
    // Loading once more under another name must still leave one clip brush. A count of 2 would
    // mean the new list was added to the old one.
    ASSERT_EQ(Load(TestMap(ENTITIES), "bvis2"), "");
    EXPECT_EQ(Count(CL_BrushVisList(BRUSHVIS_CLIP)), 1);
    // An entity left open at the end of the text is taken as it is.
    ASSERT_EQ(Load(TestMap("{ \"classname\" \"trigger_once\" \"model\" \"*1\""), "open"), "");
    EXPECT_EQ(Count(CL_BrushVisList(BRUSHVIS_TRIGGER)), 1);
}

// Corners come from planes that meet, and parallel or coinciding planes have no single meeting
// point. A division by zero there would show up as an infinite or NaN coordinate, which the loop
// over all seven faces looks for. Both copies of the -x side, faces 0 and 6, must keep their four
// corners.
TEST_F(BrushVis, ParallelAndRepeatedSidesGiveNoStrayCorners) {
    bspwMap_t m = TestMap("{ \"classname\" \"worldspawn\" }");
    // The clip cube again with its -x side repeated: the repeated plane meets nothing new.
    bspwBrush_t twice = Bspw_BoxBrush({100, 100, 0}, {164, 164, 64}, SH_CLIP);
    twice.sides.push_back(twice.sides[0]);
    m.brushes[1] = twice;
    ASSERT_EQ(Load(m), "");
    const brushVisBrush_t *b = CL_BrushVisList(BRUSHVIS_CLIP);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->faceCount, 7);
    for (int f = 0; f < 7; f++)
        for (int i = 0; i < b->faces[f].vertexCount; i++)
            for (float c : b->faces[f].vertices[i].xyz)
                EXPECT_TRUE(std::isfinite(c));
    EXPECT_EQ(b->faces[0].vertexCount, 4);
    EXPECT_EQ(b->faces[6].vertexCount, 4);
}

TEST(BrushVisFaces, DegenerateFacesSortWithoutDividingByZero) {
    struct faceCase_t {
        const char *what;
        std::vector<std::array<float, 3>> points;
    };
    // These inputs have no usable angle around the centre: a single corner is its own centre,
    // equal corners have no direction, and NaN compares false with everything. For each the sort
    // only has to finish and keep the number of corners.
    const faceCase_t cases[] = {
        {"one corner", {{1, 2, 3}}},
        {"one corner four times", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
        {"a corner on the centre", {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}},
        {"a corner that is not a number", {{0, 0, 0}, {NAN, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
        {"a square", {{1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}},
    };
    const float3_t up = {0, 0, 1};
    for (const faceCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        brushVisVertex_t slots[BRUSHVIS_MAX_VERTICES] = {};
        // The face starts with zero corners and points at the local slots array, which it does not
        // own. CL_BrushVisAddVertex fills the slots in order and raises the count, so slots has to
        // outlive the face.
        brushVisFace_t face{0, slots, {}, {}};
        uint8_t rgba[4] = {1, 2, 3, 4};
        float st[2] = {0, 0};
        for (auto &p : c.points) {
            float3_t v = {p[0], p[1], p[2]};
            CL_BrushVisAddVertex(&face, v, rgba, st);
        }
        CL_BrushVisSortFace(&face, up);
        EXPECT_EQ(face.vertexCount, (int)c.points.size());
    }
    // The square comes out as a fan around its centre, starting from its first corner.
    brushVisVertex_t slots[BRUSHVIS_MAX_VERTICES] = {};
    brushVisFace_t face{0, slots, {}, {}};
    uint8_t rgba[4] = {};
    float st[2] = {};
    // The corners are given in crossing order, with the opposite corner second. After sorting it
    // must be at index 2, which holds for either turning direction, so the checks do not fix which
    // way the fan runs.
    for (auto p : {std::array<float, 3>{1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}) {
        float3_t v = {p[0], p[1], p[2]};
        CL_BrushVisAddVertex(&face, v, rgba, st);
    }
    CL_BrushVisSortFace(&face, up);
    EXPECT_EQ(face.vertices[0].xyz[0], 1);
    EXPECT_EQ(face.vertices[0].xyz[1], 1);
    EXPECT_EQ(face.vertices[2].xyz[0], -1) << "the opposite corner is half way round";
    EXPECT_EQ(face.vertices[2].xyz[1], -1);
    // More than 64 corners: the rest are dropped.
    for (int i = 0; i < 70; i++) {
        float3_t v = {(float)i, 0, 0};
        CL_BrushVisAddVertex(&face, v, rgba, st);
    }
    EXPECT_EQ(face.vertexCount, BRUSHVIS_MAX_VERTICES);
}

} // namespace
