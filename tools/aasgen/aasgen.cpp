// Builds the area file and the map of a cell grid. Outside the grid is solid.
#include "aasgen.h"

#include "botlib/bl_aas.h"
#include "bspwriter.h"
#include "common/com_digest.h"

#include <cmath>
#include <map>
#include <sstream>

namespace {
// Turns the text description of a cell grid into two matching byte images, an area file for the
// bot library and a map. Aasgen_Parse fills the description and Aasgen_Build works from it,
// collecting planes, vertexes, edges, faces and tree nodes in a builder_t before it lays out
// areas, links, clusters and portals. Open, water and crouch cells become one area each, numbered
// from 1 with x fastest, then y, then z; ladder and solid cells have number 0. The map is written
// before the area file, because the area file's header carries the map's checksum.
bool Aasgen_IsArea(char c) { return c == AASGEN_OPEN || c == AASGEN_WATER || c == AASGEN_CROUCH; }

// Copies the items' memory as it stands, so the struct layout and byte order of this machine
// become the file format. Items must be plain data without pointers.
template <typename T> void Aasgen_Append(std::vector<uint8_t> &out, const std::vector<T> &items) {
    const auto *p = (const uint8_t *)items.data();
    out.insert(out.end(), p, p + items.size() * sizeof(T));
}

// Gathers the geometry lumps, with maps that let neighbouring cells share planes, vertexes and
// edges. It keeps a reference to the description, which must outlive it. Edges, faces and nodes
// start with an unused record 0, because their numbers are stored with a sign or beside a 0 that
// means none or solid.
struct builder_t {
    const aasgenDesc_t &d;
    std::vector<int> areaOf; // per cell: its area number, 0 for a solid one
    std::vector<std::array<float, 3>> vertexes;
    std::map<std::array<int, 3>, int> vertexOf;
    std::vector<aasPlane_t> planes;
    std::map<std::pair<int, int>, int> planeOf; // axis, lattice coordinate -> even plane
    std::vector<aasEdge_t> edges{aasEdge_t{}};
    std::map<std::pair<int, int>, int> edgeOf;
    std::vector<int32_t> edgeIndex;
    std::vector<aasFace_t> faces{aasFace_t{}};
    // A positive entry means the area lies in front of the face, a negative one that it lies
    // behind. It has to be sized to the number of areas before the first AddFace, which indexes it
    // directly.
    std::vector<std::vector<int32_t>> areaFaces; // per area
    std::vector<aasNode_t> nodes{aasNode_t{}};

    explicit builder_t(const aasgenDesc_t &desc) : d(desc), areaOf(desc.cells.size()) {
        int n = 0;
        // Cells open, solid, open get the numbers 1, 0, 2. Aasgen_AreaOfCell and the areaCells
        // list of Aasgen_Build count in the same order, and the three must stay in step.
        for (size_t i = 0; i < areaOf.size(); i++)
            areaOf[i] = Aasgen_IsArea(desc.cells[i]) ? ++n : 0;
    }
    int AreaOf(int x, int y, int z) const {
        if (x < 0 || y < 0 || z < 0 || x >= d.nx || y >= d.ny || z >= d.nz)
            return 0;
        // In a grid with nx 4 and ny 3, cell (1, 2, 1) is at (1 * 3 + 2) * 4 + 1 = 21.
        return areaOf[(size_t)((z * d.ny + y) * d.nx + x)];
    }

