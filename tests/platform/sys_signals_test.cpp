// Signals, in forked children: faults, requests to end noted for the main loop, exit statuses, the double fault.
#include <gtest/gtest.h>

#include "platform/sys_local.h"
#include "platform/sys_public.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct childResult_t {
    std::string output; // the child's standard output
    int status;
};

// Runs body in a child whose standard output comes back through a pipe;
// beforeWait runs in the parent with the child's pid.
template <typename Body>
childResult_t RunChild(Body body, void (*beforeWait)(pid_t) = nullptr) {
    int fds[2];
    if (pipe(fds) != 0)
        return {"pipe failed", -1};
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    if (beforeWait)
        beforeWait(pid);
    childResult_t result = {"", 0};
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        result.output.append(buffer, (size_t)n);
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

void FaultAgain(const char *) { raise(SIGSEGV); }

} // namespace

TEST(FatalSignal, EachFaultShutsDownAndExitsWithAFailureStatus) {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) {
        childResult_t r = RunChild([sig] {
            Sys_InstallSignalHandlers();
            raise(sig);
            printf("still running\n");
        });
        EXPECT_EQ(r.output, "Received signal " + std::to_string(sig) + ", exiting...\n") << sig;
        ASSERT_TRUE(WIFEXITED(r.status)) << sig;
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << sig;
    }
}

// A request to end is only noted: the main loop acts on it at the top of its next frame.
TEST(FatalSignal, EachRequestToEndIsNotedForTheMainLoop) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        childResult_t r = RunChild([sig] {
            Sys_InstallSignalHandlers();
            printf("pending %d\n", Sys_PendingSignal());
            raise(sig);
            printf("pending %d\n", Sys_PendingSignal());
        });
        EXPECT_EQ(r.output, "pending 0\npending " + std::to_string(sig) + "\n") << sig;
        ASSERT_TRUE(WIFEXITED(r.status)) << sig;
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << sig;
    }
}

TEST(FatalSignal, TerminationFromOutsideIsNoted) {
    childResult_t r = RunChild(
        [] {
            Sys_InstallSignalHandlers();
            printf("ready\n");
            fflush(stdout);
            while (!Sys_PendingSignal())
                pause();
            printf("pending %d\n", Sys_PendingSignal());
        },
        [](pid_t pid) {
            usleep(200 * 1000);
            kill(pid, SIGTERM);
        });
    EXPECT_EQ(r.output, "ready\npending 15\n");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

// The second signal, while the first one's shutdown is still under way, ends the process at once.
TEST(FatalSignal, ASecondSignalExitsAtOnce) {
    childResult_t again = RunChild([] {
        Sys_InstallSignalHandlers();
        raise(SIGTERM);
        raise(SIGINT);
        printf("still running\n");
    });
    EXPECT_EQ(again.output, "DOUBLE SIGNAL FAULT: Received signal 2, exiting...\n");
    ASSERT_TRUE(WIFEXITED(again.status));
    EXPECT_EQ(WEXITSTATUS(again.status), 1);

    childResult_t fault = RunChild([] {
        Sys_InstallSignalHandlers();
        sysFatalShutdown = FaultAgain;
        raise(SIGBUS);
    });
    EXPECT_EQ(fault.output, "Received signal 7, exiting...\nDOUBLE SIGNAL FAULT: Received signal 11, exiting...\n");
    ASSERT_TRUE(WIFEXITED(fault.status));
    EXPECT_EQ(WEXITSTATUS(fault.status), 1);
}

TEST(FatalSignal, WithoutInstallationTheDefaultsStand) {
    childResult_t r = RunChild([] {
        raise(SIGTERM);
        printf("still running\n");
    });
    EXPECT_EQ(r.output, "");
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
}
