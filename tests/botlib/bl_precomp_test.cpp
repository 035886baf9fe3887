// The precompiler and its expressions over sources in memory, includes over
// the fake engine's files, and the module handles.
#include "bl_fixture.h"

using namespace bltest;

namespace {
// One row of a test table. The rows are brace-initialised by position, so the order source,
// expected tokens, expected report must stay as it is: all three are plain strings and the
// compiler would not notice a swap.
struct precompCase_t {
    const char *text;
    const char *tokens;  // every token handed out, joined by blanks
    const char *message; // a report that must appear ("" for none at all)
};
} // namespace

class PrecompTest : public BotLibTest {
  protected:
    // Runs each row as its own source. Reports are cleared per row so that a message from one
    // cannot satisfy the next. A non-empty message needs only to occur somewhere in the reports,
    // so file and line prefixes don't matter; an empty one demands that nothing at all was
    // reported. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    void Check(const precompCase_t *cases, size_t count) {
        for (size_t i = 0; i < count; i++) {
            const precompCase_t &c = cases[i];
            ClearReports();
            // This has to come before the report checks, since compiling the text is what produces
            // the reports.
            EXPECT_EQ(Join(Precompile(c.text)), c.tokens) << c.text;
            if (c.message[0])
                EXPECT_NE(Reports().find(c.message), std::string::npos) << c.text << "\n" << Reports();
            else
                EXPECT_EQ(Reports(), "") << c.text;
        }
    }
};

// Blanks between the tokens of a stringized argument are dropped, so S(x y) gives "xy". A comma
// inside nested parentheses does not split an argument: H((1,2)) passes one argument and yields [
// ( 1 , 2 ) ]. Some reports leave a usable result behind: M(1) for two parameters still expands to
// 1, and a second #define D replaces the first, so D reads 2. Others, such as too many parameters,
// yield no tokens.
TEST_F(PrecompTest, DefinesPastingAndStringizing) {
    const precompCase_t cases[] = {
        {"#define F(a,b) a ## b\nF(x, 1)", "x1", ""},
        {"#define S(a) # a\nS(x y)", "\"xy\"", ""},
        {"#define G (1)\nG", "( 1 )", ""},
        {"#define H(x) [x]\nH((1,2))", "[ ( 1 , 2 ) ]", ""},
        {"#define C \"a\" ## \"b\"\nC", "\"ab\"", ""},
        {"#define A 1\n#define B A + A\nB", "1 + 1", ""},
        {"#define E\nx E y", "x y", ""},
        {"#define N 1 \\\n 2\nN", "1 2", ""},
        {"#define R R + 1\nR", "+ 1", "recursive define (removed recursion)"},
        {"#define D 1\n#define D 2\nD", "2", "redefinition of D"},
        {"#undef NEVER\nok", "ok", ""},
        {"#define U 1\n#undef U\nU", "U", ""},
        {"#define M(a) a\nM", "", "define M missing parms"},
        {"#define M(a) a\nM(1, 2)", "", "define M has too many parms"},
        {"#define M(a,b) a b\nM(1)", "1", "too few define parms"},
        {"#define M(a,b) a b\nM(,2)", "2", "too many comma's"},
        {"#define M(a) a\nM(1", "", "define M incomplete"},
        {"#define P(a) # b\nP(1)", "b", "stringizing operator without define parameter"},
        {"#define X ## a\nX", "", "define with misplaced ##"},
        {"#define J(a) a ## +\nJ(x)", "", "can't merge x with +"},
        {"#define (", "", "expected name after #define, found ("},
        {"#define", "", "#define without name"},
        {"#define F(a,a) a\n", "", "two the same define parameters"},
        {"#define F(a 1\n", "", "define not terminated"},
        {"#define F(1) a\n", "", "invalid define parameter"},
        {"#define F(a\n", "", "define parameters not terminated"},
    };
    Check(cases, std::size(cases));
}

