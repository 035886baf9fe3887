// The client's small console commands ("cmd", "rcon", ...).
#pragma once

struct netAddress_t;

constexpr int CL_RCON_TEXT_CHARS = 1024; // the remote-console line after the packet mark
void CL_RegisterSmallCommands();
// Completes the words after the first as a command line of their own ("rcon", "callvote").
void CL_CompleteRestAsCommand(const char *args, int argNum);
void CL_UnregisterSmallCommands();
// A challenge response to the remote console's fetch: the waiting commands go with it. False when it was
// not ours (the connect's own).
bool CL_RconChallenge(const netAddress_t *from);
// Remote commands whose challenge did not come in time go without it.
void CL_RconFrame();
