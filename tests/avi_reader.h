// A reader of the AVI files video capture writes: it walks every chunk of the
// file and every index entry, and reports the first thing out of place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace avitest {

// One "strl" list of the header: "strh" fills the scalar fields and "strf" the byte vector. A list
// lacking either chunk is still stored, with the defaults left in place.
struct aviStream_t {
    std::string type, handler; // "vids" or "auds"; the handler's four characters
    uint32_t scale = 0, rate = 0, length = 0, suggestedBuffer = 0, sampleSize = 0;
    uint16_t frameWidth = 0, frameHeight = 0;
    std::vector<uint8_t> format; // the "strf" body
};

struct aviChunk_t {
    std::string name;
    uint32_t offset = 0; // of its header, from the "movi" name
    // Payload bytes alone, without the eight header bytes or the pad byte after an odd payload.
    uint32_t length = 0;
};

struct aviIndexEntry_t {
    std::string name;
    uint32_t flags = 0, offset = 0, length = 0;
};

// After a failure the fields read before it keep their values and the later ones their defaults,
// so look at the error before trusting the rest.
struct aviFile_t {
    std::string error; // empty when the file is whole
    size_t fileBytes = 0;
    uint32_t riffSize = 0, headerListSize = 0;
    uint32_t usecPerFrame = 0, maxBytesPerSecond = 0, flags = 0, totalFrames = 0, streamCount = 0,
             suggestedBuffer = 0, width = 0, height = 0;
    std::vector<aviStream_t> streams;
    size_t moviAt = 0; // file offset of the "movi" name
    // As stored, counted from the "movi" name, so the four bytes of the name are included.
    uint32_t moviSize = 0;
    std::vector<aviChunk_t> chunks;
    // Set as soon as the "idx1" name is found, before the entries are checked, so it can be true
    // beside an error.
    bool indexed = false;
    std::vector<aviIndexEntry_t> index;
};

// Little-endian: bytes 38 00 00 00 (hex) give 56. Each byte is widened before its shift so that a
// high top byte does not land in the sign bit of an int. A read past the end gives 0, the same as
// a stored 0.
inline uint32_t AVI_U32(const std::vector<uint8_t> &d, size_t at) {
    return at + 4 <= d.size() ? (uint32_t)d[at] | (uint32_t)d[at + 1] << 8 | (uint32_t)d[at + 2] << 16 |
                                    (uint32_t)d[at + 3] << 24
                              : 0;
}
inline uint16_t AVI_U16(const std::vector<uint8_t> &d, size_t at) {
    return at + 2 <= d.size() ? (uint16_t)(d[at] | d[at + 1] << 8) : 0;
}
// The empty string for a cut-off name equals no four-character name, so a missing chunk fails the
// same comparison as a wrong one.
inline std::string AVI_Name(const std::vector<uint8_t> &d, size_t at) {
    return at + 4 <= d.size() ? std::string((const char *)d.data() + at, 4) : std::string();
}

