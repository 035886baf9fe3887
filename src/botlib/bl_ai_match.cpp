// Chat match templates: the match file, the template pieces shared with the
// reply keys, matching a text without backtracking, and reading variables.
#include "botlib/bl_ai_chat.h"

#include <cstring>

// Parses match templates into vectors of drafts, then lays them out in one block of memory as
// linked lists. A chat line is copied into the match record, and the templates whose context bits
// overlap the caller's are tried in file order until one fits. Variables are kept as an offset and
// a length into that copied text, so reading one later needs the same record and nothing from the
// template list. Loading replaces the whole list, so pointers into the old one must not outlive a
// load.
botMatchPattern_t *botMatchTemplates;

namespace {
void *templateBlock;
} // namespace

// Templates, pieces and strings share the one block, so a single free releases them. A match tried
// afterwards walks an empty list and returns 0.
void Chat_FreeMatchTemplates() {
    BotMem_Free(templateBlock);
    templateBlock = nullptr;
    botMatchTemplates = nullptr;
}

// -- pieces ----------------------------------------------------------------------------

bool Chat_LoadMatchPieces(precompSource_t *source, const char *endText, std::vector<chatPieceDraft_t> &out) {
    bool lastWasVariable = false;
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        // The end text is accepted in first place, which gives an empty piece list, and also right
        // after a comma.
        if (!strcmp(t.text, endText))
            return true;
        if (t.type == LEX_NUMBER && (t.subtype & NUM_INTEGER)) {
            // Compared as an unsigned 64-bit value before the cast, so a huge number cannot wrap
            // into range. The matcher indexes its variables with this number and does not check it
            // again.
            if (t.intValue >= (uint64_t)MAX_MATCH_VARIABLES) {
                Precomp_Error(source, "can't have more than %d match variables", MAX_MATCH_VARIABLES);
                return false;
            }
            // With no text between two variables nothing would tell where the first one ends.
            if (lastWasVariable) {
                Precomp_Error(source, "not allowed to have adjacent variables");
                return false;
            }
            out.push_back({PART_VARIABLE, (int)t.intValue, {}});
            lastWasVariable = true;
        } else if (t.type == LEX_STRING) {
            // Alternatives joined by | form one piece: "hi" | "hello" gives two, kept in the order
            // written, which is the order the matcher tries them.
            chatPieceDraft_t piece{PART_STRINGS, 0, {}};
            bool hasEmpty = false;
            for (;;) {
                Lex_StripDoubleQuotes(t.text);
                hasEmpty |= !t.text[0];
                piece.alternatives.emplace_back(t.text);
                if (!Precomp_CheckString(source, "|"))
                    break;
                if (!Precomp_ExpectType(source, LEX_STRING, 0, &t))
                    return false;
            }
            out.push_back(std::move(piece));
            // A piece that can match nothing does not keep two variables apart.
            if (!hasEmpty)
                lastWasVariable = false;
        } else {
            Precomp_Error(source, "invalid token %s", t.text);
            return false;
        }
        // Running out of source after a piece counts as success, so the caller has to check for
        // what must follow.
        if (!Precomp_ReadToken(source, &t))
            return true;
        if (!strcmp(t.text, endText))
            return true;
        if (strcmp(t.text, ",")) {
            Precomp_Error(source, "expected , or %s, found %s", endText, t.text);
            return false;
        }
    }
    return true;
}

// link points at the pointer to fill next, first the head and then each next field, so the list
// keeps the vector's order. No pieces gives a null list.
botPatternPart_t *Chat_LayOutPieces(chatArena_t &a, const std::vector<chatPieceDraft_t> &pieces) {
    botPatternPart_t *first = nullptr, **link = &first;
    for (const chatPieceDraft_t &d : pieces) {
        auto *p = (botPatternPart_t *)a.Take(sizeof(botPatternPart_t));
        p->kind = d.kind;
        p->variable = d.variable;
        p->numAlternatives = (int)d.alternatives.size();
        // The extra slot keeps the request above zero bytes for a variable, which has no
        // alternatives. It is not filled in, so readers must go by numAlternatives.
        p->alternatives = (char **)a.Take(sizeof(char *) * (d.alternatives.size() + 1));
        for (size_t i = 0; i < d.alternatives.size(); i++)
            p->alternatives[i] = a.Copy(d.alternatives[i]);
        p->next = nullptr;
        *link = p;
        link = &p->next;
    }
    return first;
}

