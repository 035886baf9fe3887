// Writes a few assembled images into a folder: the starting corpus of the image fuzzer.
#include "vmasm.h"
#include "vmasm_lookup.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

static const char *const kPrograms[] = {
    R"(
.proc main 32
  local 44
  load4
  arg 8
  .call fib
  leave 32
.endp
.proc fib 16
  local 24
  load4
  const 2
  gei @r
  local 24
  load4
  leave 16
r:
  local 24
  load4
  const 1
  sub
  arg 8
  .call fib
  local 24
  load4
  const 2
  sub
  arg 8
  .call fib
  add
  leave 16
.endp
)",
    R"(
.proc main 32
  local 44
  load4
  const 3
  band
  const 4
  muli
  const @table
  add
  load4
  jump
c0:
  const 1.5f
  const 2f
  mulf
  cvfi
  leave 32
c1:
  const @buf
  const @text
  block_copy 6
  const @buf
  load2
  sex16
  leave 32
c2:
  const 7
  arg 8
  const @buf
  arg 12
  .syscall 3
  leave 32
c3:
  const -9
  const 2
  modi
  const 5
  rshu
  bcom
  leave 32
.endp
.data
table: .word @c0, @c1, @c2, @c3
.lit
text: .string "hello"
.bss
buf: .space 64
)",
    R"(
.proc main 32
  local 8
  const 0
  store4
loop:
  local 8
  load4
  const 100
  gei @done
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @loop
  jump
done:
  local 8
  load4
  leave 32
.endp
)",
    // Many live values, narrow words, floats and a loop over the buffer:
    // what the compiler keeps in registers.
    R"(
.proc main 48
  local 8
  local 44
  load4
  store4
  local 12
  const 0
  store4
fill:
  local 12
  load4
  const 32
  gei @filled
  const @buf
  local 12
  load4
  add
  local 8
  load4
  local 12
  load4
  muli
  store1
  local 12
  local 12
  load4
  const 1
  add
  store4
  const @fill
  jump
filled:
  local 16
  local 48
  load4
  cvif
  const 0.5f
  mulf
  store4
  const @buf+3
  load1
  sex8
  const @buf+6
  load2
  local 8
  load4
  local 12
  load4
  local 16
  load4
  cvfi
  local 44
  load4
  const 7
  divi
  local 48
  load4
  local 44
  load4
  lsh
  bxor
  add
  sub
  bor
  add
  add
  leave 48
.endp
.bss
buf: .space 64
)",
    // Counted loops over arrays, with a bound from the command: a copy, a sum and a stride from
    // a pointer that leaves the segment for the larger commands.
    R"(
.proc main 32
  local 40
  load4
  const 3000
  muli
  const 3
  add
  arg 8
  local 44
  load4
  arg 12
  .call loops
  leave 32
.endp
.proc loops 32
  local 8
  const 0
  store4
  local 12
  const 0
  store4
top:
  local 8
  load4
  local 40
  load4
  gei @mid
  const @dst
  local 8
  load4
  const 2
  lsh
  add
  const @src
  local 8
  load4
  const 2
  lsh
  add
  load4
  store4
  local 12
  local 12
  load4
  const @buf
  local 8
  load4
  add
  load1
  add
  store4
  local 8
  local 8
  load4
  local 44
  load4
  add
  store4
  const @top
  jump
mid:
  local 8
  const 0
  store4
  local 16
  const @buf
  store4
strided:
  local 8
  load4
  local 40
  load4
  gti @done
  local 8
  load4
  const 10
  lsh
  local 16
  load4
  add
  local 8
  load4
  store1
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @strided
  jump
done:
  local 12
  load4
  leave 32
.endp
.data
src: .word 1, 2, 3, 4
.bss
dst: .space 16
buf: .space 4096
)",
    // A loop tested at its bottom, a few rounds from a constant: a row of one matrix times a
    // column of another, the row from the command (past the segment for the larger ones), the
    // sum kept, its byte read beside.
    R"(
.proc main 32
  local 40
  load4
  arg 8
  .call rows
  leave 32
.endp
.proc rows 32
  local 12
  const 0
  store4
  local 8
  const 0
  store4
  const @test
  jump
body:
  local 12
  local 12
  load4
  const @m
  local 40
  load4
  const 4
  lsh
  add
  local 8
  load4
  const 2
  lsh
  add
  load4
  const @m
  local 8
  load4
  const 4
  lsh
  add
  local 40
  load4
  const 2
  lsh
  add
  load4
  muli
  add
  store4
  local 16
  local 12
  load1
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
test:
  local 8
  load4
  const 4
  lti @body
  local 12
  load4
  local 16
  load4
  add
  leave 32
.endp
.data
m: .word 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
)",
    // Small procedures compiled in place of their calls: a leaf with early returns under a live
    // slot, one writing its caller's frame through a pointer, one storing through its argument.
    R"(
