// Screenshots ("screenshot" as PNG, "screenshotBMP" as a bitmap), level
// shots (JPEG, through the engine's encoder) and video-capture frames, all
// from the framebuffer's last finished picture.
#include "re_local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

// RGB rows bottom to top, width x height scaled from the framebuffer (nearest).
static void R_ReadPicture(uint8_t *out, int width, int height, int rowGap, bool bgr) {
    for (int y = 0; y < height; y++) {
        int sy = (int)((int64_t)(height - 1 - y) * rs.height / height);
        uint8_t *row = out + (size_t)y * ((size_t)width * 3 + rowGap);
        for (int x = 0; x < width; x++) {
            int sx = (int)((int64_t)x * rs.width / width);
            const uint8_t *p = rs.pixels + ((size_t)sy * rs.width + sx) * 4;
            row[x * 3 + 0] = bgr ? p[2] : p[0];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = bgr ? p[0] : p[2];
        }
    }
}

// A level shot: the picture's box average down to 128 x 128.
static void R_ReadLevelShot(uint8_t *out) {
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            int x0 = x * rs.width / 128, x1 = (x + 1) * rs.width / 128;
            int y0 = (127 - y) * rs.height / 128, y1 = (128 - y) * rs.height / 128;
            unsigned sum[3] = {}, n = 0;
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++, n++)
                    for (int c = 0; c < 3; c++)
                        sum[c] += rs.pixels[((size_t)sy * rs.width + sx) * 4 + c];
            for (int c = 0; c < 3; c++)
                out[(y * 128 + x) * 3 + c] = (uint8_t)(n ? sum[c] / n : 0);
        }
}

// A name given to a screenshot command names a file in "screenshots": plain characters only.
static bool R_ShotNameValid(const char *name) {
    if (!name[0] || strlen(name) > 48)
        return false;
    for (const char *c = name; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '_'))
            return false;
    return true;
}

static bool R_PickShotName(char *out, int size, const char *extension) {
    const char *arg = rs.ri.argCount() > 1 ? rs.ri.argAt(1) : "";
    if (arg[0] && strcmp(arg, "silent") != 0) {
        if (!R_ShotNameValid(arg)) {
            rs.ri.printAtLevel(PRINT_WARNING, "Bad screenshot name \"%s\": use letters, digits, '-' and '_'\n", arg);
            return false;
        }
        snprintf(out, (size_t)size, "screenshots/%s.%s", arg, extension);
        return true;
    }
    for (int i = 0; i < 10000; i++) {
        snprintf(out, (size_t)size, "screenshots/shot%04d.%s", i, extension);
        if (!rs.ri.fileExists(out))
            return true;
    }
    rs.ri.printAtLevel(PRINT_WARNING, "Screenshot: all 10000 names are taken\n");
    return false;
}

static bool R_CanShoot() {
    if (!rs.started || !rs.pixels) {
        rs.ri.printAtLevel(PRINT_PLAIN, "No picture to take yet\n");
        return false;
    }
    R_SettleFrame();
    return true;
}

// The whole picture as a PNG file: 8-bit RGB, no filtering, one IDAT chunk.
static std::vector<uint8_t> R_MakePng() {
    const size_t rowBytes = (size_t)rs.width * 3 + 1;
    std::vector<uint8_t> raw(rowBytes * rs.height);
    for (int y = 0; y < rs.height; y++) {
        uint8_t *row = &raw[y * rowBytes];
        row[0] = 0; // filter: none
        for (int x = 0; x < rs.width; x++)
            memcpy(row + 1 + x * 3, rs.pixels + ((size_t)y * rs.width + x) * 4, 3);
    }
    uLongf packedSize = compressBound((uLong)raw.size());
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), (uLong)raw.size(), 6);
    packed.resize(packedSize);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [](std::vector<uint8_t> &out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back((uint8_t)(v >> shift));
    };
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        put32(file, (uint32_t)data.size());
        size_t start = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        put32(file, (uint32_t)crc32(0, &file[start], (uInt)(file.size() - start)));
    };
    std::vector<uint8_t> header;
    put32(header, (uint32_t)rs.width);
    put32(header, (uint32_t)rs.height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter method, no interlace
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return file;
}

// Whether the file now holds exactly these bytes: the engine keeps an old
// file, or none, when a write fails, so only a file read back proves it.
static bool R_WroteWhole(const char *name, const void *data, int length) {
    void *back = nullptr;
    int n = rs.ri.fileRead(name, &back);
    bool whole = n == length && back && memcmp(back, data, (size_t)length) == 0;
    if (back)
        rs.ri.fileReadFree(back);
    return whole;
}

// The file's bytes through the engine; empty when there is none.
static std::vector<uint8_t> R_FileBytes(const char *name) {
    void *data = nullptr;
    int n = rs.ri.fileRead(name, &data);
    std::vector<uint8_t> bytes;
    if (data && n > 0)
        bytes.assign((const uint8_t *)data, (const uint8_t *)data + n);
    if (data)
        rs.ri.fileReadFree(data);
    return bytes;
}

