// The area world record: reading and writing the area file, checking what was
// read, and the world's lifecycle (set-up, map load, completion, frames).
#include "botlib/bl_aas_reach.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <vector>

// The one world record that the functions here share. Its flags describe two stages: loaded means
// that the area file was read and passed its checks, and initialised means that reachabilities,
// clusters and routing are finished as well. Between the two the world is still being computed, a
// step per frame.
aasWorld_t aasWorld;

namespace {
constexpr int AAS_FILE_READ = 0, AAS_FILE_WRITE = 1;
constexpr int AAS_SEEK_START = 2; // the file system's "from the start" origin

// Points at a lump's count and array inside aasWorld, so that loading, saving and freeing can
// treat all lumps in one loop whatever their element type.
struct lumpSlot_t {
    int *count;
    void **array;
};
lumpSlot_t AAS_LumpSlot(int lump) {
    aasWorld_t &w = aasWorld;
    switch (lump) {
    case AASLUMP_BBOXES: return {&w.numBBoxes, (void **)&w.bboxes};
    case AASLUMP_VERTEXES: return {&w.numVertexes, (void **)&w.vertexes};
    case AASLUMP_PLANES: return {&w.numPlanes, (void **)&w.planes};
    case AASLUMP_EDGES: return {&w.numEdges, (void **)&w.edges};
    case AASLUMP_EDGEINDEX: return {&w.edgeIndexSize, (void **)&w.edgeIndex};
    case AASLUMP_FACES: return {&w.numFaces, (void **)&w.faces};
    case AASLUMP_FACEINDEX: return {&w.faceIndexSize, (void **)&w.faceIndex};
    case AASLUMP_AREAS: return {&w.numAreas, (void **)&w.areas};
    case AASLUMP_AREASETTINGS: return {&w.numAreaSettings, (void **)&w.areaSettings};
    case AASLUMP_REACHABILITY: return {&w.reachabilitySize, (void **)&w.reachability};
    case AASLUMP_NODES: return {&w.numNodes, (void **)&w.nodes};
    case AASLUMP_PORTALS: return {&w.numPortals, (void **)&w.portals};
    case AASLUMP_PORTALINDEX: return {&w.portalIndexSize, (void **)&w.portalIndex};
    default: return {&w.numClusters, (void **)&w.clusters};
    }
}

// The reader gives an empty lump one zeroed element, so element 0 is always there to read: area
// files in circulation have their geometry stripped to an empty vertex lump and an edge lump of
// record 0 alone, and point at those. Anything past that is refused.
int AAS_Readable(int count) { return count > 0 ? count : 1; }
// A signed reference (edge or face index entry) whose size names a readable element.
bool AAS_SignedIndexOk(int32_t v, int count) { return v != INT_MIN && (v < 0 ? -v : v) < AAS_Readable(count); }
// With a count of 5 this accepts 0 to 4. With a count of 0 it still accepts 0, the zeroed element
// the reader provides.
bool AAS_IndexOk(int32_t v, int count) { return v >= 0 && v < AAS_Readable(count); }
// The sum is taken in 64 bits, so two large values cannot wrap around and pass. An empty range may
// start right at the end: first 10 with num 0 fits a size of 10.
bool AAS_RangeOk(int32_t first, int32_t num, int size) {
    return first >= 0 && num >= 0 && (int64_t)first + num <= size;
}
// Planes are used in pairs of an even number and the odd one after it, and both must exist. With 7
// planes, number 6 is refused because its partner 7 is missing.
bool AAS_PlanePairOk(int32_t planeNum) { return planeNum >= 0 && (planeNum | 1) < aasWorld.numPlanes; }

// Reports the first fault found and returns the code that AAS_CheckWorld passes on, so a check can
// refuse the file in a single statement.
int AAS_RefuseWorld(const char *what, int index) {
    AAS_FatalPrint("AAS file %s: %s %d out of range\n", aasWorld.fileName[0] ? aasWorld.fileName : "", what, index);
    return BOTLIB_ERR_AREA_FILE_LUMP;
}

void AAS_FreeWalkStacks() {
    BotMem_Free(aasWorld.segmentStack);
    BotMem_Free(aasWorld.nodeStack);
    aasWorld.segmentStack = nullptr;
    aasWorld.nodeStack = nullptr;
    aasWorld.walkStackSize = aasWorld.treeDepth = 0;
}

// The nodes must form a tree (each node reached once from the root); any depth is valid, and the
// walks' stacks are sized from the depth found here.
int AAS_CheckTree() {
    // The child numbers are used as indexes without a further test, so AAS_CheckWorld must have
    // checked their ranges before it calls this.
    const aasWorld_t &w = aasWorld;
    // The root is node 1, so at least two nodes must exist.
    if (w.numNodes < 2)
        return AAS_RefuseWorld("node tree root", 1);
    std::vector<uint8_t> seen((size_t)w.numNodes);
    struct item_t {
        int node, depth;
    };
    // An explicit stack takes the place of recursion, so a very deep tree in a file cannot exhaust
    // the call stack.
    std::vector<item_t> stack{{1, 1}};
    int depth = 0;
    while (!stack.empty()) {
        const item_t it = stack.back();
        stack.pop_back();
        // A second visit means that two parents share a node or that the children form a loop.
        // Refusing it here also guarantees that this loop ends.
        if (seen[(size_t)it.node]) {
            AAS_FatalPrint("AAS file node %d reached twice: the node tree is not a tree\n", it.node);
            return BOTLIB_ERR_AREA_FILE_LUMP;
        }
        seen[(size_t)it.node] = 1;
        depth = std::max(depth, it.depth);
        // Only positive children are nodes. Negative ones name areas, and 0 leads nowhere.
        for (int32_t child : w.nodes[it.node].children)
            if (child > 0)
                stack.push_back({child, it.depth + 1});
    }
    AAS_FreeWalkStacks();
    // One entry more than the deepest path: a root with a single child node has depth 2 and gets
    // stacks of 3 entries.
    const int size = depth + 1;
    // The allocator takes an int size, so the product is tested in 64 bits before it is narrowed.
    if ((int64_t)size * (int64_t)sizeof(aasTraceSegment_t) > INT_MAX) {
        AAS_FatalPrint("AAS file node tree %d deep: no memory for its walks\n", depth);
        return BOTLIB_ERR_AREA_FILE_LUMP;
    }
    aasWorld.segmentStack = (aasTraceSegment_t *)BotMem_AllocCleared(size * (int)sizeof(aasTraceSegment_t));
    aasWorld.nodeStack = (int32_t *)BotMem_AllocCleared(size * (int)sizeof(int32_t));
    // If just one of the two allocations failed, the other is given back, so the stacks exist
    // either together or not at all.
    if (!aasWorld.segmentStack || !aasWorld.nodeStack) {
        AAS_FreeWalkStacks();
        AAS_FatalPrint("AAS file node tree %d deep: no memory for its walks\n", depth);
        return BOTLIB_ERR_AREA_FILE_LUMP;
    }
    aasWorld.treeDepth = depth;
    aasWorld.walkStackSize = size;
    return 0;
}
} // namespace