TEST_F(PrecompTest, ConditionsAndDirectives) {
    const precompCase_t cases[] = {
        {"#ifdef X\na\n#else\nb\n#endif", "b", ""},
        {"#define X\n#ifdef X\na\n#else\nb\n#endif", "a", ""},
        {"#ifndef X\na\n#endif\nc", "a c", ""},
        {"#if 1\na\n#elif 1\nb\n#endif", "a b", ""},
        {"#if 1\na\n#elif 0\nb\n#else\nc\n#endif", "a c", ""},
        {"#if 0\n\"s\"\n#endif\n\"t\"", "\"t\"", ""},
        {"\"a\"\n\"b\"", "\"ab\"", ""},
        {"#ifdef X\na", "", "missing #endif"},
        {"#else", "", "misplaced #else"},
        {"#if 1\n#else\n#else\n#endif", "", "#else after #else"},
        {"#if 1\n#else\n#elif 1\n#endif", "", "misplaced #elif"},
        {"#elif 1", "", "misplaced #elif"},
        {"#endif", "", "misplaced #endif"},
        {"#ifdef\n", "", "#ifdef without name"},
        {"#ifdef 1\n", "", "expected name after #ifdef, found 1"},
        {"#undef\n", "", "undef without name"},
        {"#undef 2\n", "", "expected name, found 2"},
        {"#line 3", "", "#line directive not supported"},
        {"#error stop", "", "#error directive: stop"},
        {"#if 0\n#error skipped\n#endif\nok", "ok", ""},
        {"#pragma once more\nok", "ok", "#pragma directive not supported"},
        {"#\nx", "", "found # at end of line"},
        {"#", "", "found # without name"},
        {"#bogus", "", "unknown precompiler directive bogus"},
        {"a $bogus", "a", "unknown precompiler directive bogus"},
        {"#include", "", "#include without file name"},
        {"#include 12", "", "#include without file name"},
        {"#include <>", "", "#include without file name between < >"},
        {"#include \"none.h\"", "", "file none.h not found"},
        {"#include \"../up.h\"", "", "#include path ../up.h refused"},
        {"#include <a:b>", "", "#include path a:b refused"},
    };
    Check(cases, std::size(cases));
}

// #eval works on whole numbers and #evalfloat on floats: 7 / 2 gives 3 and 3.50. A negative result
// comes out as two tokens, a minus and the magnitude, hence "- 3" for 2 - 5. A minus sign is
// accepted before a number, as in -1 < 0, but not before a parenthesis, as in -(1). The constant
// 0x100000000 has its low 32 bits clear and counts as false. Message texts are matched as they are
// spelled in the reports, so a spelling changed there must change here too.
TEST_F(PrecompTest, Expressions) {
    const precompCase_t cases[] = {
        {"#define X\n#if defined(X) && !defined Y\nyes\n#endif", "yes", ""},
        {"#eval 7 / 2", "3", ""},
        {"#evalfloat 7 / 2", "3.50", ""},
        {"#eval 2 - 5", "- 3", ""},
        {"#if 1 ? 0 : 2\nyes\n#endif", "", ""},
        {"#if 0 ? 0 : 2\nyes\n#endif", "yes", ""},
        {"#if 2 + 3 * 4 == 14\nyes\n#endif", "yes", ""},
        {"#if (2 + 3) * 4 == 20\nyes\n#endif", "yes", ""},
        {"#if 0x100000000\nyes\n#endif", "", ""},
        {"#if -1 < 0\nyes\n#endif", "yes", ""},
        {"#if 1 << 4 == 16 && (7 & 3) == 3 && (5 ^ 1) == 4 && (8 | 1) == 9 && ~0 == -1\nyes\n#endif", "yes", ""},
        {"#eval 7 % 3", "1", ""},
        {"#define V 6\n#eval V * V", "36", ""},
        {"a $evalint(3 * (1 + 1)) b", "a 6 b", ""},
        {"$evalfloat(1 / 4)", "0.25", ""},
        {"#if 1 / 0\n#endif", "", "divide by zero in #if/#elif"},
        {"$evalfloat(1 / 0.5)", "", "divide by zero in #if/#elif"},
        {"#if -(1)\n#endif", "", "misplaced minus sign in #if/#elif"},
        {"#if 1 +\n#endif", "", "trailing operator in #if/#elif"},
        {"#if UNKNOWN\n#endif", "", "can't evaluate UNKNOWN, not defined"},
        {"#if\n#endif", "", "no value after #if/#elif"},
        {"#if 1 1\n#endif", "", "syntax error in #if/#elif"},
        {"#if (1\n#endif", "", "too many ( in #if/#elif"},
        {"#if 1)\n#endif", "", "too many ) in #if/#elsif"},
        {"#if 1 ++ 1\n#endif", "", "++ or -- used in #if/#elif"},
        {"#if 1 * * 1\n#endif", "", "operator * after operator in #if/#elif"},
        {"#if 1 = 1\n#endif", "", "invalid operator = in #if/#elif"},
        {"#if 1 !\n#endif", "", "! or ~ after value in #if/#elif"},
        {"#evalfloat 1 % 2", "", "illigal operator % on floating point operands"},
        {"#if 1 : 2\n#endif", "", ": without ? in #if/#elif"},
        {"#if \"s\"\n#endif", "", "can't evaluate \"s\""},
        {"#if defined\n#endif", "", "defined without name in #if/#elif"},
        {"#if defined(X\n#endif", "", "defined without ) in #if/#elif"},
        {"$evalint", "", "no leading ( after $evalint/$evalfloat"},
        {"$evalint(", "", "nothing to evaluate"},
    };
    Check(cases, std::size(cases));
}

