// Connection filter: a rule tree over a client's user info read from the file
// named by sv_filter, its checks, the writer with the expiry sweep, and the
// "filter" and "filtercmd" commands.
#include "server/sv_services.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decides whether a connecting client is refused, by walking a tree of conditions that ends in
// drop actions. Nested conditions must all hold, siblings are tried in order, and the first drop
// reached supplies the reason. The tree, the identity of the file it came from and the cached time
// and name live in flt. Additions go through SV_FilterUpdateResult, which rereads a changed file,
// links the new rules in front, sweeps expired ones, saves and reads the result back. A file with
// a parse error leaves the old tree in force and blocks additions until it parses.
constexpr int FILTER_MAX_FILE_BYTES = 4 * 1024 * 1024;
constexpr int FILTER_KEY_CHARS = 255;
constexpr int FILTER_REASON_CHARS = 999;

struct filterState_t {
    filterNode_t *root;
    int nodeCount;
    // Nodes of the form date < value made since the last load; above zero it makes an update run
    // the sweep. Freeing a list does not lower this or nodeCount, and the next load starts both
    // again at 0.
    int expireCount;
    char path[MAX_OSPATH];
    // Size and times of the file when last read. A size of -1 matches no file and so forces a new
    // read.
    int64_t size, modTime, changeTime;
    bool fileBad; // the file on disk holds a parse error: additions would lose its text
    char now[64];
    int nowStamp;
    bool nowValid;
    int checkStamp;
    char plainName[256];
    char reason[1000];
};
filterState_t flt;

// Indexed by node->op, so the order must match the values of the FOP constants.
const char *const filterOpText[8] = {"", "* ", "== ", "!= ", "< ", "<= ", "> ", ">= "};

void SV_FilterFormatNow() {
    const time_t t = time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    // Fixed width with leading zeros lets a plain text comparison order times: "09:05" sorts
    // before "10:00", while "9:05" would sort after it.
    Com_sprintf(flt.now, sizeof(flt.now), "%04i-%02i-%02i %02i:%02i", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min);
    flt.nowStamp = flt.checkStamp;
    flt.nowValid = true;
}

bool SV_FilterIsInteger(const char *s) {
    if (*s == '-')
        s++;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        s++;
        digits++;
    }
    return !*s && digits >= 1 && digits <= 24;
}

int32_t SV_FilterClampedInt(const char *s) {
    errno = 0;
    long v = strtol(s, nullptr, 10);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return (int32_t)v;
}

