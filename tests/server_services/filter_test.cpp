// Connection filter: the rule grammar, checks, the writer, expiry, reloads and the two commands.
#include "svc_fixture.h"

#include <cstdio>

using namespace svctest;

namespace {

// Parses text as the file would be; "" on success, else the error line.
std::string ParseError(const char *text, filterNode_t **out = nullptr) {
    // The capture buffer is shared between calls, so it is emptied first; otherwise the text of an
    // earlier parse would be returned with this one.
    Captured().clear();
    char buffer[4096];
    Com_RedirectStart(buffer, sizeof(buffer), CaptureFlush);
    bool failed = false;
    filterNode_t *list = SV_FilterParseText(text, "test.txt", &failed);
    Com_RedirectStop();
    // With out given, the list passes to the caller, who must free it. Without it the list is
    // freed here, after failed parses as well.
    if (out)
        *out = list;
    else
        SV_FilterFreeList(list);
    return failed ? Captured() : "";
}

std::string Written(const filterNode_t *list) {
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    SV_FilterWrite(list, 0, f);
    // open_memstream only guarantees data and size after a flush or close, so the stream is closed
    // before the string is built. The buffer comes from malloc and must be released with free.
    fclose(f);
    std::string s(data, size);
    free(data);
    return s;
}

std::string NowPlusMinutes(int minutes) {
    const time_t t = time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    // The minutes are added in place to local time, and the result is printed in the same
    // zero-padded form that the date rules use.
    SV_FilterAddMinutes(&lt, minutes);
    char text[64];
    snprintf(text, sizeof(text), "%04i-%02i-%02i %02i:%02i", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min);
    return text;
}

TEST(FilterGrammar, AcceptsAndRefusesTexts) {
    // Line ends matter between a condition and its action: a bare drop must stand on the line of
    // its condition, while an opening brace may follow after blank lines. Thus ip "1" followed by
    // drop on the next line is refused, but the same condition followed by a brace block is
    // accepted.
    struct {
        const char *text;
        const char *error; // "" accepted
    } cases[] = {
        {"ip \"1.2.3.4\" drop \"go away\"", ""},
        {"drop \"everyone\"", ""},
        {"drop", ""},
        {"name * \"*cheat*\" { drop }", ""},
        {"ip \"1.2.3.4\"\n\n{\n drop\n}\n", ""},
        {"// comment\n/* block\n comment */ ip 1.2.3.4 drop", ""},
        {"rate < 1000 name \"x\" drop \"slow\"\nip \"5.5.5.5\" drop", ""},
        {"ip \"1\" { name \"a\" drop \"r\" }", ""},
        {"ip \"1\" {}", "unexpected key/action '}'"},
        {"ip \"1\" { drop extra }", "unexpected 'extra'"},
        {"date 2030 drop", "expecting quoted string with 'date' key"},
        {"fname bob drop", "expecting quoted string with 'fname' key"},
        {"name * bob drop", "expecting value for key 'name' instead of 'bob'"},
        {"name\ndrop", "expecting value for key 'name' instead of ''"},
        {"name == { drop }", "expecting value for key 'name' instead of '{'"},
        {"ip \"1\"\ndrop", "expecting new section/action node"},
        {"ip \"1\"", "expecting new section/action node"},
        {"}", "unexpected key/action '}'"},
        {"\"quoted\" drop", "unexpected key/action 'quoted'"},
        {"ip \"1\" { drop", "expecting '}'"},
        {"ip \"1\" \"2\" drop", "unexpected '2'"},
        {"ip \"1\" drop\n}", "unexpected key/action '}'"},
    };
    for (const auto &c : cases) {
        const std::string err = ParseError(c.text);
        if (!c.error[0]) {
            EXPECT_EQ(err, "") << c.text;
        } else {
            // Only a part of the message is compared, along with the source name and the line
            // prefix. The line number itself is not checked.
            EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
            EXPECT_NE(err.find("ERROR: test.txt, line "), std::string::npos) << err;
        }
    }
}

TEST(FilterGrammar, WritesBackInBraceForm) {
    // The writer has one form for all input: each chained condition becomes a nested block, one
    // tab deeper. FName and NAME come back in lower case, quoted values stay quoted and bare
    // numbers stay bare. Dollar prefixes are written as they were read, not replaced by a cvar's
    // value. A number too large for an int is held at 2147483647.
    struct {
        const char *text;
        const char *written;
    } cases[] = {
        {"ip \"1.2.3.4\" drop \"bye\"", "ip \"1.2.3.4\" {\n\tdrop \"bye\"\n}"},
        {"a 1 b != x c > \"q\" drop\nd -5 drop", "a 1 {\n\tb != x {\n\t\tc > \"q\" {\n\t\t\tdrop\n\t\t}\n\t}\n}\nd -5 {\n\tdrop\n}"},
        {"date \"2030-01-01 00:00\" drop", "date \"2030-01-01 00:00\" {\n\tdrop\n}"},
        {"date >= \"2030\" { drop }", "date >= \"2030\" {\n\tdrop\n}"},
        {"FName \"Bob\" { drop }", "fname \"Bob\" {\n\tdrop\n}"},
        {"NAME * \"*x*\" { drop \"a\" drop }", "name * \"*x*\" {\n\tdrop \"a\"\n\tdrop\n}"},
        {"drop", "drop"},
        {"n \"$$lit\" drop", "n \"$$lit\" {\n\tdrop\n}"},
        {"n \"$cv\" drop", "n \"$cv\" {\n\tdrop\n}"},
        {"date \"$$2030\" drop", "date \"$$2030\" {\n\tdrop\n}"},
        {"fname * \"$$$x\" drop", "fname * \"$$$x\" {\n\tdrop\n}"},
        {"fname \"$cv\" drop", "fname \"$cv\" {\n\tdrop\n}"},
        {"n 99999999999999999999 drop", "n 2147483647 {\n\tdrop\n}"},
    };
    for (const auto &c : cases) {
        filterNode_t *list = nullptr;
        ASSERT_EQ(ParseError(c.text, &list), "") << c.text;
        const std::string once = Written(list);
        EXPECT_EQ(once, c.written) << c.text;
        // The first list must be freed here because the next parse overwrites the pointer.
        SV_FilterFreeList(list);
        // What the writer produces reads back to the same text.
        ASSERT_EQ(ParseError(once.c_str(), &list), "") << once;
        EXPECT_EQ(Written(list), once);
        SV_FilterFreeList(list);
    }
}

class FilterTest : public ServicesTest {
  protected:
    std::string FilterPath() { return GameDir() + "/filter.txt"; }
    // The result of mkdir is ignored, as the directory already exists when a test calls this
    // repeatedly. The file is loaded by its bare name, since a path would be refused.
    void UseRules(const std::string &text) {
        mkdir(GameDir().c_str(), 0755);
        WriteFile(FilterPath(), text);
        SV_FilterLoad("filter.txt");
    }
    std::string Check(const char *userinfo, netAddress_t from = Ip4(203, 0, 113, 7)) {
        return SV_FilterCheck(userinfo, &from);
    }
    std::string Run(const char *line) {
        StartCapture();
        Cmd_RunLine(line);
        return StopCapture();
    }
};

TEST_F(FilterTest, RulesRefuseTheClientsTheyDescribe) {
    // The rules below refer to this cvar. One dollar sign stands for the cvar's value, so the
    // password hunter2 matches; two stand for a literal dollar sign, and a lone one is taken as
    // itself.
    Cvar_Assign("filtertest_secret", "hunter2");
    // The table also fixes the less obvious comparisons. Names match without regard to case, and
    // fname ignores colour codes, so ^1B^2o^3b equals bob. A client with no rate counts as below
    // 1000. When several rules match, the first one gives the reason, and a chain that fails part
    // way falls through to the next rule.
    struct {
        const char *rules, *userinfo, *result;
    } cases[] = {
        {"ip \"1.2.3.4\" drop \"go away\"", "\\ip\\1.2.3.4\\name\\a", "go away"},
        {"ip \"1.2.3.4\" drop \"go away\"", "\\ip\\1.2.3.5\\name\\a", ""},
        {"drop \"closed\"", "\\name\\anyone", "closed"},
        {"drop", "\\name\\anyone", "Banned."},
        {"name * \"*CHEAT*\" drop", "\\name\\xxcheatxx", "Banned."},
        {"name * \"*CHEAT*\" drop", "\\name\\honest", ""},
        {"name \"Player\" drop", "\\name\\pLAYER", "Banned."},
        {"rate < 1000 drop \"slow\"", "\\rate\\500", "slow"},
        {"rate < 1000 drop \"slow\"", "\\rate\\25000", ""},
        {"rate < 1000 drop \"slow\"", "\\name\\norate", "slow"},
        {"rate >= 1e3 drop", "\\rate\\1", "Banned."}, // unquoted text compares as numbers: 1 >= 1
        {"password \"$filtertest_secret\" drop \"knows\"", "\\password\\hunter2", "knows"},
        {"password \"$filtertest_secret\" drop \"knows\"", "\\password\\$filtertest_secret", ""},
        {"password \"$$filtertest_secret\" drop \"literal\"", "\\password\\$filtertest_secret", "literal"},
        {"name \"$\" drop", "\\name\\$", "Banned."},
        {"fname \"bob\" drop", "\\name\\^1B^2o^3b", "Banned."},
        {"name != \"a\" tld \"DE\" drop \"de\"", "\\name\\b\\tld\\DE", "de"},
        {"name != \"a\" tld \"DE\" drop \"de\"", "\\name\\a\\tld\\DE", ""},
        {"ip \"9\" drop \"first\"\nname \"z\" drop \"second\"", "\\ip\\9\\name\\z", "first"},
        {"a 1 b 2 c 3 drop \"deep\"\nd 4 drop \"other\"", "\\a\\1\\b\\2\\c\\3", "deep"},
        {"a 1 b 2 c 3 drop \"deep\"\nd 4 drop \"other\"", "\\a\\1\\b\\2\\d\\4", "other"},
        {"ip \"1\" {\n name \"x\" drop \"x\"\n name \"y\" drop \"y\"\n}", "\\ip\\1\\name\\y", "y"},
        {"ip \"1\" { name \"x\" drop \"x\" name \"y\" drop \"y\" }", "\\ip\\1\\name\\y", ""}, // a chain takes the whole line
    };
    for (const auto &c : cases) {
        UseRules(c.rules);
        // Many rows expect an empty result, which a failed load would also give. Requiring a root
        // first makes an empty result mean that no rule matched.
        ASSERT_NE(SV_FilterRoot(), nullptr) << c.rules;
        EXPECT_EQ(Check(c.userinfo), c.result) << c.rules << " / " << c.userinfo;
    }
}

TEST_F(FilterTest, BotsAndLoopbackAreNeverRefused) {
    UseRules("drop \"closed\"");
    for (netAddressType_t type : {ADDR_BOT, ADDR_LOOPBACK, ADDR_BAD}) {
        netAddress_t a{};
        a.type = type;
        EXPECT_EQ(Check("\\name\\x", a), "") << type;
    }
    // The same rule must refuse an ordinary address; without this check the loop would also pass
    // if the rule had never been loaded.
    EXPECT_EQ(Check("\\name\\x"), "closed");
}

TEST_F(FilterTest, DatesHoldUntilTheyPassAndExpiredRulesLeaveTheFile) {
    // The offset is 60 * 24 * 3 = 4320 minutes, three days, so the first rule is still in force
    // when the file is loaded. The second rule has nothing left once its date has passed and goes
    // entirely, while the third keeps its ip node because the name condition inside it is still
    // alive.
    const std::string future = NowPlusMinutes(60 * 24 * 3);
    UseRules("ip \"1.1.1.1\" date \"" + future + "\" drop \"later\"\n"
             "ip \"2.2.2.2\" date \"2001-01-01 00:00\" drop \"expired\"\n"
             "ip \"3.3.3.3\" {\n date \"2001-01-01 00:00\" drop \"old\"\n name \"x\" drop \"kept\"\n}");
    // Loading swept the expired conditions and whatever led only to them, and wrote the file.
    EXPECT_EQ(ReadFile(FilterPath()), "ip \"1.1.1.1\" {\n\tdate \"" + future +
                                          "\" {\n\t\tdrop \"later\"\n\t}\n}\n\n"
                                          "ip \"3.3.3.3\" {\n\n\tname \"x\" {\n\t\tdrop \"kept\"\n\t}\n}");
    EXPECT_EQ(Check("\\ip\\1.1.1.1"), "later");
    EXPECT_EQ(Check("\\ip\\2.2.2.2"), "");
    EXPECT_EQ(Check("\\ip\\3.3.3.3\\name\\x"), "kept");
    // No temporary file may be left beside the rules once they have been written.
    EXPECT_FALSE(Exists(FilterPath() + ".tmp"));
}

TEST_F(FilterTest, ChangedFileIsReadAgain) {
    UseRules("ip \"1.1.1.1\" drop \"one\"");
    EXPECT_EQ(Check("\\ip\\1.1.1.1"), "one");
    WriteFile(FilterPath(), "ip \"2.2.2.2\" drop \"two\"\nip \"3.3.3.3\" drop");
    StartCapture();
    SV_FilterLoad("filter.txt");
    const std::string out = StopCapture();
    // Conditions and drops both count as nodes, so two rules with one condition each make 2 + 2 =
    // 4.
    EXPECT_NE(out.find("...4 filter nodes loaded from 'filter.txt'"), std::string::npos) << out;
    EXPECT_EQ(Check("\\ip\\1.1.1.1"), "");
    EXPECT_EQ(Check("\\ip\\2.2.2.2"), "two");
    // A missing file is not treated like a broken one: it clears the rules in force, so the root
    // becomes null.
    unlink(FilterPath().c_str());
    SV_FilterLoad("filter.txt");
    EXPECT_EQ(SV_FilterRoot(), nullptr);
}

TEST_F(FilterTest, BrokenFileKeepsTheRulesInForceAndRefusesAdditions) {
    UseRules("ip \"1.1.1.1\" drop \"one\"");
    // The first line is valid and the error comes on the second, so the parser has already
    // accepted a rule when it fails. Even then the old rules must stay in force as a whole.
    const std::string broken = "ip \"1.1.1.1\" drop \"one\"\nip \"2\" {}\n// the operator's notes\n";
    WriteFile(FilterPath(), broken);
    StartCapture();
    SV_FilterLoad("filter.txt");
    std::string out = StopCapture();
    EXPECT_NE(out.find("unexpected key/action '}'"), std::string::npos) << out;
    EXPECT_EQ(Check("\\ip\\1.1.1.1"), "one");

    out = Run("filtercmd ip \"5.5.5.5\" drop");
    EXPECT_NE(out.find("has errors"), std::string::npos) << out;
    // The file is compared byte for byte, comment line included: filtercmd must not write over a
    // file that it could not read, or the rest of its contents would be lost.
    EXPECT_EQ(ReadFile(FilterPath()), broken);
    EXPECT_EQ(Check("\\ip\\5.5.5.5"), "");
}

TEST_F(FilterTest, OnlyBareFileNamesAreUsed) {
    mkdir(GameDir().c_str(), 0755);
    // This file exists and holds a valid rule, so for the first name it is the refusal, and not a
    // missing file, that has to keep the root null.
    WriteFile(root + "/outside.txt", "drop");
    // The names cover both kinds of slash, an absolute path, a colon, library and archive
    // extensions, and names that begin with a dot.
    for (const char *name : {"../outside.txt", "/tmp/x.txt", "sub/filter.txt", "a\\b.txt", "c:x", "lib.so",
                             "x.pkv", "..", ".hidden"}) {
        EXPECT_FALSE(SV_FilterNameAllowed(name)) << name;
        StartCapture();
        SV_FilterLoad(name);
        const std::string out = StopCapture();
        EXPECT_NE(out.find("sv_filter must name a file"), std::string::npos) << name;
        EXPECT_EQ(SV_FilterRoot(), nullptr) << name;
    }
    EXPECT_TRUE(SV_FilterNameAllowed("bans.txt"));
    cvarEntry_t *v = Cvar_Find("sv_filter");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->flags & CVAR_NO_VM_CHANGE);
}