// Checks the numeric fields of evaluated tokens, which the joined text of the other tests does not
// show. Tokens are read one by one because the second directive produces two of them.
TEST_F(PrecompTest, EvaluationTokensCarryTheirValues) {
    const char text[] = "#evalfloat 7 / 2\n#eval 2 - 5";
    precompSource_t *s = Precomp_LoadMemorySource(text, (int)strlen(text), "t");
    lexToken_t t;
    ASSERT_TRUE(Precomp_ReadToken(s, &t));
    EXPECT_EQ(t.type, LEX_NUMBER);
    EXPECT_EQ(t.subtype, NUM_FLOAT | NUM_LONG | NUM_DECIMAL);
    EXPECT_FLOAT_EQ(t.floatValue, 3.5f);
    // A float token carries an integer value as well, with the fraction cut off: 3.5 becomes 3.
    EXPECT_EQ(t.intValue, 3u);
    ASSERT_TRUE(Precomp_ReadToken(s, &t));
    // The sign of -3 is a punctuation token of its own, so the number after it holds the positive
    // 3. Code that reads a number must handle the minus sign separately.
    EXPECT_EQ(t.type, LEX_PUNCT);
    EXPECT_EQ(t.subtype, P_SUB);
    ASSERT_TRUE(Precomp_ReadToken(s, &t));
    EXPECT_EQ(t.subtype, NUM_INTEGER | NUM_LONG | NUM_DECIMAL);
    EXPECT_EQ(t.intValue, 3u);
    Precomp_FreeSource(s);
}

// Defines that use each other expand once each, then the read fails: never an
// endless loop nor an endless stream of tokens.
TEST_F(PrecompTest, DefineExpansionIsBounded) {
    // In the first row A becomes B, B becomes A, and that second A is refused, so no token is
    // left. In the second row, x and y are handed out before A turns up again, which is why "x y"
    // still arrives. The third row takes the same loop through an #if, where tokens are collected
    // for evaluation. F(F(F(1))) must stay legal: there the inner uses are arguments, not part of
    // F's own body.
    const precompCase_t cases[] = {
        {"#define A B\n#define B A\nA", "", "define A used inside its own expansion"},
        {"#define A x B\n#define B y A\nA", "x y", "define A used inside its own expansion"},
        {"#define A B\n#define B A\n#if A\n#endif", "", "define A used inside its own expansion"},
        {"#define F(a) a\nF(F(F(1)))", "1", ""},
        {"#define A(x) x B(x)\n#define B(x) x A(x)\nA(1)", "1 1", "define A used inside its own expansion"},
    };
    Check(cases, std::size(cases));
    // A chain of defines each doubling the one before grows past the budget and fails.
    std::string text;
    // D1 is two D0, D2 is two D1, and so on, so a full expansion of D40 would make 2 to the 40th
    // power names from a few hundred bytes of text. No define here uses itself, so the recursion
    // check cannot stop it; only a limit on the amount can.
    for (int i = 0; i < 40; i++)
        text += "#define D" + std::to_string(i + 1) + " D" + std::to_string(i) + " D" + std::to_string(i) + "\n";
    text += "D40";
    ClearReports();
    precompSource_t *s = Precomp_LoadMemorySource(text.data(), (int)text.size(), "test");
    const size_t words = ReadAll(s, 1 << 20).size();
    Precomp_FreeSource(s);
    EXPECT_LT(words, 70000u);
    // Any error naming a D passes, because the define at which the budget runs out is not pinned.
    EXPECT_NE(Reports(BLPRINT_ERROR).find("D"), std::string::npos);
}

