// Area files as the map load reads them: every cross index is checked before
// the queries walk the arrays, so any file either is refused or answers them.
#include "fuzz_botlib.h"

#include "botlib/bl_aas.h"

#include <vector>

namespace {
// Each input becomes an in-memory map file that the bot library is asked to load; if it is
// accepted, bounded numbers of point, trace, box, face and route queries run over its areas. The
// import table is a copy with allocation, seeking and writing replaced, and allocations are
// gathered in hunk. An input ends with library teardown, then the release of variables, files and
// memory, so the next one starts afresh.
std::vector<void *> hunk;

// Memory comes zeroed, and each block is recorded so that it can be freed when the input ends.
void *HunkAlloc(int size) {
    void *p = calloc(1, (size_t)size);
    hunk.push_back(p);
    return p;
}
// The origin argument is ignored and the offset is taken as absolute.
int FileSeek(int handle, long offset, int) {
    blfuzz::open[handle].second = (size_t)offset;
    return 0;
}
// Claims that all bytes were written but keeps none, so storing a file can run to its end.
int FileWrite(const void *, int length, int) { return length; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20)
        return 0;
    // A static initialiser runs once per process, not once per input.
    static bool started = [] {
        blfuzz::Start();
        return true;
    }();
    (void)started;
    botLibImportTable_t t = botImport;
    t.HunkAlloc = HunkAlloc;
    t.FileSeek = FileSeek;
    t.FileWrite = FileWrite;
    botLibExportTable_t *lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    blfuzz::files["maps/f.aas"].assign((const char *)data, size);
    blfuzz::files["botfiles/items.c"] = ""; // set-up reads both configurations
    blfuzz::files["botfiles/weapons.c"] = "";
    // Take the checksum the header carries, so that inputs get past it.
    if (size >= AAS_HEADER_SIZE) {
        // Works on a copy, so the file the library reads keeps its header as given.
        uint8_t raw[AAS_HEADER_SIZE];
        memcpy(raw, data, sizeof(raw));
        int32_t version;
        memcpy(&version, raw + 4, 4);
        if (version == AAS_FILE_VERSION)
            AAS_ScrambleHeader(raw);
        int32_t checksum;
        memcpy(&checksum, raw + 8, 4);
        lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(checksum).c_str());
    }
    lib->BotLib_Init();
    if (lib->BotLoadMap((void *)"f") == 0 && aasWorld.loaded) {
        lib->BotStartFrame(0.1f);
        // Points and lines between the areas' own corners.
        for (int a = 1; a < aasWorld.numAreas && a < 64; a++) {
            // Area numbers start at 1 here, and the loop stops after 63 to bound the time an input
            // takes.
            const aasArea_t &area = aasWorld.areas[a];
            lib->AAS_PointAreaNum((void *)area.center);
            int areas[16];
            float points[16][3];
            lib->AAS_TraceAreas((void *)area.mins, (void *)area.maxs, areas, points, 16);
            AAS_TraceBoundingBox(area.mins, area.maxs, PT_NORMAL, 0);
            lib->AAS_AreasInBox((void *)area.mins, (void *)area.maxs, areas, 16);
            // Face indices can carry a sign, so the absolute value is what names the face.
            for (int f = 0; f < area.numFaces && f < 8; f++)
                AAS_FaceContainsPoint(std::abs(aasWorld.faceIndex[area.firstFace + f]), area.center, 0.1f);
        }
        // At most 15 x 15 = 225 routes are asked for.
        for (int a = 1; a < aasWorld.numAreas && a < 16; a++)
            for (int g = 1; g < aasWorld.numAreas && g < 16; g++)
                lib->AAS_AreaTravelTimeToGoalArea(a, (void *)aasWorld.areas[a].center, g, TF_WALK | TF_AIR);
        // Area 1 is switched off before another route is asked for. These fixed numbers are passed
        // even when the file has fewer areas.
        lib->AAS_EnableRoutingArea(1, 0);
        lib->AAS_AreaTravelTimeToGoalArea(2, nullptr, 3, TF_WALK | TF_AIR);
        AAS_StoreAreaFile("maps/f2.aas");
    }
    // Comes before the hunk is freed, because the library may still use that memory while shutting
    // down.
    lib->BotLib_Teardown();
    BotVar_FreeAll();
    blfuzz::files.clear();
    blfuzz::CheckClean();
    for (void *p : hunk)
        free(p);
    // Without this the next input would free the same pointers again.
    hunk.clear();
    return 0;
}
