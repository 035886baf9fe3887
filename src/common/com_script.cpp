// Script tokenisers, the parse context and the small readers built on them.
#include "common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

// Written by Com_ScanOperatorToken alone; Com_ScanToken leaves it as it was, so it says nothing
// about a plain scan.
scanTokenType_t scanTokenType;

// Both scanners fill this one buffer. The readers below compare or convert a token before they
// scan again; a caller that needs two tokens at once has to copy the first.
static char parseToken[PARSE_TOKEN_SIZE];

// There is one context for all scripts. Starting a session overwrites it and saves nothing, so a
// script opened halfway through another loses the outer name and line count.
static struct {
    char name[MAX_STRING_CHARS]; // shown in error and warning reports
    int line;                    // the line the scanner has reached, from 1
    int tokenLine;               // where the last token began; 0 for no token
} parseContext = {"", 1, 0};

// Call this before the first scan of a text, or its line numbers carry on from the text before.
void Com_StartParseSession(const char *name) {
    Com_sprintf(parseContext.name, sizeof(parseContext.name), "%s", name ? name : "");
    parseContext.line = 1;
    parseContext.tokenLine = 0;
}

int Com_CurrentParseLine() { return parseContext.tokenLine ? parseContext.tokenLine : parseContext.line; }

// The message is cut to 4095 characters. It is passed on as a "%s" argument, so a percent sign
// taken from the script is not read as a format.
VT_PRINTF(2, 0) static void Com_ReportParse(const char *kind, const char *fmt, va_list ap) {
    char msg[4096];
    vsnprintf(msg, sizeof(msg), fmt, ap);
    Com_Print("%s: %s, line %d: %s\n", kind, parseContext.name, Com_CurrentParseLine(), msg);
}

void Com_ReportParseError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Com_ReportParse("ERROR", fmt, ap);
    va_end(ap);
}

void Com_ReportParseWarning(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Com_ReportParse("WARNING", fmt, ap);
    va_end(ap);
}

// -- the plain scanner ---------------------------------------------------------------
// Bytes count as blanks when they are 32 or below as signed chars, so 128-255 too.
static inline bool Com_IsScanBlank(char c) { return (signed char)c <= ' '; }

// Skips blanks and comments, then copies one quoted string or one run of non-blanks. An empty
// result can mean the end of the text (*cursor is null), a refused line break (*cursor stays set)
// or an empty quoted string.
const char *Com_ScanToken(const char **cursor, bool allowLineBreaks) {
    parseContext.tokenLine = 0;
    parseToken[0] = 0;
    if (!cursor || !*cursor)
        return parseToken;
    const char *data = *cursor;
    bool crossed = false;
    for (;;) {
        // The terminator counts as a blank too, which is why the test for the end sits inside this
        // loop.
        while (Com_IsScanBlank(*data)) {
            if (!*data) {
                *cursor = nullptr;
                return parseToken;
            }
            if (*data == '\n') {
                parseContext.line++;
                crossed = true;
            }
            data++;
        }
        // Tested before the comment check, with the break already counted. The cursor is left on
        // the first non-blank of the new line, so the next call starts there and doesn't count it
        // twice.
        if (crossed && !allowLineBreaks) {
            *cursor = data;
            return parseToken;
        }
        if (data[0] == '/' && data[1] == '/') {
            // Stops on the '\n' without taking it, so that the blank loop counts the line and
            // notes the crossing.
            while (*data && *data != '\n')
                data++;
        } else if (data[0] == '/' && data[1] == '*') {
            // Breaks inside a block comment are counted but do not set crossed, so a token after a
            // comment of several lines is returned even when line breaks are refused.
            data += 2;
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                if (*data == '\n')
                    parseContext.line++;
                data++;
            }
            // An unclosed comment stops at the terminator; stepping two more bytes would leave the
            // text.
            if (*data)
                data += 2;
        } else {
            break;
        }
    }
    // Set before the body is read, because a quoted body can still move the line on.
    parseContext.tokenLine = parseContext.line;
    int len = 0;
    if (*data == '"') {
        data++;
        while (*data && *data != '"') {
            if (*data == '\n')
                parseContext.line++;
            // An overlong token is cut but read to its end: of 2000 characters 1023 are stored,
            // and the cursor passes them all.
            if (len < PARSE_TOKEN_SIZE - 1)
                parseToken[len++] = *data;
            data++;
        }
        if (*data == '"')
            data++;
    } else {
        // Quotes, braces and comment marks have a meaning only where a token starts: "a{" and
        // "a//b" are each one word.
        do {
            if (len < PARSE_TOKEN_SIZE - 1)
                parseToken[len++] = *data;
            data++;
        } while (!Com_IsScanBlank(*data));
    }
    parseToken[len] = 0;
    *cursor = data;
    // After the last token the cursor may rest on the terminator; it turns null only on the
    // following call.
    return parseToken;
}