// Text that makes many tokens from few bytes: a define of `copies` uses of one of `count` tokens.
std::string TwoLevelDefine(int copies, int count) {
    // B becomes `count` ones joined by plus signs and A becomes `copies` uses of B joined the same
    // way; both loops start at 1 because the first item is already written. With only additions,
    // the value of A is copies * count. It expands to 2 * copies * count - 1 tokens: 71 for 6 x 6,
    // and 8191 for 64 x 64.
    std::string text = "#define B 1";
    for (int i = 1; i < count; i++)
        text += " + 1";
    text += "\n#define A B";
    for (int i = 1; i < copies; i++)
        text += " + B";
    return text + "\n";
}

// The bound has to act while tokens are being collected, not once the expression is complete, so
// the test measures memory besides looking for the message.
TEST_F(PrecompTest, AnExpressionHoldsABoundedNumberOfTokens) {
    // 64 x 64 ones: far past what the evaluator takes, refused while it is collected.
    const std::string text = TwoLevelDefine(64, 64) + "#if A\nyes\n#endif\n";
    ClearReports();
    // Starting the peak from the present block count makes the later difference cover this compile
    // alone.
    Fake().zonePeak = Fake().zoneBlocks;
    EXPECT_EQ(Join(Precompile(text)), "");
    EXPECT_NE(Reports(BLPRINT_ERROR).find("more than 1024 tokens in #if/#elif"), std::string::npos) << Reports();
    // The ceiling lies somewhat above the 1024 allowed tokens and far below the 8191 that A would
    // expand to, so it fails if the whole expression is gathered before being refused.
    EXPECT_LT(Fake().zonePeak - Fake().zoneBlocks, 1600);
    // A long expression within the bound still evaluates.
    EXPECT_EQ(Join(Precompile(TwoLevelDefine(6, 6) + "#if A == 36\nyes\n#endif\n")), "yes");
}

// Conditions and evaluations inside a skipped section must not be worked out at all: undefined
// names and a division by zero there raise no report. Nesting still has to be followed, or the
// first #endif in a row would end the outer section too early.
TEST_F(PrecompTest, SkippedSectionsExpandNoDefines) {
    const std::string amplifier = TwoLevelDefine(64, 64);
    const precompCase_t cases[] = {
        {"#if 0\n#if NOT_DEFINED\nx\n#elif ALSO_NOT\ny\n#else\nz\n#endif\n#endif\nok", "ok", ""},
        {"#ifdef NOT_DEFINED\n#eval NOT_DEFINED * 2\n$evalint(NOT_DEFINED) w\n#endif\nok", "ok", ""},
        {"#if 1\na\n#else\n#if 1 / 0\n#endif\n#endif", "a", ""},
        // An #elif of a section not skipped is evaluated as before.
        {"#if 0\na\n#elif NOT_DEFINED\nb\n#endif", "", "can't evaluate NOT_DEFINED, not defined"},
    };
    Check(cases, std::size(cases));
    std::string skipped = amplifier + "#if 0\n";
    // Each round names A three times, in #if, #elif and $evalint, which makes 600 uses of a define
    // worth 8191 tokens. Expanding even one of them would bring the "more than 1024 tokens" report
    // or push up the block peak, and both are checked below.
    for (int i = 0; i < 200; i++)
        skipped += "#if A\n#elif A\n#endif\n$evalint(A)\n";
    skipped += "#endif\nok";
    ClearReports();
    Fake().zonePeak = Fake().zoneBlocks;
    EXPECT_EQ(Join(Precompile(skipped)), "ok");
    EXPECT_EQ(Reports(), "");
    // The allowance is for the whole text, so blocks must not pile up with the 200 skipped rounds
    // either.
    EXPECT_LT(Fake().zonePeak - Fake().zoneBlocks, 400);
}

