; The small bytecode user interface: reports its version, says when it starts and stops, takes the keys while
; its menu is open, covers nothing.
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
  const 0
  leave 32
menu:
  local 44
  load4
  const 0
  eq @menuClosed
  const 2
  arg 8
  .syscall 41
  pop
  const 0
  leave 32
menuClosed:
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
.lit
msgStart: .string "ui.vvm: start\n"
msgStop: .string "ui.vvm: stop\n"
