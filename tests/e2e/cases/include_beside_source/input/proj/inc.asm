	LDA #1
