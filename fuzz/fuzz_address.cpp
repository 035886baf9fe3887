// Fuzzes NET_ParseAddress on numeric address texts (no name server is asked)
// and the text forms of what it parses.
#include <cstring>
#include <string>

#include "common/common.h"
#include "network/net_public.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Z_StartupSmall();
    Z_StartupMain(16);
    Cvar_Startup();
    Cmd_Startup();
    netHooks.numericOnly = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    for (char &c : text)
        if (c == 0)
            c = ':';
    netAddress_t a;
    int family = size ? 4 + data[0] % 4 : 7;
    int r = NET_ParseAddress(text.c_str(), &a, family);
    if (r < 0 || r > 2 || (r == 0 && a.type != ADDR_BAD))
        __builtin_trap();
    NET_AddressText(&a);
    NET_HostText(&a);
    if (a.type == ADDR_IP4 || a.type == ADDR_IP6 || a.type == ADDR_LOOPBACK) {
        NET_OnLocalNetwork(&a);
        if (!NET_SameAddress(&a, &a))
            __builtin_trap();
    }
    return 0;
}
