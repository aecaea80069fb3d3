* = $1000
start lda #1
 lda $12
 lda $1234
 lda zfwd
 lda afwd,x
 asl
 asl a
 ror A
 lda ($12),y
 lda ($12,x)
 jmp ($1234)
 ldx $12,y
 lda 0+(3*4)
 lda #<(start+3)
 lda #>(start+3)
 bne start
{
loop dex
 bne loop
 beq skip
 nop
skip rts
}
{
loop dey
 bne loop
}
v = 5
 lda #v
v = v+1
 lda #v
#define MM lda #7
 MM
 .BYTE 1,2,"ab"
 .WORD $1234, start
#if 1 = 1
 nop
#elseif 1
 brk
#else
 brk
#endif
* = $4000
here jmp here
zfwd = $34
afwd nop
