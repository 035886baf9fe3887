// The command buffer: text queued from every source, run line by line, each line as what its text came from.
#include "common.h"

#include <climits>
#include <cstdlib>
#include <cstring>

constexpr int CBUF_SIZE = 65536;
constexpr int CBUF_MAX_SCRIPTS = 64;
constexpr int CBUF_SCRIPT_BYTES = 16 << 20; // what the scripts waiting to run may hold together

// A tag per queued byte: where the text came from (cmdOrigin) and how deep in a chain of commands it was
// queued (text queued while a line runs is one deeper than that line).
//
//   15           8 7            0
//   +-------------+--------------+
//   |   origin    |    depth     |
//   +-------------+--------------+
constexpr uint16_t CBUF_DEPTH_MASK = 0xFF;
static_assert(CMD_CHAIN_DEPTH < CBUF_DEPTH_MASK);
inline uint16_t Cbuf_Tag(uint8_t origin, int depth) { return (uint16_t)(origin << 8 | depth); }
inline uint8_t Cbuf_TagOrigin(uint16_t tag) { return (uint8_t)(tag >> 8); }

// The queued text is data[head .. head + cursize). Running a line moves head
// instead of the rest of the text, so a long script costs one pass; the text
// is moved back to the front only when an addition needs the room.
static struct {
    char data[CBUF_SIZE]; // queued text, not terminated
    uint16_t tag[CBUF_SIZE]; // beside each byte of data
    int maxsize;          // capacity in bytes (CBUF_SIZE once reset; 0 before)
    int head;             // offset of the first queued byte
    int cursize;          // bytes queued
    int waitCount;        // further Cbuf_Run calls to skip ("wait")
    // -- the line running (Cmd_Origin) --
    uint8_t origin;       // of the line running, or what an origin scope set
    int depth;            // of the line running; -1 while none runs
    int chainLines;       // lines run one under another since the last line of depth 0
    bool chainReported;   // the chain's too deep line was reported
    const char *moduleNames[CMD_ORIGIN_MODULES]; // for messages, by module slot
} cbuf = {{}, {}, 0, 0, 0, 0, CMD_ORIGIN_PLAYER, -1, 0, false, {}};

// A script "exec" runs stays out of the buffer: once everything queued in front of it has run, its lines are
// read one at a time, so a script of any size runs whole, and what its lines queue runs before its next line.
// The newest script is the last and lies nearest the front; each lies after the first `offset` bytes of the
// queued text. Its lines run as the text queued by its exec line would (`tag`).
struct cbufScript_t {
    char *text;   // zone copy, terminated
    int length;
    int pos;      // start of its next line
    int offset;   // queued bytes in front of it
    uint16_t tag; // of each of its lines
    bool *cut;    // raised when the script is dropped before its end
};
static struct {
    cbufScript_t list[CBUF_MAX_SCRIPTS];
    int count;
    int heldBytes;
} cbufScripts;

static void Cbuf_FreeScript(cbufScript_t &s, bool cut) {
    if (cut && s.cut)
        *s.cut = true;
    cbufScripts.heldBytes -= s.length;
    Z_Free(s.text);
    s = {};
}

static void Cbuf_PopScript(bool cut) { Cbuf_FreeScript(cbufScripts.list[--cbufScripts.count], cut); }

static cbufScript_t *Cbuf_NextScript() {
    return cbufScripts.count ? &cbufScripts.list[cbufScripts.count - 1] : nullptr;
}

void Cbuf_Reset() {
    cbuf.maxsize = CBUF_SIZE;
    cbuf.head = 0;
    cbuf.cursize = 0;
    cbuf.chainLines = 0;
    while (cbufScripts.count)
        Cbuf_PopScript(true);
}

void Cbuf_ResetAfterError() {
    // A line of the command line that failed takes what followed it, as any failing line does.
    if (cbuf.depth >= 0 && (cbuf.origin & CMD_ORIGIN_COMMAND_LINE)) {
        Cbuf_Reset();
        return;
    }
    cbuf.maxsize = CBUF_SIZE;
    cbuf.chainLines = 0;
    // What the command line asked for still runs: scripts and kiosks quit when they said so.
    int kept = 0, next = cbufScripts.count - 1; // scripts nearest the front first
    for (int i = 0; i <= cbuf.cursize; i++) {
        for (; next >= 0 && cbufScripts.list[next].offset == i; next--)
            cbufScripts.list[next].offset = kept;
        if (i == cbuf.cursize)
            break;
        uint16_t tag = cbuf.tag[cbuf.head + i];
        if (!(Cbuf_TagOrigin(tag) & CMD_ORIGIN_COMMAND_LINE))
            continue;
        cbuf.data[kept] = cbuf.data[cbuf.head + i];
        cbuf.tag[kept++] = Cbuf_Tag(Cbuf_TagOrigin(tag), 0);
    }
    cbuf.head = 0;
    cbuf.cursize = kept;
    int scripts = 0;
    for (int i = 0; i < cbufScripts.count; i++) {
        cbufScript_t &s = cbufScripts.list[i];
        if (!(Cbuf_TagOrigin(s.tag) & CMD_ORIGIN_COMMAND_LINE)) {
            Cbuf_FreeScript(s, true);
            continue;
        }
        s.tag = Cbuf_Tag(Cbuf_TagOrigin(s.tag), 0);
        cbufScripts.list[scripts++] = s;
    }
    for (int i = scripts; i < cbufScripts.count; i++)
        cbufScripts.list[i] = {};
    cbufScripts.count = scripts;
}