TEST_F(PrecompTest, AFileExpandsToABoundedNumberOfTokensInAll) {
    // Each use of D15 makes 32768 names, within what a single read may expand; the file's uses together
    // pass a million and the read fails there.
    std::string text;
    // Doubling fifteen times gives 2 to the 15th power, 32768. D0 is never defined, so it stays a
    // plain name and is handed out as a token.
    for (int i = 0; i < 15; i++)
        text += "#define D" + std::to_string(i + 1) + " D" + std::to_string(i) + " D" + std::to_string(i) + "\n";
    // Forty uses would make 1310720 names, more than the 1048576 allowed for one file, so the read
    // has to fail before the text ends.
    for (int i = 0; i < 40; i++)
        text += "D15\n";
    ClearReports();
    precompSource_t *s = Precomp_LoadMemorySource(text.data(), (int)text.size(), "test");
    const size_t words = ReadAll(s, 1 << 22).size();
    Precomp_FreeSource(s);
    // The floor is 262144 names, eight full uses of D15. It proves that the limit adds up over the
    // file and does not already refuse a single large define. The ceiling is the limit itself.
    EXPECT_GT(words, 32768u * 8);
    EXPECT_LE(words, (size_t)PRECOMP_MAX_EXPANDED_TOKENS);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("defines of this file expand to more than 1048576 tokens"),
              std::string::npos)
        << Reports();
}

// The define of Q in top.c must be visible two files down, or b1 would be skipped. The doubled
// slash in "sub//b.h" is reduced to one, as both the lookup and the reported name show.
TEST_F(PrecompTest, IncludeChainsAndRecursion) {
    Fake().files["botfiles/a.h"] = "a1\n#include \"sub//b.h\"\na2\n";
    Fake().files["botfiles/sub/b.h"] = "#ifdef Q\nb1\n#include \"a.h\"\nb2\n";
    Fake().files["botfiles/top.c"] = "#define Q\n#include <a.h>\ntop\n";
    // Script names are looked up below this folder, while the reports give them without it.
    Precomp_SetBaseFolder("botfiles");
    precompSource_t *s = Precomp_LoadSource("top.c");
    ASSERT_NE(s, nullptr);
    // Refusing the recursive include drops that directive alone. Reading goes on with b2, returns
    // to a2 in a.h, and ends with top.
    EXPECT_EQ(Join(ReadAll(s)), "a1 b1 b2 a2 top");
    EXPECT_NE(Reports(BLPRINT_ERROR).find("file sub/b.h, line 3: a.h recursively included\n"), std::string::npos)
        << Reports();
    EXPECT_NE(Reports(BLPRINT_WARNING).find("file sub/b.h, line 5: missing #endif\n"), std::string::npos) << Reports();
    Precomp_FreeSource(s);
    // The folder is set without naming a source, so it would still apply to sources loaded later;
    // put it back here.
    Precomp_SetBaseFolder("");
}

// An #include left open at its file's end reads no further than that file, which stays open for it:
// read on in the including file, it included again and again, for ever.
TEST_F(PrecompTest, AnIncludeLeftOpenAtAFilesEndEnds) {
    // In each row the last line lacks its closing bracket and its newline, so the file ends inside
    // the directive. The name collected so far is still used, which is why the recursion report is
    // expected together with the missing bracket.
    struct {
        const char *name;
        std::map<std::string, std::string> files;
        const char *tokens, *recursive;
    } cases[] = {
        {"itself", {{"inc.h", "i1\n#include <inc.h"}}, "i1 x", "inc.h recursively included"},
        {"a chain", {{"a.h", "a1\n#include <b.h"}, {"b.h", "b1\n#include <a.h"}}, "a1 b1 x", "a.h recursively included"},
        {"a bad string", {{"a.h", "a1\n#include <a.h\"open"}}, "a1 x", "a.h recursively included"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning the whole map removes the files of the previous row, whose names overlap with
        // this one.
        Fake().files = c.files;
        // A map is ordered by key, so begin() is the file to start from: a.h for the chain, not
        // b.h. top.c goes into the fake's copy only and cannot become that first entry. A row with
        // a new starting file must keep its name sorted first.
        Fake().files["top.c"] = std::string("#include <") + c.files.begin()->first + ">\nx\n";
        Precomp_SetBaseFolder("");
        precompSource_t *s = Precomp_LoadSource("top.c");
        ASSERT_NE(s, nullptr);
        // The x after the #include in top.c must still arrive, exactly once. For the chain the
        // path is a1, then b1, then the refused a.h, then back out to x.
        EXPECT_EQ(Join(ReadAll(s)), c.tokens);
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.recursive), std::string::npos) << Reports();
        EXPECT_NE(Reports(BLPRINT_WARNING).find("#include missing trailing >"), std::string::npos) << Reports();
        Precomp_FreeSource(s);
    }
}

