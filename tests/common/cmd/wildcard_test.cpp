// The two name matchers, the path matcher and the case-free text search.
#include "common/common.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the matchers with tables of pattern and name, then the path matcher and the text search
// with single calls. The first table gives each pair to both name matchers, because they differ in
// one rule: the full one accepts a name that goes on after the pattern ends, the simple one does
// not. Both ignore case.
struct MatchCase {
    const char *pattern;
    const char *name;
    bool full;   // Com_MatchWildcard
    bool simple; // Com_MatchWildcardSimple
};

// A star stops at the first place where the next pattern character fits. "*a" on "aba" takes the
// first 'a' and leaves "ba", which only the full matcher accepts. "x*y*z" on "x1z2y" finds 'y' at
// the very end, so nothing is left for 'z' and both fail.
TEST(Wildcard, BothMatchersTable) {
    const MatchCase cases[] = {
        {"map", "map", true, true},
        {"map", "maps", true, false},   // the full matcher needs only the beginning
        {"map", "mapname", true, false},
        {"map", "ma", false, false},
        {"*.cfg", "a.cfg", true, true},
        {"*.cfg", "a.cfg.bak", true, false},
        {"*a", "aba", true, false}, // no backtracking: first 'a' taken
        {"*", "", true, true},
        {"", "anything", true, false},
        {"", "", true, true},
        {"a?", "a", false, false},
        {"a?", "ab", true, true},
        {"?", "", false, false},
        {"A*C", "abc", true, true},
        {"a*c", "ABXC", true, true},
        {"*b*", "abc", true, true},
        {"a**b", "axb", true, true},
        {"a*?c", "abc", true, true},
        {"cv*", "cvarlist", true, true},
        {"*list", "cvarlist", true, true},
        {"*list", "cvarlistx", true, false},
        {"x*y*z", "x1y2z", true, true},
        {"x*y*z", "x1z2y", false, false},
    };
    for (const MatchCase &c : cases) {
        EXPECT_EQ(Com_MatchWildcard(c.pattern, c.name), c.full) << c.pattern << " ~ " << c.name;
        EXPECT_EQ(Com_MatchWildcardSimple(c.pattern, c.name), c.simple) << c.pattern << " ~ " << c.name;
    }
}

// A set takes exactly one character, so "[a]" fails on an empty name, and "x[0-9][0-9]" fails on
// "x4a" at its second set. Case is ignored on both sides: "[a-c]" takes 'B' and "[A-C]" takes 'b'.
TEST(Wildcard, SetsTable) {
    const struct {
        const char *pattern;
        const char *name;
        bool match;
    } cases[] = {
        {"[a-c]x", "bx", true},
        {"[a-c]x", "Bx", true},
        {"[a-c]x", "dx", false},
        {"[A-C]x", "bx", true},
        {"[abc]", "c", true},
        {"[abc]", "d", false},
        {"[a-]", "-", true}, // '-' before ']' is a character
        {"[a-]", "a", true},
        {"[[[x]", "x", true}, // repeated '[' skipped
        {"[]]", "]", true},   // ']' first is an item
        {"[abc", "a", false}, // the pattern ends inside the set
        {"[a]", "", false},
        {"x[0-9][0-9]", "x42", true},
        {"x[0-9][0-9]", "x4a", false},
        {"*[0-9]", "abc7", false}, // after a star the set is literal text
    };
    for (const auto &c : cases)
        EXPECT_EQ(Com_MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(Wildcard, PathsTreatBackslashAndColonAsSlash) {
    EXPECT_TRUE(Com_MatchPathWildcard("maps/*.bsp", "maps\\lvl01.bsp"));
    EXPECT_TRUE(Com_MatchPathWildcard("maps\\*.bsp", "maps:lvl01.bsp"));
    EXPECT_TRUE(Com_MatchPathWildcard("a:b", "a/b"));
    EXPECT_FALSE(Com_MatchPathWildcard("maps/*.bsp", "models/x.md3"));
    // Both sides are cut at 63 characters.
    std::string longPath = std::string(63, 'p') + "tail";
    // "zzz" and "tail" begin at the 64th character, so the difference is never seen and the paths
    // match.
    EXPECT_TRUE(Com_MatchPathWildcard((std::string(63, 'p') + "zzz").c_str(), longPath.c_str()));
}

TEST(Wildcard, HasWildcards) {
    EXPECT_TRUE(Com_HasWildcards("a*"));
    EXPECT_TRUE(Com_HasWildcards("?"));
    // A set alone does not count as a wildcard, although Com_MatchWildcard understands it.
    EXPECT_FALSE(Com_HasWildcards("[a]"));
    EXPECT_FALSE(Com_HasWildcards(""));
    EXPECT_FALSE(Com_HasWildcards(nullptr));
}

TEST(Wildcard, FindTextNoCase) {
    const char *text = "Hello World";
    EXPECT_EQ(Com_FindTextNoCase(text, "WORLD", 5), text + 6);
    // The result points into the searched text, at the first hit: the 'o' at 4, not the one at 7.
    EXPECT_EQ(Com_FindTextNoCase(text, "o", 1), text + 4);
    EXPECT_EQ(Com_FindTextNoCase(text, "", 0), text);
    EXPECT_EQ(Com_FindTextNoCase(text, "worlds", 6), nullptr);
    EXPECT_EQ(Com_FindTextNoCase("ab", "abc", 3), nullptr);
    EXPECT_EQ(Com_FindTextNoCase(text, "World and more", 5), text + 6); // only length counts
    const char *accented = "\xc9t\xe9";
    // The two accented bytes differ by 0x20, as 'A' and 'a' do; folding them would give index 0
    // instead of 2.
    EXPECT_EQ(Com_FindTextNoCase(accented, "\xe9", 1), accented + 2); // no folding above ASCII
}

// Null is not the same as empty: an empty pattern matches any name in the full matcher, a null one
// matches nothing.
TEST(Wildcard, NullsNeverMatch) {
    EXPECT_FALSE(Com_MatchWildcard(nullptr, "a"));
    EXPECT_FALSE(Com_MatchWildcard("a", nullptr));
    EXPECT_FALSE(Com_MatchWildcardSimple(nullptr, "a"));
    EXPECT_FALSE(Com_MatchPathWildcard("a", nullptr));
}

} // namespace
