// Generated maps handed to the bot library on the fake engine.
#pragma once

#include "aasgen.h"
#include "bl_fixture.h"
#include "botlib/bl_aas.h"

namespace bltest {

// The fake appends on every write; area files are written with a seek back to the header.
inline int FakePositionalWrite(const void *buffer, int length, int handle) {
    fakeEngine_t &f = Fake();
    auto it = f.open.find(handle);
    if (it == f.open.end())
        return 0;
    std::string &data = f.files[it->second.first];
    size_t &at = it->second.second;
    if (data.size() < at + (size_t)length)
        data.resize(at + (size_t)length);
    memcpy(data.data() + at, buffer, (size_t)length);
    at += (size_t)length;
    return length;
}

// An entity trace that always hits the entity halfway along the move.
inline void HalfwayEntityTrace(void *out, const float *start, const float *, const float *, const float *end,
                               int entNum, int) {
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    t->fraction = 0.5f;
    for (int i = 0; i < 3; i++)
        t->endPos[i] = (start[i] + end[i]) / 2;
    t->entityNum = entNum;
}

// A room of 3 x 3 x 2 open cells over a floor, a water cell, a crouch-only cell and a ladder wall.
inline const char *const aasRoomDescription = R"(cell 64
origin -160 -160 0
layer
#####
#####
#####
#####
#####
end
layer
#####
#...#
#.~.#
#..c#
#####
end
layer
#####
#...#
#H..#
#...#
#####
end
reach 1 2 2 100
reach 2 1 2 100
cluster 1 2 3
)";

class AasTest : public BotLibTest {
  protected:
    aasgenDesc_t desc;
    aasgenOutput_t gen;

    void SetUp() override {
        BotLibTest::SetUp();
        botLibImportTable_t imports = FakeImports();
        imports.FileWrite = FakePositionalWrite;
        lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
        ASSERT_NE(lib, nullptr);
    }
    void Generate(const char *text = aasRoomDescription) {
        std::string error;
        desc = aasgenDesc_t{};
        ASSERT_TRUE(Aasgen_Parse(text, desc, error)) << error;
        ASSERT_TRUE(Aasgen_Build(desc, gen, error)) << error;
    }
    void Install(const std::vector<uint8_t> &aas, const char *map = "room") {
        Fake().files[std::string("maps/") + map + ".aas"].assign((const char *)aas.data(), aas.size());
    }
    // Sets the library up with the generated checksum and loads the map.
    int Load(const char *map = "room") {
        lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(gen.checksum).c_str());
        EXPECT_EQ(lib->BotLib_Init(), 0);
        return lib->BotLoadMap((void *)map);
    }
    std::array<float, 3> CellCentre(int x, int y, int z) const {
        return {desc.origin[0] + ((float)x + 0.5f) * desc.cellSize, desc.origin[1] + ((float)y + 0.5f) * desc.cellSize,
                desc.origin[2] + ((float)z + 0.5f) * desc.cellSize};
    }
    int Area(int x, int y, int z) const { return Aasgen_AreaOfCell(desc, x, y, z); }
};

// Header field access of a version-4 file.
inline aasFileHeader_t AasHeader(const std::vector<uint8_t> &aas) {
    aasFileHeader_t h;
    memcpy(&h, aas.data(), sizeof(h));
    return h;
}
inline void AasPutInt(std::vector<uint8_t> &aas, size_t at, int32_t v) { memcpy(aas.data() + at, &v, 4); }
// Byte offset of a field of element i of a lump.
inline size_t AasField(const std::vector<uint8_t> &aas, int lump, int element, int fieldOffset) {
    return (size_t)AasHeader(aas).lumps[lump].offset + (size_t)element * (size_t)aasLumpElementSize[lump] +
           (size_t)fieldOffset;
}

} // namespace bltest
