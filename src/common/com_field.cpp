// Tab completion of command lines in edit fields.
#include "common/com_field.h"

#include "common/common.h"
#include "filesystem/fs_public.h"

#include <cstring>

// -- completion state ------------------------------------------------------------
static struct {
    editField_t *field;        // the field being completed
    const char *completion;    // the word being completed (in the tokeniser's store)
    int matchCount;
    // The longest start, ignoring case, shared by the names collected so far; with a single match
    // it is that whole name.
    char shortestMatch[MAX_STRING_CHARS];
} comp;

void Field_Reset(editField_t *field) {
    field->cursor = 0;
    field->scroll = 0;
    memset(field->buffer, 0, sizeof(field->buffer));
}

static void Field_ResetMatches() {
    comp.matchCount = 0;
    comp.shortestMatch[0] = 0;
}

static int Field_Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

static bool Field_HasPrefix(const char *name, const char *prefix) {
    return V_strncmpi(name, prefix, (int)strlen(prefix)) == 0;
}

// Visitor for the collecting walk. The first match is copied whole and later ones cut it back to
// what they share: "timescale" then "timelimit" leaves "time". The letter case kept is that of the
// first match.
void Field_CollectMatch(const char *name) {
    if (!Field_HasPrefix(name, comp.completion))
        return;
    if (comp.matchCount == 0) {
        V_strncpyz(comp.shortestMatch, name, sizeof(comp.shortestMatch));
    } else {
        int i = 0;
        // Stops at the end of either string too, so "map" arriving after "mapname" leaves "map".
        while (comp.shortestMatch[i] && name[i] &&
               Field_Lower((unsigned char)comp.shortestMatch[i]) == Field_Lower((unsigned char)name[i]))
            i++;
        comp.shortestMatch[i] = 0;
    }
    comp.matchCount++;
}

// For the second walk, run once Field_FinishCompletion has returned false. By then shortestMatch
// is what the matches have in common, so testing against it lists the collected names again
// without storing them.
void Field_PrintMatch(const char *name) {
    if (Field_HasPrefix(name, comp.shortestMatch))
        Com_Print("    %s\n", name);
}

void Field_PrintCvarMatch(const char *name) {
    if (!Field_HasPrefix(name, comp.shortestMatch))
        return;
    char value[ELIDE_SIZE];
    Com_ElideMiddle(value, Cvar_StringValue(name));
    Com_Print("    %s = \"%s\"\n", name, value);
}

void Field_AddSpace() {
    editField_t *f = comp.field;
    int len = (int)strlen(f->buffer);
    // At length 510 the blank lands at index 510 and the terminator at 511, the last byte of the
    // buffer. A line already ending in a blank gets no second one.
    if (len >= 1 && len <= 510 && f->buffer[len - 1] != ' ') {
        f->buffer[len] = ' ';
        f->buffer[len + 1] = 0;
        f->cursor = len + 1;
    }
}

// Puts the shared start in place of the typed word. True means nothing is left to list (no match,
// or exactly one); false asks the caller to walk the names again with a printing visitor.
bool Field_FinishCompletion() {
    if (comp.matchCount == 0)
        return true;
    editField_t *f = comp.field;
    int len = (int)strlen(f->buffer);
    int wordLen = (int)strlen(comp.completion);
    // The word is taken to be the tail of the line: in "\exec au" the length is 8 and the word 2,
    // so the cut is at 6, just after the blank.
    int start = len >= wordLen ? len - wordLen : 0;
    f->buffer[start] = 0;
    V_strcat(f->buffer, sizeof(f->buffer), comp.shortestMatch);
    f->cursor = (int)strlen(f->buffer);
    if (comp.matchCount == 1) {
        Field_AddSpace();
        return true;
    }
    Com_Print("]%s\n", f->buffer);
    return false;
}

// -- the engine ----------------------------------------------------------------
// A line that names a cvar and nothing more, once completed, is followed by
// the cvar's current value, so that editing the value starts from it. A
// value holding ';' is quoted, else it would run as a second command.
static void Field_AppendCvarValue(const char *text) {
    editField_t *f = comp.field;
    while (*text == '\\' || *text == '/')
        text++;
    Cmd_Tokenize(text);
    cvarEntry_t *v = Cvar_Find(Cmd_ArgAt(0));
    // An unknown name, an empty value or an argument already typed leaves the line as it is.
    if (!v || !v->string[0] || Cmd_ArgCount() > 1)
        return;
    char value[MAX_EDIT_LINE];
    if (strchr(v->string, ';'))
        Com_sprintf(value, sizeof(value), "\"%s\"", v->string);
    else
        V_strncpyz(value, v->string, sizeof(value));
    int len = (int)strlen(f->buffer);
    // A blank followed by a quote: the value takes the quote's place.
    if (len >= 2 && f->buffer[len - 1] == '"' && f->buffer[len - 2] == ' ')
        len--;
    // 511 characters and the terminator fill the buffer; a value that would not fit is left out
    // whole rather than cut short.
    if (len + (int)strlen(value) > 511)
        return;
    f->buffer[len] = 0;
    V_strcat(f->buffer, sizeof(f->buffer), value);
    f->cursor = (int)strlen(f->buffer);
    Field_AddSpace();
}

