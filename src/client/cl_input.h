// Input and command packets: the user commands built each frame and the packets that carry them.
#pragma once

void CL_RegisterInput();
void CL_UnregisterInput();
void CL_SendCommands();
void CL_SendPacketNow();
void CL_WriteCommandPacket();
bool CL_GamePaused();
