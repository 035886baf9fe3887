; A bytecode client game laid out as the one the movement HUD was made for: each frame it copies the
; current snapshot's player state to 0x234c49c, keeps the frame's server time at 0x234c484, the view origin
; (origin raised by the view height) at 0x234d210 and the view's forward vector at 0x234d21c, and fills the
; viewing client's record (3352 bytes per client number): the "name" cvar at 0x235fe84, the run start time
; at 0x235f274 and the stored run time at 0x235f284, taken from persistant values 12 and 13.
; The bss reaches past the last client's record.
.proc main 32
  local 40
  load4
  const 3
  eq @frame
  const 0
  leave 32
frame:
  const 0x234c484
  local 44
  load4
  store4
  const @current
  arg 8
  const @currentTime
  arg 12
  .syscall 51
  pop
  const @current
  load4
  arg 8
  const @snap
  arg 12
  .syscall 52
  const 0
  eq @done
  const 0x234c49c
  arg 8
  const @snap+44
  arg 12
  const 468
  arg 16
  .syscall 101
  pop
  ; the view origin
  const 0x234d210
  const 0x234c4b0
  load4
  store4
  const 0x234d214
  const 0x234c4b4
  load4
  store4
  const 0x234d218
  const 0x234c4b8
  load4
  const 0x234c540
  load4
  cvif
  addf
  store4
  ; the forward vector from pitch (0x234c534) and yaw (0x234c538), in degrees
  const @cp
  const 0x234c534
  load4
  const 0.017453292f
  mulf
  arg 8
  .syscall 104
  store4
  const @sp
  const 0x234c534
  load4
  const 0.017453292f
  mulf
  arg 8
  .syscall 103
  store4
  const @cy
  const 0x234c538
  load4
  const 0.017453292f
  mulf
  arg 8
  .syscall 104
  store4
  const @sy
  const 0x234c538
  load4
  const 0.017453292f
  mulf
  arg 8
  .syscall 103
  store4
  const 0x234d21c
  const @cp
  load4
  const @cy
  load4
  mulf
  store4
  const 0x234d220
  const @cp
  load4
  const @sy
  load4
  mulf
  store4
  const 0x234d224
  const @sp
  load4
  negf
  store4
  ; the viewing client's record, for client numbers 0..63
  const 0x234c528
  load4
  const 64
  geu @done
  const @record
  const 0x234c528
  load4
  const 3352
  muli
  store4
  const @record
  load4
  const 0x235f274
  add
  const 0x234c5c4
  load4
  store4
  const @record
  load4
  const 0x235f284
  add
  const 0x234c5c8
  load4
  store4
  const @nameCvar
  arg 8
  const @record
  load4
  const 0x235fe84
  add
  arg 12
  const 64
  arg 16
  .syscall 6
  pop
done:
  const 0
  leave 32
.endp
.data
reserved: .word 0 ; address 0 reads as null
.lit
nameCvar: .string "name"
.byte 0, 0, 0 ; keeps the records below 4-byte aligned
.bss
current: .space 4
currentTime: .space 4
cp: .space 4
sp: .space 4
cy: .space 4
sy: .space 4
record: .space 4
snap: .space 53772
fixed: .space 37400000
