// Which kind of a module to load, bytecode image or native library, and what to tell the player when
// neither starts.
#include "vm/vm_local.h"

#include "filesystem/fs_public.h"

#include <cstring>

namespace {
// One row per module slot; the paths and the failure message are built from these names, so a
// module's file name and label can differ, as "vagame" and "game" do.
struct vmModuleFiles_t {
    const char *name;  // of the image, "vm/<name>.vvm", and of the library, "<folder>/<name>x86_64.so"
    const char *label; // as the hosts' errors name it
    const char *cvar;  // the run mode's
};
constexpr vmModuleFiles_t vmModuleFiles[VM_SLOT_COUNT] = {
    {"vagame", "game", "vm_game"},
    {"cgame", "cgame", "vm_cgame"},
    {"ui", "UI", "vm_ui"},
};
static_assert(VM_SLOT_GAME == 0 && VM_SLOT_CGAME == 1 && VM_SLOT_UI == 2, "vmModuleFiles is in slot order");

// Both paths are filled in even when the files are missing, because the messages name what was
// looked for.
struct vmFound_t {
    char image[MAX_VPATH];
    char library[MAX_VPATH];
    bool haveImage;
    bool haveLibrary;
};

// The index goes straight into vmModuleFiles, so callers must range-check it first, as both
// functions below do.
vmFound_t VM_FindModuleFiles(int index) {
    vmFound_t f{};
    const vmModuleFiles_t &m = vmModuleFiles[index];
    Com_sprintf(f.image, sizeof(f.image), "vm/%s.vvm", m.name);
    // Only a negative result counts as missing.
    f.haveImage = FS_FOpenFileRead(f.image, nullptr, false) >= 0;
    // With fs_game empty the base folder is used. A folder "mymod" and slot 1 give
    // "mymod/cgamex86_64.so".
    const char *folder = Cvar_StringValue("fs_game");
    if (!folder[0])
        folder = Cvar_StringValue("fs_basegame");
    Com_sprintf(f.library, sizeof(f.library), "%s/%sx86_64.so", folder, m.name);
    f.haveLibrary = FS_LibraryPresent(f.library);
    return f;
}
} // namespace

// Changes the wanted mode in one case only: native code is permitted, the library is present and
// the image is not. A bad index comes back as wanted, leaving the error to the creation step.
int VM_ChooseRunMode(int index, int wanted, bool nativeAllowed) {
    if (index < 0 || index >= VM_SLOT_COUNT || wanted == VMRUN_NATIVE || !nativeAllowed ||
        Cvar_IntValue("fs_restrict"))
        return wanted;
    vmFound_t f = VM_FindModuleFiles(index);
    if (f.haveImage || !f.haveLibrary)
        return wanted;
    Com_Print("No %s: loading the native library %s instead (%s 0 chooses it)\n", f.image, f.library,
              vmModuleFiles[index].cvar);
    return VMRUN_NATIVE;
}

// Looks the files up again, so the reason reflects what is present now.
void VM_RaiseCreateFailure(int index, bool nativeAllowed) {
    if (index < 0 || index >= VM_SLOT_COUNT)
        Com_RaiseError(ERROR_DROP, "VM_Create: bad vm index %i", index);
    const vmModuleFiles_t &m = vmModuleFiles[index];
    vmFound_t f = VM_FindModuleFiles(index);
    const bool restricted = Cvar_IntValue("fs_restrict") != 0;
    char why[MAX_STRING_CHARS];
    // The order matters: each branch relies on the earlier ones having failed. The fourth, for
    // instance, can blame the library itself because absence, a pure server and fs_restrict are
    // already ruled out.
    if (!f.haveImage && !f.haveLibrary)
        Com_sprintf(why, sizeof(why), "neither %s nor the native library %s was found; install the module's files",
                    f.image, f.library);
    else if (!f.haveImage && !nativeAllowed)
        Com_sprintf(why, sizeof(why),
                    "no %s in the pure server's packages, and a pure server runs no native library: the server "
                    "needs sv_pure 0 for content without bytecode",
                    f.image);
    else if (!f.haveImage && restricted)
        Com_sprintf(why, sizeof(why), "no %s, and fs_restrict forbids the native library %s: set fs_restrict 0",
                    f.image, f.library);
    else if (!f.haveImage)
        Com_sprintf(why, sizeof(why), "the native library %s did not load (see above) and there is no %s",
                    f.library, f.image);
    else if (f.haveLibrary && nativeAllowed && !restricted)
        Com_sprintf(why, sizeof(why), "%s was refused (see above); the native library %s is there: set %s 0", f.image,
                    f.library, m.cvar);
    else
        Com_sprintf(why, sizeof(why), "%s was refused (see above)", f.image);
    Com_RaiseError(ERROR_DROP, "VM_Create on %s failed: %s", m.label, why);
}
