// A native game module built as others build them, in the real executable: its globals named like the
// engine's stay its own, and the executable's dynamic symbol table offers none of the engine's symbols.
#include <gtest/gtest.h>

#include "e2e_process.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<char> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct dynamicSymbols_t {
    std::vector<std::string> ownDefined; // defined by the file itself, without a library's version
    std::set<std::string> allDefined;
    std::vector<std::string> needed; // the libraries it asks for
};

dynamicSymbols_t ReadDynamicSymbols(const std::string &path) {
    dynamicSymbols_t out;
    std::vector<char> file = ReadFile(path);
    if (file.size() < sizeof(Elf64_Ehdr))
        return out;
    const char *base = file.data();
    auto *eh = (const Elf64_Ehdr *)base;
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
        eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) > file.size())
        return out;
    auto *sh = (const Elf64_Shdr *)(base + eh->e_shoff);
    const Elf64_Shdr *dynsym = nullptr, *versym = nullptr, *dynamic = nullptr;
    for (int i = 0; i < eh->e_shnum; i++) {
        if (sh[i].sh_type == SHT_DYNSYM)
            dynsym = &sh[i];
        else if (sh[i].sh_type == SHT_GNU_versym)
            versym = &sh[i];
        else if (sh[i].sh_type == SHT_DYNAMIC)
            dynamic = &sh[i];
    }
    if (!dynsym)
        return out;
    const char *strings = base + sh[dynsym->sh_link].sh_offset;
    auto *syms = (const Elf64_Sym *)(base + dynsym->sh_offset);
    auto *versions = versym ? (const Elf64_Half *)(base + versym->sh_offset) : nullptr;
    size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    for (size_t i = 1; i < count; i++) {
        int bind = ELF64_ST_BIND(syms[i].st_info);
        if (syms[i].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
            continue;
        std::string name = strings + syms[i].st_name;
        out.allDefined.insert(name);
        // Index 2 and up names a version: a library's symbol copied into the executable.
        if (!versions || (versions[i] & 0x7fff) < 2)
            out.ownDefined.push_back(name);
    }
    if (dynamic) {
        const char *dynstr = base + sh[dynamic->sh_link].sh_offset;
        auto *d = (const Elf64_Dyn *)(base + dynamic->sh_offset);
        for (size_t i = 0; i < dynamic->sh_size / sizeof(Elf64_Dyn) && d[i].d_tag != DT_NULL; i++)
            if (d[i].d_tag == DT_NEEDED)
                out.needed.push_back(dynstr + d[i].d_un.d_val);
    }
    return out;
}

// Every name the engine's library defines, from the archive's symbol index.
std::set<std::string> ArchiveSymbols(const std::string &path) {
    std::set<std::string> names;
    std::vector<char> file = ReadFile(path);
    if (file.size() < 8 + 60 || memcmp(file.data(), "!<arch>\n", 8) || memcmp(file.data() + 8, "/ ", 2))
        return names;
    const unsigned char *index = (const unsigned char *)file.data() + 68;
    size_t size = (size_t)strtoul(file.data() + 8 + 48, nullptr, 10);
    if (68 + size > file.size() || size < 4)
        return names;
    uint32_t n = (uint32_t)index[0] << 24 | (uint32_t)index[1] << 16 | (uint32_t)index[2] << 8 | index[3];
    size_t at = 4 + 4 * (size_t)n;
    while (at < size && names.size() < n) {
        std::string name((const char *)index + at, strnlen((const char *)index + at, size - at));
        at += name.size() + 1;
        names.insert(name);
    }
    return names;
}

std::vector<std::string> ForeignArgs() {
    return {"+set", "fs_basepath", SV_CONTENT_DIR, "+set", "fs_game", "vtforeign", "+set", "dedicated", "1",
            "+set", "net_enabled", "1", "+set", "vm_game", "0", "+map", "svtest"};
}

} // namespace

// The module defines a cvar mirror named sv_maxclients, and gvm, svs, serverLevel, sv_fps and
// sv_botsEnabled; bound to the engine's variables they would overwrite the server's state.
TEST(ForeignModule, GlobalsNamedLikeTheEnginesStayTheModulesOwn) {
    e2eResult_t r = E2E_RunChunks(ForeignArgs(), {"", "fgstatus\n", "quit\n"}, E2E_TempHome(), 400);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("foreign: start, globals own\n"), std::string::npos) << r.err;
    size_t at = r.err.find("foreign: frames ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_GT(std::stoi(r.err.substr(at + 16)), 0);
    // The mirror follows the server's cvar (8 by default), updated each frame by a tail-called call.
    EXPECT_NE(r.err.find(" maxclients 8 fps 20 globals own values kept\n", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("foreign: stop 0"), std::string::npos);
}

TEST(ForeignModule, TheExecutableExportsNoneOfTheEnginesSymbols) {
    dynamicSymbols_t exe = ReadDynamicSymbols(E2E_Executable());
    std::set<std::string> engine = ArchiveSymbols(std::string(VT_BINARY_DIR) + "/libvt_engine.a");
    ASSERT_FALSE(exe.allDefined.empty());
    ASSERT_FALSE(exe.needed.empty());
    // The readers see what they must: the engine's globals in the archive, the linker's in the executable.
    ASSERT_TRUE(engine.count("gvm") && engine.count("svs") && engine.count("serverLevel"));
    EXPECT_TRUE(exe.allDefined.count("_edata") || exe.allDefined.count("_end"));
    EXPECT_EQ(exe.allDefined.count("main"), 0u);

    std::vector<void *> libraries;
    for (const std::string &name : exe.needed) {
        void *h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!h)
            h = dlopen(name.c_str(), RTLD_LAZY);
        if (h)
            libraries.push_back(h);
    }
    // An engine name is allowed only as a library's own (a standard-library template the engine
    // instantiated too, exported so the library and the executable agree on one copy).
    for (const std::string &name : exe.ownDefined) {
        if (!engine.count(name))
            continue;
        bool library = false;
        for (void *h : libraries)
            library = library || dlsym(h, name.c_str()) != nullptr;
        EXPECT_TRUE(library) << "the executable exports the engine's " << name;
    }
    for (void *h : libraries)
        dlclose(h);
}
