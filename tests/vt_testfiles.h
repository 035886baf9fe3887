// Reading and writing files in tests: only inside the test program's own temporary folders
// (VT_TestTempDir), and for reading also in our fixture content of the source and build trees. Any
// other path fails the test, so a check never looks at a file some other run left, nor writes one.
#pragma once

#ifndef VT_NO_GTEST
#include <gtest/gtest.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vt_tempdir.h"

// Fails the running test; a benchmark, which has none, stops.
inline void VT_RefusePath(const char *what, const std::string &path) {
#ifdef VT_NO_GTEST
    fprintf(stderr, "%s: \"%s\"\n", what, path.c_str());
    abort();
#else
    ADD_FAILURE() << what << ": \"" << path << "\"";
#endif
}

inline bool VT_InFixtureTree(const std::string &path) {
    const std::string p = std::filesystem::path(path).lexically_normal().string();
    for (const char *root : {
#ifdef VT_SOURCE_DIR
             VT_SOURCE_DIR,
#endif
#ifdef VT_BINARY_DIR
             VT_BINARY_DIR,
#endif
#ifdef SV_CONTENT_DIR
             SV_CONTENT_DIR,
#endif
             (const char *)nullptr}) {
        if (!root)
            continue;
        const std::string r = std::filesystem::path(root).lexically_normal().string();
        if (p.compare(0, r.size(), r) == 0 && (p.size() == r.size() || p[r.size()] == '/'))
            return true;
    }
    return false;
}

// The whole file, or "" when it is missing; a path outside the test's folders and the fixtures fails the test.
inline std::string VT_ReadFile(const std::string &path) {
    if (!VT_InTestTempDir(path) && !VT_InFixtureTree(path)) {
        VT_RefusePath("a test read outside its temporary folders", path);
        return "";
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the whole file; false, with the test failed, for a path outside the test's temporary folders.
inline bool VT_WriteFile(const std::string &path, const std::string &bytes) {
    if (!VT_InTestTempDir(path)) {
        VT_RefusePath("a test wrote outside its temporary folders", path);
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return !out.fail();
}
