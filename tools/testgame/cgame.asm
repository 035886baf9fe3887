; The small bytecode client game: fetches the gamestate, reads every new snapshot and the server commands
; each one carries, sends the test game a client command after the first snapshot, prints what it sees.
.proc main 32
  local 40
  load4
  const 0
  eq @start
  local 40
  load4
  const 3
  eq @frame
  local 40
  load4
  const 1
  eq @stop
  const 0
  leave 32
start:
  const @lastSnap
  local 44
  load4
  store4
  const @lastCmd
  local 48
  load4
  store4
  const @gamestate
  arg 8
  .syscall 50
  pop
  const @msgStart
  arg 8
  .syscall 0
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
  const @current
  arg 8
  const @currentTime
  arg 12
  .syscall 51
  pop
snapLoop:
  const @lastSnap
  load4
  const @current
  load4
  gei @snapDone
  const @lastSnap
  const @lastSnap
  load4
  const 1
  add
  store4
  const @lastSnap
  load4
  arg 8
  const @snap
  arg 12
  .syscall 52
  const 0
  eq @snapLoop
  const @snapsRead
  const @snapsRead
  load4
  const 1
  add
  store4
  const @snapsRead
  load4
  const 1
  ne @cmdLoop
  const @msgFirst
  arg 8
  .syscall 0
  pop
cmdLoop:
  const @lastCmd
  load4
  const @snap+53768
  load4
  gei @snapLoop
  const @lastCmd
  const @lastCmd
  load4
  const 1
  add
  store4
  const @lastCmd
  load4
  arg 8
  .syscall 53
  const 0
  eq @cmdLoop
  const 0
  arg 8
  const @argBuf
  arg 12
  const 256
  arg 16
  .syscall 8
  pop
  const @msgCmd
  arg 8
  .syscall 0
  pop
  const @argBuf
  arg 8
  .syscall 0
  pop
  const @msgEol
  arg 8
  .syscall 0
  pop
  const 0
  const 0
  eq @cmdLoop
snapDone:
  const @snapsRead
  load4
  const 0
  eq @quiet
  const @pinged
  load4
  const 0
  ne @quiet
  const @pinged
  const 1
  store4
  const @cmdPing
  arg 8
  .syscall 16
  pop
  const @msgInGame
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
msgStart: .string "cgame.vvm: start\n"
msgStop: .string "cgame.vvm: stop\n"
msgFirst: .string "cgame.vvm: first snapshot\n"
msgInGame: .string "cgame.vvm: in game\n"
msgCmd: .string "cgame.vvm: command "
msgEol: .string "\n"
cmdPing: .string "tgping"
.byte 0 ; keeps the records below 4-byte aligned
.bss
lastSnap: .space 4
lastCmd: .space 4
current: .space 4
currentTime: .space 4
snapsRead: .space 4
pinged: .space 4
argBuf: .space 256
gamestate: .space 20100
snap: .space 53772
