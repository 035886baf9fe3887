// What the picture readers' fuzz targets check of every decode: a picture
// within the size asked for, every pixel readable, or a refusal with its
// reason and nothing allocated.
#pragma once

#include "re_picture.h"

#include <cstdlib>

inline void FuzzCheckDecoded(bool decoded, rePicture_t &picture, int maxSide) {
    if (decoded) {
        if (picture.width <= 0 || picture.height <= 0 || picture.width > maxSide || picture.height > maxSide)
            abort();
        // A read of an unwritten pixel is the sanitizer's to catch.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < (size_t)picture.width * picture.height * 4; i++)
            sum = (uint8_t)(sum + picture.rgba[i]);
        free(picture.rgba);
    } else if (picture.rgba || !picture.error[0]) {
        abort();
    }
}
