// The leak checker ignores what the display and audio libraries keep for the process's life.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libX11.so\n"
           "leak:libxcb\n"
           "leak:libGLX\n"
           "leak:libGL.so\n"
           "leak:libEGL\n"
           "leak:libgallium\n"
           "leak:swrast_dri\n"
           "leak:libLLVM\n"
           "leak:libdbus\n"
           "leak:libvulkan\n"
           "leak:libvulkan_lvp\n"
           "leak:libSDL2\n"
           "leak:libpulse\n"
           "leak:libasound\n";
}
