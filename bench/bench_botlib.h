// The bot library's fake engine for its benchmarks: the one map file in memory,
// hunk blocks kept to the end of the run, reports dropped.
#pragma once

#include "aasgen.h"
#include "botlib/bl_aas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace blbench {

inline std::string fileData; // the map's file, given for any path ending in ".aas"
// The least configuration the library set-up reads.
inline const std::map<std::string, std::string> configs = {
    {"botfiles/items.c", "iteminfo \"item_health\" { name \"Health\" modelindex 1 }\n"},
    {"botfiles/weapons.c",
     "projectileinfo { name \"bullet\" }\nweaponinfo { number 1 name \"Gun\" projectile \"bullet\" }\n"}};
inline std::map<int, std::pair<const std::string *, size_t>> openFiles; // by handle: the text and the read position
inline int nextHandle = 3;
inline std::vector<void *> hunkBlocks;

inline void Report(int, const char *, ...) {}
inline void *ZoneAlloc(int size) { return malloc((size_t)size); }
inline void ZoneFree(void *p) { free(p); }
inline void *HunkAlloc(int size) {
    hunkBlocks.push_back(calloc(1, (size_t)size));
    return hunkBlocks.back();
}
inline int OpenRead(const char *path, int *handle) {
    const size_t n = strlen(path);
    const std::string *text = nullptr;
    if (n >= 4 && !strcmp(path + n - 4, ".aas"))
        text = &fileData;
    else if (auto it = configs.find(path); it != configs.end())
        text = &it->second;
    if (!text) {
        *handle = 0;
        return -1;
    }
    *handle = nextHandle++;
    openFiles[*handle] = {text, 0};
    return (int)text->size();
}
inline int OpenReadOnly(const char *path, int *handle, int mode) {
    if (mode == 0)
        return OpenRead(path, handle);
    *handle = 0;
    return -1;
}
// Files opened for writing take everything and keep nothing.
inline int OpenDroppingWrites(const char *path, int *handle, int mode) {
    if (mode == 0)
        return OpenRead(path, handle);
    *handle = 2;
    return 0;
}
inline int FileRead(void *buffer, int length, int handle) {
    auto it = openFiles.find(handle);
    if (it == openFiles.end())
        return 0;
    auto &[text, at] = it->second;
    const size_t n = std::min((size_t)length, text->size() - at);
    memcpy(buffer, text->data() + at, n);
    at += n;
    return (int)n;
}
inline int FileWrite(const void *, int length, int) { return length; }
inline void FileClose(int handle) { openFiles.erase(handle); }
inline int FileSeek(int handle, long offset, int) {
    auto it = openFiles.find(handle);
    if (it == openFiles.end() || offset < 0 || (size_t)offset > it->second.first->size())
        return -1;
    it->second.second = (size_t)offset;
    return 0;
}

// The imports every benchmark gives; with dropWrites the library may also write files.
inline botLibImportTable_t Imports(bool dropWrites) {
    botLibImportTable_t t = {};
    t.Report = Report;
    t.ZoneAlloc = ZoneAlloc;
    t.ZoneFree = ZoneFree;
    t.HunkAlloc = HunkAlloc;
    t.FileOpen = dropWrites ? OpenDroppingWrites : OpenReadOnly;
    t.FileRead = FileRead;
    if (dropWrites)
        t.FileWrite = FileWrite;
    t.FileClose = FileClose;
    t.FileSeek = FileSeek;
    return t;
}

// The text of a solid floor of width x depth cells of 64 under the given number of open layers,
// each with a pillar every fourth cell.
inline std::string PillarMap(int width, int depth, int layers) {
    std::string text = "cell 64\nlayer\n";
    for (int y = 0; y < depth; y++)
        text += std::string((size_t)width, '#') + "\n";
    text += "end\n";
    for (int z = 0; z < layers; z++) {
        text += "layer\n";
        for (int y = 0; y < depth; y++) {
            for (int x = 0; x < width; x++)
                text += (x % 4 == 2 && y % 4 == 2) ? '#' : '.';
            text += "\n";
        }
        text += "end\n";
    }
    return text;
}

// The text of a flat floor of side x side open cells in one cluster, walking between 4-neighbours in 100.
inline std::string RoutingFloorMap(int side) {
    std::string text = Aasgen_FloorClusterText(side);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const int a = y * side + x + 1;
            if (x + 1 < side)
                text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 100\nreach " +
                        std::to_string(a + 1) + " " + std::to_string(a) + " 2 100\n";
            if (y + 1 < side)
                text += "reach " + std::to_string(a) + " " + std::to_string(a + side) + " 2 100\nreach " +
                        std::to_string(a + side) + " " + std::to_string(a) + " 2 100\n";
        }
    return text;
}

// The generated file of a map text; a text the generator refuses ends the run.
inline aasgenOutput_t Build(const std::string &text, aasgenDesc_t &desc) {
    aasgenOutput_t out;
    std::string error;
    if (!Aasgen_Parse(text, desc, error) || !Aasgen_Build(desc, out, error))
        abort();
    return out;
}

// The library restarted on the generated file as the map named; true when it loads.
inline bool Load(botLibExportTable_t *lib, const aasgenOutput_t &out, const char *name) {
    fileData.assign((const char *)out.aas.data(), out.aas.size());
    lib->BotLib_Teardown();
    lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(out.checksum).c_str());
    return !lib->BotLib_Init() && !lib->BotLoadMap((void *)name);
}

} // namespace blbench