// XOR undoes itself, so the same call scrambles a header for writing and restores one after
// reading. The first 8 bytes stay plain because the reader needs ident and version before it knows
// whether to unscramble.
void AAS_ScrambleHeader(uint8_t *header) {
    for (int i = 0; i < AAS_HEADER_SIZE - 8; i++)
        header[8 + i] ^= (uint8_t)(i * AAS_HEADER_SCRAMBLE);
}

void AAS_FatalPrint(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a file name is not taken for a
    // format.
    BotLib_Print(BLPRINT_FATAL, "%s", text);
}

// The count is that of the file: an empty lump reports 0 although its array holds one zeroed
// element. An unknown lump number returns null and leaves count alone.
void *AAS_LumpArray(int lump, int *count) {
    if (lump < 0 || lump >= AAS_LUMPS)
        return nullptr;
    const lumpSlot_t s = AAS_LumpSlot(lump);
    if (count)
        *count = *s.count;
    return *s.array;
}

// Brings the record back to a world without areas: arrays, counts, walk stacks and all three
// flags. The map name, the file name and the time are kept.
void AAS_FreeWorldArrays() {
    for (int lump = 0; lump < AAS_LUMPS; lump++) {
        const lumpSlot_t s = AAS_LumpSlot(lump);
        BotMem_Free(*s.array);
        *s.array = nullptr;
        *s.count = 0;
    }
    AAS_FreeWalkStacks();
    aasWorld.loaded = aasWorld.initialised = aasWorld.saveFile = 0;
}