TEST_F(FilterTest, EmptyFilterNameDisablesTheCommands) {
    UseRules("drop");
    // UseRules loads its file whatever sv_filter says, so a rule is in force at this point. After
    // the command has run with an empty name, the root must be null as well.
    Cvar_Assign("sv_filter", "");
    const std::string out = Run("filtercmd ip \"1\" drop");
    EXPECT_NE(out.find("Filter system is not enabled."), std::string::npos) << out;
    EXPECT_EQ(SV_FilterRoot(), nullptr);
    // The name is put back because later tests run filtercmd and filter without setting it, and
    // expect their rules in filter.txt.
    Cvar_Assign("sv_filter", "filter.txt");
}

TEST_F(FilterTest, FiltercmdAddsRulesThatTheNextStartStillHas) {
    mkdir(GameDir().c_str(), 0755);
    // There is no rules file yet, so the command has to create it as well as add the rule.
    std::string out = Run("filtercmd ip \"7.7.7.7\" drop \"seven\"");
    EXPECT_EQ(ReadFile(FilterPath()), "ip \"7.7.7.7\" {\n\tdrop \"seven\"\n}") << out;
    // Braces end a rule, so one command can hold two of them on a single line. Without braces the
    // second condition would be chained to the first.
    out = Run("filtercmd tld \"XX\" { drop } name \"n\" { drop \"n\" }");
    EXPECT_EQ(Check("\\ip\\7.7.7.7"), "seven");
    EXPECT_EQ(Check("\\tld\\XX"), "Banned.");
    EXPECT_EQ(Check("\\name\\n"), "n");
    // A bare drop would refuse everyone. The command rejects it, although the same text is
    // accepted from a file.
    out = Run("filtercmd drop \"all\"");
    EXPECT_NE(out.find("Standalone \"drop\" nodes is not allowed!"), std::string::npos) << out;
    out = Run("filtercmd ip {");
    EXPECT_NE(out.find("ERROR: command, line"), std::string::npos) << out;
    out = Run("filtercmd");
    EXPECT_NE(out.find("Usage: filtercmd <filter format string>"), std::string::npos) << out;
    const std::string saved = ReadFile(FilterPath());

    // A fresh load (the next start) reads the same rules.
    SV_FilterShutdown();
    SV_FilterLoad("filter.txt");
    EXPECT_EQ(Check("\\ip\\7.7.7.7"), "seven");
    EXPECT_EQ(Check("\\name\\n"), "n");
    // Nothing in these rules has expired, so loading them must leave the file as it was.
    EXPECT_EQ(ReadFile(FilterPath()), saved);
}

