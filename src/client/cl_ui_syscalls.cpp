// The user interface's system calls: argument checks through the virtual machine's shared tests, and the
// services behind each number.
#include "client/cl_browser.h"
#include "client/cl_connect.h"
#include "client/cl_modcalls.h"
#include "client/cl_public.h"
#include "client/cl_renderer.h"
#include "client/cl_state.h"
#include "client/cl_ui.h"

#include "platform/sys_public.h"
#include "sound/snd_public.h"
#include "vm/vm_public.h"
#include "vt_uiabi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Answers the system calls of the user-interface module. CL_UITrapDispatch reads the number from
// the first argument and offers the call to the server browser, then to the handler for shared
// calls, and only then to its own switch. Module addresses pass through the small wrappers at the
// top, and the handlers test the pointers they get back before using them. Calls that could free
// the running module, store through a format or flood the network are changed or refused on the
// way.
constexpr int UI = VM_SLOT_UI;
constexpr int PACKET_MAX = 16384;
// Raw packets a module may send per second; the account relay needs a few.
constexpr int PACKETS_PER_SECOND = 20;

void *Ptr(int64_t address) { return VM_ArgPointer(UI, address); }
void *Record(int64_t address, int64_t size) { return VM_ArgRecord(UI, address, size); }
const char *Text(int64_t address) { return VM_ArgText(UI, address); }
char *TextBuffer(int64_t address, int size) { return CL_ModTextBuffer(UI, address, size); }
void *Bytes(int64_t address, int64_t bytes) { return CL_ModBytes(UI, address, bytes); }

bool BeginsWith(const char *text, const char *start) { return !strncmp(text, start, strlen(start)); }

// Whether the first command is "quit", in any letter case and after leading blanks. The character
// after it must end the word: "quit;map x" matches, while "quitter" does not because text[4] is
// 't'.
bool QuitsFirst(const char *text) {
    while (*text == ' ' || *text == '\t')
        text++;
    if (V_strncmpi(text, "quit", 4))
        return false;
    char next = text[4];
    return !next || next == ' ' || next == '\t' || next == ';' || next == '\n' || next == '\r';
}

// Runs command text for the module. Mode 0 means at once and mode 1 inserts the text into the
// command buffer; commands that would end the module are moved from 0 to 1.
void ExecuteText(int mode, const char *text) {
    // A restart or disconnect run at once would free the module whose call this is.
    if (mode == 0 && (BeginsWith(text, "snd_restart") || BeginsWith(text, "vid_restart") ||
                      BeginsWith(text, "disconnect") || !strcmp(text, "quit"))) {
        Com_Print("^3turning EXEC_NOW '%.11s' into EXEC_INSERT\n", text);
        mode = 1;
    } else if (mode == 0 && QuitsFirst(text)) {
        mode = 1; // "quit" with a reason or more commands after it would free the module as well
    } else if (mode == 0 && !text[0]) {
        // An empty text runs the whole buffer, where restarts wait for this very call to end: the frame
        // runs it next.
        return;
    }
    // Lives to the end of the function, so the text is handed over under the module's origin.
    cmdOriginScope_t origin(CL_ModOrigin(UI));
    Cbuf_ExecuteText(mode, text);
}

void ConnectionInfo(int64_t address) {
    auto *out = (uiConnectionInfo_t *)Record(address, sizeof(uiConnectionInfo_t));
    if (!out)
        return;
    out->state = clientPhase.state;
    out->connectSends = clientConnection.connectSends;
    out->clientNum = cl.snap.ps.clientNum;
    V_strncpyz(out->serverName, cls.serverName, sizeof(out->serverName));
    V_strncpyz(out->motd, cls.motdInfo, sizeof(out->motd));
    V_strncpyz(out->serverPrint, clientConnection.serverPrint, sizeof(out->serverPrint));
    V_strncpyz(out->serverAddress, NET_AddressText(&clientConnection.serverAddress), sizeof(out->serverAddress));
}

