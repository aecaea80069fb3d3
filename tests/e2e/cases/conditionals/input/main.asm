x = fwd
#if fwd
zz = 2
#else
yy = 3
#endif
fwd = 1
#ifdef zz
ok = 1
#endif
