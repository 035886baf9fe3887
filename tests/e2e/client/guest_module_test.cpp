// Bytecode modules made here, run by the real program as a pure server's client game or as the interface:
// what they open, register, write and ask the renderer for stays within their budgets, is refused to them
// alone, and leaves nothing for the next session; their honest files still work for them.
#include "client_process.h"
#include "download_fixture.h"
#include "server_process.h"
#include "vmasm.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../vt_testfiles.h"

namespace {

using namespace dltest;

// Where a module's calls differ between the two hosts.
struct guestAbi_t {
    const char *image; // vm/<image>.vvm
    int frame;         // main's frame: its first argument is at frame + 8
    int startEntry, versionEntry;
    int print, open, read, write, close, seek, sound, shader;
};
const guestAbi_t UI = {"ui", 48, 1, 0, 1, 13, 14, 15, 16, 86, 31, 18};
const guestAbi_t CGAME = {"cgame", 32, 0, -1, 0, 10, 11, 12, 13, 89, 34, 39};

// What one guest does when it starts, in assembler text; `{open}` and the like stand for the host's
// system-call numbers.
struct guestCode_t {
    std::string code, lit, bss;
};

std::string Fill(std::string text, const guestAbi_t &abi) {
    const std::pair<const char *, int> names[] = {{"{print}", abi.print}, {"{open}", abi.open},
                                                  {"{read}", abi.read},   {"{write}", abi.write},
                                                  {"{close}", abi.close}, {"{seek}", abi.seek},
                                                  {"{sound}", abi.sound}, {"{shader}", abi.shader}};
    for (const auto &[name, number] : names)
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, strlen(name), std::to_string(number));
    for (size_t at; (at = text.find("{image}")) != std::string::npos;)
        text.replace(at, 7, abi.image);
    return text;
}

// A call: each argument's code, then the call; its result is left on the stack.
std::string Call(const char *sys, const std::vector<std::string> &args) {
    std::string s;
    for (size_t i = 0; i < args.size(); i++)
        s += "  " + args[i] + "\n  arg " + std::to_string(8 + 4 * i) + "\n";
    return s + "  .syscall " + sys + "\n";
}

std::string Say(const std::string &label) { return Call("{print}", {"const @" + label}) + "  pop\n"; }

// `body` run `count` times with the counter at @i.
std::string Loop(const std::string &name, int count, const std::string &body) {
    return "  const @i\n  const 0\n  store4\n" + name + ":\n" + body +
           "  const @i\n  const @i\n  load4\n  const 1\n  add\n  store4\n  const @i\n  load4\n  const " +
           std::to_string(count) + "\n  lti @" + name + "\n";
}

std::string Assemble(const guestAbi_t &abi, const guestCode_t &g) {
    const std::string frame = std::to_string(abi.frame), command = std::to_string(abi.frame + 8);
    std::string s = ".proc main " + frame + "\n";
    if (abi.versionEntry >= 0)
        s += "  local " + command + "\n  load4\n  const " + std::to_string(abi.versionEntry) + "\n  eq @version\n";
    s += "  local " + command + "\n  load4\n  const " + std::to_string(abi.startEntry) + "\n  eq @start\n";
    s += "  const 0\n  leave " + frame + "\nversion:\n  const 6\n  leave " + frame + "\nstart:\n";
    s += Fill(g.code + Say("msgDone"), abi) + "  const 0\n  leave " + frame + "\n.endp\n";
    s += ".data\nreserved: .word 0\ni: .word 0\nhandle: .word 0\n";
    s += ".lit\nmsgDone: .string \"guest: done\\n\"\n" + Fill(g.lit, abi);
    s += ".bss\nscratch: .space 16\n" + g.bss;
    vmaResult_t r;
    EXPECT_TRUE(VMA_Assemble(s, {}, &r)) << r.error << "\n" << s;
    return std::string(r.image.begin(), r.image.end());
}

// -- what the guests do ------------------------------------------------------------------------------

// Opens the same file 2,000 times and never closes one.
guestCode_t OpensWithoutClosing() {
    return {Loop("openLoop", 2000, Call("{open}", {"const @cfgName", "const @handle", "const 0"}) + "  pop\n"),
            "cfgName: .string \"default.cfg\"\n", ""};
}

