#!/bin/sh
# The Debian package as a user gets it: built by CPack from this build,
# unpacked into a scratch root, its zqtran run on an example from another
# folder. It must find its tables in the unpacked share/zq4729 and write the
# same .REC and .BOO as the zqtran of the build.
# Usage: package_test.sh CPACK BUILD_FOLDER SOURCE_FOLDER
set -eu
cpack=$1 build=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*"; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
set -- "$scratch"/out/zq4729-tools_*.deb
[ -f "$1" ] || fail "no zq4729-tools_*.deb made"
deb=$1

version=$("$build/bin/zqtran" --version | sed 's/.* //')
[ "$(dpkg-deb -f "$deb" Package)" = zq4729-tools ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "no computed dependencies"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/zqtran usr/bin/srecpack usr/bin/romput usr/bin/zqsim usr/bin/zqls \
            usr/share/zq4729/CODES.ASC usr/share/zq4729/OFFSETS.ASC usr/share/zq4729/ZQBURNER.BOO \
            usr/share/zq4729/ZQ4729.INC usr/share/man/man1/zqtran.1.gz usr/share/doc/zq4729-tools/copyright \
            usr/share/doc/zq4729-tools/examples/Makefile usr/share/doc/zq4729-tools/examples/BLINK.ASC; do
  [ -f "$root/$file" ] || fail "$file missing"
done
grep -q '^License: Expat' "$root/usr/share/doc/zq4729-tools/copyright" || fail "copyright names no licence"
# Every document that a manual page names is installed.
for page in "$source"/man/*.scd; do
  for doc in $(grep -o 'docs/[a-z0-9-]*\.md' "$page" | sort -u); do
    [ -f "$root/usr/share/doc/zq4729-tools/${doc#docs/}" ] || fail "$(basename "$page") names $doc, not installed"
  done
done
[ -z "$(find "$root/usr/bin" -type f ! -name zqtran ! -name srecpack ! -name romput ! -name zqsim ! -name zqdis ! -name zqls)" ] ||
  fail "more than the programs in usr/bin"

mkdir "$scratch/work" "$scratch/reference"
# BLINK reads BOARD.INC beside it and ZQ4729.INC from the installed tables' folder.
for folder in work reference; do cp "$source/examples/BLINK.ASC" "$source/examples/BOARD.INC" "$scratch/$folder/"; done
(cd "$scratch/work" && "$root/usr/bin/zqtran" 'BLINK;B' >"$scratch/installed.log" 2>&1) ||
  { cat "$scratch/installed.log"; fail "the unpacked zqtran failed"; }
(cd "$scratch/reference" && "$build/bin/zqtran" 'BLINK;B' >/dev/null 2>&1) || fail "the built zqtran failed"
for output in BLINK.REC BLINK.BOO; do
  cmp "$scratch/work/$output" "$scratch/reference/$output" || fail "$output differs from the build's"
done
echo "package $(basename "$deb"): unpacked zqtran finds its tables, outputs equal"
