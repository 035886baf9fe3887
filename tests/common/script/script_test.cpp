// The two script scanners, the parse context and the small readers.
#include "common/common.h"
#include "../../vt_engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vt_test::PrintCapture;

// Scans all of text, one entry per call: the token, or "|" for an empty token
// that did not end the text.
std::vector<std::string> ScanAll(const char *text, bool lines) {
    std::vector<std::string> out;
    const char *p = text;
    // The call limit lets the test fail instead of hanging if the scanner stops advancing.
    for (int guard = 0; guard < 1000; guard++) {
        const char *t = Com_ScanToken(&p, lines);
        // An empty token is not proof of the end, as a line break or "" gives one too. The plain
        // scanner marks the end by setting the cursor to null.
        if (!p)
            break;
        out.push_back(t[0] ? t : "|");
    }
    return out;
}

using Tokens = std::vector<std::string>;

TEST(ScriptScan, WordsQuotesAndComments) {
    struct {
        const char *text;
        // true lets a scan run on across line breaks; false makes a break come back as an empty
        // token.
        bool lines;
        Tokens want;
    } cases[] = {
        {"set a  b", true, {"set", "a", "b"}},
        {"a // note\nb", true, {"a", "b"}},
        {"a /* x\ny */ b", false, {"a", "b"}}, // a block comment does not end the line
        {"a\nb", false, {"a", "|", "b"}},      // the line break once, then the token
        {"say \"hi there\" x", true, {"say", "hi there", "x"}},
        {"\"\" x", true, {"|", "x"}}, // an empty quoted string is an empty token
        {"a/b\"c d", true, {"a/b\"c", "d"}}, // '/' and '"' inside a word
        {"a\xa0\xffz", true, {"a", "z"}},     // bytes 128-255 are blanks here
        {"\"open", true, {"open"}},
        {"/* open", true, {}},
        {"", true, {}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ScanAll(c.text, c.lines), c.want) << c.text;
    }
}

TEST(ScriptScan, EmptyQuotesLeaveTheCursorAfterBoth) {
    const char *text = "\"\"rest";
    const char *p = text;
    EXPECT_STREQ(Com_ScanToken(&p, true), "");
    // The cursor must move past both quotes, or the closing one would open a new string that
    // swallows "rest".
    EXPECT_EQ(p, text + 2);
    EXPECT_EQ(Com_CurrentParseLine(), 1);
}

// Only PARSE_TOKEN_SIZE - 1 characters are stored, but the cursor passes the entire word or quoted
// string. Otherwise the remainder would come back as a further token.
TEST(ScriptScan, LongWordIsCutAndSkippedWhole) {
    std::string text(2000, 'w');
    text += " next";
    const char *p = text.c_str();
    const char *t = Com_ScanToken(&p, true);
    EXPECT_EQ(strlen(t), (size_t)PARSE_TOKEN_SIZE - 1);
    EXPECT_EQ(p, text.c_str() + 2000);
    EXPECT_STREQ(Com_ScanToken(&p, true), "next");
    std::string quoted = "\"" + std::string(3000, 'q') + "\" z";
    p = quoted.c_str();
    EXPECT_EQ(strlen(Com_ScanToken(&p, true)), (size_t)PARSE_TOKEN_SIZE - 1);
    EXPECT_STREQ(Com_ScanToken(&p, true), "z");
}

// Scanning on after the end is harmless: a null cursor gives an empty token and stays null, and so
// does a null pointer to the cursor.
TEST(ScriptScan, NullCursorStaysNull) {
    const char *p = nullptr;
    EXPECT_STREQ(Com_ScanToken(&p, true), "");
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(Com_ScanToken(nullptr, true), "");
}

TEST(ScriptContext, ReportsTheLineOfTheToken) {
    Com_StartParseSession("scripts/test.cfg");
    const char *p = "one\n/* two\n */\nthree four";
    EXPECT_STREQ(Com_ScanTokenAcrossLines(&p), "one");
    EXPECT_EQ(Com_CurrentParseLine(), 1);
    EXPECT_STREQ(Com_ScanTokenAcrossLines(&p), "three");
    EXPECT_EQ(Com_CurrentParseLine(), 4);
    PrintCapture cap;
    // Reports take the file name from the session and the line from the last token scanned.
    Com_ReportParseError("bad %s", "thing");
    Com_ReportParseWarning("odd %d", 7);
    EXPECT_EQ(cap.Take(), "ERROR: scripts/test.cfg, line 4: bad thing\n"
                          "WARNING: scripts/test.cfg, line 4: odd 7\n");
}

