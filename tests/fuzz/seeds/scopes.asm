#define BASE $1234
#define SEVEN 7
* = $1000
g1 nop
{
 beq skip
loop dex
 bne loop
 jmp g1
skip rts
}
{
 beq skip
loop dey
 bne loop
skip rts
}
 lda BASE+1
 lda #SEVEN
 nop : inx // c
 .DSB 3
 .DSB 2,7
g2 jmp g2
 /* x */ nop
