// The server's side of the bot library: its cvars, the services it gets,
// bot client slots, reliable commands and snapshot entities for bots, and the
// debug polygons.
#include "server/sv_services.h"

#include "botlib/botlib_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

// Joins the bot library to the server through two function tables. SV_BotInitBotLib fills the
// import table with thin wrappers over the server's trace, memory, file and print calls and gets
// the export table back, so it has to run before SV_BotLibSetup can start the library. Bots sit in
// ordinary client slots, and their commands and snapshot entities are read straight out of the
// slot's arrays. Each bot frame first releases the "addbot" lines held back earlier, then calls
// the game module. Debug lines and polygons share one array of records, a line being a polygon of
// four points.
botLibExportTable_t *sv_botExports;

namespace {

// Owned here: allocated by SV_BotInitBotLib, which frees the previous array first. Null while the
// configured count is 0 or out of range.
botDebugPolygon_t *sv_debugPolygons;
int sv_debugPolygonCount;
botLibImportTable_t sv_botImports;

constexpr uint32_t CH = CVAR_CHEAT_PROTECTED;
const cvarDef_t sv_botCvars[] = {
    {"bot_enable", "1", 0},          {"bot_developer", "0", CH},       {"bot_debug", "0", CH},
    {"bot_maxdebugpolys", "2", 0},   {"bot_groundonly", "1", 0},       {"bot_reachability", "0", 0},
    {"bot_visualizejumppads", "0", CH}, {"bot_forceclustering", "0", 0}, {"bot_forcereachability", "0", 0},
    {"bot_forcewrite", "0", 0},      {"bot_aasoptimize", "0", 0},      {"bot_saveroutingcache", "0", 0},
    {"bot_thinktime", "100", 0},     {"bot_reloadcharacters", "0", 0}, {"bot_testichat", "0", 0},
    {"bot_testrchat", "0", 0},       {"bot_testsolid", "0", CH},       {"bot_testclusters", "0", CH},
    {"bot_fastchat", "0", 0},        {"bot_nochat", "0", 0},           {"bot_pause", "0", CH},
    {"bot_report", "0", CH},         {"bot_grapple", "0", 0},          {"bot_rocketjump", "1", 0},
    {"bot_challenge", "0", 0},       {"bot_minplayers", "0", 0},       {"bot_interbreedchar", "", CH},
    {"bot_interbreedbots", "10", CH}, {"bot_interbreedcycle", "20", CH}, {"bot_interbreedwrite", "", CH},
};
// Adding or removing a row stops the build until this number is changed with it.
static_assert(std::size(sv_botCvars) == 30);

void BotImport_Report(int type, const char *fmt, ...) VT_PRINTF(2, 3);
// Text beyond 2047 characters is cut. BLPRINT_FATAL only prints and returns to the library;
// BLPRINT_EXIT is the one type that raises an error.
void BotImport_Report(int type, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in it is not taken for a format a
    // second time.
    switch (type) {
    case BLPRINT_MESSAGE: Com_Print("%s", text); break;
    case BLPRINT_WARNING: Com_Print("^3Warning: %s", text); break;
    case BLPRINT_ERROR: Com_Print("^1Error: %s", text); break;
    case BLPRINT_FATAL: Com_Print("^1Fatal: %s", text); break;
    case BLPRINT_EXIT: Com_RaiseError(ERROR_DROP, "^1Exit: %s", text);
    default: Com_Print("unknown print type\n"); break;
    }
}

// Copied field by field because the library has its own trace layout. A null result pointer is
// accepted and nothing is written.
void SV_CopyBotTrace(void *out, const traceResult_t &t) {
    if (!out)
        return;
    auto *b = (botTraceResult_t *)out;
    b->allSolid = t.allInSolid;
    b->startSolid = t.startInSolid;
    b->fraction = t.fraction;
    memcpy(b->endPos, t.endPoint, sizeof(b->endPos));
    memcpy(b->planeNormal, t.hitPlane.normal, sizeof(b->planeNormal));
    b->planeDist = t.hitPlane.dist;
    b->planeType = t.hitPlane.type;
    b->planeSignBits = t.hitPlane.signbits;
    // This field, sideNum, surfaceValue and contents take nothing from the server's trace. They
    // are zeroed so the caller's record keeps no leftovers from an earlier one.
    b->exitDistance = 0;
    b->sideNum = 0;
    b->surfaceFlags = t.surfaceFlags;
    b->surfaceValue = 0;
    b->contents = 0;
    b->entityNum = t.hitEntity;
}

void BotImport_TraceBox(void *trace, const float *start, const float *mins, const float *maxs, const float *end,
                        int passEntity, int contentMask) {
    traceResult_t t;
    SV_SweepTrace(&t, start, mins, maxs, end, passEntity, contentMask, 0);
    SV_CopyBotTrace(trace, t);
}

void BotImport_TraceEntity(void *trace, const float *start, const float *mins, const float *maxs, const float *end,
                           int entityNum, int contentMask) {
    traceResult_t t;
    SV_TraceAgainstEntity(&t, start, mins, maxs, end, entityNum, contentMask, 0);
    SV_CopyBotTrace(trace, t);
}

int BotImport_ContentsAt(const float *point) { return SV_ContentsAtPoint(point, -1); }

int BotImport_PvsConnected(const float *p1, const float *p2) { return SV_PointsPotentiallyVisible(p1, p2); }

const char *BotImport_MapEntityText() { return CM_EntityText(); }

// The bounds are exact only for an unrotated model. With any angle set they become a cube that
// holds the model however it is turned: a radius of 50 gives -50 to 50 on every axis.
void BotImport_InlineModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin) {
    float3_t lo, hi;
    CM_ModelExtent(CM_InlineModel(model), lo, hi);
    // Written as !(x == 0) so that a NaN angle also takes the cube.
    if (angles && (!(angles[0] == 0) || !(angles[1] == 0) || !(angles[2] == 0))) {
        const float r = Bounds_EnclosingRadius(lo, hi);
        for (int i = 0; i < 3; i++) {
            lo[i] = -r;
            hi[i] = r;
        }
    }
    if (mins)
        memcpy(mins, lo, sizeof(lo));
    if (maxs)
        memcpy(maxs, hi, sizeof(hi));
    // The origin is reported as zero for every model, rotated or not.
    if (origin)
        origin[0] = origin[1] = origin[2] = 0;
}

