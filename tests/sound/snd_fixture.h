// Sound test content made on the spot: WAV files written byte by byte, Ogg
// Vorbis files encoded with libvorbisenc, and a file system over a temporary
// game folder. Shared by the sound tests, the fuzz target and the benchmark.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace snd_test {

typedef std::vector<uint8_t> bytes_t;

inline void PutLe(bytes_t &out, uint32_t v, int n) {
    for (int i = 0; i < n; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

inline void PutChunk(bytes_t &out, const char *name, const bytes_t &data, std::optional<uint32_t> length = {}) {
    out.insert(out.end(), name, name + 4);
    PutLe(out, length ? *length : (uint32_t)data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
}

struct wavLayout_t {
    int rate = 22050;
    int bits = 16;
    int channels = 1;
    std::vector<int> values;        // interleaved; 8-bit values are the unsigned bytes
    int fmtExtra = 0;               // bytes after the 16 of "fmt "
    std::vector<std::string> before; // chunks of 3 bytes each, placed before "fmt "
    std::optional<uint32_t> dataLength; // stored length of "data", when not the real one
    bool noFmt = false, noData = false;
    std::optional<uint32_t> fmtLength;  // stored length of "fmt ", when not the real one
};

inline bytes_t BuildWav(const wavLayout_t &w) {
    bytes_t out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const std::string &name : w.before)
        PutChunk(out, name.c_str(), bytes_t{1, 2, 3});
    if (!w.noFmt) {
        bytes_t fmt;
        PutLe(fmt, 1, 2);
        PutLe(fmt, (uint32_t)w.channels, 2);
        PutLe(fmt, (uint32_t)w.rate, 4);
        PutLe(fmt, (uint32_t)(w.rate * w.channels * w.bits / 8), 4);
        PutLe(fmt, (uint32_t)(w.channels * w.bits / 8), 2);
        PutLe(fmt, (uint32_t)w.bits, 2);
        for (int i = 0; i < w.fmtExtra; i++)
            fmt.push_back(0xEE);
        PutChunk(out, "fmt ", fmt, w.fmtLength);
    }
    if (!w.noData) {
        bytes_t data;
        for (int v : w.values)
            PutLe(data, (uint32_t)v, w.bits / 8);
        PutChunk(out, "data", data, w.dataLength);
    }
    uint32_t riff = (uint32_t)out.size() - 8;
    memcpy(&out[4], &riff, 4);
    return out;
}

// A tone whose left and right differ, so a swap shows.
inline float ToneSample(int frame, int channel, int rate) {
    double f = channel ? 330.0 : 220.0;
    return (float)(0.5 * std::sin(2.0 * M_PI * f * frame / rate));
}

// One logical bitstream per serial number given; more than one makes a chained file.
inline bytes_t EncodeOgg(int rate, int channels, int frames, std::vector<int> serials = {1}) {
    bytes_t out;
    for (int serial : serials) {
        vorbis_info vi;
        vorbis_info_init(&vi);
        if (vorbis_encode_init_vbr(&vi, channels, rate, 0.5f) != 0) {
            vorbis_info_clear(&vi);
            return {};
        }
        vorbis_comment vc;
        vorbis_comment_init(&vc);
        vorbis_dsp_state vd;
        vorbis_analysis_init(&vd, &vi);
        vorbis_block vb;
        vorbis_block_init(&vd, &vb);
        ogg_stream_state os;
        ogg_stream_init(&os, serial);
        ogg_packet h0, h1, h2;
        vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
        ogg_stream_packetin(&os, &h0);
        ogg_stream_packetin(&os, &h1);
        ogg_stream_packetin(&os, &h2);
        ogg_page og;
        auto put = [&](const ogg_page &p) {
            out.insert(out.end(), p.header, p.header + p.header_len);
            out.insert(out.end(), p.body, p.body + p.body_len);
        };
        while (ogg_stream_flush(&os, &og))
            put(og);
        auto drain = [&]() {
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet op;
                while (vorbis_bitrate_flushpacket(&vd, &op)) {
                    ogg_stream_packetin(&os, &op);
                    while (ogg_stream_pageout(&os, &og))
                        put(og);
                }
            }
        };
        for (int done = 0; done < frames;) {
            int n = std::min(1024, frames - done);
            float **buf = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; i++)
                for (int c = 0; c < channels; c++)
                    buf[c][i] = ToneSample(done + i, c, rate);
            vorbis_analysis_wrote(&vd, n);
            drain();
            done += n;
        }
        vorbis_analysis_wrote(&vd, 0);
        drain();
        while (ogg_stream_flush(&os, &og))
            put(og);
        ogg_stream_clear(&os);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    return out;
}

inline void WriteBytes(const std::string &path, const bytes_t &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
}

} // namespace snd_test
