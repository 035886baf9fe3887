// Zip archive builder on zlib's raw deflate.
#include "zipwriter.h"

#include <cstdio>
#include <zlib.h>

namespace zipw {

// Assembles a whole zip archive in one string, field by field in little-endian order. For each
// entry, Build appends the local header and payload to the output and collects the matching
// central record in a second string, which follows the last payload, with the end record after it.
// Positions noted on the way reach the caller through Layout, so that PutLE32 can later overwrite
// a chosen field in place, as SeedArchives does for its broken archive.
static void Le16(std::string &o, uint32_t v) {
    o.push_back(char(v & 0xFF));
    o.push_back(char((v >> 8) & 0xFF));
}
static void Le32(std::string &o, uint32_t v) {
    Le16(o, v & 0xFFFF);
    Le16(o, v >> 16);
}

// Overwrites bytes that already exist and never grows the string, so at + 1 must lie inside it.
void PutLE16(std::string &b, size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void PutLE32(std::string &b, size_t at, uint32_t v) {
    PutLE16(b, at, uint16_t(v & 0xFFFF));
    PutLE16(b, at + 2, uint16_t(v >> 16));
}

static std::string Deflate(const std::string &in) {
    z_stream s{};
    // Window bits of -15 give a raw stream without the zlib header and checksum, which is the form
    // zip method 8 holds.
    deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // The bound leaves room for the whole stream, so a single Z_FINISH call does and no output
    // loop is needed.
    std::string out(deflateBound(&s, in.size()) + 16, '\0');
    s.next_in = (Bytef *)in.data();
    s.avail_in = (uInt)in.size();
    s.next_out = (Bytef *)out.data();
    s.avail_out = (uInt)out.size();
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string Build(const std::vector<Entry> &entries, const Options &opt, Layout *layout) {
    std::string out = opt.leadingJunk;
    std::string central;
    Layout lay;
    std::vector<uint32_t> offsets;
    const size_t base = opt.leadingJunk.size();
    for (const Entry &e : entries) {
        std::string payload = e.method == 8 ? Deflate(e.data) : e.data;
        // Taken over the uncompressed data, whichever method the entry uses.
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)e.data.data(), (uInt)e.data.size());
        int lm = e.localMethod < 0 ? e.method : e.localMethod;
        size_t local = out.size();
        lay.localHeaders.push_back(local);
        Le32(out, 0x04034B50);
        Le16(out, 20);
        Le16(out, 0);
        Le16(out, (uint32_t)lm);
        Le32(out, e.dosTime);
        Le32(out, crc);
        Le32(out, (uint32_t)payload.size());
        Le32(out, (uint32_t)e.data.size());
        Le16(out, (uint32_t)e.name.size());
        Le16(out, (uint32_t)e.extra.size());
        out += e.name;
        out += e.extra;
        out += payload;

        std::string c;
        Le32(c, 0x02014B50);
        Le16(c, 20);
        Le16(c, 20);
        Le16(c, 0);
        Le16(c, (uint32_t)e.method);
        Le32(c, e.dosTime);
        Le32(c, crc);
        Le32(c, (uint32_t)payload.size());
        Le32(c, (uint32_t)e.data.size());
        Le16(c, (uint32_t)e.name.size());
        Le16(c, (uint32_t)e.extra.size());
        Le16(c, (uint32_t)e.comment.size());
        Le16(c, 0);
        Le16(c, 0);
        Le32(c, 0);
        // Archive offsets count from the end of the leading junk: after 26 junk bytes the first
        // entry has local = 26 but records 0, while Layout keeps 26.
        Le32(c, (uint32_t)(local - base));
        c += e.name;
        c += e.extra;
        c += e.comment;
        // Relative to the directory for now, since its start is known only after the last payload.
        offsets.push_back((uint32_t)central.size());
        central += c;
    }
    size_t cdStart = out.size();
    for (size_t off : offsets)
        lay.centralRecords.push_back(cdStart + off);
    lay.centralStart = cdStart;
    out += central;
    lay.endRecord = out.size();
    Le32(out, 0x06054B50);
    Le16(out, 0);
    Le16(out, 0);
    Le16(out, (uint32_t)entries.size());
    Le16(out, (uint32_t)entries.size());
    Le32(out, (uint32_t)central.size());
    Le32(out, (uint32_t)(cdStart - base));
    // Trailing junk is counted into the comment length, so the end record accounts for those bytes
    // too.
    Le16(out, (uint32_t)(opt.comment.size() + opt.trailingJunk.size()));
    out += opt.comment;
    out += opt.trailingJunk;
    if (layout)
        *layout = lay;
    return out;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the test, so the file is closed even after a short write, and a
    // failed last flush is reported.
    return fclose(f) == 0 && ok;
}

std::vector<std::pair<std::string, std::string>> SeedArchives() {
    std::vector<std::pair<std::string, std::string>> seeds;
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "line of package text " + std::to_string(i) + "\n";
    seeds.emplace_back("stored", Build({{"a.txt", "hello", 0}, {"dir/b.cfg", text, 0}}));
    seeds.emplace_back("deflated", Build({{"maps/x.bsp", text, 8}, {"scripts/x.shader", "{}\n", 8}}));
    Options o;
    o.comment = std::string(100, 'c');
    o.leadingJunk = "MZ junk before the archive";
    seeds.emplace_back("comment_junk", Build({{"x.txt", text, 8}}, o));
    seeds.emplace_back("empty_entry", Build({{"empty.txt", "", 0}, {"autoexec.cfg", "set a 1\n", 8}}));
    Layout lay;
    std::string bad = Build({{"a.txt", text, 8}, {"b.txt", "b", 0}}, {}, &lay);
    // The compressed size sits 20 bytes into a central record; the local header keeps the true
    // one, so the two disagree.
    PutLE32(bad, lay.centralRecords[0] + 20, 0xFFFFFFF0u); // huge compressed size
    seeds.emplace_back("huge_size", bad);
    return seeds;
}

} // namespace zipw