// Completes the last word of text, writing the result to comp.field, which must be set first.
// Field_CompleteLine passes the field's own buffer as text, so edits to the line made here also
// show through text.
void Field_CompleteTokens(const char *text, bool commands, bool cvars) {
    for (;;) {
        while (*text == ' ' || *text == '"')
            text++;
        Cmd_TokenizeRaw(text);
        int len = (int)strlen(text);
        int argNum;
        // A trailing blank means a new, still empty word has begun: "exec " and "exec a" both give
        // argNum 2, the first with an empty word to complete.
        if (len > 0 && text[len - 1] == ' ') {
            comp.completion = "";
            argNum = Cmd_ArgCount() + 1;
        } else {
            comp.completion = Cmd_ArgAt(Cmd_ArgCount() > 0 ? Cmd_ArgCount() - 1 : 0);
            argNum = Cmd_ArgCount();
        }

        editField_t *f = comp.field;
        // The line is made to start with a backslash: a leading '/' is replaced, otherwise the
        // text moves up by one, terminator included, and the cursor with it. A line of 511
        // characters has no room for that and is not completed.
        if (f->buffer[0] && f->buffer[0] != '\\') {
            if (f->buffer[0] == '/') {
                f->buffer[0] = '\\';
            } else {
                int flen = (int)strlen(f->buffer);
                if (flen + 1 > 511)
                    return;
                memmove(f->buffer + 1, f->buffer, flen + 1);
                f->buffer[0] = '\\';
                f->cursor++;
            }
        }

        if (argNum <= 1) {
            // Names are compared without their slash. Field_FinishCompletion then measures only
            // the bare word, so for "\ex" it cuts at 3 - 2 = 1 and the backslash stays.
            if (*comp.completion == '\\' || *comp.completion == '/')
                comp.completion++;
            // Reset once before both walks, so that commands and cvars count together and share
            // one common start.
            Field_ResetMatches();
            if (!comp.completion[0])
                return;
            if (commands)
                Cmd_ForEachName(Field_CollectMatch);
            if (cvars)
                Cvar_VisitNames(Field_CollectMatch);
            if (!Field_FinishCompletion()) {
                if (commands)
                    Cmd_ForEachName(Field_PrintMatch);
                if (cvars)
                    Cvar_VisitNames(Field_PrintCvarMatch);
            }
            return;
        }

        char first[MAX_STRING_CHARS];
        const char *name = Cmd_ArgAt(0);
        if (*name == '\\' || *name == '/')
            name++;
        // Copied out because the token lives in the tokeniser's store, which Field_AppendCvarValue
        // and a further pass of this loop fill again.
        V_strncpyz(first, name, sizeof(first));
        // Each pass drops the text up to the next ';', so the last command of the line is the one
        // completed. Both kinds of name are allowed again, since a new command starts there.
        if (const char *semi = strchr(text, ';')) {
            text = semi + 1;
            commands = cvars = true;
            continue;
        }
        bool isCommand = Cmd_CompleteArgument(first, text, argNum);
        // matchCount can still be that of the previous Tab: completing a lone cvar name leaves 1
        // and adds a blank, so the next Tab arrives here with argNum 2 and appends the value,
        // unless an argument completer has changed the count.
        if ((comp.matchCount == 1 || isCommand) && cvars)
            Field_AppendCvarValue(text);
        return;
    }
}

void Field_CompleteLine(editField_t *field) {
    comp.field = field;
    Field_CompleteTokens(field->buffer, true, true);
}

// A visitor receives only the name, so the filter is passed to the two wrappers below through this
// static.
static bool (*fieldAcceptName)(const char *name);
static void Field_CollectAccepted(const char *name) {
    if (fieldAcceptName(name))
        Field_CollectMatch(name);
}
static void Field_PrintAccepted(const char *name) {
    if (fieldAcceptName(name))
        Field_PrintMatch(name);
}

// Relies on comp.field and comp.completion as Field_CompleteTokens left them. Both walks must use
// the same filter, else the printed list would differ from the names that were counted.
void Field_CompleteFromFilesWhere(const char *dir, const char *ext, bool stripExt, int listFlags,
                                  bool (*accept)(const char *name)) {
    fieldAcceptName = accept;
    Field_ResetMatches();
    FS_CompleteNames(dir, ext, stripExt, accept ? Field_CollectAccepted : Field_CollectMatch, listFlags);
    if (!Field_FinishCompletion())
        FS_CompleteNames(dir, ext, stripExt, accept ? Field_PrintAccepted : Field_PrintMatch, listFlags);
}

void Field_CompleteFromFiles(const char *dir, const char *ext, bool stripExt, int listFlags) {
    Field_CompleteFromFilesWhere(dir, ext, stripExt, listFlags, nullptr);
}

void Field_CompleteFromNames(void (*forEachName)(nameVisitor_t visitor)) {
    Field_ResetMatches();
    forEachName(Field_CollectMatch);
    if (!Field_FinishCompletion())
        forEachName(Field_PrintMatch);
}

void Field_CompleteWithCommandText(const char *binding) {
    editField_t *f = comp.field;
    if (binding && binding[0]) {
        char text[MAX_EDIT_LINE];
        if (strchr(binding, ';'))
            Com_sprintf(text, sizeof(text), "\"%s\"", binding);
        else
            V_strncpyz(text, binding, sizeof(text));
        // A text that would push the line past 511 characters is dropped whole; the closing blank
        // is still tried.
        if (strlen(f->buffer) + strlen(text) <= 511) {
            V_strcat(f->buffer, sizeof(f->buffer), text);
            f->cursor = (int)strlen(f->buffer);
        }
    }
    Field_AddSpace();
}
