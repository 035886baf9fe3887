// Bounded copies, comparisons, colour codes, fields, replacement, formatting and CRC-32.
#include "common/common.h"
#include "../../vt_engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vt_test::PrintCapture;

// A guard byte right after the buffer shows any write past its end.
struct Guarded {
    // The cases pass sizes of at most 32, which leaves at least 8 guard bytes behind the part a
    // routine may write.
    char bytes[40];
    // Overwrites the whole array, so it has to run before the starting text is put in.
    void Fill() { memset(bytes, '#', sizeof(bytes)); }
    // Looks only at bytes from size on; what lies inside the bound, including leftovers behind the
    // terminator, is not judged here.
    bool GuardIntact(int size) const {
        for (size_t i = (size_t)size; i < sizeof(bytes); i++)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

using ::testing::ExitedWithCode;

// The size counts the terminator: "hello" fits 6 bytes exactly, loses its last letter in 5, and
// becomes the empty string in 1.
TEST(StringCopy, StrncpyzCutsAndAlwaysTerminates) {
    struct Case {
        const char *src;
        int size;
        const char *want;
    } cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},       {"", 4, ""},           {"abcdefghijklmnop", 8, "abcdefg"},
    };
    for (const Case &c : cases) {
        Guarded g;
        g.Fill();
        V_strncpyz(g.bytes, c.src, c.size);
        EXPECT_STREQ(g.bytes, c.want) << c.src << " into " << c.size;
        EXPECT_TRUE(g.GuardIntact(c.size)) << c.src << " into " << c.size;
    }
}

// Here size is that of the whole buffer, not of the room left. "ab" in 5 bytes has room for two
// more characters and the terminator, so "cdefgh" adds "cd".
TEST(StringCopy, StrcatFillsTheRoomLeft) {
    struct Case {
        const char *start;
        const char *add;
        int size;
        const char *want;
    } cases[] = {
        {"ab", "cd", 10, "abcd"},
        {"ab", "cdefgh", 5, "abcd"},
        {"abcd", "x", 5, "abcd"}, // size - 1 characters already: nothing appended, not fatal
        {"", "xyz", 2, "x"},
    };
    for (const Case &c : cases) {
        Guarded g;
        g.Fill();
        // Copies the terminator too, since V_strcat has to find the end of the existing text among
        // the '#' bytes.
        memcpy(g.bytes, c.start, strlen(c.start) + 1);
        V_strcat(g.bytes, c.size, c.add);
        EXPECT_STREQ(g.bytes, c.want);
        EXPECT_TRUE(g.GuardIntact(c.size));
    }
}

// The returned pointer stands on the terminator, where the next call goes on writing. After "abc"
// 5 of the 8 bytes are left, so "defghij" gives "defg" and the result is the terminator at offset
// 7, not end itself.
TEST(StringCopy, StrcpyEndChainsAndStopsAtTheEnd) {
    Guarded g;
    g.Fill();
    char *end = g.bytes + 8;
    char *p = V_strcpyEnd(g.bytes, end, "abc");
    EXPECT_EQ(p, g.bytes + 3);
    p = V_strcpyEnd(p, end, "defghij");
    EXPECT_EQ(p, g.bytes + 7);
    EXPECT_STREQ(g.bytes, "abcdefg");
    EXPECT_TRUE(g.GuardIntact(8));
}

