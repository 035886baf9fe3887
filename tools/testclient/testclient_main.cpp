// Command line of the scripted client:
//   testclient [--password-file FILE] <host> <port> getinfo|getstatus|join [seconds] [legacy]|rcon <command...>
#include "testclient.h"

#include "common/common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

static const char usage[] = "usage: testclient [--password-file FILE] <host> <port> getinfo | getstatus |\n"
                            "                  join [seconds] [legacy] | rcon <command...>\n"
                            "rcon reads the password from VT_RCON_PASSWORD, the first line of FILE, or asks\n";

// A server's refusal as its operator wrote it: connectionless answers start with the word "print"
// and a line break, which is the packet's, not the message's.
static std::string TC_CliPlain(const std::string &text) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find("print\n", from)) != std::string::npos; from = at + 6)
        out += text.substr(from, at - from);
    out += text.substr(from);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\0'))
        out.pop_back();
    return out;
}

// True once the server has sent "disconnect" (a kick, a ban, its shutdown), with its reason.
static bool TC_CliDropped(const testClient_t *tc, size_t *seen, std::string *reason) {
    for (; *seen < tc->receivedCommands.size(); ++*seen) {
        const std::string &command = tc->receivedCommands[*seen];
        if (command.compare(0, 10, "disconnect") != 0 || (command.size() > 10 && command[10] != ' '))
            continue;
        std::string text = command.substr(command.size() > 10 ? 11 : 10);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        V_stripcolors(text.data());
        text.resize(strlen(text.c_str()));
        *reason = text.empty() ? "no reason given" : text;
    }
    return !reason->empty();
}

// A player identifier of the form game modules check (32 hex digits), new for each run: the
// scripted client has no lasting identity to keep.
static std::string TC_CliGuid() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof(bytes), 0) != (ssize_t)sizeof(bytes))
        for (unsigned char &b : bytes)
            b = (unsigned char)rand();
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + i * 2, 3, "%02X", bytes[i]);
    return hex;
}

// The password, never taken from the command line itself (where every user of the machine sees it)
// and never shown: asked for on a terminal with its echo off.
static bool TC_CliPassword(const char *file, std::string *password) {
    if (file) {
        std::ifstream in(file);
        if (!in || !std::getline(in, *password)) {
            fprintf(stderr, "cannot read the rcon password from %s\n", file);
            return false;
        }
    } else if (const char *env = getenv("VT_RCON_PASSWORD")) {
        *password = env;
    } else if (isatty(STDIN_FILENO)) {
        termios saved;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        // Quiet before the prompt shows: what is typed once it is there is neither echoed nor flushed away.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        fprintf(stderr, "rcon password: ");
        char line[1024] = {};
        bool got = fgets(line, sizeof(line), stdin) != nullptr;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        fprintf(stderr, "\n");
        if (!got)
            return false;
        *password = line;
    } else {
        fprintf(stderr, "rcon needs a password: set VT_RCON_PASSWORD or give --password-file FILE\n");
        return false;
    }
    while (!password->empty() && (password->back() == '\n' || password->back() == '\r'))
        password->pop_back();
    if (password->empty() || password->find('"') != std::string::npos) {
        fprintf(stderr, "the rcon password must be one line of text without '\"'\n");
        return false;
    }
    return true;
}

// The command line the server runs. One argument is a whole line as the operator wrote it; several
// stay one argument each, quoted where the server's tokenizer would split or cut them. The server has
// no escape for a double quote, so such an argument cannot be kept whole.
static bool TC_CliRconLine(int count, char **args, std::string *line) {
    if (count == 1) {
        *line = args[0];
        return true;
    }
    line->clear();
    for (int i = 0; i < count; i++) {
        const std::string arg = args[i];
        bool quote = arg.empty() || arg.find("//") != std::string::npos || arg.find("/*") != std::string::npos;
        for (unsigned char c : arg) {
            if (c == '"') {
                fprintf(stderr, "rcon: the argument %s holds a '\"', which the server cannot take inside one "
                                "argument; give the whole command as one argument instead\n",
                        arg.c_str());
                return false;
            }
            quote |= c <= ' ' || c >= 128;
        }
        *line += (i ? " " : "") + (quote ? "\"" + arg + "\"" : arg);
    }
    return true;
}

