// Feeds random rule texts to the filter parser; what parses must write out,
// read back to the same text and evaluate without fault.
#include "server/sv_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static char printSink[4096];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    return 0;
}

static std::string WriteOut(const filterNode_t *list) {
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    SV_FilterWrite(list, 0, f);
    fclose(f);
    std::string s(data, size);
    free(data);
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // the file reader stops at a zero byte too
    bool failed = false;
    filterNode_t *list = SV_FilterParseText(text.c_str(), "fuzz", &failed);
    if (failed)
        return 0;
    const std::string once = WriteOut(list);
    Info_BuildIndex("\\name\\^1fu^7zz\\ip\\1.2.3.4\\rate\\500\\tld\\DE");
    SV_FilterEvalList(list);
    SV_FilterFreeList(list);
    filterNode_t *again = SV_FilterParseText(once.c_str(), "fuzz", &failed);
    if (failed)
        abort();
    if (WriteOut(again) != once)
        abort();
    SV_FilterFreeList(again);
    return 0;
}
