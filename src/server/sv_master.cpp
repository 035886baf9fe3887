// Heartbeats that announce a public server to the master servers named by sv_master1..5.
#include "server/sv_services.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// One entry per sv_master cvar. A name may have an address of each family, so both are kept, and
// ADDR_BAD marks a family with none.
struct masterServer_t {
    // The server time from which the addresses are due for another lookup, not the time of the
    // last one.
    int resolveTime;
    netAddress_t address4, address6;
};
masterServer_t sv_masters[MAX_MASTER_SERVERS];

void SV_ResolveMaster(const char *name, netAddress_t *address, int family, const char *label) {
    Com_Print("Resolving %s (%s)\n", name, label);
    const int result = NET_ParseAddress(name, address, family);
    // A loopback result is treated like a failed lookup, and both leave ADDR_BAD, which the sender
    // tests for.
    if (result && address->type != ADDR_LOOPBACK) {
        // Only result 2 takes the default port; any other success keeps the port the parser
        // stored.
        if (result == 2)
            address->port = htons(DEFAULT_MASTER_PORT);
        Com_Print("%s resolved to %s\n", name, NET_AddressText(address));
    } else {
        memset(address, 0, sizeof(*address));
        address->type = ADDR_BAD;
        Com_Print("%s has no %s address.\n", name, label);
    }
}

// The family of a numeric address ("1.2.3.4[:port]", "[::1][:port]", "::1"); ADDR_BAD for a name,
// which may have addresses of both.
int SV_NumericFamily(const char *text) {
    if (text[0] == '[')
        return ADDR_IP6;
    const char *colon = strchr(text, ':');
    // A host with a port has one colon, so a second one means a bare IPv6 address.
    if (colon && strchr(colon + 1, ':'))
        return ADDR_IP6;
    char host[64];
    size_t length = colon ? (size_t)(colon - text) : strlen(text);
    if (length >= sizeof(host))
        return ADDR_BAD;
    memcpy(host, text, length);
    host[length] = 0;
    in_addr ip4;
    return inet_pton(AF_INET, host, &ip4) == 1 ? ADDR_IP4 : ADDR_BAD;
}

} // namespace

void SV_SendHeartbeats() {
    if (Cvar_RefInt(&svCoreCvars.dedicated) != 2)
        return;
    const int enabled = Cvar_RefInt(&svCoreCvars.netEnabled);
    if (!(enabled & 3))
        return;
    if (Com_TimeDiff(svs.time, svs.nextHeartbeatTime) < 0)
        return;
    // Moved on before anything is sent, so a master that fails to resolve also waits for the next
    // period.
    svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;
    if (gvm)
        VM_Call(gvm, 0, GAMEENTRY_HEARTBEAT_SENT);
    for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
        char cvarName[16];
        Com_sprintf(cvarName, sizeof(cvarName), "sv_master%i", i + 1);
        cvarEntry_t *v = Cvar_Find(cvarName);
        if (!v || !v->string[0])
            continue;
        masterServer_t *m = &sv_masters[i];
        if (v->modified || Com_TimeDiff(svs.time, m->resolveTime) >= 0) {
            v->modified = 0;
            // Set before the lookup, so a failed name is not tried again on every heartbeat.
            m->resolveTime = svs.time + MASTER_RESOLVE_MSEC;
            // Both are cleared because a family skipped below would otherwise keep the address of
            // the earlier value.
            m->address4.type = m->address6.type = ADDR_BAD;
            // A numeric address has only its own family: the other is not looked up.
            const int literal = SV_NumericFamily(v->string);
            const bool ip4 = (enabled & 1) && literal != ADDR_IP6, ip6 = (enabled & 2) && literal != ADDR_IP4;
            if (ip4)
                SV_ResolveMaster(v->string, &m->address4, ADDR_IP4, "IPv4");
            if (ip6)
                SV_ResolveMaster(v->string, &m->address6, ADDR_IP6, "IPv6");
            // Reached only with one family enabled and a numeric address of the other, such as
            // "::1" with enabled at 1, so the message names the enabled one.
            if (!ip4 && !ip6)
                Com_Print("%s has no %s address.\n", v->string, (enabled & 1) ? "IPv4" : "IPv6");
        }
        if (m->address4.type == ADDR_BAD && m->address6.type == ADDR_BAD)
            continue;
        Com_Print("Sending heartbeat to %s\n", v->string);
        if (m->address4.type != ADDR_BAD)
            NET_ConnectionlessPrint(SIDE_SERVER, &m->address4, "heartbeat %s\n", HEARTBEAT_GAME);
        if (m->address6.type != ADDR_BAD)
            NET_ConnectionlessPrint(SIDE_SERVER, &m->address6, "heartbeat %s\n", HEARTBEAT_GAME);
    }
}

void SV_MasterShutdown() {
    svs.nextHeartbeatTime = svs.time;
    SV_SendHeartbeats();
    // The first call pushed the time on by HEARTBEAT_MSEC; without this reset the second would
    // return early.
    svs.nextHeartbeatTime = svs.time;
    SV_SendHeartbeats();
    if (gvm)
        VM_Call(gvm, 0, GAMEENTRY_MASTER_SHUTDOWN);
    // The next server run resolves every name again.
    memset(sv_masters, 0, sizeof(sv_masters));
}

// Null only for an index out of range. The result points into the live table, so its type must be
// checked and later lookups change it.
const netAddress_t *SV_MasterAddress(int index, bool ip6) {
    if (index < 0 || index >= MAX_MASTER_SERVERS)
        return nullptr;
    return ip6 ? &sv_masters[index].address6 : &sv_masters[index].address4;
}
