// The bot library's two tables and its lifecycle: set-up, teardown, library
// variables from the user, map loading, the frame start and entity updates.
#include "botlib/bl_aas_reach.h"
#include "botlib/bl_local.h"
#include "botlib/bl_script.h"

#include <chrono>
#include <vector>

// Connects the library to its user through two tables. BotLib_FillExportTable copies the caller's
// services into botImport and fills botExports. The user then sets variables with BotLib_SetVar
// and runs BotLib_Init, which reads them into botLib and sets up the units. BotLoadMap,
// BotStartFrame and BotUpdateEntity follow, and refuse to run while botLib.setUp is 0.
// BotLib_Teardown releases the units and the variables. The Slot functions wrap unit functions
// whose arguments arrive as plain addresses.
botLibState_t botLib;
botLibImportTable_t botImport;

namespace {
botLibExportTable_t botExports;

// Releases what the unit set-ups hold, in the teardown's order.
void BotLib_ReleaseUnits() {
    // Runs after a failed set-up too, so each of these must cope with a unit whose set-up was not
    // reached.
    Chat_Shutdown();
    Moves_Teardown();
    Goals_Teardown();
    Weapons_Teardown();
    Fuzzy_FreeCache();
    Char_FreeAll();
    AAS_ReleaseWorld();
    Act_Teardown();
}

bool BotLib_CheckSetUp(const char *function) {
    if (botLib.setUp)
        return true;
    BotLib_Print(BLPRINT_ERROR, "%s: bot library used before being setup\n", function);
    return false;
}

// Returns the code of the first step that fails and skips the rest; setUp then stays 0, so map and
// frame calls are refused.
int BotLib_Init() {
    // A second set-up replaces the first (or what a failed one left): its unit
    // blocks and its log go first, the variables and the global defines stay.
    if (botLib.unitsHeld) {
        BotLib_ReleaseUnits();
        BotLog_Close();
        botLib.setUp = 0;
    }
    // BotVar_Value creates nothing and reads 0 for a missing variable. The log opens only if the
    // variable log is non-zero as well.
    botLib.developer = (int)BotVar_Value("bot_developer");
    if (botLib.developer)
        BotLog_Open("botlib.log");
    BotLib_Print(BLPRINT_MESSAGE, "------- BotLib Initialization -------\n");
    // Read before the steps, so that the units find their table sizes in botLib. A later change of
    // the variables counts from the next set-up on.
    botLib.maxClients = (int)BotVar_ObtainValue("maxclients", "64");
    botLib.maxEntities = (int)BotVar_ObtainValue("maxentities", "1024");
    // Set before the first step, so that after a failing step the next BotLib_Init releases the
    // units that did start.
    botLib.unitsHeld = 1;
    int (*const steps[])() = {AAS_PrepareWorld, Act_Setup, Weapons_Setup, Goals_Setup, Chat_Setup, Moves_Setup};
    for (auto step : steps) {
        if (int code = step())
            return code;
    }
    botLib.setUp = 1;
    return BOTLIB_OK;
}

// Frees the variables too, so the user has to set them again before the next BotLib_Init or the
// defaults apply.
int BotLib_Teardown() {
    if (!botLib.setUp)
        return BOTLIB_ERR_UNINITIALISED;
    BotLib_ReleaseUnits();
    botLib.unitsHeld = 0;
    BotVar_FreeAll();
    Precomp_RemoveGlobalDefines();
    BotLog_Close();
    botLib.setUp = 0;
    Precomp_ReportOpenHandles();
    return BOTLIB_OK;
}

// Needs no set-up, since BotLib_Init reads what was set here. A null value is stored as empty
// text, which reads as the number 0.
int BotLib_SetVar(void *name, void *value) {
    if (!name)
        return 0;
    BotVar_Assign((const char *)name, value ? (const char *)value : "");
    return 0;
}

int BotLib_GetVarString(void *name, void *buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    // An unknown or null name gives an empty string, not an error.
    V_strncpyz((char *)buffer, name ? BotVar_String((const char *)name) : "", size);
    return 0;
}

int BotLoadMap(void *mapName) {
    if (!BotLib_CheckSetUp("BotLoadMap"))
        return BOTLIB_ERR_UNINITIALISED;
    BotLib_Print(BLPRINT_MESSAGE, "------------ Map Loading ------------\n");
    // Items and movers are looked up only after the world has opened; a failure returns its code
    // before them.
    if (int code = AAS_OpenMapWorld(mapName ? (const char *)mapName : ""))
        return code;
    BotSetupLevelItems();
    BotScanMoverKinds();
    BotLib_Print(BLPRINT_MESSAGE, "-------------------------------------\n");
    return BOTLIB_OK;
}

int BotStartFrame(float time) {
    if (!BotLib_CheckSetUp("BotStartFrame"))
        return BOTLIB_ERR_UNINITIALISED;
    return AAS_BeginFrame(time);
}

int BotUpdateEntity(int entityNum, void *update) {
    if (!BotLib_CheckSetUp("BotUpdateEntity"))
        return BOTLIB_ERR_UNINITIALISED;
    // Valid numbers are 0 to maxEntities - 1, so 0 to 1023 with the default of 1024.
    if (entityNum < 0 || entityNum >= botLib.maxEntities) {
        BotLib_Print(BLPRINT_ERROR, "%s: invalid entity number %d, [0, %d]\n", "BotUpdateEntity", entityNum,
                     botLib.maxEntities - 1);
        return BOTLIB_ERR_ENTITY_RANGE;
    }
    botEntityUpdate_t u;
    // A null update is passed on as null, not as an empty record.
    return AAS_UpdateEntity(entityNum, BotSlot_In(update, &u) ? &u : nullptr);
}

int BotLib_DebugProbe(int, void *, void *, void *) { return 0; }

// -- area world slots: the module passes plain addresses --
void AAS_PresenceTypeBoundingBoxSlot(int presenceType, void *mins, void *maxs) {
    float lo[3], hi[3];
    AAS_PresenceTypeBoundingBox(presenceType, lo, hi);
    // The template takes the array as a whole, so three floats go out; a null address is skipped.
    BotSlot_Out(mins, lo);
    BotSlot_Out(maxs, hi);
}
// The temporary vector copy lives until the whole call expression ends, so its v can be passed
// along but must not be kept.
int AAS_PointAreaNumSlot(void *point) { return point ? AAS_PointAreaNum(botSlotVec_t(point).v) : 0; }
int AAS_ReachabilityAreaOrdinalSlot(void *point) {
    return AAS_ReachabilityAreaOrdinal(point ? botSlotVec_t(point).v : nullptr);
}
int AAS_TraceAreasSlot(void *start, void *end, void *areas, void *points, int maxAreas) {
    if (!start || !end || !areas || maxAreas < 1)
        return 0;
    std::vector<int> list((size_t)maxAreas);
    std::vector<float> at(points ? (size_t)maxAreas * 3 : 0);
    const int n = AAS_TraceAreas(botSlotVec_t(start).v, botSlotVec_t(end).v, list.data(),
                                 points ? (float (*)[3])at.data() : nullptr, maxAreas);
    // One entry is copied even when n is 0, taken from a list that starts zeroed; points go out
    // only for counted entries, three floats each.
    BotSlot_Out(areas, list.data(), (size_t)std::max(n, 1));
    if (points && n > 0)
        BotSlot_Out(points, at.data(), 3 * (size_t)n);
    return n;
}
int AAS_AreasInBoxSlot(void *mins, void *maxs, void *areas, int maxAreas) {
    if (!mins || !maxs || !areas || maxAreas < 1)
        return 0;
    std::vector<int> list((size_t)maxAreas);
    const int n = AAS_AreasInBox(botSlotVec_t(mins).v, botSlotVec_t(maxs).v, list.data(), maxAreas);
    BotSlot_Out(areas, list.data(), (size_t)n);
    return n;
}
int AAS_AreaInfoSlot(int areaNum, void *info) {
    if (!info)
        return 0;
    aasAreaSummary_t summary;
    const int n = AAS_AreaInfo(areaNum, &summary);
    // On 0 the caller's record is left as it was.
    if (n)
        BotSlot_Out(info, summary);
    return n;
}
int AAS_AreaTravelTimeToGoalAreaSlot(int areaNum, void *origin, int goalAreaNum, int travelFlags) {
    return AAS_AreaTravelTimeToGoalArea(areaNum, origin ? botSlotVec_t(origin).v : nullptr, goalAreaNum,
                                        travelFlags);
}
// The unnamed third argument is ignored, and goals goes through as the plain address.
int AAS_MidrangeGoalAreasSlot(void *startOrigin, int startArea, void *, int goalArea, int travelFlags, void *goals,
                              int maxGoals, int kinds) {
    return AAS_MidrangeGoalAreas(startOrigin ? botSlotVec_t(startOrigin).v : nullptr, startArea, goalArea,
                                 travelFlags, goals, maxGoals, kinds);
}
int AAS_ForecastRouteSlot(void *record, int areaNum, void *origin, int goalAreaNum, int travelFlags, int maxAreas,
                          int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopAreaNum) {
    aasRouteForecast_t f;
    // The count field is the caller's.
    if (!origin || !BotSlot_In(record, &f))
        return 0;
    const int result = AAS_ForecastRoute(&f, areaNum, botSlotVec_t(origin).v, goalAreaNum, travelFlags, maxAreas,
                                         maxTime, stopEvent, stopContents, stopTravelFlags, stopAreaNum);
    // The whole record is copied back whatever the result, so fields the forecast left alone
    // return unchanged.
    BotSlot_Out(record, f);
    return result;
}
void AAS_EntityInfoSlot(int entNum, void *info) {
    if (!info)
        return;
    aasTrackedEntity_t e;
    AAS_EntityInfo(entNum, &e);
    BotSlot_Out(info, e);
}
int AAS_ContentsAtPointSlot(void *point) { return point ? AAS_ContentsAtPoint(botSlotVec_t(point).v) : 0; }
int AAS_MapEntityKeyStringSlot(int ent, void *key, void *value, int size) {
    return AAS_MapEntityKeyString(ent, (const char *)key, (char *)value, size);
}
int AAS_MapEntityKeyVectorSlot(int ent, void *key, void *v) {
    if (!v)
        return 0;
    float out[3];
    const int found = AAS_MapEntityKeyVector(ent, key ? (const char *)key : "", out);
    BotSlot_Out(v, out);
    return found;
}
int AAS_MapEntityKeyFloatSlot(int ent, void *key, void *value) {
    if (!value)
        return 0;
    float out;
    const int found = AAS_MapEntityKeyFloat(ent, key ? (const char *)key : "", &out);
    BotSlot_Out(value, out);
    return found;
}
int AAS_MapEntityKeyIntSlot(int ent, void *key, void *value) {
    if (!value)
        return 0;
    int out;
    const int found = AAS_MapEntityKeyInt(ent, key ? (const char *)key : "", &out);
    BotSlot_Out(value, out);
    return found;
}

int Precomp_DefineGlobalSlot(void *text) { return text ? Precomp_DefineGlobal((const char *)text) : 0; }
int Precomp_OpenHandleSlot(void *name) { return name ? Precomp_OpenHandle((const char *)name) : 0; }
int Precomp_HandleTokenSlot(int handle, void *token) {
    precompToken_t t;
    // Copied in first, so that fields the reader leaves alone go back with the caller's own
    // values.
    if (!BotSlot_In(token, &t))
        return 0;
    const int found = Precomp_HandleToken(handle, &t);
    BotSlot_Out(token, t);
    return found;
}
int Precomp_HandleFileLineSlot(int handle, void *name, void *line) {
    int number = 0;
    const int found = Precomp_HandleFileLine(handle, (char *)name, line ? &number : nullptr);
    // The line number is written only on success; a null line asks for none.
    if (found)
        BotSlot_Out(line, number);
    return found;
}
} // namespace

