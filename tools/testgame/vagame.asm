; The small bytecode game module: start, locate the arrays, accept joins, count frames.
.proc main 32
  local 40
  load4
  const 0
  eq @start
  local 40
  load4
  const 8
  eq @frame
  local 40
  load4
  const 1
  eq @stop
  const 0
  leave 32
start:
  const @msgStart
  arg 8
  .syscall 0
  pop
  const @ents
  arg 8
  const 64
  arg 12
  const 516
  arg 16
  const @clients
  arg 20
  const 468
  arg 24
  .syscall 15
  pop
  const 0
  leave 32
stop:
  const @msgStop
  arg 8
  .syscall 0
  pop
  const 0
  leave 32
frame:
  const @frames
  const @frames
  load4
  const 1
  add
  store4
  const @frames
  load4
  const 1
  ne @quiet
  const @msgFrame
  arg 8
  .syscall 0
  pop
quiet:
  const 0
  leave 32
.endp
.data
reserved: .word 0 ; address 0 reads as null
.lit
msgStart: .string "vagame.vvm: start\n"
msgStop: .string "vagame.vvm: stop\n"
msgFrame: .string "vagame.vvm: first frame\n"
.byte 0, 0 ; keeps the arrays below 4-byte aligned
.bss
frames: .space 4
ents: .space 33024
clients: .space 29952