// EXPECT_EXIT runs each statement in a child process, so buf is still "abc" for the next line. The
// last argument is matched against what the child writes to stderr, which ties each breach to the
// routine named there.
TEST(StringCopyDeathTest, ContractBreachesAreFatalAndNamed) {
    char buf[8] = "abc";
    EXPECT_EXIT(V_strncpyz(nullptr, "x", 4), ExitedWithCode(1), "V_strncpyz: NULL dest");
    EXPECT_EXIT(V_strncpyz(buf, nullptr, 4), ExitedWithCode(1), "V_strncpyz: NULL src");
    EXPECT_EXIT(V_strncpyz(buf, "x", 0), ExitedWithCode(1), "V_strncpyz: destsize < 1");
    char full[4] = {'a', 'b', 'c', 'd'}; // no room left for a terminator
    EXPECT_EXIT(V_strcat(full, 4, "x"), ExitedWithCode(1), "V_strcat: already overflowed");
    EXPECT_EXIT(Com_sprintf(nullptr, 4, "x"), ExitedWithCode(1), "Com_sprintf: NULL dest");
    EXPECT_EXIT(Com_sprintf(buf, 0, "x"), ExitedWithCode(1), "Com_sprintf: destsize < 1");
    // With the destination equal to end there is not even room for a terminator, which counts as a
    // breach and not as a cut.
    EXPECT_EXIT(V_strcpyEnd(buf, buf, "x"), ExitedWithCode(1), "V_strcpyEnd: destsize < 1");
    // Text longer than the destination is merely cut, but 40000 characters also exceed the
    // intermediate buffer Com_sprintf formats into, and that is fatal.
    static std::string huge(40000, 'x');
    EXPECT_EXIT(Com_sprintf(buf, sizeof(buf), "%s", huge.c_str()), ExitedWithCode(1),
                "Com_sprintf: overflowed bigbuffer");
    char path[4] = {'a', 'b', 'c', 'd'};
    // The path helpers have no message of their own here: the breach is reported under the name of
    // the copy routine they pass the buffer to.
    EXPECT_EXIT(Com_AddMissingExtension(path, 4, ".cfg"), ExitedWithCode(1), "V_strcat: already overflowed");
    EXPECT_EXIT(Com_ElideMiddle(nullptr, "x"), ExitedWithCode(1), "V_strncpyz: NULL dest");
}

// The return value is the number of characters stored, 9, and not the 12 that snprintf would
// report. The full length appears in the warning, next to the buffer size of 10.
TEST(StringFormat, SprintfCutsWithAWarning) {
    char buf[10];
    PrintCapture cap;
    int n = Com_sprintf(buf, sizeof(buf), "%s", "abcdefghijkl");
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(buf, "abcdefghi");
    EXPECT_EQ(cap.Take(), "^3Com_sprintf: overflow of 12 in 10\n");

    PrintCapture quiet;
    EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%d-%s", 42, "ok"), 5);
    EXPECT_STREQ(buf, "42-ok");
    EXPECT_EQ(quiet.Take(), "");
}

// With plain snprintf an argument that overlaps the destination is undefined. It works here as
// long as the text is completely formatted before the destination is written.
TEST(StringFormat, SprintfMayFormatABufferIntoItself) {
    char buf[32] = "abc";
    Com_sprintf(buf, sizeof(buf), "<%s>", buf);
    EXPECT_STREQ(buf, "<abc>");
}

// A result survives exactly one further call. Code that holds two results at once may rely on
// that, but a third call changes the text behind the first pointer.
TEST(StringFormat, FormatTempAlternatesTwoAreas) {
    const char *a = Com_FormatTemp("%d", 1);
    const char *b = Com_FormatTemp("%d", 2);
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
    const char *c = Com_FormatTemp("%d", 3);
    EXPECT_EQ(a, c); // the third result overwrote the first
    EXPECT_STREQ(a, "3");
    EXPECT_STREQ(b, "2");
}

TEST(StringFormat, FormatTempCutsOverlongResults) {
    std::string big(FORMAT_TEMP_SIZE + 100, 'q');
    const char *r = Com_FormatTemp("%s", big.c_str());
    EXPECT_EQ(strlen(r), (size_t)FORMAT_TEMP_SIZE - 1);
}

