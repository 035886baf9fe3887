// The script lexer over texts in memory.
#include "bl_fixture.h"

using namespace bltest;

namespace {
// Runs short texts through the lexer and compares the tokens, their positions and the exact report
// texts with expected values. Most tests go through Lex(), which loads a text, reads it to the end
// and sorts the reports captured by the fake engine into errors and warnings. Texts() then
// flattens the tokens into one line for comparison. Tests of expected types, put-back and file
// loading call the script functions directly, so they free each script themselves.
struct lexed_t {
    std::vector<lexToken_t> tokens;
    std::string errors, warnings;
};

lexed_t Lex(const std::string &text, int flags = 0) {
    // Reports pile up in the shared fake, so they are cleared to leave only those of this text.
    Fake().reports.clear();
    lexScript_t *s = Lex_LoadMemory(text.data(), (int)text.size(), "mem");
    // Flags have to be set before the first token is read to affect the whole text.
    Lex_SetFlags(s, flags);
    lexed_t out;
    lexToken_t t;
    while (Lex_ReadToken(s, &t))
        out.tokens.push_back(t);
    Lex_Free(s);
    // Anything that is not BLPRINT_ERROR is counted as a warning.
    for (const auto &[type, msg] : Fake().reports)
        (type == BLPRINT_ERROR ? out.errors : out.warnings) += msg;
    return out;
}

std::string Texts(const lexed_t &l) {
    std::vector<std::string> words;
    for (const lexToken_t &t : l.tokens)
        words.push_back(t.text);
    return Join(words);
}
} // namespace

