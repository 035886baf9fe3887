// Fuzzes the client's handling of the browser's replies: master lists (plain and extended), info replies
// for a ping slot and the local list, and status replies, all from a sender that was asked. The input
// is the packet after its mark; its first byte chooses whether a local scan or a master query came
// first. The lists must stay within their capacities and hold only the addresses a list can name.
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_browser.h"
#include "client/cl_public.h"
#include "../tests/vt_tempdir.h"
#include "shell/sh_public.h"

namespace {

bool Swallow(int, const void *, const netAddress_t *) { return true; }

netAddress_t sender;

void Check() {
    const serverLists_t &l = browserLists;
    if (l.numGlobalServers < -1 || l.numGlobalServers > MAX_GLOBAL_SERVERS || l.numGlobalAddresses < 0 ||
        l.numGlobalAddresses > MAX_GLOBAL_SERVERS || l.numLocalServers < 0 || l.numLocalServers > MAX_OTHER_SERVERS)
        __builtin_trap();
    for (int i = 0; i < l.numGlobalServers; i++)
        if (l.globalServers[i].address.type != ADDR_IP4 && l.globalServers[i].address.type != ADDR_IP6)
            __builtin_trap();
    for (int i = 0; i < l.numLocalServers; i++)
        if (!NET_SameAddress(&l.localServers[i].address, &sender))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string home = VT_TestTempDir("vt-fuzz-serverlist");
    if (home.empty())
        abort();
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " VT_BINARY_DIR "/content +set fs_homepath " + home +
                       " +set net_enabled 0 +set r_headless 1 +set sv_master1 127.0.0.1:27950";
    Com_Startup(strdup(line.c_str()));
    netHooks.numericOnly = true;
    netHooks.send = Swallow;
    NET_ParseAddress("127.0.0.1:27950", &sender, ADDR_IP4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    if (size < 1 || size + 4 > sizeof(buffer))
        return 0;
    memset((void *)&browserLists, 0, sizeof(browserLists));
    CL_ClearBrowser();
    // A waiting ping slot takes the info reply before the local list could.
    Cmd_RunLine(data[0] & 1 ? "localservers" : "globalservers 1 68");
    if (data[0] & 4)
        Cmd_RunLine("ping 127.0.0.1:27950");
    Cmd_RunLine("serverstatus 127.0.0.1:27950");
    memset(buffer, 0xFF, 4);
    memcpy(buffer + 4, data + 1, size - 1);
    msg_t m;
    MSG_Setup(&m, buffer, sizeof(buffer));
    m.size = (int)size + 3;
    CL_HandlePacket(&sender, &m);
    Check();
    char text[MAX_INFO_STRING];
    CL_ServerInfoText(SERVERSRC_GLOBAL, 0, text, sizeof(text));
    CL_ServerInfoText(SERVERSRC_LOCAL, 0, text, sizeof(text));
    int ping = 0;
    CL_PingResult(0, text, sizeof(text), &ping);
    CL_AskServerStatus("127.0.0.1:27950", text, sizeof(text));
    CL_PingVisibleServers(data[0] & 2 ? SERVERSRC_GLOBAL2 : SERVERSRC_LOCAL);
    Check();
    return 0;
}
