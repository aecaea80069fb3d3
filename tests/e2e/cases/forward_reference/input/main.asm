x = fwd
fwd = 1
