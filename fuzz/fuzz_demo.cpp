// Fuzzes both demo readers through the "demo" command: the first byte picks
// the classic form (even) or the ".tdgdemo" form (odd), the rest is the file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_demo.h"
#include "shell/sh_public.h"
#include "network/net_public.h"
#include "../tests/vt_tempdir.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string home = VT_TestTempDir("vt-fuzz-demo");
    if (home.empty())
        abort();
    setenv("HOME", home.c_str(), 1);
    std::string line = "+set dedicated 0 +set fs_basepath " VT_BINARY_DIR "/content +set fs_homepath " + home +
                       " +set net_enabled 0 +set r_headless 1";
    Com_Startup(strdup(line.c_str()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4 * MAX_MSGLEN)
        return 0;
    bool tdg = data[0] & 1;
    const char *path = tdg ? "demos/fuzz.tdgdemo" : "demos/fuzz.dm_71";
    fsHandle_t f = FS_FOpenFileWrite(path);
    if (!f)
        abort();
    FS_Write(data + 1, (int)size - 1, f);
    FS_CloseHandle(f);
    Com_ResetErrorState();
    try {
        Cmd_Tokenize(tdg ? "demo fuzz" : "demo fuzz.dm_71");
        CL_Demo_f();
        // The rest as the client game asks for it; each call reads one record.
        for (int i = 0; i < 4 * MAX_MSGLEN && clientDemo.demoPlaying; i++)
            CL_ReadNextDemoMessage();
    } catch (const comAbort_t &) {
    }
    // Whatever the file held, playback is over and nothing stays open.
    if (clientDemo.demoPlayFile || clientDemo.demoPlaying)
        abort();
    return 0;
}