// Tests every reference from one lump into another before the world counts as loaded, so that
// later code can follow these numbers without checking them again. The first fault ends the check
// with an error code; 0 means that all passed.
int AAS_CheckWorld() {
    const aasWorld_t &w = aasWorld;
    for (int i = 0; i < w.numEdges; i++)
        for (int32_t v : w.edges[i].v)
            if (!AAS_IndexOk(v, w.numVertexes))
                return AAS_RefuseWorld("edge vertex", v);
    for (int i = 0; i < w.edgeIndexSize; i++)
        if (!AAS_SignedIndexOk(w.edgeIndex[i], w.numEdges))
            return AAS_RefuseWorld("edge index entry", w.edgeIndex[i]);
    for (int i = 0; i < w.numFaces; i++) {
        const aasFace_t &f = w.faces[i];
        if (!AAS_PlanePairOk(f.planeNum))
            return AAS_RefuseWorld("face plane", f.planeNum);
        if (!AAS_RangeOk(f.firstEdge, f.numEdges, w.edgeIndexSize))
            return AAS_RefuseWorld("face first edge", f.firstEdge);
        if (!AAS_IndexOk(f.frontArea, w.numAreas) || !AAS_IndexOk(f.backArea, w.numAreas))
            return AAS_RefuseWorld("face area of face", i);
    }
    for (int i = 0; i < w.faceIndexSize; i++)
        if (!AAS_SignedIndexOk(w.faceIndex[i], w.numFaces))
            return AAS_RefuseWorld("face index entry", w.faceIndex[i]);
    // Every area is looked up in the settings by its number.
    if (w.numAreaSettings < w.numAreas)
        return AAS_RefuseWorld("area settings count", w.numAreaSettings);
    for (int i = 0; i < w.numAreas; i++)
        if (!AAS_RangeOk(w.areas[i].firstFace, w.areas[i].numFaces, w.faceIndexSize))
            return AAS_RefuseWorld("area first face", w.areas[i].firstFace);
    for (int i = 0; i < w.numAreaSettings; i++) {
        const aasAreaSettings_t &s = w.areaSettings[i];
        if (!AAS_RangeOk(s.firstReachableArea, s.numReachableAreas, w.reachabilitySize))
            return AAS_RefuseWorld("first reachability of area", i);
        // A positive cluster is a cluster number and a negative one a negated portal number, so -3
        // needs at least 4 portals. Zero passes without a lookup. INT_MIN is refused first because
        // it cannot be negated.
        if (s.cluster == INT_MIN || (s.cluster > 0 && s.cluster >= w.numClusters) ||
            (s.cluster < 0 && -s.cluster >= w.numPortals))
            return AAS_RefuseWorld("cluster", s.cluster);
    }
    for (int i = 0; i < w.reachabilitySize; i++)
        if (!AAS_IndexOk(w.reachability[i].areaNum, w.numAreas))
            return AAS_RefuseWorld("reachability area", w.reachability[i].areaNum);
    for (int i = 0; i < w.numNodes; i++) {
        const aasNode_t &n = w.nodes[i];
        if (!AAS_PlanePairOk(n.planeNum))
            return AAS_RefuseWorld("node plane", n.planeNum);
        // A positive child is a node, a negative one is a negated area number, and 0 refers to
        // neither.
        for (int32_t c : n.children)
            if (c == INT_MIN || (c > 0 && c >= w.numNodes) || (c < 0 && -c >= w.numAreas))
                return AAS_RefuseWorld("node child", c);
    }
    for (int i = 0; i < w.numPortals; i++) {
        const aasPortal_t &p = w.portals[i];
        if (!AAS_IndexOk(p.areaNum, w.numAreas))
            return AAS_RefuseWorld("portal area", p.areaNum);
        if (!AAS_IndexOk(p.frontCluster, w.numClusters) || !AAS_IndexOk(p.backCluster, w.numClusters))
            return AAS_RefuseWorld("portal cluster of portal", i);
    }
    for (int i = 0; i < w.portalIndexSize; i++)
        if (!AAS_IndexOk(w.portalIndex[i], w.numPortals))
            return AAS_RefuseWorld("portal index entry", w.portalIndex[i]);
    for (int i = 0; i < w.numClusters; i++) {
        const aasCluster_t &c = w.clusters[i];
        if (!AAS_RangeOk(c.firstPortal, c.numPortals, w.portalIndexSize) || c.numAreas < 0 ||
            c.numReachabilityAreas < 0)
            return AAS_RefuseWorld("portals of cluster", i);
    }
    // Comes last, as the walk over the tree relies on the child ranges tested above.
    return AAS_CheckTree();
}

