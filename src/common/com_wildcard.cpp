// Wildcard name matching. Neither matcher backtracks: the literal run after a
// '*' is taken at its first occurrence, which callers' listings rely on.
#include "common.h"

#include <cstring>

// Folds ASCII letters only; bytes above 127 compare as they are. Working in unsigned char keeps
// those bytes positive, which the range test in Wild_MatchSet depends on.
static inline unsigned char Wild_Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

const char *Com_FindTextNoCase(const char *text, const char *part, int length) {
    if (!text || !part || length < 0)
        return nullptr;
    if (length == 0)
        return text;
    unsigned char first = Wild_Fold((unsigned char)part[0]);
    int textLen = (int)strlen(text);
    // The bound keeps text[i + k] in front of the terminator, and a part longer than text gives
    // null without a single comparison.
    for (int i = 0; i + length <= textLen; i++) {
        if (Wild_Fold((unsigned char)text[i]) != first)
            continue;
        int k = 1;
        while (k < length && Wild_Fold((unsigned char)text[i + k]) == Wild_Fold((unsigned char)part[k]))
            k++;
        if (k == length)
            return text + i;
    }
    return nullptr;
}

bool Com_HasWildcards(const char *text) { return text && (strchr(text, '*') || strchr(text, '?')); }

// Reads one '[...]' set at p (just past the '['); returns the pattern after
// the ']' when c is in it, null when it is not or the pattern ends inside.
static const char *Wild_MatchSet(const char *p, unsigned char c, bool *ended) {
    *ended = false;
    // Further '[' characters straight after the opening one are skipped, so none of them can be
    // the first item of the set.
    while (*p == '[')
        p++;
    bool found = false;
    bool anyItem = false;
    c = Wild_Fold(c);
    for (;;) {
        if (!*p) {
            *ended = true;
            return nullptr;
        }
        // A ']' closes the set only after at least one item, so "[]a]" is a set of ']' and 'a'.
        if (*p == ']' && anyItem)
            break;
        unsigned char lo = Wild_Fold((unsigned char)*p);
        // Both ends of a range belong to it: for "[a-c]" and 'B' the folded 'b' lies between 'a'
        // and 'c'. A '-' directly before the closing ']' is no range and stands for itself.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            unsigned char hi = Wild_Fold((unsigned char)p[2]);
            if (c >= lo && c <= hi)
                found = true;
            p += 3;
        } else {
            if (c == lo)
                found = true;
            p++;
        }
        anyItem = true;
    }
    return found ? p + 1 : nullptr;
}

// The loop ends with the pattern, not with the name, which is why "maps" accepts "mapshot". A '?'
// or a set needs a character left in the name.
bool Com_MatchWildcard(const char *pattern, const char *name) {
    if (!pattern || !name)
        return false;
    const char *p = pattern, *n = name;
    while (*p) {
        if (*p == '*') {
            p++;
            if (!*p)
                return true;
            int run = 0;
            while (p[run] && p[run] != '*' && p[run] != '?')
                run++;
            // A '*' in front of another '*' or a '?' consumes nothing itself. For "*?b" against
            // "aab" the '?' takes the first 'a', then 'b' meets the second 'a' and the match
            // fails.
            if (!run)
                continue;
            const char *at = Com_FindTextNoCase(n, p, run);
            if (!at)
                return false;
            n = at + run;
            p += run;
            continue;
        }
        if (*p == '?') {
            if (!*n)
                return false;
            p++, n++;
            continue;
        }
        if (*p == '[') {
            if (!*n)
                return false;
            bool ended;
            const char *after = Wild_MatchSet(p + 1, (unsigned char)*n, &ended);
            if (!after)
                return false;
            p = after;
            n++;
            continue;
        }
        // At the end of the name *n is 0, which differs from the pattern character, so n cannot
        // step past the terminator.
        if (Wild_Fold((unsigned char)*p) != Wild_Fold((unsigned char)*n))
            return false;
        p++, n++;
    }
    return true;
}

// Matches pattern characters one by one up to the next '*' or the end.
static bool Wild_MatchLiteral(const char **pp, const char **nn) {
    const char *p = *pp, *n = *nn;
    // The caller's two pointers are updated only on success; after a mismatch they keep their old
    // positions.
    while (*p && *p != '*') {
        if (*p == '?') {
            if (!*n)
                return false;
        } else if (Wild_Fold((unsigned char)*p) != Wild_Fold((unsigned char)*n)) {
            return false;
        }
        p++, n++;
    }
    *pp = p, *nn = n;
    return true;
}

bool Com_MatchWildcardSimple(const char *pattern, const char *name) {
    if (!pattern || !name)
        return false;
    const char *p = pattern, *n = name;
    if (!Wild_MatchLiteral(&p, &n))
        return false;
    while (*p == '*') {
        p++;
        if (!*p)
            return true;
        int run = 0;
        // The cap loses nothing: what is left of a longer run is compared by Wild_MatchLiteral
        // right behind the part that was found.
        while (p[run] && p[run] != '*' && p[run] != '?' && run < MAX_STRING_CHARS - 1)
            run++;
        if (run) {
            const char *at = Com_FindTextNoCase(n, p, run);
            if (!at)
                return false;
            n = at + run;
            p += run;
        }
        if (!Wild_MatchLiteral(&p, &n))
            return false;
    }
    // The name must be used up as well. "*ab" against "abab" takes the first "ab", leaves the
    // second one over and so returns false.
    return !*n;
}

static void Wild_PathCopy(char *dest, const char *src) {
    // dest must hold MAX_VPATH bytes. Two paths that differ only beyond the cut look the same to
    // the matcher.
    V_strncpyz(dest, src, MAX_VPATH);
    for (char *s = dest; *s; s++)
        if (*s == '\\' || *s == ':')
            *s = '/';
}

bool Com_MatchPathWildcard(const char *pattern, const char *path) {
    if (!pattern || !path)
        return false;
    char p[MAX_VPATH], n[MAX_VPATH];
    Wild_PathCopy(p, pattern);
    Wild_PathCopy(n, path);
    return Com_MatchWildcard(p, n);
}
