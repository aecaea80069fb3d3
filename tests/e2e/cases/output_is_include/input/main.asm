* = $1000
#include "table.inc"
 NOP