// Reads the header, then each lump, then checks the whole. The previous world is freed at the
// start, so after any failure no areas are loaded. Every error return after the open closes the
// file first.
int AAS_ReadAreaFile(const char *path) {
    BotLib_Print(BLPRINT_MESSAGE, "trying to load %s\n", path);
    AAS_FreeWorldArrays();
    int fp = 0;
    const int fileLength = botImport.FileOpen ? botImport.FileOpen(path, &fp, AAS_FILE_READ) : -1;
    if (!fp || fileLength < 0) {
        AAS_FatalPrint("can't open %s\n", path);
        return BOTLIB_ERR_AREA_FILE_OPEN;
    }
    uint8_t raw[AAS_HEADER_SIZE];
    aasFileHeader_t header;
    // The header is copied out of the raw bytes only if the read was complete, and ident is tested
    // on that copy within the same condition.
    if (botImport.FileRead(raw, AAS_HEADER_SIZE, fp) != AAS_HEADER_SIZE ||
        (memcpy(&header, raw, sizeof(header)), header.ident != AAS_FILE_IDENT)) {
        AAS_FatalPrint("%s is not an AAS file\n", path);
        botImport.FileClose(fp);
        return BOTLIB_ERR_AREA_FILE_IDENT;
    }
    if (header.version != AAS_FILE_VERSION_OLD && header.version != AAS_FILE_VERSION) {
        AAS_FatalPrint("aas file %s is version %i, not %i\n", path, header.version, AAS_FILE_VERSION);
        botImport.FileClose(fp);
        return BOTLIB_ERR_AREA_FILE_VERSION;
    }
    // Only the current version has a scrambled header; the old one is used as it was read.
    if (header.version == AAS_FILE_VERSION) {
        AAS_ScrambleHeader(raw);
        memcpy(&header, raw, sizeof(header));
    }
    // The area file must belong to exactly the map the server is running. The checksum is kept in
    // the world because AAS_StoreAreaFile writes it into the new header.
    aasWorld.mapChecksum = atoi(BotVar_String("sv_mapChecksum"));
    if (aasWorld.mapChecksum != header.checksum) {
        AAS_FatalPrint("aas file %s is out of date\n", path);
        botImport.FileClose(fp);
        return BOTLIB_ERR_AREA_FILE_VERSION;
    }
    // Tracks where the next read will take place, so a seek is needed only when a lump does not
    // follow directly on the one before.
    int64_t position = AAS_HEADER_SIZE;
    for (int lump = 0; lump < AAS_LUMPS; lump++) {
        const aasLumpEntry_t &e = header.lumps[lump];
        const lumpSlot_t s = AAS_LumpSlot(lump);
        const int elementSize = aasLumpElementSize[lump];
        const char *fault = nullptr;
        // The length is compared with the space left after the offset, which avoids a sum that
        // could overflow: in a file of 1000 bytes a lump at 900 may hold 100 bytes but not 101.
        if (e.length < 0 || (e.length > 0 && (e.offset < 0 || e.offset > fileLength ||
                                               e.length > fileLength - e.offset)))
            fault = "does not fit in the file";
        else if (e.length > 0 && e.offset != position) {
            BotLib_Print(BLPRINT_WARNING, "AAS file not sequentially read\n");
            if (botImport.FileSeek(fp, e.offset, AAS_SEEK_START)) {
                AAS_FatalPrint("can't seek to aas lump\n");
                AAS_FreeWorldArrays();
                botImport.FileClose(fp);
                return BOTLIB_ERR_AREA_FILE_LUMP;
            }
            position = e.offset;
        }
        if (!fault) {
            // An empty lump still gets room for one element, which the cleared allocation leaves
            // zeroed.
            const int bytes = e.length > 0 ? e.length : elementSize;
            // The lumps belong to the level, yet they stay in the zone: a game may load its map after
            // the server has set its hunk mark (the hunk refuses then), and each load of a map within
            // one level must give the previous lumps back, which hunk blocks cannot.
            *s.array = BotMem_AllocCleared(bytes + 1);
            if (!*s.array)
                fault = "has no memory";
            else if (e.length > 0 && botImport.FileRead(*s.array, e.length, fp) != e.length)
                fault = "is cut short";
        }
        if (fault) {
            AAS_FatalPrint("AAS file lump %d %s\n", lump, fault);
            // Gives back the lumps read so far along with the one that failed, since the pointer
            // of each was stored as soon as it was allocated.
            AAS_FreeWorldArrays();
            botImport.FileClose(fp);
            return BOTLIB_ERR_AREA_FILE_LUMP;
        }
        position += e.length;
        *s.count = e.length / elementSize;
    }
    botImport.FileClose(fp);
    // Set before the check because AAS_RefuseWorld prints this name; it is emptied again if the
    // world is refused.
    V_strncpyz(aasWorld.fileName, path, sizeof(aasWorld.fileName));
    if (int code = AAS_CheckWorld()) {
        AAS_FreeWorldArrays();
        aasWorld.fileName[0] = 0;
        return code;
    }
    // Set only after the check, so nothing that tests this flag meets unchecked data.
    aasWorld.loaded = 1;
    return 0;
}

