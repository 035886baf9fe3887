// System events and the event loop (first cut; the journal and the event
// rings come with the events work).
#include "common.h"

#include "client/cl_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

fsHandle_t com_journalFile, com_journalDataFile;

void Com_ResetPushedEvents() {}
void Sys_QueEvent(int, int, int, int, int, void *data) {
    if (data)
        Z_Free(data);
}
void Com_OpenJournal() {}

int Com_EventTime() { return Sys_ClockMsec(); }

int Com_EventLoop() {
    while (const char *line = Sys_TermPollLine()) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
    }
    return Sys_ClockMsec();
}
