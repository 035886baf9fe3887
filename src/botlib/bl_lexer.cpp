// Script lexer: bot script text into strings, literals, numbers, names and
// punctuations, with white space and comments skipped.
#include "botlib/bl_script.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns script text into tokens by walking one position through a zero-terminated copy held behind
// the lexScript_t. Lex_LoadFile and Lex_LoadMemory build that copy; Lex_ReadToken then skips
// blanks and comments, picks a reader by the first character and saves the result in lastToken.
// Lex_UnreadToken puts one token back for the next read, and Lex_ExpectType reads a token and
// checks it against a wanted kind. The readers share position and line, so a successful one has to
// leave position on the first character it did not use.
constexpr lexPunctuation_t lexPunctRows[] = {
#define LEX_PUNCT_ROW(id, text) {text, id, nullptr},
    LEX_PUNCTUATIONS(LEX_PUNCT_ROW)
#undef LEX_PUNCT_ROW
};
// Checks the count only. Lex_PunctuationText takes row id - 1, so LEX_PUNCTUATIONS must also list
// its rows in id order, starting at 1.
static_assert(std::size(lexPunctRows) == P_COUNT - 1);

// The chains are the same for every script, so they are built once: each row in
// table order goes in front of the first entry of its chain that is strictly
// shorter, so a chain runs longest first and equal lengths keep table order.
struct lexPunctChains_t {
    lexPunctuation_t rows[P_COUNT - 1];
    const lexPunctuation_t *heads[256];
};

const lexPunctChains_t &Lex_Chains() {
    static const lexPunctChains_t chains = [] {
        lexPunctChains_t c{};
        for (size_t i = 0; i < std::size(lexPunctRows); i++) {
            c.rows[i] = lexPunctRows[i];
            lexPunctuation_t *row = &c.rows[i];
            const size_t length = strlen(row->text);
            // The cast keeps the index within 0 to 255 where char is signed. A head left null by
            // the c{} above means that no punctuation starts with that character.
            const lexPunctuation_t **link = &c.heads[(uint8_t)row->text[0]];
            while (*link && strlen((*link)->text) >= length)
                link = (const lexPunctuation_t **)&(*link)->next;
            row->next = *link;
            *link = row;
        }
        return c;
    }();
    return chains;
}

char lexBaseFolder[LEX_MAX_BASE_FOLDER];

void Lex_Message(lexScript_t *script, int type, const char *fmt, va_list ap) VT_PRINTF(3, 0);
// Takes the va_list its callers started and must end. The line reported is where reading stands
// now, which can be past the start of the token at fault; text beyond 1023 characters is cut.
void Lex_Message(lexScript_t *script, int type, const char *fmt, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, ap);
    BotLib_Print(type, "file %s, line %d: %s\n", script->name, script->line, text);
}

// The signed cast makes bytes 128 to 255 negative, so they count as white space between tokens. So
// does the terminating zero, which is why the loop in Lex_SkipWhiteSpace tests for it.
bool Lex_IsWhite(char c) { return (signed char)c <= 32; }

// Skips white space and comments; 0 at the end of the text.
int Lex_SkipWhiteSpace(lexScript_t *s) {
    for (;;) {
        while (Lex_IsWhite(*s->position)) {
            if (!*s->position)
                return 0;
            if (*s->position == '\n')
                s->line++;
            s->position++;
        }
        if (s->position[0] != '/')
            return 1;
        if (s->position[1] == '/') {
            s->position += 2;
            while (*s->position && *s->position != '\n')
                s->position++;
            if (!*s->position)
                return 0;
            s->line++;
            s->position++;
            continue;
        }
        if (s->position[1] == '*') {
            // Searched from after the opening star: '/**/' closes, '/*/' does not.
            s->position += 2;
            while (!(s->position[0] == '*' && s->position[1] == '/')) {
                if (!*s->position)
                    return 0;
                if (*s->position == '\n')
                    s->line++;
                s->position++;
            }
            s->position += 2;
            continue;
        }
        return 1;
    }
}

// Has no bound of its own and writes two bytes from length on, so callers check for room first.
// The text stays terminated after each call, which lets an error message print a partly read
// token.
void Lex_Store(lexToken_t *t, int &length, char c) {
    t->text[length++] = c;
    t->text[length] = 0;
}

