// Configuration files, quit and restarts.
#pragma once

void Com_Quit_f();
void Com_WriteConfig_f();
void Com_GameRestart_f();
void Com_WriteConfigCompleter(const char *args, int argNum);
// Writes "vtconfig.cfg" when an archived cvar changed since the last write.
void Com_WriteSettings();
