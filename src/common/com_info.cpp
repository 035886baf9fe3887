// Info strings (first cut; see the shared-library work).
#include "common.h"

#include <cstring>

bool Info_ReadPair(const char **s, char *key, int keySize, char *value, int valueSize) {
    const char *p = *s;
    key[0] = value[0] = 0;
    if (*p == '\\')
        p++;
    if (!*p)
        return false;
    int n = 0;
    while (*p && *p != '\\') {
        if (n < keySize - 1)
            key[n++] = *p;
        p++;
    }
    key[n] = 0;
    if (*p == '\\')
        p++;
    n = 0;
    while (*p && *p != '\\') {
        if (n < valueSize - 1)
            value[n++] = *p;
        p++;
    }
    value[n] = 0;
    *s = p;
    return true;
}

const char *Info_ValueForKey(const char *s, const char *key) {
    static char value[2][BIG_INFO_STRING];
    static int which;
    char *out = value[which];
    which ^= 1;
    char k[BIG_INFO_STRING];
    out[0] = 0;
    if (!s || !key)
        return out;
    while (Info_ReadPair(&s, k, sizeof(k), out, BIG_INFO_STRING)) {
        if (!V_strcmpi(k, key))
            return out;
    }
    out[0] = 0;
    return out;
}

void Info_EraseKey(char *s, const char *key) {
    char k[BIG_INFO_STRING], v[BIG_INFO_STRING];
    for (;;) {
        char *start = s;
        const char *p = s;
        if (!Info_ReadPair(&p, k, sizeof(k), v, sizeof(v)))
            return;
        if (!V_strcmpi(k, key)) {
            memmove(start, p, strlen(p) + 1);
            return;
        }
        s = (char *)p;
    }
}

bool Info_SetValueForKey(char *s, const char *key, const char *value) {
    if (strchr(key, '\\') || strchr(value, '\\') || strchr(key, ';') || strchr(value, ';') || strchr(key, '"') ||
        strchr(value, '"'))
        return false;
    Info_EraseKey(s, key);
    if (!value[0])
        return true;
    char pair[BIG_INFO_STRING];
    Com_sprintf(pair, sizeof(pair), "\\%s\\%s", key, value);
    if (strlen(s) + strlen(pair) >= MAX_INFO_STRING)
        return false;
    strcat(s, pair);
    return true;
}
