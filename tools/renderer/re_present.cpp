// Showing the framebuffer in the engine's window: one texture, uploaded each
// frame and drawn over the whole window with OpenGL 1.1 calls looked up
// through the import table.
#include "re_local.h"

#include <strings.h>

namespace {
constexpr unsigned GL_COLOR_BUFFER_BIT = 0x4000, GL_TEXTURE_2D = 0x0DE1, GL_RGBA = 0x1908,
                   GL_UNSIGNED_BYTE = 0x1401, GL_TEXTURE_MIN_FILTER = 0x2801, GL_TEXTURE_MAG_FILTER = 0x2800,
                   GL_NEAREST = 0x2600, GL_QUADS = 0x0007, GL_FRONT = 0x0404, GL_BACK = 0x0405,
                   GL_UNPACK_ALIGNMENT = 0x0CF5, GL_BLEND = 0x0BE2, GL_DEPTH_TEST = 0x0B71;

struct glProcs_t {
    void (*Viewport)(int, int, int, int);
    void (*ClearColor)(float, float, float, float);
    void (*Clear)(unsigned);
    void (*GenTextures)(int, unsigned *);
    void (*DeleteTextures)(int, const unsigned *);
    void (*BindTexture)(unsigned, unsigned);
    void (*TexParameteri)(unsigned, unsigned, int);
    void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void *);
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

template <typename T> int R_Lookup(T *slot, const char *name) {
    *slot = (T)rs.ri.glProcLookup(name);
    return *slot != nullptr ? 1 : 0;
}
} // namespace

bool R_PresentInit() {
    int ok = R_Lookup(&gl.Viewport, "glViewport") & R_Lookup(&gl.ClearColor, "glClearColor") &
              R_Lookup(&gl.Clear, "glClear") & R_Lookup(&gl.GenTextures, "glGenTextures") &
              R_Lookup(&gl.DeleteTextures, "glDeleteTextures") & R_Lookup(&gl.BindTexture, "glBindTexture") &
              R_Lookup(&gl.TexParameteri, "glTexParameteri") & R_Lookup(&gl.TexImage2D, "glTexImage2D") &
              R_Lookup(&gl.PixelStorei, "glPixelStorei") & R_Lookup(&gl.Enable, "glEnable") &
              R_Lookup(&gl.Disable, "glDisable") & R_Lookup(&gl.Begin, "glBegin") & R_Lookup(&gl.End, "glEnd") &
              R_Lookup(&gl.TexCoord2f, "glTexCoord2f") & R_Lookup(&gl.Vertex2f, "glVertex2f") &
              R_Lookup(&gl.DrawBuffer, "glDrawBuffer") & R_Lookup(&gl.Finish, "glFinish");
    if (!ok) {
        rs.ri.printAtLevel(PRINT_WARNING, "WARNING: the OpenGL driver lacks the calls to show the picture\n");
        return false;
    }
    gl.GenTextures(1, &rs.texture);
    gl.BindTexture(GL_TEXTURE_2D, rs.texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return true;
}

void R_Present() {
    if (!rs.texture)
        return;
    bool front = !strcasecmp(rs.drawBuffer->string, "GL_FRONT");
    gl.DrawBuffer(front ? GL_FRONT : GL_BACK);
    gl.Viewport(0, 0, rs.width, rs.height);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, rs.texture);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, (int)GL_RGBA, rs.width, rs.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rs.pixels);
    // The texture's first row is the picture's top.
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(0, 0), gl.Vertex2f(-1, 1);
    gl.TexCoord2f(1, 0), gl.Vertex2f(1, 1);
    gl.TexCoord2f(1, 1), gl.Vertex2f(1, -1);
    gl.TexCoord2f(0, 1), gl.Vertex2f(-1, -1);
    gl.End();
    if (front)
        gl.Finish();
    rs.ri.glPresent();
}

void R_PresentShutdown() {
    if (rs.texture)
        gl.DeleteTextures(1, &rs.texture);
    rs.texture = 0;
}