// The results follow from the direction of folding. '_' is 0x5F, between 'Z' (0x5A) and 'a'
// (0x61): V_strcmpi compares it with lower case 'a' and finds it smaller, V_strncmpi compares it
// with upper case 'A' (0x41) and finds it larger. Lists sorted with one routine must not be
// searched with the other.
TEST(StringCompare, TwoFoldingRulesOrderUnderscoreDifferently) {
    struct Case {
        const char *a, *b;
        int cmpi, ncmpi;
    } cases[] = {
        {"abc", "ABC", 0, 0},
        {"abc", "abd", -1, -1},
        {"b", "A", 1, 1},
        {"_", "a", -1, 1}, // '_' sorts before letters in one, after in the other
        {"[", "Z", -1, 1},
        {"ab", "abc", -1, -1},
        {"\xe9", "a", 1, -1}, // unsigned against signed bytes
    };
    for (const Case &c : cases) {
        EXPECT_EQ(V_strcmpi(c.a, c.b), c.cmpi) << c.a << " vs " << c.b;
        // 99 is longer than any of the strings, so the limit plays no part in these results.
        EXPECT_EQ(V_strncmpi(c.a, c.b, 99), c.ncmpi) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which a sort depends on.
        EXPECT_EQ(V_strcmpi(c.b, c.a), -c.cmpi);
    }
}

// Null is a value of its own below the empty string, and two nulls are equal. A count of 0
// compares nothing and so reports equality.
TEST(StringCompare, NullsSortFirstAndCountsLimit) {
    EXPECT_EQ(V_strcmpi(nullptr, nullptr), 0);
    EXPECT_EQ(V_strcmpi(nullptr, ""), -1);
    EXPECT_EQ(V_strcmpi("", nullptr), 1);
    EXPECT_EQ(V_strncmpi(nullptr, "a", 3), -1);
    EXPECT_EQ(V_strncmpi("abcX", "ABCy", 3), 0);
    EXPECT_EQ(V_strncmpi("abc", "xyz", 0), 0);
    EXPECT_EQ(V_strcmpn("abcX", "abcY", 3), 0);
    EXPECT_EQ(V_strcmpn("abcX", "abcY", 4), -1);
    EXPECT_EQ(V_strcmpn("a", "A", 1), 1);
    // V_strsame answers 1 for equal strings, the opposite sense of the compare routines, which
    // return 0.
    EXPECT_EQ(V_strsame("a", "a"), 1);
    EXPECT_EQ(V_strsame("a", "A"), 0);
}

// The empty search text is treated in two ways: V_containsi says it is not contained, while
// V_strstri finds it at the start. A suffix or search text longer than the string is a plain miss.
TEST(StringCompare, SearchingAndSuffixes) {
    EXPECT_EQ(V_strendsi("maps/LVL01.BSP", ".bsp"), 1);
    EXPECT_EQ(V_strendsi("bsp", ".bsp"), 0);
    EXPECT_EQ(V_containsi("Hello World", "WORLD"), 1);
    EXPECT_EQ(V_containsi("Hello", ""), 0);
    EXPECT_EQ(V_containsi("", "a"), 0);
    EXPECT_EQ(V_containsi("ab", "abc"), 0);
    EXPECT_EQ(V_contains("Hello World", "World"), 1);
    EXPECT_EQ(V_contains("Hello World", "world"), 0);
    const char *t = "one TWO three";
    EXPECT_EQ(V_strstri(t, "two"), t + 4);
    EXPECT_EQ(V_strstri(t, ""), t);
    EXPECT_EQ(V_strstri(t, "four"), nullptr);
}

// A caret starts a colour code when another character follows that is not a caret. In "^1red^^7x"
// the code "^1" goes, the first caret of "^^" stays because a caret follows it, then "^7" goes,
// which leaves "red^x". V_printlen skips the codes but counts control characters, so the last case
// gives 5 although only 3 characters are printable.
TEST(StringColour, StrippingAndPrintLength) {
    struct Case {
        const char *in, *colours, *printable;
        int printlen;
    } cases[] = {
        {"^1red^^7x", "red^x", "red^x", 5},
        {"plain", "plain", "plain", 5},
        {"end^", "end^", "end^", 4}, // a lone caret at the end stays
        {"^^", "^^", "^^", 2},
        {"a\tb^3c\x01", "a\tbc\x01", "abc", 5},
    };
    for (const Case &c : cases) {
        // Both routines strip in place, so each needs its own copy of the input.
        char a[64], b[64];
        strcpy(a, c.in);
        strcpy(b, c.in);
        EXPECT_STREQ(V_stripcolors(a), c.colours) << c.in;
        EXPECT_STREQ(V_striptoprint(b), c.printable) << c.in;
        EXPECT_EQ(V_printlen(c.in), c.printlen) << c.in;
    }
    // Digits stand for themselves and letters go on from 10 in either case, so 'z' is 10 + 25 =
    // 35. A character outside both groups gives 7.
    struct {
        char c;
        int index;
    } idx[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'z', 35}, {'A', 10}, {'Z', 35}, {'#', 7}};
    for (auto &i : idx)
        EXPECT_EQ(Com_ColorIndexOf(i.c), i.index) << i.c;
}

