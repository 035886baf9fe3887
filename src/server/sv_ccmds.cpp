// Console commands for whoever runs the server: maps, restarts in place, kicks, status, info
// strings and console chat.
#include "common/com_field.h"
#include "server/sv_services.h"

#include "botlib/botlib_public.h"
#include "filesystem/fs_public.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Turns console input into actions on the client slots and the running level. Commands that act on
// players check for a running server, resolve a name or slot number to a slot, and finish in
// SV_DisconnectClient or a server command. The map commands settle on one existing file before
// they change any cvar, then hand over to SV_StartMap, while a restart in place reloads just the
// game module and joins the clients again. The operator commands are registered once; the
// dedicated set can be installed and removed.
constexpr int CONFIG_WARMUP = 5;

// Prints the refusal itself, so a handler just returns on false. Handlers need this test before
// they walk the slots, because the loops below index svs.clients without checking it.
static bool SV_Running() {
    if (Cvar_IntValue("sv_running"))
        return true;
    Com_Print("Server is not running.\n");
    return false;
}

static bool SV_IsHost(const clientSlot_t *cl) { return cl->netchan.remoteAddress.type == ADDR_LOOPBACK; }

static bool SV_AllDigits(const char *s) {
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The last packet time is set to now after the drop, so a slot left as a zombie doesn't look long
// silent, however quiet the client had been.
static void SV_Kick(clientSlot_t *cl) {
    SV_DisconnectClient(cl, "was kicked");
    cl->lastPacketTime = svs.time;
}

void SV_HeartbeatNow_f() { svs.nextHeartbeatTime = -9999999; }

// Reads the first argument strictly as a slot number and prints the reason for each refusal that
// the operator can correct. Free and zombie slots are refused, so a slot returned from here can
// still be dropped or written to.
clientSlot_t *SV_ClientBySlotArg() {
    if (!Cvar_IntValue("sv_running") || !svs.clients)
        return nullptr;
    if (Cmd_ArgCount() < 2) {
        Com_Print("No player specified.\n");
        return nullptr;
    }
    const char *arg = Cmd_ArgAt(1);
    if (!SV_AllDigits(arg)) {
        Com_Print("Bad slot number: %s\n", arg);
        return nullptr;
    }
    // Ten or more digits could overflow a 32-bit long, so they become -1 and fail the range check:
    // with 8 slots, 7 passes while 8 and 12345678901 are refused.
    long n = strlen(arg) > 9 ? -1 : atol(arg);
    if (n < 0 || n >= SV_MaxClients()) {
        Com_Print("Bad client slot: %i\n", (int)n);
        return nullptr;
    }
    clientSlot_t *cl = &svs.clients[n];
    if (cl->state == CS_FREE || cl->state == CS_ZOMBIE) {
        Com_Print("Client %i is not active\n", (int)n);
        return nullptr;
    }
    return cl;
}

// The slot a name or a slot number stands for, or none; prints nothing.
static clientSlot_t *SV_FindClientByNameOrSlot(const char *arg) {
    // A number wins over a name: 3 picks slot 3 while that slot is in use, zombies included, and a
    // player called 3 is found only when slot 3 is free or out of range.
    if (SV_AllDigits(arg) && strlen(arg) <= 9) {
        long n = atol(arg);
        if (n >= 0 && n < SV_MaxClients() && svs.clients[n].state != CS_FREE)
            return &svs.clients[n];
    }
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        if (!V_strcmpi(cl->name, arg))
            return cl;
        // The second comparison leaves out colour codes, so a player named ^1Bob is found by
        // typing Bob. It needs a copy because V_striptoprint edits its text in place.
        char clean[32];
        V_strncpyz(clean, cl->name, sizeof(clean));
        V_striptoprint(clean);
        if (!V_strcmpi(clean, arg))
            return cl;
    }
    return nullptr;
}

