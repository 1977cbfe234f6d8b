#!/bin/sh
# Runs neovim_test.lua in a headless Neovim on a copy of the examples.
# Usage: neovim_test.sh NVIM ZQLS EXAMPLES
set -eu
nvim=$1 zqls=$2 examples=$3
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/zqls-neovim-XXXXXX")
trap 'rm -rf "$folder"' EXIT
cp "$examples"/* "$folder"/
# Neovim's own files (shada, swap, log) stay in the scratch folder.
export XDG_STATE_HOME="$folder/.state" XDG_DATA_HOME="$folder/.data" XDG_CACHE_HOME="$folder/.cache" XDG_CONFIG_HOME="$folder/.config"
timeout 120 "$nvim" --headless --clean -n \
  -c "lua ZQLS = '$zqls'; FOLDER = '$folder'" \
  -c "luafile $here/neovim_test.lua" </dev/null