.proc main 32
  local 16
  const 5
  store4
  const 7
  local 40
  load4
  arg 8
  .call clamp
  local 16
  arg 8
  local 44
  load4
  arg 12
  .call put
  add
  local 16
  load4
  add
  local 48
  load4
  arg 8
  .call poke
  add
  add
  leave 32
.endp
.proc clamp 16
  local 24
  load4
  const 0
  gei @low
  const 0
  leave 16
low:
  local 24
  load4
  const 2
  lei @high
  const 2
  leave 16
high:
  local 24
  load4
  const 3
  muli
  leave 16
.endp
.proc put 16
  local 24
  load4
  local 28
  load4
  store4
  const 1
  leave 16
.endp
.proc poke 16
  local 24
  load4
  const 9
  store4
  const 2
  leave 16
.endp
)",
    // Jumps to short blocks, compiled as copies of them: a switch whose cases and
    // table reach one join, and ways joining in a block that ends in a branch.
    R"(
.proc main 32
  local 8
  const 0
  store4
  local 12
  local 44
  load4
  store4
sw:
  local 8
  load4
  local 40
  load4
  const 6
  add
  gei @swdone
  local 8
  load4
  const 3
  band
  const 4
  muli
  const @cases
  add
  load4
  jump
s0:
  local 12
  local 12
  load4
  const 1
  add
  store4
  const @swnext
  jump
s1:
  local 12
  local 12
  load4
  const 3
  muli
  store4
  const @swnext
  jump
s3:
  local 12
  local 12
  load4
  const 1
  rshu
  store4
  const @swnext
  jump
swnext:
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @sw
  jump
swdone:
  local 12
  load4
  arg 8
  .call pick
  leave 32
.endp
.proc pick 16
  local 24
  load4
  const 1
  band
  const 0
  eq @even
  local 8
  local 24
  load4
  const 7
  add
  store4
  const @test
  jump
even:
  local 8
  local 24
  load4
  store4
  const @test
  jump
test:
  local 8
  load4
  const 60
  gti @big
small:
  local 8
  load4
  leave 16
big:
  local 8
  load4
  const 2
  lti @small
  const 60
  leave 16
.endp
.data
cases: .word @s0, @s1, @swnext, @s3
)",
    // Division by constants of each kind, a loop tested at its bottom, and
    // three-argument recursion storing its results through the addresses
    // under its calls.
    R"(
.proc main 32
  local 40
  load4
  const 1
  eq @c1
  local 40
  load4
  const 2
  eq @c2
  local 44
  load4
  const 3
  divi
  local 48
  load4
  const -7
  modi
  add
  local 52
  load4
  const 10
  divu
  add
  local 52
  load4
  const 0x80000000
  divu
  add
  local 48
  load4
  const 4
  modi
  add
  local 44
  load4
  const -1
  modu
  add
  leave 32
c1:
  local 8
  const 0
  store4
  local 12
  const 0
  store4
  const @t
  jump
b:
  local 12
  local 12
  load4
  local 8
  load4
  const 5
  divu
  add
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
t:
  local 8
  load4
  const 12
  lti @b
  local 12
  load4
  leave 32
c2:
  const 6
  arg 8
  const 3
  arg 12
  const 0
  arg 16
  .call tak
  leave 32
.endp
.proc tak 32
  local 44
  load4
  local 40
  load4
  lti @tr
  local 48
  load4
  leave 32
tr:
  local 40
  load4
  const 1
  sub
  arg 8
  local 44
  load4
  arg 12
  local 48
  load4
  arg 16
  local 20
  .call tak
  store4
  local 44
  load4
  const 1
  sub
  arg 8
  local 48
  load4
  arg 12
  local 40
  load4
  arg 16
  local 24
  .call tak
  store4
  local 48
  load4
  const 1
  sub
  arg 8
  local 40
  load4
  arg 12
  local 44
  load4
  arg 16
  local 28
  .call tak
  store4
  local 20
  load4
  arg 8
  local 24
  load4
  arg 12
  local 28
  load4
  arg 16
  local 20
  .call tak
  store4
  local 20
  load4
  leave 32
.endp
)",
    // Loops that keep the words they store in registers: bits reversed, falling out of the loop; a
    // sum with a branch out of the middle, a pointer to it read and stored through in the rounds, a
    // constant stored on one way; the words read after the loops.
    R"(
.proc main 32
  local 20
  const 0
  store4
  local 16
  local 44
  load4
  store4
  local 24
  const 0
  store4
  const @bt
  jump
bl:
  local 20
  local 20
  load4
  const 1
  lsh
  local 16
  load4
  const 1
  band
  bor
  store4
  local 16
  local 16
  load4
  const 1
  rshu
  store4
  local 24
  local 24
  load4
  const 1
  add
  store4
bt:
  local 24
  load4
  const 32
  lti @bl
  local 28
  local 12
  store4
  local 12
  const 0
  store4
  local 8
  const 0
  store4
  const @st
  jump
