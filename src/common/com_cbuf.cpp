// The command buffer: text queued from every source, run line by line.
#include "common.h"

#include <climits>
#include <cstdlib>
#include <cstring>

constexpr int CBUF_SIZE = 65536;
constexpr int CBUF_MAX_SCRIPTS = 64;
constexpr int CBUF_SCRIPT_BYTES = 16 << 20; // what the scripts waiting to run may hold together

// The queued text is data[head .. head + cursize). Running a line moves head
// instead of the rest of the text, so a long script costs one pass; the text
// is moved back to the front only when an addition needs the room.
static struct {
    char data[CBUF_SIZE]; // queued text, not terminated
    int maxsize;          // capacity in bytes (CBUF_SIZE once reset; 0 before)
    int head;             // offset of the first queued byte
    int cursize;          // bytes queued
    int waitCount;        // further Cbuf_Run calls to skip ("wait")
} cbuf;

// A script "exec" runs stays out of the buffer: once everything queued in front of it has run, its lines are
// read one at a time, so a script of any size runs whole, and what its lines queue runs before its next line.
// The newest script is the last; each lies after the first `offset` bytes of the queued text.
struct cbufScript_t {
    char *text;  // zone copy, terminated
    int length;
    int pos;     // start of its next line
    int offset;  // queued bytes in front of it
    bool *cut;   // raised when the script is dropped before its end
};
static struct {
    cbufScript_t list[CBUF_MAX_SCRIPTS];
    int count;
    int heldBytes;
} cbufScripts;

static void Cbuf_PopScript() {
    cbufScript_t &s = cbufScripts.list[--cbufScripts.count];
    cbufScripts.heldBytes -= s.length;
    Z_Free(s.text);
    s = {};
}

void Cbuf_Reset() {
    cbuf.maxsize = CBUF_SIZE;
    cbuf.head = 0;
    cbuf.cursize = 0;
    while (cbufScripts.count) {
        cbufScript_t &s = cbufScripts.list[cbufScripts.count - 1];
        if (s.cut)
            *s.cut = true;
        Cbuf_PopScript();
    }
}

bool Cbuf_IsEmpty() { return cbuf.cursize == 0 && cbufScripts.count == 0; }
int Cbuf_Length() { return cbuf.cursize; }
const char *Cbuf_Data() { return cbuf.data + cbuf.head; }

// Makes room for extra bytes after the queued text.
static void Cbuf_RoomAtEnd(int extra) {
    if (cbuf.head + cbuf.cursize + extra > CBUF_SIZE) {
        memmove(cbuf.data, cbuf.data + cbuf.head, cbuf.cursize);
        cbuf.head = 0;
    }
}

// Text can be queued before the start-up reset (early options).
static void Cbuf_EnsureReady() {
    if (!cbuf.maxsize)
        cbuf.maxsize = CBUF_SIZE;
}

void Cbuf_AddText(const char *text) {
    Cbuf_EnsureReady();
    if (!text)
        return;
    int len = (int)strnlen(text, CBUF_SIZE);
    if (cbuf.cursize + len >= cbuf.maxsize) {
        Com_Print("Cbuf_AddText: overflow\n");
        return;
    }
    Cbuf_RoomAtEnd(len);
    memcpy(cbuf.data + cbuf.head + cbuf.cursize, text, len);
    cbuf.cursize += len;
}

void Cbuf_InsertText(const char *text) {
    Cbuf_EnsureReady();
    if (!text)
        text = "";
    int len = (int)strnlen(text, CBUF_SIZE);
    if (cbuf.cursize + len + 1 > cbuf.maxsize) {
        Com_Print("Cbuf_InsertText overflowed\n");
        return;
    }
    if (cbuf.head >= len + 1) {
        cbuf.head -= len + 1;
    } else {
        memmove(cbuf.data + len + 1, cbuf.data + cbuf.head, cbuf.cursize);
        cbuf.head = 0;
    }
    memcpy(cbuf.data + cbuf.head, text, len);
    cbuf.data[cbuf.head + len] = '\n';
    cbuf.cursize += len + 1;
    for (int i = 0; i < cbufScripts.count; i++)
        cbufScripts.list[i].offset += len + 1;
}

int Cbuf_Add(const char *text, int position) {
    Cbuf_EnsureReady();
    // A module chooses the position: anything outside the queued text is the end.
    if (position < 0 || position > cbuf.cursize)
        position = cbuf.cursize;
    int len = text ? (int)strnlen(text, CBUF_SIZE) : 0;
    if (!len)
        return cbuf.cursize;
    bool addBreak = text[len - 1] != '\n' && text[len - 1] != ';';
    int added = len + (addBreak ? 1 : 0);
    if (cbuf.cursize + added > cbuf.maxsize) {
        Com_Print("^3%s(%i) overflowed\n", "Cbuf_Add", position);
        return cbuf.cursize;
    }
    // Text put in front of a script's place runs before it; at the end it runs after every script.
    for (int i = 0; i < cbufScripts.count; i++)
        if (position < cbuf.cursize && cbufScripts.list[i].offset >= position)
            cbufScripts.list[i].offset += added;
    Cbuf_RoomAtEnd(added);
    char *at = cbuf.data + cbuf.head + position;
    memmove(at + added, at, cbuf.cursize - position);
    memcpy(at, text, len);
    if (addBreak)
        at[len] = '\n';
    cbuf.cursize += added;
    return position + added;
}

