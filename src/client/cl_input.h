// Input and command packets: the user commands built each frame and the packets that carry them.
#pragma once

#include "vt_netrecords.h"
#include "vt_protocol.h"

constexpr int CMD_BACKUP = 64; // user commands kept

struct sentPacket_t {
    int cmdNumber;
    int serverTime;
    int sentTime; // clientClock.elapsedMsec
};

// clientInput: one gamestate's input, zeroed with cl (CL_ClearMatch). Owner
// and only writer cl_input.cpp; the client game's host reads the commands.
struct clientInput_t {
    int mouseAccumX[2], mouseAccumY[2];
    int mouseIndex;
    int joyAxes[6];
    float viewAngles[3];
    userCommand_t cmds[CMD_BACKUP]; // the ring of built commands
    int cmdNumber;
    sentPacket_t sentPackets[PACKET_BACKUP]; // for the ping
};
extern clientInput_t clientInput;
void CL_ForgetInput();
// The map restarted: the commands built so far are forgotten.
void CL_ForgetUserCmds();

void CL_RegisterInput();
void CL_UnregisterInput();
void CL_SendCommands();
void CL_SendPacketNow();
void CL_WriteCommandPacket();
bool CL_GamePaused();