// Each file gives one name and includes the next, so the number of tokens equals the number of
// files opened. The last file would include n40.h, which does not exist, but the cap stops the
// chain long before that.
TEST_F(PrecompTest, IncludeNestingIsCapped) {
    for (int i = 0; i < 40; i++)
        Fake().files[std::string("n") + std::to_string(i) + ".h"] = std::string("x") + std::to_string(i) + "\n#include \"n" +
                                                      std::to_string(i + 1) + ".h\"\n";
    Precomp_SetBaseFolder("");
    precompSource_t *s = Precomp_LoadSource("n0.h");
    ASSERT_NE(s, nullptr);
    // 33 names are x0 to x32: the source itself plus 32 files nested in it.
    EXPECT_EQ(ReadAll(s).size(), 33u);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("#include nested deeper than 32 files"), std::string::npos);
    Precomp_FreeSource(s);
}

// The text is what would follow #define, without the directive itself. Defining G again returns 1
// as if it had worked, yet the first value stays: G still reads 1 afterwards. This differs from a
// #define inside a source, where the later one wins.
TEST_F(PrecompTest, GlobalDefinesReachEverySourceFirstOneWins) {
    ASSERT_EQ(lib->Precomp_DefineGlobal((void *)"G 1"), 1);
    ASSERT_EQ(lib->Precomp_DefineGlobal((void *)"G 2"), 1);
    ASSERT_EQ(lib->Precomp_DefineGlobal((void *)"SQ(x) x * x"), 1);
    // A failed define answers 0 and is reported under the made-up file name *extern, as no script
    // stands behind it.
    EXPECT_EQ(lib->Precomp_DefineGlobal((void *)"3"), 0);
    EXPECT_NE(Reports().find("file *extern, line 1: expected name after #define, found 3"), std::string::npos);
    EXPECT_EQ(Join(Precompile("G SQ(3)")), "1 3 * 3");
    // Global defines outlive the sources that used them, so they must be removed explicitly. After
    // that, G is an ordinary name again.
    Precomp_RemoveGlobalDefines();
    EXPECT_EQ(Join(Precompile("G")), "G");
}