bool Cbuf_IsEmpty() { return cbuf.cursize == 0 && cbufScripts.count == 0; }
int Cbuf_Length() { return cbuf.cursize; }
const char *Cbuf_Data() { return cbuf.data + cbuf.head; }

// -- origins ----------------------------------------------------------------------
uint8_t Cmd_Origin() { return cbuf.origin; }

int Cmd_OriginModule() {
    int module = cbuf.origin & CMD_ORIGIN_MODULE_MASK;
    return module ? module - 1 : -1;
}

const char *Cmd_ModuleName(int slot) {
    return slot >= 0 && slot < CMD_ORIGIN_MODULES && cbuf.moduleNames[slot] ? cbuf.moduleNames[slot] : "a module";
}

cmdOriginScope_t::cmdOriginScope_t(uint8_t origin) : saved(cbuf.origin) { cbuf.origin = origin; }
cmdOriginScope_t::~cmdOriginScope_t() { cbuf.origin = saved; }

uint8_t Cmd_ModuleOrigin(int slot, const char *name) {
    if (slot < 0 || slot >= CMD_ORIGIN_MODULES)
        return CMD_ORIGIN_PLAYER;
    cbuf.moduleNames[slot] = name;
    return (uint8_t)(slot + 1);
}

// Text queued now: from whoever the running line is from, one level deeper.
static uint16_t Cbuf_NewTextTag() { return Cbuf_Tag(cbuf.origin, cbuf.depth + 1); }

// -- adding text --------------------------------------------------------------------
// Makes room for extra bytes after the queued text.
static void Cbuf_RoomAtEnd(int extra) {
    if (cbuf.head + cbuf.cursize + extra > CBUF_SIZE) {
        memmove(cbuf.data, cbuf.data + cbuf.head, cbuf.cursize);
        memmove(cbuf.tag, cbuf.tag + cbuf.head, cbuf.cursize * sizeof(cbuf.tag[0]));
        cbuf.head = 0;
    }
}

static void Cbuf_Put(int at, const char *text, int len) {
    memcpy(cbuf.data + at, text, len);
    uint16_t tag = Cbuf_NewTextTag();
    for (int i = at; i < at + len; i++)
        cbuf.tag[i] = tag;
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
    Cbuf_Put(cbuf.head + cbuf.cursize, text, len);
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
        memmove(cbuf.tag + len + 1, cbuf.tag + cbuf.head, cbuf.cursize * sizeof(cbuf.tag[0]));
        cbuf.head = 0;
    }
    Cbuf_Put(cbuf.head, text, len);
    Cbuf_Put(cbuf.head + len, "\n", 1);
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
    int at = cbuf.head + position;
    memmove(cbuf.data + at + added, cbuf.data + at, cbuf.cursize - position);
    memmove(cbuf.tag + at + added, cbuf.tag + at, (cbuf.cursize - position) * sizeof(cbuf.tag[0]));
    Cbuf_Put(at, text, len);
    if (addBreak)
        Cbuf_Put(at + len, "\n", 1);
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
    s.tag = Cbuf_NewTextTag();
    s.cut = cut;
    cbufScripts.heldBytes += length;
    return true;
}

int Cbuf_ScriptRoom() { return CBUF_SCRIPT_BYTES - cbufScripts.heldBytes; }

