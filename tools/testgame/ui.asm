; The small bytecode user interface: reports its version, says when it starts and stops, takes the keys and
; covers the screen while its menu is open, as a real interface's main menu does (offline, a screen not
; covered stops every sound and asks for the main menu again each frame), and draws a plain background there.
.proc main 48
  local 56
  load4
  const 0
  eq @version
  local 56
  load4
  const 1
  eq @start
  local 56
  load4
  const 2
  eq @stop
  local 56
  load4
  const 5
  eq @frame
  local 56
  load4
  const 7
  eq @menu
  local 56
  load4
  const 6
  eq @covers
  const 0
  leave 48
covers:
  const @menuOpen
  load4
  leave 48
menu:
  local 60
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
  leave 48
menuClosed:
  const @menuOpen
  const 0
  store4
  const 0
  arg 8
  .syscall 41
  pop
  const 0
  leave 48
frame:
  const @menuOpen
  load4
  const 0
  eq @frameDone
  const @shade
  arg 8
  .syscall 26
  pop
  const 0.0f
  arg 8
  const 0.0f
  arg 12
  const 640.0f
  arg 16
  const 480.0f
  arg 20
  const 0.0f
  arg 24
  const 0.0f
  arg 28
  const 1.0f
  arg 32
  const 1.0f
  arg 36
  const @white
  load4
  arg 40
  .syscall 27
  pop
  const 0
  arg 8
  .syscall 26
  pop
frameDone:
  const 0
  leave 48
version:
  const 6
  leave 48
start:
  const @white
  const @whiteName
  arg 8
  .syscall 20
  store4
  const @msgStart
  arg 8
  .syscall 1
  pop
  const 0
  leave 48
stop:
  const @msgStop
  arg 8
  .syscall 1
  pop
  const 0
  leave 48
.endp
.data
reserved: .word 0 ; address 0 reads as null
menuOpen: .word 0
white: .word 0
shade: .word 0.1f, 0.2f, 0.1f, 1.0f
.lit
msgStart: .string "ui.vvm: start\n"
msgStop: .string "ui.vvm: stop\n"
whiteName: .string "white"
