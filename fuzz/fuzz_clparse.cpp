// Fuzzes the client's server-message parser from the state a valid gamestate
// leaves: the input is the operation stream after the reliable
// acknowledgement, written byte by byte into a bit-mode message as the server
// would, so mutations act on operations and their fields.
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_connect.h"
#include "client/cl_netchan.h"
#include "client/cl_parse.h"
#include "client/cl_state.h"
#include "../tests/vt_tempdir.h"
#include "shell/sh_public.h"
#include "vt_wireops.h"

namespace {

// Snapshot of four client globals, taken once after the gamestate is parsed and copied back before
// each input, so one input's changes to them don't reach the next. clientChannel is not part of
// it.
clientConnection_t savedConnection;
clientParse_t savedParse;
clientMatch_t savedMatch;
clientLasting_t savedLasting;

void DropServerSide(const netAddress_t *, msg_t *) {}

// Parses one message and treats a drop error as a normal outcome. The drain comes after the catch,
// so packets queued for the server side are thrown away whether or not parsing was cut short, and
// don't pile up over many inputs.
void Parse(msg_t *m) {
    Com_ResetErrorState();
    try {
        CL_ParseServerMessage(m);
    } catch (const comAbort_t &) {
    }
    NET_DrainLoopback(SIDE_SERVER, DropServerSide);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string home = VT_TestTempDir("vt-fuzz-clparse");
    if (home.empty())
        abort();
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " VT_BINARY_DIR "/content +set fs_homepath " + home +
                       " +set net_enabled 0 +set r_headless 1";
    // The copy is never freed, so pointers kept into the command line outlive the local string.
    Com_Startup(strdup(line.c_str()));
    NET_ParseAddress("localhost", &clientConnection.serverAddress, ADDR_EITHER_FAMILY);
    Netchan_Begin(SIDE_CLIENT, &clientChannel.netchan, &clientConnection.serverAddress, 1, 0, false);
    clientPhase.state = PHASE_LINKED;
    V_strncpyz(cls.serverName, "localhost", sizeof(cls.serverName));
    static uint8_t buffer[MAX_MSGLEN];
    msg_t m;
    MSG_Setup(&m, buffer, sizeof(buffer));
    MSG_SetBitMode(&m);
    // A server message opens with the reliable acknowledgement. The operations follow it.
    MSG_PutLong(&m, 0);
    MSG_PutByte(&m, svc_gamestate);
    MSG_PutLong(&m, 0);
    const char *strings[] = {"\\mapname\\svtest\\sv_allowDownload\\0", "\\sv_serverid\\7\\sv_pure\\0\\sv_cheats\\1"};
    for (int i = 0; i < 2; i++) {
        MSG_PutByte(&m, svc_configstring);
        MSG_PutShort(&m, i);
        MSG_WriteBigString(&m, strings[i]);
    }
    entityState base{};
    static const entityState zero{};
    // Each baseline is written as a delta from an all-zero entity. The mask keeps the model index
    // within 0 to 31: entity 700 gets 700 & 31 = 28, while 1 and 5 keep their own number.
    for (int n : {1, 5, 700}) {
        base.number = n;
        base.modelindex = n & 31;
        MSG_PutByte(&m, svc_baseline);
        MSG_WriteDeltaEntity(&m, &zero, &base, true);
    }
    // This svc_EOF closes the gamestate's own list. Two longs follow it, and the second svc_EOF
    // ends the whole message.
    MSG_PutByte(&m, svc_EOF);
    MSG_PutLong(&m, 0);
    MSG_PutLong(&m, 99);
    MSG_PutByte(&m, svc_EOF);
    MSG_StartReading(&m);
    Parse(&m);
    savedConnection = clientConnection;
    savedParse = clientParse;
    savedMatch = cl;
    savedLasting = cls;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    // Half the buffer stays spare for the leading long and for any growth when the bytes are
    // written in bit mode.
    if (size > MAX_MSGLEN / 2)
        size = MAX_MSGLEN / 2;
    clientConnection = savedConnection;
    clientParse = savedParse;
    cl = savedMatch;
    cls = savedLasting;
    // Set by hand because the snapshot does not cover clientChannel; otherwise the number would
    // depend on earlier inputs.
    clientChannel.serverMessageSequence = 3;
    msg_t m;
    MSG_Setup(&m, buffer, sizeof(buffer));
    MSG_SetBitMode(&m);
    // Acknowledges whatever reliable sequence the client has reached, so the message stays
    // consistent even if earlier inputs moved it on.
    MSG_PutLong(&m, clientChannel.reliableSequence);
    for (size_t i = 0; i < size; i++)
        MSG_PutByte(&m, data[i]);
    MSG_StartReading(&m);
    Parse(&m);
    return 0;
}
