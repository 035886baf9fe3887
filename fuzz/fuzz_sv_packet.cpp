// Random packets into the server's packet entry: connectionless requests from an outside address and
// channel packets (with a valid header) from a connected client. Nothing may crash or leak; errors
// are drop errors at most.
#include "server/sv_local.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include "../tests/vt_tempdir.h"

namespace {
netAddress_t outsider, player;
constexpr int PLAYER_CHALLENGE = 0x1234567;
constexpr int PLAYER_VPORT = 4242;
int sequence = 1;

// Copies the packet into a writable buffer and hands it to the server. A thrown comAbort_t ends
// only this packet; anything else that escapes counts as a finding.
void Deliver(const netAddress_t *from, const uint8_t *data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN + 8];
    if (size > sizeof(buffer))
        size = sizeof(buffer);
    memcpy(buffer, data, size);
    msg_t msg;
    MSG_SetupOutOfBand(&msg, buffer, sizeof(buffer));
    msg.size = (int)size;
    Com_ResetErrorState();
    try {
        SV_PacketEvent(from, &msg);
    } catch (const comAbort_t &) {
    }
}

void ConnectPlayer() {
    // The literal is split after the marker because the c of "connect" is a hex digit and would be
    // read as part of the last escape.
    std::string text = "\xff\xff\xff\xff" "connect \"\\name\\fuzz\\protocol\\71\\client\\f\\vport\\" +
                       std::to_string(PLAYER_VPORT) + "\\challenge\\" + std::to_string(PLAYER_CHALLENGE) + "\"";
    static uint8_t buffer[4096];
    msg_t msg;
    MSG_SetupOutOfBand(&msg, buffer, sizeof(buffer));
    MSG_PutBytes(&msg, text.data(), (int)text.size());
    MSG_PutByte(&msg, 0);
    // Compression starts at byte 12, after the 4 marker bytes and the 8 characters of "connect ",
    // which stay readable.
    Huffman_EncodeMessage(&msg, 12);
    Com_ResetErrorState();
    try {
        SV_PacketEvent(&player, &msg);
    } catch (const comAbort_t &) {
    }
    sequence = 1;
}

// Starts the map and takes up the player's connection again; without a running map no input would
// test anything, so a failed start aborts.
void Restart() {
    Com_ResetErrorState();
    try {
        SV_StartMap("svtest", 0);
    } catch (const comAbort_t &) {
        abort();
    }
    ConnectPlayer();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string home = VT_TestTempDir("vt-fuzz-svp");
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 1 +set fs_basepath " SV_CONTENT_DIR " +set fs_homepath " + home +
                       "/home +set net_enabled 0 +set vm_game 0 +set sv_pure 0 +set rconPassword fuzzpw";
    Com_Startup(strdup(line.c_str()));
    outsider.type = ADDR_IP4;
    outsider.ip[0] = 10;
    outsider.ip[3] = 7;
    outsider.port = 27961;
    player.type = ADDR_LOOPBACK;
    Restart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!Cvar_IntValue("sv_running"))
        Restart();
    if (size < 1)
        return 0;
    // Bit 0 of the first byte picks the sender and bit 1 adds a server frame afterwards: 3 sends a
    // connectionless packet, then runs a frame.
    if (data[0] & 1) {
        static uint8_t packet[MAX_MSGLEN];
        size_t n = size - 1 > sizeof(packet) - 4 ? sizeof(packet) - 4 : size - 1;
        memset(packet, 0xFF, 4);
        memcpy(packet + 4, data + 1, n);
        Deliver(&outsider, packet, n + 4);
    } else {
        // An earlier input may have cost the player its slot; reconnecting also puts the sequence
        // back to 1.
        if (svs.clients[0].state == CS_FREE)
            ConnectPlayer();
        static uint8_t packet[MAX_MSGLEN];
        size_t n = size - 1 > sizeof(packet) - 10 ? sizeof(packet) - 10 : size - 1;
        int32_t seq = sequence++;
        uint32_t c = (uint32_t)PLAYER_CHALLENGE;
        // Unsigned arithmetic lets the product wrap without undefined behaviour. Sequence 1 gives
        // 0, sequence 2 gives 0x1234567 ^ 0x2468ACE = 0x365CFA9.
        int32_t check = (int32_t)(c ^ ((uint32_t)seq * c));
        int16_t vport = PLAYER_VPORT;
        // The header takes 10 bytes: sequence at 0, vport at 4, check at 6; the fuzzed payload
        // follows.
        memcpy(packet, &seq, 4);
        memcpy(packet + 4, &vport, 2);
        memcpy(packet + 6, &check, 4);
        memcpy(packet + 10, data + 1, n);
        Deliver(&player, packet, n + 10);
    }
    if (data[0] & 2) {
        Com_ResetErrorState();
        try {
            SV_AdvanceFrame(50);
        } catch (const comAbort_t &) {
        }
    }
    return 0;
}
