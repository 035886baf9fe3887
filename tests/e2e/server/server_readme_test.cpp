// The README's examples as a new user types them, against a server started as scripts/run starts it:
// default settings (a pure server), the content scripts/run builds, the command-line scripted client.
#include <chrono>
#include <gtest/gtest.h>

#include "server_process.h"
#include "testclient.h"
#include "../../vt_ports.h"
#include "../../vt_testfiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/socket.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct cliResult_t {
    int status = -1;
    std::string out;
};

// A shell command line, its standard output and error together.
cliResult_t RunShell(const std::string &line) {
    cliResult_t r;
    FILE *p = popen((line + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
        r.out.append(chunk, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

cliResult_t RunClient(const std::string &args) { return RunShell(std::string(VT_TESTCLIENT_CLI) + " " + args); }

// "join": it joins, gets snapshots and walks: the origin at the end is not where it started.
void ExpectJoinWalks(const std::string &target, const char *how) {
    cliResult_t join = RunClient(target + how);
    EXPECT_EQ(join.status, 0) << how << "\n" << join.out;
    EXPECT_NE(join.out.find("joined as client "), std::string::npos) << how << "\n" << join.out;
    EXPECT_NE(join.out.find(" snapshots "), std::string::npos) << how << "\n" << join.out;
    float start[3] = {}, end[3] = {};
    size_t s = join.out.find("start "), o = join.out.find("origin ");
    ASSERT_NE(s, std::string::npos) << join.out;
    ASSERT_NE(o, std::string::npos) << join.out;
    ASSERT_EQ(sscanf(join.out.c_str() + s, "start %f %f %f", &start[0], &start[1], &start[2]), 3) << join.out;
    ASSERT_EQ(sscanf(join.out.c_str() + o, "origin %f %f %f", &end[0], &end[1], &end[2]), 3) << join.out;
    EXPECT_GT(std::fabs(end[0] - start[0]) + std::fabs(end[1] - start[1]), 100.0f) << how << "\n" << join.out;
}

TEST(ServerReadme, TheExamplesWorkAgainstTheDefaultPureServer) {
    serverProcess_t sp;
    // Only the addresses differ from scripts/run: the loopback and a free port.
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {}, false)) << SP_Log(&sp);
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";

    cliResult_t info = RunClient(target + "getinfo");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(info.out.rfind("infoResponse\n", 0), 0u) << info.out;
    EXPECT_NE(info.out.find("\\mapname\\svtest\\"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\\pure\\1\\"), std::string::npos) << info.out;

    cliResult_t status = RunClient(target + "getstatus");
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_EQ(status.out.rfind("statusResponse\n", 0), 0u) << status.out;

    for (const char *how : {"join 3", "join 3 legacy"})
        ExpectJoinWalks(target, how);
    std::string log = SP_Stop(&sp);
    EXPECT_EQ(log.find("Unpure client"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot validate pure client"), std::string::npos) << log;
    EXPECT_EQ(log.find("sv_pure set but no PKV files loaded"), std::string::npos) << log;

    // Nobody there now: each says so.
    cliResult_t unanswered = RunClient(target + "getinfo");
    EXPECT_EQ(unanswered.status, 1) << unanswered.out;
    EXPECT_NE(unanswered.out.find("no answer from 127.0.0.1 port " + std::to_string(sp.port)), std::string::npos)
        << unanswered.out;
    cliResult_t refused = RunClient(target + "join 1");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("no challenge: no answer"), std::string::npos) << refused.out;
}

// The native test game walks a joined player as the bytecode one does.
TEST(ServerReadme, AJoinedPlayerWalksInTheNativeGameToo) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Log(&sp);
    ExpectJoinWalks("127.0.0.1 " + std::to_string(sp.port) + " ", "join 2");
    SP_Stop(&sp);
}

// The answer comes from the client's own packages: one without the server's
// client-game package is told it is unpure, and one with them gets in.
TEST(ServerReadme, ThePureAnswerComesFromTheClientsOwnPackages) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "developer", "1"}, false)) << SP_Log(&sp);
    auto bare = std::make_unique<testClient_t>();
    bare->content = sp.home; // no packages there
    ASSERT_TRUE(TC_Open(bare.get(), "127.0.0.1", sp.port));
    EXPECT_FALSE(TC_Join(bare.get(), "\\name\\bare", 3000));
    EXPECT_EQ(TC_PureAnswer(bare.get()).find(" @ "), std::to_string(bare->serverId).size() + 3)
        << TC_PureAnswer(bare.get());
    TC_Close(bare.get());

    auto full = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(full.get(), "127.0.0.1", sp.port));
    EXPECT_TRUE(TC_Join(full.get(), "\\name\\full")) << full->error;
    TC_Close(full.get());
    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("bare Unpure client detected. Invalid .PKV files referenced!"), std::string::npos) << log;
    EXPECT_NE(log.find("clientCommand: full : 1 : cp "), std::string::npos) << log;
}