// -- the match file ----------------------------------------------------------------------

namespace {
struct patternDraft_t {
    uint64_t context;
    int type;
    int subtype;
    std::vector<chatPieceDraft_t> pieces;
};

// A block such as 2 { 0, " is ", 1 = (5, 0); } yields one draft with context 2, type 5, subtype 0
// and three pieces. The first syntax error ends the read with false.
bool Chat_ReadMatchTemplates(precompSource_t *source, std::vector<patternDraft_t> &out) {
    lexToken_t t;
    while (Precomp_ReadToken(source, &t)) {
        if (t.type != LEX_NUMBER || !(t.subtype & NUM_INTEGER)) {
            Precomp_Error(source, "expected integer, found %s", t.text);
            return false;
        }
        const uint64_t context = t.intValue;
        if (!Precomp_ExpectString(source, "{"))
            return false;
        for (;;) {
            if (!Precomp_ReadToken(source, &t) || !strcmp(t.text, "}"))
                break;
            // The token read to look for the closing brace is the start of the first piece, so it
            // goes back.
            Precomp_UnreadLastToken(source);
            patternDraft_t p{context, 0, 0, {}};
            if (!Chat_LoadMatchPieces(source, "=", p.pieces) || !Precomp_ExpectString(source, "("))
                return false;
            if (!Precomp_ExpectType(source, LEX_NUMBER, NUM_INTEGER, &t))
                return false;
            p.type = (int)t.intValue;
            if (!Precomp_ExpectString(source, ",") || !Precomp_ExpectType(source, LEX_NUMBER, NUM_INTEGER, &t))
                return false;
            p.subtype = (int)t.intValue;
            if (!Precomp_ExpectString(source, ")") || !Precomp_ExpectString(source, ";"))
                return false;
            out.push_back(std::move(p));
        }
    }
    return true;
}

botMatchPattern_t *Chat_LayOutTemplates(chatArena_t &a, const std::vector<patternDraft_t> &drafts) {
    botMatchPattern_t *first = nullptr, **link = &first;
    for (const patternDraft_t &d : drafts) {
        auto *m = (botMatchPattern_t *)a.Take(sizeof(botMatchPattern_t));
        m->context = d.context;
        m->type = d.type;
        m->subtype = d.subtype;
        m->pieces = Chat_LayOutPieces(a, d.pieces);
        m->next = nullptr;
        *link = m;
        link = &m->next;
    }
    return first;
}
} // namespace

void Chat_LoadMatchTemplates(const char *fileName) {
    // The old templates go first, so a load that fails leaves none at all.
    Chat_FreeMatchTemplates();
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *source = Precomp_LoadSource(fileName);
    if (!source) {
        BotLib_Print(BLPRINT_ERROR, "couldn't load %s\n", fileName);
        return;
    }
    std::vector<patternDraft_t> drafts;
    const bool ok = Chat_ReadMatchTemplates(source, drafts);
    Precomp_FreeSource(source);
    if (!ok)
        return;
    botMatchTemplates = Chat_LayOut(&templateBlock, [&](chatArena_t &a) { return Chat_LayOutTemplates(a, drafts); });
    BotLib_Print(BLPRINT_MESSAGE, "loaded %s\n", fileName);
}

// -- matching -------------------------------------------------------------------------------

