// The renderer library: loading it by name, the two tables exchanged through
// GetRefAPI, the video cvars, unloading, and the client functions behind the
// import table.
//
// The library is foreign code. Every call into it goes through
// Com_ForeignCall and every call back through Com_ForeignCallback, so a drop
// raised while the renderer is on the stack never unwinds its frames.
#include "client/cl_cin.h"
#include "client/cl_console.h"
#include "client/cl_jpeg.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_video.h"

#include "collision/cm_public.h"
#include "filesystem/fs_public.h"
#include "platform/sys_public.h"
#include "sound/snd_public.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <tuple>
#include <type_traits>

// The client's calls into the renderer go through this table. A filled slot holds an exportBridge
// Call, not the library's own address; a slot the library left empty is null, so optional ones are
// tested before use.
rendererExports_t re;
clientRenderer_t clr;
// Handed to startLoading in CL_StartRenderer, and what CL_RendererOwnConfig answers with when the
// library has no record of its own.
rendererConfig_t clRendererConfig;

void CL_ForgetRendererConfig() { memset(&clRendererConfig, 0, sizeof(clRendererConfig)); }
rendererHost_t rendererHost;
// Zeroing drops rendererStarted and soundStarted together. Nothing is stopped by this; the next
// CL_EnsureRenderer and CL_EnsureSoundOutput simply run their start-up again.
void CL_ForgetRendererHost() { memset(&rendererHost, 0, sizeof(rendererHost)); }
void (*cl_rendererFocusRegained)();

static rendererExports_t reLoaded; // the library's own slots, as GetRefAPI gave them
// Handle of the open library. It outlives an unload with code 0 or 1, and it can be set while
// CL_RendererLoaded answers false, when the library gave no startLoading slot.
static void *rendererLibrary;
// Null until CL_RegisterVideoCvars has run, hence the test in CL_UnloadRenderer.
static cvarEntry_t *cl_renderer;

// Flags from the library reach Cvar_Get unconverted through CL_RendererCvarGet, so both sets of
// constants must have the same bits.
static_assert(RENDERER_CVAR_ARCHIVE == CVAR_ARCHIVE && RENDERER_CVAR_ON_RESTART == CVAR_ON_RESTART &&
              RENDERER_CVAR_CHEAT_PROTECTED == CVAR_CHEAT_PROTECTED &&
              RENDERER_CVAR_KEEP_ON_RESTART == CVAR_KEEP_ON_RESTART);
// CL_RendererCvarGet hands out a cvarEntry_t under the type rendererCvar_t. The library reads the
// fields straight from that memory, so moving one in either struct without the other would make it
// read the wrong bytes.
static_assert(offsetof(rendererCvar_t, string) == offsetof(cvarEntry_t, string));
static_assert(offsetof(rendererCvar_t, flags) == offsetof(cvarEntry_t, flags));
static_assert(offsetof(rendererCvar_t, modified) == offsetof(cvarEntry_t, modified));
static_assert(offsetof(rendererCvar_t, value) == offsetof(cvarEntry_t, value));
static_assert(offsetof(rendererCvar_t, integer) == offsetof(cvarEntry_t, integer));

// -- the foreign-frame bridges ---------------------------------------------------

