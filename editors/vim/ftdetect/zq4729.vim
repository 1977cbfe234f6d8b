" zqtran sources and include files, in any case.
autocmd BufRead,BufNewFile *.[aA][sS][cC],*.[iI][nN][cC] setfiletype zq4729