// Seeks with origins that are none of the three, in a loose file and in a package entry, then reads on.
guestCode_t SeeksWithBadOrigins() {
    std::string code;
    for (const char *name : {"@cfgName", "@imageName"}) {
        code += Call("{open}", {std::string("const ") + name, "const @handle", "const 0"}) + "  pop\n";
        for (const char *origin : {"7", "-1", "3"})
            code += Call("{seek}", {"const @handle\n  load4", "const 4", std::string("const ") + origin}) + "  pop\n";
        code += Call("{read}", {"const @scratch", "const 4", "const @handle\n  load4"}) + "  pop\n";
        code += Call("{close}", {"const @handle\n  load4"}) + "  pop\n";
    }
    return {code, "cfgName: .string \"default.cfg\"\nimageName: .string \"vm/{image}.vvm\"\n", ""};
}

// Registers 5,000 distinct sound names: "sound/g/" and four letters from the counter.
guestCode_t RegistersSoundNames() {
    std::string body;
    const std::string prefix = "sound/g/";
    for (size_t k = 0; k < prefix.size(); k++)
        body += "  const @sname+" + std::to_string(k) + "\n  const " + std::to_string((int)prefix[k]) + "\n  store1\n";
    for (int j = 0; j < 4; j++)
        body += "  const @sname+" + std::to_string(prefix.size() + j) + "\n  const @i\n  load4\n  const " +
                std::to_string(4 * j) + "\n  rshi\n  const 15\n  band\n  const 97\n  add\n  store1\n";
    body += Call("{sound}", {"const @sname"}) + "  pop\n";
    return {Loop("soundLoop", 5000, body), "", "sname: .space 16\n"};
}

// Plants a picture the engine loads by name, writes 20 MB into one file, tries a name that a listing would
// run as commands, and keeps its own saved state, which it reads back and checks.
guestCode_t WritesFiles() {
    std::string code;
    auto writeAll = [](const char *name, const char *data, const char *length, int times, const char *loop) {
        std::string s = Call("{open}", {std::string("const @") + name, "const @handle", "const 1"}) + "  pop\n";
        s += Loop(loop, times,
                  Call("{write}", {std::string("const @") + data, std::string("const ") + length,
                                   "const @handle\n  load4"}) +
                      "  pop\n");
        return s + Call("{close}", {"const @handle\n  load4"}) + "  pop\n";
    };
    code += writeAll("pictureName", "megabyte", "1048576", 1, "pictureLoop");
    code += writeAll("bigName", "megabyte", "1048576", 20, "bigLoop");
    code += writeAll("plantedName", "state", "8", 1, "plantedLoop");
    code += writeAll("stateName", "state", "8", 1, "stateLoop");
    code += Call("{open}", {"const @stateName", "const @handle", "const 0"}) + "  pop\n";
    code += Call("{read}", {"const @readBack", "const 8", "const @handle\n  load4"}) + "  pop\n";
    code += Call("{close}", {"const @handle\n  load4"}) + "  pop\n";
    for (int w = 0; w < 8; w += 4)
        code += "  const @readBack+" + std::to_string(w) + "\n  load4\n  const @state+" + std::to_string(w) +
                "\n  load4\n  ne @stateBad\n";
    code += Say("msgStateOk") + "  const 0\n  const 0\n  eq @stateDone\nstateBad:\n" + Say("msgStateBad") +
            "stateDone:\n";
    return {code,
            "pictureName: .string \"gfx/2d/crosshaira.tga\"\nbigName: .string \"big.bin\"\n"
            "plantedName: .string \"demos/x;echo planted;.dm_68\"\nstateName: .string \"save/state.dat\"\n"
            "state: .string \"state v1\"\nmsgStateOk: .string \"guest: state read back\\n\"\n"
            "msgStateBad: .string \"guest: state differs\\n\"\n",
            "megabyte: .space 1048576\nreadBack: .space 8\n"};
}

// Registers the pictures heavy/p0 .. heavy/p<count - 1>.
guestCode_t RegistersPictures(const char *folder, int count) {
    std::string code, lit;
    for (int n = 0; n < count; n++) {
        const std::string label = "pic" + std::to_string(n);
        code += Call("{shader}", {"const @" + label}) + "  pop\n";
        lit += label + ": .string \"" + folder + "/p" + std::to_string(n) + "\"\n";
    }
    return {code, lit, ""};
}

