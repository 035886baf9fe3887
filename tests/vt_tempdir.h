// Temporary folders for tests and fuzzers: made under $TMPDIR (else /tmp) and removed, with all they
// hold, when the process that made them exits normally. A forked child that exits (a death test)
// leaves its parent's folders alone. The folders a process made are the only ones its tests may
// write in (VT_InTestTempDir; tests/vt_testfiles.h reads and writes through it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vt_tempdir_detail {
struct registry_t {
    pid_t owner = getpid();
    std::vector<std::string> dirs;
    ~registry_t() {
        if (getpid() != owner)
            return;
        for (const std::string &d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
};
inline registry_t &Registry() {
    static registry_t r;
    return r;
}
} // namespace vt_tempdir_detail

inline std::string VT_TempRoot() {
    const char *t = getenv("TMPDIR");
    return t && t[0] ? t : "/tmp";
}

// <TMPDIR>/<prefix>-XXXXXX, made now; "" when it cannot be made.
inline std::string VT_TestTempDir(const std::string &prefix) {
    std::string path = VT_TempRoot() + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(path.data()))
        return "";
    vt_tempdir_detail::registry_t &r = vt_tempdir_detail::Registry();
    if (r.owner != getpid()) {
        r.owner = getpid();
        r.dirs.clear();
    }
    r.dirs.push_back(path);
    return path;
}

// Whether path names something inside a folder VT_TestTempDir made in this process (the folder itself
// too). Judged on the path as written, so a folder built from an emptied name ("" + "/x") never passes.
inline bool VT_InTestTempDir(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return false;
    const std::string p = std::filesystem::path(path).lexically_normal().string();
    for (const std::string &made : vt_tempdir_detail::Registry().dirs) {
        const std::string d = std::filesystem::path(made).lexically_normal().string();
        if (p.compare(0, d.size(), d) == 0 && (p.size() == d.size() || p[d.size()] == '/'))
            return true;
    }
    return false;
}
