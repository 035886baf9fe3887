// Command line of the RoQ writer:
//   roqwriter --seeds <dir>                              write the fuzz seeds
//   roqwriter --demo <out.roq> [width height frames]     a movie with every code kind and sound
#include "roqwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc == 3 && !strcmp(argv[1], "--seeds")) {
        for (auto &[name, bytes] : roqw::SeedMovies())
            if (!roqw::WriteFile(std::string(argv[2]) + "/" + name + ".roq", bytes)) {
                fprintf(stderr, "roqwriter: cannot write into %s\n", argv[2]);
                return 1;
            }
        return 0;
    }
    if ((argc == 3 || argc == 6) && !strcmp(argv[1], "--demo")) {
        int width = argc == 6 ? atoi(argv[3]) : 256, height = argc == 6 ? atoi(argv[4]) : 256;
        int frames = argc == 6 ? atoi(argv[5]) : 90;
        if (width < 8 || height < 8 || width > 512 || height > 512 || width % 8 || height % 8 || frames < 1 ||
            frames > 100000) {
            fprintf(stderr, "roqwriter: sides must be multiples of 8 from 8 to 512, frames at least 1\n");
            return 2;
        }
        if (!roqw::WriteFile(argv[2], roqw::Demo(width, height, frames).bytes)) {
            fprintf(stderr, "roqwriter: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "usage: roqwriter --seeds <dir>\n"
                    "       roqwriter --demo <out.roq> [width height frames]\n");
    return 2;
}
