// From a typed server name to a net channel: the connection phase, "connect",
// "reconnect" and the resent requests.
#pragma once

#include "vt_netaddr.h"

constexpr int RESEND_MSEC = 3000;

enum connPhase_t : int {
    PHASE_UNINIT = 0,
    PHASE_OFFLINE = 1,
    PHASE_DIALING = 3,
    PHASE_CHALLENGE = 4,
    PHASE_LINKED = 5,
    PHASE_LOADING = 6,
    PHASE_READY = 7,
    PHASE_INGAME = 8,
    PHASE_MOVIE = 9,
};

// clientPhase: the connection phase, for the whole run (zeroed by
// CL_Shutdown). Owner and only writer cl_connect.cpp; every other unit reads
// it and asks for a change with CL_PhaseRequest.
struct clientPhase_t {
    connPhase_t state;
};
extern clientPhase_t clientPhase;

// clientConnection: the server of one connection and the handshake with it,
// zeroed when the connection ends (CL_ForgetConnection). Owner
// cl_connect.cpp; the other writers are named beside each field.
struct clientConnection_t {
    netAddress_t serverAddress; // the server (cl_main.cpp: local map; cl_demo.cpp; the browser's connect calls)
    int challenge;              // the connection challenge
    int lastConnectSend;        // elapsedMsec of the last "getchallenge" or "connect" (cl_main.cpp resets)
    int connectSends;           // such sends since the phase began (cl_parse.cpp clears on the gamestate)
    char serverPrint[1024];     // the last "print" from the server (cl_main.cpp clears)
    int lastSendTime;           // elapsedMsec of the last command packet: cl_input.cpp; -9999 sends at once
    int lastReceiveTime;        // elapsedMsec when the server was last heard (cl_demo.cpp for playback)
};
extern clientConnection_t clientConnection;

// What another unit tells the connection about; the connection unit alone
// moves clientPhase.state, by the phase each of these leads to.
enum connEvent_t : int {
    CONNEV_CLIENT_STARTED,       // the client's start-up: offline
    CONNEV_DEDICATED_MAP,        // a map starts on a dedicated server: offline
    CONNEV_LOCAL_MAP_CHANGE,     // the same local server changes map: linked, the channel kept
    CONNEV_LOCAL_SERVER_DIALED,  // a local server is dialled: it asks no challenge
    CONNEV_DEMO_STARTED,         // a demo plays: linked
    CONNEV_DOWNLOADS_FIRST,      // files are missing: linked while they come
    CONNEV_GAMESTATE_COMPLETE,   // the files are in: the gamestate loads
    CONNEV_CGAME_LOADING,        // the client game starts (or restarts) on the gamestate
    CONNEV_CGAME_READY,          // the client game has started its map
    CONNEV_FIRST_SNAPSHOT,       // the first snapshot of the game arrived
    CONNEV_MOVIE_STARTED,        // a full-screen cinematic starts
    CONNEV_MOVIE_OVER,           // a full-screen cinematic ended: offline
    CONNEV_SEND_FAILED,          // an outgoing message overflowed: nothing more is sent before the drop
};

// The request of every other unit: the connection unit checks the change is
// one the client makes (a debug build stops on one it does not) and logs it
// at developer level.
void CL_PhaseRequest(connEvent_t event);
// The connection ended: clientConnection and the records zeroed with it are
// forgotten, and the client is offline.
void CL_ForgetConnection();
// The client shut down: the phase is back before its start-up.
void CL_ForgetPhase();
bool CL_PhaseChangeAllowed(connPhase_t from, connPhase_t to);
const char *CL_PhaseName(int phase);

void CL_ResendConnect();
void CL_RegisterConnectCommands();
void CL_UnregisterConnectCommands();
