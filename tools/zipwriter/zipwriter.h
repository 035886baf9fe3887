// Builds zip archives in memory: stored and deflated entries, comments,
// leading junk, and the offsets tests need to damage an archive on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zipw {

struct Entry {
    Entry() = default;
    Entry(std::string n, std::string d, int m = 8) : name(std::move(n)), data(std::move(d)), method(m) {}
    std::string name;
    std::string data;
    int method = 8;          // 0 stored, 8 deflated; any other value stores the bytes under that method
    int localMethod = -1;    // method written in the local header; -1 = same as method
    std::string extra;       // extra field, written in both headers
    std::string comment;     // file comment (central directory only)
    uint32_t dosTime = 0x4A210000; // 2017-01-01 00:00
};

struct Options {
    std::string leadingJunk; // bytes before the archive (a self-extractor stub)
    std::string comment;     // archive comment
    std::string trailingJunk; // bytes after the end record, inside the comment's reach
};

// Where the parts of a built archive lie, in bytes from the start.
struct Layout {
    std::vector<size_t> localHeaders;
    std::vector<size_t> centralRecords;
    size_t centralStart = 0;
    size_t endRecord = 0;
};

std::string Build(const std::vector<Entry> &entries, const Options &options = {}, Layout *layout = nullptr);
bool WriteFile(const std::string &path, const std::string &bytes);
void PutLE16(std::string &bytes, size_t at, uint16_t value);
void PutLE32(std::string &bytes, size_t at, uint32_t value);

// A small set of valid and broken archives, for fuzz seeds.
std::vector<std::pair<std::string, std::string>> SeedArchives();

} // namespace zipw
