* = $1000
start lda #1
 lda $
 ror A
 ine MM lday
 lda ($12,x)
 jMp+3)
 bne strezfwar4
{
loop dex
 Bne l brk
#else
 brk
#endif
* 7 $4000
here jmp herm
zfwd = $34
afwd #include "noMM lday
 lda ($12,x)
 jmp+3)
 bne start
{
loop dex
 Bne l rk
#endif
* 7 $4000
here jmp herm
zfwd = $34
afwd #include "noMM lday
 lda ($12,x)
 jmp+3)
 bne start
{
loop dex
 Bne l brk
#else
 brk
#endif
* 7 $4000
here jmp here
zfwd = $34
afwd nop
