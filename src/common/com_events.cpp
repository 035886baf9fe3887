// System events: the platform ring, the pushed ring, the journal and the
// event loop that dispatches input to the client and lines to the commands.
#include "common.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cstring>
#include <string>

// Gathers input from the platform, the terminal or a recorded journal, and hands it on one event
// at a time. A fetch takes from the platform ring, or from the journal file during replay, and
// recording happens at that same point. Com_EventTime drains fetches into the pushed ring to learn
// the time, and Com_EventLoop empties that ring before fetching more, so order is kept. An event's
// data block has one owner at a time: it moves with the event and is freed after dispatch, on
// overflow or on reset.
fsHandle_t com_journalFile, com_journalDataFile;
comEventSinks_t comEventSinks;

// Both ring sizes must stay powers of two. The counters run freely and wrap at 32 bits, and only
// then does counter % size stay continuous. Head minus tail is right across the wrap as well: head
// 3 and tail 0xFFFFFFFF mean 4 events waiting.
constexpr int PLATFORM_RING = 128;
constexpr int PUSHED_RING = 256;

static struct {
    // -- platform ring: filled by the event pump, emptied by Sys_GetEvent --
    queuedEvent_t platform[PLATFORM_RING];
    uint32_t platformHead, platformTail; // counters; slot = counter % size
    queuedEvent_t *lastQueued;           // for merging mouse motion
    // -- pushed ring: events fetched while only the time was wanted --
    queuedEvent_t pushed[PUSHED_RING];
    uint32_t pushedHead, pushedTail;
    bool pushOverflowReported; // until the ring has room again
    // -- journal --
    int journalMode; // 1 recording, 2 replaying, as opened
} events;

// The names must follow the order of the SE_ values. A new type without a name here would leave a
// null pointer in the table, while numbers outside the range are answered with a fixed text.
const char *Com_EventTypeName(int type) {
    static constexpr const char *names[SE_TYPE_COUNT] = {"SE_NONE",          "SE_KEY",    "SE_CHAR", "SE_MOUSE",
                                                         "SE_JOYSTICK_AXIS", "SE_CONSOLE"};
    return type >= 0 && type < SE_TYPE_COUNT ? names[type] : "SE_UNKNOWN";
}

// Clearing the pointer makes a second call on the same slot harmless.
static void Com_FreeEventData(queuedEvent_t &ev) {
    if (ev.data)
        Z_Free(ev.data);
    ev.data = nullptr;
    ev.dataLength = 0;
}

// Empties both rings, not just the pushed one, and leaves the journal alone. It can walk all the
// slots because a consumed slot has had its pointer cleared, so no block is freed twice.
void Com_ResetPushedEvents() {
    for (queuedEvent_t &ev : events.platform)
        Com_FreeEventData(ev);
    for (queuedEvent_t &ev : events.pushed)
        Com_FreeEventData(ev);
    events.platformHead = events.platformTail = 0;
    events.pushedHead = events.pushedTail = 0;
    events.lastQueued = nullptr;
    events.pushOverflowReported = false;
}

// -- platform ring ------------------------------------------------------------------
void Sys_QueEvent(int time, int type, int value, int value2, int dataLength, void *data) {
    // A time of 0 asks for the current clock. The ring takes over the data block, so the caller
    // must not free it.
    if (!time)
        time = Sys_ClockMsec();
    if (!data || dataLength < 0)
        dataLength = 0;

    // Motion is added to the newest event if that is also motion: (3,-1) followed by (2,4) becomes
    // (5,3) with the later time. The ring must not be empty, since lastQueued would then point at
    // an event already taken. A key in between stops the merge and so keeps its place among the
    // movements.
    if (type == SE_MOUSE && events.platformHead != events.platformTail && events.lastQueued &&
        events.lastQueued->type == SE_MOUSE) {
        events.lastQueued->time = time;
        events.lastQueued->value += value;
        events.lastQueued->value2 += value2;
        if (data)
            Z_Free(data);
        return;
    }

    // When the ring is full the oldest event is dropped to make room for the new one, and its data
    // is freed before the slot is reused.
    if (events.platformHead - events.platformTail >= PLATFORM_RING) {
        Com_Print("%s(type=%s,keys=(%i,%i),time=%i): overflow\n", "Sys_QueEvent", Com_EventTypeName(type), value,
                  value2, time);
        Com_FreeEventData(events.platform[events.platformTail % PLATFORM_RING]);
        events.platformTail++;
    }

    queuedEvent_t &ev = events.platform[events.platformHead % PLATFORM_RING];
    ev = {};
    ev.time = time;
    ev.type = type;
    ev.value = value;
    ev.value2 = value2;
    ev.dataLength = dataLength;
    ev.data = data;
    events.lastQueued = &ev;
    events.platformHead++;
    Com_Assert(events.platformHead - events.platformTail <= PLATFORM_RING);
}

