// The command buffer, the command list and the command-line tokeniser.
#pragma once

#include "vt_types.h"

enum cbufExec_t : int { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_AT_END = 2 };

typedef void (*cmdHandler_t)();
typedef void (*cmdCompleter_t)(const char *args, int argNum);
typedef void (*nameVisitor_t)(const char *name);

// -- command buffer ------------------------------------------------------------
void Cbuf_Reset();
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