const char *Com_ScanTokenAcrossLines(const char **cursor) { return Com_ScanToken(cursor, true); }

// -- the operator scanner -----------------------------------------------------------------
// Characters that end a word for the operator scanner.
static constexpr std::array<bool, 256> Com_MakeWordStops() {
    // '.', '-', '/', '_', the backslash and bytes 128-255 are not stops, so "maps/a-1.bsp" is one
    // word.
    std::array<bool, 256> stop{};
    for (uint8_t c : std::string_view("\t\n\r !\"#$%&'()*+,:;<=>?@[]^`{|}~\x7f"))
        stop[c] = true;
    // The string_view leaves the terminator out. Without this entry the word loop would run past
    // the end of the text.
    stop[0] = true;
    return stop;
}
static constexpr std::array<bool, 256> wordStops = Com_MakeWordStops();

// Steps over one line break ("\r\n" is one) and counts it.
static const char *Com_StepLineBreak(const char *p) {
    p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
    parseContext.line++;
    return p;
}

static const char *Com_ScanOperatorEnd(scanTokenType_t type, const char *data) {
    scanTokenType = type;
    parseToken[0] = 0;
    return data;
}

// Unlike Com_ScanToken, this reports the end through scanTokenType and leaves the cursor on the
// terminator, so further calls return SCANTOK_END again.
const char *Com_ScanOperatorToken(const char **cursor, bool allowLineBreaks) {
    scanTokenType = SCANTOK_PUNCT;
    parseContext.tokenLine = 0;
    parseToken[0] = 0;
    if (!cursor || !*cursor) {
        scanTokenType = SCANTOK_END;
        return parseToken;
    }
    const char *data = *cursor;
    for (;;) {
        char c = *data;
        if (c == ' ' || c == '\t') {
            data++;
        } else if (c == '\n' || c == '\r') {
            // A refused line break belongs to the line it ends.
            const int line = parseContext.line;
            data = Com_StepLineBreak(data);
            // The break is already consumed, so each refused one gives its own SCANTOK_NEWLINE,
            // empty lines included.
            if (!allowLineBreaks) {
                parseContext.tokenLine = line;
                *cursor = Com_ScanOperatorEnd(SCANTOK_NEWLINE, data);
                return parseToken;
            }
        } else if (c == '/' && data[1] == '/') {
            while (*data && *data != '\n' && *data != '\r')
                data++;
        } else if (c == '/' && data[1] == '*') {
            data += 2;
            // A break in here is counted but never returned as SCANTOK_NEWLINE.
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                if (*data == '\n' || *data == '\r')
                    data = Com_StepLineBreak(data);
                else
                    data++;
            }
            if (*data)
                data += 2;
        } else {
            break;
        }
    }
    parseContext.tokenLine = parseContext.line;
    const char c = *data;
    if (!c) {
        *cursor = Com_ScanOperatorEnd(SCANTOK_END, data);
        return parseToken;
    }
    int len = 0;
    if (c == '"') {
        // The type tells an empty quoted string from the end of the text, as both return an empty
        // token.
        scanTokenType = SCANTOK_QUOTED;
        data++;
        while (*data && *data != '"') {
            // Each '\r' and '\n' counts here, so "\r\n" counts two.
            if (*data == '\n' || *data == '\r')
                parseContext.line++;
            if (len < PARSE_TOKEN_SIZE - 1)
                parseToken[len++] = *data;
            data++;
        }
        if (*data == '"')
            data++;
        parseToken[len] = 0;
        *cursor = data;
        return parseToken;
    }
    static constexpr struct {
        char first, second;
        scanTokenType_t type;
    } pairs[] = {{'=', '=', SCANTOK_EQ}, {'!', '=', SCANTOK_NE}, {'>', '=', SCANTOK_GE},
                 {'<', '=', SCANTOK_LE}, {'|', '|', SCANTOK_OR}, {'&', '&', SCANTOK_AND}};
    // Pairs are tried before single characters, or ">=" would come back as '>' and '='.
    for (const auto &op : pairs) {
        if (c == op.first && data[1] == op.second) {
            scanTokenType = op.type;
            parseToken[0] = c;
            parseToken[1] = op.second;
            parseToken[2] = 0;
            *cursor = data + 2;
            return parseToken;
        }
    }
    scanTokenType_t single = SCANTOK_WORD;
    switch (c) {
    case '>': single = SCANTOK_GT; break;
    case '<': single = SCANTOK_LT; break;
    case '*': single = SCANTOK_STAR; break;
    case '(': single = SCANTOK_OPEN; break;
    case ')': single = SCANTOK_CLOSE; break;
    case '%': case '+': case ',': case ':': case ';': case '?': case '[': case ']': case '^': case '`':
    // A '/' gets here only when it starts a token and opens no comment: "/b" gives "/" and "b",
    // while "a/b" stays one word.
    case '{': case '}': case '~': case '!': case '=': case '&': case '|': case '/':
        single = SCANTOK_PUNCT;
        break;
    default: break;
    }
    if (single != SCANTOK_WORD) {
        scanTokenType = single;
        parseToken[0] = c;
        parseToken[1] = 0;
        *cursor = data + 1;
        return parseToken;
    }
    scanTokenType = SCANTOK_WORD;
    // The first character is taken untested. '#', '$' and '@' are stops with no case above, so
    // they start a word and the cursor still advances: "a#b" gives "a" and "#b".
    do {
        if (len < PARSE_TOKEN_SIZE - 1)
            parseToken[len++] = *data;
        data++;
    } while (!wordStops[(uint8_t)*data]);
    parseToken[len] = 0;
    *cursor = data;
    return parseToken;
}