// Writes the world in the current version and returns 1 only if every write succeeded. The lumps
// follow one another without gaps, so AAS_ReadAreaFile can read them back without seeking.
int AAS_StoreAreaFile(const char *path) {
    BotLib_Print(BLPRINT_MESSAGE, "writing %s\n", path);
    aasFileHeader_t header = {};
    header.ident = AAS_FILE_IDENT;
    header.version = AAS_FILE_VERSION;
    header.checksum = aasWorld.mapChecksum;
    int fp = 0;
    // Success is judged by the handle, not by the value the open call returns.
    if (!botImport.FileOpen || (botImport.FileOpen(path, &fp, AAS_FILE_WRITE), !fp)) {
        BotLib_Print(BLPRINT_ERROR, "error opening %s\n", path);
        return 0;
    }
    // This first header only reserves the space, since the lump offsets are not known yet. The
    // finished one is written over it at the end.
    bool ok = botImport.FileWrite(&header, AAS_HEADER_SIZE, fp) == AAS_HEADER_SIZE;
    int64_t position = AAS_HEADER_SIZE;
    for (int lump = 0; lump < AAS_LUMPS && ok; lump++) {
        const lumpSlot_t s = AAS_LumpSlot(lump);
        const int64_t length = (int64_t)*s.count * aasLumpElementSize[lump];
        // Offsets and lengths are stored as 32-bit values, so a file that would grow beyond that
        // range is given up.
        if (position + length > INT_MAX) {
            ok = false;
            break;
        }
        // An empty lump is entered with length 0 and the current position, and the next lump then
        // gets the same offset.
        header.lumps[lump] = {(int32_t)position, (int32_t)length};
        if (length > 0)
            ok = botImport.FileWrite(*s.array, (int)length, fp) == (int)length;
        position += length;
    }
    uint8_t raw[AAS_HEADER_SIZE];
    memcpy(raw, &header, sizeof(raw));
    AAS_ScrambleHeader(raw);
    // Goes back to the start and puts the completed, scrambled header over the reserved one. After
    // an earlier failure this is skipped, but the file is still closed below.
    ok = ok && botImport.FileSeek(fp, 0, AAS_SEEK_START) == 0 &&
         botImport.FileWrite(raw, AAS_HEADER_SIZE, fp) == AAS_HEADER_SIZE;
    botImport.FileClose(fp);
    if (!ok)
        BotLib_Print(BLPRINT_ERROR, "error writing %s\n", path);
    return ok ? 1 : 0;
}

int AAS_WorldReady() { return aasWorld.initialised; }
int AAS_WorldLoaded() { return aasWorld.loaded; }
// True from the load of the area file until AAS_CompleteInit has finished, which can take many
// frames.
int BotLib_WorldComputing() { return aasWorld.loaded && !aasWorld.initialised; }
float AAS_CurrentTime() { return aasWorld.time; }

// -- lifecycle -------------------------------------------------------------------

int AAS_PrepareWorld() {
    aasWorld.maxEntities = (int)BotVar_ObtainValue("maxentities", "1024");
    BotVar_Obtain("saveroutingcache", "0");
    // The table must be released before the next call, which overwrites its pointer.
    AAS_ReleaseEntities();
    AAS_PrepareEntities(aasWorld.maxEntities);
    // AAS_BeginFrame raises this at its end, so the updates that follow the first frame start see
    // 1 and link every entity they bring, apart from the world.
    aasWorld.frameCount = 0;
    return 0;
}