// Returns 1 only when a text was copied. An index out of range leaves the buffer untouched, while
// an absent string, whose offset is 0, empties the buffer and returns 0.
int64_t Configstring(const int64_t *a) {
    int index = VM_ArgInt(a, 1), size = VM_ArgInt(a, 3);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return 0;
    char *buffer = TextBuffer(a[2], size);
    int offset = cl.gameState.offsets[index];
    if (!offset) {
        if (buffer)
            buffer[0] = 0;
        return 0;
    }
    if (!buffer)
        return 0;
    V_strncpyz(buffer, cl.gameState.text + offset, size);
    return 1;
}

// Whether a printf format stores through one of its arguments: a conversion ending in 'n', whatever its
// flags, argument position, width, precision and length.
bool FormatStores(const char *format) {
    for (const char *f = format; *f; f++) {
        if (*f != '%')
            continue;
        // "%%" prints a percent sign and takes no argument, so both characters are skipped;
        // otherwise "%%n" would be taken for a store.
        if (f[1] == '%') {
            f++;
            continue;
        }
        // Steps over everything that may stand between '%' and the conversion letter: "%-5lln"
        // stops at 'n' and is reported, "%5d" stops at 'd' and is not. The test of *f is needed
        // because strchr also finds the terminating zero, and the scan would run past the end.
        do
            f++;
        while (*f && strchr("0123456789$*.-+ #'hlLqjzt", *f));
        if (*f == 'n')
            return true;
        // Leaves the loop at the terminator, which the loop's own increment would otherwise step
        // over.
        if (!*f)
            break;
    }
    return false;
}

// The host's formatter reads its arguments from the list it is given: only a native module's list is a
// host one. A format that would store through the list is refused.
int64_t FormatText(const int64_t *a) {
    // A native module is recognised by its entry point.
    if (!uiModule || !uiModule->entryPoint) {
        Com_Print("UI: the format call is refused for bytecode modules\n");
        return 0;
    }
    auto *size = (const int64_t *)Record(a[2], sizeof(int64_t));
    const char *format = Text(a[3]);
    void *list = Ptr(a[4]);
    // The size arrives as 64 bits but is narrowed to int for the buffer check, so larger values
    // are refused first.
    if (!size || !format || !list || *size <= 0 || *size > 0x7fffffff)
        return 0;
    char *buffer = TextBuffer(a[1], (int)*size);
    if (!buffer)
        return 0;
    if (FormatStores(format)) {
        Com_Print("UI: the format call is refused for a format that stores through its arguments\n");
        return 0;
    }
    va_list ap;
    // The formatter consumes a copy, which leaves the module's own list as it was.
    va_copy(ap, *(va_list *)list);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vsnprintf(buffer, (size_t)*size, format, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    // When the text is cut, this is the length it would have had, so it can be larger than the
    // buffer; it is negative on a formatting error.
    return n;
}

bool BroadcastOrMulticast(const netAddress_t &to) {
    if (to.type == ADDR_BROADCAST || to.type == ADDR_MULTICAST6)
        return true;
    if (to.type == ADDR_IP4)
        return (to.ip[0] >= 224 && to.ip[0] <= 239) || to.ip[3] == 255 ||
               (to.ip[0] == 255 && to.ip[1] == 255 && to.ip[2] == 255);
    return to.type == ADDR_IP6 && to.ip[0] == 0xFF;
}

int packetWindowStart, packetsInWindow;

// Sends one raw packet if side, length, pointers and target all pass. The rate is counted last, so
// a packet refused for another reason does not use up the second's allowance.
void SendPacket(const int64_t *a) {
    int side = VM_ArgInt(a, 1), length = VM_ArgInt(a, 2);
    if (side != SIDE_CLIENT && side != SIDE_SERVER) {
        Com_Print("UI: packet refused: bad side %d\n", side);
        return;
    }
    if (length <= 0 || length > PACKET_MAX) {
        Com_Print("UI: packet refused: bad length %d\n", length);
        return;
    }
    const void *data = Bytes(a[3], length);
    const char *text = Text(a[4]);
    if (!data || !text)
        return;
    netAddress_t to{};
    NET_ParseAddress(text, &to, ADDR_IP4);
    if (to.type == ADDR_BAD)
        return;
    if (BroadcastOrMulticast(to)) {
        Com_Print("UI: packet refused: broadcast or multicast target\n");
        return;
    }
    int now = Sys_ClockMsec();
    // A new window opens with the first packet at least 1000 ms after the last window began, so
    // windows follow use and not the clock's full seconds.
    if (now - packetWindowStart >= 1000) {
        packetWindowStart = now;
        packetsInWindow = 0;
    }
    if (++packetsInWindow > PACKETS_PER_SECOND) {
        // The counter keeps rising past the limit, so the message appears once per window, at
        // packet 21, and later ones are dropped silently.
        if (packetsInWindow == PACKETS_PER_SECOND + 1)
            Com_Print("UI: packets refused: more than %d a second\n", PACKETS_PER_SECOND);
        return;
    }
    NET_RoutePacket((netSide_t)side, length, data, &to);
}

// Lets the module ask by name for a call it may not find in each engine. The number is written as
// decimal text and 1 is returned; an unknown name gives 0.
int64_t ExtensionLookup(const int64_t *a) {
    int size = VM_ArgInt(a, 2);
    char *buffer = TextBuffer(a[1], size);
    const char *name = Text(a[3]);
    if (!name)
        return 0;
    int number = 0;
    if (!V_strcmpi(name, "trap_R_AddRefEntityToScene2"))
        number = UITRAP_R_ADD_ENTITY2;
    else if (!V_strcmpi(name, "trap_R_AddLinearLightToScene_VTX") && re.addLinearLight)
        number = UITRAP_R_LINEAR_LIGHT;
    if (!number)
        return 0;
    if (buffer)
        Com_sprintf(buffer, size, "%i", number);
    return 1;
}

// A null text is copied as an empty one, so the module's buffer always ends up holding a string if
// it is valid.
void CopyOut(int64_t address, int size, const char *text) {
    if (char *buffer = TextBuffer(address, size))
        V_strncpyz(buffer, text ? text : "", size);
}

// The server browser's calls and the server lists belong to the browser.
constexpr bool IsServerCall(int64_t num) {
    return (num >= UITRAP_PING_SLOTS && num <= UITRAP_PING_INFO) || num == UITRAP_SERVER_STATUS ||
           (num >= UITRAP_LISTS_FIRST && num <= UITRAP_LISTS_LAST) ||
           (num >= UITRAP_LISTS_MORE_FIRST && num <= UITRAP_LISTS_MORE_LAST);
}
} // namespace