TEST_F(FilterTest, FilterCommandBansAConnectedClient) {
    mkdir(GameDir().c_str(), 0755);
    FakeClient(1, "\\name\\Bad\\ip\\198.51.100.4:27960\\rate\\9000");
    // Only date and reason are given and neither chooses what to match, so the rule falls back to
    // the client's address. The ip value is taken from the userinfo as it stands, port included.
    const std::string out = Run("filter 1 date +2d reason cheater");
    const std::string until = NowPlusMinutes(2 * 1440);
    EXPECT_EQ(ReadFile(FilterPath()), "ip \"198.51.100.4:27960\" {\n\tdate \"" + until +
                                          "\" {\n\t\tdrop \"cheater\"\n\t}\n}")
        << out;
    // The ban also acts on the client already connected, not just on the next attempt to join.
    EXPECT_NE(svs.clients[1].state, CS_ACTIVE);
    EXPECT_EQ(Check("\\ip\\198.51.100.4:27960"), "cheater");
    EXPECT_EQ(Check("\\ip\\198.51.100.5:27960"), "");
}

TEST_F(FilterTest, FilterByNameKeepsUserInfoLiteral) {
    mkdir(GameDir().c_str(), 0755);
    Cvar_Assign("filtertest_secret", "hunter2");
    FakeClient(0, "\\name\\$filtertest_secret\\ip\\198.51.100.9");
    Run("filter 0 name");
    // The leading dollar sign is doubled on writing. Written singly, it would be read back as a
    // cvar reference: the rule would then ban hunter2 and let this client in.
    EXPECT_EQ(ReadFile(FilterPath()), "name \"$$filtertest_secret\" {\n\tdrop\n}");
    // Read back from the file: the literal name is banned, the cvar's value is not.
    SV_FilterShutdown();
    SV_FilterLoad("filter.txt");
    EXPECT_EQ(Check("\\name\\$filtertest_secret"), "Banned.");
    EXPECT_EQ(Check("\\name\\hunter2"), "");
}

