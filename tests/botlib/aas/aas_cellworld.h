// The collision world of a generated map for the fake engine: solid and water
// cells answer contents, box traces step through the cells and stop on movers,
// and brush models have the boxes a test gives them.
#pragma once

#include "aas_fixture.h"
#include "botlib/bl_aas_reach.h"

#include <cmath>
#include <map>
#include <vector>

namespace bltest {

// An entity carrying a brush model: solid where the model's box sits, moved by the origin.
struct cellMover_t {
    int entity = 0, model = 0;
    std::array<float, 3> origin{};
};

struct cellWorld_t {
    const aasgenDesc_t *desc = nullptr;
    std::map<int, std::array<float, 6>> models; // model number -> mins, maxs
    std::vector<cellMover_t> movers;
    int traces = 0;
};
inline cellWorld_t &CellWorld() {
    static cellWorld_t w;
    return w;
}

// Lattice cell of a coordinate; -1 or past the grid outside it.
inline int CellIndex(const aasgenDesc_t &d, int axis, float v) {
    const int count = axis == 0 ? d.nx : axis == 1 ? d.ny : d.nz;
    if (v < Aasgen_Coord(d, axis, 0))
        return -1;
    for (int i = 0; i < count; i++)
        if (v < Aasgen_Coord(d, axis, i + 1))
            return i;
    return count;
}

inline int CellContents(const float *p) {
    const aasgenDesc_t *d = CellWorld().desc;
    if (!d)
        return 0;
    const char c = Aasgen_CellAt(*d, CellIndex(*d, 0, p[0]), CellIndex(*d, 1, p[1]), CellIndex(*d, 2, p[2]));
    if (c == AASGEN_SOLID || c == AASGEN_LADDER)
        return CONTENTS_SOLID_BIT;
    return c == AASGEN_WATER ? CONTENTS_WATER_BIT : 0;
}

// Any sample of the box at the point meets the mask.
inline bool CellBoxBlocked(const float *p, const float *mins, const float *maxs, int mask) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) {
                const float q[3] = {p[0] + mins[0] + (maxs[0] - mins[0]) * (float)i / 2,
                                    p[1] + mins[1] + (maxs[1] - mins[1]) * (float)j / 2,
                                    p[2] + mins[2] + (maxs[2] - mins[2]) * (float)k / 2};
                if (CellContents(q) & mask)
                    return true;
            }
    return false;
}

// The mover whose box the box at the point overlaps, -1 for none; the passed entity is not met.
inline int CellMoverAt(const float *p, const float *mins, const float *maxs, int passEnt, int mask) {
    if (!(mask & CONTENTS_SOLID_BIT))
        return -1;
    for (const cellMover_t &m : CellWorld().movers) {
        const auto model = CellWorld().models.find(m.model);
        if (m.entity == passEnt || model == CellWorld().models.end())
            continue;
        bool overlaps = true;
        for (size_t i = 0; i < 3 && overlaps; i++)
            overlaps = p[i] + mins[i] < model->second[i + 3] + m.origin[i] &&
                       p[i] + maxs[i] > model->second[i] + m.origin[i];
        if (overlaps)
            return m.entity;
    }
    return -1;
}

inline void CellTraceBox(void *out, const float *start, const float *mins, const float *maxs, const float *end,
                         int passEnt, int mask) {
    CellWorld().traces++;
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    t->entityNum = 1023;
    float delta[3];
    V3_Sub(end, start, delta);
    const float length = V3_Length(delta);
    const int steps = std::max(1, (int)std::ceil(length * 2));
    const int moverAtStart = CellMoverAt(start, mins, maxs, passEnt, mask);
    if (moverAtStart >= 0 || CellBoxBlocked(start, mins, maxs, mask)) {
        t->startSolid = t->allSolid = 1;
        if (moverAtStart >= 0)
            t->entityNum = moverAtStart;
        V3_Copy(start, t->endPos);
        return;
    }
    t->fraction = 1;
    for (int s = 1; s <= steps; s++) {
        float p[3];
        V3_MA(start, (float)s / (float)steps, delta, p);
        // A mover resting on the floor is what a trace down meets.
        const int mover = CellMoverAt(p, mins, maxs, passEnt, mask);
        if (mover >= 0 || CellBoxBlocked(p, mins, maxs, mask)) {
            t->fraction = (float)(s - 1) / (float)steps;
            t->entityNum = mover >= 0 ? mover : 1022;
            // Facing the move along its largest axis.
            int axis = 0;
            for (int i = 1; i < 3; i++)
                if (std::fabs(delta[i]) > std::fabs(delta[axis]))
                    axis = i;
            t->planeNormal[axis] = delta[axis] > 0 ? -1.0f : 1.0f;
            break;
        }
    }
    V3_MA(start, t->fraction, delta, t->endPos);
}

