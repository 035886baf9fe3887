// Name patterns ('*', '?', '[...]') for listings and filters.
#pragma once

#include "vt_types.h"

// Matches when the name begins with a match of the pattern; knows sets.
bool Com_MatchWildcard(const char *pattern, const char *name);
// Matches only the whole name; '*' and '?' only.
bool Com_MatchWildcardSimple(const char *pattern, const char *name);
bool Com_HasWildcards(const char *text);
// Com_MatchWildcard with '\\' and ':' read as '/', both cut at 63 characters.
bool Com_MatchPathWildcard(const char *pattern, const char *path);
// First occurrence of part[0..length) in text ignoring ASCII case, or null.
const char *Com_FindTextNoCase(const char *text, const char *part, int length);
