// The leak checker ignores what the display and audio libraries keep for the process's life.
//
// Mesa's software driver is unloaded when the window closes, so by the time
// the checker reports, the frames inside it have no module name and no
// pattern below can match them. The fast unwinder also stops at the driver's
// first frame (it keeps no frame pointers), so its leaks were recorded as
// allocator plus one nameless frame. Recording stacks with the full unwinder
// keeps the frames of the libraries that called into the driver (libGLX,
// libSDL2), which stay loaded and are matched by name. Our own code appears
// in none of these patterns, so a leak allocated there is still reported.
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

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
