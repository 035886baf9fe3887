// Script tokenisers with a parse context for "file, line" messages, plus the
// hex, matrix and colour readers. The two scanners differ on purpose (bytes
// 128-255, line breaks): keep them apart.
#pragma once

#include "vt_types.h"

constexpr int PARSE_TOKEN_SIZE = 1024;

enum scanTokenType_t : int {
    SCANTOK_PUNCT = 0,
    SCANTOK_WORD = 1,
    SCANTOK_QUOTED = 2,
    SCANTOK_EQ = 3,
    SCANTOK_NE = 4,
    SCANTOK_GT = 5,
    SCANTOK_GE = 6,
    SCANTOK_LT = 7,
    SCANTOK_LE = 8,
    SCANTOK_STAR = 9,
    SCANTOK_OR = 10,
    SCANTOK_AND = 11,
    SCANTOK_OPEN = 12,
    SCANTOK_CLOSE = 13,
    SCANTOK_NEWLINE = 14,
    SCANTOK_END = 15,
};

// Type of the last Com_ScanOperatorToken result.
extern scanTokenType_t scanTokenType;

void Com_StartParseSession(const char *name);
// Both return the shared token buffer (valid until the next scan; at most
// PARSE_TOKEN_SIZE - 1 characters) and advance *cursor.
// Blank-separated words and quoted strings; bytes 128-255 count as blanks. At
// the end of the text *cursor becomes null.
const char *Com_ScanToken(const char **cursor, bool allowLineBreaks);
const char *Com_ScanTokenAcrossLines(const char **cursor);
// Words, quoted strings, punctuation and comparison operators; sets scanTokenType.
const char *Com_ScanOperatorToken(const char **cursor, bool allowLineBreaks);

void Com_ReportParseError(const char *fmt, ...) VT_PRINTF(1, 2);
void Com_ReportParseWarning(const char *fmt, ...) VT_PRINTF(1, 2);
int Com_CurrentParseLine();

// "0x" and hex digits, wrapping; 0xFFFFFFFF for anything else.
uint32_t Com_ParseHexNumber(const char *text);
const char *Com_SkipRestOfLine(const char **cursor);
bool Com_SkipBracedSection(const char **cursor, int depth);
// "( v v v )" lists; a wrong bracket is a drop error.
void Com_Parse1DMatrix(const char **cursor, int count, float *m);
void Com_Parse2DMatrix(const char **cursor, int rows, int columns, float *m);
void Com_Parse3DMatrix(const char **cursor, int planes, int rows, int columns, float *m);
// "#rgb" or "#rrggbb".
bool Com_ParseColor(const char *text, uint8_t rgb[3]);
// Drops comments and squeezes blanks in place; returns the new length.
int Com_CompressScript(char *text);
