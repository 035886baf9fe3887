// Feeds random info strings and keys to the readers, the setter and the index.
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <string>

static char printSink[4096];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    return 0;
}

static void Check(bool ok) {
    if (!ok)
        abort();
}

// The plain pair walk, for comparison with the fast reader.
static std::string WalkValue(const std::string &info, const std::string &key) {
    if (key.empty())
        return "";
    // One leading backslash is optional: "\a\1" starts at 1, "a\1" at 0.
    size_t p = !info.empty() && info[0] == '\\';
    for (;;) {
        size_t ks = info.find('\\', p);
        if (ks == std::string::npos)
            return "";
        std::string k = info.substr(p, ks - p);
        size_t ve = info.find('\\', ks + 1);
        std::string v = info.substr(ks + 1, ve == std::string::npos ? std::string::npos : ve - ks - 1);
        if (V_strcmpi(k.c_str(), key.c_str()) == 0)
            return v;
        if (ve == std::string::npos)
            return "";
        p = ve + 1;
    }
}

// Input: key, '\n', value, '\n', info string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in((const char *)data, size);
    in = in.substr(0, strnlen(in.c_str(), in.size()));
    // With fewer than two line breaks b is npos, so the whole input also serves as the info
    // string; with none it is the key as well.
    size_t a = in.find('\n'), b = a == std::string::npos ? a : in.find('\n', a + 1);
    std::string key = in.substr(0, a);
    std::string value = a == std::string::npos ? "" : in.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    std::string info = b == std::string::npos ? in : in.substr(b + 1);

    try {
        std::string want = WalkValue(info, key);
        Check(want == Info_ValueForKey(info.c_str(), key.c_str()));
    } catch (const comAbort_t &) {
        Com_ResetErrorState(); // a value of 8192 characters or more
    }

    const char *s = info.c_str();
    char k[64], v[64];
    size_t pairs = 0;
    while (Info_ReadPair(&s, k, sizeof(k), v, sizeof(v))) {
        // Each pair must use up at least one character, so a reader that stops advancing fails
        // here instead of looping forever.
        Check(++pairs <= info.size());
        Check(strlen(k) < sizeof(k) && strlen(v) < sizeof(v));
    }
    Check(*s == 0);

    char buf[MAX_INFO_STRING];
    V_strncpyz(buf, info.c_str(), sizeof(buf));
    // Measured on buf, not info, because the copy may have been cut to MAX_INFO_STRING - 1
    // characters.
    size_t before = strlen(buf);
    int removed = Info_EraseKey(buf, key.c_str());
    Check(removed >= 0 && strlen(buf) + (size_t)removed == before);

    V_strncpyz(buf, info.c_str(), sizeof(buf));
    bool ok = Info_SetValueForKey(buf, sizeof(buf), key.c_str(), value.c_str());
    Check(strlen(buf) < sizeof(buf));
    // A refused set promises nothing about the value, so only an accepted one is read back.
    // Setting an empty value must leave the key reading as empty.
    if (ok && !value.empty())
        Check(value == Info_ValueForKey(buf, key.c_str()));
    if (ok && value.empty())
        Check(!*Info_ValueForKey(buf, key.c_str()));

    Info_BuildIndex(info.c_str());
    Info_IndexedValue(key.c_str());
    Info_ValidateText(info.c_str());
    Info_ValidateInfoText(info.c_str());
    return 0;
}
