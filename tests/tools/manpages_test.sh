#!/bin/sh
# Every manual page of the repository is built and shows without a warning
# from groff -ww, as man -l renders it; its NAME line reads for whatis; its
# SEE ALSO names every other program of the tool set and its installed manual.
# Usage: manpages_test.sh SOURCE_MAN_FOLDER BUILT_MAN_FOLDER
set -u
sources=$1 built=$2
status=0 pages=0
for source in "$sources"/*.1.scd; do
  [ -e "$source" ] || continue
  page=$(basename "$source" .scd)
  pages=$((pages + 1))
  if [ ! -f "$built/$page" ]; then
    echo "$page: not built from $source"; status=1; continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$built/$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: warnings:"; echo "$warnings"; status=1
  fi
  warnings=$(groff -ww -z -man "$built/$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff -ww:"; echo "$warnings"; status=1
  fi
  name=$(basename "$page" .1)
  see_also=$(sed -n '/^# SEE ALSO/,$p' "$source")
  for other in "$sources"/*.1.scd; do
    program=$(basename "$other" .1.scd)
    [ "$program" = "$name" ] && continue
    case $see_also in *"*$program*(1)"*) ;; *) echo "$page: SEE ALSO does not name $program(1)"; status=1 ;; esac
  done
  case $see_also in
    *"/usr/share/doc/zq4729-tools/$name.md"*) ;;
    *) echo "$page: SEE ALSO does not name /usr/share/doc/zq4729-tools/$name.md"; status=1 ;;
  esac
  if ! lexgrog "$built/$page" 2>/dev/null | grep -q ": \"$name - "; then
    echo "$page: no whatis line for $name"; status=1
  fi
done
[ "$pages" -gt 0 ] || { echo "no manual pages in $sources"; status=1; }
[ "$status" -eq 0 ] && echo "$pages manual pages without warnings"
exit "$status"
