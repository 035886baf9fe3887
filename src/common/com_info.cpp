// Info strings: reading, setting and erasing pairs, walking them, the pair index.
#include "common.h"

#include <cstring>
#include <emmintrin.h>

// Key of length len at k equals key (also of length len) under A..Z folding.
static bool Info_KeyMatches(const char *k, size_t len, const char *key, size_t keyLen) {
    if (len != keyLen)
        return false;
    for (size_t i = 0; i < len; i++)
        if (comLowerCaseMap[(uint8_t)k[i]] != comLowerCaseMap[(uint8_t)key[i]])
            return false;
    return true;
}

// The next c or the terminator (glibc's vectorised scan).
static const char *Info_FindChar(const char *p, char c) { return strchrnul(p, c); }

// 'A'..'Z' folded down without a table, so that the scan below vectorises.
static inline uint8_t Info_Fold(uint8_t c) { return (uint8_t)(c + ((uint8_t)(c - 'A') < 26u ? 32 : 0)); }

// When a key segment starting at p is the key, returns its value's start.
static const uint8_t *Info_KeyHere(const uint8_t *p, const uint8_t *key, size_t keyLen) {
    for (size_t i = 0; i < keyLen; i++)
        if (p[i] == '\\' || Info_Fold(p[i]) != Info_Fold(key[i]))
            return nullptr;
    return p[keyLen] == '\\' ? p + keyLen + 1 : nullptr;
}

// The value of the first pair whose key matches, or null. Instead of walking
// pair by pair, 16 bytes at a time give a mask of backslashes and a mask of
// backslashes followed by the key's first character; a candidate starts a key
// when an even number of backslashes lie before it (keys and values
// alternate). The first matching candidate is the pair a walk would find.
static const uint8_t *Info_FindValue(const char *s, const char *keyText, size_t keyLen) {
    const uint8_t *key = (const uint8_t *)keyText;
    const uint8_t *b = (const uint8_t *)s;
    if (*b == '\\')
        b++;
    if (const uint8_t *v = Info_KeyHere(b, key, keyLen))
        return v;
    const size_t n = strlen((const char *)b);
    const uint8_t first = Info_Fold(key[0]);
    const __m128i vSlash = _mm_set1_epi8('\\'), vA = _mm_set1_epi8('A'), v25 = _mm_set1_epi8(25),
                  v32 = _mm_set1_epi8(32), vFirst = _mm_set1_epi8((char)first);
    unsigned odd = 0; // parity of the backslashes before the current block
    size_t i = 0;
    // The shifted load reads up to b[i + 16], at most the terminator.
    for (; i + 16 <= n; i += 16) {
        __m128i here = _mm_loadu_si128((const __m128i *)(b + i));
        __m128i next = _mm_loadu_si128((const __m128i *)(b + i + 1));
        __m128i offset = _mm_sub_epi8(next, vA);
        __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(offset, v25), offset);
        __m128i folded = _mm_add_epi8(next, _mm_and_si128(upper, v32));
        unsigned slashes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(here, vSlash));
        unsigned candidates = slashes & (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(folded, vFirst));
        while (candidates) {
            const int bit = __builtin_ctz(candidates);
            // Counting the candidate's own backslash, an even total starts a key.
            if (!(odd ^ (unsigned)__builtin_parity(slashes & ((2u << bit) - 1))))
                if (const uint8_t *v = Info_KeyHere(b + i + bit + 1, key, keyLen))
                    return v;
            candidates &= candidates - 1;
        }
        odd ^= (unsigned)__builtin_parity(slashes);
    }
    for (; i < n; i++) {
        if (b[i] != '\\')
            continue;
        odd ^= 1;
        if (!odd)
            if (const uint8_t *v = Info_KeyHere(b + i + 1, key, keyLen))
                return v;
    }
    return nullptr;
}

const char *Info_ValueForKey(const char *s, const char *key) {
    static char values[2][BIG_INFO_STRING];
    static int next;
    char *out = values[next];
    next ^= 1;
    out[0] = 0;
    if (!s || !key || !*key)
        return out;
    const uint8_t *v = Info_FindValue(s, key, strlen(key));
    if (!v)
        return out;
    const size_t len = (size_t)((const uint8_t *)strchrnul((const char *)v, '\\') - v);
    if (len >= (size_t)BIG_INFO_STRING)
        Com_RaiseError(ERROR_DROP, "Info_ValueForKey: oversize infostring");
    memcpy(out, v, len);
    out[len] = 0;
    return out;
}

