* = $1000
 JMP later
#if later = $1003
 NOP
a1:
 NOP
#endif
later:
 RTS
