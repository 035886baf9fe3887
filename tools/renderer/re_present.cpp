// Showing the framebuffer in the engine's window: one texture drawn over the
// whole window with OpenGL 1.1 calls looked up through the import table. The
// texture keeps what it was given: only the rows that changed since are sent
// again, and a frame that changed nothing is not shown again.
//
// A swap leaves the back buffer undefined, so a swapped frame draws the whole
// quad, which on a software driver costs far more than everything else in the
// frame. Where the window system can copy part of the back buffer to the
// window (GLX_MESA_copy_sub_buffer) and no v-sync is asked for, the back
// buffer is never swapped: it keeps the picture, and only the changed rows are
// drawn and copied.
#include "re_local.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace {
constexpr unsigned GL_TEXTURE_2D = 0x0DE1, GL_RGBA = 0x1908,
                   GL_UNSIGNED_BYTE = 0x1401, GL_TEXTURE_MIN_FILTER = 0x2801, GL_TEXTURE_MAG_FILTER = 0x2800,
                   GL_NEAREST = 0x2600, GL_QUADS = 0x0007, GL_FRONT = 0x0404, GL_BACK = 0x0405,
                   GL_UNPACK_ALIGNMENT = 0x0CF5, GL_BLEND = 0x0BE2, GL_DEPTH_TEST = 0x0B71, GL_RGBA8 = 0x8058;
constexpr int GLX_SCREEN = 0x800C;
// The window is drawn again now and then even when nothing changed, in case the
// window system lost what it showed.
constexpr int64_t RE_REFRESH_USEC = 1000000;
// Changed rows closer than this go up in one piece.
constexpr int RE_ROW_GAP = 8;
constexpr int RE_MAX_RUNS = 16;
// Without v-sync, a frame finished within three times what showing the last one cost after it is not shown:
// its changes go with the next. Showing in software can cost more than drawing many frames, so this keeps it
// to about a quarter of the time; where it is cheap, every frame is shown. At least ten a second are shown.
constexpr int64_t RE_SHOW_WAIT_FACTOR = 3;
constexpr int64_t RE_SHOW_MAX_WAIT_USEC = 100000;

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

// The window system's calls for copying part of the back buffer, all or none.
struct glxProcs_t {
    void *(*GetCurrentDisplay)();
    unsigned long (*GetCurrentDrawable)();
    void *(*GetCurrentContext)();
    int (*QueryContext)(void *, void *, int, int *);
    const char *(*QueryExtensionsString)(void *, int);
    void (*CopySubBuffer)(void *, unsigned long, int, int, int, int);
};
glxProcs_t glx;

// A run of changed rows, top row first.
struct reRowRun_t {
    int y, end;
};

// The texture's storage size (0 until it has some) and when the window was last drawn.
struct reShown_t {
    int width, height;
    int64_t shownAt; // microseconds, when the last showing ended
    int backHolds;   // the back buffer holds the whole texture drawn and nothing was swapped since
    int copyLooked, canCopy; // R_CanCopyPart's answer for this window
    int64_t cost;            // microseconds the last showing took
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

// True when partial copies to the window work here. Looked up once per window: names the window system does
// not know come back null, and a driver may know the call without offering it, hence the extension string.
static bool R_CanCopyPart() {
    if (shown.copyLooked)
        return shown.canCopy;
    shown.copyLooked = 1;
    int ok = R_Lookup(&glx.GetCurrentDisplay, "glXGetCurrentDisplay") &
             R_Lookup(&glx.GetCurrentDrawable, "glXGetCurrentDrawable") &
             R_Lookup(&glx.GetCurrentContext, "glXGetCurrentContext") &
             R_Lookup(&glx.QueryContext, "glXQueryContext") &
             R_Lookup(&glx.QueryExtensionsString, "glXQueryExtensionsString") &
             R_Lookup(&glx.CopySubBuffer, "glXCopySubBufferMESA");
    void *display = ok ? glx.GetCurrentDisplay() : nullptr;
    void *context = display ? glx.GetCurrentContext() : nullptr;
    int screen = 0;
    if (!context || glx.QueryContext(display, context, GLX_SCREEN, &screen) != 0)
        return false;
    const char *extensions = glx.QueryExtensionsString(display, screen);
    for (const char *p = extensions ? strstr(extensions, "GLX_MESA_copy_sub_buffer") : nullptr; p;
         p = strstr(p + 1, "GLX_MESA_copy_sub_buffer")) {
        char after = p[strlen("GLX_MESA_copy_sub_buffer")];
        if ((p == extensions || p[-1] == ' ') && (after == 0 || after == ' '))
            shown.canCopy = 1;
    }
    return shown.canCopy;
}

// The changed rows as runs, short gaps bridged. Each copy to the window is a trip to the window system, so
// more runs than RE_MAX_RUNS go as one, from the first changed row to the last.
static int R_ChangedRuns(reRowRun_t runs[RE_MAX_RUNS]) {
    if (rs.changes == RE_CHANGED_ANY) {
        runs[0] = {0, rs.height};
        return 1;
    }
    int count = 0, last = 0;
    for (int y = 0; rs.changes == RE_CHANGED_ROWS && y < rs.height;) {
        if (!rs.changedRows[y]) {
            y++;
            continue;
        }
        int end = y + 1; // the run goes on over short gaps
        for (int gap = 0; end < rs.height && gap <= RE_ROW_GAP; end++)
            gap = rs.changedRows[end] ? 0 : gap + 1;
        while (!rs.changedRows[end - 1])
            end--;
        if (count < RE_MAX_RUNS)
            runs[count] = {y, end};
        count++;
        last = y = end;
    }
    if (count > RE_MAX_RUNS)
        runs[0] = {runs[0].y, last}, count = 1;
    return count;
}

// Sends the runs' rows to the texture, or the whole picture into new storage when its size changed.
static void R_Upload(const reRowRun_t *runs, int count, bool resized) {
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (resized) {
        shown.width = rs.width;
        shown.height = rs.height;
        shown.backHolds = 0;
        gl.TexImage2D(GL_TEXTURE_2D, 0, (int)GL_RGBA8, rs.width, rs.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rs.pixels);
    } else {
        const size_t rowBytes = (size_t)rs.width * 4;
        for (int i = 0; i < count; i++)
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, runs[i].y, rs.width, runs[i].end - runs[i].y, GL_RGBA,
                             GL_UNSIGNED_BYTE, rs.pixels + (size_t)runs[i].y * rowBytes);
    }
    rs.changes = RE_CHANGED_NONE;
    memset(rs.changedRows, 0, (size_t)rs.height);
}

