// Server start-up: the server's cvars, the start of a map, a change of the slot count and the stop.
#include "server/sv_services.h"

#include "common/com_digest.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cstdlib>
#include <cstring>

// Carries a server from registering its cvars through each map start to the stop, using two
// records with different lifetimes. svs holds the slots and outlives a map change: SV_Startup
// fills it, SV_StartMap works on it and SV_StopServer zeroes it. serverLevel belongs to one map
// and is wiped by SV_ClearLevel at each map start and at the stop. SV_SetupServer has to run
// before the first SV_StartMap, because the start steps read the cvar pointers without checking
// them.
serverLasting_t svs;
serverLevel_t serverLevel;
// Empty until the shell fills it at start-up.
svHooks_t svHooks;

// Null until SV_SetupServer registers svCvarDefs, whose last column names the pointer to fill.
// sv_maxclients and sv_pure are fetched again during a map start.
cvarEntry_t *sv_maxclients, *sv_fps, *sv_minRate, *sv_maxRate, *sv_lanForceRate, *sv_privateClients,
    *sv_levelTimeReset, *sv_pure, *sv_killserver, *sv_noReferencedPaks, *sv_filter, *sv_hostname, *sv_dlRate,
    *sv_timeout, *sv_zombietime, *sv_clientTLD, *sv_floodProtect, *sv_padPackets;
svCoreCvars_t svCoreCvars;