int Chat_StringsMatch(const botPatternPart_t *pieces, botChatMatch_t *match) {
    // Traced with variable 0, " is ", variable 1 on "sky is blue": variable 0 opens at 0, the
    // string is found at 3 and closes it with length 3, position becomes 7, and variable 1 takes
    // the remaining 4 characters.
    const char *text = match->text;
    const int textLength = (int)strnlen(text, sizeof(match->text) - 1);
    int position = 0;
    // The variable whose end is still open, or -1 when the next string must start exactly at
    // position.
    int pending = -1;
    for (const botPatternPart_t *p = pieces; p; p = p->next) {
        if (p->kind == PART_VARIABLE) {
            botMatchVariable_t &v = match->variables[p->variable];
            // The offset is stored in a signed byte. A start too far along becomes -1, which reads
            // back as an empty variable, yet the match itself goes on.
            v.offset = position <= MATCH_VARIABLE_MAX_OFFSET ? (int8_t)position : (int8_t)-1;
            v.length = 0;
            pending = p->variable;
            continue;
        }
        bool found = false;
        for (int i = 0; i < p->numAlternatives && !found; i++) {
            const char *alt = p->alternatives[i];
            const int altLength = (int)strlen(alt);
            // An empty alternative consumes nothing and leaves an open variable open. Those listed
            // after it are never tried, so it belongs last.
            if (!altLength) {
                found = true;
                break;
            }
            const int at = BotFindSubstring(text + position, alt, 0);
            // After a variable the string may lie anywhere ahead. The first alternative that fits
            // wins, even if a later one occurs earlier in the text.
            if (at < 0 || (pending < 0 && at != 0))
                continue;
            if (pending >= 0) {
                botMatchVariable_t &v = match->variables[pending];
                if (v.offset >= 0)
                    v.length = position + at - v.offset;
                pending = -1;
            }
            position += at + altLength;
            found = true;
        }
        if (!found)
            return 0;
    }
    // A variable still open takes the rest of the text, even if that is empty. Otherwise leftover
    // text fails the match.
    if (pending >= 0) {
        botMatchVariable_t &v = match->variables[pending];
        if (v.offset >= 0)
            v.length = textLength - v.offset;
        return 1;
    }
    return position == textLength ? 1 : 0;
}

int BotMatchTemplates(const char *text, botChatMatch_t *match, uint64_t context) {
    V_strncpyz(match->text, text, sizeof(match->text));
    // Trailing newlines would count as leftover text and defeat a template that ends in a string.
    for (size_t n = strlen(match->text); n > 0 && match->text[n - 1] == '\n'; n--)
        match->text[n - 1] = 0;
    for (const botMatchPattern_t *m = botMatchTemplates; m; m = m->next) {
        // One shared bit is enough; a template with context 0 is never tried.
        if (!(m->context & context))
            continue;
        // A template that failed halfway has already written variables, so they are reset before
        // each attempt.
        for (botMatchVariable_t &v : match->variables) {
            v.offset = -1;
            v.length = 0;
        }
        if (Chat_StringsMatch(m->pieces, match)) {
            match->type = m->type;
            match->subtype = m->subtype;
            return 1;
        }
    }
    return 0;
}

// start is set even when the length is 0, so callers can copy from it without a test.
int Chat_MatchVariableSpan(const botChatMatch_t *match, int variable, const char **start) {
    *start = match->text;
    if (variable < 0 || variable >= MAX_MATCH_VARIABLES)
        return 0;
    // The record may come from the module: neither field is trusted.
    const int offset = match->variables[variable].offset;
    int length = match->variables[variable].length;
    if (offset < 0 || length <= 0)
        return 0;
    const int room = (int)sizeof(match->text) - offset;
    if (length > room)
        length = room;
    // Stops at the terminator, so stale bytes behind the text are not returned.
    const void *end = memchr(match->text + offset, 0, (size_t)length);
    if (end)
        length = (int)((const char *)end - (match->text + offset));
    *start = match->text + offset;
    return length;
}

void BotMatchVariable(const botChatMatch_t *match, int variable, char *buffer, int size) {
    if (!buffer || size < 1)
        return;
    buffer[0] = 0;
    if (variable < 0 || variable >= MAX_MATCH_VARIABLES) {
        BotLib_Print(BLPRINT_FATAL, "BotMatchVariable: variable out of range\n");
        return;
    }
    const char *start;
    int length = Chat_MatchVariableSpan(match, variable, &start);
    // A size of 8 keeps at most 7 characters and the terminator.
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, start, (size_t)length);
    buffer[length] = 0;
}
