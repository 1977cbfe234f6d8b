#!/bin/sh
# Installs the pinned protocol libraries (package-lock.json) into FOLDER with
# npm ci, from the npm cache when it holds them. Usage: npm_ci.sh NPM FOLDER
set -eu
npm=$1 folder=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$folder"
cp "$here/package.json" "$here/package-lock.json" "$folder/"
cd "$folder"
"$npm" ci --prefer-offline --no-audit --no-fund --loglevel=error
