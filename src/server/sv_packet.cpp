// Packets that reach the server: the connectionless requests (challenge, connect, status, info,
// remote console, account relay) with their rate limits, and the hand-off of channel packets.
#include "server/sv_services.h"

#include "platform/sys_public.h"

#include "common/com_digest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// -- request budgets -------------------------------------------------------------
// Every connectionless request first passes its sender's budget for its kind, then, for some kinds, one
// budget all senders share. The remote console keeps budgets of its own (SVC_RemoteCommand).

enum requestWord_t : int { REQUEST_CHALLENGE, REQUEST_CONNECT, REQUEST_STATUS_QUERY, REQUEST_INFO_QUERY, REQUEST_WORDS };

struct requestBudget_t {
    const char *handler; // named in the developer prints
    requestKind_t kind;
    rateBucket_t *shared; // or null
    int sharedBurst, sharedPeriod;
};

static const requestBudget_t sv_requestBudgets[REQUEST_WORDS] = {
    {"SV_GetChallenge", REQUEST_HANDSHAKE, nullptr, 0, 0},
    {"SV_DirectConnect", REQUEST_HANDSHAKE, nullptr, 0, 0},
    {"SVC_Status", REQUEST_STATUS, &svSharedBudgets.statusInfo, 10, 100},
    {"SVC_Info", REQUEST_STATUS, &svSharedBudgets.statusInfo, 10, 100},
};

static cvarRef_t sv_perIPRef = {"sv_maxclientsPerIP"};

// True when the request is refused. A refusal costs a lookup: the address text is formatted only for a
// developer print that is really written.
static bool SV_RequestRefused(const netAddress_t *from, requestWord_t word) {
    const requestBudget_t &b = sv_requestBudgets[word];
    bool over = b.kind == REQUEST_HANDSHAKE
                    ? SV_RequestOverBudget(from, b.kind, SV_HandshakeBurst(), HANDSHAKE_PERIOD_MSEC)
                    : SV_RequestOverBudget(from, b.kind, 10, 1000);
    if (over) {
        if (Com_DeveloperOn())
            Com_DevPrint("%s: rate limit from %s exceeded, dropping request\n", b.handler, NET_AddressText(from));
        return true;
    }
    if (b.shared && SV_RateLimitPass(b.shared, b.sharedBurst, b.sharedPeriod)) {
        Com_DevPrint("%s: rate limit exceeded, dropping request\n", b.handler);
        return true;
    }
    return false;
}

// -- small helpers -------------------------------------------------------------

// Cvars read for every request, kept rather than looked up by name each time.
static cvarRef_t sv_runningRef = {"sv_running"}, sv_protocolRef = {"protocol"}, sv_gametypeRef = {"g_gametype"},
                 sv_singlePlayerRef = {"ui_singlePlayerActive"}, sv_authServerRef = {"sv_authServerIP"};

static int SV_ServerProtocol() {
    int p = Cvar_RefInt(&sv_protocolRef);
    return p == 68 ? 71 : p;
}

static bool SV_SinglePlayerOnly() { return Cvar_RefInt(&sv_gametypeRef) == 2 || Cvar_RefInt(&sv_singlePlayerRef); }

// A refusal that may only go out as fast as the shared refusal budget allows.
static void SV_GlobalRefusal(const netAddress_t *from, const char *text) {
    if (SV_RateLimitPass(&svSharedBudgets.connectRefusals, 10, 200))
        return;
    NET_ConnectionlessPrint(SIDE_SERVER, from, "%s", text);
}

static int SV_Challenge(const netAddress_t *from, int window) {
    return (int)(((uint32_t)(window & 1) << 31) | (Com_KeyedAddressDigest(from, (uint32_t)window) & 0x7FFFFFFF));
}

// A challenge stays valid for the rest of its 16384-ms window and the next one; its top bit tells which.
bool SV_ChallengeValid(const netAddress_t *from, int challenge) {
    int w = svs.time >> 14;
    if ((w & 1) != (int)(((uint32_t)challenge >> 31) & 1))
        w--;
    return SV_Challenge(from, w) == challenge;
}

