; The small bytecode client game: fetches the gamestate, reads every new snapshot and the server commands
; each one carries, sends the test game a client command after the first snapshot, prints what it sees, and
; draws a HUD on a 640 x 480 page stretched to the window: a title, a crosshair and the snapshots read.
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
  const @white
  const @whiteName
  arg 8
  .syscall 39
  store4
  const @charset
  const @charsetName
  arg 8
  .syscall 39
  store4
  const @config
  arg 8
  .syscall 49
  pop
  const @scaleX
  const @config+11304
  load4
  cvif
  const 640.0f
  divf
  store4
  const @scaleY
  const @config+11308
  load4
  cvif
  const 480.0f
  divf
  store4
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
  .call hud
  pop
  const 0
  leave 32
.endp

; hud(): what the player sees of the game, the world being drawn by no renderer here.
.proc hud 48
  const @gold
  arg 8
  .syscall 45
  pop
  const 16.0f
  arg 8
  const 40.0f
  arg 12
  const 16.0f
  arg 16
  const @msgTitle
  arg 20
  .call drawText
  pop
  const @grey
  arg 8
  .syscall 45
  pop
  const 16.0f
  arg 8
  const 62.0f
  arg 12
  const 8.0f
  arg 16
  const @msgNoWorld
  arg 20
  .call drawText
  pop
  const 0
  arg 8
  .syscall 45
  pop
  const 312.0f
  arg 8
  const 232.0f
  arg 12
  const 16.0f
  arg 16
  const @msgCross
  arg 20
  .call drawText
  pop
  const 0.0f
  arg 8
  const 444.0f
  arg 12
  const 640.0f
  arg 16
  const 36.0f
  arg 20
  const @bar
  arg 24
  .call rect
  pop
  const 16.0f
  arg 8
  const 456.0f
  arg 12
  const 12.0f
  arg 16
  const @msgSnaps
  arg 20
  .call drawText
  pop
  const @snapsRead
  load4
  arg 8
  .call formatInt
  const 148.0f
  arg 8
  const 456.0f
  arg 12
  const 12.0f
  arg 16
  arg 20
  .call drawText
  pop
  const 448.0f
  arg 8
  const 456.0f
  arg 12
  const 12.0f
  arg 16
  const @msgConsole
  arg 20
  .call drawText
  pop
.endp

; formatInt(value): the decimal text of a value of 0 or more, in numText. Locals: 44 value, 48 pointer.
.proc formatInt 56
  local 44
  local 64
  load4
  store4
  local 48
  const @numText+11
  store4
  local 48
  load4
  const 0
  store1
formatDigit:
  local 48
  local 48
  load4
  const 1
  sub
  store4
  local 48
  load4
  local 44
  load4
  const 10
  modi
  const 48
  add
  store1
  local 44
  local 44
  load4
  const 10
  divi
  store4
  local 44
  load4
  const 0
  gti @formatDigit
  local 48
  load4
  leave 56
.endp

; rect(x, y, width, height, colour): page units to window pixels.
.proc rect 48
  local 72
  load4
  arg 8
  .syscall 45
  pop
  local 56
  load4
  const @scaleX
  load4
  mulf
  arg 8
  local 60
  load4
  const @scaleY
  load4
  mulf
  arg 12
  local 64
  load4
  const @scaleX
  load4
  mulf
  arg 16
  local 68
  load4
  const @scaleY
  load4
  mulf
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
  .syscall 46
  pop
  const 0
  arg 8
  .syscall 45
  pop
.endp

; drawText(x, y, size, text): glyphs of the 16 x 16 character sheet, size page units square each.
; Locals: 44 x, 48 y, 52 glyph width, 56 glyph height, 60 the next character (pixels from here on).
.proc drawText 64
  local 44
  local 72
  load4
  const @scaleX
  load4
  mulf
  store4
  local 48
  local 76
  load4
  const @scaleY
  load4
  mulf
  store4
  local 52
  local 80
  load4
  const @scaleX
  load4
  mulf
  store4
  local 56
  local 80
  load4
  const @scaleY
  load4
  mulf
  store4
  local 60
  local 84
  load4
  store4
textNext:
  local 60
  load4
  load1
  const 0
  eq @textDone
  local 60
  load4
  load1
  const 32
  eq @textAdvance
  local 44
  load4
  arg 8
  local 48
  load4
  arg 12
  local 52
  load4
  arg 16
  local 56
  load4
  arg 20
  local 60
  load4
  load1
  const 15
  band
  cvif
  const 0.0625f
  mulf
  arg 24
  local 60
  load4
  load1
  const 4
  rshu
  cvif
  const 0.0625f
  mulf
  arg 28
  local 60
  load4
  load1
  const 15
  band
  cvif
  const 0.0625f
  mulf
  const 0.0625f
  addf
  arg 32
  local 60
  load4
  load1
  const 4
  rshu
  cvif
  const 0.0625f
  mulf
  const 0.0625f
  addf
  arg 36
  const @charset
  load4
  arg 40
  .syscall 46
  pop
textAdvance:
  local 44
  local 44
  load4
  local 52
  load4
  addf
  store4
  local 60
  local 60
  load4
  const 1
  add
  store4
  const 0
  const 0
  eq @textNext
textDone:
  const 0
  leave 64
.endp

.data
reserved: .word 0 ; address 0 reads as null
white: .word 0
charset: .word 0
scaleX: .word 1.0f
scaleY: .word 1.0f
gold: .word 1.0f, 0.8f, 0.2f, 1.0f
grey: .word 0.75f, 0.75f, 0.8f, 1.0f
bar: .word 0.1f, 0.12f, 0.2f, 0.8f
.lit
whiteName: .string "white"
charsetName: .string "gfx/2d/bigchars"
msgTitle: .string "VANTOR test game"
msgNoWorld: .string "the 3D world needs a renderer library built for the engine (cl_renderer)"
msgCross: .string "+"
msgSnaps: .string "snapshots"
msgConsole: .string "console: ~"
msgStart: .string "cgame.vvm: start\n"
msgStop: .string "cgame.vvm: stop\n"
msgFirst: .string "cgame.vvm: first snapshot\n"
msgInGame: .string "cgame.vvm: in game\n"
msgCmd: .string "cgame.vvm: command "
msgEol: .string "\n"
cmdPing: .string "tgping"
.byte 0, 0 ; keeps the records below 4-byte aligned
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
config: .space 11332
numText: .space 12
