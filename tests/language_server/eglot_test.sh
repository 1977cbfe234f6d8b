#!/bin/sh
# Runs eglot_test.el in Emacs in batch on a copy of the examples.
# Usage: eglot_test.sh EMACS ZQLS EXAMPLES
set -eu
emacs=$1 zqls=$2 examples=$3
here=$(cd "$(dirname "$0")" && pwd)
# Emacs without Debian's elpa-eglot: nothing to test here.
"$emacs" --batch --eval "(require 'eglot)" >/dev/null 2>&1 || { echo "eglot not installed: skipped"; exit 77; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/zqls-eglot-XXXXXX")
trap 'rm -rf "$folder"' EXIT
cp "$examples"/* "$folder"/
HOME=$folder timeout 120 "$emacs" --batch -l "$here/eglot_test.el" "$zqls" "$folder" </dev/null
