// Configuration files.
#pragma once

void Com_WriteConfig_f();
void Com_WriteConfigCompleter(const char *args, int argNum);
// Writes the header, the key bindings and the archived cvars to a game path
// under the home folder; false when the file could not be written whole.
bool Com_WriteConfigFile(const char *path);
// Writes "vtconfig.cfg" when an archived cvar or a binding changed.
void Com_WriteSettings();
