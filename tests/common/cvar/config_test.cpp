// Archived cvars written as configuration lines and read back by "exec";
// the info strings built from flagged cvars.
#include "../cmd/cmd_fixture.h"
#include "shell/sh_public.h"

#include <string>

using namespace cmd_test;

namespace {

// Writes archived cvars to a file in the test's home folder, reads them back with "exec", and
// builds info strings from flagged cvars. WriteConfig() is the shared way to a file: it opens it,
// lets the engine write its lines and returns the writer's own result. The tests then look at the
// file text, at the values after reading it, or at the commands that ran. The info string tests
// need no file and check order, size limits and the truncation report.
class CvarConfig : public HomeFolderTest {
  protected:
    bool WriteConfig(const char *name) {
        fsHandle_t f = FS_FOpenFileWrite(name);
        EXPECT_NE(f, 0);
        FS_SetUnbuffered(f); // a failing disk shows at the write itself
        bool ok = Cvar_WriteArchived(f);
        FS_CloseHandle(f);
        return ok;
    }
};

TEST_F(CvarConfig, ArchivedValuesReadBackExactly) {
    // The values hold what the command reader could take for something else: separators, comment
    // marks, a tab, bytes above ASCII, nothing at all, outer spaces, and dollar and percent signs.
    const char *values[] = {
        "plain",
        "two words",
        "semi;colon; quit",
        "slashes // not a comment",
        "block /* not */ comment",
        "http://example.com/a;b",
        "tab\there",
        "caf\xc3\xa9",
        "",
        "  padded  ",
        "$dollar %s %n",
    };
    int i = 0;
    for (const char *value : values) {
        std::string name = "arch" + std::to_string(i++);
        Cvar_Get(name.c_str(), "default", CVAR_ARCHIVE);
        Cvar_Assign(name.c_str(), value);
    }
    Cvar_Get("not_archived", "d", 0);
    Cvar_Assign("not_archived", "changed");
    ASSERT_TRUE(WriteConfig("round.cfg"));
    EXPECT_EQ(ReadFile("round.cfg").find("not_archived"), std::string::npos);

    // Overwritten first, so a line that fails to load shows up instead of leaving the right value
    // in place by luck.
    for (int k = 0; k < i; k++)
        Cvar_Assign(("arch" + std::to_string(k)).c_str(), "clobbered");
    Run("exec round.cfg\n");
    i = 0;
    for (const char *value : values) {
        std::string name = "arch" + std::to_string(i++);
        EXPECT_STREQ(Cvar_StringValue(name.c_str()), value) << name;
    }
    EXPECT_TRUE(Recorded().empty());
    // Nothing in the values ran as a command.
    EXPECT_EQ(TakeOutput().find("Unknown command"), std::string::npos);
}

// A value a server set lasts its connection: not a "seta" the user typed over it makes it the user's.
TEST_F(CvarConfig, AServersValueIsNeverWritten) {
    Cvar_Get("served", "quit", CVAR_MADE_BY_SERVER | CVAR_ROM);
    // "seta" adds the archive flag even when it refuses the value of a read-only cvar, so the
    // writer has to skip this one by its server flag.
    Run("seta served mine\n");
    Cvar_Get("kept", "x", CVAR_ARCHIVE);
    ASSERT_TRUE(WriteConfig("served.cfg"));
    std::string text = ReadFile("served.cfg");
    EXPECT_EQ(text.find("served"), std::string::npos) << text;
    // An ordinary cvar must still appear, or an empty file would pass the check above.
    EXPECT_NE(text.find("seta kept \"x\""), std::string::npos) << text;
}

TEST_F(CvarConfig, LinesThatCannotCarryAValueAreLeftOut) {
    Cvar_Get("quoted", "d", CVAR_ARCHIVE);
    // A quote would close the value early and a line break would end the "seta", so in both cases
    // the rest would be read as commands.
    Cvar_Assign("quoted", "a\"; rec injected; set x \"");
    Cvar_Get("broken", "d", CVAR_ARCHIVE);
    Cvar_Assign("broken", "a\nrec injected");
    Cvar_Get("commented//name", "d", CVAR_ARCHIVE);
    Cvar_Get("toolong", "d", CVAR_ARCHIVE);
    // The 10 covers the nine fixed characters of a line, "seta", two spaces, two quotes and the
    // newline, plus one. With a name of 7 the value is 1008 long, one more than the limit of 1024
    // allows.
    Cvar_Assign("toolong", std::string(1024 - 10 - 7 + 1, 'v').c_str()); // name + value + 10 = 1025
    Cvar_Get("fits", "d", CVAR_ARCHIVE);
    Cvar_Assign("fits", std::string(1024 - 10 - 4, 'w').c_str()); // exactly 1024
    TakeOutput();
    ASSERT_TRUE(WriteConfig("bad.cfg"));
    std::string out = TakeOutput();
    EXPECT_NE(out.find("variable \"quoted\" holds characters"), std::string::npos);
    EXPECT_NE(out.find("variable \"broken\" holds characters"), std::string::npos);
    EXPECT_NE(out.find("variable \"commented//name\" holds characters"), std::string::npos);
    EXPECT_NE(out.find("^3WARNING: value of variable \"toolong\" too long to write to file\n"), std::string::npos);
    std::string file = ReadFile("bad.cfg");
    EXPECT_EQ(file.find("injected"), std::string::npos);
    EXPECT_NE(file.find("seta fits \"" + std::string(1010, 'w') + "\"\n"), std::string::npos);
    Run("exec bad.cfg\n");
    EXPECT_TRUE(Recorded().empty());
}

// Lines come sorted by name, not in order of registration. "lazy" is left out because it still has
// its default, and "restart" is written with its pending "1" rather than the current "0", so the
// user's choice is not lost.
TEST_F(CvarConfig, WriteOrderLatchedAndSaveIfChanged) {
    Cvar_Get("b_arch", "1", CVAR_ARCHIVE);
    Cvar_Get("a_arch", "1", CVAR_ARCHIVE);
    Cvar_Get("lazy", "same", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED);
    Cvar_Get("lazy2", "same", CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED);
    Cvar_Assign("lazy2", "other");
    Cvar_Get("restart", "0", CVAR_ARCHIVE | CVAR_ON_RESTART);
    Run("restart 1\n");
    ASSERT_TRUE(WriteConfig("order.cfg"));
    EXPECT_EQ(ReadFile("order.cfg"), "seta a_arch \"1\"\n"
                                      "seta b_arch \"1\"\n"
                                      "seta lazy2 \"other\"\n"
                                      "seta restart \"1\"\n");
}

TEST_F(CvarConfig, FailedWriteIsReported) {
    // A disk that is full: the writer must say so, so that the settings stay pending.
    std::filesystem::create_symlink("/dev/full", home + "/vtmod/full.cfg");
    // Together the lines come to more than 180,000 characters, far more than a small buffer could
    // hold back.
    for (int i = 0; i < 200; i++)
        Cvar_Get(Com_FormatTemp("bulk%03d", i), std::string(900, 'b').c_str(), CVAR_ARCHIVE);
    EXPECT_FALSE(WriteConfig("full.cfg"));
    // The same cvars go to an ordinary file without trouble, so the failure came from the device
    // and not from the values.
    EXPECT_TRUE(WriteConfig("fine.cfg"));
}

TEST_F(CvarConfig, InfoTextOrdersEngineThenModuleThenUser) {
    // The names are chosen so that plain sorting would put "aa_user" first; the groups must win,
    // with sorting only inside each.
    Run("sets zz_user 1\n");
    Run("sets aa_user 2\n");
    Cvar_RegisterForVm(nullptr, "mm_mod", "3", CVAR_TO_SERVERINFO, CVAR_HIDDEN_FROM_VM);
    Cvar_Get("yy_engine", "4", CVAR_TO_SERVERINFO);
    Cvar_Get("bb_engine", "5", CVAR_TO_SERVERINFO);
    Cvar_Get("not_info", "6", 0);
    bool truncated = true;
    EXPECT_STREQ(Cvar_InfoText(CVAR_TO_SERVERINFO, &truncated),
                 "\\bb_engine\\5\\yy_engine\\4\\mm_mod\\3\\aa_user\\2\\zz_user\\1");
    EXPECT_FALSE(truncated);
    char small[16];
    Cvar_InfoTextToBuffer(CVAR_TO_SERVERINFO, small, sizeof(small));
    // Fifteen characters and the terminator fill the buffer, so the text is cut in the middle of a
    // pair.
    EXPECT_STREQ(small, "\\bb_engine\\5\\yy");
    EXPECT_NE(std::string(Cvar_InfoText(CVAR_TO_SYSTEMINFO, nullptr)).find("\\sv_cheats\\1"), std::string::npos);
}

TEST_F(CvarConfig, FullInfoTextDropsUserCvarsFirst) {
    // Twenty engine pairs of 30 characters take 600, and forty user pairs of 28 would add 1120.
    // The total of 1720 cannot fit below 1024, so the user's last pairs go.
    for (int i = 0; i < 20; i++)
        Cvar_Get(Com_FormatTemp("engine%02d", i), std::string(20, 'e').c_str(), CVAR_TO_USERINFO);
    for (int i = 0; i < 40; i++)
        Run(Com_FormatTemp("setu user%02d %s\n", i, std::string(20, 'u').c_str()));
    bool truncated = false;
    std::string info = Cvar_InfoText(CVAR_TO_USERINFO, &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_LT(info.size(), 1024u);
    EXPECT_NE(info.find("engine19"), std::string::npos);
    EXPECT_EQ(info.find("user39"), std::string::npos);
    // The big builder has room for all, in list order.
    std::string big = Cvar_InfoTextBig(CVAR_TO_USERINFO, &truncated);
    EXPECT_FALSE(truncated);
    EXPECT_NE(big.find("user39"), std::string::npos);
    EXPECT_NE(big.find("engine19"), std::string::npos);
}

TEST_F(CvarConfig, InfoTextReportsRefusedPairs) {
    Cvar_Get("info_ok", "1", CVAR_TO_SERVERINFO);
    Cvar_Get("info_bad", "a;b", CVAR_TO_SERVERINFO);
    bool truncated = false;
    EXPECT_STREQ(Cvar_InfoText(CVAR_TO_SERVERINFO, &truncated), "\\info_ok\\1");
    // The flag also reports a pair that was refused for its semicolon, although there was plenty
    // of room.
    EXPECT_TRUE(truncated);
}

} // namespace