    float Coord(int axis, int lattice) const { return Aasgen_Coord(d, axis, lattice); }
    // Vertexes are looked up by whole lattice coordinates, so corners shared by several cells
    // match exactly, with no comparison of floats.
    int Vertex(const std::array<int, 3> &l) {
        auto [it, fresh] = vertexOf.try_emplace(l, (int)vertexes.size());
        if (fresh)
            vertexes.push_back({Coord(0, l[0]), Coord(1, l[1]), Coord(2, l[2])});
        return it->second;
    }
    // Makes planes in opposite pairs and returns the even one, whose normal points up its axis;
    // number ^ 1 is the same plane seen from the other side. The first call makes planes 0 and 1,
    // the next new coordinate 2 and 3.
    int Plane(int axis, int lattice) {
        auto [it, fresh] = planeOf.try_emplace({axis, lattice}, (int)planes.size());
        if (fresh) {
            aasPlane_t p = {};
            p.normal[axis] = 1;
            p.dist = Coord(axis, lattice);
            p.type = axis;
            planes.push_back(p);
            // The opposite half needs its distance negated too: coordinate 64 is stored as normal
            // 1, dist 64 and as normal -1, dist -64. Both must be pushed together or the even and
            // odd pairing is lost.
            p.normal[axis] = -1;
            p.dist = -p.dist;
            planes.push_back(p);
        }
        return it->second;
    }
    // Gives the edge from a to b as a signed number, negative when it is stored the other way
    // round. If the first face asks for (3, 7) and gets 1, a neighbour that walks (7, 3) gets -1.
    // The reverse is looked up first, so one edge is never stored in both directions.
    int32_t EdgeEntry(int a, int b) {
        auto it = edgeOf.find({b, a});
        if (it != edgeOf.end())
            return -it->second;
        auto [at, fresh] = edgeOf.try_emplace({a, b}, (int)edges.size());
        if (fresh)
            edges.push_back({{a, b}});
        return at->second;
    }
    // The face on the lattice plane axis = c covering cell (u, v) of the other two axes.
    void AddFace(int axis, const std::array<int, 3> &low, int planeNum, int flags, int front, int back) {
        // The other two axes are taken in cyclic order, so that u, v and the axis are
        // right-handed: for axis 2 they are 0 and 1. The winding below depends on this.
        const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
        std::array<std::array<int, 3>, 4> corners;
        // The corners run (0,0), (1,0), (1,1), (0,1) in u and v from the low one, which is
        // anticlockwise seen from the positive side of the axis.
        for (int i = 0; i < 4; i++) {
            corners[(size_t)i] = low;
            corners[(size_t)i][(size_t)ua] += (i == 1 || i == 2);
            corners[(size_t)i][(size_t)va] += (i >= 2);
        }
        // The containment test wants (B - A) x normal to point inwards: clockwise seen from the normal.
        const float n = planes[(size_t)planeNum].normal[axis];
        // Swapping corners 1 and 3 turns the walk round and keeps its first corner. A plane that
        // points down its axis already sees the corners clockwise.
        if (n > 0)
            std::swap(corners[1], corners[3]);
        aasFace_t f = {};
        f.planeNum = planeNum;
        f.faceFlags = flags;
        f.numEdges = 4;
        // Taken before the four entries are pushed, so it names the first of them.
        f.firstEdge = (int)edgeIndex.size();
        f.frontArea = front;
        f.backArea = back;
        for (int i = 0; i < 4; i++)
            edgeIndex.push_back(EdgeEntry(Vertex(corners[(size_t)i]), Vertex(corners[(size_t)(i + 1) % 4])));
        const int num = (int)faces.size();
        faces.push_back(f);
        // A face between two areas is one record listed by both, with opposite signs. A face
        // against solid has back 0 and is listed only by its front area.
        areaFaces[(size_t)front].push_back(num);
        if (back)
            areaFaces[(size_t)back].push_back(-num);
    }
    // Looks through the cells from lo up to, but not including, hi. The tree uses it to end a
    // branch as soon as nothing but solid is left in it.
    bool AnyArea(const std::array<int, 3> &lo, const std::array<int, 3> &hi) const {
        for (int z = lo[2]; z < hi[2]; z++)
            for (int y = lo[1]; y < hi[1]; y++)
                for (int x = lo[0]; x < hi[0]; x++)
                    if (AreaOf(x, y, z))
                        return true;
        return false;
    }
    // The top x slab in front of a node, the rest behind it and cut the same way.
    int Chain(const std::array<int, 3> &lo, const std::array<int, 3> &hi) {
        // With areas left in each remainder, a grid 4 cells wide is cut at x = 3, 2 and 1, which
        // gives a tree about as deep as the grid is wide. A slab one cell thick, or a box without
        // areas, goes to Node.
        if (hi[0] - lo[0] < 2 || !AnyArea(lo, hi))
            return Node(lo, hi);
        // The record is reserved before the recursion, so a parent has a lower number than its
        // children and the root is node 1. It is reached by number afterwards, since the recursion
        // can grow the vector and move its records.
        const int num = (int)nodes.size();
        nodes.push_back({Plane(0, hi[0] - 1), {0, 0}});
        std::array<int, 3> slab = lo, rest = hi;
        slab[0] = hi[0] - 1;
        rest[0] = hi[0] - 1;
        const int front = Node(slab, hi);
        const int back = Chain(lo, rest);
        nodes[(size_t)num].children[0] = front;
        nodes[(size_t)num].children[1] = back;
        return num;
    }
    // Returns a child in the tree's own terms: 0 for solid, minus the area number for a single
    // cell, or a positive node number. It halves the longest side of the box, measured in cells,
    // and on a tie takes the lower axis.
    int Node(const std::array<int, 3> &lo, const std::array<int, 3> &hi) {
        if (!AnyArea(lo, hi))
            return 0;
        int axis = 0;
        for (int a = 1; a < 3; a++)
            if (hi[(size_t)a] - lo[(size_t)a] > hi[(size_t)axis] - lo[(size_t)axis])
                axis = a;
        // The longest side is 1, so the box is a single cell. AnyArea has already found an area in
        // it, so the result is never 0 here.
        if (hi[(size_t)axis] - lo[(size_t)axis] == 1)
            return -AreaOf(lo[0], lo[1], lo[2]);
        // The side is at least 2 long, so both halves hold cells and the recursion ends. A side
        // from 0 to 5 is cut at 2, leaving 2 cells behind and 3 in front.
        const int mid = (lo[(size_t)axis] + hi[(size_t)axis]) / 2;
        const int num = (int)nodes.size();
        nodes.push_back({Plane(axis, mid), {0, 0}});
        std::array<int, 3> split = hi;
        split[(size_t)axis] = mid;
        const int back = Node(lo, split);
        split = lo;
        split[(size_t)axis] = mid;
        const int front = Node(split, hi);
        // The node's plane is the even one and points up the axis, so the higher half is in front
        // and must be child 0.
        nodes[(size_t)num].children[0] = front;
        nodes[(size_t)num].children[1] = back;
        return num;
    }
};
// A link as the computation makes one between neighbours: from just before the face it crosses to just
// past it, on the floor of the area it leaves.
void Aasgen_LinkOnFace(const aasPlane_t &plane, const aasArea_t &from, const aasArea_t &to, aasReach_t &r) {
    const int axis = plane.type;
    // Multiplying by the normal gives the real coordinate for either plane of a pair: dist -64
    // with normal -1 is 64 again.
    const float at = plane.dist * plane.normal[axis];
    const float dir = to.center[axis] > from.center[axis] ? 1.0f : -1.0f;
    memcpy(r.start, from.center, sizeof(r.start));
    memcpy(r.end, from.center, sizeof(r.end));
    // For a face at 64 a link going up the axis starts at 63 and ends at 69; one going down starts
    // at 65 and ends at 59. Across a side wall the height is then set to the floor of the area
    // left, while a vertical link keeps these heights.
    r.start[axis] = at - dir;
    r.end[axis] = at + 5 * dir;
    if (axis != 2)
        r.start[2] = r.end[2] = from.mins[2];
}

// What the content tools leave of the geometry: an empty vertex lump, the edge lump's record 0, and faces
// that keep their planes, flags and areas but name no edges.
void Aasgen_StripGeometry(std::vector<std::array<float, 3>> &vertexes, std::vector<aasEdge_t> &edges,
                          std::vector<int32_t> &edgeIndex, std::vector<aasFace_t> &faces) {
    vertexes.clear();
    edges.assign(1, aasEdge_t{});
    edgeIndex.clear();
    // The edge index is now empty, so a face that kept its range would point past its end.
    for (aasFace_t &f : faces)
        f.numEdges = f.firstEdge = 0;
}
} // namespace