// -- challenge ---------------------------------------------------------------------

static void SV_GetChallenge(const netAddress_t *from) {
    if (SV_SinglePlayerOnly() || SV_RequestRefused(from, REQUEST_CHALLENGE))
        return;
    int challenge = SV_Challenge(from, svs.time >> 14);
    if (Cmd_ArgCount() < 2)
        NET_ConnectionlessPrint(SIDE_SERVER, from, "challengeResponse %i", challenge);
    else
        NET_ConnectionlessPrint(SIDE_SERVER, from, "challengeResponse %i %i %i", challenge, atoi(Cmd_ArgAt(1)),
                                SV_ServerProtocol());
}

// -- connect -----------------------------------------------------------------------

static bool SV_IsBot(const clientSlot_t *cl) { return cl->netchan.remoteAddress.type == ADDR_BOT; }

// The same address and port is the same client, restarted with another vport or not: it takes its slot
// over in any state, so that no old channel, a zombie's included, goes on sending to it.
static clientSlot_t *SV_SlotTakenOver(const netAddress_t *from) {
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE && NET_SameAddress(from, &cl->netchan.remoteAddress))
            return cl;
    }
    return nullptr;
}

// The slots the sender's host holds, however it got them: those still waiting for their first packet count
// too, or one address could hold any number by connecting them all at once. The slot this connect takes
// over is not another.
static int SV_HostSlots(const netAddress_t *from, const clientSlot_t *takenOver) {
    int n = 0;
    for (int i = 0; i < SV_MaxClients(); i++) {
        const clientSlot_t *cl = &svs.clients[i];
        n += cl != takenOver && !SV_IsBot(cl) && cl->state >= CS_CONNECTED &&
             NET_SameHost(from, &cl->netchan.remoteAddress);
    }
    return n;
}

// A slot whose client has not taken a step towards the world for this long goes to someone waiting for one.
constexpr int ENTRY_WAIT_MSEC = 15000;

// On a full server, the slot from `first` up that has waited longest without entering the world, once
// it has waited ENTRY_WAIT_MSEC: freed for the client that asks for one.
static clientSlot_t *SV_ReclaimStalledSlot(int first) {
    clientSlot_t *stalled = nullptr;
    for (int i = first; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (SV_IsBot(cl) || (cl->state != CS_CONNECTED && cl->state != CS_PRIMED) || cl->leaving)
            continue;
        if (Com_TimeDiff(svs.time, cl->entryProgressTime) <= ENTRY_WAIT_MSEC)
            continue;
        if (!stalled || Com_TimeDiff(cl->entryProgressTime, stalled->entryProgressTime) < 0)
            stalled = cl;
    }
    if (!stalled)
        return nullptr;
    Com_Print("%s: slot %i given to a waiting client: %s did not enter the game\n",
              NET_AddressText(&stalled->netchan.remoteAddress), (int)(stalled - svs.clients), stalled->name);
    SV_DisconnectClient(stalled, "did not enter the game in time");
    if (stalled->state != CS_ZOMBIE)
        return nullptr;
    stalled->state = CS_FREE;
    return stalled;
}

static void SV_RefuseWait(const netAddress_t *from, int waitMsec) {
    int left = (waitMsec + 999) / 1000;
    char text[128];
    Com_sprintf(text, sizeof(text), "print\nReconnecting, please wait %i second%s.\n", left, left == 1 ? "" : "s");
    SV_GlobalRefusal(from, text);
}

