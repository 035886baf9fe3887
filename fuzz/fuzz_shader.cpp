// Feeds shader script text to the renderer's reader: every definition it
// reports has names that end within their fields.
#include "re_shader.h"

#include <cstdlib>
#include <cstring>

static void Check(const reShaderDef_t &def, void *context) {
    if (!memchr(def.name, 0, sizeof(def.name)) || !memchr(def.map, 0, sizeof(def.map)) || !def.name[0])
        abort();
    if (def.blend.source > RE_ONE_MINUS_DST_ALPHA || def.blend.dest > RE_ONE_MINUS_DST_ALPHA ||
        def.blend.test > RE_TEST_GE128)
        abort();
    ++*(int *)context;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int count = 0;
    R_ParseShaderText((const char *)data, size, Check, &count);
    return 0;
}