// -- running them --------------------------------------------------------------------------------------

const std::vector<std::string> QUIET = {"+set", "r_headless", "1", "+set", "com_skipKrellLogo", "1",
                                        "+set", "com_introplayed", "1"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The peak of the program's resident memory, from its status file.
long PeakKilobytes(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Types quit and waits: the exit code, or -1 when the program had to be killed.
int QuitAndWait(clientProcess_t *cp, std::string *out) {
    CP_Type(cp, "quit");
    int status = 0;
    for (int end = SP_NowMs() + 30000; SP_NowMs() < end;) {
        CP_WaitFor(cp, "\x01never", 100);
        if (waitpid(cp->pid, &status, WNOHANG) == cp->pid) {
            CP_WaitFor(cp, "\x01never", 200);
            *out = cp->out;
            close(cp->terminal);
            cp->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    *out = CP_Stop(cp);
    return -1;
}

// The interface as a package of the player's home folder, started with the client.
void PutInterface(const std::string &home, const std::string &image) {
    std::filesystem::create_directories(home + "/vtmod");
    ASSERT_TRUE(VT_WriteFile(home + "/vtmod/zguest.pkv", zipw::Build({zipw::Entry("vm/ui.vvm", image)})));
}

int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

TEST(GuestModule, AnInterfacesRequestsFailForItAndTheProgramGoesOnAndEnds) {
    struct guestCase_t {
        const char *what;
        guestCode_t code;
        std::vector<const char *> said, never;
    };
    const guestCase_t cases[] = {
        {"2,000 opens without a close",
         OpensWithoutClosing(),
         {"WARNING: the user interface holds 8 open files, all it may: refused \"default.cfg\""},
         {"none free", "recursive error"}},
        {"seeks with bad origins", SeeksWithBadOrigins(), {}, {"Bad origin"}},
        {"5,000 sound names",
         RegistersSoundNames(),
         {"WARNING: the user interface registered 512 sounds, all it may: \"sound/g/"},
         {"out of sfx_t"}},
    };
    for (const guestCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        clientProcess_t cp;
        cp.home = VT_TestTempDir("vt-e2e-guest");
        cp.env = {"SDL_AUDIODRIVER=dummy"};
        PutInterface(cp.home, Assemble(UI, c.code));
        ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "vm_ui", "2"})));
        ASSERT_TRUE(CP_WaitFor(&cp, "guest: done", 60000)) << CP_Stop(&cp);
        size_t mark = cp.out.size();
        CP_Type(&cp, "lsof");
        CP_Type(&cp, "echo still  answering");
        ASSERT_TRUE(CP_WaitFor(&cp, "still answering", 20000, mark)) << CP_Stop(&cp);
        EXPECT_LE(Count(CP_Plain(cp.out.substr(mark)), " UI "), 8) << CP_Plain(cp.out.substr(mark));
        std::string out;
        EXPECT_EQ(QuitAndWait(&cp, &out), 0) << out;
        for (const char *s : c.said) {
            EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
            EXPECT_EQ(Count(out, s), 1) << "said once: " << s;
        }
        for (const char *s : c.never)
            EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
        if (std::string(c.what) == "5,000 sound names") {
            EXPECT_NE(out.find("Sound initialization successful."), std::string::npos) << "the names met a sound system";
        }
    }
}