// The sender's budget has been spent by the dispatcher, before the request was decoded.
static void SV_DirectConnect(const netAddress_t *from) {
    int slots = SV_MaxClients();
    const char *given = Cmd_ArgAt(1);
    const char *challengeText = Info_ValueForKey(given, "challenge");
    if (!challengeText[0]) {
        SV_GlobalRefusal(from, "print\nMissing challenge in userinfo.\n");
        return;
    }
    int challenge = atoi(challengeText);
    if (!NET_IsLoopback(from)) {
        if (!SV_ChallengeValid(from, challenge)) {
            SV_GlobalRefusal(from, "print\nIncorrect challenge, please reconnect.\n");
            return;
        }
        SV_RateProven(from);
    }
    char userinfo[MAX_INFO_STRING];
    V_strncpyz(userinfo, given, sizeof(userinfo));
    const char *protocolText = Info_ValueForKey(userinfo, "protocol");
    if (!protocolText[0]) {
        SV_GlobalRefusal(from, "print\nMissing protocol in userinfo.\n");
        return;
    }
    int p = atoi(protocolText);
    int s = SV_ServerProtocol();
    int legacy, clientKey = 0;
    if (p > 68) {
        if (p != s) {
            Com_DevPrint("    rejected connect from version %i\n", p);
            char text[128];
            Com_sprintf(text, sizeof(text), "print\nServer uses protocol version %i (yours is %i).\n", s, p);
            SV_GlobalRefusal(from, text);
            return;
        }
        clientKey = Info_ValueForKey(userinfo, "client")[0] ? 1 : 0;
        legacy = clientKey ? 0 : (protocolCompat ? 1 : 0);
    } else {
        legacy = 1;
    }
    const char *vportText = Info_ValueForKey(userinfo, "vport");
    if (!vportText[0]) {
        SV_GlobalRefusal(from, "print\nMissing vport in userinfo.\n");
        return;
    }
    // Both sides hold the port as 16 bits on the wire.
    int vport = (int)(uint16_t)atoi(vportText);
    clientSlot_t *takenOver = SV_SlotTakenOver(from);
    if (SV_HostSlots(from, takenOver) >= Cvar_RefInt(&sv_perIPRef)) {
        SV_GlobalRefusal(from, "print\nToo many connections.\n");
        return;
    }

    Info_EraseKey(userinfo, "challenge");
    Info_EraseKey(userinfo, "vport");
    Info_EraseKey(userinfo, "protocol");
    Info_EraseKey(userinfo, "client");
    if (!Info_SetValueForKey(userinfo, sizeof(userinfo), "ip", NET_IsLoopback(from) ? "localhost" : NET_HostText(from))) {
        SV_GlobalRefusal(from, "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n");
        return;
    }
    char tld[3] = "";
    const char *countryName = "Unknown Location";
    if (Cvar_IntValue("sv_clientTLD"))
        SV_ClientCountry(from, tld, &countryName);
    Info_SetValueForKey(userinfo, sizeof(userinfo), "tld", tld);

    if (const char *reason = SV_FilterCheck(userinfo, from); reason && reason[0]) {
        NET_ConnectionlessPrint(SIDE_SERVER, from, "print\n%s\n", reason);
        Com_DevPrint("Engine rejected a connection: %s.\n", reason);
        return;
    }
    SV_RateRefund(from);

    clientSlot_t *previous = nullptr;
    for (int i = 0; i < slots; i++) {
        if (NET_SameAddress(from, &svs.clients[i].netchan.remoteAddress)) {
            previous = &svs.clients[i];
            break;
        }
    }
    if (previous) {
        int since = svs.time - previous->lastConnectTime;
        int limit = Cvar_IntValue("sv_reconnectlimit") * 1000;
        if (since >= 0 && since < limit) {
            Com_DevPrint("%s:reconnect rejected : too soon\n", NET_AddressText(from));
            SV_RefuseWait(from, limit - since);
            return;
        }
    }
    // Leaving and joining again at once would announce the client to everyone each time.
    if (int wait = SV_RejoinWaitMsec(from, takenOver != nullptr)) {
        Com_DevPrint("%s: rejoin rejected: too soon after the last\n", NET_AddressText(from));
        SV_RefuseWait(from, wait);
        return;
    }

    clientSlot_t *chosen = takenOver;
    if (chosen)
        Com_Print("%s:reconnect\n", NET_AddressText(from));
    if (!chosen) {
        int first = sv_privateClients ? sv_privateClients->integer : 0;
        const char *privatePassword = Cvar_StringValue("sv_privatePassword");
        const char *password = Info_ValueForKey(userinfo, "password");
        if (privatePassword[0] && !strcmp(password, privatePassword))
            first = 0;
        if (first < 0)
            first = 0;
        if (previous && previous - svs.clients >= first && previous->state == CS_FREE) {
            Com_Print("%s: reuse slot %i\n", NET_AddressText(from), (int)(previous - svs.clients));
            chosen = previous;
        }
        if (!chosen) {
            int longest = -1;
            for (int i = first; i < slots; i++) {
                clientSlot_t *cl = &svs.clients[i];
                if (cl->state != CS_FREE)
                    continue;
                int age = svs.time - cl->lastDisconnectTime;
                if (!chosen || age > longest) {
                    chosen = cl;
                    longest = age;
                }
            }
        }
        if (!chosen) {
            if (NET_IsLoopback(from)) {
                bool allBots = first < slots;
                for (int i = first; i < slots; i++)
                    allBots &= SV_IsBot(&svs.clients[i]);
                if (!allBots)
                    Com_RaiseError(ERROR_DROP, "server is full on local connect");
                chosen = &svs.clients[slots - 1];
                SV_DisconnectClient(chosen, "only bots on server");
            } else if (!(chosen = SV_ReclaimStalledSlot(first))) {
                NET_ConnectionlessPrint(SIDE_SERVER, from, "print\nServer is full.\n");
                Com_DevPrint("Rejected a connection.\n");
                return;
            }
        }
    }

    // A client replaced while it plays leaves its budgets as one that went would.
    if (chosen->state >= CS_CONNECTED)
        SV_LeaveBudgets(chosen, false);
    if (chosen->state != CS_FREE)
        SV_FreeClientResources(chosen);
    memset(chosen, 0, sizeof(*chosen));
    chosen->challenge = challenge;
    chosen->legacy = legacy;
    Netchan_Begin(SIDE_SERVER, &chosen->netchan, from, vport, challenge, legacy != 0);
    SV_Netchan_FreeQueue(chosen);
    SV_TakeBudgets(chosen);
    V_strncpyz(chosen->userinfo, userinfo, sizeof(chosen->userinfo));
    chosen->clientKey = clientKey;
    V_strncpyz(chosen->country, tld, sizeof(chosen->country));
    chosen->countryName = countryName;
    int clientNum = (int)(chosen - svs.clients);
    SV_UserinfoChanged(chosen, true, false);

    SV_MarkJoinAnnouncements();
    intptr_t denied = VM_Call(gvm, 3, GAMEENTRY_CLIENT_JOIN, clientNum, 1, 0);
    if (denied) {
        const char *text = SV_GameText(denied);
        NET_ConnectionlessPrint(SIDE_SERVER, from, "print\n%s\n", text ? text : "");
        Com_DevPrint("Game rejected a connection: %s.\n", text ? text : "");
        return;
    }
    SV_RejoinTaken(from, takenOver != nullptr);
    SV_AddCountryToJoinAnnouncement(chosen);
    if (clientKey)
        NET_ConnectionlessPrint(SIDE_SERVER, from, "connectResponse %d %d", challenge, s);
    else
        NET_ConnectionlessPrint(SIDE_SERVER, from, "connectResponse %d", challenge);
    Com_DevPrint("Going from CS_FREE to CS_CONNECTED for %s\n", chosen->name);
    chosen->state = CS_CONNECTED;
    chosen->lastPacketTime = chosen->lastConnectTime = chosen->lastDisconnectTime = svs.time;
    chosen->entryProgressTime = svs.time;
    chosen->lastSnapshotTime = svs.time - 9999;
    SV_RateForgive(from);
    chosen->awaitingFirstPacket = 1;
    chosen->gamestateMessageNum = chosen->messageAcknowledge - 1;
    int connected = 0;
    for (int i = 0; i < slots; i++)
        connected += svs.clients[i].state >= CS_CONNECTED ? 1 : 0;
    if (connected == 1 || connected == sv_maxclients->integer)
        svs.nextHeartbeatTime = -9999999;
}

