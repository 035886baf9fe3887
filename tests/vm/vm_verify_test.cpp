// Decoder and verifier: each refusal from a broken image, the marks the verifier leaves, the rewrites.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// Both helpers take assembler source and go through the fixture. Refusal serves images that must
// not load and hands back the printed text; Records serves images that must load and hands back
// the verified instructions for inspection.
class Verify : public VmTest {
  protected:
    // Returns what was printed while the image was being created, and fails the test if a module
    // came out of it.
    std::string Refusal(const std::string &src) {
        vmaOptions_t opt;
        opt.strict = false;
        // The two words give every case a data segment of exactly 8 bytes, which the address cases
        // count on: a load4 at 5 would end at byte 9, and a store2 at 8 starts already past the
        // end.
        Write("vagame", src + "\n.data\n.word 0, 0\n", opt);
        capture_t cap;
        cap.Start();
        vmSlot_t *vm = Create(VM_SLOT_GAME);
        std::string text = cap.Stop();
        EXPECT_EQ(vm, nullptr) << src;
        VM_Free(vm);
        return text;
    }
    // The result is indexed by instruction number, with the .proc line as number 0. It points into
    // the module's own memory, so it may be used only while the module stays loaded. Null means
    // the load failed.
    const vmInstruction_t *Records(const std::string &src, vmaOptions_t opt = {}) {
        vmSlot_t *vm = Load(src, opt);
        return vm ? (const vmInstruction_t *)vm->codeBase : nullptr;
    }
};

TEST_F(Verify, EveryRefusal) {
    // Closes a procedure opened by the case. Positions in the messages count instructions from 0,
    // and .endp adds two of its own: ".proc a 8" with this tail fills 0 to 4, so a following const
    // and pop are 5 and 6, and procedure b begins at 7, as one message says.
    const std::string tail = "\nconst 0\nleave 8\n.endp";
    struct {
        std::string src, message;
    } cases[] = {
        {".proc a 8\n.raw 0xff" + tail, "bad opcode FF at offset 5"},
        {".proc a 8\nconst 0\nleave 8\n.endp\n.raw 8", "code_pos > code_end"},
        {"pop\n.proc a 8" + tail, "opStack underflow at 0"},
        {[] {
             std::string s;
             // Thirty pushes with nothing taken off sit at 0 to 29. The message names 29, so
             // twenty-nine values still fit and the thirtieth is the one refused.
             for (int i = 0; i < 30; i++)
                 s += "const 1\n";
             return s;
         }() + ".proc a 8" + tail,
         "opStack overflow at 29"},
        {".proc a 8" + tail + "\nconst 0\npop\n.proc b 8" + tail, "missing proc end before 7"},
        {"const 1\n.proc a 8" + tail + "\npop", "bad entry opstack 4 at 1"},
        {".proc a 6" + tail, "bad entry programStack 6 at 0"},
        {"enter 8\nconst 0\nleave 8", "missing end proc for 0"},
        {".proc a 8\nconst 0\nleave 16\n.endp", "bad programStack 16 at 2"},
        {".proc a 8\nconst 0\nconst 0\nleave 8\npop\n.endp", "bad opStack 8 at 3"},
        {"push\nleave 0\n.proc a 8" + tail, "unexpected proc end at 1"},
        {".proc a 8\ncall" + tail, "bad call opStack at 1"},
        {".proc a 8\nconst 0\nconst 0\neq 100" + tail, "jump target 100 at 2 is out of range (1,6)"},
        {".proc a 8\nconst 0\nconst 0\neq @t\nconst 1\nt: const 2\nadd\nleave 8\n.endp", "jump target 5 has bad opStack 4"},
        {".proc a 8\nconst @t\njump\nconst 1\nt: const 2\nadd\nleave 8\n.endp", "jump target 4 has bad opStack 4"},
        {".proc a 8\nconst 500\ncall\nleave 8\n.endp", "call target 500 is out of range"},
        {".proc a 8\nconst 1\ncall\nleave 8\n.endp", "call target 1 has bad opcode OP_CONST"},
        {".proc a 8\nconst 0\ncall\nleave 8\n.endp", "explicit vmMain call inside VM at 2"},
        {"local 8\npop\n.proc a 8" + tail, "missing proc frame for OP_LOCAL 8 at 0"},
        {".proc a 8\nlocal 4\nload4\nleave 8\n.endp", "bad OP_LOCAL address 4 at 1"},
        {".proc a 8\nlocal 264\nload4\nleave 8\n.endp", "bad OP_LOCAL address 264 at 1"},
        {".proc a 8\nx: const @x\njump" + tail, "self loop at 1"},
        {".proc a 8\nconst 5\nload4\nleave 8\n.endp", "bad OP_LOAD4 address 5 at 1"},
        {".proc a 8\nconst -1\nload1\nleave 8\n.endp", "bad OP_LOAD1 address -1 at 1"},
        {".proc a 8\nconst -4\nconst 1\nstore4" + tail, "bad OP_STORE4 address -4 at 1"},
        {".proc a 8\nconst 8\nconst 1\nstore2" + tail, "bad OP_STORE2 address 8 at 1"},
        {".proc a 8\nlocal 4\nconst 1\nstore1" + tail, "bad OP_STORE1 address 4 at 1"},
        {".proc a 16\nconst 1\narg 4\nconst 0\nleave 16\n.endp", "bad argument address 4 at 2"},
        {".proc a 16\nconst 1\narg 13\nconst 0\nleave 16\n.endp", "bad argument address 13 at 2"},
        {"const 1\narg 8\n.proc a 8" + tail, "missing proc frame for OP_ARG 8 at 1"},
        {".proc a 8\nconst 0\nconst 4\nblock_copy 8" + tail, "bad count 8 for block copy at 2"},
        {".proc a 8\nconst 0\nconst -1\nblock_copy 4" + tail, "bad src for block copy at 1"},
        {".proc a 8\nconst -1\nconst 0\nblock_copy 4" + tail, "bad dst for block copy at 1"},
        {".proc a 8" + tail + "\nconst 0\npop", "missing return instruction at the end of the image"},
    };
    for (auto &c : cases) {
        std::string text = Refusal(c.src);
        // The newline closes the match, so a message ending in "at 1" cannot pass for one ending
        // in "at 10".
        EXPECT_NE(text.find("VM_PrepareInterpreter2 error: " + c.message + "\n"), std::string::npos)
            << c.message << "\n--- got:\n" << text;
    }
}