// literal: the value is plain text whatever it starts with (values taken
// from a client's user info).
filterNode_t *SV_FilterAllocNode(const char *key, const char *value, int op, bool quoted, bool literal) {
    char lowKey[FILTER_KEY_CHARS + 1];
    V_strncpyz(lowKey, key, sizeof(lowKey));
    for (char *p = lowKey; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    const bool isDate = !strcmp(lowKey, "date");
    const bool isName = !strcmp(lowKey, "fname");
    // Without quotes SV_FilterTest would compare the values as numbers, which cannot order dates
    // or tell names apart.
    if ((isDate || isName) && !quoted) {
        Com_ReportParseError("expecting quoted string with '%s' key", isDate ? "date" : "fname");
        return nullptr;
    }
    // No operator means equality, except for a date, where it means before: date "X" holds until X
    // and then expires.
    if (op < 0)
        op = isDate ? FOP_LT : FOP_EQ;
    bool isText = true, isCvar = false;
    int32_t number = 0;
    if (!quoted && SV_FilterIsInteger(value)) {
        isText = false;
        number = SV_FilterClampedInt(value);
    }
    // With literal set, "$abc" stays plain text. Otherwise "$abc" names a cvar, "$$abc" becomes
    // the text "$abc", and a lone "$" is kept as it is.
    if (isText && !literal && value[0] == '$') {
        if (value[1] == '$')
            value++; // "$$" stands for a literal '$'
        else if (value[1])
            isCvar = true;
    }
    // Key and text are placed behind the node in one allocation, so one Z_Free releases all three.
    // Date and fname nodes point at buffers in flt instead and need no room for a key.
    const size_t keyLen = (isDate || isName) ? 0 : strlen(lowKey) + 1;
    const size_t valueLen = isText ? strlen(value) + 1 : 0;
    // next, child and removed are not set here, yet the list functions read them, so the memory
    // must come zeroed.
    auto *node = (filterNode_t *)Z_Malloc((int)(sizeof(filterNode_t) + keyLen + valueLen));
    char *extra = (char *)(node + 1);
    if (isDate) {
        node->key = flt.now;
    } else if (isName) {
        node->key = flt.plainName;
    } else {
        memcpy(extra, lowKey, keyLen);
        node->key = extra;
        extra += keyLen;
    }
    if (isText) {
        memcpy(extra, value, valueLen);
        node->text = extra;
    }
    node->number = number;
    node->op = (unsigned)op;
    node->isDate = isDate;
    node->isName = isName;
    node->isText = isText;
    node->quoted = quoted;
    node->isCvar = isCvar;
    flt.nodeCount++;
    if (isDate && op == FOP_LT)
        flt.expireCount++;
    return node;
}

filterNode_t *SV_FilterNewAction(const char *reason) {
    char cut[FILTER_REASON_CHARS + 1];
    V_strncpyz(cut, reason, sizeof(cut));
    const size_t len = strlen(cut) + 1;
    auto *node = (filterNode_t *)Z_Malloc((int)(sizeof(filterNode_t) + len));
    memcpy(node + 1, cut, len);
    node->key = (const char *)(node + 1);
    node->op = FOP_DROP;
    flt.nodeCount++;
    return node;
}

// Depends on the type left by the latest scan, so call it before scanning again. A quoted "}" is
// not punctuation and does not match.
bool SV_TokenIs(const char *tok, const char *text) { return scanTokenType == SCANTOK_PUNCT && !strcmp(tok, text); }

int SV_OperatorOfToken() {
    switch (scanTokenType) {
    case SCANTOK_STAR: return FOP_MATCH;
    case SCANTOK_EQ: return FOP_EQ;
    case SCANTOK_NE: return FOP_NE;
    case SCANTOK_LT: return FOP_LT;
    case SCANTOK_LE: return FOP_LE;
    case SCANTOK_GT: return FOP_GT;
    case SCANTOK_GE: return FOP_GE;
    default: return -1;
    }
}

// Parses one condition with its children, or one drop, from a first token the caller has already
// scanned, and returns the place to go on or null after an error. For example, rate < 5000 drop
// "Slow" gives a node with key rate, operator FOP_LT and number 5000, whose child is the drop
// node.
const char *SV_FilterParseNode(const char *cursor, const char *firstToken, int depth, filterNode_t **out) {
    if (scanTokenType == SCANTOK_WORD && !V_strcmpi(firstToken, "drop")) {
        const char *save = cursor;
        const char *tok = Com_ScanOperatorToken(&cursor, false);
        if (scanTokenType == SCANTOK_QUOTED) {
            *out = SV_FilterNewAction(tok);
            return cursor;
        }
        if (scanTokenType == SCANTOK_NEWLINE || scanTokenType == SCANTOK_END || SV_TokenIs(tok, "}")) {
            *out = SV_FilterNewAction("");
            return save;
        }
        Com_ReportParseError("unexpected '%s'", tok);
        return nullptr;
    }
    if (scanTokenType != SCANTOK_WORD) {
        Com_ReportParseError("unexpected key/action '%s'", firstToken);
        return nullptr;
    }
    char key[FILTER_KEY_CHARS + 1];
    V_strncpyz(key, firstToken, sizeof(key));
    const char *tok = Com_ScanOperatorToken(&cursor, false);
    const int op = SV_OperatorOfToken();
    if (op >= 0)
        tok = Com_ScanOperatorToken(&cursor, false);
    const bool quoted = scanTokenType == SCANTOK_QUOTED;
    if ((!quoted && scanTokenType != SCANTOK_WORD) || (op == FOP_MATCH && !quoted)) {
        Com_ReportParseError("expecting value for key '%s' instead of '%s'", key, tok);
        return nullptr;
    }
    char value[PARSE_TOKEN_SIZE];
    V_strncpyz(value, tok, sizeof(value));
    filterNode_t *node = SV_FilterAllocNode(key, value, op, quoted, false);
    if (!node)
        return nullptr;
    *out = node;
    // The node is handed out before its children are parsed, so after an error below it the caller
    // still holds the whole partial tree and can free it.
    const char *save = cursor;
    tok = Com_ScanOperatorToken(&cursor, false);
    // A word on the same line starts a chain without braces. Parsing restarts at save so that the
    // word is read again as the first token of the child list.
    if (scanTokenType == SCANTOK_WORD)
        return SV_FilterParse(save, depth + 1, &node->child, false);
    if (scanTokenType == SCANTOK_NEWLINE || scanTokenType == SCANTOK_END) {
        tok = Com_ScanOperatorToken(&cursor, true);
        if (!SV_TokenIs(tok, "{")) {
            Com_ReportParseError("expecting new section/action node");
            return nullptr;
        }
    } else if (!SV_TokenIs(tok, "{")) {
        // A condition without children could never refuse anyone.
        Com_ReportParseError("unexpected '%s' after value of key '%s'", tok, key);
        return nullptr;
    }
    return SV_FilterParse(cursor, depth + 1, &node->child, true);
}

// -- evaluation ------------------------------------------------------------------

bool SV_FilterRelation(int op, long c) {
    switch (op) {
    case FOP_EQ: return c == 0;
    case FOP_NE: return c != 0;
    case FOP_LT: return c < 0;
    case FOP_LE: return c <= 0;
    case FOP_GT: return c > 0;
    case FOP_GE: return c >= 0;
    default: return false;
    }
}

// -- writing -----------------------------------------------------------------------

void SV_FilterWriteValue(const filterNode_t *node, FILE *f) {
    const char *op = node->op == FOP_EQ ? "" : filterOpText[node->op];
    if (!node->isText) {
        fprintf(f, "%s %s%i", node->key, op, node->number);
        return;
    }
    // A literal text starting with '$' gets a second '$' so it reads back literal.
    const char *escape = (!node->isCvar && node->text[0] == '$' && node->text[1]) ? "$" : "";
    if (node->isDate || node->isName) {
        fprintf(f, "%s %s\"%s%s\"", node->isDate ? "date" : "fname", node->isDate && node->op == FOP_LT ? "" : op,
                escape, node->text);
        return;
    }
    // Quotes are kept as they were read, because they choose between text and number comparison in
    // SV_FilterTest.
    if (node->quoted)
        fprintf(f, "%s %s\"%s%s\"", node->key, op, escape, node->text);
    else
        fprintf(f, "%s %s%s%s", node->key, op, escape, node->text);
}

// -- expiry -------------------------------------------------------------------------

void SV_FilterClearMarks(filterNode_t *list) {
    // Marks tell the writer what to skip. They are cleared when a save fails, so that nodes still
    // in the tree are judged afresh by the next sweep.
    for (filterNode_t *n = list; n; n = n->next) {
        n->removed = 0;
        SV_FilterClearMarks(n->child);
    }
}

void SV_FilterMarkSubtree(filterNode_t *list) {
    for (filterNode_t *n = list; n; n = n->next) {
        n->removed = 1;
        SV_FilterMarkSubtree(n->child);
    }
}

// Marks each "before" date that no longer holds, with all below it, and returns how many it found;
// dates nested under a marked one are not counted. Only date nodes are tested, so no user info has
// to be indexed.
int SV_FilterMarkExpired(filterNode_t *list) {
    int expired = 0;
    for (filterNode_t *n = list; n; n = n->next) {
        if (n->op != FOP_DROP && n->isDate && n->op == FOP_LT && SV_FilterTest(n) == 0) {
            n->removed = 1;
            SV_FilterMarkSubtree(n->child);
            expired++;
            continue;
        }
        expired += SV_FilterMarkExpired(n->child);
    }
    return expired;
}

// Works from the leaves up: a condition whose children are all marked gets marked too. Written
// with empty braces it would not parse again, and the whole file would be refused.
void SV_FilterPropagateMarks(filterNode_t *list) {
    for (filterNode_t *n = list; n; n = n->next) {
        if (!n->child)
            continue;
        SV_FilterPropagateMarks(n->child);
        if (n->removed)
            continue;
        bool all = true;
        for (filterNode_t *c = n->child; c; c = c->next)
            all = all && c->removed;
        n->removed = all;
    }
}

int SV_FilterSweep() {
    // A fresh stamp makes the first date test format the time anew. The sweep itself frees
    // nothing; marked nodes vanish when the file is saved without them and read back.
    flt.checkStamp = Sys_ClockMsec();
    flt.nowValid = false;
    const int expired = SV_FilterMarkExpired(flt.root);
    if (expired)
        SV_FilterPropagateMarks(flt.root);
    return expired;
}

// Writes the tree to a temporary file beside the path and renames it over.
bool SV_FilterSave() {
    char temp[MAX_OSPATH];
    if (Com_sprintf(temp, sizeof(temp), "%s.tmp", flt.path) >= (int)sizeof(temp) - 1)
        return false;
    FS_MakeParentDirs(temp);
    FILE *f = Sys_OpenStdioFile(temp, "w");
    if (!f) {
        Com_Print("^3Could not write filter file '%s'\n", temp);
        return false;
    }
    SV_FilterWrite(flt.root, 0, f);
    // The error flag must be read before fclose ends the stream, and fclose can fail too when it
    // writes the last buffered bytes. The rename is tried only if all that went well, so a failed
    // write leaves the old file in place.
    const bool ok = !ferror(f);
    if (fclose(f) != 0 || !ok || rename(temp, flt.path) != 0) {
        remove(temp);
        Com_Print("^3Could not write filter file '%s'\n", flt.path);
        return false;
    }
    return true;
}

bool SV_FilterFileChanged(const char *path) {
    int64_t size, modTime, changeTime;
    Sys_QueryFileInfo(path, &size, &modTime, &changeTime);
    return strcmp(path, flt.path) || size != flt.size || modTime != flt.modTime || changeTime != flt.changeTime;
}

void SV_FilterRecordFile(const char *path) {
    V_strncpyz(flt.path, path, sizeof(flt.path));
    Sys_QueryFileInfo(path, &flt.size, &flt.modTime, &flt.changeTime);
}

// Reads the file again when it changed; a file with errors keeps the rules in force.
void SV_FilterRefresh(const char *name, const char *path) {
    if (!SV_FilterFileChanged(path))
        return;
    // SV_FilterReadFile fails alike for a missing, an empty and a broken file, so the probe and
    // the size below tell them apart: the first two drop the rules, the last keeps them.
    FILE *probe = Sys_OpenStdioFile(path, "rb");
    const bool exists = probe != nullptr;
    if (probe)
        fclose(probe);
    if (SV_FilterReadFile(path)) {
        flt.fileBad = false;
        Com_Print("...%i filter nodes loaded from '%s'\n", flt.nodeCount, name);
    } else if (!exists) {
        SV_FilterFreeList(flt.root);
        flt.root = nullptr;
        flt.nodeCount = flt.expireCount = 0;
        flt.fileBad = false;
    } else {
        int64_t size = 0, m, c;
        Sys_QueryFileInfo(path, &size, &m, &c);
        // An empty file holds no rules; anything else that failed had errors.
        if (size == 0) {
            SV_FilterFreeList(flt.root);
            flt.root = nullptr;
            flt.nodeCount = flt.expireCount = 0;
            flt.fileBad = false;
        } else {
            flt.fileBad = true;
            if (flt.root)
                Com_Print("^3Filter file '%s' has errors: the rules in force are kept\n", name);
        }
    }
    // Recorded after a failure too, so a broken file is not parsed again until it changes.
    SV_FilterRecordFile(path);
}

void SV_FilterClearAll() {
    SV_FilterFreeList(flt.root);
    flt.root = nullptr;
    flt.nodeCount = flt.expireCount = 0;
    flt.path[0] = 0;
    flt.size = flt.modTime = flt.changeTime = 0;
    flt.fileBad = false;
}

} // namespace

