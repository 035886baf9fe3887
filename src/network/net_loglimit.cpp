// Lines about a sender's bad packets, held to a few a second for each address and for all of them
// together, so that a flood of bad packets cannot flood the log; what was held back is counted. Every
// line printed here, counts included, spends the share of all addresses, but for one summary a second:
// however many senders there are, the log grows by a few lines a second.
#include "network/net_local.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LOG_SLOTS = 256;      // addresses remembered, by hash
constexpr int ADDRESS_BURST = 3;    // lines an address may have at once,
constexpr int ADDRESS_PERIOD = 1000; // then one per this many ms
constexpr int ALL_BURST = 20;       // and all addresses together,
constexpr int ALL_PERIOD = 200;     // then one per this many ms

struct logSlot_t {
    netAddress_t address; // type ADDR_BAD: free
    const char *kind;     // the line's format: each kind of line has its own share
    int lastTime;
    int count;
    int held; // lines held back since this address's last printed one
};

struct {
    logSlot_t slots[LOG_SLOTS];
    int lastTime, count;
    int heldElsewhere; // held lines of addresses whose slot another one took over, or whose count found no share
    int summaryTime;   // when heldElsewhere was last told
    bool anyHeld;      // a count waits to be reported
} netLog;

// The leaky-bucket step the server's request budgets use: true when over.
bool NET_LogBucketOver(int *lastTime, int *count, int burst, int period, int now) {
    int elapsed = now - *lastTime;
    int drained = elapsed / period;
    if (elapsed < 0 || drained > *count) {
        *count = 0;
        *lastTime = now;
    } else {
        *count -= drained;
        *lastTime = now - elapsed % period;
    }
    if (*count >= burst)
        return true;
    (*count)++;
    return false;
}

logSlot_t *NET_LogSlotFor(const netAddress_t *from, const char *kind) {
    uint32_t h = (uint32_t)from->type * 2654435761u ^ (uint32_t)(uintptr_t)kind;
    for (uint8_t b : from->ip)
        h = (h ^ b) * 16777619u;
    logSlot_t *s = &netLog.slots[(h >> 8) % LOG_SLOTS];
    if (s->address.type != ADDR_BAD && s->kind == kind && NET_SameHost(&s->address, from))
        return s;
    netLog.heldElsewhere += s->held;
    *s = logSlot_t{};
    s->address = *from;
    s->address.port = 0;
    s->kind = kind;
    return s;
}

bool NET_LogShareOver(int now) { return NET_LogBucketOver(&netLog.lastTime, &netLog.count, ALL_BURST, ALL_PERIOD, now); }

// Names the kind by its format's fixed start: "Oversize packet from", "cmdCount < 1". Without a share the
// count joins the summary.
void NET_ReportHeld(logSlot_t *s, int now) {
    if (NET_LogShareOver(now)) {
        netLog.heldElsewhere += s->held;
        s->held = 0;
        return;
    }
    int n = (int)strcspn(s->kind, "%\n");
    while (n > 0 && s->kind[n - 1] == ' ')
        n--;
    Com_Print("(%i more \"%.*s\" lines from %s held back)\n", s->held, n, s->kind, NET_HostText(&s->address));
    s->held = 0;
}

void NET_ReportSummary(int now) {
    if (!netLog.heldElsewhere || now - netLog.summaryTime < ADDRESS_PERIOD)
        return;
    Com_Print("(%i more such lines from other senders held back)\n", netLog.heldElsewhere);
    netLog.heldElsewhere = 0;
    netLog.summaryTime = now;
}

} // namespace

void NET_PrintLimited(const netAddress_t *from, const char *fmt, ...) {
    int now = NET_Clock();
    logSlot_t *s = NET_LogSlotFor(from, fmt);
    if (NET_LogBucketOver(&s->lastTime, &s->count, ADDRESS_BURST, ADDRESS_PERIOD, now) || NET_LogShareOver(now)) {
        s->held++;
        netLog.anyHeld = true;
        return;
    }
    char line[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    Com_Print("%s", line);
    if (s->held)
        NET_ReportHeld(s, now);
    NET_ReportSummary(now);
    netLog.anyHeld |= netLog.heldElsewhere != 0;
}

void NET_ReportHeldLines() {
    if (!netLog.anyHeld)
        return;
    // Once a sender's share has come back: a flood that stopped still gets its count told.
    int now = NET_Clock();
    netLog.anyHeld = false;
    for (logSlot_t &s : netLog.slots) {
        if (!s.held)
            continue;
        if (now - s.lastTime < ADDRESS_PERIOD) {
            netLog.anyHeld = true;
            continue;
        }
        NET_ReportHeld(&s, now);
    }
    NET_ReportSummary(now);
    netLog.anyHeld |= netLog.heldElsewhere != 0;
}

