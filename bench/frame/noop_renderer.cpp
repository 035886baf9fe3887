// The benchmark's baseline renderer: it hands out handles, says the screen is 1280 x 1024 (or the custom size
// of "r_mode -1") and draws nothing, so a frame with it costs the engine and the modules alone.
#include "vt_renderer.h"

#include <cstring>
#include <initializer_list>

namespace {
// GetRefAPI copies the engine's imports into ri and returns a table of stubs; it must run before
// Noop_Start, which calls through ri. Start settles the screen size and keeps a copy of the
// configuration for Noop_Config. Registration is the one service with lasting state: names are
// remembered so that handles stay stable until Noop_Stop. The drawing stubs ignore their
// arguments, while some queries return fixed answers or clear their outputs.
rendererImports_t ri;
rendererConfig_t noopConfig;
rendererExports_t noopExports;
constexpr int NOOP_NAMES = 1024;
char names[NOOP_NAMES][64];
int nameCount;

// Sets only the fields below and leaves the rest of the caller's record as it was.
void Noop_Start(rendererConfig_t *config) {
    int width = 1280, height = 1024;
    if (ri.cvarInteger("r_mode") == -1)
        width = ri.cvarInteger("r_customWidth"), height = ri.cvarInteger("r_customHeight");
    config->videoWidth = width;
    config->videoHeight = height;
    config->windowAspect = (float)width / (float)height;
    config->colorBitCount = 24;
    config->maxTextureSize = 4096;
    config->textureUnitCount = 1;
    // Copied after the fields are set, so Noop_Config later reports what the engine was given.
    noopConfig = *config;
    ri.captureScaling(width, height, 1.0f);
}

// A handle is the name's index plus one, which leaves 0 to mean refused. The first name gets 1,
// and asking for it again gives 1 again. Four slots of the export table share this function, so a
// name has one handle whichever slot asks.
int Noop_Handle(const char *name) {
    // The limit of 63 characters leaves room for the terminator, which the strcpy below relies on.
    if (!name || !name[0] || strlen(name) >= 64)
        return 0;
    for (int i = 0; i < nameCount; i++)
        if (!strcmp(names[i], name))
            return i + 1;
    // Tested after the search, so names already known still resolve when the table is full.
    if (nameCount == NOOP_NAMES)
        return 0;
    strcpy(names[nameCount], name);
    return ++nameCount;
}

// Numbering starts again at 1, so handles from before a stop may then stand for other names.
void Noop_Stop(int) { nameCount = 0; }
void Noop_Nothing() {}
void Noop_Name(const char *) {}
void Noop_Frame(int) {}
void Noop_Finish(int *front, int *back) {
    if (front)
        *front = 0;
    if (back)
        *back = 0;
}
void Noop_Colour(const float *) {}
void Noop_Stretched(float, float, float, float, float, float, float, float, int) {}
void Noop_Entity(const void *, int) {}
void Noop_Scene(const void *) {}
void Noop_Polygons(int, int, const void *, int) {}
void Noop_Light(const float *, float, float, float, float) {}
int Noop_Point(const float *, float *, float *, float *) { return 0; }
void Noop_Raw(int, int, int, int, int, int, const uint8_t *, int, int) {}
void Noop_Upload(int, int, int, int, const uint8_t *, int, int) {}
int Noop_Fragments(int, const void *, const void *, int, void *, int, void *) { return 0; }
int Noop_ModelA(void *, int, int, int, float, const char *) { return 0; }
// Reports an empty box at the origin; either pointer may be null.
void Noop_ModelB(int, float *mins, float *maxs) {
    for (float *v : {mins, maxs})
        if (v)
            v[0] = v[1] = v[2] = 0;
}
void Noop_NamedRecord(const char *, int, void *) {}
void Noop_ThreeNames(const char *, const char *, const char *) {}
// Leaves an empty string, provided there is room for its terminator.
int Noop_Token(char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = 0;
    return 0;
}
int Noop_TwoPoints(const float *, const float *) { return 1; }
void Noop_Grab(int, int, uint8_t *, uint8_t *, int) {}
const rendererConfig_t *Noop_Config() { return &noopConfig; }
void Noop_Active(int) {}
// The array is static because the caller receives a pointer to it. Read as normal and distance,
// each plane gives 0 - (-1) = 1 for any point, so nothing lies behind one.
const planeEq_t *Noop_Planes() {
    static planeEq_t planes[5];
    for (planeEq_t &p : planes)
        p = {{0, 0, 0}, -1.0f, 3, 0, {0, 0}};
    return planes;
}
} // namespace

extern "C" __attribute__((visibility("default"))) rendererExports_t *GetRefAPI(int version,
                                                                            const rendererImports_t *imports) {
    if (!imports || version != RENDERER_INTERFACE_VERSION)
        return nullptr;
    ri = *imports;
    // Filled by position, so the order must follow the fields of rendererExports_t. Several slots
    // share a stub, and three stay null.
    noopExports = {
        Noop_Stop,      Noop_Start,     Noop_Handle,      Noop_Handle,     Noop_Handle,    Noop_Handle,
        Noop_Name,      Noop_Nothing,   Noop_Nothing,     Noop_Nothing,    Noop_Entity,    Noop_Polygons,
        Noop_Point,     Noop_Light,     Noop_Light,       nullptr,         Noop_Scene,     Noop_Colour,
        Noop_Stretched, Noop_Raw,       Noop_Upload,      Noop_Frame,      Noop_Finish,    Noop_Fragments,
        Noop_ModelA,    Noop_ModelB,    Noop_NamedRecord, Noop_ThreeNames, Noop_Token,     Noop_TwoPoints,
        Noop_Grab,      Noop_Nothing,   nullptr,          nullptr,         Noop_Nothing,   Noop_Config,
        Noop_Active,    Noop_Nothing,   Noop_Planes,
    };
    return &noopExports;
}
