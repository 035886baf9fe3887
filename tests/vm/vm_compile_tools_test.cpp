// What shows how the compiler did: the counted reasons it gave a module to the interpreter, and the
// machine code of each procedure beside the assembler's listing.
#include "vm_fixture.h"

#include <sstream>

using namespace vmtest;

namespace {

// Drives the console commands through their printed text alone, so a change to the wording or
// column layout of vmcompilestats or vmdump breaks these tests even if the compiler is unchanged.
class CompileTools : public VmTest {
  protected:
    std::string Run(const char *line) {
        capture_t cap;
        cap.Start();
        Cmd_RunLine(line);
        return cap.Stop();
    }
    // The count "vmcompilestats" shows for a reason.
    int GiveUps(const std::string &reason) {
        std::string text = Run("vmcompilestats");
        // The leading words and the closing newline make the whole reason match, so one that is
        // only the start of a longer reason is not taken for it.
        size_t at = text.find(" interpreted: " + reason + "\n");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no line for " << reason << " in:\n" << text;
            return -1;
        }
        // Steps back to the start of the matched line, where the count stands; atoi stops at the
        // space after the digits. Without an earlier newline the match is on the first line and
        // reading starts at 0.
        size_t start = text.rfind('\n', at);
        return atoi(text.c_str() + (start == std::string::npos ? 0 : start + 1));
    }
};

TEST_F(CompileTools, EachReasonToInterpretIsCounted) {
    vmaOptions_t raw;
    raw.strict = false;
    const char *body = ".proc main 16\nconst 1\nleave 16\n.endp\n";
    // In the last case gti reaches j with the first @t still on the stack, while the fall-through
    // path pops it and pushes another. Both arrive with one value, but the constant just before
    // the jump is not the one it takes on both paths.
    struct {
        std::string src;
        const char *reason;
        bool loads; // the interpreter runs it
    } cases[] = {
        {std::string("const 5\nleave 0\n") + body, "the code does not start with a procedure", true},
        {".proc main 4\nconst 3\nleave 4\n.endp\n", "a procedure's frame is below 8 bytes", true},
        {std::string("const @t\nconst 0\nadd\njump\nt:\nconst 5\nleave 0\n") + body,
         "a jump through a register outside a procedure", true},
        {std::string("push\nleave 0\n") + body, "the image was refused by the decoder or the verifier", false},
        {".proc main 16\nconst @t\nconst 1\nconst 0\ngti @j\npop\nconst @t\nj:\njump\nt:\nconst 5\nleave 16\n.endp\n",
         "a jump lands between a jump or call and the constant it takes", true},
    };
    // Counts are compared as differences, so modules counted earlier do not matter. Each round
    // must free its module, as the next reuses the slot and file name.
    for (auto &c : cases) {
        int before = GiveUps(c.reason);
        Write("vagame", c.src, raw);
        vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
        EXPECT_EQ(vm != nullptr, c.loads) << c.src;
        if (vm) {
            EXPECT_FALSE(vm->compiled) << c.src;
            VM_Free(vm);
        }
        EXPECT_EQ(GiveUps(c.reason), before + 1) << c.src;
    }
    // A module that compiles counts as compiled and adds to no reason.
    std::string text = Run("vmcompilestats");
    int compiled = atoi(text.c_str());
    Write("vagame", body);
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(vm->compiled);
    std::string after = Run("vmcompilestats");
    EXPECT_EQ(atoi(after.c_str()), compiled + 1) << after;
    // The first line holds the compiled count, which has changed; everything from its newline on
    // must be identical.
    EXPECT_EQ(after.substr(after.find('\n')), text.substr(text.find('\n')));
}

TEST_F(CompileTools, DumpShowsEachInstructionsCodeBesideTheListing) {
    // Must come before Create: the records vmdump reads are kept only if developer is set during
    // loading.
    Cvar_Assign("developer", "1");
    const char *src = ".proc main 16\nlocal 28\nload4\narg 8\n.call helper\nleave 16\n.endp\n"
                      ".proc helper 16\nlocal 24\nload4\nconst 3\nadd\nleave 16\n.endp\n";
    vmaResult_t img = Write("vagame", src);
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    // The 4 is main's second argument word, at local 28 (frame 16 + 8 + 4). main passes it to
    // helper, which reads it at local 24 and adds 3.
    EXPECT_EQ(VM_Call(vm, 1, 0, 4), 7);

    std::string dump = Run("vmdump game");
    EXPECT_NE(dump.find("procedure main at instruction 0, code "), std::string::npos) << dump;
    EXPECT_NE(dump.find("procedure helper at instruction "), std::string::npos) << dump;
    // Every line of the assembler's listing starts a line of the dump, in order.
    std::istringstream listing(VMA_Disassemble(img.image));
    size_t from = 0;
    for (std::string line; std::getline(listing, line);) {
        size_t at = dump.find("\n" + line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << dump;
        // Moves past the matched newline, so the next listing line cannot match the same dump line
        // again.
        from = at + 1;
    }
    // The bytes shown for a procedure's entry are those it runs: sub esi, 16; cmp esi, stack bottom.
    size_t enter = dump.find("     0  ENTER 16");
    ASSERT_NE(enter, std::string::npos);
    // The code column starts 28 characters after the match. Fifteen characters are five bytes; the
    // comparison's address operand follows and is left out because it varies.
    EXPECT_EQ(dump.substr(enter + 28, 15), " 83 ee 10 81 fe") << dump.substr(enter, 80);

    std::string one = Run("vmdump game helper");
    EXPECT_EQ(one.find("procedure main"), std::string::npos) << one;
    EXPECT_NE(one.find("procedure helper"), std::string::npos) << one;
    // A number picks the procedure containing that instruction. main takes 0 to 8, as .call and
    // .endp are two instructions each, so helper starts at 9 and 10 lies inside it.
    EXPECT_EQ(Run("vmdump game 10"), one);
    EXPECT_EQ(Run("vmdump game nosuch"), "no procedure 'nosuch' in vagame\n");
    EXPECT_EQ(Run("vmdump"), "usage: vmdump <game|cgame|ui> [procedure]\n");
    EXPECT_EQ(Run("vmdump ui"), " ui is not running.\n");
}

TEST_F(CompileTools, DumpNeedsTheRecordsKeptWhileDeveloping) {
    Write("vagame", ".proc main 16\nconst 1\nleave 16\n.endp\n");
    vmSlot_t *vm = Create(VM_SLOT_GAME, VMRUN_COMPILE);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(Run("vmdump game"),
              "vagame: no compiled code kept (it is kept when developer is set as the module loads)\n");
    VM_Free(vm);
    // An interpreted module has no machine code to show and gets the same message.
    vm = Create(VM_SLOT_GAME, VMRUN_INTERPRET);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(Run("vmdump game"),
              "vagame: no compiled code kept (it is kept when developer is set as the module loads)\n");
}

} // namespace