// -- parsing ----------------------------------------------------------------------

const char *SV_FilterParse(const char *cursor, int depth, filterNode_t **head, bool multiLine) {
    // Reads nodes until the list ends and appends each through tail, which keeps their order. With
    // multiLine the list ends after its "}" or, at depth 0, at the end of the text; without it, at
    // the end of the line or text or before a "}" left for the enclosing list.
    filterNode_t **tail = head;
    *head = nullptr;
    bool any = false;
    for (;;) {
        const char *save = cursor;
        const char *tok = Com_ScanOperatorToken(&cursor, multiLine);
        if (scanTokenType == SCANTOK_END) {
            if (multiLine && depth > 0) {
                Com_ReportParseError("unexpected end of text, expecting '}'");
                return nullptr;
            }
            return cursor;
        }
        if (scanTokenType == SCANTOK_NEWLINE)
            return save;
        if (SV_TokenIs(tok, "}")) {
            if (!multiLine)
                return save;
            if (depth == 0 || !any) {
                Com_ReportParseError("unexpected key/action '%s'", "}");
                return nullptr;
            }
            return cursor;
        }
        filterNode_t *node = nullptr;
        cursor = SV_FilterParseNode(cursor, tok, depth, &node);
        if (node) {
            *tail = node;
            tail = &node->next;
            any = true;
        }
        if (!cursor)
            return nullptr;
    }
}

