// Our renderer's test view (its picture and last frame) through the library the engine loaded from
// the content folder; null while it is not loaded.
#pragma once

#include "re_record.h"

#include <dlfcn.h>

#include <string>

inline const reTestView_t *VT_RendererView(const std::string &contentDir) {
    void *lib = dlopen((contentDir + "/vtmod/vantrix_tdg_opengl_x86_64.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return nullptr;
    auto view = (const reTestView_t *(*)())dlsym(lib, "RE_TestView");
    dlclose(lib); // drops only the count this lookup added
    return view ? view() : nullptr;
}
