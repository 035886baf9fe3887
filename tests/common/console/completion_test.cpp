// Tab completion of command lines.
#include "console_fixture.h"

#include "client/cl_public.h"

namespace {
// Fills an edit field as if the text had been typed, completes it once and returns it, so that a
// test can check it or complete it again. The engine must be started first, because candidates
// come from its registered commands, cvars and keys.
editField_t Complete(const char *text) {
    editField_t f = {};
    f.widthInChars = 80;
    V_strncpyz(f.buffer, text, sizeof(f.buffer));
    f.cursor = (int)strlen(f.buffer);
    Field_CompleteLine(&f);
    return f;
}
} // namespace

TEST(Completion, UniqueCommandGetsBackslashAndBlank) {
    Console_Start();
    editField_t f = Complete("cmdl");
    EXPECT_STREQ(f.buffer, "\\cmdlist ");
    EXPECT_EQ(f.cursor, (int)strlen(f.buffer));
}

TEST(Completion, SharedPrefixFillsCommonPartAndListsCandidates) {
    Console_Start();
    Cmd_AddCommand("zzalpha", [] {});
    Cmd_AddCommand("zzalps", [] {});
    printCapture_t cap;
    editField_t f = Complete("zza");
    std::string out = cap.Take();
    // Two candidates remain, so the text grows only to their common part and gets no closing
    // blank.
    EXPECT_STREQ(f.buffer, "\\zzalp");
    EXPECT_NE(out.find("]\\zzalp\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    zzalpha\n"), std::string::npos);
    EXPECT_NE(out.find("    zzalps\n"), std::string::npos);
}

TEST(Completion, LeadingSlashBecomesBackslash) {
    Console_Start();
    editField_t f = Complete("/cmdl");
    EXPECT_STREQ(f.buffer, "\\cmdlist ");
}

TEST(Completion, CvarValueFollowsItsNameAndSemicolonValuesAreQuoted) {
    Console_Start();
    Cvar_Get("zz_uniquevar", "a;b", 0);
    editField_t f = Complete("zz_uniquev");
    EXPECT_STREQ(f.buffer, "\\zz_uniquevar ");
    // The blank after the name makes this second completion fill in the value. Unquoted, its
    // semicolon would end the command after "a".
    Field_CompleteLine(&f);
    EXPECT_STREQ(f.buffer, "\\zz_uniquevar \"a;b\" ");
}

TEST(Completion, SecondCommandOfALineIsCompleted) {
    Console_Start();
    editField_t f = Complete("echo hi;cmdl");
    // Only the part after the semicolon is completed; the backslash goes before the whole line.
    EXPECT_STREQ(f.buffer, "\\echo hi;cmdlist ");
}

TEST(Completion, BindCompletesKeyNamesAndTheCurrentBinding) {
    Console_Start();
    editField_t f = Complete("bind mwheelu");
    EXPECT_STREQ(f.buffer, "\\bind MWHEELUP ");
    // The binding is stored after the first completion, so the second must read it afresh.
    Key_StoreBinding(K_MWHEELUP, "weapnext; say x");
    Field_CompleteLine(&f);
    EXPECT_STREQ(f.buffer, "\\bind MWHEELUP \"weapnext; say x\" ");
}