TEST(ScriptContext, ErrorOnTheThirdLine) {
    Com_StartParseSession("x.cfg");
    const char *p = "a\nb\nc";
    Com_ScanTokenAcrossLines(&p);
    Com_ScanTokenAcrossLines(&p);
    Com_ScanTokenAcrossLines(&p);
    PrintCapture cap;
    Com_ReportParseError("oops");
    EXPECT_EQ(cap.Take(), "ERROR: x.cfg, line 3: oops\n");
    // After the text ended there is no token line: the context line is shown.
    Com_ScanTokenAcrossLines(&p);
    EXPECT_EQ(Com_CurrentParseLine(), 3);
}

// Keeps a token together with its type, since scanTokenType is a global that describes just the
// latest scan.
struct OpToken {
    std::string text;
    int type;
    // EXPECT_EQ on two vectors needs this to compare their elements.
    bool operator==(const OpToken &o) const { return text == o.text && type == o.type; }
};
// Lets a failed comparison print readable tokens instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const OpToken &t) { return os << "{" << t.text << "," << t.type << "}"; }

std::vector<OpToken> ScanOps(const char *text, bool lines) {
    std::vector<OpToken> out;
    const char *p = text;
    for (int guard = 0; guard < 1000; guard++) {
        const char *t = Com_ScanOperatorToken(&p, lines);
        // The operator scanner tells the end by type, because an empty string can also be a line
        // break. The type must be read before the next scan changes it.
        if (scanTokenType == SCANTOK_END)
            break;
        out.push_back({t, scanTokenType});
    }
    return out;
}

TEST(ScriptOperators, TokensAndTypes) {
    using V = std::vector<OpToken>;
    // Two-character operators are taken whole, so "<=" is one token, while "=!" is no operator and
    // splits in two. The plain 1 in the rows is the type the first rows spell SCANTOK_WORD. A word
    // may contain '-', '.' and '/', but '#' and byte 127 end it and begin a new word without any
    // blank between.
    struct {
        const char *text;
        bool lines;
        V want;
    } cases[] = {
        {"a<=b", true, {{"a", SCANTOK_WORD}, {"<=", SCANTOK_LE}, {"b", SCANTOK_WORD}}},
        {"x=!y", true, {{"x", SCANTOK_WORD}, {"=", SCANTOK_PUNCT}, {"!", SCANTOK_PUNCT}, {"y", SCANTOK_WORD}}},
        {"a==b!=c>d>=e<f", true,
         {{"a", 1}, {"==", SCANTOK_EQ}, {"b", 1}, {"!=", SCANTOK_NE}, {"c", 1}, {">", SCANTOK_GT}, {"d", 1},
          {">=", SCANTOK_GE}, {"e", 1}, {"<", SCANTOK_LT}, {"f", 1}}},
        {"(a||b)&&*", true,
         {{"(", SCANTOK_OPEN}, {"a", 1}, {"||", SCANTOK_OR}, {"b", 1}, {")", SCANTOK_CLOSE}, {"&&", SCANTOK_AND},
          {"*", SCANTOK_STAR}}},
        {"$name a-b.c/d a#b", true,
         {{"$name", 1}, {"a-b.c/d", 1}, {"a", 1}, {"#b", 1}}},
        {"say \"x y\" ;", true, {{"say", 1}, {"x y", SCANTOK_QUOTED}, {";", SCANTOK_PUNCT}}},
        {"a\nb", false, {{"a", 1}, {"", SCANTOK_NEWLINE}, {"b", 1}}},
        {"a\r\nb", false, {{"a", 1}, {"", SCANTOK_NEWLINE}, {"b", 1}}}, // one break
        {"a // c\nb", false, {{"a", 1}, {"", SCANTOK_NEWLINE}, {"b", 1}}},
        {"a /* c\n */ b", false, {{"a", 1}, {"b", 1}}},
        {"a & | / b", true,
         {{"a", 1}, {"&", SCANTOK_PUNCT}, {"|", SCANTOK_PUNCT}, {"/", SCANTOK_PUNCT}, {"b", 1}}},
        {"\xe9t\xe9 x\x7fy", true, {{"\xe9t\xe9", 1}, {"x", 1}, {"\x7fy", 1}}}, // high bytes are word text
        {"", true, {}},
        {"\"open", true, {{"open", SCANTOK_QUOTED}}},
    };
    for (auto &c : cases)
        EXPECT_EQ(ScanOps(c.text, c.lines), c.want) << c.text;
}

