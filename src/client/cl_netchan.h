// The client's net channel and its reliable commands both ways: the ring the
// client queues for the server and the ring of commands the server sent.
#pragma once

#include "network/net_public.h"
#include "vt_protocol.h"
#include "vt_types.h"

#include <cstdint>

// Sequence numbers come from the server, a demo or a module and may lie anywhere in int range:
// they are compared and stepped with wrap-around.
inline int32_t CL_SeqDiff(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t CL_SeqAdd(int32_t a, int32_t n) { return (int32_t)((uint32_t)a + (uint32_t)n); }

// clientChannel: zeroed with the connection. Owner cl_netchan.cpp; the
// writers of each field are named beside it, every other unit only reads.
struct clientChannel_t {
    // -- the channel --
    netChannel_t netchan; // begun by cl_connect.cpp ("connectResponse"); cl_netchan.cpp and cl_input.cpp send on it
    int legacyProtocol;   // the server speaks the legacy protocol: cl_connect.cpp, cl_demo.cpp (playback)
    // -- client to server: the reliable command ring --
    int reliableSequence;    // last command queued: cl_netchan.cpp; cl_parse.cpp realigns it with the server's
    int reliableAcknowledge; // last command the server acknowledged: cl_parse.cpp
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS]; // queued by cl_netchan.cpp, sent by cl_input.cpp
    // -- server to client: the server command ring --
    int serverMessageSequence; // sequence of the last server message: cl_connect.cpp, cl_demo.cpp (playback)
    int serverCommandSequence; // highest server command received: cl_parse.cpp
    int lastDeliveredCommand;  // highest server command handed to the client game: cl_cgame_syscalls.cpp
    char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS]; // cl_parse.cpp
    int serverCommandSuperseded[MAX_RELIABLE_COMMANDS];          // a later "cs" of the index replaced it: cl_parse.cpp
};

extern clientChannel_t clientChannel;
// The connection ended: the channel and both command rings are forgotten.
void CL_ForgetChannel();

void CL_QueueReliableCommand(const char *text, bool isDisconnect);
void CL_Netchan_Transmit(netChannel_t *chan, msg_t *msg);
int CL_Netchan_Accept(netChannel_t *chan, msg_t *msg);
