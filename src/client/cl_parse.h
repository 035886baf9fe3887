// Server messages: the gamestate, snapshots and server commands.
#pragma once

struct msg_t;

void CL_ParseServerMessage(msg_t *msg);
