// The command buffer, the command list and the command-line tokeniser.
#pragma once

#include "vt_types.h"

enum cbufExec_t : int { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_AT_END = 2 };

typedef void (*cmdHandler_t)();
typedef void (*cmdCompleter_t)(const char *args, int argNum);
typedef void (*nameVisitor_t)(const char *name);

void Cbuf_Reset();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
int Cbuf_Add(const char *text, int position);
void Cbuf_ExecuteText(int mode, const char *text);
void Cbuf_Run();
bool Cbuf_IsEmpty();

void Cmd_Startup();
void Cmd_AddCommand(const char *name, cmdHandler_t handler);
void Cmd_SetCompleter(const char *name, cmdCompleter_t completer);
void Cmd_DeleteCommand(const char *name);
bool Cmd_Exists(const char *name);
int Cmd_ArgCount();
const char *Cmd_ArgAt(int index);
void Cmd_CopyArg(int index, char *buffer, int size);
const char *Cmd_JoinArgs(int first);
void Cmd_CopyArgs(char *buffer, int size);
const char *Cmd_LineText();
void Cmd_ClearArgs();
void Cmd_Tokenize(const char *text);
void Cmd_TokenizeRaw(const char *text);
void Cmd_RunLine(const char *text);