// -- messages --------------------------------------------------------------------

void BotLib_Print(int type, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The "%s" keeps a percent sign in the finished text, say from a file name, from being read as
    // a format.
    if (botImport.Report)
        botImport.Report(type, "%s", text);
}

void BotLib_DevPrint(const char *fmt, ...) {
    // The flag is read in BotLib_Init, so nothing is printed before the first set-up.
    if (!botLib.developer)
        return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (botImport.Report)
        botImport.Report(BLPRINT_MESSAGE, "%s", text);
}

// Only the difference between two readings means something: steady_clock has no fixed start and
// does not follow changes of the system time.
int64_t BotLib_ClockUsec() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// -- the table -------------------------------------------------------------------

botLibExportTable_t *BotLib_FillExportTable(int version, const botLibImportTable_t *imports) {
    // Copied before the version test, so that the mismatch below can be reported. Null imports
    // give an empty table, and without Report messages are dropped.
    botImport = imports ? *imports : botLibImportTable_t{};
    // The same static table is cleared and filled on each call, so a pointer from an earlier call
    // sees the change; after a mismatch it is empty.
    botExports = {};
    if (version != BOTLIB_API_VERSION) {
        BotLib_Print(BLPRINT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION,
                     version);
        return nullptr;
    }
    // -- area world, slots 0 to 14 --
    botExports.AAS_EntityInfo = AAS_EntityInfoSlot;
    botExports.AAS_ContentsAtPoint = AAS_ContentsAtPointSlot;
    botExports.AAS_NextMapEntity = AAS_NextMapEntity;
    botExports.AAS_MapEntityKeyString = AAS_MapEntityKeyStringSlot;
    botExports.AAS_MapEntityKeyVector = AAS_MapEntityKeyVectorSlot;
    botExports.AAS_MapEntityKeyFloat = AAS_MapEntityKeyFloatSlot;
    botExports.AAS_MapEntityKeyInt = AAS_MapEntityKeyIntSlot;
    botExports.AAS_AreaReachability = AAS_AreaReachability;
    botExports.AAS_AreaTravelTimeToGoalArea = AAS_AreaTravelTimeToGoalAreaSlot;
    botExports.AAS_EnableRoutingArea = AAS_EnableRoutingArea;
    botExports.AAS_MidrangeGoalAreas = AAS_MidrangeGoalAreasSlot;
    botExports.AAS_ForecastRoute = AAS_ForecastRouteSlot;
    botExports.AAS_WorldReady = AAS_WorldReady;
    botExports.AAS_PresenceTypeBoundingBox = AAS_PresenceTypeBoundingBoxSlot;
    botExports.AAS_CurrentTime = AAS_CurrentTime;
    botExports.AAS_PointAreaNum = AAS_PointAreaNumSlot;
    botExports.AAS_ReachabilityAreaOrdinal = AAS_ReachabilityAreaOrdinalSlot;
    botExports.AAS_TraceAreas = AAS_TraceAreasSlot;
    botExports.AAS_AreasInBox = AAS_AreasInBoxSlot;
    botExports.AAS_AreaInfo = AAS_AreaInfoSlot;
    // These calls add further slots to the same table, so they must come after the clearing above.
    AAS_FillMoveExports(&botExports);
    BotAI_FillExportSlots(&botExports);
    BotMove_FillExportSlots(&botExports);
    BotLib_FillChatExports(&botExports);
    // -- library, slots 121 to 133 --
    botExports.BotLib_Init = BotLib_Init;
    botExports.BotLib_Teardown = BotLib_Teardown;
    botExports.BotLib_SetVar = BotLib_SetVar;
    botExports.BotLib_GetVarString = BotLib_GetVarString;
    botExports.Precomp_DefineGlobal = Precomp_DefineGlobalSlot;
    botExports.Precomp_OpenHandle = Precomp_OpenHandleSlot;
    botExports.Precomp_CloseHandle = Precomp_CloseHandle;
    botExports.Precomp_HandleToken = Precomp_HandleTokenSlot;
    botExports.Precomp_HandleFileLine = Precomp_HandleFileLineSlot;
    botExports.BotStartFrame = BotStartFrame;
    botExports.BotLoadMap = BotLoadMap;
    botExports.BotUpdateEntity = BotUpdateEntity;
    botExports.BotLib_DebugProbe = BotLib_DebugProbe;
    return &botExports;
}
