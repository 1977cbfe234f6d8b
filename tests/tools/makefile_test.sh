#!/bin/sh
# examples/Makefile with the programs of this build, on a copy of the examples:
# the first make assembles every example, with the line table beside it for
# the debugger, the second does nothing; after an
# include file changes only the programs that read it are assembled again; an
# include file that a program no longer reads may be deleted; make sim programs
# and verifies a simulated board's internal EEPROM (BLINK) and external one
# (TIMER), and ends with no message of a failure; git ignores the outputs.
# Usage: makefile_test.sh BIN_FOLDER SOURCE_FOLDER
set -eu
bin=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "make: $*"; exit 1; }
cp "$source"/examples/* "$work/"
cd "$work"
build() { make --no-print-directory TOOLS="$bin/" "$@" >make.log 2>&1 || { cat make.log; fail "make $* failed"; }; }
assembled() { grep -o "zqtran --deps [A-Z0-9]*\.d" make.log | sed 's/.* //; s/\.d$//' | sort | tr '\n' ' '; }

build
everything=$(ls ./*.ASC | sed 's|^\./||; s/\.ASC$//' | sort | tr '\n' ' ')
[ "$(assembled)" = "$everything" ] || fail "first make assembled '$(assembled)', not '$everything'"
for program in $everything; do
  for output in REC LST DBG d; do [ -s "$program.$output" ] || fail "$program.$output missing"; done
  [ "$(head -n 1 "$program.DBG")" = "zqtran-debug 1" ] || fail "$program.DBG is no line table: $(head -n 1 "$program.DBG")"
done
# A boot image only for the boot program (in RAM from $0000): the others run
# from an EEPROM, and TIMER's at $8000 would give 32 KiB of padding.
[ "$(ls ./*.BOO)" = "./TABLES.BOO" ] || fail "boot images: $(ls ./*.BOO)"
[ "$(wc -c <TABLES.BOO)" -eq 257 ] || fail "TABLES.BOO holds $(wc -c <TABLES.BOO) bytes"
grep -q '^BLINK.REC BLINK.LST: BLINK.ASC' BLINK.d || fail "BLINK.d: $(cat BLINK.d)"
grep -q '^TABLES.REC TABLES.LST TABLES.BOO: TABLES.ASC' TABLES.d || fail "TABLES.d: $(cat TABLES.d)"

build
[ -z "$(assembled)" ] || fail "second make assembled '$(assembled)'"
make --no-print-directory -q TOOLS="$bin/" || fail "make -q: not up to date after a make"

# Outputs older than every source, then BOARD.INC changed: only its readers.
touch -d '2001-01-01 00:00' ./*.REC ./*.LST ./*.BOO
touch -d '2000-01-01 00:00' ./*.ASC ./*.INC
touch BOARD.INC
readers=$(grep -l '^ *INCLUDE *BOARD.INC' ./*.ASC | sed 's|^\./||; s/\.ASC$//' | sort | tr '\n' ' ')
[ -n "$readers" ] || fail "no example reads BOARD.INC"
build
[ "$(assembled)" = "$readers" ] || fail "after touching BOARD.INC assembled '$(assembled)', not '$readers'"

# Its readers take its lines in instead, and it is deleted: the empty rule
# for it in their .d files must keep make going.
for reader in $readers; do
  sed -i -e '/^ *INCLUDE *BOARD.INC/{r BOARD.INC' -e 'd}' "$reader.ASC"
done
rm BOARD.INC
build
[ "$(assembled)" = "$readers" ] || fail "after the include went, assembled '$(assembled)', not '$readers'"
! grep -q BOARD.INC ./*.d || fail "a .d file still names BOARD.INC"
echo "make: $everything assembled once, again only for BOARD.INC's readers ($readers)"

# make sim: romput's command line against a zqsim that make starts.
if "$bin/romput" --help 2>/dev/null | grep -q -- '--verify'; then
  for program in BLINK:512 TIMER:32768; do
    name=${program%:*} size=${program#*:}
    build sim PROG="$name"
    [ "$(wc -c <"$name.EEP")" -eq "$size" ] || fail "make sim PROG=$name left no EEPROM file of $size bytes"
    grep -q 'verified: 0 error(s)' make.log || fail "make sim PROG=$name: $(cat make.log)"
    ! grep -Eiq 'interrupted|terminated|error [0-9]|fail|killed' make.log || fail "make sim PROG=$name: $(cat make.log)"
  done
  echo "make sim: BLINK and TIMER programmed and verified"
else
  echo "make sim not tried: this romput has no command-line form"
fi

# What make writes in the examples' folder is no file of the project's.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  for output in BLINK.REC BLINK.LST BLINK.DBG TABLES.BOO BLINK.d BLINK.EEP TIMER.VCD; do
    git -C "$source" check-ignore -q --no-index "examples/$output" || fail "git does not ignore examples/$output"
  done
fi