TEST_F(BotLibTest, LexerSkipsCommentsAndWhiteSpace) {
    const struct {
        const char *text, *tokens;
    } cases[] = {
        {"/**/name", "name"},
        {"/*/ still comment */ after", "after"},
        {"a // line\nb", "a b"},
        {"a /* open", "a"},
        {"a // to the end", "a"},
        {"x\x80\xff\x01y", "x y"},
        {"a/b", "a / b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Texts(Lex(c.text)), c.tokens) << c.text;
}

TEST_F(BotLibTest, LexerCountsLinesAndWhiteSpacePositions) {
    const std::string text = "a\n/* x\n y */ b  c\n\n\nd";
    lexed_t l = Lex(text);
    ASSERT_EQ(l.tokens.size(), 4u);
    const int lines[] = {1, 3, 3, 6}, crossed[] = {0, 2, 0, 3};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(l.tokens[(size_t)i].line, lines[i]) << i;
        EXPECT_EQ(l.tokens[(size_t)i].linesCrossed, crossed[i]) << i;
    }
    // The two pointers bound the blanks just before a token, here the two spaces between b and c.
    EXPECT_EQ(l.tokens[2].whiteSpaceEnd - l.tokens[2].whiteSpaceStart, 2);
}

// A string's subtype is its length with quotes, so "ab" gives 4. Numeric escapes without an x are
// decimal: \066 is character 66, B, where octal would give 6. A subtype of 0 in the table means it
// is not checked.
TEST_F(BotLibTest, LexerStrings) {
    const struct {
        const char *text;
        int flags;
        const char *tokens;
        int subtype;
        const char *error;
    } cases[] = {
        {"\"a\" /* c */ \"b\"", 0, "\"ab\"", 4, ""},
        {"\"a\" \"b\"", LEXF_NO_STRING_JOIN, "\"a\" \"b\"", 3, ""},
        {"\"\\x41\\066\"", 0, "\"AB\"", 4, ""},
        {"\"a\\tb\"", LEXF_NO_ESCAPES, "\"a\\tb\"", 6, ""},
        {"'c'", 0, "'c'", 3, ""},
        {"\"open", 0, "", 0, "file mem, line 1: missing trailing quote\n"},
        {"\"line\nbreak\"", 0, "", 0, "file mem, line 1: newline inside string \"line\n"},
        {"\"a\\qb\"", 0, "\"a", 0, "file mem, line 1: unknown escape char\n"},
    };
    for (const auto &c : cases) {
        lexed_t l = Lex(c.text, c.flags);
        // Token text is compared as a C string, so the unknown escape case shows only the part
        // before its stored zero.
        EXPECT_EQ(Texts(l), c.tokens) << c.text;
        EXPECT_EQ(l.errors, c.error) << c.text;
        if (c.subtype && !l.tokens.empty()) {
            EXPECT_EQ(l.tokens[0].subtype, c.subtype) << c.text;
        }
    }
    // An unknown escape stores a zero and reads on: the token is "a<0>qb" with its quotes.
    lexed_t l = Lex("\"a\\qb\"");
    ASSERT_EQ(l.tokens.size(), 1u);
    EXPECT_EQ(l.tokens[0].subtype, 6);
    // Skips the quote, the a and the zero to reach the rest of the token.
    EXPECT_EQ(std::string(l.tokens[0].text + 3), "qb\"");
    // A code above 255 is 255, with a warning.
    l = Lex("\"\\400\"");
    ASSERT_EQ(l.tokens.size(), 1u);
    // The cast is needed where char is signed, as the byte would otherwise compare as -1.
    EXPECT_EQ((unsigned char)l.tokens[0].text[1], 255);
    EXPECT_EQ(l.warnings, "file mem, line 1: too large value in escape character\n");
}

TEST_F(BotLibTest, LexerStringLengthLimit) {
    // 1020 characters and two quotes make 1022, the longest string accepted; one more character is
    // refused.
    const std::string fits = "\"" + std::string(1020, 'x') + "\"";
    lexed_t l = Lex(fits);
    ASSERT_EQ(l.tokens.size(), 1u);
    EXPECT_EQ(l.tokens[0].subtype, 1022);
    l = Lex("\"" + std::string(1021, 'x') + "\"");
    EXPECT_TRUE(l.tokens.empty());
    EXPECT_EQ(l.errors, "file mem, line 1: string longer than MAX_TOKEN = 1024\n");
    // Joined strings are held to the same limit.
    l = Lex("\"" + std::string(600, 'x') + "\" \"" + std::string(600, 'y') + "\"");
    EXPECT_TRUE(l.tokens.empty());
}

// A leading zero makes a number octal unless a digit rules it out: 017 is 1 * 8 + 7 = 15, but 019
// is decimal 19. With a point the value is read as decimal, though 0.5 keeps the octal flag.
// Suffixes become flags and leave the text, so 10UL reads as "10". A second point stays in the
// same token: 1.2.3 has float value 1.2 and integer value 0.
TEST_F(BotLibTest, LexerNumbers) {
    const struct {
        const char *text;
        const char *tokenText;
        int subtype;
        uint64_t intValue;
        float floatValue;
    } cases[] = {
        {"0x1F", "0x1F", NUM_HEX | NUM_INTEGER, 31, 31},
        {"017", "017", NUM_OCTAL | NUM_INTEGER, 15, 15},
        {"019", "019", NUM_DECIMAL | NUM_INTEGER, 19, 19},
        {"0", "0", NUM_OCTAL | NUM_INTEGER, 0, 0},
        {"0b101", "0b101", NUM_BINARY | NUM_INTEGER, 5, 5},
        {"0x", "0x", NUM_HEX | NUM_INTEGER, 0, 0},
        {"3.25", "3.25", NUM_DECIMAL | NUM_FLOAT, 3, 3.25f},
        {".5", ".5", NUM_DECIMAL | NUM_FLOAT, 0, 0.5f},
        {"1.", "1.", NUM_DECIMAL | NUM_FLOAT, 1, 1},
        {"0.5", "0.5", NUM_OCTAL | NUM_FLOAT, 0, 0.5f},
        {"1.2.3", "1.2.3", NUM_DECIMAL | NUM_FLOAT, 0, 1.2f},
        {"10UL", "10", NUM_DECIMAL | NUM_INTEGER | NUM_UNSIGNED | NUM_LONG, 10, 10},
        {"18446744073709551615", "18446744073709551615", NUM_DECIMAL | NUM_INTEGER, ~0ull, 1.8446744e19f},
    };
    for (const auto &c : cases) {
        lexed_t l = Lex(c.text);
        ASSERT_EQ(l.tokens.size(), 1u) << c.text;
        const lexToken_t &t = l.tokens[0];
        EXPECT_EQ(t.type, LEX_NUMBER) << c.text;
        EXPECT_STREQ(t.text, c.tokenText);
        EXPECT_EQ(t.subtype, c.subtype) << c.text;
        EXPECT_EQ(t.intValue, c.intValue) << c.text;
        EXPECT_FLOAT_EQ(t.floatValue, c.floatValue) << c.text;
    }
    // A float takes no u suffix and exponents are not read, so the letters start a new name token.
    EXPECT_EQ(Texts(Lex("1.5u")), "1.5 u");
    EXPECT_EQ(Texts(Lex("1e5")), "1 e5");
    // Decimal numbers stop at 1022 characters, while hexadecimal numbers, prefix included, and
    // names may have 1023.
    EXPECT_EQ(Lex(std::string(1022, '1')).errors, "");
    EXPECT_EQ(Lex(std::string(1023, '1')).errors, "file mem, line 1: number longer than MAX_TOKEN = 1024\n");
    EXPECT_EQ(Lex("0x" + std::string(1021, 'f')).errors, "");
    EXPECT_EQ(Lex("0x" + std::string(1022, 'f')).errors,
              "file mem, line 1: hexadecimal number longer than MAX_TOKEN = 1024\n");
    EXPECT_EQ(Lex("0b" + std::string(1022, '1')).errors,
              "file mem, line 1: binary number longer than MAX_TOKEN = 1024\n");
    EXPECT_EQ(Lex(std::string(1023, 'n')).errors, "");
    EXPECT_EQ(Lex(std::string(1024, 'n')).errors, "file mem, line 1: name longer than MAX_TOKEN = 1024\n");
}

TEST_F(BotLibTest, LexerPunctuationsLongestFirst) {
    lexed_t l = Lex(">>= a>>b ... . .* ## # $ \\ ||");
    // The entries for the names a and b are fillers; the loop compares punctuation only.
    const int ids[] = {1, 4, 21, 4, 3, 39, 25, 4, 51, 52, 50, 6};
    ASSERT_EQ(l.tokens.size(), std::size(ids));
    for (size_t i = 0; i < std::size(ids); i++) {
        if (l.tokens[i].type == LEX_PUNCT) {
            EXPECT_EQ(l.tokens[i].subtype, ids[i]) << i << " " << l.tokens[i].text;
        }
    }
    EXPECT_EQ(l.tokens[1].type, LEX_NAME);
    // For a name the subtype is its length.
    EXPECT_EQ(l.tokens[1].subtype, 1);
    // Never matched past the end of the text: a text ending in '>' yields the single '>'.
    lexScript_t *s = Lex_LoadMemory(">>=", 1, "mem");
    lexToken_t t;
    ASSERT_EQ(Lex_ReadToken(s, &t), 1);
    EXPECT_EQ(t.subtype, P_LOGIC_GREATER);
    EXPECT_EQ(Lex_ReadToken(s, &t), 0);
    Lex_Free(s);
    EXPECT_EQ(Lex("@").errors, "file mem, line 1: can't read token\n");
}

// A number must carry all the flags asked for, and may have more: 12 is an integer but fails for
// hex and long, while 1.5 passes for float alone. Punctuation must match the exact id, and a
// negative id is reported as a bug of the caller. An unknown type such as 9 leaves the type's name
// blank in the message.
TEST_F(BotLibTest, LexerExpectTypeMessages) {
    const struct {
        const char *text;
        int type, subtype;
        const char *error;
    } cases[] = {
        {"", LEX_NAME, 0, "file mem, line 1: couldn't read expected token\n"},
        {"12", LEX_NAME, 0, "file mem, line 1: expected a name, found 12\n"},
        {"12", 9, 0, "file mem, line 1: expected a , found 12\n"},
        {"12", LEX_NUMBER, NUM_HEX | NUM_LONG | NUM_INTEGER, "file mem, line 1: expected hex long integer, found 12\n"},
        {"1.5", LEX_NUMBER, NUM_FLOAT, ""},
        {"(", LEX_PUNCT, -1, "file mem, line 1: BUG: wrong punctuation subtype\n"},
        {"(", LEX_PUNCT, P_BRACEOPEN, "file mem, line 1: expected {, found (\n"},
        {"{", LEX_PUNCT, P_BRACEOPEN, ""},
    };
    for (const auto &c : cases) {
        ClearReports();
        lexScript_t *s = Lex_LoadMemory(c.text, (int)strlen(c.text), "mem");
        lexToken_t t;
        // Success is expected exactly when the case lists no error text.
        EXPECT_EQ(Lex_ExpectType(s, c.type, c.subtype, &t), c.error[0] ? 0 : 1) << c.text;
        EXPECT_EQ(Reports(BLPRINT_ERROR), c.error) << c.text;
        Lex_Free(s);
    }
}

TEST_F(BotLibTest, LexerPutsBackOneTokenAndStripsQuotes) {
    lexScript_t *s = Lex_LoadMemory("a b", 3, "mem");
    lexToken_t t;
    ASSERT_TRUE(Lex_ReadToken(s, &t));
    Lex_UnreadToken(s, &t);
    ASSERT_TRUE(Lex_ReadToken(s, &t));
    EXPECT_STREQ(t.text, "a");
    ASSERT_TRUE(Lex_ReadToken(s, &t));
    EXPECT_STREQ(t.text, "b");
    EXPECT_TRUE(Lex_AtEnd(s));
    Lex_Free(s);
    // Writable arrays, because the quotes are stripped in place. A missing closing quote does not
    // stop the opening one from being removed.
    char text[] = "\"quoted\"", single[] = "'x'", half[] = "\"open";
    Lex_StripDoubleQuotes(text);
    Lex_StripSingleQuotes(single);
    Lex_StripDoubleQuotes(half);
    EXPECT_STREQ(text, "quoted");
    EXPECT_STREQ(single, "x");
    EXPECT_STREQ(half, "open");
}

TEST_F(BotLibTest, LexerFilesComeThroughTheImportsUnderTheBaseFolder) {
    Fake().files["botfiles/items.c"] = "item 1";
    Lex_SetBaseFolder("botfiles");
    lexScript_t *s = Lex_LoadFile("items.c");
    ASSERT_NE(s, nullptr);
    // The script keeps the name as it was asked for, without the base folder.
    EXPECT_STREQ(s->name, "items.c");
    lexToken_t t;
    ASSERT_TRUE(Lex_ReadToken(s, &t));
    EXPECT_STREQ(t.text, "item");
    Lex_Free(s);
    ClearReports();
    // A missing file gives null and no report, leaving it to the caller to complain.
    EXPECT_EQ(Lex_LoadFile("missing.c"), nullptr);
    EXPECT_EQ(Reports(), "");
    // Names that leave the folder, and paths the buffer cannot hold, are refused.
    for (const std::string &name : std::vector<std::string>{"../x.c", "/etc/x", "a:b", "a/../../b", std::string(120, 'n')}) {
        // The file is put in place first, so a null result means the name was refused and not that
        // the file was absent. The long name makes a path of 9 + 120 = 129 characters.
        Fake().files["botfiles/" + name] = "x";
        EXPECT_EQ(Lex_LoadFile(name.c_str()), nullptr) << name;
    }
    // The base folder is held by the library and not by the fake, so resetting the fake would not
    // clear it.
    Lex_SetBaseFolder("");
    EXPECT_EQ(Fake().open.size(), 0u);
}
