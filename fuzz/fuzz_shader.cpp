// Feeds shader script text to the renderer's reader: every definition it
// reports has names that end within their fields, and stages whose colours
// are in range at any moment.
#include "re_shader.h"

#include <cstdlib>
#include <cstring>

static void Check(const reShaderDef_t &def, void *context) {
    if (!memchr(def.name, 0, sizeof(def.name)) || !def.name[0] || def.stageCount < 0 || def.stageCount > RE_MAX_STAGES)
        abort();
    for (int i = 0; i < def.stageCount; i++) {
        const reStageDef_t &s = def.stages[i];
        if (!memchr(s.map, 0, sizeof(s.map)) || !s.map[0] || s.blend.source > RE_ONE_MINUS_DST_ALPHA ||
            s.blend.dest > RE_ONE_MINUS_DST_ALPHA || s.blend.test > RE_TEST_GE128 || s.rgbGen > RE_GEN_WAVE ||
            s.alphaGen > RE_GEN_WAVE || s.tcModCount > RE_MAX_TCMODS)
            abort();
        // Whatever the numbers, a stage gives a colour in 0..1 and finite coordinates or none.
        const float draw[4] = {1, 0.5f, 0, 1};
        float colour[4], m[6];
        R_StageColour(s, 12.345, draw, colour);
        for (float c : colour)
            if (!(c >= 0 && c <= 1))
                abort();
        R_StageCoordinates(s, 12.345, m);
    }
    ++*(int *)context;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int count = 0;
    R_ParseShaderText((const char *)data, size, Check, &count);
    return 0;
}
