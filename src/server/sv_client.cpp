// Client slots: drops, user info and its rate clamps, and the small client commands.
#include "server/sv_services.h"

#include "filesystem/fs_public.h"

#include <cstdlib>
#include <cstring>

// Takes client slots out of play, keeps their settings within the server's limits and adds a
// country to join announcements. A drop releases the slot's resources, tells the players and the
// game module, blanks the user info and leaves the slot free for a bot or a zombie for anyone
// else. Changed user info goes through SV_UserinfoChanged, which can itself end in a drop, so
// callers must look at the slot's state again afterwards. For the country text,
// SV_MarkJoinAnnouncements has to run before the game announces the join and
// SV_AddCountryToJoinAnnouncement after it.
void SV_FreeClientResources(clientSlot_t *cl) {
    SV_ReleaseDownload(cl);
    SV_Netchan_FreeQueue(cl);
}

static bool SV_AnyoneConnected() {
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            return true;
    return false;
}

static int SV_ClientNumber(const clientSlot_t *cl) { return (int)(cl - svs.clients); }

// Compacts the text in place: the write pointer never passes the read pointer. The two differ at
// the end exactly when something was removed, so "A\nB" gives AB and true. The unsigned cast keeps
// bytes from 128 up, which a signed char would make negative and so less than a space.
bool SV_DropControlChars(char *text) {
    char *out = text;
    const char *in = text;
    for (; *in; in++)
        if ((unsigned char)*in >= ' ' && *in != 127)
            *out++ = *in;
    *out = 0;
    return out != in;
}

// The fallback label lives in a static buffer that the next such call overwrites, so use or copy
// it before asking for another.
const char *SV_ClientLabel(const clientSlot_t *cl) {
    if (cl->name[0])
        return cl->name;
    // A dropped slot has no name left, and a connecting one may never have had one.
    static char label[96];
    Com_sprintf(label, sizeof(label), "client %d (%s)", SV_ClientNumber(cl), NET_AddressText(&cl->netchan.remoteAddress));
    return label;
}

static void SV_CallGameLeave(clientSlot_t *cl) {
    if (gvm)
        VM_Call(gvm, 1, GAMEENTRY_CLIENT_LEAVE, SV_ClientNumber(cl));
}

// -- drops ---------------------------------------------------------------------------
// A drop tells everyone about the leaver, and the game module may drop others while it hears of it. A
// command ring that overflows meanwhile only marks its slot; the marked slots are dropped one after another
// once the outermost drop has ended. So no drop runs inside another's broadcast, none runs twice, and any
// number of departures costs one broadcast each.

static int sv_dropsUnderWay;

namespace {
// Marks the slot as leaving and counts the drop for as long as the scope lives. The destructor
// also clears the slot's overflow mark, since a client that has just been dropped needs no second
// drop. Copying is deleted because a copy would lower the counter twice.
struct dropScope_t {
    clientSlot_t *cl;
    explicit dropScope_t(clientSlot_t *slot) : cl(slot) {
        cl->leaving = 1;
        sv_dropsUnderWay++;
    }
    ~dropScope_t() {
        cl->leaving = 0;
        cl->commandOverflow = 0;
        sv_dropsUnderWay--;
    }
    dropScope_t(const dropScope_t &) = delete;
    dropScope_t &operator=(const dropScope_t &) = delete;
};

// A slot keeps its old state until near the end of its drop, so the leaving flag is what stops a
// nested call for the same client; the zombie test stops later ones.
bool SV_MayDrop(const clientSlot_t *cl) { return cl->state != CS_ZOMBIE && !cl->leaving; }
} // namespace

// Repeats whole passes until one makes no drop, because a drop's broadcast can overflow a slot the
// loop has already passed: if dropping slot 5 marks slot 2, the next pass takes slot 2. It ends
// because a dropped slot no longer qualifies. Marks on free, zombie or leaving slots are just
// cleared.
void SV_DropOverflowedClients() {
    if (sv_dropsUnderWay || !svs.clients)
        return;
    // The pass counts as a drop under way, so the drops it makes leave the next marks to it.
    sv_dropsUnderWay++;
    struct pass_t {
        ~pass_t() { sv_dropsUnderWay--; }
    } pass;
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (int i = 0; i < SV_MaxClients(); i++) {
            clientSlot_t *cl = &svs.clients[i];
            if (!cl->commandOverflow)
                continue;
            if (cl->state > CS_ZOMBIE && !cl->leaving) {
                SV_DisconnectClient(cl, "Server command overflow");
                dropped = true;
            }
            cl->commandOverflow = 0;
        }
    }
}

