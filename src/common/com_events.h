// System events, the event loop and the journal.
#pragma once

#include "vt_types.h"

enum sysEventType_t : int {
    SE_NONE = 0,
    SE_KEY,
    SE_CHAR,
    SE_MOUSE,
    SE_JOYSTICK_AXIS,
    SE_CONSOLE,
};

struct queuedEvent_t {
    int32_t time;
    int32_t type;
    int32_t value;
    int32_t value2;
    int32_t dataLength;
    int32_t pad;
    void *data; // owned by the queue; the journal writes 0 in its place
};
static_assert(sizeof(queuedEvent_t) == 32);

void Com_ResetPushedEvents();
void Sys_QueEvent(int time, int type, int value, int value2, int dataLength, void *data);
int Com_EventTime();
int Com_EventLoop();
void Com_OpenJournal(); // start-up step: journal files by `journal`
