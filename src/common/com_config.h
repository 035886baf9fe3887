// Configuration files, quit and restarts.
#pragma once

void Com_Quit_f();
// At the top of a frame: a quit that waited for a module's call, or a signal asking the program to end.
void Com_RunDeferredQuit();
void Com_WriteConfig_f();
void Com_GameRestart_f();
void Com_WriteConfigCompleter(const char *args, int argNum);
// Writes the header, the key bindings and the archived cvars to a game path
// under the home folder; false when the file could not be written whole.
bool Com_WriteConfigFile(const char *path);
// Writes "vtconfig.cfg" when an archived cvar or a binding changed.
void Com_WriteSettings();
// Restarts what depends on the game folder after it changed.
void Com_RestartForGameDir(int checksumFeed, bool restartClient);