// -- small readers ---------------------------------------------------------------------
uint32_t Com_ParseHexNumber(const char *text) {
    // The tests run left to right, so a short text is not read past its terminator. Only a
    // lower-case 'x' is accepted.
    if (!text || text[0] != '0' || text[1] != 'x' || !text[2])
        return 0xFFFFFFFFu;
    uint32_t value = 0;
    for (const char *p = text + 2; *p; p++) {
        int d = Com_HexDigitValue(*p);
        if (d < 0)
            return 0xFFFFFFFFu;
        // Digits beyond eight push out the highest ones: "0x123456789" gives 0x23456789.
        value = value * 16 + (uint32_t)d;
    }
    return value;
}

// Counts the '\n' it passes, since the scanners will not see it. After a scan that refused a line
// break the cursor is already on the next line, and that line is the one skipped.
const char *Com_SkipRestOfLine(const char **cursor) {
    if (!cursor || !*cursor)
        return nullptr;
    const char *p = *cursor;
    while (*p) {
        if (*p++ == '\n') {
            parseContext.line++;
            break;
        }
    }
    *cursor = p;
    return p;
}

// depth is the number of braces already open. With 0 the section's own '{' is read first: "{ a { b
// } }" takes it through 1, 1, 2, 2, 1 and 0.
bool Com_SkipBracedSection(const char **cursor, int depth) {
    do {
        const char *token = Com_ScanTokenAcrossLines(cursor);
        if (token[0] && !token[1]) {
            if (token[0] == '{')
                depth++;
            else if (token[0] == '}')
                depth--;
        }
    } while (depth && cursor && *cursor);
    // False means the text ran out with braces still open.
    return depth == 0;
}