// Counterparts of cases in EveryRefusal: with a frame of 8, local 263 loads and 264 does not; with
// a frame of 16, arg 12 fills the last word and 13 would run over. The second program's literal
// byte extends the data to 9 bytes, so a load4 at 5 just fits.
TEST_F(Verify, LimitsThatPass) {
    // The pairs just inside each limit load.
    const char *ok[] = {
        ".proc a 8\nconst 4\nload4\nleave 8\n.endp\n.data\n.word 0, 0\n",    // 4 + 4 = exact 8
        ".proc a 8\nconst 5\nload4\nleave 8\n.endp\n.data\n.word 0, 0\n.lit\n.byte 1\n", // exact 9
        ".proc a 8\nlocal 263\nload4\nleave 8\n.endp\n",
        ".proc a 16\nconst 1\narg 12\nconst 0\nleave 16\n.endp\n",
    };
    for (const char *src : ok) {
        EXPECT_NE(Load(src), nullptr) << src;
        VM_FreeAllSlots();
    }
}

TEST_F(Verify, MarksLeftForTheCompiler) {
    // The numbers in the program's comments are the indices into r.
    const vmInstruction_t *r = Records(R"(
.proc main 16
  const 1.5f        ; 1
  const 2f          ; 2
  addf              ; 3
  local 8           ; 4
  const 3           ; 5
  store4            ; 6 safe
  local 24          ; 7
  load4             ; 8
  load4             ; 9
  const 7           ; 10
  store4            ; 11 unchecked
  const 0           ; 12
  const 0           ; 13
  eq @t             ; 14
t:
  leave 16          ; 15
.endp
.data
.word 0
)");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r[0].flags & VMI_JUMP_TARGET);
    EXPECT_TRUE(r[1].flags & VMI_FLOAT);
    EXPECT_TRUE(r[2].flags & VMI_FLOAT);
    EXPECT_TRUE(r[6].flags & VMI_SAFE_ADDRESS);
    // This store's address was itself loaded through an argument, so its value is unknown before
    // the program runs; the store at 6 goes to a fixed place in the frame.
    EXPECT_FALSE(r[11].flags & VMI_SAFE_ADDRESS);
    EXPECT_TRUE(r[15].flags & VMI_JUMP_TARGET);
    // The pair added by .endp is 16 and 17, so the procedure ends at 17, not at the leave written
    // in the source at 15.
    EXPECT_TRUE(r[17].flags & VMI_PROC_END);
    EXPECT_FALSE(r[15].flags & VMI_PROC_END);
    // The sum from addf stays on the stack as 4 bytes, and each later pair of pushes adds 8.
    EXPECT_EQ(r[0].depth, 12); // the procedure's deepest point
}

