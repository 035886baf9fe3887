// Map writer: lays out the 17 lumps of a version-46 map from a bspwMap_t.
#include "bspwriter.h"

#include <algorithm>
#include <cstring>
#include <sstream>

// Turns a map, filled in by code or read from text, into the bytes of a BSP file. The text reader
// appends shaders, brushes, surfaces and the rest to a bspwMap_t, and the tree builder can then
// replace its nodes and leafs. The writer fills one buffer per lump and puts a header with offsets
// in front. The map is the only state these steps share, and they refer to its parts by index, so
// the tree has to be built after the brushes, surfaces and models are final.
bspwBrush_t Bspw_BoxBrush(const bspwVec_t &mins, const bspwVec_t &maxs, int shader, const int *sideShaders) {
    bspwBrush_t b;
    b.shader = shader;
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = 0; dir < 2; dir++) {
            bspwSide_t s;
            // Normals point outward, so a point inside has dot(normal, p) <= dist. For x from -8
            // to 24 the sides are (-1, dist 8) and (+1, dist 24).
            s.normal[axis] = dir ? 1.0f : -1.0f;
            s.dist = dir ? maxs[axis] : -mins[axis];
            s.shader = sideShaders ? sideShaders[axis * 2 + dir] : shader;
            b.sides.push_back(s);
        }
    }
    return b;
}

// -- tree builder -----------------------------------------------------------------------
namespace {
struct treeItem_t {
    bool surface; // else a brush
    int index;
    bspwVec_t mins, maxs;
};
} // namespace

// Returns the child value of the subtree: a node number, or -1-leaf.
static int Bspw_Split(bspwMap_t &map, const std::vector<treeItem_t> &list, int maxPerLeaf, int depth) {
    auto makeLeaf = [&]() {
        bspwLeaf_t leaf;
        leaf.cluster = (int)map.leafs.size();
        leaf.area = 0;
        for (const treeItem_t &it : list)
            (it.surface ? leaf.surfaces : leaf.brushes).push_back(it.index);
        map.leafs.push_back(leaf);
        // The size is taken after the push, so it is the new leaf's index plus one: leaf 0 returns
        // -1, leaf 4 returns -5. This keeps leafs distinct from node 0.
        return -(int)map.leafs.size();
    };
    // The depth limit bounds the recursion where boxes straddling the splits keep landing in both
    // halves. A leaf made that way can hold more than maxPerLeaf items. An empty list also ends
    // here.
    if ((int)list.size() <= maxPerLeaf || depth > 40)
        return makeLeaf();
    bspwVec_t lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const treeItem_t &it : list)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], it.mins[a]);
            hi[a] = std::max(hi[a], it.maxs[a]);
        }
    int axis = 0;
    for (int a = 1; a < 3; a++)
        if (hi[a] - lo[a] > hi[axis] - lo[axis])
            axis = a;
    std::vector<float> centres;
    for (const treeItem_t &it : list)
        centres.push_back((it.mins[axis] + it.maxs[axis]) * 0.5f);
    // Only the middle element has to be in its sorted place, so a full sort is not needed. For
    // centres 5, 40, 10, 20 the index is 2 and the split is 20.
    std::nth_element(centres.begin(), centres.begin() + (long)centres.size() / 2, centres.end());
    float split = centres[centres.size() / 2];
    std::vector<treeItem_t> front, back;
    for (const treeItem_t &it : list) {
        // Both tests include equality, so a box that merely touches the plane goes to both sides.
        // With split 10, a box from 0 to 10 is in front and in back.
        if (it.maxs[axis] >= split)
            front.push_back(it);
        if (it.mins[axis] <= split)
            back.push_back(it);
    }
    // When every box meets the plane, splitting separates nothing and would only repeat the same
    // lists.
    if (front.size() == list.size() && back.size() == list.size())
        return makeLeaf();
    // The node takes its number before its children are built, so the root is node 0. It is
    // addressed by index from here on because the recursive calls grow map.nodes and can move its
    // storage, which would leave a reference dangling.
    int num = (int)map.nodes.size();
    map.nodes.emplace_back();
    map.nodes[(size_t)num].normal[axis] = 1;
    map.nodes[(size_t)num].dist = split;
    // Child 0 is the side the normal points to, at or above split; child 1 is the other side.
    int c0 = Bspw_Split(map, front, maxPerLeaf, depth + 1);
    int c1 = Bspw_Split(map, back, maxPerLeaf, depth + 1);
    map.nodes[(size_t)num].children[0] = c0;
    map.nodes[(size_t)num].children[1] = c1;
    return num;
}

