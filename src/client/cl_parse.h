// Server messages: the gamestate, snapshots and server commands.
#pragma once

struct msg_t;

// clientParse: what the gamestate said, for one connection, zeroed when it
// ends (CL_ForgetConnection). Owner and only writer cl_parse.cpp.
struct clientParse_t {
    int clientNum;    // own client number
    int checksumFeed; // the server's checksum feed
    int parseEvents;  // parseEvent_t bits of the last parsed message; read by the demo rebuild
};
extern clientParse_t clientParse;

// What the last parsed server message held (clientParse.parseEvents).
enum parseEvent_t : int { PARSED_GAMESTATE = 1, PARSED_SNAPSHOT = 2, PARSED_SERVER_COMMAND = 4 };

void CL_ParseServerMessage(msg_t *msg);
// The connection ended: what its gamestate said is forgotten.
void CL_ForgetParse();