namespace {
constexpr uint32_t SI = CVAR_TO_SERVERINFO, YI = CVAR_TO_SYSTEMINFO, AR = CVAR_ARCHIVE, SC = CVAR_SAVE_IF_CHANGED;

// The sixth column is the change group: the four rows with 2 are those whose change makes
// SV_AdvanceFrame call SV_ClampRates.
const cvarDef_t svCvarDefs[] = {
    {"fraglimit", "20", SI, nullptr, nullptr, 0, nullptr, nullptr},
    {"timelimit", "0", SI, nullptr, nullptr, 0, nullptr, nullptr},
    {"g_gametype", "0", SI | CVAR_ON_RESTART, nullptr, nullptr, 0, "Set the gametype to mod.", nullptr},
    {"mapname", "nomap", SI | CVAR_ROM, nullptr, nullptr, 0,
     "Display the name of the current map being used on a server.", nullptr},
    {"sv_privateClients", "0", SI, "0", "63", 0,
     "The number of spots, out of sv_maxclients, reserved for players with the server password "
     "(sv_privatePassword).",
     &sv_privateClients},
    {"sv_hostname", "noname", AR | SI, nullptr, nullptr, 0, "Sets the name of the server.", &sv_hostname},
    {"sv_maxclients", "8", SI | CVAR_ON_RESTART, "1", "64", 0,
     "Maximum number of people allowed to join the server dedicated server memory optimizations.", &sv_maxclients},
    {"sv_maxclientsPerIP", "3", AR, "1", "", 0, "Limits number of simultaneous connections from the same IP address.",
     nullptr},
    {"sv_clientTLD", "0", AR | SC, "", "", 0, "Client country detection code.", &sv_clientTLD},
    {"sv_minRate", "0", AR | SI | SC, nullptr, nullptr, 2,
     "Minimum server bandwidth (in bit per second) a client can use.", &sv_minRate},
    {"sv_maxRate", "0", AR | SI | SC, nullptr, nullptr, 2,
     "Maximum server bandwidth (in bit per second) a client can use.", &sv_maxRate},
    {"sv_dlRate", "100", AR | SI, "0", "500", 0, "Bandwidth allotted to PKV file downloads via UDP, in kbyte/s.",
     &sv_dlRate},
    {"sv_floodProtect", "1", AR | SI, nullptr, nullptr, 0,
     "Toggle server flood protection to keep players from bringing the server down.", &sv_floodProtect},
    {"sv_authServerIP", "", CVAR_ROM | CVAR_TRANSIENT, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_auth_engine", "1", CVAR_ROM, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_cheats", "1", YI | CVAR_ROM, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_serverid", "0", YI | CVAR_ROM, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_pure", "1", YI | CVAR_ON_RESTART, nullptr, nullptr, 0,
     "Requires clients to only get data from pkv files the server is using.", &sv_pure},
    {"sv_paks", "", YI | CVAR_ROM, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_pakNames", "", YI | CVAR_ROM, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_referencedPaks", "", YI | CVAR_ROM, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_referencedPakNames", "", YI | CVAR_ROM, nullptr, nullptr, 0,
     "Variable holds a list of all the pkv files the server loaded data from.", nullptr},
    {"sv_noReferencedPaks", "1", AR | SC, nullptr, nullptr, 0, nullptr, &sv_noReferencedPaks},
    // Passwords: hidden from bytecode modules and not changeable by any module.
    {"rconPassword", "", CVAR_TRANSIENT | CVAR_SECRET, nullptr, nullptr, 0, "Password for remote server commands.",
     nullptr},
    {"sv_privatePassword", "", CVAR_TRANSIENT | CVAR_SECRET, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_fps", "20", AR | SI | CVAR_ON_RESTART | CVAR_NO_VM_CHANGE, "20", "125", 2,
     "Set the max frames per second the server sends the client.", &sv_fps},
    {"sv_timeout", "200", CVAR_TRANSIENT, "4", "", 0, "Seconds without any message before automatic client disconnect.",
     &sv_timeout},
    {"sv_zombietime", "2", CVAR_TRANSIENT, "1", "", 0, "Seconds to sink messages after disconnect.", &sv_zombietime},
    {"nextmap", "", CVAR_TRANSIENT, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_allowDownload", "1", SI, nullptr, nullptr, 0,
     "Toggle the ability for clients to download files maps etc. from server.", nullptr},
    {"sv_dlURL", "", AR | SI, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_master1", "", AR | SC, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_master2", "", AR | SC, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_master3", "", AR | SC, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_master4", "", AR | SC, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_master5", "", AR | SC, nullptr, nullptr, 0, nullptr, nullptr},
    {"sv_reconnectlimit", "3", 0, "0", "12", 0,
     "Number of seconds a disconnected client should wait before next reconnect.", nullptr},
    {"sv_padPackets", "0", CVAR_DEV_MODE_ONLY, nullptr, nullptr, 0,
     "Adds padding bytes to network packets for rate debugging.", &sv_padPackets},
    {"sv_killserver", "0", 0, nullptr, nullptr, 0, "Internal flag to manage server state.", &sv_killserver},
    {"sv_mapChecksum", "", CVAR_ROM, nullptr, nullptr, 0, "Allows check for client server map to match.", nullptr},
    {"sv_lanForceRate", "1", AR | SC, nullptr, nullptr, 2,
     "Forces LAN clients to the maximum rate instead of accepting client setting.", &sv_lanForceRate},
    {"sv_levelTimeReset", "0", AR | SC, nullptr, nullptr, 0,
     "Whether or not to reset leveltime after new map loads.", &sv_levelTimeReset},
    {"sv_filter", "filter.txt", AR, nullptr, nullptr, 0,
     "Cvar that point on filter file, if it is  then filtering will be disabled.", &sv_filter},
};

// Relies on the numeric order of the slot states. A state added at or above CS_CONNECTED would
// also be carried through a resize, asked to rejoin and told of a shutdown.
bool SV_SlotConnected(const clientSlot_t &cl) { return cl.state >= CS_CONNECTED; }
} // namespace

// Gives 0 while no slot array exists, so loops over the slots do nothing before SV_Startup and
// after SV_StopServer.
int SV_MaxClients() { return svs.clients && sv_maxclients ? sv_maxclients->integer : 0; }

void SV_SetupServer() {
    SV_AddOperatorCommands();
    if (Cvar_IntValue("dedicated"))
        SV_InstallDedicatedCommands();
    Cvar_RegisterTable(svCvarDefs);
    SV_RegisterBotCvars();
    Cvar_Get("bot_enable", "1", CVAR_ON_RESTART);
    // Skipped when the bot library's exports are already there, so a repeated set-up does not
    // initialise it twice.
    if (!sv_botExports)
        SV_BotInitBotLib();
    SV_ClampRates();
    SV_InitChallengeKey();
}

// Runs only for the first map after a stop. A later map keeps the slot array and at most resizes
// it, see SV_ReadyClientSlots.
static void SV_Startup() {
    if (svs.initialized)
        Com_RaiseError(ERROR_FATAL, "SV_Startup: svs.initialized");
    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    // The count is taken into use right here. A flag left set would send the next map start into
    // SV_ChangeMaxClients for nothing.
    sv_maxclients->modified = 0;
    if (sv_maxclients->integer < 1)
        sv_maxclients = Cvar_Store("sv_maxclients", "1", true);
    int count = sv_maxclients->integer;
    // The slots live in the zone, not on the hunk, because SV_ReleaseOldMap clears the hunk on
    // every map start while connected clients must survive it.
    svs.clients = (clientSlot_t *)Z_TagMalloc((int)sizeof(clientSlot_t) * count, TAG_CLIENTS);
    memset(svs.clients, 0, sizeof(clientSlot_t) * count);
    // Only the size of the store is set here; SV_NewSnapshotStore allocates the memory for each
    // map.
    svs.numSnapshotEntities = SNAPSHOT_STORE_COUNT;
    svs.initialized = 1;
    // A request left over from before the start would make the next SV_AdvanceFrame stop the new
    // server at once.
    if (sv_killserver->integer)
        Cvar_Store("sv_killserver", "0", true);
    Cvar_Store("sv_running", "1", true);
    NET_JoinMulticast6();
}

// Resizes the slot array between two maps. Connected clients keep their slot numbers, since the
// game addresses clients by that index; the other slots come out zeroed.
void SV_ChangeMaxClients() {
    // Read before Cvar_Get, which can change the cvar's value: from then on SV_MaxClients may no
    // longer match the size of the array still in use.
    int old = SV_MaxClients();
    int highest = 0;
    for (int i = 0; i < old; i++)
        if (SV_SlotConnected(svs.clients[i]))
            highest = i;
    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    sv_maxclients->modified = 0;
    // The count cannot drop below the highest connected slot. With clients in slots 0 and 5 and a
    // wish for 4, highest is 5 and the cvar is raised to 6, although only two slots are taken.
    // With nobody connected highest stays 0, so one slot is the least.
    if (sv_maxclients->integer < highest + 1) {
        char text[16];
        Com_sprintf(text, sizeof(text), "%i", highest + 1);
        sv_maxclients = Cvar_Store("sv_maxclients", text, true);
    }
    int count = sv_maxclients->integer;
    if (count == old)
        return;
    int keep = highest + 1;
    // The copy sits in temporary hunk memory, so the old array can go back to the zone before the
    // new one is requested.
    auto *copy = (clientSlot_t *)Hunk_AllocateTempMemory((int)sizeof(clientSlot_t) * keep);
    for (int i = 0; i < keep; i++) {
        if (SV_SlotConnected(svs.clients[i]))
            memcpy(&copy[i], &svs.clients[i], sizeof(clientSlot_t));
        else
            memset(&copy[i], 0, sizeof(clientSlot_t));
    }
    Z_Free(svs.clients);
    svs.clients = (clientSlot_t *)Z_TagMalloc((int)sizeof(clientSlot_t) * count, TAG_CLIENTS);
    memset(svs.clients, 0, sizeof(clientSlot_t) * count);
    for (int i = 0; i < keep && i < count; i++)
        if (SV_SlotConnected(copy[i]))
            memcpy(&svs.clients[i], &copy[i], sizeof(clientSlot_t));
    Hunk_FreeTempMemory(copy);
    svs.numSnapshotEntities = SNAPSHOT_STORE_COUNT;
}

void SV_ClearLevel() {
    // The strings are owned by the zone and must be freed before the memset below wipes the only
    // pointers to them.
    for (char *&cs : serverLevel.configstrings) {
        if (cs)
            Z_Free(cs);
        cs = nullptr;
    }
    // Without sv_levelTimeReset the level time runs on into the next map; with it the memset
    // leaves the time at 0. Everything else in the record is lost either way, including
    // timeResidual and restartTime.
    int keepTime = serverLevel.time;
    memset(&serverLevel, 0, sizeof(serverLevel));
    if (!sv_levelTimeReset || !sv_levelTimeReset->integer)
        serverLevel.time = keepTime;
}

// Measures the gamestate by writing one into a scratch buffer and returns how many of 15872 bytes
// remain, which can be negative. The 7s and the 256 filler bytes only take up room. The result is
// meaningful only once the configstrings are set and SV_TakeBaselines has run.
int SV_GamestateSpaceLeft() {
    static uint8_t scratch[MAX_MSGLEN];
    msg_t msg;
    MSG_Setup(&msg, scratch, (int)sizeof(scratch));
    MSG_PutLong(&msg, 7);
    for (int i = 0; i < 256; i++)
        MSG_PutByte(&msg, i & 0x7F);
    MSG_PutByte(&msg, svc_gamestate);
    MSG_PutLong(&msg, 7);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *text;
        // Both info strings are built from the live cvars, because SV_PublishInfo stores them as
        // configstrings only after this measurement.
        if (i == CONFIG_SERVERINFO)
            text = Cvar_InfoText(CVAR_TO_SERVERINFO, nullptr);
        else if (i == CONFIG_SYSTEMINFO)
            text = Cvar_InfoTextBig(CVAR_TO_SYSTEMINFO, nullptr);
        else {
            text = serverLevel.configstrings[i];
            if (!text || !text[0])
                continue;
        }
        MSG_PutByte(&msg, svc_configstring);
        MSG_PutShort(&msg, i);
        MSG_WriteBigString(&msg, text);
    }
    static const entityState zero{};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        if (!serverLevel.baselineUsed[i])
            continue;
        MSG_PutByte(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &zero, &serverLevel.svEntities[i].baseline, true);
    }
    MSG_PutByte(&msg, svc_EOF);
    MSG_PutLong(&msg, 7);
    MSG_PutLong(&msg, serverLevel.checksumFeed);
    MSG_PutByte(&msg, svc_EOF);
    // A started byte counts as a whole one: bitPos 801 gives 808 / 8 = 101 bytes used and 15771
    // left.
    return 15872 - (msg.bitPos + 7) / 8;
}

// Advances the level by 100 ms, game first and bots after it. svs.time is left alone;
// SV_FrameWithClients adds its own 100 ms there.
static void SV_SettleFrame() {
    serverLevel.time += 100;
    VM_Call(gvm, 1, GAMEENTRY_FRAME, serverLevel.time);
    SV_RunBotFrame(serverLevel.time);
}

// A pure server's clients from other machines load their client game and interface only as bytecode from
// its packages: content that ships only native libraries admits none of them.
static void SV_WarnPureWithoutBytecode() {
    const bool cgame = FS_LocateInPak("vm/cgame.vvm", nullptr, nullptr, 0),
               ui = FS_LocateInPak("vm/ui.vvm", nullptr, nullptr, 0);
    if (cgame && ui)
        return;
    Com_Print("^3WARNING: sv_pure is set, but no package holds %s: pure clients need the client game and the "
              "interface as bytecode from the server's packages, so no other machine can join; set sv_pure 0 "
              "to let clients run their own modules\n",
              !cgame && !ui ? "vm/cgame.vvm or vm/ui.vvm" : !cgame ? "vm/cgame.vvm" : "vm/ui.vvm");
}

// -- the start of a map, step by step ------------------------------------------
// The old map's modules, memory and collision world go first; the server starts or its slot count
// changes; the file references of the old map are forgotten; a new snapshot store and a fresh level
// record; the map's world is loaded; the game module starts and settles; the baselines are taken;
// the connected clients join again; one frame with them; the referenced and pure package lists and
// the info configstrings are published; the level runs.
static void SV_ReleaseOldMap(const char *mapName) {
    // The module goes first, because its stop entry still runs code and may use the memory and
    // collision world released below.
    SV_UnloadGameModule();
    Com_Print("------ Server Initialization ------\n");
    Com_Print("Server: %s\n", mapName);
    Sys_ReportStatus("Initializing server...");
    if (svHooks.beforeMap)
        svHooks.beforeMap();
    Hunk_Clear();
    CM_UnloadMap();
    // While a map runs, timescale may not go down to 0, since the length of a game frame is
    // multiplied by it. SV_StopServer puts the lower limit back to 0.
    if (cvarEntry_t *ts = Cvar_Find("timescale"))
        Cvar_SetRange(ts, "0.001", nullptr, CVAR_CHECK_FLOAT);
}

// The slot count the rest of the start works with.
static int SV_ReadyClientSlots() {
    if (!Cvar_IntValue("sv_running"))
        SV_Startup();
    else if (sv_maxclients->modified)
        SV_ChangeMaxClients();
    return SV_MaxClients();
}

// Has to come before the new map reads its files, so that the list made by
// SV_PublishReferencedPaks covers this map and not the previous one.
static void SV_ForgetOldReferences() {
    FS_StoreServerPureList("", "");
    FS_StoreServerReferences("", "");
    FS_ResetPakFlags(0);
}

static void SV_NewSnapshotStore() {
    // Hunk_Clear has taken the previous store, so each map needs a new one. The count comes from
    // SV_Startup or SV_ChangeMaxClients, which is why the slots are made ready first.
    svs.snapshotEntities = (entityState *)Hunk_Alloc((int)sizeof(entityState) * svs.numSnapshotEntities,
                                                     HUNK_PREF_HIGH);
    // Flipped rather than set: svs survives the map change, so the bit differs between one map and
    // the next.
    svs.snapFlagServerBit ^= SNAPSHOT_SERVER_TOGGLE;
}

// The level time starts again at 0 when nobody stays connected (or sv_levelTimeReset keeps it);
// the configstrings start empty.
static void SV_FreshLevel(int slots) {
    Cvar_Store("nextmap", "map_restart 0", true);
    // A pending restart time also keeps the level time, even with no one connected.
    if (!sv_levelTimeReset->integer && !serverLevel.restartTime) {
        bool anyone = false;
        for (int i = 0; i < slots; i++)
            anyone |= SV_SlotConnected(svs.clients[i]);
        if (!anyone)
            serverLevel.time = 0;
    }
    // Must happen before SV_ClearLevel, which may zero the time read here. With sv_levelTimeReset
    // on and the old level at 90000, a connected client gets offset 90000 while the new level
    // starts at 0. With it off the time itself carries on, so the offset is 0.
    for (int i = 0; i < slots; i++)
        svs.clients[i].timeOffset =
            SV_SlotConnected(svs.clients[i]) && sv_levelTimeReset->integer ? serverLevel.time : 0;

    SV_ClearLevel();
    for (char *&cs : serverLevel.configstrings)
        cs = Z_CloneString("");

    // A pause left over from the last map would make SV_HoldForPause stop the new one from
    // advancing on a server with at most one human.
    Cvar_Store("cl_paused", "0", true);
    sv_pure = Cvar_Get("sv_pure", "1", CVAR_TO_SYSTEMINFO | CVAR_ON_RESTART);
}

