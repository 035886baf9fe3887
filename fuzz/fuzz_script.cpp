// Feeds random text to both script scanners, the compressor and the small readers.
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static char printSink[4096];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    return 0;
}

static void Check(bool ok) {
    if (!ok)
        abort();
}

// Scans to the end; every call must make progress or end the text.
static void ScanPlain(const char *text, size_t len, bool lines) {
    const char *p = text;
    for (size_t calls = 0; p; calls++) {
        Check(calls <= 2 * len + 2);
        const char *before = p;
        const char *t = Com_ScanToken(&p, lines);
        Check(strlen(t) < (size_t)PARSE_TOKEN_SIZE);
        Check(!p || (p >= text && p <= text + len));
        // Only a line break refused without crossing lines may return without moving.
        if (p == before)
            Check(!lines && !t[0]);
    }
}

// Here the end shows in scanTokenType, not in a null pointer, so p must stay inside the text and
// finish on its zero byte. Each call before the end has to use a character, which gives the
// tighter limit.
static void ScanOperators(const char *text, size_t len, bool lines) {
    const char *p = text;
    for (size_t calls = 0;; calls++) {
        Check(calls <= len + 1);
        const char *t = Com_ScanOperatorToken(&p, lines);
        Check(strlen(t) < (size_t)PARSE_TOKEN_SIZE);
        Check(p >= text && p <= text + len);
        Check(scanTokenType >= SCANTOK_PUNCT && scanTokenType <= SCANTOK_END);
        if (scanTokenType == SCANTOK_END) {
            Check(*p == 0);
            break;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    // Shorter than size when the input holds a zero byte; the checks measure against this.
    const size_t len = strlen(text.data());
    Com_StartParseSession("fuzz");
    ScanPlain(text.data(), len, true);
    ScanPlain(text.data(), len, false);
    ScanOperators(text.data(), len, true);
    ScanOperators(text.data(), len, false);

    const char *p = text.data();
    Com_SkipBracedSection(&p, 0);
    p = text.data();
    // Ends only if every skip moves forward or sets p to null.
    while (p && *p)
        Com_SkipRestOfLine(&p);
    Com_ParseHexNumber(text.data());
    uint8_t rgb[3];
    Com_ParseColor(text.data(), rgb);

    p = text.data();
    float m[2][3];
    try {
        Com_Parse2DMatrix(&p, 2, 3, &m[0][0]);
    } catch (const comAbort_t &) {
        Com_ResetErrorState();
    }

    // The compressor rewrites its text in place, so it gets a copy. Its return value must be the
    // new length, never above the old one.
    std::vector<char> copy(text);
    int n = Com_CompressScript(copy.data());
    Check(n >= 0 && (size_t)n <= len && strlen(copy.data()) == (size_t)n);
    return 0;
}
