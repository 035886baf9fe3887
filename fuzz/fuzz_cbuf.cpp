// Runs random text through the tokeniser, the command buffer and a script's
// lines with the engine's own commands and cvars, as the player's and as a
// module's, and through the check of what a module may leave behind.
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <string>

static char printSink[4096];
constexpr int MODULE = 1;

static void Check(bool ok) {
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    Z_StartupSmall();
    Cvar_Startup();
    Cbuf_Reset();
    Cmd_Startup();
    // Files are not what this target is about; self-feeding scripts ("set x
    // vstr x; vstr x") are: every chain must end.
    for (const char *name : {"exec", "execq"})
        Cmd_DeleteCommand(name);
    Cvar_Get("fuzz_int", "3", 0);
    Cvar_Get("vm_watchdog", "5", CVAR_ARCHIVE | CVAR_NO_VM_CHANGE);
    Cvar_ModuleStarted(MODULE, "cgame");
    Cvar_SetRange(Cvar_Find("fuzz_int"), "0", "10", CVAR_CHECK_INTEGER);
    Cvar_Get("fuzz_latched", "0", CVAR_ON_RESTART | CVAR_ARCHIVE);
    return 0;
}

static void CheckTokens(const char *text) {
    Check(Cmd_ArgCount() >= 0 && Cmd_ArgCount() <= MAX_STRING_TOKENS);
    Check(strlen(Cmd_LineText()) <= 8191 && strlen(Cmd_LineText()) <= strlen(text));
    size_t total = 0;
    for (int i = 0; i < Cmd_ArgCount(); i++)
        total += strlen(Cmd_ArgAt(i));
    Check(total <= strlen(Cmd_LineText()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    text.resize(strnlen(text.c_str(), text.size()));

    Cmd_Tokenize(text.c_str());
    CheckTokens(text.c_str());
    Cmd_TokenizeRaw(text.c_str());
    CheckTokens(text.c_str());

    Cmd_ModuleLeaveRefusal(text.c_str());
    try {
        Cbuf_AddText(text.c_str());
        // The same text as a script "exec" runs, in front of what is queued.
        Check(Cbuf_RunScript(text.data(), (int)text.size(), nullptr));
        {
            // A module's insertion at a position of its choosing.
            cmdOriginScope_t origin(Cmd_ModuleOrigin(MODULE, "cgame"));
            Cbuf_Add(text.c_str(), size ? (int)data[0] * 37 - 100 : 0);
        }
        for (int runs = 0; runs < 8 && !Cbuf_IsEmpty(); runs++)
            Cbuf_Run();
    } catch (const comAbort_t &) {
        Com_ResetErrorState();
    }
    Check(Cbuf_Length() >= 0 && Cbuf_Length() <= 65536);

    // The module's text alone: whatever it runs, through any vstr of the player's text, the engine's
    // protection stands.
    Cmd_RunLine("wait 0");
    Cbuf_Reset();
    Cvar_Assign("vm_watchdog", "5");
    try {
        {
            cmdOriginScope_t origin(Cmd_ModuleOrigin(MODULE, "cgame"));
            Cbuf_AddText(text.c_str());
        }
        for (int runs = 0; runs < 8 && !Cbuf_IsEmpty(); runs++)
            Cbuf_Run();
    } catch (const comAbort_t &) {
        Com_ResetErrorState();
    }
    Check(Cmd_Origin() == CMD_ORIGIN_PLAYER);
    Check(!strcmp(Cvar_StringValue("vm_watchdog"), "5"));
    Cvar_ModuleEnded(MODULE);

    // Leave the next input a clean slate: no wait, no queue, no user cvars.
    Cmd_RunLine("wait 0");
    Cbuf_Reset();
    for (cvarEntry_t *v = Cvar_ListHead(); v;)
        v = (v->flags & CVAR_MADE_BY_USER) ? Cvar_Delete(v) : v->next;
    for (cvarEntry_t *v = Cvar_ListHead(); v; v = v->next)
        Check(v->name && v->string && v->resetString && Cvar_Find(v->name) == v);
    return 0;
}