void BotImport_IssueCommand(int clientNum, const char *text) {
    // The unsigned cast folds two tests into one: -1 becomes 4294967295 and fails the same
    // comparison as a number that is too high. The other range checks below work the same way.
    if ((uint32_t)clientNum < (uint32_t)SV_MaxClients() && text)
        SV_ExecuteClientCommand(&svs.clients[clientNum], text);
}

void *BotImport_ZoneAlloc(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }

void BotImport_ZoneFree(void *block) { Z_Free(block); }

// A fixed answer of 1073741824 bytes, not a measurement of the zone.
int BotImport_ZoneAvailable() { return 1 << 30; }

void *BotImport_HunkAlloc(int size) {
    // A block taken above a mark would be lost when the hunk is cleared back to it, so the request
    // is refused with a drop error.
    if (Hunk_HasMark())
        Com_RaiseError(ERROR_DROP, "%s(): Alloc with marks already set", "BotImport_HunkAlloc");
    return Hunk_Alloc(size, HUNK_PREF_HIGH);
}

int BotImport_FileOpen(const char *path, int *handle, int mode) { return FSH_FOpenFile(path, handle, mode); }

int BotImport_FileRead(void *buffer, int length, int handle) { return FS_Read(buffer, length, handle); }

int BotImport_FileWrite(const void *buffer, int length, int handle) { return FS_Write(buffer, length, handle); }

void BotImport_FileClose(int handle) { FS_CloseHandle(handle); }

int BotImport_FileSeek(int handle, long offset, int origin) { return FS_Seek(handle, offset, origin); }

void BotImport_DebugLineRemove(int line) { BotImport_DebugPolygonRemove(line); }

} // namespace

// Hands out the first free record and returns its index as the id. 0 means failure, which is why
// record 0 is never given out here: with bot_maxdebugpolys at its default of 2, only id 1 is
// available.
int BotImport_DebugPolygonNew(int colour, int numPoints, const float *points) {
    if (!sv_debugPolygons || sv_debugPolygonCount < 2)
        return 0;
    // More points than a record holds are cut; a negative count draws nothing.
    if (numPoints < 0 || (numPoints > 0 && !points))
        numPoints = 0;
    if (numPoints > BOT_DEBUG_POLY_POINTS)
        numPoints = BOT_DEBUG_POLY_POINTS;
    for (int i = 1; i < sv_debugPolygonCount; i++) {
        botDebugPolygon_t *p = &sv_debugPolygons[i];
        if (p->inUse)
            continue;
        p->inUse = 1;
        p->colour = colour;
        p->numPoints = numPoints;
        if (numPoints)
            memcpy(p->points, points, sizeof(float3_t) * (size_t)numPoints);
        return i;
    }
    return 0;
}