int64_t CL_UITrapDispatch(int64_t *a) {
    int64_t num = a[0];
    if (IsServerCall(num)) {
        int64_t r = 0;
        if (CL_UIServerCall(num, a, &r))
            return r;
        return 0; // no browser to answer: every list is empty
    }
    // uiModule is assigned only when VM_Create returns, so a call arriving before that gets the
    // default mask.
    uint32_t hidden = uiModule ? (uint32_t)uiModule->hiddenCvarMask : CVAR_HIDDEN_FROM_VM;
    if (int64_t r; CL_ModSharedCall(UI, a, hidden, &r))
        return r;
    switch (num) {
    case UITRAP_CVAR_VALUE: {
        const char *name = Text(a[1]);
        // The float goes back through the integer return value, so it has to be packed and not
        // converted: a plain cast would lose the fraction.
        return VM_FloatResult(name ? Cvar_FloatValue(name) : 0.0f);
    }
    case UITRAP_CVAR_SET_VALUE:
        if (const char *name = Text(a[1])) {
            char value[64];
            Cvar_FormatFloat(value, sizeof(value), VM_ArgFloat(a, 2));
            CL_ModSetCvar(UI, name, value);
        }
        return 0;
    case UITRAP_CVAR_RESET:
        if (const char *name = Text(a[1])) {
            // A restricted module gets the variant meant for modules; the key binding call below
            // makes the same choice.
            if (CL_ModRestricted(UI))
                Cvar_RestoreDefaultForModule(name);
            else
                Cvar_RestoreDefault(name);
        }
        return 0;
    case UITRAP_CVAR_CREATE:
        if (const char *name = Text(a[1]))
            CL_ModRegisterCvar(UI, nullptr, name, Text(a[2]), (uint32_t)VM_ArgInt(a, 3), hidden);
        return 0;
    case UITRAP_CVAR_INFO: {
        int size = VM_ArgInt(a, 3);
        if (char *buffer = TextBuffer(a[2], size))
            Cvar_InfoTextToBuffer((uint32_t)VM_ArgInt(a, 1), buffer, size);
        return 0;
    }
    case UITRAP_COMMAND_TEXT:
        if (const char *text = Text(a[2]))
            ExecuteText(VM_ArgInt(a, 1), text);
        return 0;
    case UITRAP_FS_LIST: {
        int size = VM_ArgInt(a, 4);
        const char *path = Text(a[1]), *extension = Text(a[2]);
        char *buffer = TextBuffer(a[3], size);
        // The path is required, but a missing extension is passed on as an empty one.
        return buffer && path ? FS_NameListToBuffer(path, extension ? extension : "", buffer, size) : 0;
    }
    case UITRAP_R_DRAW_SCENE:
        CL_ModDrawScene(UI, a, nullptr);
        return 0;
    case UITRAP_R_MODEL_A:
        CL_ModModelA(UI, a); // the interface's call returns nothing
        return 0;
    case UITRAP_RENDERER_CONFIG:
        CL_ModRendererConfig(UI, a, CL_RendererOwnConfig());
        return 0;

    case UITRAP_KEY_NAME:
        CopyOut(a[2], VM_ArgInt(a, 3), Key_NameOf(VM_ArgInt(a, 1)));
        return 0;
    case UITRAP_KEY_BINDING:
        CopyOut(a[2], VM_ArgInt(a, 3), Key_BindingText(VM_ArgInt(a, 1)));
        return 0;
    case UITRAP_KEY_SET_BINDING:
        if (const char *text = Text(a[2])) {
            if (CL_ModRestricted(UI))
                Key_StoreBindingForModule(VM_ArgInt(a, 1), text);
            else
                Key_StoreBinding(VM_ArgInt(a, 1), text);
        }
        return 0;
    case UITRAP_KEY_OVERWRITE:
        return Key_OverwriteMode();
    case UITRAP_KEY_SET_OVERWRITE:
        Key_StoreOverwriteMode(VM_ArgInt(a, 1) != 0);
        return 0;
    case UITRAP_KEY_RELEASE_ALL:
        Key_ReleaseAll();
        return 0;
    case UITRAP_CLIPBOARD: {
        int size = VM_ArgInt(a, 2);
        char *buffer = TextBuffer(a[1], size);
        char *text = Sys_ClipboardText();
        if (buffer)
            V_strncpyz(buffer, text ? text : "", size);
        // The clipboard text belongs to this call and is freed even when the module's buffer was
        // refused.
        if (text)
            Z_Free(text);
        return 0;
    }
    case UITRAP_CONNECTION_INFO:
        ConnectionInfo(a[1]);
        return 0;
    case UITRAP_CONFIGSTRING:
        return Configstring(a);

    case UITRAP_CIN_PLAY:
        Com_DevPrint("UI_CIN_PlayCinematic\n");
        return CL_ModCinPlay(UI, a);

    case UITRAP_NOP:
        return 0;
    case UITRAP_PARSE_ADDRESS: {
        const char *text = Text(a[1]);
        auto *out = (netAddress_t *)Record(a[2], sizeof(netAddress_t));
        return text && out ? NET_ParseAddress(text, out, ADDR_IP4) : 0;
    }
    case UITRAP_FORMAT:
        return FormatText(a);
    case UITRAP_SEND_PACKET:
        SendPacket(a);
        return 0;
    case UITRAP_COPY_STRING:
        // The copy was never handed back or freed: the text is accepted and nothing kept.
        Text(a[1]);
        return 0;

    case UITRAP_EXTENSION_LOOKUP:
        return ExtensionLookup(a);
    default:
        // Nothing is returned after this line: the error is relied on not to come back.
        Com_RaiseError(ERROR_DROP, "Bad UI system trap: %ld", (long)num);
    }
}