namespace {

// A struct cannot have a void member, so a void function gets an int here that is never read.
template <typename T> using resultSlot_t = std::conditional_t<std::is_void_v<T>, int, T>;

// An engine function behind an import slot of type Slot.
template <typename Slot, auto Fn> struct importBridge;
// Com_ForeignCallback carries only one void pointer. Call therefore packs the arguments into a
// frame on its own stack, Body unpacks them, runs Fn and leaves the result in the same frame for
// Call to return. The specialisation matches fixed argument lists only, so variadic slots need
// functions of their own.
template <typename R, typename... A, auto Fn> struct importBridge<R (*)(A...), Fn> {
    struct frame_t {
        std::tuple<A...> args;
        resultSlot_t<R> result;
    };
    static intptr_t Body(void *p) {
        frame_t *f = (frame_t *)p;
        // A void expression cannot be assigned, so the branch is chosen at compile time and the
        // other one is discarded.
        if constexpr (std::is_void_v<R>)
            std::apply(Fn, f->args);
        else
            f->result = std::apply(Fn, f->args);
        return 0;
    }
    static R Call(A... a) {
        frame_t f{{a...}, {}};
        Com_ForeignCallback(Body, &f);
        if constexpr (!std::is_void_v<R>)
            return f.result;
    }
};

// Takes the slot's type out of a pointer to member, so that exportBridge can work out result and
// arguments from &rendererExports_t::name alone.
template <typename M> struct memberOf;
template <typename C, typename T> struct memberOf<T C::*> {
    using type = T;
};

// An export slot of the loaded library, entered through Com_ForeignCall.
template <auto Member, typename Slot = typename memberOf<decltype(Member)>::type> struct exportBridge;
// The mirror of importBridge for calls going the other way. An import's target is known at compile
// time and is a template argument; a library function's address is not, so the parameter is the
// slot and Body looks the address up in reLoaded at each call. reLoaded must stay filled for as
// long as a Call pointer is in use.
template <auto Member, typename R, typename... A> struct exportBridge<Member, R (*)(A...)> {
    struct frame_t {
        std::tuple<A...> args;
        resultSlot_t<R> result;
    };
    static intptr_t Body(void *p) {
        frame_t *f = (frame_t *)p;
        if constexpr (std::is_void_v<R>)
            std::apply(reLoaded.*Member, f->args);
        else
            f->result = std::apply(reLoaded.*Member, f->args);
        return 0;
    }
    static R Call(A... a) {
        frame_t f{{a...}, {}};
        Com_ForeignCall(Body, &f);
        if constexpr (!std::is_void_v<R>)
            return f.result;
    }
};

} // namespace

// One entry for each export slot the client is to see. A slot of rendererExports_t that is not
// named here gets no bridge and stays null in re, even when the library fills it.
#define RENDERER_EXPORT_NAMES(X)                                                                                   \
    X(stop) X(startLoading) X(namedHandleA) X(namedHandleB) X(shaderHandle) X(namedHandleC) X(namedLoad)           \
    X(spareSlot7) X(endLoading) X(noArgCall) X(addEntity) X(addPolygons) X(pointQuery) X(addPointLightA)           \
    X(addPointLightB) X(addLinearLight) X(sceneDraw) X(drawColour) X(drawStretched) X(drawRawImage)                \
    X(uploadRawImage) X(frameStart) X(frameFinish) X(fragmentQuery) X(modelQueryA) X(modelQueryB)                  \
    X(namedRecordQuery) X(threeNames) X(tokenQuery) X(twoPointTest) X(grabVideoFrame) X(frameThrottle)             \
    X(consoleHook) X(focusRegained) X(spareSlot34) X(configRecord) X(setCGameActive) X(spareSlot37) X(cullPlanes)

// The client's table: a bridge for each slot the library filled, null for the others.
static void CL_CopyExports(const rendererExports_t *from) {
    // The copy comes first: the lines below test reLoaded, and the bridges call through it. Later
    // changes the library makes to its own table are not seen.
    reLoaded = *from;
// For frameStart this reads: re.frameStart is the bridge's Call if reLoaded.frameStart is set,
// else null. Without the test an empty slot would look filled, and checks such as the one on
// re.stop would pass and then call null.
#define X(name) re.name = reLoaded.name ? exportBridge<&rendererExports_t::name>::Call : nullptr;
    RENDERER_EXPORT_NAMES(X)
#undef X
    cl_rendererFocusRegained = re.focusRegained;
}

// Both tables and the focus callback go together, since they lead into the same library.
// Afterwards CL_RendererLoaded answers false, so the next CL_StartRenderer loads a library again.
static void CL_ClearExports() {
    memset(&re, 0, sizeof(re));
    memset(&reLoaded, 0, sizeof(reLoaded));
    cl_rendererFocusRegained = nullptr;
}

// -- the client's import functions ---------------------------------------------------

namespace {
// text points into the caller's stack buffer, which lasts until the callback has returned.
struct printFrame_t {
    int level;
    const char *text;
};
intptr_t CL_RendererPrintBody(void *p) {
    const printFrame_t *f = (const printFrame_t *)p;
    // The text is already formatted, so it is passed as an argument to "%s"; used as a format
    // itself, a percent sign in it would be expanded a second time. A level that matches none of
    // the three is printed without a prefix.
    if (f->level == PRINT_DEVELOPER)
        Com_DevPrint("%s", f->text);
    else if (f->level == PRINT_WARNING)
        Com_Print("^3%s", f->text);
    else if (f->level == PRINT_ERROR)
        Com_Print("^1%s", f->text);
    else
        Com_Print("%s", f->text);
    return 0;
}
struct errorFrame_t {
    int code;
    const char *text;
};
intptr_t CL_RendererErrorBody(void *p) {
    const errorFrame_t *f = (const errorFrame_t *)p;
    // Control does not come back from here, which is why this body has no return value.
    Com_RaiseError(f->code, "%s", f->text);
}
} // namespace

// A variadic function cannot go through importBridge, so the text is formatted here, still on the
// renderer's side, and only the finished string crosses in the frame.
VT_PRINTF(2, 3) static void CL_RendererPrintf(int level, const char *format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    // Longer output is cut to 8191 characters and still terminated.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    printFrame_t f = {level, text};
    Com_ForeignCallback(CL_RendererPrintBody, &f);
}

VT_PRINTF(2, 3) static void CL_RendererError(int code, const char *format, ...) {
    char text[MAX_STRING_CHARS];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The code comes from the library, so a value outside the engine's range is treated as fatal
    // instead of being passed on.
    if (code < ERROR_FATAL || code > ERROR_DISCONNECT)
        code = ERROR_FATAL;
    errorFrame_t f = {code, text};
    Com_ForeignCallback(CL_RendererErrorBody, &f);
    abort(); // the body never returns
}

// A clock of 10000 ms at timescale 0.5 gives 5000. The product is taken in double because a float
// holds whole numbers exactly only up to 16777216, which a millisecond clock passes after about
// 4.7 hours.
int CL_ScaledTime() { return Math_TruncToInt((double)Sys_ClockMsec() * Cvar_Get("timescale", "1", 0)->value); }

static int64_t CL_MicroTime() {
    using namespace std::chrono;
    // steady_clock never runs backwards, but its starting point is arbitrary: only the difference
    // of two readings means anything.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The tag is what ties this to CL_RendererFreeAll, which releases the blocks by tag without
// needing their pointers.
static void *CL_RendererMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }
static void CL_RendererFreeAll() { Z_FreeTags(TAG_RENDERER); }
static int CL_IsWindowMinimized() { return appWindowHidden; }

void CL_SetCaptureScaling(int captureWidth, int captureHeight, float factor) {
    // Only a new factor marks con_scale as modified; a change of width or height alone does not.
    // Going from 1 to 2 marks it, setting 2 again leaves it as it was. The cvar may not exist yet,
    // so it is looked up and not created.
    if (!(factor == clr.captureFactor)) {
        if (cvarEntry_t *scale = Cvar_Find("con_scale"))
            scale->modified = 1;
    }
    clr.captureWidth = captureWidth;
    clr.captureHeight = captureHeight;
    clr.captureFactor = factor;
}