int Info_EraseKey(char *s, const char *key) {
    if (!s || !key)
        return 0;
    const size_t keyLen = strlen(key);
    int removed = 0;
    char *p = s;
    while (*p) {
        char *start = p;
        if (*p == '\\')
            p++;
        char *k = p;
        p = (char *)Info_FindChar(p, '\\');
        if (!*p) {
            // A dangling key at the end goes whatever its name.
            removed += (int)(p - start);
            *start = 0;
            break;
        }
        size_t kLen = (size_t)(p - k);
        p = (char *)Info_FindChar(p + 1, '\\');
        if (Info_KeyMatches(k, kLen, key, keyLen)) {
            removed += (int)(p - start);
            memmove(start, p, strlen(p) + 1);
            p = start;
        }
    }
    return removed;
}

static bool Info_HasForbidden(const char *text, bool backslash) {
    for (; *text; text++)
        if (*text == '"' || *text == ';' || (backslash && *text == '\\'))
            return true;
    return false;
}

bool Info_ValidateText(const char *text) { return text && !Info_HasForbidden(text, false); }
bool Info_ValidateInfoText(const char *text) { return text && !Info_HasForbidden(text, true); }

bool Info_SetValueForKey(char *s, int size, const char *key, const char *value) {
    if (!s || size < 1 || strnlen(s, (size_t)size) >= (size_t)size) {
        Com_Print("^3Info_SetValueForKey(%s): oversize infostring\n", key ? key : "");
        return false;
    }
    if (!key || !*key || Info_HasForbidden(key, true)) {
        Com_Print("^3Invalid key name: '%s'\n", key ? key : "");
        return false;
    }
    if (!value) {
        Info_EraseKey(s, key);
        return true;
    }
    if (Info_HasForbidden(value, true)) {
        Com_Print("^3Invalid value name: '%s'\n", value);
        return false;
    }
    Info_EraseKey(s, key);
    if (!*value)
        return true;
    const size_t len = strlen(s), keyLen = strlen(key), valueLen = strlen(value);
    const size_t pairLen = 2 + keyLen + valueLen;
    if (len + pairLen >= (size_t)size) {
        // The old pair is gone already: callers rely on the key being absent now.
        Com_Print("^3Info string length exceeded for key '%s'\n", key);
        return false;
    }
    char *p = s + len;
    *p++ = '\\';
    memcpy(p, key, keyLen);
    p += keyLen;
    *p++ = '\\';
    memcpy(p, value, valueLen);
    p[valueLen] = 0;
    return true;
}

bool Info_SetValueForKey(char *s, const char *key, const char *value) {
    return Info_SetValueForKey(s, MAX_INFO_STRING, key, value);
}

bool Info_ReadPair(const char **s, char *key, int keySize, char *value, int valueSize) {
    if (key && keySize > 0)
        key[0] = 0;
    if (value && valueSize > 0)
        value[0] = 0;
    if (!s || !*s || !**s)
        return false;
    auto copyTo = [](const char *p, char *out, int outSize) {
        int n = 0;
        for (; *p && *p != '\\'; p++)
            if (out && n < outSize - 1)
                out[n++] = *p;
        if (out && outSize > 0)
            out[n] = 0;
        return p;
    };
    const char *p = *s;
    if (*p == '\\')
        p++;
    p = copyTo(p, key, keySize);
    if (*p == '\\')
        p = copyTo(p + 1, value, valueSize);
    *s = p;
    return true;
}

// -- the pair index -----------------------------------------------------------------
static struct {
    char text[SMALL_INFO_STRING]; // copy of the indexed string, cut into keys and values
    int count;
    const char *keys[SMALL_INFO_STRING / 2];
    const char *values[SMALL_INFO_STRING / 2];
} infoIndex;

void Info_BuildIndex(const char *s) {
    infoIndex.count = 0;
    infoIndex.text[0] = 0;
    if (!s)
        return;
    V_strncpyz(infoIndex.text, s, sizeof(infoIndex.text));
    char *p = infoIndex.text;
    while (infoIndex.count < (int)(sizeof(infoIndex.keys) / sizeof(infoIndex.keys[0]))) {
        while (*p == '\\')
            p++;
        if (!*p)
            break;
        const char *k = p;
        p = (char *)Info_FindChar(p, '\\');
        const char *v = p; // "" when the key dangles at the end
        if (*p) {
            *p++ = 0;
            v = p;
            p = (char *)Info_FindChar(p, '\\');
            if (*p)
                *p++ = 0;
        }
        infoIndex.keys[infoIndex.count] = k;
        infoIndex.values[infoIndex.count] = v;
        infoIndex.count++;
    }
}

const char *Info_IndexedValue(const char *key) {
    if (!key)
        return "";
    for (int i = 0; i < infoIndex.count; i++)
        if (!V_strcmpi(infoIndex.keys[i], key))
            return infoIndex.values[i];
    return "";
}
