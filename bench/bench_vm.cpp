// Interpreted and compiled bytecode on small kernels, each beside the same kernel compiled natively.
#include <benchmark/benchmark.h>

#include "common/common.h"
#include "vm/vm_local.h"
#include "native/vm_kernels.h"
#include "vmasm.h"
#include "vmasm_lookup.h"
#include "shell/sh_public.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "../tests/vt_tempdir.h"

// Handler of the system calls the kernels make: args[0] is the call's number and args[1] its first
// argument. Call 106 is a square root, used by the roots kernel; any other number returns its
// argument plus one. The syscalls kernel passes 0 to n-1 and sums the results, so 1000 calls give
// 1 + 2 + ... + 1000 = 500500.
int64_t BenchSyscall(int64_t *args) {
    if (args[0] != 106)
        return args[1] + 1;
    // The argument is a float's bit pattern in the low 32 bits of a 64-bit word. The cast drops
    // the upper half first, since bit_cast needs both sides of the same size.
    float f = std::bit_cast<float>((int32_t)args[1]);
    // The root goes back as bits too, not as a converted number: for 9.0 the kernel gets
    // 0x40400000, the pattern of 3.0, and its own cvfi makes the integer.
    return std::bit_cast<int32_t>(sqrtf(f));
}

namespace {

// -- kernels in bytecode ---------------------------------------------------------
// Each is one module entry: command k runs kernel k with argument a0 and returns a result.
const std::string kKernels = std::string(R"(
.proc main 32
  local 40
  load4
  const 4
  muli
  const @entries
  add
  load4
  jump
e0:
  local 44
  load4
  arg 8
  .call sieve
  leave 32
e1:
  local 44
  load4
  arg 8
  .call fib
  leave 32
e2:
  local 44
  load4
  arg 8
  .call copywords
  leave 32
e3:
  local 44
  load4
  arg 8
  .call copyblocks
  leave 32
e4:
  local 44
  load4
  arg 8
  .call floats
  leave 32
e5:
  local 44
  load4
  arg 8
  .call syscalls
  leave 32
e6:
  local 44
  load4
  arg 8
  .call switcher
  leave 32
e7:
  local 44
  load4
  arg 8
  .call roots
  leave 32
e8:
  local 44
  load4
  arg 8
  .call matmul
  leave 32
e9:
  local 44
  load4
  arg 8
  local 44
  load4
  const 2
  muli
  const 3
  divi
  arg 12
  local 44
  load4
  const 3
  divi
  arg 16
  .call tak
  leave 32
e10:
  local 44
  load4
  arg 8
  .call collatz
  leave 32
e11:
  local 44
  load4
  arg 8
  .call isort
  leave 32
e12:
  local 44
  load4
  arg 8
  .call fnv
  leave 32
e13:
  local 44
  load4
  arg 8
  .call bitrev
  leave 32
e14:
  local 44
  load4
  arg 8
  .call bsearch
  leave 32
e15:
  local 44
  load4
  arg 8
  .call structs
  leave 32
e16:
  local 44
  load4
  arg 8
  .call vectors
  leave 32
e17:
  local 44
  load4
  arg 8
  .call collatz
  leave 32
e18:
  local 44
  load4
  arg 8
  .call digits
  leave 32
e19:
  local 44
  load4
  arg 8
  .call strings
  leave 32
e20:
  local 44
  load4
  arg 8
  .call tokens
  leave 32
.endp

; the sum of the whole parts of the square roots of 0 .. n-1, through the system call
.proc roots 32
  local 28
  const 0
  store4
  local 24
  const 0
  store4
rt:
  local 28
  load4
  local 40
  load4
  gei @rtdone
  local 24
  local 28
  load4
  cvif
  arg 8
  .syscall 106
  cvfi
  local 24
  load4
  add
  store4
  local 28
  local 28
  load4
  const 1
  add
  store4
  const @rt
  jump
rtdone:
  local 24
  load4
  leave 32
.endp

; primes below n (n <= 8192)
.proc sieve 32
  local 8
  const 0
  store4
clear:
  local 8
  load4
  local 40
  load4
  gei @cleared
  const @flags
  local 8
  load4
  add
  const 0
  store1
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @clear
  jump
cleared:
  local 12
  const 0
  store4
  local 8
  const 2
  store4
outer:
  local 8
  load4
  local 40
  load4
  gei @done
  const @flags
  local 8
  load4
  add
  load1
  const 0
  ne @next
  local 12
  local 12
  load4
  const 1
  add
  store4
  local 16
  local 8
  load4
  local 8
  load4
  add
  store4
inner:
  local 16
  load4
  local 40
  load4
  gei @next
  const @flags
  local 16
  load4
  add
  const 1
  store1
  local 16
  local 16
  load4
  local 8
  load4
  add
  store4
  const @inner
  jump
next:
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @outer
  jump
done:
  local 12
  load4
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

; copy n words from src to dst, one LOAD4/STORE4 pair each
.proc copywords 32
  local 8
  const 0
  store4
cw:
  local 8
  load4
  local 40
  load4
  gei @cwdone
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
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @cw
  jump
cwdone:
  const @dst+4
  load4
  leave 32
.endp

; n block copies of 4096 bytes
.proc copyblocks 32
  local 8
  const 0
  store4
cb:
  local 8
  load4
  local 40
  load4
  gei @cbdone
  const @dst
  const @src
  block_copy 4096
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @cb
  jump
cbdone:
  const @dst+8
  load4
  leave 32
.endp

; n rounds of x = x * 1.0001 + 0.5; y = (y + x) / 3
.proc floats 32
  local 8
  const 0
  store4
  local 12
  const 1f
  store4
  local 16
  const 0f
  store4
fl:
  local 8
  load4
  local 40
  load4
  gei @fldone
  local 12
  local 12
  load4
  const 1.0001f
  mulf
  const 0.5f
  addf
  store4
  local 16
  local 16
  load4
  local 12
  load4
  addf
  const 3f
  divf
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
  const @fl
  jump
fldone:
  local 16
  load4
  cvfi
  leave 32
.endp

; n system calls, summing their results
.proc syscalls 32
  local 28
  const 0
  store4
  local 24
  const 0
  store4
sc:
  local 28
  load4
  local 40
  load4
  gei @scdone
  local 24
  local 28
  load4
  arg 8
  .syscall 1
  local 24
  load4
  add
  store4
  local 28
  local 28
  load4
  const 1
  add
  store4
  const @sc
  jump
scdone:
  local 24
  load4
  leave 32
.endp

; n rounds of a four-way switch through a jump table
.proc switcher 32
  local 8
  const 0
  store4
  local 12
  const 0
  store4
sw:
  local 8
  load4
  local 40
  load4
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
s2:
  local 12
  local 12
  load4
  const 7
  bxor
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
  leave 32
.endp

; n products of two 8 x 8 matrices (rows of 32 bytes), each feeding one element of the next. Both
; compilers turn the C product at -O3 into vector code (objdump of bench_vm_kernels_O3: the sums of
; products and the loop over a row's elements unrolled whole, a row's eight sums computed four at a
; time with pmuludq and shuffles, only the loops over rows and rounds left); the bytecode compiler
; emits none, so this kernel's bar is 3x, not 2x. Their scalar code differs widely: GCC's -O2 build
; keeps the three loops and runs at about 3.4x its -O3 time, clang's unrolls the sum of products
; with one row of the first matrix in registers and constant displacements into the second, about
; 1.4x. The bytecode compiler runs the sum of products round by round, each round two loads at
; constant displacements from the row's and the column's registers, checked once before the rounds,
; and the sum in a register; the loops over elements and rows stay loops.
.proc matmul 32
  local 12
  const 0
  store4
  const @mfit
  jump
mfi:
  local 16
  const 0
  store4
  const @mfjt
  jump
mfj:
  const @mata
  local 12
  load4
  const 5
  lsh
  add
  local 16
  load4
  const 2
  lsh
  add
  local 12
  load4
  local 16
  load4
  add
  store4
  const @matb
  local 12
  load4
  const 5
  lsh
  add
  local 16
  load4
  const 2
  lsh
  add
  local 12
  load4
  local 16
  load4
  sub
  store4
  local 16
  local 16
  load4
  const 1
  add
  store4
mfjt:
  local 16
  load4
  const 8
  lti @mfj
  local 12
  local 12
  load4
  const 1
  add
  store4
mfit:
  local 12
  load4
  const 8
  lti @mfi
  local 8
  const 0
  store4
  const @mrt
  jump
mr:
  local 12
  const 0
  store4
  const @mit
  jump
mi:
  local 16
  const 0
  store4
  const @mjt
  jump
mj:
  local 24
  const 0
  store4
  local 20
  const 0
  store4
  const @mkt
  jump
mk:
  local 24
  local 24
  load4
  const @mata
  local 12
  load4
  const 5
  lsh
  add
  local 20
  load4
  const 2
  lsh
  add
  load4
  const @matb
  local 20
  load4
  const 5
  lsh
  add
  local 16
  load4
  const 2
  lsh
  add
  load4
  muli
  add
  store4
  local 20
  local 20
  load4
  const 1
  add
  store4
mkt:
  local 20
  load4
  const 8
  lti @mk
  const @matc
  local 12
  load4
  const 5
  lsh
  add
  local 16
  load4
  const 2
  lsh
  add
  local 24
  load4
  store4
  local 16
  local 16
  load4
  const 1
  add
  store4
mjt:
  local 16
  load4
  const 8
  lti @mj
  local 12
  local 12
  load4
  const 1
  add
  store4
mit:
  local 12
  load4
  const 8
  lti @mi
  const @mata
  local 8
  load4
  const 7
  band
  const 5
  lsh
  add
  const @matc+224
  local 8
  load4
  const 7
  band
  const 2
  lsh
  add
  load4
  const 255
  band
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
mrt:
  local 8
  load4
  local 40
  load4
  lti @mr
  const @matc+116
  load4
  leave 32
.endp

; tak(x, y, z): z when y >= x, else tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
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

; the steps of the halving and tripling sequences from 1 to n
.proc collatz 32
  local 16
  const 0
  store4
  local 8
  const 1
  store4
  const @cit
  jump
ci:
  local 12
  local 8
  load4
  store4
  const @cxt
  jump
cx:
  local 12
  load4
  const 2
  modu
  const 0
  ne @codd
  local 12
  local 12
  load4
  const 2
  divu
  store4
  const @cnext
  jump
codd:
  local 12
  const 3
  local 12
  load4
  mulu
  const 1
  add
  store4
cnext:
  local 16
  local 16
  load4
  const 1
  add
  store4
cxt:
  local 12
  load4
  const 1
  ne @cx
  local 8
  local 8
  load4
  const 1
  add
  store4
cit:
  local 8
  load4
  local 40
  load4
  leu @ci
  local 16
  load4
  leave 32
.endp

; n pseudo-random numbers sorted in place
.proc isort 32
  local 8
  const 12345
  store4
  local 12
  const 0
  store4
  const @isft
  jump
isf:
  local 8
  local 8
  load4
  const 1103515245
  mulu
  const 12345
  add
  store4
  const @sorted
  local 12
  load4
  const 2
  lsh
  add
  local 8
  load4
  const 16
  rshu
  const 1023
  band
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
isft:
  local 12
  load4
  local 40
  load4
  lti @isf
  local 12
  const 1
  store4
  const @isit
  jump
isi:
  local 16
  const @sorted
  local 12
  load4
  const 2
  lsh
  add
  load4
  store4
  local 20
  local 12
  load4
  const 1
  sub
  store4
  const @iwt
  jump
iw:
  const @sorted
  local 20
  load4
  const 1
  add
  const 2
  lsh
  add
  const @sorted
  local 20
  load4
  const 2
  lsh
  add
  load4
  store4
  local 20
  local 20
  load4
  const 1
  sub
  store4
iwt:
  local 20
  load4
  const 0
  lti @iwdone
  const @sorted
  local 20
  load4
  const 2
  lsh
  add
  load4
  local 16
  load4
  gti @iw
iwdone:
  const @sorted
  local 20
  load4
  const 1
  add
  const 2
  lsh
  add
  local 16
  load4
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
isit:
  local 12
  load4
  local 40
  load4
  lti @isi
  const @sorted
  load4
  const @sorted
  local 40
  load4
  const 2
  divi
  const 2
  lsh
  add
  load4
  const 3
  muli
  add
  const @sorted
  local 40
  load4
  const 1
  sub
  const 2
  lsh
  add
  load4
  const 7
  muli
  add
  leave 32
.endp

; an FNV-1a hash of n bytes of a 256-byte table filled from a linear congruential sequence
.proc fnv 32
  local 8
  const 7
  store4
  local 12
  const 0
  store4
  const @fit
  jump
fi:
  local 8
  local 8
  load4
  const 1103515245
  mulu
  const 12345
  add
  store4
  const @hbuf
  local 12
  load4
  add
  local 8
  load4
  const 16
  rshu
  store1
  local 12
  local 12
  load4
  const 1
  add
  store4
fit:
  local 12
  load4
  const 256
  lti @fi
  local 16
  const -2128831035
  store4
  local 12
  const 0
  store4
  const @fht
  jump
fh:
  local 16
  local 16
  load4
  const @hbuf
  local 12
  load4
  const 255
  band
  add
  load1
  bxor
  const 16777619
  mulu
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
fht:
  local 12
  load4
  local 40
  load4
  lti @fh
  local 16
  load4
  leave 32
.endp

; the bits of n multiplied words reversed one at a time
.proc bitrev 32
  local 8
  const 0
  store4
  local 12
  const 0
  store4
  const @bot
  jump
bo:
  local 16
  local 12
  load4
  const -1640531535
  mulu
  store4
  local 20
  const 0
  store4
  local 24
  const 0
  store4
  const @bit
  jump
bi:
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
bit:
  local 24
  load4
  const 32
  lti @bi
  local 8
  local 8
  load4
  local 20
  load4
  local 12
  load4
  bxor
  add
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
bot:
  local 12
  load4
  local 40
  load4
  lti @bo
  local 8
  load4
  leave 32
.endp

; n binary searches in a sorted table of 1024 words, for keys scattered by a multiplicative hash
.proc bsearch 48
  local 8
  const 0
  store4
  const @bft
  jump
bf:
  const @table
  local 8
  load4
  const 2
  lsh
  add
  local 8
  load4
  const 3
  muli
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
bft:
  local 8
  load4
  const 1024
  lti @bf
  local 12
  const 0
  store4
  local 16
  const 0
  store4
  const @bkt
  jump
bk:
  local 20
  local 16
  load4
  const -1640531535
  mulu
  const 20
  rshu
  store4
  local 24
  const 0
  store4
  local 28
  const 1023
  store4
  const @bwt
  jump
bw:
  local 32
  local 24
  load4
  local 28
  load4
  add
  const 2
  divi
  store4
  local 36
  const @table
  local 32
  load4
  const 2
  lsh
  add
  load4
  store4
  local 36
  load4
  local 20
  load4
  ne @bne
  local 12
  local 12
  load4
  local 32
  load4
  add
  store4
  const @bnext
  jump
bne:
  local 36
  load4
  local 20
  load4
  gei @bhi
  local 24
  local 32
  load4
  const 1
  add
  store4
  const @bwt
  jump
bhi:
  local 28
  local 32
  load4
  const 1
  sub
  store4
bwt:
  local 24
  load4
  local 28
  load4
  lei @bw
bnext:
  local 16
  local 16
  load4
  const 1
  add
  store4
bkt:
  local 16
  load4
  local 56
  load4
  lti @bk
  local 12
  load4
  leave 48
.endp

; fields of 12-byte records through a pointer: words, a half word and a byte, signed
.proc structs 32
  local 8
  const 0
  store4
  const @sft
  jump
sf:
  local 8
  load4
  const 12
  muli
  const @recs
  add
  local 8
  load4
  store4
  local 8
  load4
  const 12
  muli
  const @recs
  add
  const 4
  add
  local 8
  load4
  const 5
  muli
  store4
  local 8
  load4
  const 12
  muli
  const @recs
  add
  const 8
  add
  local 8
  load4
  const 300
  muli
  store2
  local 8
  load4
  const 12
  muli
  const @recs
  add
  const 10
  add
  local 8
  load4
  const 9
  muli
  store1
  local 8
  local 8
  load4
  const 1
  add
  store4
sft:
  local 8
  load4
  const 64
  lti @sf
  local 12
  const 0
  store4
  local 16
  const 0
  store4
  const @srt
  jump
sr:
  local 20
  local 16
  load4
  const 63
  band
  const 12
  muli
  const @recs
  add
  store4
  local 20
  load4
  local 20
  load4
  load4
  local 20
  load4
  const 4
  add
  load4
  local 20
  load4
  const 10
  add
  load1
  sex8
  add
  add
  store4
  local 20
  load4
  const 4
  add
  local 20
  load4
  const 4
  add
  load4
  local 20
  load4
  load4
  const 3
  rshi
  bxor
  store4
  local 20
  load4
  const 8
  add
  local 20
  load4
  const 8
  add
  load2
  sex16
  local 20
  load4
  const 10
  add
  load1
  sex8
  add
  store2
  local 12
  local 12
  load4
  local 20
  load4
  load4
  local 20
  load4
  const 8
  add
  load2
  sex16
  add
  add
  store4
  local 16
  local 16
  load4
  const 1
  add
  store4
srt:
  local 16
  load4
  local 40
  load4
  lti @sr
  local 12
  load4
  leave 32
.endp

; n rounds over 64 three-float vectors through a pointer: each mixed with its neighbours, its squared length summed
.proc vectors 32
  local 8
  const 0
  store4
  const @vit
  jump
vi:
  local 8
  load4
  const 12
  muli
  const @vecs
  add
  local 8
  load4
  cvif
  store4
  local 8
  load4
  const 12
  muli
  const @vecs+4
  add
  local 8
  load4
  const 2
  muli
  cvif
  store4
  local 8
  load4
  const 12
  muli
  const @vecs+8
  add
  local 8
  load4
  cvif
  negf
  store4
  local 8
  local 8
  load4
  const 1
  add
  store4
vit:
  local 8
  load4
  const 64
  lti @vi
  local 12
  const 0f
  store4
  local 16
  const 0
  store4
  const @vrt
  jump
vr:
  local 20
  local 16
  load4
  const 63
  band
  const 12
  muli
  const @vecs
  add
  store4
  local 20
  load4
  local 20
  load4
  load4
  const 0.5f
  mulf
  local 20
  load4
  const 4
  add
  load4
  const 0.25f
  mulf
  addf
  store4
  local 20
  load4
  const 4
  add
  local 20
  load4
  const 4
  add
  load4
  const 0.5f
  mulf
  local 20
  load4
  const 8
  add
  load4
  const 0.25f
  mulf
  subf
  store4
  local 20
  load4
  const 8
  add
  local 20
  load4
  const 8
  add
  load4
  const 0.5f
  mulf
  local 20
  load4
  load4
  const 0.25f
  mulf
  addf
  store4
  local 12
  local 12
  load4
  local 20
  load4
  load4
  local 20
  load4
  load4
  mulf
  local 20
  load4
  const 4
  add
  load4
  local 20
  load4
  const 4
  add
  load4
  mulf
  addf
  local 20
  load4
  const 8
  add
  load4
  local 20
  load4
  const 8
  add
  load4
  mulf
  addf
  addf
  store4
  local 16
  local 16
  load4
  const 1
  add
  store4
vrt:
  local 16
  load4
  local 40
  load4
  lti @vr
  local 12
  load4
  cvfi
  leave 32
.endp
; the decimal digits of n numbers around zero, written as characters from the lowest
.proc digits 32
  local 8
  const 0
  store4
  local 12
  const 0
  store4
  const @dgt
  jump
dgo:
  local 16
  local 12
  load4
  const 7919
  muli
  const 400000
  sub
  store4
  local 20
  const 0
  store4
dgi:
  local 24
  local 16
  load4
  const 10
  modi
  store4
  local 24
  load4
  const 0
  gei @dgp
  local 24
  local 24
  load4
  negi
  store4
dgp:
  const @dbuf
  local 20
  load4
  add
  local 24
  load4
  const 48
  add
  store1
  local 20
  local 20
  load4
  const 1
  add
  store4
  local 16
  local 16
  load4
  const 10
  divi
  store4
  local 16
  load4
  const 0
  ne @dgi
  local 8
  local 8
  load4
  local 20
  load4
  const 31
  muli
  const @dbuf
  load1
  add
  const @dbuf
  local 20
  load4
  add
  const 1
  sub
  load1
  add
  add
  store4
  local 12
  local 12
  load4
  const 1
  add
  store4
dgt:
  local 12
  load4
  local 40
  load4
  lti @dgo
  local 8
  load4
  leave 32
.endp
  
)") + kVmaNameLookup + R"(

; the words of a short console text, split at white space and copied out n times, in the shape a
; module's compiler gives the loops: each body first, its test after it
.proc tokens 32
  local 8
  const 0
  store4
  local 12
  const 0
  store4
  local 16
  const 0
  store4
  const @tkrt
  jump
tkr:
  local 20
  const @text
  store4
tkf:
  const @tkwt
  jump
tkw:
  local 20
  local 20
  load4
  const 1
  add
  store4
tkwt:
  local 20
  load4
  load1
  const 0
  eq @tkwe
  local 20
  load4
  load1
  const 32
  leu @tkw
tkwe:
  local 20
  load4
  load1
  const 0
  ne @tktok
  const @tkn
  jump
tktok:
  local 24
  const 0
  store4
  const @tkct
  jump
tkc:
  const @token
  local 24
  load4
  const 63
  band
  add
  local 20
  load4
  load1
  store1
  local 24
  local 24
  load4
  const 1
  add
  store4
  local 20
  local 20
  load4
  const 1
  add
  store4
tkct:
  local 20
  load4
  load1
  const 32
  gtu @tkc
  local 8
  local 8
  load4
  const 1
  add
  store4
  local 12
  local 12
  load4
  local 24
  load4
  const @token
  load1
  muli
  add
  store4
  const @tkf
  jump
tkn:
  local 16
  local 16
  load4
  const 1
  add
  store4
tkrt:
  local 16
  load4
  local 40
  load4
  lti @tkr
  local 8
  load4
  local 12
  load4
  add
  leave 32
.endp

.data
entries: .word @e0, @e1, @e2, @e3, @e4, @e5, @e6, @e7, @e8, @e9, @e10, @e11, @e12, @e13, @e14, @e15, @e16, @e17, @e18, @e19, @e20
cases: .word @s0, @s1, @s2, @s3
names: .word @n0, @n1, @n2, @n3, @n4, @n5, @n6, @n7, @n8, @n9, @n10, @n11, @n12, @n13, @n14, @n15
keys: .word @k0, @k1, @k2, @k3, @k4, @k5, @k6, @k7, @k8, @k9, @k10, @k11, @k12, @k13, @k14, @k15
.lit
n0: .string "weapon_rocketlauncher"
n1: .string "item_health_mega"
n2: .string "item_armor_combat"
n3: .string "weapon_plasmagun"
n4: .string "item_armor_body"
n5: .string "trigger_teleport"
n6: .string "func_door"
n7: .string "trigger_multiple"
n8: .string "target_teleporter"
n9: .string "func_bobbing"
n10: .string "misc_teleporter_dest"
n11: .string "item_quad"
n12: .string "weapon_railgun"
n13: .string "trigger_push"
n14: .string "func_plat"
n15: .string "info_camp"
k0: .string "Func_Bobbing"
k1: .string "FUNC_PLAT"
k2: .string "Item_Quad"
k3: .string "weapon_RailGun"
k4: .string "info_camp"
k5: .string "Item_Armor_Combat"
k6: .string "ITEM_HEALTH_MEGA"
k7: .string "Target_Teleporter"
k8: .string "func_Door"
k9: .string "Weapon_PlasmaGun"
k10: .string "misc_TELEPORTER_dest"
k11: .string "Trigger_Push"
k12: .string "item_armor_Body"
k13: .string "trigger_Multiple"
k14: .string "Trigger_Teleport"
k15: .string "weapon_grenadelauncher"
text: .string "seta r_mode 3; bind w +forward\nbind MOUSE1 +attack\n  map arena7\tname Player\nvid_restart   set g_gametype 4 ; kick all\n"
; the first words of the copies' source, right before the rest of it
src: .byte 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0
.bss
srcrest: .space 4080
dst: .space 4096
flags: .space 8192
mata: .space 256
matb: .space 256
matc: .space 256
sorted: .space 4096
table: .space 4096
hbuf: .space 256
recs: .space 768
vecs: .space 768
dbuf: .space 16
token: .space 64
)";

// The modules in the engine's own slots: interpreted, compiled with vm_rtChecks at 15, and
// compiled with it at 0. They are null until StartEngine has run. The benchmarks that borrow a
// slot put its contents back afterwards, so these pointers stay good for the whole run.
vmSlot_t *benchVm, *benchChecked, *benchUnchecked;
// The same three created without the watchdog's checks, the baseline of their cost, kept out of the slots;
// created with every access of a loop checked on its own, the baseline of the checks before loops; and
// created with every call a real call, the baseline of small procedures emitted in place (these three
// unwatched); and compiled with the code layout this processor does not get, the baseline of the layout it gets.
vmSlot_t benchUnwatched[VM_SLOT_COUNT], benchPerAccess[VM_SLOT_COUNT], benchRealCalls[VM_SLOT_COUNT],
    benchOtherLayout[VM_SLOT_COUNT];
// Compiled with every jump a jump (no short block copied into the jumps to it), watched as the main ones;
// with loops storing every frame word they store (none kept in a register through them); and with no
// copy of a block ending in a loop's back edge taking the loop's head block in place of the edge.
vmSlot_t benchJumps[VM_SLOT_COUNT], benchStored[VM_SLOT_COUNT], benchHeadless[VM_SLOT_COUNT];

// Starts the engine in a temporary folder, assembles the kernels once and creates them in eight
// rounds of three modules, each round with other compiler switches. The first seven rounds are
// moved out of the slots into the kept arrays; the eighth, with everything on, stays in the slots.
// Anything that reads a module or the engine's variables has to call this first; later calls
// return at once.
void StartEngine() {
    // benchVm doubles as the mark that the work is done: the first round sets it, and a failed
    // creation ends the program, so it cannot be left half set up.
    if (benchVm)
        return;
    std::string root = VT_TestTempDir("vt-benchvm");
    setenv("HOME", root.c_str(), 1);
    // Parents come before children, because mkdir makes one level at a time.
    for (const char *d : {"/base", "/base/vtmod", "/home", "/home/vtmod", "/home/vtmod/vm"})
        mkdir((root + d).c_str(), 0755);
    // The file holds just a comment, so the engine starts on this base path with a configuration
    // that sets nothing.
    FILE *f = fopen((root + "/base/vtmod/default.cfg").c_str(), "w");
    fputs("// bench\n", f);
    fclose(f);
    std::string line = "+set dedicated 1 +set fs_basepath " + root + "/base +set fs_homepath " + root + "/home";
    // The copy is writable and is not freed here, so it outlives the local string.
    Com_Startup(strdup(line.c_str()));
    vmaResult_t r;
    // Without the kernels there is nothing to measure, so a failed assembly prints its reason and
    // ends the program.
    if (!VMA_Assemble(kKernels, {}, &r)) {
        fprintf(stderr, "bench_vm: %s\n", r.error.c_str());
        exit(1);
    }
    // The slots load files of different names, so one image is written three times. This waits
    // until after Com_Startup because the path comes from the engine's own fs_homepath.
    for (const char *name : {"vagame", "cgame", "ui"}) {
        f = fopen((std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/vm/" + name + ".vvm").c_str(), "wb");
        fwrite(r.image.data(), 1, r.image.size(), f);
        fclose(f);
    }
    // Picks whichever of the two layouts VM_CodeLayout does not report. It is read before the
    // rounds below start changing the layout.
    vmCodeLayout_t other = VM_CodeLayout() == VMLAYOUT_LOOP_LINES ? VMLAYOUT_BRANCH_BLOCKS : VMLAYOUT_LOOP_LINES;
    // The position in this list is the round's number, and the conditions below rely on it: round
    // 1 goes to benchPerAccess, round 2 to benchRealCalls, and so on to round 6 and benchHeadless.
    // A new variant needs its array and its condition at the same number, and the watchdog's
    // condition below checked again.
    vmSlot_t *kept[] = {benchUnwatched, benchPerAccess, benchRealCalls, benchOtherLayout,
                        benchJumps,     benchStored,    benchHeadless};
    // One round more than there are arrays: the last one's modules stay in the slots.
    constexpr int rounds = (int)std::size(kept) + 1;
    for (int round = 0; round < rounds; round++) {
        // Rounds 0 to 2 run without the watchdog's checks, the rest with them. So the per-access
        // and real-call modules compare fairly with benchUnwatched, and the later variants with
        // the main modules.
        bool watched = round >= 3;
        VM_SetStopChecks(watched);
        // Each switch below is off in one round only, so a variant differs from its baseline in
        // one thing. Round 4, for example, is watched and has loop proofs, inlining, kept words,
        // head copies and the host's layout, but no tail copies. The switches have to be set
        // before the VM_Create calls they are meant for.
        VM_SetLoopProofs(round != 1);
        VM_SetInlining(round != 2);
        VM_SetTailCopies(round != 4);
        VM_SetKeptWords(round != 5);
        VM_SetHeadCopies(round != 6);
        VM_SetCodeLayout(round == 3 ? other : VMLAYOUT_HOST);
        benchVm = VM_Create(VM_SLOT_GAME, BenchSyscall, nullptr, VMRUN_INTERPRET);
        // This variable is what sets the two compiled modules apart, so it changes between their
        // creations. It is left at 0 afterwards, which is also what BM_CompileLargeImage then
        // compiles with.
        Cvar_Store("vm_rtChecks", "15", true);
        benchChecked = VM_Create(VM_SLOT_CGAME, BenchSyscall, nullptr, VMRUN_COMPILE);
        Cvar_Store("vm_rtChecks", "0", true);
        benchUnchecked = VM_Create(VM_SLOT_UI, BenchSyscall, nullptr, VMRUN_COMPILE);
        // A module that came back without compiled code would be timed under the wrong name, so
        // getting a pointer is not enough. The stopChecks test confirms on the interpreted module
        // that the watchdog's switch took hold.
        if (!benchVm || !benchChecked || !benchChecked->compiled || !benchUnchecked || !benchUnchecked->compiled ||
            benchVm->stopChecks != watched) {
            fprintf(stderr, "bench_vm: module refused\n");
            exit(1);
        }
        if (round < rounds - 1) {
            // Their code and data stay on the hunk; the slots are free for the next ones.
            for (int i = 0; i < VM_SLOT_COUNT; i++) {
                // The slot is copied by value and then zeroed, not passed to VM_Free, since the
                // copy goes on using the same code and data. From here on the module is called
                // through the copy's address.
                kept[round][i] = *VM_SlotAt(i);
                memset(VM_SlotAt(i), 0, sizeof(vmSlot_t));
            }
        }
    }
    // These repeat what the last round has set, so that modules created later get the full
    // compiler whichever round comes last. The watchdog's checks are not touched and stay on, as
    // that round left them.
    VM_SetLoopProofs(true);
    VM_SetInlining(true);
    VM_SetTailCopies(true);
    VM_SetKeptWords(true);
    VM_SetHeadCopies(true);
    VM_SetCodeLayout(VMLAYOUT_HOST);
}

// A row's position in the table is also the command number passed to the bytecode and the index
// into the native kernels, so the three have to keep one order: row 5 is the system calls, e5 in
// the bytecode and run[5] in C. An argument has to fit the kernel's storage: 8192 fills the
// sieve's flags, and 1024 words fill the 4096 bytes of dst.
struct kernel_t {
    const char *name;
    int arg;
};
// The binary searches are many: the same few thousand branches, taken again at every call, the
// processor learns by heart, as it never does a module's searches for other keys each frame. The
// halving and tripling steps run both ways: for 1 to 1000 (60,000 steps, learnt in part) and for 1
// to 20,000, more than it learns.
const kernel_t kernels[BENCH_KERNELS] = {
    {"sieve", 8192}, {"fib", 20},      {"copywords", 1024}, {"copyblocks", 64},
    {"floats", 1000}, {"syscalls", 1000}, {"switch", 1000},  {"roots", 1000},
    {"matmul", 16},   {"tak", 18},        {"collatz", 1000}, {"isort", 200},
    {"fnv", 4096},    {"bitrev", 256},    {"bsearch", 20000}, {"structs", 1000},
    {"vectors", 1000},  {"collatzlong", 20000}, {"digits", 1000}, {"strings", 1000}, {"tokens", 100},
};

// Times one kernel in one module and checks it against the native result. The module comes as a
// pointer to a pointer because the benchmarks name benchVm and its fellows while these may still
// be null; the value is read after StartEngine has filled them.
void RunKernel(benchmark::State &state, vmSlot_t *const *slot) {
    StartEngine();
    const kernel_t &k = kernels[state.range(0)];
    // The native run gives the expected result and happens before the timed loop, so it costs the
    // measurement nothing.
    int expected = benchKernelsO3.run[state.range(0)](k.arg);
    int64_t got = 0;
    vmSlot_t *vm = *slot;
    // Each timed iteration is one whole VM_Call, so the cost of entering the module is part of the
    // figure and weighs most on the shortest kernels.
    for (auto _ : state)
        got = VM_Call(vm, 1, (int)state.range(0), k.arg);
    // This compares the result of the last call only. got has 64 bits, so a negative result, which
    // the hash kernel can give, matches only when it comes back sign-extended.
    if (got != expected)
        state.SkipWithError("bytecode result differs from native");
    state.SetLabel(k.name);
}
void BM_Interpreted(benchmark::State &state) { RunKernel(state, &benchVm); }
void BM_CompiledChecked(benchmark::State &state) { RunKernel(state, &benchChecked); }
void BM_CompiledUnchecked(benchmark::State &state) { RunKernel(state, &benchUnchecked); }
// Gives the kept copies the pointer-to-pointer form RunKernel takes. The order is that of the
// slots: 0 interpreted, 1 compiled with checks, 2 compiled without. The arrays themselves do not
// move, so these addresses can be constant even though StartEngine fills the copies later.
vmSlot_t *const benchUnwatchedVm[VM_SLOT_COUNT] = {&benchUnwatched[0], &benchUnwatched[1], &benchUnwatched[2]};
void BM_InterpretedUnwatched(benchmark::State &state) { RunKernel(state, &benchUnwatchedVm[0]); }
void BM_CompiledCheckedUnwatched(benchmark::State &state) { RunKernel(state, &benchUnwatchedVm[1]); }
void BM_CompiledUncheckedUnwatched(benchmark::State &state) { RunKernel(state, &benchUnwatchedVm[2]); }
vmSlot_t *const benchPerAccessVm[VM_SLOT_COUNT] = {&benchPerAccess[0], &benchPerAccess[1], &benchPerAccess[2]};
// The modules of this round are unwatched, so its baseline is BM_CompiledCheckedUnwatched; set
// against BM_CompiledChecked, the watchdog's cost would be mixed in.
void BM_CompiledCheckedPerAccess(benchmark::State &state) { RunKernel(state, &benchPerAccessVm[1]); }
void BM_CompiledUncheckedPerAccess(benchmark::State &state) { RunKernel(state, &benchPerAccessVm[2]); }
vmSlot_t *const benchRealCallsVm[VM_SLOT_COUNT] = {&benchRealCalls[0], &benchRealCalls[1], &benchRealCalls[2]};
// Also unwatched, and so to be read against the unwatched compiled runs.
void BM_CompiledCheckedRealCalls(benchmark::State &state) { RunKernel(state, &benchRealCallsVm[1]); }
void BM_CompiledUncheckedRealCalls(benchmark::State &state) { RunKernel(state, &benchRealCallsVm[2]); }

vmSlot_t *const benchOtherLayoutVm[VM_SLOT_COUNT] = {&benchOtherLayout[0], &benchOtherLayout[1],
                                                     &benchOtherLayout[2]};
// These modules are watched like the main ones, so the direct counterpart is BM_CompiledChecked.
void BM_CompiledCheckedOtherLayout(benchmark::State &state) { RunKernel(state, &benchOtherLayoutVm[1]); }
void BM_CompiledUncheckedOtherLayout(benchmark::State &state) { RunKernel(state, &benchOtherLayoutVm[2]); }

// Compiled against native in short alternating blocks. This machine's speed swings widely within a
// run, at times by half, so medians of separate runs mix slow and fast spells; a ratio taken block by
// block sees both at one speed. Each counter is the median over the blocks of compiled time over
// native time: the modules of this processor's layout, then of the other layout, then with every jump a
// jump (the baseline of short blocks copied into the jumps to them), then with every frame word a loop
// stores stored at once (the baseline of words kept in registers through loops), then with no loop's
// head block copied onto a way back (the baseline of those copies).
double BenchNowNs() {
    // The steady clock does not jump when the system's time is set, so differences are real
    // durations. A double holds whole nanoseconds exactly up to 2^53, about 104 days on the clock.
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Each iteration goes through the ten modules, timing a block of native calls and then a block of
// the same number of calls into the module, and keeps the ratio of the two. The results are the
// counters, not the benchmark's own time, which is just the sum of all those blocks.
void BM_PairedRatios(benchmark::State &state) {
    StartEngine();
    const kernel_t &k = kernels[state.range(0)];
    int (*native)(int) = benchKernelsO3.run[state.range(0)];
    int expected = native(k.arg);
    // Built after StartEngine, because benchChecked and benchUnchecked are copied into the list as
    // they stand. Kept copies are taken at index 1, with checks, and 2, without.
    vmSlot_t *const modules[] = {benchChecked,         benchUnchecked, &benchOtherLayout[1],
                                 &benchOtherLayout[2], &benchJumps[1], &benchJumps[2],
                                 &benchStored[1],      &benchStored[2],  &benchHeadless[1],
                                 &benchHeadless[2]};
    // Runs parallel to modules: entry m names the counter of module m, so the two lists have to
    // grow together and in the same order.
    const char *const names[] = {"checked",        "unchecked",       "checked_other_layout", "unchecked_other_layout",
                                 "checked_jumps",  "unchecked_jumps", "checked_stored",       "unchecked_stored",
                                 "checked_headless", "unchecked_headless"};
    constexpr int kModules = (int)std::size(modules);
    // Calls per block: about range(1) us of native code. Native code runs before every module's
    // block, ten times as often as any module, and a kernel whose branches the predictor learns
    // across calls (collatz's 60,000 steps are the same each call) starts each short block with the
    // predictor trained on native code only: the longer blocks let both sides warm up alike.
    double start = BenchNowNs();
    for (int i = 0; i < 16; i++)
        benchmark::DoNotOptimize(native(k.arg));
    // Turns the 16 trial runs into a number of calls per block. If they took 80,000 ns, one call
    // takes 5 us, so a block of 20 us gets 1000 * 20 * 16 / 80,000 = 4 calls and one of 200 us
    // gets 40. The inner max keeps a zero reading from dividing, and the outer one leaves at least
    // one call for a kernel longer than the block.
    int calls = std::max(1, (int)(1000.0 * (double)state.range(1) * 16 / std::max(1.0, BenchNowNs() - start)));
    std::vector<double> ratios[kModules];
    bool same = true;
    for (auto _ : state) {
        // Native code is timed anew before each module, so both halves of a ratio lie side by side
        // in time.
        for (int m = 0; m < kModules; m++) {
            double a = BenchNowNs();
            for (int i = 0; i < calls; i++)
                benchmark::DoNotOptimize(native(k.arg));
            double b = BenchNowNs();
            // The result is folded in with &=, which does not short-circuit: after a mismatch the
            // remaining calls still run and the block keeps its full length. Writing it with &&
            // would skip them and make the module look fast.
            for (int i = 0; i < calls; i++)
                same &= VM_Call(modules[m], 1, (int)state.range(0), k.arg) == expected;
            // Three readings bound the two blocks: b ends the native one and starts the module's,
            // so nothing falls between them.
            double c = BenchNowNs();
            // With 20,000 ns native and 34,000 ns in the module the ratio is 1.7. The floor of 1
            // ns guards against a native block too short for the clock.
            ratios[m].push_back((c - b) / std::max(1.0, b - a));
        }
    }
    if (!same)
        state.SkipWithError("bytecode result differs from native");
    for (int m = 0; m < kModules; m++) {
        std::sort(ratios[m].begin(), ratios[m].end());
        // The median ignores the few blocks an interruption stretches, which would pull a mean up.
        // For 200 ratios this is index 100, the upper of the two middle ones; with no iterations
        // the counter is 0.
        state.counters[names[m]] = ratios[m].empty() ? 0 : ratios[m][ratios[m].size() / 2];
    }
    state.SetLabel(k.name);
}

// Compiling a large image: 250,000 instructions of straight-line code in procedures.
void BM_CompileLargeImage(benchmark::State &state) {
    // Needed before the path is read and, above all, before the hunk is marked below: the kernels'
    // modules have to lie under that mark.
    StartEngine();
    // The image and its instruction count are static, so further runs skip the assembly and still
    // report the count.
    static std::vector<uint8_t> image;
    static double instructions;
    if (image.empty()) {
        std::string src;
        // Each procedure has 24 groups of four instructions, each leaving one sum on the stack,
        // then 24 pops that take them off again, then a constant and the return. The stack reaches
        // 25 values and is level before the return. Nothing branches, so this measures plain code
        // generation.
        for (int p = 0; p < 2500; p++) {
            src += ".proc p" + std::to_string(p) + " 16\n";
            for (int i = 0; i < 24; i++)
                src += "local 8\nload4\nconst 3\nadd\n";
            for (int i = 0; i < 24; i++)
                src += "pop\n";
            src += "const 0\nleave 16\n.endp\n";
        }
        vmaResult_t r;
        if (!VMA_Assemble(src, {}, &r))
            state.SkipWithError(r.error.c_str());
        image = r.image;
        // Replaces the kernels' file for the game slot. That is harmless to the kernels, whose
        // modules were created in StartEngine and are not loaded again, but from here on a
        // bytecode creation in this slot gets the large image.
        FILE *f = fopen((std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/vm/vagame.vvm").c_str(), "wb");
        fwrite(image.data(), 1, image.size(), f);
        fclose(f);
        instructions = (double)r.code.size();
    }
    state.counters["instructions"] = instructions;
    // Each module goes away whole, its hunk memory with it, so any number of
    // repetitions fits; the kernels' modules lie under the mark and stay.
    vmSlot_t *big = VM_SlotAt(VM_SLOT_GAME);
    // The slot holds the interpreted kernels that benchVm points to. The contents are saved by
    // value and put back in the same place, so that pointer works again afterwards.
    vmSlot_t saved = *big;
    Hunk_MarkLevel();
    for (auto _ : state) {
        // Empties the slot for VM_Create. The first time round it holds the kernels' module, which
        // is wiped but not freed, since the saved copy still needs its memory.
        memset(big, 0, sizeof(*big));
        // The time covers all that VM_Create does with the module, not the compiler's work alone.
        vmSlot_t *vm = VM_Create(VM_SLOT_GAME, BenchSyscall, nullptr, VMRUN_COMPILE);
        if (!vm || !vm->compiled)
            state.SkipWithError("not compiled");
        // Cleaning up stays out of the time. VM_Free comes before the hunk goes back to the mark,
        // while the memory the slot refers to is still there.
        state.PauseTiming();
        VM_Free(vm);
        Hunk_ReturnToMark();
        state.ResumeTiming();
    }
    *big = saved;
}

// Times one kernel of one native build. The check against the -O3 build comes first, outside the
// loop: a build that computed something else would be no baseline. For the -O3 set it compares the
// build with itself.
void RunNative(benchmark::State &state, const benchKernels_t &set) {
    const kernel_t &k = kernels[state.range(0)];
    // Both builds are called through a function pointer, so they pay the same small cost for each
    // call.
    int (*run)(int) = set.run[state.range(0)];
    if (run(k.arg) != benchKernelsO3.run[state.range(0)](k.arg))
        state.SkipWithError("the two native builds differ");
    for (auto _ : state)
        benchmark::DoNotOptimize(run(k.arg));
    state.SetLabel(k.name);
}
void BM_NativeO3(benchmark::State &state) { RunNative(state, benchKernelsO3); }
void BM_NativeO2(benchmark::State &state) { RunNative(state, benchKernelsO2); }

// -- a native module's system calls ------------------------------------------------
// The module (native/vm_module.c) makes n system calls through the entry the
// engine hands a native module of the slot; the baseline makes the same calls
// to the same handler directly, with a word array, through a pointer the
// compiler cannot see through, as the module's calls go through theirs.
vmSyscallHandler_t volatile benchHandler = BenchSyscall;
// The work of one iteration in both system-call benchmarks, and the number CountCalls divides by;
// a benchmark that made another number of calls would report a wrong cost per call.
constexpr int kNativeCalls = 1000;

__attribute__((noinline)) int DirectSyscalls(int n) {
    // The array has the full size a bytecode call hands over, zeroed once, though only the first
    // two words change.
    int64_t args[VM_BYTECODE_SYSCALL_ARGS] = {};
    int sum = 0;
    for (int i = 0; i < n; i++) {
        // Written again for each call, because the handler gets a pointer it may write through.
        args[0] = 1;
        args[1] = i;
        // benchHandler is volatile, so the pointer is loaded afresh for each call and the compiler
        // can neither inline the handler nor work out the sum by itself.
        sum += (int)benchHandler(args);
    }
    return sum;
}

void CountCalls(benchmark::State &state) {
    // The rate counts 1000 calls for each iteration, and the inversion turns calls per second into
    // seconds per call: an iteration of 2 us gives 500 million calls a second, shown as 2 ns.
    state.counters["per_call"] =
        benchmark::Counter(kNativeCalls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HandlerDirect(benchmark::State &state) {
    // Kernel 5 is the system-call kernel, so the loop of direct calls has to reach the same sum,
    // 500500. Nothing here needs the engine, so StartEngine is not called.
    int expected = benchKernelsO3.run[5](kNativeCalls);
    int got = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(got = DirectSyscalls(kNativeCalls));
    if (got != expected)
        state.SkipWithError("direct calls differ from the kernel");
    CountCalls(state);
}

// The native module in a slot of its own for the run; the kernels' modules
// come back afterwards.
void BM_NativeModuleSyscalls(benchmark::State &state) {
    StartEngine();
    static const char *const names[VM_SLOT_COUNT] = {"vagame", "cgame", "ui"};
    // The argument is the slot's number and picks the file name too, so names has to follow the
    // order of the slots.
    int index = (int)state.range(0);
    // The name is the slot's name with x86_64.so put straight after it, such as cgamex86_64.so.
    std::string to = std::string(Cvar_StringValue("fs_homepath")) + "/vtmod/" + names[index] + "x86_64.so";
    FILE *in = fopen(VT_BENCH_VM_MODULE, "rb"), *out = fopen(to.c_str(), "wb");
    if (!in || !out) {
        state.SkipWithError("module not copied");
        return;
    }
    std::vector<char> bytes(1 << 16);
    // Copies in pieces of 64 KiB and writes just the bytes read: a file of 150,000 bytes goes as
    // 65,536, 65,536 and 18,928.
    for (size_t n; (n = fread(bytes.data(), 1, bytes.size(), in)) > 0;)
        fwrite(bytes.data(), 1, n, out);
    fclose(in);
    // Closing writes out what is still buffered, so it has to come before VM_Create opens the
    // copy.
    fclose(out);
    vmSlot_t *slot = VM_SlotAt(index);
    // The slot holds one of the kernels' modules. It is set aside by value and the slot zeroed
    // without VM_Free, since that module is used again after this run.
    vmSlot_t saved = *slot;
    memset(slot, 0, sizeof(*slot));
    vmSlot_t *vm = VM_Create(index, BenchSyscall, nullptr, VMRUN_NATIVE);
    // Removing the name does not disturb the module: a library that is already loaded stays mapped
    // after its file is unlinked.
    remove(to.c_str()); // later creations of the slot load bytecode again
    // A module without a library handle is not a native one, and timing it here would measure
    // something else. The saved module goes back before leaving.
    if (!vm || !vm->libHandle) {
        *slot = saved;
        state.SkipWithError("native module refused");
        return;
    }
    int expected = benchKernelsO3.run[5](kNativeCalls);
    int64_t got = 0;
    // The command is 0 here, not 5: this module has its own entry and numbering, and what ties it
    // to kernel 5 is the result it has to match.
    for (auto _ : state)
        got = VM_Call(vm, 1, 0, kNativeCalls);
    if (got != expected)
        state.SkipWithError("module result differs from native");
    // Freed before the saved contents return, because the assignment overwrites the library's
    // handle.
    VM_Free(vm);
    *slot = saved;
    state.SetLabel(names[index]);
    CountCalls(state);
}

} // namespace

// DenseRange includes both of its ends, hence the minus one: each kernel gets a run of its own,
// with its row number as the argument.
BENCHMARK(BM_NativeO3)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_NativeO2)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_Interpreted)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledChecked)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledUnchecked)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_InterpretedUnwatched)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledCheckedUnwatched)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledUncheckedUnwatched)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledCheckedPerAccess)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledUncheckedPerAccess)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledCheckedOtherLayout)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledUncheckedOtherLayout)->DenseRange(0, BENCH_KERNELS - 1);
// Pairs each kernel with blocks of about 20 and 200 us. The iteration count is fixed, so each
// median rests on 200 ratios however long a kernel takes.
BENCHMARK(BM_PairedRatios)
    ->ArgsProduct({benchmark::CreateDenseRange(0, BENCH_KERNELS - 1, 1), {20, 200}})
    ->Iterations(200);
BENCHMARK(BM_CompiledCheckedRealCalls)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_CompiledUncheckedRealCalls)->DenseRange(0, BENCH_KERNELS - 1);
BENCHMARK(BM_HandlerDirect);
// Runs in slots 0 and 1 only, so the ui slot's module is not moved.
BENCHMARK(BM_NativeModuleSyscalls)->DenseRange(0, 1);
BENCHMARK(BM_CompileLargeImage)->Unit(benchmark::kMillisecond)->Iterations(3);
