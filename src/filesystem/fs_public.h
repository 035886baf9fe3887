// Services of the virtual file system.
#pragma once

#include "vt_types.h"

typedef int fsHandle_t;

enum fsOwner_t : int { FS_OWNER_SYSTEM = 0, FS_OWNER_GAME, FS_OWNER_CGAME, FS_OWNER_UI };

void FS_FirstStartup();
void FS_Teardown(bool closeFiles);
bool FS_HasSearchPaths();
int FS_LoadStackDepth();
// Reads a whole game file; *buffer is null when it is absent. Returns the
// length, or -1 when absent. Release with FS_FreeFile.
int FS_ReadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
// Opens a game file for reading: its length with *handle set, or -1 with
// *handle 0. A null handle only asks for the length.
int FS_FOpenFileRead(const char *path, fsHandle_t *handle, bool unique);
int FS_Read(void *buffer, int length, fsHandle_t f);
fsHandle_t FS_FOpenFileWrite(const char *path);
fsHandle_t FS_FOpenFileAppend(const char *path);
int FS_Write(const void *data, int length, fsHandle_t f);
void FS_SetUnbuffered(fsHandle_t f);
void FS_CloseHandle(fsHandle_t f);
void FS_StoreServerPureList(const char *checksums, const char *names);
// Load index of the package that served the last successful read open; -1
// after any other open (plain files included).
extern int fs_lastPakIndex;
// Opens a native library below the search path's directories; null when absent.
void *FS_FindAndLoadLibrary(const char *name);