// Turns a lattice number into a world coordinate. With origin 0 and cell size 64, lattice 3 is
// 192. If heights are listed they replace this on the z axis, origin included: with zs 0 40 200,
// lattice 1 is 40.
float Aasgen_Coord(const aasgenDesc_t &d, int axis, int lattice) {
    if (axis == 2 && !d.zs.empty() && lattice >= 0 && lattice < (int)d.zs.size())
        return d.zs[(size_t)lattice];
    return d.origin[(size_t)axis] + (float)lattice * d.cellSize;
}

// Reading outside the grid as solid is what gives the cells on its border their outer walls in
// Aasgen_Build.
char Aasgen_CellAt(const aasgenDesc_t &d, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= d.nx || y >= d.ny || z >= d.nz)
        return AASGEN_SOLID;
    return d.cells[(size_t)((z * d.ny + y) * d.nx + x)];
}

// Counts the area cells up to and including this one, which gives the number builder_t assigns. It
// walks the grid from its start on each call. Cells that are no area give 0.
int Aasgen_AreaOfCell(const aasgenDesc_t &d, int x, int y, int z) {
    if (!Aasgen_IsArea(Aasgen_CellAt(d, x, y, z)))
        return 0;
    int n = 0;
    const int index = (z * d.ny + y) * d.nx + x;
    for (int i = 0; i <= index; i++)
        n += Aasgen_IsArea(d.cells[(size_t)i]);
    return n;
}

