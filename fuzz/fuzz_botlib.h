// The bot library's fake engine for its fuzz targets: files in memory,
// malloc-backed memory counted so that a leak aborts, reports dropped.
#pragma once

#include "botlib/bl_script.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace blfuzz {

inline std::map<std::string, std::string> files;
inline std::map<int, std::pair<std::string, size_t>> open;
inline int nextHandle = 1;
inline int blocks;
inline botLibExportTable_t *lib; // what Start filled

inline void Report(int, const char *fmt, ...) VT_PRINTF(2, 3);
inline void Report(int, const char *fmt, ...) {
    // Every library text arrives as the argument of "%s".
    if (strcmp(fmt, "%s"))
        abort();
}
inline void *ZoneAlloc(int size) {
    blocks++;
    return malloc((size_t)size);
}
inline void ZoneFree(void *p) {
    blocks--;
    free(p);
}
inline int FileOpen(const char *path, int *handle, int) {
    auto it = files.find(path);
    if (it == files.end()) {
        *handle = 0;
        return -1;
    }
    *handle = nextHandle++;
    open[*handle] = {path, 0};
    return (int)it->second.size();
}
inline int FileRead(void *buffer, int length, int handle) {
    auto &[path, at] = open[handle];
    const std::string &data = files[path];
    const size_t n = std::min((size_t)length, data.size() - at);
    memcpy(buffer, data.data() + at, n);
    at += n;
    return (int)n;
}
inline void FileClose(int handle) { open.erase(handle); }

inline botLibExportTable_t *Start() {
    botLibImportTable_t t = {};
    t.Report = Report;
    t.ZoneAlloc = ZoneAlloc;
    t.ZoneFree = ZoneFree;
    t.FileOpen = FileOpen;
    t.FileRead = FileRead;
    t.FileClose = FileClose;
    lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    return lib;
}

// The input cut at zero bytes into exactly count texts; zero bytes past the
// last cut stay in the last text.
inline std::vector<std::string> Split(const uint8_t *data, size_t size, size_t count) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && parts.size() < count)
            parts.emplace_back();
        else
            parts.back() += (char)data[i];
    }
    parts.resize(count);
    return parts;
}

// Every library block back and every file closed.
inline void CheckClean() {
    if (blocks || !open.empty())
        abort();
}

} // namespace blfuzz
