// vmcodedump [--listing] -o <file> <image or folder>...: compiles each ".vvm" image (with the ".jts" file beside it, if
// any) in every mode (module slot, data checks, watchdog checks, code layout, loop guards with
// small procedures in place and short blocks copied, or none of them) and prints one line per
// image and mode into the file: the code's length, a digest of its bytes and one of where each instruction's
// code starts. The addresses of the engine's own routines and records that generated code holds
// as immediates are left out of the digest: they move from one build to the next. Two builds
// whose generated code is the same print the same lines; "--listing" adds the listing of each.
#include "common/common.h"
#include "shell/sh_public.h"
#include "vm/vm_local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "../../tests/vt_tempdir.h"

namespace {

int64_t DumpSyscall(int64_t *args) { return args[1]; }

std::string printed;
char printBuffer[1 << 16];
void Collect(const char *text) { printed += text; }

uint64_t Fnv(const uint8_t *p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The mapped range of the executable itself, where every routine and record generated code names lies.
uintptr_t selfLo = UINTPTR_MAX, selfHi = 0;
void FindSelf() {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() < exe.size() || line.compare(line.size() - exe.size(), exe.size(), exe) != 0)
            continue;
        uintptr_t lo = 0, hi = 0;
        if (sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2) {
            selfLo = std::min(selfLo, lo);
            selfHi = std::max(selfHi, hi);
        }
    }
    // Zero-filled records past the file's last page.
    selfHi += 1 << 24;
}

// The code with every mov rax/r12, imm64 naming the executable zeroed.
std::vector<uint8_t> Masked(const uint8_t *code, size_t n) {
    std::vector<uint8_t> c(code, code + n);
    for (size_t i = 0; i + 10 <= n; i++) {
        if (!((c[i] == 0x48 && c[i + 1] == 0xB8) || (c[i] == 0x49 && c[i + 1] == 0xBC)))
            continue;
        uint64_t v;
        memcpy(&v, &c[i + 2], 8);
        if (v >= selfLo && v < selfHi)
            memset(&c[i + 2], 0, 8);
    }
    return c;
}

// Where each instruction's code starts and how long it is, from the "vmdump" listing: an
// instruction line starts with its index, its bytes follow from column 28 on that line and the
// lines after it that start with blanks.
std::string Boundaries(const std::string &listing) {
    std::string out;
    size_t pos = 0;
    int bytes = -1;
    while (pos < listing.size()) {
        size_t nl = listing.find('\n', pos);
        std::string line = listing.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? listing.size() : nl + 1;
        if (line.compare(0, 9, "procedure") == 0 || line.compare(0, 8, "out-of-l") == 0) {
            out += line + "\n";
            continue;
        }
        bool first = line.size() > 6 && line[5] != ' ';
        if (first) {
            if (bytes >= 0)
                out += std::to_string(bytes) + "\n";
            out += line.substr(0, std::min<size_t>(28, line.size())) + " ";
            bytes = 0;
        }
        if (bytes >= 0 && line.size() > 28)
            bytes += (int)(line.size() - 28) / 3;
    }
    if (bytes >= 0)
        out += std::to_string(bytes) + "\n";
    return out;
}

FILE *out;

