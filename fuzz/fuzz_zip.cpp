// Feeds random and mutated archives to the zip reader and the package loader.
#include "common/common.h"
#include "filesystem/fs_local.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include "../tests/vt_tempdir.h"

static std::string fuzzPath;
static char quiet[1 << 16];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzPath = VT_TestTempDir("vt_fuzz_zip") + "/fuzz.pkv";
    // The loader's warnings would flood the terminal.
    Com_RedirectStart(quiet, sizeof(quiet), [](const char *) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzzPath.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    FILE *f = fopen(fuzzPath.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    if (zipHandle_t *zh = Zip_Open(fuzzPath.c_str())) {
        int records = 0;
        for (int r = Zip_GoToFirstFile(zh); r == ZIP_OK && records < 4096; r = Zip_GoToNextFile(zh), records++) {
            zipFileInfo_t info;
            char name[256];
            uint8_t extra[64];
            char comment[64];
            Zip_GetCurrentFileInfo(zh, &info, name, sizeof(name), extra, sizeof(extra), comment, sizeof(comment));
            if (Zip_OpenCurrentFile(zh) != ZIP_OK)
                continue;
            uint8_t buf[4096];
            int total = 0;
            for (int n; (n = Zip_ReadCurrentFile(zh, buf, records % 2 ? 7 : sizeof(buf))) > 0 && total < (1 << 22);)
                total += n;
            Zip_CloseCurrentFile(zh);
        }
        Zip_Close(zh);
    }
    // The package loader walks the same bytes into a record (and drops the
    // previous one, whose file changed).
    FS_PakFileChecksum(fuzzPath.c_str());
    return 0;
}