filterNode_t *SV_FilterNewNode(const char *key, const char *value, int op, bool quoted) {
    return SV_FilterAllocNode(key, value, op, quoted, false);
}

// Null is returned for text without rules as well as for an error, so callers tell the two apart
// by failed. The caller owns the list.
filterNode_t *SV_FilterParseText(const char *text, const char *context, bool *failed) {
    Com_StartParseSession(context);
    filterNode_t *list = nullptr;
    const char *end = SV_FilterParse(text, 0, &list, true);
    *failed = end == nullptr;
    if (!end) {
        SV_FilterFreeList(list);
        return nullptr;
    }
    return list;
}

void SV_FilterFreeList(filterNode_t *list) {
    while (list) {
        filterNode_t *next = list->next;
        SV_FilterFreeList(list->child);
        Z_Free(list);
        list = next;
    }
}

// Replaces the tree only once the whole text has parsed; each earlier exit leaves the rules in
// force and returns false.
bool SV_FilterReadFile(const char *osPath) {
    if (!osPath || !osPath[0])
        return false;
    FILE *f = Sys_OpenStdioFile(osPath, "rb");
    if (!f)
        return false;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    if (length <= 0 || length > FILTER_MAX_FILE_BYTES || fseek(f, 0, SEEK_SET) != 0) {
        if (length > FILTER_MAX_FILE_BYTES)
            Com_Print("^3Filter file '%s' is too large\n", osPath);
        fclose(f);
        return false;
    }
    char *text = (char *)Z_Malloc((int)length + 1);
    const bool whole = fread(text, 1, (size_t)length, f) == (size_t)length;
    fclose(f);
    if (!whole) {
        Z_Free(text);
        return false;
    }
    text[length] = 0;
    // Parsing counts new nodes into flt, so the counters start at 0 for this file and get their
    // old values back if it fails.
    const int oldNodes = flt.nodeCount, oldExpire = flt.expireCount;
    flt.nodeCount = flt.expireCount = 0;
    bool failed = false;
    filterNode_t *list = SV_FilterParseText(text, osPath, &failed);
    Z_Free(text);
    if (failed) {
        flt.nodeCount = oldNodes;
        flt.expireCount = oldExpire;
        return false;
    }
    SV_FilterFreeList(flt.root);
    flt.root = list;
    flt.checkStamp = Sys_ClockMsec();
    SV_FilterFormatNow();
    return true;
}

