// Starts the engine inside a test process, with a fresh home folder.
#pragma once

#include <gtest/gtest.h>

#include "common/common.h"
#include "shell/sh_public.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include "../vt_tempdir.h"

inline std::string VT_MakeTempDir() {
    std::string dir = VT_TestTempDir("vt-test");
    if (dir.empty())
        ADD_FAILURE() << "no temporary folder could be made under " << VT_TempRoot();
    return dir;
}

// Runs start-up with the given command line and a new HOME (or the one
// given: a death test makes it before its child starts, since a child that
// dies leaves what it made behind); the line lives for the rest of the
// process, as start-up expects.
// The bundled content folder, which holds the "default.cfg" start-up needs.
inline std::string VT_ContentArgs() { return std::string(" +set fs_basepath ") + VT_SOURCE_DIR "/content"; }

inline std::string VT_StartEngine(const char *commandLine, std::string home = "") {
    if (home.empty())
        home = VT_MakeTempDir();
    setenv("HOME", home.c_str(), 1);
    Com_Startup(strdup((commandLine + VT_ContentArgs()).c_str()));
    return home;
}