// -- status and info ---------------------------------------------------------------

static void SVC_Status(const netAddress_t *from) {
    if (SV_SinglePlayerOnly() || SV_RequestRefused(from, REQUEST_STATUS_QUERY) || strlen(Cmd_ArgAt(1)) > 128)
        return;
    char info[1184];
    Cvar_InfoTextToBuffer(CVAR_TO_SERVERINFO, info, sizeof(info));
    Info_SetValueForKey(info, sizeof(info), "challenge", Cmd_ArgAt(1));
    char list[1400];
    list[0] = 0;
    int total = (int)strlen(info) + 16;
    int used = 0;
    for (int i = 0; i < SV_MaxClients(); i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        const playerState *ps = SV_GameClientState(i);
        char line[128];
        int n = Com_sprintf(line, sizeof(line), "%i %i \"%s\"\n", ps ? ps->persistant[0] : 0, cl->ping, cl->name);
        if (total + used + n > 1395 || used + n >= (int)sizeof(list))
            break;
        memcpy(list + used, line, n + 1);
        used += n;
    }
    NET_ConnectionlessPrint(SIDE_SERVER, from, "statusResponse\n%s\n%s", info, list);
}

static void SVC_Info(const netAddress_t *from) {
    if (SV_SinglePlayerOnly() || SV_RequestRefused(from, REQUEST_INFO_QUERY) || strlen(Cmd_ArgAt(1)) > 128)
        return;
    int first = sv_privateClients ? sv_privateClients->integer : 0;
    int clients = 0, humans = 0;
    for (int i = first < 0 ? 0 : first; i < SV_MaxClients(); i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        clients++;
        humans += SV_IsBot(cl) ? 0 : 1;
    }
    char info[MAX_INFO_STRING];
    info[0] = 0;
    char num[32];
    Info_SetValueForKey(info, sizeof(info), "challenge", Cmd_ArgAt(1));
    Info_SetValueForKey(info, sizeof(info), "protocol", Cvar_StringValue("protocol"));
    Info_SetValueForKey(info, sizeof(info), "hostname", Cvar_StringValue("sv_hostname"));
    Info_SetValueForKey(info, sizeof(info), "mapname", Cvar_StringValue("mapname"));
    Com_sprintf(num, sizeof(num), "%i", clients);
    Info_SetValueForKey(info, sizeof(info), "clients", num);
    Com_sprintf(num, sizeof(num), "%i", humans);
    Info_SetValueForKey(info, sizeof(info), "g_humanplayers", num);
    Com_sprintf(num, sizeof(num), "%i", sv_maxclients->integer - first);
    Info_SetValueForKey(info, sizeof(info), "sv_maxclients", num);
    Info_SetValueForKey(info, sizeof(info), "gametype", Cvar_StringValue("g_gametype"));
    Info_SetValueForKey(info, sizeof(info), "pure", Cvar_StringValue("sv_pure"));
    Com_sprintf(num, sizeof(num), "%d", Cvar_IntValue("g_needpass"));
    Info_SetValueForKey(info, sizeof(info), "g_needpass", num);
    Info_SetValueForKey(info, sizeof(info), "auth", Cvar_StringValue("auth"));
    if (Cvar_StringValue("fs_game")[0])
        Info_SetValueForKey(info, sizeof(info), "game", Cvar_StringValue("fs_game"));
    NET_ConnectionlessPrint(SIDE_SERVER, from, "infoResponse\n%s", info);
}