clientSlot_t *SV_ClientByNameOrSlotArg() {
    if (!Cvar_IntValue("sv_running") || !svs.clients)
        return nullptr;
    if (Cmd_ArgCount() < 2) {
        Com_Print("No player specified.\n");
        return nullptr;
    }
    clientSlot_t *cl = SV_FindClientByNameOrSlot(Cmd_ArgAt(1));
    if (!cl)
        Com_Print("Player %s is not on the server\n", Cmd_ArgAt(1));
    return cl;
}

static void SV_KickPlayer_f() {
    if (!SV_Running())
        return;
    if (Cmd_ArgCount() != 2) {
        Com_Print("Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
        return;
    }
    // A player of that name still comes first; only a missing one is news.
    bool all = !V_strcmpi(Cmd_ArgAt(1), "all");
    bool bots = !V_strcmpi(Cmd_ArgAt(1), "allbots");
    clientSlot_t *named = all || bots ? SV_FindClientByNameOrSlot(Cmd_ArgAt(1)) : SV_ClientByNameOrSlotArg();
    if (named) {
        if (SV_IsHost(named))
            Com_Print("Cannot kick host player\n");
        else
            SV_Kick(named);
        return;
    }
    if (!all && !bots)
        return;
    // Only free slots are skipped, so a zombie can reach SV_Kick; SV_DisconnectClient ignores it
    // and just its last packet time moves. The word all takes bots too, since the loopback host is
    // the one exemption.
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        if ((all && !SV_IsHost(cl)) || (bots && cl->netchan.remoteAddress.type == ADDR_BOT))
            SV_Kick(cl);
    }
}

// Serves both kicknum and clientkick, so the usage line prints the command name as it was typed.
static void SV_KickSlot_f() {
    if (!SV_Running())
        return;
    if (Cmd_ArgCount() != 2) {
        Com_Print("Usage: %s <client number>\n", Cmd_ArgAt(0));
        return;
    }
    clientSlot_t *cl = SV_ClientBySlotArg();
    if (!cl)
        return;
    if (SV_IsHost(cl))
        Com_Print("Cannot kick host player\n");
    else
        SV_Kick(cl);
}

static void SV_KickEveryone_f() {
    if (!SV_Running())
        return;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED && !SV_IsHost(&svs.clients[i]))
            SV_Kick(&svs.clients[i]);
}

static void SV_KickAllBots_f() {
    if (!SV_Running())
        return;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED && svs.clients[i].netchan.remoteAddress.type == ADDR_BOT)
            SV_Kick(&svs.clients[i]);
}

static const char *SV_SlotAddressText(const clientSlot_t *cl) {
    switch (cl->netchan.remoteAddress.type) {
    case ADDR_LOOPBACK:
        return "loopback";
    case ADDR_BOT:
        return "bot";
    default:
        return NET_HostText(&cl->netchan.remoteAddress);
    }
}

static void SV_Blanks(int n) {
    for (int i = 0; i < n; i++)
        Com_Print(" ");
}

static void SV_Repeat(char c, int n) {
    char text[2] = {c, 0};
    for (int i = 0; i < n; i++)
        Com_Print("%s", text);
}

