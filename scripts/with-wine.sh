#!/bin/sh
# with-wine.sh FOLDER COMMAND...: runs COMMAND with a new Wine prefix in
# FOLDER/wineprefix and one wineserver kept alive for the whole command
# (each Windows program would otherwise start a server of its own, which
# costs seconds). The server is stopped at the end, whatever happened.
set -eu

folder=$(cd "$1" && pwd)
shift

export WINEPREFIX="$folder/wineprefix"
export WINEDEBUG=-all
# No offer to install Mono or Gecko: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT INT TERM
wineboot -i >/dev/null 2>&1
# The first program after the server starts is slow; let that be this one.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

"$@"
