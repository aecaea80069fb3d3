; a warning alone leaves the run a success
	* = $1000
#endif
	NOP