// A new checksum feed restarts the file system; then the map, its checksum and the server's id.
static void SV_LoadWorld(const char *mapName) {
    srand((unsigned)Com_EventTime());
    Com_RandomBytes((uint8_t *)&serverLevel.checksumFeed, 4);
    // The packages are opened again with the new feed before the map is read. The same feed is
    // counted in the gamestate by SV_GamestateSpaceLeft.
    FS_Startup(serverLevel.checksumFeed);

    Sys_ReportStatus("Loading map %s", mapName);
    char path[MAX_OSPATH];
    Com_MapFilePath(path, sizeof(path), mapName);
    int checksum = 0;
    CM_LoadMap(path, 0, &checksum);
    // Stored only after CM_LoadMap has returned. SV_RestartCurrentMap builds its map command from
    // this cvar.
    Cvar_Store("mapname", mapName, true);
    char text[32];
    Com_sprintf(text, sizeof(text), "%i", checksum);
    Cvar_Store("sv_mapChecksum", text, true);

    // All three ids start out equal, taken from the event time of the current frame; sv_serverid
    // passes the value on through the system info.
    int id = framePacing.frameEventTime;
    serverLevel.serverId = serverLevel.restartedServerId = serverLevel.checksumFeedServerId = id;
    Com_sprintf(text, sizeof(text), "%i", id);
    Cvar_Store("sv_serverid", text, true);

    SV_ClearWorld();
}