// The operator's verbs of the scripted client: "rcon" with the password from the environment or a
// file (never on its command line, never printed), and "join" against a game module that asks for a
// player identifier, with a refusal shown in the server's words.
TEST(ServerReadme, TheClientServesAnOperator) {
    const std::string password = "s3cret-phrase";
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", password, "+set", "tg_needGuid", "1"}))
        << SP_Log(&sp);
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";

    const std::string cli = VT_TESTCLIENT_CLI;
    cliResult_t status = RunShell("VT_RCON_PASSWORD=" + password + " " + cli + " " + target + "rcon status");
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("map: svtest"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("cl score ping name"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("print"), std::string::npos) << status.out;

    std::string file = sp.home + "/rcon.txt";
    ASSERT_TRUE(VT_WriteFile(file, password + "\n"));
    cliResult_t echo = RunClient("--password-file " + file + " " + target + "rcon echo over the wire");
    EXPECT_EQ(echo.status, 0) << echo.out;
    EXPECT_EQ(echo.out, "over the wire\n");

    const struct {
        std::string how, says;
        int status;
    } refusals[] = {
        {"VT_RCON_PASSWORD=wrong " + cli + " " + target + "rcon status", "Bad rconpassword.", 1},
        {"VT_RCON_PASSWORD= " + cli + " " + target + "rcon status", "the rcon password must be one line", 2},
        {"env -u VT_RCON_PASSWORD " + cli + " " + target + "rcon status </dev/null", "rcon needs a password", 2},
        {cli + " --password-file /nonexistent/file " + target + "rcon status", "cannot read the rcon password", 2},
        {cli + " " + target + "rcon", "usage: testclient", 2},
    };
    for (const auto &r : refusals) {
        cliResult_t out = RunShell(r.how);
        EXPECT_EQ(out.status, r.status) << r.how << "\n" << out.out;
        EXPECT_NE(out.out.find(r.says), std::string::npos) << r.how << "\n" << out.out;
    }
    for (const cliResult_t *out : {&status, &echo})
        EXPECT_EQ(out->out.find(password), std::string::npos) << out->out;

    // On a terminal with no other source it asks, with the terminal's echo off while the password is typed.
    {
        int terminal = -1;
        pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            unsetenv("VT_RCON_PASSWORD");
            execl(VT_TESTCLIENT_CLI, VT_TESTCLIENT_CLI, "127.0.0.1", std::to_string(sp.port).c_str(), "rcon",
                  "echo", "asked", (char *)nullptr);
            _exit(127);
        }
        std::string seen;
        auto readUntil = [&](const std::string &text) {
            for (int i = 0; i < 500 && seen.find(text) == std::string::npos; i++) {
                pollfd p{terminal, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    char buffer[512];
                    ssize_t n = read(terminal, buffer, sizeof(buffer));
                    if (n <= 0)
                        break;
                    seen.append(buffer, (size_t)n);
                }
            }
            return seen.find(text) != std::string::npos;
        };
        ASSERT_TRUE(readUntil("rcon password: ")) << seen;
        termios t{};
        tcgetattr(terminal, &t);
        EXPECT_FALSE(t.c_lflag & ECHO) << "the password is typed unseen";
        std::string typed = password + "\n";
        ASSERT_EQ(write(terminal, typed.data(), typed.size()), (ssize_t)typed.size());
        EXPECT_TRUE(readUntil("asked")) << seen;
        int status = 0;
        waitpid(pid, &status, 0);
        readUntil("\x01never");
        close(terminal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    }

    ExpectJoinWalks(target, "join 1");
    SP_Type(&sp, "set tg_refuse 1; echo now refusing");
    for (int i = 0; i < 1000 && SP_Log(&sp).find("\nnow refusing") == std::string::npos; i++)
        usleep(10000);
    cliResult_t refused = RunClient(target + "join 1");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("connect refused: refused by testgame\n"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("print"), std::string::npos) << refused.out;

    std::string log = SP_Stop(&sp);
    EXPECT_NE(log.find("Rcon from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid GUID"), std::string::npos) << log;
}

// What the scripted client says is what the server did: a command that ran and printed nothing is a
// success with no output, not a missing server; each argument reaches the server whole; a player the
// server drops during "join" ends with the server's reason and a failure.
TEST(ServerReadme, TheClientSaysWhatTheServerDid) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", "pw"})) << SP_Log(&sp);
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";
    const std::string rcon = "VT_RCON_PASSWORD=pw " + std::string(VT_TESTCLIENT_CLI) + " " + target + "rcon ";

    // A player kicked while it walks.
    FILE *join = popen((std::string(VT_TESTCLIENT_CLI) + " " + target + "join 20 2>&1").c_str(), "r");
    ASSERT_NE(join, nullptr);
    // In the game: its status row shows a ping, not the connecting states.
    auto walking = [&] {
        std::string rows = RunShell(rcon + "status").out;
        size_t row = rows.find(" testclient ");
        if (row == std::string::npos)
            return false;
        std::string line = rows.substr(rows.rfind('\n', row) + 1, row - rows.rfind('\n', row));
        return line.find(" CON ") == std::string::npos && line.find(" PRM ") == std::string::npos;
    };
    for (int i = 0; i < 100 && !walking(); i++)
        usleep(50000);
    SP_Type(&sp, "kick testclient");
    std::string joined;
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), join)) > 0;)
        joined.append(chunk, n);
    int status = pclose(join);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << joined;
    EXPECT_NE(joined.find("joined as client "), std::string::npos) << joined;
    EXPECT_NE(joined.find("dropped by the server: was kicked\n"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("origin "), std::string::npos) << "no walk is reported\n" << joined;

    const struct {
        std::string args, out;
        int status;
    } cases[] = {
        {"set tc_reason \"no h4 allowed\"", "", 0},                    // ran, printed nothing
        {"tc_reason", "\"tc_reason\" is:\"no h4 allowed", 0},          // and the blanks stayed inside
        {"echo \"two  spaces\" \"\" end", "two  spaces  end\n", 0},  // an empty argument counts too
        {"'echo   one   line'", "one line\n", 0},                       // one argument is a whole line
        {"set nextmap \"echo rotated\"", "", 0},
        {"vstr nextmap", "", 0},                                       // runs after the answer
        {"map_restart", "", 0},
        {"echo 'a\"b'", "cannot take inside one argument", 2},
    };
    for (const auto &c : cases) {
        cliResult_t r = RunShell(rcon + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << c.args;
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
        }
    }
    for (int i = 0; i < 500 && SP_Log(&sp).find("\nrotated") == std::string::npos; i++)
        usleep(10000);
    EXPECT_NE(SP_Log(&sp).find("\nrotated"), std::string::npos) << "vstr ran";

    // A port where nothing answers.
    int quietPort = 0;
    int quiet = VT_BindLoopbackUdp(&quietPort);
    ASSERT_GE(quiet, 0);
    cliResult_t none = RunShell("VT_RCON_PASSWORD=pw " + std::string(VT_TESTCLIENT_CLI) + " 127.0.0.1 " +
                                std::to_string(quietPort) + " rcon set tc_reason x");
    close(quiet);
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("no answer from 127.0.0.1"), std::string::npos) << none.out;
    SP_Stop(&sp);
}