// Only clears the flag; the points stay until the record is reused. Ids outside the array are
// ignored.
void BotImport_DebugPolygonRemove(int id) {
    if (sv_debugPolygons && (uint32_t)id < (uint32_t)sv_debugPolygonCount)
        sv_debugPolygons[id].inUse = 0;
}

// Reserves a record with no points. BotImport_DebugLineDraw supplies the shape and the colour
// later.
int BotImport_DebugLineNew() { return BotImport_DebugPolygonNew(0, 0, nullptr); }

// Turns the line into a flat strip 4 units wide. From (0,0,0) to (100,0,0) the direction is
// (1,0,0) and the side (0,-1,0), so the corners are (0,-2,0), (0,2,0), (100,2,0) and (100,-2,0),
// in order round the edge so that the outline does not cross itself.
void BotImport_DebugLineDraw(int line, const float *start, const float *end, int colour) {
    float3_t dir = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    Vec3_Normalize(dir);
    const double d = dir[2];
    float3_t side;
    // A nearly vertical line has almost no horizontal part to turn into a side vector, so the x
    // axis is used instead.
    if (d > 0.99 || d < -0.99) {
        side[0] = 1;
        side[1] = side[2] = 0;
    } else {
        side[0] = dir[1];
        side[1] = -dir[0];
        side[2] = 0;
    }
    // The side vector is shorter than 1 for a sloping line. With dir[2] at 0.6 its length is 0.8,
    // and the strip would shrink from 4 units to 3.2.
    Vec3_Normalize(side);
    if (!sv_debugPolygons || (uint32_t)line >= (uint32_t)sv_debugPolygonCount)
        return;
    botDebugPolygon_t *p = &sv_debugPolygons[line];
    for (int i = 0; i < 3; i++) {
        p->points[0][i] = start[i] + 2 * side[i];
        p->points[1][i] = start[i] - 2 * side[i];
        p->points[2][i] = end[i] - 2 * side[i];
        p->points[3][i] = end[i] + 2 * side[i];
    }
    p->inUse = 1;
    p->colour = colour;
    p->numPoints = 4;
}

// Belongs before SV_BotInitBotLib, which sizes the polygon store from bot_maxdebugpolys.
void SV_RegisterBotCvars() {
    Cvar_RegisterTable(sv_botCvars);
}

// May be called again: the polygon store is rebuilt, so ids and record pointers from before the
// call no longer hold.
void SV_BotInitBotLib() {
    if (sv_debugPolygons)
        Z_Free(sv_debugPolygons);
    // Cleared at once, since a new count of 0 allocates nothing and would leave the freed address
    // behind.
    sv_debugPolygons = nullptr;
    sv_debugPolygonCount = Cvar_IntValue("bot_maxdebugpolys");
    // A count the zone cannot hold is treated as no store.
    if (sv_debugPolygonCount < 0 || sv_debugPolygonCount > 65536) {
        Com_Print("^3bot_maxdebugpolys %i is out of range\n", sv_debugPolygonCount);
        sv_debugPolygonCount = 0;
    }
    if (sv_debugPolygonCount > 0)
        sv_debugPolygons = (botDebugPolygon_t *)Z_Malloc((int)sizeof(botDebugPolygon_t) * sv_debugPolygonCount);
    // The table has static storage, so the address given to the library stays valid after this
    // function returns.
    botLibImportTable_t &t = sv_botImports;
    t.Report = BotImport_Report;
    t.TraceBox = BotImport_TraceBox;
    t.TraceEntity = BotImport_TraceEntity;
    t.ContentsAt = BotImport_ContentsAt;
    t.PvsConnected = BotImport_PvsConnected;
    t.MapEntityText = BotImport_MapEntityText;
    t.InlineModelBounds = BotImport_InlineModelBounds;
    t.IssueCommand = BotImport_IssueCommand;
    t.ZoneAlloc = BotImport_ZoneAlloc;
    t.ZoneFree = BotImport_ZoneFree;
    t.ZoneAvailable = BotImport_ZoneAvailable;
    t.HunkAlloc = BotImport_HunkAlloc;
    t.FileOpen = BotImport_FileOpen;
    t.FileRead = BotImport_FileRead;
    t.FileWrite = BotImport_FileWrite;
    t.FileClose = BotImport_FileClose;
    t.FileSeek = BotImport_FileSeek;
    t.DebugLineNew = BotImport_DebugLineNew;
    t.DebugLineRemove = BotImport_DebugLineRemove;
    t.DebugLineDraw = BotImport_DebugLineDraw;
    t.DebugPolygonNew = BotImport_DebugPolygonNew;
    t.DebugPolygonRemove = BotImport_DebugPolygonRemove;
    t.ClockMsec = Sys_ClockMsec;
    sv_botExports = BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
}