void Cbuf_ExecuteText(int mode, const char *text) {
    switch (mode) {
    case EXEC_NOW:
        if (text && text[0]) {
            Com_DevPrint("^3EXEC_NOW %s\n", text);
            Cmd_RunLine(text);
        } else {
            Cbuf_Run();
            Com_DevPrint("^3EXEC_NOW %.*s\n", cbuf.cursize, Cbuf_Data());
        }
        break;
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    case EXEC_AT_END:
        Cbuf_AddText(text);
        break;
    default:
        Com_RaiseError(ERROR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

bool Cbuf_RunScript(const char *text, int length, bool *cut) {
    if (cbufScripts.count == CBUF_MAX_SCRIPTS || length < 0 || length > Cbuf_ScriptRoom())
        return false;
    cbufScript_t &s = cbufScripts.list[cbufScripts.count++];
    s.text = (char *)Z_Malloc(length + 1);
    memcpy(s.text, text, (size_t)length);
    s.length = length;
    s.pos = 0;
    s.offset = 0;
    s.cut = cut;
    cbufScripts.heldBytes += length;
    return true;
}

int Cbuf_ScriptRoom() { return CBUF_SCRIPT_BYTES - cbufScripts.heldBytes; }

// Finds the end of the first line of the text: the index of its separator,
// or size when the line runs to the end. The comment flags live across
// scans of one Cbuf_Run; a scan that ends at a separator leaves them clear.
static int Cbuf_FindLineEnd(const char *t, int size, bool *inLineComment, bool *inBlockComment) {
    bool quoted = false;
    for (int i = 0; i < size; i++) {
        char c = t[i];
        char next = i + 1 < size ? t[i + 1] : 0;
        if (c == '"')
            quoted = !quoted;
        if (quoted) {
            if (!*inBlockComment && (c == '\n' || c == '\r')) {
                *inLineComment = false;
                return i;
            }
            continue;
        }
        if (*inBlockComment) {
            if (c == '*' && next == '/') {
                *inBlockComment = false;
                *inLineComment = false;
                return i + 1;
            }
            continue;
        }
        if (c == '/' && next == '/') {
            *inLineComment = true;
        } else if (c == '/' && next == '*') {
            if (!*inLineComment)
                *inBlockComment = true;
        } else if (c == ';') {
            if (!*inLineComment)
                return i;
        } else if (c == '\n' || c == '\r') {
            *inLineComment = false;
            return i;
        }
    }
    return size;
}

// Copies the line of text[0 .. end) into line, cut as a command line must be, and returns the bytes it
// takes up to the next line: its separator and the blank lines and separators after it.
static int Cbuf_TakeLine(const char *text, int size, int end, char (&line)[MAX_STRING_CHARS]) {
    int copied = end < MAX_STRING_CHARS - 1 ? end : MAX_STRING_CHARS - 1;
    memcpy(line, text, copied);
    line[copied] = 0;
    // The tail of an over-long line is dropped with it, never run as a
    // command of its own: outside text must not smuggle one in that way.
    if (end > copied)
        Com_Print("^3WARNING: command line longer than %i characters cut, the rest dropped\n", copied);
    if (end >= size)
        return size;
    int skip = end + 1;
    while (skip < size && (text[skip] == '\n' || text[skip] == '\r' || text[skip] == ';'))
        skip++;
    return skip;
}

void Cbuf_Run() {
    Cbuf_EnsureReady();
    bool inLineComment = false, inBlockComment = false;
    while (cbuf.cursize > 0 || cbufScripts.count > 0) {
        if (cbuf.waitCount > 0) {
            cbuf.waitCount--;
            break;
        }
        char line[MAX_STRING_CHARS];
        cbufScript_t *script = cbufScripts.count ? &cbufScripts.list[cbufScripts.count - 1] : nullptr;
        if (script && script->offset == 0) {
            // Its line is taken before it runs: the command may queue text, run the buffer, or exec.
            bool lineComment = false, blockComment = false;
            const char *text = script->text + script->pos;
            int size = script->length - script->pos;
            int end = Cbuf_FindLineEnd(text, size, &lineComment, &blockComment);
            script->pos += Cbuf_TakeLine(text, size, end, line);
            if (script->pos >= script->length)
                Cbuf_PopScript();
            Cmd_RunLine(line);
            continue;
        }
        // A line of the queued text ends where a script's place is at the latest.
        const int size = script ? script->offset : cbuf.cursize;
        const char *text = Cbuf_Data();
        int end = Cbuf_FindLineEnd(text, size, &inLineComment, &inBlockComment);
        int taken = Cbuf_TakeLine(text, size, end, line);
        if (taken < cbuf.cursize) {
            cbuf.head += taken;
            cbuf.cursize -= taken;
        } else {
            cbuf.head = 0;
            cbuf.cursize = 0;
        }
        for (int i = 0; i < cbufScripts.count; i++)
            cbufScripts.list[i].offset -= taken;
        if (script && script->offset == 0)
            inLineComment = inBlockComment = false;
        Cmd_RunLine(line);
    }
}

void Cbuf_Wait_f() {
    if (Cmd_ArgCount() != 2) {
        cbuf.waitCount = 1;
        return;
    }
    long n = strtol(Cmd_ArgAt(1), nullptr, 10);
    if (n < 0)
        n = 1;
    if (n > INT_MAX)
        n = INT_MAX;
    cbuf.waitCount = (int)n;
}

int Cbuf_WaitCount() { return cbuf.waitCount; }
