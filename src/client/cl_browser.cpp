// The server browser: master-server lists, the local-network scan, pings and status queries, and the
// interface's calls that reach them.
#include "client/cl_browser.h"
#include "client/cl_connect.h"
#include "client/cl_demo.h"

#include "common/common.h"
#include "network/net_public.h"
#include "platform/sys_public.h"
#include "vm/vm_public.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Finds game servers and measures them, for the console and for the interface. Listed servers live
// in browserLists, queries in flight in browser. An accepted master list or a reply to the local
// scan creates entries with ping -1. CL_PingVisibleServers, called repeatedly, sends "getinfo" for
// the visible ones, CL_InfoResponsePacket records the answer in the ping slot, and
// CL_UpdateServerInfo copies it to the matching entries of the lists. Status queries run beside
// this in their own slots, where an answer stays until it is fetched. Nothing here waits for the
// network, so callers poll.
serverLists_t browserLists;

namespace {

// A slot is free at port 0, waiting at time 0 and answered at any other time. Code that starts a
// ping must clear the old time and info, or the slot would look answered already.
struct pingSlot_t {
    netAddress_t address; // port 0: free
    int start;            // Sys_ClockMsec when sent
    int time;             // the answer's delay in ms, 0 while waiting
    // Empty until the answer comes, then the server's info string with "nettype" set by the
    // client.
    char info[MAX_INFO_STRING];
};

// A query sets pending and clears retrieved; the answer clears pending; handing the text out sets
// retrieved. The address stays after that, so the same server can still be found in its slot.
struct statusSlot_t {
    char text[STATUS_TEXT_CHARS]; // server info, '\\', "\\line" per player, '\\'
    netAddress_t address;
    int answerTime, requestTime; // Sys_ClockMsec
    int pending;                 // a "getstatus" is unanswered
    int print;                   // print the answer on the console
    int retrieved;               // handed out: the slot may be reused
};

// Must stay a power of two, because FilterHash masks with FILTER_BUCKETS - 1.
constexpr int FILTER_BUCKETS = 1024;

struct browser_t {
    // -- queries --
    pingSlot_t pings[PING_SLOTS];
    statusSlot_t status[STATUS_SLOTS];
    // -- masters asked by "globalservers", by master number; a list is taken only from one of these --
    netAddress_t masters[MAX_MASTER_SERVERS + 1];
    // Index 0 stays unused, since "globalservers 0" means every master. The address at the same
    // index counts only while this flag is set.
    bool masterAsked[MAX_MASTER_SERVERS + 1];
    // -- duplicate filter of one master query: chains of store indexes + 1 per bucket, 0 ends --
    int filterHead[FILTER_BUCKETS];
    int filterNext[MAX_GLOBAL_SERVERS];
    netAddress_t filterStore[MAX_GLOBAL_SERVERS];
    int filterCount;
};

browser_t browser;

serverLists_t &Lists() { return browserLists; }

const char *const GETINFO_TEXT = "getinfo xxx";
// Successive ports tried from DEFAULT_GAME_PORT upwards, so a server on the fifth port is not
// found by the scan.
constexpr int LAN_SCAN_PORTS = 4;

// -- duplicate filter ------------------------------------------------------------------
// Chains hold store index + 1, so that a zeroed record is the empty filter.

void FilterClear() {
    memset(browser.filterHead, 0, sizeof(browser.filterHead));
    browser.filterCount = 0;
}

int FilterHash(const netAddress_t *a) {
    int n = a->type == ADDR_IP6 ? 16 : 4;
    uint32_t h = 0;
    for (int i = 0; i < n; i++)
        h = h * 101 + a->ip[i];
    return (int)((h ^ (h >> 16)) & (FILTER_BUCKETS - 1));
}

bool FilterHas(const netAddress_t *a) {
    for (int i = browser.filterHead[FilterHash(a)]; i > 0; i = browser.filterNext[i - 1])
        if (NET_SameAddress(&browser.filterStore[i - 1], a))
            return true;
    return false;
}

void FilterAdd(const netAddress_t *a) {
    // A full store ignores further addresses, which keeps the index below inside the arrays.
    if (browser.filterCount >= MAX_GLOBAL_SERVERS)
        return;
    int i = browser.filterCount++;
    int h = FilterHash(a);
    browser.filterStore[i] = *a;
    // The new record goes in front of its chain. If the bucket's head is 3 and the new index is 7,
    // filterNext[7] becomes 3 and the head becomes 8.
    browser.filterNext[i] = browser.filterHead[h];
    browser.filterHead[h] = i + 1;
}

// -- pings ---------------------------------------------------------------------------------

void SendGetInfo(const netAddress_t *to) { NET_ConnectionlessPrint(SIDE_CLIENT, to, "%s", GETINFO_TEXT); }

bool SlotInUse(const pingSlot_t &p) { return p.address.port != 0; }

// Never returns null: with no slot free or expired it gives up the one that started longest ago,
// even if that is still waiting. The caller must overwrite the whole record, since at most the
// port is cleared here.
pingSlot_t *FreePingSlot() {
    int now = Sys_ClockMsec();
    for (pingSlot_t &p : browser.pings) {
        // A slot expires when its answer took 500 ms or more, or when it has waited that long. One
        // answered after 80 ms is kept, so that its result can still be read.
        if (!SlotInUse(p) || (p.time && p.time >= 500) || (!p.time && now - p.start >= 500)) {
            p.address.port = 0;
            return &p;
        }
    }
    pingSlot_t *oldest = &browser.pings[0];
    for (pingSlot_t &p : browser.pings)
        if (now - p.start > now - oldest->start)
            oldest = &p;
    return oldest;
}

// -- status slots --------------------------------------------------------------------------

statusSlot_t *StatusSlotFor(const netAddress_t *a) {
    // An exact match comes first, so one server does not take up two slots; then any slot already
    // handed out; then the oldest request. The result may therefore belong to another address, and
    // callers must compare or overwrite it.
    for (statusSlot_t &s : browser.status)
        if (NET_SameAddress(&s.address, a))
            return &s;
    for (statusSlot_t &s : browser.status)
        if (s.retrieved)
            return &s;
    statusSlot_t *oldest = &browser.status[0];
    for (statusSlot_t &s : browser.status)
        if (s.requestTime < oldest->requestTime)
            oldest = &s;
    return oldest;
}

void AppendStatus(statusSlot_t *s, const char *text) {
    // The text is kept terminated, so at least one byte is left for the terminator. At 8190
    // characters used, 2 bytes remain and one more character fits; the rest is cut off.
    size_t used = strlen(s->text);
    V_strncpyz(s->text + used, text, (int)(sizeof(s->text) - used));
}

// -- commands ------------------------------------------------------------------------------

// The "-4"/"-6" option of "ping" and "serverstatus": the family filter, the server text after it.
int FamilyOption(int argc) {
    // Two words mean there is no option, and the callers have already refused other counts. An
    // unknown option only warns, and the server text is still used with either family.
    if (argc != 3)
        return ADDR_EITHER_FAMILY;
    const char *f = Cmd_ArgAt(1);
    if (!strcmp(f, "-4"))
        return ADDR_IP4;
    if (!strcmp(f, "-6"))
        return ADDR_IP6;
    Com_Print("warning: only -4 or -6 as address type understood.\n");
    return ADDR_EITHER_FAMILY;
}

// "globalservers" alone asks every master for servers of the client's own protocol; a master
// number alone asks that one.
void CL_GlobalServers_f() {
    int argc = Cmd_ArgCount();
    int master = argc >= 2 ? atoi(Cmd_ArgAt(1)) : 0;
    if ((argc >= 2 && !Com_IsNumeric(Cmd_ArgAt(1))) || master < 0 || master > MAX_MASTER_SERVERS) {
        Com_Print("usage: globalservers [master# 0-%d] [protocol] [keywords]\n", MAX_MASTER_SERVERS);
        return;
    }
    char protocol[32];
    V_strncpyz(protocol, argc >= 3 ? Cmd_ArgAt(2) : Cvar_StringValue("protocol"), sizeof(protocol));
    if (master == 0) {
        // A new round over every master: lists of masters asked before are no longer awaited.
        CL_ForgetMasterQuery();
        bool any = false;
        for (int i = 1; i <= MAX_MASTER_SERVERS; i++) {
            if (!Cvar_StringValue(Com_FormatTemp("sv_master%d", i))[0])
                continue;
            any = true;
            // Each configured master gets its own queued command, which comes back through this
            // function with a nonzero number. The protocol is written out even if it was not
            // typed, because it has to stand before the keywords.
            Cbuf_AddText(Com_FormatTemp("globalservers %d %s %s\n", i, protocol, Cmd_JoinArgs(3)));
        }
        if (!any)
            Com_Print("CL_GlobalServers_f: Error: No master server addresses.\n");
        return;
    }
    char name[MAX_STRING_CHARS];
    V_strncpyz(name, Cvar_StringValue(Com_FormatTemp("sv_master%d", master)), sizeof(name));
    if (!name[0]) {
        Com_Print("CL_GlobalServers_f: Error: No master server address given.\n");
        return;
    }
    netAddress_t to;
    int parsed = NET_ParseAddress(name, &to, ADDR_EITHER_FAMILY);
    if (!parsed) {
        Com_Print("CL_GlobalServers_f: Error: could not resolve address of master %s\n", name);
        return;
    }
    // A result of 2 is handled as text without a port, so the master default is filled in; a port
    // that was given is kept.
    if (parsed == 2)
        to.port = htons(DEFAULT_MASTER_PORT);
    Com_Print("Requesting servers from %s (%s)...\n", name, NET_AddressText(&to));
    // The -1 makes the next accepted list start from zero in CL_MasterListPacket. Until then,
    // loops over the global list run no rounds.
    Lists().numGlobalServers = -1;
    Lists().pingSource = SERVERSRC_GLOBAL2;
    browser.masters[master] = to;
    browser.masterAsked[master] = true;

    char request[1024];
    // IPv6 masters get the extended request, which also names the game. With bit 0 of net_enabled
    // clear, "ipv6" is added to ask for IPv6 servers only.
    if (to.type == ADDR_IP6 || to.type == ADDR_MULTICAST6) {
        bool v4 = (Cvar_IntValue("net_enabled") & 1) != 0;
        Com_sprintf(request, sizeof(request), v4 ? "getserversExt %s %s" : "getserversExt %s %s ipv6", "Vantor",
                    protocol);
    } else {
        Com_sprintf(request, sizeof(request), "getservers %s", protocol);
    }
    for (int i = 3; i < argc; i++) {
        // Keywords are appended at the current end, each call bounded by the room left in request.
        size_t used = strlen(request);
        Com_sprintf(request + used, (int)(sizeof(request) - used), " %s", Cmd_ArgAt(i));
    }
    NET_ConnectionlessPrint(SIDE_SERVER, &to, "%s", request);
}

void CL_LocalServers_f() {
    Com_Print("Scanning for servers on the local network...\n");
    serverLists_t &l = Lists();
    l.numLocalServers = 0;
    l.pingSource = SERVERSRC_LOCAL;
    // The old results are wiped, but visible is carried over, because the interface sets it per
    // entry and only visible entries are pinged.
    for (serverEntry_t &e : l.localServers) {
        int visible = e.visible;
        memset(&e, 0, sizeof(e));
        e.visible = visible;
    }
    char packet[16];
    // Four 0xFF bytes mark a connectionless packet. With the 11 characters of "getinfo xxx" that
    // makes 15 bytes, sent by length without a terminator; a longer GETINFO_TEXT needs a larger
    // array.
    memset(packet, 0xFF, 4);
    memcpy(packet + 4, GETINFO_TEXT, strlen(GETINFO_TEXT));
    int length = 4 + (int)strlen(GETINFO_TEXT);
    // The second round covers datagrams lost in the first. With 4 ports, and a broadcast and a
    // multicast for each, the scan sends 16 packets; a server that answers twice is listed once by
    // CL_InfoResponsePacket.
    for (int round = 0; round < 2; round++) {
        for (int p = 0; p < LAN_SCAN_PORTS; p++) {
            netAddress_t to{};
            to.port = htons((uint16_t)(DEFAULT_GAME_PORT + p));
            to.type = ADDR_BROADCAST;
            NET_RoutePacket(SIDE_CLIENT, length, packet, &to);
            to.type = ADDR_MULTICAST6;
            NET_RoutePacket(SIDE_CLIENT, length, packet, &to);
        }
    }
}

void CL_Ping_f() {
    int argc = Cmd_ArgCount();
    if (argc != 2 && argc != 3) {
        Com_Print("usage: ping [-4|-6] <server>\n");
        return;
    }
    int family = FamilyOption(argc);
    netAddress_t to;
    if (!NET_ParseAddress(Cmd_ArgAt(argc - 1), &to, family))
        return;
    if (!to.port)
        to.port = htons(DEFAULT_GAME_PORT);
    pingSlot_t *p = FreePingSlot();
    // The slot may still hold another server's answer, and a leftover time would make this ping
    // look finished.
    memset(p, 0, sizeof(*p));
    p->address = to;
    p->start = Sys_ClockMsec();
    // Ping 0 marks the listed entries as asked, so CL_PingVisibleServers does not treat them as
    // still to be pinged. The null info leaves their texts alone.
    CL_UpdateServerInfo(&to, nullptr, 0);
    SendGetInfo(&to);
}

void CL_ServerStatus_f() {
    int argc = Cmd_ArgCount();
    netAddress_t to;
    if (argc != 2 && argc != 3) {
        // Without an argument the command asks the current server, which needs a live game; a demo
        // being played has no server to ask.
        if (clientPhase.state != PHASE_INGAME || clientDemo.demoPlaying) {
            Com_Print("Not connected to a server.\n");
            Com_Print("usage: serverstatus [-4|-6] <server>\n");
            return;
        }
        to = clientConnection.serverAddress;
    } else {
        int family = FamilyOption(argc);
        if (!NET_ParseAddress(Cmd_ArgAt(argc - 1), &to, family))
            return;
    }
    NET_ConnectionlessPrint(SIDE_CLIENT, &to, "getstatus");
    statusSlot_t *s = StatusSlotFor(&to);
    s->address = to;
    s->pending = 1;
    // Makes CL_StatusResponsePacket print the answer and then release the slot, as nobody will
    // fetch it.
    s->print = 1;
    s->retrieved = 0;
    s->answerTime = 0;
    s->requestTime = Sys_ClockMsec();
}

struct browserCommand_t {
    const char *name;
    cmdHandler_t handler;
};
// Registering and removing both walk this table, so a command added here is covered by both.
const browserCommand_t browserCommands[] = {
    {"localservers", CL_LocalServers_f},
    {"globalservers", CL_GlobalServers_f},
    {"ping", CL_Ping_f},
    {"serverstatus", CL_ServerStatus_f},
};

} // namespace