// -- running --------------------------------------------------------------------------
int Cmd_FindLineEnd(const char *t, int size, bool *inLineComment, bool *inBlockComment) {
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

// A line is from a module when any of its bytes is (a comment can join texts), from the command line only
// when all are, and as deep as its deepest byte.
static uint16_t Cbuf_LineTag(int length) {
    const uint16_t *t = cbuf.tag + cbuf.head;
    uint8_t module = 0, kept = CMD_ORIGIN_COMMAND_LINE;
    int depth = 0;
    for (int i = 0; i < length; i++) {
        uint8_t origin = Cbuf_TagOrigin(t[i]);
        if (origin & CMD_ORIGIN_MODULE_MASK)
            module = origin & CMD_ORIGIN_MODULE_MASK;
        kept &= origin;
        if ((t[i] & CBUF_DEPTH_MASK) > depth)
            depth = t[i] & CBUF_DEPTH_MASK;
    }
    if (module)
        kept = 0;
    return Cbuf_Tag(module | (length ? kept : 0), depth);
}

// Takes the first bytes of the queued text, which lie in front of every script.
static void Cbuf_Take(int n) {
    cbuf.head += n;
    cbuf.cursize -= n;
    if (!cbuf.cursize)
        cbuf.head = 0;
    for (int i = 0; i < cbufScripts.count; i++)
        cbufScripts.list[i].offset -= n;
}

// Drops the chain at the front: every queued byte and script queued under a line now running.
static void Cbuf_DropChain() {
    for (;;) {
        cbufScript_t *script = Cbuf_NextScript();
        const int limit = script ? script->offset : cbuf.cursize;
        int n = 0;
        while (n < limit && (cbuf.tag[cbuf.head + n] & CBUF_DEPTH_MASK) > 0)
            n++;
        Cbuf_Take(n);
        if (n < limit || !script || !(script->tag & CBUF_DEPTH_MASK))
            return;
        Cbuf_PopScript(true);
    }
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

namespace {
// The line running, for the text it queues; put back however the line ends.
struct cbufLineScope_t {
    uint8_t origin;
    int depth;
    cbufLineScope_t(uint16_t tag) : origin(cbuf.origin), depth(cbuf.depth) {
        cbuf.origin = Cbuf_TagOrigin(tag);
        cbuf.depth = tag & CBUF_DEPTH_MASK;
    }
    ~cbufLineScope_t() {
        cbuf.origin = origin;
        cbuf.depth = depth;
    }
};
} // namespace

void Cbuf_Run() {
    Cbuf_EnsureReady();
    bool inLineComment = false, inBlockComment = false;
    int lines = 0;
    while (cbuf.cursize > 0 || cbufScripts.count > 0) {
        if (cbuf.waitCount > 0) {
            cbuf.waitCount--;
            // A script that waits is spread over frames, not a chain that runs itself.
            for (int i = cbuf.head; i < cbuf.head + cbuf.cursize; i++)
                cbuf.tag[i] &= ~CBUF_DEPTH_MASK;
            for (int i = 0; i < cbufScripts.count; i++)
                cbufScripts.list[i].tag &= ~CBUF_DEPTH_MASK;
            cbuf.chainLines = 0;
            break;
        }
        if (lines == CBUF_LINES_PER_RUN) {
            Com_Print("^3%d commands ran in one frame: the rest waits for the next\n", CBUF_LINES_PER_RUN);
            break;
        }
        char line[MAX_STRING_CHARS];
        uint16_t tag;
        cbufScript_t *script = Cbuf_NextScript();
        if (script && script->offset == 0) {
            // Its line is taken before it runs: the command may queue text, run the buffer, or exec.
            bool lineComment = false, blockComment = false;
            const char *text = script->text + script->pos;
            int size = script->length - script->pos;
            int end = Cmd_FindLineEnd(text, size, &lineComment, &blockComment);
            script->pos += Cbuf_TakeLine(text, size, end, line);
            tag = script->tag;
            if (script->pos >= script->length)
                Cbuf_PopScript(false);
        } else {
            // A line of the queued text ends where a script's place is at the latest.
            const int size = script ? script->offset : cbuf.cursize;
            const char *text = Cbuf_Data();
            int end = Cmd_FindLineEnd(text, size, &inLineComment, &inBlockComment);
            tag = Cbuf_LineTag(end ? end : 1);
            Cbuf_Take(Cbuf_TakeLine(text, size, end, line));
            if (script && script->offset == 0)
                inLineComment = inBlockComment = false;
        }
        lines++;
        int depth = tag & CBUF_DEPTH_MASK;
        cbuf.chainLines = depth ? cbuf.chainLines + 1 : 0;
        if (!depth)
            cbuf.chainReported = false;
        if (depth > CMD_CHAIN_DEPTH) {
            if (!cbuf.chainReported)
                Com_Print("^3\"%.64s\" lies more than %d commands deep, each queued by the one before (a vstr or "
                          "exec that runs itself?): the chain is stopped\n",
                          line, CMD_CHAIN_DEPTH);
            cbuf.chainReported = true;
            continue;
        }
        if (cbuf.chainLines > CMD_CHAIN_LINES) {
            Com_Print("^3%d commands ran one under another without a wait: the rest of the chain is dropped\n",
                      CMD_CHAIN_LINES);
            Cbuf_DropChain();
            cbuf.chainLines = 0;
            continue;
        }
        cbufLineScope_t running(tag);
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
