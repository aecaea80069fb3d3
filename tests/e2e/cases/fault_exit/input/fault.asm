; an error in the last pass fails the run, though every count is 0
	* = $1000
	NOP
 }
