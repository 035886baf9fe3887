// A lookup of names compared without regard to case, as modules look up class names, in bytecode:
// stricmp(a, b), and strings(n), n lookups of a name of the word table "keys" (16 words) among the
// 16 of "names". Shared by the speed benchmark's kernels and the image fuzzer's first inputs.
#pragma once

inline constexpr const char *kVmaNameLookup = R"(
; two strings compared without regard to case: below zero, zero or above
.proc stricmp 16
sci:
  local 8
  local 24
  load4
  load1
  store4
  local 24
  local 24
  load4
  const 1
  add
  store4
  local 12
  local 28
  load4
  load1
  store4
  local 28
  local 28
  load4
  const 1
  add
  store4
  local 8
  load4
  const 65
  lti @sc1
  local 8
  load4
  const 90
  gti @sc1
  local 8
  local 8
  load4
  const 32
  add
  store4
sc1:
  local 12
  load4
  const 65
  lti @sc2
  local 12
  load4
  const 90
  gti @sc2
  local 12
  local 12
  load4
  const 32
  add
  store4
sc2:
  local 8
  load4
  local 12
  load4
  eq @sc3
  local 8
  load4
  local 12
  load4
  gei @sc4
  const -1
  leave 16
sc4:
  const 1
  leave 16
sc3:
  local 8
  load4
  const 0
  ne @sci
  const 0
  leave 16
.endp
  
; n lookups of a name among 16
.proc strings 40
  local 16
  const 0
  store4
  local 20
  const 0
  store4
  const @sgt
  jump
sgo:
  local 24
  local 20
  load4
  const 15
  band
  const 4
  muli
  const @keys
  add
  load4
  store4
  local 28
  const 0
  store4
  const @sjt
  jump
sgi:
  local 28
  load4
  const 4
  muli
  const @names
  add
  load4
  arg 8
  local 24
  load4
  arg 12
  local 32
.call stricmp
  store4
  local 32
  load4
  const 0
  ne @sjn
  local 16
  local 16
  load4
  local 28
  load4
  add
  store4
  const @sgn
  jump
sjn:
  local 28
  local 28
  load4
  const 1
  add
  store4
sjt:
  local 28
  load4
  const 16
  lti @sgi
sgn:
  local 20
  local 20
  load4
  const 1
  add
  store4
sgt:
  local 20
  load4
  local 48
  load4
  lti @sgo
  local 16
  load4
  leave 40
.endp
)";
