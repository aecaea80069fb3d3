* = $0801
start:
