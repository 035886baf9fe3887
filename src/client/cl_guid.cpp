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

// The key is a secret: the new file is its owner's alone before the key goes
// in, and it takes the place of an old one (whatever that one's rights) whole.
static bool CL_WriteKeyFile(const uint8_t *key) {
    char osPath[4096];
    Com_sprintf(osPath, sizeof(osPath), "%s/%s", FS_HomeOrBasePath(), KEY_FILE_NAME);
    // Replaced whole, so a kill in the middle never leaves half a key.
    fsReplaceFile_t r;
    if (!FS_ReplaceOpen(&r, osPath, 0600))
        return false;
    if (fchmod(fileno(r.file), 0600) != 0 || fwrite(key, 1, CL_KEY_FILE_BYTES, r.file) != (size_t)CL_KEY_FILE_BYTES) {
        FS_ReplaceAbandon(&r);
        return false;
    }
    return FS_ReplaceCommit(&r);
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
