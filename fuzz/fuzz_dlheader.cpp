// Fuzzes the reading of a download's Content-Disposition header line: whatever a web server sends,
// an accepted name is a bare package name.
#include <cstdlib>
#include <cstring>

#include "client/cl_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char name[4096];
    int found = Com_DL_DispositionName((const char *)data, size, name, sizeof(name));
    if (found > 0) {
        if (!name[0] || name[0] == '.' || strstr(name, "..") || strpbrk(name, "/\\:"))
            abort();
        for (const char *c = name; *c; c++)
            if (*c < 32 || *c > 126)
                abort();
    }
    return 0;
}
