; The small bytecode user interface: reports its version, says when it starts and stops, takes the keys and
; covers the screen while its menu is open, as a real interface's main menu does (offline, a screen not
; covered stops every sound and asks for the main menu again each frame). Its menu and connection screen (the
; server's name and what it printed) are laid out on a 640 x 480 page stretched to the window, with text from
; the character sheet.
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
  local 56
  load4
  const 9
  eq @connecting
  const 0
  leave 48
connecting:
  local 60
  load4
  const 0
  ne @connectText
  const @shade
  const @pageW
  load4
  const @pageH
  load4
  arg 16
  arg 12
  arg 8
  .call fill
  pop
connectText:
  const @gold
  arg 8
  .syscall 26
  pop
  const 32.0f
  arg 8
  const 200.0f
  arg 12
  const 24.0f
  arg 16
  const @msgConnecting
  arg 20
  .call drawText
  pop
  const 0
  arg 8
  .syscall 26
  pop
  const @conn
  arg 8
  .syscall 44
  pop
  const 32.0f
  arg 8
  const 240.0f
  arg 12
  const 12.0f
  arg 16
  const @conn+12
  arg 20
  .call drawText
  pop
  const 32.0f
  arg 8
  const 264.0f
  arg 12
  const 8.0f
  arg 16
  const @conn+2060
  arg 20
  .call drawText
  pop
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
  const @pageW
  load4
  const @pageH
  load4
  arg 16
  arg 12
  arg 8
  .call fill
  pop
  const @band
  const @pageW
  load4
  const 4.0f
  arg 16
  arg 12
  arg 8
  .call fillAt
  pop
  const @gold
  arg 8
  .syscall 26
  pop
  const 224.0f
  arg 8
  const 112.0f
  arg 12
  const 32.0f
  arg 16
  const @msgTitle
  arg 20
  .call drawText
  pop
  const @grey
  arg 8
  .syscall 26
  pop
  const 164.0f
  arg 8
  const 156.0f
  arg 12
  const 12.0f
  arg 16
  const @msgSubtitle
  arg 20
  .call drawText
  pop
  const 0
  arg 8
  .syscall 26
  pop
  const @lineAt
  const 232.0f
  store4
  const @linePtr
  const @lines
  store4
lineLoop:
  const @linePtr
  load4
  load4
  const 0
  eq @frameDone
  const 112.0f
  arg 8
  const @lineAt
  load4
  arg 12
  const 12.0f
  arg 16
  const @linePtr
  load4
  load4
  arg 20
  .call drawText
  pop
  const @lineAt
  const @lineAt
  load4
  const 28.0f
  addf
  store4
  const @linePtr
  const @linePtr
  load4
  const 4
  add
  store4
  const 0
  const 0
  eq @lineLoop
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
  const @charset
  const @charsetName
  arg 8
  .syscall 20
  store4
  const @config
  arg 8
  .syscall 43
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

; fill(colour, width, height): a rectangle of the page from its top left corner, in the colour given.
.proc fill 48
  const 0.0f
  arg 8
  const 0.0f
  arg 12
  local 60
  load4
  arg 16
  local 64
  load4
  arg 20
  local 56
  load4
  arg 24
  .call rect
  pop
.endp

; fillAt(colour, width, height): the same, under the title.
.proc fillAt 48
  const 0.0f
  arg 8
  const 180.0f
  arg 12
  local 60
  load4
  arg 16
  local 64
  load4
  arg 20
  local 56
  load4
  arg 24
  .call rect
  pop
.endp

; rect(x, y, width, height, colour): page units to window pixels.
.proc rect 48
  local 72
  load4
  arg 8
  .syscall 26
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
  .syscall 27
  pop
  const 0
  arg 8
  .syscall 26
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
  .syscall 27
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
menuOpen: .word 0
white: .word 0
charset: .word 0
scaleX: .word 1.0f
scaleY: .word 1.0f
pageW: .word 640.0f
pageH: .word 480.0f
lineAt: .word 0.0f
linePtr: .word 0
shade: .word 0.08f, 0.1f, 0.16f, 1.0f
band: .word 0.8f, 0.6f, 0.15f, 1.0f
gold: .word 1.0f, 0.8f, 0.2f, 1.0f
grey: .word 0.75f, 0.75f, 0.8f, 1.0f
lines: .word @line1, @line2, @line3, @line4, @line5, 0
.lit
msgStart: .string "ui.vvm: start\n"
msgStop: .string "ui.vvm: stop\n"
whiteName: .string "white"
charsetName: .string "gfx/2d/bigchars"
msgTitle: .string "VANTOR"
msgSubtitle: .string "the bundled test interface"
msgConnecting: .string "Connecting..."
line1: .string "Console:      ~  or  Shift+Esc"
line2: .string "Test map:     map svtest"
line3: .string "Join:         connect ADDRESS"
line4: .string "Settings:     set NAME VALUE"
line5: .string "Leave:        quit"
.byte 0, 0, 0 ; keeps the record below 4-byte aligned
.bss
config: .space 11332
conn: .space 4108 ; the connection record: 12 the server's name, 2060 what it printed