// Reads the escape after a backslash; 0 stored and the character left to be read again when unknown.
char Lex_ReadEscape(lexScript_t *s) {
    s->position++; // the backslash
    const char c = *s->position;
    switch (c) {
    case '\\': case '"': case '\'': case '?': s->position++; return c;
    case 'a': s->position++; return 7;
    case 'b': s->position++; return 8;
    case 'f': s->position++; return 12;
    case 'n': s->position++; return 10;
    case 'r': s->position++; return 13;
    case 't': s->position++; return 9;
    case 'v': s->position++; return 11;
    default: break;
    }
    // Numeric escapes: after x the value builds in base 16, while a plain digit starts a decimal
    // number, not the octal one of C. \x41 and \65 both give 65, the letter A.
    int value = 0;
    if (c == 'x') {
        s->position++;
        for (;;) {
            const char d = *s->position;
            int digit;
            if (d >= '0' && d <= '9')
                digit = d - '0';
            else if (d >= 'a' && d <= 'z')
                digit = d - 'a' + 10;
            else if (d >= 'A' && d <= 'Z')
                digit = d - 'A' + 10;
            else
                break;
            // Digits past this bound are still consumed but no longer added, so value cannot
            // overflow; it is above 255 by then and gets capped below.
            if (value <= 0xFFFF)
                value = value * 16 + digit;
            s->position++;
        }
    } else if (c >= '0' && c <= '9') {
        while (*s->position >= '0' && *s->position <= '9') {
            if (value <= 0xFFFF)
                value = value * 10 + (*s->position - '0');
            s->position++;
        }
    } else {
        Lex_Error(s, "unknown escape char");
        return 0;
    }
    if (value > 255) {
        Lex_Warning(s, "too large value in escape character");
        value = 255;
    }
    return (char)value;
}

// Joins neighbouring strings of the same quote: "ab" "cd" becomes one token with the text "abcd",
// quotes included, and subtype is its length, here 6. LEXF_NO_STRING_JOIN stops after the first.
int Lex_ReadString(lexScript_t *s, lexToken_t *t, int type) {
    const char quote = type == LEX_STRING ? '"' : '\'';
    t->type = type;
    int length = 0;
    Lex_Store(t, length, *s->position++);
    // Room for 1020 characters between the quotes.
    auto full = [&] {
        // length already counts the opening quote, so 1021 means 1020 characters; the rest of the
        // buffer is for the closing quote and the zero.
        if (length < LEX_MAX_TOKEN - 3)
            return false;
        Lex_Error(s, "string longer than MAX_TOKEN = %d", LEX_MAX_TOKEN);
        return true;
    };
    for (;;) {
        const char c = *s->position;
        if (c == '\\' && !(s->flags & LEXF_NO_ESCAPES)) {
            if (full())
                return 0;
            Lex_Store(t, length, Lex_ReadEscape(s));
            continue;
        }
        if (c == quote) {
            s->position++;
            if (s->flags & LEXF_NO_STRING_JOIN)
                break;
            // Looking for another string moves position and line. Both are put back when none
            // follows, so that the next token gets its own white space and linesCrossed.
            char *const after = s->position;
            const int line = s->line;
            if (Lex_SkipWhiteSpace(s) && *s->position == quote) {
                s->position++;
                continue;
            }
            s->position = after;
            s->line = line;
            break;
        }
        if (!c) {
            Lex_Error(s, "missing trailing quote");
            return 0;
        }
        if (c == '\n') {
            Lex_Error(s, "newline inside string %s", t->text);
            return 0;
        }
        if (full())
            return 0;
        Lex_Store(t, length, c);
        s->position++;
    }
    Lex_Store(t, length, quote);
    t->subtype = length;
    return 1;
}

int Lex_ReadName(lexScript_t *s, lexToken_t *t) {
    t->type = LEX_NAME;
    int length = 0;
    for (;;) {
        const char c = *s->position;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')))
            break;
        if (length >= LEX_MAX_TOKEN - 1) {
            Lex_Error(s, "name longer than MAX_TOKEN = %d", LEX_MAX_TOKEN);
            return 0;
        }
        Lex_Store(t, length, c);
        s->position++;
    }
    t->subtype = length;
    return 1;
}

void Lex_FloatValue(lexToken_t *t) {
    float value = 0, divisor = 10;
    bool point = false;
    for (const char *p = t->text; *p; p++) {
        if (*p == '.') {
            if (point) {
                // A second point ends the reading: 1.2.3 keeps 1.2 and an integer value of 0.
                t->floatValue = value;
                t->intValue = 0;
                return;
            }
            point = true;
            continue;
        }
        if (point) {
            value += (float)(*p - '0') / divisor;
            divisor *= 10;
        } else {
            value = value * 10 + (float)(*p - '0');
        }
    }
    t->floatValue = value;
    // As a float the constant rounds up to 2 to the power 64. Casting a value that large to
    // uint64_t is undefined in C++, so the largest integer is stored instead.
    t->intValue = value >= 18446744073709551615.0f ? ~0ull : (uint64_t)value;
}

