// Loads generated output through the bot library, on files held in memory,
// and checks it with the library's own queries.
#include "aasgen.h"

#include "botlib/bl_aas.h"

#include <cmath>
#include <cstdarg>
#include <map>

namespace {
struct memFiles_t {
    std::map<std::string, std::string> files;
    // Handle to path and read offset. Handles count from 1, because a failed open hands back 0.
    std::map<int, std::pair<std::string, size_t>> open;
    int next = 1;
    // Blocks given out by MemHunk, kept here because no import frees them; Aasgen_Check does so at
    // the end.
    std::vector<void *> hunk;
    std::string reports;
} mem;

void MemReport(int type, const char *fmt, ...) VT_PRINTF(2, 3);
void MemReport(int type, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (type >= BLPRINT_ERROR)
        mem.reports += text;
}
void *MemAlloc(int size) { return malloc((size_t)size); }
void MemFree(void *p) { free(p); }
void *MemHunk(int size) {
    void *p = calloc(1, (size_t)size);
    mem.hunk.push_back(p);
    return p;
}
int MemOpen(const char *path, int *handle, int mode) {
    // Mode 0 reads and needs an existing file; any other mode creates the file or empties it.
    if (mode == 0 && !mem.files.count(path)) {
        *handle = 0;
        return -1;
    }
    if (mode != 0)
        mem.files[path].clear();
    *handle = mem.next++;
    mem.open[*handle] = {path, 0};
    return (int)mem.files[path].size();
}
int MemRead(void *buffer, int length, int handle) {
    auto &[path, at] = mem.open[handle];
    const std::string &data = mem.files[path];
    // Clamping the offset first keeps the unsigned subtraction from wrapping after a seek past the
    // end. With 100 bytes, offset 90 and length 20, 10 bytes are read.
    const size_t n = std::min((size_t)length, data.size() - std::min(at, data.size()));
    memcpy(buffer, data.data() + at, n);
    at += n;
    return (int)n;
}
int MemWrite(const void *, int, int) { return 0; }
void MemClose(int handle) { mem.open.erase(handle); }
int MemSeek(int handle, long offset, int) {
    mem.open[handle].second = (size_t)offset;
    return 0;
}

// Volume enclosed by an area's faces (divergence over the faces, normals turned outwards).
double Aasgen_AreaVolume(int areaNum) {
    const aasArea_t &a = aasWorld.areas[areaNum];
    double volume = 0;
    for (int i = 0; i < a.numFaces; i++) {
        const int entry = aasWorld.faceIndex[a.firstFace + i];
        const aasFace_t &f = aasWorld.faces[entry < 0 ? -entry : entry];
        // A positive entry's plane faces into the area.
        const aasPlane_t &p = aasWorld.planes[f.planeNum ^ (entry > 0)];
        // Sum of the cross products of a triangle fan around the first vertex: a vector twice as
        // long as the face's area. A 64 x 64 face sums to 8192, which halves to 4096.
        double area2[3] = {0, 0, 0};
        const float *o = nullptr;
        for (int e = 0; e < f.numEdges; e++) {
            const int ei = aasWorld.edgeIndex[f.firstEdge + e];
            const aasEdge_t &edge = aasWorld.edges[ei < 0 ? -ei : ei];
            // A negative edge index walks the edge from v[1] to v[0], so the corners follow one
            // another around the face.
            const float *v0 = aasWorld.vertexes[edge.v[ei < 0]], *v1 = aasWorld.vertexes[edge.v[ei >= 0]];
            if (!o)
                o = v0;
            const double a0[3] = {v0[0] - o[0], v0[1] - o[1], v0[2] - o[2]};
            const double a1[3] = {v1[0] - o[0], v1[1] - o[1], v1[2] - o[2]};
            area2[0] += a0[1] * a1[2] - a0[2] * a1[1];
            area2[1] += a0[2] * a1[0] - a0[0] * a1[2];
            area2[2] += a0[0] * a1[1] - a0[1] * a1[0];
        }
        const double faceArea = std::sqrt(area2[0] * area2[0] + area2[1] * area2[1] + area2[2] * area2[2]) / 2;
        // Each face adds the signed pyramid between it and the world origin. For a 64 cube with a
        // corner at the origin, three faces have distance 0 and the others add 4096 * 64 / 3 each,
        // 262144 in all.
        volume += faceArea * p.dist / 3;
    }
    return volume;
}
} // namespace

