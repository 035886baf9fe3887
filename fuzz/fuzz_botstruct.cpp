// Script blocks into a described record of every field kind, read through the
// precompiler: nothing is written outside the record, every block comes back.
#include "fuzz_botlib.h"

#include <cstddef>

namespace {
struct inner_t {
    int32_t n;
    float f[2];
};
// The array lengths here must match the counts in recordFields (3, 4, 2 and 2). A larger count in
// the table would send the reader past the member.
struct record_t {
    float mins[3];
    int32_t count;
    uint8_t letter;
    uint8_t small[4];
    int32_t bounded;
    float scale;
    char name[STRING_FIELD_SIZE];
    char names[2][STRING_FIELD_SIZE];
    inner_t inner[2];
};
// Each row gives name, offset, kind flags, array count, lower and upper limit, and the layout of a
// nested struct. structLayout_t carries no row count, so the row with the null name has to stay
// last.
constexpr fieldLayout_t innerFields[] = {
    {"n", offsetof(inner_t, n), FIELD_INT | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"f", offsetof(inner_t, f), FIELD_FLOAT | FIELD_ARRAY, 2, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr}};
constexpr structLayout_t innerLayout = {sizeof(inner_t), innerFields};
// "nosub" reuses the offset of inner but has no nested layout, so input can also reach the struct
// kind with a null layout.
constexpr fieldLayout_t recordFields[] = {
    {"mins", offsetof(record_t, mins), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"count", offsetof(record_t, count), FIELD_INT, 0, 0, 0, nullptr},
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"small", offsetof(record_t, small), FIELD_CHAR | FIELD_UNSIGNED | FIELD_ARRAY, 4, 0, 0, nullptr},
    {"bounded", offsetof(record_t, bounded), FIELD_INT | FIELD_BOUNDED, 0, -5, 10, nullptr},
    {"scale", offsetof(record_t, scale), FIELD_FLOAT | FIELD_BOUNDED, 0, 0, 2, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"names", offsetof(record_t, names), FIELD_STRING | FIELD_ARRAY, 2, 0, 0, nullptr},
    {"inner", offsetof(record_t, inner), FIELD_STRUCT | FIELD_ARRAY, 2, 0, 0, &innerLayout},
    {"nosub", offsetof(record_t, inner), FIELD_STRUCT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structLayout_t recordLayout = {sizeof(record_t), recordFields};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    blfuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Nothing fills blfuzz::files in this target, so FileOpen answers -1 for every path asked of
    // it.
    precompSource_t *source = Precomp_LoadMemorySource((const char *)data, (int)size, "fuzz");
    // The record sits in a heap block of its own size, so a write past it is caught.
    auto *record = (record_t *)malloc(sizeof(record_t));
    // Zeroing terminates the strings before any block sets them. Without it, leftover heap bytes
    // could trip the length check below.
    memset(record, 0, sizeof(*record));
    // All rounds fill the same record, so later blocks write over earlier values. The cap of 64
    // bounds the run.
    for (int n = 0; n < 64 && Struct_Read(source, &recordLayout, record); n++) {
    }
    // strnlen returns the full field size only when the field holds no terminator.
    for (const char *s : {record->name, record->names[0], record->names[1]}) {
        if (strnlen(s, STRING_FIELD_SIZE) >= STRING_FIELD_SIZE)
            abort();
    }
    free(record);
    Precomp_FreeSource(source);
    // The source must be freed first, because CheckClean aborts while any block from ZoneAlloc is
    // still counted. The record comes from plain malloc and is not in that count.
    blfuzz::CheckClean();
    return 0;
}