// What a module writes goes into its own folder, within its budget and under names that are names; it
// reads its own state back, and the next session loads nothing of it.
TEST(GuestModule, AnInterfacesWritesStayItsOwnAndTheNextSessionIsClean) {
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-e2e-guestw");
    PutInterface(cp.home, Assemble(UI, WritesFiles()));
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "vm_ui", "2"})));
    ASSERT_TRUE(CP_WaitFor(&cp, "guest: done", 60000)) << CP_Stop(&cp);
    std::string out;
    EXPECT_EQ(QuitAndWait(&cp, &out), 0) << out;
    EXPECT_NE(out.find("guest: state read back"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: the user interface's files (modfiles/ui) reached their budget of 16 MB: refused "
                       "its write of \"big.bin\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("refused a module's write of 'demos/x;echo planted;.dm_68'"), std::string::npos) << out;
    const std::string own = cp.home + "/vtmod/modfiles/ui/";
    EXPECT_EQ(VT_ReadFile(own + "save/state.dat"), "state v1");
    EXPECT_EQ(std::filesystem::file_size(own + "gfx/2d/crosshaira.tga"), 1u << 20);
    EXPECT_LE(std::filesystem::file_size(own + "big.bin"), (uintmax_t)(16 << 20));
    EXPECT_FALSE(Exists(cp.home + "/vtmod/gfx/2d/crosshaira.tga"));
    EXPECT_FALSE(Exists(cp.home + "/vtmod/demos"));

    // The next session, with the bundled interface: the planted picture is not the crosshair.
    std::filesystem::remove(cp.home + "/vtmod/zguest.pkv");
    cp.out.clear();
    ASSERT_TRUE(CP_Start(&cp, QUIET));
    ASSERT_TRUE(CP_WaitFor(&cp, "ui.vvm: start", 30000)) << CP_Stop(&cp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "which gfx/2d/crosshaira.tga");
    CP_Type(&cp, "echo asked  where");
    ASSERT_TRUE(CP_WaitFor(&cp, "asked where", 20000, mark)) << CP_Stop(&cp);
    const std::string where = CP_Plain(cp.out.substr(mark));
    EXPECT_EQ(where.find("modfiles"), std::string::npos) << where;
    // The crosshair is the bundled content's, not one under the home.
    EXPECT_NE(where.find("File \"gfx/2d/crosshaira.tga\" found "), std::string::npos) << where;
    EXPECT_EQ(where.find(cp.home), std::string::npos) << where;
    EXPECT_EQ(QuitAndWait(&cp, &out), 0) << out;
}

// The pictures of a game share one budget: a package of 24 pictures of 4096 x 4096 (1.5 GB as RGBA) costs
// the program no more than the budget beyond what honest pictures cost, with a line naming the package.
TEST(GuestModule, HeavyPicturesCostNoMoreThanTheirBudget) {
    struct pictureRun_t {
        const char *what, *folder;
        long peak = 0;
        std::string out;
    };
    std::vector<zipw::Entry> entries;
    auto tga = [](int side, uint8_t grey) {
        std::string t(18, '\0');
        t[2] = 10, t[12] = (char)(side & 255), t[13] = (char)(side >> 8), t[14] = t[12], t[15] = t[13];
        t[16] = 32, t[17] = 8;
        for (int64_t left = (int64_t)side * side; left > 0; left -= 128)
            t += {(char)(0x80 | ((int)std::min<int64_t>(left, 128) - 1)), (char)grey, (char)grey, (char)grey,
                  (char)255};
        return t;
    };
    for (int n = 0; n < 24; n++) {
        entries.push_back(zipw::Entry("heavy/p" + std::to_string(n) + ".tga", tga(4096, 90)));
        entries.push_back(zipw::Entry("honest/p" + std::to_string(n) + ".tga", tga(256, 200)));
    }
    const std::string package = zipw::Build(entries);
    pictureRun_t runs[] = {{"honest pictures", "honest", 0, ""}, {"heavy pictures", "heavy", 0, ""}};
    for (pictureRun_t &r : runs) {
        SCOPED_TRACE(r.what);
        clientProcess_t cp;
        cp.home = VT_TestTempDir("vt-e2e-guestp");
        cp.env = {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"};
        PutInterface(cp.home, Assemble(UI, RegistersPictures(r.folder, 24)));
        ASSERT_TRUE(VT_WriteFile(cp.home + "/vtmod/pictures.pkv", package));
        ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "vm_ui", "2"})));
        ASSERT_TRUE(CP_WaitFor(&cp, "guest: done", 120000)) << CP_Stop(&cp);
        r.peak = PeakKilobytes(cp.pid);
        EXPECT_EQ(QuitAndWait(&cp, &r.out), 0) << r.out;
    }
    const std::string said = "pictures are over their budget of 256 MB: those of vtmod/pictures are cut down";
    EXPECT_EQ(runs[0].out.find("over their budget"), std::string::npos) << runs[0].out;
    EXPECT_EQ(Count(runs[1].out, said), 1) << runs[1].out;
    ASSERT_GT(runs[0].peak, 0);
    // The budget, one picture being decoded, and room for the allocator's own.
    EXPECT_LT(runs[1].peak - runs[0].peak, (256 + 64 + 96) * 1024L)
        << runs[1].peak << " KB against " << runs[0].peak << " KB";
}

