// The executable as operators start it: the command line taken whole or refused with a reason, odd
// home paths, a service account without a usable HOME, a package it cannot read.
#include <gtest/gtest.h>

#include "e2e_process.h"
#include "../vt_testfiles.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Uses stat, so a link is followed to its target; a folder or a missing path gives false.
bool IsFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Arguments go straight to execvp with no shell between, so the blanks and the quote in the path
// reach the program unchanged. The test does not make the folder itself, so finding probe.cfg in
// it also shows that the program created it.
TEST(CommandLineEndToEnd, AHomePathWithBlanksUtf8AndAQuoteIsTheFolderUsedAndNoCommandIsLost) {
    const std::string home = E2E_TempHome() + "/h\xc3\xb6m\xc3\xa9 \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac it's";
    std::vector<std::string> args = {"+set", "dedicated", "1", "+set", "fs_homepath", home};
    // Over 4.5 KB in more commands than the line table once held.
    for (int i = 0; i < 48; i++)
        args.insert(args.end(), {"+set", "setting_" + std::to_string(i), "value " + std::string(80, 'v')});
    // Placed last on purpose: if the tail of the command line were cut off, this echo would be the
    // first thing to go missing.
    args.insert(args.end(), {"+echo", "the last command"});
    // HOME is a different temporary folder from fs_homepath here. A probe.cfg below `home`
    // therefore proves that the setting was followed and not HOME.
    e2eResult_t r = E2E_Run(args, "setting_47\nwriteconfig probe\nquit\n", E2E_TempHome());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the last command"), std::string::npos) << r.err;
    // Typing a setting's name prints its value. The last of the 48 must come back with all 86
    // characters, so neither the count nor the length cost anything.
    EXPECT_NE(r.err.find("\"setting_47\" is:\"value " + std::string(80, 'v')), std::string::npos) << r.err;
    EXPECT_TRUE(IsFile(home + "/vtmod/probe.cfg")) << r.err;
}

// A refusal must come with status 1, the common prefix and the particular reason, and before
// initialization completes.
TEST(CommandLineEndToEnd, ACommandLineThatCannotBeRunWholeIsRefusedWithItsReason) {
    // With the dedicated setting this makes 1101 commands, over the limit of 1024. The words add
    // up to nearly 10 KB, yet the reason expected is the count of commands.
    std::vector<std::string> many = {"+set", "dedicated", "1"};
    for (int i = 0; i < 1100; i++) {
        std::string name = "s";
        name += std::to_string(i);
        many.insert(many.end(), {"+set", name, "1"});
    }
    // Each reason is a part of the message, searched for in standard error. The third case has its
    // quotes paired, so it shows that a line break is refused even inside quotes.
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"+set", "dedicated", "1", "+set", "sv_hostname", "say \"hi"}, "holds a double quote without its pair"},
        {{"+set", "dedicated", "1", "+set", "sv_hostname", "two\nlines"}, "holds a line break"},
        {{"+set", "dedicated", "1", "+set greet \"echo hi\nquit\""}, "holds a line break"},
        {many, "more than 1024 commands"},
        {{"+set", "dedicated", "1", "+set", "long", std::string(9000, 'x')}, "longer than 8191 characters"},
    };
    for (const auto &c : cases) {
        // The typed quit matters if a line is wrongly accepted: the server then ends with status 0
        // and fails the check at once, where it would otherwise run on.
        e2eResult_t r = E2E_Run(c.args, "quit\n", E2E_TempHome());
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_NE(r.err.find(std::string("Sys_Error: Refusing the command line: ")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Common Initialization Complete"), std::string::npos) << "nothing was started";
    }
}

// Launchers and service files pass whole commands as single arguments, quotes and all.
TEST(CommandLineEndToEnd, ArgumentsWrittenInTheConsolesLanguageRunAsWritten) {
    // `typed` goes to the console ahead of quit and `printed` must appear in standard error. In
    // the first case vstr runs the stored echo, and its two blanks come out as one. The third and
    // fourth cases print the same value, as the inner quotes are dropped from "My "best" server".
    const struct {
        std::vector<std::string> args;
        const char *typed, *printed;
    } cases[] = {
        {{"+set greet \"echo hi  there\"", "+vstr", "greet"}, "", "\nhi there\n"},
        {{"+set sv_hostname \"My server\""}, "sv_hostname\n", "\"sv_hostname\" is:\"My server\""},
        {{"+set", "sv_hostname", "My \"best\" server"}, "sv_hostname\n", "\"sv_hostname\" is:\"My best server\""},
        {{"+set", "sv_hostname", "My best server"}, "sv_hostname\n", "\"sv_hostname\" is:\"My best server\""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"+set", "dedicated", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2eResult_t r = E2E_Run(args, std::string(c.typed) + "quit\n", E2E_TempHome());
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.printed), std::string::npos) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.err.find("Refusing the command line"), std::string::npos) << r.err;
    }
}

// The runner accepts a HOME outside the test's folders if it does not exist, which is what lets
// this test through. The config must then land below fs_homepath.
TEST(CommandLineEndToEnd, AServiceAccountWithoutAUsableHomeStartsWithTheHomePathGiven) {
    const std::string home = E2E_TempHome() + "/service";
    e2eResult_t r = E2E_Run({"+set", "dedicated", "1", "+set", "fs_homepath", home}, "writeconfig probe\nquit\n",
                            "/nonexistent/vt-no-home");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsFile(home + "/vtmod/probe.cfg")) << r.err;
}

TEST(CommandLineEndToEnd, APackageTheProcessCannotReadIsNamed) {
    // Root reads files whatever their mode, so the locked package would be readable. As root the
    // test needs setpriv to run the program under another user.
    if (geteuid() == 0 && system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "running as root without setpriv: every file is readable";
    const std::string home = E2E_TempHome();
    const std::string game = home + "/.vta/vtmod";
    // The folders belong to whoever runs the test, so they are opened to everyone for the
    // unprivileged user. This has to come before the package is made, or the recursive chmod would
    // undo its mode of 0.
    ASSERT_EQ(system(("mkdir -p '" + game + "' && chmod -R 777 '" + home + "'").c_str()), 0);
    const std::string package = game + "/zz-locked.pkv";
    ASSERT_TRUE(VT_WriteFile(package, "PK not really"));
    ASSERT_EQ(chmod(package.c_str(), 0), 0);
    // Stays empty for an ordinary user, and the executable is then started directly.
    std::vector<std::string> asUser;
    if (geteuid() == 0)
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    e2eResult_t r = E2E_RunWrapped(asUser, {"+set", "dedicated", "1"}, "quit\n", home);
    // An unreadable package is left out with a warning that gives the path and the system's
    // reason; the start itself still succeeds.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: " + package + " could not be read (Permission denied), left out"),
              std::string::npos)
        << r.err;
}

// A map that is not found, by exact name or by pattern, is no fatal error: the quit after both
// commands still ends the server with status 0.
TEST(CommandLineEndToEnd, AMapNotFoundSaysHowANewOrReplacedPackageIsSeen) {
    e2eResult_t r = E2E_Run({"+set", "dedicated", "1"}, "map nosuchmap\nmap nosuch*\nquit\n", E2E_TempHome());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("is seen after fs_restart"), std::string::npos) << r.err;
}

} // namespace
