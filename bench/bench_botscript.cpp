// Bot configuration text read through the precompiler (defines, conditions,
// evaluation) beside the lexer alone over the same text: compare the two
// bytes-per-second figures as a ratio.
#include "botlib/bl_script.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void *BenchAlloc(int size) { return malloc((size_t)size); }
void BenchFree(void *p) { free(p); }
// Raised only by BenchReport and never reset, so it adds up over all runs in the process.
int benchErrors;
void BenchReport(int type, const char *, ...) {
    if (type == BLPRINT_ERROR)
        benchErrors++;
}

// Only reporting and zone memory are supplied, because both benchmarks read their text from memory
// and open no files.
void BenchStart() {
    botLibImportTable_t t = {};
    t.Report = BenchReport;
    t.ZoneAlloc = BenchAlloc;
    t.ZoneFree = BenchFree;
    BotLib_FillExportTable(BOTLIB_API_VERSION, &t);
}

// A weight file of the usual shape, about 64 KB.
std::string MakeWeights() {
    // SCALE(W_BASE) works out as 750 * 3 / 2 = 1125, so item 4 evaluates to 1129 in its 700 case.
    std::string text = "// weights\n#define W_BASE 750\n#define FS_HEALTH 2\n#define SCALE(x) ((x) * 3 / 2)\n"
                       "#ifndef NO_ITEMS\n#define HAVE_ITEMS 1\n#endif\n";
    // The size is checked before each block, so the text ends less than one block past 64 KB. The
    // closing condition keeps the bonus line for even numbers only, which makes the precompiler
    // both keep and skip text.
    for (int i = 0; text.size() < 64 * 1024; i++) {
        const std::string n = std::to_string(i);
        text += "weight \"item" + n + "\"\n{\n\tswitch(INVENTORY_ITEM" + n + ")\n\t{\n\t\tcase 0: return 0;\n"
                "\t\tdefault:\n\t\t{\n\t\t\tswitch(ENEMY_HORIZONTAL_DIST)\n\t\t\t{\n"
                "\t\t\t\tcase 700: return $evalint(SCALE(W_BASE) + " + n + ");\n"
                "\t\t\t\tcase 1200: return W_BASE;\n"
                "\t\t\t\tdefault: return 0.5 * FS_HEALTH; /* halved */\n\t\t\t}\n\t\t}\n\t}\n}\n"
                "#if HAVE_ITEMS && " + n + " % 2 == 0\nbonus \"even\" 12.5\n#endif\n";
    }
    return text;
}

void BM_BotScriptLexer(benchmark::State &state) {
    BenchStart();
    const std::string text = MakeWeights();
    lexToken_t t;
    for (auto _ : state) {
        // Loading and freeing are timed along with the reading, as in the precompiler benchmark,
        // so the ratio compares whole passes.
        lexScript_t *s = Lex_LoadMemory(text.data(), (int)text.size(), "weights");
        int n = 0;
        while (Lex_ReadToken(s, &t))
            n++;
        benchmark::DoNotOptimize(n);
        Lex_Free(s);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_BotScriptLexer);

void BM_BotScriptPrecompiler(benchmark::State &state) {
    BenchStart();
    const std::string text = MakeWeights();
    lexToken_t t;
    for (auto _ : state) {
        // A fresh source per iteration means the defines are read and the conditions evaluated
        // again each time.
        precompSource_t *s = Precomp_LoadMemorySource(text.data(), (int)text.size(), "weights");
        int n = 0;
        while (Precomp_ReadToken(s, &t))
            n++;
        benchmark::DoNotOptimize(n);
        Precomp_FreeSource(s);
    }
    // Checked after the loop, so the test adds nothing to the timing.
    if (benchErrors)
        state.SkipWithError("the weight text does not precompile cleanly");
    // Bytes of source text, not of expanded output, are counted, which gives both benchmarks the
    // same amount per iteration.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_BotScriptPrecompiler);

} // namespace
