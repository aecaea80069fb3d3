* = $1000
 .BYTE 1
#include nothere.inc
 .BYTE 2 )
 .BYTE 3
