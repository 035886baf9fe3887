// Bounded string and path helpers, colour codes, CRC-32 and byte order.
#include "common.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

// -- byte maps ----------------------------------------------------------------
static constexpr std::array<uint8_t, 256> Com_MakeLowerMap() {
    // Only 'A' to 'Z' change; bytes 128-255 map to themselves whatever the locale.
    std::array<uint8_t, 256> m{};
    for (int i = 0; i < 256; i++)
        m[i] = (uint8_t)(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return m;
}

// Lower case and '/' for the backslash make "Maps\A" and "maps/a" hash alike.
static constexpr std::array<uint8_t, 256> Com_MakeFileNameMap() {
    std::array<uint8_t, 256> m = Com_MakeLowerMap();
    m['\\'] = '/';
    m['.'] = 0;
    return m;
}

constexpr std::array<uint8_t, 256> comLowerCaseMap = Com_MakeLowerMap();
// A short name for the public table, not a second copy.
static constexpr const std::array<uint8_t, 256> &lowerMap = comLowerCaseMap;
static constexpr std::array<uint8_t, 256> fileNameMap = Com_MakeFileNameMap();

// -- copy and concatenation -------------------------------------------------------
void V_strncpyz(char *dest, const char *src, int destsize) {
    if (!dest)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: NULL dest");
    if (!src)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: NULL src");
    if (destsize < 1)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: destsize < 1");
    // At most destsize - 1 bytes of src are looked at, so a longer src is cut: "abcdef" into 4
    // bytes gives "abc". memmove allows the two to overlap.
    size_t n = strnlen(src, (size_t)destsize - 1);
    memmove(dest, src, n);
    dest[n] = 0;
}

void V_strcat(char *dest, int size, const char *src) {
    if (!dest)
        Com_RaiseError(ERROR_FATAL, "V_strcat: NULL dest");
    // Never read past the buffer looking for a terminator that is not there.
    int l1 = size > 0 ? (int)strnlen(dest, (size_t)size) : 0;
    // Equal means no terminator was found within size. A size of 0 or less ends here as well.
    if (l1 >= size)
        Com_RaiseError(ERROR_FATAL, "V_strcat: already overflowed");
    // The room left includes the terminator: "maps/" in 8 bytes leaves 3, so adding "dm1" gives
    // "maps/dm".
    V_strncpyz(dest + l1, src, size - l1);
}

// destEnd is one past the buffer's last byte. The result points at the new terminator, so calls
// can be chained with the same destEnd; once the buffer is full, further calls add nothing and
// return the same place.
char *V_strcpyEnd(char *dest, const char *destEnd, const char *src) {
    if (!dest)
        Com_RaiseError(ERROR_FATAL, "V_strcpyEnd: NULL dest");
    if (!src)
        Com_RaiseError(ERROR_FATAL, "V_strcpyEnd: NULL src");
    if (!destEnd || destEnd <= dest)
        Com_RaiseError(ERROR_FATAL, "V_strcpyEnd: destsize < 1");
    size_t n = strnlen(src, (size_t)(destEnd - dest) - 1);
    memmove(dest, src, n);
    dest[n] = 0;
    return dest + n;
}

// Position of the extension's '.', or null when the last '.' is not after the last '/'.
static const char *Com_ExtensionDot(const char *path, size_t len) {
    // Searches backwards, so the first '/' met rules out dots in directory names: "a.b/c" has no
    // extension. The test comes before the decrement because size_t cannot go below zero.
    for (size_t i = len; i-- > 0;) {
        if (path[i] == '/')
            return nullptr;
        if (path[i] == '.')
            return path + i;
    }
    return nullptr;
}

// Only the last extension goes: "maps/a.b.bsp" becomes "maps/a.b". in and out may be the same
// buffer.
void Com_DropExtension(const char *in, char *out, int size) {
    if (!out)
        Com_RaiseError(ERROR_FATAL, "Com_DropExtension: NULL dest");
    if (!in)
        Com_RaiseError(ERROR_FATAL, "Com_DropExtension: NULL src");
    if (size < 1)
        Com_RaiseError(ERROR_FATAL, "Com_DropExtension: destsize < 1");
    size_t len = strlen(in);
    const char *dot = Com_ExtensionDot(in, len);
    if (dot)
        len = (size_t)(dot - in);
    if (len > (size_t)size - 1)
        len = (size_t)size - 1;
    memmove(out, in, len);
    out[len] = 0;
}

// An extension of any kind keeps the path as it is. The new one is appended as given, so it has to
// bring its own '.'.
void Com_AddMissingExtension(char *path, int size, const char *extension) {
    if (!path)
        Com_RaiseError(ERROR_FATAL, "Com_AddMissingExtension: NULL dest");
    size_t len = size > 0 ? strnlen(path, (size_t)size) : 0;
    if ((int)len >= size)
        Com_RaiseError(ERROR_FATAL, "V_strcat: already overflowed");
    if (!Com_ExtensionDot(path, len))
        V_strcat(path, size, extension);
}

void Com_MapFilePath(char *path, int size, const char *mapName) { Com_sprintf(path, size, "maps/%s.bsp", mapName); }

// The script scanners have no escape for a quote, so one inside the text would end the string
// early. text must not be null.
bool Com_FitsInQuotes(const char *text) { return !strpbrk(text, "\"\n\r"); }

// in and out must not overlap, since the long form is pieced together with memcpy.
void Com_ElideMiddle(char *out, const char *in) {
    if (!out)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: NULL dest");
    if (!in)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: NULL src");
    size_t len = strlen(in);
    if (len <= (size_t)ELIDE_SIZE) {
        V_strncpyz(out, in, ELIDE_SIZE);
        return;
    }
    // The long form is 28 + 5 + 29 = 62 characters and a terminator. Of 100 characters, the first
    // 28 and those from index 71 on are kept.
    constexpr size_t head = 28, tail = 29;
    memcpy(out, in, head);
    memcpy(out + head, " ... ", 5);
    memcpy(out + head + 5, in + len - tail, tail);
    out[head + 5 + tail] = 0;
}

// -- formatting ---------------------------------------------------------------
int Com_vsprintf(char *dest, int size, const char *fmt, va_list ap) {
    // The work buffer lets callers format a buffer into itself.
    static char work[FORMAT_TEMP_SIZE];
    if (!dest)
        Com_RaiseError(ERROR_FATAL, "Com_sprintf: NULL dest");
    if (size < 1)
        Com_RaiseError(ERROR_FATAL, "Com_sprintf: destsize < 1");
    // A null format, like a formatting error, gives an empty string.
    int len = fmt ? vsnprintf(work, sizeof(work), fmt, ap) : 0;
    if (len <= 0)
        len = 0, work[0] = 0;
    // Text too long for the work buffer is fatal, while text that is only too long for dest is cut
    // and reported below.
    if (len >= FORMAT_TEMP_SIZE)
        Com_RaiseError(ERROR_FATAL, "Com_sprintf: overflowed bigbuffer");
    int stored = len < size ? len : size - 1;
    memcpy(dest, work, (size_t)stored);
    dest[stored] = 0;
    // Printing may format again, so only once the work buffer is spent.
    if (len >= size)
        Com_Print("^3Com_sprintf: overflow of %i in %i\n", len, size);
    // This is the count stored, not the length wanted as with snprintf: 10 characters into 8 bytes
    // return 7.
    return stored;
}

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int len = Com_vsprintf(dest, size, fmt, ap);
    va_end(ap);
    return len;
}

