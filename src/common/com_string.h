// Bounded string, path, colour-code, checksum and byte-order helpers. None of
// them allocates. Breaking a contract (null destination, size below 1, a full
// buffer) is a fatal error named after the routine; results that do not fit
// are cut, never overrun.
#pragma once

#include "vt_types.h"
#include <array>
#include <cstdarg>

constexpr int FORMAT_TEMP_SIZE = 32000; // each Com_FormatTemp area; also Com_sprintf's limit
constexpr int ELIDE_SIZE = 64;          // output of Com_ElideMiddle

// 'A'..'Z' to 'a'..'z', identity elsewhere (also the cvar name hash).
extern const std::array<uint8_t, 256> comLowerCaseMap;

// -- copy and concatenation ---------------------------------------------------
void V_strncpyz(char *dest, const char *src, int destsize);
void V_strcat(char *dest, int size, const char *src);
// Copies src to dest, never past destEnd (one past the buffer's last byte), and
// returns the copy's terminator so that copies chain: p = V_strcpyEnd(p, end, s).
char *V_strcpyEnd(char *dest, const char *destEnd, const char *src);
// in and out may be the same buffer.
void Com_DropExtension(const char *in, char *out, int size);
void Com_AddMissingExtension(char *path, int size, const char *extension);
// "maps/<name>.bsp", the game path of a map's file, into path (cut to size, as Com_sprintf cuts).
void Com_MapFilePath(char *path, int size, const char *mapName);
// Whether text can stand in double quotes on a line of a script and read back whole: no quote, no line break.
bool Com_FitsInQuotes(const char *text);
// out holds ELIDE_SIZE bytes.
void Com_ElideMiddle(char *out, const char *in);
int Com_sprintf(char *dest, int size, const char *fmt, ...) VT_PRINTF(3, 4);
int Com_vsprintf(char *dest, int size, const char *fmt, va_list ap) VT_PRINTF(3, 0);
// printf into one of two alternating static buffers; a result stays valid until
// the second call after it. Copy what you keep.
const char *Com_FormatTemp(const char *fmt, ...) VT_PRINTF(1, 2);

// -- comparisons (-1, 0 or 1) -----------------------------------------------------
// Folds 'A'..'Z' down, compares unsigned bytes; null sorts first.
int V_strcmpi(const char *s1, const char *s2);
// Folds 'a'..'z' up, compares signed bytes; null sorts first. Sorts '_' after
// the letters, unlike V_strcmpi: callers that sort pick one on purpose.
int V_strncmpi(const char *s1, const char *s2, int n);
// At most n characters, signed, no folding.
int V_strcmpn(const char *s1, const char *s2, int n);
inline int V_strncmp(const char *s1, const char *s2, int n) { return V_strcmpn(s1, s2, n); }
int V_strsame(const char *s1, const char *s2);
int V_strendsi(const char *text, const char *suffix);
int V_containsi(const char *text, const char *part);
int V_contains(const char *text, const char *part);
const char *V_strstri(const char *text, const char *part);

// -- case, colour codes, character classes ------------------------------------
char *V_tolowerstr(char *s);
char *V_toupperstr(char *s);
// A colour code is '^' and one more character other than '^' and the end.
inline bool Com_IsColorCode(const char *p) { return p && p[0] == '^' && p[1] && p[1] != '^'; }
char *V_stripcolors(char *s);
char *V_striptoprint(char *s);
int V_printlen(const char *s);
int V_charcount(const char *s, char c);
int Com_ColorIndexOf(char c);
// The value of a hex digit of either case, or -1 for any other character.
int Com_HexDigitValue(char c);
inline bool Com_IsPrintable(int c) { return c >= 32 && c <= 126; }
inline bool Com_IsLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool Com_IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool Com_IsAlpha(int c) { return Com_IsLower(c) || Com_IsUpper(c); }
bool Com_IsNumeric(const char *s);
bool Com_FloatIsWhole(float f);

// -- paths, fields, searching -----------------------------------------------------
const char *Com_PathTail(const char *path);
const char *Com_ExtensionOf(const char *path);
// hashSize is a power of two. Case, '\\' against '/' and everything from the
// first '.' on do not change the hash.
int Com_HashFileName(const char *name, int hashSize);
// Cuts text in place at delim; unused slots point at "". Returns the field count.
int Com_CutFields(char *text, const char **fields, int count, int delim);
const char *Com_SkipLeadingChars(const char *text, const char *set);
const char *Com_SkipDelimitedFields(const char *text, int count, const char *set);
// Replaces pattern in buffer (size bytes); stops, quietly, before the text
// would outgrow the buffer. Returns the number of replacements.
int V_strreplace(const char *pattern, const char *replacement, char *buffer, int size);

// -- checksum and byte order --------------------------------------------------
uint32_t Com_CRC32Buffer(const void *data, size_t length);

inline uint16_t Bytes_Swap16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Bytes_Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Bytes_Swap64(uint64_t v) { return __builtin_bswap64(v); }
float Bytes_SwapFloat(const void *src);
void Bytes_CopySwap16(void *dest, const void *src);
void Bytes_CopySwap32(void *dest, const void *src);
inline uint16_t Bytes_Same16(uint16_t v) { return v; }
inline uint32_t Bytes_Same32(uint32_t v) { return v; }
inline uint64_t Bytes_Same64(uint64_t v) { return v; }
float Bytes_SameFloat(const void *src);
