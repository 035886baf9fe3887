// Bounded string and path helpers (first cut; see the shared-library work).
#include "common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <zlib.h>

void V_strncpyz(char *dest, const char *src, int destsize) {
    if (!dest)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: NULL dest");
    if (!src)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: NULL src");
    if (destsize < 1)
        Com_RaiseError(ERROR_FATAL, "V_strncpyz: destsize < 1");
    strncpy(dest, src, destsize - 1);
    dest[destsize - 1] = 0;
}

void V_strcat(char *dest, int size, const char *src) {
    int l1 = (int)strlen(dest);
    if (l1 >= size)
        Com_RaiseError(ERROR_FATAL, "V_strcat: already overflowed");
    V_strncpyz(dest + l1, src, size - l1);
}

int V_strcmpi(const char *s1, const char *s2) {
    for (;; s1++, s2++) {
        int c1 = (unsigned char)*s1, c2 = (unsigned char)*s2;
        if (c1 >= 'A' && c1 <= 'Z')
            c1 += 'a' - 'A';
        if (c2 >= 'A' && c2 <= 'Z')
            c2 += 'a' - 'A';
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
}

int V_strncmpi(const char *s1, const char *s2, int n) {
    for (; n > 0; n--, s1++, s2++) {
        int c1 = (signed char)*s1, c2 = (signed char)*s2;
        if (c1 >= 'a' && c1 <= 'z')
            c1 -= 'a' - 'A';
        if (c2 >= 'a' && c2 <= 'z')
            c2 -= 'a' - 'A';
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            return 0;
    }
    return 0;
}

int V_strncmp(const char *s1, const char *s2, int n) { return strncmp(s1, s2, n); }

int Com_vsprintf(char *dest, int size, const char *fmt, va_list ap) {
    int len = vsnprintf(dest, size, fmt, ap);
    return len >= size ? size - 1 : len;
}

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int len = Com_vsprintf(dest, size, fmt, ap);
    va_end(ap);
    return len;
}

const char *Com_FormatTemp(const char *fmt, ...) {
    static char buffers[2][32000];
    static int which;
    char *buf = buffers[which];
    which ^= 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buffers[0]), fmt, ap);
    va_end(ap);
    return buf;
}

uint32_t Com_CRC32Buffer(const void *data, size_t length) {
    return (uint32_t)crc32(0L, (const Bytef *)data, (uInt)length);
}