// Replaces the current map. A null or empty name changes nothing and returns 0. On success the
// world is loaded but not yet initialised; the frames that follow do the rest through
// AAS_CompleteInit.
int AAS_OpenMapWorld(const char *mapName) {
    if (!mapName || !mapName[0])
        return 0;
    aasWorld.initialised = 0;
    // Routing and reachability data describe the previous areas, so they go before
    // AAS_ReadAreaFile frees those arrays.
    AAS_ReleaseRouting();
    AAS_ReleaseReachability();
    V_strncpyz(aasWorld.mapName, mapName, sizeof(aasWorld.mapName));
    AAS_ClearEntityLinks();
    AAS_LoadMapEntities();
    char path[96];
    snprintf(path, sizeof(path), "maps/%s.aas", aasWorld.mapName);
    // A failed read returns before any of the set-up below, which needs the areas of a loaded
    // world.
    if (int code = AAS_ReadAreaFile(path)) {
        aasWorld.loaded = 0;
        return code;
    }
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", path);
    V_strncpyz(aasWorld.fileName, path, sizeof(aasWorld.fileName));
    AAS_LoadMoveSettings();
    AAS_SetupLinkHeap();
    AAS_SetupAreaEntityLists();
    AAS_BeginReachability();
    AAS_SetupMidrangeAreas();
    return 0;
}

// Runs at every frame start, and does nothing without a loaded world or once the work is done. The
// order matters: reachabilities first, then clusters, then the optional save, and routing last.
void AAS_CompleteInit(float time) {
    if (!aasWorld.loaded || aasWorld.initialised)
        return;
    // A nonzero result means that work remains, so the rest waits for a later frame. This spreads
    // the computation over many frames instead of stalling one.
    if (AAS_ReachabilityStep(time))
        return;
    AAS_BuildClusters();
    if (aasWorld.saveFile || BotVar_Value("forcewrite")) {
        if (BotVar_ObtainValue("aasoptimize", "0"))
            AAS_CompactAreaData();
        if (AAS_StoreAreaFile(aasWorld.fileName))
            BotLib_Print(BLPRINT_MESSAGE, "%s written successfully\n", aasWorld.fileName);
        else
            BotLib_Print(BLPRINT_ERROR, "couldn't write %s\n", aasWorld.fileName);
        // Cleared even if the write failed, so a failed save is reported once and not tried again.
        aasWorld.saveFile = 0;
    }
    AAS_SetupRouting();
    // Set last, because AAS_WorldReady reports the world as usable from here on, and because it
    // ends the calls of this function.
    aasWorld.initialised = 1;
    BotLib_Print(BLPRINT_MESSAGE, "AAS initialized.\n");
}

// Starts a frame. Entities that got no update during the last frame lose their links, and then all
// are marked invalid. An entity updated in frame 1 but not in frame 2 thus keeps its links through
// frame 2 and loses them at the start of frame 3.
int AAS_BeginFrame(float time) {
    aasWorld.time = time;
    AAS_UnlinkStaleEntities();
    AAS_MarkEntitiesInvalid();
    AAS_CompleteInit(time);
    if (botLib.developer) {
        // These variables act as one-time commands: each is set back to 0 after its action, so it
        // does not repeat every frame.
        if (BotVar_Value("showcacheupdates")) {
            AAS_RouteStats();
            BotVar_Assign("showcacheupdates", "0");
        }
        if (BotVar_Value("showmemoryusage")) {
            BotMem_ReportUsage();
            BotVar_Assign("showmemoryusage", "0");
        }
        if (BotVar_Value("memorydump")) {
            BotMem_DumpLabels();
            BotVar_Assign("memorydump", "0");
        }
    }
    if (BotVar_Value("saveroutingcache")) {
        AAS_StoreRouteCache();
        BotVar_Assign("saveroutingcache", "0");
    }
    aasWorld.frameCount++;
    return 0;
}

// Releases everything the set-up and the map load created.
void AAS_ReleaseWorld() {
    AAS_ReleaseMidrangeAreas();
    AAS_DropMapEntities();
    AAS_ReleaseRouting();
    AAS_ReleaseReachability();
    AAS_ReleaseLinkHeap();
    AAS_ReleaseAreaEntityLists();
    AAS_FreeWorldArrays();
    AAS_ReleaseEntities();
    // The record is reset only after the releases, because the arrays can be freed only while it
    // still holds their pointers.
    aasWorld = aasWorld_t{};
    BotLib_Print(BLPRINT_MESSAGE, "AAS shutdown.\n");
}
