// Info strings: "\key\value" pairs.
#pragma once

#include "vt_types.h"

const char *Info_ValueForKey(const char *s, const char *key);
bool Info_SetValueForKey(char *s, const char *key, const char *value);
void Info_EraseKey(char *s, const char *key);
// Reads the next pair and advances *s; false at the end of the string.
bool Info_ReadPair(const char **s, char *key, int keySize, char *value, int valueSize);
