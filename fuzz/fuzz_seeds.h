// Seeds a fuzz target writes for itself at start-up, into the build's seed
// folder for that target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline void FuzzWriteSeed(const char *target, const std::string &name, const uint8_t *data, size_t size) {
    std::string path = std::string(VT_BINARY_DIR "/fuzz-seeds/") + target + "/" + name;
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

inline void FuzzWriteSeed(const char *target, const std::string &name, const std::vector<uint8_t> &file) {
    FuzzWriteSeed(target, name, file.data(), file.size());
}

// A small RGBA picture with varied channels, for the picture readers' seeds.
inline std::vector<uint8_t> FuzzSeedPixels(int width, int height) {
    std::vector<uint8_t> rgba((size_t)width * height * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = (uint8_t)(i % 3 == 0 ? 200 : i * 11);
    return rgba;
}
