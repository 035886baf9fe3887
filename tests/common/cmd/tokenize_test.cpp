// The command-line tokeniser: separators, quotes, comments, the URL rule and
// the limits.
#include "cmd_fixture.h"

#include <string>
#include <vector>

namespace {

// Each test splits one string with Cmd_Tokenize or Cmd_TokenizeRaw and checks what the accessors
// then say. The tokeniser keeps its last result as shared state, so a new call replaces what
// Cmd_ArgCount, Cmd_ArgAt, Cmd_JoinArgs and Cmd_LineText read. Tokens copies that state into
// strings, so that a whole split can be compared at once.
std::vector<std::string> Tokens() {
    std::vector<std::string> out;
    for (int i = 0; i < Cmd_ArgCount(); i++)
        out.push_back(Cmd_ArgAt(i));
    return out;
}

struct TokenCase {
    const char *text;
    std::vector<std::string> tokens;
};

TEST(Tokenize, Table) {
    const TokenCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"set a b", {"set", "a", "b"}},
        {"connect http://example.com/x", {"connect", "http://example.com/x"}},
        {"connect ftp://a//b", {"connect", "ftp://a"}},
        {"a //b", {"a"}},
        {"//whole line", {}},
        {"x:y //z", {"x:y"}},
        {"a://b", {"a:"}},        // the rule needs the fourth character or later
        {"ab://b", {"ab://b"}},
        {"XA://b", {"XA:"}},      // upper-case scheme: a comment
        {"a\"b c\"d", {"a", "b c", "d"}},
        {"\"unterminated rest", {"unterminated rest"}},
        {"\"\" x", {"", "x"}},
        {"a\x80" "b\xff" "c", {"a", "b", "c"}},
        {"a/*c*/b", {"a", "b"}},
        {"a /* never closed", {"a"}},
        {"/* c */ x", {"x"}},
        {"\"a /* b\" c", {"a /* b", "c"}},
        {"\"a // b\"", {"a // b"}},
        {"one\ttwo\nthree", {"one", "two", "three"}},
    };
    for (const TokenCase &c : cases) {
        Cmd_Tokenize(c.text);
        EXPECT_EQ(Tokens(), c.tokens) << c.text;
        // The line text keeps what the split drops: "//whole line" gives no tokens but is still
        // returned whole.
        EXPECT_STREQ(Cmd_LineText(), c.text);
    }
}

TEST(Tokenize, RawKeepsQuotesAsCharacters) {
    Cmd_TokenizeRaw("say \"hello there\"");
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"say", "\"hello", "there\""}));
}

TEST(Tokenize, AccessorsPastTheEnd) {
    Cmd_Tokenize("one two");
    EXPECT_STREQ(Cmd_ArgAt(5), "");
    EXPECT_STREQ(Cmd_ArgAt(-1), "");
    // A negative start joins from token 0, and a start at the count gives an empty string.
    EXPECT_STREQ(Cmd_JoinArgs(-3), "one two");
    EXPECT_STREQ(Cmd_JoinArgs(2), "");
    char buf[4];
    // Cmd_CopyArgs leaves out the command name, so "two" and its terminator just fill the four
    // bytes.
    Cmd_CopyArgs(buf, sizeof(buf));
    EXPECT_STREQ(buf, "two");
    Cmd_CopyArg(0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "one");
    // Null counts as an empty line and clears the tokens of the call before.
    Cmd_Tokenize(nullptr);
    EXPECT_EQ(Cmd_ArgCount(), 0);
    EXPECT_STREQ(Cmd_LineText(), "");
}

TEST(Tokenize, JoinUsesSingleBlanks) {
    Cmd_Tokenize("set  name   three \t words  here");
    EXPECT_STREQ(Cmd_JoinArgs(2), "three words here");
}

TEST(Tokenize, Limits) {
    std::string many;
    // 1100 tokens take only 2200 characters, so the token limit is met before the line limit.
    for (int i = 0; i < 1100; i++)
        many += "t ";
    Cmd_Tokenize(many.c_str());
    EXPECT_EQ(Cmd_ArgCount(), 1024);

    std::string longText(9000, 'z');
    Cmd_Tokenize(longText.c_str());
    ASSERT_EQ(Cmd_ArgCount(), 1);
    EXPECT_EQ(strlen(Cmd_ArgAt(0)), 8191u);
    EXPECT_EQ(strlen(Cmd_LineText()), 8191u);
}

TEST(Tokenize, ScrubReplacesSetCharactersAfterTheCommand) {
    Cmd_Tokenize("say;x a;b c%d");
    // Characters are replaced inside the tokens without a new split: "a;b" becomes the single
    // token "a b".
    Cmd_ScrubArgChars("%;");
    EXPECT_STREQ(Cmd_ArgAt(0), "say;x");
    EXPECT_STREQ(Cmd_ArgAt(1), "a b");
    EXPECT_STREQ(Cmd_ArgAt(2), "c d");
}

} // namespace

namespace {

TEST(Tokenize, JoinOfAFullLineFitsItsBuffer) {
    // 1024 tokens of 7 characters and their blanks fill the 8191-character line.
    std::string line;
    for (int i = 0; i < 1024; i++)
        line += "abcdefg ";
    Cmd_Tokenize(line.c_str());
    ASSERT_EQ(Cmd_ArgCount(), 1024);
    // 1024 * 7 characters and 1023 blanks make 8191; only the line's trailing blank is cut.
    EXPECT_EQ(strlen(Cmd_JoinArgs(0)), 1024u * 8 - 1);
}

} // namespace