// Writes each child list in braces with one tab per level, so a chain given on one line comes back
// as nested blocks. Marked nodes are left out with all below them.
void SV_FilterWrite(const filterNode_t *list, int depth, FILE *f) {
    for (const filterNode_t *n = list; n; n = n->next) {
        if (!n->removed) {
            for (int i = 0; i < depth; i++)
                fputc('\t', f);
            if (n->op == FOP_DROP) {
                if (n->key[0])
                    fprintf(f, "drop \"%s\"", n->key);
                else
                    fputs("drop", f);
            } else {
                SV_FilterWriteValue(n, f);
            }
            if (n->child) {
                fputs(" {\n", f);
                SV_FilterWrite(n->child, depth + 1, f);
                fputc('\n', f);
                for (int i = 0; i < depth; i++)
                    fputc('\t', f);
                fputc('}', f);
            }
        }
        if (n->next)
            fputc('\n', f);
    }
}

// Returns -1 for a drop, 1 when the condition holds and 0 when it does not. Info_BuildIndex must
// have run for the client first, except for date and drop nodes.
int SV_FilterTest(filterNode_t *node) {
    if (node->op == FOP_DROP) {
        V_strncpyz(flt.reason, node->key, FILTER_REASON_CHARS + 1);
        return -1;
    }
    const char *subject;
    if (node->isDate) {
        if (!flt.nowValid || flt.nowStamp != flt.checkStamp)
            SV_FilterFormatNow();
        subject = flt.now;
    } else if (node->isName) {
        if (!flt.plainName[0]) {
            V_strncpyz(flt.plainName, Info_IndexedValue("name"), sizeof(flt.plainName));
            V_striptoprint(flt.plainName);
        }
        subject = flt.plainName;
    } else {
        subject = Info_IndexedValue(node->key);
    }
    // strtol reads an empty value or a word as 0, so a client whose rate is empty meets rate <
    // 5000.
    if (!node->isText)
        return SV_FilterRelation(node->op, strtol(subject, nullptr, 10) < node->number   ? -1
                                           : strtol(subject, nullptr, 10) > node->number ? 1
                                                                                         : 0);
    const char *value = node->isCvar ? Cvar_StringValue(node->text + 1) : node->text;
    if (!value)
        value = "";
    if (node->op == FOP_MATCH)
        return Com_MatchWildcardSimple(value, subject) ? 1 : 0;
    // Quotes choose the comparison: as text, without regard to case, "10" comes before "9", while
    // the bare form below compares both sides as numbers.
    if (node->quoted)
        return SV_FilterRelation(node->op, V_strcmpi(subject, value)) ? 1 : 0;
    const long a = strtol(subject, nullptr, 10), b = strtol(value, nullptr, 10);
    return SV_FilterRelation(node->op, a < b ? -1 : a > b ? 1 : 0) ? 1 : 0;
}

// Depth first: a failed condition skips its children, and the first drop reached ends the search
// with its reason in flt.reason.
int SV_FilterEvalList(filterNode_t *list) {
    for (filterNode_t *n = list; n; n = n->next) {
        const int t = SV_FilterTest(n);
        if (t == -1)
            return -1;
        if (t == 1 && SV_FilterEvalList(n->child) == -1)
            return -1;
    }
    return 0;
}

// Returns an empty string to let the client in, or else the reason for refusing. The reason may
// lie in flt, so use it before the next check.
const char *SV_FilterCheck(const char *userinfo, const netAddress_t *from) {
    if (!from || from->type == ADDR_BAD || from->type == ADDR_BOT || from->type == ADDR_LOOPBACK)
        return "";
    if (!flt.root)
        return "";
    Info_BuildIndex(userinfo ? userinfo : "");
    // Name, reason and time are cached for one check and must be reset here, or those of the
    // previous client would be used.
    flt.plainName[0] = 0;
    flt.reason[0] = 0;
    flt.checkStamp = Sys_ClockMsec();
    flt.nowValid = false;
    for (filterNode_t *n = flt.root; n; n = n->next) {
        const int t = SV_FilterTest(n);
        if (t == -1 || (t == 1 && SV_FilterEvalList(n->child) == -1))
            return flt.reason[0] ? flt.reason : "Banned.";
    }
    return "";
}