// Goes over the slots twice: first to find the widest name and address, then to print rows padded
// to those widths. The starting widths 4 and 7 are the lengths of the headings name and address,
// so short entries and an empty server still line up.
void SV_PrintStatus() {
    int wName = 4, wAddr = 7;
    for (int i = 0; i < SV_MaxClients(); i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        // Names count by printed length, without colour codes: ^1Bob is 3 wide, not 5, and gets
        // one blank in a column of 4.
        wName = std::max(wName, V_printlen(cl->name));
        wAddr = std::max(wAddr, (int)strlen(SV_SlotAddressText(cl)));
    }
    Com_Print("map: %s\n", Cvar_StringValue("mapname"));
    Com_Print("cl score ping name");
    SV_Blanks(wName - 4);
    Com_Print(" address");
    SV_Blanks(wAddr - 7);
    Com_Print(" rate\n");
    Com_Print("-- ----- ---- ");
    SV_Repeat('-', wName);
    Com_Print(" ");
    SV_Repeat('-', wAddr);
    Com_Print(" -----\n");
    for (int i = 0; i < SV_MaxClients(); i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        const playerState *ps = SV_GameClientState(i);
        Com_Print("%2i ", i);
        Com_Print("%5i ", ps ? ps->persistant[0] : 0);
        // Each tag is five characters, the same as a four-digit ping and its blank, so the name
        // column starts at the same place whatever the state.
        if (cl->state == CS_PRIMED)
            Com_Print(" PRM ");
        else if (cl->state == CS_CONNECTED)
            Com_Print(" CON ");
        else if (cl->state == CS_ZOMBIE)
            Com_Print(" ZMB ");
        else
            Com_Print("%4i ", cl->ping > 999 ? 999 : cl->ping);
        Com_Print("%s", cl->name);
        SV_Blanks(wName - V_printlen(cl->name));
        const char *addr = SV_SlotAddressText(cl);
        Com_Print("^7 %s", addr);
        SV_Blanks(wAddr - (int)strlen(addr));
        Com_Print(" %5i\n", cl->rate);
    }
    Com_Print("\n");
}

static void SV_ShowStatus_f() {
    if (!SV_Running())
        return;
    SV_PrintStatus();
}

static void SV_DumpUserInfo_f() {
    if (!SV_Running())
        return;
    if (Cmd_ArgCount() != 2) {
        Com_Print("Usage: dumpuser <userid>\n");
        return;
    }
    clientSlot_t *cl = SV_ClientByNameOrSlotArg();
    if (!cl)
        return;
    // The client's password key stays private to the server.
    char shown[MAX_INFO_STRING];
    V_strncpyz(shown, cl->userinfo, sizeof(shown));
    // Erasing repeats until nothing more is removed, in case the string holds the key twice. It
    // works on the copy, so the slot keeps its own password key.
    while (Info_EraseKey(shown, "password") > 0) {
    }
    Com_Print("userinfo\n");
    Com_Print("--------\n");
    Info_PrintPairs(shown);
}

