// Bounded string and path helpers. None of them allocates.
#pragma once

#include "vt_types.h"
#include <cstdarg>

void V_strncpyz(char *dest, const char *src, int destsize);
void V_strcat(char *dest, int size, const char *src);
int V_strcmpi(const char *s1, const char *s2);
int V_strncmpi(const char *s1, const char *s2, int n);
int V_strncmp(const char *s1, const char *s2, int n);
int Com_sprintf(char *dest, int size, const char *fmt, ...) VT_PRINTF(3, 4);
int Com_vsprintf(char *dest, int size, const char *fmt, va_list ap) VT_PRINTF(3, 0);
// printf into one of two alternating static buffers; copy what you keep.
const char *Com_FormatTemp(const char *fmt, ...) VT_PRINTF(1, 2);
uint32_t Com_CRC32Buffer(const void *data, size_t length);
