// What the foundation asks of the layers above it. The table is the
// foundation's, empty until the engine shell (src/shell/) fills it at
// start-up; tests may swap entries. Every entry may be null: the foundation
// then does without.
#pragma once

#include "vt_types.h"

typedef int fsHandle_t;

// Why the way down must skip steps.
enum {
    SHUTDOWN_IN_SIGNAL = 1,   // inside a fault handler: nothing that takes a lock (files, stdio, sockets)
    SHUTDOWN_AFTER_FATAL = 2, // a fatal error: the file system is left as it is, the process ends anyway
};

struct comHooks_t {
    // -- printing (com_print.cpp) --
    void (*consolePrint)(const char *text); // the client's console; not called while dedicated
    // -- errors (com_print.cpp) --
    // Stops what a drop or disconnect ends; the redirect is stopped inside.
    void (*errorReset)(int code, const char *message);
    // Shuts everything down before a fatal error ends the process; the redirect is stopped inside.
    void (*fatalShutdown)(const char *message);
    // -- the way down (quit, fatal error, signal, Sys_Error) --
    // Takes the program down in the one order; SHUTDOWN_* flags name the steps to skip.
    // Runs once: a later call, from a failure on the way down, returns at once.
    void (*shutdown)(const char *reason, int flags);
    // -- commands (com_cmd.cpp) --
    // A tokenised line that is neither a command nor a cvar: the modules, then the server.
    void (*unknownCommand)(const char *line);
    // -- memory (com_hunk.cpp) --
    void (*beforeHunkClear)(); // stops every user of the hunk and frees the module slots
    // -- loopback packets (com_events.cpp) --
    // Once per event loop: a local client's and server's waiting packets go to each other.
    void (*exchangeLoopback)();
    // -- configuration and history files (the shell's, above the file system) --
    void (*writeSettings)(); // "vtconfig.cfg", when an archived cvar or a binding changed
    // The history file's text into buffer (at most size - 1 bytes, then a terminator): its length,
    // or -1 when there is none to read (said why, unless there is none yet).
    int (*readHistory)(char *buffer, int size);
    void (*writeHistory)(const char *text, int length); // replaces the file whole
    // -- game folder (the file system's restart) --
    // Restarts what depends on the game folder after it changed.
    void (*restartForGameDir)(int checksumFeed, bool restartClient);
};
extern comHooks_t comHooks;
