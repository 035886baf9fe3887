; The small bytecode game module: start, locate the arrays, accept joins, count frames. With `bot_enable` and
; `tg_bot` set it plays one bot through the bot library toward the map's health item, as the native test game
; does, and prints the same bot lines after its own prefix.
;
; Frames: a procedure of frame N finds its arguments at local N+8, N+12, ...; a call's arguments go to arg 8,
; 12, ... of the caller's frame, so locals sit above those.
;
; Records as the bot library lays them out (byte offsets):
;   entity update (112): 0 type, 8 origin, 32 oldOrigin, 44 mins, 56 maxs, 68 groundEntity, 72 solid
;   goal (56): 0 origin, 12 area
;   move start (68): 0 origin, 12 velocity, 24 viewOffset, 36 entity, 40 client, 44 thinkTime,
;     48 presenceType, 64 flags
;   move outcome (52): 0 failure, 16 travelType
;   controls (40): 4 dir, 16 speed, 32 actionFlags
;   trace (56): 4 startSolid, 8 fraction, 12 end, 24 normal
;   user command (24): 0 time, 8 yaw, 21 forwardMove, 22 rightMove, 23 upMove (bytes)
;   game entity (516): 0 number, 92 origin, 436 boxMins, 448 boxMaxs, 460 contentFlags, 488 linkOrigin,
;     512 ownerEntity; player state (468): 0 commandTime, 20 origin, 140 clientNum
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
  local 40
  load4
  const 10
  eq @botframe
  local 40
  load4
  const 7
  eq @move
  local 40
  load4
  const 5
  eq @leaving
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
  .call botStart
  pop
  const 0
  leave 32
stop:
  const @msgStop
  arg 8
  .syscall 0
  pop
  const @vBotEnable
  arg 8
  .syscall 6
  const 0
  eq @stopped
  const @loaded
  .syscall 201
  store4
  const @msgShutdown
  arg 8
  const @loaded
  load4
  arg 12
  .call sayNum
  pop
  const @sNewline
  arg 8
  .call say
  pop
stopped:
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
botframe:
  local 44
  load4
  arg 8
  .call botFrame
  pop
  const 0
  leave 32
move:
  local 44
  load4
  arg 8
  .call botMove
  pop
  local 44
  load4
  arg 8
  .call playerMove
  pop
  const 0
  leave 32
leaving:
  local 44
  load4
  arg 8
  .call botLeave
  pop
  const 0
  leave 32
.endp

; -- small helpers -------------------------------------------------------------------------------------------

; say(text)
.proc say 16
  local 24
  load4
  arg 8
  .syscall 0
  pop
.endp

; sayInt(value)
.proc sayInt 16
  const @number
  arg 8
  local 24
  load4
  arg 12
  .syscall 112
  pop
  const @number
  arg 8
  .syscall 0
  pop
.endp

; sayNum(text, value): the text, then the value
.proc sayNum 16
  local 24
  load4
  arg 8
  .call say
  pop
  local 28
  load4
  arg 8
  .call sayInt
  pop
.endp

; sayAt(vector): " at x y z\n" in whole units
.proc sayAt 16
  const @sAt
  arg 8
  local 24
  load4
  load4
  cvfi
  arg 12
  .call sayNum
  pop
  const @sSpace
  arg 8
  local 24
  load4
  const 4
  add
  load4
  cvfi
  arg 12
  .call sayNum
  pop
  const @sSpace
  arg 8
  local 24
  load4
  const 8
  add
  load4
  cvfi
  arg 12
  .call sayNum
  pop
  const @sNewline
  arg 8
  .call say
  pop
.endp

; copy3(dst, src): three words
.proc copy3 32
  local 40
  load4
  arg 8
  local 44
  load4
  arg 12
  const 12
  arg 16
  .syscall 101
  pop
.endp

; addz(dst, src, dz): dst = src raised by dz
.proc addz 32
  local 40
  load4
  arg 8
  local 44
  load4
  arg 12
  .call copy3
  pop
  local 40
  load4
  const 8
  add
  local 40
  load4
  const 8
  add
  load4
  local 48
  load4
  addf
  store4