// The base bits come from Lex_ReadNumber. 0x1F gives 1 * 16 + 15 = 31, 010 gives 8 and 0b101 gives
// 5. Numbers above 64 bits wrap, as unsigned arithmetic does.
void Lex_IntegerValue(lexToken_t *t) {
    uint64_t value = 0;
    const char *p = t->text;
    if (t->subtype & NUM_HEX) {
        for (p += 2; *p; p++) {
            const char c = *p;
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = value * 16 + (uint64_t)digit;
        }
    } else if (t->subtype & NUM_BINARY) {
        for (p += 2; *p; p++)
            value = value * 2 + (uint64_t)(*p - '0');
    } else if (t->subtype & NUM_OCTAL) {
        for (p += 1; *p; p++)
            value = value * 8 + (uint64_t)(*p - '0');
    } else {
        for (; *p; p++)
            value = value * 10 + (uint64_t)(*p - '0');
    }
    t->intValue = value;
    t->floatValue = (float)value;
    t->subtype |= NUM_INTEGER;
}

// Collects the digits as text, then the suffixes, and converts last, because the base and
// NUM_FLOAT are settled only once the digits have been read.
int Lex_ReadNumber(lexScript_t *s, lexToken_t *t) {
    t->type = LEX_NUMBER;
    int length = 0;
    const char c0 = s->position[0], c1 = s->position[1];
    if (c0 == '0' && (c1 == 'x' || c1 == 'X' || c1 == 'b' || c1 == 'B')) {
        const bool hex = c1 == 'x' || c1 == 'X';
        t->subtype = hex ? NUM_HEX : NUM_BINARY;
        Lex_Store(t, length, *s->position++);
        Lex_Store(t, length, *s->position++);
        for (;;) {
            const char c = *s->position;
            const bool digit = hex ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
                                   : (c == '0' || c == '1');
            if (!digit)
                break;
            if (length >= LEX_MAX_TOKEN - 1) {
                Lex_Error(s, hex ? "hexadecimal number longer than MAX_TOKEN = %d"
                                 : "binary number longer than MAX_TOKEN = %d",
                          LEX_MAX_TOKEN);
                return 0;
            }
            Lex_Store(t, length, c);
            s->position++;
        }
    } else {
        bool dot = false, high = false;
        for (;;) {
            const char c = *s->position;
            if (!((c >= '0' && c <= '9') || c == '.'))
                break;
            if (length >= LEX_MAX_TOKEN - 2) {
                Lex_Error(s, "number longer than MAX_TOKEN = %d", LEX_MAX_TOKEN);
                return 0;
            }
            dot |= c == '.';
            high |= c == '8' || c == '9';
            Lex_Store(t, length, c);
            s->position++;
        }
        // A leading zero means octal unless an 8 or 9 turned up: 017 is octal, 019 decimal, and a
        // single 0 is octal with value 0.
        t->subtype = (t->text[0] == '0' && !high) ? NUM_OCTAL : NUM_DECIMAL;
        if (dot)
            t->subtype |= NUM_FLOAT;
    }
    // Takes at most one l and one u, in either order and case. A u after a float is refused and
    // stays in the text for the next token.
    for (int i = 0; i < 2; i++) {
        const char c = *s->position;
        if ((c == 'l' || c == 'L') && !(t->subtype & NUM_LONG)) {
            t->subtype |= NUM_LONG;
        } else if ((c == 'u' || c == 'U') && !(t->subtype & (NUM_FLOAT | NUM_UNSIGNED))) {
            t->subtype |= NUM_UNSIGNED;
        } else {
            break;
        }
        s->position++;
    }
    if (t->subtype & NUM_FLOAT)
        Lex_FloatValue(t);
    else
        Lex_IntegerValue(t);
    return 1;
}

// Because longer entries come first in a chain, the first match is final: no shorter one can cut a
// longer punctuation apart. On failure position stays where it was.
int Lex_ReadPunctuation(lexScript_t *s, lexToken_t *t) {
    for (const lexPunctuation_t *p = s->punctuationChains[(uint8_t)*s->position]; p; p = p->next) {
        const size_t length = strlen(p->text);
        // The length test comes first so that memcmp does not read past end.
        if ((size_t)(s->end - s->position) < length || memcmp(s->position, p->text, length))
            continue;
        memcpy(t->text, p->text, length + 1);
        s->position += length;
        t->type = LEX_PUNCT;
        t->subtype = p->id;
        return 1;
    }
    return 0;
}

