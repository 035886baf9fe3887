// System events, the event loop and the journal.
#pragma once

#include "vt_types.h"
#include "filesystem/fs_public.h"

enum sysEventType_t : int {
    SE_NONE = 0, // the closing event of a fetch: carries the time
    SE_KEY,      // value key number, value2 down flag
    SE_CHAR,     // value character
    SE_MOUSE,    // value, value2 motion
    SE_JOYSTICK_AXIS, // value axis, value2 position
    SE_CONSOLE,  // data a console line with its terminator
    SE_TYPE_COUNT
};

// One queued event; also the journal record ("journal.dat", little-endian):
//
//   0       4       8       12      16           20       24              32
//   +-------+-------+-------+-------+------------+--------+---------------+
//   | time  | type  | value | value2| dataLength | (pad)  | data (0 in    |  then dataLength
//   |       |       |       |       |            |        |  the file)    |  bytes of data
//   +-------+-------+-------+-------+------------+--------+---------------+
struct queuedEvent_t {
    int32_t time; // Sys_ClockMsec when queued
    int32_t type; // sysEventType_t
    int32_t value;
    int32_t value2;
    int32_t dataLength; // bytes at data, 0 for none
    int32_t pad;
    void *data; // main-zone block owned by the event
};
static_assert(sizeof(queuedEvent_t) == 32);
static_assert(offsetof(queuedEvent_t, dataLength) == 16 && offsetof(queuedEvent_t, data) == 24);

constexpr int JOURNAL_RECORD_BYTES = 32;
// Largest data a replayed record may carry: far above any console line.
constexpr int JOURNAL_MAX_DATA = 65536;

// Journal files, open while `journal` is 1 (written) or 2 (read).
extern fsHandle_t com_journalFile, com_journalDataFile;

// Where dispatched input goes: the client's handlers, which the engine shell
// fills the table with at start-up; tests swap them. A null entry drops its
// events.
struct comEventSinks_t {
    void (*keyTransition)(int key, bool down, int time);
    void (*typedChar)(int ch);
    void (*mouseDelta)(int dx, int dy);
    void (*joystickEvent)(int axis, int value, int time);
};
extern comEventSinks_t comEventSinks;

const char *Com_EventTypeName(int type);
// Empties the platform and pushed rings, freeing their data.
void Com_ResetPushedEvents();
// Time 0 means now; the queue takes ownership of data (a zone block).
void Sys_QueEvent(int time, int type, int value, int value2, int dataLength, void *data);
queuedEvent_t Sys_GetEvent();
// From the journal when replaying, else the platform (recorded when journaling).
queuedEvent_t Com_GetJournaledEvent();
// Fetches every pending event for later dispatch; the time of the last fetch.
int Com_EventTime();
// Dispatches every pending event; the time of the closing fetch.
int Com_EventLoop();
// Start-up step: opens the journal files as `journal` asks.
void Com_OpenJournal();
// 1 while recording, 2 while replaying, 0 otherwise.
int Com_JournalMode();