.endp

; flat2(a, b): the squared distance across, heights left out
.proc flat2 16
  local 24
  load4
  load4
  local 28
  load4
  load4
  subf
  local 24
  load4
  load4
  local 28
  load4
  load4
  subf
  mulf
  local 24
  load4
  const 4
  add
  load4
  local 28
  load4
  const 4
  add
  load4
  subf
  local 24
  load4
  const 4
  add
  load4
  local 28
  load4
  const 4
  add
  load4
  subf
  mulf
  addf
  leave 16
.endp

; -- the bot's body --------------------------------------------------------------------------------------------

; trace(start, end): the bot's box swept into tr, past the bot itself
.proc trace 48
  const @tr
  arg 8
  local 56
  load4
  arg 12
  const @botMins
  arg 16
  const @botMaxs
  arg 20
  local 60
  load4
  arg 24
  const @botN
  load4
  arg 28
  const 0x10001
  arg 32
  .syscall 24
  pop
.endp

; ground(point): 1 when standing there on a floor and not rising
.proc ground 32
  const @pt
  arg 8
  local 40
  load4
  arg 12
  const -0.25f
  arg 16
  .call addz
  pop
  local 40
  load4
  arg 8
  const @pt
  arg 12
  .call trace
  pop
  const @tr+8
  load4
  const 1.0f
  gef @grNo
  const @tr+32
  load4
  const 0.7f
  lef @grNo
  const @vel+8
  load4
  const 0.0f
  gtf @grNo
  const 1
  leave 32
grNo:
  const 0
  leave 32
.endp

; slide(origin, delta): moves origin by delta, sliding along what it hits, three times at most; delta keeps
; what is left
.proc slide 48
  local 40
  const 0
  store4
slLoop:
  const @send
  local 56
  load4
  load4
  local 60
  load4
  load4
  addf
  store4
  const @send+4
  local 56
  load4
  const 4
  add
  load4
  local 60
  load4
  const 4
  add
  load4
  addf
  store4
  const @send+8
  local 56
  load4
  const 8
  add
  load4
  local 60
  load4
  const 8
  add
  load4
  addf
  store4
  local 56
  load4
  arg 8
  const @send
  arg 12
  .call trace
  pop
  const @tr+4
  load4
  const 0
  ne @slDone
  local 56
  load4
  arg 8
  const @tr+12
  arg 12
  .call copy3
  pop
  const @tr+8
  load4
  const 1.0f
  gef @slDone
  ; left = 1 - fraction; local 36 = (delta . normal) * 1.001
  local 32
  const 1.0f
  const @tr+8
  load4
  subf
  store4
  local 36
  local 60
  load4
  load4
  const @tr+24
  load4
  mulf
  local 60
  load4
  const 4
  add
  load4
  const @tr+28
  load4
  mulf
  addf
  local 60
  load4
  const 8
  add
  load4
  const @tr+32
  load4
  mulf
  addf
  const 1.001f
  mulf
  store4
  ; delta = (delta - normal * into) * left
  local 60
  load4
  local 60
  load4
  load4
  const @tr+24
  load4
  local 36
  load4
  mulf
  subf
  local 32
  load4
  mulf
  store4
  local 60
  load4
  const 4
  add
  local 60
  load4
  const 4
  add
  load4
  const @tr+28
  load4
  local 36
  load4
  mulf
  subf
  local 32
  load4
  mulf
  store4
  local 60
  load4
  const 8
  add
  local 60
  load4
  const 8
  add
  load4
  const @tr+32
  load4
  local 36
  load4
  mulf
  subf
  local 32
  load4
  mulf
  store4
  local 40
  local 40
  load4
  const 1
  add
  store4
  local 40
  load4
  const 3
  lti @slLoop
slDone:
.endp