static rendererCvar_t *CL_RendererCvarGet(const char *name, const char *value, uint32_t flags) {
    return (rendererCvar_t *)Cvar_Get(name, value, flags);
}
// Here and in the two functions below, v must be a pointer that CL_RendererCvarGet returned,
// because it is cast back to the engine's own type.
static void CL_RendererCvarRange(rendererCvar_t *v, const char *mins, const char *maxs, int check) {
    Cvar_SetRange((cvarEntry_t *)v, mins, maxs, check);
}
static void CL_RendererCvarHelp(rendererCvar_t *v, const char *text) { Cvar_SetHelp((cvarEntry_t *)v, text); }
static void CL_RendererCvarGroup(rendererCvar_t *v, int group) { Cvar_SetGroupIndex((cvarEntry_t *)v, group); }
static void CL_RendererCvarAssign(const char *name, const char *value) { Cvar_Assign(name, value); }
static void CL_RendererCvarAssignFloat(const char *name, float value) { Cvar_AssignFloat(name, value); }
static void CL_RendererClearGroup(int group, int alsoModified) { Cvar_ClearGroup(group, alsoModified != 0); }
static void CL_RendererCommandAdd(const char *name, rendererCommand_t handler) { Cmd_AddCommand(name, handler); }
static int CL_RendererHomeHasFile(const char *name) { return FS_HomeHasFile(name) ? 1 : 0; }
static int CL_RendererLowMemory() { return Sys_IsMemoryLow() ? 1 : 0; }
static int CL_RendererFileSource(const char *name, char *package, int size) {
    // A null name answers 0 before the lookup, and package is then not written.
    return name && FS_LocateInPak(name, nullptr, package, size) ? 1 : 0;
}

static void CL_FillImports(rendererImports_t *imp) {
// The slot's declared type picks the bridge, so fn need not have exactly that signature: arguments
// and result only have to convert implicitly. A function that does not fit fails to compile.
#define IMPORT(slot, fn) imp->slot = importBridge<decltype(imp->slot), fn>::Call
    // These two are variadic and are set directly; they enter Com_ForeignCallback themselves.
    imp->printAtLevel = CL_RendererPrintf;
    imp->raiseError = CL_RendererError;
    IMPORT(scaledMsec, CL_ScaledTime);
    IMPORT(microTime, CL_MicroTime);
    IMPORT(levelAlloc, Hunk_Alloc);
    IMPORT(scratchAlloc, Hunk_AllocateTempMemory);
    IMPORT(scratchFree, Hunk_FreeTempMemory);
    IMPORT(taggedAlloc, CL_RendererMalloc);
    IMPORT(taggedFree, Z_Free);
    IMPORT(taggedFreeAll, CL_RendererFreeAll);
    IMPORT(cvarObtain, CL_RendererCvarGet);
    IMPORT(cvarAssign, CL_RendererCvarAssign);
    IMPORT(cvarAssignFloat, CL_RendererCvarAssignFloat);
    IMPORT(cvarLimitRange, CL_RendererCvarRange);
    IMPORT(cvarDescribe, CL_RendererCvarHelp);
    IMPORT(cvarJoinGroup, CL_RendererCvarGroup);
    IMPORT(cvarGroupChanged, Cvar_GroupChanged);
    IMPORT(cvarGroupClear, CL_RendererClearGroup);
    IMPORT(cvarCopyString, Cvar_StringToBuffer);
    IMPORT(cvarString, Cvar_StringValue);
    IMPORT(cvarInteger, Cvar_IntValue);
    IMPORT(commandAdd, CL_RendererCommandAdd);
    IMPORT(commandRemove, Cmd_DeleteCommand);
    IMPORT(argCount, Cmd_ArgCount);
    IMPORT(argAt, Cmd_ArgAt);
    IMPORT(runCommandText, Cbuf_ExecuteText);
    IMPORT(clusterVisibility, CM_ClusterVis);
    IMPORT(collisionDebugDraw, CM_DebugDraw);
    IMPORT(fileRead, FS_ReadFile);
    IMPORT(fileReadFree, FS_FreeFile);
    IMPORT(fileList, FS_NameList);
    IMPORT(fileListFree, FS_FreeNameList);
    IMPORT(fileWrite, FS_WriteFile);
    IMPORT(fileExists, CL_RendererHomeHasFile);
    IMPORT(movieUpload, CIN_UploadFrame);
    IMPORT(moviePlay, CIN_PlayCinematic);
    IMPORT(movieAdvance, CIN_RunFrame);
    IMPORT(videoFrameWrite, CL_CaptureVideoFrame);
    IMPORT(jpegToBuffer, CL_JPEGToBuffer);
    IMPORT(jpegToFile, CL_SaveJPEGFile);
    IMPORT(jpegLoad, LoadJPG);
    IMPORT(windowMinimized, CL_IsWindowMinimized);
    IMPORT(captureScaling, CL_SetCaptureScaling);
    IMPORT(clipboardImage, Sys_PutBitmapOnClipboard);
    IMPORT(lowMemory, CL_RendererLowMemory);
    IMPORT(localTime, Com_LocalTime);
    IMPORT(gammaInit, GLimp_ProbeGamma);
    IMPORT(gammaApply, GLimp_LoadGammaRamp);
    IMPORT(glWindowOpen, GLimp_Init);
    IMPORT(glWindowClose, GLimp_CloseWindow);
    IMPORT(glPresent, GLimp_PresentFrame);
    IMPORT(glProcLookup, GLimp_LookupProc);
    IMPORT(vkWindowOpen, VKimp_Init);
    IMPORT(vkWindowClose, VKimp_CloseWindow);
    IMPORT(vkInstanceProcLookup, VKimp_LookupInstanceProc);
    IMPORT(vkSurfaceCreate, VKimp_MakeSurface);
    IMPORT(fileSource, CL_RendererFileSource);
#undef IMPORT
}

