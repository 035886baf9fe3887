// The one way down: what each kind of shutdown closes and what it leaves, and that it runs once.
#include "shell_fixture.h"

#include "filesystem/fs_public.h"
#include "network/net_local.h"
#include "../vt_ports.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A dedicated engine with its IPv4 socket open on loopback, at a free port.
void StartWithSocket() {
    std::string port = std::to_string(VT_FreeUdpPorts());
    VT_StartEngine(("+set dedicated 1 +set net_enabled 1 +set net_ip 127.0.0.1 +set net_port " + port).c_str());
    NET_Startup();
    ASSERT_GE(net.ipSocket, 0);
    ASSERT_TRUE(Cmd_Exists("net_restart"));
    ASSERT_TRUE(FS_HasSearchPaths());
}

struct shutdownCase_t {
    const char *name;
    int flags;
    bool socketsClosed, filesClosed;
};

// Each case in a child of its own: the shutdown runs once a process.
void RunCase(const shutdownCase_t &c) {
    pid_t pid = fork();
    if (pid == 0) {
        StartWithSocket();
        Com_Shutdown("testing", c.flags);
        bool ok = (net.ipSocket < 0) == c.socketsClosed && !Cmd_Exists("net_restart") == c.socketsClosed &&
                  !FS_HasSearchPaths() == c.filesClosed;
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " status " << status;
}

} // namespace

TEST(Shutdown, EachCauseClosesWhatItMay) {
    const shutdownCase_t cases[] = {
        {"quit", 0, true, true},
        {"after a fatal error", SHUTDOWN_AFTER_FATAL, true, false},
        {"in a signal", SHUTDOWN_IN_SIGNAL, false, false},
    };
    for (const shutdownCase_t &c : cases)
        RunCase(c);
}

// A failure on the way down that asks for the shutdown again (Sys_Error inside it) finds it under
// way and returns: nothing is closed twice.
TEST(Shutdown, RunsOnce) {
    StartWithSocket();
    Com_Shutdown("testing", 0);
    ASSERT_LT(net.ipSocket, 0);
    NET_Startup();
    ASSERT_GE(net.ipSocket, 0);
    Com_Shutdown("again", 0);
    EXPECT_GE(net.ipSocket, 0);
    NET_Shutdown();
}
