// The user-interface host: the module's start with its version check, its stop, the entries the screen,
// the keys and the connectionless handler reach, and the native module's call packing.
#include "client/cl_connect.h"
#include "client/cl_frame.h"
#include "client/cl_keyevents.h"
#include "client/cl_modcalls.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"
#include "client/cl_ui.h"

#include "filesystem/fs_public.h"
#include "sound/snd_public.h"
#include "vm/vm_public.h"
#include "vt_uiabi.h"


// Runs the user-interface module for the client. CL_EnsureUI starts it once: CL_StartUI creates
// the module, checks its version, fills the hooks in clHooks and then sends the start entry. From
// then on the screen and key code reach the module through those hooks, and other callers through
// the functions here, which do nothing or return a zero result while uiModule is null. CL_StopUI
// undoes this, taking the hooks away before the module is stopped.
vmSlot_t *uiModule;
uiHost_t uiHost;

void CL_ForgetUIHost() { memset(&uiHost, 0, sizeof(uiHost)); }

namespace {
void CL_UIKey(int key, int down) {
    if (uiModule)
        VM_Call(uiModule, 2, UIENTRY_KEY, key, down);
}
int CL_UICoversScreen() { return uiModule ? (int)VM_Call(uiModule, 0, UIENTRY_COVERS_SCREEN) : 0; }
void CL_UIFrame(int realTime) {
    if (uiModule)
        VM_Call(uiModule, 1, UIENTRY_FRAME, realTime);
}
void CL_UIConnectScreen(int overlay) {
    if (uiModule)
        VM_Call(uiModule, 1, UIENTRY_CONNECT_SCREEN, overlay);
}

void CL_UIHooksOn() {
    clHooks.uiKey = CL_UIKey;
    clHooks.uiCoversScreen = CL_UICoversScreen;
    clHooks.uiFrame = CL_UIFrame;
    clHooks.uiConnectScreen = CL_UIConnectScreen;
}
void CL_UIHooksOff() {
    clHooks.uiKey = nullptr;
    clHooks.uiCoversScreen = nullptr;
    clHooks.uiFrame = nullptr;
    clHooks.uiConnectScreen = nullptr;
}

bool uiStopping;
} // namespace

void CL_StartUI() {
    // The renderer may not supply this function, so the pointer is tested first.
    if (re.setCGameActive)
        re.setCGameActive(0);
    int mode = CL_ModRunMode(VM_SLOT_UI, "vm_ui");
    uiModule = VM_Create(VM_SLOT_UI, CL_UITrapDispatch, nullptr, mode);
    if (!uiModule && pureServer && CL_GameDirSwitchPending()) {
        // The server's package list may hide the interface's package until the game folder switches.
        FS_StoreServerPureList("", "");
        uiModule = VM_Create(VM_SLOT_UI, CL_UITrapDispatch, nullptr, mode);
    }
    if (!uiModule)
        VM_RaiseCreateFailure(VM_SLOT_UI, !CL_ModulesPure());
    int version = (int)VM_Call(uiModule, 0, UIENTRY_VERSION);
    // Two versions are accepted. For any other, the module is freed and the pointer cleared before
    // the error is raised, so a later CL_StopUI finds nothing to stop.
    if (version != UI_VERSION && version != UI_VERSION_OLD) {
        VM_Free(uiModule);
        uiModule = nullptr;
        Com_RaiseError(ERROR_DROP, "User Interface is version %d, expected %d", version, UI_VERSION);
    }
    CL_UIHooksOn();
    // Tells the module whether it starts in the middle of a connection: past offline, but not
    // beyond PHASE_READY.
    int connecting = clientPhase.state > PHASE_OFFLINE && clientPhase.state <= PHASE_READY;
    VM_Call(uiModule, 1, UIENTRY_START, connecting);
}

void CL_EnsureUI() {
    if (uiHost.started)
        return;
    // Set before the start, so a nested call made while the module is starting returns at once
    // instead of creating it again.
    uiHost.started = 1;
    CL_StartUI();
}

void CL_StopUI() {
    // Key input is taken from the interface and the started flag cleared even when no module
    // exists, so CL_EnsureUI can try again after a failed start.
    Key_SetCatcherMask(Key_CatcherMask() & ~INPUT_TO_UI);
    uiHost.started = 0;
    if (!uiModule)
        return;
    CL_UIHooksOff();
    // The module's files and sounds are released only when CL_ModStop reports success.
    if (CL_ModStop(&uiModule, &uiStopping, UIENTRY_STOP)) {
        FS_ModuleCloseAll(FS_OWNER_UI);
        S_ReleaseModuleSounds(SND_OWNER_UI);
    }
}

// True while a call into the module is running.
bool CL_UIInCall() { return uiModule && uiModule->callLevel > 0; }

bool CL_UIConsoleCommand() {
    if (!uiModule)
        return false;
    return VM_Call(uiModule, 1, UIENTRY_COMMAND, clientClock.elapsedMsec) != 0;
}

void CL_UIOpenMenu(int menu) {
    if (uiModule)
        VM_Call(uiModule, 1, UIENTRY_OPEN_MENU, menu);
}

void CL_UIMouse(int dx, int dy) {
    if (uiModule)
        VM_Call(uiModule, 2, UIENTRY_MOUSE, dx, dy);
}

// The module reads the packet through its own calls; the engine hands on only the sender.
void CL_UIAuthPacket(const netAddress_t *) {
    if (uiModule)
        VM_Call(uiModule, 0, UIENTRY_AUTH_PACKET);
}