inline const char *CellEntityText() {
    const aasgenDesc_t *d = CellWorld().desc;
    return d && !d->entities.empty() ? d->entities.c_str() : "{\n\"classname\" \"worldspawn\"\n}\n";
}

// The box a test gives, else the map's own.
inline void CellModelBounds(int model, const float *, float *mins, float *maxs, float *origin) {
    auto it = CellWorld().models.find(model);
    const aasgenDesc_t *d = CellWorld().desc;
    std::array<float, 6> box{};
    if (it != CellWorld().models.end())
        box = it->second;
    else if (d && model >= 1 && model <= (int)d->models.size())
        box = d->models[(size_t)model - 1];
    for (int i = 0; i < 3; i++) {
        mins[i] = box[(size_t)i];
        maxs[i] = box[(size_t)i + 3];
        origin[i] = 0;
    }
}

// A generated map on the cell world, brought to "world ready" frame by frame.
class CellWorldTest : public AasTest {
  protected:
    int frames = 0;

    void SetUp() override {
        AasTest::SetUp();
        CellWorld() = cellWorld_t{};
        UseTrace(CellTraceBox);
    }
    // The engine's box trace for the library; the rest of the imports are the cell world's.
    void UseTrace(decltype(botLibImportTable_t::TraceBox) trace) {
        botLibImportTable_t imports = FakeImports();
        imports.FileWrite = FakePositionalWrite;
        imports.TraceBox = trace;
        imports.ContentsAt = CellContents;
        imports.InlineModelBounds = CellModelBounds;
        imports.MapEntityText = CellEntityText;
        lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
        ASSERT_NE(lib, nullptr);
    }
    // Puts the mover entity carrying the model at the origin, for the library and for the traces.
    void PlaceMover(int entity, int model, std::array<float, 3> origin) {
        std::vector<cellMover_t> &movers = CellWorld().movers;
        std::erase_if(movers, [entity](const cellMover_t &m) { return m.entity == entity; });
        movers.push_back({entity, model, origin});
        botEntityUpdate_t u = {};
        u.type = 4;
        u.solid = 3;
        u.modelIndex = model;
        memcpy(u.origin, origin.data(), sizeof(u.origin));
        ASSERT_EQ(lib->BotUpdateEntity(entity, &u), 0);
    }
    void TearDown() override {
        AasTest::TearDown();
        CellWorld() = cellWorld_t{};
    }
    // Generates, loads and runs library frames until the world is ready.
    void Ready(const std::string &text, int maxFrames = 100000) {
        Generate(text.c_str());
        CellWorld().desc = &desc;
        Install(gen.aas);
        ASSERT_EQ(Load(), 0) << Reports();
        for (frames = 0; !AAS_WorldReady() && frames < maxFrames; frames++)
            lib->BotStartFrame((float)frames * 0.05f);
        ASSERT_TRUE(AAS_WorldReady()) << Reports();
    }
    // Every stored link from one area to another.
    static std::vector<aasReach_t> Links(int from, int to) {
        std::vector<aasReach_t> out;
        const aasAreaSettings_t &s = aasWorld.areaSettings[from];
        for (int i = 0; i < s.numReachableAreas; i++) {
            const aasReach_t &r = aasWorld.reachability[s.firstReachableArea + i];
            if (r.areaNum == to)
                out.push_back(r);
        }
        return out;
    }
    static std::vector<aasReach_t> LinksOfType(int type) {
        std::vector<aasReach_t> out;
        for (int i = 1; i < aasWorld.reachabilitySize; i++)
            if ((aasWorld.reachability[i].travelType & TT_TYPE_MASK) == type)
                out.push_back(aasWorld.reachability[i]);
        return out;
    }
    static int SourceOf(int reachIndex) {
        for (int a = 1; a < aasWorld.numAreas; a++) {
            const aasAreaSettings_t &s = aasWorld.areaSettings[a];
            if (reachIndex >= s.firstReachableArea && reachIndex < s.firstReachableArea + s.numReachableAreas)
                return a;
        }
        return 0;
    }
};

// One row of cells (y = 1) between walls, cells of 64; layer 0 is the floor.
inline std::string RowMap(const std::vector<std::string> &layers, const std::string &zs = "",
                          const std::string &extra = "") {
    std::string text = "cell 64\norigin 0 0 0\n";
    if (!zs.empty())
        text += "zs " + zs + "\n";
    for (const std::string &row : layers) {
        const std::string wall(row.size(), '#');
        text += "layer\n" + wall + "\n" + row + "\n" + wall + "\nend\n";
    }
    return text + extra;
}

inline std::string Vec(const float *v) {
    char text[96];
    snprintf(text, sizeof(text), "(%.3f %.3f %.3f)", (double)v[0], (double)v[1], (double)v[2]);
    return text;
}

} // namespace bltest