// Reads one keyword per line into d, then sizes the grid once the layers are known. Links,
// clusters, portals, contents and models are appended to what d already holds, so it should come
// in fresh. On failure d may be partly filled and error names the last line read.
bool Aasgen_Parse(const std::string &text, aasgenDesc_t &d, std::string &error) {
    std::istringstream in(text);
    std::string line;
    int lineNum = 0;
    std::vector<std::vector<std::string>> layers;
    bool inLayer = false;
    auto fail = [&](const std::string &why) {
        error = "line " + std::to_string(lineNum) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        lineNum++;
        // Inside a layer a line is taken as a row of cells just as written, blank lines and lines
        // with a leading slash included, until one that is exactly "end".
        if (inLayer) {
            if (line == "end")
                inLayer = false;
            else
                layers.back().push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '/')
            continue;
        if (key == "cell") {
            if (!(words >> d.cellSize) || !(d.cellSize > 0) || d.cellSize > 4096)
                return fail("cell size must be in (0, 4096]");
        } else if (key == "origin") {
            if (!(words >> d.origin[0] >> d.origin[1] >> d.origin[2]))
                return fail("origin needs three numbers");
        } else if (key == "layer") {
            layers.emplace_back();
            inLayer = true;
        } else if (key == "reach") {
            // Only the time is checked here, against the 16 bits it is stored in. The area numbers
            // can't be checked before the whole grid is known, so Aasgen_Build does that.
            aasgenReach_t r;
            if (!(words >> r.from >> r.to >> r.travelType >> r.travelTime) || r.travelTime < 0 ||
                r.travelTime > 65535)
                return fail("reach needs FROM TO TRAVELTYPE TIME");
            d.reaches.push_back(r);
        } else if (key == "cluster") {
            std::vector<int> areas;
            for (int a; words >> a;)
                areas.push_back(a);
            if (areas.empty())
                return fail("cluster needs areas");
            d.clusters.push_back(areas);
        } else if (key == "portal") {
            std::array<int, 3> p;
            if (!(words >> p[0] >> p[1] >> p[2]))
                return fail("portal needs AREA FRONT BACK");
            d.portals.push_back(p);
        } else if (key == "zs") {
            // A later zs line replaces an earlier one. The heights must rise strictly, or a layer
            // would have no thickness.
            d.zs.clear();
            for (float z; words >> z;) {
                if (!d.zs.empty() && !(z > d.zs.back()))
                    return fail("zs must rise");
                d.zs.push_back(z);
            }
        } else if (key == "contents") {
            std::array<int, 4> c;
            if (!(words >> c[0] >> c[1] >> c[2] >> c[3]))
                return fail("contents needs X Y Z BITS");
            d.contents.push_back(c);
        } else if (key == "model") {
            std::array<float, 6> m;
            if (!(words >> m[0] >> m[1] >> m[2] >> m[3] >> m[4] >> m[5]) || !(m[0] < m[3] && m[1] < m[4] && m[2] < m[5]))
                return fail("model needs MINS MAXS, each below the other");
            d.models.push_back(m);
        } else if (key == "strip") {
            d.strip = true;
        } else if (key == "chain") {
            d.chain = true;
        } else if (key == "facelinks") {
            d.faceLinks = true;
        } else if (key == "entities") {
            // Takes the rest of the text unchanged, so this keyword has to come last. The entities
            // begin on the line after it.
            std::ostringstream rest;
            rest << in.rdbuf();
            d.entities = rest.str();
            break;
        } else {
            return fail("unknown keyword " + key);
        }
    }
    if (inLayer)
        return fail("layer without end");
    if (layers.empty())
        return fail("no layer");
    // The grid is as wide as the longest row and as deep as the layer with the most rows; shorter
    // ones are filled up with solid below. Layers without rows give an empty grid, which passes
    // here and is refused by Aasgen_Build.
    d.nz = (int)layers.size();
    d.ny = 0;
    d.nx = 0;
    for (const auto &rows : layers) {
        d.ny = std::max(d.ny, (int)rows.size());
        for (const auto &r : rows)
            d.nx = std::max(d.nx, (int)r.size());
    }
    // The product is made in 64 bits, as three large sizes could overflow an int. A grid of 128 x
    // 128 x 64 is exactly 2^20 cells and still passes.
    if ((int64_t)d.nx * d.ny * d.nz > 1 << 20)
        return fail("grid larger than 2^20 cells");
    // Heights are boundaries, not layers: two layers need a floor, a middle and a top.
    if (!d.zs.empty() && (int)d.zs.size() != d.nz + 1)
        return fail("zs needs one more boundary than layers");
    d.cells.assign((size_t)d.nx * (size_t)d.ny * (size_t)d.nz, AASGEN_SOLID);
    for (int z = 0; z < d.nz; z++)
        for (int y = 0; y < (int)layers[(size_t)z].size(); y++) {
            const std::string &row = layers[(size_t)z][(size_t)y];
            for (int x = 0; x < (int)row.size(); x++) {
                const char c = row[(size_t)x];
                if (c != AASGEN_SOLID && c != AASGEN_OPEN && c != AASGEN_WATER && c != AASGEN_LADDER &&
                    c != AASGEN_CROUCH)
                    return fail(std::string("unknown cell '") + c + "'");
                d.cells[(size_t)((z * d.ny + y) * d.nx + x)] = c;
            }
        }
    return true;
}

