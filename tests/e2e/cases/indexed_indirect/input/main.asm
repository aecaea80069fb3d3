* = $1000
zp = $12
 lda ($12,x)
 sta (zp,X)
 cmp ( zp + 1 , x )
 lda (zp),y