sl:
  local 12
  local 12
  load4
  local 8
  load4
  add
  store4
  local 12
  load4
  local 48
  load4
  gti @out
  local 16
  local 16
  load4
  local 28
  load4
  load4
  add
  store4
  local 8
  load4
  const 3
  band
  const 0
  ne @odd
  local 28
  load4
  local 8
  load4
  const 2
  muli
  store4
  local 20
  const 7
  store4
odd:
  local 8
  local 8
  load4
  const 1
  add
  store4
st:
  local 8
  load4
  local 44
  load4
  const 255
  band
  lti @sl
out:
  local 12
  load4
  local 16
  load4
  bxor
  local 20
  load4
  add
  local 8
  load4
  add
  leave 32
.endp
)",
    // A loop whose ways back jump to its step and test: halving the even values, tripling the odd
    // ones, or stepping down where the word a pointer reads is large; the pointer moves a byte on
    // the halving way, past the data in the end.
    R"(
.proc main 32
  local 40
  load4
  arg 8
  local 44
  load4
  arg 12
  .call ways
  leave 32
.endp
.proc ways 32
  local 8
  local 40
  load4
  const 37
  muli
  const 27
  add
  const 1023
  band
  store4
  local 12
  const 0
  store4
  local 16
  const @tab
  store4
  const @wt
  jump
wh:
  local 8
  load4
  const 1
  band
  const 0
  ne @wodd
  local 8
  local 8
  load4
  const 2
  divu
  store4
  local 16
  local 16
  load4
  local 44
  load4
  add
  store4
  const @ws
  jump
wmid:
  local 12
  local 12
  load4
  const 100
  add
  store4
  local 8
  local 8
  load4
  const 1
  sub
  store4
  const @ws
  jump
wodd:
  local 16
  load4
  load4
  const 50
  gti @wmid
  local 8
  const 3
  local 8
  load4
  mulu
  const 1
  add
  store4
ws:
  local 12
  local 12
  load4
  const 1
  add
  store4
wt:
  local 8
  load4
  const 1
  gtu @wh
  local 12
  load4
  leave 32
.endp
.data
tab: .word 7, 60, 3, 99
)",
    // A counted loop over an array in a procedure that main calls first, then from a loop of a
    // procedure after it: its copy there checks each access; its own code checks once before.
    R"(
.proc main 32
  local 24
  local 44
  load4
  arg 8
  .call fill
  store4
  local 44
  load4
  arg 8
  .call twice
  local 24
  load4
  add
  leave 32
.endp
.proc fill 16
  local 8
  const 0
  store4
  const @ft
  jump
fb:
  const @buf
  local 8
  load4
  const 2
  lsh
  add
  local 8
  load4
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
ft:
  local 8
  load4
  local 24
  load4
  lti @fb
  local 8
  load4
  leave 16
.endp
.proc twice 32
  local 24
  const 0
  store4
  local 28
  const 0
  store4
tb:
  local 28
  local 28
  load4
  local 40
  load4
  local 24
  load4
  sub
  arg 8
  .call fill
  add
  store4
  local 24
  local 24
  load4
  const 1
  add
  store4
  local 24
  load4
  const 2
  lti @tb
  local 28
  load4
  leave 32
.endp
.bss
buf: .space 64
)",
};

// The tables the lookup seed's search reads: four names, and the keys it looks for.
static const char *const kLookupData = R"(
.data
names: .word @n0, @n1, @n2, @n3
keys: .word @k0, @k1, @k2, @k3, @k0, @k1, @k2, @k3, @k0, @k1, @k2, @k3, @k0, @k1, @k2, @k3
.lit
n0: .string "item_quad"
n1: .string "Func_Door"
n2: .string "trigger_push"
n3: .string "info_camp"
k0: .string "ITEM_quad"
k1: .string "func_door"
k2: .string "Trigger_Pushes"
k3: .string "Info_Camp"
)";

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vmasm_seeds <folder>\n");
        return 2;
    }
    std::vector<std::string> programs(std::begin(kPrograms), std::end(kPrograms));
    // Names compared without regard to case: a loop that returns from its middle, keeping its
    // arguments (the two pointers) and its own words, and tests each letter against a range.
    programs.push_back(std::string(".proc main 32\n  local 44\n  load4\n  arg 8\n  .call strings\n  leave 32\n.endp\n") +
                       kVmaNameLookup + kLookupData);
    int n = 0;
    for (const std::string &src : programs) {
        for (int version : {1, 2}) {
            vmaOptions_t opt;
            opt.version = version;
            vmaResult_t r;
            if (!VMA_Assemble(src, opt, &r)) {
                fprintf(stderr, "vmasm_seeds: %s\n", r.error.c_str());
                return 1;
            }
            std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++) + ".vvm";
            FILE *f = fopen(path.c_str(), "wb");
            if (!f || fwrite(r.image.data(), 1, r.image.size(), f) != r.image.size()) {
                fprintf(stderr, "vmasm_seeds: cannot write %s\n", path.c_str());
                return 1;
            }
            fclose(f);
        }
    }
    return 0;
}