// Banning as the README writes it: "filter" drops the player and refuses it again with the reason,
// kept in filter.txt; "filtercmd" with a rule written out refuses every name it matches.
TEST(ServerReadme, BansAreFilterRules) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", "pw"})) << SP_Log(&sp);
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";
    const std::string rcon = "VT_RCON_PASSWORD=pw " + std::string(VT_TESTCLIENT_CLI) + " " + target + "rcon ";
    auto player = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(player.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(player.get(), "\\name\\Player")) << player->error;
    cliResult_t ban = RunShell(rcon + "filter Player date +2d reason \"no h4 allowed\"");
    EXPECT_EQ(ban.status, 0) << ban.out;
    for (int i = 0; i < 50; i++)
        TC_Pump(player.get(), 20);
    bool told = false;
    for (const std::string &c : player->receivedCommands)
        told |= c == "disconnect \"no h4 allowed\"";
    EXPECT_TRUE(told) << "the banned player is dropped with the reason";
    TC_Close(player.get());
    cliResult_t again = RunClient(target + "join 1");
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_NE(again.out.find("connect refused: no h4 allowed"), std::string::npos) << again.out;
    std::ifstream file(sp.home + "/vtmod/filter.txt");
    std::string rules((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(rules.find("ip \"127.0.0.1\""), std::string::npos) << rules;
    EXPECT_NE(rules.find("drop \"no h4 allowed\""), std::string::npos) << rules;

    // Out of the file, the address is welcome again; a written-out rule refuses by name.
    std::ofstream(sp.home + "/vtmod/filter.txt", std::ios::trunc) << "";
    cliResult_t rule = RunShell(rcon + "'filtercmd name * \"*h4*\" drop \"no h4 names\"'");
    EXPECT_EQ(rule.status, 0) << rule.out;
    auto named = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(named.get(), "127.0.0.1", sp.port));
    EXPECT_FALSE(TC_Join(named.get(), "\\name\\xH4x")) << "refused by name";
    EXPECT_NE(named->error.find("no h4 names"), std::string::npos) << named->error;
    TC_Close(named.get());
    ExpectJoinWalks(target, "join 1");
    SP_Stop(&sp);
}