TEST(StringHex, DigitsOfEitherCaseAndNothingElse) {
    // Goes through all byte values, so those above 127, negative where char is signed, must give
    // -1 too.
    for (int c = 0; c < 256; c++) {
        int want = -1;
        // strchr also finds the terminator of its string, so without the test of c the value 0
        // would pass for a digit.
        if (strchr("0123456789", c) && c)
            want = c - '0';
        else if (strchr("abcdef", c) && c)
            want = c - 'a' + 10;
        else if (strchr("ABCDEF", c) && c)
            want = c - 'A' + 10;
        EXPECT_EQ(Com_HexDigitValue((char)c), want) << c;
    }
}

// The byte 0xC9 is a letter in some code pages and must come through both foldings unchanged. Both
// work in place: V_toupperstr gets the text already lowered.
TEST(StringCase, FoldsOnlyAscii) {
    char s[] = "AbC_\xc9z";
    EXPECT_STREQ(V_tolowerstr(s), "abc_\xc9z");
    EXPECT_STREQ(V_toupperstr(s), "ABC_\xc9Z");
    EXPECT_EQ(V_charcount("a.b.c", '.'), 2);
    EXPECT_TRUE(Com_IsNumeric("-1.5e3"));
    EXPECT_FALSE(Com_IsNumeric("12abc"));
    EXPECT_FALSE(Com_IsNumeric(""));
    EXPECT_TRUE(Com_FloatIsWhole(3.0f));
    EXPECT_FALSE(Com_FloatIsWhole(3.5f));
    // 3e9 is above the largest 32-bit int, 2147483647, so the answer cannot come from a round trip
    // through int.
    EXPECT_TRUE(Com_FloatIsWhole(3e9f));
}