// A client that got as far as its first packet leaves its budgets with its address.
static void SV_NoteDeparture(const clientSlot_t *cl) {
    if (cl->netchan.remoteAddress.type != ADDR_BOT && cl->state >= CS_CONNECTED && !cl->awaitingFirstPacket)
        SV_LeaveBudgets(cl, true);
}

// The order matters. The name is copied before the user info is blanked, and the departure is
// noted while the state and first-packet flag still describe the client. The disconnect command is
// queued before the state changes. A null reason makes the drop silent: no print, no disconnect
// command and no early heartbeat, though the game module still hears of it.
static void SV_DropNow(clientSlot_t *cl, const char *reason) {
    char name[32];
    V_strncpyz(name, cl->name, sizeof(name));
    bool bot = cl->netchan.remoteAddress.type == ADDR_BOT;
    SV_NoteDeparture(cl);
    SV_FreeClientResources(cl);
    if (reason) {
        char text[MAX_STRING_CHARS];
        V_strncpyz(text, reason, sizeof(text)); // the reason may point into module memory or the slot
        SV_PostServerCommand(nullptr, "print \"%s^7 %s\n\"", name, text);
        SV_CallGameLeave(cl);
        SV_PostServerCommand(cl, "disconnect \"%s\"", text);
    } else {
        SV_CallGameLeave(cl);
    }
    // A bot has no remote end that could still send packets, so its slot is free at once; other
    // clients pass through the zombie state.
    if (bot) {
        SV_BotFreeClient(SV_ClientNumber(cl));
        SV_SetUserinfo(SV_ClientNumber(cl), "");
        cl->awaitingFirstPacket = 0;
        cl->lastDisconnectTime = svs.time;
        cl->state = CS_FREE;
    } else {
        SV_SetUserinfo(SV_ClientNumber(cl), "");
        cl->awaitingFirstPacket = 0;
        Com_DevPrint("Going to CS_ZOMBIE for %s\n", name);
        cl->lastDisconnectTime = svs.time;
        cl->state = CS_ZOMBIE;
    }
    if (reason && !SV_AnyoneConnected())
        svs.nextHeartbeatTime = -9999999;
}

// The inner block ends the drop's scope before the overflow pass, which would otherwise see a drop
// under way and return. Inside another drop the counter is still above zero, so the marks wait for
// the outermost one.
void SV_DisconnectClient(clientSlot_t *cl, const char *reason) {
    if (!SV_MayDrop(cl))
        return;
    {
        dropScope_t scope(cl);
        SV_DropNow(cl, reason);
    }
    SV_DropOverflowedClients();
}

// Like SV_DropNow, but the other players and the leaver get different texts. An empty or null
// public text skips the broadcast, while the leaver gets a disconnect command either way.
static void SV_DropWithNoticeNow(clientSlot_t *cl, const char *publicText, const char *clientText) {
    char name[32], pub[MAX_STRING_CHARS], priv[MAX_STRING_CHARS];
    V_strncpyz(name, cl->name, sizeof(name));
    V_strncpyz(pub, publicText ? publicText : "", sizeof(pub));
    V_strncpyz(priv, clientText ? clientText : "", sizeof(priv));
    bool bot = cl->netchan.remoteAddress.type == ADDR_BOT;
    SV_NoteDeparture(cl);
    SV_FreeClientResources(cl);
    if (pub[0])
        SV_PostServerCommand(nullptr, "print \"%s^7 %s\n\"", name, pub);
    SV_CallGameLeave(cl);
    SV_PostServerCommand(cl, "disconnect \"%s\"", priv);
    SV_SetUserinfo(SV_ClientNumber(cl), "");
    if (bot) {
        SV_BotFreeClient(SV_ClientNumber(cl));
        cl->state = CS_FREE;
    } else {
        Com_DevPrint("Going to CS_ZOMBIE for %s\n", name);
        cl->state = CS_ZOMBIE;
    }
    if (!SV_AnyoneConnected())
        svs.nextHeartbeatTime = -9999999;
}

void SV_DisconnectWithNotice(clientSlot_t *cl, const char *publicText, const char *clientText) {
    if (!SV_MayDrop(cl))
        return;
    {
        dropScope_t scope(cl);
        SV_DropWithNoticeNow(cl, publicText, clientText);
    }
    SV_DropOverflowedClients();
}