// -- the video cvars ------------------------------------------------------------------

namespace {
// With mins set, maxs must be set too, since CL_RegisterVideoCvars reads its first character. help
// may be null.
struct rendererCvarDef_t {
    const char *name, *value;
    uint32_t flags;
    const char *mins, *maxs; // an integer range when mins is set
    const char *help;
};
constexpr uint32_t RESTART = CVAR_ON_RESTART, ARCHIVE = CVAR_ARCHIVE, IF_CHANGED = CVAR_SAVE_IF_CHANGED;
// A library named by a cvar is loaded, so neither a module nor the server's system info may set them.
constexpr uint32_t LIBRARY = CVAR_NO_VM_CHANGE;

// Two rows are tied to code elsewhere. The upper limit "24" of r_mode is VIDEO_MODE_COUNT - 1
// written as text, so the two change together. The cl_renderer row must stay, because
// CL_RegisterVideoCvars takes the pointer from it and CL_LoadRenderer uses that pointer untested.
const rendererCvarDef_t rendererCvarDefs[] = {
    {"r_allowSoftwareGL", "0", RESTART, nullptr, nullptr,
     "Toggle the use of the default software OpenGL driver supplied by the Operating System."},
    {"r_swapInterval", "0", ARCHIVE | IF_CHANGED, nullptr, nullptr,
     "V-blanks to wait before swapping buffers.\n 0: No V-Sync\n 1: Synced to the monitor's refresh rate."},
    {"r_glDriver", "libGL.so.1", ARCHIVE | RESTART | IF_CHANGED | LIBRARY, nullptr, nullptr,
     "Specifies the OpenGL driver to use, will revert back to default if driver name set is invalid."},
    {"r_displayRefresh", "0", RESTART, "0", "500",
     "Override monitor refresh rate in fullscreen mode:\n   0 - use current monitor refresh rate\n > 0 - use "
     "custom refresh rate"},
    {"vid_xpos", "3", ARCHIVE, "", "",
     "Saves/sets window X-coordinate when windowed, requires \\vid_restart."},
    {"vid_ypos", "22", ARCHIVE, "", "",
     "Saves/sets window Y-coordinate when windowed, requires \\vid_restart."},
    {"r_noborder", "0", ARCHIVE | RESTART | IF_CHANGED, "0", "1",
     "Setting to 1 will remove window borders and title bar in windowed mode, hold ALT to drag & drop it with "
     "opened console."},
    {"r_mode", "-2", ARCHIVE | RESTART, "-2", "24",
     "Set video mode:\n -2 - use current desktop resolution\n -1 - use \\r_customWidth and \\r_customHeight\n  "
     "0..N - enter \\modelist for details"},
    {"r_modeFullscreen", "-2", ARCHIVE | RESTART, nullptr, nullptr,
     "Dedicated fullscreen mode, set to \"\" to use \\r_mode in all cases."},
    {"r_fullscreen", "1", ARCHIVE | RESTART, nullptr, nullptr, "Fullscreen mode. Set to 0 for windowed mode."},
    {"r_customPixelAspect", "1", ARCHIVE | RESTART | IF_CHANGED, nullptr, nullptr,
     "Enables custom aspect of the screen, with \\r_mode -1."},
    {"r_customWidth", "1600", ARCHIVE | RESTART, "4", "", "Custom width to use with \\r_mode -1."},
    {"r_customHeight", "1024", ARCHIVE | RESTART, "4", "", "Custom height to use with \\r_mode -1."},
    {"r_renderTriggerBrushes_rgba", "0 .5 0 1", ARCHIVE | RESTART | IF_CHANGED, nullptr, nullptr,
     "Normalized rgba (0-1) to use for trigger brushes renderer"},
    {"r_renderClipBrushes_rgba", ".5 0 0 1", ARCHIVE | RESTART | IF_CHANGED, nullptr, nullptr,
     "Normalized rgba (0-1) to use for clip brushes renderer"},
    {"r_renderSlickSurfaces_rgba", "0 .25 .5 1", ARCHIVE | RESTART | IF_CHANGED, nullptr, nullptr,
     "Normalized rgba (0-1) to use for slick brushes renderer"},
    {"r_renderLadderSurfaces_rgba", "1 .7 .3 1", ARCHIVE | RESTART | IF_CHANGED, nullptr, nullptr, nullptr},
    {"r_colorbits", "0", ARCHIVE | RESTART | IF_CHANGED, "0", "32",
     "Sets color bit depth, set to 0 to use desktop settings."},
    {"r_stencilbits", "8", ARCHIVE | RESTART | IF_CHANGED, "0", "8",
     "Stencil buffer size, value decreases Z-buffer depth."},
    {"r_depthbits", "0", ARCHIVE | RESTART | IF_CHANGED, "0", "32", "Sets precision of Z-buffer."},
    {"r_drawBuffer", "GL_BACK", CVAR_CHEAT_PROTECTED, nullptr, nullptr,
     "Specifies buffer to draw from: GL_FRONT or GL_BACK."},
    {"cl_renderer", "opengl", ARCHIVE | RESTART | LIBRARY, nullptr, nullptr,
     "Sets your desired renderer, requires \\vid_restart."},
};
} // namespace

