// The terminal console (first cut: plain lines from standard input).
#include "common/common.h"
#include "platform/sys_public.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static bool termOpen;
static char pending[4096];
static int pendingLength;
static char lineOut[4096];

int Sys_TermOpen() {
    if (!Cvar_IntValue("ttycon"))
        return 1;
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL, 0) | O_NONBLOCK);
    termOpen = true;
    return isatty(STDIN_FILENO) ? 0 : 2;
}

void Sys_TermClose() {
    if (termOpen)
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL, 0) & ~O_NONBLOCK);
    termOpen = false;
}

void Sys_TermWrite(const char *text) {
    fputs(text, stderr);
}

const char *Sys_TermPollLine() {
    if (!termOpen)
        return nullptr;
    for (;;) {
        if (char *nl = (char *)memchr(pending, '\n', pendingLength)) {
            int n = (int)(nl - pending);
            memcpy(lineOut, pending, n);
            lineOut[n] = 0;
            pendingLength -= n + 1;
            memmove(pending, nl + 1, pendingLength);
            return lineOut;
        }
        if (pendingLength == (int)sizeof(pending))
            pendingLength = 0; // a line longer than any command: drop it
        ssize_t r = read(STDIN_FILENO, pending + pendingLength, sizeof(pending) - pendingLength);
        if (r <= 0)
            return nullptr;
        pendingLength += (int)r;
    }
}