// -- remote console --------------------------------------------------------------------

static netAddress_t sv_redirectAddress;

static void SV_RemoteCommandFlush(const char *text) {
    NET_ConnectionlessPrint(SIDE_SERVER, &sv_redirectAddress, "print\n%s", text);
}

// Compares without an early exit so the time taken does not tell how much matched.
static bool SV_PasswordMatches(const char *given, const char *secret) {
    size_t a = strlen(given), b = strlen(secret);
    if (!b)
        return false;
    unsigned diff = (unsigned)(a ^ b);
    for (size_t i = 0; i < b; i++)
        diff |= (unsigned)(uint8_t)secret[i] ^ (unsigned)(uint8_t)(i < a ? given[i] : 0);
    return diff == 0;
}

// The command as it may be logged: values given to secret cvars are left out.
static const char *SV_LoggableCommand(const char *command) {
    static char shown[MAX_STRING_CHARS];
    V_strncpyz(shown, command, sizeof(shown));
    Cmd_Tokenize(command);
    int n = Cmd_ArgCount();
    if (n < 1)
        return shown;
    const char *word = Cmd_ArgAt(0);
    int nameArg = 0;
    if (!V_strcmpi(word, "set") || !V_strcmpi(word, "seta") || !V_strcmpi(word, "sets") ||
        !V_strcmpi(word, "setu"))
        nameArg = 1;
    const cvarEntry_t *v = Cvar_Find(Cmd_ArgAt(nameArg));
    bool secret = (v && (v->flags & CVAR_SECRET)) || strstr(Cmd_ArgAt(nameArg), "assword");
    if (secret && n > nameArg + 1)
        Com_sprintf(shown, sizeof(shown), "%s%s%s <hidden>", nameArg ? word : "", nameArg ? " " : "",
                    Cmd_ArgAt(nameArg));
    return shown;
}

