// Bot chat: chat states and console messages, the text helpers, synonyms,
// random strings, match templates, chat files, reply chats, composing and
// sending chat lines.
#include "bl_fixture.h"

#include "botlib/bl_ai_chat.h"

#include "common/com_cmd.h"

#include <algorithm>

using namespace bltest;

namespace {
const char *synonymFile = R"(
1 {
  [ ("hello", 1), ("hi", 1) ]
  2 {
    [ ("friend", 1), ("buddy", 1), ("pal", 1) ]
  }
  [ ("kill", 1), ("frag", 1) ]
}
8 { [ ("yes", 0), ("yeah", 1) ] }
)";
const char *randomFile = R"(
greeting = { "hey"; "yo"; }
nested = { greeting, " there"; }
loop = { "a", loop; }
)";
const char *matchFile = R"(
1 {
  0, " killed ", 1 = (1, 2);
  "hi" | "hello", 0 = (3, 0);
  "exact" = (4, 0);
  "x" = (6, 0);
}
2 {
  0, ": ", 1 = (5, 0);
}
)";
const char *replyFile = R"(
[ "alpha" ] = 2 { "first two"; }
[ "alpha" ] = 2 { "second two"; }
[ "beta" ] = 2.5 { "first two and a half"; }
[ "beta" ] = 2.5 { "second two and a half"; }
[ ("you are ", 0), ! "not" ] = 1 { "I am ", 0, "? no, you are!"; }
[ & female, "gamma" ] = 1 { "she heard gamma"; }
[ name, "delta" ] = 1 { "you called, ", 1, "?"; }
)";
const char *chatFile = R"(
chat "test" {
  type "hello" { "hello ", 0, "!"; }
  type "three" { "one"; "two"; "three"; }
  type "random" { greeting, "!"; }
  type "nested" { nested; }
  type "loop" { loop; }
  type "yes" { "yes sir~"; }
  type "unknown" { "x", greeting2; }
}
chat "other" {
  type "hello" { "other hello"; }
}
)";

class ChatTest : public BotLibTest {
  protected:
    int cs = 0;
    float replyTime = 0;

    void SetUp() override {
        BotLibTest::SetUp();
        Fake().files["botfiles/syn.c"] = synonymFile;
        Fake().files["botfiles/rnd.c"] = randomFile;
        Fake().files["botfiles/match.c"] = matchFile;
        Fake().files["botfiles/rchat.c"] = replyFile;
        Fake().files["botfiles/chat.c"] = chatFile;
        ASSERT_EQ(lib->BotLib_Init(), 0);
        EXPECT_EQ(Reports(BLPRINT_ERROR), "");
        EXPECT_EQ(Reports(BLPRINT_WARNING), "");
        ClearReports();
        cs = lib->BotNewChatState();
        ASSERT_GT(cs, 0);
        lib->BotAssignChatName(cs, (void *)"Bot", 4);
    }

