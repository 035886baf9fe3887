; The small bytecode user interface: reports its version, says when it starts and stops, takes the keys and
; covers the screen while its menu is open, as a real interface's main menu does (offline, a screen not
; covered stops every sound and asks for the main menu again each frame).
.proc main 32
  local 40
  load4
  const 0
  eq @version
  local 40
  load4
  const 1
  eq @start
  local 40
  load4
  const 2
  eq @stop
  local 40
  load4
  const 7
  eq @menu
  local 40
  load4
  const 6
  eq @covers
  const 0
  leave 32
covers:
  const @menuOpen
  load4
  leave 32
menu:
  local 44
  load4
  const 0
  eq @menuClosed
  const @menuOpen
  const 1
  store4
  const 2
  arg 8
  .syscall 41
  pop
  const 0
  leave 32
menuClosed:
  const @menuOpen
  const 0
  store4
  const 0
  arg 8
  .syscall 41
  pop
  const 0
  leave 32
version:
  const 6
  leave 32
start:
  const @msgStart
  arg 8
  .syscall 1
  pop
  const 0
  leave 32
stop:
  const @msgStop
  arg 8
  .syscall 1
  pop
  const 0
  leave 32
.endp
.data
reserved: .word 0 ; address 0 reads as null
menuOpen: .word 0
.lit
msgStart: .string "ui.vvm: start\n"
msgStop: .string "ui.vvm: stop\n"
