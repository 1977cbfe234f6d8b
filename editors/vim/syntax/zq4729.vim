" Vim syntax file
" Language: ZQ4729 assembly (zqtran sources, .ASC and .INC)
" Fields by position: a label in column 1, the operation, the operand up to
" the first blank outside a character constant, then a comment. Installed in
" /usr/share/vim/vimfiles; from the source, set rtp+=editors/vim.

if exists("b:current_syntax")
  finish
endif

" Comment lines: '*' or '!' as the first character that is not a blank.
syntax match zqCommentLine /^\s*[*!].*$/ contains=@Spell

" The label in column 1, or the blanks before the operation.
syntax match zqLabel /^[^ \t*!][^ \t]*/ contains=zqEscape nextgroup=zqOperation,zqFccOperation,zqNoOperand skipwhite
syntax match zqLeadingBlank /^[ \t]\+\ze[^ \t*!]/ nextgroup=zqOperation,zqFccOperation,zqNoOperand

" The operation; the later items win where they match too.
syntax match zqOperation /\S\+/ contained contains=zqMnemonic,zqDirective,zqData,zqConditional,zqMacroKeyword,zqInclude,zqEscape nextgroup=zqOperand skipwhite
syntax match zqFccOperation /\c\<FCC\>/ contained nextgroup=zqFccText skipwhite
syntax match zqNoOperand /\c\<\(ENDIF\|ASLA\|ASLB\|ASLD\|ASRA\|ASRB\|CLRA\|CLRB\|COMA\|COMB\|DECA\|DECB\|ENDC\|ENDM\|FDIV\|IDIV\|INCA\|INCB\|LSLA\|LSLB\|LSLD\|LSRA\|LSRB\|LSRD\|NEGA\|NEGB\|PAGE\|PSHA\|PSHB\|PSHX\|PSHY\|PULA\|PULB\|PULX\|PULY\|ROLA\|ROLB\|RORA\|RORB\|STOP\|TEST\|TSTA\|TSTB\|XGDX\|XGDY\|ABA\|ABX\|ABY\|CBA\|CLC\|CLI\|CLV\|DAA\|DES\|DEX\|DEY\|INS\|INX\|INY\|MUL\|NOP\|RTI\|RTS\|SBA\|SEC\|SEI\|SEV\|SWI\|TAB\|TAP\|TBA\|TPA\|TSX\|TSY\|TXS\|TYS\|WAI\)\>\ze\(\s\|$\)/ contained nextgroup=zqTrailingComment skipwhite

syntax case ignore
syntax keyword zqMnemonic contained ABA ABX ABY ADCA ADCB ADDA ADDB ADDD ANDA ANDB ASL ASLA
syntax keyword zqMnemonic contained ASLB ASLD ASR ASRA ASRB BCC BCLR BCS BEQ BGE BGT BHI
syntax keyword zqMnemonic contained BHS BITA BITB BLE BLO BLS BLT BMI BNE BPL BRA BRCLR
syntax keyword zqMnemonic contained BRN BRSET BSET BSR BVC BVS CBA CLC CLI CLR CLRA CLRB
syntax keyword zqMnemonic contained CLV CMPA CMPB COM COMA COMB CPD CPX CPY DAA DEC DECA
syntax keyword zqMnemonic contained DECB DES DEX DEY EORA EORB FDIV IDIV INC INCA INCB INS
syntax keyword zqMnemonic contained INX INY JMP JSR LDAA LDAB LDD LDS LDX LDY LSL LSLA
syntax keyword zqMnemonic contained LSLB LSLD LSR LSRA LSRB LSRD MUL NEG NEGA NEGB NOP ORAA
syntax keyword zqMnemonic contained ORAB PSHA PSHB PSHX PSHY PULA PULB PULX PULY ROL ROLA ROLB
syntax keyword zqMnemonic contained ROR RORA RORB RTI RTS SBA SBCA SBCB SEC SEI SEV STAA
syntax keyword zqMnemonic contained STAB STD STOP STS STX STY SUBA SUBB SUBD SWI TAB TAP
syntax keyword zqMnemonic contained TBA TEST TPA TST TSTA TSTB TSX TSY TXS TYS WAI XGDX
syntax keyword zqMnemonic contained XGDY
syntax keyword zqDirective contained ORG EQU SET NAM OPT PAGE SPC END
syntax keyword zqData contained FCB FDB DB DW FCC RMB DS FILL
syntax keyword zqConditional contained IFEQ IFNE IFGT IFLT IFC IFNC ENDC ENDIF
syntax keyword zqMacroKeyword contained MACRO MACR ENDM
syntax match zqInclude contained /\<INCLU\w*\>/
syntax case match

" The operand: numbers, characters, escapes; after it, the comment.
syntax match zqOperand /\('.\|"..\|[^ \t'"]\)\+/ contained contains=zqHex,zqBinary,zqDecimal,zqCharacter,zqEscape,zqRegister nextgroup=zqTrailingComment skipwhite
syntax match zqFccText /\(\S\).\{-}\1/ contained contains=zqEscape nextgroup=zqTrailingComment skipwhite
syntax match zqTrailingComment /\S.*$/ contained contains=@Spell
syntax match zqHex /\$\x\+/ contained
syntax match zqBinary /%[01]\+/ contained
syntax match zqDecimal /\<\d\+\>/ contained
syntax match zqCharacter /'.\|"../ contained
syntax match zqRegister /,\zs[xXyY]\>/ contained
syntax match zqEscape /\\\(\$\d\+=\|=\$\d\+\|\\\|\.[A-Za-z_.][A-Za-z0-9_.]*\|\d\+\({[^}]*}\)\=\|\~[^~]*\~\|[A-Za-z_][A-Za-z0-9_.]*\)/ contained

highlight default link zqCommentLine Comment
highlight default link zqTrailingComment Comment
highlight default link zqLabel Label
highlight default link zqMnemonic Statement
highlight default link zqNoOperand Statement
highlight default link zqFccOperation Type
highlight default link zqDirective PreProc
highlight default link zqData Type
highlight default link zqConditional PreCondit
highlight default link zqMacroKeyword Macro
highlight default link zqInclude Include
highlight default link zqHex Number
highlight default link zqBinary Number
highlight default link zqDecimal Number
highlight default link zqCharacter Character
highlight default link zqFccText String
highlight default link zqRegister Identifier
highlight default link zqEscape Special

let b:current_syntax = "zq4729"
