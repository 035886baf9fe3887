// The collision tests' fixture: start-up of the engine parts they use and the reference map.
#include "cm_fixture.h"

// Builds the world the collision tests share. The order of the pushes into shaders and brushes
// must match the SH_ and BR_ enums, since leafs, models and tests refer to them by those indices.
bspwMap_t CMT_ReferenceMap() {
    bspwMap_t m;
    m.shaders = {{"textures/solid", 0, CONTENTS_SOLID},      {"textures/floortop", SF_FLOORTOP, CONTENTS_SOLID},
                 {"textures/water", SF_WATER, CONTENTS_WATER}, {"textures/door", 0, CONTENTS_SOLID},
                 {"textures/slope", SF_SLOPE, CONTENTS_SOLID},  {"textures/wall", SF_WALL, CONTENTS_SOLID},
                 {"textures/curve", SF_CURVE, CONTENTS_SOLID}};
    // The sides run -x, +x, -y, +y, -z, +z, so the last entry is the top of the floor and the one
    // side with its own shader.
    int floorSides[6] = {SH_SOLID, SH_SOLID, SH_SOLID, SH_SOLID, SH_SOLID, SH_FLOORTOP};
    m.brushes.push_back(Bspw_BoxBrush({-512, -512, -16}, {512, 512, 0}, SH_SOLID, floorSides));
    m.brushes.push_back(Bspw_BoxBrush({256, -512, 0}, {272, 512, 256}, SH_WALL));
    bspwBrush_t wedge = Bspw_BoxBrush({-200, -512, 0}, {-100, 512, 100}, SH_SOLID);
    // The normal has unit length, so the distance is scaled by SQRT_HALF too. The cut leaves the
    // wedge reaching x = -100 at z = 0 but just x = -200 at z = 100.
    wedge.sides.push_back({{SQRT_HALF, 0, SQRT_HALF}, -100 * SQRT_HALF, SH_SLOPE});
    m.brushes.push_back(wedge);
    m.brushes.push_back(Bspw_BoxBrush({-512, -512, 0}, {-300, 512, 64}, SH_WATER));
    m.brushes.push_back(Bspw_BoxBrush({-8, -64, 0}, {8, 64, 128}, SH_DOOR));

    bspwNode_t n0, n1;
    n0.normal = {1, 0, 0};
    n0.dist = 0;
    // A negative child is a leaf, stored as -1 - leaf: -1 is leaf 0, -2 leaf 1, -3 leaf 2.
    n0.children[0] = -1; // leaf 0
    n0.children[1] = 1;
    n1.normal = {0.6f, 0.8f, 0};
    n1.dist = -100;
    n1.children[0] = -2; // leaf 1
    n1.children[1] = -3; // leaf 2
    m.nodes = {n0, n1};
    // surface 0: a flat 3 x 3 patch at z = 64 whose middle points lie on the chords
    bspwSurface_t flat;
    flat.shader = SH_CURVE;
    flat.width = flat.height = 3;
    for (float y : {-200.0f, -136.0f, -72.0f})
        for (float x : {64.0f, 128.0f, 192.0f})
            flat.points.push_back({x, y, 64});
    // surface 1: a ridge curved along x, z = 240 t (1 - t) for x = 8 + 240 t, over y 72..200
    bspwSurface_t ridge;
    ridge.shader = SH_CURVE;
    ridge.width = ridge.height = 3;
    // Middle control points at 120 pull the curve to half that height: 2 t (1 - t) * 120 peaks at
    // 60, where x = 128.
    for (float y : {72.0f, 136.0f, 200.0f})
        for (int c = 0; c < 3; c++)
            ridge.points.push_back({8.0f + 120.0f * c, y, c == 1 ? 120.0f : 0.0f});
    // surface 2: a flat surface with no collision
    bspwSurface_t planar;
    planar.shader = SH_SOLID;
    planar.type = 1;
    m.surfaces = {flat, ridge, planar};

    // No leaf lists BR_DOOR, because that brush belongs to model 1.
    m.leafs = {{0, 0, {BR_FLOOR, BR_WALL}, {0, 1, 2}},
               {1, 1, {BR_FLOOR, BR_WEDGE, BR_WATER}, {}},
               {2, 2, {BR_FLOOR, BR_WEDGE, BR_WATER}, {}}};
    bspwModel_t world, door;
    world.mins = {-512, -512, -16};
    world.maxs = {512, 512, 256};
    // Brushes 0 to 3 are the world's, so the door has to stay last in the list.
    world.numBrushes = 4;
    world.numSurfaces = 3;
    door.mins = {-8, -64, 0};
    door.maxs = {8, 64, 128};
    door.firstBrush = BR_DOOR;
    door.numBrushes = 1;
    m.models = {world, door};
    m.hasVis = true;
    m.visClusters = 3;
    m.visRowBytes = 1;
    // Bit c of row r says that cluster r sees cluster c: 0x03 lets cluster 0 see 0 and 1, 0x06
    // lets cluster 2 see 1 and 2.
    m.visRows = {0x03, 0x07, 0x06};
    m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    return m;
}

void cmFixture_t::SetUp() {
    Z_StartupSmall();
    Z_StartupMain(32);
    Cvar_Startup();
    Hunk_Startup(64);
    Com_ResetErrorState();
}

// The loaded map is global state, so it is dropped here and cannot leak into the next test.
void cmFixture_t::TearDown() { CM_UnloadMap(); }

void cmFixture_t::Load(const bspwMap_t &map, int clientLoad) { LoadBytes(Bspw_Write(map), clientLoad); }

void cmFixture_t::LoadBytes(const std::vector<uint8_t> &bytes, int clientLoad) {
    int checksum = 0;
    CM_LoadMapFromBuffer("maps/cmtest.bsp", bytes.data(), (int)bytes.size(), clientLoad, &checksum);
}