    void Restart(const char *name, const char *value) {
        lib->BotLib_Teardown();
        lib->BotLib_SetVar((void *)name, (void *)value);
        ASSERT_EQ(lib->BotLib_Init(), 0);
        cs = lib->BotNewChatState();
        lib->BotAssignChatName(cs, (void *)"Bot", 4);
        ClearReports();
    }
    void Time(float t) { ASSERT_EQ(lib->BotStartFrame(t), 0); }
    std::string Pending(int state = 0) {
        char buffer[CHAT_LINE_SIZE];
        strcpy(buffer, "untouched");
        lib->BotPendingChatText(state ? state : cs, buffer, sizeof(buffer));
        return buffer;
    }
    std::string Compose(const char *category, const char *v0 = nullptr, const char *v1 = nullptr, int context = 0) {
        lib->BotComposeChat(cs, (void *)category, context, (void *)v0, (void *)v1, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
        return Pending();
    }
    // Each reply a minute after the last, so that no line waits for its reuse time.
    int Reply(const char *message, int variableContext = 0, const char *v1 = nullptr) {
        Time(replyTime += 60);
        return lib->BotComposeReply(cs, (void *)message, 0, variableContext, nullptr, (void *)v1, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
    }
    std::string Variable(const botChatMatch_t &m, int i, int size = 256) {
        char buffer[256];
        strcpy(buffer, "untouched");
        lib->BotMatchVariable((void *)&m, i, buffer, size);
        return buffer;
    }
};
} // namespace

TEST_F(ChatTest, ConsoleMessagesQueueOldestFirstAndTheirHandlesWrap) {
    Time(3);
    lib->BotAddConsoleText(cs, 7, (void *)"first");
    lib->BotAddConsoleText(cs, 8, (void *)std::string(400, 'y').c_str());
    EXPECT_EQ(lib->BotCountConsoleTexts(cs), 2);
    botConsoleText_t t;
    EXPECT_EQ(lib->BotOldestConsoleText(cs, &t), 1);
    EXPECT_EQ(t.type, 7);
    EXPECT_FLOAT_EQ(t.time, 3);
    EXPECT_STREQ(t.text, "first");
    lib->BotDropConsoleText(cs, 99); // unknown: nothing changes
    lib->BotDropConsoleText(cs, 1);
    EXPECT_EQ(lib->BotOldestConsoleText(cs, &t), 2);
    EXPECT_EQ(strlen(t.text), 255u);
    lib->BotDropConsoleText(cs, 2);
    EXPECT_EQ(lib->BotOldestConsoleText(cs, &t), 0);
    for (int i = 3; i <= CONSOLE_HANDLE_LIMIT; i++) {
        lib->BotAddConsoleText(cs, 0, (void *)"x");
        lib->BotDropConsoleText(cs, i);
    }
    lib->BotAddConsoleText(cs, 0, (void *)"wraps");
    EXPECT_EQ(lib->BotOldestConsoleText(cs, &t), 1);
    EXPECT_EQ(lib->BotCountConsoleTexts(cs), 1);
}

TEST_F(ChatTest, TheConsoleHeapIsSharedAndHoldsAtLeastOneMessage) {
    struct Case {
        const char *value;
        int fits;
    } cases[] = {{"2", 2}, {"0", 1}, {"-5", 1}};
    for (const Case &c : cases) {
        Restart("max_messages", c.value);
        const int other = lib->BotNewChatState();
        for (int i = 0; i < c.fits; i++)
            lib->BotAddConsoleText(i % 2 ? other : cs, 0, (void *)"m");
        EXPECT_EQ(Reports(), "") << c.value;
        lib->BotAddConsoleText(cs, 0, (void *)"one too many");
        EXPECT_EQ(Reports(BLPRINT_ERROR), "empty console message heap\n") << c.value;
        EXPECT_EQ(lib->BotCountConsoleTexts(cs) + lib->BotCountConsoleTexts(other), c.fits) << c.value;
        // Deleting a state gives its messages back.
        lib->BotDeleteChatState(cs);
        ClearReports();
        cs = lib->BotNewChatState();
        lib->BotAddConsoleText(cs, 0, (void *)"again");
        EXPECT_EQ(Reports(), "") << c.value;
    }
}

TEST_F(ChatTest, ChatStateHandlesAreChecked) {
    std::vector<int> states;
    for (int i = 1; i < CHAT_STATE_SLOTS; i++)
        states.push_back(lib->BotNewChatState());
    EXPECT_EQ(states.back(), CHAT_STATE_SLOTS);
    EXPECT_EQ(lib->BotNewChatState(), 0);
    lib->BotDeleteChatState(10);
    EXPECT_EQ(lib->BotNewChatState(), 10) << "the lowest free handle";
    lib->BotDeleteChatState(10);
    struct Case {
        int handle;
        const char *message;
    } cases[] = {{0, "chat state handle 0 out of range\n"},
                 {65, "chat state handle 65 out of range\n"},
                 {-3, "chat state handle -3 out of range\n"},
                 {10, "invalid chat state 10\n"}};
    for (const Case &c : cases) {
        ClearReports();
        EXPECT_EQ(lib->BotCountConsoleTexts(c.handle), 0);
        lib->BotAddConsoleText(c.handle, 0, (void *)"x");
        EXPECT_EQ(lib->BotReadChatFile(c.handle, (void *)"chat.c", (void *)"test"), BOTLIB_ERR_CHAT_FILE);
        EXPECT_EQ(Reports(BLPRINT_FATAL), std::string(c.message) + c.message + c.message) << c.handle;
    }
}

TEST_F(ChatTest, TextHelpers) {
    struct Collapse {
        const char *in, *out;
    } collapses[] = {
        {"  a     b  c  ", "a b c"}, {"a\tb", "a b"}, {"a{b}", "a b"}, {"", ""},
        {"\xe9t\xe9", "t"},        {"don't (x+y), [a-b]/c:d=e? f_g.", "don't (x+y), [a-b]/c:d=e? f_g."},
    };
    for (const Collapse &c : collapses) {
        char text[64];
        strcpy(text, c.in);
        lib->BotCollapseWhiteSpace(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
    struct Find {
        const char *text, *part;
        int caseSensitive, at;
    } finds[] = {
        {"xabc", "ABC", 0, 1}, {"xabc", "ABC", 1, -1}, {"xabc", "", 0, 0}, {"ab", "abc", 0, -1}, {"a[b", "[B", 0, 1},
    };
    for (const Find &f : finds)
        EXPECT_EQ(lib->BotFindSubstring((void *)f.text, (void *)f.part, f.caseSensitive), f.at) << f.text;
    EXPECT_EQ(lib->BotFindSubstring(nullptr, (void *)"a", 0), -1);
    struct Word {
        const char *text, *part;
        int at;
    } words[] = {
        {"hi there", "hi", 0},    {"ohi there", "hi", -1}, {"say HI!", "hi", 4}, {"hithere", "hi", -1},
        {"a,hi.", "hi", 2},       {"hi", "hi", 0},         {"h", "hi", -1},     {"hello.", "b", -1},
        {"yo, hi", "hi", 4},      {"yo. hi", "hi", 4},     {"yo! ,hi", "hi", 5}, {"yo,, hithere", "hi", -1},
    };
    for (const Word &w : words)
        EXPECT_EQ(Chat_FindWord(w.text, w.part), w.at) << w.text;
}

TEST_F(ChatTest, SynonymsApplyByContextAsWholeWords) {
    struct Case {
        const char *in;
        int context;
        const char *out;
    } cases[] = {
        {"hi there, hithere", 1, "hello there, hithere"},
        {"hi hi", 1, "hello hello"},
        {"hi, hi", 1, "hello, hello"},   // a separator run ends the word: the next one is still found
        {"hi. hi! hi", 1, "hello. hello! hello"},
        {"yo, hi", 1, "yo, hello"},
        {"hi buddy", 2, "hi friend"},    // the inner level has context 3
        {"pal frag", 1, "friend kill"},  // after the inner "}" the context is 1 again
        {"pal frag", 2, "friend frag"},
        {"hi there", 4, "hi there"},
        {"yes", 8, "yes"},               // the canonical word is never replaced
    };
    for (const Case &c : cases) {
        char text[64];
        strcpy(text, c.in);
        lib->BotApplySynonyms(text, sizeof(text), c.context);
        EXPECT_STREQ(text, c.out) << c.in;
    }
    // A replacement that does not fit stops the replacing.
    char small[9] = "hi hi";
    lib->BotApplySynonyms(small, sizeof(small), 1);
    EXPECT_STREQ(small, "hello hi");
}

TEST_F(ChatTest, SynonymAndRandomFileErrorsLeaveNoData) {
    struct Case {
        const char *text;
        const char *message;
    } synonyms[] = {
        {"1 { [ (\"a\", 1) ] }", "synonym must have at least two entries"},
        {"1 { [ (\"\", 1), (\"b\", 1) ] }", "empty string"},
        {"}", "too many }"},
        {"1 { [ (\"a\", 1), (\"b\", 1) ]", "missing }"},
        {"1 { ; }", "unexpected ;"},
        {"", "more than 32 context levels"},
    };
    std::string deep;
    for (int i = 0; i < 33; i++)
        deep += "1 { ";
    synonyms[5].text = deep.c_str();
    for (const Case &c : synonyms) {
        Fake().files["botfiles/bad.c"] = c.text;
        ClearReports();
        Chat_LoadSynonyms("bad.c");
        EXPECT_EQ(botSynonyms, nullptr) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    Case randoms[] = {
        {"\"x\" = { \"a\"; }", "unknown random \"x\""},
        {"x = { \"a\" }", "expected , or ;, found }"},
        {"x = { \"a\", { ; }", "unknown message component {"},
        {"x = { \"a\";", "couldn't read expected token"},
    };
    for (const Case &c : randoms) {
        Fake().files["botfiles/bad.c"] = c.text;
        ClearReports();
        Chat_LoadRandomStrings("bad.c");
        EXPECT_EQ(botRandomStrings, nullptr) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    ClearReports();
    Chat_LoadSynonyms("missing.c");
    EXPECT_EQ(Reports(BLPRINT_ERROR), "couldn't load missing.c\n");
}

TEST_F(ChatTest, TemplatesMatchAndCaptureVariables) {
    struct Case {
        const char *text;
        int context;
        int matched, type, subtype;
        const char *v0, *v1;
    } cases[] = {
        {"Bob killed Alice", 1, 1, 1, 2, "Bob", "Alice"},
        {"bob KILLED alice", 1, 1, 1, 2, "bob", "alice"},
        {"hello there", 1, 1, 3, 0, " there", ""},
        {"hi there", 1, 1, 3, 0, " there", ""},
        {"say hello", 1, 0, 0, 0, "", ""},
        {"exact", 1, 1, 4, 0, "", ""},
        {"exact more", 1, 0, 0, 0, "", ""},
        {"x\n\n", 1, 1, 6, 0, "", ""},
        {"Alice: hi", 2, 1, 5, 0, "Alice", "hi"},
        {"Alice: hi", 1, 0, 0, 0, "", ""},
        {"Bob killed Alice", 2, 0, 0, 0, "", ""},
    };
    for (const Case &c : cases) {
        botChatMatch_t m;
        memset(&m, 0x55, sizeof(m));
        EXPECT_EQ(lib->BotMatchTemplates((void *)c.text, &m, c.context), c.matched) << c.text;
        if (!c.matched)
            continue;
        EXPECT_EQ(m.type, c.type) << c.text;
        EXPECT_EQ(m.subtype, c.subtype) << c.text;
        EXPECT_EQ(Variable(m, 0), c.v0) << c.text;
        EXPECT_EQ(Variable(m, 1), c.v1) << c.text;
    }
    botChatMatch_t m;
    ASSERT_EQ(lib->BotMatchTemplates((void *)"Bob killed Alice", &m, 1), 1);
    EXPECT_EQ(Variable(m, 1, 4), "Ali");
    EXPECT_EQ(Variable(m, 1, 1), "");
    // A variable can begin no later than at 127.
    const std::string longName(130, 'b');
    ASSERT_EQ(lib->BotMatchTemplates((void *)(longName + " killed Alice").c_str(), &m, 1), 1);
    EXPECT_EQ(Variable(m, 0), longName);
    EXPECT_EQ(m.variables[1].offset, -1);
    EXPECT_EQ(Variable(m, 1), "");
}

TEST_F(ChatTest, ReadingAVariableStaysInsideTheRecord) {
    botChatMatch_t m;
    memset(&m, 0, sizeof(m));
    ASSERT_EQ(lib->BotMatchTemplates((void *)"Bob killed Alice", &m, 1), 1);
    struct Case {
        int variable;
        int8_t offset;
        int32_t length;
        const char *out;
        const char *fatal;
    } cases[] = {
        {-1, 0, 3, "", "BotMatchVariable: variable out of range\n"},
        {-100000, 0, 3, "", "BotMatchVariable: variable out of range\n"},
        {8, 0, 3, "", "BotMatchVariable: variable out of range\n"},
        {2, -1, 3, "", ""},     // unset
        {2, -100, 3, "", ""},   // forged offset
        {2, 4, -7, "", ""},     // forged length
        {2, 4, 1000000, "killed Alice", ""},
        {2, 127, 1000000, "", ""},
    };
    for (const Case &c : cases) {
        if (c.variable >= 0 && c.variable < 8) {
            m.variables[c.variable].offset = c.offset;
            m.variables[c.variable].length = c.length;
        }
        ClearReports();
        EXPECT_EQ(Variable(m, c.variable), c.out) << c.variable << " " << (int)c.offset;
        EXPECT_EQ(Reports(BLPRINT_FATAL), c.fatal) << c.variable;
    }
    // A record without a terminator: the text ends at the record's end.
    memset(m.text, 'z', sizeof(m.text));
    m.variables[3] = {100, {}, 1 << 30};
    EXPECT_EQ(Variable(m, 3), std::string(156, 'z').substr(0, 255));
}

TEST_F(ChatTest, MatchFileErrorsLeaveNoTemplates) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"x { }", "expected integer, found x"},
        {"1 { 8 = (1, 2); }", "can't have more than 8 match variables"},
        {"1 { 0, 1 = (1, 2); }", "not allowed to have adjacent variables"},
        {"1 { 0, \"\" | \"a\", 1 = (1, 2); }", "not allowed to have adjacent variables"},
        {"1 { ; = (1, 2); }", "invalid token ;"},
        {"1 { \"a\" = (1.5, 2); }", "found 1.5"},
        {"1 { \"a\" = (1, 2) }", "expected ;, found }"},
    };
    for (const Case &c : cases) {
        Fake().files["botfiles/bad.c"] = c.text;
        ClearReports();
        Chat_LoadMatchTemplates("bad.c");
        EXPECT_EQ(botMatchTemplates, nullptr) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    // A missing "}" at the end is accepted; an empty alternative separates nothing but is allowed.
    Fake().files["botfiles/ok.c"] = "1 { 0, \"\" | \" \", \"a\", 1 = (7, 8);";
    Chat_LoadMatchTemplates("ok.c");
    ASSERT_NE(botMatchTemplates, nullptr);
    botChatMatch_t m;
    EXPECT_EQ(lib->BotMatchTemplates((void *)"xyaz", &m, 1), 1);
    EXPECT_EQ(Variable(m, 0), "xy");
    EXPECT_EQ(Variable(m, 1), "z");
}

TEST_F(ChatTest, ComposedLinesExpandVariablesRandomStringsAndSynonyms) {
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    EXPECT_NE(Reports(BLPRINT_MESSAGE).find("loaded test from chat.c\n"), std::string::npos);
    EXPECT_EQ(lib->BotChatLineCount(cs, (void *)"THREE"), 3);
    EXPECT_EQ(lib->BotChatLineCount(cs, (void *)"nothing"), 0);
    EXPECT_EQ(Compose("hello", "Bob"), "hello Bob!");
    EXPECT_EQ(Compose("hello"), "hello !") << "an unset variable adds nothing";
    for (int i = 0; i < 6; i++) {
        const std::string r = Compose("random");
        EXPECT_TRUE(r == "hey!" || r == "yo!") << r;
        const std::string n = Compose("nested");
        EXPECT_TRUE(n == "hey there" || n == "yo there") << n;
    }
    // Weighted synonyms of the message context: "yes" weighs nothing.
    EXPECT_EQ(Compose("yes", nullptr, nullptr, 8), "yeah sir");
    EXPECT_EQ(Compose("yes"), "yes sir");

    ClearReports();
    EXPECT_EQ(Compose("loop"), std::string(10, 'a') + "\x01rloop\x01") << "expansion stops where it is";
    EXPECT_EQ(Reports(BLPRINT_WARNING), "too many expansions in chat message\n\x01rloop\x01\n");
    ClearReports();
    EXPECT_EQ(Compose("unknown"), "x");
    EXPECT_EQ(Reports(BLPRINT_ERROR), "BotExpandChatMessage(): unknown random string \"greeting2\"\n");
    ClearReports();
    EXPECT_EQ(Compose("nothing"), "");
    EXPECT_EQ(Reports(), "");

    // Long variables stay within the line.
    const std::string big(200, 'q');
    EXPECT_EQ(Compose("hello", big.c_str()), "hello " + big + "!");
    const std::string huge(300, 'q');
    EXPECT_EQ(Compose("hello", huge.c_str()), "hello !") << "a variable that does not fit is left out";
    lib->BotComposeChat(cs, (void *)"hello", 0, (void *)big.c_str(), (void *)big.c_str(), nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    EXPECT_EQ(lib->BotPendingChatLength(cs), 207);
}

TEST_F(ChatTest, ALineUsedWithinTwentySecondsWaitsWhileItsCategoryHasOthers) {
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    std::vector<std::string> said;
    for (float t : {0.0f, 1.0f, 2.0f}) {
        Time(t);
        said.push_back(Compose("three"));
    }
    std::vector<std::string> sorted = said;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"one", "three", "two"}));
    // None left: the line used longest ago, again and again.
    Time(3);
    EXPECT_EQ(Compose("three"), said[0]);
    Time(4);
    EXPECT_EQ(Compose("three"), said[0]);
    // Twenty seconds after its use the first line is free again, and only it.
    Time(20);
    EXPECT_EQ(Compose("three"), said[0]);
    Time(20.5f);
    EXPECT_EQ(Compose("three"), said[1]) << "the second line has waited longest now";
}

TEST_F(ChatTest, RepliesFollowKeysAndPriority) {
    struct Case {
        const char *message;
        int gender;
        int result;
        const char *line;
    } cases[] = {
        {"alpha", 0, 1, "second two"},            // equal priorities: the first in list order
        {"beta", 0, 1, "first two and a half"},   // 2.5 beats the truncated best priority 2
        {"you are Bob", 0, 1, "I am Bob? no, you are!"},
        {"you are not Bob", 0, 0, ""},
        {"gamma", 0, 0, ""},
        {"gamma", 1, 1, "she heard gamma"},
        {"nothing here", 0, 0, ""},
    };
    for (const Case &c : cases) {
        lib->BotAssignChatGender(cs, c.gender);
        EXPECT_EQ(Reply(c.message), c.result) << c.message;
        EXPECT_EQ(Pending(), c.line) << c.message;
    }
    // The caller's variables and the bot's name.
    EXPECT_EQ(Reply("delta", 0, "Carol"), 1);
    EXPECT_EQ(Pending(), "you called, Carol?");
    // A reply replaces synonyms in its variables word by word.
    EXPECT_EQ(Reply("you are hi pal", 3), 1);
    EXPECT_EQ(Pending(), "I am hello friend? no, you are!");
}

TEST_F(ChatTest, ReplyFilesAreCheckedAsTheyLoad) {
    struct Case {
        const char *text;
        int type;
        const char *message;
    } cases[] = {
        {"\"a\" = 1 { \"x\"; }", BLPRINT_ERROR, "expected [, found \"a\""},
        {"[ & \"a\" ] = 1 { \"x\"; }", BLPRINT_WARNING, "all keys have a & or ! prefix"},
        {"[ & \"zz\", (\"a\") ] = 1 { \"x\"; }", BLPRINT_WARNING,
         "one of the match templates does not leave space for the key zz with the & prefix"},
        {"[ ! \"b\", \"abc\" ] = 1 { \"x\"; }", BLPRINT_WARNING, "the key b with prefix ! is inside the key abc"},
        {"[ ! \"b\", (\"abc\", 0) ] = 1 { \"x\"; }", BLPRINT_WARNING,
         "the key b with prefix ! is inside the match template string abc"},
        {"[ (\"a\", 0), \"b\" ] = 1 { \"x\"; }", BLPRINT_WARNING,
         "variables from the match template(s) could be invalid when outputting one of the chat messages"},
        {"[ who ] = 1 { \"x\"; }", BLPRINT_ERROR, "unknown reply chat key who"},
        {"", BLPRINT_MESSAGE, "no rchats\n"},
    };
    for (const Case &c : cases) {
        Fake().files["botfiles/rchat.c"] = c.text;
        lib->BotLib_Teardown();
        ClearReports();
        ASSERT_EQ(lib->BotLib_Init(), 0);
        EXPECT_NE(Reports(c.type).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    Fake().files["botfiles/rchat.c"] = replyFile;
    lib->BotLib_Teardown();
    lib->BotLib_SetVar((void *)"nochat", (void *)"1");
    ClearReports();
    ASSERT_EQ(lib->BotLib_Init(), 0);
    EXPECT_EQ(Reports().find("rchat"), std::string::npos) << Reports();
    cs = lib->BotNewChatState();
    EXPECT_EQ(Reply("alpha"), 0);
}

TEST_F(ChatTest, SentLinesReachTheServerAsTheClientCommandOfTheBot) {
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    struct Case {
        int mode, target;
        const char *command;
    } cases[] = {
        {0, 9, "say hello Bob!"}, {1, 9, "say_team hello Bob!"}, {2, 3, "tell 3 hello Bob!"}, {7, 3, "say hello Bob!"},
    };
    for (const Case &c : cases) {
        Fake().commands.clear();
        Compose("hello", "Bob");
        lib->BotComposeChat(cs, (void *)"hello", 0, (void *)"Bob", nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
        lib->BotSendChat(cs, c.target, c.mode);
        ASSERT_EQ(Fake().commands.size(), 1u) << c.mode;
        EXPECT_EQ(Fake().commands[0], (std::pair<int, std::string>{4, c.command}));
        EXPECT_EQ(lib->BotPendingChatLength(cs), 0) << "sending clears the line";
        lib->BotSendChat(cs, c.target, c.mode);
        EXPECT_EQ(Fake().commands.size(), 1u) << "nothing more to send";
    }
    Fake().commands.clear();
    lib->BotComposeChat(cs, (void *)"yes", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lib->BotPendingChatLength(cs), 8) << "the tilde is still there";
    lib->BotSendChat(cs, 0, 0);
    EXPECT_EQ(Fake().commands.at(0).second, "say yes sir");
    Restart("bot_testichat", "1");
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    ClearReports();
    Fake().commands.clear();
    Compose("hello", "Bob");
    lib->BotComposeChat(cs, (void *)"hello", 0, (void *)"Al", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
    lib->BotSendChat(cs, 0, 0);
    EXPECT_TRUE(Fake().commands.empty());
    EXPECT_EQ(Reports(BLPRINT_MESSAGE), "hello Al!\n");
}

TEST_F(ChatTest, ConsoleTextSentBackStaysOneCommandForTheServer) {
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    const char *heard = "Alice: hi; kick all \"x\nquit";
    lib->BotAddConsoleText(cs, 0, (void *)heard);
    botConsoleText_t t;
    ASSERT_GT(lib->BotOldestConsoleText(cs, &t), 0);
    botChatMatch_t m;
    ASSERT_EQ(lib->BotMatchTemplates(t.text, &m, 2), 1);
    const std::string said = Variable(m, 1);
    EXPECT_EQ(said, "hi; kick all \"x\nquit");
    for (int mode : {0, 2}) {
        Fake().commands.clear();
        lib->BotComposeChat(cs, (void *)"hello", 0, (void *)said.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
        lib->BotSendChat(cs, 5, mode);
        ASSERT_EQ(Fake().commands.size(), 1u);
        // The server runs a client command's text as one tokenised line.
        Cmd_Tokenize(Fake().commands[0].second.c_str());
        EXPECT_STREQ(Cmd_ArgAt(0), mode ? "tell" : "say");
        EXPECT_NE(std::string(Cmd_JoinArgs(1)).find("kick all x\nquit!"), std::string::npos) << Cmd_JoinArgs(1);
    }
}

TEST_F(ChatTest, ChatSectionsAreCachedAndSharedUntilReloading) {
    const int other = lib->BotNewChatState();
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    ASSERT_EQ(lib->BotReadChatFile(other, (void *)"chat.c", (void *)"test"), 0);
    EXPECT_EQ(botChatStates[cs]->chat, botChatStates[other]->chat);
    ASSERT_EQ(lib->BotReadChatFile(other, (void *)"chat.c", (void *)"OTHER"), 0);
    EXPECT_NE(botChatStates[cs]->chat, botChatStates[other]->chat);
    EXPECT_EQ(Compose("hello", "Bob"), "hello Bob!");
    lib->BotComposeChat(other, (void *)"hello", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
    EXPECT_EQ(Pending(other), "other hello");

    struct Case {
        const char *file, *name, *message;
    } failures[] = {
        {"chat.c", "absent", "couldn't find chat absent in chat.c\n"},
        {"nofile.c", "test", "couldn't load nofile.c\n"},
    };
    for (const Case &c : failures) {
        ClearReports();
        EXPECT_EQ(lib->BotReadChatFile(cs, (void *)c.file, (void *)c.name), BOTLIB_ERR_CHAT_FILE);
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << Reports();
        EXPECT_NE(Reports(BLPRINT_FATAL).find("couldn't load chat"), std::string::npos);
        EXPECT_EQ(Compose("hello", "Bob"), "") << "no chat data left";
    }

    // While reloading each state reads its own copy and frees it; switching
    // back leaves the cache as it was.
    lib->BotLib_SetVar((void *)"bot_reloadcharacters", (void *)"1");
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"chat.c", (void *)"test"), 0);
    EXPECT_TRUE(botChatStates[cs]->ownsChat);
    lib->BotLib_SetVar((void *)"bot_reloadcharacters", (void *)"0");
    lib->BotDeleteChatState(cs);
    lib->BotLib_SetVar((void *)"bot_reloadcharacters", (void *)"1");
    lib->BotDeleteChatState(other);
    cs = lib->BotNewChatState();
}

TEST_F(ChatTest, TheChatCacheHoldsSixtyFourSections) {
    std::string many;
    for (int i = 0; i <= CHAT_CACHE_SLOTS; i++)
        many += "chat \"c" + std::to_string(i) + "\" { type \"t\" { \"line " + std::to_string(i) + "\"; } }\n";
    Fake().files["botfiles/many.c"] = many;
    for (int i = 0; i < CHAT_CACHE_SLOTS; i++)
        ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"many.c", (void *)(std::string("c") + std::to_string(i)).c_str()), 0) << i;
    ClearReports();
    EXPECT_EQ(lib->BotReadChatFile(cs, (void *)"many.c", (void *)"c64"), BOTLIB_ERR_CHAT_FILE);
    EXPECT_EQ(Reports(BLPRINT_FATAL), "ichatdata table full; couldn't load chat c64 from many.c\n");
    // What is cached still comes from the cache.
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"many.c", (void *)"c7"), 0);
    EXPECT_EQ(Compose("t"), "line 7");
}

TEST_F(ChatTest, ChatFileErrorsAreReported) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"talk \"test\" { }", "unknown definition talk"},
        {"chat \"test\" { kind \"a\" { } }", "expected type found kind"},
        {"chat \"test\" { type \"a\" { \"x\", ( ; } }", "unknown message component ("},
        {"chat \"test\" { type \"a\" { \"x\" } }", "expected , or ;, found }"},
    };
    for (const Case &c : cases) {
        Fake().files["botfiles/bad.c"] = c.text;
        ClearReports();
        EXPECT_EQ(lib->BotReadChatFile(cs, (void *)"bad.c", (void *)"test"), BOTLIB_ERR_CHAT_FILE) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    std::string tooLong = "chat \"test\" { type \"a\" { ";
    for (int i = 0; i < 30; i++)
        tooLong += "\"0123456789\", ";
    Fake().files["botfiles/bad.c"] = tooLong + "\"x\"; } }";
    ClearReports();
    EXPECT_EQ(lib->BotReadChatFile(cs, (void *)"bad.c", (void *)"test"), BOTLIB_ERR_CHAT_FILE);
    EXPECT_NE(Reports(BLPRINT_ERROR).find("chat message too long"), std::string::npos) << Reports();
    // Sections of other names are skipped, also when they end the file early.
    Fake().files["botfiles/skip.c"] = "chat \"a\" { type \"x\" { \"no\"; } } chat \"b\" { type \"x\" { \"yes\"; } }";
    ASSERT_EQ(lib->BotReadChatFile(cs, (void *)"skip.c", (void *)"B"), 0);
    EXPECT_EQ(Compose("x"), "yes");
}