void Bspw_BuildTree(bspwMap_t &map, int maxPerLeaf) {
    // Node and leaf numbers are taken from the sizes of these vectors, so both must start empty.
    map.nodes.clear();
    map.leafs.clear();
    int firstBrush = 0, numBrushes = (int)map.brushes.size();
    int firstSurface = 0, numSurfaces = (int)map.surfaces.size();
    // Only model 0, the world, goes into the tree; brushes and surfaces of later models are left
    // out. Its ranges must lie within the map's arrays, as they are used to index them directly.
    if (!map.models.empty()) {
        firstBrush = map.models[0].firstBrush;
        numBrushes = map.models[0].numBrushes;
        firstSurface = map.models[0].firstSurface;
        numSurfaces = map.models[0].numSurfaces;
    }
    std::vector<treeItem_t> list;
    for (int i = 0; i < numBrushes; i++) {
        const bspwBrush_t &b = map.brushes[(size_t)(firstBrush + i)];
        treeItem_t it{false, firstBrush + i, {}, {}};
        // Reads the box back from the first six sides, which must be in Bspw_BoxBrush order: a
        // first side with dist 8 gives mins x = -8. A brush with fewer sides keeps an empty box at
        // the origin.
        for (int a = 0; a < 3 && b.sides.size() >= 6; a++) {
            it.mins[a] = -b.sides[(size_t)a * 2].dist;
            it.maxs[a] = b.sides[(size_t)a * 2 + 1].dist;
        }
        list.push_back(it);
    }
    for (int i = 0; i < numSurfaces; i++) {
        const bspwSurface_t &s = map.surfaces[(size_t)(firstSurface + i)];
        treeItem_t it{true, firstSurface + i, {1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
        for (const bspwVec_t &p : s.points)
            for (int a = 0; a < 3; a++) {
                it.mins[a] = std::min(it.mins[a], p[a]);
                it.maxs[a] = std::max(it.maxs[a], p[a]);
            }
        // Without points the box would still be inside out at 1e30 and would distort the extents
        // and centres used for splitting, so it becomes a point at the origin.
        if (s.points.empty())
            it.mins = it.maxs = bspwVec_t{0, 0, 0};
        list.push_back(it);
    }
    int root = Bspw_Split(map, list, maxPerLeaf < 1 ? 1 : maxPerLeaf, 0);
    if (root < 0) { // a single leaf still needs a node above it
        bspwNode_t n;
        n.normal = {1, 0, 0};
        n.dist = -65536;
        // Both children are the same leaf, so every point reaches it whichever side of the plane
        // it is on.
        n.children[0] = n.children[1] = root;
        map.nodes.push_back(n);
    }
}

// -- writer ------------------------------------------------------------------------------
namespace {
// Growing byte buffer for one lump or record. Numbers are appended in the host's byte order, four
// bytes each, with no alignment padding.
struct lumpBytes_t {
    std::vector<uint8_t> bytes;
    void Int(int32_t v) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void Float(float v) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};
} // namespace

std::vector<uint8_t> Bspw_Write(const bspwMap_t &map) {
    lumpBytes_t lumps[17];
    std::vector<bspwModel_t> models = map.models;
    // Defaults go into local copies, leaving the caller's map unchanged. Models come first because
    // the default leaf below takes its ranges from models[0].
    if (models.empty()) {
        bspwModel_t m;
        m.mins = {-65536, -65536, -65536};
        m.maxs = {65536, 65536, 65536};
        m.numBrushes = (int)map.brushes.size();
        m.numSurfaces = (int)map.surfaces.size();
        models.push_back(m);
    }
    std::vector<bspwLeaf_t> leafs = map.leafs;
    if (leafs.empty()) {
        bspwLeaf_t l;
        for (int i = 0; i < models[0].numBrushes; i++)
            l.brushes.push_back(models[0].firstBrush + i);
        for (int i = 0; i < models[0].numSurfaces; i++)
            l.surfaces.push_back(models[0].firstSurface + i);
        leafs.push_back(l);
    }
    std::vector<bspwNode_t> nodes = map.nodes;
    if (nodes.empty()) {
        // The children keep their default of -1, which is leaf 0.
        bspwNode_t n;
        n.normal = {1, 0, 0};
        n.dist = -65536;
        nodes.push_back(n);
    }

    lumps[0].bytes.assign(map.entities.begin(), map.entities.end());
    lumps[0].bytes.push_back(0);
    for (const bspwShader_t &s : map.shaders) {
        char name[64] = {};
        // At most 63 characters are copied into the zeroed buffer, so the name field ends in a
        // zero byte; longer names are cut.
        strncpy(name, s.name.c_str(), 63);
        lumps[1].bytes.insert(lumps[1].bytes.end(), name, name + 64);
        lumps[1].Int(s.surfaceFlags);
        lumps[1].Int(s.contents);
    }
    int numPlanes = 0;
    // Appends a plane and returns its index. Equal planes are not merged: with one node and one
    // box, the node uses plane 0 and the sides planes 1 to 6.
    auto addPlane = [&](const bspwVec_t &n, float d) {
        for (float c : n)
            lumps[2].Float(c);
        lumps[2].Float(d);
        return numPlanes++;
    };
    for (const bspwNode_t &n : nodes) {
        lumps[3].Int(addPlane(n.normal, n.dist));
        lumps[3].Int(n.children[0]);
        lumps[3].Int(n.children[1]);
        lumps[3].Zeros(24);
    }
    int leafSurfaces = 0, leafBrushes = 0;
    for (const bspwLeaf_t &l : leafs) {
        lumps[4].Int(l.cluster);
        lumps[4].Int(l.area);
        lumps[4].Zeros(24);
        // First index into lump 5, where the lists of all leafs follow one another; lump 6 works
        // the same way for brushes. Leafs with 3 and 2 surfaces write 0 and 3 here, so the
        // counters may only advance after the record is written.
        lumps[4].Int(leafSurfaces);
        lumps[4].Int((int)l.surfaces.size());
        lumps[4].Int(leafBrushes);
        lumps[4].Int((int)l.brushes.size());
        for (int s : l.surfaces)
            lumps[5].Int(s);
        for (int b : l.brushes)
            lumps[6].Int(b);
        leafSurfaces += (int)l.surfaces.size();
        leafBrushes += (int)l.brushes.size();
    }
    for (const bspwModel_t &m : models) {
        for (float c : m.mins)
            lumps[7].Float(c);
        for (float c : m.maxs)
            lumps[7].Float(c);
        // Surfaces come before brushes in the file, the reverse of the order in bspwModel_t and in
        // the model line of the text.
        lumps[7].Int(m.firstSurface);
        lumps[7].Int(m.numSurfaces);
        lumps[7].Int(m.firstBrush);
        lumps[7].Int(m.numBrushes);
    }
    int numSides = 0;
    for (const bspwBrush_t &b : map.brushes) {
        // Index of the brush's first side in lump 9. Its sides are written in the same pass, which
        // keeps them contiguous.
        lumps[8].Int(numSides);
        lumps[8].Int((int)b.sides.size());
        lumps[8].Int(b.shader);
        for (const bspwSide_t &s : b.sides) {
            lumps[9].Int(addPlane(s.normal, s.dist));
            lumps[9].Int(s.shader);
        }
        numSides += (int)b.sides.size();
    }
    int numVerts = 0;
    for (const bspwSurface_t &s : map.surfaces) {
        lumpBytes_t rec;
        rec.Int(s.shader);
        rec.Int(-1); // fog
        rec.Int(s.type);
        rec.Int(numVerts);
        rec.Int((int)s.points.size());
        // Width and height belong at byte 96 of the record. The five ints so far take 20 bytes, so
        // 76 zeros follow and the record ends at 104.
        rec.Zeros(96 - rec.bytes.size());
        rec.Int(s.width);
        rec.Int(s.height);
        lumps[13].bytes.insert(lumps[13].bytes.end(), rec.bytes.begin(), rec.bytes.end());
        for (const bspwVec_t &p : s.points) {
            for (float c : p)
                lumps[10].Float(c);
            // Only the position is filled in; the other 32 bytes of the 44-byte vertex stay zero.
            lumps[10].Zeros(32);
        }
        numVerts += (int)s.points.size();
    }
    if (map.hasVis) {
        lumps[16].Int(map.visClusters);
        lumps[16].Int(map.visRowBytes);
        lumps[16].bytes.insert(lumps[16].bytes.end(), map.visRows.begin(), map.visRows.end());
    }
    // Replacement happens before the header is laid out, so offsets and lengths match the replaced
    // bytes. An override holding an empty vector gives a lump of length 0.
    for (int i = 0; i < 17; i++)
        if (map.lumpOverride[i])
            lumps[i].bytes = *map.lumpOverride[i];

    lumpBytes_t out;
    out.Int(map.ident);
    out.Int(map.version);
    // The lumps start right after the header: 8 bytes plus 17 entries of 8 make 144.
    int offset = 144;
    for (int i = 0; i < 17; i++) {
        out.Int(offset);
        out.Int((int)lumps[i].bytes.size());
        // The entry holds the true length, while the next offset is rounded up to a multiple of 4:
        // a first lump of 5 bytes puts the second at 152.
        offset += ((int)lumps[i].bytes.size() + 3) & ~3;
    }
    for (int i = 0; i < 17; i++) {
        out.bytes.insert(out.bytes.end(), lumps[i].bytes.begin(), lumps[i].bytes.end());
        // This padding must equal the rounding used for the offsets, or every later lump would be
        // misplaced. A lump of 5 bytes gets 3 zeros, one of 8 gets none.
        out.Zeros(((lumps[i].bytes.size() + 3) & ~size_t(3)) - lumps[i].bytes.size());
    }
    return out.bytes;
}

// -- text description ---------------------------------------------------------------------
static bool Bspw_ParseLines(const std::string &text, bspwMap_t &map, std::string &error, int &lineNum) {
    std::istringstream lines(text);
    std::string line;
    int autotree = 0;
    auto fail = [&](const char *why) {
        error = "line " + std::to_string(lineNum) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        lineNum++;
        size_t hash = line.find('#');
        // Without a '#' the position is npos and substr keeps the whole line. The cut comes before
        // the keyword is read, so entity text cannot contain '#' either.
        std::string body = line.substr(0, hash);
        std::istringstream in(body);
        std::string word;
        if (!(in >> word))
            continue;
        auto vec = [&](bspwVec_t &v) { return bool(in >> v[0] >> v[1] >> v[2]); };
        if (word == "shader") {
            bspwShader_t s;
            if (!(in >> s.name >> s.surfaceFlags >> s.contents))
                return fail("shader NAME SURFACEFLAGS CONTENTS");
            map.shaders.push_back(s);
        } else if (word == "box") {
            int shader;
            bspwVec_t mins, maxs;
            if (!(in >> shader) || !vec(mins) || !vec(maxs))
                return fail("box SHADER MINS MAXS");
            map.brushes.push_back(Bspw_BoxBrush(mins, maxs, shader));
        } else if (word == "sideshader") {
            int side, shader;
            if (map.brushes.empty() || !(in >> side >> shader) || side < 0 || side >= 6)
                return fail("sideshader SIDE(0-5) SHADER after a box");
            // A box line always makes six sides, so 0 to 5 exist. The brush's own shader is
            // unchanged.
            map.brushes.back().sides[(size_t)side].shader = shader;
        } else if (word == "side") {
            bspwSide_t s;
            if (map.brushes.empty() || !vec(s.normal) || !(in >> s.dist >> s.shader))
                return fail("side NORMAL DIST SHADER after a box");
            // Extra sides go after the six axial ones, so the tree builder still finds the box in
            // the first six.
            map.brushes.back().sides.push_back(s);
        } else if (word == "node") {
            bspwNode_t n;
            if (!vec(n.normal) || !(in >> n.dist >> n.children[0] >> n.children[1]))
                return fail("node NORMAL DIST CHILD0 CHILD1");
            map.nodes.push_back(n);
        } else if (word == "leaf") {
            bspwLeaf_t l;
            if (!(in >> l.cluster >> l.area))
                return fail("leaf CLUSTER AREA [b BRUSH...] [s SURFACE...]");
            std::string tok;
            std::vector<int> *target = nullptr;
            while (in >> tok) {
                if (tok == "b")
                    target = &l.brushes;
                else if (tok == "s")
                    target = &l.surfaces;
                else if (target)
                    target->push_back(std::stoi(tok));
                else
                    return fail("leaf lists start with b or s");
            }
            map.leafs.push_back(l);
        } else if (word == "model") {
            bspwModel_t m;
            if (!vec(m.mins) || !vec(m.maxs) || !(in >> m.firstBrush >> m.numBrushes >> m.firstSurface >> m.numSurfaces))
                return fail("model MINS MAXS FIRSTBRUSH NUMBRUSHES FIRSTSURFACE NUMSURFACES");
            map.models.push_back(m);
        } else if (word == "patch") {
            bspwSurface_t s;
            if (!(in >> s.shader >> s.width >> s.height) || s.width < 1 || s.height < 1 || s.width * s.height > 65536)
                return fail("patch SHADER WIDTH HEIGHT POINTS...");
            for (int i = 0; i < s.width * s.height; i++) {
                bspwVec_t p;
                if (!vec(p))
                    return fail("patch needs WIDTH x HEIGHT points");
                s.points.push_back(p);
            }
            map.surfaces.push_back(s);
        } else if (word == "surface") {
            // Such a surface has no points and a size of 0 x 0; the tree builder places it at the
            // origin.
            bspwSurface_t s;
            if (!(in >> s.shader >> s.type))
                return fail("surface SHADER TYPE");
            map.surfaces.push_back(s);
        } else if (word == "vis") {
            if (!(in >> map.visClusters >> map.visRowBytes))
                return fail("vis CLUSTERS ROWBYTES HEXBYTES...");
            map.hasVis = true;
            std::string hex;
            while (in >> hex)
                map.visRows.push_back((uint8_t)std::stoul(hex, nullptr, 16));
        } else if (word == "entity") {
            std::string rest;
            std::getline(in, rest);
            size_t start = rest.find_first_not_of(' ');
            // getline dropped the line end, so it is put back; a bare entity line adds an empty
            // line.
            map.entities += (start == std::string::npos ? "" : rest.substr(start)) + "\n";
        } else if (word == "autotree") {
            if (!(in >> autotree) || autotree < 1)
                return fail("autotree MAXBRUSHESPERLEAF");
        } else {
            return fail("unknown keyword");
        }
    }
    // Built after the last line, so autotree may stand anywhere in the text and the last one
    // counts. It replaces nodes and leafs given by their own lines.
    if (autotree)
        Bspw_BuildTree(map, autotree);
    return true;
}

bool Bspw_ParseDescription(const std::string &text, bspwMap_t &map, std::string &error) {
    int lineNum = 0;
    try {
        return Bspw_ParseLines(text, map, error, lineNum);
    } catch (const std::exception &) { // a number that does not read
        error = "line " + std::to_string(lineNum) + ": bad number";
        return false;
    }
}
