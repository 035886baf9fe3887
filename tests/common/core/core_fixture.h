// Starts the engine core inside a test process, with a fresh home folder.
#pragma once

#include <gtest/gtest.h>

#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <string>

inline std::string VT_MakeTempDir() {
    char tmpl[] = "/tmp/vt-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

// Runs start-up with the given command line and a new HOME; the line lives
// for the rest of the process, as start-up expects.
// The bundled content folder, which holds the "default.cfg" start-up needs.
inline std::string VT_ContentArgs() { return std::string(" +set fs_basepath ") + VT_SOURCE_DIR "/content"; }

inline std::string VT_StartEngine(const char *commandLine) {
    std::string home = VT_MakeTempDir();
    setenv("HOME", home.c_str(), 1);
    Com_Startup(strdup((commandLine + VT_ContentArgs()).c_str()));
    return home;
}
