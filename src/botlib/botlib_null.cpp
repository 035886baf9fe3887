// The null bot library: every operation answers "nothing here", so a game
// module that drives bots runs without one. Replaced by the real library.
#include "botlib/botlib_public.h"

#include "common/common.h"

#include <type_traits>

namespace {
botLibImportTable_t botImports;
botLibExportTable_t botExports;

template <typename F> struct nullOp;
template <typename R, typename... A> struct nullOp<R (*)(A...)> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

// Frame, map and entity updates answer "library not set up".
int NotSetUpFrame(float) { return 1; }
int NotSetUpMap(void *) { return 1; }
int NotSetUpEntity(int, void *) { return 1; }
} // namespace

botLibExportTable_t *BotLib_FillExportTable(int version, const botLibImportTable_t *imports) {
    botImports = imports ? *imports : botLibImportTable_t{};
    botExports = {};
    if (version != BOTLIB_API_VERSION) {
        if (botImports.Report)
            botImports.Report(BLPRINT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n",
                              BOTLIB_API_VERSION, version);
        else
            Com_Print("Mismatched BOTLIB_API_VERSION: expected %i, got %i\n", BOTLIB_API_VERSION, version);
        return nullptr;
    }
#define BOTLIB_NULL_SLOT(slot, name, ret, args, syscall) botExports.name = nullOp<decltype(botExports.name)>::call;
    BOTLIB_EXPORTS(BOTLIB_NULL_SLOT)
#undef BOTLIB_NULL_SLOT
    botExports.BotStartFrame = NotSetUpFrame;
    botExports.BotLoadMap = NotSetUpMap;
    botExports.BotUpdateEntity = NotSetUpEntity;
    return &botExports;
}