// The two areas take turns, so a result outlives one further call and is overwritten by the
// second. Two results can therefore be used in one expression.
const char *Com_FormatTemp(const char *fmt, ...) {
    static char areas[2][FORMAT_TEMP_SIZE];
    static int next;
    char *buf = areas[next];
    next ^= 1;
    va_list ap;
    va_start(ap, fmt);
    int len = fmt ? vsnprintf(buf, FORMAT_TEMP_SIZE, fmt, ap) : 0;
    va_end(ap);
    // Over-long results are cut: these texts are often built from outside input.
    if (len <= 0)
        buf[0] = 0;
    return buf;
}

// -- comparisons --------------------------------------------------------------------
int V_strcmpi(const char *s1, const char *s2) {
    // Null sorts before every string, and two nulls are equal.
    if (!s1)
        return s2 ? -1 : 0;
    if (!s2)
        return 1;
    const uint8_t *a = (const uint8_t *)s1, *b = (const uint8_t *)s2;
    for (;; a++, b++) {
        int c1 = *a, c2 = *b;
        // The table is consulted only where the bytes differ, so equal stretches cost no lookups.
        if (c1 != c2) {
            c1 = lowerMap[c1];
            c2 = lowerMap[c2];
            if (c1 != c2)
                return c1 < c2 ? -1 : 1;
        }
        if (!c1)
            return 0;
    }
}

