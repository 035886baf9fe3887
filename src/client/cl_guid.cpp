// The player identity key: random bytes in the home path whose digest lets
// servers recognise a player without the client ever sending the bytes.
#include "client/cl_guid.h"

#include "common/com_digest.h"
#include "common/common.h"
#include "filesystem/fs_public.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

static const char KEY_FILE_NAME[] = "vkey";

// The key file's length (-1 when absent); the bytes only for a whole key.
static int CL_ReadKeyFile(uint8_t key[CL_KEY_FILE_BYTES]) {
    fsHandle_t f = 0;
    int length = FS_SV_FOpenFileRead(KEY_FILE_NAME, &f);
    if (!f)
        return -1;
    if (length == CL_KEY_FILE_BYTES && key && FS_Read(key, CL_KEY_FILE_BYTES, f) != CL_KEY_FILE_BYTES)
        length = -1;
    FS_CloseHandle(f);
    return length;
}

// The key is a secret: the file is created for its owner alone, and an
// existing file with wider rights is narrowed before the new key goes in.
static bool CL_WriteKeyFile(const uint8_t *key) {
    char osPath[4096];
    Com_sprintf(osPath, sizeof(osPath), "%s/%s", FS_HomeOrBasePath(), KEY_FILE_NAME);
    FS_MakeParentDirs(osPath);
    int fd = open(osPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    int done = 0;
    while (ok && done < CL_KEY_FILE_BYTES) {
        ssize_t n = write(fd, key + done, (size_t)(CL_KEY_FILE_BYTES - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += (int)n;
    }
    if (close(fd) != 0)
        ok = false;
    return ok;
}

void CL_EnsureKeyFile() {
    int length = CL_ReadKeyFile(nullptr);
    if (length == CL_KEY_FILE_BYTES) {
        Com_Print("VKEY found.\n");
        return;
    }
    if (length > 0)
        Com_Print("VKEY file size != %d, regenerating\n", CL_KEY_FILE_BYTES);
    Com_Print("VKEY building random string\n");
    uint8_t key[CL_KEY_FILE_BYTES];
    Com_RandomBytes(key, sizeof(key));
    if (!CL_WriteKeyFile(key)) {
        Com_Print("VKEY could not open %s for write\n", KEY_FILE_NAME);
        return;
    }
    Com_Print("VKEY generated\n");
}

void CL_UpdateGuid(const char *address, int length) {
    uint8_t key[CL_KEY_FILE_BYTES];
    if (CL_ReadKeyFile(key) != CL_KEY_FILE_BYTES) {
        Cvar_Assign("cl_guid", "");
        return;
    }
    if (!address || length <= 0 || !address[0])
        length = 0;
    Cvar_Assign("cl_guid", Com_BufferMD5Hex(address, length, key, CL_KEY_FILE_BYTES));
}
