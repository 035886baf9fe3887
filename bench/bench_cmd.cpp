// The command buffer over a 60 KB script beside a plain line splitter that
// hands the same lines to the same executor, and the tokeniser alone.
#include <benchmark/benchmark.h>

#include "common/common.h"

#include <cstring>
#include <string>

// Times a script run through the command buffer, the same script cut into lines by hand, and the
// tokeniser on one line. Script() does the setup, registers nop and builds the text, so every
// benchmark calls it first. Both script rows end in the same command, so the gap between them is
// the cost of buffering and scanning.
static char printSink[4096];
static int nopCalls;

static const std::string &Script() {
    static std::string script;
    // The filled string doubles as the sign that startup has been done.
    if (!script.empty())
        return script;
    Com_RedirectStart(printSink, sizeof(printSink), [](const char *) {});
    Z_StartupSmall();
    Cvar_Startup();
    Cbuf_Reset();
    Cmd_Startup();
    Cmd_AddCommand("nop", [] { nopCalls++; });
    for (int i = 0; script.size() < 60 * 1024; i++)
        script += "nop bind_" + std::to_string(i) + " \"+forward; +attack\" // a comment\n";
    return script;
}

static void BM_CbufRunScript(benchmark::State &state) {
    const std::string &script = Script();
    for (auto _ : state) {
        Cbuf_AddText(script.c_str());
        Cbuf_Run();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)script.size());
}
BENCHMARK(BM_CbufRunScript)->Unit(benchmark::kMicrosecond);

// Baseline: split at line breaks with memchr, no buffer moves, no scanner.
static void BM_SplitLinesBaseline(benchmark::State &state) {
    const std::string &script = Script();
    char line[MAX_STRING_CHARS];
    for (auto _ : state) {
        const char *p = script.data(), *end = p + script.size();
        while (p < end) {
            // Line breaks are enough here, because the script's semicolons stand inside quotes.
            const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
            size_t n = (size_t)((nl ? nl : end) - p);
            // Cuts overlong lines to leave room for the terminator.
            if (n > sizeof(line) - 1)
                n = sizeof(line) - 1;
            memcpy(line, p, n);
            line[n] = 0;
            Cmd_RunLine(line);
            // Without a final line break, p becomes end and the loop stops.
            p = nl ? nl + 1 : end;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)script.size());
}
BENCHMARK(BM_SplitLinesBaseline)->Unit(benchmark::kMicrosecond);

static void BM_Tokenize(benchmark::State &state) {
    Script();
    const char *line = "nop bind_1234 \"+forward; +attack\" connect http://example.com/x // a comment";
    for (auto _ : state) {
        Cmd_Tokenize(line);
        benchmark::DoNotOptimize(Cmd_ArgCount());
    }
}
BENCHMARK(BM_Tokenize);