static void SV_StartGame() {
    // Until SV_RunLevel changes this state, SV_PassCommandToGame refuses to hand commands to the
    // game.
    serverLevel.state = LEVEL_LOADING;
    SV_LoadGameModule();
    // The new game has just started with the current values, so only changes made from here on
    // should count as modified.
    Cvar_SetModifiedFlag("g_gametype", 0);
    sv_pure->modified = 0;
    // Three frames make 300 ms of level time, so the baselines are taken from entities that have
    // already run and not from their state at spawn.
    for (int i = 0; i < 3; i++)
        SV_SettleFrame();
}

// Records the state of every linked entity as the base for later deltas. It runs after the
// settling frames and before the clients join. Unlinked entities keep baselineUsed at 0 and stay
// out of the gamestate estimate.
static void SV_TakeBaselines() {
    for (int i = 0; i < serverLevel.numEntities; i++) {
        gameEntity_t *ent = SV_GameEntityByNum(i);
        if (!ent || !ent->srv.isLinked)
            continue;
        // The number is forced to the index because SV_SvEntityForGentity finds the server's
        // record through it.
        ent->s.number = i;
        serverLevel.svEntities[i].baseline = ent->s;
        serverLevel.baselineUsed[i] = 1;
    }
}

// Each connected client asks the game again; bots enter at once (or are kicked), people reconnect.
static void SV_RejoinClients(int slots, int killBots) {
    for (int i = 0; i < slots; i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (!SV_SlotConnected(*cl))
            continue;
        bool bot = cl->netchan.remoteAddress.type == ADDR_BOT;
        if (bot && killBots) {
            SV_DisconnectClient(cl, "was kicked");
            continue;
        }
        // A result other than 0 is the module's address of a refusal text. SV_GameText translates
        // it and may give null, hence the fallback wording below.
        intptr_t denied = (intptr_t)VM_Call(gvm, 3, GAMEENTRY_CLIENT_JOIN, i, 0, bot ? 1 : 0);
        if (denied) {
            const char *reason = SV_GameText(denied);
            SV_DisconnectClient(cl, reason ? reason : "denied");
            continue;
        }
        if (bot) {
            cl->state = CS_ACTIVE;
            gameEntity_t *ent = SV_GameEntityByNum(i);
            if (ent) {
                ent->s.number = i;
                cl->gentity = ent;
            }
            // Points further back than the 32 frames kept for a slot: at sequence 100 it gives 67,
            // so no stored frame can serve as a delta base. The old send time below makes a
            // snapshot due at once.
            cl->deltaMessage = cl->netchan.outgoingSequence - 33;
            cl->lastSnapshotTime = svs.time - 9999;
            VM_Call(gvm, 1, GAMEENTRY_CLIENT_ENTER, i);
        } else {
            // A person drops back to CS_CONNECTED whatever state the old map left, since the new
            // map has to be loaded on their machine first. The entry clock starts again with it.
            cl->state = CS_CONNECTED;
            cl->entryProgressTime = svs.time;
        }
    }
}

