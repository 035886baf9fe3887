; Stands in for the client-game and user-interface images, which a pure server looks for in its
; packages before it lets a client in; every entry point answers 0.
.proc main 8
  const 0
  leave 8
.endp