// After a few wrong passwords the right one still works; after five the address waits, and is told for how
// long rather than left without an answer.
TEST(ServerReadme, TheRemoteConsoleSaysWhyItWaits) {
    const std::string password = "s3cret-phrase";
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "rconPassword", password})) << SP_Log(&sp);
    const std::string rcon = std::string(VT_TESTCLIENT_CLI) + " 127.0.0.1 " + std::to_string(sp.port) + " rcon ";
    const std::string wrong = "VT_RCON_PASSWORD=typo " + rcon + "echo x";
    const std::string right = "VT_RCON_PASSWORD=" + password + " " + rcon + "echo through";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(RunShell(wrong).status, 1);
    cliResult_t afterTypos = RunShell(right);
    EXPECT_EQ(afterTypos.status, 0) << afterTypos.out;
    EXPECT_EQ(afterTypos.out, "through\n");
    // More typos, as fast as the client runs, until the address is made to wait.
    bool told = false;
    int toldSeconds = 0;
    auto toldAt = std::chrono::steady_clock::now();
    for (int i = 0; i < 10 && !told; i++) {
        cliResult_t guess = RunShell(wrong);
        toldAt = std::chrono::steady_clock::now();
        EXPECT_EQ(guess.status, 1) << guess.out;
        told = sscanf(guess.out.c_str(), "too many wrong passwords from this address; wait %d s", &toldSeconds) == 1;
        if (!told) {
            EXPECT_EQ(guess.out, "Bad rconpassword.\n");
        }
    }
    ASSERT_TRUE(told);
    ASSERT_GE(toldSeconds, 1);
    ASSERT_LE(toldSeconds, 3);
    // The right password waits too, unless the wait was over before this client got there (a loaded machine).
    cliResult_t waiting = RunShell(right);
    const auto waited = std::chrono::steady_clock::now() - toldAt;
    int seconds = toldSeconds;
    if (waiting.status == 0) {
        EXPECT_GE(waited, std::chrono::seconds(toldSeconds) - std::chrono::milliseconds(100)) << waiting.out;
        EXPECT_EQ(waiting.out, "through\n");
        SP_Stop(&sp);
        return;
    }
    EXPECT_EQ(waiting.status, 1) << waiting.out;
    ASSERT_EQ(sscanf(waiting.out.c_str(), "too many wrong passwords from this address; wait %d s", &seconds), 1)
        << waiting.out;
    ASSERT_GE(seconds, 1);
    ASSERT_LE(seconds, 3);
    usleep((seconds * 1000 + 200) * 1000);
    cliResult_t later = RunShell(right);
    EXPECT_EQ(later.status, 0) << later.out;
    EXPECT_EQ(later.out, "through\n");
    SP_Stop(&sp);
}