// Puts record and text in one block, so the single free in Lex_Free releases both. The extra byte
// is for the zero the loaders write at end, and the cleared memory starts flags and tokenAvailable
// at 0.
lexScript_t *Lex_NewScript(int length, const char *name) {
    auto *s = (lexScript_t *)BotMem_AllocCleared((int)sizeof(lexScript_t) + length + 1);
    if (!s)
        return nullptr;
    V_strncpyz(s->name, name, sizeof(s->name));
    s->buffer = (char *)(s + 1);
    s->position = s->buffer;
    s->length = length;
    s->end = s->buffer + length;
    s->line = s->lastLine = 1;
    s->punctuationChains = Lex_Chains().heads;
    return s;
}

} // namespace

// LEXF_NO_ERRORS silences the message only; the reader that failed still returns 0.
void Lex_Error(lexScript_t *script, const char *fmt, ...) {
    if (script->flags & LEXF_NO_ERRORS)
        return;
    va_list ap;
    va_start(ap, fmt);
    Lex_Message(script, BLPRINT_ERROR, fmt, ap);
    va_end(ap);
}

void Lex_Warning(lexScript_t *script, const char *fmt, ...) {
    if (script->flags & LEXF_NO_WARNINGS)
        return;
    va_list ap;
    va_start(ap, fmt);
    Lex_Message(script, BLPRINT_WARNING, fmt, ap);
    va_end(ap);
}

const char *Lex_PunctuationText(int id) {
    return id >= 1 && id < P_COUNT ? lexPunctRows[id - 1].text : "";
}

void Lex_SetBaseFolder(const char *folder) { V_strncpyz(lexBaseFolder, folder ? folder : "", sizeof(lexBaseFolder)); }

// Refuses a name with two dots in a row anywhere, so a..b fails too, one that starts with a slash
// or backslash, and one that holds a colon.
bool Lex_PathRefused(const char *path) {
    return strstr(path, "..") || path[0] == '/' || path[0] == '\\' || strchr(path, ':');
}

// The script keeps the name without the base folder, and its messages show it that way. Only the
// name goes through Lex_PathRefused, not the folder.
lexScript_t *Lex_LoadFile(const char *name) {
    char path[LEX_MAX_PATH];
    const int needed = lexBaseFolder[0] ? snprintf(path, sizeof(path), "%s/%s", lexBaseFolder, name)
                                        : snprintf(path, sizeof(path), "%s", name);
    // A cut path would open another file than the one named.
    if (needed >= (int)sizeof(path) || Lex_PathRefused(name)) {
        BotLib_Print(BLPRINT_ERROR, "refused script path %s\n", name);
        return nullptr;
    }
    if (!botImport.FileOpen)
        return nullptr;
    int handle = 0;
    const int length = botImport.FileOpen(path, &handle, 0);
    if (!handle)
        return nullptr;
    lexScript_t *s = length >= 0 ? Lex_NewScript(length, name) : nullptr;
    if (s && length > 0) {
        int got = botImport.FileRead(s->buffer, length, handle);
        // A short read lowers end to what arrived, so that the rest of the block is not read as
        // script; a negative result counts as nothing read.
        if (got < length) {
            got = got < 0 ? 0 : got;
            s->length = got;
            s->end = s->buffer + got;
        }
    }
    botImport.FileClose(handle);
    if (s)
        s->end[0] = 0;
    return s;
}

// Copies the text, so the caller may release its own afterwards. A negative length is taken as 0,
// and then text is not touched.
lexScript_t *Lex_LoadMemory(const char *text, int length, const char *name) {
    if (length < 0)
        length = 0;
    lexScript_t *s = Lex_NewScript(length, name);
    if (!s)
        return nullptr;
    if (length)
        memcpy(s->buffer, text, (size_t)length);
    s->end[0] = 0;
    return s;
}

void Lex_Free(lexScript_t *script) { BotMem_Free(script); }