static void CL_RegisterVideoCvars() {
    for (const rendererCvarDef_t &d : rendererCvarDefs) {
        cvarEntry_t *v = Cvar_Get(d.name, d.value, d.flags);
        if (!v)
            continue;
        // The range of r_customWidth, "4" and "", becomes a minimum of 4 with no maximum. The ""
        // and "" of vid_xpos set no limit at either end and leave only the integer check.
        if (d.mins) // "" is an open end
            Cvar_SetRange(v, d.mins[0] ? d.mins : nullptr, d.maxs[0] ? d.maxs : nullptr, CVAR_CHECK_INTEGER);
        if (d.help)
            Cvar_SetHelp(v, d.help);
        if (!strcmp(d.name, "cl_renderer"))
            cl_renderer = v;
    }
}

// -- loading and unloading ---------------------------------------------------------------

bool CL_RendererNameValid(const char *name) {
    // The name becomes part of a file name, so only letters and the digits 1 to 9 pass; a slash, a
    // dot, an underscore or a 0 is refused. An empty name passes, as there is no character to
    // refuse.
    for (const char *c = name; *c; c++) {
        bool letter = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
        if (!letter && !(*c >= '1' && *c <= '9'))
            return false;
    }
    return true;
}

static void *CL_OpenRendererLibrary(char *fileName, int size) {
    // The value "opengl" gives vantrix_tdg_opengl_x86_64.so. The name is left in the caller's
    // buffer for its error message.
    Com_sprintf(fileName, size, "vantrix_tdg_%s_x86_64.so", cl_renderer->string);
    return FS_FindAndLoadLibrary(fileName);
}