// The error throws, so a reader goes no further after a wrong bracket.
static void Com_MatchToken(const char **cursor, const char *expected) {
    const char *token = Com_ScanTokenAcrossLines(cursor);
    if (strcmp(token, expected))
        Com_RaiseError(ERROR_DROP, "MatchToken: %s != %s", token, expected);
}

// Brackets need blanks around them, as "(1" would scan as one word. Values are stored as they are
// read, so an error at the closing bracket leaves m already changed.
void Com_Parse1DMatrix(const char **cursor, int count, float *m) {
    Com_MatchToken(cursor, "(");
    for (int i = 0; i < count; i++)
        m[i] = Com_StringToFiniteFloat(Com_ScanTokenAcrossLines(cursor));
    Com_MatchToken(cursor, ")");
}

void Com_Parse2DMatrix(const char **cursor, int rows, int columns, float *m) {
    Com_MatchToken(cursor, "(");
    // Rows lie one after another: with 3 columns, row 1 starts at m[3].
    for (int r = 0; r < rows; r++)
        Com_Parse1DMatrix(cursor, columns, m + r * columns);
    Com_MatchToken(cursor, ")");
}

void Com_Parse3DMatrix(const char **cursor, int planes, int rows, int columns, float *m) {
    Com_MatchToken(cursor, "(");
    // With 3 rows and 4 columns, plane 1 starts at m[12].
    for (int p = 0; p < planes; p++)
        Com_Parse2DMatrix(cursor, rows, columns, m + p * rows * columns);
    Com_MatchToken(cursor, ")");
}

bool Com_ParseColor(const char *text, uint8_t rgb[3]) {
    if (!text || text[0] != '#')
        return false;
    const char *hex = text + 1;
    size_t len = strlen(hex);
    if (len != 3 && len != 6)
        return false;
    uint8_t out[3];
    for (int i = 0; i < 3; i++) {
        // The short form uses each digit twice: "#f80" reads as "#ff8800", which is 255, 136, 0.
        int hi = Com_HexDigitValue(len == 3 ? hex[i] : hex[i * 2]);
        int lo = Com_HexDigitValue(len == 3 ? hex[i] : hex[i * 2 + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = (uint8_t)(hi * 16 + lo);
    }
    // Copied only once all three parts are valid, so a refused text leaves rgb untouched.
    memcpy(rgb, out, 3);
    return true;
}

// Works in place because out cannot overtake in: each separator written stands for at least one
// blank or break already read.
int Com_CompressScript(char *text) {
    if (!text)
        return 0;
    const char *in = text;
    char *out = text;
    // Separators wait here until the next kept character, so a run shrinks to one, a newline wins
    // over a blank, and trailing ones vanish: "a \n\t b" becomes "a\nb".
    bool blank = false, newline = false;
    while (*in) {
        const char c = *in;
        if (c == '/' && in[1] == '/') {
            while (*in && *in != '\n' && *in != '\r')
                in++;
        } else if (c == '/' && in[1] == '*') {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/'))
                in++;
            if (*in)
                in += 2;
        } else if (c == ' ' || c == '\t') {
            blank = true;
            in++;
        } else if (c == '\n' || c == '\r') {
            newline = true;
            in++;
        } else {
            // No separator in front of the first character.
            if (out != text) {
                if (newline)
                    *out++ = '\n';
                else if (blank)
                    *out++ = ' ';
            }
            blank = newline = false;
            // Quoted text is copied byte for byte, so blanks and "//" inside it survive.
            if (c == '"') {
                *out++ = *in++;
                while (*in && *in != '"')
                    *out++ = *in++;
                if (*in)
                    *out++ = *in++;
            } else {
                *out++ = *in++;
            }
        }
    }
    *out = 0;
    return (int)(out - text);
}