bool SV_FilterNameAllowed(const char *name) {
    if (!name || !name[0] || name[0] == '.' || strlen(name) >= MAX_VPATH)
        return false;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':' || (uint8_t)*p < 32)
            return false;
    return FS_IsSafeExtension(name, false, nullptr) && !FS_HasTraversal(name);
}

// Takes over newList on every path, freeing it or linking it into the tree. Returns false if
// filtering is off, the name is refused or new rules meet a broken file. It returns true even when
// saving fails, since the new rules then still hold in memory.
static bool SV_FilterUpdateResult(const char *fileName, filterNode_t *newList) {
    if (!fileName || !fileName[0]) {
        SV_FilterFreeList(newList);
        SV_FilterClearAll();
        return false;
    }
    if (!SV_FilterNameAllowed(fileName)) {
        Com_Print("^3sv_filter must name a file in the game folder, not '%s'\n", fileName);
        SV_FilterFreeList(newList);
        return false;
    }
    char path[MAX_OSPATH];
    V_strncpyz(path, FS_JoinOSPath(FS_HomeOrBasePath(), FS_ActiveGameFolder(), fileName), sizeof(path));
    // Read first, so edits made on disk since the last load are kept when the tree is written
    // back.
    SV_FilterRefresh(fileName, path);
    if (newList) {
        if (flt.fileBad) {
            Com_Print("^3Filter file '%s' has errors: fix it before adding rules\n", fileName);
            SV_FilterFreeList(newList);
            return false;
        }
        SV_FilterClearMarks(flt.root);
        // New rules go before the old ones, so their reason is found first.
        filterNode_t *last = newList;
        while (last->next)
            last = last->next;
        last->next = flt.root;
        flt.root = newList;
        if (flt.expireCount)
            SV_FilterSweep();
        V_strncpyz(flt.path, path, sizeof(flt.path));
        if (SV_FilterSave()) {
            flt.size = -1; // read back what was written
            SV_FilterRefresh(fileName, path);
        } else {
            SV_FilterClearMarks(flt.root);
        }
        return true;
    }
    if (flt.expireCount && SV_FilterSweep()) {
        if (SV_FilterSave()) {
            flt.size = -1;
            SV_FilterRefresh(fileName, path);
        } else {
            SV_FilterClearMarks(flt.root);
        }
    }
    return true;
}

void SV_FilterUpdate(const char *fileName, filterNode_t *newList) { SV_FilterUpdateResult(fileName, newList); }

void SV_FilterLoad(const char *fileName) { SV_FilterUpdate(fileName, nullptr); }

// An update that reloads the file frees this tree, so the pointer must not be kept across one.
filterNode_t *SV_FilterRoot() { return flt.root; }

int SV_FilterExpireCount() { return flt.expireCount; }

void SV_FilterShutdown() { SV_FilterClearAll(); }

// -- calendar ----------------------------------------------------------------------

static int SV_MonthDays(int month, int yearSince1900) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = yearSince1900 + 1900;
    if (month == 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[month];
}

void SV_FilterAddMinutes(struct tm *t, int minutes) {
    // Carries minutes into hours and days; minutes must not be negative. 23:50 plus 20 makes a
    // total of 70, which leaves 10 minutes and 24 hours, and those become hour 0 and one day. 64
    // bits keep the sum from overflowing.
    const int64_t total = (int64_t)t->tm_min + minutes;
    const int64_t hours = t->tm_hour + total / 60;
    t->tm_min = (int)(total % 60);
    t->tm_hour = (int)(hours % 24);
    int64_t days = hours / 24;
    // Moves a month at a time. For 30 January plus 5 days, 1 day is left in the month, so 2 are
    // used to reach 1 February and the other 3 give 4 February.
    while (days > 0) {
        const int left = SV_MonthDays(t->tm_mon, t->tm_year) - t->tm_mday;
        if (days <= left) {
            t->tm_mday += (int)days;
            break;
        }
        days -= left + 1;
        t->tm_mday = 1;
        if (++t->tm_mon == 12) {
            t->tm_mon = 0;
            t->tm_year++;
        }
    }
}

