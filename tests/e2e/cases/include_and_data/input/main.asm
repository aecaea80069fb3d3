* = $1000
#define COUNT 3
 .BYTE 1, 2
#include "table.inc"
 .WORD after
 .DSB COUNT, $EA
after
 .BYTE "Hi"