void CL_RegisterBrowserCommands() {
    for (const browserCommand_t &c : browserCommands)
        Cmd_AddCommand(c.name, c.handler);
}

// The client shuts down: its lists and queries go with these commands.
void CL_UnregisterBrowserCommands() {
    for (const browserCommand_t &c : browserCommands)
        Cmd_DeleteCommand(c.name);
    // This drops only the queries and the duplicate filter; the lists are a separate record and
    // are cleared next.
    CL_ClearBrowser();
    memset(&browserLists, 0, sizeof(browserLists));
}

// All zero bytes is a valid empty state: port 0 is a free ping slot, 0 ends a filter chain and no
// master counts as asked. Status slots come out not retrieved, so CL_AskServerStatus sends nothing
// for a new address until slots are released.
void CL_ClearBrowser() { memset(&browser, 0, sizeof(browser)); }

void CL_ForgetMasterQuery() {
    for (bool &asked : browser.masterAsked)
        asked = false;
}

// -- entries -------------------------------------------------------------------------------

void CL_ResetServerEntry(serverEntry_t *entry, const netAddress_t *address) {
    int visible = entry->visible;
    memset(entry, 0, sizeof(*entry));
    // The entry is already wiped at this point, so address must not point into the same entry.
    entry->address = *address;
    entry->ping = -1;
    entry->visible = visible;
}