// Builds both images from a description whose cells fill nx * ny * nz, as Aasgen_Parse leaves it.
// On failure it returns false with the reason in error, and out may already hold its list of
// cells.
bool Aasgen_Build(const aasgenDesc_t &d, aasgenOutput_t &out, std::string &error) {
    builder_t b(d);
    out.areaCells.clear();
    for (int z = 0; z < d.nz; z++)
        for (int y = 0; y < d.ny; y++)
            for (int x = 0; x < d.nx; x++)
                if (Aasgen_IsArea(Aasgen_CellAt(d, x, y, z)))
                    out.areaCells.push_back({x, y, z});
    // One more than the cells, for the unused area 0. Entry i of areaCells therefore belongs to
    // area i + 1.
    const int numAreas = (int)out.areaCells.size() + 1;
    if (numAreas < 2) {
        error = "no open cell";
        return false;
    }
    b.areaFaces.resize((size_t)numAreas);
    std::vector<int> areaFlags((size_t)numAreas);
    // Every boundary between a cell and its neighbour above on each axis, the grid's lower walls included.
    for (int axis = 0; axis < 3; axis++)
        for (int z = axis == 2 ? -1 : 0; z < d.nz; z++)
            for (int y = axis == 1 ? -1 : 0; y < d.ny; y++)
                for (int x = axis == 0 ? -1 : 0; x < d.nx; x++) {
                    // Only the axis being walked starts at -1, so each boundary is met once: two
                    // cells along x give the planes 0, 1 and 2. The low corner of hi is also the
                    // low corner of the face between the two cells.
                    std::array<int, 3> lo = {x, y, z}, hi = lo;
                    hi[(size_t)axis]++;
                    const char cl = Aasgen_CellAt(d, lo[0], lo[1], lo[2]), ch = Aasgen_CellAt(d, hi[0], hi[1], hi[2]);
                    const int al = b.AreaOf(lo[0], lo[1], lo[2]);
                    const int ah = b.AreaOf(hi[0], hi[1], hi[2]);
                    // Solid against solid or ladder needs no face, since no area would own it.
                    if (!al && !ah)
                        continue;
                    const int plane = b.Plane(axis, hi[(size_t)axis]);
                    if (al && ah) {
                        // The plane faces into its front area.
                        b.AddFace(axis, hi, plane, 0, ah, al);
                        continue;
                    }
                    // The side that is no area: a solid cell, a ladder, or the outside of the
                    // grid. A ladder thus shows only as a flag on the faces of the areas around
                    // it.
                    const char solid = al ? ch : cl;
                    int flags = FF_SOLID | (solid == AASGEN_LADDER ? FF_LADDER : 0);
                    const int area = al ? al : ah;
                    // Only a face below an area is ground; a ceiling has the area on its low side.
                    if (axis == 2 && ah)
                        flags |= FF_GROUND;
                    // The area is always the front of a wall. When it is the lower cell, the
                    // opposite plane of the pair is used so that the normal points into it.
                    b.AddFace(axis, hi, al ? plane ^ 1 : plane, flags, area, 0);
                    if (flags & FF_GROUND)
                        areaFlags[(size_t)area] |= AF_GROUNDED;
                    if (flags & FF_LADDER)
                        areaFlags[(size_t)area] |= AF_LADDER;
                }
    // The first node made is the root, node 1; a grid of one cell still needs a node above its leaf.
    const std::array<int, 3> gridLo = {0, 0, 0}, gridHi = {d.nx, d.ny, d.nz};
    // A result of 0 or less means no node was made. Both children of the extra node then lead to
    // the same leaf, so it doesn't matter which plane it has.
    if (const int root = d.chain ? b.Chain(gridLo, gridHi) : b.Node(gridLo, gridHi); root <= 0)
        b.nodes.push_back({b.Plane(0, 0), {root, root}});

    std::vector<int32_t> faceIndex;
    std::vector<aasArea_t> areas((size_t)numAreas);
    std::vector<aasAreaSettings_t> settings((size_t)numAreas);
    for (int a = 1; a < numAreas; a++) {
        const auto &cell = out.areaCells[(size_t)a - 1];
        const char c = Aasgen_CellAt(d, cell[0], cell[1], cell[2]);
        aasArea_t &ar = areas[(size_t)a];
        ar.areaNum = a;
        // The area's faces are copied into one unbroken run, and the start has to be read before
        // they are added.
        ar.firstFace = (int)faceIndex.size();
        ar.numFaces = (int)b.areaFaces[(size_t)a].size();
        faceIndex.insert(faceIndex.end(), b.areaFaces[(size_t)a].begin(), b.areaFaces[(size_t)a].end());
        for (int i = 0; i < 3; i++) {
            ar.mins[i] = b.Coord(i, cell[(size_t)i]);
            ar.maxs[i] = b.Coord(i, cell[(size_t)i] + 1);
            ar.center[i] = (ar.mins[i] + ar.maxs[i]) / 2;
        }
        aasAreaSettings_t &s = settings[(size_t)a];
        s.contents = c == AASGEN_WATER ? AC_WATER : 0;
        // Extra bits are added to what the cell type gives, and several entries for one cell add
        // up. An entry for a cell that is no area matches nothing.
        for (const auto &extra : d.contents)
            if (extra[0] == cell[0] && extra[1] == cell[1] && extra[2] == cell[2])
                s.contents |= extra[3];
        s.areaFlags = areaFlags[(size_t)a] | (c == AASGEN_WATER ? AF_LIQUID : 0);
        s.presenceType = c == AASGEN_CROUCH ? PT_CROUCH : PT_NORMAL | PT_CROUCH;
    }
    std::vector<aasReach_t> reaches(1); // reachability 0 is a dummy: the route code reads 0 as none
    // Links are gathered area by area, because each area names its own only by a first number and
    // a count. Given 2 to 1, 1 to 2 and 2 to 3, area 1 gets link 1 and area 2 gets links 2 and 3,
    // in the order they were described.
    for (int a = 1; a < numAreas; a++) {
        settings[(size_t)a].firstReachableArea = (int)reaches.size();
        for (const aasgenReach_t &r : d.reaches) {
            if (r.from != a)
                continue;
            if (r.to < 1 || r.to >= numAreas) {
                error = "reach to area " + std::to_string(r.to) + " out of range";
                return false;
            }
            aasReach_t rr = {};
            rr.areaNum = r.to;
            // Finds the face the two areas share. For areas that don't touch it stays 0, and the
            // link keeps running from centre to centre even when face links are asked for.
            for (int32_t f : b.areaFaces[(size_t)a]) {
                const aasFace_t &face = b.faces[(size_t)(f < 0 ? -f : f)];
                if (face.frontArea == r.to || face.backArea == r.to)
                    rr.faceNum = f < 0 ? -f : f;
            }
            memcpy(rr.start, areas[(size_t)a].center, sizeof(rr.start));
            memcpy(rr.end, areas[(size_t)r.to].center, sizeof(rr.end));
            if (d.faceLinks && rr.faceNum)
                Aasgen_LinkOnFace(b.planes[(size_t)b.faces[(size_t)rr.faceNum].planeNum], areas[(size_t)a],
                                  areas[(size_t)r.to], rr);
            rr.travelType = r.travelType;
            rr.travelTime = (uint16_t)r.travelTime;
            reaches.push_back(rr);
        }
        settings[(size_t)a].numReachableAreas = (int)reaches.size() - settings[(size_t)a].firstReachableArea;
    }
    // Without any link the lump stays empty: the library then computes the links itself.
    if (d.reaches.empty()) {
        reaches.clear();
        for (aasAreaSettings_t &s : settings)
            s.firstReachableArea = 0;
    }
    // The loop above only picks up links whose start is a real area, so without this check a wrong
    // start would be dropped without a word.
    for (const aasgenReach_t &r : d.reaches)
        if (r.from < 1 || r.from >= numAreas) {
            error = "reach from area " + std::to_string(r.from) + " out of range";
            return false;
        }
    // Number 0 is left unused in both lists. An area's cluster field holds a cluster as a positive
    // number, a portal as a negative one, and 0 for neither.
    std::vector<aasCluster_t> clusters(1);
    std::vector<aasPortal_t> portals(1);
    std::vector<int32_t> portalIndex;
    const int numClusters = (int)d.clusters.size() + 1;
    for (const auto &p : d.portals) {
        // A cluster field already set means the area is a portal before this one. Portals are
        // entered first, so a cluster that also lists a portal's area is refused below.
        if (p[0] < 1 || p[0] >= numAreas || p[1] < 1 || p[1] >= numClusters || p[2] < 1 || p[2] >= numClusters ||
            p[1] == p[2] || settings[(size_t)p[0]].cluster) {
            error = "portal of area " + std::to_string(p[0]) + " is out of range or repeated";
            return false;
        }
        aasPortal_t portal = {};
        portal.areaNum = p[0];
        portal.frontCluster = p[1];
        portal.backCluster = p[2];
        // The list's size before the push is the new portal's number, so the first portal is
        // stored as -1.
        settings[(size_t)p[0]].cluster = -(int)portals.size();
        portals.push_back(portal);
    }
    for (int num = 1; num < numClusters; num++) {
        const auto &list = d.clusters[(size_t)num - 1];
        for (int a : list) {
            if (a < 1 || a >= numAreas || settings[(size_t)a].cluster) {
                error = "cluster area " + std::to_string(a) + " out of range or listed twice";
                return false;
            }
            settings[(size_t)a].cluster = num;
        }
        // Members: its areas and the portals on its sides; those with reachabilities first.
        std::vector<int> members(list.begin(), list.end());
        for (size_t p = 1; p < portals.size(); p++)
            if (portals[p].frontCluster == num || portals[p].backCluster == num)
                members.push_back(portals[p].areaNum);
        aasCluster_t c = {};
        c.firstPortal = (int)portalIndex.size();
        // A portal is entered for both clusters it joins, and each cluster's entries form one run
        // from firstPortal.
        for (size_t p = 1; p < portals.size(); p++)
            if (portals[p].frontCluster == num || portals[p].backCluster == num) {
                portalIndex.push_back((int32_t)p);
                c.numPortals++;
            }
        // Numbers the members from 0, those with links in the first pass. With areas 1 and 2 and
        // portal 3, where only 1 and 3 have links, area 1 gets 0, portal 3 gets 1 and area 2 gets
        // 2; numReachabilityAreas is 2 of 3.
        for (int pass = 0; pass < 2; pass++)
            for (int a : members) {
                if ((settings[(size_t)a].numReachableAreas > 0) != (pass == 0))
                    continue;
                // A portal has a number in each of its two clusters, so it is kept in the portal
                // record, slot 0 for the front cluster and 1 for the back.
                const int cl = settings[(size_t)a].cluster;
                if (cl > 0)
                    settings[(size_t)a].clusterAreaNum = c.numAreas;
                else
                    portals[(size_t)-cl].clusterAreaNum[portals[(size_t)-cl].frontCluster == num ? 0 : 1] = c.numAreas;
                c.numAreas++;
                c.numReachabilityAreas += pass == 0;
            }
        clusters.push_back(c);
    }
    std::vector<aasBBox_t> bboxes(2);
    // The two boxes differ only in their top, 32 standing and 8 crouched.
    bboxes[0] = {PT_NORMAL, 0, {-15, -15, -24}, {15, 15, 32}};
    bboxes[1] = {PT_CROUCH, 0, {-15, -15, -24}, {15, 15, 8}};

    // The map: one brush per solid, ladder or water cell, and a shell around the grid.
    bspwMap_t map;
    // The order matters: the brushes below pick their shader by its place in this list, and the
    // trigger shader is added after these three.
    map.shaders = {{"textures/aasgen/solid", 0, 1}, {"textures/aasgen/water", 0, 0x20},
                   {"textures/aasgen/ladder", 0x8, 1}};
    for (int z = 0; z < d.nz; z++)
        for (int y = 0; y < d.ny; y++)
            for (int x = 0; x < d.nx; x++) {
                const char c = Aasgen_CellAt(d, x, y, z);
                // A crouch cell is as empty as an open one in the map; only its presence type in
                // the area file sets it apart.
                if (c == AASGEN_OPEN || c == AASGEN_CROUCH)
                    continue;
                const int shader = c == AASGEN_WATER ? 1 : c == AASGEN_LADDER ? 2 : 0;
                map.brushes.push_back(Bspw_BoxBrush({b.Coord(0, x), b.Coord(1, y), b.Coord(2, z)},
                                                    {b.Coord(0, x + 1), b.Coord(1, y + 1), b.Coord(2, z + 1)},
                                                    shader));
            }
    const bspwVec_t lo = {b.Coord(0, 0), b.Coord(1, 0), b.Coord(2, 0)};
    const bspwVec_t hi = {b.Coord(0, d.nx), b.Coord(1, d.ny), b.Coord(2, d.nz)};
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++) {
            // Each of the six slabs starts as the whole outer box and is cut to one side of the
            // grid. With cell size 64 and a grid from 0 to 128, the slabs on x cover -64 to 0 and
            // 128 to 192. They overlap at the edges and corners, so the shell has no gaps.
            bspwVec_t mins = {lo[0] - d.cellSize, lo[1] - d.cellSize, lo[2] - d.cellSize};
            bspwVec_t maxs = {hi[0] + d.cellSize, hi[1] + d.cellSize, hi[2] + d.cellSize};
            if (side)
                mins[(size_t)axis] = hi[(size_t)axis];
            else
                maxs[(size_t)axis] = lo[(size_t)axis];
            map.brushes.push_back(Bspw_BoxBrush(mins, maxs, 0));
        }
    // Brush models after the world's brushes, each a box of contents that block nothing.
    if (!d.models.empty()) {
        bspwModel_t world;
        world.mins = {-65536, -65536, -65536};
        world.maxs = {65536, 65536, 65536};
        // Taken before the model brushes are added, so the world owns just the cells and the
        // shell.
        world.numBrushes = (int)map.brushes.size();
        map.models.push_back(world);
        map.shaders.push_back({"textures/aasgen/trigger", 0, 0x40000000});
        for (const auto &m : d.models) {
            bspwModel_t model;
            model.mins = {m[0], m[1], m[2]};
            model.maxs = {m[3], m[4], m[5]};
            model.firstBrush = (int)map.brushes.size();
            model.numBrushes = 1;
            map.brushes.push_back(Bspw_BoxBrush(model.mins, model.maxs, (int)map.shaders.size() - 1));
            map.models.push_back(model);
        }
    }
    Bspw_BuildTree(map, 4);
    map.entities = d.entities.empty() ? "{\n\"classname\" \"worldspawn\"\n}\n" : d.entities;
    out.bsp = Bspw_Write(map);
    // Computed over the finished map bytes. Changing the map after this point would leave the area
    // file with the checksum of another map.
    out.checksum = (int32_t)Com_MD4Checksum(out.bsp.data(), (int)out.bsp.size());

    // Done last, when only the writing of the lumps is left.
    if (d.strip)
        Aasgen_StripGeometry(b.vertexes, b.edges, b.edgeIndex, b.faces);
    aasFileHeader_t header = {};
    header.ident = AAS_FILE_IDENT;
    header.version = AAS_FILE_VERSION_OLD;
    header.checksum = out.checksum;
    // Keeps room for the header, which is copied in at the end because the lump offsets are known
    // only once the lumps are appended.
    out.aas.assign(AAS_HEADER_SIZE, 0);
    auto lump = [&](int n, const auto &items) {
        header.lumps[n].offset = (int32_t)out.aas.size();
        // The item inside sizeof is not evaluated, so an empty list is fine and gives a lump of
        // length 0.
        header.lumps[n].length = (int32_t)(items.size() * sizeof(items[0]));
        Aasgen_Append(out.aas, items);
    };
    lump(AASLUMP_BBOXES, bboxes);
    lump(AASLUMP_VERTEXES, b.vertexes);
    lump(AASLUMP_PLANES, b.planes);
    lump(AASLUMP_EDGES, b.edges);
    lump(AASLUMP_EDGEINDEX, b.edgeIndex);
    lump(AASLUMP_FACES, b.faces);
    lump(AASLUMP_FACEINDEX, faceIndex);
    lump(AASLUMP_AREAS, areas);
    lump(AASLUMP_AREASETTINGS, settings);
    lump(AASLUMP_REACHABILITY, reaches);
    lump(AASLUMP_NODES, b.nodes);
    lump(AASLUMP_PORTALS, portals);
    lump(AASLUMP_PORTALINDEX, portalIndex);
    lump(AASLUMP_CLUSTERS, clusters);
    memcpy(out.aas.data(), &header, sizeof(header));
    return true;
}