static void SV_FrameWithClients() {
    SV_SettleFrame();
    svs.time += 100;
}

// The packages clients must have: those the map's files came from (the client modules always),
// unless sv_noReferencedPaks.
static void SV_PublishReferencedPaks() {
    FS_MarkFileReferenced("vm/cgame.vvm");
    FS_MarkFileReferenced("vm/ui.vvm");
    if (sv_noReferencedPaks->integer) {
        Cvar_Store("sv_referencedPakNames", "", true);
        Cvar_Store("sv_referencedPaks", "", true);
    } else {
        const char *names = FS_ReferencedNameString();
        // When exclusions were applied, the client modules may have lost their marks and the names
        // fetched above are out of date, so both are renewed.
        if (FS_ApplyReferenceExclusions()) {
            FS_MarkFileReferenced("vm/cgame.vvm");
            FS_MarkFileReferenced("vm/ui.vvm");
            names = FS_ReferencedNameString();
        }
        Cvar_Store("sv_referencedPakNames", names, true);
        Cvar_Store("sv_referencedPaks", FS_ReferencedChecksumString(), true);
    }
    // Emptied before SV_PublishPureChecksums measures the system info. A list left from the last
    // map would otherwise be counted along with the new one.
    Cvar_Store("sv_paks", "", true);
    Cvar_Store("sv_pakNames", "", true);
}

// A pure server lists every loaded package's checksum, unless the list would not fit the gamestate.
static void SV_PublishPureChecksums() {
    if (!sv_pure->integer)
        return;
    bool overflowed = false;
    char *sums = Z_CloneString(FS_LoadedChecksumString(&overflowed));
    int length = (int)strlen(sums);
    int space = SV_GamestateSpaceLeft();
    bool truncated = false;
    int infoLength = (int)strlen(Cvar_InfoTextBig(CVAR_TO_SYSTEMINFO, &truncated));
    if (truncated)
        Com_Print("^3WARNING: truncated systeminfo!\n");
    // The list must fit twice: in the gamestate and in the system info string. A list of 3000
    // characters needs 3009 bytes free in the first, and 3009 plus infoLength may not exceed
    // BIG_INFO_STRING - 1 in the second. If either fails, or the list itself overflowed, sv_paks
    // stays empty while sv_pure stays set.
    if (length + 9 > space || length + 9 + infoLength > BIG_INFO_STRING - 1 || overflowed) {
        Com_DevPrint("^3WARNING: skipping sv_paks setup to avoid gamestate overflow\n");
    } else {
        Cvar_Store("sv_paks", sums, true);
        if (!sums[0])
            Com_Print("^3WARNING: sv_pure set but no PKV files loaded\n");
    }
    Z_Free(sums);
    SV_WarnPureWithoutBytecode();
}

// Comes after the steps that store package lists, so the strings hold their final values. Clearing
// the flags keeps the next SV_AdvanceFrame from publishing the same strings again.
static void SV_PublishInfo() {
    SV_SetConfigstring(CONFIG_SYSTEMINFO, Cvar_InfoTextBig(CVAR_TO_SYSTEMINFO, nullptr));
    cvarChangedFlags &= ~CVAR_TO_SYSTEMINFO;
    SV_SetConfigstring(CONFIG_SERVERINFO, Cvar_InfoText(CVAR_TO_SERVERINFO, nullptr));
    cvarChangedFlags &= ~CVAR_TO_SERVERINFO;
}

static void SV_RunLevel(const char *mapName) {
    serverLevel.state = LEVEL_RUNNING;
    // Far in the past, so the first heartbeat is due without waiting a full interval.
    svs.nextHeartbeatTime = -9999999;
    Hunk_MarkLevel();
    Com_Print("-----------------------------------\n");
    Sys_ReportStatus("Running map %s", mapName);
}