// Returns 0 when bots are disabled, which is no error, and -1 when the export table is absent;
// otherwise the library's own result.
int SV_BotLibSetup() {
    if (!sv_botsEnabled)
        return 0;
    if (!sv_botExports) {
        Com_Print("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
        return -1;
    }
    return sv_botExports->BotLib_Init();
}

// Does not look at sv_botsEnabled, so a library that was set up can still be taken down after bots
// are switched off.
int SV_BotLibTeardown() {
    if (!sv_botExports)
        return -1;
    return sv_botExports->BotLib_Teardown();
}

// -- commands that wait for the bot library --
// The game module drops "addbot" unseen while the bot library still computes the map's
// reachabilities; the server holds such lines and passes them on once it is done.
namespace {
constexpr int SV_HELD_BOT_COMMANDS = 64;
char sv_heldBotCommands[SV_HELD_BOT_COMMANDS][MAX_STRING_CHARS];
// Also the index of the next free entry. SV_RunBotFrame sets it back to 0 once the lines are
// passed on.
int sv_numHeldBotCommands;
} // namespace

// True means the line has been dealt with, held or refused, and the caller should not run it.
// False leaves it to the normal path.
bool SV_HoldBotCommand() {
    if (V_strcmpi(Cmd_ArgAt(0), "addbot") != 0 || !BotLib_WorldComputing())
        return false;
    if (sv_numHeldBotCommands >= SV_HELD_BOT_COMMANDS) {
        Com_Print("bot library is still computing reachabilities; %d bots already wait, addbot refused\n",
                  sv_numHeldBotCommands);
        return true;
    }
    // Keeps the whole command line, arguments included, because it is run again later as text.
    V_strncpyz(sv_heldBotCommands[sv_numHeldBotCommands++], Cmd_LineText(), MAX_STRING_CHARS);
    Com_Print("bot library is still computing reachabilities; the bot joins when it is done\n");
    return true;
}

void SV_RunBotFrame(int time) {
    if (!gvm || !sv_botsEnabled)
        return;
    // Lines go out in the order they came. They pass SV_HoldBotCommand this time because the
    // library has stopped computing.
    if (sv_numHeldBotCommands && !BotLib_WorldComputing()) {
        for (int i = 0; i < sv_numHeldBotCommands; i++) {
            Cbuf_AddText(sv_heldBotCommands[i]);
            // Ends the command; without it two held lines would run together into one.
            Cbuf_AddText("\n");
        }
        sv_numHeldBotCommands = 0;
    }
    VM_Call(gvm, 1, GAMEENTRY_BOT_FRAME, time);
}

// Takes the lowest free slot and returns its number, or -1 when the server is full. The slot goes
// straight to CS_ACTIVE, with no connection steps in between.
int SV_BotTakeClientSlot() {
    const int count = SV_MaxClients();
    for (int i = 0; i < count; i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE)
            continue;
        cl->gentity = SV_GameEntityByNum(i);
        if (cl->gentity)
            cl->gentity->s.number = i;
        cl->state = CS_ACTIVE;
        cl->lastPacketTime = svs.time;
        cl->netchan.remoteAddress.type = ADDR_BOT;
        cl->rate = 0;
        V_strncpyz(cl->country, "", sizeof(cl->country));
        cl->countryName = "BOT";
        const int fps = sv_fps && sv_fps->integer > 0 ? sv_fps->integer : 20;
        // Whole milliseconds per server frame: 20 frames a second give 50, 30 give 33. A missing
        // or non-positive sv_fps counts as 20.
        cl->snapshotMsec = 1000 / fps;
        return i;
    }
    return -1;
}

