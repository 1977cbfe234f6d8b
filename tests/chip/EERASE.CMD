continue
mem $40 16
mem $B600 64
mem $B7C0 64
quit
