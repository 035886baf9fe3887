// "botlib.log": the library's own log file under the home path, a developer aid.
#include "botlib/bl_local.h"

#include "filesystem/fs_public.h"
#include "platform/sys_public.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Writes printf-style text to one file held in botLog. BotLog_Open does nothing unless the
// variable log is non-zero, and it refuses a second open; until it succeeds BotLog_Write drops its
// text.
struct botLog_t {
    FILE *file;
    char name[1024];
} botLog;
} // namespace

bool BotLog_IsOpen() { return botLog.file != nullptr; }

void BotLog_Open(const char *fileName) {
    if (!BotVar_ObtainValue("log", "0"))
        return;
    if (!fileName || !fileName[0]) {
        BotLib_Print(BLPRINT_MESSAGE, "openlog <filename>\n");
        return;
    }
    if (botLog.file) {
        BotLib_Print(BLPRINT_ERROR, "log file %s is already opened\n", botLog.name);
        return;
    }
    const char *path = FS_JoinOSPath(Cvar_StringValue("fs_homepath"), "", fileName);
    // Opening with w empties a log left from an earlier run.
    botLog.file = Sys_OpenStdioFile(path, "wb");
    if (!botLog.file) {
        // EIO stands in when errno is 0, so that the message names an error rather than success.
        BotLib_Print(BLPRINT_ERROR, "can't open the log file %s: %s\n", fileName, strerror(errno ? errno : EIO));
        return;
    }
    V_strncpyz(botLog.name, fileName, sizeof(botLog.name));
    BotLib_Print(BLPRINT_MESSAGE, "Opened log %s\n", botLog.name);
}

void BotLog_Close() {
    if (!botLog.file)
        return;
    if (fclose(botLog.file)) {
        // The stream is gone either way; forget it so that it is never used again.
        botLog.file = nullptr;
        BotLib_Print(BLPRINT_ERROR, "can't close log file %s\n", botLog.name);
        return;
    }
    botLog.file = nullptr;
    BotLib_Print(BLPRINT_MESSAGE, "Closed log %s\n", botLog.name);
}

void BotLog_Write(const char *fmt, ...) {
    if (!botLog.file)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(botLog.file, fmt, ap);
    va_end(ap);
    // Flushed on each write, so the text has left the stdio buffer if the program dies right
    // after.
    fflush(botLog.file);
}