// Without an identifier a game module that asks for one refuses, in its own words.
TEST(ServerReadme, AGameModuleThatAsksForAnIdentifierRefusesAJoinWithout) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "tg_needGuid", "1"})) << SP_Log(&sp);
    auto bare = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(bare.get(), "127.0.0.1", sp.port));
    EXPECT_FALSE(TC_Join(bare.get(), "\\name\\noguid", 3000));
    EXPECT_NE(bare->error.find("Invalid GUID"), std::string::npos) << bare->error;
    TC_Close(bare.get());
    SP_Stop(&sp);
}

// The indented block of the README that starts with the line `first`, as a file holds it.
std::string ReadmeBlock(const std::string &first) {
    std::ifstream in(VT_README);
    std::string line, block, indent;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            size_t at = line.find(first);
            if (at != std::string::npos && line.find_first_not_of(' ') == at) {
                inside = true;
                indent = line.substr(0, at);
                block += first + "\n";
            }
            continue;
        }
        if (line.rfind(indent, 0) != 0 || line.size() <= indent.size())
            break;
        block += line.substr(indent.size()) + "\n";
    }
    return block;
}

std::string InfoValue(const std::string &info, const std::string &key) {
    size_t at = info.find("\\" + key + "\\");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    return info.substr(at, info.find_first_of("\\\n", at) - at);
}

// A dedicated server as scripts/run or a service starts it (the arguments after the defaults), its
// standard input at its end, its output in a file, on 127.0.0.1 and a free port.
struct detachedServer_t {
    int pid = -1, port = 0;
    bool up = false;
    std::string log;
    std::string Log() const { return VT_ReadFile(log); }
    // SIGTERM, then the exit status.
    int Terminate() {
        kill(pid, SIGTERM);
        int status = -1;
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) != pid; i++)
            usleep(50000);
        if (!WIFEXITED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
        return status;
    }
    ~detachedServer_t() {
        if (pid > 0)
            Terminate();
    }
};

