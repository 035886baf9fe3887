// Map writer: builds version-46 BSP files from a small description (test and server fixtures).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef std::array<float, 3> bspwVec_t;

struct bspwShader_t {
    std::string name;
    int surfaceFlags = 0;
    int contents = 0;
};

struct bspwSide_t {
    bspwVec_t normal{};
    float dist = 0;
    int shader = 0;
};

// Map brushes begin with their six axial sides in the order -x, +x, -y, +y, -z, +z.
struct bspwBrush_t {
    int shader = 0;
    std::vector<bspwSide_t> sides;
};

struct bspwNode_t {
    bspwVec_t normal{};
    float dist = 0;
    int children[2] = {-1, -1}; // as in the file: >= 0 a node, c < 0 the leaf -1-c
};

struct bspwLeaf_t {
    int cluster = 0;
    int area = 0;
    std::vector<int> brushes;
    std::vector<int> surfaces;
};

struct bspwModel_t {
    bspwVec_t mins{}, maxs{};
    int firstBrush = 0, numBrushes = 0;
    int firstSurface = 0, numSurfaces = 0;
};

struct bspwSurface_t {
    int shader = 0;
    int type = 2; // 2 = patch
    int width = 0, height = 0;
    std::vector<bspwVec_t> points; // rows of width points
};

struct bspwMap_t {
    int32_t ident = 0x50534256;
    int32_t version = 46;
    std::vector<bspwShader_t> shaders;
    std::vector<bspwBrush_t> brushes;
    std::vector<bspwNode_t> nodes;   // none: one node whose children are both leaf 0
    std::vector<bspwLeaf_t> leafs;   // none: one leaf (cluster 0, area 0) with every world brush and surface
    std::vector<bspwModel_t> models; // none: model 0 holding every brush and surface
    std::vector<bspwSurface_t> surfaces;
    bool hasVis = false;
    int visClusters = 0, visRowBytes = 0;
    std::vector<uint8_t> visRows;
    std::string entities; // written with a terminating zero byte
    // Raw replacement of a lump's bytes (malformed-map tests).
    std::optional<std::vector<uint8_t>> lumpOverride[17];
};

// A brush with the six axial sides of a box, all with one shader unless sideShaders gives one per side.
bspwBrush_t Bspw_BoxBrush(const bspwVec_t &mins, const bspwVec_t &maxs, int shader, const int *sideShaders = nullptr);

// Replaces nodes and leafs with an axial tree over the world brushes and surfaces: each leaf holds at
// most maxPerLeaf of them where their boxes allow it; leaf i gets cluster i and area 0.
void Bspw_BuildTree(bspwMap_t &map, int maxPerLeaf);

std::vector<uint8_t> Bspw_Write(const bspwMap_t &map);

// Reads the text description (see bspwriter_main.cpp); false with a message on a bad line.
bool Bspw_ParseDescription(const std::string &text, bspwMap_t &map, std::string &error);

// Byte offset of a lump's entry in the header (offset, then length), for tests that mutate headers.
constexpr int Bspw_LumpEntryOffset(int lump) { return 8 + lump * 8; }

// Generated levels: 6 x 6 rooms of 1024 units with walls, doorways and clutter, in the shapes that cost real
// maps the most per trace. crowdedLeafs: 4400 brushes in leafs of up to 300; curvedPatches: fewer brushes
// and about 700 curved patches (arches, pipes, columns, trims, bumpy floors, domes), leafs of up to 120.
enum class bspwLevelShape_t { crowdedLeafs, curvedPatches };
struct bspwLevel_t {
    bspwMap_t map;
    std::vector<bspwVec_t> spots; // open places a player box fits, also the map's spawn points
};
bspwLevel_t Bspw_GenerateLevel(bspwLevelShape_t shape, uint32_t seed);