TEST(ScriptOperators, EndStaysOnTheTerminatorAndLinesCount) {
    Com_StartParseSession("filter.txt");
    const char *text = "a\r\nb\n\"x\r\ny\"\nc";
    const char *p = text;
    Com_ScanOperatorToken(&p, true);
    EXPECT_EQ(Com_CurrentParseLine(), 1);
    Com_ScanOperatorToken(&p, true);
    EXPECT_EQ(Com_CurrentParseLine(), 2); // "\r\n" between tokens is one line
    EXPECT_STREQ(Com_ScanOperatorToken(&p, true), "x\r\ny");
    EXPECT_EQ(Com_CurrentParseLine(), 3); // the quote's first line
    EXPECT_STREQ(Com_ScanOperatorToken(&p, true), "c");
    EXPECT_EQ(Com_CurrentParseLine(), 6); // inside quotes "\r\n" counted two
    Com_ScanOperatorToken(&p, true);
    EXPECT_EQ(scanTokenType, SCANTOK_END);
    // The cursor stays on the terminator rather than turning null as with the plain scanner, so it
    // can still be read here.
    EXPECT_EQ(*p, 0);
    // A value missing at the end of a line is reported on that line.
    Com_StartParseSession("filter.txt");
    const char *rule = "ip ==\nfoo";
    p = rule;
    Com_ScanOperatorToken(&p, false);
    Com_ScanOperatorToken(&p, false);
    EXPECT_EQ(Com_ScanOperatorToken(&p, false)[0], 0);
    EXPECT_EQ(scanTokenType, SCANTOK_NEWLINE);
    EXPECT_EQ(Com_CurrentParseLine(), 1);
    EXPECT_STREQ(Com_ScanOperatorToken(&p, false), "foo");
    EXPECT_EQ(Com_CurrentParseLine(), 2);
    Com_ScanOperatorToken(&p, true);
    EXPECT_EQ(scanTokenType, SCANTOK_END);
}

TEST(ScriptScanners, DifferOnHighBytesAndCarriageReturns) {
    // The plain scanner splits at bytes 128-255 and ignores '\r' in line counts.
    const char *text = "a\xc0z\r\rq";
    Com_StartParseSession("t");
    EXPECT_EQ(ScanAll(text, true), (Tokens{"a", "z", "q"}));
    EXPECT_EQ(Com_CurrentParseLine(), 1);
    // A new session restarts the line count, so the two scanners are measured separately on the
    // same text.
    Com_StartParseSession("t");
    const char *p = text;
    EXPECT_STREQ(Com_ScanOperatorToken(&p, true), "a\xc0z");
    EXPECT_STREQ(Com_ScanOperatorToken(&p, true), "q");
    // Each lone '\r' counts as a line here: 1 + 2 = 3, where the plain scanner stayed at 1.
    EXPECT_EQ(Com_CurrentParseLine(), 3);
}

// The lower-case prefix "0x" and at least one digit are required, and one bad digit spoils the
// whole number. Failure is reported as 0xFFFFFFFF. Longer input keeps its low 32 bits, so
// 0x100000000 gives 0.
TEST(ScriptReaders, HexNumbers) {
    struct {
        const char *text;
        uint32_t want;
    } cases[] = {{"0x1F", 31},          {"0xff", 255},        {"0x", 0xFFFFFFFFu}, {"1F", 0xFFFFFFFFu},
                 {"0x1G", 0xFFFFFFFFu}, {"0x100000000", 0},   {"0xDEADBEEF", 0xDEADBEEFu},
                 {"", 0xFFFFFFFFu},     {"0X10", 0xFFFFFFFFu}};
    for (auto &c : cases)
        EXPECT_EQ(Com_ParseHexNumber(c.text), c.want) << c.text;
    EXPECT_EQ(Com_ParseHexNumber(nullptr), 0xFFFFFFFFu);
}