void SV_FilterAddMonths(struct tm *t, int months) {
    static constexpr int plainDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The last day of a month stays the last: 31 January plus one month gives 28 or 29 February,
    // and 30 April gives 31 May. The table ignores leap years, so 28 February counts as a last day
    // in those too.
    const bool wasLast = t->tm_mday == plainDays[t->tm_mon];
    const int m = t->tm_mon + months;
    t->tm_year += m / 12;
    t->tm_mon = m % 12;
    const int length = SV_MonthDays(t->tm_mon, t->tm_year);
    if (t->tm_mday >= length || wasLast)
        t->tm_mday = length;
}

// -- commands -----------------------------------------------------------------------

static clientSlot_t *SV_FilterClientArg(const char *arg) {
    const int count = SV_MaxClients();
    if (!svs.clients || count <= 0 || !arg[0])
        return nullptr;
    bool digits = true;
    for (const char *p = arg; *p; p++)
        digits = digits && *p >= '0' && *p <= '9';
    // One to three digits are taken as a slot number only, so a player named "12" has to be given
    // by slot; longer numbers are looked up as names.
    if (digits && strlen(arg) < 4) {
        const int n = atoi(arg);
        if (n < count && svs.clients[n].state != CS_FREE)
            return &svs.clients[n];
        return nullptr;
    }
    char wanted[64];
    V_strncpyz(wanted, arg, sizeof(wanted));
    V_striptoprint(wanted);
    for (int i = 0; i < count; i++) {
        clientSlot_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        char plain[64];
        V_strncpyz(plain, cl->name, sizeof(plain));
        V_striptoprint(plain);
        if (!V_strcmpi(cl->name, arg) || !V_strcmpi(plain, wanted))
            return cl;
    }
    return nullptr;
}

static bool SV_FilterEnabled() {
    const char *name = Cvar_StringValue("sv_filter");
    if (!name || !name[0]) {
        Com_Print("Filter system is not enabled.\n");
        SV_FilterUpdate("", nullptr);
        return false;
    }
    return true;
}

// The writer puts values between quotes and has no escape for these characters, so one of them
// would break the stored rule.
static bool SV_FilterStorable(const char *text) {
    for (const char *p = text; *p; p++)
        if (*p == '"' || *p == '\n' || *p == '\r')
            return false;
    return true;
}