; physics(dt): a frame of walking from the command in ucmd: gravity, a jump from the ground, and steps of up
; to 18 units
.proc physics 48
  const @onGround
  const @pos
  arg 8
  .call ground
  store4
  ; the command's yaw (16 bits of a turn) in radians, its moves in units a second
  const @yaw
  const @ucmd+8
  load4
  const 0xFFFF
  band
  cvif
  const 0.0000958738f
  mulf
  store4
  const @fwd
  const @ucmd+21
  load1
  sex8
  cvif
  const 127.0f
  divf
  const 320.0f
  mulf
  store4
  const @side
  const @ucmd+22
  load1
  sex8
  cvif
  const 127.0f
  divf
  const 320.0f
  mulf
  store4
  const @cy
  const @yaw
  load4
  arg 8
  .syscall 104
  store4
  const @sy
  const @yaw
  load4
  arg 8
  .syscall 103
  store4
  const @wish
  const @cy
  load4
  const @fwd
  load4
  mulf
  const @sy
  load4
  const @side
  load4
  mulf
  addf
  store4
  const @wish+4
  const @sy
  load4
  const @fwd
  load4
  mulf
  const @cy
  load4
  const @side
  load4
  mulf
  subf
  store4
  ; on the ground, or wanting to go somewhere, the wish is the velocity across
  const @onGround
  load4
  const 0
  ne @phSteer
  const @wish
  load4
  const 0.0f
  nef @phSteer
  const @wish+4
  load4
  const 0.0f
  nef @phSteer
  const @phSteered
  jump
phSteer:
  const @vel
  const @wish
  load4
  store4
  const @vel+4
  const @wish+4
  load4
  store4
phSteered:
  const @jumped
  const 0
  store4
  const @onGround
  load4
  const 0
  eq @phFall
  const @ucmd+23
  load1
  sex8
  const 0
  lei @phStand
  const @jumped
  const 1
  store4
  const @vel+8
  const 270.0f
  store4
  const @phFall
  jump
phStand:
  const @vel+8
  const 0.0f
  store4
phFall:
  const @vel+8
  const @vel+8
  load4
  const 800.0f
  local 56
  load4
  mulf
  subf
  store4
  const @delta
  const @vel
  load4
  local 56
  load4
  mulf
  store4
  const @delta+4
  const @vel+4
  load4
  local 56
  load4
  mulf
  store4
  const @delta+8
  const @vel+8
  load4
  local 56
  load4
  mulf
  store4
  ; the plain move
  const @flat
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @moved
  arg 8
  const @delta
  arg 12
  .call copy3
  pop
  const @flat
  arg 8
  const @moved
  arg 12
  .call slide
  pop
  ; stepped: up 18, across, back down; kept when it lands and gets farther
  const @onGround
  load4
  const 0
  eq @phLand
  const @jumped
  load4
  const 0
  ne @phLand
  const @pt
  arg 8
  const @pos
  arg 12
  const 18.0f
  arg 16
  .call addz
  pop
  const @pos
  arg 8
  const @pt
  arg 12
  .call trace
  pop
  const @stepped
  arg 8
  const @tr+12
  arg 12
  .call copy3
  pop
  const @across
  arg 8
  const @delta
  arg 12
  .call copy3
  pop
  const @across+8
  const 0.0f
  store4
  const @stepped
  arg 8
  const @across
  arg 12
  .call slide
  pop
  const @pt
  arg 8
  const @stepped
  arg 12
  const -18.25f
  arg 16
  .call addz
  pop
  const @stepped
  arg 8
  const @pt
  arg 12
  .call trace
  pop
  const @stepped
  arg 8
  const @tr+12
  arg 12
  .call copy3
  pop
  const @tr+8
  load4
  const 1.0f
  gef @phLand
  const @stepFar
  const @stepped
  arg 8
  const @pos
  arg 12
  .call flat2
  store4
  const @flatFar
  const @flat
  arg 8
  const @pos
  arg 12
  .call flat2
  const 1.0f
  addf
  store4
  const @stepFar
  load4
  const @flatFar
  load4
  lef @phLand
  const @flat
  arg 8
  const @stepped
  arg 12
  .call copy3
  pop
phLand:
  const @onGround
  const @flat
  arg 8
  .call ground
  store4
  const @onGround
  load4
  const 0
  eq @phDone
  const @vel+8
  const 0.0f
  store4
