// The program started as a client on a terminal of its own, typed at as a user would.
#pragma once

#include <string>
#include <vector>

struct serverProcess_t;

struct clientProcess_t {
    int pid = -1;
    int terminal = -1; // the controlling side of its terminal
    std::string out;   // everything it printed so far
    std::string home;
    std::vector<std::string> env; // "NAME=value" put for the program (SDL_AUDIODRIVER=dummy gives it sound)
};

// Starts in cp->home when it is set (it must be a temporary folder of the test), else in a new one, on
// loopback at a free port.
bool CP_Start(clientProcess_t *cp, const std::vector<std::string> &extra);
void CP_Type(clientProcess_t *cp, const std::string &line);
// Reads output until it holds `text` (after `from`) or the time is up.
bool CP_WaitFor(clientProcess_t *cp, const std::string &text, int timeoutMs, size_t from = 0);
// The output without the console prompt the terminal draws and erases around each piece of a line.
std::string CP_Plain(const std::string &text);
// Waits until the plain output after `from` holds `text`.
bool CP_WaitPlain(clientProcess_t *cp, const std::string &text, int timeoutMs, size_t from = 0);
// A fresh server on 127.0.0.1 (SP_Start) and the client (native client game) joined to it, waited for until
// the game has answered the module's first command, which it does once the player is in the game.
bool CP_JoinServer(serverProcess_t *sp, clientProcess_t *cp);
// The number "clientinfo" prints as the state of a client in the game.
constexpr int CP_PHASE_INGAME = 8;
// Asks "clientinfo" until the client says it is in the game; false when the time is up.
bool CP_WaitInGame(clientProcess_t *cp, int timeoutMs);
// "record NAME", `msec` of play (its output read meanwhile), "stoprecord"; false when the output after `from`
// does not tell that the recording started, or that it stopped.
bool CP_RecordFor(clientProcess_t *cp, const std::string &name, int msec, size_t from);
// Once the client is in the game: "record NAME", `msec` of play (its output read meanwhile), "stoprecord", and the file
// "<home>/<game>/demos/<file>" read into *bytes. False, with *why, when any step fails.
bool CP_RecordDemo(clientProcess_t *cp, const std::string &name, const std::string &game, const std::string &file,
                   int msec, std::string *bytes, std::string *why);
// "quit", then waits for the exit (kills it when it does not); the home stays for the test to read, and a
// CP_Start on the same record starts again in it.
void CP_Quit(clientProcess_t *cp);
// CP_Quit, then removes the home; returns the output.
std::string CP_Stop(clientProcess_t *cp);
// Waits for the program to end by itself, reading its output: its exit status (128 + the signal when a
// signal ended it), or -1 when it still ran after timeoutMs (it is then killed). The home stays.
int CP_WaitExit(clientProcess_t *cp, int timeoutMs);
