// Feeds random country database files to the loader and looks addresses up in what loads.
#include "server/sv_services.h"

#include <cstdlib>
#include <cstring>

static char printSink[4096];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 20)
        return 0;
    auto *block = (uint8_t *)Z_Malloc((int)size);
    memcpy(block, data, size);
    const bool loaded = SV_InstallIP4DB(block, (int)size);
    if (loaded != (SV_IP4DBCount() > 0))
        abort();
    for (uint32_t a : {0u, 1u, 0x7F000001u, 0x41414141u, 0x80000000u, 0xFFFFFFFFu}) {
        const char *code = SV_LookupIP4(a);
        if (code[0] && (strlen(code) != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z'))
            abort();
        SV_CountryName(code);
    }
    if (size >= 8 && loaded) {
        // The first address of every record finds a code.
        const uint32_t first = (uint32_t)data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3];
        if (!SV_LookupIP4(first)[0])
            abort();
    }
    SV_FreeIP4DB();
    return 0;
}