static bool Sys_TakeQueued(queuedEvent_t *out) {
    if (events.platformHead == events.platformTail)
        return false;
    Com_Assert(events.platformHead - events.platformTail <= PLATFORM_RING);
    queuedEvent_t &ev = events.platform[events.platformTail % PLATFORM_RING];
    *out = ev;
    ev.data = nullptr; // ownership goes with the copy
    events.platformTail++;
    return true;
}

// Always returns an event; with nothing waiting it is an SE_NONE carrying the clock. The platform
// is polled only once the ring is empty, so queued events go out first.
queuedEvent_t Sys_GetEvent() {
    queuedEvent_t ev = {};
    if (Sys_TakeQueued(&ev))
        return ev;

    Sys_PollPlatformEvents();
    int now = Sys_ClockMsec();
    if (const char *line = Sys_TermPollLine()) {
        int length = (int)strlen(line);
        char *copy = (char *)Z_Malloc(length + 1);
        memcpy(copy, line, (size_t)length);
        // The length includes one byte for the terminator, and the copy now belongs to the ring.
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, length + 1, copy);
    }
    if (Sys_TakeQueued(&ev))
        return ev;
    ev = {};
    ev.time = now;
    return ev;
}

// -- journal --------------------------------------------------------------------------
static void Com_PutLE32(uint8_t *p, int32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

static int32_t Com_GetLE32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

// The record's data field is written as 0: an address would say nothing to a
// replay and only leak where the heap lies.
static void Com_WriteJournalRecord(const queuedEvent_t &ev) {
    int length = ev.data ? ev.dataLength : 0;
    std::string record(JOURNAL_RECORD_BYTES + (size_t)length, '\0');
    uint8_t *p = (uint8_t *)record.data();
    // These offsets must match those in Com_ReadJournalRecord. Header bytes not written here keep
    // the zero fill of the string.
    Com_PutLE32(p + 0, ev.time);
    Com_PutLE32(p + 4, ev.type);
    Com_PutLE32(p + 8, ev.value);
    Com_PutLE32(p + 12, ev.value2);
    Com_PutLE32(p + 16, length);
    if (length)
        memcpy(p + JOURNAL_RECORD_BYTES, ev.data, (size_t)length);
    if (FS_Write(record.data(), (int)record.size(), com_journalFile) != (int)record.size())
        Com_RaiseError(ERROR_FATAL, "Error writing to journal file");
}

static queuedEvent_t Com_ReadJournalRecord() {
    uint8_t p[JOURNAL_RECORD_BYTES];
    if (FS_Read(p, sizeof(p), com_journalFile) != (int)sizeof(p))
        Com_RaiseError(ERROR_FATAL, "Error reading from journal file");
    queuedEvent_t ev = {};
    ev.time = Com_GetLE32(p + 0);
    ev.type = Com_GetLE32(p + 4);
    ev.value = Com_GetLE32(p + 8);
    ev.value2 = Com_GetLE32(p + 12);
    int length = Com_GetLE32(p + 16);
    // Numbers from the file are checked before use: the type before anything dispatches on it, the
    // length before it sizes an allocation.
    if (ev.type < 0 || ev.type >= SE_TYPE_COUNT)
        Com_RaiseError(ERROR_FATAL, "Journal file holds an unknown event type %i", ev.type);
    if (length < 0 || length > JOURNAL_MAX_DATA)
        Com_RaiseError(ERROR_FATAL, "Journal file holds a bad data length %i", length);
    if (length) {
        // One byte more, zeroed: replayed console data always ends in a terminator.
        char *data = (char *)Z_Malloc(length + 1);
        // No event owns the block yet, so a short read must free it before raising the error.
        if (FS_Read(data, length, com_journalFile) != length) {
            Z_Free(data);
            Com_RaiseError(ERROR_FATAL, "Error reading from journal file");
        }
        ev.data = data;
        ev.dataLength = length;
    }
    return ev;
}

// Recording happens as the event is fetched, before it is dispatched, so an event that brings the
// program down is already in the journal. SE_NONE events are recorded too, which gives a replay
// the same times.
queuedEvent_t Com_GetJournaledEvent() {
    if (com_journalFile && events.journalMode == 2) {
        // Keep the window responsive; what the platform queues is not used.
        Sys_PollPlatformEvents();
        return Com_ReadJournalRecord();
    }
    queuedEvent_t ev = Sys_GetEvent();
    if (com_journalFile && events.journalMode == 1) {
        // If the write fails the event never reaches the caller, so its data is freed here before
        // the error travels on.
        try {
            Com_WriteJournalRecord(ev);
        } catch (...) {
            Com_FreeEventData(ev);
            throw;
        }
    }
    return ev;
}

int Com_JournalMode() { return com_journalFile ? events.journalMode : 0; }

void Com_OpenJournal() {
    int mode = Cvar_IntValue("journal");
    // The mode stays 0 until both files are open, so a failed attempt neither records nor replays.
    events.journalMode = 0;
    if (mode == 1) {
        Com_Print("Journaling events\n");
        com_journalFile = FS_FOpenFileWrite("journal.dat");
        com_journalDataFile = FS_FOpenFileWrite("journaldata.dat");
        // A journal exists to explain a crash: keep every record on disk.
        if (com_journalFile)
            FS_SetUnbuffered(com_journalFile);
    } else if (mode == 2) {
        Com_Print("Replaying journaled events\n");
        FS_FOpenFileRead("journal.dat", &com_journalFile, true);
        FS_FOpenFileRead("journaldata.dat", &com_journalDataFile, true);
    } else {
        return;
    }
    // Both files are needed. If either is missing, the other is closed and both handles are
    // cleared, because Com_FetchEvent and Com_JournalMode take a nonzero handle as a sign of an
    // open journal.
    if (!com_journalFile || !com_journalDataFile) {
        Cvar_Store("journal", "0", true);
        if (com_journalFile)
            FS_CloseHandle(com_journalFile);
        if (com_journalDataFile)
            FS_CloseHandle(com_journalDataFile);
        com_journalFile = com_journalDataFile = 0;
        Com_Print("Couldn't open journal files\n");
        return;
    }
    events.journalMode = mode;
}

// -- pushed ring and the event loop ---------------------------------------------------
static queuedEvent_t Com_FetchEvent() { return com_journalFile ? Com_GetJournaledEvent() : Sys_GetEvent(); }

static void Com_PushEvent(const queuedEvent_t &ev) {
    if (events.pushedHead - events.pushedTail >= PUSHED_RING) {
        // One warning covers a run of overflows. The flag is cleared by the first push that finds
        // room, so a later overflow is reported again.
        if (!events.pushOverflowReported) {
            Com_Print("WARNING: Com_PushEvent overflow\n");
            events.pushOverflowReported = true;
        }
        Com_FreeEventData(events.pushed[events.pushedTail % PUSHED_RING]);
        events.pushedTail++;
    } else {
        events.pushOverflowReported = false;
    }
    events.pushed[events.pushedHead % PUSHED_RING] = ev;
    events.pushedHead++;
    Com_Assert(events.pushedHead - events.pushedTail <= PUSHED_RING);
}

// Fetches until an SE_NONE arrives and returns its time, keeping the real events for
// Com_EventLoop. During a replay the time therefore comes from the journal. SE_NONE itself is not
// pushed, so the ring holds only events to dispatch.
int Com_EventTime() {
    for (;;) {
        queuedEvent_t ev = Com_FetchEvent();
        if (ev.type == SE_NONE) {
            Com_FreeEventData(ev);
            return ev.time;
        }
        Com_PushEvent(ev);
    }
}

// Pushed events are older than whatever a fetch would bring, so they go first. They were recorded
// when fetched and are not recorded again.
static queuedEvent_t Com_NextEvent() {
    if (events.pushedHead != events.pushedTail) {
        queuedEvent_t &slot = events.pushed[events.pushedTail % PUSHED_RING];
        queuedEvent_t ev = slot;
        slot.data = nullptr;
        events.pushedTail++;
        return ev;
    }
    return Com_FetchEvent();
}

namespace {
// Frees an event's data however its dispatch ends.
struct eventDataGuard_t {
    // A reference, so the event must be declared before the guard: it then outlives the guard, and
    // the data is freed even if the dispatch throws.
    queuedEvent_t &ev;
    ~eventDataGuard_t() { Com_FreeEventData(ev); }
};
} // namespace

// An event whose sink is not set is dropped. The data is only borrowed; the guard in Com_EventLoop
// frees it.
static void Com_DispatchEvent(const queuedEvent_t &ev) {
    switch (ev.type) {
    case SE_KEY:
        if (comEventSinks.keyTransition)
            comEventSinks.keyTransition(ev.value, ev.value2 != 0, ev.time);
        break;
    case SE_CHAR:
        if (comEventSinks.typedChar)
            comEventSinks.typedChar(ev.value);
        break;
    case SE_MOUSE:
        if (comEventSinks.mouseDelta)
            comEventSinks.mouseDelta(ev.value, ev.value2);
        break;
    case SE_JOYSTICK_AXIS:
        if (comEventSinks.joystickEvent)
            comEventSinks.joystickEvent(ev.value, ev.value2, ev.time);
        break;
    case SE_CONSOLE:
        if (ev.data && ev.dataLength > 0) {
            // The text stops at the block's end even without a terminator.
            std::string line((const char *)ev.data, strnlen((const char *)ev.data, (size_t)ev.dataLength));
            Cbuf_AddText(line.c_str());
            // The newline ends the command, so the next text added to the buffer cannot run into
            // it.
            Cbuf_AddText("\n");
        }
        break;
    default:
        Com_RaiseError(ERROR_FATAL, "Com_EventLoop: bad event type %i", ev.type);
    }
}

// Dispatches until nothing is left, then returns the time of the closing SE_NONE. That event must
// be caught before Com_DispatchEvent, which treats it as a fatal bad type.
int Com_EventLoop() {
    for (;;) {
        queuedEvent_t ev = Com_NextEvent();
        eventDataGuard_t guard{ev};
        if (ev.type == SE_NONE) {
            if (comHooks.exchangeLoopback)
                comHooks.exchangeLoopback();
            return ev.time;
        }
        Com_DispatchEvent(ev);
    }
}