// Bots and updateName set to false return early, before any line that can drop the client.
void SV_UserinfoChanged(clientSlot_t *cl, bool updateName, bool runFilter) {
    int fps = sv_fps ? sv_fps->integer : 20;
    if (fps < 1)
        fps = 20;
    if (cl->netchan.remoteAddress.type == ADDR_BOT) {
        cl->lastSnapshotTime = svs.time - 9999;
        cl->rate = 0;
        cl->snapshotMsec = 1000 / fps;
        return;
    }
    bool loopback = cl->netchan.remoteAddress.type == ADDR_LOOPBACK;
    if (loopback || (cl->netchan.isLANAddress && Cvar_IntValue("dedicated") != 2 && sv_lanForceRate &&
                     sv_lanForceRate->integer)) {
        cl->rate = 0;
    } else {
        // A missing rate counts as 10000. A limit of 0 is off, and the minimum is applied last, so
        // it wins if the two limits conflict: with a maximum of 5000 and a minimum of 8000 the
        // result is 8000.
        const char *value = Info_ValueForKey(cl->userinfo, "rate");
        cl->rate = value[0] ? atoi(value) : 10000;
        if (sv_maxRate && sv_maxRate->integer && sv_maxRate->integer < cl->rate)
            cl->rate = sv_maxRate->integer;
        if (sv_minRate && sv_minRate->integer && sv_minRate->integer > cl->rate)
            cl->rate = sv_minRate->integer;
    }
    const char *snaps = Info_ValueForKey(cl->userinfo, "snaps");
    int wanted = snaps[0] && !loopback ? atoi(snaps) : fps;
    if (wanted > fps)
        wanted = fps;
    // With sv_fps at 20, snaps of 40 is cut to 20 and gives 50 ms, while 0 or less gives one
    // snapshot a second. Moving lastSnapshotTime back only on a change makes the new interval
    // count at once, without an extra snapshot for unrelated edits.
    int interval = wanted > 0 ? 1000 / wanted : 1000;
    if (interval != cl->snapshotMsec) {
        cl->snapshotMsec = interval;
        cl->lastSnapshotTime = svs.time - 9999;
    }
    if (!updateName)
        return;

    char name[MAX_STRING_CHARS];
    V_strncpyz(name, Info_ValueForKey(cl->userinfo, "name"), sizeof(name));
    // A carriage return or line feed in a name would reach the log, the console and every player's print:
    // the game reads the name without them too.
    bool changed = SV_DropControlChars(name);
    if (gvm && gvm->forceDataMask && strlen(name) >= 32) {
        name[31] = 0;
        changed = true;
    }
    if (changed)
        Info_SetValueForKey(cl->userinfo, sizeof(cl->userinfo), "name", name);
    V_strncpyz(cl->name, name, sizeof(cl->name));

    const char *handicap = Info_ValueForKey(cl->userinfo, "handicap");
    if (handicap[0]) {
        // Text that isn't a number reads as 0 and becomes 100. The length test catches text such
        // as 50abc, which atoi would accept as 50.
        int h = atoi(handicap);
        if (h < 1 || h > 100 || strlen(handicap) > 4)
            Info_SetValueForKey(cl->userinfo, sizeof(cl->userinfo), "handicap", "100");
    }
    // The server's own view of the address replaces whatever the client sent under this key. If
    // the string has no room for it, the client is dropped.
    const char *ip = loopback ? "localhost" : NET_HostText(&cl->netchan.remoteAddress);
    char ipText[64];
    V_strncpyz(ipText, ip, sizeof(ipText));
    if (!Info_SetValueForKey(cl->userinfo, sizeof(cl->userinfo), "ip", ipText))
        SV_DisconnectClient(cl, "userinfo string length exceeded");
    Info_SetValueForKey(cl->userinfo, sizeof(cl->userinfo), "tld", cl->country);
    if (runFilter) {
        const char *reason = SV_FilterCheck(cl->userinfo, &cl->netchan.remoteAddress);
        if (reason && reason[0])
            SV_DisconnectClient(cl, reason);
    }
}

// A limit of 0 means none and stays; 1 to 999 is raised to 1000. Connected clients then get their
// rates worked out again, with name and filter steps left out.
void SV_ClampRates() {
    if (sv_maxRate && sv_maxRate->integer && sv_maxRate->integer < 1000) {
        Cvar_Store("sv_maxRate", "1000", true);
        Com_Print("sv_maxRate adjusted to 1000\n");
    }
    if (sv_minRate && sv_minRate->integer && sv_minRate->integer < 1000) {
        Cvar_Store("sv_minRate", "1000", true);
        Com_Print("sv_minRate adjusted to 1000\n");
    }
    Cvar_ClearGroup(2, false);
    if (serverLevel.state != LEVEL_DEAD && svs.clients)
        for (int i = 0; i < SV_MaxClients(); i++)
            if (svs.clients[i].state >= CS_CONNECTED)
                SV_UserinfoChanged(&svs.clients[i], false, false);
}