// Handles are small numbers from 1 to 63, with 0 meaning failure, so the first one opened must be
// 1.
TEST_F(PrecompTest, ModuleHandles) {
    Fake().files["scripts/menu.txt"] = "menu { \"title\" 12 }\n";
    // The backslash is turned into a slash before the lookup; the file is stored, and later
    // reported, with the slash.
    const int h = lib->Precomp_OpenHandle((void *)"scripts\\menu.txt");
    ASSERT_EQ(h, 1);
    precompToken_t t;
    // Filling the token with a pattern makes a field that is not written stand out, including a
    // missing terminator in the text.
    memset(&t, 0x55, sizeof(t));
    ASSERT_EQ(lib->Precomp_HandleToken(h, &t), 1);
    EXPECT_STREQ(t.text, "menu");
    EXPECT_EQ(t.type, LEX_NAME);
    lib->Precomp_HandleToken(h, &t);
    // The first of these two reads takes the brace, the second the quoted string; only the second
    // result is checked.
    lib->Precomp_HandleToken(h, &t);
    EXPECT_STREQ(t.text, "title"); // quotes removed
    lib->Precomp_HandleToken(h, &t);
    EXPECT_EQ(t.intValue, 12);
    char name[LEX_MAX_PATH];
    int line = -1;
    EXPECT_EQ(lib->Precomp_HandleFileLine(h, name, &line), 1);
    EXPECT_STREQ(name, "scripts/menu.txt");
    EXPECT_EQ(line, 1);
    EXPECT_EQ(lib->Precomp_HandleFileLine(0, name, &line), 0);
    // 64 is the first number past the highest handle, and 0 in the check before it is the failure
    // value. Both must be refused without touching a source.
    EXPECT_EQ(lib->Precomp_HandleToken(64, &t), 0);
    EXPECT_EQ(lib->Precomp_CloseHandle(h), 1);
    EXPECT_EQ(lib->Precomp_CloseHandle(h), 0);
    EXPECT_EQ(lib->Precomp_OpenHandle((void *)"missing.txt"), 0);
    // Parent folders, absolute paths and drive letters are refused, with either kind of slash. The
    // file x exists, so a name cut down to its last part would open and fail the test.
    for (const char *refused : {"../x", "..\\x", "/abs", "\\abs", "c:x"}) {
        Fake().files["x"] = "";
        EXPECT_EQ(lib->Precomp_OpenHandle((void *)refused), 0) << refused;
    }
    // The fake has a file of exactly this name, so the answer 0 comes from its length of 200 and
    // not from a failed lookup.
    const std::string longName(200, 'l');
    Fake().files[longName] = "x";
    EXPECT_EQ(lib->Precomp_OpenHandle((void *)longName.c_str()), 0);
    // 63 handles and no more; teardown names what is still open.
    for (int i = 1; i <= 63; i++)
        ASSERT_EQ(lib->Precomp_OpenHandle((void *)"scripts/menu.txt"), i);
    // The loop starts again at 1 although that handle was used before, so closing it made the
    // number free. With 1 to 63 taken, the next request gets 0.
    EXPECT_EQ(lib->Precomp_OpenHandle((void *)"scripts/menu.txt"), 0);
    // Teardown does its work only after a set-up, so this call is needed to reach the check for
    // open handles. The handles opened before it stay open through it.
    ASSERT_EQ(lib->BotLib_Init(), 0);
    ClearReports();
    lib->BotLib_Teardown();
    EXPECT_NE(Reports(BLPRINT_ERROR).find("file scripts/menu.txt still open in precompiler\n"), std::string::npos);
}

// Follows one token stream through calls that consume and calls that do not; the steps depend on
// each other, so their order matters.
TEST_F(PrecompTest, ExpectAndCheck) {
    const char text[] = "{ 12 name }";
    precompSource_t *s = Precomp_LoadMemorySource(text, (int)strlen(text), "t");
    // A check that does not match leaves the token in place, so the brace is still there for the
    // next call.
    EXPECT_EQ(Precomp_CheckString(s, "}"), 0);
    EXPECT_EQ(Precomp_ExpectString(s, "{"), 1);
    lexToken_t t;
    ClearReports();
    EXPECT_EQ(Precomp_ExpectType(s, LEX_NAME, 0, &t), 0);
    EXPECT_EQ(Reports(), "file t, line 1: expected a name, found 12\n");
    // The failed expectation has consumed the 12. Without giving it back, the number check below
    // would see name instead.
    Precomp_UnreadLastToken(s);
    EXPECT_EQ(Precomp_ExpectType(s, LEX_NUMBER, NUM_INTEGER, &t), 1);
    EXPECT_EQ(Precomp_ExpectAny(s, &t), 1);
    ClearReports();
    // The brace is consumed although it is the wrong punctuation, so the source is at its end and
    // the following calls return 0.
    EXPECT_EQ(Precomp_ExpectType(s, LEX_PUNCT, P_PARENTHESESCLOSE, &t), 0);
    EXPECT_EQ(Reports(), "file t, line 1: found }\n");
    EXPECT_EQ(Precomp_ExpectAny(s, &t), 0);
    EXPECT_EQ(Precomp_ExpectString(s, "x"), 0);
    EXPECT_NE(Reports().find("couldn't find expected x"), std::string::npos);
    Precomp_FreeSource(s);
}