detachedServer_t StartDetached(const std::string &home, const std::vector<std::string> &extra) {
    detachedServer_t ds;
    ds.port = VT_FreeUdpPorts();
    ds.log = home + "/journal.txt";
    std::vector<std::string> args = {VT_EXECUTABLE, "+set", "fs_basepath", SV_CONTENT_DIR, "+set", "fs_homepath",
                                     home, "+set", "dedicated", "1", "+set", "net_enabled", "1", "+set", "net_ip",
                                     "127.0.0.1", "+set", "net_port", std::to_string(ds.port)};
    args.insert(args.end(), extra.begin(), extra.end());
    ds.pid = fork();
    if (ds.pid == 0) {
        int in = open("/dev/null", O_RDONLY), out = open(ds.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        SP_ExecChild(args, home);
    }
    for (int i = 0; i < 100 && ds.pid > 0 && !ds.up; i++, usleep(100000))
        ds.up = RunClient("127.0.0.1 " + std::to_string(ds.port) + " getinfo").status == 0;
    return ds;
}

// The README's server.cfg, exactly as written there, in a home folder; the server started as
// "scripts/run +exec server.cfg" starts it: default settings, the bytecode game, a pure server. Its
// map rotation goes on with "vstr nextmap", and status and kick work through rcon as shown.
TEST(ServerReadme, TheServerCfgItsRotationStatusAndKickWorkAsWritten) {
    const std::string cfg = ReadmeBlock("// ~/.vta/vtmod/server.cfg");
    ASSERT_NE(cfg.find("vstr d1"), std::string::npos) << cfg;
    const std::string home = VT_TestTempDir("vt-readme-home");
    std::filesystem::create_directories(home + "/vtmod");
    ASSERT_TRUE(VT_WriteFile(home + "/vtmod/server.cfg", cfg));
    ASSERT_TRUE(VT_WriteFile(home + "/rcon.txt", "change-me\n"));

    // scripts/run's own "+map svtest" first, then what the README adds.
    detachedServer_t sp = StartDetached(home, {"+map", "svtest", "+exec", "server.cfg"});
    ASSERT_TRUE(sp.up) << sp.Log();
    const std::string target = "127.0.0.1 " + std::to_string(sp.port) + " ";
    cliResult_t info = RunClient(target + "getinfo");
    EXPECT_EQ(InfoValue(info.out, "hostname"), "My server") << info.out;
    EXPECT_EQ(InfoValue(info.out, "sv_maxclients"), "16") << info.out;
    EXPECT_EQ(InfoValue(info.out, "mapname"), "svtest") << info.out;

    auto player = std::make_unique<testClient_t>();
    ASSERT_TRUE(TC_Open(player.get(), "127.0.0.1", sp.port));
    ASSERT_TRUE(TC_Join(player.get(), "\\name\\Player")) << player->error;
    const std::string cli = VT_TESTCLIENT_CLI;
    cliResult_t status = RunShell("VT_RCON_PASSWORD=change-me " + cli + " " + target + "rcon status");
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find(" Player 127.0.0.1 "), std::string::npos) << "aligned, no colour codes\n" << status.out;
    cliResult_t kick = RunClient("--password-file " + home + "/rcon.txt " + target + "rcon kick Player");
    EXPECT_EQ(kick.status, 0) << kick.out;
    status = RunShell("VT_RCON_PASSWORD=change-me " + cli + " " + target + "rcon status");
    EXPECT_EQ(status.out.find(" Player"), std::string::npos) << status.out;
    TC_Close(player.get());

    cliResult_t next = RunShell("VT_RCON_PASSWORD=change-me " + cli + " " + target + "rcon vstr nextmap");
    std::string map;
    for (int i = 0; i < 100 && map != "svtest2"; i++, usleep(100000))
        map = InfoValue(RunClient(target + "getinfo").out, "mapname");
    EXPECT_EQ(map, "svtest2") << next.out << sp.Log();
    RunShell("VT_RCON_PASSWORD=change-me " + cli + " " + target + "rcon vstr nextmap");
    for (int i = 0; i < 100 && map != "svtest"; i++, usleep(100000))
        map = InfoValue(RunClient(target + "getinfo").out, "mapname");
    EXPECT_EQ(map, "svtest") << "round again";
}

// The addresses of this machine other than its loopback ones, of one family.
std::vector<std::string> OwnAddresses(int family) {
    std::vector<std::string> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET6_ADDRSTRLEN];
        const void *a = family == AF_INET ? (const void *)&((sockaddr_in *)i->ifa_addr)->sin_addr
                                          : (const void *)&((sockaddr_in6 *)i->ifa_addr)->sin6_addr;
        if (family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL((const in6_addr *)a))
            continue; // needs a scope the test client does not give
        inet_ntop(family, a, text, sizeof(text));
        out.push_back(text);
    }
    freeifaddrs(list);
    return out;
}

