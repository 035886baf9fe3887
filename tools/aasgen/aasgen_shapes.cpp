// Descriptions of the map shapes the reachability, clustering and routing tests
// and benchmarks are built on: each reproduces a shape met on real maps.
#include "aasgen.h"

#include <array>

namespace {
std::string Aasgen_Entities(const std::string &rest) {
    return "entities\n{\n\"classname\" \"worldspawn\"\n}\n" + rest;
}
} // namespace

// Cells of 128, one row (y 1) between walls. A floor at 64 (cells 1 and 2) and a ledge 100 higher
// (cells 3 and 4) with a rocket launcher on cell 3: from cell 1 a rocket jump needs about 200 across,
// far less than the full move speed, and at the full speed the flight lands on cell 4.
std::string Aasgen_RocketLedgeText() {
    return "cell 128\norigin 0 0 0\nzs 0 64 164 400\n"
           "layer\n######\n######\n######\nend\n"
           "layer\n######\n#..###\n######\nend\n"
           "layer\n######\n#....#\n######\nend\n" +
           Aasgen_Entities("{\n\"classname\" \"weapon_rocketlauncher\"\n\"origin\" \"448 192 180\"\n}\n");
}

// Cells of 128, one row (y 1) between walls. A jump pad (cell 1 at the floor, 64, its area 32 high)
// throws straight up to 328; beside it a shelf at 192 (cells 2 and 3) that only steering in the air
// reaches. The pad's trigger is brush model 1, whose box the test world gives: 128 128 64 .. 256 256 80.
std::string Aasgen_AirControlPadText() {
    return "cell 128\norigin 0 0 0\nzs 0 64 96 192 512\n"
           "layer\n#####\n#####\n#####\nend\n"
           "layer\n#####\n#.###\n#####\nend\n"
           "layer\n#####\n#.###\n#####\nend\n"
           "layer\n#####\n#...#\n#####\nend\n"
           "contents 1 1 1 128\n" +
           Aasgen_Entities("{\n\"classname\" \"trigger_push\"\n\"model\" \"*1\"\n\"target\" \"up\"\n}\n"
                           "{\n\"classname\" \"target_position\"\n\"targetname\" \"up\"\n\"origin\" \"192 192 "
                           "328\"\n}\n");
}

std::string Aasgen_FloorClusterText(int side) {
    std::string text = "cell 64\nlayer\n";
    for (int y = 0; y < side; y++)
        text += std::string((size_t)side, '#') + "\n";
    text += "end\nlayer\n";
    for (int y = 0; y < side; y++)
        text += std::string((size_t)side, '.') + "\n";
    text += "end\ncluster";
    for (int a = 1; a <= side * side; a++) {
        text += ' ';
        text += std::to_string(a);
    }
    text += "\n";
    return text;
}

// A floor of side x side open cells of 64 listed as one cluster: walking between 4-neighbours both
// ways (10 to 49) and jumps to the cells 5 away across and along, both ways (100 to 299), the times a
// fixed hash of the pair. As between the irregular areas of a real map, a way of more steps is often
// the faster one.
std::string Aasgen_LargeClusterText(int side) {
    std::string text = Aasgen_FloorClusterText(side);
    auto link = [&](int from, int to, int type, int base, int spread) {
        const uint32_t h = (uint32_t)from * 2654435761u ^ (uint32_t)to * 40503u;
        for (int v : {from, to, type, base + (int)((h >> 7) % (uint32_t)spread)}) {
            text += text.back() == '\n' ? "reach " : " ";
            text += std::to_string(v);
        }
        text += '\n';
    };
    constexpr int walk = 2, jump = 5, far = 5;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const int a = y * side + x + 1;
            for (const auto &[dx, dy, type, base, spread] :
                 {std::array<int, 5>{1, 0, walk, 10, 40}, {0, 1, walk, 10, 40}, {far, 0, jump, 100, 200},
                  {0, far, jump, 100, 200}}) {
                if (x + dx >= side || y + dy >= side)
                    continue;
                const int b = a + dy * side + dx;
                link(a, b, type, base, spread);
                link(b, a, type, base, spread);
            }
        }
    return text;
}
