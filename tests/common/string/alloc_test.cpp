// The string, info, tokeniser and math routines never allocate: counted with
// the sanitizer allocator's hooks (the test build always has them).
#include "common/common.h"

#include <gtest/gtest.h>

#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_HAVE_MALLOC_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

#ifdef VT_HAVE_MALLOC_HOOKS
// The hook sees each malloc in the process, gtest's own included, so allocations grows only while
// counting is set.
int allocations;
bool counting;
void OnMalloc(const volatile void *, size_t) {
    if (counting)
        allocations++;
}
// The hooks are installed as a pair, so this one has to exist even though frees are not counted.
void OnFree(const volatile void *) {}

TEST(StringAllocation, NoRoutineAllocates) {
    static char buf[256], info[MAX_INFO_STRING], script[256];
    const char *fields[4];
    // Zero means the hooks were not taken; without this check the count would stay 0 and the test
    // would pass without measuring anything.
    ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree), 0);
    // Warm up lazily built state (none expected, but keep the count honest).
    Com_CRC32Buffer("x", 1);
    allocations = 0;
    counting = true;

    V_strncpyz(buf, "some text to copy", sizeof(buf));
    V_strcat(buf, sizeof(buf), " and more");
    char *end = V_strcpyEnd(buf, buf + sizeof(buf), "abc");
    V_strcpyEnd(end, buf + sizeof(buf), "def");
    Com_sprintf(buf, sizeof(buf), "%s %d %5.2f", "fmt", 42, 3.25);
    Com_FormatTemp("%s/%s", "a", "b");
    Com_DropExtension("maps/a.bsp", buf, sizeof(buf));
    Com_AddMissingExtension(buf, sizeof(buf), ".bsp");
    V_strcmpi("abc", "ABD");
    V_strncmpi("abc", "ABD", 3);
    V_strstri("Hello World", "world");
    V_containsi("Hello World", "WORLD");
    // The routines below rewrite buf in place, so it gets fresh text before each of them that
    // needs a certain input.
    strcpy(buf, "^1red^^7x");
    V_stripcolors(buf);
    Com_HashFileName("maps/lvl01.bsp", 1024);
    strcpy(buf, "a,b,,c");
    Com_CutFields(buf, fields, 4, ',');
    strcpy(buf, "a-b-c");
    V_strreplace("-", "--", buf, sizeof(buf));
    Com_CRC32Buffer("123456789", 9);
    Com_IsNumeric("1.5");

    info[0] = 0;
    Info_SetValueForKey(info, sizeof(info), "name", "player");
    Info_SetValueForKey(info, sizeof(info), "rate", "25000");
    Info_ValueForKey(info, "rate");
    Info_EraseKey(info, "name");
    Info_BuildIndex(info);
    Info_IndexedValue("rate");

    strcpy(script, "set a \"b c\" // x\n( 1 2 ) a<=b");
    const char *p = script;
    // The first loop ends when Com_ScanToken sets p to null at the end of the script.
    Com_StartParseSession("t");
    while (p)
        Com_ScanToken(&p, true);
    p = script;
    // The operator scanner signals the end through scanTokenType instead of p. That variable still
    // holds the state of earlier scans, so one scan has to come before the first test.
    do
        Com_ScanOperatorToken(&p, true);
    while (scanTokenType != SCANTOK_END);
    // Works on the writable script itself, so it comes after both scans have read the original
    // text.
    Com_CompressScript(script);
    Com_StringToFiniteFloat("1.5");
    float3_t v = {1, 2, 3}, out;
    Vec3_Normalize(v);
    Vec3_RotateAround(out, v, v, 45);
    Vec3_DirToByte(v);

    // Closed before EXPECT_EQ, because an allocation made by gtest would otherwise be charged to
    // the routines.
    counting = false;
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    EXPECT_EQ(allocations, 0);
}
#endif

} // namespace
