// Temporary folders for tests and fuzzers: made under $TMPDIR (else /tmp) and removed, with all they
// hold, when the process that made them exits normally. A forked child that exits (a death test)
// leaves its parent's folders alone. A process that ends otherwise (the engine leaves through _exit,
// a death test's child dies, a test is killed) leaves them to a sweeper, which removes them once no
// process that made them is left. The folders a process made are the only ones its tests may
// write in (VT_InTestTempDir; tests/vt_testfiles.h reads and writes through it).
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vt_tempdir_detail {
struct registry_t {
    pid_t owner = getpid();
    std::vector<std::string> dirs;
    int sweeper = -1; // the write end of the sweeper's pipe, kept by forked children, closed by exec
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

// A shell that gathers the folders' names and removes them when the last holder of the write end of
// its pipe is gone. Started once per process, before its first folder. (A pipe, not a socket: the
// socket header's AF_ macros would clash with the bot library's names.)
inline void StartSweeper(registry_t &r) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        // Only what is safe between fork and exec.
        dup2(ends[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setsid(); // out of the test's process group, which a time-out kills
        execl("/bin/sh", "sh", "-c",
              "while IFS= read -r d; do set -- \"$@\" \"$d\"; done; [ $# -eq 0 ] || rm -rf -- \"$@\"", "sh",
              (char *)nullptr);
        _exit(0);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return;
    }
    r.sweeper = ends[1];
}

inline void Sweep(const registry_t &r, const std::string &dir) {
    if (r.sweeper < 0)
        return;
    std::string line = dir + "\n";
    (void)!write(r.sweeper, line.data(), line.size());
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
    if (r.dirs.empty() && r.sweeper < 0) {
        vt_tempdir_detail::StartSweeper(r);
        // The libraries below the engine (the sound server's client, the GL driver) keep their run-time
        // and cache files in a folder of ours, not beside it or in the real home of the user.
        std::string run = VT_TempRoot() + "/vt-run-XXXXXX";
        if (mkdtemp(run.data())) {
            r.dirs.push_back(run);
            vt_tempdir_detail::Sweep(r, run);
            setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            setenv("XDG_CACHE_HOME", (run + "/cache").c_str(), 1);
        }
    }
    r.dirs.push_back(path);
    vt_tempdir_detail::Sweep(r, path);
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