// The quad over a run of rows, in the window's coordinates from -1 to 1; the texture's first row is the
// picture's top. A quad's edges fall on pixel edges, so each pixel samples its own texel.
static void R_RowsQuad(reRowRun_t run) {
    float t0 = (float)run.y / (float)rs.height, t1 = (float)run.end / (float)rs.height;
    float top = 1 - 2 * t0, bottom = 1 - 2 * t1;
    gl.TexCoord2f(0, t0), gl.Vertex2f(-1, top);
    gl.TexCoord2f(1, t0), gl.Vertex2f(1, top);
    gl.TexCoord2f(1, t1), gl.Vertex2f(1, bottom);
    gl.TexCoord2f(0, t1), gl.Vertex2f(-1, bottom);
}

// The whole picture; the quad covers the window, so no clear is needed.
static void R_DrawQuad() {
    gl.Begin(GL_QUADS);
    R_RowsQuad({0, rs.height});
    gl.End();
}

void R_Present() {
    if (!rs.texture)
        return;
    if (rs.ri.windowMinimized()) // what changed meanwhile goes with the next frame shown
        return;
    int64_t now = rs.ri.microTime();
    bool resized = shown.width != rs.width || shown.height != rs.height;
    bool unchanged = rs.changes == RE_CHANGED_NONE && !resized;
    bool refresh = !rs.shownCurrent || now - shown.shownAt >= RE_REFRESH_USEC;
    if (unchanged && !refresh)
        return;
    bool front = !strcasecmp(rs.drawBuffer->string, "GL_FRONT");
    bool noSync = !front && rs.swapInterval->integer == 0;
    if (noSync && !refresh && now - shown.shownAt < std::min(RE_SHOW_MAX_WAIT_USEC, RE_SHOW_WAIT_FACTOR * shown.cost))
        return;
    bool copyPart = noSync && R_CanCopyPart();
    gl.DrawBuffer(front ? GL_FRONT : GL_BACK);
    gl.Viewport(0, 0, rs.width, rs.height);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, rs.texture);
    reRowRun_t runs[RE_MAX_RUNS];
    int count = unchanged ? 0 : R_ChangedRuns(runs);
    if (!unchanged)
        R_Upload(runs, count, resized);
    if (copyPart) {
        // Only a back buffer never swapped holds the picture: the first time, and after the size changed, all
        // of it is drawn. One draw for every run, then the copies: the driver finishes drawing once, at the
        // first copy. A refresh copies the whole picture, since the window may have lost it.
        if (!shown.backHolds)
            runs[0] = {0, rs.height}, count = 1;
        if (count) {
            gl.Begin(GL_QUADS);
            for (int i = 0; i < count; i++)
                R_RowsQuad(runs[i]);
            gl.End();
        }
        if (refresh)
            runs[0] = {0, rs.height}, count = 1;
        void *display = glx.GetCurrentDisplay();
        unsigned long drawable = glx.GetCurrentDrawable();
        for (int i = 0; i < count; i++)
            glx.CopySubBuffer(display, drawable, 0, rs.height - runs[i].end, rs.width, runs[i].end - runs[i].y);
        shown.backHolds = 1;
    } else {
        shown.backHolds = 0;
        R_DrawQuad();
        if (front)
            gl.Finish();
        rs.ri.glPresent();
    }
    rs.shownCurrent = 1;
    shown.shownAt = rs.ri.microTime();
    shown.cost = shown.shownAt - now;
}

void R_PresentShutdown() {
    if (rs.texture)
        gl.DeleteTextures(1, &rs.texture);
    rs.texture = 0;
    shown = {};
    rs.shownCurrent = 0;
}
