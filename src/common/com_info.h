// Info strings: "\key\value" pairs, keys matched ignoring the case of A..Z.
#pragma once

#include "vt_types.h"

constexpr int SMALL_INFO_STRING = MAX_INFO_STRING;

// The value sits in one of two alternating static buffers: two results may be
// held at once. "" for a null string or key, an empty key or an absent key.
const char *Info_ValueForKey(const char *s, const char *key);
// Sets, replaces (moving the pair to the end) or, for "" or null, removes a
// key in a buffer of size bytes. False when refused; a pair that no longer
// fits leaves the key removed.
bool Info_SetValueForKey(char *s, int size, const char *key, const char *value);
// The same for a buffer of MAX_INFO_STRING bytes.
bool Info_SetValueForKey(char *s, const char *key, const char *value);
// Removes every pair with this key (and a dangling key at the end); returns the bytes removed.
int Info_EraseKey(char *s, const char *key);
// Reads the next pair, cut to the buffer sizes, and advances *s to the pair
// after it; false at the end of the string.
bool Info_ReadPair(const char **s, char *key, int keySize, char *value, int valueSize);
// The one-slot index for many lookups in one string (its first 1023 characters).
void Info_BuildIndex(const char *s);
const char *Info_IndexedValue(const char *key);
bool Info_ValidateText(const char *text);     // no '"' or ';'
bool Info_ValidateInfoText(const char *text); // nor '\\'
