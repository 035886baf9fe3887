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

namespace {
// Kinds of a storey's columns; each is five cells bottom up: the slab (40), then 10, 14 and 16 of floor
// patches lower than the rest (40, 30 and 16 lower: a jump, a barrier jump and a step up), and the room (100).
enum storeyColumn_t {
    COLUMN_WALL, COLUMN_BASE, COLUMN_STEP, COLUMN_BARRIER, COLUMN_DEEP, COLUMN_POOL, COLUMN_PIT, COLUMN_LADDER
};
constexpr const char *storeyCells[] = {"#####", "####.", "###..", "##...", "#....", "#~~..", ".....", "HHHHH"};
constexpr int storeyLayers = 5, storeyHeight = 180, storeyFloor = 80;

uint32_t Aasgen_Hash(int a, int b, int c) {
    uint32_t h = (uint32_t)a * 73856093u ^ (uint32_t)b * 19349663u ^ (uint32_t)c * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

storeyColumn_t Aasgen_StoreyColumn(int side, int x, int y, int s) {
    constexpr int room = 12;
    if (x == 0 || y == 0 || x == side - 1 || y == side - 1)
        return COLUMN_WALL;
    if (x % room == 0 || y % room == 0) {
        const int along = x % room == 0 ? y % room : x % room;
        return (x % room == 0 && y % room == 0) || (along != 5 && along != 6) ? COLUMN_WALL : COLUMN_BASE;
    }
    // Features in blocks of 4 x 4 cells; the rest of a block is plain floor.
    const int bx = x % 4, by = y % 4;
    const bool inner2 = bx >= 1 && bx <= 2 && by >= 1 && by <= 2, inner3 = bx >= 1 && by >= 1;
    const uint32_t h = Aasgen_Hash(x / 4, y / 4, s);
    switch (h % 16) {
    case 7:
        return inner3 ? COLUMN_STEP : COLUMN_BASE;
    case 8:
        return inner3 ? COLUMN_BARRIER : COLUMN_BASE;
    case 9:
    case 10:
        return inner2 ? COLUMN_DEEP : COLUMN_BASE;
    case 11:
        return inner3 ? COLUMN_POOL : COLUMN_BASE;
    case 12:
    case 13: {
        if (s == 0)
            return COLUMN_BASE;
        if (inner2) {
            const storeyColumn_t below = Aasgen_StoreyColumn(side, x, y, s - 1);
            return below == COLUMN_WALL || below == COLUMN_LADDER ? COLUMN_BASE : COLUMN_PIT;
        }
        return (h >> 8) & 1 && bx == 3 && by == 1 ? COLUMN_LADDER : COLUMN_BASE;
    }
    case 14:
        return bx == 2 && by == 2 ? COLUMN_WALL : COLUMN_BASE;
    default:
        return COLUMN_BASE;
    }
}
} // namespace

std::string Aasgen_StoreysText(int side, int storeys) {
    const size_t layerCount = (size_t)storeys * storeyLayers;
    std::vector<std::string> layers(layerCount + 1);
    std::string zs = "zs";
    auto number = [](std::string &text, int v) {
        text += ' ';
        text += std::to_string(v);
    };
    for (int s = 0; s < storeys; s++)
        for (int dz : {0, 40, 50, 64, storeyFloor})
            number(zs, storeyHeight * s + dz);
    number(zs, storeyHeight * storeys);
    number(zs, storeyHeight * storeys + 64);
    zs += '\n';
    std::string entities;
    static constexpr const char *items[] = {"weapon_rocketlauncher", "item_armor_body", "weapon_railgun",
                                            "item_health_mega", "item_quad", "weapon_plasmagun"};
    int item = 0;
    auto addItem = [&](int x, int y, int s) {
        entities.append("{\n\"classname\" \"").append(items[item++ % 6]).append("\"\n\"origin\" \"");
        entities.append(std::to_string(x * 64 + 32));
        number(entities, y * 64 + 32);
        number(entities, storeyHeight * s + storeyFloor + 16);
        entities.append("\"\n}\n");
    };
    // Jump pads and teleporters: a cell's area contents, its trigger model and the entities.
    std::string extras;
    int models = 0;
    auto trigger = [&](int x, int y, int s, int contents, int height) {
        const int floor = storeyHeight * s + storeyFloor;
        extras.append("contents");
        for (int v : {x, y, s * storeyLayers + storeyLayers - 1, contents})
            number(extras, v);
        extras.append("\nmodel");
        for (int v : {x * 64, y * 64, floor, x * 64 + 64, y * 64 + 64, floor + height})
            number(extras, v);
        extras += '\n';
        return ++models;
    };
    auto point = [&](const char *className, const std::string &name, int x, int y, int z) {
        entities.append("{\n\"classname\" \"").append(className).append("\"\n\"targetname\" \"").append(name);
        entities.append("\"\n\"origin\" \"").append(std::to_string(x));
        number(entities, y);
        number(entities, z);
        entities.append("\"\n}\n");
    };
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++)
            for (int s = 0; s < storeys; s++) {
                const storeyColumn_t kind = Aasgen_StoreyColumn(side, x, y, s);
                const int floor = storeyHeight * s + storeyFloor;
                // A pad in some rooms throws a player over the room, 192 across and 60 up, or straight up
                // to be steered in the air.
                const uint32_t pad = Aasgen_Hash(x, y, s + 55);
                if (kind == COLUMN_BASE && x % 12 == 3 && y % 12 == 8 && x + 4 < side && pad % 3 != 0) {
                    const std::string name = "pad" + std::to_string(models + 1);
                    entities.append("{\n\"classname\" \"trigger_push\"\n\"model\" \"*")
                        .append(std::to_string(trigger(x, y, s, 128, 16)))
                        .append("\"\n\"target\" \"")
                        .append(name)
                        .append("\"\n}\n");
                    point("target_position", name, x * 64 + 32 + (pad % 3 == 1 ? 192 : 0), y * 64 + 32, floor + 68);
                }
                // A teleporter in some rooms goes to the same place a storey up (the top one to the bottom).
                const int to = (s + 1) % storeys;
                if (kind == COLUMN_BASE && x % 12 == 9 && y % 12 == 9 && storeys > 1 &&
                    Aasgen_StoreyColumn(side, x, y, to) == COLUMN_BASE && Aasgen_Hash(x, y, s + 33) % 2 == 0) {
                    const std::string name = "tele" + std::to_string(models + 1);
                    entities.append("{\n\"classname\" \"trigger_teleport\"\n\"model\" \"*")
                        .append(std::to_string(trigger(x, y, s, 64, 64)))
                        .append("\"\n\"target\" \"")
                        .append(name)
                        .append("\"\n}\n");
                    point("misc_teleporter_dest", name, x * 64 + 32, y * 64 + 32, storeyHeight * to + storeyFloor + 24);
                }
                for (int l = 0; l < storeyLayers; l++)
                    layers[(size_t)(s * storeyLayers + l)] += storeyCells[kind][l];
                // A ladder reaches down to the floor of the storey below.
                if (kind == COLUMN_LADDER)
                    layers[(size_t)(s * storeyLayers - 1)].back() = 'H';
                // Items in the middle of some rooms, and beside some pits: a rocket jump from below.
                if (kind == COLUMN_BASE &&
                    ((x % 12 == 6 && y % 12 == 3 && Aasgen_Hash(x, y, s + 99) % 3 == 0) ||
                     (s > 0 && x % 4 == 3 && y % 4 == 2 && Aasgen_StoreyColumn(side, x - 1, y, s) == COLUMN_PIT &&
                      Aasgen_Hash(x, y, s + 77) % 4 == 0)))
                    addItem(x, y, s);
            }
        for (size_t l = 0; l < layerCount; l++)
            layers[l] += '\n';
        layers.back().append((size_t)side, '#').append(1, '\n');
    }
    std::string text = "cell 64\norigin 0 0 0\n";
    text += zs;
    text += extras;
    for (const std::string &rows : layers)
        text.append("layer\n").append(rows).append("end\n");
    entities.insert(0, "{\n\"classname\" \"item_health\"\n\"origin\" \"96 96 120\"\n}\n");
    return text + Aasgen_Entities(entities);
}