// A file that cannot be opened gives an empty vector, which AVI_Parse then reports as having no
// signature.
inline std::vector<uint8_t> AVI_Load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `streamed`: written into a pipe, so the sizes it could not know are 0 and there is no index.
inline aviFile_t AVI_Parse(const std::vector<uint8_t> &d, bool streamed = false) {
    aviFile_t f;
    f.fileBytes = d.size();
    // Keeps the first reason and returns a copy of what has been parsed so far.
    auto fail = [&](const std::string &why) {
        if (f.error.empty())
            f.error = why;
        return f;
    };
    if (d.size() < 12 || AVI_Name(d, 0) != "RIFF" || AVI_Name(d, 8) != "AVI ")
        return fail("no RIFF AVI signature");
    f.riffSize = AVI_U32(d, 4);
    // The stored size leaves out the name and size field before it: a file of 1000 bytes must
    // store 992. The sum is made in 64 bits so that a size near the 32-bit limit cannot wrap into
    // a match.
    if (!streamed && (uint64_t)f.riffSize + 8 != d.size())
        return fail("RIFF size " + std::to_string(f.riffSize) + " for a file of " + std::to_string(d.size()));
    if (AVI_Name(d, 12) != "LIST" || AVI_Name(d, 20) != "hdrl")
        return fail("no header list");
    f.headerListSize = AVI_U32(d, 16);
    // List sizes count from the list's type name, here at byte 20, so a size of 292 ends the
    // header at 312.
    const size_t headerEnd = 20 + (size_t)f.headerListSize;
    if (headerEnd > d.size())
        return fail("header list runs past the file");
    // The header list: "avih", then one "strl" per stream.
    for (size_t at = 24; at < headerEnd;) {
        const std::string name = AVI_Name(d, at);
        const uint32_t length = AVI_U32(d, at + 4);
        if (at + 8 + length > headerEnd)
            return fail("header chunk " + name + " runs past its list");
        if (name == "avih") {
            if (length != 56)
                return fail("avih of " + std::to_string(length) + " bytes");
            f.usecPerFrame = AVI_U32(d, at + 8);
            f.maxBytesPerSecond = AVI_U32(d, at + 12);
            f.flags = AVI_U32(d, at + 20);
            f.totalFrames = AVI_U32(d, at + 24);
            f.streamCount = AVI_U32(d, at + 32);
            f.suggestedBuffer = AVI_U32(d, at + 36);
            f.width = AVI_U32(d, at + 40);
            f.height = AVI_U32(d, at + 44);
        } else if (name == "LIST" && AVI_Name(d, at + 8) == "strl") {
            aviStream_t s;
            // The list body starts with the four bytes of "strl", so its chunks begin at 12 while
            // its end is still measured from 8.
            const size_t end = at + 8 + length;
            for (size_t c = at + 12; c < end;) {
                const std::string inner = AVI_Name(d, c);
                const uint32_t innerLength = AVI_U32(d, c + 4);
                if (c + 8 + innerLength > end)
                    return fail("stream chunk " + inner + " runs past its list");
                if (inner == "strh") {
                    s.type = AVI_Name(d, c + 8);
                    s.handler = AVI_Name(d, c + 12);
                    s.scale = AVI_U32(d, c + 28);
                    s.rate = AVI_U32(d, c + 32);
                    s.length = AVI_U32(d, c + 40);
                    s.suggestedBuffer = AVI_U32(d, c + 44);
                    s.sampleSize = AVI_U32(d, c + 52);
                    // The right and bottom of the stream's frame rectangle, which equal width and
                    // height when its left and top are 0.
                    s.frameWidth = AVI_U16(d, c + 60);
                    s.frameHeight = AVI_U16(d, c + 62);
                } else if (inner == "strf") {
                    s.format.assign(d.begin() + (long)c + 8, d.begin() + (long)(c + 8 + innerLength));
                }
                // Chunks start on even offsets: a body of 5 bytes takes 8 + 5 + 1 = 14, though its
                // stored length stays 5.
                c += 8 + innerLength + (innerLength & 1);
            }
            f.streams.push_back(s);
        } else {
            // Strict on purpose of checking the writer: even a "JUNK" padding chunk, legal in AVI,
            // ends the parse here.
            return fail("unexpected header chunk " + name);
        }
        at += 8 + length + (length & 1);
    }
    if (AVI_Name(d, headerEnd) != "LIST" || AVI_Name(d, headerEnd + 8) != "movi")
        return fail("no movi list after the header");
    f.moviSize = AVI_U32(d, headerEnd + 4);
    f.moviAt = headerEnd + 8;
    // A streamed file's stored size is ignored and its chunks are taken to run to the last byte.
    const size_t moviEnd = streamed ? d.size() : f.moviAt + (size_t)f.moviSize;
    if (moviEnd > d.size())
        return fail("movi list runs past the file");
    for (size_t at = f.moviAt + 4; at < moviEnd;) {
        if (at + 8 > moviEnd)
            return fail("a chunk header cut off at " + std::to_string(at));
        // The first chunk gets offset 4, just past the "movi" name; index entries are compared in
        // these same units.
        aviChunk_t c{AVI_Name(d, at), (uint32_t)(at - f.moviAt), AVI_U32(d, at + 4)};
        if (c.name != "00dc" && c.name != "01wb")
            return fail("unexpected movi chunk " + c.name + " at " + std::to_string(at));
        const size_t next = at + 8 + c.length + (c.length & 1);
        // The end includes the pad byte, so an odd last chunk without one fails here, and the pad
        // read below stays inside the data.
        if (next > moviEnd)
            return fail("chunk " + c.name + " at " + std::to_string(at) + " runs past the movi list");
        if ((c.length & 1) && d[at + 8 + c.length] != 0)
            return fail("a pad byte that is not zero");
        f.chunks.push_back(c);
        at = next;
    }
    if (streamed)
        return f;
    size_t at = moviEnd;
    // A file that says it has no index ends with its chunks.
    if (!(f.flags & 0x10) && at == d.size())
        return f;
    if (AVI_Name(d, at) != "idx1")
        return fail("no index after the movi list");
    f.indexed = true;
    const uint32_t indexSize = AVI_U32(d, at + 4);
    // Entries are 16 bytes, so two chunks need an index size of 32, and nothing may come after it.
    if (indexSize % 16 || at + 8 + indexSize != d.size())
        return fail("index of " + std::to_string(indexSize) + " bytes does not end the file");
    for (size_t e = at + 8; e < d.size(); e += 16)
        f.index.push_back({AVI_Name(d, e), AVI_U32(d, e + 4), AVI_U32(d, e + 8), AVI_U32(d, e + 12)});
    // The loop below walks both lists with one counter, so their sizes must agree first.
    if (f.index.size() != f.chunks.size())
        return fail(std::to_string(f.index.size()) + " index entries for " + std::to_string(f.chunks.size()) +
                    " chunks");
    for (size_t i = 0; i < f.index.size(); i++) {
        const aviIndexEntry_t &e = f.index[i];
        const aviChunk_t &c = f.chunks[i];
        if (e.name != c.name || e.offset != c.offset || e.length != c.length)
            return fail("index entry " + std::to_string(i) + " does not match its chunk");
        // 16 is the key frame flag: every video chunk must carry it alone, and audio chunks no
        // flag.
        if (e.flags != (c.name == "00dc" ? 16u : 0u))
            return fail("index entry " + std::to_string(i) + " has flags " + std::to_string(e.flags));
    }
    return f;
}

inline int AVI_Count(const aviFile_t &f, const char *name) {
    int n = 0;
    for (const aviChunk_t &c : f.chunks)
        n += c.name == name;
    return n;
}

// Sums payloads only, in 64 bits; a name that never occurs gives 0.
inline uint64_t AVI_Bytes(const aviFile_t &f, const char *name) {
    uint64_t n = 0;
    for (const aviChunk_t &c : f.chunks)
        if (c.name == name)
            n += c.length;
    return n;
}

// One ffprobe answer ("stream=width" and the like) for the first stream of a kind ("v:0", "a:0").
inline std::string AVI_Probe(const std::string &path, const std::string &stream, const std::string &entry,
                             bool countFrames = false) {
    // Error output is merged into the answer, so a failed probe returns ffprobe's message in place
    // of a value.
    std::string cmd = "ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                      (stream.empty() ? "" : "-select_streams " + stream) + " -show_entries " + entry +
                      " -of default=noprint_wrappers=1:nokey=1 '" + path + "' 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    // Trims line ends so that "640\n" compares equal to "640"; line breaks between several values
    // stay.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace avitest
