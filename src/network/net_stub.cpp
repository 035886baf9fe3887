// Network layer (first cut: no sockets yet; the wait is a plain sleep).
#include "network/net_public.h"

#include <unistd.h>

void NET_Startup() {}
void NET_Shutdown() {}
void Netchan_Startup(int) {}
void NET_WaitForPackets(int usec) {
    if (usec > 0)
        usleep((useconds_t)usec);
}
void NET_ReleaseDelayedPackets() {}