// Sends the command and prints what the server answers, in the pieces it sends, until it is quiet. The
// server always answers a command it ran, with an empty piece when the command printed nothing.
static int TC_CliRcon(testClient_t *tc, const std::string &password, const std::string &command, const char *host,
                      const char *port) {
    TC_SendRcon(tc, "rcon \"" + password + "\" " + command);
    std::string answer;
    bool answered = false;
    for (int wait = 3000;; wait = 500) {
        std::string piece = TC_ReceiveConnectionless(tc, wait);
        if (piece.empty())
            break;
        if (piece.compare(0, 6, "print\n") != 0)
            continue;
        answered = true;
        piece.erase(0, 6);
        while (!piece.empty() && piece.back() == '\0')
            piece.pop_back();
        answer += piece;
    }
    if (!answered) {
        fprintf(stderr, "no answer from %s port %s: is a server running there?\n", host, port);
        return 1;
    }
    // Colour codes are for the game's console; here they would only shift the columns.
    V_stripcolors(answer.data());
    fputs(answer.c_str(), stdout);
    // The server's own words for a refusal; anything else is the command's output.
    bool refused = answer.rfind("Bad rconpassword.", 0) == 0 || answer.rfind("No rconpassword set", 0) == 0 ||
                   answer.rfind("too many wrong passwords", 0) == 0;
    return refused ? 1 : 0;
}

int main(int argc, char **argv) {
    const char *passwordFile = nullptr;
    if (argc > 2 && !strcmp(argv[1], "--password-file")) {
        passwordFile = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        fputs(usage, stderr);
        return 2;
    }
    std::string what = argv[3];
    std::string password;
    if (what == "rcon" && (argc < 5 || !TC_CliPassword(passwordFile, &password))) {
        if (argc < 5)
            fputs(usage, stderr);
        return 2;
    }
    testClient_t *tc = new testClient_t;
    tc->legacy = argc > 5 && !strcmp(argv[5], "legacy");
    if (!TC_Open(tc, argv[1], atoi(argv[2]))) {
        fprintf(stderr, "%s\n", tc->error.c_str());
        return 1;
    }
    if (what == "getinfo" || what == "getstatus") {
        std::string reply = TC_Query(tc, what + " probe", 2000);
        bool ok = !reply.empty();
        if (ok)
            printf("%s\n", reply.c_str());
        else
            fprintf(stderr, "no answer from %s port %s: is a server running there?\n", argv[1], argv[2]);
        delete tc;
        return ok ? 0 : 1;
    }
    if (what == "rcon") {
        std::string command;
        if (!TC_CliRconLine(argc - 4, argv + 4, &command)) {
            delete tc;
            return 2;
        }
        int status = TC_CliRcon(tc, password, command, argv[1], argv[2]);
        delete tc;
        return status;
    }
    if (what != "join") {
        fputs(usage, stderr);
        delete tc;
        return 2;
    }
    if (!TC_Join(tc, "\\name\\testclient\\rate\\25000\\cl_guid\\" + TC_CliGuid())) {
        fprintf(stderr, "%s\n", TC_CliPlain(tc->error).c_str());
        delete tc;
        return 1;
    }
    printf("joined as client %d\n", tc->clientNum);
    printf("start %.1f %.1f %.1f\n", tc->ps.origin[0], tc->ps.origin[1], tc->ps.origin[2]);
    int seconds = argc > 4 ? atoi(argv[4]) : 2;
    size_t commandsSeen = 0;
    std::string dropped;
    for (int i = 0; i < seconds * 20 && !TC_CliDropped(tc, &commandsSeen, &dropped); i++) {
        TC_SendMove(tc, 2, 10, 0);
        TC_Pump(tc, 50);
    }
    if (TC_CliDropped(tc, &commandsSeen, &dropped)) {
        fprintf(stderr, "dropped by the server: %s\n", dropped.c_str());
        TC_Close(tc);
        delete tc;
        return 1;
    }
    printf("origin %.1f %.1f %.1f snapshots %d deltas %d\n", tc->ps.origin[0], tc->ps.origin[1], tc->ps.origin[2],
           tc->snapshots, tc->deltaSnapshots);
    TC_AddCommand(tc, "disconnect");
    for (int i = 0; i < 3; i++)
        TC_SendMove(tc, 0, 0, 0);
    TC_Close(tc);
    delete tc;
    return 0;
}
