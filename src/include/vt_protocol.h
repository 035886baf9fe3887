// Numbers both ends of the game protocol must agree on: ring sizes that
// sequence numbers are masked with, configstring slots, snapshot flags and
// the master servers' defaults. The server, the client and the scripted test
// client take them from here so no side can drift.
#pragma once

#include "vt_netrecords.h"

constexpr int MAX_CLIENTS = 64;             // client numbers 0..63
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int CONFIG_SERVERINFO = 0;        // configstring of the server info
constexpr int CONFIG_SYSTEMINFO = 1;        // configstring of the system info
constexpr int MAX_RELIABLE_COMMANDS = 128;  // reliable-command ring on both sides; sequences masked with 127
constexpr int PACKET_BACKUP = 32;           // snapshots and sent packets kept; sequences masked with 31
constexpr int MAX_PACKET_USERCMDS = 32;     // user commands in one client packet
constexpr int MAX_AREA_BYTES = 32;          // area visibility mask of a snapshot
constexpr int ENTITY_LIST_END = MAX_GENTITIES - 1; // the entity number that ends a delta list

// The flags byte of a snapshot.
constexpr int SNAPSHOT_RATE_DELAYED = 0x1;  // the server held a snapshot back for the client's rate
constexpr int SNAPSHOT_NOT_INGAME = 0x2;    // the client's slot has not entered the world
constexpr int SNAPSHOT_SERVER_TOGGLE = 0x4; // flips at every map start, so a client sees a restart

constexpr int MAX_MASTER_SERVERS = 5;       // sv_master1 .. sv_master5
constexpr int DEFAULT_MASTER_PORT = 27900;

static_assert((MAX_RELIABLE_COMMANDS & (MAX_RELIABLE_COMMANDS - 1)) == 0, "masked ring");
static_assert((PACKET_BACKUP & (PACKET_BACKUP - 1)) == 0, "masked ring");