// startLoading stands for the whole table: a library that does not fill it counts as not loaded,
// even while its handle is open.
bool CL_RendererLoaded() { return re.startLoading != nullptr; }

void CL_LoadRenderer() {
    // Has to come first, since it sets the cl_renderer pointer that the next lines use.
    CL_RegisterVideoCvars();
    // Checked before the value is built into a file name; a refused name is replaced by the cvar's
    // default.
    if (!CL_RendererNameValid(cl_renderer->string))
        Cvar_Store("cl_renderer", cl_renderer->resetString, true);
    Com_Print("----- Initializing Renderer ----\n");
    if (rendererLibrary) { // a previous library without a start-up slot
        Sys_CloseLibrary(rendererLibrary);
        rendererLibrary = nullptr;
    }
    char fileName[MAX_OSPATH];
    rendererLibrary = CL_OpenRendererLibrary(fileName, sizeof(fileName));
    if (!rendererLibrary) {
        // One retry with the default name. If that fails too the error is fatal, and fileName by
        // then holds the default's file, not the one first asked for.
        Cvar_Store("cl_renderer", cl_renderer->resetString, true);
        rendererLibrary = CL_OpenRendererLibrary(fileName, sizeof(fileName));
        if (!rendererLibrary)
            Com_RaiseError(ERROR_FATAL, "Failed to load renderer %s", fileName);
    }
    rendererEntry_t entry = (rendererEntry_t)Sys_LibrarySymbol(rendererLibrary, "GetRefAPI");
    if (!entry)
        Com_RaiseError(ERROR_FATAL, "Can't load symbol GetRefAPI");
    // Cleared only after the fallbacks above, which may have stored a new value. From here on,
    // modified means the cvar was changed since this load, which is how CL_UnloadRenderer reads
    // it.
    cl_renderer->modified = 0;

    // Not zeroed, so CL_FillImports has to assign each slot or the library receives an
    // indeterminate pointer. The table is also local: the address passed to the library is good
    // only until this function returns.
    rendererImports_t imports;
    CL_FillImports(&imports);
    struct entryFrame_t {
        rendererEntry_t entry;
        const rendererImports_t *imports;
        rendererExports_t *result;
    } call = {entry, &imports, nullptr};
    // The lambda captures nothing, as it must convert to a plain function pointer. The entry
    // point, the imports and the result travel in call instead.
    Com_ForeignCall(
        [](void *p) -> intptr_t {
            entryFrame_t *c = (entryFrame_t *)p;
            c->result = c->entry(RENDERER_INTERFACE_VERSION, c->imports);
            return 0;
        },
        &call);
    Com_Print("-------------------------------\n");
    // The library was told the interface version and answers null when it will not start with it,
    // which ends in a fatal error before any slot is copied.
    if (!call.result)
        Com_RaiseError(ERROR_FATAL, "Couldn't initialize refresh");
    CL_CopyExports(call.result);
    Cvar_Assign("cl_paused", "0");
}