static void SV_Filter_f() {
    if (!SV_FilterEnabled())
        return;
    if (Cmd_ArgCount() < 2) {
        Com_Print("Usage: %s <id> [key1] [key2] ... [keyN] [date +<duration[h|d|w|m]>|<date> ] [reason <text>]\n"
                  "Default key is \"ip\"\n"
                  "Default duration unit is minutes, h(ours), d(ays), w(eeks), m(onths) suffixes can also be "
                  "specified.\n",
                  Cmd_ArgAt(0));
        return;
    }
    clientSlot_t *cl = SV_FilterClientArg(Cmd_ArgAt(1));
    if (!cl) {
        Com_Print("Unknown client '%s'\n", Cmd_ArgAt(1));
        return;
    }
    char userinfo[MAX_INFO_STRING];
    V_strncpyz(userinfo, cl->userinfo, sizeof(userinfo));
    const time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);

    char reason[FILTER_REASON_CHARS + 1] = "";
    char date[32] = "";
    char keys[32][FILTER_KEY_CHARS + 1];
    int keyCount = 0;
    const int argc = Cmd_ArgCount();
    for (int i = 2; i < argc; i++) {
        const char *arg = Cmd_ArgAt(i);
        if (!V_strcmpi(arg, "reason")) {
            if (++i >= argc) {
                Com_Print("^3missing reason value\n");
                return;
            }
            V_strncpyz(reason, Cmd_ArgAt(i), sizeof(reason));
        } else if (!V_strcmpi(arg, "date")) {
            if (++i >= argc) {
                Com_Print("^3missing date value\n");
                return;
            }
            const char *d = Cmd_ArgAt(i);
            if (d[0] == '+') {
                const char *p = d + 1;
                if (*p < '1' || *p > '9') {
                    Com_Print("expecting integer value for duration\n");
                    return;
                }
                int64_t n = 0;
                while (*p >= '0' && *p <= '9') {
                    // Capped while reading, so a long row of digits cannot overflow.
                    n = std::min<int64_t>(n * 10 + (*p - '0'), 1000000);
                    p++;
                }
                struct tm until = lt;
                switch (*p) {
                // Just the one character after the digits is looked at. Of the products only weeks
                // can pass the limit of int: 1000000 * 10080 is about ten billion and is held to
                // INT_MAX.
                case 0: SV_FilterAddMinutes(&until, (int)n); break;
                case 'h': case 'H': SV_FilterAddMinutes(&until, (int)std::min<int64_t>(n * 60, INT_MAX)); break;
                case 'd': case 'D': SV_FilterAddMinutes(&until, (int)std::min<int64_t>(n * 1440, INT_MAX)); break;
                case 'w': case 'W': SV_FilterAddMinutes(&until, (int)std::min<int64_t>(n * 10080, INT_MAX)); break;
                case 'm': case 'M': SV_FilterAddMonths(&until, (int)std::min<int64_t>(n, 12000)); break;
                default: Com_Print("^3unsupported date suffix '%c'\n", *p); return;
                }
                Com_sprintf(date, sizeof(date), "%04i-%02i-%02i %02i:%02i", until.tm_year + 1900, until.tm_mon + 1,
                            until.tm_mday, until.tm_hour, until.tm_min);
            } else {
                // The stored form holds this between quotes: cut it so the rule still fits.
                V_strncpyz(date, d, 25);
            }
        } else if (keyCount < 32) {
            Info_BuildIndex(userinfo);
            // A key the client has no value for is skipped without a message; if none is left, the
            // rule falls back to ip.
            if (Info_IndexedValue(arg)[0])
                V_strncpyz(keys[keyCount++], arg, sizeof(keys[0]));
        }
    }
    if (!SV_FilterStorable(reason) || !SV_FilterStorable(date)) {
        Com_Print("^3quotes and line breaks cannot be stored in a rule\n");
        return;
    }
    if (!keyCount)
        V_strncpyz(keys[keyCount++], "ip", sizeof(keys[0]));

    // The nodes are built directly: user-info values stay literal text.
    char line[4096] = "";
    // at is the link the next node goes into. Moving it to child each time nests the nodes, so all
    // conditions must hold: the default key with a date gives ip { date { drop } }.
    filterNode_t *head = nullptr, **at = &head;
    Info_BuildIndex(userinfo);
    for (int k = 0; k < keyCount; k++) {
        char value[MAX_INFO_STRING];
        Info_BuildIndex(userinfo);
        V_strncpyz(value, Info_IndexedValue(keys[k]), sizeof(value));
        if (!SV_FilterStorable(value)) {
            Com_Print("^3the value of '%s' cannot be stored in a rule\n", keys[k]);
            SV_FilterFreeList(head);
            return;
        }
        // Quoted, so this cannot return null even for fname or date, and literal, so a '$' in the
        // client's value does not name a cvar.
        filterNode_t *n = SV_FilterAllocNode(keys[k], value, -1, true, true);
        *at = n;
        at = &n->child;
        const int used = (int)strlen(line);
        Com_sprintf(line + used, (int)sizeof(line) - used, " %s \"%s\"", keys[k], value);
    }
    if (date[0]) {
        filterNode_t *n = SV_FilterAllocNode("date", date, -1, true, true);
        *at = n;
        at = &n->child;
        const int used = (int)strlen(line);
        Com_sprintf(line + used, (int)sizeof(line) - used, " date \"%s\"", date);
    }
    *at = SV_FilterNewAction(reason);
    const int used = (int)strlen(line);
    if (reason[0])
        Com_sprintf(line + used, (int)sizeof(line) - used, " drop \"%s\"", reason);
    else
        Com_sprintf(line + used, (int)sizeof(line) - used, " drop");
    Com_DevPrint("bancmd: `%s`\n", line);
    // The client is disconnected only if the rule was taken. head belongs to the callee now and
    // may already be freed, so the reason comes from the local copy.
    if (SV_FilterUpdateResult(Cvar_StringValue("sv_filter"), head))
        SV_DisconnectClient(cl, reason[0] ? reason : "Banned.");
}

static void SV_FilterCmd_f() {
    if (!SV_FilterEnabled())
        return;
    if (Cmd_ArgCount() < 2) {
        Com_Print("Usage: %s <filter format string>\n", Cmd_ArgAt(0));
        return;
    }
    // The raw line is needed because the parser tells quoted values from bare ones. The loops
    // below skip leading blanks, the command word and one blank after it.
    const char *text = Cmd_LineText();
    while (*text == ' ' || *text == '\t')
        text++;
    while (*text && *text != ' ' && *text != '\t')
        text++;
    if (*text)
        text++;
    bool failed = false;
    filterNode_t *list = SV_FilterParseText(text, "command", &failed);
    if (failed || !list)
        return;
    // A drop at the top level has no condition and would refuse every client that is checked.
    for (const filterNode_t *n = list; n; n = n->next) {
        if (n->op == FOP_DROP) {
            Com_Print("^3Standalone \"drop\" nodes is not allowed!\n");
            SV_FilterFreeList(list);
            return;
        }
    }
    SV_FilterUpdate(Cvar_StringValue("sv_filter"), list);
}

void SV_AddFilterCommands() {
    // Names a file the server writes: out of reach of modules.
    Cvar_Get("sv_filter", "filter.txt", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
    if (!Cmd_Exists("filter"))
        Cmd_AddCommand("filter", SV_Filter_f);
    if (!Cmd_Exists("filtercmd"))
        Cmd_AddCommand("filtercmd", SV_FilterCmd_f);
}