// Runs the whole life of the library: fill the files, initialise, load, query, tear down. The
// checks read aasWorld directly, so they must come between loading and teardown.
bool Aasgen_Check(const aasgenDesc_t &d, const aasgenOutput_t &out, std::string &error) {
    mem = memFiles_t{};
    mem.files["maps/aasgen.aas"].assign((const char *)out.aas.data(), out.aas.size());
    mem.files["maps/aasgen.bsp"].assign((const char *)out.bsp.data(), out.bsp.size());
    // Set-up reads an item and a weapon configuration; empty ones do.
    mem.files["botfiles/items.c"] = "";
    mem.files["botfiles/weapons.c"] = "";
    botLibImportTable_t t = {};
    t.Report = MemReport;
    t.ZoneAlloc = MemAlloc;
    t.ZoneFree = MemFree;
    t.HunkAlloc = MemHunk;
    t.FileOpen = MemOpen;
    t.FileRead = MemRead;
    t.FileWrite = MemWrite;
    t.FileClose = MemClose;
    t.FileSeek = MemSeek;
    botLibExportTable_t *lib = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
    error.clear();
    // Keeps the first failure only; later ones are often just its consequences.
    auto fail = [&](const std::string &why) {
        if (error.empty())
            error = why;
    };
    // Must be set before the map loads; it is the same checksum the area file's header carries.
    lib->BotLib_SetVar((void *)"sv_mapChecksum", (void *)std::to_string(out.checksum).c_str());
    // A non-zero result from either call is a failure, and a failed set-up skips the load.
    // Teardown still runs below.
    if (lib->BotLib_Init() || lib->BotLoadMap((void *)"aasgen"))
        fail("the library does not load the area file: " + mem.reports);
    if (error.empty()) {
        for (size_t n = 0; n < out.areaCells.size(); n++) {
            const auto &c = out.areaCells[n];
            float p[3];
            for (int i = 0; i < 3; i++)
                p[i] = (Aasgen_Coord(d, i, c[(size_t)i]) + Aasgen_Coord(d, i, c[(size_t)i] + 1)) / 2;
            // The height comes from the layer boundaries, since "zs" makes layers of other heights
            // than cellSize.
            const double volume = (double)d.cellSize * d.cellSize *
                                  (Aasgen_Coord(d, 2, c[2] + 1) - Aasgen_Coord(d, 2, c[2]));
            if (lib->AAS_PointAreaNum(p) != (int)n + 1)
                fail("cell centre of area " + std::to_string(n + 1) + " is in area " +
                     std::to_string(lib->AAS_PointAreaNum(p)));
            // A stripped file has nothing left to measure.
            if (!d.strip && std::fabs(Aasgen_AreaVolume((int)n + 1) - volume) > 1e-3 * volume)
                fail("capacity of area " + std::to_string(n + 1) + " is not the cell's volume");
        }
        // Starts at 1 because face indexes carry the side in their sign, which 0 cannot.
        for (int f = 1; f < aasWorld.numFaces; f++) {
            const aasFace_t &face = aasWorld.faces[f];
            float centroid[3] = {0, 0, 0};
            for (int e = 0; e < face.numEdges; e++) {
                const int ei = aasWorld.edgeIndex[face.firstEdge + e];
                // Takes only the starting vertex of each edge in walking order, so each corner
                // counts once.
                const float *v = aasWorld.vertexes[aasWorld.edges[ei < 0 ? -ei : ei].v[ei < 0]];
                for (int i = 0; i < 3; i++)
                    centroid[i] += v[i] / (float)face.numEdges;
            }
            if (!AAS_FaceContainsPoint(f, centroid, 0.01f))
                fail("face " + std::to_string(f) + " does not contain its centroid");
        }
    }
    // Comes before the hunk is freed and mem is reset, as the library may still use its memory and
    // callbacks while shutting down.
    lib->BotLib_Teardown();
    for (void *p : mem.hunk)
        free(p);
    mem = memFiles_t{};
    return error.empty();
}
