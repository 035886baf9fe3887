// Starts the engine with a fresh home folder for console tests.
#pragma once

#include <gtest/gtest.h>

#include "common/com_field.h"
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include "../../vt_engine_fixture.h"

// Starts an engine on a fresh home folder and returns that folder, so that tests can find the
// files written there. The home is set up before the engine starts, and the base path follows the
// caller's own settings.
inline std::string Console_Start(const char *commandLine = "+set dedicated 1") {
    std::string home = vt_test::UseFreshHome("vt-console");
    vt_test::StartEngine(std::string(commandLine) + " +set fs_basepath " VT_SOURCE_DIR "/content");
    return home;
}

inline std::string Console_ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Captures what is printed while it lives.
struct printCapture_t {
    // Static because the callback is a lambda without captures, so captures cannot overlap.
    static inline std::string text;
    char buffer[65536];
    printCapture_t() {
        text.clear();
        Com_RedirectStart(buffer, sizeof(buffer), [](const char *t) { text += t; });
    }
    std::string Take() {
        Com_RedirectStop();
        return text;
    }
};
