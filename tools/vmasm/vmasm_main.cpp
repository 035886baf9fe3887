// Command line of the bytecode assembler: vmasm [-1|-2] [--raw] [--no-jts] [-d] -o out.vvm in.asm
#include "vmasm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Binary mode keeps the image bytes as they are on Windows too; a file already at the path is
// replaced.
static bool WriteFile(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    // Closing comes first in the test so the handle is released even after a short write, and
    // because buffered data may fail only at the flush.
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
    vmaOptions_t opt;
    std::string in, out;
    bool listing = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-1"))
            opt.version = 1;
        else if (!strcmp(argv[i], "-2"))
            opt.version = 2;
        else if (!strcmp(argv[i], "--raw"))
            opt.strict = false;
        else if (!strcmp(argv[i], "--no-jts"))
            opt.writeJts = false;
        else if (!strcmp(argv[i], "-d"))
            listing = true;
        else if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else
            in = argv[i];
    }
    // The output name may be left out only with -d, which then prints the listing and writes
    // nothing.
    if (in.empty() || (out.empty() && !listing)) {
        fprintf(stderr, "usage: vmasm [-1|-2] [--raw] [--no-jts] [-d] -o out.vvm in.asm\n");
        return 2;
    }
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        fprintf(stderr, "vmasm: cannot read %s\n", in.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    vmaResult_t r;
    if (!VMA_Assemble(ss.str(), opt, &r)) {
        fprintf(stderr, "%s: %s\n", in.c_str(), r.error.c_str());
        return 1;
    }
    if (listing)
        fputs(VMA_Disassemble(r.image).c_str(), stdout);
    if (out.empty())
        return 0;
    // "q.vvm" gives "q.map" and "q.jts", while "q.bin" keeps its ending and gives "q.bin.map".
    std::string stem = out.size() > 4 && out.compare(out.size() - 4, 4, ".vvm") == 0 ? out.substr(0, out.size() - 4) : out;
    bool ok = WriteFile(out, r.image.data(), r.image.size()) && WriteFile(stem + ".map", r.map.data(), r.map.size());
    // With an empty target list file nothing is written, so a ".jts" from an earlier run stays in
    // place.
    if (ok && !r.jts.empty())
        ok = WriteFile(stem + ".jts", r.jts.data(), r.jts.size());
    // The message names the image even when a companion file failed; files already written remain.
    if (!ok) {
        fprintf(stderr, "vmasm: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
