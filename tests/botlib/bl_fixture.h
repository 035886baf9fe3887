// A fake engine for the bot library: in-memory files, malloc-backed zone and
// hunk, a box world for traces and a capture of every report.
#pragma once

#include <gtest/gtest.h>

#include "botlib/bl_script.h"

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bltest {

// Stands in for the engine that the bot library calls back into, with all of its state in one
// object reached through Fake(). FakeImports() packs the Fake functions into the table that SetUp
// hands to the library, and library calls then change the files, block counts, reports and
// commands kept here. A test arranges input by writing these fields and checks results by reading
// them. SetUp replaces the whole state before each test, and TearDown shuts the library down
// before it checks that no zone block or file is still held.
struct fakeEngine_t {
    std::map<std::string, std::string> files;  // game path -> contents
    std::map<int, std::pair<std::string, size_t>> open; // handle -> path, read position
    int nextHandle = 1;
    int zoneBlocks = 0;
    int zonePeak = 0; // the most blocks held at once
    int hunkBlocks = 0;
    bool hunkRefused = false;
    std::vector<void *> hunk;
    std::vector<std::pair<int, std::string>> reports;
    int clockMsec = 0;
    std::vector<std::pair<int, std::string>> commands; // client number, text
};

inline fakeEngine_t &Fake() {
    static fakeEngine_t engine;
    return engine;
}

// The 2 and 3 are the positions of fmt and of the first variable argument.
inline void FakeReport(int type, const char *fmt, ...) VT_PRINTF(2, 3);
inline void FakeReport(int type, const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    // A report longer than 4095 characters is stored cut off at that length.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Fake().reports.emplace_back(type, text);
}

// A floor at z = 0 under open space: enough for traces that must stop somewhere.
inline void FakeTraceBox(void *out, const float *start, const float *mins, const float *, const float *end, int,
                         int) {
    auto *t = (botTraceResult_t *)out;
    memset(t, 0, sizeof(*t));
    // The trace follows the underside of the box, which meets the floor first. With start z 34,
    // end z 14 and mins z -24, s is 10 and e is -10, so the fraction is 10 / 20 = 0.5 and the box
    // stops at z 24 with its underside at 0.
    const float s = start[2] + mins[2], e = end[2] + mins[2];
    t->fraction = 1;
    if (s < 0) {
        t->startSolid = t->allSolid = 1;
        t->fraction = 0;
    } else if (e < 0) {
        // Here s is at least 0 and e is below 0, so the divisor is above zero. A box resting on
        // the floor (s = 0) and moving down gets fraction 0 without being marked solid.
        t->fraction = s / (s - e);
        t->planeNormal[2] = 1;
    }
    for (int i = 0; i < 3; i++)
        t->endPos[i] = start[i] + t->fraction * (end[i] - start[i]);
    t->entityNum = t->fraction < 1 ? 0 : 1023;
}

inline int FakeContents(const float *p) { return p[2] < 0 ? 1 : 0; }

inline void *FakeZoneAlloc(int size) {
    if (++Fake().zoneBlocks > Fake().zonePeak)
        Fake().zonePeak = Fake().zoneBlocks;
    return malloc((size_t)size);
}
inline void FakeZoneFree(void *block) {
    Fake().zoneBlocks--;
    free(block);
}
inline void *FakeHunkAlloc(int size) {
    if (Fake().hunkRefused)
        return nullptr;
    void *p = malloc((size_t)size);
    // The list lets TearDown free these blocks, as the import table has no call that gives hunk
    // memory back.
    Fake().hunk.push_back(p);
    Fake().hunkBlocks++;
    return p;
}

// Mode 0 reads an existing file; any other mode creates the file or empties it. The result is the
// file's length, or -1 with handle 0 when there is nothing to read. Handles count up from 1 and
// are not reused within a test.
inline int FakeFileOpen(const char *path, int *handle, int mode) {
    fakeEngine_t &f = Fake();
    if (mode != 0) {
        f.files[path].clear();
    } else if (!f.files.count(path)) {
        *handle = 0;
        return -1;
    }
    *handle = f.nextHandle++;
    f.open[*handle] = {path, 0};
    return (int)f.files[path].size();
}
inline int FakeFileRead(void *buffer, int length, int handle) {
    fakeEngine_t &f = Fake();
    auto it = f.open.find(handle);
    if (it == f.open.end())
        return 0;
    const std::string &data = f.files[it->second.first];
    // Clamps the read to what is left: 5 bytes asked at position 8 of a 10-byte file give 2, and a
    // read at the end gives 0.
    size_t n = std::min((size_t)length, data.size() - it->second.second);
    memcpy(buffer, data.data() + it->second.second, n);
    it->second.second += n;
    return (int)n;
}
inline int FakeFileWrite(const void *buffer, int length, int handle) {
    fakeEngine_t &f = Fake();
    auto it = f.open.find(handle);
    if (it == f.open.end())
        return 0;
    // Writes go to the end of the contents, whatever the handle's read position.
    f.files[it->second.first].append((const char *)buffer, (size_t)length);
    return length;
}
inline void FakeFileClose(int handle) { Fake().open.erase(handle); }
// The offset counts from the start of the file; the last argument is ignored.
inline int FakeFileSeek(int handle, long offset, int) {
    auto it = Fake().open.find(handle);
    if (it == Fake().open.end())
        return -1;
    it->second.second = (size_t)offset;
    return 0;
}
inline int FakeClock() { return Fake().clockMsec; }
inline void FakeIssueCommand(int client, const char *text) { Fake().commands.emplace_back(client, text); }

inline botLibImportTable_t FakeImports() {
    botLibImportTable_t t = {};
    t.Report = FakeReport;
    t.TraceBox = FakeTraceBox;
    t.ContentsAt = FakeContents;
    t.ZoneAlloc = FakeZoneAlloc;
    t.ZoneFree = FakeZoneFree;
    t.HunkAlloc = FakeHunkAlloc;
    t.FileOpen = FakeFileOpen;
    t.FileRead = FakeFileRead;
    t.FileWrite = FakeFileWrite;
    t.FileClose = FakeFileClose;
    t.FileSeek = FakeFileSeek;
    t.ClockMsec = FakeClock;
    t.IssueCommand = FakeIssueCommand;
    return t;
}

inline const char *const minimalItemConfig = "iteminfo \"item_health\" { name \"Health\" modelindex 1 }\n";
inline const char *const minimalWeaponConfig =
    "projectileinfo { name \"bullet\" }\nweaponinfo { number 1 name \"Gun\" projectile \"bullet\" }\n";

class BotLibTest : public ::testing::Test {
  protected:
    botLibExportTable_t *lib = nullptr;

    void SetUp() override {
        // Must come before the files are placed, as it wipes everything the previous test left in
        // the fake.
        Fake() = fakeEngine_t{};
        // Set-up reads both configurations; tests of them put their own in place.
        Fake().files["botfiles/items.c"] = minimalItemConfig;
        Fake().files["botfiles/weapons.c"] = minimalWeaponConfig;
        botLibImportTable_t imports = FakeImports();
        lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &imports);
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override {
        lib->BotLib_Teardown();
        // Closes the whole handle range, so a test may leave precompiler handles open without
        // failing the block count below.
        for (int h = 1; h <= PRECOMP_MAX_HANDLES; h++)
            lib->Precomp_CloseHandle(h);
        BotVar_FreeAll();
        Precomp_RemoveGlobalDefines();
        // Counted only after every release above, so what remains is a leak of the test or the
        // library.
        EXPECT_EQ(Fake().zoneBlocks, 0) << "library zone blocks left";
        EXPECT_EQ(Fake().open.size(), 0u) << "files left open";
        for (void *p : Fake().hunk)
            free(p);
    }

    // Every report of a type, joined, and the same for all types.
    std::string Reports(int type = 0) const {
        std::string all;
        for (const auto &[t, text] : Fake().reports)
            if (!type || t == type)
                all += text;
        return all;
    }
    void ClearReports() { Fake().reports.clear(); }

    // Every token of a source read through the precompiler, as "text" words.
    static std::vector<std::string> ReadAll(precompSource_t *source, int limit = 10000) {
        std::vector<std::string> out;
        lexToken_t t;
        // The limit is tested before the read, so no token beyond it is consumed, and a source
        // that never ends cannot hang the test.
        while ((int)out.size() < limit && Precomp_ReadToken(source, &t))
            out.push_back(t.text);
        return out;
    }
    static std::vector<std::string> Precompile(const std::string &text) {
        precompSource_t *s = Precomp_LoadMemorySource(text.data(), (int)text.size(), "test");
        std::vector<std::string> out = ReadAll(s);
        Precomp_FreeSource(s);
        return out;
    }
};

inline std::string Join(const std::vector<std::string> &words) {
    std::string s;
    // The separator depends on s being empty, so empty words at the front add no space.
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

} // namespace bltest
