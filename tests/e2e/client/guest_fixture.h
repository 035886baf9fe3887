// What the tests of a module as a guest share: bytecode modules assembled from a list of system calls, the
// folders that hold them (a pure server's one package, or a base folder of the player's), and the client's exit.
#pragma once

#include "client_process.h"
#include "download_fixture.h"
#include "server_process.h"
#include "vmasm.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../vt_testfiles.h"

namespace guest {

// One argument of a system call: a number, a text the module holds, or the address of a label of its own.
struct arg_t {
    arg_t(int n) : number(n) {}
    arg_t(const char *t) : text(t), isText(true) {}
    static arg_t At(const char *label) {
        arg_t a(0);
        a.label = label;
        return a;
    }
    int number = 0;
    std::string text, label;
    bool isText = false;
};

// A module's source, built up: code for its entries and the texts they pass.
struct module_t {
    std::string start, frame, command, extraCode, data, bss;
    int texts = 0;
    std::string lit;
    size_t litBytes = 0;

    std::string Text(const std::string &s) {
        std::string label = "text" + std::to_string(texts++), quoted;
        for (char c : s)
            quoted += c == '\n' ? std::string("\\n") : c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        lit += label + ": .string \"" + quoted + "\"\n";
        litBytes += s.size() + 1;
        return label;
    }
    // The code of one system call whose result is dropped.
    std::string Call(int number, const std::vector<arg_t> &args) {
        std::string code;
        for (size_t i = 0; i < args.size(); i++) {
            const arg_t &a = args[i];
            code += a.isText            ? "  const @" + Text(a.text) + "\n"
                    : !a.label.empty() ? "  const @" + a.label + "\n"
                                       : "  const " + std::to_string(a.number) + "\n";
            code += "  arg " + std::to_string(8 + 4 * i) + "\n";
        }
        return code + "  .syscall " + std::to_string(number) + "\n  pop\n";
    }
};

// The lit section, padded so that the records of the bss after it stay 4-byte aligned.
inline std::string Lit(const module_t &m) {
    std::string pad;
    for (size_t n = m.litBytes; n % 4; n++)
        pad += pad.empty() ? ".byte 0" : ", 0";
    return ".lit\n" + m.lit + (pad.empty() ? "" : pad + "\n");
}

// The user interface's entries: version, start, frame, console command; each may add code of its own.
inline std::string UiSource(const module_t &m) {
    return ".proc main 32\n"
           "  local 40\n  load4\n  const 0\n  eq @version\n"
           "  local 40\n  load4\n  const 1\n  eq @start\n"
           "  local 40\n  load4\n  const 5\n  eq @frame\n"
           "  local 40\n  load4\n  const 8\n  eq @command\n"
           "  const 0\n  leave 32\n"
           "version:\n  const 6\n  leave 32\n"
           "start:\n" + m.start + "  const 0\n  leave 32\n"
           "frame:\n" + m.frame + "  const 0\n  leave 32\n"
           "command:\n" + m.command + "  const 0\n  leave 32\n"
           ".endp\n" + m.extraCode +
           ".data\nreserved: .word 0\n" + m.data + Lit(m) + ".bss\n" + m.bss;
}

// The client game's entries: start and frame.
inline std::string CgameSource(const module_t &m) {
    return ".proc main 32\n"
           "  local 40\n  load4\n  const 0\n  eq @start\n"
           "  local 40\n  load4\n  const 3\n  eq @frame\n"
           "  const 0\n  leave 32\n"
           "start:\n" + m.start + "  const 0\n  leave 32\n"
           "frame:\n" + m.frame + "  const 0\n  leave 32\n"
           ".endp\n" + m.extraCode +
           ".data\nreserved: .word 0\n" + m.data + Lit(m) + ".bss\n" + m.bss;
}

inline std::string Image(const std::string &source) {
    vmaResult_t r;
    EXPECT_TRUE(VMA_Assemble(source, {}, &r)) << r.error << "\n" << source;
    return std::string(r.image.begin(), r.image.end());
}

// A base folder of the test content's files, without its packages and module images: what is left of the
// game comes from the files given (a name and its bytes, under vtmod/).
inline std::string BaseWith(const std::string &root, const std::vector<zipw::Entry> &files) {
    namespace fs = std::filesystem;
    const std::string base = root + "/base";
    fs::create_directories(base + "/vtmod");
    for (const fs::directory_entry &d : fs::directory_iterator(SV_CONTENT_DIR))
        if (d.path().filename() != "vtmod")
            fs::create_symlink(d.path(), fs::path(base) / d.path().filename());
    for (const fs::directory_entry &d : fs::directory_iterator(fs::path(SV_CONTENT_DIR) / "vtmod"))
        if (d.path().filename() != "vm" && d.path().extension() != ".pkv")
            fs::create_symlink(d.path(), fs::path(base) / "vtmod" / d.path().filename());
    for (const zipw::Entry &f : files) {
        fs::create_directories((fs::path(base) / "vtmod" / f.name).parent_path());
        EXPECT_TRUE(VT_WriteFile(base + "/vtmod/" + f.name, f.data));
    }
    return base;
}

// A pure server whose one package (with the map) holds these members: its clients download it and run its
// modules. Its base is the test content without packages, so nothing else is on its list.
inline bool StartPureServer(serverProcess_t *sp, const std::string &root, std::vector<zipw::Entry> members) {
    const std::string home = root + "/server-home";
    std::filesystem::create_directories(home + "/vtmod");
    members.insert(members.begin(), zipw::Entry("maps/svtest.bsp",
                                                VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/maps/svtest.bsp")));
    if (!VT_WriteFile(home + "/vtmod/svtest.pkv", zipw::Build(members)))
        return false;
    return SP_Start(sp, "127.0.0.1",
                    {"+set", "fs_basepath", BaseWith(root + "/server", {}), "+set", "fs_homepath", home, "+set",
                     "sv_noReferencedPaks", "0", "+set", "sv_allowDownload", "1", "+set", "sv_dlRate", "0", "+set",
                     "sv_pure", "1", "+set", "rconPassword", "the-servers-own"});
}

inline const std::vector<std::string> QUIET = {"+set", "r_headless", "1", "+set", "com_skipKrellLogo", "1",
                                               "+set", "com_introplayed", "1"};

inline std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace guest
