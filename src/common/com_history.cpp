// The console input history shared by the client console and the terminal,
// kept in "vthistory" so it survives restarts; the shell reads and writes
// the file (comHooks.readHistory, writeHistory).
#include "common/com_field.h"

#include "common/com_script.h"
#include "common/common.h"

#include <cstdlib>
#include <cstring>

// Keeps the last 32 entered lines in a ring and lets an edit field step through them. The file is
// read on the first add or step, and each newly stored line writes the history out again, newest
// first, as cursor, scroll, length and text. Entry numbers keep growing while slots are reused
// modulo 32, and browse marks where stepping stands. The size suffices for a full ring: 32 entries
// of at most 511 + 13 bytes make 16768.
constexpr int HISTORY_FILE_MAX = 16800; // the file is smaller than this

static struct {
    editField_t lines[HISTORY_LINES]; // ring: entry k in slot k % 32
    int count;                        // the next entry number
    int browse;                       // the entry shown; count on a fresh line
    bool loaded;
} hist;

static void History_Load() {
    // Set before reading, so a missing or unusable file leaves an empty history and is not tried
    // again on every call.
    hist.loaded = true;
    memset(hist.lines, 0, sizeof(hist.lines));
    hist.count = hist.browse = 0;

    char *text = (char *)Z_Malloc(HISTORY_FILE_MAX);
    int length = comHooks.readHistory ? comHooks.readHistory(text, HISTORY_FILE_MAX) : -1;
    // A length equal to the size is refused as well, since the terminator below needs one byte
    // more.
    if (length < 0 || length >= HISTORY_FILE_MAX) {
        Z_Free(text);
        return;
    }
    text[length] = 0;

    // Newest first in the file; read into a scratch list, then reverse.
    static editField_t read[HISTORY_LINES];
    int n = 0;
    const char *p = text;
    const char *end = text + length;
    while (n < HISTORY_LINES) {
        const char *token = Com_ScanTokenAcrossLines(&p);
        if (!token[0])
            break;
        long cursor = strtol(token, nullptr, 10);
        long scroll = strtol(Com_ScanTokenAcrossLines(&p), nullptr, 10);
        long size = strtol(Com_ScanTokenAcrossLines(&p), nullptr, 10);
        if (!p)
            break;
        // Exactly one separator is skipped and the text is then taken by its length, so blanks and
        // quotes within a line survive.
        const char *start = *p ? p + 1 : p;
        if (size < 0 || size > MAX_EDIT_LINE - 1 || size > end - start) {
            Com_DevPrint("^3WARNING: probable corrupt history\n");
            break;
        }
        editField_t *e = &read[n++];
        memset(e, 0, sizeof(*e));
        // Numbers from the file are clamped: cursor to 0..511, scroll to 0..cursor.
        e->cursor = cursor > MAX_EDIT_LINE - 1 ? MAX_EDIT_LINE - 1 : (cursor < 0 ? 0 : (int)cursor);
        e->scroll = scroll > e->cursor ? e->cursor : (scroll < 0 ? 0 : (int)scroll);
        memcpy(e->buffer, start, (size_t)size);
        p = start + size;
    }
    for (int i = 0; i < n; i++)
        hist.lines[i] = read[n - 1 - i];
    hist.count = hist.browse = n;
    Z_Free(text);
}

static void History_Write() {
    static char text[HISTORY_FILE_MAX];
    int used = 0;
    text[0] = 0;
    // Covers at most the 32 newest entries: with count 40, k runs from 39 down to 8.
    for (int k = hist.count - 1; k >= 0 && k > hist.count - 1 - HISTORY_LINES; k--) {
        const editField_t *e = &hist.lines[k % HISTORY_LINES];
        int len = (int)strlen(e->buffer);
        if (!len)
            continue;
        // 13 covers three numbers of up to three digits and four blanks.
        if (len + used + 13 > HISTORY_FILE_MAX - 1)
            break;
        used += Com_sprintf(text + used, sizeof(text) - used, "%d %d %d %s ", e->cursor, e->scroll, len, e->buffer);
    }
    if (comHooks.writeHistory)
        comHooks.writeHistory(text, used);
}

void History_Add(const editField_t *field) {
    if (!field || !field->buffer[0])
        return;
    if (!hist.loaded)
        History_Load();
    if (hist.count > 0) {
        const editField_t *last = &hist.lines[(hist.count - 1) % HISTORY_LINES];
        // Repeating the newest entry exactly, cursor and scroll included, only ends browsing;
        // nothing is stored or written.
        if (last->cursor == field->cursor && last->scroll == field->scroll && !strcmp(last->buffer, field->buffer)) {
            hist.browse = hist.count;
            return;
        }
    }
    hist.lines[hist.count % HISTORY_LINES] = *field;
    hist.count++;
    hist.browse = hist.count;
    History_Write();
}

bool History_StepBack(editField_t *field) {
    if (!hist.loaded)
        History_Load();
    bool moved = false;
    // Stops at entry 0 or at the oldest one still in the ring: with count 40, browse goes no lower
    // than 8. The field is filled even when nothing moved.
    if (hist.browse > 0 && hist.count - hist.browse < HISTORY_LINES) {
        hist.browse--;
        moved = true;
    }
    *field = hist.lines[hist.browse % HISTORY_LINES];
    return moved;
}

bool History_StepForward(editField_t *field) {
    if (!hist.loaded)
        History_Load();
    bool wasNewest = hist.browse == hist.count - 1;
    hist.browse++;
    // Past the newest entry the field is emptied; true is returned only for the step that left
    // that entry, not for further ones.
    if (hist.browse >= hist.count) {
        hist.browse = hist.count;
        Field_Reset(field);
        return wasNewest;
    }
    *field = hist.lines[hist.browse % HISTORY_LINES];
    return true;
}

// Also clears loaded, so the next use reads the file again.
void History_Reset() {
    memset(&hist, 0, sizeof(hist));
}