// A pure server's client game, fetched from it and run by default, does all of it at once: the program
// answers, ends on its quit with 0, and the next session is clean.
TEST(GuestModule, APureServersClientGameIsAGuest) {
    guestCode_t all;
    // The opens that spend its handles come last: what it writes before still has them.
    for (const guestCode_t &g : {WritesFiles(), SeeksWithBadOrigins(), RegistersSoundNames(), OpensWithoutClosing()}) {
        all.code += g.code;
        all.lit += g.lit;
        all.bss += g.bss;
    }
    // One copy of each label the parts share.
    for (const char *shared : {"cfgName: .string \"default.cfg\"\n"})
        while (Count(all.lit, shared) > 1)
            all.lit.erase(all.lit.rfind(shared), strlen(shared));
    std::string serverHome = VT_TestTempDir("vt-e2e-guest-sv");
    std::filesystem::create_directories(serverHome + "/vtmod");
    const std::string bsp = VT_ReadFile(std::string(SV_CONTENT_DIR) + "/vtmod/maps/svtest.bsp");
    ASSERT_TRUE(VT_WriteFile(serverHome + "/vtmod/svtest.pkv",
                                zipw::Build({zipw::Entry("maps/svtest.bsp", bsp),
                                             zipw::Entry("vm/cgame.vvm", Assemble(CGAME, all))})));
    serverProcess_t sp;
    ASSERT_TRUE(StartDownloadServer(&sp, serverHome, "1")) << SP_Stop(&sp);
    clientProcess_t cp;
    cp.home = VT_TestTempDir("vt-e2e-guest-cl");
    cp.env = {"SDL_AUDIODRIVER=dummy"};
    ASSERT_TRUE(CP_Start(&cp, With(QUIET, {"+set", "cl_allowDownload", "1", "+connect", Address(sp)})));
    ASSERT_TRUE(CP_WaitFor(&cp, "guest: done", 90000)) << CP_Stop(&cp) << SP_Stop(&sp);
    size_t mark = cp.out.size();
    CP_Type(&cp, "echo still  answering");
    ASSERT_TRUE(CP_WaitFor(&cp, "still answering", 20000, mark)) << CP_Stop(&cp);
    std::string out;
    EXPECT_EQ(QuitAndWait(&cp, &out), 0) << out;
    SP_Stop(&sp);
    for (const char *s : {"the client game holds 8 open files, all it may", "the client game registered 3072 sounds",
                          "guest: state read back", "the client game's files (modfiles/cgame) reached their budget"})
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    for (const char *s : {"Bad origin", "out of sfx_t", "none free", "recursive error"})
        EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
    EXPECT_EQ(VT_ReadFile(cp.home + "/vtmod/modfiles/cgame/save/state.dat"), "state v1");
    EXPECT_FALSE(Exists(cp.home + "/vtmod/gfx/2d/crosshaira.tga"));

    cp.out.clear();
    ASSERT_TRUE(CP_Start(&cp, QUIET));
    ASSERT_TRUE(CP_WaitFor(&cp, "ui.vvm: start", 30000)) << CP_Stop(&cp);
    CP_Type(&cp, "which gfx/2d/crosshaira.tga");
    CP_Type(&cp, "echo asked  where");
    ASSERT_TRUE(CP_WaitFor(&cp, "asked where", 20000)) << CP_Stop(&cp);
    EXPECT_EQ(QuitAndWait(&cp, &out), 0) << out;
    // The crosshair is the bundled content's, not one under the home.
    EXPECT_NE(out.find("File \"gfx/2d/crosshaira.tga\" found "), std::string::npos) << out;
    EXPECT_EQ(out.find(cp.home + "/vtmod/gfx"), std::string::npos) << out;
    EXPECT_EQ(out.find("modfiles"), std::string::npos) << out;
}

} // namespace
