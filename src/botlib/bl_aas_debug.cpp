// Lines through the server's debug-line slots: kept ones for the movement prediction, throw-away ones for the
// reachability computation.
#include "botlib/bl_aas.h"
#include "botlib/bl_local.h"

#include <array>

namespace {
constexpr int AAS_DEBUG_LINES = 1024;
struct debugLines_t {
    // A zero handle marks a slot for which no line has been created yet.
    std::array<int, AAS_DEBUG_LINES> handles{};
    std::array<bool, AAS_DEBUG_LINES> visible{};
    int created = 0;
};
debugLines_t debugLines;
} // namespace

// Takes the first slot that is not visible and creates its line on first use. Once all 1024 slots
// are visible, a further call draws nothing.
void AAS_DrawDebugLine(const float *start, const float *end, int colour) {
    if (!botImport.DebugLineNew || !botImport.DebugLineDraw)
        return;
    for (int i = 0; i < AAS_DEBUG_LINES; i++) {
        if (debugLines.visible[i])
            continue;
        if (!debugLines.handles[i]) {
            debugLines.handles[i] = botImport.DebugLineNew();
            debugLines.created++;
        }
        botImport.DebugLineDraw(debugLines.handles[i], start, end, colour);
        debugLines.visible[i] = true;
        return;
    }
}

// The new handle is not recorded, so these lines use up no slot and do not show in
// AAS_DebugLinesCreated.
void AAS_DrawPermanentLine(const float *start, const float *end, int colour) {
    if (!botImport.DebugLineNew || !botImport.DebugLineDraw)
        return;
    botImport.DebugLineDraw(botImport.DebugLineNew(), start, end, colour);
}

int AAS_DebugLinesCreated() { return debugLines.created; }
// Clears the handles without calling the server, so the next draw creates new lines.
void AAS_ForgetDebugLines() { debugLines = debugLines_t{}; }
