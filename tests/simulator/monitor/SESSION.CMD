break INNER
symbols MON.MAP
break INNER
breaks
continue
delete 1
finish
finish
next
next
watch w PORTA
continue
step 3
back 3
regs
set a $7f
set q 1
poke COUNT $05
mem COUNT 4
dis START 5
until LOOP+5
delete 2
delete 2
break $10000
step x
break IL
continue
trace on
step 2
trace off
cycles
frobnicate
quit