// The text is copied first, so it may point into the slot's own userinfo. The memcpy moves a full
// MAX_INFO_STRING, so the slot's array must be at least that large.
void SV_SetUserinfo(int index, const char *text) {
    if (index < 0 || index >= SV_MaxClients())
        Com_RaiseError(ERROR_DROP, "SV_SetUserinfo: bad index %i", index);
    clientSlot_t *cl = &svs.clients[index];
    char copy[MAX_INFO_STRING];
    V_strncpyz(copy, text ? text : "", sizeof(copy));
    memcpy(cl->userinfo, copy, sizeof(copy));
    V_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
    SV_DropControlChars(cl->name);
}

void SV_GetUserinfo(int index, char *buffer, int size) {
    if (size < 1)
        Com_RaiseError(ERROR_DROP, "SV_GetUserinfo: bufferSize == %i", size);
    if (index < 0 || index >= SV_MaxClients())
        Com_RaiseError(ERROR_DROP, "SV_GetUserinfo: bad index %i", index);
    V_strncpyz(buffer, svs.clients[index].userinfo, size);
}

void SV_Userinfo_f(clientSlot_t *cl) {
    // A slot dropped earlier in this message has nothing left to tell the game.
    if (cl->state < CS_CONNECTED)
        return;
    if (Cmd_ArgCount() != 2 || !Cmd_ArgAt(1)[0])
        return;
    V_strncpyz(cl->userinfo, Cmd_ArgAt(1), sizeof(cl->userinfo));
    SV_UserinfoChanged(cl, true, true);
    // SV_UserinfoChanged may have dropped the client, and the module must not get new info for a
    // slot it was already told has left.
    if (cl->state < CS_CONNECTED || !gvm)
        return;
    VM_Call(gvm, 1, GAMEENTRY_CLIENT_INFO, SV_ClientNumber(cl));
}

void SV_Disconnect_f(clientSlot_t *cl) { SV_DisconnectClient(cl, "disconnected"); }

void SV_VerifyReload_f(clientSlot_t *cl) {
    cl->pureAuthentic = 0;
    cl->gotCP = 0;
}

// -- the country in join announcements -------------------------------------------------

void SV_MarkJoinAnnouncements() {
    if (!sv_clientTLD || !sv_clientTLD->integer)
        return;
    // Remembers where each client's queues end now, so that only texts added later are searched
    // for the announcement.
    for (int i = 0; i < SV_MaxClients(); i++) {
        svs.clients[i].joinMark = svs.clients[i].reliableSequence;
        svs.clients[i].heldJoinMark = svs.clients[i].heldTail;
    }
}

// The game announces a join with a print that ends in connected\n and the closing quote.
static void SV_RewriteJoinLine(char *text, const char *replacement) {
    static constexpr char ending[] = "connected\n\"";
    constexpr int endingLength = (int)sizeof(ending) - 1;
    constexpr int searchBytes = 512; // where the ending may begin
    // The ending is 11 characters. For print "Bob connected\n" the text is 22 long, so it begins
    // at 11 and only the part from there on is replaced. The write is bounded by MAX_STRING_CHARS,
    // so the buffer passed in must be that large.
    int at = (int)strlen(text) - endingLength;
    if (at < 0 || at >= searchBytes || strcmp(text + at, ending))
        return;
    V_strncpyz(text + at, replacement, MAX_STRING_CHARS - at);
}

void SV_AddCountryToJoinAnnouncement(const clientSlot_t *joined) {
    if (!sv_clientTLD || !sv_clientTLD->integer)
        return;
    const char *countryName = joined->countryName ? joined->countryName : SV_CountryName(joined->country);
    char replacement[MAX_STRING_CHARS];
    if (joined->country[0])
        Com_sprintf(replacement, sizeof(replacement), "^7connected (^1%s^7, %s)\n\"", joined->country, countryName);
    else
        Com_sprintf(replacement, sizeof(replacement), "^7connected (%s)\n\"", countryName);
    for (int i = 0; i < SV_MaxClients(); i++) {
        clientSlot_t *cl = &svs.clients[i];
        int first = cl->joinMark + 1;
        // Older entries have been overwritten in the ring. With 64 entries, a mark of 10 and a
        // sequence of 100, the start moves from 11 to 37, and 37 to 100 covers each entry once.
        if (cl->reliableSequence - first >= MAX_RELIABLE_COMMANDS)
            first = cl->reliableSequence - MAX_RELIABLE_COMMANDS + 1;
        for (int seq = first; seq <= cl->reliableSequence; seq++)
            SV_RewriteJoinLine(cl->reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)], replacement);
        // An announcement to a busy client may wait among its held texts.
        for (int n = cl->heldJoinMark > cl->heldHead ? cl->heldJoinMark : cl->heldHead; n < cl->heldTail; n++)
            SV_RewriteJoinLine(cl->heldCommands[n % SV_HELD_COMMANDS], replacement);
    }
}