void CL_StoreServerInfo(serverEntry_t *entry, const char *info, int ping) {
    // The ping is stored before the null check, so a call without info still updates it.
    entry->ping = ping;
    if (!info)
        return;
    auto number = [info](const char *key) { return atoi(Info_ValueForKey(info, key)); };
    // All four target fields hold SERVER_TEXT_CHARS bytes, so longer values are cut to 31
    // characters.
    auto text = [info](char *out, const char *key) { V_strncpyz(out, Info_ValueForKey(info, key), SERVER_TEXT_CHARS); };
    text(entry->hostName, "hostname");
    text(entry->mapName, "mapname");
    text(entry->game, "game");
    text(entry->modVersion, "modversion");
    entry->netType = number("nettype");
    entry->gameType = number("gametype");
    entry->clients = number("clients");
    entry->bots = number("bots");
    entry->maxClients = number("sv_maxclients");
    entry->minPing = number("minping");
    entry->maxPing = number("maxping");
    entry->punkbuster = number("punkbuster");
    entry->auth = number("auth");
    entry->password = number("password");
    entry->humanPlayers = number("g_humanplayers");
    entry->needPassword = number("g_needpass");
}

void CL_UpdateServerInfo(const netAddress_t *address, const char *info, int ping) {
    // Source 2 is left out because it names the same global list as source 1. A server can stand
    // in several lists, so the search goes on after a match.
    for (int source : {SERVERSRC_LOCAL, SERVERSRC_GLOBAL, SERVERSRC_FAVORITES}) {
        int capacity = 0;
        int *count = nullptr;
        serverEntry_t *list = CL_ServerList(source, &capacity, &count);
        // The count is capped to the array, and a global count of -1 makes the loop below run no
        // rounds.
        int n = *count < capacity ? *count : capacity;
        for (int i = 0; i < n; i++)
            if (NET_SameAddress(&list[i].address, address))
                CL_StoreServerInfo(&list[i], info, ping);
    }
}

