// Fatal signals, in forked children: messages, exit statuses, the double fault.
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

TEST(FatalSignal, EachSignalShutsDownAndExitsWithAFailureStatus) {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGHUP, SIGQUIT, SIGTRAP, SIGTERM}) {
        childResult_t r = RunChild([sig] {
            Sys_InstallSignalHandlers();
            raise(sig);
            printf("still running\n");
        });
        EXPECT_EQ(r.output, "Received signal " + std::to_string(sig) + ", exiting...\n") << sig;
        ASSERT_TRUE(WIFEXITED(r.status)) << sig;
        EXPECT_EQ(WEXITSTATUS(r.status), 128 + sig) << sig;
    }
}

TEST(FatalSignal, TerminationFromOutsideIsCaught) {
    childResult_t r = RunChild(
        [] {
            Sys_InstallSignalHandlers();
            printf("ready\n");
            fflush(stdout);
            for (;;)
                pause();
        },
        [](pid_t pid) {
            usleep(200 * 1000);
            kill(pid, SIGTERM);
        });
    EXPECT_EQ(r.output, "ready\nReceived signal 15, exiting...\n");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGTERM);
}

TEST(FatalSignal, AFaultDuringTheShutdownExitsAtOnce) {
    childResult_t r = RunChild([] {
        Sys_InstallSignalHandlers();
        sysFatalShutdown = FaultAgain;
        raise(SIGTERM);
    });
    EXPECT_EQ(r.output, "Received signal 15, exiting...\nDOUBLE SIGNAL FAULT: Received signal 11, exiting...\n");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
}

TEST(FatalSignal, InterruptIsIgnoredOnceInstalled) {
    childResult_t r = RunChild([] {
        Sys_InstallSignalHandlers();
        raise(SIGINT);
        printf("still running\n");
    });
    EXPECT_EQ(r.output, "still running\n");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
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