// Either schedules a restart or carries one out. A delay only records the due time and publishes
// it in a configstring; without one, the game module is reloaded, run for a few frames and given
// its clients back. Changed cvars that a restart in place can't apply lead to a full start of the
// same map.
static void SV_MapRestart_f() {
    // A restart stores the frame time as serverId further down, so equality means this level
    // already began in the current frame, and a second command in that frame does nothing.
    if (serverLevel.serverId == framePacing.frameEventTime && serverLevel.state != LEVEL_DEAD)
        return;
    if (!SV_Running())
        return;
    if (serverLevel.restartTime)
        return;
    int delay = Cmd_ArgCount() >= 2 ? atoi(Cmd_ArgAt(1)) : 5;
    // At level time 60000, a delay of 10 stores 70000. A delay of 0, or g_doWarmup being on, skips
    // this block and restarts now. Zero in restartTime means nothing is pending, so a sum that
    // lands on 0 is moved to 1.
    if (delay && !Cvar_IntValue("g_doWarmup")) {
        serverLevel.restartTime = serverLevel.time + delay * 1000;
        if (!serverLevel.restartTime)
            serverLevel.restartTime = 1;
        char text[32];
        Com_sprintf(text, sizeof(text), "%i", serverLevel.restartTime);
        SV_SetConfigstring(CONFIG_WARMUP, text);
        return;
    }
    const cvarEntry_t *gt = Cvar_Find("g_gametype");
    // The slot count, game type and pure mode are settled when a map starts, so a change to one of
    // them needs the full path through SV_StartMap.
    if ((sv_maxclients && sv_maxclients->modified) || (gt && gt->modified) || (sv_pure && sv_pure->modified)) {
        Com_Print("variable change -- restarting.\n");
        char map[64];
        V_strncpyz(map, Cvar_StringValue("mapname"), sizeof(map));
        SV_StartMap(map, 0);
        return;
    }
    svs.snapFlagServerBit ^= SNAPSHOT_SERVER_TOGGLE;
    serverLevel.serverId = framePacing.frameEventTime;
    char text[32];
    Com_sprintf(text, sizeof(text), "%i", serverLevel.serverId);
    Cvar_Store("sv_serverid", text, true);
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state == CS_PRIMED)
            svs.clients[i].oldServerTime = serverLevel.restartTime;
    serverLevel.state = LEVEL_LOADING;
    serverLevel.restarting = 1;
    SV_ReloadGameModule();
    // Three game frames of 100 ms run before any client is back, taking level time from 60000 to
    // 60300, so the new level can settle first. The state stays at loading until they are done.
    for (int i = 0; i < 3; i++) {
        serverLevel.time += 100;
        VM_Call(gvm, 1, GAMEENTRY_FRAME, serverLevel.time);
    }
    serverLevel.state = LEVEL_RUNNING;
    serverLevel.restarting = 0;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        int bot = cl->netchan.remoteAddress.type == ADDR_BOT;
        SV_AddReliableCommand(cl, "map_restart\n");
        if (cl->state < CS_CONNECTED)
            continue; // its command ring was full: dropped
        // The 0 tells the module that this is not a first connection. A nonzero result refers to a
        // refusal text, which SV_GameText turns into a readable string.
        intptr_t denied = VM_Call(gvm, 3, GAMEENTRY_CLIENT_JOIN, i, 0, bot);
        if (denied) {
            const char *reason = SV_GameText(denied);
            SV_DisconnectClient(cl, reason ? reason : "");
            Com_Print("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
            continue;
        }
        SV_ClientEnterWorld(cl, cl->state == CS_ACTIVE ? &cl->lastUsercmd : nullptr);
    }
    serverLevel.time += 100;
    VM_Call(gvm, 1, GAMEENTRY_FRAME, serverLevel.time);
    svs.time += 100;
}