// A client may follow the request's line with "challenge <n>", n the challenge this server gives the sender's
// address and port: proof that the request comes from where it says, which a forged one cannot give.
static bool SV_RconProven(const netAddress_t *from, msg_t *msg) {
    if ((from->type != ADDR_IP4 && from->type != ADDR_IP6) || msg->readPos >= msg->size)
        return false;
    const char *tail = MSG_GetString(msg);
    if (strncmp(tail, "challenge ", 10))
        return false;
    char *end = nullptr;
    long given = strtol(tail + 10, &end, 10);
    if (end == tail + 10 || *end || given < INT32_MIN || given > INT32_MAX)
        return false;
    return SV_ChallengeValid(from, (int)given);
}

static void SV_RconTellWait(const netAddress_t *from, int waitMsec) {
    if (Com_DeveloperOn())
        Com_DevPrint("SVC_RemoteCommand: %s must wait %i ms after wrong passwords\n", NET_AddressText(from), waitMsec);
    NET_ConnectionlessPrint(SIDE_SERVER, from, "print\ntoo many wrong passwords from this address; wait %i s\n",
                            (waitMsec + 999) / 1000);
}

// Wrong passwords lock their sender's budget for a while, right or wrong alike, so that guessing stays
// slow; the lock is told three times, then once a second per budget, fewer replies than the guesses that
// made it. A
// request with its sender's challenge spends a budget that requests forged in that address's name cannot
// reach, so the administrator is never locked out by them. "Bad rconpassword." to senders that did not
// prove their address shares one budget, or the server would answer every forged request.
static cvarRef_t sv_rconPasswordRef = {"rconPassword"};

