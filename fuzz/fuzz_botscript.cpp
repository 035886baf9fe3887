// Bot script text through the lexer alone and through the precompiler: the
// input splits at zero bytes into a main file, an include file and a global
// define. Every read must end, and every block must come back.
#include "fuzz_botlib.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    blfuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const int flags = data[0] & 0x0F;
    std::vector<std::string> parts = blfuzz::Split(data + 1, size - 1, 3);

    lexScript_t *lex = Lex_LoadMemory(parts[0].data(), (int)parts[0].size(), "fuzz");
    Lex_SetFlags(lex, flags);
    lexToken_t t;
    for (size_t n = 0; n <= parts[0].size() && Lex_ReadToken(lex, &t); n++) {
        if (strlen(t.text) >= LEX_MAX_TOKEN)
            abort();
    }
    Lex_Free(lex);

    blfuzz::files["main.c"] = parts[0];
    blfuzz::files["inc.h"] = parts[1];
    Precomp_DefineGlobal(parts[2].c_str());
    Precomp_SetBaseFolder("");
    if (precompSource_t *source = Precomp_LoadSource("main.c")) {
        for (int n = 0; n < 20000 && Precomp_ReadToken(source, &t); n++) {
            if (strlen(t.text) >= LEX_MAX_TOKEN)
                abort();
        }
        Precomp_FreeSource(source);
    }
    Precomp_RemoveGlobalDefines();
    blfuzz::files.clear();
    blfuzz::CheckClean();
    return 0;
}