// -- replies -------------------------------------------------------------------------------

void CL_MasterListPacket(const netAddress_t *from, const msg_t *msg, bool extended) {
    bool asked = false;
    for (int i = 1; i <= MAX_MASTER_SERVERS; i++)
        asked = asked || (browser.masterAsked[i] && NET_SameAddress(&browser.masters[i], from));
    // A list from anyone else would make the client ping whatever addresses it names.
    if (!asked) {
        Com_DevPrint("Server list from %s, which was not asked. Ignored.\n", NET_AddressText(from));
        return;
    }
    serverLists_t &l = Lists();
    // The first list after a query finds -1 here and starts afresh; later packets find a valid
    // count and add to the same list, with the filter still holding what came before.
    if (l.numGlobalServers < 0 || l.numGlobalServers > MAX_GLOBAL_SERVERS) {
        l.numGlobalServers = 0;
        l.numGlobalAddresses = 0;
        FilterClear();
    }
    if (l.numGlobalAddresses < 0 || l.numGlobalAddresses > MAX_GLOBAL_SERVERS)
        l.numGlobalAddresses = 0;

    const uint8_t *p = msg->data;
    const uint8_t *end = msg->data + (msg->size < msg->maxsize ? msg->size : msg->maxsize);
    // Skips the leading text up to the first record mark. '/' counts only in the extended form,
    // where it opens an IPv6 record.
    while (p < end && *p != '\\' && !(extended && *p == '/'))
        p++;
    netAddress_t found[MAX_SERVERS_PER_PACKET];
    int count = 0;
    while (p + 1 < end && count < MAX_SERVERS_PER_PACKET) {
        netAddress_t a{};
        if (*p == '\\') {
            p++;
            // A record needs its 6 bytes and at least one byte after them for the mark test below.
            // With exactly 6 bytes left the record is dropped and reading ends.
            if (end - p <= 6)
                break;
            a.type = ADDR_IP4;
            memcpy(a.ip, p, 4);
            // The port is copied as it came, in network byte order, which is how address.port is
            // kept throughout.
            memcpy(&a.port, p + 4, 2);
            p += 6;
        } else if (extended && *p == '/') {
            p++;
            if (end - p <= 18)
                break;
            a.type = ADDR_IP6;
            memcpy(a.ip, p, 16);
            memcpy(&a.port, p + 16, 2);
            // The record carries no scope, so the one of the master's own address is used.
            a.scope = from->scope;
            p += 18;
        } else {
            break;
        }
        // A record counts only if another mark follows it, so a misaligned or cut list ends here
        // before the address is stored.
        if (*p != '\\' && *p != '/')
            break;
        found[count++] = a;
    }
    for (int i = 0; i < count; i++) {
        // Entries fill the list up to 4096; what comes after goes to globalAddresses, from where
        // CL_PingVisibleServers takes replacements for entries without an answer.
        if (l.numGlobalServers < MAX_GLOBAL_SERVERS) {
            if (FilterHas(&found[i]))
                continue;
            FilterAdd(&found[i]);
            CL_ResetServerEntry(&l.globalServers[l.numGlobalServers++], &found[i]);
            Com_Print("  %s\n", NET_AddressText(&found[i]));
        } else if (l.numGlobalAddresses < MAX_GLOBAL_SERVERS) {
            l.globalAddresses[l.numGlobalAddresses++] = found[i];
        }
    }
    Com_Print("getserversResponse:%3d servers parsed (total %d)\n", count, l.numGlobalServers + l.numGlobalAddresses);
}