phDone:
  const @pos
  arg 8
  const @flat
  arg 12
  .call copy3
  pop
.endp

; -- the bot driver --------------------------------------------------------------------------------------------

; botStart: sets the library up (before the server's hunk mark), loads the map's area file and takes a slot
.proc botStart 32
  const @botSlot
  const 0
  store4
  const @vBotEnable
  arg 8
  .syscall 6
  const 0
  eq @bsOff
  const @vDeveloper
  arg 8
  const @sOne
  arg 12
  .syscall 202
  pop
  const @vLog
  arg 8
  const @sOne
  arg 12
  .syscall 202
  pop
  const @vTgBot
  arg 8
  .syscall 6
  const 0
  eq @bsSetup
  ; the library's own names, not the server's cvars
  const @vChecksum
  arg 8
  const @text
  arg 12
  const 64
  arg 16
  .syscall 7
  pop
  const @vChecksum
  arg 8
  const @text
  arg 12
  .syscall 202
  pop
  const @vSvMaxClients
  arg 8
  const @text
  arg 12
  const 64
  arg 16
  .syscall 7
  pop
  const @vMaxClients
  arg 8
  const @text
  arg 12
  .syscall 202
  pop
  const @vMaxEntities
  arg 8
  const @s1024
  arg 12
  .syscall 202
  pop
  const @vGametype
  arg 8
  const @sZero
  arg 12
  .syscall 202
  pop
  const @vForceReach
  arg 8
  const @sOne
  arg 12
  .syscall 202
  pop
  const @vForceCluster
  arg 8
  const @sOne
  arg 12
  .syscall 202
  pop
  const @vGravity
  arg 8
  const @s800
  arg 12
  .syscall 202
  pop
bsSetup:
  const @loaded
  .syscall 200
  store4
  const @msgSetup
  arg 8
  const @loaded
  load4
  arg 12
  .call sayNum
  pop
  const @sNewline
  arg 8
  .call say
  pop
  const @vTgBot
  arg 8
  .syscall 6
  const 0
  eq @bsOff
  const @vMapname
  arg 8
  const @text
  arg 12
  const 64
  arg 16
  .syscall 7
  pop
  const @loaded
  const @text
  arg 8
  .syscall 206
  store4
  const @msgMapLoad
  arg 8
  const @loaded
  load4
  arg 12
  .call sayNum
  pop
  const @sNewline
  arg 8
  .call say
  pop
  const @loaded
  load4
  const 0
  ne @bsOff
  const @botN
  .syscall 34
  store4
  const @botN
  load4
  const 64
  geu @bsNoSlot
  const @botSlot
  const 1
  store4
  const @moveState
  const 0
  store4
  const @haveGoal
  const 0
  store4
  const @touched
  const 0
  store4
  const @thinks
  const 0
  store4
  const @lastTravel
  const -1
  store4
  const @onGround
  const 0
  store4
  const @vel
  const 0.0f
  store4
  const @vel+4
  const 0.0f
  store4
  const @vel+8
  const 0.0f
  store4
  const @pos
  arg 8
  const @botStartAt
  arg 12
  .call copy3
  pop
  ; its entity: the body of the bot's trace box, solid to players
  const @entp
  const @ents
  const @botN
  load4
  const 516
  muli
  add
  store4
  const @clp
  const @clients
  const @botN
  load4
  const 468
  muli
  add
  store4
  const @entp
  load4
  const @botN
  load4
  store4
  const @entp
  load4
  const 436
  add
  arg 8
  const @botMins
  arg 12
  .call copy3
  pop
  const @entp
  load4
  const 448
  add
  arg 8
  const @botMaxs
  arg 12
  .call copy3
  pop
  const @entp
  load4
  const 460
  add
  const 0x2000000
  store4
  const @entp
  load4
  const 512
  add
  const 1023
  store4
  const @entp
  load4
  const 488
  add
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @entp
  load4
  const 92
  add
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @entp
  load4
  arg 8
  .syscall 30
  pop
  const @clp
  load4
  const 140
  add
  const @botN
  load4
  store4
  const @clp
  load4
  const 20
  add
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  ; what the library is told of the bot and never changes
  const @upd
  const 1
  store4
  const @upd+44
  arg 8
  const @botMins
  arg 12
  .call copy3
  pop
  const @upd+56
  arg 8
  const @botMaxs
  arg 12
  .call copy3
  pop
  const @upd+72
  const 2
  store4
  const @msgClient
  arg 8
  const @botN
  load4
  arg 12
  .call sayNum
  pop
  const @pos
  arg 8
  .call sayAt
  pop
bsOff:
  const 0
  leave 32
bsNoSlot:
  const @msgNoSlot
  arg 8
  .call say
  pop
.endp

; botFrame(time)
.proc botFrame 32
  const @vTgBot
  arg 8
  .syscall 6
  const 0
  eq @bfDone
  local 40
  load4
  cvif
  const 1000.0f
  divf
  arg 8
  .syscall 205
  pop
  const @botSlot
  load4
  const 0
  eq @bfDone
  local 40
  load4
  arg 8
  .call botThink
  pop
bfDone:
.endp

; botThink(time): reads the bot's commands, tells the library where it is, and turns the library's move toward
; the goal into the bot's user command
.proc botThink 32
  ; reading its server commands is what keeps a bot from timing out
btCommands:
  const @botN
  load4
  arg 8
  const @command
  arg 12
  const 1024
  arg 16
  .syscall 210
  const 0
  ne @btCommands
  const @upd+8
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @upd+32
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @upd+68
  const 1023
  store4
  const @onGround
  load4
  const 0
  eq @btAir
  const @upd+68
  const 1022
  store4
btAir:
  const @botN
  load4
  arg 8
  const @upd
  arg 12
  .syscall 207
  pop
  .syscall 304
  const 0
  eq @btDone
  const @moveState
  load4
  const 0
  ne @btHaveState
  const @moveState
  .syscall 555
  store4
  const @haveGoal
  const 0
  store4
  const -1
  arg 8
  const @sHealth
  arg 12
  const @goal
  arg 16
  .syscall 539
  const 0
  lti @btGoalSaid
  const @haveGoal
  const 1
  store4
  const @goal+12
  load4
  const 0
  ne @btGoalSaid
  const @goal+12
  const @goal
  arg 8
  .syscall 307
  store4
btGoalSaid:
  const @msgGoal
  arg 8
  const @haveGoal
  load4
  arg 12
  .call sayNum
  pop
  const @sArea
  arg 8
  const @goal+12
  load4
  arg 12
  .call sayNum
  pop
  const @goal
  arg 8
  .call sayAt
  pop
btHaveState:
  const @haveGoal
  load4
  const 0
  eq @btDone
  const @touched
  load4
  const 0
  ne @btDone
  const @pos
  arg 8
  const @goal
  arg 12
  .syscall 537
  const 0
  eq @btMove
  const @touched
  const 1
  store4
  const @msgTouch
  arg 8
  const @thinks
  load4
  arg 12
  .call sayNum
  pop
  const @sThinks
  arg 8
  .call say
  pop
  const @btDone
  jump
btMove:
  const @thinks
  const @thinks
  load4
  const 1
  add
  store4
  const @mst
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @mst+12
  arg 8
  const @vel
  arg 12
  .call copy3
  pop
  const @mst+32
  const 50.0f
  store4
  const @mst+36
  const @botN
  load4
  store4
  const @mst+40
  const @botN
  load4
  store4
  const @mst+44
  const 0.05f
  store4
  const @mst+48
  const 2
  store4
  const @mst+64
  const @onGround
  load4
  const 2
  muli
  store4
  const @moveState
  load4
  arg 8
  const @mst
  arg 12
  .syscall 557
  pop
  const @out
  arg 8
  const 0
  arg 12
  const 52
  arg 16
  .syscall 100
  pop
  const @out
  arg 8
  const @moveState
  load4
  arg 12
  const @goal
  arg 16
  const 0x11C0FBE
  arg 20
  .syscall 549
  pop
  const @travel
  const @out+16
  load4
  const 0xFFFFFF
  band
  store4
  const @travel
  load4
  const @lastTravel
  load4
  eq @btSameTravel
  const @msgTravel
  arg 8
  const @travel
  load4
  arg 12
  .call sayNum
  pop
  const @sFailure
  arg 8
  const @out
  load4
  arg 12
  .call sayNum
  pop
  const @mst
  arg 8
  .call sayAt
  pop
  const @lastTravel
  const @travel
  load4
  store4
btSameTravel:
  const @ctl
  arg 8
  const 0
  arg 12
  const 40
  arg 16
  .syscall 100
  pop
  const @botN
  load4
  arg 8
  const 0.05f
  arg 12
  const @ctl
  arg 16
  .syscall 422
  pop
  const @botN
  load4
  arg 8
  .syscall 423
  pop
  ; the action record is in world terms: a command along the wanted direction
  const @cmd
  arg 8
  const 0
  arg 12
  const 24
  arg 16
  .syscall 100
  pop
  const @cmd
  local 40
  load4
  store4
  const @ctl+4
  load4
  const @ctl+4
  load4
  mulf
  const @ctl+8
  load4
  const @ctl+8
  load4
  mulf
  addf
  arg 8
  .syscall 106
  const 0.001f
  lef @btButtons
  const @ctl+16
  load4
  const 0.0f
  lef @btButtons
  ; degrees, then 16 bits of a turn
  const @cmd+8
  const @ctl+8
  load4
  arg 8
  const @ctl+4
  load4
  arg 12
  .syscall 105
  const 57.29578f
  mulf
  const 182.04445f
  mulf
  cvfi
  const 0xFFFF
  band
  store4
  ; speeds in units a second; 127 runs at this game's 320
  const @fm
  const @ctl+16
  load4
  const 320.0f
  divf
  const 127.0f
  mulf
  store4
  const @fm
  load4
  const 127.0f
  lef @btForward
  const @fm
  const 127.0f
  store4
btForward:
  const @cmd+21
  const @fm
  load4
  cvfi
  store1
btButtons:
  const @ctl+32
  load4
  const 0x8010
  band
  const 0
  eq @btCrouch
  const @cmd+23
  const 127
  store1
  const @btSend
  jump
btCrouch:
  const @ctl+32
  load4
  const 0x80
  band
  const 0
  eq @btSend
  const @cmd+23
  const 0x81
  store1
btSend:
  const @botN
  load4
  arg 8
  const @cmd
  arg 12
  .syscall 211
  pop
btDone:
.endp

; botMove(client): the bot's user command moves its body
.proc botMove 32
  const @botSlot
  load4
  const 0
  eq @bmDone
  local 40
  load4
  const @botN
  load4
  ne @bmDone
  const @botN
  load4
  arg 8
  const @ucmd
  arg 12
  .syscall 36
  pop
  ; milliseconds since the last command, 0 to 200
  const @msec
  const @ucmd
  load4
  const @clp
  load4
  load4
  sub
  store4
  const @msec
  load4
  const 0
  gei @bmLow
  const @msec
  const 0
  store4
bmLow:
  const @msec
  load4
  const 200
  lei @bmHigh
  const @msec
  const 200
  store4
bmHigh:
  const @msec
  load4
  cvif
  const 1000.0f
  divf
  arg 8
  .call physics
  pop
  const @entp
  load4
  const 488
  add
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @clp
  load4
  const 20
  add
  arg 8
  const @pos
  arg 12
  .call copy3
  pop
  const @clp
  load4
  const @ucmd
  load4
  store4
  const @entp
  load4
  arg 8
  .syscall 30
  pop
bmDone:
.endp

; playerMove(client): a player that is no bot moves by its command's forward and right moves, as in the native
; test game; its player state follows
.proc playerMove 48
  const @botSlot
  load4
  const 0
  eq @pmPlayer
  local 56
  load4
  const @botN
  load4
  eq @pmDone
pmPlayer:
  local 56
  load4
  const 64
  geu @pmDone
  local 56
  load4
  arg 8
  const @pcmd
  arg 12
  .syscall 36
  pop
  local 32
  const @clients
  local 56
  load4
  const 468
  muli
  add
  store4
  local 36
  const @ents
  local 56
  load4
  const 516
  muli
  add
  store4
  local 36
  load4
  const 488
  add
  local 36
  load4
  const 488
  add
  load4
  const @pcmd+21
  load1
  sex8
  cvif
  addf
  store4
  local 36
  load4
  const 492
  add
  local 36
  load4
  const 492
  add
  load4
  const @pcmd+22
  load1
  sex8
  cvif
  addf
  store4
  local 32
  load4
  const 20
  add
  arg 8
  local 36
  load4
  const 488
  add
  arg 12
  .call copy3
  pop
  local 32
  load4
  const @pcmd
  load4
  store4
pmDone:
.endp

; botLeave(client): a bot that leaves is no longer driven
.proc botLeave 32
  const @botSlot
  load4
  const 0
  eq @blDone
  local 40
  load4
  const @botN
  load4
  ne @blDone
  const @botSlot
  const 0
  store4
  const @entp
  load4
  arg 8
  .syscall 31
  pop
blDone:
.endp

.data
reserved: .word 0 ; address 0 reads as null
botMins: .word -1.0f, -1.0f, 0.0f ; thin across, feet at the origin, as the generated area files have it
botMaxs: .word 1.0f, 1.0f, 56.0f
botStartAt: .word 96.0f, 96.0f, 144.5f
.lit
msgStart: .string "vagame.vvm: start\n"
msgStop: .string "vagame.vvm: stop\n"
msgFrame: .string "vagame.vvm: first frame\n"
msgSetup: .string "vagame.vvm: botlib setup "
msgShutdown: .string "vagame.vvm: botlib shutdown "
msgMapLoad: .string "vagame.vvm: bot map load "
msgClient: .string "vagame.vvm: bot client "
msgNoSlot: .string "vagame.vvm: no slot for a bot\n"
msgGoal: .string "vagame.vvm: bot goal "
msgTouch: .string "vagame.vvm: bot touches goal after "
msgTravel: .string "vagame.vvm: bot travel "
sArea: .string " area "
sFailure: .string " failure "
sThinks: .string " thinks\n"
sAt: .string " at "
sSpace: .string " "
sNewline: .string "\n"
sHealth: .string "Health"
sZero: .string "0"
sOne: .string "1"
s800: .string "800"
s1024: .string "1024"
vBotEnable: .string "bot_enable"
vTgBot: .string "tg_bot"
vDeveloper: .string "bot_developer"
vLog: .string "log"
vChecksum: .string "sv_mapChecksum"
vSvMaxClients: .string "sv_maxclients"
vMaxClients: .string "maxclients"
vMaxEntities: .string "maxentities"
vGametype: .string "g_gametype"
vForceReach: .string "forcereachability"
vForceCluster: .string "forceclustering"
vGravity: .string "sv_gravity"
vMapname: .string "mapname"
.byte 0 ; keeps the arrays below 4-byte aligned
.bss
frames: .space 4
ents: .space 33024
clients: .space 29952
; the bot
botSlot: .space 4 ; 1 while a bot is driven
botN: .space 4
entp: .space 4
clp: .space 4
loaded: .space 4
moveState: .space 4
haveGoal: .space 4
touched: .space 4
thinks: .space 4
pcmd: .space 24
lastTravel: .space 4
travel: .space 4
onGround: .space 4
jumped: .space 4
pos: .space 12
vel: .space 12
goal: .space 56
upd: .space 112
mst: .space 68
out: .space 52
ctl: .space 40
cmd: .space 24
ucmd: .space 24
tr: .space 56
msec: .space 4
yaw: .space 4
cy: .space 4
sy: .space 4
fwd: .space 4
side: .space 4
fm: .space 4
wish: .space 8
delta: .space 12
flat: .space 12
moved: .space 12
stepped: .space 12
across: .space 12
send: .space 12
pt: .space 12
stepFar: .space 4
flatFar: .space 4
number: .space 32
text: .space 64
command: .space 1024