// "+set net_ip 127.0.0.1" keeps the server to this machine, IPv6 included: it answers on 127.0.0.1 and
// ::1, on the port it was given, and on none of the machine's other addresses.
TEST(ServerReadme, NetIpKeepsTheServerToThisMachine) {
    serverProcess_t sp;
    // As the README says it, with both families on as by default (the helper turns IPv6 off).
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {"+set", "net_enabled", "3"}, false)) << SP_Log(&sp);
    const std::string port = std::to_string(sp.port);
    EXPECT_EQ(RunClient("127.0.0.1 " + port + " getinfo").status, 0);
    std::string log = SP_Log(&sp);
    if (SP_HasIPv6Loopback()) {
        EXPECT_NE(log.find("Opening IP6 socket: [::1]:"), std::string::npos) << log;
        EXPECT_EQ(log.find("Opening IP6 socket: [::]"), std::string::npos) << log;
        size_t at = log.find("Opening IP6 socket: [::1]:");
        std::string port6 = at == std::string::npos ? port : std::to_string(atoi(log.c_str() + at + 26));
        EXPECT_EQ(RunClient("::1 " + port6 + " getinfo").status, 0) << log;
        for (const std::string &a : OwnAddresses(AF_INET6))
            EXPECT_EQ(RunClient(a + " " + port6 + " getinfo").status, 1) << a;
    }
    for (const std::string &a : OwnAddresses(AF_INET))
        EXPECT_EQ(RunClient(a + " " + port + " getinfo").status, 1) << a;
    SP_Stop(&sp);
}

// "+set net_enabled 2" (IPv6 only) with the address and port settings as for both families: it listens
// on ::1 at net_port, not on every interface at the default port.
TEST(ServerReadme, IPv6AloneTakesNetPortAndNetIp) {
    if (!SP_HasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    int probe = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof(a);
    ASSERT_EQ(bind(probe, (sockaddr *)&a, sizeof(a)), 0);
    getsockname(probe, (sockaddr *)&a, &length);
    const int port = ntohs(a.sin6_port);
    close(probe);
    serverProcess_t sp;
    // The helper's own IPv6 settings put back to their defaults, then the README's.
    ASSERT_TRUE(SP_Start(&sp, "::1",
                         {"+set", "net_ip6", "::", "+set", "net_port6", "27960", "+set", "net_enabled", "2", "+set",
                          "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port)},
                         false))
        << SP_Log(&sp);
    std::string log = SP_Log(&sp);
    size_t at = log.find("Opening IP6 socket: [::1]:");
    ASSERT_NE(at, std::string::npos) << log;
    const int bound = atoi(log.c_str() + at + strlen("Opening IP6 socket: [::1]:"));
    EXPECT_TRUE(bound >= port && bound < port + 10) << "on net_port or the next free one\n" << log;
    EXPECT_EQ(log.find("Opening IP6 socket: [::]"), std::string::npos) << log;
    EXPECT_EQ(log.find("Opening IP socket"), std::string::npos) << log;
    EXPECT_EQ(RunClient("::1 " + std::to_string(bound) + " getinfo").status, 0) << log;
    SP_Stop(&sp);
}

// As a service runs it: standard input at its end from the start (StandardInput=null). The server
// says the terminal is not there, serves, and a SIGTERM ends it in order.
TEST(ServerReadme, AServerWithoutATerminalServesAndEndsOnSigterm) {
    const std::string home = VT_TestTempDir("vt-readme-service");
    detachedServer_t ds = StartDetached(home, {"+map", "svtest"});
    ASSERT_TRUE(ds.up) << ds.Log();
    int status = ds.Terminate();
    std::string text = ds.Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("stdin is not a tty, tty console mode failed"), std::string::npos) << text;
    EXPECT_EQ(text.find('^'), std::string::npos) << text;
}

} // namespace
