// Text the window system hands us: UTF-8 input events and clipboard contents.
#include "platform/sys_sdl_local.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy: any read past the text is caught.
    std::vector<char> text(data, data + size);
    int codePoints[64];
    int n = IN_DecodeUtf8(text.data(), text.size(), codePoints, 64);
    for (int i = 0; i < n; i++)
        if (codePoints[i] < 0 || codePoints[i] > 0x1FFFFF)
            __builtin_trap();

    std::vector<char> line(data, data + size);
    line.push_back(0);
    size_t before = strlen(line.data());
    Sys_CutClipboardLine(line.data());
    if (strlen(line.data()) > before)
        __builtin_trap();
    return 0;
}
