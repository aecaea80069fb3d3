 * = $1000
start LDA fwd
 BNE start
 JMP (fwd)
 LDA zp,X
 BEQ fwd
fwd NOP
zp = $12
