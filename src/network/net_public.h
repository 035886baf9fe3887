// Services of the network layer that the core calls.
#pragma once

#include "vt_types.h"
#include "network/net_msg.h"

void NET_Startup();
void NET_Shutdown();
void Netchan_Startup(int port);
// Sleeps in select() on the sockets for up to the given time and handles
// every packet that arrives.
void NET_WaitForPackets(int usec);
void NET_ReleaseDelayedPackets();
