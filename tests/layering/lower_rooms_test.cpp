// The foundation, platform, file system and network on their own: linked
// without any room above them, every hook table as they define it (empty).
// Each caller of an entry must then do without it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/common.h"
#include "network/net_msg.h"
#include "network/net_public.h"
#include "platform/sys_public.h"

namespace {

void StartFoundation() {
    static bool started;
    if (started)
        return;
    started = true;
    Z_StartupSmall();
    ASSERT_TRUE(Z_StartupMain(16));
    Cvar_Startup();
    Cmd_Startup();
    ASSERT_TRUE(Hunk_Startup(64));
}

} // namespace

// Printing, a line nothing takes, the hunk's clear, a drop, dispatched input and the loopback exchange:
// each reaches for an empty entry and carries on.
TEST(LowerRooms, TheFoundationRunsWithEveryHookEmpty) {
    StartFoundation();
    Com_Print("printed without a console\n");
    Cmd_RunLine("vt_no_such_command with arguments");
    Hunk_Clear();
    EXPECT_NE(Hunk_Alloc(1024, HUNK_PREF_LOW), nullptr);
    try {
        Com_RaiseError(ERROR_DROP, "dropped without a reset");
        ADD_FAILURE() << "no drop";
    } catch (const comAbort_t &e) {
        EXPECT_EQ(e.code, ERROR_DROP);
        EXPECT_STREQ(Com_LastErrorText(), "dropped without a reset");
    }
    Com_ResetErrorState();

    Sys_QueEvent(10, SE_KEY, 32, 1, 0, nullptr);
    Sys_QueEvent(11, SE_CHAR, 'a', 0, 0, nullptr);
    Sys_QueEvent(12, SE_MOUSE, 3, 4, 0, nullptr);
    Sys_QueEvent(13, SE_JOYSTICK_AXIS, 1, 100, 0, nullptr);
    const char line[] = "set vt_lower_typed 1";
    char *copy = (char *)Z_Malloc(sizeof(line));
    memcpy(copy, line, sizeof(line));
    Sys_QueEvent(14, SE_CONSOLE, 0, 0, sizeof(line), copy);
    Com_EventLoop();
    Cbuf_Run();
    EXPECT_EQ(Cvar_IntValue("vt_lower_typed"), 1) << "the typed line still runs";
}

// Without the shell's dispatch a received packet is read and dropped, on either side of the loopback.
TEST(LowerRooms, LoopbackPacketsAreReadAndDroppedWithoutADispatch) {
    StartFoundation();
    netAddress_t to = {};
    to.type = ADDR_LOOPBACK;
    const char packet[] = "\xff\xff\xff\xffgetinfo";
    NET_RoutePacket(SIDE_CLIENT, sizeof(packet), packet, &to);
    NET_RoutePacket(SIDE_SERVER, sizeof(packet), packet, &to);
    NET_DeliverLoopback();
    uint8_t buffer[NET_RECV_BUFFER_BYTES];
    msg_t msg;
    MSG_Setup(&msg, buffer, sizeof(buffer));
    netAddress_t from;
    EXPECT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 0);
    EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
}

// A fatal error without the shell's way down still ends the process, saying why.
TEST(LowerRoomsDeath, AFatalErrorEndsTheProcessWithoutTheShell) {
    StartFoundation();
    EXPECT_EXIT(Com_RaiseError(ERROR_FATAL, "vt lower fatal"), testing::ExitedWithCode(1), "vt lower fatal");
}
