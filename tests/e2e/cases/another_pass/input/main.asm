x = never