static void R_Screenshot_f() {
    if (!R_CanShoot())
        return;
    const char *arg = rs.ri.argCount() > 1 ? rs.ri.argAt(1) : "";
    char name[96];
    if (!strcmp(arg, "levelshot")) {
        const char *map = rs.ri.cvarString("mapname");
        if (!R_ShotNameValid(map)) {
            rs.ri.printAtLevel(PRINT_PLAIN, "levelshot: no map running\n");
            return;
        }
        snprintf(name, sizeof(name), "levelshots/%s.jpg", map);
        uint8_t *image = (uint8_t *)malloc(128 * 128 * 3);
        R_ReadLevelShot(image);
        // The engine encodes the file: a failed write leaves the old one, or none.
        const std::vector<uint8_t> before = R_FileBytes(name);
        rs.ri.jpegToFile(name, 90, 128, 128, image, 0);
        free(image);
        const std::vector<uint8_t> after = R_FileBytes(name);
        if (after.empty() || after == before)
            return; // the engine said why
    } else {
        if (!R_PickShotName(name, sizeof(name), "png"))
            return;
        std::vector<uint8_t> png = R_MakePng();
        rs.ri.fileWrite(name, png.data(), (int)png.size());
        if (!R_WroteWhole(name, png.data(), (int)png.size()))
            return; // the engine said why
    }
    if (strcmp(arg, "silent") != 0)
        rs.ri.printAtLevel(PRINT_PLAIN, "Wrote %s\n", name);
}

// A 24-bit bitmap file of the whole picture.
static uint8_t *R_MakeBitmap(int *length) {
    const int rowBytes = (rs.width * 3 + 3) & ~3;
    const int dataBytes = rowBytes * rs.height;
    *length = 54 + dataBytes;
    uint8_t *file = (uint8_t *)calloc((size_t)*length, 1);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            file[at + i] = (uint8_t)(v >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    put32(2, (uint32_t)*length);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)rs.width);
    put32(22, (uint32_t)rs.height); // positive: rows bottom to top
    file[26] = 1, file[28] = 24;
    put32(34, (uint32_t)dataBytes);
    R_ReadPicture(file + 54, rs.width, rs.height, rowBytes - rs.width * 3, true);
    return file;
}

static void R_ScreenshotBMP_f() {
    if (!R_CanShoot())
        return;
    const char *arg = rs.ri.argCount() > 1 ? rs.ri.argAt(1) : "";
    int length = 0;
    if (!strcmp(arg, "clipboard")) {
        uint8_t *file = R_MakeBitmap(&length);
        rs.ri.clipboardImage(file + 14); // the bitmap without its file header
        free(file);
        return;
    }
    char name[96];
    if (!R_PickShotName(name, sizeof(name), "bmp"))
        return;
    uint8_t *file = R_MakeBitmap(&length);
    rs.ri.fileWrite(name, file, length);
    const bool whole = R_WroteWhole(name, file, length);
    free(file);
    if (whole && strcmp(arg, "silent") != 0)
        rs.ri.printAtLevel(PRINT_PLAIN, "Wrote %s\n", name);
}

void R_RegisterShotCommands() {
    rs.ri.commandAdd("screenshot", R_Screenshot_f);
    rs.ri.commandAdd("screenshotBMP", R_ScreenshotBMP_f);
}

void R_RemoveShotCommands() {
    rs.ri.commandRemove("screenshot");
    rs.ri.commandRemove("screenshotBMP");
}

// The engine's buffers: captureBuffer holds width x height x 4 + 15 bytes,
// encodeBuffer height rows of the width's RGB bytes padded to 4.
void R_GrabVideoFrame(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer, int motionJpeg) {
    if (!rs.pixels || width <= 0 || height <= 0 || !captureBuffer || !encodeBuffer)
        return;
    R_SettleFrame();
    const int rowBytes = (width * 3 + 3) & ~3;
    if (!motionJpeg) { // bitmap rows: BGR, bottom to top
        memset(encodeBuffer, 0, (size_t)rowBytes * height);
        R_ReadPicture(encodeBuffer, width, height, rowBytes - width * 3, true);
        rs.ri.videoFrameWrite(encodeBuffer, rowBytes * height);
        return;
    }
    R_ReadPicture(encodeBuffer, width, height, 0, false);
    // Encoded with room for the file's headers, which a small frame's buffer lacks.
    const int room = width * height * 4 + 4096, capacity = width * height * 4 + 15;
    uint8_t *jpeg = (uint8_t *)malloc((size_t)room);
    int length = rs.ri.jpegToBuffer(jpeg, room, 90, width, height, encodeBuffer, 0);
    if (length > capacity) {
        rs.ri.printAtLevel(PRINT_WARNING, "WARNING: a %dx%d video frame does not fit its buffer\n", width, height);
        length = 0;
    }
    if (length > 0) {
        memcpy(captureBuffer, jpeg, (size_t)length);
        rs.ri.videoFrameWrite(captureBuffer, length);
    }
    free(jpeg);
}
