lines NONE.DBG
break SRC.ASC:14
b SRC.ASC:18
break SRCDEFS.INC:2
break NONE.ASC:1
c
l
n line
s line
bt
fin
bk line
d 2
c
s line
s line
rc
u SRC.ASC:16
bk over
d 1
break TICK
c
where
fin
d 3
break DL if B=$10
c
d 4
watch w TICKS
c
bl
p COUNT
p [COUNT]+1
p io.PORTA
print PORTA
p A=5 || X>$8000
mem io.PORTA 2
set A 7F
set A $7F
set x COUNT+2
r
x DL 3
m TICKS 1
help
q