TEST_F(FilterTest, FilterCommandArgumentErrors) {
    mkdir(GameDir().c_str(), 0755);
    FakeClient(0, "\\name\\p\\ip\\198.51.100.9");
    // A duration has to be a positive whole number: +0d is refused with the same message as +x. In
    // +5y the number is fine and the suffix is at fault.
    struct {
        const char *line, *message;
    } cases[] = {
        {"filter", "Usage: filter <id> [key1]"},
        {"filter 5", "Unknown client '5'"},
        {"filter nobody", "Unknown client 'nobody'"},
        {"filter 0 reason", "missing reason value"},
        {"filter 0 date", "missing date value"},
        {"filter 0 date +0d", "expecting integer value for duration"},
        {"filter 0 date +x", "expecting integer value for duration"},
        {"filter 0 date +5y", "unsupported date suffix 'y'"},
    };
    for (const auto &c : cases) {
        const std::string out = Run(c.line);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.line << " -> " << out;
    }
    // The errors must be found before anything takes effect: no file is created and the client
    // stays connected.
    EXPECT_FALSE(Exists(FilterPath()));
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // Keys without a value are skipped; none left means the address.
    Run("filter p nosuchkey");
    // The client is chosen by its name here, where the rows above used its slot number.
    EXPECT_EQ(ReadFile(FilterPath()), "ip \"198.51.100.9\" {\n\tdrop\n}");
}

