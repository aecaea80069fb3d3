; run from the folder above, the include is found beside this file
; and the output lands where it was named
	* = $C000
#include "inc.asm"
	RTS
