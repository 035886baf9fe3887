// A virtual X server of the test's own: started with -displayfd, so the display number comes from the server
// itself and no fixed number can collide. It dies with the process that started it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline bool VT_HaveXvfb() { return system("command -v Xvfb >/dev/null 2>&1") == 0; }

// The display (":N") of a new server, with *server its process; "" when it did not come up.
inline std::string VT_StartXvfb(pid_t *server) {
    *server = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM); // a test that dies takes its server along
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return "";
    }
    *server = child;
    char number[32] = {};
    size_t got = 0;
    pollfd p = {fds[0], POLLIN, 0};
    while (got < sizeof(number) - 1 && poll(&p, 1, 10000) > 0) {
        ssize_t r = read(fds[0], number + got, sizeof(number) - 1 - got);
        if (r <= 0)
            break;
        got += (size_t)r;
        if (strchr(number, '\n'))
            break;
    }
    close(fds[0]);
    char *end = strchr(number, '\n');
    if (!end)
        return "";
    *end = 0;
    return std::string(":") + number;
}

// What a program needs in its environment to draw in software on `display`, "NAME=value" each. The GL
// driver's shader cache would be written below the user's own home, whatever HOME says: none is kept.
inline std::vector<std::string> VT_SoftwareDisplayEnv(const std::string &display) {
    return {"DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11", "MESA_SHADER_CACHE_DISABLE=true"};
}

// One server for the whole process, started at the first call; its display, or "" when Xvfb is missing or
// did not come up. It ends with the process.
inline std::string VT_ProcessXvfb() {
    static std::string display;
    static bool tried;
    if (!tried) {
        tried = true;
        pid_t server;
        if (VT_HaveXvfb())
            display = VT_StartXvfb(&server);
    }
    return display;
}

// The same set in this process, for itself and the children it starts.
inline void VT_UseSoftwareDisplay(const std::string &display) {
    for (const std::string &e : VT_SoftwareDisplayEnv(display)) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
}