static int SV_CompareMapNames(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

// Tries the argument as an exact map name, then as a map that only a download holds, and last as
// part of a name in the map list, where it must leave a single match. Every failure returns before
// a cvar is touched, so a mistyped name leaves the running game alone.
static void SV_LoadMap_f() {
    static char listing[8192];
    char wanted[MAX_VPATH];
    V_strncpyz(wanted, Cmd_ArgAt(1), sizeof(wanted));
    char chosen[64];
    chosen[0] = 0;
    Com_MapFilePath(listing, sizeof(listing), wanted);
    const char *download = nullptr;
    // The listing buffer holds the path here and the name list later. Without an output buffer
    // FS_ReadFile just reports the length, and an empty file doesn't count as a map.
    if (wanted[0] && !FS_HasTraversal(wanted) && FS_ReadFile(listing, nullptr) > 0) {
        V_strncpyz(chosen, wanted, sizeof(chosen));
    } else if (wanted[0] && !FS_HasTraversal(wanted) && (download = FS_DownloadHolding(listing))) {
        // A download serves only the server it came from, never a game of one's own.
        Com_Print("Can't find map %s: only %s holds it, a download, which serves only the server it came from. To "
                  "play it here, move that file into the game folder %s\n",
                  listing, download, FS_JoinOSPath(Cvar_StringValue("fs_homepath"), FS_BaseGameFolder(), nullptr));
        return;
    } else {
        int count = FS_NameListToBuffer("maps", ".bsp", listing, sizeof(listing));
        if (count <= 0) {
            Com_Print("Unable to retrieve map list (a package added or replaced since the start is seen after "
                      "fs_restart)\n");
            return;
        }
        const char *held[8];
        int n = 0;
        char *s = listing;
        for (int i = 0; i < count && n < 8 && s < listing + sizeof(listing); i++) {
            size_t len = strlen(s);
            // The next entry is found before the extension is cut, because the cut shortens the
            // string: q3dm1.bsp has 9 characters, so the next name starts 10 bytes on.
            char *next = s + len + 1;
            if (char *dot = strchr(s, '.'))
                *dot = 0;
            if (V_containsi(s, wanted))
                held[n++] = s;
            s = next;
        }
        if (n == 0) {
            Com_Print("No map found matching '%s' (a package added or replaced since the start is seen after "
                      "fs_restart)\n",
                      wanted);
            return;
        }
        if (n > 1) {
            Com_Print("Multiple maps found matching '%s':\n", wanted);
            qsort(held, n, sizeof(held[0]), SV_CompareMapNames);
            for (int i = 0; i < n; i++)
                Com_Print(" %2d: [%s]\n", i + 1, held[i]);
            if (n == 8)
                Com_Print("...and more\n");
            return;
        }
        V_strncpyz(chosen, held[0], sizeof(chosen));
    }
    char path[64];
    Com_MapFilePath(path, sizeof(path), chosen);
    // Pure mode is lifted for this one lookup, so the current pak restrictions can't hide the map.
    // It resumes before the error return, so both outcomes restore it.
    FS_SuspendPure();
    int length = FS_HasTraversal(chosen) ? -1 : FS_FOpenFileRead(path, nullptr, false);
    FS_ResumePure();
    if (length == -1) {
        Com_Print("Can't find map %s (a package added or replaced since the start is seen after fs_restart)\n",
                  path);
        return;
    }
    Cvar_Get("g_gametype", "0", CVAR_TO_USERINFO | CVAR_TO_SERVERINFO | CVAR_ON_RESTART);
    const char *command = Cmd_ArgAt(0);
    bool cheats;
    int killBots;
    // The sp commands force game type 2, no warmup and 8 slots. Past the prefix, spdevmap reads
    // devmap, which turns cheats on.
    if (!V_strncmpi(command, "sp", 2)) {
        Cvar_Store("g_gametype", "2", true);
        Cvar_Store("g_doWarmup", "0", true);
        Cvar_AssignAsUser("sv_maxclients", "8");
        cheats = !V_strcmpi(command + 2, "devmap");
        killBots = 1;
    } else {
        cheats = !V_strcmpi(command, "devmap");
        killBots = 0;
        if (Cvar_IntValue("g_gametype") == 2) {
            Cvar_Store("g_gametype", "0", true);
            killBots = 1;
        }
    }
    char map[64];
    V_strncpyz(map, chosen, sizeof(map));
    SV_StartMap(map, killBots);
    // Set on every load, so a plain map after a devmap turns cheats off again.
    Cvar_Store("sv_cheats", cheats ? "1" : "0", true);
}

static void SV_StopServerCommand_f() { SV_StopServer("killserver"); }

static void SV_ShowServerInfo_f() {
    Com_Print("Server info settings:\n");
    if (serverLevel.configstrings[CONFIG_SERVERINFO])
        Info_PrintPairs(serverLevel.configstrings[CONFIG_SERVERINFO]);
}

static void SV_ShowSystemInfo_f() {
    Com_Print("System info settings:\n");
    if (serverLevel.configstrings[CONFIG_SYSTEMINFO])
        Info_PrintPairs(serverLevel.configstrings[CONFIG_SYSTEMINFO]);
}

// The chat text of "say" and "tell": none when too long; a surrounding pair of quotes comes off.
static bool SV_ChatText(int first, char *out, int size) {
    const char *joined = Cmd_JoinArgs(first);
    int n = (int)strlen(joined);
    if (n > 1000)
        return false;
    if (joined[0] == '"') {
        // A quoted "hi" has 4 characters, so 2 are kept, starting after the first quote. A lone
        // quote mark gives an empty text instead of a negative length.
        int keep = n >= 2 ? n - 2 : 0;
        if (keep >= size)
            keep = size - 1;
        memcpy(out, joined + 1, keep);
        out[keep] = 0;
    } else {
        V_strncpyz(out, joined, size);
    }
    return true;
}

static void SV_ConsoleSay_f() {
    if (!SV_Running())
        return;
    if (Cmd_ArgCount() < 2)
        return;
    char text[1024];
    if (!SV_ChatText(1, text, sizeof(text)))
        return;
    SV_PostServerCommand(nullptr, "chat \"console: %s\"", text);
}

static void SV_ConsoleTell_f() {
    if (!SV_Running())
        return;
    if (Cmd_ArgCount() < 3) {
        Com_Print("Usage: tell <client number> <text>\n");
        return;
    }
    clientSlot_t *cl = SV_ClientBySlotArg();
    if (!cl)
        return;
    char text[1024];
    if (!SV_ChatText(2, text, sizeof(text)))
        return;
    Com_Print("^6console: %s\n", text);
    SV_PostServerCommand(cl, "chat \"^6console: %s\"", text);
}

static void SV_Locations_f() {
    if (!SV_Running())
        return;
    if (!sv_clientTLD || !sv_clientTLD->integer) {
        Com_Print("Disabled on this server.\n");
        return;
    }
    SV_ListLocations_f(nullptr);
}

// Map names for the map commands: what a pure server would load, plus plain
// folders when it is not pure.
void SV_CompleteMapArg(const char *, int argNum) {
    // Argument 2 is the first word after the command name, the only one the map commands read.
    if (argNum != 2)
        return;
    int flags = FS_LIST_PURE_PAKS | FS_LIST_ALL_PAKS | FS_LIST_IGNORE_PURE;
    if (!Cvar_IntValue("sv_pure"))
        flags |= FS_LIST_DIRS;
    Field_CompleteFromFiles("maps", "bsp", true, flags);
}

// The static flag makes later calls return at once, so no command is added twice. The four map
// commands share one handler that tells them apart by the typed name, so a further alias must fit
// the name tests in SV_LoadMap_f.
void SV_AddOperatorCommands() {
    static bool added;
    if (added)
        return;
    added = true;
    SV_AddFilterCommands();
    Cmd_AddCommand("heartbeat", SV_HeartbeatNow_f);
    Cmd_AddCommand("kick", SV_KickPlayer_f);
    Cmd_AddCommand("kickbots", SV_KickAllBots_f);
    Cmd_AddCommand("kickall", SV_KickEveryone_f);
    Cmd_AddCommand("kicknum", SV_KickSlot_f);
    Cmd_AddCommand("clientkick", SV_KickSlot_f);
    Cmd_AddCommand("status", SV_ShowStatus_f);
    Cmd_AddCommand("dumpuser", SV_DumpUserInfo_f);
    Cmd_AddCommand("map_restart", SV_MapRestart_f);
    Cmd_AddCommand("sectorlist", SV_SectorList_f);
    for (const char *name : {"map", "devmap", "spmap", "spdevmap"}) {
        Cmd_AddCommand(name, SV_LoadMap_f);
        Cmd_SetCompleter(name, SV_CompleteMapArg);
    }
    Cmd_AddCommand("killserver", SV_StopServerCommand_f);
}

// Keep this list in step with SV_UninstallDedicatedCommands: a name missing there would stay
// registered after the set is removed.
void SV_InstallDedicatedCommands() {
    Cmd_AddCommand("serverinfo", SV_ShowServerInfo_f);
    Cmd_AddCommand("systeminfo", SV_ShowSystemInfo_f);
    Cmd_AddCommand("tell", SV_ConsoleTell_f);
    Cmd_AddCommand("say", SV_ConsoleSay_f);
    Cmd_AddCommand("locations", SV_Locations_f);
}

void SV_UninstallDedicatedCommands() {
    Cmd_DeleteCommand("serverinfo");
    Cmd_DeleteCommand("systeminfo");
    Cmd_DeleteCommand("tell");
    Cmd_DeleteCommand("say");
    Cmd_DeleteCommand("locations");
}