// struct tm counts years from 1900 and months from 0, so 2025-01 is stored as 125 and 0. Text
// reverses both offsets.
struct tm Day(int year, int month, int day, int hour = 12, int minute = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

std::string Text(const struct tm &t) {
    char s[64];
    snprintf(s, sizeof(s), "%04i-%02i-%02i %02i:%02i", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min);
    return s;
}

TEST(FilterCalendar, MinutesAndMonths) {
    // The minute rows cross a year end and test the century rule: 2000 has a 29 February and 2100
    // has not. In the month rows a day that the target month lacks is cut to its last day, so 31
    // January becomes 28 or 29 February. The last day can also move up, as 30 April gives 31 May,
    // yet 29 February 2024 gives 29 March.
    struct {
        struct tm start;
        int minutes, months;
        const char *result;
    } cases[] = {
        {Day(2025, 12, 31, 23, 59), 2, 0, "2026-01-01 00:01"},
        {Day(2024, 2, 28), 1440, 0, "2024-02-29 12:00"},
        {Day(2100, 2, 28), 1440, 0, "2100-03-01 12:00"},
        {Day(2000, 2, 28), 1440, 0, "2000-02-29 12:00"},
        {Day(2025, 1, 1, 0, 0), 365 * 1440, 0, "2026-01-01 00:00"},
        {Day(2025, 3, 10, 10, 30), 90, 0, "2025-03-10 12:00"},
        {Day(2025, 1, 31), 0, 1, "2025-02-28 12:00"},
        {Day(2024, 1, 31), 0, 1, "2024-02-29 12:00"},
        {Day(2025, 1, 15), 0, 1, "2025-02-15 12:00"},
        {Day(2025, 2, 28), 0, 1, "2025-03-31 12:00"},
        {Day(2024, 2, 29), 0, 1, "2024-03-29 12:00"},
        {Day(2025, 11, 30), 0, 3, "2026-02-28 12:00"},
        {Day(2025, 4, 30), 0, 1, "2025-05-31 12:00"},
        {Day(2025, 6, 12), 0, 24, "2027-06-12 12:00"},
    };
    // Each row is copied because the functions change the date in place. The starting text is
    // taken beforehand so that a failure can still show it.
    for (auto c : cases) {
        const std::string before = Text(c.start);
        // A row uses one function only: with months set, its minutes would be ignored.
        if (c.months)
            SV_FilterAddMonths(&c.start, c.months);
        else
            SV_FilterAddMinutes(&c.start, c.minutes);
        EXPECT_EQ(Text(c.start), c.result) << before << " + " << c.minutes << "min " << c.months << "mon";
    }
}

} // namespace
