// The C-library and math services the game, client-game and interface modules all get, each under its own
// call numbers: one body per service, its module arguments through the shared checks of vm_check.cpp.
#include "vm/vm_local.h"

#include <cmath>
#include <cstring>

namespace {
// Large magnitudes are whole already and NaN keeps its exact bits, so both are handed back unchanged; the
// sign of a zero result follows the argument.
float VM_FloorOrCeil(float v, bool ceiling) {
    if (!(std::fabs(v) < 8388608.0f))
        return v;
    float t = std::trunc(v);
    if (!ceiling && t > v)
        t -= 1.0f;
    if (ceiling && v > t)
        t += 1.0f;
    return std::copysign(t, v);
}
} // namespace

int64_t VM_LibCall(int slot, vmLibCall_t call, const int64_t *a) {
    switch (call) {
    case VM_LIB_MEMSET: {
        int count = VM_ArgInt(a, 3);
        VM_ArgRange(slot, a[1], count);
        if (a[1] && count > 0)
            memset(VM_ArgPointer(slot, a[1]), VM_ArgInt(a, 2) & 0xFF, (size_t)count);
        return a[1];
    }
    case VM_LIB_MEMCPY: {
        int count = VM_ArgInt(a, 3);
        VM_ArgTwoRanges(slot, a[1], a[2], count);
        void *dst = VM_ArgPointer(slot, a[1]);
        const void *src = VM_ArgPointer(slot, a[2]);
        if (dst && src && count > 0)
            memmove(dst, src, (size_t)count);
        return a[1];
    }
    case VM_LIB_STRNCPY: {
        // strncpy: at most count bytes, the rest of the count zeroed, no terminator added to a long source.
        int count = VM_ArgInt(a, 3);
        VM_ArgRange(slot, a[1], count);
        char *dst = (char *)VM_ArgPointer(slot, a[1]);
        const char *src = VM_ArgText(slot, a[2]);
        if (dst && count > 0) {
            size_t n = src ? strnlen(src, (size_t)count) : 0;
            memmove(dst, src ? src : "", n);
            memset(dst + n, 0, (size_t)count - n);
        }
        return a[1];
    }
    case VM_LIB_SIN:
        return VM_FloatResult((float)sin((double)VM_ArgFloat(a, 1)));
    case VM_LIB_COS:
        return VM_FloatResult((float)cos((double)VM_ArgFloat(a, 1)));
    case VM_LIB_ATAN2:
        return VM_FloatResult((float)atan2((double)VM_ArgFloat(a, 1), (double)VM_ArgFloat(a, 2)));
    case VM_LIB_SQRT:
        return VM_FloatResult(sqrtf(VM_ArgFloat(a, 1)));
    case VM_LIB_FLOOR:
        return VM_FloatResult(VM_FloorOrCeil(VM_ArgFloat(a, 1), false));
    case VM_LIB_CEIL:
        return VM_FloatResult(VM_FloorOrCeil(VM_ArgFloat(a, 1), true));
    }
    return 0;
}