void DumpImage(const std::string &path, const std::string &vmDir, bool listing) {
    std::string jts = path.substr(0, path.size() - 4) + ".jts";
    static const char *const slotFiles[] = {"vagame", "cgame", "ui"};
    std::string name = std::filesystem::path(path).filename().string();
    for (int slot : {VM_SLOT_GAME, VM_SLOT_CGAME})
        for (int checks : {15, 0})
            for (bool watched : {false, true})
                for (vmCodeLayout_t layout : {VMLAYOUT_BRANCH_BLOCKS, VMLAYOUT_LOOP_LINES})
                    for (bool on : {true, false}) {
                        std::string base = vmDir + "/" + slotFiles[slot];
                        std::filesystem::copy_file(path, base + ".vvm",
                                                   std::filesystem::copy_options::overwrite_existing);
                        std::error_code ec;
                        std::filesystem::remove(base + ".jts", ec);
                        if (std::filesystem::exists(jts))
                            std::filesystem::copy_file(jts, base + ".jts");
                        Cvar_Store("vm_rtChecks", checks ? "15" : "0", true);
                        VM_SetStopChecks(watched);
                        VM_SetCodeLayout(layout);
                        VM_SetLoopProofs(on);
                        VM_SetInlining(on);
                        VM_SetTailCopies(on);
                        fprintf(out, "%s %s checks=%d watched=%d layout=%s opts=%s ", name.c_str(),
                               slot == VM_SLOT_GAME ? "game" : "cgame", checks, watched ? 1 : 0,
                               layout == VMLAYOUT_BRANCH_BLOCKS ? "blocks" : "lines", on ? "on" : "off");
                        printed.clear();
                        Com_ResetErrorState();
                        Com_RedirectStart(printBuffer, sizeof(printBuffer), Collect);
                        std::string result;
                        try {
                            vmSlot_t *vm = VM_Create(slot, DumpSyscall, nullptr, VMRUN_COMPILE);
                            if (!vm) {
                                result = "refused";
                            } else if (!vm->compiled) {
                                result = "interpreted";
                            } else {
                                Com_RedirectStop();
                                printed.clear();
                                Com_RedirectStart(printBuffer, sizeof(printBuffer), Collect);
                                VM_DumpCompiled(vm, -1);
                                Com_RedirectStop();
                                std::string text = printed;
                                std::vector<uint8_t> code = Masked((const uint8_t *)vm->codeBase,
                                                                   (size_t)vm->codeLength);
                                std::string bounds = Boundaries(text);
                                char line[128];
                                snprintf(line, sizeof(line), "len=%d code=%016llx listing=%016llx",
                                         vm->codeLength, (unsigned long long)Fnv(code.data(), code.size()),
                                         (unsigned long long)Fnv((const uint8_t *)bounds.data(), bounds.size()));
                                result = line;
                                if (listing)
                                    result += "\n" + text;
                            }
                        } catch (const comAbort_t &) {
                            result = std::string("drop: ") + Com_LastErrorText();
                        }
                        Com_RedirectStop();
                        fprintf(out, "%s\n", result.c_str());
                        VM_ForceUnloadOn();
                        VM_FreeAllSlots();
                        VM_ForceUnloadOff();
                        Hunk_Clear();
                    }
}

} // namespace

int main(int argc, char **argv) {
    bool listing = false;
    const char *outPath = nullptr;
    std::vector<std::string> images;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--listing") {
            listing = true;
        } else if (a == "-o" && i + 1 < argc) {
            outPath = argv[++i];
        } else if (std::filesystem::is_directory(a)) {
            for (const auto &entry : std::filesystem::directory_iterator(a))
                if (entry.path().extension() == ".vvm")
                    images.push_back(entry.path().string());
        } else {
            images.push_back(a);
        }
    }
    if (images.empty() || !outPath) {
        fprintf(stderr, "usage: vmcodedump [--listing] -o <file> <image.vvm or folder>...\n");
        return 1;
    }
    std::sort(images.begin(), images.end());
    FindSelf();
    std::string root = VT_TestTempDir("vt-vmcodedump");
    setenv("HOME", root.c_str(), 1);
    std::filesystem::create_directories(root + "/base/vtmod");
    FILE *f = fopen((root + "/base/vtmod/default.cfg").c_str(), "w");
    if (f) {
        fputs("// vmcodedump\n", f);
        fclose(f);
    }
    std::string line = "+set dedicated 1 +set developer 1 +set fs_basepath " + root + "/base +set fs_homepath " +
                       root + "/home";
    Com_Startup(strdup(line.c_str()));
    out = fopen(outPath, "w");
    if (!out) {
        fprintf(stderr, "vmcodedump: cannot write %s\n", outPath);
        return 1;
    }
    std::string vmDir = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/vm";
    std::filesystem::create_directories(vmDir);
    // Segments of any declared size, outside the hunk, as the image fuzzer has them.
    VM_SetGuardedData(true);
    for (const std::string &path : images)
        DumpImage(path, vmDir, listing);
    fclose(out);
    return 0;
}
