// The command buffer, the command list and the command-line tokeniser.
#pragma once

#include "vt_types.h"

enum cbufExec_t : int { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_AT_END = 2 };

typedef void (*cmdHandler_t)();
typedef void (*cmdCompleter_t)(const char *args, int argNum);
typedef void (*nameVisitor_t)(const char *name);

// -- where command text comes from ---------------------------------------------
// Each line runs as what its text came from: the player (the console, key bindings, scripts, the engine's
// own text), the command line (whose text an error leaves queued), or one of the client's modules, whose text
// is held to what a downloaded module may do (the module rules below). Text queued while a line runs comes
// from that line and is one level deeper. A line queued more than CMD_CHAIN_DEPTH levels deep is dropped,
// a chain of more than CMD_CHAIN_LINES lines each queued under the one before without a wait is stopped, and
// one Cbuf_Run runs at most CBUF_LINES_PER_RUN lines: the rest waits for the next.
constexpr uint8_t CMD_ORIGIN_PLAYER = 0;
constexpr uint8_t CMD_ORIGIN_MODULE_MASK = 0x03; // a module's slot plus one
constexpr uint8_t CMD_ORIGIN_COMMAND_LINE = 0x80;
constexpr int CMD_ORIGIN_MODULES = 3;
constexpr int CMD_CHAIN_DEPTH = 64;
constexpr int CMD_CHAIN_LINES = 65536;
constexpr int CBUF_LINES_PER_RUN = 16384;
uint8_t Cmd_Origin();   // of the line running now, or what a scope set
int Cmd_OriginModule(); // the slot of the module the text is from, or -1
// The origin of a module's text; the name is for messages.
uint8_t Cmd_ModuleOrigin(int slot, const char *name);
const char *Cmd_ModuleName(int slot);
// Text queued and lines run in the scope's life are from origin.
struct cmdOriginScope_t {
    explicit cmdOriginScope_t(uint8_t origin);
    ~cmdOriginScope_t();
    cmdOriginScope_t(const cmdOriginScope_t &) = delete;
    cmdOriginScope_t &operator=(const cmdOriginScope_t &) = delete;
    uint8_t saved;
};

// -- command buffer ------------------------------------------------------------
void Cbuf_Reset();
// What an error leaves: the command line's text, which still runs, unless a line of it failed.
void Cbuf_ResetAfterError();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
// Inserts at position (outside the queued text: the end); returns the
// position after the inserted text, or the length when nothing was inserted.
int Cbuf_Add(const char *text, int position);
void Cbuf_ExecuteText(int mode, const char *text);
void Cbuf_Run();
// Queues a script's text in front of everything, to run line by line (the text is copied); false when
// scripts are nested too deep or together would hold more than Cbuf_ScriptRoom(). *cut, when given, is
// raised when an error drops the script before its end.
bool Cbuf_RunScript(const char *text, int length, bool *cut);
int Cbuf_ScriptRoom();
bool Cbuf_IsEmpty(); // no text and no script waits
int Cbuf_Length();
const char *Cbuf_Data(); // the queued text, Cbuf_Length() bytes, not terminated
int Cbuf_WaitCount();
void Cbuf_Wait_f();

// -- tokens of the current command line ---------------------------------------
int Cmd_ArgCount();
const char *Cmd_ArgAt(int index);
void Cmd_CopyArg(int index, char *buffer, int size);
const char *Cmd_JoinArgs(int first);
void Cmd_CopyArgs(char *buffer, int size);
const char *Cmd_LineText();
void Cmd_ScrubArgChars(const char *set);
void Cmd_ClearArgs();
void Cmd_Tokenize(const char *text);
void Cmd_TokenizeRaw(const char *text);

// -- command table --------------------------------------------------------------
void Cmd_Startup();
// A null handler registers a name that the modules handle themselves.
void Cmd_AddCommand(const char *name, cmdHandler_t handler);
void Cmd_SetCompleter(const char *name, cmdCompleter_t completer);
void Cmd_DeleteCommand(const char *name);
// A module's removal: engine commands are refused with a drop error.
void Cmd_DeleteForModule(const char *name);
void Cmd_DeleteModuleCommands();
bool Cmd_Exists(const char *name);
void Cmd_ForEachName(nameVisitor_t visitor);
bool Cmd_CompleteArgument(const char *name, const char *text, int argNum);
// False while "vtconfig.cfg" is there but its last "exec" could not run it whole, so that it is never written
// over with less than it holds.
bool Cmd_ConfigReadWhole();
// Runs one line: a command, a cvar, the modules, else the server.
void Cmd_RunLine(const char *text);

// -- what a module's text may do --------------------------------------------------
// Set by the subsystem that registers the command; a command without a rule runs for a module as for the
// player. A cvar named by a line's first word counts as a CMD_MODULE_CVAR_ARG command with the cvar first.
enum : uint8_t {
    CMD_MODULE_REFUSED = 0x1,   // never: it reaches what is the player's alone (the rcon password, the game folder)
    CMD_MODULE_NOT_LEFT = 0x2,  // never in text a module leaves to run later (a binding, a cvar's value)
    CMD_MODULE_CVAR_ARG1 = 0x4, // changes the cvar its first argument names (Cvar_ModuleMayChange), and a cvar
                                // no subsystem registered gets only text a module may leave
    CMD_MODULE_CVAR_ARG2 = 0x8, // the same with the cvar second ("varfunc")
    CMD_MODULE_TEXT_ARG2 = 0x10, // keeps its arguments from the second on to run later: text a module may leave
};
void Cmd_SetModuleRule(const char *name, uint8_t rule);
// Why a module may not leave this text behind to run later as the player's (in a binding or a cvar that a
// vstr runs), or null when it may: it holds only lines a module's text may run, and none of the commands that
// run other text or undo the player's settings.
const char *Cmd_ModuleLeaveRefusal(const char *text);