void CL_UnloadRenderer(int code) {
    // A changed cl_renderer overrides the caller's code. A call with 0 would otherwise return
    // early below and keep the old library; as 3 it closes it, and the next CL_StartRenderer loads
    // the one now named. Sound output is stopped whenever the library is going to be closed on
    // this path or by a code of 2 or more.
    if (cl_renderer && cl_renderer->modified) {
        code = 3;
        CL_StopSoundOutput();
    } else if (code >= 2) {
        CL_StopSoundOutput();
    }
    SCR_Teardown();
    // Must run before Sys_CloseLibrary, because the function called lives in the library.
    if (re.stop)
        re.stop(code);
    // Codes 0 and 1 keep the window: the library that owns it stays, or loading it again would open
    // another window and start the input layer a second time.
    if (code < 2 && rendererLibrary) {
        // re stays filled, so CL_RendererLoaded still answers true and the next CL_EnsureRenderer
        // calls startLoading on the same library without loading it again.
        rendererHost.rendererStarted = 0;
        return;
    }
    if (rendererLibrary) {
        Sys_CloseLibrary(rendererLibrary);
        rendererLibrary = nullptr;
    }
    rendererHost.rendererStarted = 0;
    // With the library closed, the addresses in reLoaded point at unmapped code, so the tables may
    // not outlive it.
    CL_ClearExports();
}

void CL_EnsureRenderer() {
    if (rendererHost.rendererStarted)
        return;
    // Set before the start-up, so that a nested call made during it returns at once instead of
    // starting a second time.
    rendererHost.rendererStarted = 1;
    CL_StartRenderer();
    SCR_Startup();
}

// Changes the flag only: the library, its window and the tables stay, and the next
// CL_EnsureRenderer goes through the start-up again.
void CL_MarkRendererStopped() { rendererHost.rendererStarted = 0; }

void CL_EnsureSoundOutput() {
    if (rendererHost.soundStarted)
        return;
    // Set before the set-up for the same reason as rendererStarted in CL_EnsureRenderer.
    rendererHost.soundStarted = 1;
    S_SetupSoundSystem();
}

void CL_StopSoundOutput() {
    S_TeardownSoundSystem();
    // Lets the next CL_EnsureSoundOutput set the sound system up again.
    rendererHost.soundStarted = 0;
}

const rendererConfig_t *CL_RendererOwnConfig() {
    // The slot is optional and may itself answer null; both cases fall back to the client's copy,
    // so the result is never null.
    const rendererConfig_t *own = re.configRecord ? re.configRecord() : nullptr;
    return own ? own : &clRendererConfig;
}

void CL_RendererShutdown(int code) {
    // Stops the renderer and nothing more. Unlike CL_UnloadRenderer it leaves the started flag,
    // the screen, the sound, the library and the tables alone.
    if (re.stop)
        re.stop(code);
}

void CL_StartRenderer() {
    // Loads only when no usable table is present, so a restart after code 0 or 1 goes straight to
    // startLoading.
    if (!CL_RendererLoaded())
        CL_LoadRenderer();
    if (!re.startLoading)
        return;
    // Comes before the shader handles and the console layout, both of which need a started
    // renderer. The lines below call shaderHandle untested, so a library that fills startLoading
    // has to fill that slot as well.
    re.startLoading(&clRendererConfig);
    Con_FitLayout(); // the video size is known now
    clr.charSetShader = re.shaderHandle("gfx/2d/bigchars");
    clr.whiteShader = re.shaderHandle("white");
    clr.consoleShader = re.shaderHandle("console");
}

// -- the video mode table -------------------------------------------------------------------

void CL_ModeList_f() {
    Com_Print("\n");
    // Lists table modes 0 to 24; the special r_mode values -2 and -1 have no line here.
    for (int i = 0; i < VIDEO_MODE_COUNT; i++)
        Com_Print("%s\n", CL_VideoModeText(i));
    Com_Print("\n");
}
