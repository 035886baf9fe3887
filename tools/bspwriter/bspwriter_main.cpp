// bspwriter DESCRIPTION OUTPUT: writes a version-46 map from a text description.
//
// One keyword a line ('#' starts a comment):
//   shader NAME SURFACEFLAGS CONTENTS
//   box SHADER MINX MINY MINZ MAXX MAXY MAXZ   brush with the six axial sides
//   sideshader SIDE SHADER                     shader of axial side 0-5 (-x +x -y +y -z +z) of the last box
//   side NX NY NZ DIST SHADER                  extra side of the last box
//   node NX NY NZ DIST CHILD0 CHILD1           children: n >= 0 a node, -1-k the leaf k
//   leaf CLUSTER AREA [b BRUSH...] [s SURFACE...]
//   model MINS MAXS FIRSTBRUSH NUMBRUSHES FIRSTSURFACE NUMSURFACES
//   patch SHADER WIDTH HEIGHT X Y Z ...        control points in rows of WIDTH
//   surface SHADER TYPE                        a surface without collision
//   vis CLUSTERS ROWBYTES HEXBYTE...
//   entity TEXT                                one line of entity text
//   autotree MAXBRUSHESPERLEAF                 build nodes and leafs over the world brushes
// Without nodes, leafs or models the writer makes one of each holding everything.
#include "bspwriter.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bspwriter DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "bspwriter: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bspwMap_t map;
    std::string error;
    if (!Bspw_ParseDescription(text, map, error)) {
        fprintf(stderr, "bspwriter: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = Bspw_Write(map);
    std::ofstream out(argv[2], std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    if (!out) {
        fprintf(stderr, "bspwriter: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
