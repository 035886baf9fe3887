// How often a text stands in a test's captured output, overlapping places each counted.
#pragma once

#include <cstddef>
#include <string>

inline size_t VT_CountOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}