void CL_InfoResponsePacket(const netAddress_t *from, msg_t *msg) {
    char info[MAX_INFO_STRING];
    V_strncpyz(info, MSG_GetString(msg), sizeof(info));
    int protocol = atoi(Info_ValueForKey(info, "protocol"));
    if (protocol != 68 && protocol != 71 && protocol != Cvar_IntValue("protocol")) {
        Com_DevPrint("Different protocol info packet: %s\n", info);
        return;
    }
    for (pingSlot_t &p : browser.pings) {
        // Only a waiting slot takes an answer, so a repeated reply cannot change a delay already
        // measured.
        if (!SlotInUse(p) || p.time || !NET_SameAddress(&p.address, from))
            continue;
        int time = Sys_ClockMsec() - p.start;
        // An answer within the same millisecond is stored as 1, because 0 means still waiting.
        p.time = time < 1 ? 1 : time;
        Com_DevPrint("ping time %dms from %s\n", p.time, NET_AddressText(from));
        V_strncpyz(p.info, info, sizeof(p.info));
        const char *netType = from->type == ADDR_IP4 || from->type == ADDR_BROADCAST ? "1"
                              : from->type == ADDR_IP6                               ? "2"
                                                                                     : "0";
        // Taken from the address the packet came from and written over any value the server sent,
        // so the interface sees the family actually used.
        Info_SetValueForKey(p.info, sizeof(p.info), "nettype", netType);
        CL_UpdateServerInfo(from, p.info, p.time);
        return;
    }
    // No waiting slot matched, so the packet can only be of use as an answer to the local scan,
    // and only while the local list is the chosen source.
    serverLists_t &l = Lists();
    if (l.pingSource != SERVERSRC_LOCAL)
        return;
    if (l.numLocalServers < 0 || l.numLocalServers > MAX_OTHER_SERVERS)
        l.numLocalServers = 0;
    // The scan asks twice, so a second reply from a listed server is normal and is dropped here.
    for (int i = 0; i < l.numLocalServers; i++)
        if (NET_SameAddress(&l.localServers[i].address, from))
            return;
    if (l.numLocalServers >= MAX_OTHER_SERVERS) {
        Com_DevPrint("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
        return;
    }
    // Only the address is kept, with ping -1. The details are filled in once CL_PingVisibleServers
    // has pinged the entry and its answer arrives.
    CL_ResetServerEntry(&l.localServers[l.numLocalServers++], from);
    // What the scan found, for whoever typed it at a console.
    char host[256], map[MAX_VPATH];
    V_strncpyz(host, Info_ValueForKey(info, "hostname"), sizeof(host));
    V_strncpyz(map, Info_ValueForKey(info, "mapname"), sizeof(map));
    Com_Print("%s: %s^7, map %s, %d/%d players\n", NET_AddressText(from), host, map,
              atoi(Info_ValueForKey(info, "clients")), atoi(Info_ValueForKey(info, "sv_maxclients")));
    char note[MAX_STRING_CHARS];
    V_strncpyz(note, MSG_GetString(msg), sizeof(note));
    size_t n = strlen(note);
    if (n && note[n - 1] == '\n')
        note[n - 1] = 0;
    if (note[0])
        Com_Print("%s: %s\n", NET_AddressText(from), note);
}

void CL_StatusResponsePacket(const netAddress_t *from, msg_t *msg) {
    statusSlot_t *s = nullptr;
    for (statusSlot_t &slot : browser.status) {
        if (NET_SameAddress(&slot.address, from)) {
            s = &slot;
            break;
        }
    }
    if (!s)
        return;
    const char *info = MSG_GetLine(msg);
    // The new answer replaces the old text before the player lines are appended. Info "\k\v" with
    // one player line "5 40 Bob" ends as "\k\v\\5 40 Bob\", the doubled backslash marking where
    // the players begin.
    V_strncpyz(s->text, info, sizeof(s->text));
    if (s->print) {
        Com_Print("Server settings:\n");
        const char *walk = s->text;
        char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
        while (Info_ReadPair(&walk, key, sizeof(key), value, sizeof(value))) {
            Com_Print("%-24s", key);
            Com_Print("%s\n", value);
        }
    }
    AppendStatus(s, "\\");
    if (s->print) {
        Com_Print("\nPlayers:\n");
        Com_Print("num: score: ping: name:\n");
    }
    for (int i = 0;; i++) {
        const char *line = MSG_GetLine(msg);
        // An empty line ends the players, and so does the end of the message if it reads as empty
        // text.
        if (!line[0])
            break;
        AppendStatus(s, Com_FormatTemp("\\%s", line));
        if (s->print) {
            int score = 0, ping = 0;
            // Score and ping stay 0 if the line does not start with numbers. The name is
            // everything after the second space, so names with spaces survive: "5 40 Big Bob"
            // gives "Big Bob".
            sscanf(line, "%d %d", &score, &ping);
            const char *name = strchr(line, ' ');
            if (name)
                name = strchr(name + 1, ' ');
            name = name ? name + 1 : "unknown";
            Com_Print("%-2d   %-3d    %-3d   %s\n", i, score, ping, name);
        }
    }
    AppendStatus(s, "\\");
    s->answerTime = Sys_ClockMsec();
    s->pending = 0;
    // The console has shown the answer, so the slot may be reused; an answer for the interface
    // stays reserved until CL_AskServerStatus hands it out.
    if (s->print)
        s->retrieved = 1;
}

// -- for the interface ------------------------------------------------------------------

int CL_PingSlotsInUse() {
    int n = 0;
    for (const pingSlot_t &p : browser.pings)
        n += SlotInUse(p) ? 1 : 0;
    return n;
}

void CL_PingSlotClear(int n) {
    // Any index outside the slots is ignored, as n comes straight from the interface. Clearing
    // sets the port to 0, which frees the slot.
    if (n >= 0 && n < PING_SLOTS)
        memset(&browser.pings[n], 0, sizeof(browser.pings[n]));
}

// Gives 0 in ping while the slot is waiting or unused, the measured delay once answered, or the
// time waited once that reaches cl_maxPing. A nonzero value thus means the slot is finished. Both
// outputs are set first, so they hold defined values on every return.
void CL_PingResult(int n, char *out, int size, int *ping) {
    if (out && size > 0)
        out[0] = 0;
    if (ping)
        *ping = 0;
    if (n < 0 || n >= PING_SLOTS || !SlotInUse(browser.pings[n]))
        return;
    pingSlot_t &p = browser.pings[n];
    if (out && size > 0)
        V_strncpyz(out, NET_AddressText(&p.address), size);
    int time = p.time;
    if (!time) {
        time = Sys_ClockMsec() - p.start;
        // With cl_maxPing at 800, a slot that has waited 799 ms still reports 0 and one at 800 ms
        // reports 800.
        if (time < Cvar_IntValue("cl_maxPing"))
            time = 0;
    }
    // Stores p.time and not the time waited, so a server that timed out keeps ping 0 in the lists
    // and is not shown with a measured delay.
    CL_UpdateServerInfo(&p.address, p.info, p.time);
    if (ping)
        *ping = time;
}

void CL_PingInfoText(int n, char *out, int size) {
    if (!out || size <= 0)
        return;
    if (n < 0 || n >= PING_SLOTS || !SlotInUse(browser.pings[n]))
        out[0] = 0;
    else
        V_strncpyz(out, browser.pings[n].info, size);
}

// One step of pinging a list: start pings while slots are free, then collect finished ones. It
// returns true while pings are running or were just collected, and the caller repeats it. With 40
// visible unpinged servers and all slots free, the first call sends 32; the others go out as slots
// are cleared.
bool CL_PingVisibleServers(int source) {
    if (source < 0 || source > SERVERSRC_FAVORITES)
        return false;
    serverLists_t &l = Lists();
    l.pingSource = source;
    // Source 1 only sets pingSource and so selects no pinging; the global list is pinged through
    // source 2.
    if (source == SERVERSRC_GLOBAL)
        return false;
    bool going = false;
    int slots = CL_PingSlotsInUse();
    if (slots < PING_SLOTS) {
        int capacity = 0;
        int *count = nullptr;
        serverEntry_t *list = CL_ServerList(source, &capacity, &count);
        int n = *count < capacity ? *count : capacity;
        for (int i = 0; i < n; i++) {
            serverEntry_t &e = list[i];
            if (!e.visible)
                continue;
            if (e.ping == -1) {
                if (slots >= PING_SLOTS)
                    break;
                bool pinging = false;
                for (const pingSlot_t &p : browser.pings)
                    pinging = pinging || (SlotInUse(p) && NET_SameAddress(&p.address, &e.address));
                // A record with port 0 would look like a free slot once sent.
                if (pinging || !e.address.port)
                    continue;
                // slots is below PING_SLOTS here, so a free slot exists and one ping is sent.
                for (pingSlot_t &p : browser.pings) {
                    if (SlotInUse(p))
                        continue;
                    memset(&p, 0, sizeof(p));
                    p.address = e.address;
                    p.start = Sys_ClockMsec();
                    SendGetInfo(&p.address);
                    break;
                }
                going = true;
                slots++;
            } else if (e.ping == 0 && source == SERVERSRC_GLOBAL2 && l.numGlobalAddresses > 0) {
                if (l.numGlobalAddresses > MAX_GLOBAL_SERVERS)
                    l.numGlobalAddresses = MAX_GLOBAL_SERVERS;
                // An entry without an answer gives its place to the last overflow address. The
                // reset puts its ping back to -1 and keeps it visible, so a later call pings the
                // newcomer.
                CL_ResetServerEntry(&e, &l.globalAddresses[--l.numGlobalAddresses]);
            }
        }
    }
    // Pings still in flight keep the answer true, even if nothing new was sent.
    if (slots)
        going = true;
    for (int i = 0; i < PING_SLOTS; i++) {
        if (!SlotInUse(browser.pings[i]))
            continue;
        int ping = 0;
        CL_PingResult(i, nullptr, 0, &ping);
        // Answered and timed-out slots are both freed here, after CL_PingResult has copied their
        // result to the lists.
        if (ping) {
            CL_PingSlotClear(i);
            going = true;
        }
    }
    return going;
}

// Returns 1 once the text is in out, else 0, and the caller asks again later. A null address
// releases every slot and drops the addresses, so the next question about any server sends a new
// query.
int CL_AskServerStatus(const char *address, char *out, int size) {
    if (!address) {
        for (statusSlot_t &s : browser.status) {
            memset(&s.address, 0, sizeof(s.address));
            s.retrieved = 1;
        }
        return 0;
    }
    netAddress_t to;
    if (!NET_ParseAddress(address, &to, ADDR_EITHER_FAMILY))
        return 0;
    statusSlot_t *s = StatusSlotFor(&to);
    if (!out || size <= 0) {
        s->retrieved = 1;
        return 0;
    }
    int now = Sys_ClockMsec();
    if (NET_SameAddress(&s->address, &to)) {
        // The stored text is returned on every call until the slot is reused. Setting requestTime
        // to 0 makes it first in line when StatusSlotFor looks for the oldest.
        if (!s->pending) {
            V_strncpyz(out, s->text, size);
            s->retrieved = 1;
            s->requestTime = 0;
            return 1;
        }
        // With the cvar at 750, a call 750 ms after the request just returns 0, and one at 751 ms
        // sends the query again.
        if (now - s->requestTime <= Cvar_IntValue("cl_serverStatusResendTime"))
            return 0;
    } else if (!s->retrieved) {
        // Every slot holds an answer not yet fetched or still awaited, so this call gives up
        // rather than push one out. The "serverstatus" command does take over such a slot.
        return 0;
    }
    s->address = to;
    s->pending = 1;
    s->print = 0;
    s->retrieved = 0;
    s->answerTime = 0;
    s->requestTime = now;
    NET_ConnectionlessPrint(SIDE_CLIENT, &to, "getstatus");
    return 0;
}

// The interface's browser calls; the list calls are cl_serverlist.cpp's. args is the dispatcher's
// array: args[0] the number, args[1] the first argument.
bool CL_UIServerCall(int64_t number, const int64_t *args, int64_t *result) {
    constexpr int UI = VM_SLOT_UI;
    *result = 0;
    switch (number) {
    case UITRAP_PING_SLOTS:
        *result = CL_PingSlotsInUse();
        return true;
    case UITRAP_PING_CLEAR:
        CL_PingSlotClear(VM_ArgInt(args, 1));
        return true;
    case UITRAP_PING_RESULT: {
        int size = VM_ArgInt(args, 3);
        char *out = CL_UIOutText(args[2], size);
        // The interface's pointer may yield null, so the result goes to a local value first and is
        // written back only when there is a record.
        int32_t *ping = (int32_t *)VM_ArgRecord(UI, args[4], sizeof(int32_t));
        int value = 0;
        CL_PingResult(VM_ArgInt(args, 1), out, size, &value);
        if (ping)
            *ping = value;
        return true;
    }
    case UITRAP_PING_INFO: {
        int size = VM_ArgInt(args, 3);
        CL_PingInfoText(VM_ArgInt(args, 1), CL_UIOutText(args[2], size), size);
        return true;
    }
    case UITRAP_SERVER_STATUS: {
        int size = VM_ArgInt(args, 3);
        char *out = CL_UIOutText(args[2], size);
        *result = CL_AskServerStatus(VM_ArgText(UI, args[1]), out, size);
        return true;
    }
    default:
        // Numbers not handled here go on to the list calls, whose return value tells the
        // dispatcher whether anyone knew the number.
        return CL_ServerListCall(number, args, result);
    }
}
