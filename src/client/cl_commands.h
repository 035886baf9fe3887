// The client's small console commands ("cmd", "rcon", ...).
#pragma once

constexpr int CL_RCON_TEXT_CHARS = 1024; // the remote-console line after the packet mark
void CL_RegisterSmallCommands();
// Completes the words after the first as a command line of their own ("rcon", "callvote").
void CL_CompleteRestAsCommand(const char *args, int argNum);
void CL_UnregisterSmallCommands();
