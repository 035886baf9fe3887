// Area file generator: turns a grid of cells into a version-4 area file with
// one area per open cell, and the matching map for the server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Cell kinds as written in a description.
enum aasgenCell_t : char {
    AASGEN_SOLID = '#',
    AASGEN_OPEN = '.',
    AASGEN_WATER = '~',
    AASGEN_LADDER = 'H', // solid, its faces towards open cells are ladder faces
    AASGEN_CROUCH = 'c', // open, but only a crouching player fits
};

struct aasgenReach_t {
    int from = 0, to = 0; // area numbers
    int travelType = 0, travelTime = 0;
};

struct aasgenDesc_t {
    float cellSize = 64;
    std::array<float, 3> origin{};
    int nx = 0, ny = 0, nz = 0;
    std::vector<char> cells; // index (z * ny + y) * nx + x
    std::vector<aasgenReach_t> reaches;
    std::vector<std::vector<int>> clusters; // areas of clusters 1, 2, ...
    std::vector<std::array<int, 3>> portals; // portal area, front cluster, back cluster
    std::string entities;
    std::vector<float> zs; // layer boundaries bottom up (nz + 1), empty for cubes
    std::vector<std::array<int, 4>> contents; // cell x, y, z and area contents bits added
    std::vector<std::array<float, 6>> models; // brush models 1, 2, ...: mins, maxs (triggers, movers)
    // Shapes of area files in circulation:
    bool strip = false; // geometry removed: no vertexes, edge 0 alone, no face edges; routing lumps kept
    bool chain = false; // the tree cuts one x slab after another from the top, so it is about nx deep
    bool faceLinks = false; // links between neighbours run across their shared face, on the floor
};

struct aasgenOutput_t {
    std::vector<uint8_t> aas, bsp;
    int32_t checksum = 0;              // the server's checksum of bsp, also in the area file header
    std::vector<std::array<int, 3>> areaCells; // cell of area n at n - 1
};

// Description, one keyword a line ('#' at the line start is a grid row only inside "layer"):
//   cell SIZE | origin X Y Z | layer (then rows of cells, y upwards, x across; "end" closes)
//   reach FROM TO TRAVELTYPE TIME | cluster AREA... | portal AREA FRONT BACK | entities (the rest of the text)
//   zs Z0 Z1 ... (layer boundaries, one more than layers) | contents X Y Z BITS (area contents of a cell)
//   model X0 Y0 Z0 X1 Y1 Z1 (the next brush model of the map, a box that blocks nothing)
//   strip (write the file without its geometry) | chain (a tree of x slabs, one below the other)
//   facelinks (links between neighbours cross their shared face on the floor, not centre to centre)
bool Aasgen_Parse(const std::string &text, aasgenDesc_t &desc, std::string &error);
char Aasgen_CellAt(const aasgenDesc_t &desc, int x, int y, int z);
bool Aasgen_Build(const aasgenDesc_t &desc, aasgenOutput_t &out, std::string &error);
// Loads the output through the bot library and checks it with the library's own
// queries: cell centre to area, faces contain their centroids, area capacity.
bool Aasgen_Check(const aasgenDesc_t &desc, const aasgenOutput_t &out, std::string &error);
// The coordinate of a lattice line: cells are cubes except on z with "zs".
float Aasgen_Coord(const aasgenDesc_t &desc, int axis, int lattice);
// Area number of the open cell, 0 for a solid one.
int Aasgen_AreaOfCell(const aasgenDesc_t &desc, int x, int y, int z);

// -- shapes of real maps for the reachability, clustering and routing tests ------------
// A ledge reached by a rocket jump that needs far less than the full move speed across.
std::string Aasgen_RocketLedgeText();
// A jump pad throwing straight up beside a shelf reached only by steering in the air.
std::string Aasgen_AirControlPadText();
// A floor of side x side open cells (area y * side + x + 1 at x, y) listed as one cluster, without
// links: the caller appends its "reach" lines.
std::string Aasgen_FloorClusterText(int side);
// One cluster of side x side areas with walking links of varied times.
std::string Aasgen_LargeClusterText(int side);
// A large map: storeys of rooms over side x side cells of 64 (storeys x 180 high), one area per open cell,
// with walls and doorways, pillars, floor patches a step and a jump lower, water pools, pits down to the
// storey below with ladders beside some, items that make rocket jump goals, and jump pads and teleporters
// (brush models 1, 2, ...). No links in the file.
std::string Aasgen_StoreysText(int side, int storeys);
