// The bot library's fake engine for its fuzz targets: files in memory,
// malloc-backed memory counted so that a leak aborts, reports dropped.
#pragma once

#include "botlib/bl_script.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace blfuzz {

inline std::map<std::string, std::string> files;
inline std::map<int, std::pair<std::string, size_t>> open;
inline int nextHandle = 1;
inline int blocks;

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

inline void Start() {
    botLibImportTable_t t = {};
    t.Report = Report;
    t.ZoneAlloc = ZoneAlloc;
    t.ZoneFree = ZoneFree;
    t.FileOpen = FileOpen;
    t.FileRead = FileRead;
    t.FileClose = FileClose;
    BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
}

// Every library block back and every file closed.
inline void CheckClean() {
    if (blocks || !open.empty())
        abort();
}

} // namespace blfuzz