// A dot counts only behind the last slash, and in "a.tar.gz" only the last dot counts. A path
// ending in a slash has an empty tail.
TEST(StringPath, ExtensionsAndTails) {
    struct Case {
        const char *path, *ext, *dropped, *tail;
    } cases[] = {
        {"maps/lvl01.bsp", "bsp", "maps/lvl01", "lvl01.bsp"},
        {"my.mod/readme", "", "my.mod/readme", "readme"}, // the only '.' is in a directory
        {"a.tar.gz", "gz", "a.tar", "a.tar.gz"},
        {"noext", "", "noext", "noext"},
        {"dir/", "", "dir/", ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(Com_ExtensionOf(c.path), c.ext) << c.path;
        char out[64];
        Com_DropExtension(c.path, out, sizeof(out));
        EXPECT_STREQ(out, c.dropped) << c.path;
        EXPECT_STREQ(Com_PathTail(c.path), c.tail) << c.path;
    }
    // Source and destination may be the same buffer.
    char same[32] = "demo.dm_68";
    Com_DropExtension(same, same, sizeof(same));
    EXPECT_STREQ(same, "demo");
    // The copy is bounded as well: of "abcdef" three characters and the terminator fit.
    char small[4];
    Com_DropExtension("abcdef.txt", small, sizeof(small));
    EXPECT_STREQ(small, "abc");

    char p1[16] = "autoexec";
    Com_AddMissingExtension(p1, sizeof(p1), ".cfg");
    EXPECT_STREQ(p1, "autoexec.cfg");
    // An extension of any kind keeps the new one from being added, not just a matching one.
    char p2[16] = "a.cfg";
    Com_AddMissingExtension(p2, sizeof(p2), ".txt");
    EXPECT_STREQ(p2, "a.cfg");
    // The full name needs 10 characters and 7 fit, so one character of ".cfg" is left.
    char p3[8] = "abcdef";
    Com_AddMissingExtension(p3, sizeof(p3), ".cfg");
    EXPECT_STREQ(p3, "abcdef."); // cut, never overrun

    char map[64];
    Com_MapFilePath(map, sizeof(map), "arena7");
    EXPECT_STREQ(map, "maps/arena7.bsp");
    char shortMap[10];
    PrintCapture cut;
    Com_MapFilePath(shortMap, sizeof(shortMap), "arena7");
    EXPECT_STREQ(shortMap, "maps/aren"); // cut as Com_sprintf cuts
}

TEST(StringPath, ElideMiddle) {
    char out[ELIDE_SIZE];
    // The cycling letters make a cut that is off by one show up, which equal letters would hide.
    std::string s65(65, 'a');
    for (int i = 0; i < 65; i++)
        s65[i] = (char)('a' + i % 26);
    // 65 characters become 28 from the front, the 5 of " ... " and 29 from the end, 62 in all.
    Com_ElideMiddle(out, s65.c_str());
    EXPECT_EQ(strlen(out), 62u);
    EXPECT_EQ(std::string(out), s65.substr(0, 28) + " ... " + s65.substr(65 - 29));
    // At 64 characters nothing is elided yet; the text is just cut to the 63 that fit beside the
    // terminator.
    std::string s64(64, 'b');
    Com_ElideMiddle(out, s64.c_str());
    EXPECT_EQ(std::string(out), s64.substr(0, 63));
}

// Upper case and backslashes are folded and hashing stops at the dot, so variants of one name
// share a bucket. The sizes used are powers of two, as the final mask with size - 1 needs.
TEST(StringPath, HashIgnoresCaseSlashesAndExtension) {
    const int size = 1024;
    int h = Com_HashFileName("maps/lvl01.bsp", size);
    EXPECT_EQ(Com_HashFileName("MAPS/LVL01.BSP", size), h);
    EXPECT_EQ(Com_HashFileName("maps\\lvl01.aas", size), h);
    EXPECT_EQ(Com_HashFileName("maps/lvl01", size), h);
    // Holds for these two names; different names may share a hash in general.
    EXPECT_NE(Com_HashFileName("maps/lvl02.bsp", size), h);
    for (const char *name : {"a", "models/players/x/head.md3", "sound/feet/boot1.wav"}) {
        int v = Com_HashFileName(name, 64);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 64);
    }
    // h = 'a' = 97: 97 ^ 0 ^ 0
    EXPECT_EQ(Com_HashFileName("A", 256), 97);
    // h = 97 * 101 + 98 = 9895; 9895 ^ (9895 >> 10) = 9895 ^ 9 = 9902; & 255
    EXPECT_EQ(Com_HashFileName("ab", 256), 9902 & 255);
}

// With a space as delimiter, runs of blanks count as one and leading ones are skipped. With a
// comma or a tab, two delimiters in a row enclose an empty field, though blanks after a comma are
// dropped. Slots without a field hold an empty string, never null.
TEST(StringFields, CutFields) {
    struct Case {
        const char *text;
        int delim;
        int count;
        std::vector<std::string> want; // all slots
    } cases[] = {
        {"a,b,", ',', 3, {"a", "b", ""}},
        {"a,,b", ',', 3, {"a", "", "b"}},
        {"", ',', 2, {"", ""}},
        {"  one   two three ", ' ', 4, {"one", "two", "three", ""}},
        {"x, y,z", ',', 3, {"x", "y", "z"}},
        {"a,b,c,d", ',', 2, {"a", "b"}}, // full array: the rest is dropped
        {"a\t\tb", '\t', 3, {"a", "", "b"}},
    };
    for (const Case &c : cases) {
        char text[64];
        // The text is cut in place, so a writable copy is needed.
        strcpy(text, c.text);
        const char *fields[8];
        int n = Com_CutFields(text, fields, c.count, c.delim);
        int nonEmptyTail = 0;
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(fields[i], c.want[i]) << c.text << " slot " << i;
        // The expected count is the index of the last non-empty slot plus one: {"a", "", "b"}
        // gives 3, {"a", "b", ""} gives 2, and all empty gives 0. Empty fields at the end are
        // therefore not counted.
        for (int i = (int)c.want.size(); i-- > 0;)
            if (!c.want[i].empty()) {
                nonEmptyTail = i + 1;
                break;
            }
        EXPECT_EQ(n, nonEmptyTail) << c.text;
    }
}

