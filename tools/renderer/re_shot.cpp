// Screenshots ("screenshot" as JPEG through the engine's encoder,
// "screenshotBMP" as a bitmap), level shots and video-capture frames, all
// from the framebuffer's last finished picture.
#include "re_local.h"

#include <cstdio>
#include <cstdlib>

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
    return true;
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
        rs.ri.jpegToFile(name, 90, 128, 128, image, 0);
        free(image);
    } else {
        if (!R_PickShotName(name, sizeof(name), "jpg"))
            return;
        uint8_t *image = (uint8_t *)malloc((size_t)rs.width * rs.height * 3);
        R_ReadPicture(image, rs.width, rs.height, 0, false);
        rs.ri.jpegToFile(name, 90, rs.width, rs.height, image, 0);
        free(image);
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
    free(file);
    if (strcmp(arg, "silent") != 0)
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

void R_GrabVideoFrame(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer, int motionJpeg) {
    if (!rs.pixels || width <= 0 || height <= 0 || !captureBuffer)
        return;
    // Raw frames are bitmap rows: BGR, bottom to top, each padded to 4 bytes.
    const int rowGap = motionJpeg ? 0 : ((width * 3 + 3) & ~3) - width * 3;
    R_ReadPicture(captureBuffer, width, height, rowGap, !motionJpeg);
    if (motionJpeg) {
        if (!encodeBuffer)
            return;
        int length = rs.ri.jpegToBuffer(encodeBuffer, width * height * 4, 90, width, height, captureBuffer, 0);
        rs.ri.videoFrameWrite(encodeBuffer, length);
    } else {
        rs.ri.videoFrameWrite(captureBuffer, (width * 3 + rowGap) * height);
    }
}
