// Picture files the renderer decodes itself, held whole in memory: TGA and
// PNG into malloc'd RGBA rows, top row first. A picture wider or taller than
// maxSide is refused from its header, before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct rePicture_t {
    int width, height; // from the header, also when the picture is refused
    uint8_t *rgba;     // the caller frees it
    char error[128];   // why it was refused
};

bool R_DecodeTGA(const uint8_t *data, size_t size, int maxSide, rePicture_t *out);
bool R_DecodePNG(const uint8_t *data, size_t size, int maxSide, rePicture_t *out);
