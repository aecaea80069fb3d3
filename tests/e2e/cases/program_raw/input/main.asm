* = $C000
 JMP main
value = $FB
main:
 LDY #$10
again:
 DEY
 STY value
 BPL again
 RTS