static void SVC_RemoteCommand(const netAddress_t *from, msg_t *msg) {
    bool proven = SV_RconProven(from, msg);
    const cvarEntry_t *passwordVar = Cvar_Ref(&sv_rconPasswordRef);
    const char *password = passwordVar && passwordVar->string ? passwordVar->string : "";
    bool passwordSet = password[0] || rconPassword2Text[0];
    bool tell = false;
    if (int wait = passwordSet ? SV_RconLockedMsec(from, proven, &tell) : 0) {
        if (tell)
            SV_RconTellWait(from, wait);
        return;
    }
    // Both compared every time: the time taken tells nothing of which, or how much, matched.
    bool first = SV_PasswordMatches(Cmd_ArgAt(1), password);
    bool second = SV_PasswordMatches(Cmd_ArgAt(1), rconPassword2Text);
    bool valid = first || second;
    char line[MAX_STRING_CHARS];
    V_strncpyz(line, Cmd_LineText(), sizeof(line));
    static char redirect[1008];
    sv_redirectAddress = *from;
    if (!valid) {
        // Nothing to guess while no password is set.
        if (passwordSet)
            SV_RconWrongPassword(from, proven);
        bool shared = SV_RateLimitPass(&svSharedBudgets.badRcon, 10, 1000);
        if (shared && !proven) {
            Com_DevPrint("SVC_RemoteCommand: rate limit exceeded, dropping request\n");
            return;
        }
        if (!shared) {
            char args[MAX_STRING_CHARS];
            V_strncpyz(args, Cmd_JoinArgs(2), sizeof(args));
            Com_Print("Bad rcon from %s: %s\n", NET_AddressText(from), SV_LoggableCommand(args));
        }
        Com_RedirectStart(redirect, sizeof(redirect), SV_RemoteCommandFlush);
        if (!passwordSet)
            Com_Print("No rconpassword set on the server.\n");
        else
            Com_Print("Bad rconpassword.\n");
        Com_RedirectStop();
        return;
    }
    if (SV_RconCommandOverBudget(from, proven)) {
        if (Com_DeveloperOn())
            Com_DevPrint("SVC_RemoteCommand: rate limit from %s exceeded, dropping request\n", NET_AddressText(from));
        return;
    }
    const char *p = line;
    while (*p && (unsigned char)*p <= ' ')
        p++;
    if (!V_strncmpi(p, "rcon", 4))
        p += 4;
    while (*p == ' ')
        p++;
    if (*p == '"') {
        p++;
        while (*p && *p != '"')
            p++;
        if (*p == '"')
            p++;
    } else {
        while (*p && *p != ' ')
            p++;
    }
    while (*p == ' ')
        p++;
    char command[MAX_STRING_CHARS];
    V_strncpyz(command, p, sizeof(command));
    Com_Print("Rcon from %s: %s\n", NET_AddressText(from), SV_LoggableCommand(command));
    Com_RedirectStart(redirect, sizeof(redirect), SV_RemoteCommandFlush);
    try {
        Cmd_RunLine(command);
    } catch (...) {
        Com_RedirectStop();
        throw;
    }
    Com_RedirectStop();
}

// -- dispatch ----------------------------------------------------------------------------

// The account server's address, resolved again only when sv_authServerIP changes.
static struct {
    cvarEntry_t *var;
    uint32_t generation;
    int modificationCount;
    bool valid;
    netAddress_t address;
} sv_authServer;
static rateBucket_t sv_authRefusals;

static const netAddress_t *SV_AuthServerAddress() {
    cvarEntry_t *v = Cvar_Ref(&sv_authServerRef);
    if (!v)
        return nullptr;
    if (v != sv_authServer.var || sv_authServer.generation != cvarGeneration ||
        v->modificationCount != sv_authServer.modificationCount) {
        sv_authServer.var = v;
        sv_authServer.generation = cvarGeneration;
        sv_authServer.modificationCount = v->modificationCount;
        sv_authServer.valid = v->string[0] && NET_ParseAddress(v->string, &sv_authServer.address, ADDR_IP4);
    }
    return sv_authServer.valid ? &sv_authServer.address : nullptr;
}

static void SV_AuthPacket(const netAddress_t *from) {
    const netAddress_t *auth = SV_AuthServerAddress();
    if (auth && NET_SameHost(from, auth)) {
        if (gvm)
            VM_Call(gvm, 0, GAMEENTRY_AUTH_PACKET);
    } else if (!SV_RateLimitPass(&sv_authRefusals, 1, 1000)) {
        // Anyone can send these: at most one line a second.
        Com_Print("AUTH not from the Auth Server!\n");
    }
}

