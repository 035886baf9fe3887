// Command line of the zip writer:
//   zipwriter <out.pkv> [-0] [-c comment] <name>=<file> ...   make a package
//   zipwriter --seeds <dir>                                   write fuzz seeds
#include "zipwriter.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Packs the named files into one archive, or writes the seed archives into a folder. Arguments are
// taken left to right and each file is read whole into memory; the archive is written only after
// the last one is accepted, so a bad argument leaves the output path untouched. Exit code 2 means
// a malformed command line, 1 a file that could not be read or written.
int main(int argc, char **argv) {
    if (argc == 3 && !strcmp(argv[1], "--seeds")) {
        for (auto &[name, bytes] : zipw::SeedArchives())
            if (!zipw::WriteFile(std::string(argv[2]) + "/" + name + ".zip", bytes)) {
                fprintf(stderr, "zipwriter: cannot write into %s\n", argv[2]);
                return 1;
            }
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: zipwriter <out> [-0] [-c comment] name=file ...\n"
                        "       zipwriter --seeds <dir>\n");
        return 2;
    }
    std::vector<zipw::Entry> entries;
    zipw::Options opt;
    int method = 8;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "-0")) {
            // Holds for the entries after it only: in "a=x -0 b=y", a is deflated and b is stored.
            method = 0;
            continue;
        }
        if (!strcmp(argv[i], "-c") && i + 1 < argc) {
            opt.comment = argv[++i];
            continue;
        }
        // Splits at the first '=', so the file path may contain more of them but the entry name
        // cannot.
        const char *eq = strchr(argv[i], '=');
        if (!eq) {
            fprintf(stderr, "zipwriter: expected name=file, got %s\n", argv[i]);
            return 2;
        }
        std::ifstream in(eq + 1, std::ios::binary);
        if (!in) {
            fprintf(stderr, "zipwriter: cannot read %s\n", eq + 1);
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        entries.emplace_back(std::string(argv[i], (size_t)(eq - argv[i])), ss.str(), method);
    }
    if (!zipw::WriteFile(argv[1], zipw::Build(entries, opt))) {
        fprintf(stderr, "zipwriter: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
