#endif
x = 1
#else
