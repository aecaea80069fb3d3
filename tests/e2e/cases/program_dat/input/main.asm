; a small program
* = $0801
start:
 LDX #0
loop:
 LDA text,X
 BEQ done
 STA $0400,X
 INX
 BNE loop
done:
 RTS
text:
