* = $1000
 .BYTE 1, -1, 2
 .WORD 65535+1
end
 .WORD end
