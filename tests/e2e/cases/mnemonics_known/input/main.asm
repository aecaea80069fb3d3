 * = $1000
zp = $12
fwd = $100C
start LDA fwd
 BNE start
 JMP (fwd)
 LDA zp,X
 BEQ fwd
 NOP