static bool SV_ConnectRefused(const netAddress_t *from) {
    Com_DevPrint("SVC_DirectConnect()\n");
    return SV_RequestRefused(from, REQUEST_CONNECT);
}

static void SV_ConnectionlessPacket(const netAddress_t *from, msg_t *msg) {
    MSG_StartReadingOutOfBand(msg);
    MSG_GetLong(msg);
    if (msg->size >= 12 && !memcmp(msg->data + 4, "connect ", 8)) {
        if (msg->size > 2048) {
            if (Com_DeveloperOn())
                Com_DevPrint("%s : connect packet is too long - %i\n", NET_AddressText(from), msg->size);
            return;
        }
        // A stopped server drops it unread. The sender's budget comes before the decode: a
        // refusal must cost a lookup, not a decode.
        if (!Cvar_RefInt(&sv_runningRef))
            return;
        if (Com_DeveloperOn())
            Com_DevPrint("SV packet %s : %s\n", NET_AddressText(from), "connect");
        if (SV_ConnectRefused(from))
            return;
        // Only the line is read, and it holds at most MAX_STRING_CHARS - 1 characters, the
        // first 8 of them "connect ": decoding more would cost time and change nothing.
        Huffman_DecodeLine(msg, 12, MAX_STRING_CHARS - 1 - 8);
        Cmd_Tokenize(MSG_GetLine(msg)); // the word is "connect" whatever the tail holds
        SV_DirectConnect(from);
        return;
    }
    const char *line = MSG_GetLine(msg);
    Cmd_Tokenize(line);
    const char *word = Cmd_ArgAt(0);
    if (Com_DeveloperOn())
        Com_DevPrint("SV packet %s : %s\n", NET_AddressText(from), word);
    if (!V_strcmpi(word, "rcon")) {
        SVC_RemoteCommand(from, msg);
        return;
    }
    if (!Cvar_RefInt(&sv_runningRef))
        return;
    if (!V_strcmpi(word, "getstatus"))
        SVC_Status(from);
    else if (!V_strcmpi(word, "getinfo"))
        SVC_Info(from);
    else if (!V_strcmpi(word, "getchallenge"))
        SV_GetChallenge(from);
    else if (!V_strcmpi(word, "connect")) { // a spelling the packed form does not match
        if (!SV_ConnectRefused(from))
            SV_DirectConnect(from);
    } else if (!V_strcmpi(word, "disconnect"))
        return;
    else if (!V_strcmpi(word, "AUTH:SV"))
        SV_AuthPacket(from);
    else if (Com_DeveloperOn())
        Com_DevPrint("bad connectionless packet from %s:\n%s\n", NET_AddressText(from), Cmd_LineText());
}

void SV_PacketEvent(const netAddress_t *from, msg_t *msg) {
    if (!from || !msg || msg->size <= 5)
        return;
    int32_t first;
    memcpy(&first, msg->data, 4);
    if (first == CONNECTIONLESS_MARK) {
        SV_ConnectionlessPacket(from, msg);
        return;
    }
    if (serverLevel.state == LEVEL_DEAD || !svs.clients)
        return;
    MSG_StartReadingOutOfBand(msg);
    MSG_GetLong(msg);
    int vport = (uint16_t)MSG_GetShort(msg);
    int startRead = msg->readPos, startBits = msg->bitPos;
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE || !NET_SameHost(from, &cl->netchan.remoteAddress) ||
            (uint16_t)cl->netchan.vport != (uint16_t)vport)
            continue;
        msg->readPos = startRead;
        msg->bitPos = startBits;
        MSG_StartReadingOutOfBand(msg);
        if (!SV_Netchan_Process(cl, msg))
            continue;
        if (cl->netchan.remoteAddress.port != from->port) {
            Com_Print("SV_PacketEvent: fixing up a translated port\n");
            cl->netchan.remoteAddress.port = from->port;
        }
        if (cl->state == CS_ZOMBIE)
            return;
        cl->lastPacketTime = svs.time;
        SV_ExecuteClientMessage(cl, msg);
        return;
    }
}