TEST_F(Verify, RewritesKeepResults) {
    // A local stored into itself becomes an ignored run; an inverted condition skips a jump.
    const char *src = R"(
.proc main 32
  local 8
  local 8
  load4
  store4
  local 44
  load4
  const 3
  lti @small     ; lti to k+3 over const/jump: becomes gei @big
  const @big
  jump
small:
  const 1
  leave 32
big:
  const 2
  leave 32
.endp
)";
    vmSlot_t *vm = Load(src);
    ASSERT_NE(vm, nullptr);
    const vmInstruction_t *r = (const vmInstruction_t *)vm->codeBase;
    EXPECT_EQ(r[1].op, OP_IGNORE);
    // The operand counts the further instructions to pass over: 2, 3 and 4, up to the store.
    EXPECT_EQ(r[1].operand, 3);
    EXPECT_EQ(r[8].op, OP_GEI);
    // The lti at 8 aimed at 11, just past the const and jump at 9 and 10. Inverted, it goes
    // straight to @big at 13 and falls through to @small.
    EXPECT_EQ(r[8].operand, 13);
    EXPECT_EQ(r[9].op, OP_IGNORE);
    // Argument 1 is below 3 and takes @small; 5 takes @big. Both ways through the inverted
    // condition are run.
    EXPECT_EQ(VM_Call(vm, 1, 0, 1), 1);
    EXPECT_EQ(VM_Call(vm, 1, 0, 5), 2);
}

// The temporary, local 8, is read once, by the copy into local 12, so the call's result can go to
// local 12 directly and the copy can go.
TEST_F(Verify, DeadTemporaryIsStoredStraightIntoItsDestination) {
    const char *src = R"(
.proc main 32
  local 8          ; tmp = f()
  const @f
  call
  store4
  local 12         ; y = tmp
  local 8
  load4
  store4
  local 12
  load4
  leave 32
.endp
.proc f 8
  const 77
  leave 8
.endp
)";
    vmSlot_t *vm = Load(src);
    ASSERT_NE(vm, nullptr);
    const vmInstruction_t *r = (const vmInstruction_t *)vm->codeBase;
    // Instruction 1 pushes the address for the store after the call; it was local 8 in the source.
    EXPECT_EQ(r[1].operand, 12);
    EXPECT_EQ(r[5].op, OP_IGNORE);
    EXPECT_EQ(VM_Call(vm, 0, 0), 77);
}

// A bad entry in the jump target list only brings a warning, and the module still loads. The
// program jumps to the instruction number given as its argument, so it works only if that place
// was accepted as a target.
TEST_F(Verify, JumpTargetListWarningsFallBack) {
    vmaOptions_t opt;
    opt.strict = false;
    // The source ends inside the .target line, and each case supplies the entry. The program has
    // eight instructions, 0 to 7, counting the two from .endp.
    const std::string src = ".proc main 32\nlocal 44\nload4\njump\nt: const 4\nleave 32\n.endp\n.target ";
    struct {
        const char *entry, *warning;
    } cases[] = {
        {"99", "^3jump target 0 set on instruction 99 that is out of range [0..7]\n"},
        {"2", "^3jump target 0 set on instruction 2 (OP_LOAD4) with bad opStack 4\n"},
    };
    for (auto &c : cases) {
        Write("vagame", src + c.entry + "\n", opt);
        capture_t cap;
        cap.Start();
        vmSlot_t *vm = Create(VM_SLOT_GAME);
        std::string out = cap.Stop();
        ASSERT_NE(vm, nullptr);
        EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        // The argument 4 is the index of "const 4", which the bad list did not name.
        EXPECT_EQ(VM_Call(vm, 1, 0, 4), 4) << "fallback marks the depth-0 instruction";
        VM_Free(vm);
    }
}

} // namespace
