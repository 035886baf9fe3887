// Showing the framebuffer in the engine's window: one texture drawn over the
// whole window with OpenGL 1.1 calls looked up through the import table. The
// texture keeps what it was given: only the rows that changed since are sent
// again, and a frame that changed nothing is not shown again.
#include "re_local.h"

#include <cstdlib>
#include <strings.h>

namespace {
constexpr unsigned GL_TEXTURE_2D = 0x0DE1, GL_RGBA = 0x1908,
                   GL_UNSIGNED_BYTE = 0x1401, GL_TEXTURE_MIN_FILTER = 0x2801, GL_TEXTURE_MAG_FILTER = 0x2800,
                   GL_NEAREST = 0x2600, GL_QUADS = 0x0007, GL_FRONT = 0x0404, GL_BACK = 0x0405,
                   GL_UNPACK_ALIGNMENT = 0x0CF5, GL_BLEND = 0x0BE2, GL_DEPTH_TEST = 0x0B71, GL_RGBA8 = 0x8058;
// The window is drawn again now and then even when nothing changed, in case the
// window system lost what it showed.
constexpr int64_t RE_REFRESH_USEC = 1000000;
// Changed rows closer than this go up in one piece.
constexpr int RE_ROW_GAP = 8;

struct glProcs_t {
    void (*Viewport)(int, int, int, int);
    void (*GenTextures)(int, unsigned *);
    void (*DeleteTextures)(int, const unsigned *);
    void (*BindTexture)(unsigned, unsigned);
    void (*TexParameteri)(unsigned, unsigned, int);
    void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *);
    void (*TexSubImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *);
    void (*PixelStorei)(unsigned, int);
    void (*Enable)(unsigned);
    void (*Disable)(unsigned);
    void (*Begin)(unsigned);
    void (*End)();
    void (*TexCoord2f)(float, float);
    void (*Vertex2f)(float, float);
    void (*DrawBuffer)(unsigned);
    void (*Finish)();
};
glProcs_t gl;

// The texture's storage size (0 until it has some) and when the window was last drawn.
struct reShown_t {
    int width, height;
    int64_t shownAt; // microseconds
};
reShown_t shown;

template <typename T> int R_Lookup(T *slot, const char *name) {
    *slot = (T)rs.ri.glProcLookup(name);
    return *slot != nullptr ? 1 : 0;
}
} // namespace

bool R_PresentInit() {
    int ok = R_Lookup(&gl.Viewport, "glViewport") & R_Lookup(&gl.GenTextures, "glGenTextures") &
              R_Lookup(&gl.DeleteTextures, "glDeleteTextures") & R_Lookup(&gl.BindTexture, "glBindTexture") &
              R_Lookup(&gl.TexParameteri, "glTexParameteri") & R_Lookup(&gl.TexImage2D, "glTexImage2D") &
              R_Lookup(&gl.TexSubImage2D, "glTexSubImage2D") & R_Lookup(&gl.PixelStorei, "glPixelStorei") & R_Lookup(&gl.Enable, "glEnable") &
              R_Lookup(&gl.Disable, "glDisable") & R_Lookup(&gl.Begin, "glBegin") & R_Lookup(&gl.End, "glEnd") &
              R_Lookup(&gl.TexCoord2f, "glTexCoord2f") & R_Lookup(&gl.Vertex2f, "glVertex2f") &
              R_Lookup(&gl.DrawBuffer, "glDrawBuffer") & R_Lookup(&gl.Finish, "glFinish");
    if (!ok) {
        rs.ri.printAtLevel(PRINT_WARNING, "WARNING: the OpenGL driver lacks the calls to show the picture\n");
        return false;
    }
    shown = {};
    rs.shownCurrent = 0;
    gl.GenTextures(1, &rs.texture);
    gl.BindTexture(GL_TEXTURE_2D, rs.texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return true;
}

// Sends what changed since the last time: the whole picture, or the changed rows in runs.
static void R_Upload() {
    const size_t rowBytes = (size_t)rs.width * 4;
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (shown.width != rs.width || shown.height != rs.height) {
        shown.width = rs.width;
        shown.height = rs.height;
        gl.TexImage2D(GL_TEXTURE_2D, 0, (int)GL_RGBA8, rs.width, rs.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rs.pixels);
    } else if (rs.changes == RE_CHANGED_ANY) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rs.width, rs.height, GL_RGBA, GL_UNSIGNED_BYTE, rs.pixels);
    } else if (rs.changes == RE_CHANGED_ROWS) {
        for (int y = 0; y < rs.height;) {
            if (!rs.changedRows[y]) {
                y++;
                continue;
            }
            int end = y + 1; // the run goes on over short gaps
            for (int gap = 0; end < rs.height && gap <= RE_ROW_GAP; end++)
                gap = rs.changedRows[end] ? 0 : gap + 1;
            while (!rs.changedRows[end - 1])
                end--;
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, y, rs.width, end - y, GL_RGBA, GL_UNSIGNED_BYTE,
                             rs.pixels + (size_t)y * rowBytes);
            y = end;
        }
    }
    rs.changes = RE_CHANGED_NONE;
    memset(rs.changedRows, 0, (size_t)rs.height);
}

void R_Present() {
    if (!rs.texture)
        return;
    if (rs.ri.windowMinimized()) // what changed meanwhile goes with the next frame shown
        return;
    int64_t now = rs.ri.microTime();
    bool unchanged = rs.changes == RE_CHANGED_NONE && shown.width == rs.width && shown.height == rs.height;
    if (unchanged && rs.shownCurrent && now - shown.shownAt < RE_REFRESH_USEC)
        return;
    bool front = !strcasecmp(rs.drawBuffer->string, "GL_FRONT");
    gl.DrawBuffer(front ? GL_FRONT : GL_BACK);
    gl.Viewport(0, 0, rs.width, rs.height);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, rs.texture);
    if (!unchanged)
        R_Upload();
    // The quad covers the window: no clear needed. The texture's first row is the picture's top.
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0, 0), gl.Vertex2f(-1, 1);
    gl.TexCoord2f(1, 0), gl.Vertex2f(1, 1);
    gl.TexCoord2f(1, 1), gl.Vertex2f(1, -1);
    gl.TexCoord2f(0, 1), gl.Vertex2f(-1, -1);
    gl.End();
    if (front)
        gl.Finish();
    rs.ri.glPresent();
    rs.shownCurrent = 1;
    shown.shownAt = now;
}

void R_PresentShutdown() {
    if (rs.texture)
        gl.DeleteTextures(1, &rs.texture);
    rs.texture = 0;
    shown = {};
    rs.shownCurrent = 0;
}