// In the short form a digit fills both halves of its byte, so 'a' becomes 0xAA; the long form uses
// two digits per byte. The '#' and exactly three or six digits are required.
TEST(ScriptReaders, Colours) {
    struct {
        const char *text;
        bool ok;
        uint8_t r, g, b;
    } cases[] = {{"#abc", true, 0xAA, 0xBB, 0xCC}, {"#FF8000", true, 0xFF, 0x80, 0x00},
                 {"#12345", false, 0, 0, 0},       {"abc", false, 0, 0, 0},
                 {"#12x", false, 0, 0, 0},         {"#", false, 0, 0, 0}};
    for (auto &c : cases) {
        // Non-zero starting bytes make a missed write show up, for example in the zero blue of
        // "#FF8000".
        uint8_t rgb[3] = {1, 2, 3};
        EXPECT_EQ(Com_ParseColor(c.text, rgb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rgb[0], c.r);
            EXPECT_EQ(rgb[1], c.g);
            EXPECT_EQ(rgb[2], c.b);
        }
    }
}

TEST(ScriptReaders, SkipLinesAndSections) {
    Com_StartParseSession("t");
    const char *p = "skip this\nnext";
    EXPECT_STREQ(Com_SkipRestOfLine(&p), "next");
    EXPECT_EQ(Com_CurrentParseLine(), 2);
    const char *end = "";
    EXPECT_STREQ(Com_SkipRestOfLine(&end), "");

    const char *s = "{ a { b } c } after";
    // The second argument is the depth already entered. With 0 the opening brace is still to come;
    // with 1 the caller has read it, so the first unmatched '}' ends the section.
    EXPECT_TRUE(Com_SkipBracedSection(&s, 0));
    EXPECT_STREQ(Com_ScanTokenAcrossLines(&s), "after");
    const char *inner = "a } b";
    EXPECT_TRUE(Com_SkipBracedSection(&inner, 1));
    EXPECT_STREQ(Com_ScanTokenAcrossLines(&inner), "b");
    const char *open = "{ a { b }";
    // The text ends while one brace is still open, and the result tells the caller so.
    EXPECT_FALSE(Com_SkipBracedSection(&open, 0));
}

TEST(ScriptReaders, Matrices) {
    const char *p = "( 1 2 3 ) ( ( 1 2 ) ( 3 4 ) ) ( ( ( 1 ) ( 2 ) ) ( ( 3 ) ( 4 ) ) )";
    float v[3];
    Com_Parse1DMatrix(&p, 3, v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);
    float m[2][2];
    // Values are stored row by row through a flat pointer, so the third number lands in m[1][0].
    // The matrices are read in turn from one cursor, so a reader that stopped early would upset
    // the next.
    Com_Parse2DMatrix(&p, 2, 2, &m[0][0]);
    EXPECT_EQ(m[1][0], 3);
    float c[2][2][1];
    Com_Parse3DMatrix(&p, 2, 2, 1, &c[0][0][0]);
    EXPECT_EQ(c[1][1][0], 4);
    const char *bad = "( 1 2 ]";
    try {
        // After two numbers the closing ")" is required. The message gives the token found first
        // and the expected one second.
        Com_Parse1DMatrix(&bad, 2, v);
        FAIL() << "no error";
    } catch (const comAbort_t &e) {
        EXPECT_EQ(e.code, ERROR_DROP);
        EXPECT_STREQ(Com_LastErrorText(), "MatchToken: ] != )");
    }
    Com_ResetErrorState();
    const char *inf = "( 1e39 nan )";
    // Numbers here obey the same rule as Com_StringToFiniteFloat: overflow and NaN become 0.
    Com_Parse1DMatrix(&inf, 2, v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
}

TEST(ScriptCompress, SqueezesBlanksAndDropsComments) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"a   b\t\tc", "a b c"},
        {"a  \n\n  b", "a\nb"},
        {"a // note\nb", "a\nb"},
        {"a/* x\n y */b", "ab"},
        {"say \"  keep  // this  \"  x", "say \"  keep  // this  \" x"},
        {"  lead", "lead"},
        {"trail   ", "trail"},
        {"a\r\nb", "a\nb"},
        {"\"open  q", "\"open  q"},
        {"", ""},
    };
    for (auto &c : cases) {
        // The text is squeezed in place, so it needs a writable copy; the return value is the new
        // length.
        char buf[128];
        strcpy(buf, c.in);
        EXPECT_EQ(Com_CompressScript(buf), (int)strlen(c.out)) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

} // namespace