// The steps depend on their order: slots before the snapshot store, world before the game, settled
// entities before baselines, and the package lists before the info strings. The slot count is read
// once and holds for the whole start.
void SV_StartMap(const char *mapArg, int killBots) {
    char mapName[MAX_VPATH];
    V_strncpyz(mapName, mapArg, sizeof(mapName)); // the argument may live in a buffer the steps below reuse
    SV_ReleaseOldMap(mapName);
    int slots = SV_ReadyClientSlots();
    SV_ForgetOldReferences();
    SV_NewSnapshotStore();
    SV_FreshLevel(slots);
    SV_LoadWorld(mapName);
    SV_StartGame();
    SV_TakeBaselines();
    SV_RejoinClients(slots, killBots);
    SV_FrameWithClients();
    SV_PublishReferencedPaks();
    SV_PublishPureChecksums();
    SV_PublishInfo();
    SV_RunLevel(mapName);
}

void SV_StopServer(const char *message) {
    // Looked up by name, so a call before the cvars are registered simply returns, as does a
    // second call after a stop.
    cvarEntry_t *running = Cvar_Find("sv_running");
    if (!running || !running->integer)
        return;
    Com_Print("----- Server Shutdown (%s) -----\n", message);
    NET_DropMulticast6();
    int slots = SV_MaxClients();
    // No farewell is sent while an error is being handled; the clean-up further down still runs.
    if (!Com_ErrorInProgress() && svs.clients) {
        for (int i = 0; i < slots; i++) {
            clientSlot_t *cl = &svs.clients[i];
            if (!SV_SlotConnected(*cl))
                continue;
            // Everyone is leaving: a full command ring goes without the farewell rather than start a drop.
            cl->leaving = 1;
            // The local client gets no farewell text, but it still becomes a zombie and is sent a
            // last snapshot.
            if (cl->netchan.remoteAddress.type != ADDR_LOOPBACK) {
                SV_PostServerCommand(cl, "print \"%s\n\"\n", message);
                SV_PostServerCommand(cl, "disconnect \"%s\"", message);
            }
            cl->state = CS_ZOMBIE;
            cl->lastSnapshotTime = svs.time - 9999;
            // Sent directly, because the slots are freed below and no later server frame will do
            // it.
            SV_SendClientSnapshot(cl);
        }
    }
    SV_MasterShutdown();
    // Follows the last snapshots, which still need the game's entities, and comes before the level
    // record and slots disappear.
    SV_UnloadGameModule();
    SV_FreeIP4DB();
    SV_InitChallengeKey();
    SV_ClearLevel();
    if (svs.clients) {
        // Uses the count read at the top. What each slot owns has to be released before the array
        // that points to it.
        for (int i = 0; i < slots; i++)
            SV_FreeClientResources(&svs.clients[i]);
        Z_Free(svs.clients);
    }
    // Clears initialized and the client pointer too, which lets SV_Startup run again and makes
    // SV_MaxClients return 0.
    memset(&svs, 0, sizeof(svs));
    Cvar_Store("sv_running", "0", true);
    if (cvarEntry_t *ts = Cvar_Find("timescale"))
        Cvar_SetRange(ts, "0", nullptr, CVAR_CHECK_FLOAT);
    Cvar_Store("ui_singlePlayerActive", "0", true);
    Com_Print("---------------------------\n");
    // The hook is left out when dedicated is 2, and also when the shell has set none.
    if (Cvar_IntValue("dedicated") != 2 && svHooks.afterStop)
        svHooks.afterStop();
    // These values describe the map that has just ended and are reset so that they do not outlast
    // it.
    Cvar_Store("sv_referencedPaks", "", true);
    Cvar_Store("sv_referencedPakNames", "", true);
    Cvar_Store("sv_mapChecksum", "", true);
    Cvar_Store("sv_serverid", "0", true);
    Sys_ReportStatus("Server is not running");
}
