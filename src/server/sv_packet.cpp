// Packets that reach the server: the connectionless requests (challenge, connect, status, info,
// remote console, account relay) with their rate limits, and the hand-off of channel packets.
#include "server/sv_services.h"

#include "platform/sys_public.h"

#include "common/com_digest.h"

#include <cstdlib>
#include <cstring>

// -- rate limits --------------------------------------------------------------

struct rateAddress_t {
    int type; // 0 free
    uint8_t ip[16];
    int lastTime;
    int count;
    int hash;
    int secondCounter;
    rateAddress_t *prev, *next;
};

constexpr int RATE_RECORDS = 16384;
constexpr int RATE_CHAINS = 1024;
// Records a lookup that finds none tries from the cursor. Under a flood of forged
// sources every record is in use, and sweeping the whole pool per request would
// cost more than the request itself.
constexpr int RATE_RECORD_TRIES = 32;

static rateAddress_t sv_rateRecords[RATE_RECORDS];
static rateAddress_t *sv_rateChains[RATE_CHAINS];
static rateAddress_t sv_rateShared;
static int sv_rateCursor;
static rateBucket_t sv_connectRefusals, sv_badRcon, sv_statusInfo;
// The record SV_RateLimitAddress falls back on when none can be had.
static rateBucket_t sv_rateFallback;

// The chain index is keyed with a secret, so that senders cannot choose
// addresses that all fall into one chain and make every lookup walk it.
static struct {
    uint64_t k0, k1;
    bool seeded;
} sv_rateKey;

static uint64_t SV_Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

static void SV_SipRound(uint64_t v[4]) {
    v[0] += v[1];
    v[1] = SV_Rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = SV_Rotl(v[0], 32);
    v[2] += v[3];
    v[3] = SV_Rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = SV_Rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = SV_Rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = SV_Rotl(v[2], 32);
}

