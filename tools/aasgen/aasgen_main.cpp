// aasgen DESCRIPTION OUTPUT: writes OUTPUT.aas (version 4) and OUTPUT.bsp from a cell grid.
//
//   cell 64                 edge length of a cell
//   origin 0 0 0            lower corner of cell (0, 0, 0)
//   layer                   one z layer, bottom first: rows of cells (y upwards), closed by "end"
//     '#' solid  '.' open  '~' water  'H' ladder wall  'c' crouch-only
//   reach FROM TO TYPE TIME a reachability between areas (numbered in cell order from 1)
//   cluster AREA...         the areas of one cluster
//   portal AREA FRONT BACK  a portal area between two clusters (not listed in either)
//   zs Z0 Z1 ...            z of the layer boundaries, bottom up (layers are then not cubes)
//   contents X Y Z BITS     area contents bits added to the area of a cell
//   strip                   the file as content tools ship it: no vertexes, edge 0 alone, faces without
//                           edges; areas, settings, links, nodes, clusters and portals complete
//   facelinks               links between neighbours start 1 before their shared face and end 5 past it, on
//                           the floor of the area left, as computed links do (else centre to centre)
//   chain                   the tree cuts off the top x slab, then the next below it, ...: nx - 1 chained
//                           nodes over the slabs' own trees, as deep area trees of large maps are
//   entities                the rest of the file is the map's entity text
// The output is loaded back through the bot library and checked before it is written.
#include "aasgen.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: aasgen DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "aasgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    aasgenDesc_t desc;
    aasgenOutput_t out;
    std::string error;
    if (!Aasgen_Parse(text, desc, error) || !Aasgen_Build(desc, out, error) || !Aasgen_Check(desc, out, error)) {
        fprintf(stderr, "aasgen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const auto &[ext, bytes] : {std::pair{".aas", &out.aas}, std::pair{".bsp", &out.bsp}}) {
        const std::string path = std::string(argv[2]) + ext;
        std::ofstream file(path, std::ios::binary);
        file.write((const char *)bytes->data(), (std::streamsize)bytes->size());
        if (!file) {
            fprintf(stderr, "aasgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    printf("aasgen: %zu areas, checksum %d\n", out.areaCells.size(), (int)out.checksum);
    return 0;
}