// A bad number raises a drop error here, while the two bot queries below just return a failure
// value.
void SV_BotFreeClient(int clientNum) {
    if ((uint32_t)clientNum >= (uint32_t)SV_MaxClients())
        Com_RaiseError(ERROR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    clientSlot_t *cl = &svs.clients[clientNum];
    cl->state = CS_FREE;
    cl->name[0] = 0;
    // The slot may go to a human next, so its entity must not stay marked as driven by a bot.
    if (cl->gentity)
        cl->gentity->srv.serverFlags &= ~SVF_BOTDRIVEN;
}

// Takes one command per call and returns 1 when it was copied to the buffer, cut to size if
// needed.
int SV_BotNextReliableCommand(int clientNum, char *buffer, int size) {
    if ((uint32_t)clientNum >= (uint32_t)SV_MaxClients())
        return 0;
    clientSlot_t *cl = &svs.clients[clientNum];
    // Polling stands in for network traffic: it keeps the slot's last packet time current.
    cl->lastPacketTime = svs.time;
    SV_ReleaseHeldCommands(cl);
    if (cl->reliableAcknowledge == cl->reliableSequence)
        return 0;
    // The acknowledge number is that of the last command taken, so it is raised before the read.
    // The mask wraps it into the ring and relies on MAX_RELIABLE_COMMANDS being a power of two.
    cl->reliableAcknowledge++;
    const char *text = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
    // The command is already used up at this point, so an empty text or an unusable buffer skips
    // it for good.
    if (!text[0] || !buffer || size <= 0)
        return 0;
    V_strncpyz(buffer, text, size);
    return 1;
}

// Gives the entity number at a position in the bot's current snapshot frame, or -1 for a bad
// client, an index past the end or an empty entry.
int SV_BotSnapshotEntityNum(int clientNum, int index) {
    if ((uint32_t)clientNum >= (uint32_t)SV_MaxClients())
        return -1;
    const clientSlot_t *cl = &svs.clients[clientNum];
    const clientFrame_t *frame = &cl->frames[cl->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    if ((uint32_t)index >= (uint32_t)frame->numEntities || (uint32_t)index >= (uint32_t)MAX_SNAPSHOT_ENTITIES ||
        !frame->entities[index])
        return -1;
    return frame->entities[index]->number;
}

// Without a polygon store this returns before the probe as well, whatever bot_debug says.
void SV_ForEachBotDebugPolygon(cmDebugDrawFn_t draw) {
    if (!sv_debugPolygons || !draw)
        return;
    cvarEntry_t *debug = Cvar_Get("bot_debug", "0", 0);
    if (sv_botsEnabled && debug && debug->integer) {
        cvarEntry_t *reach = Cvar_Get("bot_reachability", "0", 0);
        cvarEntry_t *ground = Cvar_Get("bot_groundonly", "1", 0);
        cvarEntry_t *highlight = Cvar_Get("bot_highlightarea", "0", 0);
        // Slot 0's view drives the probe: only while a server runs with that slot in the world.
        clientSlot_t *cl = SV_MaxClients() > 0 ? &svs.clients[0] : nullptr;
        if (sv_botExports && cl && cl->gentity) {
            // The bits add up: button bit 1 held with bot_groundonly at its default gives 1 + 4 =
            // 5.
            int flags = 0;
            if (cl->lastUsercmd.buttons & 1)
                flags |= 1;
            if (reach && reach->integer)
                flags |= 2;
            if (ground && ground->integer)
                flags |= 4;
            // Set before the probe so that the probe sees the current value. Both come before the
            // loop below, which then draws any polygon the probe adds.
            sv_botExports->BotLib_SetVar((void *)"bot_highlightarea", (void *)(highlight ? highlight->string : "0"));
            sv_botExports->BotLib_DebugProbe(flags, nullptr, cl->gentity->srv.linkOrigin,
                                             cl->gentity->srv.linkAngles);
        }
    }
    for (int i = 0; i < sv_debugPolygonCount; i++) {
        const botDebugPolygon_t *p = &sv_debugPolygons[i];
        if (p->inUse)
            draw(p->colour, p->numPoints, (float *)p->points);
    }
}

// Its entries are null until SV_BotInitBotLib has run.
const botLibImportTable_t *SV_BotImportTable() { return &sv_botImports; }

int SV_BotDebugPolygonCount() { return sv_debugPolygonCount; }

// Returns free records too, so the caller has to look at inUse. The pointer holds until the next
// SV_BotInitBotLib.
const botDebugPolygon_t *SV_BotDebugPolygon(int index) {
    if (!sv_debugPolygons || (uint32_t)index >= (uint32_t)sv_debugPolygonCount)
        return nullptr;
    return &sv_debugPolygons[index];
}