// A run of delimiters ends one field, so skipping one field of "a  b c" lands on 'b'. When fewer
// fields exist than are to be skipped, or no text would follow them, the start comes back and not
// the end.
TEST(StringFields, SkipHelpers) {
    const char *t = "  \tword";
    EXPECT_EQ(Com_SkipLeadingChars(t, " \t"), t + 3);
    EXPECT_EQ(Com_SkipLeadingChars(t, ""), t);
    EXPECT_EQ(Com_SkipLeadingChars(nullptr, " "), nullptr);
    const char *f = "a  b c";
    EXPECT_STREQ(Com_SkipDelimitedFields(f, 1, " "), "b c");
    EXPECT_STREQ(Com_SkipDelimitedFields(f, 2, " "), "c");
    EXPECT_EQ(Com_SkipDelimitedFields(f, 3, " "), f);
    EXPECT_EQ(Com_SkipDelimitedFields(f, 0, " "), f);
}

// Each replacement is checked for room separately. "aXbXc" grows by 2 per match: 9 characters fit
// size 10 exactly, but in size 9 the second match would need 10 bytes with the terminator, so it
// stays and the count is 1.
TEST(StringReplace, GrowsShrinksAndStopsBeforeTheEnd) {
    struct Case {
        const char *text, *pattern, *replacement;
        int size;
        const char *want;
        int count;
    } cases[] = {
        {"a-b-c", "-", "+", 32, "a+b+c", 2},
        {"a-b-c", "-", "--", 32, "a--b--c", 2}, // never re-searched
        {"aXXbXXc", "XX", "", 32, "abc", 2},
        {"aXbXc", "X", "YYY", 10, "aYYYbYYYc", 2}, // exactly size - 1
        {"aXbXc", "X", "YYY", 9, "aYYYbXc", 1},    // the second would not fit
        {"none", "z", "zz", 32, "none", 0},
        {"aa", "a", "aa", 32, "aaaa", 2},
    };
    for (const Case &c : cases) {
        Guarded g;
        g.Fill();
        strcpy(g.bytes, c.text);
        EXPECT_EQ(V_strreplace(c.pattern, c.replacement, g.bytes, c.size), c.count) << c.text;
        EXPECT_STREQ(g.bytes, c.want) << c.text;
        EXPECT_TRUE(g.GuardIntact(c.size)) << c.text;
    }
}

// "123456789" with 0xCBF43926 is the usual check value of CRC-32. Empty input gives 0 because the
// inversions before and after cancel out.
TEST(StringChecksum, Crc32KnownValues) {
    EXPECT_EQ(Com_CRC32Buffer("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Com_CRC32Buffer("", 0), 0u);
    EXPECT_EQ(Com_CRC32Buffer("a", 1), 0xE8B7BE43u);
    EXPECT_EQ(Com_CRC32Buffer("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

// The float helpers take raw bytes, so a value in foreign byte order is never loaded as a float
// before it is swapped. The expected results are those of a little-endian host.
TEST(StringBytes, SwapsAndCopies) {
    EXPECT_EQ(Bytes_Swap16(0x1234), 0x3412);
    EXPECT_EQ(Bytes_Swap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(Bytes_Swap64(0x0102030405060708ull), 0x0807060504030201ull);
    const uint8_t be[4] = {0x3f, 0x80, 0x00, 0x00}; // 1.0f big-endian
    EXPECT_EQ(Bytes_SwapFloat(be), 1.0f);
    const uint8_t le[4] = {0x00, 0x00, 0x80, 0x3f};
    EXPECT_EQ(Bytes_SameFloat(le), 1.0f);
    uint8_t out[4];
    Bytes_CopySwap32(out, be);
    EXPECT_EQ(memcmp(out, le, 4), 0);
    // Swaps just the first two bytes, 3f 80 into 80 3f.
    Bytes_CopySwap16(out, be);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x3f);
}

} // namespace
