// Services of the Unix platform layer.
#pragma once

#include "vt_types.h"
#include <cstdio>

int Sys_ClockMsec();
bool Sys_FillRandom(void *buffer, int length);
const char *Sys_ProgramDirectory();
const char *Sys_InstallPath();
const char *Sys_UserDataPath();
const char *Sys_SteamDirDefault();
bool Sys_EnsureDirectory(const char *path);
FILE *Sys_OpenStdioFile(const char *path, const char *mode);
[[noreturn]] void Sys_Error(const char *fmt, ...) VT_PRINTF(1, 2);
[[noreturn]] void Sys_Terminate(int status);
[[noreturn]] void Sys_QuitProcess();
void Sys_SetArchCvar();
void Sys_WaitMsec(int msec);
void Sys_PollPlatformEvents();
bool Sys_HandleVersionArg(int argc, char **argv);
void Sys_SetConsoleWindow(int visibility, int quitOnClose);
void Sys_ReportStatus(const char *fmt, ...) VT_PRINTF(1, 2);
void *Sys_LoadLibrary(const char *path);
void Sys_CloseLibrary(void *lib);
void *Sys_LibrarySymbol(void *lib, const char *name);
int Sys_TakeSymbolFailures();

// -- terminal console --------------------------------------------------------
// 0 started, 1 disabled by ttycon, 2 standard input is not a terminal.
int Sys_TermOpen();
void Sys_TermClose();
void Sys_TermWrite(const char *text);
// A finished input line, or null.
const char *Sys_TermPollLine();

// -- window-layer state read by the frame loop -------------------------------
extern int appWindowActive;
extern int appWindowHidden;
void IN_UpdateMouseGrab();
