// Route cache files read at a map's completion, against a generated corridor
// of two clusters and a portal. The header's counts and CRCs are set to the
// world's, so that every input reaches the record list.
#include "fuzz_botlib.h"

#include "aasgen.h"
#include "botlib/bl_aas.h"

#include <vector>

namespace {
// Sets the read position in the in-memory file; the origin argument is ignored, so each offset
// counts from the start.
int FileSeek(int handle, long offset, int) {
    blfuzz::open[handle].second = (size_t)offset;
    return 0;
}
// Reports full success but stores nothing, so no input can change the files the next one sees.
int FileWrite(const void *, int length, int) { return length; }

std::string corridor;
int32_t checksum;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20)
        return 0;
    // Runs on the first input only. Areas 1 to 8 are linked in both directions by the seven turns
    // of the loop, with area 4 as the portal between areas 1-3 and 5-8. The bytes are copied into
    // corridor because out ends with the lambda.
    static bool started = [] {
        blfuzz::Start();
        std::string text = "cell 64\nlayer\n########\nend\nlayer\n........\nend\n";
        for (int a = 1; a < 8; a++)
            text += "reach " + std::to_string(a) + " " + std::to_string(a + 1) + " 2 100\nreach " +
                    std::to_string(a + 1) + " " + std::to_string(a) + " 2 100\n";
        text += "cluster 1 2 3\ncluster 5 6 7 8\nportal 4 1 2\n";
        aasgenDesc_t d;
        aasgenOutput_t out;
        std::string error;
        if (!Aasgen_Parse(text, d, error) || !Aasgen_Build(d, out, error))
            abort();
        corridor.assign((const char *)out.aas.data(), out.aas.size());
        checksum = out.checksum;
        return true;
    }();
    (void)started;
    botLibImportTable_t t = botImport;
    t.FileSeek = FileSeek;
    t.FileWrite = FileWrite;
    botLibExportTable_t *lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    blfuzz::files["maps/r.aas"] = corridor;
    blfuzz::files["botfiles/items.c"] = ""; // set-up reads both configurations
    blfuzz::files["botfiles/weapons.c"] = "";
    lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(checksum).c_str());
    lib->BotLib_Init();
    if (lib->BotLoadMap((void *)"r") == 0) {
        std::string rcd((const char *)data, size);
        // The four fields fill bytes 8 to 23, hence the minimum of 24. The first 8 bytes and
        // everything from 24 on stay as the input gave them; a shorter file goes in unpatched.
        if (rcd.size() >= 24) {
            const int32_t fields[4] = {aasWorld.numAreas, aasWorld.numClusters,
                                       (int32_t)BotLib_Crc16(aasWorld.areas, aasWorld.numAreas * 48),
                                       (int32_t)BotLib_Crc16(aasWorld.clusters, aasWorld.numClusters * 16)};
            memcpy(rcd.data() + 8, fields, sizeof(fields));
        }
        // Must be in place before the frame below, which lets the map complete and read it.
        blfuzz::files["maps/r.rcd"] = rcd;
        lib->BotStartFrame(0.1f);
        // Asks for every ordered pair of areas from 1 up, so that whatever routes were accepted
        // from the file get used.
        for (int a = 1; a < aasWorld.numAreas; a++)
            for (int g = 1; g < aasWorld.numAreas; g++)
                lib->AAS_AreaTravelTimeToGoalArea(a, (void *)aasWorld.areas[a].center, g, TF_WALK | TF_AIR);
    }
    lib->BotLib_Teardown();
    BotVar_FreeAll();
    blfuzz::files.clear();
    // Comes last, once the library, its variables and the file table have been released.
    blfuzz::CheckClean();
    return 0;
}