// Returns 0 both at the end of the text and on a bad token; only the latter prints an error,
// unless errors are off. whiteSpaceStart and whiteSpaceEnd point into the script's buffer, so they
// are valid only until Lex_Free.
int Lex_ReadToken(lexScript_t *s, lexToken_t *t) {
    if (s->tokenAvailable) {
        s->tokenAvailable = 0;
        *t = s->lastToken;
        return 1;
    }
    // Taken before the skip: a token two newlines after the last one gets linesCrossed 2.
    s->lastLine = s->line;
    memset(t, 0, sizeof(*t));
    t->whiteSpaceStart = s->position;
    if (!Lex_SkipWhiteSpace(s))
        return 0;
    t->whiteSpaceEnd = s->position;
    t->line = s->line;
    t->linesCrossed = s->line - s->lastLine;
    const char c = s->position[0];
    int ok;
    if (c == '"') {
        ok = Lex_ReadString(s, t, LEX_STRING);
    } else if (c == '\'') {
        ok = Lex_ReadString(s, t, LEX_LITERAL);
    } else if ((c >= '0' && c <= '9') || (c == '.' && s->position[1] >= '0' && s->position[1] <= '9')) {
        // A point belongs here only with a digit after it, so .5 is a number and a lone point goes
        // to Lex_ReadPunctuation.
        ok = Lex_ReadNumber(s, t);
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        ok = Lex_ReadName(s, t);
    } else {
        ok = Lex_ReadPunctuation(s, t);
        if (!ok)
            Lex_Error(s, "can't read token");
    }
    if (!ok)
        return 0;
    s->lastToken = *t;
    return 1;
}

// Holds one token: a second call before the next read replaces the first.
void Lex_UnreadToken(lexScript_t *script, const lexToken_t *token) {
    script->lastToken = *token;
    script->tokenAvailable = 1;
}

const char *Lex_TypeName(int type) {
    switch (type) {
    case LEX_STRING: return "string";
    case LEX_LITERAL: return "literal";
    case LEX_NUMBER: return "number";
    case LEX_NAME: return "name";
    case LEX_PUNCT: return "punctuation";
    default: return "";
    }
}

void Lex_NumberKindText(int subtype, char *out, int size) {
    const char *base = "";
    if (subtype & NUM_DECIMAL)
        base = "decimal";
    if (subtype & NUM_HEX)
        base = "hex";
    if (subtype & NUM_OCTAL)
        base = "octal";
    if (subtype & NUM_BINARY)
        base = "binary";
    V_strncpyz(out, base, size);
    if (subtype & NUM_LONG)
        V_strcat(out, size, " long");
    if (subtype & NUM_UNSIGNED)
        V_strcat(out, size, " unsigned");
    if (subtype & NUM_FLOAT)
        V_strcat(out, size, " float");
    if (subtype & NUM_INTEGER)
        V_strcat(out, size, " integer");
}

// Consumes the token even when it does not match. For strings, literals and names subtype is
// ignored.
int Lex_ExpectType(lexScript_t *s, int type, int subtype, lexToken_t *t) {
    if (!Lex_ReadToken(s, t)) {
        Lex_Error(s, "couldn't read expected token");
        return 0;
    }
    if (t->type != type) {
        Lex_Error(s, "expected a %s, found %s", Lex_TypeName(type), t->text);
        return 0;
    }
    // The wanted bits must all be set, and extra ones are allowed: NUM_INTEGER accepts 12 and 0xC,
    // and 0 accepts any number.
    if (t->type == LEX_NUMBER && (t->subtype & subtype) != subtype) {
        char kind[128];
        Lex_NumberKindText(subtype, kind, sizeof(kind));
        Lex_Error(s, "expected %s, found %s", kind, t->text);
        return 0;
    }
    if (t->type == LEX_PUNCT) {
        if (subtype < 0) {
            Lex_Error(s, "BUG: wrong punctuation subtype");
            return 0;
        }
        if (t->subtype != subtype) {
            Lex_Error(s, "expected %s, found %s", Lex_PunctuationText(subtype), t->text);
            return 0;
        }
    }
    return 1;
}

void Lex_SetFlags(lexScript_t *script, int flags) { script->flags = flags; }

// Looks at position alone: trailing blanks still give 0, and a token put back is not considered.
int Lex_AtEnd(const lexScript_t *script) { return script->position >= script->end; }

// Handles each end by itself, so a quote on one side only is removed as well. It works in place on
// the text alone; a token's subtype keeps the old length.
void Lex_StripDoubleQuotes(char *text) {
    if (text[0] == '"')
        memmove(text, text + 1, strlen(text));
    const size_t n = strlen(text);
    if (n && text[n - 1] == '"')
        text[n - 1] = 0;
}

void Lex_StripSingleQuotes(char *text) {
    if (text[0] == '\'')
        memmove(text, text + 1, strlen(text));
    const size_t n = strlen(text);
    if (n && text[n - 1] == '\'')
        text[n - 1] = 0;
}