// SipHash-2-4 of up to 16 bytes.
uint64_t SV_SipHash(uint64_t k0, uint64_t k1, const uint8_t *data, int length) {
    uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                     k1 ^ 0x7465646279746573ull};
    uint8_t block[24] = {};
    length = length < 0 ? 0 : length > 16 ? 16 : length;
    memcpy(block, data, (size_t)length);
    int words = length / 8;
    block[words * 8 + 7] = (uint8_t)length;
    for (int i = 0; i <= words; i++) {
        uint64_t m = 0;
        for (int j = 7; j >= 0; j--)
            m = (m << 8) | block[i * 8 + j];
        v[3] ^= m;
        SV_SipRound(v);
        SV_SipRound(v);
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    for (int i = 0; i < 4; i++)
        SV_SipRound(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

static int SV_AddressBytes(int type) { return type == ADDR_IP4 ? 4 : type == ADDR_IP6 ? 16 : 0; }

static int SV_AddressHash(const netAddress_t *a) {
    int n = SV_AddressBytes(a->type);
    if (!n)
        return 0;
    if (!sv_rateKey.seeded) {
        uint64_t key[2];
        if (!Sys_FillRandom(key, sizeof(key)))
            Com_RaiseError(ERROR_FATAL, "SV_AddressHash: the system random source failed");
        sv_rateKey.k0 = key[0];
        sv_rateKey.k1 = key[1];
        sv_rateKey.seeded = true;
    }
    return (int)(SV_SipHash(sv_rateKey.k0, sv_rateKey.k1, a->ip, n) & (RATE_CHAINS - 1));
}

static void SV_RateUnlink(rateAddress_t *r) {
    if (r->prev)
        r->prev->next = r->next;
    else if (sv_rateChains[r->hash] == r)
        sv_rateChains[r->hash] = r->next;
    if (r->next)
        r->next->prev = r->prev;
    r->prev = r->next = nullptr;
}

static void SV_RateLinkHead(rateAddress_t *r) {
    r->prev = nullptr;
    r->next = sv_rateChains[r->hash];
    if (r->next)
        r->next->prev = r;
    sv_rateChains[r->hash] = r;
}

rateAddress_t *SV_RateBucketFor(const netAddress_t *from, int period) {
    int hash = SV_AddressHash(from);
    int bytes = SV_AddressBytes(from->type);
    int position = 0;
    for (rateAddress_t *r = sv_rateChains[hash]; r; r = r->next, position++) {
        if (r->type != ADDR_IP4 && r->type != ADDR_IP6)
            return &sv_rateShared;
        if (r->type != from->type || memcmp(r->ip, from->ip, SV_AddressBytes(r->type)))
            continue;
        if (position > 8 && r->prev) {
            SV_RateUnlink(r);
            SV_RateLinkHead(r);
        }
        return r;
    }
    int now = Sys_ClockMsec();
    for (int tries = 0; tries < RATE_RECORD_TRIES; tries++) {
        rateAddress_t *r = &sv_rateRecords[sv_rateCursor];
        sv_rateCursor = (sv_rateCursor + 1) & (RATE_RECORDS - 1);
        bool usable = !r->type || (uint32_t)r->count * (uint32_t)period < (uint32_t)(now - r->lastTime);
        if (!usable)
            continue;
        if (r->type)
            SV_RateUnlink(r);
        r->type = from->type;
        memset(r->ip, 0, sizeof(r->ip));
        memcpy(r->ip, from->ip, bytes);
        r->lastTime = now;
        r->count = 0;
        r->hash = hash;
        r->secondCounter = 0;
        SV_RateLinkHead(r);
        return r;
    }
    return nullptr;
}

static bool SV_LeakyBucket(int *lastTime, int *count, int burst, int period) {
    int now = Sys_ClockMsec();
    int elapsed = now - *lastTime;
    int drained = period > 0 ? elapsed / period : 0;
    if (elapsed < 0 || drained > *count) {
        *count = 0;
        *lastTime = now;
    } else {
        *count -= drained;
        *lastTime = now - (period > 0 ? elapsed % period : 0);
    }
    if (*count < burst) {
        (*count)++;
        return false;
    }
    return true;
}

bool SV_RateLimitPass(rateBucket_t *bucket, int burst, int period) {
    return SV_LeakyBucket(&bucket->lastTime, &bucket->count, burst, period);
}

// A sender without a record (the pool is held by others, forged sources perhaps) is not
// refused outright, or a flood from random addresses would shut everyone out: it spends
// the fallback bucket, which has the same burst and period as a record.
static bool SV_AddressOverBudget(const netAddress_t *from, rateBucket_t *fallback, int burst, int period) {
    rateAddress_t *r = SV_RateBucketFor(from, period);
    if (!r)
        return SV_RateLimitPass(fallback, burst, period);
    return SV_LeakyBucket(&r->lastTime, &r->count, burst, period);
}

bool SV_RateLimitAddress(const netAddress_t *from, int burst, int period) {
    return SV_AddressOverBudget(from, &sv_rateFallback, burst, period);
}

// A wrong remote-console password costs its sender this many tokens more than a request: past
// the burst, one guess every few seconds from each address.
constexpr int RCON_WRONG_PASSWORD_EXTRA = 2;

static void SV_RateSurcharge(const netAddress_t *from, int period, int extra, int most) {
    rateAddress_t *r = SV_RateBucketFor(from, period);
    if (r && r != &sv_rateShared)
        r->count = r->count + extra < most ? r->count + extra : most;
}

void SV_RateRefund(const netAddress_t *from, int period) {
    rateAddress_t *r = SV_RateBucketFor(from, period);
    if (r && r->count > 0)
        r->count--;
}

void SV_RatePenalise(const netAddress_t *from) {
    rateAddress_t *r = SV_RateBucketFor(from, 1000);
    if (!r)
        return;
    if (r->secondCounter < 10000)
        r->secondCounter++;
    r->count = 10 * r->secondCounter;
    r->lastTime = Sys_ClockMsec();
}

static void SV_RateForgive(const netAddress_t *from) {
    rateAddress_t *r = SV_RateBucketFor(from, 1000);
    if (r && r->secondCounter > 0)
        r->secondCounter--;
}

// -- request budgets -------------------------------------------------------------
// Every connectionless request first passes its sender's budget (10 a second), then,
// for some kinds, one budget all senders share.

enum requestKind_t : int { REQUEST_CHALLENGE, REQUEST_CONNECT, REQUEST_STATUS, REQUEST_INFO, REQUEST_RCON, REQUEST_KINDS };

struct requestBudget_t {
    const char *handler;  // named in the developer prints
    rateBucket_t *shared; // or null
    int sharedBurst, sharedPeriod;
};

// Remote-console requests spend only their sender's budget here; wrong passwords then spend
// the shared one (SVC_RemoteCommand), so that no number of guessers can lock out a right one.
static const requestBudget_t sv_requestBudgets[REQUEST_KINDS] = {
    {"SV_GetChallenge", nullptr, 0, 0},      {"SV_DirectConnect", nullptr, 0, 0},
    {"SVC_Status", &sv_statusInfo, 10, 100}, {"SVC_Info", &sv_statusInfo, 10, 100},
    {"SVC_RemoteCommand", nullptr, 0, 0},
};
static rateBucket_t sv_requestFallback[REQUEST_KINDS];

// True when the request is refused. A refusal costs a lookup: the address text is
// formatted only for a developer print that is really written.
static bool SV_RequestRefused(const netAddress_t *from, requestKind_t kind) {
    const requestBudget_t &b = sv_requestBudgets[kind];
    if (SV_AddressOverBudget(from, &sv_requestFallback[kind], 10, 1000)) {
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

void SV_ResetRateLimits() {
    memset(sv_rateRecords, 0, sizeof(sv_rateRecords));
    memset(sv_rateChains, 0, sizeof(sv_rateChains));
    memset(&sv_rateShared, 0, sizeof(sv_rateShared));
    sv_rateCursor = 0;
    sv_connectRefusals = sv_badRcon = sv_statusInfo = sv_rateFallback = rateBucket_t{};
    for (rateBucket_t &b : sv_requestFallback)
        b = rateBucket_t{};
}

// -- small helpers -------------------------------------------------------------

// Cvars read for every request, kept rather than looked up by name each time.
static cvarRef_t sv_runningRef = {"sv_running"}, sv_protocolRef = {"protocol"}, sv_gametypeRef = {"g_gametype"},
                 sv_singlePlayerRef = {"ui_singlePlayerActive"}, sv_perIPRef = {"sv_maxclientsPerIP"},
                 sv_authServerRef = {"sv_authServerIP"};

static int SV_ServerProtocol() {
    int p = Cvar_RefInt(&sv_protocolRef);
    return p == 68 ? 71 : p;
}

static bool SV_SinglePlayerOnly() { return Cvar_RefInt(&sv_gametypeRef) == 2 || Cvar_RefInt(&sv_singlePlayerRef); }

// A refusal that may only go out as fast as the shared refusal budget allows.
static void SV_GlobalRefusal(const netAddress_t *from, const char *text) {
    if (SV_RateLimitPass(&sv_connectRefusals, 10, 200))
        return;
    NET_ConnectionlessPrint(SIDE_SERVER, from, "%s", text);
}

static int SV_Challenge(const netAddress_t *from, int window) {
    return (int)(((uint32_t)(window & 1) << 31) | (Com_KeyedAddressDigest(from, (uint32_t)window) & 0x7FFFFFFF));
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

// The sender's budget has been spent by the dispatcher, before the request was decoded.
static void SV_DirectConnect(const netAddress_t *from) {
    int slots = SV_MaxClients();
    int sameHost = 0;
    for (int i = 0; i < slots; i++) {
        const clientSlot_t *cl = &svs.clients[i];
        if (!SV_IsBot(cl) && cl->state >= CS_CONNECTED && !cl->awaitingFirstPacket &&
            NET_SameHost(from, &cl->netchan.remoteAddress))
            sameHost++;
    }
    if (sameHost >= Cvar_RefInt(&sv_perIPRef)) {
        SV_GlobalRefusal(from, "print\nToo many connections.\n");
        return;
    }
    const char *given = Cmd_ArgAt(1);
    const char *challengeText = Info_ValueForKey(given, "challenge");
    if (!challengeText[0]) {
        SV_GlobalRefusal(from, "print\nMissing challenge in userinfo.\n");
        return;
    }
    int challenge = atoi(challengeText);
    if (!NET_IsLoopback(from)) {
        int w = svs.time >> 14;
        if ((w & 1) != (int)(((uint32_t)challenge >> 31) & 1))
            w--;
        if (SV_Challenge(from, w) != challenge) {
            SV_GlobalRefusal(from, "print\nIncorrect challenge, please reconnect.\n");
            return;
        }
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
    SV_RateRefund(from, 1000);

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
            int left = (limit - since + 999) / 1000;
            char text[128];
            Com_sprintf(text, sizeof(text), "print\nReconnecting, please wait %i second%s.\n", left,
                        left == 1 ? "" : "s");
            SV_GlobalRefusal(from, text);
            return;
        }
    }

    // The same address and port is the same client, restarted with another vport or not: it takes its
    // slot over in any state, so that no old channel, a zombie's included, goes on sending to it.
    clientSlot_t *chosen = nullptr;
    for (int i = 0; i < slots; i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE && NET_SameAddress(from, &cl->netchan.remoteAddress)) {
            Com_Print("%s:reconnect\n", NET_AddressText(from));
            chosen = cl;
            break;
        }
    }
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
            } else {
                NET_ConnectionlessPrint(SIDE_SERVER, from, "print\nServer is full.\n");
                Com_DevPrint("Rejected a connection.\n");
                return;
            }
        }
    }

    if (chosen->state != CS_FREE)
        SV_FreeClientResources(chosen);
    memset(chosen, 0, sizeof(*chosen));
    chosen->challenge = challenge;
    chosen->legacy = legacy;
    Netchan_Begin(SIDE_SERVER, &chosen->netchan, from, vport, challenge, legacy != 0);
    SV_Netchan_FreeQueue(chosen);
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
    SV_AddCountryToJoinAnnouncement(chosen);
    if (clientKey)
        NET_ConnectionlessPrint(SIDE_SERVER, from, "connectResponse %d %d", challenge, s);
    else
        NET_ConnectionlessPrint(SIDE_SERVER, from, "connectResponse %d", challenge);
    Com_DevPrint("Going from CS_FREE to CS_CONNECTED for %s\n", chosen->name);
    chosen->state = CS_CONNECTED;
    chosen->lastPacketTime = chosen->lastConnectTime = chosen->lastDisconnectTime = svs.time;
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
    if (SV_SinglePlayerOnly() || SV_RequestRefused(from, REQUEST_STATUS) || strlen(Cmd_ArgAt(1)) > 128)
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
    if (SV_SinglePlayerOnly() || SV_RequestRefused(from, REQUEST_INFO) || strlen(Cmd_ArgAt(1)) > 128)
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

static void SVC_RemoteCommand(const netAddress_t *from, msg_t *) {
    if (SV_RequestRefused(from, REQUEST_RCON))
        return;
    const char *password = Cvar_StringValue("rconPassword");
    // Both compared every time: the time taken tells nothing of which, or how much, matched.
    bool first = SV_PasswordMatches(Cmd_ArgAt(1), password);
    bool second = SV_PasswordMatches(Cmd_ArgAt(1), rconPassword2Text);
    bool valid = first || second;
    char line[MAX_STRING_CHARS];
    V_strncpyz(line, Cmd_LineText(), sizeof(line));
    static char redirect[1008];
    sv_redirectAddress = *from;
    if (!valid) {
        SV_RateSurcharge(from, 1000, RCON_WRONG_PASSWORD_EXTRA, 100);
        if (SV_RateLimitPass(&sv_badRcon, 10, 1000)) {
            Com_DevPrint("SVC_RemoteCommand: rate limit exceeded, dropping request\n");
            return;
        }
        char args[MAX_STRING_CHARS];
        V_strncpyz(args, Cmd_JoinArgs(2), sizeof(args));
        Com_Print("Bad rcon from %s: %s\n", NET_AddressText(from), SV_LoggableCommand(args));
        Com_RedirectStart(redirect, sizeof(redirect), SV_RemoteCommandFlush);
        if (!password[0] && !rconPassword2Text[0])
            Com_Print("No rconpassword set on the server.\n");
        else
            Com_Print("Bad rconpassword.\n");
        Com_RedirectStop();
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
