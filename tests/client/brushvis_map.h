// The shaders of the maps the brush visualisation is tried on, in the order of their numbers.
#pragma once

#include "bspwriter.h"
#include "client/cl_hud.h"

#include <vector>

enum : int { SH_SOLID, SH_CLIP, SH_SLICK, SH_LADDER, SH_TRIGGER };

inline std::vector<bspwShader_t> BV_Shaders() {
    return {{"textures/solid", 0, 1},
            {"common/clip", 0, 0x10000},
            {"textures/slick", HUD_SURF_SLICK, 1},
            {"textures/ladder", HUD_SURF_LADDER, 1},
            {"common/trigger", 0, 0x40000000}};
}
