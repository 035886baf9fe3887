// The operation bytes of sequenced messages, shared by the server, the client
// and the scripted test client. The values are the wire format.
#pragma once

// Server to client.
enum serverOp_t : int {
    svc_bad = 0,
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_EOF = 8,
    svc_voipSpeex = 9,
    svc_voipOpus = 10,
};
constexpr int SVC_LAST = svc_voipOpus;

// Client to server.
enum clientOp_t : int {
    CLIENTOP_MOVES = 2,      // user commands delta-coded against the last snapshot
    CLIENTOP_MOVES_FULL = 3, // user commands, no snapshot delta wanted
    CLIENTOP_COMMAND = 4,    // one reliable client command
    CLIENTOP_END = 5,
};
