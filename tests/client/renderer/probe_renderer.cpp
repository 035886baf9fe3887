// A renderer library for the loader's tests, built in variants: it writes
// what the engine asked of it into the cvar "probe_log", which outlives the
// library. PROBE_NO_ENTRY leaves out GetRefAPI, PROBE_REFUSE returns no
// table, PROBE_NO_START leaves the start-up slot empty.
#include "vt_renderer.h"

#include <cstdio>

static rendererImports_t ri;
static rendererConfig_t probeConfig;

[[maybe_unused]] static void Probe_Log(const char *event) {
    char text[1024];
    snprintf(text, sizeof(text), "%s%s ", ri.cvarString("probe_log"), event);
    ri.cvarAssign("probe_log", text);
}

[[maybe_unused]] static void Probe_Stop(int code) {
    char event[32];
    snprintf(event, sizeof(event), "stop%d", code);
    Probe_Log(event);
}

[[maybe_unused]] static void Probe_Start(rendererConfig_t *config) {
    config->videoWidth = 320;
    config->videoHeight = 200;
    config->maxTextureSize = 1024;
    probeConfig = *config;
    ri.captureScaling(320, 200, 2.0f);
    Probe_Log("start");
}

[[maybe_unused]] static int Probe_Handle(const char *name) { return name[0]; }
[[maybe_unused]] static const rendererConfig_t *Probe_Config() { return &probeConfig; }

[[maybe_unused]] static rendererExports_t probeExports;

#ifndef PROBE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) rendererExports_t *GetRefAPI(int version,
                                                                            const rendererImports_t *imports) {
    ri = *imports;
    char event[32];
    snprintf(event, sizeof(event), "entry%d", version);
    Probe_Log(event);
    ri.printAtLevel(PRINT_PLAIN, "probe plain %d\n", 1);
    ri.printAtLevel(PRINT_DEVELOPER, "probe developer %d\n", 2);
    ri.printAtLevel(PRINT_WARNING, "probe warning %d\n", 3);
    ri.printAtLevel(PRINT_ERROR, "probe error %d\n", 4);
#ifdef PROBE_REFUSE
    return nullptr;
#else
    probeExports.stop = Probe_Stop;
#ifndef PROBE_NO_START
    probeExports.startLoading = Probe_Start;
#endif
    probeExports.shaderHandle = Probe_Handle;
    probeExports.configRecord = Probe_Config;
    return &probeExports;
#endif
}
#endif