int V_strncmpi(const char *s1, const char *s2, int n) {
    if (!s1)
        return s2 ? -1 : 0;
    if (!s2)
        return 1;
    for (; n > 0; n--, s1++, s2++) {
        // This folds to upper case and compares signed bytes, while V_strcmpi folds to lower case
        // and compares unsigned ones. They can order strings differently: '_' comes before 'a'
        // there but after it here. Do not mix them over one sorted list.
        int c1 = (signed char)*s1, c2 = (signed char)*s2;
        if (c1 != c2) {
            if (c1 >= 'a' && c1 <= 'z')
                c1 -= 'a' - 'A';
            if (c2 >= 'a' && c2 <= 'z')
                c2 -= 'a' - 'A';
            if (c1 != c2)
                return c1 < c2 ? -1 : 1;
        }
        if (!c1)
            return 0;
    }
    return 0;
}

int V_strcmpn(const char *s1, const char *s2, int n) {
    // Null sorts first here too. For two real strings, an n of 0 or less compares as equal.
    if (!s1 || !s2)
        return s1 == s2 ? 0 : (s1 ? 1 : -1);
    for (; n > 0; n--, s1++, s2++) {
        int c1 = (signed char)*s1, c2 = (signed char)*s2;
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
    return 0;
}

// Returns 1 for a match, the reverse of strcmp; two nulls match.
int V_strsame(const char *s1, const char *s2) {
    if (!s1 || !s2)
        return s1 == s2;
    return strcmp(s1, s2) == 0;
}

int V_strendsi(const char *text, const char *suffix) {
    if (!text || !suffix)
        return 0;
    size_t lt = strlen(text), ls = strlen(suffix);
    // The length test has to come first, or the subtraction would point before text. An empty
    // suffix matches any text.
    return ls <= lt && V_strcmpi(text + lt - ls, suffix) == 0;
}

static int Com_Contains(const char *text, const char *part, bool fold) {
    // An empty part is never found here, whereas V_strstri finds it at the start of the text.
    if (!text || !part || !*text || !*part)
        return 0;
    size_t lt = strlen(text), lp = strlen(part);
    if (lp > lt)
        return 0;
    for (size_t i = 0; i + lp <= lt; i++) {
        size_t j = 0;
        if (fold) {
            // The casts matter: tolower is undefined for negative values other than EOF, which
            // plain chars from 128 up can be.
            while (j < lp && tolower((uint8_t)text[i + j]) == tolower((uint8_t)part[j]))
                j++;
        } else {
            while (j < lp && text[i + j] == part[j])
                j++;
        }
        if (j == lp)
            return 1;
    }
    return 0;
}

int V_containsi(const char *text, const char *part) { return Com_Contains(text, part, true); }
int V_contains(const char *text, const char *part) { return Com_Contains(text, part, false); }

const char *V_strstri(const char *text, const char *part) {
    if (!text || !part)
        return nullptr;
    if (!*part)
        return text;
    for (; *text; text++) {
        size_t j = 0;
        // Needs no length check: when text ends first, its 0 differs from the non-zero part[j] and
        // the loop stops.
        while (part[j] && lowerMap[(uint8_t)text[j]] == lowerMap[(uint8_t)part[j]])
            j++;
        if (!part[j])
            return text;
    }
    return nullptr;
}

// -- case and colour codes ------------------------------------------------------------
char *V_tolowerstr(char *s) {
    if (s)
        for (char *p = s; *p; p++)
            *p = (char)lowerMap[(uint8_t)*p];
    return s;
}

char *V_toupperstr(char *s) {
    if (s)
        for (char *p = s; *p; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = (char)(*p - ('a' - 'A'));
    return s;
}

// Shortens the string in place; out never gets ahead of in. Colour codes are tested first and
// dropped as two bytes, so neither byte reaches the printable test.
static char *Com_StripCodes(char *s, bool printableOnly) {
    if (!s)
        return s;
    const char *in = s;
    char *out = s;
    while (*in) {
        if (Com_IsColorCode(in)) {
            in += 2;
            continue;
        }
        if (!printableOnly || Com_IsPrintable((uint8_t)*in))
            *out++ = *in;
        in++;
    }
    *out = 0;
    return s;
}

char *V_stripcolors(char *s) { return Com_StripCodes(s, false); }
char *V_striptoprint(char *s) { return Com_StripCodes(s, true); }

// Skips codes just as V_stripcolors does, so the result is the length that function would leave,
// in bytes.
int V_printlen(const char *s) {
    int n = 0;
    if (!s)
        return 0;
    while (*s) {
        if (Com_IsColorCode(s)) {
            s += 2;
            continue;
        }
        n++;
        s++;
    }
    return n;
}

int V_charcount(const char *s, char c) {
    int n = 0;
    if (s)
        for (; *s; s++)
            n += *s == c;
    return n;
}

// Results run from 0 to 35: letters of either case follow the digits, so 'a' and 'A' give 10 and
// 'z' gives 35. Other characters give 7.
int Com_ColorIndexOf(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 7;
}

int Com_HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Com_IsNumeric(const char *s) {
    if (!s || !*s)
        return false;
    char *end;
    strtod(s, &end);
    // When strtod converts nothing, end stays at the start, which is not the terminator, so the
    // answer is false. Leading blanks, exponents and "inf" pass; a trailing blank does not.
    return *end == 0;
}

// The finite test is needed because infinity equals its own truncation.
bool Com_FloatIsWhole(float f) { return std::isfinite(f) && std::trunc(f) == f; }

// -- paths, fields, searching -------------------------------------------------------------
const char *Com_PathTail(const char *path) {
    if (!path)
        return "";
    const char *slash = strrchr(path, '/');
    // A path that ends in '/' gives an empty name.
    return slash ? slash + 1 : path;
}

// The result points into path, past the '.', and is valid only as long as path is.
const char *Com_ExtensionOf(const char *path) {
    if (!path)
        return "";
    const char *dot = Com_ExtensionDot(path, strlen(path));
    return dot ? dot + 1 : "";
}

// hashSize must be a power of two, because the last step masks with hashSize - 1 instead of
// dividing.
int Com_HashFileName(const char *name, int hashSize) {
    if (!name || hashSize < 1)
        return 0;
    uint64_t h = 0;
    // Stops at the first '.', so "maps/a.bsp" and "maps/a.ent" share a slot. For "ab" h goes from
    // 97 to 97 * 101 + 98 = 9895.
    for (const uint8_t *p = (const uint8_t *)name; *p && *p != '.'; p++)
        h = h * 101 + fileNameMap[*p];
    // Folds higher bits into those the mask keeps: 9895 ^ 9 ^ 0 = 9902, which with a hashSize of
    // 1024 gives slot 686.
    h = h ^ (h >> 10) ^ (h >> 20);
    return (int)(h & (uint64_t)(hashSize - 1));
}

// Cuts text itself by writing terminators over the delimiters. The fields point into it, so text
// must outlive them.
int Com_CutFields(char *text, const char **fields, int count, int delim) {
    if (!fields || count < 1)
        return 0;
    int n = 0;
    if (text) {
        // Blanks before a field are skipped only for printable delimiters; with a tab or newline
        // they stay part of the field. "a, b,,c" cut at ',' gives "a", "b", "" and "c".
        const bool blanks = delim >= 32;
        char *p = text;
        auto skipBlanks = [&] {
            if (blanks)
                while (*p && (uint8_t)*p <= 32)
                    p++;
        };
        skipBlanks();
        for (;;) {
            fields[n] = p;
            while (*p && *p != (char)delim)
                p++;
            if (!*p) {
                if (*fields[n])
                    n++; // a trailing delimiter adds no field
                break;
            }
            *p++ = 0;
            if (++n == count)
                break; // array full: the rest of the text is dropped
            skipBlanks();
        }
    }
    // Every unused entry becomes an empty string, so callers may read all count of them without
    // checking the result.
    for (int i = n; i < count; i++)
        fields[i] = "";
    return n;
}

const char *Com_SkipLeadingChars(const char *text, const char *set) {
    if (!text || !set || !*set)
        return text;
    // strchr also finds the terminator of set, so without the *text test the loop would run off
    // the end.
    while (*text && strchr(set, *text))
        text++;
    return text;
}

// Counts runs of delimiters, not single ones: skipping 2 in "a  b c" gives "c". A run at the very
// start counts too.
const char *Com_SkipDelimitedFields(const char *text, int count, const char *set) {
    if (!text || !set || !*set || count <= 0)
        return text;
    int runs = 0;
    const char *p = text;
    while (*p) {
        if (strchr(set, *p)) {
            while (*p && strchr(set, *p))
                p++;
            if (++runs == count)
                return p;
        } else {
            p++;
        }
    }
    // With fewer than count runs the whole text comes back, not its end.
    return text;
}

int V_strreplace(const char *pattern, const char *replacement, char *buffer, int size) {
    if (!buffer)
        Com_RaiseError(ERROR_FATAL, "V_strreplace: NULL dest");
    if (size < 1)
        Com_RaiseError(ERROR_FATAL, "V_strreplace: destsize < 1");
    size_t len = strnlen(buffer, (size_t)size);
    if (len >= (size_t)size)
        Com_RaiseError(ERROR_FATAL, "V_strreplace: already overflowed");
    if (!pattern || !*pattern || !replacement)
        return 0;
    // Lengths are taken once, so pattern and replacement must lie outside buffer, where the moves
    // below would change them.
    const size_t lp = strlen(pattern), lr = strlen(replacement);
    int count = 0;
    char *at = buffer;
    while ((at = strstr(at, pattern)) != nullptr) {
        char *rest = at + lp;
        // In "a-b" with '-' found at 1, rest is at 2 and restLen is 3 - 2 + 1 = 2: the 'b' and its
        // terminator.
        size_t restLen = len - (size_t)(rest - buffer) + 1; // with the terminator
        if (lr > lp) {
            // Stops at the first replacement that would not fit. Those already made stay, and the
            // text is still whole and terminated.
            if (len + (lr - lp) > (size_t)size - 1)
                break;
            // The tail moves before the replacement is copied in, or a longer replacement would
            // overwrite it.
            memmove(at + lr, rest, restLen);
            len += lr - lp;
        } else if (lr < lp) {
            memmove(at + lr, rest, restLen);
            len -= lp - lr;
        }
        memcpy(at, replacement, lr);
        at += lr; // a replacement is never searched again
        count++;
    }
    return count;
}

// -- checksum and byte order ------------------------------------------------------
uint32_t Com_CRC32Buffer(const void *data, size_t length) {
    if (!data || !length)
        return 0;
    const Bytef *p = (const Bytef *)data;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length) {
        // zlib takes a uInt length, which can be narrower than size_t, so large data goes in
        // pieces of 1 GiB with the running value passed on: 2.5 GiB takes three calls.
        uInt chunk = length > 0x40000000u ? 0x40000000u : (uInt)length;
        crc = crc32(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return (uint32_t)crc;
}

float Bytes_SwapFloat(const void *src) {
    uint32_t v;
    memcpy(&v, src, 4);
    // Swapped while still an integer, since loading the unswapped bits as a float could alter them
    // if they form a NaN. The memcpy calls also let src be unaligned.
    v = Bytes_Swap32(v);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

float Bytes_SameFloat(const void *src) {
    float f;
    memcpy(&f, src, 4);
    return f;
}

void Bytes_CopySwap16(void *dest, const void *src) {
    const uint8_t *s = (const uint8_t *)src;
    // Both bytes are read before any is written, so dest may be src.
    uint8_t b[2] = {s[1], s[0]};
    memcpy(dest, b, 2);
}

void Bytes_CopySwap32(void *dest, const void *src) {
    const uint8_t *s = (const uint8_t *)src;
    // The bytes 11 22 33 44 become 44 33 22 11, and here too dest may be src.
    uint8_t b[4] = {s[3], s[2], s[1], s[0]};
    memcpy(dest, b, 4);
}
